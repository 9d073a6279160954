/*
 * Checks the journal, a file of tagged fields, each made of a four-byte tag, a four-byte
 * big-endian length and the payload. Records wait in a queue until Flush appends them to the file
 * under an advisory lock; Load reads them back. The writers and readers share one record buffer,
 * so the tests reset or refill it between steps. The later tests bring about failures, such as a
 * blocked folder or a file size limit, and check that unwritten records stay queued and that the
 * file holds whole records only.
 */
#include "tests/support/null_hooks.h"
#include "foundation/journal.h"

#include "foundation/foundation_hooks.h"
#include "foundation/support_folder.h"
#include "tests/foundation/test_journal.h"
#include "tests/support/temp_folder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Returns a copy, so the result stays valid when the journal reuses its buffer.
std::vector<uint8_t> Bytes(const CJournal& j)
{
    return std::vector<uint8_t>(j.GetRecordData(), j.GetRecordData() + j.GetRecordLength());
}

// A journal whose buffer is filled from given bytes, for the readers.
void Fill(CTestJournal& j, const std::vector<uint8_t>& bytes)
{
    // The bytes take the way of real input, through a file and ReadRecord, which also puts the
    // read position back to 0. Without the rewind the read would start at the end of what was just
    // written.
    FILE* f = tmpfile();
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    ASSERT_TRUE(j.ReadRecord(f, static_cast<uint32_t>(bytes.size())));
    fclose(f);
}

// The arguments are pasted into a shell command, so the path and the record tag come as one string
// with a space between them. Error output is merged in, so a Python failure shows up in the
// compared text.
std::string RunPython(const std::string& arguments)
{
    std::string command =
        "/usr/bin/python3 " NUVIO_SOURCE_DIR "/tests/foundation/journal_reader.py " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, so the script can finish its output however long it is.
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

class RecordingHooks : public CNullFoundationHooks {
public:
    bool ShowStatusText(const char16_t* text, bool, int, int) override
    {
        // The converted text is a new[] buffer that the caller must free; a null result is
        // recorded as an empty string, so the number of messages stays right.
        char* utf8 = WStrToUTF8(text);
        texts.push_back(utf8 ? utf8 : "");
        delete[] utf8;
        return true;
    }
    std::vector<std::string> texts;
};

CWideString Wide(const std::string& utf8) { return CWideString(utf8.c_str()); }

}  // namespace

TEST(JournalTest, BuildsFieldsBigEndian)
{
    CTestJournal j(u"/unused");
    j.WriteU32Field(MakeJournalTag("abcd"), 5);
    // Tag, then length 4, then the value 5, with the high byte first throughout: 12 bytes in all.
    EXPECT_EQ(Bytes(j), (std::vector<uint8_t>{0x61, 0x62, 0x63, 0x64, 0, 0, 0, 4, 0, 0, 0, 5}));

    j.ResetRecordBuffer();
    // Text is stored as UTF-16 with the high byte first and no terminator. The length counts
    // bytes, not characters, so "A" has length 2.
    j.WriteTextField(MakeJournalTag("ttxt"), u"A");
    EXPECT_EQ(Bytes(j), (std::vector<uint8_t>{'t', 't', 'x', 't', 0, 0, 0, 2, 0, 0x41}));
    j.ResetRecordBuffer();
    // Empty and null text leave out the whole field, header included. WriteBytesField further down
    // differs: with no data it still writes a header with length 0.
    j.WriteTextField(MakeJournalTag("ttxt"), u"");
    j.WriteTextField(MakeJournalTag("ttxt"), nullptr);
    EXPECT_EQ(j.GetRecordLength(), 0);

    j.WriteTextFieldBytes(MakeJournalTag("ttxt"), u"\u00e9Z");
    EXPECT_EQ(Bytes(j), (std::vector<uint8_t>{'t', 't', 'x', 't', 0, 0, 0, 4, 0, 0xE9, 0, 0x5A}));

    j.ResetRecordBuffer();
    j.WriteU16Field(MakeJournalTag("abcd"), 0x1234);
    j.WriteU8Field(MakeJournalTag("abcd"), 7);
    j.WriteBytesField(MakeJournalTag("abcd"), nullptr, 0);
    EXPECT_EQ(Bytes(j), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 0, 0,   0,   2,   0x12, 0x34, 'a', 'b', 'c', 'd',
                                              0,   0,   0,   1,   7, 'a', 'b', 'c', 'd',  0,    0,   0,   0}));
}

TEST(JournalTest, PatchesOnlyWrittenBytes)
{
    CTestJournal j(u"/unused");
    j.WriteU32(0);
    j.WriteU32(0);
    // Offset 4 plus 4 bytes ends exactly at the 8 bytes written and is allowed. Offset 5 would end
    // at 9, so that patch is ignored as a whole.
    j.PatchU32(4, 0xA1B2C3D4);
    j.PatchU32(5, 0xFFFFFFFF);
    EXPECT_EQ(Bytes(j), (std::vector<uint8_t>{0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4}));
}

// A record may be built up to 65,535 bytes; a value that does not fit is dropped and the whole record
// is then refused by WriteRecord.
TEST(JournalTest, OversizedRecordIsRefusedWhole)
{
    TempFolder t;
    CTestJournal j(Wide(t / "j.db"));
    std::vector<uint8_t> filler(65533, 0xAB);
    j.WriteBytes(filler.data(), static_cast<int>(filler.size()));
    // 65533 + 4 is 65537, past the limit, so none of the four bytes go in. The two-byte value
    // after it still fits exactly, but the overflow mark stays set, because the record already
    // lacks a value.
    j.WriteU32(1);
    EXPECT_EQ(j.GetRecordLength(), 65533);
    j.WriteU16(2);
    EXPECT_EQ(j.GetRecordLength(), 65535);
    j.WriteU8(3);
    EXPECT_EQ(j.GetRecordLength(), 65535);
    EXPECT_TRUE(j.HasOverflowed());

    FILE* f = fopen((t / "out").c_str(), "wb");
    // The refusal also clears the buffer and the overflow mark; otherwise the next, small record
    // would be refused too. The 12 bytes checked below are that small field alone.
    EXPECT_FALSE(j.WriteRecord(f));
    EXPECT_EQ(j.GetRecordLength(), 0);
    EXPECT_FALSE(j.HasOverflowed());
    j.WriteU32Field(kTagBpm, 1);
    EXPECT_TRUE(j.WriteRecord(f));
    fclose(f);
    EXPECT_EQ(ReadTextFile(t / "out").size(), 12u);

    // Through the queue: the record that is too large is dropped, the others are appended.
    j.Queue(u"/small-1.mp3", 1);
    // 40000 characters take 80000 bytes. Flush still returns true, so a dropped record does not
    // count as a failure and does not hold up the queue.
    j.Queue(std::u16string(40000, u'x'), 2);
    j.Queue(u"/small-2.mp3", 3);
    EXPECT_TRUE(j.Flush());
    FILE* in = fopen((t / "j.db").c_str(), "rb");
    uint32_t tag, length;
    int records = 0;
    // The header must be read first, since it supplies the length that ReadRecord needs and leaves
    // the file at the payload.
    while (j.ReadFieldHeader(in, &tag, &length) && j.ReadRecord(in, length))
        ++records;
    fclose(in);
    EXPECT_EQ(records, 2);
}

TEST(JournalTest, ReadersNeedEnoughBytes)
{
    CTestJournal j(u"/unused");
    Fill(j, {0x00, 0x41, 0x00, 0x42, 0x00, 0x43});
    // The argument counts characters, so 3 uses up all six bytes. The text comes back in a new[]
    // buffer that the caller frees.
    char16_t* text = j.ReadUTF16(3);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"ABC");
    delete[] text;
    EXPECT_EQ(j.ReadUTF16(1), nullptr);

    Fill(j, {1, 2, 3});
    // A read that lacks bytes returns 0 and leaves the position alone. So the first two bytes
    // still give 0x0102, the third reads as true, and the next ReadBool finds nothing and gives
    // false.
    EXPECT_EQ(j.ReadU32(), 0u);
    EXPECT_EQ(j.GetReadPosition(), 0);
    EXPECT_EQ(j.ReadU16(), 0x0102);
    EXPECT_TRUE(j.ReadBool());
    EXPECT_FALSE(j.ReadBool());
    EXPECT_EQ(j.ReadBytes(1), nullptr);
    EXPECT_EQ(j.ReadUTF16(0), nullptr);
}

// Fields of up to 65,536 bytes are read; a longer one is stepped over and the next field still reads.
TEST(JournalTest, OversizedFieldIsSteppedOver)
{
    TempFolder t;
    std::string data;
    // Fields are put together by hand because the journal's own writers stop at 65,535 bytes,
    // below the sizes needed here.
    auto field = [&data](const char* tag, size_t length, char fill) {
        data.append(tag, 4);
        // Shifts of 24, 16, 8 and 0 put the high byte first: 65536 becomes 00 01 00 00.
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>((length >> shift) & 0xFF);
        data.append(length, fill);
    };
    field("aaaa", 65536, 'a');
    field("bbbb", 65537, 'b');
    field("cccc", 4, 'c');
    WriteTextFile(t / "f", data);
    CTestJournal j(u"/unused");
    FILE* f = fopen((t / "f").c_str(), "rb");
    uint32_t tag, length;
    ASSERT_TRUE(j.ReadFieldHeader(f, &tag, &length));
    EXPECT_TRUE(j.ReadRecord(f, length));
    EXPECT_EQ(j.GetRecordLength(), 65536);
    ASSERT_TRUE(j.ReadFieldHeader(f, &tag, &length));
    EXPECT_FALSE(j.ReadRecord(f, length));
    EXPECT_EQ(j.GetReadStatus(), CJournal::ReadStatus::kOversized);
    // The position is the start of the third header: the long payload was skipped in full although
    // nothing of it was kept.
    EXPECT_EQ(ftell(f), 8 + 65536 + 8 + 65537);
    ASSERT_TRUE(j.ReadFieldHeader(f, &tag, &length));
    EXPECT_EQ(tag, MakeJournalTag("cccc"));
    EXPECT_TRUE(j.ReadRecord(f, length));
    // Running out of data exactly between two fields is a normal end, told apart from truncation
    // by the status, and the tag is cleared to 0.
    EXPECT_FALSE(j.ReadFieldHeader(f, &tag, &length));
    EXPECT_EQ(j.GetReadStatus(), CJournal::ReadStatus::kEndOfFile);
    EXPECT_EQ(tag, 0u);
    fclose(f);
    EXPECT_FALSE(j.ReadRecord(nullptr, 4));
    EXPECT_TRUE(j.ReadRecord(nullptr, 0));
}

// Our files read back with an independent reader, and damaged copies give clear errors.
TEST(JournalTest, FilesDecodeWithPythonAndDamageIsReported)
{
    TempFolder t;
    std::string path = t / "Test.db";
    CTestJournal j(Wide(path));
    FILE* f = fopen(path.c_str(), "wb");
    j.WriteHeader(f);
    fclose(f);
    j.Queue(u"/music/Caf\u00e9 \u266b.mp3", 128, 1);
    j.Queue(u"/music/b.mp3", 0xFFFFFFFF);
    ASSERT_TRUE(j.Flush());
    EXPECT_EQ(j.QueuedCount(), 0);
    EXPECT_EQ(RunPython(path + " otrk"), "vrsn text 1.0/Test\n"
                                         "otrk\n  ptrk text /music/Caf\u00e9 \u266b.mp3\n  ubpm u32 128\n  bflg u8 1\n"
                                         "otrk\n  ptrk text /music/b.mp3\n  ubpm u32 4294967295\n  bflg u8 0\n");
    ASSERT_TRUE(j.Load());
    ASSERT_EQ(j.loaded.size(), 2u);
    EXPECT_EQ(j.loaded[0].path, u"/music/Caf\u00e9 \u266b.mp3");
    EXPECT_EQ(j.loaded[1].bpm, 0xFFFFFFFFu);

    std::string good = ReadTextFile(path);
    // The file header takes 24 bytes: 8 for tag and length, 16 for the eight characters of the
    // version text. The first record therefore starts at 24, and a search from 30 finds the second
    // one. The last case claims 0x1000 bytes but supplies three.
    struct Damage {
        const char* name;
        std::string bytes;
        size_t recordsBefore;
        CJournal::ReadStatus status;
    } cases[] = {
        {"cut inside a field header", good.substr(0, good.find("otrk", 30) + 4), 1, CJournal::ReadStatus::kTruncated},
        {"cut inside the last record", good.substr(0, good.size() - 3), 1, CJournal::ReadStatus::kTruncated},
        {"length runs past the file", good.substr(0, 24) + std::string("otrk\x00\x00\x10\x00", 8) + "xyz", 0,
         CJournal::ReadStatus::kTruncated},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(path, c.bytes);
        // Load returns false yet keeps the records it read before the damage. The list starts
        // afresh on each Load, or the sizes would add up from case to case.
        EXPECT_FALSE(j.Load());
        EXPECT_EQ(j.loaded.size(), c.recordsBefore);
        EXPECT_EQ(j.GetReadStatus(), c.status);
    }
}

TEST(JournalTest, OpenForAppendRefusesWhileOpen)
{
    TempFolder t;
    CTestJournal j(Wide(t / "j.db"));
    ASSERT_TRUE(j.OpenForAppend());
    EXPECT_FALSE(j.OpenForAppend());
    std::atomic<bool> refused{false};
    // A second open is refused at once from another thread as well; if it waited for Close
    // instead, the join below would never return.
    std::thread other([&] { refused = !j.OpenForAppend(); });
    other.join();
    EXPECT_TRUE(refused);
    j.Close();
    EXPECT_TRUE(j.OpenForAppend());
    j.Close();
}

// A file that cannot be opened keeps the queue; the failure reaches the status bar and the log once,
// and the next Flush writes everything when the file can be made.
TEST(JournalTest, FailedOpenKeepsQueueAndRetries)
{
    TempFolder t;
    t.UseAsHome();
    mkdir((t / "home/Music").c_str(), 0700);
    InitSupportFolder();
    RecordingHooks hooks;
    SetFoundationHooks(&hooks);
    // A plain file stands where the path needs a folder, so the open fails whatever the user's
    // permissions are.
    WriteTextFile(t / "blocked", "a file where the folder should be");
    CTestJournal j(Wide(t / "blocked/j.db"));
    j.Queue(u"/a.mp3", 1);
    j.Queue(u"/b.mp3", 2);
    EXPECT_FALSE(j.Flush());
    // The second failure in a row must add neither a status text nor a log line.
    EXPECT_FALSE(j.Flush());
    EXPECT_EQ(j.QueuedCount(), 2);
    EXPECT_TRUE(j.IsFailed());
    ASSERT_EQ(hooks.texts.size(), 1u);
    EXPECT_NE(hooks.texts[0].find(t / "blocked/j.db"), std::string::npos);
    std::string log = ReadTextFile(t / "home/Music/_Vorlan_/LibraryFiles.log");
    EXPECT_EQ(log, hooks.texts[0] + "\n");

    // The file has to go first, because mkdir fails while the name is taken.
    unlink((t / "blocked").c_str());
    mkdir((t / "blocked").c_str(), 0700);
    EXPECT_TRUE(j.Flush());
    EXPECT_FALSE(j.IsFailed());
    EXPECT_EQ(j.QueuedCount(), 0);
    // The second text comes with the Flush that succeeds after the failures.
    EXPECT_EQ(hooks.texts.size(), 2u);
    EXPECT_EQ(
        RunPython(t / "blocked/j.db otrk"),
        "otrk\n  ptrk text /a.mp3\n  ubpm u32 1\n  bflg u8 0\notrk\n  ptrk text /b.mp3\n  ubpm u32 2\n  bflg u8 0\n");
    // hooks lives on this test's stack, so it must be unregistered before the test returns.
    SetFoundationHooks(nullptr);
}

// Opening creates the folder of its kind: the history sessions folder, and "History" above it when
// that is missing too.
TEST(JournalTest, OpenCreatesTheFilesFolder)
{
    for (bool historyExists : {true, false}) {
        SCOPED_TRACE(historyExists ? "History exists" : "History missing");
        TempFolder t;
        t.UseAsHome();
        InitSupportFolder();
        mkdir((t / "drive").c_str(), 0700);
        mkdir((t / "drive/_Vorlan_").c_str(), 0700);
        if (historyExists)
            mkdir((t / "drive/_Vorlan_/History").c_str(), 0700);
        CWideString root = Wide(t / "drive/");
        // The Sessions folder is missing in both rounds; in the second one two levels have to be
        // made.
        CTestJournal j(Wide(t / "drive/_Vorlan_/History/Sessions/s.session"), root, CJournal::kSessionsFolder);
        j.Queue(u"/a.mp3", 1);
        EXPECT_TRUE(j.Flush());
        EXPECT_FALSE(j.IsFailed());
        EXPECT_TRUE(Exists(t / "drive/_Vorlan_/History/Sessions/s.session"));
    }
}

// Another process holding the advisory lock makes the append wait; our lock keeps the other out.
TEST(JournalTest, AdvisoryLockIsSharedWithOtherProcesses)
{
    TempFolder t;
    std::string path = t / "j.db";
    CTestJournal j(Wide(path));
    ASSERT_TRUE(j.OpenForAppend());
    pid_t child = fork();
    if (child == 0) {
        // Opens the file anew because a flock belongs to the open file: the descriptor inherited
        // through fork would share the parent's lock and prove nothing.
        int fd = open(path.c_str(), O_RDWR);
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. _exit ends the child without
        // running the cleanup copied from the test process.
        _exit(flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process got the lock";
    j.Close();

    // One pipe tells the parent that the child has the lock, the other tells the child to let go.
    int held[2], release[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(release), 0);
    child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_RDWR);
        flock(fd, LOCK_EX);
        char c = 1;
        if (write(held[1], &c, 1) != 1 || read(release[0], &c, 1) != 1)
            _exit(2);
        _exit(0);
    }
    char c;
    // Blocks until the child holds the lock, so the writer cannot get there first.
    ASSERT_EQ(read(held[0], &c, 1), 1);
    j.Queue(u"/waits.mp3", 7);
    std::atomic<bool> done{false};
    // Flush is expected to block, so it runs on its own thread while this one watches and then
    // releases the child.
    std::thread writer([&] {
        j.Flush();
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done) << "the append did not wait for the other process's lock";
    // The child wakes up and exits; that closes its descriptor, which drops the lock and lets the
    // writer go on.
    ASSERT_EQ(write(release[1], &c, 1), 1);
    writer.join();
    waitpid(child, &status, 0);
    EXPECT_TRUE(done);
    EXPECT_EQ(j.QueuedCount(), 0);
    for (int fd : {held[0], held[1], release[0], release[1]})
        close(fd);
}

// An append that fails half-way (the file size limit stops it) is cut off again: the file keeps its
// whole records and the record stays queued.
TEST(JournalTest, FailedAppendLeavesFileWhole)
{
    TempFolder t;
    std::string path = t / "j.db";
    CTestJournal j(Wide(path));
    FILE* f = fopen(path.c_str(), "wb");
    j.WriteHeader(f);
    fclose(f);
    j.Queue(u"/first.mp3", 1);
    ASSERT_TRUE(j.Flush());
    std::string before = ReadTextFile(path);

    pid_t child = fork();
    if (child == 0) {
        // Going over the size limit raises a signal that would end the child. With it ignored, the
        // write fails with an error that the journal can handle.
        signal(SIGXFSZ, SIG_IGN);
        // Ten spare bytes let the append begin but not finish, as the 28-character path alone
        // needs 56. The limit is set in the child, so the test process is not bound by it.
        struct rlimit limit = {before.size() + 10, before.size() + 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        j.Queue(u"/second-with-a-long-name.mp3", 2);
        bool flushed = j.Flush();
        _exit(!flushed && j.QueuedCount() == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadTextFile(path), before);
    ASSERT_TRUE(j.Load());
    EXPECT_EQ(j.loaded.size(), 1u);
}

TEST(JournalTest, SetPathKeepsTheNewPath)
{
    CTestJournal j(u"/a");
    j.SetPath(CWideString(u"/b"), true);
    EXPECT_EQ(j.GetPath(), CWideString(u"/b"));
    EXPECT_FALSE(j.HasQueuedRecords());
    // With an empty queue Flush has nothing to write and reports success.
    EXPECT_TRUE(j.Flush());
}
