#pragma once
// The stream watchdog: asks for a restart of the audio stream when its callbacks have stopped. Only a
// stream that has delivered callbacks for more than 4 s and then gone without one for more than 1 s
// is restarted; a stream that never called back is left alone. The request is one-shot per stream:
// the stream's restart-requested flag stays set until the stream is opened or closed again, and the
// stream's own finished handler sets the same flag, so a stall both notice restarts once.
//
// Times are compared on the 64-bit AudioClockMs clock, which does not wrap; a latest-callback time
// a little ahead of the reading (a callback that ran between the two reads) counts as no stall.

#include <cstdint>

// What the watchdog reads and writes of the stream. CAudioStreamWatch is the real stream.
class IWatchedStream {
public:
    // Thread: any (the housekeeping thread).
    virtual bool IsOpen() = 0;
    // Time from the first callback to the latest one while open, else 0.
    virtual int32_t GetRunningTimeMs() = 0;
    // The latest callback's time on the watchdog's clock.
    virtual int64_t GetLatestCallbackTick() = 0;
    virtual bool IsRestartRequested() = 0;
    virtual void SetRestartRequested() = 0;

protected:
    ~IWatchedStream() = default;
};

// The process's CAudioStream.
class CAudioStreamWatch final : public IWatchedStream {
public:
    bool IsOpen() override;
    int32_t GetRunningTimeMs() override;
    int64_t GetLatestCallbackTick() override;
    bool IsRestartRequested() override;
    void SetRestartRequested() override;

    // The one instance.
    static CAudioStreamWatch* Get();
};

class CStreamWatchdog {
public:
    static constexpr int32_t kMinRunningTimeMs = 4000;
    static constexpr int64_t kMaxCallbackGapMs = 1000;

    // Returns: milliseconds of a clock that does not wrap (AudioClockMs by default).
    using Clock = int64_t (*)();
    // Posts the restart message (by default kRestartStream, value 0, no sender, on the application bus).
    using RestartPoster = void (*)();

    // Null arguments take the defaults: the real stream, AudioClockMs, the application bus, and
    // never disconnected.
    explicit CStreamWatchdog(IWatchedStream* stream = nullptr, Clock clock = nullptr, RestartPoster poster = nullptr);

    // Thread: the housekeeping thread. Checks, in this order, that the mixer is not in disconnected
    // mode, the stream is open, it ran more than 4000 ms, more than 1000 ms passed since its latest
    // callback and no restart is requested yet; then sets the stream's restart-requested flag and
    // posts the restart. `disconnected`: the native mixer is in disconnected mode (the stand-alone
    // player owns the device).
    // Returns: true when a restart was requested.
    bool Check(bool disconnected);

    static void PostRestartOnAppBus();

private:
    IWatchedStream* m_stream;
    Clock m_clock;
    RestartPoster m_poster;
};
