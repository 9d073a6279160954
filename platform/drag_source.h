#pragma once
// Drags that may leave the program's window, over the X drag-and-drop protocol (XDND, version 5).
// While the mouse button that started the drag is held, the adapter owns the pointer: over the
// program's own window it reports the pointer to a listener (the toolkit's own drop targets take the
// drop); over another program's window that takes drops it offers the dragged files as a
// "text/uri-list" of percent-encoded file:// URIs. The drag ends when the button is released or
// Escape is pressed. Without an X11 window (another SDL video driver, no window) nothing is started.
// While the button is held, the listener's periodic work runs between the pointer's moves.
// Thread: main thread only; RunDrag blocks until the drag has ended.

#include <string>
#include <vector>

namespace platform {

class DragListener {
public:
    virtual ~DragListener() = default;
    // The pointer is over the program's window at this point of its content.
    virtual void DragOverWindow(int x, int y) = 0;
    // The pointer went from the program's window to somewhere else.
    virtual void DragLeftWindow() = 0;
    // While the drag waits for the pointer, the program's own periodic work (its timers, tasks and
    // drawing) runs here, on the drag's thread, whenever it is due. Returns: the milliseconds until it is
    // due again; 0 or less when the program has none (the drag then waits for the pointer alone).
    virtual int DragIdle() = 0;
};

enum class DragEnd {
    kUnavailable,      // no X11 window, or the pointer could not be taken: nothing happened
    kCancelled,        // Escape, or released where nothing takes the drop
    kDroppedInWindow,  // released over the program's window (at *x, *y)
    kDroppedOutside,   // another program took the files
    kRefusedOutside,   // another program had the drop but refused it or did not answer in time
};

struct DragResult {
    DragEnd end = DragEnd::kUnavailable;
    int x = 0, y = 0;  // window content coordinates of an in-window drop
};

// Runs a drag from the program's window offering `uris` (may be empty: then only the program's window
// takes the drop). `finishTimeoutMs` bounds the wait for another program to fetch the data after a drop,
// `statusTimeoutMs` the wait for its answer to the last position when the button is released.
DragResult RunDrag(const std::vector<std::string>& uris, DragListener* listener, int finishTimeoutMs = 5000,
                   int statusTimeoutMs = 1000);

// The window's own drag loop, for a drag that cannot go through the window system (RunDrag answered
// kUnavailable): follows the pointer over the program's SDL window until the button comes up (dropped in
// the window at that point, or cancelled outside it) or Escape is pressed (cancelled); the pointer
// leaving the window is reported. The events that are not the drag's, the button release among them,
// stay queued for the program in their order. Returns: kUnavailable without a window.
DragResult RunWindowDrag(DragListener* listener);

// The file:// URI of an absolute UTF-8 path: every byte but the unreserved characters and "/" is
// percent-encoded. Returns: empty for a path that is empty or not absolute.
std::string FileUri(const std::string& utf8Path);
// The text/uri-list body: each URI followed by CR LF.
std::string UriList(const std::vector<std::string>& uris);

}  // namespace platform
