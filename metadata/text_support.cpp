/*
 * Converts between UTF-16 text and numbers, going through a small ASCII buffer on the stack where
 * the C library does the work; the functions keep no state between calls.
 */
#include "metadata/text_support.h"

#include "foundation/wstr.h"

#include <cstdio>
#include <cstdlib>
#include <cwctype>

namespace metadata_text {

int ToInt(const char16_t* text)
{
    if (!text)
        return 0;
    while (*text == u' ' || *text == u'\t' || *text == u'\n' || *text == u'\r')
        ++text;
    bool negative = false;
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    // Unsigned, because too many digits then wrap modulo 2^32 where a signed overflow would be
    // undefined: "4294967297" gives 1.
    unsigned value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text)
        value = value * 10u + unsigned(*text - u'0');
    return negative ? int(0u - value) : int(value);
}

double ToDouble(const char16_t* text)
{
    if (!text)
        return 0.0;
    char ascii[64];
    int n = 0;
    while (*text == u' ' || *text == u'\t' || *text == u'\n' || *text == u'\r')
        ++text;
    // Stops after 63 characters or at the first non-ASCII unit; strtod then takes the longest
    // number at the start, so "12.5 dB" gives 12.5.
    for (; *text && n < int(sizeof ascii) - 1; ++text) {
        char16_t c = *text;
        if (c > 0x7F)
            break;
        ascii[n++] = char(c);
    }
    ascii[n] = 0;
    return strtod(ascii, nullptr);
}

char16_t* LowerDup(const char16_t* text)
{
    char16_t* copy = WStrDup(text);
    if (!copy)
        return nullptr;
    for (char16_t* p = copy; *p; ++p) {
        // Surrogates are left alone: one unit maps to one unit.
        if (*p < 0xD800 || *p > 0xDFFF)
            *p = char16_t(towlower(wint_t(*p)));
    }
    return copy;
}

int Format(char16_t* buffer, int capacity, const char* format, ...)
{
    char ascii[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(ascii, sizeof ascii, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    // vsnprintf returns the length the whole text needed, so 300 becomes the 255 really held; with
    // capacity 4, "12345" then leaves "123" and the terminator.
    if (n > int(sizeof ascii) - 1)
        n = int(sizeof ascii) - 1;
    if (n > capacity - 1)
        n = capacity - 1;
    for (int i = 0; i < n; ++i)
        buffer[i] = char16_t(static_cast<unsigned char>(ascii[i]));
    buffer[n] = 0;
    return n;
}

} // namespace metadata_text
