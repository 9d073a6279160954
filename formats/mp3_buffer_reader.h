#pragma once
// CMp3BufferReader: the decode-ahead reader of an MP3 song. It owns one MPEG decoder, positions it
// with the song's frame index and turns whole frames into the exact run of sample frames asked for,
// keeping the unread tail of the last decoded frame (the carry) for the next contiguous request, so
// a contiguous read never seeks. A seek decodes and drops a few frames before the one asked for, so
// that the layer III bit reservoir, the transform overlap and the synthesis filter hold what a decode
// from the start would hold there. When the decoder and the index disagree about where a frame
// starts, the reader closes the decoder and has the index walked again. While the base's bad-frame
// count is on (the overview filler's reads), damaged frames count towards the decoder's glitch report;
// they still read as silence of a frame's length.
// Thread: the reader thread (or one caller at a time without a thread).

#include "deck/buffer_reader.h"
#include "formats/mpeg/mpeg_decoder.h"

#include <cstdint>

class CMp3Info;
class CSongFrameIndex;

class CMp3BufferReader : public CBufferReader {
public:
    static constexpr const char16_t* kNotPlayableMessage =
        u"Corrupt file: This mp3 is completely invalid and is not playable";
    static constexpr const char16_t* kLostSyncMessage =
        u"Corrupt file: This mp3 lost synchronization between the frame index and the frames";
    static constexpr int kMaxFrameSamples = 1152;

    // Keeps a reference on the song's frame index for its life.
    CMp3BufferReader(CMp3Info* song, CScratchDynBuffer* cache, bool realTime);
    ~CMp3BufferReader() override;

    // Takes the index stored in the file, or asks for a walk.
    void OnThreadStart() override;
    // Opens the decoder once the song's properties are known. Returns: whether it is open.
    bool PrepareBuffers() override;
    // Delivers `count` frames from frame `start` into both arrays (a mono song: the same samples
    // twice). Returns: `count` (zeros past the end of the stream and for an unplayable file); 0 with
    // zeroed arrays for a read that starts at or past the end, while the index is not valid or after
    // a lost synchronisation.
    int ReadSplit(float* left, float* right, int64_t start, int count) override;

    bool IsDecoderOpen() const { return m_open; }
    // The frame the next read continues from without seeking (-1 after a lost synchronisation).
    int64_t GetStreamPosition() const { return m_streamPosition; }
    // Frames decoded and seeks made since construction (pre-roll frames included).
    uint32_t GetDecodedFrameCount() const { return m_decodedFrames; }
    uint32_t GetSeekCount() const { return m_seeks; }

private:
    class SongReport : public MpegDecoderReport {
    public:
        explicit SongReport(CSongInfo* song) : m_song(song) {}
        void SetCorrupt(const char* message) override;

    private:
        CSongInfo* m_song;
    };

    // Decodes the next frame into the arrays (zeros at the end of the stream or for a short frame).
    // Returns: the samples per frame.
    int DecodeOneFrame(float* left, float* right);
    // Copies up to `n` frames of the carry to the cursors and advances them. Returns: frames copied.
    int TakeFromCarry(float** left, float** right, int n);
    bool ReadFrames(float* left, float* right, int n);
    // Positions the decoder so that the next frame delivered is `start`.
    void SeekTo(int64_t start);
    // Frames decoded and dropped before frame `frame` after a seek.
    uint32_t PreRollFrames(uint32_t frame);
    bool CheckSync();
    // The stream ended at index frame `frame`, before the index's last frame: a file that now ends
    // before that frame's start was cut short while it played.
    void CheckFileCut(uint32_t frame);

    CMp3Info* m_mp3;
    CSongFrameIndex* m_index;
    SongReport m_report;
    MpegDecoder* m_decoder;
    bool m_open = false;
    bool m_openFailed = false;
    int m_samplesPerFrame = 0;
    int64_t m_streamPosition = 0;
    // The index frame the next decode delivers.
    uint32_t m_nextIndexFrame = 0;
    float m_carryLeft[kMaxFrameSamples];
    float m_carryRight[kMaxFrameSamples];
    int m_carryCount = 0;
    int m_carryRead = 0;
    uint32_t m_decodedFrames = 0;
    uint32_t m_seeks = 0;
};
