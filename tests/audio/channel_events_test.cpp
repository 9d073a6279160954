// The channel EQ and filter bound to the user-input bus: stored values applied at binding, events of
// the bound deck only, rebinding, and the published on/off state.

#include <memory>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "tests/bus/bus_fixture.h"

namespace {

using ChannelEventsTest = BusTest;

void Feed(CAudioProcessingComponent& node, int frames)
{
    std::vector<float> block(2 * 500, 0.25f);
    for (int done = 0; done < frames; done += 500)
        node.ProcessBuffer(block.data(), 500);
}

}  // namespace

TEST_F(ChannelEventsTest, EQTakesStoredValuesAndItsDecksKnobs)
{
    SendUserIOFloat(kDeckEQHi, 1, 0.75f, kDefaultDecks, true);
    SendUserIOInt(kEQGain, 1, 1, kDefaultDecks, true);  // the 12 dB range
    CEQComponent eq(300, 4000);
    eq.BindEvents(kDeckEQLo, kDeckEQMid, kDeckEQHi, 1, kDefaultDecks);
    double g[3];
    eq.GetGains(g);
    EXPECT_EQ(eq.GetRange(), 12.0f);
    EXPECT_DOUBLE_EQ(g[2], 2.5);

    SendUserIOFloat(kDeckEQLo, 1, 0.0f, kDefaultDecks, true);
    SendUserIOFloat(kDeckEQMid, 2, 0.0f, kDefaultDecks, true);  // another deck's knob
    eq.GetGains(g);
    EXPECT_DOUBLE_EQ(g[0], 0.0);
    EXPECT_DOUBLE_EQ(g[1], 1.0);

    // Rebinding to the aux knobs leaves the deck's knobs behind.
    eq.BindEvents(kAuxEQLo, kAuxEQMid, kAuxEQHi, 1, kDefaultDecks);
    SendUserIOFloat(kDeckEQLo, 1, 1.0f, kDefaultDecks, true);
    SendUserIOFloat(kAuxEQMid, 1, 0.25f, kDefaultDecks, true);
    eq.GetGains(g);
    EXPECT_DOUBLE_EQ(g[0], 0.0);
    EXPECT_DOUBLE_EQ(g[1], 0.5);

    // The super-filter toggle reaches every deck's EQ.
    SendUserIOInt(kToggleEasterEgg, 3, 1, kDefaultDecks, true);
    Feed(eq, 2000);
    EXPECT_TRUE(eq.IsSuperFilterOn());
    SendUserIOInt(kToggleEasterEgg, 0, 0, kDefaultDecks, true);
    Feed(eq, 2000);
    EXPECT_FALSE(eq.IsSuperFilterOn());
}

TEST_F(ChannelEventsTest, FilterTakesStoredKnobAndButtonsAndPublishesItsState)
{
    SendUserIOFloat(kDeckFilter, 2, 0.3f, kDefaultDecks, true);
    CFilterComponent node;
    node.BindEvents(kDeckFilter, kDeckFilterActive, kDeckFilterFrequency, kDeckFilterActiveRel, kDeckFilterFrequencyRel,
                    2, kDefaultDecks);
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.3f);
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());
    std::unique_ptr<UserIO_MessageData> out(node.GetOutput(nullptr, kDeckFilterActive, 2, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInt(), 1);

    SendUserIOInt(kDeckFilterActive, 2, 0, kDefaultDecks, false);  // a release: ignored
    Feed(node, 2000);
    EXPECT_TRUE(node.IsOn());
    SendUserIOInt(kDeckFilterActive, 2, 1, kDefaultDecks, false);  // a press toggles
    Feed(node, 2000);
    EXPECT_FALSE(node.IsOn());
    out.reset(node.GetOutput(nullptr, kDeckFilterActiveRel, 2, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetInt(), 0);

    SendUserIOInt(kDeckFilterFrequencyRel, 2, 1, kDefaultDecks, false);
    EXPECT_FLOAT_EQ(node.GetRelativePosition(), 0.51f);
    SendUserIOFloat(kDeckFilterFrequency, 1, 0.9f, kDefaultDecks, true);  // another deck
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.51f);

    node.BindEvents(-1, -1, -1, -1, -1, 2, kDefaultDecks);
    SendUserIOFloat(kDeckFilter, 2, 0.1f, kDefaultDecks, true);
    EXPECT_FLOAT_EQ(node.GetFilterSet().GetPosition(), 0.51f);
}
