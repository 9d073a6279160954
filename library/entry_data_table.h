#pragma once
// The model behind every library table: CEntryDataColumn (one shown library field with its width
// rules, its optional flag and its own sort direction), CEntryDataTable (the columns in display
// order, which one sorts, a saved column snapshot, the layout records a screen stores in
// "window.pref", and the table lock under which rows are edited), CSongEntryDataTable (the track
// lists: fixed icon columns and the columns copied from the main track list) and CSongColumn (the
// legacy column numbering 0 to 25 the sort chains use).
//
// Thread: main (the screens). Each table operation takes the column list's lock; GetColumn takes
// none (for callers that hold it). Lock order: table lock, column list, saved list.

#include "foundation/container_list.h"
#include "foundation/lock.h"
#include "foundation/record_manager.h"
#include "foundation/wide_string.h"
#include "library/song_entry.h"

class CEntry;
class CSongList;

class CEntryDataColumn : public CReferenceCounter {
public:
    explicit CEntryDataColumn(int id) : m_id(id) {}
    int GetId() const { return m_id; }
    // The field's display name, or null.
    const char16_t* GetName() const;
    // Below the minimum: the minimum; else at most the fit width.
    void SetWidth(int width, bool explicitWidth);
    int GetWidth() const { return m_width; }
    void SetWidthSet(bool set) { m_widthSet = set; }
    bool IsWidthSet() const { return m_widthSet; }
    void SetFitWidth(int width);
    int GetFitWidth() const { return m_fitWidth; }
    void SetMinWidth(int width);
    int GetMinWidth() const { return m_minWidth; }
    void SetOptional(bool optional) { m_optional = optional; }
    bool IsOptional() const { return m_optional; }
    void SetIsSortColumn(bool sort) { m_sortColumn = sort; }
    bool IsSortColumn() const { return m_sortColumn; }
    void SetSortReversed(bool reversed) { m_sortReversed = reversed; }
    bool IsSortReversed() const { return m_sortReversed; }

private:
    int m_id;
    int m_width = 2;
    int m_fitWidth = 2;
    int m_minWidth = 2;
    bool m_optional = true;
    bool m_sortColumn = false;
    bool m_sortReversed = false;
    bool m_widthSet = false;
};

// The field id a column header name stands for ("name" gives 0; the lowest id wins). 0 for none.
int FindEntryFieldByName(const char16_t* name);

class CEntryDataTable {
public:
    CEntryDataTable();
    virtual ~CEntryDataTable();
    CEntryDataTable(const CEntryDataTable&) = delete;
    CEntryDataTable& operator=(const CEntryDataTable&) = delete;

    // Row edits under the table lock.
    virtual void SetEntryData(CEntry* entry, int field, const void* data);
    virtual void SetEntryText(CEntry* entry, int field, const char16_t* text);
    virtual void AddColumn(int id);
    virtual void AddColumnWithWidth(int id, int width, bool explicitWidth);
    // Sends kDeletingEntryDataTableColumn before the column is released.
    virtual void RemoveColumn(int id);
    // Behind the column `afterId` (to the front when there is none).
    virtual void MoveColumn(int id, int afterId);
    virtual bool HasColumn(int id);
    // Shares the columns of `columns` (one more reference each) in place of the current ones.
    virtual void SetColumns(CContainerList* columns);
    virtual void SetColumnOptional(int id, bool optional);
    virtual bool IsModified() { return m_modified; }
    virtual void SetModified(bool modified) { m_modified = modified; }
    // Width 0 returns the column to its fit width.
    virtual void SetColumnWidth(int id, int width, bool explicitWidth);
    virtual int GetColumnWidth(int id);
    virtual CContainerList* GetColumns() { return &m_columns; }
    virtual void SetSortColumn(int id);
    // The header click: toggles the sort column's direction, or makes the column the sort column;
    // 70 advances to the next column.
    virtual void ClickSortColumn(int id);
    virtual int GetSortColumn();
    virtual bool IsSortReversed();
    virtual void ToggleSortDirection();
    virtual void RemoveAllColumns();
    virtual void SetDefaultColumns() {}
    virtual bool Lock() { return m_tableLock.Lock(); }
    virtual void Unlock() { m_tableLock.Unlock(); }
    virtual bool IsLocked() { return m_tableLock.IsLocked(); }
    virtual void ResetColumns() { SetDefaultColumns(); }
    // Appends "sort"/"rsort" and one item per optional column (its width, or 0 when automatic).
    virtual void SaveLayout(CContainerList* items);
    // Rebuilds the columns from the current record of `file`.
    virtual void LoadLayout(CRecordManager* file);
    virtual void LoadColumnItem(CRecordItem* item);
    virtual void SaveColumnSnapshot();
    virtual CContainerList* GetSavedColumns() { return &m_savedColumns; }
    // No lock taken.
    virtual CEntryDataColumn* GetColumn(int id);

    // The text fields whose order is alphabetical.
    static bool IsAlphabeticColumn(int id);
    static const char16_t* GetFieldName(int id);

protected:
    CEntryDataColumn* SortColumnLocked();
    // Index of the last non-optional column, -1 when none (column list lock held).
    int LastFixedIndexLocked();
    void MoveColumnLocked(CEntryDataColumn* column, CEntryDataColumn* after);
    // Moves the column behind the column `previous`; -1: behind the last fixed column (or first).
    void MoveBehindPrevious(int id, int previous);

private:
    bool m_modified = false;
    CContainerList m_columns;
    CContainerList m_savedColumns;
    CLock m_tableLock;
};

class CSongEntryDataTable : public CEntryDataTable {
public:
    // Kinds: 0 the library's track lists, 1 imported lists, 2 crate lists. Any kind but 0 adds the
    // "#" column and copies the main track list's columns (asked with kGetDefaultColumns).
    explicit CSongEntryDataTable(int kind);
    void SetDefaultColumns() override;
    void ResetColumns() override;
    virtual void SetShowArt(bool show) { m_showArt = show; }
    virtual bool IsShowingArt() { return m_showArt; }
    int GetKind() const { return m_kind; }
    void SetSongList(CSongList* list) { m_songList = list; }
    CSongList* GetSongList() const { return m_songList; }
    // Takes the columns of `columns` over in their order (the list ends empty).
    void AdoptColumns(CContainerList* columns);

private:
    int m_kind;
    CSongList* m_songList = nullptr;
    bool m_showArt = false;
};

class CSongColumn : public CReferenceCounter {
public:
    CSongColumn(int width, int minWidth) : m_width(width), m_minWidth(minWidth) {}
    int GetWidth() const { return m_automatic ? m_fitWidth : (m_width > m_minWidth ? m_width : m_minWidth); }
    void SetWidth(int width);
    void SetMinWidth(int width);
    void ResetFitWidth();
    void GrowFitWidth(int width)
    {
        if (width > m_fitWidth)
            m_fitWidth = width;
    }
    void SetFitWidth(int width)
    {
        if (width >= m_minWidth)
            m_fitWidth = width;
    }
    int GetFitWidth() const { return m_fitWidth; }
    bool IsAutomatic() const { return m_automatic; }
    void SetName(const CWideString& name);
    CWideString GetTitle() const;
    bool HasTextHeader() const { return m_legacyId != 14 && m_legacyId != 15 && m_legacyId != 16; }
    int GetLegacyId() const { return m_legacyId; }
    int GetFieldId() const;
    // The function that gives an entry's shown text for the column (null for the icon columns).
    SongEntryTextFunction GetValueFunction() const;
    static int GetLegacyColumnId(const char16_t* name);
    // Empty for 6, 23 and ids above 25.
    static const char16_t* GetLegacyColumnName(int id);

private:
    bool m_automatic = false;
    int m_legacyId = 26;
    CWideString m_name;
    int m_width;
    int m_fitWidth = 0;
    int m_minWidth;
};
