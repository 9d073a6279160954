#pragma once
// Services of higher layers that the GUI toolkit needs: the MIDI manager (learning a control, whether
// controller outputs are sent at all), the tool-tip records of the help file and the widgets of the
// screens that the layout document names. The application shell
// installs an implementation at start-up; until then every call answers "not there", so the toolkit
// runs alone in tests and tools.
// Thread: installed once before other threads start; calls come from the main thread, except
// HasMIDIManager (any thread).

#include <cstdint>
#include <string>

class CBackgroundTaskManager;
class CGUIDragonDrop;
class CGUIElement;
class CGUIMIDIAssignableControl;
class CToolTipInfo;

class CGUIHooks {
public:
    virtual ~CGUIHooks() = default;
    // Whether a MIDI manager exists (output-state changes are only announced then).
    virtual bool HasMIDIManager() = 0;
    // Asks the MIDI manager to learn the next input of every enabled controller for `control`.
    virtual void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) = 0;
    // The tool-tip record for a help-file name (with the manager's fallback for unknown names), or null
    // without a tool-tip manager.
    virtual CToolTipInfo* GetToolTip(const char16_t* name) = 0;

    // The pointer in window content coordinates.
    virtual void GetMousePosition(int* x, int* y) = 0;
    // Opens a web address (already checked to be one) in the user's browser, through the launcher.
    // Returns: whether it was handed over.
    virtual bool OpenWebAddress(const std::string& url) = 0;
    // The application object: whether the window counts as active (tool tips show only then).
    virtual void SetWindowActive(bool active) = 0;
    // Makes `element` (or nobody) the modal element that gets every press, drag, release and key
    // first. Returns: the previous modal element.
    virtual CGUIElement* SetModalElement(CGUIElement* element) = 0;
    virtual CGUIElement* GetModalElement() = 0;
    // Redraws the whole window at the next frame.
    virtual void RedrawWindow() = 0;
    // The application object's fine-pitch-slider flag (set by the fine faders' MIDI input).
    virtual void SetFineSliderFlag(bool on) = 0;
    // The application object: a drag is over the window point; the widget that takes drops there gets
    // DragEnter (the previous one DragLeave) when it changed, then DragWithin. A point outside the
    // window (-1, -1) leaves the last target.
    virtual void UpdateDragTarget(CGUIDragonDrop* drag, int x, int y) = 0;
    // The application object: a drag that began in the window was released over it at the window
    // point (the platform's drag ended there); the widget that takes drops there gets it. Returns:
    // whether it was taken.
    virtual bool DropDrag(CGUIDragonDrop* drag, int x, int y) = 0;
    // Tracks a drag that started in the window until it ends (the window's own drag loop, used when
    // the platform has no drag of its own), showing `image` (global coordinates) at the pointer.
    // Returns: false when no drag could be tracked.
    virtual bool TrackDrag(CGUIDragonDrop* drag, int imageLeft, int imageTop, int imageWidth, int imageHeight) = 0;
    // The application object: one turn of the window's periodic work (posted messages, the widgets'
    // tasks, drawing) while a drag holds the main thread in its own loop, so that the widgets under the
    // drag follow it as they do between drags. Returns: the milliseconds until the next turn is due; 0
    // when there is no such work (no window).
    virtual int RunDragTick() = 0;
    // ---- Screens and controller modes (the layout manager's switches)
    // The application object leaves (active false) or enters (true) a screen (its screen message minus
    // kAllScreens), starting or stopping its screen-dependent tasks.
    virtual void SetScreenActive(int screen, bool active) = 0;
    // Whether the main window is shown as a window rather than full screen.
    virtual bool IsWindowed() = 0;
    // The connected-controller record follows a controller-mode message: it is cleared, then becomes
    // the supported controller whose model message it is (none for other messages).
    virtual void SetConnectedControllerForMode(int modeMessage) = 0;
    // The waveform displays' horizontal policy (2 while a controller is connected).
    virtual void SetWaveformHorizontalPolicy(int policy) = 0;
    // Rearranges the deck and waveform widgets for the controller of a mode message: kDisconnectedMode
    // for no controller, a model with a set-up of its own for that model, any other for the table
    // controllers; kNS6Mode also sets its waveform insets and tint, beat strips and record sources.
    virtual void SetUpGUIForController(int modeMessage) = 0;
    // A deck's input mode on the deck-screen widgets: the overview's seek flag and the scratch pad's
    // compact speed format (either widget may be null).
    virtual void ShowDeckInputMode(CGUIElement* overview, CGUIElement* pad, bool overviewFlag, bool compactSpeed) = 0;
    // Whether a deck offers its censor button in relative and internal mode (the deck manager's answer).
    virtual bool DeckOffersCensor(int deck) = 0;
    // The deck manager's "lock playing deck" setting (a playing deck keeps its song) follows the set-up
    // check box.
    virtual void SetLockPlayingDeck(bool on) = 0;
    // The library's row height in pixels (17 until the library font size changes it).
    virtual int GetLibraryRowHeight() = 0;
    // What a MIDI message record (the MIDI layer's, passed through untouched) holds, for controls that
    // scale by its kind: the status byte's high nibble, whether it is a 14-bit message, and its raw
    // value. Returns: false when unknown.
    virtual bool DescribeMIDIMessage(const void* message, int* statusNibble, bool* fourteenBit, int* rawValue) = 0;
    // A widget of a layout tag the toolkit does not know (the screens' widget classes), made with
    // the tag's attributes; null when no layer above knows the tag either.
    virtual CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                                      const char16_t* const* values) = 0;
    virtual bool IsWidgetTag(const char16_t* tag) = 0;
    // The application's background task manager (its current task's counts show in status
    // widgets), or null when there is none.
    virtual CBackgroundTaskManager* GetBackgroundTaskManager() = 0;
};

// Installs `hooks` (kept alive by the caller); null restores the answers "nothing there".
void SetGUIHooks(CGUIHooks* hooks);
CGUIHooks& GetGUIHooks();
