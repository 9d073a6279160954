#pragma once
// CSongReviewManager: the history manager. The table model of the history view (rows are sessions
// and entries) and the owner of every history session and of the periods that group them by age. It
// opens and ends sessions, adds played tracks to the open session, marks entries played, hides
// unplayed entries, hands out record ids from one counter (sessions and entries share it, so an id
// names one record), and brokers the loading and unloading of session entries through a history
// database journal when one is attached. The application attaches the journal of the library
// folder's drive (drive_container.h), so the history survives a quit: the manager queues every
// session and entry change the records announce (kWriteSongReview...) into that journal.
//
// Ownership: the manager holds one reference on each session and owns its periods.
// Thread: every history structure is guarded by the table lock of the CEntryDataTable base; the
// "Locked" operations take it, the others expect the caller to hold it or to run on the main thread.
// Lock order: table lock, then the journal's sessions lock. Messages arrive on the main thread.

#include "bus/message_dispatcher.h"
#include "library/entry_data_table.h"
#include "library/song_review.h"

#include <vector>

class CSongReviewDatabaseJournal;

class CSongReviewManager : public CEntryDataTable, public CMessageReceiver {
public:
    CSongReviewManager();
    ~CSongReviewManager() override;

    // "period" (fixed) and "name"; the reset set adds start time, end time, playtime, deck, notes.
    void SetDefaultColumns() override;
    void ResetColumns() override;
    bool Receive(int message, intptr_t value, void* sender) override;

    // ---- Sessions (creation order)
    int GetSessionCount() const { return int(m_sessions.size()); }
    CSongReviewSession* GetSessionAt(int index) const;
    CSongReviewSession* GetSessionAtLocked(int index);
    int GetSessionCountLocked();
    CSongReviewSession* GetFirstSession() const { return GetSessionAt(0); }
    CSongReviewSession* GetLastSession() const { return m_sessions.empty() ? nullptr : m_sessions.back(); }
    CSongReviewSession* GetNextSession(CSongReviewSession* session) const;
    CSongReviewSession* GetPreviousSession(CSongReviewSession* session) const;
    // Searched from the end.
    CSongReviewSession* FindSessionById(int id) const;
    CSongReviewSession* FindSessionByStartTime(int time) const;
    // The last session when it has no end time, else null.
    CSongReviewSession* GetOpenSession() const;
    CSongReviewSession* GetOpenSessionLocked();
    CSongReviewSession* GetPeriodFirstSession(CSongReviewPeriod* period) const;
    CSongReviewSession* GetPeriodNextSession(CSongReviewPeriod* period, CSongReviewSession* session) const;
    int GetPeriodCount() const { return int(m_periods.size()); }
    CSongReviewPeriod* GetPeriodAt(int index) const;
    // The period holding the session, or null.
    CSongReviewPeriod* FindPeriodOf(CSongReviewSession* session) const;

    // A new session with the next id whose session file does not exist yet, now as last edit and
    // the name of the hardware connected now (asked of the library's hooks); added.
    CSongReviewSession* CreateSession();
    CSongReviewSession* CreateSessionLocked();
    // A new session, started and expanded.
    CSongReviewSession* StartNewSession();
    CSongReviewSession* StartNewSessionLocked();
    // Ends the open session (if any) and posts kSessionEnding.
    void EndCurrentSession();
    // Takes a reference; raises the counter to the session's id; assigns a period; posts added.
    void AddSession(CSongReviewSession* session);
    void AddSessionLocked(CSongReviewSession* session);
    // The same without posting (a loader posts itself).
    void AddLoadedSession(CSongReviewSession* session);
    void RemoveSession(CSongReviewSession* session);
    void RemoveSessionLocked(CSongReviewSession* session);
    void AssignPeriod(CSongReviewSession* session);
    void RemoveSessionFromPeriod(CSongReviewSession* session);

    // ---- Entries
    // Opens a session when none is open, then adds the song. Returns: the new entry.
    CSongReviewEntry* AddSongToOpenSession(CSongInfo* song);
    int NextId() { return ++m_idCounter; }
    int GetIdCounter() const { return m_idCounter; }
    // When id is at least the counter, the counter becomes id + 1.
    void NoteEntryId(int id);
    void AppendEntryToSession(CSongReviewSession* session, CSongReviewEntry* entry);
    void AppendEntryToSessionLocked(CSongReviewSession* session, CSongReviewEntry* entry);
    void RemoveEntry(CSongReviewEntry* entry);
    void RemoveEntryLocked(CSongReviewEntry* entry);
    // The session holding the entry, or null.
    CSongReviewSession* FindSessionOf(CSongReviewEntry* entry) const;
    void TouchEntry(CSongReviewEntry* entry);
    void TouchEntryLocked(CSongReviewEntry* entry);
    void SetEntryPlayed(CSongReviewEntry* entry, bool played);
    // On the open session, deck number index + 1.
    void SetDeckEntryField(int deckIndex, int field, const void* value);
    // Returns: true when a session is open (`*value` may still be null).
    bool GetDeckEntryField(int deckIndex, int field, const void** value);
    void SetOpenSessionLastEntryField(int field, const void* value);
    void ClearRecentlyPlayed(CSongReviewSession* session);
    void ClearAllRecentlyPlayed();

    // ---- Entry loading (nothing without a journal)
    void LoadSessionEntries(CSongReviewSession* session);
    void OpenSessionFile(CSongReviewSession* session);
    void UnloadSessionEntries(CSongReviewSession* session);
    void CloseSessionFile(CSongReviewSession* session);
    void AcquireSessionEntriesLocked(CSongReviewSession* session);
    void ReleaseSessionEntriesLocked(CSongReviewSession* session);
    // The session adopts the entries (without a session they are released); sends
    // kReviewSessionLoadUpdate; a pending show becomes shown.
    void OnSessionEntriesLoaded(CSongReviewSession* session, std::vector<CSongReviewEntry*>* entries);
    void OnSessionUnloaded(CSongReviewSession* session);
    void ShowSessionEntries(CSongReviewSession* session);
    void ShowSessionEntriesLocked(CSongReviewSession* session);
    void HideSessionEntries(CSongReviewSession* session);
    void HideSessionEntriesLocked(CSongReviewSession* session);

    // ---- Settings and state
    bool IsHidingUnplayed() const { return m_hideUnplayed; }
    void SetHidingUnplayed(bool hide) { m_hideUnplayed = hide; }
    void LoadSettings();
    void SaveSettings();
    bool IsJournalLoaded() const { return m_journalLoaded; }
    // Stores it; true posts kReadSongReviewJournal.
    void SetJournalLoaded(bool loaded);
    void SetJournal(CSongReviewDatabaseJournal* journal) { m_journal = journal; }
    CSongReviewDatabaseJournal* GetJournal() const { return m_journal; }
    const char16_t* GetAccountId() const { return m_accountId; }
    // Takes over a new[] text (the previous one is freed).
    void SetAccountId(char16_t* id);

    // The clock of the history (seconds since 1970 UTC); tests install their own.
    using Clock = int (*)();
    void SetClock(Clock clock) { m_clock = clock; }
    int Now() const;

private:
    void Post(int message, CReferenceCounter* record);
    // Whether something already lies at the session file path of `id` (false without a journal).
    bool IsSessionFileTaken(int id);
    void ReleaseAllLocked();

    std::vector<CSongReviewSession*> m_sessions;
    std::vector<CSongReviewPeriod*> m_periods;
    bool m_playlistsEnabled = false;
    bool m_livePlaylistsEnabled = false;
    bool m_journalLoaded = false;
    int32_t m_idCounter = 0;
    bool m_hideUnplayed = true;
    CSongReviewDatabaseJournal* m_journal = nullptr;
    char16_t* m_accountId = nullptr;
    bool m_showLivePopup = true;
    bool m_showPlaylistPopup = true;
    Clock m_clock = nullptr;
};
