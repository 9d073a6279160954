#pragma once
// The last node of the master, cue and deck-output chains: a peak limiter without look-ahead. The gain
// drops at once to the value that brings the frame's louder channel to full scale and recovers toward 1
// with a time constant of 10000 frames; every sample is then clipped to +-1.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "audio/graph/audio_processing_component.h"

class IAudioIndicator;

class CLimiter : public CAudioProcessingComponent {
public:
    // Thread: main. The hold indicator lit once per block that was limited (null: none).
    void SetIndicator(IAudioIndicator* indicator) { m_indicator.store(indicator, std::memory_order_release); }
    // Thread: any. Blocks limited since the limiter was built.
    uint32_t GetLimitedBlocks() const { return m_limitedBlocks.load(std::memory_order_relaxed); }

    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: silence is never limited; the gain recovers as in ProcessBuffer.
    bool IsBufferAtRest(int) const noexcept override { return std::isfinite(m_gain) && !std::signbit(m_gain); }
    void RestBuffer(int frames) noexcept override;
    float GetGain() const noexcept { return m_gain; }

private:
    float m_gain = 1.0f;  // audio thread only
    std::atomic<IAudioIndicator*> m_indicator{nullptr};
    std::atomic<uint32_t> m_limitedBlocks{0};
};
