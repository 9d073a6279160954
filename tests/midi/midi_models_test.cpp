// The input managers of the models with reports of their own: which class each model gets, the NS7
// status and deck-state reports and its cue-mode modifiers, the Xone:DX version report and its shift
// hand-over, the MixDeck Express display watchdog and the HC4500's learn-pass buttons.

#include "tests/midi/midi_test_support.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/deck_hooks.h"
#include "tests/support/null_hooks.h"
#include "tests/support/message_log.h"
#include "deck/deck_manager.h"
#include "gui/gui_widgets.h"
#include "midi/midi_input_manager_models.h"

#include <algorithm>

using namespace miditest;

namespace {

using MessageLog = nuvio_test::MessageLog;

// Publishes an int value of one output for the four decks.
class DeckValues : public CUserOutputController {
public:
    // Registers this object as the source of one output id for decks 0 to 3; the destructor must
    // undo it with the same id and decks, since the registry was handed a raw pointer to this
    // object.
    explicit DeckValues(int outputId) : CUserOutputController(kDefaultDecks, nullptr), m_id(outputId)
    {
        for (int deck = 0; deck < 4; ++deck)
            RegisterUserOutputController(m_id, this, deck, kDefaultDecks);
    }
    ~DeckValues() override
    {
        for (int deck = 0; deck < 4; ++deck)
            UnregisterUserOutputController(m_id, this, deck, kDefaultDecks);
    }
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        // The deck number indexes the array directly, which holds because registration covers just
        // decks 0 to 3.
        return SetUserIOIntMessage(working, outputId, kDefaultDecks, deck, values[deck], property);
    }
    // Starts at zero, so a test sets the decks it cares about; a new value reaches listeners at
    // the next Publish().
    int values[4] = {};

private:
    int m_id;
};

void Publish()
{
    // Queued messages go out before the outputs are published, so whatever their handlers change
    // is already in place when the outputs are read.
    DeliverQueuedMessages();
    gUserIOManager->PublishOutputs();
}

class MIDIModelsTest : public MIDITest {};

TEST_F(MIDIModelsTest, EachModelGetsItsInputManager)
{
    // The lambdas capture nothing, so they convert to plain function pointers. The last two rows
    // compare typeid because a dynamic_cast to the base class would also succeed for a derived
    // manager, while these models must get exactly the base class.
    struct {
        int model;
        bool (*isA)(CMIDIInputManager*);
    } const cases[] = {
        {kNumarkNS7Mode, [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerNS7*>(m) != nullptr; }},
        {kNumarkNK14Mode, [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerNS7*>(m) != nullptr; }},
        {kNS6Mode, [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerNS7*>(m) != nullptr; }},
        {kAHDXMode, [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerAHDX*>(m) != nullptr; }},
        {kNovationTwitchMode,
         [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerTwitch*>(m) != nullptr; }},
        {kMixDeckExpressModel,
         [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerMixDeckExpress*>(m) != nullptr; }},
        {kDenonHCXMode, [](CMIDIInputManager* m) { return dynamic_cast<CMIDIInputManagerHCX*>(m) != nullptr; }},
        {kDDJS1Mode, [](CMIDIInputManager* m) { return typeid(*m) == typeid(CMIDIInputManager); }},
        {kNumarkNSFXModel, [](CMIDIInputManager* m) { return typeid(*m) == typeid(CMIDIInputManager); }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CMIDIInputManager> made = CreateModelInputManager(c.model, 1, u"Controller", nullptr);
        EXPECT_TRUE(c.isA(made.get())) << c.model;
    }
}

TEST_F(MIDIModelsTest, NS7DeckStatesFollowTheReportedFlags)
{
    CMIDIInputManagerNS7 ns7(1, u"NS7");
    MessageLog log({kV7DeckAActive, kV7DeckBActive});
    struct {
        // Traced by row: 0 and 8 leave deck A active alone, 1 leaves deck B alone, 9 and 10
        // activate both, and 4 and 5 deactivate both, so 4 overrides the deck choice seen in 0 and
        // 1.
        int flags;
        int a, b;
    } const cases[] = {{0, 1, 0}, {1, 0, 1}, {9, 1, 1}, {4, 0, 0}, {8, 1, 0}, {10, 1, 1}, {5, 0, 0}};
    for (const auto& c : cases) {
        log.got.clear();
        // The log is checked without delivering the queue, so both states must be sent while the
        // packet is being handled, deck A before deck B, even when a state is 0.
        ns7.HandlePacket(Packet({0xB0, 125, c.flags}));
        EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{kV7DeckAActive, c.a}, {kV7DeckBActive, c.b}}))
            << "flags " << c.flags;
    }
    // Reports come only on channel 1.
    log.got.clear();
    // Flags 0 on channel 1 would have reported deck A active, so an empty log here comes from the
    // channel alone.
    ns7.HandlePacket(Packet({0xB1, 125, 0}));
    EXPECT_TRUE(log.got.empty());
}

TEST_F(MIDIModelsTest, NS7ReportsUpdateModeAndErrorsAndStopsAtAnUnknownErrorCode)
{
    CMIDIInputManagerNS7 ns7(1, u"NS7");
    MessageLog log({kNS7FirmwareUpdateMode, kFirmwareUpdateComplete, kFirmwareUpdateError, kV7DeckAActive});
    // Clears the log, handles one packet and then drains the queue, so the result holds immediate
    // messages first and queued ones after. That is why a deck state can precede an error whose
    // bytes came earlier in the packet. The log is returned as a copy, so the next call's clear
    // leaves it intact.
    auto posted = [&](std::initializer_list<int> bytes) {
        log.got.clear();
        ns7.HandlePacket(Packet(bytes));
        DeliverQueuedMessages();
        return log.got;
    };
    using Got = std::vector<std::pair<int, int>>;
    // An error code up to 14 is shown and the scan goes on to the deck states.
    EXPECT_EQ(posted({0xB0, 112, 5, 0xB0, 125, 0}),
              (Got{{kV7DeckAActive, 1}, {kNS7FirmwareUpdateMode, 3}, {kFirmwareUpdateError, 1}}));
    EXPECT_EQ(ns7.GetLastErrorCode(), 5);
    // Code 15 stops the scan without an error.
    EXPECT_EQ(posted({0xB0, 112, 15, 0xB0, 125, 0}), Got{});
    // The rejected code 15 does not overwrite the stored 5, and the deck report behind it in the
    // same packet is never reached.
    EXPECT_EQ(ns7.GetLastErrorCode(), 5);
    // Update mode: 1 and 2 are passed on, 3 is the end of the update.
    EXPECT_EQ(posted({0xB0, 111, 2}), (Got{{kNS7FirmwareUpdateMode, 2}}));
    EXPECT_EQ(posted({0xB0, 111, 3}), (Got{{kNS7FirmwareUpdateMode, 0}, {kFirmwareUpdateComplete, 1}}));
    // A dropout means the end of an update only while the update screen shows.
    EXPECT_EQ(posted({0xB0, 110, 0}), Got{});
    // The packet is the same as the one just ignored; this message is the sole difference, so it
    // is what makes the dropout count as completion.
    SendAppMessage(kFirmwareUpdateScreen, 1, nullptr);
    EXPECT_EQ(posted({0xB0, 110, 0}), (Got{{kNS7FirmwareUpdateMode, 0}, {kFirmwareUpdateComplete, 1}}));
}

TEST_F(MIDIModelsTest, NS7CueModeModifiersFollowEachDecksCuePointMode)
{
    CMIDIInputManagerNS7 ns7(1, u"NS7");
    DeckValues cueMode(kCuePointMode);
    // Deck B is listed before deck A on purpose: modifier indexes follow the mapping's order, so
    // index 0 belongs to deck 1 and index 1 to deck 0. A mix-up of deck and index would show.
    ns7.LoadMappingText(R"(<midi>
        <Modifier name="Set Cue Point Mode B" channel="1" control="40"/>
        <Modifier name="Set Cue Point Mode A" channel="1" control="41"/>
    </midi>)");
    ASSERT_EQ(ns7.GetDeckModifier(0), 1);
    ASSERT_EQ(ns7.GetDeckModifier(1), 0);
    EXPECT_EQ(ns7.GetDeckModifier(2), -1);
    cueMode.values[1] = 1;
    cueMode.values[2] = 1;  // deck C has no modifier: nothing to follow
    Publish();
    // GetModifierState() takes the modifier index, not the deck: deck B's value at values[1]
    // drives state 0.
    EXPECT_TRUE(ns7.GetModifierState(0));
    EXPECT_FALSE(ns7.GetModifierState(1));
    cueMode.values[1] = 2;  // only mode 1 holds the modifier
    cueMode.values[0] = 1;
    Publish();
    EXPECT_FALSE(ns7.GetModifierState(0));
    EXPECT_TRUE(ns7.GetModifierState(1));
}

TEST_F(MIDIModelsTest, XoneDXVersionReportDecidesWhetherAnUpdateIsOffered)
{
    struct {
        int major, minor;
        // The boundary lies between 1.10 and 1.11. The major number is weighed first: 0.50 still
        // gets an offer although 50 exceeds 11, and 2.0 gets none although its minor is 0.
        bool update;
    } const cases[] = {{1, 10, true}, {1, 11, false}, {2, 0, false}, {0, 50, true}, {1, 0, true}};
    FirmwareRow row(*layout);
    auto& [status, button] = row;
    for (const auto& c : cases) {
        // A new manager for each row, so no version from the previous report carries over into the
        // check before the first one.
        CMIDIInputManagerAHDX dx(1, u"Allen&Heath Xone:DX MIDI 1");
        EXPECT_FALSE(dx.IsUpdateAvailable());  // nothing known before a report
        dx.HandlePacket(Packet({0xB0, c.major, c.minor}));
        EXPECT_EQ(dx.GetMajorVersion(), c.major);
        EXPECT_EQ(dx.IsUpdateAvailable(), c.update) << c.major << "." << c.minor;
        // The set-up screen shows it.
        SendAppMessage(kSetupScreen, 1, nullptr);
        EXPECT_EQ(std::u16string(status.GetMessage()), c.update ? u"Update Available" : u"Up To Date");
        EXPECT_EQ(button.IsVisible(), c.update);
    }
}

TEST_F(MIDIModelsTest, MixDeckExpressAsksForTheWholeDisplayAfterFiveSecondsOfSilence)
{
    UserIOCapture refresh({kNumarkLCDRefresh});
    CMIDIInputManagerMixDeckExpress express(1, u"MixDeck Express");
    for (int i = 0; i < 6; ++i) {  // packets 1 s apart
        // Six seconds pass in total but no gap exceeds one second, so the silence is measured from
        // the previous packet and not from the start.
        gNow += 1000;
        express.HandlePacket(Packet({0x90, 1, 0}));
    }
    // The request is queued, so the queue must be drained before an empty capture proves anything.
    DeliverQueuedMessages();
    EXPECT_TRUE(refresh.received.empty());
    gNow += 6000;
    express.HandlePacket(Packet({0x90, 1, 0}));
    // Arrives at the same clock time as the packet before it, so its gap is zero; the single
    // request expected below shows that one silence asks once.
    express.HandlePacket(Packet({0x90, 1, 0}));
    DeliverQueuedMessages();
    ASSERT_EQ(refresh.received.size(), 1u);
    EXPECT_EQ(refresh.received[0].deck, -1);
}

TEST_F(MIDIModelsTest, HC4500KeepsItsDisplayButtonsLiveDuringLearnAndResetsOnNote83Off)
{
    MessageLog log({k4500DisplayReset});
    UserIOCapture events({kPlayPause});
    CMIDIHC4500InputManager hc(1, u"DN-HC4500");
    hc.LoadMappingText(R"(<midi>
        <Control channel="2" event_type="Note On" control="19" userio_event="kPlayPause"/>
        <Control channel="1" event_type="Note On" control="30" userio_event="kPlayPause"/>
    </midi>)");
    FakeControl* widget = AddControl(u"Knob");
    hc.ArmLearn(widget, 0);
    hc.HandlePacket(Packet({0x90, 30, 127}));  // not a display button: dropped during learn
    // The same note-off that resets the display after learning ends must do nothing while learn is
    // armed.
    hc.HandlePacket(Packet({0x80, 0x53, 0x00}));
    DeliverQueuedMessages();
    EXPECT_TRUE(log.got.empty());
    hc.HandlePacket(Packet({0x91, 19, 127}));  // channel 2, number 19 is one
    DeliverQueuedMessages();
    hc.DisarmLearn();
    hc.HandlePacket(Packet({0x80, 0x53, 0x00}));
    DeliverQueuedMessages();
    // The log has not been cleared since the start, so the single entry also shows that no earlier
    // packet caused a reset.
    EXPECT_EQ(log.got, (std::vector<std::pair<int, int>>{{k4500DisplayReset, 1}}));
    EXPECT_EQ(hc.IsLearnPassPair(1, 20), true);
    EXPECT_EQ(hc.IsLearnPassPair(2, 18), false);
}

TEST_F(MIDIModelsTest, XoneDXShiftStaysWithTheDeckThatBecomesActive)
{
    CNullDeckHooks deckHooks;
    // The hooks are a local object, so the pointer is set back to null at the end, after the deck
    // manager created under them is deleted.
    SetDeckHooks(&deckHooks);
    SetCurrentControllerMode(ControllerMode::kAHDX);  // a connected controller layers the decks
    gDeckManager = new CDeckManager(kDefaultDecks);
    {
        // The inner scope destroys the input manager, the output source and the capture while the
        // deck manager still exists.
        CMIDIInputManagerAHDX dx(1, u"Allen&Heath Xone:DX MIDI 1");
        DeckValues active(kDeckActive);
        UserIOCapture shift({kShift});
        // Listed as A, C, B, so the modifier indexes are 0 for deck 0, 1 for deck 2 and 2 for deck
        // 1.
        dx.LoadMappingText(R"(<midi>
            <Modifier name="Shift A Modifier" channel="1" control="40"/>
            <Modifier name="Shift C Modifier" channel="1" control="42"/>
            <Modifier name="Shift B Modifier" channel="1" control="41"/>
        </midi>)");
        ASSERT_EQ(dx.GetDeckModifier(2), 1);
        dx.HandlePacket(Packet({0x90, 40, 127}));  // shift held on deck A
        ASSERT_TRUE(dx.GetModifierState(0));
        // Drops the events of the press itself, so what is counted next comes from the hand-over.
        shift.received.clear();
        active.values[2] = 1;  // the layer switches to deck C
        Publish();
        EXPECT_TRUE(dx.GetModifierState(1)) << "deck C took the held shift";
        EXPECT_FALSE(dx.GetModifierState(0));
        // One message covers the hand-over: deck A's modifier goes off without a shift event of
        // its own.
        ASSERT_EQ(shift.received.size(), 1u);
        EXPECT_EQ(shift.received[0], (Received{kShift, 2, 1, 1, true}));
        // Deck B's partner D has no shift modifier: nothing moves.
        shift.received.clear();
        dx.HandlePacket(Packet({0x90, 41, 127}));
        shift.received.clear();
        // Deck C's value stays 1 from before, so deck B is the one whose state changes in this
        // publication.
        active.values[1] = 1;
        Publish();
        EXPECT_TRUE(dx.GetModifierState(2));
        EXPECT_TRUE(shift.received.empty());
    }
    delete gDeckManager;
    gDeckManager = nullptr;
    SetCurrentControllerMode(ControllerMode::kNone);
    SetDeckHooks(nullptr);
}

}  // namespace
