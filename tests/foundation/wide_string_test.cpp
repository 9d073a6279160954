/*
 * Exercises CWideString through its public calls: construction, search, slices, edits, copies,
 * moves and formatting. Each test builds its own strings, so no state passes from one to the next.
 * Text copies a value out by its length, and ExpectValid checks what must hold after an edit: a
 * non-null buffer with a zero unit at index GetLength(). In several tables the calls run while the
 * array is being initialised, and the loop below only compares the stored results.
 */
#include "foundation/wide_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The length is passed because a copy from the pointer alone would end at a zero unit inside the
// string.
std::u16string Text(const CWideString& s) { return std::u16string(s.GetString(), s.GetLength()); }

void ExpectValid(const CWideString& s)
{
    // A failed ASSERT leaves only this helper, not the calling test; it keeps the next line from
    // reading through a null pointer.
    ASSERT_NE(s.GetString(), nullptr);
    EXPECT_EQ(s.GetString()[s.GetLength()], 0);
}

}  // namespace

TEST(CWideStringTest, AbsentOrInvalidSourcesGiveTheEmptyString)
{
    const char16_t* nullText = nullptr;
    // The cast and the typed nullText choose between the char and char16_t constructors, which a
    // bare nullptr could not. One bad sequence discards the whole text: "ab\xC0\x80" gives length
    // 0, not "ab".
    CWideString cases[] = {
        CWideString(),
        CWideString(static_cast<const char*>(nullptr)),
        CWideString("\xC3"),        // cut sequence
        CWideString("ab\xC0\x80"),  // overlong NUL
        CWideString(nullText),
        CWideString(nullText, 5),
        CWideString(u"abc", 0),
        CWideString(u"abc", -2),
    };
    for (const CWideString& s : cases) {
        ExpectValid(s);
        EXPECT_EQ(s.GetLength(), 0);
        EXPECT_EQ(s.GetString()[0], 0);
    }
}

TEST(CWideStringTest, ConstructsFromUTF8AndUTF16)
{
    CWideString fromUTF8("K\xC3\xA4se \xF0\x9F\x8E\xB5");  // "Käse " and U+1F3B5
    EXPECT_EQ(Text(fromUTF8), u"K\u00E4se \U0001F3B5");
    // K, ä, s, e and the space take one unit each, so 5 + 2 = 7.
    EXPECT_EQ(fromUTF8.GetLength(), 7);  // the pair counts as two units
    CWideString units(u"abcdef", 3);
    EXPECT_EQ(Text(units), u"abc");
    ExpectValid(units);
    // The caller owns the returned array and must free it with delete[].
    char* utf8 = fromUTF8.ToUTF8();
    EXPECT_STREQ(utf8, "K\xC3\xA4se \xF0\x9F\x8E\xB5");
    delete[] utf8;
}

TEST(CWideStringTest, NullTextLeavesTheStringAndComparesNeitherWay)
{
    const char16_t* nullText = nullptr;
    CWideString s(u"abc");
    s = nullText;
    EXPECT_EQ(Text(s), u"abc");
    s += nullText;
    EXPECT_EQ(Text(s), u"abc");
    EXPECT_EQ(Text(s + nullText), u"abc");
    // Against null both operators are false, so neither may be written as the negation of the
    // other.
    EXPECT_FALSE(s == nullText);
    EXPECT_FALSE(s != nullText);
    EXPECT_TRUE(s == u"abc");
    EXPECT_TRUE(s != u"abd");
    // "ab" agrees with the first two units of "abc"; only the length tells them apart.
    EXPECT_TRUE(s != u"ab");
}

TEST(CWideStringTest, FindAndReverseFind)
{
    const CWideString s(u"abcabc");
    // A negative start counts as 0, and a start past the end finds nothing. Empty text matches at
    // each start from 0 up to the length, hence 6 at start 6 but -1 at start 7, while null text
    // never matches. ReverseFind gives the index where the last match begins: 3 for "ab" in
    // "abcabc".
    struct Case {
        const char* name;
        int got;
        int want;
    } cases[] = {
        {"char", s.FindChar(u'c'), 2},
        {"char from start", s.FindChar(u'c', 3), 5},
        {"char missing", s.FindChar(u'z'), -1},
        {"char from negative start", s.FindChar(u'a', -4), 0},
        {"char from past the end", s.FindChar(u'a', 9), -1},
        {"text", s.Find(u"bc"), 1},
        {"text from start", s.Find(u"bc", 2), 4},
        {"text at the very end", s.Find(u"abc", 3), 3},
        {"text past the end", s.Find(u"abc", 4), -1},
        {"null text", s.Find(nullptr), -1},
        {"empty text", s.Find(u""), 0},
        {"empty text from start", s.Find(u"", 4), 4},
        {"empty text at length", s.Find(u"", 6), 6},
        {"empty text past length", s.Find(u"", 7), -1},
        {"reverse char", s.ReverseFind(u'a'), 3},
        {"reverse char missing", s.ReverseFind(u'z'), -1},
        {"reverse text", s.ReverseFind(u"ab"), 3},
        {"reverse text at 0", CWideString(u"abcx").ReverseFind(u"abc"), 0},
        {"reverse empty text", s.ReverseFind(u""), 6},
        {"reverse null", s.ReverseFind(nullptr), -1},
        {"reverse longer text", CWideString(u"abc").ReverseFind(u"abcde"), -1},
        {"text in empty string", CWideString().Find(u"a"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

TEST(CWideStringTest, MidLeftRight)
{
    const CWideString s(u"abcdef");
    // Counts are cut to what is there: Mid(4, 10) on six units keeps 6 - 4 = 2. Zero or negative
    // counts give an empty string, which must still be terminated.
    struct Case {
        const char* name;
        CWideString got;
        const char16_t* want;
    } cases[] = {
        {"mid", s.Mid(1, 3), u"bcd"},
        {"mid to the end", s.Mid(4, 2), u"ef"},
        {"mid count 0", s.Mid(2, 0), u""},
        {"mid negative count", s.Mid(2, -1), u""},
        {"mid cut at the end", s.Mid(4, 10), u"ef"},
        {"mid index past the end", s.Mid(9, 2), u""},
        {"left", s.Left(2), u"ab"},
        {"left 0", s.Left(0), u""},
        {"left negative", s.Left(-3), u""},
        {"left all", s.Left(6), u"abcdef"},
        {"left too many", s.Left(60), u"abcdef"},
        {"right", s.Right(2), u"ef"},
        {"right 0", s.Right(0), u""},
        {"right negative", s.Right(-1), u""},
        {"right too many", s.Right(60), u"abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text(c.got), c.want);
        ExpectValid(c.got);
    }
    EXPECT_EQ(Text(s), u"abcdef");
}

TEST(CWideStringTest, InsertAndDelete)
{
    // The result is the length after the call. Delete(1, 100) removes the five units from index 1
    // on and returns 1. A negative index is not moved to 0 as Insert does; it leaves the text
    // alone.
    struct Case {
        const char* name;
        int index;
        int count;
        const char16_t* text;
        int result;
    } deletes[] = {
        {"cut at the end", 1, 100, u"a", 1},
        {"negative index", -1, 2, u"abcdef", 6},
        {"middle", 2, 2, u"abef", 4},
        {"all", 0, 6, u"", 0},
        {"zero count", 3, 0, u"abcdef", 6},
        {"negative count", 3, -2, u"abcdef", 6},
        {"index at length", 6, 1, u"abcdef", 6},
        {"index past length", 8, 1, u"abcdef", 6},
    };
    for (const Case& c : deletes) {
        SCOPED_TRACE(c.name);
        // Delete edits in place, so each row needs a fresh string.
        CWideString s(u"abcdef");
        EXPECT_EQ(s.Delete(c.index, c.count), c.result);
        EXPECT_EQ(Text(s), c.text);
        ExpectValid(s);
    }

    CWideString s(u"ace");
    // Insert returns 0 here, not the new length. The text grows from "ace" to "abce", "abcde" and
    // then "abcdef", so each index refers to the result of the call before.
    EXPECT_EQ(s.Insert(1, u'b'), 0);
    EXPECT_EQ(s.Insert(3, u'd'), 0);
    EXPECT_EQ(s.Insert(5, u'f'), 0);  // at the length: appends
    EXPECT_EQ(s.Insert(0, CWideString(u">>")), 0);
    EXPECT_EQ(s.Insert(s.GetLength(), CWideString(u"<<")), 0);
    EXPECT_EQ(Text(s), u">>abcdef<<");
    s.Insert(-5, u'[');  // outside the text: cut to it
    s.Insert(100, u']');
    EXPECT_EQ(Text(s), u"[>>abcdef<<]");
    ExpectValid(s);
}

TEST(CWideStringTest, ChangesMayTakeTheirOwnText)
{
    CWideString s(u"ab");
    // The source is the buffer being grown, so its units must be copied before the old buffer is
    // released.
    s += s;
    EXPECT_EQ(Text(s), u"abab");
    s += s;  // now with spare room, so no new buffer
    EXPECT_EQ(Text(s), u"abababab");
    CWideString t(u"xyz");
    // The inserted text is the value from before the call: "x" + "xyz" + "yz" gives "xxyzyz".
    t.Insert(1, t);
    EXPECT_EQ(Text(t), u"xxyzyz");
    // The source points into the string's own buffer and overlaps the target, so freeing the
    // buffer or copying in the wrong order would spoil it.
    t = t.GetString() + 2;
    EXPECT_EQ(Text(t), u"yzyz");
    t = t;
    EXPECT_EQ(Text(t), u"yzyz");
}

TEST(CWideStringTest, LongAppendRunKeepsTextAndTerminator)
{
    CWideString s;
    std::u16string expected;
    for (int i = 0; i < 5000; ++i) {
        char16_t unit = static_cast<char16_t>(u'a' + i % 26);
        // A single unit has no terminator behind it, so the count of 1 is required.
        s += CWideString(&unit, 1);
        expected += unit;
        if (i % 997 == 0)
            ExpectValid(s);
    }
    EXPECT_EQ(Text(s), expected);
    ExpectValid(s);
    // This keeps units 0 to 9 and 4990 to 4999, 20 in all.
    s.Delete(10, 4980);
    EXPECT_EQ(Text(s), expected.substr(0, 10) + expected.substr(4990));
    ExpectValid(s);
}

TEST(CWideStringTest, ValuesCopyAndMoveDeeply)
{
    CWideString a(u"deck");
    CWideString b(a);
    // Writing through b's buffer shows that the copy has storage of its own.
    b.GetBuffer()[0] = u'D';
    EXPECT_EQ(Text(a), u"deck");
    EXPECT_EQ(Text(b), u"Deck");
    CWideString c(std::move(b));
    EXPECT_EQ(Text(c), u"Deck");
    EXPECT_EQ(b.GetLength(), 0);  // a moved-from string is empty and still usable
    ExpectValid(b);
    b += u"again";
    EXPECT_EQ(Text(b), u"again");
    a = std::move(c);
    EXPECT_EQ(Text(a), u"Deck");
    ExpectValid(c);
    CWideString stray;
    stray.GetBuffer()[0] = u'x';  // wrong (it changes the length) but must stay within this string
    // If empty strings shared one terminator unit, the stray write would show in this newly made
    // one.
    EXPECT_EQ(CWideString().GetString()[0], 0);
    EXPECT_EQ(b.GetString()[b.GetLength()], 0);
    CWideString d = a + CWideString(u" A") + u"!";
    EXPECT_EQ(Text(d), u"Deck A!");
    EXPECT_EQ(Text(a), u"Deck");
}

TEST(CWideStringTest, EmbeddedZeroCountsBetweenStringsButEndsRawText)
{
    // The count of 5 carries the text past the zero, where a plain pointer would end.
    CWideString s(u"ab\0cd", 5);
    EXPECT_EQ(s.GetLength(), 5);
    CWideString t = s + s;
    EXPECT_EQ(t.GetLength(), 10);
    EXPECT_TRUE(s == CWideString(u"ab\0cd", 5));
    // The strings differ only behind the zero, so the comparison must go through all five units.
    EXPECT_FALSE(s == CWideString(u"ab\0ce", 5));
    EXPECT_TRUE(s == u"ab");  // raw text stops at the first zero unit
    // The index equal to the length may be read and gives the terminator.
    EXPECT_EQ(s.GetAt(5), 0);
}

TEST(CWideStringTest, FormatReplacesTheContent)
{
    CWideString path(u"/music/Käse");
    CWideString s(u"old");
    // %S takes UTF-16 text; %s, used below, takes UTF-8.
    int length = s.Format(u"looking for replacement files in: %S", path.GetString());
    EXPECT_EQ(Text(s), u"looking for replacement files in: /music/Käse");
    EXPECT_EQ(length, s.GetLength());
    EXPECT_EQ(s.Format(u"%S%d_%d", u"fx", 2, 13), 6);
    EXPECT_EQ(Text(s), u"fx2_13");
    // 0.125 lies exactly between two results and goes to the even digit, 0.12. Four units for it,
    // two spaces, é and € make 8.
    EXPECT_EQ(s.Format(u"%.2f %s %c", 0.125, "\xC3\xA9", u'\u20AC'), 8);
    EXPECT_EQ(Text(s), u"0.12 é €");

    EXPECT_EQ(s.Format(u"bad %q", 1), 0);
    EXPECT_EQ(Text(s), u"0.12 é €");  // unchanged
    EXPECT_EQ(s.Format(nullptr), 0);
    EXPECT_EQ(Text(s), u"0.12 é €");
    // An empty format also returns 0 but does clear the string, so 0 alone does not tell a failure
    // from an empty result.
    EXPECT_EQ(s.Format(u""), 0);
    EXPECT_EQ(s.GetLength(), 0);
    ExpectValid(s);
}
