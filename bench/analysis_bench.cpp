// Track analysis speed: the overview, automatic BPM and automatic gain of a 5-minute song on one
// core (reported as times real time), and the batch analyser's throughput with one analyser per
// processor (reported as tracks per minute). The fixture, a 5-minute 44.1 kHz stereo WAV of a drum
// pattern at 126 BPM, is written at start in the system's temporary folder.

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

void Put16(FILE* f, uint32_t v) { fputc(int(v & 0xFF), f), fputc(int((v >> 8) & 0xFF), f); }
void Put32(FILE* f, uint32_t v) { Put16(f, v & 0xFFFF), Put16(f, v >> 16); }

// Kick on every beat, noise hi-hat on every eighth, a bass tone under it.
std::string WriteFixture()
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/nuvio_analysis_bench.wav";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return {};
    const uint32_t frames = uint32_t(kRate) * kSeconds;
    fwrite("RIFF", 1, 4, f), Put32(f, 36 + frames * 4), fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16), Put16(f, 1), Put16(f, 2), Put32(f, kRate), Put32(f, kRate * 4), Put16(f, 4), Put16(f, 16);
    fwrite("data", 1, 4, f), Put32(f, frames * 4);
    const double beat = 60.0 / 126.0;
    uint32_t noise = 12345;
    std::vector<int16_t> buffer;
    buffer.reserve(2 * 4096);
    for (uint32_t i = 0; i < frames; ++i) {
        double t = double(i) / kRate;
        double inBeat = std::fmod(t, beat), inEighth = std::fmod(t, beat / 2);
        double v = 0.6 * std::sin(2 * M_PI * 55 * inBeat) * std::exp(-inBeat * 20);
        noise = noise * 1664525u + 1013904223u;
        v += 0.15 * (double(noise >> 8) / double(1 << 24) - 0.5) * std::exp(-inEighth * 90);
        v += 0.1 * std::sin(2 * M_PI * 110 * t);
        int16_t s = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
        buffer.push_back(s);
        buffer.push_back(s);
        if (buffer.size() >= 8192 || i + 1 == frames) {
            fwrite(buffer.data(), sizeof(int16_t), buffer.size(), f);
            buffer.clear();
        }
    }
    fclose(f);
    return path;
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
    for (auto _ : state) {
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
    }
    // Seconds of audio per second: times real time.
    state.counters["x_realtime"] = benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AnalyseFiveMinuteSong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
BENCHMARK(BM_BatchThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
