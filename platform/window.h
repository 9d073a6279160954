#pragma once
// PlatformWindow: the program's one window over SDL2. It owns the back buffer (a PlatformCanvas of
// the content size) and shows its dirty parts when the canvas is flushed; events come out as
// PlatformEvent records with key codes and modifiers already translated (key_map.h).
// Thread: main thread only, except PlatformPushUserEvent.

#include "platform/canvas.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace platform {

enum class PlatformEventKind {
    None,
    Quit,        // the window's close box or the system's quit request
    KeyDown,     // keyCode, modifiers, repeat, character
    KeyUp,       // keyCode, modifiers
    TextInput,   // text (UTF-8)
    MouseDown,   // x, y, button (1 left, 2 middle, 3 right), clicks, modifiers
    MouseUp,     // x, y, button, modifiers
    MouseMove,   // x, y, modifiers
    MouseWheel,  // wheelX, wheelY (positive up / right), x, y, modifiers
    Resized,     // width, height: the back buffer has the new size and is cleared
    Exposed,     // the screen copy was damaged: the whole back buffer is dirty again
    FocusGained,
    FocusLost,
    Maximised,       // the window manager maximised the window (its maximise box or a double click)
    DisplayChanged,  // a display was added, removed or turned, or the window moved to another display
    FileDropped,     // files: the UTF-8 paths dropped together (text: the first), x, y: the drop point
    Hidden,          // the window was unmapped or minimised: nothing of it is seen
    Shown,           // the window is mapped and not minimised again (an Exposed follows)
    User,            // userCode, userData: posted by PlatformPushUserEvent
};

struct PlatformEvent {
    PlatformEventKind kind = PlatformEventKind::None;
    int keyCode = -1;        // virtual key code, -1 for keys without one
    uint16_t modifiers = 0;  // modifier bits of key_map.h
    bool repeat = false;
    char32_t character = 0;  // the key's unshifted character, 0 when it has none
    int x = 0, y = 0;
    int button = 0;
    int clicks = 0;
    int wheelX = 0, wheelY = 0;
    int width = 0, height = 0;
    int userCode = 0;
    intptr_t userData = 0;
    std::string text;
    std::vector<std::string> files;
};

class PlatformWindow {
public:
    // Opens a window of the content size (at least 1024 x 700), centred, resizable, or full screen
    // on the desktop's size. Returns: null when no video driver could be started (the reason is in
    // *error when given).
    static std::unique_ptr<PlatformWindow> Create(const char* title, int width, int height, bool fullScreen,
                                                  std::string* error = nullptr);
    ~PlatformWindow();
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    PlatformCanvas& Canvas() { return m_canvas; }
    int ContentWidth() const;
    int ContentHeight() const;
    // Shows the parts of the back buffer in the region. Where the window's screen copy has the back
    // buffer's format and size, the back buffer is drawn straight into it and nothing is copied.
    void Present(const PlatformRegion& region);

    // Returns: true with an event taken from the queue; false when none is waiting. WaitEvent waits
    // at most timeoutMs (negative: without limit).
    bool PollEvent(PlatformEvent* event);
    bool WaitEvent(PlatformEvent* event, int timeoutMs);

    void SetFullScreen(bool fullScreen);
    bool IsFullScreen() const;
    void SetTitle(const char* title);
    // The bounds of the display that holds the centre of the window (the main display when none
    // does). Returns: false when the window system does not say.
    bool GetDisplayBounds(int* x, int* y, int* width, int* height) const;
    // The display that holds the centre of the window (0, the main display, when none does).
    int GetDisplayIndex() const;
    // The content area a window takes that fills the work area of its display (the display without
    // panels and docks, less the window's frame). Returns: false when the window system does not say.
    bool GetWorkAreaContent(int* x, int* y, int* width, int* height) const;
    // Sets the content size of a window that is not full screen.
    void SetContentSize(int width, int height);
    // Moves the window's top-left corner to (x, y) in desktop coordinates; also without a window
    // manager, where a window stays wherever it was put.
    void SetPosition(int x, int y);
    // Returns: the window's top-left corner in desktop coordinates.
    void GetPosition(int* x, int* y) const;
    void Minimise();
    // The platform's window id (X11 window for tests), 0 when unknown.
    unsigned long NativeWindowId() const;
    // The SDL window, for code that needs SDL directly (tests).
    SDL_Window* GetSDLWindow() const { return m_window; }
    // Asks for the user's attention (window in the background).
    void Flash();

private:
    PlatformWindow() : m_canvas(0, 0) {}
    bool Translate(const SDL_Event& in, PlatformEvent* out);
    // Where files dropped from another program landed, in content coordinates.
    void DropPoint(int* x, int* y) const;

    SDL_Window* m_window = nullptr;
    PlatformCanvas m_canvas;
    // A new window size was queued since the screen copy was last asked for: SDL replaces it then.
    std::atomic<bool> m_screenStale{false};
    bool m_dropping = false;               // between the begin and the end of a drop of several files
    std::vector<std::string> m_dropFiles;  // the files of that drop so far
};

// Posts a user event to the window's queue. Thread: any. Returns: false when the queue is full or
// no window system runs.
bool PlatformPushUserEvent(int code, intptr_t data);
// Whether the connection to the display was lost (the X server went away): the window then shows and
// receives nothing more, and the program should quit. Thread: any.
bool PlatformDisplayLost();
// The current modifier-key state as key_map.h bits. Thread: main.
uint16_t PlatformGetModifiers();
// The pointer position in window content coordinates. Thread: main.
void PlatformGetMousePosition(int* x, int* y);
// The double-click interval in ticks of 1/60 s.
int PlatformGetDoubleClickTicks();

}  // namespace platform
