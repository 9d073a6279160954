/*
 * Paints flat fills, gradients and striped panels, and also mixes colours and looks up text style
 * numbers by font name. The painting functions cut their shape into rectangles and pass each to
 * FillLine, which sets the drawing layer's foreground colour and paints with it. That colour is
 * shared state, so each of them holds a ForeColorKeeper while it paints. The mixing and lookup
 * functions touch no drawing state.
 */
#include "foundation/drawing_utilities.h"

#include "foundation/drawing.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// Leaves the foreground set to the new colour, so callers hold a ForeColorKeeper around it.
void FillLine(const CBigRect& rect, uint32_t colour)
{
    RGBColor c;
    SetForeColor(*IntToRGBColor(&c, colour));
    PaintRectangle(rect);
}

// Keeps the caller's foreground colour across a helper that paints in its own colours.
class ForeColorKeeper {
public:
    ForeColorKeeper() : m_saved(GetForeColor()) {}
    // Runs on every way out of the scope, including early returns after the keeper is declared.
    ~ForeColorKeeper() { SetForeColor(m_saved); }

private:
    RGBColor m_saved;
};

}  // namespace

void FillRectWithColour(const CBigRect& rect, uint32_t colour)
{
    ForeColorKeeper keep;
    FillLine(rect, colour);
}

uint32_t BlendColours(uint32_t a, uint32_t b, int weight)
{
    // Keeps 65535 - weight from going negative, which the unsigned cast below would turn into a
    // huge factor.
    weight = std::clamp(weight, 0, 65535);
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const uint64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // The two weights add up to 65535 but the divisor is 65536, so 255 mixed with 255 gives
        // 254 at any weight.
        const uint64_t c = (ca * uint64_t(weight) + cb * uint64_t(65535 - weight)) / 65536;
        result |= uint32_t(c & 0xFF) << shift;
    }
    return result;
}

int GetFontIndex(const char16_t* name)
{
    static const struct {
        const char16_t* name;
        int index;
    } kFonts[] = {
        {u"font_1_header", 0},
        {u"font_1", 1},
        {u"font_1_bold", 2},
        {u"font_time1", 3},
        {u"font_songinfo1", 4},
        {u"font_songinfo_resizable", 5},
        {u"font_pong", 6},
        {u"font_1_italic", 7},
        {u"font_1_big", 8},
        {u"font_big_time", 9},
        {u"font_library_resizable", 10},
        {u"font_effects_current", 13},
        {u"font_effects_source", 14},
        {u"font_effects_cue", 15},
    };
    // A string view cannot be built from a null pointer, so this test must come before the loop.
    if (!name)
        return 1;
    for (const auto& font : kFonts)
        if (std::u16string_view(font.name) == std::u16string_view(name))
            return font.index;
    return 1;
}

void DrawGradient(const CBigRect& rect, const uint32_t* colours, int count, const int* stops, bool vertical,
                  const CBigRect* clip)
{
    if (!colours || !stops || count < 2 || rect.IsEmpty())
        return;
    ForeColorKeeper keep;
    // Positions run across the colour lines: y when vertical, x otherwise.
    const int origin = vertical ? rect.top : rect.left;
    const int extent = vertical ? rect.Height() : rect.Width();
    int lineStart = vertical ? rect.left : rect.top;
    int lineEnd = vertical ? rect.right : rect.bottom;
    int clipFrom = origin, clipTo = origin + extent;
    if (clip) {
        clipFrom = std::max(clipFrom, vertical ? clip->top : clip->left);
        clipTo = std::min(clipTo, vertical ? clip->bottom : clip->right);
        lineStart = std::max(lineStart, vertical ? clip->left : clip->top);
        lineEnd = std::min(lineEnd, vertical ? clip->right : clip->bottom);
        if (clipFrom >= clipTo || lineStart >= lineEnd)
            return;
    }
    for (int i = 0; i + 1 < count; ++i) {
        // Stops are percentages: with an extent of 200, stops 0 and 50 give a segment from origin
        // to origin + 100. The 64-bit product avoids overflow.
        const int p0 = origin + int(int64_t(extent) * stops[i] / 100);
        const int p1 = origin + int(int64_t(extent) * stops[i + 1] / 100);
        if (p1 <= clipFrom)
            continue;  // wholly before the clip
        // Relies on stops in ascending order: later segments then start past the clip too.
        if (p0 >= clipTo)
            break;
        const int span = p1 - p0;
        // Equal stops give an empty loop, so span is never zero in the division below. Clipping
        // only skips lines; colours still count from p0.
        for (int p = std::max(p0, clipFrom); p < std::min(p1, clipTo); ++p) {
            uint32_t colour = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int64_t c0 = int64_t((colours[i] >> shift) & 0xFF) * 257;
                const int64_t c1 = int64_t((colours[i + 1] >> shift) & 0xFF) * 257;
                const int64_t c = c0 + (c1 - c0) * (p - p0) / span;
                colour |= uint32_t(c >> 8) << shift;
            }
            const CBigRect line =
                vertical ? CBigRect(lineStart, p, lineEnd, p + 1) : CBigRect(p, lineStart, p + 1, lineEnd);
            FillLine(line, colour);
        }
    }
}

void DrawStripes(const CBigRect& rect, uint32_t colourA, uint32_t colourB, int heightA, int heightB, int cornerDiameter,
                 const CBigRect* anchor)
{
    // The sum must be positive because it becomes the divisor of the phase; one height alone may
    // be zero.
    if (heightA < 0 || heightB < 0 || heightA + heightB <= 0 || rect.IsEmpty())
        return;
    ForeColorKeeper keep;
    const CBigRect& area = anchor ? *anchor : rect;
    const int left = std::max(rect.left, area.left), right = std::min(rect.right, area.right);
    const int top = std::max(rect.top, area.top), bottom = std::min(rect.bottom, area.bottom);
    if (left >= right || top >= bottom)
        return;
    const int period = heightA + heightB;
    const int r = std::max(cornerDiameter, 0) / 2;
    auto inset = [&](int y) {
        // Distance of the row's outer edge from the corner's centre line.
        int d = 0;
        if (y < rect.top + r)
            d = rect.top + r - y;
        else if (y >= rect.bottom - r)
            d = y + 1 - (rect.bottom - r);
        if (d <= 0)
            return 0;
        // With r = 4, the outermost row has d = 4 and indent 4, the next d = 3 and indent 1, the
        // other two 0.
        return int(r - std::sqrt(double(r) * r - double(d) * d));
    };
    int y = top;
    while (y < bottom) {
        // Counted from the rectangle, not the anchor; top is never above rect.top, so the phase is
        // not negative.
        const int phase = (y - rect.top) % period;
        const bool isA = phase < heightA;
        // With heights 2 and 3, phase 3 lies in colour b and leaves 5 - 3 = 2 rows.
        const int bandEnd = std::min(bottom, y + (isA ? heightA - phase : period - phase));
        const uint32_t colour = isA ? colourA : colourB;
        // Rows in the corner bands are drawn one by one with their own indent.
        int row = y;
        while (row < bandEnd) {
            const int in = inset(row);
            int next = row + 1;
            if (in == 0) {
                // Rows without indent share the same edges, so they merge into one fill.
                while (next < bandEnd && inset(next) == 0)
                    ++next;
            }
            // The indent is taken from the rectangle's edges, then cut to the anchor, so an inner
            // piece gets no corners of its own.
            const int l = std::max(left, rect.left + in), rr = std::min(right, rect.right - in);
            if (l < rr)
                FillLine(CBigRect(l, row, rr, next), colour);
            row = next;
        }
        y = bandEnd;
    }
}
