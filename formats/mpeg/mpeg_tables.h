#pragma once
// Constant tables of MPEG audio (ISO/IEC 11172-3 and 13818-3), shared read-only by every decoder.
#include <cstdint>

namespace mpeg {

// Bits per second by version bit (0 = MPEG-2, 1 = MPEG-1), layer (1 to 3) and bitrate index; indexes 0 and 15
// hold 0 (refused by the header test before use).
int32_t Bitrate(int versionBit, int layer, int bitrateIndex);
// Hz by version bit and sample-rate index 0 to 2; index 3 gives 1.
int32_t SampleRate(int versionBit, int sampleRateIndex);
// Samples per channel in one frame.
int SamplesPerFrame(int versionBit, int layer);

// One Huffman code table of layer III: codes and lengths of the size x size (x, y) pairs in row order,
// or of the 16 quadruples (tables 32 and 33). Tables 0, 4 and 14 are empty.
struct HuffmanCodeTable {
    const uint16_t* codes;
    const uint8_t* lengths;
    int size;
    int linbits;
};
extern const HuffmanCodeTable kHuffmanCodeTables[34];

// The synthesis prototype filter in units of 2^-16, taps 0 to 256 (symmetric about 256).
extern const int32_t kSynthesisPrototype[257];

// Scale-factor band boundaries by sample-rate row (0 to 2: 22.05, 24, 16 kHz; 3 to 5: 44.1, 48, 32 kHz).
extern const int16_t kLongBandStart[6][23];
extern const int16_t kShortBandStart[6][14];
// MPEG-1 scale-factor bit lengths by scalefac_compress.
extern const uint8_t kSlen[2][16];
// MPEG-2 scale-factor band counts [rule][block-type number][group].
extern const uint8_t kBandCounts[6][3][4];
// Pre-emphasis by long band.
extern const uint8_t kPretab[22];

}  // namespace mpeg
