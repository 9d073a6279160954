// The controllers from a controller thread: pitch sliders, encoders, bends, the transport, the sync
// and the tap buttons arrive on one thread while the main thread delivers and publishes the outputs
// and an audio thread renders the deck. Run under ThreadSanitizer.

#include "controls/controls_factory.h"
#include "controls/cue_point_control.h"
#include "controls/tap_tempo_user_control.h"
#include "controls_test_support.h"

#include <thread>

namespace {

using controlstest::DeckFixture;

class ControlsConcurrencyTest : public DeckFixture {};

TEST_F(ControlsConcurrencyTest, EventsFromAControllerThreadWhileOutputsPublishAndTheDeckRenders)
{
    delete gDeckManager;
    CControlsFactory factory;
    SetDeckControllerFactory(&factory);
    gDeckManager = new CDeckManager(kDefaultDecks);
    Load(0);
    gUserIOManager->DeliverQueued();

    std::atomic<bool> done{false};
    std::thread audio([&] {
        float out[64];
        while (!done.load())
            Decoder(0)->Render(out, 32);
    });
    std::atomic<bool> sent{false};
    std::thread controller([&] {
        for (int i = 0; i < 400; ++i) {
            SendUserIOMessage(kPitchSlider,
                              NewUserIOFloatMessage(kPitchSlider, kDefaultDecks, 0, float(i % 100) / 100.0f, 0));
            SendUserIOInt(kPitchSliderRelativeFine, 0, i % 2 ? 1 : 127, kDefaultDecks, false);
            SendUserIOInt(kPitchBendUp, 0, i % 2, kDefaultDecks, false);
            SendUserIOInt(kPlayPause, 0, 1, kDefaultDecks, false);
            SendUserIOInt(kCue, 0, i % 2, kDefaultDecks, false);
            SendUserIOInt(kShift, 0, i % 2, kDefaultDecks, false);
            SendUserIOInt(kPitchShiftUp, 0, i % 2, kDefaultDecks, false);
            SendUserIOInt(kSyncOff, 0, i % 2, kDefaultDecks, false);
            SendUserIOInt(kCuePointMode, 0, i % 2, kDefaultDecks, false);
        }
        sent.store(true);
    });
    // The main thread's ticks meanwhile.
    while (!sent.load()) {
        gUserIOManager->DeliverQueued();
        gMessageDispatcher->DeliverPosted();
        gUserIOManager->PublishOutputs();
    }
    controller.join();
    gUserIOManager->DeliverQueued();
    done.store(true);
    audio.join();
    EXPECT_GT(Decoder(0)->GetVelocity(), 0.0);
    delete gDeckManager;
    gDeckManager = nullptr;
    SetDeckControllerFactory(nullptr);
    gDeckManager = new CDeckManager(kDefaultDecks);
}

// Taps from a controller thread while the main thread publishes the tap state and a new song resets
// it.
TEST_F(ControlsConcurrencyTest, TapsFromAControllerThreadWhileTheMainThreadShowsThem)
{
    Load(0);
    CUserIOTapTempoControl tap(kDefaultDecks, 0, gDeckManager);
    std::atomic<bool> sent{false};
    std::thread controller([&] {
        for (int i = 0; i < 400; ++i) {
            controlstest::gNow += 450;
            SendUserIOInt(kTapTempo, 0, 1, kDefaultDecks, false);
            SendUserIOInt(kTapTempoHalf, 0, i % 8 == 0, kDefaultDecks, false);
        }
        sent.store(true);
    });
    int shown = 0;
    // At least one pass, however fast the controller thread is.
    do {
        for (int output : {kTapTempoState, kTapTempoBPM, kTapTempo}) {
            UserIO_MessageData* record = tap.GetOutput(nullptr, output, 0, 0);
            shown += record != nullptr;
            delete record;
        }
        tap.Receive(kChangedSongDeck, 0, nullptr);
    } while (!sent.load());
    controller.join();
    EXPECT_GT(shown, 0);
}

// Cue pads and taps from a controller thread read and set the deck's song's cue points while the main
// thread loads other songs onto the deck and refreshes the deck's cue caches from the posted marker
// changes: the song they act on stays held while they use it, and the cue points are read under the
// lock they are written under. The controller keeps pace with the main thread's passes, so the two
// overlap from the first round to the last; the counter is relaxed so that it orders nothing between
// them.
TEST_F(ControlsConcurrencyTest, PadsAndTapsFromAControllerThreadWhileTheMainThreadLoadsSongs)
{
    CWaveInfo* a = Load(0);
    CWaveInfo* b = Load(1);
    CUserIOCuePointControl cues(kDefaultDecks, 0, gDeckManager);
    CUserIOTapTempoControl tap(kDefaultDecks, 0, gDeckManager);
    constexpr int kRounds = 3200;
    constexpr int kRoundsPerPass = 16;
    constexpr int kPassesPerLoad = 4;
    std::atomic<int> passes{0};
    std::atomic<bool> sent{false};
    std::thread controller([&] {
        for (int i = 0; i < kRounds; ++i) {
            while (passes.load(std::memory_order_relaxed) < i / kRoundsPerPass)
                std::this_thread::yield();
            const int pad = i % CUserIOCuePointControl::kPads;
            SendUserIOMessage(kCuePointSet, NewUserIOIntMessage(kCuePointSet, kDefaultDecks, 0, 1, pad));
            SendUserIOMessage(kCuePoint, NewUserIOIntMessage(kCuePoint, kDefaultDecks, 0, i % 2, pad));
            SendUserIOMessage(kCuePointDelete, NewUserIOIntMessage(kCuePointDelete, kDefaultDecks, 0, 1, pad));
            controlstest::gNow += 450;
            SendUserIOInt(kTapTempo, 0, 1, kDefaultDecks, false);
            SendUserIOInt(kTapTempoDouble, 0, i % 16 == 0, kDefaultDecks, false);
            delete cues.GetOutput(nullptr, kCuePoint, 0, pad);
        }
        sent.store(true);
    });
    int pass = 0;
    int loads = 0;
    do {
        if (pass % kPassesPerLoad == 0) {
            gDeckManager->LoadSongToDeck(0, loads % 3 == 2 ? nullptr : (loads % 3 == 0 ? b : a), nullptr, true, nullptr,
                                         false);
            ++loads;
        }
        // The marker changes the pads posted: the deck refreshes its cue caches from the song.
        gMessageDispatcher->DeliverPosted();
        gUserIOManager->DeliverQueued();
        passes.store(++pass, std::memory_order_relaxed);
    } while (!sent.load());
    controller.join();
    gMessageDispatcher->DeliverPosted();
    EXPECT_GE(pass, kRounds / kRoundsPerPass - 1);
    EXPECT_GE(loads, kRounds / kRoundsPerPass / kPassesPerLoad);
}

}  // namespace
