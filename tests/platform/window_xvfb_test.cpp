// The SDL window adapter on a real X server: a private Xvfb display, checked with xdotool and
// xwininfo. Skipped when Xvfb or the X tools are not installed.
#include "platform/key_map.h"
#include "platform/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/command.h"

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
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number when it is ready to accept clients.
        char number[16] = {};
        ssize_t got = 0;
        for (ssize_t n;
             got < ssize_t(sizeof number) - 1 && (n = read(fds[0], number + got, sizeof number - 1 - got)) > 0;)
            got += n;
        close(fds[0]);
        if (got <= 0)
            GTEST_SKIP() << "Xvfb did not start";
        display = ":" + std::string(number, size_t(got - (number[got - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Keep SDL off any session bus: without an address libdbus would try to start one for the
        // private display (and leaks a buffer doing so).
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvio-test-bus", 1);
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

}  // namespace
