#pragma once
// Fast Fourier transforms for power-of-two sizes on 32-bit floats, in place, with precomputed
// tables per size. Sizes are given as their base-2 logarithm n (N = 2^n).
// Complex data: interleaved (real, imaginary) pairs, 2N floats per transform.
// Real data: N floats; the forward transform leaves the packed spectrum
//   [X0, X(N/2), Re X1, Im X1, ..., Re X(N/2-1), Im X(N/2-1)].
// `count` transforms of one size run back to back (2N or N floats apart). A size whose tables were
// not prepared with FFTInitTables leaves the data unchanged.
// Thread: the tables are prepared on the main thread before any transform runs and freed after
// the users stopped; the transforms read them without locks, allocate nothing and are noexcept.

#include <cstdint>

// Returns: 1 for n outside 0..31, 2 when an allocation failed, else 0 (also when already prepared).
// Sizes up to 2^30 complex points can be transformed; larger n only prepare the cosine table.
int FFTInitTables(int n);
void FFTFreeTables();
// Returns: whether the tables of size n are prepared.
bool FFTHasTables(int n);

// X(k) = sum x(j) e^(-2 pi i j k / N), unscaled.
void FFTComplexForward(float* data, int n, int count) noexcept;
// x(j) = (1/N) sum X(k) e^(+2 pi i j k / N).
void FFTComplexInverse(float* data, int n, int count) noexcept;
// Forward transform of N real values (unscaled), packed result.
void FFTRealForward(float* data, int n, int count) noexcept;
// Exact inverse of FFTRealForward including the factor 1/N.
void FFTRealInverse(float* data, int n, int count) noexcept;
// Multiplies two packed real spectra of N points (circular convolution with the real transforms).
void FFTMultiplySpectra(const float* a, const float* b, float* out, int N) noexcept;
