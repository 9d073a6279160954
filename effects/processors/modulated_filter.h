#pragma once
// A one-channel low-pass, high-pass or all-pass biquad whose cutoff an LFO (raised cosine) sweeps along
// a logarithmic frequency table; stereo_modulated_filter runs one per channel (the swept low-pass and
// high-pass effects). Coefficients are recomputed every sample from the whole-hertz tables.

#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"

class modulated_filter_spec : public processor_spec_of<modulated_filter_spec> {
public:
    int32_t filter_type = 0;     // 0 low-pass, 1 high-pass, 2 all-pass, others pass through
    float lfo_frequency = 1.0f;  // Hz
    float depth = 0.5f;          // share of `position` the LFO sweeps away, 0..1
    float lfo_phase = 0.0f;
    float mix = 1.0f;       // share of the filtered signal, 0..1
    float position = 0.5f;  // place on the frequency table without modulation, 0..1
    float q = 0.5f;
    int32_t spare_int = 2;  // carried, not read
};

class modulated_filter : public lfo_user, public ResettableState {
public:
    static constexpr int kTableEntries = 16385;
    static constexpr unsigned kGlideSamples = 1000;
    // The response that passes the signal through (entered when the sweep reaches the Nyquist limit).
    static constexpr int32_t kPassThrough = 5;

    modulated_filter();
    explicit modulated_filter(const processor_spec* set);

    // Thread: control. Sets the LFO frequency to one note duration at the effect's tempo.
    void NoteDurationChanged() override;
    // Thread: audio. Clears the memory; the next block fades in from silence.
    void ResetState() noexcept override;

    // 20 Hz to 22000 Hz and 22000 Hz down to 10 Hz, logarithmically spaced, both ends included; shared
    // by every instance and built once.
    static const double* rising_table();
    static const double* falling_table();

    float current_position() const noexcept { return position; }
    // The cutoff of the last processed sample (audio side; for tests).
    float last_cutoff() const noexcept { return cutoff; }

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    int32_t filter_type = 0;
    float depth = 0.5f;
    float q = 0.5f;
    float position = 0.0f;
    float mix = 1.0f;
    float cutoff = 0.0f;
    interpolator position_ramp, mix_ramp;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    bool fade_in_pending = false;
};

class stereo_modulated_filter : public stereo_synced_processor {
public:
    // The swept filter's defaults, or the two sub-sets of `set` when it is a stereo set of two
    // modulated filter sets.
    // From the halves of a stereo `set` of swept-filter sets, else from the defaults at `rate`.
    explicit stereo_modulated_filter(const processor_spec* set = nullptr, int32_t rate = 44100);
};
