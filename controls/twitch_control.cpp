/*
 * Turns the controller's button, pad and strip events into a performance mode and a strip
 * function, and derives everything else from those two values. Handle updates m_mode and m_strip,
 * then ApplyStripFunction re-targets the strip decoder and ApplySlicer brings the deck's slicer
 * into line; both read the stored values, so the store has to come first. Pads go through
 * HandlePad, which mostly sends events on to the deck and calls it directly for saved loops. Loop
 * lengths travel as exponents e, meaning 2^e / 16 beats, and GetOutput compares them with the
 * current range to choose pad colours.
 */
#include "controls/twitch_control.h"

#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/slicer.h"
#include "deck/turntable_decoder.h"
#include "foundation/preferences.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Lies above the pad numbers 0 to 7, so comparing it with a pad never matches.
constexpr int kNoLoopSlot = 9;  // no saved loop selected

// The constructor and destructor both walk this list, so an event added here is registered and
// unregistered together.
constexpr int kEvents[] = {kPlayPause,
                           kCue,
                           kTwitchSwipe,
                           kTwitchDrop,
                           kTwitchMode1,
                           kTwitchMode2,
                           kTwitchMode2Shift,
                           kTwitchMode3,
                           kTwitchMode3Shift,
                           kTwitchMode4,
                           kTwitchGrid,
                           kTwitchGridShift,
                           kTwitchAdjustLoopOffset,
                           kTwitchAdjustLoopLengthReset,
                           kTwitchAdjustLoopLength,
                           kGridAdjustMode,
                           kGridSlipMode,
                           kShift,
                           kUpdateTwitchTouchStrip,
                           kUpdateTwitchSlicer};
constexpr int kOutputs[] = {kTwitchSwipe, kTwitchDrop, kTwitchMode1,        kTwitchMode2,         kTwitchMode3,
                            kTwitchMode4, kTwitchGrid, kTwitchLoopRangeLow, kTwitchLoopRangeHigh, kTwitchDisplayMode};

// The strip's configuration per function: hardware mode, touch target, position target and scale; the
// pinch and release targets are set only by the slicer-settings and loop functions.
struct StripSetup {
    int hardwareMode;
    int touchTarget;
    int positionTarget;
    float positionScale;
};
// Indexed directly by StripFunction, so the rows must stay in the order of that enum.
constexpr StripSetup kStripSetups[] = {
    {1, -1, kSliceQuantization, 1.0f / 512.0f},              // slicer settings
    {16, -1, kStripNudge, 1.0f / 512.0f},                    // nudge
    {16, kStripTouchScratch, kStripScratch, 1.0f / 512.0f},  // scratch
    {0, -1, kStripDrop, 1.0f / 512.0f},                      // needle drop
    {33, kStripTouch, kStripSeek, 1.0f / 64.0f},             // seek
    {16, -1, kStripScratch, 0.003f},                         // grid adjust
    {1, -1, kTwitchAdjustLoopOffset, 1.0f / 128.0f},         // loop range and length
};

// Gives each deck its own key: deck 0 ends in A, deck 1 in B. The clamp keeps the suffix a letter
// from A to Z.
std::u16string DeckKey(const char16_t* prefix, int deck)
{
    return std::u16string(prefix) + char16_t(u'A' + std::clamp(deck, 0, 25));
}

}  // namespace

CUserIOTwitchControl::CUserIOTwitchControl(int deckSet, int deckIndex, CVirtualPlayerManager* provider)
    : CUserOutputController(deckSet, provider), CDeckUserIOReceiver(deckSet, provider), m_deck(deckIndex),
      m_touchStrip(std::make_unique<CUserIONovationTouchStrip>(deckSet, deckIndex, provider))
{
    m_propertyCount = 8;
    m_touchStrip->SetOwner(this);
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, deckIndex, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, deckIndex, deckSet);
    RegisterUserOutputReceiver(kAutoLoopLength, this, deckIndex, deckSet);
    RegisterForAppMessage(kConnectedMode, this);
    // Sets up the strip for the initial nudge function, so the decoder has its targets before the
    // first event arrives.
    ApplyStripFunction();
}

CUserIOTwitchControl::~CUserIOTwitchControl()
{
    m_touchStrip.reset();
    UnregisterFromAppMessage(kConnectedMode, this);
    UnregisterUserOutputReceiver(kAutoLoopLength, this, m_deck, m_receiverDeckSet);
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, m_deck, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, m_deck, m_receiverDeckSet);
    SaveModes();
}

bool CUserIOTwitchControl::IsTwitchMode() const
{
    return GetCurrentControllerMode() == ControllerMode::kNovationTwitch;
}

void CUserIOTwitchControl::SendInt(int event, int value, int property)
{
    SendUserIOMessage(event, NewUserIOIntMessage(event, m_receiverDeckSet, m_deck, value, property));
}

void CUserIOTwitchControl::ClearTouchStrip() { SendAppMessage(kTwitchClearTouchStrip, m_deck, this); }

int CUserIOTwitchControl::GetLoopRange() const
{
    // The range is the exponent of pad 0, and each further pad adds one. Range 2 therefore spans
    // 4/16 = 0.25 beat on pad 0 to 512/16 = 32 beats on pad 7.
    return m_mode.load() == 7 ? m_rollRange.load() : m_autoLoopRange.load();
}

void CUserIOTwitchControl::ApplyStripFunction()
{
    // Grid adjust only overlays the chosen function. m_strip is left alone, so calling this again
    // once the flag is cleared brings the earlier function back.
    const int function = m_gridAdjust.load() ? int(kStripGridAdjust) : m_strip.load();
    m_applied.store(function);
    // m_strip can come from a stored preference, so the value is checked before it indexes the
    // table.
    if (function < 0 || function > kStripLoop)
        return;
    const StripSetup& setup = kStripSetups[function];
    CUserIONovationTouchStrip& strip = *m_touchStrip;
    strip.SetStripMode(setup.hardwareMode);
    strip.SetTouchTarget(setup.touchTarget);
    strip.SetPositionTarget(setup.positionTarget, setup.positionScale);
    if (function == kStripSlicer) {
        strip.SetPinchTarget(kSliceDomainSize, 1.0f);
        // Drops the release target that the loop function may have set earlier; otherwise lifting
        // the finger would still send the loop-length reset.
        strip.SetReleaseTarget(-1);
    } else if (function == kStripLoop) {
        strip.SetPinchTarget(kTwitchAdjustLoopLength, 1.0f);
        strip.SetReleaseTarget(kTwitchAdjustLoopLengthReset);
    }
}

void CUserIOTwitchControl::SaveModes()
{
    // Stored with persist 0: the modes last for the session only.
    if (!IsTwitchMode())
        return;
    // Slicer settings (0) are stored as nudge (1), so that function is not restored from here.
    SetPreferenceInt(DeckKey(u"twitch_trans_mode", m_deck).c_str(), std::max(1, m_strip.load()), 0);
    SetPreferenceInt(DeckKey(u"twitch_perf_mode", m_deck).c_str(), m_mode.load(), 0);
}

// Picks the strip function that belongs to the mode: loop for 4 and up, slicer settings for 1 to
// 3, scratch for 0. Forced goes straight there. Unforced, as used by SWIPE, steps through a cycle:
// in mode 4 it runs loop, nudge, scratch, loop, while in mode 0 it alternates between nudge and
// scratch.
void CUserIOTwitchControl::SelectStripForMode(bool forced)
{
    ClearTouchStrip();
    const int mode = m_mode.load();
    int target = mode >= 4 ? kStripLoop : mode >= 1 ? kStripSlicer : kStripScratchFunction;
    const int strip = m_strip.load();
    if (!forced) {
        if (strip == kStripNudgeFunction)
            target = kStripScratchFunction;
        else if (strip == target)
            target = kStripNudgeFunction;
    }
    // Equality can only happen on a forced call. Skipping it then keeps m_previousStrip from being
    // overwritten with the current function, which would lose the way back from needle drop.
    if (target != strip) {
        m_previousStrip.store(strip);
        m_strip.store(target);
        ApplyStripFunction();
        SaveModes();
    }
}

// Any other function leads to needle drop, and needle drop leads to seek. From seek, mode 0
// returns to needle drop while the other modes return to their own strip function, so in mode 4
// the presses give needle drop, seek, loop.
void CUserIOTwitchControl::ToggleDrop()
{
    const int strip = m_strip.load();
    if (strip == kStripNeedleDrop) {
        m_previousStrip.store(strip);
        m_strip.store(kStripSeekFunction);
    } else if (strip == kStripSeekFunction) {
        if (m_mode.load() == 0) {
            m_previousStrip.store(strip);
            m_strip.store(kStripNeedleDrop);
        } else {
            // This call applies and saves by itself, so the shared tail below is skipped.
            SelectStripForMode(true);
            return;
        }
    } else {
        m_previousStrip.store(strip);
        m_strip.store(kStripNeedleDrop);
    }
    ApplyStripFunction();
    SaveModes();
}

// Makes the slicer's three flags follow m_mode. All of them are written each time, so nothing is
// left over from the mode before. Does nothing when the deck has no decoder.
void CUserIOTwitchControl::ApplySlicer()
{
    CTurntableDecoder* decoder = GetDeck(m_deck);
    if (!decoder)
        return;
    CSlicer& slicer = decoder->GetSlicer();
    const int mode = m_mode.load();
    if (mode >= 1 && mode <= 3) {
        slicer.SetEnabled(true);
        slicer.SetLooped(mode == 2);
        slicer.SetFollow(mode == 3);
    } else {
        slicer.SetEnabled(false);
        slicer.SetLooped(false);
        slicer.SetFollow(false);
        PostAppMessage(kUpdateLoopPanel, 0, this);
    }
}

void CUserIOTwitchControl::SetMode(int mode, bool forced)
{
    // Stored first because both calls below read m_mode.
    m_mode.store(mode);
    SelectStripForMode(forced);
    ApplySlicer();
}

// Swaps a running loop for the looped slicer, with a window derived from the loop's length. The
// caller must still select the strip and apply the slicer.
void CUserIOTwitchControl::ReleaseLoopIntoSlicer(CTurntableDecoder* decoder)
{
    decoder->SetLoopActive(false, false);
    m_mode.store(2);
    // Still holds the length of the loop just switched off, because OnOutput ignores lengths of
    // zero.
    const int exponent = m_loopExponent.load();
    double beats = std::ldexp(1.0, exponent) / 16.0;
    // Short loops are widened eightfold to give a usable window: a 1-beat loop (exponent 4) gives
    // 8 beats, while a 4-beat loop (exponent 6) stays at 4. A 1/32-beat loop comes to 0.25, which
    // the clamp raises to 2.
    if (beats < 2.0)
        beats *= 8.0;
    CSlicer& slicer = decoder->GetSlicer();
    slicer.SetWindowBeats(std::clamp(int(beats), 2, 64));
    slicer.Resync();
}

void CUserIOTwitchControl::HandlePad(int pad, bool pressed)
{
    // The mode is latched at the press and reused for the release. If the mode changes while a pad
    // is down, the release still reaches the function that was started, so a held cue or roll gets
    // its end message.
    if (pressed)
        m_padModes[pad] = m_mode.load();
    const int mode = m_padModes[pad];
    switch (mode) {
    case 0:
        ClearTouchStrip();
        SendInt(kCuePoint, pressed ? 1 : 0, pad);
        break;
    case 1:
    case 2:
    case 3: {
        // Relies on the eight slice events having consecutive ids.
        const int event = kSlice1 + pad;
        // -1 means there is nothing to send.
        int send = -1, value = 0;
        bool changed = false;
        {
            // The lock covers only the list update; the inner block ends before SendInt, so no
            // receiver runs while it is held.
            std::lock_guard<std::mutex> guard(m_sliceLock);
            if (pressed) {
                changed = m_heldSlices.empty();
                // Removing the event before inserting it keeps a repeated press from listing the
                // same pad twice, which would leave a stale entry after one release.
                m_heldSlices.erase(std::remove(m_heldSlices.begin(), m_heldSlices.end(), event), m_heldSlices.end());
                m_heldSlices.insert(m_heldSlices.begin(), event);
                send = event;
                value = 1;
            } else if (!m_heldSlices.empty()) {
                // Only releasing the newest pad changes what plays. Hold pad 2, then 5: releasing
                // 5 sends pad 2's slice with 1, and releasing 2 then sends 0. Releasing 2 first
                // just drops it from the list silently.
                const bool newest = m_heldSlices.front() == event;
                m_heldSlices.erase(std::remove(m_heldSlices.begin(), m_heldSlices.end(), event), m_heldSlices.end());
                changed = m_heldSlices.empty();
                if (newest) {
                    // The slice of the pad held before plays again.
                    send = m_heldSlices.empty() ? event : m_heldSlices.front();
                    value = m_heldSlices.empty() ? 0 : 1;
                }
            }
        }
        if (send != -1)
            SendInt(send, value);
        // The strip is set up again on the first press and the last release, but not under a
        // resting finger.
        if (changed && !m_touchStrip->IsTouched())
            ApplyStripFunction();
        break;
    }
    case 4:
        // Range plus pad is the length exponent: range 2 and pad 3 give 5, which is 32/16 = 2
        // beats. The release sends nothing.
        if (pressed)
            SendInt(kAutoLoopSpecific, 1, m_autoLoopRange.load() + pad);
        break;
    case 5: {
        CTurntableDecoder* decoder = GetDeck(m_deck);
        CVirtualPlayerManager* players = GetPlayers();
        if (!pressed || !decoder || !players)
            break;
        // A pad whose slot is empty can take the running loop, but only if that loop is active,
        // valid and not saved already; otherwise the press does nothing.
        if (decoder->IsSavedLoopValid(pad)) {
            if (decoder->IsLoopActive() && players->GetCurrentLoopSlot(m_deck) == pad) {
                decoder->SetLoopActive(false, false);
            } else {
                players->SetCurrentLoopSlot(m_deck, kNoLoopSlot);
                decoder->SetLoopActive(true, true);
            }
        } else if (decoder->IsLoopActive() && decoder->HasValidLoop() && !decoder->IsCurrentLoopSaved()) {
            // The loop now lives in the pad's slot; the slot selected before keeps its own loop.
            decoder->StoreLoopToSlot(pad, true);
            decoder->SetAutoLoop(0.0);
            players->SetCurrentLoopSlot(m_deck, kNoLoopSlot);
            decoder->NotifyLoopChanged();
        }
        break;
    }
    case 7:
        if (pressed) {
            // The range is remembered per pad so that the release names the same roll as the
            // press. With range -1, pad 3 sends 2 both times, even if the range moves while it is
            // held.
            m_rollPadRanges[pad] = m_rollRange.load();
            SendInt(kAutoLoopRollSpecific, 1, m_rollRange.load() + pad);
        } else {
            SendInt(kAutoLoopRollSpecific, 0, pad + m_rollPadRanges[pad]);
        }
        break;
    default:
        break;
    }
}

bool CUserIOTwitchControl::Handle(int event, UserIO_MessageData* record)
{
    if (!record)
        return false;
    const bool pressed = record->GetBool();
    const int mode = m_mode.load();
    switch (event) {
    case kShift:
        ApplyStripFunction();
        SaveModes();
        break;
    case kPlayPause:
    case kCue:
        if (pressed && IsTwitchMode())
            ClearTouchStrip();
        break;
    case kGridAdjustMode:
    case kGridSlipMode:
        // Follows the button, so the overlay lasts as long as it is held.
        m_gridAdjust.store(pressed);
        ApplyStripFunction();
        SaveModes();
        break;
    case kTwitchSwipe:
        if (pressed)
            SelectStripForMode(false);
        break;
    case kTwitchDrop:
        if (pressed) {
            ClearTouchStrip();
            // DROP's press may start needle drop; the release leaves that on unless a strip touch
            // has already ended while DROP was down. In that case the release goes back to the
            // previous function, and the exchange uses up the flag so this happens once.
            ToggleDrop();
        } else if (m_strip.load() == kStripNeedleDrop && m_dropHeld.exchange(false)) {
            m_strip.store(m_previousStrip.load());
            ApplyStripFunction();
            SaveModes();
            return true;
        }
        break;
    case kTwitchMode1:
        if (pressed && mode != 0) {
            m_mode.store(0);
            const int strip = m_strip.load();
            // Nudge, scratch and seek also make sense with hot cues and are kept. Slicer settings,
            // loop range and needle drop are replaced by scratch.
            if (strip != kStripNudgeFunction && strip != kStripScratchFunction && strip != kStripSeekFunction)
                SelectStripForMode(true);
            ApplySlicer();
        }
        break;
    case kTwitchMode2:
    case kTwitchMode2Shift:
        if (pressed) {
            CTurntableDecoder* decoder = GetDeck(m_deck);
            // An active loop takes precedence over the plain and shifted button and becomes a
            // looped slicer. Without one, shift selects mode 2 directly, and the plain button goes
            // from 1 to 2 and from anything else to 1.
            if (decoder && decoder->IsLoopActive())
                ReleaseLoopIntoSlicer(decoder);
            else if (event == kTwitchMode2Shift)
                m_mode.store(2);
            else
                m_mode.store(mode == 1 ? 2 : 1);
            SelectStripForMode(true);
            ApplySlicer();
        }
        break;
    case kTwitchMode3:
        if (pressed)
            SetMode(mode == 4 ? 5 : 4, true);
        break;
    case kTwitchMode3Shift:
        if (pressed && mode != 5)
            SetMode(5, true);
        break;
    case kTwitchMode4:
        if (pressed && mode != 7)
            SetMode(7, true);
        break;
    case kTwitchGrid:
        // The property is the pad number; HandlePad uses it to index arrays of eight without
        // checking it again.
        if (record->property >= 0 && record->property < 8)
            HandlePad(record->property, pressed);
        break;
    case kTwitchGridShift:
        if (mode == 0) {
            SendInt(kCuePointDelete, pressed ? 1 : 0, record->property);
        } else if (mode == 5 && pressed && GetDeck(m_deck)) {
            // The selection goes first, so the clear lets the deck's loop go and deletes no saved loop.
            GetPlayers()->SetCurrentLoopSlot(m_deck, kNoLoopSlot);
            SendInt(kLoopClear, 1, record->property);
        }
        break;
    case kTwitchAdjustLoopOffset: {
        const float value = record->GetFloat();
        // Maps the strip value to a range from -1 to 2: 0 gives -1, 1 gives 0, 2 gives 1, and 3 or
        // more gives 2. Pad 0 then stands for 1/32, 1/16, 1/8 or 1/4 beat. A non-finite value
        // counts as 0, since converting it to int is undefined.
        const int c = std::isfinite(value) ? int(value) : 0;
        const int range = c < 0 ? -1 : std::min(c - 1, 2);
        if (mode >= 4 && mode <= 6)
            m_autoLoopRange.store(range);
        else if (mode == 7)
            m_rollRange.store(range);
        break;
    }
    case kTwitchAdjustLoopLengthReset:
        // -1 marks that no step is known, so the next pinch value only sets the reference and does
        // not resize the loop.
        m_lastLoopStep.store(-1);
        break;
    case kTwitchAdjustLoopLength: {
        const float value = record->GetFloat();
        // Splits the pinch into five steps. Going from 0.5 (step 2) to 0.7 (step 3) doubles the
        // loop, and going back halves it. A jump over several steps still sends one message.
        const int step = std::isfinite(value) ? std::clamp(int(value * 5.0f), 0, 4) : 0;
        const int last = m_lastLoopStep.exchange(step);
        CTurntableDecoder* decoder = GetDeck(m_deck);
        if (decoder && decoder->IsLoopActive() && last != -1 && last != step)
            SendInt(step < last ? kAutoLoopHalf : kAutoLoopDouble, 1);
        break;
    }
    case kUpdateTwitchTouchStrip:
        if (pressed) {
            // A new touch cancels the pending return, so releasing DROP during the touch does not
            // take needle drop away from under the finger.
            m_dropHeld.store(false);
            return true;
        }
        m_lastLoopStep.store(-1);
        // Needle drop started by a tap of DROP lasts for one touch: when the finger lifts and DROP
        // is up, the previous function returns. While DROP is still down, the return is left to
        // its release.
        if (m_strip.load() == kStripNeedleDrop) {
            UserIO_MessageData* drop = GetUserIOValue(kTwitchDrop, m_deck, m_receiverDeckSet, 0);
            const bool dropDown = drop && drop->GetBool();
            // The queried message belongs to the caller, so it is deleted once its value has been
            // read.
            delete drop;
            if (dropDown) {
                m_dropHeld.store(true);
            } else {
                m_strip.store(m_previousStrip.load());
                ApplyStripFunction();
                SaveModes();
            }
            return false;
        }
        return true;
    case kUpdateTwitchSlicer:
        ApplySlicer();
        break;
    default:
        break;
    }
    return false;
}

void CUserIOTwitchControl::OnOutput(UserIO_MessageData* record)
{
    if (!record || record->event != kAutoLoopLength)
        return;
    const float beats = record->GetFloat();
    // Rounds down to a whole exponent: 4 beats give log2(64) = 6, and 3 beats give 5. Zero,
    // negative and non-finite lengths have no usable logarithm and leave the last exponent in
    // place.
    if (std::isfinite(beats) && beats > 0.0f)
        m_loopExponent.store(int(std::floor(std::log2(double(beats) * 16.0))));
}

bool CUserIOTwitchControl::Receive(int message, intptr_t, void*)
{
    if (message != kConnectedMode || !IsTwitchMode())
        return false;
    int strip = kStripNudgeFunction, mode = 0;
    // Stored with persist 0, so nothing comes back: the deck starts in hot-cue mode with the nudge strip.
    if (!GetPreferenceInt(DeckKey(u"twitch_trans_mode", m_deck).c_str(), &strip, 0))
        strip = kStripNudgeFunction;
    if (!GetPreferenceInt(DeckKey(u"twitch_perf_mode", m_deck).c_str(), &mode, 0))
        mode = 0;
    m_strip.store(strip);
    // Both start equal, so returning from needle drop cannot lead to a function used before the
    // reconnect.
    m_previousStrip.store(strip);
    m_mode.store(mode);
    ApplyStripFunction();
    SaveModes();
    ApplySlicer();
    return true;
}

bool CUserIOTwitchControl::IsFloatOutput(int outputId)
{
    // Must name exactly the outputs that GetOutput answers with a float message.
    return outputId == kTwitchLoopRangeLow || outputId == kTwitchLoopRangeHigh || outputId == kTwitchGrid;
}

UserIO_MessageData* CUserIOTwitchControl::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    const int mode = m_mode.load();
    // The lamps show the chosen function rather than the applied one, so holding grid adjust does
    // not change them.
    const int strip = m_strip.load();
    auto makeInt = [&](int value) { return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0); };
    switch (outputId) {
    case kTwitchSwipe:
        return makeInt(strip == 1 ? 1 : strip == 2 ? 2 : 0);
    case kTwitchDrop:
        return makeInt(strip == 3 ? 1 : strip == 4 ? 2 : 0);
    case kTwitchMode1:
        return makeInt(mode == 0 ? 1 : 0);
    case kTwitchMode2:
        return makeInt(mode >= 1 && mode <= 3 ? mode : 0);
    case kTwitchMode3:
        return makeInt(mode == 4 ? 1 : mode == 5 ? 2 : 0);
    case kTwitchMode4:
        return makeInt(mode == 7 ? 1 : 0);
    case kTwitchDisplayMode:
        return makeInt(mode >= 1 && mode <= 3 ? 1 : mode == 4 || mode == 5 ? 2 : mode == 7 ? 3 : 0);
    case kTwitchLoopRangeLow:
    case kTwitchLoopRangeHigh: {
        // The high end is the length on pad 7, seven doublings above pad 0.
        const int r = GetLoopRange() + (outputId == kTwitchLoopRangeHigh ? 7 : 0);
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, float(std::ldexp(1.0, r) / 16.0), 0);
    }
    case kTwitchGrid: {
        if (property < 0 || property >= 8)
            return nullptr;
        CTurntableDecoder* decoder = GetDeck(deck);
        CVirtualPlayerManager* players = GetPlayers();
        float colour = 0.0f;
        switch (mode) {
        case 0: {
            CSongInfo* song = players ? players->GetSongInfo(deck) : nullptr;
            const CSongInfo::MarkerValues cue = song ? song->ReadCuePoint(property) : CSongInfo::MarkerValues{};
            // A cue lights its pad only if it has both a start and a kind that is set.
            colour = cue.start != -1 && cue.kind != CSongMarker::kUnset ? 79.0f / 127.0f : 0.0f;
            break;
        }
        case 4:
            // Subtracting the range turns the loop's exponent back into a pad number: a 4-beat
            // loop (6) at range 2 lights pad 4. A loop outside the shown range matches no pad.
            colour = decoder && decoder->IsLoopActive() && m_loopExponent.load() - m_autoLoopRange.load() == property
                         ? 1.0f
                         : 115.0f / 127.0f;
            break;
        case 5:
            if (!decoder || !players || !decoder->IsSavedLoopValid(property))
                colour = 0.0f;
            else if (decoder->IsLoopActive() && players->GetCurrentLoopSlot(deck) == property)
                colour = 1.0f;
            else
                colour = 115.0f / 127.0f;
            break;
        case 7:
            // Also requires a roll, so an ordinary loop of the same length does not light a roll
            // pad.
            colour = decoder && decoder->IsLoopActive() && decoder->IsLoopRollActive() &&
                             m_loopExponent.load() - m_rollRange.load() == property
                         ? 1.0f
                         : 115.0f / 127.0f;
            break;
        default:
            // Reached in the slicer modes, where the pad of the slice being held is lit.
            colour = decoder && decoder->GetSlicer().GetHeldSlice() == property ? 15.0f / 127.0f : 0.0f;
            break;
        }
        return SetUserIOFloatMessage(working, outputId, m_outputDeckSet, deck, colour, property);
    }
    default:
        return nullptr;
    }
}
