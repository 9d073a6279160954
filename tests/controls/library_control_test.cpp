// The library navigation control: scroll acceleration, sortable-column rotation, the library
// operations it asks for, the posted selection moves, push loading the deck, and the tab lights.

#include <memory>
#include <utility>
#include <vector>

#include "controls/library_control.h"
#include "controls/song_load_controller.h"
#include "controls_test_support.h"
#include "tests/support/message_log.h"

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

TEST(LibraryScroll, FasterTurnsMoveFurther)
{
    const std::pair<uint32_t, int> cases[] = {{0, 7}, {5, 6}, {10, 6}, {19, 5}, {55, 1}, {60, 1}, {61, 1}, {5000, 1}};
    for (const auto& [elapsed, factor] : cases)
        EXPECT_EQ(CUserIOLibraryControl::ScrollFactor(elapsed), factor) << elapsed;
}

// The rotation walks the list's own columns (the default columns here: 0 is no sortable field, 70
// neither), skipping those that do not sort and wrapping at both ends.
TEST(LibrarySort, RotationWalksTheListsOwnSortableColumns)
{
    const int columns[] = {0, 6, 7, 70, 15, 3};
    const struct {
        int from;
        bool forward;
        int to;
    } cases[] = {{6, true, 7}, {7, true, 15},  {15, true, 3}, {3, true, 6},  {6, false, 3}, {15, false, 7},
                 {0, true, 6}, {70, true, 15}, {8, true, 6},  {8, false, 3}, {-1, true, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(CUserIOLibraryControl::NextSortableColumn(columns, 6, c.from, c.forward), c.to)
            << c.from << " " << c.forward;
    const int none[] = {0, 70, 1};
    EXPECT_EQ(CUserIOLibraryControl::NextSortableColumn(none, 3, 0, true), -1);
}

using Posted = nuvio_test::MessageLog;

class LibraryControlTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        control = std::make_unique<CUserIOLibraryControl>(kDefaultDecks, gDeckManager);
    }
    void TearDown() override
    {
        control.reset();
        DeckFixture::TearDown();
    }
    int Output(int id, int property = 0)
    {
        UserIO_MessageData* record = control->GetOutput(nullptr, id, 0, property);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    std::unique_ptr<CUserIOLibraryControl> control;
};

TEST_F(LibraryControlTest, ButtonsAskTheLibraryAndScrollsAccelerate)
{
    Posted posted({kScrollFocusedContainer, kMidi_Library_Up, kMidi_Library_Down, kLibraryBack, kSuperTab});
    Press(kPioneerSortRotateFwd, 0);  // no track list: nothing to sort
    hooks.hasList = true;
    hooks.columns = {6, 7, 0, 15, 9};
    Press(kLibraryArea, 0);
    Press(kLibraryArea, 0, 0);
    Press(kSortByBPM, 0);
    Press(kSortByBPM, 0);             // again: the same sort, no turn of the order asked for
    Press(kPioneerSortRotateFwd, 0);  // from BPM (15) to the list's next sortable column
    Press(kPioneerSortRotateFwd, 0);  // from the last one round to the first
    Press(kPioneerSortRotateRev, 0);
    hooks.sortColumn = 7;  // sorted by artist with the mouse: the rotation goes on from there
    Press(kPioneerSortRotateFwd, 0);
    hooks.sortColumn = -1;
    Press(kSortRotate, 0);  // the list moves on to its next column itself, direction kept
    Press(kAddToPrepare, 0);
    SendUserIOMessage(kLibraryLayoutMode, NewUserIOIntMessage(kLibraryLayoutMode, kDefaultDecks, 0, 1, 2));
    const std::vector<std::string> asked = {"area",       "sort 15",     "sort 15", "sort 9 asc", "sort 6 asc",
                                            "sort 9 asc", "sort 15 asc", "sort 70", "prepare",    "layout 2"};
    EXPECT_EQ(hooks.library, asked);

    Press(kNavigationDown, 0, 1);
    Press(kNavigationDown, 0, 0);
    Press(kNavigationBack, 0);
    Press(kSuperTabGeneric, 0);
    gNow += 1000;
    Press(kNavigationScroll, 0, 1);
    gNow += 5;
    Press(kNavigationScroll, 0, 127);  // one step back, 5 ms later
    gMessageDispatcher->DeliverPosted();
    const std::vector<std::pair<int, int>> expected = {
        {kMidi_Library_Down, 1}, {kMidi_Library_Down, 0},      {kLibraryBack, 1},
        {kSuperTab, 1},          {kScrollFocusedContainer, 1}, {kScrollFocusedContainer, -6}};
    EXPECT_EQ(posted.got, expected);

    // With a library the library itself moves its selection while the button is held (no layout: the
    // arrow keys above go to the focused widget).
    hooks.libraryShown = true;
    hooks.library.clear();
    posted.got.clear();
    Press(kNavigationUp, 0, 1);
    Press(kNavigationUp, 0, 0);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(hooks.library, (std::vector<std::string>{"repeat up", "repeat up stop"}));
    EXPECT_TRUE(posted.got.empty());
}

// The arrow buttons are the arrow keys typed: the shortcut handler has them first (a loop point being
// moved takes them) and only then the focused widget; a release does nothing.
TEST_F(LibraryControlTest, ArrowButtonsGoThroughTheShortcutHandler)
{
    Posted posted({kMidi_Library_Left, kMidi_Library_Right});
    Press(kNavigationLeft, 0, 1);
    Press(kNavigationLeft, 0, 0);
    Press(kNavigationRight, 0, 1);
    Press(kNavigationRight, 0, 0);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(hooks.library, (std::vector<std::string>{"shortcut 123", "shortcut 124"}));
    EXPECT_TRUE(posted.got.empty()) << "nothing goes to the focused widget directly";
}

TEST_F(LibraryControlTest, TypedTextSelectsTheFirstSongStartingWithItAndIsAlwaysTaken)
{
    for (const bool found : {true, false}) {
        hooks.library.clear();
        hooks.startsFound = found;
        char16_t text[] = u"Ab";
        auto* record = NewUserIOStringMessage(kSelectStartingWith, kDefaultDecks, 0, nullptr, 0);
        record->CopyText(text);
        EXPECT_TRUE(SendUserIOMessage(kSelectStartingWith, record)) << found;
        EXPECT_EQ(hooks.library, std::vector<std::string>{"starts Ab"}) << found;
    }
}

TEST_F(LibraryControlTest, PushLoadsTheDeckAndTabsFollowTheArea)
{
    Posted posted({kMidi_Library_Right});
    EXPECT_TRUE(Press(kNavigationPush, 1));  // no load handler: the push goes into the list
    EXPECT_EQ(hooks.library, std::vector<std::string>{"push into list"});
    hooks.library.clear();
    struct Loader : CUserIOMessageReceiver {
        Loader() : CUserIOMessageReceiver(kDefaultDecks, nullptr)
        {
            RegisterUserIOReceiver(kLoadTrack, this, -1, kDefaultDecks);
        }
        ~Loader() override { UnregisterUserIOReceiver(kLoadTrack, this, -1, kDefaultDecks); }
        bool Handle(int, UserIO_MessageData* record) override
        {
            decks.push_back(record->deck);
            return true;
        }
        std::vector<int> decks;
    } loader;
    EXPECT_TRUE(Press(kNavigationPush, 1));
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(loader.decks, std::vector<int>{1});
    EXPECT_TRUE(hooks.library.empty());  // the load took it
    gMessageDispatcher->DeliverPosted();
    EXPECT_TRUE(posted.got.empty()) << "no right arrow goes to the focused widget";

    const int tabs[] = {kFilesTab, kBrowseTab, kPrepareTab, kHistoryTab, kCratesTab};
    for (int areas : {0, 1 << 0, 1 << 4, (1 << 1) | (1 << 2)}) {
        hooks.shownAreas = areas;
        for (int tab = 0; tab < 5; ++tab)
            EXPECT_EQ(Output(tabs[tab]), (areas >> tab) & 1) << "areas " << areas << " tab " << tab;
    }
    hooks.layoutMode = 3;
    EXPECT_EQ(Output(kLibraryLayoutMode, 3), 1);
    EXPECT_EQ(Output(kLibraryLayoutMode, 2), 0);
}

// A push loads through the deck's load button, whose lamp is lit only while the push is held.
TEST_F(LibraryControlTest, TheLoadLampGoesOutWhenThePushIsLetGo)
{
    CUserIOSongLoadController load(kDefaultDecks, gDeckManager);
    auto lamp = [&load] {
        UserIO_MessageData* record = load.GetOutput(nullptr, kLoadTrack, 1, 0);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    };
    EXPECT_TRUE(Press(kNavigationPush, 1));
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(lamp(), 1);
    Press(kNavigationPush, 1, 0);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(lamp(), 0);
}

TEST_F(LibraryControlTest, TheRecordLampBlinksWhileTheMixIsRecordedElseFollowsTheTabButton)
{
    Press(kNavigationTab, 0);
    const struct {
        bool recording;
        uint32_t tick;
        int lit;
    } cases[] = {{false, 700000, 1}, {false, 700300, 1}, {true, 700000, 1},
                 {true, 700249, 1},  {true, 700250, 0},  {true, 700499, 0}};
    for (const auto& c : cases) {
        hooks.recording = c.recording;
        gNow.store(c.tick);
        EXPECT_EQ(Output(kPioneerAreaRec), c.lit) << c.recording << " " << c.tick;
    }
    hooks.recording = false;
    Press(kNavigationTab, 0, 0);
    EXPECT_EQ(Output(kPioneerAreaRec), 0);
}

}  // namespace
