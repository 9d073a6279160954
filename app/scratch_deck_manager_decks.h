#pragma once
// The decks as the application object sees them, answered by the deck manager (gDeckManager) and
// its decoders: loads, ejects, undo and clones, the layer sides, the transport, pitch, key shift and
// loop state of each deck, the deck-wide options and the track list each deck's song came from.
// Timecode input is not built: its set-up keeps the "not there" answers.
// Thread: main.

#include "app/scratch_player_decks.h"

class CDeckManager;
class CDeckTurntableDecoder;

class CDeckManagerDecks : public CPlayerManagerDecks {
public:
    bool HasDeckManager() override;
    // The keyboard always plays two sides, a controller may bring more decks.
    int GetHardwareDeckCount() override;
    int GetActiveDeck(int side) override;
    bool IsSongExcludedFromDatabase(CSongInfo* song) override;

    bool IsRelativeMode(int deck) override;
    bool IsSyncFlagSet(int deck) override;
    bool IsCuePreviewing(int deck) override;
    void SetFaderStartEnabled(int deck, bool on) override;
    void SetCueAtPosition(int deck) override;
    void SetPitchBend(int deck, bool held, bool up) override;
    void SetPermanentPitchChange(int deck, bool held, bool up) override;
    void StepKeyShift(int deck, int step) override;
    void SetHighQualityResampler(int deck, bool on) override;
    void SetPlayFromFirstMarker(int deck, bool on) override;

    bool IsLoopEngaged(int deck) override;
    bool IsLoopValid(int deck) override;
    bool IsLoopLocked(int deck) override;
    bool IsLoopSaved(int deck) override;
    bool IsLoopInPending(int deck) override;
    bool IsLoopInAdjust(int deck) override;
    bool IsLoopOutAdjust(int deck) override;
    void SetLoopInAdjust(int deck, bool on) override;
    void SetLoopOutAdjust(int deck, bool on) override;
    double GetLoopLengthBeats(int deck) override;
    void SetLoopActive(int deck, bool on, bool jump) override;
    void AdjustLoopPoint(int deck, double milliseconds) override;
    void ClearLoopSlotSelection(int deck, int slot) override;
    void SelectSavedLoop(int deck, int slot) override;

    // A load remembers the track list it came from; flag 1 (the program's own load of a list's next or
    // previous song) passes the lock-playing-deck guard, as relay mode's loads do.
    bool LoadSongToDeck(int deck, CSongInfo* song, CDeckSourceList* list, int flags) override;
    void CloneDeck(int from, int to) override;
    void UndoLoad() override;
    void EjectAllDecks() override;
    void SetAutoPlay(int deck, bool on) override;
    bool IsAutoPlayActive(int deck) override;
    void MarkSongPlayed(int deck) override;
    void SetJumpToStart(bool on) override;
    void SetInstantDoubles(bool on) override;
    void SetMasterGain(float gain) override;

    // The sample player of the process (gSamplePlayerManager), null before it is made.
    bool HasSamplePlayer() override;
    bool SamplePlayerKey(int key, bool down, bool cueKeysUseShift, int modifiers, bool repeat) override;
    // Stores every slot's track in the settings, stops every slot and unloads them.
    void SamplePlayerStoreAndUnload() override;
    // Unloads every slot that holds the song.
    bool SamplePlayerRemoveSong(CSongInfo* song) override;
    void SamplePlayerUnloadAll() override;
    // The master knob's linear gain.
    void SetSamplePlayerMasterGain(float gain) override;

    // The beat-grid mode switch of the song layer.
    bool IsBeatGridModeEnabled() override;
    // From the beat-grid edit and tap-tempo controls: the deck in grid edit (-1 for none), whether a
    // deck is being tapped and which.
    int GetGridEditDeck() override;
    bool IsTapMode() override;
    int GetTapTempoDeck() override;
    // The track list the deck's song was loaded from.
    CDeckSourceList* GetDeckSourceList(int deck) override;
    // The deck manager's hold flag: relay mode (auto play keeps its setting while it runs).
    bool IsHoldSet() override;
    // Timecode input is not built: the decoders take no input set-up, noise floor, balance, start
    // offset, vinyl scroll or correction, and no link flag; the noise floor reads 0.
    void SetNoiseFloor(int deck, float floor) override;
    float GetNoiseFloor(int deck) override;
    void StartNoiseEstimate(int deck) override;
    float StopNoiseEstimate(int deck) override;
    // The deck's output: its left and right gains, its mid and side gains.
    void SetLeftRightBalance(int deck, float left, float right) override;
    void SetMidSideBalance(int deck, float mid, float side) override;
    void SetStartOffset(int deck, float seconds) override;
    void SetVinylWheelSpeed(int deck, float speed) override;
    void SetReverseScroll(int deck, bool on) override;
    void SetVinylCorrection(int deck, bool on) override;
    void ReadInputSetup(int deck) override;
    void SetLinkFlag(int deck, bool on) override;
    void ApplyLinkSetup(int hardwareType) override;
    void SetVinylScroll(bool on) override;

private:
    static CDeckTurntableDecoder* Decoder(int deck);
};
