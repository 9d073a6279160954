/*
 * Paints gradients and stripes into a 100 by 80 canvas and compares single pixels with values
 * worked out by hand. The fixture connects the canvas to the platform layer and paints it white,
 * so a pixel that is still white was not drawn on. The blending and font name checks need no
 * canvas and run without the fixture.
 */
#include "foundation/drawing_utilities.h"

#include "foundation/drawing.h"
#include "platform/canvas.h"

#include <gtest/gtest.h>

namespace {

class DrawingUtilitiesTest : public ::testing::Test {
protected:
    DrawingUtilitiesTest() : canvas(100, 80) {}
    // The layer has to be connected before the fill, which draws through it. TearDown runs before
    // the fixture is destroyed, so the canvas still exists when the layer shuts down.
    void SetUp() override
    {
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        FillRectWithColour(CBigRect(0, 0, 100, 80), 0xFFFFFF);
    }
    void TearDown() override { ShutdownPlatformLayer(); }
    uint32_t At(int x, int y) const { return canvas.GetPixel(x, y) & 0xFFFFFF; }
    platform::PlatformCanvas canvas;
};

TEST(DrawingUtilities, BlendAndFontNames)
{
    // The weight belongs to the first colour and full weight loses one step: 255 * 65535 >> 16 is
    // 254, or 0xFE.
    EXPECT_EQ(BlendColours(0xFF0000, 0x0000FF, 65535), 0xFE0000u);
    EXPECT_EQ(BlendColours(0xFF0000, 0x0000FF, 0), 0x0000FEu);
    EXPECT_EQ(BlendColours(0xFFFFFF, 0x000000, 32768), 0x7F7F7Fu);
    EXPECT_EQ(GetFontIndex(u"font_1_header"), 0);
    EXPECT_EQ(GetFontIndex(u"font_library_resizable"), 10);
    EXPECT_EQ(GetFontIndex(u"font_effects_cue"), 15);
    EXPECT_EQ(GetFontIndex(u"font_unknown"), 1);
    EXPECT_EQ(GetFontIndex(nullptr), 1);
}

TEST_F(DrawingUtilitiesTest, VerticalGradientInterpolatesLines)
{
    const uint32_t colours[] = {0x000000, 0xFF0000, 0xFF00FF};
    const int stops[] = {0, 50, 100};
    DrawGradient(CBigRect(10, 0, 30, 80), colours, 3, stops, true, nullptr);
    EXPECT_EQ(At(10, 0), 0x000000u);
    EXPECT_EQ(At(29, 20), (uint32_t((0xFFFF * 20 / 40) >> 8) << 16));  // halfway up the first segment
    EXPECT_EQ(At(10, 40), 0xFF0000u);
    EXPECT_EQ(At(20, 79) >> 16, 0xFFu);
    EXPECT_GT(At(20, 79) & 0xFF, 0xF0u);
    EXPECT_EQ(At(9, 20), 0xFFFFFFu);  // only inside the rectangle
    EXPECT_EQ(At(30, 20), 0xFFFFFFu);
    for (int y = 1; y < 40; ++y)  // rising, one colour per line
        EXPECT_GE(At(10, y) >> 16, At(10, y - 1) >> 16);
    // The foreground colour is the caller's again.
    EXPECT_EQ(RGBColorToInt(GetForeColor()), 0x000000u);
}

TEST_F(DrawingUtilitiesTest, HorizontalGradientWithClip)
{
    const uint32_t colours[] = {0x0000FF, 0x00FF00};
    const int stops[] = {0, 100};
    const CBigRect clip(40, 10, 60, 20);
    DrawGradient(CBigRect(0, 0, 100, 80), colours, 2, stops, false, &clip);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x) {
            const bool inside = x >= 40 && x < 60 && y >= 10 && y < 20;
            ASSERT_EQ(At(x, y) != 0xFFFFFF, inside) << x << "," << y;
        }
    // Column 50 gives green 32767 >> 8 = 0x7F and blue 32768 >> 8 = 0x80.
    EXPECT_EQ(At(50, 15), ((0xFFFF * 50 / 100) >> 8) << 8 | (0xFFFF - 0xFFFF * 50 / 100) >> 8);
}

TEST_F(DrawingUtilitiesTest, StripesContinueAcrossAnchors)
{
    const CBigRect rect(0, 0, 100, 80);
    DrawStripes(rect, 0xAA0000, 0x0000AA, 3, 2, 0, nullptr);
    for (int y = 0; y < 80; ++y)
        ASSERT_EQ(At(50, y), (y % 5) < 3 ? 0xAA0000u : 0x0000AAu) << y;
    // Redrawn in two pieces with their own anchors: the same pixels.
    platform::PlatformCanvas copy(100, 80);
    std::copy(canvas.Pixels(), canvas.Pixels() + 100 * 80, copy.Pixels());
    FillRectWithColour(rect, 0xFFFFFF);
    const CBigRect top(0, 0, 100, 37), bottom(0, 37, 100, 80);
    DrawStripes(rect, 0xAA0000, 0x0000AA, 3, 2, 0, &top);
    DrawStripes(rect, 0xAA0000, 0x0000AA, 3, 2, 0, &bottom);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(At(x, y), copy.GetPixel(x, y) & 0xFFFFFF) << x << "," << y;
}

TEST_F(DrawingUtilitiesTest, StripesRoundTheirCorners)
{
    DrawStripes(CBigRect(10, 10, 60, 50), 0x111111, 0x222222, 4, 4, 16, nullptr);
    EXPECT_EQ(At(10, 10), 0xFFFFFFu);  // corner left out
    EXPECT_EQ(At(59, 49), 0xFFFFFFu);
    EXPECT_NE(At(10, 30), 0xFFFFFFu);  // straight sides drawn to the edge
    EXPECT_NE(At(35, 10), 0xFFFFFFu);
    for (int y = 10; y < 50; ++y)  // symmetric
        for (int x = 10; x < 60; ++x)
            ASSERT_EQ(At(x, y) == 0xFFFFFF, At(69 - x, y) == 0xFFFFFF) << x << "," << y;
    EXPECT_EQ(At(9, 30), 0xFFFFFFu);
}

}  // namespace
