/*
 * Packs raw MIDI bytes into bounded records, and translates event types and modifier flags to and
 * from their written names. In the parser, Read takes one byte at a time: a status byte sets the
 * state, and the data bytes after it go to the open system-exclusive record, the skip count or the
 * current channel message. Channel messages collect in m_short, which is flushed before a
 * system-exclusive record goes out and at the end of each Read, so records keep arrival order.
 */
#include "midi/midi_packet.h"

#include <cstring>

bool MIDIPacketRecord::Append(const uint8_t* bytes, uint32_t count)
{
    // Subtracting avoids the wrap that length + count could suffer with a huge count; it relies on
    // length never exceeding the capacity. At length 510 a count of 3 is refused, since 2 bytes
    // are left.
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

uint32_t MIDIWrittenKeyFlags(uint32_t flags)
{
    // Going through the name and back drops what one name cannot carry: 0x1200 (ctrl and shift) is
    // written "ctrl" and comes back as 0x1000.
    uint32_t written = 0;
    MIDIKeyFlagsFromName(MIDIKeyFlagsName(flags), &written);
    return written;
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

void CMIDIByteParser::Reset()
{
    m_short.length = 0;
    m_sysex.length = 0;
    m_inSysex = false;
    m_sysexTooLong = false;
    m_status = 0;
    m_have = 0;
    m_skip = 0;
}

void CMIDIByteParser::EndSysex()
{
    m_inSysex = false;
    m_sysexTooLong = false;
    m_sysex.length = 0;
}

void CMIDIByteParser::FlushShort(std::vector<MIDIPacketRecord>* out)
{
    if (m_short.length == 0)
        return;
    out->push_back(m_short);
    m_short.length = 0;
}

void CMIDIByteParser::Read(const uint8_t* bytes, size_t length, uint32_t time, std::vector<MIDIPacketRecord>* out)
{
    m_short.time = time;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = bytes[i];
        if (b >= 0xF8)
            continue;  // real time: belongs to no message
        if (b == 0xF7) {
            // The closing 0xF7 needs room as well: with 512 bytes already gathered, Append fails
            // and the whole message is dropped.
            if (m_inSysex && !m_sysexTooLong && m_sysex.Append(&b, 1)) {
                // Channel messages completed earlier go out first, or this record would overtake
                // them.
                FlushShort(out);
                m_sysex.time = time;
                out->push_back(m_sysex);
            }
            EndSysex();
            m_status = 0;
            m_skip = 0;
            continue;
        }
        if (b >= 0x80) {
            // Any other status byte ends a system-exclusive message left open: it is dropped.
            EndSysex();
            m_have = 0;
            m_skip = 0;
            if (b == 0xF0) {
                m_status = 0;
                m_inSysex = true;
                m_sysex.Append(&b, 1);
            } else if (b > 0xF0) {
                m_status = 0;
                m_skip = b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
            } else {
                m_status = b;
            }
            continue;
        }
        if (m_inSysex) {
            if (!m_sysexTooLong && !m_sysex.Append(&b, 1))
                m_sysexTooLong = true;
            continue;
        }
        if (m_skip > 0) {
            --m_skip;
            continue;
        }
        if (m_status == 0)
            continue;  // a data byte without a status
        m_data[m_have++] = b;
        const int wanted = MIDIChannelMessageLength(m_status) - 1;
        if (m_have < wanted)
            continue;
        // Only the count restarts; m_status stays for running status. The bytes 90 3C 40 3E 40
        // thus give two messages, 90 3C 40 and 90 3E 40.
        m_have = 0;
        // 170 messages fill 510 of the 512 bytes; the 171st opens a new record, so no message is
        // split between two.
        if (m_short.length + 3 > kMIDIPacketCapacity)
            FlushShort(out);
        const uint8_t message[3] = {m_status, m_data[0], uint8_t(wanted == 2 ? m_data[1] : 0)};
        m_short.Append(message, 3);
    }
    FlushShort(out);
}
