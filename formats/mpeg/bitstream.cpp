#include "formats/mpeg/bitstream.h"

#include <cstring>

Ibitstream::Ibitstream(std::unique_ptr<ByteSource> source) : m_source(std::move(source))
{
    if (!m_source)
        return;
    uint8_t tag[10];
    m_source->Seek(0);
    if (m_source->Read(tag, 10) == 10 && memcmp(tag, "ID3", 3) == 0 && (tag[6] | tag[7] | tag[8] | tag[9]) < 0x80) {
        int64_t size = (int64_t(tag[6]) << 21) | (int64_t(tag[7]) << 14) | (int64_t(tag[8]) << 7) | tag[9];
        // A footer exists from version 2.4 on; earlier versions leave the flag bit undefined.
        m_position = 10 + size + ((tag[3] >= 4 && (tag[5] & 0x10)) ? 10 : 0);
    }
}

bool Ibitstream::Fill(int64_t position, int32_t count)
{
    if (position >= m_windowStart && position + count <= m_windowStart + m_windowLength)
        return true;
    if (!m_source->Seek(position))
        return false;
    m_windowStart = position;
    m_windowLength = static_cast<int32_t>(m_source->Read(m_window, kWindowBytes));
    return count <= m_windowLength;
}

bool Ibitstream::FindHeader(uint32_t* word, int64_t startOffset)
{
    if (!m_source || !word)
        return false;
    if (startOffset > 0)
        m_position = startOffset;
    bool searching = m_searching;
    for (;;) {
        if (!Fill(m_position, 4))
            return false;
        const uint8_t* p = m_window + (m_position - m_windowStart);
        uint32_t w = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        // A header found where the last frame ended is taken; one found by searching must be followed by
        // a header of the same stream, so that the search does not lock onto bytes of the audio data.
        if (IsValidFrameHeaderWord(w) && (!searching || IsFollowedByHeader(w, m_position))) {
            *word = w;
            m_frameStart = m_position;
            m_position += 4;
            m_searching = false;
            return true;
        }
        ++m_position;
        searching = true;
    }
}

bool Ibitstream::IsFollowedByHeader(uint32_t word, int64_t at)
{
    FrameHeader header;
    if (!header.Parse(word, IsFreeFormat(word) ? FreeFormatSizeAt(word, at) : 0))
        return false;
    const int64_t next = at + 4 + header.frameSize;
    if (!Fill(next, 4))
        return true;  // the last frame of the stream
    const uint8_t* p = m_window + (next - m_windowStart);
    uint32_t w = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    if (IsValidFrameHeaderWord(w) && IsSameStream(word, w))
        return true;
    // Or the last frame before a trailing tag. A window that is not full ends with the source.
    if (m_windowLength == kWindowBytes) {
        m_windowLength = 0;
        if (!Fill(next, 4))
            return true;
    }
    uint8_t bytes[8] = {};
    const int64_t held = m_windowStart + m_windowLength - next;
    memcpy(bytes, m_window + (next - m_windowStart), size_t(held < 8 ? held : 8));
    const int64_t toEnd = m_windowLength < kWindowBytes ? held : -1;
    return IsTagAfterLastFrame(bytes, toEnd);
}

int32_t Ibitstream::FreeFormatSizeAt(uint32_t word, int64_t at)
{
    if (m_freeFormatSize > 0 && IsSameFreeFormatStream(word, m_freeFormatWord))
        return m_freeFormatSize;
    if (at < 0)
        return 0;
    const int32_t size = FindFreeFormatSize(word, [this, at](int32_t offset, uint8_t* bytes) {
        if (!Fill(at + offset, 4))
            return false;
        memcpy(bytes, m_window + (at + offset - m_windowStart), 4);
        return true;
    });
    if (size > 0) {
        m_freeFormatWord = word;
        m_freeFormatSize = size;
    }
    return size;
}

bool Ibitstream::SkipPastHeaderStart()
{
    if (m_frameStart < 0)
        return false;
    m_position = m_frameStart + 1;
    m_searching = true;
    return true;
}

bool Ibitstream::ReadFrame(int32_t bytes)
{
    m_bitPosition = 0;
    m_infoFrame = false;
    m_frameSize = 0;
    if (bytes < 0 || bytes > FrameHeader::kMaxFrameBytes)
        return false;
    if (bytes > 0 && !Fill(m_position, bytes))
        return false;
    memcpy(m_frame, m_window + (m_position - m_windowStart), static_cast<size_t>(bytes));
    memset(m_frame + bytes, 0, sizeof(m_frame) - static_cast<size_t>(bytes));
    m_frameSize = bytes;
    m_position += bytes;
    return true;
}

uint32_t Ibitstream::GetBits(int n)
{
    int32_t limit = m_frameSize * 8;
    if (n <= 0 || m_bitPosition >= limit)
        return 0;
    // Bytes past the body are zero, and the buffer holds 16 of them, so 5 bytes can always be read.
    const uint8_t* p = m_frame + (m_bitPosition >> 3);
    uint64_t v =
        (uint64_t(p[0]) << 32) | (uint64_t(p[1]) << 24) | (uint64_t(p[2]) << 16) | (uint64_t(p[3]) << 8) | p[4];
    v <<= 24 + (m_bitPosition & 7);
    uint32_t result = static_cast<uint32_t>(v >> (64 - n));
    m_bitPosition += n;
    if (m_bitPosition > limit) {
        // Clear the bits that came from past the body.
        int over = m_bitPosition - limit;
        result &= over >= 32 ? 0u : ~((1u << over) - 1u);
        m_bitPosition = limit;
    }
    return result;
}

bool Ibitstream::SeekFrame(int64_t offset, uint32_t)
{
    if (!m_source || offset < 0)
        return false;
    m_bitPosition = 0;
    m_position = offset;
    m_searching = false;
    return true;
}

void Ibitstream::DetectInfoFrame(const FrameHeader& header)
{
    m_infoFrame = false;
    if (header.layer != 3)
        return;
    // Encoders differ about a frame with a CRC: lame writes the tag where the side information would end
    // without the CRC, others after it.
    auto tagAt = [this](int32_t at) {
        return at + 4 <= m_frameSize && (memcmp(m_frame + at, "Xing", 4) == 0 || memcmp(m_frame + at, "Info", 4) == 0);
    };
    if (tagAt(header.sideInfoSize) || (!header.protectionBit && tagAt(header.sideInfoSize + 2))) {
        m_infoFrame = true;
    } else if (32 + 4 <= m_frameSize && memcmp(m_frame + 32, "VBRI", 4) == 0) {
        m_infoFrame = true;
    }
}
