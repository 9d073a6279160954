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

// cos and sin of 2 pi j / N for 0 <= j < N/2, read from the cosine table of size N.
inline void Twiddle(const float* cosine, uint32_t quarter, uint32_t j, float& c, float& s) noexcept
{
    if (j <= quarter) {
        c = cosine[j];
        s = cosine[quarter - j];
    } else {
        c = -cosine[2 * quarter - j];
        s = cosine[j - quarter];
    }
}

// In-place complex transform of 2^n points; sign -1 forward, +1 inverse; `scale` multiplies every
// value in the reordering pass. Twiddles come from the cosine table of `tableN` (tableN >= n),
// stepping by 2^(tableN - n).
void ComplexTransform(float* data, int n, float sign, float scale, int tableN) noexcept
{
    const uint32_t size = uint32_t(1) << n;
    if (n == 0) {
        data[0] *= scale;
        data[1] *= scale;
        return;
    }
    // Bit-reversal permutation with the square-root-sized table, scaling on the way.
    const int tableK = n / 2;
    const uint16_t* table = tableK >= 2 ? g_reverse[tableK] : nullptr;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t r = table ? ReverseBits(i, n, table, tableK - 1) : ReverseBitsPlain(i, n);
        if (r > i) {
            float t0 = data[2 * i], t1 = data[2 * i + 1];
            data[2 * i] = data[2 * r] * scale;
            data[2 * i + 1] = data[2 * r + 1] * scale;
            data[2 * r] = t0 * scale;
            data[2 * r + 1] = t1 * scale;
        } else if (r == i && scale != 1.0f) {
            data[2 * i] *= scale;
            data[2 * i + 1] *= scale;
        }
    }
    const float* cosine = g_cosine[tableN];
    const uint32_t quarter = (uint32_t(1) << tableN) / 4;
    for (int stage = 1; stage <= n; ++stage) {
        const uint32_t half = uint32_t(1) << (stage - 1);
        const uint32_t step = uint32_t(1) << (tableN - stage);   // twiddle index stride
        for (uint32_t j = 0; j < half; ++j) {
            float c, s;
            if (quarter == 0) {   // tableN <= 1: only the twiddle 1 is used
                c = 1.0f;
                s = 0.0f;
            } else {
                Twiddle(cosine, quarter, j * step, c, s);
            }
            const float wr = c, wi = sign * s;
            for (uint32_t k = j; k < size; k += 2 * half) {
                float* a = data + 2 * k;
                float* b = data + 2 * (k + half);
                const float tr = b[0] * wr - b[1] * wi;
                const float ti = b[0] * wi + b[1] * wr;
                b[0] = a[0] - tr;
                b[1] = a[1] - ti;
                a[0] += tr;
                a[1] += ti;
            }
        }
    }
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
}

bool FFTHasTables(int n)
{
    return n >= 0 && n <= 30 && g_cosine[n] && (n < 4 || g_reverse[n / 2]) && (n < 5 || g_reverse[(n - 1) / 2]);
}

void FFTComplexForward(float* data, int n, int count) noexcept
{
    const uint32_t stride = uint32_t(2) << n;
    for (int c = 0; c < count; ++c)
        ComplexTransform(data + size_t(c) * stride, n, -1.0f, 1.0f, n);
}

void FFTComplexInverse(float* data, int n, int count) noexcept
{
    const uint32_t stride = uint32_t(2) << n;
    const float scale = 1.0f / float(uint32_t(1) << n);
    for (int c = 0; c < count; ++c)
        ComplexTransform(data + size_t(c) * stride, n, 1.0f, scale, n);
}

void FFTRealForward(float* data, int n, int count) noexcept
{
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
        x[0] = z0r + z0i;   // DC
        x[1] = z0r - z0i;   // Nyquist
        // Separate the spectra of the even and odd samples: X(k) = E(k) + W^k O(k), with
        // E = (Z(k) + conj Z(N/2-k)) / 2, O = -i (Z(k) - conj Z(N/2-k)) / 2, W = e^(-2 pi i / N).
        for (uint32_t k = 1; k <= halfN / 2; ++k) {
            const uint32_t m = halfN - k;
            float* zk = x + 2 * k;
            float* zm = x + 2 * m;
            const float er = 0.5f * (zk[0] + zm[0]), ei = 0.5f * (zk[1] - zm[1]);
            const float orr = 0.5f * (zk[1] + zm[1]), oi = -0.5f * (zk[0] - zm[0]);
            float c, s;
            Twiddle(cosine, quarter, k, c, s);   // W^k = c - i s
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
            Twiddle(cosine, quarter, k, c, s);   // W^-k = c + i s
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
