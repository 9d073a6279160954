#pragma once
// CSongWriterManager: the one queue through which changes to a song's stored data reach its audio
// file. Any thread queues a song with the kind of change (SongTagWriteKind: 0 whole write, 1 gain,
// 2 overview, 3 markers, 4 album art; 5, after a BPM change, is taken as 0). The manager's worker
// thread writes song by song and never touches a song that is busy: its file in use, or (by the
// songs-in-use registry, songs_in_use.h) loaded on a deck or in the sample player. A single-payload write that
// cannot be done in place becomes a whole write; a whole write is done in place when possible,
// otherwise as a rewrite in bounded steps that stops, and is queued again, when the song becomes busy.
//
// The worker runs only while there is work: queuing starts it, a pass that finds nothing asks for a
// stop, and the main thread's task run carries the stop out.
// A queued song holds a reference to itself, its overview and its frame index (those it has when queued,
// and those it gains while it waits and is queued again) until it leaves the queue, and is recorded as in
// use by the tag writer for as long.
// Thread: QueueSong, IsSongQueued, RemoveSong, ClearAll, GetPendingCount and GetProgress on any
// thread; Run on the main thread; the writing on the worker thread.

#include "foundation/lock.h"
#include "foundation/threaded_task.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CSongInfo;
class CSongOverview;
class CSongFrameIndex;
class CTagWriter;

class CSongWriterManager : public CThreadedTask {
public:
    CSongWriterManager();
    // Stops the worker and releases every queued song.
    ~CSongWriterManager() override;

    // Kinds 0 to 5; any other kind is ignored. A song waits at most once in each list.
    void QueueSong(CSongInfo* song, int kind);
    // Returns: true while the song waits in any list or is being written. Never blocks: a list that
    // is busy answers false.
    bool IsSongQueued(CSongInfo* song);
    void RemoveSong(CSongInfo* song);
    void ClearAll();
    int GetPendingCount();
    // Returns: the progress of the song's rewrite while it runs, else 0.
    float GetProgress(CSongInfo* song);
    // Thread: main, at exit, once the other workers have stopped. Stops the worker for good: songs
    // queued from now on (a deck storing its overview as it is deleted) wait for WriteAllBeforeExit.
    void HoldForExit();
    // Thread: main, at exit, once nothing queues songs any more and the decks have let theirs go.
    // Stops the worker, then writes every waiting song on the calling thread, each once; a song that
    // is still busy, or whose write fails (file gone, read-only, damaged), is named in
    // "TagWriter.log" and let go. Returns: the number of songs whose changes did not reach their files.
    int WriteAllBeforeExit();

    // ---- Task operations.
    float GetPriority(uint32_t now) override { return 1.0f; }
    // Thread: main. Carries out a stop the worker asked for.
    void Run() override;
    // Starts the worker (and links the task); clears a stop request.
    bool Start() override;
    // Only asks for the stop; the next Run carries it out.
    bool Stop(bool option) override;
    void DoWork() override { DoPass(); }
    int GetWaitTimeout() override { return 20; }
    // Thread: worker. One pass over the lists.
    void DoPass();
    bool IsStopRequested() const { return m_stopRequested.load(); }

private:
    struct Entry {
        CSongInfo* song;
        CSongOverview* overview;
        CSongFrameIndex* index;
    };
    struct List {
        CLock lock;
        std::vector<Entry> items;
    };
    enum ListId { kFull = 0, kGain, kOverview, kMarkers, kArt, kListCount };

    static Entry Retain(CSongInfo* song);
    static void Release(const Entry& entry);
    bool IsBusy(CSongInfo* song);
    // Takes the first song of `list` that is not busy off it (the references go with it).
    bool TakeFree(ListId list, Entry* taken);
    // Adds an entry unless its song already waits there; then the waiting entry takes the overview and
    // frame index references it lacks from the duplicate, whose other references are released.
    void Add(ListId list, const Entry& entry);
    // Pre: the entry's list is locked. A song queued again while it waits: its entry takes a reference to
    // the overview and frame index the song has gained since (a load made them), so that they outlive the
    // players that let them go before the write and reach the file with it.
    static void TakeNewData(Entry* waiting);
    void ShowStatus(CSongInfo* song);
    void SingleWrites(ListId list);
    // Returns: true when a song was taken off the full list (written, failed or put back).
    bool FullWrite();
    bool AnyWaiting();
    // The worker was told to stop, unless the remaining writes run at exit.
    bool Halted() { return IsStopped() && !m_exiting.load(); }
    // At exit: a write that did not reach the song's file.
    void LogUnwritten(CSongInfo* song);
    // A rewrite of the song's file failed: one line in "TagWriter.log", with the writer's reason.
    void LogFailure(CSongInfo* song, const char* reason);

    List m_lists[kListCount];
    // The song being written and its writer (GetProgress reads them without a lock).
    std::atomic<CSongInfo*> m_current{nullptr};
    std::atomic<CTagWriter*> m_writer{nullptr};
    CLock m_currentLock;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_exiting{false};
    // Set by HoldForExit: queuing no longer starts the worker.
    std::atomic<bool> m_held{false};
    int m_unwritten = 0;
    // Orders starting the worker against the stop a pass asks for and the main thread carries out.
    CLock m_startLock;
};
