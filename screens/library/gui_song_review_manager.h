#pragma once
// CGUISongReviewManager: the history area of the library panel. An entry table over the history
// manager that shows the playing history as a three-level tree: period rows (the age brackets) hold
// session rows, session rows hold the played tracks. Rows follow the history's messages (records
// added, removed, collapsed, expanded, entries loaded and unloaded); the view starts and ends
// sessions, marks tracks played or unplayed, hides unplayed tracks, inserts a placeholder track,
// deletes records (control + delete), reveals, opens or stacks the files, and owns the export panel
// (gui_song_review_exporter.h). Header clicks never sort: the rows keep their tree order.
// While the history area is open the view shows the "Review Panel Button Row" of the layout.
// Thread: main thread only; rows change under the history manager's table lock.

#include "screens/library/gui_entry_data.h"
#include "screens/library/gui_entry_data_table.h"

#include <memory>
#include <vector>

class CGUISongReviewExporter;
class CGUISongReviewManager;
class CSongReviewEntry;
class CSongReviewManager;
class CSongReviewPeriod;
class CSongReviewSession;

// One played track (level 1).
class CGUISongReviewEntry : public CGUIEntryData {
public:
    CGUISongReviewEntry(CSongReviewEntry* entry, CGUISongReviewManager* view);
    int GetLevel() override { return 1; }
    int FieldForColumn(int columnId) override;
    bool IsVisible() override;
    uint32_t GetTextColour(bool focused) override;
    int GetCellTextWidth(int columnId) override;
    void DrawRow(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns, bool focused,
                 bool odd) override;
    void DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour, bool focused,
                  bool flag, bool drawText, bool divider) override;
    bool DeleteRecord() override;
    // The cells in the recently-played colours: selected rows on the focused selection background.
    void DrawRowPlain(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns);
    CSongReviewEntry* GetReviewEntry() const;
    bool IsPlayed() const;

private:
    CSongReviewManager* m_history;
};

// One history session (level 2).
class CGUISongReviewSession : public CGUIEntryData {
public:
    CGUISongReviewSession(CSongReviewSession* session, CGUISongReviewManager* view);
    ~CGUISongReviewSession() override;
    int GetLevel() override { return 2; }
    int FieldForColumn(int columnId) override;
    void DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour, bool focused,
                  bool flag, bool drawText, bool divider) override;
    int GetCellTextWidth(int columnId) override;
    int GetCellIndent(int columnId) override;
    bool IsCollapsed() override;
    void SetCollapsed(bool collapsed) override;
    bool CellMouseDown(int columnId, int offset, uint32_t modifiers) override;
    bool DeleteRecord() override;
    CSongReviewSession* GetSession() const;
    // Among the children after `after` (first when null), without showing it in the table.
    void InsertChildAfter(CGUIEntryData* row, CGUIEntryData* after);

private:
    CSongReviewManager* m_history;
};

// One age bracket (level 3).
class CGUISongReviewPeriod : public CGUIEntryData {
public:
    CGUISongReviewPeriod(CSongReviewPeriod* period, CGUISongReviewManager* view);
    ~CGUISongReviewPeriod() override;
    int GetLevel() override { return 3; }
    int FieldForColumn(int columnId) override;
    void DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour, bool focused,
                  bool flag, bool drawText, bool divider) override;
    int GetCellTextWidth(int columnId) override;
    bool IsCollapsed() override;
    void SetCollapsed(bool collapsed) override;
    bool CellMouseDown(int columnId, int offset, uint32_t modifiers) override;
    CSongReviewPeriod* GetPeriod() const;
};

class CGUISongReviewManager : public CGUIEntryDataTable {
public:
    explicit CGUISongReviewManager(CSongReviewManager* history);
    ~CGUISongReviewManager() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    // Beyond eight pixels from the press, when the table does not take the drag itself: the sessions
    // of the selected session rows and of the selected period rows travel as one drag (onto the crate
    // list they become crates), then the selected tracks that are in the library as another.
    bool MouseDrag(const GUIPoint* point) override;
    // The rows keep their tree order.
    void SortRows() override;
    // The display list: every row in order, less the track rows that are hidden.
    void ApplyRowOrder() override;

    // Rows for every period, session and loaded entry the history already holds.
    void LoadFromHistory();
    CSongReviewManager* GetHistory() const { return m_history; }
    CGUISongReviewExporter* GetExporter() const { return m_exporter.get(); }
    // The sessions of the selected session rows, in selection order.
    std::vector<CSongReviewSession*> SelectedSessions() const;
    // Whether a selected row is a session row.
    bool HasSelectedSession() const;
    // The row of a record, or null.
    CGUIEntryData* RowOf(void* record);
    // A new track after the selected track (or, with no track selected, first in the selected row's session):
    // "double click to edit" as title and artist, marked played. Returns: the entry, or null.
    CSongReviewEntry* InsertPlaceholder();
    // Brings the mark buttons up to date with the selected track rows.
    void UpdateMarkButtons();

private:
    void Refresh();
    CGUISongReviewPeriod* PeriodRowFor(CSongReviewSession* session);
    CGUISongReviewSession* AddSessionRow(CSongReviewSession* session);
    void AddEntryRows(CSongReviewSession* session);
    void RemoveRowOf(void* record);
    void MarkSelected(bool played);
    bool DeleteKey(uint16_t modifiers);
    bool AddSelectedToTrackStack();
    void ShowButtonRow(bool shown);
    // The live upload button is there only while the live playlists are switched on.
    void ShowLiveButton(bool shown);

    CSongReviewManager* m_history;
    std::unique_ptr<CGUISongReviewExporter> m_exporter;
    bool m_playedSelected = false;
    bool m_unplayedSelected = false;
    bool m_marksKnown = false;
};
