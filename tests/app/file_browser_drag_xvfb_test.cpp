// A drag through the file browser of the real program, on the real window of a private Xvfb server: the
// pointer presses on a file, drags it over the columns and lets go on deck A. While the drag holds the
// pointer the browser goes on working: a folder the pointer rests on opens after 750 ms (not before),
// the column under the pointer scrolls at the browser's bottom edge, a column that is made anew under the
// pointer (the one the drag came from, the one it hovers) leaves nothing behind that the drag still
// uses, and the drop loads the dragged file onto the deck. The program's millisecond clock is the test's,
// held still while the pointer rests, so the hover time is counted exactly.
// Skipped when Xvfb or xdotool is missing.
#include "app/scratch.h"
#include "app/shell.h"
#include "app_test_support.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_hooks.h"
#include "gui/gui_panel.h"
#include "gui/layout_manager.h"
#include "library/finder_tree.h"
#include "metadata/song_info.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_library_container.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using apptest::Capture;
using apptest::U8;

// The program's millisecond clock: the steady clock, or held still at a value the test moves on.
struct TestClock {
    static int64_t Real()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    }
    static uint32_t Now()
    {
        const int64_t t = frozen.load() ? frozenAt.load() : Real() + offset.load();
        return uint32_t(t % int64_t(kMillisecondWrap));
    }
    static void Install()
    {
        offset = 1000 - Real();
        frozen = false;
        SetMillisecondSource(&Now);
    }
    static void Freeze()
    {
        frozenAt = Real() + offset.load();
        frozen = true;
    }
    static void Advance(int ms) { frozenAt += ms; }
    static void Thaw()
    {
        offset = frozenAt.load() - Real();
        frozen = false;
    }
    static inline std::atomic<int64_t> offset{0};
    static inline std::atomic<int64_t> frozenAt{0};
    static inline std::atomic<bool> frozen{false};
};

// What the helper thread reads of the program, taken on the main thread at each tick (also the ticks a
// drag runs).
struct Seen {
    bool ready = false;
    bool dragging = false;
    CBigRect view;                    // the browser's visible area
    std::vector<CBigRect> columns;    // the open columns' panels
    std::vector<std::string> opened;  // each column's current item
    std::vector<std::vector<CBigRect>> rows;
    std::vector<std::vector<std::string>> names;
    std::string dropTarget1;  // the drop target of column 1
    int scrolled2 = 0;        // how far column 2's rows are scrolled up
    std::string deckA;        // the path of deck A's song
    CBigRect deckTarget;
};

class DragWatcher : public ShellObserver, public apptest::TickSnapshots<Seen> {
public:
    void OnRunning() override
    {
        helper = std::thread([this] { Drive(); });
    }
    void OnTick() override
    {
        if (quit.load()) {
            QuitEventLoop();
            return;
        }
        auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
        CGUIFinder* finder = library ? library->GetFilesArea() : nullptr;
        if (!finder)
            return;
        if (openArea.exchange(false)) {
            library->ShowFilesPanel(true);
            // Music, then its folder Alpha.
            CFinderTree* roots = finder->GetColumnTree(0);
            for (int i = 0; i < roots->GetCount(); ++i)
                if (U8(roots->GetItemAt(i)->GetName()) == "Music")
                    roots->SelectItem(roots->GetItemAt(i), true, true);
            finder->RebuildColumnsAfter(0);
        }
        if (selectAlpha.exchange(false) && finder->GetColumnTree(1)) {
            CFinderTree* tree = finder->GetColumnTree(1);
            for (int i = 0; i < tree->GetCount(); ++i)
                if (U8(tree->GetItemAt(i)->GetName()) == "Alpha")
                    tree->SelectItem(tree->GetItemAt(i), true, true);
            finder->RebuildColumnsAfter(1);
            alphaSelected.store(true);
        }
        Seen now;
        now.ready = library->IsFilesPanelOpen();
        now.dragging = dynamic_cast<CGUIDragonDrop*>(GetGUIHooks().GetModalElement()) != nullptr;
        now.view = finder->GetViewRect();
        for (int i = 0; i < finder->GetOpenColumnCount(); ++i) {
            CGUIFinderElement* column = finder->GetColumn(i);
            if (!column)
                break;
            now.columns.push_back(column->GetViewRect());
            CFinderTree* tree = column->GetTree();
            CFinderItem* current = tree ? tree->GetCurrentItem() : nullptr;
            now.opened.push_back(current ? U8(current->GetName()) : "");
            std::vector<CBigRect> rows;
            std::vector<std::string> names;
            const CBigRect b = column->GetBounds();
            for (int r = 0; tree && r < tree->GetCount(); ++r) {
                rows.emplace_back(b.left, b.top + r * CGUIFinderElement::kRowHeight, b.right,
                                  b.top + (r + 1) * CGUIFinderElement::kRowHeight);
                names.push_back(U8(tree->GetItemAt(r)->GetName()));
            }
            now.rows.push_back(rows);
            now.names.push_back(names);
            if (i == 1 && column->GetDropTarget())
                now.dropTarget1 = U8(column->GetDropTarget()->GetName());
            if (i == 2)
                now.scrolled2 = column->GetViewRect().top - b.top;
        }
        if (gDeckManager)
            if (CSongInfo* song = gDeckManager->GetSongInfo(0))
                now.deckA = U8(song->GetPath());
        if (CGUIElement* target = gLayoutManager->FindElement(u"Deck Target A"))
            now.deckTarget = target->GetBounds();
        Publish(now);
    }

    static int Index(const std::vector<std::string>& names, const std::string& name)
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return int(i);
        return -1;
    }
    // The centre of the row named `name` in column `column`, in window coordinates.
    static bool RowCentre(const Seen& s, size_t column, const std::string& name, int* x, int* y)
    {
        if (column >= s.names.size())
            return false;
        const int at = Index(s.names[column], name);
        if (at < 0)
            return false;
        const CBigRect r = s.rows[column][size_t(at)];
        *x = (r.left + r.right) / 2;
        *y = (r.top + r.bottom) / 2;
        return r.top >= s.view.top && r.bottom <= s.view.bottom;
    }
    void Move(int x, int y)
    {
        Capture("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
    void Step(const char* what, bool ok)
    {
        if (!ok) {
            std::fprintf(stderr, "step failed: %s\n", what);
            const Seen s = Now();
            for (size_t i = 0; i < s.opened.size(); ++i)
                std::fprintf(stderr, "  column %zu: current %s, %zu items, view %d-%d, %d-%d\n", i, s.opened[i].c_str(),
                             s.names[i].size(), s.columns[i].left, s.columns[i].right, s.columns[i].top,
                             s.columns[i].bottom);
            std::fprintf(stderr, "  target %s, dragging %d, view %d %d %d %d\n", s.dropTarget1.c_str(), s.dragging,
                         s.view.left, s.view.top, s.view.right, s.view.bottom);
        }
        if (!ok && failed.empty())
            failed = what;
    }

    void Drive()
    {
        window = apptest::FindNuvioWindow();
        if (!window.empty())
            Run();
        if (dragStarted && !released)
            Capture("xdotool mouseup 1");
        quit.store(true);
    }

    void Run()
    {
        openArea.store(true);
        int x = 0, y = 0;
        Step("the files area opens on Music", WaitFor([&](const Seen& s) {
                 return s.ready && s.opened.size() >= 2 && s.opened[0] == "Music" && Index(s.names[1], "Alpha") >= 0;
             }));
        selectAlpha.store(true);
        Step("Alpha opens", WaitFor([&](const Seen& s) {
                 return alphaSelected.load() && s.opened.size() >= 2 && s.opened[1] == "Alpha" && s.names.size() >= 3 &&
                        RowCentre(s, 2, "a.wav", &x, &y);
             }));
        if (!failed.empty())
            return;
        // Press on a.wav in column 2 and start dragging it.
        Move(x, y);
        Capture("xdotool mousedown 1");
        dragStarted = true;
        Move(x + 4, y + 3);
        Step("the drag starts", WaitFor([](const Seen& s) { return s.dragging; }));
        if (!failed.empty())
            return;

        // The pointer rests on Beta in column 1 on a clock held still: Beta does not open however many
        // ticks pass, nor 1 ms before its time; at 750 ms it opens (the column the drag came from goes).
        TestClock::Freeze();
        Seen s = Now();
        int bx = 0, by = 0;
        Step("Beta is shown in column 1", RowCentre(s, 1, "Beta", &bx, &by));
        Move(bx, by);
        Step("Beta is the drop target", WaitFor([](const Seen& s) { return s.dropTarget1 == "Beta"; }));
        Step("ticks pass", Ticks(5));
        betaBefore749 = Now().opened.size() > 1 ? Now().opened[1] : "";
        TestClock::Advance(749);
        Step("ticks pass", Ticks(5));
        betaAt749 = Now().opened.size() > 1 ? Now().opened[1] : "";
        TestClock::Advance(1);
        Step("Beta springs open at 750 ms", WaitFor([](const Seen& s) {
                 return s.opened.size() > 1 && s.opened[1] == "Beta" && s.names.size() > 2 &&
                        Index(s.names[2], "b00.wav") >= 0;
             }));
        TestClock::Thaw();
        if (!failed.empty())
            return;

        // Into column 2 at the browser's bottom edge: the long list scrolls while the pointer rests.
        s = Now();
        const int cx = (s.columns[2].left + s.columns[2].right) / 2;
        Move(cx, s.view.bottom - 5);
        Step("column 2 scrolls at the bottom edge", WaitFor([](const Seen& s) { return s.scrolled2 > 0; }));
        scrolled = Now().scrolled2 > 0;
        Move(cx, (s.view.top + s.view.bottom) / 2);

        // The hovered column is made anew (column 1 goes back to Alpha): the drag goes on over the new one.
        selectAlpha.store(true);
        Step("the hovered column is made anew", WaitFor([](const Seen& s) {
                 return s.opened.size() > 1 && s.opened[1] == "Alpha" && s.names.size() > 2 &&
                        Index(s.names[2], "a.wav") >= 0;
             }));
        Move(cx + 2, (s.view.top + s.view.bottom) / 2 + 2);
        Step("ticks pass", Ticks(3));

        // Let go on deck A: the dragged file loads there.
        const CBigRect deck = Now().deckTarget;
        Step("deck A's target is on the screen", deck.Width() > 0);
        Move((deck.left + deck.right) / 2, (deck.top + deck.bottom) / 2);
        Step("ticks pass", Ticks(3));
        Capture("xdotool mouseup 1");
        released = true;
        Step("the drag ends", WaitFor([](const Seen& s) { return !s.dragging; }));
        Step("deck A loads the dropped file", WaitFor([&](const Seen& s) {
                 return s.deckA.size() > 5 && s.deckA.rfind("a.wav") == s.deckA.size() - 5;
             }));
        deckA = Now().deckA;
    }

    std::thread helper;
    std::string window;
    std::atomic<bool> openArea{false}, selectAlpha{false}, alphaSelected{false}, quit{false};
    bool dragStarted = false, released = false, scrolled = false;
    std::string failed, betaBefore749, betaAt749, deckA;
};

class FileBrowserDragOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!apptest::OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!xvfb.Start())
            GTEST_SKIP() << "Xvfb did not start";
        const std::string music = home.root + "/Music";
        std::filesystem::create_directories(music + "/Alpha");
        std::filesystem::create_directories(music + "/Beta");
        apptest::WriteSilentWav(music + "/Alpha/a.wav", 4410);
        for (int i = 0; i < 60; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "/b%02d.wav", i);
            std::ofstream(music + "/Beta" + name) << "x";
        }
    }
    void TearDown() override { SetMillisecondSource(nullptr); }

    apptest::ScratchHome home;
    apptest::XvfbServer xvfb;
};

TEST_F(FileBrowserDragOnXvfb, TheBrowserWorksUnderADragThatEndsOnADeck)
{
    TestClock::Install();
    DragWatcher watcher;
    SetShellObserver(&watcher);
    char name[] = "nuvio";
    char* argv[] = {name, nullptr};
    const int status = NuvioMain(1, argv);
    SetShellObserver(nullptr);
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(watcher.failed, "") << "a step went unanswered";
    EXPECT_EQ(watcher.betaBefore749, "Alpha") << "a folder opens only after the pointer rested on it for 750 ms";
    EXPECT_EQ(watcher.betaAt749, "Alpha") << "a folder opens only after the pointer rested on it for 750 ms";
    EXPECT_TRUE(watcher.scrolled) << "the column scrolls at the browser's bottom edge during a drag";
    EXPECT_NE(watcher.deckA.find("/Music/Alpha/a.wav"), std::string::npos) << watcher.deckA;
}

}  // namespace
