/*
 * Shares a beat grid between editing threads and the audio thread by keeping two: the edit grid,
 * guarded by the grid lock, and a copy the audio side reads when that lock is busy. GetAudioGrid
 * picks one of them, and EndAudioGrid must follow whatever the answer was. SyncForAudio levels the
 * two according to their changed flags. Packed records wait under a lock of their own until
 * BuildFromPending turns them into a grid, and a separate saved grid has a third lock.
 */
#include "metadata/beat_grid_holder.h"

#include "bus/message_dispatcher.h"
#include "foundation/clock.h"

#include <cmath>
#include <cstring>
#include <sched.h>

namespace {
std::atomic<bool> g_beatGridMode{false};
}

bool IsBeatGridModeEnabled() { return g_beatGridMode.load(); }

void SetBeatGridModeEnabled(bool enabled) { g_beatGridMode.store(enabled); }

void ClearBeatGridMode()
{
    // Cleared before the message goes out, so a receiver that asks for the mode finds it off.
    g_beatGridMode.store(false);
    SendAppMessage(kBeatGridModeToggled, 0, nullptr);
}

CBeatGridHolder::CBeatGridHolder() : m_version(int(GetMilliseconds())) {}

CBeatGridHolder::~CBeatGridHolder()
{
    delete m_edit.load();
    delete m_audio.load();
    delete m_saved;
    delete[] m_pending;
}

// Dekker-style hand-shake with GetAudioGrid (sequentially consistent): the writer announces itself
// and then waits for a read already in progress; a reader announces itself and backs off when a
// writer is there. So the copy is never read and written at once, and the audio thread never waits.
void CBeatGridHolder::BeginCopyWrite()
{
    // A single flag serves one writer at a time, so the grid lock must be held here. A thread that
    // still owes an EndAudioGrid(false) would wait for itself forever.
    m_copyWriting.store(true);
    while (m_copyReaders.load() != 0)
        sched_yield();
}

void CBeatGridHolder::EndCopyWrite() { m_copyWriting.store(false); }

void CBeatGridHolder::EnsureGrids(double scale)
{
    if (!(scale > 0.0))
        scale = kDefaultGridScale;
    m_gridLock.Lock();
    // If just one of the two exists, it is thrown away as well; existing pairs keep their contents
    // and scale, whatever `scale` says.
    if (!m_edit.load() || !m_audio.load()) {
        BeginCopyWrite();
        delete m_edit.exchange(new CBeatGrid(scale));
        delete m_audio.exchange(new CBeatGrid(scale));
        EndCopyWrite();
        m_editChanged.store(false);
        m_audioChanged.store(false);
        m_empty.store(true);
    }
    m_gridLock.Unlock();
}

CBeatGrid* CBeatGridHolder::LockGrid()
{
    // A null answer means the lock is not held, so UnlockGrid must follow only a grid.
    if (!m_edit.load() || !m_audio.load())
        return nullptr;
    m_gridLock.Lock();
    CBeatGrid* grid = m_edit.load();
    if (!grid || !m_audio.load()) {  // deleted while we waited
        m_gridLock.Unlock();
        return nullptr;
    }
    return grid;
}

void CBeatGridHolder::UnlockGrid()
{
    CBeatGrid* grid = m_edit.load();
    // Refreshed while the lock is still held, so m_empty follows every edit that ends here.
    m_empty.store(!grid || grid->IsEmpty());
    m_gridLock.Unlock();
}

CBeatGrid* CBeatGridHolder::LockGridIfModeEnabled() { return IsBeatGridModeEnabled() ? LockGrid() : nullptr; }

CBeatGrid* CBeatGridHolder::GetAudioGrid(bool* locked) noexcept
{
    bool dummy;
    if (!locked)
        locked = &dummy;
    *locked = false;
    if (m_gridLock.TryLock()) {
        CBeatGrid* edit = m_edit.load();
        if (edit && m_audio.load()) {
            *locked = true;
            return edit;
        }
        // Locked but without grids: the lock goes back, and the answer is counted like any other
        // unlocked one.
        m_gridLock.Unlock();
    }
    // Every answer without the lock counts as a read of the copy until EndAudioGrid. The copy is
    // used only while no writer is replacing it.
    m_copyReaders.fetch_add(1);
    // The flag is read after the reader is counted. The other way round, a writer could see no
    // readers and start while this thread goes on to use the copy.
    if (m_copyWriting.load() || !m_edit.load())
        return nullptr;
    return m_audio.load();
}

CBeatGrid* CBeatGridHolder::GetAudioGridIfModeEnabled(bool* locked) noexcept
{
    if (!IsBeatGridModeEnabled()) {
        if (locked)
            *locked = false;
        m_copyReaders.fetch_add(1);  // paired with EndAudioGrid like every other answer
        return nullptr;
    }
    return GetAudioGrid(locked);
}

void CBeatGridHolder::EndAudioGrid(bool locked) noexcept
{
    if (locked)
        UnlockGrid();
    else
        m_copyReaders.fetch_sub(1);
}

void CBeatGridHolder::SyncForAudio() noexcept
{
    bool locked = false;
    CBeatGrid* grid = GetAudioGridIfModeEnabled(&locked);
    if (grid && locked) {
        // Edits win when both sides changed, as the copy clears both flags. If the lock was busy,
        // the flags stay set for the next call. A locked answer adds no reader, so BeginCopyWrite
        // does not wait for this call.
        if (m_editChanged.load())
            CopyEditToAudio();
        else if (m_audioChanged.load())
            CopyAudioToEdit();
    }
    EndAudioGrid(locked);
}

CBeatGrid* CBeatGridHolder::CopyGrid()
{
    m_gridLock.Lock();
    CBeatGrid* edit = m_edit.load();
    CBeatGrid* copy = edit ? edit->Clone() : nullptr;
    m_gridLock.Unlock();
    return copy;
}

void CBeatGridHolder::CopyEditToAudio()
{
    CBeatGrid* edit = m_edit.load();
    CBeatGrid* audio = m_audio.load();
    if (!edit || !audio)
        return;
    BeginCopyWrite();
    edit->CopyTo(audio);
    EndCopyWrite();
    m_editChanged.store(false);
    m_audioChanged.store(false);
}

void CBeatGridHolder::CopyAudioToEdit()
{
    CBeatGrid* edit = m_edit.load();
    CBeatGrid* audio = m_audio.load();
    if (!edit || !audio)
        return;
    // Only the grid lock's holder writes the edit grid; the copy is only read here.
    audio->CopyTo(edit);
    m_editChanged.store(false);
    m_audioChanged.store(false);
}

void CBeatGridHolder::ReplaceGrid(CBeatGrid* grid)
{
    // The holder owns `grid` from here on. Passing the current edit grid again must do nothing, or
    // it would be deleted and then used.
    if (grid && grid == m_edit.load())
        return;
    m_gridLock.Lock();
    // With a null `grid` the edit grid is gone but the copy stays allocated; LockGrid then answers
    // null.
    delete m_edit.exchange(nullptr);
    if (grid) {
        BeginCopyWrite();
        CBeatGrid* audio = m_audio.load();
        if (!audio) {
            audio = new CBeatGrid(kDefaultGridScale);
            m_audio.store(audio);
        }
        // The scale is copied too, so the default given to a new copy does not last.
        grid->CopyTo(audio);
        EndCopyWrite();
        m_edit.store(grid);
        m_editChanged.store(false);
        m_audioChanged.store(false);
        m_version.store(int(GetMilliseconds()));
    }
    UnlockGrid();
}

void CBeatGridHolder::DeleteGrids()
{
    CBeatGrid* grid = LockGrid();
    if (!grid)
        return;
    // A grid that is to be stored goes back to the packed form it had before it was built, so that
    // a later tag write stores it and not an empty one.
    CPackedBeatMarker* packed = nullptr;
    int count = 0;
    // Packing has to happen before the grids are deleted, while the lock still keeps edits out.
    if (GetGridState() != 0 && !grid->IsEmpty()) {
        packed = new CPackedBeatMarker[size_t(grid->GetCount())];
        count = grid->Pack(packed);
    }
    BeginCopyWrite();
    delete m_edit.exchange(nullptr);
    delete m_audio.exchange(nullptr);
    EndCopyWrite();
    UnlockGrid();
    // Stored after the grid lock is released, so the two locks are not nested. Records already
    // pending are replaced.
    if (packed) {
        m_pendingLock.Lock();
        delete[] m_pending;
        m_pending = packed;
        m_pendingCount = count;
        m_pendingLock.Unlock();
    }
}

bool CBeatGridHolder::ClearGrid()
{
    CBeatGrid* grid = LockGrid();
    if (!grid)
        return false;
    // A grid that is not empty always has a nearest marker, so each pass removes one and the loop
    // ends.
    while (!grid->IsEmpty())
        grid->RemoveMarker(grid->FindNearestMarker(0.0));
    BumpVersion();
    SetEditChanged();
    UnlockGrid();
    SetGridState(0);
    return true;
}

bool CBeatGridHolder::AddMarkerAtTime(double time, double bpm)
{
    CBeatGrid* grid = LockGrid();
    if (!grid)
        return false;
    // True means there was a grid to edit: AddMarker may still decline, for example when 128
    // markers exist, and the version rises regardless.
    grid->AddMarkerAtTime(time, bpm);
    BumpVersion();
    SetEditChanged();
    UnlockGrid();
    return true;
}

bool CBeatGridHolder::RemoveMarkerNear(double time)
{
    CBeatGrid* grid = LockGrid();
    if (!grid)
        return false;
    // On an empty grid the search gives null, which RemoveMarker ignores.
    grid->RemoveMarker(grid->FindNearestMarker(time));
    BumpVersion();
    SetEditChanged();
    UnlockGrid();
    return true;
}

void CBeatGridHolder::SetPendingGrid(CPackedBeatMarker* records, int count)
{
    m_pendingLock.Lock();
    delete[] m_pending;
    // Takes ownership; the array is freed with delete[], so it must come from new[].
    m_pending = records;
    m_pendingCount = records && count > 0 ? count : 0;
    m_pendingLock.Unlock();
    SetGridState(3);
}

bool CBeatGridHolder::HasPendingGrid()
{
    m_pendingLock.Lock();
    bool has = m_pendingCount != 0 && m_pending;
    m_pendingLock.Unlock();
    return has;
}

int CBeatGridHolder::GetPendingCount()
{
    m_pendingLock.Lock();
    int n = m_pendingCount;
    m_pendingLock.Unlock();
    return n;
}

int CBeatGridHolder::CopyPendingRecords(CPackedBeatMarker* out)
{
    if (!out)
        return 0;
    m_pendingLock.Lock();
    int n = m_pending ? m_pendingCount : 0;
    if (n > 0)
        memcpy(out, m_pending, sizeof(CPackedBeatMarker) * size_t(n));
    m_pendingLock.Unlock();
    return n;
}

void CBeatGridHolder::BuildFromPending(double scale)
{
    m_pendingLock.Lock();
    // Taking the array out under the lock means one thread builds from it; another arriving later
    // finds null and leaves.
    CPackedBeatMarker* records = m_pending;
    int count = m_pendingCount;
    m_pending = nullptr;
    m_pendingCount = 0;
    m_pendingLock.Unlock();
    if (!records)
        return;
    ReplaceGrid(new CBeatGrid(scale, records, count));
    delete[] records;
}

void CBeatGridHolder::ReplaceSavedGrid(CBeatGrid* grid)
{
    m_savedLock.Lock();
    // Handing in the grid already saved must not delete it; null just drops the saved one.
    if (grid != m_saved) {
        delete m_saved;
        m_saved = grid;
    }
    m_savedLock.Unlock();
}

CBeatGrid* CBeatGridHolder::LockSavedGrid()
{
    m_savedLock.Lock();
    if (!m_saved) {
        m_savedLock.Unlock();
        return nullptr;
    }
    return m_saved;
}

void CBeatGridHolder::UnlockSavedGrid() { m_savedLock.Unlock(); }

double CBeatGridHolder::GetDominantBPM(double lengthMs)
{
    m_gridLock.Lock();
    CBeatGrid* grid = m_edit.load();
    double answer = -1.0;
    if (grid && !grid->IsEmpty()) {
        CBeatMarker* longest = nullptr;
        for (int i = 0; i < grid->GetCount() - 1; ++i) {
            CBeatMarker* m = grid->GetMarker(i);
            // Strictly more beats are needed, so the earliest of equally long segments wins.
            if (m->GetBeatsToNext() > 0 && (!longest || m->GetBeatsToNext() > longest->GetBeatsToNext()))
                longest = m;
        }
        CBeatMarker* last = grid->GetLast();
        long long tail = std::llround((lengthMs - 1000.0 * last->GetTime()) / last->GetBPM() * 0.25);
        long long most = longest ? longest->GetBeatsToNext() : 0;
        // On a tie the segment wins over the tail. Without any segment, a tail of 0 or less leaves
        // the answer at -1.
        if (tail > most)
            answer = last->GetBPM();
        else if (longest)
            answer = longest->GetBPM();
    }
    m_gridLock.Unlock();
    return answer;
}
