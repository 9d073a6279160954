/*
 * Each sample reads a delayed value from a circular buffer and writes the input plus the scaled
 * delayed value back. A second pass over the chunk high-passes the delayed values held in
 * wet_block and adds them to the input. Knob and tempo calls edit a flanger_spec, which apply_spec
 * turns into glide targets and LFO settings for process_chunk. The buffer length is fixed at
 * construction from the first set's rate, and apply_spec limits delays to it.
 */
#include "effects/processors/flanger.h"

#include <cmath>

#include "effects/core/effects_utils.h"

// ---- control side

flanger::flanger(const processor_spec* set)
{
    flanger_spec defaults;
    const processor_spec* first = set ? set : &defaults;
    SetSpec(first);
    int32_t rate = first->sample_rate > 0 ? first->sample_rate : 44100;
    line_length = std::trunc(kMaxDelayMs * 0.001f * static_cast<float>(rate));
    // One slot more than the longest delay, zeroed for a silent start: at 44100 Hz line_length is
    // 661 and the slots run from 0 to 661.
    ring = new float[static_cast<size_t>(line_length) + 1]();
    filter_spec high;
    high.filter_type = filter_spec::kHighPass;
    high.frequency = 100.0f;
    high.q = 1.0f;
    high.sample_rate = rate;
    wet_filter.configure(high);
}

flanger::~flanger() { delete[] ring; }

void flanger::SetParam1(float x)
{
    change_spec<flanger_spec>([&](flanger_spec& set) { set.mix = x; });
}

void flanger::SetParam2(float x)
{
    change_spec<flanger_spec>([&](flanger_spec& set) { set.depth = x; });
}

void flanger::SetParam3(float x)
{
    // For x in 0..1 the loop gain is at most 0.9, so echoes die away; x is not clamped here.
    change_spec<flanger_spec>([&](flanger_spec& set) { set.feedback = 0.9f * x; });
}

void flanger::NoteDurationChanged()
{
    float f = GetNoteFrequency(note_duration);
    change_spec<flanger_spec>([&](flanger_spec& set) { set.lfo_frequency = f; });
}

// ---- audio thread

void flanger::apply_spec() noexcept
{
    auto* set = dynamic_cast<flanger_spec*>(current_spec);
    if (!set)
        return;
    float d = static_cast<float>(effects_utils::MsToSamples(set->sample_rate, set->delay_ms));
    if (!(d < line_length))
        d = std::trunc(line_length);
    if (d < 0.0f)
        d = 0.0f;
    // Glides scale with the rate to last equally long: 2000 and 200 samples at 44100 Hz become
    // 2177 and 218 at 48000 Hz.
    float k = static_cast<float>(set->sample_rate) * (1.0f / 44100.0f);
    unsigned longGlide = static_cast<unsigned>(std::trunc(2000.0f * k + 0.5f));
    unsigned shortGlide = static_cast<unsigned>(std::trunc(200.0f * k + 0.5f));
    mix_ramp.Start(set->mix, &mix, longGlide);
    feedback_ramp.Start(set->feedback, &feedback, longGlide);
    depth_ramp.Start(set->depth, &depth, shortGlide);
    delay_ramp.Start(d, &delay, shortGlide);

    lfo_spec sweep(set->sample_rate);
    sweep.shape = 5;
    sweep.minimum = 0.0;
    sweep.maximum = 1.0;
    sweep.frequency = set->lfo_frequency;
    sweep.phase = set->lfo_phase;
    sweep.restart = 0;
    set_lfo_spec(sweep);
}

void flanger::ResetState() noexcept
{
    if (ring)
        for (uint32_t i = 0; i <= static_cast<uint32_t>(line_length); ++i)
            ring[i] = 0.0f;
    write_index = 0;
}

void flanger::process_block(float* samples, int count) noexcept
{
    if (!ring)
        return;
    run_pending_reset();
    // The stereo wrapper never hands more than the wet block holds; a longer mono block runs in pieces,
    // each with its own part of the modulation.
    for (int done = 0; done < count; done += kBlock) {
        int n = count - done < kBlock ? count - done : kBlock;
        process_chunk(samples + done, modulation + done, n);
    }
}

void flanger::process_chunk(float* samples, const float* sweep, int count) noexcept
{
    const uint32_t slots = static_cast<uint32_t>(line_length + 1.0f);
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        float v = sweep[i];
        feedback_ramp.Advance();
        depth_ramp.Advance();
        delay_ramp.Advance();
        // The increment below can leave the index equal to slots, even across calls, so it is
        // wrapped before use.
        write_index %= slots;
        float span = (line_length - delay) * depth;
        float D = static_cast<float>(delay + static_cast<double>(span) * v);
        // A set outside the usual ranges (depth above 1, negative values) stays on the line.
        D = D > line_length ? line_length : (D >= 0.0f ? D : 0.0f);
        float f = D - std::trunc(D);
        float r = static_cast<float>(write_index) - D;
        if (r < 0.0f)
            r += static_cast<float>(slots);
        // A tiny negative r can round up to exactly slots in the addition above; the modulo turns
        // that into slot 0.
        uint32_t k = static_cast<uint32_t>(r) % slots;
        uint32_t j = k == 0 ? slots - 1 : k - 1;
        double a = ring[k];
        double b = ring[j];
        double y = a + f * (b - a);
        float stored = static_cast<float>(x + feedback * y);
        // The negated test also catches a NaN, which then fails both comparisons and is stored as
        // 0; an infinity becomes the limit of its sign.
        if (!(stored <= kLineLimit && stored >= -kLineLimit))
            stored = stored > kLineLimit ? kLineLimit : (stored < -kLineLimit ? -kLineLimit : 0.0f);
        ring[write_index] = stored;
        wet_block[i] = static_cast<float>(y);
        ++write_index;
    }
    // The feedback is already stored, so the high-pass shapes what is heard but not what
    // circulates in the line.
    wet_filter.run(wet_block, count);
    for (int i = 0; i < count; ++i) {
        mix_ramp.Advance();
        samples[i] = samples[i] + wet_block[i] * mix;
    }
}

// ---- stereo_flanger

stereo_flanger::stereo_flanger(const processor_spec* set, int32_t rate)
{
    flanger_spec defaults;
    defaults.sample_rate = rate;
    make_channels<flanger>(set, defaults);
}
