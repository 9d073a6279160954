#pragma once
// CDeck: one of the deck manager's four decks. It holds the loaded song with the song's block cache,
// buffer reader and the deck's turntable decoder, and swaps them as one step when a song is loaded;
// it keeps the views that show the deck, the load options (jump to start, play from first marker,
// auto play), the saved-loop selection and, as a cooperative task, marks the song played once it has
// been heard with the faders open.
//
// Locks: the deck lock (the CLock base) and then the buffer lock while the song, reader and cache are
// exchanged; the song queries take the deck lock alone and the play-time readers the buffer lock
// alone. Thread: main, except GetPlayTimeMs (any) and the saved-loop selection reads (any; atomic).

#include <atomic>
#include <cstdint>

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_component.h"
#include "deck/block_format.h"
#include "foundation/lock.h"
#include "foundation/task.h"

class CAutoLoopManager;
class CBufferReader;
class CDeckControllers;
class CDeckManager;
class CDeckTurntableDecoder;
class CDeckSourceList;
class COverviewFiller;
class CScratchDynBuffer;
class CSongInfo;

class CDeck : public CMessageReceiver, public CLock, public CTask, public CUserOutputMessageReceiver {
public:
    static constexpr int kNoLoopSlot = 9;
    static constexpr int32_t kCacheLengthMs = 60000;

    CDeck(int deckSet, int deckIndex, CDeckManager* manager);
    ~CDeck() override;

    // Loads `song` from `sourceList` (null song ejects). Returns: false when the deck was left
    // unchanged: the file is missing, unsupported on re-reading, or the deck lock was busy.
    bool LoadSong(CSongInfo* song, CDeckSourceList* sourceList);
    // Empties the deck when it holds `song`, under the deck lock alone (a busy lock changes nothing).
    void UnloadIfSong(CSongInfo* song);

    bool Receive(int message, intptr_t value, void* sender) override;
    // Played marking (task step, and on kPlayheadStartedMoving and every kFadersOpen value).
    void Run() override;
    float GetPriority(uint32_t now) override;
    void OnOutput(UserIO_MessageData* record) override;
    void SetDeckIndex(int index) override;

    // ---- Parts (the song is returned without a new reference).
    CSongInfo* GetSong() const { return m_song; }
    CScratchDynBuffer* GetBlockCache() const { return m_cache; }
    CBufferReader* GetReader() const { return m_reader; }
    CBlockFormat* GetBlockFormat() { return &m_format; }
    CDeckTurntableDecoder* GetDecoder() const { return m_decoder; }
    void SetDecoder(CDeckTurntableDecoder* decoder) { m_decoder = decoder; }
    CAutoLoopManager* GetAutoLoopManager() const { return m_autoLoopManager; }
    void SetAutoLoopManager(CAutoLoopManager* manager) { m_autoLoopManager = manager; }
    CDeckSourceList* GetSourceList() const { return m_sourceList; }
    void SetSourceList(CDeckSourceList* list) { m_sourceList = list; }
    CSongInfo* GetQueuedSong() const { return m_queuedSong; }
    // Takes a reference on the new song before the old one is released.
    void SetQueuedSong(CSongInfo* song);
    CLock& GetBufferLock() { return m_bufferLock; }

    // ---- The overview filler bound by the application: it is handed each song the deck loads and
    // lets go of it when the deck unloads. Set and read on the main thread.
    void SetOverviewFiller(COverviewFiller* filler) { m_overviewFiller = filler; }
    COverviewFiller* GetOverviewFiller() const { return m_overviewFiller; }

    // ---- Options.
    void SetJumpToStart(bool on) { m_jumpToStart.store(on); }
    bool IsJumpToStart() const { return m_jumpToStart.load(); }
    void SetPlayFromFirstMarker(bool on) { m_playFromFirstMarker.store(on); }
    bool IsPlayFromFirstMarker() const { return m_playFromFirstMarker.load(); }
    // Also raises the decoder's auto-play change flag.
    void SetAutoPlay(bool on);
    bool IsAutoPlayEnabled() const { return m_autoPlay.load(); }
    bool IsFirstBeatJumpPending() const { return m_pendingFirstBeatJump.load(); }
    bool IsPlayedMarked() const { return m_playedMarked.load(); }
    int GetAlignmentMode(int index) const { return index >= 0 && index < 4 ? m_alignmentModes[index] : 0; }

    // ---- Saved-loop selection: 0..8, 9 = none.
    int GetCurrentLoopSlot() const { return m_selectedLoopSlot.load(std::memory_order_relaxed); }
    // Selects a saved loop of the song (0..8); any other slot clears the selection.
    void SelectLoopSlot(int slot);
    // Clears the selection (releasing the decoder's loop lock) and tells the cache. Returns: true.
    bool ClearLoopSlot();
    // Steps to the next (previous) slot whose loop is set, over 9 + extra slots. Returns: false
    // without a song.
    bool SelectNextLoopSlot(bool extra);
    bool SelectPreviousLoopSlot(bool extra);

    // Deletes the deck's controllers (the deck's destructor does it too); nothing reaches them afterwards.
    void DeleteControllers();
    // The controllers the factory gave the deck; null without them. Thread: main.
    CDeckControllers* GetControllers() const { return m_controllers; }

    // The widget name of the deck's marker control.
    const char16_t* FindDeckWidget() const { return m_deckIndex == 0 ? u"Marker Control A" : u"Marker Control B"; }

private:
    bool StepLoopSlot(bool forward, bool extra);
    // The length the cache keeps ahead, for the next load: the setup screen's "Buffer Size Slider" in
    // seconds, 60 s without it.
    void ApplyBufferLength();
    void ReleaseSong(CSongInfo* song);

    CDeckManager* m_manager;
    CLock m_bufferLock;
    CBlockFormat m_format;
    CScratchDynBuffer* m_cache;
    CDeckTurntableDecoder* m_decoder = nullptr;
    CAutoLoopManager* m_autoLoopManager = nullptr;
    CSongInfo* m_song = nullptr;
    CDeckSourceList* m_sourceList = nullptr;
    CBufferReader* m_reader = nullptr;
    CSongInfo* m_queuedSong = nullptr;
    COverviewFiller* m_overviewFiller = nullptr;
    std::atomic<bool> m_jumpToStart{false};
    std::atomic<bool> m_playFromFirstMarker{false};
    std::atomic<bool> m_autoPlay{false};
    std::atomic<bool> m_pendingFirstBeatJump{false};
    std::atomic<int> m_selectedLoopSlot{kNoLoopSlot};
    int m_previousLoopSlot = kNoLoopSlot;
    bool m_fadersOpen = true;
    std::atomic<bool> m_playedMarked{false};
    int m_alignmentModes[4] = {};
    int m_registeredOutputDeck = -1;
    // Made by the installed controller factory at the end of construction.
    CDeckControllers* m_controllers = nullptr;
};
