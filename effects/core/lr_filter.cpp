/*
 * Computes second-order low-pass and high-pass coefficients and runs the recursion one sample at a
 * time. Both constructors divide by the d from prewarp, so a0 stays 1 and run can leave it out.
 */
#include "effects/core/lr_filter.h"

#include <cmath>

lr2_section::design lr2_section::prewarp(uint32_t cutoffHz, uint32_t sampleRate)
{
    double fc = cutoffHz;
    double fs = sampleRate;
    double wc = 2.0 * M_PI * fc;
    // The tangent makes the digital response match the analog one at the cutoff: at fc = fs / 4 it
    // is 1 and k equals wc. A cutoff of 0 would give 0 / 0.
    double k = wc / std::tan(M_PI * fc / fs);
    double d = k * k + 2.0 * k * wc + wc * wc;
    return {wc, k, d};
}

lr2_lpf::lr2_lpf(uint32_t cutoffHz, uint32_t sampleRate)
{
    design p = prewarp(cutoffHz, sampleRate);
    double w2 = p.wc * p.wc;
    b0 = w2 / p.d;
    b1 = 2.0 * w2 / p.d;
    b2 = w2 / p.d;
    a1 = (2.0 * w2 - 2.0 * p.k * p.k) / p.d;
    a2 = (p.k * p.k - 2.0 * p.k * p.wc + w2) / p.d;
}

lr2_hpf::lr2_hpf(uint32_t cutoffHz, uint32_t sampleRate)
{
    design p = prewarp(cutoffHz, sampleRate);
    double k2 = p.k * p.k;
    double w2 = p.wc * p.wc;
    b0 = k2 / p.d;
    b1 = -2.0 * k2 / p.d;
    // The three numerator terms sum to 0, so a constant input settles to silence.
    b2 = k2 / p.d;
    a1 = (2.0 * w2 - 2.0 * k2) / p.d;
    a2 = (k2 - 2.0 * p.k * p.wc + w2) / p.d;
}

void lr2_section::run(state& s, float& sample) noexcept
{
    // Adding and removing a tiny offset in single precision flushes values too small to matter to 0,
    // which keeps the recursion out of slow denormal numbers.
    constexpr float tiny = 1e-20f;
    float in = (sample + tiny) - tiny;
    double x = in;
    double y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
    float out = (static_cast<float>(y) + tiny) - tiny;
    sample = out;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = static_cast<float>(y);
}
