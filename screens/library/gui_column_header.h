#pragma once
// CGUIColumnHeader: the header band of an entry table, one CGUIEntryDataColumn cell per model column
// in the model's order. Dragging a cell's right edge resizes its column, dragging a cell moves it
// (never in front of a fixed column), a click sets the sort column or flips its direction, and a
// secondary click opens the "Columns..." menu of optional columns. The header works on the model's
// CEntryDataColumn objects; the table copies the order into the model and sorts again.
// Thread: main thread only.

#include "gui/gui_element.h"

#include <memory>
#include <vector>

class CEntryDataColumn;
class CEntryDataTable;
class CGUIEntryDataTable;
class CGUIPopupMenu;

class CGUIEntryDataColumn : public CGUIElement {
public:
    // Takes a reference on the column.
    explicit CGUIEntryDataColumn(CEntryDataColumn* column);
    ~CGUIEntryDataColumn() override;

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    // The column's minimum width.
    int32_t GetLayoutWidth() override;
    CEntryDataColumn* GetColumn() const { return m_column; }
    int GetModelWidth() const;
    // The title width in style 10 (8 without a name) + 8 becomes the column's minimum width.
    void MeasureTitle();
    bool IsMeasured() const { return m_measured; }

private:
    CEntryDataColumn* m_column;
    bool m_measured = false;
};

class CGUIColumnHeader : public CGUIElement {
public:
    // The table may be null (tests of the header alone); `model` gives the columns.
    CGUIColumnHeader(CGUIEntryDataTable* table, CEntryDataTable* model);
    ~CGUIColumnHeader() override;

    void Draw() override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }

    void SetHeaderRect(const CBigRect& rect);
    // Current width of that field's column, 0 when absent.
    int GetColumnWidth(int fieldId);
    // Keeps a cell per model column (new ones measured), drops the others, orders them as the model.
    void SyncWithModel();
    void LayoutCells();
    void RemeasureCells();
    void PlaceAt(int x, int y, int viewWidth);
    // 1 plus the sum of the cell widths LayoutCells uses.
    int GetTotalWidth();
    bool IsListMode() const { return m_displayMode == 0 || m_displayMode == 4; }
    void SetDisplayMode(int mode);
    int GetDisplayMode() const { return m_displayMode; }
    void AddColumn(CEntryDataColumn* column);
    void RemoveColumn(CEntryDataColumn* column);
    // Drops the cell of a column the model is deleting.
    void RemoveColumnById(int id);
    // Re-inserts the cell after `after` (front when null) and sends kUpdateEntryDataColumnsToColumnHeader.
    void MoveCell(CGUIEntryDataColumn* cell, CGUIEntryDataColumn* after);
    CGUIEntryDataColumn* CellAt(const GUIPoint* point);
    // The cell a moved cell goes after for a drop at the point (null: the front).
    CGUIEntryDataColumn* InsertionCellFor(const GUIPoint* point);
    // The cell whose right edge lies within 4 px of the point (list display modes only).
    CGUIEntryDataColumn* DividerAt(const GUIPoint* point);
    bool IsDraggingColumn() const { return m_dragging; }
    bool IsResizing() const { return m_resizing; }
    bool HasPressedCell() const { return m_pressed != nullptr; }
    void SetSortEnabled(bool enabled) { m_sortEnabled = enabled; }
    CGUIPopupMenu* GetMenu() const { return m_menu.get(); }
    void CreateMenu();
    void AddMenuItem(int fieldId);
    void TickMenuItem(int fieldId, bool ticked);
    // Whether the last release changed the column order or widths.
    bool TakeChanged();
    // The cells in header order: the first, and the one after `cell` (null after the last).
    CGUIEntryDataColumn* FirstCell() const { return m_cells.empty() ? nullptr : m_cells.front(); }
    CGUIEntryDataColumn* NextCell(CGUIEntryDataColumn* cell) const;
    int GetHeaderHeight() const;

private:
    int CellWidth(CGUIEntryDataColumn* cell) const;

    std::vector<CGUIEntryDataColumn*> m_cells;
    CGUIEntryDataTable* m_table;
    CEntryDataTable* m_model;
    int m_displayMode = 0;
    CGUIEntryDataColumn* m_pressed = nullptr;
    bool m_resizing = false;
    bool m_dragging = false;
    bool m_changed = false;
    GUIPoint m_pressPoint;
    GUIPoint m_resizeStart;
    bool m_sortEnabled = true;
    std::unique_ptr<CGUIPopupMenu> m_menu;
};
