/*
 * Shows the play history as a tree of rows: periods hold sessions, and sessions hold tracks. Each
 * row wraps one history record, and Receive turns the history's messages about added, removed and
 * folded records into changes of the rows. User actions such as folding, deleting, marking and
 * inserting go to the records first. Rows live in three places: the tree of children, m_rows with
 * the rows not hidden under a collapsed parent, and m_displayRows, which ApplyRowOrder filters
 * from m_rows. Record access that spans several rows is done under the history's lock.
 */
#include "screens/library/gui_song_review_manager.h"

#include "bus/message_object.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/drawing.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_layout_container.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "gui/layout_manager.h"
#include "gui/offscreen_bitmap.h"
#include "gui/skin_images.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "platform/launcher.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_song_review_exporter.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

namespace {

// The constructor registers and the destructor unregisters exactly this list, so the two stay
// paired when a message is added.
constexpr int kViewMessages[] = {kSongReviewSessionAdded,
                                 kSongReviewEntryAdded,
                                 kSongReviewPeriodAdded,
                                 kSongReviewSessionRemoved,
                                 kSongReviewSessionCollapsed,
                                 kSongReviewSessionExpanded,
                                 kSongReviewPeriodCollapsed,
                                 kSongReviewPeriodExpanded,
                                 kSongReviewEntryRemoved,
                                 kSongReviewPeriodRemoved,
                                 kUpdateSongReviewList,
                                 kReadSongReviewJournal,
                                 kAddSessionsEntries,
                                 kRemoveSessionsEntries,
                                 kStartReviewSessionButton,
                                 kEndReviewSessionButton,
                                 kInsertReviewEntryButton,
                                 kMarkPlayed,
                                 kMarkUnplayed,
                                 kShowUnplayedTracksButton,
                                 kSelectionChanged,
                                 kHistoryPanelAboutToOpenOrClose,
                                 kDisplayLivePlaylists,
                                 kMidi_Tab_SessionExpand};

// The columns the header's "Columns..." menu offers, in menu order.
constexpr int kMenuFields[] = {8, 7, 13, 15, 17, 22, 29, 31, 4, 9, 19, 51, 21, 10, 3, 45, 49, 20, 28, 37, 23};

constexpr uint16_t kKeyDelete = 51;
constexpr uint16_t kKeyForwardDelete = 117;
constexpr uint16_t kKeyReveal = 262;
constexpr uint16_t kKeyOpen = 266;
constexpr uint16_t kKeyTrackStack = 272;
// One width serves three uses that have to agree: where the triangle is centred, where a name's
// text starts, and how far from the cell's left edge a press folds the row.
constexpr int kTriangleWidth = 16;

// The tool strip's controls that do not apply to the history; its own controls take their place. (The
// sample player's area button goes too: the history area has just closed the sample player's.)
constexpr const char16_t* kLibraryStripControls[] = {
    u"Search Menu",          u"Search Edit Box",        u"Rescan id3 Tags Button",  u"Add Crate Button",
    u"Analyze Files Button", u"Add Smart Crate Button", u"Edit Smart Crate Button", u"Migrate Crate Button",
    u"Sample Player Button"};

const char16_t kPlaceholderText[] = u"double click to edit";

// The collapse triangles, made once per background colour while any tree row lives.
std::mutex g_triangleLock;
// Counts the living session and period rows. The triangle bitmaps are kept while it is above zero.
int g_treeRows = 0;
// The key pairs the collapsed state with the background the bitmap is built on, so two states over
// two backgrounds make four entries.
std::map<std::pair<bool, uint32_t>, std::unique_ptr<COffscreenBitmap>> g_triangles;

void TreeRowBorn()
{
    std::lock_guard<std::mutex> guard(g_triangleLock);
    ++g_treeRows;
}

void TreeRowGone()
{
    // Every TreeRowBorn needs one TreeRowGone, which the session and period rows ensure by calling
    // them from constructor and destructor. The last row to go frees the bitmaps.
    std::lock_guard<std::mutex> guard(g_triangleLock);
    if (--g_treeRows == 0)
        g_triangles.clear();
}

void DrawTriangle(bool collapsed, int x, int y, int h, uint32_t background)
{
    // The lock is held through the drawing as well, so the cache cannot be cleared between finding
    // a bitmap and using it.
    std::lock_guard<std::mutex> guard(g_triangleLock);
    const auto key = std::make_pair(collapsed, background);
    auto it = g_triangles.find(key);
    if (it == g_triangles.end()) {
        const SkinImageData* image = FindSkinImage(collapsed ? u"triangle_collapsed.png" : u"triangle_expanded.png");
        // Without the image nothing is drawn or cached, so the next draw looks for it again.
        if (!image)
            return;
        it = g_triangles.emplace(key, std::make_unique<COffscreenBitmap>(image, 1, background, true, 1.0f)).first;
    }
    const int imageHeight = it->second->GetHeight();
    // Centres the image in the 16 pixels after the divider's column and in the row's height. An
    // image 8 wide and 10 high in a row 20 high lands at x + 5, y + 5.
    it->second->DrawAt(x + 1 + (kTriangleWidth - it->second->GetWidth()) / 2, y + (h - imageHeight) / 2);
}

// The cell of a tree row: background, divider, triangle and the text from 16 pixels in.
// The background, divider and triangle of a period's or session's name cell; the row draws the
// name after the triangle.
void DrawTreeCell(bool collapsed, int x, int y, int w, int h, uint32_t background, bool divider)
{
    FillLibraryRect(CBigRect(x, y, x + w, y + h), background);
    if (divider)
        DrawLibraryVLine(x, y, y + h - 1, LibraryColour(u"kRGBTextDividingLine"));
    DrawTriangle(collapsed, x, y, h, background);
}

// Takes a third off each colour channel, working on one channel at a time so that none borrows
// from its neighbour. With integer division 255 becomes 170 and 100 becomes 67, so 0xFFFFFF gives
// 0xAAAAAA. Bits above the low 24 come out as zero.
uint32_t Dimmed(uint32_t colour)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFF;
        out |= (c - c / 3) << shift;
    }
    return out;
}

// Copies the converted text into a string and frees the converter's buffer here, so callers have
// nothing to release. Null text gives an empty string.
std::string Utf8(const char16_t* text)
{
    char* utf8 = text ? WStrToUTF8(text) : nullptr;
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

// The state of the layout's button of that name; `fallback` without the button.
bool LayoutButtonOn(const char16_t* name, bool fallback)
{
    auto* button = gLayoutManager ? dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)) : nullptr;
    return button ? button->GetState() : fallback;
}

void SetButtonDisabled(const char16_t* name, bool disabled)
{
    if (!gLayoutManager)
        return;
    // The button is touched only when its state really changes, which spares a redraw on every
    // selection change.
    if (auto* button = dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)))
        if (button->IsDisabled() != disabled) {
            button->SetDisabled(disabled);
            button->SetDirty(true);
        }
}

}  // namespace

// ==== Track rows

CGUISongReviewEntry::CGUISongReviewEntry(CSongReviewEntry* entry, CGUISongReviewManager* view)
    : CGUIEntryData(entry, view), m_history(view ? view->GetHistory() : nullptr)
{
    // The level tells the view what kind of row it has without a cast: 1 is a track, 2 a session,
    // 3 a period. Filtering, deleting, dragging and the session export all test it.
    m_level = 1;
}

// The cast is unchecked and rests on the constructor, which takes nothing but a CSongReviewEntry.
// A row can be without a record, so callers test m_entry before using the result.
CSongReviewEntry* CGUISongReviewEntry::GetReviewEntry() const { return static_cast<CSongReviewEntry*>(m_entry); }

bool CGUISongReviewEntry::IsPlayed() const { return m_entry && GetReviewEntry()->GetFlag(kReviewPlayed); }

// The record decides which of its fields a column shows. A row without a record uses the column id
// unchanged.
int CGUISongReviewEntry::FieldForColumn(int columnId)
{
    return m_entry ? GetReviewEntry()->GetColumnField(columnId) : columnId;
}

// An unplayed track drops out while the history hides unplayed tracks; without a history nothing
// is filtered. This reads the record's flag, so ApplyRowOrder calls it under the history's lock.
bool CGUISongReviewEntry::IsVisible()
{
    return CGUIElement::IsVisible() && (!m_history || !m_history->IsHidingUnplayed() || IsPlayed());
}

// The later rules override the earlier ones. An unplayed track gets the selected or unselected
// colour dimmed, and returns before the recently-played test. A recently played one takes that
// colour even when it is selected.
uint32_t CGUISongReviewEntry::GetTextColour(bool focused)
{
    uint32_t colour = LibraryColour(u"kRGBSongUnselectedText");
    if (m_selected)
        colour = LibraryColour(focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText");
    if (!m_entry)
        return colour;
    if (!IsPlayed())
        return Dimmed(colour);
    if (GetReviewEntry()->GetFlag(kReviewRecentlyPlayed))
        colour = LibraryColour(u"kRGBRecentlyPlayedText");
    return colour;
}

int CGUISongReviewEntry::GetCellTextWidth(int columnId)
{
    // The deck column is measured from the display text, since that is the text DrawCell puts
    // there. The size 10 matches the text style the rows are drawn with.
    if (m_entry && FieldForColumn(columnId) == kReviewDeck) {
        const char16_t* text = GetReviewEntry()->GetDisplayText(kReviewDeck);
        return text ? LibraryTextWidth(text, 10) : 0;
    }
    return CGUIEntryData::GetCellTextWidth(columnId);
}

void CGUISongReviewEntry::DrawRow(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns,
                                  bool focused, bool odd)
{
    // The track that was played last stands out in the recently-played colours.
    if (m_entry && IsPlayed() && GetReviewEntry()->GetFlag(kReviewRecentlyPlayed)) {
        DrawRowPlain(x, y, tileRect, columns);
        return;
    }
    CGUIEntryData::DrawRow(x, y, tileRect, columns, focused, odd);
}

void CGUISongReviewEntry::DrawRowPlain(int x, int y, const CBigRect& tileRect, const EntryTableColumns& columns)
{
    SetTextStyle(10);
    // Focus and odd lines play no part here: a selected row gets the focused background even when
    // the list has no focus, and an unselected one the plain background.
    const uint32_t background = LibraryColour(m_selected ? u"kRGBSongFocusSelectedBG" : u"kRGBSongUnselectedBG");
    const uint32_t text = LibraryColour(m_selected ? u"kRGBRecentlyPlayedSelectedText" : u"kRGBRecentlyPlayedText");
    DrawCells(x, y, tileRect, columns, background, text, false, false);
}

void CGUISongReviewEntry::DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                                   bool focused, bool flag, bool drawText, bool divider)
{
    const char16_t* text = m_entry ? GetReviewEntry()->GetDisplayText(FieldForColumn(columnId)) : nullptr;
    if (!text || !*text) {
        CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag, drawText, divider);
        return;
    }
    // The base draws everything but the text, because drawText is passed as false; the display
    // text then goes on top. Passing drawText through would put the base's own text underneath it.
    // A field with no display text is left wholly to the base above.
    CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag, false, divider);
    if (drawText)
        DrawCellTextInColour(CBigRect(x + GetCellIndent(columnId), y, x + w, y + h), text, textColour);
}

bool CGUISongReviewEntry::DeleteRecord()
{
    // Removes the record and leaves the row to RemoveRowOf. That can delete this very object in
    // answer to the removal message, so no member may be touched after the call.
    if (m_history && m_entry)
        m_history->RemoveEntryLocked(GetReviewEntry());
    return true;
}

// ==== Session rows

CGUISongReviewSession::CGUISongReviewSession(CSongReviewSession* session, CGUISongReviewManager* view)
    : CGUIEntryData(session, view), m_history(view ? view->GetHistory() : nullptr)
{
    m_level = 2;
    TreeRowBorn();
}

CGUISongReviewSession::~CGUISongReviewSession() { TreeRowGone(); }

// Puts a row into the session's children right behind `after`. With children A and C, inserting B
// after A gives A, B, C. A null or unknown `after` means the front, which is where the first track
// of a session belongs. A null row, or one that is already a child, is ignored, so no child is
// listed twice.
void CGUISongReviewSession::InsertChildAfter(CGUIEntryData* row, CGUIEntryData* after)
{
    if (!row || HasChild(row))
        return;
    auto at = after ? std::find(m_children.begin(), m_children.end(), after) : m_children.end();
    m_children.insert(at == m_children.end() ? m_children.begin() : at + 1, row);
}

CSongReviewSession* CGUISongReviewSession::GetSession() const { return static_cast<CSongReviewSession*>(m_entry); }

int CGUISongReviewSession::FieldForColumn(int columnId)
{
    return m_entry ? GetSession()->GetColumnField(columnId) : columnId;
}

void CGUISongReviewSession::DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                                     bool focused, bool flag, bool drawText, bool divider)
{
    // The name cell is drawn completely here, because its text has to start after the triangle;
    // the base does not take part.
    if (m_entry && FieldForColumn(columnId) == kReviewSessionName) {
        DrawTreeCell(IsCollapsed(), x, y, w, h, background, divider);
        if (drawText)
            DrawCellTextInColour(CBigRect(x + kTriangleWidth, y, x + w, y + h), m_entry->GetText(kReviewSessionName),
                                 textColour);
        return;
    }
    CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag, drawText, divider);
    // An open session's end cell offers to end it.
    if (drawText && m_entry && FieldForColumn(columnId) == kReviewSessionEnd && !GetSession()->IsEnded())
        DrawCellTextInColour(CBigRect(x, y, x + w, y + h), u"click to end", Dimmed(textColour));
}

int CGUISongReviewSession::GetCellTextWidth(int columnId)
{
    const int field = FieldForColumn(columnId);
    if (field == kReviewSessionName)
        return CGUIEntryData::GetCellTextWidth(columnId) + kTriangleWidth;
    // Without an end text the cell is measured by the prompt that DrawCell shows in its place, so
    // that fitting the column does not cut it off.
    if (field == kReviewSessionEnd && m_entry && !m_entry->GetText(field))
        return LibraryTextWidth(u"click to end", 10);
    return CGUIEntryData::GetCellTextWidth(columnId);
}

int CGUISongReviewSession::GetCellIndent(int columnId)
{
    const int field = FieldForColumn(columnId);
    return field == kReviewSessionName || field == kReviewTitle ? kTriangleWidth : 0;
}

bool CGUISongReviewSession::IsCollapsed() { return m_entry && GetSession()->IsCollapsed(); }

void CGUISongReviewSession::SetCollapsed(bool collapsed)
{
    if (m_entry)
        GetSession()->SetCollapsed(collapsed);
}

// Handles a press `offset` pixels into a cell and returns true if it was used. In the name column
// offsets below 16 hit the triangle and fold the session, while 16 and more return false. In the
// end column a press ends the session, but only if it is the one the history has open, because
// EndCurrentSession takes no session and would otherwise end a different one.
bool CGUISongReviewSession::CellMouseDown(int columnId, int offset, uint32_t modifiers)
{
    if (!m_entry)
        return false;
    const int field = FieldForColumn(columnId);
    if (field == kReviewSessionName && offset < kTriangleWidth) {
        // Only the record is toggled. Hiding or showing the track rows happens in Receive, when
        // the collapsed or expanded message arrives.
        GetSession()->ToggleCollapsed();
        SetDirty(true);
        return true;
    }
    if (field == kReviewSessionEnd && !GetSession()->IsEnded() && m_history &&
        m_history->GetOpenSessionLocked() == GetSession()) {
        m_history->EndCurrentSession();
        SetDirty(true);
        return true;
    }
    return false;
}

bool CGUISongReviewSession::DeleteRecord()
{
    if (m_history && m_entry)
        m_history->RemoveSessionLocked(GetSession());
    return true;
}

// ==== Period rows

CGUISongReviewPeriod::CGUISongReviewPeriod(CSongReviewPeriod* period, CGUISongReviewManager* view)
    : CGUIEntryData(period, view)
{
    m_level = 3;
    TreeRowBorn();
}

CGUISongReviewPeriod::~CGUISongReviewPeriod() { TreeRowGone(); }

CSongReviewPeriod* CGUISongReviewPeriod::GetPeriod() const { return static_cast<CSongReviewPeriod*>(m_entry); }

// A period has something to show in its name column only. Every other column maps to field 0,
// measures 0 wide and is drawn without text, so a period never widens the columns of the tracks
// below it.
int CGUISongReviewPeriod::FieldForColumn(int columnId) { return columnId == kReviewPeriodName ? columnId : 0; }

void CGUISongReviewPeriod::DrawCell(int columnId, int x, int y, int w, int h, uint32_t background, uint32_t textColour,
                                    bool focused, bool flag, bool drawText, bool divider)
{
    if (columnId == kReviewPeriodName && m_entry) {
        DrawTreeCell(IsCollapsed(), x, y, w, h, background, divider);
        if (drawText)
            DrawCellTextInColour(CBigRect(x + kTriangleWidth, y, x + w, y + h), m_entry->GetText(kReviewPeriodName),
                                 textColour);
        return;
    }
    CGUIEntryData::DrawCell(columnId, x, y, w, h, background, textColour, focused, flag, false, divider);
}

int CGUISongReviewPeriod::GetCellTextWidth(int columnId)
{
    return columnId == kReviewPeriodName ? CGUIEntryData::GetCellTextWidth(columnId) + kTriangleWidth : 0;
}

bool CGUISongReviewPeriod::IsCollapsed() { return m_entry && GetPeriod()->IsCollapsed(); }

void CGUISongReviewPeriod::SetCollapsed(bool collapsed)
{
    if (m_entry)
        GetPeriod()->SetCollapsed(collapsed);
}

bool CGUISongReviewPeriod::CellMouseDown(int columnId, int offset, uint32_t modifiers)
{
    if (columnId != kReviewPeriodName || offset >= kTriangleWidth || !m_entry)
        return false;
    GetPeriod()->ToggleCollapsed();
    SetDirty(true);
    return true;
}

// ==== The view

CGUISongReviewManager::CGUISongReviewManager(CSongReviewManager* history)
    : CGUIEntryDataTable(history), m_history(history)
{
    SetName(u"History View");
    if (m_header) {
        // Sorting by column is off because ApplyRowOrder keeps the order of m_rows, which places
        // children under their parents; a sort would tear the tree apart.
        m_header->SetSortEnabled(false);
        for (int field : kMenuFields)
            m_header->AddMenuItem(field);
    }
    for (int message : kViewMessages)
        RegisterForAppMessage(message, this);
    // The exporter's constructor asks this view for its history, so it can be made only after
    // m_history is set.
    m_exporter = std::make_unique<CGUISongReviewExporter>(this);
}

CGUISongReviewManager::~CGUISongReviewManager()
{
    for (int message : kViewMessages)
        UnregisterFromAppMessage(message, this);
    // The exporter keeps a plain pointer to this view, so it goes first, while the view's other
    // members still exist.
    m_exporter.reset();
}

// Asks for the display list to be rebuilt. Code that needs the new list at once, to count or
// select rows, calls ApplyRowOrder itself, as DeleteKey does.
void CGUISongReviewManager::Refresh()
{
    RequestSort();
    InvalidateScrollRange();
}

void CGUISongReviewManager::SortRows()
{
    ApplyRowOrder();
    m_needRowOrder = false;
}

// Rebuilds m_displayRows from m_rows in the same order, leaving out track rows that are not
// visible. Sessions and periods stay in even when all their tracks are filtered out. An open
// session with three tracks, one of them unplayed, gives four rows, or three while unplayed tracks
// are hidden. The lock covers the loop because IsVisible reads the records.
void CGUISongReviewManager::ApplyRowOrder()
{
    if (m_history)
        m_history->Lock();
    m_displayRows.clear();
    for (CGUIEntryData* row : m_rows)
        if (row->GetLevel() != 1 || row->IsVisible())
            m_displayRows.push_back(row);
    if (m_history)
        m_history->Unlock();
    InvalidateScrollRange();
    SetDirty(true);
}

// Finds the row of a record, or null. The table is asked first; the walk through the whole tree is
// needed because a row under a collapsed parent still exists but is not in the table. Testing the
// table alone would make a second row for such a record.
CGUIEntryData* CGUISongReviewManager::RowOf(void* record)
{
    if (!record)
        return nullptr;
    if (CGUIEntryData* row = FindRowForEntry(static_cast<CEntry*>(record)))
        return row;
    // Rows of collapsed parents are not in the table: look in the tree.
    std::vector<CGUIEntryData*> stack(m_rows.begin(), m_rows.end());
    while (!stack.empty()) {
        CGUIEntryData* row = stack.back();
        stack.pop_back();
        if (row->GetEntry() == record)
            return row;
        for (CGUIEntryData* child : row->GetChildren())
            stack.push_back(child);
    }
    return nullptr;
}

// Returns the row of the session's period and makes it if needed, so a session can be added before
// its period's own message arrives. Null means that the history knows no period for the session.
CGUISongReviewPeriod* CGUISongReviewManager::PeriodRowFor(CSongReviewSession* session)
{
    CSongReviewPeriod* period = m_history ? m_history->FindPeriodOf(session) : nullptr;
    if (!period)
        return nullptr;
    if (auto* row = dynamic_cast<CGUISongReviewPeriod*>(RowOf(period)))
        return row;
    auto* row = new CGUISongReviewPeriod(period, this);
    AddRow(row);
    // The new row takes over the record's collapsed state before its sessions are added to it.
    if (period->IsCollapsed())
        row->HideChildren();
    return row;
}

// Calling this again for the same session returns the row it already has. A session without a
// period goes straight into the table as a top-level row.
CGUISongReviewSession* CGUISongReviewManager::AddSessionRow(CSongReviewSession* session)
{
    if (auto* row = dynamic_cast<CGUISongReviewSession*>(RowOf(session)))
        return row;
    CGUISongReviewPeriod* parent = PeriodRowFor(session);
    auto* row = new CGUISongReviewSession(session, this);
    row->SetHeight(m_rowHeight);
    if (parent) {
        parent->AddChild(row);
    } else {
        AddRow(row);
    }
    return row;
}

// Adds a row for each entry of the session that has none yet, so one call serves both a single new
// track and a whole session. The history has to be locked by then: LoadFromHistory and the
// entry-added case lock it themselves, and the sender of kAddSessionsEntries already holds the
// lock.
void CGUISongReviewManager::AddEntryRows(CSongReviewSession* session)
{
    auto* sessionRow = dynamic_cast<CGUISongReviewSession*>(RowOf(session));
    if (!sessionRow)
        return;
    for (CSongReviewEntry* entry : session->GetEntries()) {
        if (RowOf(entry))
            continue;
        auto* row = new CGUISongReviewEntry(entry, this);
        row->SetHeight(m_rowHeight);
        // The row takes its place in the session's play order, among its siblings and in the table.
        CSongReviewEntry* previous = session->GetPreviousEntry(entry);
        // With rows for entries A and C, a new B finds A as its previous row and goes in right
        // after it. The first entry has no previous one and goes to the front.
        CGUIEntryData* previousRow = previous ? RowOf(previous) : nullptr;
        sessionRow->InsertChildAfter(row, previousRow);
        // The row enters the table only if its session is open and is itself in the table, which
        // it is not while its period is collapsed. If the previous track is not in the table, the
        // row goes directly under the session row.
        if (!sessionRow->IsCollapsed() && FindRowForEntry(session))
            InsertRow(row, previousRow && FindRowForEntry(previous) ? previousRow : sessionRow);
        Refresh();
    }
}

// Removes a record's row from the tree and the table and deletes it together with its children. A
// record without a row is ignored, so a removal that arrives twice does no harm.
void CGUISongReviewManager::RemoveRowOf(void* record)
{
    CGUIEntryData* row = RowOf(record);
    if (!row)
        return;
    for (CGUIEntryData* candidate : m_rows)
        candidate->RemoveChild(row);
    // The children lists hold plain pointers and a row under a collapsed parent is found only
    // there, so the whole tree is searched for the parent. A missed entry would point at the
    // deleted row.
    std::vector<CGUIEntryData*> stack(m_rows.begin(), m_rows.end());
    while (!stack.empty()) {
        CGUIEntryData* parent = stack.back();
        stack.pop_back();
        parent->RemoveChild(row);
        for (CGUIEntryData* child : parent->GetChildren())
            stack.push_back(child);
    }
    // The order counts: the children are hidden, the row leaves the table, then the children are
    // deleted and the row last. Deleting earlier would leave the table pointing at freed rows.
    row->SetChildrenShown(false);
    RemoveRow(row);
    row->DeleteChildren();
    delete row;
    Refresh();
}

// Builds the rows from what the history holds now. Sessions whose entries are not loaded get a row
// without tracks; those tracks are added when kAddSessionsEntries arrives. Rows that exist already
// are kept, so it can run more than once.
void CGUISongReviewManager::LoadFromHistory()
{
    if (!m_history)
        return;
    m_history->Lock();
    for (int i = 0; i < m_history->GetSessionCount(); ++i) {
        CSongReviewSession* session = m_history->GetSessionAt(i);
        AddSessionRow(session);
        if (session->IsLoaded())
            AddEntryRows(session);
    }
    m_history->Unlock();
    Refresh();
}

// Returns the sessions whose own rows are selected, in selection order; a selected track does not
// bring in its session. No reference is taken, so the pointers last only as long as the history
// keeps the sessions.
std::vector<CSongReviewSession*> CGUISongReviewManager::SelectedSessions() const
{
    std::vector<CSongReviewSession*> sessions;
    for (CGUIEntryData* row : m_selection)
        if (row->GetLevel() == 2 && row->GetEntry())
            sessions.push_back(static_cast<CSongReviewSession*>(row->GetEntry()));
    return sessions;
}

bool CGUISongReviewManager::HasSelectedSession() const
{
    return std::any_of(m_selection.begin(), m_selection.end(),
                       [](CGUIEntryData* row) { return row->GetLevel() == 2 && row->GetEntry(); });
}

// Sets the mark buttons from the states found among the selected tracks. With only played tracks
// selected it sends kShowMarkUnplayedButton, disables "Mark Played Button" and enables the other.
// With no track selected it sends kShowMarkButtons with 0 and disables both. Session and period
// rows do not count.
void CGUISongReviewManager::UpdateMarkButtons()
{
    bool played = false, unplayed = false;
    if (m_history)
        m_history->Lock();
    for (CGUIEntryData* row : m_selection)
        if (auto* track = dynamic_cast<CGUISongReviewEntry*>(row); track && track->GetEntry())
            (track->IsPlayed() ? played : unplayed) = true;
    if (m_history)
        m_history->Unlock();
    // Nothing is sent while the two answers are the same as last time. m_marksKnown is false until
    // the first run and is cleared by ShowButtonRow to force an update.
    if (m_marksKnown && played == m_playedSelected && unplayed == m_unplayedSelected)
        return;
    m_marksKnown = true;
    m_playedSelected = played;
    m_unplayedSelected = unplayed;
    if (played && unplayed)
        SendAppMessage(kShowMarkButtons, 1, this);
    else if (played)
        SendAppMessage(kShowMarkUnplayedButton, 0, this);
    else if (unplayed)
        SendAppMessage(kShowMarkPlayedButton, 0, this);
    else
        SendAppMessage(kShowMarkButtons, 0, this);
    // A mark applies to tracks of the other state only.
    SetButtonDisabled(u"Mark Played Button", !unplayed);
    SetButtonDisabled(u"Mark Unplayed Button", !played);
}

// Marks the selected tracks under one lock. The refresh follows because a track just marked
// unplayed may now have to leave the list, and the buttons follow because the marks they depend on
// have changed.
void CGUISongReviewManager::MarkSelected(bool played)
{
    if (!m_history)
        return;
    m_history->Lock();
    for (CGUIEntryData* row : m_selection)
        if (auto* track = dynamic_cast<CGUISongReviewEntry*>(row); track && track->GetEntry())
            m_history->SetEntryPlayed(track->GetReviewEntry(), played);
    m_history->Unlock();
    Refresh();
    SetDirty(true);
    UpdateMarkButtons();
}

// Adds a track with placeholder texts, already marked played, to the session at the selection and
// returns it. Null means there is no history, or no session at or above the chosen line.
CSongReviewEntry* CGUISongReviewManager::InsertPlaceholder()
{
    if (!m_history)
        return nullptr;
    m_history->Lock();
    CGUIEntryData* anchor = FirstSelected();
    CSongReviewEntry* after = nullptr;
    if (auto* track = dynamic_cast<CGUISongReviewEntry*>(anchor))
        after = track->GetReviewEntry();
    // The session: the selected row's own, or the one the anchor line sits in.
    CSongReviewSession* session = nullptr;
    int index = anchor ? IndexOfDisplayRow(anchor) : m_anchorIndex;
    // Walks up from the chosen line to the nearest session row. With a session at 0, its track at
    // 1, a session at 2 and its track at 3, starting from 3 finds the session at 2. The std::min
    // keeps an outdated anchor inside the list, and gives -1 for an empty list, so the loop does
    // not run.
    for (int i = std::min(index, GetDisplayCount() - 1); i >= 0 && !session; --i)
        if (auto* row = dynamic_cast<CGUISongReviewSession*>(GetDisplayRow(i)))
            session = row->GetSession();
    if (!session) {
        m_history->Unlock();
        return nullptr;
    }
    auto* entry = new CSongReviewEntry;
    // This reference keeps the entry alive until the session has it and is given up at the end, so
    // the returned pointer carries no ownership.
    entry->AddRef();
    entry->SetInt(kReviewId, m_history->NextId(), true);
    entry->SetText(kReviewTitle, kPlaceholderText, true);
    entry->SetText(kReviewArtist, kPlaceholderText, true);
    entry->SetFlag(kReviewPlayed, true, true);
    // The session's entries are acquired around the change and released after it; the insertion
    // and the edit time belong inside this pair.
    session->AcquireEntries();
    session->InsertEntryAfter(entry, after);
    session->SetInt(kReviewSessionEdited, int32_t(time(nullptr)), true);
    session->ReleaseEntries();
    m_history->Unlock();
    entry->Release();
    return entry;
}

// Deletes the selected tracks and sessions, and returns true in every case, so the key goes no
// further. Nothing is deleted unless the query allows it and control or command is held; without
// the modifier only a message is sent.
bool CGUISongReviewManager::DeleteKey(uint16_t modifiers)
{
    if (!m_model || m_rows.empty())
        return true;
    // The receiver writes its answer through the pointer before SendAppMessage returns. If nobody
    // answers, the 0 stays and nothing is deleted.
    uint8_t allowed = 0;
    SendAppMessage(kQueryDeleteMode, reinterpret_cast<intptr_t>(&allowed), this);
    if (!allowed)
        return true;
    if (!(modifiers & (kModControl | kModCommand))) {
        SendAppMessage(kShowCtrlDeleteMessage, 0, this);
        return true;
    }
    // Records first: a session's removal takes its track rows with it.
    std::vector<CEntry*> records;
    // Periods, level 3, are left out: they are not deleted directly.
    for (CGUIEntryData* row : m_selection)
        if (row->GetLevel() < 3 && row->GetEntry())
            records.push_back(row->GetEntry());
    // The row is looked up anew for each record, because an earlier removal may have deleted it.
    // With a session and one of its tracks selected, removing the session first leaves no row for
    // the track, which is then skipped.
    for (CEntry* record : records)
        if (CGUIEntryData* row = RowOf(record))
            row->DeleteRecord();
    // The display list is rebuilt right away, since the selection below needs the new count. With
    // the anchor at 7 and five rows left, row 4 is selected; the test for an empty list keeps the
    // clamp's upper bound from falling below its lower one.
    ApplyRowOrder();
    DeselectAll();
    if (GetDisplayCount() > 0)
        SelectIndex(std::clamp(m_anchorIndex, 0, GetDisplayCount() - 1));
    return true;
}

// Collects the library songs of the selected rows first, each once even if it was played several
// times, and then adds them under the stack's lock. Returns whether at least one was added.
bool CGUISongReviewManager::AddSelectedToTrackStack()
{
    CCrate* stack = GetLibraryScreenHooks().GetTrackStack();
    if (!stack || !gDatabaseManager)
        return false;
    std::vector<CSongInfo*> songs;
    for (CGUIEntryData* row : m_selection)
        if (row->GetEntry())
            if (CSongInfo* song = gDatabaseManager->FindSongInfo(row->GetEntry()->GetText(kReviewPath)))
                if (std::find(songs.begin(), songs.end(), song) == songs.end())
                    songs.push_back(song);
    bool added = false;
    stack->Lock();
    for (CSongInfo* song : songs)
        added = stack->AddSong(song, true) || added;
    stack->Unlock();
    stack->SetModified();
    return added;
}

namespace {

// Takes over the caller's reference and gives it up whether or not a drag starts; a drag without
// items is never started. With the view's left edge at 200 and the pointer at 350 the offset is
// -150, which lines the drag image up with the view.
void StartViewDrag(CGUIDragonDrop* drag, const CBigRect& view, const GUIPoint& point)
{
    if (drag->GetCount() > 0) {
        drag->SetDragWidth(view.Width());
        drag->SetDragOffset(view.left - point.h, 0);
        drag->StartDrag();
    }
    drag->Release();
}

}  // namespace

// Starts up to two drags from one gesture: the selected sessions, for targets that take history
// entries, and the selected tracks as songs. The base is asked first and may use the movement
// itself.
bool CGUISongReviewManager::MouseDrag(const GUIPoint* point)
{
    if (CGUIEntryDataTable::MouseDrag(point))
        return true;
    if (!point || m_selection.empty() || !m_history)
        return false;
    // The pointer has to move more than 8 pixels in one direction; exactly 8 in both still counts
    // as a click.
    if (std::abs(point->h - m_pressPoint.h) <= 8 && std::abs(point->v - m_pressPoint.v) <= 8)
        return false;
    // The press has become a drag, so it must not be carried out as a click later.
    m_pendingClick = false;
    // Both loops use this copy, so a change of m_selection after the first drag starts does not
    // affect the second.
    const std::vector<CGUIEntryData*> selection = m_selection;
    auto* sessions = new CGUIDragonDrop(this);
    sessions->AddRef();
    sessions->SetKind(CGUIDragonDrop::kHistoryEntries);
    m_history->Lock();
    for (CGUIEntryData* row : selection) {
        if (row->GetLevel() == 2 && row->GetEntry()) {
            sessions->AddItem(row->GetEntry());
        } else if (row->GetLevel() == 3) {
            // A selected period stands for all of its sessions, including those without a visible
            // row.
            const CSongReviewPeriod* period = static_cast<CGUISongReviewPeriod*>(row)->GetPeriod();
            for (CSongReviewSession* s = period ? period->GetFirstSession() : nullptr; s; s = period->GetNextSession(s))
                sessions->AddItem(s);
        }
    }
    m_history->Unlock();
    StartViewDrag(sessions, m_view, *point);

    auto* tracks = new CGUIDragonDrop(this);
    tracks->AddRef();
    tracks->SetKind(CGUIDragonDrop::kTracks);
    // A played file the library holds no record of (played from the file browser in an earlier run)
    // travels too, as long as it is still there.
    if (gDatabaseManager)
        for (CGUIEntryData* row : selection)
            if (row->GetLevel() == 1 && row->GetEntry())
                if (const char16_t* path = row->GetEntry()->GetText(kReviewPath); path && *path)
                    if (CSongInfo* song = gDatabaseManager->FindSongInfo(path); song || FileExists(path))
                        if (song || (song = gDatabaseManager->GetOrCreateSongInfo(path, false, false)))
                            tracks->AddSong(song, nullptr);
    StartViewDrag(tracks, m_view, *point);
    return false;
}

bool CGUISongReviewManager::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    // While a cell is being edited all keys belong to the edit box; otherwise the delete key would
    // remove rows instead of letters.
    if (m_editBox)
        return CGUIEntryDataTable::KeyDown(key, modifiers, text);
    CGUIEntryData* first = FirstSelected();
    // The reveal and open keys use the first selected row only, and do nothing if it has no path.
    const char16_t* path = first && first->GetEntry() ? first->GetEntry()->GetText(kReviewPath) : nullptr;
    switch (key) {
    case kKeyDelete:
    case kKeyForwardDelete:
        return DeleteKey(modifiers);
    case kKeyReveal:
        if (path)
            platform::RevealInFileManager(Utf8(path));
        return true;
    case kKeyOpen:
        // Only a song the library reads: opening other files (scripts, .desktop files) could run code.
        if (auto* track = dynamic_cast<CGUISongReviewEntry*>(first); track && track->IsPlayed() && path)
            if (gDatabaseManager)
                if (CSongInfo* song = gDatabaseManager->FindSongInfo(path);
                    song && !song->IsUnsupported() && !song->IsMissing())
                    platform::OpenPathWithDefaultApp(Utf8(path));
        return true;
    case kKeyTrackStack:
        return AddSelectedToTrackStack();
    default:
        return CGUIEntryDataTable::KeyDown(key, modifiers, text);
    }
}

void CGUISongReviewManager::ShowButtonRow(bool shown)
{
    if (!gLayoutManager)
        return;
    CGUIElement* row = gLayoutManager->FindElement(u"Review Panel Button Row");
    // Already in the wanted state: returning here avoids a relayout and a second swap of the
    // strip's controls.
    if (!row || row->IsVisible() == shown)
        return;
    // The tool strip's library controls make room for the history's own.
    for (const char16_t* name : kLibraryStripControls)
        if (CGUIElement* element = gLayoutManager->FindElement(name)) {
            element->SetVisible(!shown);
            element->SetTakesUpSpace(!shown);
        }
    row->SetVisible(shown);
    row->SetTakesUpSpace(shown);
    if (shown) {
        m_exporter->Prepare();
        gLayoutManager->SetButtonState(u"Show Unplayed Tracks Button", m_history && !m_history->IsHidingUnplayed());
        // Forgets the last known marks, so the update below sends its message and sets the buttons
        // even if the selection has not changed.
        m_marksKnown = false;
        UpdateMarkButtons();
    }
    // The relayout comes last, once all controls have their new space settings, so the strip is
    // arranged once.
    if (CGUILayoutContainer* strip = row->GetParent())
        strip->Relayout(true);
}

void CGUISongReviewManager::ShowLiveButton(bool shown)
{
    if (!gLayoutManager)
        return;
    CGUIElement* button = gLayoutManager->FindElement(u"Live Session Button");
    if (!button || button->IsVisible() == shown)
        return;
    button->SetVisible(shown);
    button->SetTakesUpSpace(shown);
    if (CGUILayoutContainer* row = button->GetParent())
        row->Relayout(true);
}

bool CGUISongReviewManager::Receive(int message, intptr_t value, void* sender)
{
    // The base table sees every message first; what it handles does not reach the history's cases.
    if (CGUIEntryDataTable::Receive(message, value, sender))
        return true;
    // The history record the message names, as the type its sender carried.
    void* record = nullptr;
    // The object has to be read back as the type it was sent as, so this switch sorts the messages
    // by record type. The result is used only by the cases whose message names a record; for the
    // button messages it is ignored.
    switch (message) {
    case kSongReviewEntryAdded:
    case kSongReviewEntryRemoved:
        record = MessageObject<CSongReviewEntry>(value);
        break;
    case kSongReviewPeriodAdded:
    case kSongReviewPeriodRemoved:
    case kSongReviewPeriodCollapsed:
    case kSongReviewPeriodExpanded:
        record = MessageObject<CSongReviewPeriod>(value);
        break;
    default:
        record = MessageObject<CSongReviewSession>(value);
        break;
    }
    switch (message) {
    case kSongReviewSessionAdded:
        if (!m_history)
            return false;
        m_history->Lock();
        AddSessionRow(static_cast<CSongReviewSession*>(record));
        Refresh();
        m_history->Unlock();
        return false;
    case kSongReviewEntryAdded: {
        if (!m_history)
            return false;
        m_history->Lock();
        CSongReviewSession* session = m_history->FindSessionOf(static_cast<CSongReviewEntry*>(record));
        // A track added to a collapsed session gets no row here; for an open one AddEntryRows
        // finds the new entry by itself.
        if (session && RowOf(session) && !session->IsCollapsed())
            AddEntryRows(session);
        m_history->Unlock();
        return false;
    }
    case kAddSessionsEntries:
        // Sent by the history with its table lock held.
        if (auto* session = static_cast<CSongReviewSession*>(record); session && RowOf(session))
            AddEntryRows(session);
        return false;
    case kSongReviewPeriodAdded: {
        // PeriodRowFor may have made this row already while adding a session; without the test the
        // period would appear twice.
        if (!m_history || RowOf(record))
            return false;
        m_history->Lock();
        AddRow(new CGUISongReviewPeriod(static_cast<CSongReviewPeriod*>(record), this));
        Refresh();
        m_history->Unlock();
        return false;
    }
    case kSongReviewSessionRemoved:
    case kSongReviewEntryRemoved:
    case kSongReviewPeriodRemoved:
        RemoveRowOf(record);
        return false;
    case kRemoveSessionsEntries: {
        auto* session = static_cast<CSongReviewSession*>(record);
        // Only the track rows go; the session keeps its own row. The column fit is dropped because
        // it may rest on texts that are gone.
        for (CSongReviewEntry* entry : session->GetEntries())
            RemoveRowOf(entry);
        InvalidateColumnFit();
        return false;
    }
    case kSongReviewSessionCollapsed:
    case kSongReviewSessionExpanded:
    case kSongReviewPeriodCollapsed:
    case kSongReviewPeriodExpanded:
        if (CGUIEntryData* row = RowOf(record)) {
            if (m_history)
                m_history->Lock();
            const bool collapse = message == kSongReviewSessionCollapsed || message == kSongReviewPeriodCollapsed;
            if (collapse)
                row->HideChildren();
            else if (FindRowForEntry(row->GetEntry()))
                row->ShowChildren();
            if (m_history)
                m_history->Unlock();
            Refresh();
        }
        return false;
    case kUpdateSongReviewList:
        Refresh();
        SetDirty(true);
        return false;
    case kReadSongReviewJournal:
        if (m_history)
            m_history->Lock();
        // The loop runs over a copy, because hiding children takes rows out of m_rows.
        for (CGUIEntryData* row : std::vector<CGUIEntryData*>(m_rows))
            if (row->IsCollapsed())
                row->HideChildren();
        if (m_history)
            m_history->Unlock();
        Refresh();
        if (gLayoutManager && m_history)
            gLayoutManager->SetButtonState(u"Show Unplayed Tracks Button", !m_history->IsHidingUnplayed());
        SyncMenuTicks();
        ApplyColumnsMenu();
        return false;
    // The momentary buttons send on press (1) and release (0): they act on the press.
    case kStartReviewSessionButton:
        if (value == 0)
            return true;
        if (m_history) {
            // The running session is ended before the new one starts, so the two do not overlap.
            m_history->EndCurrentSession();
            m_history->StartNewSessionLocked();
        }
        SetDirty(true);
        return true;
    case kEndReviewSessionButton:
        if (value == 0)
            return true;
        if (m_history)
            m_history->EndCurrentSession();
        SetDirty(true);
        return true;
    case kInsertReviewEntryButton:
        if (value != 0)
            InsertPlaceholder();
        return true;
    case kMarkPlayed:
    case kMarkUnplayed:
        if (value != 0)
            MarkSelected(message == kMarkPlayed);
        return true;
    case kShowUnplayedTracksButton:
        if (m_history) {
            // The button's own state is used, with the message's value as a stand-by if the layout
            // lacks the button. The button says "show" and the history stores "hide", hence the
            // negation on the next line.
            const bool show = LayoutButtonOn(u"Show Unplayed Tracks Button", value != 0);
            m_history->SetHidingUnplayed(!show);
            m_history->SaveSettings();
            if (!show && m_selection.empty()) {
                // The last row still shown: the unplayed tracks leave the display list first.
                ApplyRowOrder();
                if (GetDisplayCount() > 0)
                    SelectIndex(GetDisplayCount() - 1);
            }
        }
        Refresh();
        return true;
    case kSelectionChanged:
        // Other lists send this message too; only this view's own selection concerns the buttons.
        if (sender == this) {
            UpdateMarkButtons();
            m_exporter->SelectionChanged();
        }
        return false;
    case kHistoryPanelAboutToOpenOrClose:
        ShowButtonRow(value != 0);
        return false;
    case kDisplayLivePlaylists:
        ShowLiveButton(value != 0);
        return false;
    case kMidi_Tab_SessionExpand:
        if (value == 0)  // the press, not the release
            return false;
        // Folding needs the focus and a session or period as the first selected row. As with a
        // click on the triangle, just the record is toggled here.
        if (HasFocus())
            if (CGUIEntryData* row = FirstSelected(); row && row->GetLevel() >= 2) {
                if (auto* session = dynamic_cast<CGUISongReviewSession*>(row))
                    session->GetSession()->ToggleCollapsed();
                else if (auto* period = dynamic_cast<CGUISongReviewPeriod*>(row))
                    period->GetPeriod()->ToggleCollapsed();
                row->SetDirty(true);
                return true;
            }
        // Nothing to fold here: the button is the Tab key.
        SendAppMessage(kMidi_Tab_Focus, 1, this);
        return true;
    default:
        return false;
    }
}
