#pragma once
// The parsed header of one MPEG audio frame, the header test shared with the frame walk, and the CRC-16
// of the protected frames.
#include <cstdint>

class Ibitstream;

// True when the 32-bit word (the 4 header bytes read big-endian) can start a frame this decoder reads:
// 12 sync bits (MPEG-2.5 refused), a layer, a sample-rate index other than 3, an emphasis other than 2 and a
// bitrate index other than 15. Index 0 is free format: the frame size comes from the stream.
bool IsValidFrameHeaderWord(uint32_t word);
// True when two header words belong to one stream: the same version, layer and sample rate.
inline bool IsSameStream(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFE0C00u) == 0; }
inline bool IsFreeFormat(uint32_t word) { return ((word >> 12) & 15) == 0; }
// True when two free-format header words belong to one stream: the same stream, both free format, and both
// single channel or both not.
inline bool IsSameFreeFormatStream(uint32_t a, uint32_t b)
{
    return IsValidFrameHeaderWord(a) && IsValidFrameHeaderWord(b) && IsSameStream(a, b) && IsFreeFormat(a) &&
           IsFreeFormat(b) && (((a >> 6) & 3) == 3) == (((b >> 6) & 3) == 3);
}
// True when the 8 bytes where a frame ends (0 past the data) begin a tag that may follow a stream's last
// frame: an ID3v1 tag that ends the file (`bytesToEnd` from there to the end of the file), an APE or
// Lyrics3 tag, or an ID3v2 tag.
inline bool IsTagAfterLastFrame(const uint8_t bytes[8], int64_t bytesToEnd)
{
    auto is = [bytes](const char* text, int n) {
        for (int i = 0; i < n; ++i)
            if (bytes[i] != uint8_t(text[i]))
                return false;
        return true;
    };
    return (is("TAG", 3) && bytesToEnd == 128) || is("APETAGEX", 8) || is("LYRICSBE", 8) ||
           (is("ID3", 3) && bytes[3] < 0xFF);
}
// The bytes of the padding slot of a frame of this header word.
inline int32_t PaddingSlotBytes(uint32_t word) { return ((word >> 17) & 3) == 3 ? 4 : 1; }

// The size of the frames of a free-format stream, header included and padding slot left out, found from the
// distance between the header `word` and the next header of the same stream; the stream keeps that size.
// `get(offset, bytes)` reads the 4 bytes at `offset` from the header's first byte (false past the data).
// A candidate followed by a third header at the same distance is preferred over one that is not (bytes of
// the audio data can look like a header). Returns: 0 when no header of the stream follows within the
// largest frame.
template <class Get>
int32_t FindFreeFormatSize(uint32_t word, Get&& get);

// The test on 4 bytes in file order. It keeps no state, so one object may serve any number of threads.
class FrameHeaderCheck {
public:
    bool IsValidHeader(const uint8_t bytes[4]) const;
};

// Folds the `count` low bits of `value` into the CRC cell, most significant first
// (polynomial x^16 + x^15 + x^2 + 1).
void AddCrcBits(uint16_t* crc, uint32_t value, int count);

class FrameHeader {
public:
    // Largest frame body the bitstream holds.
    // Largest frame body the bitstream holds: 640 kbit/s free format at 32 kHz with room to spare.
    static constexpr int kMaxFrameBytes = 3452;

    // Splits a header word into the fields and works out the sizes. A free-format word needs the stream's
    // frame size (`freeFormatSize`, from FindFreeFormatSize). Returns: false when the word is refused, a
    // free-format word has no size, or the sizes are out of range.
    bool Parse(uint32_t word, int32_t freeFormatSize = 0);

    // Reads the next header from the stream at `startOffset` (or where the stream stands when it is 0 or
    // less), then the frame body and, for a protected frame, its checksum. `crc` receives the CRC cell of
    // the frame (reset to 0xFFFF with the header folded in) or null for a frame without CRC.
    // Returns: false when no complete frame could be read.
    bool Read(Ibitstream* stream, uint16_t** crc, int64_t startOffset);
    // Positions the stream at the frame at `offset` and reads it as above.
    bool SeekFrame(Ibitstream* stream, int64_t offset, uint32_t frameNumber, uint16_t** crc);

    int layer = 0;          // 1, 2 or 3
    int protectionBit = 1;  // 1: no CRC
    int bitrateIndex = 0;
    int padding = 0;
    int modeExtension = 0;
    int version = 1;  // 1: MPEG-1, 0: MPEG-2
    int mode = 0;     // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int sampleRateIndex = 0;
    int subbandCount = 0;       // coded subbands of layers I and II
    bool lowRateTable = false;  // layer II: the allocation table of the low bitrates (8 or 12 subbands)
    int intensityBound = 0;     // first intensity-stereo subband in joint stereo, else 0
    // Layer II free format without CRC: the allocation table the stream's frames were found to use, kept
    // from frame to frame (Parse leaves it); 0 subbands until found.
    bool freeFormatLowRate = false;
    int freeFormatSubbands = 0;
    int emphasis = 0;
    uint8_t copyright = 0;
    uint8_t original = 0;
    uint16_t crc = 0xFFFF;     // running CRC of the current frame
    uint16_t checksum = 0;     // CRC word read from the frame
    int32_t bitrate = 0;       // bits per second
    int32_t sampleRate = 0;    // Hz
    int32_t frameSize = 0;     // bytes after the 4-byte header
    int32_t mainDataSize = 0;  // layer III: main data bytes in this frame
    int32_t sideInfoSize = 0;  // layer III: side information bytes
    uint32_t word = 0;

    int Channels() const { return mode == 3 ? 1 : 2; }
};

template <class Get>
int32_t FindFreeFormatSize(uint32_t word, Get&& get)
{
    if (!IsValidFrameHeaderWord(word) || !IsFreeFormat(word))
        return 0;
    const int32_t padding = ((word >> 9) & 1) ? PaddingSlotBytes(word) : 0;
    // The next header comes after this one's checksum and layer III side information.
    const bool single = ((word >> 6) & 3) == 3;
    const int32_t side = ((word >> 17) & 3) != 1 ? 0 : ((word >> 19) & 1) ? (single ? 17 : 32) : (single ? 9 : 17);
    const int32_t smallest = 4 + (((word >> 16) & 1) ? 0 : 2) + side + 1;
    int32_t unconfirmed = 0;
    uint8_t b[4];
    for (int32_t at = smallest + padding; at <= FrameHeader::kMaxFrameBytes + 4; ++at) {
        if (!get(at, b))
            break;
        if (b[0] != 0xFF)
            continue;
        const uint32_t next = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        if (!IsSameFreeFormatStream(word, next))
            continue;
        const int32_t size = at - padding;
        // The third header stands one frame further, after the second frame's own padding.
        const int32_t third = at + size + (((next >> 9) & 1) ? PaddingSlotBytes(next) : 0);
        if (!get(third, b))
            return size;  // the stream ends there
        const uint32_t after = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        if (IsSameFreeFormatStream(word, after))
            return size;
        if (unconfirmed == 0)
            unconfirmed = size;
    }
    return unconfirmed;
}
