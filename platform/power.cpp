/*
 * Reads battery charge from small text files and follows logind's sleep signal over the system
 * bus. Register opens the bus, subscribes and takes a delay lock. From then on the owner has to
 * call Process regularly: it dispatches the signal to OnPrepareForSleep, which runs the callback
 * and then drops or retakes the lock. Unregister undoes all of it and also serves the destructor
 * and a failed Register.
 */
#include "platform/power.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool ReadLine(const std::string& path, std::string* text)
{
    std::ifstream in(path);
    if (!in || !std::getline(in, *text))
        return false;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
    return true;
}

bool ReadNumber(const std::string& path, long long* value)
{
    std::string text;
    if (!ReadLine(path, &text) || text.empty())
        return false;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be a number. `value` may have been written even when this returns false,
    // so callers go by the result.
    return end && *end == '\0';
}

int OnSleepSignal(sd_bus_message* message, void* user, sd_bus_error*)
{
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) >= 0)
        static_cast<PlatformPowerWatcher*>(user)->OnPrepareForSleep(sleeping != 0);
    // Zero lets the bus go on with its other handlers; a message that cannot be read is passed
    // over.
    return 0;
}

}  // namespace

BatteryState ReadBatteryState(const std::string& root)
{
    BatteryState state;
    std::vector<std::string> names;
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    // readdir returns entries in no fixed order, so sorting keeps the choice the same from call to
    // call.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string folder = root + "/" + name + "/";
        std::string type, status;
        if (!ReadLine(folder + "type", &type) || type != "Battery")
            continue;
        if (!ReadLine(folder + "status", &status) || status != "Discharging")
            continue;
        long long now = 0, full = 0;
        // Both values must come from the same pair, as energy and charge use different units. If
        // only one of the energy files is readable, the charge pair overwrites both variables.
        if (!(ReadNumber(folder + "energy_now", &now) && ReadNumber(folder + "energy_full", &full)) &&
            !(ReadNumber(folder + "charge_now", &now) && ReadNumber(folder + "charge_full", &full))) {
            if (!ReadNumber(folder + "capacity", &now))
                continue;
            // Capacity is already a percentage, so a full value of 100 passes it through the
            // formula unchanged: 57 x 100 / 100 = 57.
            full = 100;
        }
        state.onBattery = true;
        state.percent = full > 0 ? int(now * 100 / full) : 0;
        return state;
    }
    return state;
}

PlatformPowerWatcher::~PlatformPowerWatcher() { Unregister(); }

bool PlatformPowerWatcher::Register(Callback callback, void* user)
{
    // A second call keeps the first callback and still reports success.
    if (m_bus)
        return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", &OnSleepSignal, this) < 0) {
        sd_bus_unref(bus);
        return false;
    }
    // The members are set before TakeSleepLock, which needs m_bus, and so that Unregister can
    // clean up if the lock is refused.
    m_bus = bus;
    m_slot = slot;
    m_callback = callback;
    m_user = user;
    TakeSleepLock();
    if (m_lock < 0) {
        // logind does not answer: there will be no sleep announcements either.
        Unregister();
        return false;
    }
    return true;
}

void PlatformPowerWatcher::TakeSleepLock()
{
    // Holding one lock at most matters: a second descriptor would overwrite the first, which could
    // then never be closed and would go on delaying each sleep.
    if (!m_bus || m_lock >= 0)
        return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(m_bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "sleep", "Vorlan DJ nuvio",
                           "Stopping playback before sleep", "delay") >= 0) {
        int fd = -1;
        // The descriptor in the reply belongs to the message and is closed with it, so the lock
        // lives on in a duplicate.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
            m_lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

void PlatformPowerWatcher::ReleaseSleepLock()
{
    if (m_lock >= 0)
        close(m_lock);
    m_lock = -1;
}

void PlatformPowerWatcher::OnPrepareForSleep(bool sleeping)
{
    // The callback comes before the release, because the system may go to sleep as soon as the
    // lock is closed.
    if (m_callback)
        m_callback(sleeping, m_user);
    if (sleeping)
        ReleaseSleepLock();  // the sleep may go ahead now
    else
        TakeSleepLock();
}

void PlatformPowerWatcher::Process()
{
    if (!m_bus)
        return;
    // Each call handles at most one message; 0 means nothing is left and a negative value is an
    // error, and both end the loop.
    while (sd_bus_process(m_bus, nullptr) > 0) {
    }
}

void PlatformPowerWatcher::Unregister()
{
    // Goes from lock to subscription to connection and clears each member, so calling it again
    // does nothing.
    ReleaseSleepLock();
    if (m_slot)
        sd_bus_slot_unref(m_slot);
    m_slot = nullptr;
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
    m_callback = nullptr;
    m_user = nullptr;
}

}  // namespace platform
