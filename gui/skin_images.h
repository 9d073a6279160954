#pragma once
// The skin image table compiled into the program, and its lookup. Names are UTF-16 file names ending
// in ".png"; a colour profile may have its own variant named "<profile>_<name>", preferred by
// FindSkinImage. Pixels are 0xTTRRGGBB with TT the transparency (0 opaque, 255 clear), not premultiplied.
// Thread: any (read-only data); FindSkinImage reads the colour manager (main thread).

#include <cstdint>

struct SkinImageData {
    uint32_t height;
    uint32_t width;
    const uint32_t* pixels;  // height x width, row by row, top row first
};

struct SkinImageEntry {
    const char16_t* name;
    const SkinImageData* image;
    uint32_t crcLe;
    uint32_t crcBe;
};

// The generated table, sorted by name in code-unit order.
extern const SkinImageEntry kSkinImageTable[];
extern const int kSkinImageCount;

// Returns: the image whose name equals `name` exactly (case-sensitive), or null.
const SkinImageData* FindEmbeddedImage(const char16_t* name);
// Returns: the current colour profile's variant when the profile has a name and the variant exists,
// else the plain image; null when neither exists.
const SkinImageData* FindSkinImage(const char16_t* name);

// Converts one skin pixel for drawing: over `background` 0xFF000000 to premultiplied 0xAARRGGBB
// (AA = opacity), else blended onto the 0xRRGGBB background with top byte 0.
uint32_t ConvertSkinPixel(uint32_t pixel, uint32_t background);

constexpr uint32_t kTransparentBackground = 0xFF000000u;
