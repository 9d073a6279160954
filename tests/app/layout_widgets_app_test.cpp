// Widgets of the real layout that act on their own, in the running program: the setup screen's link to the
// download page opens that page in the web browser (through xdg-open) when it is clicked.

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
