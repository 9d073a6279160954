#pragma once
// The program's support folder and a drive's library folder, and the small file and path utilities
// the whole program shares. Paths are UTF-16, converted to UTF-8 for every file system call.
//
// The support folder is "DRAVON" in the user's music folder ($HOME/Music) when that exists (the
// sibling product's folder is shared), otherwise "_Vorlan_" there. The music folder is created when
// missing, so the support folder is always an absolute path; only when $HOME/Music cannot be had at
// all does the support folder move to "$XDG_DATA_HOME/nuvio" (default ~/.local/share/nuvio).
// Thread: InitSupportFolder runs once at start-up before other threads; everything else any thread.

#include "foundation/wide_string.h"

#include <cstdint>
#include <cstdio>

constexpr int kSupportFolderCapacity = 2048;

// Fixes the support folder path. Creates nothing but the music folder.
void InitSupportFolder();
// Copies the support folder path with its terminator and creates the folder when missing.
// Returns: false before InitSupportFolder or when `capacity` has no room for the terminator.
bool GetSupportFolder(char16_t* buffer, int capacity);
// The support folder as a value (empty when it cannot be had); creates it like GetSupportFolder.
CWideString GetSupportFolderPath();

// The library folder of the drive with root `root` ("/" or a mount point followed by "/"): the
// support folder for "/"; otherwise the first existing of "_Vorlan_", "_DRAVON_" and ".DRAVON" in the
// root (".DRAVON" alone is first copied to "_DRAVON_"), or "_DRAVON_" when none exists. With `create`
// the chosen folder is created. `name` (optional) receives the chosen folder's name.
// Returns: the path, empty for a null root.
CWideString GetDriveDatabaseFolder(const char16_t* root, bool create, CWideString* name);

bool FileExists(const char16_t* path);    // opens for reading
bool FolderExists(const char16_t* path);  // a plain-path search finds a folder
bool RenameFile(const char16_t* from, const char16_t* to);
// A fully buffered 65,536-byte stdio buffer for `stream` (nothing for null).
void SetLargeFileBuffer(FILE* stream);

bool IsPathSeparator(char16_t unit);
// Copies the first `count` units leaving out every "/" followed by another "/", and terminates.
// Returns: false for a null source.
bool CollapseDoubleSlashes(char16_t* destination, const char16_t* source, int count);
// Returns: a lower-cased copy (delete[]), null for null.
char16_t* NewLowerCaseCopy(const char16_t* text);
// Returns: index of the last occurrence of `text` in `string`, -1 when none or `string` is empty.
int FindLastOf(const char16_t* string, const char16_t* text);
// strncmp of both texts lower-cased; 0 for the same pointer, -1 when one is null.
int CompareNoCaseN(const char* a, const char* b, int n);
bool PathContainsBoth(const char16_t* path, const char16_t* a, const char16_t* b);
// A device path holding "vid_%04x" and "pid_%04x" of the ids (case-blind).
bool PathHasUSBIds(const char16_t* path, uint16_t vendorId, uint16_t productId);

// Case-blind match of a name against patterns (a null-terminated array): a pattern with "*" matches
// when it agrees with the name from the end back to its "*"; one without matches when equal.
bool MatchesAnyPattern(const char16_t* name, const char16_t* const* patterns);
// Files in a folder and its sub-folders, not counting those matching a pattern.
int CountFilesInFolder(const char16_t* folder, const char16_t* const* patterns);
// Copies a folder tree (or one file) leaving out entries matching a pattern.
// Returns: false for empty paths or a source without files to copy.
bool CopyFolder(const char16_t* source, const char16_t* target, const char16_t* const* patterns);
