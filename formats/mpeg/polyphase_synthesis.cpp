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

// The new V values of one computation from its DCT held in four vectors (x[0..7] to x[24..31]): `first`
// receives those for the ring slot of the current buffer, `second` those for the other buffer. The 64 values
// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k] follow from the 32-point DCT X by the symmetries of
// the cosine: V[0..15] = X[16..31], V[16] = 0, V[17..31] = -X[31..17], V[32..47] = -X[16..1],
// V[48..63] = -X[0..15]. They are stored whole-vector, and the window sums of the computation take the new
// ones from registers: loading them back at once would wait for the stores.
__attribute__((always_inline)) inline void MakeV(Lanes x0, Lanes x1, Lanes x2, Lanes x3, Lanes* first, Lanes* second)
{
    typedef int32_t Index __attribute__((vector_size(32)));
    const Lanes n0 = -x0, n1 = -x1, n2 = -x2, n3 = -x3;
    const Index down = {8, 7, 6, 5, 4, 3, 2, 1};
    first[0] = x2;
    first[1] = x3;
    first[2] = __builtin_shuffle(Lanes{}, n3, Index{0, 15, 14, 13, 12, 11, 10, 9});  // 0, -x[31] .. -x[25]
    first[3] = __builtin_shuffle(n2, n3, down);                                      // -x[24] .. -x[17]
    second[0] = __builtin_shuffle(n1, n2, down);                                     // -x[16] .. -x[9]
    second[1] = __builtin_shuffle(n0, n1, down);                                     // -x[8] .. -x[1]
    second[2] = n0;
    second[3] = n1;
}

__attribute__((always_inline)) inline void StoreV(float* slot, const Lanes* values)
{
    for (int g = 0; g < 4; ++g)
        __builtin_memcpy(slot + 8 * g, &values[g], sizeof(Lanes));
}

// Compare-and-select clamps the 32 sums to -1 to 1; a NaN sum (only from overflowing input) gives 1.
__attribute__((always_inline)) inline void StoreSamples(const Lanes* acc, float* out)
{
    for (int g = 0; g < 4; ++g) {
        const Lanes high = acc[g] < 1.0f ? acc[g] : Lanes{} + 1.0f;
        const Lanes s = high > -1.0f ? high : Lanes{} - 1.0f;
        __builtin_memcpy(out + 8 * g, &s, sizeof s);
    }
}

// The 32 PCM samples of the computation whose V values are in ring slot `writePosition` of `v`; `newest`
// holds the values of that slot.
__attribute__((always_inline)) inline void Window(const float (*v)[32], const Lanes* newest, int writePosition,
                                                  float* out, const SynthesisTables& t)
{
    // out[j] = sum over k of D[j + 32k] V(k steps ago)[j or 32 + j]; the alternating buffers give the
    // right half for every age. The 32 partial sums stay in registers over the 16 taps, as four independent
    // chains of eight.
    Lanes acc[4];
    for (int g = 0; g < 4; ++g) {
        Lanes w;
        __builtin_memcpy(&w, t.window[0] + 8 * g, sizeof w);
        acc[g] = w * newest[g];
    }
#pragma GCC unroll 15
    for (int k = 1; k < 16; ++k) {
        const float* row = v[(writePosition - k) & 15];
        for (int g = 0; g < 4; ++g) {
            Lanes w, x;
            __builtin_memcpy(&w, t.window[k] + 8 * g, sizeof w);
            __builtin_memcpy(&x, row + 8 * g, sizeof x);
            acc[g] += w * x;
        }
    }
    StoreSamples(acc, out);
}

// Window for two successive computations at once, each window coefficient loaded once for both: the first
// in slot `writePosition` of `v` (values `newest`), the second in the next slot of the other buffer `w`
// (values `newestB`; `olderB` holds its values of one step ago, the first's second half). Its own second
// half is not stored yet: the first's oldest row is in that slot.
__attribute__((always_inline)) inline void Window2(const float (*v)[32], const Lanes* newest, const float (*vB)[32],
                                                   const Lanes* newestB, const Lanes* olderB, int writePosition,
                                                   float* out, const SynthesisTables& t)
{
    Lanes acc[4], accB[4];
    for (int g = 0; g < 4; ++g) {
        Lanes w, x;
        __builtin_memcpy(&w, t.window[0] + 8 * g, sizeof w);
        acc[g] = w * newest[g];
        accB[g] = w * newestB[g];
        __builtin_memcpy(&w, t.window[1] + 8 * g, sizeof w);
        __builtin_memcpy(&x, v[(writePosition - 1) & 15] + 8 * g, sizeof x);
        acc[g] += w * x;
        accB[g] += w * olderB[g];
    }
#pragma GCC unroll 14
    for (int k = 2; k < 16; ++k) {
        const float* row = v[(writePosition - k) & 15];
        const float* rowB = vB[(writePosition + 1 - k) & 15];
        for (int g = 0; g < 4; ++g) {
            Lanes w, x, y;
            __builtin_memcpy(&w, t.window[k] + 8 * g, sizeof w);
            __builtin_memcpy(&x, row + 8 * g, sizeof x);
            __builtin_memcpy(&y, rowB + 8 * g, sizeof y);
            acc[g] += w * x;
            accB[g] += w * y;
        }
    }
    StoreSamples(acc, out);
    StoreSamples(accB, out + 32);
}

// `count` computations, the DCTs of eight rows at a time. Non-finite samples count as 0 and set `corrupt`.
// `current` and `writePosition` are the ring state, advanced once per row.
MPEG_VECTOR_CLONES void SynthesizeRows(const float (*rows)[32], int count, float (*v)[16][32], int* current,
                                       int* writePosition, float* out, bool* corrupt)
{
    const SynthesisTables& t = Tables();
    FloatLaneBits nonFinite = {};
    int buffer = *current, slot = *writePosition;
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
        int lane = 0;
        for (; lane + 1 < n; lane += 2) {
            Lanes a[4], aOther[4], b[4], bOther[4];
            MakeV(x[lane], x[8 + lane], x[16 + lane], x[24 + lane], a, aOther);
            MakeV(x[lane + 1], x[9 + lane], x[17 + lane], x[25 + lane], b, bOther);
            const int next = (slot + 1) & 15;
            StoreV(v[buffer][slot], a);
            StoreV(v[buffer ^ 1][slot], aOther);
            Window2(v[buffer], a, v[buffer ^ 1], b, aOther, slot, out + (first + lane) * 32, t);
            StoreV(v[buffer ^ 1][next], b);
            StoreV(v[buffer][next], bOther);
            slot = (slot + 2) & 15;
        }
        if (lane < n) {
            Lanes a[4], aOther[4];
            MakeV(x[lane], x[8 + lane], x[16 + lane], x[24 + lane], a, aOther);
            StoreV(v[buffer][slot], a);
            StoreV(v[buffer ^ 1][slot], aOther);
            Window(v[buffer], a, slot, out + (first + lane) * 32, t);
            slot = (slot + 1) & 15;
            buffer ^= 1;
        }
    }
    *current = buffer;
    *writePosition = slot;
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
    // The batch path with one row, so that both give the same samples.
    SynthesizeRows(&m_samples, 1, m_v, &m_current, &m_writePosition, out, &m_corrupt);
    memset(m_samples, 0, sizeof(m_samples));
    return 32;
}
