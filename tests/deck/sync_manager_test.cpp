/*
 * Checks how a CSyncManager chooses a tempo master and a phase master among registered objects,
 * and what the other objects then receive. The tests set the answers of FakeSyncable objects
 * directly, register them, request sync states, and run manager.Update() through AsAudioCallback
 * as one election. Results are read from the manager and from the objects after that call, since
 * the election is what fills them in. The objects live in the test body while the manager belongs
 * to the fixture, so each registered object is unregistered before its scope ends.
 */
#include "deck/sync_manager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/deck/sync_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// GoogleTest builds a new fixture for each TEST_F, so no master, registration or pending tempo
// carries over from one test to the next.
class SyncManagerTest : public ::testing::Test {
protected:
    CSyncManager manager;
};

// The ratio is master tempo over own tempo. 128 over 90 is about 1.42, above 4/3, so the follower
// takes half of it, about 0.71. 84 over 128 is about 0.66, just below 2/3, so it takes double,
// 1.3125.
TEST_F(SyncManagerTest, TempoRangeRuleFollowsAtHalfOrDoubleTheRatio)
{
    struct Case {
        double master, own;
        int range;
        double adjusted;
    } cases[] = {
        {128.0, 90.0, CSyncableObject::kRangeMasterTooFast, 128.0 / 90.0 / 2.0},
        {84.0, 128.0, CSyncableObject::kRangeMasterTooSlow, 84.0 / 128.0 * 2.0},
        {120.0, 90.0, CSyncableObject::kRangeIn, 120.0 / 90.0},  // exactly 4/3 stays in range
        {60.0, 90.0, CSyncableObject::kRangeIn, 60.0 / 90.0},    // exactly 2/3 too
    };
    for (const Case& c : cases) {
        // The objects are new in each round but the manager is shared, so both must be
        // unregistered at the end of the round, before they are destroyed.
        FakeSyncable master, follower;
        master.bpm = c.master;
        follower.bpm = c.own;
        ASSERT_TRUE(master.Register());
        ASSERT_TRUE(follower.Register());
        manager.SetRequestedMaster(&master);
        master.RequestSyncState(CSyncableObject::kStateTempo);
        follower.RequestSyncState(CSyncableObject::kStateTempo);
        ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
        EXPECT_EQ(manager.GetTempoMaster(), &master);
        EXPECT_DOUBLE_EQ(manager.GetMasterTempo(), c.master);
        EXPECT_EQ(follower.GetRangeState(), c.range) << c.master << " vs " << c.own;
        EXPECT_EQ(master.GetRangeState(), CSyncableObject::kRangeIn);
        EXPECT_NEAR(follower.AdjustForRange(c.master / c.own), c.adjusted, 1e-12);
        // Halving or doubling touches only the ratio: the 90 BPM follower still reports the
        // master's full 128 as its sync tempo, not 64.
        EXPECT_DOUBLE_EQ(follower.GetSyncTempo(), c.master);
        master.Unregister();
        follower.Unregister();
        // Unregistering must clear both pointers, or the next round would start with a manager
        // that points at destroyed objects.
        EXPECT_EQ(manager.GetRequestedMaster(), nullptr);
        EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    }
}

// A tempo of 0 gives no usable ratio to the master's 120, so the range state has to stay at
// kRangeIn instead of being judged too fast.
TEST_F(SyncManagerTest, TrackWithoutTempoIsNeverOutOfRange)
{
    FakeSyncable master, follower;
    follower.bpm = 0.0;
    master.Register();
    follower.Register();
    master.RequestSyncState(CSyncableObject::kStateTempo);
    follower.RequestSyncState(CSyncableObject::kStateTempo);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetTempoMaster(), &master);
    EXPECT_EQ(follower.GetRangeState(), CSyncableObject::kRangeIn);
    master.Unregister();
    follower.Unregister();
}

// A stopped object that arms stores 3 as 2 and 5 as 4. A running one turns 2 into 3 and 4 into 5.
// One that is stopped but does not arm keeps the request as given, and 1 is stored unchanged.
TEST_F(SyncManagerTest, RequestedStatesArmWhileStopped)
{
    struct Case {
        bool stopped, arms;
        int request, stored;
    } cases[] = {
        {true, true, 3, 2}, {false, true, 2, 3}, {true, false, 3, 3}, {true, false, 2, 2},
        {true, true, 5, 4}, {false, true, 4, 5}, {true, false, 5, 5}, {true, true, 1, 1},
    };
    for (const Case& c : cases) {
        FakeSyncable o;
        o.stopped = c.stopped;
        o.arms = c.arms;
        o.RequestSyncState(c.request);
        EXPECT_EQ(o.GetSyncState(), c.stored) << c.request << " stopped " << c.stopped;
    }
    // Starting the player re-requests and stores the running state.
    FakeSyncable o;
    o.stopped = true;
    o.RequestSyncState(3);
    o.stopped = false;
    o.RequestSyncState(o.GetSyncState());
    EXPECT_EQ(o.GetSyncState(), 3);
}

TEST_F(SyncManagerTest, StateChangesUpdateFlags)
{
    FakeSyncable o;
    o.SetSyncLocked(true);
    EXPECT_TRUE(o.IsSyncLockLatched());
    // Cleared first, so that the pending range check seen below can only come from SetSyncState.
    o.SetRangeCheckPending(false);
    // Entering state 5 drops the lock but keeps its latch; going to state 1 below drops the latch
    // and the pending resync too.
    o.SetSyncState(5, false);
    EXPECT_FALSE(o.IsSyncLocked());
    EXPECT_TRUE(o.IsSyncLockLatched());
    EXPECT_TRUE(o.IsResyncPending());
    EXPECT_TRUE(o.IsRangeCheckPending());
    EXPECT_TRUE(o.UsesTempoRange());
    o.SetSyncState(1, false);
    EXPECT_FALSE(o.IsSyncLockLatched());
    EXPECT_FALSE(o.IsResyncPending());
    EXPECT_FALSE(o.UsesTempoRange());
    // The hold alone is enough to use the tempo range, even in state 1.
    o.SetTempoRangeHold(true);
    EXPECT_TRUE(o.UsesTempoRange());
}

// Until two values are stored the jitter reads 10.0, so one lone value is not mistaken for a
// steady phase.
TEST_F(SyncManagerTest, PhaseJitterNeedsTwoValues)
{
    FakeSyncable o;
    o.ComputePhaseJitter();
    EXPECT_EQ(o.GetPhaseJitter(), 10.0);
    o.PushPhaseAdvance(0.1);
    o.ComputePhaseJitter();
    EXPECT_EQ(o.GetPhaseJitter(), 10.0);
    o.PushPhaseAdvance(0.1);
    o.PushPhaseAdvance(0.1);
    o.PushPhaseAdvance(0.4);
    // The sum includes the newest value while the divisor is one less than the count: 0.7 / 3 is
    // about 0.233, giving a jitter of about 0.167. The three 0.1 values alone would give 0.3.
    o.ComputePhaseJitter();
    // Newest 0.4 against the mean of the others that are stored (0.1, 0.1, 0.1, 0.4 / 3).
    EXPECT_NEAR(o.GetPhaseJitter(), std::fabs(0.4 - 0.7 / 3.0), 1e-12);
}

TEST_F(SyncManagerTest, ObjectThatCannotLeadLeavesThePhaseToTheOther)
{
    FakeSyncable a, b;
    a.canLead = false;  // scratching
    a.phase = 0.25;
    b.phase = 0.75;
    a.Register();
    b.Register();
    a.RequestSyncState(CSyncableObject::kStateBeat);
    b.RequestSyncState(CSyncableObject::kStateBeat);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetPhaseMaster(), &b);
    EXPECT_DOUBLE_EQ(manager.GetMasterPhase(), 0.75);
    // The target is b's phase and not a's own 0.25, so an object that cannot lead still follows.
    EXPECT_DOUBLE_EQ(a.GetTargetPhase(), 0.75);
    EXPECT_GT(a.applied.load(), 0);
    // With both unable to lead, the fallback still gives a phase.
    b.canLead = false;
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_NE(manager.GetPhaseMaster(), nullptr);
    a.Unregister();
    b.Unregister();
}

TEST_F(SyncManagerTest, FirstLockedObjectStaysTempoMasterAndPendingTempoTakesOver)
{
    FakeSyncable a, b;
    a.bpm = 125.0;
    b.bpm = 100.0;
    a.Register();
    b.Register();
    a.RequestSyncState(3);
    b.RequestSyncState(3);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetTempoMaster(), &a);  // the first in list order is chosen, the second passed over
    // Who leads after these further elections is left open, so the checks below take the current
    // master and require both objects to share its tempo.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    CSyncableObject* master = manager.GetTempoMaster();
    ASSERT_NE(master, nullptr);
    double masterTempo = manager.GetMasterTempo();
    EXPECT_DOUBLE_EQ(a.GetSyncTempo(), masterTempo);
    EXPECT_DOUBLE_EQ(b.GetSyncTempo(), masterTempo);
    // A tempo given from outside is taken by the next election.
    CSyncableObject* other = master == &a ? static_cast<CSyncableObject*>(&b) : &a;
    other->SetSyncLocked(true);
    // 130 differs from both decks' own tempos, 125 and 100, so finding it as master tempo proves
    // that it came from here. The election also uses it up.
    other->SetPendingTempo(130.0);
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetTempoMaster(), other);
    EXPECT_DOUBLE_EQ(manager.GetMasterTempo(), 130.0);
    EXPECT_FALSE(other->HasPendingTempo());
    a.Unregister();
    b.Unregister();
}

TEST_F(SyncManagerTest, BusyObjectSkipsTheBufferWithoutWaiting)
{
    FakeSyncable a, b;
    a.Register();
    b.Register();
    a.RequestSyncState(3);
    b.RequestSyncState(3);
    // The lock is held by this same thread, so an Update that waited for it would never return. It
    // has to give up and report false.
    b.GetLock().Lock();
    EXPECT_FALSE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetTempoMaster(), nullptr);
    EXPECT_FALSE(a.GetLock().IsLocked());  // the locks taken before the busy one were released
    b.GetLock().Unlock();
    EXPECT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_NE(manager.GetTempoMaster(), nullptr);
    a.Unregister();
    b.Unregister();
}

TEST_F(SyncManagerTest, ObjectUnregisteredWhilePendingNeverReachesTheActiveList)
{
    {
        // The inner scope destroys the object before the first Update, which would touch freed
        // stack memory if the registration were still queued.
        FakeSyncable a;
        a.Register();
        a.Unregister();
    }
    EXPECT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(manager.GetActiveCount(), 0);
}

// Syncing is all or nothing: while b has no tempo, a stays in state 1 as well and no master is
// requested. Once both have one, the first deck given becomes the requested master.
TEST_F(SyncManagerTest, SyncTwoDecksNeedsATempoOnBoth)
{
    FakeSyncable a, b;
    b.bpm = 0.0;
    a.Register();
    b.Register();
    nuvio_test::AsAudioCallback([&] { manager.Update(); });
    manager.SyncTwoDecks(0, 1);
    EXPECT_EQ(a.GetSyncState(), 1);
    EXPECT_EQ(b.GetSyncState(), 1);
    EXPECT_EQ(manager.GetRequestedMaster(), nullptr);
    b.bpm = 126.0;
    manager.SyncTwoDecks(0, 1);
    EXPECT_EQ(a.GetSyncState(), 3);
    EXPECT_EQ(b.GetSyncState(), 3);
    EXPECT_EQ(manager.GetRequestedMaster(), &a);
    // Read before the election, because the fake's SnapPhase clears this flag when it counts the
    // snap.
    EXPECT_TRUE(b.IsSnapOnEngage());
    ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
    EXPECT_EQ(b.snapped.load(), 1);
    EXPECT_DOUBLE_EQ(b.GetSyncTempo(), 120.0);
    manager.SyncTwoDecks(0, 7);  // out of range: nothing
    a.Unregister();
    b.Unregister();
}

// The tempo a master hands over is the one heard (a short loop's own tempo while one plays): when
// two decks are synced, and for a phase master that no tempo master gives a tempo.
TEST_F(SyncManagerTest, TheTempoHandedOverIsTheOneHeard)
{
    {
        FakeSyncable a, b;
        a.heard = 150.0;
        a.Register();
        b.Register();
        nuvio_test::AsAudioCallback([&] { manager.Update(); });
        manager.SyncTwoDecks(0, 1);
        // No election runs between SyncTwoDecks and this check, so the call itself hands over the
        // heard 150 rather than the pitched 120.
        EXPECT_DOUBLE_EQ(manager.GetMasterTempo(), 150.0);
        a.Unregister();
        b.Unregister();
    }
    {
        FakeSyncable a;
        a.bpm = 0.0;  // no tempo of its own: never the tempo master
        a.heard = 150.0;
        a.Register();
        a.RequestSyncState(CSyncableObject::kStateBeat);
        ASSERT_TRUE(nuvio_test::AsAudioCallback([&] { return manager.Update(); }));
        EXPECT_EQ(manager.GetTempoMaster(), nullptr);
        ASSERT_EQ(manager.GetPhaseMaster(), &a);
        // With no tempo master elected, the phase master's heard tempo fills in as its sync tempo.
        EXPECT_DOUBLE_EQ(a.GetSyncTempo(), 150.0);
        a.Unregister();
    }
}

// Each candidate is an index followed by its rank. Indexes 1 and 3 tie at rank 1 and the earlier
// entry wins. With a count of 0 the first argument, 9, comes back; with a count of 1 only the
// first entry is looked at.
TEST(SyncPartner, LowestRankFirstInListOrder)
{
    CSyncManager::Candidate list[] = {{2, 3}, {1, 1}, {3, 1}, {0, 2}};
    EXPECT_EQ(CSyncManager::PickSyncPartner(9, list, 4), 1);
    EXPECT_EQ(CSyncManager::PickSyncPartner(9, list, 0), 9);
    EXPECT_EQ(CSyncManager::PickSyncPartner(9, list, 1), 2);
}

}  // namespace
