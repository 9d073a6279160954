#pragma once
// The process shell: the one window, the event handlers that turn window, mouse, keyboard, drop
// and private events into calls on the application object, the GUI timer that delivers posted
// messages and draws, and the event loop with its exit path.
// Thread: main only (the timer posts its ticks from the window system's timer thread).

#include "platform/volumes.h"
#include "foundation/big_rect.h"

// The process entry: creates the window, starts the services, runs the event loop until the
// application object quits, shuts everything down. Returns: 0 after a normal exit; 1 when the
// window could not be made (nothing is started then), or when the display went away (the program
// then quit as after a quit request, saving the library).
int NuvioMain(int argc, char** argv);

// Creates, titles and shows the window and switches it to full screen. Returns: 0 with the
// full-screen rectangle in *rect, or -1.
int CreateMainWindow(CBigRect* rect);
void GoFullScreen();
// Where a window of this size goes on a display: centred, and moved so that no part of it is off
// the display; a window larger than the display keeps its top-left corner on the display's.
// Returns: the window's rectangle in desktop coordinates.
CBigRect PlaceOnDisplay(const CBigRect& display, int width, int height);
void GoWindowed();
void MinimiseWindow();
// The display's full-screen rectangle the window is sized to (at least 1024 x 700); the shell sets it
// when the window opens, goes full screen or the displays change.
void SetScreenRect(const CBigRect& rect);
CBigRect GetScreenRect();
// Paints `rect` of the window in the background colour (colour 0 of the colour profile).
// Pre: between BeginWindowDrawing and EndWindowDrawing.
void FillRectWithBackground(const CBigRect& rect);
// Installs the handlers' timers and the idle-step wake-up. Returns: 0, or -1 when the GUI timer
// cannot be installed.
int InstallEventHandlers();
void RemoveEventHandlers();
// Queues one background-task step for when the event loop is idle, while the handlers are installed.
// Thread: main.
void RequestIdleStep();
// A controller's input reached a mapped control: the main thread publishes what it changed and sends
// the lamps at once (not at its next tick), and a timer slowed down for a quiet window goes back to its
// full pace. Thread: any; never blocks.
void WakeForControllerInput();
void OnGUITimer();
// One GUI tick on behalf of a drag that holds the main thread in its own loop (the timer's ticks wait in
// the event queue meanwhile); a drag counts as activity. Returns: the milliseconds until the next tick
// is due, 0 while the event loop does not run (no tick then).
int RunGUITickDuringDrag();
// Volumes mounted and unmounted since the last tick: a mounted drive volume is registered as a
// library drive, an unmounted one's drive container is dropped.
void HandleVolumeEvents(const std::vector<platform::VolumeInfo>& mounted,
                        const std::vector<platform::VolumeInfo>& unmounted);
void SetGUITimerRate(int framesPerSecond);
void RequestWindowDraw();
void RedrawWindow();
void QuitEventLoop();
void RequestAttention();

// What the shell has done, for checks: GUI ticks since start; the timer's rate in ticks per second;
// whether the timer runs at its quiet rate (nothing moved, was typed or changed for a while).
long GetGUITickCount();
double GetGUITimerRate();
bool IsGUITimerQuiet();

// Watches the shell from inside (tests): called on the main thread once the event loop is about to
// run, on every GUI tick, and just before the services are shut down.
class ShellObserver {
public:
    virtual ~ShellObserver() = default;
    virtual void OnRunning() {}
    virtual void OnTick() {}
    virtual void OnShutdown() {}
};
void SetShellObserver(ShellObserver* observer);
