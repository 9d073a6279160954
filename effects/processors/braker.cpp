/*
 * Records incoming stereo and, in cycles that brake, mixes in a replay of it at falling speed.
 * Setters on the control side change the set; apply_spec copies it into the members the audio loop
 * reads and passes frequency and rate on to the LFO. For each frame process_block takes a speed
 * from modulation, decides at a cycle start whether to brake, records the input and then replays.
 * stereo_braker holds a single braker that handles both channels.
 */
#include "effects/processors/braker.h"

#include <cmath>

#include "effects/core/effects_utils.h"

// ---- control side

braker::braker() : braker(nullptr) {}

braker::braker(const processor_spec* set)
{
    // The recording length is settled here; apply_spec passes a later rate to the LFO only, so the
    // buffers keep their size.
    frames = effects_utils::FramesAtRate(set ? set->sample_rate : 0, kSeconds);
    left_buffer.acquire(static_cast<size_t>(frames));
    right_buffer.acquire(static_cast<size_t>(frames));
    lfo_settings.shape = 3;
    if (set && set->sample_rate > 0)
        lfo_settings.sample_rate = set->sample_rate;
    lfo_spec first = lfo_settings;
    modulator.SetSpec(&first);
    braker_spec defaults;
    SetSpec(set ? set : &defaults);
}

void braker::SetParam3(float x)
{
    change_spec<braker_spec>([&](braker_spec& set) { set.keep_probability = x; });
}

void braker::NoteDurationChanged()
{
    float f = GetNoteFrequency(note_duration);
    change_spec<braker_spec>([&](braker_spec& set) { set.cycle_frequency = f; });
}

// ---- audio thread

void braker::apply_spec() noexcept
{
    auto* set = dynamic_cast<braker_spec*>(current_spec);
    if (!set)
        return;
    // process_block advances this ramp once per frame, so a new wet level arrives as a glide, not
    // a step.
    wet_ramp.Start(set->wet_level, &wet_level, kGlideFrames);
    brake_probability = set->brake_probability;
    keep_probability = set->keep_probability;
    // The LFO runs once per float of the block, two per frame: half the cycle frequency.
    lfo_settings.frequency = set->cycle_frequency / 2.0f;
    if (set->sample_rate > 0)
        lfo_settings.sample_rate = set->sample_rate;
    set_lfo_spec(lfo_settings);
}

void braker::process_block(float* samples, int count) noexcept
{
    const float* left = left_buffer.data();
    const float* right = right_buffer.data();
    if (!left || !right)
        return;
    float* leftWrite = left_buffer.data();
    float* rightWrite = right_buffer.data();
    constexpr float kScale = 2147483648.0f;
    const int blockFrames = count / 2;
    for (int i = 0; i < blockFrames; ++i) {
        float* frame = samples + 2 * i;
        const float inL = frame[0];
        const float inR = frame[1];
        // The LFO made two values per frame; every second one follows the speed curve frame by frame.
        const float s = modulation[2 * i];
        wet_ramp.Advance();
        // The direct signal stays whole up to a wet level of 0.5, then fades: 0.75 leaves 0.5 of
        // it, 1 leaves none.
        const float dry = wet_level < 0.5f ? 1.0f : 1.0f - 2.0f * (wet_level - 0.5f);
        const float d = s - previous_speed;
        const bool option = option_on.load(std::memory_order_relaxed);
        // Switching the option on only arms the brake; it begins at the next rise of the speed.
        if (option && !previous_option)
            restart_pending = true;
        previous_option = option;
        // Speed falls within a cycle, so a rise marks the start of a new one.
        if (d > 0.0f) {
            if (restart_pending) {
                braking = true;
                restart_pending = false;
                write_index = 0;
            } else {
                float r1 = static_cast<float>(random.next());
                float r2 = static_cast<float>(random.next());
                // Probabilities are scaled to 2^31 to compare with the raw random numbers: 0.25
                // becomes 536870912.
                braking = brake_probability * kScale > r1;
                if (r2 > keep_probability * kScale)
                    write_index = 0;
            }
            if (braking)
                read_position = 0.0;
        }
        // A full recording takes no more frames until a cycle start sets write_index back to 0.
        if (write_index <= frames - 1) {
            leftWrite[write_index] = inL;
            rightWrite[write_index] = inR;
        }
        if (braking) {
            float v = s > 1.0f ? 1.0f : (s >= 0.0f ? s : 0.0f);
            // Below a quarter of normal speed the replay fades with the speed: 0.1 gives a gain of
            // 0.4.
            float h = v < 0.25f ? 4.0f * v : 1.0f;
            float pos = static_cast<float>(v + read_position);
            int32_t k = static_cast<int32_t>(pos);
            // The playback has used up the recording: the brake ends there instead of reading past it.
            if (k + 1 > frames - 1)
                braking = false;
            else {
                float frac = pos - static_cast<float>(k);
                float bl = left[k] + (left[k + 1] - left[k]) * frac;
                float br = right[k] + (right[k + 1] - right[k]) * frac;
                frame[0] = static_cast<float>(static_cast<double>(inL * dry) + wet_level * bl * h);
                frame[1] = static_cast<float>(static_cast<double>(inR * dry) + wet_level * br * h);
                read_position = pos;
            }
        }
        // With a nonzero brake probability, frames outside a brake pass unchanged, without the dry
        // gain.
        if (!braking && brake_probability == 0.0f) {
            frame[0] = inL * dry;
            frame[1] = inR * dry;
        }
        // The index stops one past `frames`, so it cannot overflow during a long recording.
        if (static_cast<float>(write_index) <= static_cast<float>(frames))
            ++write_index;
        previous_speed = s;
    }
}

// ---- wrappers

void stereo_single_processor::process_block(float* samples, int count) noexcept
{
    run_pending_reset();
    process_whole_block(samples, count);
}

stereo_braker::stereo_braker(int32_t rate)
{
    braker_spec first;
    first.sample_rate = rate;
    set_channels(new braker(&first), nullptr);
}
