// The application object's crate questions, answered by the crate manager (gCrateManager); without
// one every answer is "not there".
#include "app/application_library.h"

#include "app/startup.h"
#include "library/crate.h"
#include "library/crate_manager.h"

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
