// Tap tempo: folding into the window chosen by the first interval, the average of the last ten
// tempos, the automatic stop after five beats and a fresh measurement after it.

#include <initializer_list>
#include <vector>

#include "audio/tap_tempo_control.h"
#include "foundation/clock.h"
#include "tests/bus/bus_fixture.h"

namespace {

uint32_t g_now = 1000;
uint32_t Now() { return g_now; }

class TapTempoTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        g_now = 1000;
        SetMillisecondSource(&Now);
    }
    void TearDown() override
    {
        SetMillisecondSource(nullptr);
        BusTest::TearDown();
    }
    // Taps once now and then after each interval.
    void TapIntervals(CTapTempoControl& tap, std::initializer_list<int> intervals)
    {
        tap.Tap();
        for (int ms : intervals) {
            g_now += static_cast<uint32_t>(ms);
            tap.Tap();
        }
    }
};

struct TapCase {
    const char* what;
    std::vector<int> intervals;
    double bpm;
    double windowLow;
    double windowHigh;
};

}  // namespace

TEST_F(TapTempoTest, IntervalsFoldIntoTheWindowOfTheFirstInterval)
{
    const TapCase cases[] = {
        {"steady 500 ms", {500, 500}, 120.0, 375.0, 750.0},
        {"a double interval folds back", {500, 500, 500, 1000}, 120.0, 375.0, 750.0},
        {"300 then 600 folds to 300", {300, 600, 600}, 200.0, 250.0, 500.0},
        {"a half interval folds up", {700, 700, 350}, 60000.0 / 700.0, 500.0, 1000.0},
        {"slow taps", {1200, 1200}, 50.0, 750.0, 1500.0},
        // The window boundaries of the first interval.
        {"first interval 400", {400, 400}, 150.0, 250.0, 500.0},
        {"first interval 401", {401, 401}, 60000.0 / 401.0, 375.0, 750.0},
        {"first interval 600", {600, 600}, 100.0, 500.0, 1000.0},
        {"first interval 800", {800, 800}, 75.0, 750.0, 1500.0},
        // Twelve taps at 500 ms and one after 600 ms: only the last ten folded tempos count.
        {"ring of ten",
         {500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 600},
         (9 * 120.0 + 100.0) / 10.0,
         375.0,
         750.0},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTapTempoControl tap;
        tap.Tap();
        for (int ms : c.intervals) {
            g_now += static_cast<uint32_t>(ms);
            tap.Tap();
        }
        EXPECT_NEAR(tap.GetAverage(), c.bpm, 1e-3);
        EXPECT_EQ(tap.GetWindowLow(), c.windowLow);
        EXPECT_EQ(tap.GetWindowHigh(), c.windowHigh);
        EXPECT_EQ(tap.GetState(), 2);
    }
}

TEST_F(TapTempoTest, FirstAverageFromTheThirdTapAndSameMillisecondTapsIgnored)
{
    CTapTempoControl tap;
    TapIntervals(tap, {500});
    EXPECT_EQ(tap.GetAverage(), 0.0);
    EXPECT_EQ(tap.GetState(), 2);
    g_now += 500;
    tap.Tap();
    EXPECT_DOUBLE_EQ(tap.GetAverage(), 120.0);
    tap.Tap();  // same millisecond
    EXPECT_DOUBLE_EQ(tap.GetAverage(), 120.0);
    EXPECT_EQ(tap.GetAveragedTaps(), 1);
}

TEST_F(TapTempoTest, StopsAfterFiveBeatsWithoutATapAndStartsAfresh)
{
    CTapTempoControl tap;
    TapIntervals(tap, {500, 500, 500});
    EXPECT_TRUE(tap.IsRunning());
    g_now += 2500;  // exactly five beats: still running
    gTaskList->RunDue();
    EXPECT_EQ(tap.GetState(), 2);
    g_now += 1;
    gTaskList->RunDue();
    EXPECT_EQ(tap.GetState(), 0);
    EXPECT_FALSE(tap.IsRunning());
    EXPECT_DOUBLE_EQ(tap.GetAverage(), 120.0);  // kept until the next tap

    // The next tap starts a new measurement: the old average is gone.
    g_now += 10000;
    tap.Tap();
    EXPECT_EQ(tap.GetAverage(), 0.0);
    EXPECT_EQ(tap.GetState(), 1);
    g_now += 400;
    tap.Tap();
    g_now += 400;
    tap.Tap();
    EXPECT_DOUBLE_EQ(tap.GetAverage(), 150.0);
}

TEST_F(TapTempoTest, TapsAcrossTheClockWrap)
{
    g_now = kMillisecondWrap - 700;
    CTapTempoControl tap;
    TapIntervals(tap, {500});
    g_now = (g_now + 500) % kMillisecondWrap;
    tap.Tap();
    EXPECT_DOUBLE_EQ(tap.GetAverage(), 120.0);
}
