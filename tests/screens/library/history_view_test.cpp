// The history view and its export panel over a real history manager: the period, session and track
// rows built from the history (before and after the view exists), hidden unplayed tracks, collapsing,
// the mark buttons' messages, control + delete, the plain row colours, and the export panel writing a
// file in the chosen format or starting the upload instead, with its button disabled while an upload
// runs.

#include "screens/library/gui_song_review_manager.h"

#include "bus/app_message_ids.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "library/song_review.h"
#include "library/song_review_exporter.h"
#include "library/song_review_manager.h"
#include "library_screens_test_support.h"
#include "screens/library/gui_song_review_exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// The clock handed to the history in SetUp. It returns the same second on each call, so sessions
// and tracks made at different moments of a test carry one time and the rows do not depend on when
// the test runs.
int FixedNow() { return 1700000000; }

// Fixture that owns a history manager and, once MakeView has run, a view over it. Tests change the
// history directly, through messages or through the view, call Settle, then compare the displayed
// rows.
class HistoryViewTest : public LibraryScreenTest {
protected:
    void SetUp() override
    {
        LibraryScreenTest::SetUp();
        history = std::make_unique<CSongReviewManager>();
        history->SetClock(&FixedNow);
        // Tests start with unplayed tracks hidden; those that need such rows on the screen switch
        // this off themselves.
        history->SetHidingUnplayed(true);
    }
    void TearDown() override
    {
        // The view was built on the raw history pointer, so it has to go first. A frame runs after
        // each reset, before the next object or the base fixture is taken down.
        view.reset();
        DeliverFrame();
        history.reset();
        DeliverFrame();
        LibraryScreenTest::TearDown();
    }
    // Adds a track to the open session and sets its played flag. It does not touch the view, so it
    // works before MakeView as well as after. The returned record belongs to the history; the test
    // must not delete it.
    CSongReviewEntry* Play(const std::u16string& title, bool played)
    {
        CSongReviewEntry* entry = history->AddSongToOpenSession(MakeSong({title, u"Artist"}));
        entry->SetFlag(kReviewPlayed, played, true);
        return entry;
    }
    // Builds the rows by an explicit load, so records made earlier appear too. Later changes need
    // no second load, just Settle.
    void MakeView()
    {
        view = std::make_unique<CGUISongReviewManager>(history.get());
        view->SetViewRect(CBigRect(0, 0, 600, 200));
        view->LoadFromHistory();
        Settle();
    }
    // Lets queued work reach the rows: first the frame delivers, then the view handles what is
    // pending. Rows read before this call may still show the old state. It needs a view, so code
    // that runs before MakeView calls DeliverFrame alone.
    void Settle()
    {
        DeliverFrame();
        view->ProcessPending();
    }
    // Reduces the display to one number per row, top to bottom: 3 for a period, 2 for a session, 1
    // for a track. A period with one session and two shown tracks gives {3, 2, 1, 1}.
    std::vector<int> Levels()
    {
        std::vector<int> out;
        for (int i = 0; i < view->GetDisplayCount(); ++i)
            out.push_back(view->GetDisplayRow(i)->GetLevel());
        return out;
    }
    // Valid only after MakeView, since the view pointer is null until then.
    CGUIEntryData* RowOfEntry(CEntry* entry) { return view->RowOf(entry); }

    // Declared before the view, so that even implicit destruction, which runs in reverse order,
    // drops the view first.
    std::unique_ptr<CSongReviewManager> history;
    std::unique_ptr<CGUISongReviewManager> view;
};

TEST_F(HistoryViewTest, RowsFollowTheHistoryTreeAndHideUnplayedTracks)
{
    Play(u"One", true);
    Play(u"Two", false);
    DeliverFrame();
    MakeView();  // a view made after the history holds records
    // period > session > the played track; the unplayed one stays in the tree, not on the screen
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1}));

    Play(u"Three", true);  // a track played while the view exists
    Settle();
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1, 1}));
    // Index 3 counts shown rows only: period 0, session 1, One 2, Three 3. Two lies between them
    // in the session but takes no index while hidden.
    EXPECT_EQ(std::u16string(view->GetDisplayRow(3)->GetEntry()->GetText(kReviewTitle)), u"Three");

    // The value 1 means show: Two joins the other tracks as a third level 1 row, and the history's
    // own hiding flag goes off with it.
    SendAppMessage(kShowUnplayedTracksButton, 1, nullptr);
    Settle();
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1, 1, 1}));
    EXPECT_FALSE(history->IsHidingUnplayed());

    CSongReviewSession* session = history->GetOpenSession();
    // Folding removes the track rows from the display but keeps the session row. Unfolding brings
    // back the three tracks, the unplayed one included.
    session->ToggleCollapsed();
    Settle();
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2}));
    session->ToggleCollapsed();
    Settle();
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1, 1, 1}));

    // A new session goes into the same period, above the tracks' session in the tree.
    // The button sends on press and on release: one session.
    SendAppMessage(kStartReviewSessionButton, 1, nullptr);
    SendAppMessage(kStartReviewSessionButton, 0, nullptr);
    Settle();
    // Two, not three: the release must not start another session. The earlier session is ended but
    // stays in the history, so its pointer is still usable on the next line.
    EXPECT_EQ(history->GetSessionCount(), 2);
    EXPECT_TRUE(session->IsEnded());
    // The three tracks still stand under the ended session; the 2 at the end is the new session,
    // which has no tracks yet.
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1, 1, 1, 2}));
}

// Hiding the unplayed tracks with nothing selected selects the last row still shown.
TEST_F(HistoryViewTest, HidingUnplayedTracksSelectsTheLastShownRow)
{
    // Hiding starts switched off here, so that Two has a row which the button can take away.
    history->SetHidingUnplayed(false);
    Play(u"One", true);
    Play(u"Two", false);
    DeliverFrame();
    MakeView();
    ASSERT_EQ(Levels(), (std::vector<int>{3, 2, 1, 1}));
    // The case depends on an empty selection, so this is asserted before the button is sent.
    ASSERT_EQ(view->FirstSelected(), nullptr);

    SendAppMessage(kShowUnplayedTracksButton, 0, nullptr);
    Settle();
    ASSERT_EQ(Levels(), (std::vector<int>{3, 2, 1}));
    CGUIEntryData* selected = view->FirstSelected();
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(std::u16string(selected->GetEntry()->GetText(kReviewTitle)), u"One");
    // The anchor moves with the selection: period 0, session 1, One 2.
    EXPECT_EQ(view->GetAnchorIndex(), 2);
}

TEST_F(HistoryViewTest, MarkButtonsFollowTheSelectedTracks)
{
    CSongReviewEntry* played = Play(u"One", true);
    CSongReviewEntry* unplayed = Play(u"Two", false);
    // Without this Two would be filtered out and have no row on the screen to select.
    history->SetHidingUnplayed(false);
    MakeView();
    Watch(kShowMarkButtons);
    Watch(kShowMarkPlayedButton);
    Watch(kShowMarkUnplayedButton);

    // SelectRow adds to the selection. With One and Two both selected the selection is mixed,
    // which is reported as both buttons shown: kShowMarkButtons with value 1.
    view->SelectRow(RowOfEntry(played));
    view->SelectRow(RowOfEntry(unplayed));
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().id, kShowMarkButtons);
    EXPECT_EQ(log.entries.back().value, 1);

    view->DeselectAll();
    // A session row alone offers no track to mark, so the same message arrives with value 0 and
    // hides the buttons.
    view->SelectRow(RowOfEntry(history->GetOpenSession()));
    EXPECT_EQ(log.entries.back().id, kShowMarkButtons);
    EXPECT_EQ(log.entries.back().value, 0);

    // Marking the unplayed track played leaves only played tracks selected.
    view->DeselectAll();
    view->SelectRow(RowOfEntry(unplayed));
    EXPECT_EQ(log.entries.back().id, kShowMarkPlayedButton);
    // No Settle follows: the flag and the button message are expected to have changed by the time
    // the send returns.
    SendAppMessage(kMarkPlayed, 1, nullptr);
    EXPECT_TRUE(unplayed->GetFlag(kReviewPlayed));
    EXPECT_EQ(log.entries.back().id, kShowMarkUnplayedButton);
}

TEST_F(HistoryViewTest, DeleteNeedsControlAndRemovesTheRecords)
{
    Play(u"One", true);
    CSongReviewEntry* two = Play(u"Two", true);
    MakeView();
    Watch(kShowCtrlDeleteMessage);
    view->DeselectAll();
    view->SelectRow(RowOfEntry(two));

    // Without the modifier the key only asks for the hint message; both records must survive.
    view->KeyDown(51, 0, nullptr);
    EXPECT_EQ(log.Count(kShowCtrlDeleteMessage), 1);
    EXPECT_EQ(history->GetOpenSession()->GetEntryCount(), 2);

    // The same key with control removes the selected record. The pointer two must not be used from
    // here on.
    view->KeyDown(51, kModControl, nullptr);
    Settle();
    EXPECT_EQ(history->GetOpenSession()->GetEntryCount(), 1);
    EXPECT_EQ(Levels(), (std::vector<int>{3, 2, 1}));
}

TEST_F(HistoryViewTest, APlaceholderGoesAfterTheSelectedTrack)
{
    CSongReviewEntry* one = Play(u"One", true);
    Play(u"Two", true);
    MakeView();
    view->DeselectAll();
    view->SelectRow(RowOfEntry(one));
    SendAppMessage(kInsertReviewEntryButton, 1, nullptr);
    Settle();
    CSongReviewSession* session = history->GetOpenSession();
    // The session now holds One, the placeholder and Two at 0, 1 and 2. On the screen the period
    // and session rows come first, which makes the placeholder row 3. It is shown even though
    // unplayed tracks are hidden.
    ASSERT_EQ(session->GetEntryCount(), 3);
    EXPECT_EQ(std::u16string(session->GetEntryAt(1)->GetText(kReviewTitle)), u"double click to edit");
    // The row shows in the session's order, between One and Two.
    EXPECT_EQ(std::u16string(view->GetDisplayRow(3)->GetEntry()->GetText(kReviewTitle)), u"double click to edit");

    // With the session row selected (no track to follow) the placeholder opens the session.
    view->DeselectAll();
    view->SelectRow(RowOfEntry(session));
    SendAppMessage(kInsertReviewEntryButton, 1, nullptr);
    Settle();
    ASSERT_EQ(session->GetEntryCount(), 4);
    EXPECT_EQ(std::u16string(session->GetEntryAt(0)->GetText(kReviewTitle)), u"double click to edit");
    // One has moved from 0 to 1, and the first placeholder from 1 to 2.
    EXPECT_EQ(std::u16string(session->GetEntryAt(1)->GetText(kReviewTitle)), u"One");
    EXPECT_EQ(view->GetDisplayRow(1)->GetEntry(), session);
    // Compared by pointer, because both placeholders carry the same text and a title check could
    // not tell them apart.
    EXPECT_EQ(view->GetDisplayRow(2)->GetEntry(), session->GetEntryAt(0));
}

// Dragging a session row (beyond eight pixels) carries its session; a period row carries every
// session of its period.
TEST_F(HistoryViewTest, DraggedSessionRowsCarryTheirSessions)
{
    // Takes the place of the platform's drag loop: TrackDrag notes what the drag carries and
    // returns at once, so no real mouse is needed. The kinds pile up over several drags, while the
    // items are replaced by each one.
    struct DragRecorder : CNullGUIHooks {
        void GetMousePosition(int* x, int* y) override { *x = *y = 10; }
        bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
        {
            kinds.push_back(drag->GetKind());
            items = drag->GetItems();
            return true;
        }
        std::vector<int> kinds;
        std::vector<void*> items;
    } hooks;
    // The hooks object is local to this test, so it has to be unregistered again before the
    // function ends.
    SetGUIHooks(&hooks);
    Play(u"One", true);
    CSongReviewSession* first = history->GetOpenSession();
    history->StartNewSession();
    Play(u"Two", true);
    CSongReviewSession* second = history->GetOpenSession();
    ASSERT_NE(first, second);
    MakeView();
    // Finds the row's display index, presses three pixels below its top, moves straight down by
    // the distance and releases. GUIPoint takes the vertical coordinate first. The row must be on
    // the screen, or the search stops at the display count, which is no row.
    auto pressAndDrag = [&](CGUIEntryData* row, int distance) {
        int index = 0;
        while (index < view->GetDisplayCount() && view->GetDisplayRow(index) != row)
            ++index;
        CBigRect r;
        view->GetRowRect(index, &r);
        GUIPoint press{int16_t(r.top + 3), 300};
        view->MouseDown(&press, 0);
        GUIPoint moved{int16_t(press.v + distance), press.h};
        view->MouseDrag(&moved);
        view->MouseUp(&moved, 0);
    };

    pressAndDrag(view->RowOf(second), 8);
    EXPECT_TRUE(hooks.kinds.empty()) << "eight pixels is still a click";
    pressAndDrag(view->RowOf(second), 9);
    EXPECT_EQ(hooks.kinds, std::vector<int>{CGUIDragonDrop::kHistoryEntries});
    EXPECT_EQ(hooks.items, std::vector<void*>{second});

    // Only the kinds need clearing, since the next drag overwrites the items.
    hooks.kinds.clear();
    CGUIEntryData* period = view->GetDisplayRow(0);
    ASSERT_EQ(period->GetLevel(), 3);
    pressAndDrag(period, 20);
    EXPECT_EQ(hooks.kinds, std::vector<int>{CGUIDragonDrop::kHistoryEntries});
    std::vector<void*> both{first, second};
    // Both lists are sorted by address, so the test checks which sessions are carried and not
    // their order.
    std::sort(both.begin(), both.end());
    std::sort(hooks.items.begin(), hooks.items.end());
    EXPECT_EQ(hooks.items, both);
    SetGUIHooks(nullptr);
}

TEST_F(HistoryViewTest, DraggedTrackRowsCarryTheirFilesAlsoWhenTheLibraryDoesNotHoldThem)
{
    // A track played from the file browser in an earlier run: its file exists, the library has no
    // record of it.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("nuvio_history_drag_" + std::to_string(getpid()));
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "played tone.wav").string();
    // Writes a real 0.2 second tone, because the drag is expected to carry tracks whose file
    // exists. The single quotes keep the space in the file name from splitting the shell argument.
    if (std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.2 sine 330 >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "sox is not installed";
    // A fresh database to which no track is added, so neither of the two paths below is known to
    // the library.
    gDatabaseManager = new CDatabaseManager();
    struct DragRecorder : CNullGUIHooks {
        void GetMousePosition(int* x, int* y) override { *x = *y = 10; }
        bool TrackDrag(CGUIDragonDrop* drag, int, int, int, int) override
        {
            // Copies the paths out as text while the drag object is still there. Each character is
            // cut to one byte, which is enough for plain ASCII paths.
            if (drag->GetKind() == CGUIDragonDrop::kTracks)
                for (CSongInfo* song : drag->GetSongs()) {
                    std::string text;
                    for (const char16_t* c = song->GetPath(); c && *c; ++c)
                        text += char(*c);
                    paths.push_back(text);
                }
            return true;
        }
        std::vector<std::string> paths;
    } hooks;
    SetGUIHooks(&hooks);
    CSongReviewEntry* played = Play(u"Tone", true);
    played->SetText(kReviewPath, CWideString(path.c_str()).GetString(), true);
    CSongReviewEntry* gone = Play(u"Gone", true);
    // A path with no file behind it. This track is selected and dragged along with the first, yet
    // must not turn up in the result.
    gone->SetText(kReviewPath, u"/nowhere/gone.wav", true);
    MakeView();
    int index = 0;
    while (index < view->GetDisplayCount() && view->GetDisplayRow(index) != RowOfEntry(played))
        ++index;
    // The two rows have to be neighbours for the range selection below to cover exactly them.
    ASSERT_EQ(view->GetDisplayRow(index + 1), RowOfEntry(gone));
    view->DeselectAll();
    view->SelectRange(index, index + 1);
    CBigRect r;
    view->GetRowRect(index, &r);
    GUIPoint press{int16_t(r.top + 3), 300};
    view->MouseDown(&press, 0);
    GUIPoint moved{int16_t(press.v + 20), press.h};
    view->MouseDrag(&moved);
    view->MouseUp(&moved, 0);
    EXPECT_EQ(hooks.paths, std::vector<std::string>{path});
    // The hooks are local and the database belongs to this test, so both globals are cleared here.
    // The view still exists at this point and goes in TearDown.
    SetGUIHooks(nullptr);
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    std::filesystem::remove_all(folder);
}

TEST_F(HistoryViewTest, TheSessionExpandButtonFoldsTheSelectedSessionElseActsAsTab)
{
    Play(u"One", true);
    MakeView();
    Watch(kMidi_Tab_Focus);
    CSongReviewSession* session = history->GetOpenSession();
    view->DeselectAll();
    view->SelectRow(view->RowOf(session));
    // Read beforehand, so the checks look for a change or none and do not assume how a session
    // starts out.
    const bool collapsed = session->IsCollapsed();

    // Without the keyboard focus the press moves the focus on, as Tab does; the release does nothing.
    SendAppMessage(kMidi_Tab_SessionExpand, 1, nullptr);
    SendAppMessage(kMidi_Tab_SessionExpand, 0, nullptr);
    EXPECT_EQ(log.Count(kMidi_Tab_Focus), 1);
    EXPECT_EQ(session->IsCollapsed(), collapsed);

    // With focus the same press folds the session. The focus message count stays at 1, so the
    // press does one thing or the other, not both.
    view->SetFocus(true);
    SendAppMessage(kMidi_Tab_SessionExpand, 1, nullptr);
    EXPECT_EQ(session->IsCollapsed(), !collapsed);
    EXPECT_EQ(log.Count(kMidi_Tab_Focus), 1);
}

TEST_F(HistoryViewTest, PlainRowsUseTheRecentlyPlayedColours)
{
    CSongReviewEntry* entry = Play(u"One", true);
    MakeView();
    auto* row = dynamic_cast<CGUISongReviewEntry*>(RowOfEntry(entry));
    ASSERT_NE(row, nullptr);
    // The row is drawn directly, outside the view's own drawing, so it needs the view's column
    // layout passed in.
    const EntryTableColumns columns = view->CopyColumns();
    for (bool selected : {false, true}) {
        row->SetSelected(selected);
        // Blackened on each pass, so the second check cannot succeed on a pixel left over from the
        // first.
        FillRectWithColour(CBigRect(0, 0, canvas->Width(), canvas->Height()), 0x000000);
        BeginWindowDrawing();
        row->DrawRowPlain(0, 40, CBigRect(0, 0, 600, 17), columns);
        EndWindowDrawing();
        const uint32_t wanted = LibraryColour(selected ? u"kRGBSongFocusSelectedBG" : u"kRGBSongUnselectedBG");
        // Samples the background three pixels in from the right edge of the first column, just
        // under the row's top at 40. The mask drops the highest byte, so only the colour itself is
        // compared.
        EXPECT_EQ(canvas->GetPixel(columns.front().width - 3, 41) & 0xFFFFFF, wanted & 0xFFFFFF) << selected;
    }
}

// Adds the export panel's surroundings: a layout manager, the format menu, the export button and a
// folder of its own. None of these widgets is handed to the view; the exporter reaches them
// through the layout manager by the names set in SetUp.
class HistoryExportTest : public HistoryViewTest {
protected:
    void SetUp() override
    {
        HistoryViewTest::SetUp();
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 500));
        gLayoutManager = layout.get();
        menuOwner = std::make_unique<CGUIPopupMenu>(0, nullptr, nullptr);
        menu = menuOwner.get();
        menu->SetName(u"Export Format Menu");
        buttonOwner = std::make_unique<CGUIButton>();
        button = buttonOwner.get();
        button->SetName(u"Export Review");
        layout->RegisterElement(menu);
        layout->RegisterElement(button);
        folder = std::filesystem::temp_directory_path() / ("nuvio-history-export-" + std::to_string(getpid()));
        // A folder left by an earlier run with the same process id would upset the file counts.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // The view goes while the layout and widgets its exporter uses still exist. The global is
        // cleared before the layout dies, and the widgets go after the layout that has them
        // registered. The base TearDown resets the view again, which does nothing on an empty
        // pointer.
        view.reset();
        gLayoutManager = nullptr;
        layout.reset();
        menuOwner.reset();
        buttonOwner.reset();
        containerOwner.reset();
        std::filesystem::remove_all(folder);
        HistoryViewTest::TearDown();
    }
    // Acts out a user's choice: the item is ticked, then the message of a closing menu is sent
    // with the menu as both value and sender. The exporter reacts to that message.
    void Choose(const char16_t* item)
    {
        menu->SetItemTicked(item, true);
        SendAppMessage(kCloseMenu, reinterpret_cast<intptr_t>(menu), menu);
    }
    // The directory order is unspecified, so only the count, or the element of a one-file result,
    // can be relied on.
    std::vector<std::filesystem::path> Files()
    {
        std::vector<std::filesystem::path> out;
        for (const auto& file : std::filesystem::directory_iterator(folder))
            out.push_back(file.path());
        return out;
    }

    std::unique_ptr<CGUILayoutManager> layout;
    // Registered widgets stay their creator's.
    std::unique_ptr<CGUIPopupMenu> menuOwner;
    std::unique_ptr<CGUIButton> buttonOwner;
    std::unique_ptr<CGUIElement> containerOwner;
    // Plain views of the owners above, for use in the tests; they dangle once TearDown has reset
    // those owners.
    CGUIPopupMenu* menu = nullptr;
    CGUIButton* button = nullptr;
    std::filesystem::path folder;
};

TEST_F(HistoryExportTest, TheButtonWritesAFileOrStartsTheUpload)
{
    Play(u"One", true);
    MakeView();
    CGUISongReviewExporter* exporter = view->GetExporter();
    // SetUp leaves the menu empty; the items are there after this call.
    exporter->Prepare();
    EXPECT_EQ(menu->GetItemCount(), 4);  // text, csv, m3u and the online playlists
    // The format numbers follow the choice: 0 for the online playlists, 1 for text, which is the
    // default, 2 for csv and 3 for m3u.
    EXPECT_EQ(exporter->ReadFormat(), 1);
    // Has to come before the first button press, so that the file lands in the folder that Files
    // reads.
    exporter->GetEngine()->SetExportFolder(CWideString(folder.u16string().c_str()));
    view->DeselectAll();
    view->SelectRow(view->RowOf(history->GetOpenSession()));
    Watch(kSubmitMySpins);

    Choose(u"csv");
    SendAppMessage(kExportReviewButton, 1, button);  // press and release: one file
    SendAppMessage(kExportReviewButton, 0, button);
    std::vector<std::filesystem::path> files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".csv");
    std::ifstream in(files[0]);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("One"), std::string::npos);
    EXPECT_EQ(log.Count(kSubmitMySpins), 0);

    Choose(kOnlinePlaylistsItem);
    EXPECT_EQ(exporter->ReadFormat(), 0);
    SendAppMessage(kExportReviewButton, 1, button);
    EXPECT_EQ(log.Count(kSubmitMySpins), 1);
    EXPECT_EQ(Files().size(), 1u);  // no file for an upload

    // While an upload runs the button is off for the upload, not for the file formats.
    SendAppMessage(kDisableSpinsButton, 1, nullptr);
    EXPECT_TRUE(button->IsDisabled());
    Choose(u"m3u");
    EXPECT_FALSE(button->IsDisabled());
    // Back on the upload format, the button becomes usable once the running upload is reported
    // over with value 0.
    Choose(kOnlinePlaylistsItem);
    SendAppMessage(kDisableSpinsButton, 0, nullptr);
    EXPECT_FALSE(button->IsDisabled());

    // Switching the online playlists off takes the item away.
    SendAppMessage(kEnablePlaylists, 0, nullptr);
    EXPECT_EQ(menu->GetItemCount(), 3);
    // The removed item was the ticked one, so the format has to fall back to one of the file
    // formats; which one is left open.
    EXPECT_NE(exporter->ReadFormat(), 0);
}

TEST_F(HistoryExportTest, SwitchingTheOnlinePlaylistsOnChoosesThem)
{
    MakeView();
    CGUISongReviewExporter* exporter = view->GetExporter();
    exporter->Prepare();
    Choose(u"csv");
    SendAppMessage(kEnablePlaylists, 0, nullptr);
    // Removing an item that was not ticked leaves the choice alone: csv is still 2.
    EXPECT_EQ(exporter->ReadFormat(), 2);

    // Switched on later, the item comes back ticked: the button now starts the upload.
    SendAppMessage(kEnablePlaylists, 1, nullptr);
    EXPECT_EQ(menu->GetItemCount(), 4);
    EXPECT_TRUE(menu->IsItemTicked(std::u16string(kOnlinePlaylistsItem)));
    EXPECT_FALSE(menu->IsItemTicked(std::u16string(u"csv")));
    // The engine must follow as well as the menu, since this change came from a message and not
    // from a menu choice.
    EXPECT_EQ(exporter->GetEngine()->GetFormat(), 0);
    Watch(kSubmitMySpins);
    SendAppMessage(kExportReviewButton, 1, button);
    // The upload message is sent even though the history has no tracks here and nothing is
    // selected.
    EXPECT_EQ(log.Count(kSubmitMySpins), 1);

    // Already there, the item keeps the user's choice.
    Choose(u"m3u");
    // A repeated switch-on adds no second item and does not tick the online playlists again, so
    // m3u stays chosen as 3.
    SendAppMessage(kEnablePlaylists, 1, nullptr);
    EXPECT_EQ(menu->GetItemCount(), 4);
    EXPECT_EQ(exporter->ReadFormat(), 3);
}

TEST_F(HistoryExportTest, TheExportControlsShowOnlyForASelectedSession)
{
    CSongReviewEntry* entry = Play(u"One", true);
    MakeView();
    containerOwner = std::make_unique<CGUIHorizontalFlowContainer>();
    CGUIElement* container = containerOwner.get();
    container->SetName(u"Export Review Container");
    layout->RegisterElement(container);
    Watch(kExportReviewVisible);
    view->DeselectAll();
    view->SelectRow(view->RowOf(entry));
    // Called directly for the track row. For the session row below, the selection alone is
    // expected to bring the message.
    view->GetExporter()->SelectionChanged();
    ASSERT_FALSE(log.entries.empty());
    EXPECT_EQ(log.entries.back().value, 0);
    // The track stays selected next to the session: one session in the selection is enough to show
    // the controls.
    view->SelectRow(view->RowOf(history->GetOpenSession()));
    EXPECT_EQ(log.entries.back().value, 1);
}

TEST_F(HistoryExportTest, TheLiveButtonIsThereOnlyWhileTheLivePlaylistsAreOn)
{
    MakeView();
    auto row = std::make_unique<CGUIHorizontalFlowContainer>();
    // AddChild makes the row its owner, so the test must not delete it. Registering it with the
    // layout is just for finding it by name.
    auto* live = new CGUIButton();  // the row's
    live->SetName(u"Live Session Button");
    // Starts hidden and without space, so the checks below see the exporter turn both on.
    live->SetVisible(false);
    live->SetTakesUpSpace(false);
    row->AddChild(live);
    layout->RegisterElement(live);
    containerOwner = std::move(row);

    // The plug-in switches as the set-up screen sends them at start and when clicked.
    SendAppMessage(kEnablePlaylists, 1, nullptr);
    // The button needs both switches on; the playlists alone do not show it.
    EXPECT_FALSE(live->IsVisible());
    SendAppMessage(kEnableLivePlaylists, 1, nullptr);
    EXPECT_TRUE(live->IsVisible());
    EXPECT_TRUE(live->TakesUpSpace());
    // Switching the playlists off hides the button while the live switch stays on. That switch is
    // remembered: turning the playlists on again is enough to bring the button back, with no
    // second live message.
    SendAppMessage(kEnablePlaylists, 0, nullptr);
    EXPECT_FALSE(live->IsVisible());
    EXPECT_FALSE(live->TakesUpSpace());
    SendAppMessage(kEnablePlaylists, 1, nullptr);
    EXPECT_TRUE(live->IsVisible());
    SendAppMessage(kEnableLivePlaylists, 0, nullptr);
    EXPECT_FALSE(live->IsVisible());
}

}  // namespace
