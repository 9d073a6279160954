#include "formats/mpeg/subband_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/polyphase_synthesis.h"

namespace {

// The requantised value of code c among `levels` symmetric levels: (2c - (levels - 1)) / levels.
inline float Requantise(uint32_t code, int32_t levels)
{
    return static_cast<float>(2 * int32_t(code) - (levels - 1)) / static_cast<float>(levels);
}

struct SubbandTables {
    float scale[64];  // 2 x 2^(-i/3); index 63 gives 0
    // The three requantised samples of each code of the grouped classes (3, 5 and 9 levels): code c holds
    // the digits of c in base `levels`, least significant first.
    using Triple = float[3];
    Triple grouped3[27], grouped5[125], grouped9[729];
    SubbandTables()
    {
        for (int i = 0; i < 63; ++i)
            scale[i] = static_cast<float>(2.0 * pow(2.0, -i / 3.0));
        scale[63] = 0.0f;
        auto fill = [](Triple* values, uint32_t levels) {
            for (uint32_t c = 0; c < levels * levels * levels; ++c)
                for (uint32_t k = 0, code = c; k < 3; ++k, code /= levels)
                    values[c][k] = Requantise(code % levels, int32_t(levels));
        };
        fill(grouped3, 3);
        fill(grouped5, 5);
        fill(grouped9, 9);
    }
    // The triples of a grouped class, or null for another class.
    const Triple* Grouped(int32_t levels) const
    {
        return levels == 3 ? grouped3 : levels == 5 ? grouped5 : levels == 9 ? grouped9 : nullptr;
    }
};

const SubbandTables& Tables()
{
    static const SubbandTables tables;
    return tables;
}

// Layer II quantisation classes by allocation: the number of levels (0 = not coded).
struct AllocationRange {
    int lastSubband;  // inclusive
    int bits;
    int32_t levels[16];
};
// ISO/IEC 11172-3 Tables 3-B.2a and 3-B.2b (27 and 30 subbands).
const AllocationRange kHighRate[] = {
    {2, 4, {0, 3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
    {10, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535}},
    {22, 3, {0, 3, 5, 7, 9, 15, 31, 65535}},
    {31, 2, {0, 3, 5, 65535}},
};
// Tables 3-B.2c and 3-B.2d (8 and 12 subbands).
const AllocationRange kLowRate[] = {
    {1, 4, {0, 3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    {31, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
};
// ISO/IEC 13818-3 Table B.1 (the lower sample rates, 30 subbands).
const AllocationRange kLowSampleRate[] = {
    {3, 4, {0, 3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383}},
    {10, 3, {0, 3, 5, 9, 15, 31, 63, 127}},
    {31, 2, {0, 3, 5, 9}},
};

const AllocationRange* RangeOf(const AllocationRange* table, int subband)
{
    while (subband > table->lastSubband)
        ++table;
    return table;
}

// Code bits of a class: grouped classes (3, 5, 9 levels) code three samples in one word.
int CodeBits(int32_t levels, bool* grouped)
{
    *grouped = levels == 3 || levels == 5 || levels == 9;
    if (levels == 3)
        return 5;
    if (levels == 5)
        return 7;
    if (levels == 9)
        return 10;
    int bits = 0;
    while ((1 << bits) - 1 < levels)
        ++bits;
    return bits;
}

// The CRC cell after the allocation and scale-factor selection bits of a layer II frame (`bytes` from
// bit `bit`) read with `table` over `limit` subbands, continuing from `crc`.
uint16_t Layer2SideCrc(const uint8_t* bytes, int32_t bit, int32_t endBit, const AllocationRange* table, int limit,
                       int bound, int channels, uint16_t crc)
{
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = v << 1 | (bit < endBit ? (bytes[bit >> 3] >> (7 - (bit & 7))) & 1u : 0u);
        return v;
    };
    bool coded[2][32] = {};
    for (int sb = 0; sb < limit; ++sb) {
        const AllocationRange* range = RangeOf(table, sb);
        const int count = sb < bound ? channels : 1;
        for (int ch = 0; ch < count; ++ch) {
            const uint32_t a = get(range->bits);
            AddCrcBits(&crc, a, range->bits);
            coded[ch][sb] = range->levels[a] != 0;
        }
        if (count == 1 && channels == 2)
            coded[1][sb] = coded[0][sb];
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (coded[ch][sb])
                AddCrcBits(&crc, get(2), 2);
    return crc;
}

// A free-format MPEG-1 layer II frame names no bitrate, and encoders choose its allocation table
// differently (by the rows of the standard's tables, or by the bitrate per channel as at fixed rates).
// With a CRC the table is the one whose bits the CRC covers: the header's own choice first, then the
// others. Returns: false when none fits (the header is left as it was).
bool ChooseFreeFormatTable(const Ibitstream* stream, FrameHeader* header, uint16_t crc)
{
    struct Choice {
        bool lowRate;
        int subbands;
    };
    const Choice choices[] = {
        {header->lowRateTable, header->subbandCount}, {false, 27}, {false, 30}, {true, 8}, {true, 12}};
    const int channels = header->Channels();
    const int32_t endBit = stream->FrameSize() * 8;
    for (const Choice& c : choices) {
        const int bound = header->mode == 1 ? std::min(header->modeExtension * 4 + 4, c.subbands) : c.subbands;
        if (Layer2SideCrc(stream->FrameBytes(), stream->BitPosition(), endBit, c.lowRate ? kLowRate : kHighRate,
                          c.subbands, bound, channels, crc) == header->checksum) {
            header->lowRateTable = c.lowRate;
            header->subbandCount = c.subbands;
            header->intensityBound = header->mode == 1 ? bound : 0;
            return true;
        }
    }
    return false;
}

// The bits of a layer II frame's body (`bytes` from bit `bit` to `endBit`) that are left over after the
// allocation, scale-factor selection, scale factors and samples read with `table` over `limit` subbands.
// Negative when they do not fit in the frame.
int32_t Layer2UnusedBits(const uint8_t* bytes, int32_t bit, int32_t endBit, const AllocationRange* table, int limit,
                         int bound, int channels)
{
    const int32_t start = bit;
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = v << 1 | (bit < endBit ? (bytes[bit >> 3] >> (7 - (bit & 7))) & 1u : 0u);
        return v;
    };
    int32_t levels[2][32] = {};
    int32_t used = 0;
    for (int sb = 0; sb < limit; ++sb) {
        const AllocationRange* range = RangeOf(table, sb);
        const int count = sb < bound ? channels : 1;
        for (int ch = 0; ch < count; ++ch)
            levels[ch][sb] = range->levels[get(range->bits)];
        used += count * range->bits;
        if (count == 1 && channels == 2)
            levels[1][sb] = levels[0][sb];
    }
    static const int kScaleBits[4] = {18, 12, 6, 12};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (levels[ch][sb])
                used += 2 + kScaleBits[get(2)];
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < (sb < bound ? channels : 1); ++ch)
            if (const int32_t l = levels[ch][sb]) {
                bool grouped;
                const int bits = CodeBits(l, &grouped);
                used += 12 * (grouped ? bits : 3 * bits);
            }
    return (endBit - start) - used;
}

// Without a CRC the table of a free-format MPEG-1 layer II frame is found by size: an encoder fills the
// frame, so the side information and samples read with the table it used fit in the frame and leave few
// bits over (a few dozen at most), while read with another table they overflow it or leave hundreds. The
// table that fits and leaves the fewest bits is taken, but the table the stream was found to use (at first
// the header's own) is kept while it fits and leaves at most kKeptMargin bits more: so the stream keeps its
// table through frames that any table reads alike (silence) and returns to it after a damaged frame.
// Returns: false when no table fits (the header is left as it was).
bool ChooseFreeFormatTableBySize(const Ibitstream* stream, FrameHeader* header)
{
    constexpr int32_t kKeptMargin = 64;
    struct Choice {
        bool lowRate;
        int subbands;
    };
    const Choice kept = header->freeFormatSubbands ? Choice{header->freeFormatLowRate, header->freeFormatSubbands}
                                                   : Choice{header->lowRateTable, header->subbandCount};
    const Choice choices[] = {kept, {false, 27}, {false, 30}, {true, 8}, {true, 12}};
    const int channels = header->Channels();
    const int32_t endBit = stream->FrameSize() * 8;
    int32_t unused[5];
    int best = -1;
    for (int i = 0; i < 5; ++i) {
        const Choice& c = choices[i];
        const int bound = header->mode == 1 ? std::min(header->modeExtension * 4 + 4, c.subbands) : c.subbands;
        unused[i] = Layer2UnusedBits(stream->FrameBytes(), stream->BitPosition(), endBit,
                                     c.lowRate ? kLowRate : kHighRate, c.subbands, bound, channels);
        if (unused[i] >= 0 && (best < 0 || unused[i] < unused[best]))
            best = i;
    }
    if (best < 0)
        return false;
    if (unused[0] >= 0 && unused[0] <= unused[best] + kKeptMargin)
        best = 0;
    const Choice& c = choices[best];
    header->lowRateTable = c.lowRate;
    header->subbandCount = c.subbands;
    header->intensityBound = header->mode == 1 ? std::min(header->modeExtension * 4 + 4, c.subbands) : 0;
    header->freeFormatLowRate = c.lowRate;
    header->freeFormatSubbands = c.subbands;
    return true;
}

}  // namespace

int SubbandDecoder::DecodeFrame(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis* left,
                                PolyphaseSynthesis* right, bool monoOutput, float* leftOut, float* rightOut) noexcept
{
    Tables();
    PolyphaseSynthesis* filters[2] = {left, right};
    float* out[2] = {leftOut, rightOut};
    int outputs = (monoOutput || header->mode == 3 || !right) ? 1 : 2;
    if (header->layer == 1)
        return DecodeLayer1(stream, header, crc, filters, outputs, out);
    return DecodeLayer2(stream, header, crc, filters, outputs, out);
}

int SubbandDecoder::DecodeLayer1(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis** filters,
                                 int outputs, float** out) noexcept
{
    const SubbandTables& t = Tables();
    const int channels = header->Channels();
    const int bound = header->mode == 1 ? header->intensityBound : 32;
    FrameBitReader reader(*stream);
    int allocation[2][32] = {};
    float scale[2][32] = {};
    bool forbidden = false;
    for (int sb = 0; sb < 32; ++sb) {
        int count = sb < bound ? channels : 1;
        for (int ch = 0; ch < count; ++ch) {
            allocation[ch][sb] = static_cast<int>(reader.GetBits(4));
            if (crc)
                AddCrcBits(crc, static_cast<uint32_t>(allocation[ch][sb]), 4);
            forbidden |= allocation[ch][sb] == 15;
        }
        if (count == 1 && channels == 2)
            allocation[1][sb] = allocation[0][sb];
    }
    if (crc && *crc != header->checksum)
        return kChecksumFailed;
    if (forbidden)
        return 0;
    // Scale factors and samples that need more bits than the frame holds: an illegal frame, damaged.
    int32_t needed = 0;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                needed += 6 + (sb < bound || ch == 0 ? 12 * (allocation[ch][sb] + 1) : 0);
    if (reader.Position() + needed > reader.Limit())
        return -1;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb])
                scale[ch][sb] = t.scale[reader.GetBits(6)];

    // The 12 time slots of each channel, then their synthesis.
    alignas(32) float samples[2][12][32];
    memset(samples, 0, sizeof(samples));
    for (int round = 0; round < 12; ++round) {
        for (int sb = 0; sb < 32; ++sb) {
            if (sb < bound) {
                for (int ch = 0; ch < channels; ++ch) {
                    int a = allocation[ch][sb];
                    if (!a)
                        continue;
                    uint32_t code = reader.GetBits(a + 1);
                    samples[ch][round][sb] = Requantise(code, (1 << (a + 1)) - 1) * scale[ch][sb];
                }
            } else {
                int a = allocation[0][sb];
                if (!a)
                    continue;
                float v = Requantise(reader.GetBits(a + 1), (1 << (a + 1)) - 1);
                samples[0][round][sb] = v * scale[0][sb];
                samples[1][round][sb] = v * scale[1][sb];
            }
        }
    }
    int count = 0;
    for (int ch = 0; ch < outputs && ch < channels; ++ch) {
        filters[ch]->ComputeRows(samples[ch], 12, out[ch]);
        count += 12 * 32;
    }
    return count;
}

int SubbandDecoder::DecodeLayer2(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis** filters,
                                 int outputs, float** out) noexcept
{
    const SubbandTables& t = Tables();
    const int channels = header->Channels();
    if (header->version == 1 && header->bitrateIndex == 0) {
        // A CRC that fits no table is a CRC error; a frame without one that fits no table is damaged.
        if (crc && !ChooseFreeFormatTable(stream, header, *crc))
            return kChecksumFailed;
        if (!crc && !ChooseFreeFormatTableBySize(stream, header))
            return -1;
    }
    const int limit = header->subbandCount;
    const int bound = header->mode == 1 ? header->intensityBound : limit;
    const AllocationRange* table;
    if (header->version == 0) {
        table = kLowSampleRate;
    } else {
        table = header->lowRateTable ? kLowRate : kHighRate;
    }

    FrameBitReader reader(*stream);
    int32_t levels[2][32] = {};
    int selection[2][32] = {};
    float scale[2][32][3] = {};
    for (int sb = 0; sb < limit; ++sb) {
        const AllocationRange* range = RangeOf(table, sb);
        int count = sb < bound ? channels : 1;
        for (int ch = 0; ch < count; ++ch) {
            uint32_t a = reader.GetBits(range->bits);
            if (crc)
                AddCrcBits(crc, a, range->bits);
            levels[ch][sb] = range->levels[a];
        }
        if (count == 1 && channels == 2)
            levels[1][sb] = levels[0][sb];
    }
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (levels[ch][sb]) {
                selection[ch][sb] = static_cast<int>(reader.GetBits(2));
                if (crc)
                    AddCrcBits(crc, static_cast<uint32_t>(selection[ch][sb]), 2);
            }
    if (crc && *crc != header->checksum)
        return kChecksumFailed;
    // Scale factors and samples that need more bits than the frame holds: an illegal frame, damaged.
    int32_t needed = 0;
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (const int32_t l = levels[ch][sb]) {
                needed += selection[ch][sb] == 0 ? 18 : selection[ch][sb] == 2 ? 6 : 12;
                if (sb < bound || ch == 0) {
                    bool grouped;
                    const int bits = CodeBits(l, &grouped);
                    needed += 12 * (grouped ? bits : 3 * bits);
                }
            }
    if (reader.Position() + needed > reader.Limit())
        return -1;
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            if (!levels[ch][sb])
                continue;
            float* s = scale[ch][sb];
            switch (selection[ch][sb]) {
            case 0:
                s[0] = t.scale[reader.GetBits(6)];
                s[1] = t.scale[reader.GetBits(6)];
                s[2] = t.scale[reader.GetBits(6)];
                break;
            case 1:
                s[0] = s[1] = t.scale[reader.GetBits(6)];
                s[2] = t.scale[reader.GetBits(6)];
                break;
            case 2:
                s[0] = s[1] = s[2] = t.scale[reader.GetBits(6)];
                break;
            default:
                s[0] = t.scale[reader.GetBits(6)];
                s[1] = s[2] = t.scale[reader.GetBits(6)];
                break;
            }
        }

    // The code width of each coded subband's class, and the requantised triples of the grouped classes.
    int codeBits[2][32] = {};
    const SubbandTables::Triple* triples[2][32] = {};
    for (int sb = 0; sb < limit; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (const int32_t l = levels[ch][sb]) {
                bool grouped;
                codeBits[ch][sb] = CodeBits(l, &grouped);
                triples[ch][sb] = t.Grouped(l);
            }

    // The 36 time slots of each channel, then their synthesis. A damaged group stops the frame after the
    // groups before it went through the filters.
    alignas(32) float samples[2][36][32];
    memset(samples, 0, sizeof(samples));
    auto synthesize = [&](int slots) {
        int count = 0;
        for (int ch = 0; ch < outputs && ch < channels; ++ch) {
            filters[ch]->ComputeRows(samples[ch], slots, out[ch]);
            count += slots * 32;
        }
        return count;
    };
    for (int group = 0; group < 12; ++group) {
        const int part = group / 4;
        float(*slots[2])[32] = {samples[0] + 3 * group, samples[1] + 3 * group};
        for (int sb = 0; sb < limit; ++sb) {
            int readCount = sb < bound ? channels : 1;
            for (int ch = 0; ch < readCount; ++ch) {
                int32_t l = levels[ch][sb];
                if (!l)
                    continue;
                const int bits = codeBits[ch][sb];
                float v[3];
                if (const SubbandTables::Triple* grouped = triples[ch][sb]) {
                    uint32_t code = reader.GetBits(bits);
                    if (code >= uint32_t(l * l * l)) {
                        synthesize(3 * group);
                        return 0;
                    }
                    v[0] = grouped[code][0];
                    v[1] = grouped[code][1];
                    v[2] = grouped[code][2];
                } else {
                    for (int k = 0; k < 3; ++k)
                        v[k] = Requantise(reader.GetBits(bits), l);
                }
                if (sb < bound) {
                    for (int k = 0; k < 3; ++k)
                        slots[ch][k][sb] = v[k] * scale[ch][sb][part];
                } else {
                    for (int k = 0; k < 3; ++k) {
                        slots[0][k][sb] = v[k] * scale[0][sb][part];
                        slots[1][k][sb] = v[k] * scale[1][sb][part];
                    }
                }
            }
        }
    }
    return synthesize(36);
}
