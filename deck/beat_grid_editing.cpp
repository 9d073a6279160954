/*
 * Edits a song's beat grid from a deck. Adding, removing and clearing take the same path: find the
 * holder, lock its grid, change the markers, record the change with the lock still held, then
 * unlock. Committing is a separate step that goes straight to the song.
 */
#include "deck/beat_grid_editing.h"

#include "deck/deck_hooks.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"

namespace {

// A song without a BPM gets markers of this tempo.
constexpr double kFallbackBPM = 120.0;

// The song's grid holder with both grids, or null.
CBeatGridHolder* HolderOf(CTurntableDecoder* deck, CSongInfo** song)
{
    *song = deck != nullptr ? deck->GetSong() : nullptr;
    CBeatGridHolder* holder = *song != nullptr ? (*song)->GetBeatGridHolder() : nullptr;
    if (holder != nullptr)
        holder->EnsureGrids(0.0);
    return holder;
}

// After a change under the lock: version, changed flags, and the deck's sync and slicer.
void Changed(CTurntableDecoder* deck, CBeatGridHolder* holder, bool resyncSlicer)
{
    // Removing and clearing resync the slicer at once, adding does not; the deck's resync flag is
    // set in each case. Callers must still hold the grid lock here.
    holder->BumpVersion();
    if (resyncSlicer)
        deck->GetSlicer().Resync();
    deck->SetResyncPending(true);
    holder->SetEditChanged();
}

double EditPosition(CTurntableDecoder* deck, bool fromVelocity)
{
    // A frozen position wins over both deck positions. Otherwise adding takes the play position
    // and removing takes the velocity manager's.
    double frozen = 0.0;
    if (GetDeckHooks().GetGridEditFrozenPosition(deck->GetDeckIndex(), &frozen))
        return frozen;
    return fromVelocity ? deck->GetVelocityManager().GetPosition() : deck->GetPlayPosition();
}

}  // namespace

void AddBeatMarkerAtPlayPosition(CTurntableDecoder* deck)
{
    if (deck != nullptr)
        AddBeatMarkerAt(deck, EditPosition(deck, false));
}

void AddBeatMarkerAt(CTurntableDecoder* deck, double seconds)
{
    CSongInfo* song = nullptr;
    CBeatGridHolder* holder = HolderOf(deck, &song);
    CBeatGrid* grid = holder != nullptr ? holder->LockGrid() : nullptr;
    if (grid == nullptr)
        return;
    // The time moves only if a transient is found within the snap distance: a request at 10.00 s
    // with its nearest transient at 10.06 s puts the marker at 10.06 s. Without a block cache the
    // time is used as given.
    if (CScratchDynBuffer* cache = deck->GetBlockCache()) {
        double snapped = seconds;
        if (cache->FindNearestTransient(kBeatMarkerSnapSeconds, seconds, &snapped))
            seconds = snapped;
    }
    const double bpm = song->GetBPM();
    grid->AddMarkerAtTime(seconds, bpm > 0.0 ? bpm : kFallbackBPM);
    Changed(deck, holder, false);
    holder->UnlockGrid();
}

void RemoveBeatMarkerAtPlayPosition(CTurntableDecoder* deck)
{
    if (deck != nullptr)
        RemoveBeatMarkerNear(deck, EditPosition(deck, true));
}

void RemoveBeatMarkerNear(CTurntableDecoder* deck, double seconds)
{
    CSongInfo* song = nullptr;
    CBeatGridHolder* holder = HolderOf(deck, &song);
    CBeatGrid* grid = holder != nullptr ? holder->LockGrid() : nullptr;
    if (grid == nullptr)
        return;
    grid->RemoveMarker(grid->FindNearestMarker(seconds));
    Changed(deck, holder, true);
    holder->UnlockGrid();
}

void ClearBeatGrid(CTurntableDecoder* deck)
{
    CSongInfo* song = nullptr;
    CBeatGridHolder* holder = HolderOf(deck, &song);
    CBeatGrid* grid = holder != nullptr ? holder->LockGrid() : nullptr;
    if (grid == nullptr)
        return;
    // The reference time doesn't matter, as the loop runs until no marker is left; it ends only
    // because each pass takes one away. The change is recorded once, after the last removal.
    while (!grid->IsEmpty())
        grid->RemoveMarker(grid->FindNearestMarker(0.0));
    Changed(deck, holder, true);
    holder->UnlockGrid();
}

void CommitBeatGridEdit(CTurntableDecoder* deck)
{
    if (CSongInfo* song = deck != nullptr ? deck->GetSong() : nullptr)
        song->CommitBeatGridEdit();
}
