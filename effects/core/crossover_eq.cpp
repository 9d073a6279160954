#include "effects/core/crossover_eq.h"

#include <cmath>

#include "effects/core/lr_filter.h"

namespace {

template <typename Section>
void CopyCoefficients(const lr2_section& from, Section& to)
{
    to.a1 = from.a1;
    to.a2 = from.a2;
    to.b0 = from.b0;
    to.b1 = from.b1;
    to.b2 = from.b2;
    to.x1 = to.x2 = to.y1 = to.y2 = 0.0f;
}

}  // namespace

CCrossoverEQ::CCrossoverEQ(int32_t lowCrossover, int32_t highCrossover, int32_t sampleRate)
    : m_lowCrossover(lowCrossover), m_highCrossover(highCrossover), m_sampleRate(sampleRate)
{
    lr2_lpf lowLow(lowCrossover, sampleRate);
    lr2_lpf highLow(highCrossover, sampleRate);
    lr2_hpf lowHigh(lowCrossover, sampleRate);
    lr2_hpf highHigh(highCrossover, sampleRate);
    for (Channel* c : {&m_left, &m_right}) {
        CopyCoefficients(lowLow, c->s[0]);
        CopyCoefficients(highLow, c->s[1]);
        CopyCoefficients(highHigh, c->s[2]);
        CopyCoefficients(lowHigh, c->s[3]);
        CopyCoefficients(highLow, c->s[4]);
        CopyCoefficients(highHigh, c->s[5]);
    }
    for (auto& t : m_target)
        t.store(1.0, std::memory_order_relaxed);
}

void CCrossoverEQ::SetGains(double low, double mid, double high)
{
    m_target[0].store(low, std::memory_order_relaxed);
    m_target[1].store(mid, std::memory_order_relaxed);
    m_target[2].store(high, std::memory_order_relaxed);
    m_generation.fetch_add(1, std::memory_order_release);
}

void CCrossoverEQ::GetCurrentGains(double* out) const noexcept
{
    for (int i = 0; i < 3; ++i)
        out[i] = m_current[i];
}

// ---- Audio thread

void CCrossoverEQ::GainStep() noexcept
{
    uint32_t generation = m_generation.load(std::memory_order_acquire);
    if (generation != m_seenGeneration) {
        m_seenGeneration = generation;
        for (int i = 0; i < 3; ++i)
            m_rampTarget[i] = m_target[i].load(std::memory_order_relaxed);
        m_remaining = kRampUpdates;
    }
    if (m_remaining == 0) {
        for (int i = 0; i < 3; ++i)
            m_current[i] = m_rampTarget[i];
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (m_current[i] != m_rampTarget[i])
            m_current[i] += (m_rampTarget[i] - m_current[i]) / m_remaining;
    }
    --m_remaining;
}

void CCrossoverEQ::JumpToTargets() noexcept
{
    m_seenGeneration = m_generation.load(std::memory_order_acquire);
    for (int i = 0; i < 3; ++i) {
        m_rampTarget[i] = m_target[i].load(std::memory_order_relaxed);
        m_current[i] = m_rampTarget[i];
    }
    m_remaining = 0;
}

void CCrossoverEQ::ProcessStereo(float* block, int frames) noexcept
{
    if (!block)
        return;
    for (int i = 0; i < frames; ++i) {
        block[2 * i] = RunChannel(m_left, block[2 * i]);
        block[2 * i + 1] = RunChannel(m_right, block[2 * i + 1]);
        if (i % kFramesPerUpdate == 0)
            GainStep();
    }
}

void CCrossoverEQ::ProcessMono(float* samples, int count) noexcept
{
    if (!samples)
        return;
    for (int i = 0; i < count; ++i) {
        samples[i] = RunChannel(m_left, samples[i]);
        if (i % kFramesPerUpdate == 0)
            GainStep();
    }
}

void CCrossoverEQ::Clear() noexcept
{
    for (Channel* c : {&m_left, &m_right}) {
        for (Section& s : c->s)
            s.x1 = s.x2 = s.y1 = s.y2 = 0.0f;
    }
}

bool CCrossoverEQ::IsStateBelow(float limit) const noexcept
{
    for (const Channel* c : {&m_left, &m_right}) {
        for (const Section& s : c->s) {
            // Written so that a NaN memory is never below.
            if (!(std::fabs(s.x1) <= limit && std::fabs(s.x2) <= limit && std::fabs(s.y1) <= limit &&
                  std::fabs(s.y2) <= limit))
                return false;
        }
    }
    return true;
}

void CCrossoverEQ::AdvanceGains(int frames) noexcept
{
    for (int i = 0; i < frames; i += kFramesPerUpdate)
        GainStep();
}
