// Lists and the database used from several threads at once.

#include "library/database_manager.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LibraryConcurrencyTest, ATreeEditedOnOneThreadIsWalkedWholeOnAnother)
{
    // A static setting that makes the root count and walk its child's songs as well. It is
    // switched off again at the end so that later tests do not inherit it.
    CArraySongList::SetShowSubListContents(true);
    CArraySongList root, child;
    child.SetParent(&root);
    SongPool pool;
    std::vector<CSongInfo*> songs;
    // Gives 200 different one-letter names, U+0100 to U+01C7.
    for (int i = 0; i < 200; ++i)
        songs.push_back(pool.Make(u"/c/" + std::u16string(1, char16_t(0x100 + i))));
    std::atomic<bool> done{false};
    std::atomic<int> walks{0};
    std::thread walker([&] {
        while (!done.load()) {
            // The walker locks the root while the editor locks the child, so the walk is whole
            // only if the two locks keep each other out. `count` has to stay true until Unlock.
            root.Lock();
            // Every entry is whole: a song, and a position within the list.
            const int count = root.GetCount();
            for (CSongInfo* song = root.First(); song; song = root.Next())
                ASSERT_NE(song->GetPath(), nullptr);
            for (int i = 0; i < count; ++i)
                ASSERT_NE(root.EntryAt(i)->GetSong(), nullptr);
            root.Unlock();
            walks.fetch_add(1);
        }
    });
    for (int round = 0; round < 20; ++round) {
        for (CSongInfo* song : songs) {
            // Locked anew for each song, which gives the walker a chance to get in between any two
            // edits.
            child.Lock();
            child.AddSong(song, true);
            child.Unlock();
        }
        for (CSongInfo* song : songs) {
            child.Lock();
            CContainerList one;
            one.AddTail(song);
            child.RemoveSongs(&one, true);
            child.Unlock();
        }
    }
    // On a loaded machine the walker may not have run yet: let it walk once before it stops.
    while (walks.load() == 0)
        std::this_thread::yield();
    done.store(true);
    walker.join();
    EXPECT_GT(walks.load(), 0);
    // Read without a lock, as the walker has been joined. Every song added was removed again, so
    // nothing may be left over.
    EXPECT_EQ(root.GetCount(), 0);
    CArraySongList::SetShowSubListContents(false);
}

TEST(LibraryConcurrencyTest, ThreadsAskingForOnePathGetOneSong)
{
    CDatabaseManager manager;
    constexpr int kThreads = 4;
    constexpr int kPaths = 300;
    // One list per thread, all made before the threads start, so no two threads write to the same
    // vector.
    std::vector<std::vector<CSongInfo*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPaths; ++i) {
                const std::u16string path = u"/music/" + std::u16string(1, char16_t(0x400 + i)) + u".mp3";
                seen[size_t(t)].push_back(manager.GetOrCreateSongInfo(path.c_str(), false, false));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // 1200 requests for 300 paths must leave 300 songs.
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), kPaths);
    // Compares pointers position by position: the same path gave all threads the same object.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[size_t(t)], seen[0]);
    // A reader walks the whole database under its lock while the drive removes songs.
    std::thread reader([&] {
        manager.LockSongDatabase();
        int count = 0;
        for (CSongInfo* song = manager.FirstSong(); song; song = manager.NextSong())
            ++count;
        manager.UnlockSongDatabase();
        // The reader may run before, between or after the deletions, so just the upper limit is
        // certain.
        EXPECT_LE(count, kPaths);
    });
    // Deletes the even indexes, 150 of 300.
    for (int i = 0; i < kPaths; i += 2)
        manager.DeleteSong(seen[0][size_t(i)], false);
    reader.join();
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), kPaths / 2);
    manager.Shutdown(false);
}

}  // namespace
