// Track list drag and drop: the drag of the selected tracks, the reorder of a crate sorted by "#",
// and the drops of tracks, files, folders, playlists, pictures, crates and history sessions.

#include "bus/app_message_ids.h"
#include "gui/gui_dragon_drop.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/entry_data_table.h"
#include "library/library_container.h"
#include "library/m3u_importer.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "library/song_art.h"
#include "library/song_review.h"
#include "metadata/entry_fields.h"
#include "foundation/wstr.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "metadata/songs_in_use.h"
#include "screens/library/gui_finder.h"
#include "screens/library/gui_song_container.h"
#include "screens/library/gui_song_entry_data.h"
#include "screens/library/library_screen_hooks.h"

#include <algorithm>
#include <cstdlib>

namespace {

CSongInfo* SongOfRow(CGUIEntryData* row) { return row ? row->GetRowSong() : nullptr; }

// The tag writer's list that writes only the album art.
constexpr int kArtTagWrite = 4;

}  // namespace

bool CGUISongContainer::MouseDrag(const GUIPoint* point)
{
    if (CGUIEntryDataTable::MouseDrag(point))
        return true;
    if (!point || m_selection.empty())
        return false;
    if (std::abs(point->h - m_pressPoint.h) <= 8 && std::abs(point->v - m_pressPoint.v) <= 8)
        return false;
    auto* drag = new CGUIDragonDrop(this);
    drag->AddRef();
    drag->SetKind(CGUIDragonDrop::kTracks);
    if (LockList()) {
        for (CGUIEntryData* row : m_selection)
            if (CSongInfo* song = SongOfRow(row))
                drag->AddSong(song, nullptr);
        UnlockList();
    }
    drag->SetDragWidth(m_view.Width());
    drag->SetDragOffset(m_view.left - point->h, 0);
    m_pendingClick = false;
    drag->StartDrag();
    drag->Release();
    return false;
}

bool CGUISongContainer::CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) { return m_acceptsDrops && GetListKind() < 3; }

void CGUISongContainer::DragEnter(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!drag)
        return;
    const int kind = drag->GetKind();
    if (kind != CGUIDragonDrop::kTracks && kind != CGUIDragonDrop::kFiles && kind != CGUIDragonDrop::kCrates)
        return;
    if (drag->GetSource() == this && m_model && m_model->GetSortColumn() == kColumnPosition) {
        if (point)
            m_dragPoint = *point;
        SetHighlightFrame(false);
        m_dropActive = true;
        SetDirty(true);
    } else {
        SetHighlightFrame(true);
    }
}

void CGUISongContainer::DragWithin(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (drag && drag->GetKind() == CGUIDragonDrop::kTracks && drag->GetSource() == this && m_model &&
        m_model->GetSortColumn() == kColumnPosition) {
        if (point)
            m_lastMouse = *point;
        m_dropActive = true;
        SetDirty(true);
    }
    CGUIScrolledWindow::DragWithin(drag, point);
}

void CGUISongContainer::DragLeave(CGUIDragonDrop*, const GUIPoint*)
{
    m_dropActive = false;
    SetDirty(true);
    SetHighlightFrame(false);
}

bool CGUISongContainer::Drop(CGUIDragonDrop* drag, const GUIPoint* point)
{
    if (!drag || !m_acceptsDrops)
        return false;
    switch (drag->GetKind()) {
    case CGUIDragonDrop::kTracks:
        DropTracks(drag, point);
        break;
    case CGUIDragonDrop::kFiles:
        DropFiles(drag, point);
        break;
    case CGUIDragonDrop::kCrates:
        DropCrates(drag);
        break;
    case CGUIDragonDrop::kHistoryEntries:
        DropHistorySessions(drag);
        break;
    default:
        break;
    }
    m_dropActive = false;
    SetDirty(true);
    SetHighlightFrame(false);
    return true;
}

bool CGUISongContainer::AddSongToCrate(CSongInfo* song)
{
    CCrate* crate = ShownCrate();
    if (!song || !crate || crate->IsSmartCrate() || !LockList())
        return false;
    const bool added = crate->AddSong(song, true);
    UnlockList();
    return added;
}

void CGUISongContainer::DropTracks(CGUIDragonDrop* drag, const GUIPoint* point)
{
    CSongList* list = GetSongList();
    if (!list)
        return;
    const std::vector<CSongInfo*> songs = drag->GetSongs();
    if (drag->GetSource() == this) {
        // Only a crate sorted by "#" reorders; any other drop of its own rows does nothing.
        auto* array = dynamic_cast<CArraySongList*>(list);
        if (GetListKind() != 2 || !m_model || m_model->GetSortColumn() != kColumnPosition || !array)
            return;
        if (LockList()) {
            // The dragged songs land together, in their order, where the insertion marker shows
            // them: under the row the marker is drawn at, in front of the first row when none, and
            // at the end below the last row.
            auto dragged = [&songs](CGUIEntryData* row) {
                CSongInfo* song = SongOfRow(row);
                return song && std::find(songs.begin(), songs.end(), song) != songs.end();
            };
            const bool reversed = m_model->IsSortReversed();
            const int count = GetDisplayCount();
            // The neighbour that keeps its place: the row above the marker (below it when "#" runs
            // backwards, as the list then shows the crate from its end).
            int index = DropBoundaryIndex(point) + (reversed ? 1 : 0);
            const int step = reversed ? 1 : -1;
            while (index >= 0 && index < count && dragged(GetDisplayRow(index)))
                index += step;
            CGUIEntryData* neighbour = index >= 0 && index < count ? GetDisplayRow(index) : nullptr;
            CSongEntry* after = neighbour ? dynamic_cast<CSongEntry*>(neighbour->GetEntry()) : nullptr;
            for (auto it = songs.rbegin(); it != songs.rend(); ++it)
                if (CSongEntry* entry = array->FindEntry(*it))
                    array->MoveEntry(entry, after);
            UnlockList();
        }
        m_sortDue = true;
        m_ensureSelection = true;
        ProcessPending();
        if (!songs.empty())
            SelectSong(songs.front());
        if (CCrate* crate = ShownCrate())
            crate->SetDirty(true);
        return;
    }
    for (CSongInfo* song : songs) {
        if (GetListKind() == 0)
            song->SetFromiTunes(false);
        AddSongToCrate(song);
    }
}

void CGUISongContainer::DropFiles(CGUIDragonDrop* drag, const GUIPoint* point)
{
    CSongList* list = GetSongList();
    if (!list)
        return;
    CCrate* crate = ShownCrate();
    const CWideString crateName = GetListKind() == 2 && crate ? crate->GetFullName() : CWideString();
    // The file browser's files are the program's own tracks; the others come from outside it.
    const bool fromBrowser = dynamic_cast<CGUIFinderElement*>(drag->GetSource()) != nullptr;
    for (DragonDropFile* file : drag->GetFiles()) {
        const char16_t* path = file->path.GetString();
        switch (file->kind) {
        case DragonDropFile::kAudioFile: {
            CSongInfo* song = gDatabaseManager ? gDatabaseManager->GetSongInfo(file->path, false, true) : nullptr;
            if (song) {
                song->SetInLibrary(true);
                if (fromBrowser) {
                    // As a track: a plain crate lists it, any other list leaves it in the library.
                    AddSongToCrate(song);
                } else if (LockList()) {
                    list->AddSong(song, true);
                    UnlockList();
                }
            } else if (fromBrowser && IsImageFile(path)) {
                // The browser may list every file: a picture among them is art for the selection.
                ApplyAlbumArt(path, point, false);
            }
            break;
        }
        case DragonDropFile::kFolder:
            GetLibraryScreenHooks().QueueFolderScan(path, crateName.GetString());
            break;
        case DragonDropFile::kPlaylist:
            GetLibraryScreenHooks().ImportPlaylist(path, crate && !crate->IsSmartCrate() ? crate : nullptr);
            break;
        case DragonDropFile::kImage:
            ApplyAlbumArt(path, point, false);
            break;
        default:
            break;
        }
    }
    list->SetModified();
    if (GetListKind() == 2)
        SendAppMessage(kChangedCrates, 0, this);
}

void CGUISongContainer::DropCrates(CGUIDragonDrop* drag)
{
    // Crate rows carry their track lists through the crate tree; a row without one is skipped.
    if (drag->GetKind() != CGUIDragonDrop::kCrates)
        return;
    for (void* item : drag->GetItems()) {
        auto* row = static_cast<CLibraryContainer*>(item);
        auto* source =
            row ? dynamic_cast<CGUISongContainer*>(static_cast<CGUIScrolledWindow*>(row->GetElement())) : nullptr;
        if (!source || source == this || !source->GetSongList() || !GetSongList())
            continue;
        if (!source->LockList())
            continue;
        if (LockList()) {
            CSongList* from = source->GetSongList();
            for (CSongInfo* song = from->First(); song; song = from->Next()) {
                if (GetListKind() == 0)
                    song->SetFromiTunes(false);
                GetSongList()->AddSong(song, true);
            }
            UnlockList();
        }
        source->UnlockList();
    }
}

void CGUISongContainer::DropHistorySessions(CGUIDragonDrop* drag)
{
    CSongList* list = GetSongList();
    if (!list || !gDatabaseManager || drag->GetKind() != CGUIDragonDrop::kHistoryEntries)
        return;
    for (void* item : drag->GetItems()) {
        auto* session = static_cast<CSongReviewSession*>(item);
        if (!session)
            continue;
        for (CSongReviewEntry* entry : session->GetEntries()) {
            const char16_t* path = entry ? entry->GetText(kFieldFullPath) : nullptr;
            if (!path)
                continue;
            CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(path, false, true);
            if (!song)
                continue;
            song->SetInLibrary(true);
            if (LockList()) {
                list->AddSong(song, true);
                UnlockList();
            }
        }
    }
    list->SetModified();
    if (GetListKind() == 2)
        SendAppMessage(kChangedCrates, 0, this);
}

void CGUISongContainer::ApplyAlbumArt(const char16_t* path, const GUIPoint* point, bool allSelected)
{
    if (!path)
        return;
    if (!allSelected) {
        CGUIEntryData* row = point ? RowAt(point) : nullptr;
        if (!row || !row->IsSelected())
            return;
    }
    // Every selected song takes the picture as its pending art; the tag writer puts it in the file.
    const std::vector<CGUIEntryData*> selection = m_selection;
    for (CGUIEntryData* row : selection) {
        CSongInfo* song = SongOfRow(row);
        if (!song)
            break;
        if (IsSongFree(song, -1))
            song->ReadInfo();
        song->SetArtFilePath(WStrDup(path));
        GetMetadataHooks().QueueTagWrite(song, kArtTagWrite);
    }
}
