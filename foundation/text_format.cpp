/*
 * Turns a printf-style UTF-16 format and its argument list into text appended to a string. The
 * main loop copies literal runs, parses each conversion into a Spec, fetches one argument by its
 * length modifier and hands it to an emitter. Numbers become an ASCII prefix and body that
 * EmitField pads, while strings and characters become UTF-16 units that EmitText pads. The
 * emitters append straight to the caller's string, so the loop notes its starting size and cuts
 * back to it when any step fails.
 */
#include "foundation/text_format.h"

#include "foundation/utf8_decode.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>

namespace {

enum class Length { None, Char, Short, Long, LongLong, Size, Max, PtrDiff, LongDouble };

// One parsed conversion, built afresh for each '%'. Width is never negative here: a negative '*'
// width becomes the left flag plus its absolute value.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Length length = Length::None;
};

void Append(std::u16string* out, std::string_view ascii)
{
    // Widens byte by byte, which is right only for ASCII. Callers pass signs, digits, exponents
    // and fixed words; user text goes through EmitText instead.
    for (char c : ascii)
        out->push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

// Writes prefix (sign, 0x) and body padded to the width: spaces on the left, spaces on the right
// with '-', or zeros between prefix and body with '0' when `zeroAllowed`.
void EmitField(std::u16string* out, const Spec& spec, std::string_view prefix, std::string_view body, bool zeroAllowed)
{
    int length = static_cast<int>(prefix.size() + body.size());
    int pad = spec.width > length ? spec.width - length : 0;
    // Left is tested before zero, so '-' wins when both flags are given. With width 8, prefix "-"
    // and body "42" the pad is 5, giving "-42     ", "-0000042" or "     -42".
    if (spec.left) {
        Append(out, prefix);
        Append(out, body);
        out->append(pad, u' ');
    } else if (spec.zero && zeroAllowed) {
        Append(out, prefix);
        out->append(pad, u'0');
        Append(out, body);
    } else {
        out->append(pad, u' ');
        Append(out, prefix);
        Append(out, body);
    }
}

// Pads text by its count of UTF-16 units, so a surrogate pair uses two columns of the width. The
// '0' flag has no effect here; padding is spaces.
void EmitText(std::u16string* out, const Spec& spec, const char16_t* text, size_t count)
{
    size_t pad = spec.width > static_cast<int>(count) ? spec.width - count : 0;
    if (!spec.left)
        out->append(pad, u' ');
    out->append(text, count);
    if (spec.left)
        out->append(pad, u' ');
}

// A minus always shows, and '+' takes precedence over the space flag.
const char* SignOf(bool negative, const Spec& spec)
{
    if (negative)
        return "-";
    if (spec.plus)
        return "+";
    if (spec.space)
        return " ";
    return "";
}

// d i u x X o. `negative` only for the signed conversions.
void EmitInteger(std::u16string* out, const Spec& spec, char conversion, uint64_t magnitude, bool negative)
{
    int base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    // Octal is the longest form used: a 64-bit value needs 22 digits, so to_chars cannot run out
    // of room and its error code need not be checked.
    char digits[64];
    auto result = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    std::string body(digits, result.ptr);
    if (conversion == 'X')
        for (char& c : body)
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
    // An explicit precision of 0 prints the value 0 as no digits at all; the width still pads, and
    // "%#.0o" gets its single 0 back below.
    if (spec.precision == 0 && magnitude == 0)
        body.clear();
    // Precision is a minimum digit count and leaves the sign out, because the sign sits in the
    // prefix: "%.5d" of -42 gives "-00042".
    if (spec.precision > static_cast<int>(body.size()))
        body.insert(0, spec.precision - body.size(), '0');
    std::string prefix;
    bool isSigned = conversion == 'd' || conversion == 'i';
    if (isSigned)
        prefix = SignOf(negative, spec);
    // Runs after the precision zeros so that no second zero is added: 8 gives "010" with "%#o" and
    // also with "%#.3o", where the precision already supplied the leading 0.
    if (spec.alt && conversion == 'o' && (body.empty() || body[0] != '0'))
        body.insert(0, 1, '0');
    // Zero gets no 0x, as in C. Keeping 0x in the prefix lets zero padding go between it and the
    // digits: "%#06x" of 255 gives "0x00ff".
    if (spec.alt && base == 16 && magnitude != 0)
        prefix = conversion == 'X' ? "0X" : "0x";
    // A given precision turns the '0' flag off, so "%08.3d" of 5 is padded with spaces: "
    // 005".
    EmitField(out, spec, prefix, body, spec.precision < 0);
}

// Digits of |value| in fixed or scientific notation with `precision` digits after the point.
// Returns: false when the result does not fit the buffer (cannot happen for the sizes used).
bool ToChars(std::string* text, double value, bool scientific, int precision)
{
    // The largest double has 309 digits before the point, so 400 spare characters cover them, the
    // point and any exponent on top of the requested fraction digits.
    text->resize(static_cast<size_t>(precision) + 400);
    auto result = std::to_chars(text->data(), text->data() + text->size(), value,
                                scientific ? std::chars_format::scientific : std::chars_format::fixed, precision);
    if (result.ec != std::errc())
        return false;
    text->resize(result.ptr - text->data());
    return true;
}

// Removes zeros at the end of the fraction, and the point when nothing follows it.
void TrimFraction(std::string* text)
{
    // The exponent is set aside first, so that its own zeros survive: "1.500e+10" splits into
    // "1.500" and "e+10" and comes back as "1.5e+10".
    size_t exponent = text->find('e');
    std::string tail = exponent == std::string::npos ? std::string() : text->substr(exponent);
    std::string mantissa = text->substr(0, exponent);
    // Without a point the zeros at the end are part of the integer, so "100" must stay as it is.
    if (mantissa.find('.') != std::string::npos) {
        while (!mantissa.empty() && mantissa.back() == '0')
            mantissa.pop_back();
        if (!mantissa.empty() && mantissa.back() == '.')
            mantissa.pop_back();
    }
    *text = mantissa + tail;
}

// Supplies the point that '#' demands, placing it before an exponent if there is one: "3" becomes
// "3." and "1e+05" becomes "1.e+05".
void EnsurePoint(std::string* text)
{
    if (text->find('.') != std::string::npos)
        return;
    size_t exponent = text->find('e');
    text->insert(exponent == std::string::npos ? text->size() : exponent, 1, '.');
}

// f F e E g G, produced by std::to_chars so the process locale never changes the point.
bool EmitFloat(std::u16string* out, const Spec& spec, char conversion, double value)
{
    bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    // Setting bit 0x20 lowers an ASCII letter, so the branches below need to tell only f, e and g
    // apart.
    char kind = static_cast<char>(conversion | 0x20);
    // The sign bit is read rather than comparing with 0, so negative zero prints as "-0.000000".
    // The digits are then made from the absolute value, which keeps a second minus out of the
    // body.
    std::string prefix = SignOf(std::signbit(value), spec);
    double magnitude = std::fabs(value);
    std::string body;
    // Handled before any digits are made, and never zero-padded: "%05f" of infinity gives "  inf".
    // Precision and '#' do not apply.
    if (std::isnan(value) || std::isinf(value)) {
        body = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        EmitField(out, spec, prefix, body, false);
        return true;
    }
    int precision = spec.precision < 0 ? 6 : spec.precision;
    if (kind == 'f') {
        if (!ToChars(&body, magnitude, false, precision))
            return false;
        if (spec.alt && precision == 0)
            body += '.';
    } else if (kind == 'e') {
        if (!ToChars(&body, magnitude, true, precision))
            return false;
        if (spec.alt && precision == 0)
            EnsurePoint(&body);
    } else {
        // %g: the exponent X of the %e form with P significant digits picks fixed (P > X >= -4)
        // or scientific notation, then zeros at the end of the fraction go unless '#'.
        int significant = precision == 0 ? 1 : precision;
        if (!ToChars(&body, magnitude, true, significant - 1))
            return false;
        // The exponent is read from the rounded text, since rounding can raise it: 999999.5 with
        // six digits becomes "1.00000e+06", so X is 6 and the result is "1e+06".
        int exponent = std::atoi(body.c_str() + body.find('e') + 1);
        if (significant > exponent && exponent >= -4) {
            // Since P > X, this precision is never negative. For 1234.5 with P = 6, X is 3, so two
            // fraction digits give "1234.50", which TrimFraction cuts to "1234.5". For 0.00001, X
            // is -5 and the scientific text already in `body` is kept.
            if (!ToChars(&body, magnitude, false, significant - 1 - exponent))
                return false;
        }
        if (spec.alt)
            EnsurePoint(&body);
        else
            TrimFraction(&body);
    }
    // The exponent mark is the only letter a finite number can hold here; infinity and NaN chose
    // their case earlier.
    if (upper)
        for (char& c : body)
            if (c == 'e')
                c = 'E';
    EmitField(out, spec, prefix, body, true);
    return true;
}

// One UTF-8 sequence from at most `available` bytes; an invalid or cut sequence takes one byte and
// gives U+FFFD. Returns: the bytes taken.
size_t DecodeLenient(const unsigned char* p, size_t available, uint32_t* codePoint)
{
    size_t taken = DecodeUTF8Sequence(p, available, codePoint);
    // Taking one byte on failure guarantees that the caller's loop advances, and lets decoding
    // resume at the very next byte. The caller must have at least one byte left.
    if (taken == 0) {
        *codePoint = 0xFFFD;
        return 1;
    }
    return taken;
}

// %s: UTF-8 text; the precision, as in C, bounds the bytes read.
void EmitUTF8(std::u16string* out, const Spec& spec, const char* text)
{
    if (!text)
        text = "(null)";
    // With a precision, strnlen stops at that many bytes, so the text needs no terminator if it is
    // at least that long. A limit that falls inside a multi-byte sequence leaves a cut sequence,
    // which shows as U+FFFD.
    size_t bytes = spec.precision < 0 ? std::strlen(text) : strnlen(text, spec.precision);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    std::u16string units;
    for (size_t i = 0; i < bytes;) {
        uint32_t cp;
        i += DecodeLenient(p + i, bytes - i, &cp);
        if (cp >= 0x10000) {
            // Splits a code point above U+FFFF into a surrogate pair. U+1F600 leaves 0xF600, whose
            // high bits give 0xD83D and low ten bits 0xDE00.
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    // Padding comes after the conversion, so the width counts UTF-16 units although the precision
    // counted bytes.
    EmitText(out, spec, units.data(), units.size());
}

// %S: UTF-16 text; the precision bounds the units read.
void EmitUTF16(std::u16string* out, const Spec& spec, const char16_t* text)
{
    if (!text) {
        static const char16_t kNull[] = u"(null)";
        text = kNull;
    }
    size_t count = 0;
    // The precision is tested before the unit is read, so text without a terminator is not read
    // past the limit.
    while ((spec.precision < 0 || count < static_cast<size_t>(spec.precision)) && text[count])
        ++count;
    EmitText(out, spec, text, count);
}

// Reads decimal digits at `*p`. Returns: false when the number passes kMaxFormatField.
bool ReadNumber(const char16_t** p, int* value)
{
    // No digits at all is a success with value 0, which is how a missing width becomes 0 and "%.f"
    // gets precision 0.
    int n = 0;
    while (**p >= u'0' && **p <= u'9') {
        n = n * 10 + (**p - u'0');
        // Checking after each digit also keeps `n` from overflowing: it is at most 1000000 before
        // a step, so at most 10000009 after it.
        if (n > kMaxFormatField)
            return false;
        ++*p;
    }
    *value = n;
    return true;
}

}  // namespace

bool FormatUTF16(const char16_t* format, va_list args, std::u16string* out)
{
    if (!format || !out)
        return false;
    va_list ap;
    va_copy(ap, args);
    // Text already in `out` lies before this mark; both the rollback and the size limit count from
    // here.
    size_t start = out->size();
    bool ok = true;
    const char16_t* p = format;
    while (ok && *p) {
        if (*p != u'%') {
            const char16_t* run = p;
            while (*p && *p != u'%')
                ++p;
            out->append(run, p - run);
        } else {
            ++p;
            Spec spec;
            // Flags may come in any order and repeat. A '0' here is always the flag, so the width
            // that follows cannot start with 0.
            for (;; ++p) {
                if (*p == u'-')
                    spec.left = true;
                else if (*p == u'+')
                    spec.plus = true;
                else if (*p == u' ')
                    spec.space = true;
                else if (*p == u'#')
                    spec.alt = true;
                else if (*p == u'0')
                    spec.zero = true;
                else
                    break;
            }
            if (*p == u'*') {
                ++p;
                // Held as long long because negating the smallest int would overflow an int.
                long long width = va_arg(ap, int);
                if (width < 0) {
                    spec.left = true;
                    width = -width;
                }
                if (width > kMaxFormatField) {
                    ok = false;
                    // Leaves the main loop, not the function, so va_end and the rollback still
                    // run. The other early failures in the parsing do the same.
                    break;
                }
                spec.width = static_cast<int>(width);
            } else if (!ReadNumber(&p, &spec.width)) {
                ok = false;
                break;
            }
            if (*p == u'.') {
                ++p;
                if (*p == u'*') {
                    ++p;
                    int precision = va_arg(ap, int);
                    if (precision > kMaxFormatField) {
                        ok = false;
                        break;
                    }
                    // A negative '*' precision counts as none given, so the conversion falls back
                    // to its default.
                    spec.precision = precision < 0 ? -1 : precision;
                } else if (!ReadNumber(&p, &spec.precision)) {
                    ok = false;
                    break;
                }
            }
            switch (*p) {
            case u'h':
                spec.length = Length::Short;
                if (*++p == u'h') {
                    spec.length = Length::Char;
                    ++p;
                }
                break;
            case u'l':
                spec.length = Length::Long;
                if (*++p == u'l') {
                    spec.length = Length::LongLong;
                    ++p;
                }
                break;
            case u'z':
                spec.length = Length::Size;
                ++p;
                break;
            case u'j':
                spec.length = Length::Max;
                ++p;
                break;
            case u't':
                spec.length = Length::PtrDiff;
                ++p;
                break;
            case u'L':
                spec.length = Length::LongDouble;
                ++p;
                break;
            default:
                break;
            }
            // At the end of the format this is the terminator. It is not stepped over, so nothing
            // past it is read, and the default case below reports the failure.
            char16_t conversion = *p;
            if (conversion)
                ++p;
            switch (conversion) {
            case u'd':
            case u'i': {
                long long v;
                switch (spec.length) {
                case Length::Char:
                    // Variadic calls promote char and short to int, so an int is fetched and then
                    // narrowed: "%hhd" of 300 prints 44.
                    v = static_cast<signed char>(va_arg(ap, int));
                    break;
                case Length::Short:
                    v = static_cast<short>(va_arg(ap, int));
                    break;
                case Length::Long:
                    v = va_arg(ap, long);
                    break;
                case Length::LongLong:
                case Length::LongDouble:
                    v = va_arg(ap, long long);
                    break;
                case Length::Size:
                    v = va_arg(ap, ssize_t);
                    break;
                case Length::Max:
                    v = va_arg(ap, intmax_t);
                    break;
                case Length::PtrDiff:
                    v = va_arg(ap, ptrdiff_t);
                    break;
                default:
                    v = va_arg(ap, int);
                    break;
                }
                // Negating in unsigned arithmetic also works for the smallest value, which has no
                // positive counterpart in long long: it yields 9223372036854775808.
                uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                EmitInteger(out, spec, static_cast<char>(conversion), magnitude, v < 0);
                break;
            }
            case u'u':
            case u'x':
            case u'X':
            case u'o': {
                unsigned long long v;
                switch (spec.length) {
                case Length::Char:
                    v = static_cast<unsigned char>(va_arg(ap, unsigned));
                    break;
                case Length::Short:
                    v = static_cast<unsigned short>(va_arg(ap, unsigned));
                    break;
                case Length::Long:
                    v = va_arg(ap, unsigned long);
                    break;
                case Length::LongLong:
                case Length::LongDouble:
                    v = va_arg(ap, unsigned long long);
                    break;
                case Length::Size:
                    v = va_arg(ap, size_t);
                    break;
                case Length::Max:
                    v = va_arg(ap, uintmax_t);
                    break;
                case Length::PtrDiff:
                    v = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t));
                    break;
                default:
                    v = va_arg(ap, unsigned);
                    break;
                }
                EmitInteger(out, spec, static_cast<char>(conversion), v, false);
                break;
            }
            case u'f':
            case u'F':
            case u'e':
            case u'E':
            case u'g':
            case u'G': {
                // A long double must be fetched as its own type to keep the argument list in step;
                // it is then formatted with the precision of a double.
                double v = spec.length == Length::LongDouble ? static_cast<double>(va_arg(ap, long double))
                                                             : va_arg(ap, double);
                ok = EmitFloat(out, spec, static_cast<char>(conversion), v);
                break;
            }
            case u'c': {
                char16_t unit = static_cast<char16_t>(va_arg(ap, int));
                EmitText(out, spec, &unit, 1);
                break;
            }
            case u's':
                // %ls is the wide form; our wide text is UTF-16.
                if (spec.length == Length::Long)
                    EmitUTF16(out, spec, va_arg(ap, const char16_t*));
                else
                    EmitUTF8(out, spec, va_arg(ap, const char*));
                break;
            case u'S':
                EmitUTF16(out, spec, va_arg(ap, const char16_t*));
                break;
            case u'p': {
                const void* pointer = va_arg(ap, const void*);
                if (!pointer) {
                    EmitField(out, spec, "", "(nil)", false);
                } else {
                    char digits[32];
                    auto result =
                        std::to_chars(digits, digits + sizeof digits, reinterpret_cast<uintptr_t>(pointer), 16);
                    EmitField(out, spec, "0x", std::string_view(digits, result.ptr - digits), false);
                }
                break;
            }
            case u'%':
                out->push_back(u'%');
                break;
            default:  // unknown conversion, %n, or the format ended after '%'
                ok = false;
                break;
            }
        }
        // Checked after every literal run or conversion, and counts only what this call appended.
        if (out->size() - start >= static_cast<size_t>(INT_MAX))
            ok = false;
    }
    va_end(ap);
    if (!ok)
        out->resize(start);
    return ok;
}
