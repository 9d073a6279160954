/*
 * Keeps one stereo copy that a feed fills and a pull hands out. A feed sets m_fresh to 1 and a
 * pull takes one off, so the first pull after it reaches 0 and gets the copy, while a second
 * reaches -1 and, if asked for, clears it.
 */
#include "audio/send.h"

#include <algorithm>
#include <cstring>

CSend::CSend(bool clearWhenStale) : m_copy(new float[2 * kMaxBlockFrames]()), m_clearWhenStale(clearWhenStale) {}

CSend::~CSend() { delete[] m_copy; }

// ---- Audio thread ----

void CSend::Clear() noexcept
{
    std::memset(m_copy, 0, sizeof(float) * 2 * static_cast<size_t>(m_touched));
    m_touched = 0;
}

float* CSend::ProcessBuffer(float* block, int frames) noexcept
{
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    m_fresh = 1;
    if (IsBypassed()) {
        Clear();
    } else {
        std::memcpy(m_copy, block, sizeof(float) * 2 * static_cast<size_t>(frames));
        Touch(frames);
    }
    return block;
}

float* CSend::Process(float* block, int frames) noexcept
{
    if (IsBypassed()) {
        Clear();
    } else {
        --m_fresh;
        if (m_clearWhenStale && m_fresh < 0) {
            Clear();
            // Back to 0, so the next pull without a feed reaches -1 again and also gives silence.
            m_fresh = 0;
        }
    }
    // The puller may work on the copy in place.
    Touch(std::clamp(frames, 0, kMaxBlockFrames));
    return m_copy;
}

// Leaves m_touched alone: zeros need no record, and samples of a longer earlier block may remain
// beyond `frames`.
void CSend::RestBuffer(int frames) noexcept
{
    frames = std::clamp(frames, 0, kMaxBlockFrames);
    m_fresh = 1;
    if (IsBypassed())
        Clear();
    else
        std::memset(m_copy, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
}

bool CSend::IsAtRest(int frames) const noexcept
{
    // A stale copy is checked as it stands: the feed of this pass would be silent too.
    return IsBypassed() || IsDigitalSilence(m_copy, 2 * std::clamp(frames, 0, kMaxBlockFrames));
}

void CSend::Rest(int) noexcept
{
    if (IsBypassed()) {
        Clear();
        return;
    }
    --m_fresh;
    if (m_clearWhenStale && m_fresh < 0) {
        Clear();
        m_fresh = 0;
    }
}
