#include "metadata/id3_tag_file.h"

#include "foundation/wstr.h"

#include <cstring>

char16_t* CID3TagFile::ConvertText(const uint8_t* bytes, int length, int encoding)
{
    if (!bytes || length < 0)
        length = 0;
    char16_t* out = nullptr;
    switch (encoding) {
    case kLatin1: {
        int n = 0;
        while (n < length && bytes[n])
            ++n;
        out = new char16_t[size_t(n + 1)];
        for (int i = 0; i < n; ++i)
            out[i] = char16_t(bytes[i]);
        out[n] = 0;
        break;
    }
    case kUTF16:
    case kUTF16BE: {
        int units = length / 2;
        int n = 0;
        while (n < units && (bytes[2 * n] | bytes[2 * n + 1]))
            ++n;
        bool bigEndian = true;
        int first = 0;
        if (n > 0 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            first = 1;
        } else if (n > 0 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            first = 1;
            bigEndian = false;
        }
        out = new char16_t[size_t(n - first + 1)];
        for (int i = first; i < n; ++i) {
            const uint8_t* u = bytes + 2 * i;
            out[i - first] = bigEndian ? char16_t(u[0] << 8 | u[1]) : char16_t(u[1] << 8 | u[0]);
        }
        out[n - first] = 0;
        break;
    }
    case kUTF8: {
        int n = 0;
        while (n < length && bytes[n])
            ++n;
        char* text = new char[size_t(n + 1)];
        memcpy(text, bytes, size_t(n));
        text[n] = 0;
        out = UTF8ToWStr(text);
        delete[] text;
        break;
    }
    default:
        break;
    }
    if (!out)
        out = new char16_t[1]{0};
    return out;
}
