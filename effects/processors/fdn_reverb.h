#pragma once
// The one-channel reverberator behind REVERB: a feedback delay network of 32 delay lines of prime
// lengths whose outputs are mixed by a 32 x 32 orthogonal sign matrix and fed back through per-line
// damping, with a three-band equaliser before and after the network. One parameter, decay, sets the
// decay time, the damping and the loop loss; the rest are mix gains. stereo_new_fdn_reverb runs two
// independent networks with the same line lengths.

#include <cstdint>

#include "effects/core/crossover_eq.h"
#include "effects/core/delay_line.h"
#include "effects/core/interpolator.h"
#include "effects/core/stereo_processor.h"

class new_fdn_reverb_spec : public processor_spec_of<new_fdn_reverb_spec> {
public:
    float decay = 0.5f;      // 0..1: decay time 1 + 4 x decay seconds, and the loop loss
    float dry_level = 0.5f;  // gain of the direct signal inside the effect sum
    float mix = 1.0f;        // share of the effect sum in the output
    float aux_value = 0.5f;  // stored only
    float level = 1.0f;      // gain of the whole effect sum
    float wet_level = 0.5f;  // gain of the reverberated signal inside the effect sum
};

// The ascending primes from 2 to 7919 without 1993, 1997, 1999, 2003, 2011, 2017, 2027, 2029, 2039 and
// 2053: 990 entries.
extern const int32_t* const kPrimes;
constexpr int kPrimeCount = 990;

// Lengths of `count` lines: primes picked from index 105 on at `step` indexes apart.
void PickPrimeLengths(uint32_t* lengths, int32_t count, float step);

struct fdn_network {
    static constexpr int kLines = 32;
    static constexpr uint32_t kLineCapacity = 7109;
    static constexpr int kMaxBlock = 3072;
    // Frames the network runs at once when every line is at least that long: what the lines give out
    // over such a span was written before it began, so each step runs across the span's frames.
    static constexpr int kSpan = 256;

    // Thread: control. The equalisers and the lines' capacity for `rate` (44100 when not positive).
    explicit fdn_network(int32_t rate = 44100);

    // Thread: audio. New line lengths and damping from decay_time and sample_rate. The lengths are the
    // primes picked for 44100 Hz, scaled to sample_rate (their times stay the same at any rate) within
    // the capacity made at construction.
    void UpdateLengths() noexcept;
    void DampingFor(int line, double seconds) noexcept;
    // Thread: audio. In place, any count.
    void Process(float* samples, int count) noexcept;
    // Thread: audio. Clears the memories; the input then fades in over 2000 samples, the effect sum over
    // 5000.
    void Clear() noexcept;
    // v = H v, H the 32 x 32 sign matrix (unscaled).
    static void Hadamard32(float* v) noexcept;

    float wet_level = 1.0f;
    float dry_level = 1.0f;
    double decay_time = 3.0;
    float prime_step = 9.0f;
    float mix = 1.0f;
    float level = 1.0f;
    float absorption = 0.08875f;
    int32_t sample_rate = 44100;
    uint32_t line_capacity = kLineCapacity;  // kLineCapacity scaled to the construction rate
    interpolator level_ramp, dry_ramp, wet_ramp, mix_ramp;
    delay_line lines[kLines];
    double pole[kLines] = {};
    double gain[kLines] = {};
    double line_gain[kLines] = {};
    double hf_decay_time = 2.25;
    float state[kLines] = {};
    float previous[kLines] = {};
    float output_scale = 1.0f;
    CCrossoverEQ input_eq;
    CCrossoverEQ output_eq;
    uint32_t wet_fade_count = 0;
    bool input_fade_active = false;
    uint32_t input_fade_count = 0;

private:
    void ProcessChunk(float* samples, int count) noexcept;
    // The network over `count` frames, one frame at a time: for lines shorter than a span.
    void RunFrames(const float* input, float* out, int count) noexcept;
    // The network over `count` frames, at most kSpan and at most the shortest line's delay.
    void RunSpan(const float* input, float* out, int count) noexcept;
    // The delay of the shortest line, 0 when a line has no buffer.
    uint32_t ShortestDelay() const noexcept;

    // Per line, what the line gives out over a span (clipped), then the matrix's output.
    float span_[kLines][kSpan] = {};
};

class new_fdn_reverb : public processor, public UsesNoteDuration, public ResettableState {
public:
    static constexpr unsigned kGlideSamples = 1000;

    new_fdn_reverb() = default;
    explicit new_fdn_reverb(const processor_spec* set);

    // Thread: control. Knobs: 1 dry level = x, 2 decay = (10 x + 2) x 0.7, 3 aux value = 15 x + 2.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float x) override;
    // Tempo does not change the reverb.
    void NoteDurationChanged() override {}
    void ResetState() noexcept override { network.Clear(); }

    const fdn_network& get_network() const { return network; }

protected:
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    fdn_network network;
};

class stereo_new_fdn_reverb : public stereo_synced_processor {
public:
    // Both channels start from the default set at `rate`.
    explicit stereo_new_fdn_reverb(int32_t rate = 44100);
};
