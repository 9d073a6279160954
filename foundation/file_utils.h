#pragma once
// The program's files and folders with UTF-16 paths: the user's folders, the sub-folders of a drive's
// library folder, copying, moving, trashing, deleting and exchanging files, and the plain-text logs
// in the support folder. Paths are absolute and "/" separated; each is converted to UTF-8 for the
// platform call (platform/file_ops.h does the work).
// Thread: any; all functions are re-entrant.

#include "foundation/wide_string.h"

#include <cstdint>

// $HOME converted into the buffer (empty when unset). Returns: always true.
bool GetHomeFolder(char16_t* buffer, int capacity);
// The home folder followed by "/Music". Returns: true when that folder exists.
bool GetMusicFolder(char16_t* buffer, int capacity);
// Creates one folder; parents are not created.
bool MakeFolder(const char16_t* path);

// Sub-folders of the library folder of the drive with root `root` ("/" for the start-up drive,
// whose library folder is the support folder). With `create` the last folder of the path is made
// when missing (parents are not: ask for "History" before its "Sessions").
// Returns: the path; empty for a null root.
CWideString GetHistoryFolder(const char16_t* root, bool create);
CWideString GetHistorySessionsFolder(const char16_t* root, bool create);
CWideString GetCratesFolder(const char16_t* root, bool create);
CWideString GetSmartCratesFolder(const char16_t* root, bool create);
CWideString GetSubcratesFolder(const char16_t* root, bool create);
CWideString GetSubcratesVideosFolder(const char16_t* root, bool create);

// The name a damaged file is kept under beside itself: "<path> damaged YYYY-MM-DD HH.MM.SS", local time
// (no colon, so it is a valid name everywhere the library may live).
CWideString DamagedCopyPath(const CWideString& path);

// Copies a file; a folder source only creates the (empty) target folder. The copy is made under a
// temporary name and renamed into place when complete: a failed copy leaves no partial file and an
// existing target stays as it was. The target gets the source's permission bits.
// Returns: false when the source does not exist, when `failIfExists` and the target exists, or on
// any error.
bool CopyFile(const char16_t* source, const char16_t* target, bool failIfExists);
bool CopyFile(const CWideString& source, const CWideString& target, bool failIfExists);
// Renames (an existing target file is replaced).
bool MoveFile(const char16_t* source, const char16_t* target);
// Renames without ever replacing: a taken target name becomes "name (2).ext", "name (3).ext", ...
// Returns: true on success, with the path used in `*finalPath` when given.
bool MoveFileNoReplace(const char16_t* source, const char16_t* target, CWideString* finalPath);
// Moves a file or folder to the trash of its volume under a unique name.
bool MoveToTrash(const char16_t* path);
// Deletes a file, or a folder with everything in it; symbolic links are removed, never followed.
bool DeleteFolderTree(const char16_t* path);
// Swaps two files in one step (with a rename fallback); used to put a rewritten copy in place.
bool ExchangeFiles(const char16_t* a, const char16_t* b);
// True when the file cannot be opened for reading and writing (also when it does not exist).
bool IsFileReadOnly(const char16_t* path);
// Bytes, 0 when the file cannot be opened.
int64_t GetFileSize(const char16_t* path);
// Unix seconds, 0 when the status cannot be read.
int GetFileModificationTime(const char16_t* path);
constexpr int kCanonicalPathCapacity = 1024;
// The path with links, "." and ".." resolved into `out` (kCanonicalPathCapacity units); the path
// unchanged when it cannot be resolved. Returns: false only when the path cannot be converted.
bool GetCanonicalPath(char16_t* out, const char16_t* path);
// There are no alias files here: copies an absolute, existing path. Returns: false otherwise.
bool ResolveAliasesInPath(const char* path, char* out, int capacity);
bool IsRootPath(const char16_t* path);

// Log files in the support folder, such as "OverviewBuilder.log".
// Creates the file or empties it.
void CreateLogFile(const char16_t* name);
// Appends the text (as UTF-8) and, when asked, a line feed. Nothing happens when the file cannot be
// opened. Never on a real-time thread: debug and test builds abort there.
void AppendLogLine(const char16_t* text, const char16_t* name, bool addLineFeed);
