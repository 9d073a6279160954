// Cost of the whole render of one device buffer: four decks playing music-like material (kick, hats,
// snare, bass and a pad) with key lock (windowed-sinc resampler) through their strips with the EQ
// boosting, the filter on and the three FX units of each strip in their default state (no effect
// selected), or with one effect switched on per deck (echo, phaser, flanger, reverb), the master, cue
// and record chains and the copy to four outputs, per 64-frame buffer (a DJ's setting) and per
// 512-frame buffer at 44.1 kHz, as a share of the buffer's real time. Each buffer is timed on the
// render thread's own processor clock; p50, p99 and max over many buffers are reported (goal at 64
// frames with an effect per deck: p50 under 3 %, p99 under 6 %), and the wall clock's p99 beside
// them, and a hash of every output sample the run rendered: a change meant to keep the sound keeps it
// (the same arguments and iterations give the same hash). Beside it the same graph at rest: four
// decks loaded and stopped, every control at its default, as on the main screen with nothing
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
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "audio/deck_audio_source.h"
#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "audio/mix_graph.h"
#include "audio/mix_render.h"
#include "audio/fx_processor.h"
#include "audio/send.h"
#include "bench/bench_music.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "effects/core/effect.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"
#include "foundation/task.h"

namespace {

// Thirty seconds of music, looped.
class BenchSource : public CDeckFrameSource {
public:
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double, double, bool jump,
                   bool* jumped) noexcept override
    {
        const int32_t length = int32_t(music.size() / 2);
        for (int32_t f = first; f < end; ++f) {
            const int32_t at = ((f % length) + length) % length;
            left[f - first] = music[size_t(2 * at)];
            right[f - first] = music[size_t(2 * at + 1)];
        }
        *jumped = jump;
        return true;
    }
    void GetJumpWindow(int32_t, int32_t, const float** l, const float** r) noexcept override { *l = *r = nullptr; }
    bool IsOnsetAt(double seconds) const noexcept override { return std::fmod(seconds, 0.5) < 0.005; }
    void SetPlayForward(bool) noexcept override {}
    const std::vector<float> music = bench_music::Render(30.0);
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

// FNV-1a over the bits of the four outputs of one buffer, folded into a running hash.
uint32_t HashOutput(uint32_t hash, const std::vector<float>& data)
{
    for (float v : data) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 16777619u;
        }
    }
    return hash;
}

enum class Scene { kPlaying, kAtRest, kPlayedAndStopped };

// Out of line so that a profiler can count the measured buffers alone.
__attribute__((noinline)) void RenderMeasured(CMixRender& render, int frames, AudioChannelBuffers* none,
                                              AudioChannelBuffers* out)
{
    render.RenderInternalMix(frames, none, out, 0);
}

// state.range(0): frames per buffer; state.range(1): 1 for an effect switched on in each deck's first
// FX unit.
void RunMixRender(benchmark::State& state, Scene scene)
{
    const int frames = int(state.range(0));
    const bool withEffects = state.range(1) != 0;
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
            if (withEffects) {
                const int ids[4] = {effect_catalogue::kEcho, effect_catalogue::kPhaser, effect_catalogue::kFlanger,
                                    effect_catalogue::kReverb};
                CFXProcessor* unit = c.fx[0];
                unit->SetFXMode(CFXProcessor::kModeNuvio);
                stereo_processor_spec stored;
                effect_catalogue::FillDefaultSets(&stored, ids[k], 44100);
                CEffect* effect = effect_catalogue::CreateEffect(ids[k], &stored);
                effect->SetSpec(&stored);
                unit->SetEffect(unit->GetSelectedPosition(), effect);
                unit->SetEffectOff(false);
            }
        }
        graph.GetChannel(0).cueSend->SetBypass(!playing);
        CMixRender render;
        render.SetGraph(&graph);
        render.AllocateMixBuffers(frames);
        render.SetDisconnected(false);
        AudioChannelBuffers none;
        AudioChannelBuffers out;
        std::vector<float> data(4 * size_t(frames));
        out.channelCount = 4;
        for (int c = 0; c < 4; ++c)
            out.channels[c] = data.data() + frames * c;

        const int buffersPerSecond = 44100 / frames;
        uint32_t hash = 2166136261u;
        if (played) {
            // Two seconds of play, then the decks stop.
            for (int b = 0; b < 2 * buffersPerSecond; ++b) {
                render.RenderInternalMix(frames, &none, &out, 0);
                hash = HashOutput(hash, data);
            }
            for (int i = 0; i < 2; ++i)
                decks.decks[i].decoder.SetPlaying(false, false);
        }
        // The first second faults the work buffers and tables in and passes the FX units' start-up
        // mute; it is not timed.
        for (int b = 0; b < buffersPerSecond; ++b) {
            render.RenderInternalMix(frames, &none, &out, 0);
            hash = HashOutput(hash, data);
        }
        const uint64_t restBefore = render.GetRestPassCount();
        const double bufferSeconds = frames / 44100.0;
        std::vector<double> fractions, wall;
        fractions.reserve(1 << 20);
        wall.reserve(1 << 20);
        for (auto _ : state) {
            const double w0 = bench_music::WallSeconds();
            const double t0 = bench_music::ThreadSeconds();
            RenderMeasured(render, frames, &none, &out);
            benchmark::DoNotOptimize(data[0]);
            const double t1 = bench_music::ThreadSeconds();
            fractions.push_back((t1 - t0) / bufferSeconds);
            wall.push_back((bench_music::WallSeconds() - w0) / bufferSeconds);
            hash = HashOutput(hash, data);
        }
        state.counters["p50_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 0.5);
        state.counters["p99_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 0.99);
        state.counters["max_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 1.0);
        state.counters["p99_pct_wall"] = 100.0 * bench_music::Percentile(wall, 0.99);
        char label[32];
        std::snprintf(label, sizeof label, "out_hash=%08x", hash);
        state.SetLabel(label);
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
// Arguments: frames per buffer, an effect per deck. 20,000 buffers: about 29 s of audio at 64 frames.
void BM_MixRenderFourDecks(benchmark::State& state) { RunMixRender(state, Scene::kPlaying); }
BENCHMARK(BM_MixRenderFourDecks)
    ->ArgNames({"frames", "fx"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Iterations(20000);

void BM_MixRenderAtRest(benchmark::State& state) { RunMixRender(state, Scene::kAtRest); }
BENCHMARK(BM_MixRenderAtRest)->ArgNames({"frames", "fx"})->Args({64, 0})->Args({512, 0})->Iterations(20000);

void BM_MixRenderAtRestAfterPlay(benchmark::State& state) { RunMixRender(state, Scene::kPlayedAndStopped); }
BENCHMARK(BM_MixRenderAtRestAfterPlay)->ArgNames({"frames", "fx"})->Args({64, 0})->Args({512, 0})->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
