#include "formats/mpeg/polyphase_synthesis.h"

#include <cmath>
#include <cstring>

#include "formats/mpeg/float_lanes.h"
#include "formats/mpeg/mpeg_tables.h"

namespace {

struct SynthesisTables {
    // The window D[j + 32k] of the standard (with the signs of the V layout below) by output j and age k,
    // in three parts, since each stored V row holds only its values 0 to 15 (see MakeV): `direct` for the
    // outputs 0 to 15, `mirror` for the outputs 32 - j (j = 1 to 15; lane 0 unused) with the sign of V[32 - j]
    // against V[j] at that age, and `middle` for output 16.
    alignas(32) float direct[16][16];
    alignas(32) float mirror[16][16];
    float middle[16];
    // 1 / (2 cos((2i + 1) pi / 2N)) for N = 32, 16, 8, 4, 2.
    float factor32[16], factor16[8], factor8[4], factor4[2], factor2[1];

    SynthesisTables()
    {
        float window[16][32];
        for (int i = 0; i < 512; ++i) {
            int tap = i <= 256 ? i : 512 - i;
            double d = mpeg::kSynthesisPrototype[tap] / 65536.0;
            if ((i / 64) & 1)
                d = -d;
            window[i / 32][i % 32] = static_cast<float>(d);
        }
        for (int k = 0; k < 16; ++k) {
            for (int j = 0; j < 16; ++j)
                direct[k][j] = window[k][j];
            // At even ages the slot holds a row of the first kind, V[32 - j] = -V[j]; at odd ages one of the
            // second kind, V[32 - j] = V[j].
            mirror[k][0] = 0.0f;
            for (int j = 1; j < 16; ++j)
                mirror[k][j] = (k & 1) ? window[k][32 - j] : -window[k][32 - j];
            middle[k] = window[k][16];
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
    memset(m_middle, 0, sizeof(m_middle));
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

// The new V values of one computation from its DCT held in four vectors (x[0..7] to x[24..31]). The 64
// values V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k] follow from the 32-point DCT X by the
// symmetries of the cosine: V[0..15] = X[16..31], V[16] = 0, V[17..31] = -X[31..17] (the first kind of row,
// for the current buffer), V[32..47] = -X[16..1], V[48..63] = -X[0..15] (the second kind, for the other
// buffer). Each kind mirrors about its value 16, so a stored row holds its values 0 to 15: `first` and
// `second`, two vectors each. Value 16 of the second kind, -X[0], is kept apart (see SynthesizeRows).
__attribute__((always_inline)) inline void MakeV(const Lanes& x0, const Lanes& x1, const Lanes& x2, const Lanes& x3,
                                                 Lanes* first, Lanes* second)
{
    first[0] = x2;
    first[1] = x3;
    second[0] = -__builtin_shufflevector(x1, x2, 8, 7, 6, 5, 4, 3, 2, 1);  // -x[16] .. -x[9]
    second[1] = -__builtin_shufflevector(x0, x1, 8, 7, 6, 5, 4, 3, 2, 1);  // -x[8] .. -x[1]
}

__attribute__((always_inline)) inline void StoreV(float* slot, const Lanes* values)
{
    __builtin_memcpy(slot, &values[0], sizeof(Lanes));
    __builtin_memcpy(slot + 8, &values[1], sizeof(Lanes));
}

// One computation's 32 samples from its window sums: `direct` (outputs 0 to 15), `mirror` (lane j: output
// 32 - j) and `middle` (output 16), clamped to -1 to 1 by compare-and-select (a NaN sum, only from
// overflowing input, gives 1).
__attribute__((always_inline)) inline void StoreSamples(const Lanes* direct, const Lanes* mirror, float middle,
                                                        float* out)
{
    const Lanes sums[4] = {
        direct[0],
        direct[1],
        __builtin_shufflevector(Lanes{middle, middle, middle, middle, middle, middle, middle, middle}, mirror[1], 0, 15,
                                14, 13, 12, 11, 10, 9),
        __builtin_shufflevector(mirror[0], mirror[1], 8, 7, 6, 5, 4, 3, 2, 1),
    };
    for (int g = 0; g < 4; ++g) {
        const Lanes high = sums[g] < 1.0f ? sums[g] : Lanes{} + 1.0f;
        const Lanes s = high > -1.0f ? high : Lanes{} - 1.0f;
        __builtin_memcpy(out + 8 * g, &s, sizeof s);
    }
}

// The window sums of one age: `x0` and `x1` (the V values of a row) into the direct and mirrored sums.
__attribute__((always_inline)) inline void AddAge(const SynthesisTables& t, int k, const Lanes& x0, const Lanes& x1,
                                                  Lanes* direct, Lanes* mirror)
{
    Lanes w;
    __builtin_memcpy(&w, t.direct[k], sizeof w);
    direct[0] += w * x0;
    __builtin_memcpy(&w, t.direct[k] + 8, sizeof w);
    direct[1] += w * x1;
    __builtin_memcpy(&w, t.mirror[k], sizeof w);
    mirror[0] += w * x0;
    __builtin_memcpy(&w, t.mirror[k] + 8, sizeof w);
    mirror[1] += w * x1;
}

// The window sums of the computation whose V values are in ring slot `writePosition` of `v`; `newest` holds
// the values of that slot. out[j] = sum over k of D[j + 32k] V(k steps ago)[j or 32 + j]: the alternating
// buffers give the right half for every age. The partial sums stay in registers over the 16 ages.
__attribute__((always_inline)) inline void Window(const float (*v)[16], const Lanes* newest, int writePosition,
                                                  Lanes* direct, Lanes* mirror, const SynthesisTables& t)
{
    for (int h = 0; h < 2; ++h) {
        Lanes w;
        __builtin_memcpy(&w, t.direct[0] + 8 * h, sizeof w);
        direct[h] = w * newest[h];
        __builtin_memcpy(&w, t.mirror[0] + 8 * h, sizeof w);
        mirror[h] = w * newest[h];
    }
#pragma GCC unroll 15
    for (int k = 1; k < 16; ++k) {
        const float* row = v[(writePosition - k) & 15];
        Lanes x0, x1;
        __builtin_memcpy(&x0, row, sizeof x0);
        __builtin_memcpy(&x1, row + 8, sizeof x1);
        AddAge(t, k, x0, x1, direct, mirror);
    }
}

// Window for two successive computations at once, each window coefficient loaded once for both: the first
// in slot `writePosition` of `v` (values `newest`), the second in the next slot of the other buffer `vB`
// (values `newestB`; `olderB` holds its values of one step ago, the first's second kind). The second's own
// row of the second kind is not stored yet: the first's oldest row is in that slot.
__attribute__((always_inline)) inline void Window2(const float (*v)[16], const Lanes* newest, const float (*vB)[16],
                                                   const Lanes* newestB, const Lanes* olderB, int writePosition,
                                                   Lanes* direct, Lanes* mirror, Lanes* directB, Lanes* mirrorB,
                                                   const SynthesisTables& t)
{
    for (int h = 0; h < 2; ++h) {
        Lanes w;
        __builtin_memcpy(&w, t.direct[0] + 8 * h, sizeof w);
        direct[h] = w * newest[h];
        directB[h] = w * newestB[h];
        __builtin_memcpy(&w, t.mirror[0] + 8 * h, sizeof w);
        mirror[h] = w * newest[h];
        mirrorB[h] = w * newestB[h];
    }
    {
        const float* row = v[(writePosition - 1) & 15];
        Lanes x0, x1;
        __builtin_memcpy(&x0, row, sizeof x0);
        __builtin_memcpy(&x1, row + 8, sizeof x1);
        Lanes w;
        for (int h = 0; h < 2; ++h) {
            const Lanes x = h ? x1 : x0;
            __builtin_memcpy(&w, t.direct[1] + 8 * h, sizeof w);
            direct[h] += w * x;
            directB[h] += w * olderB[h];
            __builtin_memcpy(&w, t.mirror[1] + 8 * h, sizeof w);
            mirror[h] += w * x;
            mirrorB[h] += w * olderB[h];
        }
    }
#pragma GCC unroll 14
    for (int k = 2; k < 16; ++k) {
        const float* row = v[(writePosition - k) & 15];
        const float* rowB = vB[(writePosition + 1 - k) & 15];
        for (int h = 0; h < 2; ++h) {
            Lanes w, x, y;
            __builtin_memcpy(&x, row + 8 * h, sizeof x);
            __builtin_memcpy(&y, rowB + 8 * h, sizeof y);
            __builtin_memcpy(&w, t.direct[k] + 8 * h, sizeof w);
            direct[h] += w * x;
            directB[h] += w * y;
            __builtin_memcpy(&w, t.mirror[k] + 8 * h, sizeof w);
            mirror[h] += w * x;
            mirrorB[h] += w * y;
        }
    }
}

// `count` computations, the DCTs of eight rows at a time. Non-finite samples count as 0 and set `corrupt`.
// `current` and `writePosition` are the ring state, advanced once per row; `middle` holds -X[0] of the last
// 16 computations, then room for eight more.
MPEG_VECTOR_CLONES void SynthesizeRows(const float (*rows)[32], int count, float (*v)[16][16], float* middle,
                                       int* current, int* writePosition, float* out, bool* corrupt)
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
        // Output 16 takes value 16 of the rows of the second kind, at the odd ages: -X[0] of the
        // computations 1, 3, .. 15 steps before, for the eight rows at once (lane = row).
        const Lanes newMiddle = -x[0];
        __builtin_memcpy(middle + 16, &newMiddle, sizeof newMiddle);
        Lanes middleSums = {};
        for (int k = 1; k < 16; k += 2) {
            Lanes older;
            __builtin_memcpy(&older, middle + 16 - k, sizeof older);
            middleSums += t.middle[k] * older;
        }
        memmove(middle, middle + n, 16 * sizeof(float));
        // Back to one row of 32 per computation.
        for (int block = 0; block < 4; ++block)
            Transpose8(x + 8 * block);
        int lane = 0;
        for (; lane + 1 < n; lane += 2) {
            Lanes a[2], aOther[2], b[2], bOther[2];
            MakeV(x[lane], x[8 + lane], x[16 + lane], x[24 + lane], a, aOther);
            MakeV(x[lane + 1], x[9 + lane], x[17 + lane], x[25 + lane], b, bOther);
            const int next = (slot + 1) & 15;
            StoreV(v[buffer][slot], a);
            StoreV(v[buffer ^ 1][slot], aOther);
            StoreV(v[buffer ^ 1][next], b);
            Lanes direct[2], mirror[2], directB[2], mirrorB[2];
            Window2(v[buffer], a, v[buffer ^ 1], b, aOther, slot, direct, mirror, directB, mirrorB, t);
            StoreV(v[buffer][next], bOther);
            StoreSamples(direct, mirror, middleSums[lane], out + (first + lane) * 32);
            StoreSamples(directB, mirrorB, middleSums[lane + 1], out + (first + lane + 1) * 32);
            slot = (slot + 2) & 15;
        }
        if (lane < n) {
            Lanes a[2], aOther[2];
            MakeV(x[lane], x[8 + lane], x[16 + lane], x[24 + lane], a, aOther);
            StoreV(v[buffer][slot], a);
            StoreV(v[buffer ^ 1][slot], aOther);
            Lanes direct[2], mirror[2];
            Window(v[buffer], a, slot, direct, mirror, t);
            StoreSamples(direct, mirror, middleSums[lane], out + (first + lane) * 32);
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
    SynthesizeRows(rows, count, m_v, m_middle, &m_current, &m_writePosition, out, &m_corrupt);
}

int PolyphaseSynthesis::ComputeSamples(float* out) noexcept
{
    // The batch path with one row, so that both give the same samples.
    SynthesizeRows(&m_samples, 1, m_v, m_middle, &m_current, &m_writePosition, out, &m_corrupt);
    memset(m_samples, 0, sizeof(m_samples));
    return 32;
}
