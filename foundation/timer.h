#pragma once
// CTimer: a one-shot millisecond timer that runs as a task on the main thread; when its interval has
// passed it flips a flag, reports the elapsed time, calls a callback and stops.
// CBlinkTimer: a value that tells whether a blinking light is in its on phase.
// Thread: main (a CBlinkTimer may also be read by the thread that drives a controller's lights).
// Both measure time across the millisecond clock's wrap.

#include "foundation/task.h"

#include <cstdint>

class CTimer : private CTask {
public:
    using Callback = void (*)(int32_t argument);

    CTimer();
    ~CTimer() override;

    // Arms the timer from now; an interval of 0 or 1 ms does nothing. Re-arms a running timer.
    void StartTimer(uint32_t interval);
    // Stops the timer without firing.
    void Cancel();
    // A null function is ignored (the previous callback stays).
    void SetCallback(Callback callback, int32_t argument);
    // The target receives the elapsed milliseconds on each run (the interval when the timer fires);
    // set to 0 here.
    void SetElapsedPointer(uint32_t* target);
    // Owned by the timer's owner; flipped when the timer fires. Null: none.
    bool* m_toggleTarget = nullptr;

    bool IsArmed() { return CTask::IsRunning(); }

    // CTask: 1 when the tick moved on since the last run; the run checks the interval.
    float GetPriority(uint32_t now) override;
    void Run() override;

private:
    uint32_t m_startTick = 0;
    uint32_t m_lastRunTick = 0;
    uint32_t m_interval = 0;
    uint32_t m_granularity = 1;
    uint32_t* m_elapsedTarget = nullptr;
    Callback m_callback = nullptr;
    int32_t m_callbackArgument = 0;
};

class CBlinkTimer {
public:
    void Start(uint32_t period, float duty);
    void Stop() { running = false; }
    // Returns: true in the first period x duty milliseconds of every period while running.
    bool IsOn() const;

    float duty = 0.5f;
    uint32_t period = 500;
    bool running = false;
    uint32_t startTick = 0;
};
