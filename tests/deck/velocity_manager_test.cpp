/*
 * Checks how velocity managers turn pitch, tempo factor, reverse and quartz into a speed, and how
 * they follow one another. Setters and links are called directly, BeginBuffer then computes the
 * velocities and hands them to the players, and EndBuffer reads positions and moves time on. All
 * managers share one ghost, which exists as long as an ordinary manager does and takes over
 * followers whose leader drops out. The last tests replace the deck hooks and the clock to check
 * links that depend on the controller mode.
 */
#include "tests/support/null_hooks.h"
#include "deck/velocity_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <memory>
#include <thread>

#include "deck/deck_hooks.h"
#include "foundation/clock.h"
#include "tests/deck/velocity_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// The velocity is pitch times factor, negative in reverse, while quartz replaces the product by
// exactly 1. For example 1.08 x 0.5 = 0.54, and the pitched tempo is 128 x 0.54 = 69.12 BPM,
// without the sign.
TEST(VelocityManager, ComputeCombinesPitchFactorReverseAndQuartz)
{
    CVelocityManager m;
    FakeVelocityPlayer player;
    player.bpm = 128.0;
    m.SetPlayer(&player);
    struct Case {
        double pitch, factor;
        bool reverse, quartz;
        double velocity;
    } cases[] = {
        {1.0, 1.0, false, false, 1.0},   {1.08, 1.0, false, false, 1.08}, {1.08, 0.5, false, false, 0.54},
        {1.08, 1.0, true, false, -1.08}, {1.3, 1.0, true, true, -1.0},  // reverse with quartz is exactly -1
        {0.7, 2.0, false, true, 1.0},
    };
    for (const Case& c : cases) {
        m.SetQuartz(false);
        m.SetPitch(c.pitch);
        m.SetTempoFactor(c.factor);
        m.SetReverse(c.reverse);
        // Quartz comes last because setting a pitch or changing the direction releases it again.
        m.SetQuartz(c.quartz);
        ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
        EXPECT_DOUBLE_EQ(m.GetVelocity(), c.velocity);
        EXPECT_DOUBLE_EQ(player.taken.load(), c.velocity);
        EXPECT_DOUBLE_EQ(m.GetPitchedBPM(), 128.0 * std::fabs(c.velocity));
    }
    player.song = false;
    // The player reports a tempo of 0 without a song, and the manager picks that up at the next
    // buffer.
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
    EXPECT_EQ(m.GetSongTempo(), 0.0);
    EXPECT_EQ(m.GetPitchedBPM(), 0.0);
    player.position = 42.5;
    player.song = true;
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::EndBuffer(0.01); }));
    EXPECT_EQ(m.GetPosition(), 42.5);
    // The player is declared after the manager and is destroyed first, so it is taken off while it
    // still exists.
    m.SetPlayer(nullptr);
}

// A manager's own pitch is kept within 0 to 1000, so 1 + 2000 ends at 1000. With the ghost as
// leader the bend goes to the ghost instead: 1 - 3 ends at 0, then 0 + 5 at 2, while the
// follower's own pitch stays at 1.
TEST(VelocityManager, BendsClampAtTheirLimits)
{
    CVelocityManager a, b;
    // There is no player here to supply a tempo, and Link refuses a manager without one.
    a.SetSongTempo(120.0);
    b.SetSongTempo(120.0);
    a.AddPitch(2000.0);
    EXPECT_EQ(a.GetPitch(), 1000.0);
    a.AddPitch(-5000.0);
    EXPECT_EQ(a.GetPitch(), 0.0);
    // A follower of the ghost bends the ghost, within 0..2.
    CVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_NE(ghost, nullptr);
    ghost->SetSongTempo(120.0);
    ASSERT_TRUE(b.Link(ghost));
    EXPECT_TRUE(b.IsLeaderGhost());
    b.AddPitch(-3.0);
    EXPECT_EQ(ghost->GetPitch(), 0.0);
    b.AddPitch(5.0);
    EXPECT_EQ(ghost->GetPitch(), 2.0);
    EXPECT_EQ(b.GetPitch(), 1.0);
    b.Link(nullptr);
}

// Once takeover is active, a slider away from the pitch must not make it jump. At 1.02 the slider
// is 0.02 from the pitch of 1.0, so SetPitch changes only the slider value. At 1.003 it is close
// enough to take hold again.
TEST(VelocityManager, TakeoverMovesOnlyTheSliderWhileApart)
{
    CVelocityManager m;
    m.SetPitch(1.0);
    m.SetSliderPitch(1.0);  // first call activates the takeover
    ASSERT_TRUE(m.IsTakeoverActive());
    m.SetSliderPitch(1.02);
    m.SetPitch(1.05);
    EXPECT_EQ(m.GetPitch(), 1.0);
    EXPECT_EQ(m.GetSliderPitch(), 1.05);
    m.SetSliderPitch(1.003);  // within 0.005: the pitch follows again
    m.SetPitch(1.04);
    EXPECT_EQ(m.GetPitch(), 1.04);
    EXPECT_EQ(m.GetSliderPitch(), 1.04);
}

TEST(VelocityManager, SettersClampAndReleaseQuartz)
{
    CVelocityManager m;
    m.SetSemitones(15);
    EXPECT_EQ(m.GetSemitones(), 12);
    m.SetSemitones(-40);
    EXPECT_EQ(m.GetSemitones(), -12);
    m.SetQuartz(true);
    m.SetPitch(1.1);
    EXPECT_FALSE(m.IsQuartz());
    m.SetQuartz(true);
    m.SetReverse(true);
    EXPECT_FALSE(m.IsQuartz());
    // This is the ratio of a single semitone, the twelfth root of 2, and does not depend on the
    // -12 set above.
    EXPECT_NEAR(m.GetSemitoneRatio(), 1.0594630943592953, 1e-15);
}

// A manager that follows nobody is its own leader, and a refused link leaves it that way. Both
// sides need a tempo, so the same call succeeds once b has one.
TEST(VelocityManager, LinkWithoutTempoOrGridIsRefused)
{
    CVelocityManager a, b;
    a.SetSongTempo(120.0);
    EXPECT_FALSE(b.Link(&a));
    EXPECT_EQ(b.GetLeader(), &b);
    b.SetSongTempo(100.0);
    EXPECT_TRUE(b.Link(&a));
    EXPECT_EQ(b.GetLeader(), &a);
    EXPECT_TRUE(b.IsLinkedToMaster());
    EXPECT_EQ(a.GetLinkedCount(), 1);
    // A ring is refused.
    a.LinkTo(&b);
    EXPECT_EQ(a.GetLeader(), &a);
    // Quartz drops the link.
    b.SetQuartz(true);
    EXPECT_EQ(b.GetLeader(), &b);
    EXPECT_EQ(a.GetLinkedCount(), 0);
}

TEST(VelocityManager, FollowersMoveToTheGhostWhichContinuesTheBeat)
{
    CVelocityManager leader, f1, f2;
    FakeVelocityPlayer pl, p1, p2;
    pl.bpm = 125.0;
    pl.position = 30.0;
    leader.SetPlayer(&pl);
    f1.SetPlayer(&p1);
    f2.SetPlayer(&p2);
    leader.SetPitch(1.04);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
    // With an elapsed time of 0 this only reads the player's position, which the ghost needs for
    // continuing the beat.
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::EndBuffer(0.0); }));
    ASSERT_TRUE(f1.Link(&leader));
    ASSERT_TRUE(f2.Link(&leader));
    EXPECT_EQ(leader.GetLinkedCount(), 2);
    // 30 s at 125 BPM are 62.5 beats, so the phase is 0.5.
    double phaseBefore = 30.0 * 125.0 / 60.0;
    phaseBefore -= std::floor(phaseBefore);

    // The leader loads a new song.
    leader.RequestRelink();
    // The request is carried out in this buffer step: both followers move to the ghost, which
    // takes on the leader's tempo, velocity and beat phase.
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    EXPECT_EQ(f1.GetLeader(), ghost);
    EXPECT_EQ(f2.GetLeader(), ghost);
    EXPECT_EQ(leader.GetLinkedCount(), 0);
    EXPECT_EQ(ghost->GetLinkedCount(), 2);
    EXPECT_DOUBLE_EQ(ghost->GetClockBPM(), 125.0);
    EXPECT_DOUBLE_EQ(ghost->GetVelocity(), 1.04);
    EXPECT_NEAR(ghost->GetBeatPhase(), phaseBefore, 1e-9);
    // One second later the ghost's beat has run on at 125 x 1.04 BPM.
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::EndBuffer(1.0); }));
    // At velocity 1.04 one second moves the song position to 31.04 s, or 64.667 beats, a phase of
    // 0.667.
    double expected = (30.0 + 1.04) * 125.0 / 60.0;
    EXPECT_NEAR(ghost->GetBeatPhase(), expected - std::floor(expected), 1e-9);
    // A pitch change of a follower makes it the ghost's source at the next buffer.
    f1.SetPitch(1.1);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));  // f1 computes 1.1 here
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));  // and offers itself
    EXPECT_EQ(ghost->GetCurrentSource(), &f1);
    EXPECT_DOUBLE_EQ(ghost->GetPitch(), 1.1);
    leader.SetPlayer(nullptr);
    f1.SetPlayer(nullptr);
    f2.SetPlayer(nullptr);
}

// The ghost is not tied to the manager that brought it into being. It goes only with the last
// ordinary manager, and a buffer step without any managers still succeeds.
TEST(VelocityManager, GhostOutlivesEveryOrdinaryManagerInAnyOrder)
{
    auto a = std::make_unique<CVelocityManager>();
    auto b = std::make_unique<CVelocityManager>();
    a->SetSongTempo(120.0);
    b->SetSongTempo(120.0);
    CGhostVelocityManager* ghost = CVelocityManager::GetGhost();
    ASSERT_NE(ghost, nullptr);
    ghost->SetSongTempo(120.0);
    ASSERT_TRUE(b->Link(ghost));
    a.reset();  // the first manager made the ghost; it stays while b lives
    EXPECT_EQ(CVelocityManager::GetGhost(), ghost);
    EXPECT_TRUE(b->IsLeaderGhost());
    b->AddPitch(0.1);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
    b.reset();
    EXPECT_EQ(CVelocityManager::GetGhost(), nullptr);
    EXPECT_EQ(CVelocityManager::GetManagerCount(), 0);
    EXPECT_TRUE(nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }));
}

// The decks' hooks; the controller mode a test sets goes with them. The test moves the clock.
class ModeHooks : public CNullDeckHooks {
public:
    ~ModeHooks() override { SetCurrentControllerMode(ControllerMode::kNone); }
};
// The clock moves only when a test adds to it, and only differences count, not the starting value.
std::atomic<uint32_t> g_now{1000};
uint32_t TestNow() { return g_now.load(); }

class VelocityModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDeckHooks(&hooks);
        SetMillisecondSource(&TestNow);
    }
    void TearDown() override
    {
        // Clock and hooks are taken out before the hooks member is destroyed with the fixture.
        SetMillisecondSource(nullptr);
        SetDeckHooks(nullptr);
    }
    ModeHooks hooks;
};

TEST_F(VelocityModeTest, ControllerModeIsTheDeckHooksAnswer)
{
    CVelocityManager m;
    const struct {
        ControllerMode mode;
        bool exclusive;
    } cases[] = {{ControllerMode::kNone, false},
                 {ControllerMode::kAHDX, true},
                 {ControllerMode::kNS6, false},
                 {ControllerMode::kDisconnected, false}};
    // The same manager is asked each time, so a change of mode must show without making a new
    // manager.
    for (const auto& c : cases) {
        SetCurrentControllerMode(c.mode);
        EXPECT_EQ(m.GetControllerMode(), c.mode);
        EXPECT_EQ(m.IsExclusiveLinkMode(), c.exclusive) << static_cast<int>(c.mode);
    }
}

// In exclusive mode a marked pitch move makes the follower due at once, but Run drops the link
// only when 500 ms have passed. With the clock at 1000 for the move, 1499 is too early and 1500 is
// enough.
TEST_F(VelocityModeTest, LockedLinkIsDropped500MsAfterAPitchMoveInExclusiveMode)
{
    CVelocityManager leader, follower;
    SetCurrentControllerMode(ControllerMode::kAHDX);
    // A locked link is made although neither manager has a tempo, which Link would refuse.
    follower.LinkLocked(true, &leader);
    ASSERT_EQ(follower.GetLeader(), &leader);
    EXPECT_EQ(follower.GetPriority(0), 0.0f);  // no move marked: never due
    follower.MarkPitchMove();
    EXPECT_EQ(follower.GetPriority(0), 1.0f);
    g_now += 499;
    follower.Run();  // too early
    EXPECT_EQ(follower.GetLeader(), &leader);
    g_now += 1;
    follower.Run();
    EXPECT_EQ(follower.GetLeader(), &follower);
    EXPECT_FALSE(follower.IsLocked());
    EXPECT_EQ(follower.GetPriority(0), 0.0f);

    // After a disconnect the exclusive link is gone with the mode: a marked move is not due.
    SetCurrentControllerMode(ControllerMode::kDisconnected);
    follower.LinkLocked(true, &leader);
    follower.MarkPitchMove();
    EXPECT_EQ(follower.GetPriority(0), 0.0f);
}

}  // namespace
