/*
 * Works on zero-terminated UTF-16 text in raw buffers: measuring, copying, searching, case
 * mapping, comparing, splitting, converting, formatting, number parsing and file access.
 * Conversions that return new text size it first, allocate an array of that size and then fill it,
 * while formatting builds a temporary string that is copied out. Case mapping and case-blind
 * comparison share one binary search over sorted range tables, with shortcuts for low units. The
 * path wrappers turn their UTF-16 arguments into short-lived UTF-8 copies before calling the C
 * library. Scan positions and results stay with the caller; what is shared is constant tables and
 * one cached C locale.
 */
#include "foundation/wstr.h"

#include "foundation/realtime_thread.h"

#include "foundation/utf8_decode.h"

#include "foundation/text_format.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int WStrLen(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    while (*p)
        ++p;
    // Pointer subtraction counts units, not bytes; the result must fit an int.
    return static_cast<int>(p - text);
}

char16_t* WStrDup(const char16_t* text)
{
    if (!text)
        return nullptr;
    int length = WStrLen(text);
    char16_t* copy = new char16_t[length + 1];
    // The extra unit carries the terminator along: "ab" copies 3 units, 6 bytes.
    std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
    return copy;
}

int WStrCmp(const char16_t* a, const char16_t* b)
{
    // Two nulls count as equal here, so below at most one side is null, and null sorts before even
    // the empty text.
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    // Testing only a for its end is enough: if b ends first, the units differ and the loop stops.
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    if (*a == *b)
        return 0;
    // This is unit order, not code point order: U+1F600 starts with the unit 0xD83D and so sorts
    // below U+FF5E.
    return static_cast<uint16_t>(*a) < static_cast<uint16_t>(*b) ? -1 : 1;
}

// ---- UTF-8

namespace {

// Decodes one UTF-8 sequence of zero-terminated text. Returns: the bytes taken, 0 when invalid.
int DecodeUTF8(const unsigned char* p, uint32_t* codePoint)
{
    // A terminator inside a sequence fails the continuation test, so 4 bytes are always safe to offer.
    return static_cast<int>(DecodeUTF8Sequence(p, 4, codePoint));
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
        // A code point past the BMP needs a surrogate pair, so "a" followed by a four-byte
        // sequence is 5 bytes but measures 3 units.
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
            // Both halves must fit or neither is written. With capacity 3 and 2 units stored, a
            // pair stops the conversion at 2.
            if (written + 2 > capacity)
                break;
            // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
            // 0x200, give 0xDE00.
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
        // Reading p[1] stays inside the text because *p is not the terminator. At the last unit
        // p[1] is the zero, which fails the range test.
        if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[1] - 0xDC00);
            // Steps over the low half; the loop's own increment then leaves the pair.
            ++p;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The replacement takes the three-byte branch below, so one unpaired unit comes out as
            // EF BF BD.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            put(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Six payload bits go into each continuation byte and the rest into the lead byte:
            // U+00E9 becomes C3 A9.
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

}  // namespace

char* WStrToUTF8(const char16_t* text, int* outLength)
{
    if (!text)
        return nullptr;
    int bytes = 0;
    // The first pass runs the same encoder with a sink that only counts, so the array matches
    // exactly what the second pass writes.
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
    // Measuring also validates the whole text, so bad input is refused before anything is
    // allocated and the conversion below cannot stop early.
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
    // The whole text is validated before a unit is stored, so an invalid byte beyond what would
    // fit still empties the buffer.
    if (!text || MeasureUTF8(text) < 0) {
        buffer[0] = 0;
        return;
    }
    // One unit is held back for the terminator, which goes right after the last unit written;
    // capacity 1 stores the terminator alone.
    buffer[ConvertUTF8(text, buffer, capacity - 1)] = 0;
}

// ---- Copy and search

char16_t* WStrCpy(char16_t* dest, const char16_t* src)
{
    if (!dest)
        return nullptr;
    if (!src) {
        *dest = 0;
        return dest;
    }
    // The assignment is part of the test, so the terminator is copied too and dest stops on it.
    // The caller can append there without measuring again.
    while ((*dest = *src) != 0) {
        ++dest;
        ++src;
    }
    return dest;
}

// A source shorter than n also gets its terminator, which stays within the n units the caller has.
char16_t* WStrNCpy(char16_t* dest, const char16_t* src, int n)
{
    if (!dest)
        return nullptr;
    if (!src) {
        *dest = 0;
        return dest;
    }
    int i = 0;
    // The count is tested before the source is read, so a source of n or more units needs no
    // terminator. With n = 3, "abcd" stores "abc" unterminated, while "ab" also gets its zero at
    // index 2.
    for (; i < n && src[i]; ++i)
        dest[i] = src[i];
    if (i < n)
        dest[i] = 0;
    return dest + i;
}

void WStrCat(char16_t* dest, const char16_t* src)
{
    if (!dest || !src)
        return;
    // Walks dest from its start on each call. The source must not be dest itself or its tail,
    // because the copy would overwrite the terminator it has to find.
    WStrCpy(dest + WStrLen(dest), src);
}

const char16_t* WStrStr(const char16_t* text, const char16_t* pattern)
{
    if (!text || !pattern)
        return nullptr;
    if (!*pattern)
        return text;
    for (; *text; ++text) {
        const char16_t* a = text;
        const char16_t* b = pattern;
        // The end of the text also stops this loop, since *b is not zero here and cannot equal the
        // terminator.
        while (*b && *a == *b) {
            ++a;
            ++b;
        }
        if (!*b)
            return text;
    }
    return nullptr;
}

char16_t* WStrStr(char16_t* text, const char16_t* pattern)
{
    // The result points into the text the caller passed as writable, so dropping const gives no
    // new access.
    return const_cast<char16_t*>(WStrStr(static_cast<const char16_t*>(text), pattern));
}

// ---- Case

namespace {

// One run of units that share a mapping: every stride-th unit from first to last, both included.
// With first 0x100, last 0x12E, delta 1 and stride 2, 0x102 maps to 0x103 and 0x103 stays as it
// is. The stride must not be 0, because MapCase divides by it.
struct CaseRange {
    uint16_t first;
    uint16_t last;
    uint16_t delta;  // added modulo 0x10000
    uint8_t stride;
};

// Both ends belong to the range. The table must be in ascending order, because WStrIsDigit gives
// up at the first range that starts above the unit.
struct DigitRange {
    uint16_t first;
    uint16_t last;
};

#include "foundation/text_tables.inc"

template <size_t N>
constexpr char16_t MapCase(const CaseRange (&ranges)[N], char16_t unit)
{
    // The last range that starts at or before the unit; ranges never overlap.
    size_t lo = 0;
    // Finds the first range starting above the unit, so the candidate is the one before it. This
    // needs the table sorted by first.
    size_t hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (ranges[mid].first <= unit)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The unit lies below the first range, and there is no entry at lo - 1 to look at.
    if (lo == 0)
        return unit;
    const CaseRange& r = ranges[lo - 1];
    if (unit > r.last || (unit - r.first) % r.stride != 0)
        return unit;
    // The cast keeps the low 16 bits, which lets a large delta map downwards: 0x61 + 0xFFE0 is
    // 0x10041, stored as 0x41.
    return static_cast<char16_t>(unit + r.delta);
}

// Used for comparing, not for producing text; its table is separate from the lower-case one, so
// the two results may differ.
char16_t FoldCase(char16_t unit) { return MapCase(kFoldRanges, unit); }

// The lower case of Latin-1's letters (the accents of most tags that have any) without a search.
constexpr auto kLatinLower = [] {
    // Computed at compile time from the same ranges the search uses, so both ways through
    // WCharToLower agree.
    std::array<char16_t, 0x100> lower{};
    for (unsigned unit = 0; unit < lower.size(); ++unit)
        lower[unit] = MapCase(kLowerRanges, char16_t(unit));
    return lower;
}();

}  // namespace

// ASCII and Latin-1, most of every library text, without the table search (the tables map only A-Z
// and a-z in ASCII).
char16_t WCharToLower(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'A' && unit <= u'Z' ? char16_t(unit + 0x20) : unit;
    if (unit < kLatinLower.size())
        return kLatinLower[unit];
    return MapCase(kLowerRanges, unit);
}

void WUnitsToLower(char16_t* units, size_t count)
{
    // Eight units at a step: the ASCII ones (most units of file names, folders and tags) at once,
    // then the others of the step, if any, one by one.
    using Units = uint16_t __attribute__((vector_size(16)));
    char16_t* unit = units;
    char16_t* const end = units + count;
    for (; end - unit >= 8; unit += 8) {
        Units eight;
        // Loaded through memcpy because the caller's array is only aligned for 16-bit units, while
        // the vector type wants 16 bytes.
        std::memcpy(&eight, unit, sizeof eight);
        const Units wide = Units(eight >= 0x80);
        const Units upper = Units((eight >= uint16_t(u'A')) & (eight <= uint16_t(u'Z')));
        // Each comparison lane is all ones or all zeros, so the mask adds 0x20 to A-Z and 0
        // elsewhere: 0x51 becomes 0x71, while 0x31 stays.
        eight += upper & 0x20;
        std::memcpy(unit, &eight, sizeof eight);
        // The lane mask is read as two 64-bit words so that one test tells whether any of the
        // eight units is 0x80 or above.
        uint64_t any[2];
        std::memcpy(any, &wide, sizeof any);
        if (any[0] | any[1])
            for (int k = 0; k < 8; ++k)
                if (unit[k] >= 0x80)
                    unit[k] = WCharToLower(unit[k]);
    }
    // Handles the last units, at most seven, and the whole of a text shorter than eight.
    for (; unit < end; ++unit)
        *unit = WCharToLower(*unit);
}

char16_t WCharToUpper(char16_t unit)
{
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - 0x20) : unit;
    // Latin-1 has no array here, so every unit from 0x80 up goes through the search.
    return MapCase(kUpperRanges, unit);
}

char16_t* WStrToLower(char16_t* text)
{
    if (!text)
        return nullptr;
    for (char16_t* p = text; *p; ++p)
        *p = WCharToLower(*p);
    return text;
}

char16_t* WStrToUpper(char16_t* text)
{
    if (!text)
        return nullptr;
    for (char16_t* p = text; *p; ++p)
        *p = WCharToUpper(*p);
    return text;
}

bool WStrIsDigit(char16_t unit)
{
    for (const DigitRange& r : kDigitRanges) {
        if (unit < r.first)
            return false;
        if (unit <= r.last)
            return true;
    }
    return false;
}

// ---- Comparisons

int WStrNCmp(const char16_t* a, const char16_t* b, int n)
{
    // A count of 0 or less compares nothing and gives equal, even when one text is null.
    if (n <= 0 || a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<uint16_t>(a[i]) < static_cast<uint16_t>(b[i]) ? -1 : 1;
        // The units are equal here, so a zero ends both texts; going on would read past their
        // terminators.
        if (!a[i])
            break;
    }
    return 0;
}

namespace {

// Compares case-folded units; `n` below 0 means the whole texts.
int CompareFolded(const char16_t* a, const char16_t* b, int n)
{
    for (int i = 0; n < 0 || i < n; ++i) {
        char16_t fa = FoldCase(a[i]);
        char16_t fb = FoldCase(b[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
        if (!fa)
            break;
    }
    return 0;
}

}  // namespace

int WStrICmp(const char16_t* a, const char16_t* b)
{
    if (a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return CompareFolded(a, b, -1);
}

int WStrNICmp(const char16_t* a, const char16_t* b, int n)
{
    // A count below 1 must end here, because CompareFolded takes a negative one as "no limit".
    if (n <= 0 || a == b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    return CompareFolded(a, b, n);
}

// ---- Tokens

char16_t* WStrTok(char16_t* text, const char16_t* delimiters, char16_t** saved)
{
    if (!saved)
        return nullptr;
    // A null text continues from the saved position. That position is null once the text is used
    // up, so further calls keep returning null.
    char16_t* p = text ? text : *saved;
    if (!p)
        return nullptr;
    auto isDelimiter = [delimiters](char16_t unit) {
        // The set is read anew on each call, so it may change between tokens. A null set has no
        // delimiters and makes the rest of the text one token.
        for (const char16_t* d = delimiters; d && *d; ++d)
            if (*d == unit)
                return true;
        return false;
    };
    while (*p && isDelimiter(*p))
        ++p;
    if (!*p) {
        *saved = nullptr;
        return nullptr;
    }
    char16_t* token = p;
    while (*p && !isDelimiter(*p))
        ++p;
    // With "," the text "a,,b" gives "a" and saves the second comma; the next call skips that
    // comma and gives "b", and a third gives null.
    if (*p) {
        *p = 0;
        *saved = p + 1;
    } else {
        *saved = nullptr;
    }
    return token;
}

// ---- 8-bit code pages

namespace {

// The byte for `unit` in Mac OS Roman, or -1.
int MacRomanByte(char16_t unit)
{
    if (unit < 0x80)
        return unit;
    // The table index plus 0x80 is the byte, the reverse of the lookup in MacRomanToWStr.
    for (int i = 0; i < 128; ++i)
        if (kMacRomanHigh[i] == unit)
            return 0x80 + i;
    return -1;
}

// All-or-nothing encoding: the empty text when any unit has no byte.
template <typename ByteOf>
char* EncodeAllOrNothing(const char16_t* text, ByteOf byteOf)
{
    if (!text)
        return nullptr;
    int length = WStrLen(text);
    // Each unit becomes one byte, so the length plus a terminator is enough room.
    char* out = new char[length + 1];
    for (int i = 0; i < length; ++i) {
        int b = byteOf(text[i]);
        if (b < 0) {
            // The zero at the front hides the bytes already written. The caller still owns the
            // array and must release it, and can't tell this result from that of an empty text.
            out[0] = 0;
            return out;
        }
        out[i] = static_cast<char>(b);
    }
    out[length] = 0;
    return out;
}

template <typename UnitOf>
char16_t* Decode8Bit(const char* text, UnitOf unitOf)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char16_t* out = new char16_t[length + 1];
    // Without the unsigned cast, a byte from 0x80 up could arrive negative and miss its table
    // entry.
    for (size_t i = 0; i < length; ++i)
        out[i] = unitOf(static_cast<unsigned char>(text[i]));
    out[length] = 0;
    return out;
}

}  // namespace

char* WStrToMacRoman(const char16_t* text) { return EncodeAllOrNothing(text, MacRomanByte); }

char16_t* MacRomanToWStr(const char* text)
{
    return Decode8Bit(text, [](unsigned char b) -> char16_t { return b < 0x80 ? b : kMacRomanHigh[b - 0x80]; });
}

char* WStrToLatin1(const char16_t* text)
{
    // Encoding is strict ISO 8859-1 while Latin1ToWStr decodes code page 1252. U+20AC, which byte
    // 0x80 decodes to, is above 0xFF and so empties the result here.
    return EncodeAllOrNothing(text, [](char16_t unit) { return unit <= 0xFF ? int(unit) : -1; });
}

char16_t* Latin1ToWStr(const char* text)
{
    return Decode8Bit(text,
                      [](unsigned char b) -> char16_t { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b; });
}

char16_t* NumberToWStr(uint32_t value)
{
    char digits[16];
    int count = 0;
    // The body runs before the test so that 0 yields one digit. Digits come out lowest first, 305
    // as 5, 0, 3, and are reversed below; a 32-bit value has at most ten.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    char16_t* out = new char16_t[count + 1];
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<char16_t>(digits[count - 1 - i]);
    out[count] = 0;
    return out;
}

// ---- Formatting

int WStrVPrintf(char16_t* buffer, int capacity, const char16_t* format, va_list args)
{
    if (!buffer || capacity < 1)
        return 0;
    std::u16string text;
    if (!FormatUTF16(format, args, &text))
        return 0;
    // Cuts the result to leave room for the terminator: seven units into capacity 5 store four.
    // The return value is that cut count, not the full length.
    int count = static_cast<int>(text.size()) < capacity - 1 ? static_cast<int>(text.size()) : capacity - 1;
    std::memcpy(buffer, text.data(), count * sizeof(char16_t));
    buffer[count] = 0;
    return count;
}

int WStrPrintf(char16_t* buffer, int capacity, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int count = WStrVPrintf(buffer, capacity, format, args);
    va_end(args);
    return count;
}

int WStrSprintf(char16_t* buffer, const char16_t* format, ...)
{
    // Checked before va_start, so this early return has no va_end to pair with.
    if (!buffer)
        return 0;
    va_list args;
    va_start(args, format);
    std::u16string text;
    bool ok = FormatUTF16(format, args, &text);
    va_end(args);
    if (!ok)
        return 0;
    // The extra unit is the terminator, which c_str() guarantees. The return value leaves it out:
    // "abc" gives 3, where WStrFormatLength gives 4.
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return static_cast<int>(text.size());
}

int WStrVFormatLength(const char16_t* format, va_list args)
{
    std::u16string text;
    if (!FormatUTF16(format, args, &text))
        return 0;
    // An empty result gives 1, which keeps it apart from the 0 of a bad format. Treat args as used
    // up afterwards: measuring and then formatting needs a va_copy taken first.
    return static_cast<int>(text.size()) + 1;
}

int WStrFormatLength(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int length = WStrVFormatLength(format, args);
    va_end(args);
    return length;
}

char16_t* WStrFormatNew(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text;
    bool ok = FormatUTF16(format, args, &text);
    // Ends the argument list before the result is tested, so both ways out are covered.
    va_end(args);
    if (!ok)
        return nullptr;
    char16_t* out = new char16_t[text.size() + 1];
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return out;
}

// ---- Numbers

namespace {

// The range from tab to carriage return also covers line feed, vertical tab and form feed; other
// Unicode spaces do not count.
bool IsSpace(char16_t unit) { return unit == u' ' || (unit >= u'\t' && unit <= u'\r'); }

bool IsAsciiDigit(char16_t unit) { return unit >= u'0' && unit <= u'9'; }

// The C locale, for number parsing that must not follow the process locale.
locale_t CLocale()
{
    // Created once, on first use, and kept for the life of the process; the language makes this
    // initialisation thread-safe.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

// A number beyond the 32-bit range gives INT_MAX or INT_MIN.
int WStrToInt(const char16_t* text)
{
    if (!text)
        return 0;
    const char16_t* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = *p == u'-';
    if (*p == u'-' || *p == u'+')
        ++p;
    long long value = 0;
    for (; IsAsciiDigit(*p); ++p) {
        value = value * 10 + (*p - u'0');
        // The cap is one past INT_MAX so that its negation is exactly INT_MIN. It also keeps the
        // next multiplication by ten far inside long long. "-9999999999" gives INT_MIN, and
        // "2147483648" is brought down to INT_MAX at the end.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;  // saturate; keeps going past the digits
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

double WStrToDouble(const char16_t* text)
{
    if (!text)
        return 0.0;
    const char16_t* p = text;
    while (IsSpace(*p))
        ++p;
    // Copy the leading number (sign, digits, point, exponent) as ASCII; strtod_l reads it in the
    // C locale.
    std::string number;
    if (*p == u'-' || *p == u'+')
        number += static_cast<char>(*p++);
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while "-" and "."
    // give 0.0.
    int digits = 0;
    for (; IsAsciiDigit(*p); ++p, ++digits)
        number += static_cast<char>(*p);
    if (*p == u'.') {
        number += '.';
        for (++p; IsAsciiDigit(*p); ++p, ++digits)
            number += static_cast<char>(*p);
    }
    if (digits == 0)
        return 0.0;
    if (*p == u'e' || *p == u'E') {
        // The exponent is read ahead into its own string and joined only if it has a digit: "2e+"
        // reads as 2, "1.5e3x" as 1500.
        const char16_t* q = p + 1;
        std::string exponent = "e";
        if (*q == u'-' || *q == u'+')
            exponent += static_cast<char>(*q++);
        if (IsAsciiDigit(*q)) {
            for (; IsAsciiDigit(*q); ++q)
                exponent += static_cast<char>(*q);
            number += exponent;
        }
    }
    return strtod_l(number.c_str(), nullptr, CLocale());
}

// ---- Paths and streams

namespace {

// A UTF-8 copy of a UTF-16 path that releases itself.
class PathUTF8 {
public:
    explicit PathUTF8(const char16_t* path) : m_text(WStrToUTF8(path)) {}
    ~PathUTF8() { delete[] m_text; }
    // Not copyable, because two owners would release the same array.
    PathUTF8(const PathUTF8&) = delete;
    PathUTF8& operator=(const PathUTF8&) = delete;
    const char* Get() const { return m_text; }

private:
    char* m_text;
};

}  // namespace

FILE* FOpenExisting(const char* path, const char* mode)
{
    CheckNotRealtime("a file opening");
    if (!path || !mode)
        return nullptr;
    // These modes may create the file, so they skip the checks below.
    if (strchr(mode, 'w') || strchr(mode, 'a'))
        return std::fopen(path, mode);
    // Opened without blocking (a FIFO would wait for a writer); a FIFO, socket or device is refused (a
    // folder opens, as with fopen: its reads fail).
    int fd = open(path, (strchr(mode, '+') ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // Tests the descriptor already open rather than the path, so the answer concerns the very file
    // that will be read.
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        close(fd);
        // Set after close, which could itself change errno.
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking mode was needed only for the opening; it is cleared so that the stream's reads
    // and writes behave as with fopen.
    int flags = fcntl(fd, F_GETFL);
    FILE* stream = flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
    // On success the stream owns the descriptor and fclose releases it; on failure it is still
    // ours to close.
    if (!stream)
        close(fd);
    return stream;
}

FILE* WFOpen(const char16_t* path, const char16_t* mode)
{
    if (!path || !mode)
        return nullptr;
    PathUTF8 file(path);
    PathUTF8 how(mode);
    return FOpenExisting(file.Get(), how.Get());
}

int WRename(const char16_t* from, const char16_t* to)
{
    // This early return leaves errno untouched, so errno tells nothing about a null path.
    if (!from || !to)
        return -1;
    PathUTF8 a(from);
    PathUTF8 b(to);
    return std::rename(a.Get(), b.Get());
}

int WUnlink(const char16_t* path)
{
    if (!path)
        return -1;
    PathUTF8 file(path);
    return unlink(file.Get());
}

int WRmDir(const char16_t* path)
{
    if (!path)
        return -1;
    PathUTF8 folder(path);
    return rmdir(folder.Get());
}

void WMakeWritable(const char16_t* path)
{
    if (!path)
        return;
    PathUTF8 file(path);
    struct stat info;
    if (stat(file.Get(), &info) != 0)
        return;
    // The mask drops the file type bits, keeping permissions and special bits: 0100444 becomes
    // 0444 and then 0644. A failed chmod is not reported.
    if (!(info.st_mode & S_IWUSR))
        chmod(file.Get(), (info.st_mode & 07777) | S_IWUSR);
}

int WFPutString(const char16_t* text, FILE* stream)
{
    if (!text || !stream)
        return -1;
    size_t length = static_cast<size_t>(WStrLen(text));
    // Neither a terminator nor a byte order mark is written. An empty text writes 0 of 0 units and
    // counts as success.
    return std::fwrite(text, sizeof(char16_t), length, stream) == length ? 1 : -1;
}

int WFPutChar(char16_t unit, FILE* stream)
{
    if (!stream)
        return -1;
    // The unit is widened to a non-negative int, so even 0xFFFF returns as 65535 and differs from
    // -1.
    return std::fwrite(&unit, sizeof unit, 1, stream) == 1 ? unit : -1;
}

// Stops after a line feed, at the end of the stream or when capacity - 1 units are read.
// Returns: the buffer, or null (with the buffer empty) when not one unit could be read.
char16_t* WFGetLine(char16_t* buffer, int capacity, FILE* stream)
{
    if (!buffer || capacity < 1)
        return nullptr;
    // Emptied before the stream is tested, so a null stream also leaves a valid empty string.
    buffer[0] = 0;
    if (!stream)
        return nullptr;
    int count = 0;
    while (count < capacity - 1) {
        char16_t unit;
        // A single odd byte at the end of the stream does not make a unit and is dropped.
        if (std::fread(&unit, sizeof unit, 1, stream) != 1)
            break;
        buffer[count++] = unit;
        // The line feed is kept, which tells a whole line from a cut one. With capacity 4,
        // "abcdef" and a line feed arrive as "abc", "def" and the line feed alone.
        if (unit == u'\n')
            break;
    }
    buffer[count] = 0;
    // Capacity 1 leaves no room for a unit, so the result is null even when the stream holds more.
    return count > 0 ? buffer : nullptr;
}
