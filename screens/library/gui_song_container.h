#pragma once
// CGUISongContainer: the track list of the library panel, an entry table that shows one song list
// of the library as track rows (CGUISongEntryData). It keeps its rows in step with the list (entries
// added or removed by any thread are collected by the list and turned into rows here at the next
// update, without a full rebuild), filters by the search box as the user types (every word must occur
// in some flagged field; a longer text filters only the rows already shown) and by the browse
// columns, finds rows by typing and by letter, handles the delete keys by list kind, writes tag edits
// through the song and the tag-writing queue (with the BPM multiplier and locked-grid refusals),
// takes and starts drags of tracks, files, folders, crates and history sessions, and shares its
// columns with the main library list.
// List kinds: 0 a list of the library section, 1 a list imported from iTunes, 2 a crate or the
// "Track Stack".
// Thread: main thread only (a worker it owns reads its rows and their songs for the search texts,
// under the song-info lock). LockList takes the model's lock, then the song list's.

#include "deck/deck_hooks.h"
#include "screens/library/gui_entry_data_table.h"

#include <memory>
#include <utility>
#include <vector>

class CCrate;
class CContainerList;
class CGUIColorPicker;
class CRecordItem;
class CRecordManager;
class CGUIDragonDrop;
class CGUIEditBox;
class CSongEntryDataTable;
class CSongList;
class CTask;

class CGUISongContainer : public CGUIEntryDataTable, public CDeckSourceList {
public:
    // Fields SetSearchFields sets, in argument order.
    static constexpr int kSearchFieldIds[13] = {4, 6, 7, 8, 9, 17, 21, 20, 19, 22, 37, 23, 51};

    // The track list owns the model from here on (DetachModel or the destructor deletes it).
    explicit CGUISongContainer(CSongEntryDataTable* model);
    // A track list made by the layout: it makes its own model of the kind given by "list_kind".
    CGUISongContainer(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUISongContainer() override;

    // The track list of the whole song database, whose columns the others copy (set by the owner).
    static void SetMainLibraryList(CGUISongContainer* list);
    static CGUISongContainer* GetMainLibraryList();
    // The row pitch of every track list: the library row height + 1.
    static int GetRowPitch();

    // ---- Binding
    void SetSongList(CSongList* list);
    CSongList* GetSongList() const;
    int GetListKind() const;
    CSongEntryDataTable* GetSongModel() const { return m_songModel; }
    bool IsTrackStack() const;
    bool IsMainLibraryList() const { return GetMainLibraryList() == this; }
    // Takes the model's lock, then the song list's. False without a song list.
    virtual bool LockList();
    virtual void UnlockList();
    virtual bool IsListSortable();
    const std::vector<CGUIEntryData*>& GetAllRows() const { return m_rows; }
    // Builds rows for the entries the song list added, drops those of removed entries (a list reset
    // rebuilds them all).
    virtual void SyncWithSongList();
    virtual bool RemoveRowForEntry(CEntry* entry);
    // Deletes the rows and the model; the track list shows nothing from then on.
    virtual void DetachModel();

    // ---- Current track and loading
    int GetCurrentIndex() const { return m_anchorIndex; }
    int GetShownCount();
    CSongInfo* GetSongAtIndex(int index);
    CSongInfo* GetCurrentSong();
    void LoadCurrentToDeck(int deck, bool flag);
    void LoadCurrentToSamplePlayer(int slot);
    // The next shown song not excluded from the database, wrapping to the top; the previous one, not
    // wrapping (null before the first).
    CSongInfo* GetNextSong(CSongInfo* song);
    CSongInfo* GetPreviousSong(CSongInfo* song);
    bool SelectSong(CSongInfo* song);
    bool AddToTrackStack(bool selectedOnly);
    bool JumpToChar(const char16_t* text);
    void RemoveSongFromList(CSongInfo* song);
    void ShowCurrentRow() { EnsureIndexVisible(m_anchorIndex); }

    // ---- Search and browse filters
    void SetSearchBox(CGUIEditBox* box) { m_searchBox = box; }
    CGUIEditBox* GetSearchBox() const { return m_searchBox; }
    void SetBrowseFilterEnabled(bool enabled) { m_browseFilterEnabled = enabled; }
    virtual void SetSearchField(int fieldId, bool on);
    // The flags of fields 4, 6, 7, 8, 9, 17, 21, 20, 19, 22, 37, 23 and 51, in that order.
    virtual void SetSearchFields(const bool flags[13]);
    bool IsSearchField(int fieldId) const { return fieldId >= 0 && fieldId < 70 && m_searchFields[fieldId]; }
    virtual void SetBrowseFilter(const std::vector<CGUIEntryData*>& rows);
    // A filter that keeps no row shows none.
    virtual bool HasBrowseFilter() const { return m_browseRows != nullptr; }
    // Re-filters when the search text changed. Returns: whether the shown rows changed.
    bool UpdateSearch();
    // Shows the rows found for `text` over `source` when the same text was filtered over the same
    // rows since the songs last changed. Returns: whether it did.
    bool RecallSearch(const std::vector<CGUIEntryData*>& source, const std::u16string& text);
    // Keeps the shown rows as those found for `text` over `source` (a few texts are kept).
    void RememberSearch(const std::vector<CGUIEntryData*>& source, const std::u16string& text);
    void ForgetSearches();
    // Filters `source` by every word of `text` into the shown rows.
    void FilterRows(const std::vector<CGUIEntryData*>& source, const std::u16string& text);
    // The flagged search texts of every row, gathered by a worker as soon as the list has rows and
    // kept in step with them: added rows are gathered, removed rows forgotten, an edited song's rows
    // read anew (at the next key, or at a tick once many wait); they are dropped, and gathered again,
    // when the fields change, the list is hidden (but the main library list) or an import finishes.
    // Build makes sure every row's texts are current, gathering what the worker has not reached yet
    // on this thread (with helpers).
    void BuildSearchCache();
    // Stops the worker (after the rows it is reading) and lets the texts go.
    void DropSearchCache();
    // Once per tick: starts the gathering when there are rows and no texts, and hands rows added
    // since to the worker; a tick never waits for it.
    void WarmSearchCache();
    bool HasSearchCache() const { return m_searchCache != nullptr; }
    // Rows whose texts are gathered so far.
    int GetSearchCacheRowCount() const;
    virtual bool TypeToFind(const char16_t* text);
    virtual bool EntryStartsWith(CEntry* entry, const char16_t* text, int length, int sortField);

    // ---- Columns
    void SetSortField(int fieldId);
    void SetSortReversed(bool reversed);
    void SortByColumn(int fieldId);
    // Sorts by the column of `fieldId`, its direction kept (no header-click toggle). Returns: false,
    // changing nothing, when the list has no such column.
    bool SortByField(int fieldId);
    // Whether a sort asked for is not shown yet.
    bool IsSortPending() const
    {
        return m_sortDue || m_sortAfterRebuild || m_needRowOrder || IsBackgroundSortPending();
    }
    // Lists of at least this many rows sort on a worker (20,000 unless set).
    void SetBackgroundSortRows(size_t rows) { m_backgroundSortRows = rows; }
    bool SortsInBackground() const override { return m_rows.size() >= m_backgroundSortRows; }
    void ResetColumns();
    bool IsCustomColumns() const { return m_customColumns; }
    // The stored layouts of crate files and "window.pref", forwarded to the model: the column records
    // of the current layout, a layout read back, one stored column record, and the default layout
    // (the default columns, then artist, album, length and comment).
    void SaveColumnLayout(CContainerList* items);
    void LoadColumnLayout(CRecordManager* file);
    void AddStoredColumn(CRecordItem* item);
    void SetDefaultLayout();
    // A crate's layout read from its file (kReadSongContainerProperties): the default columns, then
    // each stored column with its width, the stored sort column ("song" when none) and direction;
    // they become the list's own column set, and the list shows its column source again (its own
    // set while "Custom Crate Columns Button" is on). A crate with nothing stored changes nothing.
    void ApplyStoredLayout(CCrate* crate);
    virtual void ApplyColumnSource();
    virtual void UseOwnColumns();
    virtual void UseMainListColumns();
    virtual void OnColumnsChanged();
    virtual void CopyMainListColumnWidths();

    // ---- Tag editing answers
    virtual void ApplyLabelColour(bool accept, bool confirm);
    virtual void ApplyBeatGridLock(bool accept);
    void SetGridLockTarget(bool locked) { m_gridLockTarget = locked; }
    int GetPendingConfirmKind() const { return m_confirmKind; }
    CGUIColorPicker* GetColourPicker() const { return m_colourPicker.get(); }

    // ---- Drops
    virtual void DropTracks(CGUIDragonDrop* drag, const GUIPoint* point);
    virtual void DropFiles(CGUIDragonDrop* drag, const GUIPoint* point);
    virtual void DropCrates(CGUIDragonDrop* drag);
    virtual void DropHistorySessions(CGUIDragonDrop* drag);
    bool AddSongToCrate(CSongInfo* song);
    void ApplyAlbumArt(const char16_t* path, const GUIPoint* point, bool allSelected);
    void SetAcceptsDrops(bool accepts) { m_acceptsDrops = accepts; }

    // ---- Toolkit and table overrides
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    void Show() override;
    // A hidden list lets its search texts go (the main library list keeps them).
    void SetVisible(bool visible) override;
    void Update() override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void SetViewMode(int mode) override;
    void SaveColumnSnapshot() override;
    bool AddRow(CGUIEntryData* row) override;
    // A row that leaves the list leaves its search texts too.
    bool RemoveRow(CGUIEntryData* row) override;
    bool GetRowListFlag(CEntry* entry) override;
    void ProcessPending() override;
    void OnColumnsApplied() override { m_columnsChanged = true; }
    void ApplyColumnsMenu() override;
    void FitColumnWidths() override;
    bool CanEditField(int field) override;
    void EnsureRowVisible(CGUIEntryData* row) override;
    void EnsureIndexVisible(int index) override;
    void ApplyRowOrder() override;
    void ConfirmMultiEdit(int kind) override;
    void EndEdit(bool accept, bool confirm) override;

    // Songs handed to the tag-writing queue, by the last edits (for tests of the queue's use).
    bool WasSearchApplied() const { return m_searchApplied; }

protected:
    void StoreEdit(const char16_t* text) override;
    void AnswerConfirmation(bool yes) override;
    bool OpenLabelColourPicker(const GUIPoint* point, uint32_t modifiers);
    bool SelectFromStatusCell(const GUIPoint* point);
    void UpdateHoverStatus();
    bool DeleteKey(uint16_t modifiers);
    void RebuildAllRows();
    CCrate* ShownCrate() const;
    std::vector<CSongInfo*> CollectSongs(bool selectedOnly);

    CSongEntryDataTable* m_songModel;
    bool m_ownsModel = true;
    bool m_customColumns = false;
    bool m_columnsChanged = false;
    bool m_importSeen = false;
    bool m_gridLockTarget = false;
    bool m_searchDirty = false;
    bool m_searchApplied = false;
    bool m_searchChanged = false;
    CGUIEditBox* m_searchBox = nullptr;
    std::u16string m_searchText;
    // The rows found for the texts filtered lately, over the source rows they were filtered from.
    std::vector<std::pair<std::u16string, std::vector<CGUIEntryData*>>> m_searchMemo;
    std::vector<CGUIEntryData*> m_searchMemoSource;
    // Whether the shown rows are those the search text found over the source as it is.
    bool m_searchNarrowable = false;
    // The shown rows the last filter kept and the texts of their flagged fields, for narrowing.
    bool m_hasSearchText = false;
    struct SearchCache;
    std::unique_ptr<SearchCache> m_searchCache;
    // New search texts of every row for the chosen search fields, handed to the worker.
    void MakeSearchCache();
    // The search's kept slots move with their rows through a sort's new order.
    void MoveSearchSlots(const Reorder& reorder);
    // The search texts take the buffers for their source rows and slots.
    void TakeSortBuffers(SortBuffers& buffers) override;
    bool WantsSortBuffers() const override;
    bool m_searchFields[70] = {};
    bool m_acceptsDrops = true;
    bool m_browseFilterEnabled = true;
    bool m_browseFilterChanged = false;
    bool m_orderChanged = false;
    bool m_sortDue = false;
    size_t m_backgroundSortRows = 20000;
    bool m_needFullRebuild = true;
    // The songs of the anchor and cursor rows before the rows were rebuilt, whose new rows take the
    // anchor and the cursor once their order is shown; only compared, never read.
    const CSongInfo* m_rebuiltAnchorSong = nullptr;
    const CSongInfo* m_rebuiltCursorSong = nullptr;
    std::unique_ptr<std::vector<CGUIEntryData*>> m_browseRows;
    CSongInfo* m_hoverSong = nullptr;
    std::unique_ptr<CGUIColorPicker> m_colourPicker;
    // Keeps the rows of a hidden track list in step with its list while the list changes (a shown one
    // follows it in the periodic Update): a deck's next track comes from the list as it is now.
    std::unique_ptr<CTask> m_hiddenRowsTask;
    GUIPoint m_dragPoint;
};
