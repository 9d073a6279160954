#pragma once
// CBufferReader: the worker thread that decodes a loaded song ahead of its play position into the
// player's block cache. It asks the cache which blocks to decode, reads each through the format's
// read operation (ReadInterleaved or ReadSplit), pre-rolls the emphasis filter before a block that
// does not follow the previous read, analyses the block, applies the emphasis and hands it to the
// cache. It also tracks the song's leading silence and carries the play position the render reports
// so that the screens can extrapolate it between audio callbacks.
//
// A format subclass only produces sample frames at a frame position; see ReadInterleaved/ReadSplit.
// Threads: the reader thread runs FillBuffer; the render reports positions and wakes the thread
// (never blocking); the screens read the positions.

#include "bus/message_dispatcher.h"
#include "deck/dyn_buffer_block.h"
#include "foundation/threaded_task.h"
#include "metadata/song_reader.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

class CScratchDynBuffer;
class CSongInfo;

class CBufferReader : public CThreadedTask, public CMessageReceiver, public CSongReader {
public:
    static constexpr int32_t kPreRollFrames = 11520;

    // Takes a reference on `song`; `cache` may be null (an analyser reading on its own).
    CBufferReader(CSongInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~CBufferReader() override;

    bool Receive(int message, intptr_t value, void* sender) override { return false; }
    float GetPriority(uint32_t now) override;
    void DoWork() override {}

    // One work step: follow a song wrap, decode the blocks the cache asks for, then one missing
    // loop-cache block. Thread: reader.
    virtual void FillBuffer();
    // Milliseconds the thread could wait between steps (not used by the thread's own loop).
    virtual int GetWaitValue();
    // Follows the cache's frames per block. Returns: true when reads can proceed.
    virtual bool PrepareBuffers();
    // Delivers `count` interleaved frames (one or two values per frame, as GetChannels says) from
    // frame `start`. Returns: the frames delivered. Base: none.
    virtual int ReadInterleaved(float* out, int64_t start, int count);
    // Delivers `count` frames into two arrays (mono: the same samples into both). Base: reads
    // through ReadInterleaved in chunks of at most one block.
    virtual int ReadSplit(float* left, float* right, int64_t start, int count);
    // Reads, pre-rolls and analyses one block of the song into `record`. Returns: true.
    virtual bool ReadBlock(CDynBufferBlock* record, int32_t block);

    void SetInitialised(bool initialised) { m_initialised.store(initialised, std::memory_order_release); }
    bool IsInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    int GetChannels() const { return m_channels.load(std::memory_order_relaxed); }
    CSongInfo* GetSong() const { return m_song; }
    CScratchDynBuffer* GetCache() const { return m_cache; }
    int32_t GetLastDecodeMs() const { return m_lastDecodeMs.load(std::memory_order_relaxed); }
    // Sets the channel count once the song's properties are known. Thread: any (the reader's own
    // thread and an analyser reading through it may both ask).
    void EnsureChannels();
    // A reader without a block cache reads in chunks of `frames` frames (its interleave buffer).
    void SetChunkFrames(int32_t frames);
    // While set, a format that can tell counts a frame it could not decode as missing from the read.
    void SetCountBadFrames(bool count) { m_countBadFrames = count; }
    bool GetCountBadFrames() const { return m_countBadFrames; }

    // ---- Play position. Thread: audio (setters, never blocking), any (getters).
    void SetPlayPosition(double seconds, double speed) noexcept;
    void SetShadowPosition(double seconds, double speed) noexcept;
    void ClearShadowPosition() noexcept;
    // Extrapolated to `now` (milliseconds of the process clock); 0 before the first report.
    double GetPlayPositionSamples(uint32_t now) const;
    double GetPlayPositionSamples() const;
    double GetDisplayPositionSamples() const;
    double GetPlayPositionMs() const;
    double GetReportedPositionMs() const;
    float GetBufferFill() const;

    // ---- A file that lets the reader down while it plays (cut short, or failing to read).
    static constexpr int64_t kNoCut = std::numeric_limits<int64_t>::max();
    // The first frame of the song the file could not deliver although the song has it (kNoCut while
    // every read came whole). Thread: any (the render reads it; never blocks).
    int64_t GetCutFrame() const noexcept { return m_cutFrame.load(std::memory_order_acquire); }
    // The reason the song's record is given for the cut: the file was cut short, or reading failed.
    const char16_t* GetCutMessage() const;
    // Whether `message` is one of those reasons (a record's note of an earlier cut, which a new read
    // of the file replaces).
    static bool IsCutMessage(const char16_t* message);

    // ---- Leading silence.
    void BeginFindAudioStart();
    bool IsAudioStartFound() const { return m_audioStartFound.load(std::memory_order_acquire); }
    int32_t GetAudioStartFrames() const { return m_audioStartFrames.load(std::memory_order_acquire); }
    bool IsAudioStartConsumed() const { return m_audioStartConsumed.load(std::memory_order_acquire); }
    void SetAudioStartConsumed(bool consumed) { m_audioStartConsumed.store(consumed, std::memory_order_release); }

    // ---- Display values the render publishes.
    std::atomic<double> jumpPositionMs{0.0};
    std::atomic<bool> jumpPending{false};
    std::atomic<double> loopStartMs{0.0};
    std::atomic<double> loopEndMs{0.0};
    std::atomic<bool> loopEngaged{false};
    std::atomic<bool> loopFlag{false};

protected:
    // The analysis state the block analysis keeps between blocks of this reader.
    friend class CBlockAnalysis;
    void PrepareAnalysisTables();
    void TrackAudioStart(int32_t block);
    // A format's read found the file ending (or failing, `readError`) at song frame `frame` while the
    // song goes on. A block read for the cache at or ahead of the play position makes it the song's cut
    // (the earliest such frame); a pre-roll or a block behind the play position leaves the cut alone.
    // Thread: reader.
    void NoteFileCut(int64_t frame, bool readError);

    bool m_realTime;
    bool m_countBadFrames = false;
    bool m_interleavedReads = true;
    int64_t m_nextFrame = -1;
    // Set by the reader's thread once the song's properties are known; asked by the analysis.
    std::atomic<int> m_channels{0};
    int32_t m_framesPerBlock = 0;
    float* m_interleaveBuffer = nullptr;
    size_t m_interleaveCapacity = 0;
    float* m_preRollLeft = nullptr;
    float* m_preRollRight = nullptr;
    CSongInfo* m_song;
    CScratchDynBuffer* m_cache;
    std::atomic<bool> m_initialised{false};
    std::atomic<int32_t> m_lastDecodeMs{0};
    std::mutex m_channelsLock;

    // Analysis tables and state (reader thread).
    double m_analysisRate = 0.0;
    int32_t m_bandOfBin[255] = {};
    CBandRecord m_analysisHistory[8] = {};
    float m_crossingLevel = 0.0f;
    int32_t m_lastCrossing = 0;
    float m_crossingSlope = 0.0f;

private:
    static int ThreadProc(CThreadedTask* task);
    void SetInterleaveFrames(int32_t frames);

    // Position reports, each behind a sequence counter (odd while written) so readers never see a
    // torn report.
    struct Report {
        std::atomic<uint32_t> sequence{0};
        std::atomic<uint32_t> tick{0};
        std::atomic<double> position{0.0};
        std::atomic<double> speed{0.0};
        std::atomic<bool> valid{false};
    };
    static void Write(Report& report, double seconds, double speed, bool valid) noexcept;
    static bool ReadReport(const Report& report, double* position, double* speed, uint32_t* tick);
    Report m_report;
    Report m_shadow;

    std::atomic<bool> m_findAudioStart{false};
    int32_t m_lastTrackedBlock = -1;
    std::atomic<int32_t> m_audioStartFrames{0};
    std::atomic<bool> m_audioStartFound{false};
    std::atomic<bool> m_audioStartConsumed{false};

    std::atomic<int64_t> m_cutFrame{kNoCut};
    std::atomic<bool> m_cutByReadError{false};
    // What the read under way noted (reader thread).
    int64_t m_readCut = kNoCut;
    bool m_readCutByError = false;
};

// The reader `song`'s format makes for it (CSongInfo::CreateBufferReader) to decode into `blockCache`;
// null without a song, or when the format makes none.
CBufferReader* CreateBufferReader(CSongInfo* song, void* blockCache, bool realTime);
