// The sample-player slots' own controllers: each slot gets its pitch control from the controls'
// factory on the sample player's deck set, and its pitch events reach that slot's engine alone.

#include "controls/controls_factory.h"
#include "controls_test_support.h"
#include "deck/deck_controllers.h"
#include "deck/sample_player.h"
#include "foundation/preferences_testing.h"
#include "tests/support/temp_folder.h"

#include <cmath>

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
    bool SlotEvent(int event, int slot, int value)
    {
        return SendUserIOMessage(event, NewUserIOIntMessage(event, kSamplePlayerDecks, slot, value, 0));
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

}  // namespace
