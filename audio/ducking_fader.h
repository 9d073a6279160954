#pragma once
// Lowers a channel while talk-over is on: down to the duck gain in 20 ms, and on release a 235 ms hold
// followed by a linear recovery over 350 ms.

#include <atomic>

#include "audio/graph/audio_processing_component.h"

class CDuckingFader : public CAudioProcessingComponent {
public:
    // -20 dB, the level the mixer ducks channels to.
    static constexpr double kDefaultDuckGain = 0.1;

    CDuckingFader() = default;

    // Thread: control. Only before the stream runs.
    void SetDuckGain(double gain) { m_duckGain.store(gain, std::memory_order_relaxed); }
    // Thread: control. The rate the steps are computed for (the stream's rate; 44100 when not known).
    void SetSampleRate(int rate) { m_sampleRate.store(rate, std::memory_order_relaxed); }
    // Thread: control. Starts the ramp down to the duck gain.
    void DuckOn();
    // Thread: control, only before the stream runs. The node starts down at the duck gain, where
    // DuckOn leads, without the ramp.
    void StartDucked();
    // Thread: control. Holds, then ramps back to unity. Always releases, even when the audio thread has
    // not moved the gain yet, so a quick on/off cannot leave the channel ducked.
    void DuckOff();

    // Thread: audio.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: silence stays silent under any finite gain that is not negative; the
    // gain moves on as in ProcessBuffer.
    bool IsBufferAtRest(int frames) const noexcept override;
    void RestBuffer(int frames) noexcept override;
    double GetCurrentGain() const noexcept { return m_current; }

private:
    int Rate() const;
    void Step(double target, double attack, double release) noexcept;

    std::atomic<double> m_duckGain{kDefaultDuckGain};
    std::atomic<int> m_sampleRate{0};
    std::atomic<double> m_target{1.0};
    std::atomic<double> m_attackStep{0.0};
    std::atomic<double> m_releaseStep{0.0};
    // Hold frames armed by DuckOff, taken by the next block (-1: none pending).
    std::atomic<int> m_holdRequest{-1};

    // Audio thread only.
    double m_current = 1.0;
    int m_hold = 0;
};
