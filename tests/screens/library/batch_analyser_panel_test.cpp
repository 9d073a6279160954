#include "deck/analysis/batch_analyser.h"
#include "deck/block_format.h"
#include "formats/wave_info.h"
#include "foundation/preferences.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library_panel_test_support.h"
#include "metadata/song_info.h"
#include "screens/library/gui_batch_analyser_manager.h"

#include <memory>
#include <string>
#include <vector>

namespace {

class BatchAnalyserPanelTest : public LibraryPanelTest {
protected:
    void SetUp() override
    {
        LibraryPanelTest::SetUp();
        temp.UseAsHome();
    }
    CSongInfo* Song(const std::string& name)
    {
        const CWideString path((temp / name).c_str());
        auto* song = new CWaveInfo(0, path.GetString(), false);
        song->AddRef();
        songs.emplace_back(song);
        return song;
    }
    void TearDown() override
    {
        for (CSongInfo* song : songs)
            song->Release();
        LibraryPanelTest::TearDown();
    }

    TempFolder temp;
    std::vector<CSongInfo*> songs;
};

TEST_F(BatchAnalyserPanelTest, SettingsAndTheirStorage)
{
    SetPreferenceInt(u"Offline_AutoBPM_On", 0, 1);
    SetPreferenceInt(u"Offline_AutoBPM_Range", 3, 1);
    CGUIBatchAnalyserManager panel;
    SendAppMessage(kSetBeatGridButton, 0, nullptr);  // the user switches beat grids off
    panel.ReadSettings();                            // a restart reads them again
    EXPECT_TRUE(CGUIBatchAnalyserManager::GetSetBeatGrid());
    EXPECT_FALSE(CGUIBatchAnalyserManager::GetOfflineAutoBPM());
    EXPECT_EQ(panel.GetRangeIndex(), 3);
    bool answer = true;
    SendAppMessage(kOverviewFillersWriteAutoBPM, reinterpret_cast<intptr_t>(&answer), nullptr);
    EXPECT_FALSE(answer);
    int range = -1;
    SendAppMessage(kOverviewFillersSetAutoBPMRange, reinterpret_cast<intptr_t>(&range), nullptr);
    EXPECT_EQ(range, 3);
    // Auto BPM switched on again is stored.
    SendAppMessage(kSetAutoBpmButton, 1, nullptr);
    int stored = 0;
    GetPreferenceInt(u"Offline_AutoBPM_On", &stored, 1);
    EXPECT_EQ(stored, 1);
}

TEST_F(BatchAnalyserPanelTest, OneRowPerWorkerInReverseOrder)
{
    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 3);
    CGUIBatchAnalyserManager panel;
    panel.AttachAnalysisManager(&analysis, nullptr);
    ASSERT_EQ(panel.GetRowCount(), 3);
    // The workers drive their own rows' bars: the last worker's row comes first.
    EXPECT_EQ(panel.GetRow(0)->GetAnalysisBar()->GetProgress(), 0.0f);
    analysis.SetRunning(true);
    analysis.Run();  // nothing queued: the run ends at once
    EXPECT_FALSE(analysis.IsRunning());
    panel.Update();
    EXPECT_FALSE(panel.AreRowsShown());  // a run without songs shows no rows
    // The workers go before the panel: their rows are unbound and removed.
    panel.DetachAnalysisManager();
    EXPECT_EQ(panel.GetRowCount(), 0);
    EXPECT_EQ(U8(panel.GetOverallBar()->GetMessage().c_str()), "all files have been analyzed");
}

TEST_F(BatchAnalyserPanelTest, TrackDropsQueueAndResetGainOncePerSong)
{
    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 1);
    CGUIBatchAnalyserManager panel;
    panel.AttachAnalysisManager(&analysis, nullptr);
    CGUIButton run;
    run.SetEvent(kBatchAnalyserRunButton);
    CSongInfo* a = Song("a.wav");
    CSongInfo* b = Song("b.wav");
    auto* drag = new CGUIDragonDrop(&run);
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(a, nullptr);
    drag->AddSong(b, nullptr);
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drag), &run);
    EXPECT_EQ(analysis.GetQueueCount(), 2);
    EXPECT_TRUE(run.GetState());
    // A run with songs shows the rows; stopping it hides them again.
    panel.Update();
    EXPECT_TRUE(panel.AreRowsShown());
    EXPECT_TRUE(panel.GetRow(0)->IsVisible());
    SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
    panel.Update();
    EXPECT_FALSE(panel.AreRowsShown());
    EXPECT_FALSE(panel.GetOverallBar()->TakesUpSpace());
    drag->Release();

    a->SetGainDb(-4.0);
    auto* twice = new CGUIDragonDrop(panel.GetResetButton());
    twice->SetKind(CGUIDragonDrop::kTracks);
    twice->AddSong(a, nullptr);
    twice->AddSong(a, nullptr);
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(twice), panel.GetResetButton());
    EXPECT_EQ(a->GetGainDb(), 0.0);
    twice->Release();
}

}  // namespace
