/*
 * Rewrites the play position of each audio block so that pad presses replay slices of a
 * beat-aligned window. Pads and options only store atomics; Process reads them, has BuildWindow
 * lay out the window when a rebuild is pending, and lets Trigger choose the landing point. Two
 * positions run side by side: the output position, which plays, and the linear position, where the
 * song would be without jumps. Progress is measured from the position last handed back, so the
 * player must carry on from there.
 */
#include "deck/slicer.h"

#include "bus/userio_manager.h"
#include "metadata/beat_grid.h"

#include <algorithm>
#include <cmath>

CSlicer::CSlicer(CSlicerSource* source, int deck, int deckSet) : m_source(source), m_deck(deck), m_deckSet(deckSet)
{
    RegisterForAppMessage(kDisconnectedMode, this);
    RegisterForAppMessage(kResetSlicer, this);
    if (m_deck >= 0)
        SendUserIOInt(kUpdateTwitchSlicer, m_deck, 1, m_deckSet, true);
}

void CSlicer::SetDeck(int deck, int deckSet)
{
    m_deck = deck;
    m_deckSet = deckSet;
    if (m_deck >= 0)
        SendUserIOInt(kUpdateTwitchSlicer, m_deck, 1, m_deckSet, true);
}

CSlicer::~CSlicer()
{
    UnregisterFromAppMessage(kResetSlicer, this);
    UnregisterFromAppMessage(kDisconnectedMode, this);
}

bool CSlicer::Receive(int message, intptr_t /*value*/, void* /*sender*/)
{
    if (message == kResetSlicer)
        Resync();
    else if (message == kDisconnectedMode && IsEnabled()) {
        m_enabled.store(false, std::memory_order_release);
        Resync();
    }
    return false;
}

void CSlicer::SetEnabled(bool enabled)
{
    // Only a real change asks for a rebuild; repeating the current value leaves a running window
    // alone.
    if (m_enabled.exchange(enabled, std::memory_order_acq_rel) != enabled)
        Resync();
}

void CSlicer::SetWindowBeats(int beats)
{
    // Stored before the rebuild is requested, so the block that sees the request also sees the new
    // count.
    m_windowBeats.store(std::clamp(beats, 2, 64), std::memory_order_release);
    Resync();
}

void CSlicer::TriggerSlice(int slice)
{
    // Modulo the slice count, so -1 (a release) stays -1 and any other press names a slice.
    const int wrapped = slice == -1 ? -1 : ((slice % kSliceCount) + kSliceCount) % kSliceCount;
    m_heldSlice.store(wrapped, std::memory_order_release);
    // A release leaves the pending trigger alone, so a short tap still plays at the next
    // quantisation point.
    if (wrapped != -1)
        m_triggeredSlice.store(wrapped, std::memory_order_release);
}

bool CSlicer::BuildWindow(double x, bool full) noexcept
{
    bool locked = false;
    CBeatGrid* grid = m_source ? m_source->AcquireGrid(&locked) : nullptr;
    if (!grid || grid->IsEmpty()) {
        if (m_source)
            m_source->ReleaseGrid(locked);
        return false;
    }
    const double bpm = grid->GetBPMAtTime(x);
    const double b = grid->GetBeatAtTime(x);
    // The length decides the alignment: 5 beats or more start on a multiple of 8, 4 on a multiple
    // of 4, fewer on an even beat. Beat 13.2 gives 8, 12 and 12.
    const int n = m_windowBeats.load(std::memory_order_acquire);
    double first;
    if (n >= 5) {
        // The multiple of 8 beats at or below b.
        double q = std::floor(b / 4.0);
        if (std::fmod(q, 2.0) != 0.0)
            q -= 1.0;
        first = q * 4.0;
    } else if (n == 4) {
        first = std::floor(b / 4.0) * 4.0;
    } else {
        first = std::floor(b);
        if (std::fmod(first, 2.0) != 0.0)
            first -= 1.0;
    }
    const double start = grid->GetTimeOfBeat(first);
    const double end = grid->GetTimeOfBeat(first + n);
    m_source->ReleaseGrid(locked);
    // The negated comparison also rejects NaN. Passing keeps the slice and sub-step lengths, which
    // are divisors later, above zero; failing leaves the previous window untouched.
    if (!(end - start > 1e-6) || !std::isfinite(start) || !std::isfinite(end))
        return false;  // a degenerate grid gives no window to slice

    // A full build drops any jump; a window that only moves on keeps the running positions.
    if (full)
        m_linearPosition = m_lastLinear = m_outputPosition = m_lastInput = x;
    m_bpm = bpm;
    m_beatAtPosition = b;
    m_windowStartBeat = first;
    m_windowEndBeat = first + n;
    m_windowStart = start;
    m_windowEnd = end;
    m_windowSpan = end - start;
    m_triggerCorrection = 0.0;
    m_sliceLength = m_windowSpan / kSliceCount;
    // A slice has 24 sub-steps: 8 beats at 120 BPM span 4 s, so a slice is 0.5 s and a sub-step
    // about 20.8 ms.
    m_subStep = m_sliceLength / 24.0;
    // One below the current sub-step, so a held pad is not refused as a repeat in the block that
    // built the window.
    m_subStepIndex = m_lastSubStepIndex = static_cast<int>(std::floor((x - m_windowStart) / m_subStep)) - 1;
    if (full) {
        std::fill(std::begin(m_correctionHistory), std::end(m_correctionHistory), 0.0);
        m_historyIndex = 0;
    }
    Publish();
    return true;
}

void CSlicer::Publish() noexcept
{
    m_shown.windowStart.store(m_windowStart, std::memory_order_relaxed);
    m_shown.windowEnd.store(m_windowEnd, std::memory_order_relaxed);
    m_shown.windowStartBeat.store(m_windowStartBeat, std::memory_order_relaxed);
    m_shown.windowEndBeat.store(m_windowEndBeat, std::memory_order_relaxed);
    m_shown.sliceStart.store(m_sliceStart, std::memory_order_relaxed);
    m_shown.sliceEnd.store(m_sliceEnd, std::memory_order_relaxed);
    m_shown.linearPosition.store(m_linearPosition, std::memory_order_relaxed);
    m_shown.playingSlice.store(m_lastPlayingSlice, std::memory_order_relaxed);
    m_shown.positionSlice.store(m_positionSlice, std::memory_order_relaxed);
}

double CSlicer::Trigger(int slice, double phase) noexcept
{
    const double t = slice * m_sliceLength + m_windowStart;
    // 1/16 beat is 31.25 ms at 120 BPM; without a usable tempo the reach is 10 ms.
    const double maxDistance = m_bpm > 0.0 ? 60.0 / m_bpm * 0.0625 : 0.01;
    double snapped = t;
    double found = 0.0;
    if (m_source && m_source->FindOnsetNear(maxDistance, t, &found))
        snapped = found;
    // Process subtracts this shift when it numbers slices. If slice 3 starts at 5.5 s and playback
    // lands on an onset at 5.49 s, the shift of -0.01 keeps that point in slice 3; otherwise it
    // would count as slice 2.
    m_triggerCorrection = snapped - t;
    m_correctionHistory[m_historyIndex] = m_triggerCorrection;
    m_historyIndex = (m_historyIndex + 1) % 8;
    m_sliceStart = snapped;
    m_sliceEnd = snapped + m_sliceLength;
    return snapped + phase;
}

void CSlicer::Process(double* position, double* displayCentre, bool* changed) noexcept
{
    const double in = *position;
    *changed = false;
    *displayCentre = in;
    if (!IsEnabled())
        return;
    int state = m_state.load(std::memory_order_acquire);
    if (state == kRebuild) {
        if (!BuildWindow(in, true))
            return;  // no grid yet: try again next block
        // Only a build that no control overtook makes the slicer active.
        if (m_state.compare_exchange_strong(state, kActive, std::memory_order_acq_rel))
            state = kActive;
    }
    if (state != kActive)
        return;

    const bool looped = IsLooped();
    int held = m_heldSlice.load(std::memory_order_acquire);

    m_outputPosition = in;
    // m_lastInput holds the last output, so a jump adds nothing here: after handing back 5.51, an
    // input of 5.52 moves the linear position by 0.01.
    m_linearPosition += in - m_lastInput;

    if (m_linearPosition < m_windowStart || m_linearPosition > m_windowEnd) {
        // A looped window or a held pad keeps the window and wraps by the overshoot: between 4 and
        // 8 s, 8.03 becomes 4.03 and 3.98 becomes 7.98.
        if (!looped && held == -1) {
            if (!BuildWindow(m_linearPosition, false)) {
                // The grid went away: wait for it again and play the song as it is.
                m_state.store(kRebuild, std::memory_order_release);
                return;
            }
        } else if (m_linearPosition > m_windowEnd) {
            m_linearPosition = m_windowStart + (m_linearPosition - m_windowEnd);
        } else {
            m_linearPosition = m_windowEnd - (m_windowStart - m_linearPosition);
        }
    }
    if (looped && m_outputPosition > m_windowEnd)
        m_outputPosition = m_outputPosition - m_windowEnd + m_windowStart;

    const double k = (m_linearPosition - m_windowStart) / m_subStep;
    m_positionSlice =
        static_cast<int>(std::floor((m_linearPosition - m_triggerCorrection - m_windowStart) / m_sliceLength));
    m_playingSlice =
        static_cast<int>(std::floor((m_outputPosition - m_triggerCorrection - m_windowStart) / m_sliceLength));
    const double phase = std::fmod(k, static_cast<double>(m_quantiseSteps));

    // Once the played slice ends (or the song's slice moved on while the played one is past its
    // middle), playback returns to where the song would be.
    const double intoSlice = m_outputPosition - m_triggerCorrection - m_windowStart - m_playingSlice * m_sliceLength;
    const bool pastHalf = std::floor(intoSlice * 1000.0) >= std::floor(m_sliceLength * 500.0);
    // A waiting or held pad suppresses the return to the linear position.
    const int triggered = m_triggeredSlice.load(std::memory_order_acquire);
    if ((m_playingSlice != m_lastPlayingSlice || (m_positionSlice != m_lastPositionSlice && pastHalf)) &&
        triggered == -1 && held == -1)
        m_outputPosition = m_linearPosition;
    m_lastPlayingSlice = m_playingSlice;
    m_lastPositionSlice = m_positionSlice;

    const double before = m_outputPosition;
    const int step = static_cast<int>(std::floor(k));
    // Triggers fire only in the first half sub-step after a quantisation point. With 12 steps, k =
    // 36.3 gives phase 0.3, and the slice starts 0.3 sub-steps in to stay in time.
    if (phase >= 0.0 && phase < 0.5) {
        const int pending = triggered == -1 ? -1 : m_triggeredSlice.exchange(-1, std::memory_order_acq_rel);
        if (pending != -1) {
            m_outputPosition = Trigger(pending, phase * m_subStep);
            // Recorded as already playing, so the next block does not take the jump for the end of
            // a slice.
            m_lastPlayingSlice = pending;
            if (IsFollowing())
                m_linearPosition = m_outputPosition;
        } else if (held != -1 && step != m_lastSubStepIndex) {
            // A held pad restarts its slice at quantisation points, but not twice within one
            // sub-step.
            m_outputPosition = Trigger(held, phase * m_subStep);
            m_lastPlayingSlice = held;
        }
    }
    m_subStepIndex = static_cast<int>(std::floor((before - m_windowStart) / m_subStep));
    m_lastSubStepIndex = step;
    m_sliceStart = m_lastPlayingSlice * m_sliceLength + m_windowStart;
    m_sliceEnd = m_sliceStart + m_sliceLength;

    const int requested = m_requestedQuantise.load(std::memory_order_acquire);
    if (requested != m_quantiseSteps && requested > 0) {
        // The change waits until both grids meet: from 12 to 3, or from 3 to 12, it needs a step
        // divisible by 12.
        const int larger = std::max(requested, m_quantiseSteps);
        if (step % larger == 0)
            m_quantiseSteps = requested;
    }

    *changed = m_outputPosition != in;
    m_lastInput = m_outputPosition;
    m_lastLinear = m_linearPosition;
    *position = m_outputPosition;
    Publish();

    // The waveform holds the window still and glides to the next window during its last slice.
    double centre = m_windowStart + m_windowSpan / 2.0;
    held = m_heldSlice.load(std::memory_order_acquire);
    const double lastSlice = m_windowEnd - m_sliceLength;
    const bool pastQuantiseOffset = m_linearPosition > m_quantiseSteps / 24.0 * m_sliceLength + lastSlice;
    // In a window of 4 to 8 s with 0.5 s slices the glide begins at 7.5; at 7.75 the centre has
    // gone from 6 to 8. A waiting press holds it back for the first quantisation length.
    if (!looped && held == -1 && (m_triggeredSlice.load(std::memory_order_acquire) == -1 || pastQuantiseOffset) &&
        m_playingSlice == m_positionSlice && m_linearPosition > lastSlice)
        centre += m_windowSpan * (m_linearPosition - lastSlice) / m_sliceLength;
    *displayCentre = centre;
}
