// The stream watchdog's decision and the housekeeping thread's tick, pace, start and stop.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/housekeeping_thread.h"
#include "audio/stream_watchdog.h"
#include "tests/audio/housekeeping_fakes.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> g_disconnected{false};
bool ReadDisconnected() { return g_disconnected.load(); }

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_fakeNowMs = 0;
        g_restartPosts = 0;
        g_disconnected = false;
    }
    CFakeWatchedStream stream;
    CStreamWatchdog watchdog{&stream, &FakeClock, &CountRestartPost};
};

struct WatchCase {
    const char* name;
    int64_t now;
    int64_t latest;
    int32_t runningMs;
    bool open;
    bool disconnected;
    bool alreadyRequested;
    bool restarts;
};

constexpr int64_t kWrap2e9 = 2000000000;
constexpr int64_t k2pow31 = int64_t{1} << 31;
constexpr int64_t k2pow32 = int64_t{1} << 32;

const WatchCase kWatchCases[] = {
    {"healthy", 100000, 99500, 5000, true, false, false, false},
    {"stalled", 100000, 98999, 5000, true, false, false, true},
    {"gap of exactly 1000 ms", 100000, 99000, 5000, true, false, false, false},
    {"ran exactly 4000 ms", 100000, 90000, 4000, true, false, false, false},
    {"ran 4001 ms", 100000, 90000, 4001, true, false, false, true},
    {"never called back", 100000, 10000, 0, true, false, false, false},
    {"closed", 100000, 90000, 5000, false, false, false, false},
    {"disconnected mode", 100000, 90000, 5000, true, true, false, false},
    {"restart already requested", 100000, 90000, 5000, true, false, true, false},
    {"callback after the clock read", 100000, 100005, 5000, true, false, false, false},
    // Where a 32-bit tick (wrapping at 2e9 or at 2^32) or a signed 32-bit difference would go wrong.
    {"healthy across 2e9", kWrap2e9 + 100, kWrap2e9 - 100, 5000, true, false, false, false},
    {"stalled across 2e9", kWrap2e9 + 500, kWrap2e9 - 600, 5000, true, false, false, true},
    {"healthy across 2^31", k2pow31 + 100, k2pow31 - 100, 5000, true, false, false, false},
    {"stalled across 2^31", k2pow31 + 500, k2pow31 - 600, 5000, true, false, false, true},
    {"healthy across 2^32", k2pow32 + 100, k2pow32 - 100, 5000, true, false, false, false},
    {"stalled across 2^32", k2pow32 + 500, k2pow32 - 600, 5000, true, false, false, true},
    {"callback just after 2^32 read before it", k2pow32 - 3, k2pow32 + 2, 5000, true, false, false, false},
};

TEST_F(WatchdogTest, DecidesFromRunningTimeGapModeAndFlag)
{
    for (const WatchCase& c : kWatchCases) {
        SCOPED_TRACE(c.name);
        g_restartPosts = 0;
        g_fakeNowMs = c.now;
        stream.open = c.open;
        stream.runningMs = c.runningMs;
        stream.latestTick = c.latest;
        stream.restartRequested = c.alreadyRequested;
        g_disconnected = c.disconnected;

        EXPECT_EQ(watchdog.Check(ReadDisconnected()), c.restarts);
        EXPECT_EQ(g_restartPosts.load(), c.restarts ? 1 : 0);
        EXPECT_EQ(stream.restartRequested.load(), c.restarts || c.alreadyRequested);
    }
}

// A stream that runs 5 s and stops is restarted once, at the first 50 ms tick more than 1 s after its
// last callback, and again only after it has been reopened, run and stalled once more.
TEST_F(WatchdogTest, RestartIsOneShotPerStream)
{
    const int64_t start = k2pow32 - 3000;  // the run crosses 2^32
    stream.Reopen(start);
    std::vector<int64_t> posts;
    auto runFor = [&](int64_t fromMs, int64_t callbacksUntilMs, int64_t untilMs) {
        for (int64_t t = fromMs; t <= untilMs; t += CHousekeepingThread::kTickMs) {
            g_fakeNowMs = t;
            if (t <= callbacksUntilMs) {
                stream.latestTick = t;
                stream.runningMs = static_cast<int32_t>(t - fromMs);
            }
            if (watchdog.Check(false))
                posts.push_back(t);
        }
    };
    runFor(start, start + 5000, start + 9000);
    ASSERT_EQ(posts, (std::vector<int64_t>{start + 6050}));

    const int64_t again = start + 10000;
    stream.Reopen(again);
    runFor(again, again + 6000, again + 6900);  // healthy, then a 900 ms gap
    EXPECT_EQ(posts.size(), 1u);
    runFor(again + 6950, again + 6000, again + 8000);
    EXPECT_EQ(posts, (std::vector<int64_t>{start + 6050, again + 7050}));
    EXPECT_EQ(g_restartPosts.load(), 2);
}

TEST_F(WatchdogTest, ShortRunIsNotRestarted)
{
    stream.Reopen(0);
    for (int64_t t = 0; t <= 10000; t += 50) {
        g_fakeNowMs = t;
        if (t <= 3000) {
            stream.latestTick = t;
            stream.runningMs = static_cast<int32_t>(t);
        }
        EXPECT_FALSE(watchdog.Check(false)) << t;
    }
}

TEST(StreamWatchTest, ClosedRealStreamIsLeftAlone)
{
    g_restartPosts = 0;
    CStreamWatchdog watchdog(nullptr, nullptr, &CountRestartPost);
    EXPECT_FALSE(watchdog.Check(false));
    EXPECT_EQ(g_restartPosts.load(), 0);
}

// The work of a tick, recorded by the hooks.
std::mutex g_logLock;
std::vector<std::string> g_log;
std::set<pthread_t> g_tickThreads;
// The clock of the thread under test; a deck tick reads it, and moves it on by g_tickTakesMs (a long tick).
CManualHousekeepingClock* g_clock = nullptr;
std::atomic<int64_t> g_tickTakesMs{0};
std::vector<int64_t> g_tickTimes;
int g_policy = -1;
int g_priority = -1;

void Record(const char* what)
{
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.emplace_back(what);
}

void DeckTickHook()
{
    sched_param param{};
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &param);
    std::lock_guard<std::mutex> lock(g_logLock);
    g_log.emplace_back("decks");
    g_tickThreads.insert(pthread_self());
    g_tickTimes.push_back(g_clock ? g_clock->NowMs() : -1);
    g_policy = policy;
    g_priority = param.sched_priority;
    if (g_clock && g_tickTakesMs.load())
        g_clock->AdvanceTo(g_clock->NowMs() + g_tickTakesMs.load());
}
void FlushHook() { Record("flush"); }
void PostHook() { Record("restart"); }
void ActivityHook() { Record("activity"); }

// The tick's work as the layers above answer it; each step can be switched off (the layer is not
// there) while a thread ticks.
class CTickHooks : public CNullAudioHooks {
public:
    std::atomic<bool> decks{false}, flush{false}, activity{false};
    void TickDecks() override
    {
        if (decks.load())
            DeckTickHook();
    }
    void FlushControllerOutput() override
    {
        if (flush.load())
            FlushHook();
    }
    bool IsDisconnectedMode() override { return g_disconnected.load(); }
    void ReportUserActivity() override
    {
        if (activity.load())
            ActivityHook();
    }
};

class HousekeepingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        g_log.clear();
        g_tickThreads.clear();
        g_tickTimes.clear();
        g_policy = g_priority = -1;
        g_clock = &clock;
        g_tickTakesMs = 0;
        g_fakeNowMs = 100000;
        stream.Reopen(0);
        stream.latestTick = 100000;
        stream.runningMs = 5000;
        SetAudioHooks(&hooks);
    }
    void TearDown() override
    {
        SetAudioHooks(nullptr);
        g_clock = nullptr;
    }
    // Starts the thread and returns when it waits for its first tick.
    void Start(CHousekeepingThread& house)
    {
        ASSERT_TRUE(house.Start());
        ++waits;
        ASSERT_GE(clock.AwaitWait(waits), 0);
    }
    // Lets the waiting thread tick `count` times: each time the clock goes to the deadline the thread
    // sleeps until, and the watchdog's clock with it (100000 ms + the thread's clock). Returns when the
    // thread waits again.
    void Step(int count)
    {
        for (int i = 0; i < count; ++i) {
            const int64_t deadline = clock.AwaitWait(waits);
            g_fakeNowMs = 100000 + deadline;
            clock.AdvanceTo(deadline);
            ++waits;
            ASSERT_GE(clock.AwaitWait(waits), 0);
        }
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        return g_log;
    }
    CFakeWatchedStream stream;
    CStreamWatchdog watchdog{&stream, &FakeClock, &PostHook};
    CTickHooks hooks;
    CManualHousekeepingClock clock{0};
    size_t waits = 0;  // the waits the thread under test has started
};

TEST_F(HousekeepingTest, TickRunsItsStepsInOrderAndSkipsMissingHooks)
{
    CHousekeepingThread house(&watchdog);
    hooks.decks = hooks.flush = hooks.activity = true;
    house.Tick();
    g_fakeNowMs = 101001;  // stalled
    house.Tick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"decks", "flush", "activity", "decks", "flush", "restart", "activity"}));

    // Early start-up or late shut-down: no decks, no controller output; the watchdog and the activity
    // report still run.
    g_log.clear();
    hooks.decks = hooks.flush = false;
    stream.Reopen(0);
    stream.runningMs = 5000;
    house.Tick();
    EXPECT_EQ(Log(), (std::vector<std::string>{"restart", "activity"}));
    EXPECT_EQ(house.GetTickCount(), 3u);
    EXPECT_EQ(house.GetRestartRequestCount(), 2u);

    // In disconnected mode the watchdog stays silent.
    g_log.clear();
    stream.Reopen(0);
    stream.runningMs = 5000;
    g_disconnected = true;
    house.Tick();
    g_disconnected = false;
    EXPECT_EQ(Log(), (std::vector<std::string>{"activity"}));
}

TEST_F(HousekeepingTest, TicksEvery50MsOfItsClockOnOneThreadAndNeverCatchesUp)
{
    CHousekeepingThread house(&watchdog, &clock);
    hooks.decks = true;
    EXPECT_FALSE(house.IsRunning());
    ASSERT_TRUE(house.Start());
    EXPECT_TRUE(house.IsRunning());
    ASSERT_TRUE(house.Start());  // a second start finds the thread and returns
    EXPECT_EQ(clock.AwaitWait(1), 50);
    clock.AdvanceTo(49);
    clock.AdvanceTo(50);
    EXPECT_EQ(clock.AwaitWait(2), 100);
    clock.AdvanceTo(100);
    EXPECT_EQ(clock.AwaitWait(3), 150);

    // A tick that takes 130 ms: the next one is 50 ms after it ended, not a burst of the missed ones.
    g_tickTakesMs = 130;
    clock.AdvanceTo(150);
    EXPECT_EQ(clock.AwaitWait(4), 330);
    g_tickTakesMs = 0;
    // The clock jumps a second while the thread waits: one tick, then the pace from there.
    clock.AdvanceTo(1330);
    EXPECT_EQ(clock.AwaitWait(5), 1380);
    EXPECT_EQ(house.GetTickCount(), 4u);

    // Stop ends the wait without the clock moving; no tick follows.
    house.Stop();
    EXPECT_FALSE(house.IsRunning());
    clock.AdvanceTo(5000);
    EXPECT_EQ(house.GetTickCount(), 4u);

    std::lock_guard<std::mutex> lock(g_logLock);
    EXPECT_EQ(g_tickTimes, (std::vector<int64_t>{50, 100, 150, 1330}));
    EXPECT_EQ(g_tickThreads.size(), 1u);
    EXPECT_FALSE(g_tickThreads.count(pthread_self()));
    // Round-robin at 40 when the system grants it, normal scheduling when it refuses.
    EXPECT_TRUE((g_policy == SCHED_RR && g_priority == CHousekeepingThread::kPriority) || g_policy == SCHED_OTHER)
        << g_policy << " " << g_priority;
}

TEST_F(HousekeepingTest, StopEndsTheWaitAndTheThreadStartsAgain)
{
    CHousekeepingThread house(&watchdog, &clock);
    hooks.decks = true;
    house.Stop();  // nothing runs yet: nothing to do
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Start(house);
        Step(2);
        house.Stop();  // the clock does not move: only the stop ends the wait
        EXPECT_FALSE(house.IsRunning());
        const uint64_t ticks = house.GetTickCount();
        EXPECT_EQ(ticks, static_cast<uint64_t>(2 * (round + 1)));
        clock.AdvanceTo(clock.NowMs() + 1000);
        EXPECT_EQ(house.GetTickCount(), ticks) << "no tick after the stop";
    }
}

TEST_F(HousekeepingTest, RunningThreadRestartsAStalledStreamOnceAndLeavesAHealthyOneAlone)
{
    CHousekeepingThread house(&watchdog, &clock);
    hooks.activity = true;
    Start(house);
    // Healthy: callbacks keep coming up to each tick.
    for (int i = 0; i < 4; ++i) {
        stream.latestTick = 100000 + clock.NowMs() + CHousekeepingThread::kTickMs;
        Step(1);
    }
    EXPECT_EQ(house.GetRestartRequestCount(), 0u);
    // The callbacks stop: 1000 ms later the stream is still left alone, the tick after that restarts it.
    const int64_t last = stream.latestTick.load();
    while (100000 + clock.NowMs() + CHousekeepingThread::kTickMs - last <= CStreamWatchdog::kMaxCallbackGapMs)
        Step(1);
    EXPECT_EQ(house.GetRestartRequestCount(), 0u);
    Step(1);
    EXPECT_EQ(house.GetRestartRequestCount(), 1u);
    Step(6);  // one request per stream
    house.Stop();
    EXPECT_EQ(house.GetRestartRequestCount(), 1u);
    auto log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "restart"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "activity"), static_cast<long>(house.GetTickCount()));
}

TEST_F(HousekeepingTest, DestructorStopsTheThreadWhileItWaits)
{
    {
        CHousekeepingThread house(&watchdog, &clock);
        hooks.decks = true;
        Start(house);
        Step(1);
    }
    clock.AdvanceTo(clock.NowMs() + 1000);
    EXPECT_EQ(Log().size(), 1u);
}

// The program's steady clock drives the thread (the pace is judged on the test clock above).
TEST_F(HousekeepingTest, TicksOnTheSteadyClock)
{
    CHousekeepingThread house(&watchdog);
    hooks.decks = true;
    ASSERT_TRUE(house.Start());
    for (int i = 0; i < 1000 && house.GetTickCount() < 3; ++i)
        std::this_thread::sleep_for(10ms);
    house.Stop();
    EXPECT_GE(house.GetTickCount(), 3u);
    CSteadyHousekeepingClock steady;
    const int64_t before = steady.NowMs();
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(steady.NowMs() - before, 20);
}

}  // namespace
