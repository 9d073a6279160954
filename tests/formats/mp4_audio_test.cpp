// Decoding movie files through FFmpeg: a full decode equals ffmpeg's own (priming and edit lists
// applied), and a block read at any frame equals the same range of the full decode.
#include "platform/movie_audio.h"
#include "tests/formats/mp4_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace mp4_test;

namespace {

struct Decoded {
    std::vector<float> left, right;
};

Decoded DecodeAll(platform::MovieAudio& audio, int chunk)
{
    Decoded d;
    std::vector<float> l(static_cast<size_t>(chunk)), r(static_cast<size_t>(chunk));
    for (int64_t at = 0;;) {
        int64_t n = audio.Read(l.data(), r.data(), at, chunk);
        d.left.insert(d.left.end(), l.begin(), l.begin() + n);
        d.right.insert(d.right.end(), r.begin(), r.begin() + n);
        at += n;
        if (n < chunk)
            break;
    }
    return d;
}

// ffmpeg's decode of the file as interleaved float with `channels` channels.
std::vector<float> Reference(const std::string& path, int channels, TempFolder& folder)
{
    std::string raw = folder / "reference.f32";
    if (!Shell("ffmpeg -v error -y -i " + path + " -map 0:a -ac " + std::to_string(channels) + " -f f32le " + raw))
        return {};
    return wave_test::ReadFloats(raw);
}

}  // namespace

TEST(MovieAudio, FullDecodeAndBlockReadsMatchFfmpeg)
{
    TempFolder folder;
    struct {
        const char* name;
        std::string ffmpegArgs;
        int channels;
        float tolerance;  // 0: block reads equal the full decode; else a bound on their relative RMS error
    } const cases[] = {
        {"aac stereo, moov last", "-ac 2 -c:a aac -b:a 128k -aac_pns 0", 2, 0},
        {"aac mono, moov first", "-ac 1 -c:a aac -aac_pns 0 -movflags +faststart", 1, 0},
        {"aac 5.1 mixed down, 48 kHz", "-ac 6 -ar 48000 -c:a aac -aac_pns 0", 2, 0},
        {"aac with noise substitution", "-ac 2 -c:a aac -b:a 64k", 2, 0.05f},
        {"alac stereo", "-ac 2 -c:a alac", 2, 0},
        {"alac 24-bit mono", "-ac 1 -c:a alac -sample_fmt s32p", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder / "song.m4a";
        ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.6*sin(2*PI*(200+300*t)*t)+0.2*sin(2*PI*3000*t)"
                          ":s=44100:d=2.3' " +
                          c.ffmpegArgs + " " + path));
        std::vector<float> reference = Reference(path, c.channels, folder);
        ASSERT_FALSE(reference.empty());
        size_t decoded = reference.size() / size_t(c.channels);

        platform::MovieAudio audio;
        ASSERT_TRUE(audio.Open(path.c_str()));
        ASSERT_TRUE(audio.HasAudio());
        EXPECT_EQ(audio.GetChannels(), c.channels);
        // ffmpeg's tool also decodes the encoder's padding after the container's duration.
        size_t frames = size_t(audio.GetFrameCount());
        EXPECT_EQ(frames, size_t(std::lround(2.3 * (c.ffmpegArgs.find("48000") != std::string::npos ? 48000 : 44100))));
        ASSERT_LE(frames, decoded);
        EXPECT_LT(decoded - frames, 2048u);
        Decoded full = DecodeAll(audio, 4000);
        EXPECT_FALSE(audio.HasDecodeError());
        ASSERT_EQ(full.left.size(), frames);
        float worst = 0;
        for (size_t i = 0; i < frames; ++i) {
            worst = std::max(worst, std::fabs(full.left[i] - reference[i * size_t(c.channels)]));
            worst =
                std::max(worst, std::fabs(full.right[i] - reference[i * size_t(c.channels) + size_t(c.channels - 1)]));
        }
        EXPECT_LE(worst, 1e-6f);

        // Blocks at random frames, in random order, and one running past the end.
        std::mt19937 random(7);
        std::vector<float> l(5159), r(5159);
        for (int i = 0; i < 12; ++i) {
            int64_t at = int64_t(random() % frames);
            if (i == 11)
                at = int64_t(frames) - 100;
            int64_t n = audio.Read(l.data(), r.data(), at, 5159);
            ASSERT_EQ(n, std::min<int64_t>(5159, int64_t(frames) - at)) << "at " << at;
            double error = 0, signal = 0;
            for (int64_t k = 0; k < n; ++k) {
                float a = full.left[size_t(at + k)], b = full.right[size_t(at + k)];
                if (c.tolerance == 0) {
                    ASSERT_EQ(l[size_t(k)], a) << "at " << at << " + " << k;
                    ASSERT_EQ(r[size_t(k)], b) << "at " << at << " + " << k;
                }
                error += double(l[size_t(k)] - a) * (l[size_t(k)] - a) + double(r[size_t(k)] - b) * (r[size_t(k)] - b);
                signal += double(a) * a + double(b) * b;
            }
            EXPECT_LE(std::sqrt(error / std::max(signal, 1e-9)), c.tolerance) << "at " << at;
        }
    }
}

TEST(MovieAudio, DamagedAndForeignFilesGiveAStatus)
{
    TempFolder folder;
    std::string good = folder / "good.m4a";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=d=2 -c:a aac " + good));
    std::vector<uint8_t> bytes = ReadFile(good);

    std::string text = folder / "text.m4a";
    WriteFile(text, std::vector<uint8_t>(4000, 'x'));
    platform::MovieAudio audio;
    EXPECT_FALSE(audio.Open(text.c_str()));
    std::vector<float> l(1000), r(1000);
    EXPECT_EQ(audio.Read(l.data(), r.data(), 0, 1000), 0);

    // Media data cut short (the movie atom is last here, so it survives... in the faststart form).
    std::string faststart = folder / "fast.m4a";
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f lavfi -i sine=d=2 -c:a aac -movflags +faststart " + faststart));
    std::vector<uint8_t> fast = ReadFile(faststart);
    fast.resize(fast.size() / 2);
    std::string cut = folder / "cut.m4a";
    WriteFile(cut, fast);
    ASSERT_TRUE(audio.Open(cut.c_str()));
    ASSERT_TRUE(audio.HasAudio());
    int64_t frames = audio.GetFrameCount();
    ASSERT_GT(frames, 60000);
    std::vector<float> all(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    int64_t got = audio.Read(all.data(), right.data(), 0, frames);
    EXPECT_LT(got, frames);  // the short read is reported, not padded
    EXPECT_GT(got, 0);
    // Reading from inside the missing half delivers nothing.
    EXPECT_EQ(audio.Read(l.data(), r.data(), frames - 2000, 1000), 0);
}
