// Drags out of the window over XDND on a private Xvfb display: another program's window (a child
// process here) gets the files as a text/uri-list, a drag back over the window drops inside, a
// refusing target ends the drag without a drop. The pointer is driven with xdotool, each move played
// once the previous one has been answered (the target reports every status it sent, the listener
// every position), never after a fixed time. Also the file URI encoding, without a display. Skipped
// when Xvfb or xdotool is not installed.
#include "platform/drag_source.h"
#include "platform/window.h"

#include "tests/support/command.h"
#include "tests/support/patience.h"
#include "tests/support/xvfb.h"

// gtest before Xlib: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(DragSourceUri, FileUrisArePercentEncoded)
{
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/music/a.mp3", "file:///music/a.mp3"},
        {"/music/My Mix #1 (100%).flac", "file:///music/My%20Mix%20%231%20%28100%25%29.flac"},
        {"/m/caf\xC3\xA9\r\n.wav", "file:///m/caf%C3%A9%0D%0A.wav"},  // line breaks cannot split the list
        {"relative/a.mp3", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FileUri(c.path), c.uri) << c.path;
    EXPECT_EQ(platform::UriList({"file:///a", "", "file:///b"}), "file:///a\r\nfile:///b\r\n");
}

TEST(DragSourceUri, NoWindowStartsNothing)
{
    EXPECT_EQ(platform::RunDrag({"file:///a"}, nullptr).end, platform::DragEnd::kUnavailable);
}

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Another program that takes drops: an XDND-aware window at (0, 0), 100 x 100, that accepts (or
// refuses) the drag, fetches the text/uri-list at the drop and writes what it saw to `out`. With
// `proxy` the window hands its drop messages to an unmapped proxy window (which is the aware one).
// Each status it sends is on the server before a byte on `answered` tells so.
[[noreturn]] void RunTarget(const std::string& name, bool accept, bool proxy, int ready, int out, int answered)
{
    Display* d = XOpenDisplay(name.c_str());
    if (!d)
        _exit(1);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
    auto atom = [d](const char* n) { return XInternAtom(d, n, False); };
    const long version = 5;
    Window aware = w;
    if (proxy) {
        aware = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        for (Window on : {w, aware})
            XChangeProperty(d, on, atom("XdndProxy"), XA_WINDOW, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&aware), 1);
    }
    XChangeProperty(d, aware, atom("XdndAware"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    XMapWindow(d, w);
    XSync(d, False);
    if (write(ready, "r", 1) != 1)
        _exit(1);
    std::string seen;
    auto reply = [&](Window to, Atom type, long l1, long l2, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = to;
        e.xclient.message_type = type;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(w);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, to, False, NoEventMask, &e);
        XFlush(d);
    };
    Window source = 0;
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionNotify) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* value = nullptr;
            if (e.xselection.property != None &&
                XGetWindowProperty(d, w, e.xselection.property, 0, 65536, True, AnyPropertyType, &type, &format, &count,
                                   &after, &value) == Success &&
                value) {
                seen += "data:" + std::string(reinterpret_cast<char*>(value), count) + "\n";
                XFree(value);
            }
            reply(source, atom("XdndFinished"), 1, long(atom("XdndActionCopy")), 0);
            // The server has the answer before this program goes (and its connection with it).
            XSync(d, False);
            break;
        }
        if (e.type != ClientMessage)
            continue;
        const long* l = e.xclient.data.l;
        const Atom type = e.xclient.message_type;
        if (type == atom("XdndEnter")) {
            source = Window(l[0]);
            seen += "enter:" + std::to_string(l[1] >> 24);
            for (int i = 2; i < 5; ++i)
                if (l[i]) {
                    char* n = XGetAtomName(d, Atom(l[i]));
                    seen += std::string(" ") + n;
                    XFree(n);
                }
            seen += "\n";
        } else if (type == atom("XdndPosition")) {
            reply(source, atom("XdndStatus"), accept ? 1 : 0, 0, accept ? long(atom("XdndActionCopy")) : 0);
            XSync(d, False);
            if (write(answered, "s", 1) != 1)
                _exit(1);
        } else if (type == atom("XdndLeave")) {
            seen += "leave\n";
            break;
        } else if (type == atom("XdndDrop")) {
            XConvertSelection(d, atom("XdndSelection"), atom("text/uri-list"), atom("NUVIO_DROP"), w, Time(l[2]));
            XFlush(d);
        }
    }
    if (write(out, seen.data(), seen.size()) < 0)
        _exit(1);
    _exit(0);
}

class Recorder : public platform::DragListener {
public:
    void DragOverWindow(int x, int y) override
    {
        lastX = x;
        lastY = y;
        ++over;
    }
    void DragLeftWindow() override { ++left; }
    int DragIdle() override
    {
        ++idle;
        return idleEveryMs;
    }
    // Read by the thread that plays the pointer's moves.
    std::atomic<int> over{0}, left{0}, lastX{-1}, lastY{-1}, idle{0};
    int idleEveryMs = 0;  // no periodic work unless a test asks for it
};

class XvfbDrag : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        display = nuvio_test::StartXvfb("1280x1024x24", &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        std::string error;
        window = platform::PlatformWindow::Create("Vorlan DJ nuvio", 1100, 720, false, &error);
        ASSERT_NE(window, nullptr) << error;
        window->Canvas().FillRect(window->Canvas().Bounds(), 0x202020);
        window->Canvas().Flush();
        Pump(300);
        SDL_GetWindowPosition(window->GetSDLWindow(), &windowX, &windowY);
    }

    void TearDown() override
    {
        if (target > 0) {
            kill(target, SIGKILL);
            waitpid(target, nullptr, 0);
        }
        if (targetAnswered >= 0)
            close(targetAnswered);
        window.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end)
            window->WaitEvent(&event, 20);
    }

    void StartTarget(bool accept, bool proxy = false)
    {
        int ready[2], out[2], answered[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(answered), 0);
        target = fork();
        ASSERT_GE(target, 0);
        if (target == 0) {
            close(ready[0]);
            close(out[0]);
            close(answered[0]);
            RunTarget(display, accept, proxy, ready[1], out[1], answered[1]);
        }
        close(ready[1]);
        close(out[1]);
        close(answered[1]);
        targetOut = out[0];
        if (targetAnswered >= 0)
            close(targetAnswered);
        targetAnswered = answered[0];
        statuses = 0;
        char c = 0;
        pollfd fd{ready[0], POLLIN, 0};
        ASSERT_EQ(poll(&fd, 1, int(nuvio_test::Patience().count())), 1);
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
    }

    // Whether a click after the drag reaches the window as a press (the window must not still take
    // the drag's button for held).
    bool ClickReachesWindow()
    {
        Pump(100);
        nuvio_test::Capture("xdotool mousemove " + std::to_string(windowX + 300) + " " + std::to_string(windowY + 300) +
                            " click 1");
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end)
            if (window->WaitEvent(&event, 20) && event.kind == platform::PlatformEventKind::MouseDown)
                return true;
        return false;
    }

    // Where a click made after the drag, without moving the pointer, reaches the window (false when
    // no press comes): the window must know where the drag left the pointer.
    bool ClickInPlace(int* x, int* y)
    {
        Pump(100);
        nuvio_test::Capture("xdotool click 1");
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end)
            if (window->WaitEvent(&event, 20) && event.kind == platform::PlatformEventKind::MouseDown) {
                *x = event.x;
                *y = event.y;
                return true;
            }
        return false;
    }

    // What the target saw (waits until it has finished).
    std::string TargetSaw()
    {
        std::string seen;
        char buffer[512];
        for (;;) {
            pollfd fd{targetOut, POLLIN, 0};
            if (poll(&fd, 1, int(nuvio_test::Patience().count())) != 1)
                break;
            const ssize_t n = read(targetOut, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, size_t(n));
        }
        close(targetOut);
        return seen;
    }

    // Waits (at most the patience) until `done` holds. Returns: whether it did.
    static bool WaitFor(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Whether the target has sent `count` statuses so far (reads its reports without blocking).
    bool TargetAnswered(int count)
    {
        pollfd fd{targetAnswered, POLLIN, 0};
        char buffer[16];
        while (statuses < count && poll(&fd, 1, 0) == 1) {
            const ssize_t n = read(targetAnswered, buffer, sizeof buffer);
            if (n <= 0)
                break;
            statuses += int(n);
        }
        return statuses >= count;
    }

    // One pointer action of xdotool, played once the previous one's answer has come.
    struct Move {
        std::string action;
        std::function<bool()> answered;
    };

    // Presses the button inside the window, then runs the drag while xdotool plays `moves` (the last
    // being the release).
    platform::DragResult Drag(const std::vector<std::string>& uris, const std::vector<Move>& moves, Recorder* recorder)
    {
        nuvio_test::Capture("xdotool mousemove " + std::to_string(windowX + 500) + " " + std::to_string(windowY + 300) +
                            " mousedown 1");
        // The window has the press before the drag starts.
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        platform::PlatformEvent event;
        bool pressed = false;
        while (!pressed && std::chrono::steady_clock::now() < end)
            pressed = window->WaitEvent(&event, 20) && event.kind == platform::PlatformEventKind::MouseDown;
        EXPECT_TRUE(pressed) << "the press never reached the window";
        // The moves start once the drag holds the pointer: it reports the pointer over the window first.
        std::atomic<bool> played{true};
        std::thread player([&] {
            bool ok = WaitFor([&] { return recorder->over.load() > 0; });
            for (const Move& move : moves) {
                nuvio_test::Capture("xdotool " + move.action);
                if (move.answered)
                    ok = WaitFor(move.answered) && ok;
            }
            played = ok;
        });
        const platform::DragResult result = platform::RunDrag(uris, recorder, int(nuvio_test::Patience().count()));
        player.join();
        EXPECT_TRUE(played.load()) << "a move went unanswered";
        return result;
    }

    // Over the target (an answered position), a little further (answered again), then the release.
    std::vector<Move> OverTheTarget()
    {
        return {{"mousemove 50 50", [this] { return TargetAnswered(1); }},
                {"mousemove 52 52", [this] { return TargetAnswered(2); }},
                {"mouseup 1", nullptr}};
    }

    pid_t server = -1, target = -1;
    int targetOut = -1, targetAnswered = -1;
    int statuses = 0;  // statuses the target reported, counted by the player thread during a drag
    std::string display;
    std::unique_ptr<platform::PlatformWindow> window;
    int windowX = 0, windowY = 0;
};

TEST_F(XvfbDrag, AnotherProgramGetsTheFilesAsAUriList)
{
    // Directly, and through a proxy window of the target.
    for (bool proxy : {false, true}) {
        StartTarget(true, proxy);
        Recorder recorder;
        const std::vector<std::string> uris = {platform::FileUri("/music/a b.mp3"), platform::FileUri("/music/c.flac")};
        const platform::DragResult result = Drag(uris, OverTheTarget(), &recorder);
        EXPECT_EQ(result.end, platform::DragEnd::kDroppedOutside) << proxy;
        EXPECT_EQ(TargetSaw(), "enter:5 text/uri-list\ndata:file:///music/a%20b.mp3\r\nfile:///music/c.flac\r\n\n")
            << proxy;
        EXPECT_GE(recorder.over.load(), 1);  // it began over the window
        EXPECT_EQ(recorder.left.load(), 1);
        EXPECT_TRUE(ClickReachesWindow());
        kill(target, SIGKILL);
        waitpid(target, nullptr, 0);
        target = -1;
    }
}

TEST_F(XvfbDrag, ReleasedOverTheWindowDropsInside)
{
    StartTarget(true);
    Recorder recorder;
    const std::string back = std::to_string(windowX + 600) + " " + std::to_string(windowY + 400);
    const platform::DragResult result =
        Drag({platform::FileUri("/music/a.mp3")},
             {{"mousemove 50 50", [this] { return TargetAnswered(1); }},
              {"mousemove " + back, [&] { return recorder.lastX.load() == 600 && recorder.lastY.load() == 400; }},
              {"mouseup 1", nullptr}},
             &recorder);
    EXPECT_EQ(result.end, platform::DragEnd::kDroppedInWindow);
    EXPECT_EQ(result.x, 600);
    EXPECT_EQ(result.y, 400);
    EXPECT_EQ(recorder.lastX.load(), 600);
    EXPECT_EQ(recorder.lastY.load(), 400);
    EXPECT_EQ(TargetSaw(), "enter:5 text/uri-list\nleave\n");
    int x = -1, y = -1;
    EXPECT_TRUE(ClickInPlace(&x, &y));
    EXPECT_EQ(x, 600) << "the click after the drop went where the drag began";
    EXPECT_EQ(y, 400);
    EXPECT_TRUE(ClickReachesWindow());
}

// The program's periodic work goes on while the drag holds the pointer: with the pointer at rest and
// between its moves, at the pace the listener asks for; a listener without any is asked once.
TEST_F(XvfbDrag, TheProgramsPeriodicWorkRunsWhileThePointerRests)
{
    StartTarget(true);
    Recorder recorder;
    recorder.idleEveryMs = 5;
    const std::string inside = std::to_string(windowX + 520) + " " + std::to_string(windowY + 320);
    int before = 0;
    const platform::DragResult result =
        Drag({platform::FileUri("/music/a.mp3")},
             {{"mousemove " + inside,
               [&] {
                   before = recorder.idle.load();
                   return recorder.lastX.load() == 520;
               }},
              // Nothing moves: the work still comes round, again and again.
              {"mousemove " + inside, [&] { return recorder.idle.load() >= before + 5; }},
              {"mouseup 1", nullptr}},
             &recorder);
    EXPECT_EQ(result.end, platform::DragEnd::kDroppedInWindow);
    EXPECT_GE(recorder.idle.load(), before + 5);

    Recorder without;  // answers 0: no periodic work
    const platform::DragResult plain = Drag(
        {}, {{"mousemove " + inside, [&] { return without.lastX.load() == 520; }}, {"mouseup 1", nullptr}}, &without);
    EXPECT_EQ(plain.end, platform::DragEnd::kDroppedInWindow);
    EXPECT_EQ(without.idle.load(), 1);
}

TEST_F(XvfbDrag, RefusedOrNothingToOfferEndsWithoutADrop)
{
    const struct {
        bool accept;
        std::vector<std::string> uris;
        const char* saw;
    } cases[] = {
        {false, {platform::FileUri("/music/a.mp3")}, "enter:5 text/uri-list\nleave\n"},
        {true, {}, ""},  // a crate: other programs are not even told
    };
    for (const auto& c : cases) {
        StartTarget(c.accept);
        Recorder recorder;
        // Without files the target is never told: the pointer's leaving the window is the answer.
        const std::vector<Move> moves =
            c.uris.empty() ? std::vector<Move>{{"mousemove 50 50", [&] { return recorder.left.load() > 0; }},
                                               {"mousemove 52 52", nullptr},
                                               {"mouseup 1", nullptr}}
                           : OverTheTarget();
        const platform::DragResult result = Drag(c.uris, moves, &recorder);
        EXPECT_EQ(result.end, platform::DragEnd::kCancelled) << c.accept;
        if (!c.accept) {
            EXPECT_EQ(TargetSaw(), c.saw);
        } else {
            kill(target, SIGKILL);
            EXPECT_EQ(TargetSaw(), c.saw);
        }
        waitpid(target, nullptr, 0);
        target = -1;
    }
}

}  // namespace
