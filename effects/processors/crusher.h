#pragma once
// Effects that lower the resolution of the signal in amplitude (fewer bits) and in time (each computed
// sample held for several samples). crusher, two per stereo_bit_crusher, is the CRUSHER effect: one
// value, crush, first lowers the bit depth and then lengthens the hold. bit_crusher is a variant of the
// library whose hold length an LFO varies, with low-pass filters before and after the quantiser that
// follow the hold length; no effect of the catalogue builds it.

#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/filter.h"

class crusher_spec : public processor_spec_of<crusher_spec> {
public:
    int32_t spare_int = 0;         // carried, not read
    float crush = 0.5f;            // 0..1: the lower half lowers the bit depth, the upper half the hold
    float depth = 1.0f;            // scales the bit reduction and the hold length
    float mix = 1.0f;              // share of the crushed signal
    float rounding_offset = 1.0f;  // added before rounding down
    int32_t spare_tail = 0;        // carried, not read
};

class crusher : public processor {
public:
    crusher() = default;

protected:
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    float bit_amount = 0.0f;
    float crush = 0.5f;
    float depth = 0.0f;
    float rounding_offset = 1.0f;
    float held_value = 0.0f;
    int32_t hold_counter = 0;
    float mix = 1.0f;
    float hold_amount = 0.0f;
    float hold_scale = 1.0f;  // the set's rate over 44100: a hold lasts as long at any rate
};

class stereo_bit_crusher : public stereo_processor {
public:
    explicit stereo_bit_crusher(int32_t rate = 44100);
};

class bit_crusher_spec : public processor_spec_of<bit_crusher_spec> {
public:
    explicit bit_crusher_spec(int32_t rate = 44100);

    int16_t spare_short = 6;      // stored, not used
    float spare = 0.5f;           // stored, not used
    filter_spec spare_filter;     // carried, not used
    float amount = 1.0f;          // crush amount 0..1; 0 turns the effect off
    float filter_bypass = 0.0f;   // the filters' mix is 1 minus this
    float lfo_depth = 1.0f;       // maximum of the LFO
    float lfo_frequency = 0.01f;  // Hz
    float mix = 1.0f;             // share of the crushed signal
    float spare_a = 1.0f;
    float spare_b = 24.0f;
    float spare_c = 1.0f;
};

class bit_crusher : public lfo_user {
public:
    bit_crusher();
    explicit bit_crusher(const processor_spec* set);

    // Thread: control. 1 the amount, 2 narrows the LFO's range from below until the next set, 3 the LFO
    // depth.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float x) override;
    void NoteDurationChanged() override;

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    void init(float q);

    filter pre_filter_1, pre_filter_2, post_filter;
    filter_spec filter_settings;  // audio side: what the filters were last given
    lfo_spec lfo_settings;        // audio side: the LFO's set
    float amount = 1.0f;
    float filter_bypass = 0.0f;
    float mix = 1.0f;
    float held_value = 0.0f;
    int32_t hold_counter = 0;
};
