#pragma once
// Styled text over Pango: text styles (a font family, flags and a size in pixels, one point being
// one pixel as on the original 72 dpi screens), one-line and wrapped layouts of UTF-8 text, their
// line metrics, and drawing a laid-out line into a PlatformCanvas with cairo. Text is rendered
// without hinting and with grey anti-aliasing. Font names of the original platform are mapped to
// installed families: "Helvetica" to Liberation Sans, "Lucida Grande" to DejaVu Sans.
// Thread: main thread only (the Pango font map is per thread).

#include "platform/canvas.h"

#include <cstdint>
#include <memory>
#include <vector>

struct _PangoLayout;

namespace platform {

// Style flags.
constexpr uint16_t kPlatformTextBold = 1 << 0;
constexpr uint16_t kPlatformTextItalic = 1 << 1;
constexpr uint16_t kPlatformTextUnderline = 1 << 2;
constexpr uint16_t kPlatformTextCondensed = 1 << 5;
constexpr uint16_t kPlatformTextExtended = 1 << 6;

class PlatformTextStyle;
struct PlatformTextStyleDeleter {
    void operator()(PlatformTextStyle* style) const;
};
using PlatformTextStylePtr = std::unique_ptr<PlatformTextStyle, PlatformTextStyleDeleter>;

// Returns: the style, or null when the font is not installed (no other family is substituted) or
// the size is below 1.
PlatformTextStylePtr PlatformCreateTextStyle(const char* fontName, uint16_t flags, int sizePixels);
// Releases the shared text context of this thread once every layout is gone; the next text call
// makes a new one. Fontconfig's caches stay for the life of the process.
void PlatformTextShutdown();
// Returns: whether a font of that name (after the mapping above) is installed.
bool PlatformIsFontInstalled(const char* fontName);

// One laid-out line; values in whole pixels (the engine's fixed-point values rounded half up).
struct PlatformLineMetrics {
    int ascent = 0;   // above the baseline, >= 0
    int descent = 0;  // below the baseline, >= 0
    int left = 0;     // left edge of the line's logical extent from the layout origin
    int right = 0;    // right edge
};

class PlatformTextLayout {
public:
    // Lays out `length` bytes of UTF-8 text in the style. wrapWidth > 0: lines break at that width
    // (between words where possible; a word longer than the width stays whole and overflows), flush
    // left, with 25 left tab stops every 48 pixels. wrapWidth <= 0: one line, line breaks in the
    // text included.
    PlatformTextLayout(const PlatformTextStyle* style, const char* utf8, int length, int wrapWidth);
    ~PlatformTextLayout();
    PlatformTextLayout(const PlatformTextLayout&) = delete;
    PlatformTextLayout& operator=(const PlatformTextLayout&) = delete;

    // False when the layout could not be made (no style, invalid UTF-8).
    bool IsValid() const { return m_layout != nullptr; }
    // Sets the font of a byte range to another style's.
    void ApplyStyle(const PlatformTextStyle* style, int byteStart, int byteLength);

    int LineCount() const;
    PlatformLineMetrics GetLine(int index) const;
    // Draws one line with its baseline's left end at (x, baseline), in the colour, limited to the
    // canvas clip and the clip rectangle. The clip rectangle becomes dirty.
    // A line of nothing but glyphs (no underline, no box for a missing character) has its glyphs
    // shown directly, placed as the text engine's renderer would place them.
    void DrawLine(PlatformCanvas& canvas, int index, int x, int baseline, const PlatformRect& clip, uint32_t rgb) const;
    // As DrawLine, always through the text engine's own renderer: the reference the faster
    // drawing of lines and of PlatformGlyphLine must match pixel for pixel.
    void DrawLineByEngine(PlatformCanvas& canvas, int index, int x, int baseline, const PlatformRect& clip,
                          uint32_t rgb) const;

private:
    _PangoLayout* m_layout = nullptr;
};

// A one-line text put together from the glyphs its style keeps for single characters (digits,
// signs and separators such as in "-03:25.4"), without laying the text out: it measures and draws
// exactly as a PlatformTextLayout of the same text would. On first use a style checks, by laying
// out texts holding every neighbouring pair of those characters, which pairs come out other than
// their parts alone (kerning, ligatures); a text holding such a pair, or any other character,
// cannot be composed and needs a layout.
class PlatformGlyphLine {
public:
    // Returns: whether the text (UTF-16, up to its terminator) could be composed in the style; when
    // not, the line is left empty.
    bool Compose(const PlatformTextStyle* style, const char16_t* text);
    bool IsEmpty() const { return m_glyphs.empty(); }
    // The metrics of the composed line, as PlatformTextLayout::GetLine(0) gives them.
    PlatformLineMetrics GetLine() const;
    // As PlatformTextLayout::DrawLine of line 0.
    void Draw(PlatformCanvas& canvas, int x, int baseline, const PlatformRect& clip, uint32_t rgb) const;

private:
    const PlatformTextStyle* m_style = nullptr;
    std::vector<uint32_t> m_glyphs;
    std::vector<int> m_positions;  // of each glyph's origin, in the text engine's units
    int m_width = 0;               // likewise
};

}  // namespace platform
