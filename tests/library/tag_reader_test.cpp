#include "tests/support/null_hooks.h"
#include "library/tag_reader.h"

#include "library/song_task_manager.h"

#include "metadata/songs_in_use.h"
#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "foundation/support_folder.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <sys/stat.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_orderLock;
std::vector<std::string> g_order;

// A song whose tag read is noted (and may be slow, like a file on a stalled network share).
class CReadNotingSong : public CSongInfo {
public:
    CReadNotingSong(const std::string& path, int delayMs)
        : CSongInfo(0, CWideString(path.c_str()).GetString(), false), m_name(path), m_delayMs(delayMs)
    {
    }
    void ReadStoredOverview() override {}
    bool OnLastRelease(bool) override { return false; }
    void ReadInfo() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        std::lock_guard<std::mutex> guard(g_orderLock);
        g_order.push_back(m_name);
        SetInfoRead(true);
    }

private:
    std::string m_name;
    int m_delayMs;
};

// A song put on deck 0 for the length of a test.
struct OnDeck {
    const CSongInfo* song = nullptr;
    void Put(const CSongInfo* s)
    {
        song = s;
        AddSongUse(s, SongUse::kDeck, 0);
    }
    ~OnDeck() { RemoveSongUse(song, SongUse::kDeck, 0); }
};

struct Recorder : CMessageReceiver {
    std::vector<int> seen;
    bool Receive(int message, intptr_t, void*) override
    {
        seen.push_back(message);
        return false;
    }
};

class TagReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = gMessageDispatcher;
        gMessageDispatcher = &dispatcher;
        g_order.clear();
        for (int id : {kImportFinished, kFinishedRescanningTags, kUpdateVisiblePlaylists})
            dispatcher.Register(id, &recorder);
    }
    void TearDown() override { gMessageDispatcher = saved; }
    CSongInfo* Add(const std::string& name, int delayMs = 0)
    {
        std::string path = temp / name;
        WriteTextFile(path, "audio");
        auto* song = new CReadNotingSong(path, delayMs);
        manager.AddSongInfo(song, false, false, false);
        return song;
    }

    TempFolder temp;
    CMessageDispatcher dispatcher;
    CMessageDispatcher* saved = nullptr;
    OnDeck onDeck;
    Recorder recorder;
    CDatabaseManager manager;
};

TEST_F(TagReaderTest, SongsAreReadInQueueOrderOffTheCallingThread)
{
    std::vector<std::string> expected;
    for (int n = 0; n < 150; ++n) {
        Add("s" + std::to_string(n) + ".mp3", n == 3 ? 300 : 0);
        expected.push_back(temp / ("s" + std::to_string(n) + ".mp3"));
    }
    CSongInfo* busy = Add("on deck.mp3");
    onDeck.Put(busy);

    CTagReaderManager reader(&manager);
    EXPECT_EQ(reader.GetPriority(0), 1.0f);
    const auto before = std::chrono::steady_clock::now();
    reader.StartThread();
    reader.Wake();
    // The slow song does not hold up this thread.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    for (int i = 0; i < 10000 && reader.GetQueueCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reader.StopThread();
    ASSERT_EQ(reader.GetQueueCount(), 0);
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        EXPECT_EQ(g_order, expected);
    }
    EXPECT_FALSE(busy->IsInfoRead());  // on a deck: left unread, out of the queue
    EXPECT_EQ(reader.GetName(), nullptr);
    EXPECT_EQ(reader.GetReadCount(), 150);

    dispatcher.DeliverPosted();
    int finished = 0, rescanned = 0, refreshes = 0;
    for (int id : recorder.seen) {
        finished += id == kImportFinished;
        rescanned += id == kFinishedRescanningTags;
        refreshes += id == kUpdateVisiblePlaylists;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(rescanned, 1);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(recorder.seen.back(), kFinishedRescanningTags);

    // Idle again: the count starts from 0.
    EXPECT_EQ(reader.GetPriority(0), 0.0f);
    EXPECT_EQ(reader.GetReadCount(), 0);
}

// The worker sleeps without a time-out while nothing is queued: each queued read wakes it, whether the
// song enters the library or is queued for a rescan.
TEST_F(TagReaderTest, AQueuedReadWakesTheIdleReader)
{
    CTagReaderManager reader(&manager);
    reader.StartThread();
    EXPECT_EQ(reader.GetWaitTimeout(), 0) << "nothing queued";
    auto readAll = [&](size_t count) {
        for (int i = 0; i < 30000; ++i) {
            {
                std::lock_guard<std::mutex> guard(g_orderLock);
                if (g_order.size() >= count && reader.GetName() == nullptr)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // Each round queues after the last one was read: the worker has gone back to sleep.
    size_t expected = 0;
    for (const char* name : {"one.mp3", "two.mp3", "three.mp3"}) {
        Add(name);
        EXPECT_TRUE(readAll(++expected)) << name;
    }
    CSongInfo* again = manager.FindSongInfo(CWideString((temp / "two.mp3").c_str()).GetString());
    ASSERT_NE(again, nullptr);
    manager.QueueTagRead(again);
    EXPECT_TRUE(readAll(++expected)) << "rescan";
    reader.StopThread();
    std::lock_guard<std::mutex> guard(g_orderLock);
    EXPECT_EQ(g_order,
              (std::vector<std::string>{temp / "one.mp3", temp / "two.mp3", temp / "three.mp3", temp / "two.mp3"}));
}

// A rescan is the user's "read the files again": it reads a song whose file a failed tag write left behind
// its record (the file's values win again), but not one a deck holds.
TEST_F(TagReaderTest, ARescanReadsAFileLeftBehindByAFailedWrite)
{
    CSongInfo* behind = Add("behind.mp3");
    CSongInfo* held = Add("held.mp3");
    for (CSongInfo* song : {behind, held})
        song->SetTagsUnwritten(true);
    onDeck.Put(held);
    CTagReaderManager reader(&manager);
    reader.StartThread();
    reader.Wake();
    for (int i = 0; i < 10000 && reader.GetQueueCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    reader.StopThread();
    ASSERT_EQ(reader.GetQueueCount(), 0);
    EXPECT_TRUE(behind->IsInfoRead());
    EXPECT_FALSE(behind->AreTagsUnwritten()) << "the record holds the file's values now";
    EXPECT_FALSE(held->IsInfoRead());
    EXPECT_TRUE(held->AreTagsUnwritten());
}

// While it reads, the status bar names the song being read; when the queue has run empty the
// notice goes.
TEST_F(TagReaderTest, TheStatusBarNamesTheSongBeingReadUntilTheQueueIsEmpty)
{
    struct StatusRecorder : CNullAppHooks {
        std::vector<std::string> texts;
        bool SetStatusBarText(const char16_t* text, bool, int, int) override
        {
            char* utf8 = text ? WStrToUTF8(text) : nullptr;
            texts.push_back(utf8 ? utf8 : "<none>");
            delete[] utf8;
            return true;
        }
    } status;
    SetAppHooks(&status);
    Add("first.mp3");
    Add("second.mp3");
    CTagReaderManager reader(&manager);
    while (reader.ReadNext()) {
    }
    SetAppHooks(nullptr);
    ASSERT_EQ(reader.GetQueueCount(), 0);
    ASSERT_GE(status.texts.size(), 2u);
    EXPECT_EQ(status.texts.front(), "Reading Tags: " + std::string(temp / "first.mp3"));
    EXPECT_EQ(status.texts.back(), "<none>");
}

TEST_F(TagReaderTest, CancelAllMarksEveryQueuedSongRead)
{
    std::vector<CSongInfo*> songs;
    for (int n = 0; n < 5; ++n)
        songs.push_back(Add("c" + std::to_string(n) + ".mp3"));
    CTagReaderManager reader(&manager);
    EXPECT_EQ(reader.GetQueueCount(), 5);
    EXPECT_TRUE(reader.IsQueued(songs[0]));
    EXPECT_TRUE(reader.IsQueued(songs[4]));
    EXPECT_FALSE(reader.IsQueued(nullptr));
    reader.CancelAll();
    EXPECT_EQ(reader.GetQueueCount(), 0);
    EXPECT_FALSE(reader.IsQueued(songs[0]));
    for (CSongInfo* song : songs)
        EXPECT_TRUE(song->IsInfoRead());
    EXPECT_TRUE(g_order.empty());
}

// A song whose tags a deck read while it waited leaves the queue; when it was the last one, the end of
// the reading is announced (so the rescan button goes out) as after a read.
TEST_F(TagReaderTest, ASongReadElsewhereLeavesTheQueue)
{
    CSongInfo* first = Add("first.mp3");
    CSongInfo* second = Add("second.mp3");
    CTagReaderManager reader(&manager);
    SendAppMessage(kReadSongInfo, reinterpret_cast<intptr_t>(first), nullptr);
    EXPECT_FALSE(reader.IsQueued(first));
    EXPECT_TRUE(reader.IsQueued(second));
    SendAppMessage(kReadSongInfo, reinterpret_cast<intptr_t>(first), nullptr);  // not queued: nothing
    dispatcher.DeliverPosted();
    EXPECT_TRUE(recorder.seen.empty());

    SendAppMessage(kReadSongInfo, reinterpret_cast<intptr_t>(second), nullptr);
    EXPECT_EQ(reader.GetQueueCount(), 0);
    dispatcher.DeliverPosted();
    EXPECT_EQ(recorder.seen, (std::vector<int>{kImportFinished, kFinishedRescanningTags}));
    EXPECT_TRUE(g_order.empty());
}

TEST_F(TagReaderTest, FilesThatCannotBeReadAreNotOpenedAndSayWhy)
{
    std::string fifo = temp / "pipe.mp3";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto* pipe = new CReadNotingSong(fifo, 0);
    manager.AddSongInfo(pipe, false, false, false);
    auto* gone = new CReadNotingSong(temp / "gone.mp3", 0);
    manager.AddSongInfo(gone, false, false, false);
    // A folder named like a song stands for any path that is there but cannot be read (a file of mode
    // 000 is readable to root, who may run the tests).
    std::string folder = temp / "folder.mp3";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    auto* unreadable = new CReadNotingSong(folder, 0);
    manager.AddSongInfo(unreadable, false, false, false);
    temp.UseAsHome();
    InitSupportFolder();
    CTagReaderManager reader(&manager);
    while (reader.ReadNext()) {
    }
    EXPECT_TRUE(g_order.empty());
    EXPECT_TRUE(pipe->IsUnsupported() || pipe->IsMissing());
    EXPECT_FALSE(pipe->IsInfoRead());
    EXPECT_TRUE(gone->IsMissing());
    // It shows its name in its row, and the import log says why it was not read.
    ASSERT_TRUE(unreadable->IsUnsupported());
    const char16_t* title = unreadable->GetFieldValue(kFieldTitle);
    EXPECT_EQ(std::u16string(title ? title : u""), u"folder");
    const std::string log = ReadTextFile(temp / "home/Music/_Vorlan_/Import.log");
    EXPECT_NE(log.find("Unsupported file: This is not a regular file: " + folder + "\n"), std::string::npos) << log;
}

// A song whose task priority is set by the test and whose task steps are counted.
class CTaskSong : public CSongInfo {
public:
    explicit CTaskSong(float priority) : CSongInfo(0, u"/music/task.mp3", false), priority(priority) { AddRef(); }
    void ReadStoredOverview() override {}
    bool OnLastRelease(bool) override { return false; }
    float GetPriority(uint32_t) override { return priority.load(); }
    void DoTask() override
    {
        std::lock_guard<std::mutex> guard(g_orderLock);
        ++steps;
        stepped.notify_all();
    }
    std::atomic<float> priority;
    int steps = 0;
    std::condition_variable stepped;
};

TEST(SongTaskManagerTest, TheHighestPriorityRunsAndTiesGoToTheFirstListed)
{
    auto* low = new CTaskSong(1.0f);
    auto* first = new CTaskSong(2.0f);
    auto* tie = new CTaskSong(2.0f);
    auto* idle = new CTaskSong(0.0f);
    {
        CSongTaskManager tasks;
        for (CTaskSong* song : {idle, low, first, tie})
            tasks.AddSong(song);
        tasks.AddSong(first);
        EXPECT_EQ(first->GetRefCount(), 2) << "listing twice takes one reference";
        EXPECT_EQ(tasks.GetPriority(0), 2.0f);
        tasks.DoWork();
        EXPECT_EQ(first->steps, 1);
        EXPECT_EQ(tie->steps, 0);
        tasks.RemoveSong(first);
        EXPECT_EQ(first->GetRefCount(), 1);
        tasks.DoWork();
        EXPECT_EQ(tie->steps, 1);
        // Nothing above 0: nothing runs.
        tie->priority = -1.0f;
        low->priority = 0.0f;
        EXPECT_EQ(tasks.GetPriority(0), 0.0f);
        tasks.DoWork();
        EXPECT_EQ(low->steps + tie->steps + idle->steps, 1);

        // The thread runs a step per wake-up.
        low->priority = 5.0f;
        tasks.StartThread();
        tasks.Run();
        {
            std::unique_lock<std::mutex> lock(g_orderLock);
            ASSERT_TRUE(low->stepped.wait_for(lock, std::chrono::seconds(60), [&] { return low->steps >= 1; }));
        }
        tasks.StopThread();
        EXPECT_EQ(idle->GetRefCount(), 2);
    }
    EXPECT_EQ(idle->GetRefCount(), 1) << "the manager releases what it listed";
    EXPECT_EQ(low->GetRefCount(), 1);
    for (CTaskSong* song : {idle, low, first, tie})
        song->Release();
}

}  // namespace
