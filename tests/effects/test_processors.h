#pragma once
// Small processors for the effect base tests: a gain with a set of its own that counts its applies and
// resets, and a channel that records the sizes it was handed.

#include <vector>

#include "effects/core/processor.h"

class gain_spec : public processor_spec_of<gain_spec> {
public:
    explicit gain_spec(float g = 1.0f) : gain(g) {}
    float gain;
};

class gain_processor : public processor, public ResettableState {
public:
    explicit gain_processor(const processor_spec* set = nullptr)
    {
        if (set)
            SetSpec(set);
    }
    CLock& lock() { return spec_lock; }
    void ResetState() noexcept override { ++resets; }

    float gain = 1.0f;
    int applies = 0;
    int resets = 0;
    std::vector<int> counts;

protected:
    void apply_spec() noexcept override
    {
        if (auto* set = dynamic_cast<gain_spec*>(current_spec)) {
            gain = set->gain;
            ++applies;
        }
    }
    void process_block(float* samples, int count) noexcept override
    {
        run_pending_reset();
        counts.push_back(count);
        for (int i = 0; i < count; ++i)
            samples[i] *= gain;
    }
};

// A wrapper around two gain channels.
class stereo_gain : public stereo_synced_processor {
public:
    stereo_gain()
    {
        gain_spec unity;
        set_channels(new gain_processor(&unity), new gain_processor(&unity));
        stereo_processor_spec both;
        both.set_channel_specs(&unity, &unity);
        SetSpec(&both);
    }
    gain_processor* left_gain() { return static_cast<gain_processor*>(left); }
    gain_processor* right_gain() { return static_cast<gain_processor*>(right); }
};
