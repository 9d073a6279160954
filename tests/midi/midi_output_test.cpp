// Output maps to bytes: blinking, value states, LED bars, smoothing, the per-flush budget, lights off at
// stop, and every byte that leaves being a valid message.

#include "tests/support/null_hooks.h"
#include "tests/midi/midi_test_support.h"

#include "gui/gui_hooks.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_output_manager.h"

using namespace miditest;

namespace {

using Bytes = std::vector<std::vector<uint8_t>>;

// The application's answer once a MIDI manager exists: control changes are announced.
class MIDIManagerPresentHooks : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return true; }
};

// Publishes one value of one output id for deck 0, as a controller of the performance controls does.
class ValuePublisher : public CUserOutputController {
public:
    ValuePublisher(int outputId, bool isFloat)
        : CUserOutputController(kDefaultDecks, nullptr), m_id(outputId), m_float(isFloat)
    {
        // The registration holds a raw pointer to this object, so the destructor has to withdraw
        // it with the same id, deck and deck count.
        RegisterUserOutputController(m_id, this, 0, kDefaultDecks);
    }
    ~ValuePublisher() override { UnregisterUserOutputController(m_id, this, 0, kDefaultDecks); }
    // Echoes the requested id, deck and property and fills in the current `value`, so a test only
    // has to change that field and publish again. The integer form drops any fraction through
    // int(value).
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        if (m_float)
            return SetUserIOFloatMessage(working, outputId, kDefaultDecks, deck, value, property);
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, int(value), property);
    }
    float value = 0.0f;

private:
    int m_id;
    bool m_float;
};

class MIDIOutputTest : public MIDITest {
protected:
    void SetUp() override
    {
        // The base fixture comes up first, then the hooks, then the manager, so that the manager
        // already finds a GUI that reports a MIDI manager when it is built and loads its maps.
        MIDITest::SetUp();
        SetGUIHooks(&guiHooks);
        manager = std::make_unique<CMIDIOutputManager>(3, u"Test Controller");
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the manager goes while the hooks and the base fixture it was
        // built on are still in place.
        manager.reset();
        SetGUIHooks(nullptr);
        MIDITest::TearDown();
    }
    // The bytes of one flush at time `now`.
    Bytes FlushAt(uint32_t now)
    {
        // Moves the test clock, then empties the record of sent bytes, so the result holds this
        // flush alone and not what Start or an earlier flush sent.
        gNow = now;
        hooks.sent.clear();
        manager->Flush();
        return hooks.sent;
    }
    void Publish()
    {
        // Messages already waiting are handled before the outputs are published, so the values go
        // out against an up-to-date set of listeners and states.
        DeliverQueuedMessages();
        gUserIOManager->PublishOutputs();
    }
    MIDIManagerPresentHooks guiHooks;
    std::unique_ptr<CMIDIOutputManager> manager;
};

// State 2 is the flashing state, and this map has no bytes for it, so the manager alternates the
// On and Off bytes. Channel 2 in the document becomes status 0x91, that is 0x90 plus channel minus
// one.
TEST_F(MIDIOutputTest, AFlashingButtonWithoutFlashingBytesBlinksBetweenOnAndOff)
{
    FakeControl* button = AddControl(u"Play");
    manager->LoadOutputMappingText(R"(<midi><Output name="Play">
        <On event_type="Note On" channel="2" control="10" value="127"/>
        <Off event_type="Note On" channel="2" control="10" value="0"/></Output></midi>)");
    EXPECT_TRUE(button->IsOutputMapped());
    manager->Start();
    EXPECT_EQ(FlushAt(1000), (Bytes{{0x91, 10, 0}}));
    EXPECT_EQ(FlushAt(1010), Bytes{});  // unchanged: nothing
    button->SetOutputState(2);
    DeliverQueuedMessages();
    // The state is set at 1020 but the edges are expected at 1250 and 1500, not at 1270 and 1520.
    // The blink phase therefore does not restart when the state changes; flushes just before an
    // edge, at 1249 and 1499, send nothing.
    EXPECT_EQ(FlushAt(1020), (Bytes{{0x91, 10, 127}}));
    EXPECT_EQ(FlushAt(1249), Bytes{});
    EXPECT_EQ(FlushAt(1250), (Bytes{{0x91, 10, 0}}));
    EXPECT_EQ(FlushAt(1499), Bytes{});
    EXPECT_EQ(FlushAt(1500), (Bytes{{0x91, 10, 127}}));
    // State 0 selects the On bytes. 127 was already the last value sent at 1500, yet it is sent
    // again: a state change makes the map due even when the bytes come out the same.
    button->SetOutputState(0);
    DeliverQueuedMessages();
    EXPECT_EQ(FlushAt(1510), (Bytes{{0x91, 10, 127}}));
    // An object no map names posts nothing, whatever its state.
    struct Counter : CMessageReceiver {
        int count = 0;
        // Counts the announcement and returns true, since the count is at least 1 after the
        // increment.
        bool Receive(int, intptr_t, void*) override { return ++count > 0; }
    } counter;
    // Registered only now, so the announcements of the earlier state changes, already delivered,
    // are not counted. Of the two changes below, the one on the mapped button accounts for the
    // single message.
    RegisterForAppMessage(kMIDIOutCapableControlChanged, &counter);
    AddControl(u"Unmapped")->SetOutputState(0);
    button->SetOutputState(1);
    DeliverQueuedMessages();
    EXPECT_EQ(counter.count, 1);
    // The counter is a local object, so it must leave the dispatcher before the test returns.
    UnregisterFromAppMessage(kMIDIOutCapableControlChanged, &counter);
}

TEST_F(MIDIOutputTest, ValueOutputsFollowPublishedProperties)
{
    manager->LoadOutputMappingText(R"(<midi>
        <Output userio_event="kPitchSlider" deck_id="0"><CCValue event_type="Control Change" channel="1" control="9" value="0"/></Output>
        <Output userio_event="kCrossfader" deck_id="0"><CCValue event_type="Control Change" channel="1" control="8" value="0" min_value="10" max_value="20"/></Output>
        </midi>)");
    ValuePublisher pitch(kPitchSlider, true), fader(kCrossfader, true);
    // The rows build on each other: an output whose value is the same as in the row before is
    // missing from the expected bytes. Row two leaves the fader at 0.55 and so expects the pitch
    // message alone.
    struct {
        float pitch, fader;
        Bytes bytes;
    } const cases[] = {
        {0.0f, 0.55f, {{0xB0, 9, 63}, {0xB0, 8, 15}}},
        {1.0f, 0.55f, {{0xB0, 9, 23}}},
        {-1.0f, 0.0f, {{0xB0, 9, 111}, {0xB0, 8, 10}}},
        {-1.0f, 2.0f, {{0xB0, 8, 20}}},
    };
    uint32_t now = 1000;
    for (const auto& c : cases) {
        pitch.value = c.pitch;
        fader.value = c.fader;
        Publish();
        EXPECT_EQ(FlushAt(now += 50), c.bytes) << c.pitch << " " << c.fader;
    }
}

// The number of lit LEDs is the value times the number of MultiValue elements: 0.5 * 8 lights
// four, controls 20 to 23, and 0.75 * 8 lights six. The second flush therefore carries just
// controls 24 and 25. A lit LED is expected as 127, although the map gives 64.
TEST_F(MIDIOutputTest, LEDBarSendsOnlyTheLEDsThatChanged)
{
    std::string leds;
    for (int i = 0; i < 8; ++i)
        leds += R"(<MultiValue event_type="Control Change" channel="1" control=")" + std::to_string(20 + i) +
                R"(" value="64"/>)";
    manager->LoadOutputMappingText(
        ("<midi><Output userio_event=\"kCrossfader\" deck_id=\"0\">" + leds + "</Output></midi>").c_str());
    ValuePublisher level(kCrossfader, true);
    level.value = 0.5f;
    Publish();
    EXPECT_EQ(FlushAt(1000), (Bytes{{0xB0, 20, 127},
                                    {0xB0, 21, 127},
                                    {0xB0, 22, 127},
                                    {0xB0, 23, 127},
                                    {0xB0, 24, 0},
                                    {0xB0, 25, 0},
                                    {0xB0, 26, 0},
                                    {0xB0, 27, 0}}));
    level.value = 0.75f;
    Publish();
    EXPECT_EQ(FlushAt(1050), (Bytes{{0xB0, 24, 127}, {0xB0, 25, 127}}));
    EXPECT_EQ(FlushAt(1100), Bytes{});
}

// Each step covers half the remaining distance, rounded down, plus one. From 0 to 100 that is 50 +
// 1 = 51, then 49 / 2 + 1 = 25 for 76, then 89, 95, 98 and 100. Without the extra one, the integer
// halving would give a step of 0 at distance 1 and stay at 99.
TEST_F(MIDIOutputTest, SmoothedValueApproachesItsTargetInHalvingSteps)
{
    manager->LoadOutputMappingText(R"(<midi><Output userio_event="kCrossfader" deck_id="0">
        <CCIntValue event_type="Control Change" channel="1" control="5" value="0" smoothing="1"/></Output></midi>)");
    ValuePublisher value(kCrossfader, false);
    value.value = 100;
    Publish();
    std::vector<int> sent;
    // Ten flushes are made but six values are expected, so the last four also check that nothing
    // more is sent once the target is reached.
    for (uint32_t now = 1000; now < 1500; now += 50)
        for (const std::vector<uint8_t>& message : FlushAt(now))
            sent.push_back(message[2]);
    EXPECT_EQ(sent, (std::vector<int>{51, 76, 89, 95, 98, 100}));
}

// On elements outside an Output are maps of their own and are pending from loading. With an amount
// of 2 the five leave as 2, 2 and 1, in document order, so the last flush carries control 4.
TEST_F(MIDIOutputTest, OneFlushSendsAtMostTheAmountAndTheRestFollows)
{
    std::string lamps;
    for (int i = 0; i < 5; ++i)
        lamps += R"(<On event_type="Note On" channel="3" control=")" + std::to_string(i) + R"(" value="127"/>)";
    manager->LoadOutputMappingText(("<midi><OutputRate interval=\"20\" amount=\"2\"/>" + lamps + "</midi>").c_str());
    EXPECT_EQ(manager->GetOutputInterval(), 20);
    EXPECT_EQ(manager->CountPendingOutputs(), 5);
    EXPECT_EQ(FlushAt(1000).size(), 2u);
    EXPECT_EQ(FlushAt(1050).size(), 2u);
    EXPECT_EQ(FlushAt(1100), (Bytes{{0x92, 4, 127}}));
    EXPECT_EQ(manager->CountPendingOutputs(), 0);
}

TEST_F(MIDIOutputTest, StopSwitchesEveryLightOff)
{
    // The control has to exist before the text is loaded, because an Output whose name matches no
    // control yields no map.
    AddControl(u"Cue");
    manager->LoadOutputMappingText(R"(<midi>
        <Output name="Cue"><On event_type="Note On" channel="1" control="1" value="127"/><Off event_type="Note On" channel="1" control="1" value="5"/></Output>
        <Output userio_event="kCrossfader" deck_id="0"><CCValue event_type="Control Change" channel="1" control="7" value="90"/></Output>
        <Output userio_event="kPlay" deck_id="1"><MultiValue event_type="Note On" channel="1" control="30" value="127"/><MultiValue event_type="Note On" channel="1" control="31" value="127"/></Output>
        <On event_type="Note On" channel="1" control="40" value="100"/>
        </midi>)");
    gNow = 2000;
    // Cleared right before Stop, so the comparison covers the bytes that Stop itself sends,
    // without any Flush.
    hooks.sent.clear();
    manager->Stop();
    EXPECT_FALSE(manager->IsActive());
    // A map with an Off element sends that element's value, here 5. The others have no Off and
    // send 0 in place of their 90, 127 or 100, and a MultiValue output sends one message per LED.
    EXPECT_EQ(hooks.sent, (Bytes{{0x90, 1, 5}, {0xB0, 7, 0}, {0x90, 30, 0}, {0x90, 31, 0}, {0x90, 40, 0}}));
}

TEST_F(MIDIOutputTest, OnlyValidMessagesLeave)
{
    manager->LoadOutputMappingText(R"(<midi>
        <On event_type="Program Change" channel="16" control="5" value="9"/>
        <On event_type="Channel Pressure" channel="1" control="5" value="9"/>
        <On event_type="Note On" channel="1" control="200" value="9"/>
        <On event_type="Note On" channel="1" control="1" value="-1"/>
        <On event_type="Note On" channel="0" control="1" value="1"/>
        <Sparkle event_type="Note On" channel="1" control="1" value="1"/>
        <Output name="Missing"><On event_type="Note On" channel="1" control="2" value="1"/></Output>
        </midi>)");
    // Seven elements, one map. The others fall to an unaccepted event type, control 200 above 127,
    // value -1, channel 0, an unknown element, and a name that matches no control.
    EXPECT_EQ(manager->GetMapCount(), 1);
    // Whole messages mixed with fragments. The leading 0xF7 and 0x10 belong to no message; 0xB0 is
    // cut off by 0x80, 0x80 0x01 by 0xF0, and that second 0xF0 0x01 by the next 0xB0; the later
    // 0xF7 ends nothing. What remains is one complete system exclusive, three channel messages and
    // the single byte 0xF8.
    const uint8_t raw[] = {0xF7, 0x10, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x90, 0x30, 0x40, 0xB0,
                           0x80, 0x01, 0xF0, 0x01, 0xB0, 0x4A, 0x39, 0xF7, 0xC0, 0x05, 0xF8};
    ASSERT_TRUE(manager->QueueRawMessage(raw, sizeof raw));
    // Pausing holds back the maps, which is why the pending Program Change is absent here and
    // appears in the flush after the pause ends.
    manager->SetPaused(true);  // the raw queue still goes out
    EXPECT_EQ(
        FlushAt(1000),
        (Bytes{{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 0x30, 0x40}, {0xB0, 0x4A, 0x39}, {0xC0, 0x05}, {0xF8}}));
    manager->SetPaused(false);
    EXPECT_EQ(FlushAt(1050), (Bytes{{0xCF, 5}}));  // Program Change as two bytes
    // Without a hardware link nothing is sent, and the maps are done all the same.
    hooks.linked = false;
    // Makes the one map pending again, so the count of 0 below shows that the flush used it up
    // although no byte was sent.
    manager->MarkAllDirty();
    EXPECT_EQ(FlushAt(1100), Bytes{});
    EXPECT_EQ(manager->CountPendingOutputs(), 0);
}

// Each manager picks its own elements from the shared text: the input side takes Control and
// Modifier, the output side OutputRate and Output. Neither may fail or count an element that
// belongs to the other.
TEST_F(MIDIOutputTest, OneDocumentLoadsIntoBothManagers)
{
    FakeControl* knob = AddControl(u"Knob");
    const char* document = R"(<midi>
        <Control name="Knob" channel="1" event_type="Control Change" control="20"/>
        <Modifier name="shift" channel="1" control="16"/>
        <OutputRate amount="7"/>
        <Output name="Knob"><CCValue event_type="Control Change" channel="1" control="20" value="0"/></Output>
        </midi>)";
    CMIDIInputManager input(3, u"Test Controller");
    input.LoadMappingText(document);
    manager->LoadOutputMappingText(document);
    // Entries are indexed from channel 0, so the document's channel 1 is looked up as 0.
    EXPECT_EQ(input.GetEntry(0, kMIDIControlChangeType, 20)->target, knob);
    EXPECT_EQ(input.GetModifierCount(), 1);
    EXPECT_EQ(manager->GetMessagesPerFlush(), 7);
    EXPECT_EQ(manager->GetMapCount(), 1);
    EXPECT_TRUE(knob->IsOutputMapped());
}

}  // namespace

// The status byte is the nibble in the high half and channel minus one in the low half: channel 16
// with 0xB gives 0xBF. Data bytes are clamped to 0..127, so 200 becomes 127 and -5 becomes 0.
TEST(MIDIShortMessageTest, BuildsOneMessageFromItsNibbleAndHoldsTheDataBytes)
{
    struct Case {
        int channel, nibble, data1, data2;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {1, 0x9, 60, 127, {0x90, 60, 127}},
        {16, 0xB, 200, -5, {0xBF, 127, 0}},  // data bytes never carry a status bit
        {2, 0xE, 0, 64, {0xE1, 0, 64}},
    };
    for (const Case& c : cases) {
        MIDIPacketRecord record;
        // A non-zero start value, so that the check for 0 below proves the function writes the
        // time itself.
        record.time = 99;
        MakeShortMessage(&record, c.channel, c.nibble, c.data1, c.data2);
        EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.length), c.bytes);
        EXPECT_EQ(record.time, 0u);
    }
}
