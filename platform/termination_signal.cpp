#include "platform/termination_signal.h"

#include <SDL.h>

#include <atomic>
#include <csignal>

namespace platform {

namespace {

// Lock-free, so the handler may set it (async-signal-safe).
std::atomic<int> g_requests{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnTerminationSignal(int) { g_requests.fetch_add(1, std::memory_order_relaxed); }

constexpr int kSignals[] = {SIGTERM, SIGINT};

}  // namespace

bool InstallTerminationHandlers()
{
    // The window system library would turn these signals into a window-close event, which only
    // shows the exit screen.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = &OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : kSignals)
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

void RemoveTerminationHandlers()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

bool TakeTerminationRequest() { return g_requests.exchange(0, std::memory_order_relaxed) != 0; }

bool IsTerminationRequested() { return g_requests.load(std::memory_order_relaxed) != 0; }

}  // namespace platform
