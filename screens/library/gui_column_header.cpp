/*
 * Paints a table's header band and turns mouse input on it into column resizes, moves and sort
 * clicks. MouseDown records which cell or divider was hit, MouseDrag acts on that record, and
 * MouseUp finishes the gesture and clears it. Cells hold counted references to the model's columns
 * and read their widths from them, so a changed width shows only after LayoutCells has recomputed
 * the bounds. SyncWithModel follows the model's order, while MoveCell changes the order here and
 * announces it by message.
 */
#include "screens/library/gui_column_header.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/drawing.h"
#include "gui/gui_popup_menu.h"
#include "library/entry_data_table.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The columns of the model, in order, with a reference each (released by the caller).
std::vector<CEntryDataColumn*> ModelColumns(CEntryDataTable* model)
{
    std::vector<CEntryDataColumn*> out;
    if (!model)
        return out;
    CContainerList* list = model->GetColumns();
    list->Lock();
    for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
        auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
        // The reference is taken under the list's lock, so a column dropped from the list after
        // Unlock stays alive until the caller passes the result to ReleaseAll.
        column->AddRef();
        out.push_back(column);
    }
    list->Unlock();
    return out;
}

void ReleaseAll(const std::vector<CEntryDataColumn*>& columns)
{
    for (CEntryDataColumn* column : columns)
        column->Release();
}

}  // namespace

// ---- CGUIEntryDataColumn

CGUIEntryDataColumn::CGUIEntryDataColumn(CEntryDataColumn* column) : m_column(column)
{
    if (m_column)
        m_column->AddRef();
}

CGUIEntryDataColumn::~CGUIEntryDataColumn()
{
    if (m_column)
        m_column->Release();
}

int32_t CGUIEntryDataColumn::GetLayoutWidth() { return m_column ? m_column->GetMinWidth() : 0; }

int CGUIEntryDataColumn::GetModelWidth() const { return m_column ? m_column->GetWidth() : 0; }

void CGUIEntryDataColumn::MeasureTitle()
{
    if (!m_column)
        return;
    const char16_t* name = m_column->GetName();
    const int title = name && *name ? LibraryTextWidth(name, 10) : 8;
    // The extra 8 is the 4 px Draw leaves clear on each side of the text: a 40 px title gives 48,
    // a missing or empty name 16.
    m_column->SetMinWidth(title + 8);
    m_measured = true;
}

void CGUIEntryDataColumn::Draw()
{
    SetDirty(false);
    if (!m_measured || !m_column)
        return;
    SetTextStyle(10);
    const bool sort = m_column->IsSortColumn();
    const uint32_t background = LibraryColour(sort ? u"kRGBTitleBarSelectedBG" : u"kRGBTitleBarBG");
    const uint32_t text = LibraryColour(sort ? u"kRGBSelectedTitleBarText" : u"kRGBTitleBarText");
    const uint32_t divider = LibraryColour(u"kRGBTitleBarDivider");
    const CBigRect& b = m_bounds;
    FillLibraryRect(b, background);
    if (m_column->GetId() != kColumnStatusIcons)
        DrawLibraryVLine(b.left, b.top, b.bottom - 1, divider);
    if (const char16_t* name = m_column->GetName())
        DrawLibraryText(CBigRect(b.left + 4, b.top - 1, b.right - 4, b.bottom - 1), name, text);
    DrawLibraryVLine(b.right, b.top, b.bottom - 1, divider);
}

// ---- CGUIColumnHeader

CGUIColumnHeader::CGUIColumnHeader(CGUIEntryDataTable* table, CEntryDataTable* model) : m_table(table), m_model(model)
{
    // With m_cells still empty this makes and measures a cell for each model column; a null model
    // gives none.
    SyncWithModel();
}

CGUIColumnHeader::~CGUIColumnHeader()
{
    for (CGUIEntryDataColumn* cell : m_cells)
        delete cell;
}

int CGUIColumnHeader::GetHeaderHeight() const { return LibraryRowHeight() - 2; }

// List modes use the model's width, which the user can drag; the others use the title's minimum
// width. Layout, total width and painting all ask here and so stay in step.
int CGUIColumnHeader::CellWidth(CGUIEntryDataColumn* cell) const
{
    return IsListMode() ? cell->GetModelWidth() : cell->GetLayoutWidth();
}

void CGUIColumnHeader::SyncWithModel()
{
    const std::vector<CEntryDataColumn*> columns = ModelColumns(m_model);
    std::vector<CGUIEntryDataColumn*> cells;
    cells.reserve(columns.size());
    for (CEntryDataColumn* column : columns) {
        auto it = std::find_if(m_cells.begin(), m_cells.end(),
                               [column](CGUIEntryDataColumn* c) { return c && c->GetColumn() == column; });
        if (it != m_cells.end()) {
            // Reusing the cell keeps its measured state and any press on it. Its old slot is
            // nulled so that the delete loop below frees only cells whose column is gone.
            cells.push_back(*it);
            *it = nullptr;
        } else {
            auto* cell = new CGUIEntryDataColumn(column);
            cell->MeasureTitle();
            cells.push_back(cell);
        }
    }
    for (CGUIEntryDataColumn* cell : m_cells) {
        // A later drag or release would otherwise use the deleted cell.
        if (cell == m_pressed)
            m_pressed = nullptr;
        delete cell;
    }
    m_cells.swap(cells);
    // Released only now, when each cell, new or reused, holds a reference of its own.
    ReleaseAll(columns);
    LayoutCells();
}

// Places the cells edge to edge from the header's left: widths 100 and 50 from x = 10 give cells
// at 10 and 110. Call it after a change to the order, the widths or the header's position.
void CGUIColumnHeader::LayoutCells()
{
    int x = m_bounds.left;
    const int h = GetHeaderHeight();
    for (CGUIEntryDataColumn* cell : m_cells) {
        const int w = CellWidth(cell);
        cell->SetBounds(x, m_bounds.top, w, h);
        x += w;
    }
    SetDirty(true);
}

// Renews the minimum widths only; the cell bounds stay as they are until LayoutCells runs.
void CGUIColumnHeader::RemeasureCells()
{
    for (CGUIEntryDataColumn* cell : m_cells)
        cell->MeasureTitle();
}

void CGUIColumnHeader::PlaceAt(int x, int y, int viewWidth)
{
    // The header covers at least the view: columns totalling 301 in a 500 px view give 500, and
    // Draw fills the rest.
    const int width = std::max(GetTotalWidth(), viewWidth);
    SetHeaderRect(CBigRect(x, y, x + width, y + GetHeaderHeight()));
}

void CGUIColumnHeader::SetHeaderRect(const CBigRect& rect)
{
    SetBounds(rect.left, rect.top, std::max(1, rect.Width()), rect.Height());
    LayoutCells();
}

int CGUIColumnHeader::GetTotalWidth()
{
    // Starts at 1 to make room for the last cell's right divider, so widths 100 and 50 give 151.
    int total = 1;
    for (CGUIEntryDataColumn* cell : m_cells)
        total += CellWidth(cell);
    return total;
}

// Reports the model's width in every display mode, even where the cells are laid out at their
// minimum width.
int CGUIColumnHeader::GetColumnWidth(int fieldId)
{
    for (CGUIEntryDataColumn* cell : m_cells)
        if (cell->GetColumn() && cell->GetColumn()->GetId() == fieldId)
            return cell->GetModelWidth();
    return 0;
}

void CGUIColumnHeader::SetDisplayMode(int mode)
{
    if (mode != m_displayMode) {
        m_displayMode = mode;
        LayoutCells();
    }
}

void CGUIColumnHeader::AddColumn(CEntryDataColumn* column)
{
    if (!column)
        return;
    for (CGUIEntryDataColumn* cell : m_cells)
        if (cell->GetColumn() == column)
            return;
    auto* cell = new CGUIEntryDataColumn(column);
    cell->MeasureTitle();
    m_cells.push_back(cell);
    TickMenuItem(column->GetId(), true);
    LayoutCells();
}

void CGUIColumnHeader::RemoveColumn(CEntryDataColumn* column)
{
    if (column)
        RemoveColumnById(column->GetId());
}

void CGUIColumnHeader::RemoveColumnById(int id)
{
    for (auto it = m_cells.begin(); it != m_cells.end(); ++it)
        if ((*it)->GetColumn() && (*it)->GetColumn()->GetId() == id) {
            CGUIEntryDataColumn* cell = *it;
            m_cells.erase(it);
            if (cell == m_pressed)
                m_pressed = nullptr;
            TickMenuItem(id, false);
            delete cell;
            LayoutCells();
            // The loop cannot go on, because erase has invalidated the iterator; one call removes
            // at most one cell.
            return;
        }
}

void CGUIColumnHeader::MoveCell(CGUIEntryDataColumn* cell, CGUIEntryDataColumn* after)
{
    auto it = std::find(m_cells.begin(), m_cells.end(), cell);
    if (it == m_cells.end() || cell == after)
        return;
    m_cells.erase(it);
    // Looked up after the erase, which shifts positions. Moving D after A in A B C D gives A D B
    // C; a null or unknown target puts the cell in front.
    auto at = after ? std::find(m_cells.begin(), m_cells.end(), after) : m_cells.end();
    m_cells.insert(at == m_cells.end() ? m_cells.begin() : at + 1, cell);
    LayoutCells();
    // Sent last, so that a receiver walking FirstCell and NextCell finds the new order.
    SendAppMessage(kUpdateEntryDataColumnsToColumnHeader, reinterpret_cast<intptr_t>(this), this);
}

CGUIEntryDataColumn* CGUIColumnHeader::NextCell(CGUIEntryDataColumn* cell) const
{
    auto it = std::find(m_cells.begin(), m_cells.end(), cell);
    return it == m_cells.end() || it + 1 == m_cells.end() ? nullptr : *(it + 1);
}

CGUIEntryDataColumn* CGUIColumnHeader::CellAt(const GUIPoint* point)
{
    for (CGUIEntryDataColumn* cell : m_cells)
        if (cell->HitTest(point))
            return cell;
    return nullptr;
}

// Scans from the right for the first cell whose middle lies left of the point. With optional cells
// at 0-100 and 100-200, a drop at 120 is short of the middle 150 but past 50, so the first cell is
// returned. The result can be the dragged cell itself, which MouseUp takes as no move.
CGUIEntryDataColumn* CGUIColumnHeader::InsertionCellFor(const GUIPoint* point)
{
    for (auto it = m_cells.rbegin(); it != m_cells.rend(); ++it) {
        CGUIEntryDataColumn* cell = *it;
        CEntryDataColumn* column = cell->GetColumn();
        // Tested before the middle, so a fixed column ends the scan even when the point lies to
        // its left.
        if (column && !column->IsOptional())
            return cell;  // never in front of a fixed column
        const CBigRect b = cell->GetBounds();
        if (b.right - b.Width() / 2 < point->h)
            return cell;
    }
    return nullptr;
}

CGUIEntryDataColumn* CGUIColumnHeader::DividerAt(const GUIPoint* point)
{
    if (!point || !IsListMode() || point->v < m_bounds.top || point->v >= m_bounds.bottom)
        return nullptr;
    for (CGUIEntryDataColumn* cell : m_cells) {
        const int right = cell->GetBounds().right;
        // Both limits are strict: a right edge at 100 catches 97 to 103. Where two edges are that
        // close, the left cell wins.
        if (right - 4 < point->h && point->h < right + 4)
            return cell;
    }
    return nullptr;
}

bool CGUIColumnHeader::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    // Clears any unfinished gesture, so that an early return leaves no pressed cell for MouseDrag
    // to act on.
    m_resizing = m_dragging = false;
    m_pressed = nullptr;
    if (!point)
        return false;
    if (modifiers & 0x80) {
        if (m_menu) {
            m_menu->MoveTo(point->h, point->v);
            m_menu->Open();
        }
        return false;
    }
    m_pressPoint = *point;
    // Asked before CellAt because a point near an edge is usually inside a cell too, and there the
    // resize takes precedence.
    if (CGUIEntryDataColumn* divider = DividerAt(point)) {
        m_pressed = divider;
        m_resizing = true;
        m_resizeStart = *point;
        // A column wider than its texts need (the user's width or its share of the view) may be
        // dragged back up to the width it has: a drag to the right never makes it narrower.
        if (CEntryDataColumn* column = divider->GetColumn()) {
            if (m_model)
                m_model->GetColumns()->Lock();
            // A width of 200 with a fit width of 150 raises the fit width to 200, the value
            // MouseUp later compares with.
            if (column->GetWidth() > column->GetFitWidth())
                column->SetFitWidth(column->GetWidth());
            if (m_model)
                m_model->GetColumns()->Unlock();
        }
    } else {
        m_pressed = CellAt(point);
    }
    return false;
}

bool CGUIColumnHeader::MouseDrag(const GUIPoint* point)
{
    if (!point)
        return false;
    if (!m_resizing) {
        // A move begins only beyond 8 px on either axis: from 100, a pointer at 108 has not moved
        // yet and one at 109 has. Once set, m_dragging holds even if the pointer comes back.
        const bool moved =
            m_dragging || std::abs(point->h - m_pressPoint.h) > 8 || std::abs(point->v - m_pressPoint.v) > 8;
        if (!m_pressed)
            return false;
        CEntryDataColumn* column = m_pressed->GetColumn();
        if (column && column->IsOptional()) {
            if (moved)
                m_dragging = true;
            return true;
        }
        if (column && !column->IsOptional())
            return true;  // a fixed column takes the drag and never moves
        m_pressed = nullptr;
        return false;
    }
    if (!m_pressed || !m_pressed->GetColumn())
        return true;
    CEntryDataColumn* column = m_pressed->GetColumn();
    const CBigRect b = m_pressed->GetBounds();
    // The left edge stays put during the resize. With right 300 and width 100 it is 200, so a
    // pointer at 350 asks for a width of 150.
    const int left = b.right - column->GetWidth();
    if (m_model) {
        m_model->GetColumns()->Lock();
        column->SetWidth(point->h - left, true);
        m_model->GetColumns()->Unlock();
    } else {
        column->SetWidth(point->h - left, true);
    }
    if (column->GetId() == kColumnArt)
        SendAppMessage(kUpdateSongContainerRowHeights, reinterpret_cast<intptr_t>(this), this);
    LayoutCells();
    return true;
}

bool CGUIColumnHeader::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    bool handled = false;
    if (m_resizing && m_pressed && m_pressed->GetColumn()) {
        CEntryDataColumn* column = m_pressed->GetColumn();
        // Set when the column ends up narrower than its fit width: against a fit width of 200, a
        // release at 180 sets it and one at 200 clears it.
        column->SetWidthSet(column->GetWidth() < column->GetFitWidth());
        SendAppMessage(kEntryDataColumnWidthChanged, reinterpret_cast<intptr_t>(column), this);
        m_changed = true;
        handled = true;
    } else if (m_dragging && m_pressed && point) {
        CGUIEntryDataColumn* moved = m_pressed;
        CGUIEntryDataColumn* after = InsertionCellFor(point);
        // A cell dropped on its own place is not moved, but the position message and m_changed
        // still follow.
        if (after != moved)
            MoveCell(moved, after);
        SendAppMessage(kEntryDataColumnPositionChanged, reinterpret_cast<intptr_t>(moved), this);
        m_changed = true;
        SetDirty(true);
        handled = true;
    } else if (m_sortEnabled && point) {
        if (CGUIEntryDataColumn* cell = CellAt(point); cell && cell->GetColumn() && m_model) {
            m_model->ClickSortColumn(cell->GetColumn()->GetId());
            m_changed = true;
            SetDirty(true);
            handled = true;
        }
    }
    m_resizing = m_dragging = false;
    m_pressed = nullptr;
    return handled;
}

bool CGUIColumnHeader::TakeChanged()
{
    // The flag stays set over further releases until it is read here.
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

void CGUIColumnHeader::Draw()
{
    if (!m_cells.empty()) {
        int x = m_bounds.left;
        for (CGUIEntryDataColumn* cell : m_cells) {
            cell->Draw();
            x += CellWidth(cell);
        }
        // Fills the space past the last cell, from x + 1 so that the cell's right divider at x is
        // kept.
        if (x < m_bounds.right)
            FillLibraryRect(CBigRect(x + 1, m_bounds.top, m_bounds.right, m_bounds.bottom),
                            LibraryColour(u"kRGBTitleBarBG"));
    }
    if (m_menu && m_menu->IsOpen() && m_menu->IsDirty())
        m_menu->Draw();
    SetDirty(false);
}

void CGUIColumnHeader::CreateMenu()
{
    // AddMenuItem calls this for each item, so an existing menu must be kept with its items.
    if (m_menu)
        return;
    m_menu = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
    m_menu->SetOneOnly(false);
    m_menu->SetRightAligned(true);
    m_menu->SetMessage(u"Columns...");
}

void CGUIColumnHeader::AddMenuItem(int fieldId)
{
    CreateMenu();
    if (const char16_t* name = GetEntryFieldName(fieldId))
        m_menu->AddItem(name, false);
}

void CGUIColumnHeader::TickMenuItem(int fieldId, bool ticked)
{
    if (!m_menu)
        return;
    // The name is the item's key, so it has to come from the same lookup AddMenuItem used.
    if (const char16_t* name = GetEntryFieldName(fieldId))
        m_menu->SetItemTicked(name, ticked);
}
