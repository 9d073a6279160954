#pragma once
// A one-channel biquad effect (low-pass, high-pass, all-pass, band-pass, peaking) whose cutoff, mix and
// resonance glide to new settings over 300 samples, with a knob interface for cutoff and resonance;
// stereo_filter runs one per channel. Coefficients come from the whole-hertz sine and cosine tables.

#include "effects/core/interpolator.h"
#include "effects/core/stereo_processor.h"

class filter_spec : public processor_spec_of<filter_spec> {
public:
    enum Type { kLowPass = 0, kHighPass = 1, kAllPass = 2, kBandPass = 3, kPeaking = 4 };

    int32_t filter_type = kLowPass;
    float peak_gain = 1.0f;  // linear gain of the peaking response; also in the normaliser of the others
    float spare = 1.0f;      // carried, not read
    float mix = 1.0f;        // share of the filtered signal, 0..1
    bool bandpass_uses_q = false;
    float frequency = 3000.0f;  // Hz
    float q = 0.5f;
    float upper_frequency = 6000.0f;  // Hz, upper band edge of the band-pass bandwidth mode
};

class filter : public processor, public ResettableState {
public:
    static constexpr unsigned kGlideSamples = 300;

    // Pass-through until a set is handed over.
    filter();
    explicit filter(const processor_spec* set);

    // Thread: control. Cutoff knob: frequency = knob table entry trunc(127 x) (x clamped to 0..1).
    void SetParam1(float x) override;
    // Thread: control. Resonance knob: q = 2.9 x + 0.1.
    void SetParam2(float x) override;
    void SetParam3(float) override {}

    // Thread: audio.
    void ResetState() noexcept override;

    // The cutoff in use (audio side; for tests and meters).
    float current_cutoff() const noexcept { return cutoff; }
    float current_mix() const noexcept { return mix; }

    // Thread: audio. For a filter embedded in another effect and run only by that effect's audio thread:
    // takes `set` as a handed-over set would be taken (glides included), without the hand-over, so the
    // owner neither allocates nor locks.
    void configure(const filter_spec& set) noexcept { take_settings(set); }
    // Thread: audio. Runs an embedded filter on the settings given with configure.
    void run(float* samples, int count) noexcept
    {
        if (samples && count > 0)
            process_block(samples, count);
    }

    // Thread: audio. Runs `left` on `leftSamples` and `right` on `rightSamples` (count each), as
    // ProcessSamples on each would, with the two channels' recursions side by side while their settings
    // hold still (the processor overlaps the two, each stays as slow as its own chain).
    static void process_pair(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept;
    // Thread: audio. Two cascaded stereo stages on one interleaved block of `frames` frames: `stages`
    // holds the first stage's left and right filter, then the second's. Takes each filter's pending set
    // and reset; then, when none of the four glides, runs the block through both stages, frame by frame
    // (a sample that is not a number between them becomes silence, as a stage's input does), and returns
    // true. Returns false, the block untouched, when one of them glides or has no set.
    static bool run_cascade(filter* const* stages, float* samples, int frames) noexcept;

    // Thread: audio. run on two embedded filters, `left` on `leftSamples` and `right` on
    // `rightSamples`, their recursions side by side while their settings hold still.
    static void run_pair(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept;

    // Thread: any. Fills b0, b1, b2, a1, a2 (normalised) for a set at `cutoff` with the shared tables.
    static void compute_coefficients(const filter_spec& settings, float cutoff, double* out) noexcept;

protected:
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    // The biquad on settings that hold still, kept in locals while it runs.
    struct steady_run;
    // True when no setting glides and the coefficients are up to date.
    bool holds_still() const noexcept;
    // Runs the samples while a setting glides; returns how many it ran (the rest hold still).
    int glide(float* samples, int count) noexcept;
    // Resets, glides, then the steady rest of both channels side by side.
    static void run_both(filter& left, float* leftSamples, filter& right, float* rightSamples, int count) noexcept;
    void take_settings(const filter_spec& set) noexcept;
    void hand_over_with(float frequency, float q, bool setFrequency, bool setQ);

    double frequency_table[128];
    float cutoff = 1000.0f;
    float mix = 1.0f;
    float q_marker = 1.0f;
    interpolator cutoff_ramp, mix_ramp, q_ramp;
    filter_spec settings;
    bool coefficients_stale = false;
    bool coefficients_computed = false;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

// Two filters, one per channel.
class stereo_filter : public stereo_synced_processor {
public:
    // Default filter sets, or the two sub-sets of `set` when it is a stereo set of two filter sets.
    // From the halves of a stereo `set` of filter sets, else from the default set at `rate`.
    explicit stereo_filter(const processor_spec* set = nullptr, int32_t rate = 44100);

    // Thread: audio. Runs `first`, then `second` on an interleaved block of `count` samples, as
    // ProcessSamples on each in turn would; while neither glides, the two run side by side.
    static void process_cascade(stereo_filter& first, stereo_filter& second, float* samples, int count) noexcept;

protected:
    // Thread: audio. Both channels in one pass.
    void process_channels(int frames) noexcept override;
};
