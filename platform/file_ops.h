#pragma once
// File system operations over POSIX with UTF-8 paths: safe copies, renames that never replace by
// accident, atomic exchange, tree deletion that never follows a symbolic link, and the advisory
// whole-file lock. Every function reports failure by its result and leaves errno as the failing call
// set it.
// Thread: any; all functions are re-entrant.

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Creates one folder (0777 before the umask); parents are not created.
bool MakeFolder(const std::string& path);

// lstat-based tests: a symbolic link is neither a folder nor a regular file here.
bool IsFolderNoFollow(const std::string& path);
bool PathExistsNoFollow(const std::string& path);

// The folder part of a path ("/a/b" gives "/a", "/a" gives "/", "a" gives ".").
std::string ParentFolder(const std::string& path);
// The last component of a path ("/a/b" gives "b").
std::string BaseName(const std::string& path);

// Copies the regular file `source` to `target`. The data goes to a temporary file in the target's
// folder, which gets the source's permission bits, is flushed to disk and then renamed over the
// target, so the old target stays whole until the new one is complete and no partial copy is ever
// left behind. With `failIfExists` an existing target is never replaced, not even by a racing
// writer.
// Returns: true when the target holds the complete copy.
bool CopyFileSafely(const std::string& source, const std::string& target, bool failIfExists);

// rename(2). Replaces an existing target file, as rename does.
bool RenamePath(const std::string& from, const std::string& to);

// Renames without ever replacing an existing item: when `target` is taken, the names "stem (2).ext",
// "stem (3).ext", ... are tried in the same folder. Uses renameat2(RENAME_NOREPLACE), or a hard link
// followed by an unlink on file systems without it.
// Returns: true on success, with the name used in `*finalPath` when it is given.
bool RenameNoReplaceUnique(const std::string& source, const std::string& target, std::string* finalPath);

// One attempt of the above without trying other names. Returns: false with errno EEXIST when taken.
bool RenameNoReplace(const std::string& source, const std::string& target);

// Swaps two files in one step with renameat2(RENAME_EXCHANGE); when the file system cannot, falls back
// to ExchangeFilesByRenames.
bool ExchangeFiles(const std::string& a, const std::string& b);

// The rename fallback of ExchangeFiles: a gets b's contents with a's former times, b gets a's former
// contents; a failed step puts the earlier names back.
bool ExchangeFilesByRenames(const std::string& a, const std::string& b);

// Deletes a file, a symbolic link (never what it points to) or a folder with everything in it,
// walking folders through directory descriptors opened with O_NOFOLLOW so that a link swapped in
// during the walk is not entered either. Stops at the first failure.
bool DeleteTree(const std::string& path);

// Moves a file or folder into the freedesktop trash of its volume: $XDG_DATA_HOME/Trash for the
// home's file system, else the volume's ".Trash/$UID" (a sticky, non-link ".Trash") or ".Trash-$UID".
// The item gets a unique name there and a ".trashinfo" record; nothing already in the trash is
// replaced. Items are never copied across file systems.
// Returns: true on success, with the name inside "files" in `*trashName` when it is given.
bool MoveToTrash(const std::string& path, std::string* trashName = nullptr);

// Flushes the folder that holds `path` to disk, so that a rename or a new name in it survives a
// power cut. Returns: false when the folder cannot be opened or flushed.
bool SyncParentFolder(const std::string& path);

// Flushes a stdio stream and its file to disk. Returns: true when both succeeded.
bool SyncStream(FILE* stream);

// Writes the whole `text` to a temporary file beside `target` (`temp`, or a new unique name when it is
// empty), flushes it to disk and renames it over `target`, then flushes the folder. Returns: true on
// success; on failure `target` is untouched and the temporary removed.
bool WriteFileReplacing(const std::string& target, const std::string& text, const std::string& temp = std::string());
// Hands what was written to a stdio stream so far to the disk without waiting for it, so that a
// long write overlaps with its own writing to disk and the final SyncStream waits less. Not a
// guarantee of anything on disk. Returns: false when the stream could not be flushed.
bool StartWriteBack(FILE* stream);

// Exclusive advisory lock on a whole open file (flock), blocking until other holders release it.
bool LockFileExclusive(FILE* stream);
// Non-blocking form. Returns: false when another open file description holds a lock.
bool TryLockFileExclusive(FILE* stream);
void UnlockFile(FILE* stream);

}  // namespace platform
