#pragma once
// Taps a chain at its position (pre-fader cue, master-to-cue, the FX units' sends) and offers the copy to
// another chain or mixer. Run as a chain member it copies the block and lets it through; pulled as a
// source it hands out the copy. A send pulled twice without being fed in between gives silence, so a
// consumer never hears a stale block. Chains and mixers never delete a send.

#include <atomic>

#include "audio/graph/audio_processing_component.h"

class CSend : public CAudioProcessingComponent {
public:
    // `clearWhenStale`: a second pull without a feed in between gives silence.
    explicit CSend(bool clearWhenStale = true);
    ~CSend() override;

    bool IsSend() const override { return true; }
    // A bypassed send delivers silence: SetBypass only sets the flag and the audio thread clears the copy.

    // Thread: audio. Feeds the copy; returns the block unchanged.
    float* ProcessBuffer(float* block, int frames) noexcept override;
    // Thread: audio. Returns: the copy buffer.
    float* Process(float* block, int frames) noexcept override;
    // Thread: audio. Rest path: fed silence as a member; as a source at rest when the copy it hands out is
    // silent.
    bool IsBufferAtRest(int) const noexcept override { return true; }
    void RestBuffer(int frames) noexcept override;
    bool IsAtRest(int frames) const noexcept override;
    void Rest(int frames) noexcept override;
    // Thread: audio. Zeroes the copy.
    void Clear() noexcept;

private:
    // Thread: audio. The copy is written, or handed out to be written, up to `frames`.
    void Touch(int frames) noexcept { m_touched = frames > m_touched ? frames : m_touched; }

    float* m_copy;  // kMaxBlockFrames frames, allocated with the send
    const bool m_clearWhenStale;
    int m_fresh = 0;  // audio thread only
    // Audio thread only: the frames of the copy from here on are zero (a clear zeroes only the frames
    // before, which at small buffers is a fraction of the whole).
    int m_touched = 0;
};
