/*
 * Checks a marker record by itself, with no song or file behind it. A record starts unset, takes
 * its values through the setters and returns to unset through Reset. Further tests sort pointers
 * to records by start, check that copies own their name and extra bytes, and step the repeat
 * counter through its cycle.
 */
#include "metadata/song_marker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

TEST(SongMarkerTest, NewAndResetRecordsAreUnset)
{
    CSongMarker m;
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_FALSE(m.IsCueSet());
        EXPECT_FALSE(m.IsLoopSet());
        EXPECT_EQ(m.GetKind(), 0);
        EXPECT_EQ(m.GetRepeat(), -1);
        EXPECT_EQ(m.GetName(), nullptr);
        EXPECT_EQ(m.GetExtraDataSize(), 0);
        m.SetStart(5);
        m.SetEnd(9);
        m.SetKind(3);
        m.SetRepeat(2);
        m.SetName(u"x");
        const uint8_t b[] = {1, 2};
        m.SetExtraData(b, 2);
        // The second pass repeats the checks on a record that was just filled, so a value
        // surviving the reset fails there.
        m.Reset();
    }
}

TEST(SongMarkerTest, CueAndLoop)
{
    CSongMarker m;
    m.SetStart(1);
    EXPECT_TRUE(m.IsCueSet());
    EXPECT_FALSE(m.IsLoopSet());
    m.SetEnd(100);
    m.SetEnabled(true);
    EXPECT_TRUE(m.IsLoopSet());
    m.ClearEnd();
    EXPECT_FALSE(m.IsLoopSet());
    EXPECT_FALSE(m.IsEnabled());
    m.SetKind(7);  // unknown kinds from files are kept
    EXPECT_EQ(m.GetKind(), 7);
}

TEST(SongMarkerTest, SortsByStartUnsetLast)
{
    std::vector<CSongMarker> records(4);
    records[0].SetStart(500);
    records[2].SetStart(200);
    std::vector<CSongMarker*> p = {&records[0], &records[1], &records[2], &records[3]};
    // qsort hands the comparator addresses of array elements, here pointers to record pointers, so
    // the records themselves never move. Starts of 500, unset, 200, unset come out as 200, 500,
    // unset, unset.
    qsort(p.data(), p.size(), sizeof(CSongMarker*), &CSongMarker::CompareByStart);
    EXPECT_EQ(p[0]->GetStart(), 200);
    EXPECT_EQ(p[1]->GetStart(), 500);
    EXPECT_FALSE(p[2]->IsCueSet());
    EXPECT_FALSE(p[3]->IsCueSet());
    EXPECT_EQ(CSongMarker::CompareByStart(nullptr, &p[0]), 0);
}

TEST(SongMarkerTest, CopiesAreDeep)
{
    CSongMarker a;
    const uint8_t bytes[] = {9, 8, 7};
    // A size of zero stores nothing, even with a valid pointer.
    a.SetExtraData(bytes, 0);
    EXPECT_EQ(a.GetExtraData(), nullptr);
    a.SetExtraData(bytes, 3);
    a.SetName(u"Drop");
    a.SetStart(42);
    CSongMarker b(a);
    CSongMarker c;
    c = a;
    for (CSongMarker* copy : {&b, &c}) {
        int32_t n = 0;
        const uint8_t* data = copy->GetExtraData(&n);
        ASSERT_EQ(n, 3);
        EXPECT_NE(data, a.GetExtraData());
        EXPECT_TRUE(std::equal(data, data + 3, bytes));
        EXPECT_EQ(std::u16string(copy->GetName()), u"Drop");
        EXPECT_EQ(copy->GetStart(), 42);
    }
    const uint8_t other[] = {1};
    // Changing one copy must leave the source's bytes and name alone.
    b.SetExtraData(other, 1);
    b.SetName(u"");
    EXPECT_EQ(a.GetExtraDataSize(), 3);
    EXPECT_EQ(std::u16string(a.GetName()), u"Drop");
    EXPECT_EQ(std::u16string(b.GetName()), u"");
    c = c;  // self-assignment keeps the record
    EXPECT_EQ(c.GetExtraDataSize(), 3);
}

TEST(SongMarkerTest, RepeatCountdown)
{
    CSongMarker m;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m.NextRepeat(), -1);
    m.SetRepeat(2);
    std::vector<int> seen;
    for (int i = 0; i < 7; ++i)
        seen.push_back(m.NextRepeat());
    // A repeat of 2 gives 2, 1, 0 and then starts over, so the seventh call opens the third cycle.
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 0, 2, 1, 0, 2}));
}
