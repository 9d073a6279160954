// The shell on a real X server (a private Xvfb): in-process, the window's title and size, a key
// press reaching the application object's key handler, the GUI tick rate and the main thread's CPU
// time while nothing happens, a dropped file reaching the drop handler, and the services shut down
// after the quit request; as the real program, closing the window ends it with status 0 and no
// sanitizer report. Skipped when Xvfb or the X tools are missing.
//
// A loaded machine only delays the main thread: waits end on what the program reports, time bounds
// are lower bounds of tick spacing or the thread's own CPU time per elapsed time, never an upper
// bound of elapsed time.
#include "app/scratch.h"
#include "app/shell.h"
#include "app/startup.h"
#include "app/startup_services.h"
#include "audio/standalone_player.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "formats/wave_info.h"
#include "library/database_manager.h"
#include "app_test_support.h"
#include "scratch_fakes.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <vector>

namespace {

// The fake widgets, with the window requests answered by the shell as the layout's port answers them.
class ShellGUI : public scratchtest::FakeGUI {
public:
    using FakeGUI::FakeGUI;
    void QuitEventLoop() override { ::QuitEventLoop(); }
    void GoWindowed() override { ::GoWindowed(); }
    void MinimiseWindow() override { ::MinimiseWindow(); }
    void SetFrameRate(int framesPerSecond) override { SetGUITimerRate(framesPerSecond); }
};

using Clock = std::chrono::steady_clock;
using apptest::Capture;

class ShellOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo"})
            if (!apptest::OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!xvfb.Start())
            GTEST_SKIP() << "Xvfb did not start";
    }
    // Runs the program with `watcher` observing its shell; returns its exit status.
    static int RunNuvio(ShellObserver* watcher)
    {
        SetShellObserver(watcher);
        char name[] = "nuvio";
        char* argv[] = {name, nullptr};
        const int status = NuvioMain(1, argv);
        SetShellObserver(nullptr);
        return status;
    }

    apptest::ScratchHome home;
    apptest::XvfbServer xvfb;
};

int InfoNumber(const std::string& info, const char* key)
{
    const size_t at = info.find(key);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(key));
}

// Milliseconds of CPU the calling thread has used.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

class Watcher : public ShellObserver {
public:
    void OnRunning() override
    {
        running = Clock::now();
        // A file dropped on the window, as the window system reports it.
        SDL_Event drop{};
        drop.type = SDL_DROPFILE;
        drop.drop.file = SDL_strdup(dropPath.c_str());
        SDL_PushEvent(&drop);
        helper = std::thread([this] { Drive(); });
    }
    void OnTick() override
    {
        const Clock::time_point now = Clock::now();
        ticks.push_back(now);
        cpuMs.push_back(ThreadCpuMs());  // OnTick runs on the main thread
        quiet.push_back(IsGUITimerQuiet());
        if (quiet.back()) {
            sawQuiet.store(true);
            quietTicks.fetch_add(1);
        } else if (keyPressed.load() && now > keyAgain + kSettleAfterKey) {
            fullTicksAfterKey.fetch_add(1);
        }
    }
    void OnShutdown() override
    {
        servicesAtShutdown = gScratch != nullptr && gDeckManager != nullptr;
        rateAtShutdown = GetGUITimerRate();
    }
    // Runs beside the event loop: looks at the window, types, then asks the program to quit.
    void Drive()
    {
        windowId = apptest::FindNuvioWindow();
        if (!windowId.empty()) {
            info = Capture("xwininfo -id " + windowId);
            Capture("xdotool windowfocus --sync " + windowId + " 2>/dev/null");
            Capture("xdotool key --clearmodifiers KP_Enter");
            // A secondary click, then one wheel step up.
            Capture("xdotool mousemove --window " + windowId + " 200 200 click 3 click 4");
        }
        // Nothing drawn, typed or changed: the tick slows down; a key brings the full rate back.
        // Enough ticks of each rate to judge their spacing, however slowly a loaded machine runs.
        const auto end = Clock::now() + apptest::Patience();
        while (quietTicks.load() < 8 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        keyAgain = Clock::now();
        keyPressed.store(true);
        if (!windowId.empty())
            Capture("xdotool key --clearmodifiers space");
        const auto endAfterKey = Clock::now() + apptest::Patience();
        while (fullTicksAfterKey.load() < 8 && Clock::now() < endAfterKey)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }

    std::string dropPath;
    Clock::time_point running;
    std::vector<Clock::time_point> ticks;
    std::vector<double> cpuMs;  // the main thread's CPU time at each tick
    std::vector<bool> quiet;
    static constexpr std::chrono::milliseconds kSettleAfterKey{300};
    std::atomic<bool> sawQuiet{false};
    std::atomic<int> quietTicks{0};
    std::atomic<int> fullTicksAfterKey{0};  // full-rate ticks once the key has had time to act
    std::atomic<bool> keyPressed{false};    // keyAgain is set before this
    Clock::time_point keyAgain;
    std::thread helper;
    std::string windowId;
    std::string info;
    bool servicesAtShutdown = false;
    double rateAtShutdown = 0;
};

// Windowed, the window takes the display's work area; the window manager's maximise then takes it back
// to full screen.
class MaximiseWatcher : public ShellObserver {
public:
    void OnRunning() override
    {
        GoWindowed();
        windowed = gScratch != nullptr && !gScratch->IsFullScreen();
        const std::string id = apptest::FindNuvioWindow();
        windowedInfo = id.empty() ? std::string() : Capture("xwininfo -id " + id);
        SDL_Event maximise{};
        maximise.type = SDL_WINDOWEVENT;
        maximise.window.event = SDL_WINDOWEVENT_MAXIMIZED;
        SDL_PushEvent(&maximise);
    }
    void OnTick() override
    {
        if (quitSent)
            return;
        fullAgain = gScratch && gScratch->IsFullScreen();
        if (fullAgain || Clock::now() > giveUp) {
            quitSent = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    bool windowed = false, fullAgain = false, quitSent = false;
    std::string windowedInfo;
    Clock::time_point giveUp = Clock::now() + apptest::Patience();
};

// Once the tick is quiet, the window is unmapped and mapped again: hiding it is no activity (the tick
// stays quiet), showing it is (the full rate is back).
class HideWatcher : public ShellObserver {
public:
    enum Phase { kStarting, kHidden, kShownAgain };
    void OnRunning() override
    {
        helper = std::thread([this] { Drive(); });
    }
    void OnTick() override
    {
        const bool quiet = IsGUITimerQuiet();
        switch (phase.load()) {
        case kStarting:
            quietTicks += quiet ? 1 : 0;
            break;
        case kHidden:
            ++hiddenTicks;
            fullTicksHidden += quiet ? 0 : 1;
            break;
        case kShownAgain:
            fullTicksShown += quiet ? 0 : 1;
            break;
        }
    }
    void Drive()
    {
        windowId = apptest::FindNuvioWindow();
        auto waitFor = [](const std::atomic<int>& count, int wanted) {
            const auto end = Clock::now() + apptest::Patience();
            while (count.load() < wanted && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        if (!windowId.empty()) {
            waitFor(quietTicks, 3);
            Capture("xdotool windowunmap --sync " + windowId);
            phase.store(kHidden);
            waitFor(hiddenTicks, 8);
            Capture("xdotool windowmap --sync " + windowId);
            phase.store(kShownAgain);
            waitFor(fullTicksShown, 3);
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    std::atomic<Phase> phase{kStarting};
    std::atomic<int> quietTicks{0}, hiddenTicks{0}, fullTicksHidden{0}, fullTicksShown{0};
    std::thread helper;
    std::string windowId;
};

TEST_F(ShellOnXvfb, HidingTheWindowLeavesTheTickQuietAndShowingItWakesIt)
{
    scratchtest::Log log;
    ShellGUI gui(&log);
    SetScratchPorts({&gui, nullptr, nullptr, nullptr});
    HideWatcher watcher;
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(watcher.windowId.empty()) << "no window titled Vorlan DJ nuvio";
    ASSERT_GE(watcher.quietTicks.load(), 3) << "the tick never went quiet";
    ASSERT_GE(watcher.hiddenTicks.load(), 8);
    EXPECT_EQ(watcher.fullTicksHidden.load(), 0) << "hiding the window woke the tick";
    EXPECT_GE(watcher.fullTicksShown.load(), 3) << "showing the window did not wake the tick";
}

TEST_F(ShellOnXvfb, TheMaximiseBoxTakesAWindowBackToFullScreen)
{
    scratchtest::Log log;
    ShellGUI gui(&log);
    SetScratchPorts({&gui, nullptr, nullptr, nullptr});
    MaximiseWatcher watcher;
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(watcher.windowed);
    // Windowed, the window fills the display's work area (without a window manager, all of its
    // 1280 x 800), not the smallest size the layout allows.
    EXPECT_EQ(InfoNumber(watcher.windowedInfo, "Width: "), 1280) << watcher.windowedInfo;
    EXPECT_EQ(InfoNumber(watcher.windowedInfo, "Height: "), 800) << watcher.windowedInfo;
    EXPECT_TRUE(watcher.fullAgain) << "maximised, the window stayed windowed";
}

// Windowed and made smaller by the user, then the displays change: the window takes the display's
// work area again rather than a size kept from before the change.
class DisplayChangeWatcher : public ShellObserver {
public:
    enum Phase { kResizing, kChanging, kDone };
    void OnRunning() override { GoWindowed(); }
    void OnTick() override
    {
        SDL_Window* window = nullptr;
        for (Uint32 id = 1; id < 1000 && !window; ++id)
            window = SDL_GetWindowFromID(id);
        if (!window || phase == kDone)
            return;
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (phase == kResizing) {
            if (!resizeAsked) {
                resizeAsked = true;
                SDL_SetWindowSize(window, 1100, 750);
            } else if (w == 1100 && h == 750) {
                // The resize is queued ahead of the display change.
                resized = true;
                phase = kChanging;
                SDL_Event change{};
                change.type = SDL_DISPLAYEVENT;
                change.display.event = SDL_DISPLAYEVENT_CONNECTED;
                SDL_PushEvent(&change);
            }
        } else if (phase == kChanging) {
            width = w;
            height = h;
        }
        if ((phase == kChanging && w == 1280 && h == 800) || Clock::now() > giveUp) {
            phase = kDone;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    Phase phase = kResizing;
    bool resizeAsked = false, resized = false;
    int width = 0, height = 0;
    Clock::time_point giveUp = Clock::now() + apptest::Patience();
};

TEST_F(ShellOnXvfb, AChangeOfDisplaysGivesAWindowTheWorkAreaAgain)
{
    scratchtest::Log log;
    ShellGUI gui(&log);
    SetScratchPorts({&gui, nullptr, nullptr, nullptr});
    DisplayChangeWatcher watcher;
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(watcher.resized) << "the window was not made smaller";
    EXPECT_EQ(watcher.width, 1280);
    EXPECT_EQ(watcher.height, 800);
}

TEST_F(ShellOnXvfb, WindowKeysTicksDropsAndQuit)
{
    // The widget under the pointer and the keyboard focus: one element over the whole window that
    // records what reaches it.
    scratchtest::Log log;
    ShellGUI gui(&log);
    gui.root = CBigRect(0, 0, 4096, 4096);
    scratchtest::CGUIElementFake* widget = gui.Add("Everything");
    gui.Place(widget, gui.root);
    gui.focus = widget;
    SetScratchPorts({&gui, nullptr, nullptr, nullptr});
    Watcher watcher;
    watcher.dropPath = home.root + "/Dropped Set";
    std::filesystem::create_directories(watcher.dropPath);
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);

    ASSERT_FALSE(watcher.windowId.empty()) << "no window titled Vorlan DJ nuvio";
    EXPECT_GE(InfoNumber(watcher.info, "Width: "), 1024) << watcher.info;
    EXPECT_GE(InfoNumber(watcher.info, "Height: "), 700) << watcher.info;
    EXPECT_EQ(InfoNumber(watcher.info, "Width: "), 1280) << "full screen on a 1280 x 800 display";

    auto saw = [&](const std::string& prefix) {
        for (const std::string& call : widget->calls)
            if (call.rfind(prefix, 0) == 0)
                return call;
        return std::string();
    };
    EXPECT_FALSE(saw("KeyDown 36 ").empty()) << "keypad enter arrives as return: " << saw("KeyDown ");
    EXPECT_EQ(saw("KeyUp "), "KeyUp 36");
    const std::string press = saw("MouseDown ");
    ASSERT_FALSE(press.empty());
    const int modifiers = std::atoi(press.c_str() + 10);
    EXPECT_EQ(modifiers & 0x80, 0x80) << "a secondary click carries 0x80";
    EXPECT_EQ(modifiers & 0x2000, 0x2000) << "a press carries 0x2000";
    EXPECT_EQ(saw("VerticalWheel "), "VerticalWheel 17") << "a vertical wheel step arrives as 17";
    EXPECT_EQ(saw("Drop"), "Drop 1") << "a folder";
    EXPECT_TRUE(watcher.servicesAtShutdown);
    EXPECT_EQ(watcher.rateAtShutdown, 60);
    EXPECT_EQ(gScratch, nullptr);
    EXPECT_EQ(gTaskList, nullptr);

    // The ticks from `from` until `to` between two ticks of the given quiet state: their spacing
    // (milliseconds) and the main thread's CPU time over them.
    struct Spell {
        std::vector<double> spacing;
        double wallMs = 0, cpuMs = 0;
        // The median spacing, or minus the count when there are too few to judge.
        double Median()
        {
            if (spacing.size() < 4)
                return -double(spacing.size());
            std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
            return spacing[spacing.size() / 2];
        }
    };
    auto spell = [&](Clock::time_point from, Clock::time_point to, bool quiet) {
        Spell out;
        for (size_t i = 1; i < watcher.ticks.size(); ++i)
            if (watcher.ticks[i - 1] >= from && watcher.ticks[i] < to && watcher.quiet[i - 1] == quiet &&
                watcher.quiet[i] == quiet) {
                const double wall =
                    std::chrono::duration<double, std::milli>(watcher.ticks[i] - watcher.ticks[i - 1]).count();
                out.spacing.push_back(wall);
                out.wallMs += wall;
                out.cpuMs += watcher.cpuMs[i] - watcher.cpuMs[i - 1];
            }
        return out;
    };
    // What the program did: the timer went quiet with nothing happening, and the key brought the full
    // rate back (both reported by the shell itself, however slowly the machine runs).
    ASSERT_TRUE(watcher.sawQuiet.load()) << "the tick never slowed down";
    EXPECT_GE(watcher.fullTicksAfterKey.load(), 8) << "the key did not bring the full rate back";
    const auto started = watcher.running + std::chrono::milliseconds(1000);
    Spell full = spell(started, watcher.keyAgain, false);
    Spell quiet = spell(started, watcher.keyAgain, true);
    Spell again = spell(watcher.keyAgain + Watcher::kSettleAfterKey, Clock::time_point::max(), false);
    const double fullMedian = full.Median(), quietMedian = quiet.Median(), againMedian = again.Median();
    const double idleShare = quiet.wallMs > 0 ? 100.0 * quiet.cpuMs / quiet.wallMs : -1;
    std::printf("tick spacing (median ms): full %.1f, quiet %.1f, after the key %.1f; main thread CPU while quiet "
                "%.1f%% of %.0f ms\n",
                fullMedian, quietMedian, againMedian, idleShare, quiet.wallMs);
    // The quiet timer really ticks at 8 Hz: a lower bound of spacing, which load only stretches.
    EXPECT_GT(quietMedian, 70.0) << "quiet rate (8 Hz)";
    // The full rate is far faster than the quiet one, both measured under the same load.
    EXPECT_GT(fullMedian, 0.0) << "too few full-rate ticks";
    EXPECT_GT(againMedian, 0.0) << "too few ticks after the key";
    EXPECT_LT(fullMedian * 2, quietMedian) << "full rate (60 Hz)";
    EXPECT_LT(againMedian * 2, quietMedian) << "full rate after the key";
    // Quiet costs the main thread next to nothing: its own CPU time, which a loaded machine does not
    // inflate, stays under 30 % of the quiet spell (a waiting loop uses far less, a polling one all).
    EXPECT_GE(quiet.wallMs, 500.0) << "too short a quiet spell to judge";
    EXPECT_LT(idleShare, 30.0) << "the main thread does not rest while nothing happens";
}

// Typing on the real window: shift-W (play) and shift-Y (pitch bend up) of the left deck reach the
// user-input bus as the deck events, press and release.
class KeyWatcher : public ShellObserver {
public:
    void OnRunning() override
    {
        capture = std::make_unique<scratchtest::UserIOCapture>();
        helper = std::thread([this] {
            const std::string id = apptest::FindNuvioWindow();
            if (!id.empty()) {
                Capture("xdotool windowfocus --sync " + id + " 2>/dev/null");
                Capture("xdotool key --clearmodifiers shift+w");
                Capture("xdotool key --clearmodifiers shift+y");
            }
            // Quit once the keys' events have reached the bus (the main thread tells at its ticks).
            const auto end = Clock::now() + apptest::Patience();
            while (!id.empty() && !keysSeen.load() && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        });
    }
    // Main thread, where the capture records.
    void OnTick() override
    {
        if (!capture)
            return;
        int keys = 0;
        for (const std::string& event : capture->seen)
            keys += event.rfind(std::to_string(kPlayPause) + " ", 0) == 0 ||
                    event.rfind(std::to_string(kPitchBendUp) + " ", 0) == 0;
        if (keys >= 3)
            keysSeen.store(true);
    }
    void OnShutdown() override
    {
        seen = capture->seen;
        capture.reset();
    }
    std::unique_ptr<scratchtest::UserIOCapture> capture;
    std::vector<std::string> seen;
    std::atomic<bool> keysSeen{false};
    std::thread helper;
};

TEST_F(ShellOnXvfb, DeckShortcutsReachTheUserInputBus)
{
    scratchtest::Log log;
    ShellGUI gui(&log);
    scratchtest::FakeDecks decks(&log);  // both decks in internal mode
    SetScratchPorts({&gui, &decks, nullptr, nullptr});
    KeyWatcher watcher;
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);
    using scratchtest::Ev;
    // The decks' restored key-lock states and the mixer's published values arrive first; the keys'
    // events follow.
    std::vector<std::string> keys;
    for (const std::string& event : watcher.seen)
        if (event.rfind(std::to_string(kPlayPause) + " ", 0) == 0 ||
            event.rfind(std::to_string(kPitchBendUp) + " ", 0) == 0)
            keys.push_back(event);
    EXPECT_EQ(keys, (std::vector<std::string>{Ev(kPlayPause, 0, 1), Ev(kPitchBendUp, 0, 1), Ev(kPitchBendUp, 0, 0)}));
}

// The keyboard plays the real first deck: a song made by sox is loaded through the deck manager,
// shift+W starts it through the playback controls, holding shift+Y bends it faster through the deck's
// pitch control (the render moves it by 0.1 a second), and letting go brings it back to normal speed.
// Shift is part of the keys because the layout has no "Cue Keys Use Shift Button" to waive it.
class DeckPlayWatcher : public ShellObserver {
public:
    void OnRunning() override
    {
        // No controller is connected, so the application started the computer output; without a sound
        // card its timer device renders the first deck.
        outputRunning = CStandalonePlayer::Get() != nullptr && CStandalonePlayer::Get()->IsRunning();
        loaded = gDeckManager != nullptr && gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false);
        decoder = gDeckManager != nullptr ? gDeckManager->GetDeckDecoder(0) : nullptr;
        helper = std::thread([this] { Drive(); });
    }
    // Waits up to `ms` for `condition`. Returns: whether it came.
    template <typename Condition>
    static bool WaitFor(int ms, Condition condition)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!condition()) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void Drive()
    {
        const std::string id = apptest::FindNuvioWindow();
        if (!id.empty() && decoder != nullptr) {
            Capture("xdotool windowfocus --sync " + id + " 2>/dev/null");
            playingBefore = decoder->IsPlaying();
            Capture("xdotool key --clearmodifiers shift+w");
            started = WaitFor(3000, [&] { return decoder->IsPlaying(); });
            // The computer output (or its timer stand-in when there is no sound card) renders the deck.
            rendering = WaitFor(6000, [&] { return std::fabs(decoder->GetLastSpeed() - 1.0) < 1e-6; });
            Capture("xdotool keydown --clearmodifiers shift+y");
            // The bend grows while the key is held; a loaded machine delivers the key late, so wait for it.
            WaitFor(4000, [&] { return decoder->GetLastSpeed() > 1.02; });
            bentSpeed = decoder->GetLastSpeed();
            Capture("xdotool keyup y");
            Capture("xdotool keyup shift");
            returned = WaitFor(2000, [&] { return std::fabs(decoder->GetLastSpeed() - 1.0) < 1e-6; });
            velocityAfter = decoder->GetVelocity();
        }
        // The first quit shows the layout's exit screen; a quit there ends the program.
        for (int i = 0; i < 2; ++i) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        }
    }

    CSongInfo* song = nullptr;
    CDeckTurntableDecoder* decoder = nullptr;
    std::thread helper;
    bool loaded = false;
    bool outputRunning = false;
    bool playingBefore = true;
    bool started = false;
    bool rendering = false;
    double bentSpeed = 0.0;
    bool returned = false;
    double velocityAfter = 0.0;
};

TEST_F(ShellOnXvfb, KeysPlayAndBendTheFirstDeck)
{
    if (!apptest::OnPath("sox"))
        GTEST_SKIP() << "sox is not installed";
    const std::string path = home.root + "/tone.wav";
    ASSERT_EQ(
        std::system(("sox -n -r 44100 -c 2 -b 16 " + path + " synth 20 sine 440 gain -12 >/dev/null 2>&1").c_str()), 0);
    const std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    song->AddRef();
    SetScratchPorts({});
    DeckPlayWatcher watcher;
    watcher.song = song;
    const int status = RunNuvio(&watcher);
    if (watcher.helper.joinable())
        watcher.helper.join();
    song->Release();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(watcher.loaded);
    EXPECT_TRUE(watcher.outputRunning) << "without a controller the computer output plays from the start";
    EXPECT_FALSE(watcher.playingBefore);
    EXPECT_TRUE(watcher.started) << "shift+W reaches the deck's transport";
    ASSERT_TRUE(watcher.rendering) << "the deck is rendered at normal speed";
    EXPECT_GT(watcher.bentSpeed, 1.02) << "holding shift+Y bends the deck up";
    EXPECT_LT(watcher.bentSpeed, 1.2);
    EXPECT_TRUE(watcher.returned) << "the bend ends with the key";
    EXPECT_EQ(watcher.velocityAfter, 1.0);
}

// Clicks on the real window: two quick presses on one spot are a double click; a press on that spot
// after the double-click interval is a click again, and two quick presses 30 pixels apart (two rows of
// the track list) are two clicks.
class ClickWatcher : public ShellObserver {
public:
    void OnRunning() override
    {
        helper = std::thread([this] { Drive(); });
    }
    // Main thread, where the widget records what reaches it.
    void OnTick() override
    {
        int total = 0;
        for (const std::string& call : widget->calls)
            total += call.rfind("MouseDown ", 0) == 0 || call.rfind("DoubleClick ", 0) == 0;
        presses.store(total);
    }
    void Drive()
    {
        const std::string id = apptest::FindNuvioWindow();
        const auto waitFor = [this](int wanted) {
            const auto end = Clock::now() + apptest::Patience();
            while (presses.load() < wanted && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        if (!id.empty()) {
            Capture("xdotool mousemove --window " + id + " 300 300 click --repeat 2 --delay 80 1");
            waitFor(2);
            // The next press comes well after the double-click interval since the last one was taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            Capture("xdotool mousemove --window " + id + " 300 300 click 1 mousemove --window " + id +
                    " 330 300 click 1");
            waitFor(4);
        }
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    scratchtest::CGUIElementFake* widget = nullptr;
    std::atomic<int> presses{0};
    std::thread helper;
};

TEST_F(ShellOnXvfb, ADoubleClickIsTwoQuickPressesOnOneSpot)
{
    scratchtest::Log log;
    ShellGUI gui(&log);
    gui.root = CBigRect(0, 0, 4096, 4096);
    scratchtest::CGUIElementFake* widget = gui.Add("Everything");
    gui.Place(widget, gui.root);
    SetScratchPorts({&gui, nullptr, nullptr, nullptr});
    ClickWatcher watcher;
    watcher.widget = widget;
    const int status = RunNuvio(&watcher);
    SetScratchPorts({});
    if (watcher.helper.joinable())
        watcher.helper.join();
    EXPECT_EQ(status, 0);
    std::vector<std::string> presses;
    for (const std::string& call : widget->calls)
        if (call.rfind("MouseDown ", 0) == 0 || call.rfind("DoubleClick ", 0) == 0)
            presses.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(presses, (std::vector<std::string>{"MouseDown", "DoubleClick", "MouseDown", "MouseDown"}));
}

// Sends the window manager's close request (WM_DELETE_WINDOW) to the window.
bool CloseWindow(const std::string& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    // A window that is already gone is no failure of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

// Starts the real program with its errors going to `errors`.
pid_t StartNuvio(const std::string& errors)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        execl(NUVIO_BINARY, "nuvio", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Waits up to `seconds` for the child to end; kills it when it does not. Returns: whether it ended.
bool WaitForEnd(pid_t child, int* status, int seconds)
{
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    pid_t done = 0;
    while ((done = waitpid(child, status, WNOHANG)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, status, 0);
    }
    return done != 0;
}

// The file's bytes, as many as could be read: a file of /proc may end in an error when its thread
// has just gone (a stream would throw then).
std::string ReadFile(const std::string& path)
{
    std::string bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            bytes.append(chunk, got);
        std::fclose(in);
    }
    return bytes;
}

TEST_F(ShellOnXvfb, ClosingTheWindowEndsTheProgramCleanly)
{
    const std::string errors = home.root + "/stderr.txt";
    const pid_t child = StartNuvio(errors);
    ASSERT_GE(child, 0);
    const std::string id = apptest::FindNuvioWindow();
    if (id.empty())
        kill(child, SIGKILL);
    ASSERT_FALSE(id.empty()) << "no window titled Vorlan DJ nuvio";
    const std::string info = Capture("xwininfo -id " + id);
    EXPECT_GE(InfoNumber(info, "Width: "), 1024) << info;
    EXPECT_GE(InfoNumber(info, "Height: "), 700) << info;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The first close shows the exit screen (the layout has an "Exit Button"); closing the window
    // on the exit screen ends the program.
    EXPECT_TRUE(CloseWindow(xvfb.display, std::stoul(id)));
    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 30 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0 && !apptest::FindNuvioWindow(std::chrono::milliseconds(500)).empty())
        CloseWindow(xvfb.display, std::stoul(id));

    if (done == 0 && !WaitForEnd(child, &status, 30))
        FAIL() << "nuvio did not end after its window was closed";
    const std::string report = ReadFile(errors);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
    EXPECT_EQ(report.find("runtime error"), std::string::npos) << report;
}

// Raises `signal` on the main thread at the first tick that finds the start-up drive's library read
// (an empty one here): only a library that was read is saved. A program still ticking long after
// the signal ignored it, and is asked to quit as a user would.
class SignalWatcher : public ShellObserver {
public:
    explicit SignalWatcher(int signal) : m_signal(signal) {}
    void OnRunning() override { m_deadline = Clock::now() + apptest::Patience(); }
    void OnTick() override
    {
        if (!m_sent) {
            loaded = gDatabaseManager && gDatabaseManager->IsStartupDriveLoaded();
            if (loaded || Clock::now() > m_deadline) {
                m_sent = true;
                m_deadline = Clock::now() + apptest::Patience();
                raise(m_signal);
            }
        } else if (Clock::now() > m_deadline) {
            ignored = true;
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
    bool loaded = false;
    bool ignored = false;

private:
    int m_signal;
    bool m_sent = false;
    Clock::time_point m_deadline;
};

// A termination signal (a session ending, Ctrl+C in a terminal) quits through the exit sequence on
// whatever screen is shown: the program ends with status 0 and its library is saved.
TEST_F(ShellOnXvfb, TerminationSignalsQuitAndSaveTheLibrary)
{
    const std::string database = home.root + "/Music/_Vorlan_/database V2";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        std::remove(database.c_str());
        SetScratchPorts({});
        SignalWatcher watcher(signal);
        const int status = RunNuvio(&watcher);
        ASSERT_TRUE(watcher.loaded) << "the library was never read";
        EXPECT_FALSE(watcher.ignored) << "nuvio ignored the signal";
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(std::filesystem::exists(database)) << "the library was not saved";
    }
}

// Whether the process runs a thread named `name` (as /proc tells it).
bool RunsThread(pid_t process, const std::string& name)
{
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/task", ignored)) {
        std::string comm = ReadFile(task.path().string() + "/comm");
        if (comm.substr(0, comm.find('\n')) == name)
            return true;
    }
    return false;
}

// The X server going away (the session ended, the server crashed) while the program sits idle with
// its threads running: the program quits as after a quit request, saving the library and stopping
// every thread before anything is destroyed, and its status tells that the display was lost.
TEST_F(ShellOnXvfb, ALostDisplayQuitsAndSavesTheLibrary)
{
    const std::string database = home.root + "/Music/_Vorlan_/database V2";
    const std::string errors = home.root + "/stderr.txt";
    const pid_t child = StartNuvio(errors);
    ASSERT_GE(child, 0);
    bool idle = !apptest::FindNuvioWindow(2 * apptest::Patience(), child).empty();
    // Up and idle: its housekeeping thread ticks (the thread that outlived its objects at the loss).
    for (const auto end = Clock::now() + apptest::Patience(); idle && !RunsThread(child, "Housekeeping");) {
        idle = Clock::now() < end;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!idle)
        kill(child, SIGKILL);
    ASSERT_TRUE(idle) << "nuvio did not start: " << ReadFile(errors);
    std::remove(database.c_str());

    kill(xvfb.server, SIGKILL);
    waitpid(xvfb.server, nullptr, 0);
    xvfb.server = -1;
    int status = -1;
    ASSERT_TRUE(WaitForEnd(child, &status, int(apptest::Patience().count() / 1000)))
        << "nuvio went on without its display";
    const std::string report = ReadFile(errors);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_EQ(WEXITSTATUS(status), 1) << report;
    EXPECT_TRUE(std::filesystem::exists(database)) << "the library was not saved\n" << report;
    EXPECT_EQ(report.find("Sanitizer"), std::string::npos) << report;
    EXPECT_EQ(report.find("runtime error"), std::string::npos) << report;
}

}  // namespace
