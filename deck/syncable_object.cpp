/*
 * Keeps one player's sync state, flags and phase history, which the manager reads in its election
 * and writes in its hand-over. Commands from the main thread resolve a request, take the object's
 * lock and go through SetSyncState, whose flags the next successful Update picks up. Methods that
 * do not lock by themselves, such as SetSyncState and TakePendingTempo, rely on the caller holding
 * the lock.
 */
#include "deck/syncable_object.h"

#include <cmath>

#include "deck/sync_manager.h"

bool CSyncableObject::Register()
{
    CSyncManager* manager = GetSyncManager();
    return manager != nullptr && manager->Register(this);
}

void CSyncableObject::Unregister()
{
    if (CSyncManager* manager = GetSyncManager())
        manager->Unregister(this);
}

CSyncManager* CSyncableObject::GetSyncManager() const noexcept { return GetGlobalSyncManager(); }

void CSyncableObject::SetSyncState(int state, bool force) noexcept
{
    // Repeating the current state must not drop an established lock, so only a forced call gets
    // past this point.
    if (state == GetSyncState() && !force)
        return;
    switch (state) {
    case kStateTempoArmed:
    case kStateBeatArmed:
        SetResyncPending(true);
        SetRelativePitch(true);
        break;
    case kStateTempo:
    case kStateBeat:
        SetResyncPending(true);
        // A new follower needs its tempo compared with the master's again; the next election does
        // this through CheckTempoRange.
        SetRangeCheckPending(true);
        SetRelativePitch(true);
        break;
    case 0:
    case kStateOff:
        SetResyncPending(false);
        // Turning sync off is what ends the latch here; moving between tempo and beat sync keeps
        // it.
        SetSyncLockLatch(false);
        break;
    default:
        break;
    }
    // Each change starts unlocked, so the object has to be locked again by an election or a
    // hand-over.
    m_syncLocked.store(false, std::memory_order_relaxed);
    m_syncState.store(state, std::memory_order_relaxed);
}

void CSyncableObject::CheckTempoRange() noexcept
{
    CSyncManager* manager = GetSyncManager();
    if (!IsRangeCheckPending() || manager == nullptr)
        return;
    SetRangeCheckPending(false);
    double master = manager->GetMasterTempo();
    double own = GetBPM();
    if (master < 0.0 || own < 0.0)
        return;
    // The tempo master is not measured against itself and counts as in range.
    if (manager->GetTempoMaster() != this) {
        // A track without a tempo has no range to leave: the ratio would be infinite.
        if (own > 0.0) {
            // Master 174 over own 87 gives 2.0, above 4/3, so the master is too fast; 90 over 174
            // gives about 0.52, below 2/3, so it is too slow.
            double ratio = master / own;
            if (ratio > 4.0 / 3.0) {
                SetRangeState(kRangeMasterTooFast);
                return;
            }
            if (ratio < 2.0 / 3.0) {
                SetRangeState(kRangeMasterTooSlow);
                return;
            }
        }
    }
    SetRangeState(kRangeIn);
}

void CSyncableObject::SetSyncTempo(double bpm) noexcept
{
    m_syncTempo.store(std::fabs(bpm), std::memory_order_relaxed);
}

void CSyncableObject::SetSyncLocked(bool v) noexcept
{
    m_syncLocked.store(v, std::memory_order_relaxed);
    // Passing false leaves the latch set, so UsesTempoRange stays true while a lock is briefly
    // dropped for a resync.
    if (v)
        m_lockLatch.store(true, std::memory_order_relaxed);
}

bool CSyncableObject::UsesTempoRange() const noexcept
{
    return IsSyncLocked() || IsSyncLockLatched() || m_tempoRangeHold.load(std::memory_order_relaxed);
}

void CSyncableObject::PushPhaseAdvance(double value) noexcept
{
    m_history[m_writeIndex] = value;
    m_lastWritten = m_writeIndex;
    // After index 9 the writes wrap to 0, so in a full history this index points at the oldest
    // value.
    m_writeIndex = (m_writeIndex + 1) % kHistorySize;
    if (m_historyCount < kHistorySize)
        ++m_historyCount;
}

void CSyncableObject::ComputePhaseJitter() noexcept
{
    if (m_historyCount < 2) {
        m_phaseJitter = 10.0;
        return;
    }
    double sum = 0.0;
    // In a full history the skipped slot is the oldest, leaving nine values including the newest.
    // Eight advances of 0.02 and a newest of 0.029 average 0.021, a jitter of 0.008.
    for (int i = 0; i < kHistorySize; ++i)
        if (i != m_writeIndex)
            sum += m_history[i];
    m_phaseJitter = std::fabs(m_history[m_lastWritten] - sum / (m_historyCount - 1));
}

void CSyncableObject::ResetPhaseHistory() noexcept
{
    m_history[0] = 10.0;
    m_history[1] = 0.0;
}

// A playing object turns armed requests into active ones (2 to 3, 4 to 5). A stopped one does the
// reverse if it arms when stopped, else it keeps the request. Other states pass through unchanged.
int CSyncableObject::ResolveRequestedState(int state) const noexcept
{
    bool stopped = IsStopped();
    if (state == kStateTempoArmed || state == kStateTempo) {
        if (!stopped)
            return kStateTempo;
        return state == kStateTempo && !ArmsWhenStopped() ? kStateTempo : kStateTempoArmed;
    }
    if (state == kStateBeatArmed || state == kStateBeat) {
        if (!stopped)
            return kStateBeat;
        return state == kStateBeat && !ArmsWhenStopped() ? kStateBeat : kStateBeatArmed;
    }
    return state;
}

void CSyncableObject::RequestSyncState(int state)
{
    // Resolving under the lock keeps the audio update from running between the choice of state and
    // its storing.
    m_lock.Lock();
    SetSyncState(ResolveRequestedState(state), false);
    m_lock.Unlock();
}

void CSyncableObject::EnableSync(bool offFlag)
{
    if (GetBPM() > 0.0)
        RequestSyncState(HasBeatGrid() ? kStateBeat : kStateTempo);
    else
        RequestSyncState(offFlag ? 0 : kStateOff);
}

void CSyncableObject::SetPendingTempo(double bpm)
{
    // The relaxed stores give no order between tempo and flag; the lock makes the election see
    // both or neither.
    m_lock.Lock();
    m_pendingTempo.store(bpm, std::memory_order_relaxed);
    m_hasPendingTempo.store(true, std::memory_order_relaxed);
    m_lock.Unlock();
}

double CSyncableObject::TakePendingTempo() noexcept
{
    m_hasPendingTempo.store(false, std::memory_order_relaxed);
    return m_pendingTempo.load(std::memory_order_relaxed);
}

// Brings a double or half tempo match back near normal speed: 174 over 87 is 2.0 and becomes 1.0.
double CSyncableObject::AdjustForRange(double ratio) const noexcept
{
    switch (GetRangeState()) {
    case kRangeMasterTooFast:
        return ratio / 2.0;
    case kRangeMasterTooSlow:
        return ratio * 2.0;
    default:
        return ratio;
    }
}

void CSyncableObject::ResetSync()
{
    m_lock.Lock();
    SetSyncLockLatch(false);
    m_syncLocked.store(false, std::memory_order_relaxed);
    // Written directly, not through SetSyncState, so the reset also happens when the state is
    // already off.
    m_syncState.store(kStateOff, std::memory_order_relaxed);
    SetRangeState(kRangeIn);
    ResetPhaseHistory();
    SetRangeCheckPending(true);
    m_lock.Unlock();
}
