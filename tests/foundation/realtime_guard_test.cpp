// The real-time guard: on a thread marked real-time, a blocking lock and a log line abort the test
// program at once (debug and test builds), while the real-time-safe forms go on.

#include <gtest/gtest.h>

#include "foundation/file_utils.h"
#include "foundation/lock.h"
#include "foundation/realtime_thread.h"

TEST(RealtimeGuardDeathTest, BlockingWorkOnTheAudioThreadAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CLock lock;
    EXPECT_DEATH(
        {
            CRealtimeScope audio;
            lock.Lock();
        },
        "must not block or allocate: a blocking lock");
    EXPECT_DEATH(
        {
            CRealtimeScope audio;
            AppendLogLine(u"x", u"Audio.log", true);
        },
        "must not block or allocate: a log line");
}

TEST(RealtimeGuard, TryLockIsAllowedAndTheMarkEndsWithItsScope)
{
    CLock lock;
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
