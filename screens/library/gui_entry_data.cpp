/*
 * Draws one table row cell by cell, keeps the child rows below it and decides the order of two
 * rows in a sort. DrawRow picks the row's colours and hands them to DrawCells, which walks the
 * columns and calls the virtual DrawCell, so a subclass can replace single steps. Showing or
 * hiding children goes through the owner table. The comparison functions fall back on a chain of
 * further fields when the sort field ties.
 */
#include "screens/library/gui_entry_data.h"

#include "foundation/drawing.h"
#include "metadata/entry_fields.h"
#include "screens/library/gui_entry_data_table.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>

CGUIEntryData::CGUIEntryData() : m_height(LibraryRowHeight()) {}

CGUIEntryData::CGUIEntryData(CEntry* entry, CGUIEntryDataTable* owner)
    : m_entry(entry), m_owner(owner), m_height(LibraryRowHeight())
{
    if (m_entry)
        m_entry->SetView(this);
}

CGUIEntryData::~CGUIEntryData()
{
    // Another row may have become the record's view since; clearing it then would cut that row
    // off.
    if (m_entry && m_entry->GetView() == this)
        m_entry->SetView(nullptr);
}

void CGUIEntryData::DetachEntry(CEntry* entry)
{
    if (entry == m_entry)
        m_entry = nullptr;
    if (entry == m_releasedEntry)
        m_releasedEntry = nullptr;
}

void CGUIEntryData::ReleaseEntry()
{
    if (m_entry && m_entry->GetView() == this)
        m_entry->SetView(nullptr);
    // The record stays reachable through GetReleasedEntry while the row itself draws without text.
    // A second call replaces it with null.
    m_releasedEntry = m_entry;
    m_entry = nullptr;
}

void CGUIEntryData::DrawRow(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns, bool focused,
                            bool odd)
{
    SetTextStyle(10);
    DrawCells(x, y, tileRect, columns, GetBackgroundColour(focused, odd), GetTextColour(focused), focused, false);
}

void CGUIEntryData::DrawCells(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns,
                              uint32_t background, uint32_t textColour, bool focused, bool flag)
{
    bool first = true;
    for (const EntryTableColumn& column : columns) {
        // Each cell but the first gets a divider at its left edge: widths 100 and 50 from x = 0
        // put the only divider at 100.
        DrawCell(column.id, x, y, column.width, tileRect.Height(), background, textColour, focused, flag, true, !first);
        x += column.width;
        first = false;
    }
}

void CGUIEntryData::SetSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        SetDirty(true);
    }
}

int CGUIEntryData::GetCellTextWidth(int columnId)
{
    return m_entry ? m_entry->GetTextWidth(FieldForColumn(columnId)) : 0;
}

void CGUIEntryData::AddChild(CGUIEntryData* row)
{
    if (!row || HasChild(row))
        return;
    m_children.push_back(row);
    // ShowChildren goes through all the children again, so rows already shown are passed to
    // InsertRow along with the new one.
    if (!IsCollapsed())
        ShowChildren();
}

void CGUIEntryData::RemoveChild(CGUIEntryData* row)
{
    m_children.erase(std::remove(m_children.begin(), m_children.end(), row), m_children.end());
}

bool CGUIEntryData::HasChild(CGUIEntryData* row)
{
    return std::find(m_children.begin(), m_children.end(), row) != m_children.end();
}

int CGUIEntryData::CountDescendants()
{
    int count = 0;
    // Each child counts itself and its own descendants: two children, one of them with three, give
    // 5.
    for (CGUIEntryData* child : m_children)
        count += child->CountDescendants() + 1;
    return count;
}

void CGUIEntryData::DeleteChildren()
{
    std::vector<CGUIEntryData*> children;
    // Emptied before the first delete, so m_children never holds a freed row. The destructor
    // leaves children alone, hence the recursive call before each delete.
    children.swap(m_children);
    for (CGUIEntryData* child : children) {
        child->DeleteChildren();
        delete child;
    }
}

CGUIEntryData* CGUIEntryData::SetChildrenShown(bool show)
{
    if (m_children.empty() || !m_owner)
        return nullptr;
    CGUIEntryData* last = this;
    for (CGUIEntryData* child : m_children) {
        if (show) {
            m_owner->InsertRow(child, last);
            last = child;
            // The next sibling must follow the child's whole open subtree. With children A (which
            // has A1) and B, `last` moves on to A1, so B does not land between the two. A
            // collapsed child's rows stay hidden.
            if (!child->IsCollapsed() && child->HasChildren())
                if (CGUIEntryData* end = child->SetChildrenShown(true))
                    last = end;
        } else {
            m_owner->RemoveRow(child);
            // Hides the whole subtree, whether or not the child was collapsed.
            child->SetChildrenShown(false);
            last = child;
        }
    }
    return last;
}

void CGUIEntryData::InvalidateCellWidth(int columnId)
{
    if (m_entry)
        m_entry->InvalidateTextWidth(FieldForColumn(columnId));
}

uint32_t CGUIEntryData::GetBackgroundColour(bool focused, bool odd)
{
    if (m_selected)
        return LibraryColour(focused ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
    return LibraryColour(odd ? u"kRGBSongUnselectedBGOdd" : u"kRGBSongUnselectedBG");
}

uint32_t CGUIEntryData::GetTextColour(bool focused)
{
    if (m_selected)
        return LibraryColour(focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText");
    return LibraryColour(u"kRGBSongUnselectedText");
}

void CGUIEntryData::DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                             bool focused, bool flag, bool drawText, bool divider)
{
    // Background and divider come before the record check, so a row without a record still paints
    // its cells.
    FillLibraryRect(CBigRect(x, y, x + w, y + h), background);
    if (divider)
        DrawLibraryVLine(x, y, y + h - 1, LibraryColour(u"kRGBTextDividingLine"));
    if (!drawText || !m_entry)
        return;
    // A copy: a song's text may be set by a reader thread while the row draws.
    if (std::u16string text; m_entry->CopyText(FieldForColumn(columnId), &text) && !text.empty()) {
        // The text sits clear of the dividers on both sides; a tree row's indent comes on top.
        DrawCellTextInColour(CBigRect(x + GetCellIndent(columnId), y, x + w, y + h), text.c_str(), textColour);
    }
}

void CGUIEntryData::DrawCellTextInColour(const CBigRect& rect, const char16_t* text, uint32_t colour)
{
    // DrawCellText takes no colour and reads the current foreground, so the colour travels through
    // that shared state and is put back afterwards.
    const RGBColor saved = GetForeColor();
    RGBColor fore;
    SetForeColor(*IntToRGBColor(&fore, colour));
    DrawCellText(rect, text);
    SetForeColor(saved);
}

void CGUIEntryData::DrawCellText(const CBigRect& rect, const char16_t* text)
{
    DrawLibraryText(CBigRect(rect.left + 4, rect.top, rect.right - 4, rect.bottom), text,
                    RGBColorToInt(GetForeColor()));
}

bool CGUIEntryData::GetCellRect(CBigRect* out, const EntryTableColumn& column, int viewMode, int lineIndex, int x,
                                const EntryTileGeometry& g)
{
    const int L = LibraryRowHeight();
    if (IsListLikeMode(viewMode)) {
        // Centres the line in the tile: a height of 51 with L = 17 gives 25 - 8 = 17.
        const int t = g.tile.Height() / 2 - L / 2;
        *out = CBigRect(x, t, x + column.width, t + L);
        return true;
    }
    if (!IsTileMode(viewMode))
        return false;
    const CBigRect& a = g.textA;
    if (column.id == kFieldTitle) {
        // Title and artist share textA when it is at least two lines high. With L = 17, a height
        // of 40 gives 20 to each; at 30 the title takes it all and the artist has no cell.
        const int h = a.Height();
        *out = CBigRect(a.left, a.top, a.right, a.top + (h >= 2 * L ? h / 2 : h));
        return true;
    }
    if (column.id == kFieldArtist) {
        if (a.Height() < 2 * L)
            return false;
        *out = CBigRect(a.left, a.top + a.Height() / 2, a.right, a.bottom);
        return true;
    }
    if (column.optional) {
        const int perLine = std::max(1, g.columnsPerLine);
        const int line = lineIndex / perLine, slot = lineIndex % perLine;
        const int width = g.textB.Width() / perLine;
        const int left = g.textB.left + slot * width, top = g.textB.top + line * L;
        *out = CBigRect(left, top, left + width, top + L);
        return true;
    }
    // The remaining fixed columns go to the icon strip, with the status icons one line below the
    // others.
    const int top = g.iconStrip.top + (column.id == kColumnStatusIcons ? L : 0);
    *out = CBigRect(g.iconStrip.left, top, g.iconStrip.left + column.width, top + L);
    return true;
}

int CGUIEntryData::TileValueOffset(int columnId)
{
    const char16_t* name = GetEntryFieldName(columnId);
    const std::u16string label = std::u16string(name ? name : u"") + u":";
    // A label 30 px wide gives 36, and the value's text then starts at 40.
    return 4 + LibraryTextWidth(label.c_str(), 10) + 2;
}

// Starts the chain NextSortTieBreakField continues. A sort by album goes on to track number,
// title, location and filename.
int FirstSortTieBreakField(int s)
{
    switch (s) {
    case kFieldLocation:
        return kFieldFileName;
    case kFieldFileName:
    case kFieldSongUniqueId:
        return 0;
    case kFieldTitle:
        return kFieldArtist;
    case kFieldArtist:
        return kFieldAlbum;
    case kFieldAlbum:
        return kFieldTrackNumber;
    case kFieldTrackNumber:
        return kFieldTitle;
    default:
        return kFieldArtist;
    }
}

int NextSortTieBreakField(int k, int s)
{
    int next;
    switch (k) {
    case kFieldLocation:
        next = kFieldFileName;
        break;
    case kFieldFileName:
        // Filename ends the chain except in a sort by location, where it comes first and artist,
        // album, track number and title follow.
        next = s == kFieldLocation ? kFieldArtist : 0;
        break;
    case kFieldSongUniqueId:
        next = 0;
        break;
    case kFieldTitle:
        next = s == kFieldTitle ? kFieldArtist : kFieldLocation;
        break;
    case kFieldArtist:
        next = kFieldAlbum;
        break;
    case kFieldAlbum:
        next = kFieldTrackNumber;
        break;
    case kFieldTrackNumber:
        next = s == kFieldTitle ? kFieldLocation : kFieldTitle;
        break;
    default:
        next = kFieldArtist;
        break;
    }
    // The sort field has already tied, so meeting it again ends the chain. A sort by location
    // stops here after title, whose successor is location.
    return next == s ? 0 : next;
}

namespace {

int CompareOneKey(CEntry* a, CEntry* b, int field)
{
    if (GetEntryFieldType(field) == kFieldText)
        return CompareEntriesBySearchText(field, a, b);
    return CompareEntriesByField(field, a, b);
}

}  // namespace

int CompareSortTieBreaks(CEntry* a, CEntry* b, int field)
{
    if (!a || !b)
        return 0;
    // The first key that differs decides. The longest chain has six keys, artist to filename, so
    // the bound of eight cuts none short.
    int result = 0;
    // The chain visits each key at most once; the bound guards against a chain that would cycle.
    for (int key = FirstSortTieBreakField(field), steps = 0; result == 0 && key != 0 && steps < 8;
         key = NextSortTieBreakField(key, field), ++steps)
        result = CompareOneKey(a, b, key);
    return result;
}

namespace {

int CompareRows(int (*compareField)(int, CEntry*, CEntry*), int field, CGUIEntryData* rowA, CGUIEntryData* rowB,
                bool reversed)
{
    CEntry* a = rowA ? rowA->GetEntry() : nullptr;
    CEntry* b = rowB ? rowB->GetEntry() : nullptr;
    if (!a || !b)
        return 0;
    int result = compareField(field, a, b);
    if (result == 0)
        result = CompareSortTieBreaks(a, b, field);
    // Tie-breaks are turned round too: with equal albums in a reversed sort by album, track 2
    // comes before track 1.
    return reversed ? -result : result;
}

}  // namespace

int CGUIEntryData::CompareEntriesByField(int field, CGUIEntryData* a, CGUIEntryData* b, bool reversed)
{
    // The leading :: is needed because the member of the same name hides the free function.
    return CompareRows(&::CompareEntriesByField, field, a, b, reversed);
}

int CGUIEntryData::CompareEntriesByFieldText(int field, CGUIEntryData* a, CGUIEntryData* b, bool reversed)
{
    return CompareRows(&::CompareEntriesBySearchText, field, a, b, reversed);
}
