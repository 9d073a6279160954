/*
 * Keeps a vector of owned row items and one selected index, and places each row at the content top
 * plus its index times the row height. Clicks and arrow keys go through SetSelectedIndex, which
 * clamps, scrolls and notifies; Notify turns list events into the message ids the owner has set.
 * Renaming lays one embedded edit box over the selected row: BeginRename opens it, keys go to it
 * while m_editing is set, and FinishRename stores or drops its text. The content size is worked
 * out again at each draw, so inserting or removing a row need only mark the list dirty.
 */
#include "gui/gui_list_box.h"

#include "bus/message_dispatcher.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_scroll_bar.h"
#include "gui/keyboard_focus.h"

#include <algorithm>

namespace {

// Virtual key codes as macOS numbers them. They name physical keys, not characters, so they are
// compared with the key argument and not with the text.
constexpr uint16_t kKeyReturn = 36, kKeyEscape = 53, kKeyDelete = 51, kKeyForwardDelete = 117, kKeyDown = 125,
                   kKeyUp = 126;
// Indices into the colour manager's table, not colours themselves; Colour() looks them up.
constexpr int kRGBFocusSelectedBG = 14, kRGBUnselectedBG = 22, kRGBTextDividingLine = 45;

// Keeps the low 24 bits, so a table value of 0xFF336699 comes back as 0x336699.
uint32_t Colour(int index) { return CColorManager::GetColor(index) & 0xFFFFFF; }

}  // namespace

// ---- Items

CGUIListBoxItem::CGUIListBoxItem(const char16_t* text, int selectedColour, int colour, CGUIListBoxItemData* data,
                                 bool renamable)
    : m_text(text ? text : u""), m_selectedColour(selectedColour), m_colour(colour), m_data(data),
      m_renamable(renamable)
{
}

// Deleting null does nothing, so a row without data needs no test. Copying an item is disabled
// because a copy would delete the same data a second time.
CGUIListBoxItem::~CGUIListBoxItem() { delete m_data; }

bool CGUIListBoxItem::IsReadOnly() const
{
    const int type = m_data ? m_data->GetItemType() : 0;
    return type == 2 || type == 3;
}

// ---- The list

CGUIListBox::CGUIListBox()
{
    SetResizableHV(true, true);
    m_editor.SetFocus(true);
    m_editor.SetVisible(false);
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItem(this, true);
}

CGUIListBox::~CGUIListBox()
{
    // An open rename is cancelled while the rows still exist, so the cancel message goes out
    // before any item is deleted.
    if (m_editing)
        FinishRename(false);
    for (CGUIListBoxItem* item : m_items)
        delete item;
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveItem(this);
}

void CGUIListBox::SetNotifyMessage(int index, int id)
{
    // The bound matches both the size of m_notify and the Notify enum. Other indices are ignored.
    if (index >= 0 && index < 6)
        m_notify[index] = id;
}

void CGUIListBox::Notify(int which, int value)
{
    // An id of 0, the initial value, means the owner has not asked for this event.
    if (m_notify[which] != 0)
        SendAppMessage(m_notify[which], value, this);
}

CGUIListBoxItem* CGUIListBox::GetItemAt(int index) const
{
    // The selection may be -1 or lie past the end after a removal. This test turns both into null,
    // which GetSelectedItem relies on.
    return index >= 0 && index < GetItemCount() ? m_items[size_t(index)] : nullptr;
}

void CGUIListBox::AddItem(CGUIListBoxItem* item)
{
    if (!item)
        return;
    // The list owns the item from here on and deletes it in RemoveItem, RemoveAll or the
    // destructor.
    m_items.push_back(item);
    RecomputeSize();
    SetDirty(true);
}

void CGUIListBox::InsertItem(CGUIListBoxItem* after, CGUIListBoxItem* item)
{
    if (!item)
        return;
    // An item already in the list is taken out without being deleted, so this call also reorders.
    // With rows A, B, C, inserting A after C first leaves B, C and then gives B, C, A. A null
    // "after" means the front.
    auto self = std::find(m_items.begin(), m_items.end(), item);
    if (self != m_items.end())
        m_items.erase(self);
    // Looked up only after the erase, which would have invalidated an earlier iterator and shifted
    // the positions.
    auto at = after ? std::find(m_items.begin(), m_items.end(), after) : m_items.begin();
    if (after && at == m_items.end())
        return;
    m_items.insert(after ? at + 1 : at, item);
    SetDirty(true);
}

void CGUIListBox::RemoveItem(CGUIListBoxItem* item)
{
    auto at = std::find(m_items.begin(), m_items.end(), item);
    // An item that is not in the list is left alone and stays the caller's. One that is found is
    // deleted, so the caller's pointer is dead afterwards.
    if (at != m_items.end()) {
        m_items.erase(at);
        delete item;
    }
    SetDirty(true);
}

void CGUIListBox::RemoveAll()
{
    // Must come before the deletions: FinishRename looks up the selected item and notifies the
    // owner.
    if (m_editing)
        FinishRename(false);
    for (CGUIListBoxItem* item : m_items)
        delete item;
    m_items.clear();
    SetDirty(true);
}

// Returns the index of the first row whose text compares equal, so with duplicates the later ones
// are not found. Null text gives -1.
int CGUIListBox::FindItem(const char16_t* text) const
{
    if (!text)
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (WStrCmp(m_items[i]->GetText().c_str(), text) == 0)
            return static_cast<int>(i);
    return -1;
}

void CGUIListBox::SetSelectedIndex(int index, bool scrollIntoView)
{
    const int old = m_selected;
    m_selected = index;
    // An empty list reports -1 on every call, even when nothing was selected before.
    if (m_items.empty()) {
        m_selected = -1;
        Notify(kSelectionChanged, -1);
        return;
    }
    m_selected = std::clamp(index, 0, GetItemCount() - 1);
    // Choosing the current row again neither scrolls nor notifies. Calling ResetSelection first
    // sets the index to -1, so that the next choice counts as a change.
    if (m_selected == old)
        return;
    if (scrollIntoView) {
        const int top = m_bounds.top + m_selected * m_rowHeight;
        EnsureVisible(top, top + m_rowHeight);
    }
    SetDirty(true);
    Notify(kSelectionChanged, m_selected);
}

// Only stores the values; they take effect at the next RecomputeSize, which AddItem and
// DrawContent both call.
void CGUIListBox::SetMinSize(int width, int height)
{
    m_minWidth = width;
    m_minHeight = height;
}

void CGUIListBox::RecomputeSize()
{
    // The style has to be set before measuring, and it is the one DrawContent draws the labels in.
    // Ten rows of 17 make a height of 170, but a minimum height of 200 would win.
    SetTextStyle(1);
    int widest = 0;
    for (CGUIListBoxItem* item : m_items)
        widest = std::max(widest, GetTextWidth(item->GetText().c_str()));
    const int width = std::max(widest + m_textInset, m_minWidth);
    const int height = std::max(GetItemCount() * m_rowHeight, m_minHeight);
    m_bounds.right = m_bounds.left + width;
    m_bounds.bottom = m_bounds.top + height;
    UpdateScrollBars();
}

// The row drawn under the point: a click selects the row it lands on.
int CGUIListBox::RowAt(const GUIPoint* point) const { return (point->v - m_bounds.top) / m_rowHeight; }

// ---- Renaming

void CGUIListBox::PlaceEditor()
{
    // The edit box stops short of the vertical bar, if there is one. With content 200 wide, an
    // inset of 5 and a bar 15 wide, it is 180 wide.
    const int vertical = m_verticalBar ? m_verticalBar->GetBounds().Width() : 0;
    m_editor.SetBounds(m_bounds.left, m_bounds.top + m_selected * m_rowHeight,
                       m_bounds.Width() - m_textInset - vertical, m_rowHeight);
    m_editor.SetTextSize(m_rowHeight, m_bounds.Width() - m_textInset - vertical);
}

// Does nothing without a selected row. The list's renaming switch and the item's own flag are
// tested in DoubleClick, not here, so a direct call opens the editor on whichever row is selected.
void CGUIListBox::BeginRename()
{
    CGUIListBoxItem* item = GetSelectedItem();
    if (!item)
        return;
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->SetFocus(this);
    m_editing = true;
    PlaceEditor();
    m_editor.SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    m_editor.SetInputMode(CGUIEditBox::kAnyText);
    m_editor.SetText(item->GetText().c_str());
    m_editor.SetVisible(true);
    const int top = m_bounds.top + m_selected * m_rowHeight;
    EnsureVisible(top, top + m_rowHeight);
    SetDirty(true);
}

void CGUIListBox::FinishRename(bool accept)
{
    // Cleared before any message is sent, so a handler already sees the list as no longer editing.
    m_editing = false;
    m_editor.SetVisible(false);
    SetDirty(true);
    CGUIListBoxItem* item = GetSelectedItem();
    if (accept && !item)
        return;
    // Accepting an empty text counts as a cancel and leaves the old name. Otherwise the item is
    // updated before the message goes out, so a handler can read the new name from the row.
    if (accept && !m_editor.Text().empty()) {
        item->SetText(m_editor.Text().c_str());
        Notify(kRenameFinished, m_selected);
    } else {
        Notify(kRenameCancelled, m_selected);
    }
}

// ---- Mouse, wheel, keys

bool CGUIListBox::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    const int row = RowAt(point);
    // A press on another row ends the rename and keeps its text, but is used up by that: the
    // selection stays put until the next press.
    if (m_editing && row != m_selected) {
        FinishRename(true);
        return true;
    }
    // Blank space below the rows gives an index past the end, which the clamp turns into the last
    // row. With 3 rows of 17, a click 60 below the top gives 60 / 17 = 3 and selects row 2.
    SetSelectedIndex(row, false);
    return m_editor.MouseDown(point, modifiers);
}

bool CGUIListBox::MouseDrag(const GUIPoint* point) { return m_editor.MouseDrag(point); }

bool CGUIListBox::MouseUp(const GUIPoint* point, uint32_t) { return m_editor.MouseUp(point, 0); }

bool CGUIListBox::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_renamingAllowed)
        return true;
    const int row = RowAt(point);
    if (m_editing) {
        if (row == m_selected)
            return true;
        SetSelectedIndex(row, false);
        return m_editor.MouseDown(point, modifiers);
    }
    // Uses the selected row, not the one under the point; it is MouseDown that moves the
    // selection.
    CGUIListBoxItem* item = GetSelectedItem();
    if (item && item->IsRenamable()) {
        Notify(kRenameBegun, m_selected);
        BeginRename();
    }
    return true;
}

// Wheel scrolling is refused during a rename, so the row being edited stays in view.
bool CGUIListBox::VerticalWheel(const GUIPoint* point, int32_t delta)
{
    return !m_editing && CGUIScrolledWindow::VerticalWheel(point, delta);
}

bool CGUIListBox::HorizontalWheel(const GUIPoint* point, int32_t delta)
{
    return !m_editing && CGUIScrolledWindow::HorizontalWheel(point, delta);
}

bool CGUIListBox::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // While renaming, every key is consumed here, so arrows and delete act on the text and never
    // on the rows.
    if (m_editing) {
        if (key == kKeyReturn)
            FinishRename(true);
        else if (key == kKeyEscape)
            FinishRename(false);
        else
            m_editor.KeyDown(key, modifiers, text);
        return true;
    }
    switch (key) {
    case kKeyReturn:
        // The value can be -1 when nothing is selected, so the receiver has to check it.
        Notify(kActivate, m_selected);
        return false;
    // With 5 rows, Down on row 4 asks for 5, is clamped to 4 and stops as unchanged. From -1, Up
    // asks for -2 and lands on row 0.
    case kKeyDown:
    case kKeyUp:
        // The move is clamped to the rows: past either end nothing changes and nothing is sent, while
        // no selection or one left past the end by a removal comes back onto the list.
        SetSelectedIndex(m_selected + (key == kKeyDown ? 1 : -1), true);
        return true;
    case kKeyDelete:
    case kKeyForwardDelete:
        if (modifiers & kModControl)
            Notify(kDelete, m_selected);
        return false;
    default:
        return false;
    }
}

bool CGUIListBox::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (m_editing)
        m_editor.CharInput(character, modifiers, text);
    return true;
}

void CGUIListBox::Update()
{
    // The edit box is drawn from DrawContent, so its dirty state must become the list's, or typed
    // text would wait for some other redraw.
    const bool barDirty =
        (m_verticalBar && m_verticalBar->IsDirty()) || (m_horizontalBar && m_horizontalBar->IsDirty());
    if (barDirty || (m_editing && m_editor.IsDirty()))
        SetDirty(true);
}

// ---- Drawing

void CGUIListBox::DrawContent(const CBigRect& rect)
{
    PushClipRect(&rect);
    FillRectWithColour(rect, Colour(kRGBUnselectedBG));
    // Insertions, removals, renames and a new minimum size leave the bounds stale until here, and
    // the row range below depends on them.
    RecomputeSize();
    const int rows = m_rowHeight > 0 ? m_bounds.Height() / m_rowHeight : 0;
    // Only rows touching the rectangle are drawn. With rows of 17 and a rectangle from 40 to 100
    // below the top, first is 2 and last is 100 / 17 + 1 = 6, so rows 2 to 5 are drawn. The
    // minimum height can make room for more rows than there are items, hence the final limit by
    // item count.
    const int first = std::clamp((rect.top - m_bounds.top) / m_rowHeight, 0, rows);
    const int last = std::min(std::clamp((rect.bottom - m_bounds.top) / m_rowHeight + 1, 0, rows), GetItemCount());
    SetTextStyle(1);
    for (int i = first; i < last; ++i) {
        CGUIListBoxItem* item = m_items[size_t(i)];
        const int top = m_bounds.top + i * m_rowHeight;
        const CBigRect row(m_bounds.left, top, m_bounds.left + std::min(m_bounds.Width(), 32767), top + m_rowHeight);
        const bool selected = i == m_selected;
        const uint32_t background = Colour(selected ? kRGBFocusSelectedBG : kRGBUnselectedBG);
        FillRectWithColour(row, background);
        RGBColor fore, back;
        IntToRGBColor(&fore, Colour(selected ? item->GetSelectedColour() : item->GetColour()));
        IntToRGBColor(&back, background);
        SetColors(&fore, &back);
        std::u16string label = item->GetText();
        if (item->IsReadOnly())
            label += u" (read only)";
        DrawTextInRect(CBigRect(row.left + m_textInset, row.top, row.right, row.bottom), label.c_str(), 5);
    }
    // The row loop changes the pen colours, so the lines get their own pass with one colour. Each
    // lies on the last pixel line of its row: row 0 of height 17 has it at 16.
    RGBColor line;
    IntToRGBColor(&line, Colour(kRGBTextDividingLine));
    SetForeColor(line);
    for (int i = first; i < last; ++i) {
        const int y = m_bounds.top + (i + 1) * m_rowHeight - 1;
        MovePenTo(m_view.left, y);
        DrawLineTo(m_view.right - 1, y);
    }
    if (m_editing) {
        // RecomputeSize may have changed the width since the rename began, so the box is placed
        // again, then drawn over its row.
        PlaceEditor();
        m_editor.Draw();
    }
    PushClipRect(nullptr);
    SetDirty(false);
}

// ---- The scrollable form

CGUIListBoxScrollable::CGUIListBoxScrollable() : CGUIPanel(CBigRect(0, 0, 24, 24)) { Init(); }

CGUIListBoxScrollable::CGUIListBoxScrollable(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUIPanel(CBigRect(0, 0, 24, 24))
{
    // Comes first so that the list is already the panel's content when the attributes are applied.
    Init();
    CGUIListBoxScrollable::SetAttributes(count, names, values);
}

void CGUIListBoxScrollable::Init()
{
    SetResizableHV(true, true);
    SetForwarding(kFwdUpdate, true);
    EnableVerticalScrollBar(true);
    SetContent(&m_list);
    m_list.SetVisible(true);
}

// m_list is destroyed before the CGUIPanel base, so the panel must let go of it here or it would
// be left holding a dead pointer.
CGUIListBoxScrollable::~CGUIListBoxScrollable() { SetContent(nullptr); }

void CGUIListBoxScrollable::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    CGUIElement::SetAttributes(count, names, values);
    ParseAttributes(count, names, values);
}

void CGUIListBoxScrollable::SetSize(int32_t width, int32_t height)
{
    CGUIPanel::SetSize(width, height);
    // The list's minimum is the panel's free area, so a short list still fills it. At 300 by 200
    // with both bars visible and 15 thick, that is 285 by 185; without a horizontal bar the full
    // size is used.
    int w = width, h = height;
    if (GetHorizontalScrollBar()) {
        if (GetVerticalScrollBar() && GetVerticalScrollBar()->IsVisible())
            w -= GetVerticalScrollBar()->GetBounds().Width();
        if (GetHorizontalScrollBar()->IsVisible())
            h -= GetHorizontalScrollBar()->GetBounds().Height();
    }
    m_list.SetMinSize(w, h);
}
