#include "platform/text_layout.h"

#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

// The characters a line can be composed of without a layout.
constexpr char kComposable[] = "0123456789 +-.:/%,";
constexpr int kComposableCount = int(sizeof(kComposable)) - 1;

}  // namespace

// Per-character glyphs of a style, for composing lines (see PlatformGlyphLine).
struct GlyphTable {
    bool usable = false;
    PangoFont* font = nullptr;              // a reference; the font the text engine picked for these characters
    cairo_scaled_font_t* scaled = nullptr;  // owned by the font
    std::array<int8_t, 128> slot{};         // the character's slot, or -1
    std::array<PangoGlyph, kComposableCount> glyph{};
    std::array<int, kComposableCount> width{};
    std::array<std::array<bool, kComposableCount>, kComposableCount> pairAlike{};  // [first][second]
    int logicalY = 0;
    int logicalHeight = 0;

    ~GlyphTable()
    {
        if (font)
            g_object_unref(font);
    }
};

struct PlatformTextStyle {
    PangoFontDescription* font = nullptr;
    bool underline = false;
    mutable std::unique_ptr<GlyphTable> glyphs;  // made on first use
};

void PlatformTextStyleDeleter::operator()(PlatformTextStyle* style) const
{
    if (style) {
        pango_font_description_free(style->font);
        delete style;
    }
}

namespace {

const char* MapFontName(const char* name)
{
    if (std::strcmp(name, "Helvetica") == 0)
        return "Liberation Sans";
    if (std::strcmp(name, "Lucida Grande") == 0)
        return "DejaVu Sans";
    return name;
}

thread_local PangoContext* t_context = nullptr;

// The per-thread context all layouts share: no hinting, grey anti-aliasing, unhinted metrics.
PangoContext* SharedContext()
{
    if (!t_context)
        t_context = [] {
            PangoFontMap* map = pango_cairo_font_map_get_default();
            PangoContext* c = pango_font_map_create_context(map);
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            pango_cairo_context_set_font_options(c, options);
            cairo_font_options_destroy(options);
            pango_cairo_context_set_resolution(c, 72.0);
            return c;
        }();
    return t_context;
}

}  // namespace

void PlatformTextShutdown()
{
    if (!t_context)
        return;
    g_object_unref(t_context);
    t_context = nullptr;
}

bool PlatformIsFontInstalled(const char* fontName)
{
    if (!fontName || !*fontName)
        return false;
    const char* family = MapFontName(fontName);
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_context_list_families(SharedContext(), &families, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = g_ascii_strcasecmp(pango_font_family_get_name(families[i]), family) == 0;
    g_free(families);
    return found;
}

PlatformTextStylePtr PlatformCreateTextStyle(const char* fontName, uint16_t flags, int sizePixels)
{
    if (sizePixels < 1 || !PlatformIsFontInstalled(fontName))
        return nullptr;
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, MapFontName(fontName));
    pango_font_description_set_absolute_size(font, double(sizePixels) * PANGO_SCALE);
    pango_font_description_set_weight(font, (flags & kPlatformTextBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font, (flags & kPlatformTextItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    PangoStretch stretch = PANGO_STRETCH_NORMAL;
    if (flags & kPlatformTextCondensed)
        stretch = PANGO_STRETCH_CONDENSED;
    else if (flags & kPlatformTextExtended)
        stretch = PANGO_STRETCH_EXPANDED;
    pango_font_description_set_stretch(font, stretch);
    PlatformTextStylePtr style(new PlatformTextStyle);
    style->font = font;
    style->underline = (flags & kPlatformTextUnderline) != 0;
    return style;
}

namespace {

// A layout of valid UTF-8 text in the style (see the constructor below).
PangoLayout* NewLayout(const PlatformTextStyle* style, const char* utf8, int length, int wrapWidth)
{
    PangoLayout* layout = pango_layout_new(SharedContext());
    pango_layout_set_font_description(layout, style->font);
    pango_layout_set_text(layout, utf8, length);
    PangoAttrList* attributes = pango_attr_list_new();
    if (style->underline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    if (wrapWidth > 0) {
        pango_layout_set_width(layout, wrapWidth * PANGO_SCALE);
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        PangoTabArray* tabs = pango_tab_array_new(25, TRUE);
        for (int i = 0; i < 25; ++i)
            pango_tab_array_set_tab(tabs, i, PANGO_TAB_LEFT, 48 * (i + 1));
        pango_layout_set_tabs(layout, tabs);
        pango_tab_array_free(tabs);
    } else {
        pango_layout_set_width(layout, -1);
        pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    return layout;
}

// Whether the one-line layout of `text` (composable characters, one byte each) comes out as the
// table composes it: one run in the table's font, a glyph per character with the character's own
// glyph and advance and no offset, and the line extents the table gives.
bool LaysOutAsComposed(const PlatformTextStyle* style, const GlyphTable& table, const std::string& text)
{
    PangoLayout* layout = NewLayout(style, text.data(), int(text.size()), 0);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    bool alike = line && pango_layout_get_line_count(layout) == 1 && line->runs && !line->runs->next;
    if (alike) {
        const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
        alike = run->item->analysis.font == table.font && run->glyphs->num_glyphs == int(text.size());
        int x = 0;
        for (int i = 0; alike && i < int(text.size()); ++i) {
            const PangoGlyphInfo& info = run->glyphs->glyphs[i];
            const int slot = table.slot[uint8_t(text[i])];
            alike = run->glyphs->log_clusters[i] == i && info.glyph == table.glyph[slot] &&
                    info.geometry.width == table.width[slot] && info.geometry.x_offset == 0 &&
                    info.geometry.y_offset == 0;
            x += info.geometry.width;
        }
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        alike = alike && logical.x == 0 && logical.y == table.logicalY && logical.height == table.logicalHeight &&
                logical.width == x;
    }
    g_object_unref(layout);
    return alike;
}

// The font's glyphs for the text, positioned in the font's own units before any rounding.
struct ShapedGlyph {
    hb_codepoint_t glyph;
    hb_glyph_position_t position;
};

std::vector<ShapedGlyph> ShapeExactly(hb_font_t* font, const std::string& text)
{
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned int count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    std::vector<ShapedGlyph> glyphs;
    for (unsigned int i = 0; i < count; ++i)
        glyphs.push_back(ShapedGlyph{infos[i].codepoint, positions[i]});
    hb_buffer_destroy(buffer);
    return glyphs;
}

bool SameGlyph(const ShapedGlyph& a, const ShapedGlyph& b)
{
    return a.glyph == b.glyph && a.position.x_advance == b.position.x_advance &&
           a.position.y_advance == b.position.y_advance && a.position.x_offset == 0 && a.position.y_offset == 0 &&
           b.position.x_offset == 0 && b.position.y_offset == 0;
}

// Fills the table's characters from single-character layouts; a character that does not come out
// as one plain glyph of the font the first one uses stays out.
void FillCharacters(const PlatformTextStyle* style, GlyphTable& table)
{
    table.slot.fill(-1);
    for (int i = 0; i < kComposableCount; ++i) {
        PangoLayout* layout = NewLayout(style, &kComposable[i], 1, 0);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
        if (line && line->runs && !line->runs->next) {
            const auto* run = static_cast<const PangoGlyphItem*>(line->runs->data);
            const PangoGlyphInfo& info = run->glyphs->glyphs[0];
            PangoRectangle logical;
            pango_layout_line_get_extents(line, nullptr, &logical);
            if (!table.font && PANGO_IS_CAIRO_FONT(run->item->analysis.font)) {
                table.font = PANGO_FONT(g_object_ref(run->item->analysis.font));
                table.logicalY = logical.y;
                table.logicalHeight = logical.height;
            }
            if (run->item->analysis.font == table.font && run->glyphs->num_glyphs == 1 &&
                !(info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) && info.glyph != PANGO_GLYPH_INVALID_INPUT &&
                info.geometry.x_offset == 0 && info.geometry.y_offset == 0 && logical.x == 0 &&
                logical.width == info.geometry.width && logical.y == table.logicalY &&
                logical.height == table.logicalHeight) {
                table.slot[uint8_t(kComposable[i])] = int8_t(i);
                table.glyph[i] = info.glyph;
                table.width[i] = info.geometry.width;
            }
        }
        g_object_unref(layout);
    }
}

// Builds the table of a style: its characters, which neighbouring pairs lay out as their parts,
// and a final check that texts walking through every such pair lay out as composed. Any surprise
// leaves the table unusable, so that every text goes through a layout.
std::unique_ptr<GlyphTable> BuildGlyphTable(const PlatformTextStyle* style)
{
    auto table = std::make_unique<GlyphTable>();
    if (style->underline)
        return table;  // the line's decoration is drawn by the layout
    FillCharacters(style, *table);
    if (!table->font)
        return table;
    table->scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(table->font));
    if (!table->scaled || cairo_scaled_font_status(table->scaled) != CAIRO_STATUS_SUCCESS)
        return table;
    std::vector<char> chars;
    for (int i = 0; i < kComposableCount; ++i)
        if (table->slot[uint8_t(kComposable[i])] >= 0)
            chars.push_back(kComposable[i]);
    auto slotOf = [&table](char c) { return table->slot[uint8_t(c)]; };
    // A pair lays out alike when the font shapes it as its two characters alone before rounding:
    // kerning that rounds away in the pair still moves a glyph standing between two kerned pairs.
    hb_font_t* font = pango_font_get_hb_font(table->font);
    if (!font)
        return table;
    std::vector<ShapedGlyph> alone(kComposableCount);
    for (char c : chars) {
        const std::vector<ShapedGlyph> shaped = ShapeExactly(font, std::string(1, c));
        if (shaped.size() != 1)
            return table;
        alone[slotOf(c)] = shaped[0];
    }
    for (char a : chars)
        for (char b : chars) {
            const std::vector<ShapedGlyph> shaped = ShapeExactly(font, std::string{a, b});
            table->pairAlike[slotOf(a)][slotOf(b)] =
                shaped.size() == 2 && SameGlyph(shaped[0], alone[slotOf(a)]) && SameGlyph(shaped[1], alone[slotOf(b)]);
        }
    // Walks through every pair that lays out alike, never through one that does not: each must lay
    // out as composed, or something longer than a pair changes the glyphs and no text is composed.
    std::vector<std::vector<bool>> walked(chars.size(), std::vector<bool>(chars.size(), false));
    for (size_t a = 0; a < chars.size(); ++a)
        for (size_t b = 0; b < chars.size(); ++b) {
            if (walked[a][b] || !table->pairAlike[slotOf(chars[a])][slotOf(chars[b])])
                continue;
            std::string walk{chars[a], chars[b]};
            walked[a][b] = true;
            size_t at = b;
            for (bool extended = true; extended;) {
                extended = false;
                for (size_t next = 0; next < chars.size() && !extended; ++next)
                    if (!walked[at][next] && table->pairAlike[slotOf(chars[at])][slotOf(chars[next])]) {
                        walked[at][next] = true;
                        walk += chars[next];
                        at = next;
                        extended = true;
                    }
            }
            if (!LaysOutAsComposed(style, *table, walk))
                return table;
        }
    table->usable = true;
    return table;
}

// Draws into the canvas through cairo, limited to the canvas clip and the clip rectangle, in the
// colour; the clip rectangle becomes dirty.
template <typename Draw>
void DrawClipped(PlatformCanvas& canvas, const PlatformRect& clip, uint32_t rgb, const Draw& draw)
{
    PlatformRegion region = canvas.GetClip();
    region.IntersectRect(clip);
    if (region.IsEmpty())
        return;
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(canvas.Pixels()), CAIRO_FORMAT_RGB24,
                                            canvas.Width(), canvas.Height(), canvas.RowBytes());
    cairo_t* cr = cairo_create(surface);
    for (const PlatformRect& r : region.Rects())
        cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    canvas.AddDirty(region.Bounds());
}

PlatformLineMetrics ToMetrics(const PangoRectangle& logical)
{
    PlatformLineMetrics metrics;
    // Half up to whole pixels, then magnitudes.
    metrics.ascent = std::abs(PANGO_PIXELS(-logical.y));
    metrics.descent = std::abs(PANGO_PIXELS(logical.y + logical.height));
    metrics.left = PANGO_PIXELS(logical.x);
    metrics.right = PANGO_PIXELS(logical.x + logical.width);
    return metrics;
}

}  // namespace

PlatformTextLayout::PlatformTextLayout(const PlatformTextStyle* style, const char* utf8, int length, int wrapWidth)
{
    if (!style || !utf8 || length < 0 || !g_utf8_validate(utf8, length, nullptr))
        return;
    m_layout = reinterpret_cast<_PangoLayout*>(NewLayout(style, utf8, length, wrapWidth));
}

PlatformTextLayout::~PlatformTextLayout()
{
    if (m_layout)
        g_object_unref(reinterpret_cast<PangoLayout*>(m_layout));
}

void PlatformTextLayout::ApplyStyle(const PlatformTextStyle* style, int byteStart, int byteLength)
{
    if (!m_layout || !style || byteStart < 0 || byteLength <= 0)
        return;
    PangoLayout* layout = reinterpret_cast<PangoLayout*>(m_layout);
    PangoAttrList* attributes = pango_attr_list_copy(pango_layout_get_attributes(layout));
    if (!attributes)
        attributes = pango_attr_list_new();
    PangoAttribute* font = pango_attr_font_desc_new(style->font);
    font->start_index = guint(byteStart);
    font->end_index = guint(byteStart + byteLength);
    pango_attr_list_change(attributes, font);
    PangoAttribute* underline =
        pango_attr_underline_new(style->underline ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE);
    underline->start_index = guint(byteStart);
    underline->end_index = guint(byteStart + byteLength);
    pango_attr_list_change(attributes, underline);
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
}

int PlatformTextLayout::LineCount() const
{
    return m_layout ? pango_layout_get_line_count(reinterpret_cast<PangoLayout*>(m_layout)) : 0;
}

PlatformLineMetrics PlatformTextLayout::GetLine(int index) const
{
    if (!m_layout)
        return PlatformLineMetrics{};
    PangoLayoutLine* line = pango_layout_get_line_readonly(reinterpret_cast<PangoLayout*>(m_layout), index);
    if (!line)
        return PlatformLineMetrics{};
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    return ToMetrics(logical);
}

namespace {

// Whether a line is nothing but glyphs: upright on its baseline, no decoration, colour or spacing
// of its own, no box standing for a missing character or a line break.
bool IsGlyphsOnly(const PangoLayoutLine* line)
{
    for (const GSList* r = line->runs; r; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        const PangoAnalysis& analysis = run->item->analysis;
        if (run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0 ||
            !PANGO_IS_CAIRO_FONT(analysis.font) || analysis.gravity != PANGO_GRAVITY_SOUTH ||
            (analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE))
            return false;
        // One-line layouts show their line breaks: as glyphs marked unknown, refused below.
        for (const GSList* a = analysis.extra_attrs; a; a = a->next) {
            const auto* attribute = static_cast<const PangoAttribute*>(a->data);
            const bool plain = attribute->klass->type == PANGO_ATTR_SHOW ||
                               (attribute->klass->type == PANGO_ATTR_UNDERLINE &&
                                reinterpret_cast<const PangoAttrInt*>(attribute)->value == PANGO_UNDERLINE_NONE);
            if (!plain)
                return false;
        }
        for (int i = 0; i < run->glyphs->num_glyphs; ++i)
            if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG)
                return false;
    }
    return true;
}

// Shows the glyphs of a line that is nothing but glyphs, placed exactly as the text engine's cairo
// renderer places them, without the renderer's work per run.
void ShowGlyphs(cairo_t* cr, const PangoLayoutLine* line, int x, int baseline)
{
    thread_local std::vector<cairo_glyph_t> glyphs;
    int runX = 0;
    for (const GSList* r = line->runs; r; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        const double baseX = double(x) + double(runX) / PANGO_SCALE, baseY = double(baseline);
        glyphs.clear();
        int position = 0;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& info = run->glyphs->glyphs[i];
            if (info.glyph != PANGO_GLYPH_EMPTY)
                glyphs.push_back(cairo_glyph_t{
                    info.glyph, baseX + double(position + info.geometry.x_offset) / PANGO_SCALE,
                    info.geometry.y_offset == 0 ? baseY : baseY + double(info.geometry.y_offset) / PANGO_SCALE});
            position += info.geometry.width;
        }
        cairo_set_scaled_font(cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font)));
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
        runX += position;
    }
}

}  // namespace

void PlatformTextLayout::DrawLine(PlatformCanvas& canvas, int index, int x, int baseline, const PlatformRect& clip,
                                  uint32_t rgb) const
{
    if (!m_layout || !canvas.Pixels())
        return;
    PangoLayoutLine* line = pango_layout_get_line_readonly(reinterpret_cast<PangoLayout*>(m_layout), index);
    if (!line)
        return;
    const bool glyphsOnly = IsGlyphsOnly(line);
    DrawClipped(canvas, clip, rgb, [&](cairo_t* cr) {
        if (glyphsOnly) {
            ShowGlyphs(cr, line, x, baseline);
        } else {
            cairo_move_to(cr, x, baseline);
            pango_cairo_show_layout_line(cr, line);
        }
    });
}

void PlatformTextLayout::DrawLineByEngine(PlatformCanvas& canvas, int index, int x, int baseline,
                                          const PlatformRect& clip, uint32_t rgb) const
{
    if (!m_layout || !canvas.Pixels())
        return;
    PangoLayoutLine* line = pango_layout_get_line_readonly(reinterpret_cast<PangoLayout*>(m_layout), index);
    if (!line)
        return;
    DrawClipped(canvas, clip, rgb, [&](cairo_t* cr) {
        cairo_move_to(cr, x, baseline);
        pango_cairo_show_layout_line(cr, line);
    });
}

bool PlatformGlyphLine::Compose(const PlatformTextStyle* style, const char16_t* text)
{
    m_style = nullptr;
    m_glyphs.clear();
    m_positions.clear();
    m_width = 0;
    if (!style || !text || !*text)
        return false;
    if (!style->glyphs) {
        // A style that only ever shows words never builds its table.
        for (const char16_t* c = text; *c; ++c)
            if (*c >= 128 || !std::strchr(kComposable, char(*c)))
                return false;
        style->glyphs = BuildGlyphTable(style);
    }
    const GlyphTable& table = *style->glyphs;
    if (!table.usable)
        return false;
    int previous = -1;
    for (const char16_t* c = text; *c; ++c) {
        const int slot = *c < 128 ? table.slot[*c] : -1;
        if (slot < 0 || (previous >= 0 && !table.pairAlike[previous][slot])) {
            m_glyphs.clear();
            m_positions.clear();
            m_width = 0;
            return false;
        }
        m_glyphs.push_back(table.glyph[slot]);
        m_positions.push_back(m_width);
        m_width += table.width[slot];
        previous = slot;
    }
    m_style = style;
    return true;
}

PlatformLineMetrics PlatformGlyphLine::GetLine() const
{
    if (!m_style)
        return PlatformLineMetrics{};
    const GlyphTable& table = *m_style->glyphs;
    return ToMetrics(PangoRectangle{0, table.logicalY, m_width, table.logicalHeight});
}

void PlatformGlyphLine::Draw(PlatformCanvas& canvas, int x, int baseline, const PlatformRect& clip, uint32_t rgb) const
{
    if (!m_style || !canvas.Pixels())
        return;
    // Placed as the text engine's cairo renderer places a run's glyphs.
    thread_local std::vector<cairo_glyph_t> glyphs;
    glyphs.clear();
    const double baseX = double(x), baseY = double(baseline);
    for (size_t i = 0; i < m_glyphs.size(); ++i)
        if (m_glyphs[i] != PANGO_GLYPH_EMPTY)
            glyphs.push_back(cairo_glyph_t{m_glyphs[i], baseX + double(m_positions[i]) / PANGO_SCALE, baseY});
    const GlyphTable& table = *m_style->glyphs;
    DrawClipped(canvas, clip, rgb, [&](cairo_t* cr) {
        cairo_set_scaled_font(cr, table.scaled);
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    });
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration and font caches for the life of the process (Pango loads them
// on a helper thread and never releases them); they are not leaks of ours. Tearing them down early
// (FcFini) races with Pango's own references, so the leak checker is told to ignore them instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

}  // namespace platform
