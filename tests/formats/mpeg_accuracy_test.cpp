// Our decoder against libmpg123 on files made by lame, ffmpeg and twolame: sample for sample within the
// full-accuracy bounds, and frame for frame against ffprobe's count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/formats/mpeg_test_support.h"

using namespace mpegtest;

namespace {

struct AccuracyCase {
    const char* name;
    const char* signal;  // sox synth arguments
    int rate;
    int channels;
    const char* encoder;  // "lame ...", "ffmpeg ..." or "twolame ..." options; %s in, %s out
    bool expectShortBlocks;
    // Free format, which ffprobe cannot count. libmpg123 gives layer II free format at 44.1 and 32 kHz the
    // allocation table of 48 kHz, which the encoder did not use: the reference there is the same encoder at
    // the same bitrate with its bitrate index set, whose audio bits are the same.
    bool freeFormat = false;
    const char* referenceEncoder = nullptr;
};

const char* const kSweep = "synth 1 sine 100-8000 sine 8000-100 gain -6";
// White noise comes out of a band-limited codec with higher peaks than it went in with: -10 dB keeps it
// from clipping.
const char* const kNoise = "synth 1 whitenoise gain -10";
const char* const kBeat = "synth 1 square 3 sine 440 remix 1,2 1,2 gain -9";

const AccuracyCase kCases[] = {
    // MPEG-1 layer III
    {"L3_44k_joint_cbr", kSweep, 44100, 2, "lame --quiet -b 128 -m j %s %s", false},
    {"L3_48k_stereo_cbr", kNoise, 48000, 2, "lame --quiet -b 192 -m s %s %s", false},
    {"L3_32k_mono_cbr", kSweep, 32000, 1, "lame --quiet -b 64 -m m %s %s", false},
    {"L3_44k_joint_vbr", kBeat, 44100, 2, "lame --quiet -V 2 -m j %s %s", true},
    {"L3_32k_stereo_vbr", kNoise, 32000, 2, "lame --quiet -V 4 -m s %s %s", false},
    {"L3_48k_joint_vbr", kBeat, 48000, 2, "lame --quiet -V 0 -m j %s %s", true},
    // lame -p: a CRC after each header; the Info frame's tag stays where it would be without one
    {"L3_44k_joint_crc", kBeat, 44100, 2, "lame --quiet -p -b 128 -m j %s %s", true},
    // MPEG-2 layer III
    {"L3_22k_joint_cbr", kSweep, 22050, 2, "lame --quiet -b 64 -m j %s %s", false},
    {"L3_24k_stereo_cbr", kNoise, 24000, 2, "lame --quiet -b 96 -m s %s %s", false},
    {"L3_16k_mono_cbr", kSweep, 16000, 1, "lame --quiet -b 32 -m m %s %s", false},
    {"L3_24k_joint_vbr", kBeat, 24000, 2, "lame --quiet -V 2 -m j %s %s", true},
    {"L3_16k_stereo_vbr", kNoise, 16000, 2, "lame --quiet -V 4 -m s %s %s", false},
    {"L3_22k_mono_vbr", kBeat, 22050, 1, "lame --quiet -V 2 -m m %s %s", true},
    // Layer II
    {"L2_44k_stereo", kSweep, 44100, 2, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 192k -f mp2 %s", false},
    {"L2_48k_mono", kNoise, 48000, 1, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 96k -f mp2 %s", false},
    {"L2_24k_stereo", kSweep, 24000, 2, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 64k -f mp2 %s", false},
    {"L2_16k_mono", kBeat, 16000, 1, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 32k -f mp2 %s", false},
    {"L2_44k_joint_crc", kSweep, 44100, 2, "twolame --quiet -m j -p -b 192 %s %s", false},
    {"L2_32k_dual", kSweep, 32000, 2, "twolame --quiet -m d -b 192 %s %s", false},
    // Free format: the frame size comes from the distance between headers
    {"L3_44k_free_320", kBeat, 44100, 2, "lame --quiet --freeformat -b 320 -m j %s %s", true, true},
    {"L3_32k_free_640", kNoise, 32000, 2, "lame --quiet --freeformat -b 640 -m s %s %s", false, true},
    {"L3_22k_free_mono", kSweep, 22050, 1, "lame --quiet --freeformat -b 100 -m m %s %s", false, true},
    {"L2_44k_free", kSweep, 44100, 2, "twolame --quiet --freeformat -b 256 %s %s", false, true,
     "twolame --quiet -b 256 %s %s"},
    {"L2_48k_free_mono", kNoise, 48000, 1, "twolame --quiet --freeformat -m m -b 200 %s %s", false, true},
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class MpegAccuracyTest : public ::testing::TestWithParam<AccuracyCase> {};

// Frames that ffprobe's demuxer finds (-count_packets). Its -count_frames counts decoded frames after
// ffmpeg's gapless trimming, which drops a whole 576-sample MPEG-2 frame that lies inside lame's encoder delay;
// our decoder, like libmpg123 with gapless processing off, keeps every frame.
int FfprobeFrameCount(const std::string& path)
{
    std::string out = Capture(
        "ffprobe -v error -select_streams a:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
        path + "'");
    return atoi(out.c_str());
}

TEST_P(MpegAccuracyTest, MatchesReferenceDecoder)
{
    const AccuracyCase& c = GetParam();
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string wav = folder.File("in.wav");
    std::string encoded = folder.File("out.mp3");
    ASSERT_TRUE(RunCommand("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " " + wav +
                           " " + c.signal + " 2>/dev/null"))
        << "sox is needed (scripts/packages.txt)";
    char command[1024];
    snprintf(command, sizeof command, c.encoder, wav.c_str(), encoded.c_str());
    ASSERT_TRUE(RunCommand(std::string(command) + " >/dev/null 2>&1")) << command;

    std::string referenceFile = encoded;
    if (c.referenceEncoder) {
        referenceFile = folder.File("reference.mp3");
        snprintf(command, sizeof command, c.referenceEncoder, wav.c_str(), referenceFile.c_str());
        ASSERT_TRUE(RunCommand(std::string(command) + " >/dev/null 2>&1")) << command;
    }

    Decoded ours = DecodeOurs(ReadFile(encoded));
    Decoded reference = DecodeReference(referenceFile);
    ASSERT_FALSE(reference.samples.empty());
    EXPECT_EQ(ours.channels, reference.channels);
    EXPECT_EQ(ours.sampleRate, reference.sampleRate);
    EXPECT_EQ(ours.samples.size(), reference.samples.size());
    if (!c.freeFormat) {
        EXPECT_EQ(ours.audioFrames, FfprobeFrameCount(encoded));
    }
    EXPECT_EQ(ours.silencedFrames, 0);
    EXPECT_TRUE(ours.corruptMessage.empty()) << ours.corruptMessage;
    // lame writes its Xing/Info frame first when the frame is large enough to hold the tag.
    std::vector<uint8_t> bytes = ReadFile(encoded);
    std::string head(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
    bool hasTag = head.find("Xing") != std::string::npos || head.find("Info") != std::string::npos;
    EXPECT_EQ(ours.firstFrameIsInfo, hasTag);
    EXPECT_EQ(ours.infoFrames, hasTag ? 1 : 0);
    if (c.expectShortBlocks) {
        EXPECT_GT(ours.layer3.shortBlocks, 0u);
    }

    // The bounds hold for signals that do not clip.
    float peak = 0;
    for (float v : reference.samples)
        peak = std::fmax(peak, std::fabs(v));
    ASSERT_LT(peak, 1.0f);
    Difference d = Compare(ours.samples, reference.samples);
    printf("[ accuracy ] %-20s rms %.3g  max %.3g  frames %d\n", c.name, d.rms, d.max, ours.audioFrames);
    EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
    EXPECT_LE(d.max, std::ldexp(1.0, -14));
}

INSTANTIATE_TEST_SUITE_P(Files, MpegAccuracyTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccuracyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MpegChannelModeTest, FramesOfEveryModeDecodeIntoTheStreamLayout)
{
    // One stream made of segments encoded in different channel modes. The layout is the first frame's: a
    // stereo stream puts mono frames on both sides (as libmpg123 does with forced stereo), a mono stream
    // mixes two-channel frames into one.
    struct Case {
        const char* name;
        const char* encoder;  // %s mode, %s in, %s out
        std::vector<const char*> modes;
    } cases[] = {
        {"layer3_stereo", "lame --quiet -t -b 128 -m %s %s %s", {"s", "m", "j", "d", "m", "s"}},
        {"layer3_mono", "lame --quiet -t -b 128 -m %s %s %s", {"m", "j", "m", "s"}},
        {"layer2_stereo", "twolame --quiet -b 192 -m %s %s %s", {"s", "m", "j", "d"}},
        {"layer2_mono", "twolame --quiet -b 192 -m %s %s %s", {"m", "d", "s"}},
    };
    TempFolder folder;
    const std::string wav = folder.File("in.wav");
    ASSERT_TRUE(RunCommand("sox -n -r 44100 -c 2 " + wav + " synth 0.4 sine 300-3000 square 110 gain -12 2>/dev/null"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> stream;
        for (const char* mode : c.modes) {
            char command[1024];
            const std::string part = folder.File("part.mp3");
            snprintf(command, sizeof command, c.encoder, mode, wav.c_str(), part.c_str());
            ASSERT_TRUE(RunCommand(std::string(command) + " >/dev/null 2>&1")) << command;
            std::vector<uint8_t> bytes = ReadFile(part);
            stream.insert(stream.end(), bytes.begin(), bytes.end());
        }
        const std::string path = folder.File("modes.mp3");
        ASSERT_TRUE(WriteFile(path, stream));
        Decoded ours = DecodeOurs(stream);
        Decoded reference = DecodeReference(path, true);
        EXPECT_EQ(ours.silencedFrames, 0);
        EXPECT_TRUE(ours.corruptMessage.empty()) << ours.corruptMessage;
        const bool mono = c.modes[0][0] == 'm';
        ASSERT_EQ(ours.channels, mono ? 1 : 2);
        std::vector<float> expected = reference.samples;
        if (mono) {
            for (size_t i = 0; i < expected.size() / 2; ++i)
                expected[i] = 0.5f * (reference.samples[2 * i] + reference.samples[2 * i + 1]);
            expected.resize(expected.size() / 2);
        }
        ASSERT_EQ(ours.samples.size(), expected.size());
        Difference d = Compare(ours.samples, expected);
        printf("[ modes    ] %-20s rms %.3g  max %.3g\n", c.name, d.rms, d.max);
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
    }
}

}  // namespace
