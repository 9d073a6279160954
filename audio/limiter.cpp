#include "audio/limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/audio_hooks.h"

namespace {
constexpr float kLargest = std::numeric_limits<float>::max();
}  // namespace

float* CLimiter::ProcessBuffer(float* block, int frames) noexcept
{
    bool limited = false;
    // The gain in a local: the block's samples cannot then be taken to overwrite it.
    float gain = m_gain;
    for (int i = 0; i < frames; ++i) {
        double recovered = static_cast<double>(gain) * 0.9999 + 0.0001;
        // Keeps the gain out of subnormal numbers.
        recovered = (recovered + 1e-20) - 1e-20;
        gain = static_cast<float>(recovered);
        // What is not a finite number is silence: it would take the gain with it and reach the outputs.
        float left = std::fabs(block[2 * i]) <= kLargest ? block[2 * i] : 0.0f;
        float right = std::fabs(block[2 * i + 1]) <= kLargest ? block[2 * i + 1] : 0.0f;
        if (std::fabs(left) * gain > 1.0f) {
            gain = 1.0f / std::fabs(left);
            limited = true;
        }
        if (std::fabs(right) * gain > 1.0f) {
            gain = 1.0f / std::fabs(right);
            limited = true;
        }
        block[2 * i] = std::clamp(left * gain, -1.0f, 1.0f);
        block[2 * i + 1] = std::clamp(right * gain, -1.0f, 1.0f);
    }
    m_gain = gain;
    if (limited) {
        m_limitedBlocks.fetch_add(1, std::memory_order_relaxed);
        if (IAudioIndicator* indicator = m_indicator.load(std::memory_order_acquire))
            indicator->Trigger();
    }
    return block;
}

void CLimiter::RestBuffer(int frames) noexcept
{
    for (int i = 0; i < frames; ++i) {
        double recovered = static_cast<double>(m_gain) * 0.9999 + 0.0001;
        recovered = (recovered + 1e-20) - 1e-20;
        float gain = static_cast<float>(recovered);
        // Recovered: every further frame leaves the gain where it is.
        if (gain == m_gain)
            break;
        m_gain = gain;
    }
}
