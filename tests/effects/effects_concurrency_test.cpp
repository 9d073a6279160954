// Parameter sets handed over while the audio side processes: one thread calls SetSpec (and the other
// control entry points) in a loop while another processes blocks. Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "effects/core/lfo.h"
#include "effects/maps/effect_catalogue.h"
#include "effects/processors/delay.h"
#include "effects/processors/filter.h"
#include "effects/processors/modulated_filter.h"
#include "tests/effects/test_processors.h"

namespace {

// Stress tests in which a control thread changes an effect's settings while a second thread
// processes audio through it. Each test starts ProcessUntil on the audio thread and loops over the
// control entry points on its own thread until both an iteration count and a block count are
// reached. It then raises `stop`, joins, and only after that reads the plain `finite` flag. Two
// tests also hand over one last set and check that a block processed after the join reflects it;
// the others check only that the output stayed finite.
constexpr int kHandOvers = 3000;
// The control side keeps going until the audio side has run at least this many blocks, so the two
// really overlap however the threads are scheduled.
constexpr int kMinBlocks = 50;

// Processes 512-frame blocks of a sine on this thread until `stop`; returns false on a non-finite sample.
template <typename Effect>
bool ProcessUntil(Effect& effect, const std::atomic<bool>& stop, std::atomic<int>* blocks)
{
    std::vector<float> block(2 * 512);
    bool finite = true;
    // The acquire load pairs with the release store the tests make to `stop`. `n` moves the sine
    // on by one step per block, so successive blocks differ.
    for (int n = 0; !stop.load(std::memory_order_acquire); ++n) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i + n)));
        effect.ProcessBuffer(block.data(), 512);
        // A bad sample clears the flag but does not end the loop: the control side waits for the
        // block count to rise, so returning early here could leave it looping forever.
        for (float v : block)
            finite &= std::isfinite(v);
        blocks->fetch_add(1, std::memory_order_relaxed);
    }
    return finite;
}

}  // namespace

TEST(HandOverConcurrencyTest, LastSetWinsWhileBlocksRun)
{
    gain_spec unity;
    gain_processor effect(&unity);
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    // A plain bool is enough, since the audio thread writes it once as it finishes and this thread
    // reads it only after join().
    bool finite = true;
    std::thread audio([&] { finite = ProcessUntil(effect, stop, &blocks); });
    // Both conditions must be met to leave: 3000 hand-overs and 50 processed blocks. The gains
    // cycle through 0.0 to 0.6.
    for (int i = 1; i <= kHandOvers || blocks.load() < kMinBlocks; ++i) {
        gain_spec set(static_cast<float>(i % 7) * 0.1f);
        effect.SetSpec(&set);
        effect.CheckReset();
        effect.SetBPM(100.0f + i % 50);
    }
    gain_spec last(0.5f);
    // Handed over before `stop` is raised, so the audio thread may or may not run another block
    // with it; the check below must hold either way.
    effect.SetSpec(&last);
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(blocks.load(), kMinBlocks);
    // Two stereo frames of ones, so the output equals the gain itself.
    std::vector<float> block(4, 1.0f);
    effect.ProcessBuffer(block.data(), 2);
    EXPECT_EQ(block[0], 0.5f);
}

TEST(HandOverConcurrencyTest, StereoFilterTakesKnobsAndSets)
{
    stereo_filter effect;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] { finite = ProcessUntil(effect, stop, &blocks); });
    for (int i = 0; i < kHandOvers || blocks.load() < kMinBlocks; ++i) {
        filter_spec set;
        // Runs from 100 to 5050 Hz in steps of 50, while the type alternates between 0 and 1.
        set.frequency = 100.0f + static_cast<float>(i % 100) * 50.0f;
        set.filter_type = i % 2;
        stereo_processor_spec both;
        both.set_channel_specs(&set, &set);
        effect.SetSpec(&both);
        effect.SetParam1(static_cast<float>(i % 10) / 10.0f);
        effect.CheckReset();
        // The result is dropped; the call makes reading the set back overlap with processing too.
        effect.get_spec();
    }
    filter_spec last;
    last.frequency = 1234.0f;
    stereo_processor_spec both;
    both.set_channel_specs(&last, &last);
    effect.SetSpec(&both);
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    // The cutoff glides over 300 samples, so 400 frames let it land and the comparison can be
    // exact.
    std::vector<float> block(2 * 400, 0.0f);
    effect.ProcessBuffer(block.data(), 400);
    EXPECT_EQ(static_cast<filter*>(effect.left_channel())->current_cutoff(), 1234.0f);
}

TEST(HandOverConcurrencyTest, SweptFilterAndItsLfo)
{
    stereo_modulated_filter effect;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] { finite = ProcessUntil(effect, stop, &blocks); });
    for (int i = 0; i < kHandOvers || blocks.load() < kMinBlocks; ++i) {
        modulated_filter_spec set;
        set.lfo_frequency = 0.5f + static_cast<float>(i % 20);
        set.position = static_cast<float>(i % 10) / 10.0f;
        set.lfo_phase = static_cast<float>(i % 3) * 0.25f;
        stereo_processor_spec both;
        both.set_channel_specs(&set, &set);
        effect.SetSpec(&both);
        effect.SetOption(i % 3 != 0);  // restarts the LFOs from this side
        effect.SetBPM(90.0f + static_cast<float>(i % 40));
        // The field has to be written before NoteDurationChanged() announces it. The second
        // argument cycles through 1 to 4.
        effect.note_duration = NoteDuration(1, 1 + i % 4);
        effect.NoteDurationChanged();
        effect.CheckReset();
    }
    stop.store(true, std::memory_order_release);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(blocks.load(), kMinBlocks);
}

// Every effect of the catalogue while the control side moves its knobs, tempo and note duration, flips
// its option, resets it and hands over new sets (a delay once asking for a longer line than it holds).
TEST(HandOverConcurrencyTest, EveryCatalogueEffectWhileItsKnobsMove)
{
    for (int id = 0; id < effect_catalogue::kUser1; ++id) {
        SCOPED_TRACE(id);
        // Declared before the effect, so it outlives it; the loop below hands it over repeatedly.
        stereo_processor_spec stored;
        effect_catalogue::FillDefaultSets(&stored, id, 44100);
        std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &stored));
        effect->SetSpec(&stored);
        auto* wrapper = static_cast<stereo_processor*>(effect.get());
        // Null for an effect that takes no note duration, hence the test before each use.
        auto* synced = dynamic_cast<UsesNoteDuration*>(effect.get());
        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        bool finite = true;
        std::thread audio([&] { finite = ProcessUntil(*effect, stop, &blocks); });
        for (int i = 0; i < 200 || blocks.load() < 20; ++i) {
            float knob = static_cast<float>(i % 11) / 10.0f;
            // The knobs go straight to the channels, either of which may be null. At i = 3 they
            // are set to 0.3, 0.7 and 0.3.
            for (CEffect* channel : {wrapper->left_channel(), wrapper->right_channel()}) {
                if (channel) {
                    channel->SetParam1(knob);
                    channel->SetParam2(1.0f - knob);
                    channel->SetParam3(knob);
                }
            }
            effect->SetBPM(90.0f + static_cast<float>(i % 40));
            if (synced) {
                synced->note_duration = NoteDuration(1, 1 + i % 4);
                synced->NoteDurationChanged();
            }
            effect->SetOption(i % 3 != 0);
            if (i % 7 == 0)
                effect->CheckReset();
            // Resets and hand-overs fall in the same iteration only when i is a multiple of 91.
            if (i % 13 == 0)
                effect->SetSpec(&stored);
            // The loop makes at least 200 passes, so i = 50 is always reached. The longer set
            // stands until i = 52, the next multiple of 13, when `stored` is handed over again.
            if (i == 50 && id == effect_catalogue::kDelay) {
                delay_spec longer;
                longer.max_delay_samples = 1411200 + 4410;
                longer.delay_samples = 1411200 + 100;
                stereo_processor_spec both;
                both.set_channel_specs(&longer, &longer);
                effect->SetSpec(&both);
            }
        }
        stop.store(true, std::memory_order_release);
        // The join must come before the end of this iteration, where the effect the audio thread
        // is using gets destroyed.
        audio.join();
        EXPECT_TRUE(finite);
    }
}
