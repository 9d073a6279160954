#include "app/application_hooks.h"

#include "app/scratch.h"
#include "app/shell.h"
#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "deck/deck_manager.h"
#include "deck/sample_player.h"
#include "foundation/drawing.h"
#include "foundation/wstr.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "library/database_manager.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_writer_manager.h"

extern CSongWriterManager* gSongWriterManager;
extern CSamplePlayerManager* gSamplePlayerManager;

void CApplicationHooks::SendMessage(AppUtilityMessage message, intptr_t value)
{
    switch (message) {
    case AppUtilityMessage::kLibraryFontSizeChanged:
        PostAppMessage(kLibraryFontSizeChanged, 0, nullptr);
        break;
    case AppUtilityMessage::kLibraryAlbumArtSizeChanged:
        SendAppMessage(kLibraryAlbumArtSizeChanged, 0, nullptr);
        break;
    case AppUtilityMessage::kAddAudioCD:
        SendAppMessage(kAddAudioCD, value, nullptr);
        break;
    case AppUtilityMessage::kRemoveAudioCD:
        SendAppMessage(kRemoveAudioCD, value, nullptr);
        break;
    }
}

bool CApplicationMetadataHooks::IsSongOnDeck(const CSongInfo* song, int exceptDeck)
{
    return gDeckManager && gDeckManager->IsSongLoaded(song, exceptDeck);
}

bool CApplicationMetadataHooks::IsSongQueuedForTags(const CSongInfo* song)
{
    // The queue only compares the pointer; it never changes the song through it.
    return gSongWriterManager && gSongWriterManager->IsSongQueued(const_cast<CSongInfo*>(song));
}

bool CApplicationMetadataHooks::IsSongInSamplePlayer(const CSongInfo* song)
{
    return gSamplePlayerManager && gSamplePlayerManager->IsSongInSlots(song);
}

void* CApplicationHooks::GetDeckManager() { return gDeckManager; }

bool CApplicationHooks::IsMovieAudioAvailable() { return CMovieToolboxProbe::IsPresent(); }

bool CApplicationHooks::IsMovieAudioUsable() { return CMovieToolboxProbe::IsUsable(); }

void CApplicationHooks::AddDrive(int volumeReference, const char16_t* root, const char16_t* name, bool audioCD)
{
    if (gDatabaseManager && root && !audioCD)
        gDatabaseManager->AddDrive(volumeReference, WStrDup(root), WStrDup(name));
}

bool CApplicationHooks::CopyLibraryFolder(const char16_t* source, const char16_t* target)
{
    return CDriveContainer::CopyLibraryFolder(source, target);
}

bool CApplicationMetadataHooks::IsSongLoaded(CSongInfo* song)
{
    return gDeckManager && gDeckManager->IsSongLoaded(song, -1);
}

void CApplicationHooks::RequestIdleStep() { ::RequestIdleStep(); }

bool CApplicationHooks::SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs)
{
    if (!gStatusBarManager)
        return false;
    gStatusBarManager->AddMessage(text, urgent, uint32_t(minimumMs < 0 ? 0 : minimumMs),
                                  uint32_t(maximumMs < 0 ? 0 : maximumMs));
    return true;
}

void CApplicationMetadataHooks::ShowTagWriteStatus(const char16_t* text)
{
    if (gScratch != nullptr && text != nullptr)
        ::SetStatusBarText(text, false, 0, 3000);
}

void* CApplicationHooks::GetElementAtPoint(int v, int h)
{
    if (gLayoutManager == nullptr)
        return nullptr;
    const GUIPoint point{int16_t(v), int16_t(h)};
    return gLayoutManager->GetElementAt(&point);
}

void CApplicationHooks::SetLibraryTextStyleSize(int size) { ::SetLibraryTextStyleSize(size); }
