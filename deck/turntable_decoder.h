#pragma once
// CTurntableDecoder: the playback engine of one player. It has a play position and a velocity,
// starts and brakes with ramps, plays with or without key lock, and renders blocks of at most 32
// frames on the audio thread through its resampler, a de-emphasis filter and peak meters.
//
// Thread: Render runs on the audio thread; it try-locks the audio lock (a busy lock gives one block
// of silence), allocates nothing, does no I/O and posts (never sends) its messages. Controls on other
// threads never move the position themselves: they leave requests (atomics) that the next render
// consumes. The position and speed are published through a sequence lock, so GetPlayPosition never
// blocks and never sees a torn pair. Only SetSource takes the audio lock (blocking, main thread).

#include <atomic>
#include <cstdint>

#include "app/bus/deck_component.h"
#include "app/bus/message_dispatcher.h"
#include "deck/deck_frame_source.h"
#include "deck/resampler.h"
#include "deck/syncable_object.h"
#include "deck/velocity_manager.h"
#include "foundation/lock.h"

class CBufferReader;
class CScratchDynBuffer;
class CSongInfo;
class CSongMarker;

class CTurntableDecoder : public CDeckComponent, public CMessageReceiver, public CSyncableObject, public CVelocityPlayer {
public:
    static constexpr int kMaxBlockFrames = 50;
    static constexpr int kInputFrames = 2000;
    static constexpr double kMaxSpeed = 20.0;
    static constexpr int kHistoryLength = 1000;

    CTurntableDecoder();
    ~CTurntableDecoder() override;

    // Binds the song's audio (null unbinds): its sample rate, length (s), stored BPM (0 without
    // one) and linear gain. Resets position, ramps, loop and meters. Thread: main (blocks on the
    // audio lock).
    void SetSource(CDeckFrameSource* source, double sampleRate, double lengthSeconds, double bpm, float songGain);

    // Renders `frames` (1..50) interleaved stereo frames; output may be null (every stage runs).
    // Thread: audio.
    void Render(float* output, int frames) noexcept;

    // ---- Controls (any thread): requests that the next render consumes.
    void SetPlaying(bool play, bool useRamp);
    bool IsPlaying() const noexcept { return m_playRequest.load(std::memory_order_relaxed); }
    // Floors at 0 (after the tempo-range rule while sync uses it) and tells the velocity manager.
    void SetVelocity(double velocity);
    double GetVelocity() const noexcept { return m_velocity.load(std::memory_order_relaxed); }
    void SetPlayPositionMs(double ms, bool keepRamps);
    void SetBrakingTime(double seconds) { m_brakingTime.store(seconds > 0.0 ? seconds : 0.0, std::memory_order_relaxed); }
    void SetStartTime(double seconds) { m_startTime.store(seconds > 0.0 ? seconds : 0.0, std::memory_order_relaxed); }
    void SetKeylock(bool on) { m_keylock.store(on, std::memory_order_relaxed); }
    bool IsKeylockOn() const noexcept { return m_keylock.load(std::memory_order_relaxed); }
    void SetKeylockRatio(double ratio) { m_keylockRatio.store(ratio, std::memory_order_relaxed); }
    void SetDeckGain(float gain) { m_deckGain.store(gain > 0.0f ? gain : 0.0f, std::memory_order_relaxed); }
    void SetOutputSampleRate(double hz) { if (hz > 0.0) m_outputRate.store(hz, std::memory_order_relaxed); }
    double GetOutputSampleRate() const noexcept { return m_outputRate.load(std::memory_order_relaxed); }
    void SetResamplerMode(int mode) { m_resamplerMode.store(mode, std::memory_order_relaxed); }
    void SetMono(bool on) { m_mono.store(on, std::memory_order_relaxed); }
    void SetMuted(bool on) { m_muted.store(on, std::memory_order_relaxed); }
    // A loop from start to end (seconds) that the play position wraps in; end <= start clears it.
    void SetLoop(double startSeconds, double endSeconds);
    // Internal mode: the deck is driven by its own transport (ramps, steady-play key lock). Outside it
    // the speed is the velocity as it comes and key lock engages by the speed history.
    void SetInternalMode(bool on) { m_internalMode.store(on, std::memory_order_relaxed); }
    bool IsInternalMode() const noexcept { return m_internalMode.load(std::memory_order_relaxed); }
    // Moves the position by `ms` of play at the current speed (0 while stopped) for a cycle in which
    // the graph does not render this player; does nothing while the audio lock is busy. Thread: audio.
    void AdvanceWithoutRender(double ms) noexcept;
    void SetDeckIndex(int index) override
    {
        CDeckComponent::SetDeckIndex(index);
        m_deckIndex.store(index, std::memory_order_relaxed);
    }
    // The relay cross-fade length (whole seconds) before the end at which kSongApproachingFinish goes out.
    void SetApproachSeconds(int seconds) { m_approachSeconds.store(seconds, std::memory_order_relaxed); }

    // ---- Song binding (deck/turntable_song.cpp). Thread: main.
    // Binds the song, its block cache and its reader (all null unbinds): the render then plays from the
    // cache. The loop is cleared (unless locked). The decoder does not own any of them.
    void SetSong(CSongInfo* song, CScratchDynBuffer* cache, CBufferReader* reader);
    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    CScratchDynBuffer* GetBlockCache() const { return m_cache.load(std::memory_order_acquire); }
    CBufferReader* GetReader() const { return m_reader.load(std::memory_order_acquire); }
    // The deck manager, sample player manager or a test's manager; the same as the component's.
    void SetPlayerManager(CVirtualPlayerManager* manager) { SetVirtualPlayerManager(manager); }
    // Relative mode (hidden game only): on clears internal mode; off releases an engaged loop.
    void SetRelativeMode(bool on);
    bool IsRelativeMode() const noexcept { return m_relativeMode.load(std::memory_order_relaxed); }
    // Internal or relative mode: the deck is not driven from outside.
    bool IsSelfDriven() const noexcept { return IsInternalMode() || IsRelativeMode(); }
    // Jumps to `ms` without touching the ramps; the alignment index picks one of the deck's alignment
    // modes, which are all the plain jump.
    void SetPlayPositionMsAligned(int ms, int phaseOffset, int alignment);
    void SetPlayPositionSeconds(double seconds) { SetPlayPositionMs(seconds * 1000.0, false); }
    void ResetPosition() { SetPlayPositionMs(0.0, false); }

    // ---- Messages (deck/turntable_messages.cpp). Thread: the delivering thread.
    // The loop buttons, jog-wheel announcements, start and braking knobs of this decoder's deck
    // (messages ending in A reach deck 0 and in B deck 1) and the song-marker notifications.
    // Returns: true only for kResetHIDStickerSlip.
    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsAdjustLoopsWithVinyl() const { return m_adjustLoopsWithVinyl.load(std::memory_order_relaxed); }
    double GetBrakingTime() const { return m_brakingTime.load(std::memory_order_relaxed); }
    double GetStartTime() const { return m_startTime.load(std::memory_order_relaxed); }

    // ---- Loops (deck/turntable_loops.cpp). Points in milliseconds, -1 unset. The controls change
    // the loop under the loop lock; the render try-locks it and leaves the loop alone for a block when
    // it is busy. Loop-in and loop-out are requests that the next block consumes, so a point always
    // lands on a block boundary and may snap to a transient. Thread: main and MIDI for the controls.
    void SetLoopIn();
    void SetLoopOut();
    void SetLoopActive(bool engage, bool jump);
    // The reloop buttons; `side` goes with the panel update (0 deck A, 1 deck B).
    void ToggleLoop(bool jump, int side, bool engage);
    void ClearLoop();
    void SetAutoLoop(double beats);
    void CopyAutoLoopFrom(CTurntableDecoder* other);
    double GetLoopLengthBeats();
    bool IsLoopActive();
    bool IsLoopPending();
    bool IsLoopLocked();
    bool HasValidLoop();
    double GetLoopStartMs();
    double GetLoopEndMs();
    void SetLoopLocked(bool lock);
    void SetLoopInAdjust(bool on);
    void SetLoopOutAdjust(bool on);
    bool IsLoopInAdjustOn();
    bool IsLoopOutAdjustOn();
    // Adds jog movement (ms) to the point being trimmed; the next block applies it.
    void AdjustLoopPoint(double ms);
    void DoubleLoop();
    void HalveLoop();
    void MoveLoopByLength(bool forward);
    bool IsSavedLoopValid(int n);
    bool IsSavedLoopLocked(int n);
    bool IsCurrentLoopSaved();
    void StoreLoopToSlot(int n, bool write);
    void StoreLoopToSelectedSlot(bool write);
    void LoadLoopFromSelectedSlot();
    void SelectSavedLoop(int n);
    void ClearLoopAndSlot();
    void IncrementSavedLoop();
    // While running: makes the next block wrap when the position already lies beyond the loop.
    void RequestLoopWrapIfOutside();
    void SetStopAtLoopEnd(bool on);
    void NotifyLoopChanged() {}
    void NotifyAutoLoopChanged() {}
    bool IsLoopRollActive() const { return false; }
    int GetPendingSavedLoop();

    // ---- Published state (any thread, never blocks).
    double GetPlayPosition() const noexcept;
    double GetPlayPositionMs() const noexcept { return GetPlayPosition() * 1000.0; }
    // The speed of the last block (after ramps and clamping).
    double GetLastSpeed() const noexcept;
    bool IsMoving() const noexcept { return m_moving.load(std::memory_order_relaxed); }
    // Held peak of channel 0 or 1 in dB, reset by the call; -9999 for every channel while stopped.
    float TakePeakLevelDB(int channel);
    // In internal mode |velocity|; otherwise the mean of the last 1000 block speeds when they spread
    // by less than 0.2 and the mean is above 0.5, else the previous stable speed. The result is kept.
    double GetStableSpeed() noexcept;
    double GetLastStableSpeed() const noexcept { return m_stableSpeed.load(std::memory_order_relaxed); }
    void SetStableSpeed(double speed) noexcept { m_stableSpeed.store(speed, std::memory_order_relaxed); }
    // Mean of the last 1000 block speeds (signed).
    double GetAverageSpeed() const noexcept;
    // In internal mode the velocity manager's |velocity|; else the mean of the last 1000 |speeds|.
    double GetMeanAbsSpeed() const noexcept;
    CVelocityManager& GetVelocityManager() { return m_velocityManager; }
    CLock& GetAudioLock() { return m_audioLock; }

    // The key-lock pitch for a block speed: the speed outside the band, the ratio inside 0.45..1.5,
    // with linear joins 0.4..0.45 and 1.5..2.
    static double KeylockPitch(double speed, double ratio) noexcept;

    // ---- Syncable object.
    double GetBPM() const noexcept override;
    double GetPitchedBPM() const noexcept override;
    void ApplySync() noexcept override;
    void SnapPhase() noexcept override { SetSnapOnEngage(false); }
    bool IsStopped() const noexcept override { return m_stopped.load(std::memory_order_relaxed); }
    bool HasBeatGrid() const noexcept override { return false; }
    double GetPlayRate() const noexcept override { return IsStopped() ? 0.0 : 1.0; }
    double GetBeatPhase() const noexcept override { return 0.0; }

    // ---- Velocity player. Thread: audio.
    bool HasSong() const noexcept override { return m_hasSource.load(std::memory_order_acquire); }
    double GetSongBPM() const noexcept override { return m_songBPM.load(std::memory_order_relaxed); }
    double GetPlayPositionSeconds() const noexcept override { return GetPlayPosition(); }
    void TakeVelocity(double velocity) noexcept override;
    CBeatGridHolder* GetSongBeatGridHolder() noexcept override { return nullptr; }

private:
    // Thread: audio (all below).
    void ConsumeRequests() noexcept;
    double SpeedStage(double v, double blockMs) noexcept;
    void ResyncKeylock(double speed, double pitch) noexcept;
    bool KeylockEngagedByHistory(double speed, double velocity, bool stopped) const noexcept;
    void DeEmphasis(float* io, int frames, float* state, bool reset, float gain, float* peak) noexcept;
    void Publish(double position, double speed) noexcept;
    void PostEndMessages(double blockStart, double position, double length) noexcept;

    // ---- Loops: render steps (audio thread, under the audio lock; each try-locks the loop lock).
    void LoopEditsStep() noexcept;
    void LoopInOutStep(double blockStart, double speed) noexcept;
    void LoopWrapStep(double blockStart, double speed) noexcept;
    // Release without the lock (the caller holds the loop lock). Returns: true when ClearLoop is due.
    bool ReleaseLoopLocked();
    void ClearLoopLocked();
    // The player's selected saved loop, 9 (none) without a manager.
    int CurrentLoopSlot();
    void RegisterMessages();
    void UnregisterMessages();
    void DeleteCacheSource();
    void HandleLoopButton(int action, int side, intptr_t value);

protected:
    // The deck-side loop buttons, jog-wheel announcements and knobs (a deck decoder listens to them).
    void RegisterSidedMessages();
    void UnregisterSidedMessages();

private:

    CResampler m_resampler;
    CVelocityManager m_velocityManager;
    CLock m_audioLock;

    // ---- Song binding. Written by SetSong on the main thread, read anywhere.
    std::atomic<CSongInfo*> m_song{nullptr};
    std::atomic<CScratchDynBuffer*> m_cache{nullptr};
    std::atomic<CBufferReader*> m_reader{nullptr};
    CDeckFrameSource* m_cacheSource = nullptr;  // owned adapter over m_cache
    std::atomic<bool> m_relativeMode{false};
    std::atomic<bool> m_adjustLoopsWithVinyl{false};
    std::atomic<bool> m_instantPlayback{false};

    // ---- Loop state (milliseconds; -1 unset), guarded by m_loopLock.
    CLock m_loopLock;
    double m_loopStartMs = -1.0, m_loopEndMs = -1.0;
    double m_prevLoopStartMs = -1.0, m_prevLoopEndMs = -1.0;  // at the start of the current block
    double m_savedCopyStartMs = 1.0, m_savedCopyEndMs = 1.0;  // what was last written to the song's record
    double m_pendingLoopStartMs = -1.0;                       // handed over from another deck's auto loop
    double m_loopReference = 0.0;                             // play position x 1000 after the last block
    double m_loopJogDelta = 0.0;
    bool m_loopEngaged = false;
    bool m_loopPending = false;  // loop in set, loop out not yet
    bool m_loopLocked = false;
    bool m_loopInAdjust = false, m_loopOutAdjust = false;
    bool m_loopInRequest = false, m_loopOutRequest = false;
    double m_pendingAutoBeats = 0.0, m_currentAutoBeats = 0.0;
    bool m_loopCrossedEnd = false, m_wrappedForward = false, m_wrappedBackward = false;
    int m_switchSlot = -1;  // saved loop to switch to at the next loop end, with its points
    bool m_switchPending = false;
    double m_switchStartMs = -1.0, m_switchEndMs = -1.0;
    CSongMarker* m_switchMarker = nullptr;
    bool m_stopAtLoopEnd = false;
    CSongMarker* m_loopMarker = nullptr;  // the song's loop record the loop came from

    // Bound under the audio lock.
    CDeckFrameSource* m_source = nullptr;
    std::atomic<bool> m_hasSource{false};
    double m_sampleRate = 44100.0;
    double m_length = 0.0;
    std::atomic<double> m_songBPM{0.0};
    float m_songGain = 1.0f;

    // Requests.
    std::atomic<double> m_seekRequestMs;  // NaN: none
    std::atomic<bool> m_seekKeepRamps{false};
    std::atomic<int> m_transportRequest{-1};  // -1 none; bit 0 play, bit 1 ramp

    // Controls read by the render.
    std::atomic<bool> m_playRequest{false};
    std::atomic<double> m_velocity{1.0};
    std::atomic<double> m_brakingTime{0.4};
    std::atomic<double> m_startTime{0.0};
    std::atomic<bool> m_keylock{false};
    std::atomic<double> m_keylockRatio{1.0};
    std::atomic<float> m_deckGain{1.0f};
    std::atomic<double> m_outputRate{44100.0};
    std::atomic<int> m_resamplerMode{CResampler::kModeSinc};
    std::atomic<bool> m_mono{false};
    std::atomic<bool> m_muted{false};
    std::atomic<int> m_deckIndex{0};
    std::atomic<int> m_approachSeconds{0};
    std::atomic<bool> m_internalMode{true};
    std::atomic<double> m_stableSpeed{1.0};

    // Published.
    std::atomic<uint32_t> m_publishSeq{0};
    std::atomic<double> m_publishedPosition{0.0};
    std::atomic<double> m_publishedSpeed{0.0};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_moving{false};
    std::atomic<float> m_heldPeak[2];
    // A block skipped for a busy lock asks the next one to restart from silence.
    std::atomic<bool> m_busyDeclick{false};

    // One entry per block, written by the render and read by the speed queries on any thread.
    std::atomic<double> m_speedHistory[kHistoryLength] = {};
    std::atomic<double> m_absSpeedHistory[kHistoryLength] = {};
    int m_historyIndex = 0;  // the next entry to write; audio thread only

    // Render state (audio thread, under the audio lock).
    double m_position = 0.0;
    double m_readHead = 0.0;
    bool m_jump = true;
    bool m_declick = true;
    double m_brakeLevel = 0.0;
    double m_startDeficit = 0.0;
    double m_startRampTime = 0.0;
    bool m_bypassed = false;
    bool m_resync = false;
    int m_crossfade = 0;
    double m_previousRate = 0.0;
    bool m_rateAtOnce = true;
    bool m_coefficientsDirty = true;
    float m_a1 = 0.007129724f, m_a3 = 0.23257464f;
    float m_filter[4] = {};     // g, l per channel
    float m_oldFilter[4] = {};  // the same for the old source during a cross-fade
    float m_inLeft[kInputFrames];
    float m_inRight[kInputFrames];
    double m_positions[kMaxBlockFrames];
    float m_fade[2 * kMaxBlockFrames];
    float m_fadeTable[4096];
};
