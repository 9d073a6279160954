#include "platform/drag_source.h"

#include "platform/window.h"  // before Xlib, whose None it names
#include "platform/display_loss.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr long kXdndVersion = 5;
constexpr int kMaxWindowDepth = 32;

// The X error handler is process-wide: while a drag runs, errors of the drag's own connection (a
// target window that went away) are ignored, all others go to the handler that was there before.
Display* g_dragDisplay = nullptr;
XErrorHandler g_previousHandler = nullptr;

int IgnoreDragErrors(Display* display, XErrorEvent* error)
{
    if (display == g_dragDisplay)
        return 0;
    return g_previousHandler ? g_previousHandler(display, error) : 0;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The listener's periodic work while a drag loop waits for the pointer: run when due, at the pace the
// listener answers.
class IdlePacer {
public:
    explicit IdlePacer(DragListener* listener) : m_listener(listener), m_due(Clock::now()) {}
    // Runs the work when it is due. Returns: the milliseconds until it is due again, -1 when there is none.
    int Run()
    {
        if (!m_listener || m_off)
            return -1;
        if (Clock::now() >= m_due) {
            const int interval = m_listener->DragIdle();
            if (interval <= 0) {
                m_off = true;
                return -1;
            }
            m_due = Clock::now() + std::chrono::milliseconds(interval);
        }
        return MillisecondsLeft(m_due);
    }
    // Whether the work is due within `slackMs`.
    bool DueWithin(int slackMs) const
    {
        return !m_off && m_listener && Clock::now() + std::chrono::milliseconds(slackMs) >= m_due;
    }

private:
    DragListener* m_listener;
    bool m_off = false;
    Clock::time_point m_due;
};

// The program's window: the SDL window under the pointer, else the one with the keyboard, else the
// first that exists.
bool FindProgramWindow(std::string* displayName, Window* window)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO))
        return false;
    SDL_Window* sdl = SDL_GetMouseFocus();
    if (!sdl)
        sdl = SDL_GetKeyboardFocus();
    for (Uint32 id = 1; !sdl && id <= 16; ++id)
        sdl = SDL_GetWindowFromID(id);
    if (!sdl)
        return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    // The button press that started the drag gave SDL's connection the pointer; it hands it over, and
    // waits until the server has done so: the drag's own connection grabs the pointer next, and the
    // server may take that request before an ungrab that was only flushed.
    XUngrabPointer(info.info.x11.display, CurrentTime);
    XSync(info.info.x11.display, False);
    *displayName = DisplayString(info.info.x11.display);
    *window = info.info.x11.window;
    return true;
}

class XdndSource {
public:
    XdndSource(Display* display, Window program, std::string data, DragListener* listener, int timeoutMs,
               int statusTimeoutMs)
        : m_display(display), m_program(program), m_data(std::move(data)), m_listener(listener), m_timeoutMs(timeoutMs),
          m_statusTimeoutMs(statusTimeoutMs)
    {
        m_root = DefaultRootWindow(display);
        const char* names[] = {"XdndAware",      "XdndSelection", "XdndEnter", "XdndPosition",
                               "XdndStatus",     "XdndLeave",     "XdndDrop",  "XdndFinished",
                               "XdndActionCopy", "text/uri-list", "TARGETS",   "XdndProxy"};
        Atom* atoms[] = {&m_aware, &m_selection, &m_enter,      &m_position, &m_status,  &m_leave,
                         &m_drop,  &m_finished,  &m_actionCopy, &m_uriList,  &m_targets, &m_proxyAtom};
        for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
            *atoms[i] = XInternAtom(display, names[i], False);
        XSetWindowAttributes attributes{};
        m_source = XCreateWindow(display, m_root, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
        m_cursor = XCreateFontCursor(display, XC_hand2);
    }

    ~XdndSource()
    {
        XUngrabPointer(m_display, CurrentTime);
        XUngrabKeyboard(m_display, CurrentTime);
        XFreeCursor(m_display, m_cursor);
        XDestroyWindow(m_display, m_source);
        XSync(m_display, False);
    }

    DragResult Run();
    // The program's window never saw the release nor the pointer's moves (the drag had the pointer):
    // it is told now, so that its idea of the pressed buttons is right and the next click is not taken
    // for a repeat press, and then where the pointer is, so that the next click, made where the drag
    // ended without a move, lands there and not where the drag began.
    void ReleaseToProgram();

private:
    bool Grab();
    // Waits up to `timeoutMs` (-1: no limit) for the next event. Returns: 1 with an event, 0 when the time
    // ran out, -1 when the connection failed.
    int NextEvent(XEvent* event, int timeoutMs);
    Window TargetAt(int rootX, int rootY, bool* program, long* version, Window* proxy);
    // A 32-bit property of one item (an atom or a window), 0 when the window has none.
    unsigned long ReadProperty(Window window, Atom property, Atom type);
    void Motion(int rootX, int rootY, Time time);
    void Send(Window to, Atom type, long l1, long l2, long l3, long l4);
    void Enter(Window target, long version, Window proxy);
    void Leave();
    void SendPosition();
    void Serve(const XSelectionRequestEvent& request);
    // Handles the events every phase shares; returns false for events the caller must look at.
    bool Common(const XEvent& event);
    DragResult Release(int rootX, int rootY, Time time);

    Display* m_display;
    Window m_program;
    std::string m_data;
    DragListener* m_listener;
    int m_timeoutMs;
    int m_statusTimeoutMs;
    Window m_root = 0, m_source = 0;
    Cursor m_cursor = 0;
    Atom m_aware = 0, m_selection = 0, m_enter = 0, m_position = 0, m_status = 0, m_leave = 0, m_drop = 0,
         m_finished = 0, m_actionCopy = 0, m_uriList = 0, m_targets = 0, m_proxyAtom = 0;

    bool m_overProgram = false;
    Window m_target = 0;  // another program's window that takes XDND, or 0
    Window m_proxy = 0;   // the window its messages go to instead, or 0
    long m_version = 0;
    bool m_waitingStatus = false, m_positionPending = false, m_accepted = false;
    int m_rootX = 0, m_rootY = 0;
    Time m_time = CurrentTime;
    unsigned int m_button = Button1;
    bool m_finishedSeen = false, m_finishedOk = false;
};

bool XdndSource::Grab()
{
    // Another program may hold the pointer for a moment (a window manager's own grab, say): try for up to
    // two seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int status =
            XGrabPointer(m_display, m_root, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, m_cursor, CurrentTime);
        if (status == GrabSuccess) {
            XGrabKeyboard(m_display, m_root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            return true;
        }
        usleep(10000);
    }
    return false;
}

void XdndSource::ReleaseToProgram()
{
    XEvent event{};
    XButtonEvent& b = event.xbutton;
    b.type = ButtonRelease;
    b.display = m_display;
    b.window = m_program;
    b.root = m_root;
    b.subwindow = None;
    b.time = m_time;
    b.x_root = m_rootX;
    b.y_root = m_rootY;
    Window child = None;
    XTranslateCoordinates(m_display, m_root, m_program, m_rootX, m_rootY, &b.x, &b.y, &child);
    b.state = m_button >= Button1 && m_button <= Button5 ? (Button1Mask << (m_button - Button1)) : 0;
    b.button = m_button;
    b.same_screen = True;
    XSendEvent(m_display, m_program, False, ButtonReleaseMask, &event);
    // The move comes after the release: with the button still down it would be a drag of its own.
    XEvent moved{};
    XMotionEvent& m = moved.xmotion;
    m.type = MotionNotify;
    m.display = m_display;
    m.window = m_program;
    m.root = m_root;
    m.subwindow = None;
    m.time = m_time;
    m.x = b.x;
    m.y = b.y;
    m.x_root = m_rootX;
    m.y_root = m_rootY;
    m.state = 0;
    m.is_hint = NotifyNormal;
    m.same_screen = True;
    if (m_overProgram)  // elsewhere the window learns of the pointer when it comes back
        XSendEvent(m_display, m_program, False, PointerMotionMask, &moved);
    XFlush(m_display);
}

int XdndSource::NextEvent(XEvent* event, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (XPending(m_display) > 0) {
            XNextEvent(m_display, event);
            return 1;
        }
        if (PlatformDisplayLost())
            return -1;  // the connection is gone: nothing more comes
        const int left = timeoutMs < 0 ? -1 : MillisecondsLeft(deadline);
        if (timeoutMs >= 0 && left == 0)
            return 0;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        if (poll(&fd, 1, left) < 0)
            return -1;
    }
}

unsigned long XdndSource::ReadProperty(Window window, Atom property, Atom wanted)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    unsigned long result = 0;
    if (XGetWindowProperty(m_display, window, property, 0, 1, False, wanted, &type, &format, &count, &after, &value) ==
            Success &&
        type == wanted && format == 32 && count == 1 && value)
        result = *reinterpret_cast<unsigned long*>(value);
    if (value)
        XFree(value);
    return result;
}

Window XdndSource::TargetAt(int rootX, int rootY, bool* program, long* version, Window* proxy)
{
    *program = false;
    *version = 0;
    *proxy = 0;
    Window current = m_root;
    for (int depth = 0; depth < kMaxWindowDepth; ++depth) {
        if (current != m_root) {
            if (current == m_program) {
                *program = true;
                return current;
            }
            // A window may hand its drops to a proxy, which names itself as its own proxy (a
            // left-over property of a proxy that is gone does not).
            Window awareOn = current;
            const Window named = Window(ReadProperty(current, m_proxyAtom, XA_WINDOW));
            if (named && Window(ReadProperty(named, m_proxyAtom, XA_WINDOW)) == named)
                awareOn = *proxy = named;
            *version = long(ReadProperty(awareOn, m_aware, XA_ATOM));
            if (*version > 0)
                return *version >= 3 ? current : 0;  // older targets cannot take a versioned drag
            *proxy = 0;
        }
        Window child = None;
        int x = 0, y = 0;
        if (!XTranslateCoordinates(m_display, m_root, current, rootX, rootY, &x, &y, &child) || child == None)
            return 0;
        current = child;
    }
    return 0;
}

void XdndSource::Send(Window to, Atom type, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = m_display;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(m_source);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(m_display, to == m_target && m_proxy ? m_proxy : to, False, NoEventMask, &event);
    XFlush(m_display);
}

void XdndSource::Enter(Window target, long version, Window proxy)
{
    m_target = target;
    m_proxy = proxy;
    m_version = version < kXdndVersion ? version : kXdndVersion;
    m_waitingStatus = m_positionPending = m_accepted = false;
    Send(target, m_enter, m_version << 24, long(m_uriList), 0, 0);
}

void XdndSource::Leave()
{
    if (m_target)
        Send(m_target, m_leave, 0, 0, 0, 0);
    m_target = m_proxy = 0;
    m_accepted = m_waitingStatus = m_positionPending = false;
}

void XdndSource::SendPosition()
{
    if (m_waitingStatus) {
        m_positionPending = true;  // one position at a time: the next goes when the status came
        return;
    }
    m_positionPending = false;
    m_waitingStatus = true;
    Send(m_target, m_position, 0, (long(m_rootX) << 16) | (m_rootY & 0xFFFF), long(m_time), long(m_actionCopy));
}

void XdndSource::Motion(int rootX, int rootY, Time time)
{
    m_rootX = rootX;
    m_rootY = rootY;
    m_time = time;
    bool program = false;
    long version = 0;
    Window proxy = 0;
    Window target = TargetAt(rootX, rootY, &program, &version, &proxy);
    if (program) {
        Leave();
        m_overProgram = true;
        Window child = None;
        int x = 0, y = 0;
        XTranslateCoordinates(m_display, m_root, m_program, rootX, rootY, &x, &y, &child);
        if (m_listener)
            m_listener->DragOverWindow(x, y);
        return;
    }
    if (m_overProgram) {
        m_overProgram = false;
        if (m_listener)
            m_listener->DragLeftWindow();
    }
    if (m_data.empty())
        target = 0;  // nothing to offer other programs
    if (target != m_target) {
        Leave();
        if (target)
            Enter(target, version, proxy);
    }
    if (m_target)
        SendPosition();
}

void XdndSource::Serve(const XSelectionRequestEvent& request)
{
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == m_selection && request.target == m_uriList) {
        XChangeProperty(m_display, request.requestor, property, m_uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_data.data()), int(m_data.size()));
        reply.xselection.property = property;
    } else if (request.selection == m_selection && request.target == m_targets) {
        const Atom offered[] = {m_targets, m_uriList};
        XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
        reply.xselection.property = property;
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
    XFlush(m_display);
}

bool XdndSource::Common(const XEvent& event)
{
    if (event.type == SelectionRequest) {
        Serve(event.xselectionrequest);
        return true;
    }
    if (event.type != ClientMessage || event.xclient.window != m_source)
        return false;
    const long* l = event.xclient.data.l;
    if (event.xclient.message_type == m_status && m_target && Window(l[0]) == m_target) {
        m_waitingStatus = false;
        m_accepted = (l[1] & 1) != 0;
        if (m_positionPending)
            SendPosition();
        return true;
    }
    if (event.xclient.message_type == m_finished && m_target && Window(l[0]) == m_target) {
        m_finishedSeen = true;
        m_finishedOk = m_version < 5 || (l[1] & 1) != 0;
        return true;
    }
    return false;
}

DragResult XdndSource::Release(int rootX, int rootY, Time time)
{
    DragResult result;
    Motion(rootX, rootY, time);
    if (m_overProgram) {
        result.end = DragEnd::kDroppedInWindow;
        Window child = None;
        XTranslateCoordinates(m_display, m_root, m_program, rootX, rootY, &result.x, &result.y, &child);
        return result;
    }
    XEvent event;
    // The target's answer to the last position decides.
    const auto statusDeadline = Clock::now() + std::chrono::milliseconds(m_statusTimeoutMs);
    while (m_target && m_waitingStatus && NextEvent(&event, MillisecondsLeft(statusDeadline)) > 0)
        Common(event);
    if (!m_target || !m_accepted || m_waitingStatus) {
        Leave();
        result.end = DragEnd::kCancelled;
        return result;
    }
    Send(m_target, m_drop, 0, long(m_time), 0, 0);
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    while (!m_finishedSeen && NextEvent(&event, MillisecondsLeft(deadline)) > 0)
        Common(event);
    result.end = m_finishedSeen && m_finishedOk ? DragEnd::kDroppedOutside : DragEnd::kRefusedOutside;
    m_target = m_proxy = 0;
    return result;
}

DragResult XdndSource::Run()
{
    DragResult result;
    if (!Grab())
        return result;
    XSetSelectionOwner(m_display, m_selection, m_source, CurrentTime);
    if (XGetSelectionOwner(m_display, m_selection) != m_source)
        return result;
    // Where the drag begins; a button already up (released before the grab) ends it there at once.
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(m_display, m_root, &rootReturn, &child, &rootX, &rootY, &x, &y, &mask);
    constexpr unsigned int kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    if (!(mask & kButtons))
        return Release(rootX, rootY, CurrentTime);
    Motion(rootX, rootY, CurrentTime);
    XEvent event;
    // The program's periodic work runs between the pointer's moves, also while they keep coming.
    IdlePacer idle(m_listener);
    for (;;) {
        const int got = NextEvent(&event, idle.Run());
        if (got < 0)
            break;
        if (got == 0 || Common(event))
            continue;
        switch (event.type) {
        case MotionNotify: {
            // Only the newest position matters.
            while (XCheckTypedEvent(m_display, MotionNotify, &event)) {
            }
            Motion(event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
            break;
        }
        case ButtonRelease:
            m_button = event.xbutton.button;
            return Release(event.xbutton.x_root, event.xbutton.y_root, event.xbutton.time);
        case KeyPress:
            if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                Leave();
                result.end = DragEnd::kCancelled;
                return result;
            }
            break;
        default:
            break;
        }
    }
    Leave();
    result.end = DragEnd::kCancelled;
    return result;
}

}  // namespace

DragResult RunDrag(const std::vector<std::string>& uris, DragListener* listener, int finishTimeoutMs,
                   int statusTimeoutMs)
{
    std::string displayName;
    Window program = 0;
    if (!FindProgramWindow(&displayName, &program))
        return {};
    // A connection of its own: SDL's event queue stays untouched while the drag runs.
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display)
        return {};
    WatchDisplayLoss(display);
    g_dragDisplay = display;
    g_previousHandler = XSetErrorHandler(&IgnoreDragErrors);
    DragResult result;
    {
        XdndSource source(display, program, UriList(uris), listener, finishTimeoutMs, statusTimeoutMs);
        result = source.Run();
        if (result.end != DragEnd::kUnavailable)
            source.ReleaseToProgram();
    }
    XSetErrorHandler(g_previousHandler);
    g_previousHandler = nullptr;
    g_dragDisplay = nullptr;
    XCloseDisplay(display);
    return result;
}

DragResult RunWindowDrag(DragListener* listener)
{
    DragResult result;
    if (!listener || !SDL_WasInit(SDL_INIT_VIDEO))
        return result;
    SDL_Window* window = SDL_GetMouseFocus();
    if (!window)
        window = SDL_GetKeyboardFocus();
    for (Uint32 id = 1; !window && id <= 16; ++id)
        window = SDL_GetWindowFromID(id);
    if (!window)
        return result;
    std::vector<SDL_Event> kept;
    bool over = true;  // the drag starts over the window
    result.end = DragEnd::kCancelled;
    SDL_Event event;
    IdlePacer idle(listener);
    for (;;) {
        if (PlatformDisplayLost())
            break;  // nothing can be dropped any more
        const int wait = idle.Run();
        if (!WaitForSDLEvent(&event, wait)) {
            if (wait >= 0 && idle.DueWithin(2))
                continue;  // the time ran out: the periodic work is due
            break;         // the event queue failed
        }
        bool done = false;
        bool keep = true;
        switch (event.type) {
        case SDL_MOUSEMOTION: {
            int width = 0, height = 0;
            SDL_GetWindowSize(window, &width, &height);
            const int x = event.motion.x, y = event.motion.y;
            const bool inside = x >= 0 && y >= 0 && x < width && y < height;
            if (inside)
                listener->DragOverWindow(x, y);
            else if (over)
                listener->DragLeftWindow();
            over = inside;
            keep = false;
            break;
        }
        case SDL_MOUSEBUTTONUP: {
            int width = 0, height = 0;
            SDL_GetWindowSize(window, &width, &height);
            const int x = event.button.x, y = event.button.y;
            if (x >= 0 && y >= 0 && x < width && y < height) {
                result.end = DragEnd::kDroppedInWindow;
                result.x = x;
                result.y = y;
            }
            done = true;
            break;
        }
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_ESCAPE) {
                done = true;
                keep = false;  // the key ended the drag; the program does not see it
            }
            break;
        case SDL_QUIT:
            done = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_LEAVE && over) {
                listener->DragLeftWindow();
                over = false;
            } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                done = true;
            }
            break;
        default:
            break;
        }
        if (keep)
            kept.push_back(event);
        if (done)
            break;
    }
    if (result.end != DragEnd::kDroppedInWindow && over)
        listener->DragLeftWindow();
    for (SDL_Event& waiting : kept)
        SDL_PushEvent(&waiting);
    return result;
}

std::string FileUri(const std::string& utf8Path)
{
    if (utf8Path.empty() || utf8Path[0] != '/')
        return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : utf8Path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            uri.push_back(char(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

std::string UriList(const std::vector<std::string>& uris)
{
    std::string list;
    for (const std::string& uri : uris)
        if (!uri.empty())
            list += uri + "\r\n";
    return list;
}

}  // namespace platform
