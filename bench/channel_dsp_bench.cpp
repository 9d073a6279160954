// Cost of one channel's EQ and filter per 512-frame buffer (the default device buffer): the kill EQ
// with its crossover bank, the one-knob filter switched in, both in series, and the EQ while its
// super-filter mode crossfades.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"

namespace {

constexpr int kFrames = 512;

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

void BM_ChannelEQ(benchmark::State& state)
{
    CEQComponent eq(300, 4000);
    eq.HandleLow(0.8f);
    eq.HandleMid(0.3f);
    eq.HandleHigh(0.6f);
    const std::vector<float> input = Music();
    std::vector<float> block = input;
    for (auto _ : state) {
        block = input;
        benchmark::DoNotOptimize(eq.ProcessBuffer(block.data(), kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ChannelEQ);

void BM_ChannelFilter(benchmark::State& state)
{
    CFilterComponent filter;
    filter.HandleKnob(static_cast<float>(state.range(0)) / 100.0f);
    const std::vector<float> input = Music();
    std::vector<float> block = input;
    for (int i = 0; i < 8; ++i)  // past the switch-in fade
        filter.ProcessBuffer(block.data(), kFrames);
    for (auto _ : state) {
        block = input;
        benchmark::DoNotOptimize(filter.ProcessBuffer(block.data(), kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ChannelFilter)->Arg(25)->Arg(80);

void BM_ChannelEQAndFilter(benchmark::State& state)
{
    CEQComponent eq(300, 4000);
    CFilterComponent filter;
    eq.HandleLow(0.8f);
    filter.HandleKnob(0.3f);
    const std::vector<float> input = Music();
    std::vector<float> block = input;
    for (int i = 0; i < 8; ++i)
        filter.ProcessBuffer(block.data(), kFrames);
    for (auto _ : state) {
        block = input;
        eq.ProcessBuffer(block.data(), kFrames);
        benchmark::DoNotOptimize(filter.ProcessBuffer(block.data(), kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ChannelEQAndFilter);

// The worst block of the EQ: both banks and the DJ filter run while the mode crossfades.
void BM_ChannelEQSuperFilterSwitch(benchmark::State& state)
{
    CEQComponent eq(300, 4000);
    const std::vector<float> input = Music();
    std::vector<float> block = input;
    bool on = true;
    int blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 3 == 0) {  // a new switch before the 2000-frame fade ends keeps it switching
            eq.HandleSuperFilter(on);
            on = !on;
        }
        block = input;
        benchmark::DoNotOptimize(eq.ProcessBuffer(block.data(), kFrames));
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ChannelEQSuperFilterSwitch);

}  // namespace

BENCHMARK_MAIN();
