#include "audio/housekeeping_thread.h"

#include <chrono>

#include "audio/audio_hooks.h"
#include "foundation/threaded_task.h"

CHousekeepingThread::CHousekeepingThread(CStreamWatchdog* watchdog) : m_watchdog(watchdog ? watchdog : &m_ownWatchdog)
{
}

CHousekeepingThread::~CHousekeepingThread() { Stop(); }

bool CHousekeepingThread::Start()
{
    std::lock_guard<std::mutex> control(m_control);
    if (m_hasThread)
        return true;
    {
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
    // A refusal (no real-time rights) is logged once and the thread goes on at normal priority.
    SetCurrentThreadRealtime(kPriority);
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        m_threadRunning.store(true, std::memory_order_release);
    }
    m_wake.notify_all();

    using Clock = std::chrono::steady_clock;
    const auto tick = std::chrono::milliseconds(kTickMs);
    auto deadline = Clock::now() + tick;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_waitLock);
            if (!m_run)
                break;
            m_wake.wait_until(lock, deadline, [this] { return !m_run; });
            if (!m_run)
                break;
        }
        Tick();
        // Ticks keep a steady 50 ms pace; after a late tick (a long hook, a busy machine) the pace
        // starts again from now rather than catching up with a burst.
        deadline += tick;
        auto now = Clock::now();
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
