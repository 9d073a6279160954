// The audio thread against the control threads: a device's render runs faders, ducking, the monitor mix,
// the crossfader's faders, a send and the limiter while other threads move the controls and read the
// meters. Run under ThreadSanitizer; the checks after the run make sure the graph ended where the
// controls left it.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <cmath>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"
#include "audio/crossfader.h"
#include "audio/ducking_fader.h"
#include "audio/fader.h"
#include "audio/fake_audio_device.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/mixer.h"
#include "audio/send.h"
#include "foundation/preferences_testing.h"
#include "foundation/task.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

namespace {

// Writes 1.5 to both interleaved channels, so the block holds 2 x frames floats. The level is
// above full scale on purpose: after the fader's final 0.8 it is still 1.2, which leaves the
// limiter something to limit.
class CTone : public CAudioProcessingComponent {
public:
    float* ProcessBuffer(float* block, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 1.5f;
        return block;
    }
};

class CCountingIndicator : public IAudioIndicator {
public:
    // The test only compares the count with 0 once rendering has stopped, so the increment must be
    // atomic but needs no ordering.
    void Trigger() noexcept override { count.fetch_add(1, std::memory_order_relaxed); }
    std::atomic<int> count{0};
};

struct Graph {
    // The send outlives the chain and the mixer that use it.
    std::unique_ptr<CSend> cueSendOwner = std::make_unique<CSend>();
    CSend* cueSend = cueSendOwner.get();
    // The strip takes over the nodes made with new; line, xfaderGain, duck and limiter are only
    // kept for the control threads. The send sits after both faders and before the ducking and the
    // limiter, and it is also input 0 of the monitor mix.
    Graph()
    {
        strip.SetSource(new CTone);
        line = new CFader(0);
        xfaderGain = new CFader(0);
        duck = new CDuckingFader;
        strip.AddComponent(line);
        strip.AddComponent(xfaderGain);
        strip.AddComponent(cueSend);
        strip.AddComponent(duck);
        limiter = new CLimiter;
        limiter->SetIndicator(&indicator);
        strip.AddComponent(limiter);
        monitor.SetInput(cueSend, 0);
        crossfader.AssignFader(xfaderGain, 0);
    }
    // Runs before the members are destroyed, so the fader still exists in the strip when the
    // crossfader lets go of it.
    ~Graph() { crossfader.RemoveFader(xfaderGain); }
    CSignalChain strip;
    CFader* line;
    CFader* xfaderGain;
    CDuckingFader* duck;
    CLimiter* limiter;
    CCountingIndicator indicator;
    CMixer monitor{2};
    CCrossfader crossfader;
};

// The render callback is a plain function, so it finds its graph here and uses it without a null
// check. Each test sets it before rendering starts and clears it only after the device has
// stopped.
Graph* g_graph = nullptr;
// Not reset between tests, so waits compare it with a value read just before.
std::atomic<int> g_renders{0};
// Interleaved stereo, not atomic: the audio thread writes it, and the test reads it only after
// StopThread.
float g_master[2 * kMaxBlockFrames];
float g_cue[2 * kMaxBlockFrames];

// Thread: audio.
void RenderGraph(int32_t frames, AudioChannelBuffers*, AudioChannelBuffers* outputs, int32_t, int32_t)
{
    // The strip runs before the monitor because the monitor's input is the send inside the strip.
    // What gets copied to the device is the block that Process returns.
    float* out = g_graph->strip.CAudioProcessingComponent::Process(g_master, frames);
    g_graph->monitor.Process(g_cue, frames);
    // Splits the interleaved block into separate channels: frame 3 of channel 1 comes from out[7].
    // The block holds two channels, so output channels beyond the second are not written.
    for (int c = 0; c < outputs->channelCount && c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            outputs->channels[c][i] = out[2 * i + c];
    // Counted last, so a render that shows in the count has already written its outputs.
    g_renders.fetch_add(1, std::memory_order_relaxed);
}

// Runs five control threads against the render and returns once all are joined, so afterwards the
// caller is the only one moving controls. The controls stay at whatever the last round set.
void MoveControls(Graph& graph, int rounds)
{
    std::thread fader([&] {
        for (int i = 0; i < rounds; ++i) {
            graph.line->HandleValue(static_cast<float>(i % 100) / 100.0f);
            // Both round counts used here end on an odd i, which leaves the scale at 2.0, the
            // value at 0.99 and the fader connected.
            graph.line->SetScale(i % 2 ? 2.0 : 1.0);
            graph.line->HandleDisconnect(i % 5 == 0);
        }
    });
    std::thread crossfader([&] {
        for (int i = 0; i < rounds; ++i)
            graph.crossfader.HandlePosition(static_cast<float>(i % 50) / 50.0f);
    });
    std::thread talkOver([&] {
        for (int i = 0; i < rounds / 10; ++i) {
            graph.duck->DuckOn();
            graph.duck->DuckOff();
        }
    });
    std::thread cueMix([&] {
        for (int i = 0; i < rounds; ++i) {
            graph.monitor.HandlePosition(static_cast<float>(i % 10) / 10.0f);
            graph.monitor.HandleSolo(i % 3 == 0, 0);
            graph.monitor.SetSplitCue(i % 2 == 0);
            graph.cueSend->SetBypass(i % 4 == 0);
        }
    });
    std::thread meters([&] {
        for (int i = 0; i < rounds; ++i) {
            // The readings are discarded; what matters is that they overlap with the render
            // updating the same meters.
            graph.line->ReadPeakDB(i % 3);
            graph.limiter->ReadPeakDB(2);
            // With 20000 rounds the last i is 19999, a multiple of 7, so pass-through is left on.
            graph.limiter->SetPassThrough(i % 7 == 0);
        }
    });
    // Goes through pointers because std::thread can't be copied into the list.
    for (std::thread* t : {&fader, &crossfader, &talkOver, &cueMix, &meters})
        t->join();
}

// Puts the controls that the tests check at known values, undoing what MoveControls left, then
// waits for the render to finish its ramps. It asserts nothing itself.
void SettleAndCheck(Graph& graph)
{
    graph.limiter->SetPassThrough(false);
    graph.line->HandleDisconnect(false);
    graph.line->SetScale(1.0);
    graph.line->HandleValue(0.8f);
    graph.crossfader.HandlePosition(0.25f);  // side 0 at 0.74 / 0.5, beyond unity: 1
    graph.duck->DuckOff();
    // Long enough for the ducking's hold and release (585 ms) in 32-frame renders.
    int renders = g_renders.load();
    // The count is read after the last control move, so these 1000 renders all follow it: 32000
    // frames, about 726 ms at 44100 Hz. If the device stalls, the loop gives up after some 20 s
    // and leaves the failure to the caller's checks.
    for (int i = 0; i < 20000 && g_renders.load() < renders + 1000; ++i)
        usleep(1000);
}

}  // namespace

TEST(AudioConcurrencyTest, ControlsMoveWhileTheTimerRenderRuns)
{
    Graph graph;
    g_graph = &graph;
    CFakeAudioDevice device(44100, 2, 1024, &RenderGraph);
    device.StartThread();
    MoveControls(graph, 20000);
    SettleAndCheck(graph);
    // Must come before the checks, which read gains and g_master that the audio thread writes.
    device.StopThread();
    g_graph = nullptr;
    EXPECT_GT(g_renders.load(), 0);
    // Every ramp ended where the controls left it; the tone (1.5 x 0.8) is limited to full scale.
    EXPECT_FLOAT_EQ(graph.line->GetCurrentGain(), 0.8f);
    EXPECT_FLOAT_EQ(graph.xfaderGain->GetCurrentGain(), 1.0f);
    EXPECT_EQ(graph.duck->GetCurrentGain(), 1.0);
    EXPECT_FLOAT_EQ(g_master[0], 1.0f);
    EXPECT_GT(graph.indicator.count.load(), 0);
}

TEST(AudioConcurrencyTest, ControlsMoveWhileTheDeviceStreamRuns)
{
    nuvio_test::ScopedTempFolder dir("nuvio-concurrency");
    ASSERT_TRUE(dir.IsValid());
    std::string conf = (dir.Path() / "asound.conf").string();
    FILE* f = std::fopen(conf.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Playback is discarded and capture reads zeros, so the test needs no sound card.
    std::fprintf(f, "pcm.default { type asym capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile "
                    "\"/dev/zero\" format \"raw\" } playback.pcm { type null } }\n");
    std::fclose(f);
    // Has to be set before the stream opens, since PortAudio reads ALSA's configuration when it
    // initialises.
    nuvio_test::ScopedEnv alsa("ALSA_CONFIG_PATH", conf);

    Graph graph;
    g_graph = &graph;
    ASSERT_TRUE(CAudioStream::OpenDefaultDevice(&RenderGraph));
    MoveControls(graph, 5000);
    SettleAndCheck(graph);
    CAudioStream::Close();
    g_graph = nullptr;
    EXPECT_FLOAT_EQ(graph.line->GetCurrentGain(), 0.8f);
    EXPECT_EQ(graph.duck->GetCurrentGain(), 1.0);
}

TEST(AudioConcurrencyTest, BusControlsArriveWhileTheTimerRenderRuns)
{
    nuvio_test::ScopedTempFolder config("nuvio-concurrency-bus");
    ASSERT_TRUE(config.IsValid());
    // Set before the singletons are created, so a configuration folder looked up through it is the
    // temporary one.
    nuvio_test::ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
    nuvio_test::CreateBusSingletons();
    {
        // The inner scope destroys the graph, with its bound controls, before the bus singletons
        // are deleted.
        Graph graph;
        graph.line->SetFollowsDisconnect(true);
        graph.line->BindValueEvent(kUpfader, 0, kDefaultDecks);
        graph.line->BindCurveEvent(kUpfaderCurve, 0, kDefaultDecks);
        graph.crossfader.BindPositionEvent(kCrossfader, -1, kDefaultDecks);
        graph.monitor.BindPositionEvent(kCueMixCrossfader, -1, kDefaultDecks);
        graph.monitor.BindSplitEvent(kSplitCue, -1, kDefaultDecks);
        graph.monitor.BindSoloEvent(kMonitorMasterOverride, -1, kDefaultDecks);
        g_graph = &graph;
        CFakeAudioDevice device(44100, 2, 1024, &RenderGraph);
        device.StartThread();

        // Two controller threads send while the main thread delivers and publishes the outputs.
        constexpr int kRounds = 5000;
        // One count per sending thread; the main thread keeps delivering until both have finished.
        std::atomic<int> running{2};
        std::thread faders([&] {
            for (int i = 0; i < kRounds; ++i) {
                SendUserIOFloat(kUpfader, 0, static_cast<float>(i % 100) / 100.0f, kDefaultDecks, true);
                SendUserIOFloat(kCrossfader, 0, static_cast<float>(i % 50) / 50.0f, kDefaultDecks, true);
                SendUserIOFloat(kUpfaderCurve, 0, static_cast<float>(i % 7) / 7.0f, kDefaultDecks, true);
            }
            running.fetch_sub(1);
        });
        std::thread buttons([&] {
            for (int i = 0; i < kRounds; ++i) {
                SendUserIOInt(kDisconnectFader, 0, i % 5 == 0, kDefaultDecks, true);
                SendUserIOFloat(kCueMixCrossfader, 0, static_cast<float>(i % 10) / 10.0f, kDefaultDecks, true);
                SendUserIOInt(kSplitCue, 0, i % 2, kDefaultDecks, true);
                SendUserIOInt(kMonitorMasterOverride, 0, i % 3 == 0, kDefaultDecks, true);
            }
            running.fetch_sub(1);
        });
        while (running.load() > 0)
            DeliverQueuedMessages();
        faders.join();
        buttons.join();

        // Sent after both joins, so no message from the threads can follow these final values.
        SendUserIOInt(kDisconnectFader, 0, 0, kDefaultDecks, true);
        // Solves 0.1 + 3.23333 x value = 1, which gives about 0.278. The threads leave the curve
        // at 1/7, and the gain check below expects fader position 0.8 to give gain 0.8.
        SendUserIOFloat(kUpfaderCurve, 0, (1.0f - 0.1f) / 3.23333f, kDefaultDecks, true);  // parameter 1
        SendUserIOFloat(kUpfader, 0, 0.8f, kDefaultDecks, true);
        SendUserIOFloat(kCrossfader, 0, 0.25f, kDefaultDecks, true);
        DeliverQueuedMessages();
        int renders = g_renders.load();
        // 100 renders of 32 frames, about 73 ms, are enough here because no ducking release has to
        // run out.
        for (int i = 0; i < 20000 && g_renders.load() < renders + 100; ++i)
            usleep(1000);
        device.StopThread();
        g_graph = nullptr;
        // The curve parameter comes from a rounded constant and is only close to 1, hence the
        // tolerance.
        EXPECT_NEAR(graph.line->GetCurrentGain(), 0.8f, 1e-5);
        EXPECT_FLOAT_EQ(graph.xfaderGain->GetCurrentGain(), 1.0f);
    }
    nuvio_test::DeleteBusSingletons();
}
