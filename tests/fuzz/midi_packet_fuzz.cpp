// libFuzzer target: a stream of raw MIDI packets of any content through an input manager whose mapping
// uses every decoding (14-bit pairs, relative encoders, dead zones, pads, modifiers, double clicks).
// The first byte of each chunk gives its length; each chunk goes in as a packet and, as a source's raw
// bytes, through a byte parser; nothing may crash, hang or read past a packet.

#include "bus/message_dispatcher.h"
#include "midi/midi_input_manager.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const char* const kMapping = R"(<midi>
  <Modifier name="shift" channel="1" control="16"/>
  <Modifier name="lock" channel="1" control="17" type="Toggle"/>
  <Control channel="1" event_type="Note On" control="60" userio_event="kPlay"/>
  <Control channel="1" event_type="Note On" control="60" control_type="Double Click" userio_event="kCue"/>
  <Control channel="1" event_type="Note On" control="60" on_modifier="shift lock" userio_event="kCue"/>
  <Control channel="1" event_type="Control Change" control="1" complement_control="33" userio_event="kCrossfader" deadzone="100"/>
  <Control channel="1" event_type="Control Change" control="7" userio_event="kCrossfader" min_pad="5" max_pad="9" reversed="true"/>
  <Control channel="1" event_type="Control Change" control="20" data_type="Relative 2's Complement" relative_resolution="3:2" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="21" data_type="Wrapped" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="22" data_type="Relative Signed Bit" userio_event="kCrossfader" on_modifier="shift"/>
  <Control channel="1" event_type="Control Change" control="23" data_type="Relative Binary Offset" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="24" data_type="Relative OnOff" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Control Change" control="25" data_type="Absolute 7" deadzone="200" userio_event="kCrossfader"/>
  <Control channel="1" event_type="Pitch Wheel" userio_event="kCrossfader" max_pad="20000"/>
</midi>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CMIDIInputManager* manager = [] {
        gMessageDispatcher = new CMessageDispatcher;
        auto* created = new CMIDIInputManager(1, u"Fuzz");
        created->LoadMappingText(kMapping);
        created->ArmSysexCapture(true);
        return created;
    }();
    CMIDIByteParser parser;
    size_t at = 0;
    while (at < size) {
        MIDIPacketRecord packet;
        const size_t wanted = data[at++];
        const size_t length = std::min({wanted, size - at, size_t(kMIDIPacketCapacity)});
        std::copy(data + at, data + at + length, packet.data);
        packet.length = uint32_t(wanted <= kMIDIPacketCapacity ? wanted : length);
        if (packet.length > length)
            packet.length = uint32_t(length);
        at += length;
        manager->HandlePacket(packet);
        std::vector<MIDIPacketRecord> records;
        parser.Read(data + at - length, length, 0, &records);
        for (const MIDIPacketRecord& record : records)
            manager->HandlePacket(record);
        if (manager->IsSysexCaptured()) {
            manager->TakeSysexCapture();
            manager->ArmSysexCapture(true);
        }
    }
    gMessageDispatcher->Clear();
    return 0;
}
