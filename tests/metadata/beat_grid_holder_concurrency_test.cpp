// The audio thread's hand-over: an audio thread reads whichever grid it is given while other
// threads edit, replace and delete the grids. Run under ThreadSanitizer.
#include "metadata/beat_grid_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST(BeatGridHolderConcurrencyTest, AudioReadsWhileOthersEditAndReplace)
{
    CBeatGridHolder h;
    h.EnsureGrids(0.01);
    SetBeatGridModeEnabled(true);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, lockedReads{0};

    std::thread audio([&] {
        while (!stop.load()) {
            bool locked = false;
            if (CBeatGrid* g = h.GetAudioGrid(&locked)) {
                // Read the whole grid as a render would.
                double sum = 0;
                for (int i = 0; i < g->GetCount(); ++i)
                    sum += g->GetMarker(i)->GetTime() + g->GetBeatAtTime(i);
                if (!locked && g->GetCount() > 0)
                    h.SetAudioChanged();
                reads.fetch_add(std::isfinite(sum) ? 1 : 0);
                if (locked)
                    lockedReads.fetch_add(1);
            }
            h.EndAudioGrid(locked);
            h.SyncForAudio();
        }
    });

    // The others start once the audio thread has read a grid, so on a loaded machine the
    // reads overlap the edits rather than all coming after them.
    auto waitForAudio = [&] {
        while (reads.load() == 0)
            std::this_thread::yield();
    };

    std::thread editor([&] {
        waitForAudio();
        for (int i = 0; i < 3000; ++i) {
            if (CBeatGrid* g = h.LockGrid()) {
                g->AddMarkerAtTime(double(i % 64) * 4.0, 120.0);
                if (g->GetCount() > 20)
                    g->RemoveMarker(g->GetFirst());
                h.SetEditChanged();
                h.UnlockGrid();
            }
            if (i % 100 == 0)
                delete h.CopyGrid();
        }
    });

    std::thread replacer([&] {
        waitForAudio();
        for (int i = 0; i < 400; ++i) {
            h.ReplaceGrid(new CBeatGrid(0.01, 120.0 + i % 10));
            if (i % 50 == 0) {
                h.DeleteGrids();
                h.EnsureGrids(0.01);
            }
            if (i % 7 == 0) {
                CPackedBeatMarker* r = new CPackedBeatMarker[1];
                r[0].time = 1.0f;
                r[0].bpm = 100.0f;
                h.SetPendingGrid(r, 1);
                h.BuildFromPending(0.01);
            }
            h.GetDominantBPM(60000.0);
        }
    });

    editor.join();
    replacer.join();
    stop.store(true);
    audio.join();
    SetBeatGridModeEnabled(false);
    EXPECT_GT(reads.load(), 0);
}
