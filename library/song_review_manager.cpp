/*
 * Keeps the table of review sessions, groups them into periods by age and carries changes between
 * the sessions, the app's message bus and the history journal. A song message ends up in the open
 * session, which is started when there is none; changes come back as write messages that Receive
 * queues on the journal. Entries are loaded and dropped through journal queues, whose results
 * return through OnSessionEntriesLoaded and OnSessionUnloaded. Sessions, periods and the id
 * counter are shared under the manager's lock: plain methods expect the caller to hold it, while
 * the Locked forms take it themselves, except ReleaseAllLocked.
 */
#include "library/song_review_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "foundation/date_text.h"
#include "foundation/preferences.h"
#include "foundation/wstr.h"
#include "library/library_hooks.h"
#include "library/song_review_journal.h"
#include "metadata/song_info.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

// The constructor and the destructor both walk this table, so a message added here is registered
// and unregistered together. It also needs a case in Receive, or it falls to the default and does
// nothing.
constexpr int kMessages[] = {kAddSongToReviewList,
                             kEntryDataColumnWidthChanged,
                             kEntryDataColumnPositionChanged,
                             kEnablePlaylists,
                             kEnableLivePlaylists,
                             kClearRecentlyPlayed,
                             kStartExiting,
                             kWriteSongReviewSessionUpdated,
                             kWriteSongReviewSessionRemoved,
                             kWriteSongReviewEntryUpdated,
                             kWriteSongReviewEntryRemoved};

}  // namespace

CSongReviewManager::CSongReviewManager()
{
    ResetColumns();
    // The columns are set up first because the sort column is one that ResetColumns adds.
    SetSortColumn(kReviewStart);
    for (int message : kMessages)
        RegisterForAppMessage(message, this);
    LoadSettings();
}

CSongReviewManager::~CSongReviewManager()
{
    // Unregistering comes before anything is freed, so no message is delivered to a manager that
    // is partly torn down.
    for (int message : kMessages)
        UnregisterFromAppMessage(message, this);
    delete[] m_accountId;
    m_accountId = nullptr;
    int one = 1;
    SetPreferenceInt(u"history_columns", one, 0);
    Lock();
    ReleaseAllLocked();
    Unlock();
}

// Expects the lock to be held already, unlike the other Locked methods. It sends the removal
// messages for the display but no write messages, so the history files keep every session released
// here.
void CSongReviewManager::ReleaseAllLocked()
{
    std::vector<CSongReviewSession*> sessions;
    // Swapping the list out first means a receiver that asks the manager during the loop finds no
    // sessions, rather than ones about to be released.
    sessions.swap(m_sessions);
    for (CSongReviewSession* session : sessions) {
        SendAppMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), this);
        SendAppMessage(kSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), this);
        // Sessions and entries can outlive the manager through references held elsewhere, so their
        // pointers back to it are cleared before the list's reference is given up.
        session->SetManager(nullptr);
        for (CSongReviewEntry* entry : session->GetEntries())
            entry->SetManager(nullptr);
        session->Release();
    }
    std::vector<CSongReviewPeriod*> periods;
    periods.swap(m_periods);
    for (CSongReviewPeriod* period : periods) {
        SendAppMessage(kSongReviewPeriodRemoved, reinterpret_cast<intptr_t>(period), this);
        period->Release();
    }
}

// Edit stamps and period ages all take their time from here, so a clock set in m_clock replaces
// the system time for both.
int CSongReviewManager::Now() const { return m_clock ? m_clock() : GetUnixTime(); }

void CSongReviewManager::Post(int message, CReferenceCounter* record)
{
    // The record is passed twice: as the value receivers get, and as the object the posted message
    // holds until it is delivered.
    PostAppMessageHolding(message, reinterpret_cast<intptr_t>(record), this, record);
}

// ---- Columns

void CSongReviewManager::SetDefaultColumns()
{
    AddColumnWithWidth(kReviewPeriodName, 100, false);
    SetColumnOptional(kReviewPeriodName, false);
    AddColumnWithWidth(kReviewSessionName, 250, false);
}

void CSongReviewManager::ResetColumns()
{
    // The period and session name columns are added first, so they come before the others.
    SetDefaultColumns();
    AddColumnWithWidth(kReviewStart, 250, false);
    AddColumnWithWidth(kReviewEnd, 250, false);
    AddColumnWithWidth(kReviewPlayTime, 250, false);
    AddColumnWithWidth(kReviewDeck, 100, false);
    AddColumnWithWidth(kReviewNotes, 250, false);
}

// ---- Messages

bool CSongReviewManager::Receive(int message, intptr_t value, void*)
{
    // Returning false leaves a message open to other receivers. That is why exit and the write
    // messages return false even after they were acted on here.
    switch (message) {
    case kAddSongToReviewList:
        AddSongToOpenSession(MessageObject<CSongInfo>(value));
        return true;
    case kEntryDataColumnWidthChanged:
    case kEntryDataColumnPositionChanged:
        // The manager does not write the column itself: width and position changes are passed on
        // as one column message carrying the same value.
        SendAppMessage(kWriteSongReviewColumnUpdated, value, this);
        return true;
    case kEnablePlaylists:
        m_playlistsEnabled = value != 0;
        // Live playlists show only when both switches are on. With live on and playlists off this
        // sends 0; turning playlists on later sends 1, because the live switch was remembered.
        SendAppMessage(kDisplayLivePlaylists, m_playlistsEnabled && m_livePlaylistsEnabled, this);
        return true;
    case kEnableLivePlaylists:
        m_livePlaylistsEnabled = value != 0;
        // While playlists are off the display is already off, so the new state is only stored and
        // takes effect at the next kEnablePlaylists.
        if (m_playlistsEnabled)
            SendAppMessage(kDisplayLivePlaylists, m_livePlaylistsEnabled, this);
        return true;
    case kClearRecentlyPlayed:
        ClearAllRecentlyPlayed();
        return true;
    case kStartExiting:
        // The session is ended while the journal can still take the change; settings are saved
        // here and not in the destructor.
        EndCurrentSession();
        SaveSettings();
        return false;
    // Changes reach the history files as appended records (others hear them too).
    case kWriteSongReviewSessionUpdated:
    case kWriteSongReviewSessionRemoved:
        if (m_journal && value) {
            auto* session = reinterpret_cast<CSongReviewSession*>(value);
            // The record is queued before the session's file is deleted. The message kind decides
            // whether it is a write or a removal record.
            m_journal->QueueSession(session, message == kWriteSongReviewSessionUpdated);
            if (message == kWriteSongReviewSessionRemoved)
                m_journal->DeleteSessionFile(session);
        }
        return false;
    case kWriteSongReviewEntryUpdated:
    case kWriteSongReviewEntryRemoved:
        if (m_journal && value)
            m_journal->QueueEntry(reinterpret_cast<CSongReviewEntry*>(value), message == kWriteSongReviewEntryUpdated);
        return false;
    default:
        return false;
    }
}

// ---- Session access

CSongReviewSession* CSongReviewManager::GetSessionAt(int index) const
{
    // An index out of range gives null, so a caller may walk upward until null comes back.
    return index >= 0 && index < int(m_sessions.size()) ? m_sessions[index] : nullptr;
}

CSongReviewSession* CSongReviewManager::GetSessionAtLocked(int index)
{
    // The lock covers only the lookup, and no reference is added for the caller.
    Lock();
    CSongReviewSession* session = GetSessionAt(index);
    Unlock();
    return session;
}

int CSongReviewManager::GetSessionCountLocked()
{
    Lock();
    // The count can change as soon as the lock is released, so a loop over it must still expect
    // null from GetSessionAtLocked.
    int count = GetSessionCount();
    Unlock();
    return count;
}

CSongReviewSession* CSongReviewManager::GetNextSession(CSongReviewSession* session) const
{
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    // The not-found test has to come first, since stepping past the end iterator is invalid. An
    // unknown session and the last one both give null.
    return it == m_sessions.end() || it + 1 == m_sessions.end() ? nullptr : *(it + 1);
}

CSongReviewSession* CSongReviewManager::GetPreviousSession(CSongReviewSession* session) const
{
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    return it == m_sessions.end() || it == m_sessions.begin() ? nullptr : *(it - 1);
}

CSongReviewSession* CSongReviewManager::FindSessionById(int id) const
{
    // The search runs from the newest session back, so if two sessions had the same id the later
    // one would be returned.
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it) {
        if ((*it)->GetId() == id)
            return *it;
    }
    return nullptr;
}

CSongReviewSession* CSongReviewManager::FindSessionByStartTime(int time) const
{
    for (CSongReviewSession* session : m_sessions) {
        // The raw field is tested first, so a session without a start time is never matched,
        // whatever time is asked for.
        if (session->GetRaw(kReviewSessionStart) && session->GetInt(kReviewSessionStart) == time)
            return session;
    }
    return nullptr;
}

CSongReviewSession* CSongReviewManager::GetOpenSession() const
{
    // Only the last session in the list can count as open; an earlier one that was never ended is
    // not considered.
    CSongReviewSession* last = GetLastSession();
    return last && !last->IsEnded() ? last : nullptr;
}

CSongReviewSession* CSongReviewManager::GetOpenSessionLocked()
{
    Lock();
    CSongReviewSession* session = GetOpenSession();
    Unlock();
    return session;
}

CSongReviewSession* CSongReviewManager::GetPeriodFirstSession(CSongReviewPeriod* period) const
{
    return period ? period->GetFirstSession() : nullptr;
}

CSongReviewSession* CSongReviewManager::GetPeriodNextSession(CSongReviewPeriod* period,
                                                             CSongReviewSession* session) const
{
    return period ? period->GetNextSession(session) : nullptr;
}

CSongReviewPeriod* CSongReviewManager::GetPeriodAt(int index) const
{
    return index >= 0 && index < int(m_periods.size()) ? m_periods[index] : nullptr;
}

CSongReviewPeriod* CSongReviewManager::FindPeriodOf(CSongReviewSession* session) const
{
    for (CSongReviewPeriod* period : m_periods) {
        if (period->HasSession(session))
            return period;
    }
    return nullptr;
}

// ---- Session life

bool CSongReviewManager::IsSessionFileTaken(int id)
{
    if (!m_journal)
        return false;
    // Named as the journal names session files.
    CWideString path;
    // The folder string already ends in a separator, so id 7 gives "7.session" inside it. This
    // must stay in step with the journal's own naming, or taken ids would go unnoticed.
    path.Format(u"%S%d.session", m_journal->GetSessionsFolder().GetString(), id);
    char* name = WStrToUTF8(path.GetString());
    struct stat info;
    // lstat looks at the name itself, so even a link whose target is gone counts as taken. A
    // failed call counts as not taken.
    const bool taken = name && lstat(name, &info) == 0;
    delete[] name;
    return taken;
}

CSongReviewSession* CSongReviewManager::CreateSession()
{
    auto* session = new CSongReviewSession(this);
    // A session file whose session the history database does not hold (the database was lost, read
    // only in part or restored from an older copy while the Sessions folder stayed) keeps its id: a
    // new session must not write its entries over those plays. The file is left as it is.
    int id = NextId();
    while (IsSessionFileTaken(id))
        id = NextId();
    // The id must be set before AddSession, which reads it to keep the id counter ahead.
    session->SetInt(kReviewId, id, true);
    session->SetInt(kReviewSessionEdited, Now(), true);
    // A missing or empty hardware name leaves the field unset instead of storing empty text.
    if (const char16_t* hardware = GetLibraryHooks().GetHardwareName(); hardware && *hardware)
        session->SetText(kReviewHardware, hardware, true);
    AddSession(session);
    return session;
}

CSongReviewSession* CSongReviewManager::CreateSessionLocked()
{
    Lock();
    CSongReviewSession* session = CreateSession();
    Unlock();
    return session;
}

CSongReviewSession* CSongReviewManager::StartNewSession()
{
    CSongReviewSession* session = CreateSession();
    session->Start();
    if (m_journal) {
        m_journal->LockSessions();
        // CreateSessionJournal is called under the sessions lock, taken after the manager's lock
        // as the lock order demands. Marking the journal dirty matters because Save writes only
        // dirty journals.
        m_journal->CreateSessionJournal(session)->SetDirty(true);
        m_journal->UnlockSessions();
    }
    session->SetCollapsed(false);
    return session;
}

CSongReviewSession* CSongReviewManager::StartNewSessionLocked()
{
    Lock();
    CSongReviewSession* session = StartNewSession();
    Unlock();
    return session;
}

void CSongReviewManager::EndCurrentSession()
{
    Lock();
    CSongReviewSession* session = GetOpenSession();
    if (session) {
        session->End();
        PostAppMessageHolding(kSessionEnding, reinterpret_cast<intptr_t>(session), this, session);
    }
    Unlock();
}

// Adds a session without announcing it or its entries, though a period created for it is still
// announced. AddSession builds on this and posts the added messages.
void CSongReviewManager::AddLoadedSession(CSongReviewSession* session)
{
    if (!session)
        return;
    // This is the list's own reference; RemoveSession or ReleaseAllLocked gives it back.
    session->AddRef();
    session->SetManager(this);
    m_sessions.push_back(session);
    // Keeps the counter above every id added: with the counter at 10, a session with id 41 moves
    // it to 42, while one with id 5 leaves it alone.
    if (session->GetId() >= m_idCounter)
        m_idCounter = session->GetId() + 1;
    AssignPeriod(session);
}

void CSongReviewManager::AddSession(CSongReviewSession* session)
{
    if (!session)
        return;
    AddLoadedSession(session);
    Post(kSongReviewSessionAdded, session);
    for (CSongReviewEntry* entry : session->GetEntries())
        Post(kSongReviewEntryAdded, entry);
}

void CSongReviewManager::AddSessionLocked(CSongReviewSession* session)
{
    Lock();
    AddSession(session);
    Unlock();
}

// Does nothing for a session that is not in the list, so the list's reference cannot be released
// twice.
void CSongReviewManager::RemoveSession(CSongReviewSession* session)
{
    auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end())
        return;
    m_sessions.erase(it);
    SendAppMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), this);
    SendAppMessage(kSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), this);
    RemoveSessionFromPeriod(session);
    // The write message goes out while the session still has its id and entries, since Receive
    // uses it to queue the removal and delete the file. Before the journal is loaded no removal is
    // recorded.
    if (m_journalLoaded)
        SendAppMessage(kWriteSongReviewSessionRemoved, reinterpret_cast<intptr_t>(session), this);
    session->SetShown(false);
    session->DeleteEntries();
    session->SetManager(nullptr);
    // Giving up the list's reference comes last, because it may free the session.
    session->Release();
}

void CSongReviewManager::RemoveSessionLocked(CSongReviewSession* session)
{
    Lock();
    RemoveSession(session);
    Unlock();
}

void CSongReviewManager::AssignPeriod(CSongReviewSession* session)
{
    int now = Now();
    // A start time ahead of the clock counts as age 0: start 1000 at time 900 gives -100, raised
    // to 0, so the session lands in the newest period.
    int age = std::max(0, now - session->GetStartTime());
    for (CSongReviewPeriod* period : m_periods) {
        if (period->Contains(age)) {
            period->AddSession(session);
            return;
        }
    }
    // No period covers this age, so one is made from it. The list holds a reference, and only a
    // period that covers age 0 starts expanded.
    auto* period = new CSongReviewPeriod(age, now);
    period->AddRef();
    if (!period->Contains(0))
        period->SetCollapsed(true);
    else
        period->SetCollapsed(false);
    m_periods.push_back(period);
    Post(kSongReviewPeriodAdded, period);
    period->AddSession(session);
}

void CSongReviewManager::RemoveSessionFromPeriod(CSongReviewSession* session)
{
    for (auto it = m_periods.begin(); it != m_periods.end(); ++it) {
        CSongReviewPeriod* period = *it;
        if (!period->HasSession(session))
            continue;
        period->RemoveSession(session);
        if (period->GetSessionCount() == 0) {
            SendAppMessage(kSongReviewPeriodRemoved, reinterpret_cast<intptr_t>(period), this);
            // The period is taken out of the list before its release, and the method returns at
            // once because the erase invalidates the iterator.
            m_periods.erase(it);
            period->Release();
        }
        return;
    }
}

// ---- Entries

CSongReviewEntry* CSongReviewManager::AddSongToOpenSession(CSongInfo* song)
{
    if (!song)
        return nullptr;
    // One lock spans finding or starting the session and adding the entry, so two songs arriving
    // together cannot each start a session. The unlocked StartNewSession is used because the lock
    // is already held.
    Lock();
    CSongReviewSession* session = GetOpenSession();
    if (!session)
        session = StartNewSession();
    CSongReviewEntry* entry = session->AddSongEntry(song);
    Unlock();
    return entry;
}

void CSongReviewManager::NoteEntryId(int id)
{
    // Entries and sessions draw on one counter. With it at 50, entry id 120 moves it to 121, and
    // id 30 changes nothing.
    if (id >= m_idCounter)
        m_idCounter = id + 1;
}

void CSongReviewManager::AppendEntryToSession(CSongReviewSession* session, CSongReviewEntry* entry)
{
    if (session && entry)
        session->AppendEntry(entry);
}

void CSongReviewManager::AppendEntryToSessionLocked(CSongReviewSession* session, CSongReviewEntry* entry)
{
    Lock();
    AppendEntryToSession(session, entry);
    Unlock();
}

CSongReviewSession* CSongReviewManager::FindSessionOf(CSongReviewEntry* entry) const
{
    for (CSongReviewSession* session : m_sessions) {
        if (session->ContainsEntry(entry))
            return session;
    }
    return nullptr;
}

void CSongReviewManager::RemoveEntry(CSongReviewEntry* entry)
{
    // An entry that belongs to no session is ignored. The journal-loaded state is passed along, as
    // RemoveSession also checks it before recording a removal.
    if (CSongReviewSession* session = FindSessionOf(entry))
        session->RemoveEntry(entry, m_journalLoaded);
}

void CSongReviewManager::RemoveEntryLocked(CSongReviewEntry* entry)
{
    Lock();
    RemoveEntry(entry);
    Unlock();
}

void CSongReviewManager::TouchEntry(CSongReviewEntry* entry)
{
    CSongReviewSession* session = FindSessionOf(entry);
    if (!session)
        return;
    // One time is read for both stamps, so the entry and its session carry the same edit time.
    int now = Now();
    entry->SetInt(kReviewEntryEdited, now, false);
    session->SetInt(kReviewSessionEdited, now, true);
}

void CSongReviewManager::TouchEntryLocked(CSongReviewEntry* entry)
{
    Lock();
    TouchEntry(entry);
    Unlock();
}

void CSongReviewManager::SetEntryPlayed(CSongReviewEntry* entry, bool played)
{
    if (!entry)
        return;
    entry->SetFlag(kReviewPlayed, played, true);
    // The submitted mark is cleared before the update is posted, so the receiver sees the entry as
    // not yet submitted with its new played state.
    entry->SetSubmitted(false);
    Post(kUpdateLiveSubmission, entry);
}

void CSongReviewManager::SetDeckEntryField(int deckIndex, int field, const void* value)
{
    Lock();
    // Callers count decks from 0 and sessions from 1, so index 0 becomes deck 1. Without an open
    // session nothing is stored, and none is started.
    if (CSongReviewSession* session = GetOpenSession())
        session->SetDeckEntryField(deckIndex + 1, field, value);
    Unlock();
}

bool CSongReviewManager::GetDeckEntryField(int deckIndex, int field, const void** value)
{
    Lock();
    CSongReviewSession* session = GetOpenSession();
    if (session && value)
        *value = session->GetDeckEntryField(deckIndex + 1, field);
    Unlock();
    // True means only that a session is open; the value itself may still be null. Without an open
    // session the caller's variable is left untouched.
    return session != nullptr;
}

void CSongReviewManager::SetOpenSessionLastEntryField(int field, const void* value)
{
    Lock();
    if (CSongReviewSession* session = GetOpenSession())
        session->SetLastEntryField(field, value);
    Unlock();
}

void CSongReviewManager::ClearRecentlyPlayed(CSongReviewSession* session)
{
    if (!session)
        return;
    for (CSongReviewEntry* entry : session->GetEntries()) {
        // Entries without the flag are skipped, so they are not marked as changed.
        if (entry->GetFlag(kReviewRecentlyPlayed))
            entry->SetFlag(kReviewRecentlyPlayed, false, true);
    }
}

void CSongReviewManager::ClearAllRecentlyPlayed()
{
    Lock();
    for (CSongReviewSession* session : m_sessions) {
        // Entries not in memory take the reset when they are read: also those whose load still waits.
        if (session->GetLoadCount() < 1 || session->IsUnloaded()) {
            uint8_t one = 1;
            session->SetData(kReviewResetPending, &one, true);
        }
        if (session->GetLoadCount() >= 1) {
            // The extra acquire keeps the entries in memory during the pass, and must be matched
            // by the release.
            session->AcquireEntries();
            ClearRecentlyPlayed(session);
            session->ReleaseEntries();
        }
    }
    Unlock();
    PostAppMessage(kUpdateSongReviewList, 0, this);
}

// ---- Entry loading

void CSongReviewManager::LoadSessionEntries(CSongReviewSession* session)
{
    // Only queues the load: the entries arrive later through OnSessionEntriesLoaded. Without a
    // journal nothing is queued.
    if (m_journal && session)
        m_journal->QueueSessionLoadLocked(session);
}

void CSongReviewManager::OpenSessionFile(CSongReviewSession* session)
{
    // Under the sessions lock like every other queue change: the drive's thread flushes meanwhile.
    if (m_journal && session)
        m_journal->QueueSessionLoadLocked(session);
}

void CSongReviewManager::UnloadSessionEntries(CSongReviewSession* session)
{
    if (m_journal && session)
        m_journal->QueueSessionUnloadLocked(session);
}

void CSongReviewManager::CloseSessionFile(CSongReviewSession* session)
{
    if (m_journal && session)
        m_journal->QueueSessionUnloadLocked(session);
}

void CSongReviewManager::AcquireSessionEntriesLocked(CSongReviewSession* session)
{
    Lock();
    if (session)
        session->AcquireEntries();
    Unlock();
}

void CSongReviewManager::ReleaseSessionEntriesLocked(CSongReviewSession* session)
{
    Lock();
    if (session)
        session->ReleaseEntries();
    Unlock();
}

void CSongReviewManager::OnSessionEntriesLoaded(CSongReviewSession* session, std::vector<CSongReviewEntry*>* entries)
{
    if (session) {
        session->AdoptEntries(entries);
    } else if (entries) {
        // With no session to adopt them, the entries are released here, and the list is cleared so
        // the caller keeps no stale pointers.
        for (CSongReviewEntry* entry : *entries)
            entry->Release();
        entries->clear();
    }
    SendAppMessage(kReviewSessionLoadUpdate, reinterpret_cast<intptr_t>(session), this);
    // Completes a ShowSessionEntries call that came before the entries were in memory. If
    // HideSessionEntries ran in between, the pending mark is gone and nothing is shown.
    if (session && session->IsShowPending()) {
        SendAppMessage(kAddSessionsEntries, reinterpret_cast<intptr_t>(session), this);
        session->SetShown(true);
        session->SetShowPending(false);
    }
}

void CSongReviewManager::OnSessionUnloaded(CSongReviewSession* session)
{
    if (session)
        session->UnloadEntries();
}

void CSongReviewManager::ShowSessionEntries(CSongReviewSession* session)
{
    // Showing twice must not announce the entries twice, so a session already shown or waiting is
    // left alone.
    if (!session || session->IsShown() || session->IsShowPending())
        return;
    if (session->IsUnloaded()) {
        // Nothing is announced and no load is queued here; the mark lets OnSessionEntriesLoaded
        // finish the job.
        session->SetShowPending(true);
        session->SetShown(false);
    } else {
        session->SetShowPending(false);
        session->SetShown(true);
        SendAppMessage(kAddSessionsEntries, reinterpret_cast<intptr_t>(session), this);
    }
}

void CSongReviewManager::ShowSessionEntriesLocked(CSongReviewSession* session)
{
    Lock();
    ShowSessionEntries(session);
    Unlock();
}

void CSongReviewManager::HideSessionEntries(CSongReviewSession* session)
{
    if (!session)
        return;
    // A pending session was never announced, so cancelling needs no removal message; a shown one
    // does.
    if (session->IsShowPending()) {
        session->SetShown(false);
        session->SetShowPending(false);
    } else if (session->IsShown()) {
        session->SetShown(false);
        session->SetShowPending(false);
        SendAppMessage(kRemoveSessionsEntries, reinterpret_cast<intptr_t>(session), this);
    }
}

void CSongReviewManager::HideSessionEntriesLocked(CSongReviewSession* session)
{
    Lock();
    HideSessionEntries(session);
    Unlock();
}

// ---- Settings

void CSongReviewManager::LoadSettings()
{
    int value = 0;
    // The member changes only when the read succeeds, so a preference that cannot be read leaves
    // its default in place.
    if (GetPreferenceInt(u"HIDE_UNPLAYED_TRACKS", &value, 0))
        m_hideUnplayed = value != 0;
    if (GetPreferenceInt(u"DisplayLivePopup", &value, 0))
        m_showLivePopup = value != 0;
    if (GetPreferenceInt(u"DisplayPlaylistPopup", &value, 0))
        m_showPlaylistPopup = value != 0;
}

void CSongReviewManager::SaveSettings()
{
    SetPreferenceInt(u"HIDE_UNPLAYED_TRACKS", m_hideUnplayed ? 1 : 0, 0);
    SetPreferenceInt(u"DisplayLivePopup", m_showLivePopup ? 1 : 0, 0);
    SetPreferenceInt(u"DisplayPlaylistPopup", m_showPlaylistPopup ? 1 : 0, 0);
}

void CSongReviewManager::SetJournalLoaded(bool loaded)
{
    // From here on, removals of sessions are recorded. The flag is set before the message is
    // posted, so receivers find it already true.
    m_journalLoaded = loaded;
    if (loaded)
        PostAppMessage(kReadSongReviewJournal, 0, this);
}

void CSongReviewManager::SetAccountId(char16_t* id)
{
    // The manager takes ownership of the array, which must come from new[]; null clears the id.
    delete[] m_accountId;
    m_accountId = id;
}
