/*
 * Moves a channel's gain in straight lines between unity and the duck gain. The control side turns
 * durations into per-frame steps and stores them before the target; the audio side loads the
 * target first, with acquire, so a new target arrives together with its step. Each block takes a
 * pending hold once, then Step moves the gain frame by frame. RestBuffer makes the same moves
 * without touching samples, so a silent channel comes back at the right level.
 */
#include "audio/ducking_fader.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_stream.h"

int CDuckingFader::Rate() const
{
    int rate = m_sampleRate.load(std::memory_order_relaxed);
    if (rate <= 0)
        rate = CAudioStream::GetSampleRate();
    return rate > 0 ? rate : CAudioStream::kFallbackSampleRate;
}

void CDuckingFader::DuckOn()
{
    double duck = m_duckGain.load(std::memory_order_relaxed);
    int frames = std::max(1, static_cast<int>(Rate() * 0.02));
    // The step is negative for a duck gain below 1, and Step adds it: at 48000 Hz and gain 0.1 it
    // is -0.9 / 960 = -0.0009375 per frame.
    m_attackStep.store((duck - 1.0) / frames, std::memory_order_relaxed);
    m_target.store(duck, std::memory_order_release);
}

void CDuckingFader::StartDucked()
{
    DuckOn();
    // Drops a hold left by an earlier DuckOff. The next line writes the audio side's own gain,
    // which is why the stream must not be running yet.
    m_holdRequest.store(-1, std::memory_order_relaxed);
    m_current = m_duckGain.load(std::memory_order_relaxed);
}

void CDuckingFader::DuckOff()
{
    double duck = m_duckGain.load(std::memory_order_relaxed);
    int rate = Rate();
    int frames = std::max(1, static_cast<int>(0.35 * rate));
    m_releaseStep.store((1.0 - duck) / frames, std::memory_order_relaxed);
    m_holdRequest.store(static_cast<int>(rate * 0.235), std::memory_order_relaxed);
    m_target.store(1.0, std::memory_order_release);
}

// ---- Audio thread ----

// One frame of the gain's move toward `target`: up by `release` after the hold, down by `attack`.
inline void CDuckingFader::Step(double target, double attack, double release) noexcept
{
    if (m_current < target) {
        // Tested before the hold, so a gain within one step of the target lands on it at once, and
        // the gain cannot overshoot.
        if (m_current + release >= target)
            m_current = target;
        else if (m_hold > 0)
            --m_hold;
        else
            m_current += release;
    } else if (m_current > target) {
        if (m_current + attack <= target)
            m_current = target;
        else
            m_current += attack;
    }
}

float* CDuckingFader::ProcessBuffer(float* block, int frames) noexcept
{
    double target = m_target.load(std::memory_order_acquire);
    double attack = m_attackStep.load(std::memory_order_relaxed);
    double release = m_releaseStep.load(std::memory_order_relaxed);
    int hold = m_holdRequest.exchange(-1, std::memory_order_relaxed);
    if (hold >= 0)
        m_hold = hold;
    for (int i = 0; i < frames; ++i) {
        Step(target, attack, release);
        block[2 * i] = static_cast<float>(block[2 * i] * m_current);
        block[2 * i + 1] = static_cast<float>(block[2 * i + 1] * m_current);
    }
    return block;
}

bool CDuckingFader::IsBufferAtRest(int) const noexcept
{
    double target = m_target.load(std::memory_order_acquire);
    // The sign test also refuses negative zero, which would turn a zero sample into negative zero.
    return std::isfinite(m_current) && !std::signbit(m_current) && std::isfinite(target) && !std::signbit(target);
}

void CDuckingFader::RestBuffer(int frames) noexcept
{
    double target = m_target.load(std::memory_order_acquire);
    double attack = m_attackStep.load(std::memory_order_relaxed);
    double release = m_releaseStep.load(std::memory_order_relaxed);
    int hold = m_holdRequest.exchange(-1, std::memory_order_relaxed);
    if (hold >= 0)
        m_hold = hold;
    // Once the gain equals the target Step changes nothing, so the loop can end early.
    for (int i = 0; i < frames && m_current != target; ++i)
        Step(target, attack, release);
}
