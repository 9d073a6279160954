// The decoder's transport: motor ramps, cue and hot-cue previews, fader start, fast seek, touch
// strip, censor and the pitch controls, measured through the speed and position of rendered blocks.
#include "deck/turntable_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kBlock = 32 / kRate;
// A block that stops at once still ramps its read rate down from the last block's rate, so the
// position ends up to half a block past the point it was set to.
constexpr double kStopSlack = 16 / kRate;

// Each pass goes through AsAudioCallback, as the decoder renders from the audio callback. The
// buffer holds 50 frames of two samples, so frames must not exceed 50. The audio is thrown away;
// tests read the decoder's state afterwards.
void RenderBlocks(CTurntableDecoder& d, int blocks, int frames = 32)
{
    float out[2 * 50];
    for (int b = 0; b < blocks; ++b)
        nuvio_test::AsAudioCallback([&] { d.Render(out, frames); });
}

int BlocksFor(double seconds) { return static_cast<int>(std::lround(seconds / kBlock)); }

// Every test starts from a fresh decoder holding a sine source 300 s long. Control calls are made
// directly, and a rendered block then shows their effect on speed and position.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { decoder.SetSource(&source, kRate, 300.0, 120.0, 1.0f); }
    // Puts the position at `seconds` on a stopped deck.
    void StandAt(double seconds)
    {
        // The deck is stopped without a brake before the position is set, and the block makes the
        // decoder take the new position before the test goes on.
        decoder.SetPlaying(false, false);
        decoder.SetPlayPositionMs(seconds * 1000.0, false);
        RenderBlocks(decoder, 1);
    }
    // The decoder is given a pointer to this source, so the source is declared first and is
    // destroyed last.
    SineSource source;
    CTurntableDecoder decoder;
};

// A brake lowers the speed evenly over 0.4 s, which is 0.4 x 44100 = 17640 frames. The test sets
// no stop time, so this is the decoder's default.
TEST_F(TransportTest, BrakeOfFourTenthsEndsAfter17640Frames)
{
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 10);
    decoder.SetPlaying(false, true);
    // 551 blocks of 32 frames are 17632, eight short of the end, so some speed must be left. The
    // short block of 8 then lands exactly on frame 17640.
    RenderBlocks(decoder, 551);  // 17632 frames
    EXPECT_GT(decoder.GetLastSpeed(), 0.0);
    RenderBlocks(decoder, 1, 8);  // 17640 frames
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.0, 1e-9);
    // The last frames of the ramp may leave a rounding error, hence the 1e-9 above. One block
    // later the speed has to be exactly zero and the deck counts as stopped.
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    EXPECT_TRUE(decoder.IsStopped());
    EXPECT_FALSE(decoder.IsPlaying());
}

// The speed rises in a straight line, so it is the elapsed time divided by the start time: 0.05 s
// into a 0.2 s ramp gives 0.25. A start time of 0 gives full speed in the first block.
TEST_F(TransportTest, StartRampReachesHalfSpeedHalfwayAndFullSpeedAtItsEnd)
{
    struct Case {
        double startTime, after, speed;
    } cases[] = {{0.0, kBlock, 1.0}, {0.5, 0.25, 0.5}, {0.5, 0.5, 1.0}, {0.2, 0.05, 0.25}};
    for (const Case& c : cases) {
        SineSource source;
        CTurntableDecoder d;
        d.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        d.SetStartTime(c.startTime);
        d.SetPlaying(true, true);
        RenderBlocks(d, BlocksFor(c.after));
        // At the 0.2 s ramp one block changes the speed by 32 / 8820 = 0.0036. Rounding to whole
        // blocks is off by at most half of that, which fits within 0.002.
        EXPECT_NEAR(d.GetLastSpeed(), c.speed, 0.002) << c.startTime << " s ramp after " << c.after;
    }
}

TEST_F(TransportTest, StartDuringABrakeGoesOnFromTheBrakedSpeed)
{
    decoder.SetStartTime(0.4);
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 10);
    decoder.SetPlaying(false, true);
    // 413 blocks are 13216 of the brake's 17640 frames, so the speed is 1 - 0.749 = 0.251.
    RenderBlocks(decoder, BlocksFor(0.3));  // braked to about 0.25
    const double braked = decoder.GetLastSpeed();
    ASSERT_NEAR(braked, 0.25, 0.01);
    decoder.SetPlaying(true, true);
    // A start that began again from zero would show here as a drop to almost nothing. One block of
    // the 0.4 s ramp adds only 0.0018.
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), braked, 0.01);
    // The slope is that of a full start: 0.1 s of a 0.4 s ramp adds 0.25, taking the speed to
    // about 0.5.
    RenderBlocks(decoder, BlocksFor(0.1));
    EXPECT_NEAR(decoder.GetLastSpeed(), braked + 0.25, 0.01);
}

TEST_F(TransportTest, SettingThePositionEndsARunningBrake)
{
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 10);
    decoder.SetPlaying(false, true);
    // After 640 of 17640 frames the brake still runs at about 0.96, so the zero speed below can
    // only come from setting the position.
    RenderBlocks(decoder, 20);
    decoder.SetPlayPositionMs(1500.0, false);
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    EXPECT_NEAR(decoder.GetPlayPosition(), 1.5, kStopSlack);
}

// Holding cue on a stopped deck plays from the cue point, and letting go stops the deck and puts
// it back there. Play and stop commands given in between are handled differently from usual.
TEST_F(TransportTest, CueHoldPlaysOnlyWhileHeldAndReturnsToTheCue)
{
    StandAt(2.0);
    decoder.SetCueAtPosition();
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetCuePositionMs(), 2000.0, 1e-6);
    decoder.SetStartTime(0.5);  // a preview starts at full speed whatever the start time

    decoder.CueHold(true);
    EXPECT_TRUE(decoder.IsCuePreviewing());
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
    // Together with the block above this makes 689 blocks, or 22048 frames, so the position has
    // moved on by 0.49995 s from 2.0.
    RenderBlocks(decoder, BlocksFor(0.5) - 1);
    EXPECT_NEAR(decoder.GetPlayPosition(), 2.5, 0.002);
    decoder.SetPlaying(false, true);  // a stop is ignored during the preview
    EXPECT_TRUE(decoder.IsCuePreviewing());

    decoder.CueHold(false);
    RenderBlocks(decoder, 3);
    EXPECT_FALSE(decoder.IsCuePreviewing());
    EXPECT_TRUE(decoder.IsStopped());
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    EXPECT_NEAR(decoder.GetPlayPosition(), 2.0, kStopSlack);
    // The return may leave the position up to 0.36 ms past the cue, which is still inside the 1 ms
    // that counts as being at the cue point.
    EXPECT_TRUE(decoder.IsAtCuePoint());
}

// A play command during the preview ends the preview state but not the playback. The later release
// then finds no preview to end, so it neither stops the deck nor returns it to the cue.
TEST_F(TransportTest, PlayDuringACuePreviewTurnsItIntoPlay)
{
    StandAt(1.0);
    decoder.SetCueAtPosition();
    RenderBlocks(decoder, 1);
    decoder.CueHold(true);
    RenderBlocks(decoder, 10);
    decoder.SetPlaying(true, true);
    EXPECT_FALSE(decoder.IsCuePreviewing());
    decoder.CueHold(false);  // the release no longer stops
    RenderBlocks(decoder, 10);
    EXPECT_FALSE(decoder.IsStopped());
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
    EXPECT_GT(decoder.GetPlayPosition(), 1.0);
}

// Unlike the cue button, a hot cue brings its own position in milliseconds, and the deck jumps
// there from 1.0 s. The release returns to the hot cue at 5.0 s, not to where the deck stood
// before.
TEST_F(TransportTest, HotCuePreviewPlaysFromTheCueWhileHeld)
{
    StandAt(1.0);
    decoder.HotCuePreview(true, 5000.0);
    EXPECT_TRUE(decoder.IsHotCuePreviewing());
    RenderBlocks(decoder, BlocksFor(0.25));
    EXPECT_NEAR(decoder.GetPlayPosition(), 5.25, 0.002);
    decoder.HotCuePreview(false, 5000.0);
    RenderBlocks(decoder, 2);
    EXPECT_FALSE(decoder.IsHotCuePreviewing());
    EXPECT_TRUE(decoder.IsStopped());
    EXPECT_NEAR(decoder.GetPlayPosition(), 5.0, kStopSlack);
    EXPECT_NEAR(decoder.GetCuePositionMs(), 0.0, 1e-9);  // fader start off: the cue stays

    // With fader start on, the hot cue becomes the cue point.
    decoder.SetFaderStartEnabled(true);
    decoder.HotCuePreview(true, 7000.0);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetCuePositionMs(), 7000.0, 1e-6);
    decoder.HotCuePreview(false, 7000.0);
}

// A held hot cue shields its preview from a stop; while slipping it does not, and the stop brakes.
TEST_F(TransportTest, StopDuringAHotCuePreviewActsOnlyWhileSlipping)
{
    for (bool slip : {false, true}) {
        SCOPED_TRACE(slip);
        // Slip is switched by a toggle, so each pass uses a new decoder instead of carrying the
        // mode over from the pass before.
        CTurntableDecoder deck;
        deck.SetSource(&source, kRate, 300.0, 120.0, 1.0f);
        deck.SetPlaying(false, false);
        if (slip)
            deck.ToggleSlipMode();
        // Slip mode is checked only after a block has been rendered.
        RenderBlocks(deck, 1);
        ASSERT_EQ(deck.IsSlipActive(), slip);
        deck.HotCuePreview(true, 5000.0);
        RenderBlocks(deck, 10);
        ASSERT_FALSE(deck.IsStopped());
        deck.SetPlaying(false, false);
        RenderBlocks(deck, 2);
        // The expected result is the slip flag itself: without slip the preview plays on at full
        // speed, with slip the deck has stopped.
        EXPECT_EQ(deck.IsStopped(), slip);
        EXPECT_EQ(deck.GetLastSpeed(), slip ? 0.0 : 1.0);
        deck.HotCuePreview(false, 5000.0);
        RenderBlocks(deck, 2);
        EXPECT_TRUE(deck.IsStopped()) << "the release stops the preview";
    }
}

// With internal mode switched off and relative mode not chosen, both preview calls are ignored.
// The flags are checked without rendering because a refused call must not set them even for a
// moment.
TEST_F(TransportTest, PreviewsNeedInternalOrRelativeMode)
{
    StandAt(1.0);
    decoder.SetInternalMode(false);
    decoder.CueHold(true);
    decoder.HotCuePreview(true, 3000.0);
    EXPECT_FALSE(decoder.IsCuePreviewing());
    EXPECT_FALSE(decoder.IsHotCuePreviewing());
    EXPECT_TRUE(decoder.IsStopped());
}

TEST_F(TransportTest, AtCuePointWithinOneMillisecond)
{
    StandAt(1.0);
    decoder.SetCueAtPosition();
    RenderBlocks(decoder, 1);
    struct Case {
        double ms;
        bool at;
    } cases[] = {{1000.0, true}, {1000.9, true}, {999.1, true}, {1001.1, false}, {998.5, false}};
    // The deck stands still while these positions are set, so no stopping ramp adds to them. The
    // offsets 0.9 and 1.1 ms lie on either side of the limit.
    for (const Case& c : cases) {
        decoder.SetPlayPositionMs(c.ms, false);
        RenderBlocks(decoder, 1);
        EXPECT_EQ(decoder.IsAtCuePoint(), c.at) << c.ms;
    }
}

// The fader acts like a play button that skips the start ramp, and its stop also returns the deck
// to the cue. It does nothing until fader start is enabled, nor on a decoder without a song.
TEST_F(TransportTest, FaderStartPlaysAtOnceAndStopsBackAtTheCue)
{
    StandAt(3.0);
    decoder.SetCueAtPosition();
    RenderBlocks(decoder, 1);
    decoder.SetStartTime(0.5);
    decoder.FaderStart(true, false);  // disabled: nothing
    EXPECT_TRUE(decoder.IsStopped());

    decoder.SetFaderStartEnabled(true);
    decoder.FaderStart(true, false);
    EXPECT_TRUE(decoder.IsPlaying());
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);  // immediate: no start ramp
    RenderBlocks(decoder, BlocksFor(0.2));
    decoder.FaderStart(false, false);
    RenderBlocks(decoder, 1);
    EXPECT_TRUE(decoder.IsStopped());
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    EXPECT_NEAR(decoder.GetPlayPosition(), 3.0, kStopSlack);

    CTurntableDecoder empty;  // no song: nothing
    empty.FaderStart(true, true);
    EXPECT_TRUE(empty.IsStopped());
}

// The seek speed grows by 0.005 a block, so ten blocks give 0.05 and 1000 blocks reach the limit
// of 5. Letting go returns the deck to what it did before: standing still, or playing at 1.
TEST_F(TransportTest, FastSeekGrowsByBlockAndStopsAtFive)
{
    // The rewind covers only about 2 s, and starting at 100 s keeps it well away from the start of
    // the track.
    StandAt(100.0);
    decoder.SetSeekControl(CTurntableDecoder::kSeekRewind, true, 0.0);
    RenderBlocks(decoder, 10);
    EXPECT_NEAR(decoder.GetLastSpeed(), -0.05, 1e-9);
    RenderBlocks(decoder, 1100);
    EXPECT_NEAR(decoder.GetLastSpeed(), -5.0, 1e-9);
    decoder.SetSeekControl(CTurntableDecoder::kSeekRewind, false, 0.0);
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);

    decoder.SetPlaying(true, false);
    decoder.SetSeekControl(CTurntableDecoder::kSeekFastForward, true, 0.0);
    RenderBlocks(decoder, 2000);
    EXPECT_NEAR(decoder.GetLastSpeed(), 5.0, 1e-9);
    decoder.SetSeekControl(CTurntableDecoder::kSeekFastForward, false, 0.0);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-12);

    decoder.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, true, 0.0);  // held still: the deck halts
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
    // For the touch strip the last argument is the speed itself and applies at once, without the
    // growth of the seek buttons.
    decoder.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, true, 2.5);
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 2.5);
    decoder.SetSeekControl(CTurntableDecoder::kSeekTouchStrip, false, 0.0);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-12);
}

TEST_F(TransportTest, CensorPlaysBackwardsAndJumpsToWhereTheTrackWouldBe)
{
    StandAt(10.0);
    decoder.SetPlaying(true, false);
    decoder.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
    EXPECT_TRUE(decoder.IsCensorOn());
    RenderBlocks(decoder, BlocksFor(2.0));
    EXPECT_NEAR(decoder.GetLastSpeed(), -1.0, 1e-12);
    EXPECT_NEAR(decoder.GetPlayPosition(), 8.0, 0.002);
    // Sync follows where the track would be.
    EXPECT_NEAR(decoder.GetSyncPosition(), 12.0, 0.002);
    decoder.SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
    RenderBlocks(decoder, 1);
    // The jump to 12.0 happens at the release, and the block rendered after it already plays
    // forward, hence the extra kBlock.
    EXPECT_NEAR(decoder.GetPlayPosition(), 12.0 + kBlock, 0.002);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-12);
}

TEST_F(TransportTest, CensorEndStaysInsideAnEngagedLoop)
{
    decoder.SetLoop(10.0, 11.0);
    StandAt(10.8);
    decoder.SetPlaying(true, false);
    decoder.SetSeekControl(CTurntableDecoder::kSeekCensor, true, 0.0);
    RenderBlocks(decoder, BlocksFor(0.5));  // back to 10.3: the mirror 11.3 lies past the loop end
    decoder.SetSeekControl(CTurntableDecoder::kSeekCensor, false, 0.0);
    RenderBlocks(decoder, 1);
    // Taking the loop length of 1.0 from 11.3 gives 10.3, a point inside the loop. The tolerance
    // also covers the block played after the release.
    EXPECT_NEAR(decoder.GetPlayPosition(), 10.3, 0.003);
}

// The bend grows by 0.1 per second in the direction of the held button, so 2 s up gives 1.2 and 1
// s down gives 0.9. It adds to the played speed only for as long as the button is held.
TEST_F(TransportTest, PitchBendGrowsWhileHeldAndEndsAtRelease)
{
    decoder.SetPlaying(true, false);
    decoder.SetPitchBend(true, true);
    RenderBlocks(decoder, BlocksFor(2.0));
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.2, 0.001);
    decoder.SetPitchBend(false, false);  // the other button: nothing
    RenderBlocks(decoder, 1);
    // The up button is still held, so one more block takes the time to 2.0005 s and the speed just
    // over 1.2.
    EXPECT_GT(decoder.GetLastSpeed(), 1.2);
    decoder.SetPitchBend(false, true);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetLastSpeed(), 1.0, 1e-12);

    decoder.SetPitchBend(true, false);
    RenderBlocks(decoder, BlocksFor(1.0));
    EXPECT_NEAR(decoder.GetLastSpeed(), 0.9, 0.001);
    decoder.SetPitchBend(false, false);
}

// Unlike a bend, this change stays after the release, because it is kept as the pitch of the
// velocity manager. Without a connected controller the velocity must not move at all.
TEST_F(TransportTest, PermanentPitchMovesTheVelocityOnlyWithAController)
{
    decoder.SetPlaying(true, false);
    decoder.SetPermanentPitchChange(true, true);
    RenderBlocks(decoder, BlocksFor(1.0));
    EXPECT_EQ(decoder.GetVelocity(), 1.0);
    decoder.SetPermanentPitchChange(false, true);

    decoder.SetControllerConnected(true);
    decoder.SetPermanentPitchChange(true, true);
    RenderBlocks(decoder, BlocksFor(10.0));
    const double raised = decoder.GetVelocity();
    // The step grows to its limit within about 5 s, then 0.05 per second.
    EXPECT_GT(raised, 1.2);
    // Five seconds at the full step add 0.25 and ten would add 0.5. The bounds 1.2 and 1.5
    // therefore hold however the step grows during the first five seconds.
    EXPECT_LT(raised, 1.5);
    RenderBlocks(decoder, BlocksFor(1.0));
    EXPECT_NEAR(decoder.GetVelocity() - raised, 0.05, 0.001);
    decoder.SetPermanentPitchChange(false, true);
    const double kept = decoder.GetVelocity();
    RenderBlocks(decoder, 100);
    EXPECT_EQ(decoder.GetVelocity(), kept);
    EXPECT_NEAR(decoder.GetVelocityManager().GetPitch(), kept, 1e-9);
}

// Leaving internal mode lets a playing deck run on, but entering it stops the deck without a
// brake. The stopped state can be read before the next block, while the speed follows with that
// block.
TEST_F(TransportTest, InternalModeEntryStopsTheDeckAtOnce)
{
    decoder.SetPlaying(true, false);
    decoder.SetInternalMode(false);
    RenderBlocks(decoder, 10);
    EXPECT_EQ(decoder.GetLastSpeed(), 1.0);
    decoder.SetInternalMode(true);
    EXPECT_TRUE(decoder.IsStopped());
    RenderBlocks(decoder, 1);
    EXPECT_EQ(decoder.GetLastSpeed(), 0.0);
}

TEST_F(TransportTest, OffsetsJumpsAndReset)
{
    StandAt(4.0);
    decoder.OffsetPlayPosition(0.5);
    // Both offsets arrive before a block is rendered and must add up, 4.0 + 0.5 + 0.25, so the
    // second does not replace the first.
    decoder.OffsetPlayPosition(0.25);
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetPlayPosition(), 4.75, 1e-9);
    decoder.RequestJumpToSongEnd();
    RenderBlocks(decoder, 1);
    // 300.0 is the track length given to SetSource. The deck is already standing, so no stopping
    // ramp shifts the position and the tolerance can be tight.
    EXPECT_NEAR(decoder.GetPlayPosition(), 300.0, 1e-9);
    decoder.ResetPosition();
    RenderBlocks(decoder, 1);
    EXPECT_NEAR(decoder.GetPlayPosition(), 0.0, 1e-9);
}

// Moving the position of a standing deck must not let any of the source through, so all 64 samples
// are exactly zero even though the new position is already taken.
TEST_F(TransportTest, PositionSetOnAStandingDeckIsSilentUntilItMoves)
{
    StandAt(1.0);
    decoder.SetPlayPositionSeconds(20.0);
    float out[64];
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    for (float x : out)
        EXPECT_EQ(x, 0.0f);
    EXPECT_NEAR(decoder.GetPlayPosition(), 20.0, 1e-9);
    decoder.SetPlaying(true, false);
    RenderBlocks(decoder, 20);
    nuvio_test::AsAudioCallback([&] { decoder.Render(out, 32); });
    float peak = 0.0f;
    for (float x : out)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
}

// GetOutput makes a new record when it is given none, and the caller has to delete it. An id the
// decoder does not publish gives null.
TEST(DecoderOutput, PublishesTheSyncStateOfItsDeck)
{
    CTurntableDecoder decoder;
    decoder.SetDeckIndex(2);
    UserIO_MessageData* record = decoder.GetOutput(nullptr, kDeckSyncState, 2, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetInt(), CSyncableObject::kStateOff);
    EXPECT_EQ(record->deck, 2);
    EXPECT_EQ(record->property, 0);
    // The sync state is changed with the decoder's lock held, and the lock is released before the
    // output is read again.
    decoder.GetLock().Lock();
    decoder.SetSyncState(CSyncableObject::kStateTempoArmed, false);
    decoder.GetLock().Unlock();
    EXPECT_EQ(decoder.GetOutput(record, kDeckSyncState, 2, 0)->GetInt(), CSyncableObject::kStateTempoArmed);
    delete record;
    EXPECT_EQ(decoder.GetOutput(nullptr, kDeckSyncState + 1, 2, 0), nullptr);
}

}  // namespace
