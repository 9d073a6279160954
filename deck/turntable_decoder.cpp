#include "deck/turntable_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/sync_manager.h"
#include "metadata/song_info.h"

namespace {

// Input frames per block that the buffers allow: 2000 less both resampler half-widths, less 10.
constexpr double kRateLimit = CTurntableDecoder::kInputFrames - 2 * CResampler::GetTapsPerSide() - 10;
constexpr float kNoPeak = -10000.0f;
constexpr float kSilentPeak = -9999.0f;
// A standing deck holds one sample through the de-emphasis, whose DC blocker stalls a few rounding
// steps short of it: a constant this small (-80 dBFS) is dropped to exact silence.
constexpr float kStandingFloor = 1e-4f;

// One sample of the de-emphasis: g follows the input slowly, l smooths the difference.
inline float DeEmphasisStep(float x, float& g, float& l, float a1, float a3, float gain) noexcept
{
    g = g * (1.0f - a1) + x * a1;
    float t = (x - g) * 0.5f;
    l = l * (1.0f - a3) + t * a3;
    return (t - 0.75f * l) * 4.0f * gain;
}

bool SameBits(float a, float b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

CTurntableDecoder::CTurntableDecoder() : CUserOutputController(0, nullptr)
{
    m_heldPeak[0].store(kNoPeak);
    m_heldPeak[1].store(kNoPeak);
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
    m_song = nullptr;
    m_reader = nullptr;
    m_cacheSource.Bind(nullptr);
    m_source = source;
    m_sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    m_length = lengthSeconds > 0.0 ? lengthSeconds : 0.0;
    m_songBPM.store(source != nullptr && bpm > 0.0 ? bpm : 0.0, std::memory_order_relaxed);
    m_songGain = songGain >= 0.0f ? songGain : 0.0f;
    m_position = m_readHead = 0.0;
    m_jump = m_declick = true;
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
    if (m_stopped.load(std::memory_order_relaxed))
        ClearRampsLocked();
    m_reqSeek = m_reqReset = m_reqJumpToEnd = m_reqResume = m_reqCensorEnd = false;
    m_reqOffset = 0.0;
    m_cuePositionMs.store(0.0, std::memory_order_relaxed);
    ClearScratchErrors();
    m_correctionPause = 0;
    EmptyMotorQueueLocked();
    m_requestLock.Unlock();
    m_hasSource.store(source != nullptr, std::memory_order_release);
    Publish(0.0, 0.0);
    m_audioLock.Unlock();
    m_velocityManager.SetSongTempo(m_songBPM.load(std::memory_order_relaxed));
}

void CTurntableDecoder::SetSong(CSongInfo* song, CScratchDynBuffer* cache, CBufferReader* reader)
{
    const bool playing = IsPlaying();
    const int state = GetSyncState();
    const double bpm = song != nullptr ? song->GetBPM() : 0.0;
    if (song == nullptr || cache == nullptr) {
        SetSource(nullptr, 44100.0, 0.0, 0.0, 1.0f);
    } else {
        SetSource(&m_cacheSource, song->GetSampleRate(), song->GetLengthMs() / 1000.0, bpm,
                  static_cast<float>(song->GetPlaybackGain()));
        m_audioLock.Lock();
        m_cacheSource.Bind(cache);
        m_song = song;
        m_reader = reader;
        m_audioLock.Unlock();
    }
    // A deck that was in sync stays in sync with the new song: running while it plays, armed while
    // it stands; a song without a tempo turns sync off.
    if (state > kStateTempoArmed) {
        GetLock().Lock();
        int next = playing ? kStateTempo : kStateTempoArmed;
        if (song != nullptr && !(bpm > 0.0))
            next = kStateOff;
        SetSyncState(next, true);
        GetLock().Unlock();
    }
    ClearLoop();
}

void CTurntableDecoder::AddToVelocity(double delta)
{
    if (!std::isfinite(delta))
        return;
    m_velocityManager.AddPitch(delta);
    m_velocity.store(m_velocity.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

bool CTurntableDecoder::IsBufferStarved() const
{
    const CScratchDynBuffer* cache = m_cacheSource.GetCache();
    return cache != nullptr && cache->GetFill() <= 0.0f;
}

void CTurntableDecoder::WakeReader() noexcept
{
    if (!m_audioLock.TryLock())
        return;
    if (m_reader != nullptr)
        m_reader->Wake();
    m_audioLock.Unlock();
}

void CTurntableDecoder::SetDeckIndex(int index)
{
    if (m_deckIndex >= 0)
        UnregisterUserOutputController(kDeckSyncState, this, m_deckIndex, m_deckSet);
    CDeckComponent::SetDeckIndex(index);
    m_slicer.SetDeck(index, m_deckSet);
    m_renderDeckIndex.store(index, std::memory_order_relaxed);
    if (index >= 0)
        RegisterUserOutputController(kDeckSyncState, this, index, m_deckSet);
}

CBeatGrid* CTurntableDecoder::SlicerSource::AcquireGrid(bool* locked) noexcept
{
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
    if (master == nullptr || master == this) {
        SetSnapOnEngage(false);
        return;
    }
    if (!m_audioLock.TryLock())
        return;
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
        RequestSeekLocked(own + (masterPosition - theirs), false);
        m_requestLock.Unlock();
    }
    SetSnapOnEngage(false);
}

void CTurntableDecoder::SetVelocity(double velocity)
{
    if (UsesTempoRange())
        velocity = AdjustForRange(velocity);
    if (velocity < 0.0)
        velocity = 0.0;
    m_velocityManager.SetPitch(velocity);
    m_velocity.store(velocity, std::memory_order_relaxed);
}

double CTurntableDecoder::GetPlayPosition() const noexcept
{
    for (;;) {
        uint32_t seq = m_publishSeq.load(std::memory_order_acquire);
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
    uint32_t seq = m_publishSeq.load(std::memory_order_relaxed);
    m_publishSeq.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_publishedPosition.store(position, std::memory_order_relaxed);
    m_publishedSpeed.store(speed, std::memory_order_relaxed);
    m_publishSeq.store(seq + 2, std::memory_order_release);
}

float CTurntableDecoder::TakePeakLevelDB(int channel)
{
    if (IsStopped()) {
        m_heldPeak[0].store(kNoPeak);
        m_heldPeak[1].store(kNoPeak);
        return kSilentPeak;
    }
    if (channel < 0 || channel > 1)
        return kNoPeak;
    return m_heldPeak[channel].exchange(kNoPeak);
}

double CTurntableDecoder::KeylockPitch(double speed, double ratio) noexcept
{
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

// Thread: audio.
void CTurntableDecoder::ConsumeRequests() noexcept {}

// Thread: audio. Pulls the key-lock read head back to the play position at transients, or when it
// drifts too far; each pull starts the long cross-fade.
void CTurntableDecoder::ResyncKeylock(double speed, double pitch) noexcept
{
    m_resync = false;
    if (m_jump || m_source == nullptr || !m_keylock.load(std::memory_order_relaxed)) {
        m_readHead = m_position;
        return;
    }
    if (m_crossfade != 0)
        return;
    double drift = m_readHead - m_position;
    if (std::fabs(drift) > 0.005 && m_source->IsOnsetAt(m_position + 0.064)) {
        m_readHead = m_position;
    } else if (speed > 0.25 && std::fabs(drift) > 0.005 && m_source->IsOnsetAt(m_readHead + 0.064)) {
        double moved = m_readHead - drift * pitch / speed;
        m_readHead = std::clamp(moved, m_position - 0.05, m_position + 0.05);
    } else if (std::fabs(drift) > 0.05) {
        m_readHead = m_position;
    } else {
        return;
    }
    m_jump = true;
    m_resync = true;
}

// Thread: audio. Outside internal mode the speed is not ours to ramp, so key lock waits for the
// speed history to settle: this block's speed against the one ten blocks earlier.
bool CTurntableDecoder::KeylockEngagedByHistory(double S, double v, bool stopped) const noexcept
{
    if (stopped || !m_keylock.load(std::memory_order_relaxed))
        return false;
    const int current = (m_historyIndex + kHistoryLength - 1) % kHistoryLength;
    const double earlier =
        m_speedHistory[(current + kHistoryLength - 10) % kHistoryLength].load(std::memory_order_relaxed);
    const double d = std::fabs(S - earlier);
    const double m = v - 0.1;
    const double stable = m_stableSpeed.load(std::memory_order_relaxed);
    auto nearStable = [stable](double x) { return x > 0.95 * stable && x < 1.05 * stable; };
    const bool fastEnough = S > m || earlier > m;
    if (fastEnough && (nearStable(S) || nearStable(earlier)))
        return d < (m_bypassed ? 0.05 : 0.2);
    return d < (m_bypassed ? 0.01 : 0.04) && fastEnough;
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
        if (hi - lo < 0.2 && mean > 0.5)
            stable = mean;
    }
    m_stableSpeed.store(stable, std::memory_order_relaxed);
    return stable;
}

double CTurntableDecoder::GetAverageSpeed() const noexcept
{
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
    if (!std::isfinite(ms) || !m_audioLock.TryLock())
        return;
    if (m_source != nullptr) {
        ConsumeRequests();
        if (m_requestLock.TryLock()) {
            ApplyPositionRequests(m_length);
            m_requestLock.Unlock();
        }
        double speed = m_stopped.load(std::memory_order_relaxed) ? 0.0 : m_velocity.load(std::memory_order_relaxed);
        double delta = ms * speed / 1000.0;
        m_position += delta;
        m_readHead += delta;
        Publish(m_position, speed);
    }
    m_audioLock.Unlock();
}

// Thread: audio.
void CTurntableDecoder::PostEndMessages(double b, double p, double length) noexcept
{
    if (!(length > 0.0))
        return;
    intptr_t deck = m_renderDeckIndex.load(std::memory_order_relaxed);
    if (b <= length && length < p)
        PostAppMessage(kSongHasCrossedFinishLine, deck, this);
    double tolerance = length <= 30.0 ? length + 10.0 : length + 5.0;
    if (b <= tolerance && tolerance < p)
        PostAppMessage(kSongHasCrossedFinishPlusToleranceLine, deck, this);
    double approach = length - m_approachSeconds.load(std::memory_order_relaxed);
    if (b <= approach && approach < p)
        PostAppMessage(kSongApproachingFinish, reinterpret_cast<intptr_t>(this), this);
}

// Thread: audio. Undoes the cache's emphasis on one interleaved stereo block in place.
void CTurntableDecoder::DeEmphasis(float* io, int frames, float* state, bool reset, float gain, float* peak) noexcept
{
    const float a1 = m_a1, a3 = m_a3;
    for (int ch = 0; ch < 2; ++ch) {
        float g = reset ? io[ch] : state[2 * ch];
        float l = reset ? 0.0f : state[2 * ch + 1];
        float maxSq = 0.0f;
        for (int i = 0; i < frames; ++i) {
            float y = DeEmphasisStep(io[2 * i + ch], g, l, a1, a3, gain);
            io[2 * i + ch] = y;
            maxSq = std::max(maxSq, y * y);
        }
        if (std::isfinite(g))
            state[2 * ch] = std::fabs(g) < 2e-32f ? 0.0f : g;
        if (std::isfinite(l))
            state[2 * ch + 1] = std::fabs(l) < 2e-32f ? 0.0f : l;
        peak[ch] = maxSq > 0.0f ? 10.0f * std::log10(maxSq) : kSilentPeak;
    }
}

// Thread: audio, under the audio lock.
bool CTurntableDecoder::HoldIsSilent(const float* held, float gain) const noexcept
{
    for (int ch = 0; ch < 2; ++ch) {
        float g = m_filter[2 * ch], l = m_filter[2 * ch + 1];
        const float y = DeEmphasisStep(held[ch], g, l, m_a1, m_a3, gain);
        // Unchanged state: every later sample of the block gives the same y and leaves the same state.
        if (!SameBits(g, m_filter[2 * ch]) || !SameBits(l, m_filter[2 * ch + 1]) || !(std::fabs(y) < kStandingFloor))
            return false;
    }
    return true;
}

// Thread: audio.
void CTurntableDecoder::Render(float* output, int frames) noexcept
{
    if (frames <= 0)
        return;
    if (frames > kMaxBlockFrames) {
        // Longer blocks are rendered as several short ones.
        for (int done = 0; done < frames; done += kMaxBlockFrames)
            Render(output != nullptr ? output + 2 * done : nullptr, std::min(kMaxBlockFrames, frames - done));
        return;
    }
    if (!m_audioLock.TryLock()) {
        m_busyDeclick.store(true, std::memory_order_relaxed);
        if (output != nullptr)
            std::memset(output, 0, sizeof(float) * 2 * frames);
        return;
    }
    if (m_busyDeclick.exchange(false, std::memory_order_relaxed))
        m_declick = true;
    ConsumeRequests();
    // A control holding the loop lock leaves the loop alone for this block.
    const bool loopsHeld = m_loopLock.TryLock();
    if (loopsHeld)
        LoopEditsStep();
    // A song is ready when it knows its rate; rate and length are read afresh at every block.
    double songRate = m_sampleRate, songLength = m_length;
    if (m_song != nullptr) {
        songRate = m_song->GetSampleRate();
        songLength = m_song->GetLengthMs() / 1000.0;
    }
    const bool ready = m_source != nullptr && songRate > 0.0;
    const double r = ready ? songRate : 44100.0;
    const double length = ready && songLength > 0.0 ? songLength : 0.0;
    const double outRate = m_outputRate.load(std::memory_order_relaxed);
    const double T = frames / outRate;
    const double blockMs = T * 1000.0;
    const bool internal = m_internalMode.load(std::memory_order_relaxed);

    // The controls' state, under the request lock: position requests, then the speed stages. While
    // a control holds the lock the block plays at the last block's speed and the requests wait.
    bool storeShadow = false, storeCue = false, resume = false, censorEnd = false, censor = false;
    bool slipToggle = false, slipRebase = false, slipRestart = false, slipRelease = false, slipStart = false;
    int slipPress = 0;
    bool stoppedNow = m_stopped.load(std::memory_order_relaxed);
    bool startRamping = m_stageStartRamping;
    double displacementMs = 0.0;
    double S;
    const int entry = m_historyIndex;
    if (m_requestLock.TryLock()) {
        ApplyPositionRequests(length);
        if (internal)
            PermanentPitchStage(T);
        const double v = m_velocity.load(std::memory_order_relaxed);
        S = v;
        stoppedNow = m_stopped.load(std::memory_order_relaxed);
        if (internal) {
            const bool scratching =
                m_platterHeld.load(std::memory_order_relaxed) ||
                (m_jogTouched.load(std::memory_order_relaxed) && m_controllerConnected.load(std::memory_order_relaxed));
            if (scratching) {
                bool justStopped = false;
                S = ScratchStage(v, blockMs, justStopped);
                stoppedNow = m_stopped.load(std::memory_order_relaxed);
            } else {
                ClearScratchErrors();
                S = BrakeStartStage(v, blockMs, ready);
            }
        }
        m_speedHistory[entry].store(S, std::memory_order_relaxed);
        m_absSpeedHistory[entry].store(std::fabs(S), std::memory_order_relaxed);
        if (internal)
            S = NudgeStage(S);
        S = PitchAndSeekStages(S, blockMs);
        m_stageSpeed = S;
        storeShadow = m_reqStoreShadow;
        storeCue = m_reqStoreCue;
        resume = m_reqResume;
        censorEnd = m_reqCensorEnd;
        m_reqStoreShadow = m_reqStoreCue = m_reqResume = m_reqCensorEnd = false;
        censor = m_censor.load(std::memory_order_relaxed);
        slipToggle = m_reqSlipToggle;
        slipRebase = m_reqSlipRebase;
        slipRestart = m_reqSlipRestart;
        slipPress = m_reqSlipPreviewPress;
        slipRelease = m_reqSlipPreviewRelease;
        slipStart = m_reqSlipTransportStart;
        m_reqSlipToggle = m_reqSlipRebase = m_reqSlipRestart = false;
        m_reqSlipPreviewPress = 0;
        m_reqSlipPreviewRelease = m_reqSlipTransportStart = false;
        startRamping = m_stageStartRamping = m_startDeficit != 0.0;
        displacementMs = m_scratchDisplacementMs;
        m_requestLock.Unlock();
    } else {
        S = m_stageSpeed;
        censor = m_censor.load(std::memory_order_relaxed);
        m_speedHistory[entry].store(S, std::memory_order_relaxed);
        m_absSpeedHistory[entry].store(std::fabs(S), std::memory_order_relaxed);
    }
    m_historyIndex = (entry + 1) % kHistoryLength;
    const double v = m_velocity.load(std::memory_order_relaxed);
    double blockStart = m_position;

    if (!ready) {
        if (loopsHeld)
            m_loopLock.Unlock();
        if (output != nullptr)
            std::memset(output, 0, sizeof(float) * 2 * frames);
        m_coefficientsDirty = true;
        Publish(m_position, 0.0);
        m_audioLock.Unlock();
        return;
    }
    if (m_coefficientsDirty) {
        m_a1 = static_cast<float>(std::atan(987.9474005490447 / r) / M_PI);
        m_a3 = static_cast<float>(std::atan(39517.89602196179 / r) / M_PI);
        m_coefficientsDirty = false;
    }

    // The first audible sample becomes the start position and the cue point once the reader has
    // found it.
    if (m_startReload > 0 && m_reader != nullptr) {
        if (m_jump)
            --m_startReload;
        if (m_reader->IsAudioStartFound() && m_reader->IsAudioStartConsumed()) {
            m_position = blockStart = m_reader->GetAudioStartFrames() / r;
            m_velocityManager.RequestRelink();
            m_startReload = 0;
            m_jump = true;
            storeCue = true;
        }
    }
    if (storeShadow) {
        m_censorShadowMs.store(blockStart * 1000.0, std::memory_order_relaxed);
        m_censorShadowValid.store(true, std::memory_order_release);
    }
    if (storeCue)
        m_cuePositionMs.store(blockStart * 1000.0, std::memory_order_relaxed);
    if (loopsHeld)
        LoopInOutStep(blockStart, S);
    if (resume) {
        // Where the track would be had it played on through the scratch.
        m_position = (m_censorShadowMs.load(std::memory_order_relaxed) + displacementMs) / 1000.0;
        m_jump = true;
    }
    if (censorEnd) {
        // Back to where the track would be had it played on, kept inside an engaged loop.
        const double shadow = m_censorShadowMs.load(std::memory_order_relaxed) / 1000.0;
        double target = 2.0 * shadow - m_position;
        if ((internal || m_relativeMode.load(std::memory_order_relaxed)) && S >= 0.0 && m_loopOn &&
            m_loopEnd > m_loopStart) {
            const double loopLength = m_loopEnd - m_loopStart;
            const bool leaves =
                (target >= m_loopEnd && shadow < m_loopEnd) || (target <= m_loopStart && shadow > m_loopStart);
            if (leaves)
                target += shadow > m_position ? -loopLength : loopLength;
        }
        m_position = target;
        m_censorShadowValid.store(false, std::memory_order_release);
        m_jump = true;
    }

    // Slip mode takes the controls' requests at the block start; a jump that takes its rate at once
    // (a double, a new song) moves the shadow with it.
    {
        const CSlipModeLogic::Inputs in = SlipInputs(m_position);
        if (slipRestart && m_slip.IsActive())
            m_slip.Restart(in);
        if (slipToggle)
            m_slip.Toggle(in);
        if (slipRebase || m_rateAtOnce)
            m_slip.Rebase(in);
        if (slipPress != 0 && m_slip.IsActive())
            m_slip.OnPreviewPress(slipPress == 2, in);
        if (slipRelease && m_slip.IsActive())
            m_slip.OnPreviewRelease();
        if (slipStart)
            m_slip.OnTransportStart();
        if (m_loopOn)
            m_slip.WrapInLoop(m_loopStart, m_loopEnd);
    }

    m_position += S * T;

    // The slicer maps the song's position to the one it plays; a jump it makes is a seek.
    bool slicing = false;
    double centre = 0.0;
    if (m_slicer.IsEnabled()) {
        bool moved = false;
        m_slicer.Process(&m_position, &centre, &moved);
        if (moved)
            m_jump = m_declick = true;
        slicing = m_slicer.IsActive();
    }

    // Key lock plays at pitch P while the position runs at S; only while the play is steady.
    const bool stopped = stoppedNow;
    const bool keylockOn = m_keylock.load(std::memory_order_relaxed);
    double P;
    // A motorised platter drives the speed itself, so its decks go by the speed history too.
    const bool byTransport = internal && !m_motorisedPlatter.load(std::memory_order_relaxed);
    const bool steady = byTransport
                            ? keylockOn && !stopped && !startRamping && !m_platterHeld.load(std::memory_order_relaxed)
                            : KeylockEngagedByHistory(S, v, stopped);
    if (steady) {
        P = KeylockPitch(S, m_keylockRatio.load(std::memory_order_relaxed));
        m_bypassed = false;
    } else {
        P = S;
        if (!m_bypassed)
            m_jump = true;
        m_bypassed = true;
    }
    const bool engaged = keylockOn && !m_bypassed;
    m_readHead += P * T;

    if (loopsHeld) {
        LoopWrapStep(blockStart, S);
        m_loopLock.Unlock();
    }

    PostEndMessages(blockStart, m_position, length);
    if (engaged)
        ResyncKeylock(S, P);
    else
        m_readHead = m_position;

    if (std::fabs(S) > kMaxSpeed)
        S = std::copysign(kMaxSpeed, S);
    m_moving.store(std::fabs(S) > 0.1, std::memory_order_relaxed);
    if (std::fabs(S) > 0.01)
        m_silenceUntilMoving = false;
    if (!engaged)
        P = S;

    // Per-frame read positions, with the rate ramping within the block from the previous one.
    double q = r / outRate * P;
    const double E = (engaged ? m_readHead : m_position) * r;
    const double A = E - q * frames;
    double pos = A;
    bool still = false;  // every read position of the block is the same
    if (kRateLimit > kMaxBlockFrames * std::fabs(q)) {
        // The stored rate is negated while censor is on, so a reversal takes effect at once.
        double r0 = m_rateAtOnce ? q : (censor ? -m_previousRate : m_previousRate);
        still = r0 == 0.0 && q == 0.0;
        for (int i = 0; i < frames; ++i) {
            m_positions[i] = pos;
            pos += r0 + (q - r0) * (i + 1) / frames;
        }
    } else {
        q = std::copysign(kRateLimit / kMaxBlockFrames, q);
        for (int i = 0; i < frames; ++i) {
            m_positions[i] = pos;
            pos += q;
        }
    }
    const double lastPosition = m_positions[frames - 1];
    if (engaged)
        m_readHead = pos / r;
    else
        m_position = pos / r;
    m_rateAtOnce = false;
    m_previousRate = censor ? -q : q;

    Publish(m_position, S);
    if (m_reader != nullptr) {
        m_reader->SetPlayPosition(m_position, S);
        // While slicing, the screens show the slicer's window: it stands still and glides on to the
        // next window during its last slice.
        if (slicing)
            m_reader->SetShadowPosition(centre, S);
        else
            m_reader->ClearShadowPosition();
        m_reader->loopStartMs.store(m_loopStart * 1000.0, std::memory_order_relaxed);
        m_reader->loopEndMs.store(m_loopEnd * 1000.0, std::memory_order_relaxed);
        m_reader->loopEngaged.store(m_loopOn && (internal || m_relativeMode.load(std::memory_order_relaxed)),
                                    std::memory_order_relaxed);
    }
    m_source->SetPlayForward(S >= 0.0);

    // Fetch every frame the taps need.
    const int taps = CResampler::GetTapsPerSide();
    const double lo = std::min(A, lastPosition), hi = std::max(A, lastPosition);
    const int32_t first = static_cast<int32_t>(std::floor(lo)) - taps - 1;
    const int32_t end = static_cast<int32_t>(std::floor(hi)) + taps + 2;
    const bool seek = m_jump;
    bool jumped = false;
    bool fetched = end - first <= kInputFrames &&
                   m_source->GetFrames(m_inLeft, m_inRight, first, end, A, lastPosition, seek, &jumped);
    m_jump = false;

    float peak[2] = {kSilentPeak, kSilentPeak};
    if (output != nullptr) {
        const float gain = m_deckGain.load(std::memory_order_relaxed) * m_songGain;
        m_resampler.SetMode(m_resamplerMode.load(std::memory_order_relaxed));
        if (m_muted.load(std::memory_order_relaxed) || m_silenceUntilMoving) {
            std::memset(output, 0, sizeof(float) * 2 * frames);
        } else if (!fetched) {
            m_declick = true;
            std::memset(output, 0, sizeof(float) * 2 * frames);
        } else {
            const float* oldLeft = nullptr;
            const float* oldRight = nullptr;
            if (m_resync && !m_resyncCrossfade.load(std::memory_order_relaxed))
                jumped = m_resync = false;
            // A standing deck resamples one held sample pair into every frame. Once the de-emphasis
            // holds still on it and the result is below the floor, the block is silence; the
            // shortcut sees that from one frame and skips the resampler and the filter.
            const bool standing = still && !jumped && !m_resync && m_crossfade == 0 && !m_declick;
            bool silentHold = false;
            if (standing && m_standingShortcut.load(std::memory_order_relaxed)) {
                float held[4];
                m_resampler.Resample(m_inLeft, m_inRight, first, std::min(frames, 2), m_positions, held, 0.0);
                silentHold = HoldIsSilent(held, gain);
            }
            if (silentHold) {
                std::memset(output, 0, sizeof(float) * 2 * frames);
                m_standingBlocks.fetch_add(1, std::memory_order_relaxed);
            } else {
                if (jumped || m_resync) {
                    std::copy(m_filter, m_filter + 4, m_oldFilter);
                    m_declick = true;
                    m_crossfade = m_resync ? 64 : 0;
                    // The window holds the old audio on whole frames from the new position; the old read
                    // goes on one step after its last frame.
                    const double step = frames > 1 ? m_positions[1] - m_positions[0] : q;
                    m_jumpShift = m_source->GetJumpFraction() + step;
                }
                if (jumped || m_resync || m_crossfade > 0) {
                    for (int i = 0; i < frames; ++i)
                        m_oldPositions[i] = m_positions[i] + m_jumpShift;
                    const int32_t shift = static_cast<int32_t>(std::ceil(std::fabs(m_jumpShift)));
                    m_source->GetJumpWindow(first - shift, end + shift, &oldLeft, &oldRight);
                    if (oldLeft != nullptr && oldRight != nullptr) {
                        oldLeft += shift;
                        oldRight += shift;
                    }
                }
                if (oldLeft != nullptr && oldRight != nullptr && (jumped || m_resync || m_crossfade > 0)) {
                    float oldPeak[2];
                    m_resampler.Resample(oldLeft, oldRight, first, frames, m_oldPositions, m_fade, 0.0);
                    DeEmphasis(m_fade, frames, m_oldFilter, false, gain, oldPeak);
                    m_resampler.Resample(m_inLeft, m_inRight, first, frames, m_positions, output, 0.0);
                    DeEmphasis(output, frames, m_filter, m_declick, gain, peak);
                    // 16.16 fixed-point index into the fade table: one block over the cosine part,
                    // or 64 entries of the long fade.
                    uint32_t index, step;
                    if (m_crossfade == 0) {
                        index = 3584u << 16;
                        step = (512u << 16) / static_cast<uint32_t>(frames);
                    } else {
                        index = static_cast<uint32_t>(4096 - 64 * m_crossfade) << 16;
                        step = (64u << 16) / static_cast<uint32_t>(frames);
                        --m_crossfade;
                    }
                    for (int i = 0; i < frames; ++i) {
                        float x = m_fadeTable[std::min<uint32_t>(index >> 16, 4095u)];
                        output[2 * i] = output[2 * i] * (1.0f - x) + m_fade[2 * i] * x;
                        output[2 * i + 1] = output[2 * i + 1] * (1.0f - x) + m_fade[2 * i + 1] * x;
                        index += step;
                    }
                } else {
                    m_crossfade = 0;
                    m_resampler.Resample(m_inLeft, m_inRight, first, frames, m_positions, output, 0.0);
                    const float held[2] = {output[0], output[1]};
                    const bool silent = standing && HoldIsSilent(held, gain);
                    DeEmphasis(output, frames, m_filter, m_declick, gain, peak);
                    if (silent) {
                        std::memset(output, 0, sizeof(float) * 2 * frames);
                        peak[0] = peak[1] = kSilentPeak;
                    }
                }
            }
            m_declick = false;
            if (m_mono.load(std::memory_order_relaxed)) {
                for (int i = 0; i < frames; ++i) {
                    float m = 0.5f * (output[2 * i] + output[2 * i + 1]);
                    output[2 * i] = output[2 * i + 1] = m;
                }
            }
        }
        for (int ch = 0; ch < 2; ++ch) {
            float held = m_heldPeak[ch].load(std::memory_order_relaxed);
            while (peak[ch] > held && !m_heldPeak[ch].compare_exchange_weak(held, peak[ch])) {
            }
        }
    }
    m_resync = false;

    // The shadow runs on by this block; playback rejoins it when the last reason to leave it ended.
    const CSlipModeLogic::Inputs in = SlipInputs(m_position);
    m_slip.Advance(S, T, in);
    double rejoin = 0.0;
    if (m_slip.RejoinIfDue(in, &rejoin)) {
        m_position = m_readHead = rejoin;
        m_jump = m_declick = true;
        Publish(m_position, S);
        // Beat sync restarts its phase from the rejoined position.
        if (GetSyncState() == kStateBeat && GetLock().TryLock()) {
            SetSyncState(kStateBeatArmed, false);
            SetSyncState(kStateBeat, false);
            GetLock().Unlock();
        }
    }
    m_slipActive.store(m_slip.IsActive(), std::memory_order_relaxed);
    m_slipDiverged.store(m_slip.IsActive() && m_slip.IsDetached(m_position), std::memory_order_relaxed);
    m_slipPosition.store(m_slip.GetShadowPosition(), std::memory_order_relaxed);
    m_audioLock.Unlock();
}

// Thread: audio, under the audio lock.
CSlipModeLogic::Inputs CTurntableDecoder::SlipInputs(double position) const noexcept
{
    CSlipModeLogic::Inputs in;
    in.position = position;
    in.reverse = m_velocityManager.IsReverse();
    in.censor = m_censor.load(std::memory_order_relaxed);
    in.loopRoll = IsLoopRollActive();
    in.loopEngaged = m_loopOn;
    in.loopStartMs = m_loopOn ? m_loopStart * 1000.0 : -1.0;
    in.loopEndMs = m_loopOn ? m_loopEnd * 1000.0 : -1.0;
    in.platterHeld = m_platterHeld.load(std::memory_order_relaxed);
    in.playRequested = m_playRequest.load(std::memory_order_relaxed);
    in.velocity = m_velocity.load(std::memory_order_relaxed);
    return in;
}
