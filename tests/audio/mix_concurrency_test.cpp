// The render on an audio thread while the main thread moves the mixer's controls, reads its outputs
// and switches the disconnected mode: clean under ThreadSanitizer, the render keeps going and every
// sample it writes is finite. And the computer graph rendered by the stand-alone player's own thread
// while the controls move and the graph is taken from the player and handed back. And the render at
// rest (decks stopped) while the controls move and effects are swapped on an FX unit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "bus/userio_manager.h"
#include "audio/fx_processor.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/native_mixer.h"
#include "audio/standalone_player.h"
#include "tests/bus/bus_fixture.h"
#include "effects/core/effect.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"
#include "tests/audio/tone_decks.h"
#include "tests/support/player_host.h"
#include "tests/support/null_mixer_host.h"

using MixConcurrencyTest = BusTest;

// The test body is the main thread: it starts a thread that renders without pause, moves controls
// against it, then checks that callbacks still arrive and that no sample was NaN or infinite.
TEST_F(MixConcurrencyTest, RenderRunsWhileControlsMove)
{
    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d)
        decks.Load(d, 500.0 + 50.0 * d, 0.3f);
    SetAudioDeckProvider(&decks);
    nuvio_test::CNullMixerHost mixerHost;
    CNativeMixer mixer(mixerHost);
    mixer.BuildMixGraph(true);
    DeliverQueuedMessages();
    CMixRender& render = mixer.GetRender();
    // Sized before the audio thread starts and equal to the 256 frames it asks for on each call
    // and to the length of each channel array.
    render.AllocateMixBuffers(256);
    render.SetDisconnected(false);

    std::atomic<bool> stop{false};
    std::atomic<int> nonFinite{0};
    // The lambda captures by reference, so the render, the flag and the counter must outlive the
    // join below.
    std::thread audio([&] {
        AudioChannelBuffers none;
        AudioChannelBuffers out;
        static float data[4][256];
        out.channelCount = 4;
        for (int c = 0; c < 4; ++c)
            out.channels[c] = data[c];
        while (!stop.load()) {
            render.RenderInternalMix(256, &none, &out, 0);
            for (int c = 0; c < 4; ++c)
                for (float v : data[c])
                    if (!std::isfinite(v))
                        nonFinite.fetch_add(1, std::memory_order_relaxed);
        }
    });
    // The divisors differ so that the controls drift against each other: the crossfader steps
    // through 0, 0.25, 0.5, 0.75 and 1 while the deck index cycles through 0 to 3.
    for (int i = 0; i < 300; ++i) {
        SendUserIOInt(kDeckPFL, i % 4, 1, 0, false);
        SendUserIOFloat(kMasterGain, -1, static_cast<float>(i % 10) / 10.0f, 0, false);
        SendUserIOInt(kCrossfaderAssign, i % 4, 1, 0, false);
        SendUserIOInt(kTalkOver, i % 4, i % 2, 0, true);
        SendUserIOFloat(kCrossfader, -1, static_cast<float>(i % 5) / 4.0f, 0, false);
        // On for every seventh step and off at the end: the last step is 299, and 299 % 7 is 5, so
        // the callbacks awaited below run with the mode off.
        render.SetDisconnected(i % 7 == 0);
        UserIO_FloatMessageData working;
        // The value read is not checked; what matters is that the main thread reads an output
        // while the render runs.
        mixer.GetOutput(&working, kMasterLevel, i % 2, 0);
        DeliverQueuedMessages();
    }
    // The render goes on after the control storm: five more callbacks within a generous time.
    const uint64_t before = render.GetCallbackCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (render.GetCallbackCount() < before + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // EXPECT, not ASSERT: a fatal failure would return with the thread still joinable, and
    // destroying a joinable std::thread terminates the program.
    EXPECT_GE(render.GetCallbackCount(), before + 5);
    stop.store(true);
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    // Only after the join, since the audio thread renders until then. The provider is cleared
    // next, while the local decks it points to still exist.
    mixer.TearDownMixGraph();
    SetAudioDeckProvider(nullptr);
}

TEST_F(MixConcurrencyTest, RestPathRunsWhileControlsMoveAndEffectsAreSwapped)
{
    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d) {
        decks.Load(d, 500.0 + 50.0 * d, 0.3f);
        // The tones stay loaded, so a stopped deck that still rendered would show up as non-zero
        // samples.
        decks.decks[d].decoder.SetPlaying(false, false);
    }
    SetAudioDeckProvider(&decks);
    nuvio_test::CNullMixerHost mixerHost;
    CNativeMixer mixer(mixerHost);
    mixer.BuildMixGraph(true);
    DeliverQueuedMessages();
    CMixRender& render = mixer.GetRender();
    render.AllocateMixBuffers(256);
    render.SetDisconnected(false);
    CFXProcessor* unit = mixer.GetGraph().GetChannel(0).fx[0];
    // A fatal check is fine here because the audio thread has not been started yet.
    ASSERT_NE(unit, nullptr);
    unit->SetFXMode(CFXProcessor::kModeNuvio);

    std::atomic<bool> stop{false};
    std::atomic<int> loud{0};
    std::thread audio([&] {
        AudioChannelBuffers none;
        AudioChannelBuffers out;
        static float data[4][256];
        out.channelCount = 4;
        for (int c = 0; c < 4; ++c)
            out.channels[c] = data[c];
        while (!stop.load()) {
            render.RenderInternalMix(256, &none, &out, 0);
            for (int c = 0; c < 4; ++c)
                for (float v : data[c])
                    if (v != 0.0f)
                        loud.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < 200; ++i) {
        SendUserIOFloat(kMasterGain, -1, static_cast<float>(i % 10) / 10.0f, 0, false);
        SendUserIOFloat(kCrossfader, -1, static_cast<float>(i % 5) / 4.0f, 0, false);
        if (i % 20 == 0) {
            // Ten swaps in 200 steps: i = 0, 20, ... 180 gives 0 to 9, wrapped by the size of the
            // catalogue so that the id stays valid.
            int id = (i / 20) % effect_catalogue::kIdCount;
            stereo_processor_spec stored;
            effect_catalogue::FillDefaultSets(&stored, id, 44100);
            if (CEffect* effect = effect_catalogue::CreateEffect(id, &stored)) {
                // The spec is set before the unit gets the effect, because the audio thread may be
                // rendering that unit during the swap.
                effect->SetSpec(&stored);
                unit->SetEffect(unit->GetSelectedPosition(), effect);
            }
        }
        DeliverQueuedMessages();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Counted from the start of the render, so rest passes made during the control loop count too;
    // the deadline bounds the wait.
    while (render.GetRestPassCount() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(render.GetRestPassCount(), 5u);
    stop.store(true);
    audio.join();
    // Nothing played: silence throughout, on either path.
    EXPECT_EQ(loud.load(), 0);
    mixer.TearDownMixGraph();
    SetAudioDeckProvider(nullptr);
}

namespace {

}  // namespace

TEST_F(MixConcurrencyTest, ComputerGraphPlaysOnThePlayersThreadWhileControlsMoveAndItIsHandedOver)
{
    // A computer without a working output: the player renders on its timer device's thread.
    const std::string conf = (m_folder / "asound.conf").string();
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Points ALSA's default device at a card number the machine is not expected to have, so that
    // opening it fails.
    std::fputs("pcm.default { type hw card 99 }\n", f);
    std::fclose(f);
    // Access time first, then modification time: both are fixed, so the file's timestamp does not
    // depend on when the test runs.
    struct timespec times[2] = {{1000000003, 0}, {1000000003, 0}};
    utimensat(AT_FDCWD, conf.c_str(), times, 0);
    // Must be set before the player starts, as alsa-lib takes the path of its configuration from
    // this variable.
    nuvio_test::ScopedEnv alsa("ALSA_CONFIG_PATH", conf);

    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d)
        decks.Load(d, 500.0 + 50.0 * d, 0.3f);
    SetAudioDeckProvider(&decks);
    nuvio_test::CRecordingPlayerHost host;
    {
        nuvio_test::CNullMixerHost mixerHost;
        CNativeMixer mixer(mixerHost);
        // Declared after the mixer and therefore destroyed before it, which is why the mixer has
        // to let go of the player at the end of this block.
        CStandalonePlayer player(&decks.decks[0].decoder, host);
        mixer.SetStandalonePlayer(&player);
        player.Start();
        ASSERT_TRUE(player.IsOnTimerDevice());
        // Deck B advances only while the computer graph renders (the player alone plays deck A).
        auto deckBAdvances = [&] {
            const double start = decks.decks[1].decoder.GetPlayPosition();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (decks.decks[1].decoder.GetPlayPosition() < start + 0.05 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            // Reads the position again, so a timeout gives false: from a start of 2.0 the result
            // is true only at 2.05 or later.
            return decks.decks[1].decoder.GetPlayPosition() >= start + 0.05;
        };
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            // From the second round on, this also checks that the previous round's hand-back took
            // effect.
            ASSERT_EQ(player.GetMix(), &mixer);
            for (int i = 0; i < 100; ++i) {
                SendUserIOFloat(kCrossfader, -1, static_cast<float>(i % 5) / 4.0f, kDefaultDecks, false);
                // Four decks against three values: deck 1 gets 0.5 at i = 1, 1.0 at i = 5 and 0 at
                // i = 9, so each deck sees all three positions.
                SendUserIOFloat(kUpfader, i % 4, static_cast<float>(i % 3) / 2.0f, kDefaultDecks, false);
                SendUserIOFloat(kDeckEQMid, i % 4, static_cast<float>(i % 4) / 3.0f, kDefaultDecks, false);
                SendUserIOInt(kEffectOn, i % 4, 1, kDefaultDecks, false);
                SendUserIOInt(kDeckPFL, i % 4, 1, kDefaultDecks, false);
                SendUserIOFloat(kMasterGain, -1, static_cast<float>(i % 10) / 10.0f, kDefaultDecks, false);
                DeliverQueuedMessages();
            }
            EXPECT_TRUE(deckBAdvances());
            // The graph is taken from the running player and handed back.
            mixer.SetStandalonePlayer(nullptr);
            EXPECT_TRUE(player.IsRunning());
            EXPECT_EQ(player.GetMix(), nullptr);
            // Handed back without restarting the player; the next round's deck B check shows
            // whether the graph is rendered again.
            mixer.SetStandalonePlayer(&player);
            EXPECT_TRUE(player.IsRunning());
        }
        player.Stop();
        // Detached after Stop(), unlike in the rounds, and before the player is destroyed, so the
        // mixer keeps no pointer to it.
        mixer.SetStandalonePlayer(nullptr);
    }
    SetAudioDeckProvider(nullptr);
}
