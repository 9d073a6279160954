#pragma once
// The file browser of the library panel's files area: a column view of the computer's folders. The
// root column lists the home folder (named after the user), "Music" and each library drive; every
// further column lists the contents of the item selected in the column before it. Columns open by
// selection, the arrow keys move between them, several files can be selected, dragged (as files, to
// decks, track lists and crates) and loaded onto a deck from the keyboard; during a drag the browser
// scrolls at its edges and opens a folder the pointer rests on for 750 ms.
// CGUIFinderElement is one column over its CFinderTree; CGUIFinder owns the columns and their panels.
// A folder whose listing is slow (a network share) opens its column when the listing arrives, on a
// later tick; one the user has left meanwhile stays closed.
// Thread: main thread only (folder listings run on workers of the column trees).

#include "bus/message_dispatcher.h"
#include "gui/gui_scrolled_window.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class CFinderItem;
class CFinderTree;
class CGUIFinder;
class CGUIPanel;
class CSongInfo;

class CGUIFinderElement : public CGUIScrolledWindow {
public:
    static constexpr int kRowHeight = 17;
    static constexpr int kLeftMargin = 5;
    static constexpr int kRightMargin = 8;

    CGUIFinderElement(CFinderTree* tree, CGUIFinder* owner);

    void SetTree(CFinderTree* tree);
    CFinderTree* GetTree() const { return m_tree; }
    void SetOwner(CGUIFinder* owner) { m_owner = owner; }
    void SetActive(bool active);
    bool IsActive() const { return m_active; }
    bool IsDragOver() const { return m_dragOver; }
    void EnsureCurrentVisible();
    CFinderItem* ItemAt(const GUIPoint& point) const;
    // Opens the drop-target folder (the spring of a drag that rests on it).
    void SpringLoad();
    // The current item loaded onto `deck` when it is a supported audio file. Returns: the song, or null.
    CSongInfo* LoadCurrentToDeck(int deck);
    void MarkDirty() { SetDirty(true); }
    void Reselect();
    CBigRect GetBoundsRect() { return m_bounds; }
    CFinderItem* GetDropTarget() const { return m_dropTarget; }
    int GetAnchor() const { return m_anchor; }

    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override;
    bool MouseDrag(const GUIPoint* point) override;
    bool MouseUp(const GUIPoint* point, uint32_t modifiers) override;
    bool HitTest(const GUIPoint* point) override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool CharInput(char16_t character, uint16_t modifiers, const char16_t* text) override;
    void SetFocus(bool focus) override;
    bool HasFocus() override { return m_focus; }
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    bool Drop(CGUIDragonDrop*, const GUIPoint*) override { return true; }
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& view) override;

private:
    int RowOf(const GUIPoint& point) const;
    void SelectAlone(CFinderItem* item);
    void SelectRangeTo(int from, int to);
    void Signal();
    void DrawRow(CFinderItem* item, const CBigRect& row, uint32_t background, bool selectedInActive);

    CFinderTree* m_tree;
    CGUIFinder* m_owner;
    bool m_active = false;
    bool m_focus = false;
    int m_anchor = 0;
    bool m_pendingClick = false;
    GUIPoint m_press;
    bool m_dragOver = false;
    CFinderItem* m_dropTarget = nullptr;
    CFinderItem* m_previousDropTarget = nullptr;
    bool m_showIcons = true;
};

class CGUIFinder : public CGUIScrolledWindow, public CMessageReceiver {
public:
    static constexpr int kColumns = 256;
    static constexpr int kFocusId = 3;

    explicit CGUIFinder(int focusId = kFocusId);
    ~CGUIFinder() override;

    CFinderItem* GetCurrentItem();
    int GetCurrentColumn() const { return m_current; }
    int GetColumnOf(const CGUIFinderElement* element) const;
    CGUIFinderElement* GetColumn(int index) const;
    CFinderTree* GetColumnTree(int index);
    int GetOpenColumnCount() const;
    CFinderItem* GetRootItems() const { return m_roots; }
    CSongInfo* LoadCurrentToDeck(int deck);
    void SetHoverStart(uint32_t time) { m_hoverStart = time; }
    uint32_t GetHoverStart() const { return m_hoverStart; }
    // Rebuilds the columns after column `a` (below 0: nothing).
    void RebuildColumnsAfter(int a);
    void ScrollColumnIntoView(int index);
    // Adds a root for a drive (the drive's root path and name) and removes it.
    void AddDriveRoot(const char16_t* root, const char16_t* name);
    void RemoveDriveRoot(const char16_t* root);
    // How long each column waits for a folder listing before letting it arrive later.
    void SetListingWait(int ms);
    // Opens the columns of folders whose listings have arrived (with `wait`, waits for every
    // outstanding one). Returns: whether any column changed.
    bool DeliverListings(bool wait);

    bool DoubleClick(const GUIPoint*, uint32_t) override { return false; }
    void Update() override;
    bool KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text) override;
    bool HasFocus() override;
    void DragEnter(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragWithin(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void DragLeave(CGUIDragonDrop* drag, const GUIPoint* point) override;
    void SetSize(int32_t width, int32_t height) override;
    void MoveTo(int32_t x, int32_t y) override;
    // The column panels go with the browser, and its task (Run) runs while it is attached.
    void Attach(CGUILayoutContainer* parent) override;
    void Detach(CGUILayoutContainer* parent) override;
    void Run() override;
    float GetUrgency(uint32_t now) override;
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& view) override;
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    struct Column;
    void AppendRoot(CFinderItem* item);
    void RebuildRootColumn(bool reset);
    // The paths the columns have open (each column's current item) and the paths selected in the
    // deepest one; reopened after the root column was built anew (a drive came or went), so the
    // browser stays where the user left it. Paths that are gone end the walk there.
    struct OpenPath {
        std::vector<std::u16string> current;
        std::vector<std::u16string> selected;
    };
    OpenPath SaveOpenPath();
    void RestoreOpenPath(const OpenPath& path);
    void CloseColumn(int index);
    // With `forget` the focus chain drops the column without moving the focus (the browser goes away).
    void CloseColumn(int index, bool forget);
    CGUIFinderElement* OpenColumn(int index, int left);
    int ColumnWidth(int index);
    void PlaceColumns();
    void UpdateWidth();
    CFinderTree& Tree(int index);

    std::unique_ptr<Column[]> m_columns;
    int m_current = 0;
    CFinderItem* m_roots = nullptr;  // owned, with their siblings
    int m_focusIdValue;
    GUIPoint m_dragPoint;
    bool m_dragPointSet = false;
    bool m_dragOver = false;
    uint32_t m_hoverStart;
};
