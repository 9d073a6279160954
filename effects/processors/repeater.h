#pragma once
// The beat-repeat effect behind REPEATER, and in reverse mode behind REVERSER: it records the incoming
// stereo audio into a 16-second capture and, once per cycle of its LFO (a falling sawtooth), jumps its
// playback back to the start of the current capture, so the cycle after the capture start is heard
// again and again; in reverse mode the capture plays backwards. Whether a cycle replays is decided at
// random with a set probability; after a set number of replays a new capture starts. It processes
// interleaved stereo itself (stereo_repeater, stereo_reverser).

#include "effects/core/effect_random.h"
#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/sample_pool.h"
#include "effects/processors/braker.h"

class repeater_spec : public processor_spec_of<repeater_spec> {
public:
    float tempo = 120.0f;             // not read
    float wet_level = 0.0f;           // gain of the replayed audio; above 0.5 it also lowers the direct signal
    float repeat_probability = 1.0f;  // chance that a cycle replays
    float aux_value = 0.0f;           // not read
    float repeat_count = 0.0f;        // cycles from one capture before a new one; 0 or less keeps it
    float spare = 0.0f;               // not read
    float cycle_frequency = 0.01f;    // Hz
};

class repeater : public lfo_user, public ResettableState {
public:
    static constexpr int32_t kFrames = 705600;  // 16 seconds at 44100 Hz
    static constexpr int32_t kSeconds = 16;
    static constexpr unsigned kGlideSteps = 200;

    repeater();
    explicit repeater(const processor_spec* set);

    void SetParam1(float) override {}
    void SetParam2(float) override {}
    void SetParam3(float) override {}
    // Thread: control. One cycle per note duration (through the set, as the braker does).
    void NoteDurationChanged() override;
    // Thread: audio. The next cycle starts a capture; in reverse mode two captures run before playback
    // and audio captured before the reset is never heard (the capture itself is not cleared).
    void ResetState() noexcept override;

    // Thread: control, right after construction (stereo_reverser).
    void set_reverse(bool on) { reverse = on; }
    bool is_reverse() const { return reverse; }
    bool is_playing() const noexcept { return playing; }
    // Frames of the capture line: kSeconds at the rate of the first set.
    int32_t capture_frames() const noexcept { return frames; }
    // The left capture line as it is stored (old audio included).
    const float* capture_left() const noexcept { return left_buffer.data(); }

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    // `count` floats of interleaved stereo.
    void process_block(float* samples, int count) noexcept override;

private:
    void cycle_start() noexcept;

    float wet_level = 0.0f;
    float previous_lfo = 0.5f;
    float previous_step = 0.1f;
    float repeat_probability = 1.0f;
    float aux_value = 0.5f;
    int32_t repeat_count = 0;
    int32_t repeats_done = 0;
    bool playing = false;
    bool start_pending = false;
    bool capture_frozen = false;
    bool previous_retrigger = false;
    int32_t frames = kFrames;
    int32_t read_index = 0;
    int32_t write_index = 0;
    int32_t loop_start = 0;
    pooled_samples left_buffer, right_buffer;
    bool reverse = false;
    int32_t pending_captures = 0;
    // Reverse mode after a reset: slots not rewritten since `reset_mark` play as silence.
    bool reset_active = false;
    int32_t reset_mark = 0;
    int32_t written_since_reset = 0;
    interpolator wet_ramp;
    lfo_spec lfo_settings;  // audio side
    effect_random random;
};

class stereo_repeater : public stereo_single_processor {
public:
    explicit stereo_repeater(int32_t rate = 44100);
};

class stereo_reverser : public stereo_single_processor {
public:
    explicit stereo_reverser(int32_t rate = 44100);
};
