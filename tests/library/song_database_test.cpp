/*
 * Exercises the song database against songs made by a local pool: lookup by path, the change log
 * an observer reads, the tag-reading queue, and removal by drive. Each test builds the pool before
 * the database, so the database is destroyed first and the pool's songs outlive it. Reference
 * counts serve as evidence of who still holds a song. The log tests depend on call order, because
 * a reset empties the log and SetReset(false) has to come before later changes are expected in it.
 */
#include "library/song_database.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library/song_entry.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SongDatabaseTest, OneSongPerExactPath)
{
    SongPool pool;
    CSongDatabase database(nullptr);
    CLibTestSong* first = pool.Make(u"/m/Song.mp3");
    CLibTestSong* samePath = pool.Make(u"/m/Song.mp3");
    CLibTestSong* otherCase = pool.Make(u"/m/song.mp3");
    EXPECT_EQ(database.InsertSong(first, false), nullptr);
    // Cleared here so that the IsModified check below reflects only the refused duplicate, not the
    // first insert.
    database.ClearModified();
    // A null result means the song was stored; otherwise the object already holding that path
    // comes back.
    EXPECT_EQ(database.InsertSong(samePath, true), first);
    EXPECT_FALSE(database.IsModified());
    EXPECT_EQ(samePath->GetRefCount(), 1);  // the caller keeps its own object
    EXPECT_EQ(database.InsertSong(otherCase, false), nullptr);
    EXPECT_EQ(database.GetCount(), 2);
    EXPECT_EQ(database.FindSongByPath(u"/m/song.mp3"), otherCase);
    EXPECT_EQ(database.FindSongByPath(u"/m/SONG.mp3"), nullptr);
    EXPECT_TRUE(database.ContainsSong(first));
    // ContainsSong asks about the object itself, so an equal path is not enough.
    EXPECT_FALSE(database.ContainsSong(samePath));

    // Deleting another object of a stored path changes nothing.
    database.DeleteSong(samePath, false);
    EXPECT_EQ(database.FindSongByPath(u"/m/Song.mp3"), first);
    database.DeleteSong(first, false);
    EXPECT_EQ(database.FindSongByPath(u"/m/Song.mp3"), nullptr);
    EXPECT_EQ(database.FindSongByPath(u"/m/song.mp3"), otherCase);
}

TEST(SongDatabaseTest, TheObserverSeesSongsComeAndGo)
{
    SongPool pool;
    CSongDatabase database(nullptr);
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 3; ++i)
        songs.push_back(pool.Make(u"/m/" + std::u16string(1, char16_t(u'a' + i))));
    database.InsertSongs(songs.data(), int(songs.size()), false);
    EXPECT_EQ(database.GetAddedEntries()->GetCount(), 3);
    EXPECT_EQ(songs[0]->GetRefCount(), 3);  // the pool, the database, the logged entry
    database.DeleteAllSongs(false);
    // Deleting everything is reported as a reset instead of three removed entries, and the pending
    // added entries are dropped with their references: the count goes from 3 to 1.
    EXPECT_TRUE(database.IsReset());
    EXPECT_EQ(database.GetAddedEntries()->GetCount(), 0);
    EXPECT_EQ(database.GetRemovedEntries()->GetCount(), 0);
    EXPECT_EQ(database.GetCount(), 0);
    EXPECT_EQ(songs[0]->GetRefCount(), 1);
}

TEST(SongDatabaseTest, ABulkInsertResetsTheLogAndARemovalIsStillLogged)
{
    SongPool pool;
    CSongDatabase database(nullptr);
    std::vector<CSongInfo*> songs;
    // The inclusive bound makes one song more than the limit. Letter and name length together keep
    // paths distinct: i = 27 gives "/m/b/xx".
    for (int i = 0; i <= CSongDatabase::kLoggedInsertLimit; ++i)
        songs.push_back(pool.Make(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) + u"/" +
                                  std::u16string(size_t(1 + i / 26), u'x')));
    database.InsertSongs(songs.data(), int(songs.size()), false);
    EXPECT_EQ(database.GetCount(), int(songs.size()));
    EXPECT_TRUE(database.IsReset());
    EXPECT_EQ(database.GetAddedEntries()->GetCount(), 0);
    EXPECT_EQ(songs[5]->GetRefCount(), 2);  // the pool and the database: no entry is held

    // The observer has rebuilt: a song that leaves now is logged with an entry of its own.
    database.SetReset(false);
    database.DeleteSong(songs[5], false);
    // Must be an ASSERT, since the next line reads element 0.
    ASSERT_EQ(database.GetRemovedEntries()->GetCount(), 1);
    auto* removed = static_cast<CSongEntry*>(database.GetRemovedEntries()->GetAt(0));
    EXPECT_EQ(removed->GetSong(), songs[5]);
    EXPECT_FALSE(database.ContainsSong(songs[5]));
    // Setting the reset drops the removed entry, the last holder besides the pool.
    database.SetReset(true);
    EXPECT_EQ(songs[5]->GetRefCount(), 1);

    // A few songs are logged one by one as before.
    CLibTestSong* late = pool.Make(u"/m/late.mp3");
    CSongInfo* one[] = {late};
    database.SetReset(false);
    database.InsertSongs(one, 1, false);
    EXPECT_FALSE(database.IsReset());
    EXPECT_EQ(database.GetAddedEntries()->GetCount(), 1);
    int count = 0;
    CSongEntry** entries = database.GetEntries(&count);
    // One song was removed and one added since the bulk insert, so the total is back at its
    // starting size.
    EXPECT_EQ(count, int(songs.size()));
    database.FreeEntries(entries, count);
}

TEST(SongDatabaseTest, TagQueueFollowsTheSongs)
{
    SongPool pool;
    CSongDatabase database(nullptr);
    CLibTestSong* song = pool.Make(u"/m/t.mp3");
    CLibTestSong* gone = pool.Make(u"/m/g.mp3");
    EXPECT_EQ(database.AddSongInfo(song, false, false, false), nullptr);
    database.AddSongInfo(gone, false, false, false);
    EXPECT_FALSE(song->IsInfoRead());
    database.DeleteSong(gone, false);
    // Both songs were queued by AddSongInfo; deleting one withdrew its request.
    EXPECT_EQ(database.GetQueuedTagReadCount(), 1);
    CSongInfo* next = database.TakeQueuedTagRead();
    EXPECT_EQ(next, song);
    // Taking a song from the queue hands its reference to the caller.
    next->Release();

    database.QueueTagRead(song);
    database.CancelTagReading();
    EXPECT_EQ(database.GetQueuedTagReadCount(), 0);
    EXPECT_TRUE(song->IsInfoRead());
}

// Removes what kRemoveSongs announces, as the application does, and remembers it.
struct RemovalListener : CMessageReceiver {
    // Borrowed pointers with no reference taken, so they are good only while the pool lives.
    std::vector<CSongInfo*> announced;
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message != kRemoveSongs)
            return false;
        // The message value carries the address of the song list.
        auto* list = reinterpret_cast<CContainerList*>(value);
        for (void* item = list->First(); item; item = list->Next())
            announced.push_back(static_cast<CSongInfo*>(item));
        return true;
    }
};

TEST(SongDatabaseTest, RemovingADriveAnnouncesAndRemovesItsSongs)
{
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = gMessageDispatcher;
    // The global points at a local dispatcher until it is restored below. Use EXPECT, not ASSERT,
    // in this test: an early return would leave the global dangling.
    gMessageDispatcher = &dispatcher;
    RemovalListener listener;
    dispatcher.Register(kRemoveSongs, &listener);
    {
        // The inner scope destroys the database and the songs while the dispatcher is still
        // installed.
        SongPool pool;
        CSongDatabase database(nullptr);
        CLibTestSong* onDrive = pool.Make(u"/media/u/stick/a.mp3", 7);
        CLibTestSong* elsewhere = pool.Make(u"/home/u/b.mp3", 1);
        database.InsertSong(onDrive, false);
        database.InsertSong(elsewhere, false);
        EXPECT_TRUE(database.HasSongsOnDrive(7));
        database.RemoveDriveSongs(7);
        // The listener only records, so the removal checked next is done by RemoveDriveSongs
        // itself.
        EXPECT_EQ(listener.announced, (std::vector<CSongInfo*>{onDrive}));
        EXPECT_FALSE(database.HasSongsOnDrive(7));
        EXPECT_TRUE(database.ContainsSong(elsewhere));
    }
    dispatcher.Unregister(kRemoveSongs, &listener);
    gMessageDispatcher = saved;
}

}  // namespace
