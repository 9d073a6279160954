/*
 * Arithmetic on plain values and caller-owned arrays, with no state kept between calls. The
 * complex product and the transposition work through fixed-size blocks and then finish the
 * remainder singly, so counts need not be multiples of the block. Output arrays must be large
 * enough beforehand, as their size is not checked.
 */
#include "foundation/numeric.h"

#include <cmath>

void ComplexMultiply(const float* a, const float* b, float* out, int count) noexcept
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        for (int u = 0; u < 4; ++u) {
            const int i = 2 * (k + u);
            // All four inputs are read before either output is written, which lets out be a or b.
            const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
            out[i] = ar * br - ai * bi;
            out[i + 1] = ai * br + ar * bi;
        }
    }
    for (; k < count; ++k) {
        const int i = 2 * k;
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        out[i] = ar * br - ai * bi;
        out[i + 1] = ai * br + ar * bi;
    }
}

// Truncates, then adds 1 if converting back shows a lost fraction: 2.25 becomes 2, then 3. The
// limit 2147483520 is the largest float below 2^31, and the negated first test also catches NaN.
int CeilPositive(float x) noexcept
{
    // Values outside the int range (and NaN) are limited instead of overflowing the conversion.
    if (!(x > -2147483520.0f))
        return x < 0.0f ? -2147483520 : 0;
    if (x >= 2147483520.0f)
        return 2147483520;
    const int whole = int(x);
    return float(whole) != x ? whole + 1 : whole;
}

double PositiveModulo(double x, int m) noexcept
{
    if (m == 0)
        return 0.0;
    if (x >= 0.0)
        return std::fmod(x, double(m));
    // With m = 5, -1 gives 5 - 1 = 4.
    return double(m) - std::fmod(-x, double(m));
}

void ExtendRect(ShortRect* rect, int16_t x, int16_t y) noexcept
{
    if (!rect)
        return;
    // The edges are tested independently, so a rectangle that starts with left above right takes
    // both from its first point.
    if (x < rect->left)
        rect->left = x;
    if (x > rect->right)
        rect->right = x;
    if (y < rect->top)
        rect->top = y;
    if (y > rect->bottom)
        rect->bottom = y;
}

uint32_t BlendColors(uint32_t a, uint32_t b, int alpha) noexcept
{
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // The weights add up to 255 but the shift divides by 256: 255 at alpha 0 gives 65025 >> 8
        // = 254.
        const uint32_t c = ((ca * uint32_t(255 - alpha) + cb * uint32_t(alpha)) >> 8) & 0xFF;
        result |= c << shift;
    }
    return result;
}

void IntToDecimalText(int value, char16_t* output) noexcept
{
    if (!output)
        return;
    char16_t digits[10];
    int count = 0;
    unsigned v = value < 0 ? 0u : unsigned(value);
    // Digits come out lowest first (305 as 5, 0, 3) and are reversed below; testing at the end
    // lets 0 produce one digit.
    do {
        digits[count++] = char16_t(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < count; ++i)
        output[i] = digits[count - 1 - i];
    output[count] = 0;
}

namespace {

// Each block writes Block neighbouring destination elements per column; with 10 rows and Block 8,
// rows 8 and 9 go singly. Source and destination must not overlap.
template <typename T, int Block>
void Transpose(const T* source, int sourceStride, T* destination, int destinationStride, int rows, int columns)
{
    int r = 0;
    for (; r + Block <= rows; r += Block)
        for (int c = 0; c < columns; ++c)
            for (int u = 0; u < Block; ++u)
                destination[size_t(c) * destinationStride + r + u] = source[size_t(r + u) * sourceStride + c];
    for (; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            destination[size_t(c) * destinationStride + r] = source[size_t(r) * sourceStride + c];
}

}  // namespace

void TransposeBlock8(const uint32_t* source, int sourceStride, uint32_t* destination, int destinationStride, int rows,
                     int columns) noexcept
{
    Transpose<uint32_t, 8>(source, sourceStride, destination, destinationStride, rows, columns);
}

void TransposeBlock4(const uint64_t* source, int sourceStride, uint64_t* destination, int destinationStride, int rows,
                     int columns) noexcept
{
    Transpose<uint64_t, 4>(source, sourceStride, destination, destinationStride, rows, columns);
}
