/*
 * Finds USB and HID devices through libudev, reports arrivals and removals to a callback, looks up
 * a product id by a device's product string, and exchanges interrupt transfers with one device
 * through libusb. The watcher's Match opens a source and passes the devices already there to
 * Handle; later changes reach Handle only when the owner calls Process, as no thread runs here.
 * Handle keeps the set of reported devices, keyed by their sysfs path, so that each arrival is
 * reported once and only a reported device can be reported as removed. The control channel shares
 * no state with the watcher and needs a successful Open before it transfers anything.
 */
#include "platform/usb_devices.h"

#include <poll.h>

#include <cstdlib>
#include <libudev.h>
#include <libusb-1.0/libusb.h>

namespace platform {

namespace {

// Reads a whole string as a 16-bit hex number, or gives -1: "13E5" gives 5093, while "10000"
// (above 0xFFFF) and "13E5x" (trailing text) give -1. Since no id is negative, callers test for >=
// 0.
int ParseHex(const char* text)
{
    // An empty string has to be refused here: strtol would stop at its terminator and the check
    // below would accept it as 0.
    if (!text || !*text)
        return -1;
    char* end = nullptr;
    long value = std::strtol(text, &end, 16);
    return end && *end == '\0' && value >= 0 && value <= 0xFFFF ? static_cast<int>(value) : -1;
}

// A removed device has no attributes left; its PRODUCT property ("vid/pid/bcd", hex) still names it.
bool ReadIds(udev_device* device, int* vendor, int* product)
{
    *vendor = ParseHex(udev_device_get_sysattr_value(device, "idVendor"));
    *product = ParseHex(udev_device_get_sysattr_value(device, "idProduct"));
    if (*vendor >= 0 && *product >= 0)
        return true;
    // For "13e5/8003/100" the first number ends at the slash and gives 5093, the second gives
    // 32771, and the third is not read. This path replaces both ids, even if one attribute could
    // be read.
    const char* ids = udev_device_get_property_value(device, "PRODUCT");
    if (!ids)
        return false;
    char* end = nullptr;
    long v = std::strtol(ids, &end, 16);
    if (!end || *end != '/')
        return false;
    long p = std::strtol(end + 1, &end, 16);
    if (!end || (*end != '/' && *end != '\0'))
        return false;
    *vendor = static_cast<int>(v & 0xFFFF);
    *product = static_cast<int>(p & 0xFFFF);
    return true;
}

// HID devices name their bus, vendor and product in the HID_ID property ("0003:000013E5:00008003").
bool ReadHidIds(udev_device* device, int* vendor, int* product)
{
    const char* ids = udev_device_get_property_value(device, "HID_ID");
    if (!ids)
        return false;
    char* end = nullptr;
    // The bus number is parsed only to move end to the first colon; its value is dropped, so
    // devices of any bus pass.
    std::strtoul(ids, &end, 16);
    if (!end || *end != ':')
        return false;
    const unsigned long v = std::strtoul(end + 1, &end, 16);
    if (!end || *end != ':')
        return false;
    const unsigned long p = std::strtoul(end + 1, &end, 16);
    // The fields are eight digits wide, so a value can exceed 16 bits; such a device is refused,
    // not cut down to its low bits.
    if (!end || *end != '\0' || v > 0xFFFF || p > 0xFFFF)
        return false;
    *vendor = static_cast<int>(v);
    *product = static_cast<int>(p);
    return true;
}

// USB devices (subsystem "usb", type "usb_device") or HID devices (subsystem "hid", any bus).
class UdevUsbDeviceSource : public UsbDeviceSource {
public:
    explicit UdevUsbDeviceSource(bool hid) : m_hid(hid) {}
    ~UdevUsbDeviceSource() override { Close(); }

    bool Open() override
    {
        Close();
        m_udev = udev_new();
        if (!m_udev)
            return false;
        // The monitor starts listening in Open, before the caller enumerates, so a device plugged
        // in between the two is not lost. It may then turn up in both, which the watcher's set of
        // present devices absorbs.
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
        // The filter goes in before receiving is enabled, so that it already applies to the first
        // event. A null device type lets through every event of the subsystem, which the HID
        // source wants.
        if (m_monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, Subsystem(),
                                                                          m_hid ? nullptr : "usb_device") < 0 ||
                          udev_monitor_enable_receiving(m_monitor) < 0)) {
            // Enumeration still works; arrivals are then seen at the next Match (after a wake).
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
        }
        return true;
    }

    void Close() override
    {
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        if (m_udev)
            udev_unref(m_udev);
        m_monitor = nullptr;
        m_udev = nullptr;
    }

    std::vector<UsbDeviceEvent> Enumerate() override
    {
        std::vector<UsbDeviceEvent> events;
        if (!m_udev)
            return events;
        udev_enumerate* list = udev_enumerate_new(m_udev);
        if (!list)
            return events;
        udev_enumerate_add_match_subsystem(list, Subsystem());
        // The usb subsystem also lists the interfaces of each device; the property keeps the whole
        // devices only, as the monitor's filter does.
        if (!m_hid)
            udev_enumerate_add_match_property(list, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(list);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list))
        {
            const char* path = udev_list_entry_get_name(entry);
            udev_device* device = udev_device_new_from_syspath(m_udev, path);
            if (!device)
                continue;
            UsbDeviceEvent event;
            if (Ids(device, &event.vendorId, &event.productId)) {
                event.key = path;
                events.push_back(event);
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(list);
        return events;
    }

    bool Poll(UsbDeviceEvent* event) override
    {
        // Skips events that are of no interest (other actions such as "bind", or devices without
        // readable ids) until one can be returned or the queue is empty. A false result therefore
        // means that nothing is left for now, or that there is no monitor.
        while (m_monitor) {
            udev_device* device = udev_monitor_receive_device(m_monitor);
            if (!device)
                return false;
            const char* action = udev_device_get_action(device);
            const char* path = udev_device_get_syspath(device);
            bool known = action && path && Ids(device, &event->vendorId, &event->productId);
            std::string what = action ? action : "";
            if (known && (what == "add" || what == "remove")) {
                event->kind = what == "add" ? UsbDeviceEvent::kAdded : UsbDeviceEvent::kRemoved;
                event->key = path;
                udev_device_unref(device);
                return true;
            }
            udev_device_unref(device);
        }
        return false;
    }

    int GetDescriptor() const override { return m_monitor ? udev_monitor_get_fd(m_monitor) : -1; }

private:
    const char* Subsystem() const { return m_hid ? "hid" : "usb"; }
    bool Ids(udev_device* device, int* vendor, int* product) const
    {
        return m_hid ? ReadHidIds(device, vendor, product) : ReadIds(device, vendor, product);
    }

    bool m_hid;
    udev* m_udev = nullptr;
    // May be null while m_udev is set: the source then enumerates but delivers no events and has
    // no descriptor.
    udev_monitor* m_monitor = nullptr;
};

}  // namespace

std::unique_ptr<UsbDeviceSource> NewUdevUsbDeviceSource() { return std::make_unique<UdevUsbDeviceSource>(false); }

std::unique_ptr<UsbDeviceSource> NewUdevHidDeviceSource() { return std::make_unique<UdevUsbDeviceSource>(true); }

// ---- Product id by service name ----

int UsbProductIdOfService(const std::vector<UsbServiceRecord>& services, const std::string& name)
{
    // Returns 0 when no service has the name or when the first one that does lacks a usable id. A
    // second service of the same name is not tried, even if its ids are complete.
    for (const UsbServiceRecord& service : services) {
        if (service.name != name)
            continue;
        // The first service of that name decides: both ids must be there and read as numbers.
        const int vendor = service.hasVendor ? ParseHex(service.vendor.c_str()) : -1;
        const int product = service.hasProduct ? ParseHex(service.product.c_str()) : -1;
        return vendor >= 0 && product >= 0 ? product : 0;
    }
    return 0;
}

// Works on a udev context of its own, so no watcher or source needs to be open. Devices without a
// product string are left out of the list.
int GetUSBProductIdForServiceName(const char* name)
{
    if (!name || !*name)
        return 0;
    udev* context = udev_new();
    if (!context)
        return 0;
    std::vector<UsbServiceRecord> services;
    if (udev_enumerate* list = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(list, "usb");
        udev_enumerate_add_match_property(list, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(list);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            const char* product = udev_device_get_sysattr_value(device, "product");
            if (product) {
                // The strings returned by udev belong to the device object, so the record has to
                // take its copies before the unref below.
                UsbServiceRecord record;
                record.name = product;
                const char* vendorId = udev_device_get_sysattr_value(device, "idVendor");
                const char* productId = udev_device_get_sysattr_value(device, "idProduct");
                record.hasVendor = vendorId != nullptr;
                record.vendor = vendorId ? vendorId : "";
                record.hasProduct = productId != nullptr;
                record.product = productId ? productId : "";
                services.push_back(std::move(record));
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(list);
    }
    udev_unref(context);
    return UsbProductIdOfService(services, name);
}

// ---- Watcher ----

UsbDeviceWatcher::UsbDeviceWatcher(std::unique_ptr<UsbDeviceSource> source) : m_source(std::move(source)) {}

UsbDeviceWatcher::~UsbDeviceWatcher() { Stop(); }

// Starts watching with a new table. The callback can run from inside this call, once for each
// matching device already plugged in. When the source does not open, the result is false and the
// watcher stays stopped, so Process does nothing.
bool UsbDeviceWatcher::Match(const std::vector<UsbMatch>& table, Callback callback, void* user)
{
    Stop();
    m_table = table;
    m_callback = callback;
    m_user = user;
    if (!m_source || !m_source->Open())
        return false;
    // Set before the enumeration, so a callback run by it already finds the watcher open.
    m_open = true;
    for (const UsbDeviceEvent& event : m_source->Enumerate())
        Handle(event);
    return true;
}

void UsbDeviceWatcher::Process()
{
    UsbDeviceEvent event;
    // m_open is tested before each event, so a callback that calls Stop ends the loop.
    while (m_open && m_source->Poll(&event))
        Handle(event);
}

void UsbDeviceWatcher::Stop()
{
    if (m_open && m_source)
        m_source->Close();
    m_open = false;
    // Devices still present are forgotten without a removal callback; a later Match reports them
    // as added again.
    m_present.clear();
}

int UsbDeviceWatcher::GetDescriptor() const { return m_open && m_source ? m_source->GetDescriptor() : -1; }

bool UsbDeviceWatcher::HasPendingEvents() const
{
    if (!m_open || !m_source)
        return false;
    const int fd = m_source->GetDescriptor();
    // Without a descriptor there is nothing to poll, so the answer is yes and the caller goes on
    // to Process, which asks the source itself.
    if (fd < 0)
        return true;
    // A timeout of 0 makes this a pure check: it neither waits nor takes an event off the queue.
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Gives the index of the first row that fits, a negative id in a row standing for any value. With
// the rows (0x13E5, -1) and (0x13E5, 0x8003), device 13E5:8003 gives 0, so specific rows must come
// before general ones.
int UsbDeviceWatcher::FindMatch(const UsbDeviceEvent& event) const
{
    for (size_t i = 0; i < m_table.size(); ++i) {
        const UsbMatch& row = m_table[i];
        if ((row.vendorId < 0 || row.vendorId == event.vendorId) &&
            (row.productId < 0 || row.productId == event.productId))
            return static_cast<int>(i);
    }
    return -1;
}

void UsbDeviceWatcher::Handle(const UsbDeviceEvent& event)
{
    if (event.kind == UsbDeviceEvent::kAdded) {
        int match = FindMatch(event);
        // A key already present is a repeat, for instance a device seen by both the enumeration
        // and the monitor.
        if (match < 0 || m_present.count(event.key))
            return;
        m_present[event.key] = event;
        if (m_callback)
            m_callback(event, match, m_user);
        return;
    }
    auto known = m_present.find(event.key);
    if (known == m_present.end())
        return;
    // The stored entry is copied before it is erased, and its ids, not those of the removal event,
    // go to the callback. As the table changes only after Stop has emptied the set, FindMatch
    // gives the same row as on arrival.
    UsbDeviceEvent removed = known->second;
    removed.kind = UsbDeviceEvent::kRemoved;
    m_present.erase(known);
    if (m_callback)
        m_callback(removed, FindMatch(removed), m_user);
}

// ---- Control channel ----

UsbControlChannel::~UsbControlChannel() { Close(); }

bool UsbControlChannel::Open(int vendorId, int productId, int interfaceNumber, int outEndpoint, int inEndpoint)
{
    Close();
    if (libusb_init(&m_context) != 0) {
        m_context = nullptr;
        return false;
    }
    m_handle =
        libusb_open_device_with_vid_pid(m_context, static_cast<uint16_t>(vendorId), static_cast<uint16_t>(productId));
    // Must come before the claim: libusb then detaches a kernel driver from the interface when
    // claiming it and attaches it again on release.
    if (m_handle)
        libusb_set_auto_detach_kernel_driver(m_handle, 1);
    if (!m_handle || libusb_claim_interface(m_handle, interfaceNumber) != 0) {
        Close();
        return false;
    }
    // Stored only after the claim has succeeded; until then it is -1, so the Close on the failure
    // path does not release an interface that was never claimed.
    m_interface = interfaceNumber;
    // The direction bit is forced, so endpoint numbers may be given with or without it: 0x81
    // becomes 0x01 for output, and 1 becomes 0x81 for input.
    m_out = outEndpoint & 0x7F;
    m_in = (inEndpoint & 0x7F) | LIBUSB_ENDPOINT_IN;
    return true;
}

bool UsbControlChannel::Write(const uint8_t* data, int length, int timeoutMs)
{
    if (!m_handle || !data || length <= 0)
        return false;
    int sent = 0;
    int result = libusb_interrupt_transfer(m_handle, static_cast<unsigned char>(m_out), const_cast<uint8_t*>(data),
                                           length, &sent, static_cast<unsigned>(timeoutMs));
    // A transfer cut short counts as a failure, though part of the data may have reached the
    // device.
    return result == 0 && sent == length;
}

// The buffer must have room for kReportBytes, whatever the device sends. A shorter report also
// succeeds; its length is not passed on and the rest of the buffer is not filled in.
bool UsbControlChannel::ReadReport(uint8_t* report, int timeoutMs)
{
    if (!m_handle || !report)
        return false;
    int got = 0;
    int result = libusb_interrupt_transfer(m_handle, static_cast<unsigned char>(m_in), report, kReportBytes, &got,
                                           static_cast<unsigned>(timeoutMs));
    return result == 0 && got > 0;
}

// Goes in the reverse order of Open, because libusb needs the handle to release the interface and
// the context to close the handle. Can be called repeatedly or after a partly failed Open, since
// each step is skipped when its part is missing.
void UsbControlChannel::Close()
{
    if (m_handle) {
        if (m_interface >= 0)
            libusb_release_interface(m_handle, m_interface);
        libusb_close(m_handle);
    }
    if (m_context)
        libusb_exit(m_context);
    m_handle = nullptr;
    m_context = nullptr;
    m_interface = -1;
}

}  // namespace platform
