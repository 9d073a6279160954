#include "midi/midi_packet.h"

#include <cstring>

bool MIDIPacketRecord::Append(const uint8_t* bytes, uint32_t count)
{
    if (count > kMIDIPacketCapacity - length)
        return false;
    std::memcpy(data + length, bytes, count);
    length += count;
    return true;
}

namespace {
const char* const kEventTypeNames[kMIDIEventTypeCount] = {
    "Note Off", "Note On", "Aftertouch", "Control Change", "Program Change", "Channel Pressure", "Pitch Wheel"};
}

const char* MIDIEventTypeName(int index)
{
    return index >= 0 && index < kMIDIEventTypeCount ? kEventTypeNames[index] : nullptr;
}

int MIDIEventTypeFromName(const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < kMIDIEventTypeCount; ++i)
        if (std::strcmp(name, kEventTypeNames[i]) == 0)
            return i;
    return -1;
}

bool MIDIKeyFlagsFromName(const char* name, uint32_t* flags)
{
    if (!name) {
        *flags = 0;
        return true;
    }
    struct Key {
        const char* name;
        uint32_t flags;
    };
    static const Key kKeys[] = {
        {"alt+ctrl", kMIDIKeyCtrlAlt}, {"ctrl", kMIDIKeyCtrl}, {"shift", kMIDIKeyShift}, {"alt", kMIDIKeyAlt}};
    for (const Key& key : kKeys)
        if (std::strcmp(name, key.name) == 0) {
            *flags = key.flags;
            return true;
        }
    return false;
}

const char* MIDIKeyFlagsName(uint32_t flags)
{
    if ((flags & kMIDIKeyCtrlAlt) == kMIDIKeyCtrlAlt)
        return "alt+ctrl";
    if (flags & kMIDIKeyCtrl)
        return "ctrl";
    if (flags & kMIDIKeyShift)
        return "shift";
    if (flags & kMIDIKeyAlt)
        return "alt";
    return nullptr;
}

int MIDIChannelMessageLength(uint8_t status)
{
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 3;
    case 0xC:
    case 0xD:
        return 2;
    default:
        return 0;
    }
}
