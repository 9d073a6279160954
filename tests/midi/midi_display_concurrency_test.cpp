// The displays between their threads: the housekeeping thread updates and flushes them through the
// output manager while the main thread delivers deck outputs, refresh and text-mode presses and song
// changes.

#include "tests/midi/midi_test_support.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_message_data.h"
#include "midi/midi_display_manager.h"
#include "midi/midi_hc4500_display.h"
#include "midi/midi_output_manager.h"

#include <thread>

using namespace miditest;

namespace {

class MIDIDisplayConcurrencyTest : public MIDITest {};

// Exact bytes are not compared, since the interleaving differs from run to run; the test asks only
// that both threads finish and that something was sent.
TEST_F(MIDIDisplayConcurrencyTest, TheOutputTickRunsWhileTheMainThreadChangesTheDeckState)
{
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        CMIDIOutputManager output(1, u"Numark MIXDECK");
        // Borrowed pointer: the output manager owns the display after the move. It stays null for
        // the HC4500, which here gets only the app messages.
        CMIDIMixDeckStyleDisplayManager* mixdeck = nullptr;
        if (kind == 0) {
            auto display = std::make_unique<CMIDIMixDeckDisplayManager>(&output, 852);
            mixdeck = display.get();
            output.SetDisplayManager(std::move(display));
        } else if (kind == 1) {
            auto display = std::make_unique<CMIDIMixDeckExpressDisplayManager>(&output);
            mixdeck = display.get();
            output.SetDisplayManager(std::move(display));
        } else {
            output.SetDisplayManager(std::make_unique<CMIDIHC4500DisplayManager>(&output, 1));
        }
        output.Start();
        std::atomic<bool> stop{false};
        std::atomic<int> flushes{0};
        std::thread housekeeping([&] {
            // Both conditions must hold to leave, so at least 200 flushes run even if the main
            // thread finishes its 300 rounds first.
            while (!stop.load() || flushes.load() < 200) {
                output.Tick();
                output.Flush();
                flushes.fetch_add(1);
            }
        });
        for (int round = 0; round < 300; ++round) {
            if (mixdeck) {
                // Pitch climbs from 0 to 0.079 and wraps, so a deck's value differs at each of its
                // turns: deck 0 gets 0.078 in round 78 and 0 in round 80.
                std::unique_ptr<UserIO_MessageData> pitch(
                    NewUserIOFloatMessage(kPitch, kDefaultDecks, round % 2, 0.001f * float(round % 80), 0));
                mixdeck->OnOutput(pitch.get());
                // Rounds 0, 3, 6 and so on request a refresh, the others press text mode.
                std::unique_ptr<UserIO_MessageData> press(
                    NewUserIOIntMessage(round % 3 ? kNumarkLCDTextMode : kNumarkLCDRefresh, kDefaultDecks, 0, 1, 0));
                mixdeck->Handle(press->event, press.get());
            }
            SendAppMessage(kChangedSongDeck, round % 2, nullptr);
            SendAppMessage(round % 2 ? k4500TitleButtonA : k4500BPMButtonB, 1, nullptr);
        }
        stop = true;
        // Joining before the check leaves this thread alone with the recorded messages.
        housekeeping.join();
        output.Stop();
        EXPECT_FALSE(hooks.sent.empty());
        // The fixture's record outlives the loop pass; clearing it makes the next display prove
        // its own output.
        hooks.sent.clear();
    }
}

}  // namespace
