#pragma once
// The browse area: four value columns side by side (Genre, BPM, Artist, Album) above the track list of
// the library panel. Each column lists "All..." and the distinct values of its field among the songs
// that pass the columns to its left; choosing a value filters the track list at once (the library's
// browse filter, library/browse_filter.h, builds the lists and filters the rows). The area answers the
// track list's kFilterCurrentSongContainer and kFilterSongArray and refills its columns on
// kChangeBrowseList; each list keeps its four choices in its CBrowseSelections.
// Thread: main thread only; the track list's rows are locked while they are read and replaced.

#include "bus/message_dispatcher.h"
#include "gui/gui_container.h"
#include "gui/gui_scrolled_window.h"
#include "library/library_container.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CGUIEntryData;
class CGUIPanel;
class CGUISongContainer;

// The four choices of one list, by column: Genre, BPM, Artist, Album.
class CBrowseSelections : public CBrowseData {
public:
    std::array<std::u16string, 4> values;
};

// What kFilterSongArray carries: the full rows in, the rows passing every column out.
struct BrowseFilterRequest {
    const std::vector<CGUIEntryData*>* source = nullptr;
    std::vector<CGUIEntryData*>* target = nullptr;
};

class CGUIBrowseColumn : public CGUIScrolledWindow {
public:
    // `fieldKey`: kBrowseGenre, kBrowseArtist, kBrowseAlbum or kBrowseBpm.
    explicit CGUIBrowseColumn(int fieldKey);

    // Rows are the library font size - 2 pixels high.
    static int RowHeight();

    void SetValues(std::vector<std::u16string> values);
    const std::vector<std::u16string>& GetValues() const { return m_values; }
    int GetSelection() const { return m_selection; }
    // The selected value, null when there are none.
    const char16_t* GetSelectedValue() const;
    // Selects the first value equal to `text` ignoring case and scrolls it into view. Returns: false
    // (and "All..." selected) when none is.
    bool SelectByName(const char16_t* text);
    // A knob step: the selection moves; the track list is filtered at once, the columns refilled at
    // the next update.
    void KnobMove(int steps);
    void ScrollToSelection();
    int GetFieldKey() const { return m_fieldKey; }

    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    void Update() override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    // Key release: a held arrow or paging key filters the track list once, when it is let go.
    bool WantsKey(uint16_t key) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_focused; }
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& view) override;

private:
    // Moves the selection; `announce` filters the track list and refills the columns now.
    bool Choose(int index, bool announce);
    void FitContent();

    int m_fieldKey;
    std::vector<std::u16string> m_values;
    int m_selection = 0;
    bool m_focused = false;
    bool m_notifyPending = false;
    bool m_keyMovePending = false;
};

class CGUIBrowseContainer : public CGUIContainer, public CMessageReceiver {
public:
    // Screen order of the columns.
    enum Column { kGenreColumn = 0, kBpmColumn = 1, kArtistColumn = 2, kAlbumColumn = 3 };
    static const char16_t* const kTitles[4];

    CGUIBrowseContainer();
    ~CGUIBrowseContainer() override;

    void SetBrowseData(CBrowseData* data) { m_data = dynamic_cast<CBrowseSelections*>(data); }
    // Each column selects its remembered value ("All..." when it no longer occurs); the next filling
    // of the columns keeps these names rather than the choices shown before.
    void RestoreSelections(const char16_t* genre, const char16_t* artist, const char16_t* album, const char16_t* bpm);
    void InsertIntoFocusChain(CGUIElement* after);
    void RemoveFromFocusChain();
    CGUIBrowseColumn* GetColumn(int index) const { return m_columns[size_t(index)].get(); }
    int GetHeaderHeight() const;

    // The rows of `source` that pass every column, in order; the choices are remembered in the
    // current list's selections.
    void FilterRows(const std::vector<CGUIEntryData*>& source, std::vector<CGUIEntryData*>* target);
    // Filters the track list (null: the panel's current one) and refills the columns.
    void FilterTrackList(CGUISongContainer* list);
    // Rebuilds every column's values from the current track list's rows. Returns: true when a choice
    // no longer occurs (the column is back on "All...").
    bool FillColumns();

    void Draw() override;
    bool HitTest(const GUIPoint* point) override { return point && m_bounds.Contains(*point); }
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void Update() override;
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    void Layout();
    int FocusedColumn() const;
    void MoveFocus(int from, int to);
    CGUISongContainer* CurrentTrackList(CGUISongContainer* given);

    std::array<std::unique_ptr<CGUIBrowseColumn>, 4> m_columns;
    std::array<std::unique_ptr<CGUIPanel>, 4> m_panels;
    std::array<int, 4> m_widths{};
    CBrowseSelections* m_data = nullptr;
    std::array<std::u16string, 4> m_restore;
    bool m_restorePending = false;
    uint32_t m_createdAt;
    bool m_started = false;
};
