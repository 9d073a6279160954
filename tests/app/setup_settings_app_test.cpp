// The setup screen's settings in the running program, on the real layout: each widget's change reaches
// the part of the program it sets (the output's frames per buffer, the decks' cache length, the deck
// view, the decoders' braking time, the key notation), and the audio buffer size is kept for the next
// start, which opens the output with it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/startup.h"
#include "app_test_support.h"
#include "audio/audio_stream.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/deck.h"
#include "deck/deck_manager.h"
#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/deck/gui_deck_view_grid.h"
#include "screens/deck/gui_scratch_pad.h"
#include "screens/deck/key_notation.h"
#include "tests/support/scoped_temp.h"

namespace {

template <typename T>
T* Widget(const char16_t* name)
{
    return gLayoutManager ? dynamic_cast<T*>(gLayoutManager->FindElement(name)) : nullptr;
}

// A click on a check box or a text button: its state flips and its event goes out with the state.
void Click(CGUIButton* button)
{
    button->SetState(!button->GetState());
    SendAppMessage(button->GetEvent(0), button->GetState() ? 1 : 0, button);
    gMessageDispatcher->DeliverPosted();
    gUserIOManager->PublishOutputs();
}

class SetupSettingsApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        conf = apptest::WritePacedAlsaConfiguration(home.root);
        ASSERT_FALSE(conf.empty());
        alsa = std::make_unique<nuvio_test::ScopedEnv>("ALSA_CONFIG_PATH", conf);
        InitProcessServices();
    }
    void TearDown() override
    {
        if (gScratch)
            ShutdownApplication();
        ShutdownProcessServices();
    }
    void Start()
    {
        StartApplication(CBigRect(0, 0, 1024, 700));
        gMessageDispatcher->DeliverPosted();
        gUserIOManager->PublishOutputs();
    }
    apptest::ScratchHome home;
    std::string conf;
    std::unique_ptr<nuvio_test::ScopedEnv> alsa;
};

// One start of the program (its process services are made once per process): a stored output buffer
// size, then each setting in turn.
TEST_F(SetupSettingsApp, EachSettingReachesWhatItSetsAndTheOutputBufferIsKept)
{
    // What an earlier run applied: the slider shows it and the output opens with it.
    SetPreferenceInt32(u"Audio_Buffer_Size_Samples", 128, 1);
    SynchronizePreferences();
    ResetPreferencesForTesting();
    Start();
    auto* slider = Widget<CGUISlider>(u"USB Buffer Slider");
    auto* apply = Widget<CGUIButton>(u"Apply Latency Button");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(CStandalonePlayer::Get(), nullptr);
    ASSERT_TRUE(CStandalonePlayer::Get()->IsRunning());
    ASSERT_FALSE(CStandalonePlayer::Get()->IsOnTimerDevice()) << "the test's ALSA device did not open";
    EXPECT_EQ(slider->GetValue(), 128.0f);
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 128);
    EXPECT_FALSE(apply->IsVisible()) << "nothing to apply at start";
    // The value beside the slider reads the size it stands at.
    auto* value = Widget<CGUIMessageBox>(u"USB Buffer Value");
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->GetMessage() == u"128 frames");

    int inUse = 128;
    for (int frames : {256, 1024, 64}) {
        slider->SetValue(float(frames));
        SendAppMessage(kLatencySlider, 0, slider);
        const std::string shown = std::to_string(frames) + " frames";
        EXPECT_TRUE(value->GetMessage() == std::u16string(shown.begin(), shown.end())) << shown;
        EXPECT_TRUE(apply->IsVisible()) << frames << ": a size not yet in use can be applied";
        EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), inUse) << "moving the slider alone changes nothing";
        Click(apply);
        EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), frames) << "the stream plays with the size applied";
        inUse = frames;
        EXPECT_TRUE(CStandalonePlayer::Get()->IsRunning());
        EXPECT_FALSE(CStandalonePlayer::Get()->IsOnTimerDevice());
        EXPECT_FALSE(apply->IsVisible());
        EXPECT_FALSE(apply->GetState());
        SendAppMessage(kLatencySlider, 0, slider);
        EXPECT_FALSE(apply->IsVisible()) << frames << ": the size in use needs no applying";
    }

    // Kept for the next start: in the preference file, not only in this run's memory.
    ResetPreferencesForTesting();
    int32_t stored = 0;
    EXPECT_TRUE(GetPreferenceInt32(u"Audio_Buffer_Size_Samples", &stored, 1));
    EXPECT_EQ(stored, 64);

    // The decoded-audio buffer: the decks' caches ask for the slider's seconds from the next load on.
    auto* buffer = Widget<CGUISlider>(u"Buffer Size Slider");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetValue(), 20.0f);
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_EQ(gDeckManager->GetDeck(deck)->GetBlockCache()->GetRequestedCacheLengthMs(), 20000)
            << "the length shown is the length in use, deck " << deck;
    for (int seconds : {30, 10, 60}) {
        buffer->SetValue(float(seconds));
        SendAppMessage(kDynBufferSizeSlider, 0, buffer);
        for (int deck = 0; deck < 4; ++deck)
            EXPECT_EQ(gDeckManager->GetDeck(deck)->GetBlockCache()->GetRequestedCacheLengthMs(), seconds * 1000)
                << seconds << " s, deck " << deck;
    }

    // The braking knob: every deck's stop ramp (the knob's position to the power 2.585, times 30 s).
    auto* braking = Widget<CGUIKnob>(u"Braking Knob");
    ASSERT_NE(braking, nullptr);
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_NEAR(gDeckManager->GetDeckDecoder(deck)->GetBrakingTime(), 0.41, 0.01) << "the knob's start value";
    for (auto [position, seconds] : {std::pair{0.0f, 0.001}, std::pair{0.5f, 5.001}, std::pair{1.0f, 30.001}}) {
        braking->SetValue(position);
        SendAppMessage(kDecelerationKnob, 0, braking);
        for (int deck = 0; deck < 4; ++deck)
            EXPECT_NEAR(gDeckManager->GetDeckDecoder(deck)->GetBrakingTime(), seconds, 0.001)
                << "knob at " << position << ", deck " << deck;
    }

    // The waveform orientation: upright waveforms are the vertical deck view, horizontal ones the
    // horizontal view; the four buttons show one choice.
    auto* grid = Widget<CGUIDeckViewGrid>(u"Waveform Grid");
    auto* horizontal = Widget<CGUIButton>(u"Horizontal Waveforms Button");
    auto* left = Widget<CGUIButton>(u"Vertical Left Waveforms Button");
    auto* right = Widget<CGUIButton>(u"Vertical Right Waveforms Button");
    auto* centre = Widget<CGUIButton>(u"Vertical Center Waveforms Button");
    ASSERT_TRUE(grid && horizontal && left && right && centre);
    EXPECT_EQ(grid->GetDeckView(), 0);
    EXPECT_TRUE(horizontal->GetState());
    const struct {
        CGUIButton* clicked;
        int view;
        CGUIButton* lit;
    } steps[] = {{left, 1, left},
                 {right, 1, right},
                 {horizontal, 0, horizontal},
                 {centre, 1, centre},
                 {horizontal, 0, horizontal}};
    for (const auto& step : steps) {
        step.clicked->SetState(false);  // a click lights it
        Click(step.clicked);
        EXPECT_EQ(grid->GetDeckView(), step.view) << "after a click on " << (&step - steps);
        for (CGUIButton* button : {horizontal, left, right, centre})
            EXPECT_EQ(button->GetState(), button == step.lit) << "after a click on " << (&step - steps);
    }

    // The key notation: the check box chooses between the Camelot wheel and the keys' names.
    auto* notation = Widget<CGUIButton>(u"Toggle Key Notation Type");
    ASSERT_NE(notation, nullptr);
    EXPECT_TRUE(notation->GetState());
    EXPECT_TRUE(IsCamelotKeyNotation());
    for (bool camelot : {false, true}) {
        Click(notation);
        EXPECT_EQ(IsCamelotKeyNotation(), camelot);
        EXPECT_EQ(KeyInNotation(u"Am", IsCamelotKeyNotation()), camelot ? u"8A" : u"Am");
    }

    // The decks' album art goes and comes back with its check box.
    auto* art = Widget<CGUIButton>(u"Display Deck Album Art Button");
    auto* pictureA = gLayoutManager->FindElement(u"Deck Album Art A");
    ASSERT_TRUE(art && pictureA);
    EXPECT_TRUE(art->GetState());
    EXPECT_TRUE(pictureA->IsVisible());
    for (bool shown : {false, true}) {
        Click(art);
        EXPECT_EQ(pictureA->IsVisible(), shown);
        EXPECT_EQ(pictureA->TakesUpSpace(), shown);
    }

    // Vinyl scrolling: the deck manager's switch and every decoder's wheel speed.
    auto* scroll = Widget<CGUIButton>(u"Enable Vinyl Scroll");
    auto* speed = Widget<CGUIKnob>(u"Vinyl Wheel Speed");
    ASSERT_TRUE(scroll && speed);
    EXPECT_TRUE(gDeckManager->IsVinylScrollOn());
    Click(scroll);
    EXPECT_FALSE(gDeckManager->IsVinylScrollOn());
    speed->SetValue(0.75f);
    SendAppMessage(kVinylWheelSlider, 0, speed);
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_NEAR(gDeckManager->GetDeckDecoder(deck)->GetVinylWheelSpeed(), 0.75, 1e-6) << deck;

    // The end warning: on from the start, as its check box shows, and off and on again with it.
    auto* warning = Widget<CGUIButton>(u"Track Warning Button");
    auto* pad = Widget<CGUIScratchPad>(u"Pad A");
    ASSERT_TRUE(warning && pad);
    EXPECT_TRUE(warning->GetState());
    EXPECT_TRUE(pad->IsEndWarningEnabled()) << "the box shows the warning on from the start";
    for (bool on : {false, true}) {
        Click(warning);
        EXPECT_EQ(pad->IsEndWarningEnabled(), on);
    }
}

// A controller found while the program runs: its audio interface opens with the output buffer applied
// on the setup screen (kept from an earlier run), not a size of its own, and a size applied while it
// plays reopens it with that size.
class ControllerOutputBufferApp : public SetupSettingsApp {
protected:
    void SetUp() override
    {
        SetupSettingsApp::SetUp();
        // The controller's interface beside the computer's output: it takes any channel count and
        // opens the 4 its graph uses, into a paced raw file.
        FILE* f = std::fopen(conf.c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "pcm.\"MixTrack Pro II Audio\" { type asym\n"
                     "  capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile \"/dev/zero\"\n"
                     "    format \"raw\" }\n"
                     "  playback.pcm { type file slave.pcm { type null } format \"raw\"\n"
                     "    file \"|/usr/bin/python3 %s/tests/journey/pacer.py %s/controller.raw %d\" } }\n",
                     NUVIO_SOURCE_DIR, home.root.c_str(), CNativeMixer::kUsedOutputs * 4 * 44100);
        std::fclose(f);
    }
};

TEST_F(ControllerOutputBufferApp, AnInterfaceFoundAfterStartOpensWithTheAppliedBuffer)
{
    SetPreferenceInt32(u"Audio_Buffer_Size_Samples", 256, 1);
    SynchronizePreferences();
    ResetPreferencesForTesting();
    Start();
    ASSERT_EQ(CAudioStream::GetFramesPerBuffer(), 256) << "the computer's output";

    // The MIDI manager's request when it recognises the model's ports.
    SendAppMessage(kChangeModeRequest, kMixTrackProMK2Mode, nullptr);
    gMessageDispatcher->DeliverPosted();
    ASSERT_TRUE(CAudioStream::IsOpen());
    ASSERT_EQ(CAudioStream::GetOutputChannelCount(), CNativeMixer::kUsedOutputs)
        << "the controller's interface did not open";
    EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), 256);

    auto* slider = Widget<CGUISlider>(u"USB Buffer Slider");
    auto* apply = Widget<CGUIButton>(u"Apply Latency Button");
    ASSERT_TRUE(slider && apply);
    for (int frames : {1024, 64}) {
        slider->SetValue(float(frames));
        SendAppMessage(kLatencySlider, 0, slider);
        Click(apply);
        gMessageDispatcher->DeliverPosted();
        EXPECT_EQ(CAudioStream::GetOutputChannelCount(), CNativeMixer::kUsedOutputs) << frames;
        EXPECT_EQ(CAudioStream::GetFramesPerBuffer(), frames) << "the interface plays with the size applied";
    }
}

}  // namespace
