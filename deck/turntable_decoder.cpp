/*
 * Binds songs to the deck, publishes where it plays and how fast, and answers speed, tempo, peak
 * and sync queries. SetSong goes through SetSource, which resets the playback state under the
 * audio lock, and then attaches cache, song and reader. Position and speed go out through Publish
 * and are read back by GetPlayPosition without a lock. The velocity is kept twice, in m_velocity
 * and as the velocity manager's pitch: ApplySync writes only m_velocity while sync runs, and
 * TakeVelocity lets the manager's value in otherwise. Audio-thread methods that need a lock only
 * try it, and skip or postpone the work when it is busy.
 */
#include "deck/turntable_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "metadata/song_info.h"

namespace {
constexpr float kNoPeak = CTurntableDecoder::kNoPeakDB;
constexpr float kSilentPeak = CTurntableDecoder::kSilentPeakDB;
}  // namespace

CTurntableDecoder::CTurntableDecoder() : CUserOutputController(0, nullptr)
{
    m_heldPeak[0].store(kNoPeak);
    m_heldPeak[1].store(kNoPeak);
    // The first 3584 entries are 1; the last 512 fall along a half cosine. Entry 3584 is still 1,
    // entry 3840 is 0.5 and entry 4095 is just above 0.
    for (int j = 0; j < 4096; ++j)
        m_fadeTable[j] = j < 3584 ? 1.0f : static_cast<float>(0.5 + 0.5 * std::cos(M_PI * (j - 3584) / 512.0));
    m_resampler.SetMode(CResampler::kModeSinc);
    m_velocityManager.SetPlayer(this);
    Register();
    RegisterMessages();
}

CTurntableDecoder::~CTurntableDecoder()
{
    if (m_deckIndex >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_deckIndex, m_deckSet);
    // Neither the bus, the sync manager nor the velocity step reaches this decoder after these return.
    UnregisterMessages();
    Unregister();
    m_velocityManager.SetPlayer(nullptr);
}

void CTurntableDecoder::SetSource(CDeckFrameSource* source, double sampleRate, double lengthSeconds, double bpm,
                                  float songGain)
{
    ResetSync();
    m_audioLock.Lock();
    // Once this lock is released HoldSong finds null, so nobody can take a new reference to the
    // old song. References already handed out stay with their holders.
    m_songLock.Lock();
    m_song.store(nullptr, std::memory_order_release);
    m_songLock.Unlock();
    m_reader = nullptr;
    m_cacheSource.Bind(nullptr);
    m_source = source;
    // The comparisons are written so that NaN takes the fallback as well: 44100 Hz for the rate, 0
    // for length, tempo and gain.
    m_sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    m_length = lengthSeconds > 0.0 ? lengthSeconds : 0.0;
    m_songBPM.store(source != nullptr && bpm > 0.0 ? bpm : 0.0, std::memory_order_relaxed);
    m_songGain = songGain >= 0.0f ? songGain : 0.0f;
    m_position = m_readHead = 0.0;
    m_jump = m_declick = true;
    m_handOverPending.store(true, std::memory_order_relaxed);
    m_slicer.Resync();
    m_crossfade = 0;
    m_loopOn = false;
    m_coefficientsDirty = true;
    m_rateAtOnce = true;
    m_startReload = 0;
    m_heldPeak[0].store(kNoPeak);
    m_heldPeak[1].store(kNoPeak);
    m_moving.store(false, std::memory_order_relaxed);
    m_requestLock.Lock();
    // Only a deck flagged as stopped loses its ramps here; otherwise a ramp under way carries on
    // into the new song.
    if (m_stopped.load(std::memory_order_relaxed))
        ClearRampsLocked();
    // Seeks, offsets and resumes left for the old song are dropped, or the next block would apply
    // them to the new one.
    m_reqSeek = m_reqReset = m_reqJumpToEnd = m_reqResume = m_reqCensorEnd = false;
    m_reqOffset = 0.0;
    m_cuePositionMs.store(0.0, std::memory_order_relaxed);
    ClearScratchErrors();
    m_correctionPause = 0;
    EmptyMotorQueueLocked();
    m_requestLock.Unlock();
    // Slip mode, when on, starts afresh at the new song's position: nothing held over from the old
    // song (a captured speed, a held reason) may move the shadow or a later rejoin.
    RestartSlip();
    // The release store comes after the rate, length and tempo are set and pairs with the acquire
    // load in HasSong, so a thread that sees true also sees those values.
    m_hasSource.store(source != nullptr, std::memory_order_release);
    // Publish allows one writer at a time. This call comes from the main thread, and the audio
    // lock still held here keeps the audio thread's calls out.
    Publish(0.0, 0.0);
    m_audioLock.Unlock();
    m_velocityManager.SetSongTempo(m_songBPM.load(std::memory_order_relaxed));
    // The AHDX mode's decks start every song at its own speed.
    if (GetCurrentControllerMode() == ControllerMode::kAHDX)
        m_velocityManager.SetPitch(1.0);
}

void CTurntableDecoder::SongRelease::operator()(CSongInfo* song) const
{
    if (song != nullptr)
        song->Release();
}

CTurntableDecoder::HeldSong CTurntableDecoder::HoldSong() const
{
    // Loading the pointer and adding the reference must happen under one hold of the lock.
    // Otherwise the main thread could unbind and free the song between the two steps.
    m_songLock.Lock();
    CSongInfo* song = m_song.load(std::memory_order_acquire);
    if (song != nullptr)
        song->AddRef();
    m_songLock.Unlock();
    return HeldSong(song);
}

void CTurntableDecoder::SetSong(CSongInfo* song, CScratchDynBuffer* cache, CBufferReader* reader)
{
    // Play and sync state are read first because SetSource resets sync; the old state decides
    // below what the deck returns to.
    const bool playing = IsPlaying();
    const int state = GetSyncState();
    const double bpm = song != nullptr ? song->GetBPM() : 0.0;
    if (song == nullptr || cache == nullptr) {
        SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
    } else {
        SetSource(&m_cacheSource, song->GetSampleRate(), song->GetLengthMs() / 1000.0, bpm,
                  static_cast<float>(song->GetPlaybackGain()));
        // SetSource has released the audio lock, so a block may already have run with a source
        // that has no cache. Cache, song and reader are attached under one hold, so a block finds
        // either all of them or none.
        m_audioLock.Lock();
        m_cacheSource.Bind(cache);
        m_songLock.Lock();
        m_song.store(song, std::memory_order_release);
        m_songLock.Unlock();
        m_reader = reader;
        m_audioLock.Unlock();
    }
    // A deck that was in sync stays in sync with the new song: running while it plays, armed while
    // it stands; a song without a tempo turns sync off.
    if (state > kStateTempoArmed) {
        GetLock().Lock();
        int next = playing ? kStateTempo : kStateTempoArmed;
        // The negated test also catches NaN. With a null song the tempo is not looked at, so
        // unbinding alone does not turn sync off here.
        if (song != nullptr && !(bpm > 0.0))
            next = kStateOff;
        SetSyncState(next, true);
        GetLock().Unlock();
    }
    // The lock keeps a loop from the controls, not from the next song: it goes with its song.
    m_loopLock.Lock();
    m_loopLocked = false;
    ClearLoopLocked();
    m_loopLock.Unlock();
}

void CTurntableDecoder::AddToVelocity(double delta)
{
    // A NaN or infinity added to the running velocity would stay in it through every later bend,
    // so such a delta is dropped.
    if (!std::isfinite(delta))
        return;
    m_velocityManager.AddPitch(delta);
    m_velocity.store(m_velocity.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

bool CTurntableDecoder::IsBufferStarved() const
{
    // Without a bound cache the answer is false: a deck with no song does not count as starved.
    const CScratchDynBuffer* cache = m_cacheSource.GetCache();
    return cache != nullptr && cache->GetFill() <= 0.0f;
}

void CTurntableDecoder::WakeReader() noexcept
{
    // The audio thread must not wait, so a busy lock drops this wake. Holding the lock keeps
    // SetSource from unbinding the reader during the call.
    if (!m_audioLock.TryLock())
        return;
    if (m_reader != nullptr)
        m_reader->Wake();
    m_audioLock.Unlock();
}

void CTurntableDecoder::SetDeckIndex(int index)
{
    // The output is registered under index and deck set together, so the old pair has to be
    // withdrawn before the base class takes the new index. SetDeckSet follows the same order. A
    // negative index means no registration.
    if (m_deckIndex >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_deckIndex, m_deckSet);
    CDeckComponent::SetDeckIndex(index);
    m_slicer.SetDeck(index, m_deckSet);
    // The audio thread reads this atomic copy when it posts the end-of-song messages.
    m_renderDeckIndex.store(index, std::memory_order_relaxed);
    if (index >= 0)
        RegisterUserOutputController(kDeckSyncState, this, index, m_deckSet);
}

CBeatGrid* CTurntableDecoder::SlicerSource::AcquireGrid(bool* locked) noexcept
{
    // The holder is remembered so that ReleaseGrid ends the access on the same object that
    // AcquireGrid began it on.
    m_holder = m_owner->m_velocityManager.GetBeatGridHolder();
    return m_holder->GetAudioGridIfModeEnabled(locked);
}

void CTurntableDecoder::SlicerSource::ReleaseGrid(bool locked) noexcept
{
    if (m_holder != nullptr)
        m_holder->EndAudioGrid(locked);
    m_holder = nullptr;
}

bool CTurntableDecoder::SlicerSource::FindOnsetNear(double maxSeconds, double seconds, double* result) noexcept
{
    return m_owner->m_source != nullptr && m_owner->m_source->FindNearestTransient(maxSeconds, seconds, result);
}

void CTurntableDecoder::SetDeckSet(int deckSet)
{
    if (m_deckIndex >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_deckIndex, m_deckSet);
    CDeckComponent::SetDeckSet(deckSet);
    m_slicer.SetDeck(m_deckIndex, deckSet);
    m_outputDeckSet = deckSet;
    if (m_deckIndex >= 0)
        RegisterUserOutputController(kDeckSyncState, this, m_deckIndex, deckSet);
}

UserIO_MessageData* CTurntableDecoder::GetOutput(UserIO_MessageData* working, int outputId, int deck, int property)
{
    (void)property;
    if (outputId != kDeckSyncState)
        return nullptr;
    // A message supplied by the caller is filled in place; a new one is made only when there is
    // none.
    if (working != nullptr)
        return SetUserIOIntMessage(working, outputId, m_deckSet, deck, GetSyncState(), 0);
    return NewUserIOIntMessage(outputId, m_deckSet, deck, GetSyncState(), 0);
}

// Thread: audio, under the syncable object's lock. Asks for the position whose transient matches
// the master's offset from its own; both decks' audio locks are only tried.
void CTurntableDecoder::SnapPhase() noexcept
{
    if (!IsSnapOnEngage())
        return;
    CSyncManager* manager = GetSyncManager();
    auto* master = manager != nullptr ? dynamic_cast<CTurntableDecoder*>(manager->GetRequestedMaster()) : nullptr;
    // Without another deck as master there is nothing to align to, so the request is dropped
    // rather than retried.
    if (master == nullptr || master == this) {
        SetSnapOnEngage(false);
        return;
    }
    if (!m_audioLock.TryLock())
        return;
    // If two decks snapped to each other with blocking locks, each could hold its own and wait for
    // the other's. Trying and backing out avoids that, and the flag stays set for the next buffer.
    if (!master->m_audioLock.TryLock()) {
        m_audioLock.Unlock();
        return;
    }
    double own = 0.0, theirs = 0.0;
    const double position = m_position, masterPosition = master->m_position;
    const bool found = m_source != nullptr && master->m_source != nullptr &&
                       m_source->FindNearestTransient(4.0, position, &own) &&
                       master->m_source->FindNearestTransient(4.0, masterPosition, &theirs);
    master->m_audioLock.Unlock();
    m_audioLock.Unlock();
    if (found) {
        if (!m_requestLock.TryLock())
            return;  // tried again at the next buffer
        // Keeps the master's distance from its transient. With the own transient at 10.0 s, the
        // master at 20.3 s and its transient at 20.0 s, the deck is sent to 10.3 s.
        RequestSeekLocked(own + (masterPosition - theirs), false);
        m_requestLock.Unlock();
    }
    // Also reached when a transient was not found: the snap is then given up, not tried again.
    SetSnapOnEngage(false);
}

void CTurntableDecoder::SetVelocity(double velocity)
{
    // The range rule runs before the floor, so whatever it returns is still held to 0 or more.
    if (UsesTempoRange())
        velocity = AdjustForRange(velocity);
    if (velocity < 0.0)
        velocity = 0.0;
    m_velocityManager.SetPitch(velocity);
    m_velocity.store(velocity, std::memory_order_relaxed);
}

void CTurntableDecoder::CopyVelocityFrom(const CTurntableDecoder& source) noexcept
{
    double velocity = source.GetVelocity();
    // ApplySync stores a negative velocity while the source plays in reverse; that, like NaN, is
    // copied as 0.
    if (!(velocity > 0.0))
        velocity = 0.0;
    m_velocityManager.SetPitch(velocity);
    m_velocity.store(velocity, std::memory_order_relaxed);
}

double CTurntableDecoder::GetPlayPosition() const noexcept
{
    for (;;) {
        uint32_t seq = m_publishSeq.load(std::memory_order_acquire);
        // An odd count means a write is under way. The position is returned only if the count is
        // the same before and after reading it; otherwise the loop starts over.
        if (seq & 1u)
            continue;
        double position = m_publishedPosition.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_publishSeq.load(std::memory_order_relaxed) == seq)
            return position;
    }
}

double CTurntableDecoder::GetLastSpeed() const noexcept { return m_publishedSpeed.load(std::memory_order_relaxed); }

// Thread: audio. The only writer.
void CTurntableDecoder::Publish(double position, double speed) noexcept
{
    // The count goes from, say, 4 to 5 before the fields are written and to 6 after them, so a
    // reader that meets 5, or sees 4 turn into 6, reads again. Callers hold the audio lock, which
    // keeps writers from overlapping.
    uint32_t seq = m_publishSeq.load(std::memory_order_relaxed);
    m_publishSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_publishedPosition.store(position, std::memory_order_relaxed);
    m_publishedSpeed.store(speed, std::memory_order_relaxed);
    m_publishedLoopOn.store(m_loopOn, std::memory_order_relaxed);
    m_publishedLoopStart.store(m_loopStart, std::memory_order_relaxed);
    m_publishedLoopEnd.store(m_loopEnd, std::memory_order_relaxed);
    m_publishSeq.store(seq + 2, std::memory_order_release);
}

float CTurntableDecoder::TakePeakLevelDB(int channel)
{
    // Tested before the channel, so a stopped deck clears both peaks and gives the silent value
    // even for a channel out of range.
    if (IsStopped()) {
        m_heldPeak[0].store(kNoPeak);
        m_heldPeak[1].store(kNoPeak);
        return kSilentPeak;
    }
    if (channel < 0 || channel > 1)
        return kNoPeak;
    // Reading and clearing in one step means a peak stored in between cannot be lost.
    return m_heldPeak[channel].exchange(kNoPeak);
}

double CTurntableDecoder::KeylockPitch(double speed, double ratio) noexcept
{
    // Works on the magnitude and puts the sign back at the end. With ratio 1, speed 0.43 gives
    // 0.46, 1.2 gives 1, 1.75 gives 1.5 and -3 gives -3.
    double a = std::fabs(speed);
    double p;
    if (a < 0.4)
        p = a;
    else if (a < 0.45)
        p = (a - 0.4) * 2.0 + 0.4;
    else if (a < 1.5)
        p = ratio;
    else if (a < 2.0)
        p = (a - 1.5) * 2.0 + 1.0;
    else
        p = a;
    return speed < 0.0 ? -p : p;
}

double CTurntableDecoder::GetBPM() const noexcept
{
    double bpm = m_songBPM.load(std::memory_order_relaxed);
    // -1 stands for no song or no known tempo, so callers test for a value above 0.
    return HasSong() && bpm > 0.0 ? bpm : -1.0;
}

double CTurntableDecoder::GetPitchedBPM() const noexcept
{
    if (!HasSong())
        return 120.0;
    return std::fabs(GetVelocity()) * m_songBPM.load(std::memory_order_relaxed);
}

// Thread: audio, under the syncable object's lock. Only stores the new velocity.
void CTurntableDecoder::ApplySync() noexcept
{
    if (!HasSong())
        return;
    double b = GetBPM();
    // A song without a tempo cannot follow, so sync is switched off; this also keeps the division
    // below from a zero or negative tempo.
    if (!(b > 0.0)) {
        SetSyncState(kStateOff, false);
        SetSyncLocked(false);
        return;
    }
    int state = GetSyncState();
    if (state != kStateTempo && state != kStateBeat)
        return;
    // Without a beat grid the phase step has nothing to correct and locks at once.
    double v = AdjustForRange(GetSyncTempo() / b);
    if (m_velocityManager.IsQuartz())
        v = 1.0;
    if (m_velocityManager.IsReverse())
        v = -v;
    m_velocity.store(v, std::memory_order_relaxed);
    SetSyncLocked(true);
}

// Thread: audio (the velocity step).
void CTurntableDecoder::TakeVelocity(double velocity) noexcept
{
    // Sync owns the velocity while it is on; otherwise the manager's pitch rules.
    if ((GetSyncState() <= kStateOff && !UsesTempoRange()) || m_velocityManager.IsQuartz())
        m_velocity.store(velocity, std::memory_order_relaxed);
}

double CTurntableDecoder::GetStableSpeed() noexcept
{
    double stable = m_stableSpeed.load(std::memory_order_relaxed);
    if (IsInternalMode()) {
        stable = std::fabs(GetVelocity());
    } else {
        double sum = 0.0, lo = std::numeric_limits<double>::infinity(), hi = -lo;
        for (const std::atomic<double>& entry : m_speedHistory) {
            double x = entry.load(std::memory_order_relaxed);
            sum += x;
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        double mean = sum / kHistoryLength;
        // Speeds between 0.95 and 1.05 averaging 1 are taken as stable; a scratch spreads wider
        // and leaves the previous value. The history starts as zeros, so at normal speed the
        // spread stays too wide until all 1000 entries have been written.
        if (hi - lo < 0.2 && mean > 0.5)
            stable = mean;
    }
    m_stableSpeed.store(stable, std::memory_order_relaxed);
    return stable;
}

double CTurntableDecoder::GetAverageSpeed() const noexcept
{
    // The sum is signed, so forward and backward movement cancel out; GetMeanAbsSpeed uses the
    // history of magnitudes instead.
    double sum = 0.0;
    for (const std::atomic<double>& entry : m_speedHistory)
        sum += entry.load(std::memory_order_relaxed);
    return sum / kHistoryLength;
}

double CTurntableDecoder::GetMeanAbsSpeed() const noexcept
{
    if (IsInternalMode())
        return std::fabs(m_velocityManager.GetVelocity());
    double sum = 0.0;
    for (const std::atomic<double>& entry : m_absSpeedHistory)
        sum += entry.load(std::memory_order_relaxed);
    return sum / kHistoryLength;
}

// Thread: audio.
void CTurntableDecoder::AdvanceWithoutRender(double ms) noexcept
{
    // The finite test comes first, so the lock is not taken on the path that returns because of a
    // bad value.
    if (!std::isfinite(ms) || !m_audioLock.TryLock())
        return;
    if (m_source != nullptr) {
        if (const CSongInfo* song = m_song.load(std::memory_order_relaxed))
            TakeSongTempo(*song);
        // Seeks left by the controls are applied even though nothing is rendered; if the request
        // lock is busy they wait for a later cycle.
        if (m_requestLock.TryLock()) {
            ApplyPositionRequests(m_length);
            m_requestLock.Unlock();
        }
        double speed = m_stopped.load(std::memory_order_relaxed) ? 0.0 : m_velocity.load(std::memory_order_relaxed);
        // 10 ms at speed 1.5 moves the position by 0.015 s. The read head moves by the same
        // amount, so its distance from the play position is kept.
        double delta = ms * speed / 1000.0;
        m_position += delta;
        m_readHead += delta;
        Publish(m_position, speed);
    }
    m_audioLock.Unlock();
}

void CTurntableDecoder::TakeSongTempo(const CSongInfo& song) noexcept
{
    const double bpm = song.GetBPM();
    m_songBPM.store(bpm > 0.0 ? bpm : 0.0, std::memory_order_relaxed);
}

// Thread: audio.
void CTurntableDecoder::PostEndMessages(double b, double p, double length) noexcept
{
    if (!(length > 0.0))
        return;
    intptr_t deck = m_renderDeckIndex.load(std::memory_order_relaxed);
    // A line counts as crossed when the block starts at or before it and ends beyond it. The next
    // block then starts past it, so forward play posts each message once, and backward play posts
    // none.
    if (b <= length && length < p)
        PostAppMessage(kSongHasCrossedFinishLine, deck, this);
    // Songs of up to 30 s get 10 s of tolerance and longer ones 5 s: a 20 s song posts at 30 s, a
    // 200 s song at 205 s.
    double tolerance = length <= 30.0 ? length + 10.0 : length + 5.0;
    if (b <= tolerance && tolerance < p)
        PostAppMessage(kSongHasCrossedFinishPlusToleranceLine, deck, this);
    // With 8 seconds of approach a 200 s song posts at 192 s. This message carries the decoder
    // itself as its value, where the two above carry the deck index.
    double approach = length - m_approachSeconds.load(std::memory_order_relaxed);
    if (b <= approach && approach < p)
        PostAppMessage(kSongApproachingFinish, reinterpret_cast<intptr_t>(this), this);
}
