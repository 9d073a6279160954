// libFuzzer target: a MIDI mapping document of any content loaded into an input manager. Any input must
// load or be refused without a crash or hang, and what the manager writes back must read back to the
// same text. Packets through the loaded tables, and again after clearing them, must not reach freed
// entries.

#include "bus/message_dispatcher.h"
#include "gui/gui_midi_assignable_control.h"
#include "gui/layout_manager.h"
#include "midi/midi_input_manager.h"

#include <cstdint>
#include <memory>
#include <string>

namespace {

class FuzzControl : public CGUIMIDIAssignableControl {
public:
    explicit FuzzControl(const char16_t* name) { SetName(name); }
    void MIDIInput(float, uint32_t, const MIDIMessageRecord*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CGUILayoutManager* layout = [] {
        gMessageDispatcher = new CMessageDispatcher;
        auto* manager = new CGUILayoutManager(CBigRect(0, 0, 640, 400));
        for (const char16_t* name : {u"A", u"B", u"Knob"})
            manager->RegisterElement(new FuzzControl(name));
        gLayoutManager = manager;
        return manager;
    }();
    (void)layout;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string written;
    {
        auto manager = std::make_unique<CMIDIInputManager>(1, u"Fuzz");
        manager->LoadMappingText(text.c_str());
        written = manager->BuildMappingText();
        auto feed = [&] {
            for (int status : {0x90, 0x80, 0xB0, 0xE0})
                for (int number = 0; number < 128; number += 3) {
                    MIDIPacketRecord packet;
                    packet.data[0] = uint8_t(status);
                    packet.data[1] = uint8_t(number);
                    packet.data[2] = uint8_t(number * 7 & 127);
                    packet.length = 3;
                    manager->HandlePacket(packet);
                }
        };
        feed();
        manager->ClearAssignments();
        feed();
    }
    {
        auto manager = std::make_unique<CMIDIInputManager>(2, u"Fuzz again");
        manager->LoadMappingText(written.c_str());
        if (manager->BuildMappingText() != written)
            __builtin_trap();  // a written mapping must read back whole
    }
    gMessageDispatcher->Clear();
    return 0;
}
