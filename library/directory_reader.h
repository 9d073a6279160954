#pragma once
// Folder scans: adding a folder to the library (a drop, Auto Import, the library screens, or a scan
// left unfinished in a song database file). A CDirectoryReader walks one folder, one entry per step;
// it recognises audio files by name, makes their songs (or takes the song the database already has)
// and collects them; each sub-folder becomes a new scan that runs before the rest of its parent
// (depth first). The CDirectoryReaderManager owns the pending scans, runs the newest, and once no scan
// is left adds every collected song to the song database and, when asked, to a crate.
//
// What a scan enters: the folder asked for, also through a link; hidden entries (names starting
// with ".") are skipped; folders reached through a symbolic link, folders on another file system
// than the scan's own, the system's virtual folders (/proc, /sys, /dev, /run) and folders deeper
// than 64 levels are not entered, and no folder is walked twice in one run for the same crate, so
// loops end; only regular files (also through a link) are taken, never a FIFO, socket or device
// (never opened). A file or folder whose name is not valid UTF-8 is not taken: the status bar and
// the log "Import.log" name it, its invalid bytes written "\xNN". The same two tell every other
// refusal with its reason: a folder that cannot be read, a link that cannot be followed (a loop),
// an entry that cannot be looked at, and an entry whose name says audio or video but that is no
// regular file or whose contents no format reads.
//
// Thread: main (the background task list) for running; QueueScan and the pending-scan queries from
// any thread (the pending list's lock).

#include "foundation/task.h"
#include "foundation/wide_string.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/types.h>

class CDatabaseManager;
class CDirectoryReaderManager;
class CSongInfo;

class CDirectoryReader : public CTask {
public:
    // Takes over `folderPath` (new[]).
    CDirectoryReader(CDirectoryReaderManager* owner, char16_t* folderPath, const CWideString& crateName, bool hasCrate,
                     int depth, int driveId);
    ~CDirectoryReader() override;

    float GetPriority(uint32_t) override { return 1.0f; }
    // One directory entry.
    void Run() override;
    virtual bool IsFinished() const { return m_finished; }

    const char16_t* GetPath() const { return m_path; }
    int GetDriveId() const { return m_driveId; }
    CWideString GetCrateName() const { return m_crateName; }
    bool HasCrate() const { return m_hasCrate; }
    bool IsRecursive() const { return true; }
    // A scan asked for from outside (not a sub-folder of another scan).
    bool IsTopLevel() const { return m_depth == 0; }

private:
    void HandleFile(const char* name);
    // The folder path followed by one "/": an entry's name appended gives its path.
    CWideString FolderPrefix() const;
    // Tells the user (status bar and log) that the entry was not taken for its name.
    void RefuseName(const char* name);
    // Tells the user (status bar and log) why an entry (null: this scan's folder) was not taken.
    void Refuse(const char* name, const char* reason);

    CDirectoryReaderManager* m_owner;
    char16_t* m_path;
    CWideString m_crateName;
    bool m_hasCrate;
    int m_depth;
    int m_driveId;
    bool m_started = false;
    bool m_finished = false;
    DIR* m_dir = nullptr;
    dev_t m_device = 0;
};

class CDirectoryReaderManager : public CBackgroundTask {
public:
    // Files and folders a scan could not take, one line each.
    static constexpr const char16_t* kLogName = u"Import.log";
    static constexpr int kMaxDepth = 64;

    explicit CDirectoryReaderManager(CDatabaseManager* database);
    ~CDirectoryReaderManager() override;

    // A recursive scan of the folder (new[], taken over) at the head of the pending list. With
    // `record` the folder is remembered in its drive's song database file until the scan is done.
    void QueueScan(char16_t* folderPath, const CWideString& crateName, bool record);
    void QueueScanWithoutCrate(char16_t* folderPath, bool record);

    // The task. Priority: 0 with nothing to do; else rising with the time since the last run.
    float GetPriority(uint32_t now) override;
    // Steps of the newest scan for a few milliseconds; with no scan left, adds the found songs.
    void Run() override;
    // "Scanning: " and the folder of the scan at work; null with none.
    const char16_t* GetName() override;

    int GetScanCount();
    // The top-level scans whose songs are not in the library yet (walked whole first, then the
    // pending ones oldest first): path and crate name (copies).
    struct CPendingScan {
        CWideString path;
        CWideString crateName;
        int driveId;
    };
    std::vector<CPendingScan> GetPendingScans();
    // A copy of the scan at the head (the one the next run steps; a sub-folder scan too), or none.
    std::optional<CPendingScan> GetCurrentScan();
    int GetFoundCount();
    // Runs until every scan is done and the found songs are added (tests, benchmarks).
    void RunToEnd();

private:
    friend class CDirectoryReader;
    struct Found {
        CSongInfo* song;
        bool hasCrate;
        CWideString crateName;
    };
    // Called by the scans.
    void QueueSubScan(char16_t* folderPath, const CWideString& crateName, bool hasCrate, int depth, int driveId);
    void AddFoundSong(CSongInfo* song, bool hasCrate, const CWideString& crateName);
    // Whether the folder was walked before in this run for the same crate (and marks it walked): a
    // folder inside another scan's folder is walked again for a scan with a crate of its own.
    bool MarkVisited(dev_t device, ino_t inode, const CWideString& crateName);
    void ProcessFoundSongs();
    CDatabaseManager* Database() { return m_database; }

    CDatabaseManager* m_database;
    std::mutex m_lock;
    std::deque<CDirectoryReader*> m_pending;  // head first
    std::vector<Found> m_found;
    std::vector<CPendingScan> m_finishedTopLevel;
    std::set<std::tuple<dev_t, ino_t, std::u16string>> m_visited;
    CWideString m_name;
    uint32_t m_lastRun = 0;
};
