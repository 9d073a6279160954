/*
 * Runs one modal question from opening to answer. Receive places the popup, opens its window,
 * takes the modal slot and the keyboard focus, and resets the buttons. Mouse handlers then track
 * presses in the buttons' own state, and a completed click or Escape goes through Close before the
 * answer message is sent. The modal slot and the focus are shared with the rest of the interface,
 * so each path that takes the popup down has to give them back.
 */
#include "screens/library/gui_library_migrator_popup.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_modal_question.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"

namespace {

constexpr uint16_t kEscapeKey = 53;

// Keeps the low 24 bits and drops the top byte of the looked-up colour.
uint32_t Colour(const char16_t* name) { return CColorManager::GetColor(CColorManager::FindColor(name)) & 0xFFFFFF; }

}  // namespace

// Only Move gets a picture for the disabled state, as it is the only button Receive ever disables.
CGUILibraryMigratorPopup::CGUILibraryMigratorPopup()
    : m_move(std::make_unique<CGUIButton>(u"bLibrary_Migration_Move_OFF.png", u"bLibrary_Migration_Move_ON.png",
                                          u"bLibrary_Migration_Move_DISABLED.png", u"kRGBBackground")),
      m_copy(std::make_unique<CGUIButton>(u"bLibrary_Migration_Copy_OFF.png", u"bLibrary_Migration_Copy_ON.png",
                                          nullptr, u"kRGBBackground")),
      m_cancel(std::make_unique<CGUIButton>(u"bLibrary_Migration_Cancel_OFF.png", u"bLibrary_Migration_Cancel_ON.png",
                                            nullptr, u"kRGBBackground")),
      m_box(std::make_unique<CGUIButton>(u"cbLibrary_Migration_RemoveOriginal_OFF.png",
                                         u"cbLibrary_Migration_RemoveOriginal_ON.png", nullptr, u"kRGBBackground")),
      m_fill(Colour(u"kRGBBackground"))
{
    m_move->SetEvent(kLibraryMigratorPopupMove);
    m_copy->SetEvent(kLibraryMigratorPopupCopy);
    CGUIElement::SetBounds(0, 0, kWidth, kHeight);
    m_popup.SetOwner(this);
    RegisterForAppMessage(kLibraryMigratorPopup, this);
    RegisterForAppMessage(kUpdateColors, this);
}

CGUILibraryMigratorPopup::~CGUILibraryMigratorPopup()
{
    UnregisterFromAppMessage(kLibraryMigratorPopup, this);
    UnregisterFromAppMessage(kUpdateColors, this);
    if (m_popup.IsOpen()) {
        m_popup.Close();
        // The slot is cleared only while it still points here, so another element that has become
        // modal since then keeps it.
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
    }
    // Checked even when the popup is closed, so that the focus manager is not left pointing at a
    // destroyed element.
    if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
        gKeyboardFocusManager->FocusNext(true);
}

bool CGUILibraryMigratorPopup::Receive(int message, intptr_t value, void*)
{
    if (message == kUpdateColors) {
        m_fill = Colour(u"kRGBPanelBackground");
        SetDirty(true);
        return false;
    }
    if (message != kLibraryMigratorPopup || !gLayoutManager)
        return false;
    // A second request while the question is showing counts as handled but changes nothing,
    // including whether Move is enabled.
    if (IsOpen())
        return true;
    const CBigRect window = gLayoutManager->GetWindowRect();
    // In a window 1000 by 700 at origin 0, left is 500 - 150 = 350 and top is 350 - 55 = 295.
    // Adding window.left and window.top keeps this right for other origins.
    const int left = window.left + window.Width() / 2 - kWidth / 2;
    const int top = window.top + window.Height() / 2 - kHeight / 2;
    // Must precede Open, which takes its rectangle from the m_bounds set here.
    SetRect(CBigRect(left, top, left + kWidth, top + kHeight));
    m_popup.Open(m_bounds);
    GetGUIHooks().SetModalElement(this);
    // The same buttons serve each opening, so their state is reset before the first drawing; the
    // box starts unticked each time.
    m_move->SetDisabled(value != 0);
    ReleaseAll();
    m_box->SetState(false);
    DrawNow();
    Attach(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(this);
    return true;
}

void CGUILibraryMigratorPopup::SetRect(const CBigRect& rect)
{
    CGUIElement::SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
    // The buttons use the same coordinates as the popup and must be moved with it. With left at 0,
    // Copy starts at 35, Move is centred on 150 and Cancel ends at 265.
    m_copy->MoveTo(rect.left + 35, rect.top + 35);
    m_move->MoveTo(rect.left + rect.Width() / 2 - m_move->GetBounds().Width() / 2, rect.top + 35);
    m_cancel->MoveTo(rect.right - 35 - m_cancel->GetBounds().Width(), rect.top + 35);
    m_box->MoveTo(rect.left + 35, rect.top + 70);
    CGUIElement::SetVisible(true);
}

// Showing the element this way does not open the popup window; only Receive does that.
void CGUILibraryMigratorPopup::SetVisible(bool visible)
{
    CGUIElement::SetVisible(visible);
    if (!visible && m_popup.IsOpen()) {
        m_popup.Close();
        if (GetGUIHooks().GetModalElement() == this)
            GetGUIHooks().SetModalElement(nullptr);
        if (gKeyboardFocusManager && gKeyboardFocusManager->GetFocusedElement() == this)
            gKeyboardFocusManager->FocusNext(true);
    }
}

void CGUILibraryMigratorPopup::DrawNow()
{
    // Off the GUI thread the call returns without drawing.
    if (!IsGUIThread())
        return;
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
}

void CGUILibraryMigratorPopup::Draw()
{
    DrawModalFrame(&m_popup, m_bounds, 0xFFFFFF, m_fill, [this] {
        SetModalTextColour(Colour(u"kRGBText"));
        DrawTextInRect(CBigRect(m_bounds.left + 35, m_bounds.top + 8, m_bounds.right - 8, m_bounds.top + 28),
                       u"Copy or move the files to their new place?", 5);
        const CBigRect box = m_box->GetBounds();
        // The label strip is centred on the box: a box at top 70 with height 16 has its middle at
        // 78, giving a strip from 69 to 86.
        DrawTextInRect(
            CBigRect(box.right + 6, box.top + box.Height() / 2 - 9, m_bounds.right - 8, box.top + box.Height() / 2 + 8),
            kBoxLabel, 5);
        m_move->Draw();
        m_copy->Draw();
        m_cancel->Draw();
        m_box->Draw();
    });
    SetDirty(false);
}

// The check box is left out because its state is a setting the user made, not a press in progress.
void CGUILibraryMigratorPopup::ReleaseAll()
{
    for (CGUIButton* button : {m_move.get(), m_copy.get(), m_cancel.get()})
        button->SetState(false);
}

void CGUILibraryMigratorPopup::Close()
{
    // The window closes before the focus moves on, since WantsFocus answers with IsOpen and should
    // by then be false.
    m_popup.Close();
    if (GetGUIHooks().GetModalElement() == this)
        GetGUIHooks().SetModalElement(nullptr);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->FocusNext(true);
    CGUIElement::SetVisible(false);
    Detach(nullptr);
}

bool CGUILibraryMigratorPopup::MouseDown(const GUIPoint* point, uint32_t)
{
    if (!IsOpen() || !m_bounds.Contains(*point))
        return false;
    // The box flips on the press itself, whereas the buttons are only marked as pressed and wait
    // for MouseUp. A double click arrives here too and flips it once more.
    if (m_box->HitTest(point))
        m_box->SetState(!m_box->GetState());
    for (CGUIButton* button : {m_cancel.get(), m_move.get(), m_copy.get()})
        if (button->HitTest(point) && !button->IsDisabled())
            button->SetState(true);
    DrawNow();
    return false;
}

bool CGUILibraryMigratorPopup::MouseUp(const GUIPoint* point, uint32_t)
{
    if (!IsOpen())
        return false;
    if (!m_bounds.Contains(*point)) {
        ReleaseAll();
        m_box->SetState(false);
        DrawNow();
        return false;
    }
    const struct {
        CGUIButton* button;
        int message;
    } choices[] = {{m_cancel.get(), kLibraryMigratorPopupCancel},
                   {m_move.get(), kLibraryMigratorPopupMove},
                   {m_copy.get(), kLibraryMigratorPopupCopy}};
    for (const auto& choice : choices)
        if (choice.button->HitTest(point) && choice.button->GetState()) {
            // The tick counts only for Copy; with the box ticked, Move still sends 0.
            const intptr_t value = choice.message == kLibraryMigratorPopupCopy && m_box->GetState() ? 1 : 0;
            ReleaseAll();
            // Closing before sending lets a receiver open the popup again at once, as Receive
            // ignores requests while it is open.
            Close();
            SendAppMessage(choice.message, value, this);
            return false;
        }
    ReleaseAll();
    DrawNow();
    return false;
}

bool CGUILibraryMigratorPopup::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    if (key == kEscapeKey) {
        // Escape is Cancel: the migrator gets its answer and lets its queue go.
        ReleaseAll();
        Close();
        SendAppMessage(kLibraryMigratorPopupCancel, 0, this);
    } else {
        // Other keys change nothing in the popup and merely cause a redraw.
        DrawNow();
    }
    return true;
}

bool CGUILibraryMigratorPopup::CharInput(char16_t, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    DrawNow();
    return true;
}
