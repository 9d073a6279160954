#pragma once
// The decks as the application object sees them, read from the player manager's decoders
// (GetDeckPlayerManager): the modes, velocity, transport and key lock that the decoder itself keeps.
// What only the deck manager knows (loads, loops, auto play, the sample player) its port,
// CDeckManagerDecks, answers.
// Thread: main.

#include "app/scratch_ports.h"

class CTurntableDecoder;

class CPlayerManagerDecks : public CScratchDecks {
public:
    bool HasDecoder(int deck) override { return Decoder(deck) != nullptr; }
    CSongInfo* GetSong(int deck) override;
    bool IsDecoderOf(void* sender, int deck) override;
    int DeckOfDecoder(void* decoder) override;
    bool IsInternalMode(int deck) override;
    void SetInternalMode(int deck, bool on) override;
    bool IsPlaying(int deck) override;
    double GetVelocity(int deck) override;
    void SetVelocity(int deck, double velocity) override;
    double GetAverageSpeed(int deck) override;
    void SetStopped(int deck, bool stop, bool braking) override;
    bool IsKeyLockOn(int deck) override;
    bool IsSlipLogicOn(int deck) override;
    void SetBrakingTime(int deck, float seconds) override;
    int GetCurrentLoopSlot(int deck) override;

private:
    static CTurntableDecoder* Decoder(int deck);
};
