#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "gui/gui_widgets.h"
#include "library/library_container.h"
#include "library/smart_crate.h"
#include "library/song_list.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "library_panel_test_support.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/library_screen_hooks.h"
#include "tests/support/null_hooks.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A crate tree whose rows' "track lists" are the song lists themselves.
class CrateTreeTest : public LibraryPanelTest {
protected:
    void SetUp() override
    {
        LibraryPanelTest::SetUp();
        crates = std::make_unique<CCrateManager>();
        tree = std::make_unique<CGUILibrarySelector>(crates.get());
        tree->SetSongListResolver([](void* e) { return static_cast<CSubSongList*>(e); });
        tree->SetViewRect(CBigRect(0, 0, 200, 180));
    }
    void TearDown() override
    {
        tree.reset();
        crates.reset();
        LibraryPanelTest::TearDown();
    }
    CLibraryContainer* Add(const char16_t* name, int kind, CSubSongList* list)
    {
        auto* container = new CLibraryContainer;
        container->SetName(CWideString(name));
        container->SetKind(kind);
        container->SetElement(list);
        if (kind > CLibraryContainer::kAudioCD)
            owned.emplace_back(container);
        EXPECT_TRUE(tree->AddRow(container));
        return container;
    }
    // Crate rows in the manager's order, named by their short names.
    void AddCrates(std::initializer_list<const char16_t*> fullNames)
    {
        for (const char16_t* full : fullNames)
            crates->GetOrCreateCrate(CWideString(full));
        for (CCrate* crate : crates->CopyCrateList())
            Add(crate->GetShortName().GetString(), CLibraryContainer::kCrate, crate);
    }
    std::vector<std::string> Names(bool visibleOnly)
    {
        std::vector<std::string> names;
        for (int i = 0; i < tree->GetRowCount(); ++i)
            if (!visibleOnly || !tree->GetRow(i)->IsHidden())
                names.push_back(U8(tree->GetRow(i)->GetContainer()->GetName()));
        return names;
    }
    CGUILibrarySelectorElement* Row(const std::string& name)
    {
        for (int i = 0; i < tree->GetRowCount(); ++i)
            if (U8(tree->GetRow(i)->GetContainer()->GetName()) == name)
                return tree->GetRow(i);
        return nullptr;
    }
    GUIPoint At(int x, int y)
    {
        GUIPoint p;
        p.h = int16_t(x);
        p.v = int16_t(y);
        return p;
    }

    std::unique_ptr<CCrateManager> crates;
    std::unique_ptr<CGUILibrarySelector> tree;
    std::vector<std::unique_ptr<CLibraryContainer>> owned;  // crate and iTunes rows' containers
    CArraySongList all, other, cd, itunes, playlist;
};

TEST_F(CrateTreeTest, RowsArePlacedByKind)
{
    AddCrates({u"House"});
    Add(u"All...", CLibraryContainer::kLibraryList, &all);
    Add(u"Audio CD", CLibraryContainer::kAudioCD, &cd);
    Add(u"iTunes", CLibraryContainer::kiTunesLibrary, &itunes);
    Add(u"Party", CLibraryContainer::kiTunesPlaylist, &playlist);
    Add(u"Videos", CLibraryContainer::kLibraryList, &other);
    EXPECT_EQ(Names(false), (std::vector<std::string>{"All...", "Videos", "Audio CD", "iTunes", "Party", "House"}));
    // A source has one row; the first row added was selected.
    EXPECT_FALSE(tree->AddRow(tree->GetRow(0)->GetContainer()));
    EXPECT_EQ(U8(tree->GetSelectedContainer()->GetName()), "House");
    EXPECT_TRUE(tree->SelectByName(u"all..."));
    EXPECT_EQ(tree->GetSelectedRow(), tree->GetRow(0));
    EXPECT_FALSE(tree->SelectByName(u""));
}

TEST_F(CrateTreeTest, CollapseHidesEveryDescendant)
{
    Watch(kLibraryChildSignal);
    AddCrates({u"House%%Deep%%Dub", u"House%%Mix", u"Techno"});
    ASSERT_EQ(Names(true), (std::vector<std::string>{"House", "Deep", "Dub", "Mix", "Techno"}));
    tree->SelectRow(Row("Dub"), 0);
    Row("Deep")->SetCollapsed(true);
    Row("House")->SetCollapsed(true);
    EXPECT_EQ(Names(true), (std::vector<std::string>{"House", "Techno"}));
    // The selection left the hidden row for its visible ancestor.
    EXPECT_EQ(tree->GetSelectedRow(), Row("House"));
    EXPECT_FALSE(Row("Dub")->IsSelected());
    // Expanding keeps rows under a still-collapsed ancestor hidden.
    Row("House")->SetCollapsed(false);
    EXPECT_EQ(Names(true), (std::vector<std::string>{"House", "Deep", "Mix", "Techno"}));
    EXPECT_EQ(Row("Techno")->GetVisibleIndex(), 3);
    Row("Deep")->ToggleCollapsed();
    EXPECT_EQ(Names(true).size(), 5u);
    // A crate without subcrates never collapses.
    Row("Techno")->ToggleCollapsed();
    EXPECT_FALSE(Row("Techno")->IsCollapsed());
    EXPECT_GE(log.Count(kLibraryChildSignal), 1);
}

TEST_F(CrateTreeTest, RenameRefusalsSayWhy)
{
    AddCrates({u"House%%Deep", u"House%%Mix"});
    CGUILibrarySelectorElement* mix = Row("Mix");
    struct Case {
        const char16_t* typed;
        const char16_t* status;
        const char* name;
    } cases[] = {
        {u"Deep", u"A crate with this name already exists", "Mix"},
        {u"..", u"A crate name can't be . or ..", "Mix"},
        {u"a%%b", u"A crate name can't contain %%", "Mix"},
        {u"%Mix", u"A crate name can't start or end with %", "Mix"},
        {u"Mix%", u"A crate name can't start or end with %", "Mix"},
        {u"", u"A crate name can't be empty", "Mix"},
        {u"Garage", nullptr, "Garage"},
    };
    for (const Case& c : cases) {
        status.texts.clear();
        mix->StartRename();
        ASSERT_NE(mix->GetRenameBox(), nullptr);
        mix->GetRenameBox()->SetText(c.typed);
        mix->EndRename(true);
        EXPECT_EQ(U8(mix->GetContainer()->GetName()), c.name) << U8(c.typed);
        if (c.status)
            EXPECT_EQ(status.texts, std::vector<std::u16string>{c.status}) << U8(c.typed);
        else
            EXPECT_TRUE(status.texts.empty());
    }
    EXPECT_NE(crates->FindCrate(CWideString(u"House%%Garage")), nullptr);
    // A name whose crate file, or a subcrate's, would be too long says so, not that the name is taken:
    // 200 two-byte characters for the crate itself, and for House a name its own file carries but
    // "Deep"'s ("<name>%%Deep") does not.
    const std::u16string tooLong = u"You can't rename the crate because its name would be too long";
    for (const auto& [row, typed] : {std::pair{"Garage", std::u16string(200, u'\u00E9')},
                                     std::pair{"House", std::u16string(122, u'\u00E9') + u"a"}}) {
        status.texts.clear();
        Row(row)->StartRename();
        ASSERT_NE(Row(row)->GetRenameBox(), nullptr);
        Row(row)->GetRenameBox()->SetText(typed.c_str());
        Row(row)->EndRename(true);
        EXPECT_EQ(status.texts, std::vector<std::u16string>{tooLong}) << row;
        EXPECT_NE(Row(row), nullptr) << row;
    }
    EXPECT_NE(crates->FindCrate(CWideString(u"House%%Deep")), nullptr);
    // Typed separators are refused by the box.
    mix->StartRename();
    mix->GetRenameBox()->SetText(u"Ab");
    mix->GetRenameBox()->CharInput(u'/', 0, u"/");
    mix->GetRenameBox()->CharInput(u':', 0, u":");
    EXPECT_EQ(U8(mix->GetRenameBox()->GetText()), "Ab");
    mix->EndRename(false);
    // No rename while library editing is not allowed.
    deleteMode.allowed = false;
    mix->StartRename();
    EXPECT_EQ(mix->GetRenameBox(), nullptr);
}

TEST_F(CrateTreeTest, ABurstOfCrateChangesResyncsOnce)
{
    AddCrates({u"A", u"B", u"C"});
    crates->MoveCrateAfter(crates->FindCrate(CWideString(u"C")), nullptr);
    for (int i = 0; i < 5; ++i)
        SendAppMessage(kChangedCrates, 0, nullptr);
    tree->Run();  // the count still changed since the previous run
    EXPECT_EQ(Names(false), (std::vector<std::string>{"A", "B", "C"}));
    tree->Run();  // quiet: one re-sync in the manager's order
    EXPECT_EQ(Names(false), (std::vector<std::string>{"C", "A", "B"}));
    crates->MoveCrateAfter(crates->FindCrate(CWideString(u"B")), nullptr);
    tree->Run();  // no new change: no re-sync
    EXPECT_EQ(Names(false), (std::vector<std::string>{"C", "A", "B"}));
}

TEST_F(CrateTreeTest, ACrateDroppedFurtherRightBecomesASubcrate)
{
    AddCrates({u"House", u"Techno"});
    tree->SelectRow(Row("Techno"), 0);
    const int rowHeight = tree->GetRowHeight();
    // Between the two rows at the left edge: still top level.
    EXPECT_EQ(tree->CrateDropParentAt(At(4, rowHeight)), nullptr);
    // 26 pixels further right: one level deeper, under House.
    EXPECT_EQ(tree->CrateDropParentAt(At(30, rowHeight)), Row("House"));

    // A drag of less than 9 pixels is a click; a longer one goes to the window's drag loop.
    GUIPoint press = At(50, rowHeight + 5), moved = At(58, rowHeight + 5);
    tree->MouseDown(&press, 0);
    EXPECT_FALSE(tree->MouseDrag(&moved));
    EXPECT_FALSE(Row("Techno")->IsIncluded());
    DragLoopHooks hooks;
    SetGUIHooks(&hooks);
    GUIPoint far = At(50, rowHeight + 30);
    EXPECT_TRUE(tree->MouseDrag(&far));
    EXPECT_EQ(hooks.tracked, 1);
    EXPECT_EQ(hooks.kind, CGUIDragonDrop::kCrates);
    SetGUIHooks(nullptr);
    tree->MouseUp(&far, 0);
    Row("Techno")->SetIncluded(false);

    auto* drag = new CGUIDragonDrop(tree.get());
    drag->SetKind(CGUIDragonDrop::kCrates);
    drag->AddItem(Row("Techno")->GetContainer());
    GUIPoint p = At(30, rowHeight);
    EXPECT_TRUE(tree->CanAcceptDrop(drag, &p));
    tree->DragEnter(drag, &p);
    EXPECT_TRUE(Row("House")->IsDropTarget());
    EXPECT_EQ(tree->GetInsertionIndex(), 1);
    EXPECT_TRUE(tree->Drop(drag, &p));
    drag->Release();
    CCrate* techno = crates->FindCrate(CWideString(u"House%%Techno"));
    ASSERT_NE(techno, nullptr);
    tree->Run();
    tree->Run();
    EXPECT_EQ(Row("Techno")->GetDepth(), 1);
    EXPECT_FALSE(Row("House")->IsDropTarget());

    // Onto itself: refused with the row's text.
    status.texts.clear();
    tree->SelectRow(Row("House"), 0);
    EXPECT_FALSE(Row("House")->CanAcceptCrate(Row("House")));
    EXPECT_EQ(status.texts, std::vector<std::u16string>{u"You can't drop a crate onto itself"});
}

// A crate dropped where the insertion line shows it right under itself keeps its place among its
// siblings: at the top level, and as the last subcrate of the crate it is dragged under.
TEST_F(CrateTreeTest, ACrateDroppedOnItsOwnPlaceKeepsThatPlace)
{
    const struct {
        std::initializer_list<const char16_t*> crates;
        int x;
        std::vector<std::string> expected;
    } cases[] = {
        {{u"A", u"B", u"C"}, 4, {"A", "B", "C"}},
        {{u"A", u"B", u"B%%B1", u"B%%C"}, 30, {"A", "B", "B1", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        tree.reset();
        crates = std::make_unique<CCrateManager>();
        tree = std::make_unique<CGUILibrarySelector>(crates.get());
        tree->SetSongListResolver([](void* e) { return static_cast<CSubSongList*>(e); });
        tree->SetViewRect(CBigRect(0, 0, 200, 180));
        AddCrates(c.crates);
        tree->Run();
        CGUILibrarySelectorElement* dragged = Row("C");
        ASSERT_NE(dragged, nullptr);
        tree->SelectRow(dragged, 0);
        const int rowHeight = tree->GetRowHeight();
        // Over the lower half of the dragged row: it lands right after itself.
        GUIPoint p = At(c.x, dragged->GetVisibleIndex() * rowHeight + rowHeight / 2 + 2);
        auto* drag = new CGUIDragonDrop(tree.get());
        drag->SetKind(CGUIDragonDrop::kCrates);
        drag->AddItem(dragged->GetContainer());
        ASSERT_TRUE(tree->CanAcceptDrop(drag, &p));
        tree->DragEnter(drag, &p);
        EXPECT_EQ(tree->GetInsertionIndex(), dragged->GetVisibleIndex() + 1);
        EXPECT_TRUE(tree->Drop(drag, &p));
        drag->Release();
        tree->Run();
        tree->Run();
        EXPECT_EQ(Names(false), c.expected);
    }
}

// Tracks dropped on a library row lose their iTunes mark, and the lists showing them are told, before
// the row's track list takes the drop.
TEST_F(CrateTreeTest, TracksDroppedOnALibraryRowLoseTheirITunesMark)
{
    struct Song : CSongInfo {
        explicit Song(const char16_t* path) : CSongInfo(0, path, false) {}
        void ReadStoredOverview() override {}
        void ReadInfo() override {}
    };
    Add(u"All...", CLibraryContainer::kLibraryList, &all);
    tree->Run();
    int handed = 0;
    tree->SetTrackListDrop([&](void* list, CGUIDragonDrop*, const GUIPoint*) {
        EXPECT_EQ(list, &all);
        ++handed;
        return true;
    });
    Watch(kUpdateVisiblePlaylists);
    auto* fromITunes = new Song(u"/music/a.mp3");
    auto* own = new Song(u"/music/b.mp3");
    fromITunes->AddRef();
    own->AddRef();
    fromITunes->SetFromiTunes(true);
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(fromITunes, nullptr);
    drag->AddSong(own, nullptr);
    GUIPoint onLibrary = At(30, 2);
    EXPECT_TRUE(tree->Drop(drag, &onLibrary));
    DeliverFrame();
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(fromITunes->IsFromiTunes());
    EXPECT_FALSE(own->IsFromiTunes());
    EXPECT_EQ(log.Count(kUpdateVisiblePlaylists), 1);
    drag->Release();
    fromITunes->Release();
    own->Release();
}

// A playlist file dropped on a crate row is imported into that crate, as it is when dropped on the
// crate's track list.
TEST_F(CrateTreeTest, APlaylistDroppedOnACrateRowIsImportedIntoThatCrate)
{
    struct PlaylistHooks : CNullLibraryScreenHooks {
        void ImportPlaylist(const char16_t* path, CCrate* crate) override { imported.emplace_back(path, crate); }
        std::vector<std::pair<std::u16string, CCrate*>> imported;
    } hooks;
    SetLibraryScreenHooks(&hooks);
    AddCrates({u"House", u"Techno"});
    tree->Run();
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kFiles);
    drag->AddItem(static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kPlaylist, u"/lists/set.m3u")));
    GUIPoint onTechno = At(30, Row("Techno")->GetVisibleIndex() * tree->GetRowHeight() + 2);
    EXPECT_TRUE(tree->Drop(drag, &onTechno));
    ASSERT_EQ(hooks.imported.size(), 1u);
    EXPECT_EQ(hooks.imported[0].first, u"/lists/set.m3u");
    EXPECT_EQ(hooks.imported[0].second, static_cast<CCrate*>(Row("Techno")->GetSongList()));
    drag->Release();
    SetLibraryScreenHooks(nullptr);
}

// A drop below the last row goes to the shell's "Add Crate Button" (which makes crates of it); a
// drop on a crate row stays with the crate.
TEST_F(CrateTreeTest, ADropOnNoRowGoesToTheAddCrateButton)
{
    struct ButtonHooks : CNullLibraryScreenHooks {
        bool DropOnAddCrateButton(CGUIDragonDrop* drag) override
        {
            handed.push_back(drag);
            return true;
        }
        std::vector<CGUIDragonDrop*> handed;
    } hooks;
    SetLibraryScreenHooks(&hooks);
    AddCrates({u"House"});
    tree->Run();
    auto* drag = new CGUIDragonDrop(nullptr);
    drag->AddRef();
    drag->ReleaseModal();
    drag->SetKind(CGUIDragonDrop::kHistoryEntries);
    GUIPoint onHouse = At(30, 2);
    tree->Drop(drag, &onHouse);
    EXPECT_TRUE(hooks.handed.empty());
    GUIPoint below = At(30, 170);
    EXPECT_TRUE(tree->Drop(drag, &below));
    EXPECT_EQ(hooks.handed, std::vector<CGUIDragonDrop*>{drag});
    drag->Release();
    SetLibraryScreenHooks(nullptr);
}

// A press near the right edge of an audio CD row ejects that disc; elsewhere on the row it only selects.
TEST_F(CrateTreeTest, APressOnTheEjectIconOfAnAudioCDRowEjectsTheDisc)
{
    struct EjectHooks : CNullLibraryScreenHooks {
        void EjectAudioCD(int driveId) override { ejected.push_back(driveId); }
        std::vector<int> ejected;
    } hooks;
    SetLibraryScreenHooks(&hooks);
    AddCrates({u"House"});
    CLibraryContainer* disc = Add(u"Audio CD", CLibraryContainer::kAudioCD, &cd);
    disc->SetId(3);
    tree->Run();
    const int y = Row("Audio CD")->GetBounds().top + 2;
    GUIPoint middle = At(100, y);
    EXPECT_FALSE(tree->MouseDown(&middle, 0));
    EXPECT_EQ(tree->GetSelectedRow(), Row("Audio CD"));
    EXPECT_TRUE(hooks.ejected.empty());
    GUIPoint icon = At(200 - 8, y);
    EXPECT_TRUE(tree->MouseDown(&icon, 0));
    EXPECT_EQ(hooks.ejected, std::vector<int>{3});
    GUIPoint crateIcon = At(200 - 8, Row("House")->GetBounds().top + 2);
    tree->MouseDown(&crateIcon, 0);
    EXPECT_EQ(hooks.ejected, std::vector<int>{3}) << "a crate row has nothing to eject";
    SetLibraryScreenHooks(nullptr);
}

// The refresh button of a smart crate is drawn at the right edge of the tree's view, where a press
// refreshes the crate, also when the view does not start at the window's left edge (as in the library,
// inside its frame).
TEST_F(CrateTreeTest, ASmartCratesRefreshButtonIsDrawnWhereAPressRefreshes)
{
    platform::PlatformCanvas canvas{320, 240};
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    const CBigRect view(16, 40, 200, 220);
    tree->SetViewRect(view);
    Add(u"Smart", CLibraryContainer::kSmartCrate, crates->GetOrCreateSmartCrate(CWideString(u"Smart")));
    tree->Run();
    BeginWindowDrawing();
    tree->Draw();
    EndWindowDrawing();
    const CBigRect row = Row("Smart")->GetBounds();
    const int y = view.top + (row.top + row.bottom) / 2;
    const uint32_t background = canvas.GetPixel(view.right - 40, y);
    auto drawnBetween = [&](int from, int to) {
        for (int x = from; x < to; ++x)
            if (canvas.GetPixel(x, y) != background)
                return true;
        return false;
    };
    EXPECT_TRUE(drawnBetween(view.right - 16, view.right));
    EXPECT_FALSE(drawnBetween(view.right - 32, view.right - 16));
    Watch(kRefreshSmartCrateDelayed);
    GUIPoint onButton = At(view.right - 8, y);
    EXPECT_TRUE(tree->MouseDown(&onButton, 0));
    EXPECT_EQ(log.Count(kRefreshSmartCrateDelayed), 1);
    ShutdownPlatformLayer();
}

TEST_F(CrateTreeTest, KnobScrollSpeedAndSteps)
{
    for (int i = 0; i < 30; ++i)
        crates->GetOrCreateCrate(CWideString((std::u16string(u"c") + char16_t(u'A' + i)).c_str()));
    AddCrates({});
    struct Case {
        float value;
        int speed;
    } cases[] = {{0.5f, 0}, {0.48f, 0}, {0.52f, 0}, {1.0f, 150}, {0.0f, -150}, {0.76f, 37}};
    for (const Case& c : cases) {
        tree->SetScrollSpeedForValue(c.value);
        EXPECT_EQ(tree->GetScrollSpeed(), c.speed) << c.value;
    }
    tree->SelectRow(tree->GetRow(0), 0);
    tree->SetScrollSpeedForValue(0.5f);
    tree->StepKnobScroll(1000);  // still: the time base follows
    tree->SetScrollSpeedForValue(1.0f);
    tree->StepKnobScroll(1005);  // 0.75 of a row: nothing, the time base stays
    EXPECT_EQ(tree->GetSelectedRow(), tree->GetRow(0));
    tree->StepKnobScroll(1100);  // 15 rows in 100 ms
    EXPECT_EQ(tree->GetSelectedRow(), tree->GetRow(15));
}

TEST_F(CrateTreeTest, KeysMoveHomeEndAndDelete)
{
    AddCrates({u"A", u"B%%Sub", u"C"});
    Row("B")->SetCollapsed(true);
    tree->SelectRow(Row("A"), 0);
    EXPECT_TRUE(tree->KeyDown(125, 0, nullptr));
    EXPECT_EQ(tree->GetSelectedRow(), Row("B"));
    EXPECT_TRUE(tree->KeyDown(125, 0, nullptr));  // the hidden subcrate is passed over
    EXPECT_EQ(tree->GetSelectedRow(), Row("C"));
    EXPECT_FALSE(tree->KeyDown(115, 0, nullptr));  // home selects without taking the key
    EXPECT_EQ(tree->GetSelectedRow(), Row("A"));
    EXPECT_TRUE(tree->CharInput(u'c', 0, u"c"));
    EXPECT_EQ(tree->GetSelectedRow(), Row("C"));
    Watch(kShowCtrlDeleteMessage);
    EXPECT_FALSE(tree->KeyDown(51, 0, nullptr));
    EXPECT_EQ(log.Count(kShowCtrlDeleteMessage), 1);
    deleteMode.allowed = false;
    EXPECT_TRUE(tree->KeyDown(51, kModControl, nullptr));
    EXPECT_NE(crates->FindCrate(CWideString(u"C")), nullptr);
}

}  // namespace

namespace {

// Keeps the value of every kSmartCratePopup.
struct PopupRequests : CMessageReceiver {
    PopupRequests() { RegisterForAppMessage(kSmartCratePopup, this); }
    ~PopupRequests() override { UnregisterFromAppMessage(kSmartCratePopup, this); }
    bool Receive(int, intptr_t value, void*) override
    {
        values.push_back(value);
        return false;
    }
    std::vector<intptr_t> values;
};

}  // namespace

TEST_F(CrateTreeTest, TheEditButtonOpensTheSelectedSmartCratesRulesAndIsReleased)
{
    CSmartCrate* smart = crates->NewSmartCrate(false);
    ASSERT_NE(smart, nullptr);
    Add(u"All...", CLibraryContainer::kLibraryList, &all);
    Add(u"crate 1", CLibraryContainer::kSmartCrate, smart);
    CGUIButton edit;
    PopupRequests popups;

    ASSERT_TRUE(tree->SelectByName(u"all..."));
    edit.SetState(true);
    SendAppMessage(kEditSmartCrate, 1, &edit);  // a plain list: nothing to edit
    EXPECT_TRUE(popups.values.empty());

    ASSERT_TRUE(tree->SelectByName(u"crate 1"));
    SendAppMessage(kEditSmartCrate, 1, &edit);  // the button's value is its state, not a widget
    ASSERT_EQ(popups.values.size(), 1u);
    EXPECT_EQ(popups.values[0], reinterpret_cast<intptr_t>(static_cast<CSubSongList*>(smart)));
    EXPECT_FALSE(edit.GetState()) << "the button is released";
    SendAppMessage(kEditSmartCrate, 0, &edit);  // its release sends the message again: nothing more
    SendAppMessage(kEditSmartCrate, 1, nullptr);
    EXPECT_EQ(popups.values.size(), 1u);
}

TEST_F(CrateTreeTest, APressInTheRenameBoxPlacesTheCaretWhereverTheTreeSits)
{
    // The tree away from the window's corner and scrolled, the renamed row not the first.
    tree->SetViewRect(CBigRect(100, 40, 300, 70));
    AddCrates({u"Alpha", u"Bravo", u"Charlie", u"Delta"});
    tree->Run();
    tree->Run();
    tree->ScrollBy(0, -tree->GetRowHeight());
    CGUILibrarySelectorElement* row = Row("Charlie");
    tree->SelectRow(row, 0);
    row->StartRename();
    ASSERT_NE(row->GetRenameBox(), nullptr);
    tree->Draw();
    CGUIEditBox* box = row->GetRenameBox();
    ASSERT_EQ(box->GetCursor(), 7);
    const CBigRect at = box->GetBounds();
    GUIPoint press = At(at.left, at.top + at.Height() / 2);
    tree->MouseDown(&press, 0);
    EXPECT_EQ(row->GetRenameBox(), box);
    EXPECT_EQ(box->GetCursor(), 0);
}
