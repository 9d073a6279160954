// The sample player's controllers: each slot gets its pitch control from the controls' factory on the
// sample player's deck set, and its pitch events reach that slot's engine alone; the manager gets
// the sample-player control that routes the slots, sets the player's gain and ejects slots.

#include "controls/controls_factory.h"
#include "controls/sample_player_control.h"
#include "controls/sync_all_control.h"
#include "deck/syncable_object.h"
#include "gui/color_manager.h"
#include "controls_test_support.h"
#include "deck/deck_controllers.h"
#include "deck/sample_player.h"
#include "foundation/preferences_testing.h"
#include "tests/support/temp_folder.h"

#include <cmath>
#include <thread>

namespace {

using controlstest::DeckFixture;

class SampleSlotControlsTest : public DeckFixture {
protected:
    void SetUp() override
    {
        home.UseAsHome();
        ResetPreferencesForTesting();
        SetDeckControllerFactory(&factory);  // the decks get their pitch controls too
        DeckFixture::SetUp();
        manager = new CSamplePlayerManager;
        manager->Start();
        gUserIOManager->DeliverQueued();
    }
    void TearDown() override
    {
        delete manager;
        SetDeckControllerFactory(nullptr);
        DeckFixture::TearDown();
        ResetPreferencesForTesting();
    }
    bool SlotEvent(int event, int slot, int value, int property = 0)
    {
        return SendUserIOMessage(event, NewUserIOIntMessage(event, kSamplePlayerDecks, slot, value, property));
    }
    // An output as the manager's control publishes it (read through a twin that is gone again before
    // the next event, so that no event is handled twice).
    int Output(int id, int slot, int property)
    {
        CUserIOSamplePlayerControl twin(manager);
        UserIO_MessageData* record = twin.GetOutput(nullptr, id, slot, property);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }

    TempFolder home;
    CControlsFactory factory;
    CSamplePlayerManager* manager = nullptr;
};

TEST_F(SampleSlotControlsTest, EachSlotsPitchEventsReachThatSlotOnly)
{
    for (int slot = 0; slot < CSamplePlayerManager::kSlotCount; ++slot)
        EXPECT_NE(manager->GetSlot(slot)->GetControllers(), nullptr) << "slot " << slot;

    // Key lock of slot 2 toggles that slot's engine; the other slots and deck 3 keep theirs.
    SlotEvent(kKeylock, 2, 1);
    gUserIOManager->DeliverQueued();
    for (int slot = 0; slot < CSamplePlayerManager::kSlotCount; ++slot)
        EXPECT_EQ(manager->GetSlot(slot)->GetDecoder()->IsKeylockOn(), slot == 2) << "slot " << slot;
    EXPECT_FALSE(Decoder(2)->IsKeylockOn());

    // A semitone up on slot 1 raises its velocity by 2^(1/12).
    SlotEvent(kPitchShiftUp, 1, 1);
    SlotEvent(kPitchShiftUp, 1, 0);
    gUserIOManager->DeliverQueued();
    EXPECT_NEAR(manager->GetSlot(1)->GetDecoder()->GetVelocity(), std::pow(2.0, 1.0 / 12.0), 1e-4);
    EXPECT_NEAR(manager->GetSlot(0)->GetDecoder()->GetVelocity(), 1.0, 1e-9);
    EXPECT_NEAR(Decoder(1)->GetVelocity(), 1.0, 1e-9);

    // The deck's own key lock leaves the slots alone.
    Press(kKeylock, 0);
    gUserIOManager->DeliverQueued();
    EXPECT_TRUE(Decoder(0)->IsKeylockOn());
    EXPECT_FALSE(manager->GetSlot(0)->GetDecoder()->IsKeylockOn());

    // Without the manager the slots' controllers are gone: events to the slots reach nothing.
    delete manager;
    manager = nullptr;
    EXPECT_FALSE(SlotEvent(kKeylock, 2, 1));
    gUserIOManager->DeliverQueued();
}

// A slot's sync-off resets that slot's pitch alone: the deck of the same number keeps the pitch it
// holds while its slider waits for pickup.
TEST_F(SampleSlotControlsTest, ASlotsSyncOffLeavesTheDeckOfTheSameNumberAlone)
{
    Load(0);
    Load(2);
    SetCurrentControllerMode(ControllerMode::kVCI300);  // four decks on two layers: 0 with 2
    SendUserIOMessage(kPitchSlider, NewUserIOFloatMessage(kPitchSlider, kDefaultDecks, 0, 0.75f, 0));
    SendUserIOMessage(kPitchSlider, NewUserIOFloatMessage(kPitchSlider, kDefaultDecks, 0, 0.25f, 0));
    gUserIOManager->DeliverQueued();
    ASSERT_NEAR(Decoder(2)->GetVelocity(), 1.04, 1e-6) << "deck 3 holds its pitch";

    SlotEvent(kSyncOff, 2, 1);
    SlotEvent(kSyncOff, 2, 0);
    gUserIOManager->DeliverQueued();
    EXPECT_NEAR(Decoder(2)->GetVelocity(), 1.04, 1e-6);
    EXPECT_NEAR(manager->GetSlot(2)->GetDecoder()->GetVelocity(), 1.0, 1e-9);
}

TEST_F(SampleSlotControlsTest, TheSamplePlayerControlRoutesSlotsSetsTheGainAndEjects)
{
    EXPECT_NE(manager->GetControllers(), nullptr);
    // Selecting output 2 clears every other output.
    EXPECT_TRUE(SlotEvent(kSamplePlayerOutputSelect, 0, 1, 2));
    EXPECT_EQ(manager->GetManagerOutput(), 2);
    for (int output = 0; output < 6; ++output)
        EXPECT_EQ(Output(kSamplePlayerOutputSelect, 0, output), output == 2) << output;
    EXPECT_FALSE(SlotEvent(kSamplePlayerOutputSelect, 0, 0, 3));  // a release is not consumed
    EXPECT_EQ(manager->GetManagerOutput(), 2);

    // A slot on the manager's output shows 4 on every output; taken off it, it follows its own.
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 0), 4);
    SlotEvent(kSamplePlayerSlotMasterOutput, 1, 1);
    EXPECT_FALSE(manager->GetSlot(1)->UsesManagerOutput());
    EXPECT_EQ(Output(kSamplePlayerSlotMasterOutput, 1, 0), 0);
    SlotEvent(kSamplePlayerSlotOutputSelect, 1, 1, 3);
    EXPECT_EQ(manager->GetSlot(1)->GetSlotOutput(), 3);
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 3), 1);
    EXPECT_EQ(Output(kSamplePlayerSlotOutputSelect, 1, 2), 0);

    // Gain: absolute 0.5 is 0 dB, 1.0 +24 dB, 0 silence; relative steps stop at +-24 dB.
    const struct {
        float knob;
        double db;
    } absolute[] = {{0.5f, 0.0}, {1.0f, 24.0}, {0.25f, -12.0}};
    for (const auto& c : absolute) {
        SendUserIOMessage(kSamplePlayerOutputGainAbsolute,
                          NewUserIOFloatMessage(kSamplePlayerOutputGainAbsolute, kSamplePlayerDecks, 0, c.knob, 0));
        EXPECT_NEAR(manager->GetMasterGainDb(), c.db, 1e-3) << c.knob;
    }
    SendUserIOMessage(kSamplePlayerOutputGainAbsolute,
                      NewUserIOFloatMessage(kSamplePlayerOutputGainAbsolute, kSamplePlayerDecks, 0, 0.0f, 0));
    EXPECT_EQ(manager->GetSamplerGain(), 0.0f);
    SendUserIOMessage(kSamplePlayerOutputGainAbsolute,
                      NewUserIOFloatMessage(kSamplePlayerOutputGainAbsolute, kSamplePlayerDecks, 0, 0.99f, 0));
    for (int i = 0; i < 10; ++i)
        SlotEvent(kSamplePlayerOutputGainRelative, 0, 1);
    EXPECT_NEAR(manager->GetMasterGainDb(), 24.0, 1e-3);
    SlotEvent(kSamplePlayerOutputGainRelative, 0, 127);  // one step back: 48/127 dB
    EXPECT_NEAR(manager->GetMasterGainDb(), 24.0 - 48.0 / 127.0, 1e-3);

    // Ejecting an empty slot is harmless and consumed.
    EXPECT_TRUE(SlotEvent(kEjectSlotSamplePlayer, 3, 1));
    EXPECT_EQ(manager->GetSlot(3)->GetSong(), nullptr);
    EXPECT_EQ(Output(kSamplePlayerPlaying, 3, 0), 0);
    // A slot that does not exist neither plays nor goes to the master output.
    for (int id : {kSamplePlayerPlaying, kSamplePlayerSlotMasterOutput, kSamplePlayerSlotOutputSelect})
        EXPECT_EQ(Output(id, 9, 0), 0) << id;
}

// A slot ejected from a controller's thread is emptied on the main thread: the slot's song, its
// reader and its overview filler belong to the main thread, which also tells the screens.
TEST_F(SampleSlotControlsTest, AControllersSlotEjectWaitsForTheMainThread)
{
    manager->LoadSongToSlot(Load(3, 1.0), 2);
    ASSERT_NE(manager->GetSlot(2)->GetSong(), nullptr);
    std::thread controller([this] { SlotEvent(kEjectSlotSamplePlayer, 2, 1); });
    controller.join();
    EXPECT_NE(manager->GetSlot(2)->GetSong(), nullptr) << "emptied on the controller's thread";
    gUserIOManager->DeliverQueued();
    EXPECT_EQ(manager->GetSlot(2)->GetSong(), nullptr);
}

TEST_F(SampleSlotControlsTest, SyncAllArmsStoppedSlotsAndLocksPlayingOnes)
{
    // The button's background colour as the control sends it.
    struct Background : CUserIOMessageReceiver {
        Background() : CUserIOMessageReceiver(kSamplePlayerDecks, nullptr)
        {
            RegisterUserIOReceiver(kBeatSyncAllBackground, this, 0, kSamplePlayerDecks);
        }
        ~Background() override { UnregisterUserIOReceiver(kBeatSyncAllBackground, this, 0, kSamplePlayerDecks); }
        bool Handle(int, UserIO_MessageData* record) override
        {
            colors.push_back(static_cast<uint32_t>(record->GetFloat()));
            return false;
        }
        std::vector<uint32_t> colors;
    } background;

    CUserIOSyncAllControl twin(kSamplePlayerDecks, manager, CSamplePlayerManager::kSlotCount);
    auto light = [&] {
        UserIO_MessageData* record = twin.GetOutput(nullptr, kBeatSyncAll, 0, 0);
        const int value = record->GetInt();
        delete record;
        return value;
    };
    EXPECT_EQ(light(), 0);
    for (int slot : {0, 1})
        manager->GetSlot(slot)->GetDecoder()->SetStopped(false, false, true);
    SlotEvent(kBeatSyncAll, 0, 1);
    gUserIOManager->DeliverQueued();
    const int expected[] = {CSyncableObject::kStateBeat, CSyncableObject::kStateBeat, CSyncableObject::kStateBeatArmed,
                            CSyncableObject::kStateBeatArmed};
    for (int slot = 0; slot < CSamplePlayerManager::kSlotCount; ++slot)
        EXPECT_EQ(manager->GetSlot(slot)->GetDecoder()->GetSyncState(), expected[slot]) << slot;
    EXPECT_EQ(light(), 1);
    EXPECT_EQ(twin.GetLastColorState(), 2);
    ASSERT_FALSE(background.colors.empty());
    EXPECT_EQ(background.colors.back(), CColorManager::GetColor(CUserIOSyncAllControl::kColorPhase) & 0xFFFFFFu);

    SlotEvent(kBeatSyncAllOff, 0, 1);
    gUserIOManager->DeliverQueued();
    for (int slot = 0; slot < CSamplePlayerManager::kSlotCount; ++slot)
        EXPECT_EQ(manager->GetSlot(slot)->GetDecoder()->GetSyncState(), CSyncableObject::kStateOff) << slot;
    EXPECT_EQ(light(), 0);
    EXPECT_EQ(twin.GetLastColorState(), 0);
}

}  // namespace
