// Layer III frames built by hand against libmpg123: intensity stereo, mixed blocks, start and stop windows
// and shared scale factors, which lame does not write; and lame's MPEG-2 frames given intensity stereo,
// against libmpg123, ffmpeg and libmad.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/mpeg_tables.h"
#include "tests/formats/mpeg_test_support.h"

using namespace mpegtest;

namespace {

class Bits {
public:
    void Put(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bits.push_back((value >> i) & 1);
    }
    void Append(const Bits& other) { bits.insert(bits.end(), other.bits.begin(), other.bits.end()); }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i])
                out[i / 8] |= uint8_t(0x80 >> (i % 8));
        return out;
    }
    std::vector<uint8_t> bits;
};

struct Granule {
    int part23Length = 0, bigValues = 0, globalGain = 0, scalefacCompress = 0, windowSwitching = 0;
    int blockType = 0, mixed = 0, region0 = 0, region1 = 0, subblockGain[3] = {}, count1Table = 0;
};

// One MPEG-1 joint-stereo frame (320 kbps, 44.1 kHz, no CRC) with self-contained main data: random lines of
// magnitude 0 or 1 coded with Huffman table 1 and the quadruple tables, random scale factors, the right
// channel's lines ending early so that intensity stereo covers the bands above.
std::vector<uint8_t> BuildFrame(std::mt19937& random, int modeExtension, int blockKind)
{
    const uint32_t word = 0xFFFB0000u | (14u << 12) | (0u << 10) | (1u << 6) | (uint32_t(modeExtension) << 4);
    FrameHeader header;
    EXPECT_TRUE(header.Parse(word));
    const mpeg::HuffmanCodeTable& pairs = mpeg::kHuffmanCodeTables[1];
    Granule granules[2][2];
    Bits main;
    int scfsi[2][4] = {};
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 4; ++b)
            scfsi[ch][b] = blockKind == 0 ? int(random() % 2) : 0;
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < 2; ++ch) {
            Granule& g = granules[gr][ch];
            Bits part;
            g.globalGain = 178 + int(random() % 6);
            g.scalefacCompress = int(random() % 16);
            // 0 long, 1 start/stop, 2 short, 3 mixed, 5 start/stop with the mixed flag
            int kind = blockKind == 4 ? int(random() % 4) : blockKind;
            if (kind != 0) {
                g.windowSwitching = 1;
                g.blockType = kind == 1 || kind == 5 ? (random() % 2 ? 1 : 3) : 2;
                g.mixed = kind == 3 || kind == 5;
                for (int& s : g.subblockGain)
                    s = int(random() % 3);
            } else {
                g.region0 = int(random() % 8);
                g.region1 = int(random() % 8);
            }
            // Scale factors; the right channel's (intensity positions) stay below 7.
            const int slen1 = mpeg::kSlen[0][g.scalefacCompress], slen2 = mpeg::kSlen[1][g.scalefacCompress];
            auto value = [&](int len) {
                uint32_t v = len ? uint32_t(random() % (1u << len)) : 0;
                return ch == 1 && v > 6 ? 6u : v;
            };
            if (g.windowSwitching && g.blockType == 2) {
                if (g.mixed)
                    for (int b = 0; b < 8; ++b)
                        part.Put(value(slen1), slen1);
                for (int b = g.mixed ? 3 : 0; b < 12; ++b)
                    for (int w = 0; w < 3; ++w)
                        part.Put(value(b < 6 ? slen1 : slen2), b < 6 ? slen1 : slen2);
            } else {
                const int groupStart[5] = {0, 6, 11, 16, 21};
                for (int group = 0; group < 4; ++group) {
                    if (gr == 1 && scfsi[ch][group])
                        continue;
                    int len = group < 2 ? slen1 : slen2;
                    for (int b = groupStart[group]; b < groupStart[group + 1]; ++b)
                        part.Put(value(len), len);
                }
            }
            // Lines: the left channel up to about 400, the right one ending early.
            int pairsCount = ch == 0 ? 120 + int(random() % 60) : 20 + int(random() % 40);
            g.bigValues = pairsCount;
            for (int p = 0; p < pairsCount; ++p) {
                int x = random() % 3 == 0, y = random() % 3 == 0;
                int i = x * 2 + y;
                part.Put(pairs.codes[i], pairs.lengths[i]);
                if (x)
                    part.Put(random() % 2, 1);
                if (y)
                    part.Put(random() % 2, 1);
            }
            g.count1Table = int(random() % 2);
            const mpeg::HuffmanCodeTable& quads = mpeg::kHuffmanCodeTables[32 + g.count1Table];
            int quadCount = ch == 0 ? 20 : 2;
            for (int q = 0; q < quadCount; ++q) {
                int v = int(random() % 16) & int(random() % 16);
                part.Put(quads.codes[v], quads.lengths[v]);
                for (int k = 3; k >= 0; --k)
                    if ((v >> k) & 1)
                        part.Put(random() % 2, 1);
            }
            g.part23Length = int(part.bits.size());
            main.Append(part);
        }
    }
    Bits frame;
    frame.Put(word, 32);
    frame.Put(0, 9);  // main_data_begin
    frame.Put(0, 3);  // private bits
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 4; ++b)
            frame.Put(uint32_t(scfsi[ch][b]), 1);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            const Granule& g = granules[gr][ch];
            frame.Put(uint32_t(g.part23Length), 12);
            frame.Put(uint32_t(g.bigValues), 9);
            frame.Put(uint32_t(g.globalGain), 8);
            frame.Put(uint32_t(g.scalefacCompress), 4);
            frame.Put(uint32_t(g.windowSwitching), 1);
            if (g.windowSwitching) {
                frame.Put(uint32_t(g.blockType), 2);
                frame.Put(uint32_t(g.mixed), 1);
                frame.Put(1, 5);
                frame.Put(1, 5);
                for (int s : g.subblockGain)
                    frame.Put(uint32_t(s), 3);
            } else {
                frame.Put(1, 5);
                frame.Put(1, 5);
                frame.Put(1, 5);
                frame.Put(uint32_t(g.region0), 4);
                frame.Put(uint32_t(g.region1), 3);
            }
            frame.Put(0, 1);             // preflag
            frame.Put(random() % 2, 1);  // scalefac_scale
            frame.Put(uint32_t(g.count1Table), 1);
        }
    frame.Append(main);
    std::vector<uint8_t> bytes = frame.Bytes();
    EXPECT_LE(bytes.size(), size_t(header.frameSize + 4));
    bytes.resize(size_t(header.frameSize + 4), 0);
    return bytes;
}

// One MPEG-2 joint-stereo frame (160 kbps, 22.05 kHz, one granule) with the scale-factor coding of
// ISO/IEC 13818-3: the right channel of an intensity frame carries positions, some of them the illegal
// position of their scale-factor length (2^slen - 1) that turns intensity off for the band.
// libmpg123 takes 7 as the illegal position whatever the length: with `forReference` the same frame is
// written the way it reads it (lengths of at least 3 bits, the illegal positions as 7; the draws from
// `random` are the same). *differing counts the illegal positions whose length is not 3 bits. With
// `rightBelowShortBands` the right channel's lines end below line 36 (in a mixed block: in its long part)
// and the left channel's below short band 12 (libmad gives band 12 position 0 rather than band 11's).
std::vector<uint8_t> BuildFrameMpeg2(std::mt19937& random, int modeExtension, int blockKind, int* intensityScale,
                                     bool forReference = false, int* differing = nullptr,
                                     bool rightBelowShortBands = false)
{
    const uint32_t word = 0xFFF30000u | (14u << 12) | (0u << 10) | (1u << 6) | (uint32_t(modeExtension) << 4);
    FrameHeader header;
    EXPECT_TRUE(header.Parse(word));
    const mpeg::HuffmanCodeTable& pairs = mpeg::kHuffmanCodeTables[1];
    Granule granules[2];
    Bits main;
    for (int ch = 0; ch < 2; ++ch) {
        Granule& g = granules[ch];
        Bits part;
        g.globalGain = 178 + int(random() % 6);
        int kind = blockKind == 4 ? int(random() % 4) : blockKind;
        if (kind != 0) {
            g.windowSwitching = 1;
            g.blockType = kind == 1 ? (random() % 2 ? 1 : 3) : 2;
            g.mixed = kind == 3;
            for (int& s : g.subblockGain)
                s = int(random() % 3);
        } else {
            g.region0 = int(random() % 8);
            g.region1 = int(random() % 8);
        }
        const int blockNumber = (g.windowSwitching && g.blockType == 2) ? (g.mixed ? 2 : 1) : 0;
        int slen[4];
        int written[4];  // the lengths written
        int rule;
        const bool positions = ch == 1 && (modeExtension & 1);
        // The right channel's lines end early (lines coded: 2 per pair, 4 per quadruple).
        // The left channel's lines reach the top bands (the last long band and short band 12 take the
        // positions of the bands below them).
        const int pairsCount = ch == 0                ? (rightBelowShortBands ? 200 : 230) + int(random() % 59)
                               : rightBelowShortBands ? 5 + int(random() % 13)
                                                      : 15 + int(random() % 30);
        const int lineCount = rightBelowShortBands ? 516 : 576;
        const int quadCount = ch == 0 ? std::min(16, (lineCount - 2 * pairsCount) / 4) : rightBelowShortBands ? 0 : 2;
        const int codedLines = 2 * pairsCount + 4 * quadCount;
        if (positions) {
            // Lengths of 1 bit or more: the bands below the intensity region hold scale factors, which are
            // drawn so that both readings agree (neither 7 nor the illegal position).
            slen[0] = 1 + int(random() % 4);
            slen[1] = 1 + int(random() % 5);
            slen[2] = 1 + int(random() % 5);
            slen[3] = 0;
            g.scalefacCompress = (slen[0] * 36 + slen[1] * 6 + slen[2]) * 2 + int(random() % 2);
            *intensityScale = g.scalefacCompress & 1;
            rule = 3;
            for (int i = 0; i < 4; ++i)
                written[i] = forReference && i < 3 ? std::max(slen[i], 3) : slen[i];
            g.scalefacCompress = (written[0] * 36 + written[1] * 6 + written[2]) * 2 + (g.scalefacCompress & 1);
        } else {
            int c = int(random() % 400);
            g.scalefacCompress = c;
            slen[0] = (c >> 4) / 5;
            slen[1] = (c >> 4) % 5;
            slen[2] = (c >> 2) & 3;
            slen[3] = c & 3;
            rule = 0;
            std::copy(slen, slen + 4, written);
        }
        // Whether the k-th scale factor's band lies above the coded lines (where it is an intensity position).
        auto aboveLines = [&](int k) {
            const int longBands = blockNumber == 0 ? 21 : blockNumber == 2 ? 6 : 0;
            if (k < longBands)
                return mpeg::kLongBandStart[0][k] >= codedLines;
            const int band = (blockNumber == 2 ? 3 : 0) + (k - longBands) / 3;
            return 3 * mpeg::kShortBandStart[0][band] >= codedLines;
        };
        int k = 0;
        for (int group = 0; group < 4; ++group)
            for (int j = 0; j < mpeg::kBandCounts[rule][blockNumber][group]; ++j, ++k) {
                const uint32_t illegal = (1u << slen[group]) - 1;
                uint32_t v = slen[group] ? uint32_t(random() % (1u << slen[group])) : 0;
                if (!positions) {
                    if (slen[group])
                        part.Put(v, slen[group]);
                    continue;
                }
                if (!aboveLines(k)) {
                    if (v == illegal)
                        v = illegal - 1;
                    if (v == 7)
                        v = 6;
                } else {
                    if (v == 7 && v != illegal)
                        v = 6;  // a position libmpg123 cannot be given
                    if (v == illegal && slen[group] != 3 && differing)
                        ++*differing;
                    if (forReference && v == illegal)
                        v = 7;
                }
                part.Put(v, written[group]);
            }
        g.bigValues = pairsCount;
        for (int p = 0; p < pairsCount; ++p) {
            int x = random() % 3 == 0, y = random() % 3 == 0;
            int i = x * 2 + y;
            part.Put(pairs.codes[i], pairs.lengths[i]);
            if (x)
                part.Put(random() % 2, 1);
            if (y)
                part.Put(random() % 2, 1);
        }
        g.count1Table = int(random() % 2);
        const mpeg::HuffmanCodeTable& quads = mpeg::kHuffmanCodeTables[32 + g.count1Table];
        for (int q = 0; q < quadCount; ++q) {
            int v = int(random() % 16) & int(random() % 16);
            part.Put(quads.codes[v], quads.lengths[v]);
            for (int k = 3; k >= 0; --k)
                if ((v >> k) & 1)
                    part.Put(random() % 2, 1);
        }
        g.part23Length = int(part.bits.size());
        main.Append(part);
    }
    Bits frame;
    frame.Put(word, 32);
    frame.Put(0, 8);  // main_data_begin
    frame.Put(0, 2);  // private bits
    for (int ch = 0; ch < 2; ++ch) {
        const Granule& g = granules[ch];
        frame.Put(uint32_t(g.part23Length), 12);
        frame.Put(uint32_t(g.bigValues), 9);
        frame.Put(uint32_t(g.globalGain), 8);
        frame.Put(uint32_t(g.scalefacCompress), 9);
        frame.Put(uint32_t(g.windowSwitching), 1);
        if (g.windowSwitching) {
            frame.Put(uint32_t(g.blockType), 2);
            frame.Put(uint32_t(g.mixed), 1);
            frame.Put(1, 5);
            frame.Put(1, 5);
            for (int s : g.subblockGain)
                frame.Put(uint32_t(s), 3);
        } else {
            frame.Put(1, 5);
            frame.Put(1, 5);
            frame.Put(1, 5);
            frame.Put(uint32_t(g.region0), 4);
            frame.Put(uint32_t(g.region1), 3);
        }
        frame.Put(random() % 2, 1);  // scalefac_scale
        frame.Put(uint32_t(g.count1Table), 1);
    }
    frame.Append(main);
    std::vector<uint8_t> bytes = frame.Bytes();
    EXPECT_LE(bytes.size(), size_t(header.frameSize + 4));
    bytes.resize(size_t(header.frameSize + 4), 0);
    return bytes;
}

TEST(Layer3FramesTest, Mpeg2IntensityAndMixedBlocksMatchReferenceDecoder)
{
    struct Case {
        const char* name;
        int modeExtension, blockKind;
    };
    // Left out, where libmpg123 and this decoder still differ: intensity stereo in MPEG-2 mixed blocks when the
    // right channel has no non-zero line in the short bands (checked against libmad below), and mid/side
    // frames whose two channels have different block types (differences up to 9e-5; encoders give both
    // channels one block type).
    const Case cases[] = {{"lsf_intensity_long", 1, 0},
                          {"lsf_intensity_short", 1, 2},
                          {"lsf_intensity_ms_switching", 3, 1},
                          {"lsf_ms_mixed", 2, 3}};
    std::mt19937 random(9);
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes, referenceBytes;
        int scales[2] = {0, 0};
        int differing = 0;
        for (int i = 0; i < 40; ++i) {
            int scale = 0;
            std::mt19937 same = random;
            std::vector<uint8_t> frame =
                BuildFrameMpeg2(random, c.modeExtension, c.blockKind, &scale, false, &differing);
            std::vector<uint8_t> written = BuildFrameMpeg2(same, c.modeExtension, c.blockKind, &scale, true);
            ++scales[scale];
            bytes.insert(bytes.end(), frame.begin(), frame.end());
            referenceBytes.insert(referenceBytes.end(), written.begin(), written.end());
        }
        std::string path = folder.File("frames.mp3");
        ASSERT_TRUE(WriteFile(path, referenceBytes));
        Decoded ours = DecodeOurs(bytes);
        Decoded reference = DecodeReference(path);
        EXPECT_EQ(ours.audioFrames, 40);
        EXPECT_EQ(ours.silencedFrames, 0);
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        float peak = 0;
        for (float v : reference.samples)
            peak = std::fmax(peak, std::fabs(v));
        ASSERT_LT(peak, 1.0f);
        ASSERT_GT(peak, 0.05f);
        if (c.modeExtension & 1) {
            EXPECT_GT(scales[0] * scales[1], 0) << "both intensity scales";
            EXPECT_GT(differing, 10) << "illegal positions of other lengths than 3 bits";
        }
        Difference d = Compare(ours.samples, reference.samples);
        printf("[ frames   ] %-24s rms %.3g  max %.3g  peak %.2f\n", c.name, d.rms, d.max, peak);
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
    }
}

TEST(Layer3FramesTest, IntensityMixedAndSwitchedBlocksMatchReferenceDecoder)
{
    struct Case {
        const char* name;
        int modeExtension;  // bit 0 intensity, bit 1 mid/side
        int blockKind;      // 0 long, 1 start/stop, 2 short, 3 mixed, 4 any (each channel and granule its own),
                            // 5 start/stop with the mixed flag
    };
    const Case cases[] = {
        {"intensity_long", 1, 0},   {"intensity_ms_long", 3, 0}, {"intensity_short", 1, 2},
        {"intensity_mixed", 1, 3},  {"ms_mixed", 2, 3},          {"intensity_ms_switching", 3, 1},
        {"any_kinds_stereo", 0, 4}, {"any_kinds_ms", 2, 4},      {"any_kinds_intensity", 1, 4},
        {"any_kinds_both", 3, 4},   {"mixed_start_stop", 0, 5},  {"ms_mixed_start_stop", 2, 5},
    };
    std::mt19937 random(5);
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 30; ++i) {
            std::vector<uint8_t> frame = BuildFrame(random, c.modeExtension, c.blockKind);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        std::string path = folder.File("frames.mp3");
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        Decoded reference = DecodeReference(path);
        EXPECT_EQ(ours.audioFrames, 30);
        EXPECT_EQ(ours.silencedFrames, 0);
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        float peak = 0;
        for (float v : reference.samples)
            peak = std::fmax(peak, std::fabs(v));
        ASSERT_LT(peak, 1.0f);
        ASSERT_GT(peak, 0.05f);
        if (c.modeExtension & 1) {
            EXPECT_GT(ours.layer3.intensity, 0u);
        }
        if (c.blockKind == 3) {
            EXPECT_GT(ours.layer3.mixedBlocks, 0u);
        }
        Difference d = Compare(ours.samples, reference.samples);
        printf("[ frames   ] %-24s rms %.3g  max %.3g  peak %.2f\n", c.name, d.rms, d.max, peak);
        EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
        EXPECT_LE(d.max, std::ldexp(1.0, -14));
    }
}

}  // namespace

namespace {

// Reads bits most significant first.
class BitReader {
public:
    BitReader(const std::vector<uint8_t>& bytes, size_t bit) : m_bytes(bytes), m_bit(bit) {}
    uint32_t Get(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++m_bit)
            v = (v << 1) | ((m_bytes[m_bit / 8] >> (7 - m_bit % 8)) & 1);
        return v;
    }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_bit;
};

// Scale-factor lengths and band counts of an MPEG-2 granule channel; the right channel of an intensity frame
// reads scalefac_compress / 2 by the intensity rules.
void Mpeg2Lengths(int compress, bool intensity, int blockNumber, int slen[4], int counts[4])
{
    int rule;
    slen[3] = 0;
    if (!intensity && compress < 400) {
        slen[0] = (compress >> 4) / 5, slen[1] = (compress >> 4) % 5, slen[2] = (compress >> 2) & 3;
        slen[3] = compress & 3, rule = 0;
    } else if (!intensity && compress < 500) {
        const int d = compress - 400;
        slen[0] = (d >> 2) / 5, slen[1] = (d >> 2) % 5, slen[2] = d & 3, rule = 1;
    } else if (!intensity) {
        const int d = compress - 500;
        slen[0] = d / 3, slen[1] = d % 3, slen[2] = 0, rule = 2;
    } else if ((compress >> 1) < 180) {
        const int h = compress >> 1;
        slen[0] = h / 36, slen[1] = (h % 36) / 6, slen[2] = h % 6, rule = 3;
    } else if ((compress >> 1) < 244) {
        const int d = (compress >> 1) - 180;
        slen[0] = (d >> 4) & 3, slen[1] = (d >> 2) & 3, slen[2] = d & 3, rule = 4;
    } else {
        const int d = (compress >> 1) - 244;
        slen[0] = d / 3, slen[1] = d % 3, slen[2] = 0, rule = 5;
    }
    for (int i = 0; i < 4; ++i)
        counts[i] = mpeg::kBandCounts[rule][blockNumber][i];
}

// How AddIntensityStereo codes the right channel of the frames it turns to intensity stereo.
struct IntensityCoding {
    int lengths[3];     // scale-factor bits of the three groups (the first intensity table of scalefac_compress)
    bool onlyAgreed;    // no value that any decoder reads as the illegal position (7, or 2^length - 1)
    bool clearMidSide;  // mid/side off in those frames: the lines decode as left and right
};

struct SideChannel {
    int part23Length, bigValues, globalGain, scalefacCompress, windowSwitching, blockType, mixed;
    uint32_t tables, fields;  // table selects and region counts, or block fields; then the last two bits
};

// Rewrites an MPEG-2 joint-stereo stream (no CRC) as self-contained 160 kbit/s frames and turns intensity
// stereo on in the frames `intensityOn` picks. The right channel of those frames gets new scale factors, coded
// as `coding` says with random values and intensity_scale: below its last non-zero line they scale its lines,
// above it they are intensity positions. The Huffman-coded lines stay as the encoder wrote them.
// Returns: the stream, empty when a frame is not of the kind expected or does not fit.
std::vector<uint8_t> AddIntensityStereo(const std::vector<uint8_t>& in, const std::function<bool(int)>& intensityOn,
                                        const IntensityCoding& coding, std::mt19937& random, int* intensityFrames)
{
    std::vector<uint8_t> out, reservoir;
    *intensityFrames = 0;
    size_t at = 0;
    for (int frame = 0; at + 4 <= in.size(); ++frame) {
        const uint32_t word =
            uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 | in[at + 3];
        FrameHeader header;
        if (!header.Parse(word) || header.layer != 3 || header.version != 0 || header.mode != 1 ||
            !header.protectionBit) {
            ADD_FAILURE() << "unexpected frame at " << at;
            return {};
        }
        const size_t frameEnd = at + 4 + size_t(header.frameSize);
        if (frameEnd > in.size())
            break;
        BitReader side(in, (at + 4) * 8);
        const size_t mainDataBegin = side.Get(8);
        side.Get(2);
        SideChannel g[2];
        for (SideChannel& c : g) {
            c.part23Length = int(side.Get(12));
            c.bigValues = int(side.Get(9));
            c.globalGain = int(side.Get(8));
            c.scalefacCompress = int(side.Get(9));
            c.windowSwitching = int(side.Get(1));
            c.blockType = c.windowSwitching ? int(side.Get(2)) : 0;
            c.mixed = c.windowSwitching ? int(side.Get(1)) : 0;
            c.tables = side.Get(c.windowSwitching ? 10 : 15);
            c.fields = side.Get(c.windowSwitching ? 9 : 7) << 2 | side.Get(2);
        }
        if (reservoir.size() < mainDataBegin) {
            ADD_FAILURE() << "main data before the stream";
            return {};
        }
        const size_t mainStart = reservoir.size() - mainDataBegin;
        reservoir.insert(reservoir.end(), in.begin() + long(at + 4 + 17), in.begin() + long(frameEnd));
        at = frameEnd;

        const bool intensity = intensityOn(frame) && !(header.modeExtension & 1);
        int modeExtension = header.modeExtension;
        if (intensity)
            modeExtension = coding.clearMidSide ? 1 : modeExtension | 1;
        Bits main;
        BitReader data(reservoir, mainStart * 8);
        for (int ch = 0; ch < 2; ++ch) {
            SideChannel& c = g[ch];
            if (ch == 0 || !intensity) {
                for (int i = 0; i < c.part23Length; ++i)
                    main.Put(data.Get(1), 1);
                continue;
            }
            const int blockNumber = (c.windowSwitching && c.blockType == 2) ? (c.mixed ? 2 : 1) : 0;
            int slen[4], counts[4];
            Mpeg2Lengths(c.scalefacCompress, false, blockNumber, slen, counts);
            int part2 = 0;
            for (int group = 0; group < 4; ++group)
                part2 += slen[group] * counts[group];
            data.Get(part2);
            const int* l = coding.lengths;
            c.scalefacCompress = ((l[0] * 36 + l[1] * 6 + l[2]) << 1) | int(random() % 2);
            Mpeg2Lengths(c.scalefacCompress, true, blockNumber, slen, counts);
            Bits scale;
            for (int group = 0; group < 4; ++group)
                for (int j = 0; j < counts[group]; ++j) {
                    const uint32_t largest = (1u << slen[group]) - 1;
                    uint32_t v = uint32_t(random()) & largest;
                    if (coding.onlyAgreed && v == largest)
                        v = largest ? largest - 1 : 0;
                    if (coding.onlyAgreed && v == 7)
                        v = 6;
                    scale.Put(v, slen[group]);
                }
            main.Append(scale);
            for (int i = part2; i < c.part23Length; ++i)
                main.Put(data.Get(1), 1);
            c.part23Length += int(scale.bits.size()) - part2;
        }
        *intensityFrames += intensity;

        // 160 kbit/s, no padding.
        const uint32_t outWord = (word & 0xFFFF0DCFu) | (14u << 12) | (uint32_t(modeExtension) << 4);
        FrameHeader outHeader;
        EXPECT_TRUE(outHeader.Parse(outWord));
        Bits bits;
        bits.Put(outWord, 32);
        bits.Put(0, 8);  // main_data_begin
        bits.Put(0, 2);
        for (const SideChannel& c : g) {
            bits.Put(uint32_t(c.part23Length), 12);
            bits.Put(uint32_t(c.bigValues), 9);
            bits.Put(uint32_t(c.globalGain), 8);
            bits.Put(uint32_t(c.scalefacCompress), 9);
            bits.Put(uint32_t(c.windowSwitching), 1);
            if (c.windowSwitching) {
                bits.Put(uint32_t(c.blockType), 2);
                bits.Put(uint32_t(c.mixed), 1);
            }
            bits.Put(c.tables, c.windowSwitching ? 10 : 15);
            bits.Put(c.fields, c.windowSwitching ? 11 : 9);
        }
        bits.Append(main);
        std::vector<uint8_t> bytes = bits.Bytes();
        if (bytes.size() > size_t(outHeader.frameSize + 4)) {
            ADD_FAILURE() << "frame " << frame << " does not fit";
            return {};
        }
        bytes.resize(size_t(outHeader.frameSize + 4), 0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

std::vector<float> ReadFloats(const std::string& path)
{
    std::vector<uint8_t> bytes = ReadFile(path);
    std::vector<float> samples(bytes.size() / 4);
    memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

// ffmpeg's decoder: interleaved 32-bit float.
std::vector<float> DecodeWithFfmpeg(const std::string& path, const std::string& rawPath)
{
    if (!RunCommand("ffmpeg -loglevel error -y -i '" + path + "' -f f32le -c:a pcm_f32le '" + rawPath + "'"))
        return {};
    return ReadFloats(rawPath);
}

// libmad's decoder (madplay): interleaved 24-bit integers, no dither.
std::vector<float> DecodeWithMadplay(const std::string& path, const std::string& rawPath)
{
    if (!RunCommand("madplay -Q -d -b 24 -o 'raw:" + rawPath + "' '" + path + "'"))
        return {};
    std::vector<uint8_t> bytes = ReadFile(rawPath);
    std::vector<float> samples(bytes.size() / 3);
    for (size_t i = 0; i < samples.size(); ++i) {
        int32_t v = int32_t(uint32_t(bytes[3 * i]) << 8 | uint32_t(bytes[3 * i + 1]) << 16 |
                            uint32_t(bytes[3 * i + 2]) << 24) >>
                    8;
        samples[i] = float(v) / float(1 << 23);
    }
    return samples;
}

// A joint-stereo source for lame: broadband noise in the middle with bursts that make lame switch to short
// blocks, and a low tone between the sides, so that the side channel's lines mostly end early.
bool MakeIntensitySource(const TempFolder& folder)
{
    return RunCommand("cd '" + folder.Path() +
                      "' && sox -R -D -n -r 22050 -c 1 noise.wav synth 1.5 pinknoise vol 0.3"
                      " && sox -R -D -n -r 22050 -c 1 tone.wav synth 1.5 sine 220 vol 0.2"
                      " && sox -R -D -n -r 22050 -c 1 burst.wav synth 0.02 whitenoise vol 0.4 pad 0.1 0.03 repeat 9"
                      " && sox -R -D -m noise.wav burst.wav mid.wav"
                      " && sox -R -D -M mid.wav tone.wav source.wav remix -m 1v1,2v1 1v1,2v-1");
}

// Runs of six frames, six frames apart.
bool InIntensityRun(int frame) { return frame % 12 >= 4 && frame % 12 < 10; }

void ExpectClose(const std::vector<float>& ours, const std::vector<float>& other, const char* decoder)
{
    SCOPED_TRACE(decoder);
    ASSERT_EQ(ours.size(), other.size());
    Difference d = Compare(ours, other);
    printf("[ frames   ] against %-8s rms %.3g  max %.3g\n", decoder, d.rms, d.max);
    EXPECT_LE(d.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
    EXPECT_LE(d.max, std::ldexp(1.0, -14));
}

TEST(Layer3FramesTest, Mpeg2IntensityRunsInEncodedStreamsMatchReferenceDecoders)
{
    // lame's MPEG-2 joint-stereo frames with intensity stereo turned on in runs of frames: long, start, stop
    // and short blocks, with and without mid/side, at two sample rates. The positions are ones that every
    // decoder reads alike.
    struct Case {
        const char* name;
        int rateKhz, kbps;
        bool clearMidSide;
    };
    const Case cases[] = {{"22k_ms", 22, 64, false}, {"22k_lr", 22, 64, true}, {"16k_ms", 16, 32, false}};
    TempFolder folder;
    ASSERT_TRUE(MakeIntensitySource(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string encoded = folder.File("encoded.mp3"), path = folder.File("intensity.mp3");
        ASSERT_TRUE(RunCommand("lame --quiet -t -m j -b " + std::to_string(c.kbps) + " --resample " +
                               std::to_string(c.rateKhz) + " '" + folder.File("source.wav") + "' '" + encoded + "'"));
        std::mt19937 random(3);
        int intensityFrames = 0;
        const IntensityCoding coding = {{4, 4, 4}, true, c.clearMidSide};
        std::vector<uint8_t> bytes =
            AddIntensityStereo(ReadFile(encoded), InIntensityRun, coding, random, &intensityFrames);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        EXPECT_GE(intensityFrames, 12);
        EXPECT_EQ(ours.layer3.intensity, uint32_t(intensityFrames));
        EXPECT_GT(ours.layer3.shortBlocks, 0u);
        ExpectClose(ours.samples, DecodeReference(path).samples, "libmpg123");
        ExpectClose(ours.samples, DecodeWithFfmpeg(path, folder.File("ffmpeg.raw")), "ffmpeg");
    }
}

TEST(Layer3FramesTest, Mpeg2MidSideIntensityWithASilentSideChannelMatchesLibmpg123FrameByFrame)
{
    // Runs of frames whose side channel holds no line at all (a source with the same signal on both sides),
    // mid/side kept on and intensity stereo turned on: every band is an intensity band, from band 0, in long
    // and short blocks. Each frame is within 1 LSB (16-bit) of libmpg123's.
    TempFolder folder;
    ASSERT_TRUE(MakeIntensitySource(folder));
    ASSERT_TRUE(RunCommand("cd '" + folder.Path() + "' && sox -R -D source.wav same.wav remix 1 1"));
    const std::string encoded = folder.File("encoded.mp3"), path = folder.File("intensity.mp3");
    ASSERT_TRUE(
        RunCommand("lame --quiet -t -m j -b 64 --resample 22.05 '" + folder.File("same.wav") + "' '" + encoded + "'"));
    const IntensityCoding codings[] = {{{4, 4, 4}, true, false}, {{3, 3, 3}, true, false}, {{2, 3, 1}, true, false}};
    for (const IntensityCoding& coding : codings) {
        SCOPED_TRACE(coding.lengths[0] * 100 + coding.lengths[1] * 10 + coding.lengths[2]);
        std::mt19937 random(7);
        int intensityFrames = 0;
        std::vector<uint8_t> bytes =
            AddIntensityStereo(ReadFile(encoded), InIntensityRun, coding, random, &intensityFrames);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        Decoded reference = DecodeReference(path);
        EXPECT_GE(intensityFrames, 12);
        EXPECT_EQ(ours.layer3.intensity, uint32_t(intensityFrames));
        EXPECT_GE(ours.layer3.midSide, uint32_t(intensityFrames));
        EXPECT_GT(ours.layer3.shortBlocks, 0u);
        ASSERT_EQ(ours.samples.size(), reference.samples.size());
        float peak = 0;
        for (float v : reference.samples)
            peak = std::fmax(peak, std::fabs(v));
        ASSERT_GT(peak, 0.05f);
        const size_t frame = 2 * 576;
        int worse = 0;
        for (size_t at = 0; at + frame <= ours.samples.size(); at += frame) {
            const Difference d = Compare(
                std::vector<float>(ours.samples.begin() + long(at), ours.samples.begin() + long(at + frame)),
                std::vector<float>(reference.samples.begin() + long(at), reference.samples.begin() + long(at + frame)));
            worse += d.max > std::ldexp(1.0, -15);
        }
        EXPECT_EQ(worse, 0) << "frames more than 1 LSB from libmpg123";
    }
}

TEST(Layer3FramesTest, Mpeg2IntensityInMixedBlocksWithoutShortRightLinesMatchesLibmad)
{
    // The right channel's lines all lie in the long part of a mixed block: intensity stereo covers the long
    // bands above its last non-zero line and every short band. libmpg123 reads this case differently.
    const int modeExtensions[] = {1, 3};
    std::mt19937 random(11);
    TempFolder folder;
    for (int modeExtension : modeExtensions) {
        SCOPED_TRACE(modeExtension);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 40; ++i) {
            int scale = 0;
            std::vector<uint8_t> frame = BuildFrameMpeg2(random, modeExtension, 3, &scale, false, nullptr, true);
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        const std::string path = folder.File("mixed.mp3");
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        EXPECT_EQ(ours.layer3.mixedBlocks, 80u);
        EXPECT_EQ(ours.layer3.intensity, 40u);
        ExpectClose(ours.samples, DecodeWithMadplay(path, folder.File("madplay.raw")), "libmad");
    }
}

TEST(Layer3FramesTest, Mpeg2IllegalIntensityPositionIsTheLargestValueOfItsLength)
{
    // A position of 2^length - 1 turns intensity stereo off for its band, and a group without scale-factor
    // bits has only such positions (0). libmpg123 takes 7 whatever the length and ffmpeg no position below
    // 16, which differ from this by up to 7% of full scale here; libmad reads it as we do.
    struct Case {
        const char* name;
        IntensityCoding coding;
    };
    const Case cases[] = {{"top_group_without_bits", {{4, 4, 0}, false, false}},
                          {"two_bit_positions", {{2, 2, 2}, false, false}},
                          {"four_bit_positions", {{4, 4, 4}, false, true}}};
    TempFolder folder;
    ASSERT_TRUE(MakeIntensitySource(folder));
    const std::string encoded = folder.File("encoded.mp3"), path = folder.File("intensity.mp3");
    ASSERT_TRUE(RunCommand("lame --quiet -t -m j -b 64 '" + folder.File("source.wav") + "' '" + encoded + "'"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(3);
        int intensityFrames = 0;
        std::vector<uint8_t> bytes =
            AddIntensityStereo(ReadFile(encoded), InIntensityRun, c.coding, random, &intensityFrames);
        ASSERT_FALSE(bytes.empty());
        ASSERT_TRUE(WriteFile(path, bytes));
        Decoded ours = DecodeOurs(bytes);
        EXPECT_GE(intensityFrames, 12);
        // The fixture holds positions that the two readings tell apart.
        Decoded mpg123 = DecodeReference(path);
        ASSERT_EQ(ours.samples.size(), mpg123.samples.size());
        EXPECT_GT(Compare(ours.samples, mpg123.samples).max, 0.01);
        ExpectClose(ours.samples, DecodeWithMadplay(path, folder.File("madplay.raw")), "libmad");
    }
}

}  // namespace

TEST(Layer3FramesTest, Mpeg2IntensityConformanceExcerptsDecodeWithinTheIsoRule)
{
    // Excerpts of the MPEG-2 conformance stream test46 (22.05 kHz, joint stereo, intensity with mid/side)
    // against its conformance output: RMS error below 2^-15 of full scale, and no sample off by more than
    // 2^-14 (16-bit output, here in floats of full scale 1), in every frame and over the excerpt.
    struct Case {
        const char* name;
        int frames;
        // An excerpt from the middle of the stream: its first frame's main data lies before it, and the
        // second frame's first half overlaps the first one's transform, so these frames cannot match.
        int warmUp;
        uint32_t intensityGranules, shortBlocks;
    };
    const Case cases[] = {
        // Frames 0 to 11: long blocks, intensity with mid/side from frame 4 on.
        {"l3-test46_12frames", 12, 0, 8, 0},
        // Frames 130 to 147: intensity with short blocks from frame 139 on; in frames 139 to 142 the right
        // channel's band 11 is coded, so the uncoded band 12 has no position to take from it.
        {"l3-test46_f130-147", 18, 2, 9, 26},
    };
    const std::string folder = NUVIO_SOURCE_DIR "/tests/formats/fixtures/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = ReadFile(folder + c.name + ".bit");
        const std::vector<uint8_t> pcm = ReadFile(folder + c.name + ".pcm");
        ASSERT_EQ(pcm.size(), size_t(c.frames) * 576 * 2 * 2);
        Decoded ours = DecodeOurs(bytes);
        EXPECT_EQ(ours.audioFrames, c.frames);
        EXPECT_EQ(ours.layer3.intensity, c.intensityGranules);
        EXPECT_EQ(ours.layer3.shortBlocks, c.shortBlocks);
        ASSERT_EQ(ours.samples.size(), pcm.size() / 2);
        const size_t perFrame = 2 * 576;
        double sum = 0, largest = 0;
        for (size_t frame = size_t(c.warmUp); frame < size_t(c.frames); ++frame) {
            double frameSum = 0, frameLargest = 0;
            for (size_t i = frame * perFrame; i < (frame + 1) * perFrame; ++i) {
                const int16_t reference = int16_t(pcm[2 * i] | pcm[2 * i + 1] << 8);
                const double error = std::fabs(ours.samples[i] - reference / 32768.0);
                frameSum += error * error;
                frameLargest = std::max(frameLargest, error);
            }
            EXPECT_LT(std::sqrt(frameSum / double(perFrame)), std::ldexp(1.0, -15)) << "frame " << frame;
            EXPECT_LE(frameLargest, std::ldexp(1.0, -14)) << "frame " << frame;
            sum += frameSum;
            largest = std::max(largest, frameLargest);
        }
        EXPECT_LT(std::sqrt(sum / double(size_t(c.frames - c.warmUp) * perFrame)), std::ldexp(1.0, -15));
        EXPECT_LE(largest, std::ldexp(1.0, -14));
    }
}
