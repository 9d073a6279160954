#pragma once
// CDynBufferFrameSource: a player's block cache seen as the turntable decoder's frame source. The
// render fetches frames, the jump window, onsets and transients through it; nothing here blocks.
//
// Thread: Bind on the main thread while the decoder's audio lock is held; the rest on the audio
// thread (FindNearestTransient also from the sync update, which runs there).

#include "deck/deck_frame_source.h"

class CScratchDynBuffer;

class CDynBufferFrameSource : public CDeckFrameSource {
public:
    CDynBufferFrameSource() = default;
    ~CDynBufferFrameSource() = default;
    CDynBufferFrameSource(const CDynBufferFrameSource&) = delete;
    CDynBufferFrameSource& operator=(const CDynBufferFrameSource&) = delete;

    // The cache to read (not owned); null detaches.
    void Bind(CScratchDynBuffer* cache) noexcept { m_cache = cache; }
    CScratchDynBuffer* GetCache() const noexcept { return m_cache; }

    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition, double lastPosition,
                   bool jump, bool* jumped) noexcept override;
    void GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right) noexcept override;
    double GetJumpFraction() const noexcept override;
    bool IsOnsetAt(double seconds) const noexcept override;
    void SetPlayForward(bool forward) noexcept override;
    bool FindNearestTransient(double maxSeconds, double seconds, double* result) const noexcept override;

private:
    CScratchDynBuffer* m_cache = nullptr;
};
