// Knobs: value and position rules, drags, snaps, control-click, MIDI, outputs and preferences, and the
// three ways of drawing (filmstrip, arcs with a mark, soft mark) against a golden picture.

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing.h"
#include "foundation/preferences.h"
#include "foundation/preferences_testing.h"
#include "gui/gui_knob.h"
#include "toolkit3_support.h"

namespace {

// Drags go through the knob's own mouse handlers in the order press, move, release, so the tests
// below also cover what those handlers send and snap.
class KnobTest : public GuiTest {
protected:
    // Drags from (50, 50) by dx right and dy up.
    static void Drag(CGUIKnob& knob, int dx, int dy, uint32_t modifiers = 0)
    {
        GUIPoint p{50, 50};
        knob.MouseDown(&p, modifiers);
        // GUIPoint takes the vertical coordinate first, and it grows downwards, so dragging up by
        // dy subtracts from it.
        GUIPoint q{int16_t(50 - dy), int16_t(50 + dx)};
        knob.MouseDrag(&q);
        // The modifiers count from the press: the release passes none, and a shift drag must still
        // be fine.
        knob.MouseUp(&q, 0);
    }
};

TEST_F(KnobTest, RangeMapsPositionsToValuesAndOutputs)
{
    // Positions run from -1 to 1 whatever the range is. Position 0 is half the travel: 63.5 in a
    // range of 0 to 127, and 0.5 in a range of 0 to 1. The output follows the travel and not the
    // value, so both give 63.5 rounded up to 64.
    struct Case {
        float low, high, position, value;
        uint8_t output;
    } cases[] = {
        {0, 127, -1, 0, 0}, {0, 127, 1, 127, 127}, {0, 127, 0, 63.5f, 64}, {0, 1, 1, 1, 127}, {0, 1, 0, 0.5f, 64},
    };
    for (const Case& c : cases) {
        CGUIKnob knob;
        knob.SetRange(c.low, c.high);
        knob.SetPosition(c.position);
        EXPECT_FLOAT_EQ(knob.GetValue(), c.value);
        EXPECT_EQ(knob.GetOutputValue(0, 0), c.output);
    }
    // A curve changes which position belongs to a value. With kSquared, 0.5 becomes 0.25 of the
    // travel, which is position 0.25 * 2 - 1 = -0.5. With kOnePointSix, a value as small as 0.05
    // already lands exactly on the bottom end.
    CGUIKnob curved;
    curved.SetRange(0, 1);
    curved.SetCurve(CGUIKnob::kOnePointSix);
    curved.SetValue(0.05f);
    EXPECT_FLOAT_EQ(curved.GetPosition(), -1.0f);
    curved.SetCurve(CGUIKnob::kSquared);
    curved.SetValue(0.5f);
    EXPECT_FLOAT_EQ(curved.GetPosition(), -0.5f);
}

TEST_F(KnobTest, DragsTurnByPixelsShiftIsFineContinuousWraps)
{
    Watch(kFaderChange);
    auto knob = MakeWidget<CGUIKnob>({{u"event", u"kFaderChange"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    knob->SetBounds(0, 0, 40, 40);
    // A plain drag turns by 0.01 per pixel and a shift drag by a twentieth of that, so 100 pixels
    // with shift give 0.05. The next 100 pixels without shift would reach 1.05 and are held at 1.
    knob->SetPosition(0.0f);
    Drag(*knob, 100, 0, kModShift);
    EXPECT_NEAR(knob->GetPosition(), 0.05f, 1e-5);
    Drag(*knob, 40, 60);  // right and up both turn it up: 100 pixels
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
    ASSERT_GE(log.Count(kFaderChange), 2);
    // The message carries the address of the value.
    EXPECT_FLOAT_EQ(*reinterpret_cast<const float*>(log.entries.back().value), 1.0f);
    // The log keeps the sender as a void pointer, so the knob is converted to its CGUIElement base
    // first; the address compared is then that of the base.
    EXPECT_EQ(log.entries.back().sender, static_cast<CGUIElement*>(knob.get()));

    // From 0.9, 20 pixels lead to 1.1. A continuous knob then jumps to exactly -1, without
    // carrying the extra 0.1 over; an ordinary one stops at 1.
    knob->SetContinuous(true);
    knob->SetPosition(0.9f);
    Drag(*knob, 20, 0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), -1.0f);
    knob->SetContinuous(false);
    knob->SetPosition(0.9f);
    Drag(*knob, 20, 0);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
}

TEST_F(KnobTest, SnapsSpreadOverTheTravelAndPickTheNearer)
{
    // Three snap values are spread evenly over the travel, at positions -1, 0 and 1. Position 0
    // therefore reads 0.5, although the range itself stays -1 to 1.
    auto knob = MakeWidget<CGUIKnob>({{u"snap_values", u"0,0.5,1"}, {u"value", u"0"}});
    knob->SetBounds(0, 0, 40, 40);
    EXPECT_FLOAT_EQ(knob->GetRangeLow(), -1.0f);  // attributes keep -1 .. 1 unless given
    EXPECT_FLOAT_EQ(knob->GetRangeHigh(), 1.0f);
    knob->SetPosition(0.0f);
    Drag(*knob, 30, 0);  // 0.3 snaps back to 0
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.5f);
    Drag(*knob, 50, 0);  // 0.5: equal distance goes up
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.0f);

    // Steps walk the snaps and stop at the ends.
    knob->MIDIStep(1, 1);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f);
    // Direction 1 turns down. The first of these two steps reaches the lowest snap, and the second
    // has nowhere further to go.
    knob->MIDIStep(1, 1);
    knob->MIDIStep(1, 1);
    EXPECT_FLOAT_EQ(knob->GetPosition(), -1.0f);

    // Snap values added by call set the range to their own lowest and highest, unlike the
    // snap_values attribute above, which left it at -1 to 1.
    CGUIKnob direct;
    direct.AddSnapValue(0.0f, 0.0f);
    direct.AddSnapValue(1.0f, 1.0f);
    EXPECT_FLOAT_EQ(direct.GetRangeLow(), 0.0f);
    EXPECT_FLOAT_EQ(direct.GetRangeHigh(), 1.0f);

    // One snap value has no travel to divide: it sits in the middle.
    auto single = MakeWidget<CGUIKnob>({{u"snap_values", u"7"}, {u"value", u"7"}});
    EXPECT_FLOAT_EQ(single->GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(single->GetValue(), 7.0f);
}

TEST_F(KnobTest, ControlClickSetsItsValueUnlessTheKnobSnaps)
{
    // Watching starts before the knob is made, so the count of one below also shows that setting
    // the initial value from the attributes sends nothing.
    Watch(kFaderChange);
    auto knob = MakeWidget<CGUIKnob>({{u"event", u"kFaderChange"},
                                      {u"range_low", u"0"},
                                      {u"range_high", u"10"},
                                      {u"ctrl_click_value", u"2.5"},
                                      {u"value", u"8"}});
    knob->SetBounds(0, 0, 40, 40);
    GUIPoint p{5, 5};
    // The press alone sets the value and sends the message. No drag begins, so moving the mouse
    // afterwards cannot disturb the value.
    knob->MouseDown(&p, kModControl);
    EXPECT_FLOAT_EQ(knob->GetValue(), 2.5f);
    EXPECT_FALSE(knob->IsDragging());
    EXPECT_EQ(log.Count(kFaderChange), 1);

    // With snap values the control key has no special meaning, and the press starts an ordinary
    // drag even though a click value is given.
    auto snapping = MakeWidget<CGUIKnob>({{u"snap_values", u"0,1"}, {u"ctrl_click_value", u"0"}});
    snapping->MouseDown(&p, kModControl);
    EXPECT_TRUE(snapping->IsDragging());

    // Disabling both fades the knob and makes it ignore the press.
    knob->SetDisabled(true);
    EXPECT_FLOAT_EQ(knob->GetOpacity(), 0.2f);
    knob->MouseDown(&p, 0);
    EXPECT_FALSE(knob->IsDragging());
}

TEST_F(KnobTest, MIDIAbsoluteAndStepsFollowModifiers)
{
    auto knob = MakeWidget<CGUIKnob>({{u"range_low", u"0"}, {u"range_high", u"100"}});
    // An absolute input is a fraction of the range: 0.25 of 0 to 100 is 25.
    knob->MIDIInput(0.25f, 0, nullptr);
    EXPECT_FLOAT_EQ(knob->GetValue(), 25.0f);
    knob->MIDIInput(0.75f, kModShift, nullptr);  // other modifiers: ignored
    EXPECT_FLOAT_EQ(knob->GetValue(), 25.0f);
    knob->MIDIInput(1.0f, kModControl, nullptr);  // control on a control-clickable knob: centre
    EXPECT_FLOAT_EQ(knob->GetPosition(), 0.0f);
    // The step size is in units of the value, not of the position. From the centre, 50, two steps
    // of 5 in direction 0, which is up, give 60.
    knob->SetMIDIStepSize(5.0f);
    knob->MIDIStep(0, 2);
    EXPECT_FLOAT_EQ(knob->GetValue(), 60.0f);
    knob->MIDIStep(7, 2);  // no such direction
    EXPECT_FLOAT_EQ(knob->GetValue(), 60.0f);
}

// Every knob of the layout is made from its attributes: an endless encoder learned to one turns it by
// one controller step (a 127th of its range) per tick, up and down, and stops at the ends.
TEST_F(KnobTest, EncoderStepsTurnALayoutKnobByAControllerStep)
{
    // No step size is set here, so the default applies. One tick up and three down leave the knob
    // two steps below its start. The 500 and 1000 ticks that follow are far more than the 127 that
    // cross the whole range, so they test the stops.
    auto knob = MakeWidget<CGUIKnob>({{u"range_low", u"0"}, {u"range_high", u"1"}, {u"value", u"0.5"}});
    knob->MIDIStep(0, 1);
    EXPECT_NEAR(knob->GetValue(), 0.5f + 1.0f / 127.0f, 1e-5f);
    knob->MIDIStep(1, 3);
    EXPECT_NEAR(knob->GetValue(), 0.5f - 2.0f / 127.0f, 1e-5f);
    knob->MIDIStep(0, 500);
    EXPECT_FLOAT_EQ(knob->GetPosition(), 1.0f);
    knob->MIDIStep(1, 1000);
    EXPECT_FLOAT_EQ(knob->GetPosition(), -1.0f);
}

TEST_F(KnobTest, OutputsSetTheValueAndTheBacklight)
{
    // backlit_color_io names the one event that switches the backlight; the kEffectDepth messages
    // further down set the value instead.
    auto knob = MakeWidget<CGUIKnob>({{u"range_low", u"0"},
                                      {u"range_high", u"2"},
                                      {u"backlit_color_io", u"kEffectOn"},
                                      {u"value_color_selected", u"00FF00"},
                                      {u"value_color_backlit", u"FF0000"}});
    EXPECT_EQ(knob->GetValueColour(), 0x00FF00u);
    UserIO_IntMessageData lit;
    lit.event = kEffectOn;
    lit.value = 1;
    knob->OnOutput(&lit);
    EXPECT_TRUE(knob->IsBacklit());
    EXPECT_EQ(knob->GetValueColour(), 0xFF0000u);
    // Clears the mark left by the first message, so that the next check sees only what the
    // repeated one does.
    knob->SetDirty(false);
    knob->OnOutput(&lit);
    EXPECT_FALSE(knob->IsDirty()) << "the same backlight again is not drawn again";
    lit.value = 0;
    knob->OnOutput(&lit);
    EXPECT_TRUE(knob->IsDirty()) << "the backlight goes out";
    EXPECT_FALSE(knob->IsBacklit());

    // A float output is the value itself, in units of the range: 1.5 stays 1.5. The int output
    // after it is scaled, so 1 means the top of the range, 2.
    UserIO_FloatMessageData value;
    value.event = kEffectDepth;
    value.value = 1.5f;
    knob->OnOutput(&value);
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.5f);
    UserIO_IntMessageData fraction;  // an int output is a fraction of the range
    fraction.event = kEffectDepth;
    fraction.value = 1;
    knob->OnOutput(&fraction);
    EXPECT_FLOAT_EQ(knob->GetValue(), 2.0f);
}

TEST_F(KnobTest, PreferencesStoreTheInvertedPosition)
{
    // Starts from empty preferences, so nothing stored by another test can be read back here.
    ResetPreferencesForTesting();
    CGUIKnob knob;
    struct Case {
        float position;
        int32_t stored;
    } cases[] = {{1.0f, 0}, {-1.0f, 20000}, {0.0f, 10000}};
    // The stored number is (1 - position) * 10000, so the top of the travel is stored as 0 and the
    // bottom as 20000.
    for (const Case& c : cases) {
        knob.SetPosition(c.position);
        ASSERT_TRUE(knob.WritePreference(u"knob_test", 1));
        // No case stores -1, so a read that left the variable untouched would show.
        int32_t stored = -1;
        ASSERT_TRUE(GetPreferenceInt32(u"knob_test", &stored, 1));
        EXPECT_EQ(stored, c.stored);
        // Moves the knob to a position none of the cases use, so only a working read can bring the
        // expected one back.
        knob.SetPosition(0.5f);
        ASSERT_TRUE(knob.ReadPreference(u"knob_test", 1));
        EXPECT_FLOAT_EQ(knob.GetPosition(), c.position);
    }
    EXPECT_FALSE(knob.WritePreference(nullptr, 1));
}

// Filmstrip frames, arcs (from the left end and from twelve o'clock) with marks, and soft marks.
TEST_F(KnobTest, KnobsDrawLikeTheGoldenPicture)
{
    // Drawing goes to this canvas once the platform layer has been given it, so it has to outlive
    // the layer, which is shut down at the end of the test.
    platform::PlatformCanvas canvas(300, 100);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SetColor(CColorManager::GetColorName(0), u"141619");   // image background
    CColorManager::SetColor(CColorManager::GetColorName(34), u"B8BEC8");  // knob labels
    FillRectWithColour(CBigRect(0, 0, 300, 100), 0x141619);
    std::vector<std::unique_ptr<CGUIKnob>> knobs;
    int x = 6;
    // The top row shows the two ends of interest, the bottom stop and the centre, plus one
    // position in between frames of the strip.
    for (const char16_t* value : {u"-1", u"0", u"0.6"}) {
        knobs.push_back(MakeWidget<CGUIKnob>(
            {{u"bitmap", u"kKnob_A.png"}, {u"num_images", u"32"}, {u"value", value}, {u"knob_label", u"GAIN"}}));
        knobs.back()->MoveTo(x, 6);
        x += 48;
    }
    x = 6;
    // Each alignment gets one value below the centre and one above it, so the arcs measured from
    // twelve o'clock run to either side.
    for (auto [value, twelve] : {std::pair{u"-0.8", u"false"}, std::pair{u"0.5", u"false"}, std::pair{u"-0.5", u"true"},
                                 std::pair{u"0.7", u"true"}}) {
        knobs.push_back(MakeWidget<CGUIKnob>({{u"draw_arc", u"true"},
                                              {u"draw_mark", u"true"},
                                              {u"twelve_oclock_aligned", twelve},
                                              {u"value", value},
                                              {u"background", u"141619"},
                                              {u"value_color_selected", u"FF8A1E"},
                                              {u"value_color_nonselected", u"3A3F47"}}));
        knobs.back()->SetBounds(x, 56, 36, 36);
        x += 48;
    }
    for (float position : {-1.0f, 0.0f, 0.75f}) {
        auto knob = std::make_unique<CGUIKnob>();
        // Seven knobs exist before this loop, so the index counts from 0 and the left edges are
        // 200, 234 and 268. The last one ends at 298, just inside the 300 pixel canvas.
        knob->SetBounds(200 + int(knobs.size() - 7) * 34, 10, 30, 30);
        knob->SetCenter(15, 15);
        knob->SetPosition(position);
        knobs.push_back(std::move(knob));
    }
    // All knobs are drawn within one begin and end pair, and the picture is compared only after
    // the pair is closed.
    BeginWindowDrawing();
    for (auto& knob : knobs)
        knob->Draw();
    EndWindowDrawing();
    // The second knob stands at position 0, half of the travel: half of the last frame index, 31,
    // is 15.5, which is cut down to 15.
    EXPECT_EQ(knobs[1]->GetFrameIndex(), 15);
    ExpectMatchesGolden(canvas, "knobs.png");
    ShutdownPlatformLayer();
}

}  // namespace
