#pragma once
// Reading and writing the 32-bit fields of chunked audio files (RIFF little-endian, IFF big-endian)
// through stdio.

#include <cstdint>
#include <cstdio>

// Each returns false when the file ends or the write fails; on success *v holds the field.
inline bool ReadLe32(FILE* f, uint32_t* v)
{
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4)
        return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

inline bool ReadBe32(FILE* f, uint32_t* v)
{
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4)
        return false;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return true;
}

inline bool WriteLe32(FILE* f, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return fwrite(b, 1, 4, f) == 4;
}

inline bool WriteBe32(FILE* f, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return fwrite(b, 1, 4, f) == 4;
}

// The file's length, leaving the position where it was; -1 when it cannot be measured.
inline int64_t FileLength(FILE* f)
{
    int64_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0)
        return -1;
    int64_t length = ftello(f);
    fseeko(f, here, SEEK_SET);
    return length;
}
