#include "screens/library/gui_song_container.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "deck/deck_manager.h"
#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"
#include "foundation/task.h"
#include "foundation/wstr.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_edit_box.h"
#include "library/crate.h"
#include "library/entry_data_table.h"
#include "library/smart_crate.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/launcher.h"
#include "screens/library/gui_column_header.h"
#include "screens/library/gui_song_entry_data.h"
#include "screens/library/library_screen_hooks.h"
#include "screens/library/library_screen_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

CGUISongContainer* g_mainLibraryList = nullptr;

const int kListMessages[] = {kAlbumArtReady,   kChangedLibraryLayoutMode, kUpdateVisiblePlaylists, kSongColorChanged,
                             kImportFinished,  kCustomCrateColumnsButton, kBrowseWindowClosed,     kArtDrop,
                             kUpdatedSongInfo, kChangedSongInfo};

// The menu of optional columns, in the order the menu lists them (alphabetical by name).
const int kMenuFields[] = {25, 8, 7, 13, 15, 17, 22, 4, 9, 19, 51, 21, 10, 3, 20, 14, 11, 26, 37, 23};

const uint32_t kPickerColours[7][3] = {
    {0xFF99FF, 0xFF99DD, 0xFF99BB}, {0xFF9999, 0xFFBB99, 0xFFDD99}, {0xFFFF99, 0xDDFF99, 0xBBFF99},
    {0x99FF99, 0x99FFBB, 0x99FFDD}, {0x99FFFF, 0x99DDFF, 0x99BBFF}, {0x9999FF, 0xBB99FF, 0xDD99FF},
    {0xFFFFFF, 0xBBBBBB, 0x999999},
};

constexpr uint16_t kKeyDelete = 51;
constexpr uint16_t kKeyForwardDelete = 117;
constexpr uint16_t kKeyReveal = 262;
constexpr uint16_t kKeyOpen = 266;
constexpr uint16_t kKeyTrackStack = 272;

std::u16string Lower(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        else if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
            c = char16_t(c + 32);
    return out;
}

// The reply starts cleared: an unanswered question reads as a protected library.
bool QueryDeleteModeAnswer()
{
    uint8_t answer = 0;
    SendAppMessage(kQueryDeleteMode, MessageValue(&answer), nullptr);
    return answer != 0;
}

CSongInfo* SongOf(CGUIEntryData* row) { return row ? row->GetRowSong() : nullptr; }

// `text` in UTF-8, each unit through `unit` first. The bytes are written into a buffer of their
// own and appended a stretch at a time: growing the string byte by byte costs a check a byte.
template <typename Unit>
void AppendUtf8Units(std::string& out, const char16_t* text, Unit unit)
{
    if (!text)
        return;
    char buffer[1024];
    char* to = buffer;
    for (; *text; ++text) {
        if (to > buffer + sizeof buffer - 4) {
            out.append(buffer, size_t(to - buffer));
            to = buffer;
        }
        uint32_t c = unit(*text);
        if (c < 0x80) {
            *to++ = char(c);
            continue;
        }
        const uint32_t next = text[1] ? unit(text[1]) : 0;
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++text;
        }
        if (c < 0x800) {
            *to++ = char(0xC0 | (c >> 6));
            *to++ = char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *to++ = char(0xE0 | (c >> 12));
            *to++ = char(0x80 | ((c >> 6) & 0x3F));
            *to++ = char(0x80 | (c & 0x3F));
        } else {
            *to++ = char(0xF0 | (c >> 18));
            *to++ = char(0x80 | ((c >> 12) & 0x3F));
            *to++ = char(0x80 | ((c >> 6) & 0x3F));
            *to++ = char(0x80 | (c & 0x3F));
        }
    }
    out.append(buffer, size_t(to - buffer));
}

void AppendUtf8(std::string& out, const char16_t* text)
{
    AppendUtf8Units(out, text, [](char16_t c) { return c; });
}

// A unit of a text as its search copy has it.
inline char16_t FoldUnit(char16_t c)
{
    if (c < 0x80)
        return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
    return WCharToLower(c);
}

// `text` in UTF-8 as its search copy would have it.
void AppendUtf8Lower(std::string& out, const char16_t* text) { AppendUtf8Units(out, text, FoldUnit); }

// The first unit at or after `text` that is its terminator or may lower-case to `first`: `first`
// itself, its capital when it is a letter of ASCII, or any unit from 0x80 (and a few more units that
// the caller's own comparison passes over).
const char16_t* NextFoldCandidateByUnit(const char16_t* text, char16_t first)
{
    while (*text && *text < 0x80 && (*text | 0x20) != (first | 0x20))
        ++text;
    return text;
}

// The same, eight units at once, read in aligned blocks of 16 bytes: a block never reaches into a
// page the text does not touch, but may hold bytes before and after the text, which are left out or
// lie past the terminator (hence no sanitizer instruments these reads). A text that does not start
// on a whole unit's boundary is read unit by unit.
#if defined(__SSE2__)
__attribute__((no_sanitize("address", "thread"))) const char16_t* NextFoldCandidate(const char16_t* text,
                                                                                    char16_t first)
{
    const uintptr_t at = reinterpret_cast<uintptr_t>(text);
    if (at & 1)
        return NextFoldCandidateByUnit(text, first);
    const char16_t capital = first >= u'a' && first <= u'z' ? char16_t(first - 0x20) : first;
    const __m128i wanted = _mm_set1_epi16(short(first));
    const __m128i wantedCapital = _mm_set1_epi16(short(capital));
    const __m128i zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    const char* block = reinterpret_cast<const char*>(at & ~uintptr_t(15));
    unsigned skip = unsigned(at & 15);  // bytes of the first block before the text
    for (;; block += 16, skip = 0) {
        const __m128i units = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, high), zero);  // also the terminator
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi16(units, wanted), _mm_cmpeq_epi16(units, wantedCapital)),
            _mm_or_si128(_mm_andnot_si128(ascii, _mm_cmpeq_epi16(units, units)), _mm_cmpeq_epi16(units, zero)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hit)) >> skip << skip;
        if (mask)
            return reinterpret_cast<const char16_t*>(block + __builtin_ctz(mask));
    }
}
#else
const char16_t* NextFoldCandidate(const char16_t* text, char16_t first) { return NextFoldCandidateByUnit(text, first); }
#endif

// Whether `word` occurs in `text`, each unit of the text lower-cased first when `fold`.
bool ContainsUnits(const char16_t* text, std::u16string_view word, bool fold)
{
    if (!fold)
        return std::u16string_view(text).find(word) != std::u16string_view::npos;
    const char16_t first = word[0];
    for (; (text = NextFoldCandidate(text, first)), *text; ++text) {
        if (FoldUnit(*text) != first)
            continue;
        size_t k = 1;
        while (k < word.size() && text[k] && FoldUnit(text[k]) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Whether every word (lower case, none empty) occurs in one of the song's search texts of `fields`,
// read from the song itself.
bool RowMatches(CSongInfo* song, const std::vector<int>& fields, const std::vector<std::u16string>& words)
{
    if (!song)
        return false;
    const char16_t* texts[kEntryFieldSlots];
    uint64_t fold = 0;
    song->PeekSearchTexts(fields.data(), int(fields.size()), texts, &fold);
    for (const std::u16string& word : words) {
        bool found = false;
        for (size_t k = 0; k < fields.size() && !found; ++k)
            found = texts[k] && *texts[k] && ContainsUnits(texts[k], word, (fold >> k) & 1);
        if (!found)
            return false;
    }
    return true;
}

std::string Utf8(const char16_t* text)
{
    std::string out;
    AppendUtf8(out, text);
    return out;
}

// Large lists are read in slices on helper threads (the rows are only read; the caller waits).
// Counts below `threaded` stay on the calling thread.
size_t SliceCount(size_t count, size_t threaded = 20000)
{
    return count < threaded ? 1 : std::clamp<size_t>(UsableCores(), 1, 4);
}

template <typename Work>
void InSlices(size_t count, Work work, size_t threaded = 20000)
{
    const size_t threads = SliceCount(count, threaded);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work, t, count * t / threads, count * (t + 1) / threads);
    work(size_t(0), size_t(0), count / threads);
    for (std::thread& helper : helpers)
        helper.join();
}

// Whether `text` holds `word`. Sixteen places are tried at once for the word's first and last byte
// (the texts of a row are short and the typed words too, where memmem's preparation of every call
// costs more than the search); the rest of the word is compared where both match.
bool Contains(std::string_view text, std::string_view word)
{
    const size_t n = word.size();
    if (n == 0)
        return true;
    if (text.size() < n)
        return false;
    if (n == 1)
        return std::memchr(text.data(), word[0], text.size()) != nullptr;
    const size_t starts = text.size() - n + 1;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(word[0]);
    const __m128i last = _mm_set1_epi8(word[n - 1]);
    for (; i + 16 <= starts; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + n - 1));
        auto mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, atFirst), _mm_cmpeq_epi8(last, atLast))));
        for (; mask; mask &= mask - 1)
            if (std::memcmp(text.data() + i + unsigned(__builtin_ctz(mask)) + 1, word.data() + 1, n - 2) == 0)
                return true;
    }
#endif
    for (; i < starts; ++i)
        if (text[i] == word[0] && std::memcmp(text.data() + i + 1, word.data() + 1, n - 1) == 0)
            return true;
    return false;
}

// Jump-to-letter ranks: digits 0-9, letters 10-35, full-width digits 0-9, anything else 36.
int CharRank(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return 10 + (c - u'a');
    if (c >= u'A' && c <= u'Z')
        return 10 + (c - u'A');
    if (c >= 0xFF10 && c <= 0xFF19)
        return c - 0xFF10;
    return 36;
}

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsSymbol(char16_t c) { return c < u'0' || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60); }

// The text jump-to-letter compares for a song under the sort column; empty when the column has none.
std::u16string SortTextFor(CSongInfo* song, CEntry* entry, int sortField)
{
    const char16_t* text = nullptr;
    switch (sortField) {
    case 2:
        text = song ? song->GetFileName() : nullptr;
        break;
    case 3:
        text = song ? song->GetLocation() : nullptr;
        break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
    case 14:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 37:
        text = song ? song->GetFieldValue(sortField) : nullptr;
        break;
    case 15:
        text = song ? song->GetFieldValue(16) : nullptr;
        break;
    case 23:
    case 25:
    case 51:
        text = entry ? entry->GetText(sortField) : nullptr;
        break;
    default:
        break;
    }
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

// ---- Construction

namespace {

class CHiddenRowsTask final : public CTask {
public:
    explicit CHiddenRowsTask(CGUISongContainer* list) : m_list(list) {}
    float GetPriority(uint32_t) override
    {
        CSongList* songs = m_list->GetSongList();
        return songs && !m_list->IsVisible() && (songs->IsModified() || songs->IsReset()) ? 1.0f : 0.0f;
    }
    void Run() override { m_list->ProcessPending(); }

private:
    CGUISongContainer* m_list;
};

}  // namespace

CGUISongContainer::CGUISongContainer(CSongEntryDataTable* model) : CGUIEntryDataTable(model), m_songModel(model)
{
    m_importSeen = model && model->GetKind() != 0;
    m_colourPicker = std::make_unique<CGUIColorPicker>(3, 7);
    for (int row = 0; row < 7; ++row)
        for (int column = 0; column < 3; ++column)
            m_colourPicker->SetColor(column, row, kPickerColours[row][column]);
    m_colourPicker->SetSelectMessage(kSongColorChanged);
    if (m_header) {
        m_header->CreateMenu();
        for (int field : kMenuFields)
            m_header->AddMenuItem(field);
    }
    SyncMenuTicks();
    MarkMenuColumns();
    ApplyColumnSource();
    for (int id : kListMessages)
        RegisterForAppMessage(id, this);
    m_hiddenRowsTask = std::make_unique<CHiddenRowsTask>(this);
    m_hiddenRowsTask->Start();
}

namespace {
CSongEntryDataTable* ModelFromAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    int kind = 0;
    for (int i = 0; i < count; ++i)
        if (names[i] && values[i] && std::u16string_view(names[i]) == u"list_kind")
            kind = AttributeToInt(values[i]);
    return new CSongEntryDataTable(std::clamp(kind, 0, 2));
}
}  // namespace

CGUISongContainer::CGUISongContainer(int count, const char16_t* const* names, const char16_t* const* values)
    : CGUISongContainer(ModelFromAttributes(count, names, values))
{
    CGUIElement::SetAttributes(count, names, values);
}

CGUISongContainer::~CGUISongContainer()
{
    m_hiddenRowsTask->Stop(false);
    CancelBackgroundSort();  // its worker reads the rows' records
    DropSearchCache();       // its worker reads the rows
    EndEdit(false, false);
    for (int id : kListMessages)
        UnregisterFromAppMessage(id, this);
    UnregisterFromAppMessage(kGetDefaultColumns, this);
    if (g_mainLibraryList == this)
        g_mainLibraryList = nullptr;
    m_colourPicker.reset();
    m_browseRows.reset();
    DetachModel();
}

void CGUISongContainer::SetMainLibraryList(CGUISongContainer* list)
{
    // The main list answers new table models' question for their first columns.
    if (g_mainLibraryList && g_mainLibraryList != list)
        UnregisterFromAppMessage(kGetDefaultColumns, g_mainLibraryList);
    g_mainLibraryList = list;
    if (list)
        RegisterForAppMessage(kGetDefaultColumns, list);
}

CGUISongContainer* CGUISongContainer::GetMainLibraryList() { return g_mainLibraryList; }

int CGUISongContainer::GetRowPitch() { return LibraryRowHeight() + 1; }

// ---- Binding

void CGUISongContainer::SetSongList(CSongList* list)
{
    if (!list || !m_songModel)
        return;
    m_songModel->SetSongList(list);
    m_needFullRebuild = true;
    RequestSort();
}

CSongList* CGUISongContainer::GetSongList() const { return m_songModel ? m_songModel->GetSongList() : nullptr; }

int CGUISongContainer::GetListKind() const { return m_songModel ? m_songModel->GetKind() : 0; }

bool CGUISongContainer::IsTrackStack() const
{
    CSongList* list = GetSongList();
    return list && list == static_cast<CSongList*>(GetLibraryScreenHooks().GetTrackStack());
}

CCrate* CGUISongContainer::ShownCrate() const { return dynamic_cast<CCrate*>(GetSongList()); }

bool CGUISongContainer::LockList()
{
    CSongList* list = GetSongList();
    if (!list)
        return false;
    m_model->Lock();
    list->Lock();
    return true;
}

void CGUISongContainer::UnlockList()
{
    CSongList* list = GetSongList();
    if (!list)
        return;
    m_model->Unlock();
    list->Unlock();
}

bool CGUISongContainer::IsListSortable() { return m_model && m_model->IsLocked() && GetSongList(); }

void CGUISongContainer::RebuildAllRows()
{
    // Every row goes; a row per entry the list holds now. The songs selected stay selected on their
    // new rows (in the order they were selected), and the anchor and the cursor follow their songs.
    DropSearchCache();
    CancelBackgroundSort();
    if (!m_rows.empty())
        SetDirty(true);
    std::unordered_map<const CSongInfo*, size_t> selected;  // song → its place in the selection
    for (CGUIEntryData* row : m_selection) {
        if (const CSongInfo* song = SongOf(row))
            selected.emplace(song, selected.size());
        row->SetSelected(false);
    }
    m_selection.clear();
    if (CGUIEntryData* row = GetDisplayRow(m_anchorIndex))
        m_rebuiltAnchorSong = SongOf(row);
    if (CGUIEntryData* row = GetDisplayRow(m_cursorIndex))
        m_rebuiltCursorSong = SongOf(row);
    m_displayRows.clear();
    // An open edit stays, with what was typed, on the edited song's new row (found below).
    const CSongInfo* editSong = m_editBox && m_editRow ? SongOf(m_editRow) : nullptr;
    if (m_editBox && !editSong)
        EndEdit(false, false);
    m_editRow = nullptr;
    std::vector<CGUIEntryData*> rows;
    rows.swap(m_rows);
    for (CGUIEntryData* row : rows)
        delete row;
    m_ensureSelection = true;
    if (CSongList* list = GetSongList()) {
        std::vector<CSongEntry*> entries;
        list->CollectEntries(&entries);
        m_rows.reserve(entries.size() + 100);
        for (CSongEntry* entry : entries)
            AddRow(new CGUISongEntryData(entry, this));
    }
    if (!selected.empty()) {
        std::vector<std::pair<size_t, CGUIEntryData*>> kept;
        for (CGUIEntryData* row : m_rows)
            if (auto it = selected.find(SongOf(row)); it != selected.end())
                kept.emplace_back(it->second, row);
        std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [place, row] : kept) {
            row->SetSelected(true);
            m_selection.push_back(row);
        }
    }
    if (editSong) {
        auto it = std::find_if(m_rows.begin(), m_rows.end(),
                               [editSong](CGUIEntryData* row) { return SongOf(row) == editSong; });
        if (it != m_rows.end()) {
            // Placed over the row once the new rows are sorted and shown.
            m_editRow = *it;
            m_editEntry = m_editRow->GetEntry();
            m_editRowIndex = -1;
        } else {
            EndEdit(false, false);
        }
    }
}

void CGUISongContainer::SyncWithSongList()
{
    CSongList* list = GetSongList();
    if (!list)
        return;
    list->Lock();
    RequestSort();
    list->Renumber();  // a parent's own songs before those it shows for its sub-lists
    std::vector<CSongEntry*> added, removed;
    list->DrainChanges(&added, &removed);
    const bool reset = list->IsReset() || m_needFullRebuild;
    if (reset) {
        list->SetReset(false);
        m_needFullRebuild = false;
        RebuildAllRows();  // from the list's entries as they are now; the logs are history
    } else {
        for (CSongEntry* entry : added)
            AddRow(new CGUISongEntryData(entry, this));
        // An entry added and removed since the last look left the added log already.
        for (CSongEntry* entry : removed)
            RemoveRowForEntry(entry);
    }
    for (CSongEntry* entry : added)
        entry->Release();
    for (CSongEntry* entry : removed)
        entry->Release();
    m_sortDue = true;
    m_editRow = m_editBox ? m_editRow : nullptr;
    list->Unlock();
}

bool CGUISongContainer::RemoveRowForEntry(CEntry* entry)
{
    CGUIEntryData* row = FindRowForEntry(entry);
    if (!row)
        return false;
    RemoveRow(row);
    if (m_browseRows)
        m_browseRows->erase(std::remove(m_browseRows->begin(), m_browseRows->end(), row), m_browseRows->end());
    if (m_hoverSong && SongOf(row) == m_hoverSong)
        m_hoverSong = nullptr;
    delete row;
    return true;
}

void CGUISongContainer::DetachModel()
{
    if (!m_songModel)
        return;
    if (g_mainLibraryList == this)
        UnregisterFromAppMessage(kGetDefaultColumns, this);
    DropSearchCache();
    CancelBackgroundSort();
    EndEdit(false, false);
    for (CGUIEntryData* row : m_selection)
        row->SetSelected(false);
    m_selection.clear();
    m_displayRows.clear();
    if (m_browseRows)
        m_browseRows->clear();
    std::vector<CGUIEntryData*> rows;
    rows.swap(m_rows);
    for (CGUIEntryData* row : rows)
        delete row;
    CSongEntryDataTable* model = m_songModel;
    m_songModel = nullptr;
    m_model = nullptr;
    if (m_ownsModel)
        delete model;
}

bool CGUISongContainer::GetRowListFlag(CEntry* entry)
{
    auto* songEntry = dynamic_cast<CSongEntry*>(entry);
    return songEntry && songEntry->GetListFlag();
}

void CGUISongContainer::ApplyRowOrder()
{
    if (const Reorder* reorder = SortReorder())
        MoveSearchSlots(*reorder);
    const bool locked = LockList();
    m_displayRows = m_rows;
    if (locked)
        GetSongList()->Unlock();
    InvalidateScrollRange();
    if (locked)
        m_model->Unlock();
    m_ensureSelection = true;
    m_searchDirty = true;
    SetDirty(true);
}

// ---- Update cycle

void CGUISongContainer::ProcessPending()
{
    if (!m_model)
        return;
    CSongList* list = GetSongList();
    if (list && (list->IsModified() || list->IsReset() || m_needFullRebuild)) {
        SyncWithSongList();
        list->ClearModified();
        m_orderChanged = true;
    }
    if (IsAttached() && m_needMenuApply)
        ApplyMenuNow();
    m_model->Lock();
    const bool columns = m_model->IsModified();
    if (columns)
        m_model->SetModified(false);
    m_model->Unlock();
    if (columns)
        RebuildColumns();
    // The current row and the cursor stay on their rows when a new order is shown.
    CGUIEntryData* const anchorRow = GetDisplayRow(m_anchorIndex);
    CGUIEntryData* const cursorRow = GetDisplayRow(m_cursorIndex);
    bool sorted = false;
    if (m_sortDue || m_sortAfterRebuild) {
        m_sortDue = m_sortAfterRebuild = false;
        // A long list sorts on a worker and keeps its order (and stays usable) until the new one is
        // ready.
        if (!SortsInBackground()) {
            SortRows();
            sorted = true;
        } else {
            sorted = StartBackgroundSort();
        }
    }
    sorted = PollBackgroundSort() || sorted;
    m_orderChanged = m_orderChanged || sorted;
    if (m_orderChanged) {
        if (!SendAppMessage(kFilterCurrentSongContainer, MessageValue(this), this))
            m_browseRows.reset();
        m_orderChanged = false;
    }
    if (m_browseFilterChanged) {
        m_displayRows = HasBrowseFilter() ? *m_browseRows : m_rows;
        m_searchDirty = true;
        m_forceSelect = true;
        InvalidateScrollRange();
    }
    if (m_needRowOrder) {
        ApplyRowOrder();
        m_needRowOrder = false;
    }
    if (IsAttached() && m_columnsChanged)
        OnColumnsChanged();
    if (m_needColumnFit) {
        m_needColumnFit = false;
        FitColumnWidths();
    }
    WarmSearchCache();
    if (UpdateSearch()) {
        m_ensureSelection = true;
        InvalidateScrollRange();
    }
    // Rows rebuilt since the last order shown have no anchor or cursor row yet: their songs find them.
    const bool rebuilt = !anchorRow && !cursorRow && (m_rebuiltAnchorSong || m_rebuiltCursorSong);
    if (sorted && (anchorRow || cursorRow || rebuilt)) {
        for (int i = 0, n = int(m_displayRows.size()); i < n; ++i) {
            CGUIEntryData* row = m_displayRows[size_t(i)];
            const CSongInfo* song = rebuilt ? SongOf(row) : nullptr;
            if (row == anchorRow || (song && song == m_rebuiltAnchorSong))
                m_anchorIndex = i;
            if (row == cursorRow || (song && song == m_rebuiltCursorSong))
                m_cursorIndex = i;
        }
    }
    if (!m_displayRows.empty())
        m_rebuiltAnchorSong = m_rebuiltCursorSong = nullptr;
    m_browseFilterChanged = false;
    CGUIEntryDataTable::ProcessPending();
    if (IsAttached()) {
        AutoScrollDrag();
        UpdateHoverStatus();
    }
}

void CGUISongContainer::Update() { CGUIEntryDataTable::Update(); }

void CGUISongContainer::SetVisible(bool visible)
{
    if (!visible && !IsMainLibraryList())
        DropSearchCache();
    CGUIEntryDataTable::SetVisible(visible);
}

void CGUISongContainer::Show()
{
    ProcessPending();
    for (CGUIEntryData* row : m_rows)
        row->SetSelected(false);
    for (CGUIEntryData* row : m_selection)
        row->SetSelected(true);
    CGUIScrolledWindow::Show();
}

// ---- Search

void CGUISongContainer::SetSearchField(int fieldId, bool on)
{
    if (fieldId >= 0 && fieldId < 70 && m_searchFields[fieldId] != on) {
        m_searchFields[fieldId] = on;
        m_searchDirty = true;
        DropSearchCache();
    }
}

void CGUISongContainer::SetSearchFields(const bool flags[13])
{
    for (int i = 0; i < 13; ++i)
        SetSearchField(kSearchFieldIds[i], flags[i]);
}

bool CGUISongContainer::UpdateSearch()
{
    if (!m_searchBox)
        return false;
    const std::u16string text = Lower(m_searchBox->Text());
    const std::vector<CGUIEntryData*>& source = m_browseRows ? *m_browseRows : m_rows;
    if (text.empty()) {
        // An emptied box shows every row of the source again.
        if (!m_hasSearchText && !m_searchDirty)
            return false;
        const bool hadText = m_hasSearchText;
        m_hasSearchText = false;
        m_searchText.clear();
        m_searchDirty = false;
        if (!hadText)
            return false;
        m_displayRows = source;
        m_searchApplied = true;
        SetDirty(true);
        return true;
    }
    if (m_hasSearchText && text == m_searchText && !m_searchDirty)
        return false;
    m_searchDirty = false;
    const bool narrowing =
        !m_hasSearchText || (m_searchText.size() < text.size() &&
                             text.compare(0, m_searchText.size(), m_searchText) == 0 && !m_browseFilterChanged);
    const bool wasFiltered = m_hasSearchText;
    m_searchText = text;
    m_hasSearchText = true;
    if (source.empty())
        return false;
    // A text met before over the same source rows (a key taken back) shows the rows it found then;
    // a text that extends the one shown filters only the rows shown.
    // (Not after songs changed or rows came or went: the shown rows may then lack rows that match.)
    if (!RecallSearch(source, text)) {
        if (narrowing && wasFiltered && m_searchNarrowable)
            FilterRows(std::vector<CGUIEntryData*>(m_displayRows), text);
        else
            FilterRows(source, text);
        RememberSearch(source, text);
    }
    if (narrowing && wasFiltered)
        m_forceSelect = true;
    m_searchApplied = true;
    SetDirty(true);
    return true;
}

bool CGUISongContainer::RecallSearch(const std::vector<CGUIEntryData*>& source, const std::u16string& text)
{
    if (m_searchMemo.empty() || m_searchMemoSource != source) {
        ForgetSearches();
        return false;
    }
    for (auto& [memoText, rows] : m_searchMemo)
        if (memoText == text) {
            m_displayRows = rows;
            return true;
        }
    return false;
}

void CGUISongContainer::RememberSearch(const std::vector<CGUIEntryData*>& source, const std::u16string& text)
{
    constexpr size_t kRemembered = 16;
    if (m_searchMemo.empty())
        m_searchMemoSource = source;
    if (m_searchMemo.size() >= kRemembered)
        m_searchMemo.erase(m_searchMemo.begin());
    m_searchMemo.emplace_back(text, m_displayRows);
    m_searchNarrowable = true;
}

void CGUISongContainer::ForgetSearches()
{
    m_searchMemo.clear();
    m_searchMemoSource.clear();
    m_searchNarrowable = false;
}

// ---- Search texts

namespace {
// The search texts are kept in blocks of up to kBlockRows rows (a block is one buffer, published
// whole); a row's slot is its block's number and its place there. A gatherer that may race with song
// setters holds the song-info lock for kLockedRows rows at a time.
constexpr uint32_t kBlockBits = 12;
constexpr size_t kBlockRows = size_t(1) << kBlockBits;
constexpr uint32_t kMaxBlocks = (UINT32_MAX >> kBlockBits) - 1;
constexpr uint32_t kNoSlot = UINT32_MAX;
constexpr size_t kLockedRows = 256;
// Songs edited while the texts are kept whose rows are read anew; more drop the texts (the worker
// gathers them all again). A tick reads them once this many wait; fewer wait for the next key.
constexpr size_t kMaxEditedSongs = 4096;
constexpr size_t kEditsPerTick = 256;
}  // namespace

struct CGUISongContainer::SearchCache {
    struct Block {
        Block(uint32_t number, std::vector<CGUIEntryData*> blockRows)
            : index(number), rows(std::move(blockRows)), songs(rows.size())
        {
        }
        const uint32_t index;
        // The rows in the order of their slots; a row that left the list is nulled (under the
        // song-info lock while a worker may be gathering the block).
        std::vector<CGUIEntryData*> rows;
        std::vector<CSongInfo*> songs;  // each row's song as the gatherer read it
        std::string text;               // each row's flagged search texts in UTF-8, each followed by \x01
        std::vector<uint32_t> ends;     // where each row's texts end in `text`
        std::atomic<int> state{0};      // 0 waiting, 1 being gathered, 2 gathered
        // Main thread only, once gathered: the texts of rows whose song changed, read anew, by place.
        std::map<uint32_t, std::string> edits;
        size_t removed = 0;  // rows nulled
    };

    explicit SearchCache(std::vector<int> searchFields) : fields(std::move(searchFields)) {}
    ~SearchCache() { Stop(); }

    // Gathers `block` (claimed by the caller alone). `locked`: holds the song-info lock while it
    // reads the rows and their songs.
    void Gather(Block& block, bool locked)
    {
        const size_t count = block.rows.size();
        block.ends.reserve(count);
        block.text.reserve(count * 48);
        for (size_t from = 0; from < count; from += kLockedRows) {
            // A key being matched on the main thread goes first.
            for (bool held; (held = paused.load(std::memory_order_acquire)) && !stopping.load();)
                paused.wait(held, std::memory_order_acquire);
            if (stopping.load(std::memory_order_acquire))
                return;  // the texts are let go
            if (locked)
                SongInfoLock().Lock();
            for (size_t i = from; i < std::min(count, from + kLockedRows); ++i) {
                CGUIEntryData* row = block.rows[i];
                CSongInfo* song = row && row->GetEntry() ? SongOf(row) : nullptr;
                block.songs[i] = song;
                AppendRowTexts(block.text, song, fields);
                block.ends.push_back(uint32_t(block.text.size()));
            }
            if (locked)
                SongInfoLock().Unlock();
        }
        block.state.store(2, std::memory_order_release);
        block.state.notify_all();
    }
    static bool Claim(Block& block)
    {
        int waiting = 0;
        return block.state.compare_exchange_strong(waiting, 1, std::memory_order_acq_rel);
    }
    // Every text of the song's flagged fields, its record read under one hold of its locks.
    static void AppendRowTexts(std::string& out, CSongInfo* song, const std::vector<int>& fields)
    {
        if (!song)
            return;
        // A search copy not made yet is read as its lower-cased field: gathering makes none.
        const char16_t* texts[kEntryFieldSlots];
        uint64_t fold = 0;
        if (fields.size() <= 64)
            song->PeekSearchTexts(fields.data(), int(fields.size()), texts, &fold);
        else
            song->GetSearchTexts(fields.data(), int(fields.size()), texts);
        for (size_t k = 0; k < fields.size(); ++k)
            if (texts[k] && *texts[k]) {
                if ((fold >> k) & 1)
                    AppendUtf8Lower(out, texts[k]);
                else
                    AppendUtf8(out, texts[k]);
                out += '\x01';
            }
    }

    // ---- The worker: gathers the blocks handed to it in turn, until the texts are let go.
    void Enqueue(Block* block)
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            queue.push_back(block);
        }
        if (!worker.joinable())
            worker = std::thread([this] { Run(); });
        else
            wake.notify_one();
    }
    void Run()
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            wake.wait(hold, [this] { return stopping.load() || !queue.empty(); });
            if (stopping.load())
                return;
            Block* block = queue.front();
            queue.pop_front();
            hold.unlock();
            if (Claim(*block))
                Gather(*block, true);
            hold.lock();
        }
    }
    // The worker stops after the rows it is reading.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            stopping.store(true, std::memory_order_release);
        }
        wake.notify_all();
        Pause(false);
        if (worker.joinable())
            worker.join();
    }

    // Holds the worker between rows while the main thread matches a key.
    void Pause(bool hold)
    {
        paused.store(hold, std::memory_order_release);
        if (!hold)
            paused.notify_all();
    }

    // ---- Main thread
    // A row added to the list takes the slot the next Flush gives it.
    void Add(CGUIEntryData* row)
    {
        row->SetSearchSlot(uint32_t(blocks.size() + fresh.size() / kBlockRows) << kBlockBits |
                           uint32_t(fresh.size() % kBlockRows));
        fresh.push_back(row);
    }
    // The rows added since the last call go to new blocks for the worker.
    void Flush()
    {
        for (size_t at = 0; at < fresh.size(); at += kBlockRows) {
            const size_t end = std::min(fresh.size(), at + kBlockRows);
            auto block = std::make_unique<Block>(
                uint32_t(blocks.size()),
                std::vector<CGUIEntryData*>(fresh.begin() + long(at), fresh.begin() + long(end)));
            block->removed = size_t(std::count(block->rows.begin(), block->rows.end(), nullptr));
            blocks.push_back(std::move(block));
            Enqueue(blocks.back().get());
        }
        fresh.clear();
    }
    bool AllGathered() const
    {
        return std::all_of(blocks.begin(), blocks.end(),
                           [](const auto& block) { return block->state.load(std::memory_order_acquire) == 2; });
    }
    // Gathers the blocks nobody claimed yet on this thread and helpers, then waits for those the
    // worker is gathering.
    void Complete()
    {
        Flush();
        std::vector<Block*> waiting;
        size_t rows = 0;
        for (const auto& block : blocks)
            if (block->state.load(std::memory_order_acquire) == 0) {
                waiting.push_back(block.get());
                rows += block->rows.size();
            }
        if (!waiting.empty()) {
            std::atomic<size_t> next{0};
            auto claim = [&] {
                for (size_t k; (k = next.fetch_add(1, std::memory_order_acq_rel)) < waiting.size();)
                    if (Claim(*waiting[k]))
                        Gather(*waiting[k], false);
            };
            std::vector<std::thread> helpers;
            for (size_t t = 1, threads = std::min(SliceCount(rows), waiting.size()); t < threads; ++t)
                helpers.emplace_back(claim);
            claim();
            for (std::thread& helper : helpers)
                helper.join();
        }
        for (const auto& block : blocks)
            for (int state; (state = block->state.load(std::memory_order_acquire)) != 2;)
                block->state.wait(state, std::memory_order_acquire);
    }
    // A row leaves the list (before it is deleted): no gatherer reads it again, and its texts are
    // no longer its.
    void Forget(CGUIEntryData* row)
    {
        orderRows.clear();
        lastRows.clear();
        lastSlots.clear();
        const uint32_t slot = row->GetSearchSlot();
        if (slot == kNoSlot)
            return;
        const size_t number = slot >> kBlockBits, at = slot & (kBlockRows - 1);
        if (number >= blocks.size()) {
            // Not handed to the worker yet.
            const size_t k = (number - blocks.size()) * kBlockRows + at;
            if (k < fresh.size() && fresh[k] == row)
                fresh[k] = nullptr;
            return;
        }
        Block& block = *blocks[number];
        if (at >= block.rows.size() || block.rows[at] != row)
            return;
        // A worker may be reading the block.
        const bool gathering = block.state.load(std::memory_order_acquire) != 2;
        if (gathering)
            SongInfoLock().Lock();
        block.rows[at] = nullptr;
        block.songs[at] = nullptr;
        if (gathering)
            SongInfoLock().Unlock();
        block.edits.erase(uint32_t(at));
        ++block.removed;
        ++removed;
    }
    // Rows removed or added a few at a time have left the blocks sparse or many: gathering them all
    // anew is cheaper than keeping them.
    bool Worn() const
    {
        const size_t live = LiveRows();
        return blocks.size() >= kMaxBlocks || (removed > kBlockRows && removed > live) ||
               (blocks.size() > 256 && blocks.size() > 4 * (live / kBlockRows + 1));
    }
    size_t LiveRows() const
    {
        size_t count = fresh.size();
        for (const auto& block : blocks)
            count += block->rows.size() - block->removed;
        return count;
    }
    size_t GatheredRows() const
    {
        size_t count = 0;
        for (const auto& block : blocks)
            if (block->state.load(std::memory_order_acquire) == 2)
                count += block->rows.size() - block->removed;
        return count;
    }
    // Re-reads the texts of every row of an edited song (the blocks are gathered).
    void ApplyEdits()
    {
        if (edited.empty())
            return;
        std::sort(edited.begin(), edited.end());
        edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
        for (const auto& block : blocks)
            for (size_t i = 0; i < block->songs.size(); ++i)
                if (block->songs[i] && std::binary_search(edited.begin(), edited.end(), block->songs[i])) {
                    std::string text;
                    AppendRowTexts(text, block->songs[i], fields);
                    block->edits[uint32_t(i)] = std::move(text);
                }
        edited.clear();
    }
    // The slot of `row`, or kNoSlot when the texts do not hold it (the blocks are gathered).
    uint32_t SlotOf(CGUIEntryData* row) const
    {
        const uint32_t slot = row ? row->GetSearchSlot() : kNoSlot;
        if (slot == kNoSlot || (slot >> kBlockBits) >= blocks.size())
            return kNoSlot;
        const Block& block = *blocks[slot >> kBlockBits];
        const size_t at = slot & (kBlockRows - 1);
        return at < block.rows.size() && block.rows[at] == row ? slot : kNoSlot;
    }
    // The slots of `source` in its order, read from the rows once per order (the blocks are gathered),
    // so that the keys after the first read no row.
    const std::vector<uint32_t>& SlotsOf(const std::vector<CGUIEntryData*>& source)
    {
        if (orderRows != source) {
            orderRows = source;
            if (!SlotsByPlace(source))
                InSlices(source.size(), [&](size_t, size_t first, size_t end) {
                    for (size_t k = first; k < end; ++k)
                        orderSlots[k] = SlotOf(source[k]);
                });
        }
        return orderSlots;
    }
    // Rows still in the order the blocks hold them (the list's order when the texts were made) have
    // their slots by place alone: into orderSlots (sized as `source`). Returns: whether they are.
    bool SlotsByPlace(const std::vector<CGUIEntryData*>& source)
    {
        orderSlots.resize(source.size());
        size_t i = 0;
        for (const auto& block : blocks) {
            if (block->removed || i + block->rows.size() > source.size() ||
                !std::equal(block->rows.begin(), block->rows.end(), source.begin() + long(i)))
                return false;
            for (size_t at = 0; at < block->rows.size(); ++at)
                orderSlots[i++] = block->index << kBlockBits | uint32_t(at);
        }
        return i == source.size();
    }
    // The rows `before` now stand as `after`: after[i] is before[order[i]], rows past the order's end
    // did not move. The slots of `before` (kept from a key, or by place) move along with their rows,
    // so that the next key finds them without reading every row again in its new place.
    void Reordered(const std::vector<CGUIEntryData*>& before, const std::vector<uint32_t>& order,
                   const std::vector<CGUIEntryData*>& after)
    {
        if (after.size() != before.size() || order.size() > before.size())
            return;
        // Rows whose slots are not kept yet find them by place while they stand in the blocks' order.
        if (orderRows != before && !SlotsByPlace(before)) {
            orderRows.clear();
            orderSlots.clear();
            return;
        }
        // Into the buffer the slots left last time (a new one costs a page fault a page).
        std::vector<uint32_t>& slots = spareSlots;
        slots.resize(orderSlots.size());
        for (size_t i = 0; i < order.size(); ++i)
            slots[i] = orderSlots[order[i]];
        std::copy(orderSlots.begin() + long(order.size()), orderSlots.end(), slots.begin() + long(order.size()));
        orderSlots.swap(slots);
        orderRows = after;
    }
    // Buffers made ahead for the source rows and their slots (see Reordered); what is kept moves
    // into them.
    void TakeBuffers(std::vector<CGUIEntryData*>& rows, std::vector<uint32_t>& slots, std::vector<uint32_t>& spare)
    {
        if (rows.capacity() > orderRows.capacity()) {
            rows.assign(orderRows.begin(), orderRows.end());
            orderRows.swap(rows);
        }
        if (slots.capacity() > orderSlots.capacity()) {
            slots.assign(orderSlots.begin(), orderSlots.end());
            orderSlots.swap(slots);
        }
        if (spare.capacity() > spareSlots.capacity())
            spareSlots.swap(spare);
    }
    // Whether `slots` run through the blocks in their order (each slot after the one before).
    static bool InBlockOrder(const std::vector<uint32_t>& slots)
    {
        for (size_t i = 1; i < slots.size(); ++i)
            if (slots[i] == kNoSlot || slots[i] <= slots[i - 1])
                return false;
        return true;
    }
    // Whether the texts of the row at `slot` are gathered and current (its song not edited since).
    bool HoldsCurrent(uint32_t slot, const std::vector<CSongInfo*>& editedSorted) const
    {
        if (slot == kNoSlot)
            return false;
        const Block& block = *blocks[slot >> kBlockBits];
        if (block.state.load(std::memory_order_acquire) != 2)
            return false;
        return editedSorted.empty() ||
               !std::binary_search(editedSorted.begin(), editedSorted.end(), block.songs[slot & (kBlockRows - 1)]);
    }
    // The texts of the row at `slot`, or of `row` read here when the texts do not hold it (into `own`).
    std::string_view TextsOf(uint32_t slot, CGUIEntryData* row, std::string& own) const
    {
        if (slot != kNoSlot) {
            const Block& block = *blocks[slot >> kBlockBits];
            const size_t at = slot & (kBlockRows - 1);
            if (!block.edits.empty())
                if (auto edit = block.edits.find(uint32_t(at)); edit != block.edits.end())
                    return edit->second;
            const size_t from = at == 0 ? 0 : block.ends[at - 1];
            return std::string_view(block.text.data() + from, block.ends[at] - from);
        }
        // A row not added as a row of this list.
        own.clear();
        AppendRowTexts(own, row->GetEntry() ? SongOf(row) : nullptr, fields);
        return own;
    }

    const std::vector<int> fields;               // the flagged fields
    std::vector<std::unique_ptr<Block>> blocks;  // main thread only; the worker is handed blocks
    std::vector<CGUIEntryData*> fresh;           // rows added since the last Flush
    size_t removed = 0;
    // Main thread only: songs edited since their texts were read; the source rows of the last search
    // and their slots.
    std::vector<CSongInfo*> edited;
    std::vector<CGUIEntryData*> orderRows;
    std::vector<uint32_t> orderSlots;
    std::vector<uint32_t> spareSlots;  // Reordered's buffer for the slots in their new order
    // The rows the last filtering found, and their slots.
    std::vector<CGUIEntryData*> lastRows;
    std::vector<uint32_t> lastSlots;

    std::mutex mutex;  // guards the queue
    std::condition_variable wake;
    std::deque<Block*> queue;
    std::atomic<bool> stopping{false};
    std::atomic<bool> paused{false};
    std::thread worker;
};

void CGUISongContainer::TakeSortBuffers(SortBuffers& buffers)
{
    CGUIEntryDataTable::TakeSortBuffers(buffers);
    if (m_searchCache)
        m_searchCache->TakeBuffers(buffers.moreRows, buffers.slots, buffers.moreSlots);
}

bool CGUISongContainer::WantsSortBuffers() const
{
    if (CGUIEntryDataTable::WantsSortBuffers())
        return true;
    const size_t n = m_rows.size();
    return m_searchCache && (m_searchCache->orderRows.capacity() < n || m_searchCache->orderSlots.capacity() < n ||
                             m_searchCache->spareSlots.capacity() < n);
}

void CGUISongContainer::MoveSearchSlots(const Reorder& reorder)
{
    if (m_searchCache)
        m_searchCache->Reordered(reorder.before, reorder.order, m_rows);
}

void CGUISongContainer::MakeSearchCache()
{
    DropSearchCache();
    std::vector<int> fields;
    for (int id = 0; id < 70; ++id)
        if (m_searchFields[id])
            fields.push_back(id);
    m_searchCache = std::make_unique<SearchCache>(std::move(fields));
    m_searchCache->fresh.reserve(m_rows.size());
    for (CGUIEntryData* row : m_rows)
        m_searchCache->Add(row);
    m_searchCache->Flush();
}

void CGUISongContainer::WarmSearchCache()
{
    // The texts are gathered by a worker as soon as the list has rows, and kept in step with them
    // (rows added are gathered in blocks of their own, rows removed are forgotten, edited songs read
    // again), so that no key waits for them. A hidden list lets them go, but for the main library
    // list, which a shortcut may show with the focus in the box.
    if ((!IsVisible() && !IsMainLibraryList()) || !m_songModel) {
        DropSearchCache();
        return;
    }
    if (m_searchCache && m_searchCache->Worn())
        DropSearchCache();
    if (!m_searchCache) {
        if (!m_rows.empty())
            MakeSearchCache();
        return;
    }
    m_searchCache->Flush();
    if (m_searchCache->edited.size() >= kEditsPerTick && m_searchCache->AllGathered())
        m_searchCache->ApplyEdits();
}

int CGUISongContainer::GetSearchCacheRowCount() const { return m_searchCache ? int(m_searchCache->GatheredRows()) : 0; }

void CGUISongContainer::BuildSearchCache()
{
    if (!m_searchCache || m_searchCache->Worn())
        MakeSearchCache();
    m_searchCache->Complete();
    m_searchCache->ApplyEdits();
}

void CGUISongContainer::DropSearchCache()
{
    m_searchCache.reset();
    ForgetSearches();
}

bool CGUISongContainer::RemoveRow(CGUIEntryData* row)
{
    if (m_searchCache && row)
        m_searchCache->Forget(row);
    return CGUIEntryDataTable::RemoveRow(row);
}

bool CGUISongContainer::AddRow(CGUIEntryData* row)
{
    if (!CGUIEntryDataTable::AddRow(row))
        return false;
    if (m_searchCache)
        m_searchCache->Add(row);
    return true;
}

void CGUISongContainer::FilterRows(const std::vector<CGUIEntryData*>& source, const std::u16string& textIn)
{
    const std::u16string text = Lower(textIn);
    std::vector<std::u16string> words16;
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != u' ')
            ++i;
        if (i > start) {
            words16.push_back(text.substr(start, i - start));
            words.push_back(Utf8(words16.back().c_str()));
        }
    }
    if (words.empty()) {
        const std::vector<CGUIEntryData*> all = source;  // `source` may be the shown rows themselves
        m_displayRows = all;
        return;
    }
    if (!m_searchCache || m_searchCache->Worn())
        MakeSearchCache();
    SearchCache& cache = *m_searchCache;
    cache.Flush();
    // Rows whose texts the worker has not gathered yet (or whose song was edited since) are matched
    // against their songs' texts here rather than waiting for it: the same rows, as long as no word
    // holds a unit that the texts' UTF-8 form would match otherwise (a surrogate, or the separator).
    const bool direct = cache.fields.size() <= 64 && std::none_of(words16.begin(), words16.end(), [](const auto& w) {
                            return std::any_of(w.begin(), w.end(),
                                               [](char16_t c) { return c == 0x01 || (c >= 0xD800 && c <= 0xDFFF); });
                        });
    bool gathered = cache.AllGathered();
    if (!gathered && !direct) {
        cache.Complete();
        gathered = true;
    }
    if (gathered)
        cache.ApplyEdits();
    std::vector<CSongInfo*> editedSorted = cache.edited;
    std::sort(editedSorted.begin(), editedSorted.end());
    struct Resume {
        SearchCache& cache;
        ~Resume() { cache.Pause(false); }
    } resume{cache};
    if (!gathered)
        cache.Pause(true);
    // Every word must occur in one flagged field: the texts are joined with a separator no typed
    // word holds, so a word never matches across two fields (UTF-8 matches fall on whole characters).
    // The slots of a few rows (those a longer text narrows) are read without replacing the slots
    // kept for the whole source.
    std::vector<uint32_t> fewSlots;
    const bool few = !cache.orderRows.empty() && source.size() * 2 < cache.orderRows.size();
    // Helper threads pay off only for many rows (starting them can wait for a busy processor).
    const size_t threaded = few ? 100000 : 20000;
    if (few && source == cache.lastRows) {
        fewSlots = cache.lastSlots;  // the rows the last text found, with their slots
    } else if (few) {
        fewSlots.resize(source.size());
        InSlices(
            source.size(),
            [&](size_t, size_t first, size_t end) {
                for (size_t k = first; k < end; ++k)
                    fewSlots[k] = cache.SlotOf(source[k]);
            },
            threaded);
    }
    const std::vector<uint32_t>& slots =
        fewSlots.size() == source.size() && !source.empty() ? fewSlots : cache.SlotsOf(source);
    auto matches = [&](std::string_view haystack) {
        return std::all_of(words.begin(), words.end(),
                           [&](const std::string& word) { return Contains(haystack, word); });
    };
    // Rows in another order than their texts (a sorted list) would read the texts all over memory:
    // every text is matched in the order the blocks hold them, and the rows then picked in the list's
    // order by their slots.
    std::vector<uint8_t> hits;
    if (gathered && editedSorted.empty() && source.size() >= 20000 && 2 * source.size() >= cache.LiveRows() &&
        !cache.InBlockOrder(slots)) {
        hits.assign(cache.blocks.size() * kBlockRows, 0);
        InSlices(
            cache.blocks.size(),
            [&](size_t, size_t first, size_t end) {
                std::string own;
                for (size_t b = first; b < end; ++b) {
                    const auto& block = *cache.blocks[b];
                    for (size_t at = 0; at < block.rows.size(); ++at)
                        if (block.rows[at])
                            hits[b * kBlockRows + at] =
                                matches(cache.TextsOf(uint32_t(b) << kBlockBits | uint32_t(at), nullptr, own));
                }
            },
            2);
    }
    std::vector<std::vector<CGUIEntryData*>> found(SliceCount(source.size(), threaded));
    std::vector<std::vector<uint32_t>> foundSlots(found.size());
    InSlices(
        source.size(),
        [&](size_t slice, size_t first, size_t end) {
            std::vector<CGUIEntryData*>& rows = found[slice];
            std::vector<uint32_t>& rowSlots = foundSlots[slice];
            std::string own;
            for (size_t i = first; i < end; ++i) {
                CGUIEntryData* row = source[i];
                if (!row)
                    continue;
                const uint32_t slot = slots[i];
                bool hit;
                if (!hits.empty() && slot != kNoSlot)
                    hit = hits[(slot >> kBlockBits) * kBlockRows + (slot & (kBlockRows - 1))] != 0;
                else if (cache.HoldsCurrent(slot, editedSorted) || !direct)
                    hit = matches(cache.TextsOf(slot, row, own));
                else
                    hit = RowMatches(row->GetEntry() ? SongOf(row) : nullptr, cache.fields, words16);
                if (hit) {
                    rows.push_back(row);
                    rowSlots.push_back(slot);
                }
            }
        },
        threaded);
    std::vector<CGUIEntryData*> rows;
    std::vector<uint32_t> rowSlots;
    if (found.size() == 1) {
        rows.swap(found[0]);
        rowSlots.swap(foundSlots[0]);
    } else {
        size_t total = 0;
        for (const auto& part : found)
            total += part.size();
        rows.reserve(total);
        rowSlots.reserve(total);
        for (size_t part = 0; part < found.size(); ++part) {
            rows.insert(rows.end(), found[part].begin(), found[part].end());
            rowSlots.insert(rowSlots.end(), foundSlots[part].begin(), foundSlots[part].end());
        }
    }
    // A longer text narrows these rows next: their slots are kept with them.
    cache.lastRows = rows;
    cache.lastSlots.swap(rowSlots);
    m_displayRows.swap(rows);
}

bool CGUISongContainer::EntryStartsWith(CEntry* entry, const char16_t* text, int length, int sortField)
{
    if (!entry || !text)
        return false;
    const char16_t* value = entry->GetSearchText(sortField);
    if (!value)
        return false;
    const std::u16string lower = Lower(std::u16string_view(text, size_t(length)));
    const std::u16string_view v(value);
    return v.size() >= lower.size() && Lower(v.substr(0, lower.size())) == lower;
}

bool CGUISongContainer::TypeToFind(const char16_t* text)
{
    if (!text || !m_model)
        return false;
    const std::u16string lower = Lower(text);
    const int sort = m_model->GetSortColumn();
    for (int i = 0, n = int(m_displayRows.size()); i < n; ++i)
        if (EntryStartsWith(m_displayRows[size_t(i)]->GetEntry(), lower.c_str(), int(lower.size()), sort)) {
            SelectIndex(i);
            EnsureIndexVisible(m_anchorIndex);
            return true;
        }
    return false;
}

bool CGUISongContainer::JumpToChar(const char16_t* text)
{
    if (!text || !*text || !m_model)
        return false;
    const int sort = m_model->GetSortColumn();
    if (sort == kFieldBPMRounded)
        return CharInput(text[0], 0, text);
    const char16_t c = text[0];
    const size_t length = std::char_traits<char16_t>::length(text);
    const bool ascending = !m_model->IsSortReversed();
    CSongInfo* answer = nullptr;
    CSongInfo* fallback = nullptr;
    for (CGUIEntryData* row : m_displayRows) {
        CSongInfo* song = SongOf(row);
        const std::u16string sortText = SortTextFor(song, row->GetEntry(), sort);
        if (sortText.empty() || sortText.size() < length)
            continue;
        const char16_t ch = sortText[0];
        if (ascending && CharRank(ch) >= CharRank(c)) {
            if (IsLetter(c) && IsSymbol(ch)) {
                if (!fallback)
                    fallback = song;
                continue;
            }
            answer = song;
            break;
        }
        if (!ascending && CharRank(ch) <= CharRank(c)) {
            if (IsSymbol(c) && IsLetter(ch)) {
                if (!fallback)
                    fallback = song;
                continue;
            }
            answer = song;
            break;
        }
    }
    if (!answer)
        answer = fallback;
    if (!answer)
        return false;
    SelectSong(answer);
    SetDirty(true);
    return true;
}

void CGUISongContainer::SetBrowseFilter(const std::vector<CGUIEntryData*>& rows)
{
    if (!m_browseFilterEnabled)
        return;
    if (rows.size() != m_rows.size() && !m_rows.empty()) {
        if (!m_browseRows) {
            m_browseRows = std::make_unique<std::vector<CGUIEntryData*>>();
            m_browseRows->reserve(1000);
        }
        *m_browseRows = rows;
    } else {
        m_browseRows.reset();  // a filter that keeps every row is no filter
    }
    m_browseFilterChanged = true;
}

// ---- Current track

int CGUISongContainer::GetShownCount()
{
    if (!LockList())
        return 0;
    const int count = int(m_displayRows.size());
    UnlockList();
    return count;
}

CSongInfo* CGUISongContainer::GetSongAtIndex(int index) { return SongOf(GetDisplayRow(index)); }

CSongInfo* CGUISongContainer::GetCurrentSong()
{
    if (!LockList())
        return nullptr;
    CSongInfo* song = GetSongAtIndex(m_anchorIndex);
    UnlockList();
    return song;
}

void CGUISongContainer::LoadCurrentToDeck(int deck, bool flag)
{
    if (!LockList())
        return;
    CSongInfo* song = GetSongAtIndex(m_anchorIndex);
    if (!song) {
        UnlockList();
        return;
    }
    song->AddRef();
    UnlockList();
    if (gDeckManager)
        gDeckManager->LoadSongToDeck(deck, song, this, flag, nullptr, false);
    song->Release();
}

void CGUISongContainer::LoadCurrentToSamplePlayer(int slot)
{
    if (!LockList())
        return;
    CSongInfo* song = GetSongAtIndex(m_anchorIndex);
    if (!song) {
        UnlockList();
        return;
    }
    song->AddRef();
    UnlockList();
    GetLibraryScreenHooks().LoadSongToSamplePlayer(song, slot);
    song->Release();
}

CSongInfo* CGUISongContainer::GetNextSong(CSongInfo* song)
{
    if (!LockList())
        return nullptr;
    CSongInfo* answer = nullptr;
    CSongInfo* below = nullptr;
    bool found = false;
    for (auto it = m_displayRows.rbegin(); it != m_displayRows.rend(); ++it) {
        CSongInfo* s = SongOf(*it);
        if (!s)
            continue;
        if (s == song) {
            found = true;
            break;
        }
        if (!s->IsExcludedFromDatabase())
            below = s;
    }
    if (found && below) {
        answer = below;
    } else if (found) {
        // The last eligible song: wrap to the first eligible one above it, else the song itself.
        answer = song;
        for (CGUIEntryData* row : m_displayRows) {
            CSongInfo* s = SongOf(row);
            if (s == song)
                break;
            if (s && !s->IsExcludedFromDatabase()) {
                answer = s;
                break;
            }
        }
    } else {
        for (CGUIEntryData* row : m_displayRows)
            if (CSongInfo* s = SongOf(row); s && !s->IsExcludedFromDatabase()) {
                answer = s;
                break;
            }
    }
    UnlockList();
    return answer;
}

CSongInfo* CGUISongContainer::GetPreviousSong(CSongInfo* song)
{
    if (!LockList())
        return nullptr;
    CSongInfo* last = nullptr;
    CSongInfo* answer = nullptr;
    bool found = false;
    for (CGUIEntryData* row : m_displayRows) {
        CSongInfo* s = SongOf(row);
        if (!s)
            continue;
        if (s == song) {
            found = true;
            answer = last;
            break;
        }
        if (!s->IsExcludedFromDatabase())
            last = s;
    }
    if (!found)
        answer = last;
    UnlockList();
    return answer;
}

bool CGUISongContainer::SelectSong(CSongInfo* song)
{
    if (!song || !LockList())
        return false;
    int index = -1;
    for (int i = 0, n = int(m_displayRows.size()); i < n && index < 0; ++i)
        if (SongOf(m_displayRows[size_t(i)]) == song)
            index = i;
    UnlockList();
    if (index < 0)
        return false;
    SelectIndex(index);
    EnsureIndexVisible(index);
    return true;
}

std::vector<CSongInfo*> CGUISongContainer::CollectSongs(bool selectedOnly)
{
    std::vector<CSongInfo*> songs;
    std::unordered_set<CSongInfo*> seen;
    if (!LockList())
        return songs;
    for (CGUIEntryData* row : selectedOnly ? m_selection : m_displayRows)
        if (CSongInfo* song = SongOf(row); song && seen.insert(song).second) {
            song->AddRef();
            songs.push_back(song);
        }
    UnlockList();
    return songs;
}

bool CGUISongContainer::AddToTrackStack(bool selectedOnly)
{
    CCrate* stack = GetLibraryScreenHooks().GetTrackStack();
    if (!stack || IsTrackStack())
        return false;
    const std::vector<CSongInfo*> songs = CollectSongs(selectedOnly);
    bool added = false;
    stack->Lock();
    for (CSongInfo* song : songs) {
        added = stack->AddSong(song, true) || added;
        song->Release();
    }
    stack->Unlock();
    stack->SetModified();
    return added;
}

void CGUISongContainer::RemoveSongFromList(CSongInfo* song)
{
    CSongList* list = GetSongList();
    if (!list || !song || !LockList())
        return;
    list->RemoveSong(song, true);
    UnlockList();
}

// ---- Keys

bool CGUISongContainer::DeleteKey(uint16_t modifiers)
{
    if (!QueryDeleteModeAnswer() && !IsTrackStack()) {
        SendAppMessage(kShowProtectLibraryMessage, 0, this);
        return true;
    }
    const int kind = GetListKind();
    if (kind == 1)
        return true;
    std::vector<CSongInfo*> songs = CollectSongs(true);
    CSongList* list = GetSongList();
    const bool control = (modifiers & (kModControl | kModCommand)) != 0;
    const bool shift = (modifiers & kModShift) != 0;
    if (control && shift) {
        SendAppMessage(kRecycleSongs, MessageValue(list), this);
    } else if ((modifiers & kModOption) || (control && kind == 0)) {
        SendAppMessage(kRemoveSongs, MessageValue(list), this);
    } else if (control || IsTrackStack()) {
        // A smart crate that does not update live keeps the songs its rules chose when it was
        // refreshed: nothing leaves it by hand. A live one lets the selected songs go.
        auto* smart = dynamic_cast<CSmartCrate*>(ShownCrate());
        if (list && !(smart && !smart->GetLiveUpdate()) && LockList()) {
            for (CSongInfo* song : songs)
                list->RemoveSong(song, true);
            UnlockList();
        }
    } else {
        SendAppMessage(kShowCtrlDeleteMessage, MessageValue(list), this);
    }
    for (CSongInfo* song : songs)
        song->Release();
    return true;
}

bool CGUISongContainer::KeyDown(uint16_t key, uint16_t modifiers, const char16_t* text)
{
    if (m_editBox)
        return CGUIEntryDataTable::KeyDown(key, modifiers, text);
    switch (key) {
    case kKeyDelete:
    case kKeyForwardDelete:
        return DeleteKey(modifiers);
    case kKeyReveal:
        if (CSongInfo* song = GetCurrentSong(); song && song->GetPath())
            platform::RevealInFileManager(Utf8(song->GetPath()));
        return true;
    case kKeyOpen:
        // Only a regular file the library reads as a song: xdg-open of other files (scripts,
        // .desktop files) could run code.
        if (CSongInfo* song = GetCurrentSong(); song && song->GetPath() && !song->IsUnsupported() && !song->IsMissing())
            platform::OpenPathWithDefaultApp(Utf8(song->GetPath()));
        return true;
    case kKeyTrackStack:
        return AddToTrackStack(true);
    default:
        return CGUIEntryDataTable::KeyDown(key, modifiers, text);
    }
}

bool CGUISongContainer::CharInput(char16_t character, uint16_t modifiers, const char16_t* text)
{
    if (CGUIEntryDataTable::CharInput(character, modifiers, text))
        return true;
    return TypeToFind(text);
}

// ---- Mouse

bool CGUISongContainer::MouseDown(const GUIPoint* point, uint32_t modifiers)
{
    bool taken = false;
    if (point && LockList()) {
        if (!(m_header && m_header->HitTest(point)) && !m_editBox) {
            taken = OpenLabelColourPicker(point, modifiers);
            if (!taken)
                taken = SelectFromStatusCell(point);
        }
        UnlockList();
    }
    if (taken)
        return true;
    return CGUIEntryDataTable::MouseDown(point, modifiers);
}

bool CGUISongContainer::OpenLabelColourPicker(const GUIPoint* point, uint32_t modifiers)
{
    if (!m_colourPicker)
        return false;
    CBigRect cell;
    if (CellAt(point, nullptr, &cell) != kColumnPlayedDot)
        return false;
    const int index = IndexAt(point);
    CGUIEntryData* row = GetDisplayRow(index);
    if (!SongOf(row))
        return false;
    if (!row->IsSelected())
        SelectIndex(index);
    int x = cell.right, y = cell.bottom;
    m_colourPicker->SetPosition(x, y);
    const int w = m_colourPicker->GetPopupRect().Width();
    const int h = m_colourPicker->GetPopupRect().Height();
    if (y + h > m_view.bottom)
        y = m_view.bottom - h;
    if (x + w > m_view.right)
        x = m_view.right - w;
    m_colourPicker->SetPosition(x, y);
    m_colourPicker->MouseDown(point, modifiers);
    return true;
}

bool CGUISongContainer::SelectFromStatusCell(const GUIPoint* point)
{
    if (CellAt(point, nullptr, nullptr) != kColumnStatusIcons)
        return false;
    const int index = IndexAt(point);
    CGUIEntryData* row = GetDisplayRow(index);
    if (!row)
        return false;
    if (!row->IsSelected())
        SelectIndex(index);
    return true;
}

void CGUISongContainer::UpdateHoverStatus()
{
    if (!m_view.EnclosesPoint(m_lastMouse) || (m_header && m_header->HitTest(&m_lastMouse)))
        return;
    CGUIEntryData* row = RowAt(&m_lastMouse);
    if (!row)
        return;
    const int cell = CellAt(&m_lastMouse, nullptr, nullptr);
    int wanted = kColumnStatusIcons;
    if (m_viewMode == 2 || m_viewMode == 3)
        wanted = GetListKind() == 0 ? kColumnPlayedDot : kColumnPosition;
    if (cell != wanted)
        return;
    CSongInfo* song = SongOf(row);
    if (!song)
        return;
    m_hoverSong = song;
    char16_t text[2048];
    text[0] = 0;
    if (song->IsMissing())
        WStrPrintf(text, 2048, u"This track could not be found here: %S", song->GetPath() ? song->GetPath() : u"");
    else if (song->IsCorrupt() && song->GetCorruptMessage())
        WStrPrintf(text, 2048, u"%S", song->GetCorruptMessage());
    else if (song->IsUnsupported() && song->GetUnsupportedMessage() && song->GetUnsupportedMessage()[0])
        WStrPrintf(text, 2048, u"%S", song->GetUnsupportedMessage());
    else if (song->IsReadOnly())
        WStrPrintf(text, 2048, u"This track is read only");
    else if (song->IsBeatGridLocked())
        WStrPrintf(text, 2048, u"This tracks Beatgrid is locked");
    if (text[0])
        SetStatusBarText(text, true, 1000, 1000);
}

void CGUISongContainer::EnsureRowVisible(CGUIEntryData* row)
{
    uint8_t centre = 0;
    SendAppMessage(kGetCenterOnSelectedSong, MessageValue(&centre), this);
    ScrollRowIntoView(row, centre != 0);
}

void CGUISongContainer::EnsureIndexVisible(int index)
{
    uint8_t centre = 0;
    SendAppMessage(kGetCenterOnSelectedSong, MessageValue(&centre), this);
    ScrollIndexIntoView(index, centre != 0);
}

// ---- Messages

bool CGUISongContainer::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kSongColorChanged:
        if (sender != m_colourPicker.get())
            return false;
        ApplyLabelColour(true, true);
        return true;
    case kGetDefaultColumns: {
        auto* list = MessageObject<CContainerList>(value);
        if (!list || !m_model)
            return false;
        CContainerList* own = m_model->GetColumns();
        own->Lock();
        for (const CContainerLinked* node = own->GetHeadNode(); node; node = node->GetNext()) {
            auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
            if (!list->Find(column)) {
                column->AddRef();
                list->AddTail(column);
            }
        }
        own->Unlock();
        return true;
    }
    case kUpdatedSongInfo:
    case kChangedSongInfo:
        // A song's texts changed: the next key reads its rows again (every row, when the message
        // names no song), and the columns fit the new texts (a tag or a length read after the row
        // was listed).
        if (m_searchCache && value && m_searchCache->edited.size() < kMaxEditedSongs)
            m_searchCache->edited.push_back(MessageObject<CSongInfo>(value));
        else
            DropSearchCache();
        ForgetSearches();
        InvalidateColumnFit();
        return false;
    case kImportFinished:
        DropSearchCache();
        if (!m_importSeen) {
            ProcessPending();
            SelectIndex(0);
            m_importSeen = true;
        }
        FitColumnWidths();
        ApplyColumnSource();
        if (IsMainLibraryList())
            m_sortDue = true;
        return false;
    case kPopupLibraryEditConfirmationYes:
    case kPopupLibraryEditConfirmationNo:
        if (m_confirmKind == 0)
            return false;
        AnswerConfirmation(message == kPopupLibraryEditConfirmationYes);
        return true;
    case kUpdateVisiblePlaylists:
        // The analysis filled in lengths or tempos: the columns fit them.
        InvalidateColumnFit();
        SetDirty(true);
        return false;
    case kArtDrop:
        if (IsVisible() && !IsTrackStack() && value)
            ApplyAlbumArt(MessageObject<const CWideString>(value)->GetString(), nullptr, true);
        return false;
    case kAlbumArtReady:
        // Only a visible row of that song is drawn again; the next redraws cover the others.
        if (value && IsVisible() && IsSongVisible(MessageObject<CSongInfo>(value)))
            SetDirty(true);
        return false;
    case kBrowseWindowClosed:
        if (m_browseFilterEnabled) {
            m_browseRows.reset();
            m_browseFilterChanged = true;
        }
        return false;
    case kChangedLibraryLayoutMode:
        SetViewMode(int(value));
        return false;
    case kCustomCrateColumnsButton:
        ApplyColumnSource();
        return false;
    default:
        return CGUIEntryDataTable::Receive(message, value, sender);
    }
}
