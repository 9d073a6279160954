// The joystick's frame per direction byte, the three-pixel rule and the control label, drawn into an
// offscreen back buffer.
#include "foundation/drawing.h"
#include "gui/gui_small_widgets.h"
#include "gui/gui_widgets.h"
#include "gui/skin_images.h"
#include "bus/app_message_ids.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <memory>

namespace {

// Gives each test a fresh 120 by 60 canvas as the platform layer's drawing target, so a pixel no
// widget has touched reads as black. Widgets draw between BeginWindowDrawing and EndWindowDrawing,
// and the tests then read the result back through the canvas member.
class SmallWidgetTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(120, 60);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    }
    void TearDown() override
    {
        // The layer goes down before the fixture destroys the canvas it was given, in the reverse
        // order of SetUp.
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    std::unique_ptr<platform::PlatformCanvas> canvas;
};

TEST(Joystick, DirectionBytesMapToFramesAroundTheCircle)
{
    // A lone bit n gives frame 2n+1 and two neighbouring bits n and n+1 give 2n+2: 8 (bit 3) is
    // frame 7, 24 (bits 3 and 4) is frame 8. The circle closes at 129, where bits 7 and 0 count as
    // neighbours and give 16. Bits that are not one neighbouring pair, such as 5, 7 or 255, fall
    // back to frame 0.
    const std::pair<int, int> cases[] = {{0, 0},    {1, 1},    {3, 2},    {2, 3},   {6, 4},   {4, 5},   {12, 6},
                                         {8, 7},    {24, 8},   {16, 9},   {48, 10}, {32, 11}, {96, 12}, {64, 13},
                                         {192, 14}, {128, 15}, {129, 16}, {5, 0},   {255, 0}, {7, 0}};
    for (auto [state, frame] : cases)
        EXPECT_EQ(CGUIJoystick::FrameForState(uint8_t(state)), frame) << state;
}

TEST_F(SmallWidgetTest, JoystickDrawsTheFrameOfItsStateAndTracksThePress)
{
    const SkinImageData* strip = FindSkinImage(u"kKnob_A.png");
    ASSERT_NE(strip, nullptr);
    CGUIJoystick stick(32, strip, 0x111111);
    stick.MoveTo(0, 0);
    EXPECT_EQ(stick.GetBounds().Width(), strip->width / 32);
    stick.SetState(3);
    EXPECT_TRUE(stick.IsDirty());
    BeginWindowDrawing();
    stick.Draw();
    EndWindowDrawing();
    // The same strip is drawn by a plain CGUIImage into a second canvas, with the same frame count
    // and background, so the joystick's pixels can be compared without a stored picture.
    platform::PlatformCanvas reference(120, 60);
    ASSERT_TRUE(InitPlatformLayer(&reference));
    Attrs a({{u"bitmap", u"kKnob_A.png"}, {u"num_images", u"32"}, {u"background", u"111111"}});
    CGUIImage image(a.count(), a.names.data(), a.values.data());
    image.SetFrame(2);
    BeginWindowDrawing();
    image.Draw();
    EndWindowDrawing();
    // Mismatches are summed so that a wrong frame gives one failure instead of one per pixel.
    int differing = 0;
    for (int y = 0; y < stick.GetBounds().Height(); ++y)
        for (int x = 0; x < stick.GetBounds().Width(); ++x)
            differing += canvas->GetPixel(x, y) != reference.GetPixel(x, y);
    EXPECT_EQ(differing, 0) << "direction 3 shows frame 2";
    // The fixture's canvas becomes the target again before the local reference canvas goes out of
    // scope.
    ASSERT_TRUE(InitPlatformLayer(canvas.get()));

    const GUIPoint p{2, 2};
    EXPECT_TRUE(stick.HitTest(&p));
    EXPECT_TRUE(stick.MouseDown(&p, 0));
    EXPECT_TRUE(stick.MouseDrag(&p));
    // The release returns false and ends the press, so the same drag that was accepted a moment
    // ago is now refused.
    EXPECT_FALSE(stick.MouseUp(&p, 0));
    EXPECT_FALSE(stick.MouseDrag(&p));
}

TEST_F(SmallWidgetTest, LineIsThreePixelsWithAnAccentMiddle)
{
    CGUILine line;
    // The rule covers rows 20 to 22, so row 23 below must stay black.
    line.SetBounds(10, 20, 50, 3);
    line.Update();
    EXPECT_TRUE(line.IsDirty()) << "not drawn yet";
    BeginWindowDrawing();
    line.Draw();
    EndWindowDrawing();
    EXPECT_EQ(canvas->GetPixel(30, 20) & 0xFFFFFF, 0x73391Cu);
    EXPECT_EQ(canvas->GetPixel(30, 21) & 0xFFFFFF, 0xFF5500u);
    EXPECT_EQ(canvas->GetPixel(30, 22) & 0xFFFFFF, 0x73391Cu);
    EXPECT_EQ(canvas->GetPixel(30, 23) & 0xFFFFFF, 0u);
    // Update leaves a line that was never drawn dirty, but once it has been drawn unchanged it has
    // nothing more to show.
    line.Update();
    EXPECT_FALSE(line.IsDirty());
}

TEST_F(SmallWidgetTest, LabelDrawsItsTextCentredInsideTheClip)
{
    CGUIControlLabel label(u"CUE", nullptr, 0);
    EXPECT_EQ(label.GetText(), u"CUE");
    // The clip ends at x 60, exactly the centre the label is drawn around, so it cuts the text in
    // half.
    const CBigRect clip(0, 0, 60, 60);
    BeginWindowDrawing();
    RGBColor white;
    SetForeColor(*IntToRGBColor(&white, 0xFFFFFF));
    label.DrawCentredAt(60, 30, &clip);
    EndWindowDrawing();
    int left = 0, right = 0;
    // Rows 20 to 39 surround the text's centre at y 30, and any pixel that is not black there must
    // come from the label.
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            if ((canvas->GetPixel(x, y) & 0xFFFFFF) != 0)
                ++(x < 60 ? left : right);
    EXPECT_GT(left, 0) << "the left half of the text is drawn";
    EXPECT_EQ(right, 0) << "the right half lies outside the clip";
}

}  // namespace

namespace {

TEST_F(SmallWidgetTest, SharedImagesLiveWhileAnOwnerHoldsThem)
{
    CGUIImage* slot = nullptr;
    CLock lock;
    CGUIImage::AcquireSharedByName(&slot, u"kKnob_A.png", 0x111111, &lock);
    ASSERT_NE(slot, nullptr);
    CGUIImage* first = slot;
    CGUIImage::AcquireSharedByName(&slot, u"kKnob_A.png", 0x111111, &lock);
    EXPECT_EQ(slot, first) << "the second owner shares the image";
    EXPECT_EQ(slot->GetRefCount(), 2);
    CGUIImage::ReleaseShared(&slot, &lock);
    EXPECT_EQ(slot, first);
    CGUIImage::ReleaseShared(&slot, &lock);
    EXPECT_EQ(slot, nullptr) << "the last release empties the slot (and deletes the image)";
    // A release on an already empty slot is part of the contract and must leave it empty.
    CGUIImage::ReleaseShared(&slot, &lock);
    CGUIImage::AcquireShared(&slot, nullptr, 0, &lock);
    EXPECT_EQ(slot, nullptr) << "no image, nothing shared";
}

TEST_F(SmallWidgetTest, AStripKeepsItsFrameWidthAcrossAProfileChange)
{
    Attrs a({{u"bitmap", u"kKnob_A.png"}, {u"num_images", u"4"}, {u"background", u"kRGBPanelBackground"}});
    CGUIImage image(a.count(), a.names.data(), a.values.data());
    const SkinImageData* strip = FindSkinImage(u"kKnob_A.png");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(image.GetBounds().Width(), strip->width / 4);
    CColorManager::SetProfileName(u"_pro");
    CColorManager::SetColor(u"kRGBPanelBackground", u"203040");
    SendAppMessage(kUpdateColors, 0, nullptr);
    // The image is looked up anew because the profile's suffix may lead to another picture.
    // Dividing by 4 shows that the rebuild kept the frame count and did not take the whole strip
    // as one frame.
    EXPECT_EQ(image.GetBounds().Width(), FindSkinImage(u"kKnob_A.png")->width / 4);
    image.Update();
    EXPECT_TRUE(image.IsDirty()) << "the rebuilt picture is drawn again";
}

}  // namespace
