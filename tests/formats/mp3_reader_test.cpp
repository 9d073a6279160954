// The MP3 reader: reads at any position give exactly what a decode from the start gives there (and
// agree with libmpg123), contiguous reads never seek, reads past the end or without an index deliver
// nothing, and an index out of step with the file is noticed and rebuilt.
#include "formats/mp3_buffer_reader.h"
#include "formats/mpeg/frame_header.h"

#include "tests/formats/mp3_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace mp3test;

namespace {

class Mp3ReaderTest : public ::testing::Test {
protected:
    mpegtest::TempFolder folder;
};

// Planar reads of the reader, interleaved like the reference decodes (mono: one value a frame).
std::vector<float> Read(CMp3BufferReader* reader, int64_t start, int count, int channels, int* got)
{
    std::vector<float> left(size_t(count), 7.0f), right(size_t(count), 7.0f);
    *got = reader->ReadSplit(left.data(), right.data(), start, count);
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(left[size_t(i)]);
        if (channels == 2)
            out.push_back(right[size_t(i)]);
        else
            EXPECT_EQ(left[size_t(i)], right[size_t(i)]);
    }
    return out;
}

std::vector<float> Part(const std::vector<float>& all, int64_t start, int count, int channels)
{
    std::vector<float> out(size_t(count) * size_t(channels), 0.0f);
    for (int64_t i = 0; i < int64_t(out.size()); ++i) {
        int64_t at = start * channels + i;
        if (at < int64_t(all.size()))
            out[size_t(i)] = all[size_t(at)];
    }
    return out;
}

}  // namespace

TEST_F(Mp3ReaderTest, ReadsAnywhereMatchADecodeFromTheStart)
{
    struct Case {
        const char* name;
        int rate, channels;
        const char* encoder;
    } cases[] = {
        // Low bitrates lean hardest on the bit reservoir.
        {"l3_32k.mp3", 44100, 2, "lame --quiet -b 32 %s %s"},
        {"l3_vbr.mp3", 44100, 2, "lame --quiet -V 0 %s %s"},
        {"l3_mpeg2_mono.mp3", 22050, 1, "lame --quiet -b 24 -m m %s %s"},
        {"l2.mp2", 48000, 2, "ffmpeg -loglevel error -y -i %s -c:a mp2 -b:a 128k -f mp2 %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.File(c.name);
        ASSERT_TRUE(
            MakeFixture(path, c.rate, c.channels, "synth 3 sine 200-6000 square 3 remix 1,2 1,2 gain -9", c.encoder));
        mpegtest::Decoded whole = mpegtest::DecodeOurs(ReadFile(path));
        ASSERT_EQ(whole.channels, c.channels);
        Song song(path);
        ASSERT_TRUE(song.Walk());
        CMp3BufferReader reader(song.info, nullptr, false);
        ASSERT_TRUE(reader.PrepareBuffers());
        const int k = song.info->GetSamplesPerFrame();
        const int64_t total = int64_t(song.info->GetSampleCount());
        ASSERT_EQ(total * c.channels, int64_t(whole.samples.size()));

        // Contiguous reads of odd lengths over the whole song, with no seek.
        for (int64_t at = 0; at < total;) {
            int count = int(std::min<int64_t>(1000, total - at));
            int got = 0;
            ASSERT_EQ(Read(&reader, at, count, c.channels, &got), Part(whole.samples, at, count, c.channels)) << at;
            ASSERT_EQ(got, count);
            at += count;
        }
        EXPECT_EQ(reader.GetSeekCount(), 0u);

        // Reads after seeks: frame starts, mid-frame, far jumps back and forth, the last frame.
        const int64_t starts[] = {5000,      3 * int64_t(k), 1, total / 2 + 17, 2 * int64_t(k) + 391,
                                  total - k, total - 10,     0};
        for (int64_t start : starts) {
            SCOPED_TRACE(start);
            int count = int(std::min<int64_t>(3000, total - start));
            int got = 0;
            EXPECT_EQ(Read(&reader, start, count, c.channels, &got), Part(whole.samples, start, count, c.channels));
            EXPECT_EQ(got, count);
        }
        EXPECT_FALSE(song.info->IsCorrupt()) << song.Corrupt();
    }
}

TEST_F(Mp3ReaderTest, AgreesWithLibmpg123AfterASeek)
{
    std::string path = folder.File("ref.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 3 sine 100-8000 gain -6", "lame --quiet -b 96 %s %s"));
    mpegtest::Decoded reference = mpegtest::DecodeReference(path);
    ASSERT_FALSE(reference.samples.empty());
    Song song(path);
    ASSERT_TRUE(song.Walk());
    CMp3BufferReader reader(song.info, nullptr, false);
    ASSERT_TRUE(reader.PrepareBuffers());
    for (int64_t start : {int64_t(70000), int64_t(12345), int64_t(100000)}) {
        int got = 0;
        std::vector<float> ours = Read(&reader, start, 4096, 2, &got);
        mpegtest::Difference d = mpegtest::Compare(ours, Part(reference.samples, start, 4096, 2));
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0)) << start;
    }
}

TEST_F(Mp3ReaderTest, ContiguousReadsDecodeEachFrameOnce)
{
    std::string path = folder.File("c.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 2 sine 440", "lame --quiet -b 128 %s %s"));
    Song song(path);
    ASSERT_TRUE(song.Walk());
    CMp3BufferReader reader(song.info, nullptr, false);
    ASSERT_TRUE(reader.PrepareBuffers());
    std::vector<float> left(1000), right(1000);
    EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 0, 1000), 1000);
    EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 1000, 1000), 1000);
    // 2000 frames lie in the first two MPEG frames; the opened decoder stands on the first.
    EXPECT_EQ(reader.GetDecodedFrameCount(), 2u);
    EXPECT_EQ(reader.GetSeekCount(), 0u);
    EXPECT_EQ(reader.GetStreamPosition(), 2000);
    // A jump seeks once, pre-rolling a few frames before the one asked for.
    EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 50000, 1000), 1000);
    EXPECT_EQ(reader.GetSeekCount(), 1u);
    EXPECT_LE(reader.GetDecodedFrameCount(), 2u + 8u);
}

TEST_F(Mp3ReaderTest, ReadsThatDeliverNothing)
{
    std::string path = folder.File("n.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 1, "synth 1 sine 440", "lame --quiet -b 64 %s %s"));
    Song song(path);
    auto zeroed = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
    };
    std::vector<float> left(500, 7.0f), right(500, 7.0f);

    {
        // The index is not built yet.
        CMp3BufferReader reader(song.info, nullptr, false);
        EXPECT_FALSE(reader.PrepareBuffers());
        EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 0, 500), 0);
        EXPECT_TRUE(zeroed(left) && zeroed(right));
    }
    ASSERT_TRUE(song.Walk());
    CMp3BufferReader reader(song.info, nullptr, false);
    ASSERT_TRUE(reader.PrepareBuffers());
    const int64_t total = int64_t(song.info->GetSampleCount());
    for (int64_t start : {total, total + 5000}) {
        std::fill(left.begin(), left.end(), 7.0f);
        std::fill(right.begin(), right.end(), 7.0f);
        EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), start, 500), 0);
        EXPECT_TRUE(zeroed(left) && zeroed(right));
    }
    // A read across the end: the frames there, then zeros.
    std::fill(left.begin(), left.end(), 7.0f);
    EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), total - 100, 500), 500);
    EXPECT_TRUE(std::all_of(left.begin() + 100, left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_FALSE(std::all_of(left.begin(), left.begin() + 100, [](float x) { return x == 0.0f; }));
}

TEST_F(Mp3ReaderTest, AFileThatDoesNotOpenReadsAsSilence)
{
    std::string path = folder.File("gone.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 1 sine 440", "lame --quiet -b 128 %s %s"));
    Song song(path);
    ASSERT_TRUE(song.Walk());
    std::remove(path.c_str());
    CMp3BufferReader reader(song.info, nullptr, false);
    EXPECT_FALSE(reader.PrepareBuffers());
    EXPECT_EQ(song.Corrupt(), "Corrupt file: This mp3 is completely invalid and is not playable");
    std::vector<float> left(300, 7.0f), right(300, 7.0f);
    EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 0, 300), 300);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
}

// The song is marked corrupt and kept from the overview only until the walk has repaired the index;
// a song that was corrupt before keeps its message.
TEST_F(Mp3ReaderTest, AnIndexOutOfStepIsRebuilt)
{
    const std::string lostSync = "Corrupt file: This mp3 lost synchronization between the frame index and the frames";
    std::string path = folder.File("s.mp3");
    ASSERT_TRUE(MakeFixture(path, 44100, 2, "synth 2 sine 440", "lame --quiet -b 128 %s %s"));
    mpegtest::Decoded whole = mpegtest::DecodeOurs(ReadFile(path));
    for (bool corruptBefore : {false, true}) {
        SCOPED_TRACE(corruptBefore ? "corrupt before" : "sound before");
        Song song(path);
        ASSERT_TRUE(song.Walk());
        if (corruptBefore)
            song.info->SetCorrupt(true, u"Corrupt file: earlier damage");
        const std::string before = song.Corrupt();
        CMp3BufferReader reader(song.info, nullptr, false);
        ASSERT_TRUE(reader.PrepareBuffers());
        std::vector<float> left(2000), right(2000);
        ASSERT_EQ(reader.ReadSplit(left.data(), right.data(), 0, 2000), 2000);

        // The index now says every frame starts a byte later than it does.
        song.index->SetBaseOffset(song.index->GetBaseOffset() + 1);
        EXPECT_EQ(reader.ReadSplit(left.data(), right.data(), 2000, 1000), 0);
        EXPECT_EQ(song.Corrupt(), corruptBefore ? before : lostSync);
        EXPECT_TRUE(song.info->IsCorrupt());
        EXPECT_TRUE(song.info->HasOverview());
        EXPECT_FALSE(song.info->ArePropertiesKnown());
        EXPECT_FALSE(song.index->IsValid());
        EXPECT_FALSE(reader.IsDecoderOpen());
        EXPECT_EQ(reader.GetStreamPosition(), -1);

        // The walk runs again; the decoder reopens and the next read seeks.
        ASSERT_TRUE(song.Walk());
        EXPECT_EQ(song.info->IsCorrupt(), corruptBefore);
        EXPECT_EQ(song.Corrupt(), before);
        EXPECT_FALSE(song.info->HasOverview());
        ASSERT_TRUE(reader.PrepareBuffers());
        int got = 0;
        EXPECT_EQ(Read(&reader, 2000, 1000, 2, &got), Part(whole.samples, 2000, 1000, 2));
        EXPECT_EQ(got, 1000);
        EXPECT_EQ(reader.GetSeekCount(), 1u);
    }
}

// A stream whose channel mode changes (segments encoded mono, stereo, dual channel and mono again,
// most of its frames mono) plays in stereo, since some of its frames are, and loses no frame: it reads
// like libmpg123's decode with mono frames put on both sides. (Where the mode changes, the first frame
// of the new mode starts from the filter state the old mode left, and the decoders differ there.)
TEST_F(Mp3ReaderTest, AStreamOfChangingChannelModesReadsInStereoWithEveryFrame)
{
    const std::string wav = folder.File("in.wav");
    ASSERT_TRUE(mpegtest::RunCommand("sox -n -r 44100 -c 2 " + wav + " synth 0.5 sine 300-3000 sine 440 gain -12"));
    std::vector<uint8_t> stream;
    std::vector<size_t> firstFrames;  // the first frame of each segment
    size_t frameCount = 0;
    for (const char* mode : {"m", "m", "s", "d", "m", "m", "m"}) {
        const std::string part = folder.File("part.mp3");
        ASSERT_TRUE(mpegtest::RunCommand(std::string("lame --quiet -t -b 128 -m ") + mode + " " + wav + " " + part));
        std::vector<uint8_t> bytes = mpegtest::ReadFile(part);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        firstFrames.push_back(frameCount);
        frameCount += size_t(mpegtest::DecodeOurs(bytes).audioFrames);
    }
    const std::string path = folder.File("modes.mp3");
    ASSERT_TRUE(mpegtest::WriteFile(path, stream));
    mpegtest::Decoded reference = mpegtest::DecodeReference(path, true);
    ASSERT_EQ(reference.channels, 2);
    const int64_t frames = int64_t(reference.samples.size() / 2);
    ASSERT_EQ(size_t(frames), frameCount * 1152);
    Song song(path);
    ASSERT_TRUE(song.Walk());
    EXPECT_TRUE(song.info->IsStereo());
    EXPECT_EQ(int64_t(song.info->GetSampleCount()), frames);
    CMp3BufferReader reader(song.info, nullptr, false);
    ASSERT_TRUE(reader.PrepareBuffers());
    int got = 0;
    std::vector<float> ours = Read(&reader, 0, int(frames), 2, &got);
    EXPECT_EQ(got, frames);
    for (size_t frame = 0; frame < frameCount; ++frame) {
        if (std::find(firstFrames.begin(), firstFrames.end(), frame) != firstFrames.end())
            continue;
        const size_t from = frame * 2304;
        mpegtest::Difference d = mpegtest::Compare(
            std::vector<float>(ours.begin() + long(from), ours.begin() + long(from + 2304)),
            std::vector<float>(reference.samples.begin() + long(from), reference.samples.begin() + long(from + 2304)));
        ASSERT_LE(d.max, std::ldexp(1.0, -14)) << "frame " << frame;
    }
}

// A free-format layer II stream (no bitrate in its headers) reads like the same encoder's stream with
// its bitrate index set: the audio bits are the same. No frame is silenced, also after a seek.
TEST_F(Mp3ReaderTest, AFreeFormatLayerTwoStreamIsDecoded)
{
    struct Case {
        int rate, channels;
        const char* options;
    } cases[] = {{48000, 2, "-b 256"}, {44100, 2, "-b 256 -d"},   {44100, 2, "-b 320 -p -d"},
                 {32000, 2, "-b 192"}, {48000, 1, "-m m -b 128"}, {44100, 2, "-b 384 -E"},
                 {24000, 2, "-b 96"},  {16000, 1, "-m m -b 48"},  {22050, 2, "-m j -b 128 -p"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const std::string wav = folder.File("in.wav");
        ASSERT_TRUE(mpegtest::RunCommand("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                         " " + wav + " synth 1 sine 100-8000 gain -6"));
        const std::string free = folder.File("free.mp3"), fixed = folder.File("fixed.mp3");
        ASSERT_TRUE(
            mpegtest::RunCommand("twolame --quiet --freeformat " + std::string(c.options) + " " + wav + " " + free));
        ASSERT_TRUE(mpegtest::RunCommand("twolame --quiet " + std::string(c.options) + " " + wav + " " + fixed));
        mpegtest::Decoded reference = mpegtest::DecodeReference(fixed);
        ASSERT_EQ(reference.channels, c.channels);
        Song song(free);
        ASSERT_TRUE(song.Walk());
        const int64_t frames = int64_t(reference.samples.size()) / c.channels;
        EXPECT_EQ(int64_t(song.info->GetSampleCount()), frames);
        CMp3BufferReader reader(song.info, nullptr, false);
        ASSERT_TRUE(reader.PrepareBuffers());
        int got = 0;
        std::vector<float> ours = Read(&reader, 0, int(frames), c.channels, &got);
        EXPECT_EQ(got, frames);
        mpegtest::Difference d = mpegtest::Compare(ours, reference.samples);
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
        EXPECT_EQ(song.Corrupt(), "");
        const int64_t from = frames / 3;
        std::vector<float> part = Read(&reader, from, 4096, c.channels, &got);
        EXPECT_EQ(got, 4096);
        d = mpegtest::Compare(part, Part(reference.samples, from, 4096, c.channels));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
    }
}

// A free-format layer II stream whose encoder chose the allocation table by the bitrate per channel (the
// low-rate tables at 48 kbit/s per channel and below): made from twolame's fixed-rate stream by clearing
// the bitrate index and writing each frame's CRC anew. With a CRC, the CRC tells which table the frame was
// written with; without one, the table whose allocation fills the frame. No frame is silenced.
TEST_F(Mp3ReaderTest, AFreeFormatLayerTwoStreamWithTheLowRateTableIsDecoded)
{
    struct Case {
        int rate, channels;
        const char* options;
        int subbands;  // of the table the encoder used
        bool crc;
        bool damage;  // two frames of 0xFF bytes, which fit in their frame with no table
    } cases[] = {{44100, 2, "-m s -b 64", 8, true, false},
                 {48000, 2, "-m s -b 96", 8, true, false},
                 {32000, 2, "-m s -b 96", 12, true, false},
                 {44100, 1, "-m m -b 48", 8, true, false},
                 {44100, 2, "-m s -b 160", 27, true, false},
                 {44100, 2, "-m s -b 64", 8, false, true},
                 {48000, 2, "-m j -b 96", 8, false, false},
                 {32000, 2, "-m s -b 96", 12, false, false},
                 {32000, 1, "-m m -b 32", 12, false, false},
                 {48000, 1, "-m m -b 48", 8, false, false},
                 {44100, 2, "-m s -b 160", 27, false, true},
                 {32000, 2, "-m s -b 192", 30, false, false},
                 {48000, 2, "-m j -b 112", 27, false, false},
                 {44100, 2, "-m s -b 64 -R 300", 8, false, false},
                 {32000, 2, "-m s -b 192 -R 1500", 30, false, false},
                 {48000, 1, "-m m -b 48 -E", 8, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options + std::string(" at ") + std::to_string(c.rate) + (c.crc ? " with CRC" : ""));
        const std::string wav = folder.File("in.wav"), fixed = folder.File("fixed.mp2"), free = folder.File("free.mp2");
        ASSERT_TRUE(mpegtest::RunCommand("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                         " " + wav + " synth 1 sine 100-8000 gain -6"));
        ASSERT_TRUE(mpegtest::RunCommand("twolame --quiet " + std::string(c.crc ? "-p " : "") + c.options + " " + wav +
                                         " " + fixed));
        std::vector<uint8_t> bytes = mpegtest::ReadFile(fixed);
        int frameCount = 0;
        std::vector<std::pair<size_t, size_t>> frames;  // offset, size
        for (size_t at = 0; at + 6 <= bytes.size(); ++frameCount) {
            const uint32_t word = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                  uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
            FrameHeader header;
            ASSERT_TRUE(header.Parse(word));
            ASSERT_EQ(header.protectionBit, c.crc ? 0 : 1);
            frames.push_back({at, size_t(header.frameSize) + 4});
            bytes[at + 2] &= 0x0F;  // free format
            if (!c.crc) {
                at += size_t(header.frameSize) + 4;
                continue;
            }
            size_t bit = (at + 6) * 8;
            auto get = [&](int n) {
                uint32_t v = 0;
                for (int i = 0; i < n; ++i, ++bit)
                    v = v << 1 | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u);
                return v;
            };
            uint16_t crc = 0xFFFF;
            AddCrcBits(&crc, uint32_t(bytes[at + 2]) << 8 | bytes[at + 3], 16);
            // Tables 3-B.2a to d: allocation bits by subband.
            auto allocationBits = [&](int sb) {
                if (c.subbands <= 12)
                    return sb < 2 ? 4 : 3;
                return sb < 11 ? 4 : sb < 23 ? 3 : 2;
            };
            int coded = 0;
            for (int sb = 0; sb < c.subbands; ++sb)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const int n = allocationBits(sb);
                    const uint32_t a = get(n);
                    AddCrcBits(&crc, a, n);
                    coded += a != 0;
                }
            for (int i = 0; i < coded; ++i)
                AddCrcBits(&crc, get(2), 2);
            bytes[at + 4] = uint8_t(crc >> 8);
            bytes[at + 5] = uint8_t(crc);
            at += size_t(header.frameSize) + 4;
        }
        ASSERT_TRUE(mpegtest::WriteFile(free, bytes));
        mpegtest::Decoded reference = mpegtest::DecodeReference(fixed);
        mpegtest::Decoded ours = mpegtest::DecodeOurs(bytes);
        EXPECT_EQ(ours.audioFrames, frameCount);
        EXPECT_EQ(ours.silencedFrames, 0);
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        mpegtest::Difference d = mpegtest::Compare(ours.samples, reference.samples);
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
        Song song(free);
        ASSERT_TRUE(song.Walk());
        EXPECT_EQ(song.Corrupt(), "");
        if (!c.damage)
            continue;
        // Two frames whose contents fit no table are silence, reported while bad frames are counted.
        ASSERT_GT(frames.size(), 12u);
        for (size_t f : {10, 11})
            std::fill(bytes.begin() + long(frames[f].first + 4),
                      bytes.begin() + long(frames[f].first + frames[f].second), uint8_t(0xEE));
        MpegStreamSummary summary;
        ASSERT_TRUE(ProbeMpegStream(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), &summary));
        MpegDecoder decoder;
        ASSERT_TRUE(decoder.Open(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), summary, nullptr));
        decoder.SetCountBadFrames(true);
        std::vector<float> left(1152), right(1152);
        for (size_t f = 0; f < frames.size(); ++f) {
            ASSERT_GT(decoder.DecodeFrame(left.data(), right.data()), 0);
            EXPECT_EQ(decoder.GetLastFrameStatus() == MpegDecoder::FrameStatus::kSilenced, f == 10 || f == 11) << f;
        }
        EXPECT_STREQ(decoder.GetCorruptMessage(), MpegDecoder::kGlitchesMessage);
    }
}

// Layer I frames built here (no Debian encoder writes layer I): the same frames as a free-format stream
// and with their bitrate index set. The free-format stream reads like libmpg123's decode of the other,
// with no frame silenced.
TEST_F(Mp3ReaderTest, AFreeFormatLayerOneStreamIsDecoded)
{
    struct Case {
        bool mpeg1;
        int rateIndex, rate, bitrateIndex, kbps, mode;  // mode 3: mono
        bool crc, padding;
    } cases[] = {
        {true, 1, 48000, 8, 256, 3, false, false}, {true, 2, 32000, 8, 256, 0, true, false},
        {true, 1, 48000, 10, 320, 1, true, false}, {true, 0, 44100, 12, 384, 0, false, true},
        {false, 1, 24000, 9, 144, 3, true, false}, {false, 0, 22050, 13, 224, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, mode " + std::to_string(c.mode));
        const int channels = c.mode == 3 ? 1 : 2;
        const int slots = 12 * c.kbps * 1000 / c.rate;
        std::vector<uint8_t> free, fixed;
        uint32_t x = 88172645u;
        auto next = [&x]() {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (int frame = 0; frame < 40; ++frame) {
            std::vector<bool> bits;
            auto put = [&bits](uint32_t value, int count) {
                for (int i = count - 1; i >= 0; --i)
                    bits.push_back((value >> i) & 1);
            };
            const bool pad = c.padding && frame % 3 != 2;
            const uint32_t word = 0xFFF00000u | (c.mpeg1 ? 1u << 19 : 0u) | 3u << 17 | (c.crc ? 0u : 1u << 16) |
                                  uint32_t(c.rateIndex) << 10 | (pad ? 1u << 9 : 0u) | uint32_t(c.mode) << 6 |
                                  (c.mode == 1 ? 1u << 4 : 0u);  // joint stereo: bound at subband 8
            put(word, 32);
            if (c.crc)
                put(0, 16);
            const int bound = c.mode == 1 ? 8 : 32;
            int allocation[32][2] = {};
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch) {
                    allocation[sb][ch] = sb < 20 ? int(1 + next() % 5) : 0;
                    put(uint32_t(allocation[sb][ch]), 4);
                }
            const size_t allocationEnd = bits.size();
            for (int sb = bound; sb < 32; ++sb)
                allocation[sb][1] = allocation[sb][0];
            for (int sb = 0; sb < 32; ++sb)
                for (int ch = 0; ch < channels; ++ch)
                    if (allocation[sb][ch])
                        put(24 + next() % 30, 6);
            for (int sample = 0; sample < 12; ++sample)
                for (int sb = 0; sb < 32; ++sb)
                    for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
                        if (int a = allocation[sb][ch])
                            put(next() % ((1u << (a + 1)) - 1), a + 1);
            if (c.crc) {
                // CRC-16 (0x8005, from 0xFFFF) of the header's last 16 bits and the allocation.
                uint32_t crc = 0xFFFF;
                for (size_t i = 16; i < allocationEnd; ++i) {
                    if (i == 32)
                        i = 48;
                    const bool top = ((crc >> 15) & 1) != bits[i];
                    crc = (crc << 1) & 0xFFFF;
                    if (top)
                        crc ^= 0x8005;
                }
                for (int i = 0; i < 16; ++i)
                    bits[size_t(32 + i)] = (crc >> (15 - i)) & 1;
            }
            std::vector<uint8_t> bytes(size_t((slots + (pad ? 1 : 0)) * 4), 0);
            ASSERT_LE(bits.size(), bytes.size() * 8);
            for (size_t i = 0; i < bits.size(); ++i)
                if (bits[i])
                    bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
            free.insert(free.end(), bytes.begin(), bytes.end());
            bytes[2] |= uint8_t(c.bitrateIndex << 4);
            fixed.insert(fixed.end(), bytes.begin(), bytes.end());
        }
        const int samples = 40 * 384;
        const std::string freePath = folder.File("free.mp3"), fixedPath = folder.File("fixed.mp3");
        ASSERT_TRUE(mpegtest::WriteFile(freePath, free));
        ASSERT_TRUE(mpegtest::WriteFile(fixedPath, fixed));
        mpegtest::Decoded reference = mpegtest::DecodeReference(fixedPath);
        ASSERT_EQ(reference.channels, channels);
        ASSERT_EQ(reference.samples.size(), size_t(samples * channels));
        Song song(freePath);
        ASSERT_TRUE(song.Walk());
        EXPECT_EQ(song.info->GetSampleCount(), double(samples));
        CMp3BufferReader reader(song.info, nullptr, false);
        ASSERT_TRUE(reader.PrepareBuffers());
        int got = 0;
        std::vector<float> ours = Read(&reader, 0, samples, channels, &got);
        EXPECT_EQ(got, samples);
        mpegtest::Difference d = mpegtest::Compare(ours, reference.samples);
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
        EXPECT_EQ(song.Corrupt(), "");
        float peak = 0;
        for (float v : ours)
            peak = std::max(peak, std::fabs(v));
        EXPECT_GT(peak, 0.01f);
    }
}
