/*
 * Answers the application object's questions and commands about decks by passing them to the
 * process-wide deck manager, to a single deck or its decoder, or to the sample player. Every call
 * looks its target up afresh and keeps no state here, so the managers may appear or go between
 * calls. When the target is missing, commands do nothing and queries give a neutral answer such as
 * false, 0 or null. Calls that concern one deck's transport, loop or sound mostly go through
 * Decoder, while loads and deck-wide options go straight to the manager. Calls that only matter
 * for timecode input have empty bodies.
 */
#include "app/scratch_deck_manager_decks.h"

#include <algorithm>

#include "controls/grid_edit_control.h"
#include "controls/tap_tempo_user_control.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/sample_player.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"

// May be null, so each sample player method below tests it before use.
extern CSamplePlayerManager* gSamplePlayerManager;

// Gives null without a deck manager and passes on whatever the manager returns otherwise. Callers
// make one null test on the result, which covers both a missing manager and a deck without a
// decoder. The deck number is not range-checked here.
CDeckTurntableDecoder* CDeckManagerDecks::Decoder(int deck)
{
    return gDeckManager != nullptr ? gDeckManager->GetDeckDecoder(deck) : nullptr;
}

bool CDeckManagerDecks::HasDeckManager() { return gDeckManager != nullptr; }

// Never reports fewer than two decks: a manager count of 0 or 1 becomes 2, a count of 4 stays 4,
// and no manager at all also gives 2.
int CDeckManagerDecks::GetHardwareDeckCount()
{
    return gDeckManager != nullptr ? std::max(2, gDeckManager->GetHardwareDeckCount()) : 2;
}

// Without a manager there are no layers to choose between, so side 0 is deck 0 and side 1 is deck
// 1.
int CDeckManagerDecks::GetActiveDeck(int side)
{
    return gDeckManager != nullptr ? gDeckManager->GetActiveDeck(side) : side;
}

// A null song counts as not excluded. This asks the song itself, so it works without a deck
// manager.
bool CDeckManagerDecks::IsSongExcludedFromDatabase(CSongInfo* song)
{
    return song != nullptr && song->IsExcludedFromDatabase();
}

bool CDeckManagerDecks::IsRelativeMode(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsRelativeMode();
}

bool CDeckManagerDecks::IsSyncFlagSet(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    // The comparison relies on the numeric order of the sync states: kStateTempoArmed and every
    // state numbered above it count as set. A new state has to be placed in the enumeration with
    // this in mind.
    return decoder != nullptr && decoder->GetSyncState() >= CSyncableObject::kStateTempoArmed;
}

bool CDeckManagerDecks::IsCuePreviewing(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsCuePreviewing();
}

void CDeckManagerDecks::SetFaderStartEnabled(int deck, bool on)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetFaderStartEnabled(on);
}

void CDeckManagerDecks::SetCueAtPosition(int deck)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetCueAtPosition();
}

void CDeckManagerDecks::SetPitchBend(int deck, bool held, bool up)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetPitchBend(held, up);
}

void CDeckManagerDecks::SetPermanentPitchChange(int deck, bool held, bool up)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetPermanentPitchChange(held, up);
}

// Only the sign of the step matters, and 0 resets the shift. From 2 semitones, a step of 5 gives
// 3, a step of -5 gives 1 and a step of 0 gives 0. No limit is applied here.
void CDeckManagerDecks::StepKeyShift(int deck, int step)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    if (decoder == nullptr)
        return;
    CVelocityManager& velocity = decoder->GetVelocityManager();
    velocity.SetSemitones(step == 0 ? 0 : velocity.GetSemitones() + (step > 0 ? 1 : -1));
    // The new value was written to the velocity manager only, so the decoder has to be told to
    // take it over; without this call the change would stay in the manager.
    decoder->SyncVelocityFromManager();
}

void CDeckManagerDecks::SetHighQualityResampler(int deck, bool on)
{
    // Off does not mean no resampling: the decoder then uses cubic interpolation instead of the
    // sinc filter.
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetResamplerMode(on ? CResampler::kModeSinc : CResampler::kModeCubic);
}

void CDeckManagerDecks::SetPlayFromFirstMarker(int deck, bool on)
{
    // This option belongs to the deck object rather than its decoder, so Decoder cannot be used
    // and the deck needs its own null test.
    if (CDeck* d = gDeckManager != nullptr ? gDeckManager->GetDeck(deck) : nullptr)
        d->SetPlayFromFirstMarker(on);
}

bool CDeckManagerDecks::IsLoopEngaged(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsLoopActive();
}

bool CDeckManagerDecks::IsLoopValid(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->HasValidLoop();
}

bool CDeckManagerDecks::IsLoopLocked(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsLoopLocked();
}

bool CDeckManagerDecks::IsLoopSaved(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsCurrentLoopSaved();
}

bool CDeckManagerDecks::IsLoopInPending(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsLoopPending();
}

bool CDeckManagerDecks::IsLoopInAdjust(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsLoopInAdjustOn();
}

bool CDeckManagerDecks::IsLoopOutAdjust(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsLoopOutAdjustOn();
}

void CDeckManagerDecks::SetLoopInAdjust(int deck, bool on)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetLoopInAdjust(on);
}

void CDeckManagerDecks::SetLoopOutAdjust(int deck, bool on)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetLoopOutAdjust(on);
}

double CDeckManagerDecks::GetLoopLengthBeats(int deck)
{
    CDeckTurntableDecoder* decoder = Decoder(deck);
    // 0.0 stands for a deck without a decoder, so callers must not divide by the result unchecked.
    return decoder != nullptr ? decoder->GetLoopLengthBeats() : 0.0;
}

void CDeckManagerDecks::SetLoopActive(int deck, bool on, bool jump)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetLoopActive(on, jump);
}

void CDeckManagerDecks::AdjustLoopPoint(int deck, double milliseconds)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->AdjustLoopPoint(milliseconds);
}

// The slot argument is ignored: a deck has one selection, and that is what gets cleared.
void CDeckManagerDecks::ClearLoopSlotSelection(int deck, int)
{
    if (CDeck* d = gDeckManager != nullptr ? gDeckManager->GetDeck(deck) : nullptr)
        d->ClearLoopSlot();
}

void CDeckManagerDecks::SelectSavedLoop(int deck, int slot)
{
    CDeck* d = gDeckManager != nullptr ? gDeckManager->GetDeck(deck) : nullptr;
    if (d == nullptr)
        return;
    // Any negative slot asks for the first saved loop; 0 and above are passed on as slot numbers,
    // with no upper check here. The selection must be cleared before stepping, or the step would
    // start from the loop selected now.
    if (slot < 0) {
        // From no selection the next saved loop is the song's first one.
        d->ClearLoopSlot();
        d->SelectNextLoopSlot(false);
    } else {
        d->SelectLoopSlot(slot);
    }
}

bool CDeckManagerDecks::LoadSongToDeck(int deck, CSongInfo* song, CDeckSourceList* list, int flags)
{
    // Only bit 0 of the flags is read, so 1 and 3 pass the guard while 0 and 2 do not; the other
    // bits are dropped. Returns false when there is no deck manager to load into.
    return gDeckManager != nullptr && gDeckManager->LoadSongToDeck(deck, song, list, (flags & 1) != 0, nullptr, false);
}

void CDeckManagerDecks::CloneDeck(int from, int to)
{
    if (gDeckManager != nullptr)
        gDeckManager->CloneDeck(from, to);
}

void CDeckManagerDecks::UndoLoad()
{
    if (gDeckManager != nullptr)
        gDeckManager->UndoLoad();
}

void CDeckManagerDecks::EjectAllDecks()
{
    if (gDeckManager != nullptr)
        gDeckManager->EjectAll();
}

void CDeckManagerDecks::SetAutoPlay(int deck, bool on)
{
    if (gDeckManager != nullptr)
        gDeckManager->SetAutoPlay(deck, on);
}

bool CDeckManagerDecks::IsAutoPlayActive(int deck)
{
    return gDeckManager != nullptr && gDeckManager->IsAutoPlayActive(deck);
}

// The flag passed on is fixed to true, so a song can be marked as played through here but not
// unmarked.
void CDeckManagerDecks::MarkSongPlayed(int deck)
{
    if (gDeckManager != nullptr)
        gDeckManager->MarkDeckPlayed(deck, true);
}

void CDeckManagerDecks::SetJumpToStart(bool on)
{
    if (gDeckManager != nullptr)
        gDeckManager->SetJumpToStart(on);
}

void CDeckManagerDecks::SetInstantDoubles(bool on)
{
    if (gDeckManager != nullptr)
        gDeckManager->SetInstantDoubles(on);
}

void CDeckManagerDecks::SetMasterGain(float gain)
{
    if (gDeckManager != nullptr)
        gDeckManager->SetGainFactor(gain);
}

bool CDeckManagerDecks::HasSamplePlayer() { return gSamplePlayerManager != nullptr; }

// Without a sample player the key is reported as not handled; otherwise the answer is the one
// HandleKey gives.
bool CDeckManagerDecks::SamplePlayerKey(int key, bool down, bool cueKeysUseShift, int modifiers, bool repeat)
{
    return gSamplePlayerManager != nullptr &&
           gSamplePlayerManager->HandleKey(key, down, cueKeysUseShift, modifiers, repeat);
}

void CDeckManagerDecks::SamplePlayerStoreAndUnload()
{
    if (gSamplePlayerManager == nullptr)
        return;
    // The order matters: tracks and play-from settings are saved while the slots are still loaded,
    // because after UnloadAll there would be no tracks left to store.
    gSamplePlayerManager->SaveSlotTracks();
    gSamplePlayerManager->SavePlayFromAll();
    for (int slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot)
        gSamplePlayerManager->Trigger(true, slot);
    gSamplePlayerManager->UnloadAll();
}

bool CDeckManagerDecks::SamplePlayerRemoveSong(CSongInfo* song)
{
    // The null song has to be turned away here: an empty slot whose song is null would otherwise
    // compare equal to it and be reported as holding it.
    if (gSamplePlayerManager == nullptr || song == nullptr)
        return false;
    bool held = false;
    // The loop does not stop at the first match, since one song may sit in several slots. Held in
    // slots 1 and 3, it is unloaded from both and the result is true. Songs are compared by
    // pointer, not by content.
    for (int slot = 0; slot < gSamplePlayerManager->GetSlotCount(); ++slot)
        if (gSamplePlayerManager->GetSongInfo(slot) == song) {
            gSamplePlayerManager->LoadSongToSlot(nullptr, slot);
            held = true;
        }
    return held;
}

void CDeckManagerDecks::SamplePlayerUnloadAll()
{
    if (gSamplePlayerManager != nullptr)
        gSamplePlayerManager->UnloadAll();
}

void CDeckManagerDecks::SetSamplePlayerMasterGain(float gain)
{
    if (gSamplePlayerManager != nullptr)
        gSamplePlayerManager->SetMasterKnobGain(gain);
}

// The leading colons pick the free function of the same name; without them the method would call
// itself without end.
bool CDeckManagerDecks::IsBeatGridModeEnabled() { return ::IsBeatGridModeEnabled(); }

int CDeckManagerDecks::GetGridEditDeck() { return CUserIOGridEditControl::GetGridEditDeck(); }

bool CDeckManagerDecks::IsTapMode() { return CUserIOTapTempoControl::IsTapTempoActive(); }

// The deck being tapped; the first deck while none is.
int CDeckManagerDecks::GetTapTempoDeck() { return std::max(CUserIOTapTempoControl::GetTapTempoDeck(), 0); }

CDeckSourceList* CDeckManagerDecks::GetDeckSourceList(int deck)
{
    // Null means either no deck manager or no list known for the deck, so callers have to test it.
    return gDeckManager != nullptr ? gDeckManager->GetDeckLibraryContainer(deck) : nullptr;
}

bool CDeckManagerDecks::IsHoldSet() { return gDeckManager != nullptr && gDeckManager->IsRelayMode(); }

// Timecode input only: no control signal, so no noise floor to set, estimate or read.
void CDeckManagerDecks::SetNoiseFloor(int, float) {}

float CDeckManagerDecks::GetNoiseFloor(int) { return 0.0f; }

void CDeckManagerDecks::StartNoiseEstimate(int) {}

float CDeckManagerDecks::StopNoiseEstimate(int) { return 0.0f; }

// Works on the deck's output, so unlike the noise floor calls above it does reach the decoder.
void CDeckManagerDecks::SetLeftRightBalance(int deck, float left, float right)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetLeftRightBalance(left, right);
}

void CDeckManagerDecks::SetMidSideBalance(int deck, float mid, float side)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetMidSideBalance(mid, side);
}

// Timecode input only: the start offset of the record's control signal.
void CDeckManagerDecks::SetStartOffset(int, float) {}

void CDeckManagerDecks::SetVinylWheelSpeed(int deck, float speed)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetVinylWheelSpeed(speed);
}

void CDeckManagerDecks::SetReverseScroll(int deck, bool on)
{
    if (CDeckTurntableDecoder* decoder = Decoder(deck))
        decoder->SetReverseScroll(on);
}

// Timecode input only: vinyl correction of the control signal.
void CDeckManagerDecks::SetVinylCorrection(int, bool) {}

// Timecode input only: the control-signal input set-up of the vendor's link.
void CDeckManagerDecks::ReadInputSetup(int) {}

// The vendor's link only: no decoder takes its input.
void CDeckManagerDecks::SetLinkFlag(int, bool) {}

// The vendor's link only: its sample rates and tracking set-up.
void CDeckManagerDecks::ApplyLinkSetup(int) {}

// One setting for all decks, held by the deck manager, which is why it takes no deck number.
void CDeckManagerDecks::SetVinylScroll(bool on)
{
    if (gDeckManager != nullptr)
        gDeckManager->SetVinylScroll(on);
}
