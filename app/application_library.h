#pragma once
// The application's music library port over the database manager, and the library's answers to the
// lower layers: the track record's drive and record questions, the drives the foundation finds, and
// the natural text order of the field comparisons. Installed by StartApplication once the database
// manager exists and removed before it goes.
// Thread: main for the port; the song services are asked from any thread (the manager locks).

#include "app/scratch_ports.h"
#include "foundation/task.h"
#include "foundation/wide_string.h"

class CApplicationLibrary : public CScratchLibrary {
public:
    bool HasDatabase() override;
    void RemoveSong(CSongInfo* song) override;
    void RemoveAllSongs() override;
    void RescanSong(CSongInfo* song) override;
    CSongInfo* GetSongForPath(const char16_t* path) override;
    void SetMovieToolboxSupport(bool enabled) override;
    bool IsSongEnabled(CSongInfo* song) override;
    bool IsSongFromiTunes(CSongInfo* song) override;
    const char16_t* GetSongPath(CSongInfo* song) override;
    void SetTrackLooping(CSongInfo* song, bool looping) override;
    bool IsTrackLooping(CSongInfo* song) override;
    void SortCuePoints(CSongInfo* song, bool chronological) override;
    bool IsDatabaseManager(void* sender) override;
    bool HasRelocator() override;
    bool IsRelocatorRunning() override;
    void StopRelocator() override;
    void StartRelocator(const char16_t* path) override;
    void RelocateFile(const char16_t* path) override;
    bool HasiTunesTask() override;
    void SetiTunesEnabled(bool enabled) override;
    void ReloadiTunes(bool use) override;
    void ReimportiTunes() override;
    // The crates, through the crate manager (application_library_crates.cpp).
    bool HasCrateManager() override;
    void RemoveSongsFromCrates(CContainerList* songs, bool askedByOther) override;
    void RemoveSongFromCrates(CSongInfo* song) override;
    void ForgetAllSongs() override;
    void AddCrate() override;
    void SaveCrates() override;
    void ShowSubcrateTracks(bool show) override;
    // Drives whose library backup is more than a week old, by their display names (owned by the
    // drives); requesting backups marks each of them to be backed up when it is saved.
    int GetDrivesDueForBackup(const char16_t** names, int capacity) override;
    void RequestBackups() override;
    int GetDrivesWithUnseenDamage(const char16_t** names, int capacity) override;
    void AcknowledgeLibraryDamage() override;
    // The database manager's drives show their import progress on the bar.
    void SetProgressDisplay(CGUIElement* bar) override;
    // The tag-writing queue forgets the song (it is going away).
    void ForgetQueuedSong(CSongInfo* song) override;
    // ClearRecentlyPlayed clears the songs' played marks; RefreshLibrary reads every library song's
    // tags again; CreateCrateFromDrop hands the drop to the crate manager; StopMigrator cancels a
    // library migration. The prepare list is the Track Stack (its name, and a file dropped on it
    // joins it as a library song); a file added to any other list name joins the crate of that name.
    bool AddFileToList(const char16_t* path, const char16_t* list) override;
    const char16_t* GetPrepareListName() override;
    void ClearRecentlyPlayed() override;
    void CreateCrateFromDrop(CGUIDragonDrop* drag) override;
    void RefreshLibrary() override;
    void StopMigrator() override;

private:
    CWideString m_prepareName;
};
