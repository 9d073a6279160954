/*
 * Moves UTF-16 units to and from a stream high byte first, whatever the machine's own byte order,
 * with the text functions working through the single-unit ones.
 */
#include "foundation/utf16_be_io.h"

int WriteUTF16BE(const char16_t* text, FILE* stream)
{
    if (!text)
        return -1;
    int written = 0;
    for (const char16_t* p = text; *p; ++p)
        written += WriteUInt16BE(*p, stream);
    return written;
}

int WriteUInt16BE(uint16_t value, FILE* stream)
{
    if (!stream)
        return 0;
    // 0x20AC goes out as 20 AC.
    unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return fwrite(bytes, 2, 1, stream) == 1 ? 1 : 0;
}

uint16_t ReadUInt16BE(FILE* stream)
{
    unsigned char bytes[2];
    if (!stream || fread(bytes, 1, 2, stream) != 2)
        return 0;
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

char16_t* ReadLineUTF16BE(char16_t* buffer, int count, FILE* stream)
{
    if (!buffer)
        return nullptr;
    char16_t* p = buffer;
    while (count > 0) {
        char16_t unit = ReadUInt16BE(stream);
        *p = unit;
        // A stored zero and the end of the file look alike here, since ReadUInt16BE gives 0 for
        // both; units read earlier stay in the buffer.
        if (unit == 0)
            return nullptr;
        --count;
        if (unit == 10)
            return p;
        ++p;
    }
    return p;
}
