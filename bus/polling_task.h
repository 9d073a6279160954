#pragma once
// CPollingTask sends a configured application message at a fixed interval, or once at the next pass
// of the task list when triggered. Intervals are measured across the millisecond clock's wrap.
// Thread: main; Trigger may be called from any thread.

#include "foundation/task.h"

#include <atomic>
#include <cstdint>

class CPollingTask : public CTask {
public:
    CPollingTask() = default;

    // Also makes the first interval the current one.
    void SetTiming(bool enabled, uint32_t firstMs, uint32_t repeatMs);
    void SetMessage(int message, intptr_t value);
    void EnableTrigger() { m_triggerEnabled.store(true, std::memory_order_release); }
    // Thread: any. The message goes out at the next pass (when the trigger is enabled).
    void Trigger() { m_triggered.store(true, std::memory_order_release); }
    int GetMessage() const { return m_message; }
    intptr_t GetValue() const { return m_value; }
    bool IsEnabled() const { return m_enabled; }

    float GetPriority(uint32_t now) override;
    // Sends the message (the task as sender) and restarts the interval with the repeat interval.
    void Run() override;
    // Measures the first interval from now.
    bool Start() override;
    bool Stop(bool option) override;

private:
    bool m_enabled = false;
    uint32_t m_firstMs = 0;
    uint32_t m_repeatMs = 0;
    uint32_t m_currentMs = 0;
    int m_message = 0;
    intptr_t m_value = 0;
    std::atomic<bool> m_triggerEnabled{false};
    std::atomic<bool> m_triggered{false};
};
