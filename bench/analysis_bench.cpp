// Track analysis speed: the overview, automatic BPM and automatic gain of a 5-minute song on one
// core (reported as times real time), and the batch analyser's throughput with one analyser per
// processor (reported as tracks per minute), each the median of its repetitions. The fixture, a 5-minute
// 44.1 kHz stereo WAV of music-like material at 126 BPM (kick, hats, snare, bass and a pad), is written
// at start in the system's temporary folder.

#include "bench/bench_music.h"
#include "deck/analysis/batch_analyser.h"
#include "deck/analysis/overview_filler.h"
#include "deck/block_format.h"
#include "formats/wave_info.h"
#include "foundation/platform_services.h"
#include "metadata/song_overview.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 300;

// Five minutes of the shared music-like material.
std::string WriteFixture()
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/nuvio_analysis_bench.wav";
    return bench_music::WriteWav(path, bench_music::Render(kSeconds, kRate), kRate) ? path : std::string();
}

const std::string& Fixture()
{
    static const std::string path = WriteFixture();
    return path;
}

CBlockFormat MakeFormat()
{
    CBlockFormat format;
    format.SetCacheLengthMs(15000);
    format.SetMaxSampleRate(96000);
    format.SetAnalysisRate(240);
    format.Update(0);
    return format;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

CWaveInfo* OpenSong()
{
    auto* song = new CWaveInfo(0, Wide(Fixture()).c_str(), false);
    song->AddRef();
    song->ReadInfo();
    song->RetainOverview();
    return song;
}

void CloseSong(CWaveInfo* song)
{
    song->ReleaseOverview();
    song->Release();
}

void BM_AnalyseFiveMinuteSong(benchmark::State& state)
{
    CBlockFormat format = MakeFormat();
    Fixture();
    double cpu = 0.0;
    for (auto _ : state) {
        const double start = bench_music::ThreadSeconds();
        CWaveInfo* song = OpenSong();
        COverviewFiller filler(&format, nullptr, false, true);
        filler.SetAutoBpmOn(true);
        filler.SetSong(song);
        filler.SetEnabled(true);
        while (filler.GetStage() != COverviewFiller::kStageDone && filler.GetStage() != COverviewFiller::kStageFailed)
            filler.DoWork();
        benchmark::DoNotOptimize(song->GetBPM());
        filler.SetSong(nullptr);
        CloseSong(song);
        cpu += bench_music::ThreadSeconds() - start;
    }
    // Seconds of audio per second: times real time; and per second of this thread's processor time (the
    // filler and its reader run on it), which a busy machine does not change: times real time per core.
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_realtime_per_core"] = cpu > 0.0 ? double(kSeconds) * double(state.iterations()) / cpu : 0.0;
}
BENCHMARK(BM_AnalyseFiveMinuteSong)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BatchThroughput(benchmark::State& state)
{
    CBlockFormat format = MakeFormat();
    const int analysers = std::max(1, GetProcessorCount());
    const int tracks = 2 * analysers;
    for (auto _ : state) {
        std::vector<CWaveInfo*> songs;
        CBatchAnalyserManager manager(&format, nullptr, analysers);
        for (int i = 0; i < tracks; ++i) {
            songs.push_back(OpenSong());
            manager.Enqueue(songs.back());
        }
        manager.SetRunning(true);
        while (manager.IsRunning()) {
            manager.Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        manager.ClearQueue();
        for (CWaveInfo* song : songs)
            CloseSong(song);
    }
    state.counters["analysers"] = analysers;
    // Tracks per second, times 60 below.
    state.counters["tracks_per_minute"] =
        benchmark::Counter(double(tracks) * 60.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BatchThroughput)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
