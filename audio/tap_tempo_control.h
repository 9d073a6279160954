#pragma once
// Turns taps of a button into a tempo for the effects. Each interval is folded into a one-octave window
// chosen from the first interval, so taps on half or double beats give the same tempo; the average is
// the mean of the last ten folded tempos. While tapping the control runs as a task that stops the
// measurement when no tap came for five beats at the tapped tempo (the average is kept).
// Thread: main (taps come from user-input handlers, the task runs from the task list).

#include <cstdint>

#include "foundation/task.h"

class CTapTempoControl : public CTask {
public:
    static constexpr int kRingSize = 10;

    CTapTempoControl();
    ~CTapTempoControl() override;

    // One tap at the current millisecond tick.
    void Tap();
    // Clears every measurement field and leaves the control idle (average 0); stays enabled.
    void ResetAll();

    // Returns: the averaged tempo in BPM, 0 until two intervals were tapped.
    double GetAverage() const { return m_average; }
    // 0 idle, 1 first tap seen, 2 running.
    int GetState() const { return m_state; }
    int GetAveragedTaps() const { return m_averagedTaps; }
    double GetWindowHigh() const { return m_windowHigh; }
    double GetWindowLow() const { return m_windowLow; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // 1.0 while enabled and not idle, else nothing to do.
    float GetPriority(uint32_t now) override;
    // The automatic stop after five beats without a tap.
    void Run() override;

private:
    int m_state = 0;
    uint32_t m_lastTap = 0;
    uint32_t m_lastTapForStop = 0;
    double m_average = 0.0;
    double m_interval = 0.0;
    double m_windowHigh = 0.0;
    double m_windowLow = 0.0;
    int m_valid = 0;
    int m_ringIndex = 0;
    int m_averagedTaps = 0;
    float m_ring[kRingSize] = {};
    bool m_enabled = true;
};
