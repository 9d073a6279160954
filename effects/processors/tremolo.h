#pragma once
// The one-channel amplitude modulator behind TREMOLO: the signal is scaled by an LFO between full level
// and 1 - depth, with five waveforms and a tempo-synced rate. stereo_tremolo runs one per channel.

#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"

class tremolo_spec : public processor_spec_of<tremolo_spec> {
public:
    float tempo = 120.0f;  // not read
    float depth = 0.0f;    // 0..1
    // 0 pulse, 1 triangle, 2 and 3 falling ramp (2 set up one cycle on), 4 sine; others triangle
    float waveform = 0.0f;
    float lfo_rate = 0.01f;  // Hz
};

class tremolo : public lfo_user {
public:
    static constexpr unsigned kGlideSamples = 1000;

    tremolo();
    explicit tremolo(const processor_spec* set);

    // Thread: control. lfo_rate = one note duration at the effect's tempo.
    void NoteDurationChanged() override;

    float current_depth() const noexcept { return depth; }

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    float depth = 0.0f;
    int32_t waveform = 0;
    interpolator depth_ramp;
    bool lfo_given = false;  // audio side: the LFO has had its first set
    lfo_spec lfo_settings;   // audio side: the set last given to the LFO
};

class stereo_tremolo : public stereo_processor, public UsesNoteDuration {
public:
    explicit stereo_tremolo(int32_t rate = 44100);
    void NoteDurationChanged() override;
};
