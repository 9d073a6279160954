// The old scroll bar: offsets, paging, wheel limits, thumb drags and auto-paging, the content moved
// by the offset, and a golden picture.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_old_scroll_bar.h"
#include "toolkit3_hooks.h"
#include "toolkit3_support.h"

namespace {

// Fixture that installs pointer hooks for the length of a test, so a test can say where the mouse
// is without a real one. They are removed again before the base class tears down.
class OldScrollBarTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        SetGUIHooks(&hooks);
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        GuiTest::TearDown();
    }
    PointerHooks hooks;
};

TEST_F(OldScrollBarTest, ShortContentKeepsOffsetZeroAndAFullThumb)
{
    CGUIOldScrollBar bar(CBigRect(0, 0, 112, 200), 0);
    Swatch content(100, 120);
    bar.SetContent(&content);
    // The content is 120 high in a view of 200, so there is nothing to scroll and 50 becomes 0.
    bar.SetOffset(50);
    EXPECT_EQ(bar.GetOffset(), 0);
    EXPECT_EQ(bar.GetThumb().top, bar.GetTrack().top);
    EXPECT_EQ(bar.GetThumb().bottom, bar.GetTrack().bottom);
    EXPECT_EQ(bar.GetBounds().right, 112);  // content width + the 12-pixel track
}

TEST_F(OldScrollBarTest, PagingWheelAndKeysMoveTheContent)
{
    CGUIOldScrollBar bar(CBigRect(0, 0, 112, 200), 0);
    Swatch content(100, 1000);
    bar.SetContent(&content);
    GUIPoint p{100, 50};
    EXPECT_TRUE(bar.VerticalWheel(&p, -2000));  // several screens: three quarters of the view
    // Three quarters of the 200-pixel view is 150, however large the wheel step. The content moves
    // up by the same amount.
    EXPECT_EQ(bar.GetOffset(), 150);
    EXPECT_EQ(content.GetBounds().top, -150);
    EXPECT_TRUE(bar.KeyDown(121, 0, nullptr));  // page down: view - 16
    // 150 + (200 - 16) = 334, and key 116 takes the same 184 off again.
    EXPECT_EQ(bar.GetOffset(), 334);
    EXPECT_TRUE(bar.KeyDown(116, 0, nullptr));
    EXPECT_EQ(bar.GetOffset(), 150);
    EXPECT_FALSE(bar.KeyDown(36, 0, nullptr));
    bar.SetOffset(5000);
    // The largest offset is content minus view: 1000 - 200 = 800.
    EXPECT_EQ(bar.GetOffset(), 800);
    bar.EnsureVisible(100, 130);
    // Coming from 800, the range lies above the view, so the offset moves back to its top edge.
    EXPECT_EQ(bar.GetOffset(), 100);

    CGUIOldScrollBar small(CBigRect(0, 0, 112, 16), 0);
    Swatch tall(100, 200);
    small.SetContent(&tall);
    small.Page(false);
    EXPECT_EQ(small.GetOffset(), 16);  // a view of 16 or less pages by the whole view

    CGUIOldScrollBar inactive(CBigRect(0, 0, 112, 200), 1);
    inactive.SetContent(&tall);
    EXPECT_FALSE(inactive.VerticalWheel(&p, -50));
    inactive.Page(false);
    EXPECT_EQ(inactive.GetOffset(), 0);
}

TEST_F(OldScrollBarTest, ThumbDragsTrackPagesAndClicksReachTheContent)
{
    CGUIOldScrollBar bar(CBigRect(0, 0, 112, 200), 0);
    Swatch content(100, 800);
    bar.SetContent(&content);
    // Kept as a copy, since the drag moves the thumb and later points still need its original
    // column.
    const CBigRect thumb = bar.GetThumb();
    GUIPoint onThumb{int16_t(thumb.top + 5), int16_t(thumb.left + 6)};
    bar.MouseDown(&onThumb, 0);
    ASSERT_TRUE(bar.IsDraggingThumb());
    GUIPoint down{int16_t(onThumb.v + 45), onThumb.h};
    EXPECT_TRUE(bar.MouseDrag(&down));
    bar.MouseUp(&down, 0);
    // 45 of 135 pixels of travel: a third of 600.
    EXPECT_NEAR(bar.GetOffset(), 200, 1);
    EXPECT_EQ(content.GetBounds().top, -bar.GetOffset());

    // The thumb now sits about 45 pixels down, so 180 is in the track below it.
    GUIPoint inTrack{180, int16_t(thumb.left + 6)};
    bar.MouseDown(&inTrack, 0);
    EXPECT_TRUE(bar.IsPaging());
    const int afterOnePage = bar.GetOffset();
    // The polling message carries no position, so the pointer has to be placed through the hooks
    // first.
    hooks.MoveTo(inTrack.h, inTrack.v);
    bar.Receive(kPollingTask, 0, &bar);  // still below the thumb: pages again
    EXPECT_GT(bar.GetOffset(), afterOnePage);
    bar.MouseUp(&inTrack, 0);

    GUIPoint onContent{50, 20};
    EXPECT_TRUE(bar.MouseDown(&onContent, 0));
    // Exactly one click: the presses on thumb and track were not passed on to the content.
    EXPECT_EQ(content.downs, 1);
}

TEST_F(OldScrollBarTest, BarDrawsLikeTheGoldenPicture)
{
    platform::PlatformCanvas canvas(140, 120);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SetColor(CColorManager::GetColorName(66), u"3C424C");
    CColorManager::SetColor(CColorManager::GetColorName(67), u"1B1E23");
    CColorManager::SetColor(CColorManager::GetColorName(68), u"6B7380");
    FillRectWithColour(CBigRect(0, 0, 140, 120), 0x141619);
    CGUIOldScrollBar bar(CBigRect(8, 8, 120, 112), 0);
    Swatch content(100, 300, 0x22262C);
    // Placed at the bar's top left corner before being attached; the offset of 60 then shifts it
    // up from there.
    content.MoveTo(8, 8);
    bar.SetContent(&content);
    bar.SetOffset(60);
    content.Draw();
    bar.Draw();
    // A bar without content has to draw as well; it is just as wide as the 12-pixel track.
    CGUIOldScrollBar empty(CBigRect(124, 8, 136, 112), 0);
    empty.Draw();
    ExpectMatchesGolden(canvas, "old_scroll_bar.png");
    // This test started the layer itself, so it also ends it, before the local canvas is
    // destroyed.
    ShutdownPlatformLayer();
}

}  // namespace
