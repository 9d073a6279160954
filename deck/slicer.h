#pragma once
// CSlicer: the slicer performance mode of one player. A window of whole beats around the play
// position, aligned to the song's beat grid, is cut into 8 equal slices. While the song plays
// through the window a pad press makes playback jump to the start of that slice at the next
// quantisation point (landing on the nearest onset within 1/16 beat); when the played slice ends,
// playback returns to where the song would be. When the song leaves the window, the window moves
// on with it, or (looped) playback stays inside it.
//
// The grid comes through the source, which hands it out only while the beat-grid mode is on; the
// product never switches that mode on, so an enabled slicer then waits in its rebuild state and
// passes every position through unchanged.
//
// Thread: Process runs on the audio thread inside the render (never blocks or allocates); the
// controls set the options and press pads from any thread through atomics that the next block reads.

#include "bus/message_dispatcher.h"

#include <atomic>
#include <cstdint>

class CBeatGrid;

// What the slicer asks of its player. The defaults answer "not there".
class CSlicerSource {
public:
    virtual ~CSlicerSource() = default;
    // Thread: audio, never blocks. Returns: the grid for this block, or null; every call, whatever
    // it returned, is ended with ReleaseGrid(*locked).
    virtual CBeatGrid* AcquireGrid(bool* locked) noexcept
    {
        *locked = false;
        return nullptr;
    }
    virtual void ReleaseGrid(bool /*locked*/) noexcept {}
    // The onset nearest `seconds`, when at most `maxSeconds` away.
    virtual bool FindOnsetNear(double /*maxSeconds*/, double /*seconds*/, double* /*result*/) noexcept { return false; }
};

class CSlicer : public CMessageReceiver {
public:
    static constexpr int kSliceCount = 8;
    enum { kIdle = 0, kRebuild = 1, kActive = 2 };

    // Registers for kDisconnectedMode and kResetSlicer and tells the controls of `deck` (when not
    // -1) that it is there (kUpdateTwitchSlicer 1).
    CSlicer(CSlicerSource* source, int deck, int deckSet);
    // The player moved to another deck: tells that deck's controls. Thread: main.
    void SetDeck(int deck, int deckSet);
    ~CSlicer() override;
    CSlicer(const CSlicer&) = delete;
    CSlicer& operator=(const CSlicer&) = delete;

    // kResetSlicer rebuilds the window; kDisconnectedMode switches an enabled slicer off. Returns: false.
    bool Receive(int message, intptr_t value, void* sender) override;

    // The window is built afresh at the next block (after seeks, song changes, grid edits, platter touches).
    void Resync() { m_state.store(kRebuild, std::memory_order_release); }

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled.load(std::memory_order_acquire); }
    bool IsActive() const { return IsEnabled() && m_state.load(std::memory_order_acquire) == kActive; }
    int GetState() const { return m_state.load(std::memory_order_acquire); }

    // Beats per window, kept within 2..64; rebuilds the window.
    void SetWindowBeats(int beats);
    int GetWindowBeats() const { return m_windowBeats.load(std::memory_order_acquire); }
    // A pad: 0..7 pressed (held, and triggered once), -1 released.
    void TriggerSlice(int slice);
    // The slice of the pad held down, -1 when none is.
    int GetHeldSlice() const { return m_heldSlice.load(std::memory_order_acquire); }
    // Quantisation in 1/24 slice (3, 6, 12 or 24); takes effect at a matching sub-step.
    void SetQuantiseSteps(int steps) { m_requestedQuantise.store(steps, std::memory_order_release); }
    int GetQuantiseSteps() const { return m_requestedQuantise.load(std::memory_order_acquire); }
    void SetLooped(bool looped) { m_looped.store(looped, std::memory_order_release); }
    bool IsLooped() const { return m_looped.load(std::memory_order_acquire); }
    void SetFollow(bool follow) { m_follow.store(follow, std::memory_order_release); }
    bool IsFollowing() const { return m_follow.load(std::memory_order_acquire); }

    // For the screens and the pad lights, from any thread (seconds): what the last block published.
    double GetWindowStart() const { return m_shown.windowStart.load(std::memory_order_relaxed); }
    double GetWindowEnd() const { return m_shown.windowEnd.load(std::memory_order_relaxed); }
    double GetWindowStartBeat() const { return m_shown.windowStartBeat.load(std::memory_order_relaxed); }
    double GetWindowEndBeat() const { return m_shown.windowEndBeat.load(std::memory_order_relaxed); }
    double GetSliceStart() const { return m_shown.sliceStart.load(std::memory_order_relaxed); }
    double GetSliceEnd() const { return m_shown.sliceEnd.load(std::memory_order_relaxed); }
    // The slice being played after the last block (a pad's slice once it played).
    int GetPlayingSlice() const { return m_shown.playingSlice.load(std::memory_order_relaxed); }
    int GetPositionSlice() const { return m_shown.positionSlice.load(std::memory_order_relaxed); }
    double GetLinearPosition() const { return m_shown.linearPosition.load(std::memory_order_relaxed); }

    // Thread: audio. Once per block with the block's play position (seconds): replaces it with the
    // position to play, sets `displayCentre` to where the waveform should centre, and `changed`
    // when the position moved (the render treats the block as a jump).
    void Process(double* position, double* displayCentre, bool* changed) noexcept;

private:
    // Builds the window around `x` from the grid. Returns: false without a grid.
    bool BuildWindow(double x, bool full) noexcept;
    // Returns: the position where slice `slice` plays with `phase` seconds into it.
    double Trigger(int slice, double phase) noexcept;
    // Copies the window, the slices and the song position for the other threads.
    void Publish() noexcept;

    CSlicerSource* m_source;
    int m_deck, m_deckSet;

    double m_linearPosition = 0.0;
    double m_beatAtPosition = 0.0;
    double m_lastLinear = 0.0, m_outputPosition = 0.0, m_lastInput = 0.0;
    double m_windowSpan = 8.0;
    double m_sliceLength = 1.0;
    double m_subStep = 1.0 / 24.0;
    double m_windowStart = 0.0, m_windowEnd = 8.0;
    double m_windowStartBeat = 0.0, m_windowEndBeat = 8.0;
    double m_triggerCorrection = 0.0;
    double m_sliceStart = 0.0, m_sliceEnd = 1.0;
    int m_positionSlice = 0, m_lastPositionSlice = 0;
    int m_playingSlice = 0, m_lastPlayingSlice = 0;
    double m_bpm = 0.0;
    int m_subStepIndex = -1, m_lastSubStepIndex = -1;
    int m_quantiseSteps = 12;
    double m_correctionHistory[8] = {};
    int m_historyIndex = 0;

    // The audio thread works on the plain fields above; the other threads read these copies.
    struct Shown {
        std::atomic<double> windowStart{0.0}, windowEnd{8.0};
        std::atomic<double> windowStartBeat{0.0}, windowEndBeat{8.0};
        std::atomic<double> sliceStart{0.0}, sliceEnd{1.0};
        std::atomic<double> linearPosition{0.0};
        std::atomic<int> playingSlice{0}, positionSlice{0};
    } m_shown;
    static_assert(std::atomic<double>::is_always_lock_free, "the render may not wait for a screen");

    std::atomic<int> m_windowBeats{8};
    std::atomic<int> m_heldSlice{-1};
    std::atomic<int> m_triggeredSlice{-1};
    std::atomic<int> m_requestedQuantise{12};
    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_looped{false}, m_follow{false}, m_enabled{false};
};
