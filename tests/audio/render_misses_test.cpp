// What the render lost to busy locks: the counts of a built graph's decks and FX units, and the lines
// and summary the monitor makes of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/deck_audio_source.h"
#include "audio/deck_engine_provider.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"
#include "audio/render_misses.h"
#include "deck/sample_player.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/audio_callback.h"

namespace {

using RenderMissesTest = BusTest;

// Decoder stub whose only meaningful output is the busy count, which a test sets directly through
// the public field. The other overrides do nothing or return false, so whatever total is read
// through it comes from the test and not from rendering.
class CountingDecoder : public IAudioDeckDecoder {
public:
    void Render(float*, int) noexcept override {}
    bool NeedsData() noexcept override { return false; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int) override {}
    uint64_t GetBusyBlockCount() const noexcept override { return busy; }
    bool IsPlayingSong() const noexcept override { return false; }
    uint64_t busy = 0;
};

class Slots : public IAudioSamplePlayer {
public:
    int GetSlotCount() noexcept override { return 4; }
    // The bound matches both GetSlotCount and the array size, so a change to one needs a change to
    // all three. A slot past the end gives null.
    IAudioDeckDecoder* GetSlotDecoder(int slot) noexcept override { return slot < 4 ? &decoders[slot] : nullptr; }
    void RenderOutput(float*, int, int) noexcept override {}
    void MixInto(const float*, float*, int) noexcept override {}
    CountingDecoder decoders[4];
};

class Decks : public IAudioDeckProvider {
public:
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override { return deck < 4 ? &decoders[deck] : nullptr; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return withSlots ? &slots : nullptr; }
    CountingDecoder decoders[4];
    Slots slots;
    bool withSlots = true;
};

// Narrows each UTF-16 unit to one char, which keeps the text intact only for ASCII. That is enough
// to compare with the ASCII literals in these tests.
std::string U8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST_F(RenderMissesTest, CountsComeFromTheDecodersAndTheHeldUnits)
{
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    Decks decks;
    decks.decoders[2].busy = 5;
    decks.slots.decoders[3].busy = 2;
    // Indices count from zero, so this unit's losses are expected in fxDry[1][2] below.
    CFXProcessor* fx = graph.GetChannel(1).fx[2];
    ASSERT_NE(fx, nullptr);
    fx->SetFXMode(7);
    float block[128] = {};
    // Only the first of the two identical calls runs while the unit is held. The expected count of
    // 1 therefore shows both that the held block was counted and that the block after the release
    // was not.
    fx->HoldAudioThread();
    nuvio_test::AsAudioCallback([&] { fx->ProcessBuffer(block, 64); });
    fx->ReleaseAudioThread();
    nuvio_test::AsAudioCallback([&] { fx->ProcessBuffer(block, 64); });

    const RenderMissCounts counts = CountRenderMisses(graph, &decks);
    EXPECT_EQ(counts.deckCount, 4);
    EXPECT_EQ(counts.deckSilent[2], 5u);
    EXPECT_EQ(counts.deckSilent[0] + counts.deckSilent[1] + counts.deckSilent[3], 0u);
    EXPECT_EQ(counts.slotCount, 4);
    EXPECT_EQ(counts.slotSilent[3], 2u);
    // The counts are unsigned, so one sum of zero stands for each of the small counts in it being
    // zero.
    EXPECT_EQ(counts.slotSilent[0] + counts.slotSilent[1] + counts.slotSilent[2], 0u);
    EXPECT_EQ(counts.fxDry[1][2], 1u);
    EXPECT_EQ(counts.fxDry[1][0] + counts.fxDry[0][2], 0u);
    EXPECT_EQ(CountRenderMisses(CMixGraph(), &decks).deckCount, 0);  // no graph, nothing to count
    decks.withSlots = false;                                         // no sample player: no slots
    EXPECT_EQ(CountRenderMisses(graph, &decks).slotCount, 0);
}

// A real sample player's slot whose lock a control holds renders silence, and the count reaches the
// monitor through the deck engine's provider.
TEST_F(RenderMissesTest, ASampleSlotWithABusyLockIsCountedSilent)
{
    CSamplePlayerManager samples;
    samples.Start();
    CDeckEngineProvider provider(nullptr, &samples);
    ASSERT_NE(provider.GetSamplePlayer(), nullptr);
    CSamplePlayerDecoder* decoder = samples.GetSlot(1)->GetDecoder();
    decoder->SetTriggered(true);
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    float block[2 * 64];
    // The buffer starts at full scale so that the zero check below can pass only if the render
    // overwrites it with silence. A render that returned early and left the block alone would
    // fail.
    std::fill(std::begin(block), std::end(block), 1.0f);
    // The lock stays held across the whole render and is released only afterwards, so the render
    // has to finish without getting it.
    decoder->GetAudioLock().Lock();
    nuvio_test::AsAudioCallback(
        [&] { provider.GetSamplePlayer()->RenderOutput(block, 64, CSamplePlayerComponent::kDefaultBus); });
    decoder->GetAudioLock().Unlock();
    EXPECT_EQ(*std::max_element(std::begin(block), std::end(block)), 0.0f);

    const RenderMissCounts counts = CountRenderMisses(graph, &provider);
    // Only slots 0 and 1 are read below, so the test asks for at least two and does not fix the
    // player's slot count.
    EXPECT_GE(counts.slotCount, 2);
    // Compared with the decoder's own count instead of a fixed number, so the test doesn't depend
    // on how many busy blocks one render call adds. The next check rules out both being zero.
    EXPECT_EQ(counts.slotSilent[1], decoder->GetBusyBlockCount());
    EXPECT_GT(counts.slotSilent[1], 0u);
    EXPECT_EQ(counts.slotSilent[0], 0u);
    CRenderMissMonitor monitor;
    monitor.Update(counts);
    // Labels count from one, so index 1 appears as slot 2.
    EXPECT_NE(U8(monitor.GetSummary()).find("Sample slot 2 silent"), std::string::npos) << U8(monitor.GetSummary());
}

TEST(RenderMissMonitor, LogsEachGrowthAndSumsThemUp)
{
    CRenderMissMonitor monitor;
    RenderMissCounts counts;
    counts.deckCount = 2;
    counts.channelCount = 2;
    counts.slotCount = 2;
    EXPECT_TRUE(monitor.Update(counts).empty());
    EXPECT_EQ(U8(monitor.GetSummary()), "No audio lost to a busy lock");

    // The numbers are running counts as a graph would report them, not increments, and one monitor
    // takes all steps in order, so a step can't be moved or removed alone. Deck 2 going from 3 to
    // 4 logs 1 more. The FX count goes 1, 0, 2: the drop logs nothing, and the last step adds 2 to
    // the kept total of 1, giving 3.
    struct Step {
        uint64_t deck2, fx1, slot2;  // deck 2's silent blocks, FX 2 of deck 1's dry chunks, slot 2's silent blocks
        std::vector<std::string> lines;
        std::string summary;
    } steps[] = {
        {3,
         0,
         0,
         {"Silence for a busy lock on deck 2: 3 blocks more (3 in all)"},
         "Lost to a busy lock: Deck 2 silent 3 blocks"},
        {3, 0, 0, {}, "Lost to a busy lock: Deck 2 silent 3 blocks"},
        {4,
         1,
         0,
         {"Silence for a busy lock on deck 2: 1 block more (4 in all)",
          "Dry signal from held FX 2 of deck 1: 1 block more (1 in all)"},
         "Lost to a busy lock: Deck 2 silent 4 blocks; FX 2 of deck 1 dry 1 block"},
        // The graph is built afresh: the unit's count starts over and its total stays.
        {4, 0, 0, {}, "Lost to a busy lock: Deck 2 silent 4 blocks; FX 2 of deck 1 dry 1 block"},
        {4,
         2,
         5,
         {"Silence for a busy lock on sample slot 2: 5 blocks more (5 in all)",
          "Dry signal from held FX 2 of deck 1: 2 blocks more (3 in all)"},
         "Lost to a busy lock: Deck 2 silent 4 blocks; Sample slot 2 silent 5 blocks; FX 2 of deck 1 dry 3 blocks"},
    };
    for (const Step& step : steps) {
        counts.deckSilent[1] = step.deck2;
        counts.fxDry[0][1] = step.fx1;
        counts.slotSilent[1] = step.slot2;
        std::vector<std::string> lines;
        // Update runs once per step, because it moves the monitor's state on: the second step
        // shows that repeating the same counts yields no lines.
        for (const std::u16string& line : monitor.Update(counts))
            lines.push_back(U8(line));
        // Comparing whole vectors also fixes the order of the lines: decks come before sample
        // slots, and sample slots before FX units.
        EXPECT_EQ(lines, step.lines);
        EXPECT_EQ(U8(monitor.GetSummary()), step.summary);
    }
}
