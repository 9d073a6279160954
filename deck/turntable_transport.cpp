// The turntable decoder's transport: motor start and brake ramps, cue and hot-cue previews, fader
// start, fast seek, touch strip, censor, pitch bend and permanent pitch change. Controls change the
// transport state under the request lock; the render's stages (also under it) turn that state into
// the speed of each block.

#include "deck/turntable_decoder.h"

#include <algorithm>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"

// ---- Controls. Thread: main or MIDI.

void CTurntableDecoder::SetPlaying(bool play, bool useRamp, bool immediate)
{
    // The request is stored before the locked change because SetStoppedLocked clears it again if
    // the deck ends up stopped. The old value tells a new start from a repeated play command.
    const bool wasPlaying = m_playRequest.exchange(play, std::memory_order_relaxed);
    m_requestLock.Lock();
    const bool wasStopped = SetStoppedLocked(!play, useRamp, immediate);
    m_requestLock.Unlock();
    // Called after the request lock is released, as it takes GetLock() and may change the sync
    // state. It needs the old stopped flag to see whether the transport really changed.
    FollowTransportWithSync(wasStopped);
    // The history notes what a deck plays (on the main thread): a start after a stop counts, also
    // when the play request outlived the stop (the song ran out).
    if (play && (!wasPlaying || wasStopped))
        PostAppMessage(kSetLastSongOnDeckAsPlayed, reinterpret_cast<intptr_t>(this), this);
}

// Changes the transport without raising the play request: a start through here leaves the request
// as it was, while a stop clears it in SetStoppedLocked.
void CTurntableDecoder::SetStopped(bool stop, bool useRamp, bool immediate)
{
    m_requestLock.Lock();
    const bool wasStopped = SetStoppedLocked(stop, useRamp, immediate);
    m_requestLock.Unlock();
    FollowTransportWithSync(wasStopped);
}

// Returns: the stopped flag before the change.
bool CTurntableDecoder::SetStoppedLocked(bool stop, bool useRamp, bool immediate)
{
    // The caller holds m_requestLock. The cases below are tried in order: a cue preview first,
    // then a hot-cue preview outside slip, then an immediate change, then a normal change with
    // ramps. A call that asks for the current state falls through to the end and leaves ramps and
    // motor waits alone.
    const bool wasStopped = m_stopped.load(std::memory_order_relaxed);
    if (m_cueHold.load(std::memory_order_relaxed)) {
        // Play during a cue preview turns it into normal play; stop is ignored.
        if (!stop) {
            m_stopped.store(false, std::memory_order_relaxed);
            m_cueHold.store(false, std::memory_order_relaxed);
        }
    } else if (m_hotCueHold.load(std::memory_order_relaxed) && !m_slipActive.load(std::memory_order_relaxed)) {
        // While slipping, the transport acts on a held hot cue as on plain play.
        if (!stop) {
            m_stopped.store(false, std::memory_order_relaxed);
            m_hotCueHold.store(false, std::memory_order_relaxed);
        }
    } else if (immediate) {
        // Only the flag changes, no ramp is set up. With m_brakeLevel at 0, BrakeStartStage then
        // gives speed 0 in the first stopped block.
        m_stopped.store(stop, std::memory_order_relaxed);
    } else if (stop != wasStopped) {
        m_stopped.store(stop, std::memory_order_relaxed);
        const bool scratching =
            m_platterHeld.load(std::memory_order_relaxed) || m_jogTouched.load(std::memory_order_relaxed);
        if (useRamp && !scratching) {
            if (stop) {
                // 1.0 is full speed. BrakeStartStage takes blockMs / (braking time * 1000) off per
                // block: with a braking time of 2 s and 10 ms blocks that is 0.005, so the deck
                // stands after about 200 blocks.
                m_brakeLevel = 1.0;
            } else {
                // The ramp keeps its own copy of the time, since StartSpeedRamp can run one with
                // another length. A time of 0 sets no deficit, so no start ramp begins here.
                m_startRampTime = m_startTime.load(std::memory_order_relaxed);
                if (m_startRampTime != 0.0)
                    m_startDeficit = 1.0;
            }
        } else {
            ClearRampsLocked();
        }
        // A motorised platter that starts without a ramp first waits for the platter to reach speed.
        const bool catchUp = !stop && m_startTime.load(std::memory_order_relaxed) == 0.0 &&
                             m_motorisedPlatter.load(std::memory_order_relaxed) &&
                             m_instantPlayback.load(std::memory_order_relaxed);
        // Assigned on each real change, so a stop or a ramped start also cancels a wait left from
        // an earlier start.
        m_waitForSpeed = catchUp;
        m_waitForStop = false;
        if (catchUp) {
            // Moving the read mark up to the write mark skips what was written before this start,
            // so the wait for speed begins with fresh data.
            m_motorRead = m_motorWrite.load(std::memory_order_relaxed);
            m_motorCounter = 0;
        }
    }
    // Tests the flag, not the argument, because a preview may have ignored the stop. In that case
    // the deck still runs and the play request is left alone.
    if (m_stopped.load(std::memory_order_relaxed))
        m_playRequest.store(false, std::memory_order_relaxed);
    else if (wasStopped)
        m_reqSlipTransportStart = true;
    return wasStopped;
}

// Sync follows the transport: armed while stopped, engaged while playing.
void CTurntableDecoder::FollowTransportWithSync(bool wasStopped)
{
    // The flag is read afresh, since a request may have been ignored. Without a real change the
    // sync state must stay as it is.
    const bool stopped = m_stopped.load(std::memory_order_relaxed);
    if (stopped == wasStopped)
        return;
    GetLock().Lock();
    const int state = GetSyncState();
    if (state >= kStateTempoArmed && state <= kStateBeat) {
        // Relies on the order of the state values: each armed form sits directly below its running
        // form. A deck in kStateBeat that stops goes to kStateBeat - 1 if ArmsWhenStopped() holds,
        // and back to kStateBeat when it starts.
        const int engaged = state <= kStateTempo ? kStateTempo : kStateBeat;
        SetSyncState(!stopped || !ArmsWhenStopped() ? engaged : engaged - 1, false);
    }
    GetLock().Unlock();
}

// The caller holds m_requestLock. There is one pending seek, so a later one replaces an earlier
// one, and it also cancels an earlier offset or reset. An offset asked for afterwards still
// counts: seek to 30 s, then offset 0.5 gives 30.5 s, but offset first and then seek gives 30 s.
void CTurntableDecoder::RequestSeekLocked(double seconds, bool keepRamps)
{
    m_reqSeek = true;
    m_reqSeekSeconds = seconds;
    m_reqOffset = 0.0;
    m_reqReset = false;
    if (!keepRamps)
        ClearRampsLocked();
}

void CTurntableDecoder::SetPlayPositionMs(double ms, bool keepRamps)
{
    if (!std::isfinite(ms))
        return;
    m_requestLock.Lock();
    // During censor the shadow has to move with the seek, because GetSyncPosition mirrors the play
    // position around it.
    if (m_censor.load(std::memory_order_relaxed))
        m_censorShadowMs.store(ms, std::memory_order_relaxed);
    RequestSeekLocked(ms / 1000.0, keepRamps);
    m_requestLock.Unlock();
}

// Unlike SetPlayPositionMs, this drops the ramps in each case and leaves the censor shadow
// untouched.
void CTurntableDecoder::SetPlayPositionSeconds(double seconds, bool resyncSlip)
{
    if (!std::isfinite(seconds))
        return;
    m_requestLock.Lock();
    RequestSeekLocked(seconds, false);
    if (resyncSlip)
        m_reqSlipRebase = true;
    // A standing deck stays silent at its new place until it moves.
    if (!IsMoving())
        m_reqSilenceUntilMoving = true;
    m_requestLock.Unlock();
}

// Copies the manager's velocity only when neither sync nor a tempo range governs m_velocity, or
// when the manager is in quartz mode. Otherwise m_velocity keeps its value.
void CTurntableDecoder::SyncVelocityFromManager()
{
    if ((GetSyncState() <= kStateOff && !UsesTempoRange()) || m_velocityManager.IsQuartz())
        m_velocity.store(m_velocityManager.GetVelocity(), std::memory_order_relaxed);
}

// Offsets add up until the render takes them: two calls of 0.25 s between blocks move the deck by
// 0.5 s in one jump.
void CTurntableDecoder::OffsetPlayPosition(double seconds)
{
    if (!std::isfinite(seconds))
        return;
    m_requestLock.Lock();
    m_reqOffset += seconds;
    m_requestLock.Unlock();
}

// Overrides a pending seek or offset. A seek requested after it cancels the reset in turn, so the
// last of the two wins.
void CTurntableDecoder::ResetPosition()
{
    m_requestLock.Lock();
    ClearRampsLocked();
    m_reqSeek = false;
    m_reqOffset = 0.0;
    m_reqReset = true;
    m_requestLock.Unlock();
}

// Only a flag is left here, because the length is handed to ApplyPositionRequests by the render.
// With a length of 0 the request is used up and nothing moves.
void CTurntableDecoder::RequestJumpToSongEnd()
{
    m_requestLock.Lock();
    m_reqJumpToEnd = true;
    m_requestLock.Unlock();
}

// Makes the render treat its present position as a jump with a declick, without changing the
// position.
void CTurntableDecoder::ForceReseek()
{
    m_requestLock.Lock();
    m_reqForceReseek = true;
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetCueAtPosition()
{
    m_requestLock.Lock();
    m_reqStoreCue = true;
    m_requestLock.Unlock();
}

// Truncation goes towards zero, so anything less than 1 ms away on either side counts: for a cue
// at 1000 ms, 999.1 and 1000.9 match, 1001 does not.
bool CTurntableDecoder::IsAtCuePoint() const noexcept
{
    return std::trunc(GetPlayPositionMs() - m_cuePositionMs.load(std::memory_order_relaxed)) == 0.0;
}

// The level is the share of full speed already reached. With level 0.25 and 2 s the deficit is
// 0.75, which takes 1.5 s to run out, so the ramp goes on from the present speed. The hold is
// released under the same lock, so the render cannot see the release without the ramp.
void CTurntableDecoder::StartSpeedRamp(double seconds, double level, bool fromJog)
{
    if (!std::isfinite(seconds) || !std::isfinite(level))
        return;
    m_requestLock.Lock();
    m_startRampTime = std::max(0.0, seconds);
    if (m_startRampTime != 0.0)
        m_startDeficit = 1.0 - level;
    if (fromJog) {
        m_jogTouched.store(false, std::memory_order_relaxed);
        ClearScratchErrors();
    } else {
        m_platterHeld.store(false, std::memory_order_relaxed);
    }
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetStartTime(double seconds)
{
    // Written as a negated test so that NaN becomes 0 too, as well as negative times.
    if (!(seconds > 0.0))
        seconds = 0.0;
    m_requestLock.Lock();
    const double old = m_startTime.exchange(seconds, std::memory_order_relaxed);
    const bool scratching =
        m_platterHeld.load(std::memory_order_relaxed) || m_jogTouched.load(std::memory_order_relaxed);
    // Only a ramp that runs on the standing start time is retimed; one from StartSpeedRamp with
    // its own length is left alone. The deficit stays, so the speed does not jump: with 0.5 left,
    // a change from 4 s to 2 s shortens the rest from 2 s to 1 s.
    if (m_startDeficit > 0.0 && m_startRampTime == old && !scratching)
        m_startRampTime = seconds;
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetBrakingTime(double seconds)
{
    if (!(seconds > 0.0))
        seconds = 0.0;
    m_requestLock.Lock();
    m_brakingTime.store(seconds, std::memory_order_relaxed);
    if (m_brakeLevel > seconds)
        m_brakeLevel = seconds;
    m_requestLock.Unlock();
}

// Takes no lock and leaves the brake level alone. BrakeStartStage loads the time in each stopped
// block, so a brake in progress goes on from its level at the new rate.
void CTurntableDecoder::SetBrakingTimeOnly(double seconds)
{
    m_brakingTime.store(seconds > 0.0 ? seconds : 0.0, std::memory_order_relaxed);
}

void CTurntableDecoder::SetInternalMode(bool on)
{
    if (on == m_internalMode.load(std::memory_order_relaxed))
        return;
    if (on) {
        // Comes before the lock because SetStopped takes m_requestLock itself. The early return
        // above keeps a repeated call from stopping a deck that plays in internal mode.
        SetStopped(true, true);
        m_requestLock.Lock();
        m_internalMode.store(true, std::memory_order_relaxed);
        m_relativeMode.store(false, std::memory_order_relaxed);
    } else {
        m_requestLock.Lock();
        m_internalMode.store(false, std::memory_order_relaxed);
    }
    ClearRampsLocked();
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetRelativeMode(bool on)
{
    m_relativeMode.store(on, std::memory_order_relaxed);
    if (on)
        m_internalMode.store(false, std::memory_order_relaxed);
    else
        SetLoopActive(false, false);
}

void CTurntableDecoder::CueHold(bool pressed)
{
    if (!IsInternalMode() && !IsRelativeMode())
        return;
    m_requestLock.Lock();
    const double cue = m_cuePositionMs.load(std::memory_order_relaxed);
    if (m_censor.load(std::memory_order_relaxed))
        m_censorShadowMs.store(cue, std::memory_order_relaxed);
    bool wasStopped = m_stopped.load(std::memory_order_relaxed);
    if (pressed) {
        RequestSeekLocked(cue / 1000.0, true);
        // The order matters. SetStoppedLocked may set a start deficit, so that is zeroed after it.
        // It would also end a preview whose hold flag is already set, so the flag is raised last;
        // this also lets a repeated press renew the hold.
        wasStopped = SetStoppedLocked(false, true, false);
        m_startDeficit = 0.0;  // full speed at once
        m_cueHold.store(true, std::memory_order_relaxed);
    } else if (m_cueHold.load(std::memory_order_relaxed)) {
        // Only a release that ends a preview stops: play pressed during the hold has made it play.
        m_cueHold.store(false, std::memory_order_relaxed);
        // The hold flag must be down by now, or SetStoppedLocked would ignore the stop. The brake
        // it begins is dropped again, so the deck goes straight back to the cue.
        wasStopped = SetStoppedLocked(true, true, false);
        ClearRampsLocked();
        RequestSeekLocked(cue / 1000.0, true);
    }
    m_requestLock.Unlock();
    FollowTransportWithSync(wasStopped);
}

void CTurntableDecoder::HotCuePreview(bool pressed, double ms)
{
    if (!std::isfinite(ms) || (!IsInternalMode() && !IsRelativeMode()))
        return;
    const bool internal = IsInternalMode();
    m_requestLock.Lock();
    if (m_censor.load(std::memory_order_relaxed))
        m_censorShadowMs.store(ms, std::memory_order_relaxed);
    // Taken before any change, since the calls to SetStoppedLocked below discard its result.
    // FollowTransportWithSync compares against this value.
    bool wasStopped = m_stopped.load(std::memory_order_relaxed);
    if (pressed) {
        m_reqSlipPreviewPress = wasStopped ? 2 : 1;
        RequestSeekLocked(ms / 1000.0, false);
        // A hold begins only from standstill or out of a cue preview, which SetStoppedLocked ends
        // here. On a deck that already plays, the press is just a jump and play goes on after the
        // release.
        if (internal && (wasStopped || m_cueHold.load(std::memory_order_relaxed))) {
            SetStoppedLocked(false, true, false);
            m_hotCueHold.store(true, std::memory_order_relaxed);
        }
        if (m_faderStartEnabled.load(std::memory_order_relaxed))
            m_reqStoreCue = true;
    } else {
        m_reqSlipPreviewRelease = true;
    }
    // If play was pressed during the hold, the flag is already down, so the release leaves the
    // deck running and only the slip request remains.
    if (!pressed && m_hotCueHold.load(std::memory_order_relaxed)) {
        m_hotCueHold.store(false, std::memory_order_relaxed);
        if (internal) {
            SetStoppedLocked(true, true, false);
            ClearRampsLocked();
            RequestSeekLocked(ms / 1000.0, false);
        }
    }
    m_requestLock.Unlock();
    FollowTransportWithSync(wasStopped);
}

void CTurntableDecoder::FaderStart(bool start, bool force)
{
    if (!HasSong() || (!m_faderStartEnabled.load(std::memory_order_relaxed) && !force))
        return;
    m_requestLock.Lock();
    const double cue = m_cuePositionMs.load(std::memory_order_relaxed);
    const bool wasStopped = m_stopped.load(std::memory_order_relaxed);
    if (start && wasStopped) {
        // Only a forced start goes to the cue first; a normal one plays from where the deck
        // stands. The stop below returns to the cue, ready for the next start.
        if (force)
            RequestSeekLocked(cue / 1000.0, true);
        // SetStoppedLocked can clear the play request but does not raise it, so a start has to do
        // that here.
        m_playRequest.store(true, std::memory_order_relaxed);
        SetStoppedLocked(false, true, true);
    } else if (!start && !wasStopped) {
        SetStoppedLocked(true, true, true);
        ClearRampsLocked();
        RequestSeekLocked(cue / 1000.0, true);
    }
    m_requestLock.Unlock();
    // A requested sync turns into its armed or running form for the new transport state.
    RequestSyncState(GetSyncState());
}

void CTurntableDecoder::SetSeekControl(int kind, bool on, double value)
{
    switch (kind) {
    case kSeekRewind:
        m_rewind.store(on, std::memory_order_relaxed);
        break;
    case kSeekFastForward:
        m_fastForward.store(on, std::memory_order_relaxed);
        break;
    case kSeekTouchStrip:
        // A value that is not finite becomes 0, which holds the deck still while the strip is
        // touched.
        m_touchSpeed.store(std::isfinite(value) ? value : 0.0, std::memory_order_relaxed);
        m_touchStrip.store(on, std::memory_order_relaxed);
        break;
    case kSeekCensor:
        m_requestLock.Lock();
        // Only a real change counts, so a repeated message does not ask for a new shadow. The two
        // requests are opposites: switching on and off again between blocks withdraws the store
        // and leaves just the end.
        if (on != m_censor.load(std::memory_order_relaxed)) {
            m_censor.store(on, std::memory_order_relaxed);
            m_reqStoreShadow = on;
            m_reqCensorEnd = !on;
        }
        m_requestLock.Unlock();
        break;
    default:
        break;
    }
}

void CTurntableDecoder::SetPitchBend(bool on, bool up)
{
    m_requestLock.Lock();
    if (on) {
        // The amount restarts only for a new bend. Pressing the other direction during a bend
        // turns it round from the amount already reached.
        if (!m_bendActive.load(std::memory_order_relaxed))
            m_bendAmount = 0.0;
        m_bendActive.store(true, std::memory_order_relaxed);
        // The last direction pressed owns the bend. After up, then down, releasing up does not
        // match m_bendUp and is ignored, so the downward bend goes on.
        m_bendUp.store(up, std::memory_order_relaxed);
    } else if (m_bendActive.load(std::memory_order_relaxed) && up == m_bendUp.load(std::memory_order_relaxed)) {
        m_bendActive.store(false, std::memory_order_relaxed);
        m_bendAmount = 0.0;
    }
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetPermanentPitchChange(bool on, bool up)
{
    m_requestLock.Lock();
    m_permanentUp.store(up, std::memory_order_relaxed);
    if (on != m_permanentActive.load(std::memory_order_relaxed) &&
        m_controllerConnected.load(std::memory_order_relaxed)) {
        if (on)
            m_permanentStep = 0.0;
        m_permanentActive.store(on, std::memory_order_relaxed);
    }
    m_requestLock.Unlock();
}

double CTurntableDecoder::GetSyncPosition() const noexcept
{
    const double position = GetPlayPosition();
    // Censor plays backwards, so the position is mirrored around the place stored at its start,
    // giving where forward play would be. With the shadow at 10 s and the deck back at 8 s, the
    // result is 2 * 10 - 8 = 12 s.
    if (m_censor.load(std::memory_order_relaxed) && m_censorShadowValid.load(std::memory_order_acquire))
        return 2.0 * m_censorShadowMs.load(std::memory_order_relaxed) / 1000.0 - position;
    return position;
}

bool CTurntableDecoder::CanLeadPhase() const noexcept
{
    return !m_platterHeld.load(std::memory_order_relaxed) && !m_velocityManager.IsReverse();
}

// ---- Render stages. Thread: audio, audio lock and request lock held.

void CTurntableDecoder::ApplyPositionRequests(double length) noexcept
{
    // Requests made since the last block are applied in a fixed order, each flag being cleared as
    // it is used. The order decides the result: an offset adds to a seek, while a jump to the end
    // or a copy from another deck replaces the position reached before it.
    if (m_reqReset) {
        m_reqReset = false;
        m_position = m_readHead = 0.0;
        m_jump = true;
        m_slicer.Resync();
        m_startReload = 2;
    }
    if (m_reqSeek) {
        m_reqSeek = false;
        m_position = m_reqSeekSeconds;
        m_jump = m_declick = true;
        m_slicer.Resync();  // the window is built afresh around the new place
    }
    if (m_reqSilenceUntilMoving) {
        m_reqSilenceUntilMoving = false;
        m_silenceUntilMoving = true;
    }
    if (m_reqOffset != 0.0) {
        m_position += m_reqOffset;
        m_reqOffset = 0.0;
        m_jump = true;
    }
    if (m_reqJumpToEnd) {
        m_reqJumpToEnd = false;
        if (length > 0.0) {
            m_position = length;
            m_jump = true;
        }
    }
    if (m_reqForceReseek) {
        m_reqForceReseek = false;
        m_jump = m_declick = true;
    }
    if (m_reqDoubleSource != nullptr) {
        // The source's published state: never its locks.
        const CTurntableDecoder* source = m_reqDoubleSource;
        m_reqDoubleSource = nullptr;
        m_instantHoldMs = 600;
        m_instantHoldStamp = GetMilliseconds();
        m_motorRead = m_motorWrite.load(std::memory_order_relaxed);
        // Reads the position the other deck has published. This comes last, so it overrides the
        // requests above.
        m_position = source->GetPlayPosition();
        m_jump = true;
        m_startReload = 0;
        m_rateAtOnce = true;
        CopyVelocityFrom(*source);
    }
}

// The permanent pitch change moves the velocity itself while it is held.
void CTurntableDecoder::PermanentPitchStage(double T) noexcept
{
    if (!m_permanentActive.load(std::memory_order_relaxed)) {
        m_permanentStep = 0.0;
        return;
    }
    // The change speeds up while held: the step grows until T has summed to 5, then stays at
    // 0.00005. At T = 0.01 the full step moves the velocity by 0.0005 per block.
    m_permanentStep = std::min(0.00005, m_permanentStep + 0.00001 * T);
    const double delta = m_permanentStep * T * 1000.0 * (m_permanentUp.load(std::memory_order_relaxed) ? 1.0 : -1.0);
    // The manager and m_velocity get the same delta, so a difference between them, such as one set
    // by sync, is kept.
    m_velocityManager.AddPitch(delta);
    m_velocity.store(m_velocity.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// The motor: a brake while stopped, a start ramp while running.
double CTurntableDecoder::BrakeStartStage(double v, double blockMs, bool ready) noexcept
{
    // While not ready, both ramps are dropped: a running deck gets its full speed and a stopped
    // one gets 0.
    if (!ready)
        m_startDeficit = 0.0;
    if (m_stopped.load(std::memory_order_relaxed)) {
        const double braking = m_brakingTime.load(std::memory_order_relaxed);
        double level = (ready ? m_brakeLevel : 0.0) - (braking > 0.0 ? blockMs / (braking * 1000.0) : 1.0);
        // A stop during a start ramp brakes from the speed reached: with a deficit of 0.4, a brake
        // level of 1.0 becomes 0.6, less this block's step.
        if (m_startDeficit > 0.0) {
            level -= m_startDeficit;
            m_startDeficit = m_startRampTime = 0.0;
        }
        m_brakeLevel = level > 0.0 ? level : 0.0;
        return v * m_brakeLevel;
    }
    if (m_startDeficit > 0.0) {
        double d = m_startRampTime > 0.0 ? std::max(0.0, m_startDeficit - blockMs / (m_startRampTime * 1000.0)) : 0.0;
        if (m_brakeLevel > 0.0) {
            // A start during a brake goes on from the braked speed.
            d -= m_brakeLevel;
            // Cleared so that the braked speed is credited once. With level 0.6 the deficit falls
            // from 1.0 to about 0.4, and later blocks only take their own step off.
            m_brakeLevel = 0.0;
        }
        m_startDeficit = d > 0.0 ? d : 0.0;
        const double s = v - m_startDeficit * v;
        // Holds the deck at 0 while the deficit is above 1, which StartSpeedRamp sets for a
        // negative level. A deficit of 1.5 would give -0.5 v; the deck waits until the deficit is
        // down to 1 and then speeds up.
        return std::fabs(v - s) > std::fabs(v) ? 0.0 : s;
    }
    return v;
}

// Pitch bend, then the seek controls (fast seek, touch strip, censor).
double CTurntableDecoder::PitchAndSeekStages(double S, double blockMs, const BlockControls& c) noexcept
{
    const bool internal = c.internal;
    if (internal) {
        if (m_bendActive.load(std::memory_order_relaxed))
            m_bendAmount += blockMs * m_bendRate * (m_bendUp.load(std::memory_order_relaxed) ? 1.0 : -1.0);
        else
            m_bendAmount = 0.0;
        // The sign follows the direction of play, so bending up is faster in reverse as well: -1.0
        // with an amount of 0.02 becomes -1.02.
        S += S < 0.0 ? -m_bendAmount : m_bendAmount;
    }
    // A hand on a platter without a motor has priority: the seek controls, touch strip and censor
    // are skipped for the block.
    const bool platterFree = !c.platterHeld || c.motorisedPlatter;
    if (platterFree && (internal || c.relative)) {
        const bool rewind = m_rewind.load(std::memory_order_relaxed);
        const bool forward = m_fastForward.load(std::memory_order_relaxed);
        if (rewind) {
            m_seekOffset -= 0.005;
            // The limit is on the resulting speed, not on the offset: at S = 1 the offset may
            // reach -6, which gives -5. The offset moves by a fixed amount per block, so the block
            // length sets how quickly it builds up.
            if (m_seekOffset + S < -5.0)
                m_seekOffset = -5.0 - S;
        }
        if (forward) {
            m_seekOffset += 0.005;
            if (m_seekOffset + S > 5.0)
                m_seekOffset = 5.0 - S;
        }
        // Letting go of both controls ends the seek at once, with no ramp back.
        if (!rewind && !forward)
            m_seekOffset = 0.0;
        S += m_seekOffset;
        // The strip's speed replaces S, pitch bend and seek offset included. Censor comes after it
        // and so reverses the strip's speed too.
        if (m_touchStrip.load(std::memory_order_relaxed))
            S = m_touchSpeed.load(std::memory_order_relaxed);
        if (c.censor)
            S = -S;
    }
    return S;
}

// Flips the pending request instead of setting it, so two presses before the next block cancel
// each other.
void CTurntableDecoder::ToggleSlipMode()
{
    m_requestLock.Lock();
    m_reqSlipToggle = !m_reqSlipToggle;
    m_requestLock.Unlock();
}

// Raises the same flag as SetPlayPositionSeconds with resyncSlip, but without moving the deck.
// Repeated calls before the flag is taken merge into one.
void CTurntableDecoder::ResyncSlip()
{
    m_requestLock.Lock();
    m_reqSlipRebase = true;
    m_requestLock.Unlock();
}

void CTurntableDecoder::RestartSlip()
{
    m_requestLock.Lock();
    m_reqSlipRestart = true;
    m_requestLock.Unlock();
}
