/*
 * Carries out load, eject, track stepping, deck copying and continuous play for the deck a message
 * names, and publishes the matching lamps. Handle checks the deck, deals with eject and then acts
 * on presses only; stepping goes through StepTrack, which refuses a locked deck and picks between
 * another song and a jump inside the present one. Loading and copying leave a time stamp per deck,
 * the only state held here, from which GetOutput derives the brighter load light. Button lamps
 * come from the last message seen for the button.
 */
#include "controls/song_load_controller.h"

#include "bus/userio_manager.h"
#include "controls/controls_hooks.h"
#include "deck/deck_hooks.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"

namespace {

constexpr int kEvents[] = {kLoadTrack, kEjectTrack, kPrevTrack, kNextTrack, kInstantDouble, kContinuousMode};
constexpr int kOutputs[] = {kLoadTrack,  kLoadTrackAlwaysOn, kSongLoaded, kContinuousMode,
                            kEjectTrack, kPrevTrack,         kNextTrack};

}  // namespace

CUserIOSongLoadController::CUserIOSongLoadController(int deckSet, CVirtualPlayerManager* provider)
    : CDeckUserIOReceiver(deckSet, provider), CUserOutputController(deckSet, provider)
{
    for (int event : kEvents)
        RegisterUserIOReceiver(event, this, -1, deckSet);
    for (int output : kOutputs)
        RegisterUserOutputController(output, this, -1, deckSet);
}

CUserIOSongLoadController::~CUserIOSongLoadController()
{
    for (int output : kOutputs)
        UnregisterUserOutputController(output, this, -1, m_outputDeckSet);
    for (int event : kEvents)
        UnregisterUserIOReceiver(event, this, -1, m_receiverDeckSet);
}

bool CUserIOSongLoadController::IsLocked(int deck) const
{
    // The lock-playing-deck option protects a deck that is heard playing (a song running at more than
    // half speed; not one the hand holds still), except without a controller's layout.
    auto* decks = dynamic_cast<CDeckManager*>(GetPlayers());
    // Players that are not a CDeckManager have no lock to ask about, so the deck counts as
    // unlocked.
    if (decks == nullptr || !decks->IsDeckLockedPlaying(deck))
        return false;
    return GetCurrentControllerMode() != ControllerMode::kDisconnected;
}

// Moves to the song before or after, or jumps within the present one. Previous at 400 ms loads the
// song before; at 5000 ms in forward play it returns to the start. A deck in absolute mode tries
// the load at any position. The direction is read before loading, so the steps that follow a load
// for next still go by how the old song was played.
void CUserIOSongLoadController::StepTrack(int deck, bool next)
{
    CTurntableDecoder* decoder = GetDeck(deck);
    if (decoder == nullptr || IsLocked(deck))
        return;
    const double velocity = decoder->GetVelocity();
    const bool reverse = velocity < 0.0;
    const bool absolute = GetDeckHooks().IsDeckInAbsoluteMode(deck);
    const double ms = decoder->GetPlayPositionMs();
    const bool hasSong = decoder->HasSong();
    if (!next) {
        if (reverse || absolute || ms < kRestartWithinMs) {
            // When no song could be loaded, control falls through to the jump to the start.
            if (GetControlsHooks().LoadAdjacentSong(deck, false)) {
                // Played backward (by the reverse switch or by the hand on the platter), the song
                // before starts at its end.
                CTurntableDecoder* loaded = GetDeck(deck);
                if (loaded != nullptr && (loaded->GetVelocity() < 0.0 || loaded->GetAverageSpeed() < 0.0))
                    loaded->RequestJumpToSongEnd();
                return;
            }
        }
        // In reverse play the start is where the song is heading, so the position is left alone.
        if (!reverse)
            decoder->ResetPosition();
        return;
    }
    const CTurntableDecoder::HeldSong song = decoder->HoldSong();
    const double lengthMs = song != nullptr ? song->GetLengthMs() : 0.0;
    // Mirrors the rule for previous. Played in reverse, a 200000 ms song at 50000 ms is not
    // replaced but jumps to its own end; at 199500 ms, past 199000, the next song is loaded and
    // then started from its end. Forward play loads at any position.
    if (!hasSong || !reverse || absolute || ms > lengthMs - kRestartWithinMs)
        GetControlsHooks().LoadAdjacentSong(deck, true);
    // Looked up again, as the load above ran in between.
    decoder = GetDeck(deck);
    if (decoder == nullptr)
        return;
    if (reverse) {
        decoder->RequestJumpToSongEnd();
    } else if (decoder->HasSong()) {
        bool fromFirstMarker = false;
        // The jump to the start is left out only when the button's state can be read and is on.
        if (!GetControlsHooks().GetButtonState(u"Play from First Marker Button", &fromFirstMarker) || !fromFirstMarker)
            decoder->ResetPosition();
    }
}

bool CUserIOSongLoadController::Handle(int event, UserIO_MessageData* record)
{
    if (record == nullptr)
        return false;
    const int deck = record->deck;
    // The deck indexes m_loadTick below, which has room for 0 to 3.
    if (deck < 0 || deck >= kDecks)
        return false;
    auto* decks = dynamic_cast<CDeckManager*>(GetPlayers());
    if (event == kEjectTrack) {
        // An eject that the lock of a playing deck refuses leaves the deck playing.
        if (decks != nullptr && decks->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false)) {
            if (CTurntableDecoder* decoder = GetDeck(deck))
                decoder->SetStopped(true, false, true);
        }
        return false;
    }
    if (!record->GetBool())
        return false;
    switch (event) {
    case kLoadTrack:
        // Stamped before the load, so the light brightens for the press whatever the library
        // answers.
        m_loadTick[deck].store(GetMilliseconds());
        return GetControlsHooks().LoadLibrarySelection(deck);
    case kPrevTrack:
    case kNextTrack:
        StepTrack(deck, event == kNextTrack);
        return true;
    case kInstantDouble:
        if (decks != nullptr) {
            int source = decks->GetActiveDeck(0);
            // A deck cannot be copied onto itself: if active deck 0 is the target, active deck 1
            // becomes the source.
            if (source == deck)
                source = decks->GetActiveDeck(1);
            decks->CloneDeck(source, deck);
            m_loadTick[deck].store(GetMilliseconds());
        }
        return true;
    case kContinuousMode:
        if (decks != nullptr)
            decks->SetAutoPlay(deck, !decks->IsAutoPlayActive(deck));
        return false;
    default:
        return false;
    }
}

// Tells whether the last message seen for the button was a press; no message yet counts as not
// held. The caller owns the message it gets, hence the delete, which accepts null.
bool CUserIOSongLoadController::IsHeld(int event, int deck) const
{
    UserIO_MessageData* last = GetUserIOValue(event, deck, m_outputDeckSet, 0);
    const bool held = last != nullptr && last->GetBool();
    delete last;
    return held;
}

UserIO_MessageData* CUserIOSongLoadController::GetOutput(UserIO_MessageData* working, int outputId, int deck, int)
{
    int value = 0;
    switch (outputId) {
    case kLoadTrack:
        // The lamp also lights for instant double, which fills the deck as well.
        value = IsHeld(kInstantDouble, deck) || IsHeld(kLoadTrack, deck);
        break;
    case kLoadTrackAlwaysOn: {
        const uint32_t tick = deck >= 0 && deck < kDecks ? m_loadTick[deck].load() : 0;
        // The value is 2 for 1000 ms after a load and 1 otherwise, so this light never goes out.
        // With a stamp of 5000, a query at 5600 gives 2 and one at 6200 gives 1. A stamp of 0
        // means no load yet.
        value = tick != 0 && MillisecondsBetween(tick, GetMilliseconds()) <= kLoadLightMs ? 2 : 1;
        break;
    }
    case kSongLoaded: {
        CTurntableDecoder* decoder = GetDeck(deck);
        value = decoder != nullptr && decoder->HasSong();
        break;
    }
    case kContinuousMode: {
        auto* decks = dynamic_cast<CDeckManager*>(GetPlayers());
        value = decks != nullptr && decks->IsAutoPlayActive(deck);
        break;
    }
    case kEjectTrack:
    case kPrevTrack:
    case kNextTrack:
        value = IsHeld(outputId, deck);
        break;
    default:
        return nullptr;
    }
    return SetUserIOIntMessage(working, outputId, m_outputDeckSet, deck, value, 0);
}
