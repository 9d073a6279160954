/*
 * Browses the disk in side-by-side columns, where the folder chosen in one column fills the next.
 * Clicks, keys and folders opened during a drag change a column's tree and send kChildSignal; the
 * browser's Receive answers with RebuildColumnsAfter, which closes the deeper columns and opens
 * the child one. Folder listings can arrive later, and Run collects them on its ticks. The items
 * form linked lists hanging from m_roots while the trees only point into them, so a tree must let
 * go of its items before they are removed or deleted. m_current is the column that keys and drags
 * go to.
 */
#include "screens/library/gui_finder.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "deck/deck_manager.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/file_utils.h"
#include "foundation/platform_services.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_panel.h"
#include "gui/keyboard_focus.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/finder_tree.h"
#include "library/m3u_importer.h"
#include "screens/library/library_panel_support.h"

#include <algorithm>
#include <cwctype>
#include <string>

// The tree exists for the browser's whole life, while element and panel exist only when the column
// is open. Members are destroyed in reverse order, so the panel goes before the element it shows,
// and the element before its tree.
struct CGUIFinder::Column {
    CFinderTree tree;
    std::unique_ptr<CGUIFinderElement> element;
    std::unique_ptr<CGUIPanel> panel;
};

namespace {

// Files count too, so a file item that has a first child also opens a column.
bool OpensChildren(int kind)
{
    return kind == kFinderFolder || kind == kFinderFile || kind == kFinderHome || kind == kFinderMusic ||
           kind == kFinderDrive;
}

// Lowers each UTF-16 unit by itself, so the length stays the same and prefixes can be compared by
// position. Null gives an empty string.
std::u16string LowerText(const char16_t* text)
{
    std::u16string out = text ? text : u"";
    for (char16_t& c : out)
        c = char16_t(std::towlower(wint_t(c)));
    return out;
}

// Counts the siblings before the item, so the first one, and null, give 0.
int IndexAmongSiblings(const CFinderItem* item)
{
    int index = 0;
    for (const CFinderItem* back = item ? item->GetPrevious() : nullptr; back; back = back->GetPrevious())
        ++index;
    return index;
}

}  // namespace

// ==== CGUIFinderElement

CGUIFinderElement::CGUIFinderElement(CFinderTree* tree, CGUIFinder* owner) : m_tree(tree), m_owner(owner)
{
    SetName(u"CGUIFinderElement");
}

void CGUIFinderElement::SetTree(CFinderTree* tree)
{
    m_tree = tree;
    if (!tree)
        return;
    // The tree's index is negative when it has no current item; the anchor must be a row.
    m_anchor = std::max(0, tree->GetIndex());
    // The element is made tall enough for all rows and at least for the view, and it does not
    // shrink here.
    const int height = std::max<int>(tree->GetCount() * kRowHeight, m_bounds.Height());
    m_bounds.bottom = m_bounds.top + std::max<int>(height, m_view.Height());
    UpdateScrollBars();
    SetDirty(true);
}

void CGUIFinderElement::SetActive(bool active)
{
    if (active != m_active) {
        m_active = active;
        SetDirty(true);
    }
}

void CGUIFinderElement::SetFocus(bool focus)
{
    if (focus != m_focus) {
        m_focus = focus;
        SetDirty(true);
    }
}

void CGUIFinderElement::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    // The width follows the view, so a column scrolls only vertically; the height is stretched so
    // that the area under the last row belongs to the element too.
    m_bounds.right = m_bounds.left + rect.Width();
    if (m_bounds.Height() < rect.Height())
        m_bounds.bottom = m_bounds.top + rect.Height();
}

void CGUIFinderElement::EnsureCurrentVisible()
{
    if (!m_tree || m_tree->GetIndex() < 0)
        return;
    const int top = m_bounds.top + m_tree->GetIndex() * kRowHeight;
    // Asks for two rows, so the row after the current one shows as well.
    EnsureVisible(top, top + 2 * kRowHeight);
}

int CGUIFinderElement::RowOf(const GUIPoint& point) const
{
    // Tested before dividing, because integer division rounds towards zero: a point 5 pixels above
    // the first row would otherwise count as row 0.
    if (point.v < m_bounds.top)
        return -1;
    return (point.v - m_bounds.top) / kRowHeight;
}

CFinderItem* CGUIFinderElement::ItemAt(const GUIPoint& point) const
{
    return m_tree ? m_tree->GetItemAt(RowOf(point)) : nullptr;
}

// Value 0 tells the browser that this column's selection changed; the arrow keys send 1 and 2
// instead.
void CGUIFinderElement::Signal() { SendAppMessage(kChildSignal, 0, this); }

void CGUIFinderElement::SelectAlone(CFinderItem* item)
{
    if (!item || !m_tree)
        return;
    m_tree->SelectItem(item, true, true);
    m_anchor = IndexAmongSiblings(item);
}

// Selects from one row to the other by first selecting the start alone and then extending to the
// end. Does nothing when either row has no item. The caller must have checked m_tree.
void CGUIFinderElement::SelectRangeTo(int from, int to)
{
    CFinderItem* start = m_tree->GetItemAt(from);
    CFinderItem* end = m_tree->GetItemAt(to);
    if (!start || !end)
        return;
    SelectAlone(start);
    if (start != end)
        m_tree->SelectRange(end, start);
}

// Opens the folder under a resting drag by the same route as a click: select it, then signal the
// browser.
void CGUIFinderElement::SpringLoad()
{
    if (!m_dropTarget || !m_tree)
        return;
    m_tree->SelectItem(m_dropTarget, true, true);
    Signal();
}

// Returns null unless the current item is a supported audio file. The song is returned even when
// there is no deck manager to load it.
CSongInfo* CGUIFinderElement::LoadCurrentToDeck(int deck)
{
    CFinderItem* item = m_tree ? m_tree->GetCurrentItem() : nullptr;
    if (!item || item->GetKind() != kFinderFile || !IsSupportedAudioFile(item->GetPath()) || !gDatabaseManager)
        return nullptr;
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(item->GetPath(), false, true);
    if (song && gDeckManager)
        gDeckManager->LoadSongToDeck(deck, song, nullptr, false, nullptr, false);
    return song;
}

void CGUIFinderElement::Reselect()
{
    if (m_tree && m_tree->GetCurrentItem())
        m_tree->SelectItem(m_tree->GetCurrentItem(), true, true);
}

// Tests the view and not the bounds, which can reach far beyond what is visible.
bool CGUIFinderElement::HitTest(const GUIPoint* point) { return point && m_view.Contains(*point); }

bool CGUIFinderElement::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    // A press starts afresh, whatever an earlier drag left behind.
    m_dropTarget = m_previousDropTarget = nullptr;
    m_dragOver = false;
    // Focus is dropped first and taken back only when the press lands on an item.
    m_focus = false;
    SetHighlightFrame(false);
    m_press = *point;
    m_pendingClick = false;
    if (!m_tree || !m_tree->GetCurrentItem())
        return false;
    CFinderItem* item = ItemAt(*point);
    if (!item)
        return false;
    m_focus = true;
    const int row = RowOf(*point);
    if (!(modifiers & (kModCommand | kModControl))) {
        if (modifiers & kModShift) {
            SelectRangeTo(m_anchor, row);
        } else if (item->IsSelected() && m_tree->GetSelectionCount() > 1) {
            // Pressing one of several selected items changes nothing yet, since the press may
            // begin a drag of them all. MouseUp reduces the selection to this item if no drag
            // came.
            m_pendingClick = true;
        } else {
            SelectAlone(item);
        }
    } else {
        // With Command or Control held, a null start makes this a toggle of the one item.
        m_tree->SelectRange(item, nullptr);
    }
    // The next Shift-click extends from here.
    m_anchor = row;
    SetDirty(true);
    Signal();
    return true;
}

bool CGUIFinderElement::MouseDrag(const GUIPoint* point)
{
    // Small shakes are not a drag: from a press at (100, 50), moving to (101, 49) does nothing and
    // (102, 50) starts one.
    if (!m_tree || (std::abs(point->h - m_press.h) <= 1 && std::abs(point->v - m_press.v) <= 1))
        return false;
    // Every selected item of the column travels as a file or folder, in column order.
    auto* drag = new CGUIDragonDrop(this);
    drag->AddRef();  // ours until the drag ends (a fresh object goes at its first release)
    drag->SetKind(CGUIDragonDrop::kFiles);
    for (int i = 0; i < m_tree->GetCount(); ++i) {
        CFinderItem* item = m_tree->GetItemAt(i);
        // An item without a path has nothing to hand to the place it is dropped on.
        if (!item || !item->IsSelected() || !item->GetPath())
            continue;
        // The browser lists folders, audio files and playlists (every file when all file types are
        // shown); a playlist is imported where it lands.
        const int kind = item->GetKind() != kFinderFile ? DragonDropFile::kFolder
                         : IsM3UFile(item->GetPath())   ? DragonDropFile::kPlaylist
                                                        : DragonDropFile::kAudioFile;
        drag->AddItem(static_cast<CGUIDragItem*>(new DragonDropFile(kind, CWideString(item->GetPath()))));
    }
    if (drag->GetCount() == 0) {
        drag->Release();
        return false;
    }
    // The drag has taken the place of the click, so MouseUp must leave the selection as it is.
    m_pendingClick = false;
    drag->SetDragWidth(m_bounds.Width());
    // The image lines up with the column: for a column at 200 and a pointer at 260 the offset is
    // -60.
    drag->SetDragOffset(m_bounds.left - point->h, 0);
    drag->StartDrag();
    drag->Release();
    return false;
}

bool CGUIFinderElement::MouseUp(const GUIPoint* point, uint32_t)
{
    // The column is scrolled into view on each release, whether or not a click was waiting.
    if (m_owner)
        m_owner->ScrollColumnIntoView(m_owner->GetColumnOf(this));
    if (!m_pendingClick)
        return false;
    m_pendingClick = false;
    // A release where there is no item keeps the whole selection.
    CFinderItem* item = ItemAt(*point);
    if (item) {
        SelectAlone(item);
        SetDirty(true);
        Signal();
    }
    return true;
}

bool CGUIFinderElement::KeyDown(uint16_t key, uint16_t modifiers, const char16_t*)
{
    SetDirty(true);
    if (!m_tree || !m_tree->GetCurrentItem())
        return false;
    const int count = m_tree->GetCount();
    const bool shift = (modifiers & kModShift) != 0;
    // first and last are the outermost selected rows, and rows between them may be unselected.
    // With nothing selected, both fall back to the current row.
    int first = -1, last = -1;
    for (int i = 0; i < count; ++i)
        if (CFinderItem* item = m_tree->GetItemAt(i); item && item->IsSelected()) {
            if (first < 0)
                first = i;
            last = i;
        }
    if (first < 0)
        first = last = m_tree->GetIndex();
    // One row less than fits, so a row of the old page stays visible as context: ten visible rows
    // give a page of 9. A tiny view still moves by 1.
    const int page = std::max(1, m_view.Height() / kRowHeight - 1);
    // Holds the target within the rows, then selects up to it from the given row with Shift, or
    // selects it alone. std::clamp needs at least one row here, for which the check for a current
    // item is relied on.
    auto moveTo = [&](int target, int from) {
        target = std::clamp(target, 0, count - 1);
        if (shift)
            SelectRangeTo(from, target);
        else
            SelectAlone(m_tree->GetItemAt(target));
        m_anchor = target;
    };
    // Set to false by the keys that move the selection and yet are reported as not taken, so they
    // pass on to the caller.
    bool taken = true;
    switch (key) {
    case 115:
        moveTo(0, first);
        taken = false;
        break;
    case 119:
        moveTo(count - 1, first);
        taken = false;
        break;
    case 116:
        // With rows 5 to 7 selected and a page of 9, the target is -4, held at 0; Shift then
        // selects 0 to 7, counted from the far end.
        moveTo(first - page, last);
        break;
    case 121:
        // With the same rows the target is 16, and Shift selects 5 to 16.
        moveTo(last + page, first);
        taken = false;
        break;
    case 126:
        // With rows 3 to 5 selected, Shift adds row 2 to them; without Shift row 2 is selected
        // alone. At the top the target stays row 0.
        if (shift && first > 0)
            m_tree->SelectItem(m_tree->GetItemAt(first - 1), true, false), m_anchor = first - 1;
        else
            moveTo(first > 0 ? first - 1 : 0, first);
        break;
    case 125:
        // The mirror image downwards: from rows 3 to 5, row 6 is added or selected alone.
        if (shift && last < count - 1)
            m_tree->SelectItem(m_tree->GetItemAt(last + 1), true, false), m_anchor = last + 1;
        else
            moveTo(last < count - 1 ? last + 1 : count - 1, first);
        break;
    case 123:
    case 124:
        // With a modifier the key loads the current file: 123 into the active deck of side 0, 124
        // into that of side 1.
        if (modifiers & (kModShift | kModControl | kModCommand)) {
            if (gDeckManager)
                LoadCurrentToDeck(gDeckManager->GetActiveDeck(key == 123 ? 0 : 1));
        } else {
            // The browser's Receive takes 1 as a step back to the parent's column and 2 as a step
            // into the child column.
            SendAppMessage(kChildSignal, key == 123 ? 1 : 2, this);
            if (key == 124 && m_owner)
                m_owner->ScrollColumnIntoView(m_owner->GetCurrentColumn());
        }
        return true;
    case 260:
        // Each row is added to the selection. No signal is sent, so the columns to the right stay
        // as they are.
        for (int i = 0; i < count; ++i)
            m_tree->SelectItem(m_tree->GetItemAt(i), true, false);
        return true;
    case 262:
        // Works on the anchor row, the one last clicked or moved to, not on the whole selection.
        if (CFinderItem* item = m_tree->GetItemAt(m_anchor)) {
            if (item->GetKind() == kFinderFile)
                RevealPath(item->GetPath());
            else
                OpenPath(item->GetPath());
        }
        return true;
    case 266:
        if (CFinderItem* item = m_tree->GetItemAt(m_anchor);
            item && item->GetKind() == kFinderFile && IsSupportedAudioFile(item->GetPath()))
            OpenPath(item->GetPath());
        return true;
    default:
        return false;
    }
    EnsureCurrentVisible();
    Signal();
    return taken;
}

bool CGUIFinderElement::CharInput(char16_t, uint16_t, const char16_t* text)
{
    if (!m_tree || !text || !*text)
        return false;
    // The typed text may hold more than one character; the whole of it must begin the name,
    // whatever the case.
    const std::u16string typed = LowerText(text);
    for (int i = 0; i < m_tree->GetCount(); ++i) {
        CFinderItem* item = m_tree->GetItemAt(i);
        const std::u16string name = LowerText(item ? item->GetName() : nullptr);
        if (name.size() < typed.size() || name.compare(0, typed.size(), typed) != 0)
            continue;
        // Already on the first match: nothing changes and the key counts as not taken.
        if (item == m_tree->GetCurrentItem())
            return false;
        SelectAlone(item);
        Signal();
        EnsureCurrentVisible();
        SetDirty(true);
        return true;
    }
    return false;
}

void CGUIFinderElement::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_dragOver = true;
    DragWithin(drag, point);
    Signal();
    SetDirty(true);
}

void CGUIFinderElement::DragWithin(CGUIDragonDrop*, const GUIPoint* point)
{
    // Over empty space the last item stays the target.
    CFinderItem* item = ItemAt(*point);
    if (item)
        m_dropTarget = item;
    // The hover clock restarts whenever the target changes, so Run measures the rest on one item
    // and not the whole drag.
    if (m_dropTarget != m_previousDropTarget) {
        m_previousDropTarget = m_dropTarget;
        if (m_owner)
            m_owner->SetHoverStart(GetMilliseconds());
    }
    // Over a file the whole column is framed, as a file cannot take a drop into itself; over a
    // folder its row is highlighted; with no target the column is framed only when its items have
    // a parent, which leaves out the root column.
    if (m_dropTarget && m_dropTarget->GetKind() == kFinderFile) {
        m_focus = m_dragOver = false;
        SetHighlightFrame(true);
    } else if (m_dropTarget) {
        m_focus = m_dragOver = true;
        SetHighlightFrame(false);
    } else {
        m_focus = m_dragOver = false;
        CFinderItem* current = m_tree ? m_tree->GetCurrentItem() : nullptr;
        SetHighlightFrame(current && current->GetParent());
    }
    SetDirty(true);
}

void CGUIFinderElement::DragLeave(CGUIDragonDrop*, const GUIPoint*)
{
    m_dropTarget = m_previousDropTarget = nullptr;
    m_dragOver = false;
    SetHighlightFrame(false);
    SetDirty(true);
}

void CGUIFinderElement::DrawRow(CFinderItem* item, const CBigRect& row, uint32_t background, bool selectedInActive)
{
    // The background goes first, because the icons, text and dividing line are drawn over it.
    FillRectWithColour(row, background);
    const char16_t* text = u"kRGBSongUnselectedText";
    if (selectedInActive)
        text = m_focus ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText";
    const int top = row.top;
    if (m_showIcons) {
        const char16_t* icon = u"iFolder.png";
        switch (item->GetKind()) {
        case kFinderFile:
            icon = IsSupportedAudioFile(item->GetPath()) ? u"iSoundFile.png" : u"iFile.png";
            break;
        case kFinderHome:
            icon = u"iHomeDir.png";
            break;
        case kFinderMusic:
            icon = u"iMusicDir.png";
            break;
        case kFinderDrive:
            icon = u"iDrive.png";
            break;
        default:
            break;
        }
        // Centres a 16 pixel icon: in a row 20 high it would start 2 down.
        DrawSkinIcon(icon, row.left + kLeftMargin, top + (kRowHeight - 16) / 2, background);
    }
    // The triangle marks the items that can open a further column.
    if (item->GetKind() != kFinderFile)
        DrawSkinIcon(u"iTriangle.png", row.right - kLeftMargin - kRightMargin, top + (kRowHeight - 8) / 2, background);
    SetTextStyle(10);
    SetTextColour(PanelColour(text));
    // With icons the text starts at 26, clear of the icon; on the right it ends 2 pixels before
    // the triangle.
    const int textLeft = row.left + (m_showIcons ? 26 : kLeftMargin);
    DrawTextInRect(CBigRect(textLeft, top, row.right - kLeftMargin - kRightMargin - 2, top + kRowHeight),
                   item->GetName(), 1 | 4);
    FillRectWithColour(CBigRect(row.left, row.bottom - 1, row.right, row.bottom), PanelColour(u"kRGBTextDividingLine"));
}

void CGUIFinderElement::DrawContent(const CBigRect& view)
{
    const uint32_t unselected = PanelColour(u"kRGBSongUnselectedBG");
    const int count = m_tree ? m_tree->GetCount() : 0;
    // Only rows that touch the view are drawn: scrolled down by 100 with rows 20 high, drawing
    // starts at row 5. Rows past the last item are filled blank, so no old pixels remain.
    const int first = std::max(0, (view.top - m_bounds.top) / kRowHeight);
    const int last = (view.bottom - m_bounds.top) / kRowHeight;
    for (int i = first; i <= last; ++i) {
        const CBigRect row(view.left, m_bounds.top + i * kRowHeight, view.right, m_bounds.top + (i + 1) * kRowHeight);
        CFinderItem* item = i < count ? m_tree->GetItemAt(i) : nullptr;
        if (!item) {
            FillRectWithColour(row, unselected);
            continue;
        }
        uint32_t background = unselected;
        // A column that is not active draws no selection, even if its tree has one.
        const bool selected = m_active && item->IsSelected();
        // During a drag the target takes the focus colour and the selected rows step back to the
        // other one, so only one row looks like the destination.
        if (m_dropTarget && m_dragOver) {
            if (item == m_dropTarget)
                background = PanelColour(u"kRGBSongFocusSelectedBG");
            else if (selected)
                background = PanelColour(u"kRGBSongNonfocusSelectedBG");
        } else if (selected) {
            background = PanelColour(m_focus ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
        }
        DrawRow(item, row, background, selected);
    }
    SetDirty(false);
}

// ==== CGUIFinder

CGUIFinder::CGUIFinder(int focusId) : m_columns(new Column[kColumns]), m_focusIdValue(focusId)
{
    SetName(u"CGUIFinder");
    SetFocusId(focusId);
    for (int i = 0; i < kFwdCount; ++i)
        SetForwarding(GUIForward(i), true);
    m_hoverStart = GetMilliseconds();
    m_dragPoint.h = m_dragPoint.v = -1;
    // The destructor unregisters the same ids; the two lists must stay equal.
    for (int id : {kAddDrive, kRemoveDrive, kChildSignal, kLibraryFontSizeChanged, kRefreshSelected})
        RegisterForAppMessage(id, this);
    char16_t home[1024] = {};
    // Without a home folder the browser starts with no roots and no open column, and a drive added
    // later opens the first.
    if (GetHomeFolder(home, 1024)) {
        std::u16string path = home;
        // Trailing slashes go, so that "/Users/me/" gives the name "me"; a lone "/" is kept.
        while (path.size() > 1 && path.back() == u'/')
            path.pop_back();
        auto* homeItem = new CFinderItem;
        homeItem->SetKind(kFinderHome);
        homeItem->SetExpandable(true);
        // The pointer that SetPath returns is the caller's to free, and so is the one from
        // SetName.
        delete[] homeItem->SetPath(path.c_str());
        const size_t slash = path.rfind(u'/');
        delete[] homeItem->SetName(slash == std::u16string::npos ? path.c_str() : path.c_str() + slash + 1);
        AppendRoot(homeItem);
        auto* music = new CFinderItem;
        music->SetKind(kFinderMusic);
        music->SetExpandable(true);
        delete[] music->SetPath((path + u"/Music").c_str());
        delete[] music->SetName(u"Music");
        AppendRoot(music);
    }
    if (gKeyboardFocusManager && GetColumn(0))
        gKeyboardFocusManager->AddItemFirst(GetColumn(0), true);
}

CGUIFinder::~CGUIFinder()
{
    // Unregistered first, so no message can rebuild columns that are being taken down.
    for (int id : {kAddDrive, kRemoveDrive, kChildSignal, kLibraryFontSizeChanged, kRefreshSelected})
        UnregisterFromAppMessage(id, this);
    for (int i = kColumns - 1; i >= 0; --i)
        CloseColumn(i, true);
    // The trees drop their pointers before the items they point to are deleted below.
    for (int i = 0; i < kColumns; ++i)
        m_columns[size_t(i)].tree.SelectItem(nullptr, false, true);
    if (m_roots)
        m_roots->DeleteWithSiblings();
}

CFinderTree& CGUIFinder::Tree(int index) { return m_columns[size_t(index)].tree; }
CFinderTree* CGUIFinder::GetColumnTree(int index) { return index >= 0 && index < kColumns ? &Tree(index) : nullptr; }

// Null for an index out of range or a column not open, so callers may ask for the neighbour on
// either side without checking.
CGUIFinderElement* CGUIFinder::GetColumn(int index) const
{
    return index >= 0 && index < kColumns ? m_columns[size_t(index)].element.get() : nullptr;
}

int CGUIFinder::GetOpenColumnCount() const
{
    int n = 0;
    while (n < kColumns && m_columns[size_t(n)].element)
        ++n;
    return n;
}

CFinderItem* CGUIFinder::GetCurrentItem() { return Tree(m_current).GetCurrentItem(); }

// Compares addresses only, and gives -1 for a sender that is not an open column.
int CGUIFinder::GetColumnOf(const CGUIFinderElement* element) const
{
    for (int i = 0; i < kColumns && m_columns[size_t(i)].element; ++i)
        if (m_columns[size_t(i)].element.get() == element)
            return i;
    return -1;
}

CSongInfo* CGUIFinder::LoadCurrentToDeck(int deck)
{
    CGUIFinderElement* column = GetColumn(m_current);
    return column ? column->LoadCurrentToDeck(deck) : nullptr;
}

// Links the item in as the last root and rebuilds the root column, which selects the first root
// again; hence the path saved before and restored after.
void CGUIFinder::AppendRoot(CFinderItem* item)
{
    // The first roots (home, then "Music") open as they come; a drive added later leaves the browser
    // where the user left it.
    const bool keep = m_roots && Tree(0).GetCurrentItem();
    const OpenPath open = keep ? SaveOpenPath() : OpenPath{};
    if (!m_roots)
        m_roots = item;
    else
        m_roots->GetLastSibling()->LinkAfter(item);
    Tree(0).SelectItem(item, true, true);
    RebuildRootColumn(true);
    if (keep)
        RestoreOpenPath(open);
}

// Keeps paths as text and not item pointers, so that they can be looked up again after the columns
// have been rebuilt.
CGUIFinder::OpenPath CGUIFinder::SaveOpenPath()
{
    OpenPath path;
    for (int i = 0; i < kColumns && m_columns[size_t(i)].element; ++i) {
        CFinderItem* item = Tree(i).GetCurrentItem();
        // Columns deeper than the current one are not part of the path.
        if (!item || !item->GetPath() || i > m_current)
            break;
        path.current.emplace_back(item->GetPath());
    }
    // Only the deepest column's extra selected items are kept; its current item is already in the
    // path.
    CFinderTree& deepest = Tree(m_current);
    for (int i = 0; i < deepest.GetCount(); ++i)
        if (CFinderItem* item = deepest.GetItemAt(i);
            item && item->IsSelected() && item->GetPath() && item != deepest.GetCurrentItem())
            path.selected.emplace_back(item->GetPath());
    return path;
}

void CGUIFinder::RestoreOpenPath(const OpenPath& path)
{
    auto find = [this](int column, const std::u16string& wanted) -> CFinderItem* {
        CFinderTree& tree = Tree(column);
        for (int i = 0; i < tree.GetCount(); ++i)
            if (CFinderItem* item = tree.GetItemAt(i); item && item->GetPath() && wanted == item->GetPath())
                return item;
        return nullptr;
    };
    int last = -1;
    for (size_t i = 0; i < path.current.size() && int(i) < kColumns; ++i) {
        CFinderItem* item = find(int(i), path.current[i]);
        if (!item)
            break;
        Tree(int(i)).SelectItem(item, true, true);
        // Fills the next column's tree, in which the next step of the loop searches; the order
        // matters.
        RebuildColumnsAfter(int(i));
        last = int(i);
    }
    // The extra selection returns only when the whole path was found: if the third of three
    // folders is gone, last is 1, and 2 differs from 3.
    if (last < 0 || last + 1 != int(path.current.size()))
        return;
    if (path.selected.empty())
        return;
    // The others selected with it, then the current item again (a toggle moves the current item).
    CFinderItem* current = Tree(last).GetCurrentItem();
    for (const std::u16string& selected : path.selected)
        if (CFinderItem* item = find(last, selected))
            Tree(last).SelectRange(item, nullptr);
    Tree(last).SelectItem(current, true, false);
    RebuildColumnsAfter(last);
}

void CGUIFinder::AddDriveRoot(const char16_t* root, const char16_t* name)
{
    if (!root)
        return;
    auto* drive = new CFinderItem;
    drive->SetKind(kFinderDrive);
    drive->SetExpandable(true);
    delete[] drive->SetPath(root);
    // A volume without a name is listed by its path.
    delete[] drive->SetName(name && *name ? name : root);
    AppendRoot(drive);
}

void CGUIFinder::RemoveDriveRoot(const char16_t* root)
{
    if (!root)
        return;
    const std::u16string wanted = root;
    for (CFinderItem* item = m_roots; item; item = item->GetNext()) {
        // Only drives match, so the home and music roots stay even if their path were the one
        // given.
        if (item->GetKind() != kFinderDrive || !item->GetPath() || wanted != item->GetPath())
            continue;
        // The root to select afterwards: the next one, or the first when the last goes, or null
        // when it was the only one. With home, Music and a drive, removing the drive selects home.
        CFinderItem* next = item->GetNext() ? item->GetNext() : m_roots == item ? nullptr : m_roots;
        // A path open on another root stays open; one on the drive that went cannot.
        const OpenPath open = SaveOpenPath();
        const bool keep = !open.current.empty() && open.current.front() != wanted;
        // Columns showing the drive's items let go of them first.
        for (int i = kColumns - 1; i > 0; --i)
            CloseColumn(i);
        for (int i = 1; i < kColumns; ++i)
            Tree(i).SelectItem(nullptr, false, true);
        Tree(0).SelectItem(nullptr, false, true);
        // The head of the list moves on while the item's next link can still be read.
        if (m_roots == item)
            m_roots = item->GetNext();
        item->Remove();
        if (next && next != item)
            Tree(0).SelectItem(next, true, true);
        else if (m_roots)
            Tree(0).SelectItem(m_roots, true, true);
        RebuildRootColumn(true);
        if (keep)
            RestoreOpenPath(open);
        // The walk ends with the removal, because the item's links cannot be followed any longer.
        return;
    }
}

void CGUIFinder::SetListingWait(int ms)
{
    for (int i = 0; i < kColumns; ++i)
        Tree(i).SetListingWait(ms);
}

bool CGUIFinder::DeliverListings(bool wait)
{
    bool changed = false;
    for (int i = 0; i < kColumns; ++i) {
        // A delivered listing brings new children, so the columns after this one are rebuilt to
        // show them.
        if (Tree(i).IsListing() && Tree(i).DeliverListing(wait)) {
            RebuildColumnsAfter(i);
            changed = true;
        }
    }
    return changed;
}

int CGUIFinder::ColumnWidth(int index)
{
    CFinderTree& tree = Tree(index);
    // Measured in the text style DrawRow uses; another style would give a wrong width.
    SetTextStyle(10);
    int widest = 0;
    for (int i = 0; i < tree.GetCount(); ++i)
        if (CFinderItem* item = tree.GetItemAt(i))
            widest = std::max(widest, GetTextWidth(item->GetName()));
    const int m = CGUIFinderElement::kLeftMargin, s = CGUIFinderElement::kRightMargin;
    // Room for the widest name, the margins, the icon and triangle and the scroll bar. If m were 4
    // and s 6, a widest name of 100 would give 100 + 4 + 6 + 21 + 8 = 139 plus the bar.
    return widest + m + s + 21 + 2 * m + CGUIPanel::kScrollBarSize;
}

// Builds the element and its panel for a tree that is already filled, since the width is measured
// from its rows. The column must be closed beforehand.
CGUIFinderElement* CGUIFinder::OpenColumn(int index, int left)
{
    Column& column = m_columns[size_t(index)];
    const int width = ColumnWidth(index);
    column.element = std::make_unique<CGUIFinderElement>(&column.tree, this);
    column.element->SetFocusId(m_focusIdValue);
    column.element->SetToolTipInfo(GetToolTip());
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->AddItem(column.element.get(), true);
    column.panel =
        std::make_unique<CGUIPanel>(CBigRect(left, m_bounds.top, left + width, m_bounds.top + m_view.Height()));
    column.panel->EnableVerticalScrollBar(true);
    column.panel->SetContent(column.element.get());
    if (index > 0) {
        column.panel->SetAutoScrollSpeed(0.1);
        column.panel->SetAutoScrollDelay(100);
    }
    // SetTree sizes the element from its rows and its view, so it runs after the panel has taken
    // the element in.
    column.element->SetTree(&column.tree);
    AddChild(column.panel.get());
    // A column opened while the browser is on screen has missed the browser's own Attach, so its
    // panel is attached here.
    if (IsAttached())
        column.panel->Attach(GetParent());
    return column.element.get();
}

void CGUIFinder::CloseColumn(int index) { CloseColumn(index, false); }

// Takes a column apart from the outside in: the panel leaves the children and lets go of the
// element, and the focus manager drops the element before it is destroyed. The tree keeps its
// items; callers clear it. Closing a column that is not open does nothing.
void CGUIFinder::CloseColumn(int index, bool forget)
{
    Column& column = m_columns[size_t(index)];
    if (column.panel) {
        RemoveChild(column.panel.get());
        column.panel->SetContent(nullptr);
        column.panel.reset();
    }
    if (column.element) {
        if (gKeyboardFocusManager && forget)
            gKeyboardFocusManager->ForgetItem(column.element.get());
        else if (gKeyboardFocusManager)
            gKeyboardFocusManager->RemoveItem(column.element.get());
        column.element.reset();
    }
}

// Builds column 0 afresh from m_roots and then the columns after it. With reset the first root
// becomes current; without it the former row is selected again if it still exists.
void CGUIFinder::RebuildRootColumn(bool reset)
{
    CFinderTree& root = Tree(0);
    int position = 0;
    if (root.GetCurrentItem()) {
        m_current = 0;
        position = reset ? 0 : root.GetIndex();
    }
    // The tree must hold the roots before OpenColumn measures them.
    if (m_roots)
        root.SelectItem(m_roots, true, true);
    CloseColumn(0);
    OpenColumn(0, m_bounds.left);
    if (m_roots)
        root.SelectItem(m_roots, true, true);
    if (!reset && position > 0)
        if (CFinderItem* item = root.GetItemAt(position))
            root.SelectItem(item, true, true);
    GetColumn(0)->SetTree(&root);
    RebuildColumnsAfter(0);
    GetColumn(0)->SetActive(true);
}

// Makes column a the current one and shows what its current item holds. With columns 0 to 3 open,
// a click in column 1 closes 3 and 2, then opens 2 again if the chosen item has children.
void CGUIFinder::RebuildColumnsAfter(int a)
{
    // The last column has no room for a child, so nothing changes for it.
    if (a < 0 || a >= kColumns - 1)
        return;
    // Column a takes the browser's focus id before the columns after it go, so that keys held by one
    // of them stay in the browser instead of moving on to the next widget.
    if (CGUIFinderElement* column = GetColumn(a); column && gKeyboardFocusManager)
        gKeyboardFocusManager->SetElementForId(m_focusIdValue, column);
    for (int i = kColumns - 1; i > a; --i) {
        if (m_columns[size_t(i)].element || m_columns[size_t(i)].panel)
            CloseColumn(i);
        // A closed column's tree is emptied too, or it would keep pointing at items of a folder no
        // longer open.
        if (m_columns[size_t(i)].tree.GetCurrentItem() || m_columns[size_t(i)].tree.GetSelectionCount())
            m_columns[size_t(i)].tree.SelectItem(nullptr, false, true);
    }
    m_current = a;
    CFinderItem* current = Tree(a).GetCurrentItem();
    // The children are listed with none of them selected: the choice in the new column is left to
    // the user.
    if (current && OpensChildren(current->GetKind()) && current->GetFirstChild())
        Tree(a + 1).SelectItem(current->GetFirstChild(), false, true);
    if (CGUIFinderElement* column = GetColumn(a)) {
        column->SetActive(true);
        column->SetTree(&Tree(a));
    }
    if (CGUIFinderElement* before = GetColumn(a - 1))
        before->SetActive(true);
    // An empty folder opens no column.
    if (Tree(a + 1).GetCount() > 0 && Tree(a + 1).GetCurrentItem() && GetColumn(a)) {
        const CBigRect left = m_columns[size_t(a)].panel->GetBounds();
        OpenColumn(a + 1, left.right);
    }
    UpdateWidth();
}

void CGUIFinder::UpdateWidth()
{
    int width = 0;
    for (int i = 0; i < kColumns && m_columns[size_t(i)].panel; ++i)
        width += m_columns[size_t(i)].panel->GetBounds().Width();
    // Never narrower than the view: panels of 200 and 250 in a view of 600 give 600, while three
    // of 250 give 750 and can be scrolled.
    m_bounds.right = m_bounds.left + std::max<int>(width, m_view.Width());
    PlaceColumns();
    UpdateScrollBars();
    SetDirty(true);
}

// Sets the panels side by side from m_bounds.left, which scrolling moves, but always at the view's
// top: the browser scrolls sideways and each panel scrolls its own rows.
void CGUIFinder::PlaceColumns()
{
    int x = m_bounds.left;
    const int height = std::max<int>(m_view.Height(), 0);
    for (int i = 0; i < kColumns && m_columns[size_t(i)].panel; ++i) {
        CGUIPanel* panel = m_columns[size_t(i)].panel.get();
        const int width = panel->GetBounds().Width();
        panel->SetBounds(x, m_view.top, width, height);
        x += width;
    }
}

void CGUIFinder::ScrollColumnIntoView(int index)
{
    // GetColumnOf answers -1 for an unknown element, which ends here.
    if (index < 0 || !m_columns[size_t(index)].panel)
        return;
    const CBigRect b = m_columns[size_t(index)].panel->GetBounds();
    EnsureVisibleHorizontal(b.left, b.right);
}

void CGUIFinder::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    // Top and bottom are those of the view, so the browser itself has nothing to scroll
    // vertically.
    m_bounds.top = rect.top;
    m_bounds.bottom = rect.bottom;
    UpdateWidth();
}

void CGUIFinder::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    // The panels hold absolute positions, so they are placed again after a change of size or
    // position.
    PlaceColumns();
}

void CGUIFinder::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    PlaceColumns();
}

void CGUIFinder::Update()
{
    for (int i = 0; i <= m_current + 1 && i < kColumns && m_columns[size_t(i)].panel; ++i) {
        m_columns[size_t(i)].panel->Update();
        // A column that needs drawing marks the browser, since the columns are drawn by the
        // browser's DrawContent.
        if (m_columns[size_t(i)].panel->IsDirty() || m_columns[size_t(i)].element->IsDirty())
            CGUIElement::SetDirty(true);
    }
}

bool CGUIFinder::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    CGUIFinderElement* column = GetColumn(m_current);
    // The column gets the key first; what it reports as not taken goes on below.
    if (column && column->KeyDown(key, modifiers, text))
        return true;
    CFinderItem* item = GetCurrentItem();
    if (!item)
        return false;
    if (key == 123 && item->GetParent() && m_current > 0) {
        SendAppMessage(kChildSignal, 1, column);
        return true;
    }
    if (key == 124 && item->GetFirstChild() && item->GetFirstChild()->GetKind() != 22) {
        SendAppMessage(kChildSignal, 2, column);
        return true;
    }
    return false;
}

bool CGUIFinder::HasFocus()
{
    CGUIFinderElement* column = GetColumn(m_current);
    return column && column->HasFocus();
}

void CGUIFinder::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_dragOver = true;
    if (CGUIFinderElement* column = GetColumn(m_current))
        column->DragEnter(drag, point);
}

void CGUIFinder::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    // Kept for Run, which must go on scrolling while the pointer rests at an edge and no drag
    // event arrives.
    m_dragPoint = *point;
    m_dragPointSet = true;
    for (int i = 0; i < kColumns && m_columns[size_t(i)].panel; ++i) {
        if (!m_columns[size_t(i)].panel->GetBounds().Contains(*point))
            continue;
        // The column under the pointer becomes current as it is: a drag passing over the columns
        // opens nothing until it rests on a folder.
        if (i != m_current) {
            // The column left behind loses its target and its frame, so only one column shows a
            // destination.
            if (CGUIFinderElement* old = GetColumn(m_current))
                old->DragLeave(drag, point);
            m_current = i;
        }
        break;
    }
    if (CGUIFinderElement* column = GetColumn(m_current))
        column->DragWithin(drag, point);
}

void CGUIFinder::DragLeave(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_dragOver = false;
    m_dragPointSet = false;
    m_dragPoint.h = m_dragPoint.v = -1;
    if (CGUIFinderElement* column = GetColumn(m_current))
        column->DragLeave(drag, point);
}

void CGUIFinder::Attach(CGUILayoutContainer* parent)
{
    CGUIScrolledWindow::Attach(parent);
    CTask::Start();
}

void CGUIFinder::Detach(CGUILayoutContainer* parent)
{
    CGUIScrolledWindow::Detach(parent);
    CTask::Stop(false);
}

float CGUIFinder::GetUrgency(uint32_t) { return IsAttached() ? 1.0f : -1.0f; }

void CGUIFinder::Run()
{
    DeliverListings(false);
    // Fetched after the listings are delivered, because a rebuild there can destroy columns.
    CGUIFinderElement* column = GetColumn(m_current);
    if (m_dragOver && m_dragPointSet) {
        const int margin = 15;
        // The deeper the pointer is in the 15 pixel margin, the larger the step: with the view's
        // left at 100 and the pointer at 105, it is 10 inside, and 95 to 105 is asked for. Only
        // one direction scrolls per tick, sideways first; up and down scroll the current column
        // alone.
        if (m_dragPoint.h < m_view.left + margin)
            EnsureVisibleHorizontal(m_dragPoint.h - (m_view.left + margin - m_dragPoint.h), m_dragPoint.h);
        else if (m_dragPoint.h > m_view.right - margin)
            EnsureVisibleHorizontal(m_dragPoint.h, m_dragPoint.h + (m_dragPoint.h - (m_view.right - margin)));
        else if (column && m_dragPoint.v < m_view.top + margin)
            column->ScrollBy(0, m_view.top + margin - m_dragPoint.v);
        else if (column && m_dragPoint.v > m_view.bottom - margin)
            column->ScrollBy(0, -(m_dragPoint.v - (m_view.bottom - margin)));
    }
    // A drag that has rested 750 ms on the same folder opens it; files never open this way.
    if (column && column->IsDragOver() && MillisecondsBetween(m_hoverStart, GetMilliseconds()) >= 750) {
        CFinderItem* target = column->GetDropTarget();
        if (target && target->GetKind() != kFinderFile)
            column->SpringLoad();
    }
    CGUIScrolledWindow::Run();
}

void CGUIFinder::DrawContent(const CBigRect& view)
{
    int right = m_bounds.left;
    for (int i = 0; i < kColumns && m_columns[size_t(i)].panel; ++i) {
        CGUIPanel* panel = m_columns[size_t(i)].panel.get();
        // Noted even for panels outside the view, so the blank fill below starts after the last
        // column.
        right = panel->GetBounds().right;
        const CBigRect b = panel->GetBounds();
        if (b.right <= view.left || b.left >= view.right)
            continue;
        if (panel->IsVisible())
            panel->Draw();
    }
    if (right < view.right)
        FillRectWithColour(CBigRect(std::max<int>(right, view.left), view.top, view.right, view.bottom),
                           PanelColour(u"kRGBSongUnselectedBG"));
    SetDirty(false);
}

bool CGUIFinder::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kChildSignal: {
        const int index = GetColumnOf(static_cast<CGUIFinderElement*>(static_cast<CGUIElement*>(sender)));
        // A step forward works from the browser's current column, not from the sender's: the first
        // child is selected and its column becomes current.
        if (value == 2) {
            CFinderItem* item = GetCurrentItem();
            if (item && item->GetFirstChild() && m_current + 1 < kColumns) {
                Tree(m_current + 1).SelectItem(item->GetFirstChild(), true, true);
                RebuildColumnsAfter(m_current + 1);
            } else if (GetColumn(m_current + 1)) {
                RebuildColumnsAfter(m_current + 1);
            }
            return true;
        }
        if (value == 1) {
            CFinderItem* item = GetCurrentItem();
            // At the root column there is nowhere to go back to, yet the message still counts as
            // handled.
            if (!item || !item->GetParent() || m_current == 0)
                return true;
            CFinderItem* parent = item->GetParent();
            // The column being left loses its selection. The parent is selected again only if it
            // is not already current, and the rebuild then shows this column afresh beside it.
            Tree(m_current).SelectItem(nullptr, false, true);
            if (Tree(m_current - 1).GetCurrentItem() != parent)
                Tree(m_current - 1).SelectItem(parent, true, true);
            RebuildColumnsAfter(m_current - 1);
            return true;
        }
        // The message also comes from other widgets; those are left to their owners.
        if (index < 0)
            return false;
        RebuildColumnsAfter(index);
        return true;
    }
    case kAddDrive:
        if (auto* drive = MessageObject<CDriveContainer>(value))
            AddDriveRoot(drive->GetRootPath(), drive->GetVolumeName());
        return true;
    case kRemoveDrive:
        if (auto* drive = MessageObject<CDriveContainer>(value))
            RemoveDriveRoot(drive->GetRootPath());
        return true;
    case kLibraryFontSizeChanged:
        return true;
    case kRefreshSelected:
        if (CFinderItem* item = GetCurrentItem()) {
            // Selecting the current item again with its companions kept, and then rebuilding,
            // brings the child column up to date.
            Tree(m_current).SelectItem(item, true, false);
            RebuildColumnsAfter(m_current);
        }
        return true;
    default:
        return false;
    }
}
