// The controllers from a controller thread: pitch sliders, encoders, bends, the transport and the
// sync buttons arrive on one thread while the main thread delivers and publishes the outputs and an
// audio thread renders the deck. Run under ThreadSanitizer.

#include "controls/controls_factory.h"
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

}  // namespace
