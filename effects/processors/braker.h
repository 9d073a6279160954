#pragma once
// The tape-stop effect behind BRAKER: at the start of each tempo-synced cycle it may begin a brake,
// playing the audio recorded since the cycle start back at a speed that falls from normal to a stop
// (a falling sawtooth LFO), fading out near the end. Whether a cycle brakes is decided at random with a
// set probability, or forced by switching the option on. It processes interleaved stereo itself:
// stereo_braker hands it whole blocks, so one decision and one speed curve serve both channels.

#include "effects/core/effect_random.h"
#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/sample_pool.h"
#include "effects/core/stereo_processor.h"

class braker_spec : public processor_spec_of<braker_spec> {
public:
    float tempo = 120.0f;            // not read
    float wet_level = 0.0f;          // gain of the braked playback; above 0.5 it also lowers the direct signal
    float brake_probability = 1.0f;  // chance that a cycle brakes
    float keep_probability = 0.0f;   // chance that a cycle keeps the recording running
    float spare = 0.0f;              // not read
    float cycle_frequency = 0.01f;   // cycles per second
};

class braker : public lfo_user {
public:
    static constexpr int32_t kFrames = 705600;  // 16 seconds at 44100 Hz
    static constexpr int32_t kSeconds = 16;
    static constexpr unsigned kGlideFrames = 200;

    braker();
    explicit braker(const processor_spec* set);

    // Thread: control. 3 the keep probability.
    void SetParam3(float x) override;
    // Thread: control. One cycle per note duration.
    void NoteDurationChanged() override;

    bool is_braking() const noexcept { return braking; }
    // Frames of the recording: kSeconds at the rate of the first set.
    int32_t recording_frames() const noexcept { return frames; }

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    // `count` floats of interleaved stereo.
    void process_block(float* samples, int count) noexcept override;

private:
    float wet_level = 0.0f;
    interpolator wet_ramp;
    float previous_speed = 0.0f;
    float brake_probability = 0.0f;
    float keep_probability = 0.0f;
    bool braking = false;
    bool restart_pending = false;
    bool previous_option = false;
    int32_t frames = kFrames;
    int32_t write_index = 0;
    double read_position = 0.0;
    pooled_samples left_buffer, right_buffer;
    lfo_spec lfo_settings;  // audio side
    effect_random random;
};

// The effects that hold one processor working on the whole interleaved block (BRAKER, REPEATER,
// REVERSER): reset check, then the block as it is to the left processor; there is no right one.
class stereo_single_processor : public stereo_synced_processor {
protected:
    void process_block(float* samples, int count) noexcept override;
};

class stereo_braker : public stereo_single_processor {
public:
    explicit stereo_braker(int32_t rate = 44100);
};
