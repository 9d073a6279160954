// The model output managers: their start-up and shut-down bytes, their own messages and budgets.

#include "tests/midi/midi_test_support.h"
#include "tests/controls/controls_test_support.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "gui/gui_slider.h"
#include "midi/midi_model_output_managers.h"
#include "controls/controls_factory.h"
#include "deck/deck_controllers.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"

using namespace miditest;
using Bytes = std::vector<uint8_t>;

namespace {

class MIDIModelOutputTest : public MIDITest {
protected:
    CGUISlider* AddSlider(const char16_t* name)
    {
        sliders.push_back(std::make_unique<CGUISlider>(0, nullptr, nullptr));
        sliders.back()->SetName(name);
        layout->RegisterElement(sliders.back().get());
        return sliders.back().get();
    }
    void TearDown() override
    {
        sliders.clear();
        DeliverQueuedMessages();
        MIDITest::TearDown();
    }
    std::vector<std::unique_ptr<CGUISlider>> sliders;
};

}  // namespace

TEST_F(MIDIModelOutputTest, HCXStartsItsDeckChannelsAndCyclesThePitchRangeKeepingTheDeflection)
{
    CGUISlider* a = AddSlider(u"Velocity Slider A");
    AddSlider(u"Velocity Slider B");
    CMIDIOutputManagerHCX hcx(3, u"HCX", 2);
    hooks.sent.clear();
    hcx.Start();
    // Unit 2: the decks on channels 3 and 4, controller 74 = 60 on each.
    ASSERT_GE(hooks.sent.size(), 2u);
    EXPECT_EQ(hooks.sent[0], (Bytes{0xB2, 0x4A, 0x3C}));
    EXPECT_EQ(hooks.sent[1], (Bytes{0xB3, 0x4A, 0x3C}));
    EXPECT_FLOAT_EQ(a->GetRangeLow(), 0.92f);
    EXPECT_FLOAT_EQ(a->GetRangeHigh(), 1.08f);

    a->SetValue(1.04f);  // half-way up at ±8 %
    const double ranges[] = {0.16, 0.25, 0.08};
    for (double range : ranges) {
        SendAppMessage(kPitchSliderRangeA, 1, nullptr);
        EXPECT_DOUBLE_EQ(hcx.GetVelocityRange(0), range);
        EXPECT_NEAR(a->GetRangeHigh(), 1.0 + range, 1e-6);
        EXPECT_NEAR(a->GetValue(), 1.0 + range / 2, 1e-4) << range;
    }
    EXPECT_DOUBLE_EQ(hcx.GetVelocityRange(1), 0.08);  // deck B untouched
}

TEST_F(MIDIModelOutputTest, TwitchEntersItsAdvancedModeAndClearsEitherStrip)
{
    CMIDIOutputManagerTwitch twitch(4, u"Twitch");
    twitch.Start();
    ASSERT_FALSE(hooks.sent.empty());
    EXPECT_EQ(hooks.sent.front(), (Bytes{0xB7, 0x00, 0x01}));
    hooks.sent.clear();
    SendAppMessage(kTwitchClearTouchStrip, 1, nullptr);
    SendAppMessage(kTwitchClearTouchStrip, 0, nullptr);
    EXPECT_EQ(hooks.sent, (std::vector<Bytes>{{0xB8, 0x29, 0x00}, {0xB7, 0x29, 0x00}}));
    hooks.sent.clear();
    twitch.Stop();
    ASSERT_FALSE(hooks.sent.empty());
    EXPECT_EQ(hooks.sent.front(), (Bytes{0xB7, 0x00, 0x00}));
}

TEST_F(MIDIModelOutputTest, XoneDXSaysHelloAndSendsTwentyMessagesPerFlush)
{
    CMIDIOutputManagerAHDX xone(5, u"Xone:DX");
    EXPECT_EQ(xone.GetOutputInterval(), 2);
    std::string mapping = "<midi>";
    for (int note = 0; note < 25; ++note)
        mapping += R"(<Output userio_event="kCuePoint" deck_id="0" userio_property=")" + std::to_string(note) +
                   R"("><On event_type="Note On" channel="1" control=")" + std::to_string(note) +
                   R"(" value="127"/><Off event_type="Note On" channel="1" control=")" + std::to_string(note) +
                   R"(" value="0"/></Output>)";
    xone.LoadOutputMappingText((mapping + "</midi>").c_str());
    xone.Start();
    xone.Flush();
    ASSERT_EQ(hooks.sent.size(), 21u);  // twenty lamps, then the queued hello
    EXPECT_EQ(hooks.sent.back(), (Bytes{0xF0, 0x00, 0x00, 0x1A, 0x0A, 0xF7}));
    xone.Flush();
    EXPECT_EQ(hooks.sent.size(), 26u);
}

// The DDJ-S1's jog wheels send a touch note and an absolute position: the on-screen platters take
// them that way once the controller connects (a wheel learned onto a platter moves it).
TEST_F(MIDIModelOutputTest, DDJS1SetsThePlattersJogTypeWhenItConnects)
{
    CMIDIManager manager;
    hooks.platterType = -1;
    manager.CreateOutputManager(9, u"PIONEER DDJ-S1");
    ASSERT_NE(dynamic_cast<CMIDIOutputManagerDDJS1*>(manager.FindOutputManager(9)), nullptr);
    EXPECT_EQ(hooks.platterType, 1);
}

// The NS7 family's start-up and shut-down bytes: the model's own start message first, then the
// controller's resets, and the stop message last; the NSFX effects unit gets only its own part.
TEST_F(MIDIModelOutputTest, NS7FamilyStartsAndStopsWithTheControllersSequences)
{
    auto mode = [](uint8_t model, uint8_t command) {
        return Bytes{0xF0, 0x00, 0x01, 0x3F, 0x7F, model, command, 0x00,
                     0x01, 0x49, 0x01, 0x00, 0x00, 0x00,  0x00,    0xF7};
    };
    const std::vector<Bytes> ns7Start = {mode(0, 0x60),      {0xB0, 0x39, 0x00}, {0xB0, 0x45, 0x00}, {0xB0, 0x4F, 0x00},
                                         {0xB0, 0x44, 0x00}, {0xB0, 0x4E, 0x00}, {0xB0, 0x37, 0x01}, {0xB0, 0x38, 0x01},
                                         {0xB0, 0x12, 0x00}, {0xB0, 0x29, 0x00}};
    std::vector<Bytes> ns6Start = ns7Start;
    for (uint8_t status : {0xB1, 0xB2, 0xB3, 0xB4})
        ns6Start.push_back({status, 0x3B, 0x01});
    const struct {
        int model;
        std::vector<Bytes> start;
        uint8_t modelByte;
    } cases[] = {
        {kNumarkNS7Mode, ns7Start, 0},
        {kNS6Mode, ns6Start, 0},
        {1135, {mode(0x76, 0x60), {0xB0, 0x39, 0x00}}, 0x76},
    };
    CGUISlider* a = AddSlider(u"Velocity Slider A");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        a->SetRange(0.5f, 1.5f);
        CMIDIOutputManagerNS7 ns7(6, u"Numark NS7", c.model, nullptr);
        hooks.sent.clear();
        ns7.Start();
        EXPECT_EQ(hooks.sent, c.start);
        EXPECT_FLOAT_EQ(a->GetRangeHigh(), c.model == 1135 ? 1.5f : 1.08f);
        hooks.sent.clear();
        ns7.Stop();
        const std::vector<Bytes> stop = {
            {0xB0, 0x44, 0x00}, {0xB0, 0x4E, 0x00}, {0xB0, 0x34, 0x00},     {0xB0, 0x35, 0x00}, {0xB0, 0x36, 0x00},
            {0xB0, 0x39, 0x00}, {0xB0, 0x37, 0x00}, {0xB0, 0x38, 0x00},     {0xB0, 0x18, 0x00}, {0xB0, 0x2F, 0x00},
            {0xB0, 0x12, 0x00}, {0xB0, 0x29, 0x00}, mode(c.modelByte, 0x62)};
        EXPECT_EQ(hooks.sent, stop);
    }
}

namespace {

// A real deck manager whose decks carry the controls the controls factory makes, a looping song on
// deck A and B, and a MIDI manager whose factory makes the controller's output manager by its device
// name. The mapped buttons: each deck's loop in, loop out and loop-edit mode.
class NS7LoopEditTest : public controlstest::DeckFixture {
protected:
    void SetUp() override
    {
        SetDeckControllerFactory(&factory);
        DeckFixture::SetUp();
        SetMIDIHooks(&midiHooks);
        manager = std::make_unique<CMIDIManager>();
        input = std::make_unique<CMIDIInputManager>(7, u"Numark NS7");
        input->LoadMappingText(R"(<midi>
  <Control channel="1" event_type="Note On" control="40" userio_event="kLoopIn" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="41" userio_event="kLoopOut" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="73" userio_event="kLoopIn" deck_id="1"/>
  <Control channel="1" event_type="Note On" control="80" userio_event="kLoopOut" deck_id="1"/>
  <Control channel="1" event_type="Note On" control="90" userio_event="kLoopEditMode" deck_id="0"/>
  <Control channel="1" event_type="Note On" control="91" userio_event="kLoopEditMode" deck_id="1"/>
</midi>)");
        for (int deck : {0, 1}) {
            Load(deck, 4.0)->SetBPM(120.0);
            Decoder(deck)->SetPlaying(true, false, true);
            Render(deck, 0.2);
            Button(deck == 0 ? 40 : 73);
            Render(deck, 0.3);
            Button(deck == 0 ? 41 : 80);
            Render(deck, 0.05);
        }
    }
    void TearDown() override
    {
        input.reset();
        manager.reset();
        SetMIDIHooks(nullptr);
        DeckFixture::TearDown();
        SetDeckControllerFactory(nullptr);
    }
    // A mapped button pressed and released, then the GUI tick's delivery and publication of outputs.
    void Button(int note)
    {
        for (uint8_t status : {uint8_t(0x90), uint8_t(0x80)}) {
            MIDIPacketRecord packet;
            for (uint8_t byte : {status, uint8_t(note), uint8_t(status == 0x90 ? 127 : 0)})
                packet.data[packet.length++] = byte;
            input->HandlePacket(packet);
        }
        gUserIOManager->DeliverQueued();
        gUserIOManager->PublishOutputs();
    }

    CControlsFactory factory;
    miditest::FakeMIDIHooks midiHooks;
    std::unique_ptr<CMIDIManager> manager;
    std::unique_ptr<CMIDIInputManager> input;
};

}  // namespace

// Entering or leaving loop-edit mode on the NS7 leaves the decks' loop-point adjust: in-adjust
// first, else out-adjust.
TEST_F(NS7LoopEditTest, LoopEditModeEndsTheDecksLoopAdjust)
{
    manager->CreateOutputManager(9, u"Numark NS7");
    ASSERT_NE(dynamic_cast<CMIDIOutputManagerNS7*>(manager->FindOutputManager(9)), nullptr);
    gUserIOManager->PublishOutputs();
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    ASSERT_TRUE(Decoder(1)->IsLoopActive());

    // One deck trims its loop at a time: deck A's start, deck A's end, deck B's end, each left by
    // entering or leaving the mode.
    const struct {
        int deck;
        int note;
        bool in;
        int edit;
    } adjusts[] = {{0, 40, true, 90}, {0, 41, false, 90}, {1, 80, false, 91}, {1, 73, true, 91}};
    for (const auto& a : adjusts) {
        SCOPED_TRACE(a.note);
        auto on = [&] { return a.in ? Decoder(a.deck)->IsLoopInAdjustOn() : Decoder(a.deck)->IsLoopOutAdjustOn(); };
        Button(a.note);
        ASSERT_TRUE(on());
        Button(a.edit);
        EXPECT_FALSE(on());
    }

    // Without the controller the mode leaves the adjust alone.
    manager->RemoveOutputManagerById(9);
    Button(40);
    ASSERT_TRUE(Decoder(0)->IsLoopInAdjustOn());
    Button(90);
    EXPECT_TRUE(Decoder(0)->IsLoopInAdjustOn());
}
