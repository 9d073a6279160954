#pragma once
// Blocks for the node tests: constant stereo frames and the per-frame gain a node applied to them.

#include <vector>

inline std::vector<float> ConstantBlock(int frames, float left, float right)
{
    std::vector<float> block(2 * frames);
    for (int i = 0; i < frames; ++i) {
        block[2 * i] = left;
        block[2 * i + 1] = right;
    }
    return block;
}

// Runs `frames` frames of 1.0 through `node` in blocks of `blockFrames` and returns the left channel,
// i.e. the gain applied to every frame.
template <typename Node>
std::vector<float> Gains(Node& node, int frames, int blockFrames = 256)
{
    std::vector<float> gains;
    while (frames > 0) {
        int n = frames < blockFrames ? frames : blockFrames;
        std::vector<float> block = ConstantBlock(n, 1.0f, 1.0f);
        float* out = node.Process(block.data(), n);
        for (int i = 0; i < n; ++i)
            gains.push_back(out[2 * i]);
        frames -= n;
    }
    return gains;
}
