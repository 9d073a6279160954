// The turntable decoder's platter, jog and scratch: touches freeze a target position, movements move
// it, and the render's scratch stage plays the smoothed motion of the target. A jog-rim turn nudges the
// speed; a motorised platter streams its speed into a queue that the render reads one entry a block.

#include "deck/turntable_decoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "foundation/clock.h"

namespace {

constexpr double kSecondsPerRevolution = 1.8;
constexpr int kPrimeEntries = 8;
constexpr int kCatchUpBlocks = 101;

std::atomic<int> g_libraryWork{0};

}  // namespace

void CTurntableDecoder::NoteLibraryWork(bool begins) noexcept
{
    g_libraryWork.fetch_add(begins ? 1 : -1, std::memory_order_relaxed);
}

// ---- Controls. Thread: main or MIDI.

void CTurntableDecoder::SetPlatterRevolutionScale(double factor)
{
    if (std::isfinite(factor) && factor > 0.0)
        m_rateFactor.store(factor, std::memory_order_relaxed);
}

void CTurntableDecoder::FreezeTargetLocked(double positionMs) noexcept
{
    m_platterPositionMs = m_platterTargetMs = m_previousSmoothed = m_lastTargetMs = positionMs;
    std::fill(m_targetRing, m_targetRing + kRingSize, positionMs);
    std::fill(m_meanRing, m_meanRing + kRingSize, positionMs);
}

void CTurntableDecoder::TouchLocked(bool jog, bool shadowRequest)
{
    const bool touched =
        jog ? m_jogTouched.load(std::memory_order_relaxed) : m_platterHeld.load(std::memory_order_relaxed);
    if (touched) {
        // A second touch does not re-freeze the target.
        ClearScratchErrors();
        return;
    }
    if (m_internalMode.load(std::memory_order_relaxed)) {
        if (jog) {
            m_jogTouched.store(true, std::memory_order_relaxed);
        } else {
            m_platterHeld.store(true, std::memory_order_relaxed);
            m_jogTouched.store(false, std::memory_order_relaxed);
        }
        m_reqStoreShadow = shadowRequest;
        m_scratchDisplacementMs = 0.0;
        m_slicer.Resync();  // the hand takes over: the window is rebuilt where it lets go
        ClearScratchErrors();
    }
    // A position the next block is about to take counts as where the deck is.
    FreezeTargetLocked(1000.0 * (m_reqSeek ? m_reqSeekSeconds : GetPlayPosition()));
}

void CTurntableDecoder::TouchPlatter(bool jog)
{
    m_requestLock.Lock();
    m_releasePending.store(false, std::memory_order_relaxed);
    TouchLocked(jog, true);
    m_requestLock.Unlock();
}

void CTurntableDecoder::TouchPlatterDirect(bool shadowRequest)
{
    m_requestLock.Lock();
    TouchLocked(false, shadowRequest);
    m_requestLock.Unlock();
}

void CTurntableDecoder::TouchJogDirect(bool shadowRequest)
{
    m_requestLock.Lock();
    TouchLocked(true, shadowRequest);
    m_requestLock.Unlock();
}

void CTurntableDecoder::MovePlatter(double revolutions)
{
    if (!std::isfinite(revolutions))
        return;
    m_requestLock.Lock();
    if (!m_releasePending.load(std::memory_order_relaxed))
        m_startRampTime = 0.0;  // a start ramp stops
    if (m_platterHeld.load(std::memory_order_relaxed)) {
        m_platterPositionMs +=
            kSecondsPerRevolution / m_rateFactor.load(std::memory_order_relaxed) * revolutions * 1000.0;
        m_platterTargetMs = m_platterPositionMs;
    }
    ClearScratchErrors();
    m_requestLock.Unlock();
}

void CTurntableDecoder::MoveJog(double revolutions)
{
    if (!std::isfinite(revolutions))
        return;
    m_requestLock.Lock();
    if (!m_releasePending.load(std::memory_order_relaxed))
        m_startRampTime = 0.0;
    if (m_jogTouched.load(std::memory_order_relaxed)) {
        m_platterPositionMs +=
            kSecondsPerRevolution / m_rateFactor.load(std::memory_order_relaxed) * revolutions * 1000.0;
        m_platterTargetMs = m_platterPositionMs;
    }
    m_requestLock.Unlock();
}

void CTurntableDecoder::MovePlatterMs(double ms)
{
    if (!std::isfinite(ms))
        return;
    m_requestLock.Lock();
    m_platterPositionMs += ms;
    m_platterTargetMs = m_platterPositionMs;
    m_requestLock.Unlock();
}

void CTurntableDecoder::ReleasePlatter()
{
    m_requestLock.Lock();
    m_releasePending.store(true, std::memory_order_relaxed);
    m_startRampTime = 0.0;
    m_requestLock.Unlock();
}

void CTurntableDecoder::CancelPlatterRelease() { m_releasePending.store(false, std::memory_order_relaxed); }

void CTurntableDecoder::EndScratch(bool resume)
{
    m_requestLock.Lock();
    if (resume)
        m_reqResume = true;
    m_platterHeld.store(false, std::memory_order_relaxed);
    m_requestLock.Unlock();
}

void CTurntableDecoder::EndJogScratch(bool resume)
{
    m_requestLock.Lock();
    if (resume)
        m_reqResume = true;
    m_jogTouched.store(false, std::memory_order_relaxed);
    ClearScratchErrors();
    m_requestLock.Unlock();
}

void CTurntableDecoder::NudgeByJog(double revolutions)
{
    if (!std::isfinite(revolutions))
        return;
    m_requestLock.Lock();
    // Turns that arrive between two blocks add up, so no tick of the rim is lost.
    m_nudgeAmount += kSecondsPerRevolution / m_rateFactor.load(std::memory_order_relaxed) * revolutions;
    m_nudgePending = true;
    m_requestLock.Unlock();
}

void CTurntableDecoder::WritePlatterSpeed(double speed) noexcept
{
    if (!std::isfinite(speed))
        return;
    const float value = static_cast<float>(speed / m_rateFactor.load(std::memory_order_relaxed));
    // The value goes in before the write index moves on, so the render never reads a slot that is
    // not written yet. A load that empties the ring meanwhile (index back to -1) makes the exchange
    // fail, and the value goes into the emptied ring's first slot instead.
    int write = m_motorWrite.load(std::memory_order_relaxed);
    for (;;) {
        const int next = (write + 1 + kMotorQueueSize) % kMotorQueueSize;
        m_motorQueue[next].store(value, std::memory_order_relaxed);
        if (m_motorWrite.compare_exchange_weak(write, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

void CTurntableDecoder::HoldPlatterSpeed(int ms, bool force)
{
    if (!force)
        return;
    m_requestLock.Lock();
    m_instantHoldMs = std::max(0, ms);
    m_instantHoldStamp = GetMilliseconds();
    m_motorRead = m_motorWrite.load(std::memory_order_relaxed);
    m_requestLock.Unlock();
}

void CTurntableDecoder::SetInstantDouble(CTurntableDecoder* source, CTurntableDecoder* target)
{
    if (source == nullptr || target == nullptr || source == target)
        return;
    target->m_requestLock.Lock();
    target->m_reqDoubleSource = source;
    target->m_requestLock.Unlock();
}

bool CTurntableDecoder::TryRequestInstantDouble(CTurntableDecoder* source) noexcept
{
    if (source == nullptr || source == this || !m_requestLock.TryLock())
        return source == nullptr || source == this;
    m_reqDoubleSource = source;
    m_requestLock.Unlock();
    return true;
}

void CTurntableDecoder::StartMotorCatchUp(bool force)
{
    if (!force)
        return;
    m_requestLock.Lock();
    m_waitForSpeed = true;
    m_waitForStop = false;
    m_motorRead = m_motorWrite.load(std::memory_order_relaxed);
    m_motorCounter = 0;
    m_requestLock.Unlock();
}

void CTurntableDecoder::StartMotorSettle(bool force)
{
    if (!force)
        return;
    m_requestLock.Lock();
    m_waitForStop = true;
    m_motorRead = m_motorWrite.load(std::memory_order_relaxed);
    m_motorCounter = 0;
    m_requestLock.Unlock();
}

bool CTurntableDecoder::IsMotorCatchingUp()
{
    m_requestLock.Lock();
    const bool on = m_waitForSpeed;
    m_requestLock.Unlock();
    return on;
}

bool CTurntableDecoder::IsMotorSettling()
{
    m_requestLock.Lock();
    const bool on = m_waitForStop;
    m_requestLock.Unlock();
    return on;
}

int CTurntableDecoder::GetPlatterHoldMs()
{
    m_requestLock.Lock();
    const int ms = m_instantHoldMs;
    m_requestLock.Unlock();
    return ms;
}

void CTurntableDecoder::EmptyMotorQueueLocked() noexcept
{
    m_motorWrite.store(-1, std::memory_order_relaxed);
    m_platterMessageLost.store(false, std::memory_order_relaxed);
    m_motorRead = -1;
    m_motorPrime = m_motorUnderruns = m_motorStill = 0;
    m_waitForStop = m_waitForSpeed = false;
    m_motorCounter = 0;
}

// ---- Render stages. Thread: audio, audio lock and request lock held.

// The motorised platter's speed for this block; `ringSpeed` is the speed the target ring gives.
double CTurntableDecoder::MotorQueueSpeed(double blockMs, double ringSpeed) noexcept
{
    // After a lost controller message the read restarts a few values behind the newest one.
    if (m_platterMessageLost.exchange(false, std::memory_order_acq_rel))
        m_motorPrime = kPrimeEntries;
    const int write = m_motorWrite.load(std::memory_order_acquire);
    const bool empty = write < 0 || m_motorRead == write;
    if (std::fabs(m_previousScratchSpeed) < 0.05) {
        if (++m_motorStill > 8 && empty && write >= 0) {
            // A still platter whose controller fell silent: the next entries are primed afresh, but
            // the read stays on the newest entry so nothing already played comes round again.
            m_motorPrime = kPrimeEntries;
            return ringSpeed;
        }
    } else {
        m_motorStill = 0;
    }
    if (empty) {
        // The controller stopped writing: the platter holds the last speed it reported.
        ++m_motorUnderruns;
        return write >= 0 ? m_motorQueue[write].load(std::memory_order_relaxed) : 0.0;
    }
    const int lag = (write - m_motorRead + kMotorQueueSize) % kMotorQueueSize;
    if (m_motorPrime > 0) {
        --m_motorPrime;
        m_motorRead = (write - kPrimeEntries + kMotorQueueSize) % kMotorQueueSize;
    } else {
        const double span = std::fabs(m_previousScratchSpeed) * blockMs;
        const double limit = span > 0.0 ? std::clamp(8.0 / span, 40.0, 64.0) : 64.0;
        if (lag > limit)
            m_motorRead = (write - kPrimeEntries + kMotorQueueSize) % kMotorQueueSize;
    }
    m_motorRead = (m_motorRead + 1) % kMotorQueueSize;
    return m_motorQueue[m_motorRead].load(std::memory_order_relaxed);
}

// The jog top's catch-up: moves the play position toward the platter by at most 5 ms a block while
// played audio and platter movement disagree by more than 20 ms.
void CTurntableDecoder::JogCatchUp(double speed) noexcept
{
    if (g_libraryWork.load(std::memory_order_relaxed) > 0) {
        ClearScratchErrors();
        m_correctionPause = std::min(m_correctionPause + 20000, 60000);
        return;
    }
    if (m_motorWrite.load(std::memory_order_relaxed) < 0 || m_motorRead < 0 || m_correctionPause != 0)
        return;
    if (std::fabs(m_smoothedError) > 900.0) {
        ClearScratchErrors();
        return;
    }
    if (std::fabs(m_smoothedError) <= 20.0)
        return;
    // No move while the platter turns round.
    const bool turning =
        (m_motorStill < 9 || std::fabs(speed) >= 0.2) &&
        ((speed < 0.0 && m_scratchAcceleration > 0.4f) || (speed >= 0.0 && m_scratchAcceleration < -0.4f));
    if (turning)
        return;
    const double move = std::clamp(m_scratchError, -5.0, 5.0);
    m_position -= move / 1000.0;
    m_scratchError -= move;
    m_smoothedError = 0.0;
    m_jump = true;
}

// The block speed while the platter is held or the jog touched.
double CTurntableDecoder::ScratchStage(double v, double blockMs, bool& stoppedNow) noexcept
{
    if (m_jump)
        ClearScratchErrors();
    const double entrySpeed = static_cast<float>(v);
    const double target = m_platterTargetMs;

    // Mean of the newest targets: at most 64, and once one lies more than 50 ms away, no more than 33.
    m_targetRing[m_ringIndex] = target;
    double sum = 0.0;
    int count = 0;
    bool far = false;
    for (int k = 0; k < kRingSize; ++k) {
        const double entry = m_targetRing[(m_ringIndex - k + kRingSize) % kRingSize];
        sum += entry;
        ++count;
        if (std::fabs(entry - target) > 50.0)
            far = true;
        if (far && count > 32)
            break;
    }
    m_meanRing[m_ringIndex] = sum / count;
    double smoothed = 0.0;
    for (double m : m_meanRing)
        smoothed += m;
    smoothed /= kRingSize;
    const double ringSpeed = (smoothed - m_previousSmoothed) / blockMs;
    m_previousSmoothed = smoothed;
    double speed = ringSpeed;

    const bool platterHeld = m_platterHeld.load(std::memory_order_relaxed);
    if (m_motorisedPlatter.load(std::memory_order_relaxed) && !platterHeld)
        speed = MotorQueueSpeed(blockMs, ringSpeed);

    const double older =
        m_speedHistory[(m_historyIndex - 11 + kHistoryLength) % kHistoryLength].load(std::memory_order_relaxed);
    m_scratchAcceleration =
        static_cast<float>(0.1 * (speed - m_previousScratchSpeed) + 0.9 * (m_previousScratchSpeed - older));
    m_previousScratchSpeed = speed;
    m_scratchSpeedOut.store(speed, std::memory_order_relaxed);
    m_ringIndex = (m_ringIndex + 1) % kRingSize;

    // How far the played audio has run from the platter's movement.
    if (m_correctionPause > 0) {
        ClearScratchErrors();
        m_correctionPause = m_correctionPause > 2 ? m_correctionPause - 2 : 0;
    } else {
        m_scratchError += blockMs * speed - (target - m_lastTargetMs);
        m_smoothedError = 0.92 * m_smoothedError + 0.08 * m_scratchError;
    }
    m_lastTargetMs = target;

    if (m_jogTouched.load(std::memory_order_relaxed) && !platterHeld)
        JogCatchUp(speed);

    bool stopped = m_stopped.load(std::memory_order_relaxed);
    if (m_instantHoldMs > 0) {
        if (static_cast<int>(MillisecondsBetween(m_instantHoldStamp, GetMilliseconds())) >= m_instantHoldMs) {
            m_instantHoldMs = 0;
        } else {
            speed = stopped ? 0.0 : v;
            ClearScratchErrors();
        }
    }

    // Motor catch-up of a motorised platter after a load or an instant start.
    const int write = m_motorWrite.load(std::memory_order_relaxed);
    const bool queueEmpty = write < 0 || m_motorRead == write;
    if (m_waitForStop) {
        if (!stopped) {
            m_waitForStop = false;
        } else {
            speed = 0.0;
            const double u = std::trunc(ringSpeed);
            if ((queueEmpty && u == 0.0) || u > 1.3 * v)
                if (++m_motorCounter >= kCatchUpBlocks)
                    m_waitForStop = false;
            ClearScratchErrors();
        }
    } else if (m_waitForSpeed) {
        speed = stopped ? 0.0 : v;
        if (std::fabs(ringSpeed) >= v && !queueEmpty && m_motorPrime == 0)
            if (++m_motorCounter >= kCatchUpBlocks)
                m_waitForSpeed = false;
        ClearScratchErrors();
    }

    // A preview under a touched platter plays on until the platter is moved at 1x or more.
    if (m_cueHold.load(std::memory_order_relaxed) || m_hotCueHold.load(std::memory_order_relaxed)) {
        if (std::fabs(speed) < 1.0 || m_waitForStop || m_waitForSpeed) {
            speed = entrySpeed;
        } else {
            m_cueHold.store(false, std::memory_order_relaxed);
            m_hotCueHold.store(false, std::memory_order_relaxed);
            m_stopped.store(true, std::memory_order_relaxed);
            m_playRequest.store(false, std::memory_order_relaxed);
            stopped = true;
            stoppedNow = true;
        }
    }

    // A let-go platter: the motor takes over when the platter runs forward no faster than the motor.
    if (m_releasePending.load(std::memory_order_relaxed) && speed > 0.0 && speed <= v && !stoppedNow) {
        m_startRampTime = m_platterReleaseStart;
        if (m_startRampTime != 0.0)
            m_startDeficit = 1.0 - speed;
        m_platterHeld.store(false, std::memory_order_relaxed);
        m_releasePending.store(false, std::memory_order_relaxed);
    }

    m_scratchDisplacementMs += stopped ? 0.0 : v * blockMs;
    m_brakeLevel = 0.0;
    return speed;
}

// A jog-rim nudge adds its amount to the speed for the next 100 blocks.
double CTurntableDecoder::NudgeStage(double S) noexcept
{
    if (!m_nudgePending)
        return S;
    m_nudgeQueue[m_nudgeIndex] = m_nudgeAmount;
    m_nudgeAmount = 0.0;
    m_nudgeIndex = (m_nudgeIndex + 1) % kNudgeBlocks;
    double sum = 0.0;
    for (double n : m_nudgeQueue)
        sum += n;
    if (sum == 0.0)
        m_nudgePending = false;
    return S + sum;
}
