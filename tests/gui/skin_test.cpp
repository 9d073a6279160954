// Skin colours and profiles, the generated image table and its lookup, pixel conversion and the
// offscreen bitmap's frame and ring draws.

#include "foundation/drawing.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_widgets.h"
#include "gui/offscreen_bitmap.h"
#include "gui/skin_images.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <string>

namespace {

class SkinTest : public GuiTest {};

// Turns a colour name into the index GetColor takes. One index serves both profiles; the value
// behind it depends on the profile selected at the time of the read.
int Index(const char16_t* name) { return CColorManager::FindColor(name); }

// Checks built-in values first and changes them afterwards, so the order of the steps matters: the
// early expectations hold just for a colour store that nothing has written to yet.
TEST_F(SkinTest, ColourProfilesStartOnTheSecondAndHoldTheirOwnValues)
{
    EXPECT_EQ(CColorManager::GetProfile(), 1);
    EXPECT_EQ(CColorManager::GetColor(Index(u"kRGBBackground")), 0x111111u);
    EXPECT_EQ(CColorManager::GetColor(Index(u"kRGBText")), 0u);
    CColorManager::SetProfile(0);
    EXPECT_EQ(CColorManager::GetColor(Index(u"kRGBText")), 0xCCCCCCu);
    // The transparent colour has its top byte set, which keeps it apart from plain black,
    // 0x000000.
    EXPECT_EQ(CColorManager::ParseColor(u"kRGBTransparent"), 0xFF000000u);
    CColorManager::SetProfile(1);
    // SetColor writes to the current profile, here 1. Going back to profile 0 below shows that its
    // text colour is still 0xCCCCCC.
    CColorManager::SetColor(u"kRGBText", u"FFFFFF");
    EXPECT_EQ(CColorManager::GetColor(Index(u"kRGBText")), 0xFFFFFFu);
    CColorManager::SetProfile(0);
    EXPECT_EQ(CColorManager::GetColor(Index(u"kRGBText")), 0xCCCCCCu);
    // The valid profiles are 0 and 1. A number outside them leaves the current one selected,
    // instead of being clamped to 1.
    CColorManager::SetProfile(2);  // ignored
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    // 16 bits per channel: each byte repeated.
    const RGBColor text = CColorManager::GetRGBColor(Index(u"kRGBDeckAText"));
    EXPECT_EQ(text.red, 0xFFFF);
    EXPECT_EQ(text.green, 0xC6C6);
    EXPECT_EQ(text.blue, 0);
    // The way back keeps one byte per channel, so 0xFFFF, 0xC6C6 and 0 become FF, C6 and 00 again.
    EXPECT_EQ(RGBColorToInt(text), 0xFFC600u);

    // Hex digits parse with or without 0x and in either case. A colour name gives its value in the
    // current profile, which is 0 by now, hence CCCCCC and not the FFFFFF set above. Unknown names
    // and null give 0, which a caller can't tell from black.
    const struct {
        const char16_t* text;
        uint32_t value;
    } parsed[] = {{u"FF8000", 0xFF8000},   {u"0x00ff00", 0x00FF00}, {u"0", 0},   {u"000000", 0},
                  {u"kRGBText", 0xCCCCCC}, {u"kRGBNoSuch", 0},      {nullptr, 0}};
    for (const auto& p : parsed)
        EXPECT_EQ(CColorManager::ParseColor(p.text), p.value);
}

TEST_F(SkinTest, GradientsAndStripesAreCappedAndOrdered)
{
    // Three colours leave two gaps, so the stops fall at 0, 50 and 100. A null last argument
    // leaves the flag on.
    CColorManager::SetGradient(u"kRGBPanelGradient", u"111111,222222,333333", 0, nullptr);
    ColorGradient g = CColorManager::GetGradient(u"kRGBPanelGradient");
    EXPECT_EQ(g.count, 3);
    EXPECT_EQ(g.stops[1], 50.0f);
    EXPECT_EQ(g.stops[2], 100.0f);
    EXPECT_TRUE(g.flag);
    // Twelve colours are given and ten kept: the list ends at A, and B and C are dropped. The text
    // \"false\" turns the flag off.
    CColorManager::SetGradient(u"kRGBPanelGradient", u"1,2,3,4,5,6,7,8,9,A,B,C", 0, u"false");
    g = CColorManager::GetGradient(u"kRGBPanelGradient");
    EXPECT_EQ(g.count, 10);
    EXPECT_FALSE(g.flag);
    EXPECT_EQ(CColorManager::GetGradient(u"kRGBNoSuchGradient").count, 0);

    // The store's own record, by name or index, in the current profile.
    const int panel = CColorManager::FindGradient(u"kRGBPanelGradient");
    // These pointers are kept across the later SetGradient call on purpose, to show that they
    // follow the stored record.
    const uint32_t* colours = CColorManager::GetGradientColors(u"kRGBPanelGradient");
    const float* stops = CColorManager::GetGradientStops(panel);
    ASSERT_NE(colours, nullptr);
    ASSERT_NE(stops, nullptr);
    EXPECT_EQ(colours, CColorManager::GetGradientColors(panel));
    EXPECT_EQ(stops, CColorManager::GetGradientStops(u"kRGBPanelGradient"));
    EXPECT_EQ(colours[9], 0xAu);
    // Ten colours have nine gaps of 100 / 9 = 11, so the last stop lands on 9 x 11 = 99, short of
    // 100.
    EXPECT_EQ(stops[0], 0.0f);
    EXPECT_EQ(stops[9], 99.0f) << "stops step by the whole-number part of 100 / 9";
    EXPECT_EQ(CColorManager::GetGradientCount(u"kRGBPanelGradient"), 10);
    // Rewrites the same record with a single colour. The count drops from 10 to 1, so a holder of
    // the pointer has to read the count again before using further entries.
    CColorManager::SetGradient(u"kRGBPanelGradient", u"ABCDEF", 0, nullptr);
    EXPECT_EQ(colours[0], 0xABCDEFu) << "the pointers read the store, not a copy";
    EXPECT_EQ(CColorManager::GetGradientCount(panel), 1);
    const int profile = CColorManager::GetProfile();
    // With profiles 0 and 1, 1 - profile picks the other one. The first profile is restored below,
    // so the remaining checks run where they began.
    CColorManager::SetProfile(1 - profile);
    EXPECT_NE(CColorManager::GetGradientColors(panel), colours) << "each profile has its own record";
    CColorManager::SetProfile(profile);
    // The two indexes just outside the table, one below the first entry and one past the last.
    // Both give null or 0 instead of reading beyond it.
    for (int bad : {-1, kGradientCount}) {
        EXPECT_EQ(CColorManager::GetGradientColors(bad), nullptr);
        EXPECT_EQ(CColorManager::GetGradientStops(bad), nullptr);
        EXPECT_EQ(CColorManager::GetGradientCount(bad), 0);
    }
    EXPECT_EQ(CColorManager::GetGradientColors(u"kRGBNoSuchGradient"), nullptr);
    EXPECT_EQ(CColorManager::GetGradientStops(u"kRGBNoSuchGradient"), nullptr);
    EXPECT_EQ(CColorManager::GetGradientCount(u"kRGBNoSuchGradient"), 0);

    // The second and third arguments change places in the stored values: 1, 2, 3, 4 reads back as
    // 1, 3, 2, 4. Code that indexes values has to use the stored order, not the argument order.
    CColorManager::SetStripe(u"kRGBPanelStripe", 1, 2, 3, 4);
    const ColorStripe s = CColorManager::GetStripeByName(u"kRGBPanelStripe");
    EXPECT_EQ(s.values[0], 1u);
    EXPECT_EQ(s.values[1], 3u);
    EXPECT_EQ(s.values[2], 2u);
    EXPECT_EQ(s.values[3], 4u);
    // An unknown stripe name falls back to the first table, whereas an unknown gradient name gives
    // an empty result. Filling that table with nines first makes the fallback visible.
    CColorManager::SetStripe(u"kRGBBackgroundStripe", 9, 9, 9, 9);
    EXPECT_EQ(CColorManager::GetStripeByName(u"unknown").values[0], 9u);  // stripe table 0
}

TEST_F(SkinTest, SelectingAProfileByNameAnnouncesIt)
{
    // Watching starts before the setup calls, so the count of 1 further down also shows that
    // SetProfile and SetProfileName announce nothing themselves.
    Watch(kColorProfileMenu);
    CColorManager::SetProfile(0);
    CColorManager::SetProfileName(u"_nuvio");
    // The setup ends on profile 1, which makes the selection of _nuvio, profile 0, a real change.
    CColorManager::SetProfile(1);
    CColorManager::SetProfileName(u"_pro");
    CColorManager::SelectProfileByName(u"_nuvio");
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    EXPECT_EQ(log.Count(kColorProfileMenu), 1);
    CColorManager::SelectProfileByName(u"nobody");
    EXPECT_EQ(CColorManager::GetProfile(), 0);
    // Neither the unknown name above nor this out-of-range number adds an announcement, so the
    // count stays at 1.
    CColorManager::SelectProfile(5);
    EXPECT_EQ(log.Count(kColorProfileMenu), 1);
}

TEST_F(SkinTest, ProfileVariantsFallBackToThePlainImage)
{
    const SkinImageData* plain = FindEmbeddedImage(u"DigitsBig.png");
    const SkinImageData* pro = FindEmbeddedImage(u"_pro_DigitsBig.png");
    const SkinImageData* icon = FindEmbeddedImage(u"iTick.png");
    // Stops the test here if an image is missing, since the lines below dereference these
    // pointers.
    ASSERT_TRUE(plain && pro && icon);
    EXPECT_NE(plain->pixels, pro->pixels);
    EXPECT_EQ(FindSkinImage(u"DigitsBig.png"), plain);  // profile 1 has no name yet
    // Names the current profile, 1. The lookup then tries the name with the profile in front,
    // _pro_DigitsBig.png, before the plain one.
    CColorManager::SetProfileName(u"_pro");
    EXPECT_EQ(FindSkinImage(u"DigitsBig.png"), pro);
    EXPECT_EQ(FindSkinImage(u"iTick.png"), icon);  // no variant: the plain image
    CColorManager::SetProfile(0);
    CColorManager::SetProfileName(u"_nuvio");
    // Compares the pixel pointers and not the records, so this holds whether the lookup returns
    // the plain record or a _nuvio_ record that shares its pixels.
    EXPECT_EQ(FindSkinImage(u"DigitsBig.png")->pixels, plain->pixels);
    EXPECT_EQ(FindSkinImage(u"itick.png"), nullptr);  // names are exact
    EXPECT_EQ(FindSkinImage(u"NoSuchImage.png"), nullptr);
}

// Guards the image names that code refers to: the first list pins exact sizes, the second asks
// just for presence, and the last loop checks the order of the table.
TEST_F(SkinTest, EveryImageCodeNamesExistsWithItsSize)
{
    const struct {
        const char16_t* name;
        uint32_t width, height;
    } named[] = {
        {u"DigitsSml.png", 72, 9},
        {u"DigitsMed.png", 96, 12},
        {u"colon_dot.png", 6, 9},
        {u"iTick.png", 12, 12},
        {u"iMenuArrow.png", 8, 8},
        {u"warning.png", 18, 16},
        {u"bColumnsOff.png", 12, 16},
        {u"UPArrowON.png", 10, 20},
        {u"DownArrowOFF.png", 10, 20},
        {u"LeftArrowON.png", 20, 10},
        {u"RightArrowOFF.png", 20, 10},
        {u"gLevel_LED_OFF.png", 9, 24},
        {u"gLevel_LED_Horizontal_ON.png", 24, 9},
        {u"iPin.png", 16, 16},
        {u"iFolder.png", 16, 16},
        {u"iTriangle.png", 8, 8},
    };
    for (const auto& n : named) {
        const SkinImageData* image = FindEmbeddedImage(n.name);
        // The message narrows the name one code unit at a time, which is enough because the names
        // are plain ASCII.
        ASSERT_NE(image, nullptr) << std::string(n.name, n.name + std::char_traits<char16_t>::length(n.name));
        EXPECT_EQ(image->width, n.width);
        EXPECT_EQ(image->height, n.height);
    }
    const char16_t* present[] = {u"bYesOff.png",
                                 u"bYesOn.png",
                                 u"DownArrow.png",
                                 u"drop_down_triangle.png",
                                 u"bConfirmation_No_ON.png",
                                 u"bCuePoint_Play_DISABLED.png",
                                 u"bCuePoint_Add_DISABLED.png",
                                 u"bCuePoint_Delete_OFF.png",
                                 u"iBeatgridLocked.png",
                                 u"iunsupported.png",
                                 u"gLibrary_DefaultArt.png",
                                 u"iPartyShuffle.png",
                                 u"SubCrateDown_BIG.png",
                                 u"bTESSEL_Eject.png",
                                 u"triangle_expanded.png",
                                 u"bLibrary_Migration_Move_DISABLED.png",
                                 u"cbLibrary_Migration_RemoveOriginal_ON.png",
                                 u"bExitScreen_No_OFF.png",
                                 u"cbLibrary_History_DisplayWarning_ON.png",
                                 u"bLibrary_SmartCrates_AddRule_ON.png",
                                 u"cbLibrary_SmartCrates_LiveUpdate_OFF.png",
                                 u"bMinusPitchOff.png",
                                 u"bPlusPitchOn.png",
                                 u"_pro_bPlay_A_ON.png",
                                 u"_nuvio_kKnob.png",
                                 u"_pro_sPitchThumb_D.png"};
    for (const char16_t* name : present)
        EXPECT_NE(FindEmbeddedImage(name), nullptr)
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    // Strictly ascending, so a duplicate name fails as well. The order is by code unit: capitals
    // come first, then the underscore of the profile variants, then small letters.
    for (int i = 1; i < kSkinImageCount; ++i)
        EXPECT_LT(std::u16string_view(kSkinImageTable[i - 1].name), std::u16string_view(kSkinImageTable[i].name));
}

// The top byte of a skin pixel is transparency, not alpha: 0x00 is opaque and 0xFF clear. With the
// transparent background the result is premultiplied and carries real alpha on top. For 0x80FFFFFF
// the alpha is 0xFF - 0x80 = 0x7F, and white scaled by it gives 0x7F in each channel.
TEST_F(SkinTest, ConvertSkinPixel)
{
    const struct {
        uint32_t pixel, background, result;
    } cases[] = {
        {0x00123456, 0x00FF00, 0x123456},                  // opaque: its own colour
        {0xFF123456, 0x00FF00, 0x00FF00},                  // clear: the background
        {0x80FFFFFF, kTransparentBackground, 0x7F7F7F7F},  // premultiplied half white
        {0xFF123456, kTransparentBackground, 0x00000000},  // premultiplied clear
        {0x00FFFFFF, kTransparentBackground, 0xFFFFFFFF},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertSkinPixel(c.pixel, c.background), c.result) << std::hex << c.pixel;
}

// Gives each test a 64 x 32 canvas as its window, so that draws can be checked by reading pixels
// back.
class BitmapTest : public SkinTest {
protected:
    void SetUp() override
    {
        SkinTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(64, 32);
        // The layer works with the raw pointer while the fixture keeps ownership. The canvas is
        // freed with the fixture, after TearDown has shut the layer down.
        InitPlatformLayer(canvas.get());
        BeginWindowDrawing();
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the platform layer first, then the base fixture.
        ShutdownPlatformLayer();
        SkinTest::TearDown();
    }
    std::unique_ptr<platform::PlatformCanvas> canvas;
};

TEST_F(BitmapTest, StripFramesAndRingDraws)
{
    // 30 x 10, three frames: column c holds colour c.
    std::vector<uint32_t> pixels(300);
    // Colours start at 1, so a 0 read from the canvas means that nothing was drawn there.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
            pixels[size_t(y * 30 + x)] = uint32_t(x + 1);
    // The height comes first in this record, then the width. The record refers to the vector's
    // pixels, so the vector has to outlive it.
    const SkinImageData image{10, 30, pixels.data()};
    COffscreenBitmap strip(&image, 3, 0x000000, true, 1.0f);
    EXPECT_EQ(strip.GetWidth(), 10);
    EXPECT_EQ(strip.GetHeight(), 10);
    strip.DrawFrame(5, 5, 4, false);  // 4 mod 3 = frame 1: source columns 10..19
    // Frame 1 starts at column 10, colour 11, and ends at column 19, colour 20. With the frame
    // drawn at x = 5, its last pixel is x = 14, and x = 15 has to stay untouched.
    EXPECT_EQ(canvas->GetPixel(5, 5), 11u);
    EXPECT_EQ(canvas->GetPixel(14, 14), 20u);
    EXPECT_EQ(canvas->GetPixel(15, 5), 0u);

    COffscreenBitmap ring(&image, 1, 0x000000, true, 1.0f);
    // With offset 4 the left edge shows column 4, colour 5. Column 29 lands at x = 25, and column
    // 0 follows it at x = 26.
    ring.DrawWrappedHorizontal(0, 20, 4);  // columns 0..3 go to the right end
    EXPECT_EQ(canvas->GetPixel(0, 20), 5u);
    EXPECT_EQ(canvas->GetPixel(25, 20), 30u);
    EXPECT_EQ(canvas->GetPixel(26, 20), 1u);
    // Clears the earlier draws, so the pixel checked next can only come from the vertical one.
    canvas->FillRect(canvas->Bounds(), 0);
    ring.DrawWrappedVertical(0, 0, 0);  // offset 0 is DrawAt
    EXPECT_EQ(canvas->GetPixel(29, 9), 30u);
}

TEST_F(BitmapTest, CompositingReadsBackTheTargetExceptPureWhite)
{
    // The alpha is 0x7F, so premultiplying turns the red into 0x7F. Compositing weights it again:
    // 0x7F x 0x7F / 0xFF = 0x3F. The blue target keeps 0xFF x 0x80 / 0xFF = 0x80.
    const uint32_t halfRed = 0x80FF0000;  // transparency 0x80
    const SkinImageData image{1, 1, &halfRed};
    COffscreenBitmap dot(&image, 1, kTransparentBackground, true, 1.0f);
    // A pure white target pixel is composited as if it were black. Otherwise green and blue would
    // keep 0x80 each here, instead of the expected 0.
    canvas->PutPixel(0, 0, 0xFFFFFF);
    canvas->PutPixel(1, 0, 0x0000FF);
    dot.DrawComposited(0, 0);
    dot.DrawComposited(1, 0);
    // The mask drops the top byte, so the check covers the colour channels alone.
    EXPECT_EQ(canvas->GetPixel(0, 0) & 0xFFFFFF, 0x3F0000u);  // over black: the colour weighted twice
    EXPECT_EQ(canvas->GetPixel(1, 0) & 0xFFFFFF, 0x3F0080u);
}

// An image drawn blended composites its transparent pixels over the window; drawn plainly it copies
// them; an image blended onto a background is copied either way.
TEST_F(BitmapTest, ImagesDrawnBlendedCompositeOnlyWhenTheyKeptTheirTransparency)
{
    const uint32_t halfRed = 0x80FF0000;
    const SkinImageData image{1, 1, &halfRed};
    CGUIImage transparent(&image, 1, kTransparentBackground);
    // The half-red pixel is mixed with black when the image is built, which leaves no transparency
    // for a blended draw to use.
    CGUIImage onBlack(&image, 1, 0x000000);
    // Blue shares no channel with the red image, so any blue left afterwards shows that the target
    // was mixed in and not overwritten.
    canvas->PutPixel(0, 0, 0x0000FF);
    canvas->PutPixel(1, 0, 0x0000FF);
    canvas->PutPixel(2, 0, 0x0000FF);
    transparent.DrawBlendedAt(0, 0);
    transparent.DrawAt(1, 0);
    onBlack.DrawBlendedAt(2, 0);
    EXPECT_EQ(canvas->GetPixel(0, 0) & 0xFFFFFF, 0x3F0080u) << "composited over the blue";
    EXPECT_EQ(canvas->GetPixel(1, 0) & 0x0000FF, 0u) << "copied: the blue is gone";
    // Read before the second draw, which goes to the same pixel and would otherwise replace the
    // value being compared.
    const uint32_t copied = canvas->GetPixel(2, 0) & 0xFFFFFF;
    onBlack.DrawAt(2, 0);
    EXPECT_EQ(copied, canvas->GetPixel(2, 0) & 0xFFFFFF);
    EXPECT_EQ(copied & 0x0000FF, 0u);
}

TEST_F(BitmapTest, AnElementsOffscreenTakesWindowCoordinates)
{
    Swatch e(8, 4, 0x00FF00u);
    e.MoveTo(20, 10);
    // From here until EndOffscreenDraw the element paints into its own buffer, though Draw still
    // uses window coordinates.
    e.BeginOffscreenDraw();
    e.Draw();  // paints its bounds, in window coordinates, into the offscreen
    uint32_t* pixels = nullptr;
    int row = 0;
    ASSERT_TRUE(e.GetPixelBuffer(&pixels, &row));
    // The row length is counted in pixels, 8 for the 8-pixel width, and not in bytes. Pixel 0 of
    // the buffer is the element's corner, window position 20, 10.
    EXPECT_EQ(row, 8);
    EXPECT_EQ(pixels[0], 0x00FF00u);
    EXPECT_EQ(canvas->GetPixel(20, 10), 0u);  // nothing in the window yet
    // Ending the draw puts the buffer in the window at the element's place: x from 20 to 27 and y
    // from 10 to 13. That makes 27, 13 the last painted pixel, and 28, 13 stays empty.
    e.EndOffscreenDraw();
    EXPECT_EQ(canvas->GetPixel(20, 10), 0x00FF00u);
    EXPECT_EQ(canvas->GetPixel(27, 13), 0x00FF00u);
    EXPECT_EQ(canvas->GetPixel(28, 13), 0u);
}

TEST_F(BitmapTest, HidingAnAttachedWidgetRepaintsItsParentsBackground)
{
    auto* panel = new CGUIHorizontalFlowContainer();
    panel->SetBackground(0x202020, false);
    Swatch* swatch = new Swatch(10, 10, 0xFF0000u);
    panel->AddChild(swatch);
    panel->SetBounds(4, 4, 30, 20);
    // The panel is attached and drawn once before the swatch is hidden, so there is a picture in
    // the window to repaint.
    panel->Attach(nullptr);
    panel->Draw();
    EXPECT_EQ(canvas->GetPixel(8, 8), 0xFF0000u);
    EXPECT_EQ(canvas->GetPixel(20, 8), 0x202020u);
    // No panel->Draw() follows, so Hide itself has to restore the background at once. Show below
    // likewise repaints the swatch without help.
    swatch->Hide();
    EXPECT_EQ(canvas->GetPixel(8, 8), 0x202020u);
    swatch->Show();
    EXPECT_EQ(canvas->GetPixel(8, 8), 0xFF0000u);
    delete panel;
}

}  // namespace
