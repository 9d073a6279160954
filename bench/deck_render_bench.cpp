// Render cost of four decks playing music-like material (kick, hats, snare, bass and a pad) with key
// lock on in windowed-sinc mode, per 64-frame buffer (a DJ's setting) and per 512-frame buffer at
// 44.1 kHz (blocks of 32 frames per deck, plus the velocity steps and the sync election), as a share of
// the buffer's real time on the render thread's own processor clock. Reports p50, p99 and max over
// many buffers, and the wall clock's p99 beside them, with a hash of every sample the four decks
// rendered (a change meant to keep the sound keeps it). A second run adds the sample player's four slots
// playing a music-like WAV song.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "bench/bench_music.h"
#include "deck/buffer_reader.h"
#include "deck/sample_player.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "formats/wave_info.h"
#include "tests/support/bus_singletons.h"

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
    const std::vector<float> music = bench_music::Render(30.0);
    void GetJumpWindow(int32_t, int32_t, const float** l, const float** r) noexcept override { *l = *r = nullptr; }
    bool IsOnsetAt(double seconds) const noexcept override { return std::fmod(seconds, 0.5) < 0.005; }
    void SetPlayForward(bool) noexcept override {}
};

// FNV-1a over the bits of `count` samples, folded into a running hash.
uint32_t HashSamples(uint32_t hash, const float* samples, int count)
{
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 16777619u;
        }
    }
    return hash;
}

void Report(benchmark::State& state, const std::vector<double>& fractions, const std::vector<double>& wall)
{
    state.counters["p50_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 0.5);
    state.counters["p99_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 0.99);
    state.counters["max_pct_cpu"] = 100.0 * bench_music::Percentile(fractions, 1.0);
    state.counters["p99_pct_wall"] = 100.0 * bench_music::Percentile(wall, 0.99);
}

// state.range(0): frames per buffer, a multiple of 32.
void BM_FourDecksKeylockSinc(benchmark::State& state)
{
    CSyncManager sync;
    BenchSource source;
    CTurntableDecoder decks[4];
    for (int i = 0; i < 4; ++i) {
        decks[i].SetSource(&source, 44100.0, 3600.0, 124.0, 1.0f);
        decks[i].SetKeylock(true);
        decks[i].SetResamplerMode(CResampler::kModeSinc);
        decks[i].SetVelocity(1.0 + 0.03 * (i + 1));
        decks[i].SetPlaying(true, false);
    }
    const int frames = int(state.range(0));
    const double bufferSeconds = frames / 44100.0;
    std::vector<double> fractions, wall;
    fractions.reserve(1 << 20);
    wall.reserve(1 << 20);
    // Each deck's two 32-frame blocks of a buffer, kept for the hash.
    float out[4][2 * 512];
    uint32_t hash = 2166136261u;
    for (auto _ : state) {
        const double w0 = bench_music::WallSeconds();
        const double t0 = bench_music::ThreadSeconds();
        CVelocityManager::BeginBuffer();
        sync.Update();
        for (int block = 0; block < frames / 32; ++block)
            for (int d = 0; d < 4; ++d)
                decks[d].Render(out[d] + 64 * block, 32);
        CVelocityManager::EndBuffer(bufferSeconds);
        benchmark::DoNotOptimize(out[0][0]);
        fractions.push_back((bench_music::ThreadSeconds() - t0) / bufferSeconds);
        wall.push_back((bench_music::WallSeconds() - w0) / bufferSeconds);
        for (int d = 0; d < 4; ++d)
            hash = HashSamples(hash, out[d], 2 * frames);
    }
    Report(state, fractions, wall);
    char label[32];
    std::snprintf(label, sizeof label, "out_hash=%08x", hash);
    state.SetLabel(label);
    state.counters["p50_pct_per_deck"] = 100.0 * bench_music::Percentile(fractions, 0.5) / 4.0;
}
BENCHMARK(BM_FourDecksKeylockSinc)->ArgName("frames")->Arg(64)->Arg(512)->Iterations(20000);

// The same four decks with the sample player's four slots playing a 10 s WAV song each (cubic
// resampling, key lock on two of them), mixed into the six output buses the graph asks for per buffer.
void BM_FourDecksAndFourSlots(benchmark::State& state)
{
    nuvio_test::CreateBusSingletons();
    const std::string path = "/tmp/nuvio-bench-slot-" + std::to_string(getpid()) + ".wav";
    if (!bench_music::WriteWav(path, bench_music::Render(10.0))) {
        state.SkipWithError("could not write the slot song");
        nuvio_test::DeleteBusSingletons();
        return;
    }
    std::u16string wide(path.begin(), path.end());
    auto* song = new CWaveInfo(0, wide.c_str(), false);
    song->AddRef();
    auto* samples = new CSamplePlayerManager;
    samples->Start();
    for (int slot = 0; slot < 4; ++slot) {
        samples->GetSlot(slot)->LoadSong(song);
        samples->GetSlot(slot)->SetRepeat(true);
        samples->GetSlot(slot)->SetKeylock(slot < 2);
        samples->GetSlot(slot)->SetVelocity(1.0 + 0.02 * slot);
    }
    // Let the readers fill the slots' caches before timing.
    for (int wait = 0; wait < 500; ++wait) {
        for (int slot = 0; slot < 4; ++slot)
            if (CBufferReader* reader = samples->GetSlot(slot)->GetReader())
                reader->Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int slot = 0; slot < 4; ++slot)
        samples->Trigger(false, slot);

    CSyncManager sync;
    BenchSource source;
    CTurntableDecoder decks[4];
    for (int i = 0; i < 4; ++i) {
        decks[i].SetSource(&source, 44100.0, 3600.0, 124.0, 1.0f);
        decks[i].SetKeylock(true);
        decks[i].SetResamplerMode(CResampler::kModeSinc);
        decks[i].SetVelocity(1.0 + 0.03 * (i + 1));
        decks[i].SetPlaying(true, false);
    }
    const int frames = int(state.range(0));
    const double bufferSeconds = frames / 44100.0;
    std::vector<double> fractions, wall;
    fractions.reserve(1 << 20);
    wall.reserve(1 << 20);
    float out[64];
    std::vector<float> bus(2 * size_t(frames));
    int buffers = 0, mixedBuffers = 0;
    for (auto _ : state) {
        const double w0 = bench_music::WallSeconds();
        const double t0 = bench_music::ThreadSeconds();
        CVelocityManager::BeginBuffer();
        sync.Update();
        for (int block = 0; block < frames / 32; ++block)
            for (CTurntableDecoder& d : decks)
                d.Render(out, 32);
        for (int b = 0; b < 6; ++b)
            mixedBuffers += samples->RenderBus(bus.data(), frames, b) ? 1 : 0;
        CVelocityManager::EndBuffer(bufferSeconds);
        benchmark::DoNotOptimize(out[0]);
        benchmark::DoNotOptimize(bus[0]);
        fractions.push_back((bench_music::ThreadSeconds() - t0) / bufferSeconds);
        wall.push_back((bench_music::WallSeconds() - w0) / bufferSeconds);
        // Wake the slots' readers as the graph does (every 2048 frames).
        if ((++buffers * frames) % 2048 == 0)
            for (int slot = 0; slot < 4; ++slot)
                samples->GetSlot(slot)->GetDecoder()->WakeReader();
    }
    Report(state, fractions, wall);
    state.counters["buffers_with_slots"] = mixedBuffers;
    delete samples;
    song->Release();
    std::remove(path.c_str());
    nuvio_test::DeleteBusSingletons();
}
BENCHMARK(BM_FourDecksAndFourSlots)->ArgName("frames")->Arg(64)->Arg(512)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
