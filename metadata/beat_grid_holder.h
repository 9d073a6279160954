#pragma once
// CBeatGridHolder: the beat grid of one song, kept in two copies. The main, reader and analysis
// threads edit the edit grid under the grid lock (blocking). The audio thread never blocks: it asks
// GetAudioGrid, which hands it the edit grid when the try-lock succeeds and otherwise the audio copy.
// Also a saved copy (own lock) kept while a grid edit can be cancelled, a packed grid from the tags
// that waits for the song's block format, the grid state the tag writer reads, and a version counter.
//
// The audio copy is read by the audio thread without the grid lock. So that no thread writes or
// frees it during such a read, the audio thread ends every GetAudioGrid with EndAudioGrid, and the
// writers of the copy (which hold the grid lock) wait for a read in progress to end; a read that
// would start during a write gets no grid for that buffer instead of waiting.
//
// Thread: any, as stated per operation.

#include "foundation/lock.h"
#include "metadata/beat_grid.h"

#include <atomic>
#include <cstdint>

class CBeatGridHolder {
public:
    CBeatGridHolder();
    ~CBeatGridHolder();
    CBeatGridHolder(const CBeatGridHolder&) = delete;
    CBeatGridHolder& operator=(const CBeatGridHolder&) = delete;

    // When a grid is missing, makes both as empty grids of `scale` (the default when not above 0).
    void EnsureGrids(double scale);

    // Blocking. Returns: the edit grid with the grid lock held, or null (not locked) without grids.
    // Every grid returned is given back with UnlockGrid.
    CBeatGrid* LockGrid();
    void UnlockGrid();
    // LockGrid while the beat-grid mode switch is on, else null.
    CBeatGrid* LockGridIfModeEnabled();

    // Thread: audio. Never blocks or allocates.
    // Returns: the edit grid with *locked = true when the try-lock succeeded, else the audio copy
    // with *locked = false; null (locked false) without grids or while the copy is being replaced.
    // Pre: every call, whatever it returned, is ended with EndAudioGrid(*locked).
    CBeatGrid* GetAudioGrid(bool* locked) noexcept;
    CBeatGrid* GetAudioGridIfModeEnabled(bool* locked) noexcept;
    // Thread: audio. Ends a GetAudioGrid: unlocks when it locked, else ends the read of the copy.
    void EndAudioGrid(bool locked) noexcept;
    // The once-per-render hand-over: when the lock can be had, copies the side that changed to the
    // other one. Thread: audio.
    void SyncForAudio() noexcept;
    // The audio copy itself (for the thread that owns it while reading it).
    CBeatGrid* GetAudioCopy() { return m_audio.load(std::memory_order_acquire); }

    // Returns: a new clone of the edit grid (taken under the lock), or null.
    CBeatGrid* CopyGrid();

    void SetEditChanged() { m_editChanged.store(true); }
    bool IsEditChanged() const { return m_editChanged.load(); }
    void SetAudioChanged() { m_audioChanged.store(true); }
    bool IsAudioChanged() const { return m_audioChanged.load(); }
    // Pre: the grid lock is held (LockGrid, or GetAudioGrid that answered locked).
    // Copy one grid over the other when both exist; both clear the changed flags.
    void CopyEditToAudio();
    void CopyAudioToEdit();

    bool IsEmpty() const { return m_empty.load(); }

    // Adopts `grid` as the edit grid (ownership passes) and copies it to the audio copy. Nothing
    // happens when it already is the edit grid; null leaves the holder without a grid.
    void ReplaceGrid(CBeatGrid* grid);
    // Deletes both grids when there are any; a grid that is to be stored stays as the pending grid.
    void DeleteGrids();
    // Removes every marker. Returns: false without a grid.
    bool ClearGrid();

    // Edits under the lock: add a marker at `time` with `bpm`, or remove the one nearest `time`.
    // Each bumps the version and sets edit changed. Returns: false without a grid.
    bool AddMarkerAtTime(double time, double bpm);
    bool RemoveMarkerNear(double time);

    // A packed grid read from tags; ownership of `records` (count x 8 bytes) passes to the holder.
    void SetPendingGrid(CPackedBeatMarker* records, int count);
    bool HasPendingGrid();
    int GetPendingCount();
    // Copies count x 8 bytes into `out`. Returns: the number of records copied.
    int CopyPendingRecords(CPackedBeatMarker* out);
    // Builds a grid of `scale` from the pending records and adopts it; the records are dropped.
    void BuildFromPending(double scale);

    // 0 nothing to store; 3 to be stored; other values belong to the track analysis.
    int GetGridState() const { return m_gridState.load(); }
    void SetGridState(int state) { m_gridState.store(state); }
    int GetVersion() const { return m_version.load(); }
    void BumpVersion() { m_version.fetch_add(1); }
    void SetGridLocked(bool locked) { m_gridLocked.store(locked); }
    bool IsGridLocked() const { return m_gridLocked.load(); }

    // The saved copy, under its own lock. Replacing deletes the former copy (ownership passes).
    void ReplaceSavedGrid(CBeatGrid* grid);
    // Returns: the saved copy with its lock held (give it back with UnlockSavedGrid), or null.
    CBeatGrid* LockSavedGrid();
    void UnlockSavedGrid();

    // The tempo that rules most of the song of `lengthMs`: the longest segment's BPM, unless the
    // tail after the last marker weighs more. Returns: the BPM, or -1.
    double GetDominantBPM(double lengthMs);

private:
    // Pre: the grid lock is held. Waits until no audio read of the copy is in progress and keeps new
    // ones out until EndCopyWrite.
    void BeginCopyWrite();
    void EndCopyWrite();

    std::atomic<CBeatGrid*> m_edit{nullptr};
    std::atomic<CBeatGrid*> m_audio{nullptr};
    CBeatGrid* m_saved = nullptr;
    CLock m_gridLock;
    CLock m_savedLock;
    CLock m_pendingLock;
    std::atomic<bool> m_editChanged{false};
    std::atomic<bool> m_audioChanged{false};
    std::atomic<bool> m_empty{true};
    std::atomic<bool> m_gridLocked{false};
    std::atomic<bool> m_copyWriting{false};
    std::atomic<int> m_copyReaders{0};  // audio reads of the copy in progress
    int m_pendingCount = 0;
    CPackedBeatMarker* m_pending = nullptr;
    std::atomic<int> m_gridState{0};
    std::atomic<int> m_version;
};

// The process-wide beat-grid mode switch: off at start.
bool IsBeatGridModeEnabled();
void SetBeatGridModeEnabled(bool enabled);
// Clears the switch and announces it (kBeatGridModeToggled).
void ClearBeatGridMode();
