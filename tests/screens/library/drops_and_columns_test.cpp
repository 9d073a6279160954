// Track list drags and drops, and the columns the track lists share: the drag threshold, a crate
// reordered by "#", folder and track drops, the main list's columns reaching the other lists, and
// the art column of view mode 4.

#include "tests/support/null_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/finder_tree.h"
#include "library/library_container.h"
#include "library/smart_crate.h"
#include "library_screens_test_support.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_finder.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_screen_support.h"
#include "tests/support/temp_folder.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace {

class DragHooks : public CNullGUIHooks {
public:
    void GetMousePosition(int* x, int* y) override { *x = *y = 10; }
    bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
    {
        ++drags;
        songs = drag->GetSongs().size();
        return true;
    }
    int drags = 0;
    size_t songs = 0;
};

class ScanHooks : public CNullLibraryScreenHooks {
public:
    void QueueFolderScan(const char16_t* path, const char16_t* crateName) override
    {
        scans.emplace_back(path, crateName ? crateName : u"");
    }
    std::vector<std::pair<std::u16string, std::u16string>> scans;
};

class TrackListDropTest : public LibraryScreenTest {
protected:
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        SetLibraryScreenHooks(nullptr);
        LibraryScreenTest::TearDown();
    }
};

TEST_F(TrackListDropTest, ADragStartsOnlyBeyondEightPixels)
{
    DragHooks hooks;
    SetGUIHooks(&hooks);
    MakeTable({{u"A", u"x"}, {u"B", u"x"}, {u"C", u"x"}});
    table->SelectRange(0, 1);
    GUIPoint press = RowPoint(0);
    table->MouseDown(&press, 0);
    GUIPoint eight{int16_t(press.v + 8), press.h};
    table->MouseDrag(&eight);
    EXPECT_EQ(hooks.drags, 0);
    GUIPoint nine{int16_t(press.v + 9), press.h};
    table->MouseDrag(&nine);
    EXPECT_EQ(hooks.drags, 1);
    EXPECT_EQ(hooks.songs, 2u);  // the whole selection travels
}

TEST_F(TrackListDropTest, ACrateSortedByPositionIsReorderedWhereTheMarkerShows)
{
    // Rows dropped back onto a crate sorted by "#" land under the row the insertion marker is drawn
    // at: the row under the pointer, in front of the first row above it, at the end below the last.
    struct Case {
        std::vector<std::u16string> dragged;
        int pointRow;  // RowPoint index: -1 is the band above the first row, 4 lies below the last
        bool reversed;
        std::vector<std::u16string> expected;  // in display order
    };
    const std::vector<Case> cases = {
        {{u"Four"}, 1, false, {u"One", u"Two", u"Four", u"Three"}},
        {{u"One"}, 2, false, {u"Two", u"Three", u"One", u"Four"}},
        {{u"One"}, 4, false, {u"Two", u"Three", u"Four", u"One"}},
        {{u"Three"}, -1, false, {u"Three", u"One", u"Two", u"Four"}},
        {{u"One", u"Three"}, 2, false, {u"Two", u"One", u"Three", u"Four"}},
        {{u"One", u"Four"}, 1, false, {u"Two", u"One", u"Four", u"Three"}},
        // "#" running backwards shows the crate from its end; the marker still tells the place.
        {{u"Four"}, 2, true, {u"Three", u"Two", u"Four", u"One"}},
        {{u"Two"}, 4, true, {u"Four", u"Three", u"One", u"Two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pointRow) + (c.reversed ? " reversed" : ""));
        // A crate list (kind 2) over an array list standing in for the crate.
        table.reset();
        MakeTable({{u"One", u"x"}, {u"Two", u"x"}, {u"Three", u"x"}, {u"Four", u"x"}}, 2);
        table->SortByColumn(kColumnPosition);
        if (c.reversed)
            table->SortByColumn(kColumnPosition);
        table->ProcessPending();
        ASSERT_EQ(table->GetModel()->IsSortReversed(), c.reversed);
        auto* drag = new CGUIDragonDrop(table.get());
        drag->AddRef();
        drag->SetKind(CGUIDragonDrop::kTracks);
        for (const std::u16string& title : c.dragged) {
            const auto shown = Titles();
            const int index = int(std::find(shown.begin(), shown.end(), title) - shown.begin());
            drag->AddSong(table->GetSongAtIndex(index), nullptr);
        }
        const GUIPoint point = RowPoint(c.pointRow);
        const int marker = table->DropBoundaryIndex(&point);
        const std::u16string markerRow = marker >= 0 ? TitleAt(marker) : u"";
        EXPECT_TRUE(table->Drop(drag, &point));
        table->ProcessPending();
        EXPECT_EQ(Titles(), c.expected);
        EXPECT_EQ(TitleAt(table->GetAnchorIndex()), c.dragged.front());
        // The first dragged row sits just under the row the marker was drawn at.
        const auto shown = Titles();
        const int first = int(std::find(shown.begin(), shown.end(), c.dragged.front()) - shown.begin());
        if (std::find(c.dragged.begin(), c.dragged.end(), markerRow) == c.dragged.end()) {
            EXPECT_EQ(first == 0 ? u"" : TitleAt(first - 1), markerRow);
        }
        // Sorted by another column the same drop changes nothing.
        table->SortByColumn(kFieldTitle);
        table->ProcessPending();
        const auto before = Titles();
        table->Drop(drag, &point);
        table->ProcessPending();
        EXPECT_EQ(Titles(), before);
        drag->Release();
    }
}

TEST_F(TrackListDropTest, AFolderDroppedOnALibraryListQueuesAPlainScan)
{
    ScanHooks hooks;
    SetLibraryScreenHooks(&hooks);
    MakeTable({{u"One", u"x"}}, 0);
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kFiles);
    auto* folder = new DragonDropFile(DragonDropFile::kFolder, CWideString(u"/music/new"));
    drag->AddItem(folder);
    GUIPoint p = RowPoint(0);
    EXPECT_TRUE(table->CanAcceptDrop(drag, &p));
    EXPECT_TRUE(table->Drop(drag, &p));
    ASSERT_EQ(hooks.scans.size(), 1u);
    EXPECT_EQ(hooks.scans[0].first, u"/music/new");
    EXPECT_EQ(hooks.scans[0].second, u"");
    drag->Release();
}

// An audio file dragged from the file browser joins the library; of the crates only a plain one
// lists it (a smart crate lists what its rules find). A file from outside the program is listed by
// whatever list it lands on.
TEST_F(TrackListDropTest, ASongFromTheFileBrowserIsListedByAPlainCrateOnly)
{
    CDatabaseManager database;
    CDatabaseManager* savedDatabase = gDatabaseManager;
    gDatabaseManager = &database;
    CFinderTree tree;
    CGUIFinderElement browserColumn(&tree, nullptr);
    const struct {
        bool smart;
        bool fromBrowser;
        int listed;
    } cases[] = {{false, true, 1}, {true, true, 0}, {true, false, 1}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        const std::u16string name = u"Crate " + std::u16string(1, char16_t(u'A' + n));
        std::unique_ptr<CCrate> crate = c.smart ? std::make_unique<CSmartCrate>(CWideString(name.c_str()))
                                                : std::make_unique<CCrate>(CWideString(name.c_str()));
        CGUISongContainer view(new CSongEntryDataTable(2));
        view.SetSongList(crate.get());
        view.SetViewRect(CBigRect(0, 0, 600, 200));
        view.ProcessPending();
        auto* drag = new CGUIDragonDrop(c.fromBrowser ? &browserColumn : nullptr);
        drag->AddRef();
        drag->SetKind(CGUIDragonDrop::kFiles);
        const std::u16string path = u"/music/dropped " + name + u".mp3";
        drag->AddItem(new DragonDropFile(DragonDropFile::kAudioFile, CWideString(path.c_str())));
        GUIPoint p{20, 20};
        EXPECT_TRUE(view.Drop(drag, &p));
        CSongInfo* song = database.GetOrCreateSongInfo(path.c_str(), false, false);
        ASSERT_NE(song, nullptr);
        EXPECT_TRUE(song->IsInLibrary());
        crate->Lock();
        EXPECT_EQ(crate->GetCount(), c.listed);
        crate->Unlock();
        drag->Release();
        view.DetachModel();
        ++n;
    }
    gDatabaseManager = savedDatabase;
}

TEST_F(TrackListDropTest, TracksFromAnotherListLoseTheirITunesMarkOnALibraryList)
{
    MakeTable({{u"One", u"x"}}, 0);
    CScreenTestSong* song = MakeSong({u"From iTunes", u"y"});
    song->SetFromiTunes(true);
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(song, nullptr);
    GUIPoint p = RowPoint(0);
    table->Drop(drag, &p);
    EXPECT_FALSE(song->IsFromiTunes());
    EXPECT_EQ(list->GetCount(), 1);  // a library list is no crate: nothing is listed directly
    drag->Release();
}

// A crate dragged from the crate tree onto a track list gives the list every song of the crate;
// the crate's own list, or a row without a list, gives nothing.
TEST_F(TrackListDropTest, ACrateDroppedOnAListGivesItTheCratesSongs)
{
    MakeTable({{u"One", u"x"}}, 0);
    CCrate crate(CWideString(u"Crate A"));
    CScreenTestSong* a = MakeSong({u"A", u"y"});
    a->SetFromiTunes(true);
    crate.AddSong(a, false);
    crate.AddSong(MakeSong({u"B", u"y"}), false);
    CGUISongContainer source(new CSongEntryDataTable(2));
    source.SetSongList(&crate);
    source.ProcessPending();
    CLibraryContainer row, bare, own;
    row.SetKind(CLibraryContainer::kCrate);
    row.SetElement(static_cast<CGUIScrolledWindow*>(&source));
    bare.SetKind(CLibraryContainer::kCrate);
    own.SetKind(CLibraryContainer::kLibraryList);
    own.SetElement(static_cast<CGUIScrolledWindow*>(table.get()));
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kCrates);
    drag->AddItem(&bare);
    drag->AddItem(&own);
    drag->AddItem(&row);
    GUIPoint p = RowPoint(0);
    table->DragEnter(drag, &p);
    EXPECT_TRUE(table->GetHighlightFrame());
    EXPECT_TRUE(table->Drop(drag, &p));
    EXPECT_FALSE(table->GetHighlightFrame());
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_FALSE(a->IsFromiTunes());
    crate.Lock();
    EXPECT_EQ(crate.GetCount(), 2);
    crate.Unlock();
    drag->Release();
    source.DetachModel();
}

class TrackListColumnsTest : public LibraryScreenTest {
protected:
    // A crate list (kind 2) over `list`, shown and up to date.
    static void ShowCrate(CGUISongContainer& crate, CArraySongList& list)
    {
        crate.SetSongList(&list);
        crate.SetViewRect(CBigRect(0, 0, 600, 200));
        crate.ProcessPending();
    }
    static CGUIEntryDataColumn* HeaderCellOf(CGUISongContainer& list, int id)
    {
        for (CGUIEntryDataColumn* cell : HeaderCells(list.GetHeader()))
            if (cell->GetColumn()->GetId() == id)
                return cell;
        return nullptr;
    }
};

TEST_F(TrackListColumnsTest, AColumnWidenedInACrateListReachesTheMainListAndIsSaved)
{
    // The main list (kind 0) and a crate list (kind 2).
    MakeTable({{u"One", u"x"}}, 0);
    CGUISongContainer::SetMainLibraryList(table.get());
    table->GetModel()->AddColumnWithWidth(kFieldArtist, 100, true);
    table->ProcessPending();
    CArraySongList crateList;
    CGUISongContainer crate(new CSongEntryDataTable(2));
    ShowCrate(crate, crateList);
    EXPECT_TRUE(crate.GetModel()->HasColumn(kFieldArtist));  // copied from the main list
    crate.Activate();
    // Widen the artist column in the crate list through its header.
    CGUIEntryDataColumn* artist = HeaderCellOf(crate, kFieldArtist);
    ASSERT_NE(artist, nullptr);
    artist->GetColumn()->SetFitWidth(300);
    const int right = artist->GetBounds().right;
    GUIPoint press{5, int16_t(right - 2)}, to{5, int16_t(right + 40)};
    crate.MouseDown(&press, 0);
    crate.MouseDrag(&to);
    crate.MouseUp(&to, 0);
    const int widened = artist->GetColumn()->GetWidth();
    crate.ProcessPending();
    table->ProcessPending();
    EXPECT_EQ(table->GetModel()->GetColumnWidth(kFieldArtist), widened);
    EXPECT_FALSE(table->GetModel()->HasColumn(kColumnPosition));  // "#" stays the crate's own
    // The main list's layout is saved with the new width.
    int saved = 0;
    CContainerList* snapshot = table->GetModel()->GetSavedColumns();
    for (void* item = snapshot->First(); item; item = snapshot->Next())
        if (static_cast<CEntryDataColumn*>(item)->GetId() == kFieldArtist)
            saved = static_cast<CEntryDataColumn*>(item)->GetWidth();
    EXPECT_EQ(saved, widened);
    crate.Deactivate();
    CGUISongContainer::SetMainLibraryList(nullptr);
}

// A crate list sorted by "#" hands that sort to the main list with its other columns, so applying the
// main list's columns again keeps the crate in its own order.
TEST_F(TrackListColumnsTest, ACrateSortedByPositionKeepsItsOrderWhenItsColumnsAreCarriedOver)
{
    MakeTable({{u"One", u"x"}}, 0);
    CGUISongContainer::SetMainLibraryList(table.get());
    table->ProcessPending();
    CArraySongList crateList;
    CGUISongContainer crate(new CSongEntryDataTable(2));
    ShowCrate(crate, crateList);
    crate.Activate();
    CGUIEntryDataColumn* position = HeaderCellOf(crate, kColumnPosition);
    ASSERT_NE(position, nullptr);
    const CBigRect cell = position->GetBounds();
    GUIPoint click{int16_t((cell.top + cell.bottom) / 2), int16_t((cell.left + cell.right) / 2)};
    crate.MouseDown(&click, 0);
    crate.MouseUp(&click, 0);
    ASSERT_EQ(crate.GetModel()->GetSortColumn(), kColumnPosition);
    crate.ProcessPending();
    table->ProcessPending();
    // The main list has no "#" column to mark, so it is left without a sort column ...
    EXPECT_FALSE(table->GetModel()->HasColumn(kColumnPosition));
    EXPECT_EQ(table->GetModel()->GetSortColumn(), 0);
    // ... which every list copying it reads as a sort by "#".
    crate.UseMainListColumns();
    EXPECT_EQ(crate.GetModel()->GetSortColumn(), kColumnPosition);
    crate.Deactivate();
    CGUISongContainer::SetMainLibraryList(nullptr);
}

// Every text column is at least as wide as its widest text at any view width, also when the texts
// change after the rows were measured (a length read later, a title edited).
TEST_F(TrackListColumnsTest, EveryColumnFitsItsWidestTextAfterTheTextsChange)
{
    for (int width : {600, 1024, 1366, 1920}) {
        const size_t first = songs.size();
        MakeTable({{u"One", u"Artist"}, {u"Two", u"Other"}}, 0, width);
        const std::vector<CSongInfo*> listed(songs.begin() + first, songs.end());
        for (int field : {int(kFieldArtist), int(kFieldLengthText)})
            if (!table->GetModel()->HasColumn(field))
                table->GetModel()->AddColumn(field);
        for (CSongInfo* song : listed)
            song->SetText(kFieldLengthText, u"00:12.04", false);
        table->Receive(kImportFinished, 0, nullptr);  // the library was read
        table->ProcessPending();
        // Read later: a longer song and a longer title (analysis results refit the columns).
        listed[1]->SetText(kFieldLengthText, u"102:30.05", false);
        listed[0]->SetText(kFieldTitle, u"One With A Much Longer Title Than Before", false);
        table->Receive(kUpdateVisiblePlaylists, 0, nullptr);
        table->ProcessPending();
        auto* model = table->GetModel();
        for (int field : {int(kFieldTitle), int(kFieldArtist), int(kFieldLengthText)}) {
            ASSERT_TRUE(model->HasColumn(field)) << field;
            int widest = 0;
            for (CSongInfo* song : listed)
                if (const char16_t* text = song->GetText(field))
                    widest = std::max(widest, LibraryTextWidth(text, 10));
            EXPECT_GE(model->GetColumnWidth(field), widest + 8) << "field " << field << " at " << width << " px";
        }
    }
}

TEST_F(TrackListColumnsTest, ViewModeFourAddsTheArtColumnOnceAfterTheFixedColumns)
{
    MakeTable({{u"One", u"x"}}, 2);
    table->SetViewMode(4);
    table->SetViewMode(4);
    table->ProcessPending();
    std::vector<int> ids;
    for (const EntryTableColumn& c : table->CopyColumns())
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{65, 66, 34, 67, 6}));
    table->SetViewMode(0);
    table->ProcessPending();
    EXPECT_FALSE(table->GetModel()->HasColumn(kColumnArt));
}

}  // namespace

// A picture reaches the selected songs as their pending art and queues an art write: dropped on a
// selected row (a drop on another row does nothing) from outside or from the file browser, or sent
// by the application's art drop (kArtDrop carries the dropped file's path record) for the whole
// selection.
TEST_F(TrackListDropTest, APictureBecomesThePendingArtOfTheSelectedSongs)
{
    metadata.recordQueue = true;
    MakeTable({{u"One", u"x"}, {u"Two", u"x"}, {u"Three", u"x"}}, 0);
    auto artOfRows = [&] {
        std::vector<std::u16string> arts;
        for (int i = 0; i < 3; ++i) {
            const char16_t* art = table->GetSongAtIndex(i)->GetArtFilePath();
            arts.push_back(art ? art : u"");
        }
        return arts;
    };
    table->SelectRange(0, 1);
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kFiles);
    drag->AddItem(new DragonDropFile(DragonDropFile::kImage, CWideString(u"/art/cover.jpg")));
    GUIPoint onUnselected = RowPoint(2);
    table->Drop(drag, &onUnselected);
    EXPECT_TRUE(metadata.queued.empty());
    EXPECT_EQ(artOfRows(), (std::vector<std::u16string>{u"", u"", u""}));

    GUIPoint onSelected = RowPoint(1);
    table->Drop(drag, &onSelected);
    drag->Release();
    EXPECT_EQ(artOfRows(), (std::vector<std::u16string>{u"/art/cover.jpg", u"/art/cover.jpg", u""}));
    EXPECT_EQ(metadata.queued.size(), 2u);

    // A file of the file browser that is no song (the browser lists every file when asked to) is
    // a picture for the selected songs too when it is one; any other file leaves their art alone.
    TempFolder temp;
    const std::string picture = temp / "browsed.png", notes = temp / "notes.txt";
    std::ofstream(picture, std::ios::binary) << "\x89PNG\r\n\x1A\n and the rest";
    std::ofstream(notes) << "not a picture";
    const CWideString picturePath(picture.c_str()), notesPath(notes.c_str());
    table->SelectIndex(0);
    CDatabaseManager database;
    CDatabaseManager* savedDatabase = gDatabaseManager;
    gDatabaseManager = &database;
    CFinderTree tree;
    CGUIFinderElement browserColumn(&tree, nullptr);
    for (const CWideString* browsed : {&notesPath, &picturePath}) {
        auto* fromBrowser = new CGUIDragonDrop(&browserColumn);
        fromBrowser->AddRef();
        fromBrowser->SetKind(CGUIDragonDrop::kFiles);
        fromBrowser->AddItem(new DragonDropFile(DragonDropFile::kAudioFile, *browsed));
        GUIPoint onFirst = RowPoint(0);
        table->Drop(fromBrowser, &onFirst);
        fromBrowser->Release();
        const std::u16string expected = browsed == &notesPath ? u"/art/cover.jpg" : picturePath.GetString();
        EXPECT_EQ(artOfRows(), (std::vector<std::u16string>{expected, u"/art/cover.jpg", u""}));
    }
    gDatabaseManager = savedDatabase;

    table->SelectIndex(2);
    const CWideString dropped(u"/art/other.png");
    SendAppMessage(kArtDrop, MessageValue(&dropped), nullptr);
    EXPECT_EQ(artOfRows(),
              (std::vector<std::u16string>{picturePath.GetString(), u"/art/cover.jpg", u"/art/other.png"}));
}
