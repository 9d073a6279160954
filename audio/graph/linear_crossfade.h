#pragma once
// A linear crossfade from one block to another over a set number of frames, used for the on/off
// switches of the EQ, the channel filter and the FX units. A fresh one counts as complete.
// Thread: audio (Start may also run on the thread that owns the node while it is not processed).

#include <cstdint>

class CLinearCrossfade {
public:
    // Thread: audio.
    void Start(uint32_t frames) noexcept
    {
        m_position = 0;
        m_end = frames;
        m_length = frames;
    }
    bool IsDone() const noexcept { return m_position == m_end; }
    // Writes `frames` frames of from x (1 - p) + to x p into `destination`, p advancing by 1/length per
    // frame; frames past the end are copied from `to`. `destination` may be either input.
    void Fade(const float* from, const float* to, float* destination, int frames) noexcept;

private:
    uint32_t m_position = 0;
    uint32_t m_end = 0;
    uint32_t m_length = 1;
};
