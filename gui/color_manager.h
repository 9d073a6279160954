#pragma once
// CColorManager: the skin's named colours (116), gradients (14) and stripe tables (8), each held once
// per colour profile, the two profiles' names and which one is current (profile 1 at start). The
// layout document fills the profiles; widgets read colours by index when drawing and by name (or hex)
// when parsing attributes. Named gradients and stripe tables are filled per profile like the colours:
// the layout document's "ColorTable" may hold "Gradient" (name, colour list, flag) and "Stripe" (name,
// colour A, height A, colour B, height B) elements beside its "Color" elements; a name the document
// leaves out keeps an empty record, and containers that name it paint their plain background.
// Thread: main thread only.

#include <cstdint>
#include <string>

struct RGBColor;

constexpr int kColorCount = 116;
constexpr int kGradientCount = 14;
constexpr int kStripeCount = 8;
constexpr uint32_t kRGBTransparentValue = 0xFF000000u;

struct ColorGradient {
    uint32_t colours[10] = {};
    float stops[10] = {};
    int32_t count = 0;
    bool flag = false;
};

struct ColorStripe {
    uint32_t values[4] = {};
};

class CColorManager {
public:
    CColorManager();

    static uint32_t GetColor(int index);
    // The same value as a platform colour of 16 bits per channel.
    static RGBColor GetRGBColor(int index);
    static uint32_t ParseColor(const char16_t* text);
    static int FindColor(const char16_t* name);
    static int FindGradient(const char16_t* name);
    static int FindStripe(const char16_t* name);
    static const char16_t* GetColorName(int index);
    static const char16_t* GetGradientName(int index);
    static const char16_t* GetStripeName(int index);
    static void SetColor(const char16_t* name, const char16_t* hex);
    // Colours separated by ","; at most 10 are kept, further ones are ignored.
    static void SetGradient(const char16_t* name, const char16_t* colours, int ignored, const char16_t* flag);
    static ColorGradient GetGradient(const char16_t* name);
    static ColorGradient GetGradientAt(int index);
    // The current profile's record in the store: its colours and stops (null for an index or name that
    // is no gradient's) and its colour count (0 then). The pointers stay valid for the process's life.
    static const uint32_t* GetGradientColors(int index);
    static const uint32_t* GetGradientColors(const char16_t* name);
    static const float* GetGradientStops(int index);
    static const float* GetGradientStops(const char16_t* name);
    static int GetGradientCount(int index);
    static int GetGradientCount(const char16_t* name);
    static ColorStripe GetStripe(int index);
    static ColorStripe GetStripeByName(const char16_t* name);
    // Stores a as the first value, c as the second, b as the third and d as the fourth.
    static void SetStripe(const char16_t* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    static void SetProfile(int index);
    static int GetProfile();
    static void SetProfileName(const char16_t* name);
    static const char16_t* GetProfileName();
    static const char16_t* GetProfileNameAt(int index);
    // The text the "Color Profiles Menu" shows for a profile: its name (which doubles as the skin
    // images' prefix, "_nuvio") without the leading "_" and with a capital first letter ("Nuvio").
    // Empty for an unnamed profile or another index.
    static std::u16string GetProfileMenuText(int index);
    // Makes the profile current and announces it (kColorProfileMenu, sent); other indexes are ignored.
    static void SelectProfile(int index);
    static void SelectProfileByName(const char16_t* name);
    // The layout's "Color Profiles Menu" (when there is one): a one-tick, right-aligned menu of the two
    // profiles in order, the current one ticked.
    static void FillProfileMenu();
    // Restores the built-in tables and profile 1 (tests and a second layout load).
    static void Reset();

private:
    uint32_t m_colours[kColorCount][2] = {};
    ColorGradient m_gradients[kGradientCount][2];
    ColorStripe m_stripes[kStripeCount][2];
    std::u16string m_profileNames[2];
    bool m_named[2] = {};
    int m_current = 1;
};
