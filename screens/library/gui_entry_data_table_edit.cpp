// In-place cell editing of the entry table: the edit box over a cell, Return, Escape, Tab and the
// Control-arrow moves, and the confirmation asked before an edit of several records.

#include "bus/app_message_ids.h"
#include "foundation/wstr.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_edit_box.h"
#include "library/entry_data_table.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// These are macOS virtual key codes, which name a physical key, so the keyboard layout does not
// change them.
constexpr uint16_t kKeyTab = 48;
constexpr uint16_t kKeyLeft = 123;
constexpr uint16_t kKeyRight = 124;
constexpr uint16_t kKeyDown = 125;
constexpr uint16_t kKeyUp = 126;

// Command counts as Control here, so either one turns an arrow key into a move of the edit.
bool Control(uint16_t modifiers) { return (modifiers & (kModControl | kModCommand)) != 0; }

}  // namespace

// Takes the first column, in the model's order, whose field CanEditField accepts for the first
// selected row. Returns 0 when nothing is selected or no column can be edited.
int CGUIEntryDataTable::DefaultEditColumn()
{
    CGUIEntryData* row = FirstSelected();
    if (!row)
        return 0;
    for (const EntryTableColumn& column : CopyColumns())
        if (CanEditField(row->EditFieldForColumn(column.id)))
            return column.id;
    return 0;
}

// In the tile views a labelled line's box covers its value, after the label "name:" as the tile
// draws it; the title and artist lines have no label.
int CGUIEntryDataTable::TileLabelWidth(int columnId, int fieldId) const
{
    if (!IsTileMode(m_viewMode) || fieldId == kFieldTitle || fieldId == kFieldArtist)
        return 0;
    const char16_t* name = GetEntryFieldName(columnId);
    // A column without a name draws no label, so its box starts at the line's left edge.
    return name && *name ? CGUIEntryData::TileValueOffset(columnId) : 0;
}

// Finds the box's rectangle. Without cellRect it walks the columns as the row lays them out and
// answers relative to the row's corner, so callers add the row's position. It fails for a column
// the model does not list.
bool CGUIEntryDataTable::GetEditRect(CBigRect* out, CGUIEntryData* row, int columnId, int fieldId,
                                     const CBigRect* cellRect)
{
    if (!columnId || !fieldId || !row || !row->GetEntry())
        return false;
    const EntryTableColumns columns = CopyColumns();
    auto it = std::find_if(columns.begin(), columns.end(),
                           [columnId](const EntryTableColumn& c) { return c.id == columnId; });
    if (it == columns.end())
        return false;
    const int label = TileLabelWidth(columnId, fieldId);
    CBigRect cell;
    if (cellRect) {
        cell = *cellRect;
    } else {
        // x sums the widths of the columns passed: after columns 40 and 200 wide, the third starts
        // at 240. The line counter does the same downwards for the modes that stack their fields.
        int x = 0, line = 0;
        bool found = false;
        for (const EntryTableColumn& c : columns) {
            CBigRect r;
            const bool has = CGUIEntryData::GetCellRect(&r, c, m_viewMode, line, x, m_tile);
            if (c.id == columnId) {
                // The column has no cell in this view mode, so there is nothing to edit over.
                if (!has)
                    return false;
                cell = r;
                found = true;
                break;
            }
            // List-like modes count a line for each column; the other modes count one only for
            // optional columns besides title and artist.
            if (IsListLikeMode(m_viewMode) || (c.optional && c.id != kFieldTitle && c.id != kFieldArtist))
                ++line;
            x += c.width;
        }
        if (!found)
            return false;
    }
    int minimum = 0;
    if (m_model)
        if (CEntryDataColumn* column = m_model->GetColumn(columnId))
            minimum = column->GetMinWidth();
    // A tile cell 100 wide with a label of 30 leaves 70. If the column's minimum is 90, the box is
    // 90 wide and reaches 20 past the cell.
    int w = cell.Width() - (IsTileMode(m_viewMode) ? label : 0);
    w = std::max(w, minimum);
    *out = CBigRect(cell.left + label, cell.top, cell.left + label + w, cell.bottom);
    return true;
}

// On failure m_editRowIndex keeps its former value.
bool CGUIEntryDataTable::LocateEditRow(CGUIEntryData* row)
{
    // The shown rows change only on the main thread, which this runs on.
    const int index = IndexOfDisplayRow(row);
    if (index >= 0)
        m_editRowIndex = index;
    return index >= 0;
}

void CGUIEntryDataTable::BeginEdit(CGUIEntryData* row, int columnId, int fieldId, const CBigRect* cellRect)
{
    // An edit still open is dropped without storing; a caller that wants its text kept ends it
    // with accept first.
    if (m_editBox)
        EndEdit(false, true);
    if (!row || !row->GetEntry())
        return;
    CBigRect rect;
    if (!cellRect) {
        if (!LocateEditRow(row))
            return;
        CBigRect rowRect;
        GetRowRect(m_editRowIndex, &rowRect);
        if (!GetEditRect(&rect, row, columnId, fieldId, nullptr))
            return;
        // GetEditRect answered relative to the row; the box needs the row's own position added.
        rect.Offset(rowRect.left, rowRect.top);
    } else {
        rect = *cellRect;
        // A rectangle passed in covers the whole cell, label included, so the label is skipped
        // here; GetEditRect does it in the other branch.
        rect.left += TileLabelWidth(columnId, fieldId);
        LocateEditRow(row);
    }
    // Only the left edge moves, so the box gets 16 narrower: 100 to 180 becomes 116 to 180.
    if (columnId == 41 && fieldId == 41)
        rect.left += 16;
    if (IsListLikeMode(m_viewMode) && columnId == kFieldBPMRounded)
        rect.right += 10;
    m_editBox = std::make_unique<CGUIEditBox>();
    // The shift above can use up a narrow cell: one 12 wide would end at -4, and is held at 1.
    m_editBox->SetBounds(rect.left, rect.top, std::max(1, rect.Width()), std::max(1, rect.Height()));
    m_editBox->SetColors(LibraryColour(u"kRGBSongFocusSelectedText"), LibraryColour(u"kRGBSongUnselectedBG"),
                         LibraryColour(u"kRGBTextDividingLine"), LibraryColour(u"kRGBSongUnselectedBG"),
                         LibraryColour(u"kRGBSongUnselectedBG"), LibraryColour(u"kRGBSongFocusSelectedBG"));
    m_editBox->SetFont(10);
    m_editEntry = row->GetEntry();
    m_editFieldId = fieldId;
    m_editColumnId = columnId;
    m_editRow = row;
    if (const char16_t* text = m_editEntry->GetText(fieldId))
        m_editBox->SetText(text);
    if (columnId == kFieldBPMRounded)
        m_editBox->SetInputMode(CGUIEditBox::kNumberWithScaling);
    // The cell is scrolled into view, horizontally and then vertically.
    CBigRect rowRect;
    // Sideways the box's own edges are brought into view, vertically the whole row.
    GetRowRect(m_editRowIndex, &rowRect);
    EnsureVisibleHorizontal(rect.left, rect.right);
    EnsureVisible(rowRect.top, rowRect.bottom);
    m_editBox->SetDirty(true);
    SetDirty(true);
}

// Closes the box but leaves m_editRow, m_editRowIndex and the field and column ids set:
// EditNextField and the Control-arrow moves read them after the edit has ended.
void CGUIEntryDataTable::FinishEditBox()
{
    if (m_editBox) {
        m_editBox->Clear();
        // Deleted at the next pending-work pass: the box may be inside its own key handling now.
        m_retiredEditBox = std::move(m_editBox);
    }
    InvalidateColumnFit();
    InvalidateScrollRange();
    SetDirty(true);
    m_editEntry = nullptr;
}

void CGUIEntryDataTable::EndEdit(bool accept, bool confirm)
{
    if (!m_editBox) {
        m_editEntry = nullptr;
        return;
    }
    if (accept && m_editEntry && m_editFieldId) {
        // The box stays open while the question is up. AnswerConfirmation comes back with confirm
        // false, so it is not asked twice.
        if (confirm && m_selection.size() > 1) {
            ConfirmMultiEdit(1);
            return;
        }
        const std::u16string text = m_editBox->Text();
        StoreEdit(text.c_str());
    }
    FinishEditBox();
}

void CGUIEntryDataTable::StoreEdit(const char16_t* text)
{
    if (!m_model)
        return;
    // The loop runs over a copy, so it stays valid if a store changes the selection.
    const std::vector<CGUIEntryData*> selection = m_selection;
    for (CGUIEntryData* row : selection)
        if (CEntry* entry = row->GetEntry())
            m_model->SetEntryText(entry, m_editFieldId, text);
}

void CGUIEntryDataTable::ConfirmMultiEdit(int kind)
{
    // The record lives on this stack and only its address is sent, so it is good only until this
    // method returns.
    CGUIConfirmationText record{};
    WStrPrintf(record.lines[0], 255, u"Are you sure you want to edit %d tags?", int(m_selection.size()));
    record.lines[1][0] = 0;
    // Set before the message goes out, so an answer that arrives during the send already finds its
    // kind.
    m_confirmKind = kind;
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&record), this);
}

void CGUIEntryDataTable::AnswerConfirmation(bool yes)
{
    const int kind = m_confirmKind;
    m_confirmKind = 0;
    if (kind != 1)
        return;
    // A "no" drops the text but still closes the box, and the move the key asked for follows
    // either way.
    EndEdit(yes, false);
    // The waiting key is copied and cleared first, so it cannot be replayed by a later answer.
    const uint16_t key = m_pendingKey, modifiers = m_pendingKeyModifiers;
    m_pendingKey = m_pendingKeyModifiers = 0;
    if (key == kKeyTab) {
        EditNextField((modifiers & kModShift) != 0);
    } else if (Control(modifiers) && (key == kKeyLeft || key == kKeyRight)) {
        EditNextField(key == kKeyLeft);
    } else if (Control(modifiers) && (key == kKeyUp || key == kKeyDown)) {
        // With the edit on row 4, Down selects row 5 and Up row 3. If that leaves nothing
        // selected, BeginEdit gets null and opens no box.
        SelectIndex(m_editRowIndex + (key == kKeyDown ? 1 : -1));
        BeginEdit(FirstSelected(), m_editColumnId, m_editFieldId, nullptr);
    }
}

// Moves an open box back over its cell after the layout has changed. When the cell has no
// rectangle, the box keeps its old bounds.
void CGUIEntryDataTable::PlaceEditBox()
{
    if (!m_editBox)
        return;
    CGUIEntryData* row = FirstSelected();
    if (!row || !row->GetEntry())
        return;
    CBigRect rowRect, rect;
    GetRowRect(m_editRowIndex, &rowRect);
    if (!GetEditRect(&rect, row, m_editColumnId, m_editFieldId, nullptr))
        return;
    rect.Offset(rowRect.left, rowRect.top);
    m_editBox->SetBounds(rect.left, rect.top, std::max(1, rect.Width()), std::max(1, rect.Height()));
}

// Moves the edit to the next editable cell of the same row. Going backwards is the same walk over
// the reversed columns.
void CGUIEntryDataTable::EditNextField(bool backwards)
{
    if (!m_editFieldId || !m_editRow)
        return;
    EntryTableColumns columns = CopyColumns();
    if (backwards)
        std::reverse(columns.begin(), columns.end());
    // The targets start as the present cell, so when no editable column follows, the same cell
    // opens again.
    int targetColumn = m_editColumnId, targetField = m_editFieldId;
    bool passed = false;
    for (const EntryTableColumn& column : columns) {
        const int field = m_editRow->EditFieldForColumn(column.id);
        // With columns title, length and artist and an edit on title, the walk passes title, skips
        // length if it cannot be edited, and stops at artist.
        if (!passed) {
            passed = field == m_editFieldId;
            continue;
        }
        if (CanEditField(field)) {
            targetColumn = column.id;
            targetField = field;
            break;
        }
    }
    BeginEdit(m_editRow, targetColumn, targetField, nullptr);
}

bool CGUIEntryDataTable::EditKeyDown(uint16_t key, uint16_t modifiers, const char16_t* text, bool* handled)
{
    *handled = true;
    // Counted before EndEdit, since storing can change the selection.
    const size_t selected = m_selection.size();
    // A key that ends the edit with a question (several tracks, or a BPM) moves the edit once the
    // question is answered; the box stays meanwhile.
    // An edit refused as a whole (every selected track locked) leaves nothing selected: it moves
    // nowhere, so no box opens over a row the next Return would not store into.
    if (key == kKeyTab) {
        EndEdit(true, true);
        if (selected == 1 && !m_confirmKind && !m_selection.empty())
            EditNextField((modifiers & kModShift) != 0);
        return true;
    }
    if (Control(modifiers) && (key == kKeyLeft || key == kKeyRight)) {
        EndEdit(true, true);
        // Unlike Tab, this also moves with nothing selected, as EditNextField works from
        // m_editRow.
        if (selected <= 1 && !m_confirmKind && m_selection.size() == selected)
            EditNextField(key == kKeyLeft);
        return true;
    }
    if (Control(modifiers) && (key == kKeyUp || key == kKeyDown)) {
        EndEdit(true, true);
        if (selected != 1 || m_confirmKind || m_selection.empty())
            return true;
        // Copied before the selection moves, so the new box opens on the same column and field one
        // row away.
        const int column = m_editColumnId, field = m_editFieldId;
        PutCursorOnSelection();
        SelectIndex(m_editRowIndex + (key == kKeyDown ? 1 : -1));
        BeginEdit(FirstSelected(), column, field, nullptr);
        return true;
    }
    // The key may close this box from inside its own handler. FinishEditBox then only retires it,
    // so the pointer stays valid and comparing it with m_editBox tells whether it closed.
    CGUIEditBox* box = m_editBox.get();
    if (box->KeyDown(key, modifiers, text)) {
        if (box == m_editBox.get() && box->IsDirty())
            SetDirty(true);
        return true;
    }
    // Return and Escape reach the table as messages (the box may be closed by now); an ordinary key
    // the box does not take goes on to the table keys.
    const bool closed = box != m_editBox.get();
    *handled = closed;
    return closed;
}
