// The tabbed panel, the option panel and the warning indicator: tab selection by message, key and
// click, hidden tabs, sizes, the title band, and the warning's blinking and widths.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_tabbed_panel.h"
#include "gui/gui_warning.h"
#include "gui/gui_widgets.h"
#include "gui/layout_loader.h"
#include "gui_golden.h"
#include "gui_test_support.h"

#include <algorithm>
#include <memory>

namespace {

// Drives the three widgets against an in-memory 400 by 300 canvas and checks them through their
// getters and single pixels, and at the end against a stored picture. The fixture binds the canvas
// to the platform layer before each test and unbinds it afterwards, so text can be measured and
// widgets drawn without a real window. Input arrives as application messages or direct key and
// mouse calls, and the tests then read back the current tab, page sizes or warning state. Drawing
// is bracketed by BeginWindowDrawing and EndWindowDrawing.
class PanelsTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so no test draws without a
        // canvas.
        ASSERT_TRUE(InitPlatformLayer(&canvas));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order, while the canvas, a fixture member, still exists.
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    platform::PlatformCanvas canvas{400, 300};
};

// Three tabs bound to messages, over pages 20, 60 and 40 pixels high; built from our layout grammar.
std::unique_ptr<CGUITabbedPanel> Tabs()
{
    // Tabs and pages are paired by position: the three TAB and button pairs come first, then three
    // pages in the same order, so kSetLoopingDeckB goes with the 60 pixel high MIDI page.
    CLayoutLoader loader(nullptr);
    CGUIElement* root = loader.LoadText(R"(<CGUITabbedPanel>
        <TAB id="kSetLoopingDeckA"/><CGUIButton message="AUDIO" min_width="50" min_height="16"/>
        <TAB id="kSetLoopingDeckB"/><CGUIButton message="MIDI" min_width="50" min_height="16"/>
        <TAB id="kResetLooping"/><CGUIButton message="LIBRARY" min_width="50" min_height="16"/>
        <CGUIMessageBox message="audio page" min_width="120" min_height="20"/>
        <CGUIMessageBox message="midi page" min_width="100" min_height="60"/>
        <CGUIMessageBox message="library page" min_width="140" min_height="40"/>
    </CGUITabbedPanel>)");
    // If loading yields nothing or another type, the cast gives null, which ASSERT_TRUE in the
    // first test reports.
    return std::unique_ptr<CGUITabbedPanel>(dynamic_cast<CGUITabbedPanel*>(root));
}

TEST_F(PanelsTest, TabbedPanelShowsTheFirstPageAndFollowsItsMessages)
{
    auto tabs = Tabs();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->GetTabCount(), 3);
    EXPECT_EQ(tabs->GetCurrentTab(), 0);
    EXPECT_TRUE(tabs->GetTab(0)->GetState());
    EXPECT_EQ(tabs->GetCurrentPage()->GetLayoutHeight(), 20);

    // The id given in the TAB element is what selects the tab; kResetLooping stands third in the
    // layout, hence index 2 and the 40 pixel page.
    SendAppMessage(kResetLooping, 0, nullptr);
    EXPECT_EQ(tabs->GetCurrentTab(), 2);
    EXPECT_TRUE(tabs->GetTab(2)->GetState());
    EXPECT_FALSE(tabs->GetTab(0)->GetState());
    EXPECT_EQ(tabs->GetCurrentPage()->GetLayoutHeight(), 40);

    // The panel keeps the size of its largest page (60 high, 140 wide) with the tab bar and the pads.
    const int bar = tabs->GetTabBar()->GetLayoutHeight();
    EXPECT_EQ(tabs->GetLayoutHeight(), 60 + bar + 8);
    // The bar's three buttons, at least 50 pixels wide each, can need more room than the 140 pixel
    // page, so the wider of the two counts.
    EXPECT_EQ(tabs->GetLayoutWidth(), std::max(140, tabs->GetTabBar()->GetLayoutWidth()) + 8);
}

// Starting from tab 0, the selection runs 1, 2, 1, 2, 1 and ends on 0. The return values matter as
// much as the index, since they tell the caller whether the key was used up.
TEST_F(PanelsTest, HiddenTabsAreSkippedAndShiftTabLeavesTheKey)
{
    auto tabs = Tabs();
    // Hiding the current tab moves the selection on to the next visible one, and the hidden button
    // gives up its room in the bar.
    tabs->HideTab(kSetLoopingDeckA);
    EXPECT_EQ(tabs->GetCurrentTab(), 1);
    EXPECT_FALSE(tabs->GetTab(0)->TakesUpSpace());
    EXPECT_TRUE(tabs->KeyDown(48, 0, nullptr));
    EXPECT_EQ(tabs->GetCurrentTab(), 2);
    EXPECT_TRUE(tabs->KeyDown(48, 0, nullptr));  // wraps past the hidden tab 0
    EXPECT_EQ(tabs->GetCurrentTab(), 1);
    // With Shift the selection goes backwards, from 1 past the hidden 0 round to 2, yet the call
    // returns false although the tab has changed.
    EXPECT_FALSE(tabs->KeyDown(48, kModShift, nullptr));
    EXPECT_EQ(tabs->GetCurrentTab(), 2);
    EXPECT_TRUE(tabs->KeyDown(123, 0, nullptr));
    EXPECT_EQ(tabs->GetCurrentTab(), 1);
    EXPECT_FALSE(tabs->KeyDown(36, 0, nullptr));

    tabs->ShowTab(kSetLoopingDeckA);
    tabs->HideTab(kResetLooping);
    // Tab 1 was current and is neither shown nor hidden by these two calls, yet the selection ends
    // on tab 0, the first visible one. A change of visibility does not keep the current tab.
    EXPECT_EQ(tabs->GetCurrentTab(), 0);
    tabs->HideTab(12345);  // unknown: nothing
    EXPECT_EQ(tabs->GetCurrentTab(), 0);
}

TEST_F(PanelsTest, ClickOnATabSelectsItAndSendsNoMessageOfItsOwn)
{
    auto tabs = Tabs();
    tabs->SetBounds(0, 0, 300, 100);
    // The watched ids include 1, the index of the tab clicked below, so an index sent as a message
    // would appear in the log.
    for (int id = 1; id < 10; ++id)
        Watch(id);
    const CBigRect tab = tabs->GetTab(1)->GetBounds();
    // GUIPoint takes the vertical coordinate first, so top comes before left. The bounds are read
    // after SetBounds has laid out the bar.
    const GUIPoint p{int16_t(tab.top + 4), int16_t(tab.left + 4)};
    EXPECT_FALSE(tabs->MouseDown(&p, 0));
    tabs->MouseUp(&p, 0);
    EXPECT_EQ(tabs->GetCurrentTab(), 1);
    EXPECT_TRUE(log.entries.empty());  // a tab index never goes out as a message id
    // This point is 90 down and 150 across, inside the page. A press there returns true, while the
    // press on a tab returned false even though it selected the tab.
    const GUIPoint page{90, 150};
    EXPECT_TRUE(tabs->MouseDown(&page, 0));
    tabs->MouseUp(&page, 0);
}

TEST_F(PanelsTest, OptionPanelDrawsItsTitleBandOnlyWithATitleColour)
{
    for (bool titled : {false, true}) {
        // Black as title colour counts as no title: in the first round the band area must show the
        // 202020 background, not black.
        Attrs attrs{{u"background", u"202020"}, {u"title", titled ? u"3060A0" : u"000000"}};
        CGUIOptionPanel panel(attrs.count(), attrs.names.data(), attrs.values.data());
        // BeginChildElement chooses where the following AddChild calls go, the title row or the
        // body; the child counts below confirm one in each.
        panel.BeginChildElement(u"TITLE", 0, nullptr, nullptr);
        panel.AddChild(new CGUIMessageBox(u"Output"));
        panel.BeginChildElement(u"BODY", 0, nullptr, nullptr);
        panel.AddChild(new CGUIMessageBox(u"Buffer size"));
        EXPECT_EQ(panel.GetTitleRow()->GetChildren().size(), 1u);
        EXPECT_EQ(panel.GetBody()->GetChildren().size(), 1u);
        panel.SetBounds(10, 10, 200, 100);
        // The grey occurs in none of the expected results, so a pixel the panel failed to paint
        // would show up as a mismatch.
        canvas.FillRect(canvas.Bounds(), 0x808080);
        BeginWindowDrawing();
        panel.Draw();
        EndWindowDrawing();
        const int bottom = panel.GetTitleRow()->GetBounds().bottom;
        EXPECT_EQ(canvas.GetPixel(190, 12) & 0xFFFFFF, titled ? 0x3060A0u : 0x202020u) << titled;
        // The pixel row just below the title row carries a black line, but only when there is a
        // band; otherwise the background runs through.
        EXPECT_EQ(canvas.GetPixel(150, bottom) & 0xFFFFFF, titled ? 0u : 0x202020u) << titled;
    }
}

TEST_F(PanelsTest, WarningWidensToItsTextAndBlinks)
{
    CGUIWarning warning;
    ASSERT_EQ(warning.GetIconWidth(), 18);
    warning.SetMessage(u"HARDWARE DISCONNECTED");
    // The text must be measured in the style the warning uses, or the expected widths would not
    // match.
    SetTextStyle(1);
    const int text = GetTextWidth(u"HARDWARE DISCONNECTED");
    EXPECT_EQ(warning.GetLayoutWidth(), text + 18);
    // The bounds are 8 pixels wider than the layout width: text + 18 for the icon, + 8 more.
    EXPECT_EQ(warning.GetBounds().Width(), text + 26);

    warning.SetBounds(10, 10, text + 26, 16);
    EXPECT_TRUE(warning.IsIconShown());
    BeginWindowDrawing();
    // Each Draw flips the icon, so two draws in one bracket take it from shown to hidden and back.
    warning.Draw();
    EXPECT_FALSE(warning.IsIconShown());
    warning.Draw();
    EndWindowDrawing();
    EXPECT_TRUE(warning.IsIconShown());

    // A press on a warning never raised and without a format changes nothing.
    const GUIPoint p{12, 12};
    EXPECT_FALSE(warning.MouseDown(&p, 0));
    EXPECT_TRUE(warning.IsVisible());

    warning.SetFormat(u"%d dropouts (100%%)");
    warning.Raise();
    warning.Raise();
    BeginWindowDrawing();
    // The count reaches the text through the format: two raises give 2, and %% becomes a single
    // percent sign. The text is read after a Draw.
    warning.Draw();
    EndWindowDrawing();
    EXPECT_EQ(warning.GetText(), u"2 dropouts (100%)");
    // Now that the warning has been raised, the same press that did nothing before resets the
    // count and hides it.
    warning.MouseDown(&p, 0);
    EXPECT_EQ(warning.GetCount(), 0);
    EXPECT_FALSE(warning.IsVisible());
}

}  // namespace

namespace {

TEST_F(PanelsTest, PanelsMatchTheGoldenPicture)
{
    SetToolkitColours();
    // The layout below refers to these colours by name, so they are set before it is loaded.
    CColorManager::SetColor(u"kRGBButtonBGOn", u"23B7FF");
    CColorManager::SetColor(u"kRGBButtonBGOff", u"2B3038");
    CColorManager::SetColor(u"kRGBButtonTextOn", u"0B0C0E");
    CColorManager::SetColor(u"kRGBButtonTextOff", u"C9D1DA");
    canvas.FillRect(canvas.Bounds(), 0x0B0C0E);
    CLayoutLoader loader(nullptr);
    std::unique_ptr<CGUIElement> tabs(loader.LoadText(R"(<CGUITabbedPanel>
        <TAB id="kSetLoopingDeckA"/><CGUITextButton button_text="AUDIO" padding="4" toggle="true"
            background_on="kRGBButtonBGOn" background_off="kRGBButtonBGOff"
            text_color_on="kRGBButtonTextOn" text_color_off="kRGBButtonTextOff"/>
        <TAB id="kSetLoopingDeckB"/><CGUITextButton button_text="MIDI" padding="4" toggle="true"
            background_on="kRGBButtonBGOn" background_off="kRGBButtonBGOff"
            text_color_on="kRGBButtonTextOn" text_color_off="kRGBButtonTextOff"/>
        <CGUIOptionPanel background="22262C" title="343A43" round="true">
          <TITLE halign="LEFT"/><CGUIMessageBox message="Output" draw_background="false"/>
          <BODY/><CGUIMessageBox message="Buffer size 512" draw_background="false"/>
          <CGUIMessageBox message="Sample rate 44100" draw_background="false"/>
        </CGUIOptionPanel>
        <CGUIMessageBox message="midi page"/>
    </CGUITabbedPanel>)"));
    ASSERT_TRUE(tabs);
    tabs->SetBounds(10, 10, 220, 120);
    // Attach comes before the drawing, and is matched by the Detach at the end while the panel
    // still exists.
    tabs->Attach(nullptr);
    CGUIWarning warning;
    warning.SetMessage(u"HARDWARE DISCONNECTED");
    // The panel ends at y = 130 (10 + 120), so the warning at 140 does not overlap it.
    warning.MoveTo(10, 140);
    BeginWindowDrawing();
    tabs->Draw();
    warning.Draw();
    EndWindowDrawing();
    // Only the corner holding both widgets is compared, which keeps the stored picture small.
    platform::PlatformCanvas crop(240, 165);
    for (int y = 0; y < crop.Height(); ++y)
        for (int x = 0; x < crop.Width(); ++x)
            crop.PutPixel(x, y, canvas.GetPixel(x, y));
    ExpectGolden(crop, "panels.png");
    tabs->Detach(nullptr);
}

}  // namespace
