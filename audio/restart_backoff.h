#pragma once
// Spaces out repeated restarts of the audio stream, so a device that keeps dropping out is not
// reopened in a tight loop: the first restart after a quiet spell runs at once, each further one waits
// twice as long as the wait before it (500 ms first, at most 30 s). Once a minute has gone by since
// the last restart, the next one runs at once again.
//
// Thread: main (one owner).

#include <cstdint>

class CRestartBackoff {
public:
    static constexpr int64_t kFirstDelayMs = 500;
    static constexpr int64_t kMaxDelayMs = 30000;
    static constexpr int64_t kQuietMs = 60000;

    // Records a restart request made at `nowMs` (a clock that does not wrap).
    // Returns: how long the restart waits (0: now).
    int64_t NextDelay(int64_t nowMs);
    void Reset();
    // Restarts recorded since the last quiet spell.
    int GetRestartCount() const { return m_count; }

private:
    int64_t m_lastRestart = 0;  // when the last recorded restart runs
    int64_t m_nextDelay = kFirstDelayMs;
    int m_count = 0;
};
