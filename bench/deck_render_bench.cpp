// Render cost of four decks playing with key lock on in windowed-sinc mode, per 512-frame buffer at
// 44.1 kHz (16 blocks of 32 frames per deck, plus the velocity steps and the sync election), as a
// fraction of the buffer's real time. Reports p50, p99 and max over many buffers. A second run adds
// the sample player's four slots.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "deck/buffer_reader.h"
#include "deck/sample_player.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "formats/wave_info.h"
#include "tests/support/bus_singletons.h"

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
    const double bufferSeconds = 512 / 44100.0;
    std::vector<double> fractions;
    fractions.reserve(1 << 20);
    float out[64];
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        CVelocityManager::BeginBuffer();
        sync.Update();
        for (int block = 0; block < 16; ++block)
            for (CTurntableDecoder& d : decks)
                d.Render(out, 32);
        CVelocityManager::EndBuffer(bufferSeconds);
        benchmark::DoNotOptimize(out[0]);
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        fractions.push_back(dt.count() / bufferSeconds);
    }
    std::sort(fractions.begin(), fractions.end());
    auto at = [&](double q) { return fractions[static_cast<size_t>(q * (fractions.size() - 1))]; };
    state.counters["p50_pct_of_realtime"] = 100.0 * at(0.5);
    state.counters["p99_pct_of_realtime"] = 100.0 * at(0.99);
    state.counters["max_pct_of_realtime"] = 100.0 * fractions.back();
    state.counters["p50_pct_per_deck"] = 100.0 * at(0.5) / 4.0;
}
BENCHMARK(BM_FourDecksKeylockSinc)->Iterations(20000);

// The same four decks with the sample player's four slots playing a 10 s WAV song each (cubic
// resampling, key lock on two of them), mixed into the six output buses the graph asks for per buffer.
void BM_FourDecksAndFourSlots(benchmark::State& state)
{
    nuvio_test::CreateBusSingletons();
    const std::string path = "/tmp/nuvio-bench-slot-" + std::to_string(getpid()) + ".wav";
    if (std::system(("sox -n -r 44100 -c 2 -b 16 " + path + " synth 10 sine 300 sine 450 gain -12").c_str()) != 0) {
        state.SkipWithError("sox could not make the slot song");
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
    const double bufferSeconds = 512 / 44100.0;
    std::vector<double> fractions;
    fractions.reserve(1 << 20);
    float out[64];
    std::vector<float> bus(2 * 512);
    int buffers = 0, mixedBuffers = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        CVelocityManager::BeginBuffer();
        sync.Update();
        for (int block = 0; block < 16; ++block)
            for (CTurntableDecoder& d : decks)
                d.Render(out, 32);
        for (int b = 0; b < 6; ++b)
            mixedBuffers += samples->RenderBus(bus.data(), 512, b) ? 1 : 0;
        CVelocityManager::EndBuffer(bufferSeconds);
        benchmark::DoNotOptimize(out[0]);
        benchmark::DoNotOptimize(bus[0]);
        std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
        fractions.push_back(dt.count() / bufferSeconds);
        // Wake the slots' readers as the graph does (every 2048 frames).
        if (++buffers % 4 == 0)
            for (int slot = 0; slot < 4; ++slot)
                samples->GetSlot(slot)->GetDecoder()->WakeReader();
    }
    std::sort(fractions.begin(), fractions.end());
    auto at = [&](double q) { return fractions[static_cast<size_t>(q * (fractions.size() - 1))]; };
    state.counters["p50_pct_of_realtime"] = 100.0 * at(0.5);
    state.counters["p99_pct_of_realtime"] = 100.0 * at(0.99);
    state.counters["max_pct_of_realtime"] = 100.0 * fractions.back();
    state.counters["buffers_with_slots"] = mixedBuffers;
    delete samples;
    song->Release();
    std::remove(path.c_str());
    nuvio_test::DeleteBusSingletons();
}
BENCHMARK(BM_FourDecksAndFourSlots)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
