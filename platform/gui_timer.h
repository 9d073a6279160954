#pragma once
// PlatformRepeatingTimer: posts a user event (PlatformPushUserEvent with its code) at a steady rate
// from the window system's timer thread. At most one of its events waits in the queue: the owner
// calls Acknowledge when it takes one, and ticks that fall due before that are dropped, so a busy
// main thread is never flooded. Fractional intervals (1/60 s) are kept on average.
// Thread: Start, Stop and Acknowledge on the main thread.

#include <atomic>
#include <cstdint>

class PlatformRepeatingTimer {
public:
    explicit PlatformRepeatingTimer(int userCode) : m_code(userCode) {}
    ~PlatformRepeatingTimer();
    PlatformRepeatingTimer(const PlatformRepeatingTimer&) = delete;
    PlatformRepeatingTimer& operator=(const PlatformRepeatingTimer&) = delete;

    // (Re)starts the timer: the first event at once, then one every `intervalSeconds`.
    // Returns: false when the timer could not be installed.
    bool Start(double intervalSeconds);
    void Stop();
    void Acknowledge() { m_pending.store(false, std::memory_order_release); }
    bool IsRunning() const { return m_id != 0; }

private:
    static uint32_t OnTimer(uint32_t interval, void* self);
    void Post();

    int m_code;
    int m_id = 0;
    double m_intervalUs = 0;
    // Microseconds on the performance counter when the next event is due (timer thread only).
    double m_dueUs = 0;
    std::atomic<bool> m_pending{false};
};
