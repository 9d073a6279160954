#pragma once
// CBackgroundTaskManager runs idle-time work (CBackgroundTask objects) one step at a time on the main
// thread and shows on the status bar what it is doing. It owns its tasks.
// The status bar and the idle-step event belong to higher layers; the manager asks for them through
// the application hooks (app_hooks.h).
// Thread: main.

#include "foundation/task.h"

class CBackgroundTaskManager : public CTask {
public:
    CBackgroundTaskManager() = default;
    // Deletes every task still in the list.
    ~CBackgroundTaskManager() override;

    // Refused (false) for null or for a task already in a list.
    bool AddTask(CBackgroundTask* task);
    // Unlinks the task; when it was the current task, its successor becomes current. The caller owns
    // the task again.
    void RemoveTask(CBackgroundTask* task);

    const char16_t* GetCurrentTaskName();
    int GetCurrentTotalCount();
    int GetCurrentCompletedCount();
    void ToggleBoost() { m_boost = !m_boost; }
    bool IsBoostOff() const { return !m_boost; }
    int GetTaskCount() const { return m_count; }
    CBackgroundTask* GetCurrentTask() const { return m_current; }

    // The first task's priority that is not 0 (10,000,000 with boost on).
    float GetPriority(uint32_t now) override;
    // One step of the first task that has work.
    void Run() override;

private:
    CBackgroundTask* m_head = nullptr;
    CBackgroundTask* m_tail = nullptr;
    int m_count = 0;
    CBackgroundTask* m_current = nullptr;
    int m_shownItem = 0;
    bool m_boost = false;
};
