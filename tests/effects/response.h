#pragma once
// Frequency-response helpers for the DSP tests: the gain a block processor applies to a sine, measured
// by a least-squares fit of a sine and cosine at the test frequency (exact for a pure tone, whatever the
// window length), and the analytic response of a biquad.

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

constexpr double kTestRate = 44100.0;

struct Biquad {
    double b0, b1, b2, a1, a2;  // normalised, a0 = 1
};

inline std::complex<double> BiquadResponse(const Biquad& q, double f, double fs = kTestRate)
{
    std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / fs);
    return (q.b0 + q.b1 * z + q.b2 * z * z) / (1.0 + q.a1 * z + q.a2 * z * z);
}

inline double ToDb(double gain) { return 20.0 * std::log10(gain); }

// Amplitude of the component at `f` in x[0..n).
inline double ToneAmplitude(const float* x, int n, double f, double fs = kTestRate)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int i = 0; i < n; ++i) {
        double c = std::cos(2.0 * M_PI * f * i / fs);
        double s = std::sin(2.0 * M_PI * f * i / fs);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[i] * c;
        xs += x[i] * s;
    }
    double det = cc * ss - cs * cs;
    double a = (xc * ss - xs * cs) / det;
    double b = (xs * cc - xc * cs) / det;
    return std::hypot(a, b);
}

// Runs a stereo sine of amplitude `level` through `process` (interleaved blocks of `blockFrames`) for
// `settle` + `measure` frames and returns the left channel's gain in dB over the last `measure` frames.
inline double MeasureGainDb(const std::function<void(float*, int)>& process, double f, int settle = 16384,
                            int measure = 8192, int blockFrames = 512, float level = 0.25f)
{
    const int total = settle + measure;
    std::vector<float> out;
    out.reserve(total);
    std::vector<float> block(2 * blockFrames);
    for (int start = 0; start < total; start += blockFrames) {
        int n = std::min(blockFrames, total - start);
        for (int i = 0; i < n; ++i) {
            float v = level * static_cast<float>(std::sin(2.0 * M_PI * f * (start + i) / kTestRate));
            block[2 * i] = v;
            block[2 * i + 1] = v;
        }
        process(block.data(), n);
        for (int i = 0; i < n; ++i)
            out.push_back(block[2 * i]);
    }
    std::vector<float> tail(out.end() - measure, out.end());
    // The input's phase at the window start does not matter: the fit measures the amplitude only.
    return ToDb(ToneAmplitude(tail.data(), measure, f) / level);
}

// The cookbook low-pass or high-pass at whole-hertz cutoff `f` and quality `q`.
inline Biquad CookbookFilter(bool highPass, double f, double q, double fs = kTestRate)
{
    double w = 2.0 * M_PI * std::trunc(f) / fs;
    double sn = std::sin(w), cs = std::cos(w);
    double alpha = sn / (2.0 * q);
    double a0 = 1.0 + alpha;
    double b0 = highPass ? (1.0 + cs) / 2.0 : (1.0 - cs) / 2.0;
    double b1 = highPass ? -(1.0 + cs) : 1.0 - cs;
    return {b0 / a0, b1 / a0, b0 / a0, -2.0 * cs / a0, (1.0 - alpha) / a0};
}

// Linkwitz-Riley second-order sections, from their design formula.
inline Biquad LinkwitzRiley(bool highPass, double fc, double fs = kTestRate)
{
    double wc = 2.0 * M_PI * fc;
    double k = wc / std::tan(M_PI * fc / fs);
    double d = k * k + 2.0 * k * wc + wc * wc;
    double a1 = (2.0 * wc * wc - 2.0 * k * k) / d;
    double a2 = (k * k - 2.0 * k * wc + wc * wc) / d;
    if (highPass)
        return {k * k / d, -2.0 * k * k / d, k * k / d, a1, a2};
    return {wc * wc / d, 2.0 * wc * wc / d, wc * wc / d, a1, a2};
}

// The three-band crossover's response: low band = low-pass at the low crossover times the all-pass
// (low-pass minus high-pass) at the high one; mid = the negated high-pass at the low crossover,
// low-passed at the high one; high = that negated signal high-passed at the high one, subtracted.
inline double CrossoverGainDb(double f, double low, double mid, double high, double lowHz = 300, double highHz = 4000)
{
    auto lpLow = BiquadResponse(LinkwitzRiley(false, lowHz), f);
    auto hpLow = BiquadResponse(LinkwitzRiley(true, lowHz), f);
    auto lpHigh = BiquadResponse(LinkwitzRiley(false, highHz), f);
    auto hpHigh = BiquadResponse(LinkwitzRiley(true, highHz), f);
    auto sum = lpLow * (lpHigh - hpHigh) * low - hpLow * lpHigh * mid + hpLow * hpHigh * high;
    return ToDb(std::abs(sum));
}
