#pragma once
// CGUILayoutManager: owns the widget tree of the interface and the registry through which the rest of
// the program finds a widget by its UTF-16 name. It loads the layout document, keeps the current
// screen (screens are switched by the layout's own ACTION groups; the manager records the screen and
// announces kAllScreens), switches controller modes (the application object, the connected
// controller and the controller's widget arrangement follow), shows the decks' input modes and the
// waveform orientation, opens and closes the five pop-up panel widgets, and draws and updates the
// tree each frame.
// Thread: main thread only.

#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "foundation/big_rect.h"
#include "foundation/hash_table.h"
#include "gui/gui_element.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUIDragonDrop;
class CGUIElement;
class CGUILayoutContainer;
class CGUIPopupMenu;
class CLayoutLoader;
class CStatusClock;

constexpr int kPopupWidgetCount = 5;

class CGUILayoutManager : public CMessageReceiver {
public:
    explicit CGUILayoutManager(const CBigRect& window);
    ~CGUILayoutManager() override;
    CGUILayoutManager(const CGUILayoutManager&) = delete;
    CGUILayoutManager& operator=(const CGUILayoutManager&) = delete;

    // Builds the tree from an enciphered record or a plain document. The root is the registered
    // "Base Panel" (a damaged document gives the error panel); kUpdateColors is sent afterwards.
    void LoadRecord(const uint8_t* record, size_t size, const char* key);
    void LoadText(const std::string& text);
    const std::string& GetLoadError() const { return m_loadError; }
    // Tags of the last document named like a widget class that made no widget (logged to "GUI.log").
    const std::vector<std::u16string>& GetUnknownWidgetTags() const { return m_unknownTags; }

    void RegisterElement(CGUIElement* element);
    CGUIElement* FindElement(const char16_t* name);
    // Whether a widget of that name is registered; unlike FindElement a "no" is not recorded as a
    // missed lookup (code that registers a widget asks this first).
    bool IsRegistered(const char16_t* name) { return name && m_registry.Find(name); }
    // The names of `names` that no widget has (the start-up check of a debug build logs them).
    std::vector<std::u16string> MissingNames(const std::vector<std::u16string>& names);
    // Every name FindElement was asked for and did not find, in the order first asked (each once).
    const std::vector<std::u16string>& GetMissedLookups() const { return m_missed; }
    // The widget of that name when it is of kind T. A widget of another kind is a miss as loud as a
    // missing one: "<name> (another kind of widget)" joins the missed lookups that Layout.log lists.
    template <typename T>
    T* FindElementAs(const char16_t* name)
    {
        CGUIElement* element = FindElement(name);
        T* typed = dynamic_cast<T*>(element);
        if (element && !typed)
            NoteMissed(std::u16string(name) + u" (another kind of widget)");
        return typed;
    }

    void SetWindowRect(const CBigRect& window);
    const CBigRect& GetWindowRect() const { return m_window; }
    CGUILayoutContainer* GetRoot() const { return m_root; }
    void RedrawAll();
    // Draws what is dirty (the root decides which children).
    void DrawDirty();
    // The window-level forms: inside BeginWindowDrawing / EndWindowDrawing; Redraw paints the whole
    // window, DrawFrame runs the frame's updates and draws what changed.
    void Redraw();
    void DrawFrame();
    // While the window is hidden (unmapped or minimised) frames neither update the widgets nor draw,
    // and Redraw waits; showing it again updates the widgets and paints the whole window.
    void SetWindowShown(bool shown);
    bool IsWindowShown() const { return m_windowShown; }
    // The next frame draws the whole window (backgrounds too), as after a popup that covered parts of
    // it closes. Marking the root dirty alone would pass the mark on to the widgets only.
    void InvalidateWindow();
    CGUIElement* GetElementAt(const GUIPoint* point);
    CGUIElement* GetTargetAt(const GUIPoint* point);
    void UpdateAll();
    // The element a drag over the point would drop on (null: none).
    CGUIElement* GetDropTarget(CGUIDragonDrop* drag, const GUIPoint* point);
    // Both interface warnings ("Main Interface Warning", "Setup Interface Warning") show the text.
    void SetWarningText(const char16_t* text);
    // Sends kDisplayOSButtons with the flag.
    void SendDisplayOSButtons(void* sender, bool show);
    void SetButtonState(const char16_t* name, bool on);
    // The named element, when visible and attached, is drawn again with the next frame.
    void RedrawElement(const char16_t* name);
    // The controller set-up re-laid out the waveform panels: nothing to do here, the tree's own
    // change messages already mark what moved.
    void LayoutChanged() {}
    void ShowElement(const char16_t* name);
    void HideElement(const char16_t* name);
    void ResendScreen();
    int GetCurrentScreen() const { return m_screen; }
    int GetPreviousScreen() const { return m_previousScreen; }
    int GetOpenWidget() const { return m_openWidget; }
    // The controller mode: the last requested mode, kDisconnected when disconnected, kNone before any.
    // Thread: any (the application answers every layer's controller-mode question from it, the audio
    // thread's too). The flag is 1 while the mode came from kNumarkNS7Mode or kNumarkNK14Mode, else 0
    // (-1 before any).
    ControllerMode GetControllerMode() const { return m_controllerMode.load(std::memory_order_acquire); }
    int GetControllerFlag() const { return m_controllerFlag; }
    bool IsHorizontalWaveforms() const { return m_horizontalWaveforms; }
    // The deck's (0 A, 1 B) mode buttons read their states from the settings scope that keeps nothing
    // (so they keep theirs); each that is on then sends its message.
    void ReadModeButtons(int deck);
    // Once, at start-up: the setup screen's buttons, knobs and sliders take their defaults and
    // settings, and the values are announced with the manager as sender (layout_setup_preferences.cpp).
    void LoadSetupPreferences();
    void SetWidgetEnabled(int index, bool enabled);
    bool IsWidgetEnabled(int index) const { return index >= 0 && index < kPopupWidgetCount && m_enabled[index]; }

    bool Receive(int message, intptr_t value, void* sender) override;

    // The task that keeps "Clock" showing the time of day (null without that widget).
    CStatusClock* GetStatusClock() const { return m_clock.get(); }

private:
    void NoteMissed(const std::u16string& name);
    void Adopt(CLayoutLoader& loader, CGUIElement* top);
    void CollectOrphans(CGUIElement* top);
    void TickProfile(CGUIPopupMenu* menu);
    void OpenWidget(int index, intptr_t value);
    void ReleaseTree();
    // The set-up buttons, tab lamps, waveform orientation and deck input-mode lamps. Returns: whether
    // the message was one of these.
    bool HandleSetupMessage(int message, intptr_t value);
    void WriteButtonPreference(const char16_t* name, const char16_t* key, int persist);
    void SwitchScreen(int message);
    void SwitchControllerMode(int message, intptr_t value);
    void SetHorizontalWaveforms(bool on);

    CStringHashTable m_registry;
    std::unique_ptr<CStatusClock> m_clock;
    CBigRect m_window;
    int m_screen = 4;
    int m_previousScreen = 4;
    CGUILayoutContainer* m_root = nullptr;
    std::vector<CGUIElement*> m_orphans;  // registered widgets the document left without a container
    int m_openWidget = -1;
    std::atomic<ControllerMode> m_controllerMode{ControllerMode::kNone};
    int m_controllerFlag = -1;
    bool m_horizontalWaveforms = false;
    bool m_windowShown = true;
    bool m_enabled[kPopupWidgetCount] = {true, true, true, false, false};
    std::string m_loadError;
    std::vector<std::u16string> m_unknownTags;
    std::vector<int> m_registered;
    std::vector<std::u16string> m_missed;
};

extern CGUILayoutManager* gLayoutManager;

// Whether the window is seen: the self-drawing widgets (waveforms, overviews, flashing buttons) skip
// their drawing while it is not, and the whole window is painted when it is shown again.
inline bool IsWindowShown() { return !gLayoutManager || gLayoutManager->IsWindowShown(); }
