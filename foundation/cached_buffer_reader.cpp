/*
 * Serves arbitrary frame ranges from one decoded block, looping until the request is covered.
 * Loading replaces the held block, so any usable part of it is copied out first.
 */
#include "foundation/cached_buffer_reader.h"

#include <cstring>

CCachedBufferReader::CCachedBufferReader(int channels)
    : m_channels(channels < 0 ? 0 : channels),
      m_block(new float[static_cast<size_t>(kBlockFrames) * (m_channels ? m_channels : 1)])
{
}

CCachedBufferReader::~CCachedBufferReader() { delete[] m_block; }

void CCachedBufferReader::CopyFrames(float* output, int blockOffset, int frames) const
{
    if (frames > 0 && m_channels > 0)
        memcpy(output, m_block + static_cast<size_t>(blockOffset) * m_channels,
               static_cast<size_t>(frames) * m_channels * sizeof(float));
}

int CCachedBufferReader::ReadInterleaved(float* output, int first, int count)
{
    if (first < 0 || count < 0)
        return 0;
    int delivered = 0;
    // Each round either finishes the request, serves the part inside the held block and goes on with
    // the rest, or loads the block holding the first missing frame.
    while (count > 0) {
        // 64-bit, since first + count may exceed the int range.
        int64_t end = static_cast<int64_t>(first) + count;
        if (first >= m_cachedStart && end <= m_cachedEnd) {
            CopyFrames(output, first - m_cachedStart, count);
            return delivered + count;
        }
        if (first >= m_cachedStart && first < m_cachedEnd) {
            int frames = m_cachedEnd - first;
            CopyFrames(output, first - m_cachedStart, frames);
            output += static_cast<size_t>(frames) * m_channels;
            delivered += frames;
            first = m_cachedEnd;
            count -= frames;
            continue;
        }
        // The request starts before the block and ends inside it. With 49608 to 99216 held, 20
        // frames from 49600 get their last 12 now, at frame offset 8; output stays put for the 8
        // still missing.
        if (first < m_cachedStart && end > m_cachedStart && end <= m_cachedEnd) {
            int tail = static_cast<int>(end - m_cachedStart);
            CopyFrames(output + static_cast<size_t>(m_cachedStart - first) * m_channels, 0, tail);
            delivered += tail;
            count -= tail;
            continue;
        }
        int blockStart = first - first % kBlockFrames;
        // Set before decoding, so a failed block stays cached as silence and is not retried while
        // held.
        m_cachedStart = blockStart;
        m_cachedEnd = blockStart + kBlockFrames;
        size_t samples = static_cast<size_t>(kBlockFrames) * (m_channels ? m_channels : 1);
        memset(m_block, 0, samples * sizeof(float));
        // Clears whatever a failed decode left behind.
        if (!DecodeBlock(m_block, blockStart, kBlockFrames))
            memset(m_block, 0, samples * sizeof(float));
    }
    return delivered;
}
