#pragma once
// The unit in which MIDI bytes travel in and out of the MIDI layer, and the names the mapping documents
// give to event types and keyboard modifiers.
// Thread: plain values, copied by value.

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int kMIDIPacketCapacity = 512;

// One or more whole MIDI messages: a short-message packet holds 3-byte messages (a Program Change or
// Channel Pressure 2), a system-exclusive packet one message from 0xF0 to 0xF7.
struct MIDIPacketRecord {
    uint32_t time = 0;    // milliseconds (GetMilliseconds); on output the time of the last send
    uint32_t length = 0;  // bytes used, at most kMIDIPacketCapacity
    uint8_t data[kMIDIPacketCapacity] = {};

    // Appends `count` bytes. Returns: false (and appends nothing) when they do not fit.
    bool Append(const uint8_t* bytes, uint32_t count);
};

// Event types by index: 0 "Note Off" ... 6 "Pitch Wheel"; the status nibble of index i is 0x8 + i.
inline constexpr int kMIDIEventTypeCount = 7;
inline constexpr int kMIDINoteOffType = 0;
inline constexpr int kMIDINoteOnType = 1;
inline constexpr int kMIDIAftertouchType = 2;
inline constexpr int kMIDIControlChangeType = 3;
inline constexpr int kMIDIProgramChangeType = 4;
inline constexpr int kMIDIChannelPressureType = 5;
inline constexpr int kMIDIPitchWheelType = 6;

// Returns: the name of event type `index`, or null outside 0..6.
const char* MIDIEventTypeName(int index);
// Returns: the index of an event type name, or -1 (also for null).
int MIDIEventTypeFromName(const char* name);

// Keyboard modifiers an assignment may require.
inline constexpr uint32_t kMIDIKeyShift = 0x200;
inline constexpr uint32_t kMIDIKeyAlt = 0x800;
inline constexpr uint32_t kMIDIKeyCtrl = 0x1000;
inline constexpr uint32_t kMIDIKeyCtrlAlt = 0x1800;

// "ctrl", "alt", "shift", "alt+ctrl". Returns: false for any other name (null is no key, flags 0).
bool MIDIKeyFlagsFromName(const char* name, uint32_t* flags);
// The written name: "alt+ctrl" when both bits of 0x1800 are set, else the first of "ctrl", "shift",
// "alt" whose bit is set. Returns: null for flags without any of them.
const char* MIDIKeyFlagsName(uint32_t flags);
// The key flags a mapping document keeps of `flags`: those of the name MIDIKeyFlagsName writes (0 when
// it writes none). Learned assignments keep only these, so that they read back as they were made.
uint32_t MIDIWrittenKeyFlags(uint32_t flags);

// The number of bytes of a channel message whose status byte is `status` (3, or 2 for Program Change
// and Channel Pressure); 0 for a byte that is no channel status.
int MIDIChannelMessageLength(uint8_t status);

// Reads one source's raw byte stream into whole messages, the way a MIDI receiver must, so that no byte
// sequence can leave the source unheard:
// - a real-time byte (0xF8 to 0xFF) is dropped wherever it stands, even inside another message;
// - a system-exclusive message runs from 0xF0 to 0xF7; any other status byte ends it too, and a
//   message ended so (or longer than a record) is dropped whole while the new status byte is read;
// - a system common message (0xF1 to 0xF6) is skipped with its data bytes; a lone 0xF7 is dropped;
// - channel messages keep their status for the messages that follow without one (running status);
//   a data byte without any status is dropped.
// The state carries over from one Read to the next (a message may arrive in pieces).
// Thread: one reader at a time.
class CMIDIByteParser {
public:
    // Appends to `out`, in arrival order, the records of the messages completed by `bytes`: channel
    // messages gathered as whole 3-byte messages (a 2-byte message gets a third byte of 0), each
    // system-exclusive message in a record of its own from 0xF0 to 0xF7. Every record has time `time`.
    void Read(const uint8_t* bytes, size_t length, uint32_t time, std::vector<MIDIPacketRecord>* out);
    // Forgets any message begun and the running status.
    void Reset();
    bool IsInSysex() const { return m_inSysex; }

private:
    void EndSysex();
    void FlushShort(std::vector<MIDIPacketRecord>* out);

    MIDIPacketRecord m_short;  // channel messages completed in this Read
    MIDIPacketRecord m_sysex;  // the system-exclusive message being gathered
    bool m_inSysex = false;
    bool m_sysexTooLong = false;
    uint8_t m_status = 0;  // running status of channel messages, 0 for none
    uint8_t m_data[2] = {};
    int m_have = 0;  // data bytes of the current channel message so far
    int m_skip = 0;  // data bytes of a system common message still to skip
};
