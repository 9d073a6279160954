#pragma once
// A low-frequency oscillator written as a processor: processing a buffer fills it with one oscillator
// value per sample. Six waveforms: 0 inverted raised cosine of twice the range, 1 raised cosine starting
// at its top, 2 triangle, 3 falling sawtooth, 4 trapezoid pulse with 441-sample edges, 5 squared
// triangle; above 5 a raised cosine of twice the range.
//
// lfo_user is the base of the modulated effects: it runs its LFO ahead of the effect in chunks of at
// most 5000 samples, restarts it when the effect is switched on, and hands it a new set only when the
// set really changed. Sets reach the LFO from the control side through SetSpec, and from the audio side
// (inside the effect's apply_spec) through offer_spec, which copies into a set the LFO already owns
// under a try-lock, so the audio thread neither allocates, frees nor waits.

#include <cstdint>

#include "effects/core/processor.h"

class lfo_spec : public processor_spec_of<lfo_spec> {
public:
    lfo_spec() = default;
    explicit lfo_spec(int32_t rate) { sample_rate = rate; }

    bool operator==(const lfo_spec& o) const
    {
        return sample_rate == o.sample_rate && shape == o.shape && frequency == o.frequency && minimum == o.minimum &&
               maximum == o.maximum && phase == o.phase && restart == o.restart;
    }

    int32_t shape = 1;
    double frequency = static_cast<double>(0.1f);  // Hz
    double minimum = 0.0;
    double maximum = 1.0;
    double phase = 0.0;   // start offset in cycles for the triangle and sawtooth shapes
    int32_t restart = 0;  // above 0: restart the waveform at the next apply
};

class lfo : public processor {
public:
    static constexpr double kEdgeLength = 441.0;

    lfo();
    ~lfo() override;

    // Thread: control. As the base, then frees a set the audio side retired and refills the spare set.
    void SetSpec(const processor_spec* set) override;
    // Thread: control. Hands over a copy of the current set with restart 1; the next block restarts
    // the waveform.
    void SetOption(bool on) override;

    // Thread: audio. Hands `set` over without allocating or waiting: under a try-lock it is copied into
    // the set the LFO holds (or into its spare when it holds none) and applied at the LFO's next block.
    // A set equal to the held one is ignored. When `phase_if_held_differs` is given and the LFO holds a
    // set whose phase differs from it, that phase replaces the set's phase before the comparison.
    // Returns: false when the lock was busy (the caller offers again later).
    bool offer_spec(lfo_spec set, const double* phase_if_held_differs = nullptr) noexcept;

    int32_t applied_shape() const noexcept { return shape; }

protected:
    void apply_spec() noexcept override;
    void process_block(float* out, int count) noexcept override;

private:
    void sine_setup(int32_t rate, float f) noexcept;
    void triangle_setup(int32_t rate, float f, double p) noexcept;
    void sawtooth_setup(int32_t rate, float f, double p) noexcept;
    void triangle_advance() noexcept;

    double range = 1.0;
    double minimum = 0.0;
    int32_t sample_rate = 0;
    int32_t shape = 1;
    // The phase the triangle was last set up with; unset until a triangle shape first runs and again
    // after any other shape.
    double triangle_phase = 0.0;
    bool triangle_phase_set = false;

    struct {
        double amplitude = 2.0;
        double offset = 0.0;
        int32_t last_rate = -1;  // none yet
        uint32_t counter = 0;
        double period = 0.0;
        double increment = 0.0;
        double sin_increment = 0.0;
        double cos_increment = 1.0;
        double s = 0.0;
        double c = 1.0;
    } sine;
    struct {
        double step = 0.0;
        double amplitude = 2.0;
        double offset = -1.0;
        double position = 0.0;
        int32_t rate = 44100;
    } triangle;
    struct {
        double step = 0.0;
        int32_t rate = 44100;
        double value = 0.0;
        double amplitude = 2.0;
        double offset = -1.0;
        double period = 11025.0;
        double counter = 0.0;
        double fall_length = kEdgeLength;
    } sawtooth;
    struct {
        int32_t rate = 44100;
        double value = 0.0;
        double amplitude = 2.0;
        double offset = -1.0;
        double period = 11025.0;
        double counter = 0.0;
        double edge_length = kEdgeLength;
    } pulse;

    // Owned by the control side; the audio side only moves them under spec_lock.
    lfo_spec* spare = nullptr;          // taken by offer_spec when the LFO holds no set of its own
    processor_spec* retired = nullptr;  // a set of another class put aside by offer_spec
};

class lfo_user : public processor, public UsesNoteDuration {
public:
    static constexpr int kChunkSamples = 5000;

    // Thread: audio. Gate, then the LFO and the effect in chunks of at most 5000 samples.
    void ProcessSamples(float* samples, int count) noexcept override;
    // Thread: control. Switching on an effect that was off restarts its LFO.
    void SetOption(bool on) override;

    const lfo& get_modulator() const { return modulator; }
    lfo& get_modulator() { return modulator; }

protected:
    // Thread: control, spec_lock held. Each derived effect defines it.
    void on_spec_changed() override = 0;
    void apply_spec() noexcept override {}
    void process_block(float*, int) noexcept override {}

    // Thread: audio (inside apply_spec). Hands the LFO a new set unless it equals the held one; when the
    // LFO's lock is busy the set is offered again before each later chunk.
    void set_lfo_spec(const lfo_spec& set, const double* phase_if_held_differs = nullptr) noexcept;

    float modulation[kChunkSamples] = {};
    int32_t chunk_samples = kChunkSamples;
    lfo modulator;
    bool retrigger = false;  // control side
    // The option as the audio side reads it (a copy of retrigger).
    std::atomic<bool> option_on{false};

    // Thread: audio. Hands the LFO the set waiting for its lock, if any (before each chunk).
    void deliver_lfo_spec() noexcept;

private:
    // Audio side: the set waiting for the LFO's lock.
    lfo_spec lfo_offer;
    double lfo_offer_phase = 0.0;
    bool lfo_offer_has_phase = false;
    bool lfo_offer_pending = false;
};
