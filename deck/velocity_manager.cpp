/*
 * Works out, once per audio buffer, how fast each deck plays, and keeps the links by which one
 * manager follows another. Control calls store pitch, factor, direction and link settings in
 * atomics or under one shared lock. BeginBuffer then applies pending link work, computes
 * velocities and hands them to the players; EndBuffer records the positions reached. A single
 * ghost manager, alive while ordinary ones exist, runs its own clock with a tempo taken from a
 * source deck, so followers can keep a leader when their own is handed over.
 */
#include "deck/velocity_manager.h"
#include "bus/controller_mode.h"

#include "foundation/clock.h"

#include <algorithm>
#include <cmath>

#include "deck/deck_hooks.h"
#include "foundation/lock.h"

namespace {

// Guards the list of managers, every leader change and follower list, and the ghost's sources.
CLock& ManagerLock()
{
    // Built on first use, so a manager constructed during static initialisation of another source
    // file still finds a working lock.
    static CLock lock;
    return lock;
}

// Entries 0 to gManagerCount - 1 are valid and kept in order of registration. The array does not
// own the managers.
CVelocityManager* gManagers[CVelocityManager::kMaxManagers];
int gManagerCount = 0;
// Counts managers other than the ghost, including one that found the list full. Reaching zero ends
// the ghost's life.
int gOrdinaryCount = 0;
std::atomic<CGhostVelocityManager*> gGhost{nullptr};

}  // namespace

CVelocityManager::CVelocityManager() : CVelocityManager(false) {}

CVelocityManager::CVelocityManager(bool isGhost) : m_isGhost(isGhost), m_leader(this)
{
    // The ghost passes true and skips this block, so making it does not start another round of
    // ghost creation.
    if (!isGhost) {
        // The ghost is made outside the lock (its own construction takes it).
        CGhostVelocityManager* ghost = nullptr;
        ManagerLock().Lock();
        bool needGhost = gGhost.load() == nullptr;
        ManagerLock().Unlock();
        if (needGhost)
            ghost = new CGhostVelocityManager();
        ManagerLock().Lock();
        if (ghost != nullptr)
            gGhost.store(ghost, std::memory_order_release);
        ++gOrdinaryCount;
        ManagerLock().Unlock();
    }
    AddToList();
}

CVelocityManager::~CVelocityManager()
{
    Stop(false);
    if (m_isGhost)
        return;  // the last ordinary manager takes the ghost down
    RemoveFromList();
    CGhostVelocityManager* ghost = nullptr;
    ManagerLock().Lock();
    // The pointer is cleared under the lock, but the ghost is taken down after unlocking because
    // RemoveFromList takes the lock itself. That call must be explicit: the destructor returns
    // early for a ghost and would leave it in the list.
    if (--gOrdinaryCount == 0)
        ghost = gGhost.exchange(nullptr, std::memory_order_acq_rel);
    ManagerLock().Unlock();
    if (ghost != nullptr) {
        ghost->RemoveFromList();
        delete ghost;
    }
}

void CVelocityManager::AddToList()
{
    ManagerLock().Lock();
    // With the list full the manager is left out without an error, and the buffer steps then pass
    // it by.
    if (gManagerCount < kMaxManagers)
        gManagers[gManagerCount++] = this;
    ManagerLock().Unlock();
}

void CVelocityManager::RemoveFromList()
{
    ManagerLock().Lock();
    // Leaves its own leader first. In the loop below each call shortens m_followers by one, which
    // is what ends the loop; taking the last entry avoids shifting the others.
    SetLinkLocked(this);
    // Followers lead themselves from now on.
    while (m_followerCount > 0)
        m_followers[m_followerCount - 1]->SetLinkLocked(nullptr);
    // SetLinkLocked returns early for a manager that already leads itself, so the ghost's source
    // pointers are cleared here as well. Otherwise they could outlive this object.
    if (CGhostVelocityManager* ghost = gGhost.load(std::memory_order_relaxed)) {
        CVelocityManager* expected = this;
        ghost->m_currentSource.compare_exchange_strong(expected, nullptr);
        // A failed compare_exchange overwrites expected with the value it found, so it must be set
        // again before the second try.
        expected = this;
        ghost->m_pendingSource.compare_exchange_strong(expected, nullptr);
    }
    for (int i = 0; i < gManagerCount; ++i) {
        if (gManagers[i] == this) {
            // Closes the gap and keeps the order: removing B from A, B, C, D moves C and D down
            // and leaves a count of 3.
            std::copy(gManagers + i + 1, gManagers + gManagerCount, gManagers + i);
            --gManagerCount;
            break;
        }
    }
    ManagerLock().Unlock();
}

// The acquire pairs with the release store in the constructor, so a caller without the lock sees a
// fully built ghost.
CGhostVelocityManager* CVelocityManager::GetGhost() noexcept { return gGhost.load(std::memory_order_acquire); }

int CVelocityManager::GetManagerCount()
{
    ManagerLock().Lock();
    int n = gManagerCount;
    ManagerLock().Unlock();
    return n;
}

ControllerMode CVelocityManager::GetControllerMode() noexcept { return GetCurrentControllerMode(); }

float CVelocityManager::GetPriority(uint32_t)
{
    return IsExclusiveLinkMode() && IsLocked() && IsPitchMoveMarked() ? 1.0f : 0.0f;
}

void CVelocityManager::Run()
{
    // Each new mark restarts the 500 ms wait. With marks at 1000 and 1300, a run at 1500 does
    // nothing and a run at 1800 drops the link and the lock.
    if (!IsPitchMoveMarked() ||
        MillisecondsBetween(m_pitchMoveStamp.load(std::memory_order_relaxed), GetMilliseconds()) < 500u)
        return;
    m_pitchMoved.store(false, std::memory_order_relaxed);
    ManagerLock().Lock();
    SetLinkLocked(this);
    m_linked.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
    ManagerLock().Unlock();
}

void CVelocityManager::MarkPitchMove()
{
    m_pitchMoveStamp.store(GetMilliseconds(), std::memory_order_relaxed);
    m_pitchMoved.store(true, std::memory_order_relaxed);
    Start();
}

// Thread: audio.
bool CVelocityManager::BeginBuffer() noexcept
{
    // The audio thread must not wait for a control thread. If the lock is taken, false is returned
    // and nothing is recomputed for this buffer.
    if (!ManagerLock().TryLock())
        return false;
    bool gridMode = IsBeatGridModeEnabled();
    for (int i = 0; i < gManagerCount; ++i) {
        CVelocityManager* m = gManagers[i];
        if (gridMode)
            m->GetBeatGridHolder()->SyncForAudio();
        // The ghost has no song to read here; its tempo comes from TakeTempoFrom. An ordinary
        // manager without a player keeps its last song tempo, while a player without a song sets
        // it to 0.
        if (!m->m_isGhost) {
            if (CVelocityPlayer* player = m->m_player.load(std::memory_order_acquire))
                m->m_songTempo.store(player->HasSong() ? player->GetSongBPM() : 0.0, std::memory_order_relaxed);
            // Links go first, so that a manager moved to the ghost here is already seen as its
            // follower by UpdateGhostSource.
            m->UpdateLinks();
            m->UpdateGhostSource();
        }
        m->ClearComputed();
    }
    // Needs a second pass: Compute climbs to leaders that may stand later in the list, so links
    // must be settled and computed flags cleared for all managers beforehand.
    for (int i = 0; i < gManagerCount; ++i)
        gManagers[i]->Compute();
    ManagerLock().Unlock();
    return true;
}

// Thread: audio.
bool CVelocityManager::EndBuffer(double bufferSeconds) noexcept
{
    if (!ManagerLock().TryLock())
        return false;
    for (int i = 0; i < gManagerCount; ++i) {
        CVelocityManager* m = gManagers[i];
        // The ghost has no player to report a position, so it moves itself on by the buffer's
        // length.
        if (m->m_isGhost) {
            static_cast<CGhostVelocityManager*>(m)->Advance(bufferSeconds);
        } else if (CVelocityPlayer* player = m->m_player.load(std::memory_order_acquire)) {
            m->m_position.store(player->HasSong() ? player->GetPlayPositionSeconds() : 0.0, std::memory_order_relaxed);
        }
    }
    ManagerLock().Unlock();
    return true;
}

// Thread: audio, under the manager lock.
void CVelocityManager::Compute() noexcept
{
    if (m_computed)
        return;
    m_computed = true;  // set first: a leader chain never computes twice
    CVelocityManager* leader = m_leader.load(std::memory_order_relaxed);
    // The leader may come later in the list, so it is brought up to date before this manager.
    if (leader != this)
        leader->Compute();
    double effective = GetPitch();
    m_effectivePitch.store(effective, std::memory_order_relaxed);
    double tempo = TempoAtPosition();
    double factored = effective * m_tempoFactor.load(std::memory_order_relaxed);
    m_factoredPitch.store(factored, std::memory_order_relaxed);
    // Quartz ignores pitch and factor and leaves only the direction. Without it, pitch 1.05 and
    // factor 2 give 2.1, or -2.1 in reverse; a 120 BPM tempo then becomes 252, as the sign is
    // dropped there.
    double velocity = (IsReverse() ? -1.0 : 1.0) * (IsQuartz() ? 1.0 : factored);
    m_velocity.store(velocity, std::memory_order_relaxed);
    m_pitchedTempo.store(tempo * std::fabs(velocity), std::memory_order_relaxed);
    if (CVelocityPlayer* player = m_player.load(std::memory_order_acquire))
        player->TakeVelocity(velocity);
}

// Thread: audio.
double CVelocityManager::TempoAtPosition() noexcept
{
    if (m_isGhost) {
        double bpm = static_cast<CGhostVelocityManager*>(this)->GetClockBPM();
        return bpm > 0.0 ? bpm : GetSongTempo();
    }
    CBeatGridHolder* holder = GetBeatGridHolder();
    bool locked = false;
    double bpm = 0.0;
    if (CBeatGrid* grid = holder->GetAudioGridIfModeEnabled(&locked))
        if (!grid->IsEmpty())
            bpm = grid->GetBPMAtTime(GetPosition());
    // Runs even when no grid came back, since the holder needs the locked flag to end what the get
    // call began.
    holder->EndAudioGrid(locked);
    return bpm > 0.0 ? bpm : GetSongTempo();
}

bool CVelocityManager::HasTempoOrGrid() noexcept
{
    if (GetSongTempo() > 0.0)
        return true;
    if (m_isGhost)
        return static_cast<CGhostVelocityManager*>(this)->GetClockBPM() > 0.0;
    return !GetBeatGridHolder()->IsEmpty();
}

void CVelocityManager::SetPitch(double pitch)
{
    // Setting the same pitch again changes nothing, so quartz stays on in that case.
    if (pitch == GetPitch())
        return;
    // During takeover the pitch holds until the slider has come near it. The test uses the slider
    // position before this call: with pitch 1.00 and slider 1.03, a move to 1.004 is only
    // recorded, and the next move takes effect.
    if (IsTakeoverActive() && std::fabs(GetSliderPitch() - GetPitch()) > 0.005) {
        m_sliderPitch.store(pitch, std::memory_order_relaxed);
        return;
    }
    m_quartz.store(false, std::memory_order_relaxed);
    m_pitch.store(pitch, std::memory_order_relaxed);
    m_sliderPitch.store(pitch, std::memory_order_relaxed);
    RequestGhostSourceCheck();
}

void CVelocityManager::AddPitch(double delta)
{
    if (delta == 0.0)
        return;
    if (IsLeaderGhost()) {
        // The ghost lives while this manager does.
        CGhostVelocityManager* ghost = GetGhost();
        // While following the ghost, the change goes to the shared ghost pitch with a tighter
        // limit of 2.0: 1.95 plus 0.1 ends at 2.0.
        ghost->m_pitch.store(std::clamp(ghost->GetPitch() + delta, 0.0, 2.0), std::memory_order_relaxed);
    } else {
        m_quartz.store(false, std::memory_order_relaxed);
        m_pitch.store(std::clamp(GetPitch() + delta, 0.0, 1000.0), std::memory_order_relaxed);
    }
    if (!IsTakeoverActive())
        m_takeover.store(true, std::memory_order_relaxed);
    else
        m_sliderPitch.store(GetPitch(), std::memory_order_relaxed);
}

void CVelocityManager::SetSliderPitch(double pitch)
{
    if (!IsTakeoverActive())
        m_takeover.store(true, std::memory_order_relaxed);
    else
        m_sliderPitch.store(pitch, std::memory_order_relaxed);
}

void CVelocityManager::SetPlayer(CVelocityPlayer* player)
{
    // Under the lock: once this returns, no buffer step uses the former player any more.
    ManagerLock().Lock();
    m_player.store(player, std::memory_order_release);
    ManagerLock().Unlock();
}

void CVelocityManager::SetSemitones(int semitones)
{
    // Clamped before comparing, so asking for 15 while at 12 counts as no change and keeps quartz
    // and the lock.
    semitones = std::clamp(semitones, -12, 12);
    if (semitones == GetSemitones())
        return;
    m_semitones.store(semitones, std::memory_order_relaxed);
    m_quartz.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
    RequestGhostSourceCheck();
}

void CVelocityManager::SetTempoFactor(double factor)
{
    if (factor == m_tempoFactor.load(std::memory_order_relaxed))
        return;
    m_tempoFactor.store(factor, std::memory_order_relaxed);
    m_quartz.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
}

void CVelocityManager::SetReverse(bool reverse)
{
    if (reverse == IsReverse())
        return;
    m_reverse.store(reverse, std::memory_order_relaxed);
    m_quartz.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
}

void CVelocityManager::SetQuartz(bool quartz)
{
    if (quartz == IsQuartz())
        return;
    // Switching quartz either way makes the manager lead itself. Holding the lock keeps a buffer
    // from computing with only part of the change.
    ManagerLock().Lock();
    SetLinkLocked(this);
    m_linked.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
    m_quartz.store(quartz, std::memory_order_relaxed);
    ManagerLock().Unlock();
}

void CVelocityManager::LinkTo(CVelocityManager* leader)
{
    ManagerLock().Lock();
    // Null means leading itself. Asking for the present leader again leaves quartz alone. Unlike
    // Link, this does not ask for a tempo and leaves the linked and locked flags as they are.
    if ((leader != nullptr ? leader : this) != GetLeader()) {
        m_quartz.store(false, std::memory_order_relaxed);
        SetLinkLocked(leader);
    }
    ManagerLock().Unlock();
}

bool CVelocityManager::Link(CVelocityManager* leader)
{
    ManagerLock().Lock();
    bool ok = LinkLockedHeld(leader);
    ManagerLock().Unlock();
    return ok;
}

// For callers that already hold the manager lock, such as UpdateLinks. Following another manager
// needs a tempo or grid on both sides, and a refusal changes nothing; null or itself passes
// without that test.
bool CVelocityManager::LinkLockedHeld(CVelocityManager* leader) noexcept
{
    if (leader != nullptr && leader != this && (!leader->HasTempoOrGrid() || !HasTempoOrGrid()))
        return false;
    m_quartz.store(false, std::memory_order_relaxed);
    m_linked.store(leader != nullptr && leader != this, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
    SetLinkLocked(leader);
    return true;
}

// Here the word refers to the m_locked flag, not the manager lock, which this method takes itself.
// When locking, the effective pitch of that moment is kept as the reference.
void CVelocityManager::LinkLocked(bool locked, CVelocityManager* leader)
{
    ManagerLock().Lock();
    m_locked.store(locked, std::memory_order_relaxed);
    m_linked.store(false, std::memory_order_relaxed);
    SetLinkLocked(leader);
    m_quartz.store(false, std::memory_order_relaxed);
    if (locked)
        m_lockReference.store(GetEffectivePitch(), std::memory_order_relaxed);
    ManagerLock().Unlock();
}

void CVelocityManager::CopyPitchFrom(const CVelocityManager* other)
{
    // The other's velocity already contains its tempo factor, so this manager's factor goes back
    // to 1. Copying 2.1 while keeping a factor of 2 would play at 4.2.
    double v = other->GetVelocity();
    ManagerLock().Lock();
    m_pitch.store(v, std::memory_order_relaxed);
    m_sliderPitch.store(v, std::memory_order_relaxed);
    m_semitones.store(0, std::memory_order_relaxed);
    m_linked.store(false, std::memory_order_relaxed);
    m_locked.store(false, std::memory_order_relaxed);
    m_tempoFactor.store(1.0, std::memory_order_relaxed);
    SetLinkLocked(this);
    ManagerLock().Unlock();
}

// Only leaves a request; UpdateLinks acts on it at the next buffer that gets the lock. Several
// requests before then count as one.
void CVelocityManager::RequestRelink() noexcept { m_relinkPending.store(true, std::memory_order_relaxed); }

// Thread: audio, under the manager lock.
void CVelocityManager::UpdateLinks() noexcept
{
    if (!m_relinkPending.exchange(false, std::memory_order_relaxed))
        return;
    // A manager that others follow hands them to the ghost; so does one that follows another. One
    // that does neither has nothing to hand on.
    if (m_followerCount == 0 && GetLeader() == this)
        return;
    CGhostVelocityManager* ghost = GetGhost();
    if (m_followerCount > 0 && ghost != nullptr) {
        // Must precede the linking: LinkLockedHeld refuses a leader without a tempo, and the ghost
        // may have none until now.
        ghost->TakeTempoFrom(this);
        // Works on a copy, because each successful relink removes an entry from m_followers during
        // the loop.
        CVelocityManager* followers[kMaxManagers];
        int n = m_followerCount;
        std::copy(m_followers, m_followers + n, followers);
        for (int i = 0; i < n; ++i)
            followers[i]->LinkLockedHeld(ghost);
    }
    m_quartz.store(false, std::memory_order_relaxed);
    if (IsExclusiveLinkMode())
        LinkLockedHeld(GetLeader());
}

// Caller holds the manager lock.
void CVelocityManager::SetLinkLocked(CVelocityManager* leader) noexcept
{
    if (leader == nullptr)
        leader = this;
    CVelocityManager* old = m_leader.load(std::memory_order_relaxed);
    if (leader == old)
        return;
    // A leader that follows this manager (directly or further up) would close a ring: refused.
    for (CVelocityManager* p = leader; p != p->m_leader.load(std::memory_order_relaxed);) {
        // If A follows B and B is asked to follow A, the walk goes from A to B and stops the
        // change. It ends because every chain leads to a manager that leads itself, a rule this
        // refusal upholds.
        p = p->m_leader.load(std::memory_order_relaxed);
        if (p == this)
            return;
    }
    // Refusals come before any change, so the old link stays whole when the new leader has no
    // room.
    if (leader != this && leader->m_followerCount >= kMaxManagers)
        return;
    if (old != this) {
        CVelocityManager** end = old->m_followers + old->m_followerCount;
        CVelocityManager** it = std::find(old->m_followers, end, this);
        if (it != end) {
            std::copy(it + 1, end, it);
            --old->m_followerCount;
        }
    }
    if (leader != this)
        leader->m_followers[leader->m_followerCount++] = this;
    CGhostVelocityManager* ghost = GetGhost();
    // A manager that leads itself can no longer feed the ghost, so a waiting check and its place
    // as current or pending source are dropped.
    if (leader == this) {
        m_ghostCheckPending.store(false, std::memory_order_relaxed);
        if (ghost != nullptr) {
            CVelocityManager* expected = this;
            ghost->m_currentSource.compare_exchange_strong(expected, nullptr);
            expected = this;
            ghost->m_pendingSource.compare_exchange_strong(expected, nullptr);
        }
    }
    m_leader.store(leader, std::memory_order_release);
    if (ghost != nullptr && (IsBeatGridModeEnabled() || GetControllerMode() == ControllerMode::kNS6)) {
        // The ghost's follower count is read after the lists changed, so the off message goes out
        // only once the ghost has no followers left.
        if (leader != this && ghost->m_followerCount > 0)
            PostAppMessage(kDisplayMasterClock, 1, this);
        else if (leader == this && ghost->m_followerCount == 0)
            PostAppMessage(kDisplayMasterClock, 0, this);
    }
}

int CVelocityManager::GetLinkedCount() const
{
    ManagerLock().Lock();
    int n = m_followerCount;
    ManagerLock().Unlock();
    return n;
}

double CVelocityManager::GetAbsVelocity() const noexcept { return std::fabs(GetVelocity()); }

double CVelocityManager::GetSemitoneRatio() const noexcept { return std::pow(2.0, 1.0 / 12.0); }

bool CVelocityManager::IsLeaderGhost() const noexcept
{
    CVelocityManager* ghost = GetGhost();
    // The ghost leads itself by default, so it is excluded here and does not count as its own
    // follower.
    return ghost != nullptr && GetLeader() == ghost && ghost != this;
}

CBeatGridHolder* CVelocityManager::GetBeatGridHolder() noexcept
{
    if (CVelocityPlayer* player = m_player.load(std::memory_order_acquire))
        if (CBeatGridHolder* holder = player->GetSongBeatGridHolder())
            return holder;
    // Falls back to the manager's own holder without a player or song holder, so callers can use
    // the result without a null test.
    return &m_ownGrid;
}

// Thread: any (one flag).
void CVelocityManager::RequestGhostSourceCheck() noexcept
{
    if (IsLeaderGhost())
        m_ghostCheckPending.store(true, std::memory_order_relaxed);
}

// Thread: audio, under the manager lock.
void CVelocityManager::OfferAsGhostSource() noexcept
{
    CGhostVelocityManager* ghost = GetGhost();
    if (ghost == nullptr)
        return;
    CVelocityPlayer* player = m_player.load(std::memory_order_acquire);
    // Velocity includes the tempo factor and quartz, effective pitch does not. Pitch 1.0 with
    // factor 2 gives 2.0 against 1.0 and is turned down; reverse passes because signs are dropped.
    // Both values date from the last computed buffer.
    if ((player == nullptr || player->HasSong()) &&
        std::fabs(GetAbsVelocity() - std::fabs(GetEffectivePitch())) <= 0.005)
        ghost->m_pendingSource.store(this, std::memory_order_relaxed);
}

// Thread: audio, under the manager lock.
void CVelocityManager::UpdateGhostSource() noexcept
{
    if (!IsLeaderGhost())
        return;
    CGhostVelocityManager* ghost = GetGhost();
    if (m_ghostCheckPending.exchange(false, std::memory_order_relaxed))
        OfferAsGhostSource();
    // An offer is taken up in the same call, so when several managers offer themselves in one
    // buffer, the last in the list ends up as the source.
    if (ghost->m_pendingSource.load(std::memory_order_relaxed) == this) {
        ghost->m_currentSource.store(this, std::memory_order_relaxed);
        ghost->m_pendingSource.store(nullptr, std::memory_order_relaxed);
        ghost->TakeTempoFrom(this);
    }
    // The current source passes on its pitch and semitones in each buffer, which also replaces the
    // values TakeTempoFrom has just set.
    if (ghost->m_currentSource.load(std::memory_order_relaxed) == this) {
        ghost->m_pitch.store(GetPitch(), std::memory_order_relaxed);
        ghost->m_semitones.store(GetSemitones(), std::memory_order_relaxed);
    }
}

CGhostVelocityManager::CGhostVelocityManager() : CVelocityManager(true) {}

void CGhostVelocityManager::TakeTempoFrom(CVelocityManager* source) noexcept
{
    // Copies values rather than keeping a link to the source, so the ghost's clock can run on
    // after the source has gone.
    m_songTempo.store(source->GetSongTempo(), std::memory_order_relaxed);
    m_pitch.store(source->GetVelocity(), std::memory_order_relaxed);
    m_semitones.store(0, std::memory_order_relaxed);
    double position = source->GetPosition();
    double bpm = source->GetSongTempo();
    double anchor = 0.0;
    CBeatGridHolder* holder = source->GetBeatGridHolder();
    bool locked = false;
    CBeatGrid* grid = holder->GetAudioGrid(&locked);
    if (grid != nullptr && !grid->IsEmpty()) {
        // One beat of the source's grid at its position and that marker's tempo.
        anchor = grid->GetTimeOfBeat(std::floor(grid->GetBeatAtTime(position)));
        double gridBPM = grid->GetBPMAtTime(position);
        if (gridBPM > 0.0)
            bpm = gridBPM;
    }
    holder->EndAudioGrid(locked);
    m_clockBPM.store(bpm, std::memory_order_relaxed);
    m_clockAnchor.store(anchor, std::memory_order_relaxed);
    m_position.store(position, std::memory_order_relaxed);
}

void CGhostVelocityManager::Advance(double seconds) noexcept
{
    // Velocity is signed, so a negative one runs the clock backwards: 0.01 s at 1.05 adds 0.0105
    // s.
    m_position.store(GetPosition() + seconds * GetVelocity(), std::memory_order_relaxed);
}

double CGhostVelocityManager::GetBeatPhase() const noexcept
{
    double bpm = GetClockBPM();
    // Written as a negation so that NaN also ends here, along with zero and negative tempos.
    if (!(bpm > 0.0))
        return 0.0;
    double beats = (GetPosition() - GetClockAnchor()) * bpm / 60.0;
    // Subtracting the floor keeps the phase from 0 up to 1 even before the anchor. At 120 BPM with
    // the anchor at 10.0, position 10.3 gives 0.6 and position 9.9 gives -0.2, hence 0.8.
    return beats - std::floor(beats);
}
