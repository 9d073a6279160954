// The platter controller and the looping controller on a real deck manager: jog steps turned into
// scratching (and four times that when scrubbing), wrapping wheels, loop-point trimming, nudging, the
// idle end of a scratch from a wheel without touch sensing, shuttle batches; auto-loop sizes, slot
// stepping, the loop lights' blink rhythms and resizing an engaged loop by an encoder.

#include <cmath>
#include <memory>

#include "controls/cue_point_control.h"
#include "controls/looping_controller.h"
#include "controls/platter_controller.h"
#include "controls_test_support.h"

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

TEST(PlatterWrap, StepsAcrossTheWrapPoint)
{
    const struct {
        int last, value, range, steps;
    } cases[] = {{-1, 50, 127, 0},    {10, 20, 127, 10},  {127, 0, 127, 1},    {0, 127, 127, -1},
                 {100, 40, 127, -60}, {40, 100, 127, 60}, {1000, 24, 1023, 48}};
    for (const auto& c : cases)
        EXPECT_EQ(CUserIOPlatterController::WrapSteps(c.last, c.value, c.range), c.steps)
            << c.last << " -> " << c.value;
}

class PlatterTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        platter = std::make_unique<CUserIOPlatterController>(kDefaultDecks, 0, gDeckManager);
        Load(0, 4.0);
    }
    void TearDown() override
    {
        platter.reset();
        DeckFixture::TearDown();
    }
    // `steps` jog steps as relative messages of at most 50 steps each.
    void Turn(int event, int steps)
    {
        for (int left = steps; left != 0;) {
            const int n = std::clamp(left, -50, 50);
            Press(event, 0, n < 0 ? 128 + n : n);
            left -= n;
        }
    }
    double Settle()
    {
        Render(0, 1.0);
        return Decoder(0)->GetPlayPosition();
    }
    std::unique_ptr<CUserIOPlatterController> platter;
};

TEST_F(PlatterTest, StepsMoveTheRecordAndScrubMovesFourTimesAsFar)
{
    const struct {
        bool scrub;
        double seconds;  // 500 of 5000 steps = 0.1 revolution of 1.8 s
    } cases[] = {{false, 0.18}, {true, 0.72}};
    for (const auto& c : cases) {
        Decoder(0)->SetPlayPositionSeconds(1.0);
        const double from = Settle();
        if (c.scrub)
            Press(kSetScrubMode, 0);
        EXPECT_TRUE(Press(kPlatterTouch, 0, 1));
        Turn(kPlatterRelative, 500);
        EXPECT_TRUE(Decoder(0)->IsScratching());
        EXPECT_NEAR(Settle() - from, c.seconds, 0.01) << c.scrub;
        Press(kPlatterTouch, 0, 0);
        gNow += 200;
        platter->Run();
        Render(0, 0.1);
        if (c.scrub)
            Press(kSetScrubMode, 0);
        EXPECT_EQ(platter->GetWheelMode(), c.scrub ? 2 : 0);
    }
}

TEST_F(PlatterTest, LoopPointTrimAndNudgeMode)
{
    // One revolution trims the loop end being adjusted by 200 ms.
    Decoder(0)->SetLoop(1.0, 2.0);
    Decoder(0)->SetLoopOutAdjust(true);
    Turn(kPlatterRelative, 5000);
    Render(0, 0.01);
    EXPECT_NEAR(Decoder(0)->GetLoopEndMs(), 2200.0, 1.0);
    EXPECT_FALSE(Decoder(0)->IsScratching());
    Decoder(0)->SetLoopOutAdjust(false);

    // Scratch mode off: a playing deck is nudged and a touch does not grab it.
    Press(kSetScratchMode, 0);
    UserIO_MessageData* mode = platter->GetOutput(nullptr, kScratchScrubMode, 0, 0);
    EXPECT_EQ(mode->GetInt(), 0);
    delete mode;
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.05);
    Press(kPlatterTouch, 0, 1);
    Turn(kPlatterRelative, 100);
    EXPECT_EQ(platter->GetWheelMode(), 1);
    EXPECT_FALSE(Decoder(0)->IsScratching());
    Press(kPlatterTouch, 0, 0);
    // On a stopped deck the same wheel grabs the record.
    Decoder(0)->SetPlaying(false, false, true);
    Render(0, 0.05);
    Press(kPlatterTouch, 0, 1);
    EXPECT_EQ(platter->GetWheelMode(), 0);
    EXPECT_TRUE(Decoder(0)->IsScratching());
}

TEST_F(PlatterTest, WheelWithoutTouchScratchesAndLetsGoAfterItStops)
{
    EXPECT_FALSE(Press(kToggleScratchNudgeMode, 0));
    ASSERT_TRUE(gDeckManager->IsScratchNudgeMode());
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.05);
    Turn(kPlatterRelativeForNoPlatterTouch, 40);
    EXPECT_TRUE(Decoder(0)->IsScratching());
    const uint32_t moved = gNow.load();
    EXPECT_LT(platter->GetPriority(moved + 100), 0.0f);
    EXPECT_GT(platter->GetPriority(moved + 101), 0.0f);
    gNow += 101;
    platter->Run();
    EXPECT_FALSE(Decoder(0)->IsScratching());
    EXPECT_LT(platter->GetPriority(gNow.load() + 1000), 0.0f);
}

TEST_F(PlatterTest, WheelWithoutTouchHoldsNothingOnceItStopsInScrubOrNudgeMode)
{
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.05);

    // Scrub: the wheel moves the record while it turns and lets go 100 ms after it stops.
    Press(kSetScrubMode, 0);
    Turn(kPlatterRelative, 10);
    ASSERT_EQ(platter->GetWheelMode(), 2);
    Press(kToggleScratchNudgeMode, 0);
    Turn(kPlatterRelativeForNoPlatterTouch, 40);
    EXPECT_TRUE(Decoder(0)->IsScratching());
    gNow += 101;
    ASSERT_GT(platter->GetPriority(gNow.load()), 0.0f);
    platter->Run();
    EXPECT_FALSE(Decoder(0)->IsScratching());
    Press(kSetScrubMode, 0);

    // Nudge: the wheel bends the playing deck; turning scratch mode back on is followed by the wheel.
    Press(kSetScratchMode, 0);
    Press(kToggleScratchNudgeMode, 0);
    Turn(kPlatterRelative, 10);
    ASSERT_EQ(platter->GetWheelMode(), 1);
    Press(kToggleScratchNudgeMode, 0);
    Turn(kPlatterRelativeForNoPlatterTouch, 40);
    EXPECT_FALSE(Decoder(0)->IsScratching());
    Press(kSetScratchMode, 0);
    Press(kToggleScratchNudgeMode, 0);
    Turn(kPlatterRelative, 10);
    EXPECT_EQ(platter->GetWheelMode(), 0);
    EXPECT_FALSE(Decoder(0)->IsScratching());  // an untouched wheel bends a playing deck
}

TEST_F(PlatterTest, ShuttleStepsAreAppliedInBatches)
{
    Decoder(0)->SetPlayPositionSeconds(0.5);
    const double from = Settle();
    platter = std::make_unique<CUserIOPlatterController>(kDefaultDecks, 0, gDeckManager);
    // 50 of 5000 steps every 20 ms: nothing before 101 ms, then 6 x 0.01 revolution of 25 s.
    for (int i = 1; i <= 5; ++i) {
        gNow += 20;
        Press(kPlatterShuttle, 0, 50);
    }
    EXPECT_NEAR(Settle(), from, 1e-3);
    gNow += 20;
    Press(kPlatterShuttle, 0, 50);
    EXPECT_NEAR(Settle() - from, 1.5, 0.01);
}

class LoopingTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        looping = std::make_unique<CUserIOLoopingController>(kDefaultDecks, 0, gDeckManager);
        Load(0, 4.0)->SetBPM(120.0);
    }
    void TearDown() override
    {
        looping.reset();
        DeckFixture::TearDown();
    }
    int Light(int id)
    {
        UserIO_MessageData* record = looping->GetOutput(nullptr, id, 0, 0);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    bool Send(int event, int property, int value = 1)
    {
        return SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, 0, value, property));
    }
    std::unique_ptr<CUserIOLoopingController> looping;
};

TEST(LoopSlots, NextAndPreviousWrap)
{
    const int next[][2] = {{9, 0}, {0, 1}, {8, 9}};
    for (const auto& c : next)
        EXPECT_EQ(CUserIOLoopingController::NextSlot(c[0]), c[1]);
    const int previous[][2] = {{0, 9}, {9, 8}, {1, 0}};
    for (const auto& c : previous)
        EXPECT_EQ(CUserIOLoopingController::PreviousSlot(c[0]), c[1]);
}

TEST_F(LoopingTest, AutoLoopSizes)
{
    const struct {
        int event;
        int property;
        double beats;
    } steps[] = {{kAutoLoopDouble, 0, 8.0},
                 {kAutoLoopDouble, 0, 8.0},  // clamped at 8
                 {kLoopDouble, 0, 8.0},      // would leave 1..8: stays
                 {kAutoLoopHalf, 0, 4.0},
                 {kAutoLoopHalf, 0, 2.0},
                 {kAutoLoopHalf, 0, 1.0},
                 {kAutoLoopHalf, 0, 1.0},
                 {kLoopHalf, 0, 1.0},
                 {kLoopDouble, 0, 2.0},
                 {kAutoLoopSpecific, 0, 1.0 / 16.0},  // no clamp: a sixteenth
                 {kAutoLoopSpecific, 4, 1.0},
                 {kAutoLoopSpecific, 7, 8.0}};
    for (const auto& s : steps) {
        Send(s.event, s.property, 1);
        Send(s.event, s.property, 0);
        Render(0, 0.01);
        if (Decoder(0)->IsLoopActive() || Decoder(0)->IsLoopPending())
            Decoder(0)->ClearLoop();  // the specific sizes start a loop; start each step without one
        EXPECT_DOUBLE_EQ(looping->GetAutoLoopBeats(), s.beats) << s.event << "/" << s.property;
    }
    UserIO_MessageData* length = looping->GetOutput(nullptr, kAutoLoopLength, 0, 0);
    EXPECT_FLOAT_EQ(length->GetFloat(), 8.0f);
    delete length;
}

TEST_F(LoopingTest, AutoLoopEngagesAndLightsItsSize)
{
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.1);
    EXPECT_TRUE(Send(kAutoLoopSpecific, 5));  // two beats
    Render(0, 0.1);
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    EXPECT_EQ(Light(kAutoLoopEnable), 1);
    UserIO_MessageData* two = looping->GetOutput(nullptr, kAutoloopTwo, 0, 5);
    EXPECT_EQ(two->GetInt(), 1);
    EXPECT_EQ(two->property, 5);
    delete two;
    EXPECT_EQ(looping->GetOutput(nullptr, kAutoloopTwo, 0, 0), nullptr);  // published with its size only
    EXPECT_NEAR(Decoder(0)->GetLoopEndMs() - Decoder(0)->GetLoopStartMs(), 1000.0, 1.0);
    // Pressing again resets it: nothing is left for reloop, and its light goes out.
    Send(kAutoLoopEnable, 0);
    EXPECT_FALSE(Decoder(0)->IsLoopActive());
    EXPECT_FALSE(Decoder(0)->HasValidLoop());
    EXPECT_EQ(Light(kExitReloop), 0);
    Send(kReloop, 0);
    EXPECT_FALSE(Decoder(0)->IsLoopActive());
    // A locked loop is not reset by the button.
    Send(kAutoLoopSlot, 0);
    Render(0, 0.1);
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    Decoder(0)->SetLoopLocked(true);
    Send(kAutoLoopSlot, 0);
    EXPECT_TRUE(Decoder(0)->IsLoopActive());
    EXPECT_TRUE(Decoder(0)->HasValidLoop());
}

TEST_F(LoopingTest, LoopLightsBlinkWhileSettingAndWhileEngaged)
{
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.1);
    gNow.store(600000);  // a whole number of both periods
    Press(kLoopIn, 0);
    Render(0, 0.05);
    ASSERT_TRUE(Decoder(0)->IsLoopPending());
    const struct {
        uint32_t after;
        int in, out;
    } setting[] = {{0, 1, 1}, {300, 0, 1}, {1500, 0, 1}, {1800, 1, 1}, {2100, 1, 1}};  // steady after 2 s
    for (const auto& c : setting) {
        gNow.store(600000 + c.after);
        EXPECT_EQ(Light(kLoopIn), c.in) << c.after;
        EXPECT_EQ(Light(kLoopOut), c.out) << c.after;
    }
    Press(kLoopOut, 0);
    Render(0, 0.05);
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    const struct {
        uint32_t tick;
        int lit;
    } engaged[] = {{700000, 1}, {700249, 1}, {700250, 0}, {700499, 0}};
    for (const auto& c : engaged) {
        gNow.store(c.tick);
        EXPECT_EQ(Light(kLoopIn), c.lit) << c.tick;
        EXPECT_EQ(Light(kLoopOut), c.lit) << c.tick;
    }
    // Trimming the in point: the in light blinks, the out light is dark.
    Press(kLoopIn, 0);
    EXPECT_TRUE(Decoder(0)->IsLoopInAdjustOn());
    gNow.store(700000);
    EXPECT_EQ(Light(kLoopOut), 0);
    EXPECT_EQ(Light(kLoopIn), 1);
    gNow.store(700300);
    EXPECT_EQ(Light(kLoopIn), 0);
}

TEST_F(LoopingTest, EncoderHalvesAnEngagedManualLoop)
{
    Decoder(0)->SetLoop(1.0, 3.0);
    ASSERT_TRUE(Decoder(0)->IsLoopActive());
    EXPECT_TRUE(Press(kAutoLoopLength, 0, 126));  // two steps back
    EXPECT_NEAR(Decoder(0)->GetLoopEndMs() - Decoder(0)->GetLoopStartMs(), 500.0, 1.0);
    EXPECT_DOUBLE_EQ(looping->GetAutoLoopBeats(), 4.0);  // the auto-loop length is left alone
    // Released, the encoder sets the auto-loop length instead.
    Decoder(0)->SetLoopActive(false, false);
    Press(kAutoLoopLength, 0, 1);
    EXPECT_DOUBLE_EQ(looping->GetAutoLoopBeats(), 8.0);
}

}  // namespace

// With cues and loops unified, a saved loop gives the first free cue pad its start in that pad's own
// colour, and a cue that matches several saved loops is paired with the first of them only.
TEST_F(LoopingTest, SavedLoopsBecomeCuesInTheirPadColours)
{
    SendAppMessage(kUnifiedCuesAndLoopsMode, 1, nullptr);
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 0.1);
    EXPECT_TRUE(Send(kAutoLoopSpecific, 5));
    Render(0, 0.1);
    ASSERT_TRUE(Decoder(0)->HasValidLoop());
    CSongInfo* song = gDeckManager->GetSongInfo(0);
    Send(kSaveAutoLoop, 0);
    const CSongInfo::MarkerValues first = song->ReadCuePoint(0);
    EXPECT_EQ(first.kind, CSongMarker::kCue);
    EXPECT_EQ(first.start, song->ReadMarker(0).start);
    EXPECT_EQ(first.color, CUserIOCuePointControl::CueColor(0));
    EXPECT_EQ(song->GetLoopLink(0), 0);
    // The same loop saved again fills slot 1, which the next pad takes.
    Send(kSaveAutoLoop, 0);
    EXPECT_EQ(song->GetLoopLink(0), 0);
    EXPECT_EQ(song->GetLoopLink(1), 1);
    EXPECT_EQ(song->ReadCuePoint(1).color, CUserIOCuePointControl::CueColor(1));
    SendAppMessage(kUnifiedCuesAndLoopsMode, 0, nullptr);
}
