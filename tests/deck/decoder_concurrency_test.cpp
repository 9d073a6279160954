// The render on an audio thread against controls, sync and velocity steps from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"

namespace {

TEST(DecoderConcurrency, RenderBesideControls) {
    CSyncManager sync;
    SineSource source;
    CTurntableDecoder a, b;
    a.SetSource(&source, 44100.0, 600.0, 124.0, 1.0f);
    b.SetSource(&source, 44100.0, 600.0, 96.0, 1.0f);
    a.SetPlaying(true, true);
    b.SetPlaying(true, false);
    std::atomic<bool> stop{false};
    std::atomic<int> buffers{0};
    std::thread audio([&] {
        float out[64];
        while (!stop.load()) {
            CVelocityManager::BeginBuffer();
            sync.Update();
            for (int i = 0; i < 16; ++i) {
                a.Render(out, 32);
                b.Render(out, 32);
            }
            a.AdvanceWithoutRender(11.6);
            CVelocityManager::EndBuffer(512 / 44100.0);
            ++buffers;
        }
    });
    for (int round = 0; round < 400; ++round) {
        a.SetPlayPositionMs(1000.0 * (round % 50), round % 2 == 0);
        a.SetVelocity(0.9 + (round % 5) * 0.05);
        a.SetKeylock(round % 3 != 0);
        b.SetPlaying(round % 7 != 0, true);
        b.SetLoop(2.0, 2.5 + (round % 4) * 0.1);
        a.RequestSyncState(round % 2 ? CSyncableObject::kStateBeat : CSyncableObject::kStateTempo);
        b.RequestSyncState(CSyncableObject::kStateTempo);
        if (round % 11 == 0) sync.SyncTwoDecks(0, 1);
        (void)a.GetPlayPosition();
        b.SetInternalMode(round % 3 != 0);
        (void)b.GetStableSpeed();
        (void)a.GetAverageSpeed();
        (void)b.GetMeanAbsSpeed();
        (void)b.TakePeakLevelDB(round % 2);
        if (round % 50 == 0) b.SetSource(&source, 48000.0, 300.0, 100.0, 0.8f);
        if (round % 4 == 0) std::this_thread::yield();
    }
    int seen = buffers.load();
    while (buffers.load() < seen + 3) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GT(source.fetches.load(), 0);
    EXPECT_GE(a.GetPlayPosition(), 0.0);
}

}  // namespace
