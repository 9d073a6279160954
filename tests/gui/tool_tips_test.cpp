// Tool tips: markup, columns, look-up by name, polling only while help is on, the box kept inside the
// screen, and hiding (with a redraw request) when the pointer leaves the widget.
#include "bus/app_message_ids.h"
#include "gui/layout_manager.h"
#include "gui/tool_tips.h"
#include "gui_test_support.h"

#include <memory>
#include <string>

namespace {

TEST(ToolTipData, MarkupBecomesPlainTextWithSpans)
{
    // Starts and lengths count characters of the plain text, after the tags are gone: "Press " is
    // 6 long, so the bold span starts at 6 and "Play" gives it length 4. The self-closing [t/]
    // leaves one tab behind.
    CToolTipData line(u"Press [b]Play[/b] to start[t/]now", false);
    EXPECT_EQ(line.GetText(), u"Press Play to start\tnow");
    ASSERT_EQ(line.GetBoldCount(), 1);
    EXPECT_EQ(line.GetBoldStarts()[0], 6);
    EXPECT_EQ(line.GetBoldLengths()[0], 4);
    EXPECT_EQ(line.GetItalicCount(), 0);

    // bold and italic hold the number of spans expected, not positions. The rows pin down what
    // counts as a tag: an unclosed [b] or a stray [/b] yields no span, and brackets with spaces
    // inside stay in the text.
    struct Case {
        const char16_t* markup;
        const char16_t* text;
        int bold, italic;
    } cases[] = {
        {u"[b]a[i]b[/i]c[/b]", u"abc", 1, 1},         // nested spans
        {u"[x]odd[/x] [y/]tags", u"odd tags", 0, 0},  // unknown pair and empty tag vanish
        {u"open [b]without end", u"open without end", 0, 0},
        {u"a [ b ] [/b]", u"a [ b ] [/b]", 0, 0},  // not tags
        {u"", u"", 0, 0},
    };
    for (const Case& c : cases) {
        CToolTipData d(c.markup, false);
        EXPECT_EQ(d.GetText(), c.text);
        EXPECT_EQ(d.GetBoldCount(), c.bold);
        EXPECT_EQ(d.GetItalicCount(), c.italic);
    }
    CToolTipData nested(u"[b]a[i]b[/i]c[/b]", false);
    // Within "abc" the italic span covers just the b at index 1, while the bold span runs over all
    // 3 characters, since the inner tags add nothing to its length.
    EXPECT_EQ(nested.GetItalicStarts()[0], 1);
    EXPECT_EQ(nested.GetBoldLengths()[0], 3);
}

TEST(ToolTipData, ColumnsSitAtTheTabStops)
{
    auto columns = CToolTipManager::SplitColumns(u"Shift|Ctrl");
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], (std::pair<int, std::u16string>{0, u"Shift"}));
    EXPECT_EQ(columns[1], (std::pair<int, std::u16string>{48, u"Ctrl"}));
    std::u16string many;
    for (int i = 0; i < 20; ++i)
        many += u"x|";
    columns = CToolTipManager::SplitColumns(many);
    ASSERT_EQ(columns.size(), 16u) << "at most 16 columns";
    // Columns are 48 apart, so the sixteenth starts at 15 * 48 = 720. The input has 20 separators,
    // enough to go past the limit.
    EXPECT_EQ(columns.back().first, 720);
}

// A manager whose pointer and widget under it the test sets.
class TestToolTips : public CToolTipManager {
public:
    bool ReadPointer(int* x, int* y) override
    {
        *x = px;
        *y = py;
        return true;
    }
    // The coordinates are ignored, so px/py and under change independently: a test that moves the
    // pointer onto another widget has to set both. Null means there is no widget under the
    // pointer.
    CGUIElement* ElementAt(int, int) override { return under; }
    int px = 0, py = 0;
    CGUIElement* under = nullptr;
};

class ToolTipTest : public GuiTest {};

TEST_F(ToolTipTest, NamesAreFoundIgnoringCaseWithTheBuiltInFallbacks)
{
    TestToolTips tips;
    // The two fallbacks differ: a manager without any tips answers "Default", as does a null name,
    // while an unknown name among loaded tips answers "No Help Available".
    EXPECT_EQ(tips.FindToolTip(u"Track list")->GetName(), u"Default") << "no help file read";
    auto tip = std::make_unique<CToolTipInfo>(u"Track list");
    tip->AddLine(u"The songs of the crate", false);
    tips.AddToolTip(std::move(tip));
    EXPECT_EQ(tips.FindToolTip(u"TRACK LIST")->GetLineText(0), u"The songs of the crate");
    EXPECT_EQ(tips.FindToolTip(u"Crate list")->GetName(), u"No Help Available");
    EXPECT_EQ(tips.FindToolTip(nullptr)->GetName(), u"Default");
    // An index without a line reads as empty text with a height of 16, so a caller gets usable
    // values instead of a failure.
    EXPECT_EQ(tips.FindToolTip(u"Crate list")->GetLineText(5), u"");
    EXPECT_EQ(tips.FindToolTip(u"Crate list")->GetLineHeight(5), 16);
}

TEST_F(ToolTipTest, ElementTakesItsToolTipByName)
{
    TestToolTips tips;
    auto tip = std::make_unique<CToolTipInfo>(u"Knob");
    // The raw pointer is taken before the move, because ownership passes to the manager and the
    // test still compares against this object.
    CToolTipInfo* knob = tip.get();
    tips.AddToolTip(std::move(tip));
    // SetToolTip takes just a name, so the look-up goes through the global manager. The guard is
    // declared after tips and is therefore destroyed first, which puts the old manager back before
    // this one dies, even when an ASSERT leaves the test early.
    struct Installed {
        explicit Installed(CToolTipManager* m) : saved(gToolTipManager) { gToolTipManager = m; }
        ~Installed() { gToolTipManager = saved; }
        CToolTipManager* saved;
    } installed(&tips);
    Swatch element(10, 10);
    EXPECT_EQ(element.SetToolTip(u"knob"), knob);
    EXPECT_EQ(element.GetToolTip(), knob);
    EXPECT_EQ(element.SetToolTip(nullptr), nullptr) << "a null name stores nothing";
    EXPECT_EQ(element.GetToolTip(), knob);
    CToolTipInfo* fallback = element.SetToolTip(u"Unknown widget");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetName(), u"No Help Available");
    EXPECT_EQ(element.GetToolTip(), fallback);
}

TEST_F(ToolTipTest, PollsOnlyWithHelpOnAndKeepsTheBoxOnTheScreen)
{
    Watch(kRedrawGUI);
    TestToolTips tips;
    auto info = std::make_unique<CToolTipInfo>(u"Knob");
    info->AddLine(u"Turn it", false);
    CToolTipInfo* knobTip = info.get();
    tips.AddToolTip(std::move(info));
    Swatch withTip(10, 10), without(10, 10);
    // The tip is attached directly, without a look-up by name, so this test does not install its
    // manager globally.
    withTip.SetToolTipInfo(knobTip);
    const CBigRect screen(0, 0, 400, 300);
    tips.SetScreenBounds(&screen);

    EXPECT_LT(tips.GetPriority(5000), 0.0f) << "help off: never polled";
    tips.under = &withTip;
    // The pointer is 20 pixels from the right edge and 10 from the bottom, so a box 316 wide
    // cannot fit beside it and has to move.
    tips.px = 380;
    tips.py = 290;
    EXPECT_FALSE(tips.ShowToolTip(tips.px, tips.py)) << "help off: no box";

    tips.SetActive(true);
    g_testNow = 10000;
    tips.Run();
    // The last poll was at 10000: 50 ms later the task still rests, 150 ms later it is due.
    EXPECT_LT(tips.GetPriority(10050), 0.0f);
    EXPECT_GT(tips.GetPriority(10150), 0.0f) << "about ten polls a second";
    ASSERT_TRUE(tips.IsShowing());
    const CBigRect box = tips.GetBox();
    // The text is 300 wide and the box adds 16 in total, so with its right edge at 400 the box
    // starts at 84.
    EXPECT_EQ(box.Width(), 300 + 16);
    EXPECT_EQ(box.right, 400) << "moved left to meet the right edge";
    EXPECT_EQ(box.bottom, 300) << "moved up to meet the bottom";
    EXPECT_EQ(box.Height(), knobTip->GetSize().Height() + 16);
    EXPECT_EQ(knobTip->GetMeasured(), 300) << "measured once, at its width";

    // The pointer moves onto a widget without a tool tip: the box goes and the window redraws.
    tips.under = &without;
    // The position has to change along with the widget, or the next poll would not look.
    tips.px = 100;
    tips.Run();
    EXPECT_FALSE(tips.IsShowing());
    DeliverFrame();
    EXPECT_EQ(log.Count(kRedrawGUI), 1);
    // A pointer standing still is not looked at again.
    tips.under = &withTip;
    // px is still 100 from the previous poll, so the tip now under the pointer goes unnoticed.
    tips.Run();
    EXPECT_FALSE(tips.IsShowing());
    tips.SetActive(false);
    tips.SetActive(true);
    tips.Run();
    EXPECT_TRUE(tips.IsShowing()) << "turning help on looks again";
    // Turning help off hides the box at once, with no Run in between.
    tips.SetActive(false);
    EXPECT_FALSE(tips.IsShowing());
}

TEST_F(ToolTipTest, ABoxStaysInsideTheWindowAfterTheWindowShrinks)
{
    TestToolTips tips;
    auto info = std::make_unique<CToolTipInfo>(u"Pitch Range B");
    info->AddLine(u"Sets the pitch range of deck B", false);
    CToolTipInfo* tip = info.get();
    tips.AddToolTip(std::move(info));
    struct Installed {
        explicit Installed(CToolTipManager* m) : saved(gToolTipManager) { gToolTipManager = m; }
        ~Installed() { gToolTipManager = saved; }
        CToolTipManager* saved;
    } installed(&tips);
    Swatch pitchRange(10, 10);
    pitchRange.SetToolTipInfo(tip);
    // SetScreenBounds is not called in this test: the window's size has to reach the tool tips by
    // way of the layout.
    CGUILayoutManager layout(CBigRect(0, 0, 1920, 1080));
    // The window shrinks the way a resize reaches the layout.
    layout.SetWindowRect(CBigRect(0, 0, 1440, 810));
    tips.SetActive(true);
    tips.under = &pitchRange;
    // The pointer is 10 pixels from both new edges. In the old 1920 wide window a 316 wide box
    // would still fit here (1430 + 316 = 1746), so a stale size would show up as a different right
    // edge.
    tips.px = 1430;
    tips.py = 800;
    tips.Run();
    ASSERT_TRUE(tips.IsShowing());
    EXPECT_EQ(tips.GetBox().right, 1440) << "moved left to meet the window's new right edge";
    EXPECT_EQ(tips.GetBox().bottom, 810);
    tips.SetActive(false);
}

// The redraw a closing box asks for repaints the window and changes nothing else: horizontal waveforms
// stay horizontal however often a tool tip comes and goes.
TEST_F(ToolTipTest, AClosingBoxLeavesTheWaveformOrientationAlone)
{
    TestToolTips tips;
    auto info = std::make_unique<CToolTipInfo>(u"Knob");
    info->AddLine(u"Turn it", false);
    Swatch withTip(10, 10), without(10, 10);
    // This has to come before the move below, after which info no longer owns the tip.
    withTip.SetToolTipInfo(info.get());
    tips.AddToolTip(std::move(info));
    CGUILayoutManager layout(CBigRect(0, 0, 400, 300));
    SendAppMessage(kGUIHorizontalWaveforms, 1, nullptr);
    // The layout must really be horizontal first, otherwise the check at the end would prove
    // nothing.
    ASSERT_TRUE(layout.IsHorizontalWaveforms());
    // Watching starts after the setup message, so whatever the switch to horizontal sent is not
    // counted.
    Watch(kHorizontalWaveforms);
    tips.SetActive(true);
    tips.under = &withTip;
    tips.px = 50;
    tips.Run();
    ASSERT_TRUE(tips.IsShowing());
    tips.under = &without;
    tips.px = 60;
    tips.Run();
    ASSERT_FALSE(tips.IsShowing());
    // Delivering the frame lets the layout react to the redraw request. Both the state and the
    // message count are checked afterwards, so a flip that was later undone would still be noticed
    // by its message.
    DeliverFrame();
    EXPECT_TRUE(layout.IsHorizontalWaveforms());
    EXPECT_EQ(log.Count(kHorizontalWaveforms), 0);
    tips.SetActive(false);
}

}  // namespace
