#include "tests/support/null_hooks.h"
#include "library/directory_reader.h"
#include "bus/app_hooks.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/foundation_hooks.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/smart_crate.h"
#include "metadata/song_info.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::u16string U16(const std::string& text)
{
    CWideString wide(text.c_str());
    return std::u16string(wide.GetString());
}

std::string U8(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    std::string out(utf8);
    delete[] utf8;
    return out;
}

struct CrateRecorder : CNullLibraryHooks {
    std::vector<std::pair<std::string, std::string>> added;
    bool AddSongToCrate(const CWideString& name, CSongInfo* song) override
    {
        added.push_back({U8(name.GetString()), U8(song->GetPath())});
        return true;
    }
};

class DirectoryReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        top = temp / "Music";
        for (const char* folder : {"", "/A", "/A/sub", "/B", "/.hidden"})
            mkdir((top + folder).c_str(), 0700);
        for (const char* file : {"/A/x.mp3", "/A/sub/y.mp3", "/B/z.wav", "/.hidden/h.mp3", "/.h.mp3", "/notes.txt"})
            WriteTextFile(top + file, "data");
        // A loop back to the top, a link to a file, and a FIFO with an audio name.
        symlink(top.c_str(), (top + "/A/loop").c_str());
        symlink((top + "/A/x.mp3").c_str(), (top + "/link.mp3").c_str());
        mkfifo((top + "/B/pipe.mp3").c_str(), 0600);
    }
    void TearDown() override { gMessageDispatcher = saved; }
    std::vector<std::string> SongsInOrder()
    {
        std::vector<std::string> paths;
        manager.LockSongDatabase();
        for (CSongInfo* song = manager.FirstSong(); song; song = manager.NextSong())
            paths.push_back(U8(song->GetPath()).substr(top.size()));
        manager.UnlockSongDatabase();
        return paths;
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
    std::string top;
};

TEST_F(DirectoryReaderTest, AFolderTreeIsWalkedDepthFirstAndEndsOnLoopsAndPipes)
{
    CDirectoryReaderManager* reader = manager.GetDirectoryReader();
    manager.QueueDirectoryScan(U16(top + "/").c_str(), nullptr, false);
    EXPECT_EQ(U8(reader->GetName()), "Scanning: " + top);
    EXPECT_GT(reader->GetPriority(1000), 0.0f);

    // Nothing enters the database while a scan is pending.
    int runs = 0;
    while (reader->GetScanCount() > 0 && runs < 10000) {
        reader->CDirectoryReaderManager::Run();
        ++runs;
        if (reader->GetScanCount() > 0) {
            ASSERT_EQ(manager.GetSongDatabase()->GetCount(), 0);
        }
    }
    reader->RunToEnd();
    EXPECT_EQ(reader->GetName(), nullptr);
    EXPECT_EQ(reader->GetPriority(1000), 0.0f);

    std::vector<std::string> songs = SongsInOrder();
    std::vector<std::string> sorted = songs;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"/A/sub/y.mp3", "/A/x.mp3", "/B/z.wav", "/link.mp3"}));
    // Everything under A is found together (A is walked whole before the walk of the top goes on).
    auto x = std::find(songs.begin(), songs.end(), "/A/x.mp3");
    auto y = std::find(songs.begin(), songs.end(), "/A/sub/y.mp3");
    EXPECT_EQ(std::abs(int(x - y)), 1);
    for (const std::string& song : songs) {
        CSongInfo* stored = manager.FindSongInfo(U16(top + song).c_str());
        ASSERT_NE(stored, nullptr);
        EXPECT_TRUE(stored->IsInLibrary());
    }
    // The new songs wait for their tags.
    EXPECT_EQ(manager.GetSongDatabase()->GetQueuedTagReadCount(), 4);
}

// A read of a folder removes the rewrite copies that killed tag writes left in it, and only those: a
// copy a writer holds (locked), a fresh empty one and other hidden files stay.
TEST_F(DirectoryReaderTest, AFolderReadRemovesRewriteCopiesNoWriterHolds)
{
    const std::string stale = top + "/A/.x.mp3.nuvio-rewrite", held = top + "/B/.z.wav.nuvio-rewrite",
                      empty = top + "/A/sub/.y.mp3.nuvio-rewrite", other = top + "/A/.x.mp3.nuvio-rewrite.keep";
    for (const std::string& path : {stale, held, other})
        WriteTextFile(path, "half a song");
    WriteTextFile(empty, "");
    const int writer = open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
    manager.QueueDirectoryScan(U16(top + "/").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(held));
    EXPECT_TRUE(std::filesystem::exists(empty));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(top + "/.h.mp3"));
    close(writer);
    // Once the writer is gone its copy goes with the next read.
    manager.QueueDirectoryScan(U16(top + "/").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_FALSE(std::filesystem::exists(held));
}

// Names that are not UTF-8: an audio file or a folder of such a name is refused by name (its bad
// bytes escaped) on the status bar and in the import log; other files stay silent.
TEST_F(DirectoryReaderTest, NamesThatAreNotUtf8AreRefusedByName)
{
    CStatusTextAppHooks status;
    temp.UseAsHome();
    InitSupportFolder();
    SetAppHooks(&status);
    const std::string odd = temp / "Odd";
    mkdir(odd.c_str(), 0700);
    mkdir((odd + "/Dir\xFF").c_str(), 0700);
    for (const char* file : {"/bad\xE9.mp3", "/bad\xE9.txt", "/caf\xC3\xA9.mp3", "/Dir\xFF/in.mp3", "/cut\xE2\x82.wav"})
        WriteTextFile(odd + file, "data");
    manager.QueueDirectoryScan(U16(odd + "/").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    SetAppHooks(nullptr);

    std::vector<std::string> songs;
    manager.LockSongDatabase();
    for (CSongInfo* song = manager.FirstSong(); song; song = manager.NextSong())
        songs.push_back(U8(song->GetPath()));
    manager.UnlockSongDatabase();
    EXPECT_EQ(songs, std::vector<std::string>{odd + "/caf\xC3\xA9.mp3"});
    const std::vector<std::string> refused = {odd + "/bad\\xE9.mp3", odd + "/Dir\\xFF", odd + "/cut\\xE2\\x82.wav"};
    const std::string log = ReadTextFile(temp / "home/Music/_Vorlan_/Import.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_EQ(status.texts.size(), 3u);
    for (const std::string& name : refused) {
        const std::string line = "Not imported, its name is not valid UTF-8: " + name;
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
        EXPECT_NE(std::find(status.texts.begin(), status.texts.end(), U16(line)), status.texts.end()) << line;
    }
}

// Every entry a scan does not take, that is not plainly something other than music, is named in the
// import log and on the status bar with its reason: a named pipe with an audio name (never opened, so
// the scan does not wait on it), a loop of links, random bytes with a video name, a folder that cannot
// be read. A text file beside the songs stays silent.
TEST_F(DirectoryReaderTest, EveryRefusalIsLoggedWithItsReason)
{
    CStatusTextAppHooks status;
    temp.UseAsHome();
    InitSupportFolder();
    const std::string odd = temp / "Odd";
    mkdir(odd.c_str(), 0700);
    ASSERT_EQ(mkfifo((odd + "/x.mp3").c_str(), 0600), 0);
    ASSERT_EQ(symlink((odd + "/loop.mp3").c_str(), (odd + "/loop.mp3").c_str()), 0);
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise.push_back(char((i * 7919 + 13) % 251));
    WriteTextFile(odd + "/noise.mp4", noise);
    WriteTextFile(odd + "/notes.txt", "not music");
    WriteTextFile(odd + "/song.mp3", "data");
    struct Case {
        std::string entry;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"/x.mp3", "it is a named pipe"},
        {"/loop.mp3", "its link cannot be followed (" + std::string(strerror(ELOOP)) + ")"},
        {"/noise.mp4", "its contents are no audio this program can read"},
    };
    // Permissions do not hold root back: the unreadable folder is a case only for another user.
    if (geteuid() != 0) {
        mkdir((odd + "/Locked").c_str(), 0000);
        cases.push_back({"/Locked", "the folder cannot be read (" + std::string(strerror(EACCES)) + ")"});
    }
    SetAppHooks(&status);
    manager.QueueDirectoryScan(U16(odd + "/").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    SetAppHooks(nullptr);
    chmod((odd + "/Locked").c_str(), 0700);

    std::vector<std::string> songs;
    manager.LockSongDatabase();
    for (CSongInfo* song = manager.FirstSong(); song; song = manager.NextSong())
        songs.push_back(U8(song->GetPath()));
    manager.UnlockSongDatabase();
    EXPECT_EQ(songs, std::vector<std::string>{odd + "/song.mp3"});
    const std::string log = ReadTextFile(temp / "home/Music/_Vorlan_/Import.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), int(cases.size())) << log;
    for (const Case& c : cases) {
        const std::string line = "Not imported, " + c.reason + ": " + odd + c.entry;
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << "\n" << log;
        EXPECT_NE(std::find(status.texts.begin(), status.texts.end(), U16(line)), status.texts.end()) << line;
    }
}

TEST_F(DirectoryReaderTest, SongsGoToTheScansCrateAndKnownSongsAreNotMadeAgain)
{
    CrateRecorder crates;
    ScopedLibraryHooks installed(&crates);
    CSongInfo* known = manager.GetOrCreateSongInfo(U16(top + "/B/z.wav").c_str(), false, false);
    ASSERT_NE(known, nullptr);
    struct Recorder : CMessageReceiver {
        std::vector<int> seen;
        bool Receive(int message, intptr_t, void*) override
        {
            seen.push_back(message);
            return false;
        }
    } recorder;
    dispatcher.Register(kChangedCrates, &recorder);
    dispatcher.Register(kReorderedCrates, &recorder);

    EXPECT_FALSE(manager.GetDirectoryReader()->GetCurrentScan());
    manager.QueueDirectoryScan(U16(top + "/A").c_str(), nullptr, false);
    manager.QueueDirectoryScan(U16(top + "/B").c_str(), u"Set", false);
    // The newest scan is at the head.
    auto current = manager.GetDirectoryReader()->GetCurrentScan();
    ASSERT_TRUE(current);
    EXPECT_EQ(std::u16string(current->path.GetString()), U16(top + "/B"));
    EXPECT_EQ(std::u16string(current->crateName.GetString()), u"Set");
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_FALSE(manager.GetDirectoryReader()->GetCurrentScan());
    EXPECT_EQ(manager.FindSongInfo(U16(top + "/B/z.wav").c_str()), known);
    ASSERT_EQ(crates.added.size(), 1u);
    EXPECT_EQ(crates.added[0], (std::pair<std::string, std::string>{"Set", top + "/B/z.wav"}));
    dispatcher.DeliverPosted();
    EXPECT_EQ(recorder.seen, (std::vector<int>{kChangedCrates, kReorderedCrates}));

    // Without a crate nothing is announced.
    recorder.seen.clear();
    manager.QueueDirectoryScan(U16(top + "/A").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    dispatcher.DeliverPosted();
    EXPECT_TRUE(recorder.seen.empty());
    EXPECT_EQ(crates.added.size(), 1u);

    // A folder that cannot be listed finishes at once.
    manager.QueueDirectoryScan(U16(top + "/missing").c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_EQ(manager.GetScanCount(), 0);
}

// Each scan fills its own crate, even where its folder lies inside another scan's folder: a folder
// dropped to become a crate and then its parent dropped to become another both end up full.
TEST_F(DirectoryReaderTest, EachScanFillsItsCrateWhereFoldersOverlap)
{
    CrateRecorder crates;
    ScopedLibraryHooks installed(&crates);
    manager.QueueDirectoryScan(U16(top + "/A").c_str(), u"A", false);
    manager.QueueDirectoryScan(U16(top).c_str(), u"Music", false);
    manager.GetDirectoryReader()->RunToEnd();
    std::vector<std::pair<std::string, std::string>> added = crates.added;
    std::sort(added.begin(), added.end());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"A", top + "/A/sub/y.mp3"}, {"A", top + "/A/x.mp3"},     {"Music", top + "/A/sub/y.mp3"},
        {"Music", top + "/A/x.mp3"}, {"Music", top + "/B/z.wav"}, {"Music", top + "/link.mp3"},
    };
    EXPECT_EQ(added, expected);
}

// The folder the user names may be a link to a folder (a music folder kept on another disk); the
// links inside it are still not followed.
TEST_F(DirectoryReaderTest, ANamedFolderThatIsALinkIsWalked)
{
    const std::string linked = temp / "Linked";
    ASSERT_EQ(symlink((top + "/A").c_str(), linked.c_str()), 0);
    manager.QueueDirectoryScan(U16(linked).c_str(), nullptr, false);
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_NE(manager.FindSongInfo(U16(linked + "/x.mp3").c_str()), nullptr);
    EXPECT_NE(manager.FindSongInfo(U16(linked + "/sub/y.mp3").c_str()), nullptr);
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), 2);
}

// The root folder's entries are joined to it with one separator, as everywhere else.
TEST_F(DirectoryReaderTest, EntriesOfTheRootFolderHaveOneSeparator)
{
    CDirectoryReaderManager* reader = manager.GetDirectoryReader();
    CDirectoryReader root(reader, WStrDup(u"/"), CWideString(), false, 0, 0);
    for (int step = 0; step < 100000 && !root.IsFinished(); ++step)
        root.Run();
    ASSERT_TRUE(root.IsFinished());
    // The last sub-folder the walk of "/" handed on is the scan at the head.
    std::optional<CDirectoryReaderManager::CPendingScan> sub = reader->GetCurrentScan();
    ASSERT_TRUE(sub.has_value()) << "no folder at the root on the root's file system";
    const std::string path = U8(sub->path.GetString());
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path[1], '/') << path;
}

// A scan asked for with the name of a smart crate (a folder dropped on a smart crate's list) adds its
// songs to the library only: a smart crate lists what its rules choose.
TEST_F(DirectoryReaderTest, ASmartCrateTakesNoScannedSongsDirectly)
{
    CCrateManager crates;
    crates.SetDatabaseManager(&manager);
    struct Hooks : CNullLibraryHooks {
        CCrateManager* crates = nullptr;
        bool AddSongToCrate(const CWideString& name, CSongInfo* song) override
        {
            return crates->AddSongToCrate(name, song);
        }
    } hooks;
    hooks.crates = &crates;
    ScopedLibraryHooks installed(&hooks);
    CSmartCrate* smart = crates.GetOrCreateSmartCrate(CWideString(u"Smart"));
    ASSERT_NE(smart, nullptr);
    manager.QueueDirectoryScan(U16(top + "/A").c_str(), u"Smart", false);
    manager.GetDirectoryReader()->RunToEnd();
    EXPECT_EQ(manager.GetSongDatabase()->GetCount(), 2);
    ASSERT_TRUE(smart->Lock());
    EXPECT_EQ(smart->GetCount(), 0);
    smart->Unlock();
}

}  // namespace
