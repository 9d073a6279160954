#include "library/song_database_journal.h"

#include "bus/message_dispatcher.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "formats/mp3_info.h"
#include "formats/wave_info.h"
#include "library/database_manager.h"
#include "platform/date_format.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDrive = 5;
const char16_t kRoot[] = u"/music/";

char16_t* Copy(const char16_t* text) { return WStrDup(text); }

std::u16string U16(const std::string& text)
{
    CWideString wide(text.c_str());
    return std::u16string(wide.GetString());
}

std::string U8(const char16_t* text)
{
    CWideString wide(text);
    char* utf8 = wide.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

// Records built by hand, as another writer (or damage) may leave them.
struct Bytes {
    std::string data;
    Bytes& U32(uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            data.push_back(char((v >> shift) & 0xFF));
        return *this;
    }
    Bytes& Tag(const char* tag)
    {
        data.append(tag, 4);
        return *this;
    }
    Bytes& Text(const char* tag, const std::u16string& text)
    {
        Tag(tag).U32(uint32_t(text.size() * 2));
        for (char16_t unit : text) {
            data.push_back(char(unit >> 8));
            data.push_back(char(unit & 0xFF));
        }
        return *this;
    }
    Bytes& Flag(const char* tag, bool value)
    {
        Tag(tag).U32(1);
        data.push_back(char(value));
        return *this;
    }
    Bytes& Record(const char* tag, const Bytes& payload)
    {
        Tag(tag).U32(uint32_t(payload.data.size()));
        data += payload.data;
        return *this;
    }
    Bytes& Zeros(int n)
    {
        data.append(size_t(n), '\0');
        return *this;
    }
};

Bytes Header()
{
    Bytes b;
    b.Text("vrsn", u"2.0/Vorlan Dravon Database");
    return b;
}

Bytes Track(const std::u16string& path, const std::u16string& title, const std::u16string& type = u"mp3")
{
    Bytes b;
    b.Text("ttyp", type).Text("pfil", path).Text("tsng", title).Flag("bhrt", true);
    return b;
}

class SongDatabaseJournalTest : public testing::Test {
protected:
    void SetUp() override
    {
        temp.UseAsHome();
        InitSupportFolder();
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        base = temp / "database";
        NewManager();
    }
    // With the drive's container (and its thread) unless the test forks.
    void NewManager()
    {
        if (manager)
            manager->Shutdown(false);
        manager = std::make_unique<CDatabaseManager>();
        if (withDrive)
            manager->AddDrive(kDrive, Copy(kRoot), Copy(u"music"));
    }
    void TearDown() override
    {
        manager->Shutdown(false);
        manager.reset();
        gMessageDispatcher = saved;
    }
    std::unique_ptr<CSongDatabaseJournal> MakeJournal(CDatabaseManager* owner = nullptr)
    {
        auto journal = std::make_unique<CSongDatabaseJournal>(kDrive, Copy(kRoot));
        journal->SetDatabaseManager(owner ? owner : manager.get());
        journal->SetPath(CWideString(base.c_str()), false);
        return journal;
    }
    // Loads the file into a fresh manager.
    bool Reload()
    {
        NewManager();
        auto journal = MakeJournal();
        loaded = journal->Load();
        enabled = journal->IsEnabled();
        damagedCopy = journal->GetDamagedCopyPath().GetLength() ? U8(journal->GetDamagedCopyPath().GetString()) : "";
        return loaded;
    }
    CSongInfo* Add(const std::u16string& relative, const std::u16string& title)
    {
        std::u16string path = kRoot + relative;
        auto* song = new CMp3Info(kDrive, path.c_str(), false);
        song->SetTitle(WStrDup(title.c_str()));
        song->SetInLibrary(true);
        manager->InsertSong(song, false);
        return song;
    }
    std::string Title(const std::u16string& relative)
    {
        CSongInfo* song = manager->FindSongInfo((kRoot + relative).c_str());
        if (!song)
            return "<none>";
        const char16_t* title = song->GetText(kFieldTitle);
        return title ? U8(title) : "";
    }
    std::string V2() const { return base + " V2"; }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    std::unique_ptr<CDatabaseManager> manager;
    std::string base;
    bool withDrive = true;
    bool loaded = false;
    bool enabled = true;
    std::string damagedCopy;
};

// Every field of the record, set to a value that differs from the default.
void Fill(CSongInfo* song, int n)
{
    auto text = [n](const char* what) { return WStrDup(U16(std::string(what) + " " + std::to_string(n)).c_str()); };
    song->SetTitle(text("Title é"));
    song->SetArtist(text("Artist"));
    song->SetAlbum(text("Album"));
    song->SetGenre(text("Genre"));
    song->SetLength(text("03:2"));
    song->SetSize(text("4.1 MB"));
    song->SetBitrate(text("320kbps"));
    song->SetSampleRate(text("44.1kHz"));
    song->SetBPMText(WStrDup(u"128.50"));
    song->SetComment(text("Comment"));
    song->SetGrouping(text("Group"));
    song->SetRemixer(text("Remixer"));
    song->SetLabel(text("Label"));
    song->SetComposer(text("Composer"));
    song->SetYear(WStrDup(u"1999"));
    song->SetKey(text("Am"));
    song->SetVideoEffects(u"fx");
    song->SetiTunesId(text("ID"));
    song->SetDateAdded(1600000000 + n);
    song->SetTrackNumber(n % 20 + 1);
    song->SetLabelColor(0x112233 + uint32_t(n), false);
    song->SetFileTime(1500000000 + n);
    int32_t bytes = 1000 + n;
    song->SetData(kFieldByteSize, &bytes, false);
    song->SetDiscNumber(n % 3 + 1);
    song->SetSbavValue(0x0201);
    song->SetInfoRead(n % 2 == 0);
    song->SetMissing(n % 3 == 0);
    song->SetStoredPlayed(n % 5 == 0);
    song->SetTrackLooping(n % 7 == 0);
    song->SetHasOverview(true);
    song->SetReadOnly(n % 11 == 0);
    song->SetInLibrary(true);
}

std::vector<std::string> Describe(CSongInfo* song)
{
    std::vector<std::string> out;
    for (int id :
         {kFieldFullPath, kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre, kFieldLengthText, kFieldSizeText,
          kFieldBitrateText, kFieldSampleRateText, kFieldBPM, kFieldComment, kFieldGrouping, kFieldRemixer, kFieldLabel,
          kFieldComposer, kFieldYear, kFieldKey, kFieldVideoEffects, kFieldByteSize}) {
        const char16_t* text = song->GetText(id);
        out.push_back(text ? U8(text) : "-");
    }
    out.push_back(U8(song->GetiTunesId() ? song->GetiTunesId() : u"-"));
    for (long v :
         {long(song->GetDateAdded()), long(song->GetTrackNumber()), long(song->GetLabelColor()),
          long(song->GetFileTime()), long(song->GetDiscNumber()), long(song->GetSbavValue()), long(song->IsInfoRead()),
          long(song->IsMissing()), long(song->GetStoredPlayed()), long(song->IsTrackLooping()),
          long(song->HasOverview()), long(song->IsReadOnly()), long(song->GetFileType())})
        out.push_back(std::to_string(v));
    return out;
}

TEST_F(SongDatabaseJournalTest, AHundredThousandSongsComeBackFieldForField)
{
    constexpr int kSongs = 100000;
    std::vector<std::vector<std::string>> expected;
    for (int n = 0; n < kSongs; ++n) {
        std::u16string path = kRoot + U16("Artist " + std::to_string(n % 300) + "/" + std::to_string(n) + ".mp3");
        CSongInfo* song = n % 10 == 0 ? static_cast<CSongInfo*>(new CWaveInfo(kDrive, path.c_str(), false))
                                      : new CMp3Info(kDrive, path.c_str(), false);
        Fill(song, n);
        manager->InsertSong(song, false);
        expected.push_back(Describe(song));
    }
    // A song of another drive stays out of this drive's file.
    auto* other = new CMp3Info(9, u"/music/other.mp3", false);
    other->SetInLibrary(true);
    manager->InsertSong(other, false);

    auto journal = MakeJournal();
    ASSERT_TRUE(journal->Load());  // no file yet: a fresh library
    ASSERT_TRUE(journal->Save());
    EXPECT_FALSE(Exists(base + " (safe) V2"));

    ASSERT_TRUE(Reload());
    ASSERT_EQ(manager->GetSongDatabase()->GetCount(), kSongs);
    for (int n = 0; n < kSongs; n += 1) {
        const std::string& path = expected[size_t(n)][0];
        CSongInfo* song = manager->FindSongInfo(U16(path).c_str());
        ASSERT_NE(song, nullptr) << path;
        ASSERT_EQ(Describe(song), expected[size_t(n)]) << path;
        ASSERT_TRUE(song->IsInLibrary());
    }

    // The independent reader sees the same songs.
    std::string command = "/usr/bin/python3 " NUVIO_SOURCE_DIR "/tests/library/song_database_reader.py '" + V2() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, got);
    ASSERT_EQ(pclose(pipe), 0) << output.substr(0, 400);
    std::vector<std::string> lines;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        lines.push_back(output.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), size_t(kSongs) + 2);
    EXPECT_EQ(lines[0], "2.0/Vorlan Dravon Database");
    EXPECT_EQ(lines.back(), "folders\t0");
    int checked = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        std::string relative = line.substr(0, line.find('\t'));
        int n = std::stoi(relative.substr(relative.find('/') + 1));
        const std::vector<std::string>& e = expected[size_t(n)];
        std::string want = e[0].substr(7) + "\t" + (n % 10 == 0 ? "wave" : "mp3") + "\t" + e[1] + "\t" + e[2] + "\t" +
                           e[20] + "\t" + e[21] + "\t" + e[26] + "\t" + e[28];
        ASSERT_EQ(line, want);
        ++checked;
    }
    EXPECT_EQ(checked, kSongs);
}

// Whether another process could lock the save's new file once the save has opened it.
class LockedWhenOpened : public CSongDatabaseJournal::CSaveObserver {
public:
    explicit LockedWhenOpened(std::string path) : m_path(std::move(path)) {}
    void OnSaveStep(const char* step) override
    {
        if (strcmp(step, "opened") != 0)
            return;
        const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        checked = fd >= 0;
        locked = checked && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            close(fd);
    }
    bool checked = false;
    bool locked = false;

private:
    std::string m_path;
};

// The bytes a save writes for a library of varied songs are pinned by their SHA-256, so that a faster
// save can be shown to write the very same file (dates in the C locale and UTC); the new file is
// locked against other writers while it is written.
TEST_F(SongDatabaseJournalTest, ASaveWritesTheSameBytesAsBefore)
{
    setenv("LC_ALL", "C", 1);
    setenv("TZ", "UTC", 1);
    platform::ShutdownDateFormats();
    Bytes file = Header();
    file.Record("odir", Bytes().Text("pdir", u"Incoming").Text("tcrt", u"New"))
        .Record("odir", Bytes().Text("pdir", u"Watched"));
    WriteTextFile(V2(), file.data);
    for (int n = 0; n < 2000; ++n) {
        const std::u16string path =
            kRoot + U16("Artist " + std::to_string(n % 40) + "/Ä " + std::to_string(n) + (n % 10 ? ".mp3" : ".wav"));
        CSongInfo* song = n % 10 == 0 ? static_cast<CSongInfo*>(new CWaveInfo(kDrive, path.c_str(), false))
                                      : new CMp3Info(kDrive, path.c_str(), false);
        if (n % 13 == 0) {
            song->SetInLibrary(true);  // a bare song: a path and its flags
        } else {
            Fill(song, n);
            // Songs added together share their second; some were added alone, one never.
            song->SetDateAdded(n == 5 ? 0 : n % 4 ? 1600000000 + (n / 9) * 3607 : 1400000000 + n * 86399);
        }
        if (n % 17 == 0)
            song->SetTitle(WStrDup(u"\U0001D11E Clef \u00e9\u4e2d"));
        if (n % 29 == 0)
            song->SetCorrupt(true, n % 58 ? u"bad frame" : nullptr);
        if (n % 31 == 0)
            song->SetVideoTrackPath(u"videos/clip.mp4");
        if (n % 37 == 0)
            song->SetComment(WStrDup(std::u16string(40000, u'x').c_str()));  // too long: left out
        if (n % 41 == 0)
            song->SetInLibrary(false);
        manager->InsertSong(song, false);
    }
    auto journal = MakeJournal();
    LockedWhenOpened lock(base + " (safe) V2");
    journal->SetSaveObserver(&lock);
    ASSERT_TRUE(journal->Load());
    ASSERT_TRUE(journal->Save());
    EXPECT_TRUE(lock.checked && lock.locked);
    platform::ShutdownDateFormats();
    FILE* pipe = popen(("sha256sum '" + V2() + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char sum[65] = {};
    ASSERT_EQ(fread(sum, 1, 64, pipe), 64u);
    pclose(pipe);
    EXPECT_STREQ(sum, "19684848615eddee4216b8c48860f9be260536f0ee0aaf8f5f32e7fe2c0aeefa");
}

TEST_F(SongDatabaseJournalTest, RecordCasesOfTheFile)
{
    Bytes file = Header();
    file.Record("otrk", Track(u"a.mp3", u"first"))
        .Record("otrk", Track(u"a.mp3", u"second"))  // a later record of the same path wins
        .Record("otrk", Track(u"b.mp3", u"b"))
        .Record("ortk", Bytes().Text("pfil", u"/b.mp3"))  // a leading "/" names the same path
        .Record("otrk", Track(u"r.mp3", u"one"))
        .Record("ortk", Bytes().Text("pfil", u"r.mp3"))
        .Record("ortk", Bytes().Text("pfil", u"r.mp3"))  // removing again changes nothing
        .Record("otrk", Track(u"r.mp3", u"two"))         // a removed song comes back
        .Record("otrk", Track(u"r.mp3", u"three"))
        .Record("otrk", Track(u"/c.mp3", u"c with slash"))
        .Record("otrk", Track(u"s.mp3", u"stream", u"streaming"))
        .Record("otrk", Track(u"../etc/passwd.mp3", u"escape"))
        .Record("otrk", Track(u"d/./e.mp3", u"dot"))
        .Record("otrk", Track(u"v.mp3", u"video").Text("pvid", u"/abs.mov"))
        .Record("otrk", Track(u"w.mp3", u"video ok").Text("pvid", u"clips/w.mov"))
        .Record("otrk", Bytes().Text("tsng", u"before type").Text("ttyp", u"wave").Text("pfil", u"x.wav"))
        .Record("odir", Bytes().Text("pdir", u"Incoming").Text("tcrt", u"New"))
        .Record("odir", Bytes().Text("pdir", u"Gone"))
        .Record("ordr", Bytes().Text("pdir", u"Gone"))
        .Record("odir", Bytes().Text("pdir", u"../outside"));
    WriteTextFile(V2(), file.data);
    ASSERT_TRUE(Reload());
    EXPECT_TRUE(enabled);
    EXPECT_EQ(Title(u"a.mp3"), "second");
    EXPECT_EQ(Title(u"b.mp3"), "<none>");
    EXPECT_EQ(Title(u"r.mp3"), "three");
    EXPECT_EQ(Title(u"c.mp3"), "c with slash");
    EXPECT_EQ(Title(u"s.mp3"), "<none>");
    EXPECT_EQ(manager->FindSongInfo(u"/etc/passwd.mp3"), nullptr);
    EXPECT_EQ(Title(u"d/e.mp3"), "<none>");
    EXPECT_EQ(Title(u"v.mp3"), "<none>");
    EXPECT_EQ(Title(u"w.mp3"), "video ok");
    EXPECT_EQ(Title(u"x.wav"), "");  // the field before "ttyp" is dropped
    ASSERT_NE(manager->FindSongInfo(u"/music/x.wav"), nullptr);
    EXPECT_EQ(manager->FindSongInfo(u"/music/x.wav")->GetFileType(), kFileTypeWave);
    EXPECT_EQ(manager->GetSongDatabase()->GetCount(), 5);
    ASSERT_EQ(manager->GetScanCount(), 1);
    EXPECT_TRUE(manager->GetPendingScans()[0].path == u"/music/Incoming");
    EXPECT_TRUE(manager->GetPendingScans()[0].crateName == u"New");
    EXPECT_TRUE(damagedCopy.empty());

    // An unknown type or record: those songs are skipped and the file is never rewritten.
    for (const Bytes& odd : {Bytes(Header()).Record("otrk", Track(u"f.mp3", u"flac", u"flac")),
                             Bytes(Header()).Record("oxyz", Bytes().Text("pfil", u"q"))}) {
        Bytes copy = odd;
        copy.Record("otrk", Track(u"g.mp3", u"kept"));
        WriteTextFile(V2(), copy.data);
        ASSERT_TRUE(Reload());
        EXPECT_FALSE(enabled);
        EXPECT_EQ(Title(u"f.mp3"), "<none>");
        EXPECT_EQ(Title(u"g.mp3"), "kept");
        auto journal = MakeJournal();
        ASSERT_TRUE(journal->Load());
        EXPECT_FALSE(journal->Save());
        EXPECT_EQ(ReadTextFile(V2()), copy.data);
    }
}

// A load lists the folders of its songs, each once and in the order of the songs it keeps, for the
// drive to look in for copies that killed rewrites left: thousands of folders met in no order, often
// twice running, or again after another; the drive's own folder; no folder of a song that was
// removed or read again later.
TEST_F(SongDatabaseJournalTest, ALoadListsTheFoldersOfItsSongsOnce)
{
    constexpr int kFolders = 1500;
    Bytes file = Header();
    std::vector<std::u16string> kept;  // in the order the load keeps the songs
    file.Record("otrk", Track(u"Late/x.mp3", u"read again at the end"));
    file.Record("otrk", Track(u"Gone/g.mp3", u"removed"));
    // A folder met again, then a new one, then the one before it (its first songs read again later,
    // so that only the last one lists it here).
    for (const char16_t* relative : {u"G/1.mp3", u"X/1.mp3", u"G/2.mp3", u"F/1.mp3", u"G/3.mp3"}) {
        file.Record("otrk", Track(relative, u"t"));
        if (relative[2] == u'3' || relative[0] != u'G')
            kept.push_back(relative);
    }
    for (int n = 0; n < 3 * kFolders; ++n) {
        const std::u16string relative =
            U16("F" + std::to_string((n / 2 * 7919) % kFolders) + "/s" + std::to_string(n) + ".mp3");
        file.Record("otrk", Track(relative, u"t"));
        kept.push_back(relative);
        if (n == kFolders) {
            file.Record("otrk", Track(u"root.mp3", u"at the drive's root"));
            kept.push_back(u"root.mp3");
        }
    }
    file.Record("ortk", Bytes().Text("pfil", u"Gone/g.mp3"));
    for (const char16_t* relative : {u"Late/x.mp3", u"G/1.mp3", u"G/2.mp3"}) {
        file.Record("otrk", Track(relative, u"read again"));
        kept.push_back(relative);
    }
    WriteTextFile(V2(), file.data);

    std::vector<std::string> expected;
    std::set<std::string> listed;
    for (const std::u16string& relative : kept) {
        const std::u16string path = kRoot + relative;
        const std::string folder = U8(path.substr(0, path.rfind(u'/')).c_str());
        if (listed.insert(folder).second)
            expected.push_back(folder);
    }
    ASSERT_EQ(expected.size(), size_t(kFolders) + 5);
    NewManager();
    auto journal = MakeJournal();
    ASSERT_TRUE(journal->Load());
    EXPECT_EQ(manager->GetSongDatabase()->GetCount(), int(kept.size()));
    EXPECT_EQ(journal->TakeSongFolders(), expected);
}

TEST_F(SongDatabaseJournalTest, ZeroRunsAndCutTailsAreRepaired)
{
    // Sixteen zero bytes between two records, and four zeros right before a record: all load.
    Bytes file = Header();
    file.Record("otrk", Track(u"a.mp3", u"a")).Zeros(16).Record("otrk", Track(u"b.mp3", u"b")).Zeros(4);
    file.Record("otrk", Track(u"c.mp3", u"c"));
    WriteTextFile(V2(), file.data);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"a.mp3"), "a");
    EXPECT_EQ(Title(u"b.mp3"), "b");
    EXPECT_EQ(Title(u"c.mp3"), "c");
    std::string log = ReadTextFile(temp.Path() + "/home/Music/_Vorlan_/LibraryFiles.log");
    EXPECT_NE(log.find("Zeros Removed: 16"), std::string::npos) << log;
    EXPECT_NE(log.find("Zeros Removed: 4"), std::string::npos) << log;

    // A record cut off by a crash: the songs before it load, the file is kept beside and cut back to
    // its whole records, and an append after that is read again.
    Bytes whole = Header();
    whole.Record("otrk", Track(u"a.mp3", u"a"));
    Bytes cut = whole;
    cut.Record("otrk", Track(u"b.mp3", u"b"));
    cut.data.resize(cut.data.size() - 5);
    WriteTextFile(V2(), cut.data);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"a.mp3"), "a");
    EXPECT_EQ(Title(u"b.mp3"), "<none>");
    ASSERT_FALSE(damagedCopy.empty());
    EXPECT_EQ(ReadTextFile(damagedCopy), cut.data);
    EXPECT_EQ(ReadTextFile(V2()), whole.data);
    auto journal = MakeJournal();
    CSongInfo* added = Add(u"new.mp3", u"appended");
    journal->QueueTrackRecord(added, true);
    ASSERT_TRUE(journal->Flush());
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"a.mp3"), "a");
    EXPECT_EQ(Title(u"new.mp3"), "appended");
}

TEST_F(SongDatabaseJournalTest, AppendsStartANewFileWithItsHeader)
{
    auto journal = MakeJournal();
    ASSERT_TRUE(journal->Load());
    CSongInfo* a = Add(u"one.mp3", u"one");
    CSongInfo* b = Add(u"two.mp3", u"two");
    journal->QueueTrackRecord(a, true);
    journal->QueueTrackRecord(b, true);
    journal->QueueTrackRecord(a, false);
    journal->QueueDirectoryRecord(CWideString(u"/music/Watched"), CWideString(u"Crate"), true);
    journal->QueueDirectoryRecord(CWideString(u"/elsewhere/x"), CWideString(), true);  // not on this drive
    EXPECT_EQ(journal->GetQueuedCount(), 5);
    ASSERT_TRUE(journal->Flush());
    EXPECT_EQ(journal->GetQueuedCount(), 0);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"one.mp3"), "<none>");
    EXPECT_EQ(Title(u"two.mp3"), "two");
    ASSERT_EQ(manager->GetScanCount(), 1);
    EXPECT_TRUE(manager->GetPendingScans()[0].path == u"/music/Watched");
}

TEST_F(SongDatabaseJournalTest, ADamagedOrUnreadableFileIsNeverReplacedByLess)
{
    // Damage of each kind: the file is kept beside as it was, the records that are whole load, and a
    // damaged record is left out whole and logged.
    Bytes good = Header();
    good.Record("otrk", Track(u"a.mp3", u"a")).Record("otrk", Track(u"b.mp3", u"b"));
    good.Record("otrk", Track(u"c.mp3", u"c"));
    const size_t second = good.data.find("otrk", good.data.find("otrk") + 1);
    struct Case {
        const char* name;
        size_t at;      // the byte changed
        char value;     // to this
        std::string b;  // the title of b.mp3 then
    } cases[] = {
        {"header tag", 0, 'X', "b"},
        {"header version", 9, '\x01', "b"},
        // The header's length, flipped: longer or shorter, it costs no record (the first included).
        {"header length, every bit of its low byte", 7, char(good.data[7] ^ 0xff), "b"},
        {"header length, reaching 2 bytes into the first record", 7, char(good.data[7] + 2), "b"},
        {"header length, reaching 4 bytes into the first record", 7, char(good.data[7] + 4), "b"},
        {"header length, odd", 7, char(good.data[7] + 1), "b"},
        {"header length, 2 bytes short", 7, char(good.data[7] - 2), "b"},
        {"header length, past the record buffer", 5, '\x40', "b"},
        {"field tag", good.data.find("tsng", second) + 3, 'G', "<none>"},
        {"field length", good.data.find("tsng", second) + 7, '\x03', "<none>"},
        {"flag value", good.data.find("bhrt", second) + 8, '\x41', "<none>"},
        {"surrogate", good.data.find("tsng", second) + 8, '\xDC', "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        file.data[c.at] = c.value;
        WriteTextFile(V2(), file.data);
        ASSERT_TRUE(Reload());
        EXPECT_EQ(Title(u"a.mp3"), "a");
        EXPECT_EQ(Title(u"b.mp3"), c.b);
        EXPECT_EQ(Title(u"c.mp3"), "c");
        ASSERT_FALSE(damagedCopy.empty());
        EXPECT_EQ(ReadTextFile(damagedCopy), file.data);
        unlink(damagedCopy.c_str());
    }
    const std::string log = ReadTextFile(temp.Path() + "/home/Music/_Vorlan_/LibraryFiles.log");
    EXPECT_NE(log.find("damaged record at byte " + std::to_string(second)), std::string::npos) << log;
    EXPECT_NE(log.find("header of a library file is damaged"), std::string::npos) << log;

    // Nothing readable after a damaged header: the library does not load and is not saved over it.
    WriteTextFile(V2(), "garbage!garbage!");
    Add(u"z.mp3", u"z");
    auto damaged = MakeJournal();
    EXPECT_FALSE(damaged->Load());
    EXPECT_FALSE(damaged->Save());
    EXPECT_EQ(ReadTextFile(V2()), "garbage!garbage!");
    ASSERT_GT(damaged->GetDamagedCopyPath().GetLength(), 0);
    unlink(V2().c_str());

    // A file that cannot be read at all (here a folder in its place): not loaded, never saved over.
    mkdir(V2().c_str(), 0700);
    auto journal = MakeJournal();
    EXPECT_FALSE(journal->Load());
    EXPECT_FALSE(journal->IsLoadSucceeded());
    EXPECT_FALSE(journal->Save());
    struct stat st;
    ASSERT_EQ(stat(V2().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A damaged record of each kind is left out whole, the file is kept beside as it was, and the records
// after it are read: a removal that is damaged removes nothing, a damaged folder is not scanned.
TEST_F(SongDatabaseJournalTest, DamagedRecordsOfEachKindAreLeftOutWhole)
{
    struct Case {
        const char* name;
        const char* kind;   // the damaged record's tag
        Bytes payload;      // its payload
        const char* field;  // the field damaged
        int offset;         // from the field's tag
        char value;         // the byte written there
        std::string b;      // the title of b.mp3 then
        int scans;          // folders queued for a scan
    } cases[] = {
        {"removal, field length past the record", "ortk", Bytes().Text("pfil", u"b.mp3"), "pfil", 7, '\x40', "b", 1},
        {"removal, odd text length", "ortk", Bytes().Text("pfil", u"b.mp3"), "pfil", 7, '\x09', "b", 1},
        {"folder, bad field tag", "odir", Bytes().Text("pdir", u"New"), "pdir", 2, 'I', "b", 1},
        {"folder removal, lone surrogate", "ordr", Bytes().Text("pdir", u"Incoming"), "pdir", 8, '\xDC', "b", 1},
        {"track, flag out of range", "otrk", Track(u"b.mp3", u"new b").Flag("bply", true), "bply", 8, '\x02', "b", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged;
        damaged.Record(c.kind, c.payload);
        damaged.data[damaged.data.find(c.field) + size_t(c.offset)] = c.value;
        Bytes file = Header();
        file.Record("otrk", Track(u"a.mp3", u"a")).Record("otrk", Track(u"b.mp3", u"b"));
        file.Record("odir", Bytes().Text("pdir", u"Incoming"));
        file.data += damaged.data;
        file.Record("otrk", Track(u"c.mp3", u"c"));
        WriteTextFile(V2(), file.data);
        ASSERT_TRUE(Reload());
        EXPECT_EQ(Title(u"a.mp3"), "a");
        EXPECT_EQ(Title(u"b.mp3"), c.b);
        EXPECT_EQ(Title(u"c.mp3"), "c");
        EXPECT_EQ(manager->GetScanCount(), c.scans);
        ASSERT_FALSE(damagedCopy.empty());
        EXPECT_EQ(ReadTextFile(damagedCopy), file.data);
        unlink(damagedCopy.c_str());
    }
}

// A damaged record length costs that record at most: the reader finds the next whole record after
// it, whether the length reaches past later records, past the file, into a field, or ends on a field
// of its own record; bytes that are no record at all between records are passed over the same way.
TEST_F(SongDatabaseJournalTest, ADamagedLengthCostsOnlyItsRecord)
{
    Bytes good = Header();
    good.Record("otrk", Track(u"a.mp3", u"a")).Record("otrk", Track(u"b.mp3", u"b"));
    for (const char16_t* name : {u"c.mp3", u"d.mp3", u"e.mp3"})
        good.Record("otrk", Track(name, name));
    const size_t b = good.data.find("otrk", good.data.find("otrk") + 1);
    const uint32_t length = uint32_t(uint8_t(good.data[b + 6])) << 8 | uint8_t(good.data[b + 7]);
    const uint32_t toFlag = uint32_t(good.data.find("bhrt", b) - b - 8);  // ends before its last field
    struct Case {
        const char* name;
        uint32_t length;  // written over b's length
        std::string b;    // b's title then
    } cases[] = {
        {"longer by 16 KB", length + 0x4000, "<none>"},
        {"longer by a few bytes", length + 3, "<none>"},
        {"shorter, inside a field", length - 3, "<none>"},
        {"shorter, on a field of its own", toFlag, "b"},
        {"past the record buffer", 0x01000000 | length, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = good;
        for (int i = 0; i < 4; ++i)
            file.data[b + 4 + size_t(i)] = char(c.length >> (24 - 8 * i));
        WriteTextFile(V2(), file.data);
        ASSERT_TRUE(Reload());
        EXPECT_TRUE(enabled) << "damage is no record of a newer writer";
        EXPECT_EQ(Title(u"a.mp3"), "a");
        EXPECT_EQ(Title(u"b.mp3"), c.b);
        for (const char* name : {"c.mp3", "d.mp3", "e.mp3"})
            EXPECT_EQ(Title(U16(name)), name);
        ASSERT_FALSE(damagedCopy.empty());
        EXPECT_EQ(ReadTextFile(damagedCopy), file.data);
        unlink(damagedCopy.c_str());
    }
    // Garbage between two records (a flipped block of a disk).
    Bytes file = good;
    file.data.insert(b, "\x7f\x01garbage\xff\xff\xff\xff otrk");
    WriteTextFile(V2(), file.data);
    ASSERT_TRUE(Reload());
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"})
        EXPECT_NE(Title(U16(name)), "<none>") << name;
    unlink(damagedCopy.c_str());
}

TEST_F(SongDatabaseJournalTest, ALegacyFileIsReadOnceAndRewritten)
{
    Bytes legacy;
    legacy.U32(1).U32(17);
    auto string = [&legacy](const std::u16string& text) {
        legacy.U32(uint32_t(text.size()));
        for (char16_t unit : text) {
            legacy.data.push_back(char(unit >> 8));
            legacy.data.push_back(char(unit & 0xFF));
        }
    };
    auto track = [&](uint32_t add, const std::u16string& path, const std::u16string& title) {
        legacy.U32(add).U32(1);
        string(path);
        string(title);
        for (int i = 0; i < 9; ++i)
            string(u"");
        string(u"7");
        legacy.data += std::string("\x01\x00", 2);
        legacy.U32(0xFF0000);
        legacy.data += std::string("\x01\x00", 2);
    };
    track(1, u"old/one.mp3", u"One");
    track(1, u"old/two.mp3", u"Two");
    track(0, u"old/two.mp3", u"");
    legacy.U32(1).U32(0x00646972);
    string(u"Watched");
    string(u"Crate");
    WriteTextFile(base, legacy.data);
    WriteTextFile(V2(), "");  // an empty current file
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"old/one.mp3"), "One");
    EXPECT_EQ(manager->FindSongInfo(u"/music/old/one.mp3")->GetTrackNumber(), 7);
    EXPECT_TRUE(manager->FindSongInfo(u"/music/old/one.mp3")->GetStoredPlayed());
    EXPECT_EQ(Title(u"old/two.mp3"), "<none>");
    // The current file was written at once, with the pending folder.
    ASSERT_GT(ReadTextFile(V2()).size(), 0u);
    ASSERT_TRUE(Reload());
    EXPECT_EQ(Title(u"old/one.mp3"), "One");
    ASSERT_EQ(manager->GetScanCount(), 1);
    EXPECT_TRUE(manager->GetPendingScans()[0].path == u"/music/Watched");
}

// The safe save is killed at each of its steps in a child process; the parent then loads whatever is
// on disk and finds the old library or the new one, never less.
class KillAtStep : public CSongDatabaseJournal::CSaveObserver {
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

TEST_F(SongDatabaseJournalTest, AKilledSafeSaveAlwaysLeavesTheLastCompleteLibrary)
{
    constexpr int kOld = 20, kNew = 40;
    // No thread may hold a lock when the process forks.
    withDrive = false;
    NewManager();
    for (int n = 0; n < kOld; ++n)
        Add(U16("old" + std::to_string(n) + ".mp3"), u"old");
    auto first = MakeJournal();
    ASSERT_TRUE(first->Load());
    ASSERT_TRUE(first->Save());
    const std::string oldBytes = ReadTextFile(V2());

    bool finished = false;
    int sawOld = 0, sawNew = 0;
    for (int step = 0; !finished && step < 200; ++step) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The new library: the old songs and twenty more, saved with a kill at `step`.
            for (int n = 0; n < kNew - kOld; ++n)
                Add(U16("new" + std::to_string(n) + ".mp3"), u"new");
            auto journal = MakeJournal();
            KillAtStep killer(step);
            journal->SetSaveObserver(&killer);
            _exit(journal->Load() && journal->Save() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        if (finished)
            EXPECT_EQ(WEXITSTATUS(status), 0);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        ASSERT_TRUE(Reload()) << "step " << step;
        const int count = manager->GetSongDatabase()->GetCount();
        ASSERT_TRUE(count == kOld || count == kNew) << "step " << step << " left " << count << " songs";
        (count == kOld ? sawOld : sawNew)++;
        if (!finished) {
            // Back to the old library for the next round.
            WriteTextFile(V2(), oldBytes);
            NewManager();
            for (int n = 0; n < kOld; ++n)
                Add(U16("old" + std::to_string(n) + ".mp3"), u"old");
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(sawOld, 3);
    EXPECT_GE(sawNew, 2);
}

}  // namespace
