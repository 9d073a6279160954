#pragma once
// CFileRelocator: finds the files of missing songs again. A search collects every missing song of the
// library (songs imported from iTunes are left to iTunes), reads every audio file in a folder the user
// names (or one file, or the roots of every drive), scores each file against each missing song by file
// name, folder names, title, length and size, and relinks a missing song to its best file when the
// score is above 1.0 and the file names match. Every file read is logged to "RelocateLostFiles.log"
// ("Scanning File: ...") and so is every relink ("Replacing: ... With: ...").
//
// The search runs on its own thread, one pass per search; the relinks themselves run on the main
// thread (they move the song's place in every list), handed over with an application message.
// The walk starts in the folder asked for (also through a link), never follows a symbolic link to a
// folder inside it, stays on the file system of the folder it started from, visits no folder twice
// and leaves out system folders.
// Thread: SearchFolder, SearchFile, Stop and the destructor on the main thread.

#include "bus/message_dispatcher.h"
#include "foundation/lock.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

class CDatabaseManager;
class CSongInfo;

class CFileRelocator : public CThreadedTask, public CMessageReceiver {
public:
    // The message the search posts to itself to have relinks done on the main thread.
    static constexpr int kRelinkMessage = 1306;
    static constexpr const char16_t* kLogName = u"RelocateLostFiles.log";

    // Empties the log file. `database` outlives the relocator.
    explicit CFileRelocator(CDatabaseManager* database);
    ~CFileRelocator() override;
    CFileRelocator(const CFileRelocator&) = delete;
    CFileRelocator& operator=(const CFileRelocator&) = delete;

    // Starts a search of the folder's tree; null searches the roots of every drive. The caller stops
    // an earlier search first. Returns: true.
    bool SearchFolder(const char16_t* folder);
    // Starts a search of one file (null: every drive).
    bool SearchFile(const char16_t* file);
    // Ends a search: the thread is joined and its lists emptied. Relinks already handed over still
    // run when their message arrives.
    void Stop();
    bool IsRunning() const { return m_running.load(std::memory_order_acquire); }

    // How well `candidate` fits the missing song: file name 1 (0.75 ignoring case); each trailing folder
    // name that matches 0.5 (0.25 ignoring case), looked at only when the file names match; title 1
    // (0.75 ignoring case), counted twice once anything matched; length 1; size 1.
    static float Score(CSongInfo* missing, CSongInfo* candidate);
    // Whether the candidate's file name is the missing song's, exactly or ignoring case: the condition
    // for a relink besides the score.
    static bool FileNamesMatch(CSongInfo* missing, CSongInfo* candidate);

    float GetPriority(uint32_t) override { return 1.0f; }
    void DoWork() override;
    void OnThreadEnd() override;
    // kRelinkMessage from this relocator: the relinks handed over so far.
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    struct Missing {
        CSongInfo* song;            // one reference
        CSongInfo* best = nullptr;  // a candidate, not referenced
        float score = 0.0f;
    };

    static int OnePass(CThreadedTask* task);
    void Start(const char16_t* target, bool singleFile);
    void CollectMissing();
    void GatherCandidates();
    void WalkFolder(const CWideString& folder, uint64_t device, int depth);
    void AddCandidate(const CWideString& path);
    void ReleaseLists();
    void Status(const char16_t* text);

    CDatabaseManager* m_database;
    bool m_allDrives = false;
    bool m_singleFile = false;
    CWideString m_target;
    bool m_hasTarget = false;
    std::atomic<bool> m_running{false};
    std::vector<Missing> m_missing;        // worker thread only while a pass runs
    std::vector<CSongInfo*> m_candidates;  // one reference each
    std::set<std::pair<uint64_t, uint64_t>> m_visited;

    // Relinks decided on the worker, done on the main thread: the missing song (one reference) and the
    // path of its new file.
    CLock m_relinkLock;
    std::vector<std::pair<CSongInfo*, CWideString>> m_relinks;
};
