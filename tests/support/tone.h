#pragma once
// How strong a frequency is in a signal, for tests that check what a decoder or resampler puts out.

#include <cmath>
#include <vector>

namespace nuvio_test {

// The amplitude of the sine of `frequency` Hz in `x` at `rate` (exact when `x` holds whole periods).
inline double ToneAmplitude(const std::vector<float>& x, double frequency, double rate)
{
    double re = 0, im = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(2 * M_PI * frequency * double(i) / rate);
        im -= x[i] * std::sin(2 * M_PI * frequency * double(i) / rate);
    }
    return x.empty() ? 0.0 : 2 * std::hypot(re, im) / double(x.size());
}

// The magnitude of `frequency` Hz in `x` under a Hann window (unscaled), which keeps a strong tone
// from leaking into the frequencies around it: for comparing levels within one signal.
inline double WindowedMagnitude(const std::vector<float>& x, double frequency, double rate)
{
    double re = 0, im = 0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        double w = n > 1 ? 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)) : 1.0;
        re += w * x[i] * std::cos(2 * M_PI * frequency * double(i) / rate);
        im -= w * x[i] * std::sin(2 * M_PI * frequency * double(i) / rate);
    }
    return std::hypot(re, im);
}

}  // namespace nuvio_test
