/*
 * Looks up skin images by binary search and converts their pixels, stored with transparency, into
 * the form that bitmaps keep.
 */
#include "gui/skin_images.h"

#include "gui/color_manager.h"

#include <algorithm>
#include <string>
#include <string_view>

const SkinImageData* FindEmbeddedImage(const char16_t* name)
{
    if (!name)
        return nullptr;
    const std::u16string_view wanted(name);
    // The table is sorted in code-unit order.
    const SkinImageEntry* begin = kSkinImageTable;
    const SkinImageEntry* end = kSkinImageTable + kSkinImageCount;
    // Finds the first entry not below the wanted name. That may be a different name or the end of
    // the table, so the match is checked afterwards.
    const SkinImageEntry* it = std::lower_bound(begin, end, wanted, [](const SkinImageEntry& e, std::u16string_view n) {
        return std::u16string_view(e.name) < n;
    });
    if (it != end && std::u16string_view(it->name) == wanted)
        return it->image;
    return nullptr;
}

const SkinImageData* FindSkinImage(const char16_t* name)
{
    if (!name)
        return nullptr;
    if (const char16_t* profile = CColorManager::GetProfileName()) {
        std::u16string variant(profile);
        variant += u'_';
        variant += name;
        if (const SkinImageData* image = FindEmbeddedImage(variant.c_str()))
            return image;
    }
    return FindEmbeddedImage(name);
}

uint32_t ConvertSkinPixel(uint32_t p, uint32_t background)
{
    const uint32_t t = p >> 24;
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    if (background == kTransparentBackground) {
        // Transparency becomes opacity, and the channels are scaled by it: T 55 gives 200, and a
        // channel of 100 becomes 78.
        const uint32_t a = 255 - t;
        return a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
    }
    // The pixel's share runs from 1 at transparency 0 to 0 at 255, where only the background
    // remains.
    const float o = float(t) / -255.0f + 1.0f;
    auto mix = [o](uint32_t pc, uint32_t bc) {
        const uint32_t c = uint32_t(float(pc) * o + float(bc) * (1.0f - o));
        return std::min<uint32_t>(c, 255);
    };
    return mix(r, (background >> 16) & 0xFF) << 16 | mix(g, (background >> 8) & 0xFF) << 8 | mix(b, background & 0xFF);
}
