// Slip mode: the shadow position runs on while a scratch, reverse play, a loop or a hot-cue preview
// detaches playback, and playback rejoins it when they end. Through the decoder's render with a
// synthetic source, so the shadow, the render's position and the requests are tested together.

#include <gtest/gtest.h>

#include <cmath>

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "deck/slip_mode_logic.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"
#include "tests/support/bus_singletons.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kBlock = 32 / kRate;

void RenderSeconds(CTurntableDecoder& d, double seconds)
{
    float out[64];
    for (int b = static_cast<int>(std::lround(seconds / kBlock)); b > 0; --b)
        nuvio_test::AsAudioCallback([&] { d.Render(out, 32); });
}

class SlipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlayPositionMs(10000.0, false);
        decoder.SetPlaying(true, false);
        RenderSeconds(decoder, 0.1);
    }
    // Switches slip on and returns the position where it started.
    double SlipOn()
    {
        decoder.ToggleSlipMode();
        RenderSeconds(decoder, kBlock);
        EXPECT_TRUE(decoder.IsSlipActive());
        return decoder.GetPlayPosition();
    }
    SineSource source;
    CTurntableDecoder decoder;
};

TEST_F(SlipTest, AScratchRejoinsWhereTheSongWouldHaveBeen)
{
    const double start = SlipOn();
    decoder.TouchPlatter(false);
    // Two seconds of scratching back and forth around where it was touched.
    for (int step = 0; step < 20; ++step) {
        decoder.MovePlatter(step % 2 == 0 ? 0.05 : -0.05);
        RenderSeconds(decoder, 0.1);
    }
    EXPECT_TRUE(decoder.IsSlipDiverged());
    EXPECT_EQ(decoder.GetSlipModeState(), 2);
    const double shadow = decoder.GetSlipPosition();
    EXPECT_NEAR(shadow - start, 2.0, 0.02);
    decoder.EndScratch(false);
    RenderSeconds(decoder, 3 * kBlock);
    EXPECT_NEAR(decoder.GetPlayPosition(), decoder.GetSlipPosition(), 0.001);
    EXPECT_NEAR(decoder.GetPlayPosition() - start, 2.0 + 3 * kBlock, 0.03);
    EXPECT_FALSE(decoder.IsSlipDiverged());
}

TEST_F(SlipTest, ReversePlayRejoinsAheadByTheForwardSpeed)
{
    const double start = SlipOn();
    // What the velocity step hands over when reverse play is switched on, and off again.
    decoder.GetVelocityManager().SetReverse(true);
    decoder.TakeVelocity(-1.0);
    RenderSeconds(decoder, 1.0);
    EXPECT_LT(decoder.GetPlayPosition(), start);  // playing backwards
    EXPECT_NEAR(decoder.GetSlipPosition() - start, 1.0, 0.01);
    decoder.GetVelocityManager().SetReverse(false);
    decoder.TakeVelocity(1.0);
    RenderSeconds(decoder, 2 * kBlock);
    EXPECT_NEAR(decoder.GetPlayPosition() - start, 1.0 + 2 * kBlock, 0.01);
}

TEST_F(SlipTest, LoopsDetachPlaybackOnlyWhenEngagedAfterSlipStarted)
{
    // A loop engaged after slip: the shadow runs past it; releasing the loop jumps to the shadow.
    const double start = SlipOn();
    decoder.SetLoop(start, start + 0.5);
    RenderSeconds(decoder, 2.0);
    EXPECT_LT(decoder.GetPlayPosition(), start + 0.5 + 0.001);
    EXPECT_NEAR(decoder.GetSlipPosition() - start, 2.0, 0.01);
    decoder.SetLoop(0.0, 0.0);
    RenderSeconds(decoder, 2 * kBlock);
    EXPECT_NEAR(decoder.GetPlayPosition() - start, 2.0 + 2 * kBlock, 0.01);

    // Slip switched on inside an engaged loop: the shadow loops with it and nothing rejoins.
    decoder.ToggleSlipMode();
    RenderSeconds(decoder, kBlock);
    EXPECT_FALSE(decoder.IsSlipActive());
    const double loopStart = decoder.GetPlayPosition();
    decoder.SetLoop(loopStart, loopStart + 0.5);
    RenderSeconds(decoder, 0.1);
    SlipOn();
    RenderSeconds(decoder, 1.3);
    EXPECT_GE(decoder.GetSlipPosition(), loopStart - 0.001);
    EXPECT_LE(decoder.GetSlipPosition(), loopStart + 0.5 + 0.001);
    EXPECT_FALSE(decoder.IsSlipDiverged());
}

TEST_F(SlipTest, AHeldHotCuePreviewRunsTheShadowOnAndReleasingRejoins)
{
    const double start = SlipOn();
    decoder.HotCuePreview(true, 2000.0);
    RenderSeconds(decoder, 1.0);
    EXPECT_LT(decoder.GetPlayPosition(), 4.0);
    decoder.HotCuePreview(false, 2000.0);
    RenderSeconds(decoder, 2 * kBlock);
    EXPECT_NEAR(decoder.GetPlayPosition() - start, 1.0 + 2 * kBlock, 0.01);
}

// Paused with slip on, the shadow runs on as if the song played; play rejoins it in time, at full
// speed at once: a start ramp after the jump would leave the song behind its shadow. Slip switched
// on while stopped has a shadow that waited with the song, and play ramps up as without slip.
TEST_F(SlipTest, PlayRejoinsAShadowThatRanOnAtFullSpeedAndRampsFromOneThatWaited)
{
    decoder.SetStartTime(0.5);
    const double start = SlipOn();
    decoder.SetPlaying(false, true);
    RenderSeconds(decoder, 1.0);
    EXPECT_TRUE(decoder.IsStopped());
    EXPECT_NEAR(decoder.GetSlipPosition() - start, 1.0, 0.01);
    decoder.SetPlaying(true, true);
    RenderSeconds(decoder, 0.25);
    EXPECT_NEAR(decoder.GetPlayPosition() - start, 1.25, 0.01);
    EXPECT_NEAR(decoder.GetSlipPosition(), decoder.GetPlayPosition(), 0.001);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-9);

    decoder.ToggleSlipMode();
    decoder.SetPlaying(false, false);
    RenderSeconds(decoder, kBlock);
    EXPECT_FALSE(decoder.IsSlipActive());
    const double stopped = SlipOn();
    decoder.SetPlaying(true, true);
    RenderSeconds(decoder, 0.25);
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.5, 0.01);
    EXPECT_NEAR(decoder.GetPlayPosition() - stopped, 0.0625, 0.005);
}

TEST_F(SlipTest, APositionSetThatAsksForAResyncDoesNotSlip)
{
    SlipOn();
    decoder.SetPlayPositionMs(50000.0, false);
    decoder.ResyncSlip();
    RenderSeconds(decoder, 0.5);
    EXPECT_NEAR(decoder.GetPlayPosition(), 50.5, 0.01);
    EXPECT_NEAR(decoder.GetSlipPosition(), decoder.GetPlayPosition(), 0.001);
    EXPECT_FALSE(decoder.IsSlipDiverged());
}

// Pausing arms sync (it engages again on play), except beat sync on a deck in slip mode: its shadow
// runs on in time, so the deck stays in beat sync while it stands.
TEST_F(SlipTest, APausedDeckInSlipModeKeepsBeatSync)
{
    const struct {
        bool slip;
        int state, paused;
    } cases[] = {
        {true, CSyncableObject::kStateBeat, CSyncableObject::kStateBeat},
        {true, CSyncableObject::kStateTempo, CSyncableObject::kStateTempoArmed},
        {false, CSyncableObject::kStateBeat, CSyncableObject::kStateBeatArmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "slip " << c.slip << ", state " << c.state);
        if (c.slip != decoder.IsSlipActive()) {
            decoder.ToggleSlipMode();
            RenderSeconds(decoder, kBlock);
        }
        ASSERT_EQ(decoder.IsSlipActive(), c.slip);
        decoder.GetLock().Lock();
        decoder.SetSyncState(c.state, true);
        decoder.GetLock().Unlock();
        decoder.SetPlaying(false, false);
        EXPECT_EQ(decoder.GetSyncState(), c.paused);
        decoder.SetPlaying(true, false);
        EXPECT_EQ(decoder.GetSyncState(), c.state);
        RenderSeconds(decoder, 0.1);
    }
}

// A controller that goes away ends slip mode where playback is: the shadow is dropped, not joined.
TEST(SlipOnTheBus, AControllerDisconnectTurnsSlipOffWithoutRejoining)
{
    nuvio_test::CreateBusSingletons();
    {
        SineSource source;
        CTurntableDecoder decoder;
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlayPositionMs(10000.0, false);
        decoder.SetPlaying(true, false);
        RenderSeconds(decoder, 0.1);
        decoder.ToggleSlipMode();
        RenderSeconds(decoder, kBlock);
        ASSERT_TRUE(decoder.IsSlipActive());
        const double start = decoder.GetPlayPosition();
        decoder.HotCuePreview(true, 2000.0);
        RenderSeconds(decoder, 0.5);
        SendAppMessage(kDisconnectedMode, 0, nullptr);  // not a disconnect
        RenderSeconds(decoder, kBlock);
        EXPECT_TRUE(decoder.IsSlipActive());
        SendAppMessage(kDisconnectedMode, 1, nullptr);
        RenderSeconds(decoder, kBlock);
        EXPECT_FALSE(decoder.IsSlipActive());
        decoder.HotCuePreview(false, 2000.0);
        RenderSeconds(decoder, 2 * kBlock);
        EXPECT_LT(decoder.GetPlayPosition(), start);  // back at the cue, not at the shadow
    }
    nuvio_test::DeleteBusSingletons();
}

// Slip stays on across a new song and starts afresh there: a deck stopped with slip on runs its
// shadow on, and nothing of that may carry over to the next song's play.
TEST_F(SlipTest, ANewSongRestartsSlipAtItsStart)
{
    const struct {
        const char* name;
        bool ejectFirst;
    } cases[] = {{"loaded over the old song", false}, {"ejected, then loaded", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        decoder.SetPlayPositionMs(10000.0, false);
        decoder.SetPlaying(true, false);
        RenderSeconds(decoder, 0.1);
        if (!decoder.IsSlipActive())
            SlipOn();
        // Stopped with slip on: the shadow runs on as if the song played.
        decoder.SetPlaying(false, false);
        RenderSeconds(decoder, 0.5);
        ASSERT_EQ(decoder.GetSlipModeState(), 2);
        if (c.ejectFirst) {
            decoder.SetSource(nullptr, kRate, 0.0, 0.0, 1.0f);
            RenderSeconds(decoder, 0.1);
        }
        decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        RenderSeconds(decoder, 1.0);
        EXPECT_TRUE(decoder.IsSlipActive());
        EXPECT_EQ(decoder.GetSlipModeState(), 1);  // the standing new song is where its shadow is
        decoder.SetPlaying(true, false);
        RenderSeconds(decoder, 3 * kBlock);
        EXPECT_NEAR(decoder.GetPlayPosition(), 3 * kBlock, 0.001);
        EXPECT_NEAR(decoder.GetSlipPosition(), decoder.GetPlayPosition(), 0.001);
    }
}

// The logic alone: the reasons latch and all must end before a rejoin; a transport start while
// reversed does not rejoin.
TEST(SlipModeLogic, EveryHeldReasonMustEndBeforePlaybackRejoins)
{
    CSlipModeLogic slip;
    CSlipModeLogic::Inputs in;
    in.position = 1.0;
    in.playRequested = true;
    slip.Start(in);
    double position = 0.0;
    in.platterHeld = true;
    EXPECT_FALSE(slip.RejoinIfDue(in, &position));
    in.reverse = true;
    EXPECT_FALSE(slip.RejoinIfDue(in, &position));
    in.platterHeld = false;  // reverse still holds
    EXPECT_FALSE(slip.RejoinIfDue(in, &position));
    slip.OnTransportStart();
    EXPECT_FALSE(slip.RejoinIfDue(in, &position));
    slip.Advance(-1.0, 0.5, in);  // the captured forward speed runs the shadow on
    EXPECT_DOUBLE_EQ(slip.GetShadowPosition(), 1.5);
    in.reverse = false;
    EXPECT_TRUE(slip.RejoinIfDue(in, &position));
    EXPECT_DOUBLE_EQ(position, 1.5);
    in.position = position;
    EXPECT_FALSE(slip.RejoinIfDue(in, &position));
}

}  // namespace
