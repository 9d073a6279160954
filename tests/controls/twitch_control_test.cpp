// The Twitch touch strip decoder (positions, shuttle, pinch, the hold delay, the LED bar) and the
// deck's Twitch performance layer (strip functions chosen by SWIPE and DROP, slicer pads that hand the
// slice back to the pad held before, auto-loop pads and the loop range, reconnection).

#include "controls/looping_controller.h"
#include "controls/platter_controller.h"
#include "controls/slicer_control.h"
#include "controls/twitch_control.h"
#include "controls/twitch_touch_strip.h"
#include "foundation/task.h"
#include "controls_test_support.h"
#include "deck/slicer.h"

#include <memory>

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

struct Sent {
    int event;
    float value;
    int property;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& s)
{
    return out << "{" << s.event << " " << s.value << " p" << s.property << "}";
}

// Records what reaches the given events of deck 0.
class Capture : public CUserIOMessageReceiver {
public:
    explicit Capture(std::initializer_list<int> events)
        : CUserIOMessageReceiver(kDefaultDecks, nullptr), m_events(events)
    {
        for (int event : m_events)
            RegisterUserIOReceiver(event, this, 0, kDefaultDecks);
    }
    ~Capture() override
    {
        for (int event : m_events)
            UnregisterUserIOReceiver(event, this, 0, kDefaultDecks);
    }
    bool Handle(int event, UserIO_MessageData* record) override
    {
        sent.push_back(
            {event, record->kind == kUserIOFloatKind ? record->GetFloat() : float(record->GetInt()), record->property});
        return false;
    }
    std::vector<Sent> Take() { return std::exchange(sent, {}); }
    std::vector<Sent> sent;

private:
    std::vector<int> m_events;
};

void EmitInt(int event, int value, int property = 0)
{
    SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, 0, value, property));
}

void EmitFloat(int event, float value)
{
    SendUserIOMessage(event, NewUserIOFloatMessage(event, kDefaultDecks, 0, value, 0));
}

class TouchStripTest : public testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        SetMillisecondSource(controlstest::FakeClock);
        gNow = 100000;
        strip = std::make_unique<CUserIONovationTouchStrip>(kDefaultDecks, 0, nullptr);
    }
    void TearDown() override
    {
        strip.reset();
        SetMillisecondSource(nullptr);
        nuvio_test::DeleteBusSingletons();
    }
    std::unique_ptr<CUserIONovationTouchStrip> strip;
};

TEST_F(TouchStripTest, PositionsShuttleAndPinchDecodeByHardwareMode)
{
    constexpr int kPosition = kStripDrop, kPinch = kSliceDomainSize, kRelease = kTwitchAdjustLoopLengthReset;
    Capture capture({kPosition, kPinch, kRelease});
    const struct {
        const char* what;
        int mode;
        float scale;
        std::vector<std::pair<int, int>> inputs;  // event, value
        std::vector<Sent> expected;
    } cases[] = {
        {"needle drop, both halves",
         0,
         1.0f / 512.0f,
         {{kNovationTouchstrip_NeedleDrop_PosHi, 3}, {kNovationTouchstrip_NeedleDrop_PosLo, 127}},
         {{kPosition, 0.998046875f, 0}}},
        {"the high half keeps two bits",
         0,
         1.0f,
         {{kNovationTouchstrip_NeedleDrop_PosHi, 6}, {kNovationTouchstrip_NeedleDrop_PosLo, 1}},
         {{kPosition, 257.0f, 0}}},
        {"needle drop ignored in jog mode", 16, 1.0f, {{kNovationTouchstrip_NeedleDrop_PosLo, 5}}, {}},
        {"10-bit shuttle, -1",
         34,
         1.0f,
         {{kNovationTouchstrip_Shuttle_PosHi, 7}, {kNovationTouchstrip_Shuttle_PosLo, 127}},
         {{kPosition, -1.0f, 0}}},
        {"10-bit shuttle, positive",
         32,
         0.5f,
         {{kNovationTouchstrip_Shuttle_PosHi, 1}, {kNovationTouchstrip_Shuttle_PosLo, 0}},
         {{kPosition, 64.0f, 0}}},
        {"9-bit shuttle, -1",
         33,
         1.0f,
         {{kNovationTouchstrip_Shuttle_PosHi, 3}, {kNovationTouchstrip_Shuttle_PosLo, 127}},
         {{kPosition, -1.0f, 0}}},
        {"9-bit shuttle, -256",
         33,
         1.0f,
         {{kNovationTouchstrip_Shuttle_PosHi, 2}, {kNovationTouchstrip_Shuttle_PosLo, 0}},
         {{kPosition, -256.0f, 0}}},
        {"shuttle ignored in needle-drop mode", 0, 1.0f, {{kNovationTouchstrip_Shuttle_PosLo, 5}}, {}},
        {"pinch: 20 or less is 0, 127 is the whole scale, 0 is the release",
         0,
         1.0f,
         {{kNovationTouchstrip_NeedleDrop_Pinch, 20},
          {kNovationTouchstrip_NeedleDrop_Pinch, 127},
          {kNovationTouchstrip_NeedleDrop_Pinch, 0}},
         {{kPinch, 0.0f, 0}, {kPinch, 2.0f, 0}, {kRelease, 0.0f, 0}}},
    };
    for (const auto& c : cases) {
        strip->SetStripMode(c.mode);
        strip->SetPositionTarget(kPosition, c.scale);
        strip->SetPinchTarget(kPinch, 2.0f);
        strip->SetReleaseTarget(kRelease);
        strip->SetStripMode(c.mode);  // clears the position target, keeps pinch and release
        EXPECT_EQ(strip->GetPositionTarget(), -1);
        EXPECT_EQ(strip->GetPinchTarget(), kPinch);
        EXPECT_EQ(strip->GetReleaseTarget(), kRelease);
        strip->SetPositionTarget(kPosition, c.scale);
        capture.Take();
        for (auto [event, value] : c.inputs)
            EXPECT_FALSE(strip->Handle(event, NewUserIOIntMessage(event, kDefaultDecks, 0, value, 0)));
        EXPECT_EQ(capture.Take(), c.expected) << c.what;
    }
}

TEST_F(TouchStripTest, HoldDelayHoldsPositionsBackThenSendsTheLatestUntilRelease)
{
    Capture capture({kTwitchAdjustLoopOffset, kStripTouch, kUpdateTwitchTouchStrip});
    strip->SetStripMode(1);
    strip->SetPositionTarget(kTwitchAdjustLoopOffset, 1.0f);
    strip->SetTouchTarget(kStripTouch);
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_NeedleDrop_PosLo, 40);
    gNow += 100;
    EmitInt(kNovationTouchstrip_NeedleDrop_PosLo, 50);
    strip->Run();  // still inside the delay
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kStripTouch, 1, 0}, {kUpdateTwitchTouchStrip, 1, 0}}));
    gNow += 150;
    strip->Run();
    strip->Run();
    EmitInt(kNovationTouchstrip_Touch, 0);
    strip->Run();  // the finger left: the task ends without sending
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kTwitchAdjustLoopOffset, 50, 0},
                                                 {kTwitchAdjustLoopOffset, 50, 0},
                                                 {kTwitchAdjustLoopOffset, 50, 0},  // once more on release
                                                 {kStripTouch, 0, 0},
                                                 {kUpdateTwitchTouchStrip, 0, 0}}));
    // A pinch during the touch: no position on release.
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_NeedleDrop_Pinch, 60);
    EmitInt(kNovationTouchstrip_Touch, 0);
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kStripTouch, 1, 0},
                                                 {kUpdateTwitchTouchStrip, 1, 0},
                                                 {kStripTouch, 0, 0},
                                                 {kUpdateTwitchTouchStrip, 0, 0}}));
    // An unchanged touch state is no event.
    EmitInt(kNovationTouchstrip_Touch, 0);
    EXPECT_TRUE(capture.Take().empty());
}

// A strip function without the hold delay leaves a stop request for a task that is not running; the
// next hold-delayed touch still sends its held position once the delay has passed.
TEST_F(TouchStripTest, HoldDelayAfterAFunctionWithoutItStillSendsTheHeldPosition)
{
    Capture capture({kTwitchAdjustLoopOffset});
    strip->SetStripMode(16);
    strip->SetStripMode(1);
    strip->SetPositionTarget(kTwitchAdjustLoopOffset, 1.0f);
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_NeedleDrop_PosLo, 40);
    gTaskList->RunDue();  // still inside the delay
    EXPECT_TRUE(capture.Take().empty());
    gNow += 250;
    gTaskList->RunDue();
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kTwitchAdjustLoopOffset, 40, 0}}));
    EmitInt(kNovationTouchstrip_Touch, 0);
    gTaskList->RunDue();
    EXPECT_FALSE(strip->IsRunning());
}

TEST_F(TouchStripTest, LedBarFollowsTheFunction)
{
    float led = -1;
    strip->SetStripMode(1);
    strip->SetPositionTarget(kTwitchAdjustLoopLength, 1.0f);
    EXPECT_TRUE(strip->ComputeLED(0, &led));
    EXPECT_EQ(led, 0.0f);
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_NeedleDrop_PosLo, 64);
    EXPECT_TRUE(strip->ComputeLED(0, &led));
    EXPECT_EQ(led, 0.125f);
    strip->SetStripMode(1);
    strip->SetPositionTarget(kTwitchAdjustLoopOffset, 1.0f);  // no owner
    EXPECT_TRUE(strip->ComputeLED(0, &led));
    EXPECT_FLOAT_EQ(led, 0.008f);
    strip->SetStripMode(32);
    EXPECT_TRUE(strip->ComputeLED(0, &led));
    EXPECT_EQ(led, 0.0f);
    strip->SetStripMode(33);
    strip->SetPositionTarget(kStripNudge, 1.0f);
    EXPECT_FALSE(strip->ComputeLED(0, &led));
    strip->SetStripMode(0);
    strip->SetPositionTarget(kStripDrop, 1.0f);
    EXPECT_FALSE(strip->ComputeLED(0, &led)) << "the playhead needs a reader";
}

class TwitchControlTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        SetCurrentControllerMode(ControllerMode::kNovationTwitch);
        control = std::make_unique<CUserIOTwitchControl>(kDefaultDecks, 0, gDeckManager);
    }
    void TearDown() override
    {
        control.reset();
        DeckFixture::TearDown();
    }
    void Press(int event, int property = 0)
    {
        EmitInt(event, 1, property);
        EmitInt(event, 0, property);
    }
    float Output(int id, int property = 0)
    {
        UserIO_MessageData* record = control->GetOutput(nullptr, id, 0, property);
        const float value = record ? (control->IsFloatOutput(id) ? record->GetFloat() : float(record->GetInt())) : -1;
        delete record;
        return value;
    }
    // A 120 BPM song on deck A playing a one-beat auto loop from 1 s.
    CWaveInfo* PlayAOneBeatLoop()
    {
        CWaveInfo* song = Load(0, 4.0);
        song->SetBPM(120.0);
        Decoder(0)->SetPlayPositionMs(1000.0, false);
        Render(0, 0.001);
        Decoder(0)->SetAutoLoop(1.0);
        Render(0, 0.001);
        return song;
    }
    std::unique_ptr<CUserIOTwitchControl> control;
};

TEST_F(TwitchControlTest, SwipeAndDropCycleTheStripFunctions)
{
    EXPECT_EQ(control->GetStripFunction(), 1);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        Press(kTwitchSwipe);
        seen.push_back(control->GetStripFunction());
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 1, 2})) << "hot cues";
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        Press(kTwitchDrop);
        seen.push_back(control->GetStripFunction());
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 3})) << "in hot-cue mode seek returns to needle drop";

    Press(kTwitchMode3);  // auto loops: the loop function
    EXPECT_EQ(control->GetPerformanceMode(), 4);
    EXPECT_EQ(control->GetStripFunction(), 6);
    seen.clear();
    for (int i = 0; i < 4; ++i) {
        Press(kTwitchSwipe);
        seen.push_back(control->GetStripFunction());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 6, 1}));
    seen.clear();
    for (int i = 0; i < 3; ++i) {
        Press(kTwitchDrop);
        seen.push_back(control->GetStripFunction());
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 6}));
    EXPECT_EQ(Output(kTwitchSwipe), 0.0f);
    EXPECT_EQ(Output(kTwitchDisplayMode), 2.0f);
}

TEST_F(TwitchControlTest, EachStripFunctionConfiguresTheStrip)
{
    CUserIONovationTouchStrip& strip = control->GetTouchStrip();
    const struct {
        const char* what;
        std::vector<int> presses;
        int hardwareMode, touch, position;
        float scale;
        int pinch, release;
    } cases[] = {
        {"nudge at start", {}, 16, -1, kStripNudge, 1.0f / 512, -1, -1},
        {"scratch", {kTwitchSwipe}, 16, kStripTouchScratch, kStripScratch, 1.0f / 512, -1, -1},
        {"needle drop", {kTwitchDrop}, 0, -1, kStripDrop, 1.0f / 512, -1, -1},
        {"seek", {kTwitchDrop}, 33, kStripTouch, kStripSeek, 1.0f / 64, -1, -1},
        {"slicer settings", {kTwitchMode2}, 1, -1, kSliceQuantization, 1.0f / 512, kSliceDomainSize, -1},
        {"loops",
         {kTwitchMode3},
         1,
         -1,
         kTwitchAdjustLoopOffset,
         1.0f / 128,
         kTwitchAdjustLoopLength,
         kTwitchAdjustLoopLengthReset},
        // The loop function's pinch and release stay with the strip after a swipe to nudge.
        {"nudge keeps the pinch",
         {kTwitchSwipe},
         16,
         -1,
         kStripNudge,
         1.0f / 512,
         kTwitchAdjustLoopLength,
         kTwitchAdjustLoopLengthReset},
    };
    for (const auto& c : cases) {
        for (int event : c.presses)
            Press(event);
        EXPECT_EQ(strip.GetStripMode(), c.hardwareMode) << c.what;
        EXPECT_EQ(strip.GetTouchTarget(), c.touch) << c.what;
        EXPECT_EQ(strip.GetPositionTarget(), c.position) << c.what;
        EXPECT_FLOAT_EQ(strip.GetPositionScale(), c.scale) << c.what;
        EXPECT_EQ(strip.GetPinchTarget(), c.pinch) << c.what;
        EXPECT_EQ(strip.GetReleaseTarget(), c.release) << c.what;
    }
    // Grid adjust overrides the strip while it is on.
    EmitInt(kGridAdjustMode, 1);
    EXPECT_EQ(control->GetAppliedStripFunction(), 5);
    EXPECT_FLOAT_EQ(strip.GetPositionScale(), 0.003f);
    EmitInt(kGridAdjustMode, 0);
    EXPECT_EQ(control->GetAppliedStripFunction(), 1);
}

TEST_F(TwitchControlTest, SlicerPadsHandTheSliceBackToThePadHeldBefore)
{
    Capture capture({kSlice1, kSlice3});
    Press(kTwitchMode2);
    ASSERT_EQ(control->GetPerformanceMode(), 1);
    EXPECT_TRUE(Decoder(0)->GetSlicer().IsEnabled());
    EXPECT_FALSE(Decoder(0)->GetSlicer().IsLooped());
    EmitInt(kTwitchGrid, 1, 0);
    EmitInt(kTwitchGrid, 1, 2);
    EmitInt(kTwitchGrid, 0, 2);
    EmitInt(kTwitchGrid, 0, 0);
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kSlice1, 1, 0}, {kSlice3, 1, 0}, {kSlice1, 1, 0}, {kSlice1, 0, 0}}));
    EmitInt(kTwitchGrid, 1, 0);
    EmitInt(kTwitchGrid, 1, 2);
    EmitInt(kTwitchGrid, 0, 0);  // not the newest: nothing
    EmitInt(kTwitchGrid, 0, 2);
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kSlice1, 1, 0}, {kSlice3, 1, 0}, {kSlice3, 0, 0}}));
    Press(kTwitchMode2);  // the looped slicer
    EXPECT_EQ(control->GetPerformanceMode(), 2);
    EXPECT_TRUE(Decoder(0)->GetSlicer().IsLooped());
    Press(kTwitchMode1);
    EXPECT_FALSE(Decoder(0)->GetSlicer().IsEnabled());
}

// The slicer pads and the jog strip's LED show the slice of the pad held down, not a slice the
// slicer last played.
TEST_F(TwitchControlTest, SlicerLightsFollowTheHeldPad)
{
    CUserIOSlicerControl slicerControl(kDefaultDecks, 0, gDeckManager);
    Press(kTwitchMode2);
    Press(kTwitchSwipe);  // the nudge strip: jog mode, LED by slice
    ASSERT_EQ(control->GetTouchStrip().GetStripMode(), 16);
    auto lit = [&] {
        std::vector<int> pads;
        for (int pad = 0; pad < 8; ++pad)
            if (Output(kTwitchGrid, pad) == 15.0f / 127.0f)
                pads.push_back(pad);
        return pads;
    };
    float led = -1;
    EXPECT_EQ(lit(), std::vector<int>{}) << "no pad held";
    EmitInt(kTwitchGrid, 1, 3);
    EXPECT_EQ(lit(), std::vector<int>{3});
    ASSERT_TRUE(control->GetTouchStrip().ComputeLED(0, &led));
    EXPECT_FLOAT_EQ(led, (3 * 18 + 1) / 126.0f);
    EmitInt(kTwitchGrid, 0, 3);
    EXPECT_EQ(lit(), std::vector<int>{});
    ASSERT_TRUE(control->GetTouchStrip().ComputeLED(0, &led));
    EXPECT_FLOAT_EQ(led, 1 / 126.0f);
}

TEST_F(TwitchControlTest, AutoLoopPadsAndTheLoopRange)
{
    Capture capture({kAutoLoopSpecific, kAutoLoopRollSpecific});
    Press(kTwitchMode3);
    EmitInt(kTwitchGrid, 1, 0);
    EmitInt(kTwitchGrid, 1, 7);
    EmitInt(kTwitchGrid, 0, 7);
    // Property r is a loop of 2^r / 16 beats: pad 0 a quarter beat, pad 7 32 beats.
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kAutoLoopSpecific, 1, 2}, {kAutoLoopSpecific, 1, 9}}));
    EXPECT_EQ(Output(kTwitchLoopRangeLow), 0.25f);
    EXPECT_EQ(Output(kTwitchLoopRangeHigh), 32.0f);
    // The strip's offset picks the range: position / 128 = 0 gives -1.
    EmitFloat(kTwitchAdjustLoopOffset, 0.5f);
    EXPECT_EQ(control->GetAutoLoopRange(), -1);
    EmitFloat(kTwitchAdjustLoopOffset, 3.9f);
    EXPECT_EQ(control->GetAutoLoopRange(), 2);

    // Rolls remember the range a pad was pressed with for its release.
    Press(kTwitchMode4);
    EmitInt(kTwitchGrid, 1, 3);
    EmitFloat(kTwitchAdjustLoopOffset, 2.0f);
    EmitInt(kTwitchGrid, 0, 3);
    EXPECT_EQ(capture.Take(), (std::vector<Sent>{{kAutoLoopRollSpecific, 1, 2}, {kAutoLoopRollSpecific, 0, 2}}));
    EXPECT_EQ(Output(kTwitchLoopRangeLow), 0.125f);
}

TEST_F(TwitchControlTest, NeedleDropReturnsWhenTheFingerLeavesOrWhenDropIsLetGo)
{
    Press(kTwitchSwipe);  // scratch
    EmitInt(kTwitchDrop, 1);
    EXPECT_EQ(control->GetStripFunction(), 3);
    // The drop button is still down when the finger leaves: needle drop stays until it is let go.
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_Touch, 0);
    EXPECT_EQ(control->GetStripFunction(), 3);
    EmitInt(kTwitchDrop, 0);
    EXPECT_EQ(control->GetStripFunction(), 2);
    // Drop let go first: the finger leaving returns.
    Press(kTwitchDrop);
    EXPECT_EQ(control->GetStripFunction(), 3);
    EmitInt(kNovationTouchstrip_Touch, 1);
    EmitInt(kNovationTouchstrip_Touch, 0);
    EXPECT_EQ(control->GetStripFunction(), 2);
}

TEST_F(TwitchControlTest, AFunctionChangeUnderTheFingerLetsTheRecordGo)
{
    CUserIOPlatterController platter(kDefaultDecks, 0, gDeckManager);
    Load(0, 4.0);
    Press(kTwitchSwipe);  // scratch
    EmitInt(kNovationTouchstrip_Touch, 1);
    ASSERT_TRUE(Decoder(0)->IsScratching());
    // DROP pressed while the finger holds the record; the finger then leaves.
    EmitInt(kTwitchDrop, 1);
    EmitInt(kNovationTouchstrip_Touch, 0);
    gNow += 200;
    if (platter.GetPriority(gNow.load()) > 0.0f)
        platter.Run();
    EXPECT_FALSE(Decoder(0)->IsScratching());
    EmitInt(kTwitchDrop, 0);
}

TEST_F(TwitchControlTest, AReconnectReturnsToHotCuesWithTheNudgeStrip)
{
    Press(kTwitchMode4);
    Press(kTwitchDrop);
    SendAppMessage(kConnectedMode, 0, nullptr);
    EXPECT_EQ(control->GetPerformanceMode(), 0);
    EXPECT_EQ(control->GetStripFunction(), 1);
    EXPECT_EQ(Output(kTwitchMode1), 1.0f);
    EXPECT_EQ(Output(kTwitchSwipe), 1.0f);
}

TEST_F(TwitchControlTest, APlayingLoopBecomesTheSlicerDomainAndPinchStepsResizeIt)
{
    PlayAOneBeatLoop();
    CDeckTurntableDecoder* deck = Decoder(0);
    ASSERT_TRUE(deck->IsLoopActive());
    UserIO_MessageData* length = NewUserIOFloatMessage(kAutoLoopLength, kDefaultDecks, 0, 1.0f, 0);
    control->OnOutput(length);
    delete length;
    EXPECT_EQ(control->GetLoopLengthExponent(), 4);

    // A pinch sweeping from step 1 to 3 doubles twice; lifting the fingers starts the next afresh.
    Capture capture({kAutoLoopDouble, kAutoLoopHalf});
    EmitInt(kTwitchAdjustLoopLengthReset, 0);
    for (float value : {0.2f, 0.3f, 0.4f, 0.6f})
        EmitFloat(kTwitchAdjustLoopLength, value);
    EmitInt(kTwitchAdjustLoopLengthReset, 0);
    EmitFloat(kTwitchAdjustLoopLength, 0.4f);
    EmitFloat(kTwitchAdjustLoopLength, 0.2f);
    EmitFloat(kTwitchAdjustLoopLength, 1.0f);  // 5 counts as 4
    EXPECT_EQ(capture.Take(),
              (std::vector<Sent>{
                  {kAutoLoopDouble, 1, 0}, {kAutoLoopDouble, 1, 0}, {kAutoLoopHalf, 1, 0}, {kAutoLoopDouble, 1, 0}}));

    // The slicer button takes the 1-beat loop as an 8-beat domain and lets the loop go.
    Press(kTwitchMode2);
    EXPECT_FALSE(deck->IsLoopActive());
    EXPECT_EQ(control->GetPerformanceMode(), 2);
    EXPECT_EQ(deck->GetSlicer().GetWindowBeats(), 8);
    EXPECT_TRUE(deck->GetSlicer().IsLooped());
}

// SHIFT with a saved-loop pad lets the deck's loop go; the slot that was selected keeps its loop, as
// do all the others.
TEST_F(TwitchControlTest, ShiftPadInSavedLoopModeKeepsTheSavedLoops)
{
    CUserIOLoopingController looping(kDefaultDecks, 0, gDeckManager);
    Load(0, 4.0)->SetBPM(120.0);
    CDeckTurntableDecoder* deck = Decoder(0);
    deck->SetPlayPositionMs(1000.0, false);
    Render(0, 0.001);
    deck->SetAutoLoop(1.0);
    Render(0, 0.001);
    ASSERT_TRUE(deck->IsLoopActive());
    deck->StoreLoopToSlot(1, false);
    gDeckManager->SetCurrentLoopSlot(0, 1);
    ASSERT_EQ(gDeckManager->GetCurrentLoopSlot(0), 1);
    Press(kTwitchMode3);
    Press(kTwitchMode3);
    ASSERT_EQ(control->GetPerformanceMode(), 5);
    EXPECT_EQ(Output(kTwitchGrid, 1), 1.0f);

    Press(kTwitchGridShift, 4);
    EXPECT_TRUE(deck->IsSavedLoopValid(1)) << "the selected slot's loop stays saved";
    EXPECT_FALSE(deck->IsLoopActive());
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 9);
    EXPECT_FLOAT_EQ(Output(kTwitchGrid, 1), 115.0f / 127.0f);
}

// An empty saved-loop pad keeps the playing loop in its slot and leaves no other slot selected, so
// the loop saved in the slot selected before neither lights as playing nor is overwritten.
TEST_F(TwitchControlTest, SavingIntoAnEmptyPadLeavesTheSelectedSlotAlone)
{
    CUserIOLoopingController looping(kDefaultDecks, 0, gDeckManager);
    CSongInfo* song = PlayAOneBeatLoop();
    CDeckTurntableDecoder* deck = Decoder(0);
    deck->StoreLoopToSlot(1, false);
    gDeckManager->SetCurrentLoopSlot(0, 1);
    const CSongInfo::MarkerValues saved = song->ReadMarker(1);
    deck->SetAutoLoop(0.5);  // a new, shorter loop plays
    Render(0, 0.001);
    ASSERT_TRUE(deck->IsLoopActive());
    ASSERT_FALSE(deck->IsCurrentLoopSaved());
    Press(kTwitchMode3);
    Press(kTwitchMode3);
    ASSERT_EQ(control->GetPerformanceMode(), 5);

    Press(kTwitchGrid, 3);
    EXPECT_TRUE(deck->IsSavedLoopValid(3));
    EXPECT_EQ(gDeckManager->GetCurrentLoopSlot(0), 9);
    EXPECT_FLOAT_EQ(Output(kTwitchGrid, 1), 115.0f / 127.0f) << "slot 1 does not play";
    Press(kTwitchGrid, 1);  // slot 1 is not selected: the playing loop starts over
    EXPECT_TRUE(deck->IsLoopActive());
    const CSongInfo::MarkerValues after = song->ReadMarker(1);
    EXPECT_EQ(after.start, saved.start);
    EXPECT_EQ(after.end, saved.end);
}

TEST_F(TwitchControlTest, StripLedShowsThePlayheadAndTheSlicerSettings)
{
    CUserIONovationTouchStrip& strip = control->GetTouchStrip();
    float led = -1;
    Press(kTwitchDrop);  // needle drop: the playhead
    EXPECT_FALSE(strip.ComputeLED(0, &led)) << "no song, no reader";
    Load(0, 4.0);
    Decoder(0)->SetPlayPositionMs(2000.0, false);
    Render(0, 0.001);
    ASSERT_TRUE(strip.ComputeLED(0, &led));
    EXPECT_NEAR(led, (0.5 * 127.0 + 1.5) / 128.0, 0.01);

    Press(kTwitchMode2);  // slicer settings: the quantisation
    const struct {
        int steps;
        float led;
    } cases[] = {{3, 0.03515625f}, {6, 0.244140625f}, {12, 0.533203125f}, {24, 0.96875f}, {5, 0.0f}};
    for (const auto& c : cases) {
        Decoder(0)->GetSlicer().SetQuantiseSteps(c.steps);
        ASSERT_TRUE(strip.ComputeLED(0, &led));
        EXPECT_EQ(led, c.led) << c.steps;
    }
}

// In jog mode the LED bar turns like a record label at 33 1/3 per minute, marking the cue point
// nearest the playhead; with no cue point it stays dark.
TEST_F(TwitchControlTest, JogStripLedMarksTheNearestCuePoint)
{
    CUserIONovationTouchStrip& strip = control->GetTouchStrip();
    strip.SetStripMode(16);
    CSongInfo* song = Load(0, 4.0);
    Decoder(0)->SetPlayPositionMs(2000.0, false);
    Render(0, 0.001);
    float led = -1;
    ASSERT_TRUE(strip.ComputeLED(0, &led));
    EXPECT_EQ(led, 0.0f) << "no cue point";
    song->SetCuePoint(2450, 0, CSongMarker::kCue, 0);  // a quarter turn ahead
    ASSERT_TRUE(strip.ComputeLED(0, &led));
    EXPECT_NEAR(led, 0.75, 0.01);
}

}  // namespace
