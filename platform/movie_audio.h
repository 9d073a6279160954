#pragma once
// MovieAudio: the audio of a movie file (MP4, M4A, AAC, Apple Lossless ...) decoded through FFmpeg
// (libavformat, libavcodec, libswresample) to planar 32-bit float at the file's own rate: the first
// audio stream, one channel for mono files, two for anything else (more channels are mixed down).
//
// Frame numbers count the file's audio as a full decode from the start delivers it: encoder priming
// and edit lists are applied, so frame 0 is the first frame meant to be heard, and the container's
// duration ends it (the encoder's padding after it is not delivered). Reads at any frame give the
// samples a full decode gives there: a read that does not continue the previous one seeks before the
// frame, decodes (with a pre-roll for codecs whose frames overlap) and drops what lies before it.
// The samples are identical except in AAC bands coded as noise substitution, whose noise is random
// by nature and so differs from one decode to the next. A damaged frame plays as silence of its length.
//
// Thread: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class MovieAudio {
public:
    MovieAudio();
    ~MovieAudio();
    MovieAudio(const MovieAudio&) = delete;
    MovieAudio& operator=(const MovieAudio&) = delete;

    // Opens `path` (UTF-8). Returns: true when the file opened as a movie; HasAudio tells whether it
    // has a decodable audio stream.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const;
    bool HasAudio() const;

    // Of the first audio stream; 0 when there is none.
    double GetSampleRate() const;
    // 1 or 2.
    int GetChannels() const;
    // Frames of a full decode, from the stream's duration (edit lists applied).
    int64_t GetFrameCount() const;
    double GetDurationSeconds() const;
    // Bits per second of the audio stream (from the container, or its data size over its duration).
    int64_t GetBitRate() const;
    // The codec's short name ("aac", "alac" ...), empty without audio.
    std::string GetCodecName() const;

    // Writes up to `count` frames from frame `first` into `left` and `right` (mono: both get the one
    // channel). Frames past the end are not written. Returns: the frames delivered, which is less
    // than `count` only at the end of the audio or on a decode error (see HasDecodeError).
    int64_t Read(float* left, float* right, int64_t first, int64_t count);
    // The last Read stopped early because the file could not be read or decoded.
    bool HasDecodeError() const;
    // Whether Open decoded the stream's first frame: false for a stream with no frame to decode (its
    // sample tables are empty or damaged), which plays as nothing but silence.
    bool DecodedFirstFrame() const;
    // The longest run of consecutive damaged frames decoded since Open: packets the decoder refused,
    // and frames of a transform codec (AAC) that decode beyond twice full scale. Each damaged frame
    // plays as silence of its length.
    int GetLongestDamagedRun() const;

private:
    struct State;
    std::unique_ptr<State> m;
};

}  // namespace platform
