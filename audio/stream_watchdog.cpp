/*
 * Detects an audio stream whose callbacks have stalled and asks for it to be reopened. Check reads
 * the stream through the IWatchedStream interface, compares its latest callback time with a clock
 * and posts the restart through a function pointer, so a caller can replace any of the three. The
 * adapter class forwards to the static CAudioStream functions, whose restart-requested flag keeps
 * later checks from posting again.
 */
#include "audio/stream_watchdog.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "audio/audio_hooks.h"
#include "audio/audio_stream.h"

bool CAudioStreamWatch::IsOpen() { return CAudioStream::IsOpen(); }

int32_t CAudioStreamWatch::GetRunningTimeMs() { return CAudioStream::GetRunningTimeMs(); }

int64_t CAudioStreamWatch::GetLatestCallbackTick() { return CAudioStream::GetLatestCallbackTick(); }

bool CAudioStreamWatch::IsRestartRequested() { return CAudioStream::IsRestartRequested(); }

void CAudioStreamWatch::SetRestartRequested() { CAudioStream::SetRestartRequested(); }

CAudioStreamWatch* CAudioStreamWatch::Get()
{
    static CAudioStreamWatch watch;
    return &watch;
}

namespace {

int64_t DefaultClock() { return AudioClockMs(); }

}  // namespace

CStreamWatchdog::CStreamWatchdog(IWatchedStream* stream, Clock clock, RestartPoster poster)
    : m_stream(stream ? stream : CAudioStreamWatch::Get()), m_clock(clock ? clock : &DefaultClock),
      m_poster(poster ? poster : &CStreamWatchdog::PostRestartOnAppBus)
{
}

void CStreamWatchdog::PostRestartOnAppBus() { PostAppMessage(kRestartStream, 0, nullptr); }

bool CStreamWatchdog::Check(bool disconnected)
{
    if (disconnected)
        return false;
    if (!m_stream->IsOpen())
        return false;
    if (m_stream->GetRunningTimeMs() <= kMinRunningTimeMs)
        return false;
    // Read the clock after the latest callback's time: a callback in between then shows as no gap
    // instead of a difference that goes negative.
    int64_t latest = m_stream->GetLatestCallbackTick();
    int64_t now = m_clock();
    // A latest callback at 10000 and a clock at 11000 still pass as no stall; 11001 goes on to the
    // restart.
    if (now - latest <= kMaxCallbackGapMs)
        return false;
    if (m_stream->IsRestartRequested())
        return false;
    m_stream->SetRestartRequested();
    m_poster();
    return true;
}
