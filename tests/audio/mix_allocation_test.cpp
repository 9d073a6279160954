// The whole render of a device buffer allocates nothing: four decks playing with key lock through
// strips with EQ, filter and FX units, the master, cue and record chains, in both render modes and in
// the stand-alone player (alone and with the computer graph), while the controls move between buffers;
// and the posts the render makes. This executable replaces the global operator new and wraps malloc,
// counting calls made while the calling thread is marked as the audio thread.

#include <gtest/gtest.h>

#include "audio/crossfader.h"
#include "audio/fader.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/native_mixer.h"
#include "audio/send.h"
#include "audio/standalone_player.h"
#include "bus/message_dispatcher.h"
#include "bus/posted_pool.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/tone_decks.h"

#include "tests/support/allocation_counter.h"
#include "tests/support/audio_callback.h"
#include "tests/support/player_host.h"
#include "tests/support/null_mixer_host.h"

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
    nuvio_test::CRecordingPlayerHost host;
    CStandalonePlayer player(&decks.decks[0].decoder, host);
    for (int b = 0; b < 20; ++b)
        nuvio_test::AsAudioCallback([&] { CStandalonePlayer::Render(512, nullptr, &out.set, 0, 0); });
    g_audioAllocations = 0;
    t_audioThread = true;
    for (int b = 0; b < 100; ++b)
        nuvio_test::AsAudioCallback([&] { CStandalonePlayer::Render(b % 2 ? 512 : 31, nullptr, &out.set, 0, 0); });
    t_audioThread = false;
    EXPECT_EQ(g_audioAllocations, 0);

    // The player rendering the native mixer's computer graph (no controller connected).
    {
        nuvio_test::CNullMixerHost mixerHost;
        CNativeMixer mixer(mixerHost);
        mixer.SetStandalonePlayer(&player);
        ASSERT_EQ(player.GetMix(), &mixer);
        for (int b = 0; b < 50; ++b)
            nuvio_test::AsAudioCallback([&] { CStandalonePlayer::Render(512, nullptr, &out.set, 0, 0); });
        CMixGraph& computer = mixer.GetGraph();
        g_audioAllocations = 0;
        for (int b = 0; b < 100; ++b) {
            computer.GetMainCrossfader()->HandlePosition(static_cast<float>(b % 10) / 10.0f);
            computer.GetChannel(b % 4).lineFader->SetValue(static_cast<float>(b % 7) / 7.0f);
            t_audioThread = true;
            nuvio_test::AsAudioCallback([&] { CStandalonePlayer::Render(b % 2 ? 1024 : 31, nullptr, &out.set, 0, 0); });
            t_audioThread = false;
        }
        EXPECT_EQ(g_audioAllocations, 0);
        mixer.SetStandalonePlayer(nullptr);
    }
    SetAudioDeckProvider(nullptr);
}

namespace {

// A deck whose render posts the messages it is given, as the loop code posts its marker changes.
class PostingDeck : public IAudioDeckDecoder {
public:
    void Render(float* block, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.0f;
        for (; toPost > 0; --toPost)
            PostAppMessage(kUpdateLoopPanel, 0, nullptr);
    }
    bool NeedsData() noexcept override { return false; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int) override {}
    uint64_t GetBusyBlockCount() const noexcept override { return 0; }
    bool IsPlayingSong() const noexcept override { return false; }
    int toPost = 0;
};

class PostingDecks : public IAudioDeckProvider {
public:
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override { return deck == 0 ? &deck0 : nullptr; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return nullptr; }
    PostingDeck deck0;
};

class LoopPanel : public CMessageReceiver {
public:
    bool Receive(int, intptr_t, void*) override
    {
        ++updates;
        return true;
    }
    int updates = 0;
};

}  // namespace

// Posts from the render come from the pool reserved at start-up: none allocates, and when the main
// thread falls so far behind that the pool is empty, the render drops and counts its posts instead of
// growing the pool.
TEST_F(MixAllocationTest, PostsFromTheRenderComeFromTheReservedPool)
{
    ASSERT_GE(GetPostedPoolSize(), kReservedPosts);
    const uint32_t poolSize = GetPostedPoolSize();
    PostingDecks decks;
    SetAudioDeckProvider(&decks);
    LoopPanel panel;
    RegisterForAppMessage(kUpdateLoopPanel, &panel);
    CMixGraph graph;
    graph.Build(MixGraphShape{});
    CMixRender render;
    render.SetGraph(&graph);
    render.AllocateMixBuffers(512);
    render.SetDisconnected(false);
    Outputs out;

    g_audioAllocations = 0;
    const uint64_t droppedBefore = GetDroppedPostCount();
    for (int b = 0; b < 100; ++b) {
        decks.deck0.toPost = 1;
        render.RenderInternalMix(512, &out.none, &out.set, 0);
    }
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_EQ(GetDroppedPostCount(), droppedBefore);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(panel.updates, 100);

    // The main thread stalls: the render fills the pool and drops the rest.
    decks.deck0.toPost = static_cast<int>(poolSize) + 5;
    render.RenderInternalMix(512, &out.none, &out.set, 0);
    EXPECT_EQ(g_audioAllocations, 0);
    EXPECT_EQ(GetPostedPoolSize(), poolSize);
    EXPECT_EQ(GetDroppedPostCount(), droppedBefore + 5);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(panel.updates, 100 + static_cast<int>(poolSize));

    // Delivered posts go back to the pool: the render posts again.
    decks.deck0.toPost = 1;
    render.RenderInternalMix(512, &out.none, &out.set, 0);
    gMessageDispatcher->DeliverPosted();
    EXPECT_EQ(panel.updates, 101 + static_cast<int>(poolSize));
    EXPECT_EQ(GetDroppedPostCount(), droppedBefore + 5);

    UnregisterFromAppMessage(kUpdateLoopPanel, &panel);
    render.SetGraph(nullptr);
    graph.TearDown();
    SetAudioDeckProvider(nullptr);
}
