// The SDL window adapter on a real X server: a private Xvfb display, checked with xdotool and
// xwininfo. Skipped when Xvfb or the X tools are not installed.
#include "platform/cursor.h"
#include "platform/drag_source.h"
#include "platform/key_map.h"
#include "platform/window.h"

// gtest before Xlib: Xlib defines macros (None, Bool) that gtest uses as names.
#include <gtest/gtest.h>

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/command.h"
#include "tests/support/xvfb.h"

namespace {

bool OnPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

using nuvio_test::Capture;

class XvfbWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "xwininfo"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        display = nuvio_test::StartXvfb("1280x1024x24", &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        std::string error;
        window = platform::PlatformWindow::Create(kTitle, 1100, 720, false, &error);
        ASSERT_NE(window, nullptr) << error;
        window->Canvas().FillRect(window->Canvas().Bounds(), 0x202020);
        window->Canvas().Flush();
        Pump(300);
    }

    void TearDown() override
    {
        window.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    // Lets the window handle its events for a while; returns the first key press seen.
    bool Pump(int milliseconds, platform::PlatformEvent* key = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end) {
            if (!window->WaitEvent(&event, 20))
                continue;
            // Key presses other than the modifier keys themselves (virtual codes 54 to 63).
            if (key && event.kind == platform::PlatformEventKind::KeyDown &&
                (event.keyCode < 54 || event.keyCode > 63)) {
                *key = event;
                return true;
            }
        }
        return false;
    }

    static constexpr const char* kTitle = "Vorlan DJ nuvio";
    pid_t server = -1;
    std::string display;
    std::unique_ptr<platform::PlatformWindow> window;
};

// The window system shows the shape asked for; the shape is remembered across a window that closes
// and a new one that opens, and asking for the shape shown changes nothing.
TEST_F(XvfbWindow, ThePointerTakesTheShapeAskedFor)
{
    using platform::PointerShape;
    platform::SetCursorShape(PointerShape::kResizeLeftRight);
    SDL_Cursor* resize = SDL_GetCursor();
    EXPECT_NE(resize, SDL_GetDefaultCursor());
    platform::SetCursorShape(PointerShape::kResizeLeftRight);
    EXPECT_EQ(SDL_GetCursor(), resize) << "the same shape made a new cursor";
    platform::SetCursorShape(PointerShape::kDropAccepted);
    EXPECT_NE(SDL_GetCursor(), resize);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kDropAccepted);
    window.reset();
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kDropAccepted);
    std::string error;
    window = platform::PlatformWindow::Create(kTitle, 1100, 720, false, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_NE(SDL_GetCursor(), SDL_GetDefaultCursor()) << "the new window lost the shape";
    platform::SetCursorShape(PointerShape::kArrow);
    EXPECT_EQ(platform::GetCursorShape(), PointerShape::kArrow);
}

// The window's own drag loop follows the pointer over the window, reports it leaving, and ends with the
// release where it happened; the events that are not the drag's stay queued in their order, the release
// among them.
TEST_F(XvfbWindow, TheWindowsOwnDragLoopFollowsThePointerToTheRelease)
{
    struct Listener : platform::DragListener {
        void DragOverWindow(int x, int y) override { seen.push_back(std::to_string(x) + "," + std::to_string(y)); }
        void DragLeftWindow() override { seen.push_back("left"); }
        int DragIdle() override { return 0; }
        std::vector<std::string> seen;
    } listener;
    const Uint32 id = SDL_GetWindowID(window->GetSDLWindow());
    auto motion = [&](int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    };
    ASSERT_TRUE(platform::PlatformPushUserEvent(7, 70));
    motion(100, 100);
    motion(2000, 100);
    motion(300, 200);
    SDL_Event up{};
    up.type = SDL_MOUSEBUTTONUP;
    up.button.windowID = id;
    up.button.button = SDL_BUTTON_LEFT;
    up.button.x = 310;
    up.button.y = 210;
    SDL_PushEvent(&up);
    const platform::DragResult result = platform::RunWindowDrag(&listener);
    EXPECT_EQ(result.end, platform::DragEnd::kDroppedInWindow);
    EXPECT_EQ(result.x, 310);
    EXPECT_EQ(result.y, 210);
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"100,100", "left", "300,200"}));
    // What the queue holds now, in order (the window system's own events left out).
    std::vector<std::string> after;
    SDL_Event queued;
    while (SDL_PeepEvents(&queued, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (queued.type == SDL_MOUSEBUTTONUP)
            after.push_back("release");
        else if (queued.type >= SDL_USEREVENT)
            after.push_back("user " + std::to_string(queued.user.code));
        else if (queued.type == SDL_MOUSEMOTION)
            after.push_back("motion");
    }
    EXPECT_EQ(after, (std::vector<std::string>{"user 7", "release"}));

    // Escape cancels; the pointer that was over the window is reported leaving.
    listener.seen.clear();
    motion(50, 60);
    SDL_Event escape{};
    escape.type = SDL_KEYDOWN;
    escape.key.windowID = id;
    escape.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&escape);
    EXPECT_EQ(platform::RunWindowDrag(&listener).end, platform::DragEnd::kCancelled);
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"50,60", "left"}));
}

TEST_F(XvfbWindow, TitleSizeAndTranslatedKeys)
{
    const std::string id = Capture(std::string("xdotool search --name '^") + kTitle + "$' 2>/dev/null");
    ASSERT_FALSE(id.empty()) << "no window titled " << kTitle;
    const unsigned long windowId = std::stoul(id);
    EXPECT_EQ(windowId, window->NativeWindowId());
    const std::string info = Capture("xwininfo -id " + std::to_string(windowId));
    EXPECT_NE(info.find("Width: 1100"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 720"), std::string::npos) << info;

    Capture("xdotool windowfocus --sync " + std::to_string(windowId) + " 2>/dev/null");
    Pump(100);
    const struct {
        const char* keys;
        int code;
        uint16_t modifiers;
    } cases[] = {{"s", 1, 0}, {"ctrl+s", 1, platform::kMacCommandKeyBit}, {"KP_Enter", 76, 0}, {"Up", 126, 0}};
    for (const auto& c : cases) {
        Capture(std::string("xdotool key --clearmodifiers ") + c.keys);
        platform::PlatformEvent key;
        ASSERT_TRUE(Pump(2000, &key)) << "no key event for " << c.keys;
        EXPECT_EQ(key.keyCode, c.code) << c.keys;
        EXPECT_EQ(key.modifiers & ~platform::kMacCapsLockBit, c.modifiers) << c.keys;
    }
}

TEST_F(XvfbWindow, FilesDroppedTogetherArriveAsOneDropWhereTheOtherProgramsPointerWas)
{
    // Another program's drag says where its pointer is over the window (desktop coordinates); the
    // window's own pointer stays where it was, since the other program holds the pointer meanwhile.
    Display* other = XOpenDisplay(display.c_str());
    ASSERT_NE(other, nullptr);
    int left = 0, top = 0;
    window->GetPosition(&left, &top);
    XEvent position{};
    position.xclient.type = ClientMessage;
    position.xclient.window = Window(window->NativeWindowId());
    position.xclient.message_type = XInternAtom(other, "XdndPosition", False);
    position.xclient.format = 32;
    position.xclient.data.l[2] = long(((left + 300) << 16) | (top + 200));
    XSendEvent(other, position.xclient.window, False, NoEventMask, &position);
    XFlush(other);
    XCloseDisplay(other);
    Pump(300);

    auto push = [](Uint32 type, const char* file) {
        SDL_Event e{};
        e.type = type;
        e.drop.file = file ? SDL_strdup(file) : nullptr;
        e.drop.windowID = 0;
        SDL_PushEvent(&e);
    };
    push(SDL_DROPBEGIN, nullptr);
    push(SDL_DROPFILE, "/music/a.mp3");
    push(SDL_DROPFILE, "/music/b.wav");
    push(SDL_DROPCOMPLETE, nullptr);
    platform::PlatformEvent event;
    std::vector<platform::PlatformEvent> drops;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < end)
        if (window->WaitEvent(&event, 20) && event.kind == platform::PlatformEventKind::FileDropped)
            drops.push_back(event);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].files, (std::vector<std::string>{"/music/a.mp3", "/music/b.wav"}));
    EXPECT_EQ(drops[0].x, 300);
    EXPECT_EQ(drops[0].y, 200);
}

// The X server shows the canvas, on a screen of the canvas's own format (drawn in place) and on a
// 16-bit one (converted), before and after a new window size: read back from the server. The
// colours are exact in 16 bits.
TEST(XvfbPresent, TheServerShowsTheCanvasOnEveryScreenDepth)
{
    if (!OnPath("Xvfb"))
        GTEST_SKIP() << "Xvfb is not installed";
    for (const char* screen : {"1280x1024x24", "1280x1024x16"}) {
        SCOPED_TRACE(screen);
        pid_t server = -1;
        const std::string display = nuvio_test::StartXvfb(screen, &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        Display* x = XOpenDisplay(display.c_str());
        std::string error;
        auto window = platform::PlatformWindow::Create("present", 1024, 700, false, &error);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(window, nullptr) << error;
        platform::PlatformCanvas& canvas = window->Canvas();
        // Every pixel the server holds for the window, against the canvas, channel by channel in the
        // bits the screen keeps.
        auto serverShowsCanvas = [&] {
            platform::PlatformEvent event;
            while (window->PollEvent(&event)) {  // an exposure makes it all dirty again
            }
            canvas.Flush();
            XImage* image =
                XGetImage(x, window->NativeWindowId(), 0, 0, canvas.Width(), canvas.Height(), AllPlanes, ZPixmap);
            if (!image)
                return std::string("no image");
            auto channel = [](unsigned long value, unsigned long mask) {
                int shift = 0, bits = 0;
                while (mask && !(mask & 1)) {
                    mask >>= 1;
                    ++shift;
                }
                while (mask & (1ul << bits))
                    ++bits;
                return unsigned(((value >> shift) & mask) << (8 - bits)) & 0xFF;
            };
            std::string wrong;
            for (int py = 0; py < canvas.Height() && wrong.empty(); ++py)
                for (int px = 0; px < canvas.Width() && wrong.empty(); ++px) {
                    const unsigned long v = XGetPixel(image, px, py);
                    const uint32_t shown = (channel(v, image->red_mask) << 16) | (channel(v, image->green_mask) << 8) |
                                           channel(v, image->blue_mask);
                    if (shown != (canvas.GetPixel(px, py) & 0xFFFFFF))
                        wrong = std::to_string(px) + "," + std::to_string(py) + " shows " + std::to_string(shown);
                }
            XDestroyImage(image);
            return wrong;
        };
        canvas.FillRect(canvas.Bounds(), 0x284060);
        canvas.FillRect({10, 10, 200, 100}, 0xF80000);
        canvas.FillRect({300, 200, 310, 690}, 0x00FC00);
        canvas.FillRect({1000, 0, 1024, 700}, 0x0000F8);
        EXPECT_EQ(serverShowsCanvas(), "");

        window->SetContentSize(1100, 760);
        platform::PlatformEvent event;
        while (window->WaitEvent(&event, 5000) && event.kind != platform::PlatformEventKind::Resized) {
        }
        ASSERT_EQ(event.kind, platform::PlatformEventKind::Resized);
        canvas.FillRect(canvas.Bounds(), 0x808080);
        canvas.FillRect({1050, 700, 1100, 760}, 0xF800F8);
        EXPECT_EQ(serverShowsCanvas(), "");

        window.reset();
        XCloseDisplay(x);
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
}

}  // namespace
