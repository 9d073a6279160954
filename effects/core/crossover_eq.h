#pragma once
// A phase-compensated three-band Linkwitz-Riley crossover bank: the signal is split at a low and a high
// crossover, the low, mid and high bands are weighted and summed again. With every gain at 1 the sum is
// an all-pass of flat magnitude. Gains glide to new targets in 64 steps of 32 frames (2048 frames).
//
// SetGains runs on the control side and only publishes targets; the audio side takes them at its next
// gain step and owns the current gains and the step count.

#include <atomic>
#include <cstdint>

class CCrossoverEQ {
public:
    static constexpr int kRampUpdates = 64;
    static constexpr int kFramesPerUpdate = 32;

    // Thread: control. Builds the sections for the two crossovers (Hz) at `sampleRate`; gains 1.
    CCrossoverEQ(int32_t lowCrossover, int32_t highCrossover, int32_t sampleRate);

    // Thread: any. New target gains; the ramp restarts from the current gains at the next gain step.
    void SetGains(double low, double mid, double high);

    // Thread: audio. In place: interleaved stereo, `frames` frames.
    void ProcessStereo(float* block, int frames) noexcept;
    // Thread: audio. In place with the left channel state.
    void ProcessMono(float* samples, int count) noexcept;
    // Thread: audio. In place with the left channel state: samples `at` to `at + count` of a run that
    // began at 0, the gain steps falling where one ProcessMono over the whole run puts them.
    void ProcessMonoFrom(float* samples, int at, int count) noexcept;
    // Thread: audio. The same as a.ProcessMonoFrom(x, xAt, count) and b.ProcessMonoFrom(y, yAt, count)
    // (two banks), run side by side so that neither waits on the other's memories.
    static void ProcessMonoPair(CCrossoverEQ& a, float* x, int xAt, CCrossoverEQ& b, float* y, int yAt,
                                int count) noexcept;
    // Thread: audio. Zeroes the memories of every section.
    void Clear() noexcept;
    // Thread: audio. Whether every memory of every section is at most `limit` in magnitude (0: all zero).
    bool IsStateBelow(float limit) const noexcept;
    // Thread: audio. The gain steps ProcessStereo or ProcessMono takes over `frames` frames, without
    // the audio (for a bank whose silent input and zero memories would give silence).
    void AdvanceGains(int frames) noexcept;
    // Thread: audio. Takes the newest targets at once, without a ramp (for a bank that was idle while
    // the targets moved and is switched in now).
    void JumpToTargets() noexcept;

    // Thread: audio (or with the audio side stopped). The gains in use: low, mid, high.
    void GetCurrentGains(double* out) const noexcept;
    int32_t GetLowCrossover() const { return m_lowCrossover; }
    int32_t GetHighCrossover() const { return m_highCrossover; }

private:
    // Biquad sections: the input feeds the low crossover's low-pass and high-pass; the low band's
    // low-pass feeds the high crossover's low-pass and high-pass, and so does the negated high-pass.
    // Sections that take the same input run side by side in the lanes of one vector. Memories hold
    // float values in double lanes; each output is rounded to float.
    using Pair = double __attribute__((vector_size(16)));
    struct Sections {
        Pair b0, b1, b2, a1, a2;
        Pair x1, x2, y1, y2;

        Pair Run(Pair x) noexcept
        {
            constexpr float tiny = 1e-18f;
            const Pair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            const float first = (static_cast<float>(y[0]) + tiny) - tiny;
            const float second = (static_cast<float>(y[1]) + tiny) - tiny;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = Pair{first, second};
            return y1;
        }
    };
    struct Channel {
        Sections split;  // low crossover: low-pass, high-pass
        Sections low;    // high crossover on the low band: low-pass, high-pass
        Sections high;   // high crossover on the negated high band: low-pass, high-pass
    };

    float RunChannel(Channel& c, float x) const noexcept
    {
        const double in = x;
        const Pair split = c.split.Run(Pair{in, in});
        const Pair low = c.low.Run(Pair{split[0], split[0]});
        const Pair high = c.high.Run(Pair{-split[1], -split[1]});
        const float s1 = static_cast<float>(low[0]);
        const float s2 = static_cast<float>(low[1]);
        const float s4 = static_cast<float>(high[0]);
        const float s5 = static_cast<float>(high[1]);
        return static_cast<float>((s1 - s2) * m_current[0] + s4 * m_current[1] - s5 * m_current[2]);
    }
    void GainStep() noexcept;

    int32_t m_lowCrossover;
    int32_t m_highCrossover;
    int32_t m_sampleRate;
    Channel m_left;
    Channel m_right;

    // Control side writes the targets, then bumps the generation (release); the audio side compares
    // generations at each gain step (acquire) and restarts its ramp when they differ.
    std::atomic<double> m_target[3];
    std::atomic<uint32_t> m_generation{0};

    // Audio side.
    double m_current[3] = {1.0, 1.0, 1.0};
    double m_rampTarget[3] = {1.0, 1.0, 1.0};
    uint32_t m_seenGeneration = 0;
    int32_t m_remaining = 0;
};
