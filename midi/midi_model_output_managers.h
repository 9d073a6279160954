#pragma once
// Output managers of the models that need more than the mapping's lamps: their own start-up and
// shut-down messages, extra application messages, a display manager or another message budget.
//
// CMIDIOutputManagerHCX: the Denon HCX — an HC4500 display, its pitch-range button cycling the
// on-screen velocity sliders through ±8, ±16 and ±25 %, controller 74 = 60 on both deck channels at
// start. CMIDIOutputManagerTwitch: the Novation Twitch — controller 0 = 1 on channel 8 at start (its
// advanced mode), 0 at stop, and the touch-strip clear message. CMIDIOutputManagerAHDX: the Xone:DX —
// a 2 ms output interval, 20 messages per flush and its start-up system-exclusive message. (Their
// firmware exchanges are driven from their input managers.) CMIDIOutputManagerNS7: the Numark NS7
// family and the NSFX — their firmware stream.
// Thread: Receive on the main thread; Start and Stop where the MIDI manager starts and stops output.

#include "foundation/task.h"
#include "midi/midi_firmware_screen.h"
#include "midi/midi_firmware_update.h"
#include "midi/midi_output_manager.h"

#include <atomic>
#include <initializer_list>

class CMIDIManager;

class CMIDIOutputManagerHCX : public CMIDIOutputManager {
public:
    // `unit`: the HC4500 unit number (unknown, 0 or less, counts as the first).
    CMIDIOutputManagerHCX(int deviceId, const char16_t* deviceName, int unit);
    ~CMIDIOutputManagerHCX() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Start() override;
    // The range the pitch-range button last chose for deck 0 (A) or 1 (B).
    double GetVelocityRange(int deck) const { return m_range[deck].load(); }

private:
    int m_base;
    std::atomic<double> m_range[2];
};

class CMIDIOutputManagerTwitch : public CMIDIOutputManager {
public:
    CMIDIOutputManagerTwitch(int deviceId, const char16_t* deviceName);
    ~CMIDIOutputManagerTwitch() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    void Start() override;
    void Stop() override;
};

class CMIDIOutputManagerAHDX : public CMIDIOutputManager {
public:
    CMIDIOutputManagerAHDX(int deviceId, const char16_t* deviceName);
    void Start() override;
};

// Numark NS7, NK14, NS6 and the NSFX (model 1135): the loop-edit mode and the firmware stream.
// Entering or leaving a deck's loop-edit mode (decks A and B) ends that deck's loop-point adjust, the
// start's if it is on, else the end's. kFirmwareUpdateYes starts the stream
// with the image "<support>/Firmware/<device name>.syx" (or one given with SetFirmwareImage; never
// without a verified image, and only while firmware updates are switched on), the controller's update
// mode reports (kNS7FirmwareUpdateMode, posted by its input manager) move it on, the manager's task
// streams it, and kFirmwareUpdateNo leaves the update screen when nothing streams. After a successful
// kFirmwareUpdateComplete the status shows "Up To Date", and 10 s later the set-up screen returns and the
// manager starts the restarted controller anew.
// Thread: Receive and the task on the main thread.
class CMIDIOutputManagerNS7 : public CMIDIOutputManager {
public:
    // `model`: the model message (839, 841, 844) or 1135; `manager` carries the stream to the device.
    static constexpr uint32_t kCompletedWaitMs = 10001;

    CMIDIOutputManagerNS7(int deviceId, const char16_t* deviceName, int model, CMIDIManager* manager);
    ~CMIDIOutputManagerNS7() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    // The controller's start-up and shut-down sequences around the base start and stop (the NSFX
    // effects unit gets only its own part of them).
    void Start() override;
    void Stop() override;
    // Once started: each deck's speed as the controller shows it (NS7 and NK14: the pitch as a 14-bit
    // value on controllers 73/105 and 83/115 and the normal-speed lamp 55/56; NS6: the normal-speed lamp
    // of each of its four decks), queued when it changed, for the next flush. The NS7 and NK14 also
    // get their motor platters started and stopped with the deck (controller 65 / 66 for deck A,
    // 75 / 76 for deck B, value 0): a platter spins while its deck plays and previews no cue.
    void Tick() override;
    // `image` is kept by the caller while the manager lives.
    void SetFirmwareImage(const CFirmwareImage* image) { m_givenImage = image; }
    const CNS7FirmwareStream& GetStream() const { return m_stream; }
    // The stream's task: runs while streaming.
    CTask& GetUpdateTask() { return m_task; }

private:
    // Hears the decks' loop-edit mode (main thread, during the outputs' publication).
    class LoopEditView : public CUserOutputView {
    public:
        LoopEditView();
        void OnOutput(UserIO_MessageData* record) override;
    };

    class UpdateTask : public CTask {
    public:
        explicit UpdateTask(CMIDIOutputManagerNS7* owner) : m_owner(owner) {}
        float GetPriority(uint32_t) override { return m_owner->m_streaming || m_owner->m_completed ? 1.0f : -1.0f; }
        void Run() override;

    private:
        CMIDIOutputManagerNS7* m_owner;
    };

    void QueueAll(std::initializer_list<std::initializer_list<uint8_t>> messages);
    // The 16-byte system-exclusive message F0 00 01 3F 7F <model byte> <command> 00 01 49 01 00 00 00 00 F7.
    void QueueModeMessage(uint8_t command);

    CMIDIManager* m_manager;
    int m_model;
    uint8_t m_modelByte;
    std::atomic<bool> m_started{false};
    // Thread: the ticking thread only.
    double m_lastSpeed[4] = {1.0, 1.0, 1.0, 1.0};
    uint32_t m_lastSpeedSend[4] = {};
    bool m_spinning[2] = {false, false};
    std::atomic<bool> m_speedReset{false};
    std::atomic<uint32_t> m_startedAt{0};
    CNS7FirmwareStream m_stream;
    CFirmwareScreenTexts m_texts{kFirmwareAudioStopsText, &m_stream};
    const CFirmwareImage* m_givenImage = nullptr;
    CFirmwareImage m_fileImage;
    bool m_streaming = false;
    // A successful update: the set-up screen returns kCompletedWaitMs after it.
    bool m_completed = false;
    uint32_t m_completedAt = 0;
    UpdateTask m_task{this};
    LoopEditView m_loopEdit;
};

// Pioneer DDJ-S1: its firmware version. While firmware updates are switched on, the set-up screen asks
// the controller for its version (F0 19 7F F7, its reply captured by the input side) and the manager's
// task reads the reply: "Firmware Status" shows whether an update is available. A controller that does
// not answer within 2 s is reported on the status bar. kEnterFirmwareUpdateMode shows the model's
// warning and opens the update screen. kChangePioneerThruMode sets the mixer's thru mode (note 112 on
// channel 5) and kGetHardwareState asks for the hardware state (F0 20 F7). The on-screen platters take
// its jog wheels' touch note and absolute position (platter type 1) from its connection on.
// Thread: Receive and the task on the main thread (no MIDI lock held, so the capture may be armed).
class CMIDIOutputManagerDDJS1 : public CMIDIOutputManager {
public:
    static constexpr uint32_t kVersionWaitMs = 2000;

    CMIDIOutputManagerDDJS1(int deviceId, const char16_t* deviceName, CMIDIManager* manager);
    ~CMIDIOutputManagerDDJS1() override;
    bool Receive(int message, intptr_t value, void* sender) override;
    bool IsVersionKnown() const { return m_versionKnown; }
    uint32_t GetVersion() const { return m_version; }
    CTask& GetVersionTask() { return m_task; }

private:
    class VersionTask : public CTask {
    public:
        explicit VersionTask(CMIDIOutputManagerDDJS1* owner) : m_owner(owner) {}
        float GetPriority(uint32_t) override { return m_owner->m_asked ? 1.0f : -1.0f; }
        void Run() override;

    private:
        CMIDIOutputManagerDDJS1* m_owner;
    };

    CMIDIManager* m_manager;
    bool m_asked = false;
    uint32_t m_askedAt = 0;
    bool m_versionKnown = false;
    uint32_t m_version = 0;
    VersionTask m_task{this};
};
