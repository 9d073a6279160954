#pragma once
// Small numeric and colour helpers. Thread: any; all are re-entrant and allocate nothing.

#include "foundation/big_rect.h"

#include <cstdint>

// out(k) = a(k) b(k) for `count` interleaved complex floats; out may be a or b.
void ComplexMultiply(const float* a, const float* b, float* out, int count) noexcept;

// The integer part of x (toward zero), plus 1 when x has a fraction: the ceiling for x >= 0
// (-1.5 gives 0). Values beyond the int range are limited to it; NaN gives 0.
int CeilPositive(float x) noexcept;

// 0 for m = 0; fmod(x, m) for x >= 0; m - fmod(-x, m) for x < 0 (so -m gives m).
double PositiveModulo(double x, int m) noexcept;

// Widens the rectangle to contain the point.
void ExtendRect(ShortRect* rect, int16_t x, int16_t y) noexcept;

// Per channel of 0xRRGGBB colours: (a (255 - alpha) + b alpha) >> 8; the top byte of the result is 0.
uint32_t BlendColors(uint32_t a, uint32_t b, int alpha) noexcept;

// Writes the decimal digits of 0 .. 2,147,483,647 and a terminating zero unit (at most 11 units).
// A negative value writes "0".
void IntToDecimalText(int value, char16_t* output) noexcept;

// Copies a rows x columns matrix (row r at source + r x sourceStride elements) transposed into the
// destination (row c at destination + c x destinationStride). 32-bit and 64-bit elements.
void TransposeBlock8(const uint32_t* source, int sourceStride, uint32_t* destination, int destinationStride, int rows,
                     int columns) noexcept;
void TransposeBlock4(const uint64_t* source, int sourceStride, uint64_t* destination, int destinationStride, int rows,
                     int columns) noexcept;
