// Widgets of the real layout that act on their own, in the running program: the setup screen's link to the
// download page opens that page in the web browser (through xdg-open) when it is clicked; the plug-in
// switches sit in a framed option group, under its title band, and a click still reaches each switch.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "app/startup.h"
#include "app_test_support.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "tests/support/scoped_temp.h"

namespace {

GUIPoint Centre(CGUIElement* element)
{
    const CBigRect bounds = element->GetBounds();
    GUIPoint centre;
    centre.h = int16_t((bounds.left + bounds.right) / 2);
    centre.v = int16_t((bounds.top + bounds.bottom) / 2);
    return centre;
}

bool Inside(const CBigRect& inner, const CBigRect& outer)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

void Settle()
{
    for (int round = 0; round < 4; ++round) {
        gUserIOManager->PublishOutputs();
        gMessageDispatcher->DeliverPosted();
        gLayoutManager->UpdateAll();
    }
}

// The text of `path` once it exists and holds a whole line; empty when none came in time.
std::string AwaitLine(const std::string& path)
{
    const auto end = std::chrono::steady_clock::now() + apptest::Patience();
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string line;
        if (in && std::getline(in, line) && !in.eof())
            return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

class LayoutWidgetsApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A stand-in for the desktop's opener: it writes down what it was asked to open.
        bin = home.root + "/bin";
        opened = home.root + "/opened.txt";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$*\" > " << opened << ".part && mv " << opened
                                         << ".part " << opened << "\n";
        chmod((bin + "/xdg-open").c_str(), 0755);
        const char* oldPath = std::getenv("PATH");
        path = std::make_unique<nuvio_test::ScopedEnv>("PATH", bin + ":" + (oldPath ? oldPath : ""));
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1024, 700));
        Settle();
    }
    void TearDown() override
    {
        ShutdownApplication();
        ShutdownProcessServices();
    }
    apptest::ScratchHome home;
    std::string bin;
    std::string opened;
    std::unique_ptr<nuvio_test::ScopedEnv> path;
};

}  // namespace

// The link sits on the setup screen's title row, is the widget under the pointer there, and a click on it
// opens the download page; on the main screen it is not shown and nothing under the pointer is it.
TEST_F(LayoutWidgetsApp, TheDownloadLinkOpensTheDownloadPage)
{
    auto* link = dynamic_cast<CGUILink*>(gLayoutManager->FindElement(u"Download Page Link"));
    ASSERT_NE(link, nullptr) << "the layout names a link \"Download Page Link\"";

    SendAppMessage(kSetupScreen, 1, nullptr);
    Settle();
    const CBigRect bounds = link->GetBounds();
    ASSERT_GT(bounds.right - bounds.left, 4);
    ASSERT_GT(bounds.bottom - bounds.top, 4);
    GUIPoint centre = Centre(link);
    EXPECT_EQ(gLayoutManager->GetElementAt(&centre), link);

    link->MouseDown(&centre, 0);
    link->MouseUp(&centre, 0);
    EXPECT_EQ(AwaitLine(opened), "https://www.vorlan.com/downloads/");

    SendAppMessage(kMainScreen, 1, nullptr);
    Settle();
    EXPECT_NE(gLayoutManager->GetElementAt(&centre), link);
}

// The option group on the plug-ins page: its title band is on top and holds the title, the switches are in
// its body below the band, and a click on a switch is taken by the switch and turns its plug-in off.
TEST_F(LayoutWidgetsApp, ThePlugInSwitchesAreAnOptionGroupWithATitleBand)
{
    auto* panel = dynamic_cast<CGUIOptionPanel*>(gLayoutManager->FindElement(u"Plugin Switches Panel"));
    ASSERT_NE(panel, nullptr) << "the layout names an option panel \"Plugin Switches Panel\"";
    CGUIElement* title = gLayoutManager->FindElement(u"Plugin Switches Title");
    ASSERT_NE(title, nullptr);
    EXPECT_NE(panel->GetTitleColour(), 0u);

    SendAppMessage(kSetupScreen, 1, nullptr);
    SendAppMessage(kPluginsTab, 1, nullptr);
    Settle();
    const CBigRect band = panel->GetTitleRow()->GetBounds();
    EXPECT_TRUE(Inside(title->GetBounds(), band));
    EXPECT_TRUE(Inside(band, panel->GetBounds()));
    EXPECT_LE(band.bottom, panel->GetBody()->GetBounds().top);
    for (const char16_t* name : {u"Enable Sample Player Plugin Button", u"Enable Effects Plugin Button",
                                 u"Enable Playlists Plugin Button", u"Enable Live Playlists Plugin Button"}) {
        auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(Inside(button->GetBounds(), panel->GetBody()->GetBounds()));
        EXPECT_GE(button->GetBounds().top, band.bottom);
        GUIPoint centre = Centre(button);
        EXPECT_EQ(gLayoutManager->GetElementAt(&centre), button);
    }

    auto* effects = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Enable Effects Plugin Button"));
    ASSERT_TRUE(effects->GetState());
    GUIPoint centre = Centre(effects);
    effects->MouseDown(&centre, 0);
    effects->MouseUp(&centre, 0);
    Settle();
    EXPECT_FALSE(effects->GetState());
}
