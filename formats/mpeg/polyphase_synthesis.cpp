#include "formats/mpeg/polyphase_synthesis.h"

#include <cmath>
#include <cstring>

#include "formats/mpeg/float_lanes.h"
#include "formats/mpeg/mpeg_tables.h"

namespace {

struct SynthesisTables {
    // window[k][j] = D[j + 32k] of the standard's synthesis window.
    alignas(32) float window[16][32];
    // 1 / (2 cos((2i + 1) pi / 2N)) for N = 32, 16, 8, 4, 2.
    float factor32[16], factor16[8], factor8[4], factor4[2], factor2[1];

    SynthesisTables()
    {
        for (int i = 0; i < 512; ++i) {
            int tap = i <= 256 ? i : 512 - i;
            double d = mpeg::kSynthesisPrototype[tap] / 65536.0;
            if ((i / 64) & 1)
                d = -d;
            window[i / 32][i % 32] = static_cast<float>(d);
        }
        auto fill = [](float* f, int n) {
            for (int i = 0; i < n / 2; ++i)
                f[i] = static_cast<float>(1.0 / (2.0 * cos((2 * i + 1) * M_PI / (2.0 * n))));
        };
        fill(factor32, 32);
        fill(factor16, 16);
        fill(factor8, 8);
        fill(factor4, 4);
        fill(factor2, 2);
    }
    const float* Factors(int n) const
    {
        switch (n) {
        case 32:
            return factor32;
        case 16:
            return factor16;
        case 8:
            return factor8;
        case 4:
            return factor4;
        default:
            return factor2;
        }
    }
};

const SynthesisTables& Tables()
{
    static const SynthesisTables tables;
    return tables;
}

// One float per time slot, so that the transform of eight slots runs as one.
typedef FloatLanes Lanes;

// Unnormalised DCT-II: out[k] = sum over n of in[n] cos((2n + 1) k pi / 2N), by the recursive even/odd split
// (the odd half divided by 2 cos((2n + 1) pi / 2N), then X[2k + 1] = H[k] + H[k + 1]). T is float or Lanes.
template <int N, typename T>
__attribute__((always_inline)) inline void Dct(const T* in, T* out, const SynthesisTables& t)
{
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        constexpr int H = N / 2;
        T even[H], odd[H], evenOut[H], oddOut[H];
        const float* f = t.Factors(N);
        for (int n = 0; n < H; ++n) {
            even[n] = in[n] + in[N - 1 - n];
            odd[n] = (in[n] - in[N - 1 - n]) * f[n];
        }
        Dct<H>(even, evenOut, t);
        Dct<H>(odd, oddOut, t);
        for (int k = 0; k < H; ++k)
            out[2 * k] = evenOut[k];
        for (int k = 0; k < H - 1; ++k)
            out[2 * k + 1] = oddOut[k] + oddOut[k + 1];
        out[N - 1] = oddOut[H - 1];
    }
}

}  // namespace

PolyphaseSynthesis::PolyphaseSynthesis()
{
    Tables();
    Reset();
}

void PolyphaseSynthesis::Reset()
{
    memset(m_v, 0, sizeof(m_v));
    memset(m_samples, 0, sizeof(m_samples));
    m_current = 0;
    m_writePosition = 15;
}

void PolyphaseSynthesis::InputSamples(const float* values)
{
    uint32_t bits[32];
    memcpy(bits, values, sizeof bits);
    uint32_t nonFinite = 0;
    for (int i = 0; i < 32; ++i)
        nonFinite |= (bits[i] & 0x7F800000u) == 0x7F800000u;
    memcpy(m_samples, values, sizeof m_samples);
    if (nonFinite) {
        for (int i = 0; i < 32; ++i)
            if (!IsFinite(m_samples[i]))
                m_samples[i] = 0.0f;
        m_corrupt = true;
    }
}

namespace {

// The new V values of one computation from the DCT `x` of its subband samples, into the ring slot
// `writePosition` of both buffers.
__attribute__((always_inline)) inline void WriteV(const float* x, float (*current)[32], float (*other)[32],
                                                  int writePosition)
{
    // The 64 values V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k] follow from the 32-point DCT X
    // by the symmetries of the cosine: V[0..15] = X[16..31], V[16] = 0, V[17..31] = -X[31..17],
    // V[32..47] = -X[16..1], V[48..63] = -X[0..15].
    float* first = current[writePosition];
    float* second = other[writePosition];
    for (int i = 0; i < 16; ++i)
        first[i] = x[16 + i];
    first[16] = 0.0f;
    for (int i = 17; i < 32; ++i)
        first[i] = -x[48 - i];
    for (int i = 0; i < 16; ++i)
        second[i] = -x[16 - i];
    for (int i = 16; i < 32; ++i)
        second[i] = -x[i - 16];
}

// WriteV from the DCT held in four vectors (x[0..7] to x[24..31]), with whole-vector stores: the window
// sums load the values at once, and a load of values stored piecewise would wait for the stores.
__attribute__((always_inline)) inline void WriteVLanes(Lanes x0, Lanes x1, Lanes x2, Lanes x3, float (*current)[32],
                                                       float (*other)[32], int writePosition)
{
    typedef int32_t Index __attribute__((vector_size(32)));
    const Lanes n0 = -x0, n1 = -x1, n2 = -x2, n3 = -x3;
    const Index down = {8, 7, 6, 5, 4, 3, 2, 1};
    const Lanes row[8] = {
        x2,
        x3,
        __builtin_shuffle(Lanes{}, n3, Index{0, 15, 14, 13, 12, 11, 10, 9}),  // 0, -x[31] .. -x[25]
        __builtin_shuffle(n2, n3, down),                                      // -x[24] .. -x[17]
        __builtin_shuffle(n1, n2, down),                                      // -x[16] .. -x[9]
        __builtin_shuffle(n0, n1, down),                                      // -x[8] .. -x[1]
        n0,
        n1,
    };
    __builtin_memcpy(current[writePosition], row, sizeof(Lanes) * 4);
    __builtin_memcpy(other[writePosition], row + 4, sizeof(Lanes) * 4);
}

// The 32 PCM samples of the computation whose V values are in ring slot `writePosition` of `current`.
__attribute__((always_inline)) inline void Window(const float (*v)[32], int writePosition, float* out,
                                                  const SynthesisTables& t)
{
    // out[j] = sum over k of D[j + 32k] V(k steps ago)[j or 32 + j]; the alternating buffers give the
    // right half for every age.
    alignas(32) float sum[32];
    // The 32 partial sums stay in registers over the 16 taps, as four independent chains of eight.
    Lanes acc[4] = {};
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        const float* row = v[(writePosition - k) & 15];
        for (int g = 0; g < 4; ++g) {
            Lanes w, x;
            __builtin_memcpy(&w, t.window[k] + 8 * g, sizeof w);
            __builtin_memcpy(&x, row + 8 * g, sizeof x);
            acc[g] += w * x;
        }
    }
    __builtin_memcpy(sum, acc, sizeof sum);
    for (int j = 0; j < 32; ++j) {
        // Compare-and-select, so the loop vectorises; a NaN sum (only from overflowing input) gives 1.
        float s = sum[j] < 1.0f ? sum[j] : 1.0f;
        out[j] = s > -1.0f ? s : -1.0f;
    }
}

// One computation: new V values into the ring, then the window sums. Compiled twice (see
// MPEG_VECTOR_CLONES); file-local so that every caller goes through the dispatcher.
MPEG_VECTOR_CLONES void Synthesize(const float* samples, float (*current)[32], float (*other)[32], int writePosition,
                                   float* out)
{
    const SynthesisTables& t = Tables();
    float x[32];
    Dct<32>(samples, x, t);
    WriteV(x, current, other, writePosition);
    Window(current, writePosition, out, t);
}

// `count` computations, the DCTs of eight rows at a time. Non-finite samples count as 0 and set `corrupt`.
// `current` and `writePosition` are the ring state, advanced once per row.
MPEG_VECTOR_CLONES void SynthesizeRows(const float (*rows)[32], int count, float (*v)[16][32], int* current,
                                       int* writePosition, float* out, bool* corrupt)
{
    const SynthesisTables& t = Tables();
    FloatLaneBits nonFinite = {};
    for (int first = 0; first < count; first += 8) {
        const int n = count - first < 8 ? count - first : 8;
        // in[i] holds subband i of the eight rows (zero rows past the count).
        Lanes in[32];
        for (int block = 0; block < 4; ++block) {
            Lanes* r = in + 8 * block;
            for (int lane = 0; lane < 8; ++lane) {
                if (lane >= n) {
                    r[lane] = Lanes{};
                    continue;
                }
                Lanes values;
                __builtin_memcpy(&values, rows[first + lane] + 8 * block, sizeof values);
                const FloatLaneBits bits = __builtin_bit_cast(FloatLaneBits, values);
                const FloatLaneBits bad = (bits & 0x7F800000u) == 0x7F800000u;
                nonFinite |= bad;
                const FloatLaneBits kept = bits & ~bad;
                r[lane] = __builtin_bit_cast(Lanes, kept);
            }
            Transpose8(r);
        }
        Lanes x[32];
        Dct<32>(in, x, t);
        // Back to one row of 32 per computation.
        for (int block = 0; block < 4; ++block)
            Transpose8(x + 8 * block);
        for (int lane = 0; lane < n; ++lane) {
            WriteVLanes(x[lane], x[8 + lane], x[16 + lane], x[24 + lane], v[*current], v[*current ^ 1], *writePosition);
            Window(v[*current], *writePosition, out + (first + lane) * 32, t);
            *writePosition = (*writePosition + 1) & 15;
            *current ^= 1;
        }
    }
    for (int i = 0; i < 8; ++i)
        if (nonFinite[i])
            *corrupt = true;
}

}  // namespace

void PolyphaseSynthesis::ComputeRows(const float (*rows)[32], int count, float* out) noexcept
{
    SynthesizeRows(rows, count, m_v, &m_current, &m_writePosition, out, &m_corrupt);
}

int PolyphaseSynthesis::ComputeSamples(float* out) noexcept
{
    Synthesize(m_samples, m_v[m_current], m_v[m_current ^ 1], m_writePosition, out);
    m_writePosition = (m_writePosition + 1) & 15;
    m_current ^= 1;
    memset(m_samples, 0, sizeof(m_samples));
    return 32;
}
