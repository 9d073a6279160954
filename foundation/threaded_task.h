#pragma once
// CThreadedTask: a task that owns one worker thread. The thread sleeps until it is woken (by the
// main thread's task list through Run, or by any thread through Wake) or its wait times out, then
// does one step of work. Wake never blocks, so the audio and MIDI threads may call it.

#include "foundation/task.h"

#include <pthread.h>

#include <cstddef>

// The cores this process may run on, as its affinity allows (at least 1). Helpers beyond them only
// take turns on the same cores: their work costs more processor time, never less wall time.
size_t UsableCores();

// Lowers the calling thread's scheduling priority to `nice` (never raises it). Niceness is per thread
// on Linux, and passes on to the threads this one makes.
void LowerThisThreadPriority(int nice);

class CThreadedTask : public CTask {
public:
    using ThreadProc = int (*)(CThreadedTask* task);

    // `proc` may be null: then no thread is ever made and Start/Stop only link and unlink.
    explicit CThreadedTask(ThreadProc proc);
    // The owner stops the thread (and the task) first.
    ~CThreadedTask() override;

    // Thread: main (task list). Stamps the time and wakes the thread.
    void Run() override;
    // Thread: any. Starts the thread, sets the running flag and links the task.
    bool Start() override;
    // Thread: any. Unlinks the task, stops the thread (joined unless called on it) and clears the
    // running flag.
    bool Stop(bool option) override;

    // Called on the worker thread before and after its loop.
    virtual void OnThreadStart();
    virtual void OnThreadEnd();
    // Thread: any, never blocks. Stamps the time and wakes the thread.
    virtual void Wake();
    // Thread: worker. One step of work.
    virtual void DoWork() = 0;
    // Milliseconds the thread may sleep without being woken; 0 = no time-out.
    virtual int GetWaitTimeout();

    // The scheduling niceness the thread takes when it starts (0: the creator's); background work
    // asks for a positive one. Set before StartThread.
    void SetNice(int nice) { m_nice = nice; }
    void StartThread();
    void StopThread();
    // Thread: worker. Sleeps until woken or `ms` pass (0: no time-out). A wake given while the thread
    // was not waiting is remembered and ends the next wait at once.
    void WaitForWake(int ms);
    bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }
    bool IsWoken() const { return m_woken.load(std::memory_order_acquire); }
    void ClearWoken() { m_woken.store(false, std::memory_order_release); }
    bool HasThread() const { return m_hasThread.load(std::memory_order_acquire); }
    // Every thread procedure calls it last.
    void OnThreadExit();

    // The usual procedure: OnThreadStart, then one DoWork per wake-up or time-out until stopped,
    // then OnThreadEnd and OnThreadExit.
    static int StandardThreadProc(CThreadedTask* task);

private:
    static void* ThreadEntry(void* task);
    void Signal();

    ThreadProc m_proc;
    pthread_t m_thread{};
    std::atomic<bool> m_hasThread{false};
    // Opened once the handle is stored, so the thread never acts before its handle exists.
    std::atomic<bool> m_launchGate{false};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_woken{false};
    // 1 while a wake-up waits to be taken; the thread sleeps on it (futex).
    std::atomic<uint32_t> m_signal{0};
    // The thread's name (its task's class), set before the thread is made.
    char m_threadName[16] = {};
    int m_nice = 0;
};

// Asks for round-robin real-time scheduling of the calling thread at `priority` (0: normal
// scheduling). When the system refuses, the thread goes on at normal priority and the refusal is
// logged once per process. Returns: true when the priority was granted.
bool SetCurrentThreadRealtime(int priority);
