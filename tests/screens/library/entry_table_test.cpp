// The entry table and the track list over it: sorting with its tie-break chain, the header's resize,
// move and sort clicks, the selection by mouse and keys, the grid geometry, rows that follow a song
// list changed on another thread, the search filter, type-to-find, jump-to-letter, the delete keys
// and the previous and next track.

#include "foundation/task.h"
#include "tests/support/null_hooks.h"
#include "tests/support/patience.h"
#include "bus/app_message_ids.h"
#include "bus/app_hooks.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "library/smart_crate.h"
#include "library/song_database.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_entry_data.h"
#include "screens/library/library_screen_hooks.h"

#include <chrono>
#include <map>

namespace {

std::vector<SongSpec> FourArtists()
{
    return {
        {u"Zulu", u"Beta", u"B2", 2},
        {u"Alpha", u"Beta", u"B1", 1},
        {u"Mike", u"Alpha", u"A1", 3},
        {u"Echo", u"Beta", u"B1", 2},
    };
}

TEST(RowSortTest, TieBreakChainsFollowTheSortField)
{
    struct Case {
        int field;
        std::vector<int> keys;
    } cases[] = {
        {3, {4, 7, 8, 26, 6}},
        {4, {}},
        {5, {}},
        {6, {7, 8, 26, 3, 4}},
        {7, {8, 26, 6, 3, 4}},
        {8, {26, 6, 3, 4}},
        {26, {6, 3, 4}},
        {27, {7, 8, 26, 6, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<int> keys;
        for (int k = FirstSortTieBreakField(c.field); k && keys.size() < 10; k = NextSortTieBreakField(k, c.field))
            keys.push_back(k);
        EXPECT_EQ(keys, c.keys) << c.field;
    }
}

class EntryTableTest : public LibraryScreenTest {
protected:
    // Gives the table a column for each of `fields` it lacks.
    template <size_t N>
    void AddColumns(const int (&fields)[N])
    {
        for (int field : fields)
            if (!table->GetModel()->HasColumn(field))
                table->GetModel()->AddColumn(field);
        table->ProcessPending();
    }
    // Makes `box` the table's search box over the first five search fields, and lets the list gather
    // its texts and then the box take the focus, as a click in it does.
    void AttachSearchBox(CGUIEditBox& box)
    {
        box.SetFocus(false);
        table->SetSearchBox(&box);
        const bool flags[13] = {true, true, true, true, true, false, false, false, false, false, false, false, false};
        table->SetSearchFields(flags);
        table->ProcessPending();
        box.SetFocus(true);
        table->ProcessPending();
    }
    // A point in the middle of the header cell of column `field`, a little below its top.
    GUIPoint HeaderPoint(int field)
    {
        for (CGUIEntryDataColumn* cell : HeaderCells(table->GetHeader()))
            if (cell->GetColumn()->GetId() == field) {
                const CBigRect b = cell->GetBounds();
                return GUIPoint{int16_t(b.top + 5), int16_t(b.left + b.Width() / 2)};
            }
        ADD_FAILURE() << "no header cell for field " << field;
        return GUIPoint{0, 0};
    }
    // Sorts by each of `fields` in both directions: each order must be the one stable sort by the row
    // comparison gives. `stage` names the round in a failure.
    template <size_t N>
    void ExpectRowComparisonOrder(const int (&fields)[N], const char* stage)
    {
        for (int field : fields)
            for (bool reversed : {false, true}) {
                // The table sorts first: the comparison below makes the search copies a sort reads
                // without making them.
                std::vector<CGUIEntryData*> expected = table->GetDisplayRows();
                table->SetSortField(field);
                table->SetSortReversed(reversed);
                table->SortRows();
                std::stable_sort(expected.begin(), expected.end(), [&](CGUIEntryData* a, CGUIEntryData* b) {
                    return SortOrder(field, a, b, reversed) < 0;
                });
                ASSERT_EQ(table->GetModel()->GetSortColumn(), field);
                EXPECT_TRUE(table->GetDisplayRows() == expected)
                    << stage << ": field " << field << (reversed ? " reversed" : "");
            }
    }
};

TEST_F(EntryTableTest, HeaderClickSortsAndASecondClickReversesTheTieBreaksToo)
{
    MakeTable(FourArtists());
    table->GetModel()->AddColumn(kFieldArtist);
    table->ProcessPending();
    // Sort by artist: equal artists by album, then track number, then title.
    table->SortByColumn(kFieldArtist);
    table->ProcessPending();
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"Mike", u"Alpha", u"Echo", u"Zulu"}));

    // A click on the artist cell of the header flips the direction, tie-breaks included.
    const GUIPoint p = HeaderPoint(kFieldArtist);
    EXPECT_TRUE(table->MouseDown(&p, 0));
    // A move of 8 pixels is still a click.
    GUIPoint moved{p.v, int16_t(p.h + 8)};
    table->MouseDrag(&moved);
    table->MouseUp(&moved, 0);
    table->ProcessPending();
    EXPECT_TRUE(table->GetModel()->IsSortReversed());
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"Zulu", u"Echo", u"Alpha", u"Mike"}));
}

// A header click on a short list sorts at once; the current song (the anchor) and the cursor stay on
// their rows, so a shift-click afterwards spans from the row that is highlighted.
TEST_F(EntryTableTest, AHeaderClickKeepsTheAnchorAndTheCursorOnTheirRows)
{
    MakeTable(FourArtists());
    AddColumns({kFieldArtist});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"Alpha", u"Echo", u"Mike", u"Zulu"}));
    table->SelectIndex(2);  // Mike
    CGUIEntryData* mike = table->GetDisplayRow(2);

    const GUIPoint p = HeaderPoint(kFieldArtist);
    ASSERT_TRUE(table->MouseDown(&p, 0));
    table->MouseUp(&p, 0);
    ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"Mike", u"Alpha", u"Echo", u"Zulu"}));
    EXPECT_EQ(table->GetDisplayRow(table->GetAnchorIndex()), mike);
    EXPECT_EQ(table->GetDisplayRow(table->GetCursorIndex()), mike);
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayRow(table->GetAnchorIndex()), mike);
    EXPECT_EQ(table->GetDisplayRow(table->GetCursorIndex()), mike);
}

// Every sortable kind of column over rows with ties, both directions: the table's order is that of
// one stable sort of the rows as they stood by the row comparison (sort field, then its tie-break
// chain, all negated when reversed), and a few orders are pinned by hand.
TEST_F(EntryTableTest, SortsKeepCollationTiesAndDirectionForEveryKindOfColumn)
{
    struct Extra {
        int bpm, added, plays, start;  // 0: absent
    };
    const std::vector<std::pair<SongSpec, Extra>> rows = {
        {{u"Track 10", u"Beta", u"One", 2}, {120, 500, 3, 0}}, {{u"track 2", u"alpha", u"Two", 1}, {128, 500, 0, 40}},
        {{u"Intro", u"Beta", u"One", 1}, {120, 0, 3, 40}},     {{u"Outro", u"beta", u"Two", 0}, {0, 700, 1, 0}},
        {{u"Track 2", u"Gamma", u"", 0}, {128, 500, 3, 20}},   {{u"Anthem", u"Alpha", u"Two", 1}, {120, 0, 0, 0}},
        {{u"Intro", u"Alpha", u"Two", 3}, {99, 700, 2, 20}},   {{u"Dub", u"Gamma", u"One", 2}, {128, 500, 1, 0}},
    };
    std::vector<SongSpec> specs;
    for (const auto& row : rows)
        specs.push_back(row.first);
    MakeTable(specs);
    for (size_t i = 0; i < rows.size(); ++i) {
        const Extra& extra = rows[i].second;
        const std::pair<int, int> values[] = {{kFieldBPMRounded, extra.bpm},
                                              {kFieldDateAdded, extra.added},
                                              {kFieldPlayCount, extra.plays},
                                              {kFieldPlayStart, extra.start}};
        for (const auto& [field, value] : values)
            if (value) {
                const int32_t stored = value;
                songs[i]->SetData(field, &stored, false);
            }
    }
    const int fields[] = {kFieldTitle,     kFieldArtist,    kFieldAlbum,     kFieldTrackNumber, kFieldBPMRounded,
                          kFieldDateAdded, kFieldPlayCount, kFieldPlayStart, kFieldLocation,    kFieldFileName};
    AddColumns(fields);
    ExpectRowComparisonOrder(fields, "sorts");

    auto titlesBy = [&](int field, bool reversed) {
        table->SetSortField(field);
        table->SetSortReversed(reversed);  // each column keeps its own direction
        table->SortRows();
        return Titles();
    };
    // Texts by their lower-case copies in natural order ("2" before "10"); equal titles by artist.
    EXPECT_EQ(titlesBy(kFieldTitle, false),
              (std::vector<std::u16string>{u"Anthem", u"Dub", u"Intro", u"Intro", u"Outro", u"track 2", u"Track 2",
                                           u"Track 10"}));
    EXPECT_EQ(table->GetDisplayRow(2)->GetEntry()->GetText(kFieldArtist), std::u16string(u"Alpha"));
    // Equal BPMs by artist, album, track and title; an absent BPM counts as 0.
    EXPECT_EQ(titlesBy(kFieldBPMRounded, false),
              (std::vector<std::u16string>{u"Outro", u"Intro", u"Anthem", u"Intro", u"Track 10", u"track 2", u"Dub",
                                           u"Track 2"}));
    // Equal dates the same way, absent dates first; reversed, the tie-breaks run backwards too.
    EXPECT_EQ(titlesBy(kFieldDateAdded, true),
              (std::vector<std::u16string>{u"Outro", u"Intro", u"Track 2", u"Dub", u"Track 10", u"track 2", u"Intro",
                                           u"Anthem"}));
}

// The same over 2,000 rows drawn from few values, so that ties run several keys deep.
TEST_F(EntryTableTest, SortsOfManyTiedRowsMatchOneStableSortByTheWholeChain)
{
    const char16_t* titles[] = {u"Intro", u"intro", u"Track 2", u"Track 10", u"Track 02", u"Dub"};
    const char16_t* artists[] = {u"Alpha", u"alpha", u"Beta", u"Gamma 9", u"Gamma 10"};
    const char16_t* albums[] = {u"", u"One", u"Two"};
    std::vector<SongSpec> specs;
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int i = 0; i < 2000; ++i) {
        SongSpec spec{titles[next(6)], artists[next(5)], albums[next(3)], int(next(4))};
        spec.title +=
            u" " + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26 % 26));
        if (next(3) == 0)
            spec.title = titles[next(6)];  // a third share their title with others
        specs.push_back(spec);
    }
    MakeTable(specs);
    for (CSongInfo* song : songs) {
        const int32_t bpm = int32_t(next(3)) * 4 + 120, added = int32_t(next(2)) * 100;
        if (bpm != 120)
            song->SetData(kFieldBPMRounded, &bpm, false);
        if (added)
            song->SetData(kFieldDateAdded, &added, false);
    }
    const int fields[] = {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldTrackNumber, kFieldBPMRounded, kFieldDateAdded};
    AddColumns(fields);
    ExpectRowComparisonOrder(fields, "sorts");
}

// Rows of many texts that tie often: a sort ranks each field's distinct texts (by their sort keys
// where the texts have them) and must give the order of one stable sort by the row comparison, for
// every text column and both directions; again after songs' texts change; and with a text whose
// digits are of another script, which has no key.
TEST_F(EntryTableTest, SortsByRankedTextsMatchTheTextComparison)
{
    const char16_t* parts[] = {u"",     u"Zé",     u"ze",      u"ZE 2",    u"Ze 10",    u"Ze 010", u"Élan",
                               u"elan", u"\u00ff", u"~",       u"Track 2", u"track 10", u"99",     u"100",
                               u"007",  u"7",      u"a\u0100", u"a\u4000", u"Mü",       u"MU",     u"mu 3"};
    constexpr uint32_t kParts = sizeof parts / sizeof parts[0];
    uint32_t seed = 11;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto text = [&] { return std::u16string(parts[next(kParts)]) + u" " + parts[next(kParts)]; };
    std::vector<SongSpec> specs;
    for (int i = 0; i < 5000; ++i) {
        SongSpec spec{text(), std::u16string(parts[next(kParts)]), next(4) ? text() : u"", int(next(3))};
        spec.genre = parts[next(kParts)];
        specs.push_back(spec);
    }
    MakeTable(specs);
    // A third of the songs hold their texts as a library file loads them: the lower-case copies
    // are made only when first asked for.
    for (size_t i = 0; i < songs.size(); i += 3)
        for (int field : {kFieldTitle, kFieldArtist, kFieldAlbum}) {
            const std::u16string own = songs[i]->GetText(field) ? songs[i]->GetText(field) : u"";
            songs[i]->FillTextWithSearch(field, own.empty() ? nullptr : own.c_str(), int(own.size()));
        }
    const int fields[] = {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre, kFieldLocation, kFieldFileName};
    AddColumns(fields);
    auto sortAll = [&](const char* round) { ExpectRowComparisonOrder(fields, round); };
    sortAll("first");
    // Texts changed and new ones: the sorts see them.
    for (int i = 0; i < 200; ++i) {
        CSongInfo* song = songs[next(uint32_t(songs.size()))];
        song->SetTitle(NewText(text() + u" new"));
        song->SetArtist(NewText(parts[next(kParts)]));
    }
    sortAll("changed");
    songs[3]->SetTitle(NewText(u"Ze \u0663"));
    songs[4]->SetArtist(NewText(u"\u0661\u0660"));
    sortAll("another script's digits");
}

// Texts that only a natural, case-blind order tells apart (numbers inside text, leading zeros, digits
// of another script, accents and case, empty and absent values) and many equal numbers: every sort
// keeps the row comparison's order, also after records change between sorts (a text, a number, a
// search copy alone, the song a list entry refers to), when the next sort reads the new values.
TEST_F(EntryTableTest, SortsOfTrickyValuesKeepTheRowOrderAcrossEdits)
{
    const std::vector<SongSpec> specs = {
        {u"Track 2", u"Alpha", u"A", 1, u"128"},        {u"track 10", u"alpha", u"", 0, u"128"},
        {u"Track 02", u"\u00C9cho", u"B", 2, u"127.6"}, {u"Track 2b", u"echo", u"b", 0, u"120"},
        {u"Track \u0662", u"Echo", u"A", 3, nullptr},   {u"", u"", u"", 0, u"128"},
        {u"Intro 9", u"Zed 9", u"A", 1, u"128.4"},      {u"Intro 10", u"Zed 10", u"A", 1, u"0"},
        {u"\u00FCber", u"Uber", u"A", 2, u"128"},       {u"Uber", u"\u00DCber", u"A", 2, u"128"},
        {u"intro 9", u"zed 09", u"", 1, u"120"},        {u"Zulu", u"Alpha", u"A", 1, u"128"},
    };
    MakeTable(specs);
    songs[4]->SetData(kFieldDateAdded, nullptr, false);
    for (size_t i = 0; i < songs.size(); ++i) {
        const int32_t added = int32_t(i % 3) * 100 - 100;  // negative, zero and positive dates
        if (i != 4)
            songs[i]->SetData(kFieldDateAdded, &added, false);
    }
    const int fields[] = {kFieldTitle,      kFieldArtist,    kFieldAlbum,   kFieldTrackNumber,
                          kFieldBPMRounded, kFieldDateAdded, kFieldLocation};
    AddColumns(fields);
    auto checkAll = [&](const char* stage) { ExpectRowComparisonOrder(fields, stage); };
    checkAll("first sorts");
    checkAll("sorts from the kept keys");

    auto rowOf = [&](CSongInfo* song) {
        for (int i = 0; i < table->GetDisplayCount(); ++i)
            if (table->GetDisplayRow(i)->GetEntry()->GetSharedEntry() == song)
                return i;
        return -1;
    };
    // Edits between sorts: each edited song sorts by its new value.
    songs[0]->SetArtist(NewText(u"Aardvark"));
    songs[1]->SetBPMText(NewText(u"200"));
    songs[2]->SetSearchText(kFieldTitle, u"aaa");  // the search copy alone
    songs[3]->SetData(kFieldAlbum, nullptr, false);
    checkAll("after edits");
    auto sortUp = [&](int field) {
        table->SetSortField(field);
        table->SetSortReversed(false);  // each column keeps its own direction
        table->SortRows();
    };
    sortUp(kFieldArtist);
    EXPECT_EQ(rowOf(songs[0]), 1);  // after the empty artist
    sortUp(kFieldBPMRounded);
    EXPECT_EQ(rowOf(songs[1]), table->GetDisplayCount() - 1);
    sortUp(kFieldTitle);
    EXPECT_EQ(rowOf(songs[2]), 1);  // after the empty title

    // A list entry that comes to refer to another song sorts by that song's values.
    auto* entry = dynamic_cast<CSongEntry*>(table->GetDisplayRow(0)->GetEntry());
    ASSERT_NE(entry, nullptr);
    CSongInfo* before = entry->GetSong();
    CScreenTestSong* replacement = MakeSong({u"Zzz last", u"Zzz", u"Zzz", 9, u"250"});
    entry->SetSong(replacement);
    checkAll("after a new song");
    sortUp(kFieldBPMRounded);
    EXPECT_EQ(table->GetDisplayRow(table->GetDisplayCount() - 1)->GetEntry(), entry);
    entry->SetSong(before);
}

// A few rows tied on the first keys among many: their next key is read for them alone and kept
// aside; it follows an edit of one of them, and a sort by that key itself reads every row.
TEST_F(EntryTableTest, AFewRowsTiedAmongManySortByTheirNextKeyAcrossEdits)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 3000; ++i) {
        std::u16string number;
        for (const char digit : std::to_string(i * 7919 % 3001))
            number += char16_t(digit);
        specs.push_back({u"Song " + number, u"Artist", u"Album", i % 5});
    }
    for (int track : {4, 2, 7, 1, 3})
        specs.push_back({u"Same", u"Artist", u"Album", track});
    MakeTable(specs);
    const int byTitle[] = {kFieldTitle};
    const int byTitleAndTrack[] = {kFieldTitle, kFieldTrackNumber};
    AddColumns(byTitleAndTrack);
    ExpectRowComparisonOrder(byTitle, "first");
    const int32_t track = 5;
    songs[3001]->SetData(kFieldTrackNumber, &track, false);
    ExpectRowComparisonOrder(byTitle, "a tied row's track edited");
    ExpectRowComparisonOrder(byTitleAndTrack, "then by track");
}

// A long list whose dates lie too far apart to be counted into place: its rows sort a few bits of
// the keys at a time, and must still give the order of one stable sort, ties and absent dates
// included, both ways.
TEST_F(EntryTableTest, ALongListOfWidelySpreadDatesSortsAsOneStableSort)
{
    uint32_t seed = 5;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<SongSpec> specs;
    for (int i = 0; i < 20000; ++i) {
        std::u16string title = u"Song ";
        for (const char digit : std::to_string(i))
            title += char16_t(digit);
        specs.push_back({title, i % 3 ? u"Artist" : u"Other", u"", int(next(3))});
    }
    MakeTable(specs);
    for (CSongInfo* song : songs) {
        if (next(50) == 0)
            continue;                                                      // no date
        const int32_t added = int32_t(next(6000) * 715827u) - 2000000000;  // negative too; many shared
        song->SetData(kFieldDateAdded, &added, false);
    }
    const int fields[] = {kFieldDateAdded};
    AddColumns(fields);
    ExpectRowComparisonOrder(fields, "spread dates");
}

TEST_F(EntryTableTest, HeaderPressNearAnEdgeResizesAndFurtherLeftSorts)
{
    MakeTable(FourArtists());
    table->GetModel()->AddColumnWithWidth(kFieldAlbum, 120, true);
    table->ProcessPending();
    CGUIColumnHeader* header = table->GetHeader();
    CGUIEntryDataColumn* title = nullptr;
    for (CGUIEntryDataColumn* cell : HeaderCells(header))
        if (cell->GetColumn()->GetId() == kFieldTitle)
            title = cell;
    ASSERT_NE(title, nullptr);
    CEntryDataColumn* column = title->GetColumn();
    column->SetFitWidth(400);
    const int right = title->GetBounds().right;
    const int before = column->GetWidth();
    // 3 px left of the edge: a resize (narrower: the title already takes the view's spare width).
    GUIPoint press{5, int16_t(right - 3)};
    table->MouseDown(&press, 0);
    EXPECT_TRUE(header->IsResizing());
    GUIPoint drag{5, int16_t(right - 30)};
    table->MouseDrag(&drag);
    table->MouseUp(&drag, 0);
    EXPECT_EQ(column->GetWidth(), before - 30);  // the distance from the cell's left edge
    EXPECT_TRUE(column->IsWidthSet());
    EXPECT_NE(table->GetModel()->GetSortColumn(), kFieldAlbum);
    // 5 px left of the album's edge: a press on the cell, and its release sorts by album.
    CGUIEntryDataColumn* album = HeaderCells(header).back();
    GUIPoint sortPress{5, int16_t(album->GetBounds().right - 5)};
    table->MouseDown(&sortPress, 0);
    EXPECT_FALSE(header->IsResizing());
    table->MouseUp(&sortPress, 0);
    EXPECT_EQ(table->GetModel()->GetSortColumn(), kFieldAlbum);
    // Resizing is not offered in the tile modes.
    header->SetDisplayMode(3);
    GUIPoint edge{5, int16_t(HeaderCells(header).back()->GetBounds().right - 2)};
    EXPECT_EQ(header->DividerAt(&edge), nullptr);
}

// A column the user narrowed, whose texts need less still, is widened by dragging its edge right: it
// never gets narrower on the way, and let go it takes its share of the view's width again.
TEST_F(EntryTableTest, DraggingANarrowedColumnsEdgeRightNeverNarrowsIt)
{
    MakeTable(FourArtists(), 0, 1400);
    table->GetModel()->AddColumn(kFieldArtist);
    table->ProcessPending();
    CGUIColumnHeader* header = table->GetHeader();
    auto titleCell = [&] {
        for (CGUIEntryDataColumn* cell : HeaderCells(header))
            if (cell->GetColumn()->GetId() == kFieldTitle)
                return cell;
        return static_cast<CGUIEntryDataColumn*>(nullptr);
    };
    ASSERT_NE(titleCell(), nullptr);
    CEntryDataColumn* column = titleCell()->GetColumn();
    const int spread = column->GetWidth();
    ASSERT_GT(spread, 300);
    auto dragEdge = [&](int by, bool release) {
        const int right = titleCell()->GetBounds().right;
        GUIPoint press{5, int16_t(right - 1)};
        table->MouseDown(&press, 0);
        EXPECT_TRUE(header->IsResizing());
        GUIPoint to{5, int16_t(right - 1 + by)};
        table->MouseDrag(&to);
        if (release)
            table->MouseUp(&to, 0);
    };
    dragEdge(-150, true);
    const int narrowed = column->GetWidth();
    EXPECT_EQ(narrowed, spread - 151);  // the edge is the pixel after the cell
    column->SetFitWidth(100);           // as the next fit leaves it: the texts need far less than the narrowed width
    EXPECT_EQ(column->GetWidth(), narrowed);

    dragEdge(+60, false);
    EXPECT_GE(column->GetWidth(), narrowed) << "dragged right, the column went narrower";
    GUIPoint end{5, int16_t(titleCell()->GetBounds().right)};
    table->MouseUp(&end, 0);
    EXPECT_GT(column->GetWidth(), narrowed);
}

// On a wide screen the track list fills its view: the text columns share the spare width by what their
// texts need, a number column keeps its fitted width, a column the user sized keeps that width, and a
// narrower view gives the spare width back.
TEST_F(EntryTableTest, TextColumnsShareTheViewsSpareWidth)
{
    MakeTable(FourArtists(), 0, 1400);
    CEntryDataTable* model = table->GetModel();
    model->AddColumn(kFieldArtist);
    model->AddColumn(kFieldBPMRounded);
    table->ProcessPending();
    auto width = [&](int id) { return model->GetColumn(id)->GetWidth(); };
    auto total = [&] { return table->GetHeader()->GetTotalWidth(); };
    EXPECT_EQ(total(), 1400);
    EXPECT_GT(width(kFieldTitle), 300);
    EXPECT_GT(width(kFieldArtist), 300);
    EXPECT_EQ(width(kFieldBPMRounded), model->GetColumn(kFieldBPMRounded)->GetFitWidth());
    EXPECT_LT(width(kFieldBPMRounded), 100);

    model->GetColumn(kFieldArtist)->SetWidth(150, true);  // as a drag of its edge leaves it
    table->SpreadColumnWidths();
    EXPECT_EQ(width(kFieldArtist), 150);
    EXPECT_EQ(total(), 1400);

    table->SetViewRect(CBigRect(0, 0, 500, 200));
    table->ProcessPending();
    EXPECT_EQ(total(), 500);
    EXPECT_LT(width(kFieldTitle), 300);
}

TEST_F(EntryTableTest, FixedColumnsNeverMoveAndOptionalOnesStayBehindThem)
{
    MakeTable(FourArtists(), 2);
    CEntryDataTable* model = table->GetModel();
    model->AddColumnWithWidth(kFieldArtist, 100, true);
    table->ProcessPending();
    CGUIColumnHeader* header = table->GetHeader();
    auto ids = [&] {
        std::vector<int> out;
        for (CGUIEntryDataColumn* cell : HeaderCells(header))
            out.push_back(cell->GetColumn()->GetId());
        return out;
    };
    ASSERT_EQ(ids(), (std::vector<int>{65, 66, 34, 6, 7}));
    auto dragCell = [&](int id, int toX) {
        for (CGUIEntryDataColumn* cell : HeaderCells(header))
            if (cell->GetColumn()->GetId() == id) {
                const CBigRect b = cell->GetBounds();
                GUIPoint p{5, int16_t(b.left + b.Width() / 2)};
                table->MouseDown(&p, 0);
                GUIPoint to{5, int16_t(toX)};
                table->MouseDrag(&to);
                table->MouseUp(&to, 0);
                table->ProcessPending();
                return;
            }
    };
    dragCell(65, 500);  // a fixed column does not move
    EXPECT_EQ(ids(), (std::vector<int>{65, 66, 34, 6, 7}));
    dragCell(7, 0);  // dropped left of everything: right after the last fixed column
    EXPECT_EQ(ids(), (std::vector<int>{65, 66, 34, 7, 6}));
    std::vector<int> modelOrder;
    for (const EntryTableColumn& c : table->CopyColumns())
        modelOrder.push_back(c.id);
    EXPECT_EQ(modelOrder, ids());
}

TEST_F(EntryTableTest, KeysMoveTheCursorByLinesAndPages)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 30; ++i)
        specs.push_back(
            {u"Song " + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1, char16_t(u'a' + i / 26)), u"X"});
    // 200 px high: 15 px header, then 10 whole lines of 17.
    MakeTable(specs);
    table->SelectIndex(2);
    table->KeyDown(121, 0, nullptr);  // Page Down
    EXPECT_EQ(table->GetCursorIndex(), 11);
    EXPECT_EQ(table->GetSelectedCount(), 1);
    EXPECT_TRUE(table->GetDisplayRow(11)->IsSelected());
    table->KeyDown(121, kModShift, nullptr);
    EXPECT_EQ(table->GetCursorIndex(), 20);
    EXPECT_EQ(table->GetSelectedCount(), 10);  // 11..20
    table->KeyDown(119, 0, nullptr);           // End
    table->KeyDown(125, 0, nullptr);           // Down at the last row stays there
    EXPECT_EQ(table->GetCursorIndex(), 29);
    EXPECT_EQ(table->GetSelectedCount(), 1);
    table->KeyDown(126, kModShift, nullptr);  // Shift+Up grows towards the top, Shift+Down shrinks back
    table->KeyDown(126, kModShift, nullptr);
    EXPECT_EQ(table->GetSelectedCount(), 3);
    table->KeyDown(125, kModShift, nullptr);
    EXPECT_EQ(table->GetSelectedCount(), 2);
    table->KeyDown(260, 0, nullptr);  // select all
    EXPECT_EQ(table->GetSelectedCount(), 30);
}

TEST_F(EntryTableTest, SelectAllOnAnEmptyTableSelectsNothing)
{
    MakeTable({});
    EXPECT_TRUE(table->KeyDown(260, 0, nullptr));
    EXPECT_EQ(table->GetSelectedCount(), 0);
    table->KeyDown(125, 0, nullptr);
    EXPECT_EQ(table->GetSelectedCount(), 0);
}

// The selection walks in the order the rows were selected.
TEST_F(EntryTableTest, TheSelectionWalksInSelectionOrder)
{
    MakeTable(FourArtists());
    CGUIEntryData* r0 = table->GetDisplayRow(0);
    CGUIEntryData* r1 = table->GetDisplayRow(1);
    CGUIEntryData* r2 = table->GetDisplayRow(2);
    table->DeselectAll();
    table->SelectRow(r2);
    table->SelectRow(r0);
    std::vector<CGUIEntryData*> walked;
    for (CGUIEntryData* row = table->FirstSelected(); row; row = table->NextSelected(row))
        walked.push_back(row);
    EXPECT_EQ(walked, (std::vector<CGUIEntryData*>{r2, r0}));
    EXPECT_EQ(table->NextSelected(r1), nullptr) << "a row that is not selected has no next";
}

TEST_F(EntryTableTest, ClicksSelectAndAPressOnTheSelectionWaitsForTheDoubleClickInterval)
{
    MakeTable(FourArtists());
    GUIPoint r0 = RowPoint(0), r2 = RowPoint(2), r3 = RowPoint(3);
    table->MouseDown(&r0, 0);
    table->MouseUp(&r0, 0);
    ASSERT_EQ(table->GetSelectedCount(), 1);
    // Shift-click on the anchor row leaves the selection as it is.
    table->MouseDown(&r0, kModShift);
    table->MouseUp(&r0, kModShift);
    EXPECT_EQ(table->GetSelectedCount(), 1);
    // Control-click on the only selected row keeps it.
    table->MouseDown(&r0, kModControl);
    table->MouseUp(&r0, kModControl);
    EXPECT_EQ(table->GetSelectedCount(), 1);
    // Shift-click extends from the anchor.
    table->MouseDown(&r2, kModShift);
    table->MouseUp(&r2, kModShift);
    EXPECT_EQ(table->GetSelectedCount(), 3);
    // A press on a selected row keeps the selection, also once released, until the interval has passed.
    table->MouseDown(&r2, 0);
    EXPECT_EQ(table->GetSelectedCount(), 3);
    EXPECT_FALSE(table->MouseUp(&r2, 0));
    EXPECT_EQ(table->GetSelectedCount(), 3);
    g_testNow += 100;
    table->Update();
    EXPECT_EQ(table->GetSelectedCount(), 3);
    g_testNow += uint32_t(GetDoubleClickMilliseconds()) + 1;
    table->Update();
    EXPECT_EQ(table->GetSelectedCount(), 1);
    EXPECT_TRUE(table->GetDisplayRow(2)->IsSelected());
    // Control-click adds an unselected row and keeps the anchor.
    table->MouseDown(&r3, kModControl);
    table->MouseUp(&r3, kModControl);
    EXPECT_EQ(table->GetSelectedCount(), 2);
    EXPECT_EQ(table->GetAnchorIndex(), 2);
}

TEST_F(EntryTableTest, GridLayoutFitsWholeTilesInTheWidth)
{
    MakeTable(FourArtists(), 0, 500, 400);
    table->SetViewMode(3);
    table->ProcessPending();
    // Art size setting 3 gives S = 120; L = 17: B = max(6 x 17 + 40, 152) = 152.
    EXPECT_EQ(table->GetTilesPerRow(), 3);
    EXPECT_EQ(table->GetTileWidth(), 166);
    // A narrow view keeps one tile per line.
    table->SetViewRect(CBigRect(0, 0, 200, 400));
    table->ProcessPending();
    EXPECT_EQ(table->GetTilesPerRow(), 1);
}

TEST_F(EntryTableTest, SearchShowsRowsHoldingEveryWordAndNarrowsAsTheTextGrows)
{
    MakeTable({
        {u"Deep Night", u"House Crew", u"", 0, nullptr, u"Techno"},
        {u"Deep Down", u"Solo", u"", 0, nullptr, u"House"},
        {u"Shallow", u"House Crew", u"", 0, nullptr, u"Disco"},
        {u"Deep House Anthem", u"Various", u"", 0, nullptr, u""},
        {u"Other", u"Nobody", u"", 0, nullptr, u"Deep house"},
    });
    CGUIEditBox box;
    table->SetSearchBox(&box);
    const bool flags[13] = {true, true, true, true, true, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    auto search = [&](const char16_t* text) {
        box.SetText(text);
        table->ProcessPending();
        auto t = Titles();
        std::sort(t.begin(), t.end());
        return t;
    };
    EXPECT_EQ(search(u"deep house"),
              (std::vector<std::u16string>{u"Deep Down", u"Deep House Anthem", u"Deep Night", u"Other"}));
    EXPECT_EQ(search(u"deep house a"), (std::vector<std::u16string>{u"Deep House Anthem"}));
    EXPECT_EQ(search(u"DEEP"),
              (std::vector<std::u16string>{u"Deep Down", u"Deep House Anthem", u"Deep Night", u"Other"}));
    EXPECT_EQ(search(u"   ").size(), 5u);
    EXPECT_EQ(search(u"zzz").size(), 0u);
    EXPECT_EQ(search(u"").size(), 5u);  // an emptied box shows every row again
}

TEST_F(EntryTableTest, SearchTextsGatheredBeforeTheFirstKeyFollowEditedSongs)
{
    MakeTable({{u"Deep Night", u"Crew"}, {u"Shallow", u"Solo"}, {u"Caf\u00C9 Ol\u00E9", u"Trio"}, {u"Blue", u"Note"}});
    CGUIEditBox box;
    box.SetFocus(false);
    table->SetSearchBox(&box);
    const bool flags[13] = {true, true, true, true, true, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    table->ProcessPending();
    EXPECT_TRUE(table->HasSearchCache());  // gathered as soon as the list has rows, before any click
    box.SetFocus(true);
    table->ProcessPending();
    auto search = [&](const char16_t* text) {
        box.SetText(text);
        table->ProcessPending();
        auto t = Titles();
        std::sort(t.begin(), t.end());
        return t;
    };
    EXPECT_EQ(search(u"deep"), (std::vector<std::u16string>{u"Deep Night"}));
    // A title edited while the search is open is found by the next key.
    CSongInfo* shallow = songs[1];
    shallow->SetTitle(NewText(u"Deep Water"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(shallow), nullptr);
    EXPECT_EQ(search(u"deep "), (std::vector<std::u16string>{u"Deep Night", u"Deep Water"}));
    // A key taken back after an edit finds the rows anew, not those found for that text before.
    EXPECT_EQ(search(u"deep"), (std::vector<std::u16string>{u"Deep Night", u"Deep Water"}));
    shallow->SetTitle(NewText(u"Shallow"));
    SendAppMessage(kUpdatedSongInfo, reinterpret_cast<intptr_t>(shallow), nullptr);
    EXPECT_EQ(search(u"deep "), (std::vector<std::u16string>{u"Deep Night"}));
    // Letters beyond ASCII match whole; a word never runs from one field into the next.
    EXPECT_EQ(search(u"caf\u00E9 OL\u00C9"), (std::vector<std::u16string>{u"Caf\u00C9 Ol\u00E9"}));
    EXPECT_TRUE(search(u"ole").empty());
    EXPECT_TRUE(search(u"bluenote").empty());
    EXPECT_EQ(search(u"blue note"), (std::vector<std::u16string>{u"Blue"}));
    // A list the panel hides lets the texts go; the next key gathers them again.
    table->SetVisible(false);
    EXPECT_FALSE(table->HasSearchCache());
    table->SetVisible(true);
    EXPECT_EQ(search(u"blue"), (std::vector<std::u16string>{u"Blue"}));
    // Leaving the box empty keeps the texts for the next search.
    box.SetFocus(false);
    search(u"");
    table->ProcessPending();
    EXPECT_TRUE(table->HasSearchCache());
}

// File names in a folder often share their first letters ("Artist - Album - 01 …"): a sort by
// location orders them by the whole name, names equal but for case tie and go on to the next key.
TEST_F(EntryTableTest, ALocationSortOrdersNamesThatShareALongPrefix)
{
    const char16_t* names[] = {u"The Long Shared Prefix 10",     u"the long shared prefix 9",
                               u"The Long Shared Prefix 9b",     u"the long shared prefix a",
                               u"The Long Shared Prefix A",      u"the long shared prefix",
                               u"the long shared prefix \u00E9", u"The long shared prefix e"};
    std::vector<SongSpec> specs;
    for (const char16_t* folder : {u"Trio", u"Crew", u"Solo"})
        for (const char16_t* name : names)
            specs.push_back({folder + std::u16string(u" ") + name, folder});
    MakeTable(specs);
    const int fields[] = {kFieldLocation, kFieldFileName};
    AddColumns(fields);
    ExpectRowComparisonOrder(fields, "first");
    ExpectRowComparisonOrder(fields, "again");
}

// The gathered texts hold every letter as the search copy has it, however long the text: letters
// outside the basic plane, accented letters in lower case, and words lying where the gathering
// hands its bytes on in stretches.
TEST_F(EntryTableTest, SearchFindsWordsInLongTextsAndLettersBeyondTheBasicPlane)
{
    const std::u16string accents(508, u'\u00C9');  // two bytes each in UTF-8
    const SongSpec specs[] = {{accents + u"Needle" + std::u16string(300, u'\u00DC'), u"Long"},
                              {u"Clef \U0001D11E Song", u"Staff"},
                              {u"Needle", u"Short"},
                              {u"Clef Song", u"Plain"}};
    list = std::make_unique<CArraySongList>();
    for (const SongSpec& spec : specs) {
        CScreenTestSong* song = MakeSong(spec);
        // The first two songs hold their titles as a library file loads them (lower-case copies
        // made only when asked for), the others lower-cased as they were set.
        if (songs.size() <= 2) {
            const std::u16string own = song->GetText(kFieldTitle);
            song->FillTextWithSearch(kFieldTitle, own.c_str(), int(own.size()));
        }
        list->AddSong(song, false);
    }
    table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
    table->SetSongList(list.get());
    table->SetViewRect(CBigRect(0, 0, 600, 200));
    CGUIEditBox box;
    table->SetSearchBox(&box);
    const bool flags[13] = {true, true, true, true, true, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    table->ProcessPending();
    auto search = [&](const std::u16string& text) {
        box.SetText(text.c_str());
        table->ProcessPending();
        std::vector<std::u16string> artists;
        for (int i = 0; i < table->GetDisplayCount(); ++i)
            artists.push_back(table->GetDisplayRow(i)->GetEntry()->GetText(kFieldArtist));
        std::sort(artists.begin(), artists.end());
        return artists;
    };
    const std::vector<std::u16string> longOnly{u"Long"};
    const std::vector<std::u16string> staffOnly{u"Staff"};
    const std::vector<std::u16string> needles{u"Long", u"Short"};
    struct Case {
        std::u16string typed;
        const std::vector<std::u16string>& found;
    } cases[] = {
        {u"\u00E9\u00E9needle\u00FC", longOnly},
        {std::u16string(508, u'\u00E9') + u"needle", longOnly},
        {u"needle" + std::u16string(300, u'\u00FC'), longOnly},
        {u"\U0001D11E song", staffOnly},
        {u"clef \U0001D11E", staffOnly},
        {u"NEEDLE", needles},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(c.typed), c.found) << c.typed.size();
    EXPECT_TRUE(search(u"needlee").empty());
    table->SetSearchBox(nullptr);
}

// The main track list shows the song database. A library file's songs arrive as one bulk insert that
// resets the change log instead of logging each song; the rows are then built from the database, and
// a song leaving afterwards still takes its row with it.
TEST_F(EntryTableTest, TheDatabaseShowsEverySongOfALargeLoadAndFollowsLaterChanges)
{
    auto number = [](int i) {
        const std::string digits = std::to_string(i);
        return std::u16string(digits.begin(), digits.end());
    };
    CSongDatabase database(nullptr);
    std::vector<CSongInfo*> load;
    for (const int count : {CSongDatabase::kLoggedInsertLimit + 500, 3})
        for (int i = 0; i < count; ++i) {
            const std::u16string title = (count == 3 ? u"Late " : u"Song ") + number(i);
            load.push_back(MakeSong({title, u"Artist " + number(i % 7)}));
        }
    const int bulk = CSongDatabase::kLoggedInsertLimit + 500;
    database.InsertSongs(load.data(), bulk, false);
    ASSERT_TRUE(database.IsReset());
    table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
    table->SetSongList(&database);
    table->SetViewRect(CBigRect(0, 0, 600, 200));
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), bulk);

    CGUIEditBox box;
    table->SetSearchBox(&box);
    const bool flags[13] = {true, true, true, true, true, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    box.SetText(u"song 1234");
    table->ProcessPending();
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"Song 1234"}));
    box.SetText(u"");

    // Later changes are logged one by one and land on the rows built from the database.
    database.DeleteSong(load[1234], false);
    database.InsertSongs(load.data() + bulk, 3, false);
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), bulk - 1 + 3);
    box.SetText(u"song 1234");
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 0);
    box.SetText(u"late");
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 3);
    table->SetSearchBox(nullptr);
    table.reset();
}

// A drive's library loading while the list is shown brings its songs in one bulk: the list rebuilds
// its rows, and the songs the DJ selected stay selected, the anchor and the cursor on the same songs,
// whether the new order is made at once or on the worker.
TEST_F(EntryTableTest, ABulkLoadWhileShownKeepsTheSelectedSongsAndTheCursor)
{
    auto number = [](int i) {
        const std::string digits = std::to_string(i);
        return std::u16string(digits.begin(), digits.end());
    };
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "sorted on the worker" : "sorted at once");
        CSongDatabase database(nullptr);
        std::vector<CSongInfo*> shown;
        for (const char16_t* title : {u"Alpha", u"Bravo", u"Charlie", u"Delta"})
            shown.push_back(MakeSong({title, u"Artist"}));
        database.InsertSongs(shown.data(), int(shown.size()), false);
        table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(0));
        table->SetBackgroundSortRows(onWorker ? 1 : 1000000);
        table->SetSongList(&database);
        table->SetViewRect(CBigRect(0, 0, 600, 200));
        table->ProcessPending();
        while (table->IsSortPending())
            table->ProcessPending();
        ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"Alpha", u"Bravo", u"Charlie", u"Delta"}));
        table->SelectIndex(1);
        table->KeyDown(125, kModShift, nullptr);  // Bravo and Charlie, the cursor on Charlie

        std::vector<CSongInfo*> drive;  // songs that sort before the shown ones
        for (int i = 0; i < CSongDatabase::kLoggedInsertLimit + 1; ++i)
            drive.push_back(MakeSong({u"Aa " + number(i), u"Artist"}));
        database.InsertSongs(drive.data(), int(drive.size()), false);
        ASSERT_TRUE(database.IsReset());
        table->ProcessPending();
        while (table->IsSortPending())
            table->ProcessPending();
        ASSERT_EQ(table->GetDisplayCount(), int(shown.size() + drive.size()));
        std::vector<CSongInfo*> selected;
        for (CGUIEntryData* row : table->GetSelection())
            selected.push_back(row->GetRowSong());
        EXPECT_EQ(selected, (std::vector<CSongInfo*>{shown[1], shown[2]}));
        ASSERT_NE(table->GetDisplayRow(table->GetCursorIndex()), nullptr);
        EXPECT_EQ(table->GetDisplayRow(table->GetCursorIndex())->GetRowSong(), shown[2]);
        ASSERT_NE(table->GetDisplayRow(table->GetAnchorIndex()), nullptr);
        EXPECT_EQ(table->GetDisplayRow(table->GetAnchorIndex())->GetRowSong(), shown[1]);
        table.reset();
    }
}

// The list's worker gathers the search texts once it has rows; a key typed before it is done reads
// the rows not gathered yet from their songs, and rows that changed order meanwhile are shown in
// their new order.
TEST_F(EntryTableTest, SearchTextsGatheredAfterTheClickFollowANewOrder)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 5000; ++i) {
        std::u16string number;
        for (char c : std::to_string(i))
            number += char16_t(c);
        specs.push_back(
            {u"Song " + number + (i % 7 == 0 ? u" deep " : u" ") + std::u16string(1, char16_t(u'a' + i % 26)),
             u"Artist"});
    }
    MakeTable(specs);
    CGUIEditBox box;
    AttachSearchBox(box);
    EXPECT_TRUE(table->HasSearchCache());
    // A new order under the part gathered so far: the first key reads every row in its new order.
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    box.SetText(u"deep");
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 715);
    for (int i = 0; i < table->GetDisplayCount(); ++i)
        ASSERT_NE(TitleAt(i).find(u"deep"), std::u16string::npos) << i;
    // A longer text narrows within the same texts.
    box.SetText(u"deep b");
    table->ProcessPending();
    EXPECT_EQ(table->GetDisplayCount(), 27);
}

// A sort moves the rows the search has its texts for: a key after it finds each row by its own texts,
// whether the sort came before any key, after one, after another sort, with the box holding a word,
// or from the list's worker.
TEST_F(EntryTableTest, KeysAfterSortsFindEachRowByItsOwnTexts)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 3000; ++i) {
        std::u16string number;
        for (char c : std::to_string((i * 7919) % 3000))
            number += char16_t(c);
        specs.push_back(
            {u"Song " + number + (i % 7 == 0 ? u" deep" : u""), std::u16string(u"Artist ") + char16_t(u'a' + i % 5)});
    }
    MakeTable(specs);
    CGUIEditBox box;
    AttachSearchBox(box);
    ASSERT_TRUE(table->HasSearchCache());
    auto type = [&](const char16_t* text) {
        box.SetText(text);
        table->ProcessPending();
    };
    auto sortBy = [&](int field) {
        table->SortByColumn(field);
        const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
        table->ProcessPending();
        while (table->IsSortPending() && std::chrono::steady_clock::now() < deadline)
            table->ProcessPending();
        ASSERT_FALSE(table->IsSortPending());
    };
    // The rows shown for "deep" must be those of the list holding it, in the list's order.
    auto expectDeepRows = [&](const char* step) {
        std::vector<std::u16string> expected;
        for (CGUIEntryData* row : table->GetRows()) {
            const std::u16string title = row->GetEntry()->GetText(kFieldTitle);
            if (title.find(u"deep") != std::u16string::npos)
                expected.push_back(title);
        }
        EXPECT_EQ(expected.size(), 429u) << step;
        EXPECT_EQ(Titles(), expected) << step;
    };
    sortBy(kFieldArtist);
    type(u"deep");
    expectDeepRows("a sort before any key");
    type(u"");
    sortBy(kFieldTitle);
    type(u"deep");
    expectDeepRows("a sort after a key");
    type(u"");
    sortBy(kFieldArtist);
    sortBy(kFieldArtist);  // reversed
    type(u"deep");
    expectDeepRows("two sorts in a row");
    sortBy(kFieldTitle);
    expectDeepRows("a sort with the word in the box");
    type(u"");
    table->SetBackgroundSortRows(1);
    sortBy(kFieldTitle);  // reversed, on the worker
    type(u"deep");
    expectDeepRows("a sort on the list's worker");
}

TEST_F(EntryTableTest, TypeToFindAndJumpToLetterFollowTheSortColumn)
{
    MakeTable(
        {{u"alpha", u"A"}, {u"#hash", u"A"}, {u"mango", u"A"}, {u"3 Doors", u"A"}, {u"zebra", u"A"}, {u"Nine", u"A"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    // Natural order: digits first, then other units by value.
    ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"3 Doors", u"#hash", u"alpha", u"mango", u"Nine", u"zebra"}));
    EXPECT_TRUE(table->TypeToFind(u"MA"));
    EXPECT_EQ(TitleAt(table->GetAnchorIndex()), u"mango");
    EXPECT_FALSE(table->TypeToFind(u"q"));
    ExpectLetterJumps({{u"m", u"mango"}, {u"b", u"mango"}, {u"n", u"Nine"}, {u"3", u"3 Doors"}, {u"y", u"zebra"}});
}

TEST_F(EntryTableTest, JumpToLetterInABpmSortedListFindsTheTempo)
{
    MakeTable({{u"A", u"x", u"", 0, u"128"}, {u"B", u"x", u"", 0, u"90"}, {u"C", u"x", u"", 0, u"140"}});
    AddColumns({kFieldBPMRounded});
    table->SortByColumn(kFieldBPMRounded);
    table->ProcessPending();
    EXPECT_TRUE(table->JumpToChar(u"14"));
    EXPECT_EQ(TitleAt(table->GetAnchorIndex()), u"C");
    EXPECT_TRUE(table->JumpToChar(u"9"));
    EXPECT_EQ(TitleAt(table->GetAnchorIndex()), u"B");
}

TEST_F(EntryTableTest, NextSongWrapsAndPreviousSongDoesNot)
{
    MakeTable({{u"A", u"x"}, {u"B", u"x"}, {u"C", u"x"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    CSongInfo* a = table->GetSongAtIndex(0);
    CSongInfo* b = table->GetSongAtIndex(1);
    CSongInfo* c = table->GetSongAtIndex(2);
    EXPECT_EQ(table->GetNextSong(a), b);
    EXPECT_EQ(table->GetNextSong(c), a);
    EXPECT_EQ(table->GetPreviousSong(b), a);
    EXPECT_EQ(table->GetPreviousSong(a), nullptr);
}

// A hidden track list (another list is shown) keeps its rows in step with its list while the list
// changes, so a deck's next track comes from the list as it is now.
TEST_F(EntryTableTest, AHiddenTrackListFollowsItsListForTheNextTrack)
{
    CTaskList tasks;
    CTaskList* saved = gTaskList;
    gTaskList = &tasks;
    MakeTable({{u"A", u"x"}, {u"B", u"x"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    table->SetVisible(false);
    CSongInfo* b = table->GetSongAtIndex(1);
    CSongInfo* c = MakeSong({u"C", u"x"});
    list->AddSong(c, true);
    tasks.RunDue();
    EXPECT_EQ(table->GetNextSong(b), c);
    list->RemoveSong(c, true);
    tasks.RunDue();
    EXPECT_EQ(table->GetShownCount(), 2);
    table.reset();
    gTaskList = saved;
}

// With parent lists showing their sub-lists' songs, a parent numbers its own songs first and the
// songs it shows for its sub-lists after them; the table's "#" column shows that numbering as soon
// as it takes in the changes.
TEST_F(EntryTableTest, ThePositionColumnNumbersAParentsOwnSongsBeforeItsSubListsSongs)
{
    CArraySongList::SetShowSubListContents(true);
    MakeTable({{u"A", u"x"}}, 2);
    CArraySongList child;
    EXPECT_TRUE(child.SetParent(list.get()));
    child.AddSong(MakeSong({u"X", u"sub"}), true);
    list->AddSong(MakeSong({u"B", u"x"}), true);
    table->ProcessPending();
    std::map<std::string, std::string> numbers;  // title -> "#"
    for (int i = 0; i < table->GetDisplayCount(); ++i) {
        const char16_t* number = table->GetDisplayRow(i)->GetEntry()->GetText(kColumnPosition);
        const std::u16string title = TitleAt(i), text = number ? number : u"";
        numbers[std::string(title.begin(), title.end())] = std::string(text.begin(), text.end());
    }
    EXPECT_EQ(numbers, (std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}, {"X", "3"}}));
    child.SetParent(nullptr);
    CArraySongList::SetShowSubListContents(false);
}

class DeleteKeyTest : public LibraryScreenTest {
protected:
    struct Answer : CMessageReceiver {
        bool allow = true;
        bool Receive(int message, intptr_t value, void*) override
        {
            if (message == kQueryDeleteMode)
                *reinterpret_cast<uint8_t*>(value) = allow ? 1 : 0;
            return true;
        }
    } answer;
};

TEST_F(DeleteKeyTest, TheDeleteKeysActByListKindAndModifiers)
{
    RegisterForAppMessage(kQueryDeleteMode, &answer);
    for (int id : {kRemoveSongs, kRecycleSongs, kShowCtrlDeleteMessage, kShowProtectLibraryMessage})
        Watch(id);
    struct Case {
        int kind;
        bool allow;
        uint16_t modifiers;
        int message;  // 0: none sent
        int removed;
    } cases[] = {
        {0, false, 0, kShowProtectLibraryMessage, 0},
        {0, true, kModOption, kRemoveSongs, 0},
        {0, true, kModControl, kRemoveSongs, 0},
        {0, true, kModControl | kModShift, kRecycleSongs, 0},
        {2, true, 0, kShowCtrlDeleteMessage, 0},
        {2, true, kModControl, 0, 1},
        {1, true, kModControl, 0, 0},
    };
    for (const Case& c : cases) {
        log.entries.clear();
        answer.allow = c.allow;
        MakeTable({{u"A", u"x"}, {u"B", u"x"}}, c.kind);
        table->SelectIndex(0);
        EXPECT_TRUE(table->KeyDown(51, c.modifiers, nullptr));
        EXPECT_EQ(log.entries.size(), c.message ? 1u : 0u) << c.kind << " " << c.modifiers;
        if (c.message && !log.entries.empty()) {
            EXPECT_EQ(log.entries[0].id, c.message);
        }
        EXPECT_EQ(list->GetCount(), 2 - c.removed);
        table.reset();
    }
    UnregisterFromAppMessage(kQueryDeleteMode, &answer);
}

// Ctrl+backspace in a smart crate: one that updates live lets the selected song go; one that does
// not keeps its songs.
TEST_F(DeleteKeyTest, ControlDeleteInASmartCrateFollowsItsLiveUpdate)
{
    RegisterForAppMessage(kQueryDeleteMode, &answer);
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live" : "not live");
        CSmartCrate crate(CWideString(u"crate 1"));
        crate.SetLiveUpdate(live);
        crate.AddSong(MakeSong({u"A", u"x"}), false);
        crate.AddSong(MakeSong({u"B", u"x"}), false);
        table = std::make_unique<CGUISongContainer>(new CSongEntryDataTable(2));
        table->SetSongList(&crate);
        table->SetViewRect(CBigRect(0, 0, 600, 200));
        table->ProcessPending();
        table->SelectIndex(0);
        EXPECT_TRUE(table->KeyDown(51, kModControl, nullptr));
        EXPECT_EQ(crate.GetCount(), live ? 1 : 2);
        table.reset();
    }
    UnregisterFromAppMessage(kQueryDeleteMode, &answer);
}

class TrackStackHooks : public CNullLibraryScreenHooks {
public:
    CCrate* GetTrackStack() override { return stack; }
    CCrate* stack = nullptr;
};

// The Track Stack takes the selected songs of another list (Cmd+P), never its own, and lets them go
// with a plain delete key even while the library is protected.
TEST_F(DeleteKeyTest, TheTrackStackTakesAndLetsGoOfSongs)
{
    RegisterForAppMessage(kQueryDeleteMode, &answer);
    answer.allow = false;
    CCrate stack(CWideString(u"Track Stack"));
    TrackStackHooks hooks;
    hooks.stack = &stack;
    SetLibraryScreenHooks(&hooks);
    MakeTable({{u"A", u"x"}, {u"B", u"x"}, {u"C", u"x"}}, 0);
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    table->SelectIndex(0);
    table->SelectRow(table->GetDisplayRow(2));
    EXPECT_TRUE(table->KeyDown(272, kModCommand, nullptr));
    EXPECT_EQ(stack.GetCount(), 2);
    EXPECT_FALSE(table->KeyDown(272, kModCommand, nullptr)) << "nothing new to add";

    CGUISongContainer view(new CSongEntryDataTable(2));
    view.SetSongList(&stack);
    view.SetViewRect(CBigRect(0, 0, 600, 200));
    view.ProcessPending();
    view.SelectIndex(0);
    EXPECT_FALSE(view.KeyDown(272, kModCommand, nullptr));
    EXPECT_TRUE(view.KeyDown(51, 0, nullptr));
    EXPECT_EQ(stack.GetCount(), 1);
    view.DetachModel();
    SetLibraryScreenHooks(nullptr);
    UnregisterFromAppMessage(kQueryDeleteMode, &answer);
}

TEST_F(EntryTableTest, JumpToLetterInADescendingList)
{
    MakeTable({{u"alpha", u"A"}, {u"#hash", u"A"}, {u"mango", u"A"}, {u"3 Doors", u"A"}, {u"zebra", u"A"}});
    table->SortByColumn(kFieldTitle);
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    ASSERT_EQ(Titles(), (std::vector<std::u16string>{u"zebra", u"mango", u"alpha", u"#hash", u"3 Doors"}));
    ExpectLetterJumps({{u"n", u"mango"}, {u"m", u"mango"}, {u"3", u"3 Doors"}, {u"#", u"#hash"}, {u"9", u"3 Doors"}});
}

}  // namespace

namespace {

class PointerAt : public CNullGUIHooks {
public:
    void GetMousePosition(int* px, int* py) override
    {
        *px = x;
        *py = y;
    }
    int x = 0, y = 0;
};

// The status bar's texts and the last one's display time.
class StatusRecorder : public CStatusTextAppHooks {
public:
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override
    {
        lastMs = maximumMs;
        return CStatusTextAppHooks::SetStatusBarText(text, urgent, minimumMs, maximumMs);
    }
    int lastMs = 0;
};

class TrackListPointerTest : public LibraryScreenTest {
protected:
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        SetAppHooks(nullptr);
        LibraryScreenTest::TearDown();
    }
};

TEST_F(TrackListPointerTest, HoveringAMissingTracksStatusCellShowsWhereItWasLooked)
{
    PointerAt pointer;
    StatusRecorder status;
    SetGUIHooks(&pointer);
    SetAppHooks(&status);
    MakeTable({{u"Gone", u"x"}, {u"Here", u"x"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    table->GetSongAtIndex(0)->SetMissing(true);
    table->Activate();
    const GUIPoint onStatus = RowPoint(0, 5);  // the status-icon column is the first
    pointer.x = onStatus.h;
    pointer.y = onStatus.v;
    table->Update();  // the pointer is sampled; the next update shows what it is over
    table->Update();
    ASSERT_FALSE(status.texts.empty());
    EXPECT_EQ(status.texts.back(), u"This track could not be found here: /music/x/Gone.mp3");
    EXPECT_EQ(status.lastMs, 1000);
    // Over the title cell nothing more is shown.
    pointer.x = 200;
    table->Update();
    status.texts.clear();
    table->Update();
    EXPECT_TRUE(status.texts.empty());
    table->Deactivate();
}

// Each update tells the shell whether the pointer is on a column edge of the header (the left-right
// arrows) or elsewhere over the table (the arrow); a table that asked for the arrows gives them back
// once when the pointer leaves it, and says nothing more while the pointer is away.
TEST_F(TrackListPointerTest, ThePointerOnAColumnEdgeAsksForTheResizeArrows)
{
    struct CursorRecorder : CNullLibraryScreenHooks {
        void SetResizeHover(CGUIElement* from, bool edge) override
        {
            tables.push_back(from);
            edges.push_back(edge);
        }
        std::vector<CGUIElement*> tables;
        std::vector<bool> edges;
    } cursor;
    PointerAt pointer;
    SetGUIHooks(&pointer);
    SetLibraryScreenHooks(&cursor);
    MakeTable(FourArtists());
    table->Attach(nullptr);
    const CBigRect head = table->GetHeader()->GetBounds();
    const CBigRect first = HeaderCells(table->GetHeader()).front()->GetBounds();
    const int away = 2000;
    const struct {
        int x, y;
        std::vector<bool> edges;
    } steps[] = {
        {first.right - 2, head.top + 2, {true}},
        {first.right + 3, head.top + 2, {true}},
        {first.left + first.Width() / 2, head.top + 2, {false}},
        {first.right - 1, head.top + 2, {true}},
        {first.right - 1, head.bottom + 20, {false}},  // the rows under the edge
        {first.right - 1, head.top + 2, {true}},
        {away, away, {false}},
        {away, away, {}},
    };
    for (const auto& step : steps) {
        cursor.edges.clear();
        pointer.x = step.x;
        pointer.y = step.y;
        table->Update();
        EXPECT_EQ(cursor.edges, step.edges) << step.x << "," << step.y;
    }
    EXPECT_EQ(cursor.tables.front(), table.get());
    // Gone while it showed the arrows, a table gives them back.
    pointer.x = first.right - 1;
    pointer.y = head.top + 2;
    table->Update();
    cursor.edges.clear();
    table.reset();
    EXPECT_EQ(cursor.edges, std::vector<bool>{false});
    SetLibraryScreenHooks(nullptr);
}

TEST_F(TrackListPointerTest, TheColourPickerOpenedNearTheCornerStaysInsideTheView)
{
    std::vector<SongSpec> specs;
    for (int i = 0; i < 12; ++i)
        specs.push_back({u"Song " + std::u16string(1, char16_t(u'A' + i)), u"x"});
    MakeTable(specs, 0, 300, 200);
    // The played-dot column (second, 16 px) of the last whole line.
    GUIPoint dot = RowPoint(9, 16 + 5);
    EXPECT_TRUE(table->MouseDown(&dot, 0));
    EXPECT_TRUE(table->GetDisplayRow(9)->IsSelected());
    const CBigRect picker = table->GetColourPicker()->GetPopupRect();
    EXPECT_LE(picker.bottom, 200);
    EXPECT_LE(picker.right, 300);
    GUIPoint close{1, 1};
    table->GetColourPicker()->MouseDown(&close, 0);  // a click elsewhere closes it again
}

}  // namespace
