// The audio thread never allocates: every node runs a few blocks with allocations counted. This
// executable replaces the global operator new, counting calls made while the calling thread is marked
// as the audio thread.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "audio/crossfader.h"
#include "audio/deck_audio_source.h"
#include "audio/ducking_fader.h"
#include "audio/fader.h"
#include "audio/fake_audio_device.h"
#include "audio/graph/linear_crossfade.h"
#include "audio/graph/signal_chain.h"
#include "audio/limiter.h"
#include "audio/mixer.h"
#include "audio/record_send.h"
#include "audio/send.h"
#include "audio/sources.h"

#include "tests/support/allocation_counter.h"
#include "tests/support/audio_callback.h"

namespace {

// Stands in for a deck's decoder with a constant level and no heap use, so an allocation counted
// during a render comes from elsewhere.
class CFakeDecoder : public IAudioDeckDecoder {
public:
    void Render(float* block, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.5f;
    }
    // Always true, so a caller that branches on it takes the side that wants more data on every
    // block.
    bool NeedsData() noexcept override { return true; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int) override {}
    uint64_t GetBusyBlockCount() const noexcept override { return 0; }
    bool IsPlayingSong() const noexcept override { return false; }
};

// All four slots share one decoder. RenderOutput overwrites the block, while MixInto adds to what
// the destination already holds.
class CFakePlayer : public IAudioSamplePlayer {
public:
    int GetSlotCount() noexcept override { return 4; }
    IAudioDeckDecoder* GetSlotDecoder(int) noexcept override { return &decoder; }
    void RenderOutput(float* block, int frames, int) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            block[i] = 0.25f;
    }
    void MixInto(const float* source, float* destination, int frames) noexcept override
    {
        for (int i = 0; i < 2 * frames; ++i)
            destination[i] += source[i];
    }
    CFakeDecoder decoder;
};

// Hands out the same decoder for every deck index and never a null pointer.
class CFakeProvider : public IAudioDeckProvider {
public:
    IAudioDeckDecoder* GetDecoder(int) noexcept override { return &decoder; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return &player; }
    CFakeDecoder decoder;
    CFakePlayer player;
};

// Counts the frames pushed and ignores the bytes. The count lets the test show that the record tap
// really ran.
class CFakeRecorder : public IRecordSink {
public:
    int GetSource() noexcept override { return 0; }
    void PushSamples(int, int, const uint8_t*, int frames, int, int) noexcept override { pushed += frames; }
    bool StoresAudio(int, int, int) noexcept override { return true; }
    void PushSilence(int, int, int) noexcept override {}
    int pushed = 0;
};

// The graph of one channel strip feeding the master and a monitor mix, as the render runs it. Chains and
// mixers own their nodes except sends, which belong to the graph.
struct Graph {
    // The master mixer owns the strip and masterChain owns the mixer, while the raw pointers only
    // serve to reach nodes later. Both sends are declared before masterChain and monitor, so they
    // are destroyed after them.
    Graph()
    {
        deck = new CDecoderInput(0);
        auto* strip = new CSignalChain;
        strip->SetSource(deck);
        strip->AddComponent(new CSamplePlayerMixer(0, true, &player));
        strip->AddComponent(new CFader(0));
        strip->AddComponent(&cueSend);
        strip->AddComponent(lineFader = new CFader(0));
        strip->AddComponent(duck = new CDuckingFader);
        auto* master = new CMixer(2);
        master->SetInput(strip, 0);
        master->SetInput(new CInput, 1);
        masterChain.SetSource(master);
        masterChain.AddComponent(&masterSend);
        masterChain.AddComponent(tap = new CRecordSend(0));
        masterChain.AddComponent(new CLimiter);
        monitor.SetInput(&cueSend, 0);
        monitor.SetInput(&masterSend, 1);
        crossfader.AssignFader(lineFader, 0);
        tap->SetRecorder(&recorder);
        tap->SetFormat(CRecordSend::k24Bit);
    }
    // The fader is deleted along with masterChain, so the crossfader has to release it here, while
    // it still exists.
    ~Graph() { crossfader.RemoveFader(lineFader); }
    CSend cueSend;
    CSend masterSend;
    CSamplePlayerDecoderInput player;
    CFakeRecorder recorder;
    CDecoderInput* deck;
    CFader* lineFader;
    CDuckingFader* duck;
    CRecordSend* tap;
    CSignalChain masterChain;
    CMixer monitor{2};
    CCrossfader crossfader;

    void Render(int frames)
    {
        float out[2 * kMaxBlockFrames];
        float cue[2 * kMaxBlockFrames];
        nuvio_test::AsAudioCallback([&] { player.Process(nullptr, frames); });
        // Every size the test uses is a multiple of 32, so the passes cover the block exactly: 96
        // frames take 3 and 1024 take 32.
        for (int done = 0; done < frames; done += 32) {
            nuvio_test::AsAudioCallback([&] { player.CAudioProcessingComponent::Process(nullptr, 32); });
            nuvio_test::AsAudioCallback([&] { deck->CAudioProcessingComponent::Process(nullptr, 32); });
        }
        // Runs before the monitor, whose two inputs are the sends inside this chain and its strip.
        nuvio_test::AsAudioCallback([&] { masterChain.CAudioProcessingComponent::Process(out, frames); });
        nuvio_test::AsAudioCallback([&] { monitor.Process(cue, frames); });
        // out is both an input and the destination, so the fade works in place.
        fade.Fade(out, cue, out, frames);
    }
    CLinearCrossfade fade;
};

}  // namespace

TEST(AudioThreadAllocationTest, RenderingTheGraphAllocatesNothing)
{
    // The counter is global to the executable, so each test starts it from 0.
    g_audioAllocations = 0;
    CFakeProvider provider;
    // Set before the graph renders and cleared once the graph is gone; the provider itself is
    // declared outside that scope and outlives both.
    SetAudioDeckProvider(&provider);
    {
        Graph graph;
        graph.fade.Start(2000);
        // Sizes go up and then down, and the crossfader jumps from 0.3 to 1 and back around the
        // 512 block, so the nodes meet changed sizes and gains between blocks.
        for (int frames : {64, 128, 512, 1024, 96}) {
            // Controls move between blocks, as the main and MIDI threads move them.
            graph.crossfader.HandlePosition(frames == 512 ? 1.0f : 0.3f);
            graph.monitor.HandlePosition(0.7f);
            graph.monitor.SetSplitCue(frames == 128);
            graph.duck->DuckOn();
            graph.cueSend.SetBypass(frames == 96);
            graph.masterChain.ReadPeakDB(2);
            // Only the render is marked. The control calls before and after it run unmarked, so
            // what they allocate is not counted.
            t_audioThread = true;
            nuvio_test::AsAudioCallback([&] { graph.Render(frames); });
            t_audioThread = false;
            graph.duck->DuckOff();
        }
        EXPECT_EQ(g_audioAllocations, 0);
        // Guards against an empty pass: zero allocations would prove little if the recording path
        // had been skipped.
        EXPECT_GT(graph.recorder.pushed, 0);
    }
    SetAudioDeckProvider(nullptr);
}

namespace {
int g_renders = 0;
// Does nothing but count, so an allocation found by the test belongs to the device's own pass.
void CountRender(int32_t, AudioChannelBuffers*, AudioChannelBuffers*, int32_t, int32_t) { ++g_renders; }
}  // namespace

TEST(AudioThreadAllocationTest, TimerRenderPassAllocatesNothing)
{
    g_audioAllocations = 0;
    CFakeAudioDevice device(44100, 2, 1024, &CountRender);
    t_audioThread = true;
    device.RenderPass(23);
    t_audioThread = false;
    EXPECT_EQ(g_audioAllocations, 0);
    // One pass fills the 1024-frame buffer in 32-frame renders, 1024 / 32 = 32. This also proves
    // that the callback was reached.
    EXPECT_EQ(g_renders, 32);
}
