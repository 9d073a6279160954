#pragma once
// The mix recorder. The record tap of the mixing graph hands it interleaved 16- or 24-bit PCM on the
// audio thread; it keeps the bytes in a preallocated ring, and a writer thread converts their byte order
// for the file format and appends them to a numbered WAV or AIFF file in "Recording temp". The header's
// sizes are patched after every write step, so a file cut short by a crash or a full disk is readable
// up to the last step. Stopping closes the file (an AIFF file gets an ID3 chunk with a title and a
// "Recorded ..." comment); saving moves it into "Recording" under a chosen name and hands it to the
// library through the audio hooks. A recording that grows past the split size continues without a gap
// in the next numbered file; the finished part is saved on the main thread.
//
// Thread: everything on the main thread except PushSamples and WakeWriter (audio thread, never lock,
// allocate or block) and the writer thread's steps.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "audio/mix_render.h"
#include "audio/record_send.h"
#include "bus/message_dispatcher.h"
#include "foundation/task.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"

class CUSBDeviceLink;

class CRecordingManager : public CMessageReceiver, public IRecordSink, public IMixRecorderWake {
public:
    static constexpr int kRingBytes = 660000;
    // Three hours of 16-bit stereo at 44.1 kHz.
    static constexpr uint64_t kSplitBytes = 1905120000u;
    static constexpr int kFileFormatWav = 2;
    static constexpr int kFileFormatAiff = 1;
    static constexpr int kHighestNumber = 499;

    // `link`: the hardware link (not owned); without it Start does nothing.
    explicit CRecordingManager(CUSBDeviceLink* link);
    ~CRecordingManager() override;
    CRecordingManager(const CRecordingManager&) = delete;
    CRecordingManager& operator=(const CRecordingManager&) = delete;

    // kGetRecordSource: stores the record source into the int the value points to.
    bool Receive(int message, intptr_t value, void* sender) override;

    // Ends a recording in progress, then takes the sample format (1 = 16-bit, 2 = 24-bit) and the
    // source (0 mix, 1 aux, 2 mic, 3 to 6 channels 1 to 4).
    void SetSource(int formatCode, int source);
    int GetFormatCode() const noexcept { return m_formatCode.load(std::memory_order_relaxed); }
    int GetSource() noexcept override { return m_source.load(std::memory_order_relaxed); }
    // Thread: audio. The rest path's view of PushSamples.
    bool StoresAudio(int formatCode, int source, int bits) noexcept override;
    void PushSilence(int formatCode, int source, int bits) noexcept override;
    // 2 = WAV, anything else AIFF; used from the next file on.
    void SetFileFormat(int format) { m_fileFormat = format; }
    int GetFileFormat() const { return m_fileFormat; }
    void SetGainDb(double db);
    double GetGain() const { return m_gain; }

    // The record sources the running graph feeds, bit s for source s (every source until told). A
    // source outside them would make an empty take: Start refuses it with a status text, and a
    // recording of a source the graph no longer feeds (after a connect or a disconnect) stops with one.
    void SetFedSources(uint32_t sources);
    bool IsSourceFed(int source) const;

    void Start();
    void Stop();
    bool IsRecording() const { return m_recording.load(std::memory_order_acquire); }

    // Thread: audio.
    void PushSamples(int formatCode, int source, const uint8_t* pcm, int frames, int channels,
                     int bits) noexcept override;
    void WakeWriter() noexcept override;

    // Returns: false when no block was metered since the last reset; else the maxima (null pointers
    // skipped) as squared samples x 2^-30.
    bool GetLevels(bool reset, float* overall, float* left, float* right);
    double GetRecordedMs() const;
    // Thread: any. Bytes in the ring waiting for the writer.
    int GetPendingBytes() const;
    // "Vorlan Recording N" for the number the next file would get; empty when none is free.
    CWideString GetDefaultName() const;
    CWideString GetCurrentFilePath();
    // Stops a recording in progress and saves it. Returns: the saved path; empty on failure.
    CWideString SaveAs(const char16_t* name, bool addToLibrary);
    // The path of the last recording closed or saved; empty when none.
    CWideString GetLastRecording();
    // A stopped take with sound that SaveAs would save: the last one recorded, or at construction the
    // newest take an earlier run left unsaved in "Recording temp" (its files are never replaced).
    bool HasUnsavedTake();

    // The split size (tests make it small).
    void SetSplitBytes(uint64_t bytes) { m_splitBytes.store(bytes, std::memory_order_relaxed); }
    // Makes every file write fail once `bytes` sound bytes are in the file, like a full disk (tests).
    void SetWriteLimitForTesting(uint64_t bytes) { m_writeLimit = bytes; }
    // Without the writer thread, tests call ProcessStep themselves (the only consumer of the ring).
    void SetWriterThreadForTesting(bool useThread) { m_useWriterThread = useThread; }
    // Thread: writer (or a test without the writer thread). Moves what the ring holds into the file.
    void ProcessStep();
    // Thread: main. Saves the parts the writer finished when splitting, and stops a recording that
    // failed to write. Runs from the main thread's task list; tests may call it directly.
    void HandWriterResults();

private:
    class Writer : public CThreadedTask {
    public:
        explicit Writer(CRecordingManager* owner) : CThreadedTask(&StandardThreadProc), m_owner(owner) {}
        void DoWork() override { m_owner->ProcessStep(); }
        // After the last wake-up: whatever is still in the ring reaches the file.
        void OnThreadEnd() override { m_owner->ProcessStep(); }

    private:
        CRecordingManager* m_owner;
    };
    class MainStep : public CTask {
    public:
        explicit MainStep(CRecordingManager* owner) : m_owner(owner) {}
        float GetPriority(uint32_t) override { return 1.0f; }
        void Run() override;

    private:
        CRecordingManager* m_owner;
    };

    // Makes the newest take with sound left in "Recording temp" the current, unsaved one.
    void OfferLeftoverTake();
    // All with m_fileLock held.
    bool OpenFileLocked(int sampleRate);
    void CloseFileLocked();
    void PatchHeaderLocked();
    std::string NextFileName(const std::string& folder, int* number) const;
    const char* Extension() const;
    std::string SaveRecordingLocked(const std::string& name, bool addToLibrary);
    void StoreInRing(const uint8_t* pcm, int bytes) noexcept;
    void Log(const char16_t* text);
    // The status text for a take of the recorder's source that this setup cannot feed.
    void ShowUnfedSource(const char16_t* lead);
    void LogOverflow();

    CUSBDeviceLink* m_link;
    Writer m_writer;
    MainStep m_mainStep;

    std::atomic<int> m_formatCode{0};
    std::atomic<int> m_source{0};
    uint32_t m_fedSources = ~0u;
    int m_fileFormat = kFileFormatWav;
    double m_gain = 1.0;

    // Ring: one producer (audio), one consumer (writer). One frame stays free, so a full ring never
    // reads as empty.
    uint8_t* m_ring;
    std::atomic<int> m_writePos{0};
    std::atomic<int> m_readPos{0};
    // Bytes the audio thread could not store, and the blocks cut; the writer logs them.
    std::atomic<int64_t> m_droppedBytes{0};
    std::atomic<int> m_droppedBlocks{0};
    std::atomic<int> m_lastOverflowFill{0};
    std::atomic<int> m_lastOverflowBytes{0};

    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_fileOpenForAudio{false};
    std::atomic<int> m_frameBytes{4};
    std::atomic<uint32_t> m_framesPushed{0};
    std::atomic<int> m_rateForAudio{44100};
    std::atomic<uint32_t> m_levelMax{0}, m_levelLeft{0}, m_levelRight{0};
    std::atomic<bool> m_levelFresh{false};

    // Guarded by m_fileLock.
    std::mutex m_fileLock;
    FILE* m_file = nullptr;
    std::string m_currentPath;
    std::string m_lastRecording;
    bool m_currentIsAiff = false;
    uint64_t m_dataBytes = 0;
    int m_bits = 16;
    int m_channels = 2;
    int m_rate = 44100;
    bool m_writeFailed = false;
    uint64_t m_writeLimit = UINT64_MAX;
    std::vector<std::string> m_finishedParts;
    std::vector<uint8_t> m_scratch;

    std::atomic<uint64_t> m_splitBytes{kSplitBytes};
    std::atomic<bool> m_failurePending{false};
    bool m_loggedStop = false;
    bool m_useWriterThread = true;
};
