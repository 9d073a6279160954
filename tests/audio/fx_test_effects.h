#pragma once
// Small effects for the FX unit tests: a gain and an echo (a feedback delay whose output on silence is
// its tail). Both count the samples they processed and the instances destroyed, and mark themselves
// dead on destruction so a use after deletion shows.

#include <atomic>
#include <cstdint>
#include <vector>

#include "effects/core/effect.h"

inline constexpr uint32_t kEffectAlive = 0xA11CEu;

class TestGain : public CEffect {
public:
    explicit TestGain(float g, int id = 5, std::atomic<int>* deaths = nullptr) : gain(g), m_deaths(deaths)
    {
        effect_id.store(id);
    }
    ~TestGain() override
    {
        magic = 0;
        if (m_deaths)
            m_deaths->fetch_add(1);
    }
    void SetSpec(const processor_spec*) override {}
    void ProcessSamples(float* samples, int count) noexcept override
    {
        if (magic != kEffectAlive)
            bad.fetch_add(1);
        calls.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            samples[i] *= gain;
    }

    float gain;
    uint32_t magic = kEffectAlive;
    std::atomic<int> calls{0};
    static inline std::atomic<int> bad{0};

private:
    std::atomic<int>* m_deaths;
};

// y[n] = x[n] + feedback x y[n - delay], per channel.
class TestEcho : public CEffect, public ResettableState {
public:
    TestEcho(int delayFrames, float fb, int id = 8) : line(2 * static_cast<size_t>(delayFrames), 0.0f), feedback(fb)
    {
        effect_id.store(id);
    }
    void SetSpec(const processor_spec*) override {}
    void ResetState() noexcept override
    {
        for (float& v : line)
            v = 0.0f;
    }
    void ProcessSamples(float* samples, int count) noexcept override
    {
        run_pending_reset();
        calls.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            float y = samples[i] + feedback * line[position];
            line[position] = y;
            samples[i] = y;
            position = (position + 1) % line.size();
        }
    }

    std::vector<float> line;
    size_t position = 0;
    float feedback;
    std::atomic<int> calls{0};
};
