/*
 * Answers deck questions from the player manager's turntable decoders and holds no state: each
 * call looks up the manager and decoder afresh. Mode, speed and transport methods go through
 * Decoder and turn its null into false or 0.0, or for setters into doing nothing. The song and the
 * loop slot come from the manager itself under the same check.
 */
#include "app/scratch_player_decks.h"

#include "deck/virtual_player_manager.h"
#include "deck/turntable_decoder.h"

// Deck 4 or -1 gives null without reaching the manager. The bound 4 is repeated in GetSong,
// DeckOfDecoder and GetCurrentLoopSlot, so all four must change together.
CTurntableDecoder* CPlayerManagerDecks::Decoder(int deck)
{
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    return manager && deck >= 0 && deck < 4 ? manager->GetDecoder(deck) : nullptr;
}

CSongInfo* CPlayerManagerDecks::GetSong(int deck)
{
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    return manager && deck >= 0 && deck < 4 ? manager->GetSongInfo(deck) : nullptr;
}

bool CPlayerManagerDecks::IsDecoderOf(void* sender, int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    // A null sender matches no deck, not even one without a decoder.
    return decoder && static_cast<void*>(decoder) == sender;
}

int CPlayerManagerDecks::DeckOfDecoder(void* decoder)
{
    for (int deck = 0; deck < 4; ++deck)
        if (decoder && IsDecoderOf(decoder, deck))
            return deck;
    return -1;
}

bool CPlayerManagerDecks::IsInternalMode(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    return decoder && decoder->IsInternalMode();
}

void CPlayerManagerDecks::SetInternalMode(int deck, bool on)
{
    if (CTurntableDecoder* decoder = Decoder(deck))
        decoder->SetInternalMode(on);
}

bool CPlayerManagerDecks::IsPlaying(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    return decoder && decoder->IsPlaying();
}

double CPlayerManagerDecks::GetVelocity(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    // 0.0 also stands for a missing decoder; HasDecoder tells the cases apart.
    return decoder ? decoder->GetVelocity() : 0.0;
}

bool CPlayerManagerDecks::IsSlipLogicOn(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    return decoder != nullptr && decoder->IsSlipActive();
}

void CPlayerManagerDecks::SetVelocity(int deck, double velocity)
{
    if (CTurntableDecoder* decoder = Decoder(deck))
        decoder->SetVelocity(velocity);
}

double CPlayerManagerDecks::GetAverageSpeed(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    return decoder ? decoder->GetAverageSpeed() : 0.0;
}

void CPlayerManagerDecks::SetStopped(int deck, bool stop, bool braking)
{
    // The flag is inverted for the decoder: stop true becomes SetPlaying(false, braking).
    if (CTurntableDecoder* decoder = Decoder(deck))
        decoder->SetPlaying(!stop, braking);
}

bool CPlayerManagerDecks::IsKeyLockOn(int deck)
{
    CTurntableDecoder* decoder = Decoder(deck);
    return decoder && decoder->IsKeylockOn();
}

void CPlayerManagerDecks::SetBrakingTime(int deck, float seconds)
{
    if (CTurntableDecoder* decoder = Decoder(deck))
        decoder->SetBrakingTime(seconds);
}

int CPlayerManagerDecks::GetCurrentLoopSlot(int deck)
{
    CVirtualPlayerManager* manager = GetDeckPlayerManager();
    // The fallback is -1 because 0 is a valid saved loop slot.
    return manager && deck >= 0 && deck < 4 ? manager->GetCurrentLoopSlot(deck) : -1;
}
