/*
 * Keeps a history of played songs as sessions of entries, and sorts sessions by age into named
 * periods. Start stamps a session and holds its entries in memory, AddSongEntry appends songs, the
 * field setters update the latest entry of a deck, and End closes entries still without an end
 * time and gives the hold back. A load count shared by the Acquire and Release methods decides
 * when the manager loads or unloads entries or opens or closes the session file. Changes leave as
 * application messages; those that record field changes wait until the manager reports its journal
 * loaded.
 */
#include "library/song_review.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/version_info.h"
#include "deck/deck_manager.h"
#include "foundation/date_text.h"
#include "library/database_manager.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <string>
#include <cstring>
#include <ctime>

namespace {

// An absent field reads as 0, so callers for whom 0 and absent differ test GetRaw or HasField
// first. The bytes are copied because the raw pointer need not be aligned for an int32_t.
int32_t ReadInt(CEntry* entry, int field)
{
    const void* raw = entry->GetRaw(field);
    int32_t value = 0;
    if (raw)
        std::memcpy(&value, raw, sizeof value);
    return value;
}

// Only the lowest bit of the first byte counts; an absent field reads as false.
bool ReadFlag(CEntry* entry, int field)
{
    const void* raw = entry->GetRaw(field);
    return raw && (*static_cast<const uint8_t*>(raw) & 1) != 0;
}

// Times come from the manager's clock when there is one, so the stamps of its sessions and entries
// share one source; a session without a manager falls back to the system time.
int NowOf(CSongReviewManager* manager) { return manager ? manager->Now() : GetUnixTime(); }

const char16_t kProductName[] = u"Vorlan DJ nuvio";

}  // namespace

// ---- CSongReviewEntry

CSongReviewEntry::CSongReviewEntry(CSongInfo* song) : CSongEntryData(song) {}

// Silent until a manager is attached and its journal is loaded, so fields filled in before
// SetManager cause no write message.
void CSongReviewEntry::OnFieldChanged(int, const void*, bool)
{
    if (!m_manager || !m_manager->IsJournalLoaded())
        return;
    SendAppMessage(kWriteSongReviewEntryUpdated, reinterpret_cast<intptr_t>(this), this);
    m_manager->TouchEntry(this);
}

// Entries and sessions share columns: where a session shows its name, an entry shows its title.
int CSongReviewEntry::GetColumnField(int column) { return column == kReviewSessionName ? kReviewTitle : column; }

// The offline flag wins over the deck number. Without it, a missing deck gives null, decks 1 and 2
// get words, and other numbers fall back to the stored text. A BPM that is absent or 0 shows as
// empty text, not as "0".
const char16_t* CSongReviewEntry::GetDisplayText(int field)
{
    if (field == kReviewDeck) {
        if (ReadFlag(this, kReviewOffline))
            return u"offline";
        if (!GetRaw(kReviewDeck))
            return nullptr;
        int deck = ReadInt(this, kReviewDeck);
        if (deck == 1)
            return u"left";
        if (deck == 2)
            return u"right";
        return GetText(kReviewDeck);
    }
    if (field == kReviewBpm) {
        if (GetRaw(kReviewBpm) && ReadInt(this, kReviewBpm) != 0)
            return GetText(kReviewBpm);
        return u"";
    }
    return GetText(field);
}

int32_t CSongReviewEntry::GetInt(int field) { return ReadInt(this, field); }

bool CSongReviewEntry::GetFlag(int field) { return ReadFlag(this, field); }

// ---- CSongReviewSession

CSongReviewSession::CSongReviewSession(CSongReviewManager* manager) : m_manager(manager) {}

CSongReviewSession::~CSongReviewSession() { DeleteEntries(); }

int32_t CSongReviewSession::GetInt(int field) { return ReadInt(this, field); }

// The message carries the record only as an integer, so the record is passed a second time as the
// object to hold until delivery.
void CSongReviewSession::Post(int message, CReferenceCounter* record)
{
    PostAppMessageHolding(message, reinterpret_cast<intptr_t>(record), this, record);
}

CSongReviewEntry* CSongReviewSession::GetEntryAt(int index) const
{
    return index >= 0 && index < int(m_entries.size()) ? m_entries[index] : nullptr;
}

// Null both for the last entry and for one the session does not hold.
CSongReviewEntry* CSongReviewSession::GetNextEntry(CSongReviewEntry* entry) const
{
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    return it == m_entries.end() || it + 1 == m_entries.end() ? nullptr : *(it + 1);
}

CSongReviewEntry* CSongReviewSession::GetPreviousEntry(CSongReviewEntry* entry) const
{
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    return it == m_entries.end() || it == m_entries.begin() ? nullptr : *(it - 1);
}

bool CSongReviewSession::ContainsEntry(CSongReviewEntry* entry) const
{
    return entry && std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
}

// Turns the session name into a usable file name. Returns false, with `name` untouched, when there
// is no text or nowhere to put it.
bool CSongReviewSession::GetExportName(CWideString* name)
{
    const char16_t* text = GetText(kReviewSessionName);
    if (!text || !*text || !name)
        return false;
    // The name leaves room for " <n>" and the extension within a file name's 255 bytes.
    constexpr size_t kMaxNameBytes = 200;
    std::u16string copy;
    size_t bytes = 0;
    for (const char16_t* p = text; *p;) {
        // Reading p[1] stays in bounds: p[0] is not the terminator, so p[1] is at worst the
        // terminator itself.
        const bool pair = p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
        const size_t units = pair ? 2 : 1;
        // Width in UTF-8 bytes, since the limit is in bytes and the text is UTF-16.
        const size_t width = pair ? 4 : (p[0] < 0x80 ? 1 : (p[0] < 0x800 ? 2 : 3));
        // Stops before the character that would cross the limit, so a surrogate pair is kept whole
        // or dropped whole. With three-byte characters, 66 take 198 bytes and the 67th would make
        // 201, so 66 remain.
        if (bytes + width > kMaxNameBytes)
            break;
        bytes += width;
        char16_t c = p[0];
        switch (c) {
        case u'\\':
        case u'/':
        case u':':
        case u'*':
        case u'?':
        case u'"':
        case u'<':
        case u'>':
        case u'|':
            c = u'-';
            break;
        default:
            // Line breaks and other control characters become spaces.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                c = u' ';
            break;
        }
        // A leading dot would hide the file.
        if (c == u'.' && copy.empty())
            c = u'-';
        copy += c;
        if (pair)
            copy += p[1];
        p += units;
    }
    *name = CWideString(copy.c_str());
    return true;
}

// Counts its own hold and sets m_loaded directly instead of calling AcquireEntries, which would
// ask the manager to load entries for a session that is only beginning. End returns this hold.
void CSongReviewSession::Start()
{
    m_open = true;
    int now = NowOf(m_manager);
    SetInt(kReviewSessionStart, now, false);
    SetInt(kReviewUtcOffset, GetTimeZoneOffset(), false);
    SetInt(kReviewSessionEdited, now, false);
    SetText(kReviewApplication, kProductName, false);
    SetInt(kReviewVersion, int32_t(GetVersionInfo().GetNumber()), false);
    SetText(kReviewSessionName, FormatDate(now).GetString(), true);
    ++m_loadCount;
    m_loaded = true;
    PostAppMessage(kUpdateSongReviewList, 0, this);
}

// Clearing m_open first matters: the SetEntryField calls below then neither reset the submitted
// mark nor post a live submission. The final ReleaseEntries must stay last, because it may unload
// the entries the loop works on.
void CSongReviewSession::End()
{
    m_open = false;
    int now = NowOf(m_manager);
    SetInt(kReviewSessionEnd, now, false);
    SetInt(kReviewSessionEdited, now, false);
    if (GetRaw(kReviewSessionStart))
        SetInt(kReviewPlayTime, now - GetInt(kReviewSessionStart), true);
    for (int deck = 1; deck <= CDeckManager::kDeckCount; ++deck) {
        CSongReviewEntry* entry = GetDeckLastEntry(deck);
        // An entry that already has an end time was closed earlier and keeps its values.
        if (!entry || entry->HasField(kReviewEnd))
            continue;
        int32_t end = now;
        uint8_t one = 1;
        // Going through SetEntryField also derives the entry's play time from its start.
        SetEntryField(entry, kReviewEnd, &end);
        SetEntryField(entry, kReviewPlayed, &one);
        SetEntryField(entry, kReviewRecentlyPlayed, &one);
        const char16_t* path = entry->GetText(kReviewPath);
        if (path && gDatabaseManager) {
            if (CSongInfo* song = gDatabaseManager->FindSongInfo(path))
                song->SetPlayed(true);
        }
    }
    ReleaseEntries();
}

// A session without a start time answers the current time, so its age comes out as zero.
int CSongReviewSession::GetStartTime()
{
    return GetRaw(kReviewSessionStart) ? GetInt(kReviewSessionStart) : NowOf(m_manager);
}

// The reference taken here belongs to the session and is given back by RemoveEntry or
// DeleteEntries. Id and start time are set before the manager is attached, so OnFieldChanged stays
// quiet for them; the session id follows once it is attached. Without a manager the id is 0.
CSongReviewEntry* CSongReviewSession::AddSongEntry(CSongInfo* song)
{
    auto* entry = new CSongReviewEntry(song);
    entry->AddRef();
    int id = m_manager ? m_manager->NextId() : 0;
    entry->SetInt(kReviewId, id, false);
    entry->SetInt(kReviewStart, NowOf(m_manager), false);
    entry->SetManager(m_manager);
    entry->SetInt(kReviewSessionId, GetId(), true);
    RaiseLastEntryId(id);
    m_entries.push_back(entry);
    Post(kSongReviewEntryAdded, entry);
    return entry;
}

void CSongReviewSession::AppendEntry(CSongReviewEntry* entry) { AdoptEntryAt(entry, m_entries.size()); }

void CSongReviewSession::InsertEntryAfter(CSongReviewEntry* entry, CSongReviewEntry* after)
{
    // Without an entry to follow the new one opens the session; an entry the session does not hold
    // puts it at the end.
    size_t index = 0;
    if (after) {
        auto it = std::find(m_entries.begin(), m_entries.end(), after);
        index = it == m_entries.end() ? m_entries.size() : size_t(it - m_entries.begin()) + 1;
    }
    AdoptEntryAt(entry, index);
}

// Takes a reference of its own, so the caller keeps its own, and overwrites the entry's session id
// with this session's. An index past the end is clamped to the end.
void CSongReviewSession::AdoptEntryAt(CSongReviewEntry* entry, size_t index)
{
    if (!entry)
        return;
    entry->AddRef();
    entry->SetManager(m_manager);
    entry->SetInt(kReviewSessionId, GetId(), true);
    RaiseLastEntryId(entry->GetId());
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(std::min(index, m_entries.size())), entry);
    Post(kSongReviewEntryAdded, entry);
}

// For entries read back from storage: unlike AdoptEntryAt it posts no message and leaves the
// stored session id alone, but it reports the entry id to the manager.
void CSongReviewSession::AddLoadedEntry(CSongReviewEntry* entry)
{
    if (!entry)
        return;
    entry->AddRef();
    entry->SetManager(m_manager);
    m_entries.push_back(entry);
    RaiseLastEntryId(entry->GetId());
    if (m_manager)
        m_manager->NoteEntryId(entry->GetId());
}

// The stored id only grows, except that an absent value or -1, meaning no entry yet, is replaced.
// With 7 stored, id 5 changes nothing and id 9 stores 9.
void CSongReviewSession::RaiseLastEntryId(int id)
{
    if (!GetRaw(kReviewLastEntryId) || GetInt(kReviewLastEntryId) == -1 || GetInt(kReviewLastEntryId) < id)
        SetInt(kReviewLastEntryId, id, false);
}

int CSongReviewSession::GetLastEntryId() { return GetRaw(kReviewLastEntryId) ? GetInt(kReviewLastEntryId) : -1; }

// Latest means nearest the end of the list, not the newest start time. The HasField test keeps
// entries without a deck, which would read as 0, from matching deck 0.
CSongReviewEntry* CSongReviewSession::GetDeckLastEntry(int deck)
{
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if ((*it)->HasField(kReviewDeck) && (*it)->GetInt(kReviewDeck) == deck)
            return *it;
    }
    return nullptr;
}

// Null does not tell a deck without entries from an entry that lacks the field.
const void* CSongReviewSession::GetDeckEntryField(int deck, int field)
{
    CSongReviewEntry* entry = GetDeckLastEntry(deck);
    return entry ? entry->GetRaw(field) : nullptr;
}

// `value` points to the raw bytes of the field. Setting the end time also derives the play time:
// start 1000 and end 1240 give 240 seconds. If the start is not positive or the end lies before
// it, the play time is left as it was.
void CSongReviewSession::SetEntryField(CSongReviewEntry* entry, int field, const void* value)
{
    if (!entry)
        return;
    entry->SetData(field, value, true);
    if (field == kReviewEnd && entry->HasField(kReviewStart) && entry->HasField(kReviewEnd)) {
        int32_t start = entry->GetInt(kReviewStart);
        int32_t end = entry->GetInt(kReviewEnd);
        if (start > 0 && end >= start)
            entry->SetInt(kReviewPlayTime, end - start, true);
    }
    // While the session is open, a change to an entry makes it count as unsubmitted again, and
    // marking it played posts it for live submission.
    if (m_open) {
        entry->SetSubmitted(false);
        if (field == kReviewPlayed && value && (*static_cast<const uint8_t*>(value) & 1))
            Post(kUpdateLiveSubmission, entry);
    }
}

void CSongReviewSession::SetDeckEntryField(int deck, int field, const void* value)
{
    CSongReviewEntry* entry = GetDeckLastEntry(deck);
    if (!entry)
        return;
    SetEntryField(entry, field, value);
    entry->OnFieldChanged(field, value, true);
}

void CSongReviewSession::SetEntryFieldAt(int index, int field, const void* value)
{
    SetEntryField(GetEntryAt(index), field, value);
}

void CSongReviewSession::SetLastEntryField(int field, const void* value)
{
    SetEntryField(GetLastEntry(), field, value);
}

// Releases nothing: the session's reference passes to the caller, as RemoveEntry relies on.
void CSongReviewSession::DetachEntry(CSongReviewEntry* entry)
{
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it != m_entries.end())
        m_entries.erase(it);
}

// The entry leaves the list before the messages go out, so receivers find a session without it,
// and the reference is released only after them because they carry a bare pointer. `notify`
// governs just the write message.
void CSongReviewSession::RemoveEntry(CSongReviewEntry* entry, bool notify)
{
    if (!ContainsEntry(entry))
        return;
    DetachEntry(entry);
    SendAppMessage(kSongReviewEntryRemoved, reinterpret_cast<intptr_t>(entry), this);
    if (notify)
        SendAppMessage(kWriteSongReviewEntryRemoved, reinterpret_cast<intptr_t>(entry), this);
    SetInt(kReviewSessionEdited, NowOf(m_manager), false);
    entry->Release();
}

void CSongReviewSession::DeleteEntries()
{
    std::vector<CSongReviewEntry*> entries;
    // Empties the member first, so code reached from a Release finds no half-released list.
    entries.swap(m_entries);
    for (CSongReviewEntry* entry : entries)
        entry->Release();
}

// The references move from the caller's vector to the session, hence no AddRef here and the clear
// afterwards. A null vector still marks the session loaded, with nothing added.
void CSongReviewSession::AdoptEntries(std::vector<CSongReviewEntry*>* entries)
{
    if (entries) {
        for (CSongReviewEntry* entry : *entries) {
            entry->SetManager(m_manager);
            m_entries.push_back(entry);
        }
        entries->clear();
    }
    m_loaded = true;
}

// The removal message must come before DeleteEntries, while the entries it concerns still exist.
void CSongReviewSession::UnloadEntries()
{
    SendAppMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(this), this);
    DeleteEntries();
    m_loaded = false;
}

// Only the first holder triggers the load; later ones just raise the count. Each call needs one
// ReleaseEntries.
void CSongReviewSession::AcquireEntries()
{
    if (m_loadCount++ == 0 && m_manager)
        m_manager->LoadSessionEntries(this);
}

// The old count decides: 2 to 1 does nothing, 1 to 0 unloads, and an extra call at 0 stays at 0
// without unloading again.
void CSongReviewSession::ReleaseEntries()
{
    int before = m_loadCount;
    m_loadCount = std::max(0, m_loadCount - 1);
    if (before == 1 && m_manager)
        m_manager->UnloadSessionEntries(this);
}

// Uses the same count as AcquireEntries, so the file is opened only if nobody holds the entries
// yet. Pair it with ReleaseEntriesForWrite, which closes the file where ReleaseEntries would
// unload the entries.
void CSongReviewSession::AcquireEntriesForWrite()
{
    if (m_loadCount++ == 0 && m_manager)
        m_manager->OpenSessionFile(this);
}

void CSongReviewSession::ReleaseEntriesForWrite()
{
    int before = m_loadCount;
    m_loadCount = std::max(0, m_loadCount - 1);
    if (before == 1 && m_manager)
        m_manager->CloseSessionFile(this);
}

// A show that is still pending has announced nothing, so it is cancelled without a message.
void CSongReviewSession::Hide()
{
    if (m_showPending) {
        m_shown = false;
        m_showPending = false;
    } else if (m_shown) {
        m_shown = false;
        m_showPending = false;
        SendAppMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(this), this);
    }
}

// Entries that are not loaded cannot be announced, so the wish is only noted in m_showPending.
// Calls while shown or pending do nothing.
void CSongReviewSession::Show()
{
    if (m_shown || m_showPending)
        return;
    if (!m_loaded) {
        m_showPending = true;
        m_shown = false;
    } else {
        m_showPending = false;
        m_shown = true;
        SendAppMessage(kAddSessionsEntries, reinterpret_cast<intptr_t>(this), this);
    }
}

// Does not compare with the current state: each expand takes a hold on the entries and each
// collapse returns one, so the two have to alternate. When expanding, the load is requested before
// Show, which can then announce the entries at once if they are already there.
void CSongReviewSession::SetCollapsedSteps(bool collapsed)
{
    if (collapsed) {
        ReleaseEntries();
        Hide();
    } else {
        AcquireEntries();
        Show();
    }
    uint8_t flag = collapsed ? 1 : 0;
    SetData(kReviewCollapsed, &flag, true);
    Post(collapsed ? kSongReviewSessionCollapsed : kSongReviewSessionExpanded, this);
}

void CSongReviewSession::SetCollapsed(bool collapsed) { SetCollapsedSteps(collapsed); }

// Holds the manager's lock across the whole change of load count, visibility and flag;
// SetCollapsed does the same steps without locking.
void CSongReviewSession::SetCollapsedLocked(bool collapsed)
{
    if (m_manager)
        m_manager->Lock();
    SetCollapsedSteps(collapsed);
    if (m_manager)
        m_manager->Unlock();
}

bool CSongReviewSession::IsCollapsed() { return ReadFlag(this, kReviewCollapsed); }

void CSongReviewSession::ToggleCollapsed()
{
    SetCollapsedLocked(!IsCollapsed());
    PostAppMessage(kUpdateSongReviewList, 0, this);
}

void CSongReviewSession::OnFieldChanged(int, const void*, bool)
{
    if (m_manager && m_manager->IsJournalLoaded())
        SendAppMessage(kWriteSongReviewSessionUpdated, reinterpret_cast<intptr_t>(this), this);
}

// Maps the shared columns to the session's own fields. Columns 7, 8 and 15 yield 0, and columns
// not listed are used as field numbers unchanged.
int CSongReviewSession::GetColumnField(int column)
{
    switch (column) {
    case 6:
        return kReviewSessionName;
    case 10:
        return kReviewPlayTime;
    case 17:
        return kReviewSessionComment;
    case 28:
        return kReviewSessionStart;
    case 29:
        return kReviewSessionEnd;
    case 7:
    case 8:
    case 15:
        return 0;
    default:
        return column;
    }
}

// ---- CSongReviewPeriod

namespace {

// An age range in seconds: `upper` belongs to the range, `lower` to the one before it, except for
// the 0 that starts the first.
struct Bracket {
    int32_t upper;
    int32_t lower;
    const char16_t* name;
    const char16_t* nightName;
};

// Must stay in ascending order, as the first bracket whose upper limit is not below the age wins.
// The last limit is the largest int32_t, so every age finds a bracket.
constexpr Bracket kBrackets[] = {
    {43200, 0, u"today", u"tonight"},
    {86400, 43200, u"yesterday", u"last night"},
    {604800, 86400, u"last 7 days", u"last 7 days"},
    {31536000, 604800, u"this year", u"this year"},
    {2147483647, 31536000, u"previous years", u"previous years"},
};

}  // namespace

// The name is fixed at construction: a period built by day keeps its day name into the night.
CSongReviewPeriod::CSongReviewPeriod(int age, int now)
{
    GetPeriodBounds(age, &m_upper, &m_lower);
    SetText(kReviewPeriodName, GetPeriodName(m_upper, now), false);
}

// A negative age, from a time ahead of the clock, counts as 0. Age 43200 is still in the first
// bracket, 43201 in the second; 100000 gives upper 604800 and lower 86400.
void CSongReviewPeriod::GetPeriodBounds(int age, int32_t* upper, int32_t* lower)
{
    if (!upper || !lower)
        return;
    if (age < 0)
        age = 0;
    for (const Bracket& bracket : kBrackets) {
        if (age <= bracket.upper) {
            *upper = bracket.upper;
            *lower = bracket.lower;
            return;
        }
    }
}

// `upper` serves as the key and must equal a bracket's limit exactly; otherwise the name of the
// oldest bracket is returned. If the local time cannot be determined, the day name is used.
const char16_t* CSongReviewPeriod::GetPeriodName(int32_t upper, int now)
{
    // Night while the user's local time of day is from 18:00 to 06:00.
    const time_t t = time_t(now);
    struct tm local = {};
    // Hour 5 is still night and hour 6 is day.
    const bool night = localtime_r(&t, &local) && (local.tm_hour >= 18 || local.tm_hour < 6);
    for (const Bracket& bracket : kBrackets) {
        if (bracket.upper == upper)
            return night ? bracket.nightName : bracket.name;
    }
    return kBrackets[4].name;
}

// Drops the pointer from the list without releasing the session; one that is not held is ignored.
void CSongReviewPeriod::RemoveSession(CSongReviewSession* session)
{
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it != m_sessions.end())
        m_sessions.erase(it);
}

bool CSongReviewPeriod::HasSession(CSongReviewSession* session) const
{
    return std::find(m_sessions.begin(), m_sessions.end(), session) != m_sessions.end();
}

CSongReviewSession* CSongReviewPeriod::GetNextSession(CSongReviewSession* session) const
{
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    return it == m_sessions.end() || it + 1 == m_sessions.end() ? nullptr : *(it + 1);
}

// Unlike collapsing a session, this touches no load count or visibility of the sessions inside; it
// stores the flag and posts the news.
void CSongReviewPeriod::SetCollapsed(bool collapsed)
{
    uint8_t flag = collapsed ? 1 : 0;
    SetData(kReviewCollapsed, &flag, false);
    PostAppMessageHolding(collapsed ? kSongReviewPeriodCollapsed : kSongReviewPeriodExpanded,
                          reinterpret_cast<intptr_t>(this), this, this);
}

void CSongReviewPeriod::ToggleCollapsed()
{
    SetCollapsed(!IsCollapsed());
    PostAppMessage(kUpdateSongReviewList, 0, this);
}

bool CSongReviewPeriod::IsCollapsed() { return ReadFlag(this, kReviewCollapsed); }
