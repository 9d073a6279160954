// Loops changed by the controls while the render plays them, and songs swapped on a deck decoder
// while it renders from the block cache.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "deck/deck_turntable_decoder.h"
#include "deck/scratch_dyn_buffer.h"
#include "tests/deck/cache_test_support.h"
#include "tests/deck/decoder_test_support.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/audio_callback.h"

namespace {

// One thread renders two decoders without pause while the test's thread edits loops on both and
// swaps the second one's song. The first decoder plays a sine source; the second takes a fake song
// with its block cache and reader. Both share one manager, whose slot is atomic because either
// thread may reach it.
class NoManager : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int) override { return nullptr; }
    int GetCurrentLoopSlot(int) override { return slot.load(); }
    void SetCurrentLoopSlot(int, int s) override { slot.store(s); }
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    std::atomic<int> slot{9};
};

TEST(LoopConcurrency, RenderBesideLoopControlsAndSongSwaps)
{
    nuvio_test::CreateBusSingletons();
    {
        NoManager manager;
        SineSource sine;
        sine.onsetPeriod = 0.25;
        CDeckTurntableDecoder a, b;
        a.SetPlayerManager(&manager);
        b.SetPlayerManager(&manager);
        a.SetSource(&sine, 44100.0, 600.0, 120.0, 1.0f);
        a.SetPlaying(true, false);
        b.SetPlaying(true, false);

        CBlockFormat format = MakeFormat(7500);
        CScratchDynBuffer cache(&format);
        CFakeSong* song = new CFakeSong(44100 * 20, 44100.0, true);
        song->SetBPM(120.0);
        cache.SetSong(song);
        CFakeReader* reader = new CFakeReader(song, &cache);
        cache.SetReader(reader);

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            float out[64];
            while (!stop.load()) {
                nuvio_test::AsAudioCallback([&] { a.Render(out, 32); });
                nuvio_test::AsAudioCallback([&] { b.Render(out, 32); });
                reader->Wake();
                blocks.fetch_add(1);
            }
        });
        for (int round = 0; round < 300; ++round) {
            a.SetLoopIn();
            a.SetLoopOut();
            // The sign alternates: round 0 passes -40, round 1 passes 40.
            a.AdjustLoopPoint(round % 2 ? 40.0 : -40.0);
            if (round % 3 == 0)
                a.SetLoopOutAdjust(round % 2 == 0);
            a.HalveLoop();
            a.DoubleLoop();
            // The two values cycle over 5 and 7 rounds, so the pair changes from round to round.
            // Round 14 passes 1.04 and 1.02, so an end before the start is tried too.
            a.SetLoop(1.0 + (round % 5) * 0.01, 1.02 + (round % 7) * 0.01);
            a.RequestLoopWrapIfOutside();
            (void)a.IsLoopActive();
            (void)a.GetLoopEndMs();
            b.SetAutoLoop(round % 4 + 0.5);
            b.CopyAutoLoopFrom(&a);
            b.SetLoopActive(round % 2 == 0, true);
            // Rounds 0, 50, 100 and so on put the song on the deck; rounds 25, 75 and so on take
            // it off again.
            if (round % 25 == 0)
                b.SetSong(round % 50 == 0 ? song : nullptr, &cache, reader);
            if (round % 4 == 0)
                std::this_thread::yield();
        }
        // Ten more passes have to follow the last edit, so the renderer runs on the final loop
        // state even if the edits finished before it got going.
        int seen = blocks.load();
        while (blocks.load() < seen + 10)
            std::this_thread::yield();
        stop = true;
        audio.join();
        // The decoder is declared before the cache and outlives it, so it gives up song, cache and
        // reader here, once the join has ended the rendering.
        b.SetSong(nullptr, nullptr, nullptr);
        cache.SetReader(nullptr);
        song->Release();
        EXPECT_GE(a.GetPlayPosition(), 0.0);
    }
    // The inner scope has closed, so the decoders and the cache are gone before the singletons.
    nuvio_test::DeleteBusSingletons();
}

}  // namespace
