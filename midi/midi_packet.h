#pragma once
// The unit in which MIDI bytes travel in and out of the MIDI layer, and the names the mapping documents
// give to event types and keyboard modifiers.
// Thread: plain values, copied by value.

#include <cstdint>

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

// The number of bytes of a channel message whose status byte is `status` (3, or 2 for Program Change
// and Channel Pressure); 0 for a byte that is no channel status.
int MIDIChannelMessageLength(uint8_t status);
