/*
 * Runs each sample through two low-pass cascades and gets the bands by subtraction, so Init has to
 * set the coefficients before the first Process call.
 */
#include "foundation/three_band_splitter.h"

#include <cmath>
#include <numbers>

void CThreeBandSplitter::Init(int lowFrequency, int highFrequency, int sampleRate)
{
    const double rate = sampleRate > 0 ? double(sampleRate) : 1.0;
    lf = 2.0 * std::sin(std::numbers::pi * (double(lowFrequency) / rate));
    hf = 2.0 * std::sin(std::numbers::pi * (double(highFrequency) / rate));
    f1p0 = f1p1 = f1p2 = f1p3 = 0.0;
    f2p0 = f2p1 = f2p2 = f2p3 = 0.0;
    s1 = s2 = s3 = 0.0;
    lowGain = middleGain = highGain = 1.0;
}

double CThreeBandSplitter::Process(double x) noexcept
{
    f1p0 += lf * (x - f1p0) + kDenormalOffset;
    // Each stage reads the value just updated by the stage before it, so the order matters.
    f1p1 += lf * (f1p0 - f1p1);
    f1p2 += lf * (f1p1 - f1p2);
    f1p3 += lf * (f1p2 - f1p3);
    const double l = f1p3;

    f2p0 += hf * (x - f2p0) + kDenormalOffset;
    f2p1 += hf * (f2p0 - f2p1);
    f2p2 += hf * (f2p1 - f2p2);
    f2p3 += hf * (f2p2 - f2p3);
    const double h = s3 - f2p3;

    const double m = s3 - (h + l);
    // Shifted oldest first, otherwise x would fill all three delays.
    s3 = s2;
    s2 = s1;
    s1 = x;
    return l * lowGain + m * middleGain + h * highGain;
}
