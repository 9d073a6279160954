#pragma once
// CDropSource: hands a drag that starts in a list to the platform's drag and drop, so that the same
// gesture drops inside the window (decks, crates, sample slots) and on other programs (file managers,
// editors): they get one file:// URI per track or file of the drag. Inside the window the drag object
// itself travels (it never leaves the process); a crate or row drag offers other programs nothing.
// Without a platform drag (no X11 window) the window's own drag loop tracks it.
// Thread: main thread only; StartDrag blocks until the drag has ended.

#include "foundation/big_rect.h"
#include "gui/gui_element.h"

#include <string>
#include <vector>

class CGUIDragonDrop;

class CDropSource {
public:
    virtual ~CDropSource() = default;
    // Runs the drag of `drag` (null does nothing) to its end; `dragRect` is the drag image in window
    // coordinates, `mouse` the pointer. The drag object is retained meanwhile. Returns: false when no
    // drag took place.
    virtual bool StartDrag(CGUIDragonDrop* drag, const CBigRect& dragRect, GUIPoint mouse);
};

// The file URIs a drag offers other programs: for tracks (kind 0) and dropped files (kind 2) the file
// of every item that stands for one, in order; missing files and folders are skipped; other kinds
// offer none.
std::vector<std::string> CollectDragURIs(CGUIDragonDrop* drag);
// Appends the URI of a UTF-16 path when the file can be read. Returns: whether one was added.
bool AddFileURI(std::vector<std::string>* uris, const char16_t* path);
