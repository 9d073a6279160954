#pragma once
// PlatformRepeatingTimer: posts a user event (PlatformPushUserEvent with its code) at a steady rate
// from the window system's timer thread. The owner calls Acknowledge for each event it takes; at
// most a few events wait in the queue (a main thread held up briefly catches up, a busy one is never
// flooded: further ticks are dropped). Fractional intervals (1/60 s) are kept on average.
// Thread: Start, Stop and Acknowledge on the main thread.

#include <atomic>
#include <cstdint>

namespace platform {

class PlatformRepeatingTimer {
public:
    explicit PlatformRepeatingTimer(int userCode) : m_code(userCode) {}
    ~PlatformRepeatingTimer();
    PlatformRepeatingTimer(const PlatformRepeatingTimer&) = delete;
    PlatformRepeatingTimer& operator=(const PlatformRepeatingTimer&) = delete;

    // (Re)starts the timer: the first event at once, then one every `intervalSeconds` (a running
    // timer only changes its rate).
    // Returns: false when the timer could not be installed.
    bool Start(double intervalSeconds);
    void Stop();
    void Acknowledge();
    bool IsRunning() const { return m_id != 0; }

private:
    static uint32_t OnTimer(uint32_t interval, void* self);
    void Post();

    int m_code;
    int m_id = 0;
    double m_intervalUs = 0;
    // Microseconds on the performance counter when the next event is due (timer thread only).
    double m_dueUs = 0;
    static constexpr int kMaxQueued = 4;
    std::atomic<int> m_pending{0};
};

}  // namespace platform
