// The render on an audio thread while the main thread moves the mixer's controls, reads its outputs
// and switches the disconnected mode: clean under ThreadSanitizer, the render keeps going and every
// sample it writes is finite.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "bus/userio_manager.h"
#include "audio/mix_render.h"
#include "audio/native_mixer.h"
#include "tests/bus/bus_fixture.h"
#include "tests/audio/tone_decks.h"

using MixConcurrencyTest = BusTest;

TEST_F(MixConcurrencyTest, RenderRunsWhileControlsMove)
{
    nuvio_test::ToneDeckProvider decks;
    for (int d = 0; d < 4; ++d)
        decks.Load(d, 500.0 + 50.0 * d, 0.3f);
    SetAudioDeckProvider(&decks);
    CNativeMixer mixer;
    mixer.BuildMixGraph(true);
    DeliverQueuedMessages();
    CMixRender& render = mixer.GetRender();
    render.AllocateMixBuffers(256);
    render.SetDisconnected(false);

    std::atomic<bool> stop{false};
    std::atomic<int> nonFinite{0};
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
    for (int i = 0; i < 300; ++i) {
        SendUserIOInt(kDeckPFL, i % 4, 1, 0, false);
        SendUserIOFloat(kMasterGain, -1, static_cast<float>(i % 10) / 10.0f, 0, false);
        SendUserIOInt(kCrossfaderAssign, i % 4, 1, 0, false);
        SendUserIOInt(kTalkOver, i % 4, i % 2, 0, true);
        SendUserIOFloat(kCrossfader, -1, static_cast<float>(i % 5) / 4.0f, 0, false);
        render.SetDisconnected(i % 7 == 0);
        UserIO_FloatMessageData working;
        mixer.GetOutput(&working, kMasterLevel, i % 2, 0);
        DeliverQueuedMessages();
    }
    // The render goes on after the control storm: five more callbacks within a generous time.
    const uint64_t before = render.GetCallbackCount();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (render.GetCallbackCount() < before + 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(render.GetCallbackCount(), before + 5);
    stop.store(true);
    audio.join();
    EXPECT_EQ(nonFinite.load(), 0);
    mixer.TearDownMixGraph();
    SetAudioDeckProvider(nullptr);
}
