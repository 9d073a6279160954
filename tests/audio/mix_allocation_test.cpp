// The whole render of a device buffer allocates nothing: four decks playing with key lock through
// strips with EQ, filter and FX units, the master, cue and record chains, in both render modes and in
// the stand-alone player, while the controls move between buffers. This executable replaces the global
// operator new, counting calls made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/send.h"
#include "audio/standalone_player.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/tone_decks.h"

#include "tests/support/allocation_counter.h"

namespace {

struct Outputs {
    Outputs()
    {
        set.channelCount = 4;
        for (int c = 0; c < 4; ++c)
            set.channels[c] = data[c];
    }
    AudioChannelBuffers set;
    AudioChannelBuffers none;
    float data[4][1024] = {};
};

using MixAllocationTest = BusTest;

}  // namespace

TEST_F(MixAllocationTest, RenderAllocatesNothingWhileControlsMove)
{
    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d) {
        decks.Load(d, 400.0 + 100.0 * d, 0.3f);
        decks.decks[d].decoder.SetKeylock(true);
        decks.decks[d].decoder.SetVelocity(1.0 + 0.02 * d);
    }
    SetAudioDeckProvider(&decks);
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    CMixRender render;
    render.SetGraph(&graph);
    render.AllocateMixBuffers(512);
    render.SetDisconnected(false);
    Outputs out;
    // Warm-up: pools of posted messages and meters fill up once.
    for (int b = 0; b < 50; ++b)
        render.RenderInternalMix(512, &out.none, &out.set, 0);
    g_audioAllocations = 0;
    for (int b = 0; b < 200; ++b) {
        graph.GetChannel(b % 4).cueSend->SetBypass(b % 3 == 0);
        graph.GetMainCrossfader()->HandlePosition(static_cast<float>(b % 10) / 10.0f);
        graph.GetChannel(1).lineFader->SetValue(static_cast<float>(b % 7) / 7.0f);
        t_audioThread = true;
        render.RenderInternalMix(b % 2 ? 512 : 333, &out.none, &out.set, b == 7 ? 1 : 0);
        render.RenderSeparateDecks(256, &out.none, &out.set, 0);
        t_audioThread = false;
    }
    EXPECT_EQ(g_audioAllocations, 0);
    render.SetGraph(nullptr);
    graph.TearDown();

    // The stand-alone player's render.
    CStandalonePlayer player(&decks.decks[0].decoder);
    for (int b = 0; b < 20; ++b)
        CStandalonePlayer::Render(512, nullptr, &out.set, 0, 0);
    g_audioAllocations = 0;
    t_audioThread = true;
    for (int b = 0; b < 100; ++b)
        CStandalonePlayer::Render(b % 2 ? 512 : 31, nullptr, &out.set, 0, 0);
    t_audioThread = false;
    EXPECT_EQ(g_audioAllocations, 0);
    SetAudioDeckProvider(nullptr);
}
