// The mapping document written back: save and load give the same tables and the same text, the written
// files are well-formed, and MIDI learn stores its assignment as "AUTO_SAVE".

#include "tests/midi/midi_test_support.h"
#include "tests/support/message_log.h"

#include "midi/midi_input_manager.h"

#include <filesystem>

using namespace miditest;

namespace {

// Drives a MIDI input manager with mapping text, raw MIDI bytes and direct assignments, then
// checks its lookup tables, the text it writes back, the fake widgets' state and the events they
// cause. The fixture registers its widgets before it builds the manager, because mapping elements
// refer to widgets by name. Learn depends on the shared clock gNow, so a test sets the time before
// it feeds a message or calls Run. Tests that need a second manager build it beside the fixture's
// own, over the same widgets.
class MIDIMappingTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        // The order fixes the indexes used with Control(): Knob 0, Fader 1, Button 2, Wheel 3,
        // Pair 4 and the odd name 5. That last name holds a quote, an ampersand, angle brackets,
        // an apostrophe and a tab, so it survives a save only if attribute values are escaped.
        for (const char16_t* name : {u"Knob", u"Fader", u"Button", u"Wheel", u"Pair", u"Odd \"&<name>'\t"})
            AddControl(name);
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Controller");
    }
    void TearDown() override
    {
        // The manager's entries point at the widgets, so it is destroyed before the base fixture
        // is torn down.
        manager.reset();
        MIDITest::TearDown();
    }
    // The bytes are raw MIDI: 0xB1, 1, 10 is a Control Change on the second channel, controller 1,
    // value 10. The low half of the status byte counts channels from zero.
    void Feed(std::initializer_list<int> bytes) { manager->HandlePacket(Packet(bytes)); }
    FakeControl* Control(int index) { return controls[index].get(); }
    std::unique_ptr<CMIDIInputManager> manager;
};

// Channels count from one in this text and from zero in the calls below, so channel="3" is looked
// up as GetEntry(2, ...). Between them the elements cover plain, modifier, double-click, pitch
// wheel, paired and parameter entries, and the tests using this text rely on its numbers.
const char* const kRichMapping = R"(<midi>
  <Platter type="Vestax VCI-100"/>
  <Modifier name="shift" channel="1" control="16"/>
  <Modifier name="lock" channel="2" control="17" type="Toggle"/>
  <Control name="Knob" channel="1" event_type="Control Change" control="20" deadzone="6" min_pad="2" max_pad="3"/>
  <Control name="Knob" channel="1" event_type="Control Change" control="20" on_modifier="shift" key="ctrl"/>
  <Control name="Fader" channel="3" event_type="Control Change" control="7" data_type="Wrapped" relative_resolution="3:2" reversed="true"/>
  <Control name="Button" channel="1" event_type="Note On" control="60" key="alt+ctrl"/>
  <Control name="Button" channel="1" event_type="Note On" control="61" control_type="Double Click" key="shift"/>
  <Control name="Wheel" channel="4" event_type="Pitch Wheel"/>
  <Control name="Wheel" channel="4" event_type="Pitch Wheel" on_modifier="lock"/>
  <Control name="Pair" channel="5" event_type="Control Change" control="70" complement_control="71"/>
  <Control name="Pair" channel="6" event_type="Control Change" control="300" control_type="NRPN"/>
  <Control name="Pair" channel="6" event_type="Control Change" control="12" control_type="RPN" data_type="Relative OnOff"/>
  <Control name="Odd &quot;&amp;&lt;name&gt;'&#9;" channel="16" event_type="Control Change" control="127" data_type="Relative Binary Offset"/>
  <Control channel="1" event_type="Control Change" control="90" userio_event="kCrossfader"/>
</midi>)";

TEST_F(MIDIMappingTest, SavedMappingLoadsBackToTheSameTablesAndText)
{
    manager->LoadMappingText(kRichMapping);
    EXPECT_EQ(hooks.platterType, 1);
    const std::string path = temp / "saved.xml";
    ASSERT_TRUE(manager->SaveMapping(CWideString(path.c_str()).GetString()));
    EXPECT_TRUE(XmlLintAccepts(path));
    const std::string first = ReadText(path);

    // Reset so that the 1 expected below can only come from the second load.
    hooks.platterType = -1;
    CMIDIInputManager reloaded(2, u"Again");
    reloaded.LoadMappingText(first.c_str());
    EXPECT_EQ(hooks.platterType, 1);
    // Comparing whole strings also pins the order of elements and attributes, so the writer's
    // output must depend on the tables alone.
    EXPECT_EQ(reloaded.BuildMappingText(), first);

    // Spot checks of what came back.
    const MIDIInputAssignment* knob = reloaded.GetEntry(0, kMIDIControlChangeType, 20);
    // Two Knob elements share controller 20. The plain one is found here, while the one with
    // on_modifier is in the modifier's own table, checked at the end of this test.
    EXPECT_EQ(knob->target, Control(0));
    EXPECT_EQ(knob->deadZone, 6);
    EXPECT_EQ(knob->minPad, 2);
    EXPECT_EQ(knob->maxPad, 3);
    const MIDIInputAssignment* fader = reloaded.GetEntry(2, kMIDIControlChangeType, 7);
    EXPECT_EQ(fader->decodeKind, kMIDIDecodeWrapped);
    // The resolution is the quotient of the two numbers in the text: "3:2" gives 3 / 2 = 1.5.
    EXPECT_FLOAT_EQ(fader->resolution, 1.5f);
    EXPECT_TRUE(fader->reversed);
    // Key flags combine as bits: ctrl is 0x1000 and alt 0x800, so "alt+ctrl" reads back as 0x1800.
    EXPECT_EQ(reloaded.GetEntry(0, kMIDINoteOnType, 60)->keyFlags, 0x1800u);
    EXPECT_EQ(reloaded.GetDoubleClickEntry(0, 61)->target, Control(2));
    EXPECT_EQ(reloaded.GetPitchWheelEntry(3)->decodeKind, kMIDIDecodePitchWheel);
    // complement_control="71" makes two entries: 70 is the high half and its partner, the entry at
    // 71, decodes as the low half. The link must lead to the reloaded manager's own table entry,
    // hence the pointer comparison.
    const MIDIInputAssignment* high = reloaded.GetEntry(4, kMIDIControlChangeType, 70);
    ASSERT_NE(high->partner, nullptr);
    EXPECT_EQ(high->partner, reloaded.GetEntry(4, kMIDIControlChangeType, 71));
    EXPECT_EQ(high->partner->decodeKind, kMIDIDecodeLSB);
    // Parameter numbers can exceed the 127 of a plain controller, so they have a lookup of their
    // own. The flag selects the kind: true for NRPN, false for RPN.
    ASSERT_NE(reloaded.GetParameterEntry(5, true, 300), nullptr);
    EXPECT_EQ(reloaded.GetParameterEntry(5, true, 300)->target, Control(4));
    EXPECT_EQ(reloaded.GetParameterEntry(5, false, 12)->decodeKind, kMIDIDecodeRelativeOnOff);
    EXPECT_EQ(reloaded.GetEntry(15, kMIDIControlChangeType, 127)->target, Control(5));
    // Modifiers are numbered in document order, so "shift" is 0 and "lock" is 1.
    EXPECT_STREQ(reloaded.GetModifierName(1), "lock");
    EXPECT_EQ(reloaded.GetModifierEntry(0, 0, kMIDIControlChangeType, 20)->keyFlags, 0x1000u);
    // Entries that send a user-input event belong to the built-in mapping and are not written.
    EXPECT_FALSE(reloaded.GetEntry(0, kMIDIControlChangeType, 90)->HasTarget());
    EXPECT_EQ(first.find("kCrossfader"), std::string::npos);
}

// A saved mapping loaded over the mapping it was saved from (as a learned mapping is at start-up)
// redefines its modifiers instead of adding them again, and the toggle type it does not write stays.
TEST_F(MIDIMappingTest, ASavedMappingLoadedOverItsSourceKeepsOneOfEachModifier)
{
    manager->LoadMappingText(kRichMapping);
    const std::string saved = manager->BuildMappingText();
    // Loading does not clear the tables first. Modifiers must therefore be matched by name, or the
    // count below would be 4 instead of 2.
    manager->LoadMappingText(saved.c_str());
    EXPECT_EQ(manager->GetModifierCount(), 2);
    EXPECT_EQ(manager->BuildMappingText(), saved);
    // "lock" still toggles: pressed and released, it stays on.
    Feed({0x91, 17, 127});
    // Status 0x81 is the Note Off for the note pressed above. A modifier that is only held would
    // go off here.
    Feed({0x81, 17, 0});
    EXPECT_TRUE(manager->GetModifierState(manager->FindModifier("lock")));
    // Moved to another note by a later document, the modifier follows it.
    manager->LoadMappingText(R"(<midi><Modifier name="shift" channel="1" control="18"/></midi>)");
    EXPECT_EQ(manager->GetModifierCount(), 2);
    Feed({0x90, 18, 127});
    EXPECT_TRUE(manager->GetModifierState(manager->FindModifier("shift")));
}

TEST_F(MIDIMappingTest, ALearnedControllerIsWrittenAsItsControlElement)
{
    FakeControl* knob = Control(0);
    // The arguments after the widget are key flags, zero-based channel, message kind (the high
    // half of the status byte) and controller number. Channel 1 is therefore written as
    // channel="2", and 0xB as "Control Change".
    manager->Assign(knob, 0x1000, 1, 0xB, 1, false);
    const std::string text = manager->BuildMappingText();
    EXPECT_NE(
        text.find(
            R"(<Control name="Knob" channel="2" event_type="Control Change" data_type="Absolute 7" control="1" key="ctrl" />)"),
        std::string::npos)
        << text;
    // A manager that is not editable writes nothing.
    manager->SetEditable(false);
    EXPECT_FALSE(manager->SaveMapping(CWideString((temp / "x.xml").c_str()).GetString()));
    EXPECT_FALSE(std::filesystem::exists(temp / "x.xml"));
}

// Keys the file cannot name (here Caps Lock beside ctrl) are not kept: the pitch wheel learned with
// them is written as "ctrl", and asked about with the same keys, it is found.
TEST_F(MIDIMappingTest, APitchWheelLearnedWithCapsLockOnIsFoundWithTheSameKeys)
{
    FakeControl* knob = Control(0);
    const uint32_t keys = 0x1000 | 0x400;
    manager->Assign(knob, keys, 0, 0xE, 0, false);
    // The key attribute directly follows the event type because a pitch wheel has no controller
    // number to write.
    EXPECT_NE(manager->BuildMappingText().find(R"(event_type="Pitch Wheel" key="ctrl")"), std::string::npos);
    MIDIMessageRecord info;
    // The lookup gets the unreduced flags, Caps Lock bit included, so it has to drop the same bits
    // that were dropped when the assignment was stored.
    manager->GetAssignmentInfo(&info, knob, keys);
    EXPECT_EQ(info.kind, 0xE);
}

TEST_F(MIDIMappingTest, LearnTakesAKnobAfterTwoMessagesAndFiftyOneQuietMilliseconds)
{
    FakeControl* knob = Control(0);
    manager->ArmLearn(knob, 0x1000);
    gNow = 1000;
    Feed({0xB1, 1, 10});
    // The priority rises above zero only once learn has a candidate it could accept, which for a
    // control change takes a second message.
    EXPECT_LE(manager->GetPriority(gNow), 0.0f);  // one control change is not enough
    gNow = 1010;
    Feed({0xB1, 1, 11});
    EXPECT_GT(manager->GetPriority(gNow), 0.0f);
    EXPECT_TRUE(knob->inputs.empty());  // learn took the messages
    gNow = 1060;
    manager->Run();
    EXPECT_TRUE(manager->IsLearnArmed());  // 50 ms: still moving
    // The quiet time runs from the last message, at 1010, and must exceed 50: 1060 gives exactly
    // 50 and 1061 gives 51. Counted from the first message at 1000, learn would already have ended
    // at 1060.
    gNow = 1061;
    manager->Run();
    EXPECT_FALSE(manager->IsLearnArmed());
    const MIDIInputAssignment* entry = manager->GetEntry(1, kMIDIControlChangeType, 1);
    EXPECT_EQ(entry->target, knob);
    EXPECT_EQ(entry->keyFlags, 0x1000u);
    EXPECT_EQ(entry->decodeKind, kMIDIDecode7Bit);
    EXPECT_TRUE(knob->IsAssigned(0x1000));

    // Nothing here calls SaveMapping: completing the learn writes the preset by itself.
    const std::string autoSave = PresetFile("AUTO_SAVE");
    ASSERT_TRUE(std::filesystem::exists(autoSave));
    EXPECT_TRUE(XmlLintAccepts(autoSave));
    EXPECT_NE(ReadText(autoSave).find(
                  R"(channel="2" event_type="Control Change" data_type="Absolute 7" control="1" key="ctrl")"),
              std::string::npos);
    // The file loads back into a new manager (the widget gets its assignment again).
    CMIDIInputManager again(3, u"Again");
    EXPECT_TRUE(again.LoadMappingFile(u"AUTO_SAVE"));
    EXPECT_EQ(again.GetEntry(1, kMIDIControlChangeType, 1)->target, knob);
    EXPECT_EQ(again.BuildMappingText(), ReadText(autoSave));

    // After learn the knob is driven: Ctrl keys go with its value.
    Feed({0xB1, 1, 127});
    // The full value 127 arrives as 1.0. It is the only input, since the two messages used for
    // learning never reached the knob.
    EXPECT_EQ(knob->inputs, (std::vector<float>{1.0f}));
    EXPECT_EQ(knob->lastModifiers, 0x1000u);
}

TEST_F(MIDIMappingTest, InputArrivingWhileLearnSavesIsNotDropped)
{
    manager->LoadMappingText(
        R"(<midi><Control channel="1" event_type="Control Change" control="90" userio_event="kCrossfader"/></midi>)");
    UserIOCapture capture({kCrossfader});
    int fed = 0;
    // The hook runs in the middle of the save and calls back into the manager, standing in for a
    // message from another thread. If packets were refused during the write, the capture would
    // stay empty.
    hooks.whileSaving = [&] {
        ++fed;
        Feed({0xB0, 90, 42});  // the receive thread's message during the AUTO_SAVE write
    };
    manager->Assign(Control(2), 0, 0, 0x9, 36, false);
    // The lambda refers to locals of this test, so the hook is cleared before they go out of
    // scope.
    hooks.whileSaving = nullptr;
    ASSERT_EQ(fed, 1);
    EXPECT_EQ(capture.received, (std::vector<Received>{{kCrossfader, 0, 42, 127, false}}));
}

TEST_F(MIDIMappingTest, LearnTakesAButtonFromOneNote)
{
    FakeControl* button = Control(2);
    manager->ArmLearn(button, 0x1000);  // the base widget accepts notes only with Ctrl
    gNow = 5000;
    // A single note is enough, unlike a control change, but the quiet time still applies: 5051 is
    // 51 ms after the note.
    Feed({0x90, 36, 127});
    gNow = 5051;
    manager->Run();
    EXPECT_EQ(manager->GetEntry(0, kMIDINoteOnType, 36)->target, button);
}

TEST_F(MIDIMappingTest, ALearnedNoteKeepsSendingItsBuiltInEvent)
{
    manager->LoadMappingText(
        R"(<midi><Control channel="1" event_type="Note On" control="36" userio_event="kPlay"/></midi>)");
    FakeControl* button = Control(2);
    // The assignment adds a widget to an entry that already sends an event, and must leave that
    // event in place.
    manager->Assign(button, 0x1000, 0, 0x9, 36, false);
    EXPECT_EQ(manager->GetEntry(0, kMIDINoteOnType, 36)->target, button);
    UserIOCapture capture({kPlay});
    Feed({0x90, 36, 127});
    EXPECT_EQ(capture.received, (std::vector<Received>{{kPlay, 0, 127, 127, false}}));
    // With both a widget and an event on the entry, the note goes to the event alone.
    EXPECT_TRUE(button->inputs.empty());
}

TEST_F(MIDIMappingTest, AssigningTakesTheControlFromTheWidgetItDrove)
{
    FakeControl* knob = Control(0);
    FakeControl* fader = Control(1);
    manager->Assign(knob, 0, 0, 0xB, 5, false);
    // A widget holds one assignment for each set of keys, so this leaves controller 5 in place
    // instead of moving the knob to 6.
    manager->Assign(knob, 0x1000, 0, 0xB, 6, false);  // Ctrl keeps the plain assignment
    EXPECT_EQ(manager->FindEntry(knob, 0), manager->GetEntry(0, kMIDIControlChangeType, 5));
    EXPECT_EQ(manager->FindEntry(knob, 0x1000), manager->GetEntry(0, kMIDIControlChangeType, 6));
    // Controller 5 now drives the fader, which costs the knob its plain assignment only. The one
    // with Ctrl, on controller 6, is untouched.
    manager->Assign(fader, 0, 0, 0xB, 5, false);
    EXPECT_EQ(manager->GetEntry(0, kMIDIControlChangeType, 5)->target, fader);
    EXPECT_FALSE(knob->IsAssigned(0));
    EXPECT_TRUE(knob->IsAssigned(0x1000));
    MIDIMessageRecord info;
    manager->GetAssignmentInfo(&info, knob, 0x1000);
    EXPECT_EQ(info.kind, 0xB);
    EXPECT_EQ(info.data1, 6);
    manager->ToggleReversed(knob, 0x1000);
    EXPECT_TRUE(manager->GetEntry(0, kMIDIControlChangeType, 6)->reversed);
    manager->RemoveAssignment(knob, 0x1000);
    EXPECT_EQ(manager->FindEntry(knob, 0x1000), nullptr);
    manager->GetAssignmentInfo(&info, knob, 0x1000);
    // The record still held 0xB from the earlier query, so a kind of 0 shows that a failed lookup
    // resets it.
    EXPECT_EQ(info.kind, 0);
}

// A widget on both a registered and a non-registered parameter of one channel: the registered one is
// the one found, shown and reversed, whatever the numbers.
TEST_F(MIDIMappingTest, ARegisteredParameterIsFoundBeforeANonRegisteredOne)
{
    FakeControl* knob = Control(0);
    // The non-registered parameter comes first and has the lower number, 2 against 5, so neither
    // document order nor number can explain why the registered one is found.
    manager->LoadMappingText(R"(<midi>
  <Control name="Knob" channel="1" event_type="Control Change" control="2" control_type="NRPN"/>
  <Control name="Knob" channel="1" event_type="Control Change" control="5" control_type="RPN"/></midi>)");
    MIDIMessageRecord info;
    manager->GetAssignmentInfo(&info, knob, 0);
    EXPECT_EQ(info.kind, 0xB);
    EXPECT_EQ(info.clickKind, kMIDIControlRPN);
    EXPECT_EQ(info.data1, 5);
    const MIDIInputAssignment* found = manager->FindEntry(knob, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->controlType, kMIDIControlRPN);
}

// The library's scroll knob, pushed to an end, keeps the library scrolling; once the knob loses its
// control the scroll is stopped, as nothing could move the knob back.
TEST_F(MIDIMappingTest, UnassigningTheLibraryScrollKnobStopsTheScroll)
{
    AddControl(u"Scroll Library Knob");
    FakeControl* scroll = controls.back().get();
    manager->Assign(scroll, 0, 0, 0xB, 9, false);
    // Messages queued by the assignment are delivered before the log exists, so the log holds only
    // what the removals cause.
    DeliverQueuedMessages();
    nuvio_test::MessageLog log({kMidi_Library_Scroll_Stop});
    manager->RemoveAssignment(Control(0), 0);
    DeliverQueuedMessages();
    EXPECT_FALSE(log.Has(kMidi_Library_Scroll_Stop, 0)) << "another widget's removal leaves the scroll alone";
    manager->RemoveAssignment(scroll, 0);
    DeliverQueuedMessages();
    EXPECT_TRUE(log.Has(kMidi_Library_Scroll_Stop, 0));
}

TEST_F(MIDIMappingTest, ClearingRemovesModifiersAndWidgetsButKeepsEvents)
{
    manager->LoadMappingText(kRichMapping);
    manager->ClearAssignments();
    EXPECT_EQ(manager->GetModifierCount(), 0);
    EXPECT_FALSE(Control(0)->IsAssigned());
    EXPECT_FALSE(manager->GetEntry(0, kMIDIControlChangeType, 20)->target);
    // HasTarget also counts an event, while the target field checked above refers to a widget
    // only. This is why one entry can have no target and still be in use.
    EXPECT_TRUE(manager->GetEntry(0, kMIDIControlChangeType, 90)->HasTarget());
    UserIOCapture capture({kCrossfader});
    Feed({0x90, 16, 127});  // the former modifier note no longer counts
    Feed({0xB0, 90, 5});
    EXPECT_EQ(capture.received.size(), 1u);
}

TEST_F(MIDIMappingTest, ClearingAModifierPairLeavesNoLinkIntoItsTable)
{
    manager->LoadMappingText(R"(<midi><Modifier name="shift" channel="1" control="16"/>
        <Control channel="1" event_type="Control Change" control="1" complement_control="33" on_modifier="shift" userio_event="kCrossfader"/></midi>)");
    // The low half sits in the plain table although the control is bound to a modifier, so its
    // partner link leads into the modifier's table. Clearing drops that table, and a link left
    // behind would dangle.
    ASSERT_NE(manager->GetEntry(0, kMIDIControlChangeType, 33)->partner, nullptr);
    manager->ClearAssignments();
    EXPECT_EQ(manager->GetEntry(0, kMIDIControlChangeType, 33)->partner, nullptr);
    UserIOCapture capture({kCrossfader});
    Feed({0xB0, 33, 5});  // the low half alone, over its own range
    // The maximum stays at the 14-bit 16383 (128 * 128 - 1) even though only the low half is left.
    EXPECT_EQ(capture.received, (std::vector<Received>{{kCrossfader, 0, 5, 16383, false}}));
}

TEST_F(MIDIMappingTest, PresetNamesNeverReachOutsideTheMIDIFolder)
{
    // Refusal is reported as an empty path. The refused names hold a separator of either kind,
    // start with a dot or are empty.
    for (const char16_t* name : {u"../evil", u"a/b", u".hidden", u"", u"x\\y"})
        EXPECT_EQ(GetMIDIPresetPath(name).GetLength(), 0) << CWideString(name).GetLength();
    EXPECT_NE(GetMIDIPresetPath(u"user1").Find(u"/MIDI/user1.xml"), -1);
    EXPECT_FALSE(manager->LoadMappingFile(u"../../etc/passwd"));
}

TEST_F(MIDIMappingTest, ResolutionTextsAndNumbers)
{
    // A missing side counts as 1, so "3" gives 3 and ":2" gives 0.5. A side that is zero, negative
    // or not a number makes the whole ratio 1, so "x:2" is 1 and not 0.5.
    struct {
        const char* text;
        float resolution;
    } const cases[] = {{"4:1", 4.0f}, {"1:4", 0.25f}, {"3:0", 1.0f},  {"0:3", 1.0f},  {"3", 3.0f},
                       {":2", 0.5f},  {"x:2", 1.0f},  {"-2:1", 1.0f}, {nullptr, 1.0f}};
    for (const auto& c : cases) {
        int ticks, steps;
        EXPECT_FLOAT_EQ(ParseMIDIRelativeResolution(c.text, &ticks, &steps), c.resolution)
            << (c.text ? c.text : "null");
    }
}

}  // namespace

namespace {

TEST_F(MIDIMappingTest, NativeManagerLetsOnlyLearnPassPairsThroughWhileArmed)
{
    CMIDINativeInputManager native(4, u"Native");
    EXPECT_TRUE(native.IsNative());
    native.LoadMappingText(
        R"(<midi><Control channel="1" event_type="Control Change" control="20" userio_event="kCrossfader"/>
        <Control channel="1" event_type="Control Change" control="21" userio_event="kCrossfader"/></midi>)");
    // The pair is a zero-based channel and a controller number, so only controller 21 on the first
    // channel can be learned while armed.
    native.AddLearnPassPair(0, 21);
    UserIOCapture capture({kCrossfader});
    native.HandlePacket(Packet({0xB0, 20, 1}));  // not armed: everything passes
    FakeControl* knob = Control(0);
    native.ArmLearn(knob, 0x1000);
    gNow = 7000;
    native.HandlePacket(Packet({0xB0, 20, 2}));  // dropped whole
    native.HandlePacket(Packet({0xB0, 20, 3}));
    native.HandlePacket(Packet({0xB0, 21, 4}));  // a pair: learned
    // The second message is needed because one control change does not make a candidate.
    native.HandlePacket(Packet({0xB0, 21, 5}));
    gNow = 7100;
    native.Run();
    EXPECT_EQ(native.GetEntry(0, kMIDIControlChangeType, 21)->target, knob);
    EXPECT_EQ(native.GetEntry(0, kMIDIControlChangeType, 20)->target, nullptr);
    // The one event is from the message sent before arming. While armed, neither the dropped
    // controller nor the learned one sends its event.
    EXPECT_EQ(capture.received.size(), 1u);
}

TEST_F(MIDIMappingTest, HCXFoldsEveryChannelOntoOneAndTwo)
{
    CMIDIInputManagerHCX hcx(5, u"HCX");
    hcx.LoadMappingText(R"(<midi><Control channel="2" event_type="Note On" control="9" userio_event="kPlay"/></midi>)");
    UserIOCapture capture({kPlay});
    // One packet carries two complete messages, and both must be folded and handled. The second is
    // a Note On with velocity 0, which still sends the event, with value 0.
    hcx.HandlePacket(Packet({0x93, 9, 127, 0x95, 9, 0}));  // channels 4 and 6 arrive as 2
    hcx.HandlePacket(Packet({0x92, 9, 127}));              // channel 3 arrives as 1: not mapped
    EXPECT_EQ(capture.received, (std::vector<Received>{{kPlay, 0, 127, 127, false}, {kPlay, 0, 0, 127, false}}));
}

}  // namespace
