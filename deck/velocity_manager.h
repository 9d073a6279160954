#pragma once
// CVelocityManager: a player's playback velocity. Holds the pitch (rate factor), quartz lock,
// reverse, key shift and tempo factor, the song's tempo and the play position, and once per audio
// buffer turns them into the signed velocity the player plays at and the pitched tempo displays
// show. Managers can be linked: a linked manager follows a leader. One CGhostVelocityManager, a
// leader without a player, keeps the tempo and beat of a deck that others followed when that deck
// gets a new song: its followers move to the ghost, which goes on as a master clock.
//
// Thread: the per-buffer steps (BeginBuffer, EndBuffer) run on the audio thread and only try-lock
// the process-wide manager lock: when it is busy the buffer is skipped and every player keeps its
// last velocity. Setters run on the main thread and write atomics that the next compute reads.
// Linking, construction and destruction take the manager lock blocking (main thread), so a manager
// that goes away is never reached by the audio thread afterwards. The ghost lives as long as any
// ordinary manager.

#include <atomic>

#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "foundation/task.h"
#include "metadata/beat_grid_holder.h"

// What a velocity manager needs of its player (the turntable decoder implements it).
class CVelocityPlayer {
public:
    // Thread: audio. None of these may block.
    virtual bool HasSong() const noexcept = 0;
    // The loaded song's stored BPM; 0 without a song.
    virtual double GetSongBPM() const noexcept = 0;
    // The play position in seconds; 0 without a song.
    virtual double GetPlayPositionSeconds() const noexcept = 0;
    // The velocity of this buffer's compute.
    virtual void TakeVelocity(double velocity) noexcept = 0;
    // The song's beat-grid holder; null without a song.
    virtual CBeatGridHolder* GetSongBeatGridHolder() noexcept = 0;

protected:
    ~CVelocityPlayer() = default;
};

class CGhostVelocityManager;

class CVelocityManager : public CTask {
public:
    // Managers beyond this many are not listed (they compute nothing); the list never grows on the
    // audio thread.
    static constexpr int kMaxManagers = 32;

    // Thread: main. The first ordinary manager creates the ghost.
    CVelocityManager();
    ~CVelocityManager() override;
    CVelocityManager(const CVelocityManager&) = delete;
    CVelocityManager& operator=(const CVelocityManager&) = delete;

    // The task that drops a locked link after a pitch move in the exclusive-link mode: due (1.0)
    // while such a move is marked, and 500 ms after the mark Run unlinks the manager. Thread: main.
    float GetPriority(uint32_t now) override;
    void Run() override;
    // Marks a pitch move now and starts the task. Thread: main.
    void MarkPitchMove();
    bool IsPitchMoveMarked() const noexcept { return m_pitchMoved.load(std::memory_order_relaxed); }

    // Per buffer, in this order: BeginBuffer (song tempos, relinks, ghost source, then every
    // Compute), the sync manager's update, the renders, EndBuffer (positions). `bufferSeconds` is the
    // buffer's duration, by which the ghost's clock advances. Returns: false when skipped.
    // Thread: audio.
    static bool BeginBuffer() noexcept;
    static bool EndBuffer(double bufferSeconds) noexcept;

    // Thread: audio, under the manager lock (BeginBuffer). Once per buffer.
    void Compute() noexcept;

    void SetPitch(double pitch);
    // Pitch bend; a follower of the ghost bends the ghost (clamped to 0..2), others their own pitch
    // (clamped to 0..1000).
    void AddPitch(double delta);
    void SetSliderPitch(double pitch);
    void SetSongTempo(double bpm) { m_songTempo.store(bpm, std::memory_order_relaxed); }
    void SetPosition(double seconds) { m_position.store(seconds, std::memory_order_relaxed); }
    // Thread: main (takes the manager lock). A player clears itself (null) before it goes away.
    void SetPlayer(CVelocityPlayer* player);
    void SetPitchRange(double range) { m_pitchRange.store(range, std::memory_order_relaxed); }
    // Clamped to -12..12.
    void SetSemitones(int semitones);
    void SetTempoFactor(double factor);
    void SetReverse(bool reverse);
    // A change drops the link.
    void SetQuartz(bool quartz);
    // Thread: main (takes the manager lock).
    void LinkTo(CVelocityManager* leader);
    // Refused (false) when the leader is another manager and either side has neither tempo nor grid.
    bool Link(CVelocityManager* leader);
    void LinkLocked(bool locked, CVelocityManager* leader);
    void CopyPitchFrom(const CVelocityManager* other);
    // The next buffer hands this manager's followers to the ghost (when it then leads any or follows
    // one). Raises a flag only, so the render may ask on the audio thread. Thread: any.
    void RequestRelink() noexcept;

    double GetPitch() const noexcept { return m_pitch.load(std::memory_order_relaxed); }
    double GetSliderPitch() const noexcept { return m_sliderPitch.load(std::memory_order_relaxed); }
    double GetEffectivePitch() const noexcept { return m_effectivePitch.load(std::memory_order_relaxed); }
    double GetVelocity() const noexcept { return m_velocity.load(std::memory_order_relaxed); }
    double GetAbsVelocity() const noexcept;
    double GetPitchedBPM() const noexcept { return m_pitchedTempo.load(std::memory_order_relaxed); }
    double GetPosition() const noexcept { return m_position.load(std::memory_order_relaxed); }
    double GetSongTempo() const noexcept { return m_songTempo.load(std::memory_order_relaxed); }
    int GetSemitones() const noexcept { return m_semitones.load(std::memory_order_relaxed); }
    double GetSemitoneRatio() const noexcept;
    CVelocityManager* GetLeader() const noexcept { return m_leader.load(std::memory_order_acquire); }
    // The number of managers that follow this one. Thread: main (takes the manager lock).
    int GetLinkedCount() const;
    // Linked to the leader it follows.
    bool IsLinkedToMaster() const noexcept { return m_linked.load(std::memory_order_relaxed); }
    bool IsLocked() const noexcept { return m_locked.load(std::memory_order_relaxed); }
    bool IsQuartz() const noexcept { return m_quartz.load(std::memory_order_relaxed); }
    bool IsReverse() const noexcept { return m_reverse.load(std::memory_order_relaxed); }
    bool IsTakeoverActive() const noexcept { return m_takeover.load(std::memory_order_relaxed); }
    // The controller mode as the decks' hooks answer it; the Xone DX links exclusively.
    // Thread: any.
    static ControllerMode GetControllerMode() noexcept;
    static bool IsExclusiveLinkMode() noexcept { return GetControllerMode() == ControllerMode::kAHDX; }
    double GetLockReference() const noexcept { return m_lockReference.load(std::memory_order_relaxed); }
    bool IsLeaderGhost() const noexcept;
    // The player's song's holder, else the manager's own (empty) one.
    CBeatGridHolder* GetBeatGridHolder() noexcept;

    // The process's ghost; null while no ordinary manager exists.
    static CGhostVelocityManager* GetGhost() noexcept;
    // Managers listed (main thread; takes the lock).
    static int GetManagerCount();

protected:
    // The ghost's constructor.
    explicit CVelocityManager(bool isGhost);

    // Thread: audio, under the manager lock (RequestGhostSourceCheck: any; it raises one flag).
    virtual void UpdateGhostSource() noexcept;
    virtual void RequestGhostSourceCheck() noexcept;
    virtual void OfferAsGhostSource() noexcept;

    bool IsGhost() const noexcept { return m_isGhost; }
    // Changes the leader and the follower lists. Caller holds the manager lock.
    void SetLinkLocked(CVelocityManager* leader) noexcept;
    bool LinkLockedHeld(CVelocityManager* leader) noexcept;
    // The relink step: a pending relink hands this manager's followers to the ghost.
    void UpdateLinks() noexcept;
    // A new buffer: the next Compute computes again.
    void ClearComputed() noexcept { m_computed = false; }
    // Whether the song (or the ghost's clock) gives a tempo or a grid to follow.
    bool HasTempoOrGrid() noexcept;
    double TempoAtPosition() noexcept;

    std::atomic<double> m_pitch{1.0};
    std::atomic<double> m_songTempo{0.0};
    std::atomic<double> m_position{0.0};
    std::atomic<int> m_semitones{0};

private:
    friend class CGhostVelocityManager;
    void AddToList();
    void RemoveFromList();

    const bool m_isGhost;
    bool m_computed = false;  // audio thread only
    std::atomic<CVelocityManager*> m_leader;
    // Under the manager lock.
    CVelocityManager* m_followers[kMaxManagers] = {};
    int m_followerCount = 0;
    std::atomic<bool> m_ghostCheckPending{false};
    std::atomic<CVelocityPlayer*> m_player{nullptr};
    CBeatGridHolder m_ownGrid;
    std::atomic<double> m_effectivePitch{1.0};
    std::atomic<double> m_factoredPitch{1.0};
    std::atomic<double> m_velocity{1.0};
    std::atomic<double> m_pitchedTempo{0.0};
    std::atomic<double> m_lockReference{1.0};
    std::atomic<bool> m_linked{false};
    std::atomic<bool> m_locked{false};
    std::atomic<double> m_tempoFactor{1.0};
    std::atomic<bool> m_reverse{false};
    std::atomic<bool> m_quartz{false};
    std::atomic<bool> m_relinkPending{false};
    std::atomic<double> m_sliderPitch{1.0};
    std::atomic<double> m_pitchRange{0.08};
    std::atomic<bool> m_takeover{false};
    std::atomic<bool> m_pitchMoved{false};
    std::atomic<uint32_t> m_pitchMoveStamp{0};
};

// The leader without a player. Its clock is a tempo and the time of one beat, taken from the source
// follower; its position advances by its velocity every buffer.
class CGhostVelocityManager : public CVelocityManager {
public:
    CGhostVelocityManager();

    double GetClockBPM() const noexcept { return m_clockBPM.load(std::memory_order_relaxed); }
    // The time (s) of one beat of the clock.
    double GetClockAnchor() const noexcept { return m_clockAnchor.load(std::memory_order_relaxed); }
    // The clock's beat phase (0..1) at its position; 0 without a tempo.
    double GetBeatPhase() const noexcept;
    CVelocityManager* GetCurrentSource() const noexcept { return m_currentSource.load(std::memory_order_relaxed); }
    CVelocityManager* GetPendingSource() const noexcept { return m_pendingSource.load(std::memory_order_relaxed); }

protected:
    void UpdateGhostSource() noexcept override {}
    void RequestGhostSourceCheck() noexcept override {}
    void OfferAsGhostSource() noexcept override {}

private:
    friend class CVelocityManager;
    // Takes the source's tempo, velocity, and beat (grid marker at its position, else its tempo).
    // Thread: audio or main, under the manager lock.
    void TakeTempoFrom(CVelocityManager* source) noexcept;
    void Advance(double seconds) noexcept;

    std::atomic<CVelocityManager*> m_currentSource{nullptr};
    std::atomic<CVelocityManager*> m_pendingSource{nullptr};
    std::atomic<double> m_clockBPM{0.0};
    std::atomic<double> m_clockAnchor{0.0};
};
