// Real pointer drags on a scroll bar and a slider: a private Xvfb display, a window of our own, and
// xdotool moving the X pointer; the window's mouse events are routed to the widgets as the
// application shell does (press to the widget under the pointer, drags and release to the same one).
// Skipped when Xvfb or xdotool is not installed.

#include "foundation/drawing.h"
#include "gui/gui_panel.h"
#include "gui/gui_scroll_bar.h"
#include "gui/gui_scrolled_window.h"
#include "gui/gui_slider.h"
#include "gui_test_support.h"
#include "platform/window.h"
#include "tests/support/command.h"
#include "tests/support/xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using nuvio_test::Capture;

bool OnPath(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class PointerXvfb : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        for (const char* tool : {"Xvfb", "xdotool"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        display = nuvio_test::StartXvfb("1280x1024x24", &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        std::string error;
        window = platform::PlatformWindow::Create("nuvio pointer test", 1024, 700, false, &error);
        ASSERT_NE(window, nullptr) << error;
        ASSERT_TRUE(InitPlatformLayer(&window->Canvas()));
        windowId = std::to_string(window->NativeWindowId());
        Pump(300);
    }

    void TearDown() override
    {
        if (window)
            ShutdownPlatformLayer();
        window.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        GuiTest::TearDown();
    }

    // Handles the window's events for a while, sending mouse events to the widgets.
    void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end) {
            if (!window->WaitEvent(&event, 10))
                continue;
            const GUIPoint point{int16_t(event.y), int16_t(event.x)};
            if (event.kind == platform::PlatformEventKind::MouseDown && event.button == 1) {
                target = nullptr;
                for (CGUIElement* widget : widgets)
                    if (widget->HitTest(&point))
                        target = widget;
                if (target)
                    target->MouseDown(&point, 0);
            } else if (event.kind == platform::PlatformEventKind::MouseMove && target) {
                target->MouseDrag(&point);
            } else if (event.kind == platform::PlatformEventKind::MouseUp && target) {
                target->MouseUp(&point, 0);
                target = nullptr;
            }
        }
    }

    // Presses at (x, y) in the window, moves to (x2, y2) in small steps and releases there.
    void Drag(int x, int y, int x2, int y2)
    {
        Capture("xdotool mousemove --window " + windowId + " " + std::to_string(x) + " " + std::to_string(y) +
                " mousedown 1 2>/dev/null");
        Pump(150);
        for (int step = 1; step <= 4; ++step) {
            const int sx = x + (x2 - x) * step / 4, sy = y + (y2 - y) * step / 4;
            Capture("xdotool mousemove --window " + windowId + " " + std::to_string(sx) + " " + std::to_string(sy) +
                    " 2>/dev/null");
            Pump(80);
        }
        Capture("xdotool mouseup 1 2>/dev/null");
        Pump(200);
    }

    pid_t server = -1;
    std::string display;
    std::unique_ptr<platform::PlatformWindow> window;
    std::string windowId;
    std::vector<CGUIElement*> widgets;
    CGUIElement* target = nullptr;
};

TEST_F(PointerXvfb, DraggingTheThumbAndTheHandleMovesThem)
{
    CGUIPanel panel(CBigRect(40, 40, 240, 340));
    panel.EnableVerticalScrollBar(true);
    CGUIScrolledWindow content;
    content.SetBounds(0, 0, 187, 3000);
    panel.SetContent(&content);
    CGUIScrollBar* bar = panel.GetVerticalScrollBar();
    Attrs attrs{{u"bitmap_bg", u"sFaderTrack.png"},
                {u"bitmap_slider", u"sFaderThumb.png"},
                {u"range_low", u"0"},
                {u"range_high", u"1"}};
    CGUISlider slider(attrs.count(), attrs.names.data(), attrs.values.data());
    slider.MoveTo(400, 60);
    slider.SetValue(0.0f);
    widgets = {&panel, &slider};

    // The thumb moves with the pointer and the content follows in proportion.
    const CBigRect thumb = bar->GetThumb();
    const int travel = bar->GetTrack().Height() - thumb.Height();
    ASSERT_GT(travel, 60);
    Drag(thumb.left + 5, thumb.top + 3, thumb.left + 5, thumb.top + 3 + 60);
    EXPECT_EQ(bar->GetThumb().top - thumb.top, 60);
    const int viewTop = content.GetViewRect().top;
    EXPECT_EQ(viewTop - content.GetBounds().top, (3000 - content.GetViewRect().Height()) * 60 / travel);

    // The handle follows the pointer up the fader.
    const CBigRect handle = slider.GetHandleRect();
    const int up = slider.GetTravelHeight() / 2;
    Drag(handle.left + 10, handle.top + 5, handle.left + 10, handle.top + 5 - up);
    EXPECT_NEAR(slider.GetValue(), float(up) / float(slider.GetTravelHeight()), 0.01f);
    EXPECT_FALSE(slider.IsDragging());
    panel.SetContent(nullptr);
}

}  // namespace
