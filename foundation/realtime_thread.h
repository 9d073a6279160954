#pragma once
// The real-time threads (the audio callback and the render it runs) mark themselves for the time they
// render, so that code which must never run there can tell: a pool that would grow instead reports
// empty, and in debug and test builds a blocking lock or a pool growth on such a thread aborts the
// program at once, so the mistake fails a test instead of glitching a set.
// Thread: any; the mark is the calling thread's own.

class CRealtimeScope {
public:
    // Marks the calling thread real-time until the scope ends (scopes nest).
    CRealtimeScope() noexcept;
    ~CRealtimeScope();
    CRealtimeScope(const CRealtimeScope&) = delete;
    CRealtimeScope& operator=(const CRealtimeScope&) = delete;

private:
    bool m_previous;
};

bool IsRealtimeThread() noexcept;
// Debug and test builds: aborts with a message naming `what` when the calling thread is real-time.
// Release builds: nothing.
void CheckNotRealtime(const char* what) noexcept;
