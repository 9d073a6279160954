/*
 * Keeps the shadow as a start position plus an offset that Advance grows after each block.
 * IsRejoinDue compares the block's inputs with latched reasons for being detached and remembers
 * when a rejoin is due; RejoinIfDue then hands out the shadow and clears the latches. The preview
 * and transport calls only set flags that the next IsRejoinDue weighs.
 */
#include "deck/slip_mode_logic.h"

#include <cmath>

bool CSlipModeLogic::InLoop(const Inputs& in)
{
    const double ms = in.position * 1000.0;
    return in.loopEngaged && ms >= in.loopStartMs && ms <= in.loopEndMs;
}

bool CSlipModeLogic::IsDetached(double position) const { return std::fabs(position - GetShadowPosition()) > 0.001; }

void CSlipModeLogic::Start(const Inputs& in)
{
    m_slipStart = in.position;
    m_reverseAtStart = in.reverse;
    m_slipOffset = 0.0;
    m_rejoinRequested = m_releasePending = m_holding = false;
    m_active = true;
    // A deck already stopped when slip starts is not treated as detached by that stop.
    m_stoppedAtStart = !in.playRequested;
    m_startedInLoop = InLoop(in);
}

void CSlipModeLogic::Stop()
{
    if (!m_active)
        return;
    m_slipOffset = 0.0;
    m_active = false;
    m_keepLoopHeld = m_previewFromStop = m_reverseAtStart = m_stoppedAtStart = m_speedCaptured = false;
    m_reverseHeld = m_loopHeld = m_platterHeld = false;
    m_rejoinRequested = m_releasePending = m_startedInLoop = false;
}

void CSlipModeLogic::Toggle(const Inputs& in)
{
    if (m_active)
        Stop();
    else
        Start(in);
}

void CSlipModeLogic::Restart(const Inputs& in)
{
    Stop();
    Start(in);
}

void CSlipModeLogic::Rebase(const Inputs& in)
{
    if (!m_active)
        return;
    m_slipStart = in.position;
    m_reverseAtStart = in.reverse;
    m_slipOffset = 0.0;
}

void CSlipModeLogic::Advance(double speed, double seconds, const Inputs& in)
{
    if (!m_active)
        return;
    // The captured speed already carries its direction, so censor must not flip it.
    if (m_speedCaptured)
        speed = m_capturedSpeed;
    else if (in.censor && !in.platterHeld)
        speed = -speed;
    // A single NaN added here would stay in the offset.
    if (std::isfinite(speed) && std::isfinite(seconds))
        m_slipOffset += speed * seconds;
}

void CSlipModeLogic::WrapInLoop(double loopStart, double loopEnd)
{
    if (!m_startedInLoop || !(loopEnd > loopStart))
        return;
    const double length = loopEnd - loopStart;
    const double shadow = GetShadowPosition();
    // One length per call: in a loop of 10 to 14 s, a shadow at 14.02 goes to 10.02.
    if (shadow > loopEnd)
        m_slipOffset -= length;
    else if (shadow < loopStart)
        m_slipOffset += length;
}

void CSlipModeLogic::CaptureSpeed(const Inputs& in)
{
    if (m_speedCaptured)
        return;
    // The first capture stands until a rejoin or Stop. Its sign comes from the direction at the
    // start: a velocity of -1.0 after a forward start is captured as 1.0.
    m_capturedSpeed = std::fabs(in.velocity);
    if (m_reverseAtStart)
        m_capturedSpeed = -m_capturedSpeed;
    m_speedCaptured = true;
}

void CSlipModeLogic::OnPreviewPress(bool stopped, const Inputs& in)
{
    m_holding = true;
    if (stopped)
        m_previewFromStop = true;
    else
        CaptureSpeed(in);
}

void CSlipModeLogic::OnPreviewRelease()
{
    m_holding = false;
    if (m_previewFromStop) {
        m_previewFromStop = false;
        return;
    }
    m_releasePending = true;
    // A loop latched during the preview survives the coming rejoin, so leaving the loop can still
    // cause its own.
    if (m_loopHeld && !m_startedInLoop)
        m_keepLoopHeld = true;
}

void CSlipModeLogic::OnTransportStart()
{
    if (!m_previewFromStop)
        m_rejoinRequested = true;
    m_stoppedAtStart = false;
}

bool CSlipModeLogic::IsRejoinDue(const Inputs& in)
{
    if (m_rejoinDue)
        return true;
    if (!m_active) {
        // While slip is off the shadow follows playback, so it does not drift into looking
        // detached.
        m_slipStart = in.position;
        m_reverseAtStart = in.reverse;
        m_slipOffset = 0.0;
        return false;
    }
    if (!in.loopEngaged)
        m_startedInLoop = false;
    if (in.censor || in.loopRoll)
        return false;

    const bool inLoop = InLoop(in);
    const bool reversed = in.reverse != m_reverseAtStart;
    const bool platter = in.platterHeld;

    const bool reverseArrived = reversed && !m_reverseHeld;
    const bool loopArrived = inLoop && !m_loopHeld && !m_startedInLoop;
    const bool platterArrived = platter && !m_platterHeld;
    // Latches stay set after their cause ends, so a release still reads true on later calls. With
    // platter and loop both latched, letting go of the platter waits until the loop is left too.
    const bool reverseReleased = m_reverseHeld && !reversed;
    const bool loopReleased = m_loopHeld && !inLoop;
    const bool platterReleased = m_platterHeld && !platter;

    // Every reason that was held has gone.
    bool rejoin = (m_reverseHeld || m_loopHeld || m_platterHeld) && (!m_reverseHeld || reverseReleased) &&
                  (!m_loopHeld || loopReleased) && (!m_platterHeld || platterReleased);
    // A transport start overrides the verdict above and is used up by this one check.
    if (m_rejoinRequested) {
        rejoin = !(m_reverseHeld && reversed) && !m_previewFromStop;
        m_rejoinRequested = false;
    }

    if (loopArrived)
        m_loopHeld = true;
    if (reverseArrived)
        m_reverseHeld = true;
    if (platterArrived)
        m_platterHeld = true;
    if (loopReleased)
        m_keepLoopHeld = false;

    // The latches are set before this return, otherwise the later release would go unnoticed.
    if (reverseArrived || platter || (!in.playRequested && !m_stoppedAtStart)) {
        CaptureSpeed(in);
        return false;
    }
    if (m_holding)
        return false;
    // Remembered, so the answer stays true until RejoinIfDue collects it.
    m_rejoinDue = rejoin || m_releasePending;
    return m_rejoinDue;
}

bool CSlipModeLogic::RejoinIfDue(const Inputs& in, double* position)
{
    if (!m_rejoinDue && !IsRejoinDue(in))
        return false;
    *position = GetShadowPosition();
    // The offset is kept, so the shadow runs on from the same point after the rejoin.
    m_speedCaptured = m_reverseHeld = m_platterHeld = m_releasePending = m_rejoinDue = false;
    if (!m_keepLoopHeld)
        m_loopHeld = false;
    return true;
}
