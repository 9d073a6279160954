// The loudness analyser: its windows, percentile and level, and what it leaves unmeasured.
#include "deck/analysis/gain_analyser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Feeds `seconds` of a sine of peak `amplitude` in blocks of 5159 frames. Returns: the result.
double MeasureSine(CGainAnalyser& analyser, double rate, double seconds, double frequency, double amplitude)
{
    const int64_t total = int64_t(seconds * rate);
    analyser.Init(rate, double(total), 11232);
    std::vector<float> left(5159), right(5159);
    for (int64_t at = 0; at < total; at += 5159) {
        int n = int(std::min<int64_t>(5159, total - at));
        for (int i = 0; i < n; ++i)
            left[size_t(i)] = right[size_t(i)] =
                float(amplitude * std::sin(2 * M_PI * frequency * double(at + i) / rate));
        analyser.AddBlock(left.data(), right.data(), n);
    }
    return analyser.GetResult();
}

}  // namespace

TEST(GainAnalyser, WindowsOfATenSecondSong)
{
    CGainAnalyser analyser;
    MeasureSine(analyser, 44100, 10.0, 1000, 0.5);
    EXPECT_EQ(analyser.GetWindowFrames(), 2205);
    EXPECT_EQ(analyser.GetWindowCapacity(), 205);
    EXPECT_EQ(analyser.GetWindowCount(), 200);
}

TEST(GainAnalyser, LevelOfATone)
{
    // The weighting is 0 dB at 1 kHz: a sine of peak 0.5 has a mean square of -9.03 dB.
    for (double rate : {44100.0, 48000.0, 32000.0, 22050.0, 8000.0}) {
        CGainAnalyser analyser;
        EXPECT_NEAR(MeasureSine(analyser, rate, 3.0, 1000, 0.5), -18.0 + 9.03, 0.05) << rate;
    }
    // Twice the amplitude, 6 dB less gain.
    CGainAnalyser a, b;
    EXPECT_NEAR(MeasureSine(a, 44100, 3.0, 440, 0.2) - MeasureSine(b, 44100, 3.0, 440, 0.4), 6.02, 0.02);
}

TEST(GainAnalyser, WhatIsNotMeasured)
{
    // A rate outside the table.
    CGainAnalyser unsupported;
    EXPECT_EQ(MeasureSine(unsupported, 96000, 2.0, 1000, 0.5), 0.0);
    EXPECT_TRUE(unsupported.IsUnsupportedRate());
    // Digital silence gets no gain instead of +82 dB.
    CGainAnalyser silence;
    EXPECT_EQ(MeasureSine(silence, 44100, 2.0, 1000, 0.0), 0.0);
    EXPECT_TRUE(silence.IsSilent());
    // Shorter than one window.
    CGainAnalyser shortSong;
    EXPECT_EQ(MeasureSine(shortSong, 44100, 0.03, 1000, 0.5), 0.0);
    EXPECT_EQ(shortSong.GetWindowCount(), 0);
    // A block larger than the buffers ends the analysis.
    CGainAnalyser oversized;
    oversized.Init(44100, 44100 * 5, 1024);
    std::vector<float> block(2048, 0.25f);
    oversized.AddBlock(block.data(), block.data(), 2048);
    EXPECT_FALSE(oversized.IsInitialised());
    EXPECT_EQ(oversized.GetResult(), 0.0);
    // An empty song.
    CGainAnalyser empty;
    empty.Init(44100, 0, 11232);
    EXPECT_FALSE(empty.IsInitialised());
    EXPECT_EQ(empty.GetResult(), 0.0);
}

TEST(GainAnalyser, OneWindowSong)
{
    // 1.5 windows: one stored window, whose level is the result.
    CGainAnalyser analyser;
    double result = MeasureSine(analyser, 44100, 0.075, 1000, 0.5);
    EXPECT_EQ(analyser.GetWindowCount(), 1);
    // The filter's start-up lowers the first window a little.
    EXPECT_NEAR(result, -18.0 + 9.03, 0.5);
}
