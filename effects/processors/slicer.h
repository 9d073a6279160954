#pragma once
// A one-channel gate of the library that cycles through four phases measured in samples: fade down, hold
// at a low level, fade up, stay open. No effect of the catalogue builds it.

#include "effects/core/processor.h"

class slicer_spec : public processor_spec {
public:
    processor_spec* clone() const override { return new slicer_spec(*this); }

    float tempo = 120.0f;  // not read
    int32_t fade_in_samples = 2000;
    int32_t fade_out_samples = 2000;
    int32_t hold_samples = 10000;
    float level = 0.0f;  // gain of the low phase
    int32_t open_samples = 10000;
    int32_t start_phase = 0;  // 0 fade down, 1 low, 2 fade up, 3 open; others pass the signal
};

class slicer : public processor {
public:
    slicer();
    explicit slicer(const processor_spec* set);

    // Thread: control. level = 1 - 0.9 x; the other fields go back to their defaults.
    void SetParam1(float x) override;
    void SetParam2(float) override {}
    void SetParam3(float) override {}

protected:
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    float level = 0.0f;
    int32_t phase = 0;
    float ramp = 0.0f;
    uint32_t fade_in_samples = 0, hold_samples = 0, fade_out_samples = 0, open_samples = 0;
    uint32_t counter = 0;
};
