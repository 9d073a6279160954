// The history's files written by the drive's thread while the history is used on the main thread.

#include "bus/app_message_ids.h"
#include "history_test_support.h"
#include "library/song_review_journal.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

class HistoryConcurrencyTest : public testing::Test {
protected:
    HistoryConcurrencyTest() : bus({kSongReviewSessionAdded, kReviewSessionLoadUpdate, kReviewSessionLoadingComplete})
    {
        mkdir((folder / "History").c_str(), 0700);
        mkdir((folder / "History/Sessions").c_str(), 0700);
    }

    // Both halves of the test build their journal on the same paths, so the second manager reads
    // what the first wrote. The journal is given the manager's pointer, so the manager is declared
    // first and outlives it.
    std::unique_ptr<CSongReviewDatabaseJournal> MakeJournal(CSongReviewManager* manager)
    {
        auto journal =
            std::make_unique<CSongReviewDatabaseJournal>(manager, 0, CWideString((folder.Path() + "/").c_str()));
        journal->SetPath(CWideString((folder / "History/history.database").c_str()), false);
        journal->SetSessionsFolder(CWideString((folder / "History/Sessions").c_str()));
        return journal;
    }

    TempFolder folder;
    HistoryBus bus;
};

// Sorting makes the comparison independent of the order in the session. The expected list is not
// sorted, so it relies on NextId handing out rising numbers.
std::vector<int> SortedIds(CSongReviewSession* session)
{
    std::vector<int> ids;
    for (CSongReviewEntry* entry : session->GetEntries())
        ids.push_back(entry->GetId());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Plays go to a session while older sessions are opened and closed and recently played is cleared;
// the drive's thread flushes meanwhile. After the quit every entry is in its file.
TEST_F(HistoryConcurrencyTest, EntriesAddedWhileTheDriveFlushesAllReachTheFiles)
{
    constexpr int kRounds = 120;
    int openId = 0;
    int olderId = 0;
    std::vector<int> added;
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        journal->Load();
        CSongReviewSession* older = manager.StartNewSessionLocked();
        olderId = older->GetId();
        for (int i = 0; i < 5; ++i) {
            CSongReviewEntry* entry = MakeEntry(manager.NextId(), u"Older", u"Artist", u"/music/o.mp3", 1);
            entry->SetFlag(kReviewRecentlyPlayed, true, false);
            manager.AppendEntryToSessionLocked(older, entry);
            // MakeEntry's reference belongs to the caller; after the release the session's own
            // reference keeps the entry alive.
            entry->Release();
        }
        manager.EndCurrentSession();
        older->SetCollapsedLocked(true);  // given back: its entries leave memory
        // Entries leave memory during a flush, not at the collapse itself. Doing this before the
        // thread starts makes the unloaded state certain.
        journal->Flush();
        ASSERT_TRUE(older->IsUnloaded());
        CSongReviewSession* open = manager.StartNewSessionLocked();
        openId = open->GetId();

        std::atomic<bool> stop{false};
        // Flushes without a pause to overlap the main thread as often as possible. The lambda
        // refers to locals, so the thread must be joined before they go out of scope.
        std::thread drive([&] {
            while (!stop.load())
                journal->Flush();
        });
        for (int round = 0; round < kRounds; ++round) {
            // The drive's thread is running by now, so the id is taken under the manager's lock;
            // the setup above needed none with a single thread.
            manager.Lock();
            const int id = manager.NextId();
            manager.Unlock();
            CSongReviewEntry* entry = MakeEntry(id, u"Played", u"Artist", u"/music/p.mp3", 1 + round % 2);
            entry->SetFlag(kReviewRecentlyPlayed, true, false);
            manager.AppendEntryToSessionLocked(open, entry);
            entry->Release();
            added.push_back(id);
            // Acquired in rounds 0, 3, 6 and released in rounds 2, 5, 8, which balances over 120
            // rounds. A round count that is not a multiple of 3 would leave the last acquire open.
            if (round % 3 == 0)
                manager.AcquireSessionEntriesLocked(older);
            if (round % 3 == 2)
                manager.ReleaseSessionEntriesLocked(older);
            // Runs in rounds 20, 60 and 100: just after the older session is released, just after
            // it is acquired, and while it is held.
            if (round % 40 == 20)
                manager.ClearAllRecentlyPlayed();
        }
        stop.store(true);
        drive.join();
        // Writes what was added after the thread's last flush.
        journal->Flush();
        EXPECT_TRUE(journal->Save());
        // The journal is destroyed before the manager, so it is detached first; posted messages
        // are then delivered while the manager still exists.
        manager.SetJournal(nullptr);
        bus.Deliver();
    }

    CSongReviewManager restarted;
    restarted.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&restarted);
    restarted.SetJournal(journal.get());
    journal->Load();
    CSongReviewSession* open = restarted.FindSessionById(openId);
    CSongReviewSession* older = restarted.FindSessionById(olderId);
    ASSERT_NE(open, nullptr);
    ASSERT_NE(older, nullptr);
    open->AcquireEntries();
    older->AcquireEntries();
    // The acquired entries are read in by a flush, so the checks have to come after it.
    journal->Flush();
    EXPECT_EQ(SortedIds(open), added);
    EXPECT_EQ(older->GetEntryCount(), 5);
    // The flag was set when these entries were made, so finding it cleared shows that the clearing
    // reached the file of a session that had been out of memory.
    for (CSongReviewEntry* entry : older->GetEntries())
        EXPECT_FALSE(entry->GetFlag(kReviewRecentlyPlayed)) << entry->GetId();
    open->ReleaseEntries();
    older->ReleaseEntries();
    journal->Flush();
    restarted.SetJournal(nullptr);
    bus.Deliver();
}

}  // namespace
