/*
 * Shows the library's containers as one scrolling, indented tree and lets the user select, rename,
 * collapse, delete and drag them. The rows live in one flat vector in display order, while
 * nesting, depth and collapsed state are read from each container's song list, so a branch's
 * descendants are expected to follow it directly. The list passes mouse and key input to a row,
 * and rows and list then keep each other current through app messages. Changes to crates and
 * layout are only counted when they happen; Run acts on them once the counts have settled.
 * Selection goes through SelectRow, which also marks included subcrates and informs the rest of
 * the program.
 */
#include "screens/library/gui_library_selector.h"
#include "bus/message_object.h"

#include "gui/gui_widgets.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/drawing_utilities.h"
#include "foundation/preferences.h"
#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_hooks.h"
#include "gui/keyboard_focus.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/finder_tree.h"
#include "library/library_container.h"
#include "library/song_list.h"
#include "metadata/song_info.h"
#include "screens/library/library_panel_support.h"
#include "screens/library/library_screen_hooks.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

namespace {

// The first two texts answer a refused rename, the last three a refused crate drop.
constexpr char kClashText[] = "A crate with this name already exists";
constexpr char kRenameTooLongText[] = "You can't rename the crate because its name would be too long";
constexpr char kPlaylistTypeText[] = "You can't create a sub-playlist with this playlist type";
constexpr char kDropTypeText[] = "You can't drop a crate onto this playlist type";
constexpr char kDropSelfText[] = "You can't drop a crate onto itself";

// These are the two kinds the user may rename, drag, delete and have reordered in this list.
bool IsCrateKind(int kind) { return kind == CLibraryContainer::kCrate || kind == CLibraryContainer::kSmartCrate; }
// Kinds that CanAcceptCrate lets take part in a crate drop. This set differs from CanHoldChildren,
// which leaves smart crates out and takes a whole range of iTunes kinds, so the two tests can't
// stand in for each other.
bool IsTreeKind(int kind)
{
    return kind == CLibraryContainer::kCrate || kind == CLibraryContainer::kSmartCrate ||
           kind == CLibraryContainer::kiTunesLibrary || kind == CLibraryContainer::kiTunesFolder;
}

// Replaces each UTF-16 unit in place, so the result has the length of the input; CharInput relies
// on that when it compares a prefix of the same size.
std::u16string Lower(const std::u16string& text)
{
    std::u16string out = text;
    for (char16_t& c : out)
        if (c < 0x80)
            c = char16_t(std::towlower(c));
        else
            c = char16_t(std::towlower(wint_t(c)));
    return out;
}

// The receiver writes its answer through the address of a local variable, so this query has to be
// sent and answered before the call returns; posting it would leave a dangling pointer. With no
// answer the result stays false and editing is refused.
bool AskDeleteMode()
{
    bool allowed = false;
    SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), nullptr);
    return allowed;
}

// Why the crate refused `shortName` (CCrate::Rename): the name is taken, or a file name of the
// crate or a subcrate would be too long.
const char* RenameRefusal(CCrate* crate, const std::u16string& shortName)
{
    // Names are compared in full form: the parent's full name, the separator, then the new short
    // name. A top-level crate has no parent and uses the short name alone.
    CWideString fullName(shortName.c_str());
    if (CCrate* parent = crate->GetParentCrate())
        fullName = parent->GetFullName() + CCrate::kSeparator + fullName;
    CCrateManager* manager = crate->GetCrateManager();
    // A taken name wins over one that is too long: the length text is chosen only if the name is
    // free and still doesn't fit. Without a manager the name counts as free.
    if (!(manager && manager->CrateExists(fullName)) && !crate->TreeNamesFit(fullName))
        return kRenameTooLongText;
    return kClashText;
}

// Picture for a row without children. A library list is told apart by its exact name, so renaming
// the two special lists elsewhere would give them the general library picture.
const char16_t* RowIcon(int kind, const std::u16string& name)
{
    switch (kind) {
    case CLibraryContainer::kLibraryList:
        if (name == u"All Audio...")
            return u"iAudioLibraryIcon.png";
        if (name == u"All Videos...")
            return u"iVideoLibraryIcon.png";
        return u"iLibrary.png";
    case CLibraryContainer::kCrate:
        return u"iCrate.png";
    case CLibraryContainer::kSmartCrate:
        return u"iSmartCrate.png";
    case CLibraryContainer::kAudioCD:
        return u"iCD.png";
    case CLibraryContainer::kiTunesLibrary:
        return u"iTunesLibrary.png";
    case CLibraryContainer::kiTunesPlaylist:
        return u"iPlaylist.png";
    case CLibraryContainer::kiTunesSmartPlaylist:
        return u"iSmartPlaylist.png";
    case CLibraryContainer::kiTunesPartyShuffle:
        return u"iPartyShuffle.png";
    case CLibraryContainer::kiTunesFolder:
        return u"iTunesFolderClosed.png";
    default:
        return u"iLibrary.png";
    }
}

// PaintAt uses this in place of RowIcon once a row has children, because the picture then has to
// show whether the branch is open.
const char16_t* BranchIcon(int kind, bool collapsed)
{
    switch (kind) {
    case CLibraryContainer::kiTunesLibrary:
        return collapsed ? u"iTunesLibraryClosed.png" : u"iTunesLibraryOpen.png";
    case CLibraryContainer::kiTunesFolder:
        return collapsed ? u"iTunesFolderClosed.png" : u"iTunesFolderOpen.png";
    default:
        return collapsed ? u"SubCrateUp_BIG.png" : u"SubCrateDown_BIG.png";
    }
}

}  // namespace

// Returns null for an acceptable name, otherwise a fixed text for the status line that the caller
// must not free. The empty name is tested first because front() and back() further down need at
// least one character.
const char* CheckCrateName(const std::u16string& name)
{
    if (name.empty())
        return "A crate name can't be empty";
    if (name == u"." || name == u"..")
        return "A crate name can't be . or ..";
    // The limit counts UTF-16 units, not visible characters, and equals the maximum length
    // StartRename gives the edit box: 200 passes, 201 is refused.
    if (name.size() > 200)
        return "A crate name can't be longer than 200 characters";
    // The same nine characters are refused by the rename box while typing; testing them again here
    // also covers names that come from other places.
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos)
            return "A crate name can't contain \\ / : * ? \" < > | or control characters";
    // Single percent signs inside a name are fine: "50%off" passes, while "a%%b" fails here and
    // "%a" fails at the next test.
    if (name.find(u"%%") != std::u16string::npos)
        return "A crate name can't contain %%";
    if (name.front() == u'%' || name.back() == u'%')
        return "A crate name can't start or end with %";
    return nullptr;
}

// ==== CGUILibrarySelectorElement

CGUILibrarySelectorElement::CGUILibrarySelectorElement(CLibraryContainer* container, CGUILibrarySelector* tree)
    : m_container(container), m_tree(tree)
{
    // Each kind subscribes only to what can affect it. The container and tree members are set
    // before this point, which matters because the depth and ancestor tests below reach the song
    // list through the tree.
    const int kind = GetKind();
    if (kind == CLibraryContainer::kCrate ||
        (kind >= CLibraryContainer::kiTunesLibrary && kind <= CLibraryContainer::kiTunesFolder)) {
        RegisterForAppMessage(kSubSongListAdded, this);
        RegisterForAppMessage(kSubSongListRemoved, this);
    }
    if (kind == CLibraryContainer::kSmartCrate)
        RegisterForAppMessage(kUpdateSmartCrateRefresh, this);
    // A depth above 0 means there are ancestors whose collapsing can hide this row. A row that
    // gets its parent later starts listening when kSubSongListAdded names its list.
    if (GetDepth() > 0)
        ListenToAncestors(true);
    // Ancestors that are already collapsed will send no new message, so the starting state has to
    // be worked out here.
    m_hidden = HasCollapsedAncestor();
}

CGUILibrarySelectorElement::~CGUILibrarySelectorElement()
{
    // A selected row with an open rename box commits the typed name before it goes. That uses both
    // the container and the tree, so both must still exist when a row is deleted.
    if (m_selected)
        EndRename(true);
    ListenToAncestors(false);
    // Drops each message the row may have registered for, whatever its kind or state, so that none
    // can be delivered to a deleted row.
    UnregisterFromAppMessage(kSubSongListAdded, this);
    UnregisterFromAppMessage(kSubSongListRemoved, this);
    UnregisterFromAppMessage(kUpdateSmartCrateRefresh, this);
    UnregisterFromAppMessage(kLibrarySelectorElementSelected, this);
    UnregisterFromAppMessage(kEditBoxReturn, this);
    UnregisterFromAppMessage(kEditBoxEscape, this);
}

// A row without a container reports -1.
int CGUILibrarySelectorElement::GetKind() const { return m_container ? m_container->GetKind() : -1; }

// Looked up again at each call and not kept in the row. The result is null if the container has no
// element or the tree has no resolver.
CSubSongList* CGUILibrarySelectorElement::GetSongList() const { return m_tree->SongListOf(m_container); }

bool CGUILibrarySelectorElement::HasTrackList() const { return m_container && m_container->GetElement(); }

// Smart crates answer false, and through this test they also report depth 0, no children and not
// collapsed, whatever their song list says.
bool CGUILibrarySelectorElement::CanHoldChildren() const
{
    const int kind = GetKind();
    return kind == CLibraryContainer::kCrate ||
           (kind >= CLibraryContainer::kiTunesLibrary && kind <= CLibraryContainer::kiTunesFolder);
}

// Negative depths from the song list are raised to 0, so a row can't be placed left of the top
// level.
int CGUILibrarySelectorElement::GetDepth() const
{
    if (!CanHoldChildren())
        return 0;
    CSubSongList* list = GetSongList();
    return list ? std::max(0, list->GetDepth()) : 0;
}

bool CGUILibrarySelectorElement::HasChildren() const
{
    CSubSongList* list = GetSongList();
    return CanHoldChildren() && list && list->CountChildren() > 0;
}

bool CGUILibrarySelectorElement::IsCollapsed() const
{
    CSubSongList* list = GetSongList();
    return CanHoldChildren() && list && list->IsCollapsed();
}

// Starts at the parent, because a collapsed row hides its descendants but stays visible itself.
bool CGUILibrarySelectorElement::HasCollapsedAncestor() const
{
    CSubSongList* list = GetSongList();
    for (CSubSongList* up = list ? list->GetParent() : nullptr; up; up = up->GetParent())
        if (up->IsCollapsed())
            return true;
    return false;
}

// The flag makes repeated calls harmless: a row registers once however often it is told that it
// was added, and the destructor can switch listening off without knowing whether it was on.
void CGUILibrarySelectorElement::ListenToAncestors(bool listen)
{
    if (listen == m_listening)
        return;
    m_listening = listen;
    if (listen) {
        RegisterForAppMessage(kLibrarySelectorElementCollapsed, this);
        RegisterForAppMessage(kLibrarySelectorElementExpanded, this);
    } else {
        UnregisterFromAppMessage(kLibrarySelectorElementCollapsed, this);
        UnregisterFromAppMessage(kLibrarySelectorElementExpanded, this);
    }
}

// The text style must be set before measuring, since the width depends on the current font. An
// audio CD gets 16 more than other rows, the width of the strip where PaintAt draws its eject
// button: with no indent and a name 100 wide, 147 against 131.
int CGUILibrarySelectorElement::GetPreferredWidth()
{
    SetTextStyle(10);
    const CWideString name = m_container ? m_container->GetName() : CWideString();
    const int base = GetKind() == CLibraryContainer::kAudioCD ? 47 : 31;
    return Indent() + base + GetTextWidth(name.GetString());
}

// Only a selected row listens for kLibrarySelectorElementSelected; when another row announces
// itself, Receive uses that to deselect this one. Losing the selection commits an open rename, so
// clicking elsewhere keeps the typed name.
void CGUILibrarySelectorElement::SetSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    if (selected) {
        RegisterForAppMessage(kLibrarySelectorElementSelected, this);
    } else {
        UnregisterFromAppMessage(kLibrarySelectorElementSelected, this);
        EndRename(true);
    }
    SetDirty(true);
}

void CGUILibrarySelectorElement::SetCollapsed(bool collapse)
{
    const int kind = GetKind();
    if (kind != CLibraryContainer::kCrate && kind != CLibraryContainer::kSmartCrate &&
        kind != CLibraryContainer::kiTunesLibrary && kind != CLibraryContainer::kiTunesFolder)
        return;
    CSubSongList* list = GetSongList();
    if (!list)
        return;
    // A branch without children can't be collapsed: SetCollapsed(true) on an empty crate ends up
    // expanding it, which keeps children added later from starting out hidden.
    if (list->CountChildren() == 0)
        collapse = false;
    // The preference is written only on a real change and only for the iTunes library row; the
    // list reads it back when an import finishes.
    if (list->IsCollapsed() != collapse) {
        if (kind == CLibraryContainer::kiTunesLibrary)
            SetPreferenceInt(u"Library_iTunes_Collapsed", collapse ? 1 : 0, 1);
        list->SetCollapsed(collapse);
    }
    // The message goes out twice, in this order. With the song list as value it makes the rows
    // below recompute whether they are hidden; with value 0 it tells the tree to move a hidden
    // selection and lay out again. The other way round, the tree would lay out rows with outdated
    // hidden flags.
    const int id = collapse ? kLibrarySelectorElementCollapsed : kLibrarySelectorElementExpanded;
    SendAppMessage(id, reinterpret_cast<intptr_t>(list), this);
    SetDirty(true);
    SendAppMessage(id, 0, this);
    SendAppMessage(kWriteCrateCollapsedStates, 0, this);
}

// LayoutRows calls this for each visible row. An open rename box has its size fixed at creation,
// so it is discarded and rebuilt for the new rectangle. The typed text is carried over by hand
// because StartRename fills in the stored name.
void CGUILibrarySelectorElement::SetVisibleRect(const CBigRect& rect)
{
    m_visible = rect;
    if (m_renameBox) {
        const std::u16string text = m_renameBox->Text();
        EndRename(false);
        StartRename();
        if (m_renameBox)
            m_renameBox->SetText(text.c_str());
    }
}

// The index decides the stripe colour by its lowest bit, so moving from 3 to 5 needs no repaint
// but 3 to 4 does.
void CGUILibrarySelectorElement::SetVisibleIndex(int index)
{
    if ((index & 1) != (m_visibleIndex & 1))
        SetDirty(true);
    m_visibleIndex = index;
}

// The result indexes PaintAt's background table, and the order of the tests is the priority: drop
// target, included, selected, stripe. A focused selected row that is also marked included yields
// 1, not 0, which is why SelectRow clears that mark on the row it selects.
int CGUILibrarySelectorElement::State() const
{
    if (m_dropTarget)
        return 4;
    if (m_included)
        return 1;
    if (m_selected)
        return m_focused ? 0 : 1;
    return (m_visibleIndex & 1) ? 3 : 2;
}

// The position is in window coordinates and is given by DrawContent, because m_bounds holds the
// row's place within the scrolled content.
void CGUILibrarySelectorElement::PaintAt(int x, int y)
{
    // The order must match the numbers returned by State.
    static const char16_t* const kBackgrounds[5] = {u"kRGBFocusSelectedBG", u"kRGBNonfocusSelectedBG",
                                                    u"kRGBUnselectedBG", u"kRGBUnselectedBGOdd",
                                                    u"kRGBDropTargetHighlight"};
    const int state = State();
    m_background = PanelColour(kBackgrounds[state]);
    const int width = m_bounds.Width();
    const int height = m_bounds.Height();
    FillRectWithColour(CBigRect(x, y, x + width, y + height), m_background);
    // Text colour follows the selection even when the drop highlight has taken over the
    // background: a focused selected row in state 4 keeps the focused text colour.
    const char16_t* textName = u"kRGBUnselectedText";
    if (m_selected)
        textName = (state == 0 || (state == 4 && m_focused)) ? u"kRGBFocusSelectedText" : u"kRGBNonfocusSelectedText";
    const int indent = Indent();
    const CWideString name = m_container ? m_container->GetName() : CWideString();
    const bool children = HasChildren();
    const char16_t* picture =
        children ? BranchIcon(GetKind(), IsCollapsed()) : RowIcon(GetKind(), std::u16string(name.GetString()));
    // Childless rows that have a track list get their icon 5 further right; branches and iTunes
    // folders keep it at the indent.
    int iconX = x + indent;
    if (HasTrackList() && GetKind() != CLibraryContainer::kiTunesFolder && (!CanHoldChildren() || !children))
        iconX += 5;
    // Subtracting 8 from the middle centres a picture 16 high: in a row 21 high it starts 2 below
    // the top.
    DrawSkinIcon(picture, iconX, y + height / 2 - 8, m_background);
    SetTextStyle(10);
    SetTextColour(PanelColour(textName));
    DrawTextInRect(CBigRect(x + indent + kIndent, y, x + width, y + height), name.GetString(), 1 | 4);
    // StartRename places the box in content coordinates. Moving it at each paint follows scrolling
    // and gives it the window position that MouseDown tests against.
    if (m_renameBox) {
        m_renameBox->MoveTo(x + indent + 25, y);
        m_renameBox->Draw();
    }
    // A drop target shows no button, and a smart crate hides its refresh button while the name is
    // being edited.
    if (state != 4) {
        const char16_t* button = nullptr;
        if (GetKind() == CLibraryContainer::kAudioCD)
            button = u"bTESSEL_Eject.png";
        else if (GetKind() == CLibraryContainer::kSmartCrate && !m_renameBox && GetSongList())
            button = m_refreshing ? u"bRefreshing.png" : u"bRefresh.png";
        // x plus m_visible.right is the right edge of the view, so the button stays put when the
        // tree scrolls sideways. With the content at -40 and the view ending at 200,
        // m_visible.right is 240 and the button starts at 184, where the list's MouseDown expects
        // the strip to begin.
        if (button)
            DrawSkinIcon(button, x + m_visible.right - 16, y + height / 2 - 8, m_background);
    }
    SetDirty(false);
}

// Can end without opening a box, so callers that need one must test m_renameBox afterwards.
void CGUILibrarySelectorElement::StartRename()
{
    if (!AskDeleteMode())
        return;
    if (!IsCrateKind(GetKind()))
        return;
    // A box that is already open is thrown away without committing its text.
    EndRename(false);
    const int indent = Indent();
    // Keeps the box usable in a narrow view: right is at least indent + 35 and the box starts at
    // indent + 25, so its width doesn't fall below 10.
    const int right = std::max<int>(m_visible.right, indent + 36) - 1;
    m_renameBox = std::make_unique<CGUIEditBox>();
    m_renameBox->SetFont(10);
    m_renameBox->SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    m_renameBox->SetBounds(m_bounds.left + indent + 25, m_bounds.top, right - (indent + 25), m_bounds.Height() - 1);
    const CWideString name = m_container->GetName();
    m_renameBox->SetText(name.GetString());
    // Refused characters and maximum length repeat the rules in CheckCrateName; change both places
    // together.
    m_renameBox->SetRefusedCharacters(u"\\/:*?\"<>|");
    m_renameBox->SetMaxLength(200);
    m_renameBox->SetFocus(true);
    // These two registrations last as long as the box does; EndRename removes them.
    RegisterForAppMessage(kEditBoxReturn, this);
    RegisterForAppMessage(kEditBoxEscape, this);
    SetDirty(true);
}

// Closes the rename box and, if asked to commit, gives the text to the crate. Does nothing when no
// box is open, so it can be called at any time.
void CGUILibrarySelectorElement::EndRename(bool commit)
{
    if (!m_renameBox)
        return;
    UnregisterFromAppMessage(kEditBoxReturn, this);
    UnregisterFromAppMessage(kEditBoxEscape, this);
    // The box is taken out of the member before anything else happens. If the steps below lead to
    // another EndRename on this row, it finds no box and returns, and the name isn't committed
    // twice.
    std::unique_ptr<CGUIEditBox> box = std::move(m_renameBox);
    CSubSongList* list = GetSongList();
    if (commit && IsCrateKind(GetKind()) && list) {
        auto* crate = dynamic_cast<CCrate*>(list);
        const std::u16string text = box->Text();
        // Unchanged text skips the whole block, so closing the box without editing sends no crate
        // change.
        if (crate && text != std::u16string(crate->GetShortName().GetString())) {
            if (const char* refusal = CheckCrateName(text)) {
                ShowStatusText(refusal);
            } else if (!crate->Rename(CWideString(text.c_str()))) {
                ShowStatusText(RenameRefusal(crate, text));
            }
            // The shown name is read back from the crate and not from the box, so after a refusal
            // the row shows the name the crate really has. The notifications below go out in that
            // case too.
            m_container->SetName(crate->GetShortName());
            m_tree->NoteCratesChanged();
            SendAppMessage(kChangedCrates, 0, this);
        }
    }
    SetDirty(true);
}

// This row is the crate being dragged and the argument is the row it would go under, with null for
// the top level. A refusal may put a text in the status line, so callers run their silent tests
// first where they can.
bool CGUILibrarySelectorElement::CanAcceptCrate(CGUILibrarySelectorElement* parent)
{
    if (!IsTreeKind(GetKind())) {
        ShowStatusText(kPlaylistTypeText);
        return false;
    }
    // An ordinary crate may go only under another ordinary crate; for the other kinds it is enough
    // that both rows are of tree kinds.
    if (parent && (!IsTreeKind(parent->GetKind()) ||
                   (GetKind() == CLibraryContainer::kCrate && parent->GetKind() != CLibraryContainer::kCrate))) {
        ShowStatusText(kDropTypeText);
        return false;
    }
    if (parent == this) {
        ShowStatusText(kDropSelfText);
        return false;
    }
    CSubSongList* list = GetSongList();
    if (!HasTrackList() || !list)
        return false;
    // Without a manager there are no further rules to ask about, and the answer is yes.
    CCrateManager* manager = m_tree->GetCrateManager();
    if (!manager)
        return true;
    auto* crate = dynamic_cast<CCrate*>(list);
    CCrate* newParent = parent ? dynamic_cast<CCrate*>(parent->GetSongList()) : nullptr;
    if (!crate)
        return false;
    // The manager has the last word on names and nesting. Its reason can be empty, and then the
    // drop is refused without a text.
    if (!manager->CanMoveCrate(crate, newParent)) {
        const std::string refusal = manager->GetLastRefusal();
        if (!refusal.empty())
            ShowStatusText(refusal.c_str());
        return false;
    }
    return true;
}

// Like the two setters below, this marks the row dirty only on a real change, because drag
// handling calls it for each mouse move.
void CGUILibrarySelectorElement::SetDropTarget(bool on)
{
    if (on != m_dropTarget) {
        m_dropTarget = on;
        SetDirty(true);
    }
}

void CGUILibrarySelectorElement::SetIncluded(bool on)
{
    if (on != m_included) {
        m_included = on;
        SetDirty(true);
    }
}

void CGUILibrarySelectorElement::SetFocused(bool on)
{
    if (on != m_focused) {
        m_focused = on;
        SetDirty(true);
    }
}

// LayoutRows skips hidden rows, so their bounds are left over from an earlier layout and must not
// be hit.
bool CGUILibrarySelectorElement::HitTest(const GUIPoint* point)
{
    return !m_hidden && point && m_bounds.Contains(*point);
}

// The point is relative to the row. True means the press was used up by the arrow or by the rename
// box; false is returned after an ordinary selection.
bool CGUILibrarySelectorElement::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    const int x = point->h;
    const int indent = Indent();
    // The arrow reacts only on rows with children; on others a press in this zone selects like
    // anywhere else.
    if (x > indent && x < indent + kArrowZone && HasChildren()) {
        ToggleCollapsed();
        return true;
    }
    if (m_renameBox) {
        // The press comes relative to the row; the box sits where the row was last painted in the
        // window.
        const CBigRect content = m_tree->GetBounds();
        // Adds the content's origin and the row's place within it: with the content top at 100,
        // the row at 40 and a press at 5, the box is tested at 145.
        GUIPoint inBox = *point;
        inBox.h = int16_t(point->h + content.left);
        inBox.v = int16_t(point->v + content.top + m_bounds.top);
        if (m_renameBox->GetBounds().Contains(inBox))
            return m_renameBox->MouseDown(&inBox, modifiers);
    }
    // The row marks itself selected before announcing it. It then listens to the same message, but
    // ignores it because the value is its own address, while the previously selected row deselects
    // itself.
    SetSelected(true);
    SendAppMessage(kLibrarySelectorElementSelected, reinterpret_cast<intptr_t>(this), this);
    SetFocused(true);
    return false;
}

bool CGUILibrarySelectorElement::MouseDrag(const GUIPoint* point)
{
    return m_renameBox ? m_renameBox->MouseDrag(point) : false;
}

bool CGUILibrarySelectorElement::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    return m_renameBox ? m_renameBox->MouseUp(point, modifiers) : false;
}

// In the arrow zone a double click cancels an open rename and toggles the branch. Elsewhere it
// opens the rename box, or leaves one that is already open alone.
bool CGUILibrarySelectorElement::DoubleClick(const GUIPoint* point, uint32_t)
{
    const int x = point->h;
    const int indent = Indent();
    if (x > indent && x < indent + kArrowZone) {
        EndRename(false);
        ToggleCollapsed();
        return true;
    }
    if (!m_renameBox)
        StartRename();
    return true;
}

// While the box is open each key goes to it and is reported as handled, so the list's own keys for
// moving, collapsing and deleting can't act during a rename.
bool CGUILibrarySelectorElement::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    if (m_renameBox) {
        m_renameBox->KeyDown(key, modifiers, text);
        SetDirty(true);
        return true;
    }
    if (key == 36) {
        StartRename();
        // Tells whether StartRename got through its checks; if it didn't, the list may still
        // handle the key.
        return m_renameBox != nullptr;
    }
    return false;
}

bool CGUILibrarySelectorElement::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (!m_renameBox)
        return false;
    m_renameBox->CharInput(character, modifiers, text);
    SetDirty(true);
    return true;
}

void CGUILibrarySelectorElement::ReleaseFocus(CGUIElement* next)
{
    if (m_renameBox)
        m_renameBox->ReleaseFocus(next);
}

// Rows recognise messages meant for them by comparing addresses, either the sender's or that of
// the list passed as value, because several rows register for the same ids.
bool CGUILibrarySelectorElement::Receive(int message, intptr_t value, void* sender)
{
    CSubSongList* list = GetSongList();
    switch (message) {
    case kEditBoxReturn:
        // Other edit boxes send the same ids, so the sender must be this row's own box.
        if (m_renameBox && sender == m_renameBox.get()) {
            EndRename(true);
            return true;
        }
        return false;
    case kEditBoxEscape:
        if (m_renameBox && sender == m_renameBox.get()) {
            EndRename(false);
            return true;
        }
        return false;
    case kUpdateSmartCrateRefresh:
        // The cast to CSongList matters: the sender arrives as a bare address, and a base class
        // pointer can differ in value from the derived one.
        if (list && sender == static_cast<CSongList*>(list) && m_refreshing != (value != 0)) {
            m_refreshing = value != 0;
            SetDirty(true);
        }
        return false;
    // The sender is the parent list and the value is the child that was added. The parent's row
    // repaints because its picture depends on having children; the child's row starts listening to
    // its new ancestors.
    case kSubSongListAdded:
        if (list && sender == static_cast<CSongList*>(list))
            SetDirty(true);
        if (list && value == reinterpret_cast<intptr_t>(list))
            ListenToAncestors(true);
        return false;
    case kSubSongListRemoved:
        if (list && sender == static_cast<CSongList*>(list))
            SetDirty(true);
        if (list && value == reinterpret_cast<intptr_t>(list))
            ListenToAncestors(false);
        return false;
    case kLibrarySelectorElementSelected:
        if (value != reinterpret_cast<intptr_t>(this))
            SetSelected(false);
        return false;
    case kLibrarySelectorElementCollapsed:
    case kLibrarySelectorElementExpanded: {
        auto* changed = MessageObject<CSubSongList>(value);
        // Only rows below the changed list react. The tree's second message, with value 0, names
        // no list and is meant for CGUILibrarySelector.
        if (!changed || !list || !list->IsDescendantOf(changed))
            return false;
        // Recomputed from all ancestors and not taken from the message: if A holds B and B holds
        // C, with B collapsed, expanding A must leave C hidden.
        m_hidden = HasCollapsedAncestor();
        // The row gives up its highlight here, but the tree still points to it as selected until
        // the value 0 message lets it choose a visible replacement.
        if (m_hidden)
            SetSelected(false);
        return false;
    }
    default:
        return false;
    }
}

// ==== CGUILibrarySelector

CGUILibrarySelector::CGUILibrarySelector(CCrateManager* crateManager) : m_crateManager(crateManager)
{
    SetName(u"CGUILibrarySelector");
    // The destructor repeats this list; an id added to one must be added to the other.
    for (int id : {kScrollLibrarySelector, kChangedCrates, kFinishedReadingSelectorCollapsedStates,
                   kLibrarySelectorElementCollapsed, kLibrarySelectorElementExpanded, kCollapsePlaylistSelector,
                   kFinishedImportingiTunes, kParentCratesShowSubcrateContentsChanged,
                   kUpdateLibrarySelectorRowDimensions, kLibraryFontSizeChanged, kEditSmartCrate})
        RegisterForAppMessage(id, this);
    m_bounds = CBigRect(0, 0, 0, 0);
    SendAppMessage(kRegisterGUIMIDIAssignableControl, reinterpret_cast<intptr_t>(this), this);
}

CGUILibrarySelector::~CGUILibrarySelector()
{
    // Unregistering comes first because deleting a row can commit a rename, which sends
    // kChangedCrates; that message must not come back to a list that is being taken apart.
    for (int id : {kScrollLibrarySelector, kChangedCrates, kFinishedReadingSelectorCollapsedStates,
                   kLibrarySelectorElementCollapsed, kLibrarySelectorElementExpanded, kCollapsePlaylistSelector,
                   kFinishedImportingiTunes, kParentCratesShowSubcrateContentsChanged,
                   kUpdateLibrarySelectorRowDimensions, kLibraryFontSizeChanged, kEditSmartCrate})
        UnregisterFromAppMessage(id, this);
    m_selected = nullptr;
    for (CGUILibrarySelectorElement* row : m_rows) {
        CLibraryContainer* container = row->GetContainer();
        // The kind is read from the container through the row, so it has to be fetched before the
        // row goes. The row in turn is deleted before its container, which its destructor may
        // still use.
        const int kind = row->GetKind();
        delete row;
        // The list owns only containers in this range of kinds; the others are left for their
        // owners.
        if (kind >= CLibraryContainer::kLibraryList && kind <= CLibraryContainer::kAudioCD)
            delete container;
    }
    m_rows.clear();
}

// Turns a container into its song list with the resolver function the list was given. Null at any
// stage gives null, so rows can ask without testing first.
CSubSongList* CGUILibrarySelector::SongListOf(const CLibraryContainer* container) const
{
    if (!container || !container->GetElement() || !m_resolver)
        return nullptr;
    return m_resolver(container->GetElement());
}

// The one source of row height for layout, painting, hit tests and scrolling, so these agree as
// long as a change of font size is followed by a new layout.
int CGUILibrarySelector::GetRowHeight() const { return GetLibraryFontSize() + 1; }

int CGUILibrarySelector::IndexOf(const CGUILibrarySelectorElement* row) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i] == row)
            return int(i);
    return -1;
}

bool CGUILibrarySelector::HasRow(CLibraryContainer* container) const
{
    for (CGUILibrarySelectorElement* row : m_rows)
        if (row->GetContainer() == container)
            return true;
    return false;
}

// Refuses null and containers that already have a row, so one container appears at most once.
// Kinds without a place of their own, crates among them, go to the end.
bool CGUILibrarySelector::AddRow(CLibraryContainer* container)
{
    if (!container || HasRow(container))
        return false;
    auto* row = new CGUILibrarySelectorElement(container, this);
    row->SetBounds(0, 0, std::max(0, m_view.Width()), GetRowHeight());
    const int kind = container->GetKind();
    size_t at = m_rows.size();
    if (kind == CLibraryContainer::kLibraryList || kind == CLibraryContainer::kAudioCD) {
        // Library lists and CDs go right after the leading library lists: in library, CD, crate, a
        // further CD is inserted at index 1, before the older one.
        at = 0;
        while (at < m_rows.size() && m_rows[at]->GetKind() == CLibraryContainer::kLibraryList)
            ++at;
    } else if (kind >= CLibraryContainer::kiTunesLibrary && kind <= CLibraryContainer::kiTunesFolder) {
        // Finds the last row that an iTunes entry must follow: library lists, other iTunes rows,
        // and a CD that comes first or next after a library list. In library, CD, crate the new
        // row goes to index 2.
        int lastCounted = -1;
        int lastCountedKind = -1;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const int k = m_rows[i]->GetKind();
            const bool counts = k == CLibraryContainer::kLibraryList ||
                                (k >= CLibraryContainer::kiTunesLibrary && k <= CLibraryContainer::kiTunesFolder) ||
                                (k == CLibraryContainer::kAudioCD &&
                                 (lastCounted < 0 || lastCountedKind == CLibraryContainer::kLibraryList));
            if (counts) {
                lastCounted = int(i);
                lastCountedKind = k;
            }
        }
        // With no such row lastCounted is still -1, which gives index 0.
        at = size_t(lastCounted + 1);
    }
    m_rows.insert(m_rows.begin() + long(at), row);
    // With nothing selected, the first row takes the selection, which need not be the row just
    // added.
    if (!m_selected)
        SelectRow(m_rows.front(), 0);
    LayoutRows();
    return true;
}

// Deletes the row but not the container, which stays with its owner.
void CGUILibrarySelector::RemoveRow(CLibraryContainer* container)
{
    const int count = GetRowCount();
    for (int i = 0; i < count; ++i) {
        CGUILibrarySelectorElement* row = m_rows[size_t(i)];
        if (row->GetContainer() != container)
            continue;
        // Announced while the row still exists, so receivers can still find it by its container.
        SendAppMessage(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(container), this);
        if (row == m_selected) {
            // Tries the previous visible row first. If there is none, MoveSelection leaves the
            // selection where it is, which the next test detects.
            MoveSelection(-1, 0);
            if (m_selected == row) {
                // The first visible row: the next visible row takes the selection, or nobody.
                CGUILibrarySelectorElement* next = nullptr;
                for (size_t j = size_t(i) + 1; j < m_rows.size() && !next; ++j)
                    if (!m_rows[j]->IsHidden())
                        next = m_rows[j];
                if (next)
                    SelectRow(next, 0);
                else {
                    row->SetSelected(false);
                    m_selected = nullptr;
                }
            }
        }
        // Pointers to the row are cleared and it leaves the vector before it is deleted, because
        // LayoutRows walks the vector again below.
        if (m_hovered == row)
            m_hovered = nullptr;
        m_rows.erase(m_rows.begin() + i);
        delete row;
        SetDirty(true);
        LayoutRows();
        return;
    }
}

// Starts a walk that NextContainer continues. Both share one cursor, so only one walk can run at a
// time, and adding or removing rows in between shifts it.
CLibraryContainer* CGUILibrarySelector::FirstContainer()
{
    m_cursor = 0;
    return m_rows.empty() ? nullptr : m_rows[0]->GetContainer();
}

CLibraryContainer* CGUILibrarySelector::NextContainer()
{
    // Adding one before the comparison also covers an empty vector, where subtracting from the
    // unsigned size would wrap around.
    if (m_cursor + 1 >= m_rows.size())
        return nullptr;
    return m_rows[++m_cursor]->GetContainer();
}

CLibraryContainer* CGUILibrarySelector::GetSelectedContainer() const
{
    return m_selected ? m_selected->GetContainer() : nullptr;
}

void CGUILibrarySelector::SelectFirstLibraryRow()
{
    for (CGUILibrarySelectorElement* row : m_rows)
        if (row->GetKind() == CLibraryContainer::kLibraryList) {
            SelectRow(row, 0);
            return;
        }
}

CLibraryContainer* CGUILibrarySelector::FindContainerForSongList(CSubSongList* list) const
{
    // Without this test a null list would match the first row that has no song list.
    if (!list)
        return nullptr;
    for (CGUILibrarySelectorElement* row : m_rows)
        if (row->GetSongList() == list)
            return row->GetContainer();
    return nullptr;
}

void CGUILibrarySelector::ScrollToSelected()
{
    if (m_selected && !m_selected->IsHidden()) {
        // The content top is negative once scrolled down: with -100, visible index 7 and a row
        // height of 21, the row spans 47 to 68 in the window.
        const int top = m_bounds.top + m_selected->GetVisibleIndex() * GetRowHeight();
        EnsureVisible(top, top + GetRowHeight());
    }
    SetDirty(true);
}

void CGUILibrarySelector::ScrollToContainer(CLibraryContainer* container)
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i]->GetContainer() == container) {
            const int top = m_bounds.top + m_rows[i]->GetVisibleIndex() * GetRowHeight();
            EnsureVisible(top, top + GetRowHeight());
            return;
        }
}

void CGUILibrarySelector::ToggleSelectedCollapsed()
{
    if (m_selected)
        m_selected->ToggleCollapsed();
}

void CGUILibrarySelector::HideAllTrackLists()
{
    if (!m_visibility)
        return;
    for (CGUILibrarySelectorElement* row : m_rows)
        if (row->GetContainer() && row->GetContainer()->GetElement())
            m_visibility(row->GetContainer()->GetElement(), false);
}

// Case is folded before comparing. A missing container compares as equal, so it expresses no
// order.
int CGUILibrarySelector::CompareContainersByName(CLibraryContainer* a, CLibraryContainer* b)
{
    if (!a || !b)
        return 0;
    const std::u16string x = Lower(a->GetName().GetString());
    const std::u16string y = Lower(b->GetName().GetString());
    return CompareNaturalText(x, y);
}

// Ignores case and takes the first match in row order. True is also returned when that row was
// selected already.
bool CGUILibrarySelector::SelectByName(const char16_t* name)
{
    if (!name || !*name)
        return false;
    const std::u16string wanted = Lower(name);
    for (CGUILibrarySelectorElement* row : m_rows)
        if (Lower(row->GetContainer()->GetName().GetString()) == wanted) {
            SelectRow(row, 0);
            return true;
        }
    return false;
}

// The central way to change the selection. The signal is passed on unchanged in
// kLibraryChildSignal: 0 for direct choices, 1 for moves by keys, knob or scroll message.
// Selecting the current row again does nothing and sends nothing.
void CGUILibrarySelector::SelectRow(CGUILibrarySelectorElement* row, int signal)
{
    if (!row || row == m_selected)
        return;
    const bool showSubcrates = m_crateManager && m_crateManager->GetShowSubcrateSongs();
    // Relies on a branch's descendants following it directly in the vector: a row at index 4 with
    // three descendants marks rows 5, 6 and 7. ResyncCrateOrder restores that order after changes.
    auto markDescendants = [&](CGUILibrarySelectorElement* from, bool on) {
        CSubSongList* list = from ? from->GetSongList() : nullptr;
        if (!list)
            return;
        int count = list->CountAllChildren();
        for (int i = IndexOf(from) + 1; i < GetRowCount() && count > 0; ++i, --count)
            m_rows[size_t(i)]->SetIncluded(on);
    };
    // The old marks must go before the new ones are set, since the two branches can overlap.
    // Selecting a subcrate of the old selection would otherwise erase the marks just made.
    if (m_selected) {
        m_selected->SetIncluded(false);
        if (showSubcrates)
            markDescendants(m_selected, false);
        m_selected->SetSelected(false);
    }
    m_selected = row;
    row->SetSelected(true);
    // The row may still carry a mark as a descendant of the old selection, and State ranks that
    // mark above the selection.
    row->SetIncluded(false);
    if (showSubcrates)
        markDescendants(row, true);
    row->SetFocused(m_focused);
    // The messages go out after the pointer and the marks are final, so a receiver that asks for
    // the selection gets the new one.
    SendAppMessage(kShowSmartCrateEditButton, row->GetKind() == CLibraryContainer::kSmartCrate ? 1 : 0, this);
    SendAppMessage(kLibrarySelectorElementSelected, reinterpret_cast<intptr_t>(row), this);
    SendAppMessage(kLibraryChildSignal, signal, this);
    SetDirty(true);
}

// Moves by visible rows; the sign of the count gives the direction. In A, B (hidden), C, D, moving
// 2 from A ends on D.
void CGUILibrarySelector::MoveSelection(int count, int signal)
{
    if (m_rows.empty())
        return;
    // With no selection the first row is selected, and the move then continues from there.
    if (!m_selected)
        SelectRow(m_rows.front(), signal);
    int index = IndexOf(m_selected);
    const int step = count < 0 ? -1 : 1;
    for (int remaining = std::abs(count); remaining > 0;) {
        int next = index + step;
        while (next >= 0 && next < GetRowCount() && m_rows[size_t(next)]->IsHidden())
            next += step;
        // At either end the walk stops and keeps the last visible row it reached, so a count that
        // is too large lands on the first or last visible row.
        if (next < 0 || next >= GetRowCount())
            break;
        index = next;
        --remaining;
    }
    SelectRow(m_rows[size_t(index)], signal);
}

// Stacks the visible rows from 0 downwards in content coordinates, all as wide as the widest name
// or the view. Hidden rows are skipped and keep old bounds and indexes. The content height isn't
// touched here; Run updates it later.
void CGUILibrarySelector::LayoutRows()
{
    int width = m_view.Width();
    for (CGUILibrarySelectorElement* row : m_rows)
        if (!row->IsHidden())
            width = std::max(width, row->GetPreferredWidth());
    const int height = GetRowHeight();
    int y = 0;
    int visibleIndex = 0;
    for (CGUILibrarySelectorElement* row : m_rows) {
        if (row->IsHidden())
            continue;
        row->SetBounds(0, y, width, height);
        // The part of the row inside the view, in the row's own coordinates.
        row->SetVisibleRect(CBigRect(m_view.left - m_bounds.left, y, m_view.right - m_bounds.left, y + height));
        row->SetVisibleIndex(visibleIndex++);
        row->SetDirty(true);
        y += height;
    }
    m_bounds.right = m_bounds.left + width;
    // Counting layouts lets Run see when a burst of them is over.
    ++m_layoutCount;
    SetDirty(true);
}

void CGUILibrarySelector::RecomputeContentHeight()
{
    const int height = GetRowHeight();
    int visible = 0;
    for (CGUILibrarySelectorElement* row : m_rows)
        visible += !row->IsHidden();
    // A negative margin means it hasn't been set yet; the first call fixes it at two rows.
    if (m_bottomMargin < 0)
        m_bottomMargin = 2 * height;
    // Ten visible rows of 21 and a margin of 42 make 252. In a view 300 high the content is
    // stretched to 300, so it is at least as high as the view.
    int bottom = m_bounds.top + height * visible + m_bottomMargin;
    if (bottom - m_bounds.top < m_view.Height())
        bottom = m_bounds.top + m_view.Height();
    // An unchanged height ends here and spares the scroll bar update.
    if (bottom == m_bounds.bottom)
        return;
    m_bounds.bottom = bottom;
    UpdateScrollBars();
    SetDirty(true);
}

// Rebuilds the row order as all other rows first, in the order they had, then the crates in the
// manager's order. Only pointers move, so the selected and hovered rows stay valid.
void CGUILibrarySelector::ResyncCrateOrder()
{
    if (!m_crateManager)
        return;
    // The manager stays locked while its crates are compared with the rows. A return added before
    // Unlock would leave it locked.
    m_crateManager->Lock();
    const std::vector<CCrate*> crates = m_crateManager->CopyCrateList();
    std::vector<CGUILibrarySelectorElement*> crateRows;
    std::vector<CGUILibrarySelectorElement*> others;
    for (CGUILibrarySelectorElement* row : m_rows)
        (IsCrateKind(row->GetKind()) ? crateRows : others).push_back(row);
    // A matched row is taken out of crateRows, so it is placed once and later searches get
    // shorter.
    for (CCrate* crate : crates)
        for (auto it = crateRows.begin(); it != crateRows.end(); ++it)
            if ((*it)->GetSongList() == static_cast<CSubSongList*>(crate)) {
                others.push_back(*it);
                crateRows.erase(it);
                break;
            }
    // Crate rows unknown to the manager go to the end; dropping them would lose the rows without
    // deleting them.
    for (CGUILibrarySelectorElement* row : crateRows)
        others.push_back(row);
    m_rows = std::move(others);
    m_crateManager->Unlock();
    for (CGUILibrarySelectorElement* row : m_rows)
        row->SetHidden(false);
    // Hidden follows the collapsed ancestors of the new order.
    for (CGUILibrarySelectorElement* row : m_rows) {
        CSubSongList* list = row->GetSongList();
        bool hidden = false;
        for (CSubSongList* up = list ? list->GetParent() : nullptr; up && !hidden; up = up->GetParent())
            hidden = up->IsCollapsed();
        row->SetHidden(hidden);
    }
    LayoutRows();
}

// Waits until a count is unchanged since the previous pass, so a burst of changes costs one
// update. A single change raises the count to 1; the first pass sees 0 before and 1 now and only
// records it, the second sees 1 twice, resets it and does the work.
void CGUILibrarySelector::Run()
{
    const uint32_t now = GetMilliseconds();
    bool resynced = false;
    if (m_cratesChanged > 0 && m_cratesChanged == m_previousCratesChanged) {
        m_cratesChanged = 0;
        ResyncCrateOrder();
        resynced = true;
    }
    // A resync has just laid out the rows, so the height is left for a later pass, when the layout
    // count has settled as well.
    if (!resynced && m_layoutCount > 0 && m_layoutCount == m_previousLayoutCount) {
        m_layoutCount = 0;
        RecomputeContentHeight();
    }
    // Stored after the counts were reset, so the next pass compares with what is still pending.
    m_previousCratesChanged = m_cratesChanged;
    m_previousLayoutCount = m_layoutCount;
    StepKnobScroll(now);
    CGUIScrolledWindow::Run();
}

// Positive while counted changes wait for Run, while a control is assigned or while the knob
// scrolls; otherwise -1.
float CGUILibrarySelector::GetUrgency(uint32_t)
{
    return (m_cratesChanged > 0 || m_layoutCount > 0 || IsAssigned() || m_scrollSpeed != 0) ? 1.0f : -1.0f;
}

void CGUILibrarySelector::StepKnobScroll(uint32_t now)
{
    // Keeping the time current at rest means the first step after a pause doesn't count the idle
    // time.
    if (m_scrollSpeed == 0) {
        m_lastScrollTime = now;
        return;
    }
    const int64_t elapsed = int64_t(MillisecondsBetween(m_lastScrollTime, now));
    // The speed is in rows per second, and the time moves on only when a whole row has been
    // reached. At speed 10, 60 ms give 0 and the time is kept; at 100 ms the result is 1 row.
    // Resetting it at each pass would stop slow scrolling altogether.
    const int64_t rows = int64_t(m_scrollSpeed) * elapsed / 1000;
    if (rows != 0) {
        m_lastScrollTime = now;
        MoveSelection(int(rows), 1);
    }
}

// The control sets a speed, not a position, with a rest zone from 0.48 to 0.52 and quadratic
// growth outside it. 0 gives -150 and 0.24 gives -37. The cast cuts off fractions, so 0.45, which
// works out at about -0.6, still means rest.
void CGUILibrarySelector::SetScrollSpeedForValue(float v)
{
    double speed = 0;
    if (v < 0.48f)
        speed = -150.0 * std::pow((0.48 - v) / 0.48, 2.0);
    else if (v > 0.52f)
        speed = 150.0 * std::pow((v - 0.52) / 0.48, 2.0);
    m_scrollSpeed = int(speed);
}

void CGUILibrarySelector::MIDIInput(float value, uint32_t, const MIDIMessageRecord* message)
{
    int nibble = 0;
    bool fourteen = false;
    int raw = 0;
    // Only a message that can be described and isn't a MIDI control change (status nibble 0xB) is
    // ignored, so notes don't drive the scrolling. A value without a message passes.
    if (message && GetGUIHooks().DescribeMIDIMessage(message, &nibble, &fourteen, &raw) && nibble != 0xB)
        return;
    SetScrollSpeedForValue(value);
}

bool CGUILibrarySelector::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kScrollLibrarySelector:
        MoveSelection(int(value), 1);
        return true;
    case kChangedCrates:
        // Only counted here; Run reorders the rows once no further changes arrive.
        ++m_cratesChanged;
        return true;
    case kFinishedReadingSelectorCollapsedStates:
        return false;
    case kLibrarySelectorElementCollapsed:
    case kLibrarySelectorElementExpanded:
        // A message with a list as value is for the rows. The tree waits for the one with value 0,
        // which SetCollapsed sends after the rows have updated their hidden flags.
        if (value != 0)
            return false;
        if (m_selected && m_selected->IsHidden()) {
            // The selection went into a collapsed branch: its nearest visible ancestor row takes it.
            CSubSongList* list = m_selected->GetSongList();
            CGUILibrarySelectorElement* target = nullptr;
            // Climbs one parent at a time and stops at the first one with a visible row, which
            // makes it the nearest.
            for (CSubSongList* up = list ? list->GetParent() : nullptr; up && !target; up = up->GetParent())
                for (CGUILibrarySelectorElement* row : m_rows)
                    if (row->GetSongList() == up && !row->IsHidden())
                        target = row;
            CGUILibrarySelectorElement* old = m_selected;
            m_selected = nullptr;
            old->SetSelected(false);
            // With no visible ancestor the first row is used; the vector can't be empty, since the
            // old selection is in it.
            SelectRow(target ? target : m_rows.front(), 0);
        }
        LayoutRows();
        return true;
    case kCollapsePlaylistSelector:
        // The value is tested because rows without a song list would otherwise match a null one.
        for (CGUILibrarySelectorElement* row : m_rows)
            if (value && static_cast<CSongList*>(row->GetSongList()) == MessageObject<CSongList>(value)) {
                row->SetCollapsed(true);
                break;
            }
        return true;
    case kFinishedImportingiTunes:
        for (CGUILibrarySelectorElement* row : m_rows)
            if (row->GetKind() == CLibraryContainer::kiTunesLibrary) {
                int collapsed = 0;
                // The saved state is applied now because the import has filled the branch;
                // SetCollapsed turns a collapse into an expand while there are no children.
                GetPreferenceInt(u"Library_iTunes_Collapsed", &collapsed, 1);
                row->SetCollapsed(collapsed != 0);
                LayoutRows();
                ShowStatusText("iTunes library import complete");
                return true;
            }
        LayoutRows();
        return true;
    // Sets or clears the marks below the selected row with the same walk as SelectRow, so the
    // display follows the option without a new selection.
    case kParentCratesShowSubcrateContentsChanged: {
        if (!m_selected)
            return true;
        CSubSongList* list = m_selected->GetSongList();
        int count = list ? list->CountAllChildren() : 0;
        for (int i = IndexOf(m_selected) + 1; i < GetRowCount() && count > 0; ++i, --count)
            m_rows[size_t(i)]->SetIncluded(value != 0);
        return true;
    }
    case kUpdateLibrarySelectorRowDimensions:
    case kLibraryFontSizeChanged:
        LayoutRows();
        return true;
    case kEditSmartCrate: {
        // The sender is the edit button (its value is only its state): it is released again.
        auto* button = dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender));
        if (button && button->GetState() && m_selected && m_selected->GetKind() == CLibraryContainer::kSmartCrate &&
            m_selected->HasTrackList()) {
            SendAppMessage(kSmartCratePopup, reinterpret_cast<intptr_t>(m_selected->GetSongList()), this);
            button->SetState(false);
            button->SetDirty(true);
        }
        return false;
    }
    default:
        (void)sender;
        return false;
    }
}

// ---- Drawing

void CGUILibrarySelector::Draw()
{
    CGUIScrolledWindow::Draw();
    SetDirty(false);
}

// Works in window coordinates from the content's top edge. Rows outside the view aren't painted
// but still advance y, so the ones after them land in the right place.
void CGUILibrarySelector::DrawContent(const CBigRect& view)
{
    const int height = GetRowHeight();
    int y = m_bounds.top;
    for (CGUILibrarySelectorElement* row : m_rows) {
        if (row->IsHidden())
            continue;
        if (y + height > view.top && y < view.bottom) {
            row->PaintAt(m_bounds.left, y);
            // A row narrower than the view is extended in its own background colour, so stripes
            // and highlights reach the right edge.
            const int right = m_bounds.left + row->GetBounds().Width();
            if (right < view.right)
                FillRectWithColour(CBigRect(right, y, view.right, y + height), row->GetBackgroundColour());
        }
        y += height;
    }
    if (y < view.bottom)
        FillRectWithColour(CBigRect(view.left, std::max<int>(y, view.top), view.right, view.bottom),
                           PanelColour(u"kRGBUnselectedBG"));
    // Drawn last so that the line lies on top of the rows.
    if (m_crateDragShown && m_insertionIndex >= 0)
        DrawInsertionLine();
}

void CGUILibrarySelector::DrawInsertionLine()
{
    const uint32_t dark = 0x333333, light = 0xAAAAAA;
    const int guideX = m_bounds.left + 25;
    // Dashes of 4 with gaps of 4, the last one cut off at the bottom of the view.
    for (int y = m_view.top; y < m_view.bottom; y += 8)
        FillRectWithColour(CBigRect(guideX, y, guideX + 1, std::min<int>(y + 4, m_view.bottom)), 0x555555);
    // The insertion index counts visible rows, so the line lies on the upper edge of the row with
    // that index: index 3 at a row height of 21 is 63 below the content top.
    const int y = m_bounds.top + m_insertionIndex * GetRowHeight();
    int x0 = m_view.left;
    // With a parent crate under the pointer the line starts one indent deeper than that crate, and
    // a vertical stroke joins it to the crate's lower edge. At the top level it starts at the
    // view's left edge.
    if (m_hovered) {
        x0 = m_bounds.left + m_hovered->GetDepth() * CGUILibrarySelectorElement::kIndent +
             CGUILibrarySelectorElement::kIndent;
        const int parentTop = m_bounds.top + m_hovered->GetVisibleIndex() * GetRowHeight() + GetRowHeight();
        FillRectWithColour(CBigRect(x0 - 2, parentTop, x0 - 1, y - 1), dark);
        FillRectWithColour(CBigRect(x0 - 1, parentTop, x0, y - 1), light);
    }
    FillRectWithColour(CBigRect(x0, y - 2, m_view.right, y - 1), dark);
    FillRectWithColour(CBigRect(x0, y - 1, m_view.right, y), light);
    FillRectWithColour(CBigRect(x0, y, m_view.right, y + 1), dark);
}

// ---- Mouse and keys

CGUILibrarySelectorElement* CGUILibrarySelector::RowAt(const GUIPoint& point) const
{
    const int height = GetRowHeight();
    // Division rounds towards zero, so without the first test a point just above the content would
    // hit row 0. The second prevents a division by zero.
    if (point.v < m_bounds.top || height <= 0)
        return nullptr;
    // With the content top at -20, a point at 65 and a row height of 21, 85 / 21 gives 4, the
    // fifth visible row.
    const int index = (point.v - m_bounds.top) / height;
    int visible = 0;
    for (CGUILibrarySelectorElement* row : m_rows) {
        if (row->IsHidden())
            continue;
        if (visible++ == index)
            return row;
    }
    return nullptr;
}

bool CGUILibrarySelector::HitTest(const GUIPoint* point) { return point && m_view.Contains(*point); }

bool CGUILibrarySelector::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    m_mouseDownPoint = *point;
    // Clears what an earlier drag may have left behind before a new one can begin.
    ResetDragState();
    CGUILibrarySelectorElement* row = RowAt(*point);
    if (!row)
        return false;
    GUIPoint local;
    local.h = int16_t(point->h - m_bounds.left);
    // The row's top is relative to the content, so the content's top must be taken off as well to
    // get a point within the row.
    local.v = int16_t(point->v - m_bounds.top - row->GetBounds().top);
    row->MouseDown(&local, modifiers);
    // The row has highlighted itself already; this makes it the tree's selection too, so the
    // button test below looks at the pressed row.
    SelectRow(row, 0);
    // The rightmost 16 columns of the view are where PaintAt draws the refresh and eject buttons.
    if (m_selected && point->h > m_view.right - 16) {
        if (m_selected->GetKind() == CLibraryContainer::kSmartCrate && m_selected->GetSongList()) {
            SendAppMessage(kRefreshSmartCrateDelayed, reinterpret_cast<intptr_t>(m_selected->GetSongList()), this);
            return true;
        }
        if (m_selected->GetKind() == CLibraryContainer::kAudioCD) {
            GetLibraryScreenHooks().EjectAudioCD(m_selected->GetContainer()->GetId());
            return true;
        }
    }
    return false;
}

bool CGUILibrarySelector::MouseDrag(const GUIPoint* point)
{
    if (m_selected && m_selected->GetRenameBox())
        return m_selected->MouseDrag(point);
    if (!m_selected || !IsCrateKind(m_selected->GetKind()))
        return false;
    // A drag starts only beyond 8 in one direction: a move of 8 is still a click, 9 starts the
    // drag.
    if (std::abs(point->h - m_mouseDownPoint.h) <= 8 && std::abs(point->v - m_mouseDownPoint.v) <= 8)
        return false;
    auto* drag = new CGUIDragonDrop(this);
    drag->AddRef();  // ours until the drag ends (a fresh object goes at its first release)
    drag->SetKind(CGUIDragonDrop::kCrates);
    drag->AddItem(m_selected->GetContainer());
    m_selected->SetIncluded(true);
    drag->SetDragWidth(0);
    drag->SetDragOffset(m_bounds.left - point->h, 0);
    drag->StartDrag();
    drag->Release();
    return true;
}

bool CGUILibrarySelector::MouseUp(const GUIPoint* point, uint32_t modifiers)
{
    return m_selected ? m_selected->MouseUp(point, modifiers) : false;
}

bool CGUILibrarySelector::DoubleClick(const GUIPoint* point, uint32_t modifiers)
{
    CGUILibrarySelectorElement* row = RowAt(*point);
    if (!row)
        return false;
    // Comes before the row's own handling, because keys and characters go to the selected row; a
    // rename box on another row would get no input.
    SelectRow(row, 0);
    GUIPoint local;
    local.h = int16_t(point->h - m_bounds.left);
    local.v = int16_t(point->v - m_bounds.top - row->GetBounds().top);
    row->DoubleClick(&local, modifiers);
    return true;
}

// One query governs deleting and dropping crates here and renaming in the rows.
bool CGUILibrarySelector::EditingAllowed() { return AskDeleteMode(); }

bool CGUILibrarySelector::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // The selected row is asked first, so an open rename box gets the keys before the list does.
    if (m_selected && m_selected->KeyDown(key, modifiers, text))
        return true;
    const int height = GetRowHeight();
    switch (key) {
    case 51:
    case 117:
        if (modifiers & kModControl) {
            if (EditingAllowed() && m_selected && IsCrateKind(m_selected->GetKind()) && m_crateManager) {
                if (auto* crate = dynamic_cast<CCrate*>(m_selected->GetSongList())) {
                    // No row is removed here: the manager deletes the crate, and the message makes
                    // the list reorder its rows later.
                    m_crateManager->DeleteCrate(crate);
                    SendAppMessage(kChangedCrates, 0, this);
                }
            }
            return true;
        }
        SendAppMessage(kShowCtrlDeleteMessage, 0, this);
        return false;
    case 115:
        if (!m_rows.empty())
            SelectRow(m_rows.front(), 0);
        return false;
    case 119:
        if (!m_rows.empty())
            SelectRow(m_rows.back(), 0);
        return false;
    case 116: {
        // Scrolls by one view height or by what is left above the view, whichever is less. With a
        // view of 300 and 120 above it, that is 120.
        const int by = std::min<int>(m_view.Height(), m_view.top - m_bounds.top);
        if (by > 0)
            ScrollBy(0, by);
        // The selection moves by one page plus one: a view 300 high with rows of 21 gives 300 / 21
        // + 1, or 15 rows.
        MoveSelection(-(m_view.Height() / height + 1), 1);
        return true;
    }
    case 121: {
        const int by = std::min<int>(m_view.Height(), m_bounds.bottom - m_view.bottom);
        if (by > 0)
            ScrollBy(0, -by);
        MoveSelection(m_view.Height() / height + 1, 1);
        return true;
    }
    case 123:
        if (m_selected)
            m_selected->SetCollapsed(true);
        return true;
    case 124:
        if (m_selected)
            m_selected->SetCollapsed(false);
        return true;
    case 125:
        MoveSelection(1, 1);
        return true;
    case 126:
        MoveSelection(-1, 1);
        return true;
    default:
        return false;
    }
}

bool CGUILibrarySelector::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (m_selected && m_selected->GetRenameBox())
        return m_selected->CharInput(character, modifiers, text);
    if (!text || !*text)
        return false;
    // Selects the first row whose name begins with the typed text, ignoring case. If that row is
    // already selected the search ends there, so repeating a letter doesn't step on to the next
    // match.
    const std::u16string typed = Lower(text);
    for (CGUILibrarySelectorElement* row : m_rows) {
        const std::u16string name = Lower(row->GetContainer()->GetName().GetString());
        if (name.size() < typed.size() || name.compare(0, typed.size(), typed) != 0)
            continue;
        if (row == m_selected)
            return false;
        SelectRow(row, 0);
        return true;
    }
    return false;
}

void CGUILibrarySelector::SetFocus(bool focus)
{
    const bool changed = focus != m_focused;
    // Kept in the list as well as in the row, because SelectRow hands it to the next selected row.
    m_focused = focus;
    SetDirty(true);
    if (!focus)
        ReleaseFocus(nullptr);
    if (m_selected)
        m_selected->SetFocused(focus);
    // Sent only when focus is gained, not when it is set again while already held.
    if (focus && changed)
        SendAppMessage(kFocusedOnLibrarySelector, reinterpret_cast<intptr_t>(this), this);
}

bool CGUILibrarySelector::WantsFocus() { return m_selected && m_selected->WantsFocus(); }

void CGUILibrarySelector::ReleaseFocus(CGUIElement* next)
{
    if (m_selected)
        m_selected->ReleaseFocus(next);
}

void CGUILibrarySelector::FocusMoved(CGUIElement* newFocus)
{
    if (newFocus != this && m_selected)
        m_selected->ReleaseFocus(newFocus);
}

// Hidden rows are left out because they aren't painted, and painting is what clears a row's dirty
// flag; counting them would keep the list dirty.
bool CGUILibrarySelector::IsDirty()
{
    for (CGUILibrarySelectorElement* row : m_rows)
        if (!row->IsHidden() && row->IsDirty())
            return true;
    return CGUIElement::IsDirty();
}

void CGUILibrarySelector::SetSize(int32_t width, int32_t height)
{
    CGUIElement::SetSize(width, height);
    SetDirty(true);
}

void CGUILibrarySelector::MoveTo(int32_t x, int32_t y)
{
    CGUIElement::MoveTo(x, y);
    SetDirty(true);
}

void CGUILibrarySelector::SetViewRect(const CBigRect& rect)
{
    // Both comparisons have to come before the base class stores the new rectangle.
    const bool widthChanged = rect.Width() != m_view.Width();
    const bool heightChanged = rect.Height() != m_view.Height();
    CGUIScrolledWindow::SetViewRect(rect);
    if (m_bounds.Width() < rect.Width())
        m_bounds.right = m_bounds.left + rect.Width();
    // Row widths and button positions depend on the view's width, while the height only affects
    // how far the content is stretched.
    if (widthChanged)
        LayoutRows();
    if (heightChanged || m_bounds.Height() < rect.Height())
        RecomputeContentHeight();
}

// ---- Drag and drop

bool CGUILibrarySelector::IsOwnCrateDrag(CGUIDragonDrop* drag) const
{
    // Only a drag of crates that began in this very list counts as a reorder; crates from another
    // source are treated like any other drop.
    return drag && drag->GetKind() == CGUIDragonDrop::kCrates && drag->GetSource() == this;
}

// Ends the visual side of a drag: frame, target highlight, insertion line and the mark on the
// dragged row. That mark must go, since it would make a focused selection paint as unfocused.
void CGUILibrarySelector::ResetDragState()
{
    SetHighlightFrame(false);
    if (m_hovered)
        m_hovered->SetDropTarget(false);
    m_hovered = nullptr;
    m_lastHoveredIndex = 0;
    m_insertionIndex = -1;
    m_crateDragShown = false;
    if (m_selected)
        m_selected->SetIncluded(false);
    SetDirty(true);
}

// Finds the crate the dragged one would go under; null means the top level. Vertical position
// picks the gap between two rows, horizontal position picks how deep the crate goes.
CGUILibrarySelectorElement* CGUILibrarySelector::CrateDropParentAt(const GUIPoint& point)
{
    if (!m_selected)
        return nullptr;
    GUIPoint moved = point;
    // Moving the point up by half a row makes the upper half of a row belong to the gap above it.
    // With rows of 21 and the content at 0, a point at 47 becomes 37 and hits row 1, while 55
    // becomes 45 and hits row 2.
    moved.v = int16_t(point.v - GetRowHeight() / 2);
    const int targetDepth = (point.h - m_bounds.left) / CGUILibrarySelectorElement::kIndent;
    CGUILibrarySelectorElement* under = RowAt(moved);
    int index = under ? IndexOf(under) : -1;
    const int kind = m_selected->GetKind();
    // Climbs past hidden rows and rows of the same kind that are at least as deep as the target.
    // Below A (0), B (1) and C (2), a target depth of 1 skips C and B and finds A; a target depth
    // of 0 skips all three and means the top level.
    while (index >= 0) {
        CGUILibrarySelectorElement* row = m_rows[size_t(index)];
        if (row->IsHidden() || (row->GetKind() == kind && row->GetDepth() >= targetDepth)) {
            --index;
            continue;
        }
        break;
    }
    if (index < 0)
        return nullptr;
    CGUILibrarySelectorElement* row = m_rows[size_t(index)];
    // Only an ordinary crate of the dragged row's kind can be a parent, so a smart crate lands at
    // the top level.
    if (row->GetKind() == kind && row->GetKind() != CLibraryContainer::kSmartCrate)
        return row;
    return nullptr;
}

// Finds the visible row after which the dragged crate would be placed, or null if crates can't go
// there. A point below all rows starts from the last visible one.
CGUILibrarySelectorElement* CGUILibrarySelector::CrateDropAfterRow(const GUIPoint& point,
                                                                   CGUILibrarySelectorElement* parent)
{
    GUIPoint moved = point;
    moved.v = int16_t(point.v - GetRowHeight() / 2);
    CGUILibrarySelectorElement* candidate = RowAt(moved);
    if (!candidate)
        for (auto it = m_rows.rbegin(); it != m_rows.rend() && !candidate; ++it)
            if (!(*it)->IsHidden())
                candidate = *it;
    if (!candidate)
        return nullptr;
    // The depth the crate will have at its new place; rows deeper than this belong to a branch
    // that must not be split.
    const int allowed = parent ? parent->GetDepth() + 1 : 0;
    // Moves on to the end of the branch. With A (0), B (1), C (1), D (0) and a top-level drop at
    // A, B and C are passed over, D stops the walk and C is returned.
    for (int i = IndexOf(candidate) + 1; i < GetRowCount(); ++i) {
        CGUILibrarySelectorElement* row = m_rows[size_t(i)];
        const int kind = row->GetKind();
        // Crates are kept below the other kinds, so another kind of row ahead means the point is
        // too high. A collapsed iTunes library and its hidden entries are passed over, because the
        // crates may follow directly.
        if (!IsCrateKind(kind)) {
            if (kind == CLibraryContainer::kiTunesLibrary && row->IsCollapsed()) {
                candidate = row;
                continue;
            }
            if (row->IsHidden() && kind >= CLibraryContainer::kiTunesPlaylist &&
                kind <= CLibraryContainer::kiTunesFolder)
                continue;
            return nullptr;
        }
        // The walk also stops at the dragged row itself, so the crate isn't placed relative to its
        // own branch.
        if (row == m_selected || (!row->IsHidden() && row->GetDepth() <= allowed))
            return candidate;
        if (!row->IsHidden())
            candidate = row;
    }
    return candidate;
}

// The silent tests come first; CanAcceptCrate is last because it can write to the status line.
bool CGUILibrarySelector::CanDropCrate(const GUIPoint& point)
{
    if (!EditingAllowed() || !m_selected)
        return false;
    CGUILibrarySelectorElement* parent = CrateDropParentAt(point);
    if (!CrateDropAfterRow(point, parent))
        return false;
    return m_selected->CanAcceptCrate(parent);
}

bool CGUILibrarySelector::CanAcceptDrop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (IsOwnCrateDrag(drag))
        return m_selected && m_selected->CanAcceptCrate(CrateDropParentAt(*point));
    // Other drags are accepted everywhere at this stage; Drop decides what becomes of them.
    return true;
}

void CGUILibrarySelector::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    m_dragEntered = true;
    DragWithin(drag, point);
    SetDirty(true);
}

void CGUILibrarySelector::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (IsOwnCrateDrag(drag)) {
        if (!EditingAllowed() || !m_selected)
            return;
        // Set again at each move because ResetDragState, called after a refused position, clears
        // it.
        m_selected->SetIncluded(true);
        CGUILibrarySelectorElement* parent = CrateDropParentAt(*point);
        if (parent != m_hovered) {
            if (m_hovered)
                m_hovered->SetDropTarget(false);
            m_hovered = parent;
            if (parent)
                parent->SetDropTarget(true);
        }
        // The frame around the list stands for a drop at the top level, where there is no parent
        // row to highlight.
        SetHighlightFrame(parent == nullptr);
        m_crateDragShown = true;
        CGUILibrarySelectorElement* after = CrateDropAfterRow(*point, parent);
        if (!after || !m_selected->CanAcceptCrate(parent)) {
            // A refused position clears the line and highlight set above, so nothing suggests that
            // a drop would work there.
            ResetDragState();
            return;
        }
        int visibleCount = 0;
        for (CGUILibrarySelectorElement* row : m_rows)
            visibleCount += !row->IsHidden();
        // The line goes below the found row, so the index is one more than that row's, limited to
        // the number of visible rows.
        m_insertionIndex = std::min(after->GetVisibleIndex() + 1, visibleCount);
        SetDirty(true);
        return;
    }
    CGUILibrarySelectorElement* row = RowAt(*point);
    CGUILibrarySelectorElement* target = nullptr;
    // Only library lists and ordinary crates light up for tracks and other foreign items.
    if (row && (row->GetKind() == CLibraryContainer::kLibraryList || row->GetKind() == CLibraryContainer::kCrate))
        target = row;
    if (target != m_hovered) {
        if (m_hovered)
            m_hovered->SetDropTarget(false);
        m_hovered = target;
        if (target)
            target->SetDropTarget(true);
    }
    m_lastHoveredIndex = target ? target->GetVisibleIndex() : -1;
    // Over no row at all the frame is shown, as a drop there is still taken up: Drop passes it to
    // the add-crate handling.
    SetHighlightFrame(row == nullptr);
    SetDirty(true);
}

void CGUILibrarySelector::DragLeave(CGUIDragonDrop*, const GUIPoint*)
{
    m_dragEntered = false;
    ResetDragState();
}

bool CGUILibrarySelector::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    SetHighlightFrame(false);
    if (IsOwnCrateDrag(drag)) {
        if (!m_crateManager || !m_selected) {
            ResetDragState();
            return m_crateManager == nullptr;
        }
        CGUILibrarySelectorElement* parent = CrateDropParentAt(*point);
        CGUILibrarySelectorElement* after = CrateDropAfterRow(*point, parent);
        if (!CanDropCrate(*point)) {
            ResetDragState();
            return false;
        }
        auto* crate = dynamic_cast<CCrate*>(m_selected->GetSongList());
        CCrate* newParent = parent ? dynamic_cast<CCrate*>(parent->GetSongList()) : nullptr;
        // Stays null if the row above the gap isn't a crate, which happens when the crate is
        // dropped before all the others.
        CCrate* afterCrate = (after && IsCrateKind(after->GetKind()) && after->HasTrackList())
                                 ? dynamic_cast<CCrate*>(after->GetSongList())
                                 : nullptr;
        // The move has two steps: first the new parent, then the place in the order. The second
        // runs only if the first succeeded.
        if (crate && m_crateManager->CanMoveCrate(crate, newParent) &&
            m_crateManager->MoveCrateUnder(crate, newParent)) {
            // Landing right after itself leaves the crate where it is in the order.
            if (afterCrate != crate)
                m_crateManager->MoveCrateAfter(crate, afterCrate);
            // Counted here and again when the message arrives, but Run still reorders the rows
            // only once.
            ++m_cratesChanged;
            SendAppMessage(kReorderedCrates, 0, this);
            SendAppMessage(kChangedCrates, 0, this);
        }
        CGUILibrarySelectorElement* selected = m_selected;
        ResetDragState();
        // The moved crate ends up selected and focused, and the message tells the other parts so.
        selected->SetSelected(true);
        selected->SetFocused(true);
        SendAppMessage(kLibrarySelectorElementSelected, reinterpret_cast<intptr_t>(selected), this);
        return true;
    }
    CGUILibrarySelectorElement* row = RowAt(*point);
    if (m_hovered)
        m_hovered->SetDropTarget(false);
    m_hovered = nullptr;
    // A drop outside the rows has the same effect as one on the add-crate button.
    if (!row)
        return GetLibraryScreenHooks().DropOnAddCrateButton(drag);
    CSubSongList* list = row->GetSongList();
    if (row->GetKind() == CLibraryContainer::kCrate && row->HasTrackList() && list) {
        auto* crate = dynamic_cast<CCrate*>(list);
        if (!crate)
            return false;
        return DropIntoCrate(crate, drag);
    }
    if (!row->HasTrackList())
        return false;
    if (drag && drag->GetKind() == CGUIDragonDrop::kTracks && row->GetKind() == CLibraryContainer::kLibraryList) {
        // Tracks taken into the library are no longer iTunes tracks; the lists showing them redraw
        // their icons. (A drop on the iTunes row marks nothing: a song marked as from iTunes that
        // iTunes does not list would leave the library at the next import.)
        bool changed = false;
        for (CSongInfo* song : drag->GetSongs())
            if (song->IsFromiTunes()) {
                song->SetFromiTunes(false);
                changed = true;
            }
        // Posted once per drop, however many songs changed, and not sent at once.
        if (changed)
            PostAppMessage(kUpdateVisiblePlaylists, 0, this);
    }
    // What remains goes to the track list of the row through the installed function; without one
    // the drop is declined. Tracks dropped on a library list come here too, after their iTunes
    // mark has been cleared.
    return m_trackListDrop && m_trackListDrop(row->GetContainer()->GetElement(), drag, point);
}
