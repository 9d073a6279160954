/*
 * Checks how raw ID3 genre texts become readable names and how tag bytes in several encodings
 * become UTF-16. GenreOf binds a formatter to a temporary owner tag, sets the raw text and hands
 * the result to Take. The formatter gives a text only with both an owner and a raw text. Other
 * tests call the static helpers directly, and Take frees what they return.
 */
#include "metadata/id3_genre.h"
#include "metadata/id3_tag_file.h"
#include "song_test_support.h"

#include "foundation/wstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Frees the buffer with delete[] once copied, so the pointer must not be used afterwards. Null
// becomes a marker text that compares like a string.
std::u16string Take(char16_t* text)
{
    if (!text)
        return u"<null>";
    std::u16string s(text);
    delete[] text;
    return s;
}

// A negative length has raw measured up to its terminator; UTF-16 input contains zero bytes, so
// its length must be passed.
std::u16string GenreOf(const char* raw, int encoding = CID3TagFile::kLatin1, int length = -1)
{
    CID3TagFile owner;
    CID3V2GenreFormatter f(&owner, 0x0300);
    f.SetRawText(reinterpret_cast<const uint8_t*>(raw), length < 0 ? int(strlen(raw)) : length);
    return Take(f.GetText(encoding));
}

TEST(ID3Genre, RawTextsShowTheListNameOrTheTextItself)
{
    // (200) has no list name and (17 is not closed, so both show unchanged. A doubled opening
    // bracket shrinks to one, so ((Live)) shows (Live)).
    struct Case {
        const char* raw;
        const char16_t* shown;
    } cases[] = {
        {"(17)", u"Rock"},
        {"17", u"Rock"},
        {"(17)Rock", u"Rock"},
        {"(17", u"(17"},
        {"(200)", u"(200)"},
        {"Rock", u"Rock"},
        {"((Live))", u"(Live))"},
        {"(147)", u"Synthpop"},
        {"()", u"()"},
        {"(17)(18)", u"Rock"},
        {"Drum ((Live)", u"Drum (Live)"},
        {"(((x", u"((x"},
    };
    for (auto& c : cases)
        EXPECT_EQ(GenreOf(c.raw), c.shown) << c.raw;
}

TEST(ID3Genre, UTF16RawWithOddLengthLosesItsLastByte)
{
    // Two mark bytes, four characters of two bytes and the stray x make 11 bytes.
    const char raw[] = {'\xFF', '\xFE', 'R', 0, 'o', 0, 'c', 0, 'k', 0, 'x'};
    EXPECT_EQ(GenreOf(raw, CID3TagFile::kUTF16, sizeof raw), u"Rock");
    const char be[] = {0, '(', 0, '1', 0, '7', 0, ')'};
    EXPECT_EQ(GenreOf(be, CID3TagFile::kUTF16BE, sizeof be), u"Rock");
}

TEST(ID3Genre, NoOwnerOrNoRawTextGivesNull)
{
    CID3V2GenreFormatter lone(nullptr, 0x0300);
    lone.SetRawText(reinterpret_cast<const uint8_t*>("Rock"), 4);
    EXPECT_EQ(lone.GetText(0), nullptr);
    CID3TagFile owner;
    CID3V2GenreFormatter empty(&owner, 0x0300);
    empty.SetRawText(nullptr, 3);
    EXPECT_EQ(empty.GetText(0), nullptr);
    EXPECT_EQ(empty.GetRawLength(), 0u);
}

TEST(ID3Genre, EscapeDoublesBracketsAndStripUndoesIt)
{
    EXPECT_EQ(Take(CID3V2GenreFormatter::Escape(u"Drum (Live)")), u"Drum ((Live)");
    EXPECT_EQ(Take(CID3V2GenreFormatter::Escape(u"")), u"");
    EXPECT_EQ(CID3V2GenreFormatter::Escape(nullptr), nullptr);
    for (const char16_t* text : {u"(a)(b)", u"((", u"x(y(z"}) {
        // Stripping returns a buffer of its own, so the escaped one is freed separately.
        char16_t* escaped = CID3V2GenreFormatter::Escape(text);
        EXPECT_EQ(Take(CID3TagFile::StripGenreEscapes(escaped)), text);
        delete[] escaped;
    }
}

TEST(ID3Genre, ChangedComparesWithoutCase)
{
    ServiceLog::Install();
    CID3TagFile owner;
    CID3V2GenreFormatter f(&owner, 0x0300);
    f.SetRawText(reinterpret_cast<const uint8_t*>("(17)"), 4);
    CLocalTestSong song(u"/x/a.mp3");
    EXPECT_TRUE(f.IsChanged(&song, 0x0300, 0));  // song has no genre, the tag has one
    song.SetGenre(WStrDup(u"rock"));
    EXPECT_FALSE(f.IsChanged(&song, 0x0300, 0));
    song.SetGenre(WStrDup(u"Pop"));
    EXPECT_TRUE(f.IsChanged(&song, 0x0300, 0));
    // The same differing genre counts as unchanged for version 0x0100.
    EXPECT_FALSE(f.IsChanged(&song, 0x0100, 0));
    EXPECT_FALSE(f.IsChanged(nullptr, 0x0300, 0));
}

TEST(ID3Genre, ID3v1ByteReferences)
{
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("(17)")), u"Rock");
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("(147)")), u"Synthpop");
    // 147 still has a name; one more gives null instead of a text.
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("(148)")), u"<null>");
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("(-1)")), u"<null>");
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("(x)Tail")), u"Tail");
    EXPECT_EQ(Take(CID3TagFile::GenreFromReference("Jazz")), u"Jazz");
    EXPECT_EQ(Take(CID3V2GenreFormatter::GetGenreName(141)), u"Christian Rock ");
    EXPECT_EQ(Take(CID3V2GenreFormatter::GetGenreName(-1)), u"<null>");
}

TEST(ID3Text, ConvertsEachEncoding)
{
    auto conv = [](std::initializer_list<uint8_t> b, int enc) {
        std::basic_string<uint8_t> bytes(b);
        return Take(CID3TagFile::ConvertText(bytes.data(), int(bytes.size()), enc));
    };
    EXPECT_EQ(conv({0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00}, 1), u"AB");
    EXPECT_EQ(conv({0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42}, 1), u"AB");
    // There is no mark here; the zero byte leading each pair shows big-endian order.
    EXPECT_EQ(conv({0x00, 0x41, 0x00, 0x42}, 1), u"AB");
    EXPECT_EQ(conv({0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, 2), u"A");
    EXPECT_EQ(conv({0x41, 0xE9, 0x00, 0x42}, 0), u"A\u00E9");
    EXPECT_EQ(conv({0xC3, 0xA9, 0x21}, 3), u"\u00E9!");
    // Half a UTF-8 character gives an empty string, not null, as does the unknown encoding below.
    EXPECT_EQ(conv({0xC3}, 3), u"");
    EXPECT_EQ(conv({0x41}, 7), u"");
}

}  // namespace
