// The sync buttons of a deck: the partner a sync press picks with and without a 2-deck controller,
// sync off, the lamps, and the cue-delete reset that waits for the cue-mode button's release.

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/virtual_player_manager.h"
#include "controls/sync_control.h"
#include "deck/sync_manager.h"
#include "deck/turntable_decoder.h"
#include "tests/deck/decoder_test_support.h"
#include "controls_test_support.h"
#include "tests/support/bus_singletons.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

int g_hardwareDecks = 0;
int HardwareDecks() { return g_hardwareDecks; }

class FourDecks : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int index) override
    {
        return index >= 0 && index < 4 ? decks[size_t(index)].get() : nullptr;
    }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    std::vector<std::unique_ptr<CTurntableDecoder>> decks;
};

// Records the absolute cue-mode messages the sync control sends.
class CueModeLog : public CUserIOMessageReceiver {
public:
    CueModeLog() : CUserIOMessageReceiver(kDefaultDecks, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        if (record && record->absolute)
            resets.push_back(record->GetInt());
        return false;
    }
    std::vector<int> resets;
};

class SyncControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nuvio_test::CreateBusSingletons();
        g_hardwareDecks = 0;
        sync = std::make_unique<CSyncManager>();
        // Decks 0 and 2 have a tempo; deck 0 plays; deck 3 has no tempo.
        const double bpms[] = {124.0, 120.0, 96.0, 0.0};
        for (double bpm : bpms) {
            auto deck = std::make_unique<CTurntableDecoder>();
            deck->SetSource(&source, 44100.0, 600.0, bpm, 1.0f);
            decks.decks.push_back(std::move(deck));
        }
        decks.decks[0]->SetPlaying(true, true);
        sync->Update();
        RegisterUserIOReceiver(kCuePointMode, &log, 1, kDefaultDecks);
    }
    void TearDown() override
    {
        UnregisterUserIOReceiver(kCuePointMode, &log, 1, kDefaultDecks);
        decks.decks.clear();
        sync.reset();
        nuvio_test::DeleteBusSingletons();
    }
    static void Press(int event, int deck, int value)
    {
        SendUserIOMessage(event, NewUserIOIntMessage(event, kDefaultDecks, deck, value, 0));
    }
    static int Output(CUserIOSyncControl& control, int id, int deck)
    {
        UserIO_MessageData* record = control.GetOutput(nullptr, id, deck, 0);
        const int value = record ? record->GetInt() : -1;
        delete record;
        return value;
    }

    SineSource source;
    FourDecks decks;
    std::unique_ptr<CSyncManager> sync;
    CueModeLog log;
};

TEST_F(SyncControlTest, ADeckFollowsThePlayingDeckOfTheOtherSide)
{
    CUserIOSyncControl control(kDefaultDecks, 1, &decks, &HardwareDecks);
    EXPECT_EQ(control.ChoosePartner(), 0) << "deck 0 plays with a tempo, deck 2 is stopped";
    EXPECT_EQ(Output(control, kBeatSync, 1), 0);
    Press(kBeatSync, 1, 1);
    EXPECT_EQ(sync->GetRequestedMaster(), decks.GetDecoder(0));
    EXPECT_GT(decks.GetDecoder(1)->GetSyncState(), CSyncableObject::kStateOff);
    EXPECT_EQ(Output(control, kBeatSync, 1), 1);
    EXPECT_EQ(Output(control, kHardwareBeatSync, 1), 1);
    EXPECT_EQ(log.resets, std::vector<int>{0}) << "a sync ends the cue-delete mode";

    // A synced deck ranks first: deck 2 synced but stopped beats deck 0 playing but not synced.
    sync->SetObjectSyncState(decks.GetDecoder(0), CSyncableObject::kStateOff);
    sync->SetObjectSyncState(decks.GetDecoder(2), CSyncableObject::kStateTempo);
    EXPECT_EQ(control.ChoosePartner(), 2);
    // Without a partner with a tempo the deck syncs alone.
    CUserIOSyncControl lonely(kDefaultDecks, 2, &decks, &HardwareDecks);
    decks.decks[1]->SetSource(&source, 44100.0, 600.0, 0.0, 1.0f);
    EXPECT_EQ(lonely.ChoosePartner(), 2) << "decks 1 and 3 have no tempo";
}

TEST_F(SyncControlTest, WithATwoDeckControllerThePressedDeckLeads)
{
    g_hardwareDecks = 2;
    CUserIOSyncControl control(kDefaultDecks, 1, &decks, &HardwareDecks);
    EXPECT_EQ(control.ChoosePartner(), 0);
    Press(kBeatSync, 1, 1);
    EXPECT_EQ(sync->GetRequestedMaster(), decks.GetDecoder(1));
    EXPECT_GT(decks.GetDecoder(0)->GetSyncState(), CSyncableObject::kStateOff);
}

// A sync press between two playing decks snaps the follower onto the master's beat, but not under
// the hand of a DJ holding either platter.
TEST_F(SyncControlTest, ASyncPressSnapsTheFollowerUnlessAPlatterIsHeld)
{
    CUserIOSyncControl control(kDefaultDecks, 1, &decks, &HardwareDecks);
    decks.decks[1]->SetPlaying(true, true);
    const struct {
        int held;  // -1: no platter held
        bool snaps;
    } cases[] = {{-1, true}, {1, false}, {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        sync->SetObjectSyncState(decks.GetDecoder(1), CSyncableObject::kStateOff);
        decks.decks[1]->SetSnapOnEngage(false);
        if (c.held >= 0) {
            decks.decks[size_t(c.held)]->TouchPlatter(false);
            ASSERT_TRUE(decks.decks[size_t(c.held)]->IsScratching());
        }
        ASSERT_EQ(control.ChoosePartner(), 0);
        Press(kBeatSync, 1, 1);
        EXPECT_EQ(decks.GetDecoder(1)->IsSnapOnEngage(), c.snaps);
        if (c.held >= 0)
            decks.decks[size_t(c.held)]->EndScratch(false);
    }
}

TEST_F(SyncControlTest, SyncOffEndsSyncAndTheCueResetWaitsForTheCueModeRelease)
{
    g_hardwareDecks = 2;
    CUserIOSyncControl control(kDefaultDecks, 1, &decks, &HardwareDecks);
    Press(kBeatSync, 1, 1);
    ASSERT_EQ(sync->GetRequestedMaster(), decks.GetDecoder(1));
    log.resets.clear();
    Press(kCuePointMode, 1, 1);  // held
    Press(kSyncOff, 1, 1);
    EXPECT_EQ(Output(control, kSyncOff, 1), 1);
    EXPECT_EQ(decks.GetDecoder(1)->GetSyncState(), CSyncableObject::kStateOff);
    EXPECT_EQ(sync->GetRequestedMaster(), nullptr) << "the deck was the master";
    EXPECT_EQ(Output(control, kBeatSync, 1), 0);
    EXPECT_TRUE(log.resets.empty()) << "not while the cue-mode button is held";
    Press(kSyncOff, 1, 0);
    EXPECT_EQ(Output(control, kSyncOff, 1), 0);
    Press(kCuePointMode, 1, 0);  // released
    EXPECT_EQ(log.resets, std::vector<int>{0});
}

// On real decks: loading a song ends the deck's sync through the sync-off event, but that is no
// button the DJ holds, so the sync-off lamp stays dark.
class SyncOnDecksTest : public controlstest::DeckFixture {};

TEST_F(SyncOnDecksTest, LoadingASongEndsSyncWithoutLightingTheSyncOffLamp)
{
    CUserIOSyncControl control(kDefaultDecks, 0, gDeckManager);
    auto lamp = [&] {
        UserIO_MessageData* record = control.GetOutput(nullptr, kSyncOff, 0, 0);
        const int value = record ? record->GetInt() : -1;
        delete record;
        return value;
    };
    Load(0);
    Decoder(0)->SetSyncState(CSyncableObject::kStateTempo, false);
    Load(0);
    EXPECT_EQ(Decoder(0)->GetSyncState(), CSyncableObject::kStateOff) << "a new song never starts in sync";
    EXPECT_EQ(lamp(), 0);

    // The button itself lights the lamp while held.
    Press(kSyncOff, 0);
    EXPECT_EQ(lamp(), 1);
    Press(kSyncOff, 0, 0);
    EXPECT_EQ(lamp(), 0);
}

}  // namespace
