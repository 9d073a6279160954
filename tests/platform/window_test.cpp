// The SDL window adapter on SDL's offscreen driver: no display needed.
#include "platform/key_map.h"
#include "platform/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Gives each test a window of its own. When SetUp skips, gtest does not run the test body, so the
// tests use the window without checking it for null.
class OffscreenWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL reads this variable when its video part starts, so it has to be set before Create.
        // The last argument replaces a value that is already there.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        std::string error;
        window = platform::PlatformWindow::Create("Offscreen test", 800, 600, false, &error);
        if (!window)
            GTEST_SKIP() << "SDL offscreen driver unavailable: " << error;
    }
    std::unique_ptr<platform::PlatformWindow> window;
};

TEST_F(OffscreenWindow, MinimumSizeAndBackBuffer)
{
    // SetUp asked for 800 by 600, so these bounds show that the minimum size wins over a smaller
    // request.
    EXPECT_GE(window->ContentWidth(), 1024);
    EXPECT_GE(window->ContentHeight(), 700);
    EXPECT_EQ(window->Canvas().Width(), window->ContentWidth());
    EXPECT_EQ(window->Canvas().Height(), window->ContentHeight());
    EXPECT_EQ(window->Canvas().Depth(), 32);
}

TEST_F(OffscreenWindow, FlushShowsTheDirtyPart)
{
    platform::PlatformCanvas& canvas = window->Canvas();
    canvas.FillRect(canvas.Bounds(), 0x000000);
    // The first flush uses up the dirty area of the full fill, leaving only the small rectangle
    // for the second one to show.
    canvas.Flush();
    canvas.FillRect({10, 20, 30, 40}, 0x3366CC);
    ASSERT_TRUE(canvas.Flush());
    SDL_Surface* screen = SDL_GetWindowSurface(window->GetSDLWindow());
    ASSERT_NE(screen, nullptr);
    // SDL requires some surfaces to be locked before their pixels are read.
    SDL_LockSurface(screen);
    auto pixel = [&](int x, int y) {
        const Uint32 v =
            *reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(screen->pixels) + y * screen->pitch + x * 4);
        Uint8 r, g, b;
        // Decoding through the surface's own format keeps the check independent of the channel
        // order of the screen.
        SDL_GetRGB(v, screen->format, &r, &g, &b);
        return (Uint32(r) << 16) | (Uint32(g) << 8) | b;
    };
    EXPECT_EQ(pixel(10, 20), 0x3366CCu);
    EXPECT_EQ(pixel(29, 39), 0x3366CCu);
    // The right and bottom edges are exclusive: {10, 20, 30, 40} ends at pixel (29, 39), and (30,
    // 40) keeps the black of the first fill.
    EXPECT_EQ(pixel(30, 40), 0x000000u);
    SDL_UnlockSurface(screen);
}

// The canvas draws into the window's screen copy, which SDL replaces after a size change: a change
// and back, made before the window saw either, keeps the picture; a real new size gives a cleared
// canvas of that size whose drawing reaches the new copy.
TEST_F(OffscreenWindow, ThePictureSurvivesTheScreenCopyBeingReplaced)
{
    platform::PlatformCanvas& canvas = window->Canvas();
    auto screenShowsCanvas = [&] {
        // The surface is fetched again on every call, because a pointer from before a size change
        // may belong to a copy SDL has replaced.
        SDL_Surface* screen = SDL_GetWindowSurface(window->GetSDLWindow());
        if (!screen || screen->w != canvas.Width() || screen->h != canvas.Height())
            return false;
        for (int y = 0; y < screen->h; ++y)
            for (int x = 0; x < screen->w; ++x) {
                const Uint32 v = *reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(screen->pixels) +
                                                                  y * screen->pitch + x * 4);
                Uint8 r, g, b;
                SDL_GetRGB(v, screen->format, &r, &g, &b);
                // The mask drops the canvas's top byte, which the screen value built here does not
                // have.
                if (((Uint32(r) << 16) | (Uint32(g) << 8) | b) != (canvas.GetPixel(x, y) & 0xFFFFFF))
                    return false;
            }
        return true;
    };
    const int width = canvas.Width(), height = canvas.Height();
    canvas.FillRect(canvas.Bounds(), 0x102030);
    canvas.FillRect({100, 100, 300, 200}, 0xC08040);
    canvas.Flush();
    ASSERT_TRUE(screenShowsCanvas());

    // No event is read between the two calls, so the window ends at its old size without having
    // handled either change.
    window->SetContentSize(width + 100, height + 50);
    window->SetContentSize(width, height);
    // Only this small square is drawn anew, so the full comparison below passes only if the older
    // picture reaches the screen copy as well.
    canvas.FillRect({0, 0, 10, 10}, 0x00FF00);
    ASSERT_TRUE(canvas.Flush());
    EXPECT_EQ(canvas.GetPixel(150, 150), 0xC08040u);
    EXPECT_EQ(canvas.GetPixel(5, 5), 0x00FF00u);
    EXPECT_EQ(canvas.GetPixel(width - 1, height - 1), 0x102030u);
    EXPECT_TRUE(screenShowsCanvas());

    window->SetContentSize(width + 100, height + 50);
    platform::PlatformEvent event;
    // Ends at the Resized event, or once 2000 ms pass without any event; the assertion after it
    // tells the two apart.
    while (window->WaitEvent(&event, 2000) && event.kind != platform::PlatformEventKind::Resized) {
    }
    ASSERT_EQ(event.kind, platform::PlatformEventKind::Resized);
    ASSERT_EQ(canvas.Width(), width + 100);
    EXPECT_EQ(canvas.GetPixel(150, 150), 0u);
    // This rectangle lies wholly outside the old size, so it can only appear if both the canvas
    // and the screen copy have grown.
    canvas.FillRect({width, height, width + 100, height + 50}, 0x3366CC);
    ASSERT_TRUE(canvas.Flush());
    EXPECT_TRUE(screenShowsCanvas());
}

TEST_F(OffscreenWindow, EventsAreTranslated)
{
    platform::PlatformEvent event;
    // Empties the queue of start-up events, so that the waits below meet the pushed events first.
    while (window->PollEvent(&event)) {
    }
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_KP_ENTER;
    key.key.keysym.sym = SDLK_KP_ENTER;
    // The left Control key is expected to arrive as the Mac command bit, and the keypad's Enter as
    // key code 76.
    key.key.keysym.mod = KMOD_LCTRL | KMOD_LSHIFT;
    key.key.repeat = 1;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    ASSERT_TRUE(platform::PlatformPushUserEvent(7, 1234));
    ASSERT_TRUE(window->WaitEvent(&event, 1000));
    EXPECT_EQ(event.kind, platform::PlatformEventKind::KeyDown);
    EXPECT_EQ(event.keyCode, 76);
    EXPECT_EQ(event.modifiers, platform::kMacCommandKeyBit | platform::kMacShiftKeyBit);
    EXPECT_TRUE(event.repeat);
    ASSERT_TRUE(window->WaitEvent(&event, 1000));
    EXPECT_EQ(event.kind, platform::PlatformEventKind::User);
    EXPECT_EQ(event.userCode, 7);
    EXPECT_EQ(event.userData, 1234);

    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    // In SDL 2 the receiver of a drop event releases the name with SDL_free, so it must come from
    // SDL's allocator and not be a literal.
    drop.drop.file = SDL_strdup("/tmp/song one.mp3");
    ASSERT_EQ(SDL_PushEvent(&drop), 1);
    ASSERT_TRUE(window->WaitEvent(&event, 1000));
    EXPECT_EQ(event.kind, platform::PlatformEventKind::FileDropped);
    EXPECT_EQ(event.text, "/tmp/song one.mp3");

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    ASSERT_TRUE(window->WaitEvent(&event, 1000));
    EXPECT_EQ(event.kind, platform::PlatformEventKind::Quit);
    // Everything pushed has been read, so this wait runs out and returns false.
    EXPECT_FALSE(window->WaitEvent(&event, 10));
}

}  // namespace

namespace {

// Without a reachable display SDL would fall back to its offscreen driver, whose window nobody sees: the
// window is refused with the reason (the program says it on stderr and ends), unless that driver was
// asked for.
TEST(WindowWithoutDisplay, IsRefusedWithTheReason)
{
    const char* saved = getenv("DISPLAY");
    // Copied at once, because the pointer from getenv may no longer hold once the environment is
    // changed below.
    const std::string display = saved ? saved : "";
    // The fixture above sets this to "offscreen" in the same process, and with it left in place
    // the driver would count as asked for.
    unsetenv("SDL_VIDEODRIVER");
    // Keeps SDL from reaching a Wayland session instead of the X display under test.
    unsetenv("WAYLAND_DISPLAY");
    // No session bus: SDL's desktop-bus probe would keep memory of libdbus's to the end.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvio-test-bus", 1);
    setenv("DISPLAY", ":4242", 1);
    std::string error;
    std::unique_ptr<platform::PlatformWindow> window =
        platform::PlatformWindow::Create("No display", 800, 600, false, &error);
    EXPECT_FALSE(window);
    EXPECT_EQ(error, "the X display \":4242\" cannot be reached");
    unsetenv("DISPLAY");
    window = platform::PlatformWindow::Create("No display", 800, 600, false, &error);
    EXPECT_FALSE(window);
    EXPECT_EQ(error, "no display is set (DISPLAY is empty)");
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
