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
    void CloseFile() override { ++closes; }
    int closes = 0;
};

// A writer whose rewrite has produced `temp`.
class FakeWriter : public CTagWriter {
public:
    FakeWriter(CSongInfo* song, const std::string& temp) : CTagWriter(song)
    {
        m_tempPath = temp.empty() ? nullptr : UTF8ToWStr(temp.c_str());
    }
    ~FakeWriter() override { delete[] m_tempPath; }
    void RewriteStep() override { steps.fetch_add(1); }
    std::atomic<int> steps{0};
};

std::string Contents(const std::filesystem::path& p)
{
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
    std::ofstream(song) << "old";
    std::ofstream(temp) << "new";
    char16_t* path = UTF8ToWStr(song.c_str());
    ClosingSong record(path);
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
    for (int i = 0; i < 500 && writer.steps.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    writer.StopThread();
    EXPECT_GE(writer.steps.load(), 1);
}

}  // namespace
