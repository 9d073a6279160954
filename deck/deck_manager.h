#pragma once
// CDeckManager: the one deck manager (gDeckManager). It owns the four decks with their decoders,
// answers the player-manager questions for decks, and is the single road by which a song is loaded
// onto a deck or ejected: it applies the load guards, remembers what a load replaced so that the load
// can be undone, copies the playback state of a deck that already plays the song (instant doubles),
// keeps the deck-wide options and runs relay mode (loading the next song onto the other deck and
// cross-fading when a song nears its end). With unified cues and loops it keeps the song's first
// three cue points paired with saved loops.
//
// A load that is refused, or whose file turns out missing or unsupported, leaves every deck as it was.
// Thread: main, except GetPlayTimeMs (any thread; buffer lock), CheckAlignment (housekeeping) and
// GetCurrentLoopSlot (any thread; never blocks).

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "deck/virtual_player_manager.h"

class CDeck;
class CDeckControllers;
class CDeckTurntableDecoder;
class CDeckSourceList;

class CDeckManager : public CVirtualPlayerManager, public CMessageReceiver {
public:
    static constexpr int kDeckCount = 4;

    // Creates the decks and their decoders, bound to this manager.
    explicit CDeckManager(int deckSet);
    ~CDeckManager() override;
    CDeckManager(const CDeckManager&) = delete;
    CDeckManager& operator=(const CDeckManager&) = delete;

    // ---- Player manager.
    CTurntableDecoder* GetDecoder(int index) override;
    int GetCurrentLoopSlot(int index) override;
    // Selects a saved loop of the deck's song; a slot without a loop clears the selection.
    void SetCurrentLoopSlot(int index, int slot) override;
    void SelectNextLoopSlot(int index, bool extra) override;
    void SelectPreviousLoopSlot(int index, bool extra) override;
    CScratchDynBuffer* GetDynBuffer(int index) override;
    COverviewFiller* GetOverviewFiller(int index) override;
    // Hands deck `index` the overview filler that analyses each song it loads (null: none).
    void SetOverviewFiller(int index, COverviewFiller* filler);
    CSongInfo* GetSongInfo(int index) override;
    CBufferReader* GetBufferReader(int index) override;
    CSongOverview* GetSongOverview(int index) override;
    CAutoLoopManager* GetAutoLoopManager(int index) override;

    bool Receive(int message, intptr_t value, void* sender) override;
    CSongInfo* GetQueuedSong(int index);
    CDeck* GetDeck(int index) const { return index >= 0 && index < kDeckCount ? m_decks[index] : nullptr; }
    CDeckTurntableDecoder* GetDeckDecoder(int index) const;

    // ---- Loading.
    // Loads `song` (null ejects) onto `deck`. `forced` skips the lock-playing-deck guard (relay, undo);
    // `sourceDecoder` is the deck the song was dragged from (instant doubles copy its state).
    // Returns: true when the deck now holds the song (or was ejected).
    bool LoadSongToDeck(int deck, CSongInfo* song, CDeckSourceList* sourceList, bool forced,
                        CTurntableDecoder* sourceDecoder, bool forceDouble);
    void EjectAll();
    // Reverses the last load on its deck; the reload becomes the last load, so a second undo redoes.
    // An old song that can no longer be loaded is reported and the deck keeps playing what it plays
    // (a song the deck took from the Track Stack stays out of it).
    void UndoLoad();
    void CloneDeck(int from, int to);
    // True when a deck other than `exceptDeck` holds `song` (each deck's lock is waited for).
    bool IsSongLoaded(const CSongInfo* song, int exceptDeck);
    int CountDecksWithSong(const CSongInfo* song);
    void UnloadSongFromAllDecks(CSongInfo* song);

    // ---- Options.
    void SetJumpToStart(bool on);
    void SetPlayFromFirstMarker(bool on);
    void SetInstantDoubles(bool on) { m_instantDoubles = on; }
    bool IsInstantDoubles() const { return m_instantDoubles; }
    // Whether a record may scroll the library (vinyl scrolling).
    void SetVinylScroll(bool on) { m_vinylScroll = on; }
    bool IsVinylScrollOn() const { return m_vinylScroll; }
    void SetLockPlayingDeck(bool on) { m_lockPlayingDeck = on; }
    bool IsLockPlayingDeck() const { return m_lockPlayingDeck; }
    // With the lock-playing-deck option on: the deck has a song, runs and plays at more than half speed.
    bool IsDeckLockedPlaying(int deck) const;
    void SetAutoPlay(int deck, bool on);
    bool IsAutoPlayActive(int deck);
    bool IsRelayMode() const { return m_relayMode; }
    int GetRelayCrossfadeLength() const { return m_relayCrossfadeLength.load(std::memory_order_relaxed); }
    bool IsUnifiedCuesAndLoopsMode() const { return m_unifiedCuesAndLoops; }
    // Jog wheels without touch sensing scratch while this is on (the platter controllers' toggle).
    bool IsScratchNudgeMode() const { return m_scratchNudgeMode.load(std::memory_order_relaxed); }
    void ToggleScratchNudgeMode() { m_scratchNudgeMode.store(!IsScratchNudgeMode(), std::memory_order_relaxed); }
    bool IsControllerPitchRelative() const { return m_controllerPitchRelative; }
    void MarkDeckPlayed(int deck, bool played);
    // The deck's reader's extrapolated play time (ms), 0 without a reader. Thread: any.
    double GetPlayTimeMs(int deck);
    void SetGainFactor(float gain);
    float GetGainFactor() const { return m_gainFactor; }
    void SetDeckLibraryContainer(int deck, CDeckSourceList* list);
    CDeckSourceList* GetDeckLibraryContainer(int deck);
    void SetQueuedSong(int deck, CSongInfo* song);

    // ---- Deck layers of a connected controller.
    int GetActiveDeck(int side);
    int GetInactiveDeck(int side);
    static int GetControllerSide(int deck) { return deck == 1 || deck == 3 ? 1 : 0; }
    int GetLayerPartnerDeck(int deck);
    int GetHardwareDeckCount();
    void ToggleLayerFlag()
    {
        m_layerFlag = !m_layerFlag;
        m_sideLayer[0].store(m_layerFlag);
        m_sideLayer[1].store(m_layerFlag);
    }
    // The layer a controller side drives: false the lower deck (0 or 1), true the upper (2 or 3). The
    // connection control sets it when a deck of the side becomes active.
    void SetSideLayer(int side, bool upper)
    {
        if (side == 0 || side == 1)
            m_sideLayer[side].store(upper);
    }
    bool IsLayerFlag() const { return m_layerFlag; }
    double GetPitchReading(int deck);
    // The direction the deck's pitch control reports while its fader picks the pitch up (-1, 0 or 1);
    // 0 for a deck beyond the count. Thread: main.
    int GetPitchNavigatorDirection(int deck);
    bool HasTempo(int deck);
    // Makes every engaged loop whose end the play head already passed wrap at the next block.
    void FlagPassedLoopEnds();
    int GetDeckCount() const { return kDeckCount; }
    void CheckAlignment() {}
    // Links the deck's first cue points to its saved loops (while unified cues and loops is on).
    void LinkCuesToLoops(int deck) { PairCuesWithLoops(deck); }

private:
    // LoadSongToDeck; with `returnTo` (the Track Stack list the deck's song came from), the song the
    // deck gives up goes back into that list once the deck has taken the new one.
    bool LoadSong(int deck, CSongInfo* song, CDeckSourceList* sourceList, bool forced, CTurntableDecoder* sourceDecoder,
                  bool forceDouble, CDeckSourceList* returnTo);
    void PairCuesWithLoops(int deck);
    void SyncCuesToLoops(CSongInfo* song);
    void RelayToOtherDeck(CTurntableDecoder* finishing);
    void MakeInstantDouble(int deck, CSongInfo* song, CTurntableDecoder* sourceDecoder);
    int FindDoubleSource(int deck, CSongInfo* song);
    bool DeckHolds(int deck, const CSongInfo* song);
    int DeckOfDecoder(const CTurntableDecoder* decoder) const;

    // The controllers that serve every deck, made by the installed controller factory.
    CDeckControllers* m_controllers = nullptr;
    CDeck* m_decks[kDeckCount] = {};
    CDeckTurntableDecoder* m_decoders[kDeckCount] = {};

    // What the last load replaced.
    CSongInfo* m_replacedSong = nullptr;
    double m_replacedPosition = 0.0;
    bool m_replacedLoopActive = false;
    int m_replacedLoopSlot = 9;
    int m_replacedDeck = 0;
    CDeckSourceList* m_replacedSourceList = nullptr;
    bool m_hasReplaced = false;

    bool m_lockPlayingDeck = false;
    bool m_instantDoubles = false;
    bool m_vinylScroll = true;
    bool m_controllerPitchRelative = false;
    bool m_unifiedCuesAndLoops = false;
    std::atomic<bool> m_scratchNudgeMode{false};
    std::atomic<bool> m_sideLayer[2] = {false, false};
    float m_gainFactor = 1.0f;
    bool m_relayMode = false;
    std::atomic<int> m_relayCrossfadeLength{0};
    bool m_layerFlag = false;
};

// The one deck manager; the application creates it after the database manager.
extern CDeckManager* gDeckManager;
