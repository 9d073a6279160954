/*
 * Holds logind's idle lock as an open file descriptor: reporting activity obtains it when none is
 * held, and releasing closes it. One mutex guards the descriptor and the retry state, and stays
 * locked during the bus call.
 */
#include "platform/idle_inhibit.h"

#include <fcntl.h>
#include <mutex>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_lock;
int g_inhibitor = -1;
bool g_asked = false;
int64_t g_lastAskMs = 0;
constexpr int64_t kRetryMs = 60000;

int64_t NowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int TakeInhibitor()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return -1;
    int lock = -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "idle", "Vorlan DJ nuvio", "Playing music",
                           "block") >= 0) {
        int fd = -1;
        // The message owns the descriptor it carries, so a duplicate is taken to outlive the unref
        // below; close-on-exec keeps started programs from holding the lock.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
            lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return lock;
}

}  // namespace

bool PlatformReportUserActivity()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_inhibitor >= 0)
        return true;
    int64_t now = NowMs();
    // After a refusal at 10000 ms, reports up to 69999 return false without a bus call; one at
    // 70000 asks again.
    if (g_asked && now - g_lastAskMs < kRetryMs)
        return false;
    g_asked = true;
    g_lastAskMs = now;
    g_inhibitor = TakeInhibitor();
    return g_inhibitor >= 0;
}

void PlatformReleaseIdleInhibitor()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_inhibitor >= 0)
        close(g_inhibitor);
    g_inhibitor = -1;
    // Lets the next report ask at once, whatever the time of the last one.
    g_asked = false;
}

}  // namespace platform
