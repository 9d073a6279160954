/*
 * Draws on a small canvas and reads the pixels back to check clipping, lines, scrolling, blending,
 * round corners, arcs and resizing. Each fixture test gets its own 40 x 30 canvas filled with
 * white, so the pixels counted in another colour are the ones that test drew. Drawing is cut to
 * the clip and also recorded in a dirty region, which a flush hands to the presenter and then
 * empties. The fixture's own fill is therefore already pending when a test starts.
 */
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;

class CanvasTest : public ::testing::Test {
protected:
    CanvasTest() : canvas(40, 30) { canvas.FillRect(canvas.Bounds(), kWhite); }
    // Drops the top byte, so colours compare by red, green and blue alone; checks on the full 32
    // bits call GetPixel directly.
    uint32_t At(int x, int y) const { return canvas.GetPixel(x, y) & 0xFFFFFF; }
    // The pixels of colour c inside the rectangle, counted.
    int Count(const platform::PlatformRect& r, uint32_t c) const
    {
        int n = 0;
        // Right and bottom are exclusive: {0, 20, 40, 21} is one row of 40 pixels.
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += At(x, y) == c;
        return n;
    }
    platform::PlatformCanvas canvas;
};

TEST_F(CanvasTest, FillStaysInsideRectangleAndClip)
{
    platform::PlatformRegion clip(platform::PlatformRect{0, 0, 40, 30});
    // Punches a 10 x 10 hole in the clip. The 20 x 20 fill below surrounds it, leaving 400 - 100 =
    // 300 red pixels.
    clip.SubtractRect({10, 10, 20, 20});
    canvas.SetClip(clip);
    canvas.FillRect({5, 5, 25, 25}, kRed);
    EXPECT_EQ(Count(canvas.Bounds(), kRed), 20 * 20 - 10 * 10);
    EXPECT_EQ(At(5, 5), kRed);
    EXPECT_EQ(At(24, 24), kRed);
    EXPECT_EQ(At(25, 25), kWhite);
    EXPECT_EQ(At(15, 15), kWhite);
    // Rectangles partly outside the buffer are cut, not wrapped.
    canvas.SetClip(platform::PlatformRegion(canvas.Bounds()));
    canvas.FillRect({-5, -5, 2, 2}, 0x00FF00);
    // Only columns 0 and 1 of rows 0 and 1 lie inside the buffer.
    EXPECT_EQ(Count(canvas.Bounds(), 0x00FF00), 4);
}

TEST_F(CanvasTest, LinesIncludeBothEnds)
{
    canvas.SetForeColor(kRed);
    canvas.MoveTo(2, 3);
    canvas.LineTo(12, 3);
    EXPECT_EQ(Count(canvas.Bounds(), kRed), 11);
    EXPECT_EQ(canvas.PenX(), 12);
    canvas.LineTo(12 + 5, 3 + 5);  // a diagonal: one pixel per row
    // The diagonal covers six pixels, but its first, (12, 3), is already red from the line before,
    // so the count grows by five.
    EXPECT_EQ(Count(canvas.Bounds(), kRed), 11 + 5);
    for (int i = 0; i <= 5; ++i)
        EXPECT_EQ(At(12 + i, 3 + i), kRed);
    canvas.MoveTo(30, 10);
    canvas.LineTo(30, 10);  // a point
    EXPECT_EQ(At(30, 10), kRed);
    canvas.MoveTo(-10, 20);
    canvas.LineTo(50, 20);  // beyond the buffer on both sides
    EXPECT_EQ(Count({0, 20, 40, 21}, kRed), 40);
}

TEST_F(CanvasTest, InvertScrollAndPixels)
{
    canvas.FillRect({0, 0, 4, 4}, 0x123456);
    canvas.InvertRect({0, 0, 2, 4});
    // Each channel becomes 255 minus itself: 0x12 turns into 0xED. Column 3 lies outside the
    // inverted half and keeps its colour.
    EXPECT_EQ(At(0, 0), 0xEDCBA9u);
    EXPECT_EQ(At(3, 0), 0x123456u);

    canvas.FillRect(canvas.Bounds(), kWhite);
    canvas.FillRect({10, 10, 12, 12}, kRed);
    canvas.FillRect({5, 24, 6, 25}, 0x00FF00);    // in the strip the move uncovers
    canvas.FillRect({31, 10, 32, 11}, 0x0000FF);  // outside the rectangle
    // Moves the contents 3 right and 2 up, within the rectangle only: the red square's corner goes
    // from (10, 10) to (13, 8), and the green pixel from (5, 24) to (8, 22).
    canvas.ScrollRect({5, 5, 30, 25}, 3, -2);
    EXPECT_EQ(Count(canvas.Bounds(), kRed), 4);
    EXPECT_EQ(At(13, 8), kRed);
    EXPECT_EQ(At(14, 9), kRed);
    EXPECT_EQ(At(10, 10), kWhite);
    EXPECT_EQ(At(5, 24), 0x00FF00u);  // uncovered: not erased
    EXPECT_EQ(At(8, 22), 0x00FF00u);  // and its copy moved
    EXPECT_EQ(Count(canvas.Bounds(), 0x00FF00), 2);
    EXPECT_EQ(At(31, 10), 0x0000FFu);
    canvas.ScrollRect({0, 0, 10, 10}, 0, 0);

    canvas.PutPixel(1, 1, 0xAB123456);
    EXPECT_EQ(canvas.GetPixel(1, 1), 0xAB123456u);
    canvas.FillRect({2, 2, 3, 3}, 0x000000);
    canvas.BlendPixel(2, 2, 0x80FF8040);
    // The colour is scaled by its alpha of 128 and divided by 256: 255 gives 127 (0x7F), 128 gives
    // 64 and 64 gives 32. The black below adds nothing.
    EXPECT_EQ(canvas.GetPixel(2, 2), (0x7Fu << 16) | (0x40u << 8) | 0x20u);
    canvas.BlendPixel(3, 3, 0xFF000000);  // white under opaque black: 255 x 0 + 255 x 0 ... /256
    EXPECT_EQ(canvas.GetPixel(3, 3), 0u);
    canvas.SetClip(platform::PlatformRegion(platform::PlatformRect{0, 0, 1, 1}));
    canvas.PutPixel(5, 5, kRed);
    canvas.BlendPixel(5, 5, 0xFFFF0000);
    EXPECT_EQ(At(5, 5), kWhite);
}

TEST_F(CanvasTest, RoundRectangleCorners)
{
    canvas.FillRoundRect({0, 0, 21, 15}, 10, 10, kRed);
    EXPECT_EQ(At(0, 0), kWhite);
    EXPECT_EQ(At(20, 0), kWhite);
    EXPECT_EQ(At(0, 14), kWhite);
    EXPECT_EQ(At(20, 14), kWhite);
    EXPECT_EQ(At(10, 0), kRed);
    EXPECT_EQ(At(0, 7), kRed);
    EXPECT_EQ(At(20, 7), kRed);
    // Symmetric left to right and top to bottom.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 21; ++x) {
            // The last column is 20 and the last row 14, so x pairs with 20 - x and y with 14 - y.
            ASSERT_EQ(At(x, y), At(20 - x, y)) << x << "," << y;
            ASSERT_EQ(At(x, y), At(x, 14 - y)) << x << "," << y;
        }
    EXPECT_EQ(Count({21, 0, 40, 30}, kRed) + Count({0, 15, 21, 30}, kRed), 0);
}

TEST_F(CanvasTest, DirtyRegionIsFlushedOnce)
{
    std::vector<platform::PlatformRegion> flushed;
    canvas.SetPresenter([&](const platform::PlatformRegion& r) { flushed.push_back(r); });
    // Clears the pending white fill; otherwise the whole canvas would be dirty and the area below
    // would be 1200.
    canvas.Flush();  // the fills of the fixture
    flushed.clear();
    EXPECT_FALSE(canvas.Flush());
    canvas.FillRect({1, 1, 5, 5}, kRed);
    canvas.PutPixel(30, 20, kRed);
    EXPECT_TRUE(canvas.Flush());
    ASSERT_EQ(flushed.size(), 1u);
    // Two separate draws arrive in one call as one region: 4 x 4 pixels plus the single one.
    EXPECT_EQ(flushed[0].Area(), 16 + 1);
    EXPECT_TRUE(flushed[0].Contains(30, 20));
    EXPECT_TRUE(canvas.GetDirty().IsEmpty());
    // Drawing wholly outside the clip leaves nothing dirty.
    canvas.SetClip(platform::PlatformRegion(platform::PlatformRect{0, 0, 5, 5}));
    canvas.FillRect({10, 10, 20, 20}, kRed);
    EXPECT_FALSE(canvas.Flush());
}

TEST_F(CanvasTest, AntiAliasedArc)
{
    canvas.StrokeArc(20, 15, 10, 0, 360, 2, 0x000000);
    EXPECT_EQ(At(20, 15), kWhite);        // centre untouched
    EXPECT_LT(At(30, 15) & 0xFF, 0x40u);  // on the circle: dark
    bool partial = false;                 // anti-aliased: some pixels between black and white
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint32_t b = At(x, y) & 0xFF;
            // Black on white gives only greys, so one channel is enough; the limits leave out
            // pixels that are nearly black or nearly white.
            partial |= b > 0x20 && b < 0xE0;
        }
    EXPECT_TRUE(partial);
    EXPECT_TRUE(canvas.GetDirty().Contains(30, 15));
}

TEST(Canvas, ResizeClearsAndRefusesBadSizes)
{
    platform::PlatformCanvas canvas(0, 0);
    EXPECT_EQ(canvas.Pixels(), nullptr);
    canvas.FillRect({0, 0, 10, 10}, kRed);  // nothing to draw on, no crash
    EXPECT_TRUE(canvas.Resize(8, 4));
    // Four bytes for each of the 8 pixels in a row.
    EXPECT_EQ(canvas.RowBytes(), 32);
    EXPECT_EQ(canvas.GetPixel(7, 3), 0u);
    EXPECT_FALSE(canvas.Resize(100000, 10));
    // A refused size does not keep the earlier 8 x 4 buffer: the canvas is left with no width.
    EXPECT_EQ(canvas.Width(), 0);
}

}  // namespace
