// The deck layer's bindings to a player: components bound by layout attributes, output views that
// register at their player's address, user-input handlers that reach their players, and the sync slots.
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "deck/deck_component.h"
#include "tests/support/bus_singletons.h"
#include "tests/support/scoped_temp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A player manager whose decoders are made-up addresses, so a test can tell from the pointer alone
// which manager and which player were asked.
class Players : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int index) override
    {
        // With base 0x1000, index -1 gives 0x1000, 0 gives 0x1010 and 1 gives 0x1020. The pointers
        // may only be compared: there is no object behind them.
        return reinterpret_cast<CTurntableDecoder*>(m_base + 16 * static_cast<uintptr_t>(index + 1));
    }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    explicit Players(uintptr_t base) : m_base(base) {}

private:
    uintptr_t m_base;
};

TEST(DeckComponent, LayoutAttributesBindDeckSetAndManager)
{
    Players deckManager(0x1000), samplePlayers(0x2000);
    SetPlayerManagers(&deckManager, nullptr);
    CDeckComponent plain;
    EXPECT_EQ(plain.GetTurntableDecoder(), deckManager.GetDecoder(-1));  // unbound: the deck manager's
    const char16_t* names[] = {u"deck_set", u"deck_id", u"virtual_player_manager"};
    const char16_t* values[] = {u"kCPRDecks", u"1", u"gSamplePlayerManager"};
    CDeckComponent component;
    component.SetAttributes(3, names, values);
    // The set is given by name in the layout and stored as its number, here 3.
    EXPECT_EQ(component.GetDeckSet(), 3);
    EXPECT_EQ(component.GetDeckIndex(), 1);
    // The sample player manager is absent: the deck manager is bound.
    EXPECT_EQ(component.GetVirtualPlayerManager(), &deckManager);
    const char16_t* other[] = {u"kNoSuchDecks"};
    const char16_t* setName[] = {u"deck_set"};
    component.SetAttributes(1, setName, other);
    // An unknown set name is passed over, so the set bound before stays.
    EXPECT_EQ(component.GetDeckSet(), 3);

    // With both managers present the same attributes now lead to the sample players, whose
    // addresses start at 0x2000.
    SetPlayerManagers(&deckManager, &samplePlayers);
    CDeckComponent slot;
    slot.SetAttributes(3, names, values);
    EXPECT_EQ(slot.GetVirtualPlayerManager(), &samplePlayers);
    EXPECT_EQ(slot.GetTurntableDecoder(), samplePlayers.GetDecoder(1));
    EXPECT_EQ(slot.GetSongInfo(), nullptr);
    // The managers are locals of this test, so the global pointers to them are cleared before they
    // go out of scope. A component without a binding then finds no manager to fall back on and
    // answers null.
    SetPlayerManagers(nullptr, nullptr);
    CDeckComponent unbound;
    EXPECT_EQ(unbound.GetTurntableDecoder(), nullptr);
    EXPECT_EQ(unbound.GetDynBuffer(), nullptr);
}

TEST(DeckSyncPool, StoresTwoNumbersAndAFlagPerPlayer)
{
    // Four players make 0 to 3 the valid indexes; the first store uses the last of them.
    CDeckSyncPool pool(4);
    pool.Set(3, 1.5, -2.0, true);
    double a = 0, b = 0;
    bool flag = false;
    pool.Get(3, &a, &b, &flag);
    EXPECT_EQ(a, 1.5);
    EXPECT_EQ(b, -2.0);
    EXPECT_TRUE(flag);
    // Player 0 was never set: Get still writes its outputs, replacing the 1.5 and true left from
    // player 3.
    pool.Get(0, &a, &b, &flag);
    EXPECT_EQ(a, 0.0);
    EXPECT_FALSE(flag);
    // Indexes outside the players change nothing and read as empty.
    pool.Set(4, 9.0, 9.0, true);
    pool.Set(-1, 9.0, 9.0, true);
    pool.Get(4, &a, &b, &flag);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_FALSE(flag);
}

TEST(DeckUserIOReceiver, ReachesTheDecodersOfItsPlayerManager)
{
    class Handler : public CDeckUserIOReceiver {
    public:
        using CDeckUserIOReceiver::CDeckUserIOReceiver;
        bool Handle(int, UserIO_MessageData*) override { return true; }
    };
    Players decks(0x1000);
    Handler bound(kDefaultDecks, &decks), unbound(kDefaultDecks, nullptr);
    EXPECT_EQ(bound.GetPlayers(), &decks);
    EXPECT_EQ(bound.GetDeck(2), decks.GetDecoder(2));
    // The record is addressed to deck 3, and that field picks the decoder below. The test owns the
    // record and deletes it at the end.
    UserIO_MessageData* record = NewUserIOIntMessage(kPlay, kDefaultDecks, 3, 1, 0);
    EXPECT_EQ(bound.GetDeckForMessage(record), decks.GetDecoder(3));
    EXPECT_EQ(bound.GetDeckForMessage(nullptr), nullptr);
    EXPECT_EQ(unbound.GetDeck(2), nullptr);
    EXPECT_EQ(unbound.GetDeckForMessage(record), nullptr);
    delete record;
}

// ---- output views bound to a player

class Level : public CUserOutputController {
public:
    Level() : CUserOutputController(kSamplePlayerDecks, nullptr) {}
    // Fills the record it is handed with the current `value`, addressed to the player that was
    // asked for, so a test changes what views receive by setting the field before a delivery.
    UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int property) override
    {
        return SetUserIOFloatMessage(working, outputId, kSamplePlayerDecks, deck, value, property);
    }
    float value = 1.0f;
};

// Keeps each delivered value in order, so both the values and the number of calls can be checked.
class View : public CUserOutputMessageReceiver {
public:
    void OnOutput(UserIO_MessageData* record) override { seen.push_back(record->GetFloat()); }
    std::vector<float> seen;
};

class OutputViewTest : public ::testing::Test {
protected:
    void SetUp() override { nuvio_test::CreateBusSingletons(); }
    void TearDown() override { nuvio_test::DeleteBusSingletons(); }

    // Declared before m_xdg, whose initialiser takes this folder's path; destruction runs the
    // other way round, so the folder outlives the variable that points to it.
    nuvio_test::ScopedTempFolder m_temp{"nuvio-deck-view"};
    nuvio_test::ScopedEnv m_xdg{"XDG_CONFIG_HOME", m_temp.Path().string()};
};

TEST_F(OutputViewTest, AViewRegistersAtThePlayerItsAttributesNameAndLeavesOnDestruction)
{
    Level slotOne, slotTwo;
    // Both controllers serve the same output in the same set and differ only in the player, so
    // only the player index can keep slot 2's value away from the view.
    RegisterUserOutputController(kPlay, &slotOne, 1, kSamplePlayerDecks);
    RegisterUserOutputController(kPlay, &slotTwo, 2, kSamplePlayerDecks);
    // On the heap, so that the test can destroy the view while the bus and both controllers live
    // on.
    auto* view = new View;
    const char16_t* names[] = {u"deck_set", u"deck_id", u"userio_output"};
    const char16_t* values[] = {u"kSamplePlayerDecks", u"1", u"kPlay"};
    // The third attribute names the output; the view registers itself from these attributes, with
    // no separate call by the test.
    view->SetOutputAttributes(3, names, values);
    EXPECT_EQ(view->GetDeckSet(), kSamplePlayerDecks);
    EXPECT_EQ(view->GetDeckIndex(), 1);
    // Set after registration. The view sees just 0.25 and not the initial 1.0, so the value is
    // read at delivery.
    slotOne.value = 0.25f;
    slotTwo.value = 0.75f;
    DeliverQueuedMessages();
    EXPECT_EQ(view->seen, (std::vector<float>{0.25f}));  // slot 1 only
    delete view;                                         // a dangling view would be called below
    // A changed value gives the second delivery something to send to the address the view has
    // left.
    slotOne.value = 0.5f;
    DeliverQueuedMessages();
    // The controllers are locals: they must leave the bus before the test returns, as TearDown
    // deletes the bus only afterwards.
    UnregisterUserOutputController(kPlay, &slotOne, 1, kSamplePlayerDecks);
    UnregisterUserOutputController(kPlay, &slotTwo, 2, kSamplePlayerDecks);
}

TEST_F(OutputViewTest, AViewItsOwnerRegisteredLeavesItsPlayersAddressOnDestruction)
{
    Level slot;
    RegisterUserOutputController(kCue, &slot, 2, kSamplePlayerDecks);
    auto* view = new View;
    view->SetDeckSet(kSamplePlayerDecks);
    view->SetDeckIndex(2);
    // The message tells the view its output. Together with the set and index above it names the
    // address to leave on destruction, although the owner makes the registration. The record is
    // deleted at once, so it has to serve only during the call.
    UserIO_MessageData* record = NewUserIOIntMessage(kCue, kSamplePlayerDecks, 2, 0, 0);
    view->SetOutputFromMessage(record);
    delete record;
    RegisterUserOutputReceiver(kCue, view, 2, kSamplePlayerDecks);  // as the owner does
    DeliverQueuedMessages();
    // Shows that the view was reached at player 2; without this, the silence after its deletion
    // would prove nothing.
    EXPECT_EQ(view->seen.size(), 1u);
    delete view;
    slot.value = 0.0f;
    DeliverQueuedMessages();
    UnregisterUserOutputController(kCue, &slot, 2, kSamplePlayerDecks);
}

}  // namespace
