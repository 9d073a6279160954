#pragma once
// The one-knob DJ filter: left of centre a resonant low-pass sweeps down, right of centre a resonant
// high-pass sweeps up; two cascaded stereo filters per side. Only the side the knob stood on runs; in
// the block where the knob crosses the centre both sides run and the last 127 samples fade from one to
// the other. Used by the channel filter and by the EQ's super-filter mode.
//
// SetPosition runs on the control side: it writes the knob position (an atomic) and hands new sets to
// the four filters, which take them under a try-lock at their next block. The previous position belongs
// to the audio side alone, so a crossing is never missed.

#include <atomic>
#include <mutex>

#include "effects/processors/filter.h"

class CDJFilterSet {
public:
    // The largest block Process takes in one piece, in interleaved samples; longer ones go in pieces.
    static constexpr int kMaxSamples = 3072;
    // Samples at the end of a block over which a centre crossing fades.
    static constexpr int kCrossingFadeSamples = 127;

    // Thread: control.
    CDJFilterSet();
    CDJFilterSet(const CDJFilterSet&) = delete;
    CDJFilterSet& operator=(const CDJFilterSet&) = delete;

    // Thread: control. Knob position 0..1: below 0.5 the low-pass side. A position outside 0..1 (or not
    // a number) changes nothing.
    void SetPosition(float x);
    float GetPosition() const { return m_position.load(std::memory_order_relaxed); }
    // Thread: control, only before the set first processes. The set takes its knob position as the one
    // it stood at, so its first block runs that side alone instead of crossing over from the start.
    void SettleAtPosition() { m_previousPosition = m_position.load(std::memory_order_relaxed); }

    // Thread: control. The sets last handed to the stages (copies).
    filter_spec GetLowPassSpec();
    filter_spec GetHighPassSpec();

    // Resonance of the low-pass at cutoff `c` Hz: 0.4 up to 80 Hz, rising to 1.38 at 120 Hz.
    static float LowPassResonance(double c);

    // Thread: audio. Filters an interleaved block of `count` samples (2 x frames) in place.
    void Process(float* block, int count) noexcept;

private:
    void ProcessPiece(float* block, int count, bool last, float previous, float position) noexcept;

    std::mutex m_controlLock;  // serialises control threads; the audio side never takes it
    filter_spec m_lowPassSet;
    filter_spec m_highPassSet;
    stereo_filter m_lowPass1, m_lowPass2, m_highPass1, m_highPass2;
    std::atomic<float> m_position{0.0f};
    double m_lowPassTable[128];
    double m_highPassTable[128];

    // Audio side.
    float m_previousPosition = 0.0f;
    float m_lowCopy[kMaxSamples];
    float m_highCopy[kMaxSamples];
};
