// Buttons, links, indicators, images and message boxes: behaviour with an injected clock, and each
// kind drawn into an offscreen back buffer and compared with a golden PNG (NUVIO_UPDATE_GOLDEN=1
// rewrites the golden after someone looked at the new picture in the test temp folder).
#include "tests/support/null_hooks.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

// Builds widgets from literal attribute pairs and drives them without a window: the tests call
// mouse, state and Update methods directly, then check the resulting state, the events that
// watched messages leave in the log, or pixels read back from a canvas. Timed behaviour is stepped
// by setting g_testNow before each Update. Tests that draw put a canvas under the platform layer
// first and shut the layer down before the canvas goes out of scope. The picture test builds a
// whole widget tree, draws it for each listed colour profile and hands the canvas to
// CompareWithGolden, which saves it and counts the pixels that differ from the stored PNG.
template <typename T>
std::unique_ptr<T> Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    // The arrays inside attrs are gone once Make returns, so a widget can read them only during
    // its constructor.
    Attrs attrs(list);
    return std::make_unique<T>(attrs.count(), attrs.names.data(), attrs.values.data());
}

// The link, indicator and message box tests use this fixture too, for its GuiTest base; they do
// not call Click.
class ButtonTest : public GuiTest {
protected:
    // Calls the press and release handlers directly, with no HitTest before them, so a refused
    // click was refused by the button itself. The point (5, 5) lies inside each rectangle that the
    // clicking tests set.
    void Click(CGUIButton& b, uint32_t modifiers = 0)
    {
        const GUIPoint p{5, 5};
        b.MouseDown(&p, modifiers);
        b.MouseUp(&p, modifiers);
    }
};

// Kinds of button: the state after each of two clicks and the values sent with the event (down, up).
TEST_F(ButtonTest, KindsOfButtonFollowTheirClickRules)
{
    struct Case {
        const char16_t* flag;
        bool afterFirst, afterSecond;
        // Only the first click's values are compared; the second click is checked by its state
        // alone.
        std::vector<intptr_t> sentFirst;
    } cases[] = {
        {u"toggle", true, false, {1}},
        {u"momentary", false, false, {0, 0}},       // down sends the modifiers, up the (off) state
        {u"down_only", true, true, {0}},            // turns on by clicks only, sends on the press
        {u"mouse_down_only", true, false, {0, 1}},  // sends on the press and again on release
    };
    Watch(kPlayForwardA);
    for (const Case& c : cases) {
        auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"}, {u"message", u"PLAY"}, {c.flag, u"true"}});
        b->SetBounds(0, 0, 40, 20);
        // The previous button's second click has left its events in the log, and they would be
        // counted for this case.
        log.entries.clear();
        Click(*b);
        // The flag is UTF-16 and the trace wants a narrow string. Copying it unit by unit works
        // because the flags are plain ASCII.
        SCOPED_TRACE(std::string(c.flag, c.flag + std::char_traits<char16_t>::length(c.flag)));
        EXPECT_EQ(b->GetState(), c.afterFirst);
        std::vector<intptr_t> sent;
        for (auto& e : log.entries) {
            sent.push_back(e.value);
            // The sender has to be the button's own pointer: a button with update_from_broadcast
            // compares it to tell its own events from those of others.
            EXPECT_EQ(e.sender, b.get());
        }
        EXPECT_EQ(sent, c.sentFirst);
        Click(*b);
        EXPECT_EQ(b->GetState(), c.afterSecond);
    }
}

TEST_F(ButtonTest, DisabledHiddenAndBroadcastRules)
{
    // Both messages are watched, so an empty log below means that neither the normal nor the
    // control event was sent.
    Watch(kPlayForwardA);
    Watch(kExit);
    // Starts with two obstacles and removes them one at a time. Disabled, a click changes nothing;
    // enabled, it turns the button on but sends nothing because broadcasting on release is off;
    // with broadcasting on, a click reaches the log.
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"},
                               {u"ctrl_event", u"kExit"},
                               {u"disabled", u"true"},
                               {u"broadcast_mouse_up", u"false"},
                               {u"message", u"X"}});
    b->SetBounds(0, 0, 20, 20);
    Click(*b);
    EXPECT_FALSE(b->GetState());
    b->SetDisabled(false);
    Click(*b);
    EXPECT_TRUE(b->GetState()) << "a toggle still flips without broadcasting";
    EXPECT_EQ(log.entries.size(), 0u);
    b->SetBroadcastMouseUp(true);
    // Only the count of kExit is checked here, not whether kPlayForwardA was sent as well.
    Click(*b, kModControl);
    EXPECT_EQ(log.Count(kExit), 1) << "the control event";
    // A button that takes no space ignores clicks.
    auto hidden = Make<CGUIButton>({{u"event", u"kPlayForwardA"}, {u"takes_up_space", u"false"}});
    Click(*hidden);
    EXPECT_FALSE(hidden->GetState());
    // update_from_broadcast: another sender's event sets the state; its own is ignored.
    auto follower = Make<CGUIButton>({{u"event", u"kPlayForwardA"}, {u"update_from_broadcast", u"true"}});
    // A null sender counts as somebody else. The state is read right after the call, so the
    // message must have reached the button before SendAppMessage returned.
    SendAppMessage(kPlayForwardA, 1, nullptr);
    EXPECT_TRUE(follower->GetState());
    // The value 0 would turn the button off, so a state that stays on proves the message was
    // ignored.
    SendAppMessage(kPlayForwardA, 0, follower.get());
    EXPECT_TRUE(follower->GetState());
}

TEST_F(ButtonTest, RoundButtonsHitOnlyInsideTheCircle)
{
    auto b = Make<CGUIButton>({{u"round", u"true"}});
    b->SetBounds(10, 10, 20, 20);
    // The bounds run from 10 to 30 both ways, giving a circle with centre (20, 20) and radius 10.
    // (11, 20) is 9 away and hits. (10, 10) and (29, 29) are inside the square but about 14.1 and
    // 12.7 away, so they miss, and (40, 20) is outside the square as well.
    const std::pair<GUIPoint, bool> cases[] = {
        {{20, 20}, true}, {{11, 20}, true}, {{10, 10}, false}, {{29, 29}, false}, {{40, 20}, false}};
    for (auto [point, hit] : cases)
        EXPECT_EQ(b->HitTest(&point), hit) << point.h << "," << point.v;
}

TEST_F(ButtonTest, FlashingAndBlinkingFollowTheClock)
{
    auto b = Make<CGUIButton>({});
    b->SetBounds(0, 0, 10, 10);
    b->SetFlashing(true);
    // Phases last 250 ms, and the expected values are lit where now / 250 is even: 1249 / 250 is
    // 4, lit; 1250 / 250 is 5, dark; 1500 / 250 is 6, lit again.
    const std::pair<uint32_t, bool> phases[] = {{1000, true}, {1249, true}, {1250, false}, {1499, false}, {1500, true}};
    for (auto [now, lit] : phases) {
        g_testNow = now;
        b->Update();
        EXPECT_EQ(b->ShownState(), lit) << now;
    }
    // The clock still stands at 1500, a lit phase, and Update is not called again. The false below
    // can therefore come only from the button's own off state, which must return at once.
    b->SetFlashing(false);
    EXPECT_FALSE(b->ShownState()) << "the state again";
    // Blink(2): the lit phase shows until four phase changes have passed, then the state again.
    b->Blink(2);
    std::vector<bool> shown;
    // Starting at 1500, the samples are lit, dark, lit, dark. 2500 would be a lit phase by the
    // clock, but it is the fourth change after the start, so the blink is over and the off state
    // shows.
    for (uint32_t now = 1500; now <= 2750; now += 250) {
        g_testNow = now;
        b->Update();
        shown.push_back(b->ShownState());
    }
    EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false, false, false}));
}

TEST_F(ButtonTest, ImageIndexFollowsFocusAndDisabled)
{
    auto b = Make<CGUIButton>({{u"bitmap_off", u"bPlay_A_OFF.png"}, {u"bitmap_on", u"bPlay_A_ON.png"}});
    EXPECT_TRUE(b->HasImages());
    // No bounds were set, so the width comes from the off image.
    EXPECT_EQ(b->GetBounds().Width(), int(FindSkinImage(u"bPlay_A_OFF.png")->width));
    b->SetState(true);
    EXPECT_EQ(b->ImageIndex(), CGUIButton::kOn);
    b->SetFocus(true);
    EXPECT_EQ(b->ImageIndex(), CGUIButton::kActiveOn);
    // State and focus are both still set, so this shows that disabled wins over them. The index
    // says kDisabled even though no disabled image was named.
    b->SetDisabled(true);
    EXPECT_EQ(b->ImageIndex(), CGUIButton::kDisabled);
    // A later name that is not found keeps the pair.
    Attrs missing({{u"bitmap_off", u"NoSuchImage.png"}});
    // An unknown name is treated differently from a null one: SetImages with a null off image, in
    // the next test, does drop the pair.
    b->SetAttributes(missing.count(), missing.names.data(), missing.values.data());
    EXPECT_TRUE(b->HasImages());
}

TEST_F(ButtonTest, ImagesSetInCodeSizeTheButton)
{
    CGUIButton b;
    // The last name is not found, yet HasImages stays true, because only the off and on images
    // make up the pair.
    b.SetImages(u"bPlay_A_OFF.png", u"bPlay_A_ON.png", nullptr, nullptr, u"NoSuchImage.png");
    ASSERT_TRUE(b.HasImages());
    const SkinImageData* off = FindSkinImage(u"bPlay_A_OFF.png");
    EXPECT_EQ(b.GetBounds().Width(), int(off->width));
    EXPECT_EQ(b.GetBounds().Height(), int(off->height));
    b.SetFocus(true);
    EXPECT_EQ(b.ImageIndex(), CGUIButton::kActiveOff) << "no active images: the index still says which look";
    // Without an on image the pair is incomplete; without an off image the button has no size.
    b.SetImages(nullptr, u"bPlay_A_ON.png", nullptr, nullptr, nullptr);
    EXPECT_FALSE(b.HasImages());
    // The size taken from the earlier images must not linger once the off image is gone.
    EXPECT_EQ(b.GetBounds().Width(), 0);
    EXPECT_EQ(b.GetBounds().Height(), 0);

    b.SetDisabledMessage(u"Load a track first");
    EXPECT_EQ(std::u16string(b.GetDisabledMessage()), u"Load a track first");
    b.SetDisabled(true, nullptr);
    EXPECT_EQ(b.GetDisabledMessage(), nullptr) << "the two-argument form replaces the message";
}

// Shared between Browser and the link test. Nothing empties it by itself, so the test clears it
// before each address.
std::vector<std::string> g_opened;
// Records the addresses handed to the browser.
class Browser : public CNullGUIHooks {
public:
    // Reports success without starting a browser, so the test has no effect outside the process.
    bool OpenWebAddress(const std::string& url) override
    {
        g_opened.push_back(url);
        return true;
    }
};

TEST_F(ButtonTest, LinksOpenOnlyWebAddresses)
{
    Browser browser;
    // The hooks point at a local object, so they have to be reset before it is destroyed. The loop
    // uses EXPECT rather than ASSERT, which means a failed case still reaches the reset.
    SetGUIHooks(&browser);
    const std::pair<const char16_t*, bool> cases[] = {
        {u"https://nuvio.example/help", true}, {u"http://example.org", true}, {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},       {u"; rm -rf ~", false},        {u"", false},
    };
    for (auto [url, opens] : cases) {
        g_opened.clear();
        auto link = Make<CGUILink>({{u"url", url}});
        const GUIPoint p{0, 0};
        // The press alone has to open the address; no release follows.
        link->MouseDown(&p, 0);
        EXPECT_EQ(g_opened.size(), opens ? 1u : 0u) << link->GetURL();
    }
    SetGUIHooks(nullptr);
}

TEST_F(ButtonTest, IndicatorIgnoresStatesOutsideItsList)
{
    // Three comma-separated names give the valid states 0, 1 and 2.
    auto ind = Make<CGUIIndicator>({{u"bitmap_list", u"bPlay_A_OFF.png,bPlay_A_ON.png,bPlay_A_DISABLED.png"}});
    EXPECT_EQ(ind->GetStateCount(), 3);
    ind->SetState(2);
    EXPECT_EQ(ind->GetState(), 2);
    // The value 3 is the first one past the end. Clamping would also turn 3 and 100 into 2, but it
    // would turn -1 into 0, so -1 is the case that proves bad values are ignored.
    for (int bad : {-1, 3, 100}) {
        ind->SetState(bad);
        EXPECT_EQ(ind->GetState(), 2);
    }
}

TEST_F(ButtonTest, MessageBoxGrowsToALongerTextSetFromAnotherThread)
{
    platform::PlatformCanvas canvas(100, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto box = Make<CGUIMessageBox>({{u"message", u"Hi"}});
    const int narrow = box->GetBounds().Width();
    // The join ends the thread before anything is read, so this covers a call made on another
    // thread, not one that runs at the same time as Update.
    std::thread([&] { box->SetMessage(u"A much longer status text"); }).join();
    EXPECT_TRUE(box->IsDirty());
    box->Update();
    // The new text has 25 characters against 2, so 40 pixels asks for less than 2 per extra
    // character and does not depend on the exact font widths.
    EXPECT_GT(box->GetBounds().Width(), narrow + 40);
    EXPECT_EQ(box->GetMessage(), u"A much longer status text");
    ShutdownPlatformLayer();
}

// A box with an event is hit inside its bounds and takes the click; one without lets clicks through.
TEST_F(ButtonTest, MessageBoxesTakeClicksOnlyWithAnEvent)
{
    platform::PlatformCanvas canvas(100, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    auto plain = Make<CGUIMessageBox>({{u"message", u"Hi"}});
    auto clickable = Make<CGUIMessageBox>({{u"message", u"Hi"}, {u"event", u"kRefreshLibraryButton"}});
    // Equal bounds leave the event attribute as the only difference between the two boxes.
    for (CGUIMessageBox* box : {plain.get(), clickable.get()})
        box->SetBounds(10, 10, 60, 30);
    // Both points have h = 15, which is inside the box. Only v decides: 20 lies between the top at
    // 10 and the bottom at 40, while 5 is above the top.
    const GUIPoint inside{20, 15}, outside{5, 15};  // (v, h)
    EXPECT_FALSE(plain->WantsClick());
    EXPECT_FALSE(plain->HitTest(&inside));
    EXPECT_FALSE(plain->MouseDown(&inside, 0));
    EXPECT_TRUE(clickable->WantsClick());
    EXPECT_EQ(clickable->GetEvent(0), kRefreshLibraryButton);
    EXPECT_TRUE(clickable->HitTest(&inside));
    EXPECT_FALSE(clickable->HitTest(&outside));
    EXPECT_TRUE(clickable->MouseDown(&inside, 0));
    ShutdownPlatformLayer();
}

// A text button lit by its on background, dimmed when disabled, and redrawn in the colours of a newly
// chosen profile (named colours are read again on kUpdateColors).
TEST_F(ButtonTest, TextButtonsLightUpAndFollowTheColourProfile)
{
    platform::PlatformCanvas canvas(120, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    // SetColor follows SetProfile in each round, so the same four names get their values in the
    // profile just chosen. The text colour for on is the same in both.
    for (int profile : {0, 1}) {
        CColorManager::SetProfile(profile);
        CColorManager::SetColor(u"kRGBButtonBGOff", profile == 0 ? u"303030" : u"2B3038");
        CColorManager::SetColor(u"kRGBButtonBGOn", profile == 0 ? u"FF6A00" : u"23B7FF");
        CColorManager::SetColor(u"kRGBButtonTextOff", profile == 0 ? u"D0D0D0" : u"C9D1DA");
        CColorManager::SetColor(u"kRGBButtonTextOn", u"0B0C0E");
    }
    CColorManager::SetProfile(1);
    auto b = Make<CGUIButton>({{u"message", u"4 DECK"},
                               {u"font", u"font_1_bold"},
                               {u"padding", u"3"},
                               {u"message_color", u"kRGBButtonTextOff"},
                               {u"message_on_color", u"kRGBButtonTextOn"},
                               {u"message_bgcolor", u"kRGBButtonBGOff"},
                               {u"message_on_bgcolor", u"kRGBButtonBGOn"}});
    // Moves the button to the canvas origin at the size it measured for itself, so that widget and
    // canvas coordinates agree. Pixel (1, 1) then lies in the 3-pixel padding and shows
    // background, not text.
    b->SetBounds(0, 0, b->GetBounds().Width(), b->GetBounds().Height());
    const auto corner = [&] {
        b->Draw();
        return canvas.GetPixel(1, 1) & 0xFFFFFF;
    };
    // The brightest pixel of the label: its text colour as drawn.
    const auto ink = [&] {
        b->Draw();
        int brightest = 0;
        for (int y = 0; y < b->GetBounds().Height(); ++y)
            for (int x = 0; x < b->GetBounds().Width(); ++x) {
                // Adding the three channels finds the text only while it is lighter than its
                // background. Off, the text C9D1DA sums to 628 and the background 2B3038 to 147.
                // On, the background 23B7FF would win with 473, so ink() is called only for the
                // off and disabled looks.
                const uint32_t c = canvas.GetPixel(x, y);
                brightest = std::max(brightest, int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF));
            }
        return brightest;
    };
    EXPECT_EQ(corner(), 0x2B3038u) << "off";
    const int offInk = ink();
    b->SetState(true);
    EXPECT_EQ(corner(), 0x23B7FFu) << "on: lit, not the off background";
    b->SetState(false);
    b->SetDisabled(true);
    EXPECT_EQ(corner(), 0x2B3038u) << "disabled";
    EXPECT_LT(ink(), offInk - 100) << "disabled text is dimmed";
    b->SetDisabled(false);

    CColorManager::SetProfile(0);
    // The button is in no container, so it has to receive this message by itself.
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(corner(), 0x303030u) << "off in the other profile";
    b->SetState(true);
    EXPECT_EQ(corner(), 0xFF6A00u) << "on in the other profile";
    ShutdownPlatformLayer();
}

// ---- golden pictures ----

bool WritePng(const platform::PlatformCanvas& canvas, const std::string& path)
{
    // The surface wraps the canvas's own pixels without copying them, so the canvas must outlive
    // it. The const_cast only satisfies cairo's signature: writing a PNG just reads. If creation
    // fails, cairo returns a surface in an error state and the write below reports it.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(canvas.Pixels())),
                                            CAIRO_FORMAT_RGB24, canvas.Width(), canvas.Height(), canvas.RowBytes());
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

// Pixels differing by more than a few shades; text and anti-aliased edges may move slightly.
int CompareWithGolden(const platform::PlatformCanvas& canvas, const std::string& name)
{
    // Saved before anything can fail, so there is a picture to look at after a mismatch.
    const std::string actual = ::testing::TempDir() + "gui_" + name;
    EXPECT_TRUE(WritePng(canvas, actual));
    const std::string golden = std::string(NUVIO_SOURCE_DIR) + "/tests/gui/golden/" + name;
    // Only the exact value 1 rewrites the golden. The new file is then loaded and compared like
    // any other, so an update run still tests the reading side.
    if (const char* update = std::getenv("NUVIO_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        EXPECT_TRUE(WritePng(canvas, golden));
    }
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    // Cairo returns an error surface instead of null for a missing or unreadable file, which is
    // why the status is asked first.
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(expected) != canvas.Width() ||
        cairo_image_surface_get_height(expected) != canvas.Height()) {
        cairo_surface_destroy(expected);
        ADD_FAILURE() << "no golden of this size: " << golden;
        // The caller's upper limit would accept -1, so it is the ADD_FAILURE above that fails the
        // test.
        return -1;
    }
    const unsigned char* data = cairo_image_surface_get_data(expected);
    const int stride = cairo_image_surface_get_stride(expected);
    int differing = 0;
    for (int y = 0; y < canvas.Height(); ++y)
        for (int x = 0; x < canvas.Width(); ++x) {
            // Rows are found by stride, which cairo may make longer than width * 4.
            const uint32_t e = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
            const uint32_t a = canvas.GetPixel(x, y);
            // A channel may be off by 3; from 4 on the pixel counts. The break counts a pixel once
            // however many channels differ, and the unused top byte is left out.
            for (int shift : {0, 8, 16})
                if (std::abs(int((e >> shift) & 0xFF) - int((a >> shift) & 0xFF)) > 3) {
                    ++differing;
                    break;
                }
        }
    cairo_surface_destroy(expected);
    return differing;
}

class WidgetPictureTest : public GuiTest,
                          public ::testing::WithParamInterface<std::pair<const char16_t*, const char*>> {};

INSTANTIATE_TEST_SUITE_P(Profiles, WidgetPictureTest,
                         ::testing::Values(std::make_pair(u"_nuvio", "widgets.png"),
                                           std::make_pair(u"_pro", "widgets_pro.png")));

// One row per widget kind: image buttons off / on / focused / disabled, text buttons off and on, an
// indicator in each state, a knob image frame, and message boxes with and without a border.
TEST_P(WidgetPictureTest, EachWidgetKindMatchesTheGoldenPicture)
{
    CColorManager::SetProfileName(GetParam().first);
    // This size has to match the root's bounds below and the size of both golden files.
    platform::PlatformCanvas canvas(300, 176);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    Attrs rootAttrs(
        {{u"halign", u"LEFT"}, {u"hpad", u"8"}, {u"vpad", u"8"}, {u"vgap", u"8"}, {u"background", u"0B0C0E"}});
    // Widgets are passed to their rows with release(), so deleting the root at the end is the only
    // cleanup in this test.
    auto* root = new CGUIVerticalFlowContainer(rootAttrs.count(), rootAttrs.names.data(), rootAttrs.values.data());
    auto row = [&] {
        Attrs a({{u"halign", u"LEFT"},
                 {u"valign", u"CENTER"},
                 {u"hgap", u"6"},
                 {u"background", u"1B1E23"},
                 {u"hpad", u"4"},
                 {u"vpad", u"3"}});
        auto* r = new CGUIHorizontalFlowContainer(a.count(), a.names.data(), a.values.data());
        root->AddChild(r);
        return r;
    };
    auto* buttons = row();
    for (int kind = 0; kind < 4; ++kind) {
        auto b = Make<CGUIButton>({{u"bitmap_off", u"bPlay_A_OFF.png"},
                                   {u"bitmap_on", u"bPlay_A_ON.png"},
                                   {u"bitmap_active_off", u"bCue_A_OFF.png"},
                                   {u"bitmap_active_on", u"bCue_A_ON.png"},
                                   {u"bitmap_disabled", u"bPlay_A_DISABLED.png"},
                                   {u"background", u"1B1E23"}});
        // Each kind sets at most one of the three. Kind 2 is focused while off, so it shows
        // bitmap_active_off, and bitmap_active_on is named but not drawn.
        b->SetState(kind == 1);
        b->SetFocus(kind == 2);
        b->SetDisabled(kind == 3);
        buttons->AddChild(b.release());
    }
    auto* texts = row();
    for (bool on : {false, true}) {
        // No message_on_bgcolor is given, so the lit button gets its bright background through the
        // ordinary message_bgcolor.
        auto b = Make<CGUIButton>({{u"message", u"EXIT"},
                                   {u"font", u"font_1_bold"},
                                   {u"halign", u"CENTER"},
                                   {u"padding", u"3"},
                                   {u"message_color", u"C9D1DA"},
                                   {u"message_on_color", u"0B0C0E"},
                                   {u"message_bgcolor", on ? u"23B7FF" : u"2B3038"}});
        b->SetState(on);
        texts->AddChild(b.release());
    }
    auto* indicators = row();
    for (int state = 0; state < 3; ++state) {
        auto ind = Make<CGUIIndicator>(
            {{u"bitmap_list", u"bSync_A_OFF.png,bSync_A_ON.png,bSync_A_DISABLED.png"}, {u"background", u"1B1E23"}});
        ind->SetState(state);
        indicators->AddChild(ind.release());
    }
    auto image = Make<CGUIImage>({{u"bitmap", u"kKnob_A.png"}, {u"num_images", u"32"}});
    // A frame well inside the strip shows up a wrong frame height or offset, which frame 0 would
    // hide.
    image->SetFrame(24);
    indicators->AddChild(image.release());
    auto* boxes = row();
    boxes->AddChild(
        Make<CGUIMessageBox>({{u"message", u"Version 1.0"}, {u"message_color", u"EEF2F6"}, {u"background", u"1B1E23"}})
            .release());
    boxes->AddChild(Make<CGUIMessageBox>({{u"message", u"Battery 40%"},
                                          {u"message_color", u"FFB020"},
                                          {u"background", u"22262C"},
                                          {u"border", u"true"},
                                          {u"border_color", u"3C424C"},
                                          {u"padding", u"3"}})
                        .release());
    root->SetBounds(0, 0, 300, 176);
    root->Attach(nullptr);
    BeginWindowDrawing();
    root->Draw();
    EndWindowDrawing();
    // 300 * 176 / 500 allows up to 105 differing pixels. The canvas is compared before the tree
    // and the layer are taken down.
    EXPECT_LE(CompareWithGolden(canvas, GetParam().second), canvas.Width() * canvas.Height() / 500);
    delete root;
    ShutdownPlatformLayer();
}

}  // namespace
