#include "foundation/journal.h"

#include "tests/foundation/test_journal.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Two journals on one file (as two processes would have), each fed and flushed from two threads:
// every record arrives whole and none is lost or written twice.
TEST(JournalConcurrencyTest, AppendsFromManyThreadsStayWhole)
{
    TempFolder t;
    CWideString path((t / "shared.db").c_str());
    CTestJournal a(path), b(path);
    FILE* f = fopen((t / "shared.db").c_str(), "wb");
    a.WriteHeader(f);
    fclose(f);
    constexpr int kPerThread = 150;
    auto work = [](CTestJournal* journal, int base) {
        for (int i = 0; i < kPerThread; ++i) {
            journal->Queue(u"/music/track.mp3", static_cast<uint32_t>(base + i));
            journal->Flush();
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(work, &a, 0);
    threads.emplace_back(work, &a, 1000);
    threads.emplace_back(work, &b, 2000);
    threads.emplace_back(work, &b, 3000);
    for (std::thread& thread : threads)
        thread.join();
    // A Flush that found the journal busy left its record queued for the next one.
    while (a.HasQueuedRecords() || b.HasQueuedRecords()) {
        a.Flush();
        b.Flush();
    }
    ASSERT_TRUE(a.Load());
    ASSERT_EQ(a.loaded.size(), 4u * kPerThread);
    std::vector<int> seen(4000, 0);
    for (const TestRecord& r : a.loaded) {
        ASSERT_LT(r.bpm, 4000u);
        ++seen[r.bpm];
        EXPECT_EQ(r.path, u"/music/track.mp3");
    }
    for (int base : {0, 1000, 2000, 3000})
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(seen[base + i], 1);
}
