/*
 * Turns one deck's slider, encoder, bend, key-shift, key-lock and quartz input into playback
 * speed, and publishes the matching values and lights. Pitch is a fraction of normal speed, so
 * 0.02 means velocity 1.02. Two windows map the same slider position to a pitch: the absolute one
 * serves a free deck, the synced one is re-anchored so that a tempo taken from sync survives
 * slider moves, and GetActiveWindow chooses between them. HandleEvent changes windows and deck
 * under m_stateLock, gathers messages for other controls in an Outgoing, and sends them only after
 * unlocking. Receive and GetOutput work on the same state under the same lock.
 */
#include "controls/pitch_control.h"
#include "bus/message_object.h"
#include "bus/controller_mode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "bus/userio_manager.h"
#include "bus/userio_relative_delta.h"
#include "controls/controls_hooks.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"

namespace {

// The constructor and destructor both walk this list, so registration stays balanced. An event
// added here also needs a case in HandleEvent. kShift is absent because it is registered
// separately, for deck -1 instead of this deck.
constexpr int kInputEvents[] = {kKeylock,
                                kPitchSlider,
                                kPitchSliderShift,
                                kPitchSliderRelativeFine,
                                kPitchSliderRelativeCoarse,
                                kPitchSliderRelativeFineFullRange,
                                kPitchSliderRelativeCoarseFullRange,
                                kPitchRange,
                                kQuartz,
                                kPitchBendDown,
                                kPitchBendUp,
                                kPitchNudgeDown,
                                kPitchNudgeUp,
                                kPitchShiftUp,
                                kPitchShiftDown,
                                kPitchReset,
                                kInactivePitchSlider,
                                kCuePointMode};
// Each entry needs a case in GetOutput, whose default returns null.
constexpr int kOutputs[] = {kPitch,        kPitchString,    kKeylock,         kQuartz,
                            kPitchedBPM,   kPitchSlider,    kPitchSliderXone, kPitchRange,
                            kPitchShiftUp, kPitchShiftDown, kPitchAboveZero,  kPitchBelowZero,
                            kPitchIsZero,  kRelativePitch,  kPitchBendDown,   kPitchBendUp};
constexpr int kAppMessages[] = {kSetDefaultPitchRangeForController, kDisconnectedMode, kResetPitch,
                                kUpdateRelativeSyncPitchSliderRanges, kUpdateRelativePitchSliderRanges};

// In pitch units: 0.0025 is a quarter of a percent of normal speed on either side of the held
// pitch.
constexpr double kPickupTolerance = 0.0025;
// The twelfth root of two, so twelve steps up double the speed and twelve down halve it.
constexpr double kSemitoneRatio = 1.0594630943592953;
constexpr int kMaxKeyShift = 12;
constexpr uint32_t kResetGuardMs = 500;

// Controllers whose Shift reaches the pitch control through kCuePointMode instead of kShift.
bool ShiftsThroughCueMode(ControllerMode mode)
{
    return mode == ControllerMode::kNumarkNS7 || mode == ControllerMode::kNumarkNK14 || mode == ControllerMode::kNS6;
}

// Whether any deck switched key lock on in this run, and whether the run's report went out.
std::atomic<bool> g_keylockUsed{false};
// Shared by every instance: the first destructor to run sends the report, and the later ones find
// the flag already set.
std::atomic<bool> g_keylockReported{false};

// UTF-16 copy of an ASCII text, at most capacity - 1 units.
void Widen(const char* text, char16_t* out, int capacity)
{
    int i = 0;
    // Stops one unit early so that the terminator below still fits; capacity must therefore be at
    // least 1.
    for (; text[i] != '\0' && i < capacity - 1; ++i)
        out[i] = char16_t(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

}  // namespace

// ---- PitchWindow

double CUserIOPitchControl::PitchWindow::Value() const { return std::max(-100.0, low + (high - low) * position); }

// Slides the window so that the current slider position yields exactly `value`, keeping its width.
// With halfRange 0.08, position 0.75 and value 0.02, low becomes -0.10, centre -0.02 and high
// 0.06, and Value() gives -0.10 + 0.16 * 0.75 = 0.02.
void CUserIOPitchControl::PitchWindow::AnchorAt(double value)
{
    low = value - 2.0 * halfRange * position;
    centre = low + halfRange;
    high = low + 2.0 * halfRange;
}

// A limit of exactly 0 means no limit on that side, so zero cannot be used as a real bound here.
void CUserIOPitchControl::PitchWindow::AnchorAt(double value, double minimum, double maximum)
{
    if (maximum != 0.0 && value > maximum)
        value = maximum;
    else if (minimum != 0.0 && value < minimum)
        value = minimum;
    AnchorAt(value);
}

// Returns the pitch to play while the slider may disagree with it: the held pitch until the
// slider's own value comes within the tolerance, then the slider's value. Reading it has a side
// effect, since reaching the tolerance ends the pickup. With held at 0.04, the slider takes over
// between 0.0375 and 0.0425.
double CUserIOPitchControl::PitchWindow::PickupValue()
{
    const double value = Value();
    if (!pickupPending)
        return value;
    if (std::fabs(value - held) <= kPickupTolerance) {
        pickupPending = false;
        return value;
    }
    return held;
}

// The way the slider must travel to reach the held pitch: 1 for up, -1 for down, 0 when it is
// close enough or no pickup is pending. Unlike PickupValue it changes nothing, so outputs can ask
// freely.
int CUserIOPitchControl::PitchWindow::PickupDirection() const
{
    if (!pickupPending)
        return 0;
    const double value = Value();
    if (value > held + kPickupTolerance)
        return -1;
    if (value < held - kPickupTolerance)
        return 1;
    return 0;
}

// The position is left alone, so the pitch it yields changes with the range: position 0.75 gives
// 0.04 at a half range of 0.08 and 0.08 at 0.16. Callers that want zero pitch must also set the
// position to 0.5.
void CUserIOPitchControl::PitchWindow::Centre(double h)
{
    halfRange = h;
    centre = 0.0;
    low = -h;
    high = h;
}

// ---- Construction

CUserIOPitchControl::CUserIOPitchControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider),
      m_lastStepTime(GetMilliseconds())
{
    m_receiverDeck = deckIndex;
    for (int event : kInputEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    // Shift is taken for deck -1 in the default deck set, whatever deck this control serves; the
    // destructor has to unregister with the same pair.
    RegisterUserIOReceiver(kShift, this, -1, kDefaultDecks);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    for (int message : kAppMessages)
        RegisterForAppMessage(message, this);
}

CUserIOPitchControl::~CUserIOPitchControl()
{
    for (int message : kAppMessages)
        UnregisterFromAppMessage(message, this);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_receiverDeck, m_receiverDeckSet);
    UnregisterUserIOReceiver(kShift, this, -1, kDefaultDecks);
    for (int event : kInputEvents)
        UnregisterUserIOReceiver(event, this, m_receiverDeck, m_receiverDeckSet);
    // The exchange lets exactly one instance report, even if several are destroyed at the same
    // time.
    if (!g_keylockReported.exchange(true))
        GetControlsHooks().SendAnalyticsEvent("Keylock", "Keylock used in session",
                                              g_keylockUsed.load() ? "true" : "false", -1);
}

bool CUserIOPitchControl::WasKeylockUsed() { return g_keylockUsed.load(); }

void CUserIOPitchControl::ResetSessionFlagsForTesting()
{
    g_keylockUsed.store(false);
    g_keylockReported.store(false);
}

CDeckManager* CUserIOPitchControl::GetDeckManager() const { return dynamic_cast<CDeckManager*>(m_playerProvider); }

// ---- Sync questions

bool CUserIOPitchControl::IsTempoFollowing(CTurntableDecoder* decoder) const
{
    // Relies on the order of the sync states: kStateTempoArmed and every state above it count as
    // following.
    return decoder != nullptr && decoder->GetSyncState() >= CSyncableObject::kStateTempoArmed;
}

bool CUserIOPitchControl::HasFollowedTempo(CTurntableDecoder* decoder) const
{
    // The tempo came from sync (locked, latched or held after an instant double).
    return decoder != nullptr && decoder->UsesTempoRange();
}

bool CUserIOPitchControl::IsRelativePitch(CTurntableDecoder* decoder) const
{
    // A deck that followed a sync tempo keeps the synced window until a pitch reset takes its pitch
    // over into both windows.
    return IsTempoFollowing(decoder) || HasFollowedTempo(decoder) ||
           (decoder != nullptr && decoder->HasRelativePitch());
}

CUserIOPitchControl::PitchWindow& CUserIOPitchControl::GetActiveWindow(CTurntableDecoder* decoder)
{
    // Returns a reference to the member itself, and callers compare its address to learn which
    // window is active. Without a decoder the answer is the absolute window. The choice depends on
    // deck state, so fetch it again after changing sync or relative pitch.
    return IsRelativePitch(decoder) ? m_synced : m_absolute;
}

double CUserIOPitchControl::WindowValue(CTurntableDecoder* decoder) { return GetActiveWindow(decoder).Value(); }

double CUserIOPitchControl::SnappedPickupVelocity(CTurntableDecoder* decoder)
{
    double velocity = double(float(GetActiveWindow(decoder).PickupValue() + 1.0));
    // At a range of about 100 percent a small slider movement covers a lot of pitch, so values
    // within 0.00008 of normal speed become exactly 1.0; 1.00005 snaps, 1.0001 does not. Narrower
    // ranges are left as they are.
    if (m_absolute.halfRange >= 0.99 && std::fabs(velocity - 1.0) <= 0.00008)
        velocity = 1.0;
    return velocity;
}

// ---- Public derived values

double CUserIOPitchControl::GetWindowPitch()
{
    // m_stateLock is not recursive, so code that already holds it must call WindowValue directly
    // instead of this getter.
    std::lock_guard<std::mutex> guard(m_stateLock);
    return WindowValue(GetDeck(m_receiverDeck));
}

double CUserIOPitchControl::GetWindowVelocity()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return std::max(0.0, WindowValue(GetDeck(m_receiverDeck)) + 1.0);
}

double CUserIOPitchControl::GetPickupVelocity()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Goes through PickupValue, so this call can end a pending pickup. Unlike
    // SnappedPickupVelocity it does not round to 1.0.
    return double(float(GetActiveWindow(GetDeck(m_receiverDeck)).PickupValue() + 1.0));
}

int CUserIOPitchControl::GetPickupDirection()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    // Pickup belongs to the absolute window; while the synced one is active there is nothing to
    // catch up with.
    return &GetActiveWindow(decoder) == &m_absolute ? m_absolute.PickupDirection() : 0;
}

CUserIOPitchControl::PitchWindow CUserIOPitchControl::GetAbsoluteWindow()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_absolute;
}

CUserIOPitchControl::PitchWindow CUserIOPitchControl::GetSyncedWindow()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_synced;
}

int CUserIOPitchControl::GetKeyShift()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_keyShift;
}

int CUserIOPitchControl::GetShiftCount()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_shiftCount;
}

// ---- Velocity

void CUserIOPitchControl::LeaveQuartz(CTurntableDecoder* decoder)
{
    CVelocityManager& velocity = decoder->GetVelocityManager();
    // Does nothing unless quartz is on, so every pitch gesture can call it first.
    if (!velocity.IsQuartz())
        return;
    velocity.SetQuartz(false);
    // In this mode leaving quartz means zero pitch wherever the slider stands: both windows are
    // anchored at 0 for the current position. Callers must store a new slider position before this
    // call, or the anchor would belong to the old one.
    if (GetCurrentControllerMode() == ControllerMode::kAHDX) {
        m_absolute.AnchorAt(0.0, -m_absolute.halfRange, m_absolute.halfRange);
        m_synced.AnchorAt(0.0, -m_synced.halfRange, m_synced.halfRange);
        decoder->SetVelocity(1.0);
    }
}

// A following deck gets a tempo to pass on to the sync group; any other deck gets a velocity,
// subject to pickup.
void CUserIOPitchControl::ApplyVelocity(CTurntableDecoder* decoder, Outgoing& out)
{
    if (IsTempoFollowing(decoder)) {
        ApplySyncTempo(decoder, std::max(0.0, WindowValue(decoder) + 1.0), out);
        return;
    }
    const double velocity = SnappedPickupVelocity(decoder);
    decoder->SetVelocity(velocity);
    // The slider pitch is recorded only when the slider really set it, not while the deck keeps a
    // tempo that came from sync.
    if (!HasFollowedTempo(decoder))
        decoder->GetVelocityManager().SetSliderPitch(velocity);
}

void CUserIOPitchControl::ApplySyncTempo(CTurntableDecoder* decoder, double velocity, Outgoing& out)
{
    const double bpm = decoder->GetBPM();
    // Written as a negated comparison so that NaN is turned away together with zero and negative
    // tempos.
    if (!(bpm > 0.0))
        return;
    // Velocity 1.05 on a song of 120 BPM asks for 126 BPM.
    const double tempo = velocity * bpm;
    decoder->SetPendingTempo(tempo);
    // The other pitch controls re-anchor their synced windows once the lock is released.
    out.syncTempo = true;
    out.tempo = tempo;
}

void CUserIOPitchControl::OnSyncTempoChanged(CTurntableDecoder* decoder, double tempo)
{
    if (decoder == nullptr || !(IsTempoFollowing(decoder) || decoder->IsResyncPending()))
        return;
    const double bpm = decoder->GetBPM();
    // Inverse of ApplySyncTempo: 126 BPM on a 120 BPM song anchors the synced window at 0.05, with
    // the slider position unchanged. The checks keep a division by zero or a non-finite tempo out
    // of the window.
    if (bpm > 0.0 && std::isfinite(tempo))
        m_synced.AnchorAt((tempo - bpm) / bpm);
}

// Must run without m_stateLock. Receive takes that lock before it looks at the sender, so a
// message delivered straight back to this object would otherwise deadlock.
void CUserIOPitchControl::Send(const Outgoing& out)
{
    if (out.resetCueMode)
        SendAppMessage(kGlobalResetCuePointModeOnButtonUp, 1, this);
    if (out.partner)
        SendUserIOMessage(kInactivePitchSlider, NewUserIOFloatMessage(kInactivePitchSlider, m_receiverDeckSet,
                                                                      out.partnerDeck, out.partnerValue, 0));
    if (out.syncTempo) {
        // The message carries the address of this local, which is valid only during the call;
        // receivers must read the double before returning.
        double tempo = out.tempo;
        SendAppMessage(kUpdateRelativeSyncPitchSliderRanges, reinterpret_cast<intptr_t>(&tempo), this);
    }
}

// ---- Events

bool CUserIOPitchControl::HandleEvent(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const bool pressed = record->GetBool();
    CTurntableDecoder* decoder = GetDeckForMessage(record);
    Outgoing out;
    bool consumed = false;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        switch (event) {
        case kShift:
        case kCuePointMode:
            // Just one of the two events counts as Shift for a given controller: kCuePointMode for
            // the modes listed in ShiftsThroughCueMode, kShift for the rest. The floor at zero
            // absorbs a release whose press was not seen.
            if (ShiftsThroughCueMode(GetCurrentControllerMode()) == (event == kCuePointMode))
                m_shiftCount = std::max(0, m_shiftCount + (pressed ? 1 : -1));
            break;
        case kKeylock:
            if (decoder == nullptr)
                break;
            // A restored or sent state is adopted; a button press toggles.
            if (record->absolute)
                decoder->SetKeylock(pressed);
            else if (pressed)
                decoder->SetKeylock(!decoder->IsKeylockOn());
            // Tests the resulting state, so an adopted state counts as use just as a toggle does.
            if (decoder->IsKeylockOn())
                g_keylockUsed.store(true);
            break;
        case kQuartz: {
            if (!pressed || decoder == nullptr)
                break;
            CVelocityManager& velocity = decoder->GetVelocityManager();
            const bool on = !velocity.IsQuartz();
            velocity.SetQuartz(on);
            // Quartz and tempo following exclude each other, so switching quartz on takes the deck
            // out of sync, with the state change made under the decoder's own lock.
            if (on && IsTempoFollowing(decoder)) {
                decoder->GetLock().Lock();
                decoder->SetSyncState(CSyncableObject::kStateOff, false);
                decoder->GetLock().Unlock();
            } else if (!on) {
                // Switching quartz off returns to the pitch of the active window, or to the held
                // pitch if a pickup is pending.
                decoder->SetVelocity(SnappedPickupVelocity(decoder));
            }
            break;
        }
        case kPitchSlider:
            consumed = AbsoluteSlider(record, decoder, true, out);
            break;
        case kPitchSliderShift:
            // With the synced window active a shifted move only repositions the slider and the
            // event is consumed. Otherwise it acts as a plain slider move that is not passed to
            // the layer partner.
            if (&GetActiveWindow(decoder) == &m_synced) {
                if (std::isfinite(record->GetFloat()))
                    Reposition(record->GetFloat(), out);
                consumed = true;
            } else {
                AbsoluteSlider(record, decoder, false, out);
            }
            break;
        case kInactivePitchSlider:
            consumed = PartnerSlider(record, decoder, out);
            break;
        case kPitchSliderRelativeFine:
        case kPitchSliderRelativeCoarse:
        case kPitchSliderRelativeFineFullRange:
        case kPitchSliderRelativeCoarseFullRange:
            RelativeStep(event, record, decoder, out);
            break;
        case kPitchBendDown:
        case kPitchBendUp:
            if (decoder != nullptr)
                decoder->SetPitchBend(pressed, event == kPitchBendUp);
            break;
        case kPitchNudgeDown:
        case kPitchNudgeUp:
            // The computer keyboard's nudge keys (E/R, D/F) bend the deck while held, as the bend
            // buttons do.
            if (decoder != nullptr)
                decoder->SetPitchBend(pressed, event == kPitchNudgeUp);
            break;
        case kPitchShiftUp:
        case kPitchShiftDown:
            KeyShift(event, pressed, decoder, out);
            break;
        case kPitchReset:
            if (pressed && decoder != nullptr)
                Reset(decoder);
            break;
        case kPitchRange: {
            if (!pressed)
                break;
            consumed = true;
            // The lock is already held, so the Locked variant is required. The range changes even
            // without a decoder; only applying it to the deck is skipped.
            CyclePitchRangeLocked();
            CDeckManager* decks = GetDeckManager();
            if ((decks != nullptr && decks->IsControllerPitchRelative()) || decoder == nullptr)
                break;
            LeaveQuartz(decoder);
            ApplyVelocity(decoder, out);
            decoder->GetVelocityManager().SetPitchRange(m_absolute.halfRange);
            break;
        }
        default:
            break;
        }
    }
    Send(out);
    return consumed;
}

bool CUserIOPitchControl::AbsoluteSlider(const UserIO_MessageData* record, CTurntableDecoder* decoder, bool sendPartner,
                                         Outgoing& out)
{
    const double position = record->GetFloat();
    // A NaN or infinity stored as position would spread through both windows and stay there with
    // each later anchoring.
    if (!std::isfinite(position))
        return false;
    if (m_shiftCount > 0 && &GetActiveWindow(decoder) == &m_synced) {
        Reposition(position, out);
        return true;
    }
    // Both windows track the physical slider, so the inactive one is already at the right position
    // when the active window changes.
    m_absolute.position = position;
    m_synced.position = position;
    if (decoder != nullptr) {
        LeaveQuartz(decoder);
        ApplyVelocity(decoder, out);
    }
    if (!sendPartner)
        return false;
    // The deck on the other layer of a four-deck controller follows the physical slider.
    CDeckManager* decks = GetDeckManager();
    const int partner = decks != nullptr ? decks->GetLayerPartnerDeck(m_receiverDeck) : -1;
    // Only records from the default deck set are forwarded. The partner receives
    // kInactivePitchSlider, which forwards nothing itself, so the two decks do not echo each
    // other.
    if (partner >= 0 && record->deckSet == kDefaultDecks) {
        out.partner = true;
        out.partnerDeck = partner;
        out.partnerValue = float(position);
    }
    return false;
}

void CUserIOPitchControl::Reposition(double position, Outgoing& out)
{
    // The slider moves, the synced pitch stays.
    const double value = m_synced.Value();
    // The value was read before the position moves and is anchored again afterwards. With
    // halfRange 0.08, a pitch of 0.02 at position 0.5 has low -0.06; at 0.75 low becomes -0.10 and
    // the pitch is still 0.02.
    m_absolute.position = position;
    m_synced.position = position;
    m_synced.AnchorAt(value);
    out.resetCueMode = true;
}

// Follows the other layer's slider without letting it change this deck's pitch once armed. With
// the absolute window active, the first message arms the pickup, and the second stores the pitch
// as held and makes it pending. Later messages just track the position, and this deck's own slider
// regains control through PickupValue.
bool CUserIOPitchControl::PartnerSlider(const UserIO_MessageData* record, CTurntableDecoder* decoder, Outgoing& out)
{
    const double position = record->GetFloat();
    if (!std::isfinite(position))
        return false;
    // Read before the block below can arm the pickup, so the arming message itself still falls
    // through to AbsoluteSlider.
    const bool armedOnEntry = m_absolute.pickupArmed;
    if (!m_absolute.pickupPending && &GetActiveWindow(decoder) == &m_absolute) {
        // Has to precede the position update, or the partner's new position would be held instead
        // of the pitch this deck is playing.
        m_absolute.held = m_absolute.Value();
        if (m_absolute.pickupArmed)
            m_absolute.pickupPending = true;
        else
            m_absolute.pickupArmed = true;
    }
    const double synced = m_synced.Value();
    m_absolute.position = position;
    m_synced.position = position;
    // Keeps the synced pitch fixed while its slider position moves, so a deck on the synced window
    // does not jump.
    m_synced.AnchorAt(synced);
    if (armedOnEntry)
        return true;
    // The first partner message still moves the pitch.
    return AbsoluteSlider(record, decoder, false, out);
}

void CUserIOPitchControl::RelativeStep(int event, const UserIO_MessageData* record, CTurntableDecoder* decoder,
                                       Outgoing& out)
{
    const int steps = GetUserIORelativeDelta(record);
    const uint32_t now = GetMilliseconds();
    const uint32_t elapsed = MillisecondsBetween(m_lastStepTime, now);
    // Stored even when no deck is present, since Reset measures its guard time from here.
    m_lastStepTime = now;
    int base = 50;
    if (event == kPitchSliderRelativeFineFullRange)
        base = 100;
    else if (event == kPitchSliderRelativeCoarseFullRange)
        base = 30;
    // Signed 64-bit arithmetic lets this go negative after a long pause instead of wrapping. With
    // base 50, a step 10 ms after the last gives t = 40 and multiplier 8; 40 ms gives 2; 45 ms or
    // more gives 1.
    const int64_t t = int64_t(base) - int64_t(elapsed);
    // Fast turning gives larger steps.
    const int64_t multiplier = t >= 10 ? t / 5 : 1;
    const bool fine = event == kPitchSliderRelativeFine || event == kPitchSliderRelativeFineFullRange;
    const double h = event == kPitchSliderRelativeCoarseFullRange ? 0.5 : m_absolute.halfRange;
    const double count = double(multiplier * steps);
    // A fine count is 0.0001 whatever the range. A coarse count is a twentieth of h: 0.004 at a
    // half range of 0.08. At multiplier 8, one notch moves 0.0008 fine or 0.032 coarse.
    const double step = fine ? double(float(count) * 0.0001f) : double(float(count * 0.001 * h * 50.0));
    if (decoder == nullptr)
        return;
    LeaveQuartz(decoder);
    const double pitch = WindowValue(decoder) + step;
    // Both windows are anchored at the new pitch so the slider position stays put. The absolute
    // one is held within its range, while the synced one is only stopped at -1, a standstill. This
    // comes before the branches below, which read the result back.
    m_absolute.AnchorAt(pitch, -m_absolute.halfRange, m_absolute.halfRange);
    m_synced.AnchorAt(std::max(-1.0, pitch));
    if (IsTempoFollowing(decoder)) {
        ApplySyncTempo(decoder, std::max(0.0, WindowValue(decoder) + 1.0), out);
    } else if (HasFollowedTempo(decoder)) {
        decoder->SetVelocity(std::max(0.0, WindowValue(decoder) + 1.0));
    } else {
        // A free deck has the step added to its present velocity, not replaced by the window's
        // value, and is then kept within 1 plus or minus the range.
        decoder->AddToVelocity(step);
        const double range = m_absolute.halfRange;
        const double velocity = decoder->GetVelocity();
        if (velocity > 1.0 + range)
            decoder->SetVelocity(1.0 + range);
        else if (velocity < 1.0 - range)
            decoder->SetVelocity(1.0 - range);
    }
}

void CUserIOPitchControl::KeyShift(int event, bool pressed, CTurntableDecoder* decoder, Outgoing& out)
{
    const bool up = event == kPitchShiftUp;
    (up ? m_shiftUpHeld : m_shiftDownHeld) = pressed;
    if (!pressed || decoder == nullptr)
        return;
    LeaveQuartz(decoder);
    // Pressing one key while the other is held returns the shift to zero. Releases get past no
    // further than the held flags, which must be updated even then for this test to work.
    if (up ? m_shiftDownHeld : m_shiftUpHeld)
        m_keyShift = 0;
    else
        m_keyShift = std::clamp(m_keyShift + (up ? 1 : -1), -kMaxKeyShift, kMaxKeyShift);
    const double offset = std::pow(kSemitoneRatio, m_keyShift) - 1.0;
    // Only the change since the last applied offset is added, so shifts do not pile up. Going from
    // +1 to +2 semitones moves the offset from about 0.0595 to 0.1225, so both windows move by
    // about 0.0630 and keep their width.
    const double delta = offset - m_appliedKeyOffset;
    for (PitchWindow* window : {&m_absolute, &m_synced}) {
        window->low += delta;
        window->high += delta;
        window->centre += delta;
    }
    m_appliedKeyOffset = offset;
    const double velocity = std::max(0.0, WindowValue(decoder) + 1.0);
    if (IsTempoFollowing(decoder))
        ApplySyncTempo(decoder, velocity, out);
    else
        decoder->SetVelocity(velocity);
}

void CUserIOPitchControl::Reset(CTurntableDecoder* decoder)
{
    // A push on a pitch encoder does not reset while the encoder is being turned.
    if (IsTempoFollowing(decoder) || MillisecondsBetween(m_lastStepTime, GetMilliseconds()) < kResetGuardMs)
        return;
    const double h = m_absolute.halfRange;
    for (PitchWindow* window : {&m_absolute, &m_synced}) {
        window->Centre(h);
        // Centre leaves the position as it was; 0.5 is what makes both windows read zero pitch.
        window->position = 0.5;
    }
    decoder->RequestSyncState(CSyncableObject::kStateOff);
    decoder->SetRelativePitch(false);  // both windows are centred alike
    decoder->SetVelocity(1.0);
}

void CUserIOPitchControl::CyclePitchRange()
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    CyclePitchRangeLocked();
}

void CUserIOPitchControl::CyclePitchRangeLocked()
{
    // Rounded to whole percent because 0.08f widened to double is not exactly 0.08. The cycle is
    // 8, 16, 50 and back to 8, and a range outside it, such as 10, also goes to 8.
    const long percent = std::lround(m_absolute.halfRange * 100.0);
    double h = double(0.08f);
    if (percent == 8)
        h = double(0.16f);
    else if (percent == 16)
        h = 0.5;
    // The absolute window is centred again, so its pitch at the same slider position changes. The
    // synced window keeps its pitch and only its width changes; halfRange must be set before
    // AnchorAt, which derives low and high from it.
    m_absolute.Centre(h);
    const double synced = m_synced.Value();
    m_synced.halfRange = h;
    m_synced.AnchorAt(synced);
}

// ---- Application messages

bool CUserIOPitchControl::Receive(int message, intptr_t value, void* sender)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    CTurntableDecoder* decoder = GetDeck(m_receiverDeck);
    switch (message) {
    case kSetDefaultPitchRangeForController: {
        const ControllerMode mode = GetCurrentControllerMode();
        double h = 0.0;
        if (mode == ControllerMode::kDDJS1)
            h = double(0.1f);
        else if (mode == ControllerMode::kVCI300)
            h = double(0.06f);
        else if (mode == ControllerMode::kNovationTwitch)
            h = 1.0;
        // Other controller modes leave h at zero and so keep the range they have.
        if (h > 0.0) {
            m_absolute.Centre(h);
            m_synced.Centre(h);
        }
        return true;
    }
    case kDisconnectedMode:
        // Restores the member defaults, which also discards a held pitch and the pickup arming;
        // the synced window is untouched.
        m_absolute = PitchWindow{};
        return false;
    case kResetPitch: {
        // The value names the deck; a sender, when given, is the player meant (a deck and the sample
        // slot of the same number share the number).
        if (value != m_receiverDeck || (sender != nullptr && sender != static_cast<void*>(decoder)))
            return false;
        if (decoder == nullptr || IsTempoFollowing(decoder))
            return true;
        CDeckManager* decks = GetDeckManager();
        // Read before either window is anchored. A relative controller goes to zero pitch, while
        // one with a real slider keeps the active window's pitch.
        const double pitch = decks != nullptr && decks->IsControllerPitchRelative() ? 0.0 : WindowValue(decoder);
        m_absolute.AnchorAt(pitch);
        m_synced.AnchorAt(pitch);
        m_absolute.pickupPending = false;
        decoder->SetRelativePitch(false);
        // Both windows now hold the same pitch, so the result is the same whichever one clearing
        // the relative flag has made active.
        decoder->SetVelocity(std::max(0.0, WindowValue(decoder) + 1.0));
        return true;
    }
    case kUpdateRelativeSyncPitchSliderRanges:
        // This control's own window already gives the tempo it sent, so its own message is
        // ignored.
        if (sender == static_cast<void*>(this) || value == 0)
            return false;
        OnSyncTempoChanged(decoder, *MessageObject<const double>(value));
        return true;
    case kUpdateRelativePitchSliderRanges:
        // A deck free of sync copies its actual velocity into the synced window, so a later switch
        // to that window starts from the pitch being played.
        if (decoder != nullptr && !IsTempoFollowing(decoder) && !HasFollowedTempo(decoder))
            m_synced.AnchorAt(decoder->GetVelocity() - 1.0);
        return false;
    default:
        return false;
    }
}

// ---- Outputs

UserIO_MessageData* CUserIOPitchControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    CTurntableDecoder* decoder = GetDeck(deck);
    // The absolute value makes reverse play show the same pitch as forward play: velocity -1.02
    // reads as +2 percent.
    const double v = decoder != nullptr ? std::fabs(decoder->GetVelocity()) : 0.0;
    auto makeInt = [&](bool on) {
        return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, on ? 1 : 0, 0);
    };
    auto makeFloat = [&](double value) {
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, float(value), 0);
    };
    switch (outputId) {
    case kPitch:
        return makeFloat(decoder != nullptr ? v - 1.0 : 0.0);
    case kPitchString: {
        if (decoder != nullptr) {
            // The tempo heard: a short loop's own tempo while one plays.
            const double bpm = decoder->GetCurrentBPM();
            char text[256];
            if (bpm > 0.0)
                std::snprintf(text, sizeof text, "%.2f", bpm);
            else
                std::snprintf(text, sizeof text, "%+4.1f%%", double(float((v - 1.0) * 100.0)));
            Widen(text, m_pitchText, 255);
        }
        // Without a decoder the text from the last call is still in m_pitchText and is sent again.
        int length = 0;
        while (m_pitchText[length] != 0)
            ++length;
        auto* text = new char16_t[length + 1];
        std::copy(m_pitchText, m_pitchText + length + 1, text);
        UserIO_StringMessageData* record = SetUserIOStringMessage(working, outputId, m_outputDeckSet, deck, text, 0);
        // The copy is freed here only when the record does not hold this very pointer; otherwise
        // the record still refers to it.
        if (record->GetString() != text)
            delete[] text;
        return record;
    }
    case kKeylock:
        return makeInt(decoder != nullptr && decoder->IsKeylockOn());
    case kQuartz:
        return makeInt(decoder != nullptr && decoder->GetVelocityManager().IsQuartz());
    case kPitchedBPM:
        return makeFloat(
            decoder != nullptr && decoder->GetSong() != nullptr ? decoder->GetVelocityManager().GetPitchedBPM() : 0.0);
    case kPitchSlider:
        return makeFloat(decoder != nullptr ? GetActiveWindow(decoder).position : 0.5);
    case kPitchSliderXone: {
        if (decoder == nullptr)
            return makeFloat(0.5);
        const double h = GetActiveWindow(decoder).halfRange;
        // Inverted scale: the highest pitch is near 0. At velocity 1.04 and h 0.08, x is 1 - 0.12
        // / 0.16 = 0.25, and the published value is 0.2225. The clamp covers pitches outside the
        // range.
        const double x = 1.0 - ((v - 1.0) + h) / (2.0 * h);
        return makeFloat(std::min(1.0, std::max(0.0, x - 0.0275)));
    }
    case kPitchRange:
        return makeFloat(GetActiveWindow(decoder).halfRange * 100.0);
    case kPitchShiftUp:
        return makeInt(decoder != nullptr && m_keyShift > 0);
    case kPitchShiftDown:
        return makeInt(decoder != nullptr && m_keyShift < 0);
    case kPitchAboveZero:
    case kPitchBelowZero: {
        // These two lights show which way to move the slider during a pickup, not the sign of the
        // pitch. Both are dark while the synced window is active.
        const int direction = &GetActiveWindow(decoder) == &m_absolute ? m_absolute.PickupDirection() : 0;
        return makeInt(direction == (outputId == kPitchAboveZero ? 1 : -1));
    }
    case kPitchIsZero:
        return makeInt(float(v) > 0.999f && float(v) < 1.001f);
    case kRelativePitch:
        return makeInt(IsRelativePitch(decoder));
    case kPitchBendDown:
    case kPitchBendUp: {
        // The bend state is not kept in this class, so the last value of this same output is read
        // back; the returned record is deleted here after use.
        UserIO_MessageData* last = GetUserIOValue(outputId, deck, m_outputDeckSet, 0);
        const bool held = last != nullptr && last->GetBool();
        delete last;
        return makeInt(held);
    }
    default:
        return nullptr;
    }
}

char16_t* CUserIOPitchControl::GetPersistKey(int outputId, int deck, int, int* persist)
{
    if (persist != nullptr)
        *persist = 0;
    // Key lock of the default deck set is the only output stored between runs; for anything else
    // the key is null and *persist is 0.
    if (outputId != kKeylock || m_outputDeckSet != kDefaultDecks || deck < 0)
        return nullptr;
    char text[64];
    std::snprintf(text, sizeof text, "Playback_Keylock_%d", deck + 1);
    // Nothing here keeps the pointer, so the caller receives the array. Deck 0 yields
    // Playback_Keylock_1.
    auto* key = new char16_t[64];
    Widen(text, key, 64);
    if (persist != nullptr)
        *persist = 1;
    return key;
}
