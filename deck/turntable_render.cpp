// The render of one block of the turntable decoder, stage by stage. Thread: audio.
//
// Render takes the audio lock (a busy lock gives one block of silence), reads the controls into a
// snapshot and runs the stages in order:
//   transport  the position requests and the speed (ramps, platter, nudge, bend, seek controls);
//   loop       loop edits and loop in/out at the block start, the wrap after the advance;
//   censor     the jump back to where the track would be (and the resume after a scratch);
//   slip       the slip requests at the block start, the shadow's advance and rejoin at the end;
//   key lock   the pitch the read plays at and the read head's resync;
//   output     read positions, a file cut short while it plays, publishing, the fetch,
//              resampling, de-emphasis, fades and meters;
//   sync       beat sync restarts its phase where a slip rejoin put the position.
// Every stage reads the snapshot; none reads a control atomic.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "deck/buffer_reader.h"
#include "deck/turntable_decoder.h"
#include "metadata/song_info.h"

namespace {

// Input frames per block that the buffers allow: 2000 less both resampler half-widths, less 10.
constexpr double kRateLimit = CTurntableDecoder::kInputFrames - 2 * CResampler::GetTapsPerSide() - 10;
constexpr float kSilentPeak = CTurntableDecoder::kSilentPeakDB;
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

uint64_t CTurntableDecoder::PackGains(float first, float second) noexcept
{
    const auto held = [](float gain) { return std::isnan(gain) ? 1.0f : std::clamp(gain, 0.0f, 4.0f); };
    const float pair[2] = {held(first), held(second)};
    uint64_t packed = 0;
    std::memcpy(&packed, pair, sizeof packed);
    return packed;
}

void CTurntableDecoder::UnpackGains(uint64_t packed, float* first, float* second) noexcept
{
    float pair[2];
    std::memcpy(pair, &packed, sizeof pair);
    *first = pair[0];
    *second = pair[1];
}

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
        m_busyBlocks.fetch_add(1, std::memory_order_relaxed);
        if (output != nullptr)
            std::memset(output, 0, sizeof(float) * 2 * frames);
        return;
    }
    if (m_busyDeclick.exchange(false, std::memory_order_relaxed))
        m_declick = true;
    if (m_handOverPending.exchange(false, std::memory_order_relaxed)) {
        // Nothing to fade from after silence: a song that starts from it starts as it always did.
        const bool audible = m_lastFrame[0] != 0.0f || m_lastFrame[1] != 0.0f;
        m_handOverFrame[0] = m_lastFrame[0];
        m_handOverFrame[1] = m_lastFrame[1];
        m_handOverLeft = audible ? kHandOverFrames : 0;
    }

    BlockControls c;
    TakeSettings(c);
    Block b;
    b.frames = frames;
    // A control holding the loop lock leaves the loop alone for this block.
    b.loopsHeld = m_loopLock.TryLock();
    if (b.loopsHeld)
        LoopEditsStep();
    // A song is ready when it knows its rate; rate and length are read afresh at every block.
    double songRate = m_sampleRate, songLength = m_length;
    if (const CSongInfo* song = m_song.load(std::memory_order_relaxed)) {
        songRate = song->GetSampleRate();
        songLength = song->GetLengthMs() / 1000.0;
        // The song's gain in effect, which its gain knob sets after the load and while it turns.
        const double gain = song->GetPlaybackGain();
        m_songGain = gain >= 0.0 ? static_cast<float>(std::min(gain, 16.0)) : 1.0f;
        TakeSongTempo(*song);
    }
    b.ready = m_source != nullptr && songRate > 0.0;
    b.rate = b.ready ? songRate : 44100.0;
    b.length = b.ready && songLength > 0.0 ? songLength : 0.0;
    b.T = frames / c.outputRate;
    b.blockMs = b.T * 1000.0;

    TransportStage(b, c);
    if (!b.ready) {
        SilentBlock(output, b);
        return;
    }
    if (m_coefficientsDirty) {
        m_a1 = static_cast<float>(std::atan(987.9474005490447 / b.rate) / M_PI);
        m_a3 = static_cast<float>(std::atan(39517.89602196179 / b.rate) / M_PI);
        m_coefficientsDirty = false;
    }
    StartPositionStage(b, c);
    if (b.loopsHeld)
        LoopInOutStep(b.start, b.speed);
    CensorStage(b, c);
    SlipRequestStage(b, c);
    m_position += b.speed * b.T;
    SlicerStage(b);
    KeylockStage(b, c);
    LoopStage(b, c);
    PostEndMessages(b.start, m_position, b.length);
    WholeSongRepeatStage(b, c);
    if (b.engaged)
        ResyncKeylock(b.speed, b.pitch, c.keylock);
    else
        m_readHead = m_position;
    ReadPositionStage(b, c);
    FileCutStage(b);
    PublishStage(b, c);
    OutputStage(output, b, c);
    HandOverStage(output, frames);
    SlipStage(b, c);
    m_audioLock.Unlock();
}

void CTurntableDecoder::HandOverStage(float* output, int frames) noexcept
{
    if (output == nullptr)
        return;
    if (m_handOverLeft > 0) {
        // A linear cross-fade from the held last frame of the old song into this block.
        constexpr float kStep = 1.0f / static_cast<float>(kHandOverFrames);
        for (int i = 0; i < frames && m_handOverLeft > 0; ++i, --m_handOverLeft) {
            const float old = static_cast<float>(m_handOverLeft) * kStep;
            output[2 * i] = output[2 * i] * (1.0f - old) + m_handOverFrame[0] * old;
            output[2 * i + 1] = output[2 * i + 1] * (1.0f - old) + m_handOverFrame[1] * old;
        }
    }
    m_lastFrame[0] = output[2 * frames - 2];
    m_lastFrame[1] = output[2 * frames - 1];
}

// The settings, read once per block.
void CTurntableDecoder::TakeSettings(BlockControls& c) const noexcept
{
    c.internal = m_internalMode.load(std::memory_order_relaxed);
    c.relative = m_relativeMode.load(std::memory_order_relaxed);
    c.keylock = m_keylock.load(std::memory_order_relaxed);
    c.keylockRatio = m_keylockRatio.load(std::memory_order_relaxed);
    c.resyncCrossfade = m_resyncCrossfade.load(std::memory_order_relaxed);
    c.stableSpeed = m_stableSpeed.load(std::memory_order_relaxed);
    c.motorisedPlatter = m_motorisedPlatter.load(std::memory_order_relaxed);
    c.outputRate = m_outputRate.load(std::memory_order_relaxed);
    c.deckGain = m_deckGain.load(std::memory_order_relaxed);
    c.resamplerMode = m_resamplerMode.load(std::memory_order_relaxed);
    c.mono = m_mono.load(std::memory_order_relaxed);
    UnpackGains(m_leftRight.load(std::memory_order_relaxed), &c.left, &c.right);
    UnpackGains(m_midSide.load(std::memory_order_relaxed), &c.mid, &c.side);
    c.muted = m_muted.load(std::memory_order_relaxed);
    c.standingShortcut = m_standingShortcut.load(std::memory_order_relaxed);
}

// The controls' state, under the request lock: position requests, then the speed stages. While a
// control holds the lock the block plays at the last block's speed and the requests wait.
void CTurntableDecoder::TransportStage(Block& b, BlockControls& c) noexcept
{
    c.stopped = m_stopped.load(std::memory_order_relaxed);
    c.startRamping = m_stageStartRamping;
    double S;
    const int entry = m_historyIndex;
    if (m_requestLock.TryLock()) {
        if (m_rampsEndPending) {
            ClearRampsLocked();
            m_rampsEndPending = false;
        }
        ApplyPositionRequests(b.length);
        if (c.internal)
            PermanentPitchStage(b.T);
        const double v = m_velocity.load(std::memory_order_relaxed);
        S = v;
        c.stopped = m_stopped.load(std::memory_order_relaxed);
        if (c.internal) {
            const bool scratching =
                m_platterHeld.load(std::memory_order_relaxed) ||
                (m_jogTouched.load(std::memory_order_relaxed) && m_controllerConnected.load(std::memory_order_relaxed));
            if (scratching) {
                bool justStopped = false;
                S = ScratchStage(v, b.blockMs, justStopped);
                c.stopped = m_stopped.load(std::memory_order_relaxed);
                // A motorised platter trims a loop point under the hand while the motor keeps the
                // deck playing at its own speed.
                if (c.motorisedPlatter && b.loopsHeld && (m_loopInAdjust || m_loopOutAdjust))
                    S = c.stopped ? 0.0 : v;
            } else {
                ClearScratchErrors();
                S = BrakeStartStage(v, b.blockMs, b.ready);
            }
        }
        m_speedHistory[entry].store(S, std::memory_order_relaxed);
        m_absSpeedHistory[entry].store(std::fabs(S), std::memory_order_relaxed);
        if (c.internal)
            S = NudgeStage(S);
        // The scratch stage may have let the platter go; the seek controls see it as it now is.
        c.platterHeld = m_platterHeld.load(std::memory_order_relaxed);
        c.censor = m_censor.load(std::memory_order_relaxed);
        S = PitchAndSeekStages(S, b.blockMs, c);
        m_stageSpeed = S;
        c.storeShadow = m_reqStoreShadow;
        c.storeCue = m_reqStoreCue;
        c.resume = m_reqResume;
        c.censorEnd = m_reqCensorEnd;
        m_reqStoreShadow = m_reqStoreCue = m_reqResume = m_reqCensorEnd = false;
        c.slipToggle = m_reqSlipToggle;
        c.slipRebase = m_reqSlipRebase;
        // A restart waits for a block that plays: a new song may not know its rate at once.
        c.slipRestart = b.ready && m_reqSlipRestart;
        c.slipPress = m_reqSlipPreviewPress;
        c.slipRelease = m_reqSlipPreviewRelease;
        c.slipStart = m_reqSlipTransportStart;
        c.slipOff = m_reqSlipOff;
        m_reqSlipOff = false;
        m_reqSlipToggle = m_reqSlipRebase = false;
        m_reqSlipRestart = m_reqSlipRestart && !b.ready;
        m_reqSlipPreviewPress = 0;
        m_reqSlipPreviewRelease = m_reqSlipTransportStart = false;
        c.startRamping = m_stageStartRamping = m_startDeficit != 0.0;
        c.displacementMs = m_scratchDisplacementMs;
        m_requestLock.Unlock();
    } else {
        S = m_stageSpeed;
        c.censor = m_censor.load(std::memory_order_relaxed);
        c.platterHeld = m_platterHeld.load(std::memory_order_relaxed);
        m_speedHistory[entry].store(S, std::memory_order_relaxed);
        m_absSpeedHistory[entry].store(std::fabs(S), std::memory_order_relaxed);
    }
    m_historyIndex = (entry + 1) % kHistoryLength;
    b.speed = S;
    // The transport as the stages after this one see it.
    c.velocity = m_velocity.load(std::memory_order_relaxed);
    c.playRequested = m_playRequest.load(std::memory_order_relaxed);
    c.reverse = m_velocityManager.IsReverse();
}

// A song that is not ready plays silence and stands where it is.
void CTurntableDecoder::SilentBlock(float* output, const Block& b) noexcept
{
    if (b.loopsHeld)
        m_loopLock.Unlock();
    if (output != nullptr)
        std::memset(output, 0, sizeof(float) * 2 * b.frames);
    HandOverStage(output, b.frames);
    m_coefficientsDirty = true;
    Publish(m_position, 0.0);
    m_audioLock.Unlock();
}

// The first audible sample becomes the start position and the cue point once the reader has found
// it; then the shadow and the cue point the controls asked for are stored at the block start.
void CTurntableDecoder::StartPositionStage(Block& b, const BlockControls& c) noexcept
{
    b.start = m_position;
    bool storeCue = c.storeCue;
    if (m_startReload > 0 && m_reader != nullptr) {
        if (m_jump)
            --m_startReload;
        if (m_reader->IsAudioStartFound() && m_reader->IsAudioStartConsumed()) {
            m_position = b.start = m_reader->GetAudioStartFrames() / b.rate;
            m_velocityManager.RequestRelink();
            m_startReload = 0;
            m_jump = true;
            b.startFound = true;
            storeCue = true;
        }
    }
    if (c.storeShadow) {
        m_censorShadowMs.store(b.start * 1000.0, std::memory_order_relaxed);
        m_censorShadowValid.store(true, std::memory_order_release);
    }
    if (storeCue)
        m_cuePositionMs.store(b.start * 1000.0, std::memory_order_relaxed);
}

void CTurntableDecoder::CensorStage(const Block& b, const BlockControls& c) noexcept
{
    if (c.resume) {
        // Where the track would be had it played on through the scratch.
        m_position = (m_censorShadowMs.load(std::memory_order_relaxed) + c.displacementMs) / 1000.0;
        m_jump = true;
    }
    if (c.censorEnd) {
        // Back to where the track would be had it played on, kept inside an engaged loop.
        const double shadow = m_censorShadowMs.load(std::memory_order_relaxed) / 1000.0;
        double target = 2.0 * shadow - m_position;
        if ((c.internal || c.relative) && b.speed >= 0.0 && m_loopOn && m_loopEnd > m_loopStart) {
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
}

// Slip mode takes the controls' requests at the block start; a jump that takes its rate at once (a
// double, a new song) moves the shadow with it, and so does the jump to the song's first sound.
void CTurntableDecoder::SlipRequestStage(const Block& b, const BlockControls& c) noexcept
{
    const CSlipModeLogic::Inputs in = SlipInputs(m_position, c);
    if (c.slipRestart && m_slip.IsActive())
        m_slip.Restart(in);
    if (c.slipToggle)
        m_slip.Toggle(in);
    if (c.slipOff)
        m_slip.Stop();
    if (c.slipRebase || m_rateAtOnce || b.startFound)
        m_slip.Rebase(in);
    if (c.slipPress != 0 && m_slip.IsActive())
        m_slip.OnPreviewPress(c.slipPress == 2, in);
    if (c.slipRelease && m_slip.IsActive())
        m_slip.OnPreviewRelease();
    if (c.slipStart)
        m_slip.OnTransportStart();
    if (m_loopOn)
        m_slip.WrapInLoop(m_loopStart, m_loopEnd);
}

// The slicer maps the song's position to the one it plays; a jump it makes is a seek.
void CTurntableDecoder::SlicerStage(Block& b) noexcept
{
    if (!m_slicer.IsEnabled())
        return;
    bool moved = false;
    m_slicer.Process(&m_position, &b.slicerCentre, &moved);
    if (moved)
        m_jump = m_declick = true;
    b.slicing = m_slicer.IsActive();
}

// Key lock plays at pitch P while the position runs at S; only while the play is steady.
void CTurntableDecoder::KeylockStage(Block& b, const BlockControls& c) noexcept
{
    const double S = b.speed;
    // A motorised platter drives the speed itself, so its decks go by the speed history too.
    const bool byTransport = c.internal && !c.motorisedPlatter;
    const bool steady =
        byTransport ? c.keylock && !c.stopped && !c.startRamping && !c.platterHeld : KeylockEngagedByHistory(S, c);
    if (steady) {
        b.pitch = KeylockPitch(S, c.keylockRatio);
        m_bypassed = false;
    } else {
        b.pitch = S;
        if (!m_bypassed)
            m_jump = true;
        m_bypassed = true;
    }
    b.engaged = c.keylock && !m_bypassed;
    m_readHead += b.pitch * b.T;
}

void CTurntableDecoder::LoopStage(Block& b, BlockControls& c) noexcept
{
    if (!b.loopsHeld)
        return;
    LoopWrapStep(c);
    m_loopLock.Unlock();
    b.loopsHeld = false;
}

void CTurntableDecoder::WholeSongRepeatStage(const Block& b, const BlockControls& c) noexcept
{
    const double length = b.length;
    if (!m_wholeSongRepeat.load(std::memory_order_relaxed) || !b.ready || !(length > 0.0))
        return;
    if (m_loopOn && m_loopStart < 0.0) {
        if (m_position < 0.0 && m_loopEnd > 0.0) {
            m_position = b.speed >= 0.0 ? 0.0 : m_loopEnd;
            m_jump = true;
        }
        return;
    }
    if (m_loopOn && m_loopEnd > length) {
        if (m_position > length && m_loopStart < length) {
            m_position = b.speed >= 0.0 ? m_loopStart : length;
            m_jump = true;
        }
        return;
    }
    if (c.internal && (m_position > length || m_position < 0.0)) {
        m_position = std::fmod(m_position, length);
        if (m_position < 0.0)
            m_position += length;
        if (std::fabs(m_position - b.start) > 0.05)
            m_jump = true;
    }
}

// Outside internal mode the speed is not ours to ramp, so key lock waits for the speed history to
// settle: this block's speed against the one ten blocks earlier.
bool CTurntableDecoder::KeylockEngagedByHistory(double S, const BlockControls& c) const noexcept
{
    if (c.stopped || !c.keylock)
        return false;
    const int current = (m_historyIndex + kHistoryLength - 1) % kHistoryLength;
    // The history holds speeds before censor turned them round; S has been turned.
    double earlier = m_speedHistory[(current + kHistoryLength - 10) % kHistoryLength].load(std::memory_order_relaxed);
    if (c.censor)
        earlier = -earlier;
    const double d = std::fabs(S - earlier);
    const double m = c.velocity - 0.1;
    const double stable = c.stableSpeed;
    auto nearStable = [stable](double x) { return x > 0.95 * stable && x < 1.05 * stable; };
    const bool fastEnough = S > m || earlier > m;
    if (fastEnough && (nearStable(S) || nearStable(earlier)))
        return d < (m_bypassed ? 0.05 : 0.2);
    return d < (m_bypassed ? 0.01 : 0.04) && (c.censor || fastEnough);
}

// Pulls the key-lock read head back to the play position at transients, or when it drifts too far;
// each pull starts the long cross-fade.
void CTurntableDecoder::ResyncKeylock(double speed, double pitch, bool keylock) noexcept
{
    m_resync = false;
    if (m_jump || m_source == nullptr || !keylock) {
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

// Per-frame read positions, with the rate ramping within the block from the previous one.
void CTurntableDecoder::ReadPositionStage(Block& b, const BlockControls& c) noexcept
{
    double& S = b.speed;
    if (std::fabs(S) > kMaxSpeed)
        S = std::copysign(kMaxSpeed, S);
    m_moving.store(std::fabs(S) > 0.1, std::memory_order_relaxed);
    if (std::fabs(S) > 0.01)
        m_silenceUntilMoving = false;
    if (!b.engaged)
        b.pitch = S;

    const int frames = b.frames;
    double q = b.rate / c.outputRate * b.pitch;
    const double E = (b.engaged ? m_readHead : m_position) * b.rate;
    const double A = E - q * frames;
    double pos = A;
    bool still = false;
    if (kRateLimit > kMaxBlockFrames * std::fabs(q)) {
        // The stored rate is negated while censor is on, so a reversal takes effect at once.
        double r0 = m_rateAtOnce ? q : (c.censor ? -m_previousRate : m_previousRate);
        still = r0 == 0.0 && q == 0.0;
        b.lowRead = b.highRead = pos;
        for (int i = 0; i < frames; ++i) {
            m_positions[i] = pos;
            b.lowRead = std::min(b.lowRead, pos);
            b.highRead = std::max(b.highRead, pos);
            pos += r0 + (q - r0) * (i + 1) / frames;
        }
    } else {
        q = std::copysign(kRateLimit / kMaxBlockFrames, q);
        for (int i = 0; i < frames; ++i) {
            m_positions[i] = pos;
            pos += q;
        }
        b.lowRead = std::min(A, m_positions[frames - 1]);
        b.highRead = std::max(A, m_positions[frames - 1]);
    }
    b.q = q;
    b.firstRead = A;
    b.lastRead = m_positions[frames - 1];
    b.still = still;
    if (b.engaged)
        m_readHead = pos / b.rate;
    else
        m_position = pos / b.rate;
    m_rateAtOnce = false;
    m_previousRate = c.censor ? -q : q;
}

void CTurntableDecoder::FileCutStage(Block& b) noexcept
{
    const int64_t cut = m_reader != nullptr ? m_reader->GetCutFrame() : CBufferReader::kNoCut;
    if (cut == CBufferReader::kNoCut) {
        m_cutPosted = false;
        return;
    }
    b.cut = static_cast<double>(cut);
    const bool past = b.speed > 0.0 && b.highRead >= b.cut;
    if (past && !m_cutPosted)
        PostAppMessage(kUnsupportedSongDeck, 0, this);
    m_cutPosted = past;
}

void CTurntableDecoder::FadeBeforeCut(float* output, const Block& b) const noexcept
{
    if (b.lowRead + kHandOverFrames < b.cut)
        return;
    constexpr double kStep = 1.0 / kHandOverFrames;
    for (int i = 0; i < b.frames; ++i) {
        const float g = static_cast<float>(std::clamp((b.cut - m_positions[i]) * kStep, 0.0, 1.0));
        output[2 * i] *= g;
        output[2 * i + 1] *= g;
    }
}

// The block's position and speed go out to the readers of the published state, the song's reader
// and the source.
void CTurntableDecoder::PublishStage(const Block& b, const BlockControls& c) noexcept
{
    const double S = b.speed;
    Publish(m_position, S);
    if (m_reader != nullptr) {
        m_reader->SetPlayPosition(m_position, S);
        // While slicing, the screens show the slicer's window: it stands still and glides on to the
        // next window during its last slice.
        if (b.slicing)
            m_reader->SetShadowPosition(b.slicerCentre, S);
        else
            m_reader->ClearShadowPosition();
        m_reader->loopStartMs.store(m_loopStart * 1000.0, std::memory_order_relaxed);
        m_reader->loopEndMs.store(m_loopEnd * 1000.0, std::memory_order_relaxed);
        m_reader->loopEngaged.store(m_loopOn && (c.internal || c.relative), std::memory_order_relaxed);
    }
    m_source->SetPlayForward(S >= 0.0);
}

// Fetches every frame the taps need, then resamples, undoes the emphasis, cross-fades from the old
// audio after a jump or a key-lock resync, and keeps the peaks.
void CTurntableDecoder::OutputStage(float* output, Block& b, const BlockControls& c) noexcept
{
    const int frames = b.frames;
    const int taps = CResampler::GetTapsPerSide();
    // Every frame any read position's taps touch: a read outside them would take stale samples.
    const int32_t first = static_cast<int32_t>(std::floor(b.lowRead)) - taps - 1;
    const int32_t end = static_cast<int32_t>(std::floor(b.highRead)) + taps + 2;
    const bool seek = m_jump;
    bool jumped = false;
    const bool fetched = end - first <= kInputFrames &&
                         m_source->GetFrames(m_inLeft, m_inRight, first, end, b.firstRead, b.lastRead, seek, &jumped);
    m_jump = false;

    float peak[2] = {kSilentPeak, kSilentPeak};
    if (output != nullptr) {
        const float gain = c.deckGain * m_songGain;
        m_resampler.SetMode(c.resamplerMode);
        if (c.muted || m_silenceUntilMoving) {
            std::memset(output, 0, sizeof(float) * 2 * frames);
        } else if (!fetched) {
            m_declick = true;
            std::memset(output, 0, sizeof(float) * 2 * frames);
        } else {
            const float* oldLeft = nullptr;
            const float* oldRight = nullptr;
            if (m_resync && !c.resyncCrossfade)
                jumped = m_resync = false;
            // A standing deck resamples one held sample pair into every frame. Once the de-emphasis
            // holds still on it and the result is below the floor, the block is silence; the
            // shortcut sees that from one frame and skips the resampler and the filter.
            const bool standing = b.still && !jumped && !m_resync && m_crossfade == 0 && !m_declick;
            bool silentHold = false;
            if (standing && c.standingShortcut) {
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
                    // The window holds the old audio on whole frames from the new position; the old
                    // read goes on one step after its last frame.
                    const double step = frames > 1 ? m_positions[1] - m_positions[0] : b.q;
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
            if (c.mono) {
                for (int i = 0; i < frames; ++i) {
                    float m = 0.5f * (output[2 * i] + output[2 * i + 1]);
                    output[2 * i] = output[2 * i + 1] = m;
                }
            }
            if (c.mid != 1.0f || c.side != 1.0f) {
                for (int i = 0; i < frames; ++i) {
                    const float m = 0.5f * (output[2 * i] + output[2 * i + 1]) * c.mid;
                    const float s = 0.5f * (output[2 * i] - output[2 * i + 1]) * c.side;
                    output[2 * i] = m + s;
                    output[2 * i + 1] = m - s;
                }
            }
            if (c.left != 1.0f || c.right != 1.0f) {
                for (int i = 0; i < frames; ++i) {
                    output[2 * i] *= c.left;
                    output[2 * i + 1] *= c.right;
                }
            }
            FadeBeforeCut(output, b);
        }
        for (int ch = 0; ch < 2; ++ch) {
            float held = m_heldPeak[ch].load(std::memory_order_relaxed);
            while (peak[ch] > held && !m_heldPeak[ch].compare_exchange_weak(held, peak[ch])) {
            }
        }
    }
    m_resync = false;
}

// The shadow runs on by this block; playback rejoins it when the last reason to leave it ended.
void CTurntableDecoder::SlipStage(const Block& b, const BlockControls& c) noexcept
{
    const CSlipModeLogic::Inputs in = SlipInputs(m_position, c);
    m_slip.Advance(b.speed, b.T, in);
    double rejoin = 0.0;
    if (m_slip.RejoinIfDue(in, &rejoin)) {
        // Joining a shadow that ran on, the song carries on in time from there, so a running start or
        // brake ramp ends; a shadow that stayed with playback keeps the ramp. A control holding the
        // request lock leaves that to the next block's stages.
        if (std::fabs(rejoin - m_position) > 0.001) {
            if (m_requestLock.TryLock()) {
                ClearRampsLocked();
                m_requestLock.Unlock();
            } else {
                m_rampsEndPending = true;
            }
        }
        m_position = m_readHead = rejoin;
        m_jump = m_declick = true;
        Publish(m_position, b.speed);
        SyncStage();
    }
    m_slipActive.store(m_slip.IsActive(), std::memory_order_relaxed);
    m_slipDiverged.store(m_slip.IsActive() && m_slip.IsDetached(m_position), std::memory_order_relaxed);
    m_slipPosition.store(m_slip.GetShadowPosition(), std::memory_order_relaxed);
}

// Beat sync restarts its phase from a position the render moved on its own (a slip rejoin). A busy
// sync lock leaves the phase as it is.
void CTurntableDecoder::SyncStage() noexcept
{
    if (GetSyncState() == kStateBeat && GetLock().TryLock()) {
        SetSyncState(kStateBeatArmed, false);
        SetSyncState(kStateBeat, false);
        GetLock().Unlock();
    }
}

CSlipModeLogic::Inputs CTurntableDecoder::SlipInputs(double position, const BlockControls& c) const noexcept
{
    CSlipModeLogic::Inputs in;
    in.position = position;
    in.reverse = c.reverse;
    in.censor = c.censor;
    in.loopRoll = IsLoopRollActive();
    in.loopEngaged = m_loopOn;
    in.loopStartMs = m_loopOn ? m_loopStart * 1000.0 : -1.0;
    in.loopEndMs = m_loopOn ? m_loopEnd * 1000.0 : -1.0;
    in.platterHeld = c.platterHeld;
    in.playRequested = c.playRequested;
    in.velocity = c.velocity;
    return in;
}

// Undoes the cache's emphasis on one interleaved stereo block in place. The two channels' recursions
// run side by side, each in its own order.
void CTurntableDecoder::DeEmphasis(float* io, int frames, float* state, bool reset, float gain, float* peak) noexcept
{
    const float a1 = m_a1, a3 = m_a3;
    float g[2], l[2], maxSq[2] = {0.0f, 0.0f};
    for (int ch = 0; ch < 2; ++ch) {
        g[ch] = reset ? io[ch] : state[2 * ch];
        l[ch] = reset ? 0.0f : state[2 * ch + 1];
    }
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            float y = DeEmphasisStep(io[2 * i + ch], g[ch], l[ch], a1, a3, gain);
            io[2 * i + ch] = y;
            maxSq[ch] = std::max(maxSq[ch], y * y);
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        if (std::isfinite(g[ch]))
            state[2 * ch] = std::fabs(g[ch]) < 2e-32f ? 0.0f : g[ch];
        if (std::isfinite(l[ch]))
            state[2 * ch + 1] = std::fabs(l[ch]) < 2e-32f ? 0.0f : l[ch];
        peak[ch] = maxSq[ch] > 0.0f ? 10.0f * std::log10(maxSq[ch]) : kSilentPeak;
    }
}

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
