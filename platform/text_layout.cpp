#include "platform/text_layout.h"

#include <pango/pangocairo.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

struct PlatformTextStyle {
    PangoFontDescription* font = nullptr;
    bool underline = false;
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

PlatformTextLayout::PlatformTextLayout(const PlatformTextStyle* style, const char* utf8, int length, int wrapWidth)
{
    if (!style || !utf8 || length < 0 || !g_utf8_validate(utf8, length, nullptr))
        return;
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
    m_layout = reinterpret_cast<_PangoLayout*>(layout);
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
    PlatformLineMetrics metrics;
    if (!m_layout)
        return metrics;
    PangoLayoutLine* line = pango_layout_get_line_readonly(reinterpret_cast<PangoLayout*>(m_layout), index);
    if (!line)
        return metrics;
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    // Half up to whole pixels, then magnitudes.
    metrics.ascent = std::abs(PANGO_PIXELS(-logical.y));
    metrics.descent = std::abs(PANGO_PIXELS(logical.y + logical.height));
    metrics.left = PANGO_PIXELS(logical.x);
    metrics.right = PANGO_PIXELS(logical.x + logical.width);
    return metrics;
}

void PlatformTextLayout::DrawLine(PlatformCanvas& canvas, int index, int x, int baseline, const PlatformRect& clip,
                                  uint32_t rgb) const
{
    if (!m_layout || !canvas.Pixels())
        return;
    PangoLayoutLine* line = pango_layout_get_line_readonly(reinterpret_cast<PangoLayout*>(m_layout), index);
    if (!line)
        return;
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
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, line);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    canvas.AddDirty(region.Bounds());
}

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig keeps its configuration and font caches for the life of the process (Pango loads them
// on a helper thread and never releases them); they are not leaks of ours. Tearing them down early
// (FcFini) races with Pango's own references, so the leak checker is told to ignore them instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

}  // namespace platform
