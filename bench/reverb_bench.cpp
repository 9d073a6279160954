// The REVERB effect beside `sox reverb` on the same two minutes of stereo music-like material at
// 44.1 kHz (kick, hats, snare, bass and a pad): each runs five times in turns and the median CPU time counts, printed as the share of one core that
// keeps up in real time. Ours runs in 512-frame buffers, as the mixer hands them over; sox's time
// includes reading and writing its raw files, so it is if anything a little slow.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_music.h"
#include "effects/core/effect.h"
#include "effects/core/stereo_processor.h"
#include "effects/maps/effect_catalogue.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 120;
constexpr int kFrames = 512;

double ChildSeconds()
{
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

double RunOurs(const std::vector<float>& input)
{
    stereo_processor_spec stored;
    effect_catalogue::FillDefaultSets(&stored, effect_catalogue::kReverb, kRate);
    std::unique_ptr<CEffect> effect(effect_catalogue::CreateEffect(effect_catalogue::kReverb, &stored));
    effect->SetSpec(&stored);
    effect->SetOption(true);
    std::vector<float> block(2 * kFrames);
    double check = 0.0;
    double start = bench_music::ThreadSeconds();
    for (size_t at = 0; at + block.size() <= input.size(); at += block.size()) {
        std::copy(input.begin() + long(at), input.begin() + long(at + block.size()), block.begin());
        effect->ProcessBuffer(block.data(), kFrames);
        check += block[7];
    }
    double seconds = bench_music::ThreadSeconds() - start;
    return std::isfinite(check) ? seconds : -1.0;
}

double RunSox(const std::string& in, const std::string& out)
{
    double start = ChildSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("sox", "sox", "-t", "f32", "-r", "44100", "-c", "2", in.c_str(), "-t", "f32", out.c_str(), "reverb",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return ChildSeconds() - start;
}

}  // namespace

int main()
{
    const std::vector<float> input = bench_music::Render(kSeconds, kRate);
    char folder[] = "/tmp/nuvio-reverb-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string in = std::string(folder) + "/in.f32";
    const std::string out = std::string(folder) + "/out.f32";
    if (FILE* f = fopen(in.c_str(), "wb")) {
        fwrite(input.data(), sizeof(float), input.size(), f);
        fclose(f);
    }
    std::vector<double> ourRuns, soxRuns;
    for (int round = 0; round < 5; ++round) {
        double o = RunOurs(input);
        double s = RunSox(in, out);
        if (o >= 0.0)
            ourRuns.push_back(o);
        if (s >= 0.0)
            soxRuns.push_back(s);
    }
    const double ours = bench_music::Median(ourRuns);
    const double sox = soxRuns.empty() ? 1e9 : bench_music::Median(soxRuns);
    remove(in.c_str());
    remove(out.c_str());
    rmdir(folder);
    if (sox >= 1e9) {
        fprintf(stderr, "sox reverb did not run (is sox installed?)\n");
        return 1;
    }
    printf("reverb, %% of one core in real time: ours %.3f %%, sox reverb %.3f %%, ours / sox %.2f\n",
           100.0 * ours / kSeconds, 100.0 * sox / kSeconds, ours / sox);
    return 0;
}
