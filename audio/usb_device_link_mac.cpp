#include "audio/usb_device_link_mac.h"

#include "audio/housekeeping_thread.h"
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"

namespace {
constexpr int kControlWriteTimeoutMs = 100;
constexpr int kReplyPauseMs = 50;
}  // namespace

CUSBDeviceLinkMac::CUSBDeviceLinkMac(std::unique_ptr<platform::UsbDeviceSource> source,
                                     CHousekeepingThread* housekeeping,
                                     std::unique_ptr<platform::UsbDeviceSource> hidSource)
    : m_watcher(source ? std::move(source) : platform::NewUdevUsbDeviceSource()),
      m_hidWatcher(hidSource ? std::move(hidSource) : platform::NewUdevHidDeviceSource()),
      m_ownHousekeeping(housekeeping ? nullptr : std::make_unique<CHousekeepingThread>()),
      m_housekeeping(housekeeping ? housekeeping : m_ownHousekeeping.get())
{
}

CUSBDeviceLinkMac::~CUSBDeviceLinkMac()
{
    m_eventTask.Stop(false);
    // The owned thread stops before the link's state it reads goes away.
    if (m_ownHousekeeping)
        m_ownHousekeeping->Stop();
    CloseDevice();
}

std::vector<platform::UsbMatch> CUSBDeviceLinkMac::WatchedDevices()
{
    return {{0x13E5, 1}, {0x13E5, 2}, {0x13E5, 3}, {kMakerVendorId, 1}, {-1, 0x015C}};
}

std::vector<platform::UsbMatch> CUSBDeviceLinkMac::WatchedHIDDevices()
{
    return {{0x13E5, 0x8003}, {0x13E5, 0xFFFF}, {0x15E4, 0x0010}, {0x15E4, 0x0080},
            {0x08E4, 0x0143}, {0x08E4, 0x015C}, {0x08E4, 0x0140}, {0x08E4, 0x0141}};
}

void CUSBDeviceLinkMac::Start() { SendAppMessage(kDisconnectedMode, 1, nullptr); }

void CUSBDeviceLinkMac::MatchDevices(DeviceStateCallback callback, void* context)
{
    SetDeviceStateCallback(callback, context);
    if (!m_watcher.Match(WatchedDevices(), &CUSBDeviceLinkMac::OnDeviceEvent, this)) {
        if (m_eventTask.IsRunning())
            m_eventTask.Stop(false);
        return;
    }
    if (m_housekeeping)
        m_housekeeping->Start();  // once per run: a running thread is left alone
    // The controllers' HID devices: a watch of their own, armed again the same way.
    m_hidWatcher.Match(WatchedHIDDevices(), &CUSBDeviceLinkMac::OnHIDDeviceEvent, this);
    // Later events reach the main thread through its task list.
    m_eventTask.Start();
}

void CUSBDeviceLinkMac::ProcessDeviceEvents()
{
    m_watcher.Process();
    m_hidWatcher.Process();
}

void CUSBDeviceLinkMac::OnDeviceEvent(const platform::UsbDeviceEvent& event, int /*match*/, void* user)
{
    // An arrival is only noted: no model of these interfaces is driven.
    auto* link = static_cast<CUSBDeviceLinkMac*>(user);
    if (event.kind == platform::UsbDeviceEvent::kAdded)
        ++link->m_arrivals;
}

void CUSBDeviceLinkMac::OnHIDDeviceEvent(const platform::UsbDeviceEvent& event, int /*match*/, void* user)
{
    // Noted only: the controllers are driven over MIDI.
    auto* link = static_cast<CUSBDeviceLinkMac*>(user);
    if (event.kind == platform::UsbDeviceEvent::kAdded)
        ++link->m_hidArrivals;
}

void CUSBDeviceLinkMac::CloseDevice()
{
    // Transfers of libusb are synchronous here, so nothing is outstanding: no wait on the main thread.
    m_control.Close();
}

void CUSBDeviceLinkMac::Disconnect()
{
    CloseDevice();
    ReportDisconnected();
}

void CUSBDeviceLinkMac::Shutdown()
{
    m_eventTask.Stop(false);
    if (m_housekeeping)
        m_housekeeping->Stop();
    m_hidWatcher.Stop();
    CloseDevice();
    m_watcher.Stop();
}

void CUSBDeviceLinkMac::WriteControl(const uint8_t* buffer, int length)
{
    m_control.Write(buffer, length, kControlWriteTimeoutMs);
}

void CUSBDeviceLinkMac::PauseForReply()
{
    uint8_t report[platform::UsbControlChannel::kReportBytes] = {};
    if (m_control.ReadReport(report, kReplyPauseMs))
        OnReport(report);
}
