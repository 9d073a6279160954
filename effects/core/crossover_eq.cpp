/*
 * Runs each sample through a low-crossover split, then puts both halves through the high
 * crossover, and sums the bands with gains that glide. SetGains publishes targets from the control
 * side; GainStep picks them up on the audio thread every 32 frames and moves the gains that
 * RunChannel multiplies by. Filter memories and current gains carry over between calls, so the
 * blocks of one signal must be passed in order.
 */
#include "effects/core/crossover_eq.h"

#include <cmath>

#include "effects/core/lr_filter.h"

CCrossoverEQ::CCrossoverEQ(int32_t lowCrossover, int32_t highCrossover, int32_t sampleRate)
    : m_lowCrossover(lowCrossover), m_highCrossover(highCrossover), m_sampleRate(sampleRate)
{
    const lr2_lpf lowLow(lowCrossover, sampleRate);
    const lr2_hpf lowHigh(lowCrossover, sampleRate);
    const lr2_lpf highLow(highCrossover, sampleRate);
    const lr2_hpf highHigh(highCrossover, sampleRate);
    for (Channel* c : {&m_left, &m_right}) {
        const auto pair = [](const lr2_section& a, const lr2_section& b) {
            // Lane 0 takes the first filter and lane 1 the second, the order in which RunChannel
            // reads them; the four memories start at zero.
            return Sections{{a.b0, b.b0}, {a.b1, b.b1}, {a.b2, b.b2}, {a.a1, b.a1}, {a.a2, b.a2}, {}, {}, {}, {}};
        };
        c->split = pair(lowLow, lowHigh);
        c->low = pair(highLow, highHigh);
        c->high = pair(highLow, highHigh);
    }
    for (auto& t : m_target)
        t.store(1.0, std::memory_order_relaxed);
}

void CCrossoverEQ::SetGains(double low, double mid, double high)
{
    m_target[0].store(low, std::memory_order_relaxed);
    m_target[1].store(mid, std::memory_order_relaxed);
    m_target[2].store(high, std::memory_order_relaxed);
    // Bumped last with release, so a GainStep that sees the new number also sees all three
    // targets.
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
    // Once the ramp has run out the targets are copied, which removes any rounding it left.
    if (m_remaining == 0) {
        for (int i = 0; i < 3; ++i)
            m_current[i] = m_rampTarget[i];
        return;
    }
    for (int i = 0; i < 3; ++i) {
        // Dividing by the steps left gives equal steps: from 1 to 0 the first of 64 subtracts 1/64
        // and leaves 0.984375, the next subtracts 0.984375/63, again 1/64, and the last covers
        // what remains.
        if (m_current[i] != m_rampTarget[i])
            m_current[i] += (m_rampTarget[i] - m_current[i]) / m_remaining;
    }
    --m_remaining;
}

void CCrossoverEQ::JumpToTargets() noexcept
{
    // Read before the targets: a SetGains that lands in between leaves a newer generation, so the
    // next GainStep still notices it.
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
        // The step follows the sample, so frame 0 still uses the old gains; a 48-frame block steps
        // at frames 0 and 32.
        if (i % kFramesPerUpdate == 0)
            GainStep();
    }
}

void CCrossoverEQ::ProcessMono(float* samples, int count) noexcept { ProcessMonoFrom(samples, 0, count); }

void CCrossoverEQ::ProcessMonoFrom(float* samples, int at, int count) noexcept
{
    if (!samples)
        return;
    for (int i = 0; i < count; ++i) {
        samples[i] = RunChannel(m_left, samples[i]);
        // With at 48 and count 48 the only step falls at i 16, sample 64 of the run.
        if ((at + i) % kFramesPerUpdate == 0)
            GainStep();
    }
}

void CCrossoverEQ::ProcessMonoPair(CCrossoverEQ& a, float* x, int xAt, CCrossoverEQ& b, float* y, int yAt,
                                   int count) noexcept
{
    if (!x || !y) {
        a.ProcessMonoFrom(x, xAt, count);
        b.ProcessMonoFrom(y, yAt, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        x[i] = a.RunChannel(a.m_left, x[i]);
        y[i] = b.RunChannel(b.m_left, y[i]);
        if ((xAt + i) % kFramesPerUpdate == 0)
            a.GainStep();
        if ((yAt + i) % kFramesPerUpdate == 0)
            b.GainStep();
    }
}

void CCrossoverEQ::Clear() noexcept
{
    for (Channel* c : {&m_left, &m_right}) {
        for (Sections* s : {&c->split, &c->low, &c->high})
            s->x1 = s->x2 = s->y1 = s->y2 = Pair{};
    }
}

namespace {

// Written so that a NaN memory is never below.
template <typename V>
bool Below(const V& v, double limit) noexcept
{
    for (unsigned i = 0; i < 2; ++i)
        if (!(std::fabs(v[i]) <= limit))
            return false;
    return true;
}

}  // namespace

bool CCrossoverEQ::IsStateBelow(float limit) const noexcept
{
    const double l = limit;
    for (const Channel* c : {&m_left, &m_right}) {
        for (const Sections* s : {&c->split, &c->low, &c->high})
            if (!Below(s->x1, l) || !Below(s->x2, l) || !Below(s->y1, l) || !Below(s->y2, l))
                return false;
    }
    return true;
}

void CCrossoverEQ::AdvanceGains(int frames) noexcept
{
    for (int i = 0; i < frames; i += kFramesPerUpdate)
        GainStep();
}
