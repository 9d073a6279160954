#pragma once
// The output side of one controller. CMIDIOutMessageMap keeps, for one skin widget (through its
// CMIDIOutCapableControl) or one user-output property (output id, deck set, deck, property), the MIDI
// bytes of each of the seven output states, follows the widget's state or the property's value, and
// decides when its bytes must be sent (changes, blinking, value states, LED bars, smoothing, resend
// periods). CMIDIOutputManager holds the maps built from the output part of the mapping document and a
// queue of raw messages, and flushes them: at most "amount" maps per flush, then the whole raw queue.
// Everything that leaves is split into single, valid messages (a status byte and data bytes below
// 0x80 of the status's length, Program Change and Channel Pressure as two bytes, a system-exclusive
// message from 0xF0 to its 0xF7); anything else is dropped.
//
// Thread: maps are built on the main thread; OnOutput (user-output values) and the control-changed
// message run on the main thread; Flush and Stop on the housekeeping thread; raw messages are queued
// from any thread. The map lock (the manager's) guards the maps and their buffers everywhere; the raw
// queue has its own lock, taken inside the map lock.

#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_manager.h"
#include "foundation/lock.h"
#include "foundation/wide_string.h"
#include "midi/midi_packet.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CMIDIOutCapableControl;
class CMIDIOutputManager;
class TiXmlDocument;
class TiXmlElement;

inline constexpr int kMIDIOutputStateCount = 7;

// How a user-output value becomes a state.
enum MIDIOutputType : int {
    kMIDIOutputOnOff = 0,
    kMIDIOutputCCValue = 2,
    kMIDIOutputCCIntValue = 3,
    kMIDIOutputMultiValue = 4,
};

class CMIDIOutMessageMap : public CUserOutputView {
public:
    // `lock` is the owning manager's map lock.
    explicit CMIDIOutMessageMap(CLock* lock);
    ~CMIDIOutMessageMap() override;

    // Thread: main (the bus's publication). Takes the lock.
    void OnOutput(UserIO_MessageData* record) override;

    // The calls below expect the map lock held.
    void SetControl(CMIDIOutCapableControl* control) { m_control = control; }
    CMIDIOutCapableControl* GetControl() const { return m_control; }
    // Appends a message (3 bytes) to a state's bytes ("MultiValue": one LED more).
    void AddStateMessage(int state, const uint8_t message[3]);
    // The state's bytes, or null when the document gave none.
    const MIDIPacketRecord* GetStateBuffer(int state) const;
    void SetState(int state);
    int GetState() const { return m_state; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool IsDirty() const { return m_dirty; }
    bool NeedsSend();
    // The bytes to send now, or null.
    const MIDIPacketRecord* BuildMessage();
    void SetMinValue(int value) { m_minValue = value; }
    void SetMaxValue(int value) { m_maxValue = value; }
    void SetFlashingDelay(int ms) { m_flashingDelay = ms; }
    void SetUpdatePeriod(int ms) { m_updatePeriod = ms; }
    void SetSmoothing(bool on) { m_smoothing = on; }
    int GetOutputType() const { return m_outputType; }
    int GetLEDCount() const { return m_ledCount; }
    void SetDeckAddress(int outputId, int deck, int deckSet);
    // The lights-off bytes: the "Off" bytes, else the value bytes with every value 0.
    bool BuildOffMessage(MIDIPacketRecord* out);

private:
    // The value a value state's message `index` should carry now.
    int TargetValue(int index);
    bool UpdatePeriodElapsed(uint32_t now) const;
    static int Smooth(int current, int target);

    CLock* m_lock;
    CMIDIOutCapableControl* m_control = nullptr;
    std::unique_ptr<MIDIPacketRecord> m_states[kMIDIOutputStateCount];
    MIDIPacketRecord m_multiOut;
    int m_state = 1;
    bool m_dirty = true;
    bool m_smoothing = false;
    int m_updatePeriod = -1;
    int m_ledCount = 0;
    int m_minValue = 0;
    int m_maxValue = 127;
    int m_flashPhase = 1;
    int m_flashingDelay = 500;
    int m_outputType = kMIDIOutputOnOff;
    int m_value = 0;
    // Where the map is registered on the bus (output id -1: a widget's map).
    int m_busOutputId = -1;
    int m_busDeck = 0;
    int m_busDeckSet = 0;
    friend class CMIDIOutputManager;
};

class CMIDIDisplayManager;

// Fills `out` with one 3-byte message of status nibble `typeNibble` (0x8 note off .. 0xE pitch wheel)
// on channel 1..16, time 0; the data bytes are held to 0..127. The display managers build their
// records with it.
void MakeShortMessage(MIDIPacketRecord* out, int channel, int typeNibble, int data1, int data2);

class CMIDIOutputManager : public CMessageReceiver {
public:
    CMIDIOutputManager(int deviceId, const char16_t* deviceName);
    // Unregisters from the buses and frees the maps and queued records.
    ~CMIDIOutputManager() override;

    // kMIDIOutCapableControlChanged: the control's map takes its state. Returns: true for that id.
    bool Receive(int message, intptr_t value, void* sender) override;

    // The output part of a mapping document (main thread).
    void LoadOutputMappingText(const char* utf8);
    void LoadOutputMappingDocument(const TiXmlDocument& document);
    // "<support>/MIDI/<name>" (the name as given, extension included). Returns: whether it loaded.
    bool LoadOutputMappingFile(const char16_t* name);
    // Adds one state message to the map of `control`, of `record`'s property, or (neither) a new
    // free-standing map that stays lit. Returns: the map.
    CMIDIOutMessageMap* AddOutput(CMIDIOutCapableControl* control, int state, const uint8_t message[3], int minValue,
                                  int maxValue, int flashingDelay, int updatePeriod, bool smoothing,
                                  const UserIO_MessageData* record);

    void OnControlOutputChanged(CMIDIOutCapableControl* control);
    // Copies the bytes of the control's current state. Returns: false when it has none.
    bool GetControlOutputBytes(CMIDIOutCapableControl* control, MIDIPacketRecord* out);

    // The display manager recomputes its messages when its display interval has passed (the MIDI
    // manager's output tick calls it before each flush).
    virtual void Tick();
    // Sends what changed (at most the per-flush amount of maps), then the raw queue, then what the
    // display manager has left within the budget.
    void Flush();
    // Flushes until no map needs sending.
    void Drain();
    int CountPendingOutputs();
    // Lights off: every map's "Off" bytes (or its values at 0) and the raw queue go out.
    virtual void Stop();
    // Every map dirty, so the whole state goes out at the next flush.
    virtual void Start();
    virtual bool IsDeviceReady() { return true; }
    // Takes over the controller's display manager (replacing any): it is updated at the display
    // interval before each flush, sends within the budget the lamps leave, and hears Start and Stop.
    void SetDisplayManager(std::unique_ptr<CMIDIDisplayManager> display);
    CMIDIDisplayManager* GetDisplayManager() const { return m_display.get(); }
    // The display manager's way out: its records go out like the lamp messages (not taken over).
    void SendDisplayMessages(const std::vector<const MIDIPacketRecord*>& packets) { SendMessages(packets); }
    // Appends raw bytes (at most one record) for the next flush. Returns: false when they do not fit.
    bool QueueRawMessage(const uint8_t* bytes, uint32_t length);
    void SetPaused(bool paused) { m_paused.store(paused, std::memory_order_relaxed); }
    void MarkAllDirty();

    int GetDeviceId() const { return m_deviceId; }
    const CWideString& GetDeviceName() const { return m_deviceName; }
    int GetOutputInterval() const { return m_outputInterval.load(std::memory_order_relaxed); }
    void SetOutputInterval(int ms) { m_outputInterval.store(ms, std::memory_order_relaxed); }
    int GetDisplayInterval() const { return m_displayInterval.load(std::memory_order_relaxed); }
    void SetDisplayInterval(int ms) { m_displayInterval.store(ms, std::memory_order_relaxed); }
    uint32_t GetLastFlushTime() const { return m_lastFlush.load(std::memory_order_relaxed); }
    // How many hand-overs to the device failed (no hardware link, or the link refused the messages).
    uint32_t GetSendFailures() const { return m_sendFailures.load(std::memory_order_relaxed); }
    void SetLastFlushTime(uint32_t ms) { m_lastFlush.store(ms, std::memory_order_relaxed); }
    // When the display manager last recomputed its messages (Tick).
    uint32_t GetLastDisplayTime() const { return m_lastDisplayTime.load(std::memory_order_relaxed); }
    void SetLastDisplayTime(uint32_t ms) { m_lastDisplayTime.store(ms, std::memory_order_relaxed); }
    int GetMessagesPerFlush() const { return m_messagesPerFlush.load(std::memory_order_relaxed); }
    void SetMessagesPerFlush(int count) { m_messagesPerFlush.store(count, std::memory_order_relaxed); }
    bool IsActive() const { return m_active.load(std::memory_order_relaxed); }
    int GetMapCount();

    // Fills a 3-byte message of event type `typeIndex` (0 "Note Off" .. 6 "Pitch Wheel") on channel
    // 1..16. Returns: false for "Channel Pressure" and other indexes.
    static bool BuildShortMessage(MIDIPacketRecord* out, int typeIndex, int channel, int data1, int data2);
    // Splits `packet` into single valid messages, appended to `out`; invalid bytes are dropped.
    static void SplitMessages(const MIDIPacketRecord& packet, std::vector<MIDIPacketRecord>* out);

protected:
    // Hands the packets, one message each, to the hardware link (dropped without one).
    virtual void SendMessages(const std::vector<const MIDIPacketRecord*>& packets);

private:
    void ParseOutputElement(const TiXmlElement* element, CMIDIOutCapableControl* control,
                            const UserIO_MessageData* record);
    CMIDIOutMessageMap*& ReceiverSlot(int outputId, int deckSet, int deck);
    // Sends and empties the raw queue; the map lock is held.
    void SendRawQueue();

    int m_deviceId;
    CWideString m_deviceName;
    CLock m_mapLock;
    std::vector<std::unique_ptr<CMIDIOutMessageMap>> m_maps;
    std::vector<CMIDIOutMessageMap*> m_receivers;  // [output id][deck set offset + deck]
    std::mutex m_rawLock;
    std::vector<MIDIPacketRecord> m_rawQueue;
    bool m_registeredForControls = false;
    std::atomic<int> m_outputInterval{0};
    std::atomic<uint32_t> m_lastFlush;
    std::atomic<int> m_messagesPerFlush{100};
    std::atomic<uint32_t> m_sendFailures{0};
    std::atomic<int> m_displayInterval{0};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_active{true};
    std::unique_ptr<CMIDIDisplayManager> m_display;
    std::atomic<uint32_t> m_lastDisplayTime{0};
    bool m_displayUpdated = false;
};
