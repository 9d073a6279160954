#pragma once
// Shared pieces of the deck widget tests: the GUI test bus and clock, an offscreen canvas that a test
// draws widgets into and compares with a golden PNG, and attribute lists from literals.

#include "../../gui/gui_test_support.h"
#include "deck/turntable_decoder.h"
#include "deck/virtual_player_manager.h"
#include "foundation/drawing_utilities.h"

#include <array>
#include "foundation/drawing.h"
#include "platform/canvas.h"

#include <cairo.h>

#include <cstdlib>
#include <string>

// Writes the canvas as PNG; compares it with tests/screens/deck/golden/<name> (NUVIO_UPDATE_GOLDEN=1
// rewrites the golden). Returns: the number of pixels that differ by more than 3 in a channel (all of
// them when the golden cannot be read).
inline int CompareWithGolden(const platform::PlatformCanvas& canvas, const std::string& name, std::string* actualPath)
{
    auto write = [&](const std::string& path) {
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())), CAIRO_FORMAT_RGB24,
            canvas.Width(), canvas.Height(), canvas.RowBytes());
        const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
        return ok;
    };
    *actualPath = ::testing::TempDir() + "deck_" + name;
    write(*actualPath);
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/screens/deck/golden/" + name;
    if (const char* update = std::getenv("NUVIO_UPDATE_GOLDEN"); update && std::string(update) == "1")
        write(golden);
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(expected) != canvas.Width() ||
        cairo_image_surface_get_height(expected) != canvas.Height()) {
        cairo_surface_destroy(expected);
        return canvas.Width() * canvas.Height();
    }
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
    return differing;
}

template <typename T>
T* MakeWidget(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    Attrs attrs(list);
    return new T(attrs.count(), attrs.names.data(), attrs.values.data());
}

// A player manager of one deck that plays on its own decoder (no deck manager behind it).
class OneDecoderDeck : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int index) override { return index == 0 ? &decoder : nullptr; }
    int GetCurrentLoopSlot(int) override { return 9; }
    void SetCurrentLoopSlot(int, int) override {}
    void SelectNextLoopSlot(int, bool) override {}
    void SelectPreviousLoopSlot(int, bool) override {}
    CTurntableDecoder decoder;
};
