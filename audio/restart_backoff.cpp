/*
 * Keeps the restart count, the next wait and the time of the latest restart, and derives each
 * delay from them.
 */
#include "audio/restart_backoff.h"

#include <algorithm>

int64_t CRestartBackoff::NextDelay(int64_t nowMs)
{
    if (m_count == 0 || nowMs - m_lastRestart > kQuietMs) {
        m_count = 1;
        m_nextDelay = kFirstDelayMs;
        m_lastRestart = nowMs;
        return 0;
    }
    int64_t delay = m_nextDelay;
    m_nextDelay = std::min(m_nextDelay * 2, kMaxDelayMs);
    ++m_count;
    // Quiet time is measured from when the restart is due, so the wait itself does not count
    // towards it.
    m_lastRestart = nowMs + delay;
    return delay;
}

void CRestartBackoff::Reset()
{
    m_count = 0;
    m_nextDelay = kFirstDelayMs;
    m_lastRestart = 0;
}
