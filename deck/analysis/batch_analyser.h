#pragma once
// The batch analyser: works through a queue of library songs in the background and gives each one
// its overview, automatic BPM and automatic gain through an overview filler of its own, then has the
// results written into the file's tags. CBatchAnalyserManager is a main-thread task that owns the
// queue and one CBatchAnalyser per processor, and advances each analyser's state machine on every
// tick while it runs. The batch-analyser panel fills the queue, starts and stops the run, binds the
// progress widgets and shows the texts the manager writes.
//
// A song loaded on a deck or in a sample slot is never taken from the performer: it is passed over
// and stays queued, so a later run analyses it. A deck or slot that loads a song an analyser works
// on takes it from the analyser (PassOverSong), which stores nothing of the unfinished analysis. A file that cannot be
// read is passed over for the rest of the run and nothing about it is stored.
//
// Thread: main, except Enqueue, ClearQueue and IsBeingAnalysed (any thread; the queue has its lock).
// Each analyser's filler works on its own thread and its reader on another.

#include "deck/analysis/overview_filler.h"
#include "foundation/lock.h"
#include "foundation/task.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBlockFormat;
class CSongInfo;
class CSongWriterManager;
class CBatchAnalyserManager;

class CBatchAnalyser {
public:
    enum Stage : int32_t {
        kStageNextSong = 0,
        kStageWaitForWriter = 1,
        kStageStartSong = 2,
        kStageWaitForProperties = 3,
        kStageWaitForFiller = 4,
        kStageWriteTags = 5,
    };

    CBatchAnalyser(CBatchAnalyserManager* manager, const CBlockFormat* format);
    ~CBatchAnalyser();
    CBatchAnalyser(const CBatchAnalyser&) = delete;
    CBatchAnalyser& operator=(const CBatchAnalyser&) = delete;

    void SetRunning(bool running);
    bool IsRunning() const { return m_running.load(); }
    // Lets go of the song worked on, whatever the stage: the filler drops it, nothing of the
    // unfinished analysis is stored and the analyser goes back to picking the next song. Thread: main.
    void PassOverSong();
    // One stage of the state machine. Thread: main.
    void Step();
    // The song worked on, or null.
    CSongInfo* GetSong() const { return m_song.load(std::memory_order_acquire); }
    int32_t GetStage() const { return m_stage; }
    COverviewFiller* GetFiller() { return m_filler.get(); }

    // Progress widgets of the panel's row; each is reset to 0 when bound.
    void SetOverviewBar(CTaskProgressBar* bar);
    void SetWriteBar(CTaskProgressBar* bar);
    void SetScanBar(CTaskProgressBar* bar, CTaskProgressText* text);

private:
    void ReleaseSong();
    void EndFileAccess();
    void SetBar(CTaskProgressBar* bar, float value);
    void SetScanText(const char16_t* text);
    void StepNextSong();
    void StepStartSong();
    void StepWaitForProperties();
    void StepWaitForFiller();
    void StepWriteTags();

    CBatchAnalyserManager* m_manager;
    const CBlockFormat* m_format;
    std::unique_ptr<COverviewFiller> m_filler;
    std::atomic<CSongInfo*> m_song{nullptr};
    std::atomic<bool> m_running{false};
    int32_t m_stage = kStageNextSong;
    bool m_ejectedDecks = false;
    bool m_writeQueued = false;
    bool m_fileAccess = false;
    bool m_retainedOverview = false;
    bool m_retainedIndex = false;
    // Since when (ms) the song's scan progress has been `m_waitProgress`, while waiting for its properties.
    uint32_t m_waitSince = 0;
    float m_waitProgress = 0.0f;
    CTaskProgressBar* m_overviewBar = nullptr;
    CTaskProgressBar* m_writeBar = nullptr;
    CTaskProgressBar* m_scanBar = nullptr;
    CTaskProgressText* m_scanText = nullptr;
};

class CBatchAnalyserManager : public CTask {
public:
    static constexpr const char16_t* kLogName = u"OverviewBuilder.log";

    // `writer` (the tag-write queue) may be null: then nothing is written. One analyser per
    // processor (`analyserCount` 0), or as many as given.
    CBatchAnalyserManager(const CBlockFormat* format, CSongWriterManager* writer, int analyserCount = 0);
    ~CBatchAnalyserManager() override;

    float GetPriority(uint32_t now) override { return m_running.load() ? 1.0f : -1.0f; }
    // The task step. Thread: main.
    void Run() override;
    void SetRunning(bool running);
    bool IsRunning() override { return m_running.load(); }
    // The task joins (leaves) the main task list whatever the run's state: IsRunning tells whether a
    // run is on, not whether the task is listed, so the task's own Start and Stop cannot ask it.
    bool Start() override;
    bool Stop(bool option) override;
    void Shutdown();

    // Ignored for a null or unsupported song. Clears the song's overview-complete flag.
    void Enqueue(CSongInfo* song);
    // Replaces the queue with the library's songs whose overview is not complete.
    void QueueSongsWithoutOverview();
    void ClearAllOverviewFlags();
    // Sets or clears the re-analysis mark of every song of the song database.
    void SetReanalyseFlagOnAll(bool on);
    // Also forgets which files could not be read.
    void ClearQueue();
    bool IsBeingAnalysed(CSongInfo* song);
    // A deck or a sample slot is about to load `song`: every analyser working on it lets go of it (it
    // stays queued and a later run analyses it once no player holds it). Thread: main. Returns: true when no
    // analyser works on it any more.
    bool PassOverSong(CSongInfo* song);
    int GetQueueCount();
    int GetSkippedCount() const { return m_skippedCount.load(); }

    int GetAnalyserCount() const { return int(m_analysers.size()); }
    CBatchAnalyser* GetAnalyser(int index);
    // The run's bar and its text; reset to 0 when bound.
    void SetProgressBar(CTaskProgressBar* bar, CTaskProgressText* text);
    CTaskProgressBar* GetProgressBar() const { return m_progressBar; }
    CSongWriterManager* GetWriter() const { return m_writer; }

    // ---- For the analysers.
    // The first queued song to work on: not missing, not taken, not complete, not on a deck or in a
    // sample slot and not unreadable in this run. Returns: the song, or null.
    CSongInfo* NextSong();
    // A song whose file could not be read is passed over until the next run.
    void NoteUnreadable(CSongInfo* song);
    // Appends the path of a song the analysis could not read (or decode) to the log as one line,
    // followed by `note` when given.
    static void LogSong(CSongInfo* song, const char16_t* note = nullptr);
    // How long (ms) an analyser waits for a song's properties while its scan makes no progress,
    // before it passes the song over for the run (60 s unless set).
    void SetPropertiesWaitLimit(uint32_t ms) { m_propertiesWaitLimit.store(ms); }
    uint32_t GetPropertiesWaitLimit() const { return m_propertiesWaitLimit.load(); }
    void UpdateProgressText();

private:
    bool IsUnreadable(CSongInfo* song);
    // The song database holds a song (an empty library has no files to speak of).
    static bool LibraryHasSongs();

    const CBlockFormat* m_format;
    CSongWriterManager* m_writer;
    CLock m_queueLock;
    std::vector<CSongInfo*> m_queue;       // each holds one reference
    std::vector<CSongInfo*> m_unreadable;  // references held, guarded by the queue lock
    std::vector<std::unique_ptr<CBatchAnalyser>> m_analysers;
    std::atomic<int32_t> m_skippedCount{0};
    std::atomic<bool> m_running{false};
    std::atomic<uint32_t> m_propertiesWaitLimit{60000};
    CTaskProgressBar* m_progressBar = nullptr;
    CTaskProgressText* m_progressText = nullptr;
};
