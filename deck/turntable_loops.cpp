// Loops of the turntable decoder: loop in and out, auto loops of n beats, trimming with the jog wheel,
// halving, doubling and moving, the loop lock, and the saved loops kept among the song's markers.
//
// The controls change the loop under the loop lock and post their messages; bus messages that may
// call back into the decoder are sent only after the lock is released. The render try-locks the loop
// lock once per block and leaves the loop alone for that block when a control holds it.

#include "deck/turntable_decoder.h"

#include <cmath>

#include "bus/app_utils.h"
#include "deck/deck_manager.h"
#include "deck/scratch_dyn_buffer.h"
#include "metadata/song_info.h"

namespace {

constexpr uint32_t kSavedLoopColour = 0x33FF33;
// Stands for "no saved loop selected". It fails IsUsableSlot, so a deck without a manager never
// writes its loop back to a record.
constexpr int kNoLoopSlot = 9;
constexpr int kSavedLoopSlots = 9;  // 0..8 are offered; record 9 is never stored
// Shortest loop the jog wheel can leave. LoopEditsStep stops the trimmed point this far from the
// other one, so a trim can't turn the loop inside out.
constexpr double kMinLoopMs = 10.0;
// How far a trimmed point must lie from the saved copy before the render asks for a write-back.
// The test is strict and on whole milliseconds: with a copy at 1000, a point at 1500 posts nothing
// and one at 1501 does. This keeps slow jog movement from posting in every block.
constexpr double kWriteBackMs = 500.0;

bool IsUsableSlot(int slot) { return slot >= 0 && slot < kSavedLoopSlots; }

}  // namespace

int CTurntableDecoder::CurrentLoopSlot()
{
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    return manager != nullptr ? manager->GetCurrentLoopSlot(m_renderDeckIndex.load(std::memory_order_relaxed))
                              : kNoLoopSlot;
}

// ---- Controls

void CTurntableDecoder::SetLoop(double startSeconds, double endSeconds)
{
    m_loopLock.Lock();
    m_loopStartMs = startSeconds * 1000.0;
    m_loopEndMs = endSeconds * 1000.0;
    m_loopPending = false;
    // An end at or before the start still stores both points but leaves the loop off.
    m_loopEngaged = m_loopEndMs > m_loopStartMs;
    m_loopLock.Unlock();
}

// Turns the loop into the seconds-based copy, so 1500 ms becomes 1.5. The copy counts as on only
// when the loop is engaged, no longer pending and has its end past its start. The render steps
// call it with the loop lock held and repeat it after changing the points, so the copy doesn't lag
// a block behind.
void CTurntableDecoder::MirrorLoop() noexcept
{
    m_loopOn = m_loopEngaged && !m_loopPending && m_loopEndMs > m_loopStartMs;
    m_loopStart = m_loopStartMs / 1000.0;
    m_loopEnd = m_loopEndMs / 1000.0;
}

// Only leaves a request: LoopInOutStep picks the start in the next block that gets the lock, where
// it can move it to a nearby transient. An older loop out request is dropped, or it would close
// the new loop in that same block. A locked loop ignores the call.
void CTurntableDecoder::SetLoopIn()
{
    m_loopLock.Lock();
    if (!m_loopLocked) {
        m_loopInRequest = true;
        m_loopPending = true;
        m_loopOutRequest = false;
    }
    m_loopLock.Unlock();
}

// Accepts a loop out when a start exists at or before the play head, or when a loop in is still
// waiting. With a start at 4000 ms and the head at 3000 ms it does nothing. The end itself is
// placed later by LoopInOutStep.
void CTurntableDecoder::SetLoopOut()
{
    const double position = GetPlayPositionMs();
    m_loopLock.Lock();
    // A loop in still waiting for its block has no start yet; the loop out waits with it.
    const bool ok =
        !m_loopLocked && (m_loopStartMs != -1.0 || m_loopInRequest) && (m_loopInRequest || m_loopStartMs <= position);
    if (ok) {
        m_loopPending = false;
        m_loopOutRequest = true;
        m_loopEngaged = true;
    }
    m_loopLock.Unlock();
    if (ok)
        PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
}

// Call with the loop lock held. Switches the loop, both trims and the auto lengths off but keeps
// the points, so the loop can be engaged again later. Returns true when the points form no loop;
// the caller then calls ClearLoopLocked, which is why the panel message is posted here only in the
// other case.
bool CTurntableDecoder::ReleaseLoopLocked()
{
    m_loopPending = m_loopEngaged = m_loopInAdjust = m_loopOutAdjust = false;
    m_pendingAutoBeats = m_currentAutoBeats = 0.0;
    if (m_loopStartMs >= m_loopEndMs)
        return true;
    PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
    return false;
}

void CTurntableDecoder::SetLoopActive(bool engage, bool jump)
{
    m_loopLock.Lock();
    // Asking to engage without a usable loop falls through to the release below, so the flags
    // never claim a loop that has no length.
    if (engage && m_loopStartMs < m_loopEndMs) {
        m_loopPending = false;
        m_loopEngaged = true;
        // Backward play enters the loop at its end, since from the start it would leave the loop
        // at once. The target is copied under the lock because the jump happens after the lock is
        // released.
        const double target = GetVelocity() < 0.0 ? m_loopEndMs : m_loopStartMs;
        m_loopLock.Unlock();
        if (jump)
            SetPlayPositionMs(target, true);
        PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
        return;
    }
    if (ReleaseLoopLocked())
        ClearLoopLocked();
    // StoreLoopToSelectedSlot takes the loop lock itself and may send bus messages, so it has to
    // come after the unlock.
    m_loopLock.Unlock();
    StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::ToggleLoop(bool jump, int side, bool engage)
{
    if (!IsSelfDriven())
        return;
    if (GetSong() != nullptr) {
        m_loopLock.Lock();
        const bool engaged = m_loopEngaged;
        const bool inAdjust = m_loopInAdjust, outAdjust = m_loopOutAdjust;
        // The flags are copied out first because the trim setters below take the loop lock
        // themselves and send bus messages.
        m_loopLock.Unlock();
        if (engaged && inAdjust)
            SetLoopInAdjust(false);
        if (engaged && outAdjust)
            SetLoopOutAdjust(false);
        // With engage set the loop is switched on whatever its state; without it the state flips.
        SetLoopActive(engage || !engaged, jump);
    }
    PostAppMessage(kUpdateLoopPanel, side, this);
}

// Call with the loop lock held. Forgets the loop completely, including requests not yet rendered,
// the link to its saved record and a saved loop waiting to take over. Points of -1 mean "none"; as
// start and end are then equal, the start < end tests elsewhere fail too. A locked loop is left
// untouched, so callers can't assume the points are gone afterwards.
void CTurntableDecoder::ClearLoopLocked()
{
    if (m_loopLocked)
        return;
    m_loopPending = m_loopEngaged = false;
    m_loopInRequest = m_loopOutRequest = false;
    m_loopInAdjust = m_loopOutAdjust = false;
    m_loopJogDelta = 0.0;
    m_loopStartMs = m_loopEndMs = -1.0;
    m_savedCopyStartMs = m_savedCopyEndMs = -1.0;
    m_pendingAutoBeats = m_currentAutoBeats = 0.0;
    m_pendingLoopStartMs = -1.0;
    m_loopMarker = nullptr;
    m_switchPending = false;
    m_switchSlot = -1;
    PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
}

void CTurntableDecoder::ClearLoop()
{
    m_loopLock.Lock();
    ClearLoopLocked();
    m_loopLock.Unlock();
}

void CTurntableDecoder::SetAutoLoop(double beats)
{
    CSongInfo* song = GetSong();
    if (song == nullptr || song->GetBPM() == 0.0) {
        // Only asking for an auto loop is refused aloud; taking the auto length off a loop says nothing.
        if (beats != 0.0)
            SetStatusBarText(u"Cannot Autoloop without a set BPM.", false, 0, 3000);
        m_loopLock.Lock();
        m_currentAutoBeats = 0.0;
        m_loopPending = false;
        m_pendingLoopStartMs = -1.0;
        m_loopLock.Unlock();
        return;
    }
    const double position = GetPlayPositionMs();
    bool store = false;
    m_loopLock.Lock();
    // With the play head outside the engaged loop, the old loop is released so that the new one
    // starts at the head. Release zeroes the current auto length, which makes LoopInOutStep choose
    // a fresh start. Inside an engaged auto loop that length stays, and the step keeps the start
    // and moves only the end: going from 4 to 8 beats extends the same loop.
    if (m_loopEngaged && (position < m_loopStartMs || position > m_loopEndMs)) {
        if (ReleaseLoopLocked())
            ClearLoopLocked();
        store = true;
    }
    m_pendingAutoBeats = beats;
    if (beats != 0.0)
        m_loopPending = true;
    // A start handed over by CopyAutoLoopFrom must not be used for a loop asked for here.
    m_pendingLoopStartMs = -1.0;
    m_loopLock.Unlock();
    if (store)
        StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::CopyAutoLoopFrom(CTurntableDecoder* other)
{
    double beats = 0.0, start = -1.0;
    if (other != nullptr && other != this) {
        // The other deck's lock is released before this deck's is taken. Holding both could
        // deadlock two decks that copy from each other at the same time.
        other->m_loopLock.Lock();
        beats = other->m_currentAutoBeats;
        start = other->m_loopStartMs;
        other->m_loopLock.Unlock();
    }
    CSongInfo* song = GetSong();
    m_loopLock.Lock();
    if (song != nullptr && song->GetBPM() != 0.0) {
        // The length travels in beats and the start in milliseconds, so this deck's own BPM
        // decides how long the copy lasts: 4 beats are 2000 ms at 120 BPM but 1920 ms at 125.
        // Without another deck the length is 0 and no loop is requested.
        m_pendingAutoBeats = beats;
        if (beats != 0.0) {
            m_loopPending = true;
            m_pendingLoopStartMs = start;
        }
    } else {
        m_currentAutoBeats = 0.0;
        m_loopPending = false;
        m_pendingLoopStartMs = -1.0;
    }
    m_loopLock.Unlock();
}

double CTurntableDecoder::GetLoopLengthBeats()
{
    m_loopLock.Lock();
    double beats = m_loopEngaged ? m_currentAutoBeats : 0.0;
    m_loopLock.Unlock();
    return beats;
}

bool CTurntableDecoder::IsLoopActive()
{
    m_loopLock.Lock();
    // Engaged doesn't yet mean looping: SetLoopOut sets the flag before the render has placed the
    // end point.
    bool on = m_loopEngaged;
    m_loopLock.Unlock();
    return on;
}

bool CTurntableDecoder::IsLoopPending()
{
    m_loopLock.Lock();
    bool on = m_loopPending;
    m_loopLock.Unlock();
    return on;
}

bool CTurntableDecoder::IsLoopLocked()
{
    m_loopLock.Lock();
    bool on = m_loopLocked;
    m_loopLock.Unlock();
    return on;
}

bool CTurntableDecoder::HasValidLoop()
{
    m_loopLock.Lock();
    // Looks at the points alone, so a released loop that could be engaged again still counts.
    bool valid = m_loopEndMs > m_loopStartMs && m_loopEndMs > -1.0;
    m_loopLock.Unlock();
    return valid;
}

double CTurntableDecoder::GetLoopTempo() const noexcept
{
    // The position and the loop of one block, read together without a lock (the sync election asks
    // on the audio thread).
    bool engaged = false;
    double position = 0.0, start = 0.0, end = 0.0;
    // Retries until all four values belong to one publication. An odd sequence number means the
    // writer is in the middle of an update; a number that changed during the reads means the
    // values may be mixed. The acquire fence keeps the reads from moving past the second check.
    for (;;) {
        const uint32_t seq = m_publishSeq.load(std::memory_order_acquire);
        if (seq & 1u)
            continue;
        position = m_publishedPosition.load(std::memory_order_relaxed) * 1000.0;
        engaged = m_publishedLoopOn.load(std::memory_order_relaxed);
        start = m_publishedLoopStart.load(std::memory_order_relaxed) * 1000.0;
        end = m_publishedLoopEnd.load(std::memory_order_relaxed) * 1000.0;
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_publishSeq.load(std::memory_order_relaxed) == seq)
            break;
    }
    const double length = end - start;
    // Beyond an engaged loop this needs the head inside it and a length of at least 100 ms. The
    // negated comparison also turns away a NaN length. The 0 returned makes GetCurrentBPM fall
    // back on the song's own tempo.
    if (!engaged || start < 0.0 || position < start || position > end || !(length >= 100.0))
        return 0.0;
    const double song = GetSongBPM();
    const double low = song > 0.0 ? song * 2.0 / 3.0 : 75.0;
    const double high = song > 0.0 ? song * 4.0 / 3.0 : 150.0;
    // Takes the loop as one beat, then halves or doubles the tempo into the range above low up to
    // high. High is twice low, so exactly one result fits. For a 120 BPM song the range is 80 to
    // 160: a 2000 ms loop gives 30, then 60, then 120, and a 1500 ms loop gives 40, then 80, then
    // 160, because 80 itself is still doubled.
    double tempo = 60000.0 / length;
    while (tempo > high)
        tempo /= 2.0;
    while (tempo <= low)
        tempo *= 2.0;
    return tempo;
}

double CTurntableDecoder::GetCurrentBPM() noexcept
{
    if (!HasSong())
        return 0.0;
    const double loop = GetLoopTempo();
    return (loop > 0.0 ? loop : GetSongBPM()) * GetStableSpeed();
}

double CTurntableDecoder::GetLoopStartMs()
{
    m_loopLock.Lock();
    double ms = m_loopStartMs;
    m_loopLock.Unlock();
    return ms;
}

double CTurntableDecoder::GetLoopEndMs()
{
    m_loopLock.Lock();
    double ms = m_loopEndMs;
    m_loopLock.Unlock();
    return ms;
}

void CTurntableDecoder::SetLoopLocked(bool lock)
{
    m_loopLock.Lock();
    // Only a real change is stored, so setting the same lock state again doesn't touch the record.
    const bool changed = m_loopLocked != lock;
    m_loopLocked = lock;
    m_loopLock.Unlock();
    if (changed)
        StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::SetLoopInAdjust(bool on)
{
    m_loopLock.Lock();
    // One trim excludes the other, because a single jog delta serves both points.
    m_loopInAdjust = on;
    m_loopOutAdjust = false;
    m_loopLock.Unlock();
    StoreLoopToSelectedSlot(true);
    const bool deckA = m_renderDeckIndex.load(std::memory_order_relaxed) == 0;
    // The trim that just ended is announced before the new state. A value of 1 makes the other
    // deck of the pair give up its own trim in Receive, so the jog wheel works on one loop at a
    // time; a 0 is ignored there.
    SendAppMessage(deckA ? kJogWheelOutA : kJogWheelOutB, 0, this);
    SendAppMessage(deckA ? kJogWheelInA : kJogWheelInB, on ? 1 : 0, this);
}

void CTurntableDecoder::SetLoopOutAdjust(bool on)
{
    m_loopLock.Lock();
    m_loopOutAdjust = on;
    m_loopInAdjust = false;
    m_loopLock.Unlock();
    StoreLoopToSelectedSlot(true);
    const bool deckA = m_renderDeckIndex.load(std::memory_order_relaxed) == 0;
    SendAppMessage(deckA ? kJogWheelInA : kJogWheelInB, 0, this);
    SendAppMessage(deckA ? kJogWheelOutA : kJogWheelOutB, on ? 1 : 0, this);
}

bool CTurntableDecoder::IsLoopInAdjustOn()
{
    m_loopLock.Lock();
    bool on = m_loopInAdjust;
    m_loopLock.Unlock();
    return on;
}

bool CTurntableDecoder::IsLoopOutAdjustOn()
{
    m_loopLock.Lock();
    bool on = m_loopOutAdjust;
    m_loopLock.Unlock();
    return on;
}

void CTurntableDecoder::AdjustLoopPoint(double ms)
{
    // A NaN or infinity would stay in the sum for good, since adding later movements can't bring
    // it back to a finite value.
    if (!std::isfinite(ms))
        return;
    m_loopLock.Lock();
    // Movements add up until a render block applies them in LoopEditsStep, so none is lost when
    // that block can't get the lock.
    m_loopJogDelta += ms;
    m_loopLock.Unlock();
}

void CTurntableDecoder::DoubleLoop()
{
    CSongInfo* song = GetSong();
    m_loopLock.Lock();
    const bool ok = song != nullptr && m_loopStartMs != -1.0 && m_loopEndMs != -1.0 && m_loopEndMs > m_loopStartMs;
    if (ok) {
        double end = m_loopStartMs + 2.0 * (m_loopEndMs - m_loopStartMs);
        // The start stays put. A doubled end that would reach the end of the song is refused and
        // the loop keeps its length: 1000 to 3000 ms becomes 1000 to 5000 ms only in a song longer
        // than 5000 ms.
        if (end < song->GetLengthMs())
            m_loopEndMs = end;
    }
    m_loopLock.Unlock();
    if (ok)
        StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::HalveLoop()
{
    const double position = GetPlayPositionMs();
    m_loopLock.Lock();
    const bool ok = m_loopStartMs != -1.0 && m_loopEndMs != -1.0 && m_loopEndMs > m_loopStartMs;
    if (ok) {
        double end = m_loopStartMs + (m_loopEndMs - m_loopStartMs) / 2.0;
        // Halving stops where the result would be 5 ms or shorter: a 12 ms loop becomes 6 ms, a 10
        // ms loop stays as it is.
        if (end - m_loopStartMs > 5.0) {
            m_loopEndMs = end;
            // The play head already lies past the new end: the next block wraps.
            if (end < position)
                m_loopCrossedEnd = m_wrappedForward = true;
        }
    }
    m_loopLock.Unlock();
    if (ok)
        StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::MoveLoopByLength(bool forward)
{
    m_loopLock.Lock();
    // Only a loop tied to a saved record can be moved; one just made with loop in and out has no
    // marker until it is stored.
    const bool ok =
        m_loopMarker != nullptr && m_loopStartMs != -1.0 && m_loopEndMs != -1.0 && m_loopEndMs > m_loopStartMs;
    if (ok) {
        const double length = m_loopEndMs - m_loopStartMs;
        if (forward) {
            // The order matters: the start takes the old end before the end moves on. A loop from
            // 1000 to 3000 ms becomes 3000 to 5000 ms.
            m_loopStartMs = m_loopEndMs;
            m_loopEndMs += length;
        } else {
            m_loopEndMs = m_loopStartMs;
            m_loopStartMs -= length;
        }
    }
    m_loopLock.Unlock();
    if (!ok)
        return;
    StoreLoopToSelectedSlot(true);
    // The move may have left the play head beyond the loop, where no end would be crossed by
    // normal playing. Without a deck manager this deck checks only itself.
    if (gDeckManager != nullptr)
        gDeckManager->FlagPassedLoopEnds();
    else
        RequestLoopWrapIfOutside();
}

bool CTurntableDecoder::IsSavedLoopValid(int n)
{
    CSongInfo* song = GetSong();
    if (song == nullptr || n < 0 || n >= kSongLoops)
        return false;
    const CSongInfo::MarkerValues m = song->ReadMarker(n);
    return m.start < m.end && m.end >= 0;
}

bool CTurntableDecoder::IsSavedLoopLocked(int n)
{
    CSongInfo* song = GetSong();
    return song != nullptr && n >= 0 && n < kSongLoops && song->ReadMarker(n).locked;
}

bool CTurntableDecoder::IsCurrentLoopSaved()
{
    CSongInfo* song = GetSong();
    if (song == nullptr)
        return false;
    m_loopLock.Lock();
    const double start = m_loopStartMs, end = m_loopEndMs;
    m_loopLock.Unlock();
    for (int n = 0; n < kSavedLoopSlots; ++n) {
        const CSongInfo::MarkerValues m = song->ReadMarker(n);
        // Records hold whole milliseconds, so the loop's points are cut the same way before
        // comparing: a start at 1234.7 matches a stored 1234.
        if (m.start == int32_t(start) && m.end == int32_t(end) && start != -1.0)
            return true;
    }
    return false;
}

// A loop stored into a slot belongs to that slot from then on, so later trims and locks follow it
// there; the loop need not have come from a saved loop to be saved.
void CTurntableDecoder::StoreLoopToSlot(int n, bool write)
{
    CSongInfo* song = GetSong();
    if (song == nullptr || GetVirtualPlayerManager() == nullptr || n < 0 || n >= kSongLoops)
        return;
    CSongMarker* m = song->GetMarker(n);
    if (m == nullptr)
        return;
    m_loopLock.Lock();
    // The record is read and written under the song's field lock (taken after the loop lock).
    const CSongInfo::MarkerValues have = song->ReadMarker(n);
    // An unchanged record is neither stored again nor queued for writing; the loop is still tied
    // to the slot and the marker message still goes out.
    const bool same = have.start == int32_t(m_loopStartMs) && have.end == int32_t(m_loopEndMs) &&
                      have.locked == m_loopLocked && have.kind == CSongMarker::kLoop;
    if (!same) {
        if (m_loopStartMs >= m_loopEndMs)
            m_loopStartMs = -1.0;
        // The record is written from the saved copy. An unlocked loop refreshes the copy first, so
        // its trims are stored. A locked loop keeps the older copy, so its record holds the points
        // from before the trim; only without any copy are the current points taken.
        if (!m_loopLocked || m_savedCopyStartMs == -1.0) {
            m_savedCopyStartMs = m_loopStartMs;
            m_savedCopyEndMs = m_loopEndMs;
        }
        song->StoreLoopValues(n, int32_t(m_savedCopyStartMs), int32_t(m_savedCopyEndMs), kSavedLoopColour,
                              m_loopLocked);
    }
    m_loopMarker = m;
    m_loopLock.Unlock();
    if (!same && write)
        song->QueueMarkersWrite();
    SendAppMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), this);
}

// Only the selected slot's own loop (loaded from it or stored into it) is written back there: a new
// loop made while a saved one is selected leaves that one as it was.
void CTurntableDecoder::StoreLoopToSelectedSlot(bool write)
{
    const int slot = CurrentLoopSlot();
    CSongInfo* song = GetSong();
    if (!IsUsableSlot(slot) || song == nullptr)
        return;
    const CSongMarker* record = song->GetMarker(slot);
    m_loopLock.Lock();
    // Ownership is decided by comparing marker pointers. LoopInOutStep clears the marker for each
    // new start, which is what keeps a fresh loop out of the selected slot.
    const bool own = record != nullptr && m_loopMarker == record;
    m_loopLock.Unlock();
    if (own)
        StoreLoopToSlot(slot, write);
}

void CTurntableDecoder::LoadLoopFromSelectedSlot()
{
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    const int n = manager != nullptr ? CurrentLoopSlot() : 0;
    CSongInfo* song = GetSong();
    CSongMarker* m = song != nullptr && n >= 0 && n < kSongLoops ? song->GetMarker(n) : nullptr;
    const CSongInfo::MarkerValues values = m != nullptr ? song->ReadMarker(n) : CSongInfo::MarkerValues{};
    const bool valid = IsSavedLoopValid(n);
    m_loopLock.Lock();
    m_loopMarker = m;
    m_loopStartMs = values.start;
    m_loopEndMs = values.end;
    // The saved copy starts out equal to the loaded points, so LoopEditsStep measures a trim from
    // the stored position.
    m_savedCopyStartMs = m_loopStartMs;
    m_savedCopyEndMs = m_loopEndMs;
    // Loading never engages a loop, it only switches one off when the slot holds none.
    // SelectSavedLoop engages the loaded loop afterwards.
    if (!valid)
        m_loopEngaged = false;
    m_loopLocked = m != nullptr && values.locked;
    m_currentAutoBeats = 0.0;
    m_loopLock.Unlock();
}

void CTurntableDecoder::SelectSavedLoop(int n)
{
    if (!IsSavedLoopValid(n))
        return;
    CVirtualPlayerManager* manager = GetVirtualPlayerManager();
    const int deck = m_renderDeckIndex.load(std::memory_order_relaxed);
    if (IsLoopActive()) {
        // The selection moves at once, but the loop that plays is still the old one: pressed again,
        // the waiting loop keeps waiting instead of releasing the loop that plays.
        m_loopLock.Lock();
        const bool waiting = m_switchPending && m_switchSlot == n;
        m_loopLock.Unlock();
        if (waiting)
            return;
        // The slot whose loop already plays acts as an off switch. For example, with slot 2
        // playing, pressing 5 lets 5 wait, pressing 5 again changes nothing, and once 5 has taken
        // over, a further press releases it.
        if (n == CurrentLoopSlot()) {
            SetLoopActive(false, false);
            m_loopLock.Lock();
            m_switchPending = false;
            m_switchSlot = -1;
            m_loopLock.Unlock();
            return;
        }
        // The selection changes now; the points change when the play head reaches the loop end.
        if (manager != nullptr)
            manager->SetCurrentLoopSlot(deck, n);
        CSongMarker* m = GetSong()->GetMarker(n);
        const CSongInfo::MarkerValues values = GetSong()->ReadMarker(n);
        m_loopLock.Lock();
        // The points are copied here so that LoopWrapStep can take them over without reading the
        // song's record on the audio thread. Slot, points and marker change together with the
        // pending flag under one lock, so the render never sees half a switch.
        m_switchSlot = n;
        m_switchStartMs = values.start;
        m_switchEndMs = values.end;
        m_switchMarker = m;
        m_switchPending = true;
        m_loopLock.Unlock();
        return;
    }
    if (manager != nullptr)
        manager->SetCurrentLoopSlot(deck, n);
    // The points are loaded only if the selection really is the wanted slot now.
    if (CurrentLoopSlot() == n)
        LoadLoopFromSelectedSlot();
    ToggleLoop(true, deck, true);
}

void CTurntableDecoder::ClearLoopAndSlot()
{
    CSongInfo* song = GetSong();
    m_loopLock.Lock();
    // ClearLoopLocked would also refuse a locked loop, but the saved record below must be kept as
    // well, so the method has to leave here.
    if (m_loopLocked) {
        m_loopLock.Unlock();
        return;
    }
    ClearLoopLocked();
    m_loopLock.Unlock();
    const int slot = CurrentLoopSlot();
    if (song != nullptr && slot >= 0 && slot < kSongLoops)
        song->ClearLoop(slot);
    StoreLoopToSelectedSlot(true);
}

void CTurntableDecoder::IncrementSavedLoop()
{
    // The release comes before the selection moves, because it stores the loop into the slot
    // selected at that moment.
    SetLoopActive(false, false);
    if (CVirtualPlayerManager* manager = GetVirtualPlayerManager())
        manager->SelectNextLoopSlot(m_renderDeckIndex.load(std::memory_order_relaxed), false);
    PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
}

void CTurntableDecoder::RequestLoopWrapIfOutside()
{
    if (IsStopped())
        return;
    const double position = GetPlayPositionMs();
    const double velocity = GetVelocity();
    m_loopLock.Lock();
    // Only raises a flag; LoopWrapStep does the wrap. Past the end counts only when playing
    // forward and before the start only when playing backward: from the other side the head is
    // still on its way into the loop.
    if (m_loopEngaged && ((velocity > 0.0 && position > m_loopEndMs) || (velocity < 0.0 && position < m_loopStartMs)))
        m_loopCrossedEnd = true;
    m_loopLock.Unlock();
}

void CTurntableDecoder::SetStopAtLoopEnd(bool on)
{
    m_loopLock.Lock();
    m_stopAtLoopEnd = on;
    m_loopLock.Unlock();
}

int CTurntableDecoder::GetPendingSavedLoop()
{
    m_loopLock.Lock();
    int slot = m_switchPending ? m_switchSlot : -1;
    m_loopLock.Unlock();
    return slot;
}

// ---- Render steps. Thread: audio, under the audio lock and the loop lock.

void CTurntableDecoder::LoopEditsStep() noexcept
{
    // The points from before this block's trim are kept so that LoopWrapStep notices an end that
    // was moved across the play head.
    m_prevLoopStartMs = m_loopStartMs;
    m_prevLoopEndMs = m_loopEndMs;
    MirrorLoop();
    // A motorised platter still settling from the other layer's speed turns by itself, not by hand.
    if (m_waitForStop.load(std::memory_order_relaxed))
        m_loopJogDelta = 0.0;
    if (!m_loopEngaged || m_loopJogDelta == 0.0)
        return;
    const int slot = CurrentLoopSlot();
    CSongInfo* song = GetSong();
    bool writeBack = false;
    if (m_loopInAdjust) {
        // The start stays in the song: below 0 a saved loop would be dropped from the file, and -1 is
        // no start at all.
        m_loopStartMs = std::max(0.0, std::min(m_loopStartMs + m_loopJogDelta, m_loopEndMs - kMinLoopMs));
        m_loopJogDelta = 0.0;
        // A locked loop's record keeps its points (as for the out point): nothing to write back.
        writeBack =
            !m_loopLocked && std::fabs(std::trunc(m_savedCopyStartMs) - std::trunc(m_loopStartMs)) > kWriteBackMs;
    } else if (m_loopOutAdjust) {
        // The end stops 10 ms after the start: with a loop from 1000 to 3000 ms, a jog movement of
        // -2500 gives 1010, not 500.
        m_loopEndMs = std::max(m_loopEndMs + m_loopJogDelta, m_loopStartMs + kMinLoopMs);
        // The movement has been applied; left in place it would be added again in every block.
        m_loopJogDelta = 0.0;
        writeBack = !m_loopLocked && std::fabs(std::trunc(m_savedCopyEndMs) - std::trunc(m_loopEndMs)) > kWriteBackMs;
    }
    // The song's record is written on the main thread, where this message lands.
    if (writeBack && song != nullptr && IsUsableSlot(slot))
        PostAppMessage(kSongSimpleLoopMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    MirrorLoop();
}

void CTurntableDecoder::LoopInOutStep(double blockStart, double speed) noexcept
{
    CSongInfo* song = GetSong();
    CScratchDynBuffer* cache = GetBlockCache();
    const double p = blockStart;
    // An auto loop needs a new start unless an auto loop is already engaged; then only its length
    // changes and the start stays.
    const bool autoWaiting = m_pendingAutoBeats > 0.0 && !(m_loopEngaged && m_currentAutoBeats != 0.0);
    if (m_loopInRequest || autoWaiting) {
        m_loopInRequest = false;
        m_loopMarker = nullptr;  // a new loop, no saved one's
        double transient = 0.0;
        // A start handed over from another deck's auto loop makes that one loop only.
        if (m_pendingLoopStartMs != -1.0) {
            m_loopStartMs = m_pendingLoopStartMs;
            m_pendingLoopStartMs = -1.0;
        } else if (cache != nullptr && cache->FindNearestTransient(0.1, p, &transient))
            m_loopStartMs = transient * 1000.0;
        else
            m_loopStartMs = p * 1000.0;
        // The previous start follows, or LoopWrapStep would take the jump from the old start to
        // the new one for a trim across the play head.
        m_prevLoopStartMs = m_loopStartMs;
    }
    if (!(m_loopOutRequest || (m_loopPending && m_pendingAutoBeats > 0.0))) {
        MirrorLoop();
        return;
    }
    m_loopOutRequest = false;
    const double b = m_pendingAutoBeats;
    const double bpm = song != nullptr ? song->GetBPM() : 0.0;
    // An auto loop's end comes from its length: 4 beats at 120 BPM put it 2000 ms after the start.
    // A loop out takes the position at the start of the block.
    double end = b > 0.0 && song != nullptr && bpm > 0.0 ? m_loopStartMs + b * 60000.0 / bpm : p * 1000.0;
    const bool hasGrid = HasBeatGrid();
    const bool autoBPM = song != nullptr && song->HasAutoBPM();
    // A transient closer than 100 ms to the start would make a useless loop.
    auto snap = [&](double window) {
        double transient = 0.0;
        if (cache != nullptr && cache->FindNearestTransient(window, end / 1000.0, &transient) &&
            transient * 1000.0 - m_loopStartMs >= 100.0)
            end = transient * 1000.0;
    };
    if (b > 0.0 && !m_loopLocked) {
        // With a beat grid or an automatic BPM the computed end is kept. Otherwise it may move to
        // a transient, within a narrower window for shorter loops, where the same shift would be a
        // larger part of the length.
        if (!(autoBPM || hasGrid || b < 0.1))
            snap(b < 1.0 ? 0.001 : b < 2.0 ? 0.05 : 0.1);
    } else if (!hasGrid) {
        snap(0.1);
    }
    // An end before the start is thrown away and the old end stays.
    if (end >= m_loopStartMs) {
        if (!hasGrid && autoBPM && bpm > 0.0 && b >= 0.125) {
            // Whole eighth beats: half an eighth or less is dropped, more rounds up.
            const double eighth = 60000.0 / bpm / 8.0;
            const double length = end - m_loopStartMs;
            // At 120 BPM an eighth of a beat is 62.5 ms. A loop of a third of a beat, 166.7 ms,
            // holds two of them with 41.7 ms left over; that is more than 31.25, so it becomes
            // three, or 187.5 ms.
            double count = std::floor(length / eighth);
            if (length - count * eighth > eighth / 2.0)
                count += 1.0;
            end = m_loopStartMs + count * eighth;
        }
        m_loopEndMs = m_prevLoopEndMs = end;
        // The head is already at or past the new end, as with a loop out that wasn't moved to a
        // later transient. Normal playing would not cross that end again, so the wrap is asked for
        // explicitly.
        if (p * 1000.0 >= end && speed > 0.0)
            m_loopCrossedEnd = true;
        if (song != nullptr && end - m_loopStartMs > 0.0)
            PostAppMessage(kSongSimpleLoopMarkerChanged, reinterpret_cast<intptr_t>(song), this);
    }
    // A hand-made loop was engaged by SetLoopOut; an auto loop is engaged only now that both
    // points exist. Clearing the pending flag matters too, since LoopWrapStep ignores a pending
    // loop.
    if (b > 0.0) {
        m_currentAutoBeats = b;
        m_pendingAutoBeats = 0.0;
        m_loopPending = false;
        m_loopEngaged = true;
        PostAppMessage(kUpdateLoopPanel, m_renderDeckIndex.load(std::memory_order_relaxed), this);
    }
    MirrorLoop();
}

void CTurntableDecoder::LoopWrapStep(BlockControls& controls) noexcept
{
    // Crossings are found by comparing where the previous call left the head with where it is now,
    // so an end lying between two blocks isn't missed.
    const double b = m_loopReference;
    const double c = m_position * 1000.0;
    const bool internal = controls.internal;
    if (m_loopEngaged && !m_loopPending && (controls.internal || controls.relative) && !m_jump) {
        const double s = m_loopStartMs, e = m_loopEndMs;
        const double s0 = m_prevLoopStartMs, e0 = m_prevLoopEndMs;
        const intptr_t deck = m_renderDeckIndex.load(std::memory_order_relaxed);
        if (c > b || m_wrappedForward) {
            m_wrappedForward = false;
            if (e > s) {
                // Besides passing the current or the previous end, this catches an end trimmed
                // across the head. If the end moves from 5000 back to 3000 while the head goes
                // from 4000 to 4010, the head passes neither, yet it now lies outside the loop.
                const bool crossed = m_loopCrossedEnd || (b <= e && e <= c) || (b <= e0 && e0 <= c) ||
                                     (b >= e && c <= e0) || (b <= e && c >= e0);
                if (crossed) {
                    // A waiting saved loop takes over here in place of the wrap. Previous points,
                    // saved copy and marker change with it, so later trims are measured from and
                    // stored to the new loop's record.
                    if (m_switchPending && m_switchSlot >= 0 && m_switchEndMs > m_switchStartMs) {
                        m_loopStartMs = m_prevLoopStartMs = m_savedCopyStartMs = m_switchStartMs;
                        m_loopEndMs = m_prevLoopEndMs = m_savedCopyEndMs = m_switchEndMs;
                        m_loopMarker = m_switchMarker;
                        m_position = m_loopStartMs / 1000.0;
                        m_jump = true;
                        m_switchPending = false;
                        m_switchSlot = -1;
                        PostAppMessage(kUpdateLoopPanel, deck, this);
                    } else {
                        // Subtracting the length keeps the overshoot, and with it the rhythm: in a
                        // loop from 1000 to 3000 ms, 3004 becomes 1004. A head still beyond the
                        // end after that, such as 6000 giving 4000, goes to the start.
                        double next = c - (e - s);
                        if (next > e)
                            next = s;
                        m_position = next / 1000.0;
                        m_jump = true;
                        m_wrappedForward = true;
                        if (internal && m_stopAtLoopEnd) {
                            // Stops at once, without a brake.
                            m_playRequest.store(false, std::memory_order_relaxed);
                            m_stopped.store(true, std::memory_order_relaxed);
                            controls.playRequested = false;
                            controls.stopped = true;
                            m_brakeLevel = m_startDeficit = 0.0;
                            PostAppMessage(kSongHasCrossedLoopEndPoint, deck, this);
                        }
                    }
                }
            } else {
                // An engaged loop whose end isn't past its start can't be played and is switched
                // off.
                m_loopEngaged = false;
            }
        } else if (c < b || m_wrappedBackward) {
            m_wrappedBackward = false;
            if (e > s) {
                const bool crossed = m_loopCrossedEnd || (c < s && s <= b) || (c < s0 && s0 <= b) ||
                                     (c >= s0 && b <= s) || (b >= s0 && c <= s0);
                if (crossed) {
                    // Mirrors the forward wrap: in a loop from 1000 to 3000 ms, 996 becomes 2996.
                    // A head too far before the loop lands 1 ms after the start.
                    m_position = std::max(c + (e - s), s + 1.0) / 1000.0;
                    m_jump = true;
                    m_wrappedBackward = true;
                    if (internal && m_stopAtLoopEnd)
                        PostAppMessage(kSongHasCrossedLoopEndPoint, deck, this);
                }
            } else {
                m_loopEngaged = false;
            }
        }
    }
    // A requested wrap holds for one call only, even when the loop was skipped above; kept longer,
    // it would force a wrap at some later block.
    m_loopCrossedEnd = false;
    // Taken after the wrap, so the next call compares with the new position. After a wrap from
    // 3004 to 1004, a reference left at 3004 would make the following block look like backward
    // play.
    m_loopReference = m_position * 1000.0;
    MirrorLoop();
}
