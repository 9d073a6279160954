/*
 * Turns the messages of a controller's jog wheel into scratching, nudging, searching, loop-point
 * adjusting or list scrolling on one deck. MIDIInput and MIDIStep decode a message by the jog
 * mode: modes 1 and 4 pass motion to DispatchLocked, while mode 3 pairs a position tick
 * (TickLocked) with a clock stamp (ClockLocked) to measure the platter's speed. Touches, buttons
 * and cue events set the flags that choose what a motion does. Run acts once the messages fall
 * silent and lets go of the platter. m_lock guards this state across threads, and methods ending
 * in Locked need it held by the caller.
 */
#include "screens/deck/gui_platter_control.h"

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "gui/gui_knob.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "gui/midi_message_record.h"
#include "screens/deck/deck_widget_support.h"
#include "screens/deck/gui_hold_indicator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

std::atomic<int> CGUIPlatterControl::s_jogMode{-1};
// One flag for all decks: a touch on an armed platter sets it, and the jog motion of every deck
// then scrolls until the next kScrollMode message clears it.
std::atomic<bool> CGUIPlatterControl::s_scrollActive{false};

namespace {

const int kMessages[] = {
    kScrollMode,    k33RPM,         k45RPM,           kScratchA,         kScratchB,        kShiftA,
    kShiftB,        kMidiSendRate,  kInAdjustButtonA, kOutAdjustButtonA, kInAdjustButtonB, kOutAdjustButtonB,
    kConnectedMode, kV7DeckAActive, kV7DeckBActive};
const int kEvents[] = {kLoopIn, kLoopOut, kCuePointIn, kCuePointOut};

}  // namespace

CGUIPlatterControl::CGUIPlatterControl() : CUserIOMessageReceiver(0, nullptr)
{
    NameTask(this, u"CGUIPlatterControl");
    SetOutputState(kMIDIOutOn);
    for (int id : kMessages)
        RegisterForAppMessage(id, this);
    Start();
}

CGUIPlatterControl::CGUIPlatterControl(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIPlatterControl()
{
    SetAttributes(count, names, values);
}

CGUIPlatterControl::~CGUIPlatterControl()
{
    RegisterEvents(false);
    for (int id : kMessages)
        UnregisterFromAppMessage(id, this);
    Stop(false);
}

void CGUIPlatterControl::RegisterEvents(bool on)
{
    if (m_eventsRegistered == on)
        return;
    for (int event : kEvents) {
        if (on)
            RegisterUserIOReceiver(event, this, GetDeckIndex(), 0);
        else
            UnregisterUserIOReceiver(event, this, GetDeckIndex(), 0);
    }
    m_eventsRegistered = on;
}

void CGUIPlatterControl::SetDeckIndex(int index)
{
    // The old deck's registrations must go first: RegisterEvents reads the deck index anew, so
    // after the change it would unregister under the wrong deck.
    RegisterEvents(false);
    CDeckComponent::SetDeckIndex(index);
    m_receiverDeck = index;
    RegisterEvents(true);
}

void CGUIPlatterControl::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CDeckComponent::SetAttributes(count, names, values);
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
    SetDeckIndex(GetDeckIndex());
}

CTurntableDecoder* CGUIPlatterControl::Decoder()
{
    if (!m_decoder)
        m_decoder = GetTurntableDecoder();
    return m_decoder;
}

bool CGUIPlatterControl::DeckStopped()
{
    CTurntableDecoder* d = Decoder();
    return !d || d->IsStopped();
}

void CGUIPlatterControl::TriggerDropout(bool masked)
{
    // The pointer was stored by GetUrgency with release order; the acquire here lets the MIDI
    // thread see the finished object. While the layout has no such indicator, nothing happens.
    if (CGUIHoldIndicator* indicator = m_indicator.load(std::memory_order_acquire)) {
        if (masked)
            indicator->TriggerMasked();
        else
            indicator->Trigger();
    }
}

bool CGUIPlatterControl::IsScratchMode()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_scratchMode;
}

bool CGUIPlatterControl::IsTouched()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_touched;
}

double CGUIPlatterControl::GetPlatterRPM()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_rpm;
}

CGUIPlatterControl::Motion CGUIPlatterControl::GetLastMotion(double* revolutions)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (revolutions)
        *revolutions = m_motionRevolutions;
    return m_motion;
}

double CGUIPlatterControl::GetSearchAccumulator()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_search;
}

float CGUIPlatterControl::GetScrollAccumulator()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_scroll;
}

double CGUIPlatterControl::GetLastPlatterSpeed()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_platterSpeed;
}

void CGUIPlatterControl::EngageLocked(bool on)
{
    CTurntableDecoder* d = Decoder();
    if (on) {
        m_touchEngaged = true;
        if (d) {
            if (GetJogMode() == 3)
                d->TouchJogDirect(true);
            else
                d->TouchPlatterDirect(true);
        }
        return;
    }
    m_touchEngaged = false;
    if (d) {
        d->ReleasePlatter();
        d->CancelPlatterRelease();
    }
    ApplyPendingToggleLocked();
}

void CGUIPlatterControl::ApplyPendingToggleLocked()
{
    // The pending change is a flip, not a target value. It serves two cases: a change asked for
    // while the platter was in use (SetScratchModeLocked), and the end of the scratch mode that
    // ScratchMoveLocked turned on for one scratch.
    if (m_pendingToggle) {
        m_scratchMode = !m_scratchMode;
        m_pendingToggle = false;
    }
}

bool CGUIPlatterControl::MotionRecentLocked()
{
    if (m_recentWindow < 0)
        m_recentWindow = int(20.0f * m_sendRate);  // fixed at its first use
    // A motion later than the last Run gives a negative difference and counts as recent as well;
    // the subtraction also survives the wrap of the millisecond counter. A send rate of 4 makes
    // the window 80 ms.
    return int32_t(m_lastRun - m_lastMotionTime) < m_recentWindow;
}

void CGUIPlatterControl::MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message)
{
    const int mode = GetJogMode();
    if (mode < 0 || mode > 4 || !message)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!Decoder())
        return;
    const bool press = value > 0.5f;
    switch (mode) {
    case 0:
        if (message->kind != 9)
            return;
        if (modifiers & kModControl) {
            if (!press)
                return;
            const bool wasOn = m_scratchMode;
            m_scratchMode = !m_scratchMode;
            if (wasOn)
                EngageLocked(false);
            SetOutputState(m_scratchMode ? kMIDIOutOff : kMIDIOutOn);
        } else {
            OnTouchLocked(press);
        }
        return;
    case 1:
        if (message->kind == 9)
            OnTouchLocked(press);
        else if (message->kind == 11)
            JogToPosition(value, 10.0f);
        return;
    case 3:
        // Mode 3 works in pairs: a 7-bit position first, then a 14-bit clock value with a time in
        // milliseconds.
        if (message->kind == 11)
            TickLocked(message->value & 0x7F);
        else if (message->kind == 14)
            ClockLocked(message->value & 0x3FFF, message->timeMs);
        return;
    case 4:
        if (message->kind == 9)
            OnTouchLocked(press);
        return;
    default:
        return;
    }
}

void CGUIPlatterControl::MIDIStep(int32_t direction, uint32_t steps)
{
    if (GetJogMode() != 4)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!Decoder())
        return;
    m_lastMIDI = GetMilliseconds();
    // 1480 steps make one revolution and direction 1 counts backwards: 370 steps with direction 1
    // give -0.25.
    const double revolutions = double(steps) / 1480.0;
    DispatchLocked(direction == 1 ? -revolutions : revolutions);
}

void CGUIPlatterControl::JogToPosition(float position, float scale)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!Decoder())
        return;
    m_lastMIDI = GetMilliseconds();
    // A negative last position means none is known yet, so this message only sets the reference.
    // Run goes back to that state after a release, so that the next grip does not jump from the
    // old place.
    if (m_lastPosition < 0.0) {
        m_lastPosition = position;
        return;
    }
    // The position wraps from 1 to 0, and the shorter way round is taken: from 0.95 to 0.05 the
    // raw difference -0.9 becomes 0.1, and a scale of 10 makes it 1 revolution.
    double d = double(position) - m_lastPosition;
    if (d < -0.5)
        d += 1.0;
    else if (d > 0.5)
        d -= 1.0;
    m_lastPosition = position;
    DispatchLocked(double(scale) * d);
}

// The order of the tests is the priority: search under shift, then loop adjust under a cue button,
// then scrolling, and only then scratch or nudge.
void CGUIPlatterControl::DispatchLocked(double x)
{
    CTurntableDecoder* d = Decoder();
    m_motionRevolutions = x;
    const uint32_t now = GetMilliseconds();
    if (m_shiftHeld && m_searchFlag) {
        m_motion = Motion::kSearch;
        m_search += x;
        // Motion is gathered and sent as one jump at most about ten times a second; 0.2
        // revolutions gathered call OffsetPlayPosition with 5.
        if (MillisecondsBetween(m_lastSearch, now) >= 101) {
            m_searchFlag = true;
            if (d)
                d->OffsetPlayPosition(m_search * 25.0);
            m_search = 0.0;
            m_lastSearch = now;
        }
        return;
    }
    // A cue button counts only after a touch has cleared m_cueHeld, so pressing it alone does not
    // adjust the loop.
    if (m_heldCue != 0 && !m_cueHeld) {
        m_motion = Motion::kLoopAdjust;
        if (d) {
            if (m_heldCue == kCuePointIn && !d->IsLoopInAdjustOn()) {
                d->SetLoopActive(true, false);
                d->SetLoopInAdjust(true);
            } else if (m_heldCue == kCuePointOut && !d->IsLoopOutAdjustOn()) {
                d->SetLoopActive(true, false);
                d->SetLoopOutAdjust(true);
            }
            d->AdjustLoopPoint(x * 1300.0);
        }
        return;
    }
    if (IsScrollActive()) {
        m_motion = Motion::kScroll;
        // One revolution is 16384 units and 300 units are one scroll step: from an empty sum, 0.05
        // revolutions give 819.2, which posts 2 and keeps 219.2 for the next message.
        m_scroll += float(x * 16384.0);
        if (m_scroll < -300.0f || m_scroll > 300.0f) {
            const int n = int(m_scroll / 300.0f);
            PostAppMessage(kScrollFocusedContainer, n, this);
            m_scroll -= float(n) * 300.0f;
        }
        return;
    }
    m_scroll = 0.0f;
    if (d && (DeckStopped() || m_scratchMode) && (d->IsScratching() || d->IsJogScratching())) {
        ScratchMoveLocked(x);
    } else {
        m_motion = Motion::kNudge;
        if (d)
            d->NudgeByJog(x);
    }
}

void CGUIPlatterControl::ScratchMoveLocked(double x)
{
    m_motion = Motion::kScratch;
    m_motionRevolutions = x;
    if (x != 0.0)
        m_lastMotionTime = GetMilliseconds();
    // Scratching a stopped deck borrows scratch mode, so that DispatchLocked keeps taking this
    // path even if the deck no longer counts as stopped. The pending toggle gives the mode back at
    // the next touch or release.
    if (!m_scratchMode && GetJogMode() != 3) {
        m_scratchMode = true;
        m_pendingToggle = true;
    }
    if (CTurntableDecoder* d = Decoder()) {
        if (GetJogMode() == 3)
            d->MoveJog(x);
        else
            d->MovePlatter(x);
    }
}

void CGUIPlatterControl::OnTouch(bool touched)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    OnTouchLocked(touched);
}

void CGUIPlatterControl::OnTouchLocked(bool touched)
{
    CTurntableDecoder* d = Decoder();
    if (touched) {
        const bool wasOn = m_scratchMode;
        // A postponed change is settled first, since the tests below depend on m_scratchMode. If
        // it ended scratch mode on a running deck, a scratch still under way goes into a speed
        // ramp.
        ApplyPendingToggleLocked();
        if (d && wasOn && !m_scratchMode && !DeckStopped()) {
            d->CancelPlatterRelease();
            if (d->IsScratching() || d->IsJogScratching())
                d->StartSpeedRamp(0.02, 0.0, GetJogMode() == 3);
        }
        if (m_scrollArmed) {
            s_scrollActive.store(true, std::memory_order_relaxed);
            m_scrollArmed = false;
        }
        if (m_cueHeld) {
            // A held cue with no loop (or a loop longer than 0 beats) is dropped; a kept one now selects
            // loop-point adjust by jog.
            if (!d || !d->HasValidLoop() || d->GetLoopLengthBeats() > 0.0)
                m_heldCue = 0;
            m_cueHeld = false;
        }
    }
    const bool loopAdjust = m_heldCue != 0 || (d && (d->IsLoopInAdjustOn() || d->IsLoopOutAdjustOn()));
    if (d && (m_scratchMode || DeckStopped() || d->IsScratching() || d->IsJogScratching()) && !IsScrollActive() &&
        !m_shiftHeld && !loopAdjust) {
        if (touched) {
            d->TouchPlatter(GetJogMode() == 3);
            m_touched = true;
            m_touchEngaged = true;
        } else {
            m_touched = false;
            // m_touchEngaged stays set here: the platter may still be spinning on, and Run ends
            // the engagement once it falls silent.
            d->ReleasePlatter();
        }
    }
    m_touched = touched;
    if (m_shiftHeld)
        m_searchFlag = touched;
}

void CGUIPlatterControl::SetScratchMode(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    SetScratchModeLocked(on);
}

void CGUIPlatterControl::SetScratchModeLocked(bool on)
{
    // Asking for the mode already in force cancels a postponed flip: off and then on again during
    // one touch leaves scratch mode on.
    if (on == m_scratchMode) {
        m_pendingToggle = false;
        return;
    }
    // Changing the mode under a touched or moving platter would turn a scratch into a nudge
    // halfway, so the change waits. Mode 3 changes at once.
    if ((m_touched || MotionRecentLocked()) && GetJogMode() != 3) {
        m_pendingToggle = true;
        return;
    }
    m_scratchMode = on;
    m_pendingToggle = false;
    if (GetJogMode() == 3) {
        // Blocks nudging until Run finds the platter silent, so that a platter still turning after
        // the change does not bend the tempo.
        m_nudgeAllowed = false;
        CTurntableDecoder* d = Decoder();
        if (on) {
            EngageLocked(true);
            if (d && !DeckStopped())
                d->StartMotorCatchUp(PlatterTurningLocked());
        } else if (d) {
            d->EndJogScratch(false);
        }
    }
}

bool CGUIPlatterControl::PlatterTurningLocked() { return m_platterSpeed != 0.0; }

void CGUIPlatterControl::SetDeckLayerActiveLocked(bool active)
{
    if (active == m_deckLayerActive)
        return;
    m_deckLayerActive = active;
    if (!m_scratchMode)
        return;
    CTurntableDecoder* d = Decoder();
    if (!active) {
        if (d)
            d->EndJogScratch(false);
        return;
    }
    EngageLocked(true);
    if (!d)
        return;
    // The platter of a layer that comes back may still be turning at the other deck's speed: a
    // stopped deck waits for it to settle, a playing one plays on at its own speed until the
    // platter has caught up, or holds while the platter slows down from a faster deck.
    const bool turning = PlatterTurningLocked();
    if (d->IsStopped()) {
        d->StartMotorSettle(turning);
    } else {
        CVirtualPlayerManager* players = GetVirtualPlayerManager();
        CTurntableDecoder* other = players ? players->GetDecoder(GetDeckIndex() == 0 ? 1 : 0) : nullptr;
        const double own = d->GetVelocity();
        // Only a faster running deck leads to the hold, whose first argument grows with the
        // difference: own speed 1.0 and other speed 1.1 give 130. A missing, stopped, equal or
        // slower one leads to the catch-up.
        if (!other || other->IsStopped() || other->GetVelocity() <= own)
            d->StartMotorCatchUp(turning || d->IsJogScratching());
        else
            d->HoldPlatterSpeed(int(std::fabs(other->GetVelocity() - own) * 1300.0), turning);
    }
    d->TouchJogDirect(true);
}

void CGUIPlatterControl::TickLocked(int v)
{
    CTurntableDecoder* d = Decoder();
    if (m_tickPending) {
        // A tick without a clock stamp between: a message was lost.
        TriggerDropout(false);
        if (d)
            d->MarkPlatterMessageLost();
    }
    m_tickPending = true;
    // In scratch mode the first tick, or one that finds the decoder not jog-scratching, starts the
    // touch and serves only as a reference; no motion is taken from it.
    if (m_scratchMode && (m_lastTick < 0.0 || !(d && d->IsJogScratching()))) {
        OnTouchLocked(true);
        m_lastTick = v;
        return;
    }
    if (m_lastTick < 0.0) {
        m_lastTick = v;
        return;
    }
    // Ticks are 7-bit and wrap: from 126 to 2 the raw -124 becomes 4.
    int delta = v - int(m_lastTick);
    if (delta < -64)
        delta += 128;
    else if (delta > 63)
        delta -= 128;
    m_lastTick = v;
    m_ticks += delta;
    m_motionRevolutions = delta / 3600.0;
    const bool adjusting = d && (d->IsLoopInAdjustOn() || d->IsLoopOutAdjustOn());
    // An adjust button pressed during a loop takes the permission away, and ClockLocked grants it
    // again at a speed of 0.3 or less, so a platter still spinning fast does not drag the loop
    // point along.
    if (adjusting && m_loopAdjustAllowed)
        d->AdjustLoopPoint(double(delta));
    if ((DeckStopped() || m_scratchMode) && d && d->IsJogScratching()) {
        ScratchMoveLocked(delta / 3600.0);
        return;
    }
    if (adjusting)
        return;
    if (m_nudgeAllowed) {
        m_motion = Motion::kNudge;
        if (d)
            d->NudgeByJog(delta / 3600.0);
        // The nudge has used these ticks up; left in place, ClockLocked would turn them into a
        // speed as well.
        m_ticks = 0;
    }
}

void CGUIPlatterControl::ClockLocked(int c, uint32_t t)
{
    CTurntableDecoder* d = Decoder();
    if (!m_tickPending) {
        TriggerDropout(false);
        if (d)
            d->MarkPlatterMessageLost();
        return;
    }
    m_tickPending = false;
    m_lastMIDI = GetMilliseconds();
    const int interval = m_lastStamp < 0 ? 0 : int(t - uint32_t(m_lastStamp));
    m_lastStamp = int(t);
    const double mean = (interval + m_intervals[0] + m_intervals[1] + m_intervals[2]) / 4.0;
    m_intervals[0] = m_intervals[1];
    m_intervals[1] = m_intervals[2];
    m_intervals[2] = interval;
    int u = c - m_lastClock;
    if (u < 0)
        u += 16384;
    // The clock value wraps every 16384 counts, about 5.8 ms, so the mean of four intervals
    // estimates the full turns that u misses. A mean of 12 ms with u = 1000 gives 2.07 - 0.06,
    // rounded to 2, and D becomes 1000 + 32768 = 33768.
    const int64_t w = std::llround(mean / 5.8 - u / 16384.0);
    const int e = m_ticks;
    if (e == 0)
        return;  // the next clock delta spans both intervals
    // So many ticks after so long an average gap are taken as a lost message and thrown away: at a
    // mean of 4 ms, 4 ticks are dropped and 3 are kept. The long interval is replaced in the
    // history so that it does not raise the next means.
    if ((mean > 3.0 && std::abs(e) > 3) || (mean > 6.0 && std::abs(e) >= 3)) {
        TriggerDropout(true);
        m_intervals[2] = m_intervals[1];
        m_ticks = 0;
        m_lastClock = c;
        return;
    }
    // In 64 bits: a long gap (the first stamp after start) cannot overflow into a negative delta.
    int64_t D = w > 0 ? int64_t(u) + w * 16384 : int64_t(u);
    m_lastClock = c;
    // 3600 ticks make a revolution and the clock runs 2822.4 counts per millisecond, so speed 1 is
    // one revolution in 1.8 s, or 33 1/3 RPM: 4 / (5080320 / 1270080) = 1.
    const double G = (e / 900.0) / (double(D) / 1270080.0);
    const double H = u != 0 ? (e / 900.0) / (double(u) / 1270080.0) : G;
    const double I = m_platterSpeed;
    double speed = G;
    // The estimate of missed turns can be wrong. When the speed without them lies closer to the
    // last speed by more than 0.5, it wins: G = 0.3, H = 1.1 and a last speed of 1.0 give 0.7 >
    // 0.1 + 0.5.
    if (std::fabs(G - I) > std::fabs(H - I) + 0.5) {
        speed = H;
        D = u;
    }
    if (D > INT32_MAX) {
        // A clock delta beyond 32 bits (a silence of many minutes) measures nothing: shown, and
        // the ticks wait for the next stamp.
        TriggerDropout(false);
        AppendLogLine(u"No Time Diff?", u"MIDI_DROPOUTLOG.txt", true);
        return;
    }
    // A delta of 0 made the speed infinite above; leaving here keeps that out of m_platterSpeed.
    if (D <= 0)
        return;
    // A stamp after a pause of the platter (a delta of more than 16 clock turns) is a slow
    // measurement, not a lost message: its speed is taken, but the platter is given none from it.
    m_platterSpeed = speed;
    if (d) {
        if ((d->IsLoopInAdjustOn() || d->IsLoopOutAdjustOn()) && std::fabs(speed) <= 0.3)
            m_loopAdjustAllowed = true;
        // The platter plays the deck while it scrubs (a stopped deck, or scratch mode): the render
        // gets the speed block by block.
        if (D <= 262143 && (DeckStopped() || m_scratchMode) && d->IsJogScratching()) {
            PushBlocksLocked(d, speed, double(D) / 2822.4);
        } else {
            // The platter's time line broke off: an unfinished block is not carried over.
            m_carryMs = m_partialSum = 0.0;
        }
    }
    m_ticks = 0;
}

void CGUIPlatterControl::PushBlocksLocked(CTurntableDecoder* d, double speed, double ms)
{
    const double rate = d->GetOutputSampleRate();
    if (!(rate > 0.0))
        return;
    // The render gets one speed for each block of 32 samples. At a rate of 32000 a block lasts 1
    // ms: 2.5 ms at speed 1 write 1 twice and carry 0.5 ms with a sum of 0.5. A following 1 ms at
    // speed 2 then writes 2 * 0.5 + 0.5 = 1.5 and carries 0.5 ms again.
    const double block = 32.0 / rate * 1000.0;
    double t = ms;
    while (t + m_carryMs >= block) {
        // The first block finishes the one the last stamp began: its time at the old speed is in
        // the partial sum, the rest is at the new speed.
        const double value =
            m_carryMs > 0.0 ? speed * (1.0 - m_carryMs / block) + m_partialSum : speed * std::min(1.0, t / block);
        d->WritePlatterSpeed(value);
        t = t - block + m_carryMs;
        m_carryMs = m_partialSum = 0.0;
    }
    t = std::max(t, 0.0);
    m_carryMs += t;
    m_partialSum += speed * t / block;
}

float CGUIPlatterControl::GetUrgency(uint32_t now)
{
    // The dropout indicator is looked up here, on the main thread, for the MIDI thread to use.
    if (gLayoutManager)
        m_indicator.store(dynamic_cast<CGUIHoldIndicator*>(FindLayoutElement(u"MIDI Dropout Indicator")),
                          std::memory_order_release);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The NS6 reports its platter more often: its silences end sooner.
    const uint32_t quiet = GetCurrentControllerMode() == ControllerMode::kNS6 ? 1 : 20;
    return (MillisecondsBetween(m_lastMIDI, now) > quiet) ? 1.0f : -10.0f;
}

void CGUIPlatterControl::Run()
{
    const int mode = GetJogMode();
    if (mode < 0 || mode > 4)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const uint32_t now = GetMilliseconds();
    const float periods = GetCurrentControllerMode() == ControllerMode::kNS6 ? 3.0f : 10.0f;
    // Silence is measured in send periods: at a rate of 4 the limit is 40 ms, or 12 ms with the
    // factor 3. Until it has passed the platter counts as live and nothing is released.
    if (float(MillisecondsBetween(m_lastMIDI, now)) <= periods * m_sendRate)
        return;
    CTurntableDecoder* d = Decoder();
    switch (mode) {
    case 0:
        m_lastRun = now;
        if (m_touchEngaged && !m_touched && !MotionRecentLocked())
            EngageLocked(false);
        break;
    case 1:
    case 4:
        m_lastRun = now;
        if (m_touchEngaged && !m_touched) {
            if (d) {
                d->CancelPlatterRelease();
                if (d->IsScratching())
                    d->StartSpeedRamp(0.02, 0.0, false);
            }
            m_touched = m_touchEngaged = false;
            ApplyPendingToggleLocked();
            m_lastPosition = -1.0;
        }
        break;
    case 2:
        // MIDIInput does nothing in mode 2, so a hold left over from another mode is released
        // here.
        if (d) {
            d->ReleasePlatter();
            d->CancelPlatterRelease();
            if (d->IsScratching())
                d->StartSpeedRamp(0.02, 0.0, false);
        }
        m_touched = false;
        break;
    case 3:
        m_lastRun = now;
        m_nudgeAllowed = true;
        break;
    default:
        break;
    }
}

void CGUIPlatterControl::SetRPM(bool is33)
{
    if (gLayoutManager) {
        gLayoutManager->SetButtonState(u"33 RPM Button", is33);
        gLayoutManager->SetButtonState(u"45 RPM Button", !is33);
    }
    m_rpm = is33 ? 100.0f / 3.0f : 45.0f;
    // 1.35 is 45 divided by 33 1/3.
    if (CTurntableDecoder* d = Decoder())
        d->SetPlatterRevolutionScale(is33 ? 1.0 : 1.35);
}

bool CGUIPlatterControl::Receive(int message, intptr_t value, void*)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int deck = GetDeckIndex();
    switch (message) {
    case kScrollMode:
        // The message only arms scrolling; a touch afterwards turns it on.
        m_scrollArmed = value != 0;
        s_scrollActive.store(false, std::memory_order_relaxed);
        return false;
    case k33RPM:
    case k45RPM:
        SetRPM(message == k33RPM);
        return true;
    case kInAdjustButtonA:
    case kOutAdjustButtonA:
    case kInAdjustButtonB:
    case kOutAdjustButtonB: {
        const bool forA = message == kInAdjustButtonA || message == kOutAdjustButtonA;
        if ((forA ? deck == 0 : deck == 1) && Decoder() && Decoder()->IsLoopActive())
            m_loopAdjustAllowed = false;
        return false;
    }
    case kConnectedMode: {
        // Only a layout with both RPM buttons has a speed choice to announce. The choice is not stored:
        // 33 on a connection, except that a VCI-300 keeps the 33 button as it stands (off at first: 45).
        if (!gLayoutManager)
            return false;
        auto* b33 = WidgetFor<CGUIButton>(gLayoutManager->FindElement(u"33 RPM Button"), u"a speed choice");
        auto* b45 = WidgetFor<CGUIButton>(gLayoutManager->FindElement(u"45 RPM Button"), u"a speed choice");
        if (!b33 || !b45)
            return false;
        const bool is33 = gLayoutManager->GetControllerMode() == ControllerMode::kVCI300 ? b33->GetState() != 0 : true;
        gLayoutManager->SetButtonState(u"33 RPM Button", is33);
        gLayoutManager->SetButtonState(u"45 RPM Button", !is33);
        SendAppMessage(is33 ? k33RPM : k45RPM, 0, this);
        return false;
    }
    case kScratchA:
    case kScratchB:
        // kScratchA belongs to deck index 0 and kScratchB to 1; higher decks would match the B
        // test too, which the limit on deck prevents.
        if ((message == kScratchA) == (deck == 0) && deck <= 1) {
            SetScratchModeLocked(value != 0);
            return true;
        }
        return false;
    case kV7DeckAActive:
    case kV7DeckBActive:
        if ((message == kV7DeckAActive) == (deck == 0) && deck <= 1)
            SetDeckLayerActiveLocked(value != 0);
        return false;
    case kMidiSendRate:
        // The setup screen's platter send rate: the knob's value, in steps of 2 ms.
        if (auto* knob =
                gLayoutManager ? dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Midi Send Rate Knob")) : nullptr)
            m_sendRate = 2.0f * knob->GetValue();
        return false;
    case kShiftA:
    case kShiftB: {
        if ((message == kShiftA) != (deck == 0) || deck > 1 || m_heldCue != 0)
            return false;
        const uint32_t now = GetMilliseconds();
        if (m_shiftHeld && MillisecondsBetween(m_lastSearch, now) >= 101) {
            m_search = 0.0;
            m_searchFlag = false;
        }
        const bool wasHeld = m_shiftHeld;
        m_shiftHeld = value != 0;
        m_searchFlag = m_shiftHeld ? m_touched : false;
        // A touch made under shift was kept from the decoder. If the platter is still touched when
        // shift goes up, the scratch starts here.
        if (wasHeld && !m_shiftHeld && m_touched && (m_scratchMode || DeckStopped())) {
            m_touchEngaged = true;
            if (CTurntableDecoder* d = Decoder())
                d->TouchPlatter(false);
        }
        m_lastSearch = now;
        return false;
    }
    default:
        return false;
    }
}

bool CGUIPlatterControl::Handle(int event, UserIO_MessageData* record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool on = record && record->GetInt() != 0;
    if (event == kCuePointIn || event == kCuePointOut) {
        if (m_shiftHeld)
            return false;
        m_heldCue = on ? event : 0;
        // Marks the button as pressed but not yet followed by a touch; OnTouchLocked clears it.
        m_cueHeld = m_heldCue != 0;
        if (!on) {
            if (CTurntableDecoder* d = Decoder()) {
                if (d->IsLoopInAdjustOn())
                    d->SetLoopInAdjust(false);
                if (d->IsLoopOutAdjustOn())
                    d->SetLoopOutAdjust(false);
            }
        }
        return false;
    }
    if (event == kLoopIn || event == kLoopOut) {
        if (!on)
            return false;
        // Pressing loop in or out during a loop takes the jog's permission away, as the adjust
        // buttons do in Receive.
        if (CTurntableDecoder* d = Decoder(); d && d->IsLoopActive())
            m_loopAdjustAllowed = false;
        return true;
    }
    return false;
}
