#include "app/gui_tick_activity.h"

#include <algorithm>

namespace {

bool Overlap(const platform::PlatformRegion& a, const platform::PlatformRegion& b, platform::PlatformRegion* common)
{
    *common = a;
    common->Intersect(b);
    return !common->IsEmpty();
}

}  // namespace

bool CGUITickActivity::AfterTick(uint32_t nowMs, const platform::PlatformRegion& presented, uint64_t outputChanges)
{
    bool active = outputChanges != m_seenOutputChanges;
    m_seenOutputChanges = outputChanges;
    // Differences of the wrapping millisecond clock.
    std::erase_if(m_recent, [&](const Frame& f) { return nowMs - f.ms >= kRememberedMs; });
    if (presented.IsEmpty())
        return active;
    // The part's last redraw, and the one before it.
    platform::PlatformRegion common, earlier;
    for (auto last = m_recent.rbegin(); last != m_recent.rend(); ++last) {
        if (!Overlap(last->area, presented, &common))
            continue;
        if (nowMs - last->ms >= kMovingFrameGapMs)
            break;
        auto before =
            std::find_if(last + 1, m_recent.rend(), [&](const Frame& f) { return Overlap(f.area, common, &earlier); });
        // A part still since the last time (or moving already) moves now; a part redrawn now and then
        // moves only when a second redraw comes soon too (one late tick brings a flash's frame close
        // to the next).
        if (before == m_recent.rend() || last->ms - before->ms < kMovingFrameGapMs)
            active = true;
        break;
    }
    m_recent.push_back(Frame{nowMs, presented});
    return active;
}
