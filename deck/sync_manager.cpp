/*
 * Runs the shared side of tempo sync: Update moves pending objects into the active list, refreshes
 * their phase histories, lets Elect choose the masters and then feeds the elected tempo and phase
 * back into the objects. Elect works from the flags that main-thread commands left on the objects,
 * and publishes its results as atomics. Where several locks are held, the active list comes first
 * and the pending list or the objects after it; another order could deadlock. The lists hold plain
 * pointers and nothing here deletes them, so an object must be unregistered before it is
 * destroyed.
 */
#include "deck/sync_manager.h"

#include <algorithm>
#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"

namespace {
// Set and cleared by compare-exchange, so a second manager neither replaces the first nor clears
// it when it is destroyed.
std::atomic<CSyncManager*> gSyncManager{nullptr};
}

CSyncManager* GetGlobalSyncManager() noexcept { return gSyncManager.load(std::memory_order_acquire); }

CSyncManager::CSyncManager()
{
    // Register caps both lists together at kMaxObjects, so with this much reserved in each, Update
    // can push without allocating on the audio thread.
    m_pending.reserve(kMaxObjects);
    m_active.reserve(kMaxObjects);
    CSyncManager* expected = nullptr;
    gSyncManager.compare_exchange_strong(expected, this, std::memory_order_acq_rel);
}

CSyncManager::~CSyncManager()
{
    CSyncManager* expected = this;
    gSyncManager.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

bool CSyncManager::Register(CSyncableObject* object)
{
    if (object == nullptr)
        return false;
    // The active list is taken first, then the pending list, as Update does.
    m_activeLock.Lock();
    m_pendingLock.Lock();
    // Both lists are searched because an object sits in the pending one until an Update moves it.
    // A duplicate entry would make one buffer lock and process the same object twice.
    bool listed = std::find(m_pending.begin(), m_pending.end(), object) != m_pending.end() ||
                  std::find(m_active.begin(), m_active.end(), object) != m_active.end();
    bool ok = !listed && m_pending.size() + m_active.size() < static_cast<size_t>(kMaxObjects);
    if (ok)
        m_pending.push_back(object);
    m_pendingLock.Unlock();
    m_activeLock.Unlock();
    return ok;
}

void CSyncManager::Unregister(CSyncableObject* object)
{
    m_activeLock.Lock();
    m_pendingLock.Lock();
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), object), m_pending.end());
    m_active.erase(std::remove(m_active.begin(), m_active.end(), object), m_active.end());
    // The masters are plain pointers that outlive a single Update, so each one naming this object
    // is reset to null; the exchange leaves references to other objects alone.
    for (std::atomic<CSyncableObject*>* ref :
         {&m_phaseMaster, &m_previousPhaseMaster, &m_tempoMaster, &m_requestedMaster}) {
        CSyncableObject* expected = object;
        ref->compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
    }
    m_pendingLock.Unlock();
    m_activeLock.Unlock();
}

// A newly registered object is not counted until an Update has moved it out of the pending list.
int CSyncManager::GetActiveCount()
{
    m_activeLock.Lock();
    int n = static_cast<int>(m_active.size());
    m_activeLock.Unlock();
    return n;
}

// A position holds only until the next Unregister, which closes the gap: removing position 1 of
// four moves the objects at 2 and 3 down to 1 and 2.
int CSyncManager::GetActivePosition(const CSyncableObject* object)
{
    m_activeLock.Lock();
    const auto at = std::find(m_active.begin(), m_active.end(), object);
    const int position = at == m_active.end() ? -1 : static_cast<int>(at - m_active.begin());
    m_activeLock.Unlock();
    return position;
}

// Thread: audio.
bool CSyncManager::TryLockObjects() noexcept
{
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]->GetLock().TryLock()) {
            // Rolls back in reverse: if the object at 2 is busy, 1 and 0 are released, so a failed
            // attempt leaves no object locked.
            while (i > 0)
                m_active[--i]->GetLock().Unlock();
            return false;
        }
    }
    return true;
}

// The caller must hold m_activeLock until UnlockObjects is done; otherwise the list could change
// and different objects would be unlocked than were locked.
void CSyncManager::LockObjects()
{
    for (CSyncableObject* o : m_active)
        o->GetLock().Lock();
}

void CSyncManager::UnlockObjects() noexcept
{
    for (CSyncableObject* o : m_active)
        o->GetLock().Unlock();
}

// Thread: audio.
bool CSyncManager::Update() noexcept
{
    if (!m_activeLock.TryLock())
        return false;
    // Newly registered objects join at the tail; the capacity was reserved, so nothing allocates.
    if (m_pendingLock.TryLock()) {
        for (CSyncableObject* o : m_pending)
            m_active.push_back(o);
        m_pending.clear();
        m_pendingLock.Unlock();
    }
    if (!TryLockObjects()) {
        m_activeLock.Unlock();
        return false;
    }
    for (CSyncableObject* o : m_active) {
        double phase = o->GetBeatPhase();
        double advance = phase - o->GetPreviousPhase();
        // The phase wraps at each beat: going from 0.98 to 0.03 gives -0.95, which becomes an
        // advance of 0.05.
        if (advance < 0.0)
            advance += 1.0;
        o->PushPhaseAdvance(advance);
        o->SetPreviousPhase(phase);
        o->ComputePhaseJitter();
    }
    // Election needs the jitter values computed above, and the hand-over below needs its masters.
    // With neither master elected, the hand-over is skipped and resync flags stay pending.
    Elect();
    if (m_phaseMaster.load(std::memory_order_relaxed) != nullptr ||
        m_tempoMaster.load(std::memory_order_relaxed) != nullptr) {
        double masterTempo = GetMasterTempo();
        double masterPhase = GetMasterPhase();
        for (CSyncableObject* o : m_active) {
            int state = o->GetSyncState();
            // Dropping the lock here makes the object count as unsettled in the next election. The
            // resync flag is cleared only at the end of this pass, so one request takes effect
            // once.
            if (o->IsResyncPending() || state < CSyncableObject::kStateTempoArmed)
                o->SetSyncLocked(false);
            if (state == CSyncableObject::kStateBeat)
                o->SetTargetPhase(masterPhase);
            if (state == CSyncableObject::kStateBeat || state == CSyncableObject::kStateTempo) {
                // Without a tempo master there is no tempo to hand over (only a phase).
                if (masterTempo > 0.0)
                    o->SetSyncTempo(masterTempo);
                o->SnapPhase();
                o->ApplySync();
            }
            o->SetResyncPending(false);
        }
    }
    UnlockObjects();
    m_activeLock.Unlock();
    return true;
}

// Thread: audio, with the list and every object locked.
void CSyncManager::Elect() noexcept
{
    // Marks the tempo as absent until a tempo master is found; Update and CheckTempoRange both
    // test for this negative value.
    m_masterTempo.store(-1.0, std::memory_order_relaxed);
    const double reference = -1.0;
    CSyncableObject* s = nullptr;
    CSyncableObject* r = nullptr;
    CSyncableObject* q = nullptr;
    double bestJitter = 10.0, bestCloseness = 10.0;
    bool pendingTaken = false;
    for (CSyncableObject* p : m_active) {
        bool locked = p->IsSyncLocked();
        // Once a tempo candidate exists, unlocked objects are passed over entirely, for the phase
        // role too, so one that has just joined does not displace it.
        if (!locked && s != nullptr)
            continue;
        int state = p->GetSyncState();
        bool inSync = state == CSyncableObject::kStateTempo || state == CSyncableObject::kStateBeat;
        if (!inSync)
            continue;
        bool settled = locked && !p->IsResyncPending();
        bool takesPending = p->HasPendingTempo() && settled;
        bool bestJitterObject = false;
        // A fresh object's jitter is 10.0, equal to the starting best, so the <= still admits it.
        // On a tie the later object in the list wins.
        if (state == CSyncableObject::kStateBeat && settled && p->GetPhaseJitter() <= bestJitter) {
            bestJitter = p->GetPhaseJitter();
            bestJitterObject = true;
        }
        double closeness = std::fabs(p->GetPitchedBPM() - reference);
        bool closest = false;
        if (settled && closeness <= bestCloseness) {
            bestCloseness = closeness;
            closest = true;
        }
        if (state == CSyncableObject::kStateBeat && p->HasBeatGrid()) {
            bool rLocked = r != nullptr && r->IsSyncLocked();
            if (bestJitterObject || r == nullptr || (locked && !rLocked) || (!locked && !rLocked)) {
                // An object that cannot lead is remembered only as a fallback, used when no other
                // beat-synced object qualifies.
                if (p->CanLeadPhase())
                    r = p;
                else
                    q = p;
            }
        }
        if (p->GetBPM() > 0.0) {
            if (takesPending) {
                // Taking the tempo clears its flag, so it is applied once. It also outranks the
                // requested master below; if several objects have one pending, the last in the
                // list becomes tempo master.
                p->SetSyncTempo(p->TakePendingTempo());
                pendingTaken = true;
                s = p;
            } else {
                bool sLocked = s != nullptr && s->IsSyncLocked();
                if ((closest && !pendingTaken) || s == nullptr || (locked && !sLocked) || (!locked && !sLocked))
                    s = p;
            }
        }
    }
    CSyncableObject* requested = m_requestedMaster.load(std::memory_order_relaxed);
    if (!pendingTaken && requested != nullptr)
        s = requested;
    if (s != nullptr) {
        // A master that is not yet locked starts from the tempo it is already playing: a 120 track
        // at velocity 1.05 sets 126. A locked one keeps its stored sync tempo.
        if (!s->IsSyncLocked()) {
            s->SetSyncTempo(s->GetPitchedBPM());
            s->SetSyncLocked(true);
        }
        m_masterTempo.store(s->GetSyncTempo(), std::memory_order_relaxed);
    }
    CSyncableObject* phaseMaster = r != nullptr ? r : q;
    CSyncableObject* oldPhaseMaster = m_phaseMaster.load(std::memory_order_relaxed);
    // Without an earlier master the previous one equals the new one, so the first election does
    // not look like a change of master.
    m_previousPhaseMaster.store(oldPhaseMaster != nullptr ? oldPhaseMaster : phaseMaster, std::memory_order_relaxed);
    m_phaseMaster.store(phaseMaster, std::memory_order_relaxed);
    m_tempoMaster.store(s, std::memory_order_relaxed);
    // Must follow the stores above, because CheckTempoRange reads the master tempo and the tempo
    // master back from the manager.
    for (CSyncableObject* o : m_active)
        o->CheckTempoRange();
    if (phaseMaster != nullptr) {
        if (!phaseMaster->IsSyncLocked()) {
            phaseMaster->SetSyncTempo(s != nullptr ? s->GetCurrentBPM() : phaseMaster->GetCurrentBPM());
            phaseMaster->SetSyncLocked(true);
        }
        m_masterPhase.store(phaseMaster->GetBeatPhase(), std::memory_order_relaxed);
    }
}

void CSyncManager::SyncTwoDecks(int a, int b, bool (*scratching)(CSyncableObject*))
{
    bool missingTempo = false, changed = false;
    m_activeLock.Lock();
    LockObjects();
    int n = static_cast<int>(m_active.size());
    // A position outside the active list changes nothing and shows no message.
    if (a >= 0 && a < n && b >= 0 && b < n) {
        CSyncableObject* oa = m_active[a];
        CSyncableObject* ob = m_active[b];
        if (oa->GetBPM() <= 0.0 || ob->GetBPM() <= 0.0) {
            missingTempo = true;
        } else {
            m_requestedMaster.store(oa, std::memory_order_relaxed);
            oa->SetSyncState(CSyncableObject::kStateTempo, false);
            ob->SetSyncState(CSyncableObject::kStateTempo, false);
            // The callback runs with the list and all object locks held, so it should only answer
            // the question.
            bool anyScratching = scratching != nullptr && (scratching(oa) || scratching(ob));
            ob->SetSnapOnEngage(!oa->IsStopped() && !ob->IsStopped() && !anyScratching);
            // An actual state change has dropped the lock, so a's audible tempo is published now
            // and the broadcast below carries it without waiting for the next Update. If a was
            // already locked in tempo sync, the elected tempo stands.
            if (!oa->IsSyncLocked())
                m_masterTempo.store(oa->GetCurrentBPM(), std::memory_order_relaxed);
            changed = true;
        }
    }
    UnlockObjects();
    m_activeLock.Unlock();
    // Messages go out with every lock released: a receiver may call back into the manager.
    if (missingTempo)
        SetStatusBarText(u"Sync requires tracks with bpm on both decks.", false, 0, 3000);
    if (changed)
        BroadcastMasterTempo(false);
}

void CSyncManager::BroadcastMasterTempo(bool locked)
{
    if (locked) {
        m_activeLock.Lock();
        LockObjects();
    }
    // Elect stores -1 before it has a result; the locked form waits until no Update is running and
    // so copies a finished value. The copy is a member because receivers get its address, and the
    // next broadcast overwrites it.
    m_broadcastTempo = GetMasterTempo();
    if (locked) {
        UnlockObjects();
        m_activeLock.Unlock();
    }
    SendAppMessage(kUpdateRelativeSyncPitchSliderRanges, reinterpret_cast<intptr_t>(&m_broadcastTempo), this);
}

void CSyncManager::SetObjectSyncState(CSyncableObject* object, int state)
{
    if (object == nullptr)
        return;
    object->GetLock().Lock();
    // Stores the state exactly as given, without the stopped-player arming that RequestSyncState
    // applies.
    object->SetSyncState(state, false);
    object->GetLock().Unlock();
}

int CSyncManager::PickSyncPartner(int defaultDeck, const Candidate* candidates, int count)
{
    // Ranks outside 0 to 3 are ignored. With deck 1 at rank 2 and deck 3 at rank 0, deck 3 is
    // returned although it is listed later.
    for (int rank = 0; rank <= 3; ++rank)
        for (int i = 0; i < count; ++i)
            if (candidates[i].rank == rank)
                return candidates[i].deck;
    return defaultDeck;
}
