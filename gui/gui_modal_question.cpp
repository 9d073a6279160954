/*
 * Shows a two-button question in a popup window and holds the modal slot and keyboard focus until
 * it is answered. OpenCentred places it, opens the popup and takes both; a release on a button or
 * a press outside leads to Answer, which gives them back, sends the chosen message and hides the
 * question. Hiding it by SetVisible while it is open goes through the same GiveBack, but sends no
 * answer. Drawing is direct, through DrawNow, and paints only while the popup is open.
 */
#include "gui/gui_modal_question.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"

CGUIModalQuestion::CGUIModalQuestion(int width, int height, const char16_t* yesOff, const char16_t* yesOn,
                                     const char16_t* noOff, const char16_t* noOn, const char16_t* buttonBackground)
    : m_yes(std::make_unique<CGUIButton>(yesOff, yesOn, nullptr, buttonBackground)),
      m_no(std::make_unique<CGUIButton>(noOff, noOn, nullptr, buttonBackground)), m_width(width), m_height(height)
{
    CGUIElement::SetBounds(0, 0, width, height);
    m_popup.SetOwner(this);
}

CGUIModalQuestion::~CGUIModalQuestion()
{
    if (m_popup.IsOpen()) {
        m_popup.Close();
        // The slot is cleared only if this question still holds it, so another modal element is
        // not pushed out.
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
    }
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
        gKeyboardFocusManager->FocusNext(true);
}

bool CGUIModalQuestion::OpenCentred()
{
    if (!gLayoutManager)
        return false;
    const CBigRect window = gLayoutManager->GetWindowRect();
    // Half the spare space goes on each side: a window 800 wide and a question 300 wide give an
    // offset of 250.
    const int left = window.left + (window.Width() - m_width) / 2, top = window.top + (window.Height() - m_height) / 2;
    // This already draws through SetVisible, but with the popup still closed DrawModalFrame paints
    // nothing. The first picture comes from the DrawNow after Open.
    SetRect(CBigRect(left, top, left + m_width, top + m_height));
    m_veil.Raise(m_bounds);
    m_popup.Open(m_bounds);
    DrawNow();
    GetGUIHooks().SetModalElement(this);
    // The buttons live as long as the question, so a state left from an earlier showing is reset
    // before the second draw.
    m_yes->SetState(false);
    m_no->SetState(false);
    DrawNow();
    Attach(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(this);
    return true;
}

void CGUIModalQuestion::SetRect(const CBigRect& rect)
{
    CGUIElement::SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
    SetVisible(true);
}

void CGUIModalQuestion::GiveBack()
{
    m_popup.Close();
    if (GetGUIHooks().GetModalElement() == this)
        GetGUIHooks().SetModalElement(nullptr);
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
        gKeyboardFocusManager->FocusNext(true);
    // The window under the question is drawn again (lowering the veil does): widgets that are not
    // dirty would leave its picture standing.
    if (m_veil.IsRaised())
        m_veil.Lower();
    else if (gLayoutManager && IsGUIThread())
        gLayoutManager->Redraw();
}

void CGUIModalQuestion::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    // Answer calls GiveBack itself before hiding, so by then the popup is closed and this does not
    // run a second time.
    if (!visible && m_popup.IsOpen())
        GiveBack();
    DrawNow();
}

void CGUIModalQuestion::DrawNow()
{
    // On any other thread nothing is drawn.
    if (!IsGUIThread())
        return;
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
}

void DrawModalFrame(CGUIPopupWindow* popup, const CBigRect& bounds, uint32_t border, uint32_t inside,
                    const std::function<void()>& content)
{
    if (!popup->IsOpen())
        return;
    CGUIPopupWindow::PushClip(popup);
    FillRectWithColour(bounds, border);
    // Painting the inside over the full border colour leaves a frame 2 wide: bounds from 0 to 300
    // are filled from 2 to 298. The content callback then runs while the popup's clip is in force.
    FillRectWithColour(CBigRect(bounds.left + 2, bounds.top + 2, bounds.right - 2, bounds.bottom - 2), inside);
    content();
    CGUIPopupWindow::PopClip();
}

void SetModalTextColour(uint32_t rgb)
{
    SetTextStyle(1);
    RGBColor fore;
    IntToRGBColor(&fore, rgb);
    SetColors(&fore, nullptr);
}

void CGUIModalQuestion::Draw()
{
    if (IsOpen()) {
        uint32_t border = 0, inside = 0;
        GetFrameColours(&border, &inside);
        DrawModalFrame(&m_popup, m_bounds, border, inside, [this] {
            DrawQuestion();
            m_yes->Draw();
            m_no->Draw();
        });
    }
    SetDirty(false);
}

void CGUIModalQuestion::Answer(bool yes)
{
    // The value is read while the question is still open. GiveBack comes before the message so
    // that a handler finds the modal slot released and can open another question. A message id of
    // kUnknown sends nothing.
    const intptr_t value = AnswerValue();
    GiveBack();
    const int message = yes ? m_yesMessage : m_noMessage;
    if (message != kUnknown)
        SendAppMessage(message, value, this);
    SetVisible(false);
    Detach(nullptr);
}

bool CGUIModalQuestion::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    if (!IsOpen())
        return false;
    // A press outside counts as No at once, without waiting for the release.
    if (!m_bounds.Contains(*point)) {
        Answer(false);
        return false;
    }
    // PressOther gets the press first; the buttons see it only if that returns false. Pressing a
    // button does not answer yet, MouseUp does.
    if (!PressOther(point)) {
        if (m_yes->HitTest(point))
            m_yes->MouseDown(point, modifiers);
        else if (m_no->HitTest(point))
            m_no->MouseDown(point, modifiers);
    }
    DrawNow();
    return false;
}

bool CGUIModalQuestion::MouseUp(const GUIPoint* point, uint32_t)
{
    // After a press outside has answered, the release that follows finds the question closed and
    // is ignored.
    if (!IsOpen())
        return false;
    if (m_yes->HitTest(point))
        Answer(true);
    else if (m_no->HitTest(point))
        Answer(false);
    return false;
}
