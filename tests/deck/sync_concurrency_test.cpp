// The audio thread's election against main-thread registration, commands and destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "deck/sync_manager.h"
#include "tests/deck/sync_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

TEST(SyncConcurrency, ElectionRunsBesideCommandsAndObjectsComingAndGoing)
{
    CSyncManager manager;
    std::atomic<bool> stop{false};
    std::atomic<int> updates{0}, skipped{0};
    std::thread audio([&] {
        while (!stop.load()) {
            if (nuvio_test::AsAudioCallback([&] { return manager.Update(); }))
                ++updates;
            else
                ++skipped;
        }
    });
    FakeSyncable a, b;
    a.Register();
    b.Register();
    for (int round = 0; round < 300; ++round) {
        // A player that comes and goes; after Unregister it may be destroyed at once.
        auto transient = std::make_unique<FakeSyncable>();
        transient->Register();
        transient->RequestSyncState(round % 2 ? CSyncableObject::kStateBeat : CSyncableObject::kStateTempo);
        a.RequestSyncState(CSyncableObject::kStateBeat);
        b.bpm = 100.0 + round % 40;
        b.SetPendingTempo(118.0);
        manager.SyncTwoDecks(0, 1);
        a.phase = (round % 10) / 10.0;
        manager.BroadcastMasterTempo(true);
        if (round % 3 == 0)
            std::this_thread::yield();
        transient->Unregister();
        transient.reset();
        a.ResetSync();
    }
    // Let the audio side run at least a few whole elections after the last command.
    int seen = updates.load();
    while (updates.load() < seen + 5)
        std::this_thread::yield();
    stop = true;
    audio.join();
    a.Unregister();
    b.Unregister();
    EXPECT_GT(updates.load(), 0);
    EXPECT_EQ(manager.GetActiveCount(), 0);
}

}  // namespace
