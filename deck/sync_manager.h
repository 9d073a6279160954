#pragma once
// CSyncManager: keeps the syncable objects and, once per audio buffer, elects a tempo master and a
// phase master among the objects in sync and hands the others the master tempo and beat phase.
//
// Thread: Update runs on the audio thread and never blocks: it try-locks the pending list, the active
// list and every object, and skips the whole election for a buffer in which any of them is busy.
// Everything else runs on the main thread and may block. No bus message is sent while a list or
// object lock is held.

#include <atomic>
#include <vector>

#include "deck/syncable_object.h"
#include "foundation/lock.h"

class CSyncManager {
public:
    // Objects beyond this many are refused (the lists never grow on the audio thread).
    static constexpr int kMaxObjects = 64;

    // The first manager constructed becomes the global one.
    CSyncManager();
    ~CSyncManager();
    CSyncManager(const CSyncManager&) = delete;
    CSyncManager& operator=(const CSyncManager&) = delete;

    // Thread: main. Returns: false when the manager is full or the object is already listed.
    bool Register(CSyncableObject* object);
    // Removes the object from both lists and from every master reference. Thread: main (blocks).
    void Unregister(CSyncableObject* object);

    // The per-buffer election and hand-over. Returns: false when the buffer was skipped because a
    // lock was busy. Thread: audio.
    bool Update() noexcept;

    // Makes the object at active position a the requested master and puts both in tempo sync; b snaps
    // to a's beat once when both are playing and neither is scratching (`scratching` answers that
    // question per object; null means nobody scratches). Shows a status text when either track has no
    // tempo and then changes nothing. Thread: main.
    void SyncTwoDecks(int a, int b, bool (*scratching)(CSyncableObject*) = nullptr);
    // Sends kUpdateRelativeSyncPitchSliderRanges with a pointer to a copy of the master tempo. The
    // `locked` form holds the list and object locks only while it copies the tempo, never while it
    // sends. Thread: main.
    void BroadcastMasterTempo(bool locked);

    double GetMasterTempo() const noexcept { return m_masterTempo.load(std::memory_order_relaxed); }
    double GetMasterPhase() const noexcept { return m_masterPhase.load(std::memory_order_relaxed); }
    // Thread: main (takes the object's lock).
    void SetObjectSyncState(CSyncableObject* object, int state);
    CSyncableObject* GetRequestedMaster() const noexcept { return m_requestedMaster.load(std::memory_order_relaxed); }
    void SetRequestedMaster(CSyncableObject* object) noexcept
    {
        m_requestedMaster.store(object, std::memory_order_relaxed);
    }
    CSyncableObject* GetTempoMaster() const noexcept { return m_tempoMaster.load(std::memory_order_relaxed); }
    CSyncableObject* GetPhaseMaster() const noexcept { return m_phaseMaster.load(std::memory_order_relaxed); }
    CSyncableObject* GetPreviousPhaseMaster() const noexcept
    {
        return m_previousPhaseMaster.load(std::memory_order_relaxed);
    }

    // One candidate of the sync control: a deck and its rank 0 (best) to 3.
    struct Candidate {
        int deck;
        int rank;
    };
    // The deck of the first candidate of the lowest rank present; the default deck without any.
    static int PickSyncPartner(int defaultDeck, const Candidate* candidates, int count);

    // Objects in the active list (main thread; takes the list lock).
    int GetActiveCount();
    // The object's position in the active list, -1 when it is not (yet) active (takes the list lock).
    int GetActivePosition(const CSyncableObject* object);

private:
    // Locks every active object; on a busy one releases those taken. Thread: audio.
    bool TryLockObjects() noexcept;
    void LockObjects();
    void UnlockObjects() noexcept;
    void Elect() noexcept;

    CLock m_pendingLock;
    std::vector<CSyncableObject*> m_pending;
    CLock m_activeLock;
    std::vector<CSyncableObject*> m_active;
    std::atomic<double> m_masterTempo{100.0};
    std::atomic<double> m_masterPhase{0.0};
    std::atomic<CSyncableObject*> m_phaseMaster{nullptr};
    std::atomic<CSyncableObject*> m_previousPhaseMaster{nullptr};
    std::atomic<CSyncableObject*> m_tempoMaster{nullptr};
    std::atomic<CSyncableObject*> m_requestedMaster{nullptr};
    // The copy BroadcastMasterTempo hands out by pointer.
    double m_broadcastTempo = 100.0;
};

// The process's sync manager; null before the first one is constructed and after it is destroyed.
CSyncManager* GetGlobalSyncManager() noexcept;
