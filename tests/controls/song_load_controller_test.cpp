// The song load controller on a real deck manager with a library that records what it is asked to
// load: previous within the first second steps back, later it restarts; the lock of a playing deck;
// the load light's second; eject.

#include <memory>
#include <thread>

#include "controls/song_load_controller.h"
#include "controls_test_support.h"

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

class SongLoadTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        control = std::make_unique<CUserIOSongLoadController>(kDefaultDecks, gDeckManager);
        Load(0, 6.0);
    }
    void TearDown() override
    {
        control.reset();
        DeckFixture::TearDown();
    }
    int Output(int id, int deck = 0)
    {
        UserIO_MessageData* record = control->GetOutput(nullptr, id, deck, 0);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    void At(double seconds)
    {
        Decoder(0)->SetPlayPositionSeconds(seconds);
        Render(0, 0.01);
        WaitForAudio(0, seconds, seconds + 0.1);
    }

    std::unique_ptr<CUserIOSongLoadController> control;
};

TEST_F(SongLoadTest, PreviousStepsBackOnlyWithinTheFirstSecond)
{
    const struct {
        double at;
        bool libraryLoads;
        const char* asked;  // what the library was asked, "" for nothing
        bool restarted;
    } cases[] = {{0.5, true, "previous 0", false},
                 {0.5, false, "previous 0", true},  // nothing before it: back to the start
                 {5.0, true, "", true}};
    for (const auto& c : cases) {
        hooks.libraryLoads.clear();
        hooks.loads = c.libraryLoads;
        At(c.at);
        EXPECT_TRUE(Press(kPrevTrack, 0));
        Press(kPrevTrack, 0, 0);
        Render(0, 0.05);
        EXPECT_EQ(hooks.libraryLoads.empty() ? std::string() : hooks.libraryLoads[0], std::string(c.asked)) << c.at;
        if (c.restarted)
            EXPECT_LT(Decoder(0)->GetPlayPosition(), 0.2) << c.at;
        else
            EXPECT_GT(Decoder(0)->GetPlayPosition(), 0.3) << c.at;
    }

    // Next asks for the next song and starts it from its beginning.
    hooks.libraryLoads.clear();
    At(3.0);
    Press(kNextTrack, 0);
    Render(0, 0.05);
    ASSERT_EQ(hooks.libraryLoads.size(), 1u);
    EXPECT_EQ(hooks.libraryLoads[0], "next 0");
    EXPECT_LT(Decoder(0)->GetPlayPosition(), 0.2);
}

// A deck that has just been running backward (its reverse switch already off, its measured speed
// still below 0) starts the previous song from its end, as a record played backward would.
TEST_F(SongLoadTest, APreviousSongAfterBackwardPlayStartsAtItsEnd)
{
    At(1.9);
    CVelocityManager& velocity = Decoder(0)->GetVelocityManager();
    velocity.SetReverse(true);
    CVelocityManager::BeginBuffer();  // the audio thread's pass over the velocities
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 1.2);
    ASSERT_LT(Decoder(0)->GetPlayPosition(), 1.0);
    velocity.SetReverse(false);
    CVelocityManager::BeginBuffer();
    ASSERT_GE(Decoder(0)->GetVelocity(), 0.0);
    ASSERT_LT(Decoder(0)->GetAverageSpeed(), 0.0);

    EXPECT_TRUE(Press(kPrevTrack, 0));
    ASSERT_EQ(hooks.libraryLoads, std::vector<std::string>{"previous 0"});
    Decoder(0)->SetPlaying(false, false, true);
    Render(0, 0.05);
    EXPECT_GT(Decoder(0)->GetPlayPosition(), 5.5);
}

TEST_F(SongLoadTest, APlayingDeckIsLockedWhileTheOptionProtectsIt)
{
    gDeckManager->SetLockPlayingDeck(true);
    SetCurrentControllerMode(ControllerMode::kVCI300);
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 1.0);
    Press(kPrevTrack, 0);
    Press(kNextTrack, 0);
    EXPECT_TRUE(hooks.libraryLoads.empty());
    // Without a controller's layout the option does not hold the buttons back.
    SetCurrentControllerMode(ControllerMode::kDisconnected);
    Press(kNextTrack, 0);
    EXPECT_EQ(hooks.libraryLoads.size(), 1u);
}

// The lock holds a deck that is heard playing: a playing deck whose platter the hand holds still, or
// a deck with nothing loaded, steps its tracks.
TEST_F(SongLoadTest, ADeckThatDoesNotMoveIsNotLocked)
{
    gDeckManager->SetLockPlayingDeck(true);
    SetCurrentControllerMode(ControllerMode::kVCI300);
    At(0.5);
    Decoder(0)->SetPlaying(true, false, true);
    Decoder(0)->TouchPlatter(false);
    Render(0, 1.0);
    ASSERT_FALSE(Decoder(0)->IsStopped());
    ASSERT_LT(Decoder(0)->GetPlayPosition(), 1.0);
    Press(kPrevTrack, 0);
    EXPECT_EQ(hooks.libraryLoads, std::vector<std::string>{"previous 0"});

    hooks.libraryLoads.clear();
    Decoder(1)->SetPlaying(true, false, true);
    Render(1, 1.0);
    ASSERT_FALSE(Decoder(1)->IsStopped());
    Press(kNextTrack, 1);
    EXPECT_EQ(hooks.libraryLoads, std::vector<std::string>{"next 1"});
}

TEST_F(SongLoadTest, LoadLightAndEject)
{
    EXPECT_EQ(Output(kLoadTrackAlwaysOn), 1);
    EXPECT_TRUE(Press(kLoadTrack, 1));
    ASSERT_EQ(hooks.libraryLoads.size(), 1u);
    EXPECT_EQ(hooks.libraryLoads[0], "select 1");
    const uint32_t loaded = gNow.load();
    EXPECT_EQ(Output(kLoadTrackAlwaysOn, 1), 2);
    gNow.store(loaded + 1000);
    EXPECT_EQ(Output(kLoadTrackAlwaysOn, 1), 2);
    gNow.store(loaded + 1001);
    EXPECT_EQ(Output(kLoadTrackAlwaysOn, 1), 1);
    hooks.loads = false;
    EXPECT_FALSE(Press(kLoadTrack, 1));

    EXPECT_EQ(Output(kSongLoaded), 1);
    Decoder(0)->SetPlaying(true, false, true);
    Press(kEjectTrack, 0);
    EXPECT_EQ(Output(kSongLoaded), 0);
    EXPECT_TRUE(Decoder(0)->IsStopped());
}

// The lock of a playing deck refuses its eject: the deck keeps its song and plays on.
TEST_F(SongLoadTest, AnEjectTheLockRefusesLeavesTheDeckPlaying)
{
    gDeckManager->SetLockPlayingDeck(true);
    SetCurrentControllerMode(ControllerMode::kVCI300);
    Decoder(0)->SetPlaying(true, false, true);
    Render(0, 1.0);
    ASSERT_TRUE(gDeckManager->IsDeckLockedPlaying(0));
    Press(kEjectTrack, 0);
    Press(kEjectTrack, 0, 0);
    EXPECT_EQ(Output(kSongLoaded), 1);
    EXPECT_FALSE(Decoder(0)->IsStopped());
}

// Instant double copies the deck the first controller side drives, or the second side's deck when the
// target is the first side's; the load button lights while it is held. Continuous mode flips auto-play.
TEST_F(SongLoadTest, InstantDoubleAndContinuousMode)
{
    CWaveInfo* other = Load(1, 3.0);
    EXPECT_TRUE(Press(kInstantDouble, 0));
    EXPECT_EQ(gDeckManager->GetSongInfo(0), other);
    EXPECT_EQ(Output(kLoadTrack), 1);
    EXPECT_EQ(Output(kLoadTrackAlwaysOn), 2);
    Press(kInstantDouble, 0, 0);
    EXPECT_EQ(Output(kLoadTrack), 0);
    EXPECT_TRUE(Press(kInstantDouble, 2));
    EXPECT_EQ(gDeckManager->GetSongInfo(2), other);

    EXPECT_FALSE(Press(kContinuousMode, 3));
    EXPECT_TRUE(gDeckManager->IsAutoPlayActive(3));
    EXPECT_EQ(Output(kContinuousMode, 3), 1);
    Press(kContinuousMode, 3, 0);
    Press(kContinuousMode, 3);
    EXPECT_FALSE(gDeckManager->IsAutoPlayActive(3));
}

// An eject from a controller's thread unloads the deck on the main thread: the deck's song, its
// readers and their tasks belong to the main thread, which also publishes the outputs.
TEST_F(SongLoadTest, AControllersEjectWaitsForTheMainThread)
{
    std::thread controller([this] { Press(kEjectTrack, 0); });
    controller.join();
    EXPECT_EQ(Output(kSongLoaded), 1) << "unloaded on the controller's thread";
    gUserIOManager->DeliverQueued();
    EXPECT_EQ(Output(kSongLoaded), 0);
}

}  // namespace
