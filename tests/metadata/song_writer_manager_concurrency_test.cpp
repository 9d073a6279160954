#include "metadata/song_writer_manager.h"
#include "metadata/songs_in_use.h"

#include "metadata/tag_writer.h"
#include "song_test_support.h"

#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

// A song whose writer records what the queue asked of it.
class WrittenSong : public CLocalTestSong {
public:
    using CLocalTestSong::CLocalTestSong;
    CTagWriter* CreateTagWriter() override;

    std::atomic<bool> gainInPlace{true};
    std::atomic<bool> inPlace{true};
    ~WrittenSong() override { SetLoaded(false); }
    // Puts the song on deck 0 (or takes it off), as a deck would record it.
    void SetLoaded(bool on)
    {
        if (loaded.exchange(on) != on)
            on ? AddSongUse(this, SongUse::kDeck, 0) : RemoveSongUse(this, SongUse::kDeck, 0);
    }
    std::atomic<bool> loaded{false};
    std::atomic<int> gainWrites{0}, markerWrites{0}, inPlaceWrites{0}, steps{0}, closes{0}, writers{0};
    std::atomic<int> busyAfterSteps{-1};       // the song becomes loaded after this many rewrite steps
    std::atomic<bool> failRewrite{false};      // the rewrite meets an error (file gone, disk full)
    std::atomic<bool> wroteStoredData{false};  // the whole write found the song's overview and frame index
};

class RecordingWriter : public CTagWriter {
public:
    explicit RecordingWriter(WrittenSong* song) : CTagWriter(song), m_written(song) { song->writers.fetch_add(1); }
    bool WriteGain() override
    {
        m_written->gainWrites.fetch_add(1);
        return m_written->gainInPlace.load();
    }
    bool WriteMarkers() override
    {
        m_written->markerWrites.fetch_add(1);
        return true;
    }
    bool WriteInPlace() override
    {
        m_written->inPlaceWrites.fetch_add(1);
        m_written->wroteStoredData.store(m_written->GetOverview() != nullptr && m_written->GetFrameIndex() != nullptr);
        return m_written->inPlace.load();
    }
    void RewriteStep() override
    {
        if (m_written->failRewrite.load()) {
            m_error = true;
            m_finished = true;
            return;
        }
        int n = m_written->steps.fetch_add(1) + 1;
        m_progress.store(float(++m_steps) / 4.0f);
        if (n == m_written->busyAfterSteps.load())
            m_written->SetLoaded(true);
        if (m_steps == 4)
            m_finished = true;
    }
    void Close() override { m_written->closes.fetch_add(1); }

private:
    WrittenSong* m_written;
    int m_steps = 0;
};

CTagWriter* WrittenSong::CreateTagWriter() { return new RecordingWriter(this); }

bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class SongWriterManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServiceLog::Install();
        RegisterForAppMessage(kSongArtChanged, &ServiceLog::Get());
    }
    void TearDown() override
    {
        UnregisterFromAppMessage(kSongArtChanged, &ServiceLog::Get());
        ServiceLog::Drain();
    }
};

TEST_F(SongWriterManagerTest, ListsHoldEachSongOnceAndKindsMapToLists)
{
    WrittenSong song(u"/x/a.mp3");
    song.SetLoaded(true);  // nothing is written while the test looks at the lists
    {
        CSongWriterManager manager;
        manager.QueueSong(&song, kTagWriteAll);
        manager.QueueSong(&song, kTagWriteAll);
        manager.QueueSong(&song, 5);
        EXPECT_EQ(manager.GetPendingCount(), 1);
        manager.QueueSong(&song, kTagWriteMarkers);
        EXPECT_EQ(manager.GetPendingCount(), 2);
        manager.QueueSong(&song, 6);
        manager.QueueSong(&song, -1);
        EXPECT_EQ(manager.GetPendingCount(), 2);
        EXPECT_TRUE(manager.IsSongQueued(&song));
        EXPECT_FALSE(IsSongFree(&song, 0));  // in use by the queue, beside its own deck
        EXPECT_EQ(song.GetRefCount(), 3);    // the creator's and one per list
        manager.RemoveSong(&song);
        EXPECT_EQ(manager.GetPendingCount(), 0);
        EXPECT_FALSE(manager.IsSongQueued(&song));
        EXPECT_TRUE(IsSongFree(&song, 0));
        EXPECT_EQ(song.GetRefCount(), 1);
        manager.QueueSong(&song, kTagWriteGain);
        manager.QueueSong(&song, kTagWriteArt);
    }
    // The destructor stopped the worker and gave the references back.
    EXPECT_EQ(song.GetRefCount(), 1);
    EXPECT_TRUE(IsSongFree(&song, 0));
    EXPECT_EQ(song.writers.load(), 0);
}

// A song whose record says it holds no audio is never written to: not queued, and dropped without a
// writer when that became known after it was queued.
TEST_F(SongWriterManagerTest, ASongWithoutAudioIsNeverWritten)
{
    WrittenSong empty(u"/x/empty.mp3"), later(u"/x/later.mp3");
    empty.SetSampleCount(0.0);
    empty.SetInfoValid(true);
    later.SetLoaded(true);  // held back until its walk has ended
    {
        CSongWriterManager manager;
        manager.QueueSong(&empty, kTagWriteAll);
        manager.QueueSong(&empty, kTagWriteGain);
        EXPECT_FALSE(manager.IsSongQueued(&empty));
        manager.QueueSong(&later, kTagWriteAll);
        manager.QueueSong(&later, kTagWriteGain);
        EXPECT_TRUE(manager.IsSongQueued(&later));
        later.SetSampleCount(0.0);  // the walk found no frame
        later.SetInfoValid(true);
        later.SetLoaded(false);
        EXPECT_TRUE(WaitFor([&] { return !manager.IsSongQueued(&later); }));
    }
    EXPECT_EQ(empty.writers.load(), 0);
    EXPECT_EQ(later.writers.load(), 0);
    EXPECT_EQ(later.GetRefCount(), 1);
}

TEST_F(SongWriterManagerTest, WritesWaitWhileTheSongIsLoadedAndTheWorkerStopsWhenIdle)
{
    WrittenSong song(u"/x/a.mp3");
    song.SetLoaded(true);
    CSongWriterManager manager;
    manager.QueueSong(&song, kTagWriteGain);
    manager.QueueSong(&song, kTagWriteMarkers);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(song.gainWrites.load(), 0);
    EXPECT_EQ(manager.GetPendingCount(), 2);

    song.SetLoaded(false);
    ASSERT_TRUE(WaitFor([&] { return manager.GetPendingCount() == 0 && !manager.IsSongQueued(&song); }));
    EXPECT_EQ(song.gainWrites.load(), 1);
    EXPECT_EQ(song.markerWrites.load(), 1);
    EXPECT_EQ(song.inPlaceWrites.load(), 0);
    ASSERT_TRUE(WaitFor([&] { return manager.IsStopRequested(); }));
    manager.Run();  // the main thread carries the stop out
    EXPECT_FALSE(manager.HasThread());
    EXPECT_EQ(song.GetRefCount(), 1);

    // Queuing starts the worker again; a gain that cannot be written in place becomes a whole write.
    song.gainInPlace = false;
    manager.QueueSong(&song, kTagWriteGain);
    ASSERT_TRUE(WaitFor([&] { return song.inPlaceWrites.load() == 1 && !manager.IsSongQueued(&song); }));
    EXPECT_EQ(song.gainWrites.load(), 2);
}

TEST_F(SongWriterManagerTest, RewriteStopsWhenTheSongIsLoadedAndResumesLater)
{
    WrittenSong song(u"/x/a.mp3");
    song.SetArtFilePath(WStrDup(u"/x/art.png"));
    song.inPlace = false;
    song.busyAfterSteps = 2;
    CSongWriterManager manager;
    manager.QueueSong(&song, kTagWriteAll);
    ASSERT_TRUE(WaitFor([&] { return song.closes.load() == 1; }));
    // Back in the queue, the pending art kept, the file untouched.
    EXPECT_TRUE(manager.IsSongQueued(&song));
    ASSERT_NE(song.GetArtFilePath(), nullptr);
    EXPECT_EQ(ServiceLog::Count(kSongArtChanged), 0);

    song.busyAfterSteps = -1;
    song.SetLoaded(false);
    // The song leaves the queue while the worker writes it: wait for the write's last step too.
    ASSERT_TRUE(WaitFor([&] {
        return !manager.IsSongQueued(&song) && song.steps.load() >= 2 + 4 && ServiceLog::Count(kSongArtChanged) == 1;
    }));
    EXPECT_EQ(song.steps.load(), 2 + 4);
    EXPECT_EQ(song.GetArtFilePath(), nullptr);
    EXPECT_EQ(ServiceLog::Count(kSongArtChanged), 1);
    EXPECT_EQ(manager.GetProgress(&song), 0.0f);
}

// A whole write that waits from before the song's load keeps the overview and frame index the load made
// once the song is queued again for them (its frame walk ended, the deck stored its overview at the
// eject): they outlive the deck that lets them go and reach the file with the write.
TEST_F(SongWriterManagerTest, AWaitingWholeWriteKeepsTheDataTheSongGainedWhileItWaited)
{
    for (const int again : {int(kTagWriteAll), int(kTagWriteOverview)}) {
        SCOPED_TRACE(again);
        WrittenSong song(u"/x/a.mp3");
        song.SetLoaded(true);  // the edit waits (here: for the deck that is about to load the song)
        CSongWriterManager manager;
        manager.QueueSong(&song, kTagWriteAll);
        song.RetainOverview();  // the load
        song.RetainFrameIndex();
        manager.QueueSong(&song, again);
        song.ReleaseFrameIndex();  // the eject
        song.ReleaseOverview();
        song.SetLoaded(false);
        ASSERT_TRUE(WaitFor([&] { return manager.GetPendingCount() == 0 && IsSongUnheld(&song, -1); }));
        EXPECT_EQ(song.inPlaceWrites.load(), 1);
        EXPECT_TRUE(song.wroteStoredData.load()) << "the write met the overview and frame index";
        EXPECT_EQ(song.GetOverview(), nullptr) << "the queue let them go";
        EXPECT_EQ(song.GetFrameIndex(), nullptr);
    }
}

// At exit the writes still waiting are done on the caller's thread, each once: songs the decks let go
// at the end are written (single writes, and a whole write as a rewrite); a song still busy and one
// whose rewrite fails are let go and counted. Nothing stays queued or held, and no worker starts.
TEST_F(SongWriterManagerTest, WritesWaitingAtExitAreDoneOnceAndFailuresAreLetGo)
{
    WrittenSong freed(u"/x/freed.mp3"), rewritten(u"/x/rewritten.mp3"), busy(u"/x/busy.mp3"),
        failing(u"/x/failing.mp3");
    for (WrittenSong* song : {&freed, &rewritten, &busy, &failing})
        song->SetLoaded(true);
    rewritten.inPlace = false;
    failing.inPlace = false;
    failing.failRewrite = true;
    {
        CSongWriterManager manager;
        manager.QueueSong(&freed, kTagWriteGain);
        manager.QueueSong(&freed, kTagWriteMarkers);
        manager.QueueSong(&rewritten, kTagWriteAll);
        manager.QueueSong(&busy, kTagWriteMarkers);
        manager.QueueSong(&busy, kTagWriteAll);
        manager.QueueSong(&failing, kTagWriteAll);
        manager.CThreadedTask::Stop(false);  // the program's workers stop first
        for (WrittenSong* song : {&freed, &rewritten, &failing})
            song->SetLoaded(false);

        EXPECT_EQ(manager.WriteAllBeforeExit(), 2);
        EXPECT_EQ(manager.GetPendingCount(), 0);
        EXPECT_FALSE(manager.HasThread());
    }
    EXPECT_EQ(freed.gainWrites.load(), 1);
    EXPECT_EQ(freed.markerWrites.load(), 1);
    EXPECT_EQ(rewritten.inPlaceWrites.load(), 1);
    EXPECT_EQ(rewritten.steps.load(), 4);
    EXPECT_EQ(rewritten.closes.load(), 0);
    EXPECT_EQ(failing.inPlaceWrites.load(), 1);
    EXPECT_EQ(busy.writers.load(), 0) << "a song still in use is never written";
    EXPECT_EQ(ServiceLog::Count(kSongArtChanged), 1) << "the whole write that reached its file";
    for (WrittenSong* song : {&freed, &rewritten, &busy, &failing}) {
        EXPECT_EQ(song->GetRefCount(), 1);
        EXPECT_TRUE(IsSongUnheld(song, 0)) << "the queue let go of every song";
    }
    EXPECT_FALSE(IsSongFree(&failing, 0)) << "the failed write left the file behind its record";
    EXPECT_TRUE(IsSongFree(&rewritten, 0));
}

// A write that does not reach the file (an error, or a format without a writer) leaves the song's file
// behind its record: loads and edits do not read it over the record, and the song's next change of any
// kind is written whole, which brings the file level again. A failed rewrite is logged.
TEST_F(SongWriterManagerTest, AFailedWriteLeavesTheFileBehindUntilAWholeWriteReachesIt)
{
    TempFolder home;
    home.UseAsHome();
    InitSupportFolder();
    WrittenSong song(u"/x/behind.mp3");
    CLocalTestSong unwritable(u"/x/unwritable.mp3");
    song.inPlace = false;
    song.failRewrite = true;
    CSongWriterManager manager;
    const auto letGo = [&](CSongInfo* s) {
        return WaitFor([&] { return manager.GetPendingCount() == 0 && IsSongUnheld(s, -1); });
    };
    manager.QueueSong(&song, kTagWriteAll);
    manager.QueueSong(&unwritable, kTagWriteMarkers);
    ASSERT_TRUE(letGo(&song) && letGo(&unwritable));
    for (CSongInfo* s : {static_cast<CSongInfo*>(&song), static_cast<CSongInfo*>(&unwritable)}) {
        EXPECT_TRUE(s->AreTagsUnwritten());
        EXPECT_FALSE(IsSongFree(s, -1));
    }
    char* folder = WStrToUTF8(GetSupportFolderPath().GetString());
    const std::string logged = ReadTextFile(std::string(folder ? folder : "") + "/TagWriter.log");
    delete[] folder;
    EXPECT_NE(logged.find("The tags of /x/behind.mp3 could not be written"), std::string::npos) << logged;

    song.inPlace = true;
    song.failRewrite = false;
    manager.QueueSong(&song, kTagWriteMarkers);
    ASSERT_TRUE(letGo(&song));
    EXPECT_EQ(song.markerWrites.load(), 0) << "the cue change went out with the whole record";
    EXPECT_EQ(song.inPlaceWrites.load(), 2);
    EXPECT_FALSE(song.AreTagsUnwritten());
    EXPECT_TRUE(IsSongFree(&song, -1));
    manager.QueueSong(&song, kTagWriteMarkers);
    ASSERT_TRUE(letGo(&song));
    EXPECT_EQ(song.markerWrites.load(), 1) << "a file level with its record takes the cue change alone";
}

// Held for the exit, the queue still takes songs (a deck storing its overview as it goes) without starting
// its worker again; the exit writes them.
TEST_F(SongWriterManagerTest, SongsQueuedWhileHeldForTheExitAreWrittenAtTheExit)
{
    WrittenSong song(u"/x/held.mp3");
    CSongWriterManager manager;
    manager.HoldForExit();
    manager.QueueSong(&song, kTagWriteOverview);
    EXPECT_FALSE(manager.HasThread());
    EXPECT_EQ(song.writers.load(), 0);
    EXPECT_EQ(manager.WriteAllBeforeExit(), 0);
    EXPECT_EQ(song.inPlaceWrites.load(), 1) << "an overview that cannot be written alone goes out whole";
    EXPECT_EQ(manager.GetPendingCount(), 0);
}

TEST_F(SongWriterManagerTest, ManyThreadsQueueWhileTheWorkerWrites)
{
    std::vector<std::unique_ptr<WrittenSong>> songs;
    for (int i = 0; i < 8; ++i) {
        songs.push_back(std::make_unique<WrittenSong>(u"/x/s.mp3"));
    }
    CSongWriterManager manager;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                WrittenSong* song = songs[size_t((t + round) % 8)].get();
                manager.QueueSong(song, round % 5);
                manager.IsSongQueued(song);
                manager.GetProgress(song);
                if (round % 7 == 0)
                    manager.Run();
            }
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(WaitFor([&] { return manager.GetPendingCount() == 0; }));
    manager.ClearAll();
    for (auto& s : songs)
        EXPECT_TRUE(WaitFor([&] { return !manager.IsSongQueued(s.get()); }));
}

}  // namespace
