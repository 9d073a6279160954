// Render cost of four decks playing with key lock on in windowed-sinc mode, per 512-frame buffer at
// 44.1 kHz (16 blocks of 32 frames per deck, plus the velocity steps and the sync election), as a
// fraction of the buffer's real time. Reports p50, p99 and max over many buffers.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"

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

}  // namespace

BENCHMARK_MAIN();
