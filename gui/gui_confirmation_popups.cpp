/*
 * Runs a colour grid and a yes/no question, both shown as modal popups over the window. A click on
 * the grid toggles its popup window, swaps the modal element and redraws, then turns the point
 * into a cell, stores that cell's colour and sends the select message. The question opens when an
 * application message brings its text, which is copied before the box is centred and shown. A key
 * or character then goes to Answer as yes or no, and colours are cached until a colour update
 * message has them read again.
 */
#include "gui/gui_confirmation_popups.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"

#include <algorithm>

// ---- CGUIColorPicker

CGUIColorPicker::CGUIColorPicker(int columns, int rows)
    : m_columns(std::max(0, columns)), m_rows(std::max(0, rows)), m_colours(size_t(m_columns) * m_rows, 0xFFFFFF)
{
    // The extra 2 pixels close the grid with the same gap each cell has at its left and top: 8
    // columns by 2 rows give 8 * 22 + 2 = 178 by 2 * 14 + 2 = 30.
    CGUIElement::SetBounds(0, 0, m_columns * kCellWidth + 2, m_rows * kCellHeight + 2);
    m_popup.SetOwner(this);
}

// If the grid is still open, the earlier modal element is put back, since the hook would otherwise
// keep pointing at m_popup, which dies with this object.
CGUIColorPicker::~CGUIColorPicker()
{
    if (m_popup.IsOpen())
        GetGUIHooks().SetModalElement(m_previousModal);
}

void CGUIColorPicker::SetPosition(int x, int y)
{
    // MouseDown finds the cell from m_popupRect but places the swatch from m_bounds, so both must
    // hold the same rectangle.
    CGUIElement::SetBounds(x, y, m_columns * kCellWidth + 2, m_rows * kCellHeight + 2);
    m_popupRect = m_bounds;
}

void CGUIColorPicker::SetColor(int column, int row, uint32_t rgb)
{
    if (column >= 0 && column < m_columns && row >= 0 && row < m_rows)
        m_colours[size_t(row) * m_columns + column] = rgb & 0xFFFFFF;
}

uint32_t CGUIColorPicker::GetColor(int column, int row) const
{
    // A cell outside the grid reads as 0, which a caller cannot tell from a black swatch.
    if (column < 0 || column >= m_columns || row < 0 || row >= m_rows)
        return 0;
    return m_colours[size_t(row) * m_columns + column];
}

bool CGUIColorPicker::MouseDown(const GUIPoint* point, uint32_t)
{
    m_pressed = false;
    if (!m_popup.IsOpen()) {
        m_popup.Open(m_popupRect);
        // The replaced modal element is kept for the closing click or the destructor to restore.
        m_previousModal = GetGUIHooks().SetModalElement(&m_popup);
    } else {
        m_popup.Close();
        GetGUIHooks().SetModalElement(m_previousModal);
    }
    BeginWindowDrawing();
    Draw();
    EndWindowDrawing();
    FlushDrawing();
    // The pick depends on the point alone, so it runs after opening as well as after closing.
    if (!m_popupRect.Contains(*point))
        return false;
    const int column = (point->h - m_popupRect.left) / kCellWidth;
    const int row = (point->v - m_popupRect.top) / kCellHeight;
    // The closing gap belongs to no cell: with 8 columns, offset 176 gives 176 / 22 = 8, one past
    // the last column.
    if (column >= m_columns || row >= m_rows)
        return true;
    const int left = m_bounds.left + column * kCellWidth + 2, top = m_bounds.top + row * kCellHeight + 2;
    const CBigRect swatch(left, top, left + kCellWidth - 2, top + kCellHeight - 2);
    // A point in the gap between swatches picks nothing: offset 23 falls in column 1, whose swatch
    // starts at 1 * 22 + 2 = 24.
    if (swatch.Contains(*point)) {
        // The colour must be stored before the message goes out, because the message carries 0 and
        // the receiver has to ask GetSelectedColor.
        m_picked = GetColor(column, row);
        SendAppMessage(m_selectMessage, 0, this);
    }
    return true;
}

bool CGUIColorPicker::MouseDrag(const GUIPoint* point)
{
    if (m_popupRect.Contains(*point) && m_popup.IsOpen())
        m_pressed = true;
    return false;
}

// A release after a drag over the open grid acts as a second click, which closes it and picks the
// swatch there. MouseDown clears m_pressed, so a press without such a drag leaves the release
// without effect.
bool CGUIColorPicker::MouseUp(const GUIPoint* point, uint32_t) { return m_pressed ? MouseDown(point, 0) : false; }

void CGUIColorPicker::Draw()
{
    if (m_popup.IsOpen()) {
        CGUIPopupWindow::PushClip(&m_popup);
        FillRectWithColour(m_popupRect, 0xFFFFFF);
        for (int row = 0; row < m_rows; ++row)
            for (int column = 0; column < m_columns; ++column) {
                const int left = m_bounds.left + column * kCellWidth + 2, top = m_bounds.top + row * kCellHeight + 2;
                FillRectWithColour(CBigRect(left, top, left + kCellWidth - 2, top + kCellHeight - 2),
                                   GetColor(column, row));
            }
        CGUIPopupWindow::PopClip();
    }
    SetDirty(false);
}

// ---- CGUIConfirmationPopupWindow

CGUIConfirmationPopupWindow::CGUIConfirmationPopupWindow()
    : CGUIModalQuestion(300, 100, u"bConfirmation_Yes_OFF.png", u"bConfirmation_Yes_ON.png",
                        u"bConfirmation_No_OFF.png", u"bConfirmation_No_ON.png", u"kRGBPanelBackground")
{
    m_no->SetMomentary(true);
    m_yes->SetMomentary(true);
    ReadColours();
    RegisterForAppMessage(kPopupLibraryEditConfirmation, this);
    RegisterForAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, this);
    RegisterForAppMessage(kUpdateColors, this);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItemFirst(this, true);
}

CGUIConfirmationPopupWindow::~CGUIConfirmationPopupWindow()
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveItem(this);
    UnregisterFromAppMessage(kPopupLibraryEditConfirmation, this);
    UnregisterFromAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, this);
    UnregisterFromAppMessage(kUpdateColors, this);
}

void CGUIConfirmationPopupWindow::ReadColours()
{
    m_inner = CColorManager::GetColor(2) & 0xFFFFFF;
    m_outer = CColorManager::GetColor(0) & 0xFFFFFF;
    m_text = CColorManager::GetColor(1) & 0xFFFFFF;
}

bool CGUIConfirmationPopupWindow::Receive(int message, intptr_t value, void*)
{
    if (message == kPopupLibraryEditConfirmation) {
        // A question already showing keeps its text; the new one is dropped although the message
        // counts as handled.
        if (IsOpen())
            return true;
        if (!gLayoutManager)
            return false;
        // The question comes as a record of two bounded lines; a missing record asks nothing.
        const auto* text = MessageObject<const CGUIConfirmationText>(value);
        if (!text)
            return false;
        for (int i = 0; i < 2; ++i) {
            const char16_t* line = text->lines[i];
            // The search stops after 255 units, so a line without a terminator gives length 255
            // and is cut to 254.
            const size_t length = std::find(line, line + 255, u'\0') - line;
            m_lines[i].assign(line, std::min<size_t>(length, 254));
            m_hasLines[i] = true;
        }
        OpenCentred();
        return true;
    }
    if (message == kPopupLibraryEditConfirmationIsPoppedUp) {
        // Here the value is the address of a bool that receives the answer.
        if (!value)
            return false;
        *MessageObject<bool>(value) = IsOpen();
        return true;
    }
    if (message == kUpdateColors) {
        ReadColours();
        SetDirty(true);
    }
    return false;
}

void CGUIConfirmationPopupWindow::SetRect(const CBigRect& rect)
{
    const int w = rect.Width(), h = rect.Height();
    const CBigRect yes = m_yes->GetBounds();
    // Both buttons are centred on a line three quarters down, using the height of Yes. In a 300 by
    // 100 box at the origin that line is y = 75, Yes ends at x = 142 and No starts at x = 158.
    const int top = h * 3 / 4 + rect.top - yes.Height() / 2;
    m_yes->MoveTo(rect.left + w / 2 - yes.Width() - 8, top);
    m_no->MoveTo(rect.left + w / 2 + 8, top);
    CGUIModalQuestion::SetRect(rect);
}

void CGUIConfirmationPopupWindow::GetFrameColours(uint32_t* border, uint32_t* inside)
{
    *border = m_outer;
    *inside = m_inner;
}

void CGUIConfirmationPopupWindow::DrawQuestion()
{
    SetTextStyle(1);
    RGBColor fore;
    IntToRGBColor(&fore, m_text);
    SetColors(&fore, nullptr);
    const int w = m_bounds.Width(), h = m_bounds.Height();
    for (int i = 0; i < 2; ++i) {
        // An empty first line does not move the second one up, as the position comes from the
        // index: at height 100 the lines start at 33 - 8 = 25 and 25 + 17 = 42.
        if (!m_hasLines[i] || m_lines[i].empty())
            continue;
        const int width = GetTextWidth(m_lines[i].c_str());
        const int left = m_bounds.left + w / 2 - width / 2;
        const int top = m_bounds.top + h / 3 - 8 + 17 * i;
        DrawTextInRect(CBigRect(left, top, left + width + 2, top + 17), m_lines[i].c_str(), 5);
    }
}

bool CGUIConfirmationPopupWindow::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    // While closed, the key is reported as not handled and no answer is given.
    if (!IsOpen())
        return false;
    Answer(key == 36);
    DrawNow();
    return true;
}

bool CGUIConfirmationPopupWindow::CharInput(char16_t character, uint16_t, const char16_t*)
{
    if (!IsOpen())
        return false;
    Answer(character == u'Y' || character == u'y');
    DrawNow();
    return true;
}
