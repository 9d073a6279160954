// Scroll bars, scrolled windows and panels: thumb arithmetic, paging, arrow repeat on an injected
// clock, element stacking, panel geometry and drag auto-scroll, and a panel drawn against a golden PNG.

#include "tests/support/null_hooks.h"
#include "bus/polling_task.h"
#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/gui_hooks.h"
#include "gui/gui_panel.h"
#include "gui/gui_scroll_bar.h"
#include "gui/gui_scrolled_window.h"
#include "gui_golden.h"
#include "gui_test_support.h"

#include <memory>
#include <vector>

namespace {

// The pointer the widgets read, set by the test.
class PointerHooks : public CNullGUIHooks {
public:
    void GetMousePosition(int* x, int* y) override
    {
        *x = px;
        *y = py;
    }
    int px = 0, py = 0;
};

// A scrolled window whose content accepts drops where the test says.
class DropWindow : public CGUIScrolledWindow {
public:
    bool CanAcceptDrop(CGUIDragonDrop*, const GUIPoint*) override { return accepts; }
    bool accepts = true;
};

class ScrollTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gTaskList = new CTaskList;
        SetGUIHooks(&pointer);
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        delete gTaskList;
        gTaskList = nullptr;
        GuiTest::TearDown();
    }
    // A content of `length` pixels in a view of `view` pixels along the vertical axis, at the top.
    void Place(CGUIScrolledWindow& w, int length, int view, int width = 100)
    {
        w.SetBounds(10, 10, width, length);
        w.SetViewRect(CBigRect(10, 10, 10 + width, 10 + view));
        w.SetBounds(10, 10, width, length);
    }
    PointerHooks pointer;
};

TEST_F(ScrollTest, ThumbShowsTheVisiblePartOfTheContent)
{
    // Track 200: bounds 260 high less two 10-pixel ends and two 20-pixel arrows.
    CGUIScrollBar bar(CBigRect(0, 0, 12, 260), CGUIScrollBar::kVertical);
    EXPECT_EQ(bar.GetTrack().Height(), 200);
    CGUIScrolledWindow window;
    Place(window, 1000, 100);
    bar.SetTarget(&window);
    window.SetVerticalScrollBar(&bar);
    bar.UpdateThumb();
    EXPECT_EQ(bar.GetThumb().Height(), 20);
    EXPECT_EQ(bar.GetThumb().top, bar.GetTrack().top);
    bar.ScrollBy(0, -450);
    EXPECT_EQ(window.GetBounds().top, 10 - 450);
    EXPECT_EQ(bar.GetThumb().top - bar.GetTrack().top, 90);  // 450 x 180 / 900 + 0.5
    EXPECT_EQ(bar.GetThumb().left, 1);                       // inset by one pixel across
    EXPECT_EQ(bar.GetThumb().right, 11);

    // Scrolling past either end stops at it.
    bar.ScrollBy(0, -5000);
    EXPECT_EQ(window.GetBounds().bottom, window.GetViewRect().bottom);
    bar.ScrollBy(0, 5000);
    EXPECT_EQ(window.GetBounds().top, window.GetViewRect().top);

    // A content shorter than the view fills the track and is pinned to the view's start.
    window.SetBounds(10, -40, 100, 60);
    bar.UpdateFromContent();
    EXPECT_EQ(window.GetBounds().top, 10);
    EXPECT_EQ(bar.GetThumb().top, bar.GetTrack().top);
    EXPECT_EQ(bar.GetThumb().bottom, bar.GetTrack().bottom);
}

TEST_F(ScrollTest, TrackClickPagesByTheViewLessSixteen)
{
    CGUIScrollBar bar(CBigRect(110, 10, 122, 310), CGUIScrollBar::kVertical);
    CGUIScrolledWindow window;
    Place(window, 1000, 300);
    bar.SetTarget(&window);
    bar.UpdateThumb();
    const GUIPoint below{int16_t(bar.GetThumb().bottom + 40), 115};
    bar.MouseDown(&below, 0);
    EXPECT_TRUE(bar.IsPaging());
    EXPECT_EQ(window.GetBounds().top, 10 - 284);
    bar.MouseUp(&below, 0);
    EXPECT_EQ(CGUIScrollBar::GetRepeatTask(), nullptr);
    const GUIPoint above{int16_t(bar.GetThumb().top - 20), 115};
    bar.MouseDown(&above, 0);
    EXPECT_EQ(window.GetBounds().top, 10);
    bar.MouseUp(&above, 0);

    // A view shorter than 17 pixels never pages.
    CGUIScrolledWindow small;
    Place(small, 1000, 16);
    bar.SetTarget(&small);
    bar.UpdateThumb();
    bar.Page(false);
    EXPECT_EQ(small.GetBounds().top, 10);
}

TEST_F(ScrollTest, HeldArrowRepeatsFasterWithGrowingSteps)
{
    CGUIScrollBar bar(CBigRect(110, 10, 122, 310), CGUIScrollBar::kVertical);
    CGUIScrolledWindow window;
    Place(window, 100000, 300);
    bar.SetTarget(&window);
    bar.UpdateThumb();
    const CBigRect arrow = bar.GetEndArrowRect();
    const GUIPoint press{int16_t(arrow.top + 5), int16_t(arrow.left + 3)};
    pointer.px = press.h;
    pointer.py = press.v;
    bar.MouseDown(&press, 0);
    EXPECT_TRUE(bar.IsArrowPressed());
    EXPECT_EQ(window.GetBounds().top, 10 - 17);

    // Step the clock a millisecond at a time and note when the content moved and by how much.
    std::vector<std::pair<uint32_t, int>> moves;
    const uint32_t start = g_testNow;
    int top = window.GetBounds().top;
    for (int ms = 1; ms <= 1400; ++ms) {
        g_testNow = start + uint32_t(ms);
        gTaskList->RunDue();
        if (window.GetBounds().top != top) {
            moves.emplace_back(g_testNow - start, top - window.GetBounds().top);
            top = window.GetBounds().top;
        }
    }
    const std::vector<uint32_t> gaps = {501, 176, 151, 126, 101, 76, 51, 51};
    ASSERT_GE(moves.size(), gaps.size());
    uint32_t previous = 0;
    for (size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(moves[i].first - previous, gaps[i]) << "repeat " << i;
        EXPECT_EQ(moves[i].second, 18 + int(i)) << "repeat " << i;
        previous = moves[i].first;
    }

    // Leaving the arrow ends the repeat; the release clears the task.
    pointer.px = 0;
    g_testNow += 60;
    gTaskList->RunDue();
    EXPECT_FALSE(bar.IsArrowPressed());
    const int stopped = window.GetBounds().top;
    g_testNow += 500;
    gTaskList->RunDue();
    EXPECT_EQ(window.GetBounds().top, stopped);
    bar.MouseUp(&press, 0);
    EXPECT_EQ(CGUIScrollBar::GetRepeatTask(), nullptr);
}

TEST_F(ScrollTest, ThumbDragMovesTheContentInProportion)
{
    CGUIScrollBar bar(CBigRect(0, 0, 12, 260), CGUIScrollBar::kVertical);
    CGUIScrolledWindow window;
    Place(window, 1000, 100);
    bar.SetTarget(&window);
    bar.UpdateThumb();
    const GUIPoint press{int16_t(bar.GetThumb().top + 5), 6};
    bar.MouseDown(&press, 0);
    ASSERT_TRUE(bar.IsDragging());
    const GUIPoint to{int16_t(press.v + 90), 6};
    EXPECT_TRUE(bar.MouseDrag(&to));
    EXPECT_EQ(window.GetBounds().top, 10 - 450);  // 900 x 90 / 180
    EXPECT_EQ(bar.GetThumb().top - bar.GetTrack().top, 90);
    const GUIPoint far{int16_t(press.v + 1000), 6};
    bar.MouseDrag(&far);
    EXPECT_EQ(window.GetBounds().bottom, window.GetViewRect().bottom);
    bar.MouseUp(&far, 0);
    EXPECT_FALSE(bar.IsDragging());
}

TEST_F(ScrollTest, HorizontalRightGapIsKeptOnlyWhenAllowed)
{
    for (bool allow : {true, false}) {
        CGUIScrollBar bar(CBigRect(0, 200, 300, 212), CGUIScrollBar::kHorizontal);
        bar.SetAllowRightGap(allow);
        CGUIScrolledWindow window;
        window.SetViewRect(CBigRect(0, 0, 200, 100));
        window.SetBounds(-150, 0, 300, 100);  // right edge 150, left of the view's 200
        bar.SetTarget(&window);
        bar.UpdateFromContent();
        EXPECT_EQ(window.GetBounds().left, allow ? -150 : -100) << allow;
    }
}

TEST_F(ScrollTest, EnsureVisibleAndCentreMoveTheContent)
{
    CGUIScrollBar bar(CBigRect(110, 10, 122, 310), CGUIScrollBar::kVertical);
    CGUIScrolledWindow window;
    Place(window, 1000, 100);
    bar.SetTarget(&window);
    window.SetVerticalScrollBar(&bar);
    // Ranges are window coordinates along the axis.
    window.EnsureVisible(500, 520);  // below the view: its end meets the view's end
    EXPECT_EQ(window.GetBounds().top, 10 - (520 - 110));
    const int row = window.GetBounds().top + 100;  // a row 100 pixels into the content, above the view
    window.EnsureVisible(row, row + 20);           // its start meets the view's start
    EXPECT_EQ(window.GetBounds().top, 10 - 100);
    const int middle = window.GetBounds().top + 500;
    window.CenterVertically(middle, middle + 20);
    EXPECT_EQ(window.GetBounds().top, 60 - 510);
}

TEST_F(ScrollTest, WheelScrollsThroughTheBars)
{
    CGUIScrollBar vertical(CBigRect(110, 10, 122, 310), CGUIScrollBar::kVertical);
    CGUIScrollBar horizontal(CBigRect(0, 310, 110, 322), CGUIScrollBar::kHorizontal);
    CGUIScrolledWindow window;
    Place(window, 1000, 100, 400);
    window.SetViewRect(CBigRect(10, 10, 110, 110));
    vertical.SetTarget(&window);
    horizontal.SetTarget(&window);
    window.SetVerticalScrollBar(&vertical);
    window.SetHorizontalScrollBar(&horizontal);
    const GUIPoint p{50, 50};
    window.VerticalWheel(&p, -17);
    EXPECT_EQ(window.GetBounds().top, 10 - 17);
    window.HorizontalWheel(&p, 8);
    EXPECT_EQ(window.GetBounds().left, 10 - 8);
}

// A drag resting near an edge of the view shows more of the content on that side, 8 pixels at a time
// and never past the content's end; only an axis with a bar scrolls.
TEST_F(ScrollTest, DragNearAViewEdgeScrollsTowardThatEdge)
{
    const struct {
        int contentTop;  // the view runs from 10 to 110
        int16_t y;
        bool bar;
        int expectedTop;
    } cases[] = {
        {-90, 15, true, -82},     // near the top: the content comes down
        {-90, 105, true, -98},    // near the bottom: the content goes up
        {-90, 60, true, -90},     // the middle of the view: no scroll
        {6, 15, true, 10},        // 4 pixels above: only those 4
        {10, 15, true, 10},       // already at its start
        {-890, 105, true, -890},  // already at its end
        {-90, 15, false, -90},    // no vertical bar
    };
    for (const auto& c : cases) {
        CGUIScrollBar vertical(CBigRect(110, 10, 122, 110), CGUIScrollBar::kVertical);
        CGUIScrolledWindow window;
        Place(window, 1000, 100);
        window.SetBounds(10, c.contentTop, 100, 1000);
        if (c.bar) {
            vertical.SetTarget(&window);
            window.SetVerticalScrollBar(&vertical);
        }
        const GUIPoint p{c.y, 50};
        window.DragWithin(nullptr, &p);
        EXPECT_EQ(window.GetBounds().top, c.expectedTop) << c.contentTop << " at " << c.y;
        EXPECT_EQ(window.GetBounds().Height(), 1000);
    }
}

TEST_F(ScrollTest, ViewRectMovesTheContentWithIt)
{
    CGUIScrolledWindow window;
    Place(window, 1000, 100);
    window.SetBounds(10, -90, 100, 1000);  // scrolled by 100
    window.SetViewRect(CBigRect(10, 20, 110, 120));
    EXPECT_EQ(window.GetBounds().top, -80);
    EXPECT_EQ(window.GetBounds().Height(), 1000);
}

TEST_F(ScrollTest, ElementWindowStacksItsChildren)
{
    CGUIScrolledElementWindow window;
    window.SetBounds(0, 100, 200, 10);
    Swatch a(150, 20), b(150, 30), c(150, 40);
    Swatch wide(400, 10, true, false);
    window.AddChild(&a);
    window.AddChild(&b);
    window.AddChild(&c);
    EXPECT_EQ(a.GetBounds().top, 100);
    EXPECT_EQ(b.GetBounds().top, 121);
    EXPECT_EQ(c.GetBounds().top, 152);
    EXPECT_EQ(window.GetBounds().bottom, 193);
    window.SetMinimumHeight(300);
    window.SetSize(200, 10);
    EXPECT_EQ(window.GetBounds().bottom, 400);
    window.SetMinimumHeight(0);

    // A resizable child is narrowed to the window; a fixed one keeps its width.
    Swatch fixed(400, 10);
    window.AddChild(&wide);
    window.AddChild(&fixed);
    EXPECT_EQ(wide.GetBounds().Width(), 200);
    EXPECT_EQ(fixed.GetBounds().Width(), 400);
    window.RemoveChild(&wide);
    window.RemoveChild(&fixed);
    EXPECT_EQ(window.GetBounds().bottom, 193);
    for (Swatch* s : {&a, &b, &c})
        window.RemoveChild(s);
}

// Clean children do not make a scrolled or restacked window clean: what it showed moved.
TEST_F(ScrollTest, ElementWindowIsDirtyAfterItsChildrenMoved)
{
    CGUIScrollBar bar(CBigRect(100, 0, 112, 100), CGUIScrollBar::kVertical);
    CGUIScrolledElementWindow window;
    window.SetViewRect(CBigRect(0, 0, 100, 100));
    window.SetBounds(0, 0, 100, 10);
    bar.SetTarget(&window);
    window.SetVerticalScrollBar(&bar);
    Swatch a(100, 80), b(100, 80);
    window.AddChild(&a);
    window.AddChild(&b);
    auto clean = [&] {
        window.SetDirty(false);
        a.SetDirty(false);
        b.SetDirty(false);
        ASSERT_FALSE(window.IsDirty());
    };
    clean();
    bar.ScrollBy(0, -40);
    EXPECT_EQ(a.GetBounds().top, -40);
    EXPECT_TRUE(window.IsDirty()) << "scrolled";
    clean();
    window.RemoveChild(&b);
    EXPECT_TRUE(window.IsDirty()) << "a child went";
    window.RemoveChild(&a);
}

// A child that takes keyboard focus.
class Focusable : public Swatch {
public:
    Focusable() : Swatch(100, 40) {}
    void SetFocus(bool focus) override { focused = focus; }
    bool HasFocus() override { return focused; }
    bool focused = false;
};

TEST_F(ScrollTest, TabWrapsToTheFirstChildAndScrollsItIntoView)
{
    CGUIScrolledElementWindow window;
    window.SetViewRect(CBigRect(0, 0, 100, 100));
    window.SetBounds(0, 0, 100, 10);
    Focusable children[4];
    for (Focusable& f : children)
        window.AddChild(&f);
    // Scroll to the end and focus the last child.
    window.MoveTo(0, 100 - window.GetBounds().Height());
    children[3].focused = true;
    EXPECT_FALSE(window.KeyDown(48, 0, nullptr));
    EXPECT_FALSE(children[3].focused);
    EXPECT_TRUE(children[0].focused);
    EXPECT_EQ(children[0].GetBounds().top, 0);
    for (uint16_t key : {116, 121, 125, 126})
        EXPECT_TRUE(window.KeyDown(key, 0, nullptr)) << key;
    for (Focusable& f : children)
        window.RemoveChild(&f);
}

class PanelTest : public ScrollTest {};

TEST_F(PanelTest, GeometryFollowsTheBarsAndTheCornerMenu)
{
    CGUIPanel panel(CBigRect(0, 0, 200, 100));
    DropWindow content;
    content.SetBounds(0, 0, 180, 500);
    panel.SetContent(&content);
    const CBigRect view = content.GetViewRect();
    EXPECT_EQ(view.left, 1);
    EXPECT_EQ(view.top, 1);
    EXPECT_EQ(view.right, 200);
    EXPECT_EQ(view.bottom, 100);
    EXPECT_EQ(panel.GetLayoutWidth(), 24);
    EXPECT_EQ(panel.GetLayoutHeight(), 24);

    panel.EnableHorizontalScrollBar(false);  // never enabled: nothing changes
    EXPECT_EQ(panel.GetHorizontalScrollBar(), nullptr);

    Swatch menu(12, 15);
    panel.SetCornerMenu(&menu);
    panel.EnableVerticalScrollBar(true);
    panel.EnableHorizontalScrollBar(true);
    ExpectRect(panel.GetVerticalScrollBar(), 188, 15, 12, 100 - 15 - 12);
    ExpectRect(panel.GetHorizontalScrollBar(), 0, 88, 188, 12);
    EXPECT_EQ(content.GetViewRect().right, 188);
    EXPECT_EQ(content.GetViewRect().bottom, 88);
    EXPECT_EQ(content.GetVerticalScrollBar(), panel.GetVerticalScrollBar());
    EXPECT_EQ(panel.GetViewHeight(), 88);
    EXPECT_EQ(menu.GetBounds().left, 188);

    // A resize keeps the scroll offset and moves the bars.
    content.GetVerticalScrollBar()->ScrollBy(0, -100);
    panel.SetBounds(10, 10, 300, 200);
    EXPECT_EQ(content.GetBounds().top, 11 - 100);
    ExpectRect(panel.GetVerticalScrollBar(), 298, 25, 12, 200 - 15 - 12);
    panel.EnableVerticalScrollBar(false);
    EXPECT_EQ(content.GetVerticalScrollBar(), nullptr);
    EXPECT_EQ(content.GetViewRect().right, 310);
    panel.SetContent(nullptr);
}

TEST_F(PanelTest, DragRestingNearAnEdgeScrollsAfterTheDelay)
{
    CGUIPanel panel(CBigRect(0, 0, 200, 300));
    panel.EnableVerticalScrollBar(true);
    DropWindow content;
    content.SetBounds(0, 0, 180, 2000);
    panel.SetContent(&content);
    panel.SetVerticalAutoScrollSpeed(0.5);
    panel.SetAutoScrollDelay(400);
    content.GetVerticalScrollBar()->ScrollBy(0, -500);
    panel.Attach(nullptr);

    const GUIPoint point{int16_t(1 + 10), 50};  // 10 pixels inside the view's top edge
    pointer.px = point.h;
    pointer.py = point.v;
    panel.DragEnter(nullptr, &point);
    EXPECT_FALSE(panel.IsDragOverContent());
    panel.DragWithin(nullptr, &point);
    ASSERT_TRUE(panel.IsDragOverContent());
    const int startTop = content.GetBounds().top;  // after the window's own 8-pixel steps
    for (int ms = 0; ms <= 400; ms += 50) {
        g_testNow += 50;
        gTaskList->RunDue();
        if (ms < 350) {
            EXPECT_EQ(content.GetBounds().top, startTop) << ms;
        }
    }
    g_testNow += 10;
    gTaskList->RunDue();
    ASSERT_TRUE(panel.IsAutoScrolling());
    const int after = content.GetBounds().top;
    EXPECT_GT(after, startTop);
    g_testNow += 10;
    gTaskList->RunDue();
    EXPECT_EQ(content.GetBounds().top - after, 11);  // (32 - 10) x 0.5

    // Moving the pointer restarts the wait; leaving ends the drag.
    panel.DragLeave(nullptr, &point);
    EXPECT_FALSE(panel.IsAutoScrolling());
    const int left = content.GetBounds().top;
    g_testNow += 100;
    gTaskList->RunDue();
    EXPECT_EQ(content.GetBounds().top, left);

    // Content that refuses the drop never starts the task.
    content.accepts = false;
    panel.DragEnter(nullptr, &point);
    panel.DragWithin(nullptr, &point);
    EXPECT_FALSE(panel.IsDragOverContent());
    panel.Detach(nullptr);
    panel.SetContent(nullptr);
}

// An element window of coloured rows in a panel with both bars and a highlighted view.
TEST_F(PanelTest, PanelWithBarsMatchesTheGoldenPicture)
{
    SetToolkitColours();
    platform::PlatformCanvas canvas(240, 160);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    canvas.FillRect(canvas.Bounds(), 0x0B0C0E);
    CGUIPanel panel(CBigRect(10, 10, 230, 150));
    panel.EnableVerticalScrollBar(true);
    panel.EnableHorizontalScrollBar(true);
    CGUIScrolledElementWindow content;
    content.SetBackgroundColor(0x1B1E23);
    content.SetGap(2);
    std::vector<std::unique_ptr<Swatch>> rows;
    for (int i = 0; i < 12; ++i) {
        rows.push_back(std::make_unique<Swatch>(300, 18, i % 2 ? 0x2B3038u : 0x3C4450u));
        content.AddChild(rows.back().get());
    }
    content.SetBounds(11, 11, 300, 10);
    panel.SetContent(&content);
    panel.Attach(nullptr);
    panel.GetVerticalScrollBar()->ScrollBy(0, -60);
    panel.GetHorizontalScrollBar()->ScrollBy(-30, 0);
    content.SetHighlightFrame(true);
    BeginWindowDrawing();
    panel.Draw();
    EndWindowDrawing();
    ExpectGolden(canvas, "panel_scroll_bars.png");
    panel.Detach(nullptr);
    panel.SetContent(nullptr);
    for (auto& row : rows)
        content.RemoveChild(row.get());
    ShutdownPlatformLayer();
}

}  // namespace
