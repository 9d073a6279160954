// The reader thread fills the cache while a render thread fetches frames, jumps and wakes the reader,
// a screen thread queries the analysis and the position, and the main thread moves the loop caches.
#include "deck/scratch_dyn_buffer.h"

#include "cache_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(BlockCacheConcurrency, RenderFetchesWhileTheReaderFills)
{
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    const int64_t total = 44100 * 40;
    CFakeSong* song = new CFakeSong(total, 44100.0, true);
    cache.SetSong(song);
    auto* reader = new CFakeReader(song, &cache);
    cache.SetReader(reader);
    std::atomic<bool> done{false};
    std::atomic<int> fetched{0};
    std::thread render([&] {
        std::vector<float> l(512), r(512);
        int32_t position = 0;
        for (int step = 0; step < 6000 && position + 512 < total; ++step) {
            bool jump = step % 1500 == 1499;
            int32_t next = jump ? position + 44100 * 3 : position;
            bool jumped = false;
            cache.SetPlayForward(true);
            if (cache.GetFrames(l.data(), r.data(), next, next + 512, next, next + 512, jump, &jumped)) {
                fetched.fetch_add(1);
                position = next + 512;
            } else {
                position = next;
            }
            reader->SetPlayPosition(position / 44100.0, 1.0);
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done.store(true);
    });
    std::thread screen([&] {
        CBandRecord record;
        double result;
        while (!done.load()) {
            double seconds = reader->GetPlayPositionSamples() / 44100.0;
            cache.CopyAnalysisRecordAt(seconds, &record);
            cache.IsOnsetAt(seconds);
            cache.FindNearestTransient(0.5, seconds, &result);
            cache.GetFill();
            int32_t first, end;
            cache.GetLoadedBlockRange(&first, &end);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // The main thread moves a cue point around: its loop cache slides while the others read.
    for (int i = 0; !done.load(); ++i) {
        song->SetCuePoint(1000 + (i % 40) * 500, 0xFF, CSongMarker::kCue, 0);
        cache.GetWriteLock().Lock();
        cache.RefreshCueCaches();
        cache.GetWriteLock().Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    render.join();
    screen.join();
    cache.SetReader(nullptr);
    EXPECT_GT(fetched.load(), 100);
    cache.SetSong(nullptr);
    song->Release();
}

TEST(BlockCacheConcurrency, FetchedAudioIsNeverTorn)
{
    // Fetches that succeed return exactly what the reader decoded for those frames, even while the
    // reader is overwriting other slots of the ring.
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    const int64_t total = 44100 * 30;
    CFakeSong* song = new CFakeSong(total, 44100.0, true);
    cache.SetSong(song);
    auto* reader = new CFakeReader(song, &cache);
    cache.SetReader(reader);
    const std::vector<double> want = EmphasisReference(0, total, 0, 44100.0);
    std::atomic<int> fetched{0}, wrong{0};
    std::thread render([&] {
        std::vector<float> l(256), r(256);
        int32_t position = 0;
        for (int step = 0; step < 20000 && position + 256 < total; ++step) {
            bool jumped;
            if (cache.GetFrames(l.data(), r.data(), position, position + 256, position, position + 256, false,
                                &jumped)) {
                fetched.fetch_add(1);
                // Blocks read after a seek start from a pre-rolled filter: close to the reference.
                for (int i = 0; i < 256; ++i)
                    if (std::fabs(l[i] - want[size_t(position + i)]) > 1e-3)
                        wrong.fetch_add(1);
                position += 256;
            }
            reader->Wake();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    render.join();
    cache.SetReader(nullptr);
    EXPECT_GT(fetched.load(), 100);
    EXPECT_EQ(wrong.load(), 0);
    cache.SetSong(nullptr);
    song->Release();
}

// A present block whose analysis is rewritten because a neighbour arrived stays present for the
// render throughout: its record is swapped for a rewritten copy, never emptied and refilled.
TEST(BlockCacheConcurrency, NeighbourRewritesNeverHideAPresentBlock)
{
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    CFakeSong* song = new CFakeSong(44100 * 10, 44100.0, true);
    cache.SetSong(song);
    {
        CFakeReader reader(song, &cache);
        reader.PrepareBuffers();
        auto decode = [&](int32_t b) {
            cache.GetWriteLock().Lock();
            CDynBufferBlock* record = cache.GetRingRecord(b);
            if (reader.ReadBlock(record, b))
                cache.StoreBlock(b, record);
            cache.GetWriteLock().Unlock();
        };
        const int32_t watched = 20, fpb = cache.GetFramesPerBlock();
        decode(watched);
        CDynBufferBlock* first = cache.GetRingRecord(watched);
        std::atomic<bool> done{false};
        std::atomic<int> failures{0}, reads{0};
        std::thread render([&] {
            std::vector<float> l(256), r(256);
            CBandRecord band;
            const double seconds = (double(watched) * fpb + 1000.0) / 44100.0;
            while (!done.load()) {
                bool jumped;
                int32_t at = watched * fpb + 1000;
                if (!cache.GetFrames(l.data(), r.data(), at, at + 256, at, at + 256, false, &jumped))
                    failures.fetch_add(1);
                if (!cache.CopyAnalysisRecordAt(seconds, &band))
                    failures.fetch_add(1);
                reads.fetch_add(1);
            }
        });
        // Neighbours on both sides, nearest first, each rewriting the watched block's records.
        for (int32_t d = 1; d <= 6; ++d) {
            decode(watched - d);
            decode(watched + d);
        }
        while (reads.load() < 200)
            std::this_thread::yield();
        done.store(true);
        render.join();
        EXPECT_EQ(failures.load(), 0);
        EXPECT_NE(cache.GetRingRecord(watched), first);
        EXPECT_TRUE(cache.IsPresent(watched));
    }
    cache.SetSong(nullptr);
    song->Release();
}

// Another thread (a sample slot's overview filler) asks how full the deck's reader is while the main
// thread loads songs, replacing and deleting the reader: it never reads a reader being deleted.
TEST(BlockCacheConcurrency, ReaderFillIsAskedWhileReadersAreReplaced)
{
    CBlockFormat format = MakeFormat(7500);
    CScratchDynBuffer cache(&format);
    CFakeSong* song = new CFakeSong(44100 * 10, 44100.0, true);
    cache.SetSong(song);
    std::atomic<bool> done{false};
    std::atomic<int> asked{0};
    std::thread filler([&] {
        while (!done.load()) {
            cache.IsReaderBelow(0.5f);
            asked.fetch_add(1);
        }
    });
    for (int load = 0; load < 200; ++load) {
        cache.SetReader(new CFakeReader(song, &cache));
        while (asked.load() < load * 4)
            std::this_thread::yield();
    }
    cache.SetReader(nullptr);
    done.store(true);
    filler.join();
    EXPECT_FALSE(cache.IsReaderBelow(2.0f)) << "no reader, nothing is below";
    cache.SetSong(nullptr);
    song->Release();
}
