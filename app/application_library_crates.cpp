// The application object's crate and drive-backup questions, answered by the crate manager
// (gCrateManager) and the database manager's drives; without them every answer is "not there".
#include "app/application_library.h"

#include "app/startup.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"

#include <string_view>

namespace {

bool IsRootOnly(const char16_t* path) { return !path || !path[0] || (path[0] == u'/' && !path[1]); }

}  // namespace

bool CApplicationLibrary::HasCrateManager() { return gCrateManager != nullptr; }

void CApplicationLibrary::RemoveSongsFromCrates(CContainerList* songs, bool askedByOther)
{
    if (gCrateManager)
        gCrateManager->RemoveSongsFromAllLists(songs, askedByOther);
}

void CApplicationLibrary::RemoveSongFromCrates(CSongInfo* song)
{
    if (gCrateManager && song)
        gCrateManager->RemoveSongFromAllLists(song);
}

void CApplicationLibrary::ForgetAllSongs()
{
    if (gCrateManager)
        gCrateManager->ClearAllLists();
}

void CApplicationLibrary::AddCrate()
{
    if (gCrateManager)
        gCrateManager->NewCrate(true);
}

void CApplicationLibrary::SaveCrates()
{
    // Each crate appends what it has queued to its files on every drive.
    if (gCrateManager)
        for (CCrate* crate : gCrateManager->CopyCrateList())
            crate->Save();
}

void CApplicationLibrary::ShowSubcrateTracks(bool show)
{
    if (gCrateManager)
        gCrateManager->SetShowSubcrateSongs(show);
}

namespace {

// The display name of a drive: the start-up drive has no volume name of its own (the volume list may
// give its root "/" as one); its root alone says nothing to a reader.
const char16_t* DriveDisplayName(CDriveContainer* drive)
{
    const char16_t* name = drive->GetVolumeName();
    const char16_t* root = drive->GetRootPath();
    if (!name || IsRootOnly(name) || (root && std::u16string_view(name) == std::u16string_view(root)))
        name = IsRootOnly(root) ? u"this computer" : root;
    return name;
}

}  // namespace

// The display names of the drives that pass `test`, at most `capacity`. Returns: how many.
static int DriveNamesWhere(const char16_t** names, int capacity, bool (CDriveContainer::*test)() const)
{
    if (!gDatabaseManager || !names || capacity <= 0 || !gDatabaseManager->LockDriveList())
        return 0;
    int count = 0;
    CContainerList* drives = gDatabaseManager->GetDriveList();
    for (void* item = drives->First(); item && count < capacity; item = drives->Next()) {
        auto* drive = static_cast<CDriveContainer*>(item);
        if ((drive->*test)())
            names[count++] = DriveDisplayName(drive);
    }
    gDatabaseManager->UnlockDriveList();
    return count;
}

int CApplicationLibrary::GetDrivesDueForBackup(const char16_t** names, int capacity)
{
    return DriveNamesWhere(names, capacity, &CDriveContainer::IsBackupDue);
}

int CApplicationLibrary::GetDrivesWithUnseenDamage(const char16_t** names, int capacity)
{
    return DriveNamesWhere(names, capacity, &CDriveContainer::HasUnseenDamage);
}

void CApplicationLibrary::AcknowledgeLibraryDamage()
{
    if (!gDatabaseManager || !gDatabaseManager->LockDriveList())
        return;
    CContainerList* drives = gDatabaseManager->GetDriveList();
    for (void* item = drives->First(); item; item = drives->Next())
        static_cast<CDriveContainer*>(item)->AcknowledgeDamage();
    gDatabaseManager->UnlockDriveList();
}

void CApplicationLibrary::RequestBackups()
{
    if (!gDatabaseManager || !gDatabaseManager->LockDriveList())
        return;
    CContainerList* drives = gDatabaseManager->GetDriveList();
    for (void* item = drives->First(); item; item = drives->Next()) {
        auto* drive = static_cast<CDriveContainer*>(item);
        if (drive->IsBackupDue())
            drive->RequestBackup(true);
    }
    gDatabaseManager->UnlockDriveList();
}
