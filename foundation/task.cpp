#include "foundation/task.h"
#include "foundation/foundation_hooks.h"

#include "foundation/clock.h"
#include "foundation/lock.h"

CTaskList* gTaskList = nullptr;

namespace {
std::atomic<uint64_t> g_requestSequence{0};

uint64_t NextRequestStamp() { return g_requestSequence.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace

// ---- CTask

CTask::CTask() : m_timeStamp(GetMilliseconds()) {}

CTask::~CTask()
{
    if (CTaskAddRequest* request = m_pendingAdd.exchange(nullptr, std::memory_order_acq_rel)) {
        request->cancelled.store(true, std::memory_order_release);
        CTaskAddRequest::Release(request);
    }
    delete[] m_name;
}

float CTask::GetPriority(uint32_t) { return 0.0f; }

void CTask::Run() {}

void CTask::SetActive(bool activate, bool option)
{
    if (activate)
        Start();
    else
        Stop(option);
}

bool CTask::Start()
{
    if (IsRunning())
        return true;
    // The flag goes up before the add is posted: the owner thread may deliver the add before this
    // call returns, and a delivery drops the add of a task not running.
    SetRunningFlag(true);
    return gTaskList ? gTaskList->Add(this) : false;
}

bool CTask::Stop(bool option)
{
    if (!IsRunning())
        return true;
    bool removed = gTaskList ? gTaskList->Remove(this, option) : false;
    SetRunningFlag(false);
    return removed;
}

bool CTask::IsRunning() { return m_running.load(std::memory_order_acquire); }

const char16_t* CTask::GetName() { return m_name; }

void CTask::SetName(char16_t* name)
{
    if (name == m_name)
        return;
    delete[] m_name;
    m_name = name;
}

// ---- CBackgroundTask

int CBackgroundTask::GetCurrentItem() { return 0; }
int CBackgroundTask::GetTotalCount() { return 0; }
int CBackgroundTask::GetCompletedCount() { return 0; }
void CBackgroundTask::ResetCompletedCount() {}

// ---- CTaskList

CTaskList::CTaskList() : m_ownerThread(GetCurrentThreadId()) {}

CTaskList::~CTaskList()
{
    while (CTask* task = m_head) {
        Unlink(task);
        delete task;
    }
}

bool CTaskList::IsOwnerThread() const { return GetCurrentThreadId() == m_ownerThread; }

void CTaskList::Link(CTask* task)
{
    task->m_prev = m_tail;
    task->m_next = nullptr;
    if (m_tail)
        m_tail->m_next = task;
    m_tail = task;
    if (!m_head) {
        m_head = task;
        m_cursor = task;
    }
    ++m_count;
}

void CTaskList::Unlink(CTask* task)
{
    if (task->m_prev)
        task->m_prev->m_next = task->m_next;
    if (task->m_next)
        task->m_next->m_prev = task->m_prev;
    if (m_head == task)
        m_head = task->m_next;
    if (m_cursor == task)
        m_cursor = task->m_next;
    if (m_tail == task)
        m_tail = task->m_prev;
    task->m_prev = nullptr;
    task->m_next = nullptr;
    --m_count;
}

bool CTaskList::Add(CTask* task)
{
    if (!IsOwnerThread()) {
        CFoundationHooks& hooks = GetFoundationHooks();
        if (!task || !hooks.CanPostTaskAdds())
            return false;
        auto* request = new CTaskAddRequest;
        request->task = task;
        if (CTaskAddRequest* previous = task->m_pendingAdd.exchange(request, std::memory_order_acq_rel)) {
            previous->cancelled.store(true, std::memory_order_release);
            CTaskAddRequest::Release(previous);
        }
        task->m_addStamp.store(NextRequestStamp(), std::memory_order_release);
        hooks.PostTaskAdd(reinterpret_cast<intptr_t>(request), this);
        return false;
    }
    if (!task)
        return true;
    // An add on the owner thread supersedes removals requested before it, also for a task that is
    // still linked because the pass that would drop it has not come yet.
    task->m_removalStamp.store(0, std::memory_order_relaxed);
    // The only task of a list has no links, so the head test catches it too.
    if (task->IsLinked() || m_head == task)
        return true;
    Link(task);
    return true;
}

bool CTaskList::Remove(CTask* task, bool)
{
    if (!IsOwnerThread()) {
        if (task)
            task->m_removalStamp.store(NextRequestStamp(), std::memory_order_release);
        return false;
    }
    if (!task || !(task->IsLinked() || m_head == task))
        return true;
    Unlink(task);
    return true;
}

void CTaskList::DeliverAddRequest(intptr_t value, CTaskList* list)
{
    auto* request = reinterpret_cast<CTaskAddRequest*>(value);
    if (!request)
        return;
    // Only the request still in its task's slot acts: a newer request displaced it, or the task is
    // going away. Tasks are destroyed on the thread that delivers.
    CTaskAddRequest* expected = request;
    if (!request->cancelled.load(std::memory_order_acquire) &&
        request->task->m_pendingAdd.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
        CTask* task = request->task;
        CTaskAddRequest::Release(request);  // the slot's reference
        if (!task->IsRunning())
            task->m_removalStamp.store(0, std::memory_order_relaxed);
        else if (list)
            list->Add(task);
    }
    CTaskAddRequest::Release(request);  // the message's reference
}

int CTaskList::RunDue()
{
    m_cursor = m_head;
    if (!m_cursor)
        return 0;
    uint32_t now = GetMilliseconds();
    int ran = 0;
    while (CTask* task = m_cursor) {
        uint64_t removal = task->m_removalStamp.load(std::memory_order_acquire);
        if (removal != 0 && removal > task->m_addStamp.load(std::memory_order_acquire)) {
            task->m_removalStamp.store(0, std::memory_order_relaxed);
            Unlink(task);  // moves the cursor to the next task
            continue;
        }
        if (task->GetPriority(now) > 0.0f) {
            task->Run();
            ++ran;
        }
        // A run that unlinked its own task has already moved the cursor past it.
        if (m_cursor == task)
            m_cursor = task->m_next;
    }
    return ran;
}

bool CTaskList::RunBest()
{
    if (!m_head)
        return false;
    uint32_t now = GetMilliseconds();
    CTask* best = nullptr;
    float bestPriority = 0.0f;
    for (CTask* task = m_head; task; task = task->m_next) {
        float priority = task->GetPriority(now);
        if (priority > bestPriority) {
            bestPriority = priority;
            best = task;
        }
    }
    if (!best)
        return false;
    best->Run();
    return true;
}

bool CTaskList::RunNextWithProgress(CTaskProgressText* text, CTaskProgressBar* bar)
{
    if (m_progressTotal == 0) {
        m_progressLast = nullptr;
        for (CTask* task = m_head; task; task = task->m_next)
            if (task->HasProgress())
                m_progressTotal += task->GetWeight();
        m_progressDone = 0;
    }
    CTask* task = m_head;
    while (task && !task->HasProgress())
        task = task->m_next;
    if (!task) {
        m_progressTotal = 0;  // the next progress run counts its tasks afresh
        return false;
    }
    if (task != m_progressLast) {
        if (m_progressTotal != 0 && bar)
            bar->SetProgressFraction(static_cast<float>(m_progressDone) / static_cast<float>(m_progressTotal));
        m_progressDone += 1;
        if (text)
            text->SetProgressText(task->GetName());
        m_progressWeight = task->GetWeight();
    }
    if (text)
        text->SetProgressText(task->GetName());
    if (task->GetWeight() != m_progressWeight) {
        m_progressDone += m_progressWeight - task->GetWeight();
        m_progressWeight = task->GetWeight();
        if (m_progressTotal != 0 && bar)
            bar->SetProgressFraction(static_cast<float>(m_progressDone) / static_cast<float>(m_progressTotal));
    }
    task->Run();
    m_progressLast = task;
    return true;
}

void CTaskList::RunAllProgress()
{
    for (;;) {
        CTask* task = m_head;
        while (task && !task->HasProgress())
            task = task->m_next;
        if (!task)
            return;
        task->Run();
    }
}
