#pragma once
// Layer I and II frames, decoded subband by subband: allocation, scale factors (and layer II scale-factor
// selection), then the requantised samples go into the synthesis filters one time slot at a time.
#include <cstdint>

class Ibitstream;
class FrameHeader;
class PolyphaseSynthesis;

class SubbandDecoder {
public:
    static constexpr int kChecksumFailed = -2;

    // Decodes the current frame. With `monoOutput` only the left channel is produced (the second channel of
    // a stereo frame is read and dropped); a single-channel frame produces only the left channel.
    // Returns: samples written over both buffers; kChecksumFailed when the CRC differs; 0 when the frame
    // holds forbidden codes (layer I allocation 15, layer II grouped codes past the last level); -1 for a
    // damaged frame: its allocation asks for more bits than the frame holds, or it is a free-format layer II
    // frame without CRC whose contents fit in the frame with no allocation table.
    static int DecodeFrame(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis* left,
                           PolyphaseSynthesis* right, bool monoOutput, float* leftOut, float* rightOut) noexcept;

private:
    static int DecodeLayer1(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis** filters,
                            int outputs, float** out) noexcept;
    static int DecodeLayer2(Ibitstream* stream, FrameHeader* header, uint16_t* crc, PolyphaseSynthesis** filters,
                            int outputs, float** out) noexcept;
};
