// The tap tempo and beat-grid edit controls on a real deck manager: taps folded into a tempo, the
// automatic commit five beats after the last tap, the playback speed taken out, octave corrections,
// the tap deck; the grid lock (which cancels a tap measurement), the locked-grid refusal, the grid-edit
// deck that the waveforms and keys read, its backup, and the tap-along re-gridding.

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "bus/app_hooks.h"
#include "controls/grid_edit_control.h"
#include "controls/info_display_control.h"
#include "controls/tap_tempo_user_control.h"
#include "controls/toggle_control.h"
#include "controls_test_support.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"

namespace {

using controlstest::DeckFixture;
using controlstest::gNow;

TEST(ToggleControl, PressesFlipReleasesKeep)
{
    CUserIOToggleControl toggle;
    auto message = [](int value) {
        auto* m = NewUserIOIntMessage(0, kDefaultDecks, 0, value, 0);
        return std::unique_ptr<UserIO_MessageData>(m);
    };
    EXPECT_FALSE(toggle.Toggle(message(0).get()));  // a release alone changes nothing
    EXPECT_TRUE(toggle.Toggle(message(1).get()));
    EXPECT_TRUE(toggle.Toggle(message(0).get()));
    EXPECT_FALSE(toggle.Toggle(message(1).get()));
    EXPECT_FALSE(toggle.Toggle(nullptr));
}

TEST_F(DeckFixture, InfoDisplayOptionsStepOnPressesOnly)
{
    CUserIOInfoDisplayController info(kDefaultDecks, 2, gDeckManager);
    const struct {
        int value;
        bool absolute;
        int format;
    } steps[] = {{1, false, 1}, {0, false, 1}, {1, false, 0}, {3, true, 1}, {2, true, 0}, {0, true, 0}};
    for (const auto& s : steps) {
        EXPECT_FALSE(SendUserIOInt(kTimeDisplayFormat, 2, s.value, kDefaultDecks, s.absolute));
        EXPECT_EQ(info.GetTimeFormat(), s.format) << s.value << (s.absolute ? " absolute" : "");
    }
    Press(kExpandDeckPanel, 2);
    Press(kExpandDeckPanel, 2, 0);
    Press(kExpandOfflineVideoPanel, 2);
    Press(kExpandOfflineVideoPanel, 2);
    EXPECT_TRUE(info.IsDeckPanelExpanded());
    EXPECT_FALSE(info.IsVideoPanelExpanded());
    UserIO_MessageData* out = info.GetOutput(nullptr, kExpandDeckPanel, 2, 0);
    EXPECT_EQ(out->GetInt(), 1);
    delete out;
}

class TapAndGridTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        SetAppHooks(&status);
        CUserIOGridEditControl::ResetProcessState();
        for (int deck = 0; deck < 2; ++deck) {
            taps.push_back(std::make_unique<CUserIOTapTempoControl>(kDefaultDecks, deck, gDeckManager));
            grids.push_back(std::make_unique<CUserIOGridEditControl>(kDefaultDecks, deck, gDeckManager));
        }
    }
    void TearDown() override
    {
        SetBeatGridModeEnabled(false);
        taps.clear();
        grids.clear();
        SetAppHooks(nullptr);
        DeckFixture::TearDown();
    }
    // Taps deck `deck` at the given ticks (ms after the current clock).
    void TapAt(int deck, const std::vector<uint32_t>& ticks)
    {
        const uint32_t base = gNow.load();
        for (uint32_t t : ticks) {
            gNow.store(base + t);
            Press(kTapTempo, deck, 1);
            Press(kTapTempo, deck, 0);
        }
    }

    CStatusTextAppHooks status;
    std::vector<std::unique_ptr<CUserIOTapTempoControl>> taps;
    std::vector<std::unique_ptr<CUserIOGridEditControl>> grids;
};

TEST_F(TapAndGridTest, TapsGiveTheTempoAndCommitFiveBeatsAfterTheLastTap)
{
    CSongInfo* song = Load(0, 2.0);
    CUserIOTapTempoControl& tap = *taps[0];
    TapAt(0, {0, 500});
    EXPECT_EQ(tap.GetState(), 2);  // armed, then timing
    EXPECT_EQ(CUserIOTapTempoControl::GetTapTempoDeck(), 0);
    TapAt(0, {500});
    EXPECT_EQ(tap.GetState(), 3);
    EXPECT_NEAR(tap.GetTappedBPM(), 120.0, 1e-3);
    TapAt(0, {500, 1000});
    EXPECT_EQ(tap.GetState(), 4);  // three intervals measured: the commit waits

    const uint32_t last = gNow.load();
    gNow.store(last + 2500);  // exactly five beats: not yet
    tap.Run();
    EXPECT_EQ(tap.GetState(), 4);
    EXPECT_NE(song->GetBPM(), 120.0);
    gNow.store(last + 2501);
    tap.Run();
    EXPECT_EQ(tap.GetState(), 0);
    EXPECT_NEAR(song->GetBPM(), 120.0, 1e-3);
    EXPECT_EQ(CUserIOTapTempoControl::GetTapTempoDeck(), -1);
}

// A controller's SET commits on the main thread: the commit writes the song's tempo, queues its tag
// write and tells the screens, which all belong to the main thread.
TEST_F(TapAndGridTest, AControllersSetCommitsOnTheMainThread)
{
    CSongInfo* song = Load(0, 2.0);
    TapAt(0, {0, 500, 1000});
    ASSERT_NEAR(taps[0]->GetTappedBPM(), 120.0, 1e-3);
    std::thread controller([this] { Press(kTapTempoSet, 0); });
    controller.join();
    EXPECT_NE(song->GetBPM(), 120.0) << "committed on the controller's thread";
    gUserIOManager->DeliverQueued();
    EXPECT_NEAR(song->GetBPM(), 120.0, 1e-3);
    EXPECT_EQ(taps[0]->GetState(), 0);
}

TEST_F(TapAndGridTest, FoldingRangeSpeedAndOctaves)
{
    Load(0, 2.0);
    CUserIOTapTempoControl& tap = *taps[0];
    // A first interval of 300 ms picks 250..500 ms: 1100 ms folds to 275 ms.
    TapAt(0, {0, 1, 301, 1401});
    EXPECT_NEAR(tap.GetTappedBPM(), (200.0 + 60000.0 / 275.0) / 2.0, 1e-3);

    // The deck plays 1.25 times faster than the song: 120 tapped is 96 of the song's own.
    Press(kTapTempoCancel, 0);
    Decoder(0)->SetStableSpeed(1.25);
    TapAt(0, {0, 1, 501, 1001});
    EXPECT_NEAR(tap.GetTappedBPM(), 96.0, 1e-3);

    // Octaves start from the song's BPM when nothing was tapped (a new control).
    taps[0] = std::make_unique<CUserIOTapTempoControl>(kDefaultDecks, 0, gDeckManager);
    CUserIOTapTempoControl& fresh = *taps[0];
    Decoder(0)->GetSong()->SetBPM(28.0);
    Press(kTapTempoHalf, 0);
    EXPECT_NEAR(fresh.GetTappedBPM(), 28.0, 1e-9);  // at or below 30 nothing is halved
    EXPECT_EQ(fresh.GetState(), 3);
    Press(kTapTempoDouble, 0);
    EXPECT_NEAR(fresh.GetTappedBPM(), 56.0, 1e-9);
    for (int i = 0; i < 3; ++i)
        Press(kTapTempoDouble, 0);
    EXPECT_NEAR(fresh.GetTappedBPM(), 448.0, 1e-9);  // 224 < 300 doubles; 448 stays
    Press(kTapTempoDouble, 0);
    EXPECT_NEAR(fresh.GetTappedBPM(), 448.0, 1e-9);
}

TEST_F(TapAndGridTest, DeckChangeMovesTappingToTheNextHardwareDeck)
{
    Load(0, 2.0);
    Load(1, 2.0);
    TapAt(1, {0});
    EXPECT_EQ(CUserIOTapTempoControl::GetTapTempoDeck(), 1);
    Press(kTapTempoDeckChange, 1);  // one hardware deck without a controller: back to deck 0
    EXPECT_EQ(CUserIOTapTempoControl::GetTapTempoDeck(), 0);
    EXPECT_EQ(taps[1]->GetState(), 0);
    EXPECT_EQ(taps[0]->GetState(), 1);  // the change taps deck 0 once, which arms it
}

TEST_F(TapAndGridTest, GridLockRefusesEditsAndTapsAndCancelsAMeasurement)
{
    CSongInfo* song = Load(0, 2.0);
    TapAt(0, {0, 500});
    EXPECT_EQ(taps[0]->GetState(), 2);

    Press(kGridLockToggle, 0);
    EXPECT_TRUE(song->IsBeatGridLocked());
    EXPECT_EQ(taps[0]->GetState(), 0);  // locking cancels the measurement
    UserIO_MessageData* lamp = grids[0]->GetOutput(nullptr, kGridLockToggle, 0, 0);
    EXPECT_EQ(lamp->GetInt(), 1);
    delete lamp;

    for (int event : {kGridSet, kGridClear, kGridSlip, kGridEditMode, kGridAdjustLive})
        EXPECT_TRUE(Press(event, 0)) << event;  // refused and consumed
    EXPECT_TRUE(Press(kGridAdjustAnchor, 0));   // consumed without a text
    ASSERT_EQ(status.texts.size(), 5u);
    EXPECT_EQ(status.texts[0], u"Error: Cannot edit beat grid, beat gird is locked.");

    TapAt(0, {0});
    EXPECT_EQ(taps[0]->GetState(), 0);
    EXPECT_EQ(status.texts.back(), u"Error: Cannot edit the bpm, bpm is locked.");

    // Unlocking does not cancel a measurement.
    Press(kGridLockToggle, 0);
    EXPECT_FALSE(song->IsBeatGridLocked());
    TapAt(0, {0, 500});
    Press(kGridLockToggle, 0, 0);  // a release does nothing
    EXPECT_EQ(taps[0]->GetState(), 2);
}

TEST_F(TapAndGridTest, GridEditDeckNeedsTheModeAndKeepsABackup)
{
    CSongInfo* song = Load(0, 2.0);
    Load(1, 2.0);
    Press(kGridEditMode, 0);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), -1);  // the mode switch is off

    SetBeatGridModeEnabled(true);
    Decoder(0)->SetPlayPositionSeconds(0.5);
    Render(0, 0.02);
    const double at = Decoder(0)->GetPlayPosition();
    Press(kGridEditFreezeMode, 0);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), 0);
    EXPECT_TRUE(CUserIOGridEditControl::IsFreezeMode());
    EXPECT_DOUBLE_EQ(CUserIOGridEditControl::GetFrozenPosition(), at);

    // A marker set in edit mode, then rejected: the backup (an empty grid) comes back.
    Press(kGridSet, 0);
    Press(kGridSet, 0, 0);
    {
        CBeatGridHolder* holder = song->GetBeatGridHolder();
        CBeatGrid* grid = holder->LockGrid();
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->GetCount(), 1);
        EXPECT_NEAR(grid->GetFirst()->GetTime(), at, 1e-6);  // the frozen position
        holder->UnlockGrid();
    }
    Press(kGridEditReject, 0);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), -1);
    {
        CBeatGridHolder* holder = song->GetBeatGridHolder();
        CBeatGrid* grid = holder->LockGrid();
        EXPECT_TRUE(grid == nullptr || grid->IsEmpty());
        if (grid != nullptr)
            holder->UnlockGrid();
    }

    // Another deck entering edit mode accepts the first; a second press leaves it.
    Press(kGridEditMode, 0);
    EXPECT_FALSE(CUserIOGridEditControl::IsFreezeMode());
    Press(kGridEditMode, 1);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), 1);
    UserIO_MessageData* lit = grids[1]->GetOutput(nullptr, kGridEditMode, 1, 0);
    EXPECT_EQ(lit->GetInt(), 1);
    delete lit;
    Press(kGridEditMode, 1);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), -1);

    // The lock toggle on the edit deck accepts the edit first.
    Press(kGridEditMode, 0);
    Press(kGridLockToggle, 0);
    EXPECT_EQ(CUserIOGridEditControl::GetGridEditDeck(), -1);
}

TEST_F(TapAndGridTest, TapAlongOnAnEmptyGridBuildsItFromTheFirstTap)
{
    SetBeatGridModeEnabled(true);
    const struct {
        double interval;
        double bpm;
    } cases[] = {{0.5, 120.0}, {2.0, 60.0}};  // 30 BPM is doubled up to 50 or more
    for (const auto& c : cases) {
        CSongInfo* song = Load(0, 4.0);
        grids[0] = std::make_unique<CUserIOGridEditControl>(kDefaultDecks, 0, gDeckManager);
        Decoder(0)->SetPlaying(true, false, true);
        for (double t : {0.2, 0.2 + c.interval}) {
            Decoder(0)->SetPlayPositionSeconds(t);
            Render(0, 0.001);
            Press(kGridTap, 0);
        }
        CBeatGridHolder* holder = song->GetBeatGridHolder();
        CBeatGrid* grid = holder->LockGrid();
        ASSERT_NE(grid, nullptr);
        ASSERT_FALSE(grid->IsEmpty());
        EXPECT_NEAR(grid->GetFirst()->GetBPM(), c.bpm, c.bpm * 0.01) << c.interval;
        holder->UnlockGrid();
        EXPECT_EQ(grids[0]->GetTapCount(), 1);  // every tap re-measures from the first
        Decoder(0)->SetPlaying(false, false, true);
    }
}

// Half or double pressed between the arming tap and the first interval: the taps that follow still
// fold into a range and give a tempo.
TEST_F(TapAndGridTest, HalfBeforeTheFirstIntervalStillGivesATempo)
{
    Press(kTapTempo, 0, 1);
    Press(kTapTempoHalf, 0, 1);
    TapAt(0, {500, 1000, 1500});
    UserIO_MessageData* bpm = taps[0]->GetOutput(nullptr, kTapTempoBPM, 0, 0);
    ASSERT_NE(bpm, nullptr);
    EXPECT_NEAR(bpm->GetFloat(), 120.0, 1.0);
    delete bpm;
}

}  // namespace

// A measurement ends with a new song on the deck or a cancel: a later SET writes nothing, and half or
// double start again from the new song's own tempo.
TEST_F(TapAndGridTest, NoStaleTempoAfterASongChangeOrACancel)
{
    for (const bool cancel : {false, true}) {
        Load(0, 2.0)->SetBPM(100.0);
        TapAt(0, {0, 500, 1000});
        Press(kTapTempoHalf, 0);
        ASSERT_NEAR(taps[0]->GetTappedBPM(), 60.0, 1e-3);
        CSongInfo* song = cancel ? Decoder(0)->GetSong() : Load(0, 2.0);
        song->SetBPM(100.0);
        if (cancel)
            Press(kTapTempoCancel, 0);
        Press(kTapTempoSet, 0);
        gUserIOManager->DeliverQueued();
        EXPECT_NEAR(song->GetBPM(), 100.0, 1e-9) << (cancel ? "cancel" : "new song");
        if (!cancel) {
            Press(kTapTempoDouble, 0);
            EXPECT_NEAR(taps[0]->GetTappedBPM(), 200.0, 1e-9);
        }
        Press(kTapTempoCancel, 0);
    }
}
