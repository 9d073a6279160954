#include "formats/mpeg/mpeg_decoder.h"

#include <cstring>

#include "formats/mpeg/mpeg_tables.h"
#include "formats/mpeg/subband_decoder.h"

bool ProbeMpegStream(std::unique_ptr<ByteSource> source, MpegStreamSummary* summary)
{
    Ibitstream stream(std::move(source));
    FrameHeader header;
    uint16_t* crc;
    // As the frame walk: bytes that look like one header, followed by no other, are no stream.
    stream.ConfirmNextHeader();
    if (!stream.IsOpen() || !header.Read(&stream, &crc, 0))
        return false;
    summary->layer = header.layer;
    summary->version = header.version;
    summary->mode = header.mode;
    summary->sampleRateIndex = header.sampleRateIndex;
    summary->sampleRate = header.sampleRate;
    summary->samplesPerFrame = mpeg::SamplesPerFrame(header.version, header.layer);
    summary->firstFrameOffset = stream.GetFrameStart();
    return true;
}

bool MpegDecoder::Open(const char* path, const MpegStreamSummary& summary, MpegDecoderReport* report)
{
    auto file = std::make_unique<FileByteSource>(path);
    if (!file->IsOpen())
        return false;
    return Open(std::move(file), summary, report);
}

bool MpegDecoder::Open(std::unique_ptr<ByteSource> source, const MpegStreamSummary& summary, MpegDecoderReport* report)
{
    Close();
    if (summary.layer < 1 || summary.layer > 3 || summary.mode < 0 || summary.mode > 3 || summary.sampleRateIndex < 0 ||
        summary.sampleRateIndex > 2)
        return false;
    m_report = report;
    m_corruptMessage = nullptr;
    m_badFrameRun = 0;
    m_checksumFailedRun = 0;
    m_silencedFrames = 0;
    m_layer = summary.layer;
    m_samplesPerFrame = mpeg::SamplesPerFrame(summary.version ? 1 : 0, summary.layer);
    m_mode = summary.mode;
    m_endOfStream = false;
    m_stream = std::make_unique<Ibitstream>(std::move(source));
    if (!m_stream->IsOpen()) {
        Close();
        return false;
    }
    m_header = std::make_unique<FrameHeader>();
    if (!m_header->Read(m_stream.get(), &m_crc, summary.firstFrameOffset)) {
        Close();
        return false;
    }
    m_monoOutput = summary.mode == 3;
    // Both filters always: a stream may change its channel mode, and each frame is decoded with its own
    // channels, then put into the stream's layout.
    m_left = std::make_unique<PolyphaseSynthesis>();
    m_right = std::make_unique<PolyphaseSynthesis>();
    m_mix.assign(size_t(m_samplesPerFrame), 0.0f);
    if (m_layer == 3)
        m_layer3 = std::make_unique<Layer3Decoder>(m_stream.get(), m_header.get(), m_left.get(), m_right.get(), false,
                                                   summary.mode, summary.version ? 1 : 0, summary.sampleRateIndex);
    m_lastStatus = FrameStatus::kEnd;
    return true;
}

void MpegDecoder::Close()
{
    m_layer3.reset();
    m_left.reset();
    m_right.reset();
    m_stream.reset();
    m_header.reset();
    m_crc = nullptr;
    m_endOfStream = true;
    m_report = nullptr;
}

void MpegDecoder::Report(const char* message)
{
    if (!m_corruptMessage)
        m_corruptMessage = message;
    if (m_report)
        m_report->SetCorrupt(message);
}

bool MpegDecoder::Seek(int64_t offset, uint32_t frameNumber)
{
    if (!m_stream || !m_header)
        return false;
    if (!m_header->SeekFrame(m_stream.get(), offset, frameNumber, &m_crc)) {
        m_endOfStream = true;
        return false;
    }
    // The synthesis memory of the frames before the seek does not belong before the new position.
    if (m_layer3) {
        m_layer3->ResetAfterSeek();
    } else {
        if (m_left)
            m_left->Reset();
        if (m_right)
            m_right->Reset();
    }
    m_endOfStream = false;
    return true;
}

int MpegDecoder::DecodeFrame(float* left, float* right) noexcept
{
    if (m_endOfStream || !m_stream) {
        m_lastStatus = FrameStatus::kEnd;
        return 0;
    }
    const bool info = m_stream->IsInfoFrame();
    // The frame's own channels: the second one goes to the mix buffer for a mono layout.
    const int frameChannels = m_header->Channels();
    float* second = m_monoOutput ? m_mix.data() : right;
    int count;
    if (m_header->layer != m_layer) {
        count = 0;
        if (!info)
            Report(kInvalidFramesMessage);
    } else if (m_layer == 3) {
        count = m_layer3->DecodeFrame(left, second);
    } else {
        m_mode = m_header->mode;
        count = SubbandDecoder::DecodeFrame(m_stream.get(), m_header.get(), m_crc, m_left.get(), m_right.get(), false,
                                            left, second);
    }

    const int expected = m_monoOutput ? m_samplesPerFrame : 2 * m_samplesPerFrame;
    if (count == frameChannels * m_samplesPerFrame && count != expected) {
        // Into the stream's layout: a mono frame on both sides, or both channels mixed into one.
        if (frameChannels == 1) {
            memcpy(right, left, static_cast<size_t>(m_samplesPerFrame) * sizeof(float));
        } else {
            for (int i = 0; i < m_samplesPerFrame; ++i)
                left[i] = 0.5f * (left[i] + m_mix[size_t(i)]);
        }
        count = expected;
    }
    if (count == expected) {
        m_badFrameRun = 0;
        m_checksumFailedRun = 0;
        m_lastStatus = FrameStatus::kDecoded;
    } else {
        if (count == -1 && m_countBadFrames) {
            ++m_badFrameRun;
            if (!info && m_badFrameRun >= 2)
                Report(kGlitchesMessage);
        }
        // One frame that fails its checksum is a silent frame; a run of them (a song of nothing else
        // plays as silence) marks the song as damaged, as a run of damaged frames does.
        if (count == SubbandDecoder::kChecksumFailed && m_countBadFrames && ++m_checksumFailedRun >= 2)
            Report(kChecksumMessage);
        if (!info)
            ++m_silencedFrames;
        m_lastStatus = info ? FrameStatus::kInfoFrame : FrameStatus::kSilenced;
        memset(left, 0, static_cast<size_t>(m_samplesPerFrame) * sizeof(float));
        if (right && !m_monoOutput)
            memset(right, 0, static_cast<size_t>(m_samplesPerFrame) * sizeof(float));
        count = expected;
    }
    if (m_left->IsCorrupt() || (m_right && m_right->IsCorrupt()) || (m_layer3 && m_layer3->HasError()))
        Report(kCorruptDataMessage);

    if (!m_header->Read(m_stream.get(), &m_crc, 0))
        m_endOfStream = true;
    return count;
}
