#pragma once
// USB devices for the hardware link: arrival and removal of the USB devices the program watches for,
// matched by vendor and product id (libudev in the program, a fake source in tests), and the
// command channel to a USB audio interface's control interface (libusb).
// Without udev, without a matching device or without USB access nothing happens and nothing is
// reported as an error: the program simply sees no device.
// Thread: main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

namespace platform {

struct UsbDeviceEvent {
    enum Kind { kAdded, kRemoved };
    Kind kind = kAdded;
    int vendorId = 0;
    int productId = 0;
    // The device's identity between its arrival and its removal (udev's sys path).
    std::string key;
};

// Where device events come from.
class UsbDeviceSource {
public:
    virtual ~UsbDeviceSource() = default;
    // Returns: false when the source cannot be had (no udev): then there are no devices and no events.
    virtual bool Open() = 0;
    virtual void Close() = 0;
    // The devices present now, as kAdded events.
    virtual std::vector<UsbDeviceEvent> Enumerate() = 0;
    // The next event that arrived, without waiting. Returns: false when none is waiting.
    virtual bool Poll(UsbDeviceEvent* event) = 0;
    // A descriptor that becomes readable when events wait (for the main loop), or -1.
    virtual int GetDescriptor() const { return -1; }
};

// USB devices (not their interfaces) through a libudev monitor.
std::unique_ptr<UsbDeviceSource> NewUdevUsbDeviceSource();
// HID devices (udev's "hid" subsystem, any bus), with the vendor and product ids of their HID_ID.
std::unique_ptr<UsbDeviceSource> NewUdevHidDeviceSource();

// A USB device as the device registry lists it: its name (the device's product string) and its id
// attributes as given (hex text).
struct UsbServiceRecord {
    std::string name;
    bool hasVendor = false;
    std::string vendor;
    bool hasProduct = false;
    std::string product;
};
// Returns: the product id of the first service named `name` when it has both ids and both read as
// numbers, else 0 (also when no service has that name).
int UsbProductIdOfService(const std::vector<UsbServiceRecord>& services, const std::string& name);
// The same over the USB devices udev knows now (any thread: a udev context of its own). Returns: 0
// without udev.
int GetUSBProductIdForServiceName(const char* name);

// Vendor or product id -1 matches any.
struct UsbMatch {
    int vendorId;
    int productId;
};

// Reports the arrival of devices matching a table (first matching row wins) and their removal.
class UsbDeviceWatcher {
public:
    // `match`: the row of the table, or -1 for a removal of a device that was never reported.
    using Callback = void (*)(const UsbDeviceEvent& event, int match, void* user);

    explicit UsbDeviceWatcher(std::unique_ptr<UsbDeviceSource> source);
    ~UsbDeviceWatcher();
    UsbDeviceWatcher(const UsbDeviceWatcher&) = delete;
    UsbDeviceWatcher& operator=(const UsbDeviceWatcher&) = delete;

    // (Re)arms the watch: opens the source anew and reports every matching device present as an
    // arrival, as after a wake from sleep. Returns: false when the source cannot be opened.
    bool Match(const std::vector<UsbMatch>& table, Callback callback, void* user);
    // Reports the events that arrived since the last call.
    void Process();
    // Ends the watch (the devices known are forgotten without removal reports).
    void Stop();
    bool IsWatching() const { return m_open; }
    int GetDescriptor() const;
    // Whether events may be waiting: the descriptor is readable, or the source has none to ask (then
    // Process is the only way to know). False while not watching. Never waits.
    bool HasPendingEvents() const;
    // The matching devices present, by key.
    const std::map<std::string, UsbDeviceEvent>& GetPresent() const { return m_present; }

private:
    int FindMatch(const UsbDeviceEvent& event) const;
    void Handle(const UsbDeviceEvent& event);

    std::unique_ptr<UsbDeviceSource> m_source;
    std::vector<UsbMatch> m_table;
    Callback m_callback = nullptr;
    void* m_user = nullptr;
    bool m_open = false;
    std::map<std::string, UsbDeviceEvent> m_present;
};

// The command channel of a USB audio interface: 64-byte reports out on one interrupt endpoint and
// in on another, over libusb.
class UsbControlChannel {
public:
    static constexpr int kReportBytes = 64;

    UsbControlChannel() = default;
    ~UsbControlChannel();
    UsbControlChannel(const UsbControlChannel&) = delete;
    UsbControlChannel& operator=(const UsbControlChannel&) = delete;

    // Opens the first device with these ids and claims `interfaceNumber`. Returns: false (silently)
    // when there is no such device or no access to it.
    bool Open(int vendorId, int productId, int interfaceNumber, int outEndpoint, int inEndpoint);
    bool IsOpen() const { return m_handle != nullptr; }
    // Returns: true when all `length` bytes went out within `timeoutMs`.
    bool Write(const uint8_t* data, int length, int timeoutMs);
    // Waits up to `timeoutMs` for one input report. Returns: false on time-out or error.
    bool ReadReport(uint8_t* report, int timeoutMs);
    void Close();

private:
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    int m_interface = -1;
    int m_out = 0;
    int m_in = 0;
};

}  // namespace platform
