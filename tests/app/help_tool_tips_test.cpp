// The help file's tool tips at start-up: the built-in help text gives the tool tips the code and the
// layout name, a name it lacks gets "no help", and text without tool tips leaves the manager alone.

#include "app/help_tool_tips.h"

#include "gui/help_text.h"
#include "gui/tool_tips.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(HelpToolTips, TheBuiltInHelpFileNamesTheToolTips)
{
    CToolTipManager manager;
    EXPECT_EQ(manager.FindToolTip(u"Track list")->GetLineText(0), u"The help.xml file has not been found");
    ASSERT_TRUE(LoadToolTipHelp(&manager, GetHelpFileText()));
    CToolTipInfo* tracks = manager.FindToolTip(u"track LIST");
    EXPECT_EQ(tracks->GetName(), u"Track list");
    EXPECT_EQ(tracks->GetWidth(), 260);
    ASSERT_GE(tracks->GetLineCount(), 2);
    EXPECT_EQ(tracks->GetLineText(0), u"Track list");
    EXPECT_EQ(manager.FindToolTip(nullptr)->GetLineText(0), u"Help") << "the help file's default";
    EXPECT_EQ(manager.FindToolTip(u"No such control")->GetName(), u"No Help Available");

    EXPECT_FALSE(LoadToolTipHelp(&manager, "<plist><dict></dict></plist>"));
    EXPECT_EQ(manager.FindToolTip(u"Track list"), tracks) << "a text without tool tips replaced them";
}

// A widget's "tooltip" names its entry in the help file; a name the file lacks shows "no help" where the
// widget was meant to explain itself.
TEST(HelpToolTips, EveryToolTipTheLayoutNamesIsInTheHelpFile)
{
    CToolTipManager manager;
    ASSERT_TRUE(LoadToolTipHelp(&manager, GetHelpFileText()));
    std::set<std::string> names;
    const std::filesystem::path folder = std::filesystem::path(NUVIO_SOURCE_DIR) / "resources" / "layout";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = text.str();
        const std::string attribute = "tooltip=\"";
        for (size_t at = xml.find(attribute); at != std::string::npos; at = xml.find(attribute, at + 1)) {
            const size_t from = at + attribute.size();
            names.insert(xml.substr(from, xml.find('"', from) - from));
        }
    }
    ASSERT_GE(names.size(), 20u) << "the layout's tool tips were not found in " << folder;
    std::string missing;
    for (const std::string& name : names) {
        ASSERT_EQ(name.find('&'), std::string::npos) << "an entity in a tool tip name: " << name;
        const std::u16string wide(name.begin(), name.end());  // the names are ASCII
        if (manager.FindToolTip(wide.c_str())->GetName() == u"No Help Available")
            missing += "\n  " + name;
    }
    EXPECT_TRUE(missing.empty()) << "tool tips the help file lacks:" << missing;
}

}  // namespace
