#pragma once
// CAiffBufferReader: the decode-ahead reader of an AIFF file. It decodes the PCM frames in large
// fixed blocks (CCachedBufferReader) on a file handle of its own and serves the block cache's reads
// from the decoded block. Frames past the end of the sound data read as zeros.
// Thread: the reader thread.

#include "deck/buffer_reader.h"
#include "formats/aiff_info.h"
#include "foundation/cached_buffer_reader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAiffBufferReader : public CBufferReader, public CCachedBufferReader {
public:
    // The song's info has been read.
    CAiffBufferReader(CAiffInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~CAiffBufferReader() override;

    int ReadInterleaved(float* out, int64_t start, int count) override;
    int ReadInterleaved(float* output, int first, int count) override;

protected:
    bool DecodeBlock(float* output, int first, int count) override;

private:
    FILE* m_file = nullptr;
    CAiffInfo* m_aiff;
    int m_channels = 0;
    int m_sampleSize = 0;
    int m_bytesPerFrame = 0;
    bool m_littleEndian = false;
    int64_t m_dataOffset = 0;
    int64_t m_frames = 0;
    std::vector<uint8_t> m_bytes;
    // The first frame of the decoded block the file no longer held (none: INT64_MAX), and whether it
    // failed to read there rather than ending.
    int64_t m_blockMissingFrom = INT64_MAX;
    bool m_blockReadFailed = false;
};
