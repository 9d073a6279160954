// In-place editing in the track list: the edit box over a cell, the confirmation before several
// records (or any BPM) change, the BPM multiplier and locked beat grids, Tab between columns, and the
// songs and tag-writing queue every committed edit reaches.

#include "bus/app_message_ids.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_edit_box.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "metadata/songs_in_use.h"

#include <set>

namespace {

class EditingTest : public LibraryScreenTest {
protected:
    void SetUp() override
    {
        LibraryScreenTest::SetUp();
        metadata.recordQueue = true;
        RegisterForAppMessage(kPopupLibraryEditConfirmation, &confirmations);
        Watch(kUpdatedSongInfo);
    }
    void TearDown() override
    {
        UnregisterFromAppMessage(kPopupLibraryEditConfirmation, &confirmations);
        LibraryScreenTest::TearDown();
    }
    struct Confirmations : CMessageReceiver {
        std::vector<std::pair<std::u16string, std::u16string>> asked;
        bool Receive(int, intptr_t value, void*) override
        {
            auto* record = reinterpret_cast<CGUIConfirmationText*>(value);
            asked.emplace_back(record->lines[0], record->lines[1]);
            return true;
        }
    } confirmations;

    void Answer(bool yes)
    {
        SendAppMessage(yes ? kPopupLibraryEditConfirmationYes : kPopupLibraryEditConfirmationNo, 0, nullptr);
        table->ProcessPending();
    }
    // Opens the box with a double click on the column's cell of row `index`.
    void DoubleClickCell(int index, int column)
    {
        GUIPoint p = CellPoint(index, column);
        table->DoubleClick(&p, 0);
    }
    // Songs B, C and D sorted by title, with the box open on B's title.
    void EditTheFirstOfThree()
    {
        MakeTable({{u"B", u"b"}, {u"C", u"c"}, {u"D", u"d"}});
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        table->SelectIndex(0);
        DoubleClickCell(0, kFieldTitle);
    }
    GUIPoint CellPoint(int index, int column)
    {
        int x = 0;
        for (const EntryTableColumn& c : table->CopyColumns()) {
            if (c.id == column)
                break;
            x += c.width;
        }
        return RowPoint(index, x + 5);
    }
    void Type(const char16_t* text)
    {
        CGUIEditBox* box = table->GetEditBox();
        box->SetText(u"");
        for (const char16_t* c = text; *c; ++c) {
            const char16_t one[2] = {*c, 0};
            table->CharInput(*c, 0, one);
        }
    }
    void Return() { table->KeyDown(36, 0, nullptr); }
};

TEST_F(EditingTest, ReturnWithThreeRowsSelectedAsksFirstAndYesWritesAllThree)
{
    MakeTable({{u"One", u"a"}, {u"Two", u"b"}, {u"Three", u"c"}, {u"Four", u"d"}});
    table->SelectRange(0, 2);
    DoubleClickCell(0, kFieldTitle);
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetEditBox()->Text(), TitleAt(0));
    Type(u"Same");
    Return();
    ASSERT_EQ(confirmations.asked.size(), 1u);
    EXPECT_EQ(confirmations.asked[0].first, u"Are you sure you want to edit 3 tags?");
    EXPECT_EQ(confirmations.asked[0].second, u"");
    ASSERT_NE(table->GetEditBox(), nullptr);  // the box stays open until the answer
    Answer(false);
    EXPECT_EQ(table->GetEditBox(), nullptr);
    const std::vector<std::u16string> unchanged = Titles();
    EXPECT_EQ(std::count(unchanged.begin(), unchanged.end(), u"Same"), 0);
    EXPECT_TRUE(metadata.queued.empty());

    DoubleClickCell(0, kFieldTitle);
    Type(u"Same");
    Return();
    Answer(true);
    const std::vector<std::u16string> titles = Titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), u"Same"), 3);
    EXPECT_EQ(metadata.queued.size(), 3u);
    EXPECT_EQ(log.Count(kUpdatedSongInfo), 3);
}

// The mouse as the window reports a double click: a press and a release, then the second press and
// its release.
TEST_F(EditingTest, ADoubleClickOnOneOfSeveralSelectedRowsEditsThemAll)
{
    MakeTable({{u"One", u"a"}, {u"Two", u"b"}, {u"Three", u"c"}, {u"Four", u"d"}});
    table->SelectRange(0, 2);
    GUIPoint p = CellPoint(1, kFieldTitle);
    table->MouseDown(&p, 0);
    table->MouseUp(&p, 0);
    table->DoubleClick(&p, 0);
    table->MouseUp(&p, 0);
    table->Update();
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetSelectedCount(), 3);
    Type(u"Same");
    Return();
    ASSERT_EQ(confirmations.asked.size(), 1u);
    EXPECT_EQ(confirmations.asked[0].first, u"Are you sure you want to edit 3 tags?");
}

TEST_F(EditingTest, TheBpmColumnTakesDigitsOnlyAndWritesThePreciseBpm)
{
    MakeTable({{u"One", u"a", u"", 0, u"120.50"}, {u"Two", u"b", u"", 0, u"99.00"}});
    table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
    table->ProcessPending();
    table->SelectIndex(0);
    DoubleClickCell(0, kFieldBPMRounded);
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetEditFieldId(), kFieldBPM);
    Type(u"12a8.5x");
    EXPECT_EQ(table->GetEditBox()->Text(), u"128.5");
    Return();
    // One unlocked track still asks, with the beat-grid warning.
    ASSERT_EQ(confirmations.asked.size(), 1u);
    EXPECT_EQ(confirmations.asked[0].first, u"Are you sure you want to edit this tag?");
    EXPECT_EQ(confirmations.asked[0].second, u"Warning: Beat Grids may be edited!");
    Answer(true);
    CSongInfo* song = table->GetSongAtIndex(0);
    EXPECT_EQ(std::u16string(song->GetFieldValue(kFieldBPM)), u"128.50");
    EXPECT_EQ(std::u16string(song->GetFieldValue(kFieldBPMRounded)), u"128");
}

TEST_F(EditingTest, TheBpmMultiplierAppliesToEachTracksOwnBpm)
{
    struct Case {
        std::vector<const char16_t*> bpms;
        uint16_t key;  // option + up doubles, option + down halves
        std::vector<const char16_t*> results;
    } cases[] = {
        {{u"62", u"28"}, 125, {u"31.00", u"28.00"}},
        {{u"100", u"350"}, 126, {u"200.00", u"350.00"}},  // 700 is at least 600: halved back
        {{u"120", u"0"}, 125, {u"60.00", nullptr}},       // a track without BPM is left alone
    };
    for (const Case& c : cases) {
        confirmations.asked.clear();
        MakeTable({{u"A", u"a", u"", 0, c.bpms[0]}, {u"B", u"b", u"", 0, c.bpms[1]}});
        table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        table->SelectRange(0, 1);
        DoubleClickCell(0, kFieldBPMRounded);
        ASSERT_NE(table->GetEditBox(), nullptr);
        table->KeyDown(c.key, kModOption, nullptr);
        Return();
        ASSERT_EQ(confirmations.asked.size(), 1u);
        Answer(true);
        for (int i = 0; i < 2; ++i) {
            const char16_t* bpm = table->GetSongAtIndex(i)->GetFieldValue(kFieldBPM);
            if (c.results[size_t(i)])
                EXPECT_EQ(std::u16string(bpm ? bpm : u"-"), c.results[size_t(i)]) << i;
            else
                EXPECT_EQ(table->GetSongAtIndex(i)->GetBPM(), 0.0) << i;
        }
        table.reset();
    }
}

TEST_F(EditingTest, LockedBeatGridsLeaveTheSelectionAndRefuseTheEdit)
{
    MakeTable({{u"A", u"a", u"", 0, u"100"}, {u"B", u"b", u"", 0, u"110"}, {u"C", u"c", u"", 0, u"120"}});
    table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    table->GetSongAtIndex(1)->SetBeatGridLocked(true, false);
    table->SelectRange(0, 2);
    DoubleClickCell(0, kFieldBPMRounded);
    Type(u"90");
    Return();
    ASSERT_EQ(confirmations.asked.size(), 1u);
    EXPECT_EQ(confirmations.asked[0].first, u"Are you sure you want to edit 2 tags?");
    EXPECT_EQ(table->GetSelectedCount(), 2);
    Answer(true);
    EXPECT_EQ(std::u16string(table->GetSongAtIndex(0)->GetFieldValue(kFieldBPM)), u"90.00");
    EXPECT_EQ(std::u16string(table->GetSongAtIndex(1)->GetFieldValue(kFieldBPM)), u"110.00");
    EXPECT_EQ(std::u16string(table->GetSongAtIndex(2)->GetFieldValue(kFieldBPM)), u"90.00");

    // Every selected track locked: nothing is asked and the box closes.
    confirmations.asked.clear();
    table->SelectIndex(1);
    DoubleClickCell(1, kFieldBPMRounded);
    Type(u"80");
    Return();
    EXPECT_TRUE(confirmations.asked.empty());
    EXPECT_EQ(table->GetEditBox(), nullptr);
    EXPECT_EQ(std::u16string(table->GetSongAtIndex(1)->GetFieldValue(kFieldBPM)), u"110.00");
}

// A BPM edit of a locked track, ended by a move key, is refused and moves nowhere: no box is left
// open over a row that is no longer selected, where a later Return would store nothing.
TEST_F(EditingTest, ARefusedLockedBpmEditEndedByAMoveKeyOpensNoOtherBox)
{
    const std::pair<uint16_t, uint16_t> keys[] = {{48, 0}, {124, kModControl}, {125, kModControl}};
    for (const auto& [key, modifiers] : keys) {
        SCOPED_TRACE(testing::Message() << "key " << key);
        MakeTable({{u"A", u"a", u"", 0, u"100"}, {u"B", u"b", u"", 0, u"110"}});
        table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
        table->GetModel()->AddColumnWithWidth(kFieldArtist, 80, true);
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        table->GetSongAtIndex(0)->SetBeatGridLocked(true, false);
        table->SelectIndex(0);
        DoubleClickCell(0, kFieldBPMRounded);
        ASSERT_NE(table->GetEditBox(), nullptr);
        Type(u"90");
        table->KeyDown(key, modifiers, nullptr);
        EXPECT_TRUE(confirmations.asked.empty());
        EXPECT_EQ(table->GetEditBox(), nullptr);
        EXPECT_EQ(table->GetSongAtIndex(0)->GetBPM(), 100.0);
        EXPECT_EQ(table->GetSongAtIndex(1)->GetBPM(), 110.0);
        table.reset();
    }
}

// The label colour picked from the dot cell goes to one selected track at once, and to several
// after a yes to the question; a no leaves every track as it was.
TEST_F(EditingTest, ALabelColourGoesToOneTrackAtOnceAndToSeveralAfterAYes)
{
    MakeTable({{u"A", u"a"}, {u"B", u"b"}, {u"C", u"c"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    auto pick = [&](int row, int column, int line) {
        GUIPoint dot = RowPoint(row, 16 + 5);  // the played-dot column (second, 16 px)
        ASSERT_TRUE(table->MouseDown(&dot, 0));
        CGUIColorPicker* picker = table->GetColourPicker();
        ASSERT_TRUE(picker->IsOpen());
        const CBigRect grid = picker->GetPopupRect();
        GUIPoint swatch{int16_t(grid.top + line * 14 + 5), int16_t(grid.left + column * 22 + 5)};
        EXPECT_TRUE(picker->MouseDown(&swatch, 0));
    };
    pick(2, 2, 1);  // 0xFFDD99
    EXPECT_TRUE(confirmations.asked.empty());
    EXPECT_EQ(table->GetSongAtIndex(2)->GetLabelColor(), 0xFFDD99u);

    table->SelectRange(0, 1);
    pick(0, 0, 3);  // 0x99FF99
    ASSERT_EQ(confirmations.asked.size(), 1u);
    EXPECT_EQ(confirmations.asked[0].first, u"Are you sure you want to edit 2 tags?");
    Answer(false);
    EXPECT_NE(table->GetSongAtIndex(0)->GetLabelColor(), 0x99FF99u);
    EXPECT_NE(table->GetSongAtIndex(1)->GetLabelColor(), 0x99FF99u);
    pick(0, 0, 3);
    Answer(true);
    EXPECT_EQ(table->GetSongAtIndex(0)->GetLabelColor(), 0x99FF99u);
    EXPECT_EQ(table->GetSongAtIndex(1)->GetLabelColor(), 0x99FF99u);
    EXPECT_EQ(table->GetSongAtIndex(2)->GetLabelColor(), 0xFFDD99u);
}

// A track on a deck hears of a changed tag after the list does; a changed BPM reaches only the list.
TEST_F(EditingTest, ATrackOnADeckIsToldOfAChangedTagButNotOfAChangedBpm)
{
    Watch(kChangedSongInfo);
    MakeTable({{u"A", u"a", u"", 0, u"100"}});
    table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
    table->ProcessPending();
    CSongInfo* song = table->GetSongAtIndex(0);
    AddSongUse(song, SongUse::kDeck, 0);
    table->SelectIndex(0);
    DoubleClickCell(0, kFieldTitle);
    Type(u"A2");
    Return();
    std::vector<int> order;
    for (const MessageLog::Entry& e : log.entries)
        if (e.value == reinterpret_cast<intptr_t>(song))
            order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<int>{kUpdatedSongInfo, kChangedSongInfo}));

    log.entries.clear();
    DoubleClickCell(0, kFieldBPMRounded);
    Type(u"120");
    Return();
    Answer(true);
    EXPECT_EQ(song->GetBPM(), 120.0);
    EXPECT_EQ(log.Count(kUpdatedSongInfo), 1);
    EXPECT_EQ(log.Count(kChangedSongInfo), 0);
    RemoveSongUse(song, SongUse::kDeck, 0);
}

TEST_F(EditingTest, TabStoresAndMovesToTheNextEditableColumn)
{
    MakeTable({{u"One", u"Artist", u"Album"}});
    CEntryDataTable* model = table->GetModel();
    model->AddColumnWithWidth(kFieldLengthText, 60, true);  // not editable
    model->AddColumnWithWidth(kFieldArtist, 80, true);
    table->ProcessPending();
    table->SelectIndex(0);
    DoubleClickCell(0, kFieldLengthText);
    EXPECT_EQ(table->GetEditBox(), nullptr);  // a double click on a field that is not editable
    DoubleClickCell(0, kFieldTitle);
    ASSERT_NE(table->GetEditBox(), nullptr);
    Type(u"New Title");
    table->KeyDown(48, 0, nullptr);  // Tab
    EXPECT_EQ(TitleAt(0), u"New Title");
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetEditFieldId(), kFieldArtist);  // the length column is passed over
    table->KeyDown(48, 0, nullptr);                    // the last editable column: the same again
    EXPECT_EQ(table->GetEditFieldId(), kFieldArtist);
    table->KeyDown(48, kModShift, nullptr);
    EXPECT_EQ(table->GetEditFieldId(), kFieldTitle);
    table->KeyDown(53, 0, nullptr);  // Escape closes without storing
    table->ProcessPending();
    EXPECT_EQ(table->GetEditBox(), nullptr);
    EXPECT_EQ(log.Count(kUpdatedSongInfo), 1);  // the title; the unchanged artist wrote nothing
}

TEST_F(EditingTest, ControlDownStoresAndEditsTheSameColumnOnTheNextRow)
{
    MakeTable({{u"A", u"a"}, {u"B", u"b"}, {u"C", u"c"}});
    table->SortByColumn(kFieldTitle);
    table->ProcessPending();
    table->SelectIndex(0);
    DoubleClickCell(0, kFieldTitle);
    Type(u"A2");
    table->KeyDown(125, kModControl, nullptr);
    EXPECT_EQ(TitleAt(0), u"A2");
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetSelectedCount(), 1);
    EXPECT_TRUE(table->GetDisplayRow(1)->IsSelected());
    EXPECT_EQ(table->GetEditBox()->Text(), u"B");
}

// A song the list gains while a cell is edited moves the edited row: the box follows its row, and
// Control-Down still goes on to the row below the edited one.
TEST_F(EditingTest, AnEditFollowsItsRowWhenTheListGainsASongMeanwhile)
{
    EditTheFirstOfThree();
    ASSERT_NE(table->GetEditBox(), nullptr);
    list->AddSong(MakeSong({u"A", u"a"}), true);
    table->ProcessPending();
    ASSERT_EQ(TitleAt(1), u"B");
    CBigRect row;
    table->GetRowRect(1, &row);
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetEditBox()->GetBounds().top, row.top);
    Type(u"B2");
    table->KeyDown(125, kModControl, nullptr);
    EXPECT_EQ(std::u16string(songs[0]->GetFieldValue(kFieldTitle)), u"B2");
    ASSERT_NE(table->GetEditBox(), nullptr);
    EXPECT_EQ(table->GetEditBox()->Text(), u"C");
    EXPECT_EQ(table->GetSelectedCount(), 1);
    EXPECT_EQ(table->GetSongAtIndex(table->GetCurrentIndex()), songs[1]);
}

// A list rebuilt whole while a cell is edited (a drive's library loads) keeps the edit and the text
// typed so far over the edited song's new row; an edit whose song left the list ends.
TEST_F(EditingTest, AnEditOutlivesARebuildOfTheWholeList)
{
    EditTheFirstOfThree();
    ASSERT_NE(table->GetEditBox(), nullptr);
    Type(u"B2");
    list->AddSong(MakeSong({u"A", u"a"}), true);
    list->SetReset(true);
    table->ProcessPending();
    ASSERT_EQ(TitleAt(1), u"B");
    ASSERT_NE(table->GetEditBox(), nullptr) << "the edit was cancelled";
    EXPECT_EQ(table->GetEditBox()->Text(), u"B2");
    CBigRect row;
    table->GetRowRect(1, &row);
    EXPECT_EQ(table->GetEditBox()->GetBounds().top, row.top);
    Return();
    EXPECT_EQ(std::u16string(songs[0]->GetFieldValue(kFieldTitle)), u"B2");

    DoubleClickCell(2, kFieldTitle);
    ASSERT_NE(table->GetEditBox(), nullptr);
    list->RemoveSong(songs[1], true);
    list->SetReset(true);
    table->ProcessPending();
    EXPECT_EQ(table->GetEditBox(), nullptr);
}

// In the tiles a labelled line reads "genre: Techno". The edit box covers the value and leaves the
// label whole, colon included, whether a double click on the line or Tab from the line above opens it.
TEST_F(EditingTest, InTheTilesTheEditBoxStartsAfterTheLabelAsDrawn)
{
    for (int mode : {2, 3}) {
        SCOPED_TRACE(testing::Message() << "view mode " << mode);
        MakeTable({{u"One", u"Artist", u"Album", 0, nullptr, u"Techno"}}, 0, 600, 240);
        table->GetModel()->AddColumnWithWidth(kFieldAlbum, 90, true);
        table->GetModel()->AddColumnWithWidth(kFieldGenre, 90, true);
        table->SetViewMode(mode);
        table->ProcessPending();
        table->SelectIndex(0);
        FillRectWithColour(CBigRect(0, 0, canvas->Width(), canvas->Height()), 0x000000);
        BeginWindowDrawing();
        table->Draw();
        EndWindowDrawing();

        // Tab from the album line edits the genre line.
        table->BeginEdit(table->GetDisplayRow(0), kFieldAlbum, kFieldAlbum, nullptr);
        table->KeyDown(48, 0, nullptr);
        ASSERT_EQ(table->GetEditFieldId(), kFieldGenre);
        const CBigRect tabBox = table->GetEditBox()->GetBounds();

        // The ink of the genre line as drawn, column by column: the label, a gap, then the value.
        CBigRect line;
        GUIPoint inBox{int16_t((tabBox.top + tabBox.bottom) / 2), int16_t(tabBox.left)};
        ASSERT_EQ(table->CellAt(&inBox, nullptr, &line), kFieldGenre);
        const uint32_t background = canvas->GetPixel(line.right - 2, line.top + 1) & 0xFFFFFF;
        std::vector<int> ink;
        for (int x = line.left; x < line.right; ++x)
            for (int y = tabBox.top + 1; y < tabBox.bottom - 1; ++y)
                if ((canvas->GetPixel(x, y) & 0xFFFFFF) != background) {
                    ink.push_back(x);
                    break;
                }
        size_t split = 1;
        while (split < ink.size() && ink[split] - ink[split - 1] < 5)
            ++split;
        ASSERT_LT(split, ink.size()) << "no gap between the label and the value";
        const int colonRight = ink[split - 1], valueLeft = ink[split];

        EXPECT_GT(tabBox.left, colonRight);
        EXPECT_LE(tabBox.left, valueLeft - 4);  // the box's text sits where the value was

        table->KeyDown(53, 0, nullptr);  // Escape
        table->ProcessPending();
        ASSERT_EQ(table->GetEditBox(), nullptr);
        GUIPoint onValue{int16_t((tabBox.top + tabBox.bottom) / 2), int16_t(valueLeft + 2)};
        table->DoubleClick(&onValue, 0);
        ASSERT_NE(table->GetEditBox(), nullptr);
        EXPECT_EQ(table->GetEditFieldId(), kFieldGenre);
        EXPECT_EQ(table->GetEditBox()->GetBounds().left, tabBox.left);
        table->KeyDown(53, 0, nullptr);
        table->ProcessPending();
        table.reset();
    }
}

// A BPM edit of one track asks first; the key that ended it (Tab or a Control-arrow) moves on only
// after the answer, and a yes stores the typed BPM.
TEST_F(EditingTest, AOneTrackBpmEditEndedByAMoveKeyIsStoredOnYes)
{
    struct Case {
        const char* name;
        uint16_t key, modifiers;
        int row, field;  // where the box is after the answer
    } cases[] = {
        {"tab", 48, 0, 0, kFieldArtist},
        {"control right", 124, kModControl, 0, kFieldArtist},
        {"control down", 125, kModControl, 1, kFieldBPM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        confirmations.asked.clear();
        MakeTable({{u"A", u"a", u"", 0, u"100"}, {u"B", u"b", u"", 0, u"110"}});
        table->GetModel()->AddColumnWithWidth(kFieldBPMRounded, 60, true);
        table->GetModel()->AddColumnWithWidth(kFieldArtist, 80, true);
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        table->SelectIndex(0);
        DoubleClickCell(0, kFieldBPMRounded);
        ASSERT_NE(table->GetEditBox(), nullptr);
        Type(u"130");
        table->KeyDown(c.key, c.modifiers, nullptr);
        ASSERT_EQ(confirmations.asked.size(), 1u);
        EXPECT_EQ(table->GetEditFieldId(), kFieldBPM);  // the box waits for the answer
        Answer(true);
        EXPECT_EQ(table->GetSongAtIndex(0)->GetBPM(), 130.0);
        ASSERT_NE(table->GetEditBox(), nullptr);
        EXPECT_EQ(table->GetEditFieldId(), c.field);
        EXPECT_TRUE(table->GetDisplayRow(c.row)->IsSelected());
        table->KeyDown(53, 0, nullptr);
        table->ProcessPending();
        table.reset();
    }
}

}  // namespace
