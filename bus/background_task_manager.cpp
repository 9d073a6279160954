/*
 * Keeps idle-time tasks in a doubly linked list, threaded through the tasks themselves, and runs
 * one step of one task per Run call. Tasks are asked for their priority in the order they were
 * added, so an earlier task with work holds back the later ones. The chosen task stays in
 * m_current between steps, which is where the name and count getters look.
 */
#include "bus/background_task_manager.h"

#include "bus/app_hooks.h"
#include "bus/controller_mode.h"
#include "foundation/clock.h"

#include <atomic>

namespace {
constexpr int kStatusMilliseconds = 3000;

// Shows a text on the status bar (null: clears the manager's text).
void ShowStatus(const char16_t* text) { GetAppHooks().SetStatusBarText(text, false, 0, kStatusMilliseconds); }
}  // namespace

CBackgroundTaskManager::~CBackgroundTaskManager()
{
    // RemoveTask moves m_head on, which ends the loop; it reads the task's links, so it has to
    // come before the delete.
    while (CBackgroundTask* task = m_head) {
        RemoveTask(task);
        delete task;
    }
}

bool CBackgroundTaskManager::AddTask(CBackgroundTask* task)
{
    // The flag lives in the task, so a task can be in just one list at a time.
    if (!task || task->m_inBackgroundList)
        return false;
    task->m_bgPrev = m_tail;
    task->m_bgNext = nullptr;
    task->m_inBackgroundList = true;
    if (m_tail)
        m_tail->m_bgNext = task;
    else
        m_head = task;
    m_tail = task;
    ++m_count;
    return true;
}

void CBackgroundTaskManager::RemoveTask(CBackgroundTask* task)
{
    if (!task || !task->m_inBackgroundList)
        return;
    // Must come before the links are cleared below, as the successor is read from them.
    if (m_current == task)
        m_current = task->m_bgNext;
    if (task->m_bgPrev)
        task->m_bgPrev->m_bgNext = task->m_bgNext;
    else
        m_head = task->m_bgNext;
    if (task->m_bgNext)
        task->m_bgNext->m_bgPrev = task->m_bgPrev;
    else
        m_tail = task->m_bgPrev;
    task->m_bgPrev = nullptr;
    task->m_bgNext = nullptr;
    task->m_inBackgroundList = false;
    --m_count;
}

const char16_t* CBackgroundTaskManager::GetCurrentTaskName() { return m_current ? m_current->GetName() : nullptr; }

int CBackgroundTaskManager::GetCurrentTotalCount() { return m_current ? m_current->GetTotalCount() : 0; }

int CBackgroundTaskManager::GetCurrentCompletedCount() { return m_current ? m_current->GetCompletedCount() : 0; }

float CBackgroundTaskManager::GetPriority(uint32_t now)
{
    if (m_boost)
        return 10000000.0f;
    for (CBackgroundTask* task = m_head; task; task = task->m_bgNext) {
        float priority = task->GetPriority(now);
        if (priority != 0.0f)
            return priority;
    }
    return 0.0f;
}

void CBackgroundTaskManager::Run()
{
    uint32_t now = GetMilliseconds();
    CBackgroundTask* task = m_head;
    // Written as a negation so that a NaN priority also counts as no work.
    while (task && !(task->GetPriority(now) > 0.0f))
        task = task->m_bgNext;
    if (!task) {
        m_current = nullptr;
        ShowStatus(nullptr);
        m_shownItem = 0;
        return;
    }
    m_current = task;
    int item = task->GetCurrentItem();
    // The text is sent only when the item number changes, so many steps on one item do not rewrite
    // the status bar.
    if (item != m_shownItem) {
        ShowStatus(task->GetName());
        m_shownItem = item;
    }
    // The task is not touched after its step, so a step may unlink its own task.
    task->Run();
    // Without a controller the next step runs as soon as the event loop is idle, so the work goes on
    // back to back; a connected controller's input keeps the main thread, one step per GUI tick.
    if (GetCurrentControllerMode() == ControllerMode::kDisconnected)
        GetAppHooks().RequestIdleStep();
}
