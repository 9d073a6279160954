// Cost of every effect of the catalogue per 512-frame stereo buffer (the default device buffer, 11.6 ms
// at 44.1 kHz), each with its default sets handed over as a map does, fed music-like material; the
// counter core_pct is the share of one core the effect takes to keep up in real time. And the memory
// all effects of two FX units hold when a map builds every position of both.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "effects/core/effect.h"
#include "effects/core/sample_pool.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"
#include "effects/maps/effect_map.h"

namespace {

constexpr int kFrames = 512;
constexpr double kBufferSeconds = kFrames / 44100.0;

std::vector<float> Music()
{
    std::vector<float> block(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        float t = static_cast<float>(i);
        block[2 * i] = 0.3f * std::sin(0.02f * t) + 0.1f * std::sin(0.7f * t);
        block[2 * i + 1] = 0.3f * std::sin(0.021f * t) + 0.1f * std::sin(0.9f * t);
    }
    return block;
}

std::unique_ptr<CEffect> Build(int id)
{
    stereo_processor_spec stored;
    effect_catalogue::FillDefaultSets(&stored, id, 44100);
    std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(id, &stored));
    effect->SetSpec(&stored);
    effect->SetOption(true);
    return effect;
}

void BM_Effect(benchmark::State& state)
{
    const int id = static_cast<int>(state.range(0));
    std::unique_ptr<CEffect> effect = Build(id);
    const std::vector<float> input = Music();
    std::vector<float> block = input;
    for (int i = 0; i < 200; ++i) {  // past the glides and fades
        block = input;
        effect->ProcessBuffer(block.data(), kFrames);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        block = input;
        benchmark::DoNotOptimize(effect->ProcessBuffer(block.data(), kFrames));
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double perBuffer = seconds / static_cast<double>(state.iterations());
    state.counters["core_pct"] = 100.0 * perBuffer / kBufferSeconds;
    char16_t const* name = GetEffectIdName(id);
    std::string label;
    while (name && *name)
        label.push_back(static_cast<char>(*name++));
    state.SetLabel(label);
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_Effect)->DenseRange(0, effect_catalogue::kIdCount - 1);

double ResidentMB()
{
    long pages = 0, resident = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * 4096.0 / 1048576.0;
}

// Two units, each with every catalogue effect built (a VFX or NSFX map builds all positions), all run
// once so their memory is touched; then the same again after the first set is destroyed, as at a mode
// change, to show the pool handing the same buffers back.
void BM_TwoUnitsMemory(benchmark::State& state)
{
    for (auto _ : state) {
        double before = ResidentMB();
        size_t poolBefore = sample_pool::LiveBytes();
        std::vector<std::unique_ptr<CEffect>> effects;
        const std::vector<float> input = Music();
        for (int round = 0; round < 2; ++round) {
            effects.clear();
            for (int unit = 0; unit < 2; ++unit)
                for (int id = 0; id < effect_catalogue::kIdCount; ++id) {
                    effects.push_back(Build(id));
                    std::vector<float> block = input;
                    effects.back()->ProcessBuffer(block.data(), kFrames);
                }
            if (round == 0)
                state.counters["first_build_MB"] = ResidentMB() - before;
        }
        state.counters["resident_added_MB"] = ResidentMB() - before;
        state.counters["pool_live_MB"] = double(sample_pool::LiveBytes() - poolBefore) / 1048576.0;
        state.counters["pool_idle_MB"] = double(sample_pool::IdleBytes()) / 1048576.0;
        effects.clear();
        sample_pool::Trim();
    }
}
BENCHMARK(BM_TwoUnitsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
