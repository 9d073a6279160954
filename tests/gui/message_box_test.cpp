// The message box: text changes and dirtiness, a width fixed by an explicit size, and colours named
// by the layout following a colour profile change.
#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_widgets.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <memory>

namespace {

class MessageBoxTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(200, 40);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
    }
    void TearDown() override
    {
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    std::unique_ptr<CGUIMessageBox> Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
    {
        Attrs a(list);
        return std::make_unique<CGUIMessageBox>(a.count(), a.names.data(), a.values.data());
    }
    std::unique_ptr<platform::PlatformCanvas> canvas;
};

TEST_F(MessageBoxTest, TextChangesMarkDirtyAndAnExplicitSizeFixesTheWidth)
{
    auto box = Make({{u"message", u"Ready"}});
    box->SetDirty(false);
    box->SetMessage(u"Ready");
    EXPECT_FALSE(box->IsDirty()) << "the same text again changes nothing";
    box->SetMessage(nullptr);
    EXPECT_TRUE(box->IsDirty());
    EXPECT_EQ(box->GetMessage(), u"");

    box->SetSize(50, 20);
    box->SetMessage(u"A text far wider than fifty pixels");
    box->Update();
    EXPECT_EQ(box->GetBounds().Width(), 50) << "sized explicitly: keeps its width";
    EXPECT_EQ(box->GetLayoutWidth(), 50);

    auto growing = Make({{u"message", u"Hi"}, {u"min_width", u"10"}, {u"min_height", u"18"}});
    const int narrow = growing->GetBounds().Width();
    growing->SetMessage(u"A text far wider than fifty pixels");
    growing->Update();
    EXPECT_GT(growing->GetBounds().Width(), narrow + 40) << "sized only by its own attributes: follows the text";
}

TEST_F(MessageBoxTest, NamedColoursFollowTheProfileAndBordersNeedTrue)
{
    CColorManager::SetProfile(1);
    CColorManager::SetColor(u"kRGBText", u"112233");
    CColorManager::SetColor(u"kRGBPanelBackground", u"445566");
    auto box = Make({{u"message", u""},
                     {u"message_color", u"kRGBText"},
                     {u"background", u"kRGBPanelBackground"},
                     {u"border", u"yes"},
                     {u"border_color", u"FF0000"}});
    box->SetBounds(0, 0, 40, 20);
    CColorManager::SetColor(u"kRGBText", u"778899");
    CColorManager::SetColor(u"kRGBPanelBackground", u"0A0B0C");
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(box->GetTextColor(), 0x778899u);
    BeginWindowDrawing();
    box->Draw();
    EndWindowDrawing();
    EXPECT_EQ(canvas->GetPixel(0, 0) & 0xFFFFFF, 0x0A0B0Cu) << "new background; \"yes\" is no border";

    auto framed = Make({{u"message", u""},
                        {u"border", u"true"},
                        {u"border_color", u"FF0000"},
                        {u"background", u"000000"},
                        {u"top_line", u"false"}});
    framed->SetBounds(50, 0, 40, 20);
    BeginWindowDrawing();
    framed->Draw();
    EndWindowDrawing();
    EXPECT_EQ(canvas->GetPixel(50, 10) & 0xFFFFFF, 0xFF0000u) << "left line";
    EXPECT_EQ(canvas->GetPixel(89, 10) & 0xFFFFFF, 0xFF0000u) << "right line";
    EXPECT_EQ(canvas->GetPixel(70, 19) & 0xFFFFFF, 0xFF0000u) << "bottom line";
    EXPECT_EQ(canvas->GetPixel(70, 0) & 0xFFFFFF, 0u) << "top line switched off";
}

}  // namespace
