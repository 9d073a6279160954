#pragma once
// The input managers of the controller models that need more than the mapping document: status
// reports that are not mapping input, per-deck modifiers that follow the program's deck state, a
// firmware-update driver, and a display watchdog. CreateModelInputManager picks the class for a
// model's mode message.
//
// Thread: HandlePacket runs on the MIDI receive thread; its effects on the rest of the program are
// posted messages (the NS7 deck states are sent at once). The output handlers run where outputs are
// published (the main thread); the Twitch update runs from the manager's task on the main thread.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "midi/midi_firmware_screen.h"
#include "midi/midi_firmware_update.h"
#include "midi/midi_input_manager.h"

#include <atomic>
#include <memory>

class CMIDIManager;

// The model message of the "Numark NSFX" effects unit.
inline constexpr int kNumarkNSFXModel = 1135;
// The model message of the MixDeck Express row.
inline constexpr int kMixDeckExpressModel = 851;

// Returns: a new input manager of the class model `modeMessage` needs (the plain manager for the
// others). `manager` is the MIDI manager the firmware driver talks through.
std::unique_ptr<CMIDIInputManager> CreateModelInputManager(int modeMessage, int deviceId, const char16_t* deviceName,
                                                           CMIDIManager* manager);

// Follows whether the firmware-update screen is showing (kFirmwareUpdateScreen shows it; the set-up and
// main screens replace it). Thread: Receive on the main thread, the flag read anywhere.
class CFirmwareScreenWatch : public CMessageReceiver {
public:
    CFirmwareScreenWatch();
    ~CFirmwareScreenWatch() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsShowing() const { return m_showing.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_showing{false};
};

// Numark NS7, NK14 and NS6: controller 110 (audio dropout, noted in the NS7 audio debug log), 111 (update mode), 112 (error code) and
// 125 (deck states) on channel 1 are reports; "Set Cue Point Mode A".."D" follow kCuePointMode. The
// reports drive the firmware stream of the model's output manager (CMIDIOutputManagerNS7); an error
// code is shown once kNS7FirmwareUpdateMode 3 arrives on the main thread.
class CMIDIInputManagerNS7 : public CMIDIInputManager, public CUserOutputView, public CMessageReceiver {
public:
    CMIDIInputManagerNS7(int deviceId, const char16_t* deviceName);
    ~CMIDIInputManagerNS7() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    void LoadMappingDocument(const TiXmlDocument& document) override;
    void HandlePacket(const MIDIPacketRecord& packet) override;
    void OnOutput(UserIO_MessageData* record) override;
    // The task also writes the audio debug log's pending lines (NS7_AUDIO_LOG.txt).
    float GetPriority(uint32_t now) override;
    void Run() override;
    // The modifier of deck `deck`'s cue-point mode, or -1.
    int GetDeckModifier(int deck) const { return deck >= 0 && deck < 4 ? m_deckModifier[deck] : -1; }
    // The last error code the controller reported (-1 none); shown as "ERROR #: n".
    int GetLastErrorCode() const { return m_errorCode.load(std::memory_order_relaxed); }

private:
    void RegisterOutputs();
    void UnregisterOutputs();

    int m_deckModifier[4] = {-1, -1, -1, -1};
    bool m_registered = false;
    std::atomic<int> m_errorCode{-1};
    CFirmwareScreenWatch m_screen;
};

// Allen & Heath Xone:DX: B0 <major> <minor> reports the firmware version; "Shift A Modifier".."D"
// carry the shift from a deck to the layer partner that becomes active.
//
// It also drives the firmware exchange: kFirmwareUpdateYes starts it (lamp output paused), the
// manager's task steps it, kFirmwareUpdateNo returns to the set-up screen once it is not running.
class CMIDIInputManagerAHDX : public CMIDIInputManager, public CUserOutputView, public CMessageReceiver {
public:
    CMIDIInputManagerAHDX(int deviceId, const char16_t* deviceName, CMIDIManager* manager = nullptr);
    ~CMIDIInputManagerAHDX() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    const CXoneDXFirmwareUpdate& GetUpdate() const { return m_update; }

    void LoadMappingDocument(const TiXmlDocument& document) override;
    void HandlePacket(const MIDIPacketRecord& packet) override;
    void OnOutput(UserIO_MessageData* record) override;
    int GetDeckModifier(int deck) const { return deck >= 0 && deck < 4 ? m_deckModifier[deck] : -1; }
    // The last reported version (-1 before a report).
    int GetMajorVersion() const { return m_major.load(std::memory_order_relaxed); }
    int GetMinorVersion() const { return m_minor.load(std::memory_order_relaxed); }
    bool IsUpdateAvailable() const
    {
        return GetMajorVersion() >= 0 && !IsXoneDXUpToDate(GetMajorVersion(), GetMinorVersion());
    }

private:
    int m_deckModifier[4] = {-1, -1, -1, -1};
    bool m_registered = false;
    std::atomic<int> m_major{-1};
    std::atomic<int> m_minor{-1};
    CMIDIManager* m_manager;
    CXoneDXFirmwareUpdate m_update;
    CFirmwareScreenTexts m_texts{kFirmwareAudioStopsText, &m_update};
};

// Novation Twitch: drives the controller's firmware update from its task (kFirmwareUpdateYes starts
// it, kFirmwareUpdateNo leaves the update screen). The controller's first system-exclusive report is
// kept until the set-up screen opens: a version report shows "Firmware Status"; a report that the
// controller waits in its update mode opens the update screen and starts the update. The image is "<support>/Firmware/Twitch.syx" unless
// one was given with SetFirmwareImage.
class CMIDIInputManagerTwitch : public CMIDIInputManager, public CMessageReceiver {
public:
    CMIDIInputManagerTwitch(int deviceId, const char16_t* deviceName, CMIDIManager* manager);
    ~CMIDIInputManagerTwitch() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    // Thread: main. `image` is kept by the caller while the manager lives.
    void SetFirmwareImage(const CFirmwareImage* image) { m_givenImage = image; }
    const CTwitchFirmwareUpdate& GetUpdate() const { return m_update; }

private:
    void TakeReport();

    CMIDIManager* m_manager;
    CTwitchFirmwareUpdate m_update;
    CFirmwareScreenTexts m_texts{kFirmwareTwitchAudioStopsText, &m_update};
    const CFirmwareImage* m_givenImage = nullptr;
    CFirmwareImage m_fileImage;
    CFirmwareScreenWatch m_screen;
};

// Numark MixDeck Express: the first packet after 5 s of silence asks the display manager to send the
// whole display again (the controller was switched off or reconnected).
class CMIDIInputManagerMixDeckExpress : public CMIDIInputManager {
public:
    CMIDIInputManagerMixDeckExpress(int deviceId, const char16_t* deviceName);
    void HandlePacket(const MIDIPacketRecord& packet) override;

private:
    std::atomic<uint32_t> m_lastPacket;
};

// Denon HC4500: the three display buttons of each deck stay live during learn; note 83 off on channel 1
// resets the display.
class CMIDIHC4500InputManager : public CMIDINativeInputManager {
public:
    CMIDIHC4500InputManager(int deviceId, const char16_t* deviceName);
    void HandlePacket(const MIDIPacketRecord& packet) override;
};

// Asks the Numark audio device for its identity when the VCI-300 mode starts and keeps the firmware
// version from the reply (little-endian, bytes 12 to 15). A silent device is asked again every 5 s,
// four requests in all. After the reply or the last silence the MIDI send rate returns to 4
// (kMidiSendRate is posted with 4).
class CSysexReceiverNS7 : public CMIDIInputManager, public CMessageReceiver {
public:
    static constexpr uint32_t kRetryMs = 5000;

    // `manager` carries the request to the device named `deviceName`.
    CSysexReceiverNS7(int deviceId, const char16_t* deviceName, CMIDIManager* manager);
    ~CSysexReceiverNS7() override;

    bool Receive(int message, intptr_t value, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    bool IsBusy() const { return m_busy; }
    // The version the device reported (0 before a reply).
    uint32_t GetVersion() const { return m_version; }

private:
    void SendRequest();
    void Finish();

    CMIDIManager* m_manager;
    bool m_busy = false;
    int m_triesLeft = 0;
    uint32_t m_lastSend = 0;
    uint32_t m_version = 0;
};
