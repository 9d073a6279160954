#include "foundation/fft.h"

#include "foundation/numeric.h"

#include <cmath>
#include <new>
#include <numbers>

namespace {

// Cosine table of n: N/4 + 1 floats, entry j = cos(2 pi j / N), entry N/4 = 0.
float* g_cosine[32] = {};
// Bit-reversal table of k: 2^(k-1) entries, entry i = i with its lowest k - 1 bits reversed.
uint16_t* g_reverse[16] = {};
// For transforms of up to 2^kSwapLimit points: the pairs (i, r) with r > i that the bit reversal of 2^n
// points exchanges, ended by a pair (0, 0); the reordering then needs no reversal of its own.
constexpr int kSwapLimit = 14;
uint16_t* g_swaps[kSwapLimit + 1] = {};

int MakeCosine(int n)
{
    const uint64_t size = uint64_t(1) << n;
    const uint64_t quarter = size / 4;
    float* table = new (std::nothrow) float[quarter + 1];
    if (!table)
        return 2;
    for (uint64_t j = 0; j < quarter; ++j)
        table[j] = float(std::cos(2.0 * std::numbers::pi * double(j) / double(size)));
    if (quarter > 0)
        table[0] = 1.0f;
    table[quarter] = 0.0f;
    g_cosine[n] = table;
    return 0;
}

int MakeReverse(int k)
{
    if (k < 1 || k > 15 || g_reverse[k])
        return 0;
    const int bits = k - 1;
    const int entries = 1 << bits;
    uint16_t* table = new (std::nothrow) uint16_t[entries];
    if (!table)
        return 2;
    for (int i = 0; i < entries; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        table[i] = uint16_t(r);
    }
    g_reverse[k] = table;
    return 0;
}

// Reverses the lowest `bits` bits of `index` with a table that reverses `tableBits` bits at a time.
inline uint32_t ReverseBits(uint32_t index, int bits, const uint16_t* table, int tableBits) noexcept
{
    uint32_t result = 0;
    int left = bits;
    while (left > 0) {
        const int chunk = left < tableBits ? left : tableBits;
        const uint32_t part = index & ((1u << chunk) - 1);
        const uint32_t reversed = uint32_t(table[part]) >> (tableBits - chunk);
        result = (result << chunk) | reversed;
        index >>= chunk;
        left -= chunk;
    }
    return result;
}

inline uint32_t ReverseBitsPlain(uint32_t index, int bits) noexcept
{
    uint32_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((index >> b) & 1u) << (bits - 1 - b);
    return r;
}

int MakeSwaps(int n)
{
    if (n < 1 || n > kSwapLimit || g_swaps[n])
        return 0;
    const uint32_t size = uint32_t(1) << n;
    uint32_t pairs = 0;
    for (uint32_t i = 0; i < size; ++i)
        pairs += ReverseBitsPlain(i, n) > i ? 1 : 0;
    uint16_t* table = new (std::nothrow) uint16_t[2 * (size_t(pairs) + 1)];
    if (!table)
        return 2;
    uint16_t* p = table;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t r = ReverseBitsPlain(i, n);
        if (r > i) {
            *p++ = uint16_t(i);
            *p++ = uint16_t(r);
        }
    }
    p[0] = p[1] = 0;
    g_swaps[n] = table;
    return 0;
}

// cos and sin of 2 pi t / T for 0 <= t < T (T = 4 x quarter), read from the quarter-wave table.
inline void Twiddle(const float* cosine, uint32_t quarter, uint32_t t, float& c, float& s) noexcept
{
    float sign = 1.0f;
    if (t >= 2 * quarter) {  // second half-turn: both negated
        t -= 2 * quarter;
        sign = -1.0f;
    }
    if (t <= quarter) {
        c = cosine[t];
        s = cosine[quarter - t];
    } else {
        c = -cosine[2 * quarter - t];
        s = cosine[t - quarter];
    }
    c *= sign;
    s *= sign;
}

struct Complex {
    float re, im;
};

inline Complex Add(Complex a, Complex b) noexcept { return {a.re + b.re, a.im + b.im}; }
inline Complex Sub(Complex a, Complex b) noexcept { return {a.re - b.re, a.im - b.im}; }
inline Complex Mul(Complex a, Complex b) noexcept { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// a x (sign i): a quarter turn, clockwise for the forward transform.
inline Complex Quarter(Complex a, float sign) noexcept { return {-sign * a.im, sign * a.re}; }

struct Tables {
    const float* cosine;
    uint32_t quarter;  // table size / 4
    int tableN;        // log2 of the table size
};

// One decimation-in-time pass that merges groups of R neighbouring sub-transforms of L points into
// transforms of R x L points. The sub-transforms lie in bit-reversed order of their phase.
template <int R>
void RadixPass(float* data, uint32_t size, uint32_t L, float sign, const Tables& t) noexcept
{
    static constexpr int kPhaseBlock[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // 3-bit reversal
    const uint32_t span = uint32_t(R) * L;
    const uint32_t step = (uint32_t(4) * t.quarter) / span;  // twiddle stride in table units
    // The twiddles depend on the phase j alone: each is read once and used for every group.
    for (uint32_t j = 0; j < L; ++j) {
        Complex w[R];
        for (int r = 1; r < R && j != 0; ++r) {
            float c, s;
            Twiddle(t.cosine, t.quarter, uint32_t(r) * j * step, c, s);
            w[r] = Complex{c, sign * s};
        }
        for (uint32_t base = 0; base < size; base += span) {
            Complex x[R];
            for (int r = 0; r < R; ++r) {
                const int block = R == 2 ? r : R == 4 ? kPhaseBlock[r] >> 1 : kPhaseBlock[r];
                const float* p = data + 2 * (base + uint32_t(block) * L + j);
                Complex v{p[0], p[1]};
                if (r != 0 && j != 0)
                    v = Mul(v, w[r]);
                x[r] = v;
            }
            Complex y[R];
            if constexpr (R == 2) {
                y[0] = Add(x[0], x[1]);
                y[1] = Sub(x[0], x[1]);
            } else if constexpr (R == 4) {
                const Complex a = Add(x[0], x[2]), b = Sub(x[0], x[2]);
                const Complex c = Add(x[1], x[3]), d = Quarter(Sub(x[1], x[3]), sign);
                y[0] = Add(a, c);
                y[2] = Sub(a, c);
                y[1] = Add(b, d);
                y[3] = Sub(b, d);
            } else {
                // Two 4-point transforms of the even and odd phases, joined with the eighth turns.
                Complex e[4], o[4];
                {
                    const Complex a = Add(x[0], x[4]), b = Sub(x[0], x[4]);
                    const Complex c = Add(x[2], x[6]), d = Quarter(Sub(x[2], x[6]), sign);
                    e[0] = Add(a, c);
                    e[2] = Sub(a, c);
                    e[1] = Add(b, d);
                    e[3] = Sub(b, d);
                }
                {
                    const Complex a = Add(x[1], x[5]), b = Sub(x[1], x[5]);
                    const Complex c = Add(x[3], x[7]), d = Quarter(Sub(x[3], x[7]), sign);
                    o[0] = Add(a, c);
                    o[2] = Sub(a, c);
                    o[1] = Add(b, d);
                    o[3] = Sub(b, d);
                }
                constexpr float h = 0.70710678118654752f;
                const Complex w1{h, sign * h}, w3{-h, sign * h};
                const Complex t0 = o[0], t1 = Mul(o[1], w1), t2 = Quarter(o[2], sign), t3 = Mul(o[3], w3);
                y[0] = Add(e[0], t0);
                y[4] = Sub(e[0], t0);
                y[1] = Add(e[1], t1);
                y[5] = Sub(e[1], t1);
                y[2] = Add(e[2], t2);
                y[6] = Sub(e[2], t2);
                y[3] = Add(e[3], t3);
                y[7] = Sub(e[3], t3);
            }
            for (int m = 0; m < R; ++m) {
                float* p = data + 2 * (base + uint32_t(m) * L + j);
                p[0] = y[m].re;
                p[1] = y[m].im;
            }
        }
    }
}

// All merging passes of a transform of 2^n points whose input is in bit-reversed order: a radix-2
// pass, then one radix-2 or radix-4 pass when n - 1 is not a multiple of 3, then radix-8 passes.
// From 4096 points on, the eight sub-transforms are finished one after the other before the last
// pass, so that each works inside the cache.
void MergePasses(float* data, int n, float sign, const Tables& t) noexcept
{
    const uint32_t size = uint32_t(1) << n;
    if (n >= 12) {
        const uint32_t part = size / 8;
        for (uint32_t b = 0; b < 8; ++b)
            MergePasses(data + 2 * b * part, n - 3, sign, t);
        RadixPass<8>(data, size, part, sign, t);
        return;
    }
    if (n < 1)
        return;
    RadixPass<2>(data, size, 1, sign, t);
    uint32_t L = 2;
    if ((n - 1) % 3 == 1) {
        RadixPass<2>(data, size, L, sign, t);
        L *= 2;
    } else if ((n - 1) % 3 == 2) {
        RadixPass<4>(data, size, L, sign, t);
        L *= 4;
    }
    for (; L < size; L *= 8)
        RadixPass<8>(data, size, L, sign, t);
}

// In-place complex transform of 2^n points; sign -1 forward, +1 inverse; `scale` multiplies every
// value in the reordering pass. Twiddles come from the cosine table of `tableN` (tableN >= n).
void ComplexTransform(float* data, int n, float sign, float scale, int tableN) noexcept
{
    const uint32_t size = uint32_t(1) << n;
    const uint16_t* swaps = n <= kSwapLimit ? g_swaps[n] : nullptr;
    if (swaps && scale == 1.0f) {
        // Bit-reversal permutation from the list of exchanges.
        for (; swaps[0] != swaps[1]; swaps += 2) {
            float* a = data + 2 * uint32_t(swaps[0]);
            float* b = data + 2 * uint32_t(swaps[1]);
            const float t0 = a[0], t1 = a[1];
            a[0] = b[0];
            a[1] = b[1];
            b[0] = t0;
            b[1] = t1;
        }
        const Tables t{g_cosine[tableN], (uint32_t(1) << tableN) / 4, tableN};
        MergePasses(data, n, sign, t);
        return;
    }
    // Bit-reversal permutation with the square-root-sized table, scaling on the way.
    const int tableK = n / 2;
    const uint16_t* table = tableK >= 2 ? g_reverse[tableK] : nullptr;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t r = table ? ReverseBits(i, n, table, tableK - 1) : ReverseBitsPlain(i, n);
        if (r > i) {
            const float t0 = data[2 * i], t1 = data[2 * i + 1];
            data[2 * i] = data[2 * r] * scale;
            data[2 * i + 1] = data[2 * r + 1] * scale;
            data[2 * r] = t0 * scale;
            data[2 * r + 1] = t1 * scale;
        } else if (r == i && scale != 1.0f) {
            data[2 * i] *= scale;
            data[2 * i + 1] *= scale;
        }
    }
    const Tables t{g_cosine[tableN], (uint32_t(1) << tableN) / 4, tableN};
    MergePasses(data, n, sign, t);
}

}  // namespace

int FFTInitTables(int n)
{
    if (n < 0 || n > 31)
        return 1;
    if (g_cosine[n])
        return 0;
    int result = 0;
    if (n > 30 || MakeCosine(n) != 0)
        result = 2;
    if (n >= 2 && MakeReverse(n / 2) != 0)
        result = 2;
    if (n >= 3 && MakeReverse((n - 1) / 2) != 0)
        result = 2;
    // The complex transforms of n points and, inside the real ones, of n - 1.
    if (MakeSwaps(n) != 0 || MakeSwaps(n - 1) != 0)
        result = 2;
    return result;
}

void FFTFreeTables()
{
    for (float*& table : g_cosine) {
        delete[] table;
        table = nullptr;
    }
    for (uint16_t*& table : g_reverse) {
        delete[] table;
        table = nullptr;
    }
    for (uint16_t*& table : g_swaps) {
        delete[] table;
        table = nullptr;
    }
}

bool FFTHasTables(int n)
{
    return n >= 0 && n <= 30 && g_cosine[n] && (n < 4 || g_reverse[n / 2]) && (n < 5 || g_reverse[(n - 1) / 2]);
}

void FFTComplexForward(float* data, int n, int count) noexcept
{
    if (!FFTHasTables(n) || !data)
        return;
    const uint32_t stride = uint32_t(2) << n;
    for (int c = 0; c < count; ++c)
        ComplexTransform(data + size_t(c) * stride, n, -1.0f, 1.0f, n);
}

void FFTComplexInverse(float* data, int n, int count) noexcept
{
    if (!FFTHasTables(n) || !data)
        return;
    const uint32_t stride = uint32_t(2) << n;
    const float scale = 1.0f / float(uint32_t(1) << n);
    for (int c = 0; c < count; ++c)
        ComplexTransform(data + size_t(c) * stride, n, 1.0f, scale, n);
}

void FFTRealForward(float* data, int n, int count) noexcept
{
    if (!FFTHasTables(n) || !data)
        return;
    const uint32_t size = uint32_t(1) << n;
    for (int c = 0; c < count; ++c) {
        float* x = data + size_t(c) * size;
        if (n == 0)
            continue;
        // The N reals as N/2 complex values z(j) = x(2j) + i x(2j+1), transformed by the inner
        // complex transform with the twiddles of the size-N table (stride 2).
        ComplexTransform(x, n - 1, -1.0f, 1.0f, n);
        const float* cosine = g_cosine[n];
        const uint32_t quarter = size / 4;
        const uint32_t halfN = size / 2;
        const float z0r = x[0], z0i = x[1];
        x[0] = z0r + z0i;  // DC
        x[1] = z0r - z0i;  // Nyquist
        // Separate the spectra of the even and odd samples: X(k) = E(k) + W^k O(k), with
        // E = (Z(k) + conj Z(N/2-k)) / 2, O = -i (Z(k) - conj Z(N/2-k)) / 2, W = e^(-2 pi i / N).
        for (uint32_t k = 1; k <= halfN / 2; ++k) {
            const uint32_t m = halfN - k;
            float* zk = x + 2 * k;
            float* zm = x + 2 * m;
            const float er = 0.5f * (zk[0] + zm[0]), ei = 0.5f * (zk[1] - zm[1]);
            const float orr = 0.5f * (zk[1] + zm[1]), oi = -0.5f * (zk[0] - zm[0]);
            float c, s;
            Twiddle(cosine, quarter, k, c, s);  // W^k = c - i s
            const float tr = orr * c + oi * s, ti = oi * c - orr * s;
            // X(N/2-k) = conj(E(k)) - conj(W^k O(k)) by the symmetry of real input.
            zk[0] = er + tr;
            zk[1] = ei + ti;
            if (m != k) {
                zm[0] = er - tr;
                zm[1] = -(ei - ti);
            }
        }
    }
}

void FFTRealInverse(float* data, int n, int count) noexcept
{
    if (!FFTHasTables(n) || !data)
        return;
    const uint32_t size = uint32_t(1) << n;
    for (int c = 0; c < count; ++c) {
        float* x = data + size_t(c) * size;
        if (n == 0)
            continue;
        const float* cosine = g_cosine[n];
        const uint32_t quarter = size / 4;
        const uint32_t halfN = size / 2;
        // Rebuild Z(k) = E(k) + i O(k) with E = (X(k) + conj X(N/2-k)) / 2 and
        // O = W^-k (X(k) - conj X(N/2-k)) / 2; the inner inverse then scales by 2/N.
        const float x0 = x[0], xh = x[1];
        const float e0 = 0.5f * (x0 + xh), o0 = 0.5f * (x0 - xh);
        x[0] = e0;
        x[1] = o0;
        for (uint32_t k = 1; k <= halfN / 2; ++k) {
            const uint32_t m = halfN - k;
            float* xk = x + 2 * k;
            float* xm = x + 2 * m;
            const float er = 0.5f * (xk[0] + xm[0]), ei = 0.5f * (xk[1] - xm[1]);
            const float dr = 0.5f * (xk[0] - xm[0]), di = 0.5f * (xk[1] + xm[1]);
            float c, s;
            Twiddle(cosine, quarter, k, c, s);  // W^-k = c + i s
            const float orr = dr * c - di * s, oi = dr * s + di * c;
            // Z(k) = E + i O; Z(N/2-k) = conj(E) + i conj(O) since E(N/2-k) = conj E(k), likewise O.
            xk[0] = er - oi;
            xk[1] = ei + orr;
            if (m != k) {
                xm[0] = er + oi;
                xm[1] = -ei + orr;
            }
        }
        ComplexTransform(x, n - 1, 1.0f, 2.0f / float(size), n);
    }
}

void FFTMultiplySpectra(const float* a, const float* b, float* out, int N) noexcept
{
    if (N < 1)
        return;
    out[0] = a[0] * b[0];
    if (N >= 2)
        out[1] = a[1] * b[1];
    if (N >= 4)
        ComplexMultiply(a + 2, b + 2, out + 2, N / 2 - 1);
}
