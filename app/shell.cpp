#include "app/shell.h"

#include "bus/app_message_ids.h"
#include "bus/background_task_manager.h"
#include "bus/message_dispatcher.h"
#include "bus/process_task.h"
#include "bus/userio_manager.h"
#include "app/drop_and_power.h"
#include "app/gui_tick_activity.h"
#include "app/startup.h"
#include "app/scratch.h"
#include "app/startup_services.h"
#include "gui/layout_manager.h"
#include "library/database_manager.h"
#include "midi/midi_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "foundation/platform_services.h"
#include "foundation/task.h"
#include "foundation/wstr.h"
#include "platform/gui_timer.h"
#include "platform/key_map.h"
#include "platform/termination_signal.h"
#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 700;
constexpr int kGUITickCode = 0x47554954;    // 'GUIT'
constexpr int kIdleStepCode = 0x4B57494E;   // 'KWIN': one more background step
constexpr int kInputWakeCode = 0x4D494449;  // 'MIDI': controller input while the timer is slowed down
constexpr uint16_t kCommandKey = 0x0100;
constexpr uint16_t kControlKey = 0x1000;
constexpr uint16_t kOptionKey = 0x0800;
constexpr int kSecondaryButtonBit = 0x80;

// Shell state: the window, its two rectangles, the GUI timer (main thread only).
platform::PlatformWindow* g_window = nullptr;
CBigRect g_fullScreenRect;
CBigRect g_windowedRect;
// The display for which the windowed rectangle was last computed.
int g_windowedDisplay = -1;
platform::PlatformRepeatingTimer* g_guiTimer = nullptr;
// The rate asked for (ticks per second); while nothing changes the timer runs at the quiet rate.
double g_guiRate = 0;
// With no input, no moving picture and no output value changed for this long, the tick slows down
// to the quiet rate; the next input or change brings the full rate back at once. Its period divides
// a flashing button's half period (250 ms), so flashing stays even at the quiet rate.
constexpr int kQuietFramesPerSecond = 8;
constexpr uint32_t kQuietAfterMs = 2000;
bool g_quiet = false;
// A wake for controller input waits in the event queue; when its publication last ran.
std::atomic<bool> g_inputWakePending{false};
uint32_t g_lastInputPublishMs = 0;
constexpr uint32_t kInputPublishSpacingMs = 4;
bool g_windowHidden = false;  // between a Hidden event and the next Shown
uint32_t g_lastActivityMs = 0;
CGUITickActivity g_tickActivity;
long g_ticks = 0;
bool g_loopRunning = false;
bool g_buttonDown = false;
ShellObserver* g_observer = nullptr;
std::atomic<bool> g_idleStepPending{false};
// Idle steps are queued while the event handlers are installed.
std::atomic<bool> g_idleStepsOn{false};
platform::VolumeWatcher* g_volumeWatcher = nullptr;
// The modifiers of the last key down, and whether its key was used already (its text is not typed).
int g_textModifiers = 0;
bool g_textTaken = false;

// The full-screen rectangle of the window's display, at least 1024 x 700 from its top-left corner.
CBigRect FullScreenRectOfDisplay()
{
    int x = 0, y = 0, w = kMinimumWidth, h = kMinimumHeight;
    if (g_window)
        g_window->GetDisplayBounds(&x, &y, &w, &h);
    return CBigRect(x, y, x + std::max(w, kMinimumWidth), y + std::max(h, kMinimumHeight));
}

// Centres the window of this content size on its display, wholly on it where it fits.
void PlaceWindow(int width, int height)
{
    int x = 0, y = 0, w = kMinimumWidth, h = kMinimumHeight;
    if (!g_window || !g_window->GetDisplayBounds(&x, &y, &w, &h))
        return;
    const CBigRect placed = PlaceOnDisplay(CBigRect(x, y, x + w, y + h), width, height);
    g_window->SetPosition(placed.left, placed.top);
}

// The windowed rectangle of the window's display: its work area, as a window's content.
void ComputeWindowedRect()
{
    if (!g_window)
        return;
    g_windowedDisplay = g_window->GetDisplayIndex();
    int x = 0, y = 0, w = 0, h = 0;
    if (g_window->GetWorkAreaContent(&x, &y, &w, &h))
        g_windowedRect = CBigRect(0, 0, w, h);
}

// Places the window of this content size in its display's work area (on the display when the
// window system does not tell the work area).
void PlaceWindowInWorkArea(int width, int height)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (!g_window || !g_window->GetWorkAreaContent(&x, &y, &w, &h)) {
        PlaceWindow(width, height);
        return;
    }
    const CBigRect placed = PlaceOnDisplay(CBigRect(x, y, x + w, y + h), width, height);
    g_window->SetPosition(placed.left, placed.top);
}

// Something happened that the window shows or the user does: the full rate (at once when quiet).
void NoteActivity()
{
    g_lastActivityMs = GetMilliseconds();
    if (g_quiet && g_guiTimer && g_guiRate > 0) {
        g_quiet = false;
        g_guiTimer->Start(1.0 / g_guiRate);  // the next tick at once
    }
}

// After each tick: a tick that redrew a moving part of the window or changed an output value counts as activity;
// a long enough spell without any slows the timer down.
void PaceGUITimer()
{
    const platform::PlatformRegion presented =
        g_window ? g_window->Canvas().TakePresented() : platform::PlatformRegion();
    const uint64_t changes = gUserIOManager ? gUserIOManager->GetPublishedChangeCount() : 0;
    if (g_tickActivity.AfterTick(GetMilliseconds(), presented, changes)) {
        NoteActivity();
        return;
    }
    if (g_quiet || !g_guiTimer || g_guiRate <= kQuietFramesPerSecond ||
        MillisecondsBetween(g_lastActivityMs, GetMilliseconds()) < kQuietAfterMs)
        return;
    if (g_guiTimer->Start(1.0 / kQuietFramesPerSecond))
        g_quiet = true;
}

void PostIdleStep()
{
    if (!g_idleStepPending.exchange(true))
        if (!platform::PlatformPushUserEvent(kIdleStepCode, 0))
            g_idleStepPending.store(false);
}

// What controller input changed is published and its lamps leave at once, between the timer's ticks;
// under a flood of input at most every few milliseconds.
void PublishForControllerInput()
{
    const uint32_t now = GetMilliseconds();
    if (now - g_lastInputPublishMs < kInputPublishSpacingMs)
        return;
    g_lastInputPublishMs = now;
    DeliverQueuedMessages();
    if (gMIDIManager)
        gMIDIManager->OutputTick(false);
}

void DrawStep()
{
    FlushDirtyRegion();
    if (gScratch)
        gScratch->Update();
    if (gTaskList)
        gTaskList->RunDue();
    FlushDirtyRegion();
}

void OnBoundsChanged(int width, int height)
{
    const CBigRect rect(0, 0, width, height);
    // A new size shows the background at once where the layout has not drawn yet.
    static int s_width = -1, s_height = -1;
    if (width != s_width || height != s_height) {
        s_width = width;
        s_height = height;
        BeginWindowDrawing();
        FillRectWithBackground(rect);
        EndWindowDrawing();
    }
    if (gLayoutManager) {
        gLayoutManager->SetWindowRect(rect);
        gLayoutManager->Redraw();
    }
    if (g_window && !g_window->IsFullScreen() && width < g_fullScreenRect.right - g_fullScreenRect.left &&
        height < g_fullScreenRect.bottom - g_fullScreenRect.top)
        g_windowedRect = rect;  // kept for the next switch to windowed mode
    FlushDrawing();
}

void OnMouse(const platform::PlatformEvent& event)
{
    if (!gScratch)
        return;
    int modifiers = event.modifiers;
    switch (event.kind) {
    case platform::PlatformEventKind::MouseDown:
        if (event.button == 3 || (modifiers & kControlKey))
            modifiers |= kSecondaryButtonBit;
        if (modifiers & kCommandKey)
            modifiers |= kControlKey;
        g_buttonDown = true;
        if (event.clicks < 2)
            gScratch->MouseDown(event.x, event.y, modifiers);
        else
            gScratch->DoubleClick(event.x, event.y, modifiers);
        break;
    case platform::PlatformEventKind::MouseMove:
        if (g_buttonDown)
            gScratch->MouseDrag(event.x, event.y);
        break;
    case platform::PlatformEventKind::MouseUp:
        g_buttonDown = false;
        gScratch->MouseUp(event.x, event.y);
        EndDragOver(event.x, event.y);
        break;
    case platform::PlatformEventKind::MouseWheel:
        if (event.wheelY)
            gScratch->VerticalWheel(event.x, event.y, event.wheelY * 17);
        if (event.wheelX)
            gScratch->HorizontalWheel(event.x, event.y, -event.wheelX * 8);
        break;
    default:
        break;
    }
}

void OnKey(const platform::PlatformEvent& event)
{
    if (!gScratch || event.keyCode < 0)
        return;
    int keyCode = event.keyCode;
    if (keyCode == 52 || keyCode == 76)
        keyCode = 36;  // enter and keypad enter act as return
    int modifiers = event.modifiers;
    if (modifiers & kCommandKey)
        modifiers |= kControlKey;
    if (event.kind == platform::PlatformEventKind::KeyUp) {
        gScratch->HandleKeyUp(keyCode, modifiers);
        return;
    }
    g_textModifiers = modifiers;
    g_textTaken = gScratch->HandleShortcutKey(keyCode, modifiers, event.repeat);
    if (g_textTaken || !event.character || event.character >= 0x10000)
        return;
    // A printable key without control, command or option comes as the text it types (with shift and
    // the keyboard's layout applied) in the text event that follows; the rest come from here.
    const bool printable = event.character >= 0x20 && event.character != 0x7F;
    if (printable && !(modifiers & (kControlKey | kCommandKey | kOptionKey)))
        return;
    g_textTaken = true;
    gScratch->HandleCharacter(char16_t(event.character), modifiers);
}

// The text a key typed: each character goes to the application object, unless the key was a
// shortcut or already given as a character.
void OnText(const platform::PlatformEvent& event)
{
    const bool taken = g_textTaken;
    g_textTaken = false;
    if (!gScratch || taken)
        return;
    const std::unique_ptr<char16_t[]> text(UTF8ToWStr(event.text.c_str()));
    for (const char16_t* character = text.get(); character && *character; ++character)
        if (*character >= 0x20 && *character != 0x7F)
            gScratch->HandleCharacter(*character, g_textModifiers);
}

void HandleEvent(const platform::PlatformEvent& event)
{
    if (event.kind == platform::PlatformEventKind::Hidden || event.kind == platform::PlatformEventKind::Shown)
        g_windowHidden = event.kind == platform::PlatformEventKind::Hidden;
    // Every event but the tick's own and the quit request is activity (the full tick rate), save those
    // of a window out of sight (its unmapping comes with a focus loss and a pointer move): nothing of
    // it needs drawing.
    if (!g_windowHidden && event.kind != platform::PlatformEventKind::User &&
        event.kind != platform::PlatformEventKind::Quit)
        NoteActivity();
    switch (event.kind) {
    case platform::PlatformEventKind::Quit:
        QuitEventLoop();
        break;
    case platform::PlatformEventKind::KeyDown:
    case platform::PlatformEventKind::KeyUp:
        OnKey(event);
        break;
    case platform::PlatformEventKind::TextInput:
        OnText(event);
        break;
    case platform::PlatformEventKind::MouseDown:
    case platform::PlatformEventKind::MouseUp:
    case platform::PlatformEventKind::MouseMove:
    case platform::PlatformEventKind::MouseWheel:
        OnMouse(event);
        break;
    case platform::PlatformEventKind::Resized:
        OnBoundsChanged(event.width, event.height);
        break;
    case platform::PlatformEventKind::Exposed:
        // The window system lost what was shown (the window moved or was uncovered): paint it all.
        RedrawWindow();
        DrawStep();
        FlushDrawing();
        break;
    case platform::PlatformEventKind::Hidden:
        // Nothing of the window is seen: the frames leave the widgets alone (no update, no drawing)
        // until it is shown again, which updates and paints it all.
        if (gLayoutManager)
            gLayoutManager->SetWindowShown(false);
        break;
    case platform::PlatformEventKind::Shown:
        if (gLayoutManager && !gLayoutManager->IsWindowShown()) {
            gLayoutManager->SetWindowShown(true);  // paints the whole window
            DrawStep();
            FlushDrawing();
        }
        break;
    case platform::PlatformEventKind::FocusGained:
        if (gScratch) {
            gScratch->SetWindowActive(true);
            RedrawWindow();
        }
        break;
    case platform::PlatformEventKind::FocusLost:
        if (gScratch)
            gScratch->SetWindowActive(false);
        break;
    case platform::PlatformEventKind::Maximised:
        // The maximise box takes a window back to full screen.
        if (gScratch && !gScratch->IsFullScreen())
            GoFullScreen();
        break;
    case platform::PlatformEventKind::DisplayChanged:
        // The display's new size: both rectangles are made again for the window's display, then full
        // screen or windowed again, as the window was (a windowed size kept from before the change may
        // no longer fit).
        if (gScratch && !gScratch->IsQuitting()) {
            SetScreenRect(FullScreenRectOfDisplay());
            ComputeWindowedRect();
            if (gScratch->IsFullScreen())
                GoFullScreen();
            else
                GoWindowed();
        }
        break;
    case platform::PlatformEventKind::FileDropped:
        ReceiveDroppedFiles(event.files.empty() ? std::vector<std::string>{event.text} : event.files, event.x, event.y);
        break;
    case platform::PlatformEventKind::User:
        if (event.userCode == kGUITickCode) {
            if (g_guiTimer)
                g_guiTimer->Acknowledge();
            OnGUITimer();
        } else if (event.userCode == kIdleStepCode) {
            g_idleStepPending.store(false);
            if (gBackgroundTaskManager)
                gBackgroundTaskManager->Run();
        } else if (event.userCode == kInputWakeCode) {
            g_inputWakePending.store(false);
            NoteActivity();
            PublishForControllerInput();
        }
        break;
    default:
        break;
    }
}

// The loss of the display was answered with the exit sequence (which then runs without a display).
bool g_displayLossTaken = false;

void RunApplicationEventLoop()
{
    g_loopRunning = true;
    platform::PlatformEvent event;
    while (g_loopRunning && g_window) {
        if (g_window->WaitEvent(&event, 100))
            HandleEvent(event);
        // A termination signal: the caller leaves through the exit sequence (the wait above ends
        // within 100 ms when no event comes). So does the loss of the display, once.
        if (platform::IsTerminationRequested() || (platform::PlatformDisplayLost() && !g_displayLossTaken))
            break;
    }
}

}  // namespace

void WakeForControllerInput()
{
    // One wake waits in the event queue at most, whatever the flood.
    if (!g_idleStepsOn.load() || g_inputWakePending.exchange(true))
        return;
    if (!platform::PlatformPushUserEvent(kInputWakeCode, 0))
        g_inputWakePending.store(false);
}

void RequestIdleStep()
{
    if (g_idleStepsOn.load())
        PostIdleStep();
}

void SetScreenRect(const CBigRect& rect) { g_fullScreenRect = rect; }

CBigRect GetScreenRect() { return g_fullScreenRect; }

void FillRectWithBackground(const CBigRect& rect) { FillRectWithColour(rect, CColorManager::GetColor(0) & 0xFFFFFF); }

int CreateMainWindow(CBigRect* rect)
{
    std::string error;
    auto window = platform::PlatformWindow::Create("Vorlan DJ nuvio", kMinimumWidth, kMinimumHeight, false, &error);
    if (!window) {
        // Nothing else can tell the user: there is no window to show it in.
        std::fprintf(stderr, "nuvio: cannot open its window: %s\n", error.empty() ? "no reason given" : error.c_str());
        return -1;
    }
    g_window = window.release();
    g_windowedRect = CBigRect(0, 0, g_window->ContentWidth(), g_window->ContentHeight());
    ComputeWindowedRect();
    SetScreenRect(FullScreenRectOfDisplay());
    GoFullScreen();
    const CBigRect& full = g_fullScreenRect;
    *rect = CBigRect(full.left, full.top, full.right, full.bottom);
    return 0;
}

void GoFullScreen()
{
    if (!g_window)
        return;
    SetScreenRect(FullScreenRectOfDisplay());
    int x = 0, y = 0, w = 0, h = 0;
    // A display smaller than 1024 x 700 cannot hold the window full screen: it gets the widened
    // rectangle as a window instead.
    const bool fits = g_window->GetDisplayBounds(&x, &y, &w, &h) && w >= kMinimumWidth && h >= kMinimumHeight;
    if (gScratch)
        gScratch->SetFullScreen(true);
    const int width = g_fullScreenRect.right - g_fullScreenRect.left;
    const int height = g_fullScreenRect.bottom - g_fullScreenRect.top;
    // Sized and placed on the display first: without a window manager the full-screen request
    // alone neither resizes nor moves the window.
    g_window->SetFullScreen(false);
    g_window->SetContentSize(width, height);
    PlaceWindow(width, height);
    if (fits)
        g_window->SetFullScreen(true);
}

void GoWindowed()
{
    if (!g_window)
        return;
    // On another display than the windowed rectangle was made for: that display's work area.
    if (g_window->GetDisplayIndex() != g_windowedDisplay)
        ComputeWindowedRect();
    if (gScratch)
        gScratch->SetFullScreen(false);
    g_window->SetFullScreen(false);
    const int width = g_windowedRect.right - g_windowedRect.left;
    const int height = g_windowedRect.bottom - g_windowedRect.top;
    g_window->SetContentSize(width, height);
    PlaceWindowInWorkArea(width, height);
}

CBigRect PlaceOnDisplay(const CBigRect& display, int width, int height)
{
    const int displayWidth = display.right - display.left;
    const int displayHeight = display.bottom - display.top;
    const int left = display.left + std::max(0, (displayWidth - width) / 2);
    const int top = display.top + std::max(0, (displayHeight - height) / 2);
    return CBigRect(left, top, left + width, top + height);
}

void MinimiseWindow()
{
    if (g_window)
        g_window->Minimise();
}

int InstallEventHandlers()
{
    if (!g_guiTimer)
        g_guiTimer = new platform::PlatformRepeatingTimer(kGUITickCode);
    if (!g_guiTimer->Start(0.1))
        return -1;
    g_guiRate = 10;
    g_quiet = false;
    g_lastActivityMs = GetMilliseconds();
    g_idleStepsOn.store(true);
    if (!g_volumeWatcher)
        g_volumeWatcher = new platform::VolumeWatcher;
    return 0;
}

void RemoveEventHandlers()
{
    g_idleStepsOn.store(false);
    delete g_guiTimer;
    g_guiTimer = nullptr;
    g_guiRate = 0;
    delete g_volumeWatcher;
    g_volumeWatcher = nullptr;
}

void HandleVolumeEvents(const std::vector<platform::VolumeInfo>& mounted,
                        const std::vector<platform::VolumeInfo>& unmounted)
{
    for (const platform::VolumeInfo& volume : unmounted) {
        if (gDatabaseManager)
            gDatabaseManager->RemoveDrive(static_cast<int>(volume.deviceId & 0x7FFFFFFF), false);
    }
    for (const platform::VolumeInfo& volume : mounted)
        RegisterVolume(volume.mountPoint.c_str(), false);
}

void OnGUITimer()
{
    ++g_ticks;
    FlushDirtyRegion();
    DeliverQueuedMessages();
    // The lamps whose values this tick published leave now rather than at the next housekeeping pass
    // (up to 50 ms away); each controller's own output interval still paces them.
    if (gMIDIManager)
        gMIDIManager->OutputTick(false);
    RequestWindowDraw();
    ProcessPowerEvents();
    // Launched programs that have ended are reported to their tasks.
    CProcessTask::PollProcessTasks();
    if (g_volumeWatcher) {
        std::vector<platform::VolumeInfo> mounted, unmounted;
        if (g_volumeWatcher->Poll(&mounted, &unmounted))
            HandleVolumeEvents(mounted, unmounted);
    }
    if (g_observer)
        g_observer->OnTick();
    PaceGUITimer();
}

int RunGUITickDuringDrag()
{
    if (!g_loopRunning || !g_window)
        return 0;
    NoteActivity();
    OnGUITimer();
    return std::max(1, int(1000.0 / (g_guiRate > 0 ? g_guiRate : 60.0)));
}

void SetGUITimerRate(int framesPerSecond)
{
    if (!g_guiTimer || framesPerSecond <= 0)
        return;
    if (g_guiTimer->Start(1.0 / double(framesPerSecond))) {
        g_guiRate = framesPerSecond;
        g_quiet = false;
        g_lastActivityMs = GetMilliseconds();
    }
}

void RequestWindowDraw() { DrawStep(); }

void RedrawWindow()
{
    if (gLayoutManager)
        gLayoutManager->Redraw();
}

void QuitEventLoop() { g_loopRunning = false; }

void RequestAttention()
{
    if (g_window && gScratch && !gScratch->IsWindowActive())
        g_window->Flash();
}

long GetGUITickCount() { return g_ticks; }

double GetGUITimerRate() { return g_guiRate; }

bool IsGUITimerQuiet() { return g_quiet; }

void SetShellObserver(ShellObserver* observer) { g_observer = observer; }

int NuvioMain(int, char**)
{
    g_ticks = 0;
    g_windowHidden = false;
    g_displayLossTaken = false;
    platform::InstallTerminationHandlers();
    InitProcessServices();
    CBigRect rect;
    if (CreateMainWindow(&rect) != 0) {
        ShutdownProcessServices();
        return 1;
    }
    CBigRect windowRect(0, 0, rect.right - rect.left, rect.bottom - rect.top);
    InitPlatformLayer(&g_window->Canvas());
    StartApplication(windowRect);
    SetUpPowerNotifications();
    int status = InstallEventHandlers();
    if (status == 0) {
        if (gScratch) {
            gScratch->SetFullScreen(true);
            // The timer exists now: the application object sets its rate.
            SendAppMessage(kRefreshRateSlider, 0, nullptr);
        }
        if (g_observer)
            g_observer->OnRunning();
        while (gScratch && !gScratch->IsQuitting()) {
            RunApplicationEventLoop();
            if (gScratch->IsQuitting())
                break;
            // A termination signal, or a display that went away (the X server ended), quits as the
            // exit screen's "yes" does, saving the library and stopping every thread before anything
            // is destroyed; the window was closed or the system asked to quit: the exit screen asks
            // first.
            if (platform::PlatformDisplayLost() && !g_displayLossTaken) {
                g_displayLossTaken = true;
                std::fprintf(stderr, "nuvio: the connection to the display was lost; quitting\n");
                gScratch->Receive(kForceExit, 0, nullptr);
            } else if (platform::TakeTerminationRequest() ||
                       gScratch->GetCurrentScreen() == kExitScreen - kAllScreens) {
                gScratch->Receive(kForceExit, 0, nullptr);
            } else {
                RequestAttention();
                gScratch->Receive(kGotoExit, 0, nullptr);
            }
        }
        if (g_observer)
            g_observer->OnShutdown();
        RemoveEventHandlers();
        ShutdownApplication();
    } else {
        RemoveEventHandlers();
        // Without handlers there is no event loop; the services are still taken down so the
        // process ends cleanly.
        ShutdownApplication();
    }
    RemovePowerNotifications();
    ShutdownPlatformLayer();
    delete g_window;
    g_window = nullptr;
    ShutdownProcessServices();
    platform::RemoveTerminationHandlers();
    if (status != 0)
        return 2;
    return g_displayLossTaken ? 1 : 0;
}
