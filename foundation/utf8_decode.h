#pragma once
// One UTF-8 sequence, decoded strictly: overlong forms, surrogates, code points past U+10FFFF and
// sequences cut by `available` (or by a terminator) are invalid. Used by the conversions and the
// formatter alike.

#include <cstddef>
#include <cstdint>

// Returns: the bytes the sequence takes, 0 when it is invalid (`*codePoint` is then left alone).
inline size_t DecodeUTF8Sequence(const unsigned char* p, size_t available, uint32_t* codePoint)
{
    if (available == 0)
        return 0;
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    size_t count;
    uint32_t cp;
    uint32_t minimum;
    if ((b0 & 0xE0) == 0xC0) {
        count = 2;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        count = 3;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        count = 4;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else
        return 0;
    if (count > available)
        return 0;
    for (size_t i = 1; i < count; ++i) {
        if ((p[i] & 0xC0) != 0x80)  // also stops at the terminator of a cut sequence
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return count;
}
