/*
 * Matches commands to reports through a table of reply slots indexed by a report's first byte.
 * SendCommand writes, then calls PauseForReply, where a subclass can pass a report to OnReport,
 * whose flag ends the wait.
 */
#include "audio/usb_device_link.h"

#include <cstring>

CUSBDeviceLink::CUSBDeviceLink()
{
    for (Reply& reply : m_replies)
        std::memset(reply.report, 0, sizeof reply.report);
}

CUSBDeviceLink::~CUSBDeviceLink() = default;

void CUSBDeviceLink::SetPhonoLevel(bool phono)
{
    m_phonoLevel = phono;
    const uint8_t reset[1] = {0};
    const uint8_t level[2] = {7, static_cast<uint8_t>(phono ? 0 : 1)};
    const uint8_t apply[1] = {6};
    SendCommand(0, reset, 1, true);
    SendCommand(7, level, 2, true);
    SendCommand(6, apply, 1, true);
}

void CUSBDeviceLink::SetInputsReversed(bool reversed)
{
    // A busy lock drops the change instead of blocking the caller.
    std::unique_lock<std::mutex> lock(m_lock, std::try_to_lock);
    if (lock.owns_lock())
        m_inputsReversed.store(reversed, std::memory_order_relaxed);
}

void CUSBDeviceLink::SendCommand(int command, const uint8_t* buffer, int length, bool wait)
{
    // Counted before the checks, so a refused command counts too.
    ++m_commandsBuilt;
    if (!HasControlInterface() || command < 0 || command > 127 || !buffer || length < 1 || buffer[0] != command)
        return;
    WriteControl(buffer, length);
    for (int pauses = 0; wait && pauses < 10; ++pauses) {
        // Replies 254 and 255 end the wait for any command.
        if (m_replies[command].arrived.load(std::memory_order_acquire) ||
            m_replies[254].arrived.load(std::memory_order_acquire) ||
            m_replies[255].arrived.load(std::memory_order_acquire) || !HasControlInterface())
            break;
        PauseForReply();
    }
    // A flag left set would end the next wait for that command before its reply came.
    for (int id : {command, 254, 255})
        m_replies[id].arrived.store(false, std::memory_order_release);
}

void CUSBDeviceLink::OnReport(const uint8_t* report)
{
    if (!report)
        return;
    // One byte indexes 0 to 255, within the 256 slots.
    Reply& reply = m_replies[report[0]];
    std::memcpy(reply.report, report, kReportBytes);
    // Set after the copy, so a reader that acquires the flag sees the bytes.
    reply.arrived.store(true, std::memory_order_release);
}

bool CUSBDeviceLink::HasReply(int command) const
{
    return command >= 0 && command < 256 && m_replies[command].arrived.load(std::memory_order_acquire);
}

void CUSBDeviceLink::ReportDisconnected()
{
    m_deviceType = 0;
    if (m_stateCallback)
        m_stateCallback(0, m_stateContext);
}
