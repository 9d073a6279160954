#pragma once
// Synthetic audio for the decoder: a sine (or DC) computed for any frame, optional onsets, and the
// audio before the last jump kept as a second sine so cross-fades can be seen.

#include <atomic>
#include <cmath>

#include "deck/deck_frame_source.h"

class SineSource : public CDeckFrameSource {
public:
    double rate = 44100.0;
    double frequency = 1000.0;  // 0: DC
    float level = 0.5f;
    double onsetPeriod = 0.0;  // seconds between onsets; 0: none
    std::atomic<int> jumps{0};
    std::atomic<int> fetches{0};
    std::atomic<bool> forward{true};
    std::atomic<bool> fail{false};

    float Sample(int32_t frame) const
    {
        return frequency > 0.0 ? level * static_cast<float>(std::sin(2 * M_PI * frequency * frame / rate)) : level;
    }
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double, double, bool jump,
                   bool* jumped) noexcept override
    {
        ++fetches;
        if (fail)
            return false;
        for (int32_t f = first; f < end; ++f)
            left[f - first] = right[f - first] = Sample(f);
        *jumped = jump;
        if (jump)
            ++jumps;
        return true;
    }
    void GetJumpWindow(int32_t, int32_t, const float** left, const float** right) noexcept override
    {
        *left = *right = nullptr;
    }
    bool IsOnsetAt(double seconds) const noexcept override
    {
        if (onsetPeriod <= 0.0)
            return false;
        double k = seconds / onsetPeriod;
        return k - std::floor(k) < 0.01;
    }
    void SetPlayForward(bool f) noexcept override { forward = f; }
};
