#include "library/library_folder.h"

#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "history_test_support.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/task.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_journal.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/smart_crate.h"
#include "library/smart_crate_manager.h"
#include "library/song_entry.h"
#include "library/song_review_journal.h"
#include "metadata/song_info.h"
#include "tests/support/null_hooks.h"
#include "tests/support/patience.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kDrive = 12;

std::u16string U16(const std::string& text) { return std::u16string(CWideString(text.c_str()).GetString()); }

std::string U8(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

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

void WriteCrateFile(const std::string& path, const char* version, const std::vector<std::string>& songs)
{
    std::vector<uint8_t> bytes = Field("vrsn", Text(version));
    for (const std::string& song : songs) {
        auto record = Field("otrk", Field("ptrk", Text(song)));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// How often `bytes` occur in the file.
int CountInFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string wanted(bytes.begin(), bytes.end());
    int count = 0;
    for (size_t at = content.find(wanted); at != std::string::npos; at = content.find(wanted, at + 1))
        ++count;
    return count;
}

std::vector<uint8_t> Tag(const char* tag) { return std::vector<uint8_t>(tag, tag + 4); }

// Waits until `done` holds; the deadline is generous and only marks a failure.
bool Eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + nuvio_test::Patience();
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using Records = std::vector<CLibraryFolder::Record>;

Records ReadRecords(const std::string& path)
{
    Records records;
    CLibraryFolder::ReadRecordFile(CWideString(path.c_str()), &records);
    return records;
}

std::vector<std::string> Values(const Records& records)
{
    std::vector<std::string> values;
    for (const auto& record : records)
        for (const auto& item : record)
            values.push_back(U8(item.first) + "=" + U8(item.second));
    return values;
}

struct Recorder : CMessageReceiver {
    std::vector<int> seen;
    bool Receive(int message, intptr_t, void*) override
    {
        seen.push_back(message);
        return false;
    }
};

// A crate manager installed as the process-wide one, and a database with one external drive.
class LibraryFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        InitSupportFolder();
        savedDispatcher = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        savedCrates = gCrateManager;
        volume = temp / "USB";
        mkdir(volume.c_str(), 0700);
        root = volume + "/";
        library = volume + "/_DRAVON_";
        std::filesystem::create_directories(library);
        manager = std::make_unique<CDatabaseManager>();
    }
    void TearDown() override
    {
        manager->Shutdown(false);
        manager.reset();
        crates.reset();
        gCrateManager = savedCrates;
        dispatcher.Clear();
        gMessageDispatcher = savedDispatcher;
    }
    // A new crate manager, then the drive (which loads its crates on its thread).
    void Mount()
    {
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(manager.get());
        gCrateManager = crates.get();
        drive = manager->AddDrive(driveId, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
        Eventually([&] { return drive->IsLoaded(); });
        ASSERT_TRUE(drive->IsLoaded());
        dispatcher.DeliverPosted();
    }
    // Saves the drive and takes it away with its crates.
    void Unmount(bool save)
    {
        manager->RemoveDrive(driveId, save);
        dispatcher.Clear();
        gCrateManager = nullptr;
        crates.reset();
    }
    // A run of the program on the start-up drive: a new crate manager, then the drive and its crates.
    void StartRun()
    {
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(manager.get());
        gCrateManager = crates.get();
        CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
        Eventually([&] { return startup->IsLoaded(); });
        ASSERT_TRUE(startup->IsLoaded());
        dispatcher.DeliverPosted();
    }
    // The run's end: the start-up drive saved and taken away with its crates.
    void QuitRun()
    {
        manager->RemoveDrive(1, true);
        dispatcher.Clear();
        gCrateManager = nullptr;
        crates.reset();
    }
    CSongInfo* Song(const std::string& name)
    {
        CSongInfo* song = manager->GetOrCreateSongInfo(U16(root + name).c_str(), false, false);
        if (song)
            song->SetInLibrary(true);
        return song;
    }
    CCrate* Crate(const std::string& fullName, const std::vector<std::string>& songs)
    {
        CCrate* crate = crates->GetOrCreateCrate(CWideString(fullName.c_str()));
        crate->Lock();
        for (const std::string& name : songs)
            crate->AddSong(Song(name), true);
        crate->Unlock();
        return crate;
    }
    std::vector<std::string> Order()
    {
        std::vector<std::string> names;
        for (CCrate* crate : crates->CopyCrateList())
            names.push_back(U8(crate->GetFullName()));
        return names;
    }
    std::vector<std::string> Songs(const std::string& fullName)
    {
        std::vector<std::string> names;
        CCrate* crate = crates->FindCrate(CWideString(fullName.c_str()));
        if (!crate)
            return {"<no crate>"};
        for (int i = 0; i < crate->GetCount(); ++i)
            if (!crate->EntryAt(i)->GetListFlag())
                names.push_back(U8(CWideString(crate->EntryAt(i)->GetSong()->GetPath())).substr(root.size()));
        return names;
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* savedDispatcher = nullptr;
    CCrateManager* savedCrates = nullptr;
    std::string volume, root, library;
    std::unique_ptr<CDatabaseManager> manager;
    std::unique_ptr<CCrateManager> crates;
    CDriveContainer* drive = nullptr;
    int driveId = kDrive;
};

TEST_F(LibraryFolderTest, SaveAndReloadGiveEqualCrates)
{
    Mount();
    Crate("Beats", {"a.mp3", "b.mp3"});
    Crate("Beats%%House", {"c.mp3"});
    Crate("Chill", {"d.mp3"});
    Crate("../Escape", {"e.mp3"});
    crates->GetOrCreateCrate(CWideString(u"Nothing"));
    crates->MoveCrateAfter(crates->FindCrate(CWideString(u"Chill")), nullptr);
    crates->FindCrate(CWideString(u"Beats"))->SetCollapsed(true);
    EXPECT_TRUE(SendAppMessage(kWriteCrateCollapsedStates, 0, nullptr));
    Eventually([&] { return fs::exists(library + "/collapsed.pref"); });
    EXPECT_EQ(Values(ReadRecords(library + "/collapsed.pref")), std::vector<std::string>{"playlist=Beats"});
    const std::vector<std::string> order = {"Chill", "Beats", "Beats%%House", "../Escape", "Nothing"};
    ASSERT_EQ(Order(), order);
    Unmount(true);

    // The crate files lie flat in "Subcrates"; names never leave their folder.
    for (const char* file : {"Subcrates/Beats.crate", "Subcrates/Beats%%House.crate", "Subcrates/Chill.crate",
                             "Subcrates/~2E.~2FEscape.crate", "Crates/Beats.crate", "Crates/Chill.crate"})
        EXPECT_TRUE(fs::exists(library + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(library + "/Subcrates/Nothing.crate"));
    EXPECT_FALSE(fs::exists(library + "/Crates/Beats%%House.crate")) << "legacy copies are top-level crates";
    EXPECT_FALSE(fs::exists(volume + "/Escape.crate"));
    EXPECT_EQ(Values(ReadRecords(library + "/neworder.pref")),
              (std::vector<std::string>{"crate=Chill", "crate=Beats", "crate=Beats%%House", "crate=../Escape"}));
    EXPECT_FALSE(fs::exists(library + "/SmartCrates")) << "an external drive keeps no smart crates";

    Mount();
    EXPECT_EQ(Order(), (std::vector<std::string>{"Chill", "Beats", "Beats%%House", "../Escape"}));
    EXPECT_EQ(Songs("Beats"), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(Songs("Beats%%House"), std::vector<std::string>{"c.mp3"});
    EXPECT_EQ(Songs("../Escape"), std::vector<std::string>{"e.mp3"});
    EXPECT_EQ(crates->FindCrate(CWideString(u"Beats%%House"))->GetParentCrate(),
              crates->FindCrate(CWideString(u"Beats")));
    EXPECT_TRUE(crates->FindCrate(CWideString(u"Beats"))->IsCollapsed());
    EXPECT_FALSE(crates->FindCrate(CWideString(u"Chill"))->IsCollapsed());

    // No collapsed crate left with songs here: the file goes.
    crates->FindCrate(CWideString(u"Beats"))->SetCollapsed(false);
    EXPECT_TRUE(CLibraryFolder(drive, crates.get()).WriteCollapsedStates());
    EXPECT_FALSE(fs::exists(library + "/collapsed.pref"));
}

// A crate folded shut in the crate tree stays folded at the next start after it, or a crate above it,
// was renamed or moved in the tree: the collapsed states hold its new full name.
TEST_F(LibraryFolderTest, AFoldedCrateStaysFoldedUnderItsNewName)
{
    const struct {
        const char* how;
        const char* folded;  // the folded crate, with a subcrate "Friday"
        std::function<bool(CCrateManager*)> change;
        const char* after;  // its full name afterwards
    } cases[] = {
        {"renamed", "Sets", [](CCrateManager* m) { return m->FindCrate(CWideString(u"Sets"))->Rename(u"Gigs"); },
         "Gigs"},
        {"a crate above renamed", "All%%Sets",
         [](CCrateManager* m) { return m->FindCrate(CWideString(u"All"))->Rename(u"Every"); }, "Every%%Sets"},
        {"moved to the top", "All%%Sets",
         [](CCrateManager* m) { return m->MoveCrateUnder(m->FindCrate(CWideString(u"All%%Sets")), nullptr); }, "Sets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(library);
        fs::create_directories(library);
        Mount();
        CCrate* folded = Crate(c.folded, {"a.mp3"});
        Crate(std::string(c.folded) + "%%Friday", {"b.mp3"});
        folded->SetCollapsed(true);
        EXPECT_TRUE(SendAppMessage(kWriteCrateCollapsedStates, 0, nullptr));
        ASSERT_TRUE(c.change(crates.get()));
        Unmount(true);

        Mount();
        CCrate* crate = crates->FindCrate(CWideString(c.after));
        ASSERT_NE(crate, nullptr);
        EXPECT_TRUE(crate->IsCollapsed());
        Unmount(false);
    }
}

// A drive that goes takes the crates only its songs filled out of the crate list; their files stay on
// the drive, and the crates come back with it. A crate that was empty before stays.
TEST_F(LibraryFolderTest, CratesOnlyADrivesSongsFilledGoAndComeBackWithIt)
{
    // Takes what kRemoveSongs announces out of the lists, as the application does for the database.
    struct ListCleaner : CMessageReceiver {
        CCrateManager* crates = nullptr;
        bool Receive(int message, intptr_t value, void*) override
        {
            crates->RemoveSongsFromAllLists(reinterpret_cast<CContainerList*>(value), false);
            return message == kRemoveSongs;
        }
    } cleaner;
    Mount();
    cleaner.crates = crates.get();
    dispatcher.Register(kRemoveSongs, &cleaner);
    Crate("Gig", {"a.mp3", "b.mp3"});
    Crate("Gig%%Encore", {"c.mp3"});
    crates->GetOrCreateCrate(CWideString(u"Ideas"));
    ASSERT_EQ(Order(), (std::vector<std::string>{"Gig", "Gig%%Encore", "Ideas"}));

    manager->RemoveDrive(driveId, true);
    dispatcher.DeliverPosted();
    EXPECT_EQ(Order(), std::vector<std::string>{"Ideas"});
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Gig.crate"));
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Gig%%Encore.crate"));

    drive = manager->AddDrive(driveId, WStrDup(U16(root).c_str()), WStrDup(u"USB"));
    Eventually([&] { return drive->IsLoaded(); });
    ASSERT_TRUE(drive->IsLoaded());
    dispatcher.DeliverPosted();
    EXPECT_EQ(Songs("Gig"), (std::vector<std::string>{"a.mp3", "b.mp3"}));
    EXPECT_EQ(Songs("Gig%%Encore"), std::vector<std::string>{"c.mp3"});
    EXPECT_EQ(Songs("Ideas"), std::vector<std::string>{});
    dispatcher.Unregister(kRemoveSongs, &cleaner);
}

TEST_F(LibraryFolderTest, CrateOrderFiles)
{
    Mount();
    for (const char* name : {"A", "B", "C", "D"})
        Crate(name, {std::string(name) + ".mp3"});
    Recorder recorder;
    dispatcher.Register(kSortCrates, &recorder);
    dispatcher.Register(kReorderedCrates, &recorder);
    CLibraryFolder folder(drive, crates.get());
    // Named crates follow the others in file order; unknown names are ignored.
    ASSERT_TRUE(CLibraryFolder::WriteRecordFile(CWideString((library + "/neworder.pref").c_str()),
                                                {{{CWideString(u"crate"), CWideString(u"C")},
                                                  {CWideString(u"crate"), CWideString(u"Gone")},
                                                  {CWideString(u"crate"), CWideString(u"A")}}}));
    EXPECT_TRUE(folder.LoadCrateOrder());
    EXPECT_EQ(Order(), (std::vector<std::string>{"B", "D", "C", "A"}));
    dispatcher.DeliverPosted();
    EXPECT_EQ(recorder.seen, std::vector<int>{kSortCrates});

    // Without "neworder.pref" the legacy "order.pref" is read and announced as a reorder; with neither
    // the order stays and kSortCrates still comes.
    fs::remove(library + "/neworder.pref");
    ASSERT_TRUE(CLibraryFolder::WriteRecordFile(CWideString((library + "/order.pref").c_str()),
                                                {{{CWideString(u"crate"), CWideString(u"B")}}}));
    recorder.seen.clear();
    EXPECT_TRUE(folder.LoadCrateOrder());
    EXPECT_EQ(Order(), (std::vector<std::string>{"D", "C", "A", "B"}));
    fs::remove(library + "/order.pref");
    EXPECT_FALSE(folder.LoadCrateOrder());
    EXPECT_EQ(Order(), (std::vector<std::string>{"D", "C", "A", "B"}));
    dispatcher.DeliverPosted();
    EXPECT_EQ(recorder.seen, (std::vector<int>{kReorderedCrates, kSortCrates}));
    dispatcher.Unregister(kSortCrates, &recorder);
    dispatcher.Unregister(kReorderedCrates, &recorder);

    // kWriteCrateOrder writes the drive's crates in list order.
    EXPECT_TRUE(SendAppMessage(kWriteCrateOrder, 0, nullptr));
    EXPECT_EQ(Values(ReadRecords(library + "/neworder.pref")),
              (std::vector<std::string>{"crate=D", "crate=C", "crate=A", "crate=B"}));

    // A crate dragged to another place in the tree is in the order file at once, not only at the
    // next save.
    crates->MoveCrateAfter(crates->FindCrate(CWideString(u"B")), nullptr);
    EXPECT_TRUE(SendAppMessage(kReorderedCrates, 0, nullptr));
    EXPECT_EQ(Values(ReadRecords(library + "/neworder.pref")),
              (std::vector<std::string>{"crate=B", "crate=D", "crate=C", "crate=A"}));
}

// A drive made with a high id (the start-up drive's 0xFE00, a negative short) still finds its songs'
// crates: the crate order and the collapsed states name them.
TEST_F(LibraryFolderTest, HighDriveIdsFindTheirCrates)
{
    driveId = 0xFE00;
    Mount();
    CCrate* crate = Crate("High", {"a.mp3"});
    crate->SetCollapsed(true);
    CLibraryFolder folder(drive, crates.get());
    EXPECT_TRUE(folder.WriteCrateOrder());
    EXPECT_EQ(Values(ReadRecords(library + "/neworder.pref")), std::vector<std::string>{"crate=High"});
    EXPECT_TRUE(folder.WriteCollapsedStates());
    EXPECT_EQ(Values(ReadRecords(library + "/collapsed.pref")), std::vector<std::string>{"playlist=High"});
}

TEST_F(LibraryFolderTest, RecordFilesAreReplacedSafely)
{
    Mount();
    const std::string path = library + "/neworder.pref";
    const CWideString wide(path.c_str());
    ASSERT_TRUE(CLibraryFolder::WriteRecordFile(wide, {{{CWideString(u"crate"), CWideString(u"Kept")}}}));
    // The temporary file cannot be made: the old file stays whole.
    fs::create_directory(path + " (safe)");
    EXPECT_FALSE(CLibraryFolder::WriteRecordFile(wide, {{{CWideString(u"crate"), CWideString(u"New")}}}));
    EXPECT_EQ(Values(ReadRecords(path)), std::vector<std::string>{"crate=Kept"});
    fs::remove(path + " (safe)");
    // Damaged or foreign content reads as no records, never a crash.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "\xFF\xFE garbage [begin record]";
    EXPECT_TRUE(ReadRecords(path).empty());
    CLibraryFolder folder(drive, crates.get());
    EXPECT_TRUE(folder.LoadCrateOrder());
}

TEST_F(LibraryFolderTest, SubcratesWinOverLegacyCrates)
{
    fs::create_directories(library + "/Subcrates");
    fs::create_directories(library + "/Crates");
    WriteCrateFile(library + "/Subcrates/New.crate", "1.0/Vorlan Dravon Crate", {"n.mp3"});
    WriteCrateFile(library + "/Crates/Old.crate", "1.0/Vorlan Dravon Crate", {"o.mp3"});
    // A file name of another encoding ("~" not followed by two hex digits) is read under its own name
    // and saved under the encoded one, which alone is read from then on.
    WriteCrateFile(library + "/Subcrates/Mix~Tape.crate", "1.0/Vorlan Dravon Crate", {"m.mp3", "k.mp3"});
    Mount();
    EXPECT_EQ(Order(), (std::vector<std::string>{"Mix~Tape", "New"}));
    EXPECT_EQ(Songs("New"), std::vector<std::string>{"n.mp3"});
    EXPECT_EQ(Songs("Mix~Tape"), (std::vector<std::string>{"m.mp3", "k.mp3"}));
    Unmount(true);
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Mix~7ETape.crate"));
    Mount();
    CCrate* mix = crates->FindCrate(CWideString(u"Mix~Tape"));
    mix->Lock();
    mix->RemoveSong(Song("k.mp3"), true);
    mix->Unlock();
    Unmount(true);
    Mount();
    EXPECT_EQ(Songs("Mix~Tape"), std::vector<std::string>{"m.mp3"}) << "the old file is not read again";
}

// The texts a drive's loading shows on the status bar's text line, in order (any thread).
struct ProgressRecorder : CTaskProgressText {
    std::mutex lock;
    std::vector<std::string> texts;
    void SetProgressText(const char16_t* text) override
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(U8(CWideString(text ? text : u"")));
    }
};

TEST_F(LibraryFolderTest, LoadingShowsWhatItReadsAndClearsAtTheEnd)
{
    ProgressRecorder progress;
    manager->SetProgressBar(&progress);
    fs::create_directories(library + "/Subcrates");
    WriteCrateFile(library + "/Subcrates/A.crate", "1.0/Vorlan Dravon Crate", {"a.mp3"});
    // "Loading Crates: " and this name are longer than the line holds: the text before it stays.
    const std::string longName(240, 'x');
    WriteCrateFile(library + "/Subcrates/" + longName + ".crate", "1.0/Vorlan Dravon Crate", {"x.mp3"});
    Mount();
    manager->SetProgressBar(nullptr);
    std::lock_guard<std::mutex> hold(progress.lock);
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Loading: Song Database", "", "Loading Crates: A", ""}));
}

// The notices a drive's loading puts on the status bar (any thread).
struct NoticeRecorder : CNullAppHooks {
    std::mutex lock;
    std::vector<std::string> texts;
    bool SetStatusBarText(const char16_t* text, bool, int, int) override
    {
        std::lock_guard<std::mutex> hold(lock);
        texts.push_back(U8(CWideString(text ? text : u"")));
        return true;
    }
};

// A crate file that is not a crate file (damaged at its start, or a video copy that is) is named on
// the status bar; the progress line stops there and keeps that file's name, so the DJ sees which one.
TEST_F(LibraryFolderTest, ADamagedCrateFileIsNamedAndTheProgressStopsThere)
{
    NoticeRecorder notices;
    ProgressRecorder progress;
    SetAppHooks(&notices);
    manager->SetProgressBar(&progress);
    fs::create_directories(library + "/Subcrates/Videos");
    WriteCrateFile(library + "/Subcrates/A.crate", "1.0/Vorlan Dravon Crate", {"a.mp3"});
    WriteCrateFile(library + "/Subcrates/B.crate", "garbage", {"b.mp3"});
    WriteCrateFile(library + "/Subcrates/C.crate", "1.0/Vorlan Dravon Crate", {"c.mp3"});
    WriteCrateFile(library + "/Subcrates/Videos/Clips.crate", "", {"v.mp4"});
    Mount();
    manager->SetProgressBar(nullptr);
    SetAppHooks(nullptr);
    EXPECT_EQ(Songs("A"), std::vector<std::string>{"a.mp3"});
    EXPECT_EQ(Songs("C"), std::vector<std::string>{"c.mp3"}) << "the files after it are still read";
    std::lock_guard<std::mutex> hold(progress.lock);
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Loading: Song Database", "", "Loading Crates: Clips",
                                                        "Loading Crates: A", "Loading Crates: B"}));
    std::lock_guard<std::mutex> holdNotices(notices.lock);
    EXPECT_EQ(notices.texts,
              (std::vector<std::string>{"A crate file could not be read: Clips", "A crate file could not be read: B"}));
}

// A smart crate file that cannot be read is named too, though it is moved aside as it is read.
TEST_F(LibraryFolderTest, ADamagedSmartCrateFileIsNamed)
{
    NoticeRecorder notices;
    SetAppHooks(&notices);
    crates = std::make_unique<CCrateManager>();
    crates->SetDatabaseManager(manager.get());
    gCrateManager = crates.get();
    WriteCrateFile(U8(GetSmartCratesFolder(u"/", true)) + "/S.scrate", "garbage", {});
    CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
    Eventually([&] { return startup->IsLoaded(); });
    SetAppHooks(nullptr);
    std::lock_guard<std::mutex> hold(notices.lock);
    EXPECT_EQ(notices.texts, std::vector<std::string>{"A smart crate file could not be read: S"});
    manager->RemoveDrive(1, false);
}

TEST_F(LibraryFolderTest, VideoCopiesStandInForMissingCrateFiles)
{
    fs::create_directories(library + "/Subcrates/Videos");
    WriteCrateFile(library + "/Subcrates/Clips.crate", "1.0/Vorlan Dravon Crate", {"a.mp4"});
    WriteCrateFile(library + "/Subcrates/Videos/Clips.crate", "1.0/Vorlan Dravon Crate", {"a.mp4"});
    WriteCrateFile(library + "/Subcrates/Videos/Lost.crate", "1.0/Vorlan Dravon Crate", {"b.mp4"});
    Mount();
    EXPECT_EQ(Songs("Clips"), std::vector<std::string>{"a.mp4"}) << "read once";
    EXPECT_EQ(Songs("Lost"), std::vector<std::string>{"b.mp4"});
}

TEST_F(LibraryFolderTest, LegacyCratesFolderIsConvertedOnce)
{
    fs::create_directories(library + "/Crates");
    WriteCrateFile(library + "/Crates/Old%%Sub.crate", "1.0/Vorlan Dravon Crate",
                   {"o.mp3", "../escape.mp3", "a/./../../b.mp3"});
    Mount();
    EXPECT_EQ(Order(), (std::vector<std::string>{"Old", "Old%%Sub"}));
    EXPECT_EQ(Songs("Old%%Sub"), std::vector<std::string>{"o.mp3"});
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Old%%Sub.crate")) << "written into Subcrates at once";
    EXPECT_TRUE(fs::exists(library + "/Crates/Old%%Sub.crate")) << "the legacy file stays";
    EXPECT_FALSE(fs::exists(library + "/neworder.pref"));
}

TEST_F(LibraryFolderTest, DvcFilesAreConverted)
{
    fs::create_directories(library);
    ASSERT_TRUE(CLibraryFolder::WriteRecordFile(
        CWideString((library + "/Party.dvc").c_str()),
        {{{CWideString(u"file"), CWideString(u"Set/a.mp3")}, {CWideString(u"name"), CWideString(u"width")}},
         {{CWideString(u"file"), CWideString(u"/b.mp3")}, {CWideString(u"file"), CWideString(u"../../x.mp3")}},
         // The crate's table layout: sorted by artist, descending; two columns with their widths.
         {{CWideString(u"name"), CWideString(u"Party")},
          {CWideString(u"rsort"), CWideString(u"artist")},
          {CWideString(u"artist"), CWideString(u"120")},
          {CWideString(u"bpm"), CWideString(u"0")}}}));
    Mount();
    EXPECT_EQ(Songs("Party"), (std::vector<std::string>{"Set/a.mp3", "b.mp3"}));
    EXPECT_TRUE(Song("Set/a.mp3")->IsInLibrary());
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Party.crate"));
    EXPECT_TRUE(fs::exists(library + "/Party.dvc"));
    // The layout is the crate's, and its converted file keeps it.
    auto layout = [&] {
        CCrate* party = crates->FindCrate(CWideString(u"Party"));
        std::vector<std::string> items;
        for (const auto& [name, width] : party->GetLayoutItems())
            items.push_back(U8(name) + "=" + U8(width));
        CWideString sort;
        bool reversed = false;
        if (party->GetStoredSort(&sort, &reversed))
            items.push_back((reversed ? "rsort=" : "sort=") + U8(sort));
        return items;
    };
    const std::vector<std::string> expected{"artist=120", "bpm=0", "rsort=artist"};
    EXPECT_EQ(layout(), expected);
    Unmount(true);
    Mount();
    EXPECT_EQ(layout(), expected);
}

TEST_F(LibraryFolderTest, StartupDriveLoadsAndSavesSmartCrates)
{
    CSmartCrateManager smart(false);
    smart.SetDatabaseManager(manager.get());
    crates = std::make_unique<CCrateManager>();
    crates->SetDatabaseManager(manager.get());
    crates->SetSmartCrateManager(&smart);
    gCrateManager = crates.get();
    CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
    Eventually([&] { return startup->IsLoaded(); });
    CSmartCrate* crate = crates->NewSmartCrate(false);
    ASSERT_NE(crate, nullptr);
    crate->AddRule(new CSmartCrateStringRule(7, ESmartCondition::kContains, CWideString(u"Moby")));
    EXPECT_EQ(smart.GetSmartCrateCount(), 1);
    manager->RemoveDrive(1, true);
    const std::string file = U8(GetSmartCratesFolder(u"/", false)) + "/crate 1.scrate";
    ASSERT_TRUE(fs::exists(file));
    dispatcher.Clear();

    crates = std::make_unique<CCrateManager>();
    crates->SetDatabaseManager(manager.get());
    crates->SetSmartCrateManager(&smart);
    gCrateManager = crates.get();
    startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
    Eventually([&] { return startup->IsLoaded(); });
    CCrate* loaded = crates->FindCrate(CWideString(u"crate 1"));
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(loaded->IsSmartCrate());
    EXPECT_EQ(static_cast<CSmartCrate*>(loaded)->GetRuleCount(), 1);
    EXPECT_TRUE(smart.IsManaged(static_cast<CSmartCrate*>(loaded)));
    manager->RemoveDrive(1, false);
    crates.reset();
}

// What the user made on the start-up drive is there at the next start whichever way the drive goes:
// taken away, or with the whole library at the program's exit (where every drive goes at once). A
// smart crate keeps its rules and options; a new crate without songs keeps its place.
TEST_F(LibraryFolderTest, SmartCratesAndNewCratesSurviveTheProgramsExit)
{
    CSmartCrateManager smart(false);
    smart.SetDatabaseManager(manager.get());
    auto start = [&] {
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(manager.get());
        crates->SetSmartCrateManager(&smart);
        gCrateManager = crates.get();
        CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
        Eventually([&] { return startup->IsLoaded(); });
        ASSERT_TRUE(startup->IsLoaded());
    };
    const struct {
        const char* how;
        std::function<void()> end;
    } ends[] = {
        {"drive taken away", [&] { manager->RemoveDrive(1, true); }},
        {"program exit", [&] { manager->Shutdown(true); }},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.how);
        // A fresh library folder: nothing of the first round answers for the second.
        for (const CWideString& folder : {GetSmartCratesFolder(u"/", false), GetSubcratesFolder(u"/", false)})
            fs::remove_all(U8(folder));
        fs::remove(fs::path(U8(GetSubcratesFolder(u"/", false))).parent_path() / "neworder.pref");
        start();
        CSmartCrate* made = crates->NewSmartCrate(false);
        ASSERT_NE(made, nullptr);
        made->SetMatchAll(false);
        made->SetLiveUpdate(true);
        made->AddRule(new CSmartCrateStringRule(7, ESmartCondition::kContains, CWideString(u"Moby")));
        made->AddRule(new CSmartCrateUInt32Rule(15, ESmartCondition::kAtLeast, 120));
        ASSERT_NE(crates->NewCrate(false), nullptr);
        end.end();
        dispatcher.Clear();
        crates.reset();

        start();
        CCrate* loaded = crates->FindCrate(CWideString(u"crate 1"));
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->IsSmartCrate());
        auto* smartCrate = static_cast<CSmartCrate*>(loaded);
        EXPECT_FALSE(smartCrate->GetMatchAll());
        EXPECT_TRUE(smartCrate->GetLiveUpdate());
        std::vector<std::string> rules;
        smartCrate->ForEachRule([&](CSmartCrateRule* rule) {
            if (auto* text = dynamic_cast<CSmartCrateStringRule*>(rule))
                rules.push_back("text " + U8(text->GetEnteredValue()));
            else if (auto* number = dynamic_cast<CSmartCrateUInt32Rule*>(rule))
                rules.push_back("number " + std::to_string(number->GetValue()));
        });
        EXPECT_EQ(rules, (std::vector<std::string>{"text Moby", "number 120"}));
        EXPECT_TRUE(smart.IsManaged(smartCrate));
        EXPECT_NE(crates->FindCrate(CWideString(u"crate 2")), nullptr) << "the new crate without songs";
        manager->RemoveDrive(1, false);
        dispatcher.Clear();
        crates.reset();
    }
}

// Crates the user made and left empty (a new crate, a crate with an empty subcrate) are on the
// start-up drive at the next start; an external drive still keeps no songless crate (see SaveAndReloadGiveEqualCrates).
TEST_F(LibraryFolderTest, SonglessCratesLiveOnTheStartupDrive)
{
    auto start = [&] {
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(manager.get());
        gCrateManager = crates.get();
        CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
        Eventually([&] { return startup->IsLoaded(); });
    };
    start();
    CCrate* made = crates->NewCrate(false);
    ASSERT_NE(made, nullptr);
    CCrate* parent = crates->GetOrCreateCrate(CWideString(u"Sets"));
    ASSERT_NE(crates->GetOrCreateCrate(CWideString(u"Sets%%Friday")), nullptr);
    ASSERT_EQ(crates->FindCrate(CWideString(u"Sets%%Friday"))->GetParentCrate(), parent);
    manager->RemoveDrive(1, true);
    dispatcher.Clear();

    start();
    for (const char16_t* name : {u"crate 1", u"Sets", u"Sets%%Friday"})
        EXPECT_NE(crates->FindCrate(CWideString(name)), nullptr) << U8(CWideString(name));
    EXPECT_EQ(Order(), (std::vector<std::string>{"crate 1", "Sets", "Sets%%Friday"}));
    manager->RemoveDrive(1, false);
    crates.reset();
}

// A songless crate folded shut in the crate tree stays folded at the next start, as one with songs.
TEST_F(LibraryFolderTest, ASonglessCratesCollapsedStateSurvivesTheExit)
{
    auto start = [&] {
        crates = std::make_unique<CCrateManager>();
        crates->SetDatabaseManager(manager.get());
        gCrateManager = crates.get();
        CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
        Eventually([&] { return startup->IsLoaded(); });
        dispatcher.DeliverPosted();
    };
    start();
    crates->GetOrCreateCrate(CWideString(u"Sets"));
    ASSERT_NE(crates->GetOrCreateCrate(CWideString(u"Sets%%Friday")), nullptr);
    crates->FindCrate(CWideString(u"Sets"))->SetCollapsed(true);
    EXPECT_TRUE(SendAppMessage(kWriteCrateCollapsedStates, 0, nullptr));
    manager->RemoveDrive(1, true);
    dispatcher.Clear();

    start();
    ASSERT_NE(crates->FindCrate(CWideString(u"Sets")), nullptr);
    EXPECT_TRUE(crates->FindCrate(CWideString(u"Sets"))->IsCollapsed());
    EXPECT_FALSE(crates->FindCrate(CWideString(u"Sets%%Friday"))->IsCollapsed());
    manager->RemoveDrive(1, false);
    crates.reset();
}

// A smart crate's save reaches its file on the start-up drive's thread while the program runs, the
// last rules saved win, and a smart crate deleted while its save is due never gets its file back.
TEST_F(LibraryFolderTest, SmartCrateSavesReachTheFileWhileRunningAndADeletedOneStaysGone)
{
    crates = std::make_unique<CCrateManager>();
    crates->SetDatabaseManager(manager.get());
    gCrateManager = crates.get();
    CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
    Eventually([&] { return startup->IsLoaded(); });
    ASSERT_TRUE(startup->IsLoaded());
    const std::string folder = U8(GetSmartCratesFolder(u"/", false));
    auto holds = [](const std::string& path, const std::string& value) {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::string wide;
        for (char c : value)
            wide += std::string(1, '\0') + c;  // UTF-16 big-endian
        return bytes.find(wide) != std::string::npos;
    };
    auto setRule = [](CSmartCrate* crate, const std::string& value) {
        crate->Reset();
        crate->AddRule(new CSmartCrateStringRule(7, ESmartCondition::kContains, CWideString(value.c_str())));
        crate->Save();
    };
    CSmartCrate* kept = crates->NewSmartCrate(false);
    ASSERT_NE(kept, nullptr);
    const std::string keptFile = folder + "/" + U8(kept->GetFullName()) + ".scrate";
    char value[16];
    for (int round = 0; round < 40; ++round) {
        // Saved and deleted at once, while the drive's thread may be writing the files.
        CSmartCrate* gone = crates->NewSmartCrate(false);
        ASSERT_NE(gone, nullptr);
        const std::string goneFile = folder + "/" + U8(gone->GetFullName()) + ".scrate";
        setRule(gone, "gone");
        snprintf(value, sizeof value, "v%03d", round);
        setRule(kept, value);
        crates->DeleteCrate(gone);
        const auto end = std::chrono::steady_clock::now() + nuvio_test::Patience();
        while (!holds(keptFile, value) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(holds(keptFile, value)) << "round " << round;
        // The save of the kept crate came after the deleted one's: that one was dropped, not written.
        EXPECT_FALSE(fs::exists(goneFile)) << "round " << round;
    }
    manager->RemoveDrive(1, false);
    dispatcher.Clear();
    gCrateManager = nullptr;
    crates.reset();
}

// A crate deleted or renamed in a later run than the one that made it, while it has no song (its
// file then has no journal at load), or while its file holds a record this program keeps it for,
// is gone, or there under its new name only, at the next start; its old file is not left behind.
TEST_F(LibraryFolderTest, LaterRunsDeleteAndRenameCratesWithoutSongs)
{
    auto start = [&] { StartRun(); };
    auto quit = [&] { QuitRun(); };
    const std::string folder = U8(GetSubcratesFolder(u"/", false));
    const struct {
        const char* how;
        bool keptRecord;  // the file holds a record of a tag this program does not read
        const char16_t* renameTo;
    } cases[] = {
        {"deleted, empty", false, nullptr},
        {"deleted, a record kept", true, nullptr},
        {"renamed, empty", false, u"Renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        fs::remove_all(folder);
        fs::remove(fs::path(folder).parent_path() / "neworder.pref");
        start();
        ASSERT_NE(crates->NewCrate(false), nullptr);
        quit();
        const std::string file = folder + "/crate 1.crate";
        ASSERT_TRUE(fs::exists(file));
        if (c.keptRecord) {
            std::ofstream(file, std::ios::binary | std::ios::app) << std::string("zzzz\0\0\0\2ab", 10);
        }

        start();
        CCrate* crate = crates->FindCrate(CWideString(u"crate 1"));
        ASSERT_NE(crate, nullptr);
        if (c.renameTo)
            ASSERT_TRUE(crate->Rename(CWideString(c.renameTo)));
        else
            crates->DeleteCrate(crate);
        quit();

        start();
        std::vector<std::string> expected;
        if (c.renameTo)
            expected.push_back(U8(CWideString(c.renameTo)));
        EXPECT_EQ(Order(), expected);
        EXPECT_FALSE(fs::exists(file)) << "the old file is left";
        quit();
    }
}

// A crate on the start-up drive whose file lists songs this run cannot make (M4A files while they may
// not be added) loads without them. Changed and rewritten, its file still lists them, so they are in
// the crate again in a run that can make them.
TEST_F(LibraryFolderTest, EntriesThatMakeNoSongThisRunStayInARewrittenCrateFile)
{
    auto start = [&] { StartRun(); };
    auto quit = [&] { QuitRun(); };
    auto songs = [&] {
        std::vector<std::string> paths;
        CCrate* crate = crates->FindCrate(CWideString(u"Gig"));
        for (int i = 0; crate && i < crate->GetCount(); ++i)
            paths.push_back(U8(CWideString(crate->EntryAt(i)->GetSong()->GetPath())));
        return paths;
    };
    const std::string folder = U8(GetSubcratesFolder(u"/", true));
    const std::string file = folder + "/Gig.crate";
    const struct {
        const char* how;
        std::function<void(CCrate*)> change;
        std::vector<std::string> after;
    } cases[] = {
        {"its table layout stored",
         [](CCrate* crate) { crate->WriteTableLayout(); },
         {"/Music/one.m4a", "/Music/two.m4a"}},
        {"a song added",
         [&](CCrate* crate) {
             CSongInfo* song = manager->GetOrCreateSongInfo(u"/Music/new.mp3", false, false);
             ASSERT_NE(song, nullptr);
             song->SetInLibrary(true);
             crate->Lock();
             crate->AddSong(song, true);
             crate->Unlock();
         },
         {"/Music/one.m4a", "/Music/two.m4a", "/Music/new.mp3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh library folder: the song database of the last round knows the songs.
        fs::remove_all(fs::path(folder).parent_path());
        fs::create_directories(folder);
        WriteCrateFile(file, "1.0/Vorlan Dravon Crate", {"Music/one.m4a", "Music/two.m4a"});
        manager->SetM4AAllowed(false);
        start();
        CCrate* crate = crates->FindCrate(CWideString(u"Gig"));
        ASSERT_NE(crate, nullptr);
        EXPECT_EQ(crate->GetCount(), 0);
        c.change(crate);
        EXPECT_TRUE(crate->IsDirty());
        quit();
        for (const char* path : {"Music/one.m4a", "Music/two.m4a"})
            EXPECT_EQ(CountInFile(file, Field("otrk", Field("ptrk", Text(path)))), 1) << path;

        manager->SetM4AAllowed(true);
        start();
        EXPECT_EQ(songs(), c.after);
        quit();
    }
}

// The drive's thread sleeps without a time-out while nothing is queued: each crate record and each
// change of the collapsed states wakes it, and reaches the files of a drive that had gone quiet.
TEST_F(LibraryFolderTest, CrateRecordsAndCollapsedStatesWakeTheQuietDrive)
{
    Mount();
    CCrate* crate = Crate("Set", {"a.mp3"});
    CCrateJournal* journal = crate->FindJournal(kDrive);
    ASSERT_NE(journal, nullptr);
    const std::string file = U8(journal->GetPath());
    ASSERT_TRUE(Eventually([&] { return CountInFile(file, Field("otrk", Field("ptrk", Text("a.mp3")))) == 1; }));
    // Each round queues after the last one reached the file: the thread has nothing left to wait for.
    for (const char* name : {"b.mp3", "c.mp3", "d.mp3"}) {
        crate->Lock();
        crate->AddSong(Song(name), true);
        crate->Unlock();
        EXPECT_TRUE(Eventually([&] { return CountInFile(file, Field("otrk", Field("ptrk", Text(name)))) == 1; }))
            << name;
    }
    crate->QueueColumn(CWideString(u"BPM"), 40, true);
    EXPECT_TRUE(Eventually([&] { return CountInFile(file, Field("tvcn", Text("BPM"))) == 1; }));
    EXPECT_TRUE(Eventually([&] { return journal->GetQueuedCount() == 0; }));

    const std::string collapsed = library + "/collapsed.pref";
    ASSERT_FALSE(fs::exists(collapsed));
    crate->SetCollapsed(true);
    drive->NoteCollapsedStatesChanged();
    EXPECT_TRUE(Eventually([&] { return fs::exists(collapsed); }));
    EXPECT_EQ(Values(ReadRecords(collapsed)), std::vector<std::string>{"playlist=Set"});
    Unmount(false);
}

// A drive taken away while a crate's changes still wait for the drive's next flush: the changes reach
// the crate's file there before the crate lets the drive go. A file that cannot be written then is
// named in the log as having lost them.
TEST_F(LibraryFolderTest, CrateChangesReachTheFileBeforeTheDriveGoes)
{
    // A drive whose thread does nothing while held: its next flush never comes before the drive goes.
    struct HeldDrive : CDriveContainer {
        using CDriveContainer::CDriveContainer;
        std::atomic<bool> held{false};
        std::atomic<int> heldSteps{0};
        void DoWork() override
        {
            if (held.load())
                ++heldSteps;
            else
                CDriveContainer::DoWork();
        }
    };
    struct HeldDriveManager : CDatabaseManager {
        CDriveContainer* MakeDriveContainer(int id, char16_t* rootPath, char16_t* volumeName) override
        {
            return new HeldDrive(id, rootPath, volumeName);
        }
    };
    manager = std::make_unique<HeldDriveManager>();
    const std::string log = U8(GetSupportFolderPath()) + "/LibraryFiles.log";
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "not writable");
        fs::remove_all(library);
        fs::create_directories(library);
        fs::remove(log);
        Mount();
        auto* held = static_cast<HeldDrive*>(drive);
        CCrate* set = Crate("Set", {"a.mp3", "b.mp3", "c.mp3"});
        Crate("Other", {"d.mp3"});
        const std::string file = U8(set->FindJournal(driveId)->GetPath());
        ASSERT_TRUE(Eventually([&] { return CountInFile(file, Field("otrk", Field("ptrk", Text("c.mp3")))) == 1; }));
        ASSERT_TRUE(Eventually([&] { return set->FindJournal(driveId)->GetQueuedCount() == 0; }));
        // Held once the thread is seen doing a held step: no flush of its is under way any more.
        held->held = true;
        held->Wake();
        ASSERT_TRUE(Eventually([&] {
            held->Wake();
            return held->heldSteps.load() > 0;
        }));
        set->Lock();
        set->RemoveSong(Song("a.mp3"), true);
        set->AddSong(Song("d.mp3"), true);
        set->Unlock();
        EXPECT_GT(set->FindJournal(driveId)->GetQueuedCount(), 0);
        if (!writable) {
            fs::remove(file);
            fs::create_directory(file);
        }
        Unmount(false);

        if (writable) {
            Mount();
            EXPECT_EQ(Songs("Set"), (std::vector<std::string>{"b.mp3", "c.mp3", "d.mp3"}));
            Unmount(false);
        } else {
            EXPECT_NE(ReadTextFile(log).find(U8(CWideString(CCrate::kUnsavedText) + CWideString(file.c_str()))),
                      std::string::npos);
        }
    }
}

// The history's records, session loads and unloads are flushed by the start-up drive's thread, which
// sleeps without a time-out in between: each of them wakes it.
TEST_F(LibraryFolderTest, HistoryChangesWakeTheQuietDrive)
{
    CSongReviewManager history;
    history.SetClock(HistoryTestClock);
    manager->SetHistoryManager(&history);
    crates = std::make_unique<CCrateManager>();
    crates->SetDatabaseManager(manager.get());
    gCrateManager = crates.get();
    CDriveContainer* startup = manager->AddDrive(1, nullptr, WStrDup(u"Disk"));
    ASSERT_TRUE(Eventually([&] { return startup->IsLoaded(); }));
    CSongReviewDatabaseJournal* journal = startup->GetHistoryJournal();
    ASSERT_NE(journal, nullptr);
    const std::string database = U8(journal->GetPath());
    ASSERT_FALSE(database.empty());
    auto flushed = [&] { return !journal->HasQueuedWork(); };

    // A session record.
    CSongReviewSession* session = history.StartNewSessionLocked();
    const int sessionId = session->GetId();
    EXPECT_TRUE(Eventually([&] { return flushed() && CountInFile(database, Tag("oses")) >= 1; }));
    // An entry record, into the session's file.
    const std::string sessionFile = U8(journal->GetSessionsFolder()) + std::to_string(sessionId) + ".session";
    history.Lock();
    const int entryId = history.NextId();
    history.Unlock();
    CSongReviewEntry* entry = MakeEntry(entryId, u"Played", u"Artist", u"/music/p.mp3", 1);
    history.AppendEntryToSessionLocked(session, entry);
    entry->Release();
    EXPECT_TRUE(Eventually([&] { return flushed() && CountInFile(sessionFile, Tag("oent")) == 1; }));
    // A column record.
    const int columns = CountInFile(database, Tag("ocol"));
    ASSERT_TRUE(journal->QueueColumn(6, 120, true));
    EXPECT_TRUE(Eventually([&] { return flushed() && CountInFile(database, Tag("ocol")) == columns + 1; }));
    // An unload (the ended session given back), then a load.
    history.EndCurrentSession();
    auto unloaded = [&] {
        history.Lock();
        const bool gone = session->IsUnloaded();
        history.Unlock();
        return gone;
    };
    session->SetCollapsedLocked(true);
    EXPECT_TRUE(Eventually([&] { return flushed() && unloaded(); }));
    history.AcquireSessionEntriesLocked(session);
    EXPECT_TRUE(Eventually([&] { return flushed() && !unloaded(); }));
    history.Lock();
    EXPECT_EQ(session->GetEntryCount(), 1);
    history.Unlock();
    history.ReleaseSessionEntriesLocked(session);
    EXPECT_TRUE(Eventually(flushed));

    manager->RemoveDrive(1, false);
    manager->SetHistoryManager(nullptr);
    dispatcher.DeliverPosted();
    dispatcher.Clear();
}

}  // namespace
