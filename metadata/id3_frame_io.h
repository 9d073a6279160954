#pragma once
// Helpers shared by the reading and the writing of ID3v2 tags (internal to the metadata library).

#include "foundation/file_reader.h"
#include "foundation/unsynch.h"
#include "foundation/wstr.h"
#include "metadata/id3_tag_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

struct CID3TagFile::Header {
    uint16_t version = 0;
    int flags = 0;
    int size = 0;
    int total = 0;
    int headerAndSize = 0;
};

struct CID3TagFile::Frame {
    char name[5] = {};
    int bodyLength = 0;  // after the first body byte
    int flags = 0;
    int firstByte = 0;
    int frameStart = 0;  // absolute offset of the frame header
    int bodyStart = 0;   // absolute offset of the byte after the first body byte
    uint16_t version = 0;
    bool unsynchronised = false;
};

// A tag that uses unsynchronisation, data-length indicators, grouping or compression, decoded into
// memory as the same tag without them; read through a stream over the copy.
struct CID3TagFile::DecodedTag {
    std::vector<uint8_t> bytes;
    FILE* stream = nullptr;
    int rawTotal = 0;  // the tag's length in the file
    // Where each frame's data lies in the copy and in the file (offsets from the tag's start), and
    // whether its bytes are the same in both (so that a picture can be read from the file in place).
    struct Span {
        int copyStart, copyEnd, fileStart, fileFrameStart;
        bool same;
        int fileEnd = 0;          // the end of the frame's data in the file
        bool compressed = false;  // the data is not in the file as such
    };
    std::vector<Span> spans;
    ~DecodedTag()
    {
        if (stream)
            fclose(stream);
    }
};

namespace id3_io {

// Frames read into memory are at most this long; a longer frame (other than a picture, which is
// never copied) is skipped.
inline constexpr int kMaxFrameInMemory = 16 * 1024 * 1024;
inline constexpr char16_t kDamagedTagMessage[] = u"Corrupt file: damaged ID3 tag";

inline uint32_t SyncSafe(const uint8_t* p)
{
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}
inline uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A 7-bit group of `bytes` bytes (4: 28 bits; 5: 32 bits, the first byte holding the top 4).
inline int32_t SevenBitGroup(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 7 | (p[i] & 0x7F);
    return int32_t(v);
}

inline int MeasureFileSize(FILE* stream)
{
    if (!stream)
        return -1;
    long here = ftell(stream);
    if (here < 0 || fseek(stream, 0, SEEK_END) != 0)
        return -1;
    long end = ftell(stream);
    fseek(stream, here, SEEK_SET);
    return end > INT32_MAX ? INT32_MAX : int(end);
}

inline bool IsFrameIdChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

inline bool Is(const char* name, const char* a, const char* b = nullptr, const char* c = nullptr)
{
    return !strcmp(name, a) || (b && !strcmp(name, b)) || (c && !strcmp(name, c));
}

// Rounds like the stored BPM texts are read: plus 0.5, truncated.
inline double RoundBPM(double bpm) { return std::trunc(bpm + 0.5); }

// A whole number of a value read from a file, held within +-1e15 (0 for NaN), safe to convert.
inline int64_t SafeWhole(double v)
{
    if (!(v == v))
        return 0;
    v = std::trunc(v);
    return int64_t(v > 1e15 ? 1e15 : v < -1e15 ? -1e15 : v);
}

// A gain in dB as the 16-bit count of 1/512 dB that the gain frames of ID3 and MP4 tags hold,
// truncated toward zero. A gain read from such a frame comes back through its linear factor a hair
// off its step: it is taken as that step, so that rewriting a tag never moves its gain.
inline int32_t GainSteps(double db)
{
    const double steps = db * 512.0;
    const double nearest = std::round(steps);
    const int64_t whole = std::fabs(steps - nearest) < 1e-6 ? SafeWhole(nearest) : SafeWhole(steps);
    return int32_t(std::max<int64_t>(-32768, std::min<int64_t>(32767, whole)));
}

// A BPM text: hundredths when above 1000.
inline double BPMFromText(const char16_t* text)
{
    double v = WStrToDouble(text);
    return v > 1000 ? v / 100 : v;
}

// Reads `length` body bytes from absolute offset `start`, removing unsynchronisation when asked; the
// first body byte (already read with the frame header) is put in front.
inline std::vector<uint8_t> ReadBody(Vorlan::CFileReader* file, int start, int length, bool unsynchronised,
                                     int firstByte)
{
    std::vector<uint8_t> body;
    body.reserve(size_t(length) + 1);
    body.push_back(uint8_t(firstByte));
    if (length <= 0)
        return body;
    Vorlan::CUnsynchReader reader(file->GetFile());
    if (!reader.SetWindow(start, start + length))
        return body;
    reader.SetUnsynchronised(unsynchronised);
    body.resize(size_t(length) + 1);
    int n = reader.Read(body.data() + 1, length);
    body.resize(size_t(n > 0 ? n : 0) + 1);
    return body;
}

// The end of a zero-terminated string in `encoding` within [from, length): the offset of its
// terminator, or -1 when there is none.
inline int FindTerminator(const uint8_t* body, int from, int length, int encoding)
{
    if (encoding == CID3TagFile::kUTF16 || encoding == CID3TagFile::kUTF16BE) {
        for (int i = from; i + 1 < length; i += 2)
            if (!body[i] && !body[i + 1])
                return i;
        return -1;
    }
    for (int i = from; i < length; ++i)
        if (!body[i])
            return i;
    return -1;
}

inline int TerminatorSize(int encoding)
{
    return encoding == CID3TagFile::kUTF16 || encoding == CID3TagFile::kUTF16BE ? 2 : 1;
}

}  // namespace id3_io
