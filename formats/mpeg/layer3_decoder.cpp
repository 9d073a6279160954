#include "formats/mpeg/layer3_decoder.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/float_lanes.h"
#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/layer3_huffman.h"
#include "formats/mpeg/mpeg_tables.h"
#include "formats/mpeg/polyphase_synthesis.h"

namespace {

constexpr int kPowTableSize = 8207;  // 15 + 2^13 - 1 + 1

struct Layer3Tables {
    float pow43[kPowTableSize];
    float signedPow43[31];  // sign(v) |v|^(4/3) for v = -15 to 15, at 15 + v
    // The 36 outputs of a long block's inverse MDCT, x[i] = sum over k of X[k] cos((2i + 19)(2k + 1) pi / 72),
    // hold 18 distinct values: x[17 - i] = -x[i] for i < 9 and x[53 - i] = x[i] for 18 <= i < 27. ImdctHalf
    // gives x[j] (j < 9) and x[9 + j] (9 <= j < 18) with these: 2 cos((2k + 1) pi / 72),
    // 1 / (2 cos((2n + 1) pi / 36)), and cos(m (2k + 1) pi / 18) for k < 4.
    float dct4Twiddle[18], dct2Odd[9], dct9[9][4];
    float windows[4][36];
    alignas(32) float imdctShort[6][12];
    float cs[8], ca[8];
    float intensityLeft[16], intensityRight[16];  // MPEG-1: r / (1 + r), 1 / (1 + r)
    float quarterPowers[4];

    Layer3Tables()
    {
        for (int i = 0; i < kPowTableSize; ++i)
            pow43[i] = static_cast<float>(pow(double(i), 4.0 / 3.0));
        for (int v = -15; v <= 15; ++v)
            signedPow43[15 + v] = v < 0 ? -pow43[-v] : pow43[v];
        double window[4][36];
        for (int i = 0; i < 36; ++i)
            window[0][i] = sin(M_PI / 36 * (i + 0.5));
        for (int i = 0; i < 18; ++i)
            window[1][i] = sin(M_PI / 36 * (i + 0.5));
        for (int i = 18; i < 24; ++i)
            window[1][i] = 1.0;
        for (int i = 24; i < 30; ++i)
            window[1][i] = sin(M_PI / 12 * (i - 18 + 0.5));
        for (int i = 30; i < 36; ++i)
            window[1][i] = 0.0;
        for (int i = 0; i < 6; ++i)
            window[3][i] = 0.0;
        for (int i = 6; i < 12; ++i)
            window[3][i] = sin(M_PI / 12 * (i - 6 + 0.5));
        for (int i = 12; i < 18; ++i)
            window[3][i] = 1.0;
        for (int i = 18; i < 36; ++i)
            window[3][i] = sin(M_PI / 36 * (i + 0.5));
        for (int i = 0; i < 36; ++i)
            window[2][i] = 0.0;
        for (int k = 0; k < 18; ++k)
            dct4Twiddle[k] = static_cast<float>(2.0 * cos(M_PI / 72 * (2 * k + 1)));
        for (int n = 0; n < 9; ++n)
            dct2Odd[n] = static_cast<float>(1.0 / (2.0 * cos(M_PI / 36 * (2 * n + 1))));
        for (int m = 0; m < 9; ++m)
            for (int k = 0; k < 4; ++k)
                dct9[m][k] = static_cast<float>(cos(M_PI / 18 * m * (2 * k + 1)));
        for (int type = 0; type < 4; ++type)
            for (int i = 0; i < 36; ++i)
                windows[type][i] = static_cast<float>(window[type][i]);
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                imdctShort[k][i] =
                    static_cast<float>(cos(M_PI / 24 * (2 * i + 1 + 6) * (2 * k + 1)) * sin(M_PI / 12 * (i + 0.5)));
        const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            double root = sqrt(1.0 + c[i] * c[i]);
            cs[i] = static_cast<float>(1.0 / root);
            ca[i] = static_cast<float>(c[i] / root);
        }
        for (int p = 0; p < 16; ++p) {
            double r = p == 6 ? 1e11 : tan(p * M_PI / 12);
            intensityLeft[p] = static_cast<float>(r / (1 + r));
            intensityRight[p] = static_cast<float>(1 / (1 + r));
        }
        for (int i = 0; i < 4; ++i)
            quarterPowers[i] = static_cast<float>(pow(2.0, i / 4.0));
    }

    // 2^(e / 4), by its exponent bits (the factors of a granule stay far inside the range of normal floats;
    // below it gives 0).
    float Gain(int e) const
    {
        const int exponent = (e >> 2) + 127;
        if (exponent <= 0)
            return 0.0f;
        return quarterPowers[e & 3] * std::bit_cast<float>(uint32_t(exponent < 255 ? exponent : 254) << 23);
    }
};

const Layer3Tables& Tables()
{
    static const Layer3Tables tables;
    return tables;
}

// The 9-point DCT-II, out[m] = sum over k of in[k] cos(m (2k + 1) pi / 18), by the symmetry
// cos(m (17 - 2k) pi / 18) = (-1)^m cos(m (2k + 1) pi / 18): the even outputs take the sums of the mirrored
// inputs (and the middle one, weighted cos(m pi / 2)), the odd ones their differences.
__attribute__((always_inline)) inline void Dct9(const FloatLanes* in, FloatLanes* out, const Layer3Tables& t)
{
    FloatLanes sum[4], difference[4];
    for (int k = 0; k < 4; ++k) {
        sum[k] = in[k] + in[8 - k];
        difference[k] = in[k] - in[8 - k];
    }
    for (int m = 0; m < 9; ++m) {
        const FloatLanes* v = (m & 1) ? difference : sum;
        FloatLanes acc = v[0] * t.dct9[m][0] + v[1] * t.dct9[m][1] + v[2] * t.dct9[m][2] + v[3] * t.dct9[m][3];
        if (!(m & 1))
            acc = (m & 2) ? acc - in[4] : acc + in[4];
        out[m] = acc;
    }
}

// The 18 distinct values of a long block's inverse MDCT (see Layer3Tables) of eight subbands at once. They are the 18-point DCT-IV y[n] = sum over k of x[k] cos((2n + 1)(2k + 1) pi / 72):
// h[j] = y[9 + j] and h[9 + j] = -y[8 - j] (j < 9). The DCT-IV follows from the DCT-II V of the inputs
// times 2 cos((2k + 1) pi / 72), since V[n] = y[n] + y[n - 1] (V[0] = 2 y[0]); the DCT-II of 18 splits
// into two of 9 (the inputs' mirrored sums, and their differences over 2 cos((2n + 1) pi / 36)).
__attribute__((always_inline)) inline void ImdctHalf(const FloatLanes* x, FloatLanes* h, const Layer3Tables& t)
{
    FloatLanes even[9], odd[9], evenOut[9], oddOut[9];
    for (int n = 0; n < 9; ++n) {
        const FloatLanes a = x[n] * t.dct4Twiddle[n], b = x[17 - n] * t.dct4Twiddle[17 - n];
        even[n] = a + b;
        odd[n] = (a - b) * t.dct2Odd[n];
    }
    Dct9(even, evenOut, t);
    Dct9(odd, oddOut, t);
    FloatLanes y = evenOut[0] * 0.5f;
    h[9 + 8] = -y;
    for (int n = 1; n < 18; ++n) {
        const FloatLanes v = (n & 1) ? (n == 17 ? oddOut[8] : oddOut[n / 2] + oddOut[n / 2 + 1]) : evenOut[n / 2];
        y = v - y;
        if (n < 9)
            h[17 - n] = -y;
        else
            h[n - 9] = y;
    }
}

}  // namespace

Layer3Decoder::Layer3Decoder(Ibitstream* stream, FrameHeader* header, PolyphaseSynthesis* left,
                             PolyphaseSynthesis* right, bool monoOutput, int mode, int version, int sampleRateIndex)
    : m_stream(stream), m_header(header), m_filters{left, right}
{
    Tables();
    m_mode = mode;
    m_version = version;
    m_sampleRateIndex = sampleRateIndex < 0 || sampleRateIndex > 2 ? 0 : sampleRateIndex;
    m_channels = mode == 3 ? 1 : 2;
    m_granules = version ? 2 : 1;
    m_row = version ? m_sampleRateIndex + 3 : m_sampleRateIndex;
    m_outputChannels = (monoOutput || mode == 3 || !right) ? 1 : 2;
    memset(m_overlap, 0, sizeof(m_overlap));
    memset(m_xr, 0, sizeof(m_xr));
    memset(m_scaleLong, 0, sizeof(m_scaleLong));
    memset(m_scaleShort, 0, sizeof(m_scaleShort));
}

void Layer3Decoder::ResetAfterSeek()
{
    m_reservoir.Clear();
    memset(m_overlap, 0, sizeof(m_overlap));
    m_filters[0]->Reset();
    if (m_filters[1])
        m_filters[1]->Reset();
}

bool Layer3Decoder::ReadSideInfo()
{
    FrameBitReader s(*m_stream);
    SideInfo& si = m_side;
    if (m_version) {
        si.mainDataBegin = static_cast<int>(s.GetBits(9));
        si.privateBits = static_cast<int>(s.GetBits(m_channels == 1 ? 5 : 3));
        for (int ch = 0; ch < m_channels; ++ch)
            for (int b = 0; b < 4; ++b)
                si.scfsi[ch][b] = static_cast<int>(s.GetBits(1));
    } else {
        si.mainDataBegin = static_cast<int>(s.GetBits(8));
        si.privateBits = static_cast<int>(s.GetBits(m_channels == 1 ? 1 : 2));
    }
    for (int gr = 0; gr < m_granules; ++gr) {
        for (int ch = 0; ch < m_channels; ++ch) {
            GranuleChannel& g = si.granule[gr][ch];
            g.part23Length = static_cast<int>(s.GetBits(12));
            g.bigValues = static_cast<int>(s.GetBits(9));
            g.globalGain = static_cast<int>(s.GetBits(8));
            g.scalefacCompress = static_cast<int>(s.GetBits(m_version ? 4 : 9));
            g.windowSwitching = static_cast<int>(s.GetBits(1));
            if (g.windowSwitching) {
                g.blockType = static_cast<int>(s.GetBits(2));
                g.mixed = static_cast<int>(s.GetBits(1));
                g.tableSelect[0] = static_cast<int>(s.GetBits(5));
                g.tableSelect[1] = static_cast<int>(s.GetBits(5));
                g.tableSelect[2] = 0;
                for (int w = 0; w < 3; ++w)
                    g.subblockGain[w] = static_cast<int>(s.GetBits(3));
                if (g.blockType == 0)
                    return false;
                g.region0Count = (g.blockType == 2 && !g.mixed) ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
            } else {
                for (int r = 0; r < 3; ++r)
                    g.tableSelect[r] = static_cast<int>(s.GetBits(5));
                g.region0Count = static_cast<int>(s.GetBits(4));
                g.region1Count = static_cast<int>(s.GetBits(3));
                g.blockType = 0;
                g.mixed = 0;
                g.subblockGain[0] = g.subblockGain[1] = g.subblockGain[2] = 0;
            }
            g.preflag = m_version ? static_cast<int>(s.GetBits(1)) : 0;
            g.scalefacScale = static_cast<int>(s.GetBits(1));
            g.count1Table = static_cast<int>(s.GetBits(1));
        }
    }
    return true;
}

void Layer3Decoder::ReadScaleFactorsMpeg1(int gr, int ch)
{
    const GranuleChannel& g = m_side.granule[gr][ch];
    MainDataReservoir& r = m_reservoir;
    int slen1 = mpeg::kSlen[0][g.scalefacCompress & 15];
    int slen2 = mpeg::kSlen[1][g.scalefacCompress & 15];
    if (g.windowSwitching && g.blockType == 2) {
        int firstShort = 0;
        if (g.mixed) {
            for (int b = 0; b < 8; ++b)
                m_scaleLong[ch][b] = static_cast<int>(r.GetBits(slen1));
            firstShort = 3;
        }
        for (int b = firstShort; b < 12; ++b) {
            int len = b < 6 ? slen1 : slen2;
            for (int w = 0; w < 3; ++w)
                m_scaleShort[ch][b][w] = static_cast<int>(r.GetBits(len));
        }
        for (int w = 0; w < 3; ++w)
            m_scaleShort[ch][12][w] = 0;
    } else {
        static const int kGroupStart[5] = {0, 6, 11, 16, 21};
        for (int group = 0; group < 4; ++group) {
            if (gr == 1 && m_side.scfsi[ch][group])
                continue;
            int len = group < 2 ? slen1 : slen2;
            for (int b = kGroupStart[group]; b < kGroupStart[group + 1]; ++b)
                m_scaleLong[ch][b] = static_cast<int>(r.GetBits(len));
        }
        m_scaleLong[ch][21] = m_scaleLong[ch][22] = 0;
    }
}

void Layer3Decoder::ReadScaleFactorsMpeg2(int ch)
{
    GranuleChannel& g = m_side.granule[0][ch];
    MainDataReservoir& r = m_reservoir;
    int c = g.scalefacCompress > 511 ? 0 : g.scalefacCompress;
    int slen[4];
    int rule;
    bool intensityChannel = ch == 1 && m_header->mode == 1 && (m_header->modeExtension & 1);
    g.preflag = 0;
    if (!intensityChannel) {
        if (c < 400) {
            slen[0] = (c >> 4) / 5;
            slen[1] = (c >> 4) % 5;
            slen[2] = (c >> 2) & 3;
            slen[3] = c & 3;
            rule = 0;
        } else if (c < 500) {
            int d = c - 400;
            slen[0] = (d >> 2) / 5;
            slen[1] = (d >> 2) % 5;
            slen[2] = d & 3;
            slen[3] = 0;
            rule = 1;
        } else {
            int d = c - 500;
            slen[0] = d / 3;
            slen[1] = d % 3;
            slen[2] = 0;
            slen[3] = 0;
            rule = 2;
            g.preflag = 1;
        }
    } else {
        int h = c >> 1;
        m_intensityScale = c & 1;
        if (h < 180) {
            slen[0] = h / 36;
            slen[1] = (h % 36) / 6;
            slen[2] = (h % 36) % 6;
            slen[3] = 0;
            rule = 3;
        } else if (h < 244) {
            int d = h - 180;
            slen[0] = (d >> 4) & 3;
            slen[1] = (d >> 2) & 3;
            slen[2] = d & 3;
            slen[3] = 0;
            rule = 4;
        } else {
            int d = h - 244;
            slen[0] = d / 3;
            slen[1] = d % 3;
            slen[2] = 0;
            slen[3] = 0;
            rule = 5;
        }
    }
    int blockNumber = (g.windowSwitching && g.blockType == 2) ? (g.mixed ? 2 : 1) : 0;
    int values[45] = {};
    // The position that marks a band as not intensity-coded: the largest value of the band's scale-factor
    // length (ISO/IEC 13818-3), 0 in a group without bits.
    int offPositions[45] = {};
    int k = 0;
    for (int group = 0; group < 4; ++group) {
        int count = mpeg::kBandCounts[rule][blockNumber][group];
        for (int j = 0; j < count && k < 45; ++j, ++k) {
            values[k] = slen[group] ? static_cast<int>(r.GetBits(slen[group])) : 0;
            offPositions[k] = (1 << slen[group]) - 1;
        }
    }
    int i = 0;
    auto putShort = [&](int firstBand) {
        for (int b = firstBand; b < 12; ++b) {
            for (int w = 0; w < 3; ++w, ++i) {
                m_scaleShort[ch][b][w] = values[i];
                m_intensityLimitShort[b][w] = offPositions[i];
            }
        }
        for (int w = 0; w < 3; ++w)
            m_scaleShort[ch][12][w] = 0;
    };
    if (blockNumber == 0) {
        for (int b = 0; b < 21; ++b, ++i) {
            m_scaleLong[ch][b] = values[i];
            m_intensityLimitLong[b] = offPositions[i];
        }
        m_scaleLong[ch][21] = m_scaleLong[ch][22] = 0;
    } else if (blockNumber == 2) {
        for (int b = 0; b < 6; ++b, ++i) {
            m_scaleLong[ch][b] = values[i];
            m_intensityLimitLong[b] = offPositions[i];
        }
        putShort(3);
    } else {
        putShort(0);
    }
}

namespace {

// The bits from bit `position` of `bytes`, most significant first: at least 57 of them, in the top of the value.
inline uint64_t BitWindow(const uint8_t* bytes, int32_t position)
{
    uint64_t v;
    memcpy(&v, bytes + (position >> 3), 8);
    return __builtin_bswap64(v) << (position & 7);
}

// A decoded line: `value` with its sign bit flipped by `sign`, or +0 when the line's magnitude is 0 (whatever
// `value` is then).
inline float SignedLine(float value, uint32_t nonZero, uint32_t sign)
{
    return std::bit_cast<float>((std::bit_cast<uint32_t>(value) ^ (sign << 31)) & (0u - nonZero));
}

// One channel's big values: its three regions with their tables, and the bits waiting in a register, a
// window of at least 57 from bit `start`, of which `cached` are left. Lines are requantised as they are
// decoded: sign(v) |v|^(4/3) x the line's factor. Most pairs end within the fast table's index, code and
// signs together: each then waits only on the last one's entry, so the pairs of the two channels of a
// granule are decoded in turns, one channel's lookup running while the other's waits.
struct BigValuesReader {
    const HuffmanDecodeTable* table[3];
    int regionEnd[3];
    int region = 0;
    int i = 0;  // next line
    const uint8_t* bytes;
    int32_t limit;
    uint64_t cache;
    int cached;
    int32_t start;
    float* xr;
    const float* factors;

    // Past the data the bytes read as 0 (the reservoir pads them): as from the limit on.
    void Begin(int32_t position)
    {
        start = position < limit ? position : limit;
        cache = BitWindow(bytes, start);
        cached = 57;
    }
    // The bit after the pairs read (never past the limit).
    int32_t Position() const
    {
        const int32_t position = start + 57 - cached;
        return position < limit ? position : limit;
    }
    // Moves to the region of the next line, writing zeros for regions of the empty tables. Returns: false
    // when the big values are done.
    bool Settle()
    {
        while (region < 3 && (i >= regionEnd[region] || !table[region]->entries)) {
            for (; i < regionEnd[region]; ++i)
                xr[i] = 0.0f;
            ++region;
        }
        return region < 3;
    }
    // Pairs left in the region (an odd end takes one line more, as the pairs run).
    int PairsLeft() const { return (regionEnd[region] - i + 1) / 2; }

    __attribute__((always_inline)) void Pair(const HuffmanDecodeTable& t, const Layer3Tables& tables)
    {
        if (cached < kHuffmanRootBits) {
            const int32_t position = Position();
            cache = BitWindow(bytes, position);
            start = position;
            cached = 57;
        }
        const FastHuffmanEntry& f = t.fast[cache >> (64 - kHuffmanRootBits)];
        const int fieldBits = f.bits;
        if (fieldBits != 0) [[likely]] {
            cache <<= fieldBits;
            cached -= fieldBits;
            xr[i] = tables.signedPow43[f.first] * factors[i];
            xr[i + 1] = tables.signedPow43[f.second] * factors[i + 1];
            i += 2;
            return;
        }
        // A long code or linbits: the whole field (a code of at most 19 bits, two linbits fields of at most
        // 13 and two sign bits) from a window loaded at the pair, without branches on the values.
        const int32_t position = Position();
        const uint64_t window = BitWindow(bytes, position);
        const uint32_t e = HuffmanEntry(t, window);
        const int all = static_cast<int>(e & 63);
        const int length = static_cast<int>((e >> 8) & 31);
        uint32_t x = (e >> 20) & 15, y = (e >> 16) & 15;
        uint64_t bits = window << length;
        // (bits >> (63 - n)) >> 1 is the top n bits, also for n = 0 (tables without linbits).
        int n = x == 15 ? t.linbits : 0;
        x += static_cast<uint32_t>((bits >> (63 - n)) >> 1);
        bits <<= n;
        const uint32_t xNonZero = x != 0;
        const uint32_t xSign = static_cast<uint32_t>(bits >> 63) & xNonZero;
        bits <<= xNonZero;
        n = y == 15 ? t.linbits : 0;
        y += static_cast<uint32_t>((bits >> (63 - n)) >> 1);
        bits <<= n;
        const uint32_t yNonZero = y != 0;
        const uint32_t ySign = static_cast<uint32_t>(bits >> 63) & yNonZero;
        xr[i] = SignedLine(tables.pow43[x] * factors[i], xNonZero, xSign);
        xr[i + 1] = SignedLine(tables.pow43[y] * factors[i + 1], yNonZero, ySign);
        cache = window << all;
        cached = 57 - all;
        start = position;
        i += 2;
    }
};

// One channel's quadruples: a code of at most 6 bits and four sign bits, all within the fast table's index.
// The bits wait in a register as for the pairs; past the data they read as 0, as from the limit on.
struct QuadrupleReader {
    const FastHuffmanEntry* fast;
    const uint8_t* bytes;
    int32_t limit;
    uint64_t cache;
    int cached;
    int32_t position;
    int32_t end;
    int i;
    float* xr;
    const float* factors;

    bool Active() const { return i < 576 && position < end; }
    __attribute__((always_inline)) void Quadruple()
    {
        if (cached < kHuffmanRootBits) {
            cache = BitWindow(bytes, position);
            cached = 57;
        }
        const FastHuffmanEntry& f = fast[cache >> (64 - kHuffmanRootBits)];
        const int all = f.bits;
        cache <<= all;
        cached -= all;
        position += all;
        position = position < limit ? position : limit;
        // A quadruple at line 574 (a damaged stream) writes into the spare lines with the spare factors.
        const float* values = kQuadrupleValues.values[f.first];
        for (int k = 0; k < 4; ++k)
            xr[i + k] = values[k] * factors[i + k];
        i += 4;
    }
};

}  // namespace

MPEG_VECTOR_CLONES void Layer3Decoder::DecodeHuffman(int gr, const int32_t* bigValuesStart, const int32_t* end)
{
    MainDataReservoir& r = m_reservoir;
    const Layer3Tables& tables = Tables();
    // Reads run to the end of the data held at most; past a granule's own bits they continue into the
    // next one's, as a damaged big_values asks.
    const uint8_t* bytes = r.Bytes();
    const int32_t limit = r.LimitBits();
    const int16_t* longStart = mpeg::kLongBandStart[m_row];
    const HuffmanDecodeTable* huffman = GetHuffmanDecodeTables();

    BigValuesReader readers[2];
    for (int ch = 0; ch < m_channels; ++ch) {
        const GranuleChannel& g = m_side.granule[gr][ch];
        BigValuesReader& reader = readers[ch];
        int region1, region2;
        if (g.windowSwitching && g.blockType == 2) {
            region1 = 36;
            region2 = 576;
        } else {
            int a = g.region0Count + 1, b = g.region0Count + g.region1Count + 2;
            region1 = longStart[a > 22 ? 22 : a];
            region2 = longStart[b > 22 ? 22 : b];
        }
        int bigEnd = g.bigValues * 2;
        if (bigEnd > 576) {
            bigEnd = 576;
            m_error = true;
        }
        if (region1 > bigEnd)
            region1 = bigEnd;
        if (region2 > bigEnd)
            region2 = bigEnd;
        if (region2 < region1)
            region2 = region1;
        reader.regionEnd[0] = region1;
        reader.regionEnd[1] = region2;
        reader.regionEnd[2] = bigEnd;
        for (int region = 0; region < 3; ++region)
            reader.table[region] = &huffman[g.tableSelect[region]];
        reader.bytes = bytes;
        reader.limit = limit;
        reader.xr = m_xr[ch];
        reader.factors = m_factors[ch];
        reader.Begin(bigValuesStart[ch]);
    }
    if (m_channels == 2) {
        BigValuesReader& a = readers[0];
        BigValuesReader& b = readers[1];
        while (a.Settle() && b.Settle()) {
            const HuffmanDecodeTable& ta = *a.table[a.region];
            const HuffmanDecodeTable& tb = *b.table[b.region];
            const int pairsA = a.PairsLeft(), pairsB = b.PairsLeft();
            for (int k = pairsA < pairsB ? pairsA : pairsB; k > 0; --k) {
                a.Pair(ta, tables);
                b.Pair(tb, tables);
            }
        }
    }
    for (int ch = 0; ch < m_channels; ++ch) {
        BigValuesReader& reader = readers[ch];
        while (reader.Settle()) {
            const HuffmanDecodeTable& t = *reader.table[reader.region];
            for (int k = reader.PairsLeft(); k > 0; --k)
                reader.Pair(t, tables);
        }
    }

    // Quadruples of lines of magnitude 0 or 1 up to the end of each channel's bits, again in turns.
    QuadrupleReader quadruples[2];
    for (int ch = 0; ch < m_channels; ++ch) {
        QuadrupleReader& q = quadruples[ch];
        q.fast = huffman[32 + m_side.granule[gr][ch].count1Table].fast;
        q.bytes = bytes;
        q.limit = limit;
        q.cached = 0;
        q.position = readers[ch].Position();
        q.end = end[ch];
        q.i = readers[ch].i;
        q.xr = m_xr[ch];
        q.factors = m_factors[ch];
    }
    if (m_channels == 2) {
        while (quadruples[0].Active() && quadruples[1].Active()) {
            quadruples[0].Quadruple();
            quadruples[1].Quadruple();
        }
    }
    for (int ch = 0; ch < m_channels; ++ch) {
        QuadrupleReader& q = quadruples[ch];
        while (q.Active())
            q.Quadruple();
        float* xr = m_xr[ch];
        int i = q.i;
        if (q.position > end[ch] && i > readers[ch].regionEnd[2]) {
            // The last quadruple ran past the granule's bits: drop it.
            i -= 4;
            xr[i] = xr[i + 1] = xr[i + 2] = xr[i + 3] = 0.0f;
        }
        if (i > 576)
            i = 576;
        for (int k = i; k < 580; ++k)
            xr[k] = 0.0f;
        m_nonZero[ch] = i;
    }
}

namespace {

// Sets lines [from, to) of `factors` to `value` by whole vectors, which may write up to 7 lines past `to`:
// the lines are filled in order, and each fill covers the spill of the one before.
__attribute__((always_inline)) inline void FillFactors(float* factors, int from, int to, float value)
{
    const FloatLanes v = {value, value, value, value, value, value, value, value};
    for (int i = from; i < to; i += 8)
        memcpy(factors + i, &v, sizeof v);
}

}  // namespace

MPEG_VECTOR_CLONES void Layer3Decoder::BuildFactors(int gr, int ch)
{
    const Layer3Tables& t = Tables();
    const GranuleChannel& g = m_side.granule[gr][ch];
    float* factors = m_factors[ch];
    const int base = g.globalGain - 210;
    const int shift = 2 * (1 + g.scalefacScale);
    const int16_t* longStart = mpeg::kLongBandStart[m_row];
    const int16_t* shortStart = mpeg::kShortBandStart[m_row];
    int i = 0;
    int longBands = 22;
    int firstShort = 13;
    if (g.windowSwitching && g.blockType == 2) {
        longBands = g.mixed ? (m_version ? 8 : 6) : 0;
        firstShort = g.mixed ? 3 : 0;
    }
    // 2^((global_gain - 210) / 4) x 2^(-0.5 (1 + scalefac_scale)(scale factor + preflag x pretab)) for long
    // bands, with 2^(-2 subblock_gain) for the windows of short bands.
    for (int b = 0; b < longBands; ++b) {
        const float factor = t.Gain(base - shift * (m_scaleLong[ch][b] + (g.preflag ? mpeg::kPretab[b] : 0)));
        FillFactors(factors, i, longStart[b + 1], factor);
        i = longStart[b + 1];
    }
    for (int b = firstShort; b < 13; ++b) {
        const int width = shortStart[b + 1] - shortStart[b];
        for (int w = 0; w < 3; ++w) {
            const float factor = t.Gain(base - 8 * g.subblockGain[w] - shift * m_scaleShort[ch][b][w]);
            FillFactors(factors, i, i + width, factor);
            i += width;
        }
    }
    // The rest, with the spare lines, 0.
    FillFactors(factors, i, 580, 0.0f);
}

void Layer3Decoder::ReorderShortBlocks(int gr, int ch)
{
    const GranuleChannel& g = m_side.granule[gr][ch];
    if (!(g.windowSwitching && g.blockType == 2))
        return;
    // From band by band, window by window to frequency order with the three windows interleaved; the long
    // part of a mixed block (lines 0 to 35) stays.
    const int16_t* shortStart = mpeg::kShortBandStart[m_row];
    float* xr = m_xr[ch];
    float* work = m_work;
    const int firstShort = g.mixed ? 3 : 0;
    for (int b = firstShort; b < 13; ++b) {
        int start = shortStart[b];
        int width = shortStart[b + 1] - start;
        const float* src = xr + 3 * start;
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < width; ++i)
                work[3 * (start + i) + w] = src[w * width + i];
    }
    const int from = 3 * shortStart[firstShort];
    memcpy(xr + from, work + from, static_cast<size_t>(576 - from) * sizeof(float));
    m_nonZero[ch] = 576;
}

void Layer3Decoder::IntensityStereo(int gr)
{
    const Layer3Tables& t = Tables();
    const GranuleChannel& g = m_side.granule[gr][1];
    const bool ms = (m_header->modeExtension & 2) != 0;
    const int16_t* longStart = mpeg::kLongBandStart[m_row];
    const int16_t* shortStart = mpeg::kShortBandStart[m_row];
    const float* right = m_xr[1];
    float* l = m_xr[0];
    float* r = m_xr[1];

    // Per line: intensity position, or -1 where the line is coded as left/right (or mid/side).
    int position[576];
    for (int& p : position)
        p = -1;

    int lastNonZero = m_nonZero[1] - 1;
    while (lastNonZero >= 0 && right[lastNonZero] == 0.0f)
        --lastNonZero;

    // The position that marks a band as not intensity-coded: 7 in MPEG-1; in MPEG-2 the largest value of
    // the band's scale-factor length (ReadScaleFactorsMpeg2).
    auto illegalLong = [&](int sb) { return m_version ? 7 : m_intensityLimitLong[sb]; };
    auto illegalShort = [&](int sb, int w) { return m_version ? 7 : m_intensityLimitShort[sb][w]; };
    auto markLong = [&](int band, int sb) {
        const int pos = m_scaleLong[1][sb];
        if (pos == illegalLong(sb))
            return;
        for (int i = longStart[band]; i < longStart[band + 1]; ++i)
            position[i] = pos;
    };
    if (g.windowSwitching && g.blockType == 2) {
        const int firstShort = g.mixed ? 3 : 0;
        bool anyShort = false;
        for (int w = 0; w < 3; ++w) {
            // Highest short band of this window holding a non-zero line of the right channel.
            int highest = firstShort - 1;
            for (int b = 12; b >= firstShort && highest < firstShort; --b) {
                for (int f = shortStart[b]; f < shortStart[b + 1]; ++f)
                    if (right[3 * f + w] != 0.0f) {
                        highest = b;
                        break;
                    }
            }
            if (highest >= firstShort)
                anyShort = true;
            for (int b = highest + 1; b < 13; ++b) {
                int sb = b == 12 ? 11 : b;
                int pos = m_scaleShort[1][sb][w];
                if (b == 12 && !m_version && highest == 11)
                    pos = 0;  // MPEG-2: band 12 as band 21 of long blocks (below)
                else if (pos == illegalShort(sb, w))
                    continue;
                for (int f = shortStart[b]; f < shortStart[b + 1]; ++f)
                    position[3 * f + w] = pos;
            }
        }
        if (g.mixed && !anyShort) {
            int longBands = m_version ? 8 : 6;
            int b = 0;
            while (b < longBands && longStart[b] <= lastNonZero)
                ++b;
            for (; b < longBands; ++b)
                markLong(b, b);
        }
    } else {
        int b = 0;
        while (b < 22 && longStart[b] <= lastNonZero)
            ++b;
        const int bound = b;
        for (; b < 22; ++b) {
            if (b == 21 && !m_version && bound == 21) {
                // MPEG-2: band 21 has no position of its own. It takes band 20's when band 20 is
                // intensity-coded, else position 0 (both channels alike), as the conformance streams are
                // decoded.
                for (int i = longStart[21]; i < longStart[22]; ++i)
                    position[i] = 0;
                continue;
            }
            markLong(b, b == 21 ? 20 : b);
        }
    }

    const float io = m_intensityScale ? 0.70710678f : 0.84089642f;  // 2^(-1/2), 2^(-1/4)
    for (int i = 0; i < 576; ++i) {
        int p = position[i];
        if (p < 0) {
            if (ms) {
                float m = l[i], s = r[i];
                l[i] = (m + s) * 0.70710677f;
                r[i] = (m - s) * 0.70710677f;
            }
            continue;
        }
        float x = l[i];
        if (m_version) {
            l[i] = x * t.intensityLeft[p & 15];
            r[i] = x * t.intensityRight[p & 15];
        } else {
            float lf = 1.0f, rf = 1.0f;
            if (p & 1)
                lf = powf(io, static_cast<float>((p + 1) / 2));
            else if (p)
                rf = powf(io, static_cast<float>(p / 2));
            l[i] = x * lf;
            r[i] = x * rf;
        }
    }
}

void Layer3Decoder::ProcessStereo(int gr)
{
    if (m_channels == 1 || m_header->mode != 1)
        return;
    if (m_header->modeExtension & 1) {
        IntensityStereo(gr);
        return;
    }
    if (m_header->modeExtension & 2) {
        // Eight lines at a time: past the non-zero lines of both channels the lines are 0 up to 576.
        const int n = m_nonZero[0] > m_nonZero[1] ? m_nonZero[0] : m_nonZero[1];
        float* l = m_xr[0];
        float* r = m_xr[1];
        const FloatLanes scale = {0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f,
                                  0.70710677f, 0.70710677f, 0.70710677f, 0.70710677f};
        for (int i = 0; i < n; i += 8) {
            FloatLanes m, s;
            memcpy(&m, l + i, sizeof m);
            memcpy(&s, r + i, sizeof s);
            const FloatLanes newLeft = (m + s) * scale, newRight = (m - s) * scale;
            memcpy(l + i, &newLeft, sizeof newLeft);
            memcpy(r + i, &newRight, sizeof newRight);
        }
    }
}

MPEG_VECTOR_CLONES void Layer3Decoder::Hybrid(int gr, int ch, float* out)
{
    const Layer3Tables& t = Tables();
    const GranuleChannel& g = m_side.granule[gr][ch];
    // The lines, reordered (short blocks, ReorderShortBlocks) and stereo-processed; past `extent` they are 0.
    const float* work = m_xr[ch];
    const bool shortBlocks = g.windowSwitching && g.blockType == 2;

    // Lines that may be non-zero after stereo processing.
    int extent = m_nonZero[ch];
    if (m_channels == 2 && m_header->mode == 1 && m_header->modeExtension)
        extent = m_nonZero[0] > m_nonZero[1] ? m_nonZero[0] : m_nonZero[1];
    if (shortBlocks)
        extent = 576;

    int activeSubbands = (extent + 17) / 18;
    // Alias reduction at the boundaries below subbands 1 to `boundaries` (as the lines are loaded, below).
    int boundaries = 0;
    if (!shortBlocks)
        boundaries = activeSubbands < 31 ? activeSubbands : 31;
    else if (g.mixed)
        boundaries = 1;
    FloatLanes cs, ca;
    memcpy(&cs, t.cs, sizeof cs);
    memcpy(&ca, t.ca, sizeof ca);
    if (!shortBlocks && boundaries + 1 > activeSubbands)
        activeSubbands = boundaries + 1;
    if (activeSubbands > 32)
        activeSubbands = 32;

    // Everything from here works on eight subbands side by side, one per lane, into [time slot][subband]
    // rows, the layout the synthesis filter reads.
    float(*result)[32] = m_hybrid;
    float(*overlap)[32] = m_overlap[ch];
    const int longType = shortBlocks ? 0 : g.blockType;
    // Subbands with lines to transform: long blocks up to the coded ones, short (and mixed) blocks all.
    const int columns = shortBlocks ? 32 : ((activeSubbands + 7) & ~7);
    // Frequency inversion: the odd samples of the odd subbands change sign.
    const FloatLaneBits oddSubbands = {0, 0x80000000u, 0, 0x80000000u, 0, 0x80000000u, 0, 0x80000000u};
    auto store = [&](int slot, int sb0, const FloatLanes& sample, const FloatLanes& next) {
        FloatLaneBits bits = __builtin_bit_cast(FloatLaneBits, sample);
        if (slot & 1)
            bits ^= oddSubbands;
        memcpy(result[slot] + sb0, &bits, sizeof bits);
        memcpy(overlap[slot] + sb0, &next, sizeof next);
    };

    for (int sb0 = 0; sb0 < 32; sb0 += 8) {
        FloatLanes previous[18];
        for (int i = 0; i < 18; ++i)
            memcpy(&previous[i], overlap[i] + sb0, sizeof previous[i]);
        if (sb0 >= columns) {
            // Subbands above the coded ones: only the overlap remains.
            for (int i = 0; i < 18; ++i)
                store(i, sb0, previous[i], FloatLanes{});
            continue;
        }
        // Lines 0 to 7 and 10 to 17 of the eight subbands, with the alias reduction: the eight butterflies
        // of the boundary below subband sb (1 to `boundaries`) join its lines 0 to 7 with lines 17 down to
        // 10 of subband sb - 1. Taken from the lines as they are, so the reduced lines are never stored.
        FloatLanes low[8], high[8], lowReduced[8], highReduced[8];
        for (int s = 0; s < 8; ++s) {
            memcpy(&low[s], work + 18 * (sb0 + s), sizeof low[s]);
            memcpy(&high[s], work + 18 * (sb0 + s) + 10, sizeof high[s]);
        }
        for (int s = 0; s < 8; ++s) {
            const int sb = sb0 + s;
            lowReduced[s] = low[s];
            highReduced[s] = high[s];
            if (sb >= 1 && sb <= boundaries) {
                FloatLanes below = s > 0 ? high[s - 1] : FloatLanes{};
                if (s == 0)
                    memcpy(&below, work + 18 * sb - 8, sizeof below);
                const FloatLanes lo = __builtin_shufflevector(below, below, 7, 6, 5, 4, 3, 2, 1, 0);
                lowReduced[s] = low[s] * cs + lo * ca;
            }
            if (sb + 1 <= boundaries) {
                FloatLanes above = s < 7 ? low[s + 1] : FloatLanes{};
                if (s == 7)
                    memcpy(&above, work + 18 * (sb + 1), sizeof above);
                const FloatLanes lo = __builtin_shufflevector(high[s], high[s], 7, 6, 5, 4, 3, 2, 1, 0);
                const FloatLanes reduced = lo * cs - above * ca;
                highReduced[s] = __builtin_shufflevector(reduced, reduced, 7, 6, 5, 4, 3, 2, 1, 0);
            }
        }
        // x[k]: line k of the eight subbands, by 8 x 8 transposes (lines 8 and 9 take no butterfly).
        FloatLanes x[18];
        Transpose8(lowReduced);
        Transpose8(highReduced);
        for (int k = 0; k < 8; ++k) {
            x[k] = lowReduced[k];
            x[10 + k] = highReduced[k];
        }
        for (int k = 8; k < 10; ++k)
            for (int s = 0; s < 8; ++s)
                x[k][s] = work[18 * (sb0 + s) + k];

        // The mixed flag puts the two lowest subbands under the normal window as long blocks, also in start
        // and stop blocks; the rest of a mixed block is short.
        const bool mixedGroup = g.mixed && sb0 == 0;
        FloatLaneBits longLanes = {};
        if (!shortBlocks)
            longLanes = ~longLanes;
        else if (mixedGroup)
            longLanes = FloatLaneBits{~0u, ~0u, 0, 0, 0, 0, 0, 0};
        FloatLanes sample[18], next[18];
        if (!shortBlocks || mixedGroup) {
            // Long blocks: 18 distinct outputs per subband (see ImdctHalf), windowed, overlapped with the
            // last granule's second half.
            FloatLanes h[18];
            ImdctHalf(x, h, t);
            const float* w = t.windows[longType];
            const float* low = g.mixed ? t.windows[0] : w;
            for (int i = 0; i < 18; ++i) {
                const FloatLanes first = i < 9 ? h[i] : h[17 - i];
                const FloatLanes second = i < 9 ? h[9 + i] : h[26 - i];
                // Each window value in all lanes by an initialiser of eight (a register shuffle; a sum with a
                // zero vector may go through memory for the base instruction set).
                const float a = i < 9 ? w[i] : -w[i], b = w[18 + i];
                FloatLanes firstWindow = {a, a, a, a, a, a, a, a};
                FloatLanes secondWindow = {b, b, b, b, b, b, b, b};
                if (mixedGroup) {
                    firstWindow[0] = firstWindow[1] = i < 9 ? low[i] : -low[i];
                    secondWindow[0] = secondWindow[1] = low[18 + i];
                }
                sample[i] = first * firstWindow + previous[i];
                next[i] = second * secondWindow;
            }
        }
        if (shortBlocks) {
            // Short blocks: three 12-point transforms per subband, of lines 3k + window, overlapping by half.
            FloatLanes z[36] = {};
            for (int win = 0; win < 3; ++win) {
                FloatLanes y[12] = {};
                for (int k = 0; k < 6; ++k)
                    for (int i = 0; i < 12; ++i)
                        y[i] += x[3 * k + win] * t.imdctShort[k][i];
                for (int i = 0; i < 12; ++i)
                    z[6 + 6 * win + i] += y[i];
            }
            for (int i = 0; i < 18; ++i) {
                const FloatLanes shortSample = z[i] + previous[i];
                if (mixedGroup) {
                    const FloatLaneBits a = __builtin_bit_cast(FloatLaneBits, sample[i]);
                    const FloatLaneBits b = __builtin_bit_cast(FloatLaneBits, shortSample);
                    sample[i] = __builtin_bit_cast(FloatLanes, (a & longLanes) | (b & ~longLanes));
                    const FloatLaneBits c = __builtin_bit_cast(FloatLaneBits, next[i]);
                    const FloatLaneBits d = __builtin_bit_cast(FloatLaneBits, z[18 + i]);
                    next[i] = __builtin_bit_cast(FloatLanes, (c & longLanes) | (d & ~longLanes));
                } else {
                    sample[i] = shortSample;
                    next[i] = z[18 + i];
                }
            }
        }
        for (int i = 0; i < 18; ++i)
            store(i, sb0, sample[i], next[i]);
    }
    m_filters[ch]->ComputeRows(result, 18, out);
}

int Layer3Decoder::DecodeFrame(float* left, float* right) noexcept
{
    if (m_stream->IsInfoFrame())
        return 0;
    // Band tables follow the version and sample rate fixed at open; a frame of another kind is refused (it
    // becomes silence). The channel count may change from frame to frame.
    if (m_header->version != m_version || m_header->sampleRateIndex != m_sampleRateIndex)
        return 0;
    m_channels = m_header->Channels();
    m_outputChannels = m_channels == 2 && m_filters[1] ? 2 : 1;
    if (!ReadSideInfo())
        return 0;

    const int32_t offset = (m_header->protectionBit ? 0 : 2) + m_header->sideInfoSize;
    int32_t available = m_reservoir.Length();
    m_reservoir.Append(m_stream->FrameBytes() + offset, m_header->mainDataSize);
    if (m_side.mainDataBegin > available)
        return -1;
    // Appending may have moved the data held to the front of the buffer.
    m_reservoir.SetReadPosition(m_reservoir.Length() - m_header->mainDataSize - m_side.mainDataBegin);

    float* outputs[2] = {left, right};
    int count = 0;
    for (int gr = 0; gr < m_granules; ++gr) {
        // Each channel's part 2 (scale factors) and part 3 (Huffman-coded lines) follow one another; both
        // channels' parts 3 are decoded together.
        int32_t bigValuesStart[2], end[2];
        for (int ch = 0; ch < m_channels; ++ch) {
            const int32_t part2Start = m_reservoir.GetTotalBits();
            if (m_version)
                ReadScaleFactorsMpeg1(gr, ch);
            else
                ReadScaleFactorsMpeg2(ch);
            BuildFactors(gr, ch);
            bigValuesStart[ch] = m_reservoir.GetTotalBits();
            end[ch] = part2Start + m_side.granule[gr][ch].part23Length;
            if (end[ch] > m_reservoir.LimitBits())
                end[ch] = m_reservoir.LimitBits();
            m_reservoir.SetTotalBits(end[ch]);
        }
        DecodeHuffman(gr, bigValuesStart, end);
        for (int ch = 0; ch < m_channels; ++ch)
            ReorderShortBlocks(gr, ch);
        ProcessStereo(gr);
        ++m_statistics.granules;
        for (int ch = 0; ch < m_channels; ++ch) {
            const GranuleChannel& g = m_side.granule[gr][ch];
            if (g.windowSwitching && g.blockType == 2)
                ++(g.mixed ? m_statistics.mixedBlocks : m_statistics.shortBlocks);
        }
        if (m_channels == 2 && m_header->mode == 1) {
            if (m_header->modeExtension & 2)
                ++m_statistics.midSide;
            if (m_header->modeExtension & 1)
                ++m_statistics.intensity;
        }
        for (int ch = 0; ch < m_outputChannels; ++ch) {
            Hybrid(gr, ch, outputs[ch] + gr * 576);
            count += 576;
        }
    }
    return count;
}
