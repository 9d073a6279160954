#include "screens/library/gui_submit_spins_popup.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"

namespace {

constexpr const char16_t* kWarning[4] = {
    u"Warning:  This feature will submit play data from your History to",
    u"               your online Vorlan Playlists and may affect sound card",
    u"               performance while sending.",
    u"               Do you wish to continue?",
};

}  // namespace

CGUISubmitSpinsPopup::CGUISubmitSpinsPopup()
    : m_yes(std::make_unique<CGUIButton>(u"bExitScreen_Yes_OFF.png", u"bExitScreen_Yes_ON.png", nullptr,
                                         u"kRGBBackground")),
      m_no(std::make_unique<CGUIButton>(u"bExitScreen_No_OFF.png", u"bExitScreen_No_ON.png", nullptr,
                                        u"kRGBBackground")),
      m_box(std::make_unique<CGUIButton>(u"cbLibrary_History_DisplayWarning_OFF.png",
                                         u"cbLibrary_History_DisplayWarning_ON.png", nullptr, u"kRGBBackground"))
{
    CGUIElement::SetBounds(0, 0, kWidth, kHeight);
    m_popup.SetOwner(this);
    RegisterForAppMessage(kSubmitMySpinsPopup, this);
}

CGUISubmitSpinsPopup::~CGUISubmitSpinsPopup()
{
    UnregisterFromAppMessage(kSubmitMySpinsPopup, this);
    if (m_popup.IsOpen()) {
        m_popup.Close();
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
    }
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
        gKeyboardFocusManager->FocusNext(true);
}

const char16_t* CGUISubmitSpinsPopup::GetWarningLine(int index)
{
    return index >= 0 && index < 4 ? kWarning[index] : u"";
}

bool CGUISubmitSpinsPopup::Receive(int message, intptr_t, void*)
{
    if (message != kSubmitMySpinsPopup || !gLayoutManager || IsOpen())
        return false;
    m_box->SetState(false);
    const CBigRect window = gLayoutManager->GetWindowRect();
    const int left = window.left + (window.Width() - kWidth) / 2, top = window.top + (window.Height() - kHeight) / 2;
    SetRect(CBigRect(left, top, left + kWidth, top + kHeight));
    m_popup.Open(m_bounds);
    DrawNow();
    GetGUIHooks().SetModalElement(this);
    m_yes->SetState(false);
    m_no->SetState(false);
    DrawNow();
    Attach(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(this);
    return false;
}

void CGUISubmitSpinsPopup::SetRect(const CBigRect& rect)
{
    CGUIElement::SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
    const int cx = rect.left + rect.Width() / 2;
    const CBigRect yes = m_yes->GetBounds();
    const int w = yes.Width(), h = yes.Height();
    m_yes->MoveTo(cx - 8 - w, rect.bottom - 17 - h);
    m_no->MoveTo(cx + 8, rect.bottom - 17 - h);
    m_box->MoveTo(cx - 8 - w - 63, rect.bottom - 34 - h - 16);
    SetVisible(true);
}

void CGUISubmitSpinsPopup::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    if (!visible && m_popup.IsOpen()) {
        m_popup.Close();
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
        if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
            gKeyboardFocusManager->FocusNext(true);
    }
    DrawNow();
}

void CGUISubmitSpinsPopup::DrawNow()
{
    if (!IsGUIThread())
        return;
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
}

void CGUISubmitSpinsPopup::Draw()
{
    if (IsOpen()) {
        CGUIPopupWindow::PushClip(&m_popup);
        FillRectWithColour(m_bounds, 0xFFFFFF);
        FillRectWithColour(CBigRect(m_bounds.left + 2, m_bounds.top + 2, m_bounds.right - 2, m_bounds.bottom - 2),
                           CColorManager::GetColor(0) & 0xFFFFFF);
        SetTextStyle(1);
        RGBColor fore;
        IntToRGBColor(&fore, CColorManager::GetColor(1) & 0xFFFFFF);
        SetColors(&fore, nullptr);
        const int cx = m_bounds.left + m_bounds.Width() / 2;
        const int y0 = m_bounds.top + m_bounds.Height() / 6;
        const int x0 = cx - GetTextWidth(kWarning[0]) / 2;
        const int bands[4] = {y0 - 8, y0 + 9, y0 + 26, y0 + 60};
        for (int i = 0; i < 4; ++i)
            DrawTextInRect(CBigRect(x0, bands[i], m_bounds.right - 4, bands[i] + 17), kWarning[i], 5);
        // The box's label, beside it (the skin's box image carries none).
        const CBigRect box = m_box->GetBounds();
        DrawTextInRect(
            CBigRect(box.right + 6, box.top + box.Height() / 2 - 9, m_bounds.right - 4, box.top + box.Height() / 2 + 8),
            u"Don't ask again", 5);
        m_box->Draw();
        m_yes->Draw();
        m_no->Draw();
        CGUIPopupWindow::PopClip();
    }
    SetDirty(false);
}

void CGUISubmitSpinsPopup::Close(bool yes)
{
    m_popup.Close();
    if (GetGUIHooks().GetModalElement() == this)
        GetGUIHooks().SetModalElement(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->FocusNext(true);
    const int message = yes ? m_yesMessage : m_noMessage;
    if (message != kUnknown)
        SendAppMessage(message, m_box->GetState() ? 0 : 1, this);
    SetVisible(false);
    Detach(nullptr);
}

bool CGUISubmitSpinsPopup::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!IsOpen())
        return false;
    if (!m_bounds.Contains(*point)) {
        Close(false);
        return false;
    }
    if (m_box->HitTest(point))
        m_box->SetState(!m_box->GetState());
    else if (m_yes->HitTest(point))
        m_yes->MouseDown(point, modifiers);
    else if (m_no->HitTest(point))
        m_no->MouseDown(point, modifiers);
    DrawNow();
    return false;
}

bool CGUISubmitSpinsPopup::MouseUp(const GUIPoint* point, uint32_t)
{
    if (!IsOpen())
        return false;
    if (m_yes->HitTest(point))
        Close(true);
    else if (m_no->HitTest(point))
        Close(false);
    return false;
}

bool CGUISubmitSpinsPopup::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    if (key == 36)
        Close(true);
    else if (key == 53)
        Close(false);
    return true;
}

bool CGUISubmitSpinsPopup::CharInput(char16_t character, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    if (character == u'Y' || character == u'y')
        Close(true);
    else if (character == u'N' || character == u'n')
        Close(false);
    return true;
}
