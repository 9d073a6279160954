// The MIDI receive thread against the main thread: packets keep arriving while mappings load, learn
// assigns and assignments are cleared (messages that meet the busy tables are dropped, never waited
// for), and output values are published while the housekeeping thread flushes.

#include "tests/midi/midi_test_support.h"

#include "midi/midi_input_manager.h"
#include "midi/midi_output_manager.h"

#include <thread>

using namespace miditest;

namespace {

class MIDIConcurrencyTest : public MIDITest {};

TEST_F(MIDIConcurrencyTest, ReceiveThreadRunsWhileTheMainThreadEditsTheMapping)
{
    FakeControl* knob = AddControl(u"Knob");
    FakeControl* button = AddControl(u"Button");
    auto manager = std::make_unique<CMIDIInputManager>(1, u"Test Controller");
    // The knob pairs control 1 with complement control 33, the button answers only while the shift
    // note 16 is held, and the last row has no control name but raises a user event. Together they
    // take the receiver through different kinds of table entry.
    const char* mapping = R"(<midi><Modifier name="shift" channel="1" control="16"/>
        <Control name="Knob" channel="1" event_type="Control Change" control="1" complement_control="33"/>
        <Control name="Button" channel="1" event_type="Note On" control="60" on_modifier="shift"/>
        <Control channel="1" event_type="Control Change" control="20" data_type="Wrapped" userio_event="kCrossfader"/></midi>)";
    manager->LoadMappingText(mapping);
    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::thread receiver([&] {
        // One cycle sends both halves of the knob's value, shift down, the button pressed under
        // it, shift up before the button's release, and two values for the wrapped control.
        const MIDIPacketRecord packets[] = {Packet({0xB0, 1, 3}),    Packet({0xB0, 33, 4}),  Packet({0x90, 16, 127}),
                                            Packet({0x90, 60, 127}), Packet({0x90, 16, 0}),  Packet({0x80, 60, 0}),
                                            Packet({0xB0, 20, 5}),   Packet({0xB0, 20, 120})};
        // Runs until told to stop, but for no fewer than 2000 packets, or 250 cycles, even if the
        // main thread finishes first. The count checked at the end depends on this.
        for (int i = 0; !stop.load() || i < 2000; ++i) {
            manager->HandlePacket(packets[i % 8]);
            handled.fetch_add(1);
        }
    });
    for (int round = 0; round < 30; ++round) {
        // While learn is armed, a packet from the other thread may be assigned to the knob at any
        // moment.
        manager->ArmLearn(knob, 0x1000);
        manager->Assign(button, 0, 0, 0x9, 70, false);
        manager->DisarmLearn();
        manager->ClearAssignments();
        // Loading comes after clearing, so each round ends with the full mapping and anything
        // learned or assigned in it is gone.
        manager->LoadMappingText(mapping);
        DeliverQueuedMessages();
    }
    stop = true;
    receiver.join();
    EXPECT_GE(handled.load(), 2000);
    // Read only after the join, when no other thread uses the table. Channel 1 in the mapping text
    // is index 0 here.
    EXPECT_EQ(manager->GetEntry(0, kMIDIControlChangeType, 1)->target, knob);
}

TEST_F(MIDIConcurrencyTest, HousekeepingFlushesWhileValuesArePublished)
{
    auto output = std::make_unique<CMIDIOutputManager>(2, u"Test Controller");
    FakeControl* lamp = AddControl(u"Lamp");
    output->LoadOutputMappingText(R"(<midi>
        <Output name="Lamp"><On event_type="Note On" channel="1" control="1" value="127"/><Off event_type="Note On" channel="1" control="1" value="0"/></Output>
        <Output userio_event="kCrossfader" deck_id="0"><CCValue event_type="Control Change" channel="1" control="7" value="0" smoothing="1"/></Output></midi>)");
    // Registered for as long as it lives. It is declared after the output manager, so it is
    // destroyed, and unregistered, first.
    class Publisher : public CUserOutputController {
    public:
        Publisher() : CUserOutputController(kDefaultDecks, nullptr)
        {
            RegisterUserOutputController(kCrossfader, this, 0, kDefaultDecks);
        }
        ~Publisher() override { UnregisterUserOutputController(kCrossfader, this, 0, kDefaultDecks); }
        UserIO_MessageData* GetOutput(UserIO_MessageData* working, int id, int deck, int property) override
        {
            return SetUserIOFloatMessage(working, id, kDefaultDecks, deck, value, property);
        }
        // A plain float: the loop below sets it on the same thread that calls PublishOutputs.
        float value = 0.0f;
    } publisher;
    hooks.whileSaving = nullptr;
    std::atomic<bool> stop{false};
    std::thread housekeeping([&] {
        while (!stop.load()) {
            output->Flush();
            // The buffer lasts for one pass of the loop only, so the queue must not keep a pointer
            // to it.
            uint8_t sysex[] = {0xF0, 0x01, 0xF7};
            output->QueueRawMessage(sysex, sizeof sysex);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 500; ++i) {
        // The value runs from 0.00 to 0.99 while the lamp cycles through states 0, 1 and 2; at i =
        // 205 they are 0.05 and 1.
        publisher.value = float(i % 100) / 100.0f;
        lamp->SetOutputState(i % 3);
        output->OnControlOutputChanged(lamp);
        gUserIOManager->PublishOutputs();
    }
    stop = true;
    // Joined before Stop, so no flush or raw message from this thread can overlap it, and before
    // the locals the thread refers to go away.
    housekeeping.join();
    output->Stop();
}

}  // namespace
