#pragma once
// CTurntableDecoder: the playback engine of one player. It has a play position and a velocity,
// starts and brakes with ramps, plays with or without key lock, and renders blocks of at most 32
// frames on the audio thread through its resampler, a de-emphasis filter and peak meters.
//
// Thread: Render runs on the audio thread; it try-locks the audio lock (a busy lock gives one block
// of silence), allocates nothing, does no I/O and posts (never sends) its messages. Controls on other
// threads never move the position themselves: they leave requests (atomics) that the next render
// consumes. The position and speed are published through a sequence lock, so GetPlayPosition never
// blocks and never sees a torn pair. Only SetSource and SetSong take the audio lock (blocking, main
// thread).
//
// Transport, previews, pitch controls, platter and jog (turntable_transport.cpp,
// turntable_platter.cpp) keep their state under the request lock: a control takes it (blocking, for
// a few instructions) and the render try-locks it once per block to consume what the controls left.
// When it is busy the render plays the block at the previous block's speed and takes the requests
// at the next one. Lock order: audio lock, then request lock; the syncable object's lock is never
// taken while the request lock is held.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>

#include "deck/deck_component.h"
#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "deck/deck_frame_source.h"
#include "deck/dyn_buffer_frame_source.h"
#include "deck/resampler.h"
#include "deck/slicer.h"
#include "deck/slip_mode_logic.h"
#include "deck/syncable_object.h"
#include "deck/velocity_manager.h"
#include "foundation/lock.h"

class CSongInfo;
class CScratchDynBuffer;
class CBufferReader;
class CSongMarker;

class CTurntableDecoder : public CDeckComponent,
                          public CMessageReceiver,
                          public CSyncableObject,
                          public CUserOutputController,
                          public CVelocityPlayer {
public:
    static constexpr int kMaxBlockFrames = 50;
    // A song that leaves or changes while it sounds hands over in 5.8 ms at 44.1 kHz.
    static constexpr int kHandOverFrames = 256;
    static constexpr int kInputFrames = 2000;
    static constexpr double kMaxSpeed = 20.0;
    static constexpr int kHistoryLength = 1000;
    // The held peak of a channel nothing was rendered on, and of a silent block (dB).
    static constexpr float kNoPeakDB = -10000.0f;
    static constexpr float kSilentPeakDB = -9999.0f;

    CTurntableDecoder();
    ~CTurntableDecoder() override;

    // Binds the song's audio (null unbinds): its sample rate, length (s), stored BPM (0 without
    // one) and linear gain. Resets position, ramps, loop and meters; slip mode, when on, restarts at
    // the new song's first playing block. Thread: main (blocks on the audio lock).
    void SetSource(CDeckFrameSource* source, double sampleRate, double lengthSeconds, double bpm, float songGain);
    // Binds a loaded song with its block cache and reader (all null unbinds): the render fetches
    // from the cache, reports its position to the reader and takes rate and length from the song
    // at every block (a song that knows no rate yet is not ready and renders silence). The cue
    // point goes back to 0, the motorised-platter queue is emptied, and a sync state above tempo
    // armed comes back as tempo sync (armed while stopped), or off for a song without a tempo.
    // The song, cache and reader must stay alive until the decoder is given another song (or null):
    // unbind before the cache deletes its reader. Thread: main (blocks on the audio lock).
    void SetSong(CSongInfo* song, CScratchDynBuffer* cache, CBufferReader* reader);
    // The bound song. Thread: main and audio. On another thread (the MIDI thread's controls) the
    // pointer is only good for a null test: the main thread may load another song and free this one
    // at any moment, so such a thread takes HoldSong instead.
    CSongInfo* GetSong() const noexcept { return m_song.load(std::memory_order_acquire); }
    struct SongRelease {
        void operator()(CSongInfo* song) const;
    };
    using HeldSong = std::unique_ptr<CSongInfo, SongRelease>;
    // The bound song with a reference the holder gives back (null: none). Thread: any but audio.
    HeldSong HoldSong() const;
    CScratchDynBuffer* GetBlockCache() const noexcept { return m_cacheSource.GetCache(); }
    CBufferReader* GetReader() const noexcept { return m_reader; }
    // Wakes the reader's thread when a reader is bound and the audio lock is free. Thread: audio.
    void WakeReader() noexcept;

    // Renders `frames` (1..50) interleaved stereo frames; output may be null (every stage runs).
    // Thread: audio.
    void Render(float* output, int frames) noexcept;

    // ---- Controls (any thread): requests that the next render consumes.
    // The play request; then SetStopped with the opposite and the same flags.
    void SetPlaying(bool play, bool useRamp, bool immediate = false);
    bool IsPlaying() const noexcept { return m_playRequest.load(std::memory_order_relaxed); }
    // Switches the motor. During a cue or hot-cue preview a stop is ignored and a start turns the
    // preview into normal play. With a ramp (and the platter free) a stop brakes over the braking
    // time and a start runs up over the start time; without, the change is immediate. `immediate`
    // changes only the stopped flag. A stopped deck has no play request.
    void SetStopped(bool stop, bool useRamp, bool immediate = false);
    // Floors at 0 (after the tempo-range rule while sync uses it) and tells the velocity manager.
    void SetVelocity(double velocity);
    // Takes the velocity another player plays at, which already has its half-or-double ratio: the
    // tempo-range rule is not applied again. Floors at 0 and tells the velocity manager. Thread: any.
    void CopyVelocityFrom(const CTurntableDecoder& source) noexcept;
    double GetVelocity() const noexcept { return m_velocity.load(std::memory_order_relaxed); }
    // Adds to the velocity here and to the velocity manager's pitch (a bend of the manager's group).
    void AddToVelocity(double delta);
    // True when a block cache is bound and holds nothing ahead in the play direction.
    bool IsBufferStarved() const;
    // Moves the position at the next block (the jump re-seeks the cache); without keepRamps a
    // running brake or start ramp ends at once.
    void SetPlayPositionMs(double ms, bool keepRamps);
    // Moves the position at the next block and ends the ramps; a deck that is not moving stays
    // silent there until it moves. With resyncSlip the slip position moves there too.
    void SetPlayPositionSeconds(double seconds, bool resyncSlip = false);
    // Takes the velocity manager's velocity while sync leaves it alone (or quartz lock is on).
    void SyncVelocityFromManager();
    // The stop ramp length; a running brake level is lowered to at most the value.
    void SetBrakingTime(double seconds);
    void SetBrakingTimeOnly(double seconds);
    double GetBrakingTime() const noexcept { return m_brakingTime.load(std::memory_order_relaxed); }
    // The start ramp length; a start ramp running with the old length takes the new one unless the
    // platter is held or the jog touched.
    void SetStartTime(double seconds);
    double GetStartTime() const noexcept { return m_startTime.load(std::memory_order_relaxed); }
    // Vinyl scrolling (the record scrolls the library): how far a turn of the record moves the list,
    // and whether it moves the other way.
    void SetVinylWheelSpeed(double speed) { m_vinylWheelSpeed.store(speed, std::memory_order_relaxed); }
    double GetVinylWheelSpeed() const noexcept { return m_vinylWheelSpeed.load(std::memory_order_relaxed); }
    void SetReverseScroll(bool on) { m_reverseScroll.store(on, std::memory_order_relaxed); }
    bool IsReverseScroll() const noexcept { return m_reverseScroll.load(std::memory_order_relaxed); }
    void SetKeylock(bool on) { m_keylock.store(on, std::memory_order_relaxed); }
    bool IsKeylockOn() const noexcept { return m_keylock.load(std::memory_order_relaxed); }
    void SetKeylockRatio(double ratio) { m_keylockRatio.store(ratio, std::memory_order_relaxed); }
    // Whether a key-lock resync cross-fades from the old read to the new one (on by default); off
    // splices hard, which only measurements want.
    void SetResyncCrossfade(bool on) { m_resyncCrossfade.store(on, std::memory_order_relaxed); }
    void SetDeckGain(float gain) { m_deckGain.store(gain > 0.0f ? gain : 0.0f, std::memory_order_relaxed); }
    void SetOutputSampleRate(double hz)
    {
        if (hz > 0.0)
            m_outputRate.store(hz, std::memory_order_relaxed);
    }
    double GetOutputSampleRate() const noexcept { return m_outputRate.load(std::memory_order_relaxed); }
    void SetResamplerMode(int mode) { m_resamplerMode.store(mode, std::memory_order_relaxed); }
    void SetMono(bool on) { m_mono.store(on, std::memory_order_relaxed); }
    bool IsMono() const noexcept { return m_mono.load(std::memory_order_relaxed); }
    // The output's left/right gains and its mid/side gains (1 and 1: untouched). Each pair changes
    // as one, so a block never plays one new gain with the other old. A gain that is not a number
    // counts as 1; gains are held to 0..4. Thread: any.
    void SetLeftRightBalance(float left, float right) { m_leftRight.store(PackGains(left, right)); }
    void SetMidSideBalance(float mid, float side) { m_midSide.store(PackGains(mid, side)); }
    void GetLeftRightBalance(float* left, float* right) const { UnpackGains(m_leftRight.load(), left, right); }
    void GetMidSideBalance(float* mid, float* side) const { UnpackGains(m_midSide.load(), mid, side); }
    void SetMuted(bool on) { m_muted.store(on, std::memory_order_relaxed); }
    // The play position wraps at the song's ends (a sample player slot that repeats). Thread: any.
    void SetWholeSongRepeat(bool on) { m_wholeSongRepeat.store(on, std::memory_order_relaxed); }
    bool IsWholeSongRepeat() const { return m_wholeSongRepeat.load(std::memory_order_relaxed); }
    // A loop from start to end (seconds) that the play position wraps in; end <= start clears it.
    void SetLoop(double startSeconds, double endSeconds);
    // Internal mode: the deck is driven by its own transport (ramps, steady-play key lock). Outside it
    // the speed is the velocity as it comes and key lock engages by the speed history.
    // Entering stops the deck with a ramp and leaves relative mode; both directions end the ramps.
    void SetInternalMode(bool on);
    bool IsInternalMode() const noexcept { return m_internalMode.load(std::memory_order_relaxed); }
    void SetRelativeMode(bool on);
    bool IsRelativeMode() const noexcept { return m_relativeMode.load(std::memory_order_relaxed); }
    // Moves the position by `ms` of play at the current speed (0 while stopped) for a cycle in which
    // the graph does not render this player; does nothing while the audio lock is busy. Thread: audio.
    void AdvanceWithoutRender(double ms) noexcept;
    // Also publishes the deck's sync state (kDeckSyncState) for this index.
    void SetDeckIndex(int index) override;
    void SetDeckSet(int deckSet) override;
    // The relay cross-fade length (whole seconds) before the end at which kSongApproachingFinish goes out.
    void SetApproachSeconds(int seconds) { m_approachSeconds.store(seconds, std::memory_order_relaxed); }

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
    // The tempo heard: the loop tempo while one plays, else the song's BPM, times the stable speed;
    // 0 without a song. Thread: any; never blocks.
    double GetCurrentBPM() noexcept override;
    // While an engaged loop of at least 100 ms holds the play position: 60000 / its length, halved or
    // doubled into (2/3, 4/3] of the song's BPM (75..150 without one); else 0. Reads the loop and the
    // position the last block played. Thread: any; never blocks.
    double GetLoopTempo() const noexcept;
    // The timecode vinyl's control-signal type, 0..3. Thread: main.
    void SetControlVinylType(int type);
    int GetControlVinylType() const noexcept { return m_controlVinylType.load(std::memory_order_relaxed); }
    // In internal mode the velocity manager's |velocity|; else the mean of the last 1000 |speeds|.
    double GetMeanAbsSpeed() const noexcept;
    // A standing deck (every read position the same) whose held sample the de-emphasis has settled on
    // renders silence. The shortcut finds that from one frame instead of resampling and filtering the
    // block (on by default; off runs the full work, for comparisons). Thread: any.
    void SetStandingShortcut(bool on) { m_standingShortcut.store(on, std::memory_order_relaxed); }
    // Blocks the shortcut rendered. Thread: any.
    uint64_t GetStandingBlockCount() const noexcept { return m_standingBlocks.load(std::memory_order_relaxed); }
    // Blocks rendered as silence because the audio lock was busy. Thread: any.
    uint64_t GetBusyBlockCount() const noexcept { return m_busyBlocks.load(std::memory_order_relaxed); }
    CVelocityManager& GetVelocityManager() { return m_velocityManager; }
    CLock& GetAudioLock() { return m_audioLock; }

    // The key-lock pitch for a block speed: the speed outside the band, the ratio inside 0.45..1.5,
    // with linear joins 0.4..0.45 and 1.5..2.
    static double KeylockPitch(double speed, double ratio) noexcept;

    // ---- Syncable object.
    double GetBPM() const noexcept override;
    double GetPitchedBPM() const noexcept override;
    void ApplySync() noexcept override;
    // Moves the play position so that its nearest transient stands where the requested master's
    // does (a request for the next block). A flag whose decks are busy waits for the next buffer.
    void SnapPhase() noexcept override;
    bool IsStopped() const noexcept override { return m_stopped.load(std::memory_order_relaxed); }
    // Thread: audio. A hand-over from the last song played is waiting or under way: the next blocks
    // must be rendered even when nothing plays.
    bool IsHandingOver() const noexcept
    {
        return m_handOverLeft > 0 || m_handOverPending.load(std::memory_order_relaxed);
    }
    bool HasBeatGrid() const noexcept override { return false; }
    double GetPlayRate() const noexcept override { return IsStopped() ? 0.0 : 1.0; }
    // The phase at the position sync follows: the censor-mirrored play position while censor is on.
    double GetBeatPhase() const noexcept override { return GetBeatPhaseAt(GetSyncPosition()); }
    // Without the beat-grid mode (never enabled here) the phase within a bar is 0.
    double GetBeatPhaseAt(double) const noexcept { return 0.0; }
    // The play position, mirrored around the censor shadow while censor is on: where the track would
    // be had it played on.
    double GetSyncPosition() const noexcept;
    bool CanLeadPhase() const noexcept override;
    // A stopped deck in slip mode keeps beat sync: its shadow runs on in time while it stands.
    bool ArmsWhenStopped() const noexcept override { return !(IsSlipActive() && GetSyncState() == kStateBeat); }

    // ---- Output properties: kDeckSyncState of this decoder's deck. Thread: main.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override;

    // ---- Velocity player. Thread: audio.
    bool HasSong() const noexcept override { return m_hasSource.load(std::memory_order_acquire); }
    double GetSongBPM() const noexcept override { return m_songBPM.load(std::memory_order_relaxed); }
    double GetPlayPositionSeconds() const noexcept override { return GetPlayPosition(); }
    void TakeVelocity(double velocity) noexcept override;
    CBeatGridHolder* GetSongBeatGridHolder() noexcept override { return nullptr; }

    // ---- Transport, previews and pitch controls (turntable_transport.cpp). Thread: main or MIDI.
    // Runs the motor up: the start ramp takes `seconds`, starting at `level` of the velocity; then the
    // jog touch (fromJog, scratch corrections cleared) or the platter hold ends.
    void StartSpeedRamp(double seconds, double level, bool fromJog);
    // The next block makes its start position the cue point.
    void SetCueAtPosition();
    double GetCuePositionMs() const noexcept { return m_cuePositionMs.load(std::memory_order_relaxed); }
    // Whether the play position lies within 1 ms of the cue point.
    bool IsAtCuePoint() const noexcept;
    // The cue button: pressed plays from the cue point at full speed while held; released stops at
    // once and goes back to the cue point. Only in internal or relative mode.
    void CueHold(bool pressed);
    // A hot-cue pad: pressed jumps to `ms` and, from a stopped deck, plays while held; released goes
    // back to `ms` and stops. With fader start on, the hot cue becomes the cue point.
    void HotCuePreview(bool pressed, double ms);
    bool IsCuePreviewing() const noexcept { return m_cueHold.load(std::memory_order_relaxed); }
    bool IsHotCuePreviewing() const noexcept { return m_hotCueHold.load(std::memory_order_relaxed); }
    void SetFaderStartEnabled(bool on) { m_faderStartEnabled.store(on, std::memory_order_relaxed); }
    bool IsFaderStartEnabled() const noexcept { return m_faderStartEnabled.load(std::memory_order_relaxed); }
    // A channel fader opened (start) or closed: plays or stops the deck, a stop going back to the cue
    // point. Needs a song and fader start (or force).
    void FaderStart(bool start, bool force);
    // Seek controls: 1 rewind held, 2 fast-forward held, 3 touch strip held at speed `value`,
    // 4 censor (reverse while on).
    enum { kSeekRewind = 1, kSeekFastForward = 2, kSeekTouchStrip = 3, kSeekCensor = 4 };
    void SetSeekControl(int kind, bool on, double value);
    bool IsCensorOn() const noexcept { return m_censor.load(std::memory_order_relaxed); }
    // Pitch bend: the speed moves by 0.1 per second held, and back at release.
    void SetPitchBend(bool on, bool up);
    // Permanent pitch change: the velocity moves by up to 0.05 per second held and stays. Only with a
    // controller connected.
    void SetPermanentPitchChange(bool on, bool up);
    void OffsetPlayPosition(double seconds);
    // Back to the start: ramps end, position 0, and the first audible sample becomes the position and
    // the cue point once the reader has found it.
    void ResetPosition();
    // The next block jumps to the end of the song.
    void RequestJumpToSongEnd();
    // The next fetch seeks again and the output restarts from silence.
    void ForceReseek();
    void SetInstantPlayback(bool on) { m_instantPlayback.store(on, std::memory_order_relaxed); }
    // What the controller side reports: a controller is connected (not mouse and keyboard only), and
    // it has a motorised platter.
    void SetControllerConnected(bool on) { m_controllerConnected.store(on, std::memory_order_relaxed); }
    bool IsControllerConnected() const noexcept { return m_controllerConnected.load(std::memory_order_relaxed); }
    void SetMotorisedPlatter(bool on) { m_motorisedPlatter.store(on, std::memory_order_relaxed); }
    bool HasMotorisedPlatter() const noexcept { return m_motorisedPlatter.load(std::memory_order_relaxed); }

    // ---- Platter, jog and scratch (turntable_platter.cpp). Thread: main or MIDI. Movements are in
    // platter revolutions; one revolution is 1.8 s of audio divided by the revolution scale.
    void SetPlatterRevolutionScale(double factor);
    double GetPlatterRevolutionScale() const noexcept { return m_rateFactor.load(std::memory_order_relaxed); }
    // Touching freezes the platter target where the deck is; a second touch only clears the scratch
    // errors. The direct forms also ask the next block to store the shadow position.
    void TouchPlatter(bool jog);
    void TouchPlatterDirect(bool shadowRequest);
    void TouchJogDirect(bool shadowRequest);
    void MovePlatter(double revolutions);
    void MoveJog(double revolutions);
    // Moves the platter target by milliseconds of audio, held or not.
    void MovePlatterMs(double ms);
    // Lets the platter go: the motor takes over at the first block whose scratch speed lies in 0..v.
    void ReleasePlatter();
    void CancelPlatterRelease();
    // With resume the next block jumps to where the track would be had it played on.
    void EndScratch(bool resume);
    void EndJogScratch(bool resume);
    bool IsScratching() const noexcept { return m_platterHeld.load(std::memory_order_relaxed); }
    bool IsJogScratching() const noexcept { return m_jogTouched.load(std::memory_order_relaxed); }
    double GetScratchSpeed() const noexcept { return m_scratchSpeedOut.load(std::memory_order_relaxed); }
    // A jog-rim turn: adds 1.8 s / scale x revolutions to the speed for the next 100 blocks.
    void NudgeByJog(double revolutions);
    // Motorised platter: the controller's platter speed, one value per 32-frame block of output, into
    // a ring of 1024 that the render reads one value a block (holding the last one when the ring runs
    // dry). Lock-free: one writer (the controller's thread) and the render as the one reader.
    void WritePlatterSpeed(double speed) noexcept;
    // The controller lost or doubled a platter message: the render's next read of the ring starts
    // afresh (a few values behind the newest) instead of playing across the gap. The render takes
    // the mark; a controller only sets it. Thread: any.
    void MarkPlatterMessageLost() noexcept { m_platterMessageLost.store(true, std::memory_order_release); }
    bool IsPlatterMessageLost() const noexcept { return m_platterMessageLost.load(std::memory_order_acquire); }
    // The ring as written: the slot of the newest value (-1 while none), and a slot's value.
    int GetPlatterSpeedWriteIndex() const noexcept { return m_motorWrite.load(std::memory_order_acquire); }
    float GetPlatterSpeedAt(int slot) const noexcept
    {
        return m_motorQueue[(slot % kMotorQueueSize + kMotorQueueSize) % kMotorQueueSize].load(
            std::memory_order_relaxed);
    }
    void HoldPlatterSpeed(int ms, bool force);
    // The library reports the start and end of pending crate work (which stalls controller input);
    // the jog catch-up pauses while any is pending. Starts and ends are counted, so overlapping work
    // on several threads keeps the pause until the last ends. Thread: any.
    static void NoteLibraryWork(bool begins) noexcept;
    // Instant double: the target's next block takes the source's position and velocity and holds
    // its platter speed for 600 ms. Each target keeps its own request, so doubles onto different
    // decks never overwrite each other. The source must outlive the request (decks live as long as
    // their manager). Thread: main or MIDI.
    static void SetInstantDouble(CTurntableDecoder* source, CTurntableDecoder* target);
    // The same request without waiting. Returns: false when the request lock is busy. Thread: audio.
    bool TryRequestInstantDouble(CTurntableDecoder* source) noexcept;
    // Motor catch-up (forced only): the deck plays at its own speed until the platter has kept up
    // with it for 100 blocks. Motor settle (forced only): the deck stays still until the platter
    // has been still, or much faster, for 100 blocks.
    void StartMotorCatchUp(bool force);
    void StartMotorSettle(bool force);
    // Which of the two is under way, and the platter hold time in ms (0 when none). Thread: main.
    bool IsMotorCatchingUp();
    bool IsMotorSettling();
    int GetPlatterHoldMs();

    // ---- Slip mode: requests that the next block hands to the shadow position. Thread: any.
    // The slip button: off when on, else on at the play position.
    void ToggleSlipMode();
    // The shadow takes the play position (a jump that must not slip).
    void ResyncSlip();
    // A new song: slip mode, when on, starts afresh at the new song's position.
    void RestartSlip();
    bool IsSlipActive() const noexcept { return m_slipActive.load(std::memory_order_relaxed); }
    // The slicer: the controls set its options and press its pads; seeks, song changes and
    // platter touches rebuild its window.
    CSlicer& GetSlicer() noexcept { return m_slicer; }
    // Whether playback has left the shadow by more than a millisecond (as of the last block).
    bool IsSlipDiverged() const noexcept { return m_slipDiverged.load(std::memory_order_relaxed); }
    // The slip button's light: 0 off, 1 on, 2 on with the shadow running apart from playback.
    int GetSlipModeState() const noexcept { return IsSlipActive() ? (IsSlipDiverged() ? 2 : 1) : 0; }
    double GetSlipPosition() const noexcept { return m_slipPosition.load(std::memory_order_relaxed); }

    // ---- Deck binding and messages (deck/turntable_messages.cpp). Thread: the delivering thread.
    // The deck manager, sample player manager or a test's manager; the same as the component's.
    void SetPlayerManager(CVirtualPlayerManager* manager) { SetVirtualPlayerManager(manager); }
    // Internal or relative mode: the deck is not driven from outside.
    bool IsSelfDriven() const noexcept { return IsInternalMode() || IsRelativeMode(); }
    // Jumps to `ms` without touching the ramps; the alignment index picks one of the deck's alignment
    // modes, which are all the plain jump.
    void SetPlayPositionMsAligned(int ms, int phaseOffset, int alignment);
    // The loop buttons, jog-wheel announcements, start and braking knobs of this decoder's deck
    // (messages ending in A reach deck 0 and in B deck 1) and the song-marker notifications.
    // Returns: true only for kResetHIDStickerSlip.
    bool Receive(int message, intptr_t value, void* sender) override;
    // Stops a deck whose render ran into the place where the song's file was cut short, gives the song
    // the reason and tells the deck's views as a refused load does (kUnsupportedSongDeck with the
    // song). Thread: main.
    void StopAtFileCut();
    bool IsAdjustLoopsWithVinyl() const { return m_adjustLoopsWithVinyl.load(std::memory_order_relaxed); }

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

private:
    // The controls one block renders with: the settings read at its start, then the requests the
    // transport stage took under the request lock and the transport state it left. A stage that
    // changes the transport itself (a stop at the loop end) changes the snapshot with it.
    struct BlockControls {
        bool internal = true;
        bool relative = false;
        bool keylock = false;
        double keylockRatio = 1.0;
        bool resyncCrossfade = true;
        double stableSpeed = 1.0;
        bool motorisedPlatter = false;
        double outputRate = 44100.0;
        float deckGain = 1.0f;
        int resamplerMode = 0;
        bool mono = false;
        float left = 1.0f, right = 1.0f, mid = 1.0f, side = 1.0f;
        bool muted = false;
        bool standingShortcut = true;
        // Taken by the transport stage.
        bool storeShadow = false, storeCue = false, resume = false, censorEnd = false;
        bool censor = false;
        bool slipToggle = false, slipRebase = false, slipRestart = false, slipRelease = false, slipStart = false;
        bool slipOff = false;
        int slipPress = 0;
        double displacementMs = 0.0;
        bool stopped = true;
        bool startRamping = false;
        double velocity = 1.0;
        bool platterHeld = false;
        bool playRequested = false;
        bool reverse = false;
    };
    // What the stages of one block work out and hand on.
    struct Block {
        int frames = 0;
        double rate = 44100.0;  // the song's sample rate; 44100 while the song is not ready
        double length = 0.0;    // seconds; 0 unknown
        bool ready = false;
        double T = 0.0;        // seconds
        double blockMs = 0.0;  // the same in milliseconds
        bool loopsHeld = false;
        double start = 0.0;  // the position at the block start
        double speed = 0.0;  // of the play position
        double pitch = 0.0;  // of the read: the key-lock pitch while key lock plays
        bool engaged = false;
        bool slicing = false;
        double slicerCentre = 0.0;
        // The play position jumped to the song's first sound in this block.
        bool startFound = false;
        // The read positions.
        double q = 0.0;  // the read rate in song frames per output frame
        double firstRead = 0.0;
        double lastRead = 0.0;
        // The lowest and highest read positions: a rate that ramps through a reversal within the
        // block reads beyond the first and last ones.
        double lowRead = 0.0;
        double highRead = 0.0;
        bool still = false;  // every read position of the block is the same
        // The song frame where the file was cut short while it played (no cut: infinity).
        double cut = HUGE_VAL;
    };

    // ---- Loops: render steps (audio thread, under the audio lock and the loop lock).
    void LoopEditsStep() noexcept;
    void LoopInOutStep(double blockStart, double speed) noexcept;
    // Wraps the position at the loop's ends; a stop at the loop end leaves the snapshot stopped.
    void LoopWrapStep(BlockControls& c) noexcept;
    // The render's copy of the loop in seconds, for the censor end and the reader's loop window.
    void MirrorLoop() noexcept;
    // Release and clear for a caller holding the loop lock. Returns: true when ClearLoop is due.
    bool ReleaseLoopLocked();
    void ClearLoopLocked();
    // The player's selected saved loop, 9 (none) without a manager.
    int CurrentLoopSlot();
    void RegisterMessages();
    void UnregisterMessages();
    void HandleLoopButton(int action, int side, intptr_t value);

protected:
    // The deck-side loop buttons, jog-wheel announcements and knobs (a deck decoder listens to them).
    void RegisterSidedMessages();
    void UnregisterSidedMessages();

private:
    // ---- The render of one block (turntable_render.cpp). Thread: audio, under the audio lock.
    // The render reads the controls once per block into a snapshot, then runs its stages in order:
    // transport (requests and speed), loop, censor, slip, key lock, output, and sync after a slip
    // rejoin. The stages read the snapshot, never the control atomics.
    void TakeSettings(BlockControls& c) const noexcept;
    void TransportStage(Block& b, BlockControls& c) noexcept;
    void SilentBlock(float* output, const Block& b) noexcept;
    // A song that leaves or changes while it sounds fades from its last frame into what follows.
    void HandOverStage(float* output, int frames) noexcept;
    void StartPositionStage(Block& b, const BlockControls& c) noexcept;
    void CensorStage(const Block& b, const BlockControls& c) noexcept;
    void SlipRequestStage(const Block& b, const BlockControls& c) noexcept;
    void SlicerStage(Block& b) noexcept;
    void KeylockStage(Block& b, const BlockControls& c) noexcept;
    void LoopStage(Block& b, BlockControls& c) noexcept;
    // With whole-song repeat, a position past either end of the song wraps to the other end (a loop
    // reaching over an end of the song keeps it instead).
    void WholeSongRepeatStage(const Block& b, const BlockControls& c) noexcept;
    void ReadPositionStage(Block& b, const BlockControls& c) noexcept;
    void PublishStage(const Block& b, const BlockControls& c) noexcept;
    void OutputStage(float* output, Block& b, const BlockControls& c) noexcept;
    // A song whose file was cut short while it plays ends at the cut: the reads fade out over the
    // frames before it, and a run forwards into it tells the decoder on the main thread once.
    void FileCutStage(Block& b) noexcept;
    void FadeBeforeCut(float* output, const Block& b) const noexcept;
    void SlipStage(const Block& b, const BlockControls& c) noexcept;
    void SyncStage() noexcept;
    void ResyncKeylock(double speed, double pitch, bool keylock) noexcept;
    bool KeylockEngagedByHistory(double speed, const BlockControls& c) const noexcept;
    void DeEmphasis(float* io, int frames, float* state, bool reset, float gain, float* peak) noexcept;
    // Whether a block holding the sample pair `held` through the de-emphasis is silence: the filter
    // state stays as it is and the output is below the standing floor.
    bool HoldIsSilent(const float* held, float gain) const noexcept;
    void Publish(double position, double speed) noexcept;
    void PostEndMessages(double blockStart, double position, double length) noexcept;
    // Takes the loaded song's tempo, which an analysis or an edit may find or change after the load.
    // Thread: audio, audio lock held.
    void TakeSongTempo(const CSongInfo& song) noexcept;
    CSlipModeLogic::Inputs SlipInputs(double position, const BlockControls& c) const noexcept;

    // Transport stages (turntable_transport.cpp). Thread: audio, request lock held.
    void ApplyPositionRequests(double length) noexcept;
    double BrakeStartStage(double v, double blockMs, bool ready) noexcept;
    // Reads the modes, the platter hold and censor from the block's snapshot.
    double PitchAndSeekStages(double S, double blockMs, const BlockControls& c) noexcept;
    void PermanentPitchStage(double blockSeconds) noexcept;
    // Controls' side of SetStopped and the ramps. Caller holds the request lock.
    bool SetStoppedLocked(bool stop, bool useRamp, bool immediate);
    void ClearRampsLocked() noexcept { m_brakeLevel = m_startDeficit = 0.0; }
    void RequestSeekLocked(double seconds, bool keepRamps);
    void FollowTransportWithSync(bool wasStopped);
    // Platter stages (turntable_platter.cpp). Thread: audio, request lock held.
    double ScratchStage(double v, double blockMs, bool& stoppedNow) noexcept;
    double MotorQueueSpeed(double blockMs, double ringSpeed) noexcept;
    double NudgeStage(double S) noexcept;
    void JogCatchUp(double speed) noexcept;
    void ClearScratchErrors() noexcept { m_scratchError = m_smoothedError = 0.0; }
    // Caller holds the request lock.
    void TouchLocked(bool jog, bool shadowRequest);
    void FreezeTargetLocked(double positionMs) noexcept;
    void EmptyMotorQueueLocked() noexcept;

    CResampler m_resampler;
    CVelocityManager m_velocityManager;
    CLock m_audioLock;

    // Bound under the audio lock.
    CDeckFrameSource* m_source = nullptr;
    std::atomic<bool> m_hasSource{false};
    double m_sampleRate = 44100.0;
    double m_length = 0.0;
    std::atomic<double> m_songBPM{0.0};
    float m_songGain = 1.0f;

    // Controls read by the render.
    std::atomic<bool> m_playRequest{false};
    std::atomic<double> m_velocity{1.0};
    std::atomic<double> m_brakingTime{0.4};
    std::atomic<double> m_startTime{0.0};
    std::atomic<double> m_vinylWheelSpeed{0.25};
    std::atomic<bool> m_reverseScroll{false};
    std::atomic<bool> m_keylock{false};
    std::atomic<double> m_keylockRatio{1.0};
    std::atomic<bool> m_resyncCrossfade{true};
    std::atomic<float> m_deckGain{1.0f};
    std::atomic<double> m_outputRate{44100.0};
    std::atomic<int> m_resamplerMode{CResampler::kModeSinc};
    std::atomic<bool> m_mono{false};
    static uint64_t PackGains(float first, float second) noexcept;
    static void UnpackGains(uint64_t packed, float* first, float* second) noexcept;
    std::atomic<uint64_t> m_leftRight{PackGains(1.0f, 1.0f)};
    std::atomic<uint64_t> m_midSide{PackGains(1.0f, 1.0f)};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_wholeSongRepeat{false};
    std::atomic<int> m_approachSeconds{0};
    std::atomic<bool> m_internalMode{true};
    std::atomic<double> m_stableSpeed{1.0};
    std::atomic<int> m_controlVinylType{0};

    // Published.
    std::atomic<uint32_t> m_publishSeq{0};
    std::atomic<double> m_publishedPosition{0.0};
    std::atomic<double> m_publishedSpeed{0.0};
    // The loop the last block played in (seconds), published with the position.
    std::atomic<bool> m_publishedLoopOn{false};
    std::atomic<double> m_publishedLoopStart{0.0};
    std::atomic<double> m_publishedLoopEnd{0.0};
    std::atomic<bool> m_stopped{true};
    std::atomic<bool> m_moving{false};
    std::atomic<float> m_heldPeak[2];
    // A block skipped for a busy lock asks the next one to restart from silence.
    std::atomic<bool> m_busyDeclick{false};
    // The source changed (a load or an eject): the next blocks hand over from the last frame played.
    std::atomic<bool> m_handOverPending{false};
    std::atomic<bool> m_standingShortcut{true};
    std::atomic<uint64_t> m_standingBlocks{0};
    std::atomic<uint64_t> m_busyBlocks{0};

    // One entry per block, written by the render and read by the speed queries on any thread.
    std::atomic<double> m_speedHistory[kHistoryLength] = {};
    std::atomic<double> m_absSpeedHistory[kHistoryLength] = {};
    int m_historyIndex = 0;  // the next entry to write; audio thread only

    // Render state (audio thread, under the audio lock).
    double m_position = 0.0;
    double m_readHead = 0.0;
    bool m_jump = true;
    bool m_declick = true;
    // The last frame rendered, and the frame a hand-over fades from and the frames it has left.
    float m_lastFrame[2] = {0.0f, 0.0f};
    float m_handOverFrame[2] = {0.0f, 0.0f};
    int m_handOverLeft = 0;
    // A run forwards past the file's cut has been told to the main thread (render only).
    bool m_cutPosted = false;
    double m_brakeLevel = 0.0;
    double m_startDeficit = 0.0;
    double m_startRampTime = 0.0;
    bool m_rampsEndPending = false;  // a slip rejoin ended the ramps while a control held the request lock
    bool m_bypassed = false;
    bool m_resync = false;
    int m_crossfade = 0;
    double m_previousRate = 0.0;
    bool m_rateAtOnce = true;
    bool m_loopOn = false;
    double m_loopStart = 0.0, m_loopEnd = 0.0;
    bool m_coefficientsDirty = true;
    float m_a1 = 0.007129724f, m_a3 = 0.23257464f;
    float m_filter[4] = {};     // g, l per channel
    float m_oldFilter[4] = {};  // the same for the old source during a cross-fade
    float m_inLeft[kInputFrames];
    float m_inRight[kInputFrames];
    double m_positions[kMaxBlockFrames];
    double m_oldPositions[kMaxBlockFrames];  // where the old audio of a cross-fade is read
    double m_jumpShift = 0.0;                // from the new read positions into the jump window
    float m_fade[2 * kMaxBlockFrames];
    float m_fadeTable[4096];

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
    std::atomic<bool> m_adjustLoopsWithVinyl{false};

    // ---- Song binding (SetSong; under the audio lock).
    CDynBufferFrameSource m_cacheSource;
    std::atomic<CSongInfo*> m_song{nullptr};
    mutable CLock m_songLock;  // HoldSong against a rebinding (taken inside the audio lock)
    CBufferReader* m_reader = nullptr;
    int m_startReload = 0;  // blocks of the start reload left (jump blocks count)
    std::atomic<int> m_renderDeckIndex{0};
    double m_stageSpeed = 0.0;         // the last speed the stages gave, for a block whose requests wait
    bool m_stageStartRamping = false;  // whether a start ramp ran at the last stages

    // ---- Transport (under m_requestLock unless atomic-only; see turntable_transport.cpp).
    CLock m_requestLock;
    std::atomic<bool> m_relativeMode{false};
    std::atomic<bool> m_cueHold{false};
    std::atomic<bool> m_hotCueHold{false};
    std::atomic<bool> m_faderStartEnabled{false};
    std::atomic<bool> m_instantPlayback{false};
    std::atomic<double> m_cuePositionMs{0.0};
    // Position requests for the next block.
    bool m_reqSeek = false;
    double m_reqSeekSeconds = 0.0;
    double m_reqOffset = 0.0;
    bool m_reqStoreCue = false;
    bool m_reqStoreShadow = false;
    bool m_reqCensorEnd = false;
    bool m_reqResume = false;
    bool m_reqJumpToEnd = false;
    bool m_reqReset = false;
    bool m_reqForceReseek = false;
    CTurntableDecoder* m_reqDoubleSource = nullptr;
    // Slip requests (under the request lock): toggle, rebase, restart, preview press (1 running,
    // 2 from stop), preview release, transport start.
    bool m_reqSlipToggle = false, m_reqSlipRebase = false, m_reqSlipRestart = false;
    // The controller went away: slip mode ends at the next block.
    bool m_reqSlipOff = false;
    int m_reqSlipPreviewPress = 0;
    bool m_reqSlipPreviewRelease = false, m_reqSlipTransportStart = false;
    // Render side (audio lock) and what it publishes.
    CSlipModeLogic m_slip;

    // What the slicer asks of this player: the song's grid (only while the beat-grid mode is on)
    // and the onsets of its block cache. Thread: audio.
    class SlicerSource : public CSlicerSource {
    public:
        explicit SlicerSource(CTurntableDecoder* owner) : m_owner(owner) {}
        CBeatGrid* AcquireGrid(bool* locked) noexcept override;
        void ReleaseGrid(bool locked) noexcept override;
        bool FindOnsetNear(double maxSeconds, double seconds, double* result) noexcept override;

    private:
        CTurntableDecoder* m_owner;
        CBeatGridHolder* m_holder = nullptr;
    };
    SlicerSource m_slicerSource{this};
    CSlicer m_slicer{&m_slicerSource, -1, 0};
    std::atomic<bool> m_slipActive{false};
    std::atomic<bool> m_slipDiverged{false};
    std::atomic<double> m_slipPosition{0.0};
    bool m_reqSilenceUntilMoving = false;
    bool m_silenceUntilMoving = false;  // render: output silent until the deck moves
    // Seek controls and censor.
    std::atomic<bool> m_rewind{false};
    std::atomic<bool> m_fastForward{false};
    std::atomic<bool> m_touchStrip{false};
    std::atomic<double> m_touchSpeed{0.0};
    std::atomic<bool> m_censor{false};
    std::atomic<double> m_censorShadowMs{0.0};
    std::atomic<bool> m_censorShadowValid{false};
    double m_seekOffset = 0.0;
    // Pitch bend and permanent pitch change.
    std::atomic<bool> m_bendActive{false};
    std::atomic<bool> m_bendUp{false};
    double m_bendAmount = 0.0;
    double m_bendRate = 0.0001;  // speed per millisecond held
    std::atomic<bool> m_permanentActive{false};
    std::atomic<bool> m_permanentUp{false};
    double m_permanentStep = 0.0;
    std::atomic<bool> m_controllerConnected{false};
    std::atomic<bool> m_motorisedPlatter{false};

    // ---- Platter, jog and scratch (under m_requestLock; see turntable_platter.cpp).
    static constexpr int kRingSize = 64;
    static constexpr int kNudgeBlocks = 100;
    static constexpr int kMotorQueueSize = 1024;
    std::atomic<double> m_rateFactor{1.0};
    std::atomic<bool> m_platterHeld{false};
    std::atomic<bool> m_jogTouched{false};
    std::atomic<bool> m_releasePending{false};
    double m_platterReleaseStart = 0.02;  // seconds of start ramp when a let-go platter meets the motor
    double m_platterPositionMs = 0.0;
    double m_platterTargetMs = 0.0;
    double m_lastTargetMs = 0.0;
    double m_targetRing[kRingSize] = {};
    double m_meanRing[kRingSize] = {};
    int m_ringIndex = 0;
    double m_previousSmoothed = 0.0;
    double m_previousScratchSpeed = 0.0;
    std::atomic<double> m_scratchSpeedOut{0.0};
    float m_scratchAcceleration = 0.0f;
    double m_scratchDisplacementMs = 0.0;
    double m_scratchError = 0.0;
    double m_smoothedError = 0.0;
    int m_correctionPause = 0;
    int m_instantHoldMs = 0;
    uint32_t m_instantHoldStamp = 0;
    bool m_nudgePending = false;
    double m_nudgeAmount = 0.0;
    double m_nudgeQueue[kNudgeBlocks] = {};
    int m_nudgeIndex = 0;
    std::atomic<float> m_motorQueue[kMotorQueueSize] = {};
    std::atomic<int> m_motorWrite{-1};
    std::atomic<bool> m_platterMessageLost{false};
    int m_motorRead = -1;
    int m_motorPrime = 0;
    int m_motorUnderruns = 0;
    int m_motorStill = 0;
    // Written under the request lock; the loop edits read it without that lock.
    std::atomic<bool> m_waitForStop{false};
    bool m_waitForSpeed = false;
    int m_motorCounter = 0;
};
