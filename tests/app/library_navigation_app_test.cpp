// The library's crate tree driven as a DJ drives it in the running program: a controller's held down
// button keeps moving the selection until its release, and letters typed while the tree has the
// keyboard that begin no crate change nothing at all (no deck plays).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/scratch.h"
#include "deck/deck_manager.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "app_ticks.h"
#include "bus/userio_event_ids.h"
#include "controls/library_control.h"
#include "bus/userio_manager.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/preferences_testing.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "gui/gui_widgets.h"
#include "bus/message_dispatcher.h"
#include "bus/app_message_ids.h"
#include "screens/library/gui_song_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/finder_tree.h"
#include "library/itunes_task.h"
#include "library/library_container.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/song_container_track_lists.h"
#include "library/entry_data_table.h"
#include "foundation/container_list.h"
#include "tests/support/scoped_temp.h"

namespace {

using apptest::Settle;
using apptest::Tick;
using apptest::TickUntil;
using apptest::U8;

// A crate file holding nothing but its version field.
void WriteEmptyCrate(const std::string& folder, const std::string& name)
{
    const std::string version = "1.0/Vorlan Dravon Crate";
    std::string bytes = "vrsn";
    const uint32_t n = uint32_t(version.size() * 2);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(char(n >> shift));
    for (char c : version) {
        bytes.push_back(0);
        bytes.push_back(c);
    }
    std::ofstream(folder + "/" + name + ".crate", std::ios::binary) << bytes;
}

// The deck events a stray key could send, as "event deck value".
class DeckEvents : public CUserIOMessageReceiver {
public:
    DeckEvents() : CUserIOMessageReceiver(kDefaultDecks, nullptr)
    {
        for (int event : kEvents)
            RegisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    ~DeckEvents() override
    {
        for (int event : kEvents)
            UnregisterUserIOReceiver(event, this, -1, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(std::to_string(event) + " " + std::to_string(record->deck) + " " +
                       std::to_string(record->GetInt()));
        return false;
    }
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }

private:
    static constexpr int kEvents[] = {
        kReversePlay, kPlayPause, kPitchNudgeDown, kPitchNudgeUp, kPitchBendUp, kPitchBendDown, kCensor,
        kCue,         kCuePoint,  kPrevTrack,      kNextTrack,    kRewind,      kFastForward};
    std::mutex mutex;
    std::vector<std::string> seen;
};

class LibraryNavigationApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
        apptest::WriteSilentWav(home.root + "/Music/Quiet.wav", 44100);
        InitProcessServices();
        InitSupportFolder();
        const std::string folder = U8(GetSubcratesFolder(u"/", false));
        ASSERT_EQ(folder.rfind(home.root, 0), 0u) << folder;
        std::filesystem::create_directories(folder);
        for (const char* name : kCrates)
            WriteEmptyCrate(folder, name);
        StartApplication(CBigRect(0, 0, 1024, 700));
        running = true;
        Settle();
        ASSERT_TRUE(TickUntil([] {
            for (const char* name : kCrates)
                if (!gCrateManager || !gCrateManager->FindCrate(CWideString(name)))
                    return false;
            return true;
        })) << "the crates were not loaded";
        library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        ASSERT_NE(library, nullptr);
        tree = library->GetCrateTree();
        ASSERT_TRUE(TickUntil([&] {
            for (const char* name : kCrates)
                if (!tree->SelectByName(CWideString(name).GetString()))
                    return false;
            return true;
        })) << "the crate tree does not list the crates";
    }
    void TearDown() override
    {
        if (!running)
            return;
        ShutdownApplication();
        ShutdownProcessServices();
        ResetPreferencesForTesting();
    }
    int SelectedIndex()
    {
        CGUILibrarySelectorElement* row = tree->GetSelectedRow();
        return row ? row->GetVisibleIndex() : -1;
    }
    std::string SelectedName()
    {
        CGUILibrarySelectorElement* row = tree->GetSelectedRow();
        return row ? U8(row->GetContainer()->GetName()) : std::string();
    }
    // The crate tree has the keyboard, its first crate selected.
    void FocusTreeOn(const char* crate)
    {
        ASSERT_TRUE(tree->SelectByName(CWideString(crate).GetString()));
        library->FocusLibrarySelector();
        Settle();
        ASSERT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(tree));
    }

    static constexpr const char* kCrates[] = {"Crate 1", "Crate 2", "Crate 3", "Crate 4",
                                              "Crate 5", "Crate 6", "Crate 7", "Crate 8"};
    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
    bool running = false;
    CGUILibraryContainer* library = nullptr;
    CGUILibrarySelector* tree = nullptr;
};

// A controller's down button as its mapping sends it (kNavigationDown, 1 held, 0 released): one row at
// the press, then, after a quarter second, a row every few ticks until the release; then it stops.
TEST_F(LibraryNavigationApp, AHeldControllerButtonKeepsMovingTheSelectionUntilItsRelease)
{
    FocusTreeOn("Crate 1");
    const int first = SelectedIndex();
    SendUserIOInt(kNavigationDown, 0, 1, kDefaultDecks, false);
    ASSERT_TRUE(TickUntil([&] { return SelectedIndex() >= first + 1; })) << "the press moves a row";
    EXPECT_TRUE(TickUntil([&] { return SelectedIndex() >= first + 4; })) << "held, the selection goes on moving";
    SendUserIOInt(kNavigationDown, 0, 0, kDefaultDecks, false);
    Tick();
    const int released = SelectedIndex();
    // The repeat steps every 25 ms: a quarter second more without a step shows that it stopped.
    const uint32_t from = GetMilliseconds();
    while (GetMilliseconds() - from < 250) {
        Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(SelectedIndex(), released) << "the release stops the movement";
}

// A controller's sort buttons on the track list of the running program: the rotation walks the list's
// own sortable columns round and round, each ascending; a sort button pressed again keeps the order;
// a button for a column the list does not show leaves the sort as it is.
TEST_F(LibraryNavigationApp, ControllerSortButtonsWalkTheTrackListsOwnColumns)
{
    auto* list = dynamic_cast<CGUISongContainer*>(library->GetActiveTrackList());
    ASSERT_NE(list, nullptr);
    CSongEntryDataTable* model = list->GetSongModel();
    ASSERT_NE(model, nullptr);
    std::vector<int> sortable;
    CContainerList* columns = model->GetColumns();
    columns->Lock();
    for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext()) {
        const int id = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem())->GetId();
        if (CUserIOLibraryControl::IsSortableField(id))
            sortable.push_back(id);
    }
    columns->Unlock();
    ASSERT_GE(sortable.size(), 2u);
    const auto press = [](int event) {
        SendUserIOInt(event, 0, 1, kDefaultDecks, false);
        SendUserIOInt(event, 0, 0, kDefaultDecks, false);
        Settle();
    };

    const size_t n = sortable.size();
    size_t at = std::find(sortable.begin(), sortable.end(), model->GetSortColumn()) - sortable.begin();
    for (size_t i = 0; i < 2 * n + 1; ++i) {
        press(kPioneerSortRotateFwd);
        at = at >= n ? 0 : (at + 1) % n;
        ASSERT_EQ(model->GetSortColumn(), sortable[at]) << "press " << i + 1;
        EXPECT_FALSE(model->IsSortReversed()) << "press " << i + 1;
    }
    press(kPioneerSortRotateRev);
    at = (at + n - 1) % n;
    EXPECT_EQ(model->GetSortColumn(), sortable[at]);

    const struct {
        int event;
        int field;
    } buttons[] = {{kSortByBPM, 15}, {kSortBySongTitle, 6}, {kSortByArtist, 7}, {kSortByAlbum, 8}};
    for (const auto& button : buttons) {
        SCOPED_TRACE(button.field);
        const bool shown = model->HasColumn(button.field);
        const int before = model->GetSortColumn();
        press(button.event);
        press(button.event);
        EXPECT_EQ(model->GetSortColumn(), shown ? button.field : before);
        EXPECT_FALSE(model->IsSortReversed()) << "pressed again, the order stays";
    }
}

// A sort button pressed while the crate tree has the keyboard sorts the track list and hands it the
// keyboard, as the type-ahead does: the browse knob then scrolls the sorted list.
TEST_F(LibraryNavigationApp, ControllerSortButtonsGiveTheTrackListTheKeyboard)
{
    for (const int event : {kSortByBPM, kSortRotate, kPioneerSortRotateFwd, kPioneerSortRotateRev}) {
        SCOPED_TRACE(event);
        FocusTreeOn("Crate 1");
        SendUserIOInt(event, 0, 1, kDefaultDecks, false);
        SendUserIOInt(event, 0, 0, kDefaultDecks, false);
        Settle();
        EXPECT_NE(library->GetFocusedTrackList(), nullptr);
    }
}

// A controller's tab lamps as its mapping shows them: the browse area stands above the track list
// beside whichever panel is open, so its lamp and that panel's are lit together.
TEST_F(LibraryNavigationApp, TheBrowseLampIsLitBesideTheOpenPanelsLamp)
{
    class Lamp : public CUserOutputView {
    public:
        explicit Lamp(int outputId) { RegisterFor(outputId, 0, kDefaultDecks); }
        void OnOutput(UserIO_MessageData* record) override { lit = record->GetInt(); }
        int lit = -1;
    };
    const int tabs[] = {kFilesTab, kBrowseTab, kPrepareTab, kHistoryTab, kCratesTab};
    Lamp lamps[] = {Lamp(kFilesTab), Lamp(kBrowseTab), Lamp(kPrepareTab), Lamp(kHistoryTab), Lamp(kCratesTab)};
    const struct {
        bool browse;
        void (CGUILibraryContainer::*show)(bool);
        int lit[5];
    } cases[] = {{false, nullptr, {0, 0, 0, 0, 1}},
                 {true, nullptr, {0, 1, 0, 0, 0}},
                 {true, &CGUILibraryContainer::ShowPreparePanel, {0, 1, 1, 0, 0}},
                 {true, &CGUILibraryContainer::ShowHistoryPanel, {0, 1, 0, 1, 0}},
                 {true, &CGUILibraryContainer::ShowFilesPanel, {1, 1, 0, 0, 0}},
                 {false, &CGUILibraryContainer::ShowPreparePanel, {0, 0, 1, 0, 0}}};
    for (size_t c = 0; c < std::size(cases); ++c) {
        library->ShowBrowseArea(cases[c].browse);
        if (cases[c].show != nullptr)
            (library->*cases[c].show)(true);
        Settle();
        for (int tab = 0; tab < 5; ++tab)
            EXPECT_EQ(lamps[tab].lit, cases[c].lit[tab]) << "case " << c << " tab " << tabs[tab];
        if (cases[c].show != nullptr)
            (library->*cases[c].show)(false);
    }
}

// Typed as the shell hands a key to the application: the key first as a shortcut, then, when that did
// not use it, its character, then its release. The shortcuts' shift rule is on (the default), so plain
// letters are text: deck letters of both decks that begin no crate select nothing and play nothing.
TEST_F(LibraryNavigationApp, LettersThatBeginNoCrateChangeNothing)
{
    FocusTreeOn("Crate 3");
    DeckEvents decks;
    // Virtual key codes: q, w and i play the left deck with shift, s and k the right.
    const struct {
        int key;
        char16_t character;
    } letters[] = {{12, u'q'}, {13, u'w'}, {34, u'i'}, {1, u's'}, {40, u'k'}};
    for (const auto& letter : letters) {
        EXPECT_FALSE(gScratch->HandleShortcutKey(letter.key, 0, false)) << char(letter.character);
        gScratch->HandleCharacter(letter.character, 0);
        gScratch->HandleKeyUp(letter.key, 0);
        Settle();
        EXPECT_EQ(SelectedName(), "Crate 3") << char(letter.character);
        EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(tree));
    }
    EXPECT_EQ(decks.Seen(), std::vector<std::string>{}) << "no deck heard the letters";
}

// The file browser's keys as the shell hands them to the focused column: Down selects the Music
// folder and opens it beside, Right steps into it (its first item selected in the next column, which
// then has the keys), Down selects the file, and Shift+Right loads it onto the right-hand deck; a
// controller's tab buttons then step out of the folder and into it again.
TEST_F(LibraryNavigationApp, TheFileBrowsersArrowsOpenAFolderAndShiftRightLoadsItsFile)
{
    auto* import = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Import Button"));
    ASSERT_NE(import, nullptr);
    import->SetState(true);
    SendAppMessage(import->GetEvent(0), 1, import);
    Settle();
    CGUIFinder* browser = library->GetFilesArea();
    ASSERT_TRUE(library->IsFilesPanelOpen());
    ASSERT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(browser->GetColumn(0)))
        << "the open files area has the keys";
    const auto name = [&] {
        CFinderItem* item = browser->GetCurrentItem();
        return item && item->GetName() ? U8(CWideString(item->GetName())) : std::string();
    };
    const auto key = [&](int code, int modifiers) {
        gScratch->HandleShortcutKey(code, modifiers, false);
        gScratch->HandleKeyUp(code, modifiers);
        Settle();
    };
    key(125, 0);
    EXPECT_EQ(name(), "Music");
    EXPECT_EQ(browser->GetOpenColumnCount(), 2) << "Music opened beside";
    key(124, 0);
    EXPECT_EQ(browser->GetCurrentColumn(), 1);
    EXPECT_EQ(name(), "_Vorlan_") << "the library's folder comes first";
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(browser->GetColumn(1)))
        << "the keys follow into the new column";
    key(125, 0);
    EXPECT_EQ(name(), "Quiet.wav");
    EXPECT_EQ(browser->GetOpenColumnCount(), 2) << "a file opens no column";
    const int right = gDeckManager->GetActiveDeck(1);
    key(124, 0x200);
    ASSERT_TRUE(TickUntil([&] {
        CSongInfo* song = gDeckManager->GetSongInfo(right);
        return song && U8(CWideString(song->GetPath())).find("Quiet.wav") != std::string::npos;
    })) << "shift+Right loads the file onto the right deck";
    EXPECT_EQ(gDeckManager->GetSongInfo(gDeckManager->GetActiveDeck(0)), nullptr) << "the left deck stays empty";

    // Left steps back out of Music: the first column has the keys again.
    key(123, 0);
    EXPECT_EQ(browser->GetCurrentColumn(), 0);
    EXPECT_EQ(name(), "Music");
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(browser->GetColumn(0)))
        << "the keys stay in the file browser";
    key(124, 0);
    ASSERT_EQ(browser->GetCurrentColumn(), 1);

    // A controller's tab buttons (as its mapping sends them) step back out of Music and into it again.
    SendUserIOInt(kSuperAntiTabGeneric, 0, 1, kDefaultDecks, false);
    Settle();
    EXPECT_EQ(browser->GetCurrentColumn(), 0);
    EXPECT_EQ(name(), "Music");
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(browser->GetColumn(0)));
    SendUserIOInt(kSuperTabGeneric, 0, 1, kDefaultDecks, false);
    Settle();
    EXPECT_EQ(browser->GetCurrentColumn(), 1);
    EXPECT_EQ(name(), "_Vorlan_");
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(browser->GetColumn(1)));
}

// The iTunes library's playlists are rows of the crate tree; choosing one shows its tracks, and the
// playlists of a folder sit under it.
TEST_F(LibraryNavigationApp, AnITunesPlaylistsRowShowsItsTracks)
{
    const std::string xml = home.root + "/iTunes Library.xml";
    std::ofstream(xml) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                          "<key>Tracks</key><dict><key>7</key><dict>"
                          "<key>Track ID</key><integer>7</integer><key>Persistent ID</key><string>AA</string>"
                          "<key>Kind</key><string>WAV audio file</string><key>Location</key><string>file://"
                       << home.root
                       << "/Music/Quiet.wav</string></dict></dict>"
                          "<key>Playlists</key><array>"
                          "<dict><key>Name</key><string>Sets</string><key>Folder</key><true/>"
                          "<key>Playlist Persistent ID</key><string>F1</string></dict>"
                          "<dict><key>Name</key><string>Warm Up</string><key>Parent Persistent ID</key>"
                          "<string>F1</string><key>Playlist Items</key><array><dict><key>Track ID</key>"
                          "<integer>7</integer></dict></array></dict>"
                          "</array></dict></plist>\n";
    auto* use = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Use iTunes Button"));
    ASSERT_NE(use, nullptr);
    ASSERT_NE(giTunesTask, nullptr);
    giTunesTask->SetLibraryPath(xml);
    use->SetState(true);
    SendAppMessage(kiTunesButton, 1, use);
    ASSERT_TRUE(TickUntil([&] { return tree->SelectByName(u"Warm Up"); })) << "the playlist has its row";
    Settle();
    CGUILibrarySelectorElement* row = tree->GetSelectedRow();
    EXPECT_EQ(row->GetDepth(), 2) << "under the folder, under the iTunes library";
    CGUIScrolledWindow* shown = library->GetShownTrackList();
    ASSERT_NE(shown, nullptr) << "the playlist shows a track list";
    EXPECT_EQ(GetSongContainerTrackLists()->GetRowCount(shown), 1);

    // Switching iTunes off withdraws the rows and their track lists.
    use->SetState(false);
    SendAppMessage(kiTunesButton, 0, use);
    ASSERT_TRUE(TickUntil([&] { return !tree->SelectByName(u"Warm Up"); }));
    EXPECT_NE(library->GetShownTrackList(), shown);
}

// The search menu's ticks choose the fields the shown track list searches: each item its own field
// (year and key, the last two, included), and the video-track field, which has no item, stays off.
TEST_F(LibraryNavigationApp, TheSearchMenusTicksChooseTheSearchedFields)
{
    auto* menu = dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Search Menu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetItemCount(), 12);
    auto* list = dynamic_cast<CGUISongContainer*>(library->GetShownTrackList());
    ASSERT_NE(list, nullptr);
    menu->SetItemTicked(u"artist", false);
    menu->SetItemTicked(u"year", false);
    SendAppMessage(kSearchMenu, 0, nullptr);
    Settle();
    const struct {
        int field;
        bool searched;
    } fields[] = {{4, true}, {6, true}, {7, false}, {8, true}, {22, true}, {37, false}, {23, false}, {51, true}};
    for (const auto& f : fields)
        EXPECT_EQ(list->IsSearchField(f.field), f.searched) << f.field;
}

}  // namespace
