#pragma once
// A stream the watchdog watches without a device, clocks the test moves, and a poster that counts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/housekeeping_thread.h"
#include "audio/stream_watchdog.h"

class CFakeWatchedStream final : public IWatchedStream {
public:
    bool IsOpen() override { return open.load(); }
    int32_t GetRunningTimeMs() override { return runningMs.load(); }
    int64_t GetLatestCallbackTick() override { return latestTick.load(); }
    bool IsRestartRequested() override { return restartRequested.load(); }
    void SetRestartRequested() override { restartRequested.store(true); }

    // What an open or a close of the real stream does.
    void Reopen(int64_t now)
    {
        restartRequested.store(false);
        runningMs.store(0);
        latestTick.store(now);
        open.store(true);
    }

    std::atomic<bool> open{true};
    std::atomic<int32_t> runningMs{0};
    std::atomic<int64_t> latestTick{0};
    std::atomic<bool> restartRequested{false};
};

inline std::atomic<int64_t> g_fakeNowMs{0};
inline std::atomic<int> g_restartPosts{0};

inline int64_t FakeClock() { return g_fakeNowMs.load(); }

inline void CountRestartPost() { g_restartPosts.fetch_add(1); }

// The housekeeping thread's clock, moved by the test. It records each wait the thread starts, so a test
// can wait until the thread sleeps and read the deadline it sleeps until.
class CManualHousekeepingClock final : public CHousekeepingClock {
public:
    explicit CManualHousekeepingClock(int64_t startMs) : m_now(startMs) {}

    int64_t NowMs() override { return m_now.load(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineMs,
                   const bool& run) override
    {
        {
            std::lock_guard<std::mutex> state(m_state);
            m_waiterLock = lock.mutex();
            m_waiter = &wake;
            m_deadlines.push_back(deadlineMs);
        }
        m_waitStarted.notify_all();
        wake.wait(lock, [&] { return !run || m_now.load() >= deadlineMs; });
    }

    // Moves the clock to `ms` and wakes the waiting thread. Thread: any but one holding the thread's lock.
    void AdvanceTo(int64_t ms)
    {
        m_now.store(ms);
        std::mutex* lock;
        std::condition_variable* waiter;
        {
            std::lock_guard<std::mutex> state(m_state);
            lock = m_waiterLock;
            waiter = m_waiter;
        }
        if (waiter) {
            std::lock_guard<std::mutex> hold(*lock);
            waiter->notify_all();
        }
    }

    // Waits (at most 10 s of wall time, a bound for a broken thread) until the thread has started its
    // `n`-th wait. Returns: that wait's deadline, or -1 when it did not come.
    int64_t AwaitWait(size_t n)
    {
        std::unique_lock<std::mutex> state(m_state);
        if (!m_waitStarted.wait_for(state, std::chrono::seconds(10), [&] { return m_deadlines.size() >= n; }))
            return -1;
        return m_deadlines[n - 1];
    }
    size_t GetWaitCount()
    {
        std::lock_guard<std::mutex> state(m_state);
        return m_deadlines.size();
    }

private:
    std::atomic<int64_t> m_now;
    std::mutex m_state;
    std::condition_variable m_waitStarted;
    std::mutex* m_waiterLock = nullptr;
    std::condition_variable* m_waiter = nullptr;
    std::vector<int64_t> m_deadlines;
};
