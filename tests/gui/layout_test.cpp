// Layout passes of the flow, grid, array and vertical flow containers, groups switched by ACTION
// bindings, the deferred relayout and the timed slide.

#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_progress_bar.h"
#include "gui/layout_manager.h"
#include "platform/canvas.h"
#include "gui_test_support.h"

namespace {

class LayoutTest : public GuiTest {};

// A flow that counts its layout passes.
class CountingFlow : public CGUIHorizontalFlowContainer {
public:
    void SetSize(int32_t w, int32_t h) override
    {
        ++passes;
        CGUIHorizontalFlowContainer::SetSize(w, h);
    }
    int passes = 0;
};

TEST_F(LayoutTest, HorizontalFlowMeasuresAndPlacesFixedChildren)
{
    auto* flow = new CGUIHorizontalFlowContainer();
    flow->SetHPad(2);
    flow->SetHGap(5);
    Swatch *a = new Swatch(10, 8), *b = new Swatch(20, 12), *c = new Swatch(30, 4);
    flow->AddChild(a);
    flow->AddChild(b);
    flow->AddChild(c);
    EXPECT_EQ(flow->GetLayoutWidth(), 2 + 10 + 5 + 20 + 5 + 30 + 2);
    EXPECT_EQ(flow->GetLayoutHeight(), 12);
    flow->SetBounds(100, 50, 74, 12);
    ExpectRect(a, 102, 50, 10, 8);
    ExpectRect(b, 117, 50, 20, 12);
    ExpectRect(c, 142, 50, 30, 4);

    // Spread: the first starts at left + hpad, the last ends at right - hpad, even gaps between.
    flow->SetHAlign(3);
    flow->SetBounds(100, 50, 100, 12);
    EXPECT_EQ(a->GetBounds().left, 102);
    EXPECT_EQ(c->GetBounds().right, 198);
    EXPECT_EQ(b->GetBounds().left - a->GetBounds().right, c->GetBounds().left - b->GetBounds().right);
    delete flow;
}

TEST_F(LayoutTest, SpreadSharesSparePixelsBetweenResizableChildren)
{
    auto* flow = new CGUIHorizontalFlowContainer(3, 0);
    Swatch *a = new Swatch(20, 10, true, false), *b = new Swatch(20, 10, true, false);
    flow->AddChild(a);
    flow->AddChild(b);
    flow->SetBounds(10, 10, 51, 10);  // 11 spare pixels: 5.5 each
    ExpectRect(a, 10, 10, 26, 10);    // 20 + 5 + 1 for the fraction
    ExpectRect(b, 36, 10, 25, 10);    // fills up to right - hpad
    EXPECT_EQ(b->GetBounds().right, 61);
    delete flow;
}

TEST_F(LayoutTest, RightAlignedFlowRunsFromTheRightEdge)
{
    auto* flow = new CGUIHorizontalFlowContainer(1, 1);
    flow->SetPadding(3, 2);
    flow->SetHGap(4);
    Swatch *a = new Swatch(10, 6), *b = new Swatch(20, 6);
    flow->AddChild(a);
    flow->AddChild(b);
    flow->SetBounds(0, 0, 100, 20);
    ExpectRect(b, 77, 12, 20, 6);  // the last child sits at the right edge, on the bottom pad
    ExpectRect(a, 63, 12, 10, 6);
    delete flow;
}

TEST_F(LayoutTest, GridEmptyColumnsTakeTheLastFilledWidth)
{
    auto* grid = new CGUIGridContainer(0, 0, 1, 3);
    grid->SetResizable(false);
    grid->AddChild(new Swatch(10, 5));
    grid->AddChild(new Swatch(20, 7));
    EXPECT_EQ(grid->GetLayoutWidth(), 10 + 20 + 20);
    EXPECT_EQ(grid->GetLayoutHeight(), 7);
    delete grid;
}

TEST_F(LayoutTest, GridPlacesRowsAndColumnsAndIgnoresSurplusChildren)
{
    Attrs attrs{{u"rows", u"0"}, {u"cols", u"0"}};
    auto* clamped = new CGUIGridContainer(attrs.count(), attrs.names.data(), attrs.values.data());
    EXPECT_EQ(clamped->GetRows(), 1);
    EXPECT_EQ(clamped->GetCols(), 1);
    Swatch *first = new Swatch(10, 10), *surplus = new Swatch(30, 30);
    surplus->MoveTo(500, 500);
    clamped->AddChild(first);
    clamped->AddChild(surplus);
    clamped->SetBounds(0, 0, 10, 10);
    EXPECT_EQ(clamped->GetItemCount(), 1);
    EXPECT_EQ(clamped->GetLayoutWidth(), 10);
    ExpectRect(surplus, 500, 500, 30, 30);  // untouched
    delete clamped;

    auto* grid = new CGUIGridContainer(0, 0, 2, 2);
    grid->SetGaps(3, 2);
    Swatch* cells[4] = {new Swatch(10, 5), new Swatch(20, 6), new Swatch(15, 8), new Swatch(5, 4)};
    for (Swatch* s : cells)
        grid->AddChild(s);
    grid->SetGridAlign(0, 0);
    grid->SetBounds(100, 200, 38, 16);
    ExpectRect(cells[0], 100, 200, 10, 5);
    ExpectRect(cells[1], 118, 200, 20, 6);  // column 0 is 15 wide, then the gap
    ExpectRect(cells[2], 100, 208, 15, 8);  // row 0 is 6 high, then the gap
    ExpectRect(cells[3], 118, 208, 5, 4);
    delete grid;
}

TEST_F(LayoutTest, ArraySelectPressesOneChildByFraction)
{
    auto* array = new CGUIHorizontalArrayContainer();
    Swatch* s[4];
    for (auto& child : s)
        array->AddChild(child = new Swatch(10, 10));
    array->GetLayoutWidth();  // measures: four items
    const struct {
        float value;
        int pressed;  // -1: none
    } cases[] = {{0.5f, 2}, {0.0f, 0}, {0.99f, 3}, {1.0f, -1}};
    for (const auto& c : cases) {
        array->SelectFraction(c.value);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(s[i]->pressed, i == c.pressed) << c.value << " child " << i;
    }
    array->SelectFraction(0.25f);
    array->DeselectAll();
    for (Swatch* child : s)
        EXPECT_FALSE(child->pressed);
    delete array;
}

TEST_F(LayoutTest, VerticalFlowSpreadAndEndAlignment)
{
    auto* column = new CGUIVerticalFlowContainer(0, 3);
    Swatch* s[3];
    for (auto& child : s)
        column->AddChild(child = new Swatch(10, 20));
    column->SetBounds(0, 0, 40, 100);
    EXPECT_EQ(s[0]->GetBounds().top, 0);
    EXPECT_EQ(s[1]->GetBounds().top, 33);
    EXPECT_EQ(s[2]->GetBounds().top, 80);

    // End alignment stacks upward from the bottom pad, the last child lowest.
    column->SetVAlign(1);
    column->SetPadding(0, 5);
    column->SetVGap(2);
    column->SetBounds(0, 0, 40, 100);
    EXPECT_EQ(s[2]->GetBounds().bottom, 95);
    EXPECT_EQ(s[1]->GetBounds().bottom, 73);
    EXPECT_EQ(s[0]->GetBounds().bottom, 51);
    delete column;

    // A single fixed child in spread alignment is centred.
    auto* single = new CGUIVerticalFlowContainer(0, 3);
    Swatch* only = new Swatch(10, 20);
    single->AddChild(only);
    single->SetBounds(0, 0, 40, 100);
    EXPECT_EQ(only->GetBounds().top, 40);
    delete single;
}

TEST_F(LayoutTest, VerticalFlowKeepsTheLargestGroupsHeightUnlessShrinkwrapped)
{
    for (bool shrinkwrap : {false, true}) {
        auto* column = new CGUIVerticalFlowContainer();
        column->SetShrinkwrap(shrinkwrap);
        const char16_t* names[] = {u"id"};
        const char16_t* small[] = {u"kShowRecordPanel"};
        const char16_t* large[] = {u"kShowEffectPanel"};
        column->BeginChildElement(u"ACTION", 1, names, small);
        column->AddChild(new Swatch(10, 40));
        column->EndChildElement(u"ACTION");
        column->BeginChildElement(u"ACTION", 1, names, large);
        column->AddChild(new Swatch(10, 80));
        column->EndChildElement(u"ACTION");
        column->ShowGroup(0);
        EXPECT_EQ(column->GetLayoutHeight(), shrinkwrap ? 40 : 80);
        delete column;
    }
}

TEST_F(LayoutTest, PaddingIncludesTheBorderWidthInEitherOrder)
{
    Attrs padThenBorder{{u"hpad", u"4"}, {u"borderwidth", u"2"}};
    Attrs borderThenPad{{u"borderwidth", u"2"}, {u"hpad", u"4"}};
    for (Attrs* attrs : {&padThenBorder, &borderThenPad}) {
        CGUIHorizontalFlowContainer flow(attrs->count(), attrs->names.data(), attrs->values.data());
        EXPECT_EQ(flow.GetHPad(), 6);
        flow.SetBorder(0, 3);
        EXPECT_EQ(flow.GetHPad(), 7);
    }
}

TEST_F(LayoutTest, GradientListsGetEvenStopsAndSpacingReplacesThem)
{
    Attrs three{{u"gradient", u"FF0000,00FF00,0000FF"}};
    CGUIHorizontalFlowContainer a(three.count(), three.names.data(), three.values.data());
    EXPECT_EQ(a.GetGradient().count, 3);
    EXPECT_EQ(a.GetGradient().positions[1], 50);
    EXPECT_EQ(a.GetGradient().positions[2], 100);
    Attrs five{{u"gradient", u"1,2,3,4,5"}, {u"gradient_spacing", u"0,10,100"}};
    CGUIHorizontalFlowContainer b(five.count(), five.names.data(), five.values.data());
    EXPECT_EQ(b.GetGradient().positions[1], 10);
    EXPECT_EQ(b.GetGradient().positions[2], 100);
    EXPECT_EQ(b.GetGradient().positions[3], 75);
    // More colours than the record holds are cut at ten.
    Attrs twelve{{u"gradient", u"1,2,3,4,5,6,7,8,9,A,B,C"}, {u"gradient_spacing", u"0,1,2,3,4,5,6,7,8,9,10,11"}};
    CGUIHorizontalFlowContainer c(twelve.count(), twelve.names.data(), twelve.values.data());
    EXPECT_EQ(c.GetGradient().count, 10);
    EXPECT_EQ(c.GetGradient().colours[9], 0xA);
}

TEST_F(LayoutTest, NamedColoursFollowAProfileChange)
{
    Attrs named{{u"background", u"kRGBPanelBackground"}, {u"border", u"kRGBPanelBorder"}, {u"borderwidth", u"1"}};
    Attrs literal{{u"background", u"303030"}};
    CGUIHorizontalFlowContainer a(named.count(), named.names.data(), named.values.data());
    CGUIHorizontalFlowContainer b(literal.count(), literal.names.data(), literal.values.data());
    EXPECT_EQ(a.GetBackgroundColour(), 0u);  // profile 1 has no built-in panel colour
    CColorManager::SetColor(u"kRGBPanelBackground", u"123456");
    CColorManager::SetProfile(0);
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(a.GetBackgroundColour(), 0x292929u);
    CColorManager::SetProfile(1);
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(a.GetBackgroundColour(), 0x123456u);
    EXPECT_EQ(b.GetBackgroundColour(), 0x303030u);
}

TEST_F(LayoutTest, FixedSizeContainersOnlyGrowWhileAttached)
{
    // Detached with a size: measuring does not resize it.
    auto* flow = new CGUIHorizontalFlowContainer();
    flow->SetResizable(false);
    flow->SetBounds(0, 0, 10, 10);
    flow->AddChild(new Swatch(30, 5));
    EXPECT_EQ(flow->GetLayoutWidth(), 30);
    EXPECT_EQ(flow->GetBounds().Width(), 10);
    delete flow;

    // Attached: a vertical flow grows for a new child and keeps its size when one goes.
    auto* column = new CGUIVerticalFlowContainer();
    column->SetResizable(false);
    column->SetBounds(5, 5, 40, 10);
    column->Attach(nullptr);
    Swatch* tall = new Swatch(20, 30);
    column->AddChild(tall);
    column->Measure();
    EXPECT_EQ(column->GetBounds().Height(), 30);
    column->RemoveChild(tall);
    delete tall;
    column->Measure();
    EXPECT_EQ(column->GetBounds().Height(), 30);
    delete column;
}

TEST_F(LayoutTest, MovingAResizableContainerShiftsItsChildren)
{
    auto* row = new CountingFlow();
    Swatch* s = new Swatch(10, 10);
    row->AddChild(s);
    row->SetBounds(0, 0, 50, 20);
    const int passes = row->passes;
    row->MoveTo(100, 40);
    EXPECT_EQ(row->passes, passes);  // no layout pass
    ExpectRect(s, 100, 40, 10, 10);
    delete row;
}

TEST_F(LayoutTest, AlignmentWords)
{
    const struct {
        const char16_t* word;
        int code;
    } cases[] = {{u"LEFT", 0}, {u"TOP", 0}, {u"RIGHT", 1}, {u"BOTTOM", 1}, {u"CENTER", 2}, {u"center", 3}, {u"", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(AlignmentFromWord(c.word), c.code);
}

TEST_F(LayoutTest, RequestLayoutPostsOneMessagePerFrame)
{
    Watch(kChildHasChanged);
    auto* root = new CGUIVerticalFlowContainer();
    auto* row = new CountingFlow();
    Swatch* swatch = new Swatch(30, 10);
    row->AddChild(swatch);
    root->AddChild(row);
    root->SetBounds(10, 10, 200, 100);
    root->Attach(nullptr);

    row->RequestLayout(true);
    swatch->RequestLayout(true);                // reaches the same container through the parent
    EXPECT_EQ(log.Count(kChildHasChanged), 0);  // nothing until the frame delivers
    const int before = row->passes;
    DeliverFrame();
    EXPECT_EQ(log.Count(kChildHasChanged), 1);
    EXPECT_GT(row->passes, before);
    EXPECT_FALSE(row->IsRelayoutPosted());

    // A parent's pass between the post and the delivery makes the delivery skip the relayout.
    row->RequestLayout(true);
    root->Relayout(true);
    const int afterParent = row->passes;
    DeliverFrame();
    EXPECT_EQ(log.Count(kChildHasChanged), 2);
    EXPECT_EQ(row->passes, afterParent);
    delete root;
}

TEST_F(LayoutTest, ActionGroupsFollowTheirMessagesAndValueZeroShowsTheDefault)
{
    auto* panel = new CGUIVerticalFlowContainer();
    const char16_t* names[] = {u"id"};
    const char16_t* record[] = {u"kShowRecordPanel, kShowEffectPanel"};
    const char16_t* fallback[] = {u"kDefaultAction"};
    Swatch *a = new Swatch(10, 10), *b = new Swatch(10, 20);
    panel->BeginChildElement(u"ACTION", 1, names, record);
    panel->AddChild(a);
    panel->EndChildElement(u"ACTION");
    panel->BeginChildElement(u"ACTION", 1, names, fallback);
    panel->AddChild(b);
    panel->EndChildElement(u"ACTION");
    EXPECT_EQ(panel->GetGroupCount(), 2);
    EXPECT_EQ(panel->GetCurrentGroup(), 1);

    SendAppMessage(kShowEffectPanel, 1, nullptr);
    EXPECT_EQ(panel->GetCurrentGroup(), 0);
    EXPECT_TRUE(panel->ContainsChild(a));
    EXPECT_EQ(panel->GetCurrentActionMessage(), kShowRecordPanel);
    SendAppMessage(kShowRecordPanel, 0, nullptr);
    EXPECT_EQ(panel->GetCurrentGroup(), 1);
    EXPECT_TRUE(panel->ContainsChild(b));
    EXPECT_EQ(panel->GetCurrentActionMessage(), kDefaultAction);
    delete panel;

    // Without a default group, value 0 changes nothing.
    auto* plain = new CGUIVerticalFlowContainer();
    plain->BeginChildElement(u"ACTION", 1, names, record);
    plain->AddChild(new Swatch(5, 5));
    plain->EndChildElement(u"ACTION");
    SendAppMessage(kShowRecordPanel, 0, nullptr);
    EXPECT_EQ(plain->GetCurrentGroup(), 0);
    delete plain;
}

TEST_F(LayoutTest, ShowingAGroupOfAnAttachedContainerReattachesTheNewChildrenAfterTheFrame)
{
    auto* panel = new CGUIVerticalFlowContainer();
    const char16_t* names[] = {u"id"};
    const char16_t* one[] = {u"kShowRecordPanel"};
    const char16_t* two[] = {u"kShowEffectPanel"};
    Swatch *a = new Swatch(10, 10), *b = new Swatch(10, 20);
    panel->BeginChildElement(u"ACTION", 1, names, one);
    panel->AddChild(a);
    panel->EndChildElement(u"ACTION");
    panel->BeginChildElement(u"ACTION", 1, names, two);
    panel->AddChild(b);
    panel->EndChildElement(u"ACTION");
    panel->SetBounds(5, 5, 50, 50);
    panel->Attach(nullptr);
    EXPECT_TRUE(b->IsAttached());
    SendAppMessage(kShowRecordPanel, 1, nullptr);
    EXPECT_FALSE(b->IsAttached());
    DeliverFrame();
    EXPECT_TRUE(a->IsAttached());
    EXPECT_TRUE(panel->IsAttached());
    delete panel;
}

TEST_F(LayoutTest, SlideEndsOneHundredMillisecondsAfterItStartsAtAnyFrameRate)
{
    for (int frame : {1, 7, 16, 33, 45, 120}) {
        CGUIVerticalFlowContainer panel;
        g_testNow = 5000;
        const CBigRect from = Rect(0, 0, 100, 300), to = Rect(0, 0, 100, 100);
        panel.StartAnimation(from, to);
        ASSERT_TRUE(panel.IsAnimating());
        int arrived = -1;
        for (int t = frame; t <= 400 && panel.IsAnimating(); t += frame) {
            g_testNow = 5000 + uint32_t(t);
            panel.Run();
            const CBigRect r = panel.GetSlideRect();
            if (arrived < 0 && r.bottom == to.bottom)
                arrived = t;
            if (t < 100) {
                // Linear: the bottom edge has covered t percent of the way.
                EXPECT_EQ(r.bottom, 300 - 200 * t / 100) << "frame " << frame << " t " << t;
            }
        }
        EXPECT_EQ(arrived, (100 + frame - 1) / frame * frame) << "frame " << frame;
        EXPECT_FALSE(panel.IsAnimating());
    }
}

// A widget that paints only the left half of its place, as a widget with transparent parts does.
class HalfSwatch : public Swatch {
public:
    using Swatch::Swatch;
    void Draw() override
    {
        ++draws;
        FillRectWithColour(CBigRect(m_bounds.left, m_bounds.top, (m_bounds.left + m_bounds.right) / 2, m_bounds.bottom),
                           m_colour);
        SetDirty(false);
    }
};

// The frame's drawing redraws what changed: a dirty widget over the background under it, nothing
// else, unless a container is dirty itself or a later widget overlaps a redrawn one.
TEST_F(LayoutTest, FrameDrawingRedrawsOnlyWhatChanged)
{
    platform::PlatformCanvas canvas(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Attrs rootAttrs{{u"halign", u"LEFT"}, {u"background", u"102030"}};
    auto* root = new CGUIHorizontalFlowContainer(rootAttrs.count(), rootAttrs.names.data(), rootAttrs.values.data());
    auto* first = new Swatch(30, 40, 0xAA0000);
    auto* inner = new CGUIHorizontalFlowContainer();
    auto* half = new HalfSwatch(30, 40, 0x00AA00);
    auto* last = new Swatch(30, 40, 0x0000AA);
    inner->AddChild(half);
    root->AddChild(first);
    root->AddChild(inner);
    root->AddChild(last);
    root->SetBounds(0, 0, 120, 60);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    const CBigRect h = half->GetBounds(), l = last->GetBounds();
    ASSERT_EQ(canvas.GetPixel(h.left + 1, 5) & 0xFFFFFF, 0x00AA00u);
    ASSERT_EQ(canvas.GetPixel(h.right - 2, 5) & 0xFFFFFF, 0x102030u) << "the background shows through";

    // Stale pixels where the widgets are: only what is redrawn gets its own pixels back.
    FillRectWithColour(h, 0xFFFFFF);
    FillRectWithColour(l, 0xFFFFFF);
    half->SetDirty(true);
    ASSERT_TRUE(root->IsAnyChildDirty());
    root->DrawChanged();
    EXPECT_EQ(half->draws, 2);
    EXPECT_EQ(first->draws, 1);
    EXPECT_EQ(last->draws, 1);
    EXPECT_EQ(canvas.GetPixel(h.left + 1, 5) & 0xFFFFFF, 0x00AA00u);
    EXPECT_EQ(canvas.GetPixel(h.right - 2, 5) & 0xFFFFFF, 0x102030u) << "the background under it is painted again";
    EXPECT_EQ(canvas.GetPixel(l.left + 1, 5) & 0xFFFFFF, 0xFFFFFFu) << "an unchanged widget is left alone";
    EXPECT_FALSE(root->IsAnyChildDirty());
    root->DrawChanged();  // nothing dirty: nothing drawn
    EXPECT_EQ(half->draws + first->draws + last->draws, 4);

    // A later widget overlapping a redrawn one is drawn again on top.
    last->SetBounds(h.right - 5, l.top, l.Width(), l.Height());
    half->SetDirty(true);
    root->DrawChanged();
    EXPECT_EQ(last->draws, 2);
    EXPECT_EQ(first->draws, 1);

    // A container that is dirty itself draws whole.
    root->CGUIElement::SetDirty(true);
    root->DrawChanged();
    EXPECT_EQ(first->draws, 2);
    EXPECT_EQ(half->draws, 4);
    EXPECT_EQ(last->draws, 3);
    EXPECT_EQ(canvas.GetPixel(l.right - 1, 5) & 0xFFFFFF, 0x102030u) << "the whole background is painted";

    EndWindowDrawing();
    delete root;  // and the widgets it holds
    ShutdownPlatformLayer();
}

// A widget that paints its whole place and notes, at each drawing, whether it was asked to draw whole.
class CoveringSwatch : public Swatch {
public:
    using Swatch::Swatch;
    bool CoversBounds() override { return true; }
    void Draw() override
    {
        askedWhole = GetFullDraw();
        Swatch::Draw();
    }
    bool askedWhole = false;
};

// A dirty widget that paints its whole place still shows its last drawing there, unless something was
// painted over it in this frame: only then is it asked to draw whole.
TEST_F(LayoutTest, AWidgetCoveringItsPlaceDrawsWholeOnlyWherePaintedOver)
{
    platform::PlatformCanvas canvas(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Attrs rootAttrs{{u"halign", u"LEFT"}, {u"background", u"102030"}};
    auto* root = new CGUIHorizontalFlowContainer(rootAttrs.count(), rootAttrs.names.data(), rootAttrs.values.data());
    auto* first = new Swatch(30, 40, 0xAA0000);
    auto* inner = new CGUIHorizontalFlowContainer();  // no background of its own
    auto* covering = new CoveringSwatch(30, 40, 0x00AA00);
    inner->AddChild(covering);
    root->AddChild(first);
    root->AddChild(inner);
    root->SetBounds(0, 0, 120, 60);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    EXPECT_TRUE(covering->askedWhole) << "the first drawing";
    const CBigRect c = covering->GetBounds(), f = first->GetBounds();

    covering->SetDirty(true);
    root->DrawChanged();
    EXPECT_FALSE(covering->askedWhole) << "dirty alone";

    inner->Draw();
    EXPECT_TRUE(covering->askedWhole) << "its container drawn whole, although it paints no background";

    first->SetBounds(c.left - 5, f.top, f.Width(), f.Height());
    first->SetDirty(true);
    covering->SetDirty(true);
    root->DrawChanged();
    EXPECT_TRUE(covering->askedWhole) << "a widget drawn before it overlaps it";

    first->SetBounds(f.left, f.top, f.Width(), f.Height());
    root->CGUIElement::SetDirty(true);
    root->DrawChanged();
    EXPECT_TRUE(covering->askedWhole) << "the container drawn whole";
    EndWindowDrawing();
    delete root;
    ShutdownPlatformLayer();
}

TEST_F(LayoutTest, AContainerARelayoutResizedIsDrawnWholeInTheNextFrame)
{
    // A column beside a stretching panel narrows: the panel widens over the column's old place and
    // must be drawn there, although nothing inside it changed.
    platform::PlatformCanvas canvas(120, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto* root = new CGUIHorizontalFlowContainer(3, 3);
    Attrs panelAttrs{{u"background", u"102030"}};
    auto* panel =
        new CGUIHorizontalFlowContainer(panelAttrs.count(), panelAttrs.names.data(), panelAttrs.values.data());
    panel->AddChild(new Swatch(20, 20, 0xAA0000));
    auto* column = new CGUIVerticalFlowContainer();
    column->SetResizableHV(false, true);
    column->SetShrinkwrap(true);
    auto* wide = new Swatch(50, 20, 0x00AA00);
    column->AddChild(wide);
    root->AddChild(panel);
    root->AddChild(column);
    root->SetBounds(0, 0, 120, 40);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    ASSERT_EQ(panel->GetBounds().right, 70);
    ASSERT_EQ(canvas.GetPixel(80, 5) & 0xFFFFFF, 0x00AA00u);

    wide->SetVisible(false);
    wide->SetTakesUpSpace(false);
    root->InvalidateLayout(true);
    root->SetSize(120, 40);  // the layout pass alone, as a parent's relayout runs it
    EXPECT_EQ(panel->GetBounds().right, 120);
    root->DrawChanged();
    EXPECT_EQ(canvas.GetPixel(80, 5) & 0xFFFFFF, 0x102030u) << "the widened panel covers the column's old place";
    EndWindowDrawing();
    delete root;
    ShutdownPlatformLayer();
}

// A layout pass that moves widgets inside a container of unchanged size: the next frame paints the old
// places with the background and draws the moved widgets at their new ones, also when the container
// that moved them has no background of its own (its parent's then shows through).
TEST_F(LayoutTest, WidgetsALayoutPassMovedAreDrawnAtTheirNewPlacesOverTheirOldOnes)
{
    for (bool innerBackground : {true, false}) {
        SCOPED_TRACE(innerBackground ? "the row has a background" : "the row has none");
        platform::PlatformCanvas canvas(120, 60);
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        Attrs rootAttrs{{u"halign", u"LEFT"}, {u"background", u"102030"}};
        auto* root = new CGUIVerticalFlowContainer(rootAttrs.count(), rootAttrs.names.data(), rootAttrs.values.data());
        Attrs rowAttrs{{u"halign", u"LEFT"}, {u"background", innerBackground ? u"102030" : u""}};
        auto* row = innerBackground ? new CGUIHorizontalFlowContainer(rowAttrs.count(), rowAttrs.names.data(),
                                                                      rowAttrs.values.data())
                                    : new CGUIHorizontalFlowContainer();
        auto* first = new Swatch(30, 40, 0xAA0000);
        auto* second = new Swatch(30, 40, 0x0000AA);
        row->AddChild(first);
        row->AddChild(second);
        root->AddChild(row);
        root->SetBounds(0, 0, 120, 60);
        root->Attach(nullptr);
        BeginWindowDrawing();
        root->Draw();
        const CBigRect was = second->GetBounds();
        ASSERT_EQ(canvas.GetPixel(was.left + 2, was.top + 2) & 0xFFFFFF, 0x0000AAu);

        first->SetVisible(false);
        first->SetTakesUpSpace(false);
        root->InvalidateLayout(true);
        root->SetSize(120, 60);  // the layout pass alone: the row keeps its size
        const CBigRect now = second->GetBounds();
        ASSERT_LT(now.left, was.left);
        ASSERT_TRUE(root->IsAnyChildDirty());
        root->DrawChanged();
        EXPECT_EQ(canvas.GetPixel(now.left + 2, now.top + 2) & 0xFFFFFF, 0x0000AAu) << "drawn where it is now";
        EXPECT_EQ(canvas.GetPixel(was.right - 2, was.top + 2) & 0xFFFFFF, 0x102030u) << "its old place is cleared";
        EndWindowDrawing();
        delete root;
        ShutdownPlatformLayer();
    }
}

// After a popup over the window closes, the next frame draws everything again: the backgrounds of the
// containers under it too, not only their widgets.
TEST_F(LayoutTest, AnInvalidatedWindowIsDrawnWholeInTheNextFrame)
{
    platform::PlatformCanvas canvas(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    {
        CGUILayoutManager manager(CBigRect(0, 0, 120, 60));
        manager.LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel" background="102030" halign="LEFT">
            <CGUIHorizontalFlowContainer background="405060" halign="LEFT" hpad="10" vpad="10"/>
          </CGUIVerticalFlowContainer>)");
        ASSERT_NE(manager.GetRoot(), nullptr);
        BeginWindowDrawing();
        manager.Redraw();
        const uint32_t under = canvas.GetPixel(5, 5) & 0xFFFFFF;
        FillRectWithColour(CBigRect(0, 0, 120, 60), 0xFFFFFF);  // what a popup left there
        manager.InvalidateWindow();
        manager.DrawDirty();
        EXPECT_EQ(canvas.GetPixel(5, 5) & 0xFFFFFF, under);
        EXPECT_NE(under, 0xFFFFFFu);
        EndWindowDrawing();
    }
    ShutdownPlatformLayer();
}

// A widget that draws itself between frames stays off screen while a container holding it is
// hidden: its own flags still say shown and its place is stale, so drawing it there leaves a box
// that drawing only what changed never paints over.
TEST_F(LayoutTest, SelfDrawingWidgetsInAHiddenContainerDrawNothing)
{
    platform::PlatformCanvas canvas(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Attrs rootAttrs{{u"halign", u"LEFT"}, {u"background", u"102030"}};
    auto* root = new CGUIHorizontalFlowContainer(rootAttrs.count(), rootAttrs.names.data(), rootAttrs.values.data());
    auto* first = new Swatch(30, 40, 0xAA0000);
    auto* row = new CGUIHorizontalFlowContainer();
    auto* bar = new CGUIProgressBar;
    bar->SetSize(40, 14);
    row->AddChild(bar);
    root->AddChild(first);
    root->AddChild(row);
    root->SetBounds(4, 4, 112, 52);  // a widget at the window edge is never due
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    EndWindowDrawing();
    const CBigRect b = bar->GetBounds();
    ASSERT_GT(b.left, 0);
    ASSERT_GT(b.top, 0);
    const uint32_t barColour = canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF;
    ASSERT_NE(barColour, 0x102030u) << "the bar is drawn while shown";

    for (bool takesUpSpace : {true, false}) {
        SCOPED_TRACE(takesUpSpace ? "hidden" : "hidden and out of the layout");
        row->SetVisible(false);
        row->SetTakesUpSpace(takesUpSpace);
        BeginWindowDrawing();
        FillRectWithColour(root->GetBounds(), 0x102030);
        EndWindowDrawing();
        bar->SetDirty(true);
        EXPECT_LT(bar->GetUrgency(GetMilliseconds() + 1000), 0.0f) << "not due while hidden";
        bar->Run();
        EXPECT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, 0x102030u) << "no box where the bar was";
        BeginWindowDrawing();
        root->DrawChanged();
        EndWindowDrawing();
        EXPECT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, 0x102030u);
    }

    row->SetVisible(true);
    row->SetTakesUpSpace(true);
    bar->SetDirty(true);
    bar->Run();
    EXPECT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, barColour) << "shown again, it draws";

    delete root;
    ShutdownPlatformLayer();
}

// A widget whose frame update takes the colour it shows from `source`.
class ColourFollower : public Swatch {
public:
    ColourFollower() : Swatch(30, 20, 0xAA0000u) {}
    void Update() override
    {
        ++updates;
        if (m_colour != source) {
            m_colour = source;
            SetDirty(true);
        }
    }
    uint32_t source = 0xAA0000u;
    int updates = 0;
};

// While the window is hidden its frames neither update the widgets nor draw them; shown again, the
// widgets catch up with what changed meanwhile and the whole window is painted.
TEST_F(LayoutTest, AHiddenWindowsFramesLeaveTheWidgetsAloneUntilItIsShown)
{
    platform::PlatformCanvas canvas(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    {
        CGUILayoutManager manager(CBigRect(0, 0, 120, 60));
        manager.LoadText(R"(<CGUIHorizontalFlowContainer id="Base Panel" background="102030" halign="LEFT"/>)");
        ASSERT_NE(manager.GetRoot(), nullptr);
        auto* widget = new ColourFollower;
        manager.GetRoot()->AddChild(widget);
        manager.GetRoot()->SetBounds(0, 0, 120, 60);
        manager.GetRoot()->Attach(nullptr);
        manager.Redraw();
        manager.DrawFrame();
        const CBigRect b = widget->GetBounds();
        ASSERT_GT(widget->updates, 0) << "a shown window's frame updates its widgets";
        ASSERT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, 0xAA0000u);

        manager.SetWindowShown(false);
        widget->updates = widget->draws = 0;
        widget->source = 0x00BB00u;
        for (int frame = 0; frame < 3; ++frame)
            manager.DrawFrame();
        manager.Redraw();
        EXPECT_EQ(widget->updates, 0);
        EXPECT_EQ(widget->draws, 0);
        EXPECT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, 0xAA0000u);

        FillRectWithColour(CBigRect(0, 0, 120, 60), 0xFFFFFF);  // what the window system lost meanwhile
        manager.SetWindowShown(true);
        EXPECT_EQ(widget->updates, 1);
        EXPECT_EQ(canvas.GetPixel(b.left + 2, b.top + 2) & 0xFFFFFF, 0x00BB00u) << "caught up";
        EXPECT_EQ(canvas.GetPixel(b.right + 5, b.top + 2) & 0xFFFFFF, 0x102030u) << "painted whole";
        manager.DrawFrame();
        EXPECT_EQ(widget->updates, 2);
    }
    ShutdownPlatformLayer();
}

}  // namespace
