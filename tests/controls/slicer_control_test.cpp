// The slicer control on a real deck manager: pads press and release the deck's slicer, the knobs'
// quantisation and domain steps, the option toggles, the outputs, and a deck without a player.

#include "controls/slicer_control.h"
#include "controls_test_support.h"
#include "deck/slicer.h"

#include <memory>

namespace {

using controlstest::DeckFixture;

class SlicerControlTest : public DeckFixture {
protected:
    void SetUp() override
    {
        DeckFixture::SetUp();
        control = std::make_unique<CUserIOSlicerControl>(kDefaultDecks, 1, gDeckManager);
    }
    void TearDown() override
    {
        control.reset();
        DeckFixture::TearDown();
    }
    CSlicer& Slicer() { return Decoder(1)->GetSlicer(); }
    float Output(int id)
    {
        UserIO_MessageData* record = control->GetOutput(nullptr, id, 1, 0);
        const float value =
            record != nullptr ? (control->IsFloatOutput(id) ? record->GetFloat() : record->GetInt()) : -1;
        delete record;
        return value;
    }

    std::unique_ptr<CUserIOSlicerControl> control;
};

TEST(SlicerKnobs, QuantisationAndDomainSteps)
{
    const struct {
        float knob;
        int steps;
        int beats;
    } cases[] = {{0.0f, 3, 2}, {0.1875f, 6, 4}, {0.5f, 12, 16}, {0.75f, 24, 64}, {1.0f, 24, 128}};
    for (const auto& c : cases) {
        EXPECT_EQ(CUserIOSlicerControl::QuantisationOfKnob(c.knob), c.steps) << c.knob;
        EXPECT_EQ(CUserIOSlicerControl::DomainOfKnob(c.knob), c.beats) << c.knob;
    }
}

TEST_F(SlicerControlTest, EventsSetTheDecksSlicerAndNeverConsume)
{
    EXPECT_FALSE(Press(kSlice3, 1));
    // The pad is held (and triggered once); a release lets go.
    EXPECT_EQ(Output(kSlice3), 0.0f);  // an idle slicer plays no slice
    EXPECT_FALSE(Press(kSlice3, 1, 0));

    SendFloat(kSliceQuantization, 1, 0.2f);
    EXPECT_EQ(Slicer().GetQuantiseSteps(), 6);
    EXPECT_FLOAT_EQ(Output(kSliceQuantization), 6.0f / 24.0f);
    Press(kSliceQuantization24, 1);
    EXPECT_EQ(Slicer().GetQuantiseSteps(), 24);
    Press(kSliceQuantization3, 1, 0);  // a release changes nothing
    EXPECT_EQ(Slicer().GetQuantiseSteps(), 24);

    SendFloat(kSliceDomainSize, 1, 1.0f);  // asks for 128 beats: the slicer keeps 64
    EXPECT_EQ(Slicer().GetWindowBeats(), 64);
    EXPECT_FLOAT_EQ(Output(kSliceDomainSize), 64.0f);
    SendFloat(kSliceDomainSize, 1, 0.0f);
    EXPECT_EQ(Slicer().GetWindowBeats(), 2);

    Press(kSlicerToggleLooped, 1);
    EXPECT_TRUE(Slicer().IsLooped());
    Press(kSlicerToggleLooped, 1, 0);
    EXPECT_TRUE(Slicer().IsLooped());
    Press(kSlicerToggleLooped, 1);
    EXPECT_FALSE(Slicer().IsLooped());
    Press(kSlicerToggleFollow, 1);
    EXPECT_TRUE(Slicer().IsFollowing());

    // Another deck's slicer is left alone.
    EXPECT_EQ(Decoder(0)->GetSlicer().GetQuantiseSteps(), 12);
    EXPECT_FALSE(Decoder(0)->GetSlicer().IsLooped());
    // The quantisation lights only show on an active slicer.
    EXPECT_EQ(Output(kSliceQuantization24), 0.0f);

    // The slicer button switches the deck's slicer; an absolute message sets it.
    const bool was = Slicer().IsEnabled();
    Press(kSlicerActivate, 1);
    EXPECT_NE(Slicer().IsEnabled(), was);
    EXPECT_EQ(Output(kSlicerActivate), Slicer().IsEnabled() ? 1.0f : 0.0f);
    Press(kSlicerActivate, 1, 0);
    EXPECT_NE(Slicer().IsEnabled(), was);
    SendUserIOInt(kSlicerActivate, 1, 0, kDefaultDecks, true);
    EXPECT_FALSE(Slicer().IsEnabled());
    EXPECT_EQ(Decoder(0)->GetSlicer().IsEnabled(), was);  // the other deck keeps its own
}

}  // namespace
