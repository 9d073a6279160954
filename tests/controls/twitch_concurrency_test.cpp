// The Twitch strip and performance layer driven from a controller thread while the main thread
// delivers, publishes the lamps and runs the strip's hold-delay task. Run under ThreadSanitizer.

#include "controls/twitch_control.h"
#include "controls_test_support.h"

#include <thread>

namespace {

using controlstest::DeckFixture;

// Stresses one Twitch control from two threads at once. A controller thread sends strip, button
// and pad input while the test's own thread delivers messages, publishes outputs and runs the
// strip, until a flag says the sending is over. The interleaving differs from run to run, so the
// closing checks ask only for a strip function within range.
class TwitchConcurrencyTest : public DeckFixture {};

TEST_F(TwitchConcurrencyTest, StripAndPadsFromAControllerThreadWhileTheMainThreadPublishes)
{
    SetCurrentControllerMode(ControllerMode::kNovationTwitch);
    CUserIOTwitchControl control(kDefaultDecks, 0, gDeckManager);
    std::atomic<bool> sent{false};
    std::thread controller([&] {
        const int buttons[] = {kTwitchSwipe, kTwitchDrop, kTwitchMode2, kTwitchMode3, kTwitchMode1, kTwitchMode4};
        for (int i = 0; i < 300; ++i) {
            SendUserIOInt(kNovationTouchstrip_Touch, 0, i % 3 != 0, kDefaultDecks, true);
            SendUserIOInt(kNovationTouchstrip_NeedleDrop_PosHi, 0, i % 4, kDefaultDecks, true);
            SendUserIOInt(kNovationTouchstrip_NeedleDrop_PosLo, 0, i % 128, kDefaultDecks, true);
            SendUserIOInt(kNovationTouchstrip_Shuttle_PosLo, 0, i % 128, kDefaultDecks, true);
            SendUserIOInt(kNovationTouchstrip_NeedleDrop_Pinch, 0, i % 5 ? 60 : 0, kDefaultDecks, true);
            SendUserIOInt(buttons[i % 6], 0, i % 2, kDefaultDecks, true);
            SendUserIOMessage(kTwitchGrid, NewUserIOIntMessage(kTwitchGrid, kDefaultDecks, 0, i % 2, i % 8));
        }
        // Set after the last send, so the main loop keeps working for as long as input is
        // arriving.
        sent.store(true);
    });
    CUserIONovationTouchStrip& strip = control.GetTouchStrip();
    while (!sent.load()) {
        gUserIOManager->DeliverQueued();
        gMessageDispatcher->DeliverPosted();
        gUserIOManager->PublishOutputs();
        strip.Run();
    }
    controller.join();
    // Input queued after the loop's last delivery is still pending, so it is drained once the
    // sender has been joined.
    gUserIOManager->DeliverQueued();
    EXPECT_GE(control.GetStripFunction(), 0);
    EXPECT_LE(control.GetStripFunction(), 6);
}

}  // namespace
