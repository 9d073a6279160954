// Sorts of the track list while another thread edits its songs: the sort (reading its keys on
// helper threads) reads no value while it is being replaced, and a song whose edit was done before
// a sort began sorts by its new value (the sort keys kept from the sorts before are not used for it).

#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data.h"

#include <algorithm>
#include <atomic>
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

class SortConcurrencyTest : public LibraryScreenTest {};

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
