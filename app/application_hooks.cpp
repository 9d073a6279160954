/*
 * Forwards requests from the metadata, foundation and general application hooks to the database,
 * the tag writer, the message functions, the status bar and the layout. Where a global service is
 * tested and found missing, the request is dropped or gets a neutral answer. Tag writes also pass
 * an atomic gate, which starts closed and must be opened with OpenTagWriteQueue before songs are
 * queued.
 */
#include "app/application_hooks.h"

#include "app/scratch.h"
#include "app/shell.h"
#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "deck/deck_manager.h"
#include "foundation/drawing.h"
#include "foundation/wstr.h"
#include "gui/layout_manager.h"
#include "gui/status_bar.h"
#include "library/database_manager.h"
#include "library/sort_order.h"
#include "metadata/metadata_manager.h"
#include "metadata/song_writer_manager.h"
#include "screens/library/library_screen_support.h"

#include <atomic>

extern CSongWriterManager* gSongWriterManager;

namespace {
std::atomic<bool> g_tagWriteQueueOpen{false};
}  // namespace

// The release store pairs with the acquire load in HasTagWriteQueue. A thread that sees the gate
// open also sees what was written before it, so the writer must be set up first and the gate
// opened after.
void OpenTagWriteQueue(bool open) { g_tagWriteQueueOpen.store(open, std::memory_order_release); }

bool CApplicationMetadataHooks::HasTagWriteQueue()
{
    // The gate is read first, and the writer pointer is looked at only when it is open.
    return g_tagWriteQueueOpen.load(std::memory_order_acquire) && gSongWriterManager;
}

void CApplicationMetadataHooks::QueueTagWrite(CSongInfo* song, int kind)
{
    // With the gate closed the request is dropped, not kept for later.
    if (HasTagWriteQueue())
        gSongWriterManager->QueueSong(song, kind);
}

int CApplicationMetadataHooks::GetDriveIdForPath(const char16_t* path)
{
    return gDatabaseManager ? gDatabaseManager->GetDriveIdForPath(path) : 0;
}

char16_t* CApplicationMetadataHooks::CopyDriveRoot(int driveId)
{
    return gDatabaseManager ? gDatabaseManager->CopyDriveRoot(driveId) : nullptr;
}

void CApplicationMetadataHooks::UpdateSongRecord(CSongInfo* song)
{
    // The membership test keeps songs that the database does not hold out of the update.
    if (gDatabaseManager && song && gDatabaseManager->ContainsSong(song))
        gDatabaseManager->UpdateSongRecord(song, true);
}

int CApplicationMetadataHooks::MeasureText(const char16_t* text) { return LibraryEntryTextWidth(text); }

// The leading :: picks the free function. Without it the name would find this member, which would
// call itself without end.
int CApplicationMetadataHooks::CompareNatural(const char16_t* a, const char16_t* b) { return ::CompareNatural(a, b); }

bool CApplicationMetadataHooks::NaturalSortKey(const char16_t* text, std::string* key)
{
    return ::NaturalSortKey(text, key);
}

bool CApplicationMetadataHooks::SortsCuesByTime() { return gScratch != nullptr && gScratch->IsSortCuesChronological(); }

void CApplicationHooks::SendMessage(AppUtilityMessage message, intptr_t value)
{
    // The value travels only with the two audio CD messages; the size changes send 0.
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

bool CApplicationHooks::IsMovieAudioAvailable() { return CMovieToolboxProbe::IsPresent(); }

bool CApplicationHooks::IsMovieAudioUsable() { return CMovieToolboxProbe::IsUsable(); }

bool CApplicationFoundationHooks::ShowStatusText(const char16_t* text, bool urgent, int minimumMs, int maximumMs)
{
    return ::SetStatusBarText(text, urgent, minimumMs, maximumMs);
}

void CApplicationFoundationHooks::AddDrive(int volumeReference, const char16_t* root, const char16_t* name,
                                           bool audioCD)
{
    // The database is given duplicates, so the caller keeps its own strings. Audio CDs and drives
    // without a root are not added.
    if (gDatabaseManager && root && !audioCD)
        gDatabaseManager->AddDrive(volumeReference, WStrDup(root), WStrDup(name));
}

bool CApplicationFoundationHooks::CopyLibraryFolder(const char16_t* source, const char16_t* target)
{
    return CDriveContainer::CopyLibraryFolder(source, target);
}

bool CApplicationFoundationHooks::CanPostTaskAdds() { return gMessageDispatcher != nullptr; }

void CApplicationFoundationHooks::PostTaskAdd(intptr_t request, void* list) { PostAppMessage(kAddTask, request, list); }

// Only for the running application: a background step before it exists waits for the GUI tick.
void CApplicationHooks::RequestIdleStep()
{
    if (gScratch)
        ::RequestIdleStep();
}

bool CApplicationHooks::SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs)
{
    if (!gStatusBarManager)
        return false;
    // Negative times become 0 before the cast. Converted directly, -1 would turn into 4294967295
    // ms, about 49 days.
    gStatusBarManager->AddMessage(text, urgent, uint32_t(minimumMs < 0 ? 0 : minimumMs),
                                  uint32_t(maximumMs < 0 ? 0 : maximumMs));
    return true;
}

void CApplicationMetadataHooks::ShowTagWriteStatus(const char16_t* text)
{
    // Not urgent, with no minimum time and at most 3000 ms.
    if (gScratch != nullptr && text != nullptr)
        ::SetStatusBarText(text, false, 0, 3000);
}

void* CApplicationHooks::GetElementAtPoint(int v, int h)
{
    if (gLayoutManager == nullptr)
        return nullptr;
    // The vertical coordinate comes first. Both are narrowed to 16 bits, so they must lie between
    // -32768 and 32767.
    const GUIPoint point{int16_t(v), int16_t(h)};
    return gLayoutManager->GetElementAt(&point);
}

void CApplicationHooks::SetLibraryTextStyleSize(int size) { ::SetLibraryTextStyleSize(size); }
