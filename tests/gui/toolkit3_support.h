#pragma once
// Shared pieces of the tests of knobs, edit boxes, menus, displays, list boxes, popups, the old scroll
// bar and drag items: widgets made from attribute pairs, and a picture drawn into an offscreen back
// buffer compared with a golden PNG (NUVIO_UPDATE_GOLDEN=1 rewrites the golden after someone looked at
// the new picture, which the test always leaves in the test temp folder).

#include "gui_test_support.h"
#include "platform/canvas.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>

template <typename T>
std::unique_ptr<T> MakeWidget(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    Attrs attrs(list);
    return std::make_unique<T>(attrs.count(), attrs.names.data(), attrs.values.data());
}

inline bool WriteCanvasPng(const PlatformCanvas& canvas, const std::string& path)
{
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())),
                                            CAIRO_FORMAT_RGB24, canvas.Width(), canvas.Height(), canvas.RowBytes());
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Compares the canvas with tests/gui/golden/<name>; a channel may differ by 3 (text rendering).
inline void ExpectMatchesGolden(const PlatformCanvas& canvas, const std::string& name)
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
    EXPECT_EQ(differing, 0) << "see " << actual;
}
