// Decoding speed of our MPEG audio decoder against libmpg123 on the same file: a 5-minute 192 kbps stereo
// MP3 made here with sox and lame (or a file given as the first argument). Both decode to 32-bit float
// from the same file; each runs five times and the best CPU time counts.
#include <mpg123.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/mpeg/mpeg_decoder.h"

namespace {

// CPU time of this process, so that other load on the machine counts less.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Returns: seconds, and the samples decoded through `count`.
double DecodeOurs(const std::string& path, size_t* count)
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
    }
    *count = total + (check == 12345.0 ? 1 : 0);
    return CpuSeconds() - start;
}

double DecodeReference(const std::string& path, size_t* count)
{
    double start = CpuSeconds();
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle, path.c_str()) != MPG123_OK)
        return -1;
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
    mpg123_close(handle);
    mpg123_delete(handle);
    *count = total;
    return CpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    std::string folder;
    if (argc > 1) {
        path = argv[1];
    } else {
        char pattern[] = "/tmp/nuvio-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return 1;
        folder = pattern;
        path = folder + "/bench.mp3";
        std::string make =
            "sox -n -r 44100 -c 2 -t wav - synth 300 pinknoise gain -6 2>/dev/null | lame --quiet -b 192 - " + path;
        printf("making a 5-minute 192 kbps stereo file...\n");
        if (std::system(make.c_str()) != 0) {
            fprintf(stderr, "sox and lame are needed\n");
            return 1;
        }
    }
    mpg123_init();
    double ours = 1e9, reference = 1e9;
    size_t ourCount = 0, referenceCount = 0;
    for (int run = 0; run < 5; ++run) {
        double a = DecodeOurs(path, &ourCount);
        double b = DecodeReference(path, &referenceCount);
        if (a < 0 || b < 0) {
            fprintf(stderr, "could not decode %s\n", path.c_str());
            return 1;
        }
        ours = a < ours ? a : ours;
        reference = b < reference ? b : reference;
    }
    double audioSeconds = double(referenceCount) / 2.0 / 44100.0;
    printf("file: %s (%.0f s of audio)\n", path.c_str(), audioSeconds);
    printf("nuvio decoder: %.3f s (%.0fx real time, %zu samples)\n", ours, audioSeconds / ours, ourCount);
    printf("libmpg123:     %.3f s (%.0fx real time, %zu samples)\n", reference, audioSeconds / reference,
           referenceCount);
    printf("speed ratio (nuvio / libmpg123): %.2f\n", reference / ours);
    if (!folder.empty())
        std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
