// The USB hardware link: its start values, the level commands, and the command channel's rules
// (nothing sent without a control interface or with a mismatched first byte; a reply ends the wait);
// the watch for USB audio interfaces through a fake device source: arrival, removal, sleep and wake.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/housekeeping_thread.h"
#include "audio/usb_device_link.h"
#include "audio/usb_device_link_mac.h"
#include "tests/bus/bus_fixture.h"

namespace {

class FakeInterfaceLink : public CUSBDeviceLink {
public:
    bool open = true;
    std::vector<std::vector<uint8_t>> written;
    int pauses = 0;
    // Replies with this command byte after this many pauses (-1: never).
    int replyAfter = -1;
    uint8_t replyCommand = 0;

protected:
    bool HasControlInterface() const override { return open; }
    void WriteControl(const uint8_t* buffer, int length) override { written.emplace_back(buffer, buffer + length); }
    void PauseForReply() override
    {
        if (pauses++ == replyAfter) {
            uint8_t report[kReportBytes] = {replyCommand};
            OnReport(report);
        }
    }
};

// Devices present and events waiting, as a test sets them; counts the opens.
struct FakeDevices {
    bool available = true;
    int opens = 0;
    std::vector<platform::UsbDeviceEvent> present;
    std::vector<platform::UsbDeviceEvent> waiting;
};

class FakeSource : public platform::UsbDeviceSource {
public:
    explicit FakeSource(FakeDevices* devices) : m_devices(devices) {}
    bool Open() override
    {
        m_devices->opens += m_devices->available;
        return m_devices->available;
    }
    void Close() override {}
    std::vector<platform::UsbDeviceEvent> Enumerate() override { return m_devices->present; }
    bool Poll(platform::UsbDeviceEvent* event) override
    {
        if (m_devices->waiting.empty())
            return false;
        *event = m_devices->waiting.front();
        m_devices->waiting.erase(m_devices->waiting.begin());
        return true;
    }

private:
    FakeDevices* m_devices;
};

platform::UsbDeviceEvent Device(platform::UsbDeviceEvent::Kind kind, int vendor, int product, const char* key)
{
    platform::UsbDeviceEvent event;
    event.kind = kind;
    event.vendorId = vendor;
    event.productId = product;
    event.key = key;
    return event;
}

constexpr auto kAdded = platform::UsbDeviceEvent::kAdded;
constexpr auto kRemoved = platform::UsbDeviceEvent::kRemoved;

using USBDeviceWatchTest = BusTest;

}  // namespace

TEST(USBDeviceLinkTest, StartsAsAStateHolderWithoutADevice)
{
    CUSBDeviceLink link;
    EXPECT_TRUE(link.IsPhonoLevel());
    EXPECT_EQ(link.GetBufferFrames(), 10);
    EXPECT_DOUBLE_EQ(link.GetStreamRate(), 44100.0);
    EXPECT_DOUBLE_EQ(link.GetDeviceRate(), 22050.0);
    EXPECT_EQ(link.GetFirmwareVersion(), 0u);
    EXPECT_EQ(link.GetDeviceType(), 0);
    EXPECT_FALSE(link.IsPhonoInputActive());
    // Commands are built but go nowhere; nothing waits.
    link.SetPhonoLevel(false);
    EXPECT_FALSE(link.IsPhonoLevel());
    EXPECT_EQ(link.GetCommandsBuilt(), 3);
    int reported = -1;
    link.SetDeviceStateCallback([](int state, void* context) { *static_cast<int*>(context) = state; }, &reported);
    link.ReportDisconnected();
    EXPECT_EQ(reported, 0);
}

TEST(USBDeviceLinkTest, CommandChannelSendsOnlyMatchingCommandsAndWaitsForTheirReply)
{
    FakeInterfaceLink link;
    link.SetPhonoLevel(false);
    ASSERT_EQ(link.written.size(), 3u);
    EXPECT_EQ(link.written[0], std::vector<uint8_t>({0}));
    EXPECT_EQ(link.written[1], std::vector<uint8_t>({7, 1}));
    EXPECT_EQ(link.written[2], std::vector<uint8_t>({6}));
    EXPECT_EQ(link.pauses, 30);  // no reply: ten pauses each

    struct Case {
        const char* what;
        int command;
        std::vector<uint8_t> buffer;
        bool wait;
        int replyAfter;
        uint8_t replyCommand;
        size_t sent;
        int pauses;
    };
    const Case cases[] = {
        {"first byte differs", 5, {6, 1}, true, -1, 0, 0, 0},
        {"not a command", 200, {200}, true, -1, 0, 0, 0},
        {"no wait", 5, {5}, false, -1, 0, 1, 0},
        {"own reply after two pauses", 5, {5}, true, 1, 5, 1, 2},
        {"error reply 255", 5, {5}, true, 0, 255, 1, 1},
        {"another command's reply", 5, {5}, true, 0, 9, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link.written.clear();
        link.pauses = 0;
        link.replyAfter = c.replyAfter;
        link.replyCommand = c.replyCommand;
        link.SendCommand(c.command, c.buffer.data(), static_cast<int>(c.buffer.size()), c.wait);
        EXPECT_EQ(link.written.size(), c.sent);
        EXPECT_EQ(link.pauses, c.pauses);
        EXPECT_FALSE(link.HasReply(c.command & 0xFF));
    }

    link.open = false;
    link.written.clear();
    const uint8_t command[1] = {3};
    link.SendCommand(3, command, 1, true);
    EXPECT_TRUE(link.written.empty());
}

TEST_F(USBDeviceWatchTest, ReportsWatchedDevicesArrivingAndLeavingAcrossSleepAndWake)
{
    FakeDevices devices;
    devices.present = {Device(kAdded, 0x13E5, 2, "/a"), Device(kAdded, 0x046D, 0xC077, "/mouse"),
                       Device(kAdded, 0x1234, 0x015C, "/b")};
    CHousekeepingThread housekeeping;
    FakeDevices hid;
    CUSBDeviceLinkMac link(std::make_unique<FakeSource>(&devices), &housekeeping, std::make_unique<FakeSource>(&hid));
    int states = 0;
    link.MatchDevices([](int state, void* context) { *static_cast<int*>(context) += state == 0; }, &states);
    EXPECT_EQ(link.GetArrivalCount(), 2);  // the mouse is not watched
    EXPECT_EQ(link.GetPresentDeviceCount(), 2);
    EXPECT_TRUE(housekeeping.IsRunning());

    devices.waiting = {Device(kAdded, 0x13E5, 3, "/c"), Device(kRemoved, 0x13E5, 2, "/a"),
                       Device(kRemoved, 0x046D, 0xC077, "/mouse"), Device(kAdded, 0x13E5, 9, "/other")};
    // The events reach the link through its task of the main thread's task list.
    CTask* task = link.GetDeviceEventTask();
    ASSERT_TRUE(task->IsRunning());
    ASSERT_GT(task->GetPriority(0), 0.0f);
    task->Run();
    EXPECT_EQ(link.GetArrivalCount(), 3);
    EXPECT_EQ(link.GetPresentDeviceCount(), 2);  // /b and /c

    // Sleep: "no device" reported, the watch stays. Wake: the watch is armed again and reports what
    // is present then; the housekeeping thread is not started twice.
    link.Disconnect();
    EXPECT_EQ(states, 1);
    devices.present = {Device(kAdded, 0x13E5, 3, "/c")};
    link.MatchDevices([](int state, void* context) { *static_cast<int*>(context) += state == 0; }, &states);
    EXPECT_EQ(devices.opens, 2);
    EXPECT_EQ(link.GetArrivalCount(), 4);
    EXPECT_EQ(link.GetPresentDeviceCount(), 1);
    EXPECT_TRUE(housekeeping.IsRunning());
    link.Shutdown();
    EXPECT_FALSE(housekeeping.IsRunning());
    EXPECT_FALSE(task->IsRunning());
    EXPECT_EQ(task->GetPriority(0), 0.0f);
    EXPECT_EQ(link.GetPresentDeviceCount(), 0);
}

TEST_F(USBDeviceWatchTest, TheLinkOwnsItsHousekeepingThreadAndStartsItOnce)
{
    FakeDevices devices;
    auto link = std::make_unique<CUSBDeviceLinkMac>(std::make_unique<FakeSource>(&devices));
    CHousekeepingThread* housekeeping = link->GetHousekeepingThread();
    ASSERT_NE(housekeeping, nullptr);
    EXPECT_FALSE(housekeeping->IsRunning());
    link->MatchDevices(nullptr, nullptr);
    EXPECT_TRUE(housekeeping->IsRunning());
    link->MatchDevices(nullptr, nullptr);  // after a wake: the same thread goes on
    EXPECT_TRUE(housekeeping->IsRunning());
    // Deleting the link without a shut-down still ends its thread and its task.
    link.reset();
}

TEST_F(USBDeviceWatchTest, WithoutADeviceSourceNothingHappens)
{
    FakeDevices devices;
    devices.available = false;
    CHousekeepingThread housekeeping;
    FakeDevices hid;
    hid.present = {Device(kAdded, 0x13E5, 0x8003, "/hid")};
    CUSBDeviceLinkMac link(std::make_unique<FakeSource>(&devices), &housekeeping, std::make_unique<FakeSource>(&hid));
    link.MatchDevices(nullptr, nullptr);
    link.ProcessDeviceEvents();
    EXPECT_EQ(link.GetArrivalCount(), 0);
    // Device matching stopped before the HID watch.
    EXPECT_EQ(hid.opens, 0);
    EXPECT_EQ(link.GetHIDArrivalCount(), 0);
    EXPECT_FALSE(housekeeping.IsRunning());
    EXPECT_EQ(link.GetDeviceDescriptor(), -1);
    link.Disconnect();
    link.Shutdown();

    // The real sources: whatever the machine has, no error and no crash; no such interface to open.
    CUSBDeviceLinkMac real;
    real.MatchDevices(nullptr, nullptr);
    real.ProcessDeviceEvents();
    platform::UsbControlChannel channel;
    EXPECT_FALSE(channel.Open(0x13E5, 1, 0, 2, 0x81));
    const uint8_t command[1] = {0};
    EXPECT_FALSE(channel.Write(command, 1, 10));
    real.Shutdown();
}

// The controllers' HID devices have a watch of their own: the eight ids of its table arrive (another
// product of the same vendor does not), leave, and are reported again after a wake.
TEST_F(USBDeviceWatchTest, WatchesTheControllerHIDDevicesOfItsTable)
{
    FakeDevices usb;
    FakeDevices hid;
    int key = 0;
    for (const platform::UsbMatch& id : CUSBDeviceLinkMac::WatchedHIDDevices())
        hid.present.push_back(Device(kAdded, id.vendorId, id.productId, ("/hid" + std::to_string(key++)).c_str()));
    hid.present.push_back(Device(kAdded, 0x08E4, 0x0161, "/ergo-audio"));
    CHousekeepingThread housekeeping;
    CUSBDeviceLinkMac link(std::make_unique<FakeSource>(&usb), &housekeeping, std::make_unique<FakeSource>(&hid));
    link.MatchDevices(nullptr, nullptr);
    EXPECT_EQ(link.GetHIDArrivalCount(), 8);
    EXPECT_EQ(link.GetPresentHIDDeviceCount(), 8);
    EXPECT_EQ(link.GetArrivalCount(), 0);  // the USB watch sees none of them

    hid.waiting = {Device(kRemoved, 0x13E5, 0x8003, "/hid0"), Device(kAdded, 0x15E4, 0x0011, "/other")};
    CTask* task = link.GetDeviceEventTask();
    ASSERT_GT(task->GetPriority(0), 0.0f);
    task->Run();
    EXPECT_EQ(link.GetPresentHIDDeviceCount(), 7);
    EXPECT_EQ(link.GetHIDArrivalCount(), 8);

    // Wake: armed again, the devices present are reported again.
    hid.present = {Device(kAdded, 0x08E4, 0x015C, "/s1")};
    link.MatchDevices(nullptr, nullptr);
    EXPECT_EQ(hid.opens, 2);
    EXPECT_EQ(link.GetHIDArrivalCount(), 9);
    EXPECT_EQ(link.GetPresentHIDDeviceCount(), 1);
    link.Shutdown();
    EXPECT_EQ(link.GetPresentHIDDeviceCount(), 0);
}

// A USB product id by the device's name: the first device of that name decides, and it needs both of
// its ids.
TEST(USBProductIdForServiceName, FirstServiceOfTheNameWithBothIds)
{
    auto service = [](const char* name, const char* vendor, const char* product) {
        platform::UsbServiceRecord record;
        record.name = name;
        record.hasVendor = vendor != nullptr;
        record.vendor = vendor ? vendor : "";
        record.hasProduct = product != nullptr;
        record.product = product ? product : "";
        return record;
    };
    const std::vector<platform::UsbServiceRecord> services = {
        service("MixTrack Pro II", "15e4", "004b"), service("MixTrack Pro II", "15e4", "0077"),
        service("No Vendor", nullptr, "0190"),      service("Bad Id", "08e4", "01g0"),
        service("DDJ-SB", "08e4", "0190"),
    };
    struct {
        const char* name;
        int expected;
    } const cases[] = {{"MixTrack Pro II", 0x004B}, {"No Vendor", 0}, {"Bad Id", 0},
                       {"DDJ-SB", 0x0190},          {"Nothing", 0},   {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::UsbProductIdOfService(services, c.name), c.expected) << c.name;
    EXPECT_EQ(platform::GetUSBProductIdForServiceName(nullptr), 0);
    EXPECT_EQ(platform::GetUSBProductIdForServiceName("No such device here"), 0);
}
