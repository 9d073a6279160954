#pragma once
// The housekeeping thread: a real-time worker (round-robin, priority 40, normal priority when the
// system refuses) that ticks every 50 ms, independent of the GUI clock. Each tick, in this order: ticks
// the decks, flushes pending controller output, runs the stream watchdog (see stream_watchdog.h) and
// reports user activity so the machine does not idle-sleep while the program runs.
//
// The deck tick, the controller output, the native mixer's disconnected mode and the activity report
// are asked of the installed audio hooks (audio_hooks.h) at each tick, so installing or removing the
// hooks while the thread runs takes effect at the next tick; the defaults do nothing.
//
// The pace is read from a CHousekeepingClock: the steady clock in the program, a clock the test moves
// in the tests.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>

#include "audio/stream_watchdog.h"

// The housekeeping thread's time: the reading it paces its ticks by and its wait for the next tick.
class CHousekeepingClock {
public:
    virtual ~CHousekeepingClock() = default;
    // Thread: any. Milliseconds of a clock that never goes back.
    virtual int64_t NowMs() = 0;
    // Thread: the housekeeping thread, holding `lock`. Waits on `wake` until NowMs() reaches
    // `deadlineMs` or `run` is false (`run` is written under `lock` by whoever then notifies `wake`).
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineMs,
                           const bool& run) = 0;
};

// The program's clock: std::chrono::steady_clock.
class CSteadyHousekeepingClock final : public CHousekeepingClock {
public:
    int64_t NowMs() override;
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, int64_t deadlineMs,
                   const bool& run) override;
};

class CHousekeepingThread {
public:
    static constexpr int kTickMs = 50;
    static constexpr int kPriority = 40;

    // `watchdog` null: a watchdog over the real stream on AudioClockMs, posting on the application bus.
    // `clock` null: the steady clock. Both, when given, outlive the object.
    explicit CHousekeepingThread(CStreamWatchdog* watchdog = nullptr, CHousekeepingClock* clock = nullptr);
    // Stops the thread.
    ~CHousekeepingThread();
    CHousekeepingThread(const CHousekeepingThread&) = delete;
    CHousekeepingThread& operator=(const CHousekeepingThread&) = delete;

    // Thread: any but the housekeeping thread. Starts the thread once: while one exists it returns at
    // once. Returns after the thread has set itself up. Returns: false when no thread could be made.
    bool Start();
    // Thread: any but the housekeeping thread. Ends the thread: the current tick finishes, then it is
    // joined. Does nothing when no thread runs.
    void Stop();

    // Thread: any.
    bool IsRunning() const { return m_threadRunning.load(std::memory_order_acquire); }
    // Ticks done since the object was made.
    uint64_t GetTickCount() const { return m_ticks.load(std::memory_order_acquire); }
    // Restarts the watchdog asked for since the object was made.
    uint64_t GetRestartRequestCount() const { return m_restarts.load(std::memory_order_acquire); }

    // Thread: the housekeeping thread (tests call it directly). One tick's work, without the wait.
    void Tick();

private:
    static void* ThreadEntry(void* self);
    void Run();

    CStreamWatchdog m_ownWatchdog;
    CStreamWatchdog* m_watchdog;
    CSteadyHousekeepingClock m_steadyClock;
    CHousekeepingClock* m_clock;

    // Serialises Start and Stop.
    std::mutex m_control;
    pthread_t m_thread{};
    bool m_hasThread = false;  // under m_control

    // The run flag and the wake-up of the 50 ms wait.
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    bool m_run = false;  // under m_waitLock

    std::atomic<bool> m_threadRunning{false};
    std::atomic<uint64_t> m_ticks{0};
    std::atomic<uint64_t> m_restarts{0};
};
