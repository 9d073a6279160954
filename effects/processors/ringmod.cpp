/*
 * Multiplies a low-passed signal by a carrier whose frequency follows the LFO sample by sample.
 * The constructors prepare filter and carrier directly, so both are usable before the first
 * apply_spec, which later updates them without restarting the carrier's phase. Most parameter
 * calls edit the ringmod set, while SetParam3 edits the LFO's own.
 */
#include "effects/processors/ringmod.h"

#include <cmath>

// ---- ringmod_carrier

void ringmod_carrier::start(double frequency) noexcept
{
    increment = 2.0 * M_PI / (rate / frequency);
    s = std::sin(increment);
    c = std::cos(increment);
    counter = 0;
}

// The result comes from the pair before it is rotated, so `frequency` shapes the following value.
// A cosine of 1 gives 1, 0 gives 0.75 and -1 gives 0.5.
float ringmod_carrier::next(double frequency) noexcept
{
    increment = 2.0 * M_PI / (rate / frequency);
    // An infinite or NaN frequency would otherwise stay in the pair for good. Zero needs no check:
    // rate / 0 is infinite and the increment becomes 0.
    if (!std::isfinite(increment))
        increment = 0.0;
    double si = std::sin(increment);
    double ci = std::cos(increment);
    float v = (static_cast<float>(c) + 1.0f) * 0.5f;
    float out = static_cast<float>(v * 0.5 + 0.5);
    // Rebuilding the pair from an angle restores unit length once the cosine has left -1..1.
    if (c > 1.0 || c < -1.0) {
        double angle = static_cast<double>(counter) * increment;
        s = std::sin(angle);
        c = std::cos(angle);
    }
    // Both products need the old pair, so neither member is assigned until both are computed.
    double nc = c * ci - s * si;
    double ns = s * ci + c * si;
    c = nc;
    s = ns;
    ++counter;
    return out;
}

// ---- ringmod, control side

ringmod::ringmod()
{
    ringmod_spec defaults;
    configure_lowpass(defaults);
    carrier.start(defaults.carrier_frequency);
}

ringmod::ringmod(const processor_spec* set)
{
    SetSpec(set);
    ringmod_spec defaults;
    const auto* given = dynamic_cast<const ringmod_spec*>(set);
    const ringmod_spec& from = given ? *given : defaults;
    if (given)
        depth = given->depth;
    configure_lowpass(from);
    // The rate must come before start, which derives the first increment from it.
    carrier.set_rate(from.sample_rate);
    carrier.start(from.carrier_frequency);
}

void ringmod::SetParam1(float x)
{
    change_spec<ringmod_spec>([&](ringmod_spec& set) { set.depth = x; });
}

void ringmod::SetParam2(float x)
{
    change_spec<ringmod_spec>([&](ringmod_spec& set) { set.carrier_frequency = 8.0f * x + 66.0f; });
}

void ringmod::SetParam3(float x)
{
    processor_spec* copy = modulator.clone_spec();
    if (auto* set = dynamic_cast<lfo_spec*>(copy)) {
        set->minimum = 1.0 - static_cast<double>(0.5f * x);
        modulator.SetSpec(set);
    }
    // The clone belongs to this method and is deleted even when it is no lfo_spec.
    delete copy;
}

void ringmod::NoteDurationChanged()
{
    float f = GetNoteFrequency(note_duration);
    change_spec<ringmod_spec>([&](ringmod_spec& set) { set.lfo_rate = f; });
}

// ---- ringmod, audio thread

void ringmod::configure_lowpass(const ringmod_spec& set) noexcept
{
    filter_spec low;
    low.filter_type = filter_spec::kLowPass;
    // Multiplying adds sum frequencies; this cutoff places the highest at 20 kHz, so a 70 Hz
    // carrier gives 19930. A NaN fails both comparisons below and ends as 1.
    float f = 20000.0f - set.carrier_frequency;
    low.frequency = f > 22000.0f ? 22000.0f : (f >= 1.0f ? f : 1.0f);
    low.q = 1.0f;
    low.sample_rate = set.sample_rate;
    lowpass.configure(low);
}

void ringmod::apply_spec() noexcept
{
    auto* set = dynamic_cast<ringmod_spec*>(current_spec);
    if (!set)
        return;
    depth = set->depth;
    configure_lowpass(*set);
    carrier_frequency = set->carrier_frequency;
    carrier.set_rate(set->sample_rate);
    // A fresh set leaves the minimum at its default, which ends any narrowing by SetParam3.
    lfo_spec sweep(set->sample_rate);
    sweep.shape = 1;
    sweep.frequency = set->lfo_rate;
    sweep.maximum = 1.0;
    set_lfo_spec(sweep);
}

void ringmod::process_block(float* samples, int count) noexcept
{
    // Filters in place, so the dry share is low-passed too, even at depth 0.
    lowpass.run(samples, count);
    const float dry = 1.0f - depth;
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        float c = carrier.next(static_cast<double>(carrier_frequency * modulation[i]));
        samples[i] = x * c * depth + x * dry;
    }
}

// ---- stereo_ringmod

stereo_ringmod::stereo_ringmod(int32_t rate)
{
    ringmod_spec defaults;
    defaults.sample_rate = rate;
    make_channels<ringmod>(nullptr, defaults);
}

void stereo_ringmod::NoteDurationChanged()
{
    for (CEffect* channel : {left, right})
        if (auto* synced = dynamic_cast<UsesNoteDuration*>(channel)) {
            // Copied first, because the channel computes its frequency from its own note_duration.
            // A null channel fails the cast and is skipped.
            synced->note_duration = note_duration;
            synced->NoteDurationChanged();
        }
}
