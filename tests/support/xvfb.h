#pragma once
// A private Xvfb server for a test: started with -displayfd so that no display number is guessed, with
// SDL pointed at it and kept off any session bus (without an address libdbus would try to start one
// for the private display, and leaks a buffer doing so).

#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace nuvio_test {

// Starts Xvfb with the screen `screen` ("WxHxD") and sets DISPLAY, SDL_VIDEODRIVER and the bus address.
// Returns: the display (":N"), or an empty string when the server did not start. `*server` is the
// server's process id (-1 when none was started); the caller ends it.
inline std::string StartXvfb(const char* screen, pid_t* server)
{
    *server = -1;
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    *server = fork();
    if (*server < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string();
    }
    if (*server == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: a test that closes its last window and opens another must not meet the server
        // while it resets (a loaded machine makes that reset long enough to refuse the connection).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ssize_t got = 0;
    // The number ends with a line feed: read up to it, not up to the pipe's end, which any other
    // process that inherited the pipe's write end would hold open.
    for (ssize_t n; got < ssize_t(sizeof number) - 1 && (got == 0 || number[got - 1] != '\n') &&
                    (n = read(fds[0], number + got, sizeof number - 1 - got)) > 0;)
        got += n;
    close(fds[0]);
    if (got <= 0)
        return std::string();
    const std::string display = ":" + std::string(number, size_t(got - (number[got - 1] == '\n' ? 1 : 0)));
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nuvio-test-bus", 1);
    return display;
}

}  // namespace nuvio_test
