#pragma once
// Cooperative tasks: periodic work that runs on the main thread. Every CTask stands at most once in
// the process-wide task list, which the main thread walks on each GUI tick, running every task whose
// priority is above 0. Other threads start and stop tasks by request: an add travels to the main
// thread as a posted application message (through the foundation hooks' PostTaskAdd), a removal as a
// stamp on the task that the next pass of the list honours.

#include <atomic>
#include <cstdint>

class CTask;
class CTaskList;

// What a progress run shows its state on (the GUI's text element and progress bar implement these).
class CTaskProgressText {
public:
    virtual void SetProgressText(const char16_t* text) = 0;

protected:
    ~CTaskProgressText() = default;
};

class CTaskProgressBar {
public:
    virtual void SetProgressFraction(float fraction) = 0;

protected:
    ~CTaskProgressBar() = default;
};

// One add requested from another thread, allocated by CTaskList::Add. Two references hold it: the
// posted message (dropped by DeliverAddRequest) and the task's pending slot (dropped by whoever takes
// it out of the slot: the delivery, a newer request, or the task's destructor); the last frees it.
struct CTaskAddRequest {
    std::atomic<bool> cancelled{false};
    std::atomic<int> references{2};
    CTask* task = nullptr;
    static void Release(CTaskAddRequest* request)
    {
        if (request->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete request;
    }
};

class CTask {
public:
    CTask();
    // Marks a waiting add request as cancelled and frees the name; does not unlink: the owner stops
    // the task first.
    virtual ~CTask();
    CTask(const CTask&) = delete;
    CTask& operator=(const CTask&) = delete;

    // Thread: main. How urgent the task is at tick `now`; 0 or less: nothing to do. Must not block.
    virtual float GetPriority(uint32_t now);
    // Thread: main. One step of work.
    virtual void Run();
    // Start when `activate`, else Stop with `option`.
    virtual void SetActive(bool activate, bool option);
    // Thread: any. Links the task (at once on the main thread, through a posted request otherwise)
    // and sets the running flag. Returns: the add's result (false when only requested).
    virtual bool Start();
    // Thread: any. Unlinks the task (at once on the main thread, at the next pass otherwise) and
    // clears the running flag. Returns: the remove's result.
    virtual bool Stop(bool option);
    virtual bool IsRunning();
    virtual const char16_t* GetName();

    // Takes ownership of `name` (a new[] array) and frees the previous one.
    void SetName(char16_t* name);
    int GetWeight() const { return m_weight; }
    bool HasProgress() const { return m_hasProgress; }
    uint32_t GetTimeStamp() const { return m_timeStamp.load(std::memory_order_relaxed); }
    void SetTimeStamp(uint32_t tick) { m_timeStamp.store(tick, std::memory_order_relaxed); }
    bool IsLinked() const { return m_prev || m_next; }

protected:
    void SetRunningFlag(bool running) { m_running.store(running, std::memory_order_release); }

    bool m_hasProgress = false;
    int m_weight = 1;

private:
    friend class CTaskList;

    CTask* m_prev = nullptr;
    CTask* m_next = nullptr;
    // Order of the latest cross-thread removal and add requests (a process-wide sequence, so the
    // comparison holds whatever the clock does); 0 = none.
    std::atomic<uint64_t> m_removalStamp{0};
    std::atomic<uint64_t> m_addStamp{0};
    std::atomic<CTaskAddRequest*> m_pendingAdd{nullptr};
    char16_t* m_name = nullptr;
    std::atomic<uint32_t> m_timeStamp;
    std::atomic<bool> m_running{false};
};

// Idle-time work that the background task manager runs one step at a time.
class CBackgroundTask : public CTask {
public:
    // An identifier of the unit of work the task is on, 0 when none.
    virtual int GetCurrentItem();
    virtual int GetTotalCount();
    virtual int GetCompletedCount();
    virtual void ResetCompletedCount();

private:
    friend class CBackgroundTaskManager;
    // Links of the background task manager's own list.
    CBackgroundTask* m_bgPrev = nullptr;
    CBackgroundTask* m_bgNext = nullptr;
    bool m_inBackgroundList = false;
};

// The list of tasks, linked through the tasks themselves. Only its owner thread (the thread that
// built it, the main thread) links, unlinks and walks it.
class CTaskList {
public:
    CTaskList();
    // Unlinks and deletes every task still linked.
    ~CTaskList();
    CTaskList(const CTaskList&) = delete;
    CTaskList& operator=(const CTaskList&) = delete;

    // Thread: any. On the owner thread links `task` at the tail (a null or linked task is left
    // alone) and returns true. Elsewhere posts an add request and returns false.
    bool Add(CTask* task);
    // Thread: any. On the owner thread unlinks `task` (true also for null or unlinked). Elsewhere
    // stamps the removal request for the next RunDue and returns false.
    bool Remove(CTask* task, bool option = false);

    // Thread: owner. Runs every task whose priority is above 0. Returns: how many ran.
    int RunDue();
    // Thread: owner. Runs the single most urgent task (the first of equals). Returns: true when one ran.
    bool RunBest();
    // Thread: owner. Runs the next task with the progress flag and shows its name and the fraction of
    // work done (either target may be null). Returns: false when no task has the flag.
    bool RunNextWithProgress(CTaskProgressText* text, CTaskProgressBar* bar);
    // Thread: owner. Runs progress tasks from the head until none has the flag.
    void RunAllProgress();

    int GetCount() const { return m_count; }
    CTask* GetHead() const { return m_head; }
    bool IsOwnerThread() const;

    // Add requests travel to the owner thread through the foundation hooks (CanPostTaskAdds,
    // PostTaskAdd); while they cannot, adds from other threads are refused (false, nothing linked).
    // Thread: owner of `list`. Delivers one posted add request and frees it.
    static void DeliverAddRequest(intptr_t request, CTaskList* list);

private:
    void Link(CTask* task);
    void Unlink(CTask* task);

    uint32_t m_ownerThread;
    CTask* m_head = nullptr;
    CTask* m_tail = nullptr;
    CTask* m_cursor = nullptr;
    int m_count = 0;
    CTask* m_progressLast = nullptr;
    int m_progressTotal = 0;
    int m_progressDone = 0;
    int m_progressWeight = 0;
};

// The process-wide task list; start-up creates it on the main thread.
extern CTaskList* gTaskList;
