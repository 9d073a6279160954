#pragma once
// CTagReaderManager: reads the tags of songs that entered the library (a folder scan, a drop, an
// import) one after another, in the order they were queued (the song database's tag queue), on a
// worker thread of its own, so that a slow or damaged file never holds up the program. For each song
// it notes whether the file is missing or read-only, reads its tags and file information when the
// song is free (not on a deck, not waiting for its tags to be written, not in the sample player), and
// queues the song's full record on its drive; a song that is not free only leaves the queue. Every
// 100 songs it posts kUpdateVisiblePlaylists; when the queue has run empty it posts kImportFinished
// and kFinishedRescanningTags.
//
// Thread: the song database wakes the worker when a read is queued, and the task list (main thread)
// asks GetPriority and wakes it through Run; the worker reads; the status text and counts may be read
// from any thread.

#include "bus/message_dispatcher.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"

#include <atomic>
#include <mutex>

class CDatabaseManager;
class CSongInfo;

class CTagReaderManager : public CThreadedTask, public CMessageReceiver {
public:
    // Attaches itself to the database's song database, which wakes it for each queued read.
    explicit CTagReaderManager(CDatabaseManager* database);
    // Detaches itself and stops the worker first.
    ~CTagReaderManager() override;

    // 1.0 while songs wait; otherwise the read count starts again from 0 and 0.0 is answered.
    float GetPriority(uint32_t now) override;
    // Thread: worker. Reads until the queue is empty or the thread is stopped.
    void DoWork() override;
    // No time-out: each queued read wakes the worker (a read queued before the reader was attached
    // is taken at once).
    int GetWaitTimeout() override;
    // "Reading Tags: " and the path of the song being read; null when idle. The status bar shows it
    // while the reader works (at most a few paths a second: reads follow each other faster than
    // anyone reads them) and lets it go when the queue has run empty.
    const char16_t* GetName() override;

    // Reads the song at the head of the queue. Returns: false when the queue was empty.
    bool ReadNext();
    int GetQueueCount();
    // Whether the song waits in the queue (the one being read no longer does).
    bool IsQueued(const CSongInfo* song);
    int GetReadCount() const { return m_readCount.load(); }
    void ResetReadCount() { m_readCount.store(0); }
    // Empties the queue, marking every song's tags as read, and posts kImportFinished.
    void CancelAll();
    // kReadSongInfo: a song whose tags were read elsewhere (a deck loading it) leaves the queue; when
    // that empties it, the end of the reading is announced as after the last read.
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    void AnnounceQueueEmpty();

    CDatabaseManager* m_database;
    std::atomic<int> m_readCount{0};
    std::mutex m_nameLock;
    CSongInfo* m_current = nullptr;  // not held: compared only
    CWideString m_name;
    bool m_hasName = false;
    // Whether the status bar shows a path, and when it was last given one (under the name lock).
    bool m_statusShown = false;
    uint32_t m_statusShownAt = 0;
};
