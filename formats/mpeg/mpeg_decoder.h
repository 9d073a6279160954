#pragma once
// The MPEG audio decoder's driver: opens a stream, decodes one frame per call into planar 32-bit float
// (-1 to 1) through the layer decoders and the polyphase synthesis, seeks by frame offset, and reports
// damaged streams.
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/mpeg/bitstream.h"
#include "formats/mpeg/frame_header.h"
#include "formats/mpeg/layer3_decoder.h"
#include "formats/mpeg/polyphase_synthesis.h"

// What the decoder is opened with: the stream's summary (from the frame walk, or from ProbeMpegStream).
struct MpegStreamSummary {
    int layer = 0;            // 1 to 3
    int samplesPerFrame = 0;  // per channel
    int mode = 0;             // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int version = 1;          // 1 MPEG-1, 0 MPEG-2
    int sampleRateIndex = 0;  // 0 to 2
    int32_t sampleRate = 0;   // Hz
    int64_t firstFrameOffset = 0;
};

// Receives the decoder's reports about a damaged stream (the song record in the program).
class MpegDecoderReport {
public:
    virtual ~MpegDecoderReport() = default;
    // A fixed "Corrupt file: ..." message; the receiver keeps the first one it gets.
    virtual void SetCorrupt(const char* message) = 0;
};

// Reads the first acceptable frame of a stream (after a leading ID3v2 tag) that a header of the same stream,
// the end of the data or a trailing tag follows, as the frame walk counts frames. Returns: false when none.
bool ProbeMpegStream(std::unique_ptr<ByteSource> source, MpegStreamSummary* summary);

class MpegDecoder {
public:
    // What the last DecodeFrame call produced.
    enum class FrameStatus {
        kDecoded,    // a full frame of audio
        kInfoFrame,  // an encoder's "Xing", "Info" or "VBRI" frame: silence, no message
        kSilenced,   // a damaged or undecodable frame: silence of the frame's length
        kEnd,        // end of stream, nothing written
    };

    static constexpr const char* kInvalidFramesMessage = "Corrupt file: This mp3 contains invalid frames";
    static constexpr const char* kGlitchesMessage =
        "Corrupt file: This file contains corrupt frames that may result in audible glitches";
    static constexpr const char* kCorruptDataMessage = "Corrupt file: This mp3 contains frames with corrupt data";
    static constexpr const char* kChecksumMessage = "Corrupt file: This mp3 contains frames that fail their checksum";

    MpegDecoder() = default;
    ~MpegDecoder() { Close(); }
    MpegDecoder(const MpegDecoder&) = delete;
    MpegDecoder& operator=(const MpegDecoder&) = delete;

    // Opens the stream and reads the first header at the summary's first-frame offset (0: the first frame
    // after a leading ID3v2 tag). `report` may be null and must outlive the decoder's open state.
    // Returns: false when the source holds no acceptable frame from there on.
    bool Open(std::unique_ptr<ByteSource> source, const MpegStreamSummary& summary, MpegDecoderReport* report);
    // Same with a file path.
    bool Open(const char* path, const MpegStreamSummary& summary, MpegDecoderReport* report);

    // Decodes the current frame into `left` and `right` (each at least samples-per-frame floats; `right` is
    // not touched for mono output and may then be null).
    // Returns: samples written over both channels (2 x samples per frame, or samples per frame for mono
    // output), also for a silenced frame; 0 at end of stream.
    int DecodeFrame(float* left, float* right) noexcept;
    // Positions on the frame whose header is at `offset`. Returns: false when no header can be read there.
    bool Seek(int64_t offset, uint32_t frameNumber);
    bool IsEndOfStream() const { return m_endOfStream; }
    // Byte offset of the header of the frame that the next call decodes (0 without a stream).
    int64_t GetFrameStart() const { return m_stream ? m_stream->GetFrameStart() : 0; }
    void SetCountBadFrames(bool count) { m_countBadFrames = count; }
    FrameStatus GetLastFrameStatus() const { return m_lastStatus; }
    // Frames that decoded to silence because they were damaged, since open.
    uint32_t GetSilencedFrameCount() const { return m_silencedFrames; }
    // The first message the decoder raised, or null.
    const char* GetCorruptMessage() const { return m_corruptMessage; }
    int GetSamplesPerFrame() const { return m_samplesPerFrame; }
    bool IsMonoOutput() const { return m_monoOutput; }
    // The layer III decoder (null for layers I and II), for its statistics.
    const Layer3Decoder* GetLayer3Decoder() const { return m_layer3.get(); }
    void Close();

private:
    void Report(const char* message);

    std::unique_ptr<Ibitstream> m_stream;
    std::unique_ptr<FrameHeader> m_header;
    std::unique_ptr<PolyphaseSynthesis> m_left, m_right;
    std::unique_ptr<Layer3Decoder> m_layer3;
    std::vector<float> m_mix;  // the second channel of a two-channel frame in a mono layout
    uint16_t* m_crc = nullptr;
    int m_mode = 0;
    int m_layer = 0;
    int m_samplesPerFrame = 0;
    bool m_monoOutput = false;
    bool m_endOfStream = true;
    MpegDecoderReport* m_report = nullptr;
    const char* m_corruptMessage = nullptr;
    unsigned m_badFrameRun = 0;
    unsigned m_checksumFailedRun = 0;
    bool m_countBadFrames = false;
    uint32_t m_silencedFrames = 0;
    FrameStatus m_lastStatus = FrameStatus::kEnd;
};
