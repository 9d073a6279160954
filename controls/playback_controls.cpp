/*
 * Runs the transport buttons and the needle strip for a whole deck set: one object registers with
 * deck -1 and takes the deck from each message. Handle maps events to decoder calls, leaving cue
 * buttons to HandleCue and strip positions to HandleNeedleStrip, and GetOutput reads the current
 * state anew for each request. Between events it keeps the Shift flags per deck, which the strip
 * path reads, the last strip value and the alphabet jump. Toggles and jumps act on the press,
 * while cue, censor, winding and momentary reverse need the release too.
 */
#include "controls/playback_controls.h"
#include "bus/controller_mode.h"

#include <cmath>

#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "metadata/song_info.h"

namespace {

constexpr int kEvents[] = {kPlayPause,   kPlay,      kPause,       kPlayWithoutBraking, kCueStutter, kCue,
                           kCueDenon,    kCensor,    kReversePlay, kReverseMomentary,   kRepeat,     kRewind,
                           kFastForward, kTouchSeek, kShift,       kSlipPlayMode,       kJumpToStart};
constexpr int kOutputs[] = {kPlayPause, kPlay,        kPause,         kCue,          kCueStutter,      kCueDenon,
                            kCensor,    kReversePlay, kCensorReverse, kSlipPlayMode, kFaderStartEnable};

constexpr ControllerMode kDisconnected = ControllerMode::kDisconnected;
constexpr ControllerMode kVCI300 = ControllerMode::kVCI300;
constexpr ControllerMode kDDJS1 = ControllerMode::kDDJS1;

// The DDJ-S1 strip sends 14-bit positions from 17 to 6400.
constexpr int kStripLow = 17;
// 6400 - 17, so 17 maps to 0, 6400 to 1 and 3209 to about 0.5.
constexpr float kStripSpan = 6383.0f;

constexpr int kStatusMs = 3000;

}  // namespace

CUserIOPlaybackControls::CUserIOPlaybackControls(int deckSet, CVirtualPlayerManager* provider)
    : CDeckUserIOReceiver(deckSet, provider), CUserOutputController(deckSet, provider),
      m_alphabetJump(GetControlsHooks().CreateAlphabetJump())
{
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, -1, deckSet);
}

CUserIOPlaybackControls::~CUserIOPlaybackControls()
{
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, -1, m_receiverDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
    // Owned by this object and deleted after the registrations are gone, since strip messages use
    // it.
    delete m_alphabetJump;
}

// A deck number outside the table counts as Shift not held, which keeps the index within
// m_shiftHeld.
bool CUserIOPlaybackControls::IsShiftHeld(int deck) const
{
    return deck >= 0 && deck < kShiftDecks && m_shiftHeld[deck].load(std::memory_order_relaxed);
}

// Halted and also run down. A paused deck whose last speed is still 0.5 is not still, so a cue
// press sends it back to its cue point instead of setting a new one. The limit of 0.1 holds in
// both directions.
bool CUserIOPlaybackControls::IsStill(CTurntableDecoder* decoder)
{
    const bool halted = decoder->IsStopped() || decoder->GetVelocity() == 0.0;
    return halted && std::fabs(decoder->GetLastSpeed()) <= double(0.1f);
}

// Gate for play and cue, open on every controller mode but kVCI300, and there too while the option
// is off or cannot be read. With the option on, either Shift modifier or the keyboard's Shift key
// opens it.
bool CUserIOPlaybackControls::CheckVCIShiftOption(int deck, CTurntableDecoder* decoder)
{
    CControlsHooks& hooks = GetControlsHooks();
    if (GetCurrentControllerMode() != kVCI300)
        return true;
    bool option = false;
    if (!hooks.GetButtonState(u"VCI Play/Cue Use Shift Button", &option) || !option)
        return true;
    // A missing modifier button counts as off.
    bool shiftA = false, shiftB = false;
    hooks.GetButtonState(u"Shift A Modifier", &shiftA);
    hooks.GetButtonState(u"Shift B Modifier", &shiftB);
    if (shiftA || shiftB || hooks.IsShiftKeyDown())
        return true;
    // A running preview may always be let go.
    if (decoder != nullptr && decoder->IsCuePreviewing())
        return true;
    (void)deck;
    SetStatusBarText(u"VCI-300 cue/play use shift option is enabled", false, 0, kStatusMs);
    return false;
}

bool CUserIOPlaybackControls::Handle(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const int deck = record->deck;
    const bool pressed = record->GetBool();
    CTurntableDecoder* decoder = GetDeckForMessage(record);

    switch (event) {
    case kShift:
        if (deck >= 0 && deck < kShiftDecks)
            m_shiftHeld[deck].store(pressed, std::memory_order_relaxed);
        return false;

    // The two events differ only in the second argument of SetPlaying: true for kPlayPause, false
    // for kPlayWithoutBraking.
    case kPlayPause:
    case kPlayWithoutBraking:
        if (!pressed)
            return false;
        // A refused gate consumes the press as well.
        if (decoder != nullptr && CheckVCIShiftOption(deck, decoder))
            decoder->SetPlaying(!decoder->IsPlaying(), event == kPlayPause);
        return true;

    case kPlay:
    case kPause:
        if (!pressed)
            return false;
        if (decoder != nullptr)
            decoder->SetPlaying(event == kPlay, true);
        return true;

    case kCueStutter:
        if (!pressed)
            return false;
        if (decoder != nullptr && CheckVCIShiftOption(deck, decoder)) {
            // Restart from the cue point: the preview becomes normal play.
            decoder->CueHold(true);
            decoder->SetPlaying(true, true);
        }
        return true;

    case kCue:
    case kCueDenon:
        if (decoder == nullptr)
            return true;
        return HandleCue(deck, decoder, pressed);

    case kCensor:
    case kRewind:
    case kFastForward: {
        if (decoder != nullptr) {
            const int kind = event == kCensor   ? CTurntableDecoder::kSeekCensor
                             : event == kRewind ? CTurntableDecoder::kSeekRewind
                                                : CTurntableDecoder::kSeekFastForward;
            // Press and release both reach the decoder, so the seek can end when the button is let
            // go.
            decoder->SetSeekControl(kind, pressed, 0.0);
        }
        SendAppMessage(kGlobalSetCuePointMode, 0, this);
        return true;
    }

    case kReversePlay:
        if (!pressed)
            return false;
        if (decoder != nullptr) {
            CVelocityManager& velocity = decoder->GetVelocityManager();
            velocity.SetReverse(!velocity.IsReverse());
            decoder->SyncVelocityFromManager();
        }
        return true;

    case kReverseMomentary:
        if (decoder != nullptr) {
            // This is the flag that kReversePlay toggles, so letting go here also ends a reverse
            // latched there.
            decoder->GetVelocityManager().SetReverse(pressed);
            decoder->SyncVelocityFromManager();
        }
        return true;

    case kRepeat: {
        CSongInfo* song = GetPlayers() != nullptr ? GetPlayers()->GetSongInfo(deck) : nullptr;
        // Follows the button state and does not toggle: a release switches looping off.
        if (song != nullptr)
            song->SetTrackLooping(pressed);
        return false;
    }

    case kSlipPlayMode:
        if (!pressed)
            return false;
        if (decoder != nullptr)
            decoder->ToggleSlipMode();
        return true;

    case kJumpToStart:
        if (!pressed)
            return false;
        if (decoder != nullptr)
            decoder->SetPlayPositionMs(0.0, true);
        return true;

    case kTouchSeek:
        return HandleNeedleStrip(record, decoder);

    default:
        return false;
    }
}

// Chooses the action from facts read before anything changes. Take a still deck at 30 s with its
// cue point at 10 s: the first press moves the cue point to 30 s and its release does nothing; the
// second press starts the preview and its release ends it. A press during normal play stops the
// deck and returns it to the cue point.
bool CUserIOPlaybackControls::HandleCue(int deck, CTurntableDecoder* decoder, bool pressed)
{
    // A refused cue event returns false, whereas a refused play press is consumed.
    if (!CheckVCIShiftOption(deck, decoder))
        return false;
    const bool atCue = decoder->IsAtCuePoint();
    const bool still = IsStill(decoder);
    if (still && !atCue) {
        // A still deck away from its cue point: the press makes the position the cue point.
        if (pressed)
            decoder->SetCueAtPosition();
        return true;
    }
    const bool previewing = decoder->IsCuePreviewing();
    // The release after setting a cue point or stopping a moving deck has no preview to end.
    if (!pressed && !previewing)
        return true;
    if (still && !previewing) {
        // On a still deck at its cue point: play from it while held.
        decoder->CueHold(true);
    } else if (previewing) {
        // Letting go of the preview stops back at the cue point.
        decoder->CueHold(false);
    } else {
        // A moving deck stops at once, back at its cue point.
        decoder->SetPlaying(false, false);
        // The jump follows the stop, so playback does not run on from the cue point.
        decoder->SetPlayPositionMs(decoder->GetCuePositionMs(), false);
    }
    return true;
}

// Turns the strip position into a fraction of the song; Shift, the playing-deck lock and the range
// test can each prevent the seek. The value is stored and handed to the alphabet jump before those
// tests, so both stay current when no seek follows.
bool CUserIOPlaybackControls::HandleNeedleStrip(const UserIO_MessageData* record, CTurntableDecoder* decoder)
{
    const ControllerMode mode = GetCurrentControllerMode();
    const int deck = record->deck;
    const float value = mode == kDDJS1 ? float(record->GetInt() - kStripLow) / kStripSpan : record->GetFloat();
    m_lastStripValue.store(value, std::memory_order_relaxed);
    if (m_alphabetJump != nullptr)
        m_alphabetJump->SetStripValue(value);

    if (mode == kDDJS1 && IsShiftHeld(deck)) {
        // With Shift the strip walks the library, it never seeks.
        if (m_alphabetJump != nullptr && m_alphabetJump->IsEngaged())
            return m_alphabetJump->Update(deck, record->deckSet);
        return true;
    }
    if (mode == kDDJS1) {
        auto* decks = dynamic_cast<CDeckManager*>(m_playerProvider);
        if (decks != nullptr && decks->IsDeckLockedPlaying(deck) && decoder != nullptr && decoder->IsMoving()) {
            SetStatusBarText(u"Lock Playing Deck Engaged : Pause deck to use this function.", false, 0, kStatusMs);
            return true;
        }
    }
    CSongInfo* song = GetPlayers() != nullptr ? GetPlayers()->GetSongInfo(deck) : nullptr;
    // The negated range test refuses NaN as well, and raw strip positions outside 17 to 6400: 16
    // gives a value just below 0.
    if (decoder == nullptr || song == nullptr || !(value >= 0.0f && value <= 1.0f))
        return true;
    // In a song of 180000 ms a value of 0.5 seeks to 90 s. A length of zero or NaN gives no target
    // and ends here.
    const double lengthMs = song->GetLengthMs();
    if (!(lengthMs > 0.0))
        return true;
    // Slip mode goes along: the strip moves the song, not playback away from it.
    decoder->SetPlayPositionSeconds(lengthMs / 1000.0 * double(value), true);
    // The sync manager realigns the deck at its next pass.
    decoder->SetResyncPending(true);
    return true;
}

// Deck and song can each be null, so every case tests the pointers it uses. An id without a case
// returns null.
UserIO_MessageData* CUserIOPlaybackControls::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    CSongInfo* song = GetPlayers() != nullptr ? GetPlayers()->GetSongInfo(deck) : nullptr;
    const bool connectedOrUnknown = GetCurrentControllerMode() != kDisconnected;
    const bool playing = decoder != nullptr && decoder->IsPlaying();
    int value = 0;
    switch (outputId) {
    case kPlayPause:
        // 1 means playing, 2 a song present but not playing, 0 neither. State 2 also needs a
        // controller mode other than kDisconnected.
        value = playing ? 1 : (song != nullptr && connectedOrUnknown ? 2 : 0);
        break;
    case kPlay:
        value = playing ? 1 : 0;
        break;
    case kPause:
        value = decoder != nullptr && !playing ? 1 : 0;
        break;
    case kCue:
        // 2 means a press would set a new cue point, by the same test HandleCue makes.
        if (decoder != nullptr && song != nullptr)
            value = IsStill(decoder) && !decoder->IsAtCuePoint() ? 2 : 1;
        break;
    case kCueStutter:
        value = song != nullptr && connectedOrUnknown ? 1 : 0;
        break;
    case kCueDenon:
        // Shows only whether the deck is at its cue point, although kCue and kCueDenon act alike
        // as events.
        value = decoder != nullptr && song != nullptr && decoder->IsAtCuePoint() ? 1 : 0;
        break;
    case kCensor:
        value = decoder != nullptr && decoder->IsCensorOn() ? 1 : 0;
        break;
    case kReversePlay:
        value = decoder != nullptr && decoder->GetVelocityManager().IsReverse() ? 1 : 0;
        break;
    case kCensorReverse:
        // Censor is tested first, so a deck with censor and reverse both on reports 1.
        if (decoder != nullptr)
            value = decoder->IsCensorOn() ? 1 : decoder->GetVelocityManager().IsReverse() ? 2 : 0;
        break;
    case kSlipPlayMode:
        value = decoder != nullptr ? decoder->GetSlipModeState() : 0;
        break;
    case kFaderStartEnable:
        value = decoder != nullptr && decoder->IsFaderStartEnabled() ? 1 : 0;
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
