#pragma once
// CBlockFormat: the block geometry a player's block cache, its reader and the block analysis share.
// The owner sets the cache length, the highest sample rate a block must hold and the analysis rate,
// then calls Update(0): a 60 s cache gets 512 blocks of 117 ms (11232 frames at 96 kHz) with 28
// analysis sub-blocks each.
// Thread: the owner's; the cache reads it while it builds its geometry.

#include <cstdint>

class CBlockFormat {
public:
    CBlockFormat() { Clear(); }

    // Every field to 0.
    void Clear();
    void SetBlockCount(int32_t n) { m_blockCount = n; }
    void SetCacheLengthMs(int32_t ms) { m_cacheLengthMs = ms; }
    void SetMaxSampleRate(int32_t rate) { m_maxSampleRate = rate; }
    void SetAnalysisRate(int32_t rate) { m_analysisRate = rate; }

    // Takes `blockCount` when not 0, else chooses it from the cache length (up to 7500 ms: 64, up to
    // 15000: 128, up to 45000: 256, above: 512), then derives the block sizes.
    void Update(int32_t blockCount);

    int32_t GetBlockCount() const { return m_blockCount; }
    int32_t GetFramesPerBlock() const { return m_framesPerBlock; }
    int32_t GetCacheLengthMs() const { return m_cacheLengthMs; }
    int32_t GetMaxSampleRate() const { return m_maxSampleRate; }
    int32_t GetSubBlocksPerBlock() const { return m_subBlocksPerBlock; }
    int32_t GetAnalysisRate() const { return m_analysisRate; }
    float GetSecondsPerBlock() const { return m_secondsPerBlock; }
    // Whole milliseconds per block (cache length / block count); 0 without blocks.
    int32_t GetMsPerBlock() const { return m_blockCount > 0 ? m_cacheLengthMs / m_blockCount : 0; }
    // Frames a block holds at `rate`.
    int32_t GetFramesPerBlockAtRate(double rate) const;
    // Seconds of one analysis sub-block at `rate`; 0 unless both the sub-block count and rate are above 0.
    double GetSubBlockSeconds(double rate) const;

private:
    int32_t m_blockCount;
    int32_t m_framesPerBlock;
    int32_t m_cacheLengthMs;
    int32_t m_maxSampleRate;
    int32_t m_subBlocksPerBlock;
    int32_t m_analysisRate;
    float m_secondsPerBlock;
};
