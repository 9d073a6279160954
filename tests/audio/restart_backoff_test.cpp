// Restarts of a stream that keeps failing are spaced out: at once, then 0.5 s, 1 s, 2 s ... at most
// 30 s; a minute without a restart starts over.

#include <gtest/gtest.h>

#include "audio/restart_backoff.h"

TEST(RestartBackoffTest, DelaysDoubleUpToTheCapAndResetAfterAQuietMinute)
{
    CRestartBackoff backoff;
    struct Step {
        int64_t at;
        int64_t delay;
    } steps[] = {
        {1000, 0},
        {1100, 500},
        {1700, 1000},
        {2800, 2000},
        {5000, 4000},
        {9100, 8000},
        {17200, 16000},
        {33300, 30000},
        {63400, 30000},
        // A minute after the last restart ran (93400): at once again, then 500 ms.
        {153500, 0},
        {153600, 500},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        EXPECT_EQ(backoff.NextDelay(s.at), s.delay);
    }
    backoff.Reset();
    EXPECT_EQ(backoff.NextDelay(153700), 0);
    EXPECT_EQ(backoff.GetRestartCount(), 1);
}
