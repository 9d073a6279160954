// Widgets of the real layout that act on their own, in the running program: the setup screen's link to the
// download page opens that page in the web browser (through xdg-open) when it is clicked; the plug-in
// switches sit in a framed option group, under its title band, and a click still reaches each switch; the
// alphabet jump's letters light at the touch strip's place and send the library to that letter; the
// MIDI page's delete question pops up centred over the window and goes when answered; the recording
// panel's take lamp shows the image of the recorder's state; keys typed into the library's search box
// are the box's, and Escape leaves it; a notice sent to the application object reaches the status line.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/scratch.h"
#include "app/startup.h"
#include "audio/recording_manager.h"
#include "app_test_support.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/message_object.h"
#include "bus/userio_manager.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_popups.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_scrolled_window.h"
#include "gui/status_bar.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_text_button.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "gui/skin_images.h"
#include "screens/deck/gui_recording_manager.h"
#include "screens/library/gui_library_container.h"
#include "platform/canvas.h"
#include "scratch_fakes.h"
#include "tests/support/scoped_temp.h"

namespace {

using apptest::Settle;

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

// The colour the window shows at (x, y), without its top byte.
uint32_t WindowPixel(int x, int y)
{
    BeginWindowDrawing();
    const uint32_t* pixels = GetWindowContentPixels();
    const uint32_t pixel = pixels ? pixels[size_t(y) * size_t(GetWindowRowPixels()) + size_t(x)] : 0;
    EndWindowDrawing();
    return pixel & 0xFFFFFFu;
}

// The whole window drawn again into the canvas, as after an expose.
void DrawWindow()
{
    BeginWindowDrawing();
    gLayoutManager->GetRoot()->SetDirty(true);
    gLayoutManager->GetRoot()->Draw();
    EndWindowDrawing();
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

// The delete question is a popup over the window: not seen and taking no room until the preset manager
// asks it, then centred in the window (and kept there when the window changes size), taking the click
// on its CANCEL button before anything beneath, and gone once the answer came.
TEST_F(LayoutWidgetsApp, TheDeleteQuestionPopsUpCentredAndGoesWhenAnswered)
{
    auto* question =
        dynamic_cast<CGUIPopupFlowContainer*>(gLayoutManager->FindElement(u"Midi Presets Delete Question"));
    ASSERT_NE(question, nullptr) << "the layout names a popup flow container \"Midi Presets Delete Question\"";
    auto* cancel = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Midi Presets Cancel Delete Button"));
    ASSERT_NE(cancel, nullptr);
    CGUIElement* text = gLayoutManager->FindElement(u"Midi Presets Confirm Delete Text");
    ASSERT_NE(text, nullptr);

    // The MIDI page's tab, as a connected controller shows it.
    auto* tabs = dynamic_cast<CGUITabbedPanel*>(gLayoutManager->FindElement(u"Tabbed Setup"));
    ASSERT_NE(tabs, nullptr);
    tabs->ShowTab(kMidiTab);
    platform::PlatformCanvas small(1024, 700), large(1920, 1080);
    ASSERT_TRUE(InitPlatformLayer(&small));
    SendAppMessage(kSetupScreen, 1, nullptr);
    SendAppMessage(kMidiTab, 1, nullptr);
    Settle();
    ASSERT_NE(cancel->GetParent(), nullptr);
    ASSERT_EQ(cancel->GetParent()->GetParent(), question);
    DrawWindow();
    EXPECT_FALSE(question->IsPoppedUp());
    EXPECT_FALSE(question->IsVisible());
    GUIPoint middle;
    middle.h = 512;
    middle.v = 350;
    CGUIElement* beneath = gLayoutManager->GetElementAt(&middle);
    EXPECT_NE(beneath, cancel);

    // The brightest channel of the small window's pixels outside the question (all of them: none).
    const auto brightestAround = [&](const CBigRect& r) {
        FlushDirtyRegion();
        int brightest = 0;
        for (int y = 0; y < small.Height(); ++y)
            for (int x = 0; x < small.Width(); ++x)
                if (x < r.left || x >= r.right || y < r.top || y >= r.bottom)
                    for (int shift : {0, 8, 16})
                        brightest = std::max(brightest, int((small.GetPixel(x, y) >> shift) & 0xFF));
        return brightest;
    };
    ASSERT_GT(brightestAround(CBigRect()), 0xC0) << "the setup page's texts are bright";

    SendAppMessage(kMidi_Presets_Confirm_Delete_Message, 1, nullptr);
    Settle();
    ASSERT_TRUE(question->IsPoppedUp());
    EXPECT_TRUE(question->IsVisible());
    DrawWindow();
    EXPECT_LE(brightestAround(question->GetBounds()), 0x7F) << "the window behind the question is dimmed";
    for (const CBigRect& window : {CBigRect(0, 0, 1024, 700), CBigRect(0, 0, 1920, 1080)}) {
        ASSERT_TRUE(InitPlatformLayer(window.Width() == 1024 ? &small : &large));
        gLayoutManager->SetWindowRect(window);
        Settle();
        DrawWindow();
        const CBigRect bounds = question->GetBounds();
        EXPECT_GT(bounds.Width(), 300);
        EXPECT_EQ(bounds.left, window.Width() / 2 - bounds.Width() / 2) << window.Width();
        EXPECT_EQ(bounds.top, window.Height() / 2 - bounds.Height() / 2) << window.Height();
        EXPECT_TRUE(Inside(text->GetBounds(), bounds));
        EXPECT_TRUE(Inside(cancel->GetBounds(), bounds));
    }
    // Drawn on top: its own background inside its border.
    const CBigRect bounds = question->GetBounds();
    EXPECT_EQ(WindowPixel(bounds.left + 3, bounds.top + 3),
              CColorManager::ParseColor(u"kRGBPanelBackground") & 0xFFFFFFu);

    // The click goes to the popup first (it is the modal element), and the answer pops it down.
    const GUIPoint at = Centre(cancel);
    EXPECT_TRUE(gScratch->MouseDown(at.h, at.v, 0));
    gScratch->MouseUp(at.h, at.v);
    Settle();
    EXPECT_FALSE(question->IsPoppedUp());
    EXPECT_FALSE(question->IsVisible());
    EXPECT_EQ(GetOverlayClipCount(), 0);
    EXPECT_TRUE(gScratch->IsWindowActive());
    ASSERT_TRUE(InitPlatformLayer(&small));
    gLayoutManager->SetWindowRect(CBigRect(0, 0, 1024, 700));
    Settle();
    DrawWindow();
    EXPECT_GT(brightestAround(CBigRect()), 0xC0) << "the window is bright again";
    ShutdownPlatformLayer();
}

// The take lamp at the end of the recording panel's row: dark with no take, red while the recorder
// records, amber once the take stopped and waits to be saved; the window shows that state's image.
TEST_F(LayoutWidgetsApp, TheTakeLampShowsTheRecordersState)
{
    auto* lamp = dynamic_cast<CGUIIndicator*>(gLayoutManager->FindElement(u"Recording Take Indicator"));
    ASSERT_NE(lamp, nullptr) << "the recording panel holds an indicator \"Recording Take Indicator\"";
    CGUIElement* save = gLayoutManager->FindElement(u"Audio Save Button");
    ASSERT_NE(save, nullptr);

    platform::PlatformCanvas canvas(1024, 700);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    SendAppMessage(kShowRecordPanel, 1, nullptr);
    Settle();
    const CBigRect bounds = lamp->GetBounds();
    ASSERT_EQ(bounds.Width(), 12);
    EXPECT_GT(bounds.left, save->GetBounds().right) << "after SAVE";
    EXPECT_TRUE(Inside(bounds, gLayoutManager->FindElement(u"Record Panel")->GetBounds()));
    EXPECT_LE(bounds.right, 1024);

    auto* manager = dynamic_cast<CGUIRecordingManager*>(gLayoutManager->FindElement(u"Recording Manager"));
    ASSERT_NE(manager, nullptr);
    CRecordingManager* recorder = manager->GetRecorder();
    ASSERT_NE(recorder, nullptr);
    CGUIButton* record = manager->GetRecordButton();

    const uint32_t panel = CColorManager::ParseColor(u"kRGBSubPanelBackground");
    auto shows = [&](int state, const char16_t* name) {
        Settle();
        DrawWindow();
        EXPECT_EQ(lamp->GetState(), state);
        const SkinImageData* image = FindSkinImage(name);
        ASSERT_NE(image, nullptr);
        for (int y : {2, 6}) {
            const uint32_t expected = ConvertSkinPixel(image->pixels[y * image->width + 6], panel) & 0xFFFFFFu;
            EXPECT_EQ(WindowPixel(bounds.left + 6, bounds.top + y), expected) << state << " row " << y;
        }
    };
    shows(0, u"iTake_NONE.png");

    GUIPoint at = Centre(record);
    record->MouseDown(&at, 0);
    record->MouseUp(&at, 0);
    ASSERT_TRUE(recorder->IsRecording());
    shows(1, u"iTake_RECORDING.png");
    // Some sound in the take before it stops.
    const auto end = std::chrono::steady_clock::now() + apptest::Patience();
    while (!(recorder->GetRecordedMs() > 0.0) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(recorder->GetRecordedMs(), 0.0);
    record->MouseDown(&at, 0);
    record->MouseUp(&at, 0);
    ASSERT_FALSE(recorder->IsRecording());
    shows(2, u"iTake_UNSAVED.png");

    SendAppMessage(kSaveAudioRecording, 0, nullptr);
    shows(0, u"iTake_NONE.png");
    ShutdownPlatformLayer();
}

namespace {

// Writes down every text sent as a "go to the first song starting with" request.
class StartingWithRecorder : public CUserIOMessageReceiver {
public:
    StartingWithRecorder() : CUserIOMessageReceiver(0, nullptr)
    {
        RegisterUserIOReceiver(kSelectStartingWith, this, -1, 0);
    }
    ~StartingWithRecorder() override { UnregisterUserIOReceiver(kSelectStartingWith, this, -1, 0); }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        if (event == kSelectStartingWith && record && record->GetString())
            texts.emplace_back(record->GetString());
        return false;
    }
    std::vector<std::u16string> texts;
};

}  // namespace

// The alphabet jump's letters show in the status row of the main screen while Shift is held on a touch
// strip, each then the widget under the pointer there. The strip's place (a fraction) lights the letter at
// that place of the row and only it, and sends the library to it; a turn of the sort order puts every
// letter out; letting go of the strip hides them again.
TEST_F(LayoutWidgetsApp, TheAlphabetJumpLettersFollowTheStrip)
{
    auto* letters = dynamic_cast<CGUIHorizontalArrayContainer*>(gLayoutManager->FindElement(u"Alphabet Jump Letters"));
    ASSERT_NE(letters, nullptr) << "the layout names an array container \"Alphabet Jump Letters\"";
    CGUIElement* row = gLayoutManager->FindElement(u"Status Row");
    ASSERT_NE(row, nullptr);
    const std::vector<CGUIElement*>& children = letters->GetChildren();
    ASSERT_EQ(children.size(), 26u);
    CGUIElement* jumpRow = gLayoutManager->FindElement(u"Alphabet Jump Row");
    ASSERT_NE(jumpRow, nullptr);
    // Until Shift is held on a strip the row is only the focus tabs' label.
    const int hiddenWidth = jumpRow->GetBounds().Width();

    SendUserIOInt(kShift, 0, 1, 0, true);
    SendUserIOInt(kTouchSearchStrip, 0, 1, 0, true);
    Settle();
    ASSERT_GT(jumpRow->GetBounds().Width(), hiddenWidth + 26);
    EXPECT_TRUE(Inside(letters->GetBounds(), row->GetBounds()));
    for (size_t i = 0; i < children.size(); ++i) {
        auto* letter = dynamic_cast<CGUITextButton*>(children[i]);
        ASSERT_NE(letter, nullptr);
        EXPECT_EQ(letter->GetLabel(), std::u16string(1, char16_t(u'A' + i)));
        GUIPoint centre = Centre(letter);
        EXPECT_EQ(gLayoutManager->GetElementAt(&centre), letter) << "letter " << i;
    }

    StartingWithRecorder library;
    const struct {
        float place;
        int lit;  // -1: none
    } cases[] = {{0.0f, 0}, {0.5f, 13}, {0.99f, 25}, {0.2f, 5}, {1.0f, -1}};
    for (const auto& c : cases) {
        library.texts.clear();
        SendUserIOFloat(kAlphabetJump, 0, c.place, 0, false);
        Settle();
        for (size_t i = 0; i < children.size(); ++i)
            EXPECT_EQ(static_cast<CGUIButton*>(children[i])->GetState(), int(i) == c.lit)
                << "place " << c.place << ", letter " << i;
        if (c.lit >= 0)
            EXPECT_EQ(library.texts, std::vector<std::u16string>{std::u16string(1, char16_t(u'A' + c.lit))});
        else
            EXPECT_TRUE(library.texts.empty());
    }

    SendUserIOFloat(kAlphabetJump, 0, 0.5f, 0, false);
    SendUserIOInt(kAlphabetJumpDeselect, 0, 1, 0, true);
    Settle();
    for (CGUIElement* child : children)
        EXPECT_FALSE(static_cast<CGUIButton*>(child)->GetState());

    GUIPoint centre = Centre(children[13]);
    SendUserIOInt(kShift, 0, 0, 0, true);
    Settle();
    SendUserIOInt(kTouchSearchStrip, 0, 0, 0, true);
    Settle();
    EXPECT_EQ(jumpRow->GetBounds().Width(), hiddenWidth);
    EXPECT_NE(gLayoutManager->GetElementAt(&centre), children[13]);
}

// While the library's search box has the keyboard, the deck letters, a cue digit and Space spell the
// search instead of playing a deck or jumping to a cue; Escape empties the box and moves the keyboard
// on without asking to quit, and from then on the same keys are the decks' again.
TEST_F(LayoutWidgetsApp, TypingInTheSearchBoxIsNoShortcutAndEscapeLeavesIt)
{
    auto* search = dynamic_cast<CGUIEditBox*>(gLayoutManager->FindElement(u"Search Edit Box"));
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(search->IsVisible() && search->IsAttached());
    const GUIPoint at = Centre(search);
    gScratch->MouseDown(at.h, at.v, 0);
    gScratch->MouseUp(at.h, at.v);
    Settle();
    ASSERT_EQ(gKeyboardFocusManager->GetFocusedElement(), search);

    scratchtest::UserIOCapture decks;
    scratchtest::MessageCapture quit({kExit});
    constexpr int kShift = 0x200;
    // As the shell hands a key over: the key first, its character only when the key was not used.
    auto type = [](int key, char16_t character, int modifiers) {
        if (!gScratch->HandleShortcutKey(key, modifiers, false))
            gScratch->HandleCharacter(character, modifiers);
        gScratch->HandleKeyUp(key, modifiers);
        Settle();
    };
    const struct {
        int key;
        char16_t character;
    } keys[] = {{13, u'W'}, {49, u' '}, {18, u'1'}, {12, u'Q'}};
    for (const auto& k : keys)
        type(k.key, k.character, kShift);
    EXPECT_EQ(search->Text(), u"W 1Q");
    EXPECT_TRUE(decks.seen.empty()) << "a typed key reached the decks: " << decks.seen.front();

    type(53, 0x1B, 0);
    EXPECT_EQ(search->Text(), u"");
    EXPECT_NE(gKeyboardFocusManager->GetFocusedElement(), search);
    EXPECT_TRUE(quit.seen.empty()) << "Escape in the search box asked to quit";

    type(13, u'W', kShift);
    EXPECT_EQ(search->Text(), u"");
    EXPECT_FALSE(decks.seen.empty()) << "shift-W outside the box plays no deck";
}

// A notice any part of the program sends to the application object reaches the status line; the text
// is the sender's (the line keeps a copy of its own).
TEST_F(LayoutWidgetsApp, ANoticeSentToTheApplicationShowsOnTheStatusLine)
{
    auto* line = dynamic_cast<CGUIProgressBarWithText*>(gLayoutManager->FindElement(u"Task Status Bar"));
    ASSERT_NE(line, nullptr);
    ASSERT_NE(gStatusBarManager, nullptr);
    {
        std::u16string notice = u"Nothing left to scan";
        EXPECT_TRUE(SendAppMessage(kSetStatusBarText, MessageValue(notice.c_str()), nullptr));
        notice.assign(notice.size(), u'x');
    }
    gStatusBarManager->Run();
    EXPECT_EQ(line->GetMessage(), u"Nothing left to scan");
    EXPECT_TRUE(SendAppMessage(kSetStatusBarText, 0, nullptr)) << "no text: answered, nothing shown";
    gStatusBarManager->Run();
    EXPECT_EQ(line->GetMessage(), u"Nothing left to scan");
}

// The keyboard at start and on the setup screen: the library's track list has it at start (the setup
// screen's tab panel, first in the focus chain but on a screen not shown, does not take it); on the setup
// screen the tab panel has it, Tab and the arrow keys switch its pages and shift-Tab goes back, the
// other shortcuts still reach the decks; back on the main screen the track list has the keyboard again.
TEST_F(LayoutWidgetsApp, TheSetupTabsFollowTheKeysAndTheTrackListKeepsTheStartFocus)
{
    auto* tabs = dynamic_cast<CGUITabbedPanel*>(gLayoutManager->FindElement(u"Tabbed Setup"));
    auto* library = dynamic_cast<CGUILibraryContainer*>(gLayoutManager->FindElement(u"Main Library"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_NE(library, nullptr);
    CGUIElement* trackList = library->GetShownTrackList();
    ASSERT_NE(trackList, nullptr);
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), trackList) << "the track list has the keyboard at start";

    SendAppMessage(kSetupScreen, 1, nullptr);
    Settle();
    scratchtest::UserIOCapture decks;
    auto press = [](int key, int modifiers) {
        gScratch->HandleShortcutKey(key, modifiers, false);
        gScratch->HandleKeyUp(key, modifiers);
        Settle();
    };
    constexpr int kShift = 0x200;
    const int count = tabs->GetTabCount();
    ASSERT_GE(count, 3);
    // The next and the previous tab that the setup screen shows, wrapping.
    auto step = [&](int from, int by) {
        int index = from;
        do
            index = ((index + by) % count + count) % count;
        while (!tabs->GetTab(index)->TakesUpSpace());
        return index;
    };
    const int first = tabs->GetCurrentTab();
    const struct {
        int key, modifiers, by;
    } keys[] = {{48, 0, 1}, {124, 0, 1}, {123, 0, -1}, {48, kShift, -1}, {123, 0, -1}, {48, 0, 1}};
    int expected = first;
    for (const auto& k : keys) {
        expected = step(expected, k.by);
        press(k.key, k.modifiers);
        EXPECT_EQ(tabs->GetCurrentTab(), expected) << "key " << k.key << " modifiers " << k.modifiers;
        ASSERT_NE(tabs->GetTab(expected), nullptr);
        EXPECT_TRUE(tabs->GetTab(expected)->GetState());
        EXPECT_TRUE(tabs->GetCurrentPage()->IsAttached());
        EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(tabs));
    }
    EXPECT_EQ(tabs->GetCurrentTab(), first);
    press(13, kShift);  // shift-W
    EXPECT_FALSE(decks.seen.empty()) << "the tab panel kept a deck shortcut";

    SendAppMessage(kMainScreen, 1, nullptr);
    Settle();
    EXPECT_EQ(gKeyboardFocusManager->GetFocusedElement(), static_cast<CGUIElement*>(library->GetShownTrackList()))
        << "back on the main screen the track list has the keyboard again";
}
