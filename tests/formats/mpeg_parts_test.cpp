// The decoder's parts on their own: synthesis filter bank, CRC, header parsing, the frame bitstream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/mpeg_decoder.h"
#include "formats/mpeg/mpeg_tables.h"
#include "formats/mpeg/polyphase_synthesis.h"
#include "tests/formats/mpeg_test_support.h"

namespace {

// The standard's synthesis flow, written out directly: 1024-value V shift register, matrixing with
// N[i][k] = cos((16 + i)(2k + 1) pi / 64), the U vector and the window D.
class DirectSynthesis {
public:
    DirectSynthesis()
    {
        for (int i = 0; i < 512; ++i) {
            int tap = i <= 256 ? i : 512 - i;
            m_d[i] = mpeg::kSynthesisPrototype[tap] / 65536.0 * (((i / 64) & 1) ? -1 : 1);
        }
    }
    void Compute(const float* s, double* out)
    {
        memmove(m_v + 64, m_v, sizeof(double) * 960);
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += cos((16 + i) * (2 * k + 1) * M_PI / 64) * s[k];
            m_v[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                u[i * 64 + j] = m_v[i * 128 + j];
                u[i * 64 + 32 + j] = m_v[i * 128 + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += u[j + 32 * i] * m_d[j + 32 * i];
            out[j] = sum;
        }
    }

private:
    double m_v[1024] = {};
    double m_d[512];
};

TEST(PolyphaseSynthesisTest, EqualsTheStandardsDirectFlow)
{
    PolyphaseSynthesis fast;
    DirectSynthesis direct;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-0.05f, 0.05f);
    double worst = 0;
    for (int step = 0; step < 40; ++step) {  // more than the 16 slots of the ring
        float s[32];
        for (float& v : s)
            v = value(random);
        for (int sb = 0; sb < 32; ++sb)
            fast.InputSample(s[sb], sb);
        float out[32];
        double expected[32];
        EXPECT_EQ(fast.ComputeSamples(out), 32);
        direct.Compute(s, expected);
        for (int j = 0; j < 32; ++j)
            worst = std::fmax(worst, std::fabs(out[j] - expected[j]));
    }
    EXPECT_LT(worst, 2e-6);
}

TEST(PolyphaseSynthesisTest, SilenceClampingAndNonFiniteInput)
{
    PolyphaseSynthesis filter;
    float out[32];
    for (int step = 0; step < 20; ++step) {
        filter.ComputeSamples(out);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
    }
    // Far past full scale: the output stops exactly at +-1.
    PolyphaseSynthesis loud;
    bool sawPlus = false, sawMinus = false;
    for (int step = 0; step < 20; ++step) {
        for (int sb = 0; sb < 32; ++sb)
            loud.InputSample(sb % 2 ? 40.0f : -40.0f, sb);
        loud.ComputeSamples(out);
        for (float v : out) {
            ASSERT_LE(std::fabs(v), 1.0f);
            sawPlus |= v == 1.0f;
            sawMinus |= v == -1.0f;
        }
    }
    EXPECT_TRUE(sawPlus && sawMinus);
    EXPECT_FALSE(loud.IsCorrupt());

    // An infinity or NaN counts as 0 in its subband and marks the filter.
    PolyphaseSynthesis a, b;
    float outA[32], outB[32];
    for (int sb = 0; sb < 32; ++sb) {
        a.InputSample(sb == 5 ? std::numeric_limits<float>::infinity() : 0.01f * sb, sb);
        b.InputSample(sb == 5 ? 0.0f : 0.01f * sb, sb);
    }
    a.ComputeSamples(outA);
    b.ComputeSamples(outB);
    EXPECT_EQ(memcmp(outA, outB, sizeof outA), 0);
    EXPECT_TRUE(a.IsCorrupt());
    float nan[32];
    for (float& v : nan)
        v = std::numeric_limits<float>::quiet_NaN();
    PolyphaseSynthesis c;
    c.InputSamples(nan);
    c.ComputeSamples(outA);
    for (float v : outA)
        EXPECT_EQ(v, 0.0f);
    EXPECT_TRUE(c.IsCorrupt());
}

// Rows computed in batches give exactly the samples and state of rows fed one at a time: batches of 8, a
// part batch, one row, across the ring's wrap, with a NaN in one row and loud rows that clamp.
TEST(PolyphaseSynthesisTest, RowsInBatchesEqualRowByRow)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-0.3f, 0.3f);
    constexpr int kRows = 45;
    alignas(32) float rows[kRows][32];
    for (auto& row : rows)
        for (float& v : row)
            v = value(random);
    rows[13][7] = std::numeric_limits<float>::quiet_NaN();
    for (float& v : rows[30])
        v *= 200.0f;
    PolyphaseSynthesis single, batched;
    std::vector<float> expected(kRows * 32), got(kRows * 32);
    for (int r = 0; r < kRows; ++r) {
        single.InputSamples(rows[r]);
        single.ComputeSamples(expected.data() + r * 32);
    }
    int done = 0;
    for (int count : {18, 1, 12, 14}) {
        batched.ComputeRows(rows + done, count, got.data() + done * 32);
        done += count;
    }
    ASSERT_EQ(done, kRows);
    EXPECT_EQ(memcmp(expected.data(), got.data(), expected.size() * sizeof(float)), 0);
    EXPECT_TRUE(batched.IsCorrupt());
    // The state carries on alike.
    float a[32], b[32];
    single.ComputeSamples(a);
    float zero[1][32] = {};
    batched.ComputeRows(zero, 1, b);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
}

TEST(FrameHeaderTest, CrcSixteenOfTheStandard)
{
    uint16_t crc = 0xFFFF;
    for (const char* p = "123456789"; *p; ++p)
        AddCrcBits(&crc, static_cast<uint8_t>(*p), 8);
    EXPECT_EQ(crc, 0xAEE7);  // CRC-16, polynomial 0x8005, initial 0xFFFF
}

struct HeaderCase {
    uint32_t word;
    bool accepted;
    int layer, version, sampleRate, bitrate, frameBytes, subbands;
};

TEST(FrameHeaderTest, ParsesSizesAndRefusesWhatIsNotDecoded)
{
    const HeaderCase cases[] = {
        // MPEG-1 layer III 128 kbps 44.1 kHz, without and with padding.
        {0xFFFB9000, true, 3, 1, 44100, 128000, 417, 0},
        {0xFFFB9200, true, 3, 1, 44100, 128000, 418, 0},
        // MPEG-2 layer III 64 kbps 24 kHz: 72 x b / r.
        {0xFFF38400, true, 3, 0, 24000, 64000, 192, 0},
        // MPEG-2 layer II 64 kbps 24 kHz: 144 x b / r, as measured in ffmpeg's files (not halved).
        {0xFFF58400, true, 2, 0, 24000, 64000, 384, 30},
        // MPEG-1 layer II 192 kbps 48 kHz stereo: 27 subbands.
        {0xFFFDA400, true, 2, 1, 48000, 192000, 576, 27},
        // MPEG-1 layer II 64 kbps stereo at 32 kHz: 32 kbps per channel, 12 subbands.
        {0xFFFD4800, true, 2, 1, 32000, 64000, 288, 12},
        // MPEG-1 layer I 384 kbps 48 kHz: (12 x b / r) x 4.
        {0xFFFFC400, true, 1, 1, 48000, 384000, 384, 32},
        {0xFFE39000, false, 0, 0, 0, 0, 0, 0},  // MPEG-2.5 (11-bit sync)
        {0xFFFB0000, false, 0, 0, 0, 0, 0, 0},  // free format
        {0xFFFBF000, false, 0, 0, 0, 0, 0, 0},  // bitrate index 15
        {0xFFFB9C00, false, 0, 0, 0, 0, 0, 0},  // sample-rate index 3
        {0xFFF99000, false, 0, 0, 0, 0, 0, 0},  // layer bits 00
        {0xFFFB9002, false, 0, 0, 0, 0, 0, 0},  // emphasis 2
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        FrameHeader h;
        ASSERT_EQ(h.Parse(c.word), c.accepted);
        if (!c.accepted)
            continue;
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.sampleRate, c.sampleRate);
        EXPECT_EQ(h.bitrate, c.bitrate);
        EXPECT_EQ(h.frameSize + 4, c.frameBytes);
        if (c.layer != 3) {
            EXPECT_EQ(h.subbandCount, c.subbands);
        }
    }
}

// A stream of identical frames with a given header word and body filler.
std::vector<uint8_t> FramesOf(uint32_t word, int count, uint8_t filler)
{
    FrameHeader h;
    EXPECT_TRUE(h.Parse(word));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(word >> 24);
        bytes.push_back((word >> 16) & 255);
        bytes.push_back((word >> 8) & 255);
        bytes.push_back(word & 255);
        bytes.insert(bytes.end(), static_cast<size_t>(h.frameSize), filler);
    }
    return bytes;
}

TEST(BitstreamTest, BitsPastTheFrameBodyReadAsZero)
{
    // A 32-byte layer I frame whose body is all ones, then the end of the source.
    std::vector<uint8_t> bytes = FramesOf(0xFFFF1400, 1, 0xFF);
    Ibitstream stream(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()));
    FrameHeader header;
    uint16_t* crc;
    ASSERT_TRUE(header.Read(&stream, &crc, 0));
    ASSERT_EQ(header.frameSize, 28);
    // The inline reader gives the same bits from where the stream stands, without moving it.
    FrameBitReader reader(stream);
    EXPECT_EQ(reader.GetBits(3), 7u);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(reader.GetBits(32), 0xFFFFFFFFu);
    EXPECT_EQ(reader.GetBits(32), 0xFFFFFFF8u);  // the last 29 bits of the body, then 0 however far it reads
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(reader.GetBits(32), 0u);
    EXPECT_EQ(stream.BitPosition(), 0);
    uint32_t ones = 0;
    for (int i = 0; i < 14; ++i)
        ones += stream.GetBits(16) == 0xFFFF;
    EXPECT_EQ(ones, 14u);
    EXPECT_EQ(stream.GetBits(1), 0u);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(stream.GetBits(32), 0u);
    EXPECT_EQ(stream.BitPosition(), 28 * 8);
    EXPECT_FALSE(header.Read(&stream, &crc, 0));  // end of source
}

TEST(BitstreamTest, SkipsId3TagRefusesMpeg25AndSizesFreeFormat)
{
    std::vector<uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0};  // 128-byte tag
    bytes.resize(10 + 128, 0xFF);                                       // tag body full of sync-like bytes
    std::vector<uint8_t> frames = FramesOf(0xFFFB9000, 3, 0);
    bytes.insert(bytes.end(), frames.begin(), frames.end());
    MpegStreamSummary summary;
    ASSERT_TRUE(ProbeMpegStream(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()), &summary));
    EXPECT_EQ(summary.firstFrameOffset, 138);
    EXPECT_EQ(summary.layer, 3);

    // Flag 0x10 announces a 10-byte footer only from version 2.4 on; in 2.3 the bit is undefined and the
    // audio starts right after the stated size.
    for (int version : {3, 4}) {
        SCOPED_TRACE(version);
        std::vector<uint8_t> tagged = {'I', 'D', '3', uint8_t(version), 0, 0x10, 0, 0, 0, 20};
        tagged.resize(version == 4 ? 40 : 30, 0);
        if (version == 4)
            memcpy(tagged.data() + 30, "3DI\x04\x00\x10\x00\x00\x00\x14", 10);
        tagged.insert(tagged.end(), frames.begin(), frames.end());
        ASSERT_TRUE(ProbeMpegStream(std::make_unique<MemoryByteSource>(tagged.data(), tagged.size()), &summary));
        EXPECT_EQ(summary.firstFrameOffset, version == 4 ? 40 : 30);
        EXPECT_EQ(mpegtest::DecodeOurs(tagged).audioFrames, 3);
    }

    std::vector<uint8_t> mpeg25 = FramesOf(0xFFFB9000, 4, 0);
    for (size_t i = 0; i < mpeg25.size(); i += 417)
        mpeg25[i + 1] = 0xE3;  // 11-bit sync, MPEG-2.5
    EXPECT_FALSE(ProbeMpegStream(std::make_unique<MemoryByteSource>(mpeg25.data(), mpeg25.size()), &summary));

    // Free format: the frame size is the distance to the next header of the stream, kept for the stream;
    // a padded frame is one byte longer. A header of another mode family inside a frame starts none.
    std::vector<uint8_t> free(2001, 0);
    std::vector<int32_t> expected;
    for (size_t at = 0, i = 0; at < free.size(); ++i) {
        const bool padded = i == 3;
        free[at] = 0xFF, free[at + 1] = 0xFB, free[at + 2] = padded ? 0x02 : 0x00;
        free[at + 50] = 0xFF, free[at + 51] = 0xFB, free[at + 53] = 0xC0;
        expected.push_back(padded ? 97 : 96);
        at += padded ? 101 : 100;
    }
    ASSERT_TRUE(ProbeMpegStream(std::make_unique<MemoryByteSource>(free.data(), free.size()), &summary));
    EXPECT_EQ(summary.layer, 3);
    Ibitstream stream(std::make_unique<MemoryByteSource>(free.data(), free.size()));
    FrameHeader header;
    uint16_t* crc;
    std::vector<int32_t> sizes;
    while (header.Read(&stream, &crc, 0)) {
        sizes.push_back(header.frameSize);
        EXPECT_EQ(header.bitrate, (header.padding ? 101 : 100) * 8 * 44100 / 1152);
    }
    EXPECT_EQ(sizes, expected);
}

TEST(BitstreamTest, AStreamStartsWithAHeaderThatAnotherFollows)
{
    // Bytes that look like one header are no stream: the first header counts when a header of the same
    // stream, the end of the data or a trailing tag follows its frame, as in the frame walk.
    auto lone = [](std::vector<uint8_t> after) {
        std::vector<uint8_t> bytes = FramesOf(0xFFFB9000, 1, 0);
        bytes.insert(bytes.end(), after.begin(), after.end());
        return bytes;
    };
    std::vector<uint8_t> id3v1 = {'T', 'A', 'G'};
    id3v1.resize(128, ' ');
    std::vector<uint8_t> ape = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    ape.resize(64, 0);
    std::vector<uint8_t> lateId3v1 = id3v1;
    lateId3v1.resize(300, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool stream;
        int frames;
    };
    const Case cases[] = {
        {"two frames", FramesOf(0xFFFB9000, 2, 0), true, 2},
        {"one frame alone", lone({}), true, 1},
        {"one frame and an ID3v1 tag", lone(id3v1), true, 1},
        {"one frame and an APE tag", lone(ape), true, 1},
        {"one frame and other bytes", lone(std::vector<uint8_t>(145, 0x5A)), false, 0},
        {"one frame and TAG not at the end", lone(lateId3v1), false, 0},
        // One layer II frame of a conformance set's illegal streams, followed by 145 other bytes.
        {"ILL2_overalloc2", mpegtest::ReadFile(NUVIO_SOURCE_DIR "/tests/formats/fixtures/ILL2_overalloc2.bit"), false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MpegStreamSummary summary;
        EXPECT_EQ(ProbeMpegStream(std::make_unique<MemoryByteSource>(c.bytes.data(), c.bytes.size()), &summary),
                  c.stream);
        EXPECT_EQ(mpegtest::DecodeOurs(c.bytes).audioFrames, c.frames);
    }
}

// Encoder info frames are found where the side information ends for the frame's version and mode.
TEST(BitstreamTest, InfoFramesAtTheSideInformationOffset)
{
    struct Case {
        uint32_t word;
        int offset;  // after the 4 header bytes
        const char* tag;
        bool info;
    };
    const Case cases[] = {
        {0xFFFB9000, 32, "Xing", true},   // MPEG-1 stereo
        {0xFFFB90C0, 17, "Info", true},   // MPEG-1 mono
        {0xFFF38400, 17, "Xing", true},   // MPEG-2 stereo
        {0xFFF384C0, 9, "Info", true},    // MPEG-2 mono
        {0xFFFB90C0, 32, "Xing", false},  // a stereo offset in a mono frame is audio data
        {0xFFFA9000, 32, "Info", true},   // with a CRC: where lame writes it, as without one
        {0xFFFA9000, 34, "Xing", true},   // with a CRC: after it
        {0xFFF38400, 32, "VBRI", true},   // VBRI sits 32 bytes after the header in every frame
        {0xFFFD4800, 32, "Xing", false},  // not looked for in layer II
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.tag);
        std::vector<uint8_t> bytes = FramesOf(c.word, 2, 0);
        memcpy(bytes.data() + 4 + c.offset, c.tag, 4);
        Ibitstream stream(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()));
        FrameHeader header;
        uint16_t* crc;
        ASSERT_TRUE(header.Read(&stream, &crc, 0));
        EXPECT_EQ(stream.IsInfoFrame(), c.info);
        ASSERT_TRUE(header.Read(&stream, &crc, 0));
        EXPECT_FALSE(stream.IsInfoFrame());
    }
}

}  // namespace
