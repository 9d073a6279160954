// The connection side of the deck view control on a real deck manager: active decks per controller
// side and their layer partners, the slots of the mixed deck orders, the waveform view steps, the
// widgets lock of a 4-deck controller and the usage event at the end of a session.

#include <memory>

#include "controls/deck_view_control.h"
#include "controls/supported_controllers.h"
#include "controls_test_support.h"
#include "metadata/beat_grid_holder.h"

namespace {

using controlstest::DeckFixture;

// Drives a connection control with button presses and application messages, then checks its
// getters, its output records and the deck manager it steers. The connected controller and the
// controller mode are global state that the tests set, so the fixture clears the controller info
// after each test, and the mode is reset when the fixture's hooks are destroyed. RowWithDecks
// supplies the controller: it returns the first supported row with the wanted deck count, or null
// if there is none.
const SupportedControllerInfo* RowWithDecks(int decks)
{
    for (const SupportedControllerInfo& row : kSupportedControllers)
        if (row.deckCount == decks)
            return &row;
    return nullptr;
}

// The control is created last, since it takes the deck manager that the base SetUp makes, and is
// destroyed first, because its destructor still reports usage through the hooks that the base
// TearDown removes.
class ConnectionControlTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        SetAppHooks(&status);
        control = std::make_unique<CUserIOConnectionControl>(kDefaultDecks, gDeckManager);
    }
    void TearDown() override
    {
        control.reset();
        SetConnectedControllerInfo(nullptr);
        SetAppHooks(nullptr);
        DeckFixture::TearDown();
    }
    // Reads one output as an int, with -1 standing for no record. The caller owns the returned
    // record, so the value is taken before the record is deleted.
    int Output(int id, int deck, int property = 0)
    {
        UserIO_MessageData* record = control->GetOutput(nullptr, id, deck, property);
        const int value = record != nullptr ? record->GetInt() : -1;
        delete record;
        return value;
    }
    // Deck count and controller mode are independent inputs, so a test can combine a 4-deck
    // controller with kNone.
    void Connect(int decks, ControllerMode mode)
    {
        SetConnectedControllerInfo(RowWithDecks(decks));
        SetCurrentControllerMode(mode);
    }

    CStatusTextAppHooks status;
    std::unique_ptr<CUserIOConnectionControl> control;
};

TEST_F(ConnectionControlTest, ActiveDecksFlipWithTheirLayerPartner)
{
    Connect(4, ControllerMode::kAHDX);
    EXPECT_EQ(control->GetActiveDeck(0), 0);
    EXPECT_EQ(control->GetActiveDeck(1), 1);
    EXPECT_EQ(control->GetInactiveDeck(0), 2);

    // Decks 0 and 2 share side 0, and decks 1 and 3 share side 1. Activating deck 2 therefore
    // turns deck 0 off and leaves side 1 on deck 1.
    EXPECT_TRUE(Press(kDeckActive, 2));
    EXPECT_TRUE(control->IsDeckActive(2));
    EXPECT_FALSE(control->IsDeckActive(0));  // the partner takes the opposite flag
    EXPECT_EQ(control->GetActiveDeck(0), 2);
    EXPECT_EQ(control->GetInactiveDeck(0), 0);
    EXPECT_EQ(gDeckManager->GetActiveDeck(0), 2);  // the deck manager's side follows
    EXPECT_EQ(gDeckManager->GetActiveDeck(1), 1);
    EXPECT_FALSE(Press(kDeckActive, 2, 0));  // a release changes nothing
    EXPECT_TRUE(control->IsDeckActive(2));
    EXPECT_EQ(Output(kDeckActive, 2), 1);

    // Disconnecting puts side 0 back on deck 0, in the control and in the deck manager alike.
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    EXPECT_EQ(control->GetActiveDeck(0), 0);
    EXPECT_EQ(gDeckManager->GetActiveDeck(0), 0);

    const int sides[] = {0, 1, 0, 1};
    for (int deck = 0; deck < 4; ++deck)
        EXPECT_EQ(CUserIOConnectionControl::GetDeckSide(deck), sides[deck]);

    // The usage event is sent by the destructor, so the control is destroyed here to be able to
    // check it. Deck index 2 is "Deck 3" in the label, and the disconnect above does not undo that
    // it was used.
    control.reset();
    ASSERT_FALSE(hooks.analytics.empty());
    EXPECT_EQ(hooks.analytics.back(), "4 Decks|Deck 3 or 4 Used in Session|True|-1");
}

TEST_F(ConnectionControlTest, SlotsOfTheMixedDeckOrders)
{
    // Each row lists the deck found in slots 0 to 3. With kAHDX, slot 1 holds deck 3, so the
    // output for slot 1 is 1 for deck 3 and 0 for the other three decks.
    const struct {
        ControllerMode mode;
        int decks[4];
    } cases[] = {{ControllerMode::kAHDX, {0, 3, 1, 2}},
                 {ControllerMode::kNS6, {0, 3, 2, 1}},
                 {ControllerMode::kNone, {0, 1, 2, 3}}};
    for (const auto& c : cases) {
        SetCurrentControllerMode(c.mode);
        for (int slot = 0; slot < 4; ++slot)
            for (int deck = 0; deck < 4; ++deck)
                EXPECT_EQ(Output(kDeckSlot, deck, slot), deck == c.decks[slot] ? 1 : 0)
                    << int(c.mode) << " slot " << slot << " deck " << deck;
    }
    SetCurrentControllerMode(ControllerMode::kAHDX);
    // Slots run from 0 to 3, so slot 4 has no deck.
    EXPECT_EQ(CUserIOConnectionControl::DeckInSlot(4, int(ControllerMode::kAHDX)), -1);

    // Decks of the connected controller.
    EXPECT_EQ(Output(kDeckCount, 0), 1);
    // A controller mode alone connects no decks: without controller info the count reads 1 and
    // deck 1 is not connected. With a 2-deck controller, decks 0 and 1 are connected and deck 2 is
    // not.
    EXPECT_EQ(Output(kDeckConnected, 1), 0);
    Connect(2, ControllerMode::kNone);
    EXPECT_EQ(Output(kDeckCount, 0), 2);
    EXPECT_EQ(Output(kDeckConnected, 1), 1);
    EXPECT_EQ(Output(kDeckConnected, 2), 0);
}

TEST_F(ConnectionControlTest, WaveformViewStepsSkipTheGridOnlyView)
{
    // The views expected after four presses in a row: stepping on from 1 goes back to 0 as long as
    // beat grid mode is off.
    const int withoutGridMode[] = {0, 1, 0, 1};
    for (int expected : withoutGridMode) {
        EXPECT_TRUE(Press(kViewWaveforms, 0));
        EXPECT_EQ(control->GetWaveformViewMode(), expected);
    }
    // The last press left view 1, so with beat grid mode on the next step reaches 2 instead of
    // wrapping to 0.
    SetBeatGridModeEnabled(true);
    Press(kViewWaveforms, 0);
    EXPECT_EQ(control->GetWaveformViewMode(), 2);
    EXPECT_EQ(Output(kViewWaveforms, 0), 1);
    EXPECT_EQ(Output(kViewBeatgrid, 0), 0);
    // The mode is set through a free function and outlives the control, so leaving it on would
    // change the steps in later tests.
    SetBeatGridModeEnabled(false);
}

// The layout toggle's lamp is lit while its button is held, on the lamp of that button alone.
TEST_F(ConnectionControlTest, TheLayoutToggleLampIsLitWhileItsButtonIsHeld)
{
    EXPECT_EQ(Output(kToggleLayoutOptions, 1), 0);
    Press(kToggleLayoutOptions, 1);
    EXPECT_EQ(Output(kToggleLayoutOptions, 1), 1);
    EXPECT_EQ(Output(kToggleLayoutOptions, 0), 0) << "another deck's button was not pressed";
    // The third argument 0 is the release; without it, Press sends 1 for button down.
    Press(kToggleLayoutOptions, 1, 0);
    EXPECT_EQ(Output(kToggleLayoutOptions, 1), 0);
}

TEST_F(ConnectionControlTest, OpenWidgetsOnAFourDeckControllerLockTheHorizontalView)
{
    Connect(2, ControllerMode::kNone);
    SendAppMessage(kWidgetsOpen, 3, nullptr);
    EXPECT_FALSE(control->IsWidgetsLocked());  // only 4-deck controllers

    Connect(4, ControllerMode::kNone);
    control->SetOption(0, CUserIOConnectionControl::kFourDeckVertical);
    // Two open widgets are enough to lock on a 4-deck controller, and locking itself moves the
    // view from four decks to two.
    SendAppMessage(kWidgetsOpen, 2, nullptr);
    EXPECT_TRUE(control->IsWidgetsLocked());
    EXPECT_EQ(control->GetDeckView(), CUserIOConnectionControl::kTwoDeckVertical);
    // The refused request leaves the view as it was and shows exactly one status text, so neither
    // the lock nor the forced view change above posted one.
    SendUserIOMessage(kLayoutOptions, NewUserIOIntMessage(kLayoutOptions, kDefaultDecks, 0, 0, 0));
    EXPECT_EQ(control->GetDeckView(), CUserIOConnectionControl::kTwoDeckVertical);
    ASSERT_EQ(status.texts.size(), 1u);
    EXPECT_EQ(status.texts[0], u"You need to close some widgets to change to this performance mode");
    control->SetOption(0, CUserIOConnectionControl::kFourDeckVertical);  // the other views are allowed
    EXPECT_EQ(control->GetDeckView(), CUserIOConnectionControl::kFourDeckVertical);

    // Going down to one open widget lifts the lock, and the horizontal view is accepted again.
    SendAppMessage(kWidgetsOpen, 1, nullptr);
    EXPECT_FALSE(control->IsWidgetsLocked());
    control->SetOption(0, CUserIOConnectionControl::kHorizontal);
    EXPECT_EQ(control->GetDeckView(), CUserIOConnectionControl::kHorizontal);

    // Reconnecting restores the stored view and forces the options out again.
    SendAppMessage(kConnectedMode, 1, nullptr);
    UserIO_MessageData* options = control->GetOutput(nullptr, kLayoutOptions, 0, 0);
    EXPECT_TRUE(options->changed);
    delete options;
}

// A reconnected controller gets every option of every deck once more, whichever the screen asks first.
TEST_F(ConnectionControlTest, ReconnectingRepublishesEveryOptionOfEveryDeckOnce)
{
    // No record counts as not changed. Asking for the output is also what uses up the forced flag,
    // so each call matters.
    auto changed = [&](int deck, int property) {
        UserIO_MessageData* record = control->GetOutput(nullptr, kLayoutOptions, deck, property);
        const bool forced = record != nullptr && record->changed;
        delete record;
        return forced;
    };
    SendAppMessage(kConnectedMode, 1, nullptr);
    // The flag is kept per deck and option. A single shared flag would be cleared by the first
    // read, and all the later pairs would fail here.
    for (int deck = 0; deck < 4; ++deck)
        for (int property = 0; property < CUserIOConnectionControl::kOptionCount; ++property)
            EXPECT_TRUE(changed(deck, property)) << deck << " " << property;
    // The second pass finds each flag already used, so the options are not forced out again until
    // another reconnect.
    for (int deck = 0; deck < 4; ++deck)
        for (int property = 0; property < CUserIOConnectionControl::kOptionCount; ++property)
            EXPECT_FALSE(changed(deck, property)) << deck << " " << property;
}

}  // namespace
