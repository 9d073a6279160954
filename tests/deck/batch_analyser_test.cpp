// The batch analyser over real WAV songs, its fillers and readers on their own threads: one song
// per analyser, the progress texts, the log, and the songs it must leave alone.
#include "tests/support/null_hooks.h"
#include "deck/analysis/batch_analyser.h"

#include "analysis_test_support.h"
#include "bus/app_hooks.h"
#include "metadata/songs_in_use.h"
#include "deck/deck_hooks.h"
#include "foundation/support_folder.h"
#include "foundation/wide_string.h"
#include "formats/song_types.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/entry_fields.h"
#include "tests/formats/damaged_fixtures.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace analysis_test;

namespace {

struct Bar : CTaskProgressBar {
    void SetProgressFraction(float fraction) override { value = fraction; }
    float value = -1.0f;
};

struct Text : CTaskProgressText {
    void SetProgressText(const char16_t* t) override { text = t ? t : u""; }
    std::u16string text = u"<unset>";
};

// The status bar (the bus's question).
class Hooks : public CStatusTextAppHooks {
public:
    bool SetStatusBarText(const char16_t* text, bool urgent, int minimumMs, int maximumMs) override
    {
        urgentTexts += urgent ? 1 : 0;
        return CStatusTextAppHooks::SetStatusBarText(text, urgent, minimumMs, maximumMs);
    }
    int urgentTexts = 0;
};

class Listener : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void*) override
    {
        if (message == kBuildingOverviewsComplete && value == 1)
            ++completions;
        return false;
    }
    int completions = 0;
};

std::atomic<int> g_recordUpdates{0};

// Counts the library record updates the analysis asks for.
class RecordUpdates : public CNullMetadataHooks {
public:
    void UpdateSongRecord(CSongInfo*) override { ++g_recordUpdates; }
};

class BatchAnalyserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home.UseAsHome();
        InitSupportFolder();
        nuvio_test::CreateBusSingletons();
        RegisterForAppMessage(kBuildingOverviewsComplete, &listener);
        SetAppHooks(&hooks);
        g_recordUpdates = 0;
        SetMetadataHooks(&records);
    }
    void TearDown() override
    {
        SetMetadataHooks(nullptr);
        SetAppHooks(nullptr);
        UnregisterFromAppMessage(kBuildingOverviewsComplete, &listener);
        nuvio_test::DeleteBusSingletons();
    }

    std::unique_ptr<Song> MakeSong(const std::string& name, const char* kind = "drums", double value = 120)
    {
        std::string path = home / name;
        EXPECT_TRUE(MakeFixture(home.Path(), kind, value, 2.0, 44100, 2, -6.0, path));
        return std::make_unique<Song>(path);
    }

    // Steps the manager as the task list would until the run ends. Returns: false on a time-out.
    static bool RunToEnd(CBatchAnalyserManager& manager)
    {
        return RunWhile(manager, [&] { return manager.IsRunning(); });
    }
    // Steps the manager until `keepGoing` is false. Returns: false on a time-out.
    template <typename Condition>
    static bool RunWhile(CBatchAnalyserManager& manager, Condition keepGoing)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (keepGoing()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            manager.Run();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string LogText()
    {
        CWideString folder = GetSupportFolderPath();
        std::string path;
        for (int i = 0; i < folder.GetLength(); ++i)
            path.push_back(char(folder.GetString()[i]));
        return ReadTextFile(path + "/OverviewBuilder.log");
    }

    TempFolder home;
    Hooks hooks;
    RecordUpdates records;
    Listener listener;
    CBlockFormat format = MakeFormat();
};

}  // namespace

// An empty queue ends the run at its first step. Its text tells that every file has been analysed
// only when the library has files: an empty library (a first start) leaves the line empty.
TEST_F(BatchAnalyserTest, EmptyQueueEndsTheRunAtOnce)
{
    class Library : public CNullDeckHooks {
    public:
        void ForEachDatabaseSong(void* context, void (*visit)(void* context, CSongInfo* song)) override
        {
            for (CSongInfo* song : songs)
                visit(context, song);
        }
        std::vector<CSongInfo*> songs;
    } library;
    CWaveInfo analysed(0, u"/music/analysed.wav", false);
    analysed.SetHasOverview(true);
    struct Case {
        const char* what;
        std::vector<CSongInfo*> songs;
        const char16_t* text;
    } cases[] = {{"an empty library", {}, u""}, {"one song, analysed", {&analysed}, u"all files have been analyzed"}};
    SetDeckHooks(&library);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library.songs = c.songs;
        const int completionsBefore = listener.completions;
        CBatchAnalyserManager manager(&format, nullptr, 2);
        Bar bar;
        Text text;
        manager.SetProgressBar(&bar, &text);
        EXPECT_EQ(bar.value, 0.0f);
        EXPECT_LT(manager.GetPriority(0), 0.0f);
        manager.QueueSongsWithoutOverview();
        manager.SetRunning(true);
        EXPECT_GT(manager.GetPriority(0), 0.0f);
        EXPECT_EQ(text.text, u"processing 0 of 0");
        manager.Run();
        EXPECT_FALSE(manager.IsRunning());
        EXPECT_EQ(text.text, c.text);
        EXPECT_EQ(listener.completions, completionsBefore + 1);
    }
    SetDeckHooks(nullptr);
}

TEST_F(BatchAnalyserTest, StartListsTheTaskAlsoWhileARunIsOn)
{
    // A run switched on before the task was started still gets the task onto the main list (and off
    // it again when stopped after the run ended by itself).
    CTaskList list;
    CTaskList* saved = gTaskList;
    gTaskList = &list;
    {
        CBatchAnalyserManager manager(&format, nullptr, 1);
        manager.SetRunning(true);
        EXPECT_TRUE(manager.Start());
        EXPECT_EQ(list.GetHead(), &manager);
        manager.SetRunning(false);
        EXPECT_TRUE(manager.Stop(false));
        EXPECT_EQ(list.GetCount(), 0);
    }
    {
        // A manager deleted while listed (shut-down) leaves the list.
        CBatchAnalyserManager manager(&format, nullptr, 1);
        manager.Start();
        manager.Shutdown();
    }
    EXPECT_EQ(list.GetCount(), 0);
    gTaskList = saved;
}

TEST_F(BatchAnalyserTest, EveryAnalyserTakesASongAndEverySongIsAnalysed)
{
    std::vector<std::unique_ptr<Song>> songs;
    for (int i = 0; i < 4; ++i)
        songs.push_back(MakeSong("song" + std::to_string(i) + ".wav", i % 2 ? "drums" : "tone", i % 2 ? 120 : 440));
    CBatchAnalyserManager manager(&format, nullptr, 4);
    Bar bar;
    Text text;
    manager.SetProgressBar(&bar, &text);
    for (auto& song : songs)
        manager.Enqueue(song->info);
    manager.Enqueue(songs[0]->info);  // already queued
    EXPECT_EQ(manager.GetQueueCount(), 4);
    manager.SetRunning(true);
    manager.Run();
    // Four songs at once, one per analyser.
    for (auto& song : songs)
        EXPECT_TRUE(manager.IsBeingAnalysed(song->info));
    ASSERT_TRUE(RunToEnd(manager));
    for (auto& song : songs) {
        EXPECT_TRUE(song->info->HasOverview());
        EXPECT_TRUE(song->info->GetOverview()->IsComplete());
        EXPECT_TRUE(song->info->HasAutoGain());
        EXPECT_FALSE(song->info->IsCorrupt());
        EXPECT_FALSE(manager.IsBeingAnalysed(song->info));
    }
    EXPECT_EQ(g_recordUpdates.load(), 4);
    EXPECT_EQ(text.text, u"finished analyzing 4 files");
    EXPECT_EQ(listener.completions, 1);
    // Songs analysed whole leave the log of unreadable songs empty.
    EXPECT_EQ(LogText(), "");
    // The tag payload reserves 0 and 255.
    for (int c = 0; c < kOverviewColumns; ++c) {
        for (int r = 0; r < kOverviewColumnSize; ++r) {
            uint8_t v = songs[0]->info->GetOverview()->GetColumn(c)[r];
            ASSERT_TRUE(v != 0 && v != 255) << c << " " << r;
        }
    }
}

namespace {

// A display for a filler that holds it between the overview's last column and its next step, the
// one that stores the song's gain, until opened.
class CGateView : public COverviewFillerView {
public:
    CLock& GetOverviewLock() override { return lock; }
    CSongInfo* GetShownSong() override
    {
        if (filler->GetColumn() >= kOverviewColumns && !open.load()) {
            held.store(true);
            return nullptr;
        }
        return filler->GetSong();
    }
    COverviewFiller* filler = nullptr;
    CLock lock;
    std::atomic<bool> open{false};
    std::atomic<bool> held{false};
};

}  // namespace

// A song whose overview is whole stays with its filler until the filler has stored the gain: the
// analyser taking it a step early would mark it analysed without one.
TEST_F(BatchAnalyserTest, ASongIsTakenOnlyAfterItsGainIsStored)
{
    auto song = MakeSong("late.wav");
    CGateView gate;
    CBatchAnalyserManager manager(&format, nullptr, 1);
    gate.filler = manager.GetAnalyser(0)->GetFiller();
    gate.filler->SetOwnerView(&gate);
    manager.Enqueue(song->info);
    manager.SetRunning(true);
    ASSERT_TRUE(RunWhile(manager, [&] { return !gate.held.load(); }));
    ASSERT_TRUE(song->info->GetOverview()->IsComplete());
    for (int i = 0; i < 4; ++i)
        manager.Run();
    EXPECT_FALSE(song->info->HasOverview());
    EXPECT_TRUE(manager.IsBeingAnalysed(song->info));
    gate.open = true;
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_TRUE(song->info->HasOverview());
    EXPECT_TRUE(song->info->HasAutoGain());
    EXPECT_FALSE(song->info->IsCorrupt());
    gate.filler->SetOwnerView(nullptr);
}

// A song a deck or a sample slot holds is left to the performer.
// A song whose last tag write failed keeps the title the user gave it through its analysis: the file's
// older title is not read over the record.
TEST_F(BatchAnalyserTest, ASongWhoseFileIsBehindKeepsItsRecordThroughTheAnalysis)
{
    const std::string plain = home / "plain.wav", titled = home / "titled.wav";
    ASSERT_TRUE(MakeFixture(home.Path(), "drums", 120, 2.0, 44100, 2, -6.0, plain));
    const std::string tag = "ffmpeg -v error -y -i '" + plain + "' -metadata title=Before -c copy '" + titled + "'";
    ASSERT_EQ(std::system(tag.c_str()), 0) << "ffmpeg is needed";
    auto song = std::make_unique<Song>(titled);
    const char16_t* before = song->info->GetFieldValue(kFieldTitle);
    ASSERT_EQ(std::u16string(before ? before : u""), u"Before") << "the file's title is read";
    const size_t length = std::char_traits<char16_t>::length(u"Kept Edit");
    auto* title = new char16_t[length + 1];
    std::char_traits<char16_t>::copy(title, u"Kept Edit", length + 1);
    song->info->SetTitle(title);
    song->info->SetTagsUnwritten(true);
    CBatchAnalyserManager manager(&format, nullptr, 1);
    manager.Enqueue(song->info);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_TRUE(song->info->HasOverview());
    const char16_t* kept = song->info->GetFieldValue(kFieldTitle);
    EXPECT_EQ(std::u16string(kept ? kept : u""), u"Kept Edit");
}

TEST_F(BatchAnalyserTest, SongOnADeckOrInASlotIsPassedOverAndStaysQueued)
{
    for (SongUse use : {SongUse::kDeck, SongUse::kSamplePlayer}) {
        SCOPED_TRACE(int(use));
        const std::string tag = std::to_string(int(use));
        auto free = MakeSong("free" + tag + ".wav");
        auto loaded = MakeSong("loaded" + tag + ".wav");
        CBatchAnalyserManager manager(&format, nullptr, 2);
        manager.Enqueue(free->info);
        manager.Enqueue(loaded->info);
        AddSongUse(loaded->info, use, 0);
        manager.SetRunning(true);
        ASSERT_TRUE(RunToEnd(manager));
        EXPECT_TRUE(free->info->HasOverview());
        EXPECT_FALSE(loaded->info->HasOverview());
        EXPECT_FALSE(loaded->info->HasAutoGain());
        EXPECT_EQ(manager.GetQueueCount(), 2);
        // Once the player lets it go, the next run takes it.
        RemoveSongUse(loaded->info, use, 0);
        manager.SetRunning(true);
        ASSERT_TRUE(RunToEnd(manager));
        EXPECT_TRUE(loaded->info->HasOverview());
        EXPECT_TRUE(loaded->info->HasAutoGain());
    }
}

// A deck that loads the song an analyser works on takes it from the analyser, mid-analysis: nothing
// half-built is stored, and a later run analyses the song once no deck holds it.
TEST_F(BatchAnalyserTest, ADeckTakesTheSongFromItsAnalyser)
{
    auto song = MakeSong("taken.wav");
    CGateView gate;
    CBatchAnalyserManager manager(&format, nullptr, 1);
    gate.filler = manager.GetAnalyser(0)->GetFiller();
    gate.filler->SetOwnerView(&gate);
    manager.Enqueue(song->info);
    manager.SetRunning(true);
    ASSERT_TRUE(RunWhile(manager, [&] { return !gate.held.load(); }));
    ASSERT_TRUE(manager.IsBeingAnalysed(song->info));
    EXPECT_TRUE(manager.PassOverSong(song->info));
    EXPECT_FALSE(manager.IsBeingAnalysed(song->info));
    EXPECT_EQ(gate.filler->GetSong(), nullptr);
    AddSongUse(song->info, SongUse::kDeck, 0);
    gate.open = true;
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_FALSE(song->info->HasOverview());
    EXPECT_FALSE(song->info->HasAutoGain());
    EXPECT_EQ(g_recordUpdates.load(), 0);
    EXPECT_EQ(manager.GetQueueCount(), 1);
    RemoveSongUse(song->info, SongUse::kDeck, 0);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_TRUE(song->info->HasOverview());
    EXPECT_TRUE(song->info->HasAutoGain());
    gate.filler->SetOwnerView(nullptr);
}

TEST_F(BatchAnalyserTest, LockedGridWithCompleteOverviewIsSkipped)
{
    auto song = MakeSong("locked.wav");
    CSongOverview* overview = song->info->GetOverview();
    uint8_t column[kOverviewColumnSize];
    memset(column, 77, sizeof column);
    for (int c = 0; c < kOverviewColumns; ++c)
        overview->SetColumn(column, c);
    song->info->SetBPM(101.0);
    song->info->GetBeatGridHolder()->SetGridLocked(true);
    CBatchAnalyserManager manager(&format, nullptr, 1);
    manager.Enqueue(song->info);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    ASSERT_EQ(hooks.texts.size(), 1u);
    EXPECT_EQ(hooks.texts[0], u"Files with locked Beat Grids were encountered, these files have not been analyzed.");
    EXPECT_EQ(hooks.urgentTexts, 0);
    EXPECT_TRUE(song->info->HasOverview());
    EXPECT_EQ(song->info->GetBPM(), 101.0);
    EXPECT_FALSE(song->info->HasAutoGain());
    EXPECT_EQ(overview->GetColumn(5)[0], 77);
}

TEST_F(BatchAnalyserTest, QueueFromTheDatabase)
{
    auto a = MakeSong("a.wav", "tone", 440);
    auto b = MakeSong("b.wav", "tone", 880);
    auto c = MakeSong("c.wav", "tone", 660);
    // A song the database knows but the library does not hold (a file only looked at) is never
    // analysed: the analysis writes into the file.
    auto outside = MakeSong("outside.wav", "tone", 550);
    c->info->SetUnsupported(true, u"Unsupported file: test", nullptr);
    b->info->SetHasOverview(true);
    static std::vector<CSongInfo*> database;
    database = {a->info, b->info, c->info, outside->info};
    for (CSongInfo* song : {a->info, b->info, c->info})
        song->SetInLibrary(true);
    class CDatabase : public CNullDeckHooks {
        void ForEachDatabaseSong(void* context, void (*visit)(void*, CSongInfo*)) override
        {
            for (CSongInfo* song : database)
                visit(context, song);
        }
    } dbHooks;
    SetDeckHooks(&dbHooks);
    CBatchAnalyserManager manager(&format, nullptr, 1);
    // Songs with a stored overview, unsupported songs and songs outside the library stay out.
    manager.QueueSongsWithoutOverview();
    EXPECT_EQ(manager.GetQueueCount(), 1);
    // "Run all" clears every flag first.
    manager.ClearAllOverviewFlags();
    manager.QueueSongsWithoutOverview();
    EXPECT_EQ(manager.GetQueueCount(), 2);
    manager.ClearQueue();
    EXPECT_EQ(manager.GetQueueCount(), 0);
    // The re-analysis mark reaches every song of the database, unsupported ones too, and goes again.
    manager.SetReanalyseFlagOnAll(true);
    for (CSongInfo* song : database)
        EXPECT_TRUE(song->GetReanalyseFlag());
    manager.SetReanalyseFlagOnAll(false);
    for (CSongInfo* song : database)
        EXPECT_FALSE(song->GetReanalyseFlag());
    SetDeckHooks(nullptr);
    database.clear();
}

TEST_F(BatchAnalyserTest, FailedSongsStoreNothing)
{
    // One song that cannot be decoded, one whose drive goes away while it is read.
    std::string bad = home / "bad.wav", gone = home / "gone.wav";
    WriteTextFile(bad, "not audio");
    WriteTextFile(gone, "audio");
    static std::string gonePath;
    gonePath = gone;
    auto* undecodable = new CScriptedSong(Wide(bad), [](int64_t, int) { return 0; });
    auto* unreadable = new CScriptedSong(Wide(gone), [](int64_t, int) {
        unlink(gonePath.c_str());
        return 0;
    });
    CBatchAnalyserManager manager(&format, nullptr, 2);
    manager.Enqueue(undecodable);
    manager.Enqueue(unreadable);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    // Decoding failed: marked so that nobody tries again, no analysis stored.
    EXPECT_TRUE(undecodable->IsCorrupt());
    EXPECT_TRUE(undecodable->HasOverview());
    EXPECT_FALSE(undecodable->HasAutoGain());
    // Reading failed: nothing marked, so a later run tries again.
    EXPECT_FALSE(unreadable->IsCorrupt());
    EXPECT_FALSE(unreadable->HasOverview());
    EXPECT_FALSE(unreadable->HasAutoGain());
    EXPECT_EQ(manager.GetQueueCount(), 2);
    EXPECT_EQ(g_recordUpdates.load(), 1);
    // Both are in the log, once each.
    const std::string log = LogText();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find(bad + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find(gone + "\n"), std::string::npos) << log;
    manager.ClearQueue();
    undecodable->Drop();
    unreadable->Drop();
}

namespace {

// A song whose properties never become known and that never turns out damaged either.
class CUnknownSong : public CScriptedSong {
public:
    explicit CUnknownSong(const std::u16string& path) : CScriptedSong(path, [](int64_t, int) { return 0; }) {}
    void ReadInfo() override
    {
        SetInfoValid(false);
        SetInfoRead(true);
    }
};

class MovieHooks : public Hooks {
public:
    bool IsMovieAudioAvailable() override { return true; }
    bool IsMovieAudioUsable() override { return true; }
};

}  // namespace

// Damaged files of every format (random bytes, empty, cut in their headers, folders named like songs)
// end the run: each is marked damaged or unsupported and nothing is stored for it.
TEST_F(BatchAnalyserTest, DamagedFilesOfEveryFormatEndTheRun)
{
    MovieHooks movieHooks;
    SetAppHooks(&movieHooks);
    std::vector<damaged_test::DamagedFile> files = damaged_test::MakeDamagedFiles(home.Path());
    ASSERT_FALSE(files.empty()) << "sox, lame, oggenc and ffmpeg are needed (scripts/packages.txt)";
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    std::vector<CSongInfo*> songs;
    CBatchAnalyserManager manager(&format, nullptr, 3);
    for (const damaged_test::DamagedFile& file : files) {
        std::u16string path = Wide(file.path);
        CSongInfo* song = registry.Find(path.c_str(), CSongProbe())->create(0, path.c_str());
        song->AddRef();
        songs.push_back(song);
        manager.Enqueue(song);
    }
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_TRUE(songs[i]->IsCorrupt() || songs[i]->IsUnsupported());
        EXPECT_FALSE(songs[i]->HasAutoGain());
    }
    // Which part finds the damage first depends on timing: the file scan (nothing to store) or, when the
    // scan had already read the file's properties, the analysis itself, which then records the song as
    // corrupt. Either way nothing measured is stored: at most one record update per damaged song.
    EXPECT_LE(g_recordUpdates.load(), int(files.size()));
    manager.ClearQueue();
    for (CSongInfo* song : songs)
        song->Release();
    SetAppHooks(&hooks);
}

// M4A songs are analysed as the other formats are: one without the program's gain item gets its
// automatic gain (it was counted as having one, and played louder than the rest); one whose AAC
// frames are damaged is marked, as an MP3 with a run of damaged frames is.
TEST_F(BatchAnalyserTest, M4aSongsGetTheirGainAndDamagedFramesMarkThem)
{
    MovieHooks movieHooks;
    SetAppHooks(&movieHooks);
    const std::string wav = home / "tone.wav", tone = home / "tone.m4a", burst = home / "burst.m4a";
    ASSERT_TRUE(MakeFixture(home.Path(), "tone", 440, 2.0, 44100, 2, -6.0, wav));
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + wav + " -c:a aac " + tone).c_str()), 0);
    ASSERT_EQ(std::system(("cp " NUVIO_SOURCE_DIR "/tests/formats/fixtures/m4a_aac_burst_noflag.m4a " + burst).c_str()),
              0);
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    std::vector<CSongInfo*> songs;
    CBatchAnalyserManager manager(&format, nullptr, 2);
    for (const std::string& path : {tone, burst}) {
        std::u16string wide = Wide(path);
        CSongInfo* song = registry.Find(wide.c_str(), CSongProbe())->create(0, wide.c_str());
        song->AddRef();
        song->ReadInfo();
        songs.push_back(song);
        manager.Enqueue(song);
    }
    ASSERT_FALSE(songs[0]->HasAutoGain());  // ffmpeg wrote no gain item
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_FALSE(songs[0]->IsCorrupt());
    EXPECT_TRUE(songs[0]->HasAutoGain());
    EXPECT_LT(songs[0]->GetAutoGain(), 0.0);  // measured: louder than the reference level
    EXPECT_TRUE(songs[0]->HasOverview());
    EXPECT_TRUE(songs[1]->IsCorrupt());
    const char16_t* message = songs[1]->GetCorruptMessage();
    EXPECT_EQ(std::u16string(message ? message : u""),
              u"Corrupt file: This file contains corrupt frames that may result in audible glitches");
    manager.ClearQueue();
    for (CSongInfo* song : songs)
        song->Release();
    SetAppHooks(&hooks);
}

// A song whose properties never come (neither known nor damaged) is passed over once its scan has
// made no progress for the limit: logged, nothing stored, and tried again by the next run.
TEST_F(BatchAnalyserTest, TheWaitForASongsPropertiesEnds)
{
    std::string path = home / "unknown.wav";
    WriteTextFile(path, "audio");
    auto* unknown = new CUnknownSong(Wide(path));
    auto good = MakeSong("good.wav");
    CBatchAnalyserManager manager(&format, nullptr, 1);
    manager.SetPropertiesWaitLimit(0);
    manager.Enqueue(unknown);
    manager.Enqueue(good->info);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    EXPECT_FALSE(unknown->IsCorrupt());
    EXPECT_FALSE(unknown->HasOverview());
    EXPECT_FALSE(unknown->HasAutoGain());
    EXPECT_TRUE(good->info->HasOverview());
    EXPECT_NE(LogText().find(path + "  its properties could not be read; passed over\n"), std::string::npos)
        << LogText();
    EXPECT_EQ(manager.GetQueueCount(), 2);
    manager.ClearQueue();
    unknown->Drop();
}

// An MP3 is analysed on its own, as nothing but the analyser reads it: its frames are walked (its
// properties known), its overview, gain and tempo stored, as for the WAV it was encoded from.
TEST_F(BatchAnalyserTest, AnMp3IsAnalysedLikeItsWav)
{
    std::string wav = home / "beat.wav";
    std::string mp3 = home / "beat.mp3";
    ASSERT_TRUE(analysis_test::MakeSong(home.Path(), "house", 124, 12.0, wav));
    ASSERT_TRUE(Shell("lame --quiet -b 192 " + wav + " " + mp3)) << "lame is needed (scripts/packages.txt)";
    CSongTypeRegistry registry;
    RegisterFormatSongTypes(&registry);
    std::vector<CSongInfo*> songs;
    CBatchAnalyserManager manager(&format, nullptr, 2);
    for (const std::string& path : {wav, mp3}) {
        std::u16string wide = Wide(path);
        CSongInfo* song = registry.Find(wide.c_str(), CSongProbe())->create(0, wide.c_str());
        song->AddRef();
        songs.push_back(song);
        manager.Enqueue(song);
    }
    for (int i = 0; i < manager.GetAnalyserCount(); ++i)
        manager.GetAnalyser(i)->GetFiller()->SetAutoBpmOn(true);
    manager.SetRunning(true);
    ASSERT_TRUE(RunToEnd(manager));
    for (CSongInfo* song : songs) {
        EXPECT_TRUE(song->ArePropertiesKnown());
        EXPECT_TRUE(song->HasOverview());
        EXPECT_TRUE(song->GetOverview() && song->GetOverview()->IsComplete());
        EXPECT_TRUE(song->HasAutoGain());
        EXPECT_TRUE(song->HasAutoBPM());
        EXPECT_FALSE(song->IsCorrupt());
    }
    EXPECT_NEAR(songs[0]->GetBPM(), 124.0, 0.1);
    EXPECT_NEAR(songs[1]->GetBPM(), songs[0]->GetBPM(), 0.1);
    EXPECT_NEAR(songs[1]->GetAutoGain(), songs[0]->GetAutoGain(), 0.3);
    manager.ClearQueue();
    for (CSongInfo* song : songs)
        song->Release();
}
