#pragma once
// CGUIEntryDataTable: the scrolled table of the library screens. It shows one row object
// (CGUIEntryData) per library record over a CEntryDataTable column model, keeps a selection, a
// keyboard cursor and a range anchor, answers mouse and keys, draws its rows in one of five view
// modes (0 classic list, 1 list, 2 list grid, 3 grid, 4 classic list with art), fits its columns to
// their texts, sorts its rows by the model's sort column and edits one cell in place (an edit box over
// the cell; Return stores into every selected record, asking first when several are selected).
// Structural changes only raise flags; ProcessPending does the work once per GUI tick. Only the
// visible lines are drawn (three spare list lines, two spare tile lines).
// The track list (gui_song_container.h) and the history view derive from it.
// Thread: main thread only. The model's lock is taken around walks of the rows; the model's column
// list is copied under its own lock before drawing.

#include "bus/message_dispatcher.h"
#include "gui/gui_scrolled_window.h"
#include "screens/library/gui_entry_data.h"

#include <memory>
#include <map>
#include <vector>

class CContainerList;
class CEntryDataTable;
class CGUIColumnHeader;
class CGUIEditBox;
class CGUIPopupMenu;
class CRowSortCache;
class CSongInfo;

class CGUIEntryDataTable : public CGUIScrolledWindow, public CMessageReceiver {
public:
    // The fields an edit may write.
    static bool IsEditableField(int field);

    explicit CGUIEntryDataTable(CEntryDataTable* model);
    ~CGUIEntryDataTable() override;

    // ---- Toolkit
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    void Show() override;
    // A table that leaves the screen while it showed the left-right arrows gives them back: its updates
    // stop, and the screen that comes (the exit screen, set-up) has no column edges.
    void Detach(CGUILayoutContainer* parent) override;
    void Update() override;
    // Tells the shell whether the pointer is over a column edge of the header (each tick).
    void UpdateHeaderCursor();
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_focused; }
    bool WantsFocus() override { return m_editBox != nullptr; }
    void ReleaseFocus(CGUIElement* next) override;
    bool IsDirty() override;
    bool HitTest(const GUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    // The element's bounds; in the list-like modes every tile is as wide as the table.
    virtual void SetBoundsAndTileWidth(int32_t x, int32_t y, int32_t width, int32_t height);
    void SetViewRect(const CBigRect& rect) override;
    void MoveTo(int32_t x, int32_t y) override;
    void DrawContent(const CBigRect& view) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // ---- Table
    virtual void Activate();
    virtual void Deactivate();
    virtual void DrawListRows(const CBigRect& clip);
    virtual void DrawGridTiles(const CBigRect& clip);
    virtual void DrawListTiles(const CBigRect& clip);
    virtual float GetScrollStep();
    virtual int GetContentHeight();
    virtual int GetContentWidth();
    // Sorts the rows by the model's sort column (with the tie-break chain) and rebuilds the display
    // order.
    virtual void SortRows();
    // Sorts the rows as SortRows does, on a worker when the sort-key cache holds every key, while the
    // rows keep their order and stay usable; PollBackgroundSort shows the order once it is ready.
    // A sort asked for while one runs follows it (and ends it first when it sorts by another key or
    // direction), so the order shown last is the one asked for last. Returns: whether the rows
    // were sorted here, before the call returned.
    bool StartBackgroundSort();
    // Whether a click on a column header sorts on a worker.
    virtual bool SortsInBackground() const { return false; }
    // Shows the order of a finished sort and starts the one that waits for it. Returns: whether a
    // new order was shown.
    bool PollBackgroundSort();
    // Ends the running sort and waits for its worker (before rows are deleted); the rows are sorted
    // again at the next poll.
    void CancelBackgroundSort();
    // Whether a sort runs on the worker or waits to.
    bool IsBackgroundSortPending() const;
    virtual void PutCursorOnSelection();
    virtual void RequestSort() { m_needRowOrder = true; }
    virtual void InvalidateLayout() { m_needLayout = true; }
    virtual void SetViewMode(int mode);
    int GetViewMode() const { return m_viewMode; }
    virtual void SaveColumnSnapshot();
    // The model's saved columns (the set SaveColumnSnapshot keeps); null without a model.
    CContainerList* GetColumnSnapshot();
    // The row's height becomes the row height; appended to the rows. False for no row.
    virtual bool AddRow(CGUIEntryData* row);
    // After `after` (front when null); refused when a row already shows the record.
    virtual bool InsertRow(CGUIEntryData* row, CGUIEntryData* after);
    // Out of the rows and the selection (not deleted). False when it was not a row.
    virtual bool RemoveRow(CGUIEntryData* row);
    int GetHeaderHeight() const;
    virtual bool GetRowListFlag(CEntry* entry) { return false; }
    virtual void ProcessPending();
    virtual void DrawRowDropMarker();
    // The display index of the row the insertion marker for a drop at the point is drawn after
    // (-1: in front of the first row); a drop that reorders rows lands there too.
    int DropBoundaryIndex(const GUIPoint* point);
    bool ContainsEntry(CEntry* entry);
    virtual void InvalidateScrollRange() { m_needScrollRange = true; }
    virtual void UpdateScrollRange();
    virtual void InvalidateColumnsMenu() { m_needMenuApply = true; }
    virtual void OnColumnsApplied() {}
    virtual void RebuildColumns();
    virtual void ApplyColumnsMenu();
    virtual void SyncMenuTicks();
    virtual void HeaderOrderToModel();
    virtual void MarkMenuColumns();
    virtual void InvalidateColumnFit() { m_needColumnFit = true; }
    virtual void FitColumnWidths();
    // Gives the width the view has beyond what the columns need to the text columns the user has not
    // sized (title, artist, album, comment...), so the list fills the view; then lays the header out.
    void SpreadColumnWidths();
    virtual void Relayout();
    virtual void ApplyMenuNow();
    virtual void AutoScrollDrag();
    // Always true; index below -1 counts as -1.
    bool GetRowRect(int index, CBigRect* out);
    CGUIEntryData* RowAt(const GUIPoint* point);
    // Whether a row of the song lies in the visible lines.
    bool IsSongVisible(CSongInfo* song);
    // The column id of the cell under the point (0 when none), the point's offset into it and the
    // cell's rectangle in window coordinates.
    int CellAt(const GUIPoint* point, int* offset, CBigRect* rect);
    virtual int DefaultEditColumn();
    virtual bool CanEditField(int field) { return IsEditableField(field); }
    virtual void EnsureRowVisible(CGUIEntryData* row) { ScrollRowIntoView(row, false); }
    virtual void EnsureIndexVisible(int index) { ScrollIndexIntoView(index, false); }
    // The current row is scrolled into view once the table has laid itself out in that view mode.
    void ShowCurrentRowInMode(int mode) { m_showCurrentInMode = mode; }
    void ScrollRowIntoView(CGUIEntryData* row, bool centre);
    void ScrollIndexIntoView(int index, bool centre);
    bool GetEditRect(CBigRect* out, CGUIEntryData* row, int columnId, int fieldId, const CBigRect* cellRect);
    // How far a tile view's edit box for the column starts into its line (0 outside the tiles).
    int TileLabelWidth(int columnId, int fieldId) const;
    // The edit row index becomes the row's place among the shown rows.
    // Returns: false when the row is not shown.
    bool LocateEditRow(CGUIEntryData* row);
    virtual void BeginEdit(CGUIEntryData* row, int columnId, int fieldId, const CBigRect* cellRect);
    virtual void EndEdit(bool accept, bool confirm);
    void PlaceEditBox();
    virtual void EditNextField(bool backwards);
    virtual void ApplyRowOrder();
    // A sort's new order of the rows: row i is the row that was at order[i] of `before`, rows past the
    // order's end did not move.
    struct Reorder {
        const std::vector<CGUIEntryData*>& before;
        const std::vector<uint32_t>& order;
    };
    // While ApplyRowOrder shows the rows a sort has just put in a new order, that order (so that what a
    // table keeps by its rows' order moves along with them); null for any other showing.
    const Reorder* SortReorder() const { return m_reorder; }
    // Asks kPopupLibraryEditConfirmation (two-line record) before a multi-row edit.
    virtual void ConfirmMultiEdit(int kind);

    // ---- Selection and cursor
    void DeselectAll();
    void SelectIndex(int index);
    void SelectRow(CGUIEntryData* row);
    void DeselectRow(CGUIEntryData* row);
    void SelectRange(int a, int b);
    void MoveCursor(int n);
    void ExtendSelection(int n);
    CGUIEntryData* FirstSelected() const { return m_selection.empty() ? nullptr : m_selection.front(); }
    // The selected row after `row` in selection order (null after the last or for a row not selected).
    CGUIEntryData* NextSelected(CGUIEntryData* row) const;
    CGUIEntryData* LastSelected() const { return m_selection.empty() ? nullptr : m_selection.back(); }
    const std::vector<CGUIEntryData*>& GetSelection() const { return m_selection; }
    int GetSelectedCount() const { return int(m_selection.size()); }
    CGUIPopupMenu* GetColumnsMenu();
    int IndexAt(const GUIPoint* point);
    // The first selected row's song, looked up in the song database by its full path, else the
    // record's own song when it is one.
    CSongInfo* FirstSelectedSongInfo();
    CGUIEntryData* FindRowForEntry(CEntry* entry);
    // The field id 1..69 whose column name equals the text, 0 when none.
    static int FieldIdFromName(const char16_t* name);

    // ---- State for owners and tests
    CEntryDataTable* GetModel() const { return m_model; }
    CGUIColumnHeader* GetHeader() const { return m_header.get(); }
    CGUIEditBox* GetEditBox() const { return m_editBox.get(); }
    int GetEditFieldId() const { return m_editFieldId; }
    int GetEditColumnId() const { return m_editColumnId; }
    CGUIEntryData* GetEditRow() const { return m_editRow; }
    const std::vector<CGUIEntryData*>& GetRows() const { return m_rows; }
    const std::vector<CGUIEntryData*>& GetDisplayRows() const { return m_displayRows; }
    int GetDisplayCount() const { return int(m_displayRows.size()); }
    CGUIEntryData* GetDisplayRow(int index) const
    {
        return index >= 0 && index < int(m_displayRows.size()) ? m_displayRows[size_t(index)] : nullptr;
    }
    int GetAnchorIndex() const { return m_anchorIndex; }
    int GetCursorIndex() const { return m_cursorIndex; }
    int GetRowHeight() const { return m_rowHeight; }
    int GetTilesPerRow() const { return m_tilesPerRow; }
    int GetTileWidth() const { return m_tileWidth; }
    const EntryTileGeometry& GetTileGeometry() const { return m_tile; }
    bool IsConfirmPending() const { return m_confirmKind != 0; }
    int GetColumnDropX() const { return m_columnDropX; }
    void SetDropActive(bool active) { m_dropActive = active; }
    // Rows drawn by the last draw (a check that only the visible lines are drawn).
    int GetLastDrawnRowCount() const { return m_drawnRows; }
    // The model's columns copied under the column list's lock.
    EntryTableColumns CopyColumns();

protected:
    void ClickSelect(const GUIPoint* point, uint32_t modifiers);
    bool EditKeyDown(uint16_t key, uint16_t modifiers, const char16_t* text, bool* handled);
    bool TableKeyDown(uint16_t key, uint16_t modifiers);
    void LoadLastSelectedToDeck(int side);
    // Writes the edit box's text into the edit field of every selected record. Overridden by the
    // track list (songs, the BPM rule and the tag queue).
    virtual void StoreEdit(const char16_t* text);
    // The answer to a confirmation (kind 1: an edit) arrived.
    virtual void AnswerConfirmation(bool yes);
    int ArtSize() const;
    void PlaceHeader();
    int IndexOfDisplayRow(CGUIEntryData* row) const;
    void FinishEditBox();
    void SendSelectionChanged();
    // The sort field and its tie-break keys, in order.
    static std::vector<int> SortChain(int field);
    // Whether the sort-key cache holds every key of `chain`.
    static bool IsCachedChain(const std::vector<int>& chain);
    // Each row's slot in the sort-key cache (made when missing); `entries` are the rows' records.
    std::vector<uint32_t> SortSlots(const std::vector<CEntry*>& entries);
    // Sorts the rows by the model's sort column now and shows them in that order.
    void OrderRows();
    // The rows in `order` (indices into the rows) become the rows and the display order.
    void ApplySortedOrder(const std::vector<uint32_t>& order);

    // The rows a sort put in a new order become the rows, and are shown.
    void ShowReordered(std::vector<CGUIEntryData*>& sorted, const std::vector<uint32_t>& order);

    // Buffers as long as the rows (empty, their pages already written), made on a helper thread
    // before a long list's first sort, so that the sort and the showing of its order write into
    // memory the process holds instead of faulting in new pages on the GUI thread.
    struct SortBuffers {
        std::vector<CGUIEntryData*> rows, moreRows;
        std::vector<uint32_t> slots, moreSlots;
    };
    // Takes what it uses of the buffers (the table: `rows`, for the sort's copy of the rows).
    virtual void TakeSortBuffers(SortBuffers& buffers);
    // Whether a buffer the table takes is shorter than its rows.
    virtual bool WantsSortBuffers() const { return m_spareRows.capacity() < m_rows.size(); }
    // Starts making the buffers when the rows outgrew them, or hands over the ones made.
    void PrepareSortBuffers();

    CEntryDataTable* m_model;
    const Reorder* m_reorder = nullptr;  // see SortReorder
    std::vector<CGUIEntryData*> m_rows;
    std::vector<CGUIEntryData*> m_displayRows;
    std::vector<CGUIEntryData*> m_selection;
    int m_anchorIndex = 0;
    int m_cursorIndex = 0;
    int m_editRowIndex = 0;
    std::unique_ptr<CGUIColumnHeader> m_header;
    std::unique_ptr<CGUIEditBox> m_editBox;
    // A box closed from inside its own key handling lives until the next pending-work pass.
    std::unique_ptr<CGUIEditBox> m_retiredEditBox;
    CEntry* m_editEntry = nullptr;
    CGUIEntryData* m_editRow = nullptr;
    int m_editFieldId = 0;
    int m_editColumnId = 0;
    bool m_focused = false;
    int m_rowHeight;
    int m_viewMode = 0;
    int m_tilesPerRow = 1;
    int m_tileWidth = 1;
    EntryTileGeometry m_tile;
    int m_columnDropX = -1;
    bool m_dropActive = false;
    GUIPoint m_lastMouse;
    bool m_resizeCursorShown = false;  // this table set the left-right arrows (a column edge is under the pointer)
    GUIPoint m_pressPoint;
    uint32_t m_modifiers = 0;
    bool m_pendingClick = false;
    GUIPoint m_pendingPoint;
    uint32_t m_pendingTime = 0;
    bool m_clickResolved = true;
    bool m_mouseCaptured = false;
    uint16_t m_pendingKey = 0;
    uint16_t m_pendingKeyModifiers = 0;
    int m_confirmKind = 0;
    bool m_skipNextFocusSelect = false;
    bool m_artColumnShown = false;
    bool m_relayoutOnArt = true;
    bool m_fontChanged = false;
    bool m_needRowOrder = false;
    bool m_needLayout = false;
    bool m_needColumnFit = false;
    // What each column's texts need (field id to width), before the spare width is shared out.
    std::map<int, int> m_columnNeeds;
    bool m_needScrollRange = false;
    bool m_needMenuApply = false;
    bool m_sortAfterRebuild = false;
    bool m_ensureSelection = true;
    bool m_forceSelect = true;
    int m_showCurrentInMode = -1;
    int m_drawnRows = 0;
    // Each row's sort values, kept from sort to sort until its record changes.
    std::unique_ptr<CRowSortCache> m_sortCache;
    // The sort running on a worker, and whether another is wanted once it ends.
    struct BackgroundSort;
    std::unique_ptr<BackgroundSort> m_backgroundSort;
    bool m_sortQueued = false;
    // A buffer as long as the rows, kept from the last sort for the next one's copy of the rows: a
    // long list's new buffer costs the GUI thread a page fault per page (tens of milliseconds at a
    // million rows), writing into one it has used costs a copy.
    std::vector<CGUIEntryData*> m_spareRows;
    struct BufferMaker;
    std::unique_ptr<BufferMaker> m_bufferMaker;
};
