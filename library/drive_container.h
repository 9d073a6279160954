#pragma once
// CDriveContainer: the owner of one drive's library: its 16-bit id, its root path (ending in "/")
// and its display name, and the queue of song records waiting to be written to the drive's database
// file. The database manager keeps one per drive and asks it which paths it holds.
// Thread: the identity is fixed at construction; the record queue has its own lock (taken alone).

#include "foundation/threaded_task.h"

#include <cstdint>
#include <mutex>
#include <vector>

class CSongInfo;

class CDriveContainer {
public:
    // Takes over both texts (new[]); a null root becomes "/".
    CDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName);
    virtual ~CDriveContainer();
    CDriveContainer(const CDriveContainer&) = delete;
    CDriveContainer& operator=(const CDriveContainer&) = delete;

    int GetDriveId() const { return m_driveId; }
    const char16_t* GetRootPath() const { return m_root; }
    const char16_t* GetVolumeName() const { return m_name; }
    // The path lies under the root ("/" holds every absolute path).
    bool ContainsPath(const char16_t* path) const;

    // The drive's thread (loading, appending queued records). The base has none.
    virtual bool StartThread() { return true; }
    virtual void Wake() {}
    virtual void StopThread() {}
    virtual bool SaveLibraryFolder() { return true; }
    virtual bool IsBackupRequested() { return false; }
    virtual bool BackupLibraryFolder() { return true; }
    virtual void WriteCrateOrder() {}
    virtual void SetProgressBar(void* bar) { m_progressBar = bar; }

    // Queues the song's full track record (full) or its removal record for the database file; each
    // queued song holds one reference until the record is taken.
    virtual void QueueSongRecord(CSongInfo* song, bool full);
    struct QueuedRecord {
        CSongInfo* song;
        bool full;
    };
    // Hands the queued records over (the caller releases each song).
    std::vector<QueuedRecord> TakeQueuedRecords();

private:
    int m_driveId;
    char16_t* m_root;
    char16_t* m_name;
    void* m_progressBar = nullptr;
    std::mutex m_queueLock;
    std::vector<QueuedRecord> m_queue;
};
