#pragma once
// Golden pictures of the drawing tests: the canvas is written to the test temp folder and compared with
// a golden PNG of the source tree, a channel allowed to differ by 3 (text rendering). NUVIO_UPDATE_GOLDEN=1
// rewrites the golden (after someone has looked at the new picture).

#include "platform/canvas.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nuvio_test {

inline bool WriteCanvasPng(const platform::PlatformCanvas& canvas, const std::string& path)
{
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())),
                                            CAIRO_FORMAT_RGB24, canvas.Width(), canvas.Height(), canvas.RowBytes());
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// `golden` is relative to the source tree; `actual` names the copy in the temp folder. At most
// `maxDiffering` pixels may differ by more than 3 in a channel.
inline void ExpectCanvasMatches(const platform::PlatformCanvas& canvas, const std::string& golden,
                                const std::string& actual, int maxDiffering)
{
    const std::string written = ::testing::TempDir() + actual;
    ASSERT_TRUE(WriteCanvasPng(canvas, written));
    const std::string path = std::string(NUVIO_SOURCE_DIR) + "/" + golden;
    if (const char* update = std::getenv("NUVIO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        ASSERT_TRUE(WriteCanvasPng(canvas, path));
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(expected), CAIRO_STATUS_SUCCESS) << path;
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
    EXPECT_LE(differing, maxDiffering) << "see " << written;
}

}  // namespace nuvio_test
