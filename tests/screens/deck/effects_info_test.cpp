// The effects information cell: what each type shows from its unit's outputs, and the save flash.

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_message_data.h"
#include "deck_screens_test_support.h"
#include "screens/deck/gui_effects_info_display.h"
#include "gui/color_manager.h"

namespace {

// Builds effects info cells with one display type each, feeds them unit outputs and application
// messages, and checks the text, flash state, dirty flag and pixels that result. Unit outputs go
// straight into a cell's OnOutput, while saves, loads and colour updates go through
// SendAppMessage, so those also exercise how the cell receives messages. The colour table outlives
// a test, so the test that changes an entry puts it back. Cells and message records are deleted by
// the test that made them.
class EffectsInfoTest : public GuiTest {
protected:
    void Float(CGUIEffectsInfoDisplay& cell, int id, float value, int unit = 0)
    {
        UserIO_MessageData* record = NewUserIOFloatMessage(id, 0, unit, value, 0);
        cell.OnOutput(record);
        delete record;
    }
};

TEST_F(EffectsInfoTest, EachTypeShowsItsFact)
{
    auto* current = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayCurrent"}});
    EXPECT_EQ(current->GetBodyText(), u"EMPTY");
    auto* depth = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayDepth"}});
    Float(*depth, kEffectDepth, 0.5f);
    EXPECT_EQ(depth->GetBodyText(), u"50.00%");
    Float(*depth, kEffectDepth, 0.9f, 1);  // the other unit's output changes nothing
    EXPECT_EQ(depth->GetBodyText(), u"50.00%");
    // A negative depth blanks the text instead of being formatted as a percentage.
    Float(*depth, kEffectDepth, -1.0f);
    EXPECT_EQ(depth->GetBodyText(), u"");
    auto* time = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayTime"}});
    const UserIO_Fraction quarter{1, 4};
    UserIO_MessageData* pair = NewUserIOFractionMessage(kEffectTime, 0, 0, &quarter, 0);
    time->OnOutput(pair);
    delete pair;
    EXPECT_EQ(time->GetBodyText(), u"1/4");
    // Free mode has to be on before the free time is sent: up to here the cell shows the beat
    // fraction, and afterwards it shows milliseconds, rounded to the nearest (249.6 gives 250).
    UserIO_MessageData* free = NewUserIOIntMessage(kEffectFreeMode, 0, 0, 1, 0);
    time->OnOutput(free);
    delete free;
    Float(*time, kEffectFreeTime, 249.6f);
    EXPECT_EQ(time->GetBodyText(), u"250ms");
    // No output is sent to this cell, so the text is what it shows from construction alone.
    auto* source = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayTempoSource"}});
    EXPECT_EQ(source->GetBodyText(), u"DECK 1");
    delete current;
    delete depth;
    delete time;
    delete source;
}

TEST_F(EffectsInfoTest, ASaveFlashFadesFromWhiteAndGreenOverThreeSeconds)
{
    uint32_t fg = 0, bg = 0;
    CGUIEffectsInfoDisplay::FlashColours(0, &fg, &bg);
    EXPECT_EQ(bg, 0xFFFFFFu);
    EXPECT_EQ(fg, 0x56A51Au);
    CGUIEffectsInfoDisplay::FlashColours(3000, &fg, &bg);
    EXPECT_EQ(bg, 0u);
    EXPECT_EQ(fg, 0xFFFFFFu);
    auto* cell = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayModFb"}});
    // The message parameter carries the unit: a save on unit 1 must not flash this cell, which
    // belongs to unit 0.
    SendAppMessage(kEffectSaved, 1, nullptr);
    EXPECT_FALSE(cell->IsFlashing());
    SendAppMessage(kEffectSaved, 0, nullptr);
    EXPECT_TRUE(cell->IsFlashing());
    delete cell;
}

TEST_F(EffectsInfoTest, ColoursNamedFromTheTableFollowAProfileChange)
{
    platform::PlatformCanvas canvas(60, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    // Kept so that the shared table entry can be restored at the end.
    const uint32_t before = CColorManager::GetColor(CColorManager::FindColor(u"kRGBPanelBorder"));
    auto* cue = MakeWidget<CGUIEffectsInfoDisplay>(
        {{u"display_type", u"kEffectsInfoDisplayCue"}, {u"highlight", u"kRGBPanelBorder"}});
    cue->SetBounds(0, 0, 60, 40);
    UserIO_MessageData* on = NewUserIOIntMessage(kEffectOn, 0, 0, 1, 0);
    cue->OnOutput(on);
    delete on;
    CColorManager::SetColor(u"kRGBPanelBorder", u"123456");
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_TRUE(cue->IsDirty());
    BeginWindowDrawing();
    cue->Draw();
    EndWindowDrawing();
    // The highlighted cell is filled with the colour the profile now gives the name.
    EXPECT_EQ(canvas.GetPixel(1, 38) & 0xFFFFFF, 0x123456u);
    // SetColor takes text, so the saved colour is written back as six hex digits, highest first:
    // the shift runs 20, 16, ... 0, and 0x123456 would give '1' at i = 0 and '6' at i = 5.
    char16_t hex[8];
    for (int i = 0; i < 6; ++i)
        hex[i] = u"0123456789ABCDEF"[(before >> (20 - 4 * i)) & 0xF];
    hex[6] = 0;
    CColorManager::SetColor(u"kRGBPanelBorder", hex);
    delete cue;
}

TEST_F(EffectsInfoTest, ParameterStepsAreLeftToTheirOwner)
{
    auto* p2 = MakeWidget<CGUIEffectsInfoDisplay>({{u"display_type", u"kEffectsInfoDisplayEffectP2"}});
    // Cleared first so that the dirty flag checked below can only come from the messages sent
    // here, not from construction.
    p2->SetDirty(false);
    // A parameter step is not answered by the cell; a loaded effect redraws it and is.
    EXPECT_FALSE(SendAppMessage(kEffectsParameterA2Increase, 0, nullptr));
    EXPECT_TRUE(SendAppMessage(kEffectLoaded, 0, nullptr));
    EXPECT_TRUE(p2->IsDirty());
    delete p2;
}

}  // namespace
