#pragma once
// CThreeBandSplitter: splits one channel into low, middle and high bands with two cascades of four
// one-pole low-pass stages, weights each band and sums them again. With all gains at 1 the output
// is the input delayed by three samples. Thread: one thread per splitter; Process allocates nothing.

class CThreeBandSplitter {
public:
    // Coefficients from the two corner frequencies; clears the state and sets the gains to 1.
    void Init(int lowFrequency, int highFrequency, int sampleRate);
    double Process(double sample) noexcept;

    double lf = 0.0;
    double f1p0 = 0.0, f1p1 = 0.0, f1p2 = 0.0, f1p3 = 0.0;
    double hf = 0.0;
    double f2p0 = 0.0, f2p1 = 0.0, f2p2 = 0.0, f2p3 = 0.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double lowGain = 1.0, middleGain = 1.0, highGain = 1.0;

    // Added once per sample at the first stage of each cascade so the poles never become denormal.
    static constexpr double kDenormalOffset = 1.0 / 4294967295.0;
};
