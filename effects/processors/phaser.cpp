#include "effects/processors/phaser.h"

#include <algorithm>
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

template <int N>
void phaser::run_stages(phaser* const* channels, const float* const* samples, const float* const* sweeps,
                        float* const* work, int count) noexcept
{
    const uint32_t half = effects_utils::sin_cos_half_size();
    const uint32_t stages = channels[0]->stage_count;
    float k[N], feedback[N];
    float* in1[N];
    float* in2[N];
    float* out1[N];
    float* out2[N];
    for (int c = 0; c < N; ++c) {
        phaser& p = *channels[c];
        k[c] = 1.0f / (2.0f * p.q);
        feedback[c] = p.feedback_gain;
        in1[c] = p.stage_in_1;
        in2[c] = p.stage_in_2;
        out1[c] = p.stage_out_1;
        out2[c] = p.stage_out_2;
    }
    for (int i = 0; i < count; ++i) {
        float s[N], a[N], b[N], b2[N];
        for (int c = 0; c < N; ++c) {
            phaser& p = *channels[c];
            s[c] = samples[c][i] + p.feedback_state * feedback[c];
            // Every stage is tuned to the same frequency: it is clamped and its coefficients made once.
            float f = (sweeps[c][i] + 1.0f) * p.sweep_span + p.sweep_offset;
            if (!(f >= 0.0f))
                f = 0.0f;
            if (f >= static_cast<float>(half))
                f = static_cast<float>(half) - 1.0f;
            if (f > p.top_frequency)
                f = p.top_frequency;
            if (f < 0.1f)
                f = 0.1f;
            p.frequency = f;
            const uint32_t n = static_cast<uint32_t>(f);
            const float alpha = effects_utils::sin_table[n] * k[c];
            const float cosine = effects_utils::cos_table[n];
            const float e = 1.0f / (1.0f + alpha);
            a[c] = -2.0f * cosine * e;
            b[c] = (1.0f - alpha) * e;
            b2[c] = (1.0f + alpha) * e;
        }
        for (uint32_t j = 0; j < stages; ++j)
            for (int c = 0; c < N; ++c) {
                float y = a[c] * in1[c][j] + b[c] * s[c] + b2[c] * in2[c][j] - a[c] * out1[c][j] - b[c] * out2[c][j];
                // A set with a q of 0 or another that makes the stage run away: clear it instead of
                // letting the feedback carry non-numbers.
                if (!(y <= 10.0f && y >= -10.0f)) {
                    in1[c][j] = in2[c][j] = out1[c][j] = out2[c][j] = 0.0f;
                    y = 0.0f;
                }
                in2[c][j] = in1[c][j];
                in1[c][j] = s[c];
                out2[c][j] = out1[c][j];
                if (static_cast<double>(y) > -1e-10 && static_cast<double>(y) < 1e-10)
                    y = 0.0f;
                out1[c][j] = y;
                s[c] = y;
            }
        for (int c = 0; c < N; ++c) {
            channels[c]->feedback_state = s[c];
            work[c][i] = s[c] * (1.0f / (1.0f + feedback[c]));
        }
    }
}

void phaser::mix_chunk(float* samples, float* work, int count) noexcept
{
    wet_filter.run(work, count);
    mix_filtered(samples, work, count);
}

void phaser::mix_filtered(float* samples, const float* work, int count) noexcept
{
    const float g = 1.0f + feedback_gain;
    for (int i = 0; i < count; ++i) {
        wet_ramp.Advance();
        dry_ramp.Advance();
        samples[i] = work[i] * wet_level * g + samples[i] * dry_level;
    }
}

void phaser::process_chunk(float* samples, const float* sweep, int count) noexcept
{
    float work[kBlock];
    if (stage_count == 0) {
        feedback_state = 0.0f;
        std::fill(work, work + count, 0.0f);
    } else {
        phaser* self = this;
        float* out = work;
        run_stages<1>(&self, &samples, &sweep, &out, count);
    }
    mix_chunk(samples, work, count);
}

void phaser::ProcessPair(phaser& left, float* l, phaser& right, float* r, int count) noexcept
{
    if (!l || !r || count <= 0 || !left.run_gate() || !right.run_gate() || left.chunk_samples != right.chunk_samples) {
        left.ProcessSamples(l, count);
        right.ProcessSamples(r, count);
        return;
    }
    // As ProcessSamples and process_block do for each, chunk by chunk.
    while (count > 0) {
        const int n = count < left.chunk_samples ? count : left.chunk_samples;
        left.deliver_lfo_spec();
        left.modulator.ProcessSamples(left.modulation, n);
        right.deliver_lfo_spec();
        right.modulator.ProcessSamples(right.modulation, n);
        left.run_pending_reset();
        right.run_pending_reset();
        for (int done = 0; done < n; done += kBlock) {
            const int m = n - done < kBlock ? n - done : kBlock;
            if (left.stage_count != right.stage_count || left.stage_count == 0) {
                left.process_chunk(l + done, left.modulation + done, m);
                right.process_chunk(r + done, right.modulation + done, m);
                continue;
            }
            float workLeft[kBlock], workRight[kBlock];
            phaser* const channels[2] = {&left, &right};
            const float* const samples[2] = {l + done, r + done};
            const float* const sweeps[2] = {left.modulation + done, right.modulation + done};
            float* const work[2] = {workLeft, workRight};
            run_stages<2>(channels, samples, sweeps, work, m);
            filter::run_pair(left.wet_filter, workLeft, right.wet_filter, workRight, m);
            left.mix_filtered(l + done, workLeft, m);
            right.mix_filtered(r + done, workRight, m);
        }
        l += n;
        r += n;
        count -= n;
    }
}

// ---- stereo_phaser

stereo_phaser::stereo_phaser(const processor_spec* set, int32_t rate)
{
    phaser_spec defaults;
    defaults.sample_rate = rate;
    make_channels<phaser>(set, defaults);
}

void stereo_phaser::process_channels(int frames) noexcept
{
    // Both channels are phasers, made so above.
    phaser::ProcessPair(*static_cast<phaser*>(left), left_buffer, *static_cast<phaser*>(right), right_buffer, frames);
}
