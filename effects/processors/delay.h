#pragma once
// The one-channel delay line with feedback behind DELAY (stereo_delay) and ECHO (stereo_echo, the same
// with echo mode on: what goes into the line passes a band-pass and the fed-back signal loses 3 % per
// pass). The delay time is a number of samples in the set; the maps compute it from a beat fraction and
// the tempo, and the effect recomputes it when its note duration changes.
//
// The line holds 32 seconds, the longest delay any set of the system asks for, and comes from the sample
// pool. A set asking for a longer line gets it from the control side: the larger line is prepared when
// the set is handed over and swapped in by the audio thread when it applies the set, so the audio thread
// never allocates.

#include "effects/core/sample_pool.h"
#include "effects/core/interpolator.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/filter.h"

class delay_spec : public processor_spec_of<delay_spec> {
public:
    explicit delay_spec(int32_t rate = 44100);

    // delay_samples = ms at the rate with ms limited to max_ms, max_delay_samples = max_ms at the rate.
    void SetDelayMs(double max_ms, double ms);

    uint32_t delay_samples;            // delay time in samples
    uint32_t max_delay_samples;        // length of line the set asks for
    float feedback = 0.5f;             // gain of the delayed signal fed back into the line
    float aux_gain = 1.0f;             // stored, no audible effect
    float dry_level = 0.5f;            // gain of the direct signal
    float input_level = 1.0f;          // gain of the input written into the line
    float wet_level = 0.5f;            // gain of the delayed signal
    float filter_frequency = 3000.0f;  // Hz, centre of the echo's band-pass
};

class delay : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr unsigned kGlideSamples = 1000;
    static constexpr double kLineSeconds = 32.0;
    static constexpr double kMaxDelayMs = 32000.0;
    // Content of the line is kept within this (a set with a feedback above 1 saturates instead of
    // growing without bound). A stable loop never meets it: at feedback 0.95 a steady full-scale input
    // piles up to twenty times its level, and that must still come out undistorted.
    static constexpr float kLineLimit = 100.0f;

    delay();
    explicit delay(const processor_spec* set);
    ~delay() override;

    // Thread: control. Knobs: 1 the dry level (in echo mode also the input level), 2 feedback = 0.9 x.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float) override {}
    // Thread: control. delay_samples = one note duration at the effect's tempo, at most 32 seconds.
    void NoteDurationChanged() override;
    // Thread: audio. Samples written before the reset are never heard; the line is not cleared.
    void ResetState() noexcept override;

    // Knob helpers of the maps: the echo's feedback (x times 1.625) and band-pass frequency (a 128-entry
    // log table from 100 Hz to 17000 Hz; x is clamped to 0..1).
    static float EchoFeedbackFromKnob(float x);
    static float EchoFrequencyFromKnob(float x);

    // Thread: control, right after construction (stereo_echo).
    void set_echo_mode(bool on) { echo_mode = on; }
    bool is_echo_mode() const { return echo_mode; }
    // Thread: audio side values (tests).
    uint32_t current_delay() const noexcept { return delay_length; }
    uint32_t line_length() const noexcept { return buffer_length; }

protected:
    void on_spec_changed() override;
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    void init(int32_t rate);

    pooled_samples line;
    float* buffer = nullptr;
    uint32_t buffer_length = 0;  // highest index of buffer
    bool echo_mode = false;
    uint32_t delay_length = 0;
    uint32_t write_index = 0;
    uint32_t read_index = 0;
    uint32_t reset_mark = 0;
    uint32_t written_since_reset = 0;
    bool reset_active = false;
    float aux_gain = 1.0f;
    float feedback = 0.0f, dry_level = 0.0f, input_level = 0.0f, wet_level = 0.0f;
    filter loop_filter;
    interpolator dry_ramp, input_ramp, wet_ramp, feedback_ramp;

    // A larger line prepared on the control side (guarded by spec_lock) and the line it replaced, given
    // back on the control side.
    pooled_samples staged_line;
    pooled_samples retired_line;
};

// DELAY: two delays.
class stereo_delay : public stereo_synced_processor {
public:
    // Both channels start from the default set at `rate` (the rate of the unit the effect plays in).
    explicit stereo_delay(int32_t rate = 44100);
};

// ECHO: two delays in echo mode.
class stereo_echo : public stereo_synced_processor {
public:
    explicit stereo_echo(int32_t rate = 44100);
};
