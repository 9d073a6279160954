#include "gui/gui_popups.h"
#include "bus/message_object.h"

#include "bus/message_names.h"
#include "foundation/drawing.h"
#include "gui/gui_hooks.h"
#include "gui/layout_manager.h"
#include "platform/canvas.h"

#include <algorithm>
#include <string_view>

namespace {

// Overlay keys: one per popup, never reused while the process runs.
int NextOverlayKey()
{
    static int next = 0x504F5000;
    return ++next;
}

bool Is(const char16_t* a, const char16_t* b) { return a && std::u16string_view(a) == b; }

}  // namespace

CGUIPopupWindow::CGUIPopupWindow() : m_key(NextOverlayKey()) {}

CGUIPopupWindow::~CGUIPopupWindow()
{
    if (m_open) {
        SetOverlayClipRect(nullptr, m_key);
        if (GetOverlayClipCount() == 0)
            GetGUIHooks().SetWindowActive(true);
    }
}

void CGUIPopupWindow::Open(const CBigRect& rect)
{
    if (m_owner)
        m_owner->Update();
    SetOverlayClipRect(&rect, m_key);
    GetGUIHooks().SetWindowActive(false);
    m_open = true;
    m_bounds = rect;
}

void CGUIPopupWindow::Close()
{
    if (m_open) {
        SetOverlayClipRect(nullptr, m_key);
        if (GetOverlayClipCount() == 0)
            GetGUIHooks().SetWindowActive(true);
        m_open = false;
        GetGUIHooks().RedrawWindow();
    }
    if (m_owner)
        m_owner->Update();
}

void CGUIPopupWindow::PushClip(CGUIPopupWindow* popup)
{
    if (popup)
        SelectOverlayClip(popup->m_key);
}

void CGUIPopupWindow::PopClip() { SelectOverlayClip(0); }

void CGUIPopupWindow::Draw()
{
    if (m_owner)
        m_owner->Draw();
}

void CGUIPopupWindow::Update()
{
    if (m_owner)
        m_owner->Update();
}

bool CGUIPopupWindow::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (m_owner && m_owner->MouseDown(point, modifiers))
        SendAppMessage(m_owner->GetEvent(0), intptr_t(modifiers), m_owner);
    return false;
}

bool CGUIPopupWindow::MouseDrag(const GUIPoint* point)
{
    if (m_owner && m_owner->MouseDrag(point))
        SendAppMessage(m_owner->GetEvent(0), 0, m_owner);
    return false;
}

bool CGUIPopupWindow::MouseUp(const GUIPoint* point, uint32_t)
{
    if (m_owner && m_owner->MouseUp(point, 0))
        SendAppMessage(m_owner->GetEvent(0), 0, m_owner);
    return false;
}

bool CGUIPopupWindow::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    const GUIPoint outside{-1, -1};
    MouseDown(&outside, 0);
    return m_owner ? m_owner->KeyDown(key, modifiers, text) : false;
}

bool CGUIPopupWindow::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    return KeyDown(uint16_t(character), modifiers, text);
}

CGUIPopupFlowContainer::CGUIPopupFlowContainer() : m_key(NextOverlayKey()) { Init(); }

CGUIPopupFlowContainer::CGUIPopupFlowContainer(int halign, int valign)
    : CGUIVerticalFlowContainer(halign, valign), m_key(NextOverlayKey())
{
    Init();
}

CGUIPopupFlowContainer::CGUIPopupFlowContainer(int count, const char16_t* const* names, const char16_t* const* values)
    : m_key(NextOverlayKey())
{
    Init();
    SetAttributes(count, names, values);
}

void CGUIPopupFlowContainer::Init()
{
    SetResizableHV(false, false);
    m_popupMessage = 0;
    m_queryMessage = 0;
    m_poppedUp = false;
}

CGUIPopupFlowContainer::~CGUIPopupFlowContainer()
{
    if (m_poppedUp) {
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
        SetOverlayClipRect(nullptr, m_key);
    }
    if (m_popupMessage)
        UnregisterFromAppMessage(m_popupMessage, this);
    if (m_queryMessage)
        UnregisterFromAppMessage(m_queryMessage, this);
}

void CGUIPopupFlowContainer::RegisterMessage(int32_t* slot, int32_t id)
{
    if (*slot)
        UnregisterFromAppMessage(*slot, this);
    *slot = id;
    if (id)
        RegisterForAppMessage(id, this);
}

void CGUIPopupFlowContainer::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIVerticalFlowContainer::SetAttributes(count, names, values);
    for (int i = 0; i < count; ++i) {
        if (Is(names[i], u"popup_message"))
            RegisterMessage(&m_popupMessage, MessageIdFromName(values[i]));
        else if (Is(names[i], u"is_popped_up_message"))
            RegisterMessage(&m_queryMessage, MessageIdFromName(values[i]));
    }
}

bool CGUIPopupFlowContainer::OnMessage(int32_t id, intptr_t value, void*)
{
    if (m_popupMessage && id == m_popupMessage) {
        if (value)
            PopUp();
        else
            PopDown();
        return true;
    }
    if (m_queryMessage && id == m_queryMessage && value) {
        *MessageObject<bool>(value) = m_poppedUp;
        return true;
    }
    return false;
}

void CGUIPopupFlowContainer::PopUp()
{
    if (m_poppedUp)
        return;
    Measure();
    Centre();
    GetGUIHooks().SetModalElement(this);
    m_veil.Raise(m_bounds);
    SetOverlayClipRect(&m_bounds, m_key);
    GetGUIHooks().SetWindowActive(false);
    m_poppedUp = true;
    Redraw();
}

void CGUIPopupFlowContainer::Centre()
{
    const int width = GetLayoutWidth(), height = GetLayoutHeight();
    const int windowWidth = GetWindowContentWidth(), windowHeight = GetWindowContentHeight();
    SetBounds(windowWidth / 2 - width / 2, windowHeight / 2 - height / 2, width, height);
}

void CGUIPopupFlowContainer::MoveTo(int32_t x, int32_t y)
{
    if (!m_poppedUp) {
        CGUIVerticalFlowContainer::MoveTo(x, y);
        return;
    }
    Centre();
    SetOverlayClipRect(&m_bounds, m_key);
}

void CGUIPopupFlowContainer::PopDown()
{
    if (!m_poppedUp)
        return;
    if (m_captured) {
        CGUIElement* held = m_captured;
        m_captured = nullptr;
        held->MouseUp(nullptr, 0);
    }
    GetGUIHooks().SetModalElement(nullptr);
    SetOverlayClipRect(nullptr, m_key);
    m_poppedUp = false;
    // Lowering the veil draws the window anew and makes it active again when nothing else is open.
    m_veil.Lower();
}

void CGUIPopupFlowContainer::Draw()
{
    SelectOverlayClip(m_key);
    CGUIVerticalFlowContainer::Draw();
    SelectOverlayClip(0);
}

void CGUIPopupFlowContainer::Redraw()
{
    if (!IsGUIThread()) {
        SetDirty(true);
        return;
    }
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
    FlushDrawing();
}

bool CGUIPopupFlowContainer::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    CGUIElement* target = point ? ChildAt(point) : nullptr;
    m_captured = target;
    if (!target || target == this || !target->HitTest(point))
        return false;
    target->MouseDown(point, modifiers);
    if (m_poppedUp)
        Redraw();
    return true;
}

bool CGUIPopupFlowContainer::MouseDrag(const GUIPoint* point)
{
    if (!m_captured || m_captured == this)
        return false;
    m_captured->MouseDrag(point);
    if (m_poppedUp)
        Redraw();
    return true;
}

bool CGUIPopupFlowContainer::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_captured || m_captured == this)
        return false;
    CGUIElement* target = m_captured;
    m_captured = nullptr;
    target->MouseUp(point, modifiers);
    // The release may have answered the question and popped the container down.
    if (m_poppedUp)
        Redraw();
    return true;
}

CModalVeil::CModalVeil() : m_key(NextOverlayKey()) {}

CModalVeil::~CModalVeil()
{
    if (m_raised)
        SetOverlayClipRect(nullptr, m_key);
}

void CModalVeil::Raise(const CBigRect& popup)
{
    if (m_raised)
        return;
    BeginWindowDrawing();
    const int width = GetWindowContentWidth(), height = GetWindowContentHeight();
    uint32_t* pixels = GetWindowContentPixels();
    const int row = GetWindowRowPixels();
    if (GetWindowPixelDepth() >= 24 && pixels && width > 0 && height > 0 && row >= width) {
        for (int y = 0; y < height; ++y) {
            uint32_t* line = pixels + size_t(y) * size_t(row);
            const bool beside = y >= popup.top && y < popup.bottom;
            for (int x = 0; x < width; ++x)
                if (!beside || x < popup.left || x >= popup.right)
                    line[x] = (line[x] >> 1) & 0x7F7F7F;
        }
        if (GetDrawingTarget().canvas)
            GetDrawingTarget().canvas->AddDirty({0, 0, width, height});
    }
    // Taken after the dimming: the dimmed picture is what every frame shows beneath.
    SetUnderlayClipRect(CBigRect(0, 0, width, height), m_key);
    m_raised = true;
}

void CModalVeil::Lower()
{
    if (!m_raised)
        return;
    SetOverlayClipRect(nullptr, m_key);
    m_raised = false;
    // The popup closed first saw the veil still up and left the window inactive.
    if (GetOverlayClipCount() == 0)
        GetGUIHooks().SetWindowActive(true);
    // Every widget draws again, dirty or not: the dimmed picture would stand where one is not.
    if (gLayoutManager && IsGUIThread())
        gLayoutManager->Redraw();
    else
        GetGUIHooks().RedrawWindow();
}

void DrawModalBox(int left, int top, int right, int bottom)
{
    uint32_t* pixels = GetWindowContentPixels();
    if (GetWindowPixelDepth() < 24 || !pixels)
        return;
    const int row = GetWindowRowPixels();
    const int width = GetWindowContentWidth(), height = GetWindowContentHeight();
    // Every write stays inside the window, whatever the caller passes.
    auto at = [&](int x, int y) -> uint32_t* {
        return (x >= 0 && y >= 0 && x < width && y < height) ? pixels + size_t(y) * size_t(row) + size_t(x) : nullptr;
    };
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (uint32_t* p = at(x, y))
                *p = 0x333333;
    auto shade = [&](int x, int y) {
        if (uint32_t* p = at(x, y)) {
            const uint32_t c = *p;
            *p = (c & 0xFF000000u) | ((((c >> 16) & 0xFF) / 2) << 16) | ((((c >> 8) & 0xFF) / 2) << 8) |
                 ((c & 0xFF) / 2);
        }
    };
    for (int y = top + 16; y < bottom + 16; ++y)
        for (int x = right; x < right + 16; ++x)
            shade(x, y);
    for (int y = bottom; y < bottom + 16; ++y)
        for (int x = left + 16; x < right; ++x)
            shade(x, y);
    for (int y = top; y < bottom; ++y)
        for (int x : {left, right})
            if (uint32_t* p = at(x, y))
                *p = 0;
    for (int x = left; x <= right; ++x)
        for (int y : {top, bottom})
            if (uint32_t* p = at(x, y))
                *p = 0;
    if (width > 0 && height > 0) {
        const int l = std::max(left, 0), t = std::max(top, 0);
        const int r = std::min(right + 17, width), b = std::min(bottom + 17, height);
        if (l < r && t < b && GetDrawingTarget().canvas)
            GetDrawingTarget().canvas->AddDirty({l, t, r, b});
    }
}
