// Draws every skin image of nuvio with cairo from one palette per colour profile and writes the image
// table: a C++ file with the names and sizes, and a binary file of the pixels that the C++ file
// embeds. Run by the build: skin_gen <out.cpp> <out.bin>.
//
// Pixels are written as 0xTTRRGGBB, TT the transparency (0 opaque, 255 clear), not premultiplied.
// Plain names hold the shared art and the first profile's look; "_pro_" names hold the second
// profile's look of every coloured control, and "_nuvio_" names share the plain pixels.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

struct RGB {
    double r, g, b;
};

constexpr RGB Hex(uint32_t v) { return RGB{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0}; }

// One palette per colour profile: a dark booth theme, near-black background, graphite panels, one
// accent per deck, high-contrast text.
struct Palette {
    RGB background, panel, panelLight, border, text, textDim, red, amber, green;
    RGB deck[4];
    RGB accent;  // controls that belong to no deck
};

const Palette kNuvio{Hex(0x0B0C0E), Hex(0x1B1E23),
                     Hex(0x2B3038), Hex(0x3C424C),
                     Hex(0xEEF2F6), Hex(0x7D8692),
                     Hex(0xFF3B3B), Hex(0xFFB020),
                     Hex(0x35E06A), {Hex(0xFFB020), Hex(0x23B7FF), Hex(0x58D25A), Hex(0xC561FF)},
                     Hex(0x23B7FF)};
const Palette kPro{Hex(0x0A0A0A), Hex(0x1E1E1E),
                   Hex(0x303030), Hex(0x464646),
                   Hex(0xFFFFFF), Hex(0x8C8C8C),
                   Hex(0xFF2A2A), Hex(0xFF8A00),
                   Hex(0x2BD96B), {Hex(0xFF6A00), Hex(0x00C2A8), Hex(0xA6E22E), Hex(0xFF4F9A)},
                   Hex(0xFF6A00)};

struct Image {
    std::string name;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
};

std::vector<Image> g_images;

using Painter = std::function<void(cairo_t*)>;

void Add(const std::string& name, int w, int h, const Painter& paint)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    Image image{name, w, h, std::vector<uint32_t>(size_t(w) * size_t(h))};
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t p;
            std::memcpy(&p, data + size_t(y) * size_t(stride) + size_t(x) * 4, 4);
            const uint32_t a = p >> 24;
            uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (a > 0 && a < 255) {  // cairo premultiplies; the table does not
                r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
            }
            if (a == 0)
                r = g = b = 0;
            image.pixels[size_t(y) * size_t(w) + size_t(x)] = (255 - a) << 24 | r << 16 | g << 8 | b;
        }
    cairo_surface_destroy(surface);
    g_images.push_back(std::move(image));
}

void Colour(cairo_t* cr, const RGB& c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

RGB Mix(const RGB& a, const RGB& b, double t)
{
    return RGB{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void Text(cairo_t* cr, const std::string& text, double cx, double cy, double size, const RGB& c)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    Colour(cr, c);
    cairo_move_to(cr, std::round(cx - e.width / 2 - e.x_bearing), std::round(cy - e.height / 2 - e.y_bearing));
    cairo_show_text(cr, text.c_str());
}

enum class State { Off, On, Disabled, Inactive };

// A skin button: graphite when off, lit with the accent when on, dimmed when disabled, an accent
// outline when it has the keyboard focus. `glyph` draws the label (text or icon) in a colour.
void Button(cairo_t* cr, int w, int h, State state, const Palette& p, const RGB& accent,
            const std::function<void(const RGB&)>& glyph)
{
    const double r = std::min(4.0, h / 4.0);
    RoundRect(cr, 0.5, 0.5, w - 1, h - 1, r);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, h);
    RGB top = p.panelLight, bottom = p.panel;
    if (state == State::On) {
        top = Mix(accent, Hex(0xFFFFFF), 0.12);
        bottom = Mix(accent, p.panel, 0.25);
    } else if (state == State::Disabled) {
        top = bottom = p.panel;
    }
    cairo_pattern_add_color_stop_rgb(fill, 0, top.r, top.g, top.b);
    cairo_pattern_add_color_stop_rgb(fill, 1, bottom.r, bottom.g, bottom.b);
    cairo_set_source(cr, fill);
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(fill);
    cairo_set_line_width(cr, 1);
    Colour(cr, state == State::Inactive ? accent : (state == State::On ? Mix(accent, Hex(0xFFFFFF), 0.4) : p.border));
    cairo_stroke(cr);
    const RGB ink = state == State::On ? p.background : (state == State::Disabled ? p.textDim : p.text);
    glyph(ink);
}

const char* StateSuffix(State s)
{
    switch (s) {
    case State::Off:
        return "_OFF";
    case State::On:
        return "_ON";
    case State::Disabled:
        return "_DISABLED";
    default:
        return "_INACTIVE";
    }
}

void TextButton(const std::string& base, const std::string& label, int w, int h, const Palette& p, const RGB& accent,
                std::initializer_list<State> states, const std::string& prefix)
{
    for (State s : states)
        Add(prefix + base + StateSuffix(s) + ".png", w, h, [&](cairo_t* cr) {
            Button(cr, w, h, s, p, accent, [&](const RGB& ink) { Text(cr, label, w / 2.0, h / 2.0, h * 0.42, ink); });
        });
}

// Seven segments for 0-9, minus and plus in frames of fw x fh, side by side.
void Digits(const std::string& name, int fw, int fh, const RGB& on, const RGB& off)
{
    static const uint8_t kSegments[12] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F, 0x40, 0x40};
    Add(name, fw * 12, fh, [&](cairo_t* cr) {
        const double t = std::max(1.0, fw / 5.0);  // stroke thickness
        for (int f = 0; f < 12; ++f) {
            const double x0 = f * fw + t * 0.5 + 0.5, x1 = (f + 1) * fw - t * 1.5;
            const double y0 = t * 0.5 + 0.5, ym = fh / 2.0, y1 = fh - t * 0.5 - 0.5;
            const double seg[7][4] = {{x0, y0, x1, y0}, {x1, y0, x1, ym}, {x1, ym, x1, y1}, {x0, y1, x1, y1},
                                      {x0, ym, x0, y1}, {x0, y0, x0, ym}, {x0, ym, x1, ym}};
            cairo_set_line_width(cr, t);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            for (int s = 0; s < 7; ++s) {
                const bool lit = kSegments[f] & (1 << s);
                if (!lit && off.r + off.g + off.b <= 0)
                    continue;
                Colour(cr, lit ? on : off, lit ? 1.0 : 0.18);
                cairo_move_to(cr, seg[s][0], seg[s][1]);
                cairo_line_to(cr, seg[s][2], seg[s][3]);
                cairo_stroke(cr);
            }
            if (f == 11) {  // plus: a vertical bar through the middle
                Colour(cr, on);
                const double cx = (x0 + x1) / 2;
                cairo_move_to(cr, cx, ym - (x1 - x0) / 2);
                cairo_line_to(cr, cx, ym + (x1 - x0) / 2);
                cairo_stroke(cr);
            }
        }
    });
}

// A knob strip: frames side by side from the lowest to the highest position; a value arc in the
// accent over a dim track of 270 degrees, a graphite cap and a white pointer.
void KnobStrip(const std::string& name, int frames, int size, const Palette& p, const RGB& accent)
{
    Add(name, frames * size, size, [&](cairo_t* cr) {
        const double c = size / 2.0, ring = size * 0.42, cap = size * 0.30;
        const double start = M_PI * 0.75, sweep = M_PI * 1.5;
        for (int f = 0; f < frames; ++f) {
            const double x = f * size + c;
            const double value = frames > 1 ? double(f) / (frames - 1) : 0.0;
            cairo_set_line_width(cr, std::max(2.0, size * 0.09));
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            Colour(cr, p.border);
            cairo_arc(cr, x, c, ring, start, start + sweep);
            cairo_stroke(cr);
            if (value > 0) {
                Colour(cr, accent);
                cairo_arc(cr, x, c, ring, start, start + sweep * value);
                cairo_stroke(cr);
            }
            cairo_pattern_t* body = cairo_pattern_create_radial(x - cap * 0.3, c - cap * 0.3, cap * 0.1, x, c, cap);
            cairo_pattern_add_color_stop_rgb(body, 0, p.panelLight.r * 1.3, p.panelLight.g * 1.3, p.panelLight.b * 1.3);
            cairo_pattern_add_color_stop_rgb(body, 1, p.panel.r, p.panel.g, p.panel.b);
            cairo_arc(cr, x, c, cap, 0, 2 * M_PI);
            cairo_set_source(cr, body);
            cairo_fill(cr);
            cairo_pattern_destroy(body);
            const double angle = start + sweep * value;
            cairo_set_line_width(cr, std::max(1.5, size * 0.06));
            Colour(cr, p.text);
            cairo_move_to(cr, x + std::cos(angle) * cap * 0.25, c + std::sin(angle) * cap * 0.25);
            cairo_line_to(cr, x + std::cos(angle) * cap * 0.95, c + std::sin(angle) * cap * 0.95);
            cairo_stroke(cr);
        }
    });
}

void Triangle(cairo_t* cr, double x0, double y0, double x1, double y1, double x2, double y2, const RGB& c)
{
    Colour(cr, c);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Scroll-bar arrows: a dark cell with a triangle, lit when pressed.
void Arrow(const std::string& name, int w, int h, int direction, bool on, const Palette& p)
{
    Add(name, w, h, [&](cairo_t* cr) {
        Colour(cr, on ? p.panelLight : p.panel);
        cairo_paint(cr);
        const RGB ink = on ? p.accent : p.text;
        const double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h) * 0.3;
        switch (direction) {
        case 0:  // up
            Triangle(cr, cx - s, cy + s * 0.6, cx + s, cy + s * 0.6, cx, cy - s * 0.6, ink);
            break;
        case 1:  // down
            Triangle(cr, cx - s, cy - s * 0.6, cx + s, cy - s * 0.6, cx, cy + s * 0.6, ink);
            break;
        case 2:  // left
            Triangle(cr, cx + s * 0.6, cy - s, cx + s * 0.6, cy + s, cx - s * 0.6, cy, ink);
            break;
        default:  // right
            Triangle(cr, cx - s * 0.6, cy - s, cx - s * 0.6, cy + s, cx + s * 0.6, cy, ink);
            break;
        }
    });
}

// A 16 x 16 row icon: a rounded tile of `tile` colour with a small glyph.
void Icon(const std::string& name, int size, const RGB& tile, const std::function<void(cairo_t*)>& glyph)
{
    Add(name, size, size, [&](cairo_t* cr) {
        if (tile.r + tile.g + tile.b > 0) {
            RoundRect(cr, 1, 1, size - 2, size - 2, 3);
            Colour(cr, tile);
            cairo_fill(cr);
        }
        glyph(cr);
    });
}

void Folder(cairo_t* cr, const RGB& c, bool open)
{
    Colour(cr, c);
    cairo_rectangle(cr, 2, 4, 5, 2);
    cairo_fill(cr);
    RoundRect(cr, 2, 5, 12, 8, 1.5);
    cairo_fill(cr);
    if (open) {
        Colour(cr, Mix(c, Hex(0xFFFFFF), 0.35));
        cairo_move_to(cr, 4, 8);
        cairo_line_to(cr, 15, 8);
        cairo_line_to(cr, 13, 13);
        cairo_line_to(cr, 2, 13);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void Note(cairo_t* cr, const RGB& c)
{
    Colour(cr, c);
    cairo_arc(cr, 5.5, 11.5, 2.3, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_arc(cr, 11.5, 10.5, 2.3, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_line_width(cr, 1.4);
    cairo_move_to(cr, 7.5, 11.5);
    cairo_line_to(cr, 7.5, 3.5);
    cairo_line_to(cr, 13.5, 2.5);
    cairo_line_to(cr, 13.5, 10.5);
    cairo_stroke(cr);
}

void Cross(cairo_t* cr, double x, double y, double s, const RGB& c)
{
    Colour(cr, c);
    cairo_set_line_width(cr, 1.8);
    cairo_move_to(cr, x - s, y - s);
    cairo_line_to(cr, x + s, y + s);
    cairo_move_to(cr, x + s, y - s);
    cairo_line_to(cr, x - s, y + s);
    cairo_stroke(cr);
}

void Badge(cairo_t* cr, const RGB& c, const std::string& letter)
{
    cairo_arc(cr, 12, 12, 4, 0, 2 * M_PI);
    Colour(cr, c);
    cairo_fill(cr);
    if (!letter.empty())
        Text(cr, letter, 12, 12, 6, Hex(0x000000));
}

void Lock(cairo_t* cr, const RGB& c)
{
    Colour(cr, c);
    cairo_set_line_width(cr, 1.6);
    cairo_arc(cr, 8, 7, 3, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    RoundRect(cr, 4, 7, 8, 7, 1.5);
    cairo_fill(cr);
}

void Film(cairo_t* cr, const RGB& c)
{
    Colour(cr, c);
    RoundRect(cr, 2, 4, 12, 9, 1.5);
    cairo_fill(cr);
    Triangle(cr, 6.5, 6, 6.5, 11, 10.5, 8.5, Hex(0x000000));
}

// Everything that depends on the profile's colours.
void ProfileArt(const Palette& p, const std::string& prefix)
{
    const char* letters = "ABCD";
    for (int d = 0; d < 4; ++d) {
        const std::string deck(1, letters[d]);
        const RGB& a = p.deck[d];
        auto iconButton = [&](const std::string& base, int w, int h,
                              const std::function<void(cairo_t*, const RGB&)>& g) {
            for (State s : {State::Off, State::On, State::Disabled})
                Add(prefix + base + "_" + deck + StateSuffix(s) + ".png", w, h,
                    [&](cairo_t* cr) { Button(cr, w, h, s, p, a, [&](const RGB& ink) { g(cr, ink); }); });
        };
        iconButton("bPlay", 52, 30, [](cairo_t* cr, const RGB& ink) {
            Triangle(cr, 15, 8, 15, 22, 28, 15, ink);
            Colour(cr, ink);
            cairo_rectangle(cr, 31, 8, 2.5, 14);
            cairo_rectangle(cr, 35.5, 8, 2.5, 14);
            cairo_fill(cr);
        });
        iconButton("bCue", 52, 30, [](cairo_t* cr, const RGB& ink) { Text(cr, "CUE", 26, 15, 12, ink); });
        iconButton("bSync", 52, 30, [](cairo_t* cr, const RGB& ink) { Text(cr, "SYNC", 26, 15, 11, ink); });
        iconButton("bKeyLock", 40, 22, [](cairo_t* cr, const RGB& ink) { Text(cr, "KEY", 20, 11, 9, ink); });
        iconButton("bLoop", 40, 22, [](cairo_t* cr, const RGB& ink) { Text(cr, "LOOP", 20, 11, 8.5, ink); });
        iconButton("bSlip", 40, 22, [](cairo_t* cr, const RGB& ink) { Text(cr, "SLIP", 20, 11, 8.5, ink); });
        iconButton("bHotCue", 30, 22, [](cairo_t* cr, const RGB& ink) {
            Colour(cr, ink);
            cairo_arc(cr, 15, 11, 4, 0, 2 * M_PI);
            cairo_fill(cr);
        });
        KnobStrip(prefix + "kKnob_" + deck + ".png", 32, 36, p, a);
        // Pitch slider: a long groove with centre and quarter ticks; a handle with the deck's line.
        Add(prefix + "sPitchTrack_" + deck + ".png", 24, 160, [&](cairo_t* cr) {
            Colour(cr, p.background);
            RoundRect(cr, 9, 4, 6, 152, 3);
            cairo_fill(cr);
            for (int t = 0; t <= 8; ++t) {
                Colour(cr, t == 4 ? a : p.border);
                cairo_rectangle(cr, t == 4 ? 1 : 3, 8 + t * 18, t == 4 ? 22 : 18, 1);
                cairo_fill(cr);
            }
        });
        Add(prefix + "sPitchThumb_" + deck + ".png", 34, 16, [&](cairo_t* cr) {
            RoundRect(cr, 0.5, 0.5, 33, 15, 3);
            Colour(cr, p.panelLight);
            cairo_fill_preserve(cr);
            Colour(cr, p.border);
            cairo_stroke(cr);
            Colour(cr, a);
            cairo_rectangle(cr, 2, 7, 30, 2);
            cairo_fill(cr);
        });
    }
    KnobStrip(prefix + "kKnob.png", 32, 36, p, p.accent);
    KnobStrip(prefix + "kKnobSmall.png", 32, 24, p, p.accent);
    Add(prefix + "sFaderTrack.png", 20, 120, [&](cairo_t* cr) {
        Colour(cr, p.background);
        RoundRect(cr, 7, 2, 6, 116, 3);
        cairo_fill(cr);
        for (int t = 0; t <= 10; ++t) {
            Colour(cr, p.border);
            cairo_rectangle(cr, 0, 6 + t * 10.8, 4, 1);
            cairo_rectangle(cr, 16, 6 + t * 10.8, 4, 1);
            cairo_fill(cr);
        }
    });
    Add(prefix + "sFaderThumb.png", 30, 14, [&](cairo_t* cr) {
        RoundRect(cr, 0.5, 0.5, 29, 13, 2.5);
        Colour(cr, p.panelLight);
        cairo_fill_preserve(cr);
        Colour(cr, p.border);
        cairo_stroke(cr);
        Colour(cr, p.text);
        cairo_rectangle(cr, 2, 6, 26, 2);
        cairo_fill(cr);
    });
    Add(prefix + "sCrossfaderTrack.png", 160, 20, [&](cairo_t* cr) {
        Colour(cr, p.background);
        RoundRect(cr, 2, 7, 156, 6, 3);
        cairo_fill(cr);
        Colour(cr, p.border);
        cairo_rectangle(cr, 79.5, 0, 1, 20);
        cairo_fill(cr);
    });
    Add(prefix + "sCrossfaderThumb.png", 14, 30, [&](cairo_t* cr) {
        RoundRect(cr, 0.5, 0.5, 13, 29, 2.5);
        Colour(cr, p.panelLight);
        cairo_fill_preserve(cr);
        Colour(cr, p.border);
        cairo_stroke(cr);
        Colour(cr, p.text);
        cairo_rectangle(cr, 6, 2, 2, 26);
        cairo_fill(cr);
    });
    for (const auto& [base, label, w] : {std::tuple<std::string, std::string, int>{"bSmall", "", 40},
                                         {"bWide", "", 80},
                                         {"bShift", "SHIFT", 48},
                                         {"bFX", "FX", 32},
                                         {"bSetup", "SETUP", 52},
                                         {"bLibrary", "LIBRARY", 60},
                                         {"bMicAux", "MIC/AUX", 60},
                                         {"bSampler", "SAMPLER", 64},
                                         {"bVideo", "VIDEO", 48},
                                         {"bHelp", "?", 24},
                                         {"bDownloadPage", "DOWNLOAD PAGE", 136},
                                         {"bCheckForUpdates", "CHECK FOR UPDATES", 136},
                                         {"bWindow", "WINDOW", 60},
                                         {"bExit", "EXIT", 40}})
        TextButton(base, label, w, 22, p, p.accent, {State::Off, State::On, State::Disabled, State::Inactive}, prefix);
    // Library icons in the accent colour.
    {
        const RGB none{0, 0, 0};
        const RGB folder = Mix(p.amber, p.panel, 0.2);
        Icon(prefix + "iMusicDir.png", 16, none, [&](cairo_t* cr) {
            Folder(cr, folder, false);
            Badge(cr, p.accent, "");
        });
        Icon(prefix + "iLibrary.png", 16, p.panelLight, [&](cairo_t* cr) { Note(cr, p.accent); });
        Icon(prefix + "iAudioLibraryIcon.png", 16, p.panelLight, [&](cairo_t* cr) { Note(cr, p.accent); });
        Icon(prefix + "iVideoLibraryIcon.png", 16, p.panelLight, [&](cairo_t* cr) { Film(cr, p.accent); });
    }
    // The drop-down arrow of the popup menus.
    Add(prefix + "DownArrow.png", 10, 6, [&](cairo_t* cr) { Triangle(cr, 0.5, 0.5, 9.5, 0.5, 5, 5.5, p.accent); });
    // Recording lights red.
    TextButton("bRecord", "REC", 40, 22, p, p.red, {State::Off, State::On, State::Disabled, State::Inactive}, prefix);
    // The recording panel's record button: a round lamp, red when recording.
    for (State s : {State::Off, State::On, State::Disabled, State::Inactive})
        Add(prefix + "bRecordAudio" + StateSuffix(s) + ".png", 40, 22, [&](cairo_t* cr) {
            Button(cr, 40, 22, s, p, p.red, [&](const RGB& ink) {
                Colour(cr, s == State::On ? ink : (s == State::Disabled ? p.textDim : p.red));
                cairo_arc(cr, 20, 11, 5.5, 0, 2 * M_PI);
                cairo_fill(cr);
            });
        });
    // The recording panel's take lamp: dark with no take, red while recording, amber while a stopped take
    // waits to be saved.
    const std::pair<const char*, RGB> takes[3] = {
        {"NONE", Mix(p.red, p.background, 0.8)}, {"RECORDING", p.red}, {"UNSAVED", p.amber}};
    for (const auto& [state, colour] : takes)
        Add(prefix + "iTake_" + state + ".png", 12, 12, [&, fill = colour](cairo_t* cr) {
            cairo_arc(cr, 6, 6, 5, 0, 2 * M_PI);
            Colour(cr, fill);
            cairo_fill_preserve(cr);
            Colour(cr, p.border);
            cairo_set_line_width(cr, 1);
            cairo_stroke(cr);
        });
    // Minimise: a bar low in the button.
    for (State s : {State::Off, State::On, State::Disabled, State::Inactive})
        Add(prefix + "bMinimize" + StateSuffix(s) + ".png", 24, 22, [&](cairo_t* cr) {
            Button(cr, 24, 22, s, p, p.accent, [&](const RGB& ink) {
                Colour(cr, ink);
                cairo_rectangle(cr, 7, 14, 10, 2);
                cairo_fill(cr);
            });
        });
    for (State s : {State::Off, State::On}) {
        const std::string suffix = s == State::On ? "On" : "Off";
        Add(prefix + "bYes" + suffix + ".png", 60, 24, [&](cairo_t* cr) {
            Button(cr, 60, 24, s, p, p.accent, [&](const RGB& ink) { Text(cr, "YES", 30, 12, 10, ink); });
        });
    }
    for (const auto& [base, label, w] : {std::tuple<std::string, std::string, int>{"bConfirmation_Yes", "YES", 80},
                                         {"bConfirmation_No", "NO", 80},
                                         {"bExitScreen_Yes", "YES", 90},
                                         {"bExitScreen_No", "NO", 90},
                                         {"bLibrary_Migration_Copy", "COPY", 70},
                                         {"bLibrary_Migration_Cancel", "CANCEL", 70},
                                         {"bLibrary_SmartCrates_Save", "SAVE", 70},
                                         {"bLibrary_SmartCrates_Cancel", "CANCEL", 70},
                                         {"bLibrary_SmartCrates_AddRule", "ADD RULE", 80},
                                         {"bLibrary_SmartCrates_Delete", "DELETE", 70}})
        TextButton(base, label, w, 24, p, p.accent, {State::Off, State::On}, prefix);
    TextButton("bLibrary_Migration_Move", "MOVE", 70, 24, p, p.accent, {State::Off, State::On, State::Disabled},
               prefix);
    // Check boxes: a box, ticked when on.
    for (const std::string& base :
         {std::string("cbLibrary_Migration_RemoveOriginal"), std::string("cbLibrary_History_DisplayWarning"),
          std::string("cbLibrary_SmartCrates_MatchAll"), std::string("cbLibrary_SmartCrates_LiveUpdate"),
          std::string("cbSetup")})
        for (State s : {State::Off, State::On})
            Add(prefix + base + StateSuffix(s) + ".png", 16, 16, [&](cairo_t* cr) {
                RoundRect(cr, 1.5, 1.5, 13, 13, 2.5);
                Colour(cr, s == State::On ? p.accent : p.background);
                cairo_fill_preserve(cr);
                Colour(cr, s == State::On ? p.accent : p.border);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
                if (s == State::On) {
                    Colour(cr, p.background);
                    cairo_set_line_width(cr, 2);
                    cairo_move_to(cr, 4.5, 8);
                    cairo_line_to(cr, 7, 10.5);
                    cairo_line_to(cr, 11.5, 5);
                    cairo_stroke(cr);
                }
            });
    // Cue-point row buttons.
    for (State s : {State::Off, State::On, State::Disabled})
        Add(prefix + "bCuePoint_Play" + StateSuffix(s) + ".png", 20, 16, [&](cairo_t* cr) {
            Button(cr, 20, 16, s, p, p.deck[0], [&](const RGB& ink) { Triangle(cr, 7.5, 4, 7.5, 12, 13.5, 8, ink); });
        });
    for (State s : {State::Off, State::Disabled})
        Add(prefix + "bCuePoint_Add" + StateSuffix(s) + ".png", 16, 16, [&](cairo_t* cr) {
            Button(cr, 16, 16, s, p, p.accent, [&](const RGB& ink) {
                Colour(cr, ink);
                cairo_rectangle(cr, 7, 4, 2, 8);
                cairo_rectangle(cr, 4, 7, 8, 2);
                cairo_fill(cr);
            });
        });
    Add(prefix + "bCuePoint_Delete_OFF.png", 16, 16, [&](cairo_t* cr) {
        Button(cr, 16, 16, State::Off, p, p.accent, [&](const RGB& ink) { Cross(cr, 8, 8, 3, ink); });
    });
    // Pitch bend buttons.
    auto pitch = [&](const std::string& name, bool plus, State s) {
        Add(prefix + name, 16, 16, [&](cairo_t* cr) {
            Button(cr, 16, 16, s, p, p.accent, [&](const RGB& ink) {
                Colour(cr, ink);
                cairo_rectangle(cr, 4, 7, 8, 2);
                if (plus)
                    cairo_rectangle(cr, 7, 4, 2, 8);
                cairo_fill(cr);
            });
        });
    };
    pitch("bMinusPitchOff.png", false, State::Off);
    pitch("bPlusPitchOff.png", true, State::Off);
    pitch("bPlusPitchOn.png", true, State::On);
    // Digits: the deck text colour on the display background.
    Digits(prefix + "DigitsSml.png", 6, 9, p.text, RGB{0, 0, 0});
    Digits(prefix + "DigitsMed.png", 8, 12, p.text, RGB{0, 0, 0});
    Digits(prefix + "DigitsBig.png", 14, 22, p.deck[0], p.textDim);
    Add(prefix + "colon_dot.png", 6, 9, [&](cairo_t* cr) {
        Colour(cr, p.text);
        cairo_rectangle(cr, 1, 2, 1.5, 1.5);
        cairo_rectangle(cr, 1, 6, 1.5, 1.5);
        cairo_rectangle(cr, 4, 7, 1.5, 1.5);
        cairo_fill(cr);
    });
    // Level meter LEDs: three frames (red, amber, green), stacked or side by side.
    const RGB leds[3] = {p.red, p.amber, p.green};
    for (bool on : {false, true}) {
        const std::string state = on ? "_ON" : "_OFF";
        Add(prefix + "gLevel_LED" + state + ".png", 9, 24, [&](cairo_t* cr) {
            for (int f = 0; f < 3; ++f) {
                RoundRect(cr, 0.5, f * 8 + 1.5, 8, 6, 1.5);
                Colour(cr, on ? leds[f] : Mix(leds[f], p.background, 0.8));
                cairo_fill(cr);
            }
        });
        Add(prefix + "gLevel_LED_Horizontal" + state + ".png", 24, 9, [&](cairo_t* cr) {
            for (int f = 0; f < 3; ++f) {
                RoundRect(cr, f * 8 + 1.5, 0.5, 6, 8, 1.5);
                Colour(cr, on ? leds[f] : Mix(leds[f], p.background, 0.8));
                cairo_fill(cr);
            }
        });
    }
}

// Icons and arrows shared by both profiles.
void SharedArt(const Palette& p)
{
    const RGB none{0, 0, 0};
    Arrow("UPArrowOFF.png", 10, 20, 0, false, p);
    Arrow("UPArrowON.png", 10, 20, 0, true, p);
    Arrow("DownArrowOFF.png", 10, 20, 1, false, p);
    Arrow("DownArrowON.png", 10, 20, 1, true, p);
    Arrow("LeftArrowOFF.png", 20, 10, 2, false, p);
    Arrow("LeftArrowON.png", 20, 10, 2, true, p);
    Arrow("RightArrowOFF.png", 20, 10, 3, false, p);
    Arrow("RightArrowON.png", 20, 10, 3, true, p);
    Add("iTick.png", 12, 12, [&](cairo_t* cr) {
        Colour(cr, p.text);
        cairo_set_line_width(cr, 2);
        cairo_move_to(cr, 2, 6.5);
        cairo_line_to(cr, 5, 9.5);
        cairo_line_to(cr, 10, 2.5);
        cairo_stroke(cr);
    });
    Add("iMenuArrow.png", 8, 8, [&](cairo_t* cr) { Triangle(cr, 2, 1, 2, 7, 6.5, 4, p.text); });
    Add("drop_down_triangle.png", 10, 6, [&](cairo_t* cr) { Triangle(cr, 0.5, 0.5, 9.5, 0.5, 5, 5.5, p.text); });
    Add("iTriangle.png", 8, 8, [&](cairo_t* cr) { Triangle(cr, 2, 1, 2, 7, 6.5, 4, p.textDim); });
    Add("triangle_collapsed.png", 10, 10, [&](cairo_t* cr) { Triangle(cr, 3, 1.5, 3, 8.5, 8, 5, p.textDim); });
    Add("triangle_expanded.png", 10, 10, [&](cairo_t* cr) { Triangle(cr, 1.5, 3, 8.5, 3, 5, 8, p.textDim); });
    Add("warning.png", 18, 16, [&](cairo_t* cr) {
        Triangle(cr, 9, 1, 17, 15, 1, 15, p.amber);
        Text(cr, "!", 9, 10, 10, p.background);
    });
    Add("bColumnsOff.png", 12, 16, [&](cairo_t* cr) {
        Colour(cr, p.panel);
        cairo_paint(cr);
        Colour(cr, p.textDim);
        for (int i = 0; i < 3; ++i)
            cairo_rectangle(cr, 2, 4 + i * 3, 8, 1.5);
        cairo_fill(cr);
    });
    Add("iPin.png", 16, 16, [&](cairo_t* cr) {
        Colour(cr, p.red);
        cairo_arc(cr, 8, 6, 3.5, 0, 2 * M_PI);
        cairo_fill(cr);
        Colour(cr, p.text);
        cairo_set_line_width(cr, 1.5);
        cairo_move_to(cr, 8, 9);
        cairo_line_to(cr, 8, 15);
        cairo_stroke(cr);
    });
    Add("gLibrary_DefaultArt.png", 64, 64, [&](cairo_t* cr) {
        cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, 64, 64);
        cairo_pattern_add_color_stop_rgb(g, 0, p.panelLight.r, p.panelLight.g, p.panelLight.b);
        cairo_pattern_add_color_stop_rgb(g, 1, p.panel.r, p.panel.g, p.panel.b);
        cairo_set_source(cr, g);
        cairo_paint(cr);
        cairo_pattern_destroy(g);
        Colour(cr, p.background);
        cairo_arc(cr, 32, 32, 22, 0, 2 * M_PI);
        cairo_fill(cr);
        Colour(cr, p.border);
        cairo_set_line_width(cr, 1);
        for (int r = 10; r < 22; r += 4) {
            cairo_arc(cr, 32, 32, r, 0, 2 * M_PI);
            cairo_stroke(cr);
        }
        Colour(cr, p.accent);
        cairo_arc(cr, 32, 32, 6, 0, 2 * M_PI);
        cairo_fill(cr);
    });
    // Library and status icons.
    const RGB folder = Mix(p.amber, p.panel, 0.2);
    Icon("iFolder.png", 16, none, [&](cairo_t* cr) { Folder(cr, folder, false); });
    Icon("iHomeDir.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.text);
        cairo_move_to(cr, 8, 2);
        cairo_line_to(cr, 15, 8);
        cairo_line_to(cr, 13, 8);
        cairo_line_to(cr, 13, 14);
        cairo_line_to(cr, 3, 14);
        cairo_line_to(cr, 3, 8);
        cairo_line_to(cr, 1, 8);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    Icon("iFile.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.textDim);
        cairo_rectangle(cr, 3.5, 1.5, 9, 13);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    });
    Icon("iSoundFile.png", 16, none, [&](cairo_t* cr) { Note(cr, p.text); });
    Icon("iDrive.png", 16, none, [&](cairo_t* cr) {
        RoundRect(cr, 1.5, 5.5, 13, 6, 1.5);
        Colour(cr, p.textDim);
        cairo_fill(cr);
        Colour(cr, p.green);
        cairo_arc(cr, 12, 8.5, 1, 0, 2 * M_PI);
        cairo_fill(cr);
    });
    Icon("iCD.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.textDim);
        cairo_arc(cr, 8, 8, 6.5, 0, 2 * M_PI);
        cairo_arc_negative(cr, 8, 8, 1.8, 2 * M_PI, 0);
        cairo_fill(cr);
    });
    Icon("iCrate.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.deck[1]);
        RoundRect(cr, 2, 5, 12, 9, 1.5);
        cairo_fill(cr);
        Colour(cr, p.background);
        cairo_rectangle(cr, 5, 7, 6, 1.5);
        cairo_fill(cr);
    });
    Icon("iSmartCrate.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.deck[3]);
        RoundRect(cr, 2, 5, 12, 9, 1.5);
        cairo_fill(cr);
        Text(cr, "*", 8, 10, 9, p.background);
    });
    Icon("iPlaylist.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.text);
        for (int i = 0; i < 4; ++i)
            cairo_rectangle(cr, 3, 3 + i * 3, 10, 1.5);
        cairo_fill(cr);
    });
    Icon("iSmartPlaylist.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.deck[3]);
        for (int i = 0; i < 4; ++i)
            cairo_rectangle(cr, 3, 3 + i * 3, 10, 1.5);
        cairo_fill(cr);
    });
    Icon("iPartyShuffle.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.green);
        cairo_set_line_width(cr, 1.6);
        cairo_move_to(cr, 2, 4);
        cairo_curve_to(cr, 8, 4, 8, 12, 14, 12);
        cairo_move_to(cr, 2, 12);
        cairo_curve_to(cr, 8, 12, 8, 4, 14, 4);
        cairo_stroke(cr);
    });
    Icon("iTunesLibrary.png", 16, p.panelLight, [&](cairo_t* cr) { Note(cr, p.deck[3]); });
    Icon("iTunesLibraryClosed.png", 16, none, [&](cairo_t* cr) { Folder(cr, p.deck[3], false); });
    Icon("iTunesLibraryOpen.png", 16, none, [&](cairo_t* cr) { Folder(cr, p.deck[3], true); });
    Icon("iTunesFolderClosed.png", 16, none, [&](cairo_t* cr) { Folder(cr, folder, false); });
    Icon("iTunesFolderOpen.png", 16, none, [&](cairo_t* cr) { Folder(cr, folder, true); });
    Icon("SubCrateUp_BIG.png", 16, none, [&](cairo_t* cr) { Triangle(cr, 5, 4, 5, 12, 11, 8, p.textDim); });
    Icon("SubCrateDown_BIG.png", 16, none, [&](cairo_t* cr) { Triangle(cr, 4, 5, 12, 5, 8, 11, p.textDim); });
    auto refresh = [&](cairo_t* cr, const RGB& c) {
        Colour(cr, c);
        cairo_set_line_width(cr, 1.8);
        cairo_arc(cr, 8, 8, 5, -M_PI * 0.3, M_PI * 1.5);
        cairo_stroke(cr);
        Triangle(cr, 10, 1.5, 14, 3.5, 10.5, 6.5, c);
    };
    Icon("bRefresh.png", 16, none, [&](cairo_t* cr) { refresh(cr, p.textDim); });
    Icon("bRefreshing.png", 16, none, [&](cairo_t* cr) { refresh(cr, p.accent); });
    Icon("bTESSEL_Eject.png", 16, none, [&](cairo_t* cr) {
        Triangle(cr, 8, 3, 13.5, 9, 2.5, 9, p.text);
        Colour(cr, p.text);
        cairo_rectangle(cr, 2.5, 11, 11, 2);
        cairo_fill(cr);
    });
    // Track status icons: the kind of file with a badge for its state.
    Icon("iTunesIcon.png", 16, none, [&](cairo_t* cr) { Note(cr, p.deck[3]); });
    Icon("iTunesMissing.png", 16, none, [&](cairo_t* cr) {
        Note(cr, p.deck[3]);
        Badge(cr, p.red, "?");
    });
    Icon("iTunesCorrupt.png", 16, none, [&](cairo_t* cr) {
        Note(cr, p.deck[3]);
        Badge(cr, p.red, "!");
    });
    Icon("iTunesVideoIcon.png", 16, none, [&](cairo_t* cr) { Film(cr, p.deck[3]); });
    Icon("iTunesVideoLinkIcon.png", 16, none, [&](cairo_t* cr) {
        Film(cr, p.deck[3]);
        Badge(cr, p.accent, "");
    });
    Icon("iTunesVideoLinkMissingIcon.png", 16, none, [&](cairo_t* cr) {
        Film(cr, p.deck[3]);
        Badge(cr, p.red, "?");
    });
    Icon("iMissing.png", 16, none, [&](cairo_t* cr) {
        Note(cr, p.textDim);
        Badge(cr, p.red, "?");
    });
    Icon("iCorrupt.png", 16, none, [&](cairo_t* cr) {
        Note(cr, p.textDim);
        Badge(cr, p.red, "!");
    });
    Icon("iLocked.png", 16, none, [&](cairo_t* cr) { Lock(cr, p.amber); });
    Icon("iVideo.png", 16, none, [&](cairo_t* cr) { Film(cr, p.text); });
    Icon("iVideoLink.png", 16, none, [&](cairo_t* cr) {
        Film(cr, p.text);
        Badge(cr, p.accent, "");
    });
    Icon("iVideoLinkMissing.png", 16, none, [&](cairo_t* cr) {
        Film(cr, p.text);
        Badge(cr, p.red, "?");
    });
    Icon("iunsupported.png", 16, none, [&](cairo_t* cr) { Cross(cr, 8, 8, 4, p.red); });
    Icon("iBeatgridLocked.png", 16, none, [&](cairo_t* cr) {
        Colour(cr, p.textDim);
        for (int i = 0; i < 4; ++i)
            cairo_rectangle(cr, 1 + i * 4, 2, 1, 12);
        cairo_fill(cr);
        Lock(cr, p.amber);
    });
}

uint64_t Fnv(const void* data, size_t size, uint64_t h = 1469598103934665603ull)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: skin_gen <out.cpp> <out.bin>\n");
        return 2;
    }
    SharedArt(kNuvio);
    const size_t plainEnd = g_images.size();
    ProfileArt(kNuvio, "");
    const size_t nuvioEnd = g_images.size();
    // The first profile's variants share the plain pixels.
    for (size_t i = plainEnd; i < nuvioEnd; ++i) {
        Image copy = g_images[i];
        copy.name = "_nuvio_" + copy.name;
        g_images.push_back(std::move(copy));
    }
    ProfileArt(kPro, "_pro_");
    std::sort(g_images.begin(), g_images.end(), [](const Image& a, const Image& b) { return a.name < b.name; });
    for (size_t i = 1; i < g_images.size(); ++i)
        if (g_images[i].name == g_images[i - 1].name) {
            std::fprintf(stderr, "skin_gen: %s drawn twice\n", g_images[i].name.c_str());
            return 1;
        }

    // Pixels, each distinct image once.
    std::vector<uint32_t> blob;
    std::map<std::pair<uint64_t, size_t>, size_t> seen;
    std::vector<size_t> offsets;
    for (const Image& image : g_images) {
        const uint64_t h = Fnv(image.pixels.data(), image.pixels.size() * 4, Fnv(&image.width, sizeof(int)));
        auto key = std::make_pair(h, image.pixels.size());
        auto it = seen.find(key);
        if (it == seen.end()) {
            it = seen.emplace(key, blob.size()).first;
            blob.insert(blob.end(), image.pixels.begin(), image.pixels.end());
        }
        offsets.push_back(it->second);
    }
    FILE* bin = std::fopen(argv[2], "wb");
    if (!bin || std::fwrite(blob.data(), 4, blob.size(), bin) != blob.size() || std::fclose(bin) != 0) {
        std::fprintf(stderr, "skin_gen: cannot write %s\n", argv[2]);
        return 1;
    }
    std::string cpp;
    char line[4096];
    std::snprintf(line, sizeof line,
                  "// Generated by tools/skin_gen.cpp: %zu images, %zu pixels. Do not edit.\n"
                  "#include \"gui/skin_images.h\"\n\n"
                  "// The pixels of every image, embedded from the file written beside this one.\n"
                  "extern \"C\" const uint32_t nuvio_skin_pixels[];\n"
                  "extern \"C\" const char nuvio_skin_digest[] = \"%016llx\";\n"
                  "__asm__(\".section .rodata\\n.balign 16\\n.globl nuvio_skin_pixels\\n"
                  ".type nuvio_skin_pixels, STT_OBJECT\\nnuvio_skin_pixels:\\n.incbin \\\"%s\\\"\\n.previous\\n\");\n\n"
                  "namespace {\n\nconst SkinImageData kImages[] = {\n",
                  g_images.size(), blob.size(), (unsigned long long)Fnv(blob.data(), blob.size() * 4), argv[2]);
    cpp += line;
    for (size_t i = 0; i < g_images.size(); ++i) {
        std::snprintf(line, sizeof line, "    {%d, %d, nuvio_skin_pixels + %zu},\n", g_images[i].height,
                      g_images[i].width, offsets[i]);
        cpp += line;
    }
    cpp += "};\n\n}  // namespace\n\nconst SkinImageEntry kSkinImageTable[] = {\n";
    for (size_t i = 0; i < g_images.size(); ++i) {
        std::snprintf(line, sizeof line, "    {u\"%s\", &kImages[%zu], 0, 0},\n", g_images[i].name.c_str(), i);
        cpp += line;
    }
    std::snprintf(line, sizeof line, "};\n\nconst int kSkinImageCount = %zu;\n", g_images.size());
    cpp += line;
    FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(cpp.data(), 1, cpp.size(), out) != cpp.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "skin_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
