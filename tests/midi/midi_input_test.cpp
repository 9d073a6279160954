// Raw packets through the input manager: the value and divisor of each user-input message, the widget
// calls, modifiers, double clicks and packets that must do nothing.

#include "tests/midi/midi_test_support.h"

#include "midi/midi_input_manager.h"

using namespace miditest;

namespace {

// Drives CMIDIInputManager with hand-built packets and CMIDIByteParser with raw byte streams. In
// the manager tests a mapping text is loaded first, packets are then handled one by one, and the
// results are read from a UserIOCapture, from fake widgets or from the manager's own state.
// Mapping text counts channels from 1 while status bytes and GetEntry count from 0, so channel="2"
// is fed as 0x91 or 0xB1. Time comes from gNow, which the double-click test sets by hand. The
// parser tests need no manager: they check how a stream is cut into the records that a manager
// could handle.
std::string Document(const std::string& children) { return "<midi>" + children + "</midi>"; }

class MIDIInputTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        manager = std::make_unique<CMIDIInputManager>(7, u"Test Controller");
    }
    // The manager goes before the base fixture is torn down, the reverse of SetUp, so it never
    // outlives what the base provides.
    void TearDown() override
    {
        manager.reset();
        MIDITest::TearDown();
    }
    // Takes a braced byte list only; tests whose bytes sit in a vector build the packet
    // themselves.
    void Feed(std::initializer_list<int> bytes) { manager->HandlePacket(Packet(bytes)); }
    std::unique_ptr<CMIDIInputManager> manager;
};

struct DecodeCase {
    const char* name;
    const char* control;  // the Control element's attributes after channel="1" userio_event="kCrossfader"
    // Each inner vector is one HandlePacket call, status byte first, so one vector may hold
    // several messages.
    std::vector<std::vector<int>> packets;
    std::vector<std::pair<int, int>> expected;  // value, divisor of each message sent
};

// Each row loads one Control element into a fresh manager, feeds its packets in order and compares
// the complete list of messages sent. An empty expected list therefore means that nothing at all
// may be sent.
TEST_F(MIDIInputTest, PacketsBecomeUserInputMessagesWithValueAndDivisor)
{
    // Values worth tracing: a high half alone counts 128 per unit, so 5 gives 640 of 16383. Pads
    // 10 and 17 leave 127 - 10 - 17 = 100 as divisor, and 60 becomes 60 - 10 = 50. The pitch wheel
    // sends its low half first, so 0, 64 is 64 * 128 = 8192. Downward relative steps are sent as
    // 128 minus the step: signed bit 67 is 3 down, hence 125. Wrapped takes the short way round:
    // 120 to 5 is 5 + 128 - 120 = 13, and its first packet only sets the reference.
    const DecodeCase cases[] = {
        {"7-bit control change", R"(event_type="Control Change" control="20")", {{0xB0, 20, 64}}, {{64, 127}}},
        {"controller 1 alone is a high half without partner",
         R"(event_type="Control Change" control="1")",
         {{0xB0, 1, 5}},
         {{640, 16383}}},
        {"Absolute 14 on controller 3 stays 7-bit",
         R"(event_type="Control Change" data_type="Absolute 14" control="3")",
         {{0xB0, 3, 5}},
         {{5, 127}}},
        {"Absolute 14 on controller 7 is a high half",
         R"(event_type="Control Change" data_type="Absolute 14" control="7")",
         {{0xB0, 7, 2}},
         {{256, 16383}}},
        {"14-bit pair: lone low half, high half, low half, second low half",
         R"(event_type="Control Change" control="1" complement_control="33")",
         {{0xB0, 33, 5}, {0xB0, 1, 16}, {0xB0, 33, 5}, {0xB0, 33, 6}},
         {{16 * 128 + 5, 16383}}},
        {"an unknown control type is CC, so the pair still forms",
         R"(event_type="Control Change" control="1" complement_control="33" control_type="Fine")",
         {{0xB0, 1, 16}, {0xB0, 33, 5}},
         {{16 * 128 + 5, 16383}}},
        {"dead zone around the middle",
         R"(event_type="Control Change" data_type="Absolute 7" control="20" deadzone="10")",
         {{0xB0, 20, 60}, {0xB0, 20, 0}, {0xB0, 20, 127}},
         {{63, 127}, {0, 127}, {127, 127}}},
        {"pads cut the range",
         R"(event_type="Control Change" control="20" min_pad="10" max_pad="17")",
         {{0xB0, 20, 5}, {0xB0, 20, 60}, {0xB0, 20, 127}},
         {{0, 100}, {50, 100}, {100, 100}}},
        {"reversed", R"(event_type="Control Change" control="20" reversed="true")", {{0xB0, 20, 0}}, {{127, 127}}},
        {"note on velocity and note off",
         R"(event_type="Note On" control="60")",
         {{0x90, 60, 64}, {0x80, 60, 64}},
         {{64, 127}, {0, 127}}},
        {"pitch wheel",
         R"(event_type="Pitch Wheel")",
         {{0xE0, 0, 64}, {0xE0, 127, 127}},
         {{8192, 16383}, {16383, 16383}}},
        {"Relative 2's Complement at 4 ticks per step",
         R"(event_type="Control Change" control="20" data_type="Relative 2's Complement" relative_resolution="4:1")",
         {{0xB0, 20, 1}, {0xB0, 20, 1}, {0xB0, 20, 1}, {0xB0, 20, 1}},
         {{0, 127}, {0, 127}, {0, 127}, {1, 127}}},
        {"Relative 2's Complement down and four steps per tick",
         R"(event_type="Control Change" control="20" data_type="Relative 2's Complement" relative_resolution="1:4")",
         {{0xB0, 20, 127}, {0xB0, 20, 2}},
         {{124, 127}, {8, 127}}},
        {"Relative Signed Bit",
         R"(event_type="Control Change" control="20" data_type="Relative Signed Bit")",
         {{0xB0, 20, 3}, {0xB0, 20, 67}},
         {{3, 127}, {125, 127}}},
        {"Relative Binary Offset",
         R"(event_type="Control Change" control="20" data_type="Relative Binary Offset")",
         {{0xB0, 20, 66}, {0xB0, 20, 62}},
         {{2, 127}, {126, 127}}},
        {"Relative OnOff",
         R"(event_type="Control Change" control="20" data_type="Relative OnOff")",
         {{0xB0, 20, 0}, {0xB0, 20, 9}},
         {{1, 127}, {127, 127}}},
        {"Wrapped: 120 then 5 is 13 up, then back 10",
         R"(event_type="Control Change" control="20" data_type="Wrapped")",
         {{0xB0, 20, 120}, {0xB0, 20, 5}, {0xB0, 20, 123}},
         {{13, 127}, {118, 127}}},
        {"reversed relative",
         R"(event_type="Control Change" control="20" data_type="Relative OnOff" reversed="true")",
         {{0xB0, 20, 0}},
         {{127, 127}}},
        {"a packet of two control changes drives both",
         R"(event_type="Control Change" control="20")",
         {{0xB0, 20, 1, 0xB0, 20, 2}},
         {{1, 127}, {2, 127}}},
        {"a packet of four bytes drives nothing",
         R"(event_type="Control Change" control="20")",
         {{0xB0, 20, 1, 0}},
         {}},
        {"a two-byte message drives nothing", R"(event_type="Control Change" control="20")", {{0xC0, 20}}, {}},
        {"other channel, other controller and other kinds do nothing",
         R"(event_type="Control Change" control="20")",
         {{0xB1, 20, 1}, {0xB0, 21, 1}, {0xA0, 20, 1}, {0xD0, 20, 1}},
         {}},
        {"channel 17 is no assignment", R"(event_type="Control Change" control="20")", {{0xB0, 20, 1}}, {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the manager from SetUp, because a mapping, half of a 14-bit pair, a relative
        // remainder or a last wrapped position from one row would change the results of the next.
        manager = std::make_unique<CMIDIInputManager>(7, u"Test Controller");
        // The row is recognised by its name, so the two strings must stay equal. With channel "1"
        // the same packet would send 1 of 127 and the row would fail.
        const char* channel = std::string(c.name) == "channel 17 is no assignment" ? "17" : "1";
        manager->LoadMappingText(Document(std::string("<Control channel=\"") + channel +
                                          "\" userio_event=\"kCrossfader\" " + c.control + "/>")
                                     .c_str());
        // Created after the mapping is loaded, so the list holds only what the packets cause.
        UserIOCapture capture({kCrossfader});
        for (const std::vector<int>& bytes : c.packets) {
            MIDIPacketRecord packet;
            // Filling relies on a new record starting with length 0; data and length grow
            // together.
            for (int byte : bytes)
                packet.data[packet.length++] = uint8_t(byte);
            manager->HandlePacket(packet);
        }
        std::vector<std::pair<int, int>> got;
        for (const Received& r : capture.received) {
            got.emplace_back(r.value, r.divisor);
            // Only elements marked is_explicit send absolute messages, and no row here has that
            // mark.
            EXPECT_FALSE(r.absolute);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The width is the whole zone, half on each side of the middle, and what lies outside is stretched
// so that both ends stay reachable. For range 127 and width 10 the middle is 63 and the zone ends
// at 68; 70 is 2 beyond it, and 2 * 64 / 59 is about 2, which gives 65.
TEST_F(MIDIInputTest, ApplyDeadzoneKeepsTheFullRange)
{
    struct {
        // The last rows are the limits: width 0 leaves the value as it is, and a width larger than
        // the range turns every position into the middle, so 5 becomes 63.
        int value, range, width, expected;
    } const cases[] = {{60, 127, 10, 63},  {0, 127, 10, 0},          {127, 127, 10, 127}, {70, 127, 10, 65},
                       {100, 127, 0, 100}, {8192, 16383, 100, 8191}, {5, 127, 200, 63}};
    for (const auto& c : cases)
        EXPECT_EQ(CMIDIInputManager::ApplyDeadzone(c.value, c.range, c.width), c.expected)
            << c.value << " " << c.range << " " << c.width;
}

// A Control element with a name drives a widget instead of sending an event: absolute input
// arrives as a float from 0 to 1, relative input as signed steps.
TEST_F(MIDIInputTest, WidgetsGetValuesStepsAndTheirKeys)
{
    FakeControl* knob = AddControl(u"Knob");
    FakeControl* jog = AddControl(u"Jog");
    FakeControl* target = AddControl(u"Forward Target");
    FakeControl* forwarder = AddControl(u"Forwarder");
    // The forward is set on the widget, not in the mapping, so the mapping names only the
    // forwarder while the target receives the input.
    forwarder->SetMidiForward(u"Forward Target");
    manager->LoadMappingText(Document(R"(<Control name="Knob" channel="2" event_type="Note On" control="60" key="ctrl"/>
        <Control name="Jog" channel="2" event_type="Control Change" control="21" data_type="Relative 2's Complement"/>
        <Control name="Forwarder" channel="2" event_type="Control Change" control="22"/>
        <Control name="Nobody" channel="2" event_type="Control Change" control="23"/>)")
                                 .c_str());
    // key="ctrl" is held as the bits 0x1000, and the widget counts as assigned for them once the
    // mapping is loaded.
    EXPECT_TRUE(knob->IsAssigned(0x1000));
    Feed({0x91, 60, 64});
    // A note off has a velocity byte too; 100 here must still arrive as 0, not as 100 / 127.
    Feed({0x81, 60, 100});
    Feed({0x91, 60, 127});
    EXPECT_EQ(knob->inputs, (std::vector<float>{64.0f / 127.0f, 0.0f, 1.0f}));
    // The entry's key bits go along with the input, so the widget can tell which of its
    // assignments was used.
    EXPECT_EQ(knob->lastModifiers, 0x1000u);
    // The status byte 0x91 is split into kind 9 and the zero-based channel 1.
    EXPECT_EQ(knob->lastMessage.kind, 9);
    EXPECT_EQ(knob->lastMessage.channel, 1);
    Feed({0xB1, 21, 3});
    Feed({0xB1, 21, 126});
    // Widgets get the signed step itself: 126 is 126 - 128 = -2, where a user-input message would
    // carry 126.
    EXPECT_EQ(jog->steps, (std::vector<int>{3, -2}));
    Feed({0xB1, 22, 127});
    EXPECT_TRUE(forwarder->inputs.empty());
    EXPECT_EQ(target->inputs, (std::vector<float>{1.0f}));
    Feed({0xB1, 23, 127});  // a name that finds no widget made no entry
    // GetEntry gives an entry for an unmapped control too, so HasTarget is the test for whether
    // something is assigned.
    EXPECT_FALSE(manager->GetEntry(1, kMIDIControlChangeType, 23)->HasTarget());
}

// An entry is chosen at the press and kept for the release. If the release were matched against
// the modifiers of that moment, the shifted deck would never see its button come up.
TEST_F(MIDIInputTest, ModifierPressReachesTheEntryThatTookItEvenAfterTheModifierIsLetGo)
{
    // Unlike in the other tests the capture exists before loading, because the message sent by
    // loading is part of what is checked.
    UserIOCapture capture({kPlay, kPitchSliderShift});
    // Note 32 and controller 50 are each mapped twice, with and without a modifier, and the deck
    // number in the message shows which entry was chosen. The order of the two differs between the
    // pairs, so the modified entry has to win whether it stands first or last.
    manager->LoadMappingText(
        Document(R"(<Modifier name="shift" channel="1" control="16" userio_event="kPitchSliderShift"/>
        <Modifier name="lock" channel="1" control="17" type="Toggle"/>
        <Control channel="1" event_type="Note On" control="32" userio_event="kPlay" deck_id="0"/>
        <Control channel="1" event_type="Note On" control="32" userio_event="kPlay" deck_id="1" on_modifier="shift"/>
        <Control channel="1" event_type="Control Change" control="50" userio_event="kPlay" deck_id="2" on_modifier="lock"/>
        <Control channel="1" event_type="Control Change" control="50" userio_event="kPlay" deck_id="3"/>)")
            .c_str());
    ASSERT_EQ(manager->GetModifierCount(), 2);
    // Loading reports the modifier released.
    ASSERT_EQ(capture.received.size(), 1u);
    // The fields are event, deck, value, divisor and the absolute flag. A modifier with an event
    // reports itself as 0 or 1 of 1.
    EXPECT_EQ(capture.received[0], (Received{kPitchSliderShift, 0, 0, 1, true}));
    capture.received.clear();

    Feed({0x90, 16, 127});  // shift down
    Feed({0x90, 32, 127});  // note under shift
    Feed({0x90, 16, 0});    // shift up
    Feed({0x80, 32, 0});    // release: still the shifted entry
    Feed({0x90, 32, 127});  // a plain press
    // Both messages of the note pressed under shift carry deck 1, although shift was reported as 0
    // between them; the next press finds no modifier and goes to deck 0.
    const std::vector<Received> expected = {{kPitchSliderShift, 0, 1, 1, true},
                                            {kPlay, 1, 127, 127, false},
                                            {kPitchSliderShift, 0, 0, 1, true},
                                            {kPlay, 1, 0, 127, false},
                                            {kPlay, 0, 127, 127, false}};
    EXPECT_EQ(capture.received, expected);

    // A toggle modifier flips on each press and stays while released.
    capture.received.clear();
    Feed({0x90, 17, 127});
    Feed({0x90, 17, 0});
    // Modifiers are indexed in document order, so 1 is "lock". It has no event of its own, which
    // is why its presses leave no message in the list below.
    EXPECT_TRUE(manager->GetModifierState(1));
    Feed({0xB0, 50, 9});
    Feed({0x90, 17, 127});
    EXPECT_FALSE(manager->GetModifierState(1));
    Feed({0xB0, 50, 10});
    EXPECT_EQ(capture.received, (std::vector<Received>{{kPlay, 2, 9, 127, false}, {kPlay, 3, 10, 127, false}}));
}

// Note 5 has a plain entry and a double-click entry with different targets, an event and a widget,
// so each press shows up in exactly one of the two lists.
TEST_F(MIDIInputTest, SecondPressWithinHalfASecondIsADoubleClick)
{
    FakeControl* button = AddControl(u"Button");
    manager->LoadMappingText(Document(R"(<Control channel="1" event_type="Note On" control="5" userio_event="kPlay"/>
        <Control name="Button" channel="1" event_type="Note On" control="5" control_type="Double Click"/>
        <Control channel="1" event_type="Note On" control="6" userio_event="kCue"/>
        <Control channel="1" event_type="Note On" control="6" control_type="Single Click" userio_event="kCue" deck_id="1"/>)")
                                 .c_str());
    UserIOCapture capture({kPlay, kCue});
    gNow = 1000;
    Feed({0x90, 5, 127});
    gNow = 1100;
    Feed({0x80, 5, 0});
    gNow = 1300;
    Feed({0x90, 5, 127});  // 200 ms after the release: double click
    gNow = 1400;
    Feed({0x80, 5, 0});  // its release goes there too
    gNow = 2000;
    Feed({0x90, 5, 127});  // 600 ms later: plain again
    // Three messages for five packets: the press at 1300 and its release at 1400 went to the
    // widget and must not appear here as well.
    EXPECT_EQ(
        capture.received,
        (std::vector<Received>{{kPlay, 0, 127, 127, false}, {kPlay, 0, 0, 127, false}, {kPlay, 0, 127, 127, false}}));
    ASSERT_EQ(button->inputs, (std::vector<float>{1.0f, 0.0f}));
    // The widget is told the click kind along with the message; 2 marks the double click.
    EXPECT_EQ(button->lastMessage.clickKind, 2);

    // Without a double-click entry the second press goes to the plain entry again.
    capture.received.clear();
    gNow = 3000;
    Feed({0x90, 6, 127});
    gNow = 3100;
    Feed({0x90, 6, 127});
    // Both presses stay on deck 0: the Single Click entry for the same note, on deck 1, takes
    // neither of them, although they are only 100 ms apart.
    EXPECT_EQ(capture.received, (std::vector<Received>{{kCue, 0, 127, 127, false}, {kCue, 0, 127, 127, false}}));
}

// Input that reaches a mapped control (an event or a widget, absolute or relative) tells the application,
// which then publishes at once what it changed; a message that reaches nothing does not.
TEST_F(MIDIInputTest, InputReachingAMappedControlIsReported)
{
    AddControl(u"Knob");
    manager->LoadMappingText(Document(R"(<Control channel="1" event_type="Note On" control="5" userio_event="kPlay"/>
        <Control channel="1" event_type="Control Change" control="9" data_type="Relative 2's Complement"
                 userio_event="kPlatterRelative"/>
        <Control name="Knob" channel="2" event_type="Control Change" control="7"/>)")
                                 .c_str());
    // The last two rows address a note and a controller that the mapping leaves out, so they must
    // report nothing.
    const struct {
        std::vector<int> bytes;
        int reported;
    } cases[] = {{{0x90, 5, 127}, 1}, {{0xB0, 9, 3}, 1}, {{0xB1, 7, 64}, 1}, {{0x90, 6, 127}, 0}, {{0xB0, 10, 1}, 0}};
    for (const auto& c : cases) {
        // The counter runs on through all rows, so each row is measured by its difference.
        const int before = hooks.inputs.load();
        manager->HandlePacket(Packet({c.bytes[0], c.bytes[1], c.bytes[2]}));
        EXPECT_EQ(hooks.inputs.load() - before, c.reported) << c.bytes[0] << " " << c.bytes[1];
    }
}

// One good explicit element stands among others that must stay silent: channel 0, control 128 and
// "1x" are out of range or not numbers, one element has no target, and one names an event type
// that gives no assignment.
TEST_F(MIDIInputTest, ExplicitElementsSendAbsoluteMessagesAndBadElementsAreSkipped)
{
    manager->LoadMappingText(
        Document(
            R"(<Control channel="1" event_type="Control Change" control="1" data_type="Absolute 7" userio_event="kCrossfader" is_explicit="true"/>
        <Control channel="1" event_type="Control Change" control="2" userio_event="kCrossfader" key="alt+shift"/>
        <Control channel="0" event_type="Control Change" control="3" userio_event="kCrossfader"/>
        <Control channel="1" event_type="Control Change" control="128" userio_event="kCrossfader"/>
        <Control channel="1x" event_type="Control Change" control="4" userio_event="kCrossfader"/>
        <Control channel="1" event_type="Control Change" control="5"/>
        <Control channel="1" event_type="Aftertouch" control="6" userio_event="kCrossfader"/>)")
            .c_str());
    UserIOCapture capture({kCrossfader});
    for (int number = 1; number <= 6; ++number)
        Feed({0xB0, number, 100});
    Feed({0xA0, 6, 100});
    // Just one message for seven packets. Its data type also matters: controller 1 without
    // "Absolute 7" would be read as a high half and give 100 * 128 = 12800 of 16383.
    EXPECT_EQ(capture.received, (std::vector<Received>{{kCrossfader, 0, 100, 127, true}}));
    // Malformed text changes nothing.
    manager->LoadMappingText("<midi><Control channel=\"1\"");
    manager->LoadMappingText(
        "<other><Control channel=\"1\" event_type=\"Note On\" control=\"1\" userio_event=\"kPlay\"/></other>");
    EXPECT_FALSE(manager->GetEntry(0, kMIDINoteOnType, 1)->HasTarget());
}

// The third byte differs in each message, so the test can tell which one was kept: the one after
// arming, not the one before it.
TEST_F(MIDIInputTest, SysexIsCapturedOnlyWhileArmed)
{
    Feed({0xF0, 0x7E, 0x01, 0xF7});
    EXPECT_FALSE(manager->IsSysexCaptured());
    manager->ArmSysexCapture(true);
    Feed({0xF0, 0x7E, 0x02, 0xF7});
    ASSERT_TRUE(manager->IsSysexCaptured());
    // Taking the capture also clears it, and the manager is then unarmed until ArmSysexCapture is
    // called again.
    const MIDIPacketRecord captured = manager->TakeSysexCapture();
    EXPECT_EQ(captured.length, 4u);
    EXPECT_EQ(captured.data[2], 0x02);
    EXPECT_FALSE(manager->IsSysexCaptured());
    Feed({0xF0, 0x7E, 0x03, 0xF7});  // one capture per arming
    EXPECT_FALSE(manager->IsSysexCaptured());
}

// One row for the byte parser. Short messages that follow each other within one delivery share a
// record, while a system-exclusive message gets a record of its own.
struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> pieces;   // the deliveries, in order
    std::vector<std::vector<uint8_t>> records;  // the records read out of them
};

// Whatever came before, the next message is read: no byte sequence leaves a controller unheard.
TEST(MIDIByteParser, EveryMessageIsReadWhateverBytesCameBefore)
{
    // Short messages are padded or completed to three bytes, 0xC0 0x05 to 0xC0 0x05 0x00 and
    // running status with its status byte repeated, since the manager acts on packets made of
    // whole three-byte messages only. A system common message clears the running status, so the
    // 0x03 0x04 after 0xF6 belong to nothing and are dropped.
    const StreamCase cases[] = {
        {"a sysex without its end is ended by the next status byte",
         {{0xF0, 0x01, 0x02, 0x03}, {0x90, 0x3C, 0x7F}},
         {{0x90, 0x3C, 0x7F}}},
        {"in one delivery too", {{0xF0, 0x01, 0x02, 0x03, 0x90, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}}},
        {"a new sysex ends the open one", {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}, {{0xF0, 0x02, 0xF7}}},
        {"real-time bytes inside a sysex and a note belong to neither",
         {{0xF0, 0x01, 0xF8, 0x02}, {0xFE, 0xF7, 0x90, 0xF8, 0x3C, 0xFA, 0x7F}},
         {{0xF0, 0x01, 0x02, 0xF7}, {0x90, 0x3C, 0x7F}}},
        {"a sysex in pieces arrives whole, the notes around it in order",
         {{0x90, 0x01, 0x7F, 0xF0, 0x7E}, {0x01}, {0xF7, 0x80, 0x01, 0x00}},
         {{0x90, 0x01, 0x7F}, {0xF0, 0x7E, 0x01, 0xF7}, {0x80, 0x01, 0x00}}},
        {"running status",
         {{0xB0, 0x13, 0x41, 0x13, 0x3F}, {0x13, 0x40}},
         {{0xB0, 0x13, 0x41, 0xB0, 0x13, 0x3F}, {0xB0, 0x13, 0x40}}},
        {"a two-byte message gets a third byte of 0, and a note follows",
         {{0xC0, 0x05, 0x90, 0x3C, 0x7F, 0xD1, 0x20}},
         {{0xC0, 0x05, 0x00, 0x90, 0x3C, 0x7F, 0xD1, 0x20, 0x00}}},
        {"system common messages are skipped with their data",
         {{0xF2, 0x10, 0x20, 0xF1, 0x05, 0xF6, 0xF3, 0x01, 0x90, 0x3C, 0x7F}},
         {{0x90, 0x3C, 0x7F}}},
        {"a system common message ends a sysex and the running status",
         {{0xB0, 0x01, 0x02, 0xF0, 0x11, 0xF6, 0x03, 0x04, 0x90, 0x3C, 0x7F}},
         {{0xB0, 0x01, 0x02, 0x90, 0x3C, 0x7F}}},
        {"stray data bytes and a lone end are dropped", {{0x3C, 0x7F, 0xF7, 0x90, 0x3C, 0x7F}}, {{0x90, 0x3C, 0x7F}}},
        {"a message cut by another status is dropped", {{0x90, 0x3C, 0xB0, 0x07, 0x64}}, {{0xB0, 0x07, 0x64}}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One parser serves all pieces of a row, because an open message or a running status must
        // carry over from one delivery to the next.
        CMIDIByteParser parser;
        std::vector<MIDIPacketRecord> records;
        for (const std::vector<uint8_t>& piece : c.pieces)
            parser.Read(piece.data(), piece.size(), 5, &records);
        std::vector<std::vector<uint8_t>> got;
        for (const MIDIPacketRecord& r : records) {
            got.emplace_back(r.data, r.data + r.length);
            // Each record bears the time given to Read, including a system-exclusive message put
            // together from several deliveries.
            EXPECT_EQ(r.time, 5u);
        }
        EXPECT_EQ(got, c.records);
        // Every row ends with the parser outside a system-exclusive message, also where one was
        // never closed by 0xF7.
        EXPECT_FALSE(parser.IsInSysex());
    }
}

// The same parser is used for both halves, so the notes also prove that the dropped message left
// no state behind.
TEST(MIDIByteParser, AnOverlongSysexIsDroppedWholeAndTheNextMessageRead)
{
    CMIDIByteParser parser;
    std::vector<MIDIPacketRecord> records;
    // Ten bytes more than a record can hold, and the filler 0x10 is a plain data byte, so nothing
    // but the length can end the message early.
    std::vector<uint8_t> bytes(kMIDIPacketCapacity + 10, 0x10);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    parser.Read(bytes.data(), bytes.size(), 0, &records);
    // No record at all, not even one with the part that would have fitted.
    EXPECT_TRUE(records.empty());
    // A thousand note-ons in one delivery fill whole records, none split.
    std::vector<uint8_t> notes;
    // The remainder keeps the note number below 0x80; a larger byte would be read as a status byte
    // and cut the message.
    for (int i = 0; i < 1000; ++i)
        notes.insert(notes.end(), {0x90, uint8_t(i % 128), 0x7F});
    parser.Read(notes.data(), notes.size(), 0, &records);
    size_t total = 0;
    for (const MIDIPacketRecord& r : records) {
        // A length that is not a multiple of 3 would mean a note cut in two at the end of a
        // record, and the manager ignores such a packet.
        EXPECT_EQ(r.length % 3, 0u);
        total += r.length;
    }
    // All 3000 bytes must come out again, so filling a record may not lose the message that no
    // longer fits.
    EXPECT_EQ(total, notes.size());
}

}  // namespace
