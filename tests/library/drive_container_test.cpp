#include "library/drive_container.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "formats/mp3_info.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/directory_reader.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

namespace {

std::u16string U16(const std::string& text)
{
    CWideString wide(text.c_str());
    return std::u16string(wide.GetString());
}

struct Recorder : CMessageReceiver {
    std::vector<std::pair<int, void*>> seen;
    bool Receive(int message, intptr_t, void* sender) override
    {
        seen.push_back({message, sender});
        return false;
    }
};

class DriveContainerTest : public testing::Test {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        InitSupportFolder();
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        volume = temp / "USB";
        mkdir(volume.c_str(), 0700);
        root = volume + "/";
    }
    void TearDown() override
    {
        manager.reset();
        gMessageDispatcher = saved;
    }
    void NewManager()
    {
        manager.reset();
        manager = std::make_unique<CDatabaseManager>();
        drive = manager->AddDrive(12, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
        // The drive loads on its own thread: wait for it; the bound only marks a failure.
        for (int i = 0; i < 60000 && !drive->IsLoaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(drive->IsLoaded());
    }
    CSongInfo* Add(const std::string& name)
    {
        std::u16string path = U16(root + name);
        return manager->GetOrCreateSongInfo(path.c_str(), false, true);
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    std::unique_ptr<CDatabaseManager> manager;
    CDriveContainer* drive = nullptr;
    std::string volume, root;
};

TEST(DriveContainerPaths, ContainsPathComparesTheRootExactly)
{
    CDriveContainer startup(1, WStrDup(u"/"), WStrDup(u"disk"));
    CDriveContainer stick(2, WStrDup(u"/media/dj/USB/"), WStrDup(u"USB"));
    struct Case {
        const CDriveContainer* drive;
        const char16_t* path;
        bool contained;
    } cases[] = {
        {&startup, u"/home/dj/a.mp3", true},      {&stick, u"/media/dj/USB/x.mp3", true},
        {&stick, u"/media/dj/USBX/x.mp3", false}, {&stick, u"/media/dj/usb/x.mp3", false},
        {&stick, u"/media/dj/USB", false},        {&stick, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.drive->ContainsPath(c.path), c.contained) << (c.path ? CWideString(c.path).ToUTF8() : "null");
}

TEST_F(DriveContainerTest, SongsAddedOnADriveReachItsFileAndComeBack)
{
    Recorder recorder;
    dispatcher.Register(kChangedCrates, &recorder);
    dispatcher.Register(kImportFinished, &recorder);
    NewManager();
    EXPECT_EQ(drive->GetWaitTimeout(), 0) << "no record waits: no time-out";
    dispatcher.DeliverPosted();
    ASSERT_EQ(recorder.seen.size(), 2u);
    EXPECT_EQ(recorder.seen[0].first, kChangedCrates);
    EXPECT_EQ(recorder.seen[1].first, kImportFinished);
    EXPECT_EQ(recorder.seen[1].second, drive);

    CSongInfo* song = Add("Set/one.mp3");
    ASSERT_NE(song, nullptr);
    song->SetTitle(WStrDup(u"One"));
    manager->UpdateSongRecord(song, true);
    // The drive's thread appends the record within moments.
    const std::string file = volume + "/_DRAVON_/database V2";
    for (int i = 0; i < 60000 && drive->GetSongDatabaseJournal()->GetQueuedCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(drive->GetSongDatabaseJournal()->GetQueuedCount(), 0);
    EXPECT_TRUE(Exists(file));

    // Without a save (a crash), the appended records load again.
    manager->RemoveDrive(12, false);
    NewManager();
    CSongInfo* again = manager->FindSongInfo(U16(root + "Set/one.mp3").c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CWideString(again->GetText(kFieldTitle)), CWideString(u"One"));

    // A save rewrites the file whole; a library that became empty leaves no folder behind.
    manager->DeleteSong(again, true);
    manager->RemoveDrive(12, true);
    EXPECT_FALSE(Exists(volume + "/_DRAVON_"));
}

TEST_F(DriveContainerTest, AFolderWithOtherFilesOrAFailedSaveIsKept)
{
    NewManager();
    mkdir((volume + "/_DRAVON_").c_str(), 0700);
    WriteTextFile(volume + "/_DRAVON_/neworder.pref", "x");
    manager->RemoveDrive(12, true);
    EXPECT_TRUE(Exists(volume + "/_DRAVON_/database V2"));
    EXPECT_TRUE(Exists(volume + "/_DRAVON_/neworder.pref"));

    // A damaged header: the library starts empty, but the folder and the kept file stay.
    WriteTextFile(volume + "/_DRAVON_/database V2", "garbage!garbage!");
    unlink((volume + "/_DRAVON_/neworder.pref").c_str());
    NewManager();
    manager->RemoveDrive(12, true);
    EXPECT_TRUE(Exists(volume + "/_DRAVON_"));
}

TEST_F(DriveContainerTest, StartUpRemovesCopiesKilledRewritesLeftInTheSongsFolders)
{
    NewManager();
    mkdir((volume + "/Set").c_str(), 0700);
    mkdir((volume + "/Other").c_str(), 0700);
    for (const char* name : {"Set/one.mp3", "Other/two.mp3"}) {
        CSongInfo* song = Add(name);
        ASSERT_NE(song, nullptr);
        manager->UpdateSongRecord(song, true);
    }
    for (int i = 0; i < 60000 && drive->GetSongDatabaseJournal()->GetQueuedCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    manager->RemoveDrive(12, false);

    // What the folders hold at the next start: a copy a killed write left (unlocked, with bytes), one a
    // live writer holds (locked), an empty copy just made, and files that are no copies.
    struct Case {
        const char* path;
        std::string bytes;
        bool locked, stays;
    } cases[] = {
        {"Set/.one.mp3.nuvio-rewrite", std::string(5000, 'x'), false, false},
        {"Other/.gone.mp3.nuvio-rewrite", "ID3", false, false},
        {"Other/.two.mp3.nuvio-rewrite", std::string(5000, 'y'), true, true},
        {"Set/.new.mp3.nuvio-rewrite", "", false, true},
        {"Set/.one.mp3.nuvio-rewrite.txt", "notes", false, true},
        {"Set/one.mp3.nuvio-rewrite", "not hidden", false, true},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        WriteTextFile(volume + "/" + c.path, c.bytes);
        if (c.locked) {
            const int fd = open((volume + "/" + c.path).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
            held.push_back(fd);
        }
    }
    NewManager();
    ASSERT_NE(manager->FindSongInfo(U16(root + "Other/two.mp3").c_str()), nullptr);
    for (int i = 0; i < 60000 && !drive->HasSweptRewriteCopies(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(drive->HasSweptRewriteCopies());
    EXPECT_EQ(drive->GetSweptCopyCount(), 2);
    for (const Case& c : cases)
        EXPECT_EQ(Exists(volume + "/" + c.path), c.stays) << c.path;
    for (int fd : held)
        close(fd);
}

TEST_F(DriveContainerTest, BackupIsDueAfterAWeekAndReplacesTheOldOneWhenComplete)
{
    CDriveContainer stick(3, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
    stick.CheckBackupDue(2000000000);
    EXPECT_FALSE(stick.IsBackupDue());  // no library folder
    const std::string library = volume + "/_DRAVON_";
    mkdir(library.c_str(), 0700);
    WriteTextFile(library + "/database V2", "db");
    WriteTextFile(library + "/song.mp3", "audio is not backed up");
    mkdir((library + "/Recording").c_str(), 0700);
    WriteTextFile(library + "/Recording/take.txt", "skipped");
    stick.CheckBackupDue(2000000000);
    EXPECT_FALSE(stick.IsBackupDue()) << "no backup is a week old before the first";
    EXPECT_TRUE(stick.IsFirstBackupDue());

    ASSERT_TRUE(stick.BackupLibraryFolder());
    const std::string backup = library + "Backup";
    EXPECT_EQ(ReadTextFile(backup + "/database V2"), "db");
    EXPECT_FALSE(Exists(backup + "/song.mp3"));
    EXPECT_FALSE(Exists(backup + "/Recording"));
    EXPECT_FALSE(Exists(backup + "Temp"));

    struct Case {
        int64_t age;
        bool due;
    } cases[] = {{CDriveContainer::kBackupAgeSeconds, true}, {CDriveContainer::kBackupAgeSeconds - 1, false}};
    for (const Case& c : cases) {
        CDriveContainer again(3, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
        struct utimbuf times = {1000000000, 1000000000};
        ASSERT_EQ(utime(backup.c_str(), &times), 0);
        again.CheckBackupDue(1000000000 + c.age);
        EXPECT_EQ(again.IsBackupDue(), c.due) << c.age;
    }

    // A second backup replaces the first one whole.
    WriteTextFile(library + "/database V2", "db2");
    ASSERT_TRUE(stick.BackupLibraryFolder());
    EXPECT_EQ(ReadTextFile(backup + "/database V2"), "db2");
    EXPECT_FALSE(Exists(backup + "Old"));
}

// A library file damaged at start (its header, a record, its tail, or all of it) never costs the
// last good backup: exiting with the backup requested keeps it, and what could be read is used.
TEST_F(DriveContainerTest, ADamagedLibraryNeverReplacesTheBackup)
{
    const std::string library = volume + "/_DRAVON_";
    const std::string file = library + "/database V2";
    auto nth = [](const std::string& data, const std::string& what, int n) {
        size_t at = std::string::npos;
        for (int i = 0; i < n; ++i)
            at = data.find(what, at == std::string::npos ? 0 : at + 1);
        return at;
    };
    struct Case {
        const char* damage;
        int songsLoaded;
        bool fileKept;  // not written over at exit
    } cases[] = {{"header", 3, false}, {"record", 2, false}, {"tail", 2, false}, {"all", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        std::filesystem::remove_all(library);
        std::filesystem::remove_all(library + "Backup");
        NewManager();
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
            CSongInfo* song = Add(name);
            ASSERT_NE(song, nullptr);
            song->SetTitle(WStrDup(U16(name).c_str()));
            song->SetInfoRead(true);
            song->SetInLibrary(true);
        }
        drive->RequestBackup(true);
        manager->RemoveDrive(12, true);
        const std::string good = ReadTextFile(file);
        ASSERT_EQ(ReadTextFile(library + "Backup/database V2"), good);

        std::string bad = good;
        if (c.damage == std::string("header"))
            bad[1] ^= 0x20;
        else if (c.damage == std::string("record"))
            bad[nth(bad, "tsng", 2) + 3] ^= 0x20;  // one flipped bit in a field's tag
        else if (c.damage == std::string("tail"))
            bad.resize(bad.size() - 5);
        else
            bad = "garbage!garbage!";
        WriteTextFile(file, bad);
        NewManager();
        EXPECT_EQ(manager->GetSongDatabase()->GetCount(), c.songsLoaded);
        EXPECT_TRUE(drive->GetSongDatabaseJournal()->WasDamaged());
        const CWideString copy = drive->GetSongDatabaseJournal()->GetDamagedCopyPath();
        ASSERT_GT(copy.GetLength(), 0);
        char* copy8 = copy.ToUTF8();
        EXPECT_EQ(ReadTextFile(copy8), bad);
        delete[] copy8;
        drive->RequestBackup(true);
        manager->RemoveDrive(12, true);
        EXPECT_EQ(ReadTextFile(library + "Backup/database V2"), good);
        if (c.fileKept) {
            EXPECT_EQ(ReadTextFile(file), bad);
        }
        const std::string log = ReadTextFile(temp / "home/Music/_Vorlan_/LibraryFiles.log");
        EXPECT_NE(log.find(c.fileKept ? "backup was not made" : "the last backup is kept in"), std::string::npos)
            << log;
    }
    manager.reset();
}

// The songs a library file holds, read into a database of their own (-1: it cannot be read).
int SongsIn(const std::string& folder, const std::string& root)
{
    if (!Exists(folder + "/database V2"))
        return -1;
    CDatabaseManager counter;
    int count = -1;
    {
        CSongDatabaseJournal journal(12, WStrDup(U16(root).c_str()));
        journal.SetDatabaseManager(&counter);
        journal.SetPath(CWideString((folder + "/database").c_str()), false);
        if (journal.Load() && !journal.WasDamaged())
            count = counter.GetSongDatabase()->GetCount();
    }
    counter.Shutdown(false);
    return count;
}

// A fresh library is not called a week old: its first backup is made, without asking, at the first
// quit whose library holds songs; from then on it is due a week after.
// Two folders dropped one after the other: the second is walked first and done while the first is
// still walked; its songs join the library only when every walk is done. A quit between the two keeps
// both folders to be walked at the next start.
TEST_F(DriveContainerTest, AFolderWalkedWhileAnotherStillIsSurvivesAQuit)
{
    const std::string first = root + "First", second = root + "Second";
    mkdir(first.c_str(), 0700);
    mkdir(second.c_str(), 0700);
    for (int i = 0; i < 600; ++i)
        WriteTextFile(first + "/note" + std::to_string(i) + ".txt", "x");
    WriteTextFile(second + "/one.mp3", "audio");
    NewManager();
    CDirectoryReaderManager* reader = manager->GetDirectoryReader();
    manager->QueueDirectoryScan(U16(first).c_str(), nullptr, true);
    manager->QueueDirectoryScan(U16(second).c_str(), nullptr, true);
    for (int runs = 0; runs < 1000; ++runs) {
        std::optional<CDirectoryReaderManager::CPendingScan> head = reader->GetCurrentScan();
        ASSERT_TRUE(head.has_value());
        if (std::u16string(head->path.GetString()) == U16(first))
            break;
        reader->Run();
    }
    ASSERT_EQ(reader->GetScanCount(), 1) << "the second folder is walked, the first is not yet";
    ASSERT_EQ(manager->FindSongInfo(U16(second + "/one.mp3").c_str()), nullptr);
    manager->RemoveDrive(12, true);

    NewManager();
    manager->GetDirectoryReader()->RunToEnd();
    EXPECT_NE(manager->FindSongInfo(U16(second + "/one.mp3").c_str()), nullptr);
}

TEST_F(DriveContainerTest, TheFirstBackupComesWithTheFirstSongsWithoutAsking)
{
    const std::string library = volume + "/_DRAVON_";
    NewManager();
    EXPECT_FALSE(drive->IsBackupDue());
    manager->RemoveDrive(12, true);
    EXPECT_FALSE(Exists(library + "Backup")) << "an empty library was backed up";

    NewManager();
    EXPECT_FALSE(drive->IsBackupDue());
    CSongInfo* song = Add("one.mp3");
    ASSERT_NE(song, nullptr);
    song->SetInfoRead(true);
    song->SetInLibrary(true);
    manager->RemoveDrive(12, true);
    EXPECT_EQ(SongsIn(library + "Backup", root), 1);

    NewManager();
    EXPECT_FALSE(drive->IsBackupDue());
    EXPECT_FALSE(drive->IsFirstBackupDue());
    manager.reset();
}

// A 300-song library whose 143rd record lost its length and part of its body: that song alone is
// lost, at this start and every later one, and the backup of the whole library outlives every later
// quit (newer backups go beside it) until the user removes the damage report: the exit screen's notice
// of the damage neither removes the report nor lets the damaged read replace the whole backup.
TEST_F(DriveContainerTest, ADamagedRecordCostsItselfAndTheWholeBackupOutlivesLaterQuits)
{
    const std::string library = volume + "/_DRAVON_";
    const std::string file = library + "/database V2";
    NewManager();
    for (int i = 1; i <= 300; ++i) {
        CSongInfo* song = Add("song " + std::to_string(i) + ".mp3");
        ASSERT_NE(song, nullptr);
        song->SetTitle(WStrDup(U16("Title " + std::to_string(i)).c_str()));
        song->SetInfoRead(true);
        song->SetInLibrary(true);
    }
    drive->RequestBackup(true);
    manager->RemoveDrive(12, true);
    ASSERT_EQ(SongsIn(library + "Backup", root), 300);

    std::string data = ReadTextFile(file);
    size_t record = 0;
    for (int i = 0; i < 143; ++i)
        record = data.find("otrk", record + 1);
    ASSERT_NE(record, std::string::npos);
    data[record + 6] ^= 0x40;                     // its length, 16 KB longer
    data[data.find("tsng", record) + 7] ^= 0x11;  // a field's length in its body
    WriteTextFile(file, data);

    struct Run {
        const char* what;
        bool notice;        // the exit screen showed the damage before the quit
        bool removeReport;  // the user removed the report before quitting
        int backup;         // songs in "Backup" after the quit
        int beside;         // songs in "BackupAfterDamage" (-1: none)
    } runs[] = {{"start with the damage, the notice shown", true, false, 300, 299},
                {"the next start", false, false, 300, 299},
                {"the report removed", false, true, 299, -1}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        NewManager();
        EXPECT_EQ(manager->GetSongDatabase()->GetCount(), 299);
        EXPECT_TRUE(drive->HasUnseenDamage());
        char* report = drive->GetDamageReport().ToUTF8();
        EXPECT_NE(std::string(report).find("1 damaged places"), std::string::npos) << report;
        delete[] report;
        if (r.notice)
            drive->AcknowledgeDamage();
        if (r.removeReport) {
            ASSERT_EQ(unlink((library + "/Damage report.txt").c_str()), 0);
        }
        EXPECT_EQ(drive->HasUnseenDamage(), !r.removeReport) << "the report stays until the user removes it";
        drive->RequestBackup(true);
        manager->RemoveDrive(12, true);
        EXPECT_EQ(SongsIn(library, root), 299);
        EXPECT_EQ(SongsIn(library + "Backup", root), r.backup);
        EXPECT_EQ(SongsIn(library + "BackupAfterDamage", root), r.beside);
    }
    manager.reset();
}

}  // namespace
