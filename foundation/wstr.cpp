#include "foundation/wstr.h"

#include <cstring>

int WStrLen(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    while (*p)
        ++p;
    return static_cast<int>(p - text);
}

char16_t* WStrDup(const char16_t* text)
{
    if (!text)
        return nullptr;
    int length = WStrLen(text);
    char16_t* copy = new char16_t[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
    return copy;
}

int WStrCmp(const char16_t* a, const char16_t* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

// ---- UTF-8

namespace {

// Decodes one UTF-8 sequence at `p`. Rejects overlong forms, surrogates, code points past U+10FFFF
// and truncated sequences. Returns: the number of bytes taken, 0 when the sequence is invalid.
int DecodeUTF8(const unsigned char* p, uint32_t* codePoint)
{
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *codePoint = b0;
        return 1;
    }
    int count;
    uint32_t cp;
    uint32_t minimum;
    if ((b0 & 0xE0) == 0xC0) { count = 2; cp = b0 & 0x1F; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { count = 3; cp = b0 & 0x0F; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { count = 4; cp = b0 & 0x07; minimum = 0x10000; }
    else return 0;
    for (int i = 1; i < count; ++i) {
        if ((p[i] & 0xC0) != 0x80)   // also stops at the terminator of a truncated sequence
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    *codePoint = cp;
    return count;
}

// Counts the UTF-16 units of valid UTF-8 text; -1 when the text is not valid UTF-8.
int MeasureUTF8(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int units = 0;
    while (*p) {
        uint32_t cp;
        int n = DecodeUTF8(p, &cp);
        if (n == 0)
            return -1;
        units += cp >= 0x10000 ? 2 : 1;
        p += n;
    }
    return units;
}

// Writes the units of valid UTF-8 text; stops after `capacity` units. Returns: units written.
int ConvertUTF8(const char* text, char16_t* out, int capacity)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int written = 0;
    while (*p) {
        uint32_t cp;
        int n = DecodeUTF8(p, &cp);
        if (n == 0)
            break;
        if (cp >= 0x10000) {
            if (written + 2 > capacity)
                break;
            cp -= 0x10000;
            out[written++] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            if (written + 1 > capacity)
                break;
            out[written++] = static_cast<char16_t>(cp);
        }
        p += n;
    }
    return written;
}

// An unpaired surrogate becomes U+FFFD so the result is always valid UTF-8.
template <typename Sink>
void EncodeUTF16(const char16_t* text, Sink&& put)
{
    for (const char16_t* p = text; *p; ++p) {
        uint32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            put(static_cast<char>(cp));
        } else if (cp < 0x800) {
            put(static_cast<char>(0xC0 | (cp >> 6)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            put(static_cast<char>(0xE0 | (cp >> 12)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            put(static_cast<char>(0xF0 | (cp >> 18)));
            put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            put(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

} // namespace

char* WStrToUTF8(const char16_t* text, int* outLength)
{
    if (!text)
        return nullptr;
    int bytes = 0;
    EncodeUTF16(text, [&](char) { ++bytes; });
    char* out = new char[bytes + 1];
    int i = 0;
    EncodeUTF16(text, [&](char c) { out[i++] = c; });
    out[bytes] = 0;
    if (outLength)
        *outLength = bytes + 1;
    return out;
}

char16_t* UTF8ToWStr(const char* text)
{
    if (!text)
        return nullptr;
    int units = MeasureUTF8(text);
    if (units < 0)
        return nullptr;
    char16_t* out = new char16_t[units + 1];
    ConvertUTF8(text, out, units);
    out[units] = 0;
    return out;
}

void UTF8ToWStrBuffer(const char* text, char16_t* buffer, int capacity)
{
    if (!buffer || capacity < 1)
        return;
    if (!text || MeasureUTF8(text) < 0) {
        buffer[0] = 0;
        return;
    }
    buffer[ConvertUTF8(text, buffer, capacity - 1)] = 0;
}
