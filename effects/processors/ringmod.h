#pragma once
// The one-channel ring modulator behind RINGMOD: the signal is multiplied by a carrier (a raised cosine
// between 0.5 and 1) whose frequency a slow LFO sweeps between 0 and carrier_frequency; depth blends
// the modulated signal with the plain one. A low-pass at 20 kHz minus the carrier frequency runs in
// front. The carrier, the LFO and the low-pass run at the rate of the set. stereo_ringmod runs one per
// channel.
//
// The carrier's frequency changes every sample; it is set on the oscillator directly (same frequency per
// sample and the same phase continuity as handing the oscillator a new set each sample, without the
// allocation and lock that would take on the audio thread).

#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/filter.h"

class ringmod_spec : public processor_spec_of<ringmod_spec> {
public:
    float carrier_frequency = 1.0f;  // Hz, top of the sweep; also sets the low-pass
    float depth = 1.0f;              // share of the modulated signal
    float lfo_rate = 0.01f;          // Hz, the sweep
};

// The raised-cosine carrier: rotates a sine and cosine pair by the increment of the frequency of each
// sample, as the LFO's raised cosine does.
class ringmod_carrier {
public:
    static constexpr double kRate = 44100.0;

    // Thread: control (construction). The first frequency sets the starting point one increment in.
    void start(double frequency) noexcept;
    // Thread: audio (or control at construction). The rate the frequencies are counted against; a rate
    // that is not positive is ignored.
    void set_rate(int32_t sampleRate) noexcept
    {
        if (sampleRate > 0)
            rate = static_cast<double>(sampleRate);
    }
    // Thread: audio. The next value, 0.5 .. 1.0, at `frequency`.
    float next(double frequency) noexcept;

private:
    double s = 0.0, c = 1.0;
    double increment = 0.0;
    double rate = kRate;
    uint32_t counter = 0;
};

class ringmod : public lfo_user {
public:
    ringmod();
    explicit ringmod(const processor_spec* set);

    // Thread: control. 1 depth, 2 carrier frequency = 8 x + 66, 3 narrows the sweep to 1 - 0.5 x .. 1
    // until the next set.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float x) override;
    void NoteDurationChanged() override;

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    void configure_lowpass(const ringmod_spec& set) noexcept;

    float depth = 1.0f;
    float carrier_frequency = 100.0f;
    filter lowpass;
    ringmod_carrier carrier;
};

class stereo_ringmod : public stereo_processor, public UsesNoteDuration {
public:
    explicit stereo_ringmod(int32_t rate = 44100);
    void NoteDurationChanged() override;
};
