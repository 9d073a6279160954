// Layer I frames built by hand (no Debian tool writes layer I) checked against libmpg123, and damaged
// streams: CRC errors, frames of another layer, missing main data, cut and flipped bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/frame_header.h"
#include "tests/formats/mpeg_test_support.h"

using namespace mpegtest;

namespace {

class BitWriter {
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_bit == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> m_bit);
            m_bit = (m_bit + 1) & 7;
        }
    }
    std::vector<uint8_t> bytes;

private:
    int m_bit = 0;
};

// One random, valid layer I frame at 48 kHz, 448 kbps: random allocations (trimmed to the frame's bits),
// scale factors small enough not to clip, random codes other than the forbidden all-ones.
std::vector<uint8_t> RandomLayer1Frame(std::mt19937& random, int mode, int modeExtension, bool crc)
{
    const uint32_t word = 0xFFFE0000u | (crc ? 0 : 0x10000u) | (14u << 12) | (1u << 10) | (uint32_t(mode) << 6) |
                          (uint32_t(modeExtension) << 4);
    FrameHeader header;
    EXPECT_TRUE(header.Parse(word));
    const int channels = mode == 3 ? 1 : 2;
    const int bound = mode == 1 ? modeExtension * 4 + 4 : 32;
    int allocation[2][32] = {};
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            allocation[ch][sb] = sb < bound || ch == 0 ? int(random() % 15) : allocation[0][sb];
    auto bitsNeeded = [&]() {
        int bits = 32 + (crc ? 16 : 0);
        for (int sb = 0; sb < 32; ++sb) {
            int coded = sb < bound ? channels : 1;
            bits += 4 * coded;
            for (int ch = 0; ch < channels; ++ch)
                if (allocation[ch][sb])
                    bits += 6;
            for (int ch = 0; ch < coded; ++ch)
                if (allocation[ch][sb])
                    bits += 12 * (allocation[ch][sb] + 1);
        }
        return bits;
    };
    while (bitsNeeded() > (header.frameSize + 4) * 8) {
        int sb = int(random() % 32), ch = int(random() % channels);
        allocation[ch][sb] = 0;
        if (sb >= bound)
            allocation[1][sb] = allocation[0][sb];
    }
    BitWriter allocationBits;
    for (int sb = 0; sb < 32; ++sb) {
        int coded = sb < bound ? channels : 1;
        for (int ch = 0; ch < coded; ++ch)
            allocationBits.Put(uint32_t(allocation[ch][sb]), 4);
    }
    BitWriter w;
    w.Put(word, 32);
    if (crc) {
        uint16_t cell = 0xFFFF;
        AddCrcBits(&cell, word, 16);
        for (int sb = 0; sb < 32; ++sb) {
            int coded = sb < bound ? channels : 1;
            for (int ch = 0; ch < coded; ++ch)
                AddCrcBits(&cell, uint32_t(allocation[ch][sb]), 4);
        }
        w.Put(cell, 16);
    }
    for (int sb = 0; sb < 32; ++sb) {
        int coded = sb < bound ? channels : 1;
        for (int ch = 0; ch < coded; ++ch)
            w.Put(uint32_t(allocation[ch][sb]), 4);
    }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                w.Put(20 + random() % 43, 6);
    for (int round = 0; round < 12; ++round)
        for (int sb = 0; sb < 32; ++sb) {
            int coded = sb < bound ? channels : 1;
            for (int ch = 0; ch < coded; ++ch) {
                int bits = allocation[ch][sb] + 1;
                if (allocation[ch][sb])
                    w.Put(uint32_t(random() % ((1u << bits) - 1)), bits);
            }
        }
    w.bytes.resize(static_cast<size_t>(header.frameSize + 4), 0);
    return w.bytes;
}

TEST(Layer1Test, HandBuiltFramesMatchReferenceDecoder)
{
    struct Case {
        int mode, modeExtension;
        bool crc;
    };
    const Case cases[] = {{0, 0, false}, {1, 2, true}, {1, 0, false}, {2, 0, true}, {3, 0, false}};
    std::mt19937 random(11);
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " extension " << c.modeExtension << " crc " << c.crc);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 24; ++i) {
            std::vector<uint8_t> frame = RandomLayer1Frame(random, c.mode, c.modeExtension, c.crc);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        std::string path = folder.File("layer1.mp1");
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        Decoded reference = DecodeReference(path);
        EXPECT_EQ(ours.audioFrames, 24);
        EXPECT_EQ(ours.silencedFrames, 0);
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        Difference d = Compare(ours.samples, reference.samples);
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
    }
}

// A stream of `count` copies of a frame: a header word, then the bits the writer holds, zero-padded to the
// frame's size.
std::vector<uint8_t> Repeat(uint32_t word, const BitWriter& body, int count)
{
    FrameHeader header;
    EXPECT_TRUE(header.Parse(word));
    std::vector<uint8_t> frame = {uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
    frame.insert(frame.end(), body.bytes.begin(), body.bytes.end());
    frame.resize(size_t(header.frameSize + 4), 0);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

// Codes the standard forbids would index past the requantisation tables: such frames are silence.
TEST(ForbiddenCodesTest, Layer1Allocation15AndLayer2GroupedCodePastTheLastLevel)
{
    BitWriter layer1;  // mono: allocation 15 in subband 0, all others 0
    layer1.Put(15, 4);
    Decoded one = DecodeOurs(Repeat(0xFFFFE4C0, layer1, 3));  // layer I, 448 kbps, 48 kHz, mono
    EXPECT_EQ(one.audioFrames, 3);
    EXPECT_EQ(one.silencedFrames, 3);

    BitWriter layer2;  // mono layer II at 192 kbps, 48 kHz: subband 0 has 3 levels (5-bit grouped codes)
    layer2.Put(1, 4);
    for (int sb = 1; sb < 27; ++sb)
        layer2.Put(0, sb < 11 ? 4 : (sb < 23 ? 3 : 2));
    layer2.Put(2, 2);  // one scale factor for the whole frame
    layer2.Put(30, 6);
    layer2.Put(27, 5);  // 27 or more is not a code of three 3-level samples
    Decoded two = DecodeOurs(Repeat(0xFFFDA4C0, layer2, 3));
    EXPECT_EQ(two.audioFrames, 3);
    EXPECT_EQ(two.silencedFrames, 3);
    for (float v : two.samples)
        ASSERT_EQ(v, 0.0f);
}

TEST(ForbiddenCodesTest, OverAllocatedLayer2FrameIsDamagedNotPlayed)
{
    // Mono layer II at 192 kbps, 48 kHz (4608 bits after the header): the largest allocation in every
    // subband asks for about 15000 bits of samples, which no legal frame holds.
    BitWriter over;
    for (int sb = 0; sb < 27; ++sb)
        over.Put(sb < 11 ? 15 : (sb < 23 ? 7 : 3), sb < 11 ? 4 : (sb < 23 ? 3 : 2));
    for (int sb = 0; sb < 27; ++sb)
        over.Put(2, 2);
    for (int sb = 0; sb < 27; ++sb)
        over.Put(20, 6);
    Decoded result = DecodeOurs(Repeat(0xFFFDA4C0, over, 3), 1000000, true);
    EXPECT_EQ(result.audioFrames, 3);
    EXPECT_EQ(result.silencedFrames, 3);
    EXPECT_EQ(result.corruptMessage, MpegDecoder::kGlitchesMessage);
    for (float v : result.samples)
        ASSERT_EQ(v, 0.0f);
}

// Side information of one mono MPEG-1 layer III granule with table 0 in every region.
void PutGranule(BitWriter& w, int part23Length, int bigValues, int count1Table)
{
    w.Put(uint32_t(part23Length), 12);
    w.Put(uint32_t(bigValues), 9);
    w.Put(150, 8);  // global gain
    w.Put(0, 4);    // scalefac_compress: no scale-factor bits
    w.Put(0, 1);    // no window switching
    w.Put(0, 15);   // table_select 0, 0, 0
    w.Put(15, 4);   // region0_count
    w.Put(7, 3);    // region1_count
    w.Put(0, 1);    // preflag
    w.Put(0, 1);    // scalefac_scale
    w.Put(uint32_t(count1Table), 1);
}

TEST(ForbiddenCodesTest, Layer3BigValuesPast576AndQuadrupleAtLine574)
{
    // big_values 300 reaches line 600: the pairs stop at 576, the frame still decodes and the stream is
    // reported as carrying corrupt data.
    BitWriter big;
    big.Put(0, 9);  // main_data_begin
    big.Put(0, 5);  // private bits
    big.Put(0, 4);  // scfsi
    PutGranule(big, 0, 300, 0);
    PutGranule(big, 0, 300, 0);
    Decoded a = DecodeOurs(Repeat(0xFFFB90C0, big, 3));  // 128 kbps, 44.1 kHz, mono
    EXPECT_EQ(a.audioFrames, 3);
    EXPECT_EQ(a.silencedFrames, 0);
    EXPECT_EQ(a.corruptMessage, MpegDecoder::kCorruptDataMessage);

    // 287 pairs end at line 574, then quadruples of table 33 (4 bits each, all-zero bits code 1, 1, 1, 1
    // with four sign bits) start at 574 and would run to 578; the lines stop at 576.
    BitWriter quad;
    quad.Put(0, 9);
    quad.Put(0, 5);
    quad.Put(0, 4);
    PutGranule(quad, 40, 287, 1);
    PutGranule(quad, 40, 287, 1);
    Decoded b = DecodeOurs(Repeat(0xFFFB90C0, quad, 3));
    EXPECT_EQ(b.audioFrames, 3);
    EXPECT_EQ(b.silencedFrames, 0);
    EXPECT_TRUE(b.corruptMessage.empty());
    for (float v : b.samples)
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
}

// Offsets and sizes of the frames of a stream.
struct FrameSpan {
    size_t offset, size;
};
std::vector<FrameSpan> SplitFrames(const std::vector<uint8_t>& bytes)
{
    std::vector<FrameSpan> spans;
    Ibitstream stream(std::make_unique<MemoryByteSource>(bytes.data(), bytes.size()));
    FrameHeader header;
    uint16_t* crc;
    while (header.Read(&stream, &crc, 0))
        spans.push_back({size_t(stream.GetFrameStart()), size_t(header.frameSize + 4)});
    return spans;
}

class DamagedStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder();
        const std::string wav = s_folder->File("in.wav");
        ASSERT_TRUE(RunCommand("sox -n -r 44100 -c 2 " + wav +
                               " synth 1.2 square 3 sine 440 remix 1,2 1,2 gain -9 2>/dev/null"));
        ASSERT_TRUE(RunCommand("lame --quiet -V 2 " + wav + " " + s_folder->File("a.mp3")));
        ASSERT_TRUE(
            RunCommand("twolame --quiet -p -b 192 " + wav + " " + s_folder->File("a.mp2") + " >/dev/null 2>&1"));
        s_mp3 = new std::vector<uint8_t>(ReadFile(s_folder->File("a.mp3")));
        s_mp2 = new std::vector<uint8_t>(ReadFile(s_folder->File("a.mp2")));
    }
    static void TearDownTestSuite()
    {
        delete s_mp3;
        delete s_mp2;
        delete s_folder;
    }
    static TempFolder* s_folder;
    static std::vector<uint8_t>* s_mp3;
    static std::vector<uint8_t>* s_mp2;
};
TempFolder* DamagedStreamTest::s_folder;
std::vector<uint8_t>* DamagedStreamTest::s_mp3;
std::vector<uint8_t>* DamagedStreamTest::s_mp2;

TEST_F(DamagedStreamTest, CrcErrorSilencesOnlyThatFrame)
{
    Decoded clean = DecodeOurs(*s_mp2);
    std::vector<FrameSpan> frames = SplitFrames(*s_mp2);
    ASSERT_GT(frames.size(), 20u);
    std::vector<uint8_t> damaged = *s_mp2;
    damaged[frames[7].offset + 6] ^= 0x10;  // a bit of the first allocation fields, after the checksum
    Decoded result = DecodeOurs(damaged, 1000000, true);
    EXPECT_EQ(result.audioFrames, clean.audioFrames);
    EXPECT_EQ(result.silencedFrames, 1);
    EXPECT_TRUE(result.corruptMessage.empty());  // one CRC error raises no message
    ASSERT_EQ(result.samples.size(), clean.samples.size());
    for (size_t i = 7 * 2304; i < 8 * 2304; ++i)
        ASSERT_EQ(result.samples[i], 0.0f);
    EXPECT_EQ(memcmp(result.samples.data(), clean.samples.data(), 7 * 2304 * sizeof(float)), 0);
}

TEST_F(DamagedStreamTest, ASongOfFramesFailingTheirChecksumIsReportedDamaged)
{
    // An encoder that writes wrong checksums makes every frame fail: the song would play as silence
    // without a word.
    std::vector<FrameSpan> frames = SplitFrames(*s_mp2);
    ASSERT_GT(frames.size(), 20u);
    std::vector<uint8_t> damaged = *s_mp2;
    for (const FrameSpan& frame : frames)
        damaged[frame.offset + 4] ^= 0x5A;  // the checksum word
    Decoded result = DecodeOurs(damaged, 1000000, true);
    EXPECT_EQ(result.audioFrames, int(frames.size()));
    EXPECT_EQ(result.silencedFrames, result.audioFrames);
    EXPECT_EQ(result.corruptMessage, MpegDecoder::kChecksumMessage);
    // Without counting (playback) the frames are silence and nothing is said.
    EXPECT_TRUE(DecodeOurs(damaged).corruptMessage.empty());
}

TEST_F(DamagedStreamTest, AHeaderWithReservedEmphasisCostsOnlyItsFrame)
{
    // Every fourth frame's header gets the reserved emphasis value; the decoder must step over those frames
    // alone, as if they had been cut out, and never lock onto header-like bytes inside the audio data.
    for (const std::vector<uint8_t>* stream : {s_mp2, s_mp3}) {
        std::vector<FrameSpan> frames = SplitFrames(*stream);
        ASSERT_GT(frames.size(), 20u);
        std::vector<uint8_t> damaged = *stream, cut;
        int dropped = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint8_t* from = stream->data() + frames[i].offset;
            if (i % 4 == 3) {
                damaged[frames[i].offset + 3] = uint8_t((damaged[frames[i].offset + 3] & ~3) | 2);
                ++dropped;
            } else {
                cut.insert(cut.end(), from, from + frames[i].size);
            }
        }
        Decoded result = DecodeOurs(damaged);
        Decoded expected = DecodeOurs(cut);
        EXPECT_EQ(result.audioFrames + result.infoFrames, int(frames.size()) - dropped);
        EXPECT_EQ(result.silencedFrames, expected.silencedFrames);
        ASSERT_EQ(result.samples.size(), expected.samples.size());
        EXPECT_EQ(memcmp(result.samples.data(), expected.samples.data(), result.samples.size() * sizeof(float)), 0);
    }
}

TEST_F(DamagedStreamTest, FrameOfAnotherLayerIsSilenceAndReported)
{
    std::vector<FrameSpan> layer2 = SplitFrames(*s_mp2);
    std::vector<FrameSpan> layer3 = SplitFrames(*s_mp3);
    std::vector<uint8_t> mixed(s_mp2->begin(), s_mp2->begin() + long(layer2[10].offset));
    mixed.insert(mixed.end(), s_mp3->begin() + long(layer3[5].offset),
                 s_mp3->begin() + long(layer3[5].offset + layer3[5].size));
    mixed.insert(mixed.end(), s_mp2->begin() + long(layer2[10].offset), s_mp2->end());
    Decoded result = DecodeOurs(mixed);
    EXPECT_EQ(result.audioFrames, int(layer2.size()) + 1);
    EXPECT_EQ(result.silencedFrames, 1);
    EXPECT_EQ(result.corruptMessage, MpegDecoder::kInvalidFramesMessage);
    for (size_t i = 10 * 2304; i < 11 * 2304; ++i)
        ASSERT_EQ(result.samples[i], 0.0f);
}

TEST_F(DamagedStreamTest, MissingMainDataAndSeekingInLayer3)
{
    std::vector<FrameSpan> frames = SplitFrames(*s_mp3);
    ASSERT_GT(frames.size(), 30u);
    Decoded clean = DecodeOurs(*s_mp3);
    // frames[0] is lame's Info frame; clean.samples start at frames[1].
    MpegStreamSummary summary;
    ASSERT_TRUE(ProbeMpegStream(std::make_unique<MemoryByteSource>(s_mp3->data(), s_mp3->size()), &summary));
    MpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(std::make_unique<MemoryByteSource>(s_mp3->data(), s_mp3->size()), summary, nullptr));
    decoder.SetCountBadFrames(true);
    std::vector<float> left(1152), right(1152);
    // Seek into the middle: frames whose main data lies before the seek point decode as silence.
    int silenced = 0;
    bool found = false;
    for (size_t target = 10; target < 25 && !found; ++target) {
        ASSERT_TRUE(decoder.Seek(int64_t(frames[target].offset), uint32_t(target)));
        ASSERT_EQ(decoder.DecodeFrame(left.data(), right.data()), 2304);
        if (decoder.GetLastFrameStatus() != MpegDecoder::FrameStatus::kSilenced)
            continue;
        found = true;
        for (float v : left)
            ASSERT_EQ(v, 0.0f);
        ++silenced;
        // Once a frame decodes, the overlap and the synthesis history refill within it: from the next frame
        // on, the output equals the uninterrupted decode exactly.
        size_t firstDecoded = 0;
        for (size_t f = target + 1; f < frames.size(); ++f) {
            ASSERT_EQ(decoder.GetFrameStart(), int64_t(frames[f].offset));
            ASSERT_EQ(decoder.DecodeFrame(left.data(), right.data()), 2304);
            if (decoder.GetLastFrameStatus() == MpegDecoder::FrameStatus::kSilenced) {
                ASSERT_EQ(firstDecoded, 0u) << "a frame after the reservoir refilled was silenced";
                ++silenced;
                continue;
            }
            if (firstDecoded == 0)
                firstDecoded = f;
            if (f == firstDecoded)
                continue;
            const float* expected = clean.samples.data() + (f - 1) * 2304;
            for (int i = 0; i < 1152; ++i) {
                ASSERT_EQ(left[size_t(i)], expected[2 * i]) << "frame " << f;
                ASSERT_EQ(right[size_t(i)], expected[2 * i + 1]) << "frame " << f;
            }
        }
    }
    EXPECT_TRUE(found) << "no frame with main data before it near the middle";
    // Two or more such frames in a row, while bad frames are counted, report audible glitches.
    EXPECT_GE(silenced, 2);
    EXPECT_STREQ(decoder.GetCorruptMessage(), MpegDecoder::kGlitchesMessage);
    EXPECT_EQ(decoder.DecodeFrame(left.data(), right.data()), 0);
    EXPECT_TRUE(decoder.IsEndOfStream());
    // After the end, a seek to the first frame starts again.
    ASSERT_TRUE(decoder.Seek(int64_t(frames[0].offset), 0));
    EXPECT_EQ(decoder.DecodeFrame(left.data(), right.data()), 2304);
    EXPECT_EQ(decoder.GetLastFrameStatus(), MpegDecoder::FrameStatus::kInfoFrame);

    // Without counting, the same frames are silence but raise no message.
    MpegDecoder quiet;
    ASSERT_TRUE(quiet.Open(std::make_unique<MemoryByteSource>(s_mp3->data(), s_mp3->size()), summary, nullptr));
    for (size_t target = 10; target < 25; ++target) {
        ASSERT_TRUE(quiet.Seek(int64_t(frames[target].offset), uint32_t(target)));
        for (int f = 0; f < 6; ++f)
            quiet.DecodeFrame(left.data(), right.data());
    }
    EXPECT_GE(quiet.GetSilencedFrameCount(), 2u);
    EXPECT_EQ(quiet.GetCorruptMessage(), nullptr);
}

TEST_F(DamagedStreamTest, TruncatedLastFrameEndsTheStream)
{
    std::vector<FrameSpan> frames = SplitFrames(*s_mp2);
    std::vector<uint8_t> cut(s_mp2->begin(), s_mp2->begin() + long(frames[12].offset + frames[12].size / 2));
    Decoded result = DecodeOurs(cut);
    EXPECT_EQ(result.audioFrames, 12);
    EXPECT_EQ(result.silencedFrames, 0);
}

// Cut, flipped and overwritten bytes: every call still returns whole frames of samples in range, and under
// AddressSanitizer nothing is read outside the buffers.
TEST_F(DamagedStreamTest, RandomDamageStaysInBoundsAndInRange)
{
    std::mt19937 random(3);
    for (const std::vector<uint8_t>* original : {s_mp3, s_mp2}) {
        for (int trial = 0; trial < 30; ++trial) {
            std::vector<uint8_t> bytes = *original;
            switch (trial % 3) {
            case 0:
                for (int i = 0; i < 1 + trial; ++i)
                    bytes[random() % bytes.size()] ^= uint8_t(1 << (random() % 8));
                break;
            case 1:
                bytes.resize(random() % bytes.size());
                for (int i = 0; i < 5 && !bytes.empty(); ++i)
                    bytes[random() % bytes.size()] = uint8_t(random());
                break;
            default: {
                size_t at = random() % bytes.size();
                for (size_t i = at; i < bytes.size() && i < at + 300; ++i)
                    bytes[i] = uint8_t(random());
                break;
            }
            }
            Decoded result = DecodeOurs(bytes, 2000);
            ASSERT_LT(result.audioFrames, 2000);
            for (float v : result.samples)
                ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
        }
    }
}

}  // namespace
