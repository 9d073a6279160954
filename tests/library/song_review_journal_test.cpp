#include "library/song_review_journal.h"

#include "bus/app_message_ids.h"
#include "foundation/support_folder.h"
#include "library/crate_journal.h"
#include "history_test_support.h"
#include "library_test_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t count)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(count));
}

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// The end offsets of the top-level records, walked independently of the journal code.
std::vector<size_t> RecordEnds(const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> ends;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        at += 8 + BigEndian(bytes, at + 4);
        ends.push_back(at);
    }
    return ends;
}

CWideString Wide(const std::string& path) { return CWideString(path.c_str()); }

// Writes a session file of session 3 holding entries titled "Before" (recently played when asked).
void WriteSessionFile(const std::string& root, const std::string& path, std::initializer_list<int> ids,
                      bool recentlyPlayed = false)
{
    CSongReviewSessionJournal writer(0, Wide(root));
    writer.SetPath(Wide(path), false);
    for (int id : ids) {
        CSongReviewEntry* entry = MakeEntry(id, u"Before", u"Artist", u"/music/x.mp3", 1);
        entry->SetInt(kReviewSessionId, 3, false);
        if (recentlyPlayed)
            entry->SetFlag(kReviewRecentlyPlayed, true, false);
        EXPECT_TRUE(writer.AppendEntryRecord(entry, true));
        entry->Release();
    }
}

// The contents of every file of session `id` beside its session file (copies kept of a damaged one).
std::vector<std::vector<uint8_t>> KeptCopies(const std::string& sessionsFolder, int id)
{
    std::vector<std::vector<uint8_t>> kept;
    const std::string name = std::to_string(id) + ".session";
    for (const auto& item : std::filesystem::directory_iterator(sessionsFolder)) {
        const std::string file = item.path().filename().string();
        if (file != name && file.rfind(name, 0) == 0)
            kept.push_back(ReadBytes(item.path().string()));
    }
    return kept;
}

std::vector<int> EntryIds(CSongReviewSession* session)
{
    std::vector<int> ids;
    for (CSongReviewEntry* entry : session->GetEntries())
        ids.push_back(entry->GetId());
    return ids;
}

class HistoryFilesTest : public testing::Test {
protected:
    HistoryFilesTest() : bus({kSongReviewSessionAdded, kReviewSessionLoadUpdate, kReviewSessionLoadingComplete})
    {
        gHistoryTestNow = 1700000000;
        mkdir((folder / "History").c_str(), 0700);
        mkdir((folder / "History/Sessions").c_str(), 0700);
    }

    // A journal bound to `manager` with its files in the test folder.
    std::unique_ptr<CSongReviewDatabaseJournal> MakeJournal(CSongReviewManager* manager)
    {
        auto journal = std::make_unique<CSongReviewDatabaseJournal>(manager, 0, Wide(folder.Path() + "/"));
        journal->SetPath(Wide(folder / "History/history.database"), false);
        journal->SetSessionsFolder(Wide(folder / "History/Sessions"));
        return journal;
    }

    // An older history database: session 3 with its entries 20 and 21 still inside.
    void WriteOlderDatabase()
    {
        CSongReviewSessionJournal builder(0, Wide(folder.Path() + "/"));
        FILE* file = fopen((folder / "History/history.database").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        builder.WriteHeader(file);
        CSongReviewSession older;
        older.SetInt(kReviewId, 3, false);
        older.SetInt(kReviewSessionEnd, gHistoryTestNow, false);
        EXPECT_TRUE(builder.WriteSessionRecord(&older, true) && builder.WriteRecord(file));
        for (int id : {20, 21}) {
            CSongReviewEntry* entry = MakeEntry(id, u"Moved", u"Artist", u"/music/y.mp3", 2);
            entry->SetInt(kReviewSessionId, 3, false);
            EXPECT_TRUE(builder.WriteEntryRecord(entry, true) && builder.WriteRecord(file));
            entry->Release();
        }
        fclose(file);
    }

    // A start that reads the history and the entries of its one session, then a quit that rewrites
    // the files. Returns: the ids of the session's entries (none without the one session).
    std::vector<int> StartAndQuit(bool quitWrites = true)
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        journal->Load();
        std::vector<int> ids;
        if (manager.GetSessionCount() == 1) {
            CSongReviewSession* session = manager.GetSessionAt(0);
            session->AcquireEntries();
            journal->Flush();
            ids = EntryIds(session);
            session->ReleaseEntries();
            journal->Flush();
        }
        EXPECT_EQ(journal->Save(), quitWrites);
        manager.SetJournal(nullptr);
        bus.Deliver();
        return ids;
    }

    TempFolder folder;
    HistoryBus bus;
};

TEST_F(HistoryFilesTest, SessionsAndEntriesRoundTripThroughBothFiles)
{
    std::string sessionFile;
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        manager.SetJournalLoaded(true);
        CSongReviewSession* session = manager.StartNewSession();
        session->SetText(kReviewSessionName, u"Friday \u00e9t\u00e9 \U0001F3B5", false);
        CSongReviewEntry* a = MakeEntry(0, u"Title A", u"Artist A", u"/music/a.mp3", 1);
        CSongReviewEntry* b = MakeEntry(0, u"Title B", nullptr, u"/music/b.mp3", 2);
        a->SetInt(kReviewId, manager.NextId(), false);
        b->SetInt(kReviewId, manager.NextId(), false);
        a->SetFlag(kReviewPlayed, true, false);
        b->SetInt(kReviewBpm, 128, false);
        session->AppendEntry(a);
        session->AppendEntry(b);
        a->Release();
        b->Release();
        EXPECT_TRUE(journal->Save());  // writes the open session file, then the database
        sessionFile = folder / ("History/Sessions/" + std::to_string(session->GetId()) + ".session");
        manager.SetJournal(nullptr);
    }
    ASSERT_FALSE(ReadBytes(sessionFile).empty());
    ASSERT_FALSE(ReadBytes(folder / "History/history.database").empty());

    CSongReviewManager manager;
    manager.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&manager);
    manager.SetJournal(journal.get());
    manager.RemoveAllColumns();
    manager.SetDefaultColumns();
    EXPECT_TRUE(journal->Load());
    EXPECT_TRUE(manager.IsJournalLoaded());
    ASSERT_EQ(manager.GetSessionCount(), 1);
    CSongReviewSession* session = manager.GetSessionAt(0);
    EXPECT_EQ(Text(session->GetText(kReviewSessionName)), u"Friday \u00e9t\u00e9 \U0001F3B5");
    EXPECT_EQ(session->GetId(), 1);
    EXPECT_TRUE(session->IsEnded());  // an open session is ended on loading
    EXPECT_TRUE(session->IsCollapsed());
    // The columns come back; the stored 6 stands for the session-name column, not the song title.
    for (int id :
         {kReviewPeriodName, kReviewSessionName, kReviewStart, kReviewEnd, kReviewPlayTime, kReviewDeck, kReviewNotes})
        EXPECT_TRUE(manager.HasColumn(id)) << id;
    EXPECT_FALSE(manager.HasColumn(kReviewTitle));
    EXPECT_GE(manager.GetIdCounter(), 4);

    // The entries come from the session file when somebody uses them.
    session->AcquireEntries();
    EXPECT_EQ(session->GetEntryCount(), 0);
    journal->Flush();
    ASSERT_EQ(session->GetEntryCount(), 2);
    EXPECT_EQ(Text(session->GetEntryAt(0)->GetText(kReviewArtist)), u"Artist A");
    EXPECT_TRUE(session->GetEntryAt(0)->GetFlag(kReviewPlayed));
    EXPECT_EQ(session->GetEntryAt(1)->GetInt(kReviewBpm), 128);
    EXPECT_EQ(bus.Count(kReviewSessionLoadUpdate), 1);
    EXPECT_EQ(bus.Count(kReviewSessionLoadingComplete), 1);

    // Giving the use back writes the file and drops the entries.
    session->ReleaseEntries();
    journal->Flush();
    EXPECT_EQ(session->GetEntryCount(), 0);
    EXPECT_TRUE(session->IsUnloaded());
    manager.SetJournal(nullptr);
}

// The history table's columns as the user left them: one taken away stays away, one moved keeps its
// place, across a quit and a start that begins with the full built-in set.
TEST_F(HistoryFilesTest, TheHistoryColumnsComeBackAsTheUserLeftThem)
{
    auto columnIds = [](CSongReviewManager& manager) {
        std::vector<int> ids;
        CContainerList* columns = manager.GetColumns();
        columns->Lock();
        for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext())
            ids.push_back(static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem())->GetId());
        columns->Unlock();
        return ids;
    };
    std::vector<int> left;
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        manager.SetJournalLoaded(true);
        manager.StartNewSession();
        manager.RemoveColumn(kReviewDeck);
        manager.MoveColumn(kReviewNotes, kReviewSessionName);
        manager.SetColumnWidth(kReviewEnd, 90, true);
        left = columnIds(manager);
        ASSERT_EQ(left, (std::vector<int>{kReviewPeriodName, kReviewSessionName, kReviewNotes, kReviewStart, kReviewEnd,
                                          kReviewPlayTime}));
        EXPECT_TRUE(journal->Save());
        manager.SetJournal(nullptr);
    }
    CSongReviewManager manager;
    manager.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&manager);
    manager.SetJournal(journal.get());
    EXPECT_TRUE(journal->Load());
    EXPECT_EQ(columnIds(manager), left);
    EXPECT_EQ(manager.GetColumnWidth(kReviewEnd), 90);
    manager.SetJournal(nullptr);
}

TEST_F(HistoryFilesTest, ASessionFileCutShortLoadsEveryCompleteRecord)
{
    CSongReviewSession session;
    session.SetInt(kReviewId, 7, false);
    CSongReviewSessionJournal writer(0, Wide(folder.Path() + "/"));
    std::string path = folder / "History/Sessions/7.session";
    writer.SetPath(Wide(path), false);
    writer.SetSession(&session);
    for (int i = 0; i < 5; ++i) {
        std::u16string title = u"Track " + std::u16string(1, char16_t(u'A' + i));
        CSongReviewEntry* entry = MakeEntry(100 + i, title.c_str(), u"Artist", u"/music/x.mp3", 1 + i % 2);
        entry->SetInt(kReviewSessionId, 7, false);
        // The first file ends with an appended removal and a rewrite of an earlier entry.
        EXPECT_TRUE(writer.AppendEntryRecord(entry, true));
        entry->Release();
    }
    CSongReviewEntry* changed = MakeEntry(101, u"Track B2", u"Artist", u"/music/x.mp3", 2);
    EXPECT_TRUE(writer.AppendEntryRecord(changed, true));
    EXPECT_TRUE(writer.AppendEntryRecord(changed, false));
    changed->Release();

    std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<size_t> ends = RecordEnds(bytes);
    ASSERT_EQ(ends.size(), 8u);  // version + 5 + rewrite + removal
    ASSERT_EQ(ends.back(), bytes.size());

    std::string cut = folder / "History/Sessions/cut.session";
    for (size_t n = 0; n <= bytes.size(); ++n) {
        WriteBytes(cut, bytes, n);
        CSongReviewSessionJournal reader(0, Wide(folder.Path() + "/"));
        reader.SetPath(Wide(cut), false);
        reader.SetSession(&session);
        EXPECT_TRUE(reader.Load());
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= n)
            ++complete;
        // Records after the version record: entries 100..104, then 101 rewritten, then 101 removed.
        size_t expected = complete <= 1 ? 0 : std::min<size_t>(complete - 1, 5);
        if (complete == 8)
            expected = 4;
        ASSERT_EQ(reader.GetLoadedEntries().size(), expected) << "cut at " << n;
        if (complete == 7) {
            EXPECT_EQ(Text(reader.GetLoadedEntries()[1]->GetText(kReviewTitle)), u"Track B2");
        }
    }
}

TEST_F(HistoryFilesTest, AHistoryDatabaseCutShortLoadsEveryCompleteSession)
{
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        manager.RemoveAllColumns();
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        manager.SetJournalLoaded(true);
        for (const char16_t* name : {u"one", u"two", u"three"}) {
            CSongReviewSession* session = manager.CreateSession();
            session->SetText(kReviewSessionName, name, false);
            session->SetInt(kReviewSessionEnd, gHistoryTestNow, false);
        }
        ASSERT_TRUE(journal->Save());
        manager.SetJournal(nullptr);
    }
    std::string path = folder / "History/history.database";
    std::vector<uint8_t> bytes = ReadBytes(path);
    std::vector<size_t> ends = RecordEnds(bytes);
    ASSERT_EQ(ends.size(), 4u);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        WriteBytes(path, bytes, n);
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        EXPECT_TRUE(journal->Load());
        size_t complete = 0;
        while (complete < ends.size() && ends[complete] <= n)
            ++complete;
        ASSERT_EQ(size_t(manager.GetSessionCount()), complete ? complete - 1 : 0) << "cut at " << n;
        if (complete == 4) {
            EXPECT_EQ(Text(manager.GetSessionAt(2)->GetText(kReviewSessionName)), u"three");
        }
        manager.SetJournal(nullptr);
        bus.Deliver();
    }
}

// Damage inside one session's record costs that session only: the records before and after it load.
TEST_F(HistoryFilesTest, ADamagedSessionRecordCostsOnlyThatSession)
{
    {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        manager.RemoveAllColumns();
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        manager.SetJournalLoaded(true);
        for (const char16_t* name : {u"one", u"two", u"three"}) {
            CSongReviewSession* session = manager.CreateSession();
            session->SetText(kReviewSessionName, name, false);
            session->SetInt(kReviewSessionEnd, gHistoryTestNow, false);
        }
        ASSERT_TRUE(journal->Save());
        manager.SetJournal(nullptr);
    }
    const std::string path = folder / "History/history.database";
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const std::vector<size_t> ends = RecordEnds(bytes);
    ASSERT_EQ(ends.size(), 4u);
    const size_t second = ends[1];  // the record of session "two"
    struct Damage {
        const char* what;
        size_t from;  // bytes [from, to) become `fill`
        size_t to;
        uint8_t fill;
    } damages[] = {
        {"its block's length runs past the record", second + 12, second + 16, 0xFF},
        {"its block is garbage", second + 16, ends[2], 0xFF},
        {"its block is zeros", second + 16, ends[2], 0x00},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::vector<uint8_t> damaged = bytes;
        std::fill(damaged.begin() + long(damage.from), damaged.begin() + long(damage.to), damage.fill);
        WriteBytes(path, damaged, damaged.size());
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        EXPECT_TRUE(journal->Load());
        std::vector<std::u16string> names;
        for (int i = 0; i < manager.GetSessionCount(); ++i)
            if (const char16_t* name = manager.GetSessionAt(i)->GetText(kReviewSessionName))
                names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::u16string>{u"one", u"three"}));
        manager.SetJournal(nullptr);
        bus.Deliver();
    }
}

TEST_F(HistoryFilesTest, AWrongVersionIsNotReadAndAnUnknownRecordStopsRewrites)
{
    // A file of another major version.
    CSongReviewSessionJournal writer(0, Wide(folder.Path() + "/"));
    writer.ResetRecordBuffer();
    writer.WriteTag(CSongReviewJournal::kVersion);
    writer.WriteTextLength(3);
    writer.WriteUTF16(u"2.0", 3);
    std::string path = folder / "History/Sessions/9.session";
    {
        FILE* file = fopen(path.c_str(), "wb");
        writer.WriteRecord(file);
        CSongReviewEntry* entry = MakeEntry(1, u"x", nullptr, nullptr, 1);
        writer.WriteEntryRecord(entry, true);
        writer.WriteRecord(file);
        entry->Release();
        fclose(file);
    }
    CSongReviewSessionJournal reader(0, Wide(folder.Path() + "/"));
    reader.SetPath(Wide(path), false);
    EXPECT_TRUE(reader.Load());
    EXPECT_TRUE(reader.GetLoadedEntries().empty());

    // A database with an unknown record loads fully but is never rewritten, and the log says so.
    folder.UseAsHome();
    InitSupportFolder();
    CSongReviewManager first;
    first.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&first);
    first.SetJournal(journal.get());
    first.SetJournalLoaded(true);
    CSongReviewSession* session = first.CreateSession();
    session->SetText(kReviewSessionName, u"kept", false);
    ASSERT_TRUE(journal->Save());
    {
        FILE* file = fopen((folder / "History/history.database").c_str(), "ab");
        const uint8_t unknown[] = {'z', 'z', 'z', 'z', 0, 0, 0, 2, 1, 2};
        fwrite(unknown, 1, sizeof unknown, file);
        fclose(file);
    }
    first.SetJournal(nullptr);
    std::vector<uint8_t> before = ReadBytes(folder / "History/history.database");

    CSongReviewManager second;
    second.SetClock(HistoryTestClock);
    auto reread = MakeJournal(&second);
    second.SetJournal(reread.get());
    EXPECT_TRUE(reread->Load());
    ASSERT_EQ(second.GetSessionCount(), 1);
    EXPECT_EQ(Text(second.GetSessionAt(0)->GetText(kReviewSessionName)), u"kept");
    EXPECT_FALSE(reread->Save());
    EXPECT_EQ(ReadBytes(folder / "History/history.database"), before);
    char* support = GetSupportFolderPath().ToUTF8();
    const std::string log = ReadTextFile(std::string(support ? support : "") + "/LibraryFiles.log");
    delete[] support;
    char* kept = CWideString(CCrateJournal::kUnreadText).ToUTF8();
    EXPECT_NE(log.find(std::string(kept) + (folder / "History/history.database")), std::string::npos) << log;
    delete[] kept;
    second.SetJournal(nullptr);
}

TEST_F(HistoryFilesTest, QueuedChangesAppendOneRecordPerIdAndColumnsReadBack)
{
    CSongReviewManager manager;
    manager.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&manager);
    CSongReviewSession session;
    session.SetInt(kReviewId, 5, false);
    session.SetText(kReviewSessionName, u"first", false);
    EXPECT_TRUE(journal->QueueSession(&session, true));
    session.SetText(kReviewSessionName, u"second", false);
    EXPECT_TRUE(journal->QueueSession(&session, true));
    // The first column record names 6: the song title, not the session-name column.
    EXPECT_TRUE(journal->QueueColumn(6, 120, true));
    EXPECT_TRUE(journal->QueueColumn(41, 200, true));
    EXPECT_TRUE(journal->Flush());
    std::vector<uint8_t> bytes = ReadBytes(folder / "History/history.database");
    EXPECT_EQ(RecordEnds(bytes).size(), 4u);  // version, one session, two columns

    CSongReviewManager reader;
    reader.SetClock(HistoryTestClock);
    reader.RemoveAllColumns();
    auto rereader = MakeJournal(&reader);
    reader.SetJournal(rereader.get());
    rereader->Load();
    ASSERT_EQ(reader.GetSessionCount(), 1);
    EXPECT_EQ(Text(reader.GetSessionAt(0)->GetText(kReviewSessionName)), u"second");
    EXPECT_TRUE(reader.HasColumn(6));
    EXPECT_EQ(reader.GetSessionAt(0)->GetId(), 5);
    EXPECT_EQ(reader.GetIdCounter(), 6);
    reader.SetJournal(nullptr);
}

TEST_F(HistoryFilesTest, UnloadingASessionWhoseLoadIsQueuedTouchesNoFile)
{
    CSongReviewManager manager;
    manager.SetClock(HistoryTestClock);
    auto journal = MakeJournal(&manager);
    manager.SetJournal(journal.get());
    auto* session = new CSongReviewSession;
    session->SetInt(kReviewId, 3, false);
    session->SetInt(kReviewSessionEnd, 1, false);
    manager.AddSession(session);
    session->AcquireEntries();
    EXPECT_TRUE(journal->HasOpenSessionJournals());
    session->ReleaseEntries();
    EXPECT_FALSE(journal->HasOpenSessionJournals());
    journal->Flush();
    EXPECT_TRUE(ReadBytes(folder / "History/Sessions/3.session").empty());
    manager.SetJournal(nullptr);
}

// Entries an older history database still holds move to their session file at the next start. When
// that file is damaged, the readable part of it and the moved entries go to a new whole file and the
// damaged file is kept as it was: the rewrite of the database at the quit loses no entry.
TEST_F(HistoryFilesTest, EntriesMovedOutOfTheDatabaseSurviveADamagedSessionFile)
{
    folder.UseAsHome();
    InitSupportFolder();
    const std::string root = folder.Path() + "/";
    const std::string sessions = folder / "History/Sessions";
    const std::string sessionPath = sessions + "/3.session";
    WriteSessionFile(root, sessionPath, {10, 11});
    const std::vector<uint8_t> whole = ReadBytes(sessionPath);
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int> ids;  // read back: what was readable, then the moved entries
    } damages[] = {
        {"garbage instead of the version record", std::vector<uint8_t>(40, 0xEE), {20, 21}},
        {"another major version", whole, {20, 21}},
        {"the last record cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3), {10, 20, 21}},
        {"no damage", whole, {10, 11, 20, 21}},
    };
    damages[1].bytes[9] = '2';  // "1.0/..." becomes "2.0/..."
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::filesystem::remove_all(sessions);
        mkdir(sessions.c_str(), 0700);
        WriteBytes(sessionPath, damage.bytes, damage.bytes.size());
        WriteOlderDatabase();
        for (int run = 1; run <= 2; ++run) {  // the second start reads what the first one's quit wrote
            SCOPED_TRACE(run);
            EXPECT_EQ(StartAndQuit(), damage.ids);
        }
        const std::vector<std::vector<uint8_t>> kept = KeptCopies(sessions, 3);
        if (damage.ids.size() == 4) {
            EXPECT_TRUE(kept.empty());
        } else {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0], damage.bytes);
        }
    }
}

// Entries of an older database that cannot be written to their session file stay in the database:
// it is not rewritten in that run, and a later start moves them.
TEST_F(HistoryFilesTest, EntriesThatFindNoSessionFileStayInTheDatabase)
{
    folder.UseAsHome();
    InitSupportFolder();
    const std::string sessions = folder / "History/Sessions";
    const std::string database = folder / "History/history.database";
    std::filesystem::remove_all(sessions);
    WriteBytes(sessions, {}, 0);  // a file where the sessions folder belongs
    WriteOlderDatabase();
    const std::vector<uint8_t> before = ReadBytes(database);
    StartAndQuit(false);
    EXPECT_EQ(ReadBytes(database), before);

    std::filesystem::remove(sessions);
    mkdir(sessions.c_str(), 0700);
    EXPECT_EQ(StartAndQuit(), (std::vector<int>{20, 21}));
    EXPECT_EQ(StartAndQuit(), (std::vector<int>{20, 21}));
}

// The history database goes (deleted, damaged, or replaced by an older copy) while the Sessions
// folder stays: the next session started must leave every session file it finds as it was.
TEST_F(HistoryFilesTest, ANewSessionNeverTakesTheIdOfASessionFileLeftBehind)
{
    folder.UseAsHome();
    const std::string database = folder / "History/history.database";
    const std::string sessions = folder / "History/Sessions";
    SongPool songs;
    // One run of the program: reads the history, plays one track into a new session, quits.
    // Returns: the new session's id.
    auto playOneSession = [&](const char16_t* path) {
        CSongReviewManager manager;
        manager.SetClock(HistoryTestClock);
        auto journal = MakeJournal(&manager);
        manager.SetJournal(journal.get());
        journal->Load();
        EXPECT_NE(manager.AddSongToOpenSession(songs.Make(path)), nullptr);
        const int id = manager.GetOpenSession() ? manager.GetOpenSession()->GetId() : -1;
        journal->Flush();
        manager.EndCurrentSession();
        journal->Save();
        manager.SetJournal(nullptr);
        bus.Deliver();
        return id;
    };
    auto sessionFile = [&](int id) { return sessions + "/" + std::to_string(id) + ".session"; };

    struct Loss {
        const char* name;
        std::function<void(const std::vector<uint8_t>& older)> apply;
    };
    const Loss losses[] = {
        {"deleted", [&](const std::vector<uint8_t>&) { std::filesystem::remove(database); }},
        {"damaged",
         [&](const std::vector<uint8_t>&) {
             WriteBytes(database, {'j', 'u', 'n', 'k'}, 4);
         }},
        {"older copy", [&](const std::vector<uint8_t>& older) { WriteBytes(database, older, older.size()); }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        std::filesystem::remove(database);
        std::filesystem::remove_all(sessions);
        mkdir(sessions.c_str(), 0700);

        const int first = playOneSession(u"/music/first.mp3");
        const std::vector<uint8_t> older = ReadBytes(database);
        const int second = playOneSession(u"/music/second.mp3");
        const std::vector<uint8_t> firstFile = ReadBytes(sessionFile(first));
        const std::vector<uint8_t> secondFile = ReadBytes(sessionFile(second));
        ASSERT_FALSE(firstFile.empty());
        ASSERT_FALSE(secondFile.empty());

        loss.apply(older);
        const int third = playOneSession(u"/music/third.mp3");
        EXPECT_NE(third, first);
        EXPECT_NE(third, second);
        EXPECT_EQ(ReadBytes(sessionFile(first)), firstFile);
        EXPECT_EQ(ReadBytes(sessionFile(second)), secondFile);
        EXPECT_FALSE(ReadBytes(sessionFile(third)).empty());
    }
}

// A stored session (id 3) whose file holds entries 10 and 11, in a manager with its journal loaded.
class StoredSessionTest : public HistoryFilesTest {
protected:
    StoredSessionTest()
    {
        manager.SetClock(HistoryTestClock);
        manager.SetJournal(journal.get());
        manager.SetJournalLoaded(true);
        session = new CSongReviewSession;
        session->SetInt(kReviewId, 3, false);
        session->SetInt(kReviewSessionEnd, 1, false);
        manager.AddSession(session);
    }
    ~StoredSessionTest() override { manager.SetJournal(nullptr); }

    void WriteStoredFile(bool recentlyPlayed = false)
    {
        WriteSessionFile(folder.Path() + "/", path, {10, 11}, recentlyPlayed);
    }

    CSongReviewManager manager;
    std::unique_ptr<CSongReviewDatabaseJournal> journal = MakeJournal(&manager);
    CSongReviewSession* session = nullptr;
    const std::string path = folder / "History/Sessions/3.session";
};

// A change made just before the session is given back reaches the file even when the unload runs
// before the change's record is appended.
TEST_F(StoredSessionTest, AnEntryChangedRightBeforeTheUnloadIsWritten)
{
    WriteStoredFile();
    session->AcquireEntries();
    journal->Flush();
    ASSERT_EQ(session->GetEntryCount(), 2);
    session->GetEntryAt(1)->SetText(kReviewTitle, u"After", true);
    session->ReleaseEntries();
    journal->Flush();
    ASSERT_TRUE(session->IsUnloaded());

    session->AcquireEntries();
    journal->Flush();
    ASSERT_EQ(session->GetEntryCount(), 2);
    EXPECT_EQ(Text(session->GetEntryAt(0)->GetText(kReviewTitle)), u"Before");
    EXPECT_EQ(Text(session->GetEntryAt(1)->GetText(kReviewTitle)), u"After");
    session->ReleaseEntries();
    journal->Flush();
}

// An entry added to a stored session whose entries were asked for and given back before they were
// read is written with the file's entries, not dropped with the cancelled load.
TEST_F(StoredSessionTest, AnEntryAddedWhileTheLoadWaitsOutlivesTheCancelledLoad)
{
    WriteStoredFile();
    session->AcquireEntries();
    CSongReviewEntry* added = MakeEntry(30, u"Added", u"Artist", u"/music/z.mp3", 2);
    session->InsertEntryAfter(added, nullptr);
    added->Release();
    session->ReleaseEntries();
    // Asked for again before the flush came round, then in later uses.
    for (int use = 1; use <= 3; ++use) {
        SCOPED_TRACE(use);
        session->AcquireEntries();
        journal->Flush();
        std::vector<int> ids = EntryIds(session);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<int>{10, 11, 30}));
        session->ReleaseEntries();
        journal->Flush();
    }
}

// A session changed and then removed before the flush is written as removed: it does not come back.
TEST_F(StoredSessionTest, ASessionRemovedAfterAWaitingChangeStaysRemoved)
{
    session->SetText(kReviewSessionName, u"renamed", true);
    CSongReviewSession* kept = manager.CreateSession();
    kept->SetInt(kReviewSessionEnd, 1, true);
    manager.RemoveSession(session);
    EXPECT_TRUE(journal->Flush());

    CSongReviewManager reader;
    reader.SetClock(HistoryTestClock);
    auto rereader = MakeJournal(&reader);
    reader.SetJournal(rereader.get());
    rereader->Load();
    ASSERT_EQ(reader.GetSessionCount(), 1);
    EXPECT_EQ(reader.GetSessionAt(0)->GetId(), kept->GetId());
    reader.SetJournal(nullptr);
}

// The listeners of "loading complete" give back the uses they waited with; a session removed then
// tells them without holding the history's sessions lock, so giving back does not hang.
TEST_F(StoredSessionTest, ListenersMayGiveBackUsesWhenARemovalEndsTheLoading)
{
    WriteStoredFile();
    session->AcquireEntries();
    journal->Flush();
    ASSERT_EQ(session->GetEntryCount(), 2);
    struct GiveBack : CMessageReceiver {
        CSongReviewSession* held = nullptr;
        bool Receive(int message, intptr_t, void*) override
        {
            if (message == kReviewSessionLoadingComplete && held) {
                held->ReleaseEntries();
                held = nullptr;
            }
            return false;
        }
    } listener;
    listener.held = session;
    RegisterForAppMessage(kReviewSessionLoadingComplete, &listener);
    CSongReviewSession* removed = manager.CreateSession();
    manager.RemoveSession(removed);
    UnregisterFromAppMessage(kReviewSessionLoadingComplete, &listener);
    EXPECT_EQ(listener.held, nullptr);
    journal->Flush();
    EXPECT_TRUE(session->IsUnloaded());
}

// A damaged session file is logged, loads what is whole, and is left as it is by the unload.
TEST_F(StoredSessionTest, ADamagedSessionFileIsLoggedAndKept)
{
    folder.UseAsHome();
    InitSupportFolder();
    WriteStoredFile();
    const std::vector<uint8_t> whole = ReadBytes(path);
    const std::vector<size_t> ends = RecordEnds(whole);
    ASSERT_EQ(ends.size(), 3u);
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
        int entries;
    } damages[] = {
        {"garbage instead of the version record", std::vector<uint8_t>(40, 0xEE), 0},
        {"another major version", {}, 0},
        {"the last record cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3), 1},
        {"a record whose block runs past it", whole, 1},
        {"a record longer than any record", whole, 2},
    };
    damages[1].bytes = whole;
    damages[1].bytes[9] = '2';  // "1.0/..." becomes "2.0/..."
    std::fill(damages[3].bytes.begin() + long(ends[1]) + 12, damages[3].bytes.begin() + long(ends[1]) + 16, 0xFF);
    const uint8_t huge[] = {'o', 'e', 'n', 't', 0, 2, 0, 0};
    damages[4].bytes.insert(damages[4].bytes.end(), std::begin(huge), std::end(huge));
    damages[4].bytes.resize(damages[4].bytes.size() + 0x20000, 0);
    char* kept = CWideString(CSongReviewJournal::kDamagedText).ToUTF8();
    const std::string line = std::string(kept) + path;
    delete[] kept;
    char* support = GetSupportFolderPath().ToUTF8();
    const std::string log = std::string(support ? support : "") + "/LibraryFiles.log";
    delete[] support;
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::remove(log.c_str());
        WriteBytes(path, damage.bytes, damage.bytes.size());
        session->AcquireEntries();
        journal->Flush();
        EXPECT_EQ(session->GetEntryCount(), damage.entries);
        session->ReleaseEntries();
        journal->Flush();
        EXPECT_TRUE(session->IsUnloaded());
        EXPECT_EQ(ReadBytes(path), damage.bytes);
        EXPECT_NE(ReadTextFile(log).find(line), std::string::npos) << ReadTextFile(log);
    }
}

// A change to a session whose file is damaged goes to a new whole file; the damaged file is kept as
// it was instead of being written over.
TEST_F(StoredSessionTest, AChangedSessionKeepsItsDamagedFile)
{
    folder.UseAsHome();
    InitSupportFolder();
    WriteStoredFile();
    const std::vector<uint8_t> whole = ReadBytes(path);
    struct Damage {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<int> ids;  // read back after the change: what was readable, then the added entry
    } damages[] = {
        {"garbage instead of the version record", std::vector<uint8_t>(40, 0xEE), {30}},
        {"the last record cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3), {10, 30}},
    };
    const std::string sessions = folder / "History/Sessions";
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        std::filesystem::remove_all(sessions);
        mkdir(sessions.c_str(), 0700);
        WriteBytes(path, damage.bytes, damage.bytes.size());
        session->AcquireEntries();
        journal->Flush();
        CSongReviewEntry* added = MakeEntry(30, u"Added", u"Artist", u"/music/z.mp3", 2);
        session->AppendEntry(added);
        added->Release();
        session->ReleaseEntries();
        journal->Flush();
        ASSERT_TRUE(session->IsUnloaded());
        const std::vector<std::vector<uint8_t>> kept = KeptCopies(sessions, 3);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0], damage.bytes);

        session->AcquireEntries();
        journal->Flush();
        EXPECT_EQ(EntryIds(session), damage.ids);
        session->ReleaseEntries();
        journal->Flush();
    }
}

// A session file holding records this program does not know (written by a newer one) is never
// rewritten: what changed here is appended, so those records stay and the changes read back.
TEST_F(StoredSessionTest, ASessionFileWithUnknownRecordsIsOnlyAppendedTo)
{
    folder.UseAsHome();
    InitSupportFolder();
    WriteStoredFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const char unknown[] = {'o', 'x', 'y', 'z', 0, 0, 0, 4, 1, 2, 3, 4};
        out.write(unknown, sizeof unknown);
    }
    const std::vector<uint8_t> stored = ReadBytes(path);
    struct Change {
        const char* what;
        std::function<void()> make;
        std::vector<int> ids;
        std::u16string lastTitle;
    } changes[] = {
        {"an entry changed",
         [&] { session->GetEntryAt(1)->SetText(kReviewTitle, u"After", true); },
         {10, 11},
         u"After"},
        {"an entry removed", [&] { manager.RemoveEntry(session->GetEntryAt(0)); }, {11}, u"Before"},
        {"an entry added",
         [&] {
             CSongReviewEntry* added = MakeEntry(30, u"Added", u"Artist", u"/music/z.mp3", 2);
             session->AppendEntry(added);
             added->Release();
         },
         {10, 11, 30},
         u"Added"},
        {"a field cleared", [&] { session->GetEntryAt(1)->SetText(kReviewTitle, u"", true); }, {10, 11}, u"<null>"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        WriteBytes(path, stored, stored.size());
        session->AcquireEntries();
        journal->Flush();
        ASSERT_EQ(session->GetEntryCount(), 2);
        change.make();
        session->ReleaseEntries();
        journal->Flush();
        ASSERT_TRUE(session->IsUnloaded());
        const std::vector<uint8_t> after = ReadBytes(path);
        ASSERT_GT(after.size(), stored.size());
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), after.begin()));

        session->AcquireEntries();
        journal->Flush();
        EXPECT_EQ(EntryIds(session), change.ids);
        if (session->GetEntryCount()) {
            EXPECT_EQ(Text(session->GetLastEntry()->GetText(kReviewTitle)), change.lastTitle);
        }
        session->ReleaseEntries();
        journal->Flush();
    }
}

// Loads wait their turn (a flush reads ten sessions). An entry added to a session whose load still
// waits reaches its file before the load: the load shows it once, and a quit before the load keeps
// the entries the file held, also in a file with records this program does not know.
TEST_F(StoredSessionTest, ASessionStillLoadingKeepsItsEntries)
{
    std::vector<CSongReviewSession*> ahead;
    for (int i = 0; i < 10; ++i) {
        CSongReviewSession* other = manager.CreateSession();
        other->SetInt(kReviewSessionEnd, 1, true);
        ahead.push_back(other);
    }
    for (bool unknownRecords : {false, true}) {
        for (bool quitFirst : {false, true}) {
            SCOPED_TRACE(std::string(unknownRecords ? "unknown records, " : "") +
                         (quitFirst ? "quit before the load" : "loaded later"));
            std::remove(path.c_str());
            WriteStoredFile();
            if (unknownRecords) {
                std::ofstream out(path, std::ios::binary | std::ios::app);
                const char unknown[] = {'o', 'x', 'y', 'z', 0, 0, 0, 4, 1, 2, 3, 4};
                out.write(unknown, sizeof unknown);
            }
            CSongReviewManager quitting;
            quitting.SetClock(HistoryTestClock);
            auto quitJournal = MakeJournal(&quitting);
            CSongReviewManager& history = quitFirst ? quitting : manager;
            CSongReviewDatabaseJournal* files = quitFirst ? quitJournal.get() : journal.get();
            CSongReviewSession* stored = session;
            if (quitFirst) {
                // A history read from the files, as at a start.
                journal->Flush();
                ASSERT_TRUE(journal->Save());
                history.SetJournal(files);
                files->Load();
                stored = history.FindSessionById(3);
                ASSERT_NE(stored, nullptr);
            }
            std::vector<CSongReviewSession*> others;
            for (CSongReviewSession* other : ahead)
                others.push_back(history.FindSessionById(other->GetId()));
            for (CSongReviewSession* other : others) {
                ASSERT_NE(other, nullptr);
                other->AcquireEntries();
            }
            stored->AcquireEntries();
            CSongReviewEntry* added = MakeEntry(30, u"Added", u"Artist", u"/music/z.mp3", 2);
            stored->AppendEntry(added);
            added->Release();
            files->Flush();  // the loads ahead; the added entry reaches the file
            ASSERT_TRUE(stored->IsUnloaded());
            if (quitFirst) {
                ASSERT_TRUE(files->Save());
                history.SetJournal(nullptr);
                bus.Deliver();
                stored = session;
                stored->AcquireEntries();
            }
            journal->Flush();
            journal->Flush();
            std::vector<int> ids = EntryIds(stored);
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(ids, (std::vector<int>{10, 11, 30}));
            stored->ReleaseEntries();
            if (!quitFirst) {
                for (CSongReviewSession* other : others)
                    other->ReleaseEntries();
            }
            journal->Flush();
            journal->Flush();
        }
    }
}

// Clearing recently played reaches the session file and lasts across a restart, also for a session
// in use whose entries are still being loaded.
TEST_F(StoredSessionTest, ClearedRecentlyPlayedStaysClearedAfterARestart)
{
    for (bool inUse : {false, true}) {
        SCOPED_TRACE(inUse ? "in use, its load still queued" : "not in use");
        std::remove(path.c_str());
        WriteStoredFile(true);
        if (inUse) {
            session->AcquireEntries();
            // An entry added while the load waits is in memory already.
            CSongReviewEntry* added = MakeEntry(30, u"Added", u"Artist", u"/music/z.mp3", 2);
            added->SetFlag(kReviewRecentlyPlayed, true, false);
            session->AppendEntry(added);
            added->Release();
        }
        manager.ClearAllRecentlyPlayed();
        if (!inUse)
            session->AcquireEntries();
        journal->Flush();
        ASSERT_EQ(session->GetEntryCount(), inUse ? 3 : 2);
        for (CSongReviewEntry* entry : session->GetEntries())
            EXPECT_FALSE(entry->GetFlag(kReviewRecentlyPlayed)) << entry->GetId();
        session->ReleaseEntries();
        journal->Flush();
        ASSERT_TRUE(journal->Save());  // the quit

        CSongReviewManager restarted;
        restarted.SetClock(HistoryTestClock);
        auto rejournal = MakeJournal(&restarted);
        restarted.SetJournal(rejournal.get());
        rejournal->Load();
        CSongReviewSession* again = restarted.FindSessionById(3);
        ASSERT_NE(again, nullptr);
        again->AcquireEntries();
        rejournal->Flush();
        ASSERT_EQ(again->GetEntryCount(), inUse ? 3 : 2);
        for (CSongReviewEntry* entry : again->GetEntries())
            EXPECT_FALSE(entry->GetFlag(kReviewRecentlyPlayed)) << entry->GetId();
        again->ReleaseEntries();
        rejournal->Flush();
        restarted.SetJournal(nullptr);
        bus.Deliver();
    }
}

}  // namespace
