#pragma once
// The clipboard's text, opening and revealing files and web addresses, the mounted volumes that
// become library drives, and a few system queries.
// Thread: main for the clipboard, opening, revealing and volumes; any for the rest.

#include "foundation/wide_string.h"

#include <cstdint>

// The clipboard holds one text form (UTF-8 on this platform). Until the window layer installs the
// system clipboard, an in-process clipboard serves copy and paste inside the program.
// Returns: false when the clipboard could not be cleared or the text could not be put.
bool SetClipboardText(const CWideString& text);
// Returns: the clipboard's text, empty when it holds none.
CWideString GetClipboardText();

// Opens an absolute path with its default application (a folder in the file manager).
void OpenPath(const char16_t* path);
// Shows the item in the file manager (opens the folder holding it).
void RevealPath(const char16_t* path);
void RevealInFinder(const char* utf8Path);
// Opens an http or https address in the user's browser. Returns: false for other texts.
bool OpenURL(const char* utf8URL);
// Percent-encodes (as UTF-8 bytes) every character an address may not hold, plus space and "/".
// Returns: a new array (delete[]), null when the text cannot be converted.
char16_t* EscapeURLText(const char16_t* text);

// Registers every mounted drive volume ("/" and the user's removable mounts) with the database
// manager through the foundation hooks. Called once at start-up.
void RegisterMountedVolumes();
// Registers the volume mounted at `mountPoint` (a volume mounted later). The start-up drive is taken
// only with `allowStartupDrive`. Returns: 0, or -35 when no such drive volume is mounted.
int RegisterVolume(const char* mountPoint, bool allowStartupDrive);
// Starts an asynchronous eject of the volume with this reference (the st_dev of its files); the
// start-up drive is never ejected. Returns: false when it could not be started.
bool EjectVolume(uint64_t volumeReference);
// Free and total bytes of the volume holding `path`; either output may be null.
bool GetVolumeSpace(const char16_t* path, int64_t* freeBytes, int64_t* totalBytes);

// At least 1.
int GetProcessorCount();
// "Linux version:<kernel release>" (at most 127 units). Returns: a new array of 256 units (delete[]).
char16_t* GetOSVersionText();
