/*
 * Draws text, shapes and pixels on a current canvas for callers that work in window coordinates,
 * shifting positions by the target's top-left corner on the way. The shared state sits in g_layer:
 * target, text styles, colours and clip rectangles, from which RebuildWindowClip works out the
 * canvas clip. Text passes from the current style to composed glyphs or a cached layout and then
 * to a baseline rule. InitPlatformLayer has to run before text and clip calls have any effect, and
 * FlushDirtyRegion ends a round of drawing by flushing the target.
 */
#include "foundation/drawing.h"

#include "foundation/container_list.h"
#include "platform/canvas.h"
#include "platform/date_format.h"
#include "platform/text_layout.h"
#include "platform/window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct StyleEntry {
    std::string font;  // the font's full name
    uint16_t flags;    // bit 0 bold, 1 italic, 2 underline, 5 condensed, 6 extended
    int size;          // points
};

const StyleEntry kInitialStyles[kTextStyleCount] = {
    {"Helvetica", 1, 9},  {"Helvetica", 1, 11}, {"Helvetica", 1, 12}, {"Helvetica", 0, 18},
    {"Helvetica", 1, 15}, {"Helvetica", 1, 15}, {"Helvetica", 1, 30}, {"Helvetica", 1, 24},
    {"Helvetica", 0, 8},  {"Helvetica", 1, 9},  {"Helvetica", 0, 12}, {"Helvetica", 0, 11},
    {"Helvetica", 0, 10}, {"Helvetica", 1, 18}, {"Helvetica", 1, 15}, {"Helvetica", 1, 12},
};

// The style fonts fall back to this one when theirs is not installed.
const char kFallbackFont[] = "Lucida Grande";

// The record owns `rect`, `group` and the copies inside `group`. The overlay and selection lists
// merely point at it, so a single record has to leave both lists before it is deleted.
struct Overlay {
    CBigRect* rect;
    int owner;
    CContainerList* group;  // owned CBigRect copies, newest first
    bool beneath = false;   // an underlay: it keeps drawing off the window only, never off offscreen pictures
    // An underlay's picture of the window under its rectangle when it was set (rows of rect->Width()):
    // every flush puts it back wherever the window changed beneath the overlays above, so that a widget
    // writing pixels straight into the window, past the clip, is not shown there.
    std::vector<uint32_t> picture;
    int pictureWidth = 0;   // the window's size when the picture was taken; another size
    int pictureHeight = 0;  // (the window was resized) leaves the picture unused
};

// Process-wide drawing state without a lock, so one thread at a time may use it. The style table
// is not reset by ShutdownPlatformLayer: sizes set earlier are used by the next InitPlatformLayer.
struct Layer {
    platform::PlatformCanvas* canvas = nullptr;
    platform::PlatformCanvas* window = nullptr;  // the window's canvas (the target may be an offscreen one)
    StyleEntry table[kTextStyleCount] = {
        kInitialStyles[0],  kInitialStyles[1],  kInitialStyles[2],  kInitialStyles[3],
        kInitialStyles[4],  kInitialStyles[5],  kInitialStyles[6],  kInitialStyles[7],
        kInitialStyles[8],  kInitialStyles[9],  kInitialStyles[10], kInitialStyles[11],
        kInitialStyles[12], kInitialStyles[13], kInitialStyles[14], kInitialStyles[15],
    };
    platform::PlatformTextStylePtr styles[kTextStyleCount];
    int current = 0;
    RGBColor fore{0, 0, 0};
    RGBColor back{0xFFFF, 0xFFFF, 0xFFFF};
    CContainerList* baseGroup = nullptr;  // owned CBigRect copies, newest first
    CContainerList* overlays = nullptr;   // Overlay records in order of registration
    CContainerList* selected = nullptr;   // Overlay records, newest first
    // Filled by BeginWindowDrawing.
    int bytesPerPixel = 0;
    int rowBytes = 0;
    int contentHeight = 0;
    int originLeft = 0;
    int originTop = 0;
    // Window coordinates of the current target's top-left pixel (an offscreen keeps the window
    // coordinates of the area it stands for).
    int targetLeft = 0;
    int targetTop = 0;
};

Layer g_layer;

// The fallback keeps the flags and the size. The result can still be null when neither font gives
// a style, and text calls using that style then fail.
platform::PlatformTextStylePtr MakeStyle(const StyleEntry& entry)
{
    platform::PlatformTextStylePtr style =
        platform::PlatformCreateTextStyle(entry.font.c_str(), entry.flags, entry.size);
    if (!style)
        style = platform::PlatformCreateTextStyle(kFallbackFont, entry.flags, entry.size);
    return style;
}

// For an offscreen target that stands for the window area starting at (100, 50), the window
// rectangle 110, 60, 150, 80 (left, top, right, bottom) becomes 10, 10, 50, 30.
platform::PlatformRect ToPlatform(const CBigRect& r)
{
    const int dx = g_layer.targetLeft, dy = g_layer.targetTop;
    return platform::PlatformRect{r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
}

// Starts from the whole canvas, narrows it to the active clip group and then cuts overlays out.
// The active group is that of the newest selected overlay, or the base group when none is
// selected; an empty group narrows nothing. The walks use the lists' own cursors, so no caller may
// be in the middle of a walk over these lists.
void RebuildWindowClip()
{
    platform::PlatformCanvas* canvas = g_layer.canvas;
    if (!canvas || !g_layer.overlays)
        return;
    const platform::PlatformRect bounds = canvas->Bounds();
    if (bounds.IsEmpty())
        return;
    platform::PlatformRegion region(bounds);
    // The rectangles of a group apply together, so one more can only narrow the clip: 0 to 100
    // followed by 50 to 150 leaves 50 to 100.
    auto intersectGroup = [&region](CContainerList* group) {
        for (void* item = group->First(); item; item = group->Next())
            region.IntersectRect(ToPlatform(*static_cast<CBigRect*>(item)));
    };
    if (g_layer.selected->GetCount() > 0) {
        Overlay* chosen = static_cast<Overlay*>(g_layer.selected->First());
        intersectGroup(chosen->group);
        // List order is stacking order. With overlays A, B, C and B selected, C alone is cut out,
        // so B may draw over A but not over C.
        bool after = false;
        for (void* item = g_layer.overlays->First(); item; item = g_layer.overlays->Next()) {
            Overlay* overlay = static_cast<Overlay*>(item);
            if (after)
                region.SubtractRect(ToPlatform(*overlay->rect));
            if (overlay == chosen)
                after = true;
        }
    } else {
        intersectGroup(g_layer.baseGroup);
        for (void* item = g_layer.overlays->First(); item; item = g_layer.overlays->Next())
            if (!static_cast<Overlay*>(item)->beneath || canvas == g_layer.window)
                region.SubtractRect(ToPlatform(*static_cast<Overlay*>(item)->rect));
    }
    canvas->SetClip(region);
}

// Puts the underlays' pictures back over what changed in the window beneath them (the dirty region
// outside every overlay that is not an underlay), before it is shown.
void RestoreUnderlays()
{
    platform::PlatformCanvas* window = g_layer.window;
    if (!window || !window->Pixels() || !g_layer.overlays || window->GetDirty().IsEmpty())
        return;
    // Node walks: the list's cursor may be in use by a caller.
    const CContainerLinked* head = g_layer.overlays->GetHeadNode();
    auto overlayOf = [](const CContainerLinked* node) {
        return static_cast<const Overlay*>(const_cast<CContainerLinked*>(node)->GetItem());
    };
    for (const CContainerLinked* node = head; node; node = node->GetNext()) {
        const Overlay* under = overlayOf(node);
        if (!under->beneath || under->picture.empty() || under->pictureWidth != window->Width() ||
            under->pictureHeight != window->Height())
            continue;
        const CBigRect& r = *under->rect;
        // The region to restore is what changed, cut to this underlay, less the overlays that are
        // not underlays, which keep what they have drawn.
        platform::PlatformRegion region = window->GetDirty();
        region.IntersectRect(platform::PlatformRect{r.left, r.top, r.right, r.bottom});
        for (const CContainerLinked* above = head; above && !region.IsEmpty(); above = above->GetNext())
            if (const Overlay* other = overlayOf(above); !other->beneath)
                region.SubtractRect(platform::PlatformRect{other->rect->left, other->rect->top, other->rect->right,
                                                           other->rect->bottom});
        // Window row y is picture row y - r.top. For an underlay at left 10, top 20 and 30 wide,
        // window pixel (15, 22) is picture entry 2 * 30 + 5 = 65. The indexes stay inside both
        // buffers because the region was cut to r, and r was clamped to the window when the
        // picture was taken. The final 4 is the bytes of one pixel.
        const int w = r.Width();
        for (const platform::PlatformRect& part : region.Rects())
            for (int y = part.top; y < part.bottom; ++y)
                std::memcpy(window->Pixels() + size_t(y) * size_t(window->Width()) + size_t(part.left),
                            &under->picture[size_t(y - r.top) * size_t(w) + size_t(part.left - r.left)],
                            size_t(part.right - part.left) * 4);
    }
}

// The rectangles go while the nodes still stand, so Next keeps working; RemoveAll then frees the
// nodes. The list object itself remains for the caller to reuse or delete.
void DeleteGroup(CContainerList* group)
{
    for (void* item = group->First(); item; item = group->Next())
        delete static_cast<CBigRect*>(item);
    group->RemoveAll();
}

// UTF-8 form of UTF-16 text with the byte offset of every code unit (and of the end), so that run
// offsets in code units can be given to the text engine. A lone surrogate becomes U+FFFD.
struct Utf8Text {
    std::string bytes;
    std::vector<int> offsets;
};

// `text` must not be null. The units a, U+00E9, b give the bytes 61 C3 A9 62 and the offsets 0, 1,
// 3, 4, the last being the end.
Utf8Text ToUtf8(const char16_t* text)
{
    Utf8Text out;
    int length = 0;
    while (text[length])
        ++length;
    out.offsets.resize(size_t(length) + 1);
    for (int i = 0; i < length; ++i) {
        out.offsets[i] = int(out.bytes.size());
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins the pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            // Both halves of a pair get the offset of the character's first byte, so a run
            // boundary between them falls before the whole character and cannot split its four
            // bytes.
            out.offsets[++i] = int(out.bytes.size());
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.bytes += char(c);
        } else if (c < 0x800) {
            out.bytes += char(0xC0 | (c >> 6));
            out.bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out.bytes += char(0xE0 | (c >> 12));
            out.bytes += char(0x80 | ((c >> 6) & 0x3F));
            out.bytes += char(0x80 | (c & 0x3F));
        } else {
            out.bytes += char(0xF0 | (c >> 18));
            out.bytes += char(0x80 | ((c >> 12) & 0x3F));
            out.bytes += char(0x80 | ((c >> 6) & 0x3F));
            out.bytes += char(0x80 | (c & 0x3F));
        }
    }
    out.offsets[length] = int(out.bytes.size());
    return out;
}

// Borrowed arrays of run starts and lengths in UTF-16 code units. Nothing here frees them, and a
// null array counts as no runs.
struct RunList {
    int count;
    const int* starts;
    const int* lengths;
};

constexpr RunList kNoRuns{0, nullptr, nullptr};

// Null for an index outside the table as well as for a style that could not be made, so callers
// need just this one test.
const platform::PlatformTextStyle* CurrentStyle()
{
    if (g_layer.current < 0 || g_layer.current >= kTextStyleCount)
        return nullptr;
    return g_layer.styles[g_layer.current].get();
}

// Clamps the index instead of failing, so a table entry is read even where CurrentStyle answers
// null.
int CurrentStyleSize() { return g_layer.table[std::clamp(g_layer.current, 0, kTextStyleCount - 1)].size; }

// Baseline of one-line text in a rectangle.
int Baseline(const CBigRect& rect, bool middleRule)
{
    // Both rules put the baseline about a third of the style size below the middle and, at
    // positive coordinates, differ by one pixel when the height is odd. With size 12 and top 10, a
    // bottom of 30 gives 25 by both; a bottom of 31 gives 25 by the middle rule and 26 by the
    // other.
    const int s = CurrentStyleSize();
    if (middleRule)
        return rect.top + (rect.bottom - rect.top) / 2 + s / 3 + 1;
    return (rect.top + rect.bottom - 1) / 2 + s / 3 + 2;
}

// Applies the run styles (code-unit offsets, clamped to the text) to a wrapped layout.
void ApplyRuns(platform::PlatformTextLayout& layout, const Utf8Text& utf8, const RunList& runs, int style)
{
    const platform::PlatformTextStyle* runStyle = g_layer.styles[style].get();
    if (!runStyle || runs.count <= 0 || !runs.starts || !runs.lengths)
        return;
    const int units = int(utf8.offsets.size()) - 1;
    for (int i = 0; i < runs.count; ++i) {
        // A run may reach past the text at either side. In a text of 10 units, start 8 with length
        // 5 covers 8 to 10, and start -2 with length 5 covers 0 to 3. A negative length counts as
        // 0 and the run is skipped.
        const int start = std::clamp(runs.starts[i], 0, units);
        const int end = std::clamp(runs.starts[i] + std::max(runs.lengths[i], 0), start, units);
        if (end > start)
            layout.ApplyStyle(runStyle, utf8.offsets[start], utf8.offsets[end] - utf8.offsets[start]);
    }
}

// Laid-out text kept between draws: a display drawn again with the same text, style, width and runs
// reuses its layout instead of shaping the text once more (shaping is most of what drawing text
// costs). The least recently used layouts go first; a style change empties the cache, since its
// layouts hold the old font.
class LayoutCache {
public:
    static constexpr size_t kCapacity = 1024;

    // Returns: the layout of the text, made and kept when missing; null when it cannot be laid out.
    const platform::PlatformTextLayout* Get(int styleIndex, const char16_t* text, int wrapWidth, const RunList& first,
                                            const RunList& second)
    {
        // The key needs no separators: style, width and run counts have a fixed size, each count
        // tells how many run numbers follow, and the text takes the rest. Different requests
        // therefore cannot share a key. Colour is left out because it is given when a line is
        // drawn. Whatever else comes to influence a layout has to be added here.
        m_key.clear();
        AppendInt(styleIndex);
        AppendInt(wrapWidth);
        AppendRuns(first);
        AppendRuns(second);
        m_key.append(text);
        auto found = m_index.find(m_key);
        if (found != m_index.end()) {
            // Moves the entry to the front without copying it. List iterators survive a splice, so
            // the index needs no update.
            m_order.splice(m_order.begin(), m_order, found->second);
            return found->second->layout.get();
        }
        const platform::PlatformTextStyle* style =
            styleIndex >= 0 && styleIndex < kTextStyleCount ? g_layer.styles[styleIndex].get() : nullptr;
        if (!style)
            return nullptr;
        const Utf8Text utf8 = ToUtf8(text);
        auto layout =
            std::make_unique<platform::PlatformTextLayout>(style, utf8.bytes.data(), int(utf8.bytes.size()), wrapWidth);
        // A failed layout is not kept, so the next request for the same text tries again.
        if (!layout->IsValid())
            return nullptr;
        // First runs take style 2 and second runs style 7, applied in that order. Neither index is
        // in the key, which works because they are fixed.
        ApplyRuns(*layout, utf8, first, 2);
        ApplyRuns(*layout, utf8, second, 7);
        // Making room before the insertion keeps the cache at 1024 layouts or fewer. The index
        // entry goes first, since its key is read from the list entry about to be freed.
        if (m_order.size() >= kCapacity) {
            m_index.erase(m_order.back().key);
            m_order.pop_back();
        }
        m_order.push_front(Entry{m_key, std::move(layout)});
        m_index.emplace(m_key, m_order.begin());
        // The layout still belongs to the cache. A later Get may push it out and Clear frees it,
        // so callers use the pointer at once and do not store it.
        return m_order.front().layout.get();
    }

    void Clear()
    {
        m_index.clear();
        m_order.clear();
    }

private:
    struct Entry {
        std::u16string key;
        std::unique_ptr<platform::PlatformTextLayout> layout;
    };

    // Writes the low half first: 0x00012345 becomes the units 0x2345 and 0x0001. Units of 0 are
    // fine, because the string keeps its own length.
    void AppendInt(int value)
    {
        const auto bits = uint32_t(value);
        m_key.push_back(char16_t(bits & 0xFFFF));
        m_key.push_back(char16_t(bits >> 16));
    }

    void AppendRuns(const RunList& runs)
    {
        // Missing arrays and negative counts are written as 0 runs, matching what ApplyRuns does
        // with them, so requests with the same outcome share one layout.
        const int count = (runs.starts && runs.lengths) ? std::max(runs.count, 0) : 0;
        AppendInt(count);
        for (int i = 0; i < count; ++i) {
            AppendInt(runs.starts[i]);
            AppendInt(runs.lengths[i]);
        }
    }

    std::u16string m_key;
    std::list<Entry> m_order;  // most recently used first
    std::unordered_map<std::u16string, std::list<Entry>::iterator> m_index;
};

LayoutCache g_layouts;

// Short texts of digits and signs (the times, tempos and counters redrawn many times a second) are
// composed from the style's glyphs instead of being laid out, and stay out of the layout cache.
platform::PlatformGlyphLine g_composed;

// A single line is centred in the height of the rectangle. Several lines are stacked from the top
// in bands as high as each line's ascent plus descent, until a band would start at or below the
// bottom; the clip cuts a last band that sticks out. Empty text succeeds without drawing.
int DrawWrapped(const CBigRect& rect, const char16_t* text, const RunList& first, const RunList& second)
{
    const platform::PlatformTextStyle* style = CurrentStyle();
    if (!text || !style)
        return kParamErr;
    if (!*text)
        return 0;
    if (!g_layer.canvas)
        return kParamErr;
    // DrawTextInRect passes width 0 for its one-line layouts, so an empty rectangle is raised to 1
    // to keep the two kinds apart in the cache.
    const platform::PlatformTextLayout* cached =
        g_layouts.Get(g_layer.current, text, std::max(rect.Width(), 1), first, second);
    if (!cached)
        return kTextLayoutErr;
    const platform::PlatformTextLayout& layout = *cached;
    const uint32_t colour = RGBColorToInt(g_layer.fore);
    const platform::PlatformRect clip = ToPlatform(rect);
    const int lines = layout.LineCount();
    if (lines == 1) {
        layout.DrawLine(*g_layer.canvas, 0, rect.left - g_layer.targetLeft, Baseline(rect, false) - g_layer.targetTop,
                        clip, colour);
        return 0;
    }
    const int s = CurrentStyleSize();
    int bandTop = rect.top;
    for (int i = 0; i < lines && bandTop < rect.bottom; ++i) {
        const platform::PlatformLineMetrics line = layout.GetLine(i);
        const int h = line.ascent + line.descent;
        const int bandBottom = bandTop + h;
        // The same rule as Baseline without the middle flag, applied to the band. A band from 10
        // to 24 at size 12 gives (10 + 24 - 1) / 2 + 4 + 2 = 22.
        layout.DrawLine(*g_layer.canvas, i, rect.left - g_layer.targetLeft,
                        (bandTop + bandBottom - 1) / 2 + s / 3 + 2 - g_layer.targetTop, clip, colour);
        bandTop = bandBottom;
    }
    return 0;
}

// Wraps as DrawWrapped does and adds up the same line heights, so the height measured is the
// height of the stacked bands.
int MeasureWrapped(CBigRect* out, int width, const char16_t* text, const RunList& first, const RunList& second)
{
    if (!out)
        return kParamErr;
    // Set before the other checks, so a failing call leaves a rectangle of the asked width and
    // height 0.
    out->Set(0, 0, width, 0);
    const platform::PlatformTextStyle* style = CurrentStyle();
    if (!text || !style)
        return kParamErr;
    if (!*text) {
        // Empty text still takes up the height of one style size.
        out->bottom = CurrentStyleSize();
        return 0;
    }
    const platform::PlatformTextLayout* cached =
        g_layouts.Get(g_layer.current, text, std::max(width, 1), first, second);
    if (!cached)
        return kTextLayoutErr;
    const platform::PlatformTextLayout& layout = *cached;
    for (int i = 0; i < layout.LineCount(); ++i) {
        const platform::PlatformLineMetrics line = layout.GetLine(i);
        // The width can grow but not shrink below the one asked for: with width 100, a line from
        // -3 to 104 gives 3 + 104 = 107.
        out->right = std::max(out->right, std::abs(line.left) + std::abs(line.right));
        out->bottom += line.ascent + line.descent;
    }
    return 0;
}

}  // namespace

// Calling it again is allowed: the shutdown at the start frees the previous lists and styles. The
// canvas is borrowed and has to outlive the layer's use of it. The clip is rebuilt last because it
// needs both the canvas and the lists.
bool InitPlatformLayer(platform::PlatformCanvas* canvas)
{
    if (!canvas)
        return false;
    ShutdownPlatformLayer();
    g_layer.canvas = canvas;
    g_layer.window = canvas;
    g_layer.targetLeft = 0;
    g_layer.targetTop = 0;
    platform::InitDateFormats();
    g_layer.baseGroup = new CContainerList;
    g_layer.overlays = new CContainerList;
    g_layer.selected = new CContainerList;
    g_layer.selected->SetUnique(true);
    g_layouts.Clear();
    for (int i = 0; i < kTextStyleCount; ++i)
        g_layer.styles[i] = MakeStyle(g_layer.table[i]);
    g_layer.fore = RGBColor{0, 0, 0};
    g_layer.back = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    canvas->SetForeColor(RGBColorToInt(g_layer.fore));
    canvas->SetBackColor(RGBColorToInt(g_layer.back));
    RebuildWindowClip();
    return true;
}

void ShutdownPlatformLayer()
{
    g_layouts.Clear();  // its layouts hold the styles' fonts and the text context
    for (platform::PlatformTextStylePtr& style : g_layer.styles)
        style.reset();
    // The layer owns the rectangles and overlay records it made; free them with the lists.
    if (g_layer.overlays) {
        // The records are deleted while the list nodes still point at them; the walk reads just
        // the nodes, and the lists themselves go below.
        for (void* item = g_layer.overlays->First(); item; item = g_layer.overlays->Next()) {
            Overlay* overlay = static_cast<Overlay*>(item);
            DeleteGroup(overlay->group);
            delete overlay->group;
            delete overlay->rect;
            delete overlay;
        }
    }
    if (g_layer.baseGroup)
        DeleteGroup(g_layer.baseGroup);
    delete g_layer.baseGroup;
    delete g_layer.overlays;
    delete g_layer.selected;
    // Null lists make the clip functions return early, and they let a second shutdown run without
    // freeing anything twice.
    g_layer.baseGroup = g_layer.overlays = g_layer.selected = nullptr;
    if (g_layer.canvas)
        platform::ShutdownDateFormats();
    g_layer.canvas = g_layer.window = nullptr;
    platform::PlatformTextShutdown();
}

// Takes the index unchecked. With one outside the table, drawing and wrapped measuring answer
// kParamErr and GetTextWidth answers 0.
void SetTextStyle(int index) { g_layer.current = index; }

int GetTextStyle() { return g_layer.current; }

int GetTextStyleSize(int style)
{
    if (style < 0 || style >= kTextStyleCount)
        return 0;
    return g_layer.table[style].size;
}

void SetTextStyleSize(int size, int style)
{
    if (style < 0 || style >= kTextStyleCount)
        return;
    // The table holds 6 less than the size given, so 18 makes a 12-point style. GetTextStyleSize
    // answers the stored number; passing that straight back here would shrink the style by 6 more.
    g_layer.table[style].size = size - 6;
    if (!g_layer.canvas)
        return;  // styles are built by InitPlatformLayer from the table
    // Made before anything is dropped, so when no style can be had the old one and its layouts
    // stay in use. The cache is emptied before the old style is replaced, because layouts hold its
    // font.
    platform::PlatformTextStylePtr made = MakeStyle(g_layer.table[style]);
    if (made) {
        g_layouts.Clear();
        g_layer.styles[style] = std::move(made);
    }
}

// Gives styles 10 and 11 one common size, although they start at 12 and 11 points.
void SetLibraryTextStyleSize(int size)
{
    SetTextStyleSize(size, 10);
    SetTextStyleSize(size, 11);
}

// Draws one line without wrapping. Text is aligned to the right unless a flag says otherwise, and
// kTextFromLeft wins over kTextCentred when both are set.
int DrawTextInRect(const CBigRect& rect, const char16_t* text, int flags)
{
    const platform::PlatformTextStyle* style = CurrentStyle();
    if (!text || !style)
        return kParamErr;
    if (!*text)
        return 0;
    if (!g_layer.canvas)
        return kParamErr;
    // g_composed is one shared object that holds the latest composed text, so it has to be
    // measured and drawn before the next Compose.
    const bool composed = g_composed.Compose(style, text);
    const platform::PlatformTextLayout* layout =
        composed ? nullptr : g_layouts.Get(g_layer.current, text, 0, kNoRuns, kNoRuns);
    if (!composed && !layout)
        return kTextLayoutErr;
    const platform::PlatformLineMetrics line = composed ? g_composed.GetLine() : layout->GetLine(0);
    const int width = line.right - line.left;
    int x = rect.left;
    if (!(flags & kTextFromLeft)) {
        if (flags & kTextCentred)
            x = rect.left + (rect.Width() - width) / 2;
        else
            x = rect.right - width;
    }
    // Takes off the line's own left extent so that its measured edge, not its origin, lands on the
    // aligned position. In a rectangle from 10 to 110, a centred line from 2 to 42 is 40 wide: the
    // edge belongs at 10 + 30 = 40, so the origin goes to 38.
    x -= line.left + g_layer.targetLeft;
    const int baseline = Baseline(rect, (flags & kTextBaselineMiddle) != 0) - g_layer.targetTop;
    if (composed)
        g_composed.Draw(*g_layer.canvas, x, baseline, ToPlatform(rect), RGBColorToInt(g_layer.fore));
    else
        layout->DrawLine(*g_layer.canvas, 0, x, baseline, ToPlatform(rect), RGBColorToInt(g_layer.fore));
    return 0;
}

int DrawWrappedText(const CBigRect& rect, const char16_t* text)
{
    return DrawWrapped(rect, text, RunList{0, nullptr, nullptr}, RunList{0, nullptr, nullptr});
}

int DrawWrappedStyledText(const CBigRect& rect, const char16_t* text, int count1, const int* starts1,
                          const int* lengths1, int count2, const int* starts2, const int* lengths2)
{
    return DrawWrapped(rect, text, RunList{count1, starts1, lengths1}, RunList{count2, starts2, lengths2});
}

int MeasureWrappedText(CBigRect* out, int width, const char16_t* text)
{
    return MeasureWrapped(out, width, text, RunList{0, nullptr, nullptr}, RunList{0, nullptr, nullptr});
}

int MeasureWrappedStyledText(CBigRect* out, int width, const char16_t* text, int count1, const int* starts1,
                             const int* lengths1, int count2, const int* starts2, const int* lengths2)
{
    return MeasureWrapped(out, width, text, RunList{count1, starts1, lengths1}, RunList{count2, starts2, lengths2});
}

// Takes the same two paths as DrawTextInRect, composed glyphs first and then the unwrapped layout,
// so the width agrees with what is drawn. A failure answers 0, just like empty text.
int GetTextWidth(const char16_t* text)
{
    const platform::PlatformTextStyle* style = CurrentStyle();
    if (!text || !*text || !style)
        return 0;
    if (g_composed.Compose(style, text)) {
        const platform::PlatformLineMetrics line = g_composed.GetLine();
        return line.right - line.left;
    }
    const platform::PlatformTextLayout* layout = g_layouts.Get(g_layer.current, text, 0, kNoRuns, kNoRuns);
    if (!layout)
        return 0;
    const platform::PlatformLineMetrics line = layout->GetLine(0);
    return line.right - line.left;
}

// The colour is kept in the layer as well, so that SetDrawingTarget can hand it to the next canvas
// and the fill calls can read it.
void SetForeColor(const RGBColor& colour)
{
    g_layer.fore = colour;
    if (g_layer.canvas)
        g_layer.canvas->SetForeColor(RGBColorToInt(colour));
}

void SetBackColor(const RGBColor& colour)
{
    g_layer.back = colour;
    if (g_layer.canvas)
        g_layer.canvas->SetBackColor(RGBColorToInt(colour));
}

void SetColors(const RGBColor* fore, const RGBColor* back)
{
    if (fore)
        SetForeColor(*fore);
    if (back)
        SetBackColor(*back);
}

RGBColor GetForeColor() { return g_layer.fore; }

// Multiplying by 257 repeats the byte in both halves, 0x80 becoming 0x8080 and 0xFF becoming
// 0xFFFF, and RGBColorToInt gets the same byte back. Only the low 8 bits count, so 256 turns into
// 0 rather than full intensity.
RGBColor* MakeRGBColor(RGBColor* out, int r, int g, int b)
{
    if (out) {
        out->red = uint16_t((r & 0xFF) * 257);
        out->green = uint16_t((g & 0xFF) * 257);
        out->blue = uint16_t((b & 0xFF) * 257);
    }
    return out;
}

RGBColor* IntToRGBColor(RGBColor* out, uint32_t rgb)
{
    // The shifted values still carry the higher channels; MakeRGBColor masks them off.
    return MakeRGBColor(out, int(rgb >> 16), int(rgb >> 8), int(rgb));
}

RGBColor* ScaleRGBColor(RGBColor* out, uint32_t rgb, float factor)
{
    if (!out)
        return out;
    // Limits the value before the conversion, because converting an out-of-range float to int is
    // undefined. With factor 2.5 the colour 0x804020 gives 320, 160 and 80, stored as 255, 160 and
    // 80.
    auto scale = [factor](uint32_t channel) {
        const float v = float(channel & 0xFF) * factor;
        if (!(v > 0.0f))  // negative or not a number
            return 0;
        return v >= 255.0f ? 255 : int(v);
    };
    return MakeRGBColor(out, scale(rgb >> 16), scale(rgb >> 8), scale(rgb));
}

uint32_t RGBColorToInt(const RGBColor& colour)
{
    return (uint32_t(colour.red >> 8) << 16) | (uint32_t(colour.green >> 8) << 8) | uint32_t(colour.blue >> 8);
}

void MovePenTo(int x, int y)
{
    if (g_layer.canvas)
        g_layer.canvas->MoveTo(x - g_layer.targetLeft, y - g_layer.targetTop);
}

void DrawLineTo(int x, int y)
{
    if (g_layer.canvas)
        g_layer.canvas->LineTo(x - g_layer.targetLeft, y - g_layer.targetTop);
}

void PaintRectangle(const CBigRect& rect)
{
    if (g_layer.canvas)
        g_layer.canvas->FillRect(ToPlatform(rect), RGBColorToInt(g_layer.fore));
}

void FillRoundRectangle(const CBigRect& rect, int ovalWidth, int ovalHeight)
{
    if (g_layer.canvas)
        g_layer.canvas->FillRoundRect(ToPlatform(rect), ovalWidth, ovalHeight, RGBColorToInt(g_layer.fore));
}

void EraseRectangle(const CBigRect& rect)
{
    if (g_layer.canvas)
        g_layer.canvas->FillRect(ToPlatform(rect), RGBColorToInt(g_layer.back));
}

void InvertRectangle(const CBigRect& rect)
{
    if (g_layer.canvas)
        g_layer.canvas->InvertRect(ToPlatform(rect));
}

// The distances go through unshifted, since only positions depend on the target's corner.
void ScrollRectangle(const CBigRect& rect, int dx, int dy)
{
    if (g_layer.canvas)
        g_layer.canvas->ScrollRect(ToPlatform(rect), dx, dy);
}

// A rectangle is copied and pushed; null pops the newest one, or does nothing to an empty group.
// Both act on the group of the overlay selected at that moment, so a push and its pop need the
// same selection.
void PushClipRect(const CBigRect* rect)
{
    if (!g_layer.baseGroup)
        return;
    CContainerList* group =
        g_layer.selected->GetCount() > 0 ? static_cast<Overlay*>(g_layer.selected->First())->group : g_layer.baseGroup;
    if (rect) {
        group->AddHead(new CBigRect(*rect));
    } else if (void* newest = group->First()) {
        group->Remove(newest);
        delete static_cast<CBigRect*>(newest);
    }
    RebuildWindowClip();
}

// A rectangle registers a new overlay on top of the others, and one owner may hold several. Null
// takes off one of the owner's overlays, the topmost, so each registration needs its own removal.
void SetOverlayClipRect(const CBigRect* rect, int owner)
{
    if (!g_layer.overlays)
        return;
    if (rect) {
        Overlay* overlay = new Overlay{new CBigRect(*rect), owner, new CContainerList};
        g_layer.overlays->AddTail(overlay);
    } else {
        Overlay* found = nullptr;
        for (void* item = g_layer.overlays->Last(); item && !found; item = g_layer.overlays->Prev())
            if (static_cast<Overlay*>(item)->owner == owner)
                found = static_cast<Overlay*>(item);
        if (found) {
            g_layer.overlays->Remove(found);
            // An owner should deselect first; a record still selected is taken off the stack too so
            // that the stack never points at a deleted overlay.
            while (g_layer.selected->Find(found))
                g_layer.selected->Remove(found);
            DeleteGroup(found->group);
            delete found->group;
            delete found->rect;
            delete found;
        }
    }
    RebuildWindowClip();
}

// Registers an area that lies beneath the overlays and copies the window pixels now under it, for
// RestoreUnderlays to put back. It therefore has to be called once the window shows what should
// stay there. Without window pixels, or for an area outside the window, the record still clips but
// has no picture. SetOverlayClipRect with null and the same owner removes it.
void SetUnderlayClipRect(const CBigRect& rect, int owner)
{
    if (!g_layer.overlays)
        return;
    auto* overlay = new Overlay{new CBigRect(rect), owner, new CContainerList, true};
    platform::PlatformCanvas* window = g_layer.window;
    // A rectangle from -5 to 40 is copied from 0 to 40. A missing window counts as 0 by 0, so the
    // area comes out empty and the copy is skipped.
    const CBigRect area(std::max(rect.left, 0), std::max(rect.top, 0),
                        std::min(rect.right, window ? window->Width() : 0),
                        std::min(rect.bottom, window ? window->Height() : 0));
    if (window && window->Pixels() && area.left < area.right && area.top < area.bottom) {
        *overlay->rect = area;
        overlay->pictureWidth = window->Width();
        overlay->pictureHeight = window->Height();
        const int w = area.Width();
        overlay->picture.resize(size_t(w) * size_t(area.Height()));
        for (int y = area.top; y < area.bottom; ++y)
            std::memcpy(&overlay->picture[size_t(y - area.top) * size_t(w)],
                        window->Pixels() + size_t(y) * size_t(window->Width()) + size_t(area.left), size_t(w) * 4);
    }
    // At the head it lies beneath the overlays already present, and AddTail puts later ones above
    // it.
    g_layer.overlays->AddHead(overlay);
    RebuildWindowClip();
}

// An owner other than 0 pushes its lowest overlay on the selection stack, and 0 pops the newest
// entry, whoever pushed it. An owner without an overlay pushes nothing, so 0 is not an owner
// number that can be selected.
void SelectOverlayClip(int owner)
{
    if (!g_layer.overlays)
        return;
    if (owner != 0) {
        for (void* item = g_layer.overlays->First(); item; item = g_layer.overlays->Next())
            if (static_cast<Overlay*>(item)->owner == owner) {
                // The list is unique: selecting an overlay that is already on the stack adds
                // nothing and does not bring it to the top.
                g_layer.selected->AddHead(item);
                break;
            }
    } else if (void* newest = g_layer.selected->First()) {
        g_layer.selected->Remove(newest);
    }
    RebuildWindowClip();
}

// Underlays are counted too, as they share the list.
int GetOverlayClipCount() { return g_layer.overlays ? g_layer.overlays->GetCount() : 0; }

bool IsPointInClip(int x, int y)
{
    return g_layer.canvas && g_layer.canvas->IsInClip(x - g_layer.targetLeft, y - g_layer.targetTop);
}

DrawingTarget GetDrawingTarget() { return DrawingTarget{g_layer.canvas, g_layer.targetLeft, g_layer.targetTop}; }

// Answers the previous target, so a caller ends an offscreen drawing by passing that value back.
DrawingTarget SetDrawingTarget(const DrawingTarget& target)
{
    const DrawingTarget old = GetDrawingTarget();
    if (!target.canvas) {
        // Back to no target (an offscreen drawing that began before any window existed ends): the
        // offscreen canvas must not stay the target once its owner is gone.
        g_layer.canvas = nullptr;
        g_layer.targetLeft = target.left;
        g_layer.targetTop = target.top;
        BeginWindowDrawing();
        return old;
    }
    g_layer.canvas = target.canvas;
    g_layer.targetLeft = target.left;
    g_layer.targetTop = target.top;
    // Colours and clip are set on a canvas, not shared between canvases, so the new target has to
    // be given the current ones.
    g_layer.canvas->SetForeColor(RGBColorToInt(g_layer.fore));
    g_layer.canvas->SetBackColor(RGBColorToInt(g_layer.back));
    RebuildWindowClip();
    BeginWindowDrawing();
    return old;
}

// Stores the target's pixel figures for the row, byte and address helpers below. InitPlatformLayer
// does not fill them, so this or SetDrawingTarget has to run first, and again when the canvas
// changes size. Without a canvas they become 0.
void BeginWindowDrawing()
{
    platform::PlatformCanvas* canvas = g_layer.canvas;
    g_layer.bytesPerPixel = canvas ? canvas->Depth() / 8 : 0;
    g_layer.rowBytes = canvas ? canvas->RowBytes() : 0;
    g_layer.contentHeight = canvas ? canvas->Height() : 0;
    g_layer.originLeft = 0;  // the back buffer holds the content only
    g_layer.originTop = 0;
}

void EndWindowDrawing() {}

int GetWindowPixelDepth() { return g_layer.canvas ? g_layer.canvas->Depth() : 0; }

int GetWindowBytesPerPixel() { return g_layer.bytesPerPixel; }

int GetWindowContentWidth() { return g_layer.canvas ? g_layer.canvas->Width() : 0; }

int GetWindowContentHeight() { return g_layer.canvas ? g_layer.canvas->Height() : 0; }

// Counts 32-bit pixels from the stored row size: 2560 bytes make 640.
int GetWindowRowPixels() { return g_layer.rowBytes / 4; }

uint32_t* GetWindowContentPixels()
{
    if (!g_layer.canvas || !g_layer.canvas->Pixels())
        return nullptr;
    return g_layer.canvas->Pixels() + size_t(g_layer.originTop) * GetWindowRowPixels() + g_layer.originLeft;
}

uint8_t* GetWindowContentBytes()
{
    if (!g_layer.canvas || !g_layer.canvas->Pixels())
        return nullptr;
    return reinterpret_cast<uint8_t*>(g_layer.canvas->Pixels()) + size_t(g_layer.originTop) * g_layer.rowBytes +
           size_t(g_layer.originLeft) * g_layer.bytesPerPixel;
}

bool IsInWindowPixels(const uint32_t* address)
{
    const uint32_t* origin = GetWindowContentPixels();
    if (!origin || !address)
        return false;
    // Compared as integers, because C++ gives no dependable order for pointers into different
    // buffers. The end is exclusive: 640 row pixels and 480 rows reach 1,228,800 bytes past the
    // origin.
    const uintptr_t a = reinterpret_cast<uintptr_t>(address), o = reinterpret_cast<uintptr_t>(origin);
    const uintptr_t end = o + uintptr_t(GetWindowRowPixels()) * uintptr_t(g_layer.contentHeight) * 4;
    return a >= o && a < end;
}

void PutWindowPixel(int x, int y, uint32_t colour)
{
    if (g_layer.canvas)
        g_layer.canvas->PutPixel(x - g_layer.targetLeft, y - g_layer.targetTop, colour);
}

void BlendWindowPixel(int x, int y, uint32_t argb)
{
    if (g_layer.canvas)
        g_layer.canvas->BlendPixel(x - g_layer.targetLeft, y - g_layer.targetTop, argb);
}

// Underlays are put back before Flush, while the dirty region still tells what changed, and not
// while an offscreen canvas is the target.
void FlushDirtyRegion()
{
    if (g_layer.canvas && g_layer.canvas == g_layer.window)
        RestoreUnderlays();
    if (g_layer.canvas)
        g_layer.canvas->Flush();
}

void FlushDrawing() {}

// The fraction is dropped: 32 ticks give 533.
int GetDoubleClickMilliseconds() { return int(float(platform::PlatformGetDoubleClickTicks()) * 16.666666f); }
