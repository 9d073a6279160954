// The playback controls on a real deck manager with a sox tone: play and pause with and without the
// brake, the cue button's rule (store, preview, stop at the cue point), cue stutter, the seek holds,
// repeat and reverse, slip, the VCI-300 Shift option, the needle-search strip, the transport lights, and the
// deck manager's own controllers going away with it.

#include "controls/controls_factory.h"
#include "controls/pitch_control.h"
#include "controls/playback_controls.h"
#include "deck/deck.h"
#include "controls_test_support.h"
#include "metadata/song_info.h"

#include <cmath>

namespace {

using controlstest::DeckFixture;

class PlaybackControlsTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        controls = std::make_unique<CUserIOPlaybackControls>(kDefaultDecks, gDeckManager);
    }
    void TearDown() override
    {
        controls.reset();
        DeckFixture::TearDown();
    }
    int Output(int id, int deck)
    {
        UserIO_MessageData* record = controls->GetOutput(nullptr, id, deck, 0);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    double Speed(int deck) { return Decoder(deck)->GetLastSpeed(); }
    double PositionMs(int deck) { return Decoder(deck)->GetPlayPositionMs(); }
    // Plays deck 0 from its start for `seconds`, then stops it at once.
    void PauseAt(double seconds)
    {
        Decoder(0)->SetPlaying(true, false);
        Render(0, seconds);
        Decoder(0)->SetPlaying(false, false);
        Render(0, 0.01);
    }

    std::unique_ptr<CUserIOPlaybackControls> controls;
};

TEST_F(PlaybackControlsTest, PlayAndPauseToggleWithAndWithoutTheBrake)
{
    Load(0);
    struct Case {
        const char* what;
        int event;
        bool playingBefore;
        bool playingAfter;
        bool movingAfterATenth;  // a brake of 0.4 s still turns 0.1 s after the press
    } cases[] = {
        {"play/pause starts a stopped deck", kPlayPause, false, true, true},
        {"play/pause brakes a playing deck", kPlayPause, true, false, true},
        {"play without braking starts a stopped deck", kPlayWithoutBraking, false, true, true},
        {"play without braking stops a playing deck at once", kPlayWithoutBraking, true, false, false},
        {"play", kPlay, false, true, true},
        {"play on a playing deck keeps it playing", kPlay, true, true, true},
        {"pause brakes", kPause, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder(0)->SetPlaying(c.playingBefore, false);
        Render(0, 0.2);
        EXPECT_TRUE(Press(c.event, 0)) << "a press is consumed";
        EXPECT_FALSE(Press(c.event, 0, 0)) << "a release is not";
        EXPECT_EQ(Decoder(0)->IsPlaying(), c.playingAfter);
        Render(0, 0.1);
        if (c.movingAfterATenth)
            EXPECT_GT(std::fabs(Speed(0)), 0.1);
        else
            EXPECT_EQ(Speed(0), 0.0);
        EXPECT_EQ(Output(kPlay, 0), c.playingAfter ? 1 : 0);
        EXPECT_EQ(Output(kPause, 0), c.playingAfter ? 0 : 1);
    }
}

TEST_F(PlaybackControlsTest, CueStoresOnAStillDeckPreviewsWhileHeldAndStopsBackAtTheCue)
{
    Load(0);
    PauseAt(1.0);
    EXPECT_EQ(Output(kCue, 0), 2) << "still, away from the cue point";
    EXPECT_EQ(Output(kCueDenon, 0), 0);

    // A press on a still deck away from the cue point stores the position as the cue point.
    EXPECT_TRUE(Press(kCue, 0));
    Render(0, 0.01);
    EXPECT_NEAR(Decoder(0)->GetCuePositionMs(), 1000.0, 2.0);
    EXPECT_TRUE(Decoder(0)->IsAtCuePoint());
    EXPECT_EQ(Output(kCue, 0), 1);
    EXPECT_EQ(Output(kCueDenon, 0), 1);
    EXPECT_TRUE(Press(kCue, 0, 0));
    Render(0, 0.1);
    EXPECT_TRUE(Decoder(0)->IsStopped()) << "the release after storing does nothing";

    // A second press previews from the cue point while held; the release stops back there.
    const double cue = Decoder(0)->GetCuePositionMs();
    EXPECT_TRUE(Press(kCueDenon, 0));
    EXPECT_TRUE(Decoder(0)->IsCuePreviewing());
    Render(0, 0.5);
    EXPECT_NEAR(PositionMs(0), cue + 500.0, 5.0);
    EXPECT_EQ(Output(kCue, 0), 1) << "moving";
    EXPECT_EQ(Output(kPlayPause, 0), 2) << "a preview is not play";
    EXPECT_TRUE(Press(kCueDenon, 0, 0));
    Render(0, 0.05);
    EXPECT_FALSE(Decoder(0)->IsCuePreviewing());
    EXPECT_TRUE(Decoder(0)->IsStopped());
    EXPECT_NEAR(PositionMs(0), cue, 1.0);

    // Cue while playing stops the deck at the cue point at once.
    Press(kPlay, 0);
    Render(0, 0.5);
    EXPECT_TRUE(Press(kCue, 0));
    Render(0, 0.01);
    EXPECT_TRUE(Decoder(0)->IsStopped());
    EXPECT_EQ(Speed(0), 0.0);
    EXPECT_NEAR(PositionMs(0), cue, 1.0);
    EXPECT_FALSE(Decoder(0)->IsPlaying());

    // Cue stutter restarts playback from the cue point instead.
    Press(kPlay, 0);
    Render(0, 0.7);
    EXPECT_TRUE(Press(kCueStutter, 0));
    Render(0, 0.1);
    EXPECT_TRUE(Decoder(0)->IsPlaying());
    EXPECT_FALSE(Decoder(0)->IsCuePreviewing());
    EXPECT_NEAR(PositionMs(0), cue + 100.0, 5.0);
}

TEST_F(PlaybackControlsTest, CensorRewindAndFastForwardLastWhileHeld)
{
    Load(0);
    controlstest::AppMessages messages;
    RegisterForAppMessage(kGlobalSetCuePointMode, &messages);
    struct Case {
        const char* what;
        int event;
        double lowest, highest;  // the speed 0.3 s into the hold
    } cases[] = {
        {"censor plays backwards", kCensor, -1.01, -0.99},
        {"rewind scans back", kRewind, -5.0, 0.0},
        {"fast forward scans ahead", kFastForward, 1.5, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder(0)->SetPlayPositionMs(1500.0, false);
        Decoder(0)->SetPlaying(true, false);
        Render(0, 0.05);
        EXPECT_TRUE(Press(c.event, 0));
        Render(0, 0.3);
        EXPECT_GE(Speed(0), c.lowest);
        EXPECT_LE(Speed(0), c.highest);
        if (c.event == kCensor) {
            EXPECT_EQ(Output(kCensor, 0), 1);
            EXPECT_EQ(Output(kCensorReverse, 0), 1);
        }
        EXPECT_TRUE(Press(c.event, 0, 0));
        Render(0, 0.05);
        EXPECT_NEAR(Speed(0), 1.0, 1e-6);
        EXPECT_EQ(Output(kCensor, 0), 0);
    }
    EXPECT_EQ(messages.Count(kGlobalSetCuePointMode), 6) << "every press and release clears the cue-point mode";
    UnregisterFromAppMessage(kGlobalSetCuePointMode, &messages);
}

TEST_F(PlaybackControlsTest, RepeatFollowsTheValueAndReverseTogglesOrFollowsTheButton)
{
    CSongInfo* song = Load(0);
    EXPECT_FALSE(Press(kRepeat, 0)) << "repeat is never consumed";
    EXPECT_TRUE(song->IsTrackLooping());
    EXPECT_FALSE(Press(kRepeat, 0, 0));
    EXPECT_FALSE(song->IsTrackLooping());

    CVelocityManager& velocity = Decoder(0)->GetVelocityManager();
    EXPECT_TRUE(Press(kReversePlay, 0));
    EXPECT_TRUE(velocity.IsReverse());
    EXPECT_EQ(Output(kReversePlay, 0), 1);
    EXPECT_EQ(Output(kCensorReverse, 0), 2);
    EXPECT_FALSE(Press(kReversePlay, 0, 0)) << "the release of the toggle does nothing";
    EXPECT_TRUE(velocity.IsReverse());
    EXPECT_TRUE(Press(kReversePlay, 0));
    EXPECT_FALSE(velocity.IsReverse());

    EXPECT_TRUE(Press(kReverseMomentary, 0));
    EXPECT_TRUE(velocity.IsReverse());
    EXPECT_TRUE(Press(kReverseMomentary, 0, 0));
    EXPECT_FALSE(velocity.IsReverse());
    EXPECT_EQ(Output(kCensorReverse, 0), 0);
}

TEST_F(PlaybackControlsTest, SlipTogglesOnPressAndItsLightShowsTheShadowRunningApart)
{
    Load(0);
    EXPECT_EQ(Output(kSlipPlayMode, 0), 0);
    EXPECT_TRUE(Press(kSlipPlayMode, 0));
    EXPECT_FALSE(Press(kSlipPlayMode, 0, 0)) << "the release is not consumed and changes nothing";
    Decoder(0)->SetPlaying(true, false);
    Render(0, 0.2);  // the deck takes the toggle at its next block
    EXPECT_TRUE(Decoder(0)->IsSlipActive());
    EXPECT_EQ(Output(kSlipPlayMode, 0), 1);

    // A hand on the platter while slipping holds playback; the shadow runs on.
    Decoder(0)->TouchPlatter(false);
    Render(0, 0.3);
    EXPECT_EQ(Output(kSlipPlayMode, 0), 2);
    Decoder(0)->ReleasePlatter();

    EXPECT_TRUE(Press(kSlipPlayMode, 0));
    Render(0, 0.05);
    EXPECT_FALSE(Decoder(0)->IsSlipActive());
    EXPECT_EQ(Output(kSlipPlayMode, 0), 0);
    EXPECT_TRUE(Press(kSlipPlayMode, 3)) << "a deck without a song consumes the press without effect";
}

TEST_F(PlaybackControlsTest, TransportLightsFollowTheDeckAndTheControllerMode)
{
    struct Case {
        const char* what;
        bool song;
        bool playing;
        ControllerMode mode;
        int playPause, cue, cueStutter;
    } cases[] = {
        {"empty deck", false, false, ControllerMode::kNone, 0, 0, 0},
        {"loaded and stopped, no mode yet", true, false, ControllerMode::kNone, 2, 1, 1},
        {"loaded and stopped, disconnected", true, false, ControllerMode::kDisconnected, 0, 1, 0},
        {"loaded and stopped, a controller", true, false, ControllerMode::kVCI300, 2, 1, 1},
        {"playing", true, true, ControllerMode::kDisconnected, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetCurrentControllerMode(c.mode);
        if (c.song && Decoder(1)->GetSong() == nullptr)
            Load(1);
        Decoder(1)->SetPlaying(c.playing, false);
        Render(1, 0.05);
        EXPECT_EQ(Output(kPlayPause, 1), c.playPause);
        EXPECT_EQ(Output(kCue, 1), c.cue);
        EXPECT_EQ(Output(kCueStutter, 1), c.cueStutter);
    }
    EXPECT_EQ(controls->GetOutput(nullptr, kLoopOn, 1, 0), nullptr) << "not published here";
    Decoder(1)->SetFaderStartEnabled(true);
    EXPECT_EQ(Output(kFaderStartEnable, 1), 1);
}

TEST_F(PlaybackControlsTest, TheVCI300OptionLetsPlayAndCueWorkOnlyWithShift)
{
    Load(0);
    SetCurrentControllerMode(ControllerMode::kVCI300);
    hooks.buttons = {{u"VCI Play/Cue Use Shift Button", true}, {u"Shift A Modifier", false}};
    EXPECT_TRUE(Press(kPlayPause, 0)) << "a refused play is still consumed";
    EXPECT_FALSE(Decoder(0)->IsPlaying());
    EXPECT_FALSE(Press(kCue, 0)) << "a refused cue is not";
    Render(0, 0.01);
    EXPECT_FALSE(Decoder(0)->IsCuePreviewing());

    hooks.shiftKey = true;
    EXPECT_TRUE(Press(kCue, 0));
    EXPECT_TRUE(Decoder(0)->IsCuePreviewing()) << "the deck stood at its cue point 0";
    hooks.shiftKey = false;
    EXPECT_TRUE(Press(kCue, 0, 0)) << "a running preview may always be let go";
    EXPECT_FALSE(Decoder(0)->IsCuePreviewing());

    hooks.buttons[1].second = true;  // Shift A held on the controller
    EXPECT_TRUE(Press(kPlayPause, 0));
    EXPECT_TRUE(Decoder(0)->IsPlaying());
}

TEST_F(PlaybackControlsTest, TheNeedleStripSeeksUnlessShiftOrTheDeckLockHoldsIt)
{
    CSongInfo* song = Load(0);
    const double length = song->GetLengthMs();
    auto strip = [&](bool ddj, double value) {
        UserIO_MessageData* record =
            ddj ? static_cast<UserIO_MessageData*>(NewUserIOIntMessage(kTouchSeek, kDefaultDecks, 0, int(value), 0))
                : NewUserIOFloatMessage(kTouchSeek, kDefaultDecks, 0, float(value), 0);
        EXPECT_TRUE(SendUserIOMessage(kTouchSeek, record));
        Render(0, 0.001);
        return PositionMs(0);
    };
    EXPECT_NEAR(strip(false, 0.5), length / 2, 2.0);
    EXPECT_NEAR(strip(false, 1.5), length / 2, 2.0) << "outside 0..1 nothing moves";
    EXPECT_TRUE(Decoder(0)->IsResyncPending());

    SetCurrentControllerMode(ControllerMode::kDDJS1);
    EXPECT_NEAR(strip(true, 17), 0.0, 2.0);
    EXPECT_NEAR(strip(true, 6400), length, 2.0);
    EXPECT_NEAR(controls->GetLastStripValue(), 1.0f, 1e-6);
    strip(true, 17);

    // Shift held on the DDJ-S1: the strip walks the library (none here) and never seeks.
    Press(kShift, 0);
    EXPECT_NEAR(strip(true, 3200), 0.0, 2.0);
    Press(kShift, 0, 0);

    // The lock-playing-deck option keeps a deck that plays where it plays.
    gDeckManager->SetLockPlayingDeck(true);
    Decoder(0)->SetPlaying(true, false);
    Render(0, 1.0);
    const double before = PositionMs(0);
    EXPECT_NEAR(strip(true, 6400), before, 2.0);
    Decoder(0)->SetPlaying(false, false);
    Render(0, 0.01);
    EXPECT_NEAR(strip(true, 6400), length, 2.0) << "a paused deck may seek";

    // Paused with the brake: the deck still turns, but it no longer plays, so the strip seeks.
    strip(true, 17);
    Decoder(0)->SetPlaying(true, false);
    Render(0, 1.0);
    Decoder(0)->SetPlaying(false, true);
    Render(0, 0.05);
    ASSERT_TRUE(Decoder(0)->IsMoving());
    EXPECT_NEAR(strip(true, 6400), length, 2.0) << "a braking deck may seek";
}

// The strip moves the slip position with playback: slip stays joined at the new place, and a later
// scratch rejoins from there, not from where the deck was before the seek.
TEST_F(PlaybackControlsTest, TheNeedleStripTakesTheSlipPositionAlong)
{
    CSongInfo* song = Load(0);
    const double length = song->GetLengthMs();
    Press(kSlipPlayMode, 0);
    Decoder(0)->SetPlaying(true, false);
    Render(0, 0.2);
    ASSERT_TRUE(Decoder(0)->IsSlipActive());
    EXPECT_TRUE(SendUserIOMessage(kTouchSeek, NewUserIOFloatMessage(kTouchSeek, kDefaultDecks, 0, 0.5f, 0)));
    Render(0, 0.1);
    EXPECT_NEAR(PositionMs(0), length / 2 + 100.0, 5.0);
    EXPECT_NEAR(Decoder(0)->GetSlipPosition() * 1000.0, PositionMs(0), 1.0);
    EXPECT_EQ(Output(kSlipPlayMode, 0), 1) << "the shadow did not run apart";
}

// Installed as the application does: the deck manager makes the playback controls and each deck
// its pitch control; deleting the manager leaves no registration behind.
TEST_F(PlaybackControlsTest, TheDeckManagerMakesItsControllersAndTakesThemAlong)
{
    controls.reset();
    delete gDeckManager;
    const int baseline = gUserIOManager->GetOutputRecordCount();
    CControlsFactory factory;
    SetDeckControllerFactory(&factory);
    gDeckManager = new CDeckManager(kDefaultDecks);
    EXPECT_GT(gUserIOManager->GetOutputRecordCount(), baseline);
    Load(0);
    EXPECT_TRUE(Press(kPlayPause, 0));
    EXPECT_TRUE(Decoder(0)->IsPlaying());
    EXPECT_TRUE(Press(kPitchRange, 0)) << "deck 0's pitch control";
    EXPECT_TRUE(Press(kPitchRange, 3)) << "deck 3's pitch control";
    // The application reaches a deck's pitch control among its controllers; other sets have none.
    for (int deck = 0; deck < CDeckManager::kDeckCount; ++deck) {
        CUserIOPitchControl* pitch = GetPitchControl(gDeckManager->GetDeck(deck)->GetControllers());
        ASSERT_NE(pitch, nullptr) << deck;
        EXPECT_EQ(pitch->GetPickupDirection(), 0) << "no fader picking up";
    }
    EXPECT_EQ(GetPitchControl(nullptr), nullptr);

    delete gDeckManager;
    gDeckManager = nullptr;
    SetDeckControllerFactory(nullptr);
    EXPECT_EQ(gUserIOManager->GetOutputRecordCount(), baseline);
    // Events after the delete reach no freed controller (AddressSanitizer would report it).
    EXPECT_FALSE(Press(kPlayPause, 0));
    EXPECT_FALSE(Press(kPitchRange, 0));
    EXPECT_FALSE(SendFloat(kPitchSlider, 1, 0.7f));
    SendAppMessage(kResetPitch, 0, nullptr);
    gUserIOManager->DeliverQueued();
    gDeckManager = new CDeckManager(kDefaultDecks);
}

}  // namespace
