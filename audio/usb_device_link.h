#pragma once
// The device-independent half of the link to a USB audio interface: the state the rest of the program
// reads and sets about that hardware (input level, record source, buffer size, rates, firmware
// version) and the command channel. No model is ever driven, so the device type stays 0 and no
// control interface opens; commands are built and the send returns without sending.
// Thread: main, except SetInputsReversed (any; guarded by the link lock).

#include <atomic>
#include <cstdint>
#include <mutex>

class CUSBDeviceLink {
public:
    static constexpr int kReportBytes = 64;
    using DeviceStateCallback = void (*)(int state, void* context);

    CUSBDeviceLink();
    virtual ~CUSBDeviceLink();

    bool IsPhonoLevel() const { return m_phonoLevel; }
    // Stores the flag and issues the level commands 0, 7 (0 phono, 1 line) and 6, each waiting.
    void SetPhonoLevel(bool phono);
    bool IsPhonoInputActive() const { return false; }
    void SetRecordSource(int source) { m_recordSource = source; }
    int GetRecordSource() const { return m_recordSource; }
    int GetBufferFrames() const { return m_bufferFrames; }
    double GetDeviceRate() const { return static_cast<double>(m_streamRate / 2); }
    double GetStreamRate() const { return static_cast<double>(m_streamRate); }
    uint32_t GetFirmwareVersion() const { return m_firmwareVersion; }
    int GetDeviceType() const { return m_deviceType; }
    void SetDropoutIndicator(void* element) { m_dropoutIndicator = element; }
    void SetProgressElement(void* element) { m_progressElement = element; }
    // Skipped when the link lock is busy.
    void SetInputsReversed(bool reversed);
    bool AreInputsReversed() const { return m_inputsReversed.load(std::memory_order_relaxed); }
    void SetDeviceStateCallback(DeviceStateCallback callback, void* context)
    {
        m_stateCallback = callback;
        m_stateContext = context;
    }

    // Sends `length` bytes whose first byte is the command `command` (0..127) and, with `wait`,
    // waits up to about 500 ms for its reply. Returns at once without an open control interface.
    virtual void SendCommand(int command, const uint8_t* buffer, int length, bool wait);
    // A 64-byte report arrived on the control interface: kept as the reply of its first byte.
    void OnReport(const uint8_t* report);
    bool HasReply(int command) const;
    // Reports "no device" (state 0) to the device-state callback.
    void ReportDisconnected();
    // Commands built by SetPhonoLevel and the other operations, whether or not they were sent.
    int GetCommandsBuilt() const { return m_commandsBuilt; }

protected:
    // The transport of a control interface; false when none is open.
    virtual bool HasControlInterface() const { return false; }
    virtual void WriteControl(const uint8_t* /*buffer*/, int /*length*/) {}
    // One pause while waiting for a reply (50 ms on a device).
    virtual void PauseForReply() {}

private:
    struct Reply {
        uint8_t report[kReportBytes];
        std::atomic<bool> arrived{false};
    };

    std::mutex m_lock;
    std::atomic<bool> m_inputsReversed{false};
    void* m_dropoutIndicator = nullptr;
    void* m_progressElement = nullptr;
    DeviceStateCallback m_stateCallback = nullptr;
    void* m_stateContext = nullptr;
    int m_deviceType = 0;
    bool m_phonoLevel = true;
    int m_recordSource = 0;
    int m_bufferFrames = 10;
    int m_streamRate = 44100;
    uint32_t m_firmwareVersion = 0;
    int m_commandsBuilt = 0;
    Reply m_replies[256];
};
