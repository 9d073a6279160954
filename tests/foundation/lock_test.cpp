/*
 * Exercises the locking primitives with real threads: the CSync signal, three kinds of mutex, the
 * reference counter and the thread id. Blocking is shown by letting a second thread run for a
 * short sleep and checking that its flag is still unset, then releasing it and joining. The time
 * limits are loose so that a busy machine does not fail them. Results written by a helper thread
 * are in general read after its join, which makes the plain variables visible to the test thread.
 */
#include "foundation/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

static double ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

TEST(CSyncTest, SignalBeforeWaitSatisfiesOneWaitOnly)
{
    CSync sync;
    sync.Signal(true);
    sync.Signal(false);  // two signals before a wait count as one
    auto start = Clock::now();
    sync.Wait(0);  // returns at once
    EXPECT_LT(ElapsedMs(start), 500.0);

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        sync.Wait(0);
        returned = true;
    });
    // The sleep gives the waiter time to run past Wait if the signal were still set. Without it
    // the check below could pass merely because the thread had not started.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned);  // the flag was cleared: this wait blocks until the next signal
    sync.Signal(false);
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(CSyncTest, TimedWaitEndsAfterTheTimeOutAndLeavesNotSignalled)
{
    CSync sync;
    auto start = Clock::now();
    sync.Wait(150);
    double ms = ElapsedMs(start);
    // The lower bound is 10 ms under the requested 150 to allow for timer rounding; the upper one
    // only catches a wait that hangs.
    EXPECT_GE(ms, 140.0);
    EXPECT_LT(ms, 1500.0);
    start = Clock::now();
    sync.Wait(50);  // still not signalled: waits again
    EXPECT_GE(ElapsedMs(start), 40.0);
}

// The general mutex and the compact one of the many-per-library objects behave alike.
template <typename Lock>
class LockTest : public ::testing::Test {
};
using LockTypes = ::testing::Types<CLock, CCompactLock>;
// Each TYPED_TEST below runs once for each type in LockTypes. A lock added to that list needs a
// default constructor and Lock, TryLock, Unlock and IsLocked, with Lock returning something
// testable as true.
TYPED_TEST_SUITE(LockTest, LockTypes);

TYPED_TEST(LockTest, TryLockFailsWhileAnotherThreadHoldsIt)
{
    TypeParam lock;
    ASSERT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.IsLocked());
    // Starts as true so that the later false can only come from the TryLock in the other thread.
    // The attempt is made there because a lock may treat its own holder differently.
    bool got = true;
    std::thread other([&] { got = lock.TryLock(); });
    other.join();
    EXPECT_FALSE(got);
    EXPECT_TRUE(lock.IsLocked());
    lock.Unlock();
    EXPECT_FALSE(lock.IsLocked());
    std::thread again([&] {
        got = lock.TryLock();
        if (got)
            lock.Unlock();
    });
    again.join();
    EXPECT_TRUE(got);
}

TYPED_TEST(LockTest, GuardsACounterAcrossThreads)
{
    TypeParam lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                lock.Lock();
                // The counter is a plain long, so two threads inside the lock at once could lose
                // an increment. Four threads of 10000 rounds must therefore end at exactly 40000.
                ++counter;
                lock.Unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
}

// A thread that finds the lock held sleeps until the holder lets go, then takes it.
TYPED_TEST(LockTest, WaiterSleepsUntilTheHolderUnlocks)
{
    TypeParam lock;
    ASSERT_TRUE(lock.Lock());
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        lock.Lock();
        taken = true;
        lock.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(taken);
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(lock.IsLocked());
}

TEST(CSimpleMutexTest, SetNameClearsTheFlagButKeepsTheMutexHeld)
{
    CSimpleMutex mutex(u"journal");
    EXPECT_TRUE(mutex.IsValid());
    ASSERT_TRUE(mutex.Lock());
    mutex.SetName(u"other");
    // IsLocked reports the flag and not the state of the mutex itself. After SetName the two
    // disagree: the flag is clear while the other thread still blocks in Lock, and Unlock must
    // release the mutex all the same.
    EXPECT_FALSE(mutex.IsLocked());
    bool took = false;
    std::thread other([&] {
        took = mutex.Lock();
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(took);  // still held
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(took);
}

namespace {
// Counts the final hook and the destructor through pointers to the test's own variables, because
// the object is gone by the time they are checked.
struct Counted : CReferenceCounter {
    int* hooks;
    int* deletes;
    Counted(int* h, int* d) : hooks(h), deletes(d) {}
    ~Counted() override { ++*deletes; }
    void OnFinalRelease() override { ++*hooks; }
};
}  // namespace

TEST(CReferenceCounterTest, FinalReleaseRunsTheHookAndDeletesOnce)
{
    int hooks = 0, deletes = 0;
    auto* object = new Counted(&hooks, &deletes);
    // A new object starts at count 0, so two AddRef calls give 2. The first Release leaves 1 and
    // runs no hook; the second reaches 0, runs the hook and deletes the object.
    object->AddRef();
    object->AddRef();
    EXPECT_EQ(object->GetRefCount(), 2);
    object->Release();
    EXPECT_EQ(hooks, 0);
    object->Release();
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(deletes, 1);

    auto* fresh = new Counted(&hooks, &deletes);  // count 0: a release deletes it
    fresh->Release();
    EXPECT_EQ(deletes, 2);
}

TEST(CReferenceCounterTest, CountsStayExactUnderContention)
{
    int hooks = 0, deletes = 0;
    auto* object = new Counted(&hooks, &deletes);
    // The test's own reference keeps the count at 1 or more while the threads run. Without it, a
    // thread's Release could reach zero and delete the object under the others.
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
    EXPECT_EQ(deletes, 1);
}

TEST(ThreadIdTest, DiffersBetweenThreadsAndIsStable)
{
    uint32_t mine = GetCurrentThreadId();
    EXPECT_EQ(mine, GetCurrentThreadId());
    uint32_t theirs = 0;
    // The id is taken while the first thread is alive, so the two cannot share a reused id.
    std::thread other([&] { theirs = GetCurrentThreadId(); });
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_NE(theirs, 0u);
}
