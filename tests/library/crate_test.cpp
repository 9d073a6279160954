#include "library/crate.h"

#include "bus/message_dispatcher.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "library/crate_journal.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/entry_data_table.h"
#include "library/m3u_importer.h"
#include "library/smart_crate.h"
#include "library/song_entry.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "library_test_support.h"
#include "tests/support/patience.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Waits for a drive to load on its own thread; the deadline is generous and only marks a failure.
void WaitUntilLoaded(CDriveContainer* drive)
{
    const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (!drive->IsLoaded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Counts one message while it lives.
class MessageCounter : public CMessageReceiver {
public:
    explicit MessageCounter(int id) : m_id(id) { gMessageDispatcher->Register(id, this); }
    ~MessageCounter() override { gMessageDispatcher->Unregister(m_id, this); }
    bool Receive(int, intptr_t, void*) override
    {
        ++count;
        return false;
    }
    int count = 0;

private:
    int m_id;
};

constexpr int kDrive = 12;

std::u16string U16(const std::string& text) { return std::u16string(CWideString(text.c_str()).GetString()); }

std::string U8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A field as the file holds it: tag, big-endian length, payload.
std::vector<uint8_t> Field(const char* tag, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out(tag, tag + 4);
    uint32_t n = uint32_t(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(n >> shift));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> Text(const std::string& ascii)
{
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(uint8_t(c));
    }
    return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

std::vector<uint8_t> Version() { return Field("vrsn", Text("1.0/Vorlan Dravon Crate")); }
std::vector<uint8_t> Track(const char* tag, const std::string& relative)
{
    return Field(tag, Field("ptrk", Text(relative)));
}

TEST(CrateNames, ShortNamesAndFileNames)
{
    struct Case {
        const char* full;
        const char* shortName;
    } cases[] = {
        {"House", "House"},   {"A%%B", "B"},  {"A%%B%%C", "C"}, {"A%%%B", "A%%%B"},
        {"A%%B%%", "A%%B%%"}, {"%%A", "%%A"}, {"A%B", "A%B"},   {"Beats%%House", "House"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(CCrate::ShortNameOf(CWideString(c.full))), c.shortName) << c.full;

    // The file name stays readable, never leaves its folder, and reads back to the name.
    struct FileCase {
        const char* full;
        const char* file;
    } files[] = {
        {"Beats%%House", "Beats%%House.crate"},
        {"A%%B%%C", "A%%B%%C.crate"},
        {"../x", "~2E.~2Fx.crate"},
        {"a/b", "a~2Fb.crate"},
        {"..", "~2E..crate"},
        {"~2F", "~7E2F.crate"},
        {".hidden", "~2Ehidden.crate"},
    };
    for (const FileCase& c : files) {
        CWideString encoded = CCrate::EncodeFileName(CWideString(c.full));
        EXPECT_EQ(U8(encoded), c.file) << c.full;
        EXPECT_EQ(encoded.Find(u"/"), -1);
        EXPECT_EQ(U8(CCrate::DecodeFileName(encoded)), c.full);
    }
    EXPECT_EQ(CCrate::DecodeFileName(CWideString(u"x~2.crate")).GetLength(), 0);
    EXPECT_EQ(CCrate::DecodeFileName(CWideString(u"x~00.crate")).GetLength(), 0);
    EXPECT_EQ(CCrate::DecodeFileName(CWideString(u"x.txt")).GetLength(), 0);

    // A file name holds at most 255 bytes of UTF-8, room kept for ".scrate" (7 bytes): 248 bytes of
    // encoded name fit. Escapes count three bytes, "é" two.
    struct FitCase {
        std::u16string full;
        bool fits;
    } fits[] = {
        {std::u16string(248, u'a'), true},
        {std::u16string(249, u'a'), false},
        {std::u16string(124, u'\u00E9'), true},
        {std::u16string(125, u'\u00E9'), false},
        {std::u16string(82, u'/'), true},
        {std::u16string(83, u'/'), false},
        {std::u16string(120, u'a') + u"%%" + std::u16string(126, u'b'), true},
        {std::u16string(120, u'a') + u"%%" + std::u16string(127, u'b'), false},
    };
    for (const FitCase& c : fits)
        EXPECT_EQ(CCrate::FileNameFits(CWideString(c.full.c_str())), c.fits) << c.full.size() << " units";
}

TEST(CrateRecords, RecordsAreByteExact)
{
    CCrateJournal journal(kDrive, CWideString(u"/media/USB/"), nullptr, CWideString(u"/nowhere/x.crate"));
    journal.WriteSortRecord(CWideString(u"song"), false);
    const std::vector<uint8_t> sort = {0x6F, 0x73, 0x72, 0x74, 0,    0,    0,    0x19, 0x74, 0x76, 0x63,
                                       0x6E, 0,    0,    0,    8,    0,    0x73, 0,    0x6F, 0,    0x6E,
                                       0,    0x67, 0x62, 0x72, 0x65, 0x76, 0,    0,    0,    1,    0};
    ASSERT_EQ(journal.GetRecordLength(), 33);
    EXPECT_EQ(std::vector<uint8_t>(journal.GetRecordData(), journal.GetRecordData() + 33), sort);

    journal.WriteColumnRecord(CWideString(u"bpm"), CWideString(u"40"), true);
    auto column = Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))}));
    EXPECT_EQ(std::vector<uint8_t>(journal.GetRecordData(), journal.GetRecordData() + journal.GetRecordLength()),
              column);
    journal.WriteColumnRecord(CWideString(u"bpm"), CWideString(u"0"), false);
    EXPECT_EQ(std::vector<uint8_t>(journal.GetRecordData(), journal.GetRecordData() + journal.GetRecordLength()),
              Field("orvc", Field("tvcn", Text("bpm"))));

    SongPool pool;
    EXPECT_TRUE(journal.WriteTrackRecord(pool.Make(u"/media/USB/Set/a.mp3", kDrive), true));
    EXPECT_EQ(std::vector<uint8_t>(journal.GetRecordData(), journal.GetRecordData() + journal.GetRecordLength()),
              Track("otrk", "Set/a.mp3"));
    // Another drive's song, or a song outside the root, is no record of this file.
    EXPECT_FALSE(journal.WriteTrackRecord(pool.Make(u"/media/USB/Set/b.mp3", 3), true));
    EXPECT_FALSE(journal.WriteTrackRecord(pool.Make(u"/elsewhere/c.mp3", kDrive), true));
}

class CrateFileTest : public testing::Test {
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
        manager = std::make_unique<CDatabaseManager>();
        CDriveContainer* drive = manager->AddDrive(kDrive, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
        WaitUntilLoaded(drive);
        ASSERT_TRUE(drive->IsLoaded());
    }
    void TearDown() override
    {
        crates.clear();
        manager->Shutdown(false);
        manager.reset();
        gMessageDispatcher = saved;
    }
    CSongInfo* Song(const std::string& name)
    {
        std::u16string path = U16(root + name);
        if (CSongInfo* known = manager->FindSongInfo(path.c_str()))
            return known;
        CLibTestSong* song = pool.Make(path, kDrive);
        song->SetInLibrary(true);
        manager->AddSongInfo(song, true, false, false);
        return song;
    }
    CCrate* NewCrate(const char* name)
    {
        crates.push_back(std::make_unique<CCrate>(CWideString(name)));
        crates.back()->SetDatabaseManager(manager.get());
        return crates.back().get();
    }
    std::string FileOf(CCrate* crate) { return U8(crate->GetFilePath(kDrive)); }
    // "House" with the subcrate "House%%Deep", one song each, both saved.
    std::pair<CCrate*, CCrate*> SavedHouseAndDeep()
    {
        CCrate* parent = NewCrate("House");
        CCrate* child = NewCrate("House%%Deep");
        EXPECT_TRUE(child->SetParent(parent));
        parent->AddSong(Song("p.mp3"), true);
        child->AddSong(Song("c.mp3"), true);
        parent->Save();
        child->Save();
        EXPECT_TRUE(Exists(volume + "/_DRAVON_/Subcrates/House%%Deep.crate"));
        return {parent, child};
    }
    std::vector<std::string> Names(CCrate* crate)
    {
        std::vector<std::string> names;
        for (int i = 0; i < crate->GetCount(); ++i)
            names.push_back(U8(CWideString(crate->EntryAt(i)->GetSong()->GetPath())).substr(root.size()));
        return names;
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    std::unique_ptr<CDatabaseManager> manager;
    std::string volume, root;
    SongPool pool;
    std::vector<std::unique_ptr<CCrate>> crates;
};

TEST_F(CrateFileTest, AddsAndRemovesAreAppendedAndReplayed)
{
    CCrate* crate = NewCrate("Beats%%House");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
        ASSERT_TRUE(crate->AddSong(Song(name), true));
    crate->RemoveSong(Song("b.mp3"), true);
    EXPECT_TRUE(crate->IsDirty());
    crate->Save();
    const std::string file = FileOf(crate);
    EXPECT_EQ(file, volume + "/_DRAVON_/Subcrates/Beats%%House.crate");
    EXPECT_EQ(ReadBytes(file), Cat({Version(), Track("otrk", "a.mp3"), Track("otrk", "b.mp3"), Track("otrk", "c.mp3"),
                                    Track("ortk", "b.mp3")}));

    CCrate* again = NewCrate("Beats%%House");
    EXPECT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_EQ(Names(again), (std::vector<std::string>{"a.mp3", "c.mp3"}));

    // A list that is not persistent writes nothing.
    CCrate* stack = NewCrate("Track Stack");
    stack->SetPersistent(false);
    stack->AddSong(Song("a.mp3"), true);
    stack->Save();
    EXPECT_FALSE(stack->IsDirty());
    EXPECT_FALSE(Exists(FileOf(stack)));
}

TEST_F(CrateFileTest, APlaylistImportedIntoACrateIsInItsFileWhenTheImportReturns)
{
    WriteTextFile(volume + "/a.mp3", "audio");
    WriteTextFile(volume + "/set.m3u", "#EXTM3U\na.mp3\nmissing.mp3\n");
    // With the drive's thread stopped nothing appends behind the import's back.
    manager->GetDriveContainer(kDrive)->StopThread();
    CDatabaseManager* savedManager = gDatabaseManager;
    gDatabaseManager = manager.get();
    CCrate* crate = NewCrate("Set");
    EXPECT_TRUE(CM3UImporter().Import(WStrDup(U16(volume + "/set.m3u").c_str()), crate));
    gDatabaseManager = savedManager;
    EXPECT_EQ(Names(crate), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(ReadBytes(FileOf(crate)), Cat({Version(), Track("otrk", "a.mp3")}));
}

TEST(CrateRecords, SortFieldFollowsTheSortColumnName)
{
    CCrateJournal journal(kDrive, CWideString(u"/media/USB/"), nullptr, CWideString(u"/nowhere/x.crate"));
    EXPECT_EQ(journal.GetSortField(), 6) << "a file without a sort record sorts by song";
    const struct {
        const char16_t* name;
        int field;
    } cases[] = {{u"song", 6}, {u"artist", 7}, {u"bpm", 15}, {u"name", 0}, {u"no such column", 0}};
    for (const auto& c : cases) {
        journal.SetSort(CWideString(c.name), true);
        EXPECT_EQ(journal.GetSortField(), c.field) << U8(CWideString(c.name));
        EXPECT_TRUE(journal.IsSortReversed());
    }
}

TEST_F(CrateFileTest, SaveAndReloadGiveEqualCrates)
{
    CCrate* crate = NewCrate("Set");
    for (const char* name : {"z.mp3", "m.mp3", "a.mp3"})
        crate->AddSong(Song(name), true);
    crate->AddLayoutItem(CWideString(u"bpm"), CWideString(u"40"));
    ASSERT_TRUE(crate->SaveToDrive(kDrive));
    EXPECT_FALSE(Exists(FileOf(crate) + " (safe)"));
    EXPECT_EQ(ReadBytes(FileOf(crate)),
              Cat({Version(), Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))})),
                   Track("otrk", "z.mp3"), Track("otrk", "m.mp3"), Track("otrk", "a.mp3")}));
    CCrate* again = NewCrate("Set");
    ASSERT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_EQ(Names(again), Names(crate));
    ASSERT_EQ(again->GetLayoutItems().size(), 1u);
    EXPECT_EQ(U8(again->GetLayoutItems()[0].second), "40");
}

TEST_F(CrateFileTest, UnknownRecordsAndMissingSongsKeepTheFile)
{
    CCrate* crate = NewCrate("Odd");
    crate->AddSong(Song("a.mp3"), true);
    crate->Save();
    const std::string file = FileOf(crate);
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        auto extra = Cat({Field("zzzz", Text("?")), Track("otrk", "gone.mp3")});
        out.write(reinterpret_cast<const char*>(extra.data()), std::streamsize(extra.size()));
    }
    CCrate* again = NewCrate("Odd");
    EXPECT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_TRUE(again->IsFileKeptOnDrive(kDrive));
    // The kept file is named in the library files' log.
    const std::string log = ReadTextFile(U8(GetSupportFolderPath()) + "/LibraryFiles.log");
    EXPECT_NE(log.find(U8(CWideString(CCrateJournal::kUnreadText)) + file), std::string::npos) << log;

    // A file that is not a crate file loads nothing.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "not a crate";
    CCrate* third = NewCrate("Odd");
    EXPECT_FALSE(third->LoadFromDrive(kDrive));
    EXPECT_EQ(third->GetCount(), 0);
}

// A crate file that cannot be read (damaged, or of another major version) is kept beside the crate's
// new file, which the songs added since are written to; nothing reads the kept copy as a crate.
TEST_F(CrateFileTest, AFileThatCannotBeReadIsKeptBesideTheNewOne)
{
    CCrate* crate = NewCrate("Newer");
    const std::string file = FileOf(crate);
    const std::string folder = std::filesystem::path(file).parent_path();
    std::filesystem::create_directories(folder);
    const auto original = Cat({Field("vrsn", Text("2.0/Vorlan Dravon Crate")), Track("otrk", "a.mp3")});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));
    Song("a.mp3");

    bool failed = false;
    EXPECT_FALSE(crate->LoadFromDrive(kDrive, &failed));
    EXPECT_TRUE(failed);
    crate->AddSong(Song("b.mp3"), true);
    ASSERT_TRUE(crate->SaveToDrive(kDrive));
    EXPECT_EQ(ReadBytes(file), Cat({Version(), Track("otrk", "b.mp3")}));
    std::vector<std::string> kept;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        if (item.path().string() != file)
            kept.push_back(item.path().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].rfind(file + " damaged ", 0), 0u) << kept[0];
    EXPECT_EQ(ReadBytes(kept[0]), original);
    const std::string log = ReadTextFile(U8(GetSupportFolderPath()) + "/LibraryFiles.log");
    EXPECT_NE(log.find(U8(CWideString(CCrateJournal::kDamagedKeptText)) + kept[0]), std::string::npos) << log;
}

// Records of tags this program does not read (written by another version or program) are kept, in
// their order and on their side of the songs, when the file is rewritten, and again when that file
// is read and rewritten.
TEST_F(CrateFileTest, RecordsThisProgramDoesNotReadStayInARewrittenFile)
{
    CCrate* crate = NewCrate("Odd");
    const std::string file = FileOf(crate);
    const auto column = Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))}));
    const auto nested = Field("zzzz", Field("tzzz", Text("?")));
    const auto raw = Field("oxyz", {'a', 'b', 'c'});
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
        const auto bytes = Cat({Version(), nested, column, Track("otrk", "a.mp3"), raw});
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Song("a.mp3");

    ASSERT_TRUE(crate->LoadFromDrive(kDrive));
    crate->AddSong(Song("b.mp3"), true);
    ASSERT_TRUE(crate->SaveToDrive(kDrive));
    const auto rewritten = Cat({Version(), column, nested, Track("otrk", "a.mp3"), Track("otrk", "b.mp3"), raw});
    EXPECT_EQ(ReadBytes(file), rewritten);

    CCrate* again = NewCrate("Odd");
    ASSERT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_EQ(Names(again), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    ASSERT_TRUE(again->SaveToDrive(kDrive));
    EXPECT_EQ(ReadBytes(file), rewritten);
}

TEST_F(CrateFileTest, LastSongOfADriveDropsTheFile)
{
    CCrate* crate = NewCrate("Short");
    crate->AddSong(Song("a.mp3"), true);
    crate->AddSong(Song("b.mp3"), true);
    crate->Save();
    const std::string file = FileOf(crate);
    ASSERT_TRUE(Exists(file));
    crate->RemoveSong(Song("a.mp3"), true);
    EXPECT_EQ(crate->GetDriveIds(), std::vector<int>{kDrive});
    crate->RemoveSong(Song("b.mp3"), true);
    EXPECT_TRUE(crate->GetDriveIds().empty());
    EXPECT_FALSE(Exists(file));
}

// A file kept for a path that made no song stays when the last present song of its drive leaves:
// that song's removal reaches it, so the song is not in the crate again at the next start; nor is
// the song of the kept path once it was made, added and removed.
TEST_F(CrateFileTest, SongsRemovedFromAKeptFileStayOutOfIt)
{
    CCrate* crate = NewCrate("Kept");
    const std::string file = FileOf(crate);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    {
        const auto bytes = Cat({Version(), Track("otrk", "a.mp3"), Track("otrk", "gone.txt")});
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Song("a.mp3");
    ASSERT_TRUE(crate->LoadFromDrive(kDrive));
    ASSERT_TRUE(crate->IsFileKeptOnDrive(kDrive));
    crate->RemoveSong(Song("a.mp3"), true);
    crate->Save();
    ASSERT_TRUE(Exists(file));

    CCrate* again = NewCrate("Kept");
    again->LoadFromDrive(kDrive);
    EXPECT_EQ(again->GetCount(), 0);
    EXPECT_TRUE(again->IsFileKeptOnDrive(kDrive)) << "the path that made no song stays";

    // The song of that path made later, added and removed again, leaves the file as well.
    Song("gone.txt");
    again->AddSong(Song("gone.txt"), true);
    again->AddSong(Song("b.mp3"), true);
    again->RemoveSong(Song("gone.txt"), true);
    ASSERT_TRUE(again->SaveToDrive(kDrive));
    CCrate* third = NewCrate("Kept");
    third->LoadFromDrive(kDrive);
    EXPECT_EQ(Names(third), std::vector<std::string>{"b.mp3"});
}

TEST_F(CrateFileTest, RenameCascadesOverFiles)
{
    auto [parent, child] = SavedHouseAndDeep();
    const std::string folder = volume + "/_DRAVON_/Subcrates/";

    EXPECT_TRUE(parent->Rename(CWideString(u"Techno")));
    EXPECT_EQ(U8(child->GetFullName()), "Techno%%Deep");
    EXPECT_FALSE(Exists(folder + "House.crate"));
    EXPECT_FALSE(Exists(folder + "House%%Deep.crate"));
    EXPECT_TRUE(Exists(folder + "Techno.crate"));
    EXPECT_TRUE(Exists(folder + "Techno%%Deep.crate"));
    // The renamed journals append to the new files.
    child->AddSong(Song("d.mp3"), true);
    child->Save();
    CCrate* again = NewCrate("Techno%%Deep");
    ASSERT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_EQ(Names(again), (std::vector<std::string>{"c.mp3", "d.mp3"}));
    EXPECT_TRUE(parent->Rename(CWideString(u"Techno")));
}

// A name whose file name (its own or a subcrate's) no file system takes is refused before anything
// moves: the crate keeps its name and its files stay where they are.
TEST_F(CrateFileTest, RenameRefusesNamesNoFileCanCarry)
{
    auto [parent, child] = SavedHouseAndDeep();
    const std::string folder = volume + "/_DRAVON_/Subcrates/";

    const std::u16string tooLong(200, u'\u00E9');     // 400 bytes
    const std::u16string longParent(122, u'\u00E9');  // 244 bytes: fits alone, not with "%%Deep"
    EXPECT_FALSE(child->Rename(CWideString(tooLong.c_str())));
    EXPECT_FALSE(parent->Rename(CWideString(tooLong.c_str())));
    EXPECT_FALSE(parent->Rename(CWideString(longParent.c_str())));
    EXPECT_EQ(U8(parent->GetFullName()), "House");
    EXPECT_EQ(U8(child->GetFullName()), "House%%Deep");
    EXPECT_EQ(U8(child->GetShortName()), "Deep");
    EXPECT_TRUE(Exists(folder + "House.crate"));
    EXPECT_TRUE(Exists(folder + "House%%Deep.crate"));

    // The journals still write the files under the kept names.
    child->AddSong(Song("d.mp3"), true);
    child->Save();
    CCrate* again = NewCrate("House%%Deep");
    ASSERT_TRUE(again->LoadFromDrive(kDrive));
    EXPECT_EQ(Names(again), (std::vector<std::string>{"c.mp3", "d.mp3"}));

    // A long name that fits is taken, and the file follows it.
    const std::u16string fits(100, u'\u00E9');
    ASSERT_TRUE(child->Rename(CWideString(fits.c_str())));
    EXPECT_TRUE(Exists(folder + "House%%" + U8(CWideString(fits.c_str())) + ".crate"));
}

// The drive's crate-file operations: one journal per crate and drive, records queued through the
// drive, the file renamed and deleted by the drive.
TEST_F(CrateFileTest, DriveOwnsTheCrateFileOperations)
{
    CDriveContainer* drive = manager->GetDriveContainer(kDrive);
    ASSERT_NE(drive, nullptr);
    CCrate* crate = NewCrate("Sets");
    EXPECT_EQ(drive->FindCrateJournal(crate), nullptr);
    EXPECT_EQ(drive->GetCrateJournal(nullptr), nullptr);
    CCrateJournal* journal = drive->GetCrateJournal(crate);
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(drive->GetCrateJournal(crate), journal) << "made once";
    EXPECT_EQ(drive->FindCrateJournal(crate), journal);
    EXPECT_EQ(journal->GetCrate(), crate);

    const std::string folder = volume + "/_DRAVON_/Subcrates/";
    crate->AddSong(Song("a.mp3"), true);
    drive->QueueCrateTrack(crate, Song("b.mp3"), true);
    drive->QueueCrateTrack(crate, nullptr, true);
    drive->QueueCrateColumn(crate, CWideString(u"bpm"), 40, true);
    ASSERT_TRUE(crate->Flush());
    EXPECT_EQ(ReadBytes(folder + "Sets.crate"),
              Cat({Version(), Track("otrk", "a.mp3"), Track("otrk", "b.mp3"),
                   Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))}))}));

    // A rename moves the file and the journal follows; the crate order is rewritten.
    dispatcher.DeliverPosted();
    MessageCounter order(kWriteCrateOrder), changed(kChangedCrates);
    drive->QueueCrateTrack(crate, Song("c.mp3"), true);  // queued under the old name: moves with the file
    ASSERT_TRUE(drive->RenameCrateFile(crate, CWideString(u"Gigs")));
    EXPECT_FALSE(Exists(folder + "Sets.crate"));
    ASSERT_TRUE(Exists(folder + "Gigs.crate"));
    EXPECT_EQ(U8(journal->GetPath()), folder + "Gigs.crate");
    dispatcher.DeliverPosted();
    EXPECT_EQ(order.count, 1);
    EXPECT_EQ(changed.count, 0);
    // Without a journal here (a crate that held no song when its file was read) its file moves all
    // the same; without a file there is nothing to move.
    CCrate* other = NewCrate("Other");
    EXPECT_TRUE(drive->RenameCrateFile(other, CWideString(u"Else")));
    EXPECT_FALSE(Exists(folder + "Else.crate"));
    std::ofstream(folder + "Other.crate") << "file";
    EXPECT_TRUE(drive->RenameCrateFile(other, CWideString(u"Else")));
    EXPECT_FALSE(Exists(folder + "Other.crate"));
    EXPECT_EQ(ReadBytes(folder + "Else.crate"), (std::vector<uint8_t>{'f', 'i', 'l', 'e'}));
    dispatcher.DeliverPosted();
    EXPECT_EQ(changed.count, 0);
    EXPECT_EQ(order.count, 2);

    // Delete: the file goes to the trash and the journal is gone.
    drive->QueueCrateTrack(crate, Song("d.mp3"), false);
    EXPECT_TRUE(drive->DeleteCrateFile(crate));
    EXPECT_FALSE(Exists(folder + "Gigs.crate"));
    EXPECT_EQ(drive->FindCrateJournal(crate), nullptr);
    EXPECT_FALSE(drive->DeleteCrateFile(crate)) << "nothing left to delete";
    dispatcher.DeliverPosted();
    EXPECT_EQ(order.count, 3);
}

// A drive id from 0x8000 up (the start-up drive's) reads as a negative short: the crate's file on
// that drive still takes the songs' records.
TEST_F(CrateFileTest, HighDriveIdsReachTheCrateFile)
{
    constexpr int kHighDrive = 0xFE00;
    const std::string other = temp / "Other";
    mkdir(other.c_str(), 0700);
    CDriveContainer* drive = manager->AddDrive(kHighDrive, WStrDup(U16(other + "/").c_str()), WStrDup(u"Other"));
    WaitUntilLoaded(drive);
    ASSERT_TRUE(drive->IsLoaded());
    CLibTestSong* song = pool.Make(U16(other + "/x.mp3"), kHighDrive);
    song->SetInLibrary(true);
    manager->AddSongInfo(song, true, false, false);
    EXPECT_EQ(song->GetDriveId(), drive->GetDriveId()) << "a drive reports its id in the songs' form";

    CCrate* crate = NewCrate("High");
    ASSERT_TRUE(crate->AddSong(song, true));
    ASSERT_NE(drive->FindCrateJournal(crate), nullptr);
    ASSERT_TRUE(crate->Flush());
    EXPECT_EQ(ReadBytes(other + "/_DRAVON_/Subcrates/High.crate"), Cat({Version(), Track("otrk", "x.mp3")}));
}

// Every file of a crate holds its columns: read from two drives they are the crate's columns once,
// and a file written again holds each column once.
TEST_F(CrateFileTest, ColumnsReadFromEveryDriveAreKeptOnce)
{
    constexpr int kOtherDrive = 13;
    const std::string other = temp / "Other";
    mkdir(other.c_str(), 0700);
    CDriveContainer* drive = manager->AddDrive(kOtherDrive, WStrDup(U16(other + "/").c_str()), WStrDup(u"Other"));
    WaitUntilLoaded(drive);
    ASSERT_TRUE(drive->IsLoaded());
    CLibTestSong* song = pool.Make(U16(other + "/x.mp3"), kOtherDrive);
    song->SetInLibrary(true);
    manager->AddSongInfo(song, true, false, false);

    CCrate* crate = NewCrate("Both");
    crate->AddSong(Song("a.mp3"), true);
    crate->AddSong(song, true);
    crate->AddLayoutItem(CWideString(u"bpm"), CWideString(u"40"));
    ASSERT_TRUE(crate->SaveToDrive(kDrive));
    ASSERT_TRUE(crate->SaveToDrive(kOtherDrive));

    CCrate* again = NewCrate("Both");
    ASSERT_TRUE(again->LoadFromDrive(kDrive));
    ASSERT_TRUE(again->LoadFromDrive(kOtherDrive));
    EXPECT_EQ(again->GetLayoutItems().size(), 1u);
    ASSERT_TRUE(again->SaveToDrive(kDrive));
    EXPECT_EQ(ReadBytes(FileOf(again)),
              Cat({Version(), Field("ovct", Cat({Field("tvcn", Text("bpm")), Field("tvcw", Text("40"))})),
                   Track("otrk", "a.mp3")}));
}

// The library screens' answer to kGetCrateSongContainer: the model of a crate's track list.
class TrackListModels : public CMessageReceiver {
public:
    TrackListModels() { gMessageDispatcher->Register(kGetCrateSongContainer, this); }
    ~TrackListModels() override { gMessageDispatcher->Unregister(kGetCrateSongContainer, this); }
    bool Receive(int, intptr_t value, void* sender) override
    {
        for (const auto& [list, table] : tables)
            if (list == sender) {
                *MessageObject<CEntryDataTable*>(value) = table;
                return true;
            }
        return false;
    }
    std::vector<std::pair<CSongList*, CEntryDataTable*>> tables;
};

// The values of one posted message, delivered.
class PostedValues : public CMessageReceiver {
public:
    explicit PostedValues(int id) : m_id(id) { gMessageDispatcher->Register(id, this); }
    ~PostedValues() override { gMessageDispatcher->Unregister(m_id, this); }
    bool Receive(int, intptr_t value, void*) override
    {
        values.push_back(value);
        return false;
    }
    std::vector<intptr_t> values;

private:
    int m_id;
};

// A crate's table layout reaches its own file when the screens ask for it (by the crate or by its
// song list), a song moved into a subcrate from a drive new to it joins the parent crate, and the
// first song of a drive has the crate's table measure its lengths again.
TEST_F(CrateFileTest, LayoutMovesAndNewDrivesReachTheCrateAndItsTable)
{
    TrackListModels models;
    CEntryDataTable table;
    table.AddColumn(6);  // "song", narrower than it fits
    table.AddColumn(7);  // "artist", as wide as it fits: stored as 0
    table.GetColumn(6)->SetFitWidth(300);
    table.GetColumn(6)->SetWidth(120, true);
    table.GetColumn(7)->SetFitWidth(80);
    table.GetColumn(7)->SetWidth(200, true);
    const std::vector<uint8_t> layout = Cat({
        Field("orvc", Field("tvcn", Text("song"))),
        Field("orvc", Field("tvcn", Text("artist"))),
        Field("ovct", Cat({Field("tvcn", Text("song")), Field("tvcw", Text("120"))})),
        Field("ovct", Cat({Field("tvcn", Text("artist")), Field("tvcw", Text("0"))})),
    });
    struct Case {
        const char* name;
        int message;
        bool asSongList;  // the value names the crate's song list rather than the crate
        bool ownCrate;    // the value names this crate
        bool written;
    } cases[] = {
        {"properties of the crate", kWriteCrateProperties, false, true, true},
        {"window preferences of its song list", kSaveWindowPreferences, true, true, true},
        {"window preferences of another list", kSaveWindowPreferences, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCrate* crate = NewCrate(c.name);
        CCrate* other = NewCrate("other");
        models.tables = {{crate, &table}, {other, &table}};
        ASSERT_TRUE(crate->AddSong(Song("a.mp3"), true));
        CCrate* named = c.ownCrate ? crate : other;
        const intptr_t value = c.asSongList ? MessageValue(static_cast<CSongList*>(named)) : MessageValue(named);
        dispatcher.Send(c.message, value, nullptr);
        crate->Flush();
        std::vector<uint8_t> expected = Cat({Version(), Track("otrk", "a.mp3")});
        if (c.written)
            expected = Cat({expected, layout});
        EXPECT_EQ(ReadBytes(FileOf(crate)), expected);
    }

    // Moved into a subcrate from a drive new to it: the parent crate holds the song too.
    CCrate* parent = NewCrate("House");
    CCrate* child = NewCrate("House%%Deep");
    ASSERT_TRUE(child->SetParent(parent));
    auto* entry = new CSongEntry;
    entry->SetSong(Song("m.mp3"));
    ASSERT_TRUE(child->Lock());
    EXPECT_TRUE(child->MoveEntry(entry, nullptr));
    child->Unlock();
    EXPECT_TRUE(parent->ContainsSong(Song("m.mp3")));

    // The first song of a drive, not the second, refreshes the lengths of the crate's table.
    dispatcher.DeliverPosted();
    PostedValues refreshes(kRefreshLengths);
    CCrate* crate = NewCrate("Lengths");
    models.tables = {{crate, &table}};
    ASSERT_TRUE(crate->AddSong(Song("x.mp3"), true));
    ASSERT_TRUE(crate->AddSong(Song("y.mp3"), true));
    dispatcher.DeliverPosted();
    EXPECT_EQ(refreshes.values, std::vector<intptr_t>{MessageValue(&table)});
}

// The user's change of a crate's table is what the crate's file holds: the appended records forget a
// column taken away, and the whole rewrite (the exit's save) writes the table's sort and columns, not
// the layout the file was read with.
TEST_F(CrateFileTest, TheTablesColumnsAndSortReplaceTheLayoutReadFromTheFile)
{
    TrackListModels models;
    CCrate* crate = NewCrate("Set");
    ASSERT_TRUE(crate->AddSong(Song("a.mp3"), true));
    // As read from the file: sorted by artist, reversed; columns bpm and artist.
    crate->SetStoredSort(CWideString(u"artist"), true);
    crate->AddLayoutItem(CWideString(u"bpm"), CWideString(u"40"));
    crate->AddLayoutItem(CWideString(u"artist"), CWideString(u"0"));
    ASSERT_TRUE(crate->SaveToDrive(kDrive));

    // The user's table: song (narrower than it fits) and album, sorted by album.
    CEntryDataTable table;
    table.AddColumn(6);
    table.AddColumn(8);
    table.GetColumn(6)->SetFitWidth(300);
    table.GetColumn(6)->SetWidth(120, true);
    table.SetSortColumn(8);
    models.tables = {{crate, &table}};
    dispatcher.Send(kWriteCrateProperties, MessageValue(crate), nullptr);
    crate->Flush();

    const auto layoutOf = [](CCrate* c) {
        std::vector<std::string> out;
        for (const auto& [name, width] : c->GetLayoutItems())
            out.push_back(U8(name) + "=" + U8(width));
        CWideString sort;
        bool reversed = false;
        if (c->GetStoredSort(&sort, &reversed))
            out.push_back((reversed ? "rsort=" : "sort=") + U8(sort));
        return out;
    };
    const std::vector<std::string> expected = {"song=120", "album=0", "sort=album"};
    EXPECT_EQ(layoutOf(crate), expected);
    CCrate* appended = NewCrate("Set");
    ASSERT_TRUE(appended->LoadFromDrive(kDrive));
    // The sort is kept by the rewrite only: the appended records carry the columns.
    EXPECT_EQ(layoutOf(appended), (std::vector<std::string>{"song=120", "album=0", "rsort=artist"}))
        << "bpm, taken away, is forgotten";

    ASSERT_TRUE(crate->SaveToDrive(kDrive));
    EXPECT_EQ(
        ReadBytes(FileOf(crate)),
        Cat({Version(), Field("osrt", Cat({Field("tvcn", Text("album")), Field("brev", {0})})),
             Field("ovct", Cat({Field("tvcn", Text("song")), Field("tvcw", Text("120"))})),
             Field("ovct", Cat({Field("tvcn", Text("album")), Field("tvcw", Text("0"))})), Track("otrk", "a.mp3")}));
    CCrate* rewritten = NewCrate("Set");
    ASSERT_TRUE(rewritten->LoadFromDrive(kDrive));
    EXPECT_EQ(layoutOf(rewritten), expected);
}

// A save killed at every step leaves the last complete crate.
class KillAtStep : public CCrateJournal::CSaveObserver {
public:
    explicit KillAtStep(int step) : m_step(step) {}
    void OnSaveStep(const char*) override
    {
        if (m_count++ == m_step)
            raise(SIGKILL);
    }

private:
    int m_step;
    int m_count = 0;
};

TEST(CrateSafeSave, KilledSaveKeepsTheLastCompleteCrate)
{
    TempFolder temp;
    const std::string root = temp.Path() + "/";
    const CWideString path((temp / "Set.crate").c_str());
    SongPool pool;
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 12; ++i) {
        songs.push_back(pool.Make(U16(root + "s" + std::to_string(i) + ".mp3"), kDrive));
        songs.back()->SetInLibrary(true);
    }
    {
        CCrate old(CWideString(u"Set"));
        for (int i = 0; i < 4; ++i)
            old.AddSong(songs[size_t(i)], false);
        CCrateJournal journal(kDrive, CWideString(U16(root).c_str()), &old, path);
        ASSERT_TRUE(journal.Save());
    }
    const std::vector<uint8_t> before = ReadBytes(U8(path));
    std::vector<uint8_t> after = Version();
    for (int i = 0; i < 12; ++i)
        after = Cat({after, Track("otrk", "s" + std::to_string(i) + ".mp3")});
    bool killedOnce = false;
    for (int step = 0; step < 20; ++step) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CCrate bigger(CWideString(u"Set"));
            for (CSongInfo* song : songs)
                bigger.AddSong(song, false);
            CCrateJournal journal(kDrive, CWideString(U16(root).c_str()), &bigger, path);
            KillAtStep kill(step);
            journal.SetSaveObserver(&kill);
            journal.Save();
            _exit(3);  // passed every step: the new crate is complete
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) {
            killedOnce = true;
            // Before the rename the old crate stands whole; after it the new one does.
            const std::vector<uint8_t> now = ReadBytes(U8(path));
            EXPECT_TRUE(now == before || now == after) << "step " << step;
            continue;
        }
        ASSERT_EQ(WEXITSTATUS(status), 3);
        EXPECT_EQ(ReadBytes(U8(path)), after);
        break;
    }
    EXPECT_TRUE(killedOnce);
}

TEST(CrateSafeSave, FailureIsReportedAndKeepsTheFile)
{
    TempFolder temp;
    const std::string file = temp / "Set.crate";
    WriteTextFile(file, "old");
    CCrate crate(CWideString(u"Set"));
    // The "(safe)" file cannot be made: a folder stands in its place.
    mkdir((file + " (safe)").c_str(), 0700);
    CCrateJournal journal(kDrive, CWideString(U16(temp.Path() + "/").c_str()), &crate, CWideString(file.c_str()));
    EXPECT_FALSE(journal.Save());
    EXPECT_EQ(ReadTextFile(file), "old");
}

}  // namespace

namespace {

struct Posted : CMessageReceiver {
    int added = 0;
    bool Receive(int message, intptr_t, void*) override
    {
        added += message == kAddedCrate;
        return true;
    }
};

class CrateManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        dispatcher.Register(kAddedCrate, &posted);
        manager = std::make_unique<CCrateManager>();
    }
    void TearDown() override
    {
        manager.reset();
        gMessageDispatcher = saved;
    }
    std::vector<std::string> Order()
    {
        std::vector<std::string> names;
        for (CCrate* crate : manager->CopyCrateList())
            names.push_back(U8(crate->GetFullName()));
        return names;
    }

    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    Posted posted;
    std::unique_ptr<CCrateManager> manager;
    SongPool pool;
};

TEST_F(CrateManagerTest, DropsMakeCratesOfFoldersPlaylistsAndSongs)
{
    dispatcher.DeliverPosted();
    MessageCounter changed(kChangedCrates), reordered(kReorderedCrates);
    CSongInfo* a = pool.Make(u"/music/a.mp3", kDrive);
    CSongInfo* b = pool.Make(u"/music/b.mp3", kDrive);
    const std::vector<CrateDropItem> items = {
        {CrateDropItem::kFolder, CWideString(u"/music/House/"), nullptr},
        {CrateDropItem::kSong, CWideString(), a},
        {CrateDropItem::kFolder, CWideString(u"/other/House"), nullptr},  // the name is taken
        {CrateDropItem::kPlaylist, CWideString(u"/lists/Warm up.m3u8"), nullptr},
        {CrateDropItem::kPlaylist, CWideString(u"/lists/notes.txt"), nullptr},  // no playlist
        {CrateDropItem::kSong, CWideString(), b},
    };
    CCrate* songs = manager->CreateCratesFromDrop(items);
    ASSERT_NE(songs, nullptr);
    // The songs' crate is made at the first song, before the second folder needs a new name.
    EXPECT_EQ(Order(), (std::vector<std::string>{"House", "crate 1", "crate 2", "Warm up"}));
    EXPECT_EQ(U8(songs->GetFullName()), "crate 1");
    ASSERT_EQ(songs->GetCount(), 2) << "every song of the drop goes into one crate";
    EXPECT_EQ(songs->EntryAt(0)->GetSong(), a);
    EXPECT_EQ(songs->EntryAt(1)->GetSong(), b);
    EXPECT_TRUE(a->IsInLibrary());
    dispatcher.DeliverPosted();
    EXPECT_EQ(changed.count, 1);
    EXPECT_EQ(reordered.count, 1);

    // A drop without songs makes no songs' crate.
    EXPECT_EQ(manager->CreateCratesFromDrop({{CrateDropItem::kFolder, CWideString(u"/music/Techno"), nullptr}}),
              nullptr);
    EXPECT_NE(manager->FindCrate(CWideString(u"Techno")), nullptr);

    // A colon is an ordinary character of a folder's name: the crate takes the whole name.
    manager->CreateCratesFromDrop({{CrateDropItem::kFolder, CWideString(u"/music/Gig: Friday"), nullptr}});
    EXPECT_NE(manager->FindCrate(CWideString(u"Gig: Friday")), nullptr);
}

TEST_F(CrateManagerTest, FullNamesBuildTheTree)
{
    CCrate* c = manager->GetOrCreateCrate(CWideString(u"A%%B%%C"));
    ASSERT_NE(c, nullptr);
    dispatcher.DeliverPosted();
    EXPECT_EQ(posted.added, 3);
    CCrate* a = manager->FindCrate(CWideString(u"A"));
    CCrate* b = manager->FindCrate(CWideString(u"A%%B"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->GetParentCrate(), a);
    EXPECT_EQ(c->GetParentCrate(), b);
    EXPECT_EQ(U8(c->GetShortName()), "C");
    EXPECT_EQ(manager->GetOrCreateCrate(CWideString(u"A%%B%%C")), c);
    dispatcher.DeliverPosted();
    EXPECT_EQ(posted.added, 3);
    EXPECT_EQ(manager->GetOrCreateCrate(CWideString()), nullptr);
    // Runs of another length, at the start or at the end, belong to the name.
    EXPECT_EQ(manager->GetOrCreateCrate(CWideString(u"%%X"))->GetParentCrate(), nullptr);
    EXPECT_EQ(manager->GetOrCreateCrate(CWideString(u"X%%%Y"))->GetParentCrate(), nullptr);
    EXPECT_EQ(manager->GetOrCreateCrate(CWideString(u"Y%%"))->GetParentCrate(), nullptr);
}

TEST_F(CrateManagerTest, NamesMovesAndOrder)
{
    manager->GetOrCreateCrate(CWideString(u"Mix"));
    EXPECT_EQ(U8(manager->MakeUniqueName(CWideString(u"Mix"))), "Mix 1");
    manager->GetOrCreateCrate(CWideString(u"Mix 1"));
    EXPECT_EQ(U8(manager->MakeUniqueName(CWideString(u"Mix"))), "Mix 2");
    EXPECT_EQ(U8(manager->NewCrate(false)->GetFullName()), "crate 1");
    EXPECT_EQ(U8(manager->NewCrate(false)->GetFullName()), "crate 2");

    CCrate* house = manager->GetOrCreateCrate(CWideString(u"House%%Deep"));
    CCrate* parent = manager->FindCrate(CWideString(u"House"));
    EXPECT_FALSE(manager->MoveCrateUnder(parent, house));
    EXPECT_EQ(manager->GetLastRefusal(), CCrateManager::kDropCycleText);
    // A clash with an existing name is refused, and a rename onto another crate's name too.
    CCrate* deep = manager->GetOrCreateCrate(CWideString(u"Deep"));
    EXPECT_FALSE(manager->MoveCrateUnder(deep, parent));
    EXPECT_EQ(manager->GetLastRefusal(), CCrateManager::kDropClashText);
    EXPECT_FALSE(deep->Rename(CWideString(u"Mix")));
    EXPECT_EQ(U8(deep->GetShortName()), "Deep");

    CCrate* mix = manager->FindCrate(CWideString(u"Mix"));
    ASSERT_TRUE(manager->MoveCrateUnder(mix, deep));
    EXPECT_EQ(U8(mix->GetFullName()), "Deep%%Mix");
    manager->SortCrates();
    std::vector<std::string> order = Order();
    for (CCrate* crate : manager->CopyCrateList()) {
        if (CCrate* up = crate->GetParentCrate()) {
            auto self = std::find(order.begin(), order.end(), U8(crate->GetFullName()));
            auto before = std::find(order.begin(), order.end(), U8(up->GetFullName()));
            EXPECT_LT(before, self) << U8(crate->GetFullName());
        }
    }
    EXPECT_EQ(order.front(), "Mix 1");

    // A move that would make a subcrate's file name too long is refused and changes nothing.
    CCrate* longName = manager->GetOrCreateCrate(CWideString(std::u16string(200, u'x').c_str()));
    CCrate* longOther = manager->GetOrCreateCrate(CWideString(std::u16string(60, u'y').c_str()));
    EXPECT_FALSE(manager->MoveCrateUnder(longOther, longName));
    EXPECT_EQ(manager->GetLastRefusal(), CCrateManager::kNameTooLongText);
    EXPECT_EQ(longOther->GetParentCrate(), nullptr);
    EXPECT_EQ(longOther->GetFullName().GetLength(), 60);
}

// A full name is read back by splitting it at runs of exactly two "%": a name whose "%" at the edge
// would run into the separator is refused, so every crate comes back with its name and its place.
TEST_F(CrateManagerTest, NamesThatWouldNotReadBackInTheirPlaceAreRefused)
{
    const struct {
        const char16_t* parent;
        const char16_t* child;
        bool kept;
    } cases[] = {
        {u"P", u"A%", true},
        {u"%P", u"A", true},
        {u"P", u"%A", false},
        {u"P%", u"A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(CWideString(c.parent)) + " / " + U8(CWideString(c.child)));
        // Renamed in place.
        {
            CCrateManager crates;
            CCrate* parent = crates.GetOrCreateCrate(CWideString(u"Q"));
            CCrate* child = crates.GetOrCreateCrate(CWideString(u"Q%%B"));
            ASSERT_TRUE(parent && child);
            const bool renamed = parent->Rename(CWideString(c.parent)) && child->Rename(CWideString(c.child));
            EXPECT_EQ(renamed, c.kept);
            CCrateManager restarted;
            CCrate* again = restarted.GetOrCreateCrate(child->GetFullName());
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(U8(again->GetShortName()), U8(child->GetShortName()));
            ASSERT_NE(again->GetParentCrate(), nullptr);
            EXPECT_EQ(U8(again->GetParentCrate()->GetFullName()), U8(parent->GetFullName()));
        }
        // Moved under the parent.
        {
            CCrateManager crates;
            CCrate* parent = crates.GetOrCreateCrate(CWideString(c.parent));
            CCrate* child = crates.NewCrate(false);
            ASSERT_TRUE(parent && child);
            ASSERT_TRUE(child->Rename(CWideString(c.child)));
            EXPECT_EQ(crates.MoveCrateUnder(child, parent), c.kept);
            if (!c.kept) {
                EXPECT_EQ(crates.GetLastRefusal(), CCrateManager::kNameJoinText);
                EXPECT_EQ(child->GetParentCrate(), nullptr);
                EXPECT_EQ(U8(child->GetFullName()), U8(CWideString(c.child)));
            }
        }
    }
    // A short name holding the separator would come back as two crates.
    manager->GetOrCreateCrate(CWideString(u"P"));
    CCrate* k = manager->GetOrCreateCrate(CWideString(u"P%%K"));
    EXPECT_FALSE(k->Rename(CWideString(u"A%%B")));
    EXPECT_EQ(U8(k->GetFullName()), "P%%K");

    // A subcrate whose new full name another crate has (a smart crate's name may hold the
    // separator) refuses the rename of its parent: none of the tree is renamed.
    CCrate* archive = manager->GetOrCreateCrate(CWideString(u"Archive"));
    CCrate* old = manager->GetOrCreateCrate(CWideString(u"Archive%%Old"));
    ASSERT_NE(manager->GetOrCreateSmartCrate(CWideString(u"Gigs%%Old")), nullptr);
    EXPECT_FALSE(archive->Rename(CWideString(u"Gigs")));
    EXPECT_EQ(U8(archive->GetFullName()), "Archive");
    EXPECT_EQ(U8(old->GetFullName()), "Archive%%Old");
}

TEST_F(CrateManagerTest, SongsAcrossLists)
{
    CSongInfo* song = pool.Make(u"/m/a.mp3");
    CSongInfo* other = pool.Make(u"/m/b.mp3");
    EXPECT_FALSE(manager->IsSongInAnyCrate(song));
    manager->AddRecordedSong(song);
    CCrate* recorded = manager->FindCrate(CWideString(u"Recorded"));
    ASSERT_NE(recorded, nullptr);
    EXPECT_TRUE(recorded->ContainsSong(song));
    EXPECT_TRUE(song->IsInLibrary());
    EXPECT_TRUE(manager->IsSongInAnyCrate(song));
    manager->GetTrackStack()->AddSong(other, true);
    manager->GetTrackStack()->AddSong(song, true);
    EXPECT_EQ(manager->CountListsWithSong(song), 2);
    // Its places: the crate first, then the Track Stack behind the other song.
    const std::vector<SongListPlace> places = manager->FindSongInLists(song);
    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0].list, recorded);
    EXPECT_EQ(places[0].position, 0);
    EXPECT_EQ(places[1].list, manager->GetTrackStack());
    EXPECT_EQ(places[1].position, 1);
    EXPECT_TRUE(manager->FindSongInLists(pool.Make(u"/m/c.mp3")).empty());

    // kReplaceSong leaves the Track Stack alone and reaches "All Audio...", which would otherwise keep
    // the old song beside the new one after a relocation.
    CSmartCrate* allAudio = manager->GetAllAudio();
    ASSERT_TRUE(allAudio->Lock());
    allAudio->AddSong(song, false);
    allAudio->Unlock();
    CSongInfo* pair[2] = {song, other};
    dispatcher.Send(kReplaceSong, MessageValue(pair), nullptr);
    EXPECT_TRUE(recorded->ContainsSong(other));
    EXPECT_TRUE(manager->GetTrackStack()->ContainsSong(song));
    EXPECT_TRUE(allAudio->ContainsSong(other));
    EXPECT_FALSE(allAudio->ContainsSong(song));

    manager->RemoveSongFromAllLists(song);
    EXPECT_FALSE(manager->IsSongInAnyCrate(song));
    // A song sent to the trash leaves the built-in smart crates too.
    manager->RemoveSongFromAllLists(other);
    EXPECT_FALSE(allAudio->ContainsSong(other));
    manager->DeleteCrate(recorded);
    EXPECT_EQ(manager->FindCrate(CWideString(u"Recorded")), nullptr);
    EXPECT_EQ(manager->GetCrateCount(), 0);
}

// Songs taken out of the library (a drive that goes, among others) leave every list, the built-in
// smart crates too: "All Audio..." would otherwise go on showing them.
TEST_F(CrateManagerTest, RemovalsReachEveryList)
{
    CSongInfo* song = pool.Make(u"/m/a.mp3");
    CSongInfo* video = pool.Make(u"/m/v.mp4");
    CSongInfo* kept = pool.Make(u"/m/k.mp3");
    CCrate* crate = manager->GetOrCreateCrate(CWideString(u"House%%Deep"));
    std::vector<CCrate*> lists = {crate, manager->GetTrackStack(), manager->GetAllAudio(), manager->GetAllVideos()};
    for (CCrate* list : lists) {
        ASSERT_TRUE(list->Lock());
        list->AddSong(list == manager->GetAllVideos() ? video : song, false);
        list->AddSong(kept, false);
        list->Unlock();
    }
    CContainerList removed;
    removed.AddTail(song);
    removed.AddTail(video);
    manager->RemoveSongsFromAllLists(&removed, false);
    for (CCrate* list : lists) {
        EXPECT_FALSE(list->ContainsSong(song)) << U8(list->GetFullName());
        EXPECT_FALSE(list->ContainsSong(video)) << U8(list->GetFullName());
        EXPECT_TRUE(list->ContainsSong(kept)) << U8(list->GetFullName());
    }
    manager->ClearAllLists();
    for (CCrate* list : std::vector<CCrate*>{lists.begin() + 1, lists.end()})
        EXPECT_EQ(list->GetCount(), 0) << U8(list->GetFullName());
}

// History sessions turned into crates: a database that knows some songs, a history to make sessions.
class CrateSessionTest : public CrateManagerTest {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        CrateManagerTest::SetUp();
        database = std::make_unique<CDatabaseManager>();
        // Songs made from files are test records (the files hold no audio).
        database->GetSongTypes().Register(
            {"mp3", 10, [](const char16_t* path, const CSongProbe&) { return EndsWith(path, u".mp3"); },
             [](int drive, const char16_t* path) -> CSongInfo* { return new CLibTestSong(path, drive); }});
        manager->SetDatabaseManager(database.get());
        history = std::make_unique<CSongReviewManager>();
    }
    void TearDown() override
    {
        dispatcher.DeliverPosted();
        manager.reset();
        history.reset();
        database->Shutdown(false);
        database.reset();
        CrateManagerTest::TearDown();
    }
    static bool EndsWith(const char16_t* path, const char16_t* tail)
    {
        std::u16string text(path), end(tail);
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }
    CSongInfo* Known(const char16_t* path)
    {
        CSongInfo* song = pool.Make(path);
        song->SetInLibrary(true);
        database->AddSongInfo(song, true, false, false);
        return song;
    }
    // A session in memory, as a started one is.
    CSongReviewSession* Session(const char16_t* name)
    {
        CSongReviewSession* session = history->CreateSession();
        if (name)
            session->SetText(kReviewSessionName, name, false);
        session->AcquireEntries();
        std::vector<CSongReviewEntry*> none;
        session->AdoptEntries(&none);
        return session;
    }
    static void Play(CSongReviewSession* session, const std::u16string& path, bool played)
    {
        auto* entry = new CSongReviewEntry;
        entry->AddRef();
        entry->SetText(kReviewPath, path.c_str(), false);
        entry->SetFlag(kReviewPlayed, played, false);
        session->AppendEntry(entry);
        entry->Release();
    }
    static std::vector<CSongInfo*> Songs(CCrate* crate)
    {
        std::vector<CSongInfo*> songs;
        for (int i = 0; crate && i < crate->GetCount(); ++i)
            songs.push_back(crate->EntryAt(i)->GetSong());
        return songs;
    }

    TempFolder temp;
    std::unique_ptr<CDatabaseManager> database;
    std::unique_ptr<CSongReviewManager> history;
};

TEST_F(CrateSessionTest, ASessionBecomesACrateOfItsSongsInPlayOrder)
{
    CSongInfo* a = Known(u"/music/a.mp3");
    CSongInfo* b = Known(u"/music/b.mp3");
    CSongInfo* c = Known(u"/music/c.mp3");
    // Taken out of the library, but its file is still there.
    const std::u16string back = U16(temp / "back.mp3");
    std::ofstream(temp / "back.mp3") << "x";
    // A crate already has the session's name: it is left as it is.
    CCrate* friday = manager->GetOrCreateCrate(CWideString(u"Friday-13"));
    friday->AddSong(a, true);

    CSongReviewSession* session = Session(u"Friday/13");
    Play(session, u"/music/b.mp3", true);
    Play(session, u"/music/gone.mp3", true);  // neither in the library nor on disk
    Play(session, u"/music/a.mp3", true);
    Play(session, back, true);
    Play(session, u"/music/c.mp3", false);
    dispatcher.DeliverPosted();
    MessageCounter reordered(kReorderedCrates);

    ASSERT_TRUE(manager->CreateCrateFromSession(session));
    CCrate* crate = manager->FindCrate(CWideString(u"Friday-13 1"));
    ASSERT_NE(crate, nullptr) << "the name holds no '/' and takes no crate's place";
    CSongInfo* returned = database->FindSongInfo(back.c_str());
    ASSERT_NE(returned, nullptr);
    EXPECT_TRUE(returned->IsInLibrary());
    // Unplayed tracks stay out while the history hides them.
    EXPECT_EQ(Songs(crate), (std::vector<CSongInfo*>{b, a, returned}));
    EXPECT_EQ(database->FindSongInfo(u"/music/gone.mp3"), nullptr);
    EXPECT_EQ(Songs(friday), (std::vector<CSongInfo*>{a}));
    EXPECT_EQ(session->GetEntryCount(), 5);
    EXPECT_EQ(session->GetLoadCount(), 1) << "the call gives back its own use";
    dispatcher.DeliverPosted();
    EXPECT_EQ(reordered.count, 1);

    history->SetHidingUnplayed(false);
    ASSERT_TRUE(manager->CreateCrateFromSession(session));
    EXPECT_EQ(Songs(manager->FindCrate(CWideString(u"Friday-13 2"))), (std::vector<CSongInfo*>{b, a, returned, c}));

    // "%%" in a session name builds subcrates.
    ASSERT_TRUE(manager->CreateCrateFromSession(Session(u"Club%%Warm up")));
    CCrate* warm = manager->FindCrate(CWideString(u"Club%%Warm up"));
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(warm->GetParentCrate(), manager->FindCrate(CWideString(u"Club")));
}

TEST_F(CrateSessionTest, EmptyUnnamedAndLongSessions)
{
    // An empty session still gives its crate; an unnamed one a new "crate N".
    ASSERT_TRUE(manager->CreateCrateFromSession(Session(u"Empty")));
    CCrate* empty = manager->FindCrate(CWideString(u"Empty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetCount(), 0);
    ASSERT_TRUE(manager->CreateCrateFromSession(Session(nullptr)));
    EXPECT_NE(manager->FindCrate(CWideString(u"crate 1")), nullptr);
    EXPECT_FALSE(manager->CreateCrateFromSession(nullptr));

    // A name of any length still makes a crate file name a file system takes, with room for " N".
    std::u16string longName(300, u'\u00e9');
    CSongReviewSession* first = Session(longName.c_str());
    CSongReviewSession* second = Session(longName.c_str());
    ASSERT_TRUE(manager->CreateCrateFromSession(first));
    ASSERT_TRUE(manager->CreateCrateFromSession(second));
    std::vector<CCrate*> crates = manager->CopyCrateList();
    ASSERT_EQ(crates.size(), 4u);
    for (CCrate* crate : {crates[2], crates[3]}) {
        const std::string file = U8(crate->GetFileName());
        EXPECT_LE(file.size(), 255u) << file;
        EXPECT_GT(file.size(), 200u) << "cut no more than needed";
    }
    EXPECT_EQ(U8(crates[3]->GetFullName()), U8(crates[2]->GetFullName()) + " 1");
}

TEST_F(CrateSessionTest, ASessionNotInMemoryBecomesACrateWhenItsEntriesArrive)
{
    Known(u"/music/a.mp3");
    MessageCounter changed(kChangedCrates);
    CSongReviewSession* later = history->CreateSession();
    later->SetText(kReviewSessionName, u"Later", false);
    ASSERT_TRUE(later->IsUnloaded());
    EXPECT_FALSE(manager->CreateCrateFromSession(later));
    EXPECT_FALSE(manager->CreateCrateFromSession(later));  // dropped twice: two crates
    EXPECT_EQ(manager->GetPendingSessionCount(), 2);
    EXPECT_EQ(manager->GetCrateCount(), 0);

    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    entry->SetText(kReviewPath, u"/music/a.mp3", false);
    entry->SetFlag(kReviewPlayed, true, false);
    std::vector<CSongReviewEntry*> entries{entry};
    history->OnSessionEntriesLoaded(later, &entries);  // sends kReviewSessionLoadUpdate
    EXPECT_EQ(manager->GetPendingSessionCount(), 0);
    EXPECT_EQ(later->GetLoadCount(), 0);
    ASSERT_NE(manager->FindCrate(CWideString(u"Later")), nullptr);
    EXPECT_EQ(manager->FindCrate(CWideString(u"Later"))->GetCount(), 1);
    EXPECT_EQ(manager->FindCrate(CWideString(u"Later 1"))->GetCount(), 1);
    dispatcher.DeliverPosted();
    EXPECT_EQ(changed.count, 1);

    // Another session's entries change nothing; the end of loading gives the waiting ones up.
    CSongReviewSession* never = history->CreateSession();
    never->SetText(kReviewSessionName, u"Never", false);
    EXPECT_FALSE(manager->CreateCrateFromSession(never));
    dispatcher.Send(kReviewSessionLoadUpdate, reinterpret_cast<intptr_t>(later), nullptr);
    EXPECT_EQ(manager->GetPendingSessionCount(), 1);
    dispatcher.Send(kReviewSessionLoadingComplete, 0, nullptr);
    EXPECT_EQ(manager->GetPendingSessionCount(), 0);
    EXPECT_EQ(never->GetLoadCount(), 0);
    EXPECT_EQ(manager->FindCrate(CWideString(u"Never")), nullptr);
    EXPECT_EQ(manager->GetCrateCount(), 2);
}

}  // namespace
