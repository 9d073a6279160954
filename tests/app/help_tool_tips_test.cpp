// The help file's tool tips at start-up: the built-in help text gives the tool tips the code and the
// layout name, a name it lacks gets "no help", and text without tool tips leaves the manager alone.

#include "app/help_tool_tips.h"

#include "gui/help_text.h"
#include "gui/tool_tips.h"

#include <gtest/gtest.h>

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

}  // namespace
