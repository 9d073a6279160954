/*
 * Checks how texts are put in natural order, the byte keys that stand in for that order, and the
 * sorting of song entries by column. CompareNatural is first held to a table of cases and to
 * Oracle, a second implementation run on random texts. The key test then takes CompareNatural as
 * the truth and expects the key bytes to give the same answer. The entry tests share a fixture
 * that owns its entries, sorts its own vector in place and reads the outcome back as titles, so a
 * second Sort starts from the order the first one left.
 */
#include "library/sort_order.h"

#include "library/song_entry.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The natural order written straight from its rules (ASCII digits, runs short enough to accumulate),
// as the oracle the library's comparison is checked against.
int OracleDigits(const char16_t*& a, const char16_t*& b)
{
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // The caller guarantees a digit at a. If b has none here, a goes first, whether b holds
    // another unit or has ended.
    if (!digit(*b))
        return -1;
    // Both pointers are references, so after a tie the caller goes on behind the two runs. The
    // sums have room for 18 digits, and the random texts have at most 6 units.
    long long va = 0, vb = 0;
    int la = 0, lb = 0;
    while (digit(*a))
        va = va * 10 + (*a++ - u'0'), ++la;
    while (digit(*b))
        vb = vb * 10 + (*b++ - u'0'), ++lb;
    if (va != vb)
        return va < vb ? -1 : 1;
    // With equal values the longer run has more leading zeros and goes first: 007 against 7 has
    // lengths 3 and 1, which gives -1.
    return la == lb ? 0 : (la > lb ? -1 : 1);
}

int Oracle(const char16_t* a, const char16_t* b)
{
    auto digit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
    // This also settles two nulls as equal, so the checks below see at most one null.
    if (a == b)
        return 0;
    if (!a)
        return 1;
    if (!b)
        return -1;
    // Stops at the first difference or at the end of a. An equal digit hands over the whole run
    // from its start, so x19 and x10 compare as 19 and 10, not digit by digit.
    while (*a != 0 && *a == *b) {
        if (digit(*a)) {
            int r = OracleDigits(a, b);
            if (r)
                return r;
        } else {
            ++a, ++b;
        }
    }
    // The texts differ here and a is at the start of a run: for x9 and x10 the loop stops at 9 and
    // 1, and reading both runs gives 9 < 10.
    if (digit(*a))
        return OracleDigits(a, b);
    // Only b has a digit, so b goes first even if a has ended: abc comes after abc1.
    if (digit(*b))
        return 1;
    // The terminator is 0, below every other unit, so a text that ends here goes before one that
    // continues with a non-digit.
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

TEST(CompareNaturalTest, OrdersTheCasesPeopleRead)
{
    struct Case {
        const char16_t* a;
        const char16_t* b;
        int expected;
    };
    const Case cases[] = {
        {u"Track 2", u"Track 10", -1},
        {u"a007", u"a7", -1},
        {u"x9", u"x10", -1},
        {u"x10", u"x10a", -1},
        {u"abc1", u"abc", -1},  // a digit sorts before the end of the text
        {u"abc", u"abc!", -1},
        {u"abc", u"abcd", -1},
        {u"Abc", u"abc", -1},  // code units: case matters
        {u"", u"a", -1},
        {u"", nullptr, -1},  // null after every text, the empty one too
        {nullptr, nullptr, 0},
        {u"same 12 text", u"same 12 text", 0},
        // Runs longer than any integer compare by value, then by length.
        {u"v123456789012345678901234567890", u"v123456789012345678901234567891", -1},
        {u"v99999999999999999999", u"v100000000000000000000", -1},
        {u"v0000000000000000000001", u"v1", -1},
        // Other scripts' decimal digits count by their value: Arabic-Indic 3 and 12.
        {u"n\u0663", u"n\u0661\u0662", -1},
        {u"n\u0665", u"n4", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareNatural(c.a, c.b), c.expected) << (c.a ? std::string(c.a, c.a + 3) : "null");
        // Swapping the arguments must flip the sign, and a tie must stay 0.
        EXPECT_EQ(CompareNatural(c.b, c.a), -c.expected);
    }
}

TEST(CompareNaturalTest, AgreesWithTheRulesOnRandomTexts)
{
    // The fixed seed makes the same texts on every run, so a failure can be repeated.
    std::mt19937 random(29);
    // Nine units before the terminator, matching the % 9 below. The 0 stands twice to make leading
    // zeros more frequent.
    const char16_t alphabet[] = u"0019 aA!b";
    auto make = [&] {
        std::u16string text;
        const int length = int(random() % 7);
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % 9];
        return text;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::u16string a = make(), b = make();
        // Compares the values and not just their signs, so CompareNatural has to return exactly
        // -1, 0 or 1.
        ASSERT_EQ(CompareNatural(a.c_str(), b.c_str()), Oracle(a.c_str(), b.c_str()))
            << std::string(a.begin(), a.end()) << " / " << std::string(b.begin(), b.end());
    }
}

// The keys' byte order against the comparison itself, every pair of texts made from parts where
// the rules meet: digit runs against the end and other units, leading zeros, runs longer than any
// integer, units on each side of the bounds of the key's one-, two- and three-byte codes, accents,
// case, surrogates and the empty text.
TEST(NaturalSortKeyTest, KeysOrderTextsAsTheComparisonDoes)
{
    const std::u16string parts[] = {u"",
                                    u"a",
                                    u"A",
                                    u"b",
                                    u" ",
                                    u"\u0001",
                                    u"\u0003",
                                    u"/",
                                    u":",
                                    u"|",
                                    u"}",
                                    u"~",
                                    u"\u007f",
                                    u"\u00e9",
                                    u"\u00c9",
                                    u"\u00ff",
                                    u"\u0100",
                                    u"\u3fff",
                                    u"\u4000",
                                    u"\uffff",
                                    u"\xd83d\xde00",
                                    u"0",
                                    u"00",
                                    u"007",
                                    u"7",
                                    u"10",
                                    u"2",
                                    u"99999999999999999999",
                                    u"100000000000000000000",
                                    std::u16string(300, u'0') + u"1",
                                    u"1" + std::u16string(260, u'0'),
                                    u"Track 2",
                                    u"track 10"};
    std::vector<std::u16string> texts;
    // The endings change what the part means: 1 lengthens a digit run, so 00 becomes 001, while "
    // 02b" closes the run and opens another.
    for (const std::u16string& first : parts)
        for (const std::u16string& second : {std::u16string(), std::u16string(u"1"), std::u16string(u"x"),
                                             std::u16string(u" 02b"), std::u16string(u"\u00e9")})
            texts.push_back(first + second);
    std::vector<std::string> keys(texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_TRUE(NaturalSortKey(texts[i].c_str(), &keys[i]));
    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is
    // compared with CompareNatural.
    auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    for (size_t i = 0; i < texts.size(); ++i)
        for (size_t j = 0; j < texts.size(); ++j) {
            // Bytes compared as unsigned; no key is the start of another one.
            const int byKey =
                sign(std::memcmp(keys[i].data(), keys[j].data(), std::min(keys[i].size(), keys[j].size())));
            const int expected = CompareNatural(texts[i].c_str(), texts[j].c_str());
            // When the shared bytes tie, the shorter key goes first, as in a std::string
            // comparison. The sizes are cast to int so that the difference can be negative.
            ASSERT_EQ(byKey != 0 ? byKey : sign(int(keys[i].size()) - int(keys[j].size())), expected)
                << std::string(texts[i].begin(), texts[i].end()) << " / "
                << std::string(texts[j].begin(), texts[j].end());
        }
    // Digits of other scripts compare by value with any digit: no key, the comparison orders them.
    std::string key = "left";
    // The key holds old text before this call, so the next check shows that a refusal also empties
    // it.
    EXPECT_FALSE(NaturalSortKey(u"n\u0663", &key));
    EXPECT_TRUE(key.empty());
    EXPECT_FALSE(NaturalSortKey(nullptr, &key));
}

TEST(CompareNaturalTest, BlankTextsTieAndSortLast)
{
    EXPECT_TRUE(IsBlankText(nullptr));
    EXPECT_TRUE(IsBlankText(u" \t\r\n"));
    EXPECT_FALSE(IsBlankText(u" x "));
    // Spaces and null count as the same blank, unlike in CompareNatural, where null comes after
    // the empty text.
    EXPECT_EQ(CompareTextWithBlanks(u"  ", nullptr), 0);
    EXPECT_EQ(CompareTextWithBlanks(u"\t", u"zzz"), 1);
    EXPECT_EQ(CompareTextWithBlanks(u"a2", u"a10"), -1);
}

// Songs in song entries, as the track tables sort them.
class SortSongEntriesTest : public testing::Test {
protected:
    // A null title leaves the song's title unset. The fixture keeps the entry and deletes it, so
    // tests use the returned pointer only to set values.
    CSongEntry* Add(const char16_t* title)
    {
        CLibTestSong* song = pool.Make(u"/m/" + std::u16string(title ? title : u"none") + u".mp3");
        if (title)
            song->SetTitle(WStrCopy(title));
        auto* entry = new CSongEntry;
        entry->SetSong(song);
        entries.push_back(entry);
        return entry;
    }
    // The body runs before the members are destroyed, so the entries go while the pool still
    // exists.
    ~SortSongEntriesTest() override
    {
        for (CSongEntry* entry : entries)
            delete entry;
    }
    static char16_t* WStrCopy(const char16_t* text)
    {
        const size_t n = std::char_traits<char16_t>::length(text);
        // One unit more than the length, so that the copy below includes the terminator.
        auto* copy = new char16_t[n + 1];
        std::copy(text, text + n + 1, copy);
        return copy;
    }
    std::vector<std::u16string> Titles()
    {
        std::vector<std::u16string> titles;
        for (CSongEntry* entry : entries) {
            const char16_t* title = entry->GetSong()->GetText(kFieldTitle);
            // An unset title shows as a dash, which keeps it apart from a title made of blanks.
            titles.push_back(title ? title : u"-");
        }
        return titles;
    }
    void Sort(int column, bool descending)
    {
        // Hands over the vector's own array, so entries itself is reordered. The cast adjusts no
        // pointer: it relies on a song entry having the same address when seen as a CEntry.
        SortSongEntries(reinterpret_cast<CEntry**>(entries.data()), int(entries.size()), column, descending);
    }

    SongPool pool;
    std::vector<CSongEntry*> entries;
};

TEST_F(SortSongEntriesTest, BlankTitlesGoLastAscendingAndFirstDescending)
{
    Add(u"Track 10");
    Add(u" \t");
    Add(u"track 2");
    Add(u"Alpha");
    Sort(1, false);
    // By code units "Track 10" would precede "track 2", since T is below t. Here the numbers
    // decide, 2 before 10, so this column does not let case come first.
    const std::vector<std::u16string> ascending = {u"Alpha", u"track 2", u"Track 10", u" \t"};
    EXPECT_EQ(Titles(), ascending);
    Sort(1, true);
    const std::vector<std::u16string> descending = {u" \t", u"Track 10", u"track 2", u"Alpha"};
    EXPECT_EQ(Titles(), descending);
}

TEST_F(SortSongEntriesTest, NumberKeysPutMissingValuesLast)
{
    // Added: newest first, no date last. Track: 1, 2, 3, then none.
    const int added[] = {100, 0, 300, 200};
    // 0 means no value in both arrays, so b goes last although 0 is the smallest number. Tracks 1,
    // 2 and 3 belong to c, d and a.
    const int tracks[] = {3, 0, 1, 2};
    const char16_t* names[] = {u"a", u"b", u"c", u"d"};
    for (int i = 0; i < 4; ++i) {
        CSongEntry* entry = Add(names[i]);
        entry->GetSong()->SetDateAdded(added[i]);
        entry->GetSong()->SetTrackNumber(tracks[i]);
    }
    // Neither sort asks for descending, so newest first is the plain direction for dates: 300,
    // 200, 100 gives c, d, a.
    Sort(22, false);
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"c", u"d", u"a", u"b"}));
    Sort(13, false);
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"c", u"d", u"a", u"b"}));
}

TEST_F(SortSongEntriesTest, PositionsFirstThenTheUnnumberedBySong)
{
    Add(u"z")->SetPosition(2);
    Add(u"y");
    Add(u"x")->SetPosition(1);
    Add(u"w");
    Add(u"v")->SetPosition(-1);  // -1 is the stored mark of no place
    // x and z lead with places 1 and 2. The -1 on v is not sorted as a number: v joins w and y,
    // which were given no place, and these three follow in song order.
    Sort(14, false);
    EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"x", u"z", u"v", u"w", u"y"}));
}

TEST_F(SortSongEntriesTest, TiesEndInAStrictOrderAndBadColumnsChangeNothing)
{
    // Equal titles also give equal paths, so nothing in the songs' texts can separate the entries.
    for (int i = 0; i < 50; ++i)
        Add(u"same");
    Sort(1, false);
    for (size_t i = 1; i < entries.size(); ++i) {
        // The last tie-break is the entry's address, so no two different entries compare as 0 and
        // the sorted order does not depend on the starting one.
        EXPECT_LT(entries[i - 1], entries[i]);
        EXPECT_EQ(CompareSongEntries(entries[i - 1], entries[i], 1, false), -1);
    }
    const std::vector<CSongEntry*> before = entries;
    // Puts the entries out of order for column 1, so a call below that did sort them would show up
    // as a change.
    std::reverse(entries.begin(), entries.end());
    const std::vector<CSongEntry*> reversed = entries;
    // Column 26 is not sortable and must leave the array as it is. The calls after it cover a null
    // array with a count above 0, and a valid array with a count of 0.
    Sort(26, false);
    SortSongEntries(nullptr, 3, 1, false);
    SortSongEntries(reinterpret_cast<CEntry**>(entries.data()), 0, 1, false);
    EXPECT_EQ(entries, reversed);
}

}  // namespace
