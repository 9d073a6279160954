// Finding moved files again: the scores, and a search over a real folder tree (with a symbolic-link loop,
// a FIFO and a look-alike file) that relinks a missing song on the main thread and logs what it did.
#include "library/file_relocator.h"

#include "bus/message_dispatcher.h"
#include "foundation/support_folder.h"
#include "library/database_manager.h"
#include "library_test_support.h"
#include "metadata/entry_fields.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct Fields {
    std::u16string path, title, length, size;
};

CLibTestSong* Make(SongPool& pool, const Fields& fields)
{
    CLibTestSong* song = pool.Make(fields.path);
    if (!fields.title.empty())
        song->SetText(kFieldTitle, fields.title.c_str(), false);
    if (!fields.length.empty())
        song->SetText(kFieldLengthText, fields.length.c_str(), false);
    if (!fields.size.empty())
        song->SetText(kFieldSizeText, fields.size.c_str(), false);
    return song;
}

TEST(FileRelocatorScoreTest, ScoresAndTheFileNameRuleForRelinks)
{
    const Fields missing{u"/old/Parent/Album/track.mp3", u"Song", u"03:25", u"4.1 MB"};
    struct Case {
        Fields candidate;
        float score;
        bool namesMatch;
    } cases[] = {
        // Same name, same last folder under another parent, same title, other length and size.
        {{u"/new/Other/Album/track.mp3", u"Song", u"03:26", u"4.2 MB"}, 3.5f, true},
        // Only the title: counted twice once anything matched, but no relink without the file name.
        {{u"/x/other.mp3", u"Song", u"", u""}, 2.0f, false},
        // Only length and size.
        {{u"/x/other.mp3", u"", u"03:25", u"4.1 MB"}, 2.0f, false},
        // The file name in another case and nothing else.
        {{u"/x/TRACK.mp3", u"", u"", u""}, 0.75f, true},
        // Folders ignoring case: "/album" 0.25, then "/Parent/Album" does not match.
        {{u"/x/album/track.mp3", u"", u"", u""}, 1.25f, true},
        // The whole folder path matches at every level.
        {{u"/old/Parent/Album/track.mp3", u"", u"", u""}, 2.5f, true},
        // A title that differs only in case.
        {{u"/x/z.mp3", u"SONG", u"", u""}, 1.5f, false},
    };
    SongPool pool;
    CLibTestSong* lost = Make(pool, missing);
    for (const Case& c : cases) {
        CLibTestSong* candidate = Make(pool, c.candidate);
        std::string path(c.candidate.path.begin(), c.candidate.path.end());
        EXPECT_FLOAT_EQ(CFileRelocator::Score(lost, candidate), c.score) << path;
        EXPECT_EQ(CFileRelocator::FileNamesMatch(lost, candidate), c.namesMatch) << path;
    }
}

class FileRelocatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        home.UseAsHome();
        InitSupportFolder();
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
    }
    void TearDown() override
    {
        manager.Shutdown(false);
        gMessageDispatcher = saved;
    }

    void Sox(const std::string& path, double seconds, double frequency)
    {
        std::string command = "sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine " +
                              std::to_string(frequency) + " 2>&1";
        ASSERT_EQ(nuvio_test::Capture(command), "");
    }

    // Waits for the search's pass to end, then delivers what it posted, as the main loop would.
    bool Finish(CFileRelocator& relocator)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (relocator.IsRunning()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        relocator.Stop();
        dispatcher.DeliverPosted();
        return true;
    }

    std::string Log()
    {
        CWideString folder = GetSupportFolderPath();
        std::unique_ptr<char[]> utf8(folder.ToUTF8());
        return ReadTextFile(std::string(utf8.get()) + "/" + "RelocateLostFiles.log");
    }

    TempFolder home;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
};

TEST_F(FileRelocatorTest, RelinksAMovedFileFoundInATreeWithLoopsAndFifos)
{
    namespace fs = std::filesystem;
    const std::string old = home / "old/Album/song.wav";
    fs::create_directories(home / "old/Album");
    Sox(old, 0.5, 440);
    CSongInfo* song = manager.GetOrCreateSongInfo(CWideString(old.c_str()).GetString(), false, false);
    ASSERT_NE(song, nullptr);
    while (manager.ReadNextQueuedTags()) {
    }
    ASSERT_NE(song->GetText(kFieldLengthText), nullptr);

    // The file moves into a tree that also holds a copy under another name (same length and size), a
    // symbolic-link loop and a FIFO.
    fs::create_directories(home / "tree/New/Album");
    fs::create_directories(home / "tree/Other");
    const std::string moved = home / "tree/New/Album/song.wav";
    fs::rename(old, moved);
    fs::copy_file(moved, home / "tree/Other/copy.wav");
    fs::create_directory_symlink(home / "tree", home / "tree/New/loop");
    ASSERT_EQ(mkfifo((home / "tree/Other/pipe.wav").c_str(), 0600), 0);

    CFileRelocator relocator(&manager);
    relocator.SearchFolder(CWideString((home / "tree").c_str()).GetString());
    ASSERT_TRUE(Finish(relocator));

    EXPECT_EQ(manager.FindSongInfo(CWideString(old.c_str()).GetString()), nullptr);
    EXPECT_NE(manager.FindSongInfo(CWideString(moved.c_str()).GetString()), nullptr);
    std::string log = Log();
    EXPECT_NE(log.find("Scanning File: " + moved + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Scanning File: " + (home / "tree/Other/copy.wav") + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Replacing: " + old + " With: " + moved + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("pipe.wav"), std::string::npos) << log;
    EXPECT_EQ(log.find("/loop/"), std::string::npos) << log;
}

TEST_F(FileRelocatorTest, ALookAlikeWithAnotherNameIsNotLinked)
{
    namespace fs = std::filesystem;
    const std::string old = home / "old/gone.wav";
    fs::create_directories(home / "old");
    fs::create_directories(home / "tree");
    Sox(old, 0.3, 880);
    CSongInfo* song = manager.GetOrCreateSongInfo(CWideString(old.c_str()).GetString(), false, false);
    ASSERT_NE(song, nullptr);
    while (manager.ReadNextQueuedTags()) {
    }
    fs::rename(old, home / "tree/renamed.wav");

    CFileRelocator relocator(&manager);
    relocator.SearchFolder(CWideString((home / "tree").c_str()).GetString());
    ASSERT_TRUE(Finish(relocator));
    EXPECT_EQ(manager.FindSongInfo(CWideString(old.c_str()).GetString()), song);
    EXPECT_EQ(Log().find("Replacing:"), std::string::npos);
}

// One found file takes the place of one missing song only: two lost songs of the same name, one file
// found. The song whose folders suit it best is relinked; the other stays as it was, and a song the
// library gets for that path before the relink is applied is not written over either.
TEST_F(FileRelocatorTest, OneFoundFileReplacesOneMissingSongOnly)
{
    namespace fs = std::filesystem;
    fs::create_directories(home / "old/Live");
    fs::create_directories(home / "old/Studio");
    fs::create_directories(home / "tree/Studio");
    const std::string live = home / "old/Live/take.wav";
    const std::string studio = home / "old/Studio/take.wav";
    Sox(live, 0.3, 440);
    fs::copy_file(live, studio);
    CSongInfo* liveSong = manager.GetOrCreateSongInfo(CWideString(live.c_str()).GetString(), false, false);
    CSongInfo* studioSong = manager.GetOrCreateSongInfo(CWideString(studio.c_str()).GetString(), false, false);
    ASSERT_NE(liveSong, nullptr);
    ASSERT_NE(studioSong, nullptr);
    while (manager.ReadNextQueuedTags()) {
    }
    const std::string found = home / "tree/Studio/take.wav";
    fs::rename(studio, found);
    fs::remove(live);

    CFileRelocator relocator(&manager);
    relocator.SearchFolder(CWideString((home / "tree").c_str()).GetString());
    ASSERT_TRUE(Finish(relocator));
    EXPECT_EQ(manager.FindSongInfo(CWideString(live.c_str()).GetString()), liveSong);
    EXPECT_EQ(manager.FindSongInfo(CWideString(studio.c_str()).GetString()), nullptr);
    CSongInfo* relinked = manager.FindSongInfo(CWideString(found.c_str()).GetString());
    ASSERT_NE(relinked, nullptr);
    std::string log = Log();
    EXPECT_NE(log.find("Replacing: " + studio + " With: " + found + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Replacing: " + live), std::string::npos) << log;

    // A copy turns up elsewhere for the song still lost, and the library gets a song of its own for
    // that copy before the relink the pass found is applied: that song is not written over.
    fs::create_directories(home / "tree2");
    const std::string again = home / "tree2/take.wav";
    fs::copy_file(found, again);
    CFileRelocator second(&manager);
    second.SearchFolder(CWideString((home / "tree2").c_str()).GetString());
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (second.IsRunning() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(second.IsRunning());
    CSongInfo* added = manager.GetOrCreateSongInfo(CWideString(again.c_str()).GetString(), false, false);
    ASSERT_NE(added, nullptr);
    added->SetText(kFieldTitle, u"Mine", false);
    second.Stop();
    dispatcher.DeliverPosted();
    EXPECT_EQ(manager.FindSongInfo(CWideString(again.c_str()).GetString()), added);
    EXPECT_EQ(CWideString(added->GetText(kFieldTitle)), CWideString(u"Mine"));
    EXPECT_EQ(manager.FindSongInfo(CWideString(live.c_str()).GetString()), liveSong);
}

// The folder the user names for the search may be a link to a folder (music kept on another disk).
TEST_F(FileRelocatorTest, AFolderNamedThroughALinkIsSearched)
{
    namespace fs = std::filesystem;
    const std::string old = home / "old/Album/song.wav";
    fs::create_directories(home / "old/Album");
    fs::create_directories(home / "disk/Album");
    Sox(old, 0.3, 440);
    CSongInfo* song = manager.GetOrCreateSongInfo(CWideString(old.c_str()).GetString(), false, false);
    ASSERT_NE(song, nullptr);
    while (manager.ReadNextQueuedTags()) {
    }
    ASSERT_EQ(manager.FindSongInfo(CWideString(old.c_str()).GetString()), song);
    fs::rename(old, home / "disk/Album/song.wav");
    fs::create_directory_symlink(home / "disk", home / "Linked");

    CFileRelocator relocator(&manager);
    relocator.SearchFolder(CWideString((home / "Linked").c_str()).GetString());
    ASSERT_TRUE(Finish(relocator));
    const std::string moved = home / "Linked/Album/song.wav";
    EXPECT_EQ(manager.FindSongInfo(CWideString(old.c_str()).GetString()), nullptr);
    EXPECT_NE(manager.FindSongInfo(CWideString(moved.c_str()).GetString()), nullptr);
    EXPECT_NE(Log().find("Replacing: " + old + " With: " + moved + "\n"), std::string::npos) << Log();
}

}  // namespace
