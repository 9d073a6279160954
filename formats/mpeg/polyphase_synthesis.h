#pragma once
// The synthesis subband filter bank of one output channel: 32 subband samples in, 32 PCM samples out.
#include <cstdint>

// The hot loops are compiled twice, for AVX2 with FMA and BMI2 and for the base instruction set; the loader
// picks one. Clang (the fuzz build) builds the base version alone: it wants the clones named where a
// function is first declared.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define MPEG_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define MPEG_VECTOR_CLONES
#endif

class PolyphaseSynthesis {
public:
    PolyphaseSynthesis();

    // Stores the sample of one subband (0 to 31) for the next computation. A non-finite value is stored as
    // 0 and marks the filter corrupt.
    void InputSample(float value, int subband)
    {
        if (!IsFinite(value)) {
            value = 0.0f;
            m_corrupt = true;
        }
        m_samples[subband] = value;
    }
    // Stores all 32 subband samples at once (same rule for non-finite values).
    void InputSamples(const float* values);
    // Computes 32 PCM samples, clamped to -1 to 1, into `out`; clears the stored subband samples.
    // Returns: 32.
    int ComputeSamples(float* out) noexcept;
    // Computes 32 PCM samples for each of `count` rows of 32 subband samples, into `out` (count x 32), as
    // InputSamples and ComputeSamples row by row would, but faster; the stored subband samples are not used.
    void ComputeRows(const float (*rows)[32], int count, float* out) noexcept;
    void Reset();
    bool IsCorrupt() const { return m_corrupt; }

private:
    static bool IsFinite(float v)
    {
        uint32_t bits;
        __builtin_memcpy(&bits, &v, 4);
        return (bits & 0x7F800000u) != 0x7F800000u;
    }

    // Two V buffers of 16 slots x 16 values (each row mirrors about its value 16), used alternately;
    // slot-major so the window sums run over contiguous values.
    alignas(32) float m_v[2][16][16];
    // Value 16 of the rows of the second kind (-X[0] of the DCT) of the last 16 computations, then room for
    // eight new ones.
    alignas(32) float m_middle[24];
    alignas(32) float m_samples[32];
    int m_current = 0;
    int m_writePosition = 15;
    bool m_corrupt = false;
};
