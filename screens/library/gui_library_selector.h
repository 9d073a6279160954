#pragma once
// The crate tree of the library panel. CGUILibrarySelector lists one row per library source (the
// library lists, an audio CD, the iTunes rows, the crates and smart crates), keeps one selection,
// collapses and expands crate branches, renames crates in place, re-syncs the crate order after a
// burst of crate changes, moves crates by drag and drop and takes tracks, files and folders dropped
// on crate rows. CGUILibrarySelectorElement is one row: its picture, its branch state and its rename
// box.
//
// A row's source is a CLibraryContainer whose element is the source's track list; the tree reaches
// the song list behind a track list through the resolver the library panel installs (a row without
// one has no song list).
// Thread: main thread only.

#include "bus/message_dispatcher.h"
#include "foundation/wide_string.h"
#include "gui/gui_scrolled_window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CCrate;
class CCrateManager;
class CGUIEditBox;
class CGUILibrarySelector;
class CLibraryContainer;
class CSubSongList;

// The refusal text for a typed crate name, or null when the name may be used. Names are refused when
// empty, ".", "..", longer than 200 units, holding a path separator, a character of \/:*?"<>|, a
// control character or the subcrate separator "%%", or starting or ending with "%".
const char* CheckCrateName(const std::u16string& name);

class CGUILibrarySelectorElement : public CGUIElement, public CMessageReceiver {
public:
    static constexpr int kIndent = 26;
    static constexpr int kArrowZone = 21;

    CGUILibrarySelectorElement(CLibraryContainer* container, CGUILibrarySelector* tree);
    ~CGUILibrarySelectorElement() override;

    CLibraryContainer* GetContainer() const { return m_container; }
    int GetKind() const;
    // The song list shown by the row's track list, or null.
    CSubSongList* GetSongList() const;
    bool HasTrackList() const;

    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }
    void SetCollapsed(bool collapse);
    bool IsCollapsed() const;
    void ToggleCollapsed() { SetCollapsed(!IsCollapsed()); }
    bool HasChildren() const;
    bool IsHidden() const { return m_hidden; }
    void SetHidden(bool hidden) { m_hidden = hidden; }
    int GetDepth() const;
    int GetPreferredWidth();
    void SetVisibleRect(const CBigRect& rect);
    void SetVisibleIndex(int index);
    int GetVisibleIndex() const { return m_visibleIndex; }
    uint32_t GetBackgroundColour() const { return m_background; }
    // Paints the row with its top-left at the window point.
    void PaintAt(int x, int y);
    void StartRename();
    void EndRename(bool commit);
    CGUIEditBox* GetRenameBox() const { return m_renameBox.get(); }
    // The drop rule for this row dragged under `parent` (null: top level); refusals go to the status bar.
    bool CanAcceptCrate(CGUILibrarySelectorElement* parent);
    void SetDropTarget(bool on);
    bool IsDropTarget() const { return m_dropTarget; }
    void SetIncluded(bool on);
    bool IsIncluded() const { return m_included; }
    void SetFocused(bool on);

    void Draw() override { SetDirty(false); }
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    bool WantsFocus() override { return m_renameBox != nullptr; }
    void ReleaseFocus(CGUIElement* next) override;
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    int Indent() const { return GetDepth() * kIndent; }
    int State() const;
    bool CanHoldChildren() const;
    void ListenToAncestors(bool listen);
    bool HasCollapsedAncestor() const;

    CLibraryContainer* m_container;
    CGUILibrarySelector* m_tree;
    bool m_selected = false;
    bool m_focused = false;
    bool m_dropTarget = false;
    bool m_included = false;
    bool m_hidden = false;
    bool m_listening = false;
    bool m_refreshing = false;
    int m_visibleIndex = 0;
    uint32_t m_background = 0;
    CBigRect m_visible;
    std::unique_ptr<CGUIEditBox> m_renameBox;
};

class CGUILibrarySelector : public CGUIScrolledWindow, public CMessageReceiver {
public:
    using SongListResolver = std::function<CSubSongList*(void* trackList)>;
    using TrackListVisibility = std::function<void(void* trackList, bool visible)>;
    using TrackListDrop = std::function<bool(void* trackList, CGUIDragonDrop* drag, const GUIPoint* point)>;

    explicit CGUILibrarySelector(CCrateManager* crateManager);
    ~CGUILibrarySelector() override;

    // How a row's track list shows its song list, is hidden, and takes drops (installed by the panel).
    void SetSongListResolver(SongListResolver resolver) { m_resolver = std::move(resolver); }
    void SetTrackListVisibility(TrackListVisibility visibility) { m_visibility = std::move(visibility); }
    void SetTrackListDrop(TrackListDrop drop) { m_trackListDrop = std::move(drop); }
    CSubSongList* SongListOf(const CLibraryContainer* container) const;
    CCrateManager* GetCrateManager() const { return m_crateManager; }

    bool AddRow(CLibraryContainer* container);
    void RemoveRow(CLibraryContainer* container);
    bool HasRow(CLibraryContainer* container) const;
    CLibraryContainer* FirstContainer();
    CLibraryContainer* NextContainer();
    CGUILibrarySelectorElement* GetSelectedRow() const { return m_selected; }
    CLibraryContainer* GetSelectedContainer() const;
    void SelectFirstLibraryRow();
    CLibraryContainer* FindContainerForSongList(CSubSongList* list) const;
    void ScrollToSelected();
    void ScrollToContainer(CLibraryContainer* container);
    void ToggleSelectedCollapsed();
    void HideAllTrackLists();
    static int CompareContainersByName(CLibraryContainer* a, CLibraryContainer* b);
    bool SelectByName(const char16_t* name);
    void SelectRow(CGUILibrarySelectorElement* row, int signal);
    void MoveSelection(int count, int signal);
    void LayoutRows();
    int GetRowHeight() const;
    int GetRowCount() const { return int(m_rows.size()); }
    CGUILibrarySelectorElement* GetRow(int index) const { return m_rows[size_t(index)]; }
    // The visible row whose band holds the window point, or null.
    CGUILibrarySelectorElement* RowAt(const GUIPoint& point) const;
    int GetInsertionIndex() const { return m_insertionIndex; }
    CGUILibrarySelectorElement* GetHoveredRow() const { return m_hovered; }
    // The rename of a row changed the crates: the tree re-syncs like after kChangedCrates.
    void NoteCratesChanged() { ++m_cratesChanged; }

    // ---- Crate drag and drop
    CGUILibrarySelectorElement* CrateDropParentAt(const GUIPoint& point);
    CGUILibrarySelectorElement* CrateDropAfterRow(const GUIPoint& point, CGUILibrarySelectorElement* parent);
    bool CanDropCrate(const GUIPoint& point);
    void ResetDragState();

    void Draw() override;
    void DrawContent(const CBigRect& view) override;
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool DoubleClick(const GUIPoint* point, uint32_t modifiers) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_focused; }
    bool HitTest(const GUIPoint* point) override;
    bool CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool Drop(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    bool WantsFocus() override;
    void ReleaseFocus(CGUIElement* next) override;
    void FocusMoved(CGUIElement* newFocus) override;
    bool IsDirty() override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    void SetViewRect(const CBigRect& rect) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void MIDIInput(float value, uint32_t modifiers, const MIDIMessageRecord* message) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // The knob's scroll speed in rows per second.
    int GetScrollSpeed() const { return m_scrollSpeed; }
    void SetScrollSpeedForValue(float value);
    void StepKnobScroll(uint32_t now);

private:
    int IndexOf(const CGUILibrarySelectorElement* row) const;
    int VisibleIndexOfPointRow(int y) const;
    void ResyncCrateOrder();
    void RecomputeContentHeight();
    bool IsOwnCrateDrag(CGUIDragonDrop* drag) const;
    void DrawInsertionLine();
    bool EditingAllowed();

    CCrateManager* m_crateManager;
    std::vector<CGUILibrarySelectorElement*> m_rows;  // owned, display order
    size_t m_cursor = 0;
    CGUILibrarySelectorElement* m_selected = nullptr;
    CGUILibrarySelectorElement* m_hovered = nullptr;
    bool m_focused = false;
    GUIPoint m_mouseDownPoint;
    bool m_crateDragShown = false;
    int m_insertionIndex = -1;
    int m_lastHoveredIndex = -1;
    bool m_dragEntered = false;
    int m_cratesChanged = 0;
    int m_previousCratesChanged = 0;
    int m_layoutCount = 0;
    int m_previousLayoutCount = 0;
    int m_bottomMargin = -1;
    int m_scrollSpeed = 0;
    uint32_t m_lastScrollTime = 0;
    SongListResolver m_resolver;
    TrackListVisibility m_visibility;
    TrackListDrop m_trackListDrop;
};
