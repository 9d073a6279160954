#include "foundation/realtime_thread.h"

#include <cstdio>
#include <cstdlib>

namespace {
thread_local bool t_realtime = false;
}  // namespace

CRealtimeScope::CRealtimeScope() noexcept : m_previous(t_realtime) { t_realtime = true; }

CRealtimeScope::~CRealtimeScope() { t_realtime = m_previous; }

bool IsRealtimeThread() noexcept { return t_realtime; }

void CheckNotRealtime(const char* what) noexcept
{
#ifndef NDEBUG
    if (t_realtime) {
        // Only async-signal-safe work before the abort: the message is a fixed text.
        std::fputs("nuvio: the audio thread must not block or allocate: ", stderr);
        std::fputs(what, stderr);
        std::fputs("\n", stderr);
        std::abort();
    }
#else
    (void)what;
#endif
}
