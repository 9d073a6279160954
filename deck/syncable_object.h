#pragma once
// CSyncableObject: the part of a player that tempo sync drives. The one CSyncManager elects a tempo
// and a phase master once per audio buffer and hands every object in sync the master tempo and phase.
// Sync states: 0 or 1 off, 2 tempo sync armed, 3 tempo sync, 4 beat sync armed, 5 beat sync (armed
// states belong to stopped players).
//
// Thread: the manager's per-buffer update runs on the audio thread with the object's lock held (it
// only try-locks). Main-thread commands (RequestSyncState, EnableSync, ResetSync, SetPendingTempo)
// take the lock themselves and block. The flags and values are atomics, so displays may read them
// from any thread. SnapPhase and ApplySync run on the audio thread under the lock: an implementation
// records what it wants (a position or velocity request) for its next render and never takes a
// lock of its own or blocks there.

#include <atomic>

#include "foundation/lock.h"

class CSyncManager;

class CSyncableObject {
public:
    static constexpr int kStateOff = 1;
    static constexpr int kStateTempoArmed = 2;
    static constexpr int kStateTempo = 3;
    static constexpr int kStateBeatArmed = 4;
    static constexpr int kStateBeat = 5;
    static constexpr int kRangeIn = 0;
    static constexpr int kRangeMasterTooFast = 1;
    static constexpr int kRangeMasterTooSlow = 2;
    static constexpr int kHistorySize = 10;

    CSyncableObject() = default;
    virtual ~CSyncableObject() = default;
    CSyncableObject(const CSyncableObject&) = delete;
    CSyncableObject& operator=(const CSyncableObject&) = delete;

    // Adds the object to the manager's pending list (nothing without a manager). Thread: main.
    // Returns: false when the manager is full or absent.
    virtual bool Register();
    // Removes the object from both of the manager's lists and from every master reference; blocks
    // until the audio thread's update is out of the way, so the object may be destroyed afterwards.
    // A player calls it before it is torn down. Thread: main.
    virtual void Unregister();

    // Nothing when the state is unchanged and not forced; else updates the resync, range-check and
    // latch flags, drops the sync lock and stores the state. Caller holds the lock.
    virtual void SetSyncState(int state, bool force) noexcept;
    virtual int GetSyncState() const noexcept { return m_syncState.load(std::memory_order_relaxed); }
    virtual double GetSyncTempo() const noexcept { return m_syncTempo.load(std::memory_order_relaxed); }
    // The track's own tempo at the play position; 0 or less without one.
    virtual double GetBPM() const noexcept = 0;
    // The tempo actually playing: own tempo times absolute velocity.
    virtual double GetPitchedBPM() const noexcept = 0;
    // The tempo heard: the tempo a short loop beats while one plays, else the own tempo, times the
    // steady speed; 0 without a track. The tempo a master hands over. Thread: any; never blocks.
    virtual double GetCurrentBPM() noexcept = 0;
    // Per-buffer correction toward the sync tempo and target phase. Thread: audio, under the lock.
    virtual void ApplySync() noexcept = 0;
    // When snap on engage is set: asks for the position that matches the master's beat phase and
    // clears the flag. Thread: audio, under the lock.
    virtual void SnapPhase() noexcept = 0;
    virtual bool IsStopped() const noexcept = 0;
    virtual bool HasBeatGrid() const noexcept = 0;
    virtual double GetPlayRate() const noexcept { return 0.0; }
    // Sets the range state from the master tempo once per pending check.
    virtual void CheckTempoRange() noexcept;
    virtual bool IsMasterTooFast() const noexcept { return GetRangeState() == kRangeMasterTooFast; }
    virtual bool IsMasterTooSlow() const noexcept { return GetRangeState() == kRangeMasterTooSlow; }
    virtual void SetRangeCheckPending(bool v) noexcept { m_rangeCheckPending.store(v, std::memory_order_relaxed); }
    virtual bool IsRangeCheckPending() const noexcept { return m_rangeCheckPending.load(std::memory_order_relaxed); }
    // Stores the absolute value.
    virtual void SetSyncTempo(double bpm) noexcept;
    virtual void SetTargetPhase(double phase) noexcept { m_targetPhase.store(phase, std::memory_order_relaxed); }
    double GetTargetPhase() const noexcept { return m_targetPhase.load(std::memory_order_relaxed); }
    // Position within the current beat, 0..1.
    virtual double GetBeatPhase() const noexcept = 0;
    virtual void SetResyncPending(bool v) noexcept { m_resyncPending.store(v, std::memory_order_relaxed); }
    virtual bool IsResyncPending() const noexcept { return m_resyncPending.load(std::memory_order_relaxed); }
    // A true value also sets the lock latch.
    virtual void SetSyncLocked(bool v) noexcept;
    virtual void SetSyncLockLatch(bool v) noexcept { m_lockLatch.store(v, std::memory_order_relaxed); }
    virtual bool IsSyncLocked() const noexcept { return m_syncLocked.load(std::memory_order_relaxed); }
    virtual bool IsSyncLockLatched() const noexcept { return m_lockLatch.load(std::memory_order_relaxed); }
    // Sync locked, or latched, or the tempo-range hold is on.
    virtual bool UsesTempoRange() const noexcept;
    virtual void SetTempoRangeHold(bool v) noexcept { m_tempoRangeHold.store(v, std::memory_order_relaxed); }
    // Set when the object starts to follow a sync tempo and kept after sync ends, until the pitch
    // control has taken the followed pitch over (a pitch reset clears it).
    void SetRelativePitch(bool on) noexcept { m_relativePitch.store(on, std::memory_order_relaxed); }
    bool HasRelativePitch() const noexcept { return m_relativePitch.load(std::memory_order_relaxed); }
    virtual bool HasPendingTempo() const noexcept { return m_hasPendingTempo.load(std::memory_order_relaxed); }
    virtual void EnableBeatSync() noexcept { SetSyncState(kStateBeat, false); }
    virtual void EnableTempoSync() noexcept { SetSyncState(kStateTempo, false); }
    virtual void EnableTempoSyncAgain() noexcept { SetSyncState(kStateTempo, false); }
    virtual void DisableSync() noexcept { SetSyncState(kStateOff, false); }
    // False while the player cannot set the beat (scratching, reverse).
    virtual bool CanLeadPhase() const noexcept { return true; }
    virtual double GetPhaseJitter() const noexcept { return m_phaseJitter; }
    virtual void PushPhaseAdvance(double value) noexcept;
    virtual void ComputePhaseJitter() noexcept;
    virtual void ResetPhaseHistory() noexcept;
    virtual double GetPreviousPhase() const noexcept { return m_previousPhase; }
    virtual void SetPreviousPhase(double phase) noexcept { m_previousPhase = phase; }
    // Whether a stopped object takes the armed state.
    virtual bool ArmsWhenStopped() const noexcept { return true; }
    virtual CSyncManager* GetSyncManager() const noexcept;

    // Main-thread commands; each takes the object's lock.
    // Turns a request into the stored state (armed when stopped) and sets it.
    void RequestSyncState(int state);
    // With a tempo: beat sync when the track has a grid, else tempo sync; without: off (0 with offFlag).
    void EnableSync(bool offFlag);
    void SetPendingTempo(double bpm);
    // Back to off, out of range, history cleared. The player calls it when it gets a new song.
    void ResetSync();

    // What RequestSyncState stores for a request, given the object's stopped and arming answers.
    int ResolveRequestedState(int state) const noexcept;
    // Clears the pending flag and returns the tempo. Caller holds the lock.
    double TakePendingTempo() noexcept;
    int GetRangeState() const noexcept { return m_rangeState.load(std::memory_order_relaxed); }
    void SetRangeState(int state) noexcept { m_rangeState.store(state, std::memory_order_relaxed); }
    // ratio / 2 when the master is too fast, ratio x 2 when it is too slow.
    double AdjustForRange(double ratio) const noexcept;
    void SetSnapOnEngage(bool v) noexcept { m_snapOnEngage.store(v, std::memory_order_relaxed); }
    bool IsSnapOnEngage() const noexcept { return m_snapOnEngage.load(std::memory_order_relaxed); }

    CLock& GetLock() noexcept { return m_lock; }

private:
    CLock m_lock;
    std::atomic<int> m_syncState{kStateOff};
    std::atomic<int> m_rangeState{kRangeIn};
    std::atomic<double> m_syncTempo{120.0};
    std::atomic<double> m_targetPhase{0.0};
    std::atomic<bool> m_resyncPending{false};
    std::atomic<bool> m_syncLocked{false};
    std::atomic<bool> m_lockLatch{false};
    std::atomic<double> m_pendingTempo{120.0};
    std::atomic<bool> m_hasPendingTempo{false};
    // Phase history: touched only by the manager's update (and ResetSync under the lock).
    double m_history[kHistorySize] = {};
    int m_writeIndex = 0;
    int m_lastWritten = 0;
    int m_historyCount = 0;
    double m_phaseJitter = 10.0;
    double m_previousPhase = 0.0;
    std::atomic<bool> m_tempoRangeHold{false};
    std::atomic<bool> m_relativePitch{false};
    std::atomic<bool> m_rangeCheckPending{true};
    std::atomic<bool> m_snapOnEngage{false};
};
