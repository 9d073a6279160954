// What the render lost to busy locks: the counts of a built graph's decks and FX units, and the lines
// and summary the monitor makes of them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/deck_audio_source.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"
#include "audio/render_misses.h"
#include "tests/bus/bus_fixture.h"

namespace {

using RenderMissesTest = BusTest;

class CountingDecoder : public IAudioDeckDecoder {
public:
    void Render(float*, int) noexcept override {}
    bool NeedsData() noexcept override { return false; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int) override {}
    uint64_t GetBusyBlockCount() const noexcept override { return busy; }
    uint64_t busy = 0;
};

class Decks : public IAudioDeckProvider {
public:
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override { return deck < 4 ? &decoders[deck] : nullptr; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return nullptr; }
    CountingDecoder decoders[4];
};

std::string U8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST_F(RenderMissesTest, CountsComeFromTheDecodersAndTheHeldUnits)
{
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    Decks decks;
    decks.decoders[2].busy = 5;
    CFXProcessor* fx = graph.GetChannel(1).fx[2];
    ASSERT_NE(fx, nullptr);
    fx->SetFXMode(7);
    float block[128] = {};
    fx->HoldAudioThread();
    fx->ProcessBuffer(block, 64);
    fx->ReleaseAudioThread();
    fx->ProcessBuffer(block, 64);

    const RenderMissCounts counts = CountRenderMisses(graph, &decks);
    EXPECT_EQ(counts.deckCount, 4);
    EXPECT_EQ(counts.deckSilent[2], 5u);
    EXPECT_EQ(counts.deckSilent[0] + counts.deckSilent[1] + counts.deckSilent[3], 0u);
    EXPECT_EQ(counts.fxDry[1][2], 1u);
    EXPECT_EQ(counts.fxDry[1][0] + counts.fxDry[0][2], 0u);
    EXPECT_EQ(CountRenderMisses(CMixGraph(), &decks).deckCount, 0);  // no graph, nothing to count
}

TEST(RenderMissMonitor, LogsEachGrowthAndSumsThemUp)
{
    CRenderMissMonitor monitor;
    RenderMissCounts counts;
    counts.deckCount = 2;
    counts.channelCount = 2;
    EXPECT_TRUE(monitor.Update(counts).empty());
    EXPECT_EQ(U8(monitor.GetSummary()), "No audio lost to a busy lock");

    struct Step {
        uint64_t deck2, fx1;  // deck 2's silent blocks, FX 2 of deck 1's dry chunks
        std::vector<std::string> lines;
        std::string summary;
    } steps[] = {
        {3,
         0,
         {"Silence for a busy lock on deck 2: 3 blocks more (3 in all)"},
         "Lost to a busy lock: Deck 2 silent 3 blocks"},
        {3, 0, {}, "Lost to a busy lock: Deck 2 silent 3 blocks"},
        {4,
         1,
         {"Silence for a busy lock on deck 2: 1 block more (4 in all)",
          "Dry signal from held FX 2 of deck 1: 1 block more (1 in all)"},
         "Lost to a busy lock: Deck 2 silent 4 blocks; FX 2 of deck 1 dry 1 block"},
        // The graph is built afresh: the unit's count starts over and its total stays.
        {4, 0, {}, "Lost to a busy lock: Deck 2 silent 4 blocks; FX 2 of deck 1 dry 1 block"},
        {4,
         2,
         {"Dry signal from held FX 2 of deck 1: 2 blocks more (3 in all)"},
         "Lost to a busy lock: Deck 2 silent 4 blocks; FX 2 of deck 1 dry 3 blocks"},
    };
    for (const Step& step : steps) {
        counts.deckSilent[1] = step.deck2;
        counts.fxDry[0][1] = step.fx1;
        std::vector<std::string> lines;
        for (const std::u16string& line : monitor.Update(counts))
            lines.push_back(U8(line));
        EXPECT_EQ(lines, step.lines);
        EXPECT_EQ(U8(monitor.GetSummary()), step.summary);
    }
}
