#include "foundation/drawing.h"

#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;

// Ink: pixels clearly darker than the white background.
struct InkBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    bool empty() const { return right < 0; }
};

class DrawingTest : public ::testing::Test {
protected:
    DrawingTest() : canvas(400, 300) {}
    void SetUp() override
    {
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        Clear();
        SetTextStyle(2);
    }
    void TearDown() override { ShutdownPlatformLayer(); }

    void Clear()
    {
        RGBColor white, black;
        SetBackColor(*IntToRGBColor(&white, kWhite));
        SetForeColor(*IntToRGBColor(&black, 0));
        EraseRectangle(CBigRect(0, 0, 400, 300));
    }
    uint32_t At(int x, int y) const { return canvas.GetPixel(x, y) & 0xFFFFFF; }
    InkBox Ink(int threshold = 0xC0) const
    {
        InkBox box;
        for (int y = 0; y < canvas.Height(); ++y)
            for (int x = 0; x < canvas.Width(); ++x)
                if ((At(x, y) & 0xFF) < uint32_t(threshold)) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
        return box;
    }
    platform::PlatformCanvas canvas;
};

TEST_F(DrawingTest, StylesStartFromTheTable)
{
    const int sizes[kTextStyleCount] = {9, 11, 12, 18, 15, 15, 30, 24, 8, 9, 12, 11, 10, 18, 15, 12};
    for (int i = 0; i < kTextStyleCount; ++i)
        EXPECT_EQ(GetTextStyleSize(i), sizes[i]) << i;
    EXPECT_EQ(GetTextStyleSize(16), 0);
    SetTextStyle(5);
    const int before = GetTextWidth(u"Deck");
    SetTextStyleSize(28, 5);  // stored as 22
    EXPECT_EQ(GetTextStyleSize(5), 22);
    EXPECT_GT(GetTextWidth(u"Deck"), before);
    SetLibraryTextStyleSize(17);
    EXPECT_EQ(GetTextStyleSize(10), 11);
    EXPECT_EQ(GetTextStyleSize(11), 11);
    SetTextStyleSize(21, 5);
    SetLibraryTextStyleSize(18);
    SetTextStyleSize(17, 11);
}

TEST_F(DrawingTest, TextErrors)
{
    EXPECT_EQ(DrawTextInRect(CBigRect(0, 0, 100, 20), nullptr, 0), kParamErr);
    EXPECT_EQ(DrawTextInRect(CBigRect(0, 0, 100, 20), u"", 0), 0);
    EXPECT_TRUE(Ink().empty());
    SetTextStyle(16);
    EXPECT_EQ(DrawTextInRect(CBigRect(0, 0, 100, 20), u"Text", 0), kParamErr);
    EXPECT_EQ(GetTextWidth(u"Text"), 0);
    EXPECT_TRUE(Ink().empty());
    SetTextStyle(2);
    EXPECT_EQ(GetTextWidth(nullptr), 0);
    EXPECT_EQ(GetTextWidth(u""), 0);
    CBigRect out;
    EXPECT_EQ(MeasureWrappedText(&out, 100, nullptr), kParamErr);
    EXPECT_EQ(DrawWrappedText(CBigRect(0, 0, 100, 20), nullptr), kParamErr);
    // A lone surrogate is drawn as a replacement character, not refused.
    const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
    EXPECT_EQ(DrawTextInRect(CBigRect(0, 0, 100, 20), lone, kTextFromLeft), 0);
}

// The baseline rules: with style size 12 a rectangle 20 high at top 0 gives 15 either way; one 21
// high gives 16 without flag 4 and 15 with it. "H" sits on the baseline: its last ink row is
// the row above it.
TEST_F(DrawingTest, BaselinePlacement)
{
    const struct {
        int height, flags, baseline;
    } cases[] = {{20, 0, 15}, {20, kTextBaselineMiddle, 15}, {21, 0, 16}, {21, kTextBaselineMiddle, 15}};
    for (const auto& c : cases) {
        Clear();
        ASSERT_EQ(GetTextStyleSize(2), 12);
        ASSERT_EQ(DrawTextInRect(CBigRect(10, 0, 200, c.height), u"HHH", c.flags | kTextFromLeft), 0);
        const InkBox ink = Ink(0x80);
        ASSERT_FALSE(ink.empty());
        EXPECT_EQ(ink.bottom, c.baseline - 1) << "height " << c.height << " flags " << c.flags;
    }
}

// Flush right, centred and from the left place the same pixels at the offsets the width gives;
// flags 1 and 8 together act as flag 1.
TEST_F(DrawingTest, HorizontalPlacement)
{
    const char16_t* text = u"Loop In";
    const int width = GetTextWidth(text);
    ASSERT_GT(width, 20);
    const CBigRect rect(50, 20, 250, 40);
    DrawTextInRect(rect, text, kTextFromLeft);
    const InkBox left = Ink();
    Clear();
    DrawTextInRect(rect, text, kTextFromLeft | kTextCentred);
    const InkBox both = Ink();
    Clear();
    DrawTextInRect(rect, text, kTextCentred);
    const InkBox centred = Ink();
    Clear();
    DrawTextInRect(rect, text, 0);
    const InkBox right = Ink();
    EXPECT_EQ(both.left, left.left);
    EXPECT_EQ(centred.left - left.left, (rect.Width() - width) / 2);
    EXPECT_EQ(right.left - left.left, rect.Width() - width);
    EXPECT_EQ(right.right - left.right, rect.Width() - width);
    // The ink lies inside the measured width.
    EXPECT_GE(left.left, rect.left);
    EXPECT_LT(left.right, rect.left + width);
}

TEST_F(DrawingTest, WideTextIsClippedNotShortened)
{
    const char16_t* text = u"A title far wider than its little box";
    const CBigRect rect(100, 50, 160, 70);
    ASSERT_GT(GetTextWidth(text), rect.Width());
    ASSERT_EQ(DrawTextInRect(rect, text, kTextFromLeft), 0);
    const InkBox ink = Ink(0xF8);
    EXPECT_GE(ink.left, rect.left);
    EXPECT_LE(ink.right, rect.right - 1);
    EXPECT_GE(ink.top, rect.top);
    EXPECT_LE(ink.bottom, rect.bottom - 1);
    // Not truncated with an ellipsis: the text runs on to the box's right edge.
    EXPECT_GE(ink.right, rect.right - 2);
    // Flush right, the start is cut off instead.
    Clear();
    DrawTextInRect(rect, text, 0);
    const InkBox right = Ink(0xF8);
    EXPECT_LE(right.left, rect.left + 1);
    EXPECT_LE(right.right, rect.right - 1);
}

TEST_F(DrawingTest, MeasuringWrappedText)
{
    CBigRect out(5, 5, 5, 5);
    EXPECT_EQ(MeasureWrappedText(&out, 200, u""), 0);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 0);
    EXPECT_EQ(out.right, 200);
    EXPECT_EQ(out.bottom, GetTextStyleSize(2));

    EXPECT_EQ(MeasureWrappedText(&out, 200, u"Supercalifragilisticexpialidociousnessandmoreofitstill"), 0);
    EXPECT_GT(out.right, 200);

    CBigRect one, many;
    MeasureWrappedText(&one, 300, u"One line");
    MeasureWrappedText(&many, 120, u"Several words that need a few lines at this narrow width");
    EXPECT_EQ(one.right, 300);
    EXPECT_EQ(many.right, 120);
    EXPECT_GE(many.bottom, 3 * one.bottom);
    EXPECT_EQ(many.bottom % one.bottom, 0);  // equal lines, heights summed
}

// What wrapped drawing puts on the canvas stays inside what measuring reports for it (a single
// line is centred in its rectangle, so the rectangle is the measured height).
TEST_F(DrawingTest, WrappedInkStaysInsideTheMeasuredBox)
{
    const char16_t* texts[] = {
        u"Several words that need a few lines at this narrow width",  u"Tabs\tand\tlines", u"short", u"jumpy quip",
        u"Jumpy gypsy quips, a jig at a glassy pygmy quay, juggling",
    };
    for (const char16_t* text : texts) {
        Clear();
        CBigRect measured;
        ASSERT_EQ(MeasureWrappedText(&measured, 140, text), 0);
        const CBigRect rect(30, 40, 30 + 140, 40 + measured.bottom);
        ASSERT_EQ(DrawWrappedText(rect, text), 0);
        const InkBox ink = Ink(0xF0);
        ASSERT_FALSE(ink.empty());
        EXPECT_GE(ink.left, rect.left);
        EXPECT_LT(ink.right, rect.left + measured.right);
        EXPECT_GE(ink.top, rect.top);
        EXPECT_LT(ink.bottom, rect.top + measured.bottom) << "lines run below the measured height";
    }
}

TEST_F(DrawingTest, StyledRunsChangeTheLayout)
{
    const char16_t* text = u"plain BIG plain";
    CBigRect plain, styled;
    ASSERT_EQ(MeasureWrappedText(&plain, 300, text), 0);
    const int starts[] = {6}, lengths[] = {3};
    ASSERT_EQ(MeasureWrappedStyledText(&styled, 300, text, 0, nullptr, nullptr, 1, starts, lengths), 0);
    EXPECT_GT(styled.bottom, plain.bottom);  // style 7 is 24 points
    // Runs beyond the text are cut, not followed.
    const int badStarts[] = {10, -5}, badLengths[] = {100, 3};
    EXPECT_EQ(MeasureWrappedStyledText(&styled, 300, text, 2, badStarts, badLengths, 0, nullptr, nullptr), 0);
    EXPECT_EQ(DrawWrappedStyledText(CBigRect(0, 0, 300, 100), text, 2, badStarts, badLengths, 1, starts, lengths), 0);
    EXPECT_FALSE(Ink().empty());
}

TEST(DrawingColours, Conversions)
{
    RGBColor c;
    EXPECT_EQ(MakeRGBColor(&c, 0x1FF, 0x80, 0), &c);
    EXPECT_EQ(c.red, 0xFFFF);
    EXPECT_EQ(c.green, 0x8080);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(MakeRGBColor(nullptr, 1, 2, 3), nullptr);
    IntToRGBColor(&c, 0x123456);
    EXPECT_EQ(c.red, 0x1212);
    EXPECT_EQ(c.green, 0x3434);
    EXPECT_EQ(c.blue, 0x5656);
    EXPECT_EQ(RGBColorToInt(c), 0x123456u);
    ScaleRGBColor(&c, 0x808080, 2.5f);
    EXPECT_EQ(c.red, 0xFFFF);
    EXPECT_EQ(c.green, 0xFFFF);
    EXPECT_EQ(c.blue, 0xFFFF);
    ScaleRGBColor(&c, 0x808080, -1.0f);
    EXPECT_EQ(c.red, 0);
    EXPECT_EQ(c.blue, 0);
    ScaleRGBColor(&c, 0x640A01, 0.5f);  // truncated toward zero
    EXPECT_EQ(c.red, 50 * 257);
    EXPECT_EQ(c.green, 5 * 257);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(ScaleRGBColor(nullptr, 1, 1.0f), nullptr);
}

TEST_F(DrawingTest, ClipStack)
{
    RGBColor red;
    SetForeColor(*IntToRGBColor(&red, 0xFF0000));
    PushClipRect(nullptr);  // empty group: nothing changes
    EXPECT_TRUE(IsPointInClip(399, 299));
    const CBigRect outer(10, 10, 100, 100), inner(50, 50, 200, 200);
    PushClipRect(&outer);
    PushClipRect(&inner);  // the clip is the intersection of the group
    EXPECT_TRUE(IsPointInClip(60, 60));
    EXPECT_FALSE(IsPointInClip(20, 20));
    EXPECT_FALSE(IsPointInClip(150, 150));
    PaintRectangle(CBigRect(0, 0, 400, 300));
    EXPECT_EQ(At(50, 50), 0xFF0000u);
    EXPECT_EQ(At(99, 99), 0xFF0000u);
    EXPECT_EQ(At(100, 100), kWhite);
    EXPECT_EQ(At(49, 49), kWhite);
    PushClipRect(nullptr);
    EXPECT_TRUE(IsPointInClip(20, 20));
    PushClipRect(nullptr);
    EXPECT_TRUE(IsPointInClip(300, 250));
}

// Overlays A then B: unselected drawing covers neither; with A selected it may cover A but not B.
TEST_F(DrawingTest, OverlaysProtectTheirAreas)
{
    RGBColor red;
    SetForeColor(*IntToRGBColor(&red, 0xFF0000));
    const CBigRect a(0, 0, 50, 50), b(40, 40, 100, 100), a2(200, 0, 250, 50);
    SetOverlayClipRect(&a, 1);
    SetOverlayClipRect(&b, 2);
    EXPECT_EQ(GetOverlayClipCount(), 2);
    PaintRectangle(CBigRect(0, 0, 400, 300));
    EXPECT_EQ(At(10, 10), kWhite);
    EXPECT_EQ(At(90, 90), kWhite);
    EXPECT_EQ(At(150, 150), 0xFF0000u);

    Clear();
    SelectOverlayClip(1);
    SetForeColor(red);
    PaintRectangle(CBigRect(0, 0, 400, 300));
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(45, 45), kWhite);  // B was registered after A
    // A clip pushed now belongs to A's group.
    const CBigRect part(0, 0, 20, 20);
    PushClipRect(&part);
    EXPECT_FALSE(IsPointInClip(30, 30));
    PushClipRect(nullptr);
    SelectOverlayClip(0);
    EXPECT_FALSE(IsPointInClip(10, 10));

    // Removing an owner's overlay removes only its newest one.
    SetOverlayClipRect(&a2, 1);
    EXPECT_EQ(GetOverlayClipCount(), 3);
    SetOverlayClipRect(nullptr, 1);
    EXPECT_EQ(GetOverlayClipCount(), 2);
    EXPECT_TRUE(IsPointInClip(220, 20));
    EXPECT_FALSE(IsPointInClip(10, 10));
    SetOverlayClipRect(nullptr, 7);  // no such owner
    EXPECT_EQ(GetOverlayClipCount(), 2);
    // Removing a still-selected overlay also deselects it.
    SelectOverlayClip(2);
    SetOverlayClipRect(nullptr, 2);
    EXPECT_TRUE(IsPointInClip(90, 90));
    EXPECT_FALSE(IsPointInClip(10, 10));
    SetOverlayClipRect(nullptr, 1);
    EXPECT_EQ(GetOverlayClipCount(), 0);
    EXPECT_TRUE(IsPointInClip(10, 10));
}

TEST_F(DrawingTest, WindowPixels)
{
    BeginWindowDrawing();
    EXPECT_EQ(GetWindowPixelDepth(), 32);
    EXPECT_EQ(GetWindowBytesPerPixel(), 4);
    EXPECT_EQ(GetWindowContentWidth(), 400);
    EXPECT_EQ(GetWindowContentHeight(), 300);
    EXPECT_EQ(GetWindowRowPixels(), 400);
    uint32_t* pixels = GetWindowContentPixels();
    ASSERT_EQ(pixels, canvas.Pixels());
    EXPECT_EQ(GetWindowContentBytes(), reinterpret_cast<uint8_t*>(pixels));
    EXPECT_TRUE(IsInWindowPixels(pixels));
    EXPECT_TRUE(IsInWindowPixels(pixels + 400 * 300 - 1));
    EXPECT_FALSE(IsInWindowPixels(pixels + 400 * 300));
    EXPECT_FALSE(IsInWindowPixels(pixels - 1));

    PutWindowPixel(3, 4, 0x11223344);
    EXPECT_EQ(pixels[4 * 400 + 3], 0x11223344u);
    BlendWindowPixel(5, 5, 0x80000000);  // half black over white: 255 x 127 / 256
    EXPECT_EQ(pixels[5 * 400 + 5], 0x7E7E7Eu);
    const CBigRect clip(0, 0, 2, 2);
    PushClipRect(&clip);
    PutWindowPixel(3, 4, 0);
    BlendWindowPixel(5, 5, 0xFF000000);
    EXPECT_EQ(pixels[4 * 400 + 3], 0x11223344u);
    EXPECT_EQ(pixels[5 * 400 + 5], 0x7E7E7Eu);
    PushClipRect(nullptr);
    EndWindowDrawing();
}

TEST_F(DrawingTest, FlushHandsOverWhatWasDrawn)
{
    int flushes = 0;
    long area = 0;
    canvas.SetPresenter([&](const platform::PlatformRegion& region) {
        ++flushes;
        area = region.Area();
    });
    FlushDirtyRegion();
    flushes = 0;
    FlushDirtyRegion();
    EXPECT_EQ(flushes, 0);
    PaintRectangle(CBigRect(10, 10, 20, 30));
    InvertRectangle(CBigRect(15, 10, 25, 30));
    FlushDirtyRegion();
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(area, 15 * 20);
    FlushDrawing();
    FlushDirtyRegion();
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(GetDoubleClickMilliseconds(), 499);
}

// An underlay keeps the picture it was set over: what beneath it changes by any path (the clip, a
// straight write into the window's pixels) is shown as that picture again, the overlays above it show
// what they draw, and a window of another size leaves the picture unused.
TEST_F(DrawingTest, AnUnderlayShowsItsPictureWhateverDrawsBeneath)
{
    RGBColor grey, red, green;
    SetForeColor(*IntToRGBColor(&grey, 0x404040));
    PaintRectangle(CBigRect(0, 0, 400, 300));
    SetUnderlayClipRect(CBigRect(0, 0, 400, 300), 1);
    const CBigRect popup(100, 100, 200, 200);
    SetOverlayClipRect(&popup, 2);
    std::vector<platform::PlatformRect> shown;
    canvas.SetPresenter([&](const platform::PlatformRegion& region) { shown = region.Rects(); });
    FlushDirtyRegion();

    SetForeColor(*IntToRGBColor(&red, 0xFF0000));
    PaintRectangle(CBigRect(0, 0, 400, 300));  // clipped away beneath
    BeginWindowDrawing();
    GetWindowContentPixels()[10 * 400 + 10] = 0xFFFFFF;  // straight past the clip
    canvas.AddDirty({10, 10, 11, 11});
    SelectOverlayClip(2);
    SetForeColor(*IntToRGBColor(&green, 0x00FF00));
    PaintRectangle(CBigRect(0, 0, 400, 300));  // the popup draws itself
    SelectOverlayClip(0);
    EndWindowDrawing();
    FlushDirtyRegion();
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(At(10, 10), 0x404040u) << "a straight write beneath is not shown";
    EXPECT_EQ(At(99, 150), 0x404040u);
    EXPECT_EQ(At(150, 150), 0x00FF00u) << "the overlay above shows what it drew";

    // A menu of the popup reaching out of it draws over the picture; once it closes, the picture is back.
    const CBigRect menu(150, 150, 300, 250);
    SetOverlayClipRect(&menu, 3);
    SelectOverlayClip(3);
    PaintRectangle(menu);
    SelectOverlayClip(0);
    FlushDirtyRegion();
    EXPECT_EQ(At(250, 240), 0x00FF00u);
    SetOverlayClipRect(nullptr, 3);
    canvas.AddDirty({150, 150, 300, 250});
    FlushDirtyRegion();
    EXPECT_EQ(At(250, 240), 0x404040u);
    EXPECT_EQ(At(160, 160), 0x00FF00u) << "the popup under the closed menu is left to the popup";

    SetOverlayClipRect(nullptr, 2);
    SetOverlayClipRect(nullptr, 1);
    EXPECT_EQ(GetOverlayClipCount(), 0);
    GetWindowContentPixels()[10 * 400 + 10] = 0xFFFFFF;
    canvas.AddDirty({10, 10, 11, 11});
    FlushDirtyRegion();
    EXPECT_EQ(At(10, 10), 0xFFFFFFu) << "a removed underlay puts nothing back";
}

TEST_F(DrawingTest, PenAndRoundRectangles)
{
    MovePenTo(5, 5);
    DrawLineTo(5, 15);
    for (int y = 5; y <= 15; ++y)
        EXPECT_EQ(At(5, y), 0u);
    EXPECT_EQ(At(5, 16), kWhite);
    FillRoundRectangle(CBigRect(100, 100, 140, 120), 16, 16);
    EXPECT_EQ(At(100, 100), kWhite);
    EXPECT_EQ(At(120, 110), 0u);
    ScrollRectangle(CBigRect(0, 0, 50, 50), 10, 0);
    EXPECT_EQ(At(15, 10), 0u);
}

}  // namespace
