// The tool-tip help file: items, styles and widths from property-list text, failures that leave the
// list alone, and our own resources/help/help.xml holding every name the code looks up.

#include "gui/help_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Wraps the given key and array pairs in a property list. The unrelated entry placed first means
// the loader has to find "Tool Tips" by its key, not by position.
std::string Plist(const std::string& tips)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Other</key><string>x</string>"
           "<key>Tool Tips</key><dict>" +
           tips + "</dict></dict></plist>";
}

TEST(HelpFile, ItemsTakeTheFirstLineStyleAndLastWidth)
{
    std::vector<HelpFileToolTip> tips;
    // The first dictionary yields two items, Line and then Paragraph, and both take its style.
    // Line is cut at the carriage return, while a line break in front of Paragraph is skipped.
    // Width belongs to the whole tip, so the later 300 replaces 150.
    ASSERT_TRUE(LoadToolTipsFromText(
        Plist("<key>Pitch</key><array>"
              "<dict><key>Style</key><string>Extra bold italic</string><key>Line</key><string>Pitch&#13;second</string>"
              "<key>Paragraph</key><string>&#10;Moves the tempo</string><key>Width</key><integer>150</integer></dict>"
              "<dict><key>Paragraph</key><string>plain</string><key>Width</key><integer>300</integer></dict>"
              "</array>"
              "<key>Odd</key><array><dict><key>Width</key><string>wide</string></dict></array>"),
        &tips));
    // Stops the test here on a wrong count, since the lines below index into the list.
    ASSERT_EQ(tips.size(), 2u);
    EXPECT_EQ(tips[0].name, u"Pitch");
    EXPECT_EQ(tips[0].width, 300);
    ASSERT_EQ(tips[0].items.size(), 3u);
    EXPECT_EQ(tips[0].items[0].text, u"Pitch");
    EXPECT_TRUE(tips[0].items[0].bold);
    EXPECT_EQ(tips[0].items[1].text, u"Moves the tempo");
    EXPECT_TRUE(tips[0].items[1].bold);
    EXPECT_EQ(tips[0].items[2].text, u"plain");
    EXPECT_FALSE(tips[0].items[2].bold);
    // An item without text adds none; a width that is no number reads as 200.
    EXPECT_TRUE(tips[1].items.empty());
    EXPECT_EQ(tips[1].width, 200);
}

TEST(HelpFile, MissingOrDamagedFilesLeaveTheListAlone)
{
    // One blank entry acts as a marker: a failed load that cleared the list or appended to it
    // would change the size checked below.
    std::vector<HelpFileToolTip> tips(1);
    EXPECT_FALSE(LoadToolTipsFile("/nonexistent/help.xml", &tips));
    // In turn: no text, tags left open, a different root element, and a "Tool Tips" entry that is
    // an array where a dictionary is needed.
    for (const char* text :
         {"", "<plist><dict>", "<html/>", "<plist><dict><key>Tool Tips</key><array/></dict></plist>"})
        EXPECT_FALSE(LoadToolTipsFromText(text, &tips)) << text;
    EXPECT_EQ(tips.size(), 1u);
    // A null list is answered with false instead of being written through.
    EXPECT_FALSE(LoadToolTipsFromText(Plist(""), nullptr));
}

TEST(HelpFile, OurHelpFileHasEveryNameTheCodeUses)
{
    std::vector<HelpFileToolTip> tips;
    ASSERT_TRUE(LoadToolTipsFile(std::string(NUVIO_SOURCE_DIR) + "/resources/help/help.xml", &tips));
    // The set ignores order and repeats, so only the presence of a name counts.
    std::set<std::u16string> names;
    for (const HelpFileToolTip& tip : tips) {
        names.insert(tip.name);
        EXPECT_FALSE(tip.items.empty());
        EXPECT_GT(tip.width, 0);
    }
    // Names are compared exactly, capitals and spaces included, so renaming one in help.xml fails
    // here. The failure text narrows each character to one byte, which suits these plain ASCII
    // names.
    for (const char16_t* name : {u"Default", u"No Help Available", u"Track list", u"Crate track list", u"Prepare area",
                                 u"Import area", u"Review area", u"Library panel", u"Dragable bars",
                                 u"Album art display area", u"Browse area", u"Build overviews", u"CD track list"})
        EXPECT_TRUE(names.count(name)) << std::string(name, name + std::char_traits<char16_t>::length(name));
}

}  // namespace
