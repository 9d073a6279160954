// The tempo detector on onset records made by hand: range folding, the evidence it needs and the
// refinement of a tempo against the bars.
#include "deck/analysis/bpm_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr float kRps = 239.35f;  // sub-blocks per second at 44100 Hz

// Onset records of a whole song: an onset (flux in every band) every `interval` sub-blocks from
// `offset`, with a stronger one on every 4th.
std::vector<COnsetRecord> Pulse(double interval, int total, double offset = 10.0)
{
    std::vector<COnsetRecord> records(static_cast<size_t>(total));
    for (int k = 0;; ++k) {
        int s = int(std::floor(offset + k * interval));
        if (s >= total)
            break;
        COnsetRecord& r = records[size_t(s)];
        r.onset = true;
        r.strength = k % 4 == 0 ? 400 : 150;
        for (int j = 0; j < kBands; ++j)
            r.fluxLeft[j] = r.fluxRight[j] = 0.5f;
    }
    return records;
}

double DetectPulse(double bpm, int seconds, int preset)
{
    CBPMDetector detector;
    detector.Init(44100, 44100 * seconds, kRps);
    detector.SetRange(preset);
    std::vector<COnsetRecord> records = Pulse(60.0 * kRps / bpm, int(seconds * kRps));
    for (size_t at = 0; at + 28 <= records.size(); at += 28)
        detector.AddBlock(records.data() + at, 28);
    return detector.FoldToRange(detector.Detect());
}

}  // namespace

TEST(BPMDetector, FoldsIntoThePresetRange)
{
    struct Case {
        double bpm;
        int preset;
        double want;
    } cases[] = {
        {130, 1, 65}, {60, 5, 120},  {185.5, 0, 92.75}, {39.5, 0, 39.5}, {115.5, 1, 57.75}, {57.5, 1, 57.5},
        {20, 4, 160}, {400, 2, 100}, {0, 0, 0},         {-5, 3, 0},      {100001, 0, 0},    {128, 9, 128},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CBPMDetector::FoldToRange(c.bpm, c.preset), c.want) << c.bpm << " in preset " << c.preset;
}

TEST(BPMDetector, TempoOfAPulse)
{
    // Exact onset spacing at a whole-sub-block grid: the bar peak wins and the refinement holds.
    EXPECT_NEAR(DetectPulse(120.0, 60, 0), 120.0, 0.1);
    EXPECT_NEAR(DetectPulse(95.0, 60, 0), 95.0, 0.1);
    // Beyond 140 BPM a 4-beat bar is shorter than 411 sub-blocks: the 8-beat peak gives half the
    // tempo, which a pulse on every beat doubles back inside the range, as a range above it does.
    EXPECT_NEAR(DetectPulse(150.0, 60, 0), 150.0, 0.2);
    EXPECT_NEAR(DetectPulse(150.0, 60, 5), 150.0, 0.2);
}

TEST(BPMDetector, NeedsEvidence)
{
    CBPMDetector detector;
    // Nothing added.
    detector.Init(44100, 44100 * 30, kRps);
    EXPECT_EQ(detector.Detect(), 0.0);
    // One onset every 5 s: every distance lies beyond the histogram, so nothing is voted.
    detector.Reset();
    detector.Init(44100, 44100 * 60, kRps);
    std::vector<COnsetRecord> sparse = Pulse(5.0 * kRps, int(60 * kRps));
    detector.AddBlock(sparse.data(), int(sparse.size()));
    EXPECT_EQ(detector.GetVotes(), 0);
    EXPECT_EQ(detector.Detect(), 0.0);
    // Songs of 0 or more than 900 seconds are not analysed.
    CBPMDetector empty;
    empty.Init(44100, 44100 / 2, kRps);
    EXPECT_FALSE(empty.IsInitialised());
    empty.Init(44100, 44100 * 901, kRps);
    EXPECT_FALSE(empty.IsInitialised());
    empty.Init(0, 1000, kRps);
    EXPECT_FALSE(empty.IsInitialised());
}

TEST(BPMDetector, PeaksOfTheHistogram)
{
    CBPMDetector detector;
    detector.Init(44100, 44100 * 60, kRps);
    std::vector<COnsetRecord> records = Pulse(119.675, int(60 * kRps));  // 120 BPM
    detector.AddBlock(records.data(), int(records.size()));
    detector.FindPeaks();
    ASSERT_GE(detector.GetPeakCount(), 6);
    // Peaks at the beat and its multiples, at least 15 sub-blocks apart.
    const CBPMDetector::Peak* peaks = detector.GetPeaks();
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(peaks[i].centre, 119.675 * (i + 1), 1.5) << i;
}

TEST(BPMDetector, RefineKeepsATempoWithoutAlignedBars)
{
    CBPMDetector detector;
    detector.Init(44100, 44100 * 10, kRps);
    // Only two onsets: fewer than three aligned bars.
    std::vector<COnsetRecord> records(static_cast<size_t>(10 * kRps));
    records[100].onset = records[1100].onset = true;
    records[100].strength = records[1100].strength = 300;
    detector.AddBlock(records.data(), int(records.size()));
    EXPECT_EQ(detector.Refine(123.4, 1.0), 123.4);
    EXPECT_EQ(detector.Refine(0.0, 1.0), 0.0);
}
