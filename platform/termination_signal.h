#pragma once
// Termination requests from outside: SIGTERM (a session ending, `kill`) and SIGINT (Ctrl+C in the
// terminal). The handler only sets a flag; the main loop takes the request and leaves through the
// program's normal exit path, so nothing is done inside the signal handler.
// Thread: Install and Take on the main thread; the handler runs on whichever thread the signal hits.

namespace platform {

// Installs the handlers for SIGTERM and SIGINT (in place of the window system library's own, which
// would only post a window-close event). Returns: false when a handler could not be installed.
bool InstallTerminationHandlers();
// Puts the default actions back.
void RemoveTerminationHandlers();
// Whether a termination signal arrived since the last call; clears the request.
bool TakeTerminationRequest();
// Whether a termination signal arrived; leaves the request in place.
bool IsTerminationRequested();

}  // namespace platform
