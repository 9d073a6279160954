#pragma once
// The display's connection going away (the X server ended or was killed). Xlib's own answer to a lost
// connection is to end the process on the spot, from whichever thread met it, while every other thread
// still runs: the program instead notes the loss and leaves through its normal quit.
// Thread: any.

#include <SDL.h>
#include <X11/Xlib.h>

namespace platform {

// Notes the loss of `display`'s connection instead of ending the process (the connection then answers
// nothing). The window watches its own connection; other connections of the program are given here.
void WatchDisplayLoss(Display* display);

// Waits for an SDL event up to `timeoutMs` (negative: without limit). Returns: true with the event.
// Thread: main. Unlike SDL's own wait, it never wakes itself through a second connection to the display
// (Xlib would end the process when that one meets the loss first): PlatformPushUserEvent wakes it.
bool WaitForSDLEvent(SDL_Event* event, int timeoutMs);

}  // namespace platform
