/*
 * Tests the tag writer's base class and the helpers that name and remove rewrite copies, using
 * real files in a scoped temporary folder. ClosingSong and FakeWriter replace the two ends of a
 * write: the song only counts closes, and the writer hands the base a temporary path and counts
 * its steps. That lets ReplaceOriginal and the writer thread run with no real audio format behind
 * them. The last test needs no writer at all and calls the tag_files functions directly on names
 * at the length limit.
 */
#include "metadata/tag_writer.h"

#include "foundation/wstr.h"
#include "song_test_support.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

class ClosingSong : public CLocalTestSong {
public:
    using CLocalTestSong::CLocalTestSong;
    // Counts the call without passing it to the base class, so a test can check how often the
    // writer closes the song.
    void CloseFile() override { ++closes; }
    int closes = 0;
};

// A writer whose rewrite has produced `temp`.
class FakeWriter : public CTagWriter {
public:
    FakeWriter(CSongInfo* song, const std::string& temp) : CTagWriter(song)
    {
        // The array belongs to this object and is freed in the destructor. An empty string becomes
        // null, which is how a writer that has produced no temporary file looks.
        m_tempPath = temp.empty() ? nullptr : UTF8ToWStr(temp.c_str());
    }
    ~FakeWriter() override { delete[] m_tempPath; }
    void RewriteStep() override { steps.fetch_add(1); }
    // Atomic because the writer's thread adds to it while the test thread polls it.
    std::atomic<int> steps{0};
};

std::string Contents(const std::filesystem::path& p)
{
    // A file that cannot be opened reads as an empty string, so a missing file and an empty one
    // look the same here.
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TagWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLog::Install();
        ASSERT_TRUE(m_temp.IsValid());
    }
    nuvio_test::ScopedTempFolder m_temp{"nuvio-tagwriter"};
};

TEST_F(TagWriterTest, BaseWritesNothing)
{
    // There is neither a song nor a temporary path, so these calls have to cope with both being
    // absent.
    CTagWriter writer(nullptr);
    EXPECT_FALSE(writer.WriteInPlace());
    EXPECT_FALSE(writer.WriteGain());
    EXPECT_FALSE(writer.WriteOverview());
    EXPECT_FALSE(writer.WriteMarkers());
    EXPECT_FALSE(writer.WriteExtra());
    writer.RewriteStep();
    EXPECT_FALSE(writer.IsFinished());
    EXPECT_FALSE(writer.ReplaceOriginal());
    EXPECT_FALSE(writer.HasError());
    EXPECT_EQ(writer.GetProgress(), 0.0f);
    EXPECT_FALSE(CTagWriter::CheckReadOnly(nullptr));
}

TEST_F(TagWriterTest, ReplaceOriginalExchangesAndDeletesTheTemporaryFile)
{
    auto song = (m_temp.Path() / "song.mp3").string();
    auto temp = (m_temp.Path() / "song.mp3.tmp").string();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // writer looks at it.
    std::ofstream(song) << "old";
    std::ofstream(temp) << "new";
    char16_t* path = UTF8ToWStr(song.c_str());
    ClosingSong record(path);
    // The array goes as soon as the song is built, so the song must not hold on to this pointer.
    delete[] path;
    FakeWriter writer(&record, temp);
    EXPECT_TRUE(writer.ReplaceOriginal());
    EXPECT_EQ(Contents(song), "new");
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(record.closes, 1);

    // Without a temporary path no file is touched.
    FakeWriter none(&record, "");
    EXPECT_FALSE(none.ReplaceOriginal());
    EXPECT_EQ(Contents(song), "new");
}

TEST_F(TagWriterTest, CheckReadOnlyFollowsTheFile)
{
    auto file = (m_temp.Path() / "a.mp3").string();
    std::ofstream(file) << "x";
    char16_t* path = UTF8ToWStr(file.c_str());
    CLocalTestSong writable(path);
    delete[] path;
    // The flag starts out wrong on purpose of the check: the file can be written, so CheckReadOnly
    // returns true and clears it. For the missing file below it returns false and sets the flag.
    writable.SetReadOnly(true);
    EXPECT_TRUE(CTagWriter::CheckReadOnly(&writable));
    EXPECT_FALSE(writable.IsReadOnly());

    CLocalTestSong missing(u"/nonexistent/folder/b.mp3");
    EXPECT_FALSE(CTagWriter::CheckReadOnly(&missing));
    EXPECT_TRUE(missing.IsReadOnly());
}

TEST_F(TagWriterTest, ThreadRunsOneStepPerWakeUp)
{
    CLocalTestSong song(u"/x/a.mp3");
    FakeWriter writer(&song, "");
    writer.StartThread();
    writer.Wake();
    // Waits at most 500 sleeps of 2 ms, about one second, and leaves as soon as a step is seen.
    for (int i = 0; i < 500 && writer.steps.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The thread has to end before the writer is destroyed, since it calls the overridden
    // RewriteStep and touches the counter.
    writer.StopThread();
    EXPECT_GE(writer.steps.load(), 1);
}

}  // namespace

// A song whose file name takes the longest name a file system allows (255 bytes) still gets a copy
// name that fits: the start of its name in whole UTF-8 characters and a hash, different for two such
// names; shorter names keep the plain form. The copy a killed write left under that name is found
// and removed, both for the song and by the sweep of its folder.
TEST_F(TagWriterTest, CopyNamesFitBesideTheLongestFileNames)
{
    auto repeat = [](const std::string& unit, size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            text += unit;
        return text;
    };
    // 83 characters of 3 bytes make 249, and the 6 bytes of the ending bring it to 255.
    const std::string flats = repeat("\xE2\x99\xAD", 83) + "xy.mp3";  // 255 bytes, 3-byte characters
    // Each unit is 2 + 1 + 4 = 7 bytes; 35 of them make 245 and the ending adds 10. The literal is
    // split before the letter a because the hex escape would otherwise take it in as another
    // digit.
    const std::string mixed = repeat("\xC3\xBC"
                                     "a\xF0\x9F\x8E\xB5",
                                     35) +
                              "xxxxxa.ogg";  // 255 bytes, 2- and 4-byte
    const std::string plain = repeat("n", 251) + ".mp3";
    struct Case {
        std::string name;
        bool shortened;
    };
    // The second name is the longest that keeps the plain form: 240 bytes, plus the leading dot
    // and the 14 bytes of the suffix, is exactly 255.
    for (const Case& c : {Case{"song.mp3", false}, Case{repeat("n", 236) + ".mp3", false}, Case{flats, true},
                          Case{mixed, true}, Case{plain, true}}) {
        SCOPED_TRACE(c.name.size());
        const std::string song = (m_temp.Path() / c.name).string();
        const std::string copy = tag_files::TemporaryPathFor(song);
        const std::string copyName = copy.substr(copy.rfind('/') + 1);
        EXPECT_EQ(copy.substr(0, copy.rfind('/')), m_temp.Path().string());
        EXPECT_LE(copyName.size(), 255u);
        EXPECT_TRUE(tag_files::IsRewriteCopyName(copyName.c_str()));
        if (!c.shortened) {
            EXPECT_EQ(copyName, "." + c.name + ".nuvio-rewrite");
            continue;
        }
        // The start of the name, cut between two characters.
        const size_t cut = copyName.find('~');
        ASSERT_NE(cut, std::string::npos);
        // The copy's name starts with a dot, so its kept part is the cut - 1 bytes from index 1 up
        // to the tilde.
        EXPECT_EQ(c.name.compare(0, cut - 1, copyName, 1, cut - 1), 0);
        // This is the first byte left out. It must not be a UTF-8 continuation byte: 0xE2 & 0xC0
        // gives 0xC0 and passes, while 0x99 & 0xC0 gives 0x80, a cut inside a character.
        EXPECT_NE(uint8_t(c.name[cut - 1]) & 0xC0, 0x80);
        // A name differing only in its last characters gets its own copy.
        std::string other = c.name;
        // Replaces the character just before the four-byte extension, so the length stays at 255.
        other[other.size() - 5] = 'z';
        EXPECT_NE(tag_files::TemporaryPathFor((m_temp.Path() / other).string()), copy);

        std::ofstream(song) << "audio";
        std::ofstream(copy) << "left by a killed write";
        ASSERT_TRUE(std::filesystem::exists(copy));
        tag_files::RemoveStaleTemporary(song.c_str(), 0);
        EXPECT_FALSE(std::filesystem::exists(copy));
        std::ofstream(copy) << "left by a killed write";
        // The folder sweep gets a copy dated an hour back, whereas the call for the single song,
        // given 0, removed one just written.
        const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        std::filesystem::last_write_time(copy, old);
        // Songs from earlier cases still lie in this folder, so a count of 1 also shows that the
        // sweep passes over them.
        EXPECT_EQ(tag_files::RemoveStaleCopiesIn(m_temp.Path().string()), 1);
        EXPECT_FALSE(std::filesystem::exists(copy));
        EXPECT_EQ(Contents(song), "audio");
    }
}
