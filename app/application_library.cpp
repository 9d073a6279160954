/*
 * Passes the application object's library requests on to the database manager, crate manager, file
 * relocator, iTunes task, tag writer and library migration, while questions about one song go
 * straight to that song. Each manager is reached through a global pointer tested at the call;
 * while it is null, a request does nothing or answers false or null. The real work is in
 * AddFileToList, which chooses between the Track Stack and a named crate, and in
 * CreateCrateFromDrop, which sorts a drop by kind.
 */
#include "app/application_library.h"
#include "foundation/task.h"

#include "app/library_migration.h"
#include "library/library_migrator.h"

#include "bus/app_hooks.h"
#include "gui/gui_dragon_drop.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/song_review_manager.h"
#include "library/database_manager.h"
#include "app/startup.h"
#include "library/file_relocator.h"
#include "library/itunes_task.h"
#include "library/sort_order.h"
#include "metadata/entry.h"
#include "metadata/song_info.h"
#include "metadata/song_services.h"
#include "metadata/song_writer_manager.h"

bool CApplicationLibrary::HasDatabase() { return gDatabaseManager != nullptr; }

void CApplicationLibrary::RemoveSong(CSongInfo* song)
{
    if (gDatabaseManager && song)
        gDatabaseManager->DeleteSong(song, true);
}

void CApplicationLibrary::RemoveAllSongs()
{
    if (gDatabaseManager)
        gDatabaseManager->DeleteAllSongs(true);
}

void CApplicationLibrary::RescanSong(CSongInfo* song)
{
    if (gDatabaseManager && song)
        gDatabaseManager->QueueTagRead(song);
}

CSongInfo* CApplicationLibrary::GetSongForPath(const char16_t* path)
{
    return gDatabaseManager ? gDatabaseManager->GetOrCreateSongInfo(path, false, false) : nullptr;
}

void CApplicationLibrary::SetMovieToolboxSupport(bool enabled)
{
    if (gDatabaseManager)
        gDatabaseManager->SetM4AAllowed(enabled);
}

bool CApplicationLibrary::IsSongEnabled(CSongInfo* song) { return song && song->IsEnabled(); }

bool CApplicationLibrary::IsSongFromiTunes(CSongInfo* song) { return song && song->IsFromiTunes(); }

const char16_t* CApplicationLibrary::GetSongPath(CSongInfo* song) { return CSongInfo::GetFullPath(song); }

void CApplicationLibrary::SetTrackLooping(CSongInfo* song, bool looping)
{
    if (song)
        song->SetTrackLooping(looping);
}

bool CApplicationLibrary::IsTrackLooping(CSongInfo* song) { return song && song->IsTrackLooping(); }

void CApplicationLibrary::SortCuePoints(CSongInfo* song, bool chronological)
{
    if (!song)
        return;
    if (chronological)
        song->SortCuePoints();
    else
        song->RestoreCueOrder();
}

bool CApplicationLibrary::IsDatabaseManager(void* sender)
{
    // Either the manager or its song database may be the sender, so both addresses count. A null
    // sender is turned away first and cannot match a null song database.
    return gDatabaseManager && sender &&
           (sender == gDatabaseManager || sender == static_cast<void*>(gDatabaseManager->GetSongDatabase()));
}

bool CApplicationLibrary::HasRelocator() { return gFileRelocator != nullptr; }

bool CApplicationLibrary::IsRelocatorRunning() { return gFileRelocator != nullptr && gFileRelocator->IsRunning(); }

void CApplicationLibrary::StopRelocator()
{
    if (gFileRelocator)
        gFileRelocator->Stop();
}

void CApplicationLibrary::StartRelocator(const char16_t* path)
{
    if (gFileRelocator)
        gFileRelocator->SearchFolder(path);
}

void CApplicationLibrary::RelocateFile(const char16_t* path)
{
    if (gFileRelocator)
        gFileRelocator->SearchFile(path);
}

bool CApplicationLibrary::HasiTunesTask() { return giTunesTask != nullptr; }

void CApplicationLibrary::SetiTunesEnabled(bool enabled)
{
    if (!giTunesTask)
        return;
    if (enabled)
        giTunesTask->ScheduleImport();
    else
        giTunesTask->RemoveListsWhenIdle();
}

void CApplicationLibrary::ReloadiTunes(bool use)
{
    if (!giTunesTask)
        return;
    if (use)
        giTunesTask->ExchangeLists();
    else
        giTunesTask->DropImport();
}

void CApplicationLibrary::ReimportiTunes()
{
    if (giTunesTask)
        giTunesTask->ReImport();
}

// The cast gives null for a null bar and for an element that is not a CTaskProgressText; that null
// is still handed to the manager and the task, not skipped.
void CApplicationLibrary::SetProgressDisplay(CGUIElement* bar)
{
    // The status bar's text line (a CGUIProgressBarWithText) shows what the drives load.
    if (gDatabaseManager != nullptr)
        gDatabaseManager->SetProgressBar(dynamic_cast<CTaskProgressText*>(bar));
    // The iTunes import tells there that it reads the iTunes library.
    if (giTunesTask != nullptr)
        giTunesTask->SetProgressWidget(dynamic_cast<CTaskProgressText*>(bar));
}

void CApplicationLibrary::ForgetQueuedSong(CSongInfo* song)
{
    if (gSongWriterManager != nullptr && song != nullptr)
        gSongWriterManager->RemoveSong(song);
}

bool CApplicationLibrary::AddFileToList(const char16_t* path, const char16_t* list)
{
    // Checked together before the song lookup, so a missing crate manager or list name does not
    // leave behind a song record made for nothing.
    if (!gDatabaseManager || !gCrateManager || !path || !list)
        return false;
    CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(path, false, true);
    if (!song)
        return false;
    // The prepare list is the Track Stack, which no crate name reaches.
    CCrate* stack = gCrateManager->GetTrackStack();
    // GetPrepareListName hands out this same full name, so a caller that passes it back lands on
    // the stack. Any other name, and every name while there is no stack, goes to the crate
    // manager.
    if (!stack || !(stack->GetFullName() == list))
        return gCrateManager->AddSongToCrate(CWideString(list), song);
    // A failed lock returns before the song is marked as in the library. The lock covers the
    // search and the add together, so another thread that takes it cannot add the same song in
    // between.
    if (!stack->Lock())
        return false;
    song->SetInLibrary(true);
    // A song already in the stack counts as added, and the short circuit keeps it from being added
    // twice.
    const bool added = stack->ContainsSong(song) || stack->AddSong(song, true);
    stack->Unlock();
    return added;
}

const char16_t* CApplicationLibrary::GetPrepareListName()
{
    CCrate* stack = gCrateManager ? gCrateManager->GetTrackStack() : nullptr;
    if (!stack)
        return nullptr;
    // The member keeps the text alive after the return. The pointer holds until the next call
    // assigns the member again, so a caller that needs it longer must copy the text.
    m_prepareName = stack->GetFullName();
    return m_prepareName.GetString();
}

void CApplicationLibrary::ClearRecentlyPlayed()
{
    // The database's recently-played marks are the songs' played flags (the history clears its own).
    if (gDatabaseManager)
        gDatabaseManager->ClearPlayed();
}

void CApplicationLibrary::CreateCrateFromDrop(CGUIDragonDrop* drag)
{
    if (!drag || !gCrateManager)
        return;
    if (drag->GetKind() == CGUIDragonDrop::kHistoryEntries) {
        // History sessions: each becomes a crate (a session whose entries are still on disk
        // becomes one when they are loaded). The history's loading thread changes the same records.
        if (gSongReviewManager)
            gSongReviewManager->Lock();
        // The items are untyped pointers, and only the kind test above makes this cast right.
        for (void* item : drag->GetItems())
            gCrateManager->CreateCrateFromSession(static_cast<CSongReviewSession*>(item));
        if (gSongReviewManager)
            gSongReviewManager->Unlock();
        // Sent once after the whole loop and with the lock released, however many sessions were
        // dropped.
        PostAppMessage(kChangedCrates, 0, nullptr);
        return;
    }
    // Dropped files and folders, or tracks dragged from a list or a deck.
    std::vector<CrateDropItem> items;
    if (drag->GetKind() == CGUIDragonDrop::kFiles) {
        for (const DragonDropFile* file : drag->GetFiles()) {
            // The two enumerations are separate, so each kind is translated by name. Other kinds,
            // such as kImage, become -1 and are left out: a folder, a picture and a song dropped
            // together give two items.
            const int kind = file->kind == DragonDropFile::kFolder      ? CrateDropItem::kFolder
                             : file->kind == DragonDropFile::kPlaylist  ? CrateDropItem::kPlaylist
                             : file->kind == DragonDropFile::kAudioFile ? CrateDropItem::kSong
                                                                        : -1;
            if (kind >= 0)
                items.push_back({kind, file->path, nullptr});
        }
    } else if (drag->GetKind() == CGUIDragonDrop::kTracks) {
        // A dragged track brings its song object along with the path, while a dropped file has
        // only its path and a null song.
        for (CSongInfo* song : drag->GetSongs())
            items.push_back({CrateDropItem::kSong, CWideString(song->GetPath()), song});
    }
    // A drop of pictures alone, or of another kind, leaves the list empty and makes no crate.
    if (!items.empty())
        gCrateManager->CreateCratesFromDrop(items);
}

void CApplicationLibrary::RefreshLibrary()
{
    // Every library song's tags are read again; the tag reader reports kFinishedRescanningTags.
    if (gDatabaseManager)
        gDatabaseManager->QueueLibraryTagReads();
}

void CApplicationLibrary::StopMigrator()
{
    if (gLibraryMigration)
        gLibraryMigration->GetMigrator()->Cancel();
}
