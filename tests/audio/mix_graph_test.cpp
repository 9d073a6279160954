// The shape of the mixing graph for the controller shapes and for no controller: strips, mixer inputs,
// headroom, crossfader sides, where the FX units sit, and the cue chain with and without the monitor
// mix. Building twice and tearing down leave nothing behind (AddressSanitizer's leak check).

#include <algorithm>
#include <cmath>

#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/fx_processor.h"
#include "audio/graph/signal_chain.h"
#include "audio/mix_graph.h"
#include "audio/mixer.h"
#include "audio/sources.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/audio_callback.h"

namespace {

using MixGraphTest = BusTest;

struct ShapeCase {
    const char* what;
    MixGraphShape shape;
    int channels;
    float stripHeadroom;
};

int CountFX(const CSignalChain* chain)
{
    int count = 0;
    for (CAudioProcessingComponent* node : chain->GetComponents())
        count += dynamic_cast<CFXProcessor*>(node) != nullptr;
    return count;
}

}  // namespace

TEST_F(MixGraphTest, ShapesOfTheControllerRowsAndOfNoController)
{
    const ShapeCase cases[] = {
        {"no controller", MixGraphShape{}, 4, 0.33371f},
        {"2 decks with aux", {2, 1, true, true, 0.5f, 0.5f}, 3, 0.66742f},
        {"hardware mixes", {2, 1, false, true, 0.5f, 0.5f}, 3, 0.66742f},
        {"4 decks without monitor mix", {4, 0, true, false, 0.5f, 0.5f}, 4, 0.33371f},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMixGraph graph;
        graph.Build(c.shape);
        ASSERT_TRUE(graph.IsBuilt());
        int decks = c.shape.deckCount;
        EXPECT_EQ(graph.GetChannelCount(), c.channels);
        EXPECT_EQ(graph.GetMasterMixer()->GetInputCount(), decks + 2);
        EXPECT_EQ(graph.GetCueMixer()->GetInputCount(), c.channels);
        for (int k = 0; k < c.channels; ++k) {
            const CMixGraph::Channel& channel = graph.GetChannel(k);
            EXPECT_EQ(graph.GetMasterMixer()->GetInput(k), channel.strip);
            EXPECT_EQ(graph.GetCueMixer()->GetInput(k), channel.cueFeed);
            EXPECT_NEAR(channel.headroom->GetTargetGain(), c.stripHeadroom, 1e-5f);
            EXPECT_TRUE(channel.cueSend->IsBypassed());  // cue off
            bool isDeck = k < decks;
            // Decks 1 and 3 on side A, 2 and 4 on side B; the aux channel on neither.
            EXPECT_EQ(graph.GetMainCrossfader()->GetFaderSide(channel.crossfaderGain), isDeck ? k & 1 : -1);
            EXPECT_EQ(graph.GetMonitorCrossfader()->GetFaderSide(channel.monitorSide), k & 1);
            EXPECT_EQ(channel.filter != nullptr, isDeck);
            EXPECT_EQ(channel.ducking != nullptr, isDeck);
            EXPECT_EQ(CountFX(channel.strip), isDeck && c.shape.programMixes ? 3 : 0);
            // The cue send taps the strip before the line fader.
            const auto& members = channel.strip->GetComponents();
            auto at = [&](const CAudioProcessingComponent* node) {
                return std::find(members.begin(), members.end(), node) - members.begin();
            };
            EXPECT_LT(at(channel.cueSend), at(channel.lineFader));
            EXPECT_LT(at(channel.lineFader), at(channel.crossfaderGain));
        }
        for (int side = 0; side < 2; ++side)
            EXPECT_EQ(CountFX(graph.GetDeckChain(side)), c.shape.programMixes ? 0 : 3);
        // Without the monitor mix the cue mixer feeds "Headphone Overdrive" directly.
        const CAudioProcessingComponent* first = graph.GetCueChain()->GetComponents().front();
        if (c.shape.monitorMix) {
            EXPECT_EQ(first, graph.GetMonitorMix());
            EXPECT_EQ(graph.GetMonitorMix()->GetInput(0), graph.GetCueMixer());
        } else {
            EXPECT_EQ(graph.GetMonitorMix(), nullptr);
            EXPECT_EQ(first, graph.GetCueMixer());
        }
        graph.Build(c.shape);  // a rebuild tears the old graph down first
        EXPECT_EQ(graph.GetChannelCount(), c.channels);
    }
}

TEST_F(MixGraphTest, HeadroomGains)
{
    EXPECT_NEAR(CMixGraph::HeadroomGain(2, false), 0.66742f, 1e-5f);
    EXPECT_NEAR(CMixGraph::HeadroomGain(4, false), 0.33371f, 1e-5f);
    EXPECT_NEAR(CMixGraph::HeadroomGain(4, true), 1.33484f, 1e-5f);
    EXPECT_NEAR(20.0 * std::log10(CMixGraph::HeadroomGain(2, true)), 2.51, 0.01);
}

TEST_F(MixGraphTest, FXUnitsFollowTheirDeck)
{
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    for (int d = 0; d < 4; ++d)
        for (int unit = 0; unit < CMixGraph::kFXUnitsPerDeck; ++unit) {
            CFXProcessor* fx = graph.GetChannel(d).fx[unit];
            ASSERT_NE(fx, nullptr);
            EXPECT_EQ(fx->GetInsertId(), d);
            EXPECT_EQ(fx->GetUnitIndex(), unit);
            EXPECT_EQ(fx->GetBPMSourceDeck(), d);
        }
    graph.TearDown();
    EXPECT_FALSE(graph.IsBuilt());
}

TEST_F(MixGraphTest, SamplePlayerMixersHeadTheDeckChainsAndTheSamplePlayerChainFeedsTheMaster)
{
    for (bool programMixes : {true, false}) {
        SCOPED_TRACE(programMixes ? "program mixes" : "hardware mixes");
        CMixGraph graph;
        graph.Build({4, 1, programMixes, true, 0.5f, 0.5f});
        // Each deck strip runs the samples routed to its deck through all of it: the mixer comes first.
        for (int d = 0; d < 4; ++d)
            EXPECT_NE(dynamic_cast<CSamplePlayerMixer*>(graph.GetChannel(d).strip->GetComponents().front()), nullptr);
        // The aux strip takes no samples.
        for (CAudioProcessingComponent* node : graph.GetChannel(4).strip->GetComponents())
            EXPECT_EQ(dynamic_cast<CSamplePlayerMixer*>(node), nullptr);
        for (int side = 0; side < 2; ++side)
            EXPECT_NE(dynamic_cast<CSamplePlayerMixer*>(graph.GetDeckChain(side)->GetComponents().front()), nullptr);
        // The master output: input deck count + 1 of the master mixer, behind one headroom fader.
        CSignalChain* samples = graph.GetSamplePlayerChain();
        ASSERT_NE(samples, nullptr);
        EXPECT_EQ(graph.GetMasterMixer()->GetInput(5), samples);
        EXPECT_NE(dynamic_cast<CSamplePlayerMixer*>(samples->GetSource()), nullptr);
        ASSERT_EQ(samples->GetComponents().size(), 1u);
        auto* headroom = dynamic_cast<CFader*>(samples->GetComponents().front());
        ASSERT_NE(headroom, nullptr);
        EXPECT_NEAR(headroom->GetTargetGain(), 0.33371f, 1e-5f);
    }
    // Attaching with a null mixer or chain changes nothing and leaks nothing.
    CSignalChain chain;
    CMixGraph::AttachSamplePlayerMixer(nullptr, &chain);
    CMixGraph::AttachSamplePlayerMixer(new CSamplePlayerMixer(0, false, nullptr), nullptr);
    EXPECT_TRUE(chain.GetComponents().empty());
}

namespace {

// A source that fills each block with one constant.
class ConstantSource : public CAudioProcessingComponent {
public:
    explicit ConstantSource(float v) : value(v) {}
    float* ProcessBuffer(float* block, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = value;
        return block;
    }
    float value;
};

}  // namespace

TEST_F(MixGraphTest, MasterRenderSumsTheStripsAtTheirGains)
{
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    ConstantSource sources[4] = {ConstantSource(0.1f), ConstantSource(0.05f), ConstantSource(0.02f),
                                 ConstantSource(0.01f)};
    float expected = 0.0f;
    for (int d = 0; d < 4; ++d) {
        const CMixGraph::Channel& channel = graph.GetChannel(d);
        channel.strip->SetSource(&sources[d]);
        channel.lineFader->SetValue(1.0f);
        expected += sources[d].value * channel.trim->GetTargetGain() * channel.lineFader->GetTargetGain() *
                    channel.crossfaderGain->GetTargetGain() * channel.headroom->GetTargetGain();
    }
    expected *= graph.GetMasterGain()->GetTargetGain();
    ASSERT_GT(expected, 0.0f);
    std::vector<float> block(2 * 512);
    float* out = nullptr;
    for (int n = 0; n < 40; ++n) {
        std::fill(block.begin(), block.end(), 0.0f);
        out = nuvio_test::AsAudioCallback([&] { return graph.GetMasterChain()->Process(block.data(), 512); });
    }
    EXPECT_NEAR(out[2 * 511], expected, 1e-4f);
    EXPECT_NEAR(out[2 * 511 + 1], expected, 1e-4f);
}
