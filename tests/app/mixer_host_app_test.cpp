// The running application without a controller, over its real layout, decks and native mixer: what the
// mixer asks of the application is answered by the decks and the layout. Fader start armed on deck A
// starts the deck when the crossfader opens side A and stops it at its cue point when it closes; the
// mono switch reaches every deck's decoder; a turned "Headphone Overdrive" knob moves the fader of that
// name and keeps its position in the preferences, and the next graph reads it back into the knob; the
// next graph takes the buffer size applied with the setup screen's "USB Buffer Slider".

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app_ticks.h"
#include "app/scratch.h"
#include "app/startup.h"
#include "app_test_support.h"
#include "audio/fader.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "deck/deck_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/preferences.h"
#include "foundation/task.h"
#include "gui/gui_knob.h"
#include "gui/gui_slider.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "metadata/song_info.h"

namespace {

using apptest::Tick;
using apptest::TickUntil;

class MixerHostApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitProcessServices();
        StartApplication(CBigRect(0, 0, 1280, 800));
        Tick();
        mixer = CNativeMixer::Get();
        ASSERT_NE(mixer, nullptr);
        ASSERT_TRUE(mixer->IsComputerGraph());
    }
    void TearDown() override
    {
        if (song)
            song->Release();
        ShutdownApplication();
        knob.reset();
        ShutdownProcessServices();
    }
    // The computer graph built again, as after a controller's graph: every question the build asks
    // is asked anew.
    void RebuildGraph()
    {
        CStandalonePlayer* player = CStandalonePlayer::Get();
        ASSERT_NE(player, nullptr);
        mixer->SetStandalonePlayer(nullptr);
        mixer->SetStandalonePlayer(player);
        ASSERT_TRUE(mixer->IsComputerGraph());
        Tick();
    }

    apptest::ScratchHome home;
    CNativeMixer* mixer = nullptr;
    CSongInfo* song = nullptr;
    // A widget the test adds to the layout: it outlives the layout that holds it.
    std::unique_ptr<CGUIKnob> knob;
};

TEST_F(MixerHostApp, FaderStartPlaysAndStopsDeckAAndMonoReachesEveryDeck)
{
    const std::string path = home.root + "/Music/fader.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + path + " synth 4 sine 440 gain -9 >/dev/null 2>&1").c_str()),
              0)
        << "sox is needed";
    const std::u16string wide(path.begin(), path.end());
    song = gDatabaseManager->GetOrCreateSongInfo(wide.c_str(), false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    ASSERT_TRUE(gDeckManager->LoadSongToDeck(0, song, nullptr, false, nullptr, false));
    CTurntableDecoder* deckA = gDeckManager->GetDecoder(0);
    ASSERT_NE(deckA, nullptr);
    ASSERT_TRUE(TickUntil([&] { return deckA->HasSong(); }));
    ASSERT_TRUE(deckA->IsStopped());

    auto crossfader = [](float position) { SendUserIOFloat(kCrossfader, 0, position, kDefaultDecks, true); };
    // Unarmed, opening side A leaves the deck stopped.
    crossfader(1.0f);
    crossfader(0.5f);
    Tick();
    EXPECT_TRUE(deckA->IsStopped());

    // Side A's fader start switch reaches deck A (side A holds decks A and C).
    crossfader(1.0f);
    SendUserIOInt(kFaderStartEnable, 0, 1, kDefaultDecks, true);
    EXPECT_TRUE(deckA->IsFaderStartEnabled());
    EXPECT_TRUE(gDeckManager->GetDecoder(2)->IsFaderStartEnabled());
    EXPECT_FALSE(gDeckManager->GetDecoder(1)->IsFaderStartEnabled());

    crossfader(0.5f);
    EXPECT_TRUE(TickUntil([&] { return !deckA->IsStopped(); })) << "opening side A starts deck A";
    crossfader(1.0f);
    EXPECT_TRUE(TickUntil([&] { return deckA->IsStopped(); })) << "closing side A stops deck A";

    for (int on : {1, 0}) {
        SendUserIOInt(kOutputMono, 0, on, kDefaultDecks, true);
        EXPECT_TRUE(TickUntil([&] {
            for (int deck = 0; deck < 4; ++deck)
                if (gDeckManager->GetDecoder(deck)->IsMono() != (on == 1))
                    return false;
            return true;
        })) << "mono "
            << on << " on every deck";
    }
}

TEST_F(MixerHostApp, NextGraphReadsTheKnobPreferenceAndTheBufferSlider)
{
    // A headphone knob in the layout, sending the fader of its name its value.
    knob = std::make_unique<CGUIKnob>();
    knob->SetName(u"Headphone Overdrive");
    knob->SetEvent(kFaderChange);
    knob->SetRange(0.0f, 1.0f);
    gLayoutManager->RegisterElement(knob.get());

    // A turn writes the knob's position under the cue gain's key, and the fader follows.
    knob->MIDIInput(0.8f, 0, nullptr);
    Tick();
    const float turned = knob->GetPosition();
    int32_t stored = 0;
    ASSERT_TRUE(GetPreferenceInt32(u"Audio_Cue_Gain", &stored, 1));
    EXPECT_EQ(stored, int32_t(10000.0f - 10000.0f * turned));
    EXPECT_NEAR(mixer->GetGraph().GetHeadphoneFader()->GetTargetGain(), 0.8f, 1e-4f);

    auto* slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(u"USB Buffer Slider"));
    ASSERT_NE(slider, nullptr);
    slider->SetValue(256.0f);
    SendAppMessage(kApplyLatency, 1, nullptr);
    Tick();

    // The knob moved without a message: the next graph puts it back where it was turned to.
    knob->SetPosition(-0.5f);
    RebuildGraph();
    EXPECT_FLOAT_EQ(knob->GetPosition(), turned);
    EXPECT_EQ(mixer->GetRequestedFrames(), 256);
}

}  // namespace
