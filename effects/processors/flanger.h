#pragma once
// The one-channel flanger: a delay line of at most 15 ms whose delay a squared-triangle LFO sweeps,
// with feedback, a 100 Hz high-pass on the delayed signal, and the result added to the direct signal.
// stereo_flanger runs one per channel (FLANGER).

#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/filter.h"

class flanger_spec : public processor_spec_of<flanger_spec> {
public:
    float lfo_frequency = 1.0f;  // Hz
    float delay_ms = 1.0f;       // shortest delay of the sweep; at most the line (15 ms)
    float feedback = 0.5f;       // gain of the delayed signal written back into the line
    float depth = 1.0f;          // share of the span from delay_ms up to 15 ms the sweep covers
    float mix = 1.0f;            // gain of the delayed signal added to the direct signal
    float lfo_phase = 0.0f;
    float spare = 0.0f;
};

class flanger : public lfo_user, public ResettableState {
public:
    static constexpr int32_t kMaxDelayMs = 15;
    static constexpr int kBlock = 3072;
    // Content of the line is kept within this (a set with a feedback above 1 saturates instead of
    // growing without bound). A stable loop never meets it: at the top knob feedback of 0.9 a tone on
    // the comb's spacing piles up to ten times its level, and that must still come out undistorted.
    static constexpr float kLineLimit = 100.0f;

    explicit flanger(const processor_spec* set);
    ~flanger() override;

    // Thread: control. Knobs: 1 mix, 2 depth, 3 feedback = 0.9 x.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float x) override;
    void NoteDurationChanged() override;
    void ResetState() noexcept override;

    float get_line_length() const { return line_length; }
    float get_delay() const { return delay; }

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    void process_chunk(float* samples, const float* sweep, int count) noexcept;

    float line_length = 0.0f;
    float* ring = nullptr;
    uint32_t write_index = 0;
    float delay = 220.0f;
    float depth = 0.5f;
    float feedback = 0.5f;
    float mix = 1.0f;
    interpolator delay_ramp, depth_ramp, feedback_ramp, mix_ramp;
    float wet_block[kBlock] = {};
    filter wet_filter;
};

class stereo_flanger : public stereo_synced_processor {
public:
    // Left and right from `set` when it is a stereo set of two flanger sets, else the defaults.
    // From the halves of a stereo `set` of flanger sets, else from the default set at `rate`.
    explicit stereo_flanger(const processor_spec* set = nullptr, int32_t rate = 44100);
};
