/*
 * Quantises samples to fewer levels and repeats each computed value for a while, in a plain
 * version and in one with an LFO and filters. In both, apply_spec copies the set into members, and
 * process_block derives bit depth and hold length from them once per block before walking the
 * samples. held_value and hold_counter outlive the block, so a hold carries on across block
 * borders.
 */
#include "effects/processors/crusher.h"

#include <cmath>

namespace {

// NaN fails both comparisons and would come back unchanged, so the loops zero non-finite values
// before they are held.
float Limit(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

}  // namespace

// ---- crusher

void crusher::apply_spec() noexcept
{
    auto* set = dynamic_cast<crusher_spec*>(current_spec);
    if (!set)
        return;
    crush = set->crush;
    depth = set->depth;
    rounding_offset = set->rounding_offset;
    mix = set->mix;
    hold_scale = set->sample_rate > 0 ? static_cast<float>(set->sample_rate) / 44100.0f : 1.0f;
    // Up to 0.5 only the bit amount moves, above it only the hold amount, which falls: crush 0.25
    // gives 0.5 and 1, crush 0.75 gives 1 and 0.5.
    bit_amount = crush < 0.5f ? 2.0f * crush : 1.0f;
    hold_amount = crush > 0.5f ? 2.0f * (1.0f - crush) : 1.0f;
}

void crusher::process_block(float* samples, int count) noexcept
{
    float a = bit_amount * depth;
    // An amount of 1 leaves 1 bit and 0.5 leaves 6 (6.5 truncated); zero or less selects 24.
    int32_t bits = a > 0.0f ? static_cast<int16_t>(std::trunc(12.0f - 11.0f * a)) : 24;
    // Coarser steps are also turned down: the gain is 0.25 at 1 bit and about 0.82 at 6.
    float g = static_cast<float>(1.0 - std::pow(0.75, bits));
    float c = std::ldexp(1.0f, bits - 1);
    // At depth 1 and 44100 Hz a hold amount of 1 gives 40, and 0.5 gives 20.
    float holdValue = std::trunc((depth * hold_amount * 39.0f + 1.0f) * hold_scale);
    // A set far outside 0..1 could ask for any hold: keep it within the counter's range.
    int32_t hold = holdValue > 32767.0f ? 32767 : (holdValue >= 0.0f ? static_cast<int32_t>(holdValue) : 0);
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        float q = std::floor(x * c + rounding_offset);
        float v;
        // A computed value goes out once and is then repeated `hold` times, so it covers hold + 1
        // samples.
        if (hold_counter < hold) {
            ++hold_counter;
            v = held_value;
        } else {
            // With 6 bits c is 32: an input of 0.5 and an offset of 1 give q = 17, so v is 17 / 32
            // * 0.82, about 0.44.
            v = q / c * g;
            if (!std::isfinite(v))
                v = 0.0f;
            held_value = v;
            hold_counter = 0;
        }
        samples[i] = Limit(v) * mix + (1.0f - mix) * x;
    }
}

stereo_bit_crusher::stereo_bit_crusher(int32_t rate)
{
    set_channels(new crusher, new crusher);
    crusher_spec defaults;
    defaults.sample_rate = rate;
    stereo_processor_spec both;
    both.set_channel_specs(&defaults, &defaults);
    SetSpec(&both);
}

// ---- bit_crusher

bit_crusher_spec::bit_crusher_spec(int32_t rate)
{
    sample_rate = rate;
    spare_filter.filter_type = filter_spec::kLowPass;
    spare_filter.frequency = 10000.0f;
    spare_filter.q = 0.5f;
    spare_filter.sample_rate = rate;
}

bit_crusher::bit_crusher() { init(0.25f); }

bit_crusher::bit_crusher(const processor_spec* set)
{
    init(0.5f);
    SetSpec(set);
}

// The q given here stays for the object's life, since process_block later changes only the cutoff
// and mix in filter_settings.
void bit_crusher::init(float q)
{
    lfo_settings.shape = 1;
    lfo_spec first = lfo_settings;
    modulator.SetSpec(&first);
    filter_settings.filter_type = filter_spec::kLowPass;
    filter_settings.peak_gain = 1.0f;
    filter_settings.spare = 1.0f;
    filter_settings.mix = 1.0f;
    filter_settings.q = q;
    // Nothing runs yet: the filters are set up directly.
    pre_filter_1.configure(filter_settings);
    pre_filter_2.configure(filter_settings);
    post_filter.configure(filter_settings);
}

void bit_crusher::SetParam1(float x)
{
    change_spec<bit_crusher_spec>([&](bit_crusher_spec& set) { set.amount = x; });
}

void bit_crusher::SetParam2(float x)
{
    // This edits the LFO's own set and leaves lfo_settings alone, so the next apply_spec puts the
    // minimum back to 0. The clone belongs to this method and is deleted even when the cast fails.
    processor_spec* copy = modulator.clone_spec();
    if (auto* set = dynamic_cast<lfo_spec*>(copy)) {
        set->minimum = 1.0 - x;
        modulator.SetSpec(set);
    }
    delete copy;
}

void bit_crusher::SetParam3(float x)
{
    change_spec<bit_crusher_spec>([&](bit_crusher_spec& set) { set.lfo_depth = x; });
}

void bit_crusher::NoteDurationChanged()
{
    float f = GetNoteFrequency(note_duration);
    change_spec<bit_crusher_spec>([&](bit_crusher_spec& set) { set.lfo_frequency = f; });
}

void bit_crusher::apply_spec() noexcept
{
    auto* set = dynamic_cast<bit_crusher_spec*>(current_spec);
    if (!set)
        return;
    amount = set->amount;
    filter_bypass = set->filter_bypass;
    mix = set->mix;
    lfo_settings.maximum = set->lfo_depth;
    lfo_settings.minimum = 0.0;
    lfo_settings.frequency = set->lfo_frequency;
    if (set->sample_rate > 0)
        lfo_settings.sample_rate = set->sample_rate;
    set_lfo_spec(lfo_settings);
}

void bit_crusher::process_block(float* samples, int count) noexcept
{
    if (amount == 0.0f)
        return;
    int32_t bits = static_cast<int16_t>(std::trunc(24.0f - 22.0f * amount));
    // The double remainder keeps the shift within 0..31 for any amount: an amount of 2 gives -20
    // bits, which becomes 12.
    uint64_t levels = uint64_t{1} << (((bits % 32) + 32) % 32);
    float g = static_cast<float>(1.0 - std::pow(0.7f, static_cast<float>(bits)));
    // One LFO value serves the whole block, so hold and cutoff move in block steps.
    float w = modulation[0];
    // At amount 1, w = 0 gives c = 12 and a cutoff near 1670 Hz, while w = 1 gives c = 1 and about
    // 20045 Hz.
    float c = (1.0f - w) * amount * 11.0f + 1.0f;
    float fc = 22050.0f / (1.1f * c);
    fc = fc > 22000.0f ? 22000.0f : (fc >= 1.0f ? fc : 1.0f);
    float filterMix = 1.0f - filter_bypass;
    // The filters glide to a new cutoff only when it changed; the sound is the same as handing them a
    // set every block.
    if (fc != filter_settings.frequency || filterMix != filter_settings.mix) {
        filter_settings.frequency = fc;
        filter_settings.mix = filterMix;
        pre_filter_1.configure(filter_settings);
        pre_filter_2.configure(filter_settings);
        post_filter.configure(filter_settings);
    }
    pre_filter_1.run(samples, count);
    pre_filter_2.run(samples, count);
    float holdValue = std::trunc(c);
    int32_t hold = holdValue > 32767.0f ? 32767 : (holdValue >= 0.0f ? static_cast<int32_t>(holdValue) : 0);
    const float top = static_cast<float>(levels - 1);
    for (int i = 0; i < count; ++i) {
        float x = samples[i];
        float q = std::floor(x * top);
        float v;
        if (hold_counter < hold) {
            ++hold_counter;
            v = held_value;
        } else {
            // Zero bits leave a single level and top = 0; the test avoids dividing by it.
            v = top > 0.0f ? static_cast<float>(static_cast<double>(q) * g / top) : 0.0f;
            if (!std::isfinite(v))
                v = 0.0f;
            held_value = v;
            hold_counter = 0;
        }
        // The uncrushed share is taken after the two pre-filters, and post_filter then runs over
        // the whole mix.
        samples[i] = Limit(v) * mix + (1.0f - mix) * x;
    }
    post_filter.run(samples, count);
}
