#pragma once
// Power events: the battery state read from the kernel's power-supply folder, and sleep and wake
// announced by logind (PrepareForSleep on the system bus). While registered, the watcher holds a
// delay lock on sleep, so the program hears about a sleep before it happens; it lets go once the
// callback has run.
// Thread: main thread only.

#include <string>

struct sd_bus;
struct sd_bus_slot;

namespace platform {

struct BatteryState {
    bool onBattery = false;
    int percent = 0;
};

// The first battery (in name order) that is discharging and whose charge can be read decides: on
// battery with now x 100 / full percent (0 when full is not above 0). `root` is normally
// "/sys/class/power_supply".
BatteryState ReadBatteryState(const std::string& root = "/sys/class/power_supply");

class PlatformPowerWatcher {
public:
    // sleeping: true just before the system sleeps, false after it woke up.
    using Callback = void (*)(bool sleeping, void* user);

    PlatformPowerWatcher() = default;
    ~PlatformPowerWatcher();
    PlatformPowerWatcher(const PlatformPowerWatcher&) = delete;
    PlatformPowerWatcher& operator=(const PlatformPowerWatcher&) = delete;

    // Returns: false when the system bus or logind cannot be reached (nothing is registered).
    bool Register(Callback callback, void* user);
    bool IsRegistered() const { return m_bus != nullptr; }
    // Handles the bus messages that arrived, without waiting.
    void Process();
    void Unregister();
    // Thread: main, from Process. What a PrepareForSleep signal does.
    void OnPrepareForSleep(bool sleeping);

private:
    void TakeSleepLock();
    void ReleaseSleepLock();

    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    int m_lock = -1;
    Callback m_callback = nullptr;
    void* m_user = nullptr;
};

}  // namespace platform
