/*
 * Runs a second-order recursive filter on one channel, with band-pass, low-pass, high-pass,
 * all-pass and peaking responses, and pairs two of them for stereo. Knob calls clone a set, change
 * one field and hand it over; the audio side copies it into settings and starts ramps for cutoff,
 * mix and q. A block goes first through glide, which recomputes coefficients while something
 * moves, then through steady_run, which works on a copy of coefficients and memory and must store
 * the memory back. The pair and cascade paths interleave several steady runs in one loop. Pending
 * resets are taken before the memory is read.
 */
#include "effects/processors/filter.h"

#include <algorithm>
#include <cmath>

#include "effects/core/effects_utils.h"

namespace {

// Keeps the recursion out of subnormal numbers (added and removed again in single precision).
constexpr float kDenormalGuard = 1e-32f;
// An output beyond this marks an exploding filter: the memory is cleared and 0 is output.
constexpr float kOutputLimit = 10.0f;

// Converting a float outside the range of uint32_t is undefined, so the ends are handled first:
// zero, negatives and NaN give 0.
uint32_t WholeHertz(float f)
{
    if (!(f > 0.0f))
        return 0;
    // 4294967040 is 2^32 - 256, the largest float below 2^32.
    if (f >= 4294967040.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(f);
}

}  // namespace

// ---- control side

filter::filter()
{
    effects_utils::EnsureSinCosTables();
    effects_utils::LogSpacedTable(frequency_table, 20.0, 20000.0);
}

// Delegating to the default constructor fills the tables before the set is handed over.
filter::filter(const processor_spec* set) : filter() { SetSpec(set); }

void filter::hand_over_with(float frequency, float q, bool setFrequency, bool setQ)
{
    // Fields not named by the flags keep the clone's values. The clone is deleted on return, so
    // SetSpec must not hold on to the pointer.
    processor_spec* copy = clone_spec();
    auto* set = dynamic_cast<filter_spec*>(copy);
    if (set) {
        if (setFrequency)
            set->frequency = frequency;
        if (setQ)
            set->q = q;
        SetSpec(set);
    }
    delete copy;
}

void filter::SetParam1(float x)
{
    // A knob value outside 0..1 would wrap around the table; clamp it instead.
    if (!(x >= 0.0f))
        x = 0.0f;
    if (x > 1.0f)
        x = 1.0f;
    // Truncates to an entry from 0 to 127: x = 0.5 gives 63.5, hence entry 63, and x = 1 gives
    // 127.
    int i = static_cast<int>(127.0f * x) & 127;
    double f = frequency_table[i];
    if (f < 1.0)
        f = 1.0;
    if (f > 22000.0)
        f = 22000.0;
    hand_over_with(static_cast<float>(f), 0.0f, true, false);
}

void filter::SetParam2(float x)
{
    // Maps 0..1 to 0.1..3.0, so x = 0.5 gives 1.55. x itself is not clamped; the limits below also
    // turn NaN into 0.01, and keep q above zero because alpha divides by it.
    float q = 2.9f * x + 0.1f;
    if (!(q >= 0.01f))
        q = 0.01f;
    if (q > 100.0f)
        q = 100.0f;
    hand_over_with(0.0f, q, false, true);
}

// ---- audio thread

void filter::compute_coefficients(const filter_spec& s, float cutoff, double* out) noexcept
{
    // The sine and cosine come from the table entry for the whole hertz, so a cutoff of 1000.7
    // uses entry 1000. A cutoff past the table falls back to 22000, and if the table does not
    // reach that either, sn = 0 and cs = 1 remain.
    const uint32_t half = effects_utils::sin_cos_half_size();
    double f = WholeHertz(cutoff) < half ? static_cast<double>(cutoff) : 22000.0;
    double sn = 0.0;
    double cs = 1.0;
    if (static_cast<double>(half) > f) {
        uint32_t i = static_cast<uint32_t>(f);
        sn = effects_utils::sin_table[i];
        cs = effects_utils::cos_table[i];
    }
    // Read from the set, not from the ramped q_marker: a new q acts in full at the first
    // recomputation.
    double q = s.q;
    double alpha = sn / (2.0 * q);
    double b[3];
    double a[3];
    if (s.filter_type == filter_spec::kBandPass) {
        if (!s.bandpass_uses_q) {
            // Bandwidth in octaves and its geometric centre: 500 to 2000 Hz gives bw = 2 and fc =
            // 500 x 2 = 1000 Hz. Both use the set's frequency, so alpha does not follow the
            // gliding cutoff as sn and cs do.
            double bw = std::log2(static_cast<double>(s.upper_frequency) / s.frequency);
            double fc = s.frequency * std::pow(2.0, bw / 2.0);
            double w = 2.0 * M_PI * fc / s.sample_rate;
            alpha = std::sin(w) * std::sinh(std::log(2.0) / 2.0 * bw * w / std::sin(w));
        }
        b[0] = sn / 2.0;
        b[1] = 0.0;
        b[2] = -sn / 2.0;
        a[0] = 1.0 + alpha;
        a[1] = -2.0 * cs;
        a[2] = 1.0 - alpha;
    } else {
        double gain = s.peak_gain;
        a[0] = 1.0 + alpha / gain;
        a[1] = -2.0 * cs;
        a[2] = 1.0 - alpha;
        switch (s.filter_type) {
        case filter_spec::kLowPass:
            b[0] = (1.0 - cs) / 2.0;
            b[1] = 1.0 - cs;
            b[2] = (1.0 - cs) / 2.0;
            break;
        case filter_spec::kHighPass:
            b[0] = (1.0 + cs) / 2.0;
            b[1] = -(1.0 + cs);
            b[2] = (1.0 + cs) / 2.0;
            break;
        case filter_spec::kAllPass:
            b[0] = 1.0 - alpha;
            b[1] = -2.0 * cs;
            b[2] = 1.0 + alpha;
            break;
        case filter_spec::kPeaking:
            // At the centre frequency the response is (alpha x gain) / (alpha / gain), the square
            // of gain: a peak_gain of 2 amplifies by 4 there.
            b[0] = 1.0 + alpha * gain;
            b[1] = -2.0 * cs;
            b[2] = 1.0 - alpha * gain;
            a[2] = 1.0 - alpha / gain;
            break;
        default:
            // No such response: pass the signal through.
            out[0] = 1.0;
            out[1] = out[2] = out[3] = out[4] = 0.0;
            return;
        }
    }
    // Order of out: b0, b1, b2, a1, a2, all divided by a[0], so the recursion needs no division
    // per sample.
    out[0] = b[0] / a[0];
    out[1] = b[1] / a[0];
    out[2] = b[2] / a[0];
    out[3] = a[1] / a[0];
    out[4] = a[2] / a[0];
}

void filter::apply_spec() noexcept
{
    if (auto* set = dynamic_cast<filter_spec*>(current_spec))
        take_settings(*set);
}

// The comparison has to come before settings is overwritten. Frequency is left out of it because a
// moving cutoff ramp makes glide recompute anyway.
void filter::take_settings(const filter_spec& s) noexcept
{
    const filter_spec* set = &s;
    // A set that changes the response but not the cutoff, mix or q still has to reach the coefficients.
    coefficients_stale = !coefficients_computed || settings.filter_type != set->filter_type ||
                         settings.peak_gain != set->peak_gain || settings.bandpass_uses_q != set->bandpass_uses_q ||
                         settings.upper_frequency != set->upper_frequency || settings.sample_rate != set->sample_rate ||
                         settings.q != set->q;
    settings = *set;
    cutoff_ramp.Start(set->frequency, &cutoff, kGlideSamples);
    mix_ramp.Start(set->mix, &mix, kGlideSamples);
    q_ramp.Start(set->q, &q_marker, kGlideSamples);
}

// Clears only the signal memory; coefficients and ramps carry on, so nothing has to be recomputed.
void filter::ResetState() noexcept { x1 = x2 = y1 = y2 = 0.0; }

// A snapshot of one filter for samples during which nothing glides. Build it after glide and after
// any reset, and call store afterwards, or the filter resumes from old memory.
struct filter::steady_run {
    double c0, c1, c2, c3, c4;
    float wet, dry;
    double x1, x2, y1, y2;

    explicit steady_run(const filter& f) noexcept
        : c0(f.b0), c1(f.b1), c2(f.b2), c3(f.a1), c4(f.a2), wet(f.mix), dry(1.0f - f.mix), x1(f.x1), x2(f.x2), y1(f.y1),
          y2(f.y2)
    {
    }
    void store(filter& f) const noexcept
    {
        f.x1 = x1;
        f.x2 = x2;
        f.y1 = y1;
        f.y2 = y2;
    }
    float step(float x) noexcept
    {
        float y = static_cast<float>(c0 * x + c1 * x1 + c2 * x2 - c3 * y1 - c4 * y2);
        y = (y + kDenormalGuard) - kDenormalGuard;
        // Written so that a non-number (from a set with q = 0) is caught as well.
        if (!(y <= kOutputLimit && y >= -kOutputLimit)) {
            // Only the past is dropped: the shifts below still put the current input into x1, so
            // the filter restarts from this sample.
            x1 = x2 = y1 = y2 = 0.0;
            y = 0.0f;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return x * dry + y * wet;
    }
};

bool filter::holds_still() const noexcept
{
    return cutoff_ramp.IsStill() && mix_ramp.IsStill() && q_ramp.IsStill() && !coefficients_stale;
}

// Processes samples until all ramps rest and the coefficients are fresh, and returns how many it
// did; the caller continues from that index. 0 means nothing was touched, and count means the
// block is finished.
int filter::glide(float* samples, int count) noexcept
{
    if (holds_still())
        return 0;
    double c[5] = {b0, b1, b2, a1, a2};
    int i = 0;
    for (; i < count && !holds_still(); ++i) {
        bool moved = cutoff_ramp.Advance();
        // The |= matters: with || a moving cutoff would keep the mix and q ramps from advancing on
        // that sample.
        moved |= mix_ramp.Advance();
        moved |= q_ramp.Advance();
        if (moved || coefficients_stale) {
            compute_coefficients(settings, cutoff, c);
            coefficients_stale = false;
            coefficients_computed = true;
        }
        float x = samples[i];
        float y = static_cast<float>(c[0] * x + c[1] * x1 + c[2] * x2 - c[3] * y1 - c[4] * y2);
        y = (y + kDenormalGuard) - kDenormalGuard;
        if (!(y <= kOutputLimit && y >= -kOutputLimit)) {
            x1 = x2 = y1 = y2 = 0.0;
            y = 0.0f;
        }
        samples[i] = x * (1.0f - mix) + y * mix;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    // steady_run reads its coefficients from these members, so they must be written back before
    // one is built.
    b0 = c[0];
    b1 = c[1];
    b2 = c[2];
    a1 = c[3];
    a2 = c[4];
    return i;
}

void filter::process_block(float* samples, int count) noexcept
{
    run_pending_reset();
    const int from = glide(samples, count);
    if (from == count)
        return;
    steady_run run(*this);
    for (int i = from; i < count; ++i)
        samples[i] = run.step(samples[i]);
    run.store(*this);
}

void filter::process_pair(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept
{
    // The gate stands first in each test, so both filters are asked even when a buffer is null or
    // the other channel is off.
    const bool leftRuns = left.run_gate() && leftSamples && count > 0;
    const bool rightRuns = right.run_gate() && rightSamples && count > 0;
    if (!leftRuns || !rightRuns) {
        if (leftRuns)
            left.process_block(leftSamples, count);
        if (rightRuns)
            right.process_block(rightSamples, count);
        return;
    }
    run_both(left, leftSamples, right, rightSamples, count);
}

// Unlike process_pair, this asks no gate itself before run_both; incomplete input goes to each
// channel's own run.
void filter::run_pair(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept
{
    if (!leftSamples || !rightSamples || count <= 0) {
        left.run(leftSamples, count);
        right.run(rightSamples, count);
        return;
    }
    run_both(left, leftSamples, right, rightSamples, count);
}

void filter::run_both(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept
{
    left.run_pending_reset();
    right.run_pending_reset();
    const int leftFrom = left.glide(leftSamples, count);
    const int rightFrom = right.glide(rightSamples, count);
    steady_run l(left), r(right);
    // The channel that glided longer starts later; until then the other runs alone.
    int i = std::min(leftFrom, rightFrom);
    // With count = 512, a left glide of 300 and a right one of 100, the right channel runs alone
    // over 100..299, then both run over 300..511.
    const int both = std::max(leftFrom, rightFrom);
    for (; i < both; ++i) {
        if (leftFrom <= i)
            leftSamples[i] = l.step(leftSamples[i]);
        else
            rightSamples[i] = r.step(rightSamples[i]);
    }
    for (; i < count; ++i) {
        leftSamples[i] = l.step(leftSamples[i]);
        rightSamples[i] = r.step(rightSamples[i]);
    }
    // A channel that glided through the whole block took no steady step, and its memory is already
    // up to date.
    if (leftFrom < count)
        l.store(left);
    if (rightFrom < count)
        r.store(right);
}

// Runs two stereo stages over interleaved frames; stages holds first left, first right, second
// left, second right. It returns false before touching any sample, so the caller can still process
// the whole block another way.
bool filter::run_cascade(filter* const* stages, float* samples, int frames) noexcept
{
    for (int k = 0; k < 4; ++k)
        if (!stages[k]->run_gate())
            return false;
    // Resets come before the snapshots: a steady_run built earlier would store the old memory back
    // over the cleared one.
    for (int k = 0; k < 4; ++k)
        stages[k]->run_pending_reset();
    for (int k = 0; k < 4; ++k)
        if (!stages[k]->holds_still())
            return false;
    steady_run l1(*stages[0]), r1(*stages[1]), l2(*stages[2]), r2(*stages[3]);
    for (int i = 0; i < frames; ++i) {
        float l = l1.step(samples[2 * i]);
        float r = r1.step(samples[2 * i + 1]);
        // Keeps a non-finite result of the first stage out of the second stage's memory and dry
        // path.
        if (!std::isfinite(l))
            l = 0.0f;
        if (!std::isfinite(r))
            r = 0.0f;
        samples[2 * i] = l2.step(l);
        samples[2 * i + 1] = r2.step(r);
    }
    l1.store(*stages[0]);
    r1.store(*stages[1]);
    l2.store(*stages[2]);
    r2.store(*stages[3]);
    return true;
}

// ---- stereo_filter

stereo_filter::stereo_filter(const processor_spec* set, int32_t rate)
{
    filter_spec defaults;
    defaults.sample_rate = rate;
    make_channels<filter>(set, defaults);
}

// The channels are the two filters the constructor made.
void stereo_filter::process_channels(int frames) noexcept
{
    filter::process_pair(*static_cast<filter*>(left), left_buffer, *static_cast<filter*>(right), right_buffer, frames);
}

// Fuses two filters in series into one pass when both are complete and the block is an even number
// of samples that fits their chunks; otherwise they run one after the other through
// ProcessSamples.
void stereo_filter::process_cascade(stereo_filter& first, stereo_filter& second, float* samples, int count) noexcept
{
    // count covers both channels, so a chunk of 1024 frames admits up to 2048 samples.
    const auto whole = [count](const stereo_filter& s) {
        return s.left && s.right && s.left_buffer && s.right_buffer && count <= 2 * s.chunk_frames;
    };
    if (samples && count > 1 && count % 2 == 0 && whole(first) && whole(second) && first.run_gate() &&
        second.run_gate()) {
        first.run_pending_reset();
        second.run_pending_reset();
        clear_non_numbers(samples, count);
        filter* const stages[4] = {static_cast<filter*>(first.left), static_cast<filter*>(first.right),
                                   static_cast<filter*>(second.left), static_cast<filter*>(second.right)};
        if (filter::run_cascade(stages, samples, count / 2))
            return;
        // A stage glides: one after the other, their sets and resets already taken.
        first.stereo_processor::process_block(samples, count);
        second.stereo_processor::process_block(samples, count);
        return;
    }
    first.ProcessSamples(samples, count);
    second.ProcessSamples(samples, count);
}
