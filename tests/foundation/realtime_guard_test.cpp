// The real-time guard: on a thread marked real-time, a blocking lock and a log line abort the test
// program at once (debug and test builds), while the real-time-safe forms go on.

#include <gtest/gtest.h>

#include "foundation/file_utils.h"
#include "foundation/lock.h"
#include "foundation/realtime_thread.h"
#include "foundation/wstr.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

TEST(RealtimeGuardDeathTest, BlockingWorkOnTheAudioThreadAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* what;
        void (*work)();
    } cases[] = {
        {"a blocking lock",
         [] {
             CLock lock;
             lock.Lock();
         }},
        {"a blocking lock",
         [] {
             CCompactLock lock;
             lock.Lock();
         }},
        {"a blocking lock",
         [] {
             CSimpleMutex mutex;
             mutex.Lock();
         }},
        {"a blocking lock",
         [] {
             std::mutex mutex;
             mutex.lock();
         }},
        {"a blocking lock",
         [] {
             std::shared_mutex mutex;
             mutex.lock_shared();
         }},
        {"a blocking lock",
         [] {
             std::shared_mutex mutex;
             mutex.lock();
         }},
        {"a signal that takes a lock",
         [] {
             CSync sync;
             sync.Signal(true);
         }},
        {"a wait",
         [] {
             CSync sync;
             sync.Wait(1);
         }},
        {"a file opening", [] { WFOpen(u"/dev/null", u"rb"); }},
        {"a file opening", [] { FOpenExisting("/dev/null", "w"); }},
        {"a log line", [] { AppendLogLine(u"x", u"Audio.log", true); }},
    };
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                CRealtimeScope audio;
                c.work();
            },
            std::string("must not block or allocate: ") + c.what)
            << c.what;
    }
}

// The same work off the audio thread goes on.
TEST(RealtimeGuard, BlockingWorkOffTheAudioThreadRuns)
{
    CSimpleMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    mutex.Unlock();
    CSync sync;
    sync.Signal(true);
    sync.Wait(1);
    FILE* file = WFOpen(u"/dev/null", u"w");
    ASSERT_NE(file, nullptr);
    fclose(file);
}

TEST(RealtimeGuard, TryLockIsAllowedAndTheMarkEndsWithItsScope)
{
    CLock lock;
    std::mutex mutex;
    {
        CRealtimeScope audio;
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
        // Another thread, unmarked, locks as it likes while this one is marked.
        std::thread other([&] {
            std::lock_guard<std::mutex> guard(mutex);
            EXPECT_FALSE(IsRealtimeThread());
        });
        other.join();
    }
    {
        CRealtimeScope audio;
        EXPECT_TRUE(IsRealtimeThread());
        {
            CRealtimeScope nested;
        }
        EXPECT_TRUE(IsRealtimeThread());  // an inner scope restores the outer mark
        ASSERT_TRUE(lock.TryLock());
        lock.Unlock();
    }
    EXPECT_FALSE(IsRealtimeThread());
    EXPECT_TRUE(lock.Lock());
    lock.Unlock();
}
