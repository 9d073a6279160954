// Effect swaps, selections and on/off switches on the control thread while another thread renders
// blocks through the FX unit: the audio side never touches a deleted effect. Run under
// ThreadSanitizer (and AddressSanitizer in the ordinary build).

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/fx_processor.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/fx_test_effects.h"

namespace {

using FXProcessorConcurrencyTest = BusTest;
// The control loop runs past its 2000 passes until this many blocks are rendered, so a
// late-starting audio thread still overlaps the swaps.
constexpr int kMinBlocks = 200;

}  // namespace

TEST_F(FXProcessorConcurrencyTest, EffectSwapsWhileRendering)
{
    CFXProcessor unit(0, 0, 0);
    // An unconnected unit leaves its blocks untouched and would never run an effect here.
    unit.SetFXMode(7);
    std::atomic<int> deaths{0};
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // A plain bool is enough: only the audio thread writes it, and it is read after join().
    bool finite = true;
    TestGain::bad.store(0);
    std::thread audio([&] {
        std::vector<float> block(2 * 256);
        for (int n = 0; !stop.load(std::memory_order_acquire); ++n) {
            // Refilled every time because ProcessBuffer works in place; otherwise output would
            // feed back as input.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = 0.4f * std::sin(0.03f * static_cast<float>(i + 512 * static_cast<size_t>(n)));
            int frames = n % 3 == 0 ? 256 : 100;
            unit.ProcessBuffer(block.data(), frames);
            for (int i = 0; i < 2 * frames; ++i)
                finite &= std::isfinite(block[i]);
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int created = 0;
    for (int i = 0; i < 2000 || blocks.load() < kMinBlocks; ++i) {
        int position = i % CFXProcessor::kPositions;
        if (i % 5 == 0) {
            unit.SetEffect(position, new TestEcho(64, 0.5f, i % 2 ? 8 : 1));
        } else {
            unit.SetEffect(position, new TestGain(0.5f + 0.01f * static_cast<float>(i % 7), 5, &deaths));
            ++created;
        }
        if (i % 3 == 0)
            unit.SwitchEffect((i * 7) % CFXProcessor::kPositions);
        // Alternates: bypassed at 0, on at 4, bypassed at 8.
        if (i % 4 == 0)
            unit.SetBypass(i % 8 == 0);
        if (i % 50 == 0)
            unit.ResetBlockCount();
        // Thru from pass 0, off at 97, on again at 194.
        if (i % 97 == 0)
            unit.SetThru(i % 194 == 0);
        // Results are dropped; the calls only read state while the other thread renders.
        unit.IsBypassed();
        unit.IsOn();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_EQ(TestGain::bad.load(), 0);
    EXPECT_GE(blocks.load(), kMinBlocks);
    // Read while the unit still exists, so these are gains deleted during the run.
    EXPECT_GT(deaths.load(), 0);
}
