#pragma once
// CGUITickActivity: whether a GUI tick counts as activity, the thing that keeps the tick at its full
// rate. An output value that changed does. A presented frame does when it comes soon after the one
// before: the picture is moving, and the quiet rate would show it jerkily. A frame on its own (a
// button's flash phase, a clock's second) does not: the quiet rate shows it as well, so a flashing
// button on an otherwise still screen lets the tick slow down.
// Thread: main thread only.

#include <cstdint>

class CGUITickActivity {
public:
    // Frames closer together than this are movement (a flashing button changes every 250 ms).
    static constexpr uint32_t kMovingFrameGapMs = 200;

    // After each tick, with the counts so far of presented frames and of changed output values.
    // Returns: true when the tick counts as activity.
    bool AfterTick(uint32_t nowMs, uint64_t presents, uint64_t outputChanges);

private:
    uint64_t m_seenPresents = 0;
    uint64_t m_seenOutputChanges = 0;
    bool m_presented = false;
    uint32_t m_lastPresentMs = 0;
};
