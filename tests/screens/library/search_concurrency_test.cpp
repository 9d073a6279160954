// A search over a list large enough that its first pass gathers the rows' texts on helper threads:
// the rows shown, and their order, are those of a plain single-threaded check.

#include "library_screens_test_support.h"

namespace {

class LargeSearchTest : public LibraryScreenTest {};

TEST_F(LargeSearchTest, AFirstKeyOverManyRowsFindsEveryRowInOrder)
{
    std::vector<SongSpec> specs;
    const char16_t* const words[] = {u"deep", u"house", u"soul", u"acid"};
    for (int i = 0; i < 24000; ++i) {
        std::u16string number;
        for (int n = i;; n /= 10) {
            number.insert(number.begin(), char16_t(u'0' + n % 10));
            if (n < 10)
                break;
        }
        specs.push_back({std::u16string(words[i % 4]) + u" " + number, words[(i / 4) % 4]});
    }
    MakeTable(specs);
    CGUIEditBox box;
    table->SetSearchBox(&box);
    const bool flags[13] = {false, true, true, false, false, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    box.SetText(u"deep house");
    table->ProcessPending();
    // Title "deep n" with artist "house", or title "house n" with artist "deep".
    std::vector<CGUIEntryData*> expected;
    for (CGUIEntryData* row : table->GetAllRows()) {
        const std::u16string title = row->GetEntry()->GetText(6), artist = row->GetEntry()->GetText(7);
        const std::u16string both = title + u" " + artist;
        if (both.find(u"deep") != std::u16string::npos && both.find(u"house") != std::u16string::npos)
            expected.push_back(row);
    }
    EXPECT_EQ(expected.size(), 3000u);
    EXPECT_EQ(table->GetDisplayRows(), expected);
    box.SetText(u"deep house 1");
    table->ProcessPending();
    for (int i = 0; i < table->GetDisplayCount(); ++i)
        EXPECT_NE(TitleAt(i).find(u"1"), std::u16string::npos);
}

}  // namespace
