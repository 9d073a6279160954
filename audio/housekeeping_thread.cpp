/*
 * Paces a worker thread and runs one round of periodic audio chores per tick. Start raises the run
 * flag, creates the thread and blocks until Run reports itself ready; Stop clears the flag, wakes
 * the wait and joins. m_control covers a whole Start or Stop, while m_waitLock covers just the run
 * flag and the wake-up, so the worker can take it while Start is waiting.
 */
#include "audio/housekeeping_thread.h"

#include <chrono>

#include "audio/audio_hooks.h"
#include "foundation/threaded_task.h"

int64_t CSteadyHousekeepingClock::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CSteadyHousekeepingClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                         int64_t deadlineMs, const bool& run)
{
    using namespace std::chrono;
    // The predicate sends a spurious wake-up back to waiting, so an early return means that `run`
    // was cleared.
    wake.wait_until(lock, steady_clock::time_point(milliseconds(deadlineMs)), [&run] { return !run; });
}

CHousekeepingThread::CHousekeepingThread(CStreamWatchdog* watchdog, CHousekeepingClock* clock)
    : m_watchdog(watchdog ? watchdog : &m_ownWatchdog), m_clock(clock ? clock : &m_steadyClock)
{
}

CHousekeepingThread::~CHousekeepingThread() { Stop(); }

bool CHousekeepingThread::Start()
{
    std::lock_guard<std::mutex> control(m_control);
    if (m_hasThread)
        return true;
    {
        // The flag must be up before the thread exists, because Run leaves its loop at the first
        // check that finds it false.
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_run = true;
    }
    if (pthread_create(&m_thread, nullptr, &CHousekeepingThread::ThreadEntry, this) != 0) {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_run = false;
        return false;
    }
    m_hasThread = true;
    // Wait until the thread has set itself up (or the run flag was cleared).
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait(lock, [this] { return !m_run || m_threadRunning.load(std::memory_order_acquire); });
    return true;
}

void CHousekeepingThread::Stop()
{
    // Held through the join, so a concurrent Start cannot create a second thread before the first
    // has ended.
    std::lock_guard<std::mutex> control(m_control);
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_run = false;
    }
    m_wake.notify_all();
    if (m_hasThread) {
        pthread_join(m_thread, nullptr);
        m_hasThread = false;
    }
}

void* CHousekeepingThread::ThreadEntry(void* self)
{
    static_cast<CHousekeepingThread*>(self)->Run();
    return nullptr;
}

void CHousekeepingThread::Run()
{
    pthread_setname_np(pthread_self(), "Housekeeping");
    // A refusal (no real-time rights) is logged once and the thread goes on at normal priority.
    SetCurrentThreadRealtime(kPriority);
    {
        // Storing under the lock keeps the change from falling between Start's check and its
        // sleep, which would lose the notification.
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_threadRunning.store(true, std::memory_order_release);
    }
    m_wake.notify_all();

    const int64_t tick = kTickMs;
    int64_t deadline = m_clock->NowMs() + tick;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_waitLock);
            if (!m_run)
                break;
            m_clock->WaitUntil(lock, m_wake, deadline, m_run);
            if (!m_run)
                break;
        }
        Tick();
        // Ticks keep a steady 50 ms pace; after a late tick (a long hook, a busy machine) the pace
        // starts again from now rather than catching up with a burst.
        deadline += tick;
        // With a deadline of 1000, a tick ending at 1020 waits until 1050. One ending at 1070 has
        // missed 1050, so the next deadline is 1120.
        const int64_t now = m_clock->NowMs();
        if (deadline <= now)
            deadline = now + tick;
    }

    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_threadRunning.store(false, std::memory_order_release);
    }
    m_wake.notify_all();
}

void CHousekeepingThread::Tick()
{
    CAudioHooks& hooks = GetAudioHooks();
    hooks.TickDecks();
    hooks.FlushControllerOutput();
    if (m_watchdog->Check(hooks.IsDisconnectedMode()))
        m_restarts.fetch_add(1, std::memory_order_acq_rel);
    hooks.ReportUserActivity();
    m_ticks.fetch_add(1, std::memory_order_acq_rel);
}
