// The library's track list under the real pointer, in the real program on a private Xvfb server:
// - tracks dragged out of the list (the drag holds the pointer over X) and held still near the list's
//   bottom edge scroll the list on, tick after tick, with no more movement;
// - the left-right arrows shown over a column edge of the list's header go when a key takes the window
//   to the exit screen, where no column edge is;
// - after tracks are dropped on a crate, the next clicks on that crate select it (the drag's button
//   release goes nowhere else).
// Skipped when Xvfb or xdotool is missing.
#include "app/scratch.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "bus/app_message_ids.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/entry_data_table.h"
#include "library/library_container.h"
#include "library/song_list.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/cursor.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_library_container.h"
#include "screens/library/gui_library_selector.h"
#include "screens/library/gui_song_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using apptest::Capture;

constexpr int kSongs = 80;

// A short silent WAV file (16-bit stereo, 44.1 kHz).
void WriteWav(const std::string& path)
{
    const uint32_t frames = 441, bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    const std::vector<char> silence(bytes, 0);
    out.write(silence.data(), bytes);
}

bool SameRect(const CBigRect& a, const CBigRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What the helper thread reads of the program, taken on the main thread at each tick (also the ticks a
// drag runs).
struct Seen {
    int rows = 0;
    CBigRect view;     // the list's visible area
    int scrolled = 0;  // how far its rows are scrolled up
    int headerHeight = 0;
    int rowHeight = 0;
    int dotEdge = 0;  // the right edge of the played-dot column (the second) in the header
    bool dragging = false;
    int screen = -1;
    platform::PointerShape pointer = platform::PointerShape::kArrow;
    // The crate tree: the middle of the rows of "crate 1" and of the first row (0 while not shown),
    // the selected row's name, whether the tree has the keyboard, the songs of "crate 1".
    int crateX = 0, crateY = 0, firstY = 0;
    std::u16string selected;
    bool treeFocused = false;
    int crateSongs = -1;
    int listEditField = 0;  // the field of the list's cell being edited, 0 for none
    int titleX = 0;         // the middle of the title column's header cell
    int sortField = 0;      // the list's sort column and its direction
    bool sortReversed = false;
};

class ListWatcher : public ShellObserver, public apptest::TickSnapshots<Seen> {
public:
    explicit ListWatcher(std::vector<std::string> files, std::function<void(ListWatcher&)> drive)
        : m_files(std::move(files)), m_drive(std::move(drive))
    {
    }
    void OnRunning() override
    {
        helper = std::thread([this] {
            window = apptest::FindNuvioWindow();
            if (!window.empty())
                m_drive(*this);
            else
                failed = "no window";
            if (held)
                Capture("xdotool mouseup 1");
            quit.store(true);
        });
    }
    void OnTick() override
    {
        if (quit.load()) {
            QuitEventLoop();
            return;
        }
        if (!m_added && gDatabaseManager) {
            for (const std::string& path : m_files) {
                const std::u16string wide(path.begin(), path.end());
                if (CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, true))
                    song->SetInLibrary(true);
            }
            m_added = true;
        }
        CGUISongContainer* list = CGUISongContainer::GetMainLibraryList();
        if (!list)
            return;
        Seen now;
        now.rows = list->GetDisplayCount();
        now.view = list->GetViewRect();
        now.scrolled = now.view.top - list->GetBounds().top;
        now.headerHeight = list->GetHeaderHeight();
        now.rowHeight = list->GetRowHeight();
        if (CGUIColumnHeader* header = list->GetHeader())
            if (CGUIEntryDataColumn* first = header->FirstCell())
                if (CGUIEntryDataColumn* second = header->NextCell(first))
                    now.dotEdge = second->GetBounds().right;
        if (CGUIColumnHeader* header = list->GetHeader())
            for (CGUIEntryDataColumn* cell = header->FirstCell(); cell; cell = header->NextCell(cell))
                if (cell->GetColumn() && cell->GetColumn()->GetId() == kFieldTitle)
                    now.titleX = (cell->GetBounds().left + cell->GetBounds().right) / 2;
        if (CEntryDataTable* model = list->GetModel()) {
            now.sortField = model->GetSortColumn();
            now.sortReversed = model->IsSortReversed();
        }
        now.dragging = dynamic_cast<CGUIDragonDrop*>(GetGUIHooks().GetModalElement()) != nullptr;
        now.screen = gLayoutManager ? gLayoutManager->GetCurrentScreen() : -1;
        now.pointer = platform::GetCursorShape();
        now.listEditField = list->GetEditFieldId();
        if (withCrate)
            SeeCrates(&now);
        Publish(now);
    }

    void Move(int x, int y)
    {
        Capture("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
    bool Step(const char* what, bool ok)
    {
        if (!ok) {
            const Seen s = Now();
            std::fprintf(stderr, "step failed: %s (rows %d, view %d,%d-%d,%d, scrolled %d, edge %d, screen %d)\n", what,
                         s.rows, s.view.left, s.view.top, s.view.right, s.view.bottom, s.scrolled, s.dotEdge, s.screen);
        }
        if (!ok && failed.empty())
            failed = what;
        return ok;
    }
    // The list shows every song, its rows taller than the view, and its place and columns have stopped
    // changing (the start-up layout and the column fit are done).
    bool ListReady()
    {
        if (!Step("the list shows every song", WaitFor([](const Seen& s) {
                      return s.rows == kSongs && s.rowHeight > 0 && s.view.Height() > 4 * s.rowHeight;
                  })))
            return false;
        Seen last = Now();
        long since = TickCount();
        return Step("the list comes to rest", WaitFor([&](const Seen& s) {
                        if (!SameRect(s.view, last.view) || s.dotEdge != last.dotEdge) {
                            last = s;
                            since = TickCount();
                        }
                        return TickCount() - since >= 20;
                    }));
    }

    void SeeCrates(Seen* now)
    {
        auto* library = gLayoutManager
                            ? dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"))
                            : nullptr;
        if (!library || !gCrateManager)
            return;
        if (!m_crateMade)
            m_crateMade = gCrateManager->NewCrate(true) != nullptr;  // "crate 1"
        CGUILibrarySelector* tree = library->GetCrateTree();
        const int height = tree->GetRowHeight();
        now->treeFocused = gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == tree;
        if (CGUILibrarySelectorElement* row = tree->GetSelectedRow())
            now->selected = row->GetContainer()->GetName().GetString();
        for (int i = 0; i < tree->GetRowCount(); ++i) {
            CGUILibrarySelectorElement* row = tree->GetRow(i);
            if (row->IsHidden() || height <= 0)
                continue;
            const int y = tree->GetBounds().top + row->GetVisibleIndex() * height + height / 2;
            if (row->GetVisibleIndex() == 0)
                now->firstY = y;
            if (row->GetContainer()->GetName() == CWideString(u"crate 1")) {
                now->crateX = (tree->GetViewRect().left + tree->GetViewRect().right) / 2;
                now->crateY = y;
                if (CSubSongList* songs = tree->SongListOf(row->GetContainer()))
                    now->crateSongs = songs->GetCount();
            }
        }
    }

    bool withCrate = false;
    std::thread helper;
    std::string window;
    std::string failed;
    bool held = false;
    std::atomic<bool> quit{false};

private:
    std::vector<std::string> m_files;
    std::function<void(ListWatcher&)> m_drive;
    bool m_added = false;
    bool m_crateMade = false;
};

class TrackListPointerOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!apptest::OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!xvfb.Start())
            GTEST_SKIP() << "Xvfb did not start";
        for (int i = 0; i < kSongs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/Music/song%02d.wav", i);
            files.push_back(home.root + name);
            WriteWav(files.back());
        }
    }
    int Run(ListWatcher& watcher)
    {
        SetShellObserver(&watcher);
        char name[] = "nuvio";
        char* argv[] = {name, nullptr};
        const int status = NuvioMain(1, argv);
        SetShellObserver(nullptr);
        if (watcher.helper.joinable())
            watcher.helper.join();
        return status;
    }

    apptest::ScratchHome home;
    apptest::XvfbServer xvfb;
    std::vector<std::string> files;
};

TEST_F(TrackListPointerOnXvfb, DraggedTracksHeldAtTheBottomEdgeScrollTheList)
{
    int before = -1, after = -1;
    ListWatcher watcher(files, [&](ListWatcher& w) {
        if (!w.ListReady())
            return;
        Seen s = w.Now();
        // Press on a row in the middle of the view (clear of both edges) and drag it away.
        const int x = (s.view.left + s.view.right) / 2;
        const int y = s.view.top + s.headerHeight + 5 * s.rowHeight + s.rowHeight / 2;
        w.Move(x, y);
        Capture("xdotool mousedown 1");
        w.held = true;
        w.Move(x + 4, y + 12);
        if (!w.Step("the drag starts", w.WaitFor([](const Seen& s) { return s.dragging; })))
            return;
        // Near the bottom edge (in the list's edge zone, clear of its last 16 px), then still.
        w.Move(x, s.view.bottom - 24);
        w.Step("ticks pass", w.Ticks(3));
        before = w.Now().scrolled;
        // The list waits for the pointer to rest a moment before it scrolls.
        w.Step("the list scrolls", w.WaitFor([&](const Seen& now) { return now.scrolled > before; }));
        after = w.Now().scrolled;
        // Let go back in the middle: the library's own tracks dropped on it change nothing.
        w.Move(x, (s.view.top + s.view.bottom) / 2);
        w.Step("ticks pass", w.Ticks(3));
        Capture("xdotool mouseup 1");
        w.held = false;
        w.Step("the drag ends", w.WaitFor([](const Seen& s) { return !s.dragging; }));
        w.Step("ticks pass", w.Ticks(10));  // the window takes the release too
    });
    EXPECT_EQ(Run(watcher), 0);
    EXPECT_EQ(watcher.failed, "") << "a step went unanswered";
    EXPECT_GT(after, before) << "the list did not scroll while the dragged tracks rested at its bottom edge";
}

TEST_F(TrackListPointerOnXvfb, TheResizeArrowsGoWithTheLibraryScreen)
{
    platform::PointerShape overEdge = platform::PointerShape::kArrow, onExitScreen = overEdge;
    ListWatcher watcher(files, [&](ListWatcher& w) {
        if (!w.ListReady())
            return;
        const Seen s = w.Now();
        w.Move(s.dotEdge, s.view.top + s.headerHeight / 2);
        w.Step("the arrows show over the column edge",
               w.WaitFor([](const Seen& s) { return s.pointer == platform::PointerShape::kResizeLeftRight; }));
        overEdge = w.Now().pointer;
        Capture("xdotool key --window " + w.window + " ctrl+q");
        if (!w.Step("the exit screen shows",
                    w.WaitFor([](const Seen& s) { return s.screen == kExitScreen - kAllScreens; })))
            return;
        w.Step("ticks pass", w.Ticks(5));
        onExitScreen = w.Now().pointer;
        Capture("xdotool key --window " + w.window + " n");
        w.Step("back on the main screen",
               w.WaitFor([](const Seen& s) { return s.screen == kMainScreen - kAllScreens; }));
    });
    EXPECT_EQ(Run(watcher), 0);
    EXPECT_EQ(watcher.failed, "") << "a step went unanswered";
    EXPECT_EQ(overEdge, platform::PointerShape::kResizeLeftRight);
    EXPECT_EQ(onExitScreen, platform::PointerShape::kArrow) << "the column edge's arrows stayed on the exit screen";
}

// Every click on a column's header cell counts, also the second of two quick ones: a click on the sort
// column turns its direction, so two quick clicks leave the direction as it was.
TEST_F(TrackListPointerOnXvfb, TwoQuickClicksOnTheSortColumnTurnItTwice)
{
    bool before = false, after = false;
    ListWatcher watcher(files, [&](ListWatcher& w) {
        if (!w.ListReady())
            return;
        const Seen s = w.Now();
        if (!w.Step("the title column shows", s.titleX > 0))
            return;
        const int y = s.view.top + s.headerHeight / 2;
        w.Move(s.titleX, y);
        Capture("xdotool click 1");
        if (!w.Step("the list sorts by title", w.WaitFor([](const Seen& s) { return s.sortField == kFieldTitle; })))
            return;
        w.Step("ticks pass", w.Ticks(20));
        before = w.Now().sortReversed;
        // Apart from the first click by more than any double-click interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        Capture("xdotool click --repeat 2 --delay 60 1");
        w.Step("ticks pass", w.Ticks(20));
        after = w.Now().sortReversed;
    });
    EXPECT_EQ(Run(watcher), 0);
    EXPECT_EQ(watcher.failed, "") << "a step went unanswered";
    EXPECT_EQ(after, before) << "the second of two quick clicks on the header was lost";
}

// Tracks dragged from the list onto a crate are dropped there; the two clicks that follow on the crate,
// fast (a double click) or apart, select it and leave the list alone: the drag's own release must not
// reach the list again, nor leave it holding the mouse.
TEST_F(TrackListPointerOnXvfb, ClicksOnACrateJustDroppedOnSelectIt)
{
    struct Round {
        const char* name;
        bool fast;
    };
    const Round rounds[] = {{"fast", true}, {"apart", false}};
    std::vector<std::string> wrong;
    ListWatcher watcher(files, [&](ListWatcher& w) {
        if (!w.ListReady() ||
            !w.Step("the crate shows", w.WaitFor([](const Seen& s) { return s.crateY > 0 && s.firstY > 0; })))
            return;
        const std::u16string all = w.Now().selected;
        int dropped = 0;
        for (const Round& round : rounds) {
            Seen s = w.Now();
            const int x = (s.view.left + s.view.right) / 2;
            const int y = s.view.top + s.headerHeight + (2 + dropped) * s.rowHeight + s.rowHeight / 2;
            w.Move(x, y);
            Capture("xdotool mousedown 1");
            w.held = true;
            w.Move(x + 4, y + 12);
            if (!w.Step("the drag starts", w.WaitFor([](const Seen& s) { return s.dragging; })))
                return;
            w.Move(s.crateX, s.crateY);
            w.Step("ticks pass", w.Ticks(3));
            Capture("xdotool mouseup 1");
            w.held = false;
            ++dropped;
            if (!w.Step("the drop lands in the crate",
                        w.WaitFor([&](const Seen& s) { return !s.dragging && s.crateSongs == dropped; })))
                return;
            w.Step("ticks pass", w.Ticks(5));
            if (round.fast) {
                Capture("xdotool click --repeat 2 --delay 60 1");
            } else {
                Capture("xdotool click 1");
                w.Step("ticks pass", w.Ticks(10));
                Capture("xdotool click 1");
            }
            w.Step("ticks pass", w.Ticks(10));
            const bool selected = w.WaitFor([](const Seen& s) { return s.selected == u"crate 1"; });
            const Seen after = w.Now();
            if (!selected)
                wrong.push_back(std::string(round.name) + ": the crate is not selected");
            if (!after.treeFocused)
                wrong.push_back(std::string(round.name) + ": the crate tree lost the keyboard");
            if (after.listEditField != 0)
                wrong.push_back(std::string(round.name) + ": a cell of the list opened for editing");
            // Back to the whole library for the next round, as a user would.
            w.Move(s.crateX, s.firstY);
            Capture("xdotool click 1");
            if (!w.Step("the library shows again", w.WaitFor([&](const Seen& s) {
                    return s.selected == all && s.listEditField == 0 && s.rows == kSongs;
                })))
                return;
            w.Step("the list comes to rest", w.Ticks(10));
        }
    });
    watcher.withCrate = true;
    EXPECT_EQ(Run(watcher), 0);
    EXPECT_EQ(watcher.failed, "") << "a step went unanswered";
    for (const std::string& fault : wrong)
        ADD_FAILURE() << fault;
}

}  // namespace
