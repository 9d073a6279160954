#pragma once
// Helpers of the shell tests: a private Xvfb display, a scratch home folder, running commands.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "tests/support/command.h"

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

// Starts a private Xvfb server; Display() is empty when it could not be started.
class XvfbServer {
public:
    bool Start(const char* screen = "1280x800x24")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        server = fork();
        if (server < 0)
            return false;
        if (server == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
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
        display = ":" + std::string(number, size_t(got - (number[got - 1] == '\n' ? 1 : 0)));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Keep SDL off any session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvio-test-bus", 1);
        return true;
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
