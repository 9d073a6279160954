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

namespace {

// The channels' values of one stage side by side, one channel a lane (up to 4 channels; unused lanes
// stay 0).
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneMask __attribute__((vector_size(16)));

// The largest float below 1e-10 (as a double) is the last one flushed: a float y lies within 1e-10 of
// 0 exactly when |y| < kFlushBelow.
const float kFlushBelow = static_cast<double>(1e-10f) > 1e-10 ? 1e-10f : std::nextafter(1e-10f, 1.0f);

inline Lanes Abs(Lanes v) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & 0x7FFFFFFF); }

// True when every lane of the mask is set.
inline bool AllSet(LaneMask m)
{
#if defined(__SSE__)
    return __builtin_ia32_movmskps(reinterpret_cast<Lanes>(m)) == 15;
#else
    return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}

// 0 in the lanes of magnitude below 1e-10, else the value.
inline Lanes Flushed(Lanes v)
{
    const LaneMask tiny = Abs(v) < kFlushBelow;
    return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & ~tiny);
}

// The stage memories of the channels and the fed-back value, lane by lane. A stage's last two inputs (and
// outputs) take turns in two arrays: after an even number of samples `inA` holds the last input and `inB`
// the one before, after an odd number the other way round; a new input replaces the older one in place.
struct StageLanes {
    Lanes inA[phaser::kMaxStages], inB[phaser::kMaxStages], outA[phaser::kMaxStages], outB[phaser::kMaxStages];
    Lanes fed;
    bool odd = false;
};

// Samples taken at a time: their coefficients are made first, apart from the stage chain.
constexpr int kRun = 128;

// The memories of a sample in turn `kOdd`: the last and the earlier input and output of every stage.
template <bool kOdd>
struct Turn {
    Lanes* in1;
    Lanes* in2;
    Lanes* out1;
    Lanes* out2;
    explicit Turn(StageLanes& st)
        : in1(kOdd ? st.inB : st.inA), in2(kOdd ? st.inA : st.inB), out1(kOdd ? st.outB : st.outA),
          out2(kOdd ? st.outA : st.outB)
    {
    }
    // One stage's new state after its output `y` (its input was `s`): they replace the earlier ones.
    void Advance(int j, Lanes s, Lanes y)
    {
        in2[j] = s;
        // Values too small to hear are kept as 0 in the memories, so that a fading stage never reaches the
        // slow subnormal numbers; the next stage takes the value as it is (less than 1e-10 apart).
        out2[j] = Flushed(y);
    }
    // A set with a q of 0 or another that makes a stage run away: the lanes of `y` out of range clear that
    // channel's stage instead of letting the feedback carry non-numbers. Returns: the lanes that were sound.
    LaneMask KeepSound(int j, Lanes* y)
    {
        const LaneMask sound = Abs(*y) <= 10.0f;
        if (AllSet(sound)) [[likely]]
            return sound;
        const auto keep = [&sound](Lanes v) { return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(v) & sound); };
        in1[j] = keep(in1[j]);
        in2[j] = keep(in2[j]);
        out1[j] = keep(out1[j]);
        out2[j] = keep(out2[j]);
        *y = keep(*y);
        return sound;
    }
};

// One sample through the stages. A stage's output is what it holds from before (its memories, `held`)
// plus b times its input, so two stages give held1 + b held0 + b^2 s: the chain waits for one multiply-add
// per two stages, and the first stage's output is made beside it. The value passed on is not flushed (see
// Advance). Returns: the last stage's output.
template <bool kOdd>
__attribute__((always_inline)) inline Lanes RunSample(StageLanes& st, int stages, Lanes a, Lanes b, Lanes b2, Lanes s)
{
    Turn<kOdd> m(st);
    const Lanes bb = b * b;
    const auto held = [&](int j) { return a * (m.in1[j] - m.out1[j]) + b2 * m.in2[j] - b * m.out2[j]; };
    int j = 0;
    for (; j + 1 < stages; j += 2) {
        const Lanes held0 = held(j), held1 = held(j + 1);
        Lanes y0 = held0 + b * s;
        Lanes y1 = (held1 + b * held0) + bb * s;
        const LaneMask sound = m.KeepSound(j, &y0);
        if (!AllSet(sound)) [[unlikely]] {
            // The second stage of a cleared channel takes the cleared output; the others keep theirs.
            const Lanes redone = held1 + b * y0;
            y1 = reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(y1) & sound) |
                                         (reinterpret_cast<LaneMask>(redone) & ~sound));
        }
        m.KeepSound(j + 1, &y1);
        m.Advance(j, s, y0);
        m.Advance(j + 1, y0, y1);
        s = y1;
    }
    if (j < stages) {
        Lanes y = held(j) + b * s;
        m.KeepSound(j, &y);
        m.Advance(j, s, y);
        s = y;
    }
    return s;
}

// The stage chain over `count` samples (`input`, with the coefficients of each sample), the results into
// `output`. The stages run one after the other, and the feedback joins the samples: a sample takes as long
// as the chain of the stages' dependences on their inputs (see RunSample).
__attribute__((always_inline)) inline void ChainBody(StageLanes& st, int stages, const Lanes* a, const Lanes* b,
                                                     const Lanes* b2, const Lanes* input, Lanes feedback, Lanes mix,
                                                     Lanes* output, int count)
{
    for (int i = 0; i < count; ++i) {
        const Lanes s = input[i] + st.fed * feedback;
        const Lanes y = st.odd ? RunSample<true>(st, stages, a[i], b[i], b2[i], s)
                               : RunSample<false>(st, stages, a[i], b[i], b2[i], s);
        st.odd = !st.odd;
        st.fed = Flushed(y);
        output[i] = st.fed * mix;
    }
}

void ChainPlain(StageLanes& st, int stages, const Lanes* a, const Lanes* b, const Lanes* b2, const Lanes* input,
                Lanes feedback, Lanes mix, Lanes* output, int count) noexcept
{
    ChainBody(st, stages, a, b, b2, input, feedback, mix, output, count);
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// The same for processors with fused multiply-add (this file is compiled to contract a multiply and an
// add into one where the instruction set has it): each stage's link in the chain is one instruction.
__attribute__((target("avx2,fma"))) void ChainFused(StageLanes& st, int stages, const Lanes* a, const Lanes* b,
                                                    const Lanes* b2, const Lanes* input, Lanes feedback, Lanes mix,
                                                    Lanes* output, int count) noexcept
{
    ChainBody(st, stages, a, b, b2, input, feedback, mix, output, count);
}
#endif

void Chain(StageLanes& st, int stages, const Lanes* a, const Lanes* b, const Lanes* b2, const Lanes* input,
           Lanes feedback, Lanes mix, Lanes* output, int count) noexcept
{
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
    // Two tests of flags the runtime set at start-up (no lock, unlike a first-use static).
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        ChainFused(st, stages, a, b, b2, input, feedback, mix, output, count);
        return;
    }
#endif
    ChainPlain(st, stages, a, b, b2, input, feedback, mix, output, count);
}

}  // namespace

template <int N>
void phaser::run_stages(phaser* const* channels, const float* const* samples, const float* const* sweeps,
                        float* const* work, int count) noexcept
{
    static_assert(N >= 1 && N <= 4);
    const uint32_t half = effects_utils::sin_cos_half_size();
    const int stages = static_cast<int>(channels[0]->stage_count);
    float k[N];
    Lanes feedback = {}, mix = {};
    StageLanes st = {};
    for (int c = 0; c < N; ++c) {
        phaser& p = *channels[c];
        k[c] = 1.0f / (2.0f * p.q);
        feedback[c] = p.feedback_gain;
        mix[c] = 1.0f / (1.0f + p.feedback_gain);
        st.fed[c] = p.feedback_state;
        for (int j = 0; j < stages; ++j) {
            st.inA[j][c] = p.stage_in_1[j];
            st.inB[j][c] = p.stage_in_2[j];
            st.outA[j][c] = p.stage_out_1[j];
            st.outB[j][c] = p.stage_out_2[j];
        }
    }
    alignas(16) Lanes a[kRun], b[kRun], b2[kRun], input[kRun], output[kRun];
    for (int done = 0; done < count; done += kRun) {
        const int m = count - done < kRun ? count - done : kRun;
        for (int i = 0; i < m; ++i) {
            // Every stage is tuned to the same frequency: it is clamped and its coefficients made once, for
            // the channels side by side (lanes without a channel get coefficients that keep them at 0).
            Lanes alpha = {}, cosine = {}, in = {};
            for (int c = 0; c < N; ++c) {
                phaser& p = *channels[c];
                float f = (sweeps[c][done + i] + 1.0f) * p.sweep_span + p.sweep_offset;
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
                alpha[c] = effects_utils::sin_table[n] * k[c];
                cosine[c] = effects_utils::cos_table[n];
                in[c] = samples[c][done + i];
            }
            const Lanes e = 1.0f / (1.0f + alpha);
            a[i] = -2.0f * cosine * e;
            b[i] = (1.0f - alpha) * e;
            b2[i] = (1.0f + alpha) * e;
            input[i] = in;
        }
        Chain(st, stages, a, b, b2, input, feedback, mix, output, m);
        for (int c = 0; c < N; ++c)
            for (int i = 0; i < m; ++i)
                work[c][done + i] = output[i][c];
    }
    for (int c = 0; c < N; ++c) {
        phaser& p = *channels[c];
        p.feedback_state = st.fed[c];
        for (int j = 0; j < stages; ++j) {
            p.stage_in_1[j] = (st.odd ? st.inB : st.inA)[j][c];
            p.stage_in_2[j] = (st.odd ? st.inA : st.inB)[j][c];
            p.stage_out_1[j] = (st.odd ? st.outB : st.outA)[j][c];
            p.stage_out_2[j] = (st.odd ? st.outA : st.outB)[j][c];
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
