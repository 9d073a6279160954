/*
 * Checks that the quicker ways of drawing text give the same pixels as the text engine's own
 * renderer. The two comparison tests fill a pair of equal canvases alike, draw the same line into
 * one with DrawLineByEngine and into the other with the quicker path, and compare the pixel
 * memory. PlatformGlyphLine is tested with digits and signs, where the measurements and dirty
 * areas must agree too. PlatformTextLayout::DrawLine is tested with mixed scripts, styled runs and
 * wrapped lines. The last test pins down which inputs Compose refuses, and that a refusal leaves
 * the line empty.
 */
#include "platform/text_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::PlatformCanvas;
using platform::PlatformGlyphLine;
using platform::PlatformLineMetrics;
using platform::PlatformRect;
using platform::PlatformTextLayout;

// Each UTF-16 unit becomes one byte, which equals UTF-8 only below 0x80.
std::string Utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }  // ASCII only

// A canvas with the line drawn at (x, baseline) in the colour, through the layout or composed.
struct Drawn {
    // The coloured background gives every pixel a known value, so the soft edges of glyphs blend
    // with the same colour on both canvases.
    explicit Drawn(int width, int height) : canvas(width, height) { canvas.FillRect(canvas.Bounds(), 0x203040); }
    PlatformCanvas canvas;
    bool operator==(const Drawn& other) const
    {
        // The byte count comes from this canvas alone, so both must have been made with the same
        // size. The size_t cast widens the product before it is multiplied.
        return std::memcmp(canvas.Pixels(), other.canvas.Pixels(), size_t(canvas.RowBytes()) * canvas.Height()) == 0;
    }
};

// The three values go straight to PlatformCreateTextStyle as family, flags and size.
struct StyleCase {
    const char* font;
    uint16_t flags;
    int size;
};

// The deck's text styles, and the fallback family.
const StyleCase kStyles[] = {
    {"Helvetica", platform::kPlatformTextBold, 8},
    {"Helvetica", platform::kPlatformTextBold, 9},
    {"Helvetica", platform::kPlatformTextBold, 11},
    {"Helvetica", platform::kPlatformTextBold, 12},
    {"Helvetica", platform::kPlatformTextBold, 15},
    {"Helvetica", platform::kPlatformTextBold, 18},
    {"Helvetica", platform::kPlatformTextBold, 24},
    {"Helvetica", platform::kPlatformTextBold, 30},
    {"Helvetica", 0, 8},
    {"Helvetica", 0, 10},
    {"Helvetica", 0, 11},
    {"Helvetica", 0, 12},
    {"Helvetica", 0, 18},
    {"Lucida Grande", platform::kPlatformTextBold, 15},
    {"Lucida Grande", 0, 11},
};

// Every time format (minus signs, hours of minutes, each digit in each place), tempos, percentages,
// fractions and counters; among them pairs a font may kern ("11", "1.1", "-1", "/1").
const std::u16string kTexts[] = {
    u"-03:25.4", u"03:25.4", u"00:00.0",      u"-00:00.1", u"59:59.9", u"123:45.6",   u"00:11.1", u"-11:11.1",
    u"01:01.0",  u"10:10.1", u"27:38.9",      u"-46:07.7", u"8",       u"0123456789", u"128.0",   u"+0.00",
    u"-12.50",   u"1/16",    u"1/4",          u"55/55",    u"100%",    u"1,234",      u"+8",      u"5555 . 5",
    u"  - ",     u"  0  ",   u"00 : 00 . 00", u"1 1",      u"111",     u" ",          u"-1",      u"+1",
};

TEST(TextLayoutTest, ComposedLinesMeasureAndDrawAsLaidOut)
{
    for (const StyleCase& s : kStyles) {
        // One PlatformGlyphLine then serves all texts of the style, so anything left over from the
        // text before would show up in the measurements or the pixels.
        const platform::PlatformTextStylePtr style = platform::PlatformCreateTextStyle(s.font, s.flags, s.size);
        ASSERT_TRUE(style) << s.font;
        PlatformGlyphLine composed;
        // The deck's running time is composed in every style: the fast path is what is tested.
        EXPECT_TRUE(composed.Compose(style.get(), u"-03:25.4")) << s.font << " " << s.size;
        for (const std::u16string& text : kTexts) {
            SCOPED_TRACE(std::string(s.font) + " " + std::to_string(s.size) + " flags " + std::to_string(s.flags) +
                         " \"" + Utf8(text) + "\"");
            // A font may make Compose refuse a text, and that is accepted as long as the line is
            // left empty. The check on the running time above keeps a Compose that refuses
            // everything from passing.
            if (!composed.Compose(style.get(), text.c_str())) {
                EXPECT_TRUE(composed.IsEmpty());
                continue;
            }
            const std::string utf8 = Utf8(text);
            const PlatformTextLayout layout(style.get(), utf8.data(), int(utf8.size()), 0);
            ASSERT_TRUE(layout.IsValid());
            const PlatformLineMetrics expected = layout.GetLine(0), got = composed.GetLine();
            EXPECT_EQ(got.ascent, expected.ascent);
            EXPECT_EQ(got.descent, expected.descent);
            EXPECT_EQ(got.left, expected.left);
            EXPECT_EQ(got.right, expected.right);
            // Whole, in a colour, and cut by a clip through the middle of a glyph.
            const int width = expected.right + 8, height = s.size * 2;
            // Rectangles are left, top, right, bottom. With size 8 and a right edge of 60 the
            // canvas is 68 by 16, and the second clip is {3, 2, 35, 13}, which cuts the line on
            // all four sides.
            const PlatformRect clips[] = {{0, 0, width, height}, {3, 2, width / 2 + 1, height - 3}};
            for (const PlatformRect& clip : clips) {
                Drawn plain(width, height), fast(width, height);
                layout.DrawLineByEngine(plain.canvas, 0, 4, s.size + 2, clip, 0xFFC080);
                composed.Draw(fast.canvas, 4, s.size + 2, clip, 0xFFC080);
                EXPECT_TRUE(plain == fast) << "clip " << clip.left << "," << clip.top;
                // Equal pixels are not enough: Flush shows the dirty part, so a smaller area here
                // would leave some of the line off the screen.
                EXPECT_EQ(fast.canvas.GetDirty().Bounds(), plain.canvas.GetDirty().Bounds());
            }
        }
    }
}

// Laid-out lines drawn by DrawLine (glyphs shown directly where the line is nothing but glyphs) and
// by the text engine's renderer: headers, words a font kerns, other scripts and fallback fonts,
// characters no font has, styled runs, underlines, wrapped lines with tabs.
TEST(TextLayoutTest, LinesDrawAsTheEngineDrawsThem)
{
    struct Case {
        const char* text;
        int wrapWidth;
        bool styledRun;  // a run over bytes 2..6 in a larger style
    };
    const Case cases[] = {
        {"TIME REMAINING", 0, false},
        {"TIME ELAPSED", 0, false},
        {"AVATAR Wolf Ty. T.V. \"Yo\" fi ffl", 0, false},
        {"Beyonc\u00e9 \u2013 D\u00e9j\u00e0 Vu \u00b112", 0, false},
        {"\u65e5\u672c\u8a9e Mix \u0645\u0631\u062d\u0628\u0627 \u03a9", 0, false},
        {"Track \u266b \u2605\u2605 \u2192 \u0416\u0436", 0, false},
        {"Missing \uE000\U0010FFFD glyphs", 0, false},
        {"One line\nwith a break and\ta tab", 0, false},
        {"Styled run here", 0, true},
        {"A long title\twith a tab that wraps over several lines of text", 60, false},
        {"Wrapped and styled words over lines", 50, true},
    };
    const platform::PlatformTextStylePtr underlined = platform::PlatformCreateTextStyle(
        "Helvetica", platform::kPlatformTextBold | platform::kPlatformTextUnderline, 12);
    const platform::PlatformTextStylePtr larger =
        platform::PlatformCreateTextStyle("Helvetica", platform::kPlatformTextBold, 20);
    ASSERT_TRUE(underlined && larger);
    for (const StyleCase& s : kStyles) {
        const platform::PlatformTextStylePtr style = platform::PlatformCreateTextStyle(s.font, s.flags, s.size);
        ASSERT_TRUE(style);
        // Pairing the plain and the underlined style for line and run covers an underline on the
        // whole line, on the run only, on both and on neither.
        const platform::PlatformTextStyle* styles[] = {style.get(), underlined.get()};
        for (const platform::PlatformTextStyle* lineStyle : styles)
            for (const platform::PlatformTextStyle* runStyle : styles)
                for (const Case& c : cases) {
                    // Without a styled run the run style changes nothing, so such a case runs once
                    // per line style.
                    if (!c.styledRun && runStyle != style.get())
                        continue;
                    SCOPED_TRACE(std::string(s.font) + " " + std::to_string(s.size) + " flags " +
                                 std::to_string(s.flags) + (lineStyle == underlined.get() ? " underlined" : "") +
                                 (runStyle == underlined.get() ? " underlined run" : "") + " \"" + c.text + "\"");
                    PlatformTextLayout layout(lineStyle, c.text, int(std::strlen(c.text)), c.wrapWidth);
                    ASSERT_TRUE(layout.IsValid());
                    // Start 2 and length 5 cover "yled " in "Styled run here" and "apped" in
                    // "Wrapped", so the style changes in the middle of a word. A plain run style
                    // stands for the 20 point one, which also changes the line's height.
                    if (c.styledRun)
                        layout.ApplyStyle(runStyle == underlined.get() ? underlined.get() : larger.get(), 2, 5);
                    for (int i = 0; i < layout.LineCount(); ++i) {
                        const PlatformLineMetrics line = layout.GetLine(i);
                        // With the baseline at ascent + 3 there are 3 rows to spare above the line
                        // and 3 below it.
                        const int width = line.right + 8, height = line.ascent + line.descent + 6;
                        Drawn plain(width, height), direct(width, height);
                        // The line starts at x = 4 and ends at width - 4, so a clip ending at
                        // width - 5 takes off its last column, as well as the top row of the
                        // canvas.
                        const PlatformRect clip{0, 1, width - 5, height};
                        layout.DrawLineByEngine(plain.canvas, i, 4, line.ascent + 3, clip, 0xE0E0FF);
                        layout.DrawLine(direct.canvas, i, 4, line.ascent + 3, clip, 0xE0E0FF);
                        EXPECT_TRUE(plain == direct) << "line " << i;
                    }
                }
    }
}

TEST(TextLayoutTest, OnlyPlainCharactersOfAPlainStyleCompose)
{
    const platform::PlatformTextStylePtr style =
        platform::PlatformCreateTextStyle("Helvetica", platform::kPlatformTextBold, 15);
    const platform::PlatformTextStylePtr underlined = platform::PlatformCreateTextStyle(
        "Helvetica", platform::kPlatformTextBold | platform::kPlatformTextUnderline, 15);
    ASSERT_TRUE(style && underlined);
    PlatformGlyphLine line;
    struct Case {
        const platform::PlatformTextStyle* style;
        const char16_t* text;
    };
    // In order: letters, a sign outside the composed set, a line break, an empty text, a null
    // text, a null style and an underlined style.
    const Case refused[] = {
        {style.get(), u"TIME REMAINING"}, {style.get(), u"\u00B112"}, {style.get(), u"12\n34"},  {style.get(), u""},
        {style.get(), nullptr},           {nullptr, u"12"},           {underlined.get(), u"12"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(line.Compose(c.style, c.text)) << (c.text ? Utf8(c.text) : "null");
        EXPECT_TRUE(line.IsEmpty());
        EXPECT_EQ(line.GetLine().right, 0);
    }
    // A refused text leaves nothing of an earlier composed one behind.
    ASSERT_TRUE(line.Compose(style.get(), u"12:34.5"));
    // Only the final letter is refused, after a beginning that composes by itself, so a half-built
    // line would be noticed here.
    EXPECT_FALSE(line.Compose(style.get(), u"12:34.5 A"));
    EXPECT_TRUE(line.IsEmpty());
}

}  // namespace
