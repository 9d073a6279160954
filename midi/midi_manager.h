#pragma once
// CMIDIManager: the one registry of the MIDI side. For every connected controller it owns an input
// manager and an output manager, created by device name against the supported-controller table; the
// device layer creates and removes them and hands it every received message; the housekeeping thread
// drives controller output through OutputTick; learn and the preset panel reach the learnable input
// managers through its fan-out operations. When both managers of a model are present,
// LoadBuiltInMappings loads the model's mapping into them, starts the output side (its start-up
// messages first, after the model's start-up delay, counted by the output ticks) and announces the
// model with kChangeModeRequest.
//
// Thread: creation, removal and LoadBuiltInMappings on the main thread (the device layer's task);
// DispatchPacket and the sysex accessors on the MIDI receive thread; OutputTick on the housekeeping
// thread; learn and presets on the main thread. Lock order: input lock, then output lock. No call that
// may wait on a device is made under either lock; after a lock was let go, managers are looked up again.

#include "foundation/lock.h"
#include "foundation/wide_string.h"
#include "midi/midi_packet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CGUIMIDIAssignableControl;
class CMIDIInputManager;
class CMIDIOutCapableControl;
class CMIDIOutputManager;
class TiXmlDocument;
struct MIDIMessageRecord;
struct SupportedControllerInfo;

inline constexpr int kMIDIPendingSlots = 5;

// The mapping text shipped for a model (the input and output parts in one document), or null.
const char* GetBuiltInMIDIPreset(const char16_t* modelName);

// A model the program knows that has no row of the supported-controller table: the NS7 family, the
// Denon HCX and HC4500, the Xone:DX, the DDJ-S1, the Twitch and the two effects units. Its source and
// destination endpoints carry `name` (as client or port name), which is also the name of its managers.
struct SpecialMIDIModel {
    const char16_t* name;
    int modeMessage;   // the factory's choice of manager classes; announced with kChangeModeRequest
                       // when `announce` is set
    int usbProductId;  // 0: not known, the name alone decides
    bool announce;     // a controller mode of its own
    bool effectsUnit;  // "VFX-1" and "Numark NSFX": loaded after the controllers
    bool hc4500Input;  // the HC4500's native input manager instead of the model's
    // The built-in preset loaded at connection (the preset list's name, which need not be the
    // device's: "Twitch" loads "Novation Twitch"); null: none.
    const char16_t* preset;
};
inline constexpr int kSpecialMIDIModelCount = 10;
extern const SpecialMIDIModel kSpecialMIDIModels[kSpecialMIDIModelCount];
// Returns: the special model of that name, or null.
const SpecialMIDIModel* FindSpecialMIDIModel(const char16_t* name);

class CMIDIManager {
public:
    CMIDIManager();
    // Removes every input manager, then every output manager, with their messages.
    ~CMIDIManager();
    CMIDIManager(const CMIDIManager&) = delete;
    CMIDIManager& operator=(const CMIDIManager&) = delete;

    // ---- Creation and removal
    // Returns: the input manager of `deviceId` (an existing one, or one made for the name's row).
    CMIDIInputManager* CreateInputManager(int deviceId, const char16_t* deviceName);
    // The caller holds the output lock. A second report for one id removes its manager instead.
    void CreateOutputManager(int deviceId, const char16_t* deviceName);
    // Connects a model that has no row of the supported-controller table (the NS7 family, the Xone:DX,
    // the DDJ-S1, the Twitch) by its mode message: its model input manager on `sourceId` and an output
    // manager on `destinationId`, both named `deviceName`. Takes both locks. Returns: the input manager
    // (an existing one when the source is already connected).
    CMIDIInputManager* AddModelManagers(int modeMessage, int sourceId, int destinationId, const char16_t* deviceName);
    // The caller holds the input lock.
    void RemoveInputManager(CMIDIInputManager* manager);
    void RemoveOutputManager(CMIDIOutputManager* manager);
    void RemoveInputManagerById(int deviceId);
    void RemoveInputManagerByName(const char16_t* name);
    // The caller holds the output lock.
    void RemoveOutputManagerById(int deviceId);
    void RemoveOutputManagerByName(const char16_t* name);
    // Lookups; the caller holds the matching lock.
    CMIDIInputManager* FindInputManager(int deviceId);
    CMIDIInputManager* FindInputManagerByName(const char16_t* name);
    CMIDIOutputManager* FindOutputManager(int deviceId);
    CMIDIOutputManager* FindOutputManagerByName(const char16_t* name);
    int GetInputCount();
    int GetOutputCount();
    bool GetInputName(int deviceId, CWideString* out);
    bool GetOutputName(int deviceId, CWideString* out);
    void LockOutputs(bool lock);
    void ResetDeviceSlots();

    // ---- Built-in mappings
    void LoadBuiltInMappings();
    bool IsInputPending(int deviceId);
    void ReleaseInputSlot(int deviceId);
    void ReleaseOutputSlot(int deviceId);
    bool IsModeSwitchSent() const { return m_modeSwitchSent.load(std::memory_order_relaxed); }
    void SetModeSwitchSent(bool sent) { m_modeSwitchSent.store(sent, std::memory_order_relaxed); }

    // ---- Presets and learn (fan-out to the learnable input managers)
    // A preset file goes to the first learnable input manager. Returns: false when none took it.
    bool LoadPresetFile(const char16_t* presetName);
    void LoadPresetText(const char* utf8);
    // A preset file's document, already read: to the first learnable input manager, like LoadPresetFile.
    void LoadPresetDocument(const TiXmlDocument& document);
    bool SavePreset(const char16_t* presetName);
    // Saves "AUTO_SAVE" and marks the preset list dirty ("mpll_dirty" = 1, not stored).
    bool AutoSave();
    void ArmLearn(CGUIMIDIAssignableControl* control, uint32_t keys, int ignored);
    // Removing and reversing save "AUTO_SAVE" when an input manager held the assignment.
    void RemoveAssignment(CGUIMIDIAssignableControl* control, uint32_t keys);
    void ToggleReversed(CGUIMIDIAssignableControl* control, uint32_t keys);
    void DisarmLearn();
    void ClearAssignments();
    void GetAssignmentInfo(MIDIMessageRecord* out, CGUIMIDIAssignableControl* control, uint32_t keys);
    int CountLearnableInputs();

    // ---- Input (MIDI receive thread)
    // A message from a source without an input manager is dropped.
    void DispatchPacket(int deviceId, const MIDIPacketRecord& packet);
    // Reads a source's raw bytes as they came (any bytes, in any pieces) into whole messages with the
    // source's own byte parser and dispatches them. Bytes of a source without an input manager are dropped.
    void ReceiveBytes(int deviceId, const uint8_t* bytes, size_t length, uint32_t timeMs);
    void ArmSysexCapture(const char16_t* deviceName, bool armed);
    bool IsSysexCaptured(const char16_t* deviceName);
    // Returns: whether a captured message was copied to `out`.
    bool TakeSysexCapture(const char16_t* deviceName, MIDIPacketRecord* out);

    // ---- Output
    // Returns: false when no output manager has that name or the bytes do not fit one record.
    bool QueueRawOutput(const char16_t* deviceName, const uint8_t* bytes, uint32_t length);
    void SetOutputPaused(const char16_t* deviceName, bool paused);
    // Sends what the output manager `deviceName` holds now. Returns: false when there is no such manager
    // or a hand-over to the device has ever failed since `*failures` was taken; `*failures` is updated.
    bool FlushOutputChecked(const char16_t* deviceName, uint32_t* failures);
    void OutputTick(bool force);
    void OnControlOutputChanged(CMIDIOutCapableControl* control);
    bool HasOutputMapping(CMIDIOutCapableControl* control);
    // Later ticks send nothing; every output manager switches its lights off.
    void Shutdown();
    // The program lets go of its controllers: every output manager holds its lamps back (later ticks
    // send none of them) and switches its lights off.
    void SwitchOffOutputs();

private:
    // A source's byte parser: a message may arrive over several deliveries.
    struct InputStream {
        int deviceId = -1;
        CMIDIByteParser parser;
    };
    // Start-up messages waiting for their model's start-up delay.
    struct PendingStartup {
        int deviceId;
        uint32_t due;
        const SupportedControllerInfo* row;
    };

    // Marks the device as waiting for its mapping. Returns: false when every slot is taken or the id
    // already waits ("Can't have 2 of the same input device" is logged).
    bool ReserveInputSlot(int deviceId);
    // The output manager of the class model `modeMessage` needs (the plain one for the others).
    std::unique_ptr<CMIDIOutputManager> MakeOutputManager(int modeMessage, int deviceId, const char16_t* deviceName);
    bool ReserveOutputSlot(int deviceId);
    // The input lock is held.
    InputStream* FindInputStream(int deviceId);
    // Both locks are held. Returns: false when the manager is still waiting for its start-up time.
    bool RunStartup(CMIDIOutputManager* manager, uint32_t now);
    // Loads the learned mapping ("AUTO_SAVE") over the built-in one of the first editable, learnable
    // input manager when its device is among `connected` (connections completed just now). A file that
    // cannot be read is logged and renamed aside; the built-in mapping stays. Takes the input lock.
    void RestoreAutoSave(const std::vector<int>& connected);
    // Loads the mapping text into both managers (both locks held).
    static void LoadMappingInto(CMIDIInputManager* input, CMIDIOutputManager* output, const char* text);

    std::vector<std::unique_ptr<CMIDIInputManager>> m_inputs;
    std::vector<std::unique_ptr<CMIDIOutputManager>> m_outputs;
    std::vector<std::unique_ptr<InputStream>> m_streams;
    std::vector<PendingStartup> m_startups;
    CLock m_inputLock;
    CLock m_outputLock;
    std::atomic<bool> m_shuttingDown{false};
    int m_pendingInputs[kMIDIPendingSlots];
    int m_pendingOutputs[kMIDIPendingSlots];
    std::atomic<bool> m_modeSwitchSent{false};
};
