#include "effects/processors/phaser.h"

#include <cmath>

#include "effects/core/effects_utils.h"

// ---- phaser_spec

void phaser_spec::copy_fields_to(processor_spec* other) const
{
    auto* same = dynamic_cast<phaser_spec*>(other);
    if (!same) {
        processor_spec::copy_to(other);
        return;
    }
    same->sample_rate = sample_rate;
    same->feedback = feedback;
    same->wet_level = wet_level;
    same->lfo_frequency = lfo_frequency;
    same->dry_level = dry_level;
    same->q = q;
    same->stage_count = stage_count;
    same->lfo_phase = lfo_phase;
}

processor_spec* phaser_spec::clone() const
{
    auto* copy = new phaser_spec;
    copy_fields_to(copy);
    return copy;
}

// ---- phaser, control side

phaser::phaser(const processor_spec* set)
{
    effects_utils::EnsureSinCosTables();
    phaser_spec defaults;
    const processor_spec* first = set ? set : &defaults;
    float rate = static_cast<float>(first->sample_rate > 0 ? first->sample_rate : 44100);
    top_frequency = 22000.0f * rate / 44100.0f;
    sweep_offset = 1000.0f * rate / 44100.0f;
    SetSpec(first);
    filter_spec high;
    high.filter_type = filter_spec::kHighPass;
    high.frequency = 120.0f;
    high.q = 1.0f;
    high.sample_rate = first->sample_rate;
    wet_filter.configure(high);
}

void phaser::SetParam1(float x)
{
    change_spec<phaser_spec>([&](phaser_spec& set) {
        set.wet_level = x;
        set.dry_level = 1.0f - x;
    });
}

void phaser::SetParam2(float)
{
    change_spec<phaser_spec>([](phaser_spec&) {});
}

void phaser::SetOption(bool on)
{
    if (on)
        ResettableState::Reset();
    lfo_user::SetOption(on);
}

void phaser::NoteDurationChanged()
{
    float f = GetNoteFrequency(note_duration);
    change_spec<phaser_spec>([&](phaser_spec& set) { set.lfo_frequency = f; });
}

// ---- phaser, audio thread

void phaser::apply_spec() noexcept
{
    auto* set = dynamic_cast<phaser_spec*>(current_spec);
    if (!set)
        return;
    float rate = static_cast<float>(set->sample_rate);
    feedback_gain = set->feedback * 0.135f + 0.765f;
    wet_ramp.Start(set->wet_level, &wet_level, kGlideSamples);
    dry_ramp.Start(set->dry_level, &dry_level, kGlideSamples);
    stage_count = set->stage_count > static_cast<uint32_t>(kMaxStages) ? kMaxStages : set->stage_count;
    q = set->q;
    sweep_span = 0.5f * rate + (rate / 44100.0f) * -2000.0f;
    sweep_offset = rate / 44100.0f * 1000.0f;
    for (int j = static_cast<int>(stage_count); j < kMaxStages; ++j)
        stage_in_1[j] = stage_in_2[j] = stage_out_1[j] = stage_out_2[j] = 0.0f;

    lfo_spec sweep(set->sample_rate);
    sweep.shape = 1;
    sweep.minimum = -0.95;
    sweep.maximum = 0.0;
    sweep.frequency = set->lfo_frequency;
    sweep.phase = 0.0;
    sweep.restart = 0;
    double phase = set->lfo_phase;
    set_lfo_spec(sweep, &phase);
}

void phaser::ResetState() noexcept
{
    for (int j = 0; j < kMaxStages; ++j)
        stage_in_1[j] = stage_in_2[j] = stage_out_1[j] = stage_out_2[j] = 0.0f;
    wet_filter.ResetState();
}

void phaser::process_block(float* samples, int count) noexcept
{
    run_pending_reset();
    for (int done = 0; done < count; done += kBlock) {
        int n = count - done < kBlock ? count - done : kBlock;
        process_chunk(samples + done, modulation + done, n);
    }
}

void phaser::process_chunk(float* samples, const float* sweep, int count) noexcept
{
    const float g = 1.0f + feedback_gain;
    const float k = 1.0f / (2.0f * q);
    const uint32_t half = effects_utils::sin_cos_half_size();
    float work[kBlock];
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        if (stage_count == 0) {
            feedback_state = 0.0f;
            work[i] = 0.0f;
            continue;
        }
        float s = x + feedback_state * feedback_gain;
        float f = (sweep[i] + 1.0f) * sweep_span + sweep_offset;
        for (uint32_t j = 0; j < stage_count; ++j) {
            if (!(f >= 0.0f))
                f = 0.0f;
            if (f >= static_cast<float>(half))
                f = static_cast<float>(half) - 1.0f;
            if (f > top_frequency)
                f = top_frequency;
            if (f < 0.1f)
                f = 0.1f;
            uint32_t n = static_cast<uint32_t>(f);
            float alpha = effects_utils::sin_table[n] * k;
            float c = effects_utils::cos_table[n];
            float e = 1.0f / (1.0f + alpha);
            float a = -2.0f * c * e;
            float b = (1.0f - alpha) * e;
            float y = a * stage_in_1[j] + b * s + ((1.0f + alpha) * e) * stage_in_2[j] - a * stage_out_1[j] -
                      b * stage_out_2[j];
            // A set with a q of 0 or another that makes the stage run away: clear it instead of letting
            // the feedback carry non-numbers.
            if (!(y <= 10.0f && y >= -10.0f)) {
                stage_in_1[j] = stage_in_2[j] = stage_out_1[j] = stage_out_2[j] = 0.0f;
                y = 0.0f;
            }
            stage_in_2[j] = stage_in_1[j];
            stage_in_1[j] = s;
            stage_out_2[j] = stage_out_1[j];
            if (static_cast<double>(y) > -1e-10 && static_cast<double>(y) < 1e-10)
                y = 0.0f;
            stage_out_1[j] = y;
            s = y;
        }
        frequency = f;
        feedback_state = s;
        work[i] = s * (1.0f / g);
    }
    wet_filter.run(work, count);
    for (int i = 0; i < count; ++i) {
        wet_ramp.Advance();
        dry_ramp.Advance();
        samples[i] = work[i] * wet_level * g + samples[i] * dry_level;
    }
}

// ---- stereo_phaser

stereo_phaser::stereo_phaser(const processor_spec* set)
{
    phaser_spec defaults;
    make_channels<phaser>(set, defaults);
}
