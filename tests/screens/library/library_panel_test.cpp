#include "foundation/drawing.h"
#include "formats/audio_cd.h"
#include "gui/tool_tips.h"
#include "bus/app_utils.h"
#include "bus/message_object.h"
#include "foundation/preferences.h"
#include "foundation/record_manager.h"
#include "foundation/task.h"
#include "foundation/wstr.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_panel.h"
#include "gui/gui_slider.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/entry_data_table.h"
#include "library/library_container.h"
#include "library/song_list.h"
#include "metadata/entry_fields.h"
#include "library_panel_test_support.h"
#include "platform/canvas.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_browse_container.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/library_track_lists.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/song_container_track_lists.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A track list that paints its stripes and keeps a real column model.
class FakeTrackList : public CGUIScrolledWindow {
public:
    FakeTrackList(CSongList* list, int kind) : list(list), table(kind) { table.SetDefaultColumns(); }
    void DrawContent(const CBigRect& view) override
    {
        for (int y = view.top, i = 0; y < view.bottom; y += 18, ++i)
            FillRectWithColour(CBigRect(view.left, y, view.right, std::min<int>(y + 18, view.bottom)),
                               i % 2 ? 0x171A1F : 0x121418);
    }
    bool HitTest(const GUIPoint* point) override { return m_view.Contains(*point); }
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    void SetFocus(bool focus) override { focused = focus; }
    bool HasFocus() override { return focused; }
    CSongList* list;
    CSongEntryDataTable table;
    bool focused = false;
    int cursorMoves = 0;
};

// The pointer the panels read while a drag rests, set by the test.
struct PointerHooks : CNullGUIHooks {
    void GetMousePosition(int* x, int* y) override
    {
        *x = px;
        *y = py;
    }
    int px = 0, py = 0;
};

class FakeTrackLists : public CLibraryTrackLists {
public:
    CGUIScrolledWindow* Create(CSongList* list, int kind) override
    {
        ++created;
        return new FakeTrackList(list, kind);
    }
    void Destroy(CGUIScrolledWindow* trackList) override { delete trackList; }
    CSongList* GetSongList(CGUIScrolledWindow* trackList) override
    {
        return static_cast<FakeTrackList*>(trackList)->list;
    }
    CEntryDataTable* GetTable(CGUIScrolledWindow* trackList) override
    {
        return &static_cast<FakeTrackList*>(trackList)->table;
    }
    void MoveCursor(CGUIScrolledWindow* trackList, int rows) override
    {
        static_cast<FakeTrackList*>(trackList)->cursorMoves += rows;
    }
    int GetCurrentRow(CGUIScrolledWindow*) override { return 5; }
    int GetRowCount(CGUIScrolledWindow*) override { return 10; }
    int created = 0;
};

class LibraryPanelFixture : public LibraryPanelTest {
protected:
    void SetUp() override
    {
        LibraryPanelTest::SetUp();
        temp.UseAsHome();
        mkdir((temp / "home/Music").c_str(), 0700);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        // The process-wide store keeps what an earlier test's panel wrote at its end.
        SetPreferenceInt(u"Library_Divider_Width", 200, 1);
        SetPreferenceInt(u"Library_Divider_Height", 200, 1);
        crates = std::make_unique<CCrateManager>();
        for (const char16_t* name : {u"House%%Deep", u"Techno", u"Warm Up"})
            crates->GetOrCreateCrate(CWideString(name));
    }
    void TearDown() override
    {
        panel.reset();
        crates.reset();
        ShutdownPlatformLayer();
        LibraryPanelTest::TearDown();
    }
    void Make(int width = 1000, int height = 600)
    {
        panel = std::make_unique<CGUILibraryContainer>(crates.get(), &lists, &library);
        panel->SetWindowPreferencesPath(std::u16string(CWideString((temp / "window.pref").c_str()).GetString()));
        panel->SetBounds(0, 0, width, height);
    }
    void Drag(int fromX, int fromY, int toX, int toY)
    {
        GUIPoint a, b;
        a.h = int16_t(fromX);
        a.v = int16_t(fromY);
        b.h = int16_t(toX);
        b.v = int16_t(toY);
        panel->MouseDown(&a, 0);
        panel->MouseDrag(&b);
        panel->MouseUp(&b, 0);
    }
    int VerticalCentre() { return panel->GetVerticalDividerPosition(); }
    // A drag of tracks that comes into the panel and rests at `point`, the pointer with it.
    CGUIDragonDrop* RestTrackDrag(PointerHooks& pointer, const GUIPoint& point)
    {
        auto* drag = new CGUIDragonDrop(nullptr);
        drag->AddRef();
        drag->SetKind(CGUIDragonDrop::kTracks);
        pointer.px = point.h;
        pointer.py = point.v;
        panel->DragEnter(drag, &point);
        panel->DragWithin(drag, &point);
        return drag;
    }

    TempFolder temp;
    platform::PlatformCanvas canvas{1000, 600};
    std::unique_ptr<CCrateManager> crates;
    FakeTrackLists lists;
    CArraySongList library;
    std::unique_ptr<CGUILibraryContainer> panel;
};

TEST_F(LibraryPanelFixture, DividersAreClamped)
{
    SetPreferenceInt(u"Library_Divider_Width", 50, 1);
    Make();
    EXPECT_EQ(panel->GetVerticalDividerPosition(), 90);
    Drag(90, 300, 900, 300);
    EXPECT_EQ(panel->GetVerticalDividerPosition(), 744);
    panel->ShowDV57Panel(true);
    EXPECT_EQ(panel->GetVerticalDividerPosition(), 124);
    EXPECT_EQ(panel->GetHorizontalDividerPosition(), 238);
    panel->ShowDV57Panel(false);
    panel->ShowHistoryPanel(true);
    const int x = panel->GetHorizontalDividerRect().left + 50;
    Drag(x, panel->GetHorizontalDividerPosition(), x, 20);
    EXPECT_EQ(panel->GetHorizontalDividerPosition(), 98);
    Drag(x, 98, x, 600 - 40);
    EXPECT_EQ(panel->GetHorizontalDividerPosition(), 600 - 106);
    // The DV57 panel fixes the horizontal divider; closing it brings back the dragged position.
    panel->ShowDV57Panel(true);
    EXPECT_EQ(panel->GetHorizontalDividerPosition(), 238);
    panel->ShowDV57Panel(false);
    EXPECT_EQ(panel->GetHorizontalDividerPosition(), 600 - 106);
}

TEST_F(LibraryPanelFixture, AlbumArtGivesWayBelow236Pixels)
{
    Make(1000, 236);
    panel->SetAlbumArtShown(true);
    EXPECT_TRUE(panel->IsAlbumArtShown());
    EXPECT_EQ(panel->GetCratePanel()->GetBounds().Height(), 236 - 136);
    panel->SetBounds(0, 0, 1000, 235);
    EXPECT_FALSE(panel->IsAlbumArtShown());
    EXPECT_TRUE(panel->IsAlbumArtSuppressed());
    EXPECT_EQ(panel->GetCratePanel()->GetBounds().Height(), 235);
}

TEST_F(LibraryPanelFixture, OpeningAnAreaAnnouncesBeforeClosingTheOther)
{
    Make();
    Watch(kHistoryPanelAboutToOpenOrClose);
    Watch(kFilesPanelAboutToOpenOrClose);
    panel->ShowFilesPanel(true);
    log.entries.clear();
    panel->ShowHistoryPanel(true);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].id, kHistoryPanelAboutToOpenOrClose);
    EXPECT_EQ(log.entries[0].value, 1);
    EXPECT_EQ(log.entries[1].id, kFilesPanelAboutToOpenOrClose);
    EXPECT_EQ(log.entries[1].value, 0);
    panel->ShowHistoryPanel(true);
    EXPECT_EQ(log.entries.size(), 2u);
    EXPECT_FALSE(panel->IsFilesPanelOpen());
    // The track list starts below the horizontal divider; the area fills the space above it.
    EXPECT_EQ(panel->GetTrackListContainer()->GetBounds().top, panel->GetHorizontalDividerRect().bottom);
    EXPECT_EQ(panel->GetHistoryContainer()->GetBounds().bottom, panel->GetHorizontalDividerRect().top);
}

TEST_F(LibraryPanelFixture, EveryRowHasItsOwnTrackList)
{
    Make();
    CGUILibrarySelector* tree = panel->GetCrateTree();
    ASSERT_EQ(tree->GetRowCount(), 5);  // All..., House, Deep, Techno, Warm Up
    EXPECT_EQ(U8(tree->GetRow(0)->GetContainer()->GetName()), "All...");
    tree->SelectByName(u"Techno");
    CGUIScrolledWindow* techno = panel->GetShownTrackList();
    ASSERT_NE(techno, nullptr);
    EXPECT_EQ(panel->GetTrackListPanel()->GetContent(), techno);
    EXPECT_EQ(lists.GetSongList(techno), crates->FindCrate(CWideString(u"Techno")));
    tree->SelectByName(u"All...");
    tree->SelectByName(u"Techno");
    EXPECT_EQ(panel->GetShownTrackList(), techno);
    // The library list asked for before any row is the row's list.
    EXPECT_EQ(panel->GetTrackListFor(&library), panel->GetLibraryTrackList());
    const int made = lists.created;
    panel->GetTrackListFor(&library);
    EXPECT_EQ(lists.created, made);
    // A removed crate takes its row with it; an added one gets a row.
    CCrate* techCrate = crates->FindCrate(CWideString(u"Techno"));
    crates->DeleteCrate(techCrate);  // announces kRemoveCrate
    EXPECT_EQ(tree->GetRowCount(), 4);
    EXPECT_EQ(panel->GetCrateTrackList(techCrate), nullptr);
    CCrate* added = crates->GetOrCreateCrate(CWideString(u"Garage"));
    SendAppMessage(kAddedCrate, reinterpret_cast<intptr_t>(static_cast<CSongList*>(added)), nullptr);
    EXPECT_EQ(tree->GetRowCount(), 5);
    EXPECT_NE(panel->GetCrateTrackList(added), nullptr);
}

// A disc that goes in gets a row of kind 3 over a track list of its tracks; when it goes out the
// row and its list go with it.
TEST_F(LibraryPanelFixture, AnAudioCDHasARowWhileItIsIn)
{
    // A two-track disc image of silence: 2 s and 1 s.
    std::ofstream(temp / "disc.bin", std::ios::binary) << std::string(3 * 44100 * 4, '\0');
    std::ofstream(temp / "disc.cue") << "TITLE \"Warm Up Mix\"\nFILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n"
                                        "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";
    std::unique_ptr<platform::AudioCdDisc> image = platform::AudioCdDisc::Open(temp / "disc.cue");
    ASSERT_NE(image, nullptr);
    CAudioCD cd(std::move(image));
    cd.SetDriveId(7);
    CToolTipManager tips;
    tips.AddToolTip(std::make_unique<CToolTipInfo>(u"CD track list"));
    CToolTipManager* const oldTips = gToolTipManager;
    gToolTipManager = &tips;
    Make();
    CGUILibrarySelector* tree = panel->GetCrateTree();
    const int rows = tree->GetRowCount();
    struct Counter : CMessageReceiver {
        int count = 0;
        bool Receive(int, intptr_t, void*) override { return ++count, false; }
    } resized;
    RegisterForAppMessage(kUpdateLibrarySelectorRowDimensions, &resized);

    SendAppMessage(kAddAudioCD, MessageValue(&cd), nullptr);  // as the application relays the announcement
    ASSERT_EQ(tree->GetRowCount(), rows + 1);
    CLibraryContainer* row = nullptr;
    for (int i = 0; i < tree->GetRowCount(); ++i)
        if (tree->GetRow(i)->GetContainer()->GetKind() == CLibraryContainer::kAudioCD)
            row = tree->GetRow(i)->GetContainer();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetId(), 7);
    EXPECT_EQ(std::u16string(row->GetName().GetString()), cd.GetVolumeName());
    CSongList* tracks = lists.GetSongList(static_cast<CGUIScrolledWindow*>(row->GetElement()));
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(tracks->GetCount(), 2);
    // With help on, pointing at the disc's track list shows its own tool tip.
    auto* element = static_cast<CGUIScrolledWindow*>(row->GetElement());
    ASSERT_NE(element->GetToolTip(), nullptr);
    EXPECT_EQ(element->GetToolTip()->GetName(), u"CD track list");
    // Like an imported list, the disc's list numbers its tracks in disc order.
    EXPECT_TRUE(lists.GetTable(element)->HasColumn(34));

    SendAppMessage(kRemoveAudioCD, MessageValue(&cd), nullptr);
    EXPECT_EQ(tree->GetRowCount(), rows);
    EXPECT_EQ(resized.count, 2);
    UnregisterFromAppMessage(kUpdateLibrarySelectorRowDimensions, &resized);
    gToolTipManager = oldTips;
}

TEST_F(LibraryPanelFixture, WindowPrefRestoresEachListsColumns)
{
    Make();
    auto* all = static_cast<FakeTrackList*>(panel->GetLibraryTrackList());
    ASSERT_NE(all, nullptr);
    all->table.AddColumnWithWidth(kFieldComment, 120, true);
    all->table.SetSortColumn(kFieldComment);
    all->table.ToggleSortDirection();
    auto layoutOf = [](CEntryDataTable* table) {
        CContainerList items;
        table->SaveLayout(&items);
        std::vector<std::string> out;
        for (CContainerLinked* n = const_cast<CContainerLinked*>(items.GetHeadNode()); n; n = n->GetNext()) {
            auto* item = static_cast<CRecordItem*>(n->GetItem());
            out.push_back(U8(item->GetName()) + "=" + U8(item->GetValue()));
            delete item;
        }
        return out;
    };
    const std::vector<std::string> saved = layoutOf(&all->table);
    panel->SaveWindowPreferences();
    const std::string text = ReadTextFile(temp / "window.pref");
    EXPECT_FALSE(text.empty());
    panel.reset();
    Make();
    panel->LoadWindowPreferences();
    auto* restored = static_cast<FakeTrackList*>(panel->GetLibraryTrackList());
    EXPECT_EQ(layoutOf(&restored->table), saved);
    EXPECT_NE(std::find(saved.begin(), saved.end(), "rsort=comment"), saved.end());
}

TEST_F(LibraryPanelFixture, NavigationMovesTheFocus)
{
    CKeyboardFocusManager focus(7);
    gKeyboardFocusManager = &focus;
    Make();
    panel->Attach(nullptr);
    panel->GetCrateTree()->SelectByName(u"Techno");
    panel->FocusTrackList();
    ASSERT_EQ(focus.GetFocusedElement(), panel->GetShownTrackList());
    // Back from the track list with no area open goes to the crate tree.
    SendAppMessage(kLibraryBack, 0, nullptr);
    EXPECT_EQ(focus.GetFocusedElement(), panel->GetCrateTree());
    SendAppMessage(kLibraryForward, 0, nullptr);
    EXPECT_EQ(focus.GetFocusedElement(), panel->GetShownTrackList());
    // Scrolling the track list moves its cursor.
    SendAppMessage(kScrollFocusedContainer, 3, nullptr);
    EXPECT_EQ(static_cast<FakeTrackList*>(panel->GetShownTrackList())->cursorMoves, 3);
    // At the crate tree's first row a scroll up stops the scroll instead of moving.
    panel->FocusLibrarySelector();
    panel->GetCrateTree()->SelectByName(u"All...");
    Watch(kMidi_Library_Scroll_Stop);
    SendAppMessage(kScrollFocusedContainer, -3, nullptr);
    DeliverFrame();
    EXPECT_EQ(log.Count(kMidi_Library_Scroll_Stop), 1);
    EXPECT_EQ(U8(panel->GetCrateTree()->GetSelectedContainer()->GetName()), "All...");
    panel->Detach(nullptr);
    panel.reset();
    gKeyboardFocusManager = nullptr;
}

// A drag of tracks that rests near the bottom edge of the crate list scrolls the list, after a short
// rest and at half the pointer's depth in the edge zone per step, so that a crate below can be reached.
TEST_F(LibraryPanelFixture, ADragRestingAtTheCrateListsEdgeScrollsIt)
{
    PointerHooks pointer;
    SetGUIHooks(&pointer);
    CTaskList tasks;
    CTaskList* saved = gTaskList;
    gTaskList = &tasks;
    for (int i = 0; i < 30; ++i)
        crates->GetOrCreateCrate(CWideString(("Crate " + std::to_string(i)).c_str()));
    Make(1000, 300);
    panel->Attach(nullptr);
    CGUILibrarySelector* tree = panel->GetCrateTree();
    tasks.RunDue();
    const CBigRect view = tree->GetViewRect();
    ASSERT_GT(tree->GetBounds().Height(), view.Height());
    const GUIPoint point{int16_t(view.bottom - 10), int16_t(view.left + 20)};
    CGUIDragonDrop* drag = RestTrackDrag(pointer, point);
    const int top = tree->GetBounds().top;
    g_testNow += 40;
    tasks.RunDue();
    EXPECT_EQ(tree->GetBounds().top, top) << "still resting";
    g_testNow += 20;
    tasks.RunDue();
    const int scrolled = tree->GetBounds().top;
    EXPECT_LT(scrolled, top);
    g_testNow += 10;
    tasks.RunDue();
    EXPECT_EQ(scrolled - tree->GetBounds().top, 11);  // (32 - 10) x 0.5
    panel->DragLeave(drag, &point);
    drag->Release();
    panel->Detach(nullptr);
    panel.reset();
    gTaskList = saved;
    SetGUIHooks(nullptr);
}

// A drag over the track list scrolls it only once the pointer has rested at the list's edge for a
// moment, so that tracks carried across the list to a deck do not move it.
TEST_F(LibraryPanelFixture, TheTrackListScrollsUnderADragOnlyAfterARest)
{
    PointerHooks pointer;
    SetGUIHooks(&pointer);
    CTaskList tasks;
    CTaskList* saved = gTaskList;
    gTaskList = &tasks;
    Make(1000, 600);
    panel->Attach(nullptr);
    CGUIScrolledWindow* list = panel->GetShownTrackList();
    ASSERT_NE(list, nullptr);
    const CBigRect view = list->GetViewRect();
    list->SetBounds(view.left, view.top, view.Width(), 2000);
    const GUIPoint point{int16_t(view.bottom - 10), int16_t(view.left + 50)};
    CGUIDragonDrop* drag = RestTrackDrag(pointer, point);
    const int top = list->GetBounds().top;
    for (int ms = 0; ms < 350; ms += 50) {
        g_testNow += 50;
        tasks.RunDue();
        EXPECT_EQ(list->GetBounds().top, top) << ms;
    }
    g_testNow += 100;
    tasks.RunDue();
    EXPECT_LT(list->GetBounds().top, top);
    panel->DragLeave(drag, &point);
    drag->Release();
    panel->Detach(nullptr);
    panel.reset();
    gTaskList = saved;
    SetGUIHooks(nullptr);
}

// The open history area takes part in the library's navigation: Forward from the crate tree and Back
// from the track list move the keyboard focus into it, the scroll moves its cursor, and Tab reaches it.
TEST_F(LibraryPanelFixture, TheOpenHistoryAreaTakesTheFocus)
{
    CKeyboardFocusManager focus(7);
    gKeyboardFocusManager = &focus;
    Make();
    CArraySongList played;
    auto* history = new FakeTrackList(&played, 0);
    panel->AdoptHistoryView(history);
    panel->Attach(nullptr);
    panel->ShowHistoryPanel(true);
    panel->GetCrateTree()->SelectByName(u"Techno");

    panel->FocusLibrarySelector();
    SendAppMessage(kLibraryForward, 0, nullptr);
    EXPECT_EQ(focus.GetFocusedElement(), history);
    EXPECT_TRUE(panel->IsHistoryFocused());
    SendAppMessage(kScrollFocusedContainer, 2, nullptr);
    EXPECT_EQ(history->cursorMoves, 2);

    panel->FocusTrackList();
    SendAppMessage(kLibraryBack, 0, nullptr);
    EXPECT_EQ(focus.GetFocusedElement(), history);
    // Back from the history view goes on to the crate tree.
    SendAppMessage(kLibraryBack, 0, nullptr);
    EXPECT_EQ(focus.GetFocusedElement(), panel->GetCrateTree());

    // Tab walks the chain: the track list, the crate tree, the prepare list (closed: passed over), the
    // history view.
    panel->FocusTrackList();
    focus.FocusNext(true);
    EXPECT_EQ(focus.GetFocusedElement(), panel->GetCrateTree());
    focus.FocusNext(true);
    EXPECT_EQ(focus.GetFocusedElement(), history);

    // A closed area gives the focus up.
    panel->ShowHistoryPanel(false);
    focus.ValidateFocus();
    EXPECT_NE(focus.GetFocusedElement(), history);
    panel->Detach(nullptr);
    panel.reset();
    gKeyboardFocusManager = nullptr;
}

TEST_F(LibraryPanelFixture, ControllerStepsAccelerateExceptADDJS1s)
{
    Make();
    Watch(kScrollFocusedContainer);
    g_testNow = 5000;
    panel->MIDIStep(0, 2);
    g_testNow += 10;
    panel->MIDIStep(1, 2);
    panel->MIDIStep(2, 2);  // an unknown direction does nothing
    DeliverFrame();
    ASSERT_EQ(log.Count(kScrollFocusedContainer), 2);
    EXPECT_EQ(log.entries[0].value, 2);
    EXPECT_EQ(log.entries[1].value, -8);

    // A DDJ-S1's steps are taken as they come.
    CGUILayoutManager manager(CBigRect(0, 0, 1024, 700));
    CGUILayoutManager* savedManager = gLayoutManager;
    gLayoutManager = &manager;
    manager.Receive(kChangeModeRequest, kDDJS1Mode, nullptr);
    DeliverFrame();
    log.entries.clear();
    panel->MIDIStep(0, 2);
    g_testNow += 10;
    panel->MIDIStep(1, 2);
    DeliverFrame();
    gLayoutManager = savedManager;
    ASSERT_EQ(log.Count(kScrollFocusedContainer), 2);
    EXPECT_EQ(log.entries[0].value, 2);
    EXPECT_EQ(log.entries[1].value, -2);
}

TEST_F(LibraryPanelFixture, TheFileBrowserOpensInAShortLibrary)
{
    // The library of a 1024 x 700 window: the file browser keeps its minimum, the track list under it
    // gives up rows but keeps its header and two.
    Make(1000, 600);
    Watch(kTooLittleSpaceToDrawLibrary);
    panel->SetBounds(0, 0, 1000, 142);
    panel->ShowFilesPanel(true);
    EXPECT_EQ(log.Count(kTooLittleSpaceToDrawLibrary), 0);
    EXPECT_GE(panel->GetFilesContainer()->GetBounds().Height(), 75);
}

// The browse area opened under an open area (history, files or prepare): the two shrink first, each
// keeping its header and a row, and the track list keeps its header and at least two rows in the library
// of a 1024 x 700 window, three and more in larger ones. Closing the browse area gives the area back the
// height the user had left it.
TEST_F(LibraryPanelFixture, TheBrowseAreaStackedUnderAnAreaLeavesTheTrackListRows)
{
    struct Case {
        int height, trackList;  // the library's height; the least the track list's panel keeps
    };
    const auto area = [this](int which) -> CBigRect {
        if (which == 0)
            return panel->GetHistoryContainer()->GetBounds();
        if (which == 1)
            return panel->GetFilesContainer()->GetBounds();
        return panel->GetPreparePanel()->GetBounds();
    };
    for (const Case& c : {Case{158, 60}, Case{200, 86}, Case{350, 86}}) {
        for (int which : {0, 1, 2}) {
            SCOPED_TRACE("height " + std::to_string(c.height) + ", area " + std::to_string(which));
            Make(1000, 600);
            Watch(kTooLittleSpaceToDrawLibrary);
            panel->SetBounds(0, 0, 1000, c.height);
            if (which == 0)
                panel->ShowHistoryPanel(true);
            else if (which == 1)
                panel->ShowFilesPanel(true);
            else
                panel->ShowPreparePanel(true);
            const int alone = area(which).Height();
            panel->ShowBrowseArea(true);
            ASSERT_NE(panel->GetBrowseArea(), nullptr);
            EXPECT_EQ(log.Count(kTooLittleSpaceToDrawLibrary), 0);
            EXPECT_GE(panel->GetTrackListPanel()->GetBounds().Height(), c.trackList);
            EXPECT_GE(panel->GetBrowseArea()->GetBounds().Height(), 36) << "the browse area's header and a row";
            EXPECT_GE(area(which).Height(), 40) << "the area's header and a row";
            // Nothing overlaps: area, divider, browse area and track list follow one another.
            EXPECT_LE(area(which).bottom, panel->GetHorizontalDividerRect().top);
            EXPECT_LE(panel->GetBrowseArea()->GetBounds().bottom, panel->GetTrackListPanel()->GetBounds().top);
            EXPECT_LE(panel->GetTrackListPanel()->GetBounds().bottom, c.height);
            panel->ShowBrowseArea(false);
            EXPECT_EQ(area(which).Height(), alone);
        }
    }
}

TEST_F(LibraryPanelFixture, TooLittleSpaceIsReported)
{
    Make(1000, 600);
    Watch(kTooLittleSpaceToDrawLibrary);
    panel->ShowHistoryPanel(true);
    EXPECT_EQ(log.Count(kTooLittleSpaceToDrawLibrary), 0);
    panel->SetBounds(0, 0, 1000, 150);  // 94 above the divider and 106 below do not fit
    EXPECT_GE(log.Count(kTooLittleSpaceToDrawLibrary), 1);
    log.entries.clear();
    panel->SetSize(-1, 100);
    EXPECT_EQ(log.Count(kTooLittleSpaceToDrawLibrary), 1);
}

TEST_F(LibraryPanelFixture, DrawsTreeAreaAndDividers)
{
    Make(1000, 600);
    panel->SetAlbumArtShown(true);
    panel->ShowFilesPanel(true);
    panel->GetCrateTree()->SelectByName(u"Techno");
    panel->SetDirty(true);
    panel->Draw();
    nuvio_test::ExpectCanvasMatches(canvas, "tests/screens/library/golden/library_panel.png", "library_panel.png", 60);
}

TEST_F(LibraryPanelFixture, TheBrowseAreaOpensAboveTheTrackList)
{
    Make(1000, 600);
    MessageLog closed;
    RegisterForAppMessage(kBrowseWindowClosed, &closed);
    panel->GetCrateTree()->SelectByName(u"Techno");
    const CBigRect before = panel->GetTrackListPanel()->GetBounds();
    panel->ShowBrowseArea(true);
    CGUIBrowseContainer* area = panel->GetBrowseArea();
    ASSERT_NE(area, nullptr);
    const CBigRect browse = area->GetBounds();
    const CBigRect tracks = panel->GetTrackListPanel()->GetBounds();
    // A third of the track list's place, at most 220 pixels, from the same left edge.
    EXPECT_EQ(browse.left, before.left);
    EXPECT_EQ(browse.top, before.top);
    EXPECT_LE(browse.bottom, tracks.top);
    EXPECT_EQ(tracks.bottom, before.bottom);
    EXPECT_GE(browse.Height(), 90);
    EXPECT_LE(browse.Height(), 220);
    EXPECT_EQ(U8(area->GetColumn(0)->GetValues()[0].c_str()), "All...");
    panel->SetDirty(true);
    panel->Draw();
    nuvio_test::WriteCanvasPng(canvas, ::testing::TempDir() + "library_panel_browse.png");
    panel->ShowBrowseArea(false);
    EXPECT_EQ(panel->GetBrowseArea(), nullptr);
    EXPECT_EQ(closed.Count(kBrowseWindowClosed), 1);  // every list drops its browse filter
    EXPECT_EQ(panel->GetTrackListPanel()->GetBounds().top, before.top);
    UnregisterFromAppMessage(kBrowseWindowClosed, &closed);
}

TEST(LibraryViewController, ClosesThePanelNotOpenedLast)
{
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = gMessageDispatcher;
    gMessageDispatcher = &dispatcher;
    {
        MessageLog effects;
        RegisterForAppMessage(kOpenEffectPanel, &effects);
        RegisterForAppMessage(kTrackStackMode, &effects);
        CGUIViewControllerNuvio controller;
        SendAppMessage(kTooLittleSpaceToDrawLibrary, 0, nullptr);  // nothing opened yet
        EXPECT_TRUE(effects.entries.empty());
        SendAppMessage(kOpenEffectPanel, 1, nullptr);
        SendAppMessage(kPreparePanelAboutToOpenOrClose, 1, nullptr);
        effects.entries.clear();
        SendAppMessage(kTooLittleSpaceToDrawLibrary, 0, nullptr);
        ASSERT_EQ(effects.entries.size(), 1u);
        EXPECT_EQ(effects.entries[0].id, kOpenEffectPanel);
        EXPECT_EQ(effects.entries[0].value, 0);
        // The effects panel opened last: the prepare area closes.
        SendAppMessage(kOpenEffectPanel, 1, nullptr);
        effects.entries.clear();
        SendAppMessage(kTooLittleSpaceToDrawLibrary, 0, nullptr);
        ASSERT_EQ(effects.entries.size(), 1u);
        EXPECT_EQ(effects.entries[0].id, kTrackStackMode);
        UnregisterFromAppMessage(kOpenEffectPanel, &effects);
        UnregisterFromAppMessage(kTrackStackMode, &effects);
    }
    gMessageDispatcher = saved;
}

TEST_F(LibraryPanelFixture, ViewModesAndSizes)
{
    CGUILayoutManager manager(CBigRect(0, 0, 1024, 700));
    CGUILayoutManager* savedManager = gLayoutManager;
    gLayoutManager = &manager;
    Attrs attrs({{u"id", u"Library Font Size Slider"}, {u"range_low", u"10"}, {u"range_high", u"40"}});
    auto* slider = new CGUISlider(attrs.count(), attrs.names.data(), attrs.values.data());
    slider->SetName(u"Library Font Size Slider");
    slider->SetRange(10, 40);
    manager.RegisterElement(slider);
    Make();
    CGUILibraryLayoutModeManager* modes = panel->GetLayoutModeManager();
    EXPECT_FALSE(SendAppMessage(kGetLibraryLayoutMode, 0, nullptr));
    SendAppMessage(kLibraryLayoutMode_Grid, 0, nullptr);
    EXPECT_EQ(modes->GetMode(), 3);
    int mode = -1;
    EXPECT_TRUE(SendAppMessage(kGetLibraryLayoutMode, reinterpret_cast<intptr_t>(&mode), nullptr));
    EXPECT_EQ(mode, 3);
    struct Case {
        float slider;
        int size;
    } cases[] = {{40, 37}, {10, 17}, {25, 25}};
    for (const Case& c : cases) {
        slider->SetValue(c.slider);
        SendAppMessage(kLibraryFontSizeSlider, 0, nullptr);
        EXPECT_EQ(GetLibraryFontSize(), c.size) << c.slider;
    }
    SetLibraryFontSize(17);
    panel.reset();
    gLayoutManager = savedManager;
    delete slider;
}

// A song that reads nothing from disk.
class PanelSong : public CSongInfo {
public:
    explicit PanelSong(const char16_t* path) : CSongInfo(0, path, false) {}
    void ReadStoredOverview() override {}
    void ReadInfo() override {}
    bool OnLastRelease(bool) override { return false; }
};

// The view buttons keep the current track in sight: each new layout scrolls to it.
TEST_F(LibraryPanelFixture, AViewModeChangeKeepsTheCurrentTrackInView)
{
    std::vector<CSongInfo*> made;
    for (int i = 0; i < 300; ++i) {
        const std::u16string path =
            u"/music/song " + std::u16string(CWideString(std::to_string(1000 + i).c_str()).GetString()) + u".mp3";
        auto* song = new PanelSong(path.c_str());
        song->AddRef();
        library.AddSong(song, false);
        made.push_back(song);
    }
    panel = std::make_unique<CGUILibraryContainer>(crates.get(), GetSongContainerTrackLists(), &library);
    panel->SetWindowPreferencesPath(std::u16string(CWideString((temp / "window.pref").c_str()).GetString()));
    panel->SetBounds(0, 0, 1000, 600);
    auto* list = dynamic_cast<CGUISongContainer*>(panel->GetActiveTrackList());
    ASSERT_NE(list, nullptr);
    list->ProcessPending();
    ASSERT_EQ(list->GetDisplayCount(), 300);
    ASSERT_GT(list->GetViewRect().Height(), 100);
    list->SelectIndex(250);
    list->ShowCurrentRow();
    for (int message : {kLibraryLayoutMode_Grid, kLibraryLayoutMode_List_Grid, kLibraryLayoutMode_Classic_With_Art,
                        kLibraryLayoutMode_Classic}) {
        SCOPED_TRACE(message);
        SendAppMessage(message, 0, nullptr);
        DeliverQueuedMessages();
        list->ProcessPending();
        CBigRect row;
        list->GetRowRect(list->GetAnchorIndex(), &row);
        const CBigRect view = list->GetViewRect();
        EXPECT_EQ(list->GetAnchorIndex(), 250);
        EXPECT_GE(row.top, view.top + list->GetHeaderHeight());
        EXPECT_LE(row.bottom, view.bottom);
    }
    panel.reset();
    for (CSongInfo* song : made)
        song->Release();
}

// A closed prepare area's "Track Stack" list follows the stack while it changes (a deck's next track
// walks it).
TEST_F(LibraryPanelFixture, AClosedPrepareAreaFollowsTheTrackStack)
{
    CTaskList tasks;
    CTaskList* saved = gTaskList;
    gTaskList = &tasks;
    panel = std::make_unique<CGUILibraryContainer>(crates.get(), GetSongContainerTrackLists(), &library);
    panel->SetWindowPreferencesPath(std::u16string(CWideString((temp / "window.pref").c_str()).GetString()));
    panel->SetBounds(0, 0, 1000, 600);
    ASSERT_FALSE(panel->IsPreparePanelOpen());
    auto* stackList = dynamic_cast<CGUISongContainer*>(panel->GetPrepareTrackList());
    ASSERT_NE(stackList, nullptr);
    CCrate* stack = crates->GetTrackStack();
    ASSERT_NE(stack, nullptr);
    auto* song = new PanelSong(u"/music/next.mp3");
    song->AddRef();
    stack->Lock();
    stack->AddSong(song, true);
    stack->Unlock();
    tasks.RunDue();
    EXPECT_EQ(stackList->GetDisplayCount(), 1);
    panel.reset();
    song->Release();
    gTaskList = saved;
}

// The prepare area shows the whole "Track Stack" whatever the browse columns chose for the library's
// list.
TEST_F(LibraryPanelFixture, TheBrowseColumnsLeaveThePrepareAreaWhole)
{
    std::vector<CSongInfo*> made;
    for (const char16_t* genre : {u"House", u"Techno"}) {
        auto* song = new PanelSong((u"/music/" + std::u16string(genre) + u".mp3").c_str());
        song->AddRef();
        song->SetGenre(WStrDup(genre));
        library.AddSong(song, false);
        made.push_back(song);
    }
    panel = std::make_unique<CGUILibraryContainer>(crates.get(), GetSongContainerTrackLists(), &library);
    panel->SetWindowPreferencesPath(std::u16string(CWideString((temp / "window.pref").c_str()).GetString()));
    panel->SetBounds(0, 0, 1000, 600);
    auto* libraryList = dynamic_cast<CGUISongContainer*>(panel->GetShownTrackList());
    auto* stackList = dynamic_cast<CGUISongContainer*>(panel->GetPrepareTrackList());
    ASSERT_NE(libraryList, nullptr);
    ASSERT_NE(stackList, nullptr);
    libraryList->ProcessPending();
    panel->ShowBrowseArea(true);
    CGUIBrowseContainer* area = panel->GetBrowseArea();
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(area->GetColumn(CGUIBrowseContainer::kGenreColumn)->SelectByName(u"techno"));
    area->FilterTrackList(nullptr);
    libraryList->ProcessPending();
    EXPECT_EQ(libraryList->GetDisplayCount(), 1);

    CCrate* stack = crates->GetTrackStack();
    stack->Lock();
    for (CSongInfo* song : made)
        stack->AddSong(song, true);
    stack->Unlock();
    panel->ShowPreparePanel(true);
    stackList->ProcessPending();
    stackList->ProcessPending();
    EXPECT_EQ(stackList->GetDisplayCount(), 2);

    panel.reset();
    for (CSongInfo* song : made)
        song->Release();
}

}  // namespace
