#pragma once
// CTagWriter: the base of the objects that write a song's tags back into its audio file, one
// subclass per format. The tag-writing queue first asks for a cheap write into the existing file
// (WriteInPlace, or one of the single-payload writes); when that is not possible it has a fresh
// writer rewrite the whole file into a temporary file in bounded steps (RewriteStep until
// IsFinished), after which the writer exchanges the two files (ReplaceOriginal) or, after an error,
// discards the temporary file (Close) and leaves the song's file untouched.
// Thread: the queue's thread; GetProgress may be read from any thread.

#include "foundation/threaded_task.h"

#include <string>
#include <sys/types.h>

#include <atomic>
#include <cstdio>

class CSongInfo;

class CTagWriter : public CThreadedTask {
public:
    // With a song the task gets ThreadProc as its thread procedure, without one no thread.
    explicit CTagWriter(CSongInfo* song);
    // The thread must have been stopped.
    ~CTagWriter() override;

    // One RewriteStep.
    void DoWork() override;

    // ---- Operations of the formats; the base writes nothing.
    virtual void RewriteStep();
    virtual bool WriteInPlace();
    virtual bool WriteGain();
    virtual bool WriteOverview();
    virtual bool WriteMarkers();
    // The album art.
    virtual bool WriteExtra();
    // Closes the files and gives up the temporary file after a failed rewrite.
    virtual void Close();
    virtual bool IsFinished();
    // Exchanges the song's file with the temporary file, then deletes the temporary file (which then
    // holds the old contents). Returns: false without a temporary path or when the exchange failed.
    virtual bool ReplaceOriginal();

    float GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    bool HasError() const { return m_error; }
    // Why the last write failed, when the format says (static text), or null.
    virtual const char* GetLastError() const { return nullptr; }
    // error := error or a stream error on the source or the target file.
    void UpdateError();
    // Returns: true when the song's file can be opened for update; the song's read-only flag follows
    // the answer. False without a song.
    static bool CheckReadOnly(CSongInfo* song);
    // Until stopped: waits for a wake-up and runs one DoWork per wake-up.
    static int ThreadProc(CThreadedTask* task);

protected:
    // Opens the song's file for reading and writing in place; its path is read under the song lock.
    // Returns: the stream, or null.
    FILE* OpenSongFileForUpdate();
    // Opens the song file at `path` (a symbolic link's target) for reading and creates its temporary
    // copy (tag_files::CreateTemporary) beside it for the rewritten copy, with the song file's permissions, and its owner and group where
    // permitted. A leftover of an earlier attempt is removed first (a link
    // itself, never its target) and the new file is created exclusively, so nothing planted under the
    // name is written through. Returns: true when both files are open.
    bool OpenTemporary(const char16_t* path);
    // Closes both files and removes the temporary file.
    void CloseTemporary();

    std::atomic<float> m_progress{0.0f};
    CSongInfo* m_song;
    bool m_finished = false;
    FILE* m_source = nullptr;
    FILE* m_target = nullptr;
    // Path of the temporary file (OpenTemporary sets it, CloseTemporary frees it).
    char16_t* m_tempPath = nullptr;
    // The file the temporary file replaces: the song's path, or its link's target.
    char16_t* m_targetPath = nullptr;
    bool m_error = false;
};

// Helpers of the writers that replace a song file by a rewritten copy.
namespace tag_files {
// The file a song path names: a symbolic link's target (the link itself stays), else the path.
std::string ResolveSongFile(const char* path);
// Flushes the entries of the folder holding `path` (after a rename or exchange in it).
void SyncFolderOf(const std::string& path);
// Gives the open file `fd` this owner and group, as far as permitted (else the group alone).
void KeepOwner(int fd, uid_t owner, gid_t group);
// The temporary copy of the song file `target` (a resolved path): ".<name>.nuvio-rewrite" beside it,
// hidden and named so that no other program's file is taken for one. A name too long for that
// (over 255 bytes) keeps as much of its start as fits, whole UTF-8 characters, followed by "~" and
// 16 hexadecimal digits of a hash of the whole name: ".<start>~<hash>.nuvio-rewrite".
std::string TemporaryPathFor(const std::string& target);
// Creates the temporary copy of `target` exclusively (mode 0600), holding an exclusive lock on it
// from before it has its name for as long as it is open, so that RemoveStaleTemporary leaves it
// alone; a stale one is removed first.
// Returns: the descriptor, or -1.
int CreateTemporary(const std::string& target);
// A writer creates its copy locked (an unnamed file locked before it gets its name). Where the file
// system has no unnamed files it creates the copy by name and locks it a moment later: an empty copy
// must be this old before a reader takes it for one a killed write left.
constexpr int kStaleCopyAgeSeconds = 10;
// Removes the temporary copy of the song file at `path` (a link is resolved) that a killed write
// left: only a regular file or link of exactly that name that no writer holds (locked), and when it is
// empty only one last written at least `minimumAgeSeconds` ago (0: whatever its age). Never anything
// else.
void RemoveStaleTemporary(const char* path, int minimumAgeSeconds);
// Whether `name` (a folder entry) is a rewrite copy's name: ".<name>.nuvio-rewrite".
bool IsRewriteCopyName(const char* name);
// Removes the entry `name` of the open folder `folder` when it is a rewrite copy that a killed write
// left (as RemoveStaleTemporary, with kStaleCopyAgeSeconds); anything else stays. A read of a folder
// calls it for its hidden entries.
void RemoveStaleCopy(int folder, const char* name);
// Removes every rewrite copy in the folder `folder` (a path) that a killed write left, as
// RemoveStaleCopy does for each entry; sub-folders are not entered. Returns: how many went.
int RemoveStaleCopiesIn(const std::string& folder);
}  // namespace tag_files
