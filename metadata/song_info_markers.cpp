/*
 * Keeps a song's hot cues and saved loops in one block that is created by the first call needing
 * to change or hand out a record. Readers such as ReadMarker load the block pointer without
 * creating it and report "not set" when it is absent. Setters fetch the block, change a record
 * under the field lock, release the lock, and then usually go through MarkersChanged, which may
 * take that lock again. Sorting and restoring only rearrange pointers to the first five cue
 * records, so a record keeps its address when its slot changes.
 */
#include "metadata/song_info.h"

#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "bus/message_dispatcher.h"

#include <cmath>
#include <cstdlib>

// Cue points and loops of the track record. Records are changed under the record's field lock;
// every change queues a markers write and announces kSongMarkerChanged to the main thread.

struct CSongInfo::Markers {
    // Owns the cue records. A null slot is a cue not made yet and reads as not set.
    CSongMarker* cues[kSongCuePoints] = {};
    // The order of the main cues as SortCuePoints found it. These are second pointers to records
    // owned by `cues`, so they must not be deleted, and no cue record may be freed while the block
    // lives.
    CSongMarker* saved[kSongMainCuePoints] = {};
    // Whether `saved` may be put back. MarkersChanged(true) clears it, so an edited set of cues is
    // not returned to an order from before the edit.
    bool savedValid = false;
    // Set by a sort and cleared only by RestoreCueOrder. While it is set, another sort does not
    // turn `savedValid` on again.
    bool savedTaken = false;
    // The loop index held by each link slot, or -1 for an empty slot.
    int32_t links[kSongLoopLinks] = {-1, -1, -1};
    CSongMarker loops[kSongLoops];
    // Handed out by FindNearestCuePoint when no main cue is set, so its callers get a record and
    // not null.
    CSongMarker spare;

    // The five main cues are made at once, while slots 5 to 31 wait until something is stored in
    // them or asks for them.
    Markers()
    {
        for (CSongMarker& loop : loops)
            loop.SetKind(CSongMarker::kLoop);
        for (int i = 0; i < kSongMainCuePoints; ++i)
            cues[i] = new CSongMarker();
    }
    ~Markers()
    {
        for (CSongMarker* cue : cues)
            delete cue;
    }
};

namespace {

CSongInfo::MarkerValues ValuesOf(const CSongMarker* marker)
{
    CSongInfo::MarkerValues values;
    if (marker) {
        // Copied field by field while the caller holds the field lock, so the start, end and
        // colour belong to the same state of the record.
        values.kind = marker->GetKind();
        values.start = marker->GetStart();
        values.end = marker->GetEnd();
        values.color = marker->GetColor();
        values.locked = marker->IsLocked();
    }
    return values;
}

// Of the main cue points that are set, the one whose start is nearest `ms` (the lowest index wins a
// tie); null when none is set. Called under the field lock.
CSongMarker* NearestMainCue(CSongMarker* const* cues, int32_t ms)
{
    CSongMarker* best = nullptr;
    long long bestDistance = 0;
    for (int i = 0; i < kSongMainCuePoints; ++i) {
        CSongMarker* cue = cues[i];
        if (!cue || !cue->IsCueSet())
            continue;
        // Widened before subtracting, because two 32-bit times can lie further apart than 32 bits
        // hold: 2147483647 minus -1 is 2147483648.
        long long distance = std::llabs((long long)cue->GetStart() - ms);
        // The first set cue is taken whatever its distance, since `bestDistance` means nothing
        // until `best` is set.
        if (!best || distance < bestDistance) {
            best = cue;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

// Makes the block without a lock. Threads that arrive together may each build one, but a single
// exchange succeeds, and the acquire and release ordering lets other threads see a fully built
// block.
CSongInfo::Markers* CSongInfo::GetMarkers()
{
    Markers* have = m_markers.load(std::memory_order_acquire);
    if (have)
        return have;
    Markers* made = new Markers();
    if (m_markers.compare_exchange_strong(have, made, std::memory_order_acq_rel))
        return made;
    delete made;  // another thread made it first
    // The failed exchange has loaded the winner's pointer into `have`.
    return have;
}

// Defined here because the header only declares Markers, and the destructor that frees the cues
// runs only where the full type is known.
void CSongInfo::DeleteMarkers(Markers* markers) { delete markers; }

// ---- Cue points and loops

void CSongInfo::QueueMarkersWrite() { GetMetadataHooks().QueueTagWrite(this, kTagWriteMarkers); }

void CSongInfo::AnnounceMarkers()
{
    PostAppMessageHolding(kSongMarkerChanged, reinterpret_cast<intptr_t>(this), this, this);
}

// Call it after releasing the field lock, which it takes itself. Pass true when the change makes
// the saved cue order out of date; loop changes pass false and keep it.
void CSongInfo::MarkersChanged(bool invalidate)
{
    if (invalidate) {
        Markers* markers = GetMarkers();
        FieldLock().Lock();
        markers->savedValid = false;
        FieldLock().Unlock();
    }
    QueueMarkersWrite();
    AnnounceMarkers();
}

// The pointer stays good for the life of the block, but the lock is already released on return.
// After a sort the same pointer may belong to another index.
CSongMarker* CSongInfo::GetCuePoint(int index)
{
    if (index < 0 || index >= kSongCuePoints)
        return nullptr;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    if (!markers->cues[index])
        markers->cues[index] = new CSongMarker();
    CSongMarker* cue = markers->cues[index];
    FieldLock().Unlock();
    return cue;
}

CSongInfo::MarkerValues CSongInfo::ReadMarker(int index)
{
    MarkerValues values;
    if (index < 0 || index >= kSongLoops + kSongCuePoints)
        return values;
    Markers* markers = m_markers.load(std::memory_order_acquire);
    if (!markers)
        return values;
    FieldLock().Lock();
    // Loops come first in this numbering: index 9 is the last loop, and index 12 is cue slot 2.
    values = ValuesOf(index < kSongLoops ? &markers->loops[index] : markers->cues[index - kSongLoops]);
    FieldLock().Unlock();
    return values;
}

CSongMarker* CSongInfo::GetMarker(int index)
{
    if (index < 0)
        return nullptr;
    if (index < kSongLoops)
        return &GetMarkers()->loops[index];
    return GetCuePoint(index - kSongLoops);
}

// Overwrites the slot whether or not it was set, and unlocks it. The end and the name are not
// written here.
void CSongInfo::SetCuePoint(int32_t startMs, uint32_t color, uint8_t kind, int index)
{
    if (index < 0 || index >= kSongCuePoints)
        return;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    if (!markers->cues[index])
        markers->cues[index] = new CSongMarker();
    CSongMarker* cue = markers->cues[index];
    cue->SetStart(startMs);
    cue->SetColor(color);
    cue->SetKind(kind);
    cue->SetLocked(false);
    FieldLock().Unlock();
    MarkersChanged(true);
}

// Takes the lowest free slot of all 32, not just the main five, and returns its index, or -1 with
// nothing changed when all are set.
int CSongInfo::AddCuePoint(int32_t startMs, uint32_t color, uint8_t kind)
{
    Markers* markers = GetMarkers();
    int found = -1;
    FieldLock().Lock();
    // The search and the fill share one hold of the lock, so two threads adding cues cannot pick
    // the same slot.
    for (int i = 0; i < kSongCuePoints && found < 0; ++i)
        if (!markers->cues[i] || !markers->cues[i]->IsCueSet())
            found = i;
    if (found >= 0) {
        if (!markers->cues[found])
            markers->cues[found] = new CSongMarker();
        CSongMarker* cue = markers->cues[found];
        cue->SetStart(startMs);
        cue->SetColor(color);
        cue->SetKind(kind);
        cue->SetLocked(false);
    }
    FieldLock().Unlock();
    if (found >= 0)
        MarkersChanged(true);
    return found;
}

static int32_t SampleToMs(double sample, double rate)
{
    // Written as a negated test so that a NaN rate is caught along with zero and negative ones.
    if (!(rate > 0.0))
        return 0;
    // Fractions are dropped, not rounded: at 44100 Hz, sample 66150 gives 1500 ms and sample 100
    // gives 2 ms (2.27). The next line clamps to the 32-bit range, as converting a larger double
    // would be undefined.
    double ms = std::trunc(sample / rate * 1000.0);
    return ms >= 2147483647.0 ? 2147483647 : (ms <= -2147483648.0 ? int32_t(-2147483647 - 1) : int32_t(ms));
}

void CSongInfo::SetCuePointAtSample(double sample, uint32_t color, uint8_t kind, int index)
{
    SetCuePoint(SampleToMs(sample, GetSampleRate()), color, kind, index);
}

int CSongInfo::AddCuePointAtSample(double sample, uint32_t color, uint8_t kind)
{
    return AddCuePoint(SampleToMs(sample, GetSampleRate()), color, kind);
}

void CSongInfo::SetCueName(int index, const char16_t* text)
{
    if (!text || index < 0 || index >= kSongCuePoints)
        return;
    // GetCuePoint takes and releases the field lock itself, so the lock is taken only after it
    // returns.
    CSongMarker* cue = GetCuePoint(index);
    FieldLock().Lock();
    cue->SetName(text);
    FieldLock().Unlock();
    MarkersChanged(true);
}

bool CSongInfo::SetCueColor(int index, uint32_t color)
{
    Markers* markers = m_markers.load(std::memory_order_acquire);
    if (index < 0 || index >= kSongCuePoints || !markers)
        return false;
    FieldLock().Lock();
    CSongMarker* cue = markers->cues[index];
    const bool set = cue && cue->IsCueSet();
    if (set)
        cue->SetColor(color);
    FieldLock().Unlock();
    return set;
}

void CSongInfo::ClearCuePoint(int index)
{
    if (index < 0 || index >= kSongCuePoints)
        return;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    CSongMarker* cue = markers->cues[index];
    // The record is emptied and kept, not deleted, because `saved` and earlier GetCuePoint callers
    // may still point to it. A slot never made has nothing to clear, so nothing is queued or
    // announced.
    if (cue)
        cue->Reset();
    FieldLock().Unlock();
    if (cue)
        MarkersChanged(true);
}

void CSongInfo::ClearCueLoop(int index)
{
    if (index < 0 || index >= kSongCuePoints)
        return;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    CSongMarker* cue = markers->cues[index];
    if (cue)
        cue->ClearEnd();
    FieldLock().Unlock();
    if (cue)
        MarkersChanged(false);
}

int CSongInfo::AddLoop(int32_t startMs, int32_t endMs, uint32_t color)
{
    Markers* markers = GetMarkers();
    // Asked before the lock is taken, so that this virtual call does not run under a lock shared
    // with other records.
    bool enabled = GetNewLoopFlag();
    int found = -1;
    FieldLock().Lock();
    // A loop slot is free when its start is -1. The kind cannot tell, since empty slots are also
    // of kind loop.
    for (int i = 0; i < kSongLoops && found < 0; ++i)
        if (markers->loops[i].GetStart() == -1)
            found = i;
    if (found >= 0) {
        CSongMarker& loop = markers->loops[found];
        loop.SetStart(startMs);
        loop.SetEnd(endMs);
        loop.SetKind(CSongMarker::kLoop);
        loop.SetColor(color);
        loop.SetLocked(false);
        loop.SetEnabled(enabled);
    }
    FieldLock().Unlock();
    if (found >= 0)
        MarkersChanged(false);
    return found;
}

namespace {

// A saved loop's record as a loop from `startMs` to `endMs`; the caller holds the field lock.
void FillLoop(CSongMarker& loop, int32_t startMs, int32_t endMs, uint32_t color, bool locked)
{
    // The enabled flag is left alone: SetLoop sets it afterwards, while StoreLoopValues keeps what
    // the record had.
    loop.SetStart(startMs);
    loop.SetEnd(endMs);
    loop.SetKind(CSongMarker::kLoop);
    loop.SetColor(color);
    loop.SetLocked(locked);
}

}  // namespace

void CSongInfo::SetLoop(int32_t startMs, int32_t endMs, uint32_t color, int index)
{
    if (index < 0 || index >= kSongLoops)
        return;
    Markers* markers = GetMarkers();
    bool enabled = GetNewLoopFlag();
    FieldLock().Lock();
    FillLoop(markers->loops[index], startMs, endMs, color, false);
    markers->loops[index].SetEnabled(enabled);
    FieldLock().Unlock();
    MarkersChanged(false);
}

void CSongInfo::StoreLoopValues(int index, int32_t startMs, int32_t endMs, uint32_t color, bool locked)
{
    if (index < 0 || index >= kSongLoops)
        return;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    FillLoop(markers->loops[index], startMs, endMs, color, locked);
    FieldLock().Unlock();
}

int CSongInfo::ClearLoop(int index)
{
    if (index < 0 || index >= kSongLoops)
        return kSongLoopLinks;
    Markers* markers = GetMarkers();
    int slot = kSongLoopLinks;
    FieldLock().Lock();
    // Emptied, the record stays a loop: stored lists give each loop record its slot by that kind.
    markers->loops[index].Reset();
    markers->loops[index].SetKind(CSongMarker::kLoop);
    // Nothing stops two slots from linking the same loop, so all are checked and the first is
    // reported. With links {4, 7, 4}, clearing loop 4 leaves {-1, 7, -1} and returns 0.
    for (int i = 0; i < kSongLoopLinks; ++i)
        if (markers->links[i] == index) {
            markers->links[i] = -1;
            if (slot == kSongLoopLinks)
                slot = i;
        }
    FieldLock().Unlock();
    MarkersChanged(false);
    return slot;
}

// Returns the first link slot holding `loop`, or -1. Empty slots hold -1, so asking for loop -1
// finds the first empty slot.
int CSongInfo::FindCueForLoop(int loop)
{
    Markers* markers = m_markers.load(std::memory_order_acquire);
    if (!markers)
        return -1;
    FieldLock().Lock();
    int slot = -1;
    for (int i = 0; i < kSongLoopLinks && slot < 0; ++i)
        if (markers->links[i] == loop)
            slot = i;
    FieldLock().Unlock();
    return slot;
}

void CSongInfo::SetLoopLink(int slot, int loop)
{
    if (slot < 0 || slot >= kSongLoopLinks)
        return;
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    // A loop index outside 0 to 9 empties the slot. No write is queued and nothing is announced
    // here.
    markers->links[slot] = loop >= 0 && loop < kSongLoops ? loop : -1;
    FieldLock().Unlock();
}

int CSongInfo::GetLoopLink(int slot)
{
    Markers* markers = m_markers.load(std::memory_order_acquire);
    if (!markers || slot < 0 || slot >= kSongLoopLinks)
        return -1;
    FieldLock().Lock();
    int loop = markers->links[slot];
    FieldLock().Unlock();
    return loop;
}

CSongMarker* CSongInfo::FindNearestCuePoint(int32_t ms)
{
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    CSongMarker* best = NearestMainCue(markers->cues, ms);
    FieldLock().Unlock();
    // The record can change once the lock is released; ReadNearestCuePoint copies the values under
    // the lock instead.
    return best ? best : &markers->spare;
}

CSongInfo::MarkerValues CSongInfo::ReadNearestCuePoint(int32_t ms)
{
    Markers* markers = m_markers.load(std::memory_order_acquire);
    if (!markers)
        return MarkerValues{};
    FieldLock().Lock();
    const MarkerValues values = ValuesOf(NearestMainCue(markers->cues, ms));
    FieldLock().Unlock();
    return values;
}

// Orders the five main cues by start, with unset ones last, by picking the earliest remaining cue
// five times. Only slots move, and no markers write is queued.
void CSongInfo::SortCuePoints()
{
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    CSongMarker** cues = markers->cues;
    for (int i = 0; i < kSongMainCuePoints; ++i)
        markers->saved[i] = cues[i];
    if (!markers->savedTaken) {
        markers->savedValid = true;
        markers->savedTaken = true;
    }
    CSongMarker* left[kSongMainCuePoints];
    int count = kSongMainCuePoints;
    for (int i = 0; i < count; ++i)
        left[i] = cues[i];
    for (int out = 0; out < kSongMainCuePoints; ++out) {
        int pick = 0;
        for (int i = 1; i < count; ++i) {
            bool candidateSet = left[pick] && left[pick]->IsCueSet();
            bool laterSet = left[i] && left[i]->IsCueSet();
            // An unset candidate gives way to whatever follows, and a set one only to a strictly
            // earlier set cue, so equal starts keep their order. Starts {unset A, 3000, 1000,
            // unset B, 2000} become {1000, 2000, 3000, B, A}.
            if (!candidateSet || (laterSet && left[i]->GetStart() < left[pick]->GetStart()))
                pick = i;
        }
        cues[out] = left[pick];
        // Closes the gap left by the picked cue, so each record is placed exactly once and none is
        // lost or owned twice.
        for (int i = pick; i + 1 < count; ++i)
            left[i] = left[i + 1];
        --count;
    }
    FieldLock().Unlock();
    AnnounceMarkers();
}

void CSongInfo::RestoreCueOrder()
{
    Markers* markers = GetMarkers();
    FieldLock().Lock();
    bool restore = markers->savedValid;
    if (restore)
        for (int i = 0; i < kSongMainCuePoints; ++i)
            markers->cues[i] = markers->saved[i];
    // Cleared even when nothing was restored, so that the next sort can mark its saved order as
    // usable.
    markers->savedTaken = false;
    FieldLock().Unlock();
    if (restore)
        AnnounceMarkers();
}
