#pragma once
// Helpers for the effect library tests: hand a stereo effect the same set on both channels, and run
// mono or stereo signals through an effect in blocks as the FX unit would.

#include <vector>

#include "effects/core/stereo_processor.h"

// Hands `effect` a stereo set whose two halves are `set` (or `left`, `right`).
inline void HandBoth(CEffect& effect, const processor_spec& left, const processor_spec& right)
{
    stereo_processor_spec both;
    both.set_channel_specs(&left, &right);
    effect.SetSpec(&both);
}
inline void HandBoth(CEffect& effect, const processor_spec& set) { HandBoth(effect, set, set); }

// Runs the interleaved `block` through `effect` in blocks of `blockFrames` frames, in place.
inline void RunInterleaved(CEffect& effect, std::vector<float>& block, int blockFrames = 512)
{
    const int frames = static_cast<int>(block.size() / 2);
    for (int start = 0; start < frames; start += blockFrames) {
        int n = frames - start < blockFrames ? frames - start : blockFrames;
        effect.ProcessBuffer(block.data() + 2 * start, n);
    }
}

// Runs a mono signal through both channels of `effect`; returns the left channel's output.
inline std::vector<float> RunMono(CEffect& effect, const std::vector<float>& input, int blockFrames = 512)
{
    std::vector<float> block(2 * input.size());
    for (size_t i = 0; i < input.size(); ++i)
        block[2 * i] = block[2 * i + 1] = input[i];
    RunInterleaved(effect, block, blockFrames);
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        out[i] = block[2 * i];
    return out;
}

inline std::vector<float> Impulse(size_t length, size_t at = 0, float value = 1.0f)
{
    std::vector<float> x(length, 0.0f);
    if (at < length)
        x[at] = value;
    return x;
}
