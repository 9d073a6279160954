// Decoding speed of our MPEG audio decoder against libmpg123 on the same files: by default four 3-minute
// files of music-like material (kick, hats, bass and a pad, rendered here) encoded with lame and twolame
// (CBR 128 kbps stereo, VBR stereo, MP2 192 kbps stereo and a 22.05 kHz mono MP3 at 32 kbps), or the
// files given as arguments. Both decode to 32-bit float from the same file, in turns, five times each;
// the median CPU time counts. A checksum of our decoded samples is
// printed per file, so that two builds can be shown to decode bit-identically.
#include <mpg123.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_music.h"
#include "formats/mpeg/mpeg_decoder.h"

namespace {

// CPU time of this process, so that other load on the machine counts less.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// FNV-1a over the bytes of the samples.
void Hash(uint64_t* hash, const float* samples, int count)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    for (size_t i = 0; i < size_t(count) * sizeof(float); ++i)
        *hash = (*hash ^ bytes[i]) * 0x100000001b3ull;
}

// Returns: seconds, or -1 when the file cannot be opened. `count` receives the samples decoded, `hash`
// (when given) a checksum of them.
double DecodeOurs(const std::string& path, size_t* count, uint64_t* hash)
{
    double start = CpuSeconds();
    MpegStreamSummary summary;
    MpegDecoder decoder;
    if (!ProbeMpegStream(std::make_unique<FileByteSource>(path.c_str()), &summary) ||
        !decoder.Open(path.c_str(), summary, nullptr))
        return -1;
    std::vector<float> left(1152), right(1152);
    size_t total = 0;
    double check = 0;
    while (int n = decoder.DecodeFrame(left.data(), right.data())) {
        total += size_t(n);
        check += left[100];
        if (hash) {
            const bool mono = decoder.IsMonoOutput();
            Hash(hash, left.data(), mono ? n : n / 2);
            if (!mono)
                Hash(hash, right.data(), n / 2);
        }
    }
    *count = total + (check == 12345.0 ? 1 : 0);
    return CpuSeconds() - start;
}

// Returns: seconds, or -1 when the file cannot be opened; `count` receives the samples decoded and `rate`
// the sample rate and `channels` the channels of the stream.
double DecodeReference(const std::string& path, size_t* count, long* rate, int* channels)
{
    double start = CpuSeconds();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, path.c_str()) != MPG123_OK) {
        mpg123_delete(handle);
        return -1;
    }
    size_t total = 0;
    for (;;) {
        unsigned char* audio;
        size_t bytes = 0;
        off_t frame;
        int r = mpg123_decode_frame(handle, &frame, &audio, &bytes);
        total += bytes / sizeof(float);
        if (r != MPG123_OK && r != MPG123_NEW_FORMAT)
            break;
    }
    int encoding = 0;
    mpg123_getformat(handle, rate, channels, &encoding);
    mpg123_close(handle);
    mpg123_delete(handle);
    *count = total;
    return CpuSeconds() - start;
}

struct Fixture {
    const char* name;
    const char* make;  // shell command; the first %s is the music WAV, the second the output path
};

const Fixture kFixtures[] = {
    {"cbr128.mp3", "lame --quiet -b 128 '%s' '%s'"},
    {"vbr.mp3", "lame --quiet -V 2 '%s' '%s'"},
    {"layer2.mp2", "twolame --quiet -b 192 '%s' '%s'"},
    {"mono22k.mp3", "lame --quiet -m m -b 32 --resample 22.05 '%s' '%s'"},
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> paths;
    std::string folder;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            paths.emplace_back(argv[i]);
    } else {
        char pattern[] = "/tmp/nuvio-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        folder = pattern;
        printf("making four 3-minute files...\n");
        const std::string music = folder + "/music.wav";
        if (!bench_music::WriteWav(music, bench_music::Render(180))) {
            fprintf(stderr, "could not write %s\n", music.c_str());
            return 1;
        }
        for (const Fixture& f : kFixtures) {
            std::string path = folder + "/" + f.name;
            std::vector<char> command(strlen(f.make) + music.size() + path.size() + 1);
            snprintf(command.data(), command.size(), f.make, music.c_str(), path.c_str());
            if (std::system(command.data()) != 0) {
                fprintf(stderr, "lame and twolame are needed\n");
                return 1;
            }
            paths.push_back(path);
        }
    }
    mpg123_init();
    int status = 0;
    printf("%-14s %7s %9s %9s %8s  %s\n", "file", "audio s", "nuvio s", "mpg123 s", "ratio", "nuvio samples checksum");
    for (const std::string& path : paths) {
        std::vector<double> ourRuns, referenceRuns;
        size_t ourCount = 0, referenceCount = 0;
        long rate = 0;
        int channels = 0;
        uint64_t hash = 0xcbf29ce484222325ull;
        if (DecodeOurs(path, &ourCount, &hash) < 0) {
            fprintf(stderr, "could not decode %s\n", path.c_str());
            status = 1;
            continue;
        }
        for (int run = 0; run < 5; ++run) {
            double a = DecodeOurs(path, &ourCount, nullptr);
            double b = DecodeReference(path, &referenceCount, &rate, &channels);
            if (a < 0 || b < 0) {
                fprintf(stderr, "could not decode %s\n", path.c_str());
                return 1;
            }
            ourRuns.push_back(a);
            referenceRuns.push_back(b);
        }
        const double ours = bench_music::Median(ourRuns), reference = bench_music::Median(referenceRuns);
        const double audioSeconds = rate > 0 && channels > 0 ? double(referenceCount) / channels / double(rate) : 0;
        const size_t slash = path.rfind('/');
        printf("%-14s %7.0f %9.3f %9.3f %8.2f  %016llx%s\n",
               (slash == std::string::npos ? path : path.substr(slash + 1)).c_str(), audioSeconds, ours, reference,
               ours / reference, static_cast<unsigned long long>(hash),
               ourCount == referenceCount ? "" : "  (sample counts differ)");
        if (ourCount != referenceCount)
            printf("%-14s samples: nuvio %zu, libmpg123 %zu\n", "", ourCount, referenceCount);
    }
    printf("ratio: nuvio's time / libmpg123's time (below 1: nuvio is faster)\n");
    if (!folder.empty())
        std::system(("rm -rf '" + folder + "'").c_str());
    return status;
}
