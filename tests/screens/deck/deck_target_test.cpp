// The deck drop target: a file dropped on the window over a deck's panel (a real X server, Xvfb)
// loads onto that deck and not onto the other; a track already on the deck is not loaded again.
// Skipped when Xvfb or sox is missing.

#include "tests/support/null_hooks.h"
#include "bus/message_dispatcher.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_flow_containers.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"
#include "platform/window.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_deck_target.h"
#include "screens/deck/gui_info_display.h"
#include "tests/support/bus_singletons.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class Xvfb {
public:
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_server = fork();
        if (m_server < 0)
            return false;
        if (m_server == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        ssize_t got = 0;
        for (ssize_t n;
             got < ssize_t(sizeof number) - 1 && (n = read(fds[0], number + got, sizeof number - 1 - got)) > 0;)
            got += n;
        close(fds[0]);
        if (got <= 0)
            return false;
        const std::string display = ":" + std::string(number, size_t(got - (number[got - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvio-test-bus", 1);
        return true;
    }
    ~Xvfb()
    {
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            waitpid(m_server, nullptr, 0);
        }
    }

private:
    pid_t m_server = -1;
};

class DeckTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "sox"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        ASSERT_TRUE(xvfb.Start());
        folder = std::filesystem::temp_directory_path() / ("nuvio_drop_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        nuvio_test::CreateBusSingletons();
        SetDeckHooks(&hooks);
        gDeckManager = new CDeckManager(kDefaultDecks);
        gDatabaseManager = new CDatabaseManager();
    }
    void TearDown() override
    {
        delete gDeckManager;
        gDeckManager = nullptr;
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        SetDeckHooks(nullptr);
        nuvio_test::DeleteBusSingletons();
        std::filesystem::remove_all(folder);
    }

    Xvfb xvfb;
    // The application's answer for a dragged crate: its track table.
    class CrateTables : public CNullDeckHooks {
    public:
        CDeckSourceList* GetContainerTrackTable(intptr_t container) override
        {
            return container == reinterpret_cast<intptr_t>(&crate) ? &table : nullptr;
        }
        CSongInfo* GetOrCreateLibrarySong(const char16_t* path) override
        {
            return gDatabaseManager ? gDatabaseManager->GetOrCreateSongInfo(path, false, false) : nullptr;
        }
        int crate = 0;
        CDeckSourceList table;
    } hooks;
    std::filesystem::path folder;
};

// Loads `drag` onto the deck of `target` as the deck's widgets do.
bool LoadDrop(CGUIDeckTarget* target, CGUIDragonDrop* drag)
{
    const CDeckDropItem item = DeckDropItemOf(drag);
    return target->LoadDroppedItem(&item);
}

TEST_F(DeckTargetTest, AFileDroppedOnTheWindowLoadsOntoTheDeckUnderThePointer)
{
    const std::string path = (folder / "dropped tone.wav").string();
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 2 sine 330 >/dev/null 2>&1").c_str()), 0);
    std::string error;
    std::unique_ptr<platform::PlatformWindow> window =
        platform::PlatformWindow::Create("deck drop", 1024, 700, false, &error);
    ASSERT_TRUE(window) << error;

    // Two deck panels side by side, as the layout places them.
    CGUIHorizontalFlowContainer root;
    const char16_t* names[] = {u"deck_id"};
    const char16_t* deckA[] = {u"0"};
    const char16_t* deckB[] = {u"1"};
    auto* left = new CGUIDeckTarget(1, names, deckA);
    auto* right = new CGUIDeckTarget(1, names, deckB);
    root.AddChild(left);
    root.AddChild(right);
    root.SetBounds(0, 0, 1024, 700);
    left->SetBounds(0, 0, 512, 700);
    right->SetBounds(512, 0, 512, 700);

    // The window system reports the drop with the pointer over the right panel.
    SDL_WarpMouseInWindow(window->GetSDLWindow(), 700, 300);
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = SDL_strdup(path.c_str());
    SDL_PushEvent(&drop);
    platform::PlatformEvent event;
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i)
        if (window->WaitEvent(&event, 20) && event.kind == platform::PlatformEventKind::FileDropped) {
            dropped = true;
            const std::u16string wide(event.text.begin(), event.text.end());
            CGUIDragonDrop payload(nullptr);
            payload.ReleaseModal();
            payload.SetKind(CGUIDragonDrop::kFiles);
            payload.AddItem(
                static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kAudioFile, CWideString(wide.c_str()))));
            const GUIPoint point{int16_t(event.y), int16_t(event.x)};
            CGUIElement* target = root.DropTargetAt(&payload, &point);
            ASSERT_NE(target, nullptr);
            EXPECT_TRUE(target->Drop(&payload, &point));
        }
    ASSERT_TRUE(dropped);
    CSongInfo* loaded = gDeckManager->GetSongInfo(1);
    ASSERT_NE(loaded, nullptr);
    const std::u16string wanted(path.begin(), path.end());
    EXPECT_EQ(std::u16string(CSongInfo::GetFullPath(loaded)), wanted);
    EXPECT_TRUE(loaded->IsInLibrary());
    EXPECT_EQ(gDeckManager->GetSongInfo(0), nullptr);

    // Dragging the deck's own track back onto it loads nothing.
    CGUIDragonDrop tracks(nullptr);
    tracks.ReleaseModal();
    tracks.SetKind(CGUIDragonDrop::kTracks);
    tracks.AddSong(loaded, gDeckManager->GetDecoder(1));
    EXPECT_FALSE(LoadDrop(right, &tracks));
    // Onto the other deck it loads.
    EXPECT_TRUE(LoadDrop(left, &tracks));
    EXPECT_EQ(gDeckManager->GetSongInfo(0), loaded);

    // A deck's overview strip and its information cell load what is dropped on them onto their deck.
    const char16_t* deckC[] = {u"2"};
    CGUIBufferOverview strip(1, names, deckC);
    EXPECT_TRUE(strip.Drop(&tracks, nullptr));
    EXPECT_EQ(gDeckManager->GetSongInfo(2), loaded);
    const char16_t* cellNames[] = {u"display_type", u"deck_id"};
    const char16_t* cellValues[] = {u"kSongTitle", u"3"};
    CGUIInfoDisplay cell(2, cellNames, cellValues);
    EXPECT_FALSE(cell.Drop(&tracks, nullptr));  // reported not handled, as the drop message says
    EXPECT_EQ(gDeckManager->GetSongInfo(3), loaded);

    // A crate becomes the deck's source list and leaves its song; a crate without a track table and
    // an empty crate drag change nothing.
    CGUIDragonDrop crates(nullptr);
    crates.ReleaseModal();
    crates.SetKind(CGUIDragonDrop::kCrates);
    EXPECT_FALSE(LoadDrop(right, &crates));
    int unknown = 0;
    crates.AddItem(&unknown);
    EXPECT_FALSE(LoadDrop(right, &crates));
    EXPECT_EQ(gDeckManager->GetDeckLibraryContainer(1), nullptr);
    CGUIDragonDrop crate(nullptr);
    crate.ReleaseModal();
    crate.SetKind(CGUIDragonDrop::kCrates);
    crate.AddItem(&hooks.crate);
    EXPECT_TRUE(LoadDrop(right, &crate));
    EXPECT_EQ(gDeckManager->GetDeckLibraryContainer(1), &hooks.table);
    EXPECT_EQ(gDeckManager->GetSongInfo(1), loaded);
}

TEST_F(DeckTargetTest, ATrackDraggedFromATrackListKeepsThatListAsTheDecksSourceList)
{
    const std::string path = (folder / "listed tone.wav").string();
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 2 sine 330 >/dev/null 2>&1").c_str()), 0);
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    ASSERT_NE(song, nullptr);
    // A track list of the library: the list the deck's next-track steps and relay then walk.
    struct TrackList : CGUIHorizontalFlowContainer, CDeckSourceList {
    } list;
    const char16_t* names[] = {u"deck_id"};
    const char16_t* deckA[] = {u"0"};
    CGUIDeckTarget target(1, names, deckA);
    CGUIDragonDrop fromList(&list);
    fromList.ReleaseModal();
    fromList.SetKind(CGUIDragonDrop::kTracks);
    fromList.AddSong(song, nullptr);
    EXPECT_TRUE(LoadDrop(&target, &fromList));
    EXPECT_EQ(gDeckManager->GetSongInfo(0), song);
    EXPECT_EQ(gDeckManager->GetDeckLibraryContainer(0), &list);
}

}  // namespace
