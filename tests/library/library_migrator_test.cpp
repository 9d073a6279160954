// Migrating a small library to another folder: a crate tree moved (files, crate places and the songs'
// library data all follow; the emptied folders go), a folder copied (the originals stay, each copy takes
// the old song's place in its lists, a file the library does not know is copied too), and a queue that
// is cancelled or holds an iTunes song.
#include "library/library_migrator.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/support_folder.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/song_entry.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Widens byte by byte, so only ASCII comes through right: an accent in UTF-8 would become two
// wrong units. Paths given to it must therefore be plain ASCII.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string U8(const char16_t* text)
{
    // The reverse, one char for each unit, again for ASCII only. Null gives an empty string.
    return text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "";
}

// Keeps the messages in order of arrival, so that Last can look for the newest one from the back.
struct Heard : CMessageReceiver {
    bool Receive(int message, intptr_t value, void*) override
    {
        messages.emplace_back(message, value);
        return false;
    }
    std::vector<std::pair<int, intptr_t>> messages;
};

class LibraryMigratorTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The temporary home has to be in place before the support folder is set up.
        home.UseAsHome();
        InitSupportFolder();
        saved = gMessageDispatcher;
        // The global dispatcher is swapped before the crate manager and the migrator are built, so
        // that whatever they send through it reaches this fixture.
        gMessageDispatcher = &dispatcher;
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(&manager);
        migrator = std::make_unique<CLibraryMigrator>(&manager, crates.get());
        for (int id : {int(kLibraryMigratorPopup), int(kShowLibraryMigratorRow)})
            dispatcher.Register(id, &heard);
    }
    // Takes down in the reverse order of SetUp: the migrator was given pointers to both managers
    // and goes first, the crate manager goes before the database shuts down, and the global
    // dispatcher is put back last, so that it stays valid throughout.
    void TearDown() override
    {
        migrator.reset();
        for (int id : {int(kLibraryMigratorPopup), int(kShowLibraryMigratorRow)})
            dispatcher.Unregister(id, &heard);
        crates.reset();
        manager.Shutdown(false);
        gMessageDispatcher = saved;
    }

    // A song of the library made from a real file, with a comment of its own (library data only).
    CSongInfo* Song(const std::string& path, const char16_t* comment)
    {
        fs::create_directories(fs::path(path).parent_path());
        // The 2>&1 brings sox's errors into the captured text, so an empty result means that the
        // file was written without complaint. The path stands in single quotes and must not
        // contain one.
        EXPECT_EQ(nuvio_test::Capture("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.3 sine 440 2>&1"), "");
        CSongInfo* song = manager.GetOrCreateSongInfo(U16(path).c_str(), false, false);
        EXPECT_NE(song, nullptr);
        // Empties the tag queue before the comment is set, so that a later read in Answer does not
        // find this song still waiting.
        while (manager.ReadNextQueuedTags()) {
        }
        song->SetText(kFieldComment, comment, false);
        return song;
    }
    CCrate* Crate(const char16_t* name, const std::vector<CSongInfo*>& songs)
    {
        // A name used twice gives the same crate. In a name "%%" divides parent from child:
        // "Set%%Deep" is the crate Deep inside Set.
        CCrate* crate = crates->GetOrCreateCrate(CWideString(name));
        for (CSongInfo* song : songs)
            crate->AddSong(song, false);
        return crate;
    }
    std::vector<std::string> Paths(CCrate* crate)
    {
        // Collected in list order, so comparing the whole vector checks the places and the number
        // of entries as well as the paths.
        std::vector<std::string> paths;
        for (int i = 0; i < crate->GetCount(); ++i)
            paths.push_back(U8(crate->EntryAt(i)->GetSong()->GetPath()));
        return paths;
    }
    std::string Comment(const std::string& path)
    {
        CSongInfo* song = manager.FindSongInfo(U16(path).c_str());
        // A missing song gets a text of its own, so that it cannot pass for a song with an empty
        // comment.
        return song ? U8(song->GetText(kFieldComment)) : "(no song)";
    }
    // Answers the popup as the user would and runs the main loop until the migration has finished.
    bool Answer(int message, intptr_t value)
    {
        // The end of queuing comes first, as it brings up the popup that the next message answers.
        migrator->Receive(kLibraryMigratorFinishedAddtoQueue, 0, nullptr);
        migrator->Receive(message, value, nullptr);
        // A migration that hangs makes Answer return false after 60 seconds, which fails the
        // caller's ASSERT_TRUE instead of blocking the whole run.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (migrator->IsRunning()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            // Posted messages are handed out here, on the test's own thread. The short sleep after
            // it keeps the wait from using a full core.
            dispatcher.DeliverPosted();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The new files' tags are read afterwards, as the library's tag reader would.
        while (manager.ReadNextQueuedTags()) {
        }
        return true;
    }
    intptr_t Last(int message)
    {
        for (auto it = heard.messages.rbegin(); it != heard.messages.rend(); ++it)
            if (it->first == message)
                return it->second;
        // Stands for "never heard"; the values the tests expect are 0 and 1, so the two cannot be
        // confused.
        return -1;
    }

    // Declared first and so destroyed last, after the managers that may still use files under it.
    TempFolder home;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    CDatabaseManager manager;
    std::unique_ptr<CCrateManager> crates;
    std::unique_ptr<CLibraryMigrator> migrator;
    Heard heard;
};

TEST_F(LibraryMigratorTest, AMovedCrateTreeKeepsItsSongsTheirDataAndTheirPlaces)
{
    const std::string old = home / "old", usb = home / "usb/Set";
    CSongInfo* a = Song(old + "/House/a.wav", u"opener");
    CSongInfo* b = Song(old + "/House/b.wav", u"peak");
    CSongInfo* c = Song(old + "/Deep/c.wav", u"closer");
    // Neither the order of creation nor that of the alphabet, so a migration that sorted the songs
    // would show.
    CCrate* set = Crate(u"Set", {b, a});
    CCrate* deep = Crate(u"Set%%Deep", {c});
    CCrate* other = Crate(u"Other", {a, c});

    migrator->QueueCrate(U16(usb), set);
    // Two songs of Set and one of its subcrate Deep. The crate Other is not queued, and its
    // sharing of a and c adds nothing.
    ASSERT_EQ(migrator->GetQueuedCount(), 3);
    ASSERT_TRUE(Answer(kLibraryMigratorPopupMove, 0));
    EXPECT_EQ(Last(kLibraryMigratorPopup), 0) << "no iTunes song: Move may be chosen";
    EXPECT_EQ(Last(kShowLibraryMigratorRow), 0) << "the row goes when the migration ends";

    // The new layout follows the crates and not the old folders: songs of Set land right in the
    // chosen folder, without "House", and those of the subcrate in "Deep".
    for (const char* file : {"/a.wav", "/b.wav", "/Deep/c.wav"})
        EXPECT_TRUE(fs::is_regular_file(usb + file)) << file;
    EXPECT_FALSE(fs::exists(old + "/House")) << "a move leaves no emptied folder behind";
    EXPECT_FALSE(fs::exists(old + "/Deep"));
    EXPECT_EQ(Paths(set), (std::vector<std::string>{usb + "/b.wav", usb + "/a.wav"})) << "order kept";
    EXPECT_EQ(Paths(deep), (std::vector<std::string>{usb + "/Deep/c.wav"}));
    EXPECT_EQ(Paths(other), (std::vector<std::string>{usb + "/a.wav", usb + "/Deep/c.wav"}))
        << "every list follows the moved songs";
    EXPECT_EQ(Comment(usb + "/a.wav"), "opener");
    EXPECT_EQ(Comment(usb + "/b.wav"), "peak");
    EXPECT_EQ(Comment(usb + "/Deep/c.wav"), "closer");
    EXPECT_EQ(manager.FindSongInfo(U16(old + "/House/a.wav").c_str()), nullptr) << "the old entry is gone";
}

TEST_F(LibraryMigratorTest, ACopiedFolderKeepsTheOriginalsAndPutsEachCopyAtItsSongsPlace)
{
    const std::string music = home / "music", usb = home / "usb/music";
    // The songs before and after a.wav lie outside the queued folder; they show exactly where in
    // the list the copy goes.
    CSongInfo* first = Song(home / "elsewhere/first.wav", u"");
    CSongInfo* a = Song(music + "/a.wav", u"opener");
    CSongInfo* last = Song(home / "elsewhere/last.wav", u"");
    CCrate* crate = Crate(u"Gig", {first, a, last});
    fs::create_directories(music + "/Notes");
    std::ofstream(music + "/Notes/setlist.txt") << "a then b\n";

    migrator->QueueFolder(U16(usb), U16(music));
    // a.wav and Notes/setlist.txt; the folder Notes itself is not counted.
    ASSERT_EQ(migrator->GetQueuedCount(), 2);
    ASSERT_TRUE(Answer(kLibraryMigratorPopupCopy, 0));

    EXPECT_TRUE(fs::is_regular_file(music + "/a.wav")) << "a copy keeps the original";
    EXPECT_TRUE(fs::is_regular_file(usb + "/a.wav"));
    EXPECT_TRUE(fs::is_regular_file(usb + "/Notes/setlist.txt")) << "files the library does not know go too";
    EXPECT_EQ(Comment(music + "/a.wav"), "opener");
    EXPECT_EQ(Comment(usb + "/a.wav"), "opener") << "the copy has the song's library data";
    // With the value 0 the copy goes in just ahead of its original, so three entries become four.
    EXPECT_EQ(Paths(crate), (std::vector<std::string>{home / "elsewhere/first.wav", usb + "/a.wav", music + "/a.wav",
                                                      home / "elsewhere/last.wav"}));
}

TEST_F(LibraryMigratorTest, ACopyThatUpdatesReferencesRelinksAndKeepsTheFile)
{
    const std::string music = home / "music", usb = home / "usb";
    CSongInfo* a = Song(music + "/a.wav", u"opener");
    CCrate* crate = Crate(u"Gig", {a});
    migrator->QueueSong(U16(usb + "/a.wav"), a);
    // This source is never created. The queue must still run to its end and carry the other song
    // over.
    migrator->QueueFile(U16(usb + "/missing.wav"), U16(music + "/missing.wav"));
    // The value 1 makes the copy replace the original in the lists: the crate keeps one entry,
    // while the old file stays on disk.
    ASSERT_TRUE(Answer(kLibraryMigratorPopupCopy, 1));
    EXPECT_TRUE(fs::is_regular_file(music + "/a.wav"));
    EXPECT_EQ(Paths(crate), (std::vector<std::string>{usb + "/a.wav"}));
    EXPECT_EQ(Comment(usb + "/a.wav"), "opener");
    EXPECT_FALSE(fs::exists(usb + "/missing.wav")) << "a file that cannot be read is left out";
}

// A destination that is the source under another name (through a linked folder, or with a doubled
// "/") is the file itself: a move leaves it where it is instead of deleting it.
TEST_F(LibraryMigratorTest, AMoveOntoTheSameFileKeepsIt)
{
    const std::string music = home / "music", linked = home / "linked";
    CSongInfo* a = Song(music + "/a.wav", u"opener");
    CSongInfo* b = Song(music + "/b.wav", u"peak");
    CCrate* crate = Crate(u"Gig", {a, b});
    // linked/a.wav and music/a.wav differ as text but are one file, so comparing the paths as
    // strings would not reveal it.
    fs::create_directory_symlink(music, linked);
    // Serves for both songs, as Song makes each with the same length and format.
    const auto before = fs::file_size(music + "/a.wav");
    migrator->QueueSong(U16(linked + "/a.wav"), a);
    migrator->QueueSong(U16(music + "//b.wav"), b);
    ASSERT_TRUE(Answer(kLibraryMigratorPopupMove, 0));
    for (const char* file : {"/a.wav", "/b.wav"}) {
        ASSERT_TRUE(fs::is_regular_file(music + file)) << file;
        EXPECT_EQ(fs::file_size(music + file), before) << file;
    }
    EXPECT_EQ(Paths(crate), (std::vector<std::string>{music + "/a.wav", music + "/b.wav"}));
    EXPECT_EQ(Comment(music + "/a.wav"), "opener");
}

// A destination file that is there already (another file of the user, or a song of the same name
// from another folder of the same crate) is never written over: that item stays where it is.
TEST_F(LibraryMigratorTest, AMoveNeverWritesOverAFileAtItsDestination)
{
    const std::string old = home / "old", usb = home / "usb";
    CSongInfo* first = Song(old + "/A/x.wav", u"first");
    CSongInfo* second = Song(old + "/B/x.wav", u"second");
    // Writes the second file again at twice the length (0.6 instead of 0.3 seconds), so that its
    // size tells the two x.wav files apart.
    EXPECT_EQ(nuvio_test::Capture("sox -n -r 44100 -c 2 -b 16 '" + old + "/B/x.wav' synth 0.6 sine 220 2>&1"), "");
    CSongInfo* third = Song(old + "/y.wav", u"third");
    fs::create_directories(usb);
    std::ofstream(usb + "/y.wav") << "keep me";
    const auto firstSize = fs::file_size(old + "/A/x.wav"), secondSize = fs::file_size(old + "/B/x.wav");
    CCrate* crate = Crate(u"Gig", {first, second, third});
    // Both songs aim at usb/x.wav. The first takes the name, and the second then finds it in use.
    migrator->QueueSong(U16(usb + "/x.wav"), first);
    migrator->QueueSong(U16(usb + "/x.wav"), second);
    migrator->QueueSong(U16(usb + "/y.wav"), third);
    ASSERT_TRUE(Answer(kLibraryMigratorPopupMove, 0));
    // "keep me" is 7 bytes long; any other size would mean that the song was written over it.
    EXPECT_EQ(fs::file_size(usb + "/y.wav"), 7u) << "the user's file is kept";
    EXPECT_TRUE(fs::is_regular_file(old + "/y.wav"));
    ASSERT_TRUE(fs::is_regular_file(usb + "/x.wav"));
    EXPECT_EQ(fs::file_size(usb + "/x.wav"), firstSize);
    ASSERT_TRUE(fs::is_regular_file(old + "/B/x.wav")) << "the second x.wav stays where it was";
    EXPECT_EQ(fs::file_size(old + "/B/x.wav"), secondSize);
    // Only the song that really moved has a new path; the two that stayed behind keep their old
    // ones, and the order is unchanged.
    EXPECT_EQ(Paths(crate), (std::vector<std::string>{usb + "/x.wav", old + "/B/x.wav", old + "/y.wav"}));
    EXPECT_EQ(Comment(old + "/B/x.wav"), "second");
}

// A subcrate's name becomes one folder right under its parent's folder, whatever it holds: a name
// like "..", "." or one with "/" is written as a plain folder name and never leads out of the folder
// the user chose; an ordinary name (accents too) stays as it is.
TEST_F(LibraryMigratorTest, EverySubcrateNameStaysOneFolderInsideTheChosenFolder)
{
    const std::string old = home / "old", usb = home / "usb/Set";
    struct Case {
        const char16_t* name;
        const char* file;
    };
    const Case cases[] = {{u".", "dot.wav"},
                          {u"..", "up.wav"},
                          {u"a/b", "slash.wav"},
                          {u"../x", "upslash.wav"},
                          {u"Caf\u00e9", "plain.wav"}};
    // The parent holds no songs, so each copy must come from a subcrate and lie exactly one folder
    // below usb.
    CCrate* set = Crate(u"Set", {});
    for (const Case& c : cases)
        Crate((u"Set%%" + std::u16string(c.name)).c_str(), {Song(old + "/" + c.file, u"")});

    migrator->QueueCrate(U16(usb), set);
    ASSERT_TRUE(Answer(kLibraryMigratorPopupCopy, 0));

    std::vector<fs::path> copies;
    // Searches from one level above the chosen folder, so that a copy that climbed out of it is
    // found too.
    for (const auto& entry : fs::recursive_directory_iterator(home / "usb"))
        if (entry.is_regular_file())
            copies.push_back(entry.path());
    EXPECT_EQ(copies.size(), std::size(cases));
    for (const fs::path& copy : copies) {
        // Joined as they stand, the odd names would fail here: ".." would put up.wav into
        // home/usb, whose grandparent is home, and "a/b" would put slash.wav two folders deep,
        // with the grandparent Set/a.
        EXPECT_EQ(copy.parent_path().parent_path(), fs::path(usb)) << copy;
        const std::string folder = copy.parent_path().filename().string();
        EXPECT_TRUE(folder != "." && folder != "..") << copy;
    }
    // The bytes C3 A9 are the UTF-8 form of the U+00E9 in the crate's name.
    EXPECT_TRUE(fs::is_regular_file(usb + "/Caf\xc3\xa9/plain.wav")) << "an ordinary name is kept as it is";
}

TEST_F(LibraryMigratorTest, AnITunesSongAsksForACopyAndCancelTouchesNothing)
{
    const std::string music = home / "music", usb = home / "usb";
    CSongInfo* a = Song(music + "/a.wav", u"opener");
    a->SetFromiTunes(true);
    CCrate* crate = Crate(u"Gig", {a});
    migrator->QueueCrate(U16(usb), crate);
    // Sent by hand instead of through Answer, which would go on to start a migration.
    migrator->Receive(kLibraryMigratorFinishedAddtoQueue, 0, nullptr);
    EXPECT_EQ(Last(kLibraryMigratorPopup), 1) << "Move is offered only for files of our own library";
    migrator->Receive(kLibraryMigratorPopupCancel, 0, nullptr);
    EXPECT_EQ(migrator->GetQueuedCount(), 0);
    EXPECT_EQ(Last(kShowLibraryMigratorRow), 0);
    // A late answer after the cancel finds an empty queue. Posted messages are delivered before
    // the checks, so that a copy started by them would have its chance to show.
    migrator->Receive(kLibraryMigratorPopupCopy, 0, nullptr);
    dispatcher.DeliverPosted();
    EXPECT_FALSE(fs::exists(usb + "/a.wav"));
    EXPECT_EQ(Paths(crate), (std::vector<std::string>{music + "/a.wav"}));
}

}  // namespace
