#include "platform/window.h"

#include "platform/cursor.h"
#include "platform/display_loss.h"
#include "platform/key_map.h"
#include "platform/sdl_clipboard.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

// The pointer of a drag from another program, as the drag protocol last reported it over the window
// (desktop coordinates): meanwhile the other program holds the pointer, so the window's own idea of
// where the pointer is stays where the pointer last left it.
std::atomic<bool> g_dragPointerSeen{false};
std::atomic<int> g_dragRootX{0}, g_dragRootY{0};

// Looks at the window system's own events for the drag protocol's position messages and keeps them
// out of the queue. Thread: whichever queues the event (only the main thread reads the window system).
int WatchWindowSystem(void*, SDL_Event* event)
{
    if (event->type != SDL_SYSWMEVENT)
        return 1;
#if defined(SDL_VIDEO_DRIVER_X11)
    const SDL_SysWMmsg* msg = event->syswm.msg;
    if (msg && msg->subsystem == SDL_SYSWM_X11 && msg->msg.x11.event.type == ClientMessage) {
        const XClientMessageEvent& client = msg->msg.x11.event.xclient;
        static Atom position = None;
        if (position == None)
            position = XInternAtom(client.display, "XdndPosition", False);
        if (client.message_type == position && client.format == 32) {
            const long at = client.data.l[2];
            g_dragRootX.store(int((at >> 16) & 0xFFFF));
            g_dragRootY.store(int(at & 0xFFFF));
            g_dragPointerSeen.store(true);
        }
    }
#endif
    return 0;
}

constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 700;

// Notes a new window size as it is queued: SDL then drops the screen copy at the next
// SDL_GetWindowSurface. Thread: whichever queues the event (window events: the main thread).
int WatchScreenCopy(void* stale, SDL_Event* event)
{
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        static_cast<std::atomic<bool>*>(stale)->store(true);
    return 0;
}

// The display's connection was lost. Written by Xlib's handlers on whichever thread met the loss.
std::atomic<bool> g_displayLost{false};
// The window's connection (its file descriptor, -1 without an X window) and the wake-up of the wait
// for events: a counter PlatformPushUserEvent raises, made once and kept open for the process's life,
// as other threads may raise it at any time.
int g_displayFd = -1;
std::atomic<int> g_wakeFd{-1};

int NoteDisplayIOError(Display*)
{
    g_displayLost.store(true);
    return 0;  // Xlib goes on to the connection's exit handler
}

void NoteDisplayLost(Display*, void*) { g_displayLost.store(true); }

int WakeFd()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_wakeFd.store(fd);
    return fd;
}

Uint32 UserEventType()
{
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

}  // namespace

std::unique_ptr<PlatformWindow> PlatformWindow::Create(const char* title, int width, int height, bool fullScreen,
                                                       std::string* error)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        if (error)
            *error = SDL_GetError();
        return nullptr;
    }
    // Without a display SDL falls back to a driver whose windows nobody sees: unless that driver was
    // asked for (SDL_VIDEODRIVER), there is no window to open.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver && (!asked || !*asked) && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) {
        if (error) {
            const char* display = getenv("DISPLAY");
            *error = display && *display ? std::string("the X display \"") + display + "\" cannot be reached"
                                         : std::string("no display is set (DISPLAY is empty)");
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    UserEventType();
    SDL_SetEventFilter(&WatchWindowSystem, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    // The back buffer is ours: the window surface is a plain software framebuffer (on X11 shared
    // memory images), with no GPU renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // A second press counts as a double click within the interval the widgets wait for one, and only
    // near the first: the pointer may travel 5 pixels between them, the usual desktop setting (left to
    // itself the window system would take two presses on rows 30 pixels apart for one double click).
    const std::string doubleClickMs = std::to_string(PlatformGetDoubleClickTicks() * 1000 / 60);
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, doubleClickMs.c_str());
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, "5");
    width = std::max(width, kMinimumWidth);
    height = std::max(height, kMinimumHeight);
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (fullScreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* window =
        SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window) {
        if (error)
            *error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return nullptr;
    }
    SDL_SetWindowMinimumSize(window, kMinimumWidth, kMinimumHeight);
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        WakeFd();
        WatchDisplayLoss(info.info.x11.display);
        g_displayFd = ConnectionNumber(info.info.x11.display);
    }
#endif
    std::unique_ptr<PlatformWindow> result(new PlatformWindow);
    result->m_window = window;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    result->m_canvas.Resize(w, h);
    SDL_AddEventWatch(&WatchScreenCopy, &result->m_screenStale);
    PlatformWindow* self = result.get();
    result->m_canvas.SetPresenter([self](const PlatformRegion& region) { self->Present(region); });
    // Copy and paste reach other programs while the window exists.
    platform::InstallSDLClipboard();
    // The pointer keeps the shape the program last asked for.
    SetCursorShape(GetCursorShape());
    return result;
}

PlatformWindow::~PlatformWindow()
{
    m_canvas.SetPresenter(nullptr);
    if (m_window) {
        SDL_DelEventWatch(&WatchScreenCopy, &m_screenStale);
        m_canvas.UseOwnPixels();  // the screen copy goes with the window
        platform::RemoveSDLClipboard();
        ReleaseCursors();
        // Without a display SDL is left as it is: closing its other connection to the display would
        // meet the loss there, and Xlib would end the process.
        if (!g_displayLost.load()) {
            SDL_DestroyWindow(m_window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
            // With nothing else of SDL in use, shut it down whole (that also releases its D-Bus link).
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
                SDL_Quit();
        }
        g_displayFd = -1;
    }
}

int PlatformWindow::ContentWidth() const
{
    int w = 0;
    SDL_GetWindowSize(m_window, &w, nullptr);
    return w;
}

int PlatformWindow::ContentHeight() const
{
    int h = 0;
    SDL_GetWindowSize(m_window, nullptr, &h);
    return h;
}

void PlatformWindow::Present(const PlatformRegion& region)
{
    if (!m_canvas.Pixels())
        return;
    // SDL frees a screen copy that a new window size made stale when it is next asked for it: a
    // canvas drawing into that copy takes its pixels back first. (The window size is checked too,
    // in case a change went by unseen.)
    int windowWidth = 0, windowHeight = 0;
    SDL_GetWindowSize(m_window, &windowWidth, &windowHeight);
    if (!m_canvas.UsesOwnPixels() &&
        (m_screenStale.load() || windowWidth != m_canvas.Width() || windowHeight != m_canvas.Height()) &&
        !m_canvas.UseOwnPixels())
        return;
    SDL_Surface* screen = SDL_GetWindowSurface(m_window);
    m_screenStale.store(false);
    if (!screen || !m_canvas.Pixels())
        return;
    const bool sameFormat = screen->format && screen->format->format == SDL_PIXELFORMAT_RGB888;
    // A screen copy of the canvas's own format, size and row length is where the canvas draws: the
    // window system reads it only inside SDL_UpdateWindowSurfaceRects (which waits for it), so
    // drawing between presents is safe and nothing is copied here.
    const bool shared = sameFormat && !SDL_MUSTLOCK(screen) && screen->pixels && screen->w == m_canvas.Width() &&
                        screen->h == m_canvas.Height() && screen->pitch == m_canvas.RowBytes();
    if (shared)
        m_canvas.UsePixelsAt(static_cast<uint32_t*>(screen->pixels));
    else if (!m_canvas.UsesOwnPixels() && !m_canvas.UseOwnPixels())
        return;
    // Any other surface takes the dirty rows: one of the canvas's format copied by the C library
    // (faster than the blitter's own copy loop), any other format through the blitter.
    SDL_Surface* back = nullptr;
    if (!shared && !sameFormat) {
        back = SDL_CreateRGBSurfaceWithFormatFrom(m_canvas.Pixels(), m_canvas.Width(), m_canvas.Height(), 32,
                                                  m_canvas.RowBytes(), SDL_PIXELFORMAT_RGB888);
        if (!back)
            return;
    }
    const bool locked = !shared && sameFormat && SDL_MUSTLOCK(screen);
    if (locked && SDL_LockSurface(screen) != 0)
        return;
    SDL_Rect rects[64];
    int count = 0;
    const PlatformRect limit{0, 0, std::min(m_canvas.Width(), screen->w), std::min(m_canvas.Height(), screen->h)};
    for (const PlatformRect& r : region.Rects()) {
        const PlatformRect part = r.Intersection(limit);
        if (part.IsEmpty())
            continue;
        SDL_Rect rect{part.left, part.top, part.right - part.left, part.bottom - part.top};
        if (shared) {
            // already there
        } else if (sameFormat) {
            const size_t bytes = size_t(rect.w) * 4;
            for (int y = part.top; y < part.bottom; ++y)
                std::memcpy(static_cast<char*>(screen->pixels) + size_t(y) * size_t(screen->pitch) +
                                size_t(part.left) * 4,
                            m_canvas.Pixels() + size_t(y) * size_t(m_canvas.Width()) + size_t(part.left), bytes);
        } else {
            SDL_Rect target = rect;
            SDL_BlitSurface(back, &rect, screen, &target);
        }
        if (count < 64)
            rects[count++] = rect;
        else
            rects[63] = SDL_Rect{0, 0, limit.right, limit.bottom};
    }
    if (locked)
        SDL_UnlockSurface(screen);
    if (back)
        SDL_FreeSurface(back);
    if (count > 0)
        SDL_UpdateWindowSurfaceRects(m_window, rects, count);
}

bool PlatformWindow::PollEvent(PlatformEvent* event)
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        if (Translate(e, event))
            return true;
    return false;
}

bool PlatformWindow::WaitEvent(PlatformEvent* event, int timeoutMs)
{
    const Uint64 start = SDL_GetTicks64();
    for (;;) {
        SDL_Event e;
        int left = -1;
        if (timeoutMs >= 0) {
            const Uint64 spent = SDL_GetTicks64() - start;
            if (spent >= Uint64(timeoutMs))
                return PollEvent(event);
            left = int(Uint64(timeoutMs) - spent);
        }
        if (!WaitForSDLEvent(&e, left))
            return false;
        if (Translate(e, event))
            return true;
    }
}

bool PlatformWindow::Translate(const SDL_Event& e, PlatformEvent* out)
{
    *out = PlatformEvent{};
    const uint16_t modifiers = MacModifiersFromKeymod(SDL_GetModState());
    switch (e.type) {
    case SDL_QUIT:
        out->kind = PlatformEventKind::Quit;
        return true;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->kind = e.type == SDL_KEYDOWN ? PlatformEventKind::KeyDown : PlatformEventKind::KeyUp;
        out->keyCode = MacKeyCodeFromScancode(e.key.keysym.scancode);
        out->modifiers = MacModifiersFromKeymod(e.key.keysym.mod);
        out->repeat = e.key.repeat != 0;
        if (!(e.key.keysym.sym & SDLK_SCANCODE_MASK) && e.key.keysym.sym > 0)
            out->character = char32_t(e.key.keysym.sym);
        return true;
    case SDL_TEXTINPUT:
        out->kind = PlatformEventKind::TextInput;
        out->text = e.text.text;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->kind = e.type == SDL_MOUSEBUTTONDOWN ? PlatformEventKind::MouseDown : PlatformEventKind::MouseUp;
        out->x = e.button.x;
        out->y = e.button.y;
        out->button = e.button.button;
        out->clicks = e.button.clicks;
        out->modifiers = modifiers;
        return true;
    case SDL_MOUSEMOTION:
        g_dragPointerSeen.store(false);  // the window has the pointer again
        out->kind = PlatformEventKind::MouseMove;
        out->x = e.motion.x;
        out->y = e.motion.y;
        out->modifiers = modifiers;
        return true;
    case SDL_MOUSEWHEEL: {
        out->kind = PlatformEventKind::MouseWheel;
        const int flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        out->wheelX = e.wheel.x * flip;
        out->wheelY = e.wheel.y * flip;
        SDL_GetMouseState(&out->x, &out->y);
        out->modifiers = modifiers;
        return true;
    }
    case SDL_DROPBEGIN:
        m_dropping = true;
        m_dropFiles.clear();
        return false;
    case SDL_DROPFILE: {
        std::string path = e.drop.file ? e.drop.file : "";
        SDL_free(e.drop.file);
        if (m_dropping) {
            if (!path.empty())
                m_dropFiles.push_back(std::move(path));
            return false;
        }
        // A file without a drop around it: on its own.
        out->kind = PlatformEventKind::FileDropped;
        out->files = {path};
        out->text = path;
        DropPoint(&out->x, &out->y);
        return true;
    }
    case SDL_DROPCOMPLETE:
        m_dropping = false;
        if (m_dropFiles.empty())
            return false;
        out->kind = PlatformEventKind::FileDropped;
        out->files.swap(m_dropFiles);
        m_dropFiles.clear();
        out->text = out->files.front();
        DropPoint(&out->x, &out->y);
        return true;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
            int w = 0, h = 0;
            SDL_GetWindowSize(m_window, &w, &h);
            if (w == m_canvas.Width() && h == m_canvas.Height())
                return false;
            m_canvas.Resize(w, h);
            out->kind = PlatformEventKind::Resized;
            out->width = w;
            out->height = h;
            return true;
        }
        case SDL_WINDOWEVENT_EXPOSED:
            m_canvas.AddDirty(m_canvas.Bounds());
            out->kind = PlatformEventKind::Exposed;
            return true;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            out->kind = PlatformEventKind::Hidden;
            return true;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            out->kind = PlatformEventKind::Shown;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            out->kind = PlatformEventKind::FocusGained;
            return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out->kind = PlatformEventKind::FocusLost;
            return true;
        case SDL_WINDOWEVENT_CLOSE:
            out->kind = PlatformEventKind::Quit;
            return true;
        case SDL_WINDOWEVENT_MAXIMIZED:
            out->kind = PlatformEventKind::Maximised;
            return true;
#if SDL_VERSION_ATLEAST(2, 0, 18)
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            out->kind = PlatformEventKind::DisplayChanged;
            return true;
#endif
        default:
            return false;
        }
#if SDL_VERSION_ATLEAST(2, 0, 9)
    case SDL_DISPLAYEVENT:
        out->kind = PlatformEventKind::DisplayChanged;
        return true;
#endif
    default:
        if (e.type == UserEventType()) {
            out->kind = PlatformEventKind::User;
            out->userCode = e.user.code;
            out->userData = reinterpret_cast<intptr_t>(e.user.data1);
            return true;
        }
        return false;
    }
}

bool PlatformWindow::GetDisplayBounds(int* x, int* y, int* width, int* height) const
{
    int index = SDL_GetWindowDisplayIndex(m_window);
    if (index < 0)
        index = 0;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(index, &bounds) != 0)
        return false;
    *x = bounds.x;
    *y = bounds.y;
    *width = bounds.w;
    *height = bounds.h;
    return true;
}

int PlatformWindow::GetDisplayIndex() const
{
    const int index = SDL_GetWindowDisplayIndex(m_window);
    return index < 0 ? 0 : index;
}

bool PlatformWindow::GetWorkAreaContent(int* x, int* y, int* width, int* height) const
{
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(GetDisplayIndex(), &usable) != 0)
        return false;
    // Without a window manager the window has no frame.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    *x = usable.x + left;
    *y = usable.y + top;
    *width = usable.w - left - right;
    *height = usable.h - top - bottom;
    return *width > 0 && *height > 0;
}

void PlatformWindow::SetContentSize(int width, int height)
{
    SDL_SetWindowSize(m_window, std::max(width, kMinimumWidth), std::max(height, kMinimumHeight));
}

void PlatformWindow::SetPosition(int x, int y) { SDL_SetWindowPosition(m_window, x, y); }

void PlatformWindow::GetPosition(int* x, int* y) const { SDL_GetWindowPosition(m_window, x, y); }

void PlatformWindow::Minimise() { SDL_MinimizeWindow(m_window); }

void PlatformWindow::SetFullScreen(bool fullScreen)
{
    SDL_SetWindowFullscreen(m_window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool PlatformWindow::IsFullScreen() const
{
    return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void PlatformWindow::SetTitle(const char* title) { SDL_SetWindowTitle(m_window, title ? title : ""); }

unsigned long PlatformWindow::NativeWindowId() const
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(m_window, &info))
        return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11)
        return static_cast<unsigned long>(info.info.x11.window);
#endif
    return 0;
}

void PlatformWindow::DropPoint(int* x, int* y) const
{
    if (g_dragPointerSeen.exchange(false)) {
        int left = 0, top = 0;
        SDL_GetWindowPosition(m_window, &left, &top);
        *x = g_dragRootX.load() - left;
        *y = g_dragRootY.load() - top;
        return;
    }
    SDL_GetMouseState(x, y);
}

void PlatformWindow::Flash() { SDL_FlashWindow(m_window, SDL_FLASH_UNTIL_FOCUSED); }

bool PlatformPushUserEvent(int code, intptr_t data)
{
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_Event e{};
    e.type = UserEventType();
    e.user.code = code;
    e.user.data1 = reinterpret_cast<void*>(data);
    if (SDL_PushEvent(&e) != 1)
        return false;
    const int wake = g_wakeFd.load();
    const uint64_t one = 1;
    if (wake >= 0 && write(wake, &one, sizeof one) < 0) {
        // The counter is full (it never is: the waiting thread reads it): the event is queued anyway.
    }
    return true;
}

bool PlatformDisplayLost() { return g_displayLost.load(); }

void WatchDisplayLoss(Display* display)
{
    // The handler is process-wide and returns; the exit handler is per connection and, returning too,
    // leaves the connection dead instead of ending the process.
    XSetIOErrorHandler(&NoteDisplayIOError);
    XSetIOErrorExitHandler(display, &NoteDisplayLost, nullptr);
}

bool WaitForSDLEvent(SDL_Event* event, int timeoutMs)
{
    if (g_displayFd < 0 && !g_displayLost.load())  // no X window: SDL's own wait
        return (timeoutMs < 0 ? SDL_WaitEvent(event) : SDL_WaitEventTimeout(event, timeoutMs)) == 1;
    const Uint64 start = SDL_GetTicks64();
    for (;;) {
        // Reads the connection and moves what it brought into SDL's queue.
        if (SDL_PollEvent(event))
            return true;
        // Events Xlib took from the connection meanwhile (while a reply was read) wait in its own queue,
        // which no wait on the connection sees.
        SDL_PumpEvents();
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
            continue;
        int left = -1;
        if (timeoutMs >= 0) {
            const Uint64 spent = SDL_GetTicks64() - start;
            if (spent >= Uint64(timeoutMs))
                return false;
            left = int(Uint64(timeoutMs) - spent);
        }
        pollfd fds[2];
        nfds_t count = 0;
        const int wake = g_wakeFd.load();
        if (wake >= 0)
            fds[count++] = pollfd{wake, POLLIN, 0};
        // A lost connection stays readable for good: then only posted events are waited for.
        if (g_displayFd >= 0 && !g_displayLost.load())
            fds[count++] = pollfd{g_displayFd, POLLIN, 0};
        if (poll(fds, count, left) > 0 && wake >= 0 && (fds[0].revents & POLLIN)) {
            uint64_t taken = 0;
            if (read(wake, &taken, sizeof taken) < 0) {
                // Another wait took it first: nothing to do.
            }
        }
    }
}

uint16_t PlatformGetModifiers() { return MacModifiersFromKeymod(SDL_GetModState()); }

void PlatformGetMousePosition(int* x, int* y)
{
    int px = 0, py = 0;
    SDL_GetMouseState(&px, &py);
    if (x)
        *x = px;
    if (y)
        *y = py;
}

int PlatformGetDoubleClickTicks()
{
    return 30;  // half a second, the usual desktop setting
}

}  // namespace platform
