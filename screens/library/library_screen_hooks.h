#pragma once
// What the library screens need of the layers above them: the crate manager's Track Stack and crates,
// the sample player, folder scans, playlist imports and the audio CD drives. The application installs one implementation
// at start-up; until then every question answers "nothing there", so the screens run alone in tests.
// Thread: installed once before other threads start; called on the main thread.

#include "foundation/wide_string.h"

class CCrate;
class CGUIDragonDrop;
class CGUIElement;
class CSongInfo;

class CLibraryScreenHooks {
public:
    virtual ~CLibraryScreenHooks() = default;
    // The built-in "Track Stack" crate, or null.
    virtual CCrate* GetTrackStack() = 0;
    // The crate of that full name, or null.
    virtual CCrate* FindCrate(const CWideString& fullName) = 0;
    // Loads the song into a sample player slot.
    virtual void LoadSongToSamplePlayer(CSongInfo* song, int slot) = 0;
    // Queues a folder scan into the library, and into the crate when `crateName` is not empty.
    virtual void QueueFolderScan(const char16_t* path, const char16_t* crateName) = 0;
    // Imports an M3U playlist into the crate (or the library alone when null).
    virtual void ImportPlaylist(const char16_t* path, CCrate* crate) = 0;
    // Hands a drop that landed on no row of the crate list to the "Add Crate Button", which makes
    // crates of it. Returns: whether the button took it (false without the button).
    virtual bool DropOnAddCrateButton(CGUIDragonDrop* drag) = 0;
    // The pointer is over `table`, on a column edge of its header (`overColumnEdge`) or not: the shell
    // sets its resize-hover flag and shows the left-right arrows or the arrow (while no button is held).
    virtual void SetResizeHover(CGUIElement* table, bool overColumnEdge) = 0;
    // Ejects the audio CD listed with that drive id (the drive works on its own; its row goes when the
    // drive is found empty).
    virtual void EjectAudioCD(int driveId) = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetLibraryScreenHooks(CLibraryScreenHooks* hooks);
CLibraryScreenHooks& GetLibraryScreenHooks();
