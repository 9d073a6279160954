// The running application over its real layout document: every widget name the program looks up while a
// DJ goes through its screens, views, panels and library areas is in the layout (timecode vinyl and the
// vendor's audio hardware aside); the song-gain knobs play and show a loaded song's automatic gain; the
// balance knobs reach the decks' output; the library's focus tabs and sample player button keep their
// lamps true.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "gui/gui_displays.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_knob.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_widgets.h"
#include "gui/layout_loader.h"
#include "gui/layout_manager.h"
#include "gui/gui_advanced_popup_menu.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_list_box.h"
#include "gui/gui_password_box.h"
#include "gui/gui_popups.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_slider.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_text_button.h"
#include "gui/gui_warning.h"
#include "gui/tool_tips.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/gui_buffer_draw_task.h"
#include "screens/deck/gui_buffer_overview.h"
#include "screens/deck/gui_calibrator.h"
#include "screens/deck/gui_cpu_meter.h"
#include "screens/deck/gui_deck_target.h"
#include "screens/deck/gui_effects_info_display.h"
#include "screens/deck/gui_hardware_controls.h"
#include "screens/deck/gui_hold_indicator.h"
#include "screens/deck/gui_image_manager.h"
#include "screens/deck/gui_info_display.h"
#include "screens/deck/gui_key_info_display.h"
#include "screens/deck/gui_level_meter.h"
#include "screens/deck/gui_marker.h"
#include "screens/deck/gui_master_clock.h"
#include "screens/deck/gui_platter_control.h"
#include "screens/deck/gui_pong_game.h"
#include "screens/deck/gui_sample_player_panel.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/gui_sync_control.h"
#include "screens/deck/gui_tap_tempo_control.h"
#include "screens/deck/gui_tempo_display.h"
#include "screens/library/gui_batch_analyser_manager.h"
#include "library/database_manager.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_library_art.h"
#include "screens/library/gui_library_container.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"
#include "online/submit_spins.h"
#include "tests/support/patience.h"

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Names that only timecode vinyl or the vendor's audio hardware box use: the system has neither, so the
// layout has no widget for them (the README's "does not do" says so).
const std::set<std::u16string> kTimecodeAndHardwareNames = {
    // The calibration scope, its noise floor and zoom.
    u"Calibrator A",
    u"Calibrator B",
    u"Noise Floor Slider A",
    u"Noise Floor Slider B",
    u"Zoom A Slider",
    u"Zoom B Slider",
    // The timecode modes, start offsets, needle drop, vinyl correction and the vinyl's own controls.
    u"Internal Mode Button A",
    u"Relative Mode Button A",
    u"Absolute Mode Button A",
    u"Internal Mode Button B",
    u"Relative Mode Button B",
    u"Absolute Mode Button B",
    u"Coarse Offset Start",
    u"Fine Offset Start",
    u"Drop to Abs",
    u"Drop to Cue",
    u"Enable Vinyl Correction",
    u"Next Song on Vinyl Flip",
    u"Adjust Loops With Vinyl",
    // The internal-mode velocity sliders and play-direction lamps.
    u"Velocity Slider A",
    u"Velocity Slider B",
    u"Play Forward A",
    u"Play Reverse A",
    u"Play Forward B",
    u"Play Reverse B",
    // The hardware box: its inputs' levels and routing, its firmware, its own library area.
    u"Line Input Level Button",
    u"Phono Input Level Button",
    u"Mic/Aux Button",
    u"Mic Level",
    u"Mic Routing Menu",
    u"Aux Routing Menu",
    u"Firmware Version",
    u"Hardware Button",
    // The plug-in switches of the hardware box's own effects sends and aux deck.
    u"Enable Sixty-Eight FlexFX Button",
    u"Enable DV3 Aux Deck Plugin Button",
};

// The application with its real layout, started without a window at the given size.
class RunningApp {
public:
    RunningApp(int width, int height)
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, width, height));
        Settle();
    }
    ~RunningApp()
    {
        ShutdownApplication();
        ShutdownProcessServices();
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    // Posted messages delivered and the widgets' frame updates run, as the frame loop does.
    static void Settle()
    {
        for (int round = 0; round < 4; ++round) {
            gUserIOManager->PublishOutputs();
            gMessageDispatcher->DeliverPosted();
            gLayoutManager->UpdateAll();
        }
    }
    template <typename T>
    static T* Find(const char16_t* name)
    {
        return dynamic_cast<T*>(gLayoutManager->FindElement(name));
    }
    static void Click(CGUIButton* button)
    {
        GUIPoint point;
        point.h = static_cast<int16_t>(button->GetBounds().left + 2);
        point.v = static_cast<int16_t>(button->GetBounds().top + 2);
        button->MouseDown(&point, 0);
        button->MouseUp(&point, 0);
        Settle();
    }
};

// A short stereo WAV file in the home's music folder, made by sox, as a song of the library.
CSongInfo* MakeSong(const apptest::ScratchHome& home, const char* name)
{
    const std::string path = home.root + "/Music/" + name;
    const std::string command = "sox -n -r 44100 -c 2 -b 16 " + path + " synth 1 sine 440 gain -9 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return nullptr;
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    if (song)
        song->AddRef();
    return song;
}

class LayoutNames : public ::testing::TestWithParam<std::pair<int, int>> {};

// A one-second MP3 at `path` whose title tag is `title` (ffmpeg).
bool EncodeTitledMp3(const std::string& path, const char* title)
{
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a libmp3lame -metadata title=" + std::string(title) + " " + path +
        " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The library's song for the file at `path`, held (the caller releases it).
CSongInfo* LibrarySong(const std::string& path)
{
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    if (song) {
        song->AddRef();
        song->SetInLibrary(true);
    }
    return song;
}

// Runs the program's main loop until `done`, within the tests' patience (the decks render and the
// readers read on their own threads).
bool WaitFor(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (!done() && std::chrono::steady_clock::now() < end) {
        RunningApp::Settle();
        std::this_thread::yield();
    }
    RunningApp::Settle();
    return done();
}

// The song's title, looked at only once its read is over (the reader writes it until then).
bool TitleIs(CSongInfo* song, const std::u16string& expected)
{
    if (!song->IsInfoRead())
        return false;
    const char16_t* text = song->GetText(kFieldTitle);
    return text && expected == text;
}

}  // namespace

// A DJ's tour through the program: each deck view, each screen and setup page, each pop-up panel and
// library area, songs on all four decks and an upload's progress bars. The program records every name it
// looked up and did not find (the names "Layout.log" lists); none may be missing but the timecode and
// hardware-box ones, and the widgets code makes itself are not counted as missing because they were asked
// for before they were made.
TEST_P(LayoutNames, EveryNameTheProgramLooksUpIsInTheLayout)
{
    const auto [width, height] = GetParam();
    apptest::ScratchHome home;
    RunningApp app(width, height);
    for (int view : {0, 1, 2, 0}) {
        SendUserIOInt(kLayoutOptions, 0, view, kDefaultDecks, true);
        RunningApp::Settle();
    }
    for (int panel : {kOpenRecordPanel, kOpenEffectPanel, kOpenSamplePlayerWidget}) {
        SendAppMessage(panel, 1, nullptr);
        RunningApp::Settle();
        SendAppMessage(panel, 0, nullptr);
        RunningApp::Settle();
    }
    for (int area : {kFilesMode, kBrowseFocusMode, kPrepareMode, kSongContainerMode}) {
        SendAppMessage(area, 1, nullptr);
        RunningApp::Settle();
    }
    for (int area : {kFinderMode, kRecentlyPlayedMode, kTrackStackMode, kBrowseToggle, kDV57PanelMode}) {
        SendAppMessage(area, 0, nullptr);
        RunningApp::Settle();
    }
    SendAppMessage(kSetupScreen, 1, nullptr);
    RunningApp::Settle();
    for (int tab : {kPlaybackTab, kLibraryTab, kDisplayTab, kHardwareTab, kMidiTab, kPluginsTab, kMixerTab}) {
        SendAppMessage(tab, 1, nullptr);
        RunningApp::Settle();
    }
    SendAppMessage(kMainScreen, 1, nullptr);
    RunningApp::Settle();
    CSongInfo* song = MakeSong(home, "tour.wav");
    ASSERT_NE(song, nullptr) << "sox is needed";
    for (int deck = 0; deck < 4; ++deck) {
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
        RunningApp::Settle();
    }
    for (int deck = 0; deck < 4; ++deck)
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
    RunningApp::Settle();
    for (bool live : {false, true}) {
        CSubmitSpins upload(live, gSongReviewManager, PlaylistServiceAddress{});
        RunningApp::Settle();
    }

    // Widgets the program looks up only when their own message arrives (a key shift step up and one down
    // on each deck leave its key as it was).
    const std::pair<int, intptr_t> ownMessages[] = {
        {kShowSoundCardError, 0},  {kMidiSendRate, 0},    {kClearRecentlyPlayed, 0}, {kNormalPlayA, 0},
        {kNormalPlayB, 0},         {kAutoPlay, 0},        {kFaderStartButtonA, 0},   {kFaderStartButtonB, 0},
        {kPitchShiftUpA, 1},       {kPitchShiftDownA, 1}, {kPitchShiftUpB, 1},       {kPitchShiftDownB, 1},
        {kMidi_Library_Scroll, 0},
    };
    for (const auto& [message, value] : ownMessages) {
        SendAppMessage(message, value, nullptr);
        RunningApp::Settle();
    }

    std::vector<std::string> missing;
    for (const std::u16string& name : gLayoutManager->GetMissedLookups())
        if (!kTimecodeAndHardwareNames.count(name))
            missing.push_back(Narrow(name));
    std::string list;
    for (const std::string& name : missing)
        list += "\n  \"" + name + "\"";
    EXPECT_TRUE(missing.empty()) << missing.size() << " names the layout lacks:" << list;
    song->Release();
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, LayoutNames, ::testing::Values(std::pair{1024, 700}, std::pair{1920, 1080}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

template <typename T>
bool IsA(CGUIElement* element)
{
    return dynamic_cast<T*>(element) != nullptr;
}

// In the running program every widget class the layout document can name makes a widget of that class
// (through the toolkit's factory or the screens' one), and the shipped document names no class that
// makes nothing.
TEST(LayoutFactory, EveryWidgetTagMakesItsClass)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    EXPECT_TRUE(gLayoutManager->GetUnknownWidgetTags().empty())
        << Narrow(gLayoutManager->GetUnknownWidgetTags().front());
    const std::pair<const char16_t*, bool (*)(CGUIElement*)> kTags[] = {
        {u"CGUIHorizontalFlowContainer", &IsA<CGUIHorizontalFlowContainer>},
        {u"CGUIHorizontalArrayContainer", &IsA<CGUIHorizontalArrayContainer>},
        {u"CGUIVerticalFlowContainer", &IsA<CGUIVerticalFlowContainer>},
        {u"CGUIPopupFlowContainer", &IsA<CGUIPopupFlowContainer>},
        {u"CGUIOptionPanel", &IsA<CGUIOptionPanel>},
        {u"CGUITabbedPanel", &IsA<CGUITabbedPanel>},
        {u"CGUIGridContainer", &IsA<CGUIGridContainer>},
        {u"CGUIImage", &IsA<CGUIImage>},
        {u"CGUILink", &IsA<CGUILink>},
        {u"CGUIButton", &IsA<CGUIButton>},
        {u"CGUITextButton", &IsA<CGUITextButton>},
        {u"CGUIKnob", &IsA<CGUIKnob>},
        {u"CGUIMessageBox", &IsA<CGUIMessageBox>},
        {u"CGUISlider", &IsA<CGUISlider>},
        {u"CGUICalibrator", &IsA<CGUICalibrator>},
        {u"CGUIWarning", &IsA<CGUIWarning>},
        {u"CGUIIndicator", &IsA<CGUIIndicator>},
        {u"CGUIHoldIndicator", &IsA<CGUIHoldIndicator>},
        {u"CGUIPopupMenu", &IsA<CGUIPopupMenu>},
        {u"CGUIEditBox", &IsA<CGUIEditBox>},
        {u"CGUIPasswordBox", &IsA<CGUIPasswordBox>},
        {u"CGUIProgressBarWithText", &IsA<CGUIProgressBarWithText>},
        {u"CGUIInfoDisplay", &IsA<CGUIInfoDisplay>},
        {u"CGUITapTempoControl", &IsA<CGUITapTempoControl>},
        {u"CGUIKeyInfoDisplay", &IsA<CGUIKeyInfoDisplay>},
        {u"CGUIBufferOverview", &IsA<CGUIBufferOverview>},
        {u"CGUITempoDisplay", &IsA<CGUITempoDisplay>},
        {u"CGUIQualityIndicator", &IsA<CGUIQualityIndicator>},
        {u"CGUITracker", &IsA<CGUITracker>},
        {u"CGUICPUMeter", &IsA<CGUICPUMeter>},
        {u"CGUIMarker", &IsA<CGUIMarker>},
        {u"CGUIDisplayDigits", &IsA<CGUIDisplayDigits>},
        {u"CGUILevelMeter", &IsA<CGUILevelMeter>},
        {u"CGUIScratchPad", &IsA<CGUIScratchPad>},
        {u"CGUIPlatterControl", &IsA<CGUIPlatterControl>},
        {u"CGUIDeckTarget", &IsA<CGUIDeckTarget>},
        {u"CGUISamplePlayerTarget", &IsA<CGUISamplePlayerTarget>},
        {u"CGUIBufferDrawTask", &IsA<CGUIBufferDrawTask>},
        {u"CGUIBuffer", &IsA<CGUIBuffer>},
        {u"CGUIBeatBuffer", &IsA<CGUIBeatBuffer>},
        {u"CGUIDisplayTime", &IsA<CGUIDisplayTime>},
        {u"CGUIProgressBar", &IsA<CGUIProgressBar>},
        {u"CGUIPongGame", &IsA<CGUIPongGame>},
        {u"CGUIBatchAnalyserManager", &IsA<CGUIBatchAnalyserManager>},
        {u"CGUIListBoxScrollable", &IsA<CGUIListBoxScrollable>},
        {u"CGUITapTempoHardwareControl", &IsA<CGUITapTempoHardwareControl>},
        {u"CGUICueHardwareControl", &IsA<CGUICueHardwareControl>},
        {u"CGUIPlayPauseHardwareControl", &IsA<CGUIPlayPauseHardwareControl>},
        {u"CGUIDenonLoopControls", &IsA<CGUIDenonControls>},
        {u"CGUIImageManager", &IsA<CGUIImageManager>},
        {u"CGUIDeckAlbumArtDisplay", &IsA<CGUIDeckAlbumArtDisplay>},
        {u"CGUIEffectsInfoDisplay", &IsA<CGUIEffectsInfoDisplay>},
        {u"CGUIMasterTempoInfoDisplay", &IsA<CGUIMasterTempoInfoDisplay>},
        {u"CGUISyncControl", &IsA<CGUISyncControl>},
        {u"CGUISyncClock", &IsA<CGUISyncClock>},
        {u"CGUIAdvancedPopupMenu", &IsA<CGUIAdvancedPopupMenu>},
    };
    CLayoutLoader loader(nullptr);
    for (const auto& [tag, isItsClass] : kTags) {
        std::unique_ptr<CGUIElement> widget(loader.CreateWidget(tag, nullptr, 0, nullptr, nullptr));
        EXPECT_TRUE(widget && isItsClass(widget.get())) << Narrow(tag);
    }
    EXPECT_EQ(loader.CreateWidget(u"CGUINoSuchWidget", nullptr, 0, nullptr, nullptr), nullptr);
}

// A song loaded on a deck plays at, and its deck's gain knob shows, the song's automatic gain plus its
// adjustment plus the auto-gain target's offset (" 94 dB" is none), while auto gain is on; with auto gain
// off, without an analysed gain, or with one out of reach the song plays at unity and the knob rests in
// the middle. The knob's frame update keeps showing the gain in effect, and switching auto gain while the
// song is loaded applies at once.
TEST(SongGainKnobs, ShowAndPlayTheLoadedSongsAutomaticGain)
{
    apptest::ScratchHome home;
    RunningApp app(1280, 800);
    CSongInfo* song = MakeSong(home, "gain.wav");
    ASSERT_NE(song, nullptr) << "sox is needed";
    auto* target = RunningApp::Find<CGUIPopupMenu>(u"Auto Gain Target");
    ASSERT_NE(target, nullptr);

    struct Case {
        const char* what;
        bool autoGainOn;
        int targetIndex;  // offset index - 5 dB
        bool analysed;
        double autoGain, adjust;
        double expectDb;
    };
    const Case cases[] = {
        {"target 94 dB", true, 5, true, -6.0, 0.0, -6.0},
        {"target 92 dB", true, 3, true, -6.0, 0.0, -8.0},
        {"adjusted, target 98 dB", true, 9, true, 3.0, 1.5, 8.5},
        {"beyond the knob's travel", true, 5, true, 27.0, 0.0, 27.0},
        {"auto gain off", false, 5, true, -6.0, 0.0, 0.0},
        {"not analysed", true, 5, false, -6.0, 0.0, 0.0},
        {"out of reach", true, 5, true, -35.0, 0.0, 0.0},
    };
    for (int deck : {0, 3}) {
        const char16_t* names[] = {u"Song Gain Knob A", u"Song Gain Knob B", u"Song Gain Knob C", u"Song Gain Knob D"};
        auto* knob = RunningApp::Find<CGUIKnob>(names[deck]);
        ASSERT_NE(knob, nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on deck " + std::to_string(deck));
            SendAppMessage(kUseAutoGainButton, c.autoGainOn ? 1 : 0, nullptr);
            target->SelectIndex(c.targetIndex);
            SendAppMessage(kAutogainTargetMenu, 0, nullptr);
            ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false));
            RunningApp::Settle();
            EXPECT_EQ(knob->GetGainSong(), nullptr);
            EXPECT_EQ(knob->GetPosition(), 0.0f) << "an empty deck's knob rests in the middle";

            song->SetAutoGain(c.autoGain);
            song->SetAutoGainAdjust(c.adjust);
            song->SetHasAutoGain(c.analysed);
            ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
            RunningApp::Settle();
            ASSERT_EQ(knob->GetGainSong(), song);
            const bool inEffect = c.expectDb != 0.0;
            EXPECT_NEAR(song->GetPlaybackGain(), std::pow(10.0, c.expectDb / 20.0), 1e-4);
            EXPECT_NEAR(knob->GetPosition(), std::clamp(c.expectDb, -24.0, 24.0) / 24.0, 1e-4);
            EXPECT_EQ(knob->ShowsAutoGain(), inEffect) << "the arc's rest is amber only while it is in effect";
        }
        // Auto gain switched off and on again while the song stays loaded.
        song->SetAutoGain(-6.0);
        song->SetAutoGainAdjust(0.0);
        song->SetHasAutoGain(true);
        target->SelectIndex(5);
        SendAppMessage(kAutogainTargetMenu, 0, nullptr);
        SendAppMessage(kUseAutoGainButton, 1, nullptr);
        RunningApp::Settle();
        EXPECT_NEAR(knob->GetPosition(), -0.25f, 1e-4);
        SendAppMessage(kUseAutoGainButton, 0, nullptr);
        RunningApp::Settle();
        EXPECT_EQ(knob->GetPosition(), 0.0f);
        EXPECT_NEAR(song->GetPlaybackGain(), 1.0, 1e-9);
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        RunningApp::Settle();
    }
    song->Release();
}

// Each balance knob of the setup screen sets its deck's output gains (2^w and 0.5^w for the knob's value
// w: left and right, or mid and side); the other deck and the other pair stay as they were.
TEST(BalanceKnobs, ReachTheirDecksOutput)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    struct Knob {
        const char16_t* name;
        int message;
        int deck;
        bool leftRight;
    };
    const Knob knobs[] = {
        {u"KnobLRBalanceA", kLRBalanceA, 0, true},
        {u"KnobLRBalanceB", kLRBalanceB, 1, true},
        {u"KnobMSBalanceA", kMSBalanceA, 0, false},
        {u"KnobMSBalanceB", kMSBalanceB, 1, false},
    };
    auto gains = [](int deck, bool leftRight) {
        float a = 0.0f, b = 0.0f;
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        if (leftRight)
            decoder->GetLeftRightBalance(&a, &b);
        else
            decoder->GetMidSideBalance(&a, &b);
        return std::pair{a, b};
    };
    for (const Knob& k : knobs) {
        auto* knob = RunningApp::Find<CGUIKnob>(k.name);
        ASSERT_NE(knob, nullptr) << Narrow(k.name);
        EXPECT_EQ(gains(k.deck, k.leftRight), (std::pair{1.0f, 1.0f})) << "centred at start";
        for (float w : {1.0f, -1.0f, 0.5f, -0.25f, 0.0f}) {
            SCOPED_TRACE(Narrow(k.name) + " at " + std::to_string(w));
            const auto otherDeck = gains(1 - k.deck, k.leftRight);
            const auto otherPair = gains(k.deck, !k.leftRight);
            knob->SetValue(w);
            float sent = knob->GetValue();
            SendAppMessage(k.message, reinterpret_cast<intptr_t>(&sent), knob);
            const auto [first, second] = gains(k.deck, k.leftRight);
            EXPECT_NEAR(first, std::pow(2.0f, w), 1e-5);
            EXPECT_NEAR(second, std::pow(0.5f, w), 1e-5);
            EXPECT_EQ(gains(1 - k.deck, k.leftRight), otherDeck);
            EXPECT_EQ(gains(k.deck, !k.leftRight), otherPair);
        }
    }
}

// The library's focus tabs: a click moves the focus there, and the tabs and area buttons light as the
// library now is. The sample player button is the sample player panel's second lamp: it opens and closes
// the panel, follows the title strip's lamp, and goes out with the panel when another library area or
// another pop-up panel takes its place.
TEST(LibraryButtons, TabsAndTheSamplePlayerButtonKeepTheirLampsTrue)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    auto button = [](const char16_t* name) {
        auto* b = RunningApp::Find<CGUIButton>(name);
        EXPECT_NE(b, nullptr) << Narrow(name);
        return b;
    };
    struct Case {
        const char16_t* click;
        bool files, browseFocus, crates, cratesToggle, import, browse;
    };
    const Case cases[] = {
        {u"Files Button", true, false, false, false, true, false},
        {u"Browse Focus Button", false, true, false, false, false, true},
        {u"Crates Toggle Button", false, false, true, true, false, false},
        {u"Crates Button", false, false, true, false, false, false},
        {u"Files Button", true, false, false, false, true, false},
        {u"Crates Button", false, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.click));
        RunningApp::Click(button(c.click));
        EXPECT_EQ(button(u"Files Button")->GetState(), c.files);
        EXPECT_EQ(button(u"Browse Focus Button")->GetState(), c.browseFocus);
        EXPECT_EQ(button(u"Crates Button")->GetState(), c.crates);
        EXPECT_EQ(button(u"Crates Toggle Button")->GetState(), c.cratesToggle);
        EXPECT_EQ(button(u"Import Button")->GetState(), c.import);
        EXPECT_EQ(button(u"Browse Button")->GetState(), c.browse);
    }

    CGUIButton* library = button(u"Sample Player Button");
    CGUIButton* title = button(u"Sample Player Panel Button");
    constexpr int kSamplePlayerPanel = 3;
    auto expectPanel = [&](bool open) {
        EXPECT_EQ(gLayoutManager->GetOpenWidget() == kSamplePlayerPanel, open);
        EXPECT_EQ(library->GetState(), open);
        EXPECT_EQ(title->GetState(), open);
    };
    RunningApp::Click(library);
    expectPanel(true);
    RunningApp::Click(title);
    expectPanel(false);
    RunningApp::Click(title);
    expectPanel(true);
    RunningApp::Click(button(u"Recently Played Button"));  // the history area takes the sampler's place
    expectPanel(false);
    RunningApp::Click(button(u"Recently Played Button"));
    RunningApp::Click(library);
    expectPanel(true);
    RunningApp::Click(button(u"Record Panel Button"));  // another pop-up panel takes its place
    expectPanel(false);
    EXPECT_EQ(gLayoutManager->GetOpenWidget(), 0);
}

// The manual loop, eject and censor buttons of decks A and B act on their own deck: IN marks the loop's
// start and OUT closes the loop, which then runs and both lamps flash; IN or OUT on the running loop moves
// that end (its lamp flashes alone); LOOP switches the loop off and on; CENSOR plays backwards while held;
// EJECT unloads the deck. The other deck is left alone.
TEST(DeckLoopEjectCensorButtons, ActOnTheirDeck)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    const std::string path = home.root + "/Music/loop.wav";
    ASSERT_EQ(
        std::system(("sox -n -r 44100 -c 2 -b 16 " + path + " synth 20 sine 440 gain -9 >/dev/null 2>&1").c_str()), 0)
        << "sox is needed";
    const std::u16string wide(path.begin(), path.end());
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    // The deck renders on the output's thread: a loop point lands at its next block.
    for (int deck : {0, 1}) {
        const std::u16string d = deck == 0 ? u"A" : u"B";
        SCOPED_TRACE(deck);
        auto button = [&](const std::u16string& name) {
            auto* b = RunningApp::Find<CGUIButton>((name + u" " + d).c_str());
            EXPECT_NE(b, nullptr) << Narrow(name);
            return b;
        };
        CGUIButton* in = button(u"Loop In Adjust Button");
        CGUIButton* out = button(u"Loop Out Adjust Button");
        CGUIButton* loop = button(u"Loop Button");
        CGUIButton* censor = button(u"Censor Button");
        CGUIButton* eject = button(u"Eject Button");
        ASSERT_TRUE(in && out && loop && censor && eject);
        for (int each : {0, 1})
            ASSERT_TRUE(gDeckManager->LoadSongToDeck(each, song, nullptr, false, nullptr, false));
        RunningApp::Settle();
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        CDeckTurntableDecoder* other = gDeckManager->GetDeckDecoder(1 - deck);
        decoder->SetPlaying(true, false, true);
        ASSERT_TRUE(WaitFor([&] { return decoder->GetPlayPosition() > 0.05; })) << "the deck plays";

        RunningApp::Click(in);
        EXPECT_TRUE(WaitFor([&] { return decoder->IsLoopPending(); })) << "IN marks the loop's start";
        const double start = decoder->GetPlayPosition();
        ASSERT_TRUE(WaitFor([&] { return decoder->GetPlayPosition() > start + 0.1; }));
        RunningApp::Click(out);
        EXPECT_TRUE(WaitFor([&] { return decoder->HasValidLoop() && decoder->IsLoopActive(); })) << "OUT closes it";
        EXPECT_TRUE(loop->GetState()) << "LOOP shows the running loop";
        EXPECT_TRUE(in->IsFlashing() && out->IsFlashing());

        RunningApp::Click(out);
        EXPECT_TRUE(decoder->IsLoopOutAdjustOn()) << "OUT on a running loop moves its end";
        EXPECT_TRUE(out->IsFlashing());
        EXPECT_FALSE(in->IsFlashing());
        RunningApp::Click(out);
        EXPECT_FALSE(decoder->IsLoopOutAdjustOn());
        RunningApp::Click(in);
        EXPECT_TRUE(decoder->IsLoopInAdjustOn()) << "IN on a running loop moves its start";
        EXPECT_TRUE(in->IsFlashing()) << "deck B's lamps follow its IN too";
        EXPECT_FALSE(out->IsFlashing());
        RunningApp::Click(in);
        EXPECT_FALSE(decoder->IsLoopInAdjustOn());

        RunningApp::Click(loop);
        EXPECT_FALSE(decoder->IsLoopActive()) << "LOOP switches the loop off";
        EXPECT_TRUE(decoder->HasValidLoop());
        EXPECT_FALSE(loop->GetState());
        RunningApp::Click(loop);
        EXPECT_TRUE(decoder->IsLoopActive()) << "and on again";
        EXPECT_TRUE(loop->GetState());
        EXPECT_FALSE(other->HasValidLoop()) << "the other deck has no loop";

        GUIPoint point;
        point.h = static_cast<int16_t>(censor->GetBounds().left + 2);
        point.v = static_cast<int16_t>(censor->GetBounds().top + 2);
        censor->MouseDown(&point, 0);
        RunningApp::Settle();
        EXPECT_TRUE(decoder->IsCensorOn()) << "CENSOR plays backwards while held";
        EXPECT_FALSE(other->IsCensorOn());
        censor->MouseUp(&point, 0);
        RunningApp::Settle();
        EXPECT_FALSE(decoder->IsCensorOn());

        decoder->SetPlaying(false, false, true);
        RunningApp::Click(eject);
        EXPECT_EQ(gDeckManager->GetSongInfo(deck), nullptr) << "EJECT unloads the deck";
        EXPECT_EQ(gDeckManager->GetSongInfo(1 - deck), song) << "the other deck keeps its song";
        EXPECT_FALSE(eject->GetState());
        gDeckManager->LoadSongToDeck(1 - deck, nullptr, nullptr, false, nullptr, false);
        RunningApp::Settle();
    }
    song->Release();
}

// The saved-loop row of decks A and B on a made loop: SAVE (shown while no saved loop holds the loop)
// keeps it in the song's first free saved loop and goes out again; LOCK, back in its place, locks and
// unlocks it (its lamp follows, the second press too); RELOOP switches it off and on; > and < step the
// selected saved loop to the one kept and back to none. The other deck is left alone.
TEST(DeckLoopSlotButtons, ActOnTheirDeck)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    for (int deck : {0, 1}) {
        const std::u16string d = deck == 0 ? u"A" : u"B";
        SCOPED_TRACE(deck);
        const std::string path = home.root + "/Music/slots" + Narrow(d) + ".wav";
        ASSERT_EQ(
            std::system(("sox -n -r 44100 -c 2 -b 16 " + path + " synth 20 sine 440 gain -9 >/dev/null 2>&1").c_str()),
            0)
            << "sox is needed";
        const std::u16string wide(path.begin(), path.end());
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        song->SetBPM(120.0);  // the loop row's SAVE waits for a tempo
        auto button = [&](const std::u16string& name) {
            auto* b = RunningApp::Find<CGUIButton>((name + u" " + d).c_str());
            EXPECT_NE(b, nullptr) << Narrow(name);
            return b;
        };
        CGUIButton* in = button(u"Loop In Adjust Button");
        CGUIButton* out = button(u"Loop Out Adjust Button");
        CGUIButton* loop = button(u"Loop Button");
        CGUIButton* reloop = button(u"Reloop Button");
        CGUIButton* save = button(u"Save Loop Button");
        CGUIButton* lock = button(u"Lock Loop Button");
        CGUIButton* next = button(u"Next Loop Button");
        CGUIButton* previous = button(u"Previous Loop Button");
        auto* current = RunningApp::Find<CGUIDisplayDigits>((u"Current Loop Button " + d).c_str());
        ASSERT_TRUE(in && out && loop && reloop && save && lock && next && previous && current);
        // SAVE and LOCK share one place in the row: the one shown is the one a click reaches.
        auto* place = RunningApp::Find<CGUILayoutContainer>((u"Auto Loop Save or Lock Container " + d).c_str());
        ASSERT_NE(place, nullptr);
        auto shown = [&](CGUIButton* b) {
            const auto& children = place->GetChildren();
            return std::find(children.begin(), children.end(), b) != children.end();
        };
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false));
        RunningApp::Settle();
        CDeckTurntableDecoder* decoder = gDeckManager->GetDeckDecoder(deck);
        CDeckTurntableDecoder* other = gDeckManager->GetDeckDecoder(1 - deck);
        decoder->SetPlaying(true, false, true);
        ASSERT_TRUE(WaitFor([&] { return decoder->GetPlayPosition() > 0.05; })) << "the deck plays";
        RunningApp::Click(in);
        ASSERT_TRUE(WaitFor([&] { return decoder->IsLoopPending(); }));
        const double start = decoder->GetPlayPosition();
        ASSERT_TRUE(WaitFor([&] { return decoder->GetPlayPosition() > start + 0.2; }));
        RunningApp::Click(out);
        ASSERT_TRUE(WaitFor([&] { return decoder->HasValidLoop() && decoder->IsLoopActive(); }));

        // A loop no saved loop holds offers SAVE in LOCK's place.
        EXPECT_FALSE(decoder->IsSavedLoopValid(0));
        ASSERT_TRUE(shown(save)) << "a new loop offers SAVE";
        RunningApp::Click(save);
        ASSERT_TRUE(decoder->IsSavedLoopValid(0)) << "SAVE keeps the loop in the first free slot";
        const CSongInfo::MarkerValues kept = song->ReadMarker(0);
        EXPECT_EQ(kept.start, int32_t(decoder->GetLoopStartMs()));
        EXPECT_EQ(kept.end, int32_t(decoder->GetLoopEndMs()));
        EXPECT_FALSE(save->GetState()) << "SAVE goes out again";
        EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(deck), 0) << "SAVE selects the loop's slot, which LOCK then keeps";

        // The saved loop offers LOCK again.
        ASSERT_TRUE(shown(lock)) << "a saved loop offers LOCK";
        for (int round = 0; round < 2; ++round) {
            RunningApp::Click(lock);
            EXPECT_TRUE(decoder->IsLoopLocked()) << "LOCK locks the loop, round " << round;
            EXPECT_TRUE(lock->GetState());
            RunningApp::Click(lock);
            EXPECT_FALSE(decoder->IsLoopLocked()) << "and unlocks it";
            EXPECT_FALSE(lock->GetState());
        }

        for (int round = 0; round < 2; ++round) {
            RunningApp::Click(reloop);
            EXPECT_FALSE(decoder->IsLoopActive()) << "RELOOP switches the running loop off, round " << round;
            EXPECT_FALSE(loop->GetState());
            EXPECT_TRUE(decoder->HasValidLoop()) << "and keeps its points";
            RunningApp::Click(reloop);
            EXPECT_TRUE(decoder->IsLoopActive()) << "RELOOP switches it on again";
            EXPECT_TRUE(loop->GetState());
        }

        RunningApp::Click(previous);
        EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(deck), 9) << "< before the first is none";
        EXPECT_FALSE(decoder->IsLoopActive()) << "< releases the loop";
        RunningApp::Click(next);
        EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(deck), 0) << "> selects the saved loop";
        EXPECT_EQ(current->GetValue(), 1.0f) << "the slot display counts from 1";
        EXPECT_FALSE(other->HasValidLoop()) << "the other deck has no loop";

        decoder->SetPlaying(false, false, true);
        gDeckManager->LoadSongToDeck(deck, nullptr, nullptr, false, nullptr, false);
        RunningApp::Settle();
        song->Release();
    }
}

// CLEAR PLAYED on the LIBRARY setup page clears the songs' played marks and goes out again.
TEST(HistoryButtons, ClearPlayedClearsThePlayedMarks)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    CSongInfo* song = MakeSong(home, "played.wav");
    ASSERT_NE(song, nullptr) << "sox is needed";
    song->SetPlayed(true);
    SendAppMessage(kSetupScreen, 1, nullptr);
    SendAppMessage(kLibraryTab, 1, nullptr);
    RunningApp::Settle();
    auto* clear = RunningApp::Find<CGUIButton>(u"Clear Recently Played Button");
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->IsVisible());
    RunningApp::Click(clear);
    EXPECT_FALSE(song->IsPlayed());
    EXPECT_FALSE(clear->GetState());
    song->Release();
}

// RESCAN in the library's tool strip: a click reads every library song's tags again (here a title that
// another program changed in the file).
TEST(LibraryButtons, RescanClickReadsTheLibrarySongsAgain)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    const std::string path = home.root + "/Music/rescanned.mp3";
    ASSERT_TRUE(EncodeTitledMp3(path, "Before")) << "ffmpeg is needed";
    CSongInfo* song = LibrarySong(path);
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(WaitFor([&] { return TitleIs(song, u"Before"); }));
    ASSERT_TRUE(EncodeTitledMp3(path, "After"));
    auto* rescan = RunningApp::Find<CGUIButton>(u"Rescan id3 Tags Button");
    ASSERT_NE(rescan, nullptr);
    RunningApp::Click(rescan);
    EXPECT_TRUE(WaitFor([&] { return TitleIs(song, u"After"); })) << "the file's new title is read";
    EXPECT_FALSE(rescan->GetState());
    song->Release();
}

// Songs dropped on RESCAN, from the track list or as files from the file browser, have their tags
// read again; the button is lit while they are read and goes out when they are done.
TEST(LibraryButtons, SongsDroppedOnRescanHaveTheirTagsReadAgain)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    const std::string path = home.root + "/Music/dropped.mp3";
    ASSERT_TRUE(EncodeTitledMp3(path, "First")) << "ffmpeg is needed";
    CSongInfo* song = LibrarySong(path);
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(WaitFor([&] { return TitleIs(song, u"First"); }));
    auto* rescan = RunningApp::Find<CGUIButton>(u"Rescan id3 Tags Button");
    ASSERT_NE(rescan, nullptr);
    const CBigRect bounds = rescan->GetBounds();
    const struct {
        const char* what;
        int kind;
        const char* title;
    } drops[] = {
        {"songs from the track list", CGUIDragonDrop::kTracks, "Second"},
        {"files from the file browser", CGUIDragonDrop::kFiles, "Third"},
    };
    for (const auto& drop : drops) {
        ASSERT_TRUE(EncodeTitledMp3(path, drop.title));
        auto* drag = new CGUIDragonDrop(nullptr);
        drag->AddRef();
        drag->SetKind(drop.kind);
        if (drop.kind == CGUIDragonDrop::kTracks)
            drag->AddSong(song, nullptr);
        else
            drag->AddItem(new DragonDropFile(DragonDropFile::kAudioFile,
                                             CWideString(std::u16string(path.begin(), path.end()).c_str())));
        EXPECT_TRUE(gScratch->DropPayloadAt(drag, bounds.left + 2, bounds.top + 2)) << drop.what;
        drag->Release();
        const std::u16string title(drop.title, drop.title + std::strlen(drop.title));
        EXPECT_TRUE(WaitFor([&] { return TitleIs(song, title); })) << drop.what << ": the file's new title is read";
        EXPECT_TRUE(WaitFor([&] { return !rescan->GetState(); })) << drop.what << ": the button goes out";
    }
    song->Release();
}

// Songs dropped on PREPARE, from the track list or as files from the file browser, join the prepare
// list as library songs; files dropped from outside the program are not taken there.
TEST(LibraryButtons, SongsDroppedOnPrepareJoinThePrepareList)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    auto* prepare = RunningApp::Find<CGUIButton>(u"Prepare Button");
    auto* library = RunningApp::Find<CGUILibraryContainer>(u"Main Library");
    ASSERT_NE(prepare, nullptr);
    ASSERT_NE(library, nullptr);
    ASSERT_NE(library->GetFilesArea(), nullptr);
    CCrate* stack = gCrateManager->GetTrackStack();
    ASSERT_NE(stack, nullptr);
    const CBigRect bounds = prepare->GetBounds();
    const struct {
        const char* what;
        int kind;
        bool fromBrowser;
        bool joins;
    } drops[] = {
        {"songs from the track list", CGUIDragonDrop::kTracks, false, true},
        {"files from the file browser", CGUIDragonDrop::kFiles, true, true},
        {"files from outside the program", CGUIDragonDrop::kFiles, false, false},
    };
    int n = 0;
    for (const auto& drop : drops) {
        const std::string path = home.root + "/Music/prepare" + std::to_string(n++) + ".mp3";
        const std::u16string wide(path.begin(), path.end());
        CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        auto* drag = new CGUIDragonDrop(drop.fromBrowser ? library->GetFilesArea() : nullptr);
        drag->AddRef();
        drag->SetKind(drop.kind);
        if (drop.kind == CGUIDragonDrop::kTracks)
            drag->AddSong(song, nullptr);
        else
            drag->AddItem(new DragonDropFile(DragonDropFile::kAudioFile, CWideString(wide.c_str())));
        EXPECT_TRUE(prepare->CanAcceptDrop(drag, nullptr)) << drop.what << ": the button takes drops";
        gScratch->DropPayloadAt(drag, bounds.left + 2, bounds.top + 2);
        drag->Release();
        RunningApp::Settle();
        stack->Lock();
        const bool listed = stack->ContainsSong(song);
        stack->Unlock();
        EXPECT_EQ(listed, drop.joins) << drop.what;
        if (drop.joins) {
            EXPECT_TRUE(song->IsInLibrary()) << drop.what;
        }
        song->Release();
    }
}

// With help on, every part of the library panel explains itself: the pointer over the track list, the
// crate tree or the divider finds its own tool tip, and so do the areas and a crate's track list.
TEST(LibraryButtons, ThePartsOfTheLibraryPanelHaveTheirToolTips)
{
    apptest::ScratchHome home;
    RunningApp app(1024, 700);
    auto* library = RunningApp::Find<CGUILibraryContainer>(u"Main Library");
    ASSERT_NE(library, nullptr);
    ASSERT_NE(gLayoutManager, nullptr);
    auto tipAt = [](const CBigRect& r) -> std::u16string {
        const GUIPoint point{int16_t((r.top + r.bottom) / 2), int16_t((r.left + r.right) / 2)};
        CGUIElement* element = gLayoutManager->GetElementAt(&point);
        CToolTipInfo* tip = element ? element->GetToolTip() : nullptr;
        return tip ? tip->GetName() : u"(none)";
    };
    auto tipOf = [](CGUIElement* element) -> std::u16string {
        CToolTipInfo* tip = element ? element->GetToolTip() : nullptr;
        return tip ? tip->GetName() : u"(none)";
    };
    ASSERT_NE(library->GetShownTrackList(), nullptr);
    CCrate* crate = gCrateManager->GetOrCreateCrate(CWideString(u"Tips"));
    ASSERT_NE(crate, nullptr);
    RunningApp::Settle();
    const struct {
        const char* what;
        std::u16string shown;
        const char16_t* expected;
    } parts[] = {
        {"pointer over the track list", tipAt(library->GetShownTrackList()->GetViewRect()), u"Track list"},
        {"pointer over the crate tree", tipAt(library->GetCratePanel()->GetBounds()), u"Library panel"},
        {"pointer over the divider", tipAt(library->GetVerticalDividerRect()), u"Dragable bars"},
        {"the prepare area", tipOf(library->GetPrepareTrackList()), u"Prepare area"},
        {"the history area", tipOf(library->GetSongReviewView()), u"Review area"},
        {"the files area", tipOf(library->GetFilesArea()), u"Import area"},
        {"a crate's track list", tipOf(library->GetCrateTrackList(crate)), u"Crate track list"},
        {"the album art", tipOf(library->GetAlbumArt()), u"Album art display area"},
    };
    for (const auto& part : parts)
        EXPECT_EQ(part.shown, part.expected) << part.what;
}
