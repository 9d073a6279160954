#pragma once
// CStatusClock: keeps the status bar's "Clock" showing the time of day. It is a task on the main
// thread's task list that asks to run only once the shown text can have changed: at the next minute
// boundary, or the next second when the locale's short time shows seconds (or at once when the wall
// clock was set back). A run between changes costs one time() call per tick, and the box is marked
// dirty only when its text changes.
// Thread: main thread only.

#include "foundation/task.h"

class CGUIMessageBox;

class CStatusClock : public CTask {
public:
    explicit CStatusClock(CGUIMessageBox* box);
    ~CStatusClock() override;

    // Shows the time `unixTime` (when its text differs from the shown one) and works out when the
    // text changes next.
    void Show(int unixTime);
    // The Unix time at which the text changes next.
    int GetNextChange() const { return m_next; }
    // Seconds between changes: 60, or 1 when the short time shows seconds.
    int GetPeriod() const { return m_period; }

    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    CGUIMessageBox* m_box;
    int m_period = 60;
    int m_shownAt = 0;
    int m_next = 0;
};
