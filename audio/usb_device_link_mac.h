#pragma once
// The platform half of the USB hardware link: watches for the USB audio interfaces and the controller
// HID devices of the tables below (arrival and removal through the platform's device events; again
// after every wake from sleep),
// owns and starts the housekeeping thread once, reports "no device" on Disconnect (before sleep) and
// owns the command channel to an interface's control interface. No model is ever assigned here, so
// arrivals are only noted and the channel is never opened. Without udev or without a device nothing
// happens and nothing is logged.
//
// Device events are delivered on the main thread: while the watch is armed a task of the main
// thread's task list takes the events that arrived (it asks to run only when the device source's
// descriptor is readable).
// Thread: main.

#include <memory>
#include <vector>

#include "audio/usb_device_link.h"
#include "foundation/task.h"
#include "platform/usb_devices.h"

class CHousekeepingThread;

class CUSBDeviceLinkMac : public CUSBDeviceLink {
public:
    // The maker's own USB vendor id (fourth row of the watched devices).
    static constexpr int kMakerVendorId = 0x13E5;

    // `source` and `hidSource` null: udev's USB and HID devices. `housekeeping` (not owned) null: the
    // link makes and owns its own thread.
    explicit CUSBDeviceLinkMac(std::unique_ptr<platform::UsbDeviceSource> source = nullptr,
                               CHousekeepingThread* housekeeping = nullptr,
                               std::unique_ptr<platform::UsbDeviceSource> hidSource = nullptr);
    ~CUSBDeviceLinkMac() override;

    // The watched USB devices, in notification order (-1: any id).
    static std::vector<platform::UsbMatch> WatchedDevices();
    // The watched controller HID devices, in notification order.
    static std::vector<platform::UsbMatch> WatchedHIDDevices();

    // Announces the disconnected mode (no controller audio yet).
    void Start();
    // Stores the callback, (re)arms the USB device watch (reporting the devices present), starts the
    // housekeeping thread once per run, then (re)arms the HID watch. Called at start-up and after every
    // wake. Without a USB device source nothing follows.
    void MatchDevices(DeviceStateCallback callback, void* context);
    // The main loop's share: device events that arrived.
    void ProcessDeviceEvents();
    // Whether the main-thread task asks to run (events may be waiting).
    bool HasPendingDeviceEvents() const { return m_watcher.HasPendingEvents() || m_hidWatcher.HasPendingEvents(); }
    // The task that delivers the device events on the main thread (linked while the watch is armed).
    CTask* GetDeviceEventTask() { return &m_eventTask; }
    CHousekeepingThread* GetHousekeepingThread() const { return m_housekeeping; }
    int GetDeviceDescriptor() const { return m_watcher.GetDescriptor(); }
    // Before sleep: closes the device and reports state 0; the watch stays armed.
    void Disconnect();
    // At the end: stops the housekeeping thread and the HID watch, closes the device, stops the USB watch.
    void Shutdown();

    // Watched devices present now, and arrivals seen since construction.
    int GetPresentDeviceCount() const { return static_cast<int>(m_watcher.GetPresent().size()); }
    int GetArrivalCount() const { return m_arrivals; }
    // Watched HID devices present now, and their arrivals seen since construction (an arrival is only
    // noted: no controller is driven over HID).
    int GetPresentHIDDeviceCount() const { return static_cast<int>(m_hidWatcher.GetPresent().size()); }
    int GetHIDArrivalCount() const { return m_hidArrivals; }

protected:
    bool HasControlInterface() const override { return m_control.IsOpen(); }
    void WriteControl(const uint8_t* buffer, int length) override;
    void PauseForReply() override;

private:
    // Runs ProcessDeviceEvents on the main thread when the device source has something.
    class CDeviceEventTask : public CTask {
    public:
        explicit CDeviceEventTask(CUSBDeviceLinkMac* link) : m_link(link) {}
        float GetPriority(uint32_t) override { return m_link->HasPendingDeviceEvents() ? 1.0f : 0.0f; }
        void Run() override { m_link->ProcessDeviceEvents(); }

    private:
        CUSBDeviceLinkMac* m_link;
    };

    static void OnDeviceEvent(const platform::UsbDeviceEvent& event, int match, void* user);
    static void OnHIDDeviceEvent(const platform::UsbDeviceEvent& event, int match, void* user);
    void CloseDevice();

    platform::UsbDeviceWatcher m_watcher;
    platform::UsbDeviceWatcher m_hidWatcher;
    platform::UsbControlChannel m_control;
    std::unique_ptr<CHousekeepingThread> m_ownHousekeeping;
    CHousekeepingThread* m_housekeeping;
    CDeviceEventTask m_eventTask{this};
    int m_arrivals = 0;
    int m_hidArrivals = 0;
};
