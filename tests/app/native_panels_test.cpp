// The desktop panels through a stand-in `zenity` script that the test puts first on PATH: what the
// user chose reaches the callback on the panel's thread, cancel calls nothing, a second request
// while a panel is open is ignored, and shut-down closes a panel still on screen.
#include "app/native_panels.h"
#include "platform/native_panel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Drives the panel code end to end with a shell script standing in for the dialog program, so no
// display or user is needed. A test writes the answer, exit status and optional wait marker into a
// scratch folder, opens a panel, and the script found through PATH replays them and records its
// arguments. Callback panels run on another thread, so their tests poll until the panel is
// reported gone and then read a locked Result; the Run functions return the outcome directly. The
// answer must be written before the panel opens, and panels must be released before the folder
// goes.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/nuvio-zenity-test-XXXXXX";
        folder = mkdtemp(pattern);
        const std::string script = folder + "/zenity";
        // The answer and exit status come from files the test writes; the arguments are recorded.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "printf '%s\\n' \"$@\" > \""
                              << folder
                              << "/args\"\n"
                                 "[ -f \""
                              << folder << "/wait\" ] && sleep 30 && : > \"" << folder
                              << "/slept\"\n"
                                 "cat \""
                              << folder
                              << "/answer\" 2>/dev/null\n"
                                 "exit $(cat \""
                              << folder << "/status\" 2>/dev/null || echo 1)\n";
        // A file made by ofstream has no execute bit, and without one the PATH search could not
        // run the script.
        chmod(script.c_str(), 0755);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        // The old PATH stays behind the folder because the script itself still needs cat and sleep
        // from it.
        setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
    }
    void TearDown() override
    {
        // Panels end first: one still open may be running the script from the folder that is
        // removed below.
        ReleaseNativePanels();
        setenv("PATH", savedPath.c_str(), 1);
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // a panel can start. The files stay in force for later panels until the next call. Without a
    // status file the script exits with 1, which reads as cancel.
    void Answer(const std::string& text, int status)
    {
        std::ofstream(folder + "/answer") << text << "\n";
        std::ofstream(folder + "/status") << status;
    }
    // Gives the arguments of the latest run, one per line with a newline after each, since the
    // script overwrites the file every time. Empty if the script has not run.
    std::string Arguments()
    {
        std::ifstream in(folder + "/args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    template <typename Done>
    static bool WaitUntil(Done done, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Asked once more after the deadline, so a condition that came true during the last sleep
        // still counts.
        return done();
    }

    std::string folder;
    std::string savedPath;
};

// Filled by the callbacks on the panel's thread and read by the test, hence the lock. Tests pass
// the address of a local one, so the panel must be gone before it leaves scope. The calls counter
// tells a cancel from an answer that happens to equal the defaults.
struct Result {
    std::mutex lock;
    int calls = 0;
    std::u16string path;
    NativeFontRecord font;
    uint32_t colour = 0;
};

void OnPath(const char16_t* path, void* user)
{
    auto* result = static_cast<Result*>(user);
    std::lock_guard<std::mutex> hold(result->lock);
    ++result->calls;
    // The assignment copies the characters, so the test keeps no pointer into the panel's memory.
    result->path = path;
}

void OnFont(const NativeFontRecord& font, void* user)
{
    auto* result = static_cast<Result*>(user);
    std::lock_guard<std::mutex> hold(result->lock);
    ++result->calls;
    result->font = font;
}

void OnColour(uint32_t rgb, void* user)
{
    auto* result = static_cast<Result*>(user);
    std::lock_guard<std::mutex> hold(result->lock);
    ++result->calls;
    result->colour = rgb;
}

// Plain functions, so that their addresses can be handed to WaitUntil as the condition.
bool NoFilePanel() { return !HasFilePanel(); }
bool NoFontPanel() { return !HasFontPanel(); }
bool NoColourPanel() { return !HasColourPanel(); }

TEST_F(FakeZenity, OpenAndFolderPanelsHandTheChosenPathToTheCallback)
{
    Result result;
    // The literal is split because a hex escape takes every hex digit that follows: the c of "ck"
    // would become part of \xA4. The bytes C3 A4 are UTF-8 for U+00E4, which the UTF-16 path below
    // must contain.
    Answer("/music/Dj Set/tr\xC3\xA4"
           "ck.mp3",
           0);
    ShowFilePanel(&OnPath, &result, 0);
    ASSERT_TRUE(WaitUntil(&NoFilePanel));
    {
        // The lock is confined to this block: held any longer, it would stall the next panel's
        // callback, which takes the same mutex.
        std::lock_guard<std::mutex> hold(result.lock);
        EXPECT_EQ(result.calls, 1);
        // The script ends its answer with a newline, so this also checks that the line end is
        // stripped.
        EXPECT_EQ(result.path, u"/music/Dj Set/tr\u00e4ck.mp3");
    }
    EXPECT_EQ(Arguments(), "--file-selection\n");

    Answer("/music", 0);
    ShowFilePanel(&OnPath, &result, 1);
    ASSERT_TRUE(WaitUntil(&NoFilePanel));
    EXPECT_EQ(Arguments(), "--file-selection\n--directory\n--title=Select Location\n");
    std::lock_guard<std::mutex> hold(result.lock);
    EXPECT_EQ(result.calls, 2);
    EXPECT_EQ(result.path, u"/music");
}

TEST_F(FakeZenity, CancelGivesTheEmptyResult)
{
    Result result;
    // A path is printed along with exit status 1: the status decides, not the presence of output.
    Answer("/music/ignored.mp3", 1);
    ShowFilePanel(&OnPath, &result, 0);
    ASSERT_TRUE(WaitUntil(&NoFilePanel));
    Answer("", 1);
    ShowFontPanel(&OnFont, &result, nullptr);
    ASSERT_TRUE(WaitUntil(&NoFontPanel));
    ShowColourPanel(&OnColour, &result, 0x102030);
    ASSERT_TRUE(WaitUntil(&NoColourPanel));
    std::lock_guard<std::mutex> hold(result.lock);
    EXPECT_EQ(result.calls, 0);

    // Starts non-empty to show that a failed run clears the text and leaves no stale answer
    // behind.
    std::string output = "left over";
    EXPECT_FALSE(platform::PlatformRunPanelProgram({"zenity"}, &output));
    EXPECT_EQ(output, "");
    EXPECT_FALSE(platform::PlatformRunPanelProgram({"/nonexistent/zenity"}, &output));
}

TEST_F(FakeZenity, FontAndColourPanelsArePresetAndReadBack)
{
    Result result;
    NativeFontRecord font;
    font.name = "DejaVu Sans";
    // values[3] is the size. In the checks below values[0] is the weight (0 regular, 1 light, 2
    // bold), bit 0 of values[1] is italic and values[2] is the colour.
    font.values[3] = 12;
    Answer("Liberation Sans|18", 0);
    ShowFontPanel(&OnFont, &result, &font);
    ASSERT_TRUE(WaitUntil(&NoFontPanel));
    {
        std::lock_guard<std::mutex> hold(result.lock);
        ASSERT_EQ(result.calls, 1);
        EXPECT_EQ(result.font.name, "Liberation Sans");
        EXPECT_EQ(result.font.values[3], 18);
        // The font panel yields no colour, and -1 marks the field as not chosen.
        EXPECT_EQ(result.font.values[2], -1);
    }
    EXPECT_NE(Arguments().find("--combo-values=DejaVu Sans"), std::string::npos) << "preset font comes first";

    Answer(" |", 0);  // nothing changed in the form: the preset stays
    ShowFontPanel(&OnFont, &result, &font);
    ASSERT_TRUE(WaitUntil(&NoFontPanel));
    {
        std::lock_guard<std::mutex> hold(result.lock);
        EXPECT_EQ(result.font.name, "DejaVu Sans");
        EXPECT_EQ(result.font.values[3], 12);
    }

    // A bold style opens the panel on the bold face; a regular face reads back as weight field 0.
    font.values[0] = 2;
    font.values[1] = 0;
    Answer("DejaVu Sans|Italic|14", 0);
    ShowFontPanel(&OnFont, &result, &font);
    ASSERT_TRUE(WaitUntil(&NoFontPanel));
    EXPECT_NE(Arguments().find("--combo-values=Bold|"), std::string::npos) << Arguments();
    {
        std::lock_guard<std::mutex> hold(result.lock);
        EXPECT_EQ(result.font.values[0], 0);
        // Only bit 0 is compared, as the other bits of this field are not about italic.
        EXPECT_EQ(result.font.values[1] & 1, 1);
        EXPECT_EQ(result.font.values[3], 14);
    }
    for (int field : {0, 1, 2})
        EXPECT_EQ(platform::StyleWeightFromPanel(platform::PanelWeightFromStyle(field)), field);

    Answer("rgb(255,128,0)", 0);
    ShowColourPanel(&OnColour, &result, 0x102030);
    ASSERT_TRUE(WaitUntil(&NoColourPanel));
    EXPECT_NE(Arguments().find("--color=#102030"), std::string::npos);
    std::lock_guard<std::mutex> hold(result.lock);
    // 255, 128 and 0 are FF, 80 and 00 in hex, packed with red in the highest of the three bytes.
    EXPECT_EQ(result.colour, 0xFF8000u);
}

TEST_F(FakeZenity, ASecondRequestWhileAPanelIsOpenChangesNothingAndShutDownClosesIt)
{
    // Two results with separate locks show whose callback ran, if either did.
    Result first, second;
    // The script only tests that this file exists; its content does not matter.
    std::ofstream(folder + "/wait") << 1;
    Answer("/music/a.mp3", 0);
    ShowFilePanel(&OnPath, &first, 0);
    // The panel program is on screen once it has recorded its arguments.
    const std::string args = folder + "/args";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(args); }, 60000)) << "the panel program never ran";
    ShowFilePanel(&OnPath, &second, 0);
    EXPECT_TRUE(HasFilePanel());
    ReleaseNativePanels();
    // Closed, not waited for: the program never got past its 30-second wait.
    EXPECT_FALSE(fs::exists(folder + "/slept")) << "the panel was not closed";
    EXPECT_FALSE(HasFilePanel());
    std::lock_guard<std::mutex> hold1(first.lock);
    std::lock_guard<std::mutex> hold2(second.lock);
    // Closing a panel from the program counts as a cancel, and the ignored request is not queued
    // for later.
    EXPECT_EQ(first.calls + second.calls, 0);
}

// Shut-down may ask a panel to end while its thread is still starting the program (the id not yet
// stored): the end holds, and the program is not shown at all.
TEST_F(FakeZenity, APanelEndedBeforeItsProgramStartsIsNeverShown)
{
    std::ofstream(folder + "/wait") << 1;
    Answer("/music/a.mp3", 0);
    // Zero means no process id is stored yet. This atomic is all that the two calls below share,
    // so the early end has to be remembered through it.
    std::atomic<pid_t> child{0};
    platform::PlatformEndPanel(&child);
    std::string output;
    EXPECT_FALSE(platform::PlatformRunPanelProgram({"zenity", "--file-selection"}, &output, &child));
    EXPECT_FALSE(fs::exists(folder + "/args")) << "the ended panel's program ran";
    EXPECT_EQ(output, "");
}

TEST_F(FakeZenity, TheSharedPanelsCarryAStyleThroughTheFontPanel)
{
    InitNativePanels();
    NativeFontRecord style;
    style.name = "DejaVu Sans";
    style.values[0] = 2;  // bold
    style.values[1] = 3;  // italic and another trait
    style.values[2] = 0x00102030;
    style.values[3] = 14;
    SetNativePanelsFromStyle(&style);
    SetNativePanelsFromStyle(nullptr);  // changes nothing

    // A new style comes back with the panels' face and colour over size 10, colour bytes 255, Arial.
    NativeFontRecord read = ReadNativePanelsToStyle(nullptr);
    EXPECT_EQ(read.name, "DejaVu Sans");
    EXPECT_EQ(read.values[0], 2);
    EXPECT_EQ(read.values[1], 1) << "only the italic trait is read back";
    EXPECT_EQ(uint32_t(read.values[2]), 0xFF102030u) << "the first colour byte is the new style's";
    EXPECT_EQ(read.values[3], 14);

    // The font panel opens on the style's face; a confirmed face replaces it, the colour stays.
    Answer("Liberation Serif|Light|18", 0);
    EXPECT_TRUE(RunFontPanel(nullptr));
    // Weight 2 and the italic bit of the 3 in values[1] together make the face "Bold Italic".
    EXPECT_NE(Arguments().find("--combo-values=Bold Italic|"), std::string::npos) << Arguments();
    read = ReadNativePanelsToStyle(&style);
    EXPECT_EQ(read.name, "Liberation Serif");
    EXPECT_EQ(read.values[0], 1);
    EXPECT_EQ(read.values[1], 0);
    // The colour's top byte comes from the style passed in, here 00, where the new style above
    // gave FF; the lower three bytes come from the panels.
    EXPECT_EQ(uint32_t(read.values[2]), 0x00102030u);
    EXPECT_EQ(read.values[3], 18);

    // Cancel leaves the panel as it was; a style without a family opens it on Arial 12 regular.
    Answer("", 1);
    EXPECT_FALSE(RunFontPanel(nullptr));
    EXPECT_EQ(ReadNativePanelsToStyle(&style).name, "Liberation Serif");
    // Weight, italic and size are still set in the style, yet the reads below give regular 12:
    // without a family the whole font falls back, not just its name.
    style.name.clear();
    SetNativePanelsFromStyle(&style);
    read = ReadNativePanelsToStyle(&style);
    EXPECT_EQ(read.name, "Arial");
    EXPECT_EQ(read.values[0], 0);
    EXPECT_EQ(read.values[1], 0);
    EXPECT_EQ(read.values[3], 12);
}

TEST_F(FakeZenity, OpenPanelGivesThePathOrAnEmptyText)
{
    Answer("/music/Crates", 0);
    EXPECT_EQ(RunOpenPanel(true, nullptr), u"/music/Crates");
    EXPECT_EQ(Arguments(), "--file-selection\n--directory\n--title=Select Location\n");
    // The script still prints the path, so the empty result has to come from the exit status.
    Answer("/music/Crates", 1);
    const std::u16string cancelled = RunOpenPanel(false, nullptr);
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(Arguments(), "--file-selection\n");
}

// Needs no fixture, since the parser works on text alone. Alpha is dropped, and a channel of four
// hex digits keeps its high byte: ffff, 8080, 0000 gives FF8000. A channel above 255, five hex
// digits, a colour name and empty text are refused.
TEST(PanelColour, ZenityColourAnswersParse)
{
    const struct {
        const char* text;
        bool ok;
        uint32_t rgb;
    } cases[] = {{"rgb(255,128,0)", true, 0xFF8000},
                 {"rgba(1,2,3,0.5)", true, 0x010203},
                 {"#a0b0c0", true, 0xA0B0C0},
                 {"#ffff80800000", true, 0xFF8000},
                 {"rgb(256,0,0)", false, 0},
                 {"#12345", false, 0},
                 {"red", false, 0},
                 {"", false, 0}};
    for (const auto& c : cases) {
        uint32_t rgb = 0;
        EXPECT_EQ(platform::ParsePanelColour(c.text, &rgb), c.ok) << c.text;
        // The value is compared only after a successful parse; what a refused text leaves in rgb
        // is not part of the check.
        if (c.ok) {
            EXPECT_EQ(rgb, c.rgb) << c.text;
        }
    }
}

}  // namespace
