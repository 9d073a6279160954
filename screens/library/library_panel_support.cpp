/*
 * Small helpers for the library panels: skin colours and icons, status text, name comparison, the
 * audio file test and the handling of drops onto a crate. Icons pass through a cache that lives as
 * long as the program. A drop is sorted by kind: files and tracks become songs in the crate,
 * folders go to the database manager's scan queue and playlists to the import hook, and change
 * messages are posted once the files have been handled.
 */
#include "screens/library/library_panel_support.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/wave_info.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_dragon_drop.h"
#include "gui/offscreen_bitmap.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/sort_order.h"
#include "metadata/song_info.h"
#include "screens/library/library_screen_hooks.h"

#include <map>
#include <memory>
#include <utility>

uint32_t PanelColour(const char16_t* name) { return CColorManager::GetColor(CColorManager::FindColor(name)); }

namespace {
// Converted icons by (name, background); the skin never changes while the program runs, a colour
// profile change only adds entries.
std::map<std::pair<std::u16string, uint32_t>, std::unique_ptr<COffscreenBitmap>>& IconCache()
{
    // Allocated once and never deleted, so the bitmaps are not destroyed by static destructors at
    // exit.
    static auto* cache = new std::map<std::pair<std::u16string, uint32_t>, std::unique_ptr<COffscreenBitmap>>;
    return *cache;
}
}  // namespace

void DrawSkinIcon(const char16_t* name, int x, int y, uint32_t background)
{
    if (!name)
        return;
    auto key = std::make_pair(std::u16string(name), background);
    auto& cache = IconCache();
    auto it = cache.find(key);
    if (it == cache.end()) {
        const SkinImageData* image = FindSkinImage(name);
        // A name without an image is cached as null, so the search for it is not repeated on every
        // redraw; such an icon simply draws nothing. The background is part of the key because the
        // bitmap is built with it.
        it = cache.emplace(key, image ? std::make_unique<COffscreenBitmap>(image, 1, background, true, 1.0f) : nullptr)
                 .first;
    }
    if (it->second)
        it->second->DrawAt(x, y);
}

void SetTextColour(uint32_t rgb)
{
    RGBColor colour;
    IntToRGBColor(&colour, rgb);
    SetForeColor(colour);
}

void ShowStatusText(const char* text)
{
    const CWideString wide(text);
    SetStatusBarText(wide.GetString(), false, 3000, 3000);
}

int CompareNaturalText(const std::u16string& a, const std::u16string& b)
{
    return CompareNatural(a.c_str(), b.c_str());
}

bool IsSupportedAudioFile(const char16_t* path)
{
    if (!path)
        return false;
    // The tests run left to right and stop at the first match.
    return CMp3Info::IsMp3File(path) || CWaveInfo::IsWaveFile(path) || COggVorbisInfo::IsOggFile(path) ||
           CAiffInfo::IsAiffFile(path) || IsAllowedQuickTimeFile(path);
}

// Returns false only for a null crate or drag; true does not mean that a song was added. The
// crate's lock is held just for the count and for each AddSong, not across the database, import or
// message calls.
bool DropIntoCrate(CCrate* crate, CGUIDragonDrop* drag)
{
    if (!crate || !drag)
        return false;
    crate->Lock();
    // Read before anything is added, since the count afterwards no longer tells whether this drop
    // filled an empty crate.
    const bool wasEmpty = crate->GetCount() == 0;
    crate->Unlock();
    const CWideString fullName = crate->GetFullName();
    bool added = false;
    bool imported = false;
    auto addSong = [&](CSongInfo* song) {
        if (!song)
            return;
        song->SetInLibrary(true);
        crate->Lock();
        // The |= keeps an earlier success: if the first of three songs is added and the rest are
        // not, added stays true.
        added |= crate->AddSong(song, true);
        crate->Unlock();
    };
    if (drag->GetKind() == CGUIDragonDrop::kFiles) {
        for (DragonDropFile* file : drag->GetFiles()) {
            if (file->kind == DragonDropFile::kFolder) {
                // The scan is only queued and gets the crate by its full name. It leaves added
                // untouched, so a drop of folders alone neither marks the crate dirty nor posts a
                // message here.
                if (gDatabaseManager)
                    gDatabaseManager->QueueDirectoryScan(file->path.GetString(), fullName.GetString(), true);
            } else if (file->kind == DragonDropFile::kAudioFile && gDatabaseManager) {
                CSongInfo* song = gDatabaseManager->GetOrCreateSongInfo(file->path.GetString(), false, true);
                addSong(song);
            } else if (file->kind == DragonDropFile::kPlaylist) {
                // The playlist's songs go into this crate, as when it is dropped on the crate's list.
                GetLibraryScreenHooks().ImportPlaylist(file->path.GetString(), crate->IsSmartCrate() ? nullptr : crate);
                imported = true;
            }
        }
        if (added) {
            crate->SetDirty(true);
            if (wasEmpty)
                PostAppMessage(kReorderedCrates, 0, nullptr);
        }
        // Posted once after the loop, however many playlists were dropped.
        if (imported)
            PostAppMessage(kChangedCrates, 0, nullptr);
        return true;
    }
    if (drag->GetKind() == CGUIDragonDrop::kTracks) {
        for (CSongInfo* song : drag->GetSongs())
            addSong(song);
        if (added)
            crate->SetDirty(true);
    }
    return true;
}
