/*
 * Forwards the decoder's questions about frames, jumps, onsets and transients to the bound block
 * cache. Without a cache each question gets a neutral answer: false, null pointers or a fraction
 * of zero. The pointer set by Bind is the only state, and GetFrames also requires the cache to be
 * initialised.
 */
#include "deck/dyn_buffer_frame_source.h"

#include "deck/scratch_dyn_buffer.h"

bool CDynBufferFrameSource::GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition,
                                      double lastPosition, bool jump, bool* jumped) noexcept
{
    *jumped = false;
    if (m_cache == nullptr || !m_cache->IsInitialised())
        return false;
    return m_cache->GetFrames(left, right, first, end, newPosition, lastPosition, jump, jumped);
}

void CDynBufferFrameSource::GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right) noexcept
{
    *left = *right = nullptr;
    if (m_cache == nullptr)
        return;
    double fraction = 0.0;
    m_cache->GetJumpWindow(first, end, left, right, &fraction);
}

double CDynBufferFrameSource::GetJumpFraction() const noexcept
{
    if (m_cache == nullptr)
        return 0.0;
    const float* left;
    const float* right;
    double fraction = 0.0;
    // The range from 0 to -1 is empty: only the fraction is wanted, and the two pointers are
    // thrown away.
    m_cache->GetJumpWindow(0, -1, &left, &right, &fraction);
    return fraction;
}

bool CDynBufferFrameSource::IsOnsetAt(double seconds) const noexcept
{
    return m_cache != nullptr && m_cache->IsOnsetAt(seconds);
}

void CDynBufferFrameSource::SetPlayForward(bool forward) noexcept
{
    if (m_cache != nullptr)
        m_cache->SetPlayForward(forward);
}

bool CDynBufferFrameSource::FindNearestTransient(double maxSeconds, double seconds, double* result) const noexcept
{
    return m_cache != nullptr && m_cache->FindNearestTransient(maxSeconds, seconds, result);
}
