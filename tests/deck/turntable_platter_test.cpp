// Platter, jog and scratch: touches freeze the target, movements move the audio by 1.8 s per
// revolution through the smoothing rings, a released platter hands over to the motor, the jog rim
// nudges and a motorised platter streams its speed.
#include "deck/turntable_decoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/controller_mode.h"
#include "bus/message_dispatcher.h"

#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"
#include "tests/support/bus_singletons.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kBlock = 32 / kRate;

void RenderBlocks(CTurntableDecoder& d, int blocks)
{
    float out[64];
    for (int b = 0; b < blocks; ++b)
        nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
}

int BlocksFor(double seconds) { return static_cast<int>(std::lround(seconds / kBlock)); }

class PlatterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlayPositionMs(10000.0, false);
        RenderBlocks(decoder, 1);
    }
    SineSource source;
    CTurntableDecoder decoder;
};

TEST_F(PlatterTest, OneRevolutionMovesTheAudioByItsScaledLength)
{
    struct Case {
        double scale, revolutions, seconds;
    } cases[] = {{1.0, 1.0, 1.8}, {1.35, 1.0, 1.8 / 1.35}, {1.0, -0.5, -0.9}};
    for (const Case& c : cases) {
        SineSource source;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetPlatterRevolutionScale(c.scale);
        d.SetPlayPositionMs(10000.0, false);
        RenderBlocks(d, 1);
        const double start = d.GetPlayPosition();
        d.TouchPlatter(false);
        EXPECT_TRUE(d.IsScratching());
        // The turn within 0.1 s, in ten steps.
        for (int step = 0; step < 10; ++step) {
            d.MovePlatter(c.revolutions / 10);
            RenderBlocks(d, BlocksFor(0.01));
        }
        RenderBlocks(d, BlocksFor(0.5));
        EXPECT_NEAR(d.GetPlayPosition() - start, c.seconds, 0.002) << c.scale << " x " << c.revolutions;
        EXPECT_NEAR(d.GetLastSpeed(), 0.0, 1e-9);
    }
}

TEST_F(PlatterTest, TouchFreezesARunningDeckAndASecondTouchDoesNotRefreeze)
{
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 100);
    decoder.TouchPlatter(false);
    RenderBlocks(decoder, 200);
    const double held = decoder.GetPlayPosition();
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.0, 1e-9);
    decoder.MovePlatter(0.1);
    RenderBlocks(decoder, 10);
    decoder.TouchPlatter(false);  // already held: the target stays where the movement put it
    RenderBlocks(decoder, 300);
    EXPECT_NEAR(decoder.GetPlayPosition() - held, 0.18, 0.002);
    decoder.EndScratch(false);
    EXPECT_FALSE(decoder.IsScratching());
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
}

TEST_F(PlatterTest, EndScratchWithResumeJumpsToWhereTheTrackWouldBe)
{
    decoder.SetPlaying(true, false);
    decoder.TouchPlatter(false);
    RenderBlocks(decoder, BlocksFor(1.0));  // held still for a second
    decoder.EndScratch(true);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetPlayPosition(), 11.0, 0.003);
}

TEST_F(PlatterTest, ReleasedPlatterHandsOverWhenItRunsForwardNoFasterThanTheMotor)
{
    decoder.SetPlaying(true, false);
    decoder.TouchPlatter(false);
    // Backwards at about half speed.
    for (int b = 0; b < 200; ++b) {
        decoder.MovePlatter(-0.5 * kBlock / 1.8);
        RenderBlocks(decoder, 1);
    }
    ASSERT_LT(decoder.GetLastSpeed(), -0.3);
    decoder.ReleasePlatter();
    for (int b = 0; b < 20; ++b) {
        decoder.MovePlatter(-0.5 * kBlock / 1.8);
        RenderBlocks(decoder, 1);
    }
    EXPECT_TRUE(decoder.IsScratching());  // still backwards: still scratching
    int blocks = 0;
    while (decoder.IsScratching() && blocks < 1000) {
        decoder.MovePlatter(0.6 * kBlock / 1.8);
        RenderBlocks(decoder, 1);
        ++blocks;
    }
    EXPECT_FALSE(decoder.IsScratching());
    // The motor takes over with a 20 ms start ramp from the platter's speed.
    RenderBlocks(decoder, BlocksFor(0.03));
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
}

TEST_F(PlatterTest, SpeedRampEndsTheHoldAndRunsUpFromItsLevel)
{
    decoder.SetPlaying(true, false);
    decoder.TouchPlatter(false);
    RenderBlocks(decoder, 100);
    decoder.StartSpeedRamp(0.5, 0.5, false);  // from half speed, over half of 0.5 s
    EXPECT_FALSE(decoder.IsScratching());
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.5, 0.002);
    RenderBlocks(decoder, BlocksFor(0.125));
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.75, 0.003);
    RenderBlocks(decoder, BlocksFor(0.125));
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
}

TEST_F(PlatterTest, TouchedPlatterKeepsACuePreviewUntilItIsTurnedAtFullSpeed)
{
    decoder.SetCueAtPosition();
    RenderBlocks(decoder, 1);
    decoder.CueHold(true);
    RenderBlocks(decoder, 10);
    decoder.TouchPlatter(false);
    RenderBlocks(decoder, 50);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
    EXPECT_TRUE(decoder.IsCuePreviewing());
    // Turned at about twice normal speed: the preview ends and the deck stops.
    for (int b = 0; b < 200 && decoder.IsCuePreviewing(); ++b) {
        decoder.MovePlatter(2.0 * kBlock / 1.8);
        RenderBlocks(decoder, 1);
    }
    EXPECT_FALSE(decoder.IsCuePreviewing());
    EXPECT_TRUE(decoder.IsStopped());
}

TEST_F(PlatterTest, JogNudgeAddsItsAmountForOneHundredBlocks)
{
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 5);
    decoder.NudgeByJog(0.25);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.45, 1e-12);
    RenderBlocks(decoder, 99);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.45, 1e-12);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-12);
}

TEST_F(PlatterTest, JogTopScratchesOnlyWithAController)
{
    decoder.SetPlaying(true, false);
    decoder.TouchJogDirect(false);
    EXPECT_TRUE(decoder.IsJogScratching());
    RenderBlocks(decoder, 10);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);  // mouse and keyboard only: the jog top does not hold
    decoder.EndJogScratch(false);
    decoder.SetControllerConnected(true);
    decoder.TouchJogDirect(false);
    RenderBlocks(decoder, 200);
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.0, 1e-9);
}

TEST_F(PlatterTest, MotorisedPlatterPlaysTheSpeedsItStreams)
{
    decoder.SetControllerConnected(true);
    decoder.SetMotorisedPlatter(true);
    decoder.SetPlaying(true, false);
    decoder.TouchJogDirect(false);
    for (int b = 0; b < 100; ++b) {
        decoder.WritePlatterSpeed(0.5);
        RenderBlocks(decoder, 1);
    }
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.5, 1e-6);
    EXPECT_NEAR(decoder.GetScratchSpeed(), 0.5, 1e-6);
    // The platter is stopped by hand: it reports 0.
    for (int b = 0; b < 20; ++b) {
        decoder.WritePlatterSpeed(0.0);
        RenderBlocks(decoder, 1);
    }
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    // The controller falls silent: the queue runs dry and the deck stands.
    RenderBlocks(decoder, 3);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);

    // Falling silent while the platter turns holds the last speed, block after block, and never
    // replays speeds from earlier reports (a ramp of 1.5 down to 0.8 here).
    for (int b = 0; b < 100; ++b) {
        decoder.WritePlatterSpeed(b < 60 ? 1.5 : 0.8);
        RenderBlocks(decoder, 1);
    }
    for (int b = 0; b < 200; ++b) {
        RenderBlocks(decoder, 1);
        ASSERT_NEAR(decoder.GetScratchSpeed(), 0.8, 1e-6) << "block " << b;
    }
    // A still platter that falls silent stays still when the reports resume.
    for (int b = 0; b < 20; ++b) {
        decoder.WritePlatterSpeed(0.0);
        RenderBlocks(decoder, 1);
    }
    RenderBlocks(decoder, 50);
    decoder.WritePlatterSpeed(0.0);
    for (int b = 0; b < 20; ++b) {
        RenderBlocks(decoder, 1);
        ASSERT_NEAR(decoder.GetScratchSpeed(), 0.0, 1e-6) << "block " << b;
    }
}

// Speeds that queued up behind the render are played in turn, unless the controller lost a message
// in between: then the render takes the mark and reads on from a few values behind the newest.
TEST(MotorisedPlatter, ALostMessageRestartsTheReadNearTheNewestSpeed)
{
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "in turn");
        SineSource source;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetPlayPositionMs(10000.0, false);
        d.SetControllerConnected(true);
        d.SetMotorisedPlatter(true);
        d.SetPlaying(true, false);
        d.TouchJogDirect(false);
        for (int b = 0; b < 50; ++b) {
            d.WritePlatterSpeed(0.5);
            RenderBlocks(d, 1);
        }
        for (int i = 0; i < 20; ++i)
            d.WritePlatterSpeed(i < 10 ? 0.5 : 1.5);
        if (lost)
            d.MarkPlatterMessageLost();
        RenderBlocks(d, 1);
        EXPECT_FALSE(d.IsPlatterMessageLost());
        EXPECT_NEAR(d.GetScratchSpeed(), lost ? 1.5 : 0.5, 1e-6);
    }
}

// The controller's connection tells the decks what it has: any controller lets the jog top scratch,
// the NS7's and NK14's motor platters also stream their speed; a disconnection takes both away.
TEST(MotorisedPlatter, TheConnectedControllerSaysWhetherItHasAMotor)
{
    nuvio_test::CreateBusSingletons();
    {
        CTurntableDecoder d;
        const struct {
            ControllerMode mode;
            bool motor;
        } cases[] = {
            {ControllerMode::kNumarkNS7, true}, {ControllerMode::kDDJS1, false}, {ControllerMode::kNumarkNK14, true}};
        for (const auto& c : cases) {
            SetCurrentControllerMode(c.mode);
            SendAppMessage(kConnectedMode, 1, nullptr);
            EXPECT_TRUE(d.IsControllerConnected()) << int(c.mode);
            EXPECT_EQ(d.HasMotorisedPlatter(), c.motor) << int(c.mode);
        }
        SendAppMessage(kDisconnectedMode, 0, nullptr);  // not a disconnection
        EXPECT_TRUE(d.HasMotorisedPlatter());
        SetCurrentControllerMode(ControllerMode::kDisconnected);
        SendAppMessage(kDisconnectedMode, 1, nullptr);
        EXPECT_FALSE(d.IsControllerConnected());
        EXPECT_FALSE(d.HasMotorisedPlatter());
        SetCurrentControllerMode(ControllerMode::kNone);
    }
    nuvio_test::DeleteBusSingletons();
}

TEST_F(PlatterTest, MotorisedPlatterKeepsTheDeckPlayingWhileALoopPointIsTrimmed)
{
    decoder.SetControllerConnected(true);
    decoder.SetMotorisedPlatter(true);
    decoder.SetLoop(9.0, 12.0);
    decoder.SetPlaying(true, false);
    decoder.TouchJogDirect(false);
    // The hand holds the platter still while it trims the out point, then lets the trim go.
    struct Case {
        bool adjusting;
        double speed;
    } cases[] = {{true, 1.0}, {false, 0.0}};
    for (const Case& c : cases) {
        decoder.SetLoopOutAdjust(c.adjusting);
        for (int b = 0; b < 40; ++b) {
            decoder.WritePlatterSpeed(0.0);
            RenderBlocks(decoder, 1);
        }
        EXPECT_NEAR(decoder.GetLastSpeed(), c.speed, 1e-9) << "trimming " << c.adjusting;
    }
}

TEST(InstantDouble, TargetsTakeTheSourcePositionAndVelocityEachOnItsOwn)
{
    SineSource source;
    CTurntableDecoder a, b, c;
    for (CTurntableDecoder* d : {&a, &b, &c})
        d->SetSource(&source, kRate, 300.0, 120.0, 1.0f);
    a.SetPlayPositionMs(42000.0, false);
    a.SetVelocity(1.1);
    a.SetPlaying(true, false);
    RenderBlocks(a, 10);
    // Two doubles before any target renders: neither is lost.
    CTurntableDecoder::SetInstantDouble(&a, &b);
    CTurntableDecoder::SetInstantDouble(&a, &c);
    const double at = a.GetPlayPosition();
    for (CTurntableDecoder* d : {&b, &c}) {
        d->SetPlaying(true, false);
        RenderBlocks(*d, 1);
        EXPECT_NEAR(d->GetPlayPosition(), at + 1.1 * kBlock, 1e-9);
        EXPECT_EQ(d->GetVelocity(), 1.1);
        EXPECT_EQ(d->GetLastSpeed(), 1.1);
    }
}

}  // namespace

// A motorised platter that still turns from the other layer's deck while the deck waits for it to
// settle is not the hand trimming a loop point: its movement is dropped, not saved up for later.
TEST_F(PlatterTest, SettlingMotorisedPlatterDoesNotTrimTheLoop)
{
    decoder.SetControllerConnected(true);
    decoder.SetMotorisedPlatter(true);
    decoder.SetLoop(9.0, 12.0);
    decoder.SetLoopInAdjust(true);
    decoder.StartMotorSettle(true);
    decoder.TouchJogDirect(true);
    decoder.AdjustLoopPoint(300.0);
    RenderBlocks(decoder, 1);
    ASSERT_TRUE(decoder.IsMotorSettling());
    EXPECT_EQ(decoder.GetLoopStartMs(), 9000.0);
    // Once the platter has settled, the hand's trim moves the point, and only the hand's.
    for (int b = 0; b < 200 && decoder.IsMotorSettling(); ++b)
        RenderBlocks(decoder, 1);
    ASSERT_FALSE(decoder.IsMotorSettling());
    decoder.AdjustLoopPoint(40.0);
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLoopStartMs(), 9040.0);
}
