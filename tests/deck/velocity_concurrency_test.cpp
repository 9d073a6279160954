// The audio thread's per-buffer steps against main-thread setters, links and managers coming and going.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "deck/velocity_manager.h"
#include "tests/deck/velocity_test_support.h"
#include "tests/support/audio_callback.h"

namespace {

// One thread runs the buffer steps without pause while 300 managers are made, linked, changed and
// destroyed beside it. The keeper lives through all rounds, so there is always a manager for the
// audio thread to work on.
TEST(VelocityConcurrency, BufferStepsBesideControlsAndManagersComingAndGoing)
{
    auto keeper = std::make_unique<CVelocityManager>();
    FakeVelocityPlayer keeperPlayer;
    keeper->SetPlayer(&keeperPlayer);
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread audio([&] {
        while (!stop.load()) {
            // Only a BeginBuffer that returns true counts as a step.
            if (nuvio_test::AsAudioCallback([&] { return CVelocityManager::BeginBuffer(); }))
                ++steps;
            nuvio_test::AsAudioCallback([&] { CVelocityManager::EndBuffer(0.0116); });
        }
    });
    for (int round = 0; round < 300; ++round) {
        auto m = std::make_unique<CVelocityManager>();
        FakeVelocityPlayer player;
        player.bpm = 90.0 + round % 50;
        m->SetPlayer(&player);
        m->Link(keeper.get());
        m->SetPitch(1.0 + (round % 7) * 0.01);
        m->AddPitch(0.001);
        keeper->SetReverse(round % 2 == 1);
        keeper->RequestRelink();
        if (round % 3 == 0)
            m->SetPitch(0.9);
        if (round % 5 == 0)
            std::this_thread::yield();
        // The player is taken off before the manager goes, and both happen before the player
        // leaves scope at the end of the round.
        m->SetPlayer(nullptr);
        m.reset();
    }
    // Waiting for five more steps shows that the audio thread still gets through after the last
    // manager has gone.
    int seen = steps.load();
    while (steps.load() < seen + 5)
        std::this_thread::yield();
    stop = true;
    // The thread must have ended before the keeper and its player are taken apart.
    audio.join();
    keeper->SetPlayer(nullptr);
    EXPECT_GT(keeperPlayer.takes.load(), 0);
    keeper.reset();
    EXPECT_EQ(CVelocityManager::GetGhost(), nullptr);
}

}  // namespace
