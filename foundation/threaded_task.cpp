/*
 * Gives a task a thread of its own that sleeps on a futex word until it is woken, times out or is
 * told to stop. Start creates the thread and enters the task in the global list; the list's Run
 * does no work itself but signals the thread, and StandardThreadProc then calls DoWork there. Stop
 * takes the task off the list, sets the stopped flag, signals so that a sleeping thread notices,
 * and joins it. Helpers set thread priorities and count usable cores.
 */
#include "foundation/threaded_task.h"

#include "foundation/clock.h"
#include "foundation/file_utils.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <sys/syscall.h>
#include <typeinfo>
#include <unistd.h>

size_t UsableCores()
{
    // Computed once, on the first call, so later affinity changes go unseen. The affinity mask
    // comes first because a process pinned to 2 of 16 cores should get 2.
    static const size_t cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return size_t(CPU_COUNT(&set));
        const unsigned all = std::thread::hardware_concurrency();
        return size_t(all ? all : 1);
    }();
    return cores;
}

void LowerThisThreadPriority(int nice)
{
    const auto self = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells an
    // error. The value is only ever raised: with `nice` 10, a thread at 5 moves to 10 and one at
    // 15 stays.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, self);
    if (errno == 0 && current < nice)
        setpriority(PRIO_PROCESS, self, nice);
}

namespace {

void FutexWake(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps only while the word still equals `expected`. Zero or negative `ms` means no time limit;
// 1500 becomes 1 s and 500000000 ns. The result is dropped, so a wake, a timeout and an
// interruption look alike to the caller.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected, int ms)
{
    timespec timeout{};
    timespec* limit = nullptr;
    if (ms > 0) {
        timeout.tv_sec = ms / 1000;
        timeout.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        limit = &timeout;
    }
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

std::atomic<bool> g_realtimeRefusalLogged{false};

// The last component of a mangled class name ("15CDriveContainer", "N8platform7CWatcherE") without
// its "C" prefix, cut to what `size` holds ("DriveContainer", "Watcher").
void ThreadNameOfType(const char* mangled, char* name, size_t size)
{
    const char* last = mangled;
    size_t lastLength = 0;
    const char* at = mangled[0] == 'N' ? mangled + 1 : mangled;
    while (*at >= '0' && *at <= '9') {
        size_t length = 0;
        while (*at >= '0' && *at <= '9')
            length = length * 10 + size_t(*at++ - '0');
        // Confirms that the whole component lies inside the string before `last` and `at` move
        // onto it.
        for (size_t i = 0; i < length; ++i)
            if (!at[i])
                return;  // not a name this parser knows: keep what was found
        last = at;
        lastLength = length;
        at += length;
    }
    if (lastLength > 1 && last[0] == 'C' && last[1] >= 'A' && last[1] <= 'Z') {
        ++last;
        --lastLength;
    }
    size_t n = 0;
    for (; n < lastLength && n + 1 < size; ++n)
        name[n] = last[n];
    name[n] = 0;
}

}  // namespace

CThreadedTask::CThreadedTask(ThreadProc proc) : m_proc(proc) {}

CThreadedTask::~CThreadedTask() = default;

void CThreadedTask::Signal()
{
    // The word is set before the wake, so a thread about to sleep finds 1 instead of the expected
    // 0 and returns at once.
    m_signal.store(1, std::memory_order_release);
    FutexWake(&m_signal);
}

void CThreadedTask::Run()
{
    SetTimeStamp(GetMilliseconds());
    m_woken.store(true, std::memory_order_release);
    Signal();
}

void CThreadedTask::Wake()
{
    SetTimeStamp(GetMilliseconds());
    m_woken.store(true, std::memory_order_release);
    Signal();
}

void CThreadedTask::WaitForWake(int ms)
{
    // Consumes a signal that came before the wait, without sleeping. Several signals sent before
    // this point merge into one wake.
    if (m_signal.exchange(0, std::memory_order_acq_rel) == 1)
        return;
    FutexWait(&m_signal, 0, ms);
    m_signal.store(0, std::memory_order_release);
}

bool CThreadedTask::Start()
{
    StartThread();
    // The running flag is what the main thread's add handler checks: without it an add requested
    // from a worker thread would be dropped.
    SetRunningFlag(true);
    return gTaskList ? gTaskList->Add(this) : false;
}

bool CThreadedTask::Stop(bool option)
{
    // Off the list's owner thread this only requests the removal and yields false, but the thread
    // is still stopped below.
    bool removed = gTaskList ? gTaskList->Remove(this, option) : false;
    StopThread();
    SetRunningFlag(false);
    return removed;
}

void CThreadedTask::OnThreadStart() {}
void CThreadedTask::OnThreadEnd() {}
int CThreadedTask::GetWaitTimeout() { return 0; }
void CThreadedTask::OnThreadExit() {}

void* CThreadedTask::ThreadEntry(void* argument)
{
    auto* task = static_cast<CThreadedTask*>(argument);
    // Holds the new thread until StartThread has stored m_thread and m_hasThread; otherwise a task
    // that stops itself early could find no handle to detach.
    while (!task->m_launchGate.load(std::memory_order_acquire))
        sched_yield();
    // Named after its task, so per-thread figures (top -H, /proc) tell the tasks apart.
    if (task->m_threadName[0])
        pthread_setname_np(pthread_self(), task->m_threadName);
    if (task->m_nice > 0)
        LowerThisThreadPriority(task->m_nice);
    task->m_proc(task);
    return nullptr;
}

void CThreadedTask::StartThread()
{
    if (!m_proc || !IsStopped())
        return;
    m_stopped.store(false, std::memory_order_release);
    m_launchGate.store(false, std::memory_order_release);
    // typeid gives the object's dynamic class, so the thread carries the derived task's name. It
    // is written before the thread exists, so the thread reads it complete.
    ThreadNameOfType(typeid(*this).name(), m_threadName, sizeof m_threadName);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CThreadedTask::ThreadEntry, this) != 0) {
        m_stopped.store(true, std::memory_order_release);
        return;
    }
    m_thread = thread;
    m_hasThread.store(true, std::memory_order_release);
    m_launchGate.store(true, std::memory_order_release);
}

void CThreadedTask::StopThread()
{
    if (!m_proc || IsStopped())
        return;
    // The flag must be set before the signal, so that the woken loop sees it and skips DoWork.
    m_stopped.store(true, std::memory_order_release);
    Signal();
    // The exchange lets just one caller take the handle, so a thread is never joined or detached
    // twice.
    if (!m_hasThread.exchange(false, std::memory_order_acq_rel))
        return;
    // A thread cannot join itself, so a task stopping from its own thread detaches instead.
    if (pthread_equal(m_thread, pthread_self()))
        pthread_detach(m_thread);  // the loop ends after the current step
    else
        pthread_join(m_thread, nullptr);
}

int CThreadedTask::StandardThreadProc(CThreadedTask* task)
{
    task->OnThreadStart();
    while (!task->IsStopped()) {
        task->WaitForWake(task->GetWaitTimeout());
        // Checked again because Stop may have ended the wait. DoWork also runs after a timeout or
        // an interrupted wait, so it must cope with having nothing to do.
        if (!task->IsStopped())
            task->DoWork();
        task->ClearWoken();
    }
    task->OnThreadEnd();
    task->OnThreadExit();
    return 0;
}

bool SetCurrentThreadRealtime(int priority)
{
    sched_param param{};
    int policy = SCHED_OTHER;
    if (priority > 0) {
        policy = SCHED_RR;
        int low = sched_get_priority_min(SCHED_RR);
        int high = sched_get_priority_max(SCHED_RR);
        // Clamped to the system's range, which on Linux is 1 to 99, so 150 becomes 99. SCHED_OTHER
        // needs the 0 left in `param`.
        param.sched_priority = priority < low ? low : (priority > high ? high : priority);
    }
    int result = pthread_setschedparam(pthread_self(), policy, &param);
    if (result == 0)
        return true;
    // The exchange lets only the first refusal in the process write the log line, whichever thread
    // meets it.
    if (!g_realtimeRefusalLogged.exchange(true)) {
        char text[96];
        int n = std::snprintf(text, sizeof text, "Real-time priority %d refused (%d); threads run at normal priority",
                              priority, result);
        char16_t line[96] = {};
        // snprintf returns the full length even when it cuts the text, hence the second bound; it
        // also leaves the last unit of the zeroed line as terminator.
        for (int i = 0; i < n && i < 95; ++i)
            line[i] = static_cast<unsigned char>(text[i]);
        AppendLogLine(line, u"Audio.log", true);
    }
    return false;
}
