#pragma once
// A simpler one-channel reverberator of the library: eight comb sections in parallel, then four
// all-pass sections in series, with fixed lengths. No effect of the catalogue builds it. The combs store
// their input, so nothing recirculates through them.

#include "effects/core/delay_line.h"
#include "effects/core/processor.h"

class reverb_spec : public processor_spec_of<reverb_spec> {
public:
    float mix = 1.0f;         // 0 direct only, 1 reverberated only, both at full level at 0.5
    float room_size = 0.28f;  // comb feedback = 0.5 x room_size + room_offset
    float damping = 0.4f;     // comb damping = 0.5 x damping, within 0.01..0.98
    float room_offset = 0.7f;
    int32_t spread = 0;  // added to every section length
};

class reverb : public processor {
public:
    static constexpr int kCombs = 8;
    static constexpr int kAllPasses = 4;
    // The lines are sized once for spreads up to this; a larger spread is held at it, a negative one at
    // the value that leaves the shortest section one sample.
    static constexpr int32_t kMaxSpread = 2048;
    static constexpr int kChunk = 1024;

    reverb();
    explicit reverb(const processor_spec* set);

    // Thread: control. 1 mix = x, 2 room size = 50 x + 0.01.
    void SetParam1(float x) override;
    void SetParam2(float x) override;
    void SetParam3(float) override {}

    uint32_t comb_length(int k) const { return combs[k].line.delay_length; }

protected:
    void apply_spec() noexcept override;
    void process_block(float* samples, int count) noexcept override;

private:
    void Tune(int32_t spread) noexcept;

    struct all_pass {
        delay_line line;
        float coefficient = 0.7f;
    };
    struct comb {
        float feedback = 0.0f;
        float damping = 0.0f;
        float last_output = 0.0f;
        float last_input = 0.0f;
        delay_line line;
    };
    all_pass allpasses[kAllPasses];
    comb combs[kCombs];
    float lanes[kCombs][kChunk] = {};
    float feedback = 0.0f;
    float damping = 0.0f;
    float mix = 1.0f;
    int32_t spread = 0;
    bool has_set = false;  // audio side: the current set is a reverb set
};
