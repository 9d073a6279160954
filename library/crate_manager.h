#pragma once
// CCrateManager: the one owner of every crate. It keeps the flat crate list (subcrates included, in
// tree order after a sort: each parent followed by its descendants) and the built-in "Track Stack",
// creates crates by full name ("A%%B%%C" makes A, B under A and C under B), makes "crate %d" names,
// checks moves in the crate tree, and applies song removals and replacements to every list.
// Thread: main, except the look-ups and creations that the drive threads make while loading. Every
// walk of the crate list takes the list lock, then the manager lock; a crate's own lock is taken
// inside that order, never the other way round.

#include "bus/message_dispatcher.h"
#include "foundation/wide_string.h"
#include "library/directory_reader.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CCrate;
class CDatabaseManager;
class CSmartCrate;
class CSmartCrateManager;
class CSongInfo;
class CSongReviewSession;
class CContainerList;
class CSongList;

// One place of a song: the list and the index of the song's entry in it.
struct SongListPlace {
    CSongList* list;
    int position;
};

// One item dropped on the crate list: a song file (with its song when the drag carried one), a
// folder, or a playlist file.
struct CrateDropItem {
    enum Kind { kSong, kFolder, kPlaylist };
    int kind = kSong;
    CWideString path;
    CSongInfo* song = nullptr;
};

class CCrateManager : public CMessageReceiver {
public:
    static constexpr int kMaxNewCrates = 999;

    CCrateManager();
    ~CCrateManager() override;
    CCrateManager(const CCrateManager&) = delete;
    CCrateManager& operator=(const CCrateManager&) = delete;

    // The database manager the crates use (the process-wide one when not set).
    void SetDatabaseManager(CDatabaseManager* manager) { m_database = manager; }
    // The manager that refreshes the user's smart crates (the process-wide one when not set).
    void SetSmartCrateManager(CSmartCrateManager* manager) { m_smartManager = manager; }
    CSmartCrateManager* GetSmartCrateManager();

    void Lock();
    void Unlock();
    // A copy of the crate list (tree order after a sort).
    std::vector<CCrate*> CopyCrateList();
    int GetCrateCount();
    bool CrateExists(const CWideString& fullName);
    CCrate* FindCrate(const CWideString& fullName);
    // The name itself when free, else the name followed by " 1", " 2", ... (the first free one).
    CWideString MakeUniqueName(const CWideString& name);
    // The crate of the full name, made with every missing ancestor. Null for an empty name.
    CCrate* GetOrCreateCrate(const CWideString& fullName);
    // A new top-level crate "crate N" with the lowest free N of 1..999; null when all are taken.
    CCrate* NewCrate(bool announceReorder);
    // Crates made of a drop: a folder becomes a crate of its last path component that its scan fills,
    // a playlist a crate of its file name (less the last four characters) that it is imported into
    // (a taken or empty name: a new "crate N"); the songs of the drop go together into one new
    // "crate N", which is saved. Posts kChangedCrates, then kReorderedCrates with the songs' crate.
    // Returns: the songs' crate (null when the drop held no song that could be made).
    CCrate* CreateCratesFromDrop(const std::vector<CrateDropItem>& items);
    // A crate of a history session: named after the session's export name (made unique, so a crate
    // of that name is never touched; "%%" in it builds subcrates; an unnamed session gets a new
    // "crate N"), holding the songs of the session's entries in play order: the played ones, and the
    // unplayed ones too while the history shows them. An entry whose song is neither in the library
    // nor on disk any more is left out; the session itself is not changed. Posts kReorderedCrates
    // with the crate. The call takes its own use of the session's entries; when they are not in
    // memory yet, the session waits for kReviewSessionLoadUpdate and the crate is made then.
    // Returns: true when the crate was made now; false when the session waits (or is null, or no
    // crate could be made).
    bool CreateCrateFromSession(CSongReviewSession* session);
    // Sessions waiting for their entries.
    int GetPendingSessionCount();
    // The smart crate of the name (never split at "%%"), made at the top level and handed to the smart
    // crate manager when missing. Null for an empty name or when a plain crate has the name.
    CSmartCrate* GetOrCreateSmartCrate(const CWideString& name);
    // A new smart crate "crate N" (the lowest free N of 1..999); null when all are taken.
    CSmartCrate* NewSmartCrate(bool announceReorder);
    // The built-in smart crates (not persistent, not in the crate list).
    CSmartCrate* GetAllAudio() { return m_allAudio.get(); }
    CSmartCrate* GetAllVideos() { return m_allVideos.get(); }
    // Empties the built-in smart crates and stops their listening (at exit).
    void ResetBuiltInSmartCrates();
    // Takes the crate out of the list, deletes its subcrates and files, and destroys it.
    void DeleteCrate(CCrate* crate);
    // The plain crates that hold songs now (taken before a drive goes).
    std::vector<CCrate*> CollectFilledCrates();
    // After a drive went: each crate of `filled` that is empty now, has no subcrates and whose file no
    // listed drive of `database` keeps leaves the list with the drive. Its files stay where they are,
    // so it comes back when the drive does.
    void ForgetEmptiedCrates(const std::vector<CCrate*>& filled, CDatabaseManager* database);
    bool CanMoveCrate(CCrate* crate, CCrate* newParent);
    bool MoveCrateUnder(CCrate* crate, CCrate* newParent);
    // Right after `other` in the list (at the head for null).
    bool MoveCrateAfter(CCrate* crate, CCrate* other);
    void SortCrates();
    // The recorder's finished recording goes into the crate "Recorded".
    void AddRecordedSong(CSongInfo* song);

    void RemoveSongsFromAllLists(CContainerList* songs, bool notify);
    void RemoveSongFromAllLists(CSongInfo* song);
    void ReplaceSongInAllLists(CSongInfo* oldSong, CSongInfo* newSong);
    void ClearAllLists();
    int CountListsWithSong(CSongInfo* song);
    // Every place of the song: the crates holding it in list order, then the Track Stack.
    std::vector<SongListPlace> FindSongInLists(CSongInfo* song);
    bool IsSongInAnyCrate(CSongInfo* song);

    bool GetShowSubcrateSongs() const { return m_showSubcrateSongs; }
    void SetShowSubcrateSongs(bool show);
    // Crates being loaded; the decks' jog catch-up pauses meanwhile.
    void SetLoading(bool loading);
    bool IsLoading() const { return m_loading.load() > 0; }
    void IncrementCrateCount() { ++m_crateCount; }
    void DecrementCrateCount();
    int GetCrateCountForReport() const { return m_crateCount.load(); }
    CCrate* GetTrackStack() { return m_trackStack.get(); }

    // A folder scan's song goes into the crate of that full name (made when missing); a smart crate
    // of that name takes none (its rules choose its songs). Returns: whether the song was added.
    bool AddSongToCrate(const CWideString& fullName, CSongInfo* song);

    // kRemoveCrate, kReorderedCrates, kSortCrates, kReplaceSong, kWriteCrateOrder,
    // kWriteCrateCollapsedStates, kStartExiting; while sessions wait, kReviewSessionLoadUpdate
    // (their crates are made, then kChangedCrates is posted) and kReviewSessionLoadingComplete (the
    // waiting sessions are given up).
    bool Receive(int message, intptr_t value, void* sender) override;

    static constexpr const char16_t* kRecordedCrate = u"Recorded";
    static constexpr const char* kDropCycleText = "You can't move the crate to be a subcrate of itself";
    static constexpr const char* kDropClashText =
        "You can't drop the crate here because a crate with the same name already exists";
    static constexpr const char* kNameTooLongText = "You can't drop the crate here because its name would be too long";
    static constexpr const char* kNameJoinText =
        "You can't drop the crate here because a % at the edge of a name would join it to its parent's";
    // The last refusal text of CanMoveCrate (for the status bar).
    std::string GetLastRefusal() const { return m_lastRefusal; }

private:
    // Calls `each` with every crate and the Track Stack (and, with `builtInSmartCrates`, "All Audio..."
    // and "All Videos..."), each under its own lock (a list that cannot be locked is passed over),
    // while the crate list is locked. Defined where it is used.
    template <class Each>
    void ForEachListLocked(Each each, bool builtInSmartCrates = false);
    CCrate* MakeCrate(const CWideString& fullName);
    CCrate* FindLocked(const CWideString& fullName);
    void Announce(int message, intptr_t value);
    void TakeOut(CCrate* crate);
    CCrate* FillCrateFromSession(CSongReviewSession* session);
    void ListenForSessions(bool listen);

    std::recursive_mutex m_listLock;
    std::recursive_mutex m_managerLock;
    std::vector<CCrate*> m_crates;  // owned
    std::unique_ptr<CCrate> m_trackStack;
    std::unique_ptr<CSmartCrate> m_allAudio;
    std::unique_ptr<CSmartCrate> m_allVideos;
    CSmartCrateManager* m_smartManager = nullptr;
    CDatabaseManager* m_database = nullptr;
    bool m_showSubcrateSongs = true;
    std::atomic<int> m_loading{0};
    std::atomic<int> m_crateCount{0};
    std::string m_lastRefusal;
    // Sessions waiting for their entries: one reference and one use of the entries each; a session
    // dropped twice waits twice.
    std::mutex m_pendingLock;
    std::vector<CSongReviewSession*> m_pendingSessions;
    bool m_listeningForSessions = false;
};

// The one crate manager of the application (null before start-up and after exit).
extern CCrateManager* gCrateManager;
