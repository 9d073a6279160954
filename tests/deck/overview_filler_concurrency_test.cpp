// The overview filler on its own thread while the owner changes its song, enables it and reads its
// progress from another thread.
#include "analysis_test_support.h"

#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace analysis_test;

// A filler working on its own thread is given two songs in turn, then left with one until it
// reports the final stage. The owner polls column and stage meanwhile, and the results are read
// from the song afterwards.
TEST(OverviewFillerThread, SongChangesWhileTheThreadWorks)
{
    nuvio_test::ScopedTempFolder temp("nuvio-filler-thread");
    std::string pathA = (temp.Path() / "a.wav").string(), pathB = (temp.Path() / "b.wav").string();
    ASSERT_TRUE(MakeFixture(temp.Path().string(), "drums", 120, 3.0, 44100, 2, -6.0, pathA));
    ASSERT_TRUE(MakeFixture(temp.Path().string(), "tone", 440, 2.0, 44100, 1, -6.0, pathB));
    Song a(pathA), b(pathB);
    CBlockFormat format = MakeFormat();
    COverviewFiller filler(&format, nullptr, true, false);
    filler.SetAutoBpmOn(true);
    filler.StartThread();
    filler.SetEnabled(true);
    // A new song comes every 3 ms, whether or not the one before it was finished.
    for (int i = 0; i < 30; ++i) {
        filler.SetSong(i % 2 ? b.info : a.info);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        (void)filler.GetColumn();
    }
    filler.SetSong(nullptr);
    filler.SetSong(a.info);
    // The limit turns a filler that never finishes into a failed check instead of a hang.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (filler.GetStage() != COverviewFiller::kStageDone && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(filler.GetStage(), COverviewFiller::kStageDone);
    EXPECT_TRUE(a.info->GetOverview()->IsComplete());
    EXPECT_TRUE(a.info->HasAutoGain());
    EXPECT_TRUE(a.info->HasAutoBPM());
    // The worker stops before its song is taken away.
    filler.StopThread();
    filler.SetSong(nullptr);
}
