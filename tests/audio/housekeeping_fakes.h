#pragma once
// A stream the watchdog watches without a device, a clock the test moves, and a poster that counts.

#include <atomic>
#include <cstdint>

#include "audio/stream_watchdog.h"

class CFakeWatchedStream final : public IWatchedStream {
public:
    bool IsOpen() override { return open.load(); }
    int32_t GetRunningTimeMs() override { return runningMs.load(); }
    int64_t GetLatestCallbackTick() override { return latestTick.load(); }
    bool IsRestartRequested() override { return restartRequested.load(); }
    void SetRestartRequested() override { restartRequested.store(true); }

    // What an open or a close of the real stream does.
    void Reopen(int64_t now)
    {
        restartRequested.store(false);
        runningMs.store(0);
        latestTick.store(now);
        open.store(true);
    }

    std::atomic<bool> open{true};
    std::atomic<int32_t> runningMs{0};
    std::atomic<int64_t> latestTick{0};
    std::atomic<bool> restartRequested{false};
};

inline std::atomic<int64_t> g_fakeNowMs{0};
inline std::atomic<int> g_restartPosts{0};

inline int64_t FakeClock() { return g_fakeNowMs.load(); }

inline void CountRestartPost() { g_restartPosts.fetch_add(1); }
