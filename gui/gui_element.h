#pragma once
// CGUIElement: the root of every widget of the skinned interface. An element owns a rectangle of the
// window, a UTF-16 name (the layout's "id"), the messages it sends when used, its visibility and dirty
// state and an optional private offscreen; it answers the mouse, wheel, key and drop calls the shell
// routes to it and draws itself into the window's back buffer when asked.
// Thread: main thread only, except SetDirty/IsDirty (the flag is atomic, so another thread may mark an
// element for the next frame; it never draws there).

#include "foundation/big_rect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGUILayoutContainer;
class CGUIDragonDrop;
class CToolTipInfo;
class COffscreenBitmap;

// Modifier bits of mouse and key events.
constexpr uint32_t kModCommand = 0x100;
constexpr uint32_t kModShift = 0x200;
constexpr uint32_t kModOption = 0x800;
constexpr uint32_t kModControl = 0x1000;
constexpr uint32_t kModMousePressed = 0x2000;
constexpr uint32_t kModMouseReleased = 0x4000;

class CGUIElement {
public:
    CGUIElement();
    virtual ~CGUIElement();
    CGUIElement(const CGUIElement&) = delete;
    CGUIElement& operator=(const CGUIElement&) = delete;

    virtual void SetEvent(int32_t id) { m_event = id; }
    virtual void SetName(const char16_t* name);
    // The modifier event for control/shift/option when set, else the plain event.
    virtual int32_t GetEvent(uint32_t modifiers);
    virtual const char16_t* GetName() { return m_name.empty() ? nullptr : m_name.c_str(); }
    virtual void Draw() { SetDirty(false); }
    // Whether Draw paints every pixel of the bounds whatever lies under them: the container need not
    // paint its background there first.
    virtual bool CoversBounds() { return false; }
    virtual void Press(bool) {}
    virtual bool MouseDown(const GUIPoint*, uint32_t) { return false; }
    virtual bool MouseDrag(const GUIPoint*) { return false; }
    virtual bool MouseUp(const GUIPoint*, uint32_t) { return false; }
    virtual bool DoubleClick(const GUIPoint* point, uint32_t modifiers) { return MouseDown(point, modifiers); }
    virtual bool VerticalWheel(const GUIPoint*, int32_t) { return false; }
    virtual bool HorizontalWheel(const GUIPoint*, int32_t) { return false; }
    virtual bool HitTest(const GUIPoint*) { return false; }
    virtual void Hide();
    virtual void Show();
    virtual bool IsVisible() { return m_visible; }
    virtual void SetVisible(bool visible);
    virtual void SetDirty(bool dirty) { m_dirty.store(dirty, std::memory_order_release); }
    virtual void SetFullDraw(bool fullDraw) { m_fullDraw = fullDraw; }
    virtual void Update() {}
    virtual void AfterDraw();
    virtual bool KeyDown(uint16_t, uint16_t, const char16_t*) { return false; }
    virtual bool WantsKey(uint16_t) { return false; }
    virtual bool CharInput(char16_t, uint16_t, const char16_t*) { return false; }
    virtual void SetFocus(bool) {}
    virtual bool HasFocus() { return false; }
    virtual bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) { return false; }
    virtual bool Drop(CGUIDragonDrop*, const GUIPoint*) { return false; }
    virtual void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) { DragWithin(drag, point); }
    virtual void DragWithin(CGUIDragonDrop*, const GUIPoint*) {}
    virtual void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) { DragWithin(drag, point); }
    virtual void Detach(CGUILayoutContainer* container);
    virtual void Attach(CGUILayoutContainer* container);
    virtual CGUIElement* ElementAt(const GUIPoint*) { return this; }
    virtual CGUIElement* DropTargetAt(CGUIDragonDrop*, const GUIPoint*) { return this; }
    virtual CToolTipInfo* GetToolTip() { return m_toolTip; }
    virtual bool WantsFocus() { return false; }
    virtual void ReleaseFocus(CGUIElement*) {}
    virtual void FocusMoved(CGUIElement* newFocus);
    virtual int32_t GetHeight() { return m_bounds.Height(); }
    virtual bool IsDirty() { return m_dirty.load(std::memory_order_acquire); }
    virtual bool IsAttached() { return m_attached; }
    virtual CGUIElement* GetTarget(const GUIPoint*) { return this; }
    virtual void SetSize(int32_t width, int32_t height);
    virtual void MoveTo(int32_t x, int32_t y);
    virtual void SetBounds(int32_t x, int32_t y, int32_t width, int32_t height);
    virtual void SetRect(const CBigRect& rect) { SetBounds(rect.left, rect.top, rect.Width(), rect.Height()); }
    virtual void SetLayoutRect(const CBigRect& rect) { SetRect(rect); }
    virtual CBigRect GetBounds() { return m_bounds; }
    virtual int32_t GetLayoutWidth() { return m_resizableH ? m_minWidth : m_bounds.Width(); }
    virtual int32_t GetLayoutHeight() { return m_bounds.Height(); }
    virtual void SetTakesUpSpace(bool takesUpSpace);
    virtual bool TakesUpSpace() { return m_takesUpSpace; }
    virtual void SetResizable(bool resizable) { m_resizableH = m_resizableV = resizable; }
    virtual void SetResizableHV(bool horizontal, bool vertical)
    {
        m_resizableH = horizontal;
        m_resizableV = vertical;
    }
    virtual bool IsResizable() { return m_resizableH || m_resizableV; }
    virtual bool IsResizableDir(bool horizontal) { return horizontal ? m_resizableH : m_resizableV; }
    virtual bool IsEmpty() { return false; }
    virtual void RequestLayout(bool resize);
    virtual void BeginChildElement(const char16_t*, int, const char16_t* const*, const char16_t* const*) {}
    virtual void EndChildElement(const char16_t*) {}
    // The layout attributes; a boolean is true only for the exact text "true".
    virtual void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values);
    // What a layout container is, without a cast through the deep hierarchy.
    virtual CGUILayoutContainer* AsLayoutContainer() { return nullptr; }
    // The widget's value kept under a setting (`persist` 1: between runs, 0: this run only). Every kind
    // that shows a value the user sets answers for itself (buttons, knobs, sliders, one-choice menus);
    // any other kind keeps nothing, says so in "GUI.log" and answers false.
    // Returns: Read: whether a stored value was taken (the value changes only then); Write: whether
    // the value was stored.
    virtual bool ReadPreference(const char16_t* key, int persist);
    virtual bool WritePreference(const char16_t* key, int persist);
    // The text the widget shows (message boxes, buttons, warnings, edit boxes, bars with text); any
    // other kind shows none, says so in "GUI.log" and answers false.
    virtual bool SetShownText(const char16_t* text);

    CBigRect GetRect() const { return m_bounds; }
    void SetDeferDraw(bool defer) { m_deferDraw = defer; }
    void SetFocusId(int32_t id) { m_focusId = id; }
    int32_t GetFocusId() const { return m_focusId; }
    void SetToolTipInfo(CToolTipInfo* info) { m_toolTip = info; }
    // The tool tip of that name (the manager's fallback for an unknown name) becomes the element's.
    // Returns: the record stored; null (nothing stored) for a null name or when no tool tip is known.
    CToolTipInfo* SetToolTip(const char16_t* name);
    bool IsTaskElement() const { return m_isTaskElement; }
    bool IsPlaced() const { return m_placed; }
    bool GetFullDraw() const { return m_fullDraw; }
    void SetDirectDraw(bool direct) { m_directDraw = direct; }
    bool GetAlwaysRunTask() const { return m_alwaysRunTask; }
    int32_t GetMinWidth() const { return m_minWidth; }
    int32_t GetMinHeight() const { return m_minHeight; }
    CGUILayoutContainer* GetParent() const { return m_parent; }
    const std::vector<CGUILayoutContainer*>& GetOwners() const { return m_owners; }

    void AddOwner(CGUILayoutContainer* owner);
    void RemoveOwner(CGUILayoutContainer* owner);
    // False when a layout container holding the element (or one of the containers above it) has it in
    // a group or page it does not show now: a screen not switched to, a tab not chosen. Unlike
    // IsAttached it holds while the shown screen waits for its next layout pass to be attached again.
    bool IsInShownGroup();
    // Repaints the parent's background behind the rectangle (the bounds when null).
    void DrawParentBackground(const CBigRect* rect);

    // Private offscreen: Begin makes it (of the bounds' size, in window coordinates) the drawing target;
    // End copies it to the window and restores the target. With direct draw the offscreen is dropped and
    // drawing goes straight to the window.
    void BeginOffscreenDraw();
    // The pixels the element draws into (its offscreen's, or the window's at its top-left) and the
    // row length in pixels. Returns: false when there are none.
    bool GetPixelBuffer(uint32_t** pixels, int* rowPixels);
    void EndOffscreenDraw();
    COffscreenBitmap* GetOffscreen() const { return m_offscreen.get(); }

    // The event for `modifiers` with `value`, this element as sender: at once, or posted to the main thread.
    void SendEvent(uint32_t modifiers, int32_t value);
    void PostEvent(uint32_t modifiers, int32_t value);

protected:
    void ResizeOffscreen();

    int32_t m_event;
    std::u16string m_name;
    int32_t m_modifierEvents[8] = {};
    bool m_visible = true;
    CBigRect m_bounds;
    bool m_deferDraw = false;
    std::atomic<bool> m_dirty{false};
    bool m_fullDraw = false;
    bool m_wantedVisible = true;
    bool m_attached = false;
    int32_t m_focusId = 0;
    CToolTipInfo* m_toolTip = nullptr;
    std::unique_ptr<COffscreenBitmap> m_offscreen;
    bool m_directDraw = false;
    bool m_isTaskElement = false;
    bool m_alwaysRunTask = false;
    bool m_resizableH = false;
    bool m_resizableV = false;
    bool m_takesUpSpace = true;
    int32_t m_minWidth = 0;
    int32_t m_minHeight = 0;
    std::vector<CGUILayoutContainer*> m_owners;
    CGUILayoutContainer* m_parent = nullptr;
    bool m_placed = false;
};

// A vertical or horizontal one-pixel line in the current pen colour.
void DrawVerticalLine(int x, int y1, int y2);
void DrawHorizontalLine(int y, int x1, int x2);

// Whether the caller runs on the thread that draws (the task list's owner; any thread before the task
// list exists). Other threads only change state and mark elements dirty; the next frame draws.
bool IsGUIThread();

// A call the widget cannot answer (a port asked a widget of another kind): one line in "GUI.log"
// names the widget, the call and the detail, once per widget name and call in a run.
void LogUnansweredCall(CGUIElement* element, const char16_t* call, const char16_t* detail);

// The widget as the kind a call needs (null for none). A widget of another kind cannot answer: the
// miss is logged (LogUnansweredCall) and the caller does nothing.
template <class T>
T* WidgetFor(CGUIElement* element, const char16_t* call)
{
    auto* widget = dynamic_cast<T*>(element);
    if (element && !widget)
        LogUnansweredCall(element, call, nullptr);
    return widget;
}

// Attribute helpers shared by the toolkit.
bool AttributeIsTrue(const char16_t* value);
int AttributeToInt(const char16_t* value);
