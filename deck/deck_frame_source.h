#pragma once
// What the turntable decoder's render needs of a player's decoded audio: the block cache answers
// these (an adapter forwards them), and tests give synthetic audio through them.
//
// Thread: audio. None of these may block, allocate or do I/O; a missing range is a failed fetch.

#include <cstdint>

class CDeckFrameSource {
public:
    // Copies source frames [first, end) into the two arrays. With `jump` the fetch re-seeks (the old
    // audio around the last position stays available through GetJumpWindow) and `*jumped` tells that
    // the audio is discontinuous with the previous fetch. Returns: false when the range is missing.
    virtual bool GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition,
                           double lastPosition, bool jump, bool* jumped) noexcept = 0;
    // The audio that played before the last jump, for [first, end); null pointers when there is none.
    virtual void GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right) noexcept = 0;
    // How far (in frames, -1..1) the jump window's old audio sits from where it would continue the
    // audio before the jump: the window is aligned on whole frames.
    virtual double GetJumpFraction() const noexcept { return 0.0; }
    // Whether an onset is marked at a position (seconds).
    virtual bool IsOnsetAt(double seconds) const noexcept = 0;
    // The play direction, for the decode-ahead.
    virtual void SetPlayForward(bool forward) noexcept = 0;
    // The transient nearest a position (seconds) within `maxSeconds`. Returns: false when there is
    // none or the audio around it is not present.
    virtual bool FindNearestTransient(double maxSeconds, double seconds, double* result) const noexcept
    {
        (void)maxSeconds;
        (void)seconds;
        (void)result;
        return false;
    }

protected:
    ~CDeckFrameSource() = default;
};
