// Where the window opens: centred on its display and wholly on it. The placement rule is checked
// directly; the real program is checked on private Xvfb servers of two sizes without a window
// manager, where a window stays exactly where the program puts it.
#include "app/shell.h"
#include "app_test_support.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using apptest::Capture;

TEST(WindowPlacement, CentresOnTheDisplayAndKeepsTheCornerOnIt)
{
    struct Case {
        CBigRect display;
        int width, height;
        CBigRect expected;
    };
    const Case cases[] = {
        {CBigRect(0, 0, 1920, 1080), 1024, 700, CBigRect(448, 190, 1472, 890)},
        {CBigRect(0, 0, 1920, 1080), 1920, 1080, CBigRect(0, 0, 1920, 1080)},
        // A second display to the right of the first.
        {CBigRect(1920, 0, 3200, 800), 1024, 700, CBigRect(2048, 50, 3072, 750)},
        // Larger than the display: the top-left corner (title and chrome) stays visible.
        {CBigRect(0, 0, 800, 600), 1024, 700, CBigRect(0, 0, 1024, 700)},
    };
    for (const Case& c : cases) {
        const CBigRect placed = PlaceOnDisplay(c.display, c.width, c.height);
        EXPECT_EQ(placed.left, c.expected.left) << c.width << "x" << c.height;
        EXPECT_EQ(placed.top, c.expected.top) << c.width << "x" << c.height;
        EXPECT_EQ(placed.right, c.expected.right);
        EXPECT_EQ(placed.bottom, c.expected.bottom);
    }
}

int InfoNumber(const std::string& info, const std::string& label)
{
    const size_t at = info.find(label);
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
}

TEST(WindowPlacementOnXvfb, TheWindowFillsTheDisplayWithoutAWindowManager)
{
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo"})
        if (!apptest::OnPath(tool))
            GTEST_SKIP() << tool << " is not installed";
    apptest::ScratchHome home;
    for (const auto& [width, height] : {std::pair{1024, 700}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        apptest::XvfbServer xvfb;
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        if (!xvfb.Start(screen.c_str()))
            GTEST_SKIP() << "Xvfb did not start";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(NUVIO_BINARY, "nuvio", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The window is placed before start-up goes on; the geometry is read once it settled.
        std::string info;
        for (int i = 0; i < 200; ++i) {
            const std::string id = Capture("xdotool search --name '^Vorlan DJ nuvio$' 2>/dev/null | head -1");
            if (!id.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                info = Capture("xwininfo -id " + id.substr(0, id.find('\n')));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ASSERT_FALSE(info.empty()) << "no window titled Vorlan DJ nuvio";
        EXPECT_EQ(InfoNumber(info, "Absolute upper-left X: "), 0) << info;
        EXPECT_EQ(InfoNumber(info, "Absolute upper-left Y: "), 0) << info;
        EXPECT_EQ(InfoNumber(info, "Width: "), width) << info;
        EXPECT_EQ(InfoNumber(info, "Height: "), height) << info;
    }
}

// The background fill paints exactly its rectangle in colour 0 of the colour profile, and follows
// a new profile colour.
TEST(WindowBackground, FillsItsRectangleInColourZero)
{
    platform::PlatformCanvas canvas(40, 30);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    // The layer must not keep drawing into this canvas once the test's stack is gone.
    struct LayerGuard {
        ~LayerGuard() { ShutdownPlatformLayer(); }
    } layerGuard;
    const std::u16string saved = [] {
        char16_t hex[8];
        uint32_t c = CColorManager::GetColor(0) & 0xFFFFFF;
        for (int i = 0; i < 6; ++i)
            hex[i] = u"0123456789ABCDEF"[(c >> (20 - 4 * i)) & 0xF];
        hex[6] = 0;
        return std::u16string(hex);
    }();
    for (const char16_t* colour : {u"102030", u"E0C0A0"}) {
        CColorManager::SetColor(CColorManager::GetColorName(0), colour);
        BeginWindowDrawing();
        FillRectWithColour(CBigRect(0, 0, 40, 30), 0x00FF00);
        FillRectWithColour(CBigRect(0, 0, 1, 1), CColorManager::GetColor(0) & 0xFFFFFF);  // the reference pixel
        FillRectWithBackground(CBigRect(10, 5, 30, 25));
        EndWindowDrawing();
        const uint32_t* px = canvas.Pixels();
        const uint32_t background = px[0], green = px[39];
        ASSERT_NE(background, green);
        for (int y = 0; y < 30; ++y)
            for (int x = 1; x < 40; ++x) {
                const bool inside = x >= 10 && x < 30 && y >= 5 && y < 25;
                ASSERT_EQ(px[y * 40 + x], inside ? background : green) << x << "," << y;
            }
    }
    CColorManager::SetColor(CColorManager::GetColorName(0), saved.c_str());
}

}  // namespace
