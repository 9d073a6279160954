/*
 * Runs a circular delay line with feedback, one per channel, and wraps two of them as a delay or
 * an echo. Setters change the set on the control side; on_spec_changed readies a longer line if
 * the set needs one, and apply_spec swaps it in, moves the read position and starts the level
 * ramps. process_block reads the delayed sample, mixes it with the input into the line and then
 * writes the output. The pooled lines pass between the two sides through staged_line and
 * retired_line.
 */
#include "effects/processors/delay.h"

#include <algorithm>
#include <cmath>

#include "effects/core/effects_utils.h"

// ---- delay_spec

delay_spec::delay_spec(int32_t rate)
    : delay_samples(static_cast<uint32_t>(0.1 * rate)), max_delay_samples(static_cast<uint32_t>(8 * rate))
{
    sample_rate = rate;
}

void delay_spec::SetDelayMs(double max_ms, double ms)
{
    // Limiting ms to max_ms keeps the delay within the requested line; apply_spec ignores a set
    // that breaks this.
    delay_samples = static_cast<uint32_t>(effects_utils::MsToSamples(sample_rate, std::min(max_ms, ms)));
    max_delay_samples = static_cast<uint32_t>(effects_utils::MsToSamples(sample_rate, max_ms));
}

// ---- delay, control side

delay::delay() : delay(nullptr) {}

delay::delay(const processor_spec* set)
{
    delay_spec defaults;
    const processor_spec* first = set ? set : &defaults;
    // The line must exist before the set is handed over, because on_spec_changed compares the set
    // with buffer_length.
    init(first->sample_rate);
    SetSpec(first);
}

delay::~delay() = default;

void delay::init(int32_t rate)
{
    if (rate <= 0)
        rate = 44100;
    uint32_t length = static_cast<uint32_t>(NoteDuration::SecondsToSamples(kLineSeconds, rate));
    spec_lock.Lock();
    // The extra slot keeps read and write positions apart even at the longest delay. If no memory
    // comes, buffer stays null and process_block leaves the sound untouched.
    if (line.acquire(static_cast<size_t>(length) + 1)) {
        buffer = line.data();
        buffer_length = length;
    }
    spec_lock.Unlock();
}

void delay::on_spec_changed()
{
    // The audio side retired a line at its last apply: give it back here, where the pool may be used.
    retired_line.release();
    auto* set = dynamic_cast<delay_spec*>(current_spec);
    if (!set || set->max_delay_samples <= buffer_length || set->delay_samples > set->max_delay_samples)
        return;
    // A staged line that is already long enough is kept for the next apply.
    if (staged_line.size() < static_cast<size_t>(set->max_delay_samples) + 1)
        staged_line.acquire(static_cast<size_t>(set->max_delay_samples) + 1);
}

void delay::SetParam1(float x)
{
    change_spec<delay_spec>([&](delay_spec& set) {
        set.dry_level = x;
        if (echo_mode)
            set.input_level = x;
    });
}

void delay::SetParam2(float x)
{
    change_spec<delay_spec>([&](delay_spec& set) { set.feedback = 0.9f * x; });
}

void delay::NoteDurationChanged()
{
    double seconds = note_duration.Seconds(GetBPM());
    change_spec<delay_spec>([&](delay_spec& set) { set.SetDelayMs(kMaxDelayMs, seconds * 1000.0); });
}

float delay::EchoFeedbackFromKnob(float x) { return x * 1.625f; }

float delay::EchoFrequencyFromKnob(float x)
{
    // The table is built on the first call; later calls only look up, so x = 0.5 picks entry 63.
    static const struct Table {
        double entries[128];
        Table() { effects_utils::LogSpacedTable(entries, 100.0, 17000.0); }
    } table;
    // A value outside 0..1 would wrap around the table; clamp it instead.
    if (!(x >= 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    return static_cast<float>(table.entries[static_cast<int64_t>(static_cast<double>(x) * 127.0) & 127]);
}

// ---- delay, audio thread

void delay::apply_spec() noexcept
{
    auto* set = dynamic_cast<delay_spec*>(current_spec);
    if (!set || set->max_delay_samples == 0 || set->delay_samples == 0 || set->delay_samples > set->max_delay_samples)
        return;
    if (buffer_length < set->max_delay_samples) {
        // The control side prepared the longer line when the set was handed over; without it the set is
        // ignored as a whole.
        if (staged_line.size() < static_cast<size_t>(set->max_delay_samples) + 1)
            return;
        // The order matters: the current line goes to retired_line first, then the staged one
        // takes its place. Nothing is allocated or freed here, and the old content is not carried
        // over.
        line.swap(retired_line);
        line.swap(staged_line);
        buffer = line.data();
        buffer_length = static_cast<uint32_t>(line.size() - 1);
        uint32_t slots = buffer_length + 1;
        read_index %= slots;
        write_index %= slots;
    }
    if (set->delay_samples != delay_length) {
        uint64_t slots = static_cast<uint64_t>(buffer_length) + 1;
        // The write position stays put and the read position moves. With 10 slots, write 3 and
        // delay 5 it lands on 8; adding slots first keeps the unsigned subtraction from wrapping.
        read_index = static_cast<uint32_t>((write_index + slots - set->delay_samples % slots) % slots);
        delay_length = set->delay_samples;
    }
    aux_gain = set->aux_gain;
    dry_ramp.Start(set->dry_level, &dry_level, kGlideSamples);
    input_ramp.Start(set->input_level, &input_level, kGlideSamples);
    wet_ramp.Start(set->wet_level, &wet_level, kGlideSamples);
    feedback_ramp.Start(set->feedback, &feedback, kGlideSamples);

    filter_spec band;
    band.filter_type = filter_spec::kBandPass;
    band.peak_gain = 1.0f;
    band.spare = 1.0f;
    band.mix = 1.0f;
    band.bandpass_uses_q = true;
    float f = set->filter_frequency;
    // The cutoff is held within 1..22000 Hz, and NaN fails both tests and becomes 1.
    band.frequency = f > 22000.0f ? 22000.0f : (f >= 1.0f ? f : 1.0f);
    band.q = 0.5f;
    band.upper_frequency = 6000.0f;
    loop_filter.configure(band);
}

void delay::ResetState() noexcept
{
    // Slots from this mark onward count as fresh once rewritten, which spares the audio thread
    // from clearing the line.
    reset_mark = write_index;
    written_since_reset = 0;
    reset_active = true;
}

void delay::process_block(float* samples, int count) noexcept
{
    if (!buffer)
        return;
    run_pending_reset();
    if (count <= 0)
        return;
    const uint32_t slots = buffer_length + 1;
    constexpr float kTiny = 1.0e-20f;
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        read_index %= slots;
        // The write position is derived from the read position for every sample, so their distance
        // is always delay_length.
        write_index = static_cast<uint32_t>((static_cast<uint64_t>(read_index) + delay_length) % slots);
        float acc = input_level * x;
        float d = buffer[read_index];
        if (reset_active) {
            // A slot not rewritten since the reset still holds what was there before it.
            uint32_t since = (read_index + slots - reset_mark) % slots;
            // With a reset at slot 3 and two samples written since, only slots 3 and 4 are fresh;
            // reading slot 8 gives since = 5 and therefore silence.
            if (since >= written_since_reset)
                d = 0.0f;
            if (++written_since_reset >= slots)
                reset_active = false;
        }
        feedback_ramp.Advance();
        if (feedback != 0.0f) {
            // Adding and subtracting kTiny turns vanishing values such as 1e-30 into 0, so a dying
            // tail does not circulate as denormals; larger ones pass unchanged.
            float m = ((d + kTiny) - kTiny) * feedback;
            if (echo_mode)
                m = static_cast<float>(m * 0.97);
            acc += m;
        }
        // The filter sees input and feedback together, so even the first repeat is band-passed,
        // and each further one again.
        if (echo_mode)
            loop_filter.run(&acc, 1);
        // Written as a negation so that NaN enters too; it becomes 0 and cannot circulate in the
        // loop.
        if (!(acc <= kLineLimit && acc >= -kLineLimit))
            acc = acc > kLineLimit ? kLineLimit : (acc < -kLineLimit ? -kLineLimit : 0.0f);
        buffer[write_index] = acc;
        dry_ramp.Advance();
        input_ramp.Advance();
        wet_ramp.Advance();
        samples[i] = x * dry_level + d * wet_level;
        write_index = write_index + 1 == slots ? 0 : write_index + 1;
        read_index = read_index + 1 == slots ? 0 : read_index + 1;
    }
}

// ---- stereo wrappers

stereo_delay::stereo_delay(int32_t rate) { make_channels<delay>(nullptr, delay_spec(rate)); }

stereo_echo::stereo_echo(int32_t rate)
{
    // The channels must be made first: the casts below rely on left and right being delay objects.
    make_channels<delay>(nullptr, delay_spec(rate));
    static_cast<delay*>(left)->set_echo_mode(true);
    static_cast<delay*>(right)->set_echo_mode(true);
}
