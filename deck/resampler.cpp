#include "deck/resampler.h"

#include <cmath>

// The sinc kernel is compiled twice, for AVX2 and for the base instruction set; the loader picks one.
// Neither contracts a multiply and an add, so both give the same samples. Clang (the fuzz build) wants
// the clones named where the member is first declared, so there the base version alone is built.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__clang__)
#define RESAMPLER_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RESAMPLER_VECTOR_CLONES
#endif

namespace {

// Linear interpolation in a table at a fractional entry position (0 <= pos <= kTableSize - 2).
inline float ReadTable(const float* table, float pos) noexcept
{
    int i = static_cast<int>(pos);
    if (i > CResampler::kTableSize - 2)
        i = CResampler::kTableSize - 2;
    float f = pos - static_cast<float>(i);
    return table[i] + f * (table[i + 1] - table[i]);
}

}  // namespace

CResampler::CResampler() : m_sincTable(new float[kTableSize]), m_windowTable(new float[kTableSize])
{
    for (int i = 0; i < kTableSize; ++i) {
        double t = i * M_PI / 4100.0;
        m_sincTable[i] = i == 0 ? 1.0f : static_cast<float>(std::sin(10.0 * t) / (10.0 * t));
        m_windowTable[i] = static_cast<float>((std::cos(t) + 1.0) / 2.0);
    }
}

CResampler::~CResampler()
{
    delete[] m_sincTable;
    delete[] m_windowTable;
}

void CResampler::SetMode(int mode) noexcept
{
    if (mode == kModeCubic || mode == kModeSinc)
        m_mode = mode;
}

double CResampler::CutoffForSpeed(double speed) noexcept
{
    double k = speed < 1.0 ? 0.97 : 1.0 / speed - 0.03;
    if (!(k > 0.0))
        k = 0.0;
    return std::floor(k * kEntriesPerFrame) / kEntriesPerFrame;
}

// Thread: audio.
void CResampler::Resample(const float* left, const float* right, int32_t firstFrame, int count, const double* positions,
                          float* output, double offset) const noexcept
{
    if (count <= 0)
        return;
    if (m_mode == kModeCubic)
        ResampleCubic(left, right, firstFrame, count, positions, output, offset);
    else
        ResampleSinc(left, right, firstFrame, count, positions, output, offset);
}

// Thread: audio.
void CResampler::ResampleCubic(const float* left, const float* right, int32_t firstFrame, int count,
                               const double* positions, float* output, double offset) const noexcept
{
    for (int i = 0; i < count; ++i) {
        double x = positions[i] + offset;
        double e = std::floor(x);
        float c = static_cast<float>(x - e);
        int64_t base = static_cast<int64_t>(e) - firstFrame - 1;
        const float* ch[2] = {left + base, right + base};
        for (int k = 0; k < 2; ++k) {
            float p0 = ch[k][0], p1 = ch[k][1], p2 = ch[k][2], p3 = ch[k][3];
            output[2 * i + k] = p1 + c * (p2 - p0) * 0.5f + c * c * (p0 - 2.5f * p1 + 2.0f * p2 - p3 * 0.5f) +
                                c * c * c * (1.5f * p1 - p0 * 0.5f - 1.5f * p2 + p3 * 0.5f);
        }
    }
}

// Thread: audio.
void CResampler::ResampleSinc(const float* left, const float* right, int32_t firstFrame, int count,
                              const double* positions, float* output, double offset) const noexcept
{
    double speed = count > 1 ? std::fabs(positions[count - 1] - positions[0]) / (count - 1) : 1.0;
    const float k = static_cast<float>(CutoffForSpeed(speed));
    for (int at = 0; at < count; at += kSincChunk) {
        const int n = count - at < kSincChunk ? count - at : kSincChunk;
        SincChunk(left, right, firstFrame, n, positions + at, output + 2 * at, offset, k);
    }
}

// Each output frame sums its 20 taps in tap order, as one frame at a time would. The weights depend
// on the frame's fraction alone: a frame with the fraction of the one before takes its weights. When
// every frame of a chunk has the same fraction and reads the frame after the one before (speed one,
// as key lock at the song's own rate plays), the frames go side by side so that the compiler can take
// several of them per vector instruction.
// Thread: audio.
RESAMPLER_VECTOR_CLONES void CResampler::SincChunk(const float* left, const float* right, int32_t firstFrame, int n,
                                                   const double* positions, float* output, double offset,
                                                   float k) const noexcept
{
    constexpr int kTaps = 20;
    const float perFrame = static_cast<float>(kEntriesPerFrame);
    float c[kSincChunk];
    int32_t base[kSincChunk];
    bool even = true;
    for (int i = 0; i < n; ++i) {
        double x = positions[i] + offset;
        double e = std::floor(x);
        c[i] = static_cast<float>(x - e);
        // Within the fetched frames, so well inside 32 bits.
        base[i] = static_cast<int32_t>(static_cast<int64_t>(e) - 9 - firstFrame);
        even = even && c[i] == c[0] && base[i] == base[0] + i;
    }
    float w[kTaps];
    float sumW = 0.0f;
    auto weigh = [&](float fraction) {
        sumW = 0.0f;
        for (int tap = 0; tap < kTaps; ++tap) {
            // Tap frame e - 9 + tap lies at distance |c + 9 - tap| (always below or at 10).
            float u = std::fabs(fraction + 9.0f - static_cast<float>(tap));
            w[tap] = ReadTable(m_windowTable, u * perFrame) * ReadTable(m_sincTable, u * k * perFrame);
            sumW += w[tap];
        }
    };
    // The kernel sum never vanishes (the centre taps carry nearly full weight), but stay finite.
    auto normOf = [](float sum) { return sum != 0.0f ? 1.0f / sum : 0.0f; };
    if (even) {
        weigh(c[0]);
        const float norm = normOf(sumW);
        float sumL[kSincChunk], sumR[kSincChunk];
        for (int i = 0; i < n; ++i)
            sumL[i] = sumR[i] = 0.0f;
        for (int tap = 0; tap < kTaps; ++tap) {
            const float wt = w[tap];
            const float* l = left + base[0] + tap;
            const float* r = right + base[0] + tap;
            for (int i = 0; i < n; ++i) {
                sumL[i] += wt * l[i];
                sumR[i] += wt * r[i];
            }
        }
        for (int i = 0; i < n; ++i) {
            output[2 * i] = sumL[i] * norm;
            output[2 * i + 1] = sumR[i] * norm;
        }
        return;
    }
    float norm = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (i == 0 || !(c[i] == c[i - 1])) {
            weigh(c[i]);
            norm = normOf(sumW);
        }
        const float* l = left + base[i];
        const float* r = right + base[i];
        float sumL = 0.0f, sumR = 0.0f;
        for (int tap = 0; tap < kTaps; ++tap) {
            sumL += w[tap] * l[tap];
            sumR += w[tap] * r[tap];
        }
        output[2 * i] = sumL * norm;
        output[2 * i + 1] = sumR * norm;
    }
}
