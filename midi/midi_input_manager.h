#pragma once
// CMIDIInputManager: turns the MIDI received from one controller into actions: a call on a learnable
// widget (CGUIMIDIAssignableControl::MIDIInput or MIDIStep) or a user-input message. The mapping is
// held in fixed tables indexed by channel, event type and number, with 14-bit pairs, RPN and NRPN
// tables (loaded and saved, never decoded), the pitch wheel, up to sixteen modifier notes with a copy
// of the tables each, and double-click tables. Absolute values are decoded as 7-bit or 14-bit with
// dead zone, pads and reversal; relative encoders in five encodings; presses as momentary or double
// clicks. While a widget is armed for MIDI learn, the messages go to the learn capture instead, and the
// manager's task assigns the last one once the control has been still for 51 ms.
//
// Thread: HandlePacket runs on the MIDI receive thread and only try-locks the table lock: a message
// that meets a load, an assignment or a removal in progress is dropped, never waited for. Loading,
// saving, learn assignment and editing run on the main thread and hold the table lock while they
// change entries (files are written after it is released). The learn fields the two threads share
// are atomics.

#include "foundation/lock.h"
#include "foundation/task.h"
#include "foundation/wide_string.h"
#include "bus/userio_message_data.h"
#include "gui/midi_message_record.h"
#include "midi/midi_packet.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CGUIMIDIAssignableControl;
class CMIDIMappingWriter;
class TiXmlDocument;
class TiXmlElement;
class UserIO_MessageData;

// Decode kinds of an entry.
enum MIDIDecodeKind : int {
    kMIDIDecode7Bit = 1,
    kMIDIDecodeMSB = 2,
    kMIDIDecodeLSB = 3,
    kMIDIDecodeParameter14 = 4,
    kMIDIDecodePitchWheel = 5,
    kMIDIDecodeRelativeSignedBit = 8,
    kMIDIDecodeRelativeBinaryOffset = 9,
    kMIDIDecodeRelativeTwosComplement = 10,
    kMIDIDecodeRelativeOnOff = 11,
    kMIDIDecodeWrapped = 12,
};

// Control types of a control-change entry.
enum MIDIControlType : int {
    kMIDIControlNone = -1,
    kMIDIControlCC = 0,
    kMIDIControlRPN = 1,
    kMIDIControlNRPN = 2,
};

// The decode kind the 14-bit pair table gives controller `number` (most or least significant half,
// else 7-bit).
int MIDIPairTableKind(int number);
// The decode kind of a "data_type" name other than "Absolute 14", or -1.
int MIDIDecodeKindFromDataType(const char* name);
// The written "data_type" of a decode kind ("Absolute 14" for the pitch-wheel kind), or null for the
// 14-bit halves and parameter kinds.
const char* MIDIDataTypeName(int kind);

// One mapping entry. An entry "has a target" when its widget or its message is set; the message, when
// present, is what the entry sends.
struct MIDIInputAssignment {
    MIDIInputAssignment() = default;
    ~MIDIInputAssignment();
    MIDIInputAssignment(const MIDIInputAssignment&) = delete;
    MIDIInputAssignment& operator=(const MIDIInputAssignment&) = delete;

    bool HasTarget() const { return target || message; }
    // Back to the reset state (the message is freed).
    void Reset();

    CGUIMIDIAssignableControl* target = nullptr;  // not owned
    UserIO_MessageData* message = nullptr;        // owned copy
    MIDIInputAssignment* partner = nullptr;       // the other half of a 14-bit pair
    int decodeKind = kMIDIDecode7Bit;
    uint32_t keyFlags = 0;
    int controlType = kMIDIControlNone;
    int lastValue = -1;  // pending most significant half, or the previous raw value of a wrapped encoder
    int remainder = 0;   // relative ticks not yet turned into whole steps
    float resolution = 1.0f;
    int resolutionTicks = 1;  // "relative_resolution" as written: ticks : steps
    int resolutionSteps = 1;
    bool reversed = false;
    int deadZone = 0;
    int minPad = 0;
    int maxPad = 0;
    bool latched = false;  // took a press under its modifier and waits for the release
    // Double-click entries: the time of the last press or release, and whether a double press is held.
    bool hasClickTime = false;
    uint32_t lastClickTime = 0;
    bool doublePressed = false;
};

inline constexpr int kMIDIChannelCount = 16;
inline constexpr int kMIDINumberCount = 128;
inline constexpr int kMIDIParameterCount = 16384;
inline constexpr int kMIDIMaxModifiers = 16;
inline constexpr uint32_t kMIDIDoubleClickMs = 500;
inline constexpr uint32_t kMIDILearnQuietMs = 51;

class CMIDIInputManager : public CTask {
public:
    // `deviceName` is copied. Starts the learn task.
    CMIDIInputManager(int deviceId, const char16_t* deviceName);
    ~CMIDIInputManager() override;

    // ---- Receiving (MIDI receive thread)
    virtual void HandlePacket(const MIDIPacketRecord& packet);

    // ---- The mapping document's input part (main thread)
    // Parses and loads; malformed text changes nothing.
    virtual void LoadMappingText(const char* utf8);
    // Loads the preset file "<support>/MIDI/<name>.xml". Returns: whether it loaded.
    bool LoadMappingFile(const char16_t* presetName);
    // Adds the document's "Platter", "Modifier" and control elements to the tables (clearing is the
    // caller's step) and sets the mapping-loaded flag.
    virtual void LoadMappingDocument(const TiXmlDocument& document);
    // The learned assignments as a mapping document. Returns: the text.
    std::string BuildMappingText();
    // Writes BuildMappingText to `path`. Returns: false at once unless editable, or when the write
    // failed.
    virtual bool SaveMapping(const char16_t* path);
    bool IsMappingLoaded() const { return m_mappingLoaded; }

    // ---- MIDI learn and editing (main thread, except the capture inside HandlePacket)
    void ArmLearn(CGUIMIDIAssignableControl* widget, uint32_t keys);
    void DisarmLearn();
    bool IsLearnArmed() const { return m_learnArmed.load(std::memory_order_acquire); }
    float GetPriority(uint32_t now) override;
    void Run() override;
    // Binds (channel, status nibble, number) to `widget` under `keys`, removing the widget's earlier
    // assignment with these keys and the assignment of whatever widget that control drove. Saves
    // "AUTO_SAVE" once the tables are unlocked.
    void Assign(CGUIMIDIAssignableControl* widget, uint32_t keys, int channel, int status, int number, bool reversed);
    void AssignFromLastNote(CGUIMIDIAssignableControl* widget, uint32_t keys);
    void AssignFromLastControlChange(CGUIMIDIAssignableControl* widget, uint32_t keys);
    void RemoveAssignment(CGUIMIDIAssignableControl* widget, uint32_t keys);
    void ClearAssignments();
    void ToggleReversed(CGUIMIDIAssignableControl* widget, uint32_t keys);
    // Thread: main. The first entry bound to `widget` with exactly `keys`, or null. The pointer stays
    // valid until the tables change.
    MIDIInputAssignment* FindEntry(CGUIMIDIAssignableControl* widget, uint32_t keys);
    bool IsAssignedOnModifier(CGUIMIDIAssignableControl* widget, uint32_t keys);
    // Fills `out` (status 0 when none) with the control that drives `widget` under `keys`; the
    // record's click kind carries the control type (0 CC, 1 RPN, 2 NRPN, -1 other).
    void GetAssignmentInfo(MIDIMessageRecord* out, CGUIMIDIAssignableControl* widget, uint32_t keys);
    // When editable, SaveMapping. Returns: its result (false when not editable).
    bool SaveIfEditable(const char16_t* path);
    // Writes the preset "AUTO_SAVE" (when editable). Returns: whether it was written.
    bool AutoSave();

    void GetLastMessage(MIDIMessageRecord* out) const;
    void GetLastNoteMessage(MIDIMessageRecord* out) const;
    void GetLastControlChangeMessage(MIDIMessageRecord* out) const;
    // The first message of a non-empty packet, with the time now. Returns: false for an empty packet.
    static bool DecodeMessage(MIDIMessageRecord* out, const MIDIPacketRecord& packet);

    bool IsEditable() const { return m_editable; }
    void SetEditable(bool editable) { m_editable = editable; }
    bool IsLearnable() const { return m_learnable; }
    void SetLearnable(bool learnable) { m_learnable = learnable; }
    bool IsNative() const { return m_native; }
    void SetNative(bool native) { m_native = native; }

    // ---- Learn-pass pairs: the (channel, number) pairs that stay live while learn is armed on a native
    // manager. Reached with a try-lock: while busy a pair is not added and a test answers false.
    void AddLearnPassPair(int channel, int number);
    bool IsLearnPassPair(int channel, int number);
    // The channel and number of the packet's first message form a learn-pass pair.
    bool IsLearnPassPacket(const MIDIPacketRecord& packet);

    // ---- Sysex capture (a per-model manager waits for a reply)
    void ArmSysexCapture(bool armed);
    bool IsSysexCaptured() const { return m_sysexCaptured.load(std::memory_order_acquire); }
    // Returns: the captured packet; clears the captured flag.
    MIDIPacketRecord TakeSysexCapture();

    int GetDeviceId() const { return m_deviceId; }
    const CWideString& GetDeviceName() const { return m_deviceName; }

    // ---- Inspection (tests, the learn overlay; main thread)
    MIDIInputAssignment* GetEntry(int channel, int eventType, int number);
    MIDIInputAssignment* GetPitchWheelEntry(int channel);
    MIDIInputAssignment* GetDoubleClickEntry(int channel, int note);
    // Null until the channel's parameter tables exist.
    MIDIInputAssignment* GetParameterEntry(int channel, bool nrpn, int parameter);
    MIDIInputAssignment* GetModifierEntry(int modifier, int channel, int eventType, int number);
    int GetModifierCount() const { return m_modifierCount; }
    bool GetModifierState(int modifier) const;
    // Sets a modifier's state from outside the controller (a model whose modifiers follow the deck
    // state). Thread: any.
    void SetModifierState(int modifier, bool state);
    // The index of the modifier named `name`, or -1.
    int FindModifier(const char* name) const;
    const char* GetModifierName(int modifier) const;

    // v inside the dead zone of width `width` around the middle of 0..range gives the middle; the rest
    // is stretched over the full range.
    static int ApplyDeadzone(int value, int range, int width);

private:
    struct MIDIModifier {
        std::atomic<bool> state{false};
        int channel = -1;
        int note = -1;
        std::string name;
        bool toggle = false;
        UserIO_MessageData* message = nullptr;  // owned
    };
    struct EntryTables {
        MIDIInputAssignment entries[kMIDIChannelCount][kMIDIEventTypeCount][kMIDINumberCount];
        MIDIInputAssignment pitch[kMIDIChannelCount];
        MIDIInputAssignment doubleClick[kMIDIChannelCount][kMIDINumberCount];
    };
    struct ParameterTables {
        MIDIInputAssignment rpn[kMIDIParameterCount];
        MIDIInputAssignment nrpn[kMIDIParameterCount];
    };

    // The receive path of one 3-byte message; the table lock is held.
    void HandleNote(MIDIMessageRecord& message);
    void HandleControlChange(MIDIMessageRecord& message);
    void HandlePitchWheel(MIDIMessageRecord& message);
    // Returns: true when learn took the message.
    bool CaptureForLearn(const MIDIMessageRecord& message);
    void DispatchAbsolute(MIDIInputAssignment* entry, uint32_t keys, MIDIMessageRecord& message, int maximum);
    void DispatchRelative(MIDIInputAssignment* entry, int direction, int steps, uint32_t time);
    void SendModifierState(const MIDIModifier& modifier);

    // Loading.
    void ReadModifier(const TiXmlElement* element);
    // Sets `*announce` to the widget when a plain-table entry was given one.
    void ReadControl(const TiXmlElement* element, CGUIMIDIAssignableControl** announce);
    void SetEntry(MIDIInputAssignment* entry, CGUIMIDIAssignableControl* target, const UserIO_MessageData* message,
                  uint32_t keys, bool reversed, int deadZone, int minPad, int maxPad, int ticks, int steps);
    ParameterTables* GetParameterTables(int channel);
    EntryTables* ModifierTables(int modifier) { return m_modifierTables[modifier].get(); }
    // Saving: which table an entry is written from.
    enum { kWritePlain, kWriteRPN, kWriteNRPN, kWriteDoubleClick };
    void WriteControl(CMIDIMappingWriter& writer, const MIDIInputAssignment& entry, int channel, int eventType,
                      int number, int table, const char* modifierName);
    // Every entry of every table, with the modifier it belongs to (-1 plain).
    template <typename Visit>
    void ForEachEntry(Visit visit);

    int m_deviceId;
    CWideString m_deviceName;
    CLock m_tableLock;
    std::unique_ptr<EntryTables> m_plain;
    std::unique_ptr<ParameterTables> m_parameters[kMIDIChannelCount];
    int m_modifierCount = 0;
    MIDIModifier m_modifiers[kMIDIMaxModifiers];
    std::unique_ptr<EntryTables> m_modifierTables[kMIDIMaxModifiers];

    // The last messages received (written on the receive thread under the table lock).
    MIDIMessageRecord m_lastMessage;
    MIDIMessageRecord m_lastNote;
    MIDIMessageRecord m_lastControlChange;

    // Learn state.
    std::atomic<CGUIMIDIAssignableControl*> m_learnTarget{nullptr};
    std::atomic<bool> m_learnArmed{false};
    std::atomic<uint32_t> m_learnKeys{0};
    std::atomic<int> m_learnLastValue{-1};
    std::atomic<uint32_t> m_learnLastTime{0};
    std::atomic<bool> m_learnIdle{true};
    std::atomic<uint64_t> m_learnCapture{0};  // channel, status nibble, number packed

    bool m_editable = true;
    bool m_learnable = true;
    bool m_native = false;
    bool m_mappingLoaded = false;

    std::mutex m_learnPassLock;
    std::vector<std::pair<int, int>> m_learnPass;

    MIDIPacketRecord m_sysexCapture;
    std::atomic<bool> m_sysexArmed{false};
    std::atomic<bool> m_sysexCaptured{false};
};

template <typename Visit>
inline void CMIDIInputManager::ForEachEntry(Visit visit)
{
    auto tables = [&](EntryTables& t, int modifier) {
        for (auto& channel : t.entries)
            for (auto& type : channel)
                for (MIDIInputAssignment& entry : type)
                    visit(entry, modifier);
        for (MIDIInputAssignment& entry : t.pitch)
            visit(entry, modifier);
        for (auto& channel : t.doubleClick)
            for (MIDIInputAssignment& entry : channel)
                visit(entry, modifier);
    };
    tables(*m_plain, -1);
    for (auto& parameters : m_parameters)
        if (parameters) {
            for (MIDIInputAssignment& entry : parameters->rpn)
                visit(entry, -1);
            for (MIDIInputAssignment& entry : parameters->nrpn)
                visit(entry, -1);
        }
    for (int i = 0; i < m_modifierCount; ++i)
        if (m_modifierTables[i])
            tables(*m_modifierTables[i], i);
}

// A controller whose own protocol keeps most of it away from learn: while learn is armed, only packets
// whose first message is a learn-pass pair are taken (learned or dispatched); the rest is dropped.
class CMIDINativeInputManager : public CMIDIInputManager {
public:
    CMIDINativeInputManager(int deviceId, const char16_t* deviceName);
    void HandlePacket(const MIDIPacketRecord& packet) override;
};

// Denon HCX-protocol hardware: every short message arrives on channel 1 or 2 (the channel keeps only
// its lowest bit).
class CMIDIInputManagerHCX : public CMIDIInputManager {
public:
    using CMIDIInputManager::CMIDIInputManager;
    void HandlePacket(const MIDIPacketRecord& packet) override;
};
