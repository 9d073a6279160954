#pragma once
// CGUIEntryData: one row of an entry table (gui_entry_data_table.h). It shows one library record
// (CEntry), keeps its selection flag and height, knows the table that shows it, can own child rows
// (shown and hidden in the table below it), and draws its cells in the list modes; the tiles of the
// grid modes and cell clicks belong to subclasses. This file also holds the cell-rectangle rule every
// view mode uses and the row order behind a table sort: a typed comparison of one field with a fixed
// chain of tie-break fields (location, filename, artist, album, track number, title).
// Thread: main thread only (a table's search-text gatherer also reads its rows).

#include "foundation/big_rect.h"
#include "gui/gui_element.h"
#include "metadata/entry.h"

#include <vector>

class CGUIEntryDataTable;
class CSongInfo;

// One column as the rows draw it: a copy of the model's column taken under the column list's lock,
// so that drawing never holds that lock while it calls into the rows.
struct EntryTableColumn {
    int id = 0;
    int width = 0;
    bool optional = true;
};
using EntryTableColumns = std::vector<EntryTableColumn>;

// The geometry of one tile, relative to its top-left corner.
struct EntryTileGeometry {
    CBigRect tile{0, 0, 100, 17};
    CBigRect iconStrip{0, 0, 100, 17};
    CBigRect art{0, 0, 100, 17};
    CBigRect textA{0, 0, 100, 17};
    CBigRect textB{0, 0, 100, 17};
    int columnsPerLine = 1;
};

// Field ids the rows and tables name.
constexpr int kColumnStatusIcons = 65;
constexpr int kColumnPlayedDot = 66;
constexpr int kColumnArt = 67;
constexpr int kColumnPosition = 34;

// The view modes: 0 classic list, 1 list, 2 list grid, 3 grid, 4 classic list with art.
inline bool IsListLikeMode(int mode) { return (mode & ~4) == 0; }
inline bool IsTileMode(int mode) { return mode >= 1 && mode <= 3; }

class CGUIEntryData : public CGUIElement, public CEntryView {
public:
    CGUIEntryData();
    // Stores both and becomes the record's view.
    CGUIEntryData(CEntry* entry, CGUIEntryDataTable* owner);
    // Stops being the record's view; the children are not deleted (the table deletes them).
    ~CGUIEntryData() override;

    // The table routes presses to rows through CellMouseDown and CellMouseUp.
    bool MouseDown(const GUIPoint*, uint32_t) override { return false; }
    bool MouseUp(const GUIPoint*, uint32_t) override { return false; }
    // The record is being destroyed: the row forgets it.
    void DetachEntry(CEntry* entry) override;

    virtual void ReleaseEntry();
    virtual void DrawRow(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns, bool focused,
                         bool odd);
    virtual void DrawListTile(int x, int y, const EntryTableColumns& columns, bool focused,
                              const EntryTileGeometry& geometry)
    {
    }
    virtual void DrawGridTile(int x, int y, const EntryTableColumns& columns, bool focused,
                              const EntryTileGeometry& geometry)
    {
    }
    virtual void DrawCells(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns,
                           uint32_t background, uint32_t textColour, bool focused, bool flag);
    // The row's height (the table gives every row its row height).
    int32_t GetHeight() override { return m_height; }
    virtual void SetHeight(int height) { m_height = height; }
    virtual int GetDisplayHeight() { return m_height; }
    virtual bool CellMouseDown(int columnId, int offset, uint32_t modifiers) { return false; }
    virtual bool CellMouseUp(int columnId, int offset) { return false; }
    CEntry* GetEntry() const { return m_entry; }
    // The track the row shows, or null (rows of other records).
    virtual CSongInfo* GetRowSong() { return nullptr; }
    CEntry* GetReleasedEntry() const { return m_releasedEntry; }
    virtual void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    virtual int GetCellTextWidth(int columnId);
    virtual int FieldForColumn(int columnId) { return columnId; }
    virtual int EditFieldForColumn(int columnId) { return FieldForColumn(columnId); }
    virtual bool IsCollapsed() { return false; }
    virtual void SetCollapsed(bool collapsed) {}
    virtual int GetLevel() { return m_level; }
    virtual void AddChild(CGUIEntryData* row);
    virtual void RemoveChild(CGUIEntryData* row);
    virtual bool HasChild(CGUIEntryData* row);
    virtual int CountDescendants();
    // Each child is removed, told to delete its own children, and deleted.
    virtual void DeleteChildren();
    virtual void ShowChildren() { SetChildrenShown(true); }
    virtual void HideChildren() { SetChildrenShown(false); }
    // Inserts the children into the owner after this row (or removes them). Returns: the last row handled.
    virtual CGUIEntryData* SetChildrenShown(bool show);
    virtual bool DeleteRecord() { return true; }
    virtual void InvalidateCellWidth(int columnId);
    virtual uint32_t GetBackgroundColour(bool focused, bool odd);
    virtual uint32_t GetTextColour(bool focused);
    virtual int GetCellIndent(int columnId) { return 0; }
    // The cell (x, y, x + w, y + h): its background, a divider at its left edge, its text.
    virtual void DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                          bool focused, bool flag, bool drawText, bool divider);
    // Inset 4 px left and right, left-aligned, clipped.
    virtual void DrawCellText(const CBigRect& rect, const char16_t* text);
    // DrawCellText in the given colour; the foreground colour is kept.
    void DrawCellTextInColour(const CBigRect& rect, const char16_t* text, uint32_t colour);

    CGUIEntryDataTable* GetOwnerTable() const { return m_owner; }
    void SetOwnerTable(CGUIEntryDataTable* owner) { m_owner = owner; }
    bool HasChildren() const { return !m_children.empty(); }
    const std::vector<CGUIEntryData*>& GetChildren() const { return m_children; }

    // The rectangle of one column's cell relative to the row's or tile's top-left (the rule every
    // view mode uses). `lineIndex` counts the optional text lines before this one in the tile modes,
    // and every column before it in the list-like modes. Returns: false when the column has no cell
    // in that mode.
    static bool GetCellRect(CBigRect* out, const EntryTableColumn& column, int viewMode, int lineIndex, int x,
                            const EntryTileGeometry& geometry);
    // In the tiles a labelled line reads "name: value": the label "name:" is drawn 4 px in from the
    // line's left, in a box as wide as its text + 2. Returns: where the value's cell starts, relative to
    // the line's left (the value's text is inset 4 px further, like every cell's).
    static int TileValueOffset(int columnId);
    // The table order of two rows by `field` and then its tie-break chain; reversed negates the whole
    // answer. The sort field compares by its stored values (ByField, for fields that are not text) or
    // by the lower-case search copies in natural order (ByFieldText, for text fields); each tie-break
    // key by the kind its own type takes. Returns: -1, 0 or 1 (0 when either row or record is missing).
    static int CompareEntriesByField(int field, CGUIEntryData* a, CGUIEntryData* b, bool reversed);
    static int CompareEntriesByFieldText(int field, CGUIEntryData* a, CGUIEntryData* b, bool reversed);

    // The row's place in its table's sort-key cache (the table checks that the place is the row's).
    uint32_t GetSortSlot() const { return m_sortSlot; }
    void SetSortSlot(uint32_t slot) { m_sortSlot = slot; }
    // The row's place in its table's search texts (the table checks that the place is the row's).
    uint32_t GetSearchSlot() const { return m_searchSlot; }
    void SetSearchSlot(uint32_t slot) { m_searchSlot = slot; }

protected:
    CEntry* m_entry = nullptr;
    CEntry* m_releasedEntry = nullptr;
    CGUIEntryDataTable* m_owner = nullptr;
    bool m_selected = false;
    int m_height;
    int m_level = 0;
    uint32_t m_sortSlot = UINT32_MAX;
    uint32_t m_searchSlot = UINT32_MAX;
    std::vector<CGUIEntryData*> m_children;
};

// The field compared after `key` when sorting by `sortField`; 0 ends the chain.
int NextSortTieBreakField(int key, int sortField);
// The first tie-break key of a sort by `sortField`; 0 for none.
int FirstSortTieBreakField(int sortField);
// The tie-break chain alone (not reversed).
int CompareSortTieBreaks(CEntry* a, CEntry* b, int field);
