#pragma once
// The pointer's shape (PointerShape: X11 defines CursorShape as a macro) over the program's window, from the window system's own cursors (SDL2 system
// cursors): the arrow, the left-right arrows that say a column edge can be dragged, and the hand that
// says a drag may be dropped here. The shape last asked for is remembered also while no window exists
// (it is shown once one does), so tests and headless runs read what the program showed.
// Thread: main thread only.

namespace platform {

enum class PointerShape {
    kArrow,
    kResizeLeftRight,
    kDropAccepted,
};

// Shows `shape`; asking again for the shape shown changes nothing.
void SetCursorShape(PointerShape shape);
// Returns: the shape last asked for (the arrow at start).
PointerShape GetCursorShape();
// Gives back the window system's cursors (called when the window goes, before the video system stops);
// the remembered shape stays.
void ReleaseCursors();

}  // namespace platform
