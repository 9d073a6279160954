/*
 * Turns a 32-bit header word into the fields and byte sizes of one frame, and moves the bitstream
 * to the next usable frame. Read repeats the search and Parse until a word passes, then loads a
 * body of the length Parse worked out and takes the checksum from it. SeekFrame positions the
 * stream first and leaves the rest to Read.
 */
#include "formats/mpeg/frame_header.h"

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/mpeg_tables.h"

bool IsValidFrameHeaderWord(uint32_t word)
{
    if ((word & 0xFFF00000u) != 0xFFF00000u)
        return false;
    if (((word >> 17) & 3) == 0)
        return false;
    if (((word >> 10) & 3) == 3)
        return false;
    if ((word & 3) == 2)
        return false;
    return ((word >> 12) & 15) != 15;
}

bool FrameHeaderCheck::IsValidHeader(const uint8_t bytes[4]) const
{
    uint32_t word = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    return IsValidFrameHeaderWord(word);
}

void AddCrcBits(uint16_t* crc, uint32_t value, int count)
{
    // The shifts push old bits above bit 15; they are never tested, and the final cast drops them.
    uint32_t cell = *crc;
    for (int i = count - 1; i >= 0; --i) {
        uint32_t dataBit = (value >> i) & 1;
        uint32_t topBit = (cell >> 15) & 1;
        cell <<= 1;
        if (topBit != dataBit)
            cell ^= 0x8005;
    }
    *crc = static_cast<uint16_t>(cell);
}

bool FrameHeader::Parse(uint32_t headerWord, int32_t freeFormatSize)
{
    if (!IsValidFrameHeaderWord(headerWord))
        return false;
    const bool freeFormat = IsFreeFormat(headerWord);
    // The size counts the 4 header bytes, so 4 or less would leave no body.
    if (freeFormat && (freeFormatSize <= 4 || freeFormatSize > kMaxFrameBytes + 4))
        return false;
    // From here on the fields are overwritten, so a later false leaves them describing the refused
    // word.
    word = headerWord;
    version = (headerWord >> 19) & 1;
    layer = 4 - static_cast<int>((headerWord >> 17) & 3);
    protectionBit = (headerWord >> 16) & 1;
    bitrateIndex = (headerWord >> 12) & 15;
    sampleRateIndex = (headerWord >> 10) & 3;
    padding = (headerWord >> 9) & 1;
    mode = (headerWord >> 6) & 3;
    modeExtension = (headerWord >> 4) & 3;
    copyright = (headerWord >> 3) & 1;
    original = (headerWord >> 2) & 1;
    emphasis = headerWord & 3;
    intensityBound = mode == 1 ? modeExtension * 4 + 4 : 0;

    lowRateTable = false;
    if (layer == 1) {
        subbandCount = 32;
    } else if (version == 0) {
        // ISO/IEC 13818-3: one allocation table with 30 subbands at the lower sample rates.
        subbandCount = 30;
    } else if (freeFormat) {
        // ISO/IEC 11172-3 gives free format the tables of the high bitrates.
        subbandCount = sampleRateIndex == 1 ? 27 : 30;
    } else {
        // With two channels, index 6 gives 2 and index 9 gives 5. Indexes 1 to 3 wrap to huge
        // unsigned values, which miss both range tests below and so select the large tables.
        unsigned perChannel =
            mode == 3 ? unsigned(bitrateIndex) : (bitrateIndex == 4 ? 1u : unsigned(bitrateIndex) - 4u);
        lowRateTable = perChannel == 1 || perChannel == 2;
        if (lowRateTable)
            subbandCount = sampleRateIndex == 2 ? 12 : 8;
        else
            subbandCount = (sampleRateIndex == 1 || (perChannel >= 3 && perChannel <= 5)) ? 27 : 30;
    }
    // With 8 coded subbands, for example, a bound of 12 or 16 becomes 8.
    if (intensityBound > subbandCount)
        intensityBound = subbandCount;

    sampleRate = mpeg::SampleRate(version, sampleRateIndex);
    int32_t total;
    if (freeFormat) {
        // The stream's size, with this frame's padding slot; the frame's bitrate follows from it.
        total = freeFormatSize + (padding ? PaddingSlotBytes(headerWord) : 0);
        // Bits per frame times frames per second; the divisor is the samples in a frame. 1152
        // bytes in layer II at 48000 Hz give 384000.
        const int64_t bitsPerSecond = int64_t(total) * 8 * sampleRate /
                                      (layer == 1                     ? 384
                                       : (layer == 2 || version == 1) ? 1152
                                                                      : 576);
        bitrate = static_cast<int32_t>(bitsPerSecond);
    } else if (layer == 1) {
        bitrate = mpeg::Bitrate(version, layer, bitrateIndex);
        total = (12 * bitrate / sampleRate + padding) * 4;
    } else {
        bitrate = mpeg::Bitrate(version, layer, bitrateIndex);
        if (layer == 2 || version == 1)
            total = 144 * bitrate / sampleRate + padding;
        else
            total = 72 * bitrate / sampleRate + padding;
    }
    sideInfoSize = 0;
    mainDataSize = 0;
    if (layer == 3) {
        sideInfoSize = version ? (mode == 3 ? 17 : 32) : (mode == 3 ? 9 : 17);
        // A 417-byte MPEG-1 stereo frame without CRC keeps 417 - 32 - 4 = 381 bytes.
        mainDataSize = total - sideInfoSize - (protectionBit ? 0 : 2) - 4;
        if (mainDataSize < 0)
            return false;
    }
    frameSize = total - 4;
    return frameSize >= 0 && frameSize <= kMaxFrameBytes;
}

bool FrameHeader::Read(Ibitstream* stream, uint16_t** crcOut, int64_t startOffset)
{
    *crcOut = nullptr;
    for (;;) {
        uint32_t headerWord;
        if (!stream->FindHeader(&headerWord, startOffset))
            return false;
        // The offset applies to the first search only; a retry goes on from where the stream
        // stands.
        startOffset = 0;
        if (Parse(headerWord, IsFreeFormat(headerWord) ? stream->FreeFormatSize(headerWord) : 0))
            break;
        // A header whose sizes are out of range: go on searching one byte after it.
        if (!stream->SkipPastHeaderStart())
            return false;
    }
    if (!stream->ReadFrame(frameSize))
        return false;
    stream->DetectInfoFrame(*this);
    if (protectionBit == 0) {
        checksum = static_cast<uint16_t>(stream->GetBits(16));
        crc = 0xFFFF;
        // Only the low half of the header, from the bitrate index on, enters the CRC. The caller
        // gets a pointer to this object's own cell, so it must not outlive the object.
        AddCrcBits(&crc, word, 16);
        *crcOut = &crc;
    }
    return true;
}

bool FrameHeader::SeekFrame(Ibitstream* stream, int64_t offset, uint32_t frameNumber, uint16_t** crcOut)
{
    *crcOut = nullptr;
    if (!stream->SeekFrame(offset, frameNumber))
        return false;
    return Read(stream, crcOut, 0);
}
