#pragma once
// The reader of an MPEG audio stream: finds frame headers byte by byte, holds the body of the current frame
// and hands out its bits. Reads never leave the frame: bits past the body read as 0.
#include <cstdint>
#include <memory>

#include "formats/mpeg/byte_source.h"
#include "formats/mpeg/frame_header.h"

class Ibitstream {
public:
    // Takes the source; skips a leading ID3v2 tag (with its footer when a version 2.4 tag has one).
    explicit Ibitstream(std::unique_ptr<ByteSource> source);
    virtual ~Ibitstream() = default;

    virtual bool IsOpen() const { return m_source != nullptr; }
    // Finds the next acceptable header word, from `startOffset` when it is above 0, else from where the
    // stream stands. The stream then stands after the header. Returns: false at the end of the source.
    virtual bool FindHeader(uint32_t* word, int64_t startOffset);
    // Reads `bytes` of frame body. Returns: false when the source ends before.
    virtual bool ReadFrame(int32_t bytes);
    // The next n bits (1 to 32) of the frame body, most significant first; 0 bits past the body.
    virtual uint32_t GetBits(int n);
    // Moves to the header at `offset` (the frame number is informational).
    virtual bool SeekFrame(int64_t offset, uint32_t frameNumber);
    // True when the current frame is a "Xing", "Info" or "VBRI" frame of an encoder (no audio).
    virtual bool IsInfoFrame() const { return m_infoFrame; }

    int64_t GetFrameStart() const { return m_frameStart; }
    // The frame size (as FindFreeFormatSize gives it) of the free-format stream whose header `word` was
    // found last; found once, then kept for the stream. Returns: 0 when no header of the stream follows.
    int32_t FreeFormatSize(uint32_t word) { return FreeFormatSizeAt(word, m_frameStart); }
    // The next header counts only when a header of the same stream (or a trailing tag) follows its frame,
    // as one found by searching: for a stream whose start is not known to hold a frame.
    void ConfirmNextHeader() { m_searching = true; }
    // After a refused header: continue the search at the byte after the header's first byte.
    bool SkipPastHeaderStart();
    // Looks for the info tags at the side-information offset of the frame's version and mode (and "VBRI" 32
    // bytes after the header) of a layer III frame.
    void DetectInfoFrame(const FrameHeader& header);

    const uint8_t* FrameBytes() const { return m_frame; }
    int32_t FrameSize() const { return m_frameSize; }
    // Bits of the body consumed so far.
    int32_t BitPosition() const { return m_bitPosition; }

private:
    bool Fill(int64_t position, int32_t count);
    // True when the frame whose header `word` is at `at` is followed by a header of the same stream, or
    // ends the source. Moves the read-ahead window.
    bool IsFollowedByHeader(uint32_t word, int64_t at);
    int32_t FreeFormatSizeAt(uint32_t word, int64_t at);

    std::unique_ptr<ByteSource> m_source;
    int64_t m_frameStart = -1;
    int64_t m_position = 0;  // next byte to read
    // Read-ahead window over the source.
    static constexpr int32_t kWindowBytes = 32768;
    uint8_t m_window[kWindowBytes];
    int64_t m_windowStart = 0;
    int32_t m_windowLength = 0;
    // Frame body, padded with zero words.
    uint8_t m_frame[FrameHeader::kMaxFrameBytes + 16] = {};
    int32_t m_frameSize = 0;
    int32_t m_bitPosition = 0;
    bool m_infoFrame = false;
    bool m_searching = false;  // the last header was refused: the next one is found by searching
    // The free-format stream's header word and frame size, once found.
    uint32_t m_freeFormatWord = 0;
    int32_t m_freeFormatSize = 0;
};

// Reads the current frame body of a stream from where the stream stands, with the bits GetBits would give,
// for loops that read a field at a time. The stream's own position does not move.
class FrameBitReader {
public:
    explicit FrameBitReader(const Ibitstream& stream)
        : m_bytes(stream.FrameBytes()), m_limit(stream.FrameSize() * 8), m_position(stream.BitPosition())
    {
    }
    // The next n bits (1 to 32), most significant first; 0 bits past the body, which the position never
    // passes. The body is followed by 16 zero bytes, so 8 bytes can be loaded at any position up to its end.
    uint32_t GetBits(int n)
    {
        uint64_t v;
        __builtin_memcpy(&v, m_bytes + (m_position >> 3), 8);
        v = __builtin_bswap64(v) << (m_position & 7);
        m_position += n;
        m_position = m_position < m_limit ? m_position : m_limit;
        return static_cast<uint32_t>(v >> (64 - n));
    }
    // Bits of the body read so far (at most the body's length) and the body's length in bits.
    int32_t Position() const { return m_position; }
    int32_t Limit() const { return m_limit; }

private:
    const uint8_t* m_bytes;
    int32_t m_limit;
    int32_t m_position;
};
