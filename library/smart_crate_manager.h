#pragma once
// CSmartCrateManager: keeps the user's smart crates current without blocking the screens. Its worker
// thread refills a smart crate that was asked for (kRefreshSmartCrateDelayed) 1000 songs a step, and
// re-evaluates changed songs in batches of at most 1000: songs whose data changed (kUpdatedSongInfo,
// kChangedSongBpm), the songs of a drive that finished importing (kImportFinished from a drive) and
// every song on kRefreshAllSmartCrates (also kImportFinished from anyone else). The built-in "All
// Audio..." and "All Videos..." update themselves and are not managed here.
//
// One instance lives from start-up to exit (gSmartCrateManager); the crate manager hands it every user
// smart crate it makes, and a smart crate leaves it when deleted or destroyed. The thread polls: every
// second when idle, every 100 ms while work is pending. Deleting the manager stops the thread first.
//
// Thread: messages arrive on the main thread or the sender's thread; DoWork runs on the manager's
// thread. Songs are referenced while queued or in the batch. Lock order: the song database, then the
// queue, then the batch; the managed list before the batch and before a smart crate's own locks.

#include "bus/message_dispatcher.h"
#include "foundation/threaded_task.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

class CContainerList;
class CDatabaseManager;
class CSmartCrate;
class CSongInfo;

class CSmartCrateManager : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int kBatchSize = 1000;
    static constexpr int kBusyWaitMs = 100;
    static constexpr int kIdleWaitMs = 1000;

    // Registers for its messages and, with `startThread`, starts the worker (tests drive DoWork
    // themselves).
    explicit CSmartCrateManager(bool startThread = true);
    ~CSmartCrateManager() override;
    CSmartCrateManager(const CSmartCrateManager&) = delete;
    CSmartCrateManager& operator=(const CSmartCrateManager&) = delete;

    // The database whose songs are evaluated (the process-wide one when not set).
    void SetDatabaseManager(CDatabaseManager* manager) { m_database = manager; }

    void AddSmartCrate(CSmartCrate* crate);
    void RemoveSmartCrate(CSmartCrate* crate);
    int GetSmartCrateCount();
    bool IsManaged(CSmartCrate* crate);

    // Empties every managed smart crate and queues every song of the database.
    void RefreshAll();
    // Queues every song of the drive (when a smart crate is managed).
    void QueueDriveSongs(int driveId);
    // Queues one changed song (when a smart crate is managed).
    void QueueSong(CSongInfo* song);
    // Releases the listed songs (CSongInfo*) wherever the manager or a smart crate's refill holds them.
    void RemoveSongs(CContainerList* songs);
    // Drops every queued song and empties every managed smart crate.
    void RemoveAllSongs();

    // One work step (see the .cpp).
    void DoWork() override;
    int GetWaitTimeout() override { return m_workPending.load() ? kBusyWaitMs : kIdleWaitMs; }
    bool IsWorkPending() const { return m_workPending.load(); }
    int GetQueuedCount();

    // kUpdatedSongInfo, kChangedSongBpm, kImportFinished, kRefreshAllSmartCrates,
    // kRefreshSmartCrateDelayed, kRemoveSongs, kRecycleSongs, kRemoveAllSongs.
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    CDatabaseManager* Database();
    void ReleaseQueueAndBatch();

    CDatabaseManager* m_database = nullptr;
    std::recursive_mutex m_managedMutex;
    std::vector<CSmartCrate*> m_managed;  // not owned
    std::mutex m_batchMutex;
    std::vector<CSongInfo*> m_batch;  // referenced; null where a removed song was
    std::mutex m_queueMutex;
    std::deque<CSongInfo*> m_queue;  // referenced
    std::atomic<bool> m_workPending{false};
};

extern CSmartCrateManager* gSmartCrateManager;
