// The housekeeping thread under ThreadSanitizer: threads start and stop it, swap its hooks and open,
// stall and close the watched stream while it ticks.

#include "tests/support/null_hooks.h"
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/audio_hooks.h"
#include "audio/housekeeping_thread.h"
#include "audio/stream_watchdog.h"
#include "tests/audio/housekeeping_fakes.h"

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_deckTicks{0};
std::atomic<int> g_flushes{0};
std::atomic<int> g_activity{0};
std::atomic<bool> g_disconnected{false};
// Plain data the hooks touch: a race between two ticks would show here.
int g_deckState = 0;

void TickDeckState()
{
    ++g_deckState;
    g_deckTicks.fetch_add(1);
}
std::atomic<bool> g_flushOn{true};

// The tick's work; the controller output's layer comes and goes while the thread ticks.
class CTickHooks : public CNullAudioHooks {
public:
    void TickDecks() override { TickDeckState(); }
    void FlushControllerOutput() override
    {
        if (g_flushOn.load())
            g_flushes.fetch_add(1);
    }
    bool IsDisconnectedMode() override { return g_disconnected.load(); }
    void ReportUserActivity() override { g_activity.fetch_add(1); }
};

TEST(HousekeepingConcurrencyTest, StartStopAndHookChangesWhileTicking)
{
    g_restartPosts = 0;
    g_fakeNowMs = 1000000;
    CFakeWatchedStream stream;
    stream.Reopen(g_fakeNowMs.load());
    CStreamWatchdog watchdog(&stream, &FakeClock, &CountRestartPost);
    CHousekeepingThread house(&watchdog);
    CTickHooks hooks;
    SetAudioHooks(&hooks);

    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // Two controllers start and stop the thread against each other.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            while (!done.load()) {
                ASSERT_TRUE(house.Start());
                std::this_thread::sleep_for(std::chrono::milliseconds(60 + 30 * i));
                if (i == 0)
                    house.Stop();
            }
        });
    }
    // A layer that comes and goes.
    threads.emplace_back([&] {
        bool on = true;
        while (!done.load()) {
            on = !on;
            g_flushOn.store(on);
            g_disconnected.store(!on);
            std::this_thread::sleep_for(7ms);
        }
    });
    // The stream: runs, stalls, and is reopened (which clears the restart request).
    threads.emplace_back([&] {
        int step = 0;
        while (!done.load()) {
            int64_t now = g_fakeNowMs.fetch_add(100) + 100;
            if (++step % 40 == 0)
                stream.Reopen(now);
            else if (step % 40 < 25) {
                stream.latestTick.store(now);
                stream.runningMs.fetch_add(100);
            }
            std::this_thread::sleep_for(5ms);
        }
    });

    std::this_thread::sleep_for(1500ms);
    done.store(true);
    for (std::thread& thread : threads)
        thread.join();
    house.Stop();
    SetAudioHooks(nullptr);

    EXPECT_FALSE(house.IsRunning());
    EXPECT_GT(house.GetTickCount(), 5u);
    EXPECT_EQ(g_deckTicks.load(), static_cast<int>(house.GetTickCount()));
    EXPECT_EQ(g_deckState, g_deckTicks.load());
    EXPECT_EQ(g_activity.load(), g_deckTicks.load());
    EXPECT_LE(g_flushes.load(), g_deckTicks.load());
    EXPECT_EQ(g_restartPosts.load(), static_cast<int>(house.GetRestartRequestCount()));
}

}  // namespace
