// The channel EQ and filter bound to the user-input bus: stored values applied at binding, events of
// the bound deck only, rebinding, the published on/off state, and the state kept across a rebuild.

#include <memory>
#include <vector>

#include "audio/eq_component.h"
#include "audio/filter_component.h"
#include "audio/mix_graph.h"
#include "audio/mix_graph_controllers.h"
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

// A rebuilt mixer graph (another audio device or mode) makes new filters, bound to the same events:
// each comes up in the state the DJ left the deck's filter in, whichever control set it last, and
// sounds and shows the same.
TEST_F(ChannelEventsTest, AFilterKeepsTheStateTheDJLeftItInAcrossAGraphRebuild)
{
    const struct {
        const char* how;
        float knob;
        int event;  // -1: the knob alone
        bool absolute;
        bool on;  // the state the DJ left it in
    } cases[] = {
        {"knob turned", 0.3f, -1, true, true},
        {"knob turned, then switched off by a press", 0.3f, kDeckFilterActive, false, false},
        {"knob turned, then switched off by the button", 0.3f, kDeckFilterActive, true, false},
        {"knob turned, then switched off by the toggle", 0.3f, kDeckFilterActiveRel, false, false},
        {"knob centred, then switched on by the toggle", 0.5f, kDeckFilterActiveRel, false, true},
        {"knob centred, then switched on by a press", 0.5f, kDeckFilterActive, false, true},
    };
    CMixGraph graph;
    auto build = [&] {
        // As the mixer does: the old graph goes before the new one is built.
        graph.TearDown();
        graph.Build(MixGraphShape{});
        BindMixGraphEvents(graph, ControllerMode::kNone);
        return static_cast<CFilterComponent*>(graph.GetChannel(1).filter);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case starts from a filter that is off and centred.
        SendUserIOFloat(kDeckFilter, 1, 0.5f, kDefaultDecks, true);
        SendUserIOInt(kDeckFilterActive, 1, 0, kDefaultDecks, true);
        CFilterComponent* before = build();
        ASSERT_NE(before, nullptr);
        Feed(*before, 2000);
        ASSERT_FALSE(before->IsOn());
        SendUserIOFloat(kDeckFilter, 1, c.knob, kDefaultDecks, true);
        Feed(*before, 2000);
        if (c.event >= 0)
            SendUserIOInt(c.event, 1, c.absolute ? int(c.on) : 1, kDefaultDecks, c.absolute);
        Feed(*before, 2000);
        ASSERT_EQ(before->IsOn(), c.on);
        const float position = before->GetFilterSet().GetPosition();

        CFilterComponent* after = build();
        Feed(*after, 4000);
        EXPECT_EQ(after->IsOn(), c.on);
        EXPECT_FLOAT_EQ(after->GetFilterSet().GetPosition(), position);
        std::unique_ptr<UserIO_MessageData> out(after->GetOutput(nullptr, kDeckFilterActive, 1, 0));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetInt(), int(c.on));
    }
}

// The channel EQ of a rebuilt graph comes up in the mode the DJ left it in: in the super-filter mode
// the bass knob still drives the one-knob filter, the mid knob the bass and the mid band keeps its
// gain; out of it the knobs keep their gains and the boost range.
TEST_F(ChannelEventsTest, AnEQKeepsItsModeAndGainsAcrossAGraphRebuild)
{
    for (bool superFilter : {true, false}) {
        SCOPED_TRACE(superFilter ? "super filter" : "plain EQ");
        CMixGraph graph;
        auto build = [&] {
            graph.TearDown();
            graph.Build(MixGraphShape{});
            BindMixGraphEvents(graph, ControllerMode::kNone);
            return graph.GetChannel(1).eq;
        };
        SendUserIOInt(kToggleEasterEgg, 1, 0, kDefaultDecks, true);
        SendUserIOInt(kEQGain, 1, 1, kDefaultDecks, true);  // the 12 dB range
        SendUserIOFloat(kDeckEQLo, 1, 0.5f, kDefaultDecks, true);
        SendUserIOFloat(kDeckEQMid, 1, 0.25f, kDefaultDecks, true);
        SendUserIOFloat(kDeckEQHi, 1, 0.75f, kDefaultDecks, true);
        CEQComponent* before = build();
        Feed(*before, 4000);
        if (superFilter) {
            SendUserIOInt(kToggleEasterEgg, 1, 1, kDefaultDecks, true);
            Feed(*before, 4000);
            ASSERT_TRUE(before->IsSuperFilterOn());
            SendUserIOFloat(kDeckEQLo, 1, 0.2f, kDefaultDecks, true);   // the filter
            SendUserIOFloat(kDeckEQMid, 1, 0.0f, kDefaultDecks, true);  // the bass
        }
        double kept[3];
        before->GetGains(kept);
        const float position = before->GetSuperFilter().GetPosition();

        CEQComponent* after = build();
        EXPECT_EQ(after->IsSuperFilterOn(), superFilter);
        Feed(*after, 4000);
        EXPECT_EQ(after->IsSuperFilterOn(), superFilter);
        EXPECT_EQ(after->GetRange(), 12.0f);
        double gains[3];
        after->GetGains(gains);
        for (int band = 0; band < 3; ++band)
            EXPECT_DOUBLE_EQ(gains[band], kept[band]) << "band " << band;
        EXPECT_FLOAT_EQ(after->GetSuperFilter().GetPosition(), position);
        // The knobs go on meaning what they meant.
        SendUserIOFloat(kDeckEQMid, 1, 0.5f, kDefaultDecks, true);
        after->GetGains(gains);
        EXPECT_DOUBLE_EQ(gains[superFilter ? 0 : 1], 1.0);
        EXPECT_DOUBLE_EQ(gains[superFilter ? 1 : 0], kept[superFilter ? 1 : 0]);
    }
}
