// Decoding speed of our AIFF and Ogg Vorbis readers against ffmpeg (`-f f32le`) and oggdec on the same
// files, in one run: a 5-minute 16-bit stereo AIFF file and its Ogg Vorbis (quality 5) encoding, made
// here with sox and oggenc. Our readers decode the whole song in deck-sized blocks (5159 frames, one
// 117 ms block at 44.1 kHz) as the block cache asks for them; the peers decode to a null output. Each
// runs three times and the best CPU time counts (the peers' time is their child-process CPU time).
#include "formats/aiff_buffer_reader.h"
#include "formats/aiff_info.h"
#include "formats/ogg_vorbis_buffer_reader.h"
#include "formats/ogg_vorbis_info.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kBlock = 5159;

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ChildCpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Seconds of CPU for one run of `command`, or -1.
double RunPeer(const std::string& command)
{
    double start = ChildCpuSeconds();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        return -1;
    return ChildCpuSeconds() - start;
}

template <typename Info>
Info* Load(const std::string& path)
{
    std::u16string wide(path.begin(), path.end());
    Info* info = new Info(0, wide.c_str(), false);
    info->AddRef();
    info->ReadInfo();
    return info;
}

double DecodeAiff(const std::string& path, double* checksum)
{
    CAiffInfo* info = Load<CAiffInfo>(path);
    double start = CpuSeconds();
    auto* reader = new CAiffBufferReader(info, nullptr, false);
    std::vector<float> out(2 * kBlock);
    int64_t frames = info->GetFrames();
    for (int64_t at = 0; at < frames; at += kBlock) {
        reader->ReadInterleaved(out.data(), at, kBlock);
        *checksum += out[7];
    }
    delete reader;
    double seconds = CpuSeconds() - start;
    info->Release();
    return seconds;
}

double DecodeOgg(const std::string& path, double* checksum)
{
    COggVorbisInfo* info = Load<COggVorbisInfo>(path);
    double start = CpuSeconds();
    auto* reader = new COggVorbisBufferReader(info, nullptr, false);
    std::vector<float> left(kBlock), right(kBlock);
    int64_t frames = int64_t(info->GetSampleCount());
    for (int64_t at = 0; at < frames; at += kBlock) {
        int n = int(std::min<int64_t>(kBlock, frames - at));
        reader->ReadSplit(left.data(), right.data(), at, n);
        *checksum += left[0];
    }
    delete reader;
    double seconds = CpuSeconds() - start;
    info->Release();
    return seconds;
}

void Report(const char* name, double seconds, double audio)
{
    printf("%-28s %7.3f s CPU (%5.0fx real time)\n", name, seconds, audio / seconds);
}

}  // namespace

int main()
{
    char pattern[] = "/tmp/nuvio-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    std::string folder = pattern, aiff = folder + "/bench.aiff", ogg = folder + "/bench.ogg";
    printf("making a 5-minute 16-bit stereo AIFF file and its Ogg Vorbis encoding...\n");
    if (std::system(("sox -n -r 44100 -c 2 -b 16 " + aiff + " synth 300 pinknoise gain -6").c_str()) != 0 ||
        std::system(("oggenc -Q -q 5 -o " + ogg + " " + aiff).c_str()) != 0) {
        fprintf(stderr, "sox and oggenc (vorbis-tools) are needed\n");
        return 1;
    }
    const double audio = 300.0;
    double best[4] = {1e9, 1e9, 1e9, 1e9}, checksum = 0;
    for (int run = 0; run < 3; ++run) {
        double r[4] = {DecodeAiff(aiff, &checksum), RunPeer("ffmpeg -v error -i " + aiff + " -f f32le -y /dev/null"),
                       DecodeOgg(ogg, &checksum), RunPeer("oggdec -Q -o /dev/null " + ogg)};
        for (int i = 0; i < 4; ++i) {
            if (r[i] < 0) {
                fprintf(stderr, "a peer failed (ffmpeg and oggdec are needed)\n");
                return 1;
            }
            best[i] = std::min(best[i], r[i]);
        }
    }
    Report("nuvio AIFF reader", best[0], audio);
    Report("ffmpeg -f f32le (AIFF)", best[1], audio);
    Report("nuvio Ogg Vorbis reader", best[2], audio);
    Report("oggdec (Ogg Vorbis)", best[3], audio);
    printf("speed ratios (peer / nuvio): AIFF %.2f, Ogg Vorbis %.2f   (checksum %g)\n", best[1] / best[0],
           best[3] / best[2], checksum);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
