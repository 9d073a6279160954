// The control side driven through the buses (mode messages that build and drop effect maps, per-deck
// events, app messages, output queries) while another thread renders blocks through the unit. Run under
// ThreadSanitizer (and AddressSanitizer in the ordinary build).

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "bus/message_dispatcher.h"
#include "audio/fx_output_controller.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_map.h"

namespace {

using FXControlConcurrencyTest = BusTest;

}  // namespace

// The main thread sends every control message and query while a second thread only renders, so the
// two meet inside the unit. Finite output is the only value checked; races are left to the
// sanitizer.
TEST_F(FXControlConcurrencyTest, ControlEventsModeMessagesAndRendering)
{
    CFXProcessor::ResetSharedTables();
    RegisterTestEffectMaps(true);
    {
        // The unit lives in this inner scope so that it is destroyed before the test effect maps
        // are unregistered after it.
        CFXProcessorOutputController unit(0, 0, 0);
        SendAppMessage(kNuvioFXConnected, 0, nullptr);
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        // A plain bool is enough: only the audio thread writes it once that thread runs, and the
        // main thread reads it after join().
        bool finite = true;
        std::thread audio([&] {
            std::vector<float> block(2 * 256);
            for (int n = 0; !stop.load(std::memory_order_acquire); ++n) {
                // Each block holds 512 samples, so adding 512 per block keeps the sine running on
                // across block edges.
                for (size_t i = 0; i < block.size(); ++i)
                    block[i] = 0.4f * std::sin(0.05f * static_cast<float>(i + 512 * static_cast<size_t>(n)));
                unit.ProcessBuffer(block.data(), 256);
                for (float v : block)
                    finite &= std::isfinite(v);
                blocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
        const int modes[] = {kNuvioFXConnected, kVFXHardwareConnected, kNSFXHardwareConnected};
        // Both conditions must be met before the loop ends: 300 rounds of control and 200 rendered
        // blocks. A slow start of the audio thread therefore cannot let the control side finish
        // alone.
        for (int i = 0; i < 300 || blocks.load() < 200; ++i) {
            SendUserIOMessage(kEffectNext, NewUserIOIntMessage(kEffectNext, kDefaultDecks, 0, i % 2, 0));
            if (i % 7 == 0)
                SendUserIOMessage(kEffectOn, NewUserIOIntMessage(kEffectOn, kDefaultDecks, 0, 1, 0));
            SendUserIOMessage(kEffectMod, NewUserIOFloatMessage(kEffectMod, kDefaultDecks, 0, 0.01f * (i % 100), 0));
            // The menu choice travels inside the pointer value itself, as a number from 1 to 6. It
            // points at nothing and must never be dereferenced.
            if (i % 13 == 0)
                SendUserIOMessage(kEffectMenuSelect,
                                  NewUserIOVoidPtrMessage(kEffectMenuSelect, kDefaultDecks, 0,
                                                          reinterpret_cast<void*>(intptr_t{1 + i % 6}), 0));
            SendUserIOMessage(kEffectBeatsMult, NewUserIOIntMessage(kEffectBeatsMult, kDefaultDecks, 0, i % 12, 0));
            // A new mode every 20 rounds, taken in turn: index 0 at round 0, 1 at round 20, 2 at
            // round 40, then 0 again.
            if (i % 20 == 0)
                SendAppMessage(modes[(i / 20) % 3], 1, nullptr);
            if (i % 50 == 0)
                SendAppMessage(kVFXHardwareConnected, 0, nullptr);
            float x = 0.5f;
            // The address of a local is passed as an integer, so the value has to be read before
            // this round ends and `x` goes out of scope.
            SendAppMessage(kEffectsParameterA2, reinterpret_cast<intptr_t>(&x), nullptr);
            // The caller owns the returned message, and the unique_ptr frees it in each round. The
            // answer is not checked here, since only the access beside the rendering matters.
            std::unique_ptr<UserIO_MessageData> on(unit.GetOutput(nullptr, kEffectOn, 0, 0));
            std::unique_ptr<UserIO_MessageData> name(unit.GetOutput(nullptr, kCurrentEffectName, 0, 0));
            gUserIOManager->DeliverQueued();
        }
        // The thread must be joined before `finite` is read and before the unit it renders through
        // is destroyed.
        stop.store(true, std::memory_order_release);
        audio.join();
        EXPECT_TRUE(finite);
    }
    RegisterTestEffectMaps(false);
}

// A controller thread moves the upfader and the thru switch of a fader-FX unit while the main thread
// changes the mode (new effect maps) and the selection: the unit's map and effects stay the main thread's.
TEST_F(FXControlConcurrencyTest, ControllerThreadUpfaderBesideModeAndSelectionChanges)
{
    CFXProcessor::ResetSharedTables();
    RegisterTestEffectMaps(true);
    {
        CFXProcessorOutputController unit(0, 0, CFXProcessor::kFaderFXLayout);
        SendAppMessage(kNuvioFXConnected, 0, nullptr);
        SendUserIOMessage(kEffectOnExplicit, NewUserIOIntMessage(kEffectOnExplicit, kDefaultDecks, 0, 1, 0));
        std::atomic<bool> stop{false};
        std::atomic<int> moves{0};
        std::thread controller([&] {
            for (int n = 0; !stop.load(std::memory_order_acquire); ++n) {
                // Counted before the sends, so the number tells how many rounds have begun. It
                // only gauges progress and orders no other data, so relaxed access is enough.
                moves.fetch_add(1, std::memory_order_relaxed);
                SendUserIOMessage(kUpfader, NewUserIOFloatMessage(kUpfader, kDefaultDecks, 0, 0.01f * (n % 100), 0));
                // Every fifth round is alternately even and odd, so the switch really flips: n = 0
                // sends 0, n = 5 sends 127, n = 10 sends 0.
                if (n % 5 == 0)
                    SendUserIOMessage(kThruMute, NewUserIOIntMessage(kThruMute, kDefaultDecks, 0, n % 2 ? 127 : 0, 0));
            }
        });
        const int modes[] = {kNuvioFXConnected, kVFXHardwareConnected, kNSFXHardwareConnected};
        for (int i = 0; i < 300 || moves.load(std::memory_order_relaxed) < 100; ++i) {
            SendUserIOMessage(kEffectNext, NewUserIOIntMessage(kEffectNext, kDefaultDecks, 0, 1, 0));
            if (i % 20 == 0)
                SendAppMessage(modes[(i / 20) % 3], 1, nullptr);
            // Both queues are drained on the main thread in every round, so whatever was queued
            // runs between its own mode and selection changes and not beside them.
            DeliverQueuedMessages();
            gUserIOManager->DeliverQueued();
        }
        stop.store(true, std::memory_order_release);
        controller.join();
        // Messages queued just before the controller stopped may still be waiting. They are
        // delivered while the unit exists, and before it is asked for its effect name.
        DeliverQueuedMessages();
        gUserIOManager->DeliverQueued();
        // Both threads made progress, and the unit still answers for its effect after the storm.
        EXPECT_GE(moves.load(), 100);
        std::unique_ptr<UserIO_MessageData> name(unit.GetOutput(nullptr, kCurrentEffectName, 0, 0));
        EXPECT_NE(name, nullptr);
    }
    RegisterTestEffectMaps(false);
}
