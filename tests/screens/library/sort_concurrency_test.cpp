// Sorts of the track list while another thread edits its songs: the sort (reading its keys on
// helper threads) reads no value while it is being replaced, and a song whose edit was done before
// a sort began sorts by its new value (the sort keys kept from the sorts before are not used for it).
// Sorts of a long list on a worker: the order is the one the sort gives at once, the user's selection
// and current row stay on their songs, and the order shown last is the one asked for last, also when
// rows leave the list while a sort runs.

#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data.h"
#include "tests/support/patience.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

std::u16string Number(int n, int width)
{
    std::u16string text;
    for (; n > 0 || int(text.size()) < width; n /= 10)
        text.insert(text.begin(), char16_t(u'0' + n % 10));
    return text;
}

class SortConcurrencyTest : public LibraryScreenTest {
protected:
    // GUI ticks until no sort waits or runs; false when the patience ran out.
    bool TickUntilSorted()
    {
        const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
        table->ProcessPending();
        while (table->IsSortPending()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
            table->ProcessPending();
        }
        return true;
    }
    // The shown rows sorted by `field` as one sort gives them (rows equal in every key keep their order).
    std::vector<CGUIEntryData*> Expected(int field, bool reversed)
    {
        std::vector<CGUIEntryData*> rows = table->GetDisplayRows();
        std::stable_sort(rows.begin(), rows.end(),
                         [&](CGUIEntryData* a, CGUIEntryData* b) { return SortOrder(field, a, b, reversed) < 0; });
        return rows;
    }
    // Songs with many ties: 40 artists, 7 albums, 12 track numbers, 30 tempos, titles that differ
    // only in a number.
    void MakeTiedTable(int count)
    {
        std::vector<SongSpec> specs;
        std::vector<std::u16string> bpms;
        for (int i = 0; i < count; ++i)
            bpms.push_back(Number(90 + (i * 7) % 30, 1) + u".5");
        for (int i = 0; i < count; ++i)
            specs.push_back({u"Title " + Number((i * 13) % (count / 3), 1) + u" " + Number(i, 1),
                             u"Artist " + Number(i % 40, 1), u"Album " + Number(i % 7, 1), 1 + i % 12,
                             bpms[size_t(i)].c_str()});
        MakeTable(specs);
        for (int field : {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldBPMRounded})
            table->GetModel()->AddColumn(field);
        table->SetBackgroundSortRows(1);  // every sort of this list runs on the worker
        table->ProcessPending();
    }
};

TEST_F(SortConcurrencyTest, ASortOnTheWorkerGivesTheOrderAndKeepsTheSelection)
{
    MakeTiedTable(3000);
    ASSERT_TRUE(TickUntilSorted());
    table->SelectIndex(1234);
    CGUIEntryData* chosen = table->GetDisplayRow(1234);
    ASSERT_NE(chosen, nullptr);
    struct Case {
        int field;
        bool reversed;
    } cases[] = {{kFieldArtist, false}, {kFieldBPMRounded, false}, {kFieldTitle, true},
                 {kFieldAlbum, false},  {kFieldBPMRounded, true},  {kFieldTrackNumber, false}};
    for (const Case& c : cases) {
        const std::vector<CGUIEntryData*> expected = Expected(c.field, c.reversed);
        table->SetSortField(c.field);
        table->SetSortReversed(c.reversed);
        ASSERT_TRUE(TickUntilSorted()) << "field " << c.field;
        EXPECT_TRUE(table->GetDisplayRows() == expected) << "field " << c.field << " reversed " << c.reversed;
        ASSERT_EQ(table->GetSelection().size(), 1u);
        EXPECT_EQ(table->GetSelection()[0], chosen) << "field " << c.field;
        EXPECT_TRUE(chosen->IsSelected());
        EXPECT_EQ(table->GetDisplayRow(table->GetCurrentIndex()), chosen) << "field " << c.field;
    }
}

TEST_F(SortConcurrencyTest, TheSortAskedForLastIsTheOrderShownEvenWhenRowsLeaveMeanwhile)
{
    MakeTiedTable(6000);
    ASSERT_TRUE(TickUntilSorted());
    // Three clicks in a row, each before the sort of the one before is shown; then songs leave the
    // list while the last one may still run.
    table->SetSortField(kFieldArtist);
    table->ProcessPending();
    table->SetSortField(kFieldTitle);
    table->ProcessPending();
    table->SetSortField(kFieldBPMRounded);
    table->SetSortReversed(true);
    table->ProcessPending();
    for (int i = 0; i < 50; ++i)
        list->RemoveSong(songs[size_t(i * 97)], true);
    table->ProcessPending();
    ASSERT_TRUE(TickUntilSorted());
    EXPECT_EQ(table->GetDisplayCount(), 6000 - 50);
    EXPECT_TRUE(table->GetDisplayRows() == Expected(kFieldBPMRounded, true));
    EXPECT_EQ(table->GetModel()->GetSortColumn(), kFieldBPMRounded);
}

TEST_F(SortConcurrencyTest, ASongEditedWhileSortsRunSortsByItsNewValue)
{
    constexpr int kSongs = 20000;  // enough that the sort reads its keys on helper threads
    constexpr int kEdited = 150;
    std::vector<SongSpec> specs;
    std::vector<std::u16string> bpms;
    for (int i = 0; i < kSongs; ++i)
        bpms.push_back(Number(100 + i % 40, 1));
    for (int i = 0; i < kSongs; ++i)
        specs.push_back(
            {u"Song " + Number(i, 1), u"Artist " + Number(i % 50, 3), u"Album", 1, bpms[size_t(i)].c_str()});
    MakeTable(specs);
    table->GetModel()->AddColumn(kFieldArtist);
    table->GetModel()->AddColumn(kFieldBPMRounded);
    table->ProcessPending();
    std::unordered_map<CEntry*, int> indexOf;
    for (int i = 0; i < kSongs; ++i)
        indexOf[songs[size_t(i)]] = i;
    for (int field : {kFieldArtist, kFieldBPMRounded}) {  // every key read and kept before the edits
        table->SetSortField(field);
        table->SortRows();
    }

    // Song k gets BPM 1000 + k and artist "~edited k": above every value it had, in the order edited.
    // Then the other songs' albums change until the sorts are done.
    std::atomic<int> published{-1};
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        for (int k = 0; k < kEdited; ++k) {
            songs[size_t(k)]->SetBPMText(NewText(Number(1000 + k, 1)));
            songs[size_t(k)]->SetArtist(NewText(u"~edited " + Number(k, 4)));
            published.store(k, std::memory_order_release);
        }
        for (int i = 0; !stop.load(std::memory_order_acquire); ++i)
            songs[size_t(kEdited + i % (kSongs - kEdited))]->SetAlbum(NewText(u"Album " + Number(i % 7, 1)));
    });
    // The first sort by title reads every title afresh, on helper threads, while songs change.
    table->SetSortField(kFieldTitle);
    table->SortRows();
    int sorts = 0;
    for (int done = -1; done < kEdited - 1;) {
        done = published.load(std::memory_order_acquire);
        for (int field : {kFieldArtist, kFieldBPMRounded}) {
            table->SetSortField(field);
            table->SortRows();
            ++sorts;
            std::vector<int> rowOf(kSongs, -1);
            for (int row = 0; row < table->GetDisplayCount(); ++row)
                rowOf[size_t(indexOf[table->GetDisplayRow(row)->GetEntry()->GetSharedEntry()])] = row;
            // The songs edited before this sort: in the order edited, after every song never edited.
            for (int k = 1; k <= done; ++k)
                ASSERT_GT(rowOf[size_t(k)], rowOf[size_t(k - 1)]) << "field " << field << " song " << k;
            if (done >= 0) {
                for (int j = kEdited; j < kSongs; ++j)
                    ASSERT_LT(rowOf[size_t(j)], rowOf[0]) << "field " << field << " song " << j;
            }
        }
    }
    stop.store(true, std::memory_order_release);
    editor.join();
    EXPECT_GE(sorts, 2);
    for (int field : {kFieldArtist, kFieldBPMRounded}) {
        std::vector<CGUIEntryData*> expected = table->GetDisplayRows();
        std::stable_sort(expected.begin(), expected.end(),
                         [&](CGUIEntryData* a, CGUIEntryData* b) { return SortOrder(field, a, b, false) < 0; });
        table->SetSortField(field);
        table->SortRows();
        EXPECT_TRUE(table->GetDisplayRows() == expected) << "field " << field;
    }
}

}  // namespace
