/*
 * Checks the holder that keeps an editable beat grid, a copy of it for the audio side, a saved
 * grid and packed records waiting to be built. Edits run between LockGrid and UnlockGrid; a null
 * answer means the lock was not kept, so no unlock follows it. The audio side gets the editable
 * grid when the lock is free and its own copy otherwise, and hands the flag it was given back to
 * EndAudioGrid. Changed flags tell SyncForAudio which way to copy. The beat grid mode is a switch
 * outside the holders, so the test that turns it on also clears it.
 */
#include "metadata/beat_grid_holder.h"
#include "metadata/song_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Seconds per position unit: a marker at 1.0 s sits at position 100.
constexpr double kScale = 0.01;

// Builds a grid with the given beat counts at 120 BPM, closed by a marker at lastBPM: {8, 16, 16}
// gives markers at 0, 4, 12 and 20 s. The array has room for seven counts plus the closing marker.
// The caller owns the grid until a holder takes it.
CBeatGrid* GridWithSegments(std::initializer_list<int> beats, double lastBPM)
{
    // Markers one second per beat apart in time is not needed: build from packed records.
    CPackedBeatMarker r[8];
    int n = 0;
    float t = 0.0f;
    for (int b : beats) {
        r[n].time = t;
        r[n].beatsToNext = b;
        t += float(b) * 0.5f;  // 120 BPM
        ++n;
    }
    // The closing marker has no next one, so its record carries a tempo in place of a beat count.
    // For an empty list it is the single record, at 0 s.
    r[n].time = t;
    r[n].bpm = float(lastBPM);
    return new CBeatGrid(kScale, r, n + 1);
}

}  // namespace

TEST(BeatGridHolderTest, LockWithoutGridsLeavesTheLockFree)
{
    CBeatGridHolder h;
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.LockGrid(), nullptr);
    // Starts as true, so the false expected below must have been written by the call.
    bool locked = true;
    EXPECT_EQ(h.GetAudioGrid(&locked), nullptr);
    EXPECT_FALSE(locked);
    h.EndAudioGrid(locked);
    EXPECT_FALSE(h.ClearGrid());
    EXPECT_EQ(h.CopyGrid(), nullptr);
    h.EnsureGrids(kScale);
    CBeatGrid* g = h.LockGrid();  // would block forever had the first call kept the lock
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->IsEmpty());
    h.UnlockGrid();
    EXPECT_TRUE(h.IsEmpty());
}

TEST(BeatGridHolderTest, ReplaceCopiesToTheAudioSide)
{
    CBeatGridHolder h;
    h.EnsureGrids(kScale);
    // Both flags are raised first; finding them clear afterwards shows that replacing the grid
    // resets them.
    h.SetEditChanged();
    h.SetAudioChanged();
    CBeatGrid* grid = new CBeatGrid(kScale, 1.0, 128.0);
    h.ReplaceGrid(grid);
    EXPECT_FALSE(h.IsEditChanged());
    EXPECT_FALSE(h.IsAudioChanged());
    EXPECT_FALSE(h.IsEmpty());
    ASSERT_NE(h.GetAudioCopy(), nullptr);
    EXPECT_EQ(h.GetAudioCopy()->GetCount(), 1);
    EXPECT_DOUBLE_EQ(h.GetAudioCopy()->GetFirst()->GetBPM(), 128.0);
    h.BumpVersion();
    int version = h.GetVersion();
    h.ReplaceGrid(grid);  // the current grid: nothing changes, not even the version
    EXPECT_EQ(h.GetVersion(), version);
    EXPECT_EQ(h.LockGrid(), grid);
    h.UnlockGrid();
    h.ReplaceGrid(nullptr);
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.LockGrid(), nullptr);
}

TEST(BeatGridHolderTest, AudioGetsTheCopyWhileTheLockIsHeld)
{
    CBeatGridHolder h;
    h.ReplaceGrid(new CBeatGrid(kScale, 120.0));
    CBeatGrid* edit = h.LockGrid();
    ASSERT_NE(edit, nullptr);
    // The request comes from a second thread while this one holds the lock. It gets the copy at
    // once instead of waiting, and locked comes back false, so EndAudioGrid leaves the other
    // thread's lock alone.
    std::thread audio([&] {
        bool locked = true;
        CBeatGrid* g = h.GetAudioGrid(&locked);
        EXPECT_FALSE(locked);
        EXPECT_EQ(g, h.GetAudioCopy());
        EXPECT_NE(g, edit);
        h.EndAudioGrid(locked);
    });
    audio.join();
    h.UnlockGrid();
    bool locked = false;
    EXPECT_EQ(h.GetAudioGrid(&locked), edit);
    EXPECT_TRUE(locked);
    h.EndAudioGrid(locked);
    EXPECT_NE(h.LockGrid(), nullptr);  // the audio side gave the lock back
    h.UnlockGrid();
}

TEST(BeatGridHolderTest, CopiesFollowTheChangedSide)
{
    CBeatGridHolder h;
    h.ReplaceGrid(new CBeatGrid(kScale, 120.0));
    ASSERT_TRUE(h.AddMarkerAtTime(4.0, 120.0));
    EXPECT_TRUE(h.IsEditChanged());
    EXPECT_EQ(h.GetAudioCopy()->GetCount(), 1);
    SetBeatGridModeEnabled(true);
    // The edit side is the changed one, so its two markers replace the single marker of the audio
    // copy.
    h.SyncForAudio();
    EXPECT_EQ(h.GetAudioCopy()->GetCount(), 2);
    EXPECT_FALSE(h.IsEditChanged());
    h.GetAudioCopy()->RemoveMarker(h.GetAudioCopy()->GetLast());
    h.SetAudioChanged();
    // Now the audio side is the changed one and the same call copies the other way, taking the
    // edit grid from two markers to one.
    h.SyncForAudio();
    CBeatGrid* g = h.LockGrid();
    EXPECT_EQ(g->GetCount(), 1);
    h.UnlockGrid();
    ClearBeatGridMode();
    EXPECT_FALSE(IsBeatGridModeEnabled());
    // The grid still exists; with the mode off the answer is null, so there is nothing to unlock.
    EXPECT_EQ(h.LockGridIfModeEnabled(), nullptr);
    bool locked = true;
    EXPECT_EQ(h.GetAudioGridIfModeEnabled(&locked), nullptr);
    EXPECT_FALSE(locked);
    h.EndAudioGrid(locked);
}

TEST(BeatGridHolderTest, PendingRecordsBuildOnce)
{
    CBeatGridHolder h;
    h.BuildFromPending(kScale);
    EXPECT_EQ(h.LockGrid(), nullptr);
    EXPECT_EQ(h.GetGridState(), 0);
    // The holder takes over this array, so the test does not delete it. Eight beats from 0.5 s to
    // 4.5 s make 120 BPM.
    CPackedBeatMarker* r = new CPackedBeatMarker[2];
    r[0].time = 0.5f;
    r[0].beatsToNext = 8;
    r[1].time = 4.5f;
    r[1].bpm = 126.0f;
    h.SetPendingGrid(r, 2);
    EXPECT_TRUE(h.HasPendingGrid());
    EXPECT_EQ(h.GetGridState(), 3);
    CPackedBeatMarker out[2];
    // Copying the records out leaves them pending: the build below still finds both.
    EXPECT_EQ(h.CopyPendingRecords(out), 2);
    EXPECT_EQ(out[0].beatsToNext, 8);
    h.BuildFromPending(kScale);
    EXPECT_FALSE(h.HasPendingGrid());
    CBeatGrid* g = h.LockGrid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->GetCount(), 2);
    h.UnlockGrid();
    EXPECT_TRUE(h.ClearGrid());
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(h.GetGridState(), 0);
}

// Segments compete one by one and are not added up by tempo: the 120 BPM segments hold 40 beats
// together, yet a tail of 17 beats the longest one, 16. A single marker whose tail rounds to 0
// gives -1, the same answer as a holder without grids.
TEST(BeatGridHolderTest, DominantTempo)
{
    struct Case {
        const char* name;
        std::initializer_list<int> beats;
        double lastBPM;
        double tail;
        double expected;
    };
    // Segments 8, 16, 16 at 120 BPM (second marker at 4 s); the tail weight is
    // round((length - 1000 x last time) / last BPM x 0.25).
    const Case cases[] = {
        {"longest segment wins", {8, 16, 16}, 100.0, 10, 120.0},
        {"tail wins", {8, 16, 16}, 100.0, 17, 100.0},
        {"one marker, some tail", {}, 90.0, 1, 90.0},
        {"one marker, no tail", {}, 90.0, 0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBeatGridHolder h;
        EXPECT_EQ(h.GetDominantBPM(1000.0), -1.0);
        CBeatGrid* grid = GridWithSegments(c.beats, c.lastBPM);
        double lastTime = grid->GetLast()->GetTime();
        h.ReplaceGrid(grid);
        // Turns the weight formula round to get a length in milliseconds. For tail 17 at 100 BPM
        // after 20 s it is 20000 + 17 / 0.25 x 100 = 26800, which weighs (26800 - 20000) / 100 x
        // 0.25 = 17.
        double length = 1000.0 * lastTime + c.tail / 0.25 * c.lastBPM;
        EXPECT_NEAR(h.GetDominantBPM(length), c.expected, 1e-9);
    }
}

TEST(BeatGridHolderTest, SavedCopy)
{
    CBeatGridHolder h;
    // The saved grid has a slot and a lock call of its own; as with LockGrid, null means there is
    // nothing to unlock.
    EXPECT_EQ(h.LockSavedGrid(), nullptr);
    CBeatGrid* saved = new CBeatGrid(kScale, 120.0);
    h.ReplaceSavedGrid(saved);
    h.ReplaceSavedGrid(saved);  // the same grid: kept, not freed
    EXPECT_EQ(h.LockSavedGrid(), saved);
    h.UnlockSavedGrid();
    h.ReplaceSavedGrid(nullptr);
    EXPECT_EQ(h.LockSavedGrid(), nullptr);
}
