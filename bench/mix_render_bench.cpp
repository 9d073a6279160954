// Cost of the whole render of one device buffer: four decks playing with key lock (windowed-sinc
// resampler) through their strips with the EQ boosting, the filter on and the three FX units of each
// strip in their default state (no effect selected), the master, cue and record chains and the copy to
// four outputs, per 512-frame buffer at 44.1 kHz, as a fraction of the buffer's real time. Reports
// p50, p99 and max over many buffers (goal: under 10 % of one core in total). Beside it the same graph at
// rest: four decks loaded and stopped, every control at its default, as on the main screen with nothing
// playing; and the main screen after a set: decks A and B played through their turned EQs and
// stopped (C and D loaded, never played).
//
// For instruction counts per buffer, only the measured buffers run in RenderMeasured:
//     valgrind --tool=callgrind --toggle-collect='*RenderMeasured*'
//         build/bench/bench/mix_render_bench --benchmark_filter=AtRest
// (one command line)
// and divide the total by the iterations.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "audio/deck_audio_source.h"
#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/send.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "foundation/task.h"

namespace {

class BenchSource : public CDeckFrameSource {
public:
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double, double, bool jump,
                   bool* jumped) noexcept override
    {
        for (int32_t f = first; f < end; ++f)
            left[f - first] = right[f - first] = 0.4f * std::sin(0.0712f * static_cast<float>(f & 0xffff));
        *jumped = jump;
        return true;
    }
    void GetJumpWindow(int32_t, int32_t, const float** l, const float** r) noexcept override { *l = *r = nullptr; }
    bool IsOnsetAt(double seconds) const noexcept override { return std::fmod(seconds, 0.5) < 0.005; }
    void SetPlayForward(bool) noexcept override {}
};

class BenchDeck : public IAudioDeckDecoder {
public:
    void Render(float* block, int frames) noexcept override { decoder.Render(block, frames); }
    bool NeedsData() noexcept override { return false; }
    void WakeReader(int, bool) noexcept override {}
    void SetOutputSampleRate(int rate) override { decoder.SetOutputSampleRate(rate); }
    uint64_t GetBusyBlockCount() const noexcept override { return decoder.GetBusyBlockCount(); }
    bool IsPlayingSong() const noexcept override { return decoder.HasSong() && decoder.IsPlaying(); }
    CTurntableDecoder decoder;
};

class BenchDecks : public IAudioDeckProvider {
public:
    IAudioDeckDecoder* GetDecoder(int deck) noexcept override { return deck >= 0 && deck < 4 ? &decks[deck] : nullptr; }
    IAudioSamplePlayer* GetSamplePlayer() noexcept override { return nullptr; }
    BenchDeck decks[4];
};

enum class Scene { kPlaying, kAtRest, kPlayedAndStopped };

// Out of line so that a profiler can count the measured buffers alone.
__attribute__((noinline)) void RenderMeasured(CMixRender& render, AudioChannelBuffers* none, AudioChannelBuffers* out)
{
    render.RenderInternalMix(512, none, out, 0);
}

void RunMixRender(benchmark::State& state, Scene scene)
{
    const bool playing = scene == Scene::kPlaying;
    const bool played = scene == Scene::kPlayedAndStopped;
    gTaskList = new CTaskList;
    gMessageDispatcher = new CMessageDispatcher;
    gUserIOManager = new CUserIOManager;
    {
        CSyncManager sync;
        BenchSource source;
        BenchDecks decks;
        for (int i = 0; i < 4; ++i) {
            CTurntableDecoder& d = decks.decks[i].decoder;
            d.SetSource(&source, 44100.0, 3600.0, 124.0, 1.0f);
            d.SetKeylock(true);
            d.SetResamplerMode(CResampler::kModeSinc);
            d.SetVelocity(1.0 + 0.03 * (i + 1));
            d.SetPlaying(playing || (played && i < 2), false);
        }
        SetAudioDeckProvider(&decks);
        CMixGraph graph;
        graph.Build(MixGraphShape{});
        for (int k = 0; k < (playing ? 4 : played ? 2 : 0); ++k) {
            const CMixGraph::Channel& c = graph.GetChannel(k);
            c.eq->HandleLow(0.7f);
            c.eq->HandleMid(0.4f);
            c.eq->HandleHigh(0.6f);
            if (playing)
                static_cast<CFilterComponent*>(c.filter)->HandleKnob(0.3f);
        }
        graph.GetChannel(0).cueSend->SetBypass(!playing);
        CMixRender render;
        render.SetGraph(&graph);
        render.AllocateMixBuffers(512);
        render.SetDisconnected(false);
        AudioChannelBuffers none;
        AudioChannelBuffers out;
        std::vector<float> data(4 * 512);
        out.channelCount = 4;
        for (int c = 0; c < 4; ++c)
            out.channels[c] = data.data() + 512 * c;

        if (played) {
            // Two seconds of play, then the decks stop.
            for (int b = 0; b < 172; ++b)
                render.RenderInternalMix(512, &none, &out, 0);
            for (int i = 0; i < 2; ++i)
                decks.decks[i].decoder.SetPlaying(false, false);
        }
        // The first buffers fault the work buffers and tables in; they are not timed.
        for (int b = 0; b < 200; ++b)
            render.RenderInternalMix(512, &none, &out, 0);
        const uint64_t restBefore = render.GetRestPassCount();
        const double bufferSeconds = 512 / 44100.0;
        std::vector<double> fractions;
        fractions.reserve(1 << 20);
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            RenderMeasured(render, &none, &out);
            benchmark::DoNotOptimize(data[0]);
            std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
            fractions.push_back(dt.count() / bufferSeconds);
        }
        std::sort(fractions.begin(), fractions.end());
        auto at = [&](double q) {
            return fractions[static_cast<size_t>(q * static_cast<double>(fractions.size() - 1))];
        };
        state.counters["p50_pct_of_realtime"] = 100.0 * at(0.5);
        state.counters["p99_pct_of_realtime"] = 100.0 * at(0.99);
        state.counters["max_pct_of_realtime"] = 100.0 * fractions.back();
        state.counters["rest_passes"] = static_cast<double>(render.GetRestPassCount() - restBefore);
        render.SetGraph(nullptr);
        graph.TearDown();
        SetAudioDeckProvider(nullptr);
    }
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gMessageDispatcher;
    gMessageDispatcher = nullptr;
    while (CTask* task = gTaskList->GetHead())
        gTaskList->Remove(task);
    delete gTaskList;
    gTaskList = nullptr;
}
void BM_MixRenderFourDecks(benchmark::State& state) { RunMixRender(state, Scene::kPlaying); }
BENCHMARK(BM_MixRenderFourDecks)->Iterations(10000);

void BM_MixRenderAtRest(benchmark::State& state) { RunMixRender(state, Scene::kAtRest); }
BENCHMARK(BM_MixRenderAtRest)->Iterations(10000);

void BM_MixRenderAtRestAfterPlay(benchmark::State& state) { RunMixRender(state, Scene::kPlayedAndStopped); }
BENCHMARK(BM_MixRenderAtRestAfterPlay)->Iterations(10000);

}  // namespace

BENCHMARK_MAIN();
