#include "app/gui_tick_activity.h"

bool CGUITickActivity::AfterTick(uint32_t nowMs, uint64_t presents, uint64_t outputChanges)
{
    bool active = outputChanges != m_seenOutputChanges;
    m_seenOutputChanges = outputChanges;
    if (presents != m_seenPresents) {
        m_seenPresents = presents;
        if (m_presented && nowMs - m_lastPresentMs < kMovingFrameGapMs)
            active = true;
        m_presented = true;
        m_lastPresentMs = nowMs;
    }
    return active;
}
