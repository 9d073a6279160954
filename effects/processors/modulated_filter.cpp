/*
 * For every sample the LFO value and the gliding position pick an entry of a logarithmic frequency
 * table, whose whole-hertz value selects the sine and cosine for a fresh set of biquad
 * coefficients. The filtered result is crossfaded with the input by mix. apply_spec copies a new
 * set into the working members, and process_block may itself switch filter_type to pass-through,
 * which lasts until apply_spec runs again. A reset clears the filter memory and makes the next
 * block fade in.
 */
#include "effects/processors/modulated_filter.h"

#include <cmath>

#include "effects/core/effects_utils.h"

namespace {

constexpr float kDenormalGuard = 1e-32f;
constexpr float kOutputLimit = 10.0f;

struct SweepTables {
    double rising[modulated_filter::kTableEntries];
    double falling[modulated_filter::kTableEntries];

    SweepTables()
    {
        const double last = modulated_filter::kTableEntries - 1;
        for (int i = 0; i < modulated_filter::kTableEntries; ++i) {
            rising[i] = std::pow(10.0, std::log10(20.0) + i / last * (std::log10(22000.0) - std::log10(20.0)));
            falling[i] = std::pow(10.0, std::log10(22000.0) + i / last * (std::log10(10.0) - std::log10(22000.0)));
        }
    }
};

const SweepTables& Tables()
{
    // Built once, on first use. The constructor already calls Tables(), so process_block never has
    // to compute the 32770 powers on the audio thread.
    static const SweepTables tables;
    return tables;
}

}  // namespace

const double* modulated_filter::rising_table() { return Tables().rising; }
const double* modulated_filter::falling_table() { return Tables().falling; }

// ---- control side

modulated_filter::modulated_filter()
{
    effects_utils::EnsureSinCosTables();
    Tables();
}

modulated_filter::modulated_filter(const processor_spec* set) : modulated_filter()
{
    // The filtered share rises from 0 over the first 1000 samples.
    mix = 0.0f;
    SetSpec(set);
}

void modulated_filter::NoteDurationChanged()
{
    // The copy belongs to this method and is freed on every path. A null copy fails the cast and
    // is harmless to delete.
    processor_spec* copy = clone_spec();
    if (auto* set = dynamic_cast<modulated_filter_spec*>(copy)) {
        set->lfo_frequency = GetNoteFrequency(note_duration);
        SetSpec(set);
    }
    delete copy;
}

// ---- audio thread

void modulated_filter::apply_spec() noexcept
{
    auto* set = dynamic_cast<modulated_filter_spec*>(current_spec);
    if (!set)
        return;
    // Taking the type again ends a pass-through entered by process_block. The type, q and depth
    // change at once; only mix and position glide.
    filter_type = set->filter_type;
    q = set->q;
    depth = set->depth;
    mix_ramp.Start(set->mix, &mix, kGlideSamples);
    position_ramp.Start(set->position, &position, kGlideSamples);

    lfo_spec sweep(set->sample_rate);
    sweep.shape = 1;
    sweep.minimum = 0.0;
    sweep.maximum = 1.0;
    sweep.frequency = set->lfo_frequency;
    sweep.restart = 0;
    sweep.phase = 0.0;
    double phase = set->lfo_phase;
    set_lfo_spec(sweep, &phase);
}

void modulated_filter::ResetState() noexcept
{
    x1 = x2 = y1 = y2 = 0.0;
    fade_in_pending = true;
}

void modulated_filter::process_block(float* samples, int count) noexcept
{
    run_pending_reset();
    // The input itself is scaled, so the direct and filtered shares both fade. A block of 4
    // samples gets gains 0, 0.25, 0.5 and 0.75.
    if (fade_in_pending) {
        for (int i = 0; i < count; ++i)
            samples[i] *= static_cast<float>(i) / static_cast<float>(count);
        fade_in_pending = false;
    }
    const double* table = filter_type == 0 ? Tables().falling : Tables().rising;
    const uint32_t half = effects_utils::sin_cos_half_size();
    for (int i = 0; i < count; ++i) {
        position_ramp.Advance();
        mix_ramp.Advance();
        // With position 0.5, depth 0.5 and an LFO value of 1, m is 0.25 and k is 4096. A zero,
        // negative or NaN m selects entry 0.
        float m = position - modulation[i] * depth * position;
        uint32_t k = m > 0.0f ? static_cast<uint32_t>(16384.0f * m) % kTableEntries : 0;
        float f = static_cast<float>(table[k]);
        cutoff = f;
        uint32_t whole = static_cast<uint32_t>(f);
        // A sweep that reaches the limit passes the signal through until the next set. While a set
        // glides the position, the limit passes only that sample: the glide is on its way elsewhere.
        if (whole >= half && position_ramp.IsStill())
            filter_type = kPassThrough;
        const int32_t type = whole >= half ? kPassThrough : filter_type;
        double sn = 0.0;
        double cs = 1.0;
        if (whole < half) {
            sn = effects_utils::sin_table[whole];
            cs = effects_utils::cos_table[whole];
        }
        double alpha = sn / (2.0 * q);
        double a0 = 1.0 + alpha;
        double c0, c1, c2;
        switch (type) {
        case 0:
            c0 = (1.0 - cs) / 2.0;
            c1 = 1.0 - cs;
            c2 = c0;
            break;
        case 1:
            c0 = (1.0 + cs) / 2.0;
            c1 = -(1.0 + cs);
            c2 = c0;
            break;
        case 2:
            // The numerator mirrors the denominator a0, d1, d2, so only the phase changes and not
            // the level.
            c0 = 1.0 - alpha;
            c1 = -2.0 * cs;
            c2 = 1.0 + alpha;
            break;
        default:
            c0 = a0;
            c1 = c2 = 0.0;
            break;
        }
        double d1 = type <= 2 && type >= 0 ? -2.0 * cs : 0.0;
        double d2 = type <= 2 && type >= 0 ? 1.0 - alpha : 0.0;
        float x = samples[i];
        float y = static_cast<float>((c0 * x + c1 * x1 + c2 * x2 - d1 * y1 - d2 * y2) / a0);
        y = (y + kDenormalGuard) - kDenormalGuard;
        // Written so that a non-number (from a set with q = 0) is caught as well.
        if (!(y <= kOutputLimit && y >= -kOutputLimit)) {
            // Both histories are cleared, or the bad values would keep feeding back. The direct
            // share of this sample still passes.
            x1 = x2 = y1 = y2 = 0.0;
            y = 0.0f;
        }
        samples[i] = x * (1.0f - mix) + y * mix;
        // The history also advances during pass-through samples, so a filter that resumes after a
        // glide continues from the real signal. The older values must move first.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

// ---- stereo_modulated_filter

stereo_modulated_filter::stereo_modulated_filter(const processor_spec* set, int32_t rate)
{
    modulated_filter_spec defaults;
    defaults.sample_rate = rate;
    defaults.filter_type = 0;
    defaults.lfo_frequency = 1.0f;
    defaults.depth = 0.5f;
    defaults.lfo_phase = 0.0f;
    defaults.mix = 1.0f;
    // With depth 0.5 and type 0 the sweep runs between entries 8192 and 4096 of the falling table,
    // about 469 Hz to 3212 Hz.
    defaults.position = 0.5f;
    defaults.q = 0.5f;
    defaults.spare_int = 2;
    make_channels<modulated_filter>(set, defaults);
}
