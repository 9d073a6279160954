/*
 * Both timers store a start tick and compare it with the clock later. CTimer does so in Run, which
 * fires once and then deactivates its own task, while CBlinkTimer has no task and works out its
 * phase whenever IsOn is asked.
 */
#include "foundation/timer.h"

#include "foundation/clock.h"

CTimer::CTimer() = default;

CTimer::~CTimer()
{
    if (CTask::IsRunning())
        CTask::Stop(true);
}

void CTimer::StartTimer(uint32_t interval)
{
    // A refused interval leaves a timer that is already running on its old one.
    if (interval <= m_granularity)
        return;
    m_startTick = GetMilliseconds();
    m_lastRunTick = m_startTick;
    m_interval = interval;
    SetActive(true, false);
}

void CTimer::Cancel() { SetActive(false, true); }

void CTimer::SetCallback(Callback callback, int32_t argument)
{
    if (!callback)
        return;
    m_callback = callback;
    m_callbackArgument = argument;
}

void CTimer::SetElapsedPointer(uint32_t* target)
{
    m_elapsedTarget = target;
    if (target)
        *target = 0;
}

float CTimer::GetPriority(uint32_t now) { return now != m_lastRunTick ? 1.0f : 0.0f; }

void CTimer::Run()
{
    uint32_t now = GetMilliseconds();
    m_lastRunTick = now;
    uint32_t elapsed = MillisecondsBetween(m_startTick, now);
    // Strictly greater: an interval of 100 fires at 101 ms elapsed or later.
    if (elapsed > m_interval) {
        if (m_toggleTarget)
            *m_toggleTarget = !*m_toggleTarget;
        if (m_elapsedTarget)
            *m_elapsedTarget = m_interval;
        if (m_callback)
            m_callback(m_callbackArgument);
        SetActive(false, true);
    } else if (m_elapsedTarget) {
        *m_elapsedTarget = elapsed;
    }
}

void CBlinkTimer::Start(uint32_t newPeriod, float newDuty)
{
    period = newPeriod;
    duty = newDuty;
    running = true;
    startTick = GetMilliseconds();
}

bool CBlinkTimer::IsOn() const
{
    if (!running || period == 0)
        return false;
    uint32_t elapsed = MillisecondsBetween(startTick, GetMilliseconds());
    // With period 500 and duty 0.5, 1200 ms elapsed leaves 200, below 250, so on; 1300 leaves 300,
    // so off.
    return static_cast<float>(period) * duty > static_cast<float>(elapsed % period);
}
