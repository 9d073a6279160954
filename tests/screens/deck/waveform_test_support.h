#pragma once
// The screens tests' fixture: a message bus and a fixed clock. Pictures are written as PNG and
// compared with goldens in tests/screens/deck/golden (NUVIO_UPDATE_GOLDEN=1 rewrites them after a
// look at the new picture, which every run leaves in the test temp folder).

#include "bus/message_dispatcher.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "deck/turntable_decoder.h"
#include "foundation/clock.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "metadata/song_info.h"
#include "platform/canvas.h"
#include "synthetic_deck.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gMessageDispatcher = new CMessageDispatcher;
        g_waveNow = 1000;
        SetMillisecondSource(&WaveClock);
        CColorManager::Reset();
    }
    void TearDown() override
    {
        ShutdownPlatformLayer();
        gMessageDispatcher->Clear();
        delete gMessageDispatcher;
        gMessageDispatcher = nullptr;
        SetMillisecondSource(nullptr);
        CColorManager::Reset();
    }
};

inline bool WriteCanvasPng(const PlatformCanvas& canvas, const std::string& path)
{
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())),
                                            CAIRO_FORMAT_RGB24, canvas.Width(), canvas.Height(), canvas.RowBytes());
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Compares the canvas with golden `name` (exact up to 3 per channel, a few text pixels may differ).
inline void ExpectMatchesGolden(const PlatformCanvas& canvas, const std::string& name)
{
    const std::string actual = ::testing::TempDir() + "screens_" + name;
    ASSERT_TRUE(WriteCanvasPng(canvas, actual));
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/screens/deck/golden/" + name;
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
    EXPECT_LE(differing, canvas.Width() * canvas.Height() / 1000) << "see " << actual;
}
