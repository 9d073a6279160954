#pragma once
// Golden pictures of the GUI tests: the canvas is written to the test temp folder and compared with
// tests/gui/golden/<name> within a small tolerance. NUVIO_UPDATE_GOLDEN=1 rewrites the golden (after
// someone has looked at the new picture).

#include "gui/color_manager.h"
#include "platform/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool WriteCanvasPng(const PlatformCanvas& canvas, const std::string& path)
{
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())),
                                            CAIRO_FORMAT_RGB24, canvas.Width(), canvas.Height(), canvas.RowBytes());
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

inline void ExpectGolden(const PlatformCanvas& canvas, const std::string& name)
{
    const std::string actual = ::testing::TempDir() + "gui_" + name;
    ASSERT_TRUE(WriteCanvasPng(canvas, actual));
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/gui/golden/" + name;
    if (const char* update = std::getenv("NUVIO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        ASSERT_TRUE(WriteCanvasPng(canvas, golden));
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << golden;
    ASSERT_EQ(cairo_image_surface_get_width(expected), canvas.Width());
    ASSERT_EQ(cairo_image_surface_get_height(expected), canvas.Height());
    const unsigned char* data = cairo_image_surface_get_data(expected);
    const int stride = cairo_image_surface_get_stride(expected);
    int differing = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            const uint32_t e = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
            const uint32_t a = canvas.GetPixel(x, y);
            for (int shift : {0, 8, 16})
                if (std::abs(int((e >> shift) & 0xFF) - int((a >> shift) & 0xFF)) > 3) {
                    ++differing;
                    break;
                }
        }
    cairo_surface_destroy(expected);
    // Anti-aliased edges and text may move by a shade between library versions; the layout may not.
    EXPECT_LE(differing, canvas.Width() * canvas.Height() / 500) << "see " << actual;
}

// The toolkit colours of the "_nuvio" table of resources/layout/colours.xml, for widget pictures.
inline void SetToolkitColours()
{
    const char16_t* const colours[][2] = {
        {u"kRGBBackground", u"0B0C0E"},
        {u"kRGBText", u"EEF2F6"},
        {u"kRGBPanelBackground", u"1B1E23"},
        {u"kRGBProgressBar", u"23B7FF"},
        {u"kRGBProgressBackground", u"1B1E23"},
        {u"kRGBProgressBarText", u"EEF2F6"},
        {u"kRGBScrollBarTrackColor", u"16191D"},
        {u"kRGBScrollBarEndColor", u"22262C"},
        {u"kRGBScrollBarBarColor", u"4A525E"},
        {u"kRGBDropTargetHighlight", u"23B7FF"},
        {u"kRGBDropdownMenuBG", u"22262C"},
        {u"kRGBDropdownMenuText", u"EEF2F6"},
        {u"kRGBDropdownMenuDisabledText", u"5A626E"},
        {u"kRGBDropdownMenuBorder", u"3C424C"},
    };
    for (const auto& colour : colours)
        CColorManager::SetColor(colour[0], colour[1]);
}
