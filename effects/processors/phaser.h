#pragma once
// The one-channel phaser: a chain of up to 12 second-order all-pass stages tuned to one frequency that a
// raised-cosine LFO sweeps, with feedback from the chain's output to its input, a 120 Hz high-pass on
// the phased signal, and separate wet and dry levels. stereo_phaser runs one per channel (PHASER).

#include "effects/core/interpolator.h"
#include "effects/core/lfo.h"
#include "effects/core/stereo_processor.h"
#include "effects/processors/filter.h"

class phaser_spec : public processor_spec_of<phaser_spec> {
public:
    float feedback = 0.75f;            // 0..1, a feedback gain of 0.765 + 0.135 x
    float wet_level = 0.8f;            // gain of the phased signal
    float lfo_frequency = 1.0f;        // Hz
    float dry_level = 1.0f;            // gain of the direct signal
    float q = 0.1f;                    // quality of every stage
    float spare = 80.0f;               // not read
    uint32_t spare_frequency = 18000;  // not read
    uint32_t stage_count = 12;         // more than 12 counts as 12
    float lfo_phase = 0.0f;

    // Copies everything but the two spare fields, which keep the destination's values.
    void copy_fields_to(processor_spec* other) const override;
    processor_spec* clone() const override;
};

class phaser : public lfo_user, public ResettableState {
public:
    static constexpr int kMaxStages = 12;
    static constexpr int kBlock = 3072;
    static constexpr unsigned kGlideSamples = 200;

    explicit phaser(const processor_spec* set);

    // Thread: control. 1 wet = x and dry = 1 - x; 2 hands over the set unchanged; 3 nothing.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float) override {}
    // Thread: control. On: the stage memories are cleared at the next block; a switch from off to on
    // restarts the sweep.
    void SetOption(bool on) override;
    void NoteDurationChanged() override;
    void ResetState() noexcept override;

    float get_feedback_gain() const { return feedback_gain; }
    uint32_t get_stage_count() const { return stage_count; }
    // The stage frequency of the last processed sample (tests).
    float last_frequency() const { return frequency; }

    // Thread: audio. Runs `left` over `l` and `right` over `r` (`count` samples each) exactly as their
    // own ProcessSamples would, their stage chains side by side so that the two run at once.
    static void ProcessPair(phaser& left, float* l, phaser& right, float* r, int count) noexcept;

protected:
    void on_spec_changed() override {}
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    // The stage chains of `N` channels over their own samples and sweeps (stage counts equal and not
    // 0), each result into its `work`.
    template <int N>
    static void run_stages(phaser* const* channels, const float* const* samples, const float* const* sweeps,
                           float* const* work, int count) noexcept;
    // The high-pass and the wet and dry mix of `work` into `samples`.
    void mix_chunk(float* samples, float* work, int count) noexcept;
    // The filtered phased signal into the dry one.
    void mix_filtered(float* samples, const float* work, int count) noexcept;
    void process_chunk(float* samples, const float* sweep, int count) noexcept;

    float feedback_gain = 0.0f;
    float wet_level = 0.0f, dry_level = 0.0f;
    interpolator wet_ramp, dry_ramp;
    float feedback_state = 0.0f;
    float stage_in_1[kMaxStages] = {}, stage_in_2[kMaxStages] = {};
    float stage_out_1[kMaxStages] = {}, stage_out_2[kMaxStages] = {};
    uint32_t stage_count = 12;
    float q = 0.5f;
    float sweep_span = 0.0f;
    float sweep_offset = 1000.0f;
    float top_frequency = 22000.0f;
    float frequency = 0.0f;
    filter wet_filter;
};

class stereo_phaser : public stereo_synced_processor {
public:
    // Left and right from `set` when it is a stereo set of two phaser sets, else the defaults.
    // From the halves of a stereo `set` of phaser sets, else from the default set at `rate`.
    explicit stereo_phaser(const processor_spec* set = nullptr, int32_t rate = 44100);

protected:
    void process_channels(int frames) noexcept override;
};
