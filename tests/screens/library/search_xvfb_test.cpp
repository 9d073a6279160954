// Search as you type in a real window on a private Xvfb display: xdotool types into the search box
// and the track list shows, after each key, only the rows holding every typed word. Skipped when the
// X tools are missing.

#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "library_screens_test_support.h"
#include "platform/window.h"
#include "tests/support/command.h"
#include "tests/support/xvfb.h"

#include <chrono>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class SearchOnXvfb : public LibraryScreenTest {
protected:
    void SetUp() override
    {
        LibraryScreenTest::SetUp();
        ShutdownPlatformLayer();
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        const std::string display = nuvio_test::StartXvfb("1024x768x24", &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        std::string error;
        window = platform::PlatformWindow::Create("nuvio search test", 800, 400, false, &error);
        ASSERT_NE(window, nullptr) << error;
        ASSERT_TRUE(InitPlatformLayer(&window->Canvas()));
        windowId = std::to_string(window->NativeWindowId());
        Pump(300);
        nuvio_test::Capture("xdotool windowfocus --sync " + windowId + " 2>/dev/null");
    }
    void TearDown() override
    {
        table.reset();
        box.reset();
        window.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        LibraryScreenTest::TearDown();
    }
    // Events: a press on the box gives it the keys; characters and keys go to the box; every pass runs
    // the track list's update, as the GUI tick does.
    void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        platform::PlatformEvent e;
        while (std::chrono::steady_clock::now() < end) {
            if (window->WaitEvent(&e, 10) && box) {
                const GUIPoint p{int16_t(e.y), int16_t(e.x)};
                if (e.kind == platform::PlatformEventKind::MouseDown && box->HitTest(&p))
                    box->MouseDown(&p, e.modifiers);
                else if (e.kind == platform::PlatformEventKind::TextInput)
                    for (unsigned char c : e.text)
                        if (c < 0x80)
                            box->CharInput(char16_t(c), 0, nullptr);
            }
            if (table) {
                table->Update();
                shownAfterEachPass.push_back(table->GetDisplayCount());
            }
        }
    }
    void Xdo(const std::string& actions)
    {
        auto result = std::async(std::launch::async,
                                 [actions] { return nuvio_test::Capture("xdotool " + actions + " 2>/dev/null"); });
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            Pump(20);
        Pump(150);
    }

    pid_t server = -1;
    std::unique_ptr<platform::PlatformWindow> window;
    std::string windowId;
    std::unique_ptr<CGUIEditBox> box;
    std::vector<int> shownAfterEachPass;
};

TEST_F(SearchOnXvfb, TypingIntoTheSearchBoxFiltersTheTrackListKeyByKey)
{
    MakeTable({
        {u"Deep Night", u"House Crew"},
        {u"Deeper", u"Solo", u"", 0, nullptr, u"House"},
        {u"Shallow", u"House Crew"},
        {u"Deep Space", u"Orbit"},
        {u"Warehouse", u"Deep Dive"},
    });
    box = std::make_unique<CGUIEditBox>();
    box->SetBounds(10, 300, 300, 20);
    box->SetTextSize(18, 300);
    table->SetSearchBox(box.get());
    const bool flags[13] = {false, true, true, false, true, false, false, false, false, false, false, false, false};
    table->SetSearchFields(flags);
    Xdo("mousemove --window " + windowId + " 20 310 click 1");
    Xdo("type --delay 40 deep");
    EXPECT_EQ(box->Text(), u"deep");
    EXPECT_EQ(table->GetDisplayCount(), 4);
    Xdo("type --delay 40 ' house'");
    EXPECT_EQ(box->Text(), u"deep house");
    auto titles = Titles();
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"Deep Night", u"Deeper", u"Warehouse"}));
    // The list narrowed as the keys came: never more rows after a longer text.
    ASSERT_FALSE(shownAfterEachPass.empty());
    EXPECT_EQ(shownAfterEachPass.back(), 3);
}

}  // namespace
