/*
 * Checks free functions on zero-terminated UTF-16 text: copying, comparing, case mapping, tokens,
 * encodings, number parsing, formatting, and file calls that take UTF-16 paths. Expected values
 * come from tables written here, from the golden code page tables of the included header, or from
 * snprintf run on the same arguments. Conversions return new arrays, which the tests pass to Take
 * or free with delete[]. One test switches the locale of the whole process, and the file tests
 * work in a temporary folder that their fixture makes and removes.
 */
#include "foundation/wstr.h"

#include "tests/foundation/codepage_golden.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Widens ASCII text to UTF-16.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Takes a new array from a conversion.
std::u16string Take(char16_t* text)
{
    // Null turns into a visible "<null>", so a failed conversion shows up as a mismatch and cannot
    // pass for an empty text.
    std::u16string result = text ? std::u16string(text) : u"<null>";
    delete[] text;
    return result;
}

std::string Take(char* text)
{
    std::string result = text ? std::string(text) : "<null>";
    delete[] text;
    return result;
}

}  // namespace

// ---- Length, copy, search

TEST(WStrTest, NullTextRules)
{
    // Null text counts as length 0 and as the number 0, while calls that return text hand the null
    // on, so callers can chain them without a check between.
    EXPECT_EQ(WStrLen(nullptr), 0);
    EXPECT_EQ(WStrDup(nullptr), nullptr);
    EXPECT_EQ(WStrToLower(nullptr), nullptr);
    EXPECT_EQ(WStrToUpper(nullptr), nullptr);
    EXPECT_EQ(WStrToUTF8(nullptr), nullptr);
    EXPECT_EQ(UTF8ToWStr(nullptr), nullptr);
    EXPECT_EQ(WStrToMacRoman(nullptr), nullptr);
    EXPECT_EQ(MacRomanToWStr(nullptr), nullptr);
    EXPECT_EQ(WStrToLatin1(nullptr), nullptr);
    EXPECT_EQ(Latin1ToWStr(nullptr), nullptr);
    EXPECT_EQ(WStrToInt(nullptr), 0);
    EXPECT_EQ(WStrToDouble(nullptr), 0.0);
    EXPECT_EQ(WStrStr(static_cast<const char16_t*>(nullptr), u"a"), nullptr);
}

TEST(WStrTest, CopyAndConcatenate)
{
    char16_t buffer[16];
    // The result points at the terminator rather than at the start, so a further copy can go on
    // from there.
    char16_t* end = WStrCpy(buffer, u"abc");
    EXPECT_EQ(end, buffer + 3);
    EXPECT_EQ(*end, 0);
    WStrCat(buffer, u"de");
    EXPECT_EQ(std::u16string(buffer), u"abcde");

    // The '#' filler makes an unwanted write visible: index 3 must still hold it after the cut
    // copy.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    char16_t* past = WStrNCpy(buffer, u"abcdef", 3);
    EXPECT_EQ(past, buffer + 3);
    EXPECT_EQ(std::u16string(buffer, 4), u"abc#");  // a cut copy gets no terminator
    past = WStrNCpy(buffer, u"xy", 5);
    EXPECT_EQ(past, buffer + 2);
    EXPECT_EQ(std::u16string(buffer), u"xy");  // a short source does
    // A null target gives null back. A null source acts as empty text: the target receives a
    // terminator at index 0 and is returned.
    EXPECT_EQ(WStrNCpy(nullptr, u"a", 2), nullptr);
    EXPECT_EQ(WStrNCpy(buffer, nullptr, 2), buffer);
    EXPECT_EQ(buffer[0], 0);

    char16_t* copy = WStrDup(u"dup");
    EXPECT_EQ(Take(copy), u"dup");
}

TEST(WStrTest, Search)
{
    const char16_t* text = u"one two two";
    EXPECT_EQ(WStrStr(text, u"two"), text + 4);
    EXPECT_EQ(WStrStr(text, u""), text);
    EXPECT_EQ(WStrStr(text, u"three"), nullptr);
    // From index 4 the pattern agrees for seven units and then meets the terminator, where the
    // search must give up instead of reading on.
    EXPECT_EQ(WStrStr(text, u"two two two"), nullptr);
    char16_t writable[] = u"abcabc";
    EXPECT_EQ(WStrStr(writable, u"ca"), writable + 2);
}

// ---- Comparisons

TEST(WStrTest, Comparisons)
{
    // One pointer serves as both arguments in the "same pointer" rows; its text is shorter than
    // the n of 4 passed with it.
    const char16_t* same = u"x";
    // The results are exactly -1, 0 or 1, not just a sign. Null sorts before any text, two nulls
    // are equal, and n = 0 gives 0 before null matters. Ignoring case, 'a' against 'B' gives -1,
    // though the raw units 97 and 66 would give 1. Lowering alone would not make the final ς equal
    // to Σ, since ς stays ς and Σ becomes σ. "STRASSE" and "straße" part at index 4, where s
    // (0x73) is below ß (0xDF).
    struct Case {
        const char* name;
        int got;
        int want;
    } cases[] = {
        {"cmp null first", WStrCmp(nullptr, u"a"), -1},
        {"cmp null second", WStrCmp(u"a", nullptr), 1},
        {"cmp both null", WStrCmp(nullptr, nullptr), 0},
        {"cmp prefix", WStrCmp(u"ab", u"abc"), -1},
        {"cmp greater", WStrCmp(u"b", u"abc"), 1},
        {"cmp unsigned units", WStrCmp(u"\uFFFF", u"a"), 1},
        {"ncmp within n", WStrNCmp(u"abc", u"abd", 2), 0},
        {"ncmp at n", WStrNCmp(u"abc", u"abd", 3), -1},
        {"ncmp zero n", WStrNCmp(nullptr, u"a", 0), 0},
        {"ncmp same pointer", WStrNCmp(same, same, 4), 0},
        {"ncmp null a", WStrNCmp(nullptr, u"a", 1), -1},
        {"ncmp null b", WStrNCmp(u"a", nullptr, 1), 1},
        {"ncmp shorter text", WStrNCmp(u"ab", u"abc", 5), -1},
        {"icmp equal", WStrICmp(u"Deck A", u"dECK a"), 0},
        {"icmp folds then orders", WStrICmp(u"a", u"B"), -1},
        {"icmp folds then orders 2", WStrICmp(u"b", u"A"), 1},
        {"icmp accented", WStrICmp(u"ÉCOLE", u"école"), 0},
        {"icmp greek final sigma", WStrICmp(u"ΣΟΦΟΣ", u"σοφος"), 0},
        {"icmp cyrillic", WStrICmp(u"ЖУК", u"жук"), 0},
        {"icmp no full folding", WStrICmp(u"STRASSE", u"straße"), -1},
        {"icmp same pointer", WStrICmp(same, same), 0},
        {"icmp null a", WStrICmp(nullptr, u"a"), -1},
        {"icmp null b", WStrICmp(u"a", nullptr), 1},
        {"icmp prefix", WStrICmp(u"AB", u"abc"), -1},
        {"nicmp within n", WStrNICmp(u"ABC", u"abd", 2), 0},
        {"nicmp at n", WStrNICmp(u"ABC", u"abd", 3), -1},
        {"nicmp shorter text", WStrNICmp(u"AB", u"ab", 5), 0},
        {"nicmp zero n", WStrNICmp(u"a", u"b", 0), 0},
        {"nicmp null a", WStrNICmp(nullptr, u"a", 1), -1},
        {"nicmp null b", WStrNICmp(u"a", nullptr, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

// ---- Case

TEST(WStrTest, SimpleCaseMapping)
{
    // One unit maps to exactly one unit, so text keeps its length and can be changed in place. The
    // mappings need not be inverses: ς goes up to Σ, which comes down as σ, and ẞ goes down to ß,
    // which has no way back up. Surrogates map to themselves, which keeps pairs whole.
    struct Case {
        char16_t unit;
        char16_t lower;
        char16_t upper;
    } cases[] = {
        {u'A', u'a', u'A'},
        {u'z', u'z', u'Z'},
        {u'1', u'1', u'1'},
        {u'@', u'@', u'@'},  // the neighbours of the ASCII letters stay
        {u'[', u'[', u'['},
        {u'`', u'`', u'`'},
        {u'{', u'{', u'{'},
        {u'Z', u'z', u'Z'},
        {u'a', u'a', u'A'},
        {u'\u00C9', u'\u00E9', u'\u00C9'},  // É
        {u'\u00FF', u'\u00FF', u'\u0178'},  // ÿ -> Ÿ, far away
        {u'\u0100', u'\u0101', u'\u0100'},  // Latin Extended-A pairs
        {u'\u0101', u'\u0101', u'\u0100'},
        {u'\u0130', u'i', u'\u0130'},                            // İ: simple lower mapping is plain i
        {u'\u0131', u'\u0131', u'I'},                            // ı
        {u'\u00DF', u'\u00DF', u'\u00DF'},                       // ß has no one-unit upper case
        {u'\u1E9E', u'\u00DF', u'\u1E9E'},                       // ẞ
        {u'\u03A3', u'\u03C3', u'\u03A3'},                       // Σ
        {u'\u03C2', u'\u03C2', u'\u03A3'},                       // ς
        {u'\u1F80', u'\u1F80', u'\u1F88'},                       // ᾀ: upper by its title-case form
        {u'\u0416', u'\u0436', u'\u0416'},                       // Ж
        {u'\u10A0', u'\u2D00', u'\u10A0'},                       // Georgian
        {u'\uFF21', u'\uFF41', u'\uFF21'},                       // fullwidth A
        {char16_t(0xD801), char16_t(0xD801), char16_t(0xD801)},  // surrogates stay
        {u'\u4E2D', u'\u4E2D', u'\u4E2D'},                       // Han
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.unit));
        EXPECT_EQ(WCharToLower(c.unit), c.lower);
        EXPECT_EQ(WCharToUpper(c.unit), c.upper);
    }
    char16_t text[] = u"Déjà Vu – ΣΟΦΟΣ";
    // The change happens in the given array, and its own pointer comes back, so this result must
    // not be freed.
    EXPECT_EQ(WStrToLower(text), text);
    // The last Σ becomes σ and not ς, because each unit is mapped without regard to its place in
    // the word.
    EXPECT_EQ(std::u16string(text), u"déjà vu – σοφοσ");
    EXPECT_EQ(WStrToUpper(text), text);
    EXPECT_EQ(std::u16string(text), u"DÉJÀ VU – ΣΟΦΟΣ");
}

// Runs of units lowered at once give what WCharToLower gives each unit, wherever a unit that is not
// ASCII falls among them, and leave the units around the run alone.
TEST(WStrTest, UnitsLowerAsEachUnitDoes)
{
    // Besides ordinary text this holds the edges of both ASCII letter ranges with their
    // neighbours, and 0x7F, the last ASCII unit.
    const std::u16string ascii = u"@AZ[`az{09 Deep HOUSE/Track_01.MP3\x7F";
    // These include 0x80, the first unit past ASCII, and İ, whose lower case is an ASCII letter.
    // The zero is there because the call works by count and must not take it for the end of the
    // text.
    const char16_t others[] = {u'\u00C9', u'\u03A3', u'\u0130', char16_t(0x80), char16_t(0xD801), u'\0'};
    for (char16_t other : others)
        for (size_t at = 0; at <= ascii.size(); at += 3) {
            std::u16string text = ascii + ascii;
            text.insert(at, 1, other);
            // Nine starts shift the run by 0 to 16 bytes, and the inner loop tries each length up
            // to the end. Code that handles several units at a time is thus met at different
            // alignments and with all sizes of remainder.
            for (size_t first = 0; first < 9; ++first)
                for (size_t count = 0; first + count <= text.size(); ++count) {
                    std::u16string expected = text;
                    for (size_t i = first; i < first + count; ++i)
                        expected[i] = WCharToLower(expected[i]);
                    std::u16string lowered = text;
                    WUnitsToLower(lowered.data() + first, count);
                    // The whole text is compared, so a write outside the run fails too. ASSERT
                    // stops at the first mismatch, which would otherwise repeat through the nested
                    // loops.
                    ASSERT_EQ(lowered, expected)
                        << "unit " << int(other) << " at " << at << ", units " << first << " to " << first + count;
                }
        }
}

TEST(WStrTest, DecimalDigitSet)
{
    // Decimal digits of other scripts count, such as U+0663, the Arabic-Indic three. That does not
    // make them parse: WStrToInt gives 0 for the same unit.
    for (char16_t unit : {u'0', u'9', u'\u0663', u'\u06F5', u'\u0966', u'\uFF10', u'\uFF19', u'\uABF9'})
        EXPECT_TRUE(WStrIsDigit(unit)) << static_cast<int>(unit);
    // '/' and ':' sit on either side of the ASCII digits, and U+FF1A follows the fullwidth nine.
    // Superscript two, circled one and one half have a numeric value but are not decimal digits.
    for (char16_t unit : {u'/', u':', u'a', u'\u00B2', u'\u2460', u'\u00BD', u'\uFF1A', u'\0'})
        EXPECT_FALSE(WStrIsDigit(unit)) << static_cast<int>(unit);
}

// ---- Tokens

TEST(WStrTest, TokensSkipEmptyFieldsAndScansDoNotDisturbEachOther)
{
    // Tokens are ended inside the given text, so it has to be a writable array and must outlive
    // the tokens.
    char16_t outer[] = u",,a,,b,";
    char16_t inner[] = u"x y";
    char16_t* outerSaved = nullptr;
    char16_t* innerSaved = nullptr;
    // The first call passes the text and later ones pass null with the same saved pointer. The
    // position lives only in that pointer, so two scans can overlap as long as each has its own.
    // In ",,a,,b," the runs of commas yield no empty tokens, leaving "a" and "b".
    char16_t* token = WStrTok(outer, u",", &outerSaved);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::u16string(token), u"a");
    // A nested scan in the middle of the outer one.
    EXPECT_EQ(std::u16string(WStrTok(inner, u" ", &innerSaved)), u"x");
    EXPECT_EQ(std::u16string(WStrTok(nullptr, u" ", &innerSaved)), u"y");
    EXPECT_EQ(WStrTok(nullptr, u" ", &innerSaved), nullptr);
    token = WStrTok(nullptr, u",", &outerSaved);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(std::u16string(token), u"b");
    EXPECT_EQ(WStrTok(nullptr, u",", &outerSaved), nullptr);
    // Asking again after the end must keep giving null.
    EXPECT_EQ(WStrTok(nullptr, u",", &outerSaved), nullptr);

    char16_t only[] = u";;;";
    char16_t* saved = nullptr;
    EXPECT_EQ(WStrTok(only, u";", &saved), nullptr);
    char16_t several[] = u"a; b";
    // The delimiters form a set, not a sequence: the ';' and the space after "a" are skipped
    // together although the set names them the other way round.
    EXPECT_EQ(std::u16string(WStrTok(several, u" ;", &saved)), u"a");
    EXPECT_EQ(std::u16string(WStrTok(nullptr, u" ;", &saved)), u"b");
    // With neither a text nor a saved position there is nothing to scan, and the result is null.
    EXPECT_EQ(WStrTok(nullptr, u",", nullptr), nullptr);
}

// ---- UTF-8

TEST(WStrTest, UTF8Decoding)
{
    // One bad sequence rejects the whole text. An overlong form spends more bytes than its value
    // needs: C0 AF carries 0x2F, which fits in one byte, and F0 8F BF BF carries U+FFFF, which
    // fits in three. ED A0 80 to ED BF BF would be the surrogates U+D800 to U+DFFF, refused even
    // as a pair. F4 8F BF BF is U+10FFFF, the last code point, so F4 90 80 80 would be U+110000.
    struct Case {
        const char* name;
        const char* utf8;
        const char16_t* want;  // null: rejected
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"empty", "", u""},
        {"two bytes", "\xC3\xA9", u"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"largest BMP", "\xEF\xBF\xBF", u"\uFFFF"},
        {"four bytes", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"smallest two bytes", "\xC2\x80", u"\u0080"},
        {"overlong two bytes", "\xC0\xAF", nullptr},
        {"overlong two bytes C1", "\xC1\xBF", nullptr},
        {"overlong three bytes", "\xE0\x80\xAF", nullptr},
        {"overlong four bytes", "\xF0\x80\x80\xAF", nullptr},
        {"overlong four bytes BMP", "\xF0\x8F\xBF\xBF", nullptr},
        {"high surrogate", "\xED\xA0\x80", nullptr},
        {"low surrogate", "\xED\xBF\xBF", nullptr},
        {"encoded pair", "\xED\xA0\xBD\xED\xBE\xB5", nullptr},
        {"past U+10FFFF", "\xF4\x90\x80\x80", nullptr},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", nullptr},
        {"lead FF", "a\xFF", nullptr},
        {"lone continuation", "a\x80z", nullptr},
        {"truncated two", "a\xC3", nullptr},
        {"truncated three", "\xE2\x82", nullptr},
        {"truncated four", "\xF0\x9F\x8E", nullptr},
        {"cut by ascii", "\xE2\x82x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t* got = UTF8ToWStr(c.utf8);
        // Only the first unit is '#'. It shows that the call really writes a terminator for empty
        // and rejected text instead of leaving the buffer alone.
        char16_t buffer[8] = {u'#'};
        UTF8ToWStrBuffer(c.utf8, buffer, 8);
        if (c.want) {
            // The string built on the next line needs a non-null pointer.
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::u16string(got), c.want);
            EXPECT_EQ(std::u16string(buffer), c.want);
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(buffer[0], 0);  // invalid text gives the empty string
        }
        delete[] got;
    }
}

TEST(WStrTest, UTF8IntoBufferKeepsCapacityMinusOne)
{
    char16_t buffer[5];
    UTF8ToWStrBuffer("0123456789", buffer, 5);
    // The capacity counts the terminator, so 5 leaves room for four units.
    EXPECT_EQ(std::u16string(buffer), u"0123");
    // A pair that does not fit whole is left out.
    UTF8ToWStrBuffer("abc\xF0\x9F\x8E\xB5", buffer, 5);
    // After "abc" one unit is free before the terminator, but the pair needs two. Storing half of
    // it would leave a lone surrogate.
    EXPECT_EQ(std::u16string(buffer), u"abc");
    UTF8ToWStrBuffer(nullptr, buffer, 5);
    EXPECT_EQ(buffer[0], 0);
    UTF8ToWStrBuffer("x", nullptr, 5);  // does nothing
    // A capacity of 1 has room for the terminator alone.
    UTF8ToWStrBuffer("x", buffer, 1);
    EXPECT_EQ(buffer[0], 0);
}

TEST(WStrTest, UTF8Encoding)
{
    // Encoding does not reject bad text as decoding does: each lone surrogate becomes U+FFFD, the
    // bytes EF BF BD. Two literals are split before "b" because b is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        const char* name;
        const char16_t* text;
        const char* want;
    } cases[] = {
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00E9", "\xC3\xA9"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {"largest", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high",
         u"a\xD83C"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone low", u"\xDFB5", "\xEF\xBF\xBD"},
        {"high at the end", u"a\xD83C", "a\xEF\xBF\xBD"},
        {"reversed pair", u"\xDFB5\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 exposes a call that does not store the length.
        int length = -1;
        char* got = WStrToUTF8(c.text, &length);
        // The stored length includes the terminator: 4 for the three bytes of U+20AC.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.want)) + 1);
        EXPECT_EQ(Take(got), c.want);
    }
}

// ---- 8-bit code pages, against Python's codecs

TEST(WStrTest, MacRomanAndCp1252DecodeEveryByteLikePython)
{
    char bytes[256];
    // Byte 0 would end the text and is left out, so byte b sits at index b - 1. The golden tables
    // are indexed by the byte itself, hence the shift in the comparisons below.
    for (int b = 1; b < 256; ++b)
        bytes[b - 1] = static_cast<char>(b);
    bytes[255] = 0;
    char16_t* mac = MacRomanToWStr(bytes);
    char16_t* cp1252 = Latin1ToWStr(bytes);
    // The loop indexes up to 254, so a result of the wrong length must end the test here. It also
    // proves that no byte decodes to zero or to two units.
    ASSERT_EQ(WStrLen(mac), 255);
    ASSERT_EQ(WStrLen(cp1252), 255);
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(mac[b - 1], kGoldenMacRomanDecode[b]);
        EXPECT_EQ(cp1252[b - 1], kGoldenCp1252Decode[b]);
    }
    delete[] mac;
    delete[] cp1252;
    // Latin1ToWStr reads bytes as code page 1252, where 0x80 is the euro sign. WStrToLatin1 has no
    // byte for that sign, so the two calls are not inverses for it.
    EXPECT_EQ(Take(Latin1ToWStr("\x80")), u"\u20AC");
    // Code page 1252 leaves these five bytes undefined; each passes through as the unit of the
    // same number.
    EXPECT_EQ(Take(Latin1ToWStr("\x81\x8D\x8F\x90\x9D")), u"\u0081\u008D\u008F\u0090\u009D");
}

TEST(WStrTest, EncodingsMatchPythonForEveryLatin1CodePoint)
{
    for (int u = 1; u < 256; ++u) {
        SCOPED_TRACE(u);
        char16_t text[] = {static_cast<char16_t>(u), 0};
        std::string mac = Take(WStrToMacRoman(text));
        // A negative table entry marks a code point without a Mac OS Roman byte. The expected
        // result is then empty text, not null.
        if (kGoldenMacRomanEncode[u] < 0)
            EXPECT_EQ(mac, "");
        else
            EXPECT_EQ(mac, std::string(1, static_cast<char>(kGoldenMacRomanEncode[u])));
        EXPECT_EQ(Take(WStrToLatin1(text)), std::string(1, static_cast<char>(kGoldenLatin1Encode[u])));
    }
    // Every character Mac OS Roman has encodes back to its byte.
    for (int b = 0x80; b < 256; ++b) {
        // The other direction starts from the decode table and so also covers characters above
        // U+00FF.
        char16_t text[] = {kGoldenMacRomanDecode[b], 0};
        EXPECT_EQ(Take(WStrToMacRoman(text)), std::string(1, static_cast<char>(b))) << b;
    }
}

TEST(WStrTest, EightBitEncodingIsAllOrNothing)
{
    EXPECT_EQ(Take(WStrToMacRoman(u"\u00E9")), "\x8E");
    // One unit without a byte empties the whole result, so "caf" is lost as well. Take would show
    // "<null>" if the call returned null.
    EXPECT_EQ(Take(WStrToMacRoman(u"caf\u00E9 \u4E2D")), "");
    EXPECT_EQ(Take(WStrToMacRoman(u"\u20AC\u2122")), "\xDB\xAA");
    EXPECT_EQ(Take(WStrToLatin1(u"caf\u00E9")), "caf\xE9");
    EXPECT_EQ(Take(WStrToLatin1(u"\u20AC")), "");
    EXPECT_EQ(Take(WStrToLatin1(u"price \u20AC5")), "");
    EXPECT_EQ(Take(WStrToLatin1(u"")), "");
}

TEST(WStrTest, NumberToText)
{
    EXPECT_EQ(Take(NumberToWStr(0)), u"0");
    EXPECT_EQ(Take(NumberToWStr(7)), u"7");
    EXPECT_EQ(Take(NumberToWStr(1000)), u"1000");
    // The largest 32-bit unsigned value would come out as -1 if it were treated as signed.
    EXPECT_EQ(Take(NumberToWStr(4294967295u)), u"4294967295");
}

// ---- Numbers

TEST(WStrTest, ParsesLeadingNumbers)
{
    // Spaces and one sign may come first, and parsing ends at the first unit that is not an ASCII
    // digit. Without digits the result is 0. Values out of range stop at the limit instead of
    // wrapping: 99999999999 gives INT32_MAX.
    struct IntCase {
        const char16_t* text;
        int want;
    } ints[] = {
        {u"  -42abc", -42},
        {u"abc", 0},
        {u"", 0},
        {u"+17", 17},
        {u"\t\n 8 9", 8},
        {u"-", 0},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"99999999999", INT32_MAX},
        {u"-99999999999999999999", INT32_MIN},
        {u"\u0663", 0},
        {u"007", 7},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(WStrToInt(c.text), c.want) << std::string(c.text, c.text + WStrLen(c.text));

    // The longest valid beginning counts. An exponent without digits is dropped, so "7e+" is 7. A
    // point needs a digit on at least one side: ".5" and "5." parse, "." gives 0. The word "inf"
    // is not a number here, yet a value too large for a double, such as 1e400, becomes HUGE_VAL.
    struct DoubleCase {
        const char16_t* text;
        double want;
    } doubles[] = {
        {u"1.5e2", 150.0}, {u"  -0.25xyz", -0.25}, {u".5", 0.5},  {u"5.", 5.0},         {u"+3", 3.0},
        {u"2E-3", 0.002},  {u"7e", 7.0},           {u"7e+", 7.0}, {u"1,5", 1.0},        {u"abc", 0.0},
        {u".", 0.0},       {u"-.e1", 0.0},         {u"inf", 0.0}, {u"1e400", HUGE_VAL},
    };
    for (const DoubleCase& c : doubles)
        EXPECT_EQ(WStrToDouble(c.text), c.want) << std::string(c.text, c.text + WStrLen(c.text));
}

// ---- Formatting

namespace {

// Formats the same arguments with snprintf and with our engine and compares.
template <typename... Args>
void ExpectLikeSnprintf(const char* format, Args... args)
{
    // The longest row is 1e308 under "%+f": a sign, 309 digits, the point and six decimals, 317
    // characters. A new row that outgrew the array would be cut here and no longer match.
    char expected[512];
    int n = std::snprintf(expected, sizeof expected, format, args...);
    ASSERT_GE(n, 0);
    // Widen turns each byte into one unit, so formats and results in this helper must be ASCII.
    std::u16string wideFormat = Widen(format);
    char16_t* got = WStrFormatNew(wideFormat.c_str(), args...);
    // A failed ASSERT leaves only this helper, so the caller's loops go on to the next format.
    ASSERT_NE(got, nullptr) << format;
    EXPECT_EQ(Take(got), Widen(expected)) << format;
    // snprintf does not count the terminator and WStrFormatLength does, hence n + 1.
    EXPECT_EQ(WStrFormatLength(wideFormat.c_str(), args...), n + 1) << format;
}

}  // namespace

TEST(WStrTest, IntegerFormatsMatchPrintf)
{
    const char* formats[] = {"%d",       "%i",    "%5d",   "%-5d|",   "%05d", "%+d",   "% d",  "%.3d", "%8.3d",
                             "%-+8.3d|", "%.0d",  "%+.0d", "%x",      "%X",   "%#x",   "%#X",  "%#o",  "%o",
                             "%u",       "%#.0o", "%08x",  "%-#10x|", "%c",   "%0+6d", "% 05i"};
    int values[] = {0, 1, -1, 42, -42, 65, 2147483647, INT32_MIN, 0xBEEF};
    for (const char* format : formats)
        for (int value : values) {
            // For %c only 1 to 127 can be compared: zero would end the text, and larger values are
            // one byte to snprintf but a UTF-16 unit here.
            if (format[std::strlen(format) - 1] == 'c' && (value <= 0 || value > 127))
                continue;
            ExpectLikeSnprintf(format, value);
        }
    // The smallest long long is written as a subtraction because its positive counterpart does not
    // fit the type.
    ExpectLikeSnprintf("%lld %llu %llx", -9223372036854775807LL - 1, 18446744073709551615ULL, 0x123456789ABCDEFULL);
    ExpectLikeSnprintf("%ld %lu", -1234567890123L, 1234567890123UL);
    ExpectLikeSnprintf("%zu %zd %zx", size_t(123456789012), ssize_t(-5), size_t(255));
    // The length modifiers cut the int argument: 70000 - 65536 = 4464 for h and 300 - 256 = 44 for
    // hh.
    ExpectLikeSnprintf("%hd %hu %hhd %hhu", 70000, 70000, 300, 300);
    // Each star takes an int ahead of the value, width before precision. The last group has width
    // 7, precision 5 and value -42, which gives " -00042".
    ExpectLikeSnprintf("%*d|%-*d|%.*d|%*.*d", 6, 42, 6, 42, 4, 42, 7, 5, -42);
    ExpectLikeSnprintf("%*d|%.*d", -6, 42, -3, 42);  // negative width: left; negative precision: none
    // How a pointer prints is left to the C library, so this row ties the engine to the library
    // the test runs with.
    ExpectLikeSnprintf("%p %p %10p", reinterpret_cast<void*>(0x1234), static_cast<void*>(nullptr),
                       reinterpret_cast<void*>(0xABC));
    ExpectLikeSnprintf("100%% of %d%%", 5);
}

TEST(WStrTest, FloatFormatsMatchPrintf)
{
    const char* formats[] = {"%f",   "%lf",    "%.0f",  "%.1f", "%.2f",   "%10.3f", "%-10.3f|", "%010.3f",
                             "%+f",  "% f",    "%#.0f", "%e",   "%.0e",   "%#.0e",  "%.3E",     "%12.4e",
                             "%g",   "%G",     "%.0g",  "%.1g", "%.3g",   "%.10g",  "%#g",      "%#.3g",
                             "%10g", "%-12G|", "%+g",   "%F",   "%015.2e"};
    // The values sit on the edges of the rules. 0.5 and 2.5 round to the even digit under %.0f,
    // giving 0 and 2. %g changes to an exponent below 0.0001 and at a million, so 123456 stays
    // plain and 1234567 becomes 1.23457e+06. 9.9999999 carries into a second digit, -0.0 must keep
    // its sign, and infinities are padded with spaces even under the 0 flag. 5e-324 is the
    // smallest positive double.
    double values[] = {0.0,
                       -0.0,
                       1.0,
                       -1.5,
                       0.125,
                       0.5,
                       2.5,
                       1e-5,
                       0.0001,
                       123456.0,
                       1234567.0,
                       3.14159265358979,
                       -2.718281828e-10,
                       1e100,
                       6.02214076e23,
                       9.9999999,
                       0.00001234,
                       1.0 / 0.0,
                       -1.0 / 0.0,
                       1e308,
                       5e-324};
    for (const char* format : formats)
        for (double value : values)
            ExpectLikeSnprintf(format, value);
    // Forty decimals go far beyond the digits that identify a double, so the engine must produce
    // the exact expansion of the stored value, not zeros after the 17th digit.
    ExpectLikeSnprintf("%.40f", 0.1);
    ExpectLikeSnprintf("%.17g", 0.1);
    ExpectLikeSnprintf("%5.1f|%-8.3e|%g", 99.95, 0.00098765, 100000.0);
    char16_t* nan = WStrFormatNew(u"%f %5.1F|%-5e|", std::nan(""), std::nan(""), -std::nan(""));
    // NaN is checked against fixed text. %F gives capitals, the width still pads, so NAN in five
    // places gets two spaces, and the sign bit prints as a minus.
    EXPECT_EQ(Take(nan), u"nan   NAN|-nan |");
}

TEST(WStrTest, TextConversions)
{
    // The arrays are made while the table is initialised, and Take frees each one in the loop, so
    // a row's result can be read only once. Width counts UTF-16 units: é is two bytes but gets
    // three spaces under %4s. Precision of %s counts input bytes: three bytes of "ab\xC3\xA9" cut
    // the last character, which becomes U+FFFD. Unlike UTF8ToWStr, formatting replaces bad bytes
    // and does not fail. Null text prints as "(null)".
    struct Case {
        const char* name;
        char16_t* got;
        const char16_t* want;
    } cases[] = {
        {"utf16", WStrFormatNew(u"[%S]", u"Käse"), u"[Käse]"},
        {"utf16 width", WStrFormatNew(u"[%6S|%-6S]", u"ab", u"ab"), u"[    ab|ab    ]"},
        {"utf16 precision", WStrFormatNew(u"[%.2S]", u"abcdef"), u"[ab]"},
        {"utf16 wide form", WStrFormatNew(u"[%ls]", u"wide"), u"[wide]"},
        {"utf16 null", WStrFormatNew(u"[%S]", static_cast<const char16_t*>(nullptr)), u"[(null)]"},
        {"utf8", WStrFormatNew(u"[%s]", "K\xC3\xA4se \xF0\x9F\x8E\xB5"), u"[Käse \U0001F3B5]"},
        {"utf8 bad bytes", WStrFormatNew(u"[%s]", "a\xFF\xC3"), u"[a\uFFFD\uFFFD]"},
        {"utf8 width counts units", WStrFormatNew(u"[%4s]", "\xC3\xA9"), u"[   é]"},
        {"utf8 precision bounds bytes", WStrFormatNew(u"[%.3s]", "ab\xC3\xA9"), u"[ab\uFFFD]"},
        {"utf8 null", WStrFormatNew(u"[%s]", static_cast<const char*>(nullptr)), u"[(null)]"},
        {"unit", WStrFormatNew(u"[%c%3c]", u'\u20AC', u'x'), u"[€  x]"},
        {"non-ASCII format text", WStrFormatNew(u"Σ=%d €", 3), u"Σ=3 €"},
        {"key", WStrFormatNew(u"%S%d_%d", u"fx_wet", 1, 3), u"fx_wet1_3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Take(c.got), c.want);
    }
    // %.3s may be given an array without terminator.
    const char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(Take(WStrFormatNew(u"%.3s", unterminated)), u"abc");
    EXPECT_EQ(Take(WStrFormatNew(u"%.3S", u"xyz")), u"xyz");
}

TEST(WStrTest, BadFormatsFailWithoutWriting)
{
    // These formats break off inside a conversion, name one that is not supported, or ask for a
    // huge width or precision. %n is refused as well, since in printf it stores through a pointer
    // instead of printing.
    const char16_t* formats[] = {u"%",   u"abc %", u"%k",        u"%n",         u"%5",  u"%-",
                                 u"%.3", u"%ll",   u"%1000001d", u"%.2000000f", nullptr};
    for (const char16_t* format : formats) {
        SCOPED_TRACE(format ? std::string(format, format + WStrLen(format)) : "null");
        char16_t buffer[8] = u"keep";
        int unused = 0;
        EXPECT_EQ(WStrPrintf(buffer, 8, format, 1, &unused), 0);
        // WStrSprintf takes no capacity, so the format has to be refused before any unit is
        // stored.
        EXPECT_EQ(WStrSprintf(buffer, format, 1, &unused), 0);
        EXPECT_EQ(std::u16string(buffer), u"keep");
        // Here 0 always means failure, because a good format counts at least its terminator. A 0
        // from WStrPrintf can also mean that nothing fitted.
        EXPECT_EQ(WStrFormatLength(format, 1, &unused), 0);
        EXPECT_EQ(WStrFormatNew(format, 1, &unused), nullptr);
    }
    char16_t buffer[8] = u"keep";
    // The limit also holds for a width that arrives as an argument and is not visible in the
    // format.
    EXPECT_EQ(WStrPrintf(buffer, 8, u"%*d", 2000000, 1), 0);
    EXPECT_EQ(std::u16string(buffer), u"keep");
}

TEST(WStrTest, BufferFormattingCutsAtCapacity)
{
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // The result is the number of units stored, not the 6 that were needed as snprintf would
    // report. To notice a cut, callers have to ask WStrFormatLength.
    EXPECT_EQ(WStrPrintf(buffer, 4, u"%S%d", u"abc", 123), 3);  // 6 units, capacity 4
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // Index 4 is the first unit past the given capacity and must keep its filler.
    EXPECT_EQ(buffer[4], u'#');
    EXPECT_EQ(WStrPrintf(buffer, 1, u"abc"), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(WStrPrintf(buffer, 16, u"%d-%d", 12, 34), 5);
    EXPECT_EQ(std::u16string(buffer), u"12-34");
    EXPECT_EQ(WStrSprintf(buffer, u"%S%d", u"abc", 123), 6);
    EXPECT_EQ(std::u16string(buffer), u"abc123");
    // "key12_3" has seven units, and the terminator makes 8.
    EXPECT_EQ(WStrFormatLength(u"%S%d_%d", u"key", 12, 3), 8);
    // A key sized from the formatted length is never cut.
    int size = WStrFormatLength(u"%S%d_%d", u"OSTRA_Beats_", 123, 45);
    std::u16string key(size, u'#');
    EXPECT_EQ(WStrPrintf(key.data(), size, u"%S%d_%d", u"OSTRA_Beats_", 123, 45), size - 1);
    // The string object still includes the terminator in its size, so it is compared through
    // c_str().
    EXPECT_EQ(std::u16string(key.c_str()), u"OSTRA_Beats_123_45");
}

namespace {

// Switches the process to a locale with a decimal comma, building one from the system's locale
// sources into a temporary folder when none is installed. Returns: false when none can be had.
bool UseCommaLocale(std::string* locpath)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
        if (std::setlocale(LC_ALL, name))
            return true;
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/nuvio_locale_XXXXXX";
    // The path is handed out only once the folder exists. Even after a later failure the caller
    // can go by a non-empty path to know that there is something to remove.
    if (!mkdtemp(folder))
        return false;
    *locpath = folder;
    std::string command = "localedef -i de_DE -f UTF-8 " + *locpath + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) > 1)  // 1: built with warnings
        return false;
    // glibc looks for locales in the folder named by LOCPATH, so it must be set before the next
    // setlocale call.
    setenv("LOCPATH", folder, 1);
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

}  // namespace

TEST(WStrTest, NumbersStayInTheCLocaleWhateverTheProcessLocale)
{
    std::string locpath;
    bool switched = UseCommaLocale(&locpath);
    if (!switched) {
        // A failed attempt may have left a folder behind, which is removed here because the skip
        // ends the test.
        std::setlocale(LC_ALL, "C");
        if (!locpath.empty())
            std::filesystem::remove_all(locpath);
        GTEST_SKIP() << "no locale with a decimal comma is available";
    }
    char native[32];
    std::snprintf(native, sizeof native, "%.2f", 1.5);
    EXPECT_STREQ(native, "1,50");  // the switch took effect
    // Neither the decimal comma nor digit grouping may reach our output.
    EXPECT_EQ(Take(WStrFormatNew(u"%.2f %e %g %d", 1.5, 1.5, 0.25, 1234567)), u"1.50 1.500000e+00 0.25 1234567");
    EXPECT_EQ(WStrToDouble(u"1.5e2"), 150.0);
    // The comma ends the number even while the locale uses it as the decimal sign.
    EXPECT_EQ(WStrToDouble(u"2,5"), 2.0);
    // The locale belongs to the whole process and would change later tests. The checks above use
    // EXPECT, so a failed one still gets here.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    if (!locpath.empty())
        std::filesystem::remove_all(locpath);
}

// ---- Paths and streams

class WFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/nuvio_wstr_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        // The name is taken after mkdtemp has filled in its final characters.
        m_folder = folder;
    }
    // Removing the folder with its contents also clears files left by a test that stopped early.
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The UTF-16 path of `name` (UTF-8) in the test folder.
    std::u16string Path(const std::string& name)
    {
        char16_t* text = UTF8ToWStr((m_folder + "/" + name).c_str());
        return Take(text);
    }

    // Kept as UTF-8 so that tests can reach the same files through plain system calls and check
    // the UTF-16 functions independently.
    std::string m_folder;
};

TEST_F(WFileTest, WritesReadsRenamesAndDeletesUnderUnicodeNames)
{
    std::u16string path = Path("K\xC3\xA4se \xE2\x82\xAC.txt");
    FILE* file = WFOpen(path.c_str(), u"wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(WFPutString(u"line one\n", file), 1);
    EXPECT_EQ(WFPutChar(u'\u00E9', file), 0xE9);
    EXPECT_EQ(WFPutChar(u'\n', file), u'\n');
    EXPECT_EQ(WFPutString(u"tail", file), 1);
    std::fclose(file);
    struct stat info;
    EXPECT_EQ(stat((m_folder + "/K\xC3\xA4se \xE2\x82\xAC.txt").c_str(), &info), 0);  // UTF-8 on disk
    // Each unit takes two bytes: 9 + 2 + 4 = 15 units make 30 bytes. The exact size also rules out
    // a byte order mark and any change to the line ends.
    EXPECT_EQ(info.st_size, 2 * (9 + 2 + 4));

    file = WFOpen(path.c_str(), u"rb");
    ASSERT_NE(file, nullptr);
    char16_t line[32];
    // The line keeps its newline, so a result without one means a full buffer or the end of the
    // file.
    EXPECT_EQ(WFGetLine(line, 32, file), line);
    EXPECT_EQ(std::u16string(line), u"line one\n");
    EXPECT_EQ(WFGetLine(line, 32, file), line);
    EXPECT_EQ(std::u16string(line), u"\u00E9\n");
    // A capacity of 3 leaves two units and the terminator. The rest of the line is not lost: the
    // next call returns "il".
    EXPECT_EQ(WFGetLine(line, 3, file), line);  // a full buffer stops the line
    EXPECT_EQ(std::u16string(line), u"ta");
    EXPECT_EQ(WFGetLine(line, 32, file), line);
    EXPECT_EQ(std::u16string(line), u"il");
    // At the end the result is null and the buffer is emptied, so an old line cannot be taken for
    // a new one.
    EXPECT_EQ(WFGetLine(line, 32, file), nullptr);  // nothing left
    EXPECT_EQ(line[0], 0);
    std::fclose(file);

    EXPECT_EQ(WFOpen(Path("missing").c_str(), u"rb"), nullptr);
    std::u16string renamed = Path("\xCE\xA3.txt");
    EXPECT_EQ(WRename(path.c_str(), renamed.c_str()), 0);
    // The first call moved the file away, so repeating it fails with -1. The repeated WUnlink and
    // WRmDir below fail the same way.
    EXPECT_EQ(WRename(path.c_str(), renamed.c_str()), -1);
    EXPECT_EQ(WUnlink(renamed.c_str()), 0);
    EXPECT_EQ(WUnlink(renamed.c_str()), -1);

    std::u16string folder = Path("\xC3\xBC");
    // The folder is made by a plain system call under its UTF-8 name, so WRmDir must arrive at the
    // same bytes.
    ASSERT_EQ(mkdir((m_folder + "/\xC3\xBC").c_str(), 0755), 0);
    EXPECT_EQ(WRmDir(folder.c_str()), 0);
    EXPECT_EQ(WRmDir(folder.c_str()), -1);
}

TEST_F(WFileTest, MakeWritableSetsOnlyTheOwnerWriteBit)
{
    // The owner write bit 0200 is added and the other bits stay: 0444 becomes 0644 and 0555
    // becomes 0755. A mode that already has it does not change.
    struct Case {
        mode_t before;
        mode_t after;
    } cases[] = {{0444, 0644}, {0644, 0644}, {0400, 0600}, {0555, 0755}, {0600, 0600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::string name = m_folder + "/f";
        FILE* file = std::fopen(name.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
        // The mode is set after creation because the mode of a new file depends on the umask.
        ASSERT_EQ(chmod(name.c_str(), c.before), 0);
        WMakeWritable(Path("f").c_str());
        struct stat info;
        ASSERT_EQ(stat(name.c_str(), &info), 0);
        // st_mode also holds the file type, which the mask removes.
        EXPECT_EQ(info.st_mode & 07777, c.after);
        // Each row starts with a newly created file, so no mode carries over from the row before.
        unlink(name.c_str());
    }
    WMakeWritable(Path("missing").c_str());  // no file: nothing happens
}
