/*
 * Derives block sizes from a cache length and two rates. The results are stored, so Update has to
 * run again after an input changes.
 */
#include "deck/block_format.h"

void CBlockFormat::Clear()
{
    m_blockCount = 0;
    m_framesPerBlock = 0;
    m_cacheLengthMs = 0;
    m_maxSampleRate = 0;
    m_subBlocksPerBlock = 0;
    m_analysisRate = 0;
    m_secondsPerBlock = 0.0f;
}

void CBlockFormat::Update(int32_t blockCount)
{
    if (blockCount != 0)
        m_blockCount = blockCount;
    else if (m_cacheLengthMs <= 7500)
        m_blockCount = 64;
    else if (m_cacheLengthMs <= 15000)
        m_blockCount = 128;
    else if (m_cacheLengthMs <= 45000)
        m_blockCount = 256;
    else
        m_blockCount = 512;
    int32_t ms = GetMsPerBlock();
    // The cast drops part frames: 117 ms at 44100 Hz is 5159.7, stored as 5159.
    m_framesPerBlock = int32_t(ms * m_maxSampleRate * 0.001);
    m_subBlocksPerBlock = int32_t(ms * m_analysisRate * 0.001);
    m_secondsPerBlock = m_blockCount > 0 ? float(double(m_cacheLengthMs) / m_blockCount * 0.001) : 0.0f;
}

int32_t CBlockFormat::GetFramesPerBlockAtRate(double rate) const { return int32_t(GetMsPerBlock() * rate * 0.001); }

double CBlockFormat::GetSubBlockSeconds(double rate) const
{
    if (m_subBlocksPerBlock <= 0 || rate <= 0)
        return 0.0;
    // Divides the truncated frame count, not the nominal milliseconds, so sub-blocks exactly fill
    // the block's whole frames.
    return double(GetFramesPerBlockAtRate(rate)) / m_subBlocksPerBlock / rate;
}
