#pragma once
// The playing history's records: CSongReviewEntry (one played track: a copy of the song's fields
// plus its play data), CSongReviewSession (one history session: its own fields and its entries in
// play order) and CSongReviewPeriod (an age bracket, "today" to "previous years", grouping sessions
// in the history view). All are CEntry records in the library fields, so the history is shown,
// sorted and exported through the same table model as the library.
//
// Ownership: a session holds one reference on each of its entries; a period references none of its
// sessions. Records that are posted about are held by the post until it is delivered.
// Thread: records carry no lock beyond their field store; sessions and periods are read and changed
// under the history manager's table lock (the "Locked" forms take it) or on the main thread.

#include "foundation/wide_string.h"
#include "metadata/song_entry_data.h"

#include <cstdint>
#include <vector>

class CSongInfo;
class CSongReviewManager;

// History fields (library field ids).
enum SongReviewField : int {
    kReviewId = 1,
    kReviewPath = 2,
    kReviewTitle = 6,
    kReviewArtist = 7,
    kReviewBpm = 15,
    kReviewStart = 28,
    kReviewEnd = 29,
    kReviewDeck = 31,
    kReviewOffline = 39,
    kReviewPeriodName = 40,
    kReviewSessionName = 41,
    kReviewCollapsed = 42,
    kReviewSessionStart = 43,
    kReviewSessionEnd = 44,
    kReviewPlayTime = 45,
    kReviewSessionComment = 47,
    kReviewSessionId = 48,
    kReviewNotes = 49,
    kReviewPlayed = 50,
    kReviewRecentlyPlayed = 52,
    kReviewEntryEdited = 53,
    kReviewSessionEdited = 54,
    kReviewApplication = 57,
    kReviewVersion = 58,
    kReviewUtcOffset = 59,
    kReviewResetPending = 60,
    kReviewLastEntryId = 61,
    kReviewAccountId = 62,
    kReviewHardware = 63,
};

class CSongReviewEntry : public CSongEntryData {
public:
    CSongReviewEntry() = default;
    // Copies every library field of the song.
    explicit CSongReviewEntry(CSongInfo* song);

    // With a manager whose history journal is loaded: sends kWriteSongReviewEntryUpdated and lets the
    // manager stamp the edit.
    void OnFieldChanged(int id, const void* value, bool notify) override;
    // The field shown in a table column: the song title (6) for the session-name column 41.
    virtual int GetColumnField(int column);
    // Deck (31): "offline" when field 39 is set, "left" for 1, "right" for 2, else the number, null
    // without a deck; BPM (15): its text when present and not 0, else ""; any other field: its text.
    virtual const char16_t* GetDisplayText(int field);

    bool IsSubmitted() const { return m_submitted; }
    void SetSubmitted(bool submitted) { m_submitted = submitted; }
    void SetManager(CSongReviewManager* manager) { m_manager = manager; }
    CSongReviewManager* GetManager() const { return m_manager; }

    int32_t GetInt(int field);
    bool HasField(int field) { return GetRaw(field) != nullptr; }
    void SetInt(int field, int32_t value, bool notify) { SetData(field, &value, notify); }
    void SetFlag(int field, bool value, bool notify)
    {
        uint8_t byte = value ? 1 : 0;
        SetData(field, &byte, notify);
    }
    bool GetFlag(int field);

private:
    CSongReviewManager* m_manager = nullptr;
    bool m_submitted = false;
};

class CSongReviewSession : public CEntry {
public:
    explicit CSongReviewSession(CSongReviewManager* manager = nullptr);
    // Releases every entry still listed.
    ~CSongReviewSession() override;

    CSongReviewManager* GetManager() const { return m_manager; }
    void SetManager(CSongReviewManager* manager) { m_manager = manager; }

    // Entries in play order.
    int GetEntryCount() const { return int(m_entries.size()); }
    CSongReviewEntry* GetEntryAt(int index) const;
    CSongReviewEntry* GetFirstEntry() const { return GetEntryAt(0); }
    CSongReviewEntry* GetLastEntry() const { return m_entries.empty() ? nullptr : m_entries.back(); }
    CSongReviewEntry* GetNextEntry(CSongReviewEntry* entry) const;
    CSongReviewEntry* GetPreviousEntry(CSongReviewEntry* entry) const;
    bool ContainsEntry(CSongReviewEntry* entry) const;
    const std::vector<CSongReviewEntry*>& GetEntries() const { return m_entries; }

    // The session name (field 41) with \ / : * ? " < > | replaced by hyphens, as a file name.
    // Returns: false (and no text) when the name is absent or empty.
    bool GetExportName(CWideString* name);

    // Opens the session: start time, time zone, application, today's date as name; loaded, one use.
    void Start();
    // Closes it: end time and play time; each deck's last entry without an end time gets one and is
    // marked played (so is its song in the library); gives back the use of Start.
    void End();
    // Field 43, or now when absent.
    int GetStartTime();
    bool IsEnded() { return GetRaw(kReviewSessionEnd) != nullptr; }
    bool IsOpen() const { return m_open; }

    // A new entry copying the song, with the next id, now as start, appended. Returns: the entry.
    CSongReviewEntry* AddSongEntry(CSongInfo* song);
    // Adopt an entry (the session takes a reference): session id, last entry id, posted as added.
    void AppendEntry(CSongReviewEntry* entry);
    // After `after`; a null `after` puts the entry first.
    void InsertEntryAfter(CSongReviewEntry* entry, CSongReviewEntry* after);
    // An entry read from a file: appended silently; the last entry id and the manager's counter rise.
    void AddLoadedEntry(CSongReviewEntry* entry);
    void RaiseLastEntryId(int id);
    int GetLastEntryId();

    // The raw value of `field` of the last entry on deck `deck` (searched from the end), or null.
    const void* GetDeckEntryField(int deck, int field);
    CSongReviewEntry* GetDeckLastEntry(int deck);
    void SetEntryField(CSongReviewEntry* entry, int field, const void* value);
    void SetDeckEntryField(int deck, int field, const void* value);
    void SetEntryFieldAt(int index, int field, const void* value);
    void SetLastEntryField(int field, const void* value);

    // Unlinks, tells the view (and with `notify` the journal), stamps the edit, releases the entry.
    void RemoveEntry(CSongReviewEntry* entry, bool notify);
    // Only unlinks; the caller receives the session's reference.
    void DetachEntry(CSongReviewEntry* entry);
    void DeleteEntries();
    // Appends every entry of `entries` (taking over their references) and sets loaded.
    void AdoptEntries(std::vector<CSongReviewEntry*>* entries);
    void UnloadEntries();

    void AcquireEntries();
    void ReleaseEntries();
    void AcquireEntriesForWrite();
    void ReleaseEntriesForWrite();
    int GetLoadCount() const { return m_loadCount; }
    bool IsUnloaded() const { return !m_loaded; }
    bool IsLoaded() const { return m_loaded; }

    void SetCollapsed(bool collapsed);
    void SetCollapsedLocked(bool collapsed);
    bool IsCollapsed();
    void ToggleCollapsed();
    bool IsShown() const { return m_shown; }
    void SetShown(bool shown) { m_shown = shown; }
    bool IsShowPending() const { return m_showPending; }
    void SetShowPending(bool pending) { m_showPending = pending; }

    void OnFieldChanged(int id, const void* value, bool notify) override;
    // The session field shown in a column: 41 for 6, 45 for 10, 47 for 17, 43 for 28, 44 for 29,
    // none (0) for 7, 8 and 15, otherwise the column's field.
    virtual int GetColumnField(int column);

    int32_t GetInt(int field);
    void SetInt(int field, int32_t value, bool notify) { SetData(field, &value, notify); }

private:
    void AdoptEntryAt(CSongReviewEntry* entry, size_t index);
    void SetCollapsedSteps(bool collapsed);
    void Hide();
    void Show();
    void Post(int message, CReferenceCounter* record);

    CSongReviewManager* m_manager;
    std::vector<CSongReviewEntry*> m_entries;
    int32_t m_loadCount = 0;
    bool m_loaded = false;
    bool m_shown = false;
    bool m_showPending = false;
    bool m_open = false;
};

class CSongReviewPeriod : public CEntry {
public:
    // The bracket of `age` (seconds; negative counts as 0); the name chooses "tonight" or "last
    // night" when the local time of day of `now` is from 18:00 to 06:00.
    CSongReviewPeriod(int age, int now);

    // The bracket of an age: bounds from the table (null outputs: nothing).
    static void GetPeriodBounds(int age, int32_t* upper, int32_t* lower);
    // The name of the bracket with this upper bound.
    static const char16_t* GetPeriodName(int32_t upper, int now);

    bool Contains(int age) const { return m_lower <= age && age <= m_upper; }
    int32_t GetUpperBound() const { return m_upper; }
    int32_t GetLowerBound() const { return m_lower; }
    void AddSession(CSongReviewSession* session) { m_sessions.push_back(session); }
    void RemoveSession(CSongReviewSession* session);
    bool HasSession(CSongReviewSession* session) const;
    int GetSessionCount() const { return int(m_sessions.size()); }
    CSongReviewSession* GetFirstSession() const { return m_sessions.empty() ? nullptr : m_sessions.front(); }
    CSongReviewSession* GetNextSession(CSongReviewSession* session) const;

    // Stores field 42 and posts kSongReviewPeriodCollapsed or kSongReviewPeriodExpanded.
    virtual void SetCollapsed(bool collapsed);
    virtual void ToggleCollapsed();
    virtual bool IsCollapsed();

private:
    int32_t m_upper = 0;
    int32_t m_lower = 0;
    std::vector<CSongReviewSession*> m_sessions;
};
