// The real program on a private Xvfb: its window shows the main screen of our layout document (the
// window chrome, the deck and library areas, the status row), compared with a golden screenshot
// within a tolerance (the clock text and anti-aliased edges may differ). NUVIO_UPDATE_GOLDEN=1
// rewrites the golden after someone looked at the new picture (kept in the test temp folder).
// Skipped when Xvfb, xdotool or ImageMagick are missing.
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using apptest::Capture;

TEST(MainScreenOnXvfb, TheWindowShowsTheMainScreenOfTheLayout)
{
    for (const char* tool : {"Xvfb", "xdotool", "import", "compare"})
        if (!apptest::OnPath(tool))
            GTEST_SKIP() << tool << " is not installed";
    apptest::ScratchHome home;
    apptest::XvfbServer xvfb;
    if (!xvfb.Start("1280x800x24"))
        GTEST_SKIP() << "Xvfb did not start";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(NUVIO_BINARY, "nuvio", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string id = apptest::FindNuvioWindow(2 * apptest::Patience(), child);
    std::string shot = ::testing::TempDir() + "nuvio_main_screen.png";
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/app/golden/main_screen.png";
    const bool update =
        std::getenv("NUVIO_UPDATE_GOLDEN") != nullptr && std::string(std::getenv("NUVIO_UPDATE_GOLDEN")) == "1";
    // The number of pixels that differ by more than 10 % of the range.
    auto differingPixels = [&] {
        const std::string result =
            Capture("compare -metric AE -fuzz 10% " + golden + " " + shot + " /dev/null 2>&1; echo");
        char* end = nullptr;
        const double differing = std::strtod(result.c_str(), &end);
        return end == result.c_str() ? -1.0 : differing;
    };
    double differing = -1.0;
    if (!id.empty()) {
        // Start-up finishes and the first frames are drawn late on a busy machine: compare until the
        // picture matches or time is up. The window places itself on the display, also without a window
        // manager.
        const auto end =
            std::chrono::steady_clock::now() + (update ? std::chrono::milliseconds(4000) : apptest::Patience());
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            Capture("import -window " + id + " " + shot + " 2>/dev/null");
            differing = differingPixels();
            if (!update && differing >= 0 && differing < 1280 * 800 / 100)
                break;
        } while (std::chrono::steady_clock::now() < end);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(id.empty()) << "no window titled Vorlan DJ nuvio; "
                             << (WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                                   : "it was still running");

    if (update)
        Capture("cp " + shot + " " + golden);
    ASSERT_GE(differing, 0.0) << "compare could not read the pictures";
    EXPECT_LT(differing, 1280 * 800 / 100) << "more than 1 % of the window differs; the new picture is " << shot;
    // A black window (nothing drawn) differs nearly everywhere; the layout's dark grey is not black.
    const std::string mean = Capture("identify -format '%[fx:mean]' " + shot + " 2>/dev/null");
    EXPECT_GT(std::strtod(mean.c_str(), nullptr), 0.02) << "the window is black: " << mean;
}

}  // namespace
