#pragma once
// Decodes layer III frames: side information, the main-data reservoir, scale factors and Huffman-coded
// lines, then requantisation, stereo processing, reordering, alias reduction, the inverse MDCT with
// overlap-add and the feed of the synthesis filters.
#include <cstdint>

#include "formats/mpeg/main_data_reservoir.h"
#include "formats/mpeg/polyphase_synthesis.h"

class Ibitstream;
class FrameHeader;

class Layer3Decoder {
public:
    // Fixed for the decoder's life: granules (2 for MPEG-1) and the sample-rate row. The channels follow each
    // frame's mode; a frame of two channels is decoded into both filters when `right` is there (else only
    // its left channel).
    Layer3Decoder(Ibitstream* stream, FrameHeader* header, PolyphaseSynthesis* left, PolyphaseSynthesis* right,
                  bool monoOutput, int mode, int version, int sampleRateIndex);

    // Decodes the current frame into the output buffers (left, and right for a frame of two channels).
    // Returns: samples written over all output channels; 0 for an info frame or refused side information;
    // -1 when the frame's main data begins before the data received.
    int DecodeFrame(float* left, float* right) noexcept;
    // After a seek: empty reservoir, cleared overlap and synthesis filters.
    void ResetAfterSeek();
    // Raised when big_values reaches past the 576 lines; never cleared.
    bool HasError() const { return m_error; }

    // Granules decoded so far, by kind (tests check that a fixture reaches the paths it is meant to).
    struct Statistics {
        uint32_t granules = 0, shortBlocks = 0, mixedBlocks = 0, midSide = 0, intensity = 0;
    };
    const Statistics& GetStatistics() const { return m_statistics; }

    struct GranuleChannel {
        int part23Length, bigValues, globalGain, scalefacCompress, windowSwitching, blockType, mixed;
        int tableSelect[3], subblockGain[3], region0Count, region1Count, preflag, scalefacScale, count1Table;
    };
    struct SideInfo {
        int mainDataBegin, privateBits;
        int scfsi[2][4];
        GranuleChannel granule[2][2];
    };

private:
    bool ReadSideInfo();
    void ReadScaleFactorsMpeg1(int granule, int channel);
    void ReadScaleFactorsMpeg2(int channel);
    // The lines of the granule's channels from their big values' first bits to their parts' ends.
    MPEG_VECTOR_CLONES void DecodeHuffman(int granule, const int32_t* bigValuesStart, const int32_t* end);
    MPEG_VECTOR_CLONES void BuildFactors(int granule, int channel);
    void ReorderShortBlocks(int granule, int channel);
    void ProcessStereo(int granule);
    void IntensityStereo(int granule);
    MPEG_VECTOR_CLONES void Hybrid(int granule, int channel, float* out);

    Ibitstream* m_stream;
    FrameHeader* m_header;
    PolyphaseSynthesis* m_filters[2];
    MainDataReservoir m_reservoir;
    SideInfo m_side = {};

    int m_channels, m_granules, m_row, m_outputChannels;
    int m_version, m_mode, m_sampleRateIndex;
    bool m_error = false;
    Statistics m_statistics;

    // Requantisation factor of every line of the granule's channels (4 spare entries, 0, for a damaged
    // last quadruple; then room for a vector's spill).
    alignas(32) float m_factors[2][588] = {};
    int m_nonZero[2] = {576, 576};
    // Scale factors: long [23], short [13][3].
    int m_scaleLong[2][23];
    int m_scaleShort[2][13][3];
    int m_intensityScale = 0;
    // MPEG-2: the position of the right channel's bands that turns intensity stereo off.
    int m_intensityLimitLong[23] = {};
    int m_intensityLimitShort[13][3] = {};

    alignas(32) float m_xr[2][580];          // requantised, then stereo-processed lines (4 spare entries for a
                                             // damaged last quadruple)
    alignas(32) float m_work[576];           // reordered, antialiased lines
    alignas(32) float m_overlap[2][18][32];  // [time slot][subband]
    alignas(32) float m_hybrid[18][32];      // [time slot][subband]
};
