#include "platform/movie_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// Frames decoded and dropped before a seek target for codecs whose frames overlap (AAC and other
// transform codecs): the decoder's state is then the one a full decode has at the target.
constexpr int64_t kLossyPreRoll = 8192;

// A transform codec's frame that decodes beyond twice full scale holds damaged data that happened to
// parse: no encoding of a signal within full scale comes out that loud.
constexpr float kDamagedPeak = 2.0f;

// Samples a damaged AAC frame stands for when its packet gives no duration.
constexpr int64_t kDefaultFrameLength = 1024;

bool IsIndependentCodec(AVCodecID id)
{
    return id == AV_CODEC_ID_ALAC || id == AV_CODEC_ID_FLAC ||
           (id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT);  // the PCM codecs
}

}  // namespace

struct MovieAudio::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    double rate = 0.0;
    int channels = 0;
    int64_t frames = 0;
    int64_t preRoll = 0;
    // Sample index (in frames at `rate`) of the first frame a full decode delivers.
    int64_t origin = 0;
    bool originKnown = false;
    // Decoded frames not yet delivered: frame pendingStart + pendingPos is the next one.
    std::vector<float> left, right;
    size_t pendingPos = 0;
    int64_t pendingStart = 0;
    bool positioned = false;
    bool endOfStream = false;
    bool flushed = false;
    bool error = false;
    // Whether Open decoded a frame (a stream whose tables list no packet decodes none).
    bool firstFrameDecoded = false;
    // Damaged frames (played as silence) in a row, now and at most.
    int damagedRun = 0;
    int longestDamagedRun = 0;
    int64_t lastFrameLength = 0;

    int64_t Next() const { return pendingStart + int64_t(pendingPos); }

    void Free()
    {
        swr_free(&resampler);
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
        stream = -1;
        rate = 0.0;
        channels = 0;
        frames = 0;
        left.clear();
        right.clear();
        pendingPos = 0;
        pendingStart = 0;
        positioned = false;
        originKnown = false;
        endOfStream = flushed = error = false;
        firstFrameDecoded = false;
        damagedRun = longestDamagedRun = 0;
        lastFrameLength = 0;
    }

    void NoteFrame(bool damaged)
    {
        if (!damaged) {
            damagedRun = 0;
            return;
        }
        longestDamagedRun = std::max(longestDamagedRun, ++damagedRun);
    }

    // The sample index of a frame's first sample from its timestamp, or -1 without one.
    int64_t IndexOf(const AVFrame* f) const
    {
        return IndexOfTimestamp(f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts);
    }

    int64_t IndexOfTimestamp(int64_t pts) const
    {
        if (pts == AV_NOPTS_VALUE)
            return -1;
        AVRational tb = format->streams[stream]->time_base;
        return av_rescale_q_rnd(pts, tb, AVRational{1, int(rate)},
                                AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    // Decodes the next frame into the pending buffers. Returns: false at the end or on an error.
    bool DecodeFrame(int64_t* index)
    {
        while (true) {
            int r = avcodec_receive_frame(decoder, frame);
            if (r == 0) {
                int n = frame->nb_samples;
                left.resize(size_t(n));
                right.resize(size_t(n));
                uint8_t* out[2] = {reinterpret_cast<uint8_t*>(left.data()), reinterpret_cast<uint8_t*>(right.data())};
                int got = swr_convert(resampler, out, n, const_cast<const uint8_t**>(frame->extended_data), n);
                if (got < 0) {
                    av_frame_unref(frame);
                    error = true;
                    return false;
                }
                left.resize(size_t(got));
                right.resize(size_t(got));
                if (channels == 1)
                    right = left;
                const bool damaged = preRoll > 0 && (IsOutOfRange(left) || IsOutOfRange(right));
                if (damaged) {
                    std::fill(left.begin(), left.end(), 0.0f);
                    std::fill(right.begin(), right.end(), 0.0f);
                }
                NoteFrame(damaged);
                lastFrameLength = got;
                *index = IndexOf(frame);
                av_frame_unref(frame);
                pendingPos = 0;
                return true;
            }
            if (r == AVERROR_EOF) {
                endOfStream = true;
                return false;
            }
            if (r != AVERROR(EAGAIN)) {
                error = true;
                return false;
            }
            if (flushed) {
                endOfStream = true;
                return false;
            }
            int read = av_read_frame(format, packet);
            if (read < 0) {
                if (read != AVERROR_EOF && !avio_feof(format->pb))
                    error = true;
                avcodec_send_packet(decoder, nullptr);
                flushed = true;
                continue;
            }
            if (packet->stream_index == stream) {
                int sent = avcodec_send_packet(decoder, packet);
                // A packet the decoder refuses is damage: it plays as silence of its length, so that
                // the frames after it keep their places; the frames around it still decode.
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF && SilentFrame(index))
                    return true;
            }
            av_packet_unref(packet);
        }
    }

    static bool IsOutOfRange(const std::vector<float>& samples)
    {
        for (float x : samples)
            if (!(std::fabs(x) <= kDamagedPeak))
                return true;
        return false;
    }

    // The silent frame of the damaged packet in `packet` (unreferenced here). Returns: false when it
    // lies wholly before the start (an encoder's priming frame).
    bool SilentFrame(int64_t* index)
    {
        const AVRational tb = format->streams[stream]->time_base;
        int64_t n = packet->duration > 0 ? av_rescale_q(packet->duration, tb, AVRational{1, int(rate)}) : 0;
        if (n <= 0)
            n = decoder->frame_size > 0 ? decoder->frame_size
                                        : (lastFrameLength > 0 ? lastFrameLength : kDefaultFrameLength);
        const bool placed = packet->pts != AV_NOPTS_VALUE;
        int64_t at = IndexOfTimestamp(packet->pts);
        av_packet_unref(packet);
        NoteFrame(true);
        if (placed && at < origin) {
            // Samples before the first one meant to be heard are dropped, as the decoder drops them.
            n -= origin - at;
            at = origin;
        }
        if (n <= 0)
            return false;
        left.assign(size_t(n), 0.0f);
        right.assign(size_t(n), 0.0f);
        pendingPos = 0;
        *index = at;
        return true;
    }

    // Positions the decode so that the next pending frame is `target` (or the end).
    bool Seek(int64_t target)
    {
        left.clear();
        right.clear();
        pendingPos = 0;
        endOfStream = flushed = error = false;
        damagedRun = 0;  // frames on either side of a seek are not in a row
        int64_t from = std::max<int64_t>(0, target - preRoll);
        AVRational tb = format->streams[stream]->time_base;
        int64_t ts = av_rescale_q(from + origin, AVRational{1, int(rate)}, tb);
        if (from == 0 || av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
            if (av_seek_frame(format, stream, INT64_MIN + 1, AVSEEK_FLAG_BACKWARD) < 0 &&
                avformat_seek_file(format, stream, INT64_MIN, INT64_MIN, INT64_MAX, 0) < 0)
                return false;
        }
        avcodec_flush_buffers(decoder);
        // The first frame after the seek tells where the decode stands; later ones follow on.
        int64_t index = 0;
        if (!DecodeFrame(&index))
            return false;
        int64_t at = index >= 0 ? index - origin : 0;
        if (from == 0 && index < 0)
            at = 0;
        while (at + int64_t(left.size()) <= target) {
            at += int64_t(left.size());
            if (!DecodeFrame(&index))
                return false;
        }
        pendingStart = at;
        pendingPos = 0;
        if (target > at)
            pendingPos = size_t(target - at);
        positioned = true;
        return true;
    }
};

MovieAudio::MovieAudio() : m(std::make_unique<State>()) {}

MovieAudio::~MovieAudio() { Close(); }

bool MovieAudio::Open(const char* path)
{
    Close();
    if (!path)
        return false;
    // Damaged files are reported through the results; the libraries' own messages stay quiet.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    if (avformat_open_input(&m->format, path, nullptr, nullptr) < 0)
        return false;
    if (avformat_find_stream_info(m->format, nullptr) < 0)
        return true;  // a movie, without usable streams
    const AVCodec* codec = nullptr;
    int stream = av_find_best_stream(m->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return true;
    AVStream* st = m->format->streams[stream];
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    if (!decoder || avcodec_parameters_to_context(decoder, st->codecpar) < 0) {
        avcodec_free_context(&decoder);
        return true;
    }
    decoder->pkt_timebase = st->time_base;
    decoder->thread_count = 1;
    if (avcodec_open2(decoder, codec, nullptr) < 0 || decoder->sample_rate <= 0 ||
        decoder->ch_layout.nb_channels <= 0) {
        avcodec_free_context(&decoder);
        return true;
    }
    m->decoder = decoder;
    m->stream = stream;
    m->rate = decoder->sample_rate;
    m->channels = decoder->ch_layout.nb_channels == 1 ? 1 : 2;
    m->preRoll = IsIndependentCodec(decoder->codec_id) ? 0 : kLossyPreRoll;
    AVChannelLayout in;
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&in, decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&in, &decoder->ch_layout);
    AVChannelLayout out;
    av_channel_layout_default(&out, m->channels);
    int r = swr_alloc_set_opts2(&m->resampler, &out, AV_SAMPLE_FMT_FLTP, decoder->sample_rate, &in, decoder->sample_fmt,
                                decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    m->packet = av_packet_alloc();
    m->frame = av_frame_alloc();
    if (r < 0 || swr_init(m->resampler) < 0 || !m->packet || !m->frame) {
        swr_free(&m->resampler);
        avcodec_free_context(&m->decoder);
        m->stream = -1;
        m->rate = 0;
        m->channels = 0;
        return true;
    }
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        m->frames = av_rescale_q(st->duration, st->time_base, AVRational{1, int(m->rate)});
    else if (m->format->duration > 0)
        m->frames = av_rescale(m->format->duration, int64_t(m->rate), AV_TIME_BASE);
    // Where a full decode starts: the timestamp of its first frame.
    int64_t index = 0;
    m->origin = 0;
    if (m->DecodeFrame(&index)) {
        m->firstFrameDecoded = true;
        m->origin = index >= 0 ? index : 0;
        m->pendingStart = 0;
        m->positioned = true;
    } else {
        m->origin = 0;
        m->positioned = false;
    }
    return true;
}

void MovieAudio::Close() { m->Free(); }

bool MovieAudio::IsOpen() const { return m->format != nullptr; }

bool MovieAudio::HasAudio() const { return m->decoder != nullptr; }

double MovieAudio::GetSampleRate() const { return m->rate; }

int MovieAudio::GetChannels() const { return m->channels; }

int64_t MovieAudio::GetFrameCount() const { return m->frames; }

double MovieAudio::GetDurationSeconds() const { return m->rate > 0 ? double(m->frames) / m->rate : 0.0; }

int64_t MovieAudio::GetBitRate() const
{
    if (!HasAudio())
        return 0;
    int64_t rate = m->format->streams[m->stream]->codecpar->bit_rate;
    return rate > 0 ? rate : std::max<int64_t>(0, m->format->bit_rate);
}

std::string MovieAudio::GetCodecName() const { return HasAudio() ? m->decoder->codec->name : ""; }

bool MovieAudio::HasDecodeError() const { return m->error; }

bool MovieAudio::DecodedFirstFrame() const { return m->firstFrameDecoded; }

int MovieAudio::GetLongestDamagedRun() const { return m->longestDamagedRun; }

int64_t MovieAudio::Read(float* left, float* right, int64_t first, int64_t count)
{
    if (!left || !right || first < 0 || count <= 0 || !HasAudio())
        return 0;
    // The container's duration ends the audio: the encoder's padding after it is not played.
    if (m->frames > 0) {
        if (first >= m->frames)
            return 0;
        count = std::min(count, m->frames - first);
    }
    if (!m->positioned || first != m->Next() || m->error) {
        if (!m->Seek(first)) {
            m->positioned = false;
            return 0;
        }
    }
    int64_t done = 0;
    while (done < count) {
        size_t available = m->left.size() - std::min(m->pendingPos, m->left.size());
        if (available == 0) {
            int64_t end = m->Next() + int64_t(m->left.size() - m->pendingPos);
            int64_t index = 0;
            if (!m->DecodeFrame(&index)) {
                m->pendingStart = end;
                m->left.clear();
                m->right.clear();
                m->pendingPos = 0;
                break;
            }
            m->pendingStart = end;
            continue;
        }
        size_t n = size_t(std::min<int64_t>(int64_t(available), count - done));
        memcpy(left + done, m->left.data() + m->pendingPos, n * sizeof(float));
        memcpy(right + done, m->right.data() + m->pendingPos, n * sizeof(float));
        m->pendingPos += n;
        done += int64_t(n);
    }
    return done;
}

}  // namespace platform
