// Cost of every effect of the catalogue on three minutes of music-like material (kick, hats, snare, bass
// and a pad: a song's length, so that sox's start-up counts little beside its work) in 512-frame stereo
// buffers (the default device buffer, 11.6 ms at 44.1 kHz), each with its default sets handed over as a
// map does; timed on the thread's own processor clock, five repetitions, the median counts. The counter
// core_pct is the share of one core the effect takes to keep up in real time. An effect that sox also
// has shows, in the same repetitions, sox's time for its effect on the same material from a file
// (sox_ms) and our time over sox's (x_sox). Then sox alone, and sox with no effect, the floor under its
// figures (starting, converting, reading and writing raw files). And the memory all effects of two FX
// units hold when a map builds every position of both.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_music.h"
#include "effects/core/effect.h"
#include "effects/core/sample_pool.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"
#include "effects/maps/effect_map.h"

namespace {

constexpr int kFrames = 512;
constexpr double kMusicSeconds = 180.0;

const std::vector<float>& Music()
{
    static const std::vector<float> music = bench_music::Render(kMusicSeconds);
    return music;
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

std::string Label(int id)
{
    char16_t const* name = GetEffectIdName(id);
    std::string label;
    while (name && *name)
        label.push_back(static_cast<char>(*name++));
    return label;
}

// sox's counterpart of an effect, where it has one, with settings near our defaults; first sox with no
// effect, the floor under every sox figure (starting, converting, reading and writing the files).
struct SoxPeer {
    int id;
    const char* args;
};
const SoxPeer kSoxPeers[] = {
    {-1, ""},
    {effect_catalogue::kDelay, "echo 0.8 0.9 350 0.5"},
    {effect_catalogue::kReverb, "reverb"},
    {effect_catalogue::kHPF, "highpass 1000"},
    {effect_catalogue::kLPF, "lowpass 1000"},
    {effect_catalogue::kPhaser, "phaser 0.8 0.74 3 0.4 1 -s"},
    {effect_catalogue::kFlanger, "flanger"},
    {effect_catalogue::kEcho, "echos 0.8 0.7 350 0.5 700 0.25"},
    {effect_catalogue::kTremolo, "tremolo 4 60"},
};

double ChildSeconds()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The material as raw 32-bit floats, written once.
const std::string& MusicFile()
{
    static const std::string path = [] {
        std::string made = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/nuvio_effects_bench.f32";
        if (FILE* f = fopen(made.c_str(), "wb")) {
            fwrite(Music().data(), sizeof(float), Music().size(), f);
            fclose(f);
        }
        return made;
    }();
    return path;
}

// The processor time of one run of sox with `args` on the material. Returns: -1 when sox did not run.
double SoxSeconds(const char* args)
{
    const std::string in = MusicFile();
    const std::string out = in + ".out";
    const std::string command =
        "exec sox -t f32 -r 44100 -c 2 '" + in + "' -t f32 '" + out + "' " + args + " 2>/dev/null";
    const double start = ChildSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    remove(out.c_str());
    return ran ? ChildSeconds() - start : -1.0;
}

const SoxPeer* PeerOf(int id)
{
    for (const SoxPeer& peer : kSoxPeers)
        if (peer.id == id)
            return &peer;
    return nullptr;
}

void BM_Effect(benchmark::State& state)
{
    const int id = static_cast<int>(state.range(0));
    std::unique_ptr<CEffect> effect = Build(id);
    const std::vector<float>& input = Music();
    std::vector<float> block(2 * kFrames);
    for (int i = 0; i < 200; ++i) {  // past the glides and fades
        std::copy(input.begin() + 2 * kFrames * i, input.begin() + 2 * kFrames * (i + 1), block.begin());
        effect->ProcessBuffer(block.data(), kFrames);
    }
    double seconds = 0;
    for (auto _ : state) {
        const double start = bench_music::ThreadSeconds();
        for (size_t at = 0; at + block.size() <= input.size(); at += block.size()) {
            std::copy(input.begin() + long(at), input.begin() + long(at + block.size()), block.begin());
            benchmark::DoNotOptimize(effect->ProcessBuffer(block.data(), kFrames));
        }
        const double taken = bench_music::ThreadSeconds() - start;
        state.SetIterationTime(taken);
        seconds += taken;
        if (const SoxPeer* peer = PeerOf(id)) {
            const double sox = SoxSeconds(peer->args);
            state.counters["sox_ms"] = 1000.0 * sox;
            state.counters["x_sox"] = sox > 0 ? taken / sox : 0.0;
        }
    }
    state.counters["core_pct"] = 100.0 * seconds / double(state.iterations()) / kMusicSeconds;
    state.SetLabel(Label(id));
}
BENCHMARK(BM_Effect)
    ->DenseRange(0, effect_catalogue::kIdCount - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_Sox(benchmark::State& state)
{
    const SoxPeer& peer = kSoxPeers[state.range(0)];
    double seconds = 0;
    for (auto _ : state) {
        const double taken = SoxSeconds(peer.args);
        if (taken < 0) {
            state.SkipWithError("sox did not run (is sox installed?)");
            break;
        }
        state.SetIterationTime(taken);
        seconds += taken;
    }
    if (state.iterations() > 0)
        state.counters["core_pct"] = 100.0 * seconds / double(state.iterations()) / kMusicSeconds;
    state.SetLabel(peer.id < 0 ? std::string("sox with no effect: the floor under the sox figures")
                               : "sox " + std::string(peer.args) + " beside " + Label(peer.id));
}
BENCHMARK(BM_Sox)
    ->DenseRange(0, int(std::size(kSoxPeers)) - 1)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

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
    Music();  // made before the first figure: its three minutes are no effect's memory
    for (auto _ : state) {
        double before = ResidentMB();
        size_t poolBefore = sample_pool::LiveBytes();
        std::vector<std::unique_ptr<CEffect>> effects;
        const std::vector<float> input(Music().begin(), Music().begin() + 2 * kFrames);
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
