/*
 * Puts a yes/no question with a tick box on screen when a message asks for it, and turns mouse,
 * key and character input into an answer. Opening clears the tick and any remembered press, so
 * nothing carries over from an earlier showing. A mouse answer takes two steps that share
 * m_pressed: MouseDown records which button was hit and MouseUp answers from that record. The tick
 * box stays outside this pairing; it toggles on the press, and its state is read when the answer's
 * value is wanted.
 */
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
    : CGUIModalQuestion(kWidth, kHeight, u"bExitScreen_Yes_OFF.png", u"bExitScreen_Yes_ON.png",
                        u"bExitScreen_No_OFF.png", u"bExitScreen_No_ON.png", u"kRGBBackground"),
      m_box(std::make_unique<CGUIButton>(u"cbLibrary_History_DisplayWarning_OFF.png",
                                         u"cbLibrary_History_DisplayWarning_ON.png", nullptr, u"kRGBBackground"))
{
    // The registration is made with a bare this, so the destructor has to take it back.
    RegisterForAppMessage(kSubmitMySpinsPopup, this);
}

CGUISubmitSpinsPopup::~CGUISubmitSpinsPopup() { UnregisterFromAppMessage(kSubmitMySpinsPopup, this); }

// An index outside 0 to 3 yields an empty string, not null.
const char16_t* CGUISubmitSpinsPopup::GetWarningLine(int index)
{
    return index >= 0 && index < 4 ? kWarning[index] : u"";
}

bool CGUISubmitSpinsPopup::Receive(int message, intptr_t, void*)
{
    // A second request while the question is up is ignored; otherwise it would wipe a tick the
    // user has just set.
    if (message != kSubmitMySpinsPopup || !gLayoutManager || IsOpen())
        return false;
    m_box->SetState(false);
    m_pressed = Pressed::kNone;
    OpenCentred();
    return false;
}

void CGUISubmitSpinsPopup::SetRect(const CBigRect& rect)
{
    // In a rect from 0 to 400 the centre is 200, so Yes ends at 192 and No starts at 208. Both are
    // placed by the height of Yes; the box's top lies 33 pixels above theirs (34 + 16 against 17).
    const int cx = rect.left + rect.Width() / 2;
    const CBigRect yes = m_yes->GetBounds();
    const int w = yes.Width(), h = yes.Height();
    m_yes->MoveTo(cx - 8 - w, rect.bottom - 17 - h);
    m_no->MoveTo(cx + 8, rect.bottom - 17 - h);
    m_box->MoveTo(cx - 8 - w - 63, rect.bottom - 34 - h - 16);
    CGUIModalQuestion::SetRect(rect);
}

void CGUISubmitSpinsPopup::GetFrameColours(uint32_t* border, uint32_t* inside)
{
    *border = 0xFFFFFF;
    *inside = CColorManager::GetColor(0) & 0xFFFFFF;
}

void CGUISubmitSpinsPopup::DrawQuestion()
{
    SetTextStyle(1);
    RGBColor fore;
    IntToRGBColor(&fore, CColorManager::GetColor(1) & 0xFFFFFF);
    SetColors(&fore, nullptr);
    const int cx = m_bounds.left + m_bounds.Width() / 2;
    const int y0 = m_bounds.top + m_bounds.Height() / 6;
    // Only the first line is centred; the others start at the same x and are indented by their own
    // leading spaces.
    const int x0 = cx - GetTextWidth(kWarning[0]) / 2;
    // With a top of 0 and a height of 175, y0 is 29 and the bands start at 21, 38, 55 and 89. Each
    // is 17 high, so the first three touch and the question stands one blank line lower.
    const int bands[4] = {y0 - 8, y0 + 9, y0 + 26, y0 + 60};
    for (int i = 0; i < 4; ++i)
        DrawTextInRect(CBigRect(x0, bands[i], m_bounds.right - 4, bands[i] + 17), kWarning[i], 5);
    // The box's label, beside it (the skin's box image carries none).
    const CBigRect box = m_box->GetBounds();
    DrawTextInRect(
        CBigRect(box.right + 6, box.top + box.Height() / 2 - 9, m_bounds.right - 4, box.top + box.Height() / 2 + 8),
        u"Don't ask again", 5);
    m_box->Draw();
}

intptr_t CGUISubmitSpinsPopup::AnswerValue() { return m_box->GetState() ? 0 : 1; }

bool CGUISubmitSpinsPopup::PressOther(const GUIPoint* point)
{
    if (!m_box->HitTest(point))
        return false;
    m_box->SetState(!m_box->GetState());
    return true;
}

bool CGUISubmitSpinsPopup::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    if (key == 36)
        Answer(true);
    else if (key == 53)
        Answer(false);
    // True for keys that do nothing here as well, as long as the question is open.
    return true;
}

bool CGUISubmitSpinsPopup::CharInput(char16_t character, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    if (character == u'Y' || character == u'y')
        Answer(true);
    else if (character == u'N' || character == u'n')
        Answer(false);
    return true;
}

bool CGUISubmitSpinsPopup::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_pressed = Pressed::kNone;
    // A press on the box leaves m_pressed at kNone, so the release after a toggle cannot answer.
    if (IsOpen() && m_bounds.Contains(*point) && !m_box->HitTest(point)) {
        if (m_yes->HitTest(point))
            m_pressed = Pressed::kYes;
        else if (m_no->HitTest(point))
            m_pressed = Pressed::kNo;
    }
    return CGUIModalQuestion::MouseDown(point, modifiers);
}

bool CGUISubmitSpinsPopup::MouseUp(const GUIPoint*, uint32_t)
{
    if (!IsOpen())
        return false;
    // Consent needs a press on Yes: sliding onto it from the box or the text does not answer.
    const Pressed pressed = m_pressed;
    // Cleared before answering, so one press gives at most one answer.
    m_pressed = Pressed::kNone;
    if (pressed == Pressed::kNo)
        Answer(false);
    else if (pressed == Pressed::kYes)
        Answer(true);
    return false;
}
