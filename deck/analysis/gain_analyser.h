#pragma once
// CGainAnalyser: a song's automatic gain, the dB that bring its loud passages to a common level.
// The stereo audio passes through an equal-loudness filter (a 10th-order Yule-Walk stage and a
// 2nd-order Butterworth high-pass at 150 Hz); the mean square of the filtered signal is kept per 50 ms
// window; the result is -18 dB minus the mean level of the windows between the 95th and the 96th
// percentile.
//
// Sample rates: 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025 and 8000 Hz; others are not
// analysed. Thread: one at a time (the overview filler's thread); AddBlock never allocates.

#include <cstdint>

class CGainAnalyser {
public:
    static constexpr int kHistory = 10;
    static constexpr int kYuleCoefficients = 21;
    static constexpr int kButterCoefficients = 5;
    static constexpr int kRateCount = 9;

    CGainAnalyser() = default;
    ~CGainAnalyser();
    CGainAnalyser(const CGainAnalyser&) = delete;
    CGainAnalyser& operator=(const CGainAnalyser&) = delete;

    // Ignored while initialised. Stays uninitialised for an empty song, a rate outside the table or
    // no room for frames.
    void Init(double rate, double sampleCount, int32_t maxFrames);
    void Reset() { m_initialised = false; }
    bool IsInitialised() const { return m_initialised; }
    bool IsUnsupportedRate() const { return m_unsupportedRate; }
    // Filters `frames` frames of both channels and accumulates their windows. A block longer than
    // the buffers ends the analysis of this song (its result becomes 0).
    void AddBlock(const float* left, const float* right, int32_t frames);
    // Returns: the gain in dB, or 0 when nothing could be measured.
    double GetResult();
    // Returns: true when every window holds digital silence (or none was measured).
    bool IsSilent() const;

    int32_t GetWindowCount() const { return m_windowCount; }
    int32_t GetWindowCapacity() const { return m_windowCapacity; }
    int32_t GetWindowFrames() const { return m_windowFrames; }
    // Returns: the table index of `rate` (truncated), or -1.
    static int RateIndex(double rate);
    // The filter coefficients of a table index, interleaved b0, a1, b1, a2, b2, ... (a0 = 1).
    static const float* YuleCoefficients(int rateIndex);
    static const float* ButterCoefficients(int rateIndex);

private:
    void FreeBuffers();

    int m_rateIndex = 0;
    bool m_initialised = false;
    bool m_unsupportedRate = false;
    double m_sumSquares = 0.0;
    int32_t m_samplesInWindow = 0;
    int32_t m_windowFrames = 2205;
    double* m_windowValues = nullptr;
    int32_t m_windowCapacity = 0;
    int32_t m_windowCount = 0;
    int32_t m_blocksAdded = 0;
    int32_t m_maxFrames = 0;
    int32_t m_bufferFrames = 0;
    // Input, Yule-Walk output and Butterworth output per channel; the first 10 samples carry history.
    float* m_buffers[6] = {};
};
