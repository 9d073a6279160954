#include "deck/analysis/batch_analyser.h"
#include "deck/block_format.h"
#include "formats/wave_info.h"
#include "foundation/preferences.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_widgets.h"
#include "gui/tool_tips.h"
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
    // No song to analyse: the line claims no analysed files.
    EXPECT_EQ(U8(panel.GetOverallBar()->GetMessage().c_str()), "");
}

// With help on, pointing at any bar of a worker's row shows the overview building's help.
TEST_F(BatchAnalyserPanelTest, EveryRowsBarsShowTheBuildOverviewsHelp)
{
    CToolTipManager tips;
    tips.AddToolTip(std::make_unique<CToolTipInfo>(u"Build overviews"));
    CToolTipManager* const oldTips = gToolTipManager;
    gToolTipManager = &tips;
    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 2);
    CGUIBatchAnalyserManager panel;
    panel.AttachAnalysisManager(&analysis, nullptr);
    gToolTipManager = oldTips;
    ASSERT_EQ(panel.GetRowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        CGUIBatchAnalyser* row = panel.GetRow(i);
        for (CGUIElement* bar :
             {static_cast<CGUIElement*>(row->GetTextBar()), static_cast<CGUIElement*>(row->GetAnalysisBar()),
              static_cast<CGUIElement*>(row->GetWritingBar())}) {
            CToolTipInfo* tip = bar->GetToolTip();
            ASSERT_NE(tip, nullptr) << "row " << i;
            EXPECT_EQ(tip->GetName(), u"Build overviews") << "row " << i;
        }
    }
    panel.DetachAnalysisManager();
}

TEST_F(BatchAnalyserPanelTest, RunAllMarksEverySongForReanalysisAndARunClearsTheMarks)
{
    static std::vector<CSongInfo*> database;
    database = {Song("a.wav"), Song("b.wav")};
    for (CSongInfo* song : database)
        song->SetInLibrary(true);
    database[1]->SetHasOverview(true);
    class CDatabase : public CNullDeckHooks {
        void ForEachDatabaseSong(void* context, void (*visit)(void*, CSongInfo*)) override
        {
            for (CSongInfo* song : database)
                visit(context, song);
        }
    } hooks;
    SetDeckHooks(&hooks);
    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 1);
    CGUIBatchAnalyserManager panel;
    panel.AttachAnalysisManager(&analysis, nullptr);
    SendAppMessage(kBatchAnalyserRunAllButton, 1, nullptr);
    for (CSongInfo* song : database) {
        EXPECT_TRUE(song->GetReanalyseFlag());
        EXPECT_FALSE(song->HasOverview());
    }
    EXPECT_EQ(analysis.GetQueueCount(), 2);
    SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
    SendAppMessage(kBatchAnalyserRunButton, 1, nullptr);
    for (CSongInfo* song : database)
        EXPECT_FALSE(song->GetReanalyseFlag());
    SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
    panel.DetachAnalysisManager();
    SetDeckHooks(nullptr);
    database.clear();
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
    // A run with songs shows the panel, and a worker's row while the worker has a song; stopping the
    // run hides them again.
    panel.Update();
    EXPECT_TRUE(panel.AreRowsShown());
    EXPECT_FALSE(panel.GetRow(0)->IsVisible());
    analysis.GetAnalyser(0)->Step();  // the worker takes a song
    panel.Update();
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

// With the run's progress shown elsewhere (the status bar), RESET GAIN stands only beside a busy
// worker's row: between songs the panel takes no room, not a lone button's column.
TEST_F(BatchAnalyserPanelTest, ResetGainStandsOnlyBesideARow)
{
    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 1);
    CGUIBatchAnalyserManager panel;
    panel.AttachAnalysisManager(&analysis, nullptr);
    analysis.SetProgressBar(nullptr, nullptr);
    CGUIButton run;
    run.SetEvent(kBatchAnalyserRunButton);
    auto* drag = new CGUIDragonDrop(&run);
    drag->SetKind(CGUIDragonDrop::kTracks);
    drag->AddSong(Song("a.wav"), nullptr);
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drag), &run);
    drag->Release();
    panel.Update();
    ASSERT_TRUE(panel.AreRowsShown());
    EXPECT_FALSE(panel.GetOverallBar()->TakesUpSpace());
    EXPECT_FALSE(panel.GetResetButton()->TakesUpSpace()) << "a lone RESET GAIN";
    EXPECT_EQ(panel.GetLayoutWidth(), 0);
    analysis.GetAnalyser(0)->Step();  // the worker takes the song
    panel.Update();
    EXPECT_TRUE(panel.GetRow(0)->IsVisible());
    EXPECT_TRUE(panel.GetResetButton()->TakesUpSpace() && panel.GetResetButton()->IsVisible());
    SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
    panel.Update();
    EXPECT_FALSE(panel.GetResetButton()->TakesUpSpace());
    panel.DetachAnalysisManager();
}

TEST_F(BatchAnalyserPanelTest, ThePanelTakesItsRowsSpaceOnlyDuringARun)
{
    // As the layout places it: a column right of the track list, below the library's tool strip.
    auto* area = new CGUIHorizontalFlowContainer(3, 3);
    area->SetResizableHV(true, true);
    auto* library = new Swatch(300, 120, true, true);
    const Attrs attrs{{u"halign", u"SPREAD"},
                      {u"valign", u"TOP"},
                      {u"vgap", u"2"},
                      {u"resizable_h", u"false"},
                      {u"resizable_v", u"true"}};
    auto* panel = new CGUIBatchAnalyserManager(attrs.count(), attrs.names.data(), attrs.values.data());
    area->AddChild(library);
    area->AddChild(panel);
    area->SetBounds(0, 0, 1000, 180);
    area->Attach(nullptr);
    const CBigRect idle = library->GetBounds();
    EXPECT_EQ(idle.Width(), 1000);
    EXPECT_EQ(panel->GetBounds().Width(), 0);

    CBlockFormat format;
    CBatchAnalyserManager analysis(&format, nullptr, 8);
    panel->AttachAnalysisManager(&analysis, nullptr);
    CGUIButton run;
    run.SetEvent(kBatchAnalyserRunButton);
    auto* drag = new CGUIDragonDrop(&run);
    drag->SetKind(CGUIDragonDrop::kTracks);
    for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav", "7.wav", "8.wav"})
        drag->AddSong(Song(name), nullptr);
    SendAppMessage(kCGUIButtonDrop, reinterpret_cast<intptr_t>(drag), &run);
    drag->Release();
    for (int pass = 0; pass < 2; ++pass) {
        // A run with songs: the column takes its width from the track list, and the rows of its
        // eight busy workers fit the area's height.
        for (int i = 0; i < analysis.GetAnalyserCount(); ++i)
            analysis.GetAnalyser(i)->Step();
        panel->Update();
        DeliverFrame();
        ASSERT_TRUE(panel->AreRowsShown());
        const CBigRect column = panel->GetBounds();
        EXPECT_GE(column.Width(), 250);
        EXPECT_EQ(library->GetBounds().right, column.left);
        EXPECT_EQ(column.right, 1000);
        EXPECT_EQ(library->GetBounds().Height(), idle.Height());
        ASSERT_TRUE(panel->GetRow(7)->IsVisible());
        EXPECT_LE(panel->GetRow(7)->GetBounds().bottom, 180);
        // Stopped (and the few seconds the panel stays after a run has passed): everything is back
        // where it was before the run.
        SendAppMessage(kBatchAnalyserRunButton, 0, nullptr);
        g_testNow += 3100;
        panel->Update();
        DeliverFrame();
        EXPECT_FALSE(panel->AreRowsShown());
        EXPECT_EQ(panel->GetBounds().Width(), 0);
        ExpectRect(library, idle.left, idle.top, idle.Width(), idle.Height());
        SendAppMessage(kBatchAnalyserRunButton, 1, nullptr);
        for (int i = 0; i < analysis.GetAnalyserCount(); ++i)
            analysis.GetAnalyser(i)->Step();  // the workers let their songs go
        for (CSongInfo* song : songs)
            analysis.Enqueue(song);
    }
    panel->DetachAnalysisManager();
    delete area;
}

}  // namespace
