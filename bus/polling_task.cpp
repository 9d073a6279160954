/*
 * A timer driven by polling: GetPriority reports when the task is due, and Run sends the message
 * and rearms the wait. The current wait starts as the first interval and becomes the repeat
 * interval after a run.
 */
#include "bus/polling_task.h"

#include "bus/message_dispatcher.h"
#include "foundation/clock.h"

void CPollingTask::SetTiming(bool enabled, uint32_t firstMs, uint32_t repeatMs)
{
    m_enabled = enabled;
    m_firstMs = firstMs;
    m_repeatMs = repeatMs;
    m_currentMs = firstMs;
}

void CPollingTask::SetMessage(int message, intptr_t value)
{
    m_message = message;
    m_value = value;
}

float CPollingTask::GetPriority(uint32_t now)
{
    // An enabled trigger counts even while the timing is disabled.
    if (m_triggerEnabled.load(std::memory_order_acquire) && m_triggered.load(std::memory_order_acquire))
        return 0.5f;
    if (!m_enabled)
        return 0.0f;
    return MillisecondsBetween(GetTimeStamp(), now) > m_currentMs ? 0.5f : 0.0f;
}

void CPollingTask::Run()
{
    SetTimeStamp(GetMilliseconds());
    m_currentMs = m_repeatMs;
    // Cleared before sending, so a Trigger made during the send causes another run.
    m_triggered.store(false, std::memory_order_release);
    SendAppMessage(m_message, m_value, this);
}

bool CPollingTask::Start()
{
    SetTimeStamp(GetMilliseconds());
    m_currentMs = m_firstMs;
    return CTask::Start();
}

bool CPollingTask::Stop(bool option) { return CTask::Stop(option); }
