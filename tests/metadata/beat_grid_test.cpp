#include "metadata/beat_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Scale of one unit = 10 ms keeps numbers readable.
constexpr double kScale = 0.01;

// Positions rise, beat indexes follow the beats to next, and tempos stay in range.
void ExpectValidChain(CBeatGrid& g, bool tempoInRange = true)
{
    for (int i = 0; i < g.GetCount(); ++i) {
        CBeatMarker* m = g.GetMarker(i);
        SCOPED_TRACE(i);
        if (tempoInRange) {
            EXPECT_GE(m->GetBPM(), kMinGridBPM - 1e-9);
            EXPECT_LE(m->GetBPM(), kMaxGridBPM + 1e-9);
        }
        if (CBeatMarker* n = m->GetNext()) {
            EXPECT_EQ(n, g.GetMarker(i + 1));
            EXPECT_GE(n->GetPosition(), m->GetPosition());
            EXPECT_EQ(n->GetBeatIndex(), m->GetBeatIndex() + m->GetBeatsToNext());
        } else {
            EXPECT_EQ(i, g.GetCount() - 1);
        }
    }
    if (g.GetCount()) {
        EXPECT_EQ(g.GetFirst()->GetBeatIndex(), 0);
    }
}

}  // namespace

TEST(BeatGridTest, DefaultScaleAndOneMarker)
{
    CBeatGrid zero(0.0, 120.0);
    EXPECT_DOUBLE_EQ(zero.GetScale(), 0.0041780045351473925);
    EXPECT_DOUBLE_EQ(zero.GetFirst()->GetScale(), 0.0041780045351473925);
    CBeatGrid g(kScale, 1.0, 120.0);
    ASSERT_EQ(g.GetCount(), 1);
    EXPECT_DOUBLE_EQ(g.GetFirst()->GetPosition(), 100.0);
    EXPECT_DOUBLE_EQ(g.GetTimeOfBeat(4), 3.0);
    EXPECT_DOUBLE_EQ(g.GetBeatAtTime(2.0), 2.0);
    CBeatGrid empty(kScale);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetBeatAtTime(3.0), 0.0);
    EXPECT_EQ(empty.GetBeatOffset(3), -1);
    EXPECT_EQ(empty.FindMarkerAtTime(1.0), nullptr);
    CBeatGrid clamped(kScale, 1000.0);
    EXPECT_DOUBLE_EQ(clamped.GetFirst()->GetBPM(), 480.0);
}

TEST(BeatGridTest, AddingRoundsToBarsOrMoves)
{
    struct Case {
        double beatsAway;
        int expectedCount;
        int beatsToNew;
    };
    const Case cases[] = {{1.5, 1, 0}, {9.0, 2, 8}, {11.0, 2, 12}, {-3.0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beatsAway);
        CBeatGrid g(kScale, 120.0);  // one beat = 0.5 s = 50 units
        g.AddMarker(c.beatsAway * 50.0, 120.0);
        ASSERT_EQ(g.GetCount(), c.expectedCount);
        if (c.expectedCount == 1) {
            EXPECT_DOUBLE_EQ(g.GetFirst()->GetPosition(), c.beatsAway * 50.0);  // moved instead
        } else {
            EXPECT_EQ(g.GetFirst()->GetBeatsToNext(), c.beatsToNew);
            EXPECT_EQ(g.GetLast()->GetBeatIndex(), c.beatsToNew);
        }
        ExpectValidChain(g);
    }
}

TEST(BeatGridTest, InsertingBetweenMarkersKeepsBeats)
{
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(16 * 50.0, 120.0);  // 16 beats
    ASSERT_EQ(g.GetCount(), 2);
    g.AddMarker(8 * 50.0, 120.0);
    ASSERT_EQ(g.GetCount(), 3);
    EXPECT_EQ(g.GetMarker(0)->GetBeatsToNext(), 8);
    EXPECT_EQ(g.GetMarker(1)->GetBeatsToNext(), 8);
    EXPECT_EQ(g.GetMarker(2)->GetBeatIndex(), 16);
    ExpectValidChain(g);
    // A marker so close to the next one that no bar would be left between them is not added.
    CBeatGrid h(kScale, 120.0);
    h.AddMarker(4 * 50.0, 120.0);
    ASSERT_EQ(h.GetCount(), 2);
    h.AddMarker(2 * 50.0, 120.0);
    EXPECT_EQ(h.GetCount(), 2);
    ExpectValidChain(h);
}

TEST(BeatGridTest, HoldsAtMost128Markers)
{
    CBeatGrid g(kScale, 120.0);
    for (int i = 1; i < 200; ++i)
        g.AddMarker(i * 8 * 50.0, 120.0);
    EXPECT_EQ(g.GetCount(), kMaxBeatMarkers);
    ExpectValidChain(g);
}

TEST(BeatGridTest, RemovingTheFirstRenumbers)
{
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(8 * 50.0, 120.0);
    g.AddMarker(16 * 50.0, 120.0);
    ASSERT_EQ(g.GetCount(), 3);
    g.RemoveMarker(g.GetFirst());
    ASSERT_EQ(g.GetCount(), 2);
    EXPECT_EQ(g.GetFirst()->GetBeatIndex(), 0);
    EXPECT_DOUBLE_EQ(g.GetFirst()->GetPosition(), 400.0);
    ExpectValidChain(g);
    double bpm = g.GetFirst()->GetBPM();
    g.RemoveMarker(g.GetLast());  // the first keeps its tempo as the tempo to the end
    EXPECT_DOUBLE_EQ(g.GetFirst()->GetBPM(), bpm);
    g.RemoveMarker(g.GetFirst());
    EXPECT_TRUE(g.IsEmpty());
}

TEST(BeatGridTest, MovingKeepsPositionsRising)
{
    // Segment 0 -> 1 of 8 beats, 1 -> 2 of 8 beats, at 120 BPM.
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(400.0, 120.0);
    g.AddMarker(800.0, 120.0);
    ASSERT_EQ(g.GetCount(), 3);
    CBeatMarker* middle = g.GetMarker(1);
    // Far past the next marker: stops at the neighbour (the 30 BPM bound lies beyond it).
    middle->MoveTo(5000.0);
    EXPECT_LE(middle->GetPosition(), g.GetMarker(2)->GetPosition());
    ExpectValidChain(g);
    // Past the previous marker: the 480 BPM bound of the previous segment stops it first.
    middle->MoveTo(-100.0);
    EXPECT_NEAR(middle->GetPosition(), 8 * 0.125 / kScale, 1e-9);
    ExpectValidChain(g);

    // A stored segment faster than 480 BPM: the tempo bound lies past the next marker, and the
    // neighbour still wins.
    CPackedBeatMarker r[3];
    r[0].time = 0.0f;
    r[0].beatsToNext = 16;  // 16 beats in 1 s
    r[1].time = 1.0f;
    r[1].beatsToNext = 4;
    r[2].time = 1.5f;
    r[2].bpm = 120.0f;
    CBeatGrid fast(kScale, r, 3);
    ASSERT_EQ(fast.GetCount(), 3);
    for (double x : {120.0, -500.0, 5000.0}) {
        fast.GetMarker(1)->MoveTo(x);
        EXPECT_LE(fast.GetMarker(1)->GetPosition(), fast.GetMarker(2)->GetPosition());
        EXPECT_GE(fast.GetMarker(1)->GetPosition(), fast.GetMarker(0)->GetPosition());
        ExpectValidChain(fast, false);
    }
}

TEST(BeatGridTest, FindAndSnap)
{
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(400.0, 120.0);
    EXPECT_EQ(g.FindMarkerAtPosition(-10.0), g.GetFirst());
    EXPECT_EQ(g.FindMarkerAtPosition(399.0), g.GetFirst());
    EXPECT_EQ(g.FindMarkerAtPosition(400.0), g.GetLast());
    EXPECT_EQ(g.FindNearestMarkerByPosition(200.0), g.GetFirst());  // a tie goes to the earlier
    EXPECT_EQ(g.FindNearestMarkerByPosition(201.0), g.GetLast());
    EXPECT_EQ(g.FindNearestMarker(2.01), g.GetLast());
    EXPECT_EQ(g.FindMarkerAtBeat(8.0), g.GetLast());

    double pos = 0;
    int beat = 0;
    bool onMarker = false;
    EXPECT_EQ(g.SnapToBeat(400.0, &pos, &beat, &onMarker), 0);
    EXPECT_TRUE(onMarker);
    EXPECT_EQ(beat, 8);
    EXPECT_DOUBLE_EQ(pos, 400.0);
    EXPECT_EQ(g.SnapToBeat(460.0, &pos, &beat, &onMarker), 1);
    EXPECT_FALSE(onMarker);
    EXPECT_DOUBLE_EQ(pos, 450.0);
}

TEST(BeatGridTest, ShiftAllMovesEveryMarker)
{
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(400.0, 120.0);
    g.AddMarker(800.0, 120.0);
    for (double s : {10.0, -25.0}) {  // larger than any segment
        double before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = g.GetMarker(i)->GetTime();
        g.ShiftAll(s);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(g.GetMarker(i)->GetTime(), before[i] + s, 1e-9);
        EXPECT_NEAR(g.GetFirst()->GetBPM(), 120.0, 1e-9);
        ExpectValidChain(g);
    }
}

TEST(BeatGridTest, StretchChangesTheTempo)
{
    CBeatGrid g(kScale, 120.0);
    g.GetFirst()->StretchTo(4.0, 0.0);
    EXPECT_DOUBLE_EQ(g.GetFirst()->GetBPM(), 120.0);
    g.GetFirst()->StretchTo(4.0, 4.0);  // 4 s grabbed pulled by 4 s: half the tempo
    EXPECT_DOUBLE_EQ(g.GetFirst()->GetBPM(), 60.0);
    g.GetFirst()->StretchTo(0.0, -100.0);  // would divide by zero or leave the range: clamped or kept
    EXPECT_GE(g.GetFirst()->GetBPM(), kMinGridBPM);
    EXPECT_LE(g.GetFirst()->GetBPM(), kMaxGridBPM);
}

TEST(BeatGridTest, PackedRoundTrip)
{
    CBeatGrid g(kScale, 0.5, 120.0);
    g.AddMarker(450.0, 120.0);
    g.GetLast()->SetBPM(128.0);
    CPackedBeatMarker packed[kMaxBeatMarkers];
    int n = g.Pack(packed);
    ASSERT_EQ(n, 2);
    EXPECT_FLOAT_EQ(packed[0].time, 0.5f);
    EXPECT_EQ(packed[0].beatsToNext, 8);
    EXPECT_FLOAT_EQ(packed[1].bpm, 128.0f);
    CBeatGrid back(kScale, packed, n);
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_NEAR(back.GetLast()->GetTime(), 4.5, 1e-6);
    EXPECT_EQ(back.GetLast()->GetBeatIndex(), 8);
    EXPECT_DOUBLE_EQ(back.GetLast()->GetBPM(), 128.0);
}

TEST(BeatGridTest, PackedLastBPM)
{
    struct Case {
        float stored;
        double expected;
    };
    const Case cases[] = {{30.0f, 30.0},  {480.0f, 480.0}, {0.0f, 120.0}, {1000.0f, 120.0},
                          {29.9f, 120.0}, {30.5f, 30.5},   {NAN, 120.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        CPackedBeatMarker r[1];
        r[0].time = 1.0f;
        r[0].bpm = c.stored;
        CBeatGrid g(kScale, r, 1);
        ASSERT_EQ(g.GetCount(), 1);
        EXPECT_DOUBLE_EQ(g.GetFirst()->GetBPM(), c.expected);
    }
}

TEST(BeatGridTest, DamagedPackedRecordsGiveAValidChain)
{
    CPackedBeatMarker r[6];
    r[0].time = 1.0f;
    r[0].beatsToNext = 8;
    r[1].time = 0.5f;
    r[1].beatsToNext = 8;  // goes back in time
    r[2].time = 5.0f;
    r[2].beatsToNext = 0;  // no beats
    r[3].time = 9.0f;
    r[3].beatsToNext = -4;  // negative beats
    r[4].time = 13.0f;
    r[4].beatsToNext = 8;
    r[5].time = 2.0f;
    r[5].bpm = 125.0f;  // last record before the others
    CBeatGrid g(kScale, r, 6);
    ASSERT_GE(g.GetCount(), 1);
    ExpectValidChain(g);
    for (int i = 0; i < g.GetCount(); ++i)
        EXPECT_TRUE(std::isfinite(g.GetMarker(i)->GetSecondsPerBeat()));

    // More than 128 records: the first 127 and the input's last one.
    std::unique_ptr<CPackedBeatMarker[]> many(new CPackedBeatMarker[300]);
    for (int i = 0; i < 300; ++i) {
        many[i].time = float(i) * 4.0f;
        many[i].beatsToNext = 8;
    }
    many[299].bpm = 121.0f;
    CBeatGrid big(kScale, many.get(), 300);
    ASSERT_EQ(big.GetCount(), kMaxBeatMarkers);
    EXPECT_NEAR(big.GetLast()->GetTime(), 299 * 4.0, 1e-3);
    EXPECT_DOUBLE_EQ(big.GetLast()->GetBPM(), 121.0);
    ExpectValidChain(big, false);  // the stored segment before the last one is slower than 30 BPM
}

TEST(BeatGridTest, CloneIsIndependent)
{
    CBeatGrid g(kScale, 120.0);
    g.AddMarker(400.0, 120.0);
    std::unique_ptr<CBeatGrid> copy(g.Clone());
    g.RemoveMarker(g.GetLast());
    ASSERT_EQ(copy->GetCount(), 2);
    EXPECT_EQ(copy->GetFirst()->GetNext(), copy->GetLast());
    EXPECT_EQ(copy->GetLast()->GetBeatIndex(), 8);
}
