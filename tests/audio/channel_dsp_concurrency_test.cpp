// The channel filter and EQ driven from a control thread while another thread renders blocks through
// them. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"

namespace {

// The control side keeps going until the audio side has run at least this many blocks.
constexpr int kMinBlocks = 50;

// Renders 256-frame stereo blocks until `stop` is set and returns false if a sample came out NaN
// or infinite. The flag is read between blocks, so a block already begun is finished and counted.
template <typename Node>
bool RenderUntil(Node& node, const std::atomic<bool>& stop, std::atomic<int>* blocks)
{
    std::vector<float> block(2 * 256);
    bool finite = true;
    for (int n = 0; !stop.load(std::memory_order_acquire); ++n) {
        // The sine's index runs on across blocks: block 0 ends at 511 and block 1 begins at 512,
        // so the input has no jump at a block's edge.
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.4f * static_cast<float>(std::sin(0.03 * static_cast<double>(i + 512 * n)));
        node.ProcessBuffer(block.data(), 256);
        // A bad sample is remembered instead of ending the loop, because the control side waits
        // for the block count to reach kMinBlocks.
        for (float v : block)
            finite &= std::isfinite(v);
        blocks->fetch_add(1, std::memory_order_relaxed);
    }
    return finite;
}

}  // namespace

TEST(ChannelDSPConcurrencyTest, FilterKnobsWhileRendering)
{
    CFilterComponent node;
    std::atomic<bool> stop{false};
    // A plain bool is enough: the audio thread writes it once and the test reads it only after
    // join().
    bool finite = true;
    std::atomic<int> blocks{0};
    std::thread audio([&] { finite = RenderUntil(node, stop, &blocks); });
    for (int i = 0; i < 3000 || blocks.load() < kMinBlocks; ++i) {
        node.HandleKnob(static_cast<float>(i % 101) / 100.0f);
        if (i % 7 == 0)
            node.HandleActive(true, true);
        // Both steps occur: 127 at i = 0 and 33, 1 at i = 11 and 22.
        if (i % 11 == 0)
            node.HandleFrequencyStep(i % 3 == 0 ? 127 : 1, 127);
        if (i % 13 == 0)
            node.HandleActiveToggle(true);
        node.GetActiveOutput();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(blocks.load(), kMinBlocks);
}

TEST(ChannelDSPConcurrencyTest, EQKnobsAndModesWhileRendering)
{
    CEQComponent eq(300, 4000);
    std::atomic<bool> stop{false};
    bool finite = true;
    std::atomic<int> blocks{0};
    std::thread audio([&] { finite = RenderUntil(eq, stop, &blocks); });
    for (int i = 0; i < 3000 || blocks.load() < kMinBlocks; ++i) {
        float v = static_cast<float>(i % 51) / 50.0f;
        eq.HandleLow(v);
        eq.HandleMid(1.0f - v);
        eq.HandleHigh(v * 0.5f);
        // Multiples of 97 alternate between even and odd, so the argument flips: true at 0, false
        // at 97, true at 194.
        if (i % 97 == 0)
            eq.HandleRange(i % 2 == 0);
        if (i % 301 == 0)
            eq.HandleSuperFilter(i % 2 == 0);
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(blocks.load(), kMinBlocks);
}
