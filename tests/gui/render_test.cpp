// A small panel tree drawn into an offscreen back buffer and compared with a golden PNG. Set
// NUVIO_UPDATE_GOLDEN=1 to rewrite the golden after looking at the new picture (the test always
// leaves the picture it drew in the test temp folder).

#include "foundation/drawing.h"
#include "gui/gui_flow_containers.h"
#include "gui/offscreen_bitmap.h"
#include "gui_test_support.h"
#include "platform/canvas.h"
#include "tests/support/golden.h"

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// A skin image (or one frame of a strip) drawn at the element's place.
class SkinImage : public CGUIElement {
public:
    // A name the lookup doesn't find leaves m_bitmap null and the size unset, so the element draws
    // nothing. A missing skin image then shows up as a difference from the golden rather than as a
    // crash.
    SkinImage(const char16_t* name, int frames = 1, int frame = 0) : m_frame(frame)
    {
        // The lookup happens once, here, and follows the profile name current at that moment.
        // Naming a profile after the tree is built would leave the old variant in place.
        if (const SkinImageData* image = FindSkinImage(name)) {
            m_bitmap = std::make_unique<COffscreenBitmap>(image, frames, kTransparentBackground, true, 1.0f);
            // The bitmap reports the size of one frame, not of the whole strip, so the layout
            // gives a knob the room of a single picture.
            SetSize(m_bitmap->GetWidth(), m_bitmap->GetHeight());
        }
    }
    void Draw() override
    {
        if (m_bitmap)
            m_bitmap->DrawFrame(m_bounds.left, m_bounds.top, m_frame, false);
        // Cleared even when there is no bitmap, so an element without an image does not stay
        // dirty.
        SetDirty(false);
    }

private:
    std::unique_ptr<COffscreenBitmap> m_bitmap;
    int m_frame;
};

// Builds a widget from name and value pairs, in the form its attribute constructor takes: a count
// and two parallel arrays.
template <typename T>
T* Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    // The arrays belong to this local and are gone once Make returns, so T has to finish with them
    // inside its constructor.
    Attrs attrs(list);
    return new T(attrs.count(), attrs.names.data(), attrs.values.data());
}

// Builds three rows under one vertical root: buttons with a knob, a grid of knobs, and level lamps
// with digits. The caller gets the root and has to delete it; no other pointer into the tree is
// handed out.
CGUIVerticalFlowContainer* BuildTree()
{
    auto* root = Make<CGUIVerticalFlowContainer>(
        {{u"halign", u"SPREAD"}, {u"hpad", u"8"}, {u"vpad", u"8"}, {u"vgap", u"8"}, {u"background", u"0B0C0E"}});
    auto* transport = Make<CGUIHorizontalFlowContainer>({{u"halign", u"LEFT"},
                                                         {u"valign", u"CENTER"},
                                                         {u"hpad", u"6"},
                                                         {u"vpad", u"5"},
                                                         {u"hgap", u"6"},
                                                         {u"gradient", u"2B3038,1B1E23"},
                                                         {u"border", u"3C424C"},
                                                         {u"borderwidth", u"1"}});
    transport->AddChild(new SkinImage(u"bPlay_A_ON.png"));
    transport->AddChild(new SkinImage(u"bCue_A_OFF.png"));
    transport->AddChild(new SkinImage(u"bSync_A_OFF.png"));
    transport->AddChild(new SkinImage(u"bLoop_A_DISABLED.png"));
    transport->AddChild(new SkinImage(u"kKnob_A.png", 32, 22));
    root->AddChild(transport);

    auto* knobs = Make<CGUIGridContainer>({{u"rows", u"1"},
                                           {u"cols", u"5"},
                                           {u"halign", u"CENTER"},
                                           {u"valign", u"CENTER"},
                                           {u"hgap", u"10"},
                                           {u"hpad", u"6"},
                                           {u"vpad", u"4"},
                                           {u"background", u"1B1E23"},
                                           {u"round", u""}});
    // Five frames for the five grid columns, taking in both ends of the 32-frame strip, 0 and 31.
    for (int frame : {0, 8, 16, 24, 31})
        knobs->AddChild(new SkinImage(u"kKnob_B.png", 32, frame));
    root->AddChild(knobs);

    auto* meters = Make<CGUIHorizontalFlowContainer>(
        {{u"halign", u"CENTER"}, {u"hpad", u"4"}, {u"vpad", u"4"}, {u"hgap", u"2"}, {u"stripe", u"1B1E23,2,22262C,2"}});
    // Mixes the two images and their three frames: i = 0 to 6 draws ON frame 2, 7 and 8 ON frame
    // 1, 9 OFF frame 1, and 10 and 11 OFF frame 0.
    for (int i = 0; i < 12; ++i)
        meters->AddChild(new SkinImage(i < 9 ? u"gLevel_LED_Horizontal_ON.png" : u"gLevel_LED_Horizontal_OFF.png", 3,
                                       i < 7 ? 2 : (i < 10 ? 1 : 0)));
    meters->AddChild(new SkinImage(u"DigitsMed.png", 12, 1));
    meters->AddChild(new SkinImage(u"DigitsMed.png", 12, 2));
    meters->AddChild(new SkinImage(u"DigitsMed.png", 12, 8));
    root->AddChild(meters);
    return root;
}

// GuiTest is already a fixture, so the parameter comes in through WithParamInterface. The pair
// holds the profile name and the golden's file name.
class RenderTest : public GuiTest, public ::testing::WithParamInterface<std::pair<const char16_t*, const char*>> {};

// The same tree in both colour profiles: the second draws the "_pro_" variants of the skin.
INSTANTIATE_TEST_SUITE_P(Profiles, RenderTest,
                         ::testing::Values(std::make_pair(u"_nuvio", "layout_tree.png"),
                                           std::make_pair(u"_pro", "layout_tree_pro.png")));

TEST_P(RenderTest, PanelTreeMatchesTheGoldenPicture)
{
    // Has to come before BuildTree, because the skin images are looked up while the elements are
    // constructed.
    CColorManager::SetProfileName(GetParam().first);
    // The size also sets the tolerance handed to the comparison: 320 x 190 = 60800 pixels, and
    // 60800 / 500 gives 121 in whole numbers.
    platform::PlatformCanvas canvas(320, 190);
    // The layer is given the address of the local canvas, which therefore has to live until
    // ShutdownPlatformLayer. A failure here returns before the tree exists, so nothing is left
    // undeleted.
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CGUIVerticalFlowContainer* root = BuildTree();
    // The root fills the whole canvas, so the golden covers its background and padding as well as
    // the rows.
    root->SetBounds(0, 0, 320, 190);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    EndWindowDrawing();

    // Anti-aliased edges may move by a shade between cairo versions; the layout may not.
    nuvio_test::ExpectCanvasMatches(canvas, std::string("tests/gui/golden/") + GetParam().second,
                                    std::string("gui_") + GetParam().second, canvas.Width() * canvas.Height() / 500);
    delete root;
    ShutdownPlatformLayer();
}

}  // namespace
