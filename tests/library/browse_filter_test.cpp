/*
 * Checks how a library browse column gets its values from a list of rows, and how a chosen value
 * narrows that list. The fixture makes songs with a genre, artist or BPM, wraps them in entries
 * and puts those in a list. BuildBrowseValueList sorts that list in place and returns the distinct
 * values behind "All...", so tests that need the earlier order copy it first. SelectBrowseRows
 * puts matching rows into a second list, while FilterBrowseList cuts down the list it is given,
 * which lets one column work on what another has left.
 */
#include "library/browse_filter.h"

#include "library/song_entry.h"
#include "library/sort_order.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Makes a heap copy including the terminating zero, for the setters in Row. The test keeps no
// pointer to it and never deletes it.
char16_t* Copy(const char16_t* text)
{
    size_t n = std::char_traits<char16_t>::length(text);
    auto* copy = new char16_t[n + 1];
    std::copy(text, text + n + 1, copy);
    return copy;
}

// Rows (song entries) over songs made for the test.
class BrowseTest : public testing::Test {
protected:
    // Gives back the reference each row took with AddRef. This body runs before the members are
    // destroyed, so the song pool still exists while the entries are released.
    ~BrowseTest() override
    {
        for (CSongEntry* entry : entries)
            entry->Release();
    }
    // A row whose song has the genre (null: none), artist and stored BPM (-1: none).
    void* Row(const char16_t* genre, const char16_t* artist = nullptr, int bpm = -1)
    {
        // Gives every row its own path, also past 26 rows: row 0 is /m/ax.mp3, row 25 /m/zx.mp3
        // and row 26 /m/axx.mp3.
        std::u16string path = u"/m/" + std::u16string(1, char16_t(u'a' + entries.size() % 26)) +
                              std::u16string(entries.size() / 26 + 1, u'x') + u".mp3";
        CLibTestSong* song = songs.Make(path);
        if (genre)
            song->SetGenre(Copy(genre));
        if (artist)
            song->SetArtist(Copy(artist));
        if (bpm >= 0) {
            int32_t value = bpm;
            song->SetData(15, &value, false);
        }
        auto* entry = new CSongEntry;
        entry->AddRef();
        entry->SetSong(song);
        entries.push_back(entry);
        rows.AddTail(entry);
        return entry;
    }
    // An entry that never gets a song, for the case where there is nothing to read a value from.
    void* SonglessRow()
    {
        auto* entry = new CSongEntry;
        entry->AddRef();
        entries.push_back(entry);
        rows.AddTail(entry);
        return entry;
    }
    // Copies the row pointers, so the result keeps its order when the list is sorted or filtered
    // later.
    std::vector<void*> Items(CArrayContainerList& list)
    {
        std::vector<void*> items;
        for (int i = 0; i < list.GetCount(); ++i)
            items.push_back(list.GetAt(i));
        return items;
    }

    SongPool songs;
    std::vector<CSongEntry*> entries;
    CArrayContainerList rows{100};
};

using Values = std::vector<std::u16string>;

TEST_F(BrowseTest, ValuesAreDistinctSortedAndIgnoreCaseAndTrailingBlanks)
{
    Row(u"techno");
    Row(u"House ");
    Row(u"house");
    Row(u"Techno");
    Row(u"   ");
    Row(u"Track 10");
    Row(u"track 2");
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, &rows),
              (Values{u"All...", u"house", u"techno", u"track 2", u"track 10"}));
    // The rows are left sorted by the value.
    EXPECT_EQ(std::u16string(static_cast<CSongEntry*>(rows.GetAt(rows.GetCount() - 1))->GetSong()->GetText(9)),
              u"Track 10");
}

// A value that sorts between a value and its spelling with trailing blanks does not make the column
// show the first one twice.
TEST_F(BrowseTest, AValueWithTrailingBlanksIsShownOnceWhateverSortsBetween)
{
    Row(u"house");
    Row(u"house 2");
    Row(u"house ");
    // A tab at the end is ignored just as a space is.
    Row(u"house\t");
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, &rows), (Values{u"All...", u"house", u"house 2"}));
}

TEST_F(BrowseTest, RowsEndInTheOrderOfAStableNaturalSort)
{
    // Holds ties such as "b 10" and "B 10", repeated values, an empty text and missing genres.
    // Three rounds give 33 rows with equal values far apart, so a sort that swaps equal rows would
    // show.
    const char16_t* genres[] = {u"b 10", u"b 9", nullptr, u"a", u"b 09", u"", u"B 10", u"a", nullptr, u"b 9", u"c"};
    for (int round = 0; round < 3; ++round) {
        for (const char16_t* genre : genres)
            Row(genre);
    }
    // Must be taken before the build call, which reorders rows itself.
    std::vector<void*> expected = Items(rows);
    std::stable_sort(expected.begin(), expected.end(), [](void* a, void* b) {
        return CompareNatural(static_cast<CSongEntry*>(a)->GetSong()->GetSearchText(9),
                              static_cast<CSongEntry*>(b)->GetSong()->GetSearchText(9)) < 0;
    });
    BuildBrowseValueList(kBrowseGenre, &rows);
    EXPECT_EQ(Items(rows), expected);
}

TEST_F(BrowseTest, RowsWithoutAValueAddQuestionMarksLast)
{
    void* house = Row(u"house");
    void* none = Row(nullptr);
    void* spaces = Row(u"  ");
    void* marks = Row(u"???");
    void* songless = SonglessRow();
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, &rows), (Values{u"All...", u"???", u"house", u"???"}));

    CArrayContainerList out(10);
    SelectBrowseRows(kBrowseGenre, u"???", &rows, &out);
    std::vector<void*> picked = Items(out);
    // With the count of four, finding each of these rows once proves that nothing else was picked.
    EXPECT_EQ(picked.size(), 4u);
    for (void* row : {none, spaces, marks, songless})
        EXPECT_NE(std::find(picked.begin(), picked.end(), row), picked.end());
    EXPECT_EQ(std::find(picked.begin(), picked.end(), house), picked.end());

    // A blank choice means "no value" too.
    CArrayContainerList blank(10);
    SelectBrowseRows(kBrowseGenre, u" \t", &rows, &blank);
    EXPECT_EQ(blank.GetCount(), 4);
}

TEST_F(BrowseTest, ChoosingAValueKeepsItsRowsInOrder)
{
    void* a = Row(u"house");
    Row(u"house music");
    void* c = Row(u"house ");
    Row(nullptr);
    void* e = Row(u"House");
    struct Case {
        const char16_t* chosen;
        size_t count;
    } cases[] = {{u"house", 3}, {u"house  ", 3}, {u"All...", 5}, {u"aLL...", 5}, {nullptr, 5}, {u"hous", 0}};
    // The whole value has to match, apart from case and trailing blanks: "house" takes three rows
    // but not "house music", and "hous" takes none. "All..." in any case, or a null choice, keeps
    // all five, including the row without a genre.
    for (const Case& k : cases) {
        CArrayContainerList out(10);
        SelectBrowseRows(kBrowseGenre, k.chosen, &rows, &out);
        EXPECT_EQ(size_t(out.GetCount()), k.count) << &k - cases;
    }
    FilterBrowseList(kBrowseGenre, u"house", &rows);
    EXPECT_EQ(Items(rows), (std::vector<void*>{a, c, e}));

    CArrayContainerList empty(10);
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, &empty), (Values{u"All..."}));
    FilterBrowseList(kBrowseGenre, u"house", &empty);
    EXPECT_EQ(empty.GetCount(), 0);
    EXPECT_EQ(BuildBrowseValueList(kBrowseGenre, nullptr), (Values{u"All..."}));
}

TEST_F(BrowseTest, BpmValuesFollowTheStoredNumbers)
{
    Row(nullptr, nullptr, 128);
    Row(nullptr, nullptr, -1);
    Row(nullptr, nullptr, 95);
    Row(nullptr, nullptr, 128);
    Row(nullptr, nullptr, 174);
    EXPECT_EQ(BuildBrowseValueList(kBrowseBpm, &rows), (Values{u"All...", u"95", u"128", u"174", u"???"}));
    FilterBrowseList(kBrowseBpm, u"128", &rows);
    EXPECT_EQ(rows.GetCount(), 2);
}

TEST_F(BrowseTest, ColumnsApplyOneAfterTheOtherAndArtistsIgnoreCase)
{
    Row(u"house", u"Daft Punk");
    Row(u"house", u"daft punk");
    Row(u"techno", u"Daft Punk");
    Row(u"house", u"Zedd");
    EXPECT_EQ(BuildBrowseValueList(kBrowseArtist, &rows), (Values{u"All...", u"daft punk", u"zedd"}));
    FilterBrowseList(kBrowseGenre, u"house", &rows);
    // The techno row is gone, but two house rows still carry the artist, so the list of values
    // stays the same.
    EXPECT_EQ(BuildBrowseValueList(kBrowseArtist, &rows), (Values{u"All...", u"daft punk", u"zedd"}));
    FilterBrowseList(kBrowseArtist, u"daft punk", &rows);
    // Three rows had this artist at the start; two are left because the genre filter had already
    // removed the techno one.
    EXPECT_EQ(rows.GetCount(), 2);
    // Another type has no values.
    EXPECT_EQ(BuildBrowseValueList(7, &rows), (Values{u"All...", u"???"}));
}

}  // namespace
