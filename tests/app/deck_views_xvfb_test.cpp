// The real program on a private Xvfb in each deck view ("Horizontal", "2 Deck Vertical", "4 Deck
// Vertical", chosen through the stored "Deck_View" setting) on the smallest supported screen and on a
// large one, in both colour profiles (the stored "Color_Profile"): the window's picture is compared
// with a golden screenshot within a tolerance (the clock text and anti-aliased edges may differ).
// NUVIO_UPDATE_GOLDEN=1 rewrites the goldens after someone looked at the new pictures (kept in the test
// temp folder). Skipped when Xvfb, xdotool or ImageMagick are missing.
#include "app_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using apptest::Capture;

struct ViewCase {
    int view;
    int width, height;
    int profile = 1;  // the colour profile: 1 the one at start, 0 the other ("_pro" goldens)
};

class DeckViewsOnXvfb : public ::testing::TestWithParam<ViewCase> {};

TEST_P(DeckViewsOnXvfb, TheMainScreenMatchesItsGolden)
{
    for (const char* tool : {"Xvfb", "xdotool", "import", "compare"})
        if (!apptest::OnPath(tool))
            GTEST_SKIP() << tool << " is not installed";
    const ViewCase c = GetParam();
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    apptest::ScratchHome home;
    std::filesystem::create_directories(home.root + "/.config/nuvio");
    std::ofstream(home.root + "/.config/nuvio/com.vorlan.dj.nuvio.xml")
        << "<preferences><entry key=\"Deck_View\" kind=\"int\" value=\"" << c.view
        << "\"/><entry key=\"Color_Profile\" kind=\"int\" value=\"" << c.profile << "\"/></preferences>\n";
    apptest::XvfbServer xvfb;
    if (!xvfb.Start((size + "x24").c_str()))
        GTEST_SKIP() << "Xvfb did not start";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(NUVIO_BINARY, "nuvio", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string id = apptest::FindNuvioWindow(2 * apptest::Patience(), child);
    const std::string name =
        "main_screen_view" + std::to_string(c.view) + "_" + size + (c.profile == 0 ? "_pro" : "") + ".png";
    // Named by process: runs from other checkouts on this machine write their pictures beside ours.
    const std::string shot = ::testing::TempDir() + "nuvio_" + std::to_string(getpid()) + "_" + name;
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/app/golden/" + name;
    const char* update = std::getenv("NUVIO_UPDATE_GOLDEN");
    const bool updating = update && std::string(update) == "1";
    const double allowed = c.width * c.height / 100;
    double differing = -1;
    std::string result;
    if (!id.empty()) {
        Capture("xdotool windowmove " + id + " 0 0 2>/dev/null");
        // A loaded machine draws the first frames late: compare until the picture matches or time is up.
        const auto end =
            std::chrono::steady_clock::now() + (updating ? std::chrono::milliseconds(4000) : apptest::Patience());
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            Capture("import -window " + id + " " + shot + " 2>/dev/null");
            if (updating)
                continue;
            result = Capture("compare -metric AE -fuzz 10% " + golden + " " + shot + " /dev/null 2>&1; echo");
            char* stop = nullptr;
            differing = std::strtod(result.c_str(), &stop);
            if (stop == result.c_str())
                differing = -1;
            if (differing >= 0 && differing < allowed)
                break;
        } while (std::chrono::steady_clock::now() < end);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_FALSE(id.empty()) << "no window titled Vorlan DJ nuvio; "
                             << (WIFEXITED(status) ? "it ended with status " + std::to_string(WEXITSTATUS(status))
                                                   : "it was still running");
    if (updating) {
        Capture("cp " + shot + " " + golden);
        return;
    }
    ASSERT_GE(differing, 0) << "compare said: " << result;
    EXPECT_LT(differing, allowed) << "more than 1 % of the window differs; the new picture is " << shot;
}

INSTANTIATE_TEST_SUITE_P(ViewsAndSizes, DeckViewsOnXvfb,
                         ::testing::Values(ViewCase{0, 1024, 700}, ViewCase{1, 1024, 700}, ViewCase{2, 1024, 700},
                                           ViewCase{0, 1920, 1080}, ViewCase{1, 1920, 1080}, ViewCase{2, 1920, 1080},
                                           ViewCase{0, 1024, 700, 0}, ViewCase{1, 1024, 700, 0},
                                           ViewCase{2, 1024, 700, 0}, ViewCase{0, 1920, 1080, 0},
                                           ViewCase{1, 1920, 1080, 0}, ViewCase{2, 1920, 1080, 0}));

}  // namespace
