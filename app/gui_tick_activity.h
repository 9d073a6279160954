#pragma once
// CGUITickActivity: whether a GUI tick counts as activity, the thing that keeps the tick at its full
// rate. An output value that changed does. A frame does when it redraws a part of the window that a
// frame shortly before redrew too: that part is moving, and the quiet rate would show it jerkily.
// Frames that each redraw their own part now and then do not, however close together they come: a
// button flashing every 250 ms, a clock's second, a lamp lit by a controller each show as well at the
// quiet rate, so they let the tick slow down on an otherwise still screen. A part that was redrawn now
// and then before (a flash whose frame one late tick brought close to the next) counts as moving once
// two redraws in a row came soon after the one before.
// Thread: main thread only.

#include "platform/region.h"

#include <cstdint>
#include <vector>

class CGUITickActivity {
public:
    // A part redrawn again within this time is moving (a flashing button changes every 250 ms).
    static constexpr uint32_t kMovingFrameGapMs = 200;
    // How far back a part's redraws are looked at: two flash periods and a late tick.
    static constexpr uint32_t kRememberedMs = 600;

    // After each tick, with what the tick's frames presented (empty when none) and the count so far
    // of changed output values. Returns: true when the tick counts as activity.
    bool AfterTick(uint32_t nowMs, const platform::PlatformRegion& presented, uint64_t outputChanges);

private:
    struct Frame {
        uint32_t ms;
        platform::PlatformRegion area;
    };
    uint64_t m_seenOutputChanges = 0;
    std::vector<Frame> m_recent;  // the frames of the last kRememberedMs, oldest first
};
