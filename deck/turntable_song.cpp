// The decoder's song binding: the song, its block cache and its reader, and the jumps a deck asks for
// when it loads a song.

#include "deck/turntable_decoder.h"

#include "deck/scratch_dyn_buffer.h"
#include "metadata/song_info.h"

namespace {

// The render's read interface over a block cache. Thread: audio (every call), never waits.
class CCacheFrameSource final : public CDeckFrameSource {
public:
    explicit CCacheFrameSource(CScratchDynBuffer* cache) : m_cache(cache) {}
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition, double lastPosition,
                   bool jump, bool* jumped) noexcept override
    {
        return m_cache->GetFrames(left, right, first, end, newPosition, lastPosition, jump, jumped);
    }
    void GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right) noexcept override
    {
        double fraction = 0.0;
        m_cache->GetJumpWindow(first, end, left, right, &fraction);
    }
    bool IsOnsetAt(double seconds) const noexcept override { return m_cache->IsOnsetAt(seconds); }
    void SetPlayForward(bool forward) noexcept override { m_cache->SetPlayForward(forward); }

private:
    CScratchDynBuffer* m_cache;
};

}  // namespace

void CTurntableDecoder::SetSong(CSongInfo* song, CScratchDynBuffer* cache, CBufferReader* reader)
{
    CDeckFrameSource* source = song != nullptr && cache != nullptr ? new CCacheFrameSource(cache) : nullptr;
    // SetSource swaps under the audio lock, so the old adapter is out of the render's hands after it.
    SetSource(source, song != nullptr ? song->GetSampleRate() : 0.0, song != nullptr ? song->GetLengthMs() / 1000.0 : 0.0,
              song != nullptr ? song->GetBPM() : 0.0, song != nullptr ? float(song->GetPlaybackGain()) : 1.0f);
    DeleteCacheSource();
    m_cacheSource = source;
    m_song.store(song, std::memory_order_release);
    m_cache.store(song != nullptr ? cache : nullptr, std::memory_order_release);
    m_reader.store(song != nullptr ? reader : nullptr, std::memory_order_release);
    ClearLoop();
}

void CTurntableDecoder::DeleteCacheSource()
{
    delete static_cast<CCacheFrameSource*>(m_cacheSource);
    m_cacheSource = nullptr;
}

void CTurntableDecoder::SetRelativeMode(bool on)
{
    m_relativeMode.store(on, std::memory_order_relaxed);
    if (on)
        SetInternalMode(false);
    else if (IsLoopActive())
        SetLoopActive(false, false);
}

void CTurntableDecoder::SetPlayPositionMsAligned(int ms, int, int)
{
    SetPlayPositionMs(double(ms), true);
}
