// The overview filler on WAV songs, stepped on the test's thread: what it builds and stores, what it
// leaves alone, and how it ends on files that cannot be decoded or read.
#include "analysis_test_support.h"

#include "deck/buffer_reader.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_services.h"
#include "tests/support/null_hooks.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace analysis_test;

namespace {

// Each test gives a filler a generated WAV file or a song whose reads are scripted, and steps it
// on the test's own thread. The order is the same throughout: set the song, enable the filler,
// step it, then read stage and song fields. Tag writes land in this list through hooks the fixture
// installs, so a test can tell a stored result from none. Scripted songs are dropped by the test
// itself, after the filler has let go of them.
std::vector<std::pair<CSongInfo*, int>> g_tagWrites;

// Records the tag writes the filler queues.
class TagWrites : public CNullMetadataHooks {
public:
    bool HasTagWriteQueue() override { return true; }
    void QueueTagWrite(CSongInfo* song, int kind) override { g_tagWrites.emplace_back(song, kind); }
};

class OverviewFillerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list is global and would otherwise still hold pointers to the songs of an earlier
        // test.
        g_tagWrites.clear();
        SetMetadataHooks(&m_tagWrites);
    }
    // The hooks object is a member of the fixture, so it is unhooked before it is destroyed.
    // Fillers and songs local to a test body are already gone by now.
    void TearDown() override { SetMetadataHooks(nullptr); }
    TagWrites m_tagWrites;

    std::string Fixture(const std::string& name, const std::string& kind, double value, double seconds,
                        int channels = 2)
    {
        std::string path = (temp.Path() / name).string();
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is only
        // recorded here and the test goes on with the path.
        EXPECT_TRUE(MakeFixture(temp.Path().string(), kind, value, seconds, 44100, channels, -6.0, path));
        return path;
    }

    // gtest builds a new fixture object for each test, so file names need to be unique only within
    // one test.
    nuvio_test::ScopedTempFolder temp{"nuvio-filler"};
    CBlockFormat format = MakeFormat();
};

}  // namespace

TEST_F(OverviewFillerTest, OneSecondSongGetsEveryColumnAndItsResults)
{
    Song song(Fixture("short.wav", "drums", 120, 1.0));
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
    CSongOverview* overview = song.info->GetOverview();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->IsComplete());
    // Columns share blocks, yet every block reaches the analysers once: 1 s is 9 blocks of 5159 frames.
    EXPECT_EQ(filler.GetBlocksAccumulated(), 9);
    EXPECT_TRUE(song.info->HasOverview());
    EXPECT_TRUE(song.info->HasAutoGain());
    EXPECT_TRUE(song.info->HasAutoBPM());
    EXPECT_NE(song.info->GetAutoGain(), 0.0);
    EXPECT_EQ(song.info->GetAnalysisVersion(), 0x201);
    EXPECT_EQ(song.info->GetSbavValue(), 0x201);
    // Overview, gain and tempo go out as one queued write, not one for each result.
    ASSERT_EQ(g_tagWrites.size(), 1u);
    EXPECT_EQ(g_tagWrites[0].first, song.info);
    EXPECT_EQ(g_tagWrites[0].second, kTagWriteAll);
    EXPECT_FALSE(song.info->IsCorrupt());
}

TEST_F(OverviewFillerTest, StoredAnalysisIsNotRepeated)
{
    Song song(Fixture("done.wav", "tone", 440, 2.0));
    CSongOverview* overview = song.info->GetOverview();
    // Every byte of every column is set to 40, and the three flags below say that overview, gain
    // and tempo are already there. The filler has to go by these, as the values were never
    // measured from the file.
    uint8_t column[16];
    memset(column, 40, sizeof column);
    for (int c = 0; c < kOverviewColumns; ++c)
        overview->SetColumn(column, c);
    song.info->SetHasOverview(true);
    song.info->SetHasAutoGain(true);
    song.info->SetHasAutoBPM(true);
    song.info->SetAutoGain(3.5);
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    // A single step is enough: with nothing left to compute, the filler reaches the final stage
    // without reading a block.
    filler.DoWork();
    EXPECT_EQ(filler.GetStage(), COverviewFiller::kStageDone);
    EXPECT_EQ(filler.GetBlocksAccumulated(), 0);
    EXPECT_EQ(song.info->GetAutoGain(), 3.5);
    EXPECT_TRUE(g_tagWrites.empty());
    // Column 100 still holds the 40 written above, so the overview was not drawn again.
    EXPECT_EQ(overview->GetColumn(100)[0], 40);
}

TEST_F(OverviewFillerTest, LockedGridKeepsTheTempo)
{
    Song song(Fixture("locked.wav", "drums", 128, 3.0));
    // The drums run at 128 and the song says 99, so a tempo taken from the audio would show up in
    // the check below.
    song.info->SetBPM(99.0);
    song.info->GetBeatGridHolder()->SetGridLocked(true);
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
    EXPECT_EQ(song.info->GetBPM(), 99.0);
    // The tempo flag stays clear even though automatic BPM is on: the lock leaves the tempo step
    // without a result.
    EXPECT_FALSE(song.info->HasAutoBPM());
    // Overview and gain are still built.
    EXPECT_TRUE(song.info->GetOverview()->IsComplete());
    EXPECT_TRUE(song.info->HasAutoGain());
}

// Blocks longer than the filler's usual ones (a format of few, long blocks) measure the same gain.
TEST_F(OverviewFillerTest, LongBlocksMeasureTheGain)
{
    CBlockFormat longBlocks = MakeFormat();
    longBlocks.Update(32);
    // Checks the premise: with blocks no longer than the filler's maximum, both songs would take
    // the usual path and the comparison would prove nothing.
    ASSERT_GT(longBlocks.GetFramesPerBlockAtRate(44100), COverviewFiller::kMaxBlockFrames);
    // A steady tone: the silence padding the last block, longer with long blocks, stays below the
    // loud windows the gain is taken from.
    Song usual(Fixture("usual.wav", "tone", 440, 3.0));
    Song longer(Fixture("long.wav", "tone", 440, 3.0));
    for (auto [song, blocks] : {std::pair{&usual, &format}, std::pair{&longer, &longBlocks}}) {
        COverviewFiller filler(blocks, nullptr, false, true);
        filler.SetSong(song->info);
        filler.SetEnabled(true);
        ASSERT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
        EXPECT_TRUE(song->info->HasAutoGain());
    }
    // Two songs left at zero gain would also agree, so the gain has to be shown to exist before
    // the two are compared.
    EXPECT_NE(usual.info->GetAutoGain(), 0.0);
    EXPECT_NEAR(longer.info->GetAutoGain(), usual.info->GetAutoGain(), 0.1);
}

TEST_F(OverviewFillerTest, MonoSongAnalysesLikeItsStereoCopy)
{
    Song mono(Fixture("mono.wav", "drums", 120, 6.0, 1));
    Song stereo(Fixture("stereo.wav", "drums", 120, 6.0, 2));
    for (Song* song : {&mono, &stereo}) {
        COverviewFiller filler(&format, nullptr, false, true);
        filler.SetAutoBpmOn(true);
        filler.SetSong(song->info);
        filler.SetEnabled(true);
        ASSERT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
    }
    EXPECT_EQ(mono.info->GetBPM(), stereo.info->GetBPM());
    // EXPECT_DOUBLE_EQ allows a difference of four units in the last place, while the tempo above
    // and the column bytes below must match exactly.
    EXPECT_DOUBLE_EQ(mono.info->GetAutoGain(), stereo.info->GetAutoGain());
    // All 16 bytes of a column are compared. The loop stops at the first column that differs and
    // prints its number.
    for (int c = 0; c < kOverviewColumns; ++c)
        ASSERT_EQ(memcmp(mono.info->GetOverview()->GetColumn(c), stereo.info->GetOverview()->GetColumn(c), 16), 0) << c;
}

TEST_F(OverviewFillerTest, WeakTempoEvidenceKeepsTheTaggedTempo)
{
    // A steady tone has no onsets: no tempo is found, and the song's own BPM stays.
    Song song(Fixture("tone.wav", "tone", 440, 4.0));
    song.info->SetBPM(121.0);
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
    EXPECT_EQ(song.info->GetBPM(), 121.0);
    // Unlike with a locked grid, the tempo flag is set here: the analysis ran and counts as done,
    // though it left the 121 alone.
    EXPECT_TRUE(song.info->HasAutoBPM());
}

TEST_F(OverviewFillerTest, UndecodableSongIsMarkedAndNothingIsStored)
{
    std::string path = (temp.Path() / "undecodable.wav").string();
    std::ofstream(path) << "not audio";
    // Every read delivers nothing although the file is there, and this is what makes the filler
    // blame the song. The next test uses the same script but removes the file.
    auto* song = new CScriptedSong(Wide(path), [](int64_t, int) { return 0; });
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song);
    filler.SetEnabled(true);
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageFailed);
    EXPECT_TRUE(song->IsCorrupt());
    // The overview flag is set even on failure, while the gain and tempo flags stay clear.
    EXPECT_TRUE(song->HasOverview());
    EXPECT_FALSE(song->HasAutoGain());
    EXPECT_FALSE(song->HasAutoBPM());
    EXPECT_TRUE(g_tagWrites.empty());
    filler.SetSong(nullptr);
    song->Drop();
}

TEST_F(OverviewFillerTest, UnreadableFileIsLeftForALaterTry)
{
    std::string path = (temp.Path() / "unplugged.wav").string();
    std::ofstream(path) << "audio";
    auto* song = new CScriptedSong(Wide(path), [](int64_t, int) { return 0; });
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetAutoBpmOn(true);
    filler.SetSong(song);
    filler.SetEnabled(true);
    // The drive goes away while the song is being read.
    std::filesystem::remove(path);
    // With the file gone, the same empty reads end in a read error. No flag is set on the song, so
    // a later run finds everything still to do.
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageReadError);
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_FALSE(song->HasOverview());
    EXPECT_FALSE(song->HasAutoGain());
    EXPECT_TRUE(g_tagWrites.empty());
    filler.SetSong(nullptr);
    song->Drop();
}

// A reader that finds its index out of step delivers nothing while the song is scanned again: the
// filler waits for the scan and reads the block again, nothing is marked.
TEST_F(OverviewFillerTest, ARescanDuringTheReadIsWaitedFor)
{
    std::string path = (temp.Path() / "rescan.wav").string();
    std::ofstream(path) << "audio";
    // The script uses the song it belongs to, which does not exist yet when the lambda is written.
    // Statics can be reached without a capture.
    static CScriptedSong* scanned = nullptr;
    static bool lost = false;
    // A static's initialiser runs once per process, so a repeated run of the test needs this
    // reset.
    lost = false;
    scanned = new CScriptedSong(Wide(path), [](int64_t start, int count) {
        // Reads at frame 0 succeed. The first read further on returns nothing and marks the song's
        // info invalid; every read after that is answered in full.
        if (start > 0 && !lost) {
            lost = true;
            scanned->SetInfoValid(false);
            return 0;
        }
        return count;
    });
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetSong(scanned);
    filler.SetEnabled(true);
    // The info stays invalid through all 200 steps, so the filler must still be decoding: neither
    // done nor failed.
    EXPECT_EQ(RunFiller(filler, 200), COverviewFiller::kStageDecode);
    // Shows that the empty read took place; otherwise the checks around it would say nothing about
    // a rescan.
    ASSERT_TRUE(lost);
    EXPECT_FALSE(scanned->IsCorrupt());
    EXPECT_FALSE(scanned->HasOverview());
    scanned->SetInfoValid(true);
    EXPECT_EQ(RunFiller(filler, 100000), COverviewFiller::kStageDone);
    EXPECT_TRUE(scanned->GetOverview()->IsComplete());
    EXPECT_FALSE(scanned->IsCorrupt());
    filler.SetSong(nullptr);
    scanned->Drop();
}

TEST_F(OverviewFillerTest, ShortReadsAreRetriedThenTaken)
{
    std::string path = (temp.Path() / "short.wav").string();
    std::ofstream(path) << "audio";
    // Counts the reads by their start frame. With three retries, the limit checked below is 2 * (1
    // + 3) = 8 reads for one start.
    static std::map<int64_t, int> reads;
    reads.clear();
    auto* song = new CScriptedSong(Wide(path), [](int64_t start, int count) {
        ++reads[start];
        // Retrying never helps, since each read gives half of what was asked. The filler has to
        // settle for the short block in the end.
        return count / 2;
    });
    COverviewFiller filler(&format, nullptr, false, true);
    filler.SetSong(song);
    filler.SetEnabled(true);
    EXPECT_EQ(RunFiller(filler, 100000), COverviewFiller::kStageDone);
    EXPECT_TRUE(song->GetOverview()->IsComplete());
    EXPECT_FALSE(song->IsCorrupt());
    // Each block is asked for once and retried three times; a window that grows reads its blocks
    // once more.
    for (auto [start, count] : reads)
        EXPECT_LE(count, 2 * (1 + COverviewFiller::kShortReadRetries)) << start;
    // The run must ask for at least 18 different start frames, so reading one block over and over
    // would not pass.
    EXPECT_GE(reads.size(), 18u);
    filler.SetSong(nullptr);
    song->Drop();
}

TEST_F(OverviewFillerTest, SongOfAnotherDisplayIsLeftAlone)
{
    struct View : COverviewFillerView {
        CLock lock;
        CSongInfo* shown = nullptr;
        CLock& GetOverviewLock() override { return lock; }
        CSongInfo* GetShownSong() override { return shown; }
    } view;
    Song song(Fixture("view.wav", "tone", 440, 1.0));
    COverviewFiller filler(&format, &view, false, true);
    filler.SetSong(song.info);
    filler.SetEnabled(true);
    // The view shows no song yet, so the filler's song does not match it and twenty steps leave
    // the filler idle at column 0.
    for (int i = 0; i < 20; ++i)
        filler.DoWork();
    EXPECT_TRUE(filler.IsIdle());
    EXPECT_EQ(filler.GetColumn(), 0);
    // Only the view changes. The song is not set again, so the filler has to ask the view anew on
    // its later steps.
    view.shown = song.info;
    EXPECT_EQ(RunFiller(filler), COverviewFiller::kStageDone);
    EXPECT_TRUE(song.info->GetOverview()->IsComplete());
}
