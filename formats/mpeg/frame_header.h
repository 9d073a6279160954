#pragma once
// The parsed header of one MPEG audio frame, the header test shared with the frame walk, and the CRC-16
// of the protected frames.
#include <cstdint>

class Ibitstream;

// True when the 32-bit word (the 4 header bytes read big-endian) can start a frame this decoder reads:
// 12 sync bits (MPEG-2.5 refused), a layer, a sample-rate index other than 3, an emphasis other than 2 and a
// bitrate index other than 0 (free format) and 15.
bool IsValidFrameHeaderWord(uint32_t word);
// True when two header words belong to one stream: the same version, layer and sample rate.
inline bool IsSameStream(uint32_t a, uint32_t b) { return ((a ^ b) & 0xFFFE0C00u) == 0; }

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
    static constexpr int kMaxFrameBytes = 1732;

    // Splits a header word into the fields and works out the sizes. Returns: false when the word is refused
    // or the sizes are out of range.
    bool Parse(uint32_t word);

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
    int subbandCount = 0;    // coded subbands of layers I and II
    int intensityBound = 0;  // first intensity-stereo subband in joint stereo, else 0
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
