#pragma once
// Helpers of the shell tests: a private Xvfb display, a scratch home folder, running commands.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/command.h"
#include "tests/support/patience.h"
#include "tests/support/xvfb.h"

namespace apptest {

inline bool OnPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

using nuvio_test::Capture;

// A fresh folder used as $HOME and $XDG_CONFIG_HOME, so the support folder and the preferences of
// a test never touch the user's own.
class ScratchHome {
public:
    ScratchHome()
    {
        char pattern[] = "/tmp/nuvio-app-test-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/Music");
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/.config").c_str(), 1);
    }
    ~ScratchHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

using nuvio_test::Patience;

// The program's window on the test's display, once it is mapped; empty when none came within `patience`
// (twice Patience() unless given: a start-up on a loaded machine is the slowest thing the tests wait for)
// or when the program `child` (if given) ended first.
inline std::string FindNuvioWindow(std::chrono::milliseconds patience = 2 * Patience(), pid_t child = -1)
{
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        siginfo_t ended{};  // left waitable for the caller
        if (child > 0 && waitid(P_PID, id_t(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child)
            return std::string();
        const std::string id = Capture("xdotool search --name '^Vorlan DJ nuvio$' 2>/dev/null | head -1");
        if (!id.empty())
            return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

// Starts a private Xvfb server; Display() is empty when it could not be started.
class XvfbServer {
public:
    bool Start(const char* screen = "1280x800x24")
    {
        display = nuvio_test::StartXvfb(screen, &server);
        return !display.empty();
    }
    ~XvfbServer()
    {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    pid_t server = -1;
    std::string display;
};

}  // namespace apptest
