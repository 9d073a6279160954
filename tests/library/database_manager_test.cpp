/*
 * Checks how the song database, reached through its manager, turns paths into songs, follows the
 * M4A setting, ties songs to drives and swaps one song for another. Each test starts with a fresh
 * manager and dispatcher from the fixture, which points gMessageDispatcher at its own dispatcher
 * for the length of the test. Many checks compare returned pointers: getting the same pointer
 * again shows that the database found the song or drive it already had.
 */
#include "library/database_manager.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "library/song_entry.h"
#include "library/song_list.h"
#include "library_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The copy includes the terminating zero, so u"/" takes two units. It comes from new[], and the
// tests pass each copy straight to AddDrive without keeping a pointer to it.
char16_t* Copy(const char16_t* text)
{
    const size_t n = std::char_traits<char16_t>::length(text);
    auto* copy = new char16_t[n + 1];
    std::copy(text, text + n + 1, copy);
    return copy;
}

// The size test must come first: the subtraction is unsigned and would wrap around for a path
// shorter than the ending. The comparison is case-sensitive.
bool EndsWith(const char16_t* path, const std::u16string& ending)
{
    const std::u16string text(path);
    return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

class DatabaseManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
    }
    void TearDown() override
    {
        // Shutdown runs while the global still points at this fixture's dispatcher, so messages
        // sent through it on the way down do not reach the saved one.
        manager.Shutdown(false);
        gMessageDispatcher = saved;
    }
    // Declared before the manager, so it is destroyed after it.
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
};

TEST_F(DatabaseManagerTest, TheFormatsOfTheBuildMakeSongsFromPaths)
{
    // The doubled slash is folded into one when the song is made, which is why the single-slash
    // spelling below finds the same song.
    CSongInfo* mp3 = manager.GetOrCreateSongInfo(u"/music//set/one.mp3", false, false);
    ASSERT_NE(mp3, nullptr);
    EXPECT_EQ(mp3->GetFileType(), kFileTypeMp3);
    EXPECT_EQ(std::u16string(mp3->GetPath()), u"/music/set/one.mp3");
    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/music/set/one.mp3", false, false), mp3);
    EXPECT_EQ(manager.FindSongInfo(u"/music/set/one.mp3"), mp3);
    // Asking for the same song again queued no second tag read.
    EXPECT_EQ(manager.GetSongDatabase()->GetQueuedTagReadCount(), 1);

    CSongInfo* wave = manager.GetOrCreateSongInfo(u"/music/two.WAV", true, false);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->GetFileType(), kFileTypeWave);
    EXPECT_EQ(wave->GetUseCount(), 1);

    const struct {
        const char16_t* path;
        int type;
    } kOthers[] = {{u"/music/three.ogg", kFileTypeOggVorbis},
                   {u"/music/four.aif", kFileTypeAiff},
                   {u"/music/five.AIFF", kFileTypeAiff},
                   {u"/music/six.m4a", kFileTypeQuickTime}};
    for (const auto& other : kOthers) {
        CSongInfo* song = manager.GetOrCreateSongInfo(other.path, false, false);
        ASSERT_NE(song, nullptr) << std::string(other.path,
                                                other.path + std::char_traits<char16_t>::length(other.path));
        EXPECT_EQ(song->GetFileType(), other.type);
    }

    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/music/notes.txt", false, false), nullptr);
    EXPECT_EQ(manager.GetOrCreateSongInfo(nullptr, false, false), nullptr);
    // one.mp3, two.WAV and the four paths of the table make six; the repeated, refused and null
    // requests added nothing.
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), 6);
}

TEST_F(DatabaseManagerTest, SongTypesAreAskedInProbeOrderAndM4AFollowsTheSetting)
{
    // Static, so that the lambda can count its calls without a capture.
    static int made = 0;
    auto make = [](int drive, const char16_t* path) -> CSongInfo* {
        ++made;
        return new CLibTestSong(path, drive);
    };
    // Under the QuickTime type's name, so that it takes that type's place.
    manager.GetSongTypes().Register(
        {"quicktime", 50,
         [](const char16_t* path, const CSongProbe&) { return EndsWith(path, u".m4a") || EndsWith(path, u".aac"); },
         make});
    manager.SetM4AAllowed(false);
    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/m/a.M4A", false, false), nullptr);
    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/m/a.m4a", false, false), nullptr);
    // The setting turned both paths away before the registered make function was called.
    EXPECT_EQ(made, 0);
    manager.SetM4AAllowed(true);
    EXPECT_NE(manager.GetOrCreateSongInfo(u"/m/a.m4a", false, false), nullptr);
    EXPECT_EQ(made, 1);
}

// Switching M4A and AAC off refuses those two kinds only: the other files the movie toolbox reads
// still make songs.
TEST_F(DatabaseManagerTest, TheM4ASettingRefusesM4AAndAACOnly)
{
    manager.SetM4AAllowed(false);
    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/m/a.m4a", false, false), nullptr);
    EXPECT_EQ(manager.GetOrCreateSongInfo(u"/m/b.AAC", false, false), nullptr);
    // These share the QuickTime file type with .m4a, so the setting cannot go by file type alone.
    for (const char16_t* path : {u"/m/c.mp4", u"/m/d.mov"}) {
        CSongInfo* song = manager.GetOrCreateSongInfo(path, false, false);
        ASSERT_NE(song, nullptr) << std::string(path, path + std::char_traits<char16_t>::length(path));
        EXPECT_EQ(song->GetFileType(), kFileTypeQuickTime);
    }
    manager.SetM4AAllowed(true);
    // The same path was refused above, so a refusal is not remembered once the setting changes.
    CSongInfo* m4a = manager.GetOrCreateSongInfo(u"/m/a.m4a", false, false);
    ASSERT_NE(m4a, nullptr);
    EXPECT_EQ(m4a->GetFileType(), kFileTypeQuickTime);
}

TEST_F(DatabaseManagerTest, DrivesByIdAndByPath)
{
    CDriveContainer* startup = manager.AddDrive(1, Copy(u"/"), Copy(u"Startup"));
    CDriveContainer* stick = manager.AddDrive(-3, Copy(u"/media/u/STICK/"), Copy(u"STICK"));
    // An id already in use gives back the existing container, whose root stays as it was first
    // set.
    EXPECT_EQ(manager.AddDrive(-3, Copy(u"/elsewhere/"), Copy(u"other")), stick);
    EXPECT_EQ(std::u16string(stick->GetRootPath()), u"/media/u/STICK/");
    EXPECT_EQ(manager.GetDriveContainer(1), startup);
    EXPECT_EQ(manager.GetDriveIdForPath(nullptr), 0);

    // A mounted volume lies inside the start-up drive's tree: the longest root that holds the path wins.
    EXPECT_EQ(manager.GetDriveIdForPath(u"/home/u/Music/a.mp3"), 1);
    // Drive ids come back in the songs' (unsigned) form, whichever form the drive was made with.
    EXPECT_EQ(manager.GetDriveIdForPath(u"/media/u/STICK/a.mp3"), 0xFFFD);
    // The stick's root ends in a slash, so "/media/u/STICK/" does not match a folder that merely
    // starts with the same letters, and the path falls to the start-up drive.
    EXPECT_EQ(manager.GetDriveIdForPath(u"/media/u/STICKER/a.mp3"), 1);
    manager.RemoveDrive(1, false);
    // With the "/" root gone no drive holds this path, and 0 stands for no drive.
    EXPECT_EQ(manager.GetDriveIdForPath(u"/media/u/STICKER/a.mp3"), 0);
    EXPECT_EQ(manager.GetDriveIdForPath(u"/home/u/a.mp3"), 0);

    // Songs made on a drive carry its id, and their records queue on it.
    CSongInfo* song = manager.GetOrCreateSongInfo(u"/media/u/STICK/x.mp3", false, true);
    ASSERT_NE(song, nullptr);
    // -3 in 16 unsigned bits is 65536 - 3 = 65533, or 0xFFFD.
    EXPECT_EQ(song->GetDriveId(), 0xFFFD);
    // (The drive's library folder cannot be made here, so the record stays queued.)
    EXPECT_EQ(stick->GetSongDatabaseJournal()->GetQueuedCount(), 1);

    // Removing the drive takes its songs; removing an id without a container does too.
    manager.RemoveDrive(-3, false);
    EXPECT_EQ(manager.FindSongInfo(u"/media/u/STICK/x.mp3"), nullptr);
    SongPool pool;
    manager.InsertSong(pool.Make(u"/other/y.mp3", 9), false);
    manager.RemoveDrive(9, false);
    EXPECT_EQ(manager.FindSongInfo(u"/other/y.mp3"), nullptr);
}

// Puts the replacement in the old song's place, as the lists' owners do.
struct ReplaceListener : CMessageReceiver {
    CArraySongList* list = nullptr;
    bool Receive(int message, intptr_t value, void*) override
    {
        // For kReplaceSong the value is the address of two song pointers, the old song first and
        // its replacement second. They are read only after the message has been checked, since
        // another message's value need not be such an address.
        auto** pair = reinterpret_cast<CSongInfo**>(value);
        return message == kReplaceSong && list->ReplaceSong(pair[0], pair[1]);
    }
};

TEST_F(DatabaseManagerTest, ReplaceSongMovesTheLibraryDataToTheNewFile)
{
    CSongInfo* old = manager.GetOrCreateSongInfo(u"/m/lost.mp3", false, false);
    old->SetDateAdded(12345);
    CArraySongList crate;
    crate.AddSong(old, true);
    ReplaceListener listener;
    listener.list = &crate;
    dispatcher.Register(kReplaceSong, &listener);
    // No song can be made from a .txt path, so the call fails and leaves the old song usable for
    // the next attempt.
    EXPECT_FALSE(manager.ReplaceSong(old, u"/m/found.txt"));
    EXPECT_TRUE(manager.ReplaceSong(old, u"/m/found.mp3"));
    // The listener is a local, so it leaves the dispatcher before it goes out of scope.
    dispatcher.Unregister(kReplaceSong, &listener);
    CSongInfo* found = manager.FindSongInfo(u"/m/found.mp3");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetDateAdded(), 12345);
    EXPECT_EQ(manager.FindSongInfo(u"/m/lost.mp3"), nullptr);
    EXPECT_EQ(crate.First(), found);
    // A count of one shows that the new song took the old one's place and was not added beside it.
    EXPECT_EQ(crate.GetCount(), 1);
}

}  // namespace
