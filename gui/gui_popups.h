#pragma once
// Popups over the one window the toolkit draws into.
// - CGUIPopupWindow: the small element a popup-capable widget embeds. While open it registers the
//   popup's rectangle as an overlay (widgets beneath leave it alone), keeps the window inactive (no
//   tool tips) and forwards the events it gets to its owner widget.
// - CGUIPopupFlowContainer: a vertical flow of the layout document that pops up centred in the window
//   when its application message arrives with a value other than 0 (it is then the modal element) and
//   goes away when the message arrives with 0.
// - CModalVeil: the dimmed window behind a modal popup.
// - DrawModalBox: the dark box with a drop shadow behind the modal progress display.
// Thread: main thread only.

#include "gui/gui_flow_containers.h"

class CGUIPopupWindow : public CGUIElement {
public:
    CGUIPopupWindow();
    ~CGUIPopupWindow() override;

    void SetOwner(CGUIElement* owner) { m_owner = owner; }
    CGUIElement* GetOwner() const { return m_owner; }
    bool IsOpen() const { return m_open; }
    // The owner updates itself; the rectangle becomes an overlay and the popup's bounds.
    void Open(const CBigRect& rect);
    // Removes the overlay (the window is active again once no overlay remains) and redraws the window.
    void Close();
    // Owners draw their open popup between these two.
    static void PushClip(CGUIPopupWindow* popup);
    static void PopClip();
    int GetOverlayKey() const { return m_key; }

    void Draw() override;
    void Update() override;
    // The owner gets the event; a handled press, drag or release sends the owner's plain event at once.
    // The popup itself reports every mouse event as not handled.
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return m_open && point && m_bounds.Contains(*point); }
    // A key first reaches the owner as a click outside its popup at (-1, -1), then as the key.
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;

private:
    bool m_open = false;
    CGUIElement* m_owner = nullptr;
    int m_key;
};

// The window behind a modal popup, dimmed so the popup stands out in a dark room: while raised every
// pixel outside the popup's rectangle shows at half brightness and nothing beneath draws (a scrolling
// waveform would light a stripe of it); the popup and the overlays opened after it (its menus) draw as
// usual. Lowering it draws the window anew. Every modal window of the program raises one (menus and
// pickers, which belong to the control they open from, do not).
class CModalVeil {
public:
    CModalVeil();
    ~CModalVeil();
    CModalVeil(const CModalVeil&) = delete;
    CModalVeil& operator=(const CModalVeil&) = delete;

    void Raise(const CBigRect& popup);
    void Lower();
    bool IsRaised() const { return m_raised; }

private:
    bool m_raised = false;
    int m_key;
};

class CGUIPopupFlowContainer : public CGUIVerticalFlowContainer {
public:
    CGUIPopupFlowContainer();
    CGUIPopupFlowContainer(int halign, int valign);
    CGUIPopupFlowContainer(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIPopupFlowContainer() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool OnMessage(int32_t id, intptr_t value, void* sender) override;
    void PopUp();
    void PopDown();
    bool IsPoppedUp() const { return m_poppedUp; }
    int32_t GetPopupMessage() const { return m_popupMessage; }

    // It pops up over the window: it never takes a place in its parent's flow, is seen only while up,
    // and a layout pass of its parent leaves it centred.
    bool TakesUpSpace() override { return false; }
    bool IsVisible() override { return m_poppedUp && CGUIVerticalFlowContainer::IsVisible(); }
    void MoveTo(int32_t x, int32_t y) override;

    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override { return MouseDown(point, modifiers); }
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint16_t, uint16_t, const char16_t*) override { return true; }
    bool CharInput(char16_t, uint16_t, const char16_t*) override { return true; }

private:
    void Init();
    void Centre();
    void Redraw();
    void RegisterMessage(int32_t* slot, int32_t id);

    int32_t m_popupMessage = 0;
    int32_t m_queryMessage = 0;
    bool m_poppedUp = false;
    int m_key;
    CModalVeil m_veil;  // raised before the popup's own overlay, lowered after it
};

// Paints (left, top) to (right, bottom) 0x333333 with a 16-pixel shadow and a black border straight
// into the window's pixels; nothing below 24 bits per pixel or without pixels.
void DrawModalBox(int left, int top, int right, int bottom);
