/*
 * Narrows a track list by genre, BPM, artist and album through four columns of values. A column
 * only changes its own selection and sends messages; the container answers them. On
 * kFilterCurrentSongContainer it takes the list's full rows, passes them through the four choices
 * and gives the survivors back to the list, then kChangeBrowseList rebuilds the columns from the
 * full rows. If a choice has vanished by then, the filtering runs once more without it. Requests
 * carry pointers to the sender's locals, so they have to be answered before SendAppMessage
 * returns.
 */
#include "screens/library/gui_browse_container.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/array_container_list.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "foundation/wstr.h"
#include "gui/gui_panel.h"
#include "gui/keyboard_focus.h"
#include "library/browse_filter.h"
#include "metadata/song_info.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>

namespace {

// Mac virtual key codes.
constexpr uint16_t kKeyHome = 115, kKeyPageUp = 116, kKeyEnd = 119, kKeyPageDown = 121, kKeyLeft = 123, kKeyRight = 124,
                   kKeyDown = 125, kKeyUp = 126;
// All four columns share this one id in the keyboard focus manager; MouseDown and MoveFocus
// re-register it for the column that takes over.
constexpr int kFocusId = 4;
// The columns' field keys in screen order.
constexpr int kFieldKeys[4] = {kBrowseGenre, kBrowseBpm, kBrowseArtist, kBrowseAlbum};

// The closing comparison is what rejects a mere prefix: "Rock" against "Rocker" leaves the loop
// with a terminator facing 'e' and gives false. Null equals nothing, not even another null.
bool SameIgnoringCase(const char16_t* a, const char16_t* b)
{
    if (!a || !b)
        return false;
    for (; *a && *b; ++a, ++b)
        if (WCharToLower(*a) != WCharToLower(*b))
            return false;
    return *a == *b;
}

// An empty prefix matches nothing, because i is still 0 at the end; a prefix longer than the value
// fails on the size test before value[i] is read.
bool StartsIgnoringCase(const std::u16string& value, const char16_t* prefix)
{
    size_t i = 0;
    for (; prefix[i]; ++i)
        if (i >= value.size() || WCharToLower(value[i]) != WCharToLower(prefix[i]))
            return false;
    return i > 0;
}

// The list holds untyped pointers, so this cast is valid only because ToList puts in nothing but
// CGUIEntryData pointers.
CEntry* RowSong(void* row) { return static_cast<CGUIEntryData*>(row)->GetRowSong(); }

// The rows as the library's browse filter takes them.
void ToList(const std::vector<CGUIEntryData*>& rows, CArrayContainerList* list)
{
    for (CGUIEntryData* row : rows)
        if (row)
            list->AddTail(row);
}

}  // namespace

// ==== CGUIBrowseColumn

CGUIBrowseColumn::CGUIBrowseColumn(int fieldKey) : m_fieldKey(fieldKey)
{
    SetFocusId(kFocusId);
    SetDeferDraw(true);
    SetToolTip(u"Browse area");
    // A column starts with one value, so GetSelectedValue has something to return before the first
    // filling.
    m_values.push_back(kBrowseAll);
}

int CGUIBrowseColumn::RowHeight() { return std::max(1, LibraryRowHeight() - 2); }

void CGUIBrowseColumn::SetValues(std::vector<std::u16string> values)
{
    // m_values must not become empty here: m_selection indexes it, and the clamp below needs an
    // upper bound of at least 0.
    if (values.empty())
        values.push_back(kBrowseAll);
    if (values == m_values)
        return;
    m_values = std::move(values);
    // This keeps the row number in range, not the chosen value. FillColumns therefore selects by
    // name again right after calling SetValues.
    m_selection = std::clamp(m_selection, 0, int(m_values.size()) - 1);
    FitContent();
    SetDirty(true);
}

void CGUIBrowseColumn::FitContent()
{
    // The content is at least as tall as the view: 3 values of 16 pixels need 48, but in a view of
    // 200 the bounds become 200. The scroll bars are updated last because they depend on the new
    // bounds.
    const int height = std::max<int>(int(m_values.size()) * RowHeight(), m_view.Height());
    m_bounds.bottom = m_bounds.top + height;
    UpdateScrollBars();
}

void CGUIBrowseColumn::SetViewRect(const CBigRect& rect)
{
    CGUIScrolledWindow::SetViewRect(rect);
    m_bounds.right = m_bounds.left + rect.Width();
    FitContent();
}

const char16_t* CGUIBrowseColumn::GetSelectedValue() const
{
    // The pointer leads into m_values and dies when SetValues replaces them, so a caller that
    // refills the column must copy the text first, as FillColumns does.
    return m_values.empty() ? nullptr : m_values[size_t(m_selection)].c_str();
}

bool CGUIBrowseColumn::SelectByName(const char16_t* text)
{
    for (size_t i = 0; i < m_values.size(); ++i)
        if (SameIgnoringCase(m_values[i].c_str(), text)) {
            m_selection = int(i);
            ScrollToSelection();
            SetDirty(true);
            return true;
        }
    m_selection = 0;
    return false;
}

void CGUIBrowseColumn::ScrollToSelection()
{
    // m_bounds is the whole content, not the visible part, so its top plus the row offset gives
    // the row's place in the coordinates MouseDown and DrawContent also use.
    const int top = m_bounds.top + m_selection * RowHeight();
    EnsureVisible(top, top + RowHeight());
}

bool CGUIBrowseColumn::Choose(int index, bool announce)
{
    // Steps past either end stop at the end row: from row 0, a step of -1 is clamped back to 0,
    // counts as no change and returns false, so no messages go out.
    index = std::clamp(index, 0, std::max(0, int(m_values.size()) - 1));
    if (index == m_selection)
        return false;
    m_selection = index;
    SetDirty(true);
    if (announce) {
        // The track list is filtered before the columns are refilled, and scrolling comes last
        // because the refill can give the chosen value another row number.
        SendAppMessage(kFilterCurrentSongContainer, 0, this);
        SendAppMessage(kChangeBrowseList, 0, this);
        ScrollToSelection();
    }
    return true;
}

void CGUIBrowseColumn::KnobMove(int steps)
{
    if (!Choose(m_selection + steps, false))
        return;
    SendAppMessage(kFilterCurrentSongContainer, 0, this);
    m_notifyPending = true;
}

bool CGUIBrowseColumn::MouseDown(const GUIPoint* point, uint32_t)
{
    if (!point)
        return false;
    // The manager must know this column as the holder of the shared id before it is asked to move
    // the focus to it.
    if (!m_focused && gKeyboardFocusManager) {
        gKeyboardFocusManager->SetElementForId(kFocusId, this);
        gKeyboardFocusManager->SetFocus(this);
    }
    // With the content's top at 100 and rows of 16 pixels, a click at 150 gives 50 / 16 = row 3. A
    // click in the blank area below the values is clamped to the last one. Unlike Choose, a click
    // on the row already selected still sends both messages.
    const int index = (point->v - m_bounds.top) / RowHeight();
    m_selection = std::clamp(index, 0, std::max(0, int(m_values.size()) - 1));
    SetDirty(true);
    SendAppMessage(kFilterCurrentSongContainer, 0, this);
    SendAppMessage(kChangeBrowseList, 0, this);
    return true;
}

void CGUIBrowseColumn::Update()
{
    if (!m_notifyPending)
        return;
    // Cleared before sending, so a move made while the message is being handled sets the flag
    // again and is served by the next Update.
    m_notifyPending = false;
    SendAppMessage(kChangeBrowseList, 0, this);
    ScrollToSelection();
    SetDirty(true);
}

bool CGUIBrowseColumn::KeyDown(uint16_t key, uint16_t, const char16_t*)
{
    const int count = int(m_values.size());
    const int page = m_view.Height() / RowHeight();
    switch (key) {
    case kKeyHome:
        return Choose(0, true);
    case kKeyEnd:
        return Choose(count - 1, true);
    case kKeyPageUp:
    case kKeyPageDown: {
        // A page moves one row less than the view holds, so one row stays as a landmark: with 10
        // rows in view, paging down from row 5 goes to 14, and paging up from 5 gives -4, which
        // becomes 0.
        int next = key == kKeyPageUp ? m_selection - page + 1 : m_selection + page - 1;
        next = next < 0 ? 0 : std::min(next, count - 1);
        if (!Choose(next, false))
            return false;
        // Two flags split the work of a held key: m_notifyPending lets the next Update refill the
        // columns, while m_keyMovePending holds the track list's filtering back until WantsKey
        // sees the release. Home and End need neither, as they announce at once.
        m_notifyPending = m_keyMovePending = true;
        return true;
    }
    // Left and Right pass this column as the message value, so the container finds the neighbour
    // without asking who has the focus. The key itself is still reported as not handled.
    case kKeyLeft:
        SendAppMessage(kBrowseColumnPrev, reinterpret_cast<intptr_t>(this), this);
        return false;
    case kKeyRight:
        SendAppMessage(kBrowseColumnNext, reinterpret_cast<intptr_t>(this), this);
        return false;
    case kKeyDown:
    case kKeyUp:
        if (Choose(m_selection + (key == kKeyDown ? 1 : -1), false))
            m_notifyPending = m_keyMovePending = true;
        // Up and Down count as handled even at the ends of the list, where nothing moves, unlike
        // the paging keys.
        return true;
    default:
        return false;
    }
}

bool CGUIBrowseColumn::WantsKey(uint16_t key)
{
    if (key != kKeyPageUp && key != kKeyPageDown && key != kKeyDown && key != kKeyUp)
        return false;
    // The flag makes this run only after a real move; a release that follows a key press at the
    // end of the list filters nothing. It returns true for the four keys either way.
    if (m_keyMovePending) {
        m_keyMovePending = false;
        SendAppMessage(kFilterCurrentSongContainer, 0, this);
    }
    return true;
}

bool CGUIBrowseColumn::CharInput(char16_t character, uint16_t, const char16_t* text)
{
    const char16_t typed[2] = {character, 0};
    // The text passed in takes precedence, and the single character serves only when there is
    // none. The search starts at the first row each time, and the result is false if the match is
    // already selected.
    const char16_t* prefix = text && *text ? text : typed;
    for (size_t i = 0; i < m_values.size(); ++i)
        if (StartsIgnoringCase(m_values[i], prefix))
            return Choose(int(i), true);
    return false;
}

void CGUIBrowseColumn::SetFocus(bool focus)
{
    // Repeated calls with the same state stop here, so the focus message goes out once per gain
    // and not at all on a loss.
    if (focus == m_focused)
        return;
    m_focused = focus;
    SetDirty(true);
    if (focus)
        SendAppMessage(kFocusedOnBrowseWindowColumn, reinterpret_cast<intptr_t>(this), this);
}

void CGUIBrowseColumn::DrawContent(const CBigRect& view)
{
    SetTextStyle(10);
    const int h = RowHeight();
    const int count = int(m_values.size());
    // Rounding down includes a row cut by the view's upper edge: with the content's top at -40,
    // the view's at 20 and rows of 16, 60 / 16 gives row 3, which starts at 8.
    const int first = std::max(0, (view.top - m_bounds.top) / h);
    const int last = (view.bottom - m_bounds.top) / h + 1;
    const uint32_t even = LibraryColour(u"kRGBSongUnselectedBG"), odd = LibraryColour(u"kRGBSongUnselectedBGOdd");
    const uint32_t text = LibraryColour(u"kRGBSongUnselectedText");
    // The loop may run past the last value on purpose: rows from `count` on get their striped
    // background but no text, so a short list still fills the view. The tests against `count` keep
    // such rows from reading m_values.
    for (int i = first; i <= last; ++i) {
        const CBigRect row(view.left, m_bounds.top + i * h, view.right, m_bounds.top + (i + 1) * h);
        if (row.top >= view.bottom)
            break;
        uint32_t background = (i & 1) ? odd : even;
        uint32_t colour = text;
        if (i == m_selection && i < count) {
            background = LibraryColour(m_focused ? u"kRGBSongFocusSelectedBG" : u"kRGBSongNonfocusSelectedBG");
            colour = LibraryColour(m_focused ? u"kRGBSongFocusSelectedText" : u"kRGBSongNonfocusSelectedText");
        }
        FillLibraryRect(row, background);
        if (i < count)
            DrawLibraryText(CBigRect(row.left + 4, row.top, row.right - 2, row.bottom), m_values[size_t(i)].c_str(),
                            colour);
    }
}

// ==== CGUIBrowseContainer

const char16_t* const CGUIBrowseContainer::kTitles[4] = {u"Genre", u"BPM", u"Artist", u"Album"};

namespace {
// The constructor registers and the destructor unregisters from this one table, so the two cannot
// drift apart. A new case in Receive needs its id here to be reached.
constexpr int kAreaMessages[] = {
    kFilterSongArray,       kChangeBrowseList,    kLibraryFontSizeChanged, kFilterCurrentSongContainer,
    kBrowseColumnPrev,      kBrowseColumnNext,    kBrowseColumnScroll,     kGetCurrentFocusBrowseColumn,
    kGetIsLastBrowseColumn, kIsFocusOnBrowsePanel};
}  // namespace

CGUIBrowseContainer::CGUIBrowseContainer() : m_createdAt(GetMilliseconds())
{
    for (int id : kAreaMessages)
        RegisterForAppMessage(id, this);
    SetDeferDraw(true);
    for (int i = 0; i < 4; ++i)
        m_columns[size_t(i)] = std::make_unique<CGUIBrowseColumn>(kFieldKeys[i]);
    // The BPM column's width is fixed here, and Layout shares out what remains among the other
    // three.
    m_widths[kBpmColumn] = 2 * LibraryTextWidth(kBrowseAll, 10) + 20;
}

CGUIBrowseContainer::~CGUIBrowseContainer()
{
    for (int id : kAreaMessages)
        UnregisterFromAppMessage(id, this);
    // The focus manager works with raw pointers to the columns, which are freed right after this
    // body.
    if (gKeyboardFocusManager)
        for (auto& column : m_columns)
            gKeyboardFocusManager->ForgetItem(column.get());
    // The panels and columns belong to the unique_ptr members, which go before the base class
    // does. Each panel is therefore taken out of the child list and parted from its column first,
    // so neither the container nor a panel is left with a pointer to a freed object.
    for (auto& panel : m_panels)
        if (panel) {
            RemoveChild(panel.get());
            panel->SetContent(nullptr);
        }
}

int CGUIBrowseContainer::GetHeaderHeight() const { return std::max(1, LibraryRowHeight() - 1); }

void CGUIBrowseContainer::RestoreSelections(const char16_t* genre, const char16_t* artist, const char16_t* album,
                                            const char16_t* bpm)
{
    // The parameters come as genre, artist, album, BPM; this array puts them into column order,
    // which m_restore and m_columns share.
    const char16_t* names[4] = {genre, bpm, artist, album};
    for (size_t i = 0; i < 4; ++i) {
        m_restore[i] = names[i] ? names[i] : u"";
        m_columns[i]->SelectByName(m_restore[i].c_str());
    }
    // The columns may not hold their values yet, so selecting above can fail. The names stay in
    // m_restore until FillColumns has a track list to build from.
    m_restorePending = true;
}

void CGUIBrowseContainer::InsertIntoFocusChain(CGUIElement* after)
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->InsertItemAfter(m_columns[0].get(), after, true);
}

void CGUIBrowseContainer::RemoveFromFocusChain()
{
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->RemoveItem(m_columns[0].get());
}

void CGUIBrowseContainer::SetSize(int32_t width, int32_t height)
{
    CGUIContainer::SetSize(width, height);
    Layout();
}

void CGUIBrowseContainer::MoveTo(int32_t x, int32_t y)
{
    CGUIContainer::MoveTo(x, y);
    Layout();
}

void CGUIBrowseContainer::Layout()
{
    const int W = m_bounds.Width(), H = m_bounds.Height(), h = GetHeaderHeight();
    // Without an area no panels are made; they come into being at the first call with a real size
    // and are only moved after that.
    if (W <= 0 || H <= 0)
        return;
    const int bpm = m_widths[kBpmColumn];
    // With a width of 701 and BPM at 100, Genre gets 601 / 3 = 200, Artist 401 / 2 = 200 and Album
    // the remaining 201. Album takes the rounding remainder, so the columns fill the width
    // exactly.
    m_widths[kGenreColumn] = std::max(0, (W - bpm) / 3);
    int used = m_widths[kGenreColumn] + bpm;
    m_widths[kArtistColumn] = std::max(0, (W - used) / 2);
    used += m_widths[kArtistColumn];
    m_widths[kAlbumColumn] = std::max(0, W - used);
    int left = m_bounds.left;
    for (size_t i = 0; i < 4; ++i) {
        const CBigRect rect(left, m_bounds.top + h, left + m_widths[i], m_bounds.bottom);
        if (!m_panels[i]) {
            m_panels[i] = std::make_unique<CGUIPanel>(rect);
            m_panels[i]->SetDeferDraw(true);
            m_panels[i]->EnableVerticalScrollBar(true);
            m_panels[i]->SetContent(m_columns[i].get());
            AddChild(m_panels[i].get());
        } else {
            m_panels[i]->SetBounds(rect.left, rect.top, rect.Width(), rect.Height());
        }
        left += m_widths[i];
    }
    SetDirty(true);
}

void CGUIBrowseContainer::Draw()
{
    CGUIContainer::Draw();
    const int h = GetHeaderHeight();
    const CBigRect header(m_bounds.left, m_bounds.top, m_bounds.right, m_bounds.top + h);
    FillLibraryRect(header, LibraryColour(u"kRGBTitleBarBG"));
    SetTextStyle(10);
    const uint32_t text = LibraryColour(u"kRGBTitleBarText");
    int left = m_bounds.left;
    for (size_t i = 0; i < 4; ++i) {
        const int w = LibraryTextWidth(kTitles[i], 10);
        // A title of 60 pixels in a column of 200 starts 70 in; one wider than its column starts
        // at the column's left edge instead of reaching into the one before.
        const int x = left + std::max(0, (m_widths[i] - w) / 2);
        DrawLibraryText(CBigRect(x, header.top, left + m_widths[i], header.bottom), kTitles[i], text);
        left += m_widths[i];
    }
    const uint32_t line = LibraryColour(u"kRGBScrollBarTrackColor");
    DrawLibraryHLine(header.top, header.left, header.right - 1, line);
    DrawLibraryHLine(header.bottom - 1, header.left, header.right - 1, line);
    DrawLibraryVLine(header.left, header.top, header.bottom - 1, line);
    DrawLibraryVLine(header.right - 1, header.top, header.bottom - 1, line);
    // Starting one pixel to the left puts each separator on its column's last pixel: widths of 200
    // and 100 from 0 give lines at 199 and 299.
    int x = m_bounds.left - 1;
    for (size_t i = 0; i < 3; ++i) {
        x += m_widths[i];
        DrawLibraryVLine(x, header.top, header.bottom - 1, line);
    }
    SetDirty(false);
}

void CGUIBrowseContainer::Update()
{
    // Sends the first filtering a single time, once 201 ms have passed since construction;
    // m_started blocks any repeat.
    if (!m_started && MillisecondsBetween(m_createdAt, GetMilliseconds()) >= 201) {
        m_started = true;
        SendAppMessage(kFilterCurrentSongContainer, 0, this);
    }
    for (auto& column : m_columns)
        column->Update();
    CGUIContainer::Update();
}

CGUISongContainer* CGUIBrowseContainer::CurrentTrackList(CGUISongContainer* given)
{
    if (given)
        return given;
    CGUIScrolledWindow* shown = nullptr;
    // The receiver writes the shown window through this pointer. If nobody answers, or the window
    // is not a song container, the cast gives null, which the callers test for.
    SendAppMessage(kRetrieveSongContainer, reinterpret_cast<intptr_t>(&shown), this);
    return dynamic_cast<CGUISongContainer*>(shown);
}

void CGUIBrowseContainer::FilterRows(const std::vector<CGUIEntryData*>& source, std::vector<CGUIEntryData*>* target)
{
    CArrayContainerList rows(1000);
    ToList(source, &rows);
    BeginBrowseFilter();
    // Each pass shrinks `rows` further, so a row survives only if it meets all four choices. The
    // same loop notes each choice in m_data, which is null while no matching selections object is
    // set.
    for (size_t i = 0; i < 4; ++i) {
        const char16_t* chosen = m_columns[i]->GetSelectedValue();
        FilterBrowseList(kFieldKeys[i], chosen, &rows, RowSong);
        if (m_data)
            m_data->values[i] = chosen ? chosen : u"";
    }
    EndBrowseFilter();
    target->clear();
    target->reserve(size_t(rows.GetCount()));
    for (int i = 0; i < rows.GetCount(); ++i)
        target->push_back(static_cast<CGUIEntryData*>(rows.GetAt(i)));
}

void CGUIBrowseContainer::FilterTrackList(CGUISongContainer* given)
{
    CGUISongContainer* list = CurrentTrackList(given);
    if (!list)
        return;
    const bool locked = list->LockList();
    // Filtering starts from the full rows rather than those now shown, so widening a choice brings
    // rows back.
    const std::vector<CGUIEntryData*> all = list->GetAllRows();
    std::vector<CGUIEntryData*> target;
    target.reserve(all.size());
    BrowseFilterRequest request{&all, &target};
    // The container answers this message itself, through Receive and FilterRows. The filter is
    // replaced only if the message was answered.
    if (SendAppMessage(kFilterSongArray, reinterpret_cast<intptr_t>(&request), this))
        list->SetBrowseFilter(target);
    if (locked)
        list->UnlockList();
    // Sent after the unlock, because its handler, FillColumns, takes the list's lock itself.
    SendAppMessage(kChangeBrowseList, 0, list);
}

bool CGUIBrowseContainer::FillColumns()
{
    bool lost = false;
    CGUISongContainer* list = CurrentTrackList(nullptr);
    if (list) {
        const bool locked = list->LockList();
        CArrayContainerList working(1000);
        ToList(list->GetAllRows(), &working);
        for (size_t i = 0; i < 4; ++i) {
            CGUIBrowseColumn* column = m_columns[i].get();
            // A copy, since SetValues below discards the string behind GetSelectedValue. Names
            // waiting from RestoreSelections win over the present selection.
            const std::u16string kept = m_restorePending             ? m_restore[i]
                                        : column->GetSelectedValue() ? column->GetSelectedValue()
                                                                     : u"";
            // The values are gathered before this column's own choice narrows the rows. With
            // "House" chosen, Genre still offers every genre, while BPM, next in line, sees only
            // the House rows.
            std::vector<std::u16string> values = BuildBrowseValueList(kFieldKeys[i], &working, RowSong);
            FilterBrowseList(kFieldKeys[i], kept.c_str(), &working, RowSong);
            column->SetValues(std::move(values));
            if (!column->SelectByName(kept.c_str()) && column->GetSelection() == 0 && kept != kBrowseAll &&
                !kept.empty())
                lost = true;
        }
        if (locked)
            list->UnlockList();
        // Cleared only when there was a track list, so remembered names outlast calls that come
        // too early.
        m_restorePending = false;
    }
    // Runs even without a list, since a font size change also arrives here and alters the header
    // height.
    Layout();
    return lost;
}

int CGUIBrowseContainer::FocusedColumn() const
{
    for (size_t i = 0; i < 4; ++i)
        if (m_columns[i]->HasFocus())
            return int(i);
    return -1;
}

void CGUIBrowseContainer::MoveFocus(int from, int to)
{
    CGUIBrowseColumn* next = m_columns[size_t(to)].get();
    // Read before the manager is touched. The shared id moves to the next column in any case, but
    // the focus itself only if the old column had it.
    const bool hadFocus = m_columns[size_t(from)]->HasFocus();
    if (!gKeyboardFocusManager)
        return;
    gKeyboardFocusManager->SetElementForId(kFocusId, next);
    if (hadFocus)
        gKeyboardFocusManager->SetFocus(next);
}

bool CGUIBrowseContainer::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kFilterSongArray: {
        auto* request = MessageObject<BrowseFilterRequest>(value);
        if (request && request->source && request->target)
            FilterRows(*request->source, request->target);
        return true;
    }
    // FilterTrackList sends kChangeBrowseList again, so a lost choice re-enters this case. That
    // ends because the lost column is by then back on "All...", which FillColumns does not count
    // as lost.
    case kChangeBrowseList:
    case kLibraryFontSizeChanged:
        // A choice whose value no longer occurs falls back to "All...": its filter goes too.
        if (FillColumns())
            FilterTrackList(nullptr);
        return true;
    case kFilterCurrentSongContainer:
        // The track lists send themselves; the panel sends 0 for the current one.
        FilterTrackList(MessageObject<CGUISongContainer>(value));
        return true;
    case kBrowseColumnPrev:
    case kBrowseColumnNext: {
        int index = -1;
        // A non-zero value names the column by its address; zero means the focused one. If neither
        // fits, index stays -1 and the message is left unhandled.
        for (size_t i = 0; i < 4; ++i)
            if (value ? reinterpret_cast<intptr_t>(m_columns[i].get()) == value : m_columns[i]->HasFocus())
                index = int(i);
        if (index < 0)
            return false;
        if (message == kBrowseColumnPrev) {
            if (index == 0)
                SendAppMessage(kFocusOnLibrarySelector, 0, this);
            else
                MoveFocus(index, index - 1);
        } else if (index < 3) {
            // Next on the Album column moves nothing but still counts as handled, whereas Prev on
            // Genre passes the focus on to the library selector.
            MoveFocus(index, index + 1);
        }
        return true;
    }
    case kBrowseColumnScroll:
        // The step count comes by value (a heap pointer handed over would leak unanswered).
        if (const int focused = FocusedColumn(); focused >= 0)
            m_columns[size_t(focused)]->KnobMove(int(value));
        return true;
    case kGetCurrentFocusBrowseColumn:
        // With no column focused the caller's int is left as it was, so the caller has to preset
        // it.
        if (const int focused = FocusedColumn(); focused >= 0 && value)
            *MessageObject<int>(value) = focused;
        return true;
    case kGetIsLastBrowseColumn:
        // Without a focused column FocusedColumn gives -1, so the answer is 0.
        if (value)
            *MessageObject<int>(value) = FocusedColumn() == kAlbumColumn ? 1 : 0;
        return true;
    case kIsFocusOnBrowsePanel:
        if (value)
            *MessageObject<bool>(value) = FocusedColumn() >= 0;
        return true;
    default:
        (void)sender;
        return false;
    }
}
