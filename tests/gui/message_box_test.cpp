// The message box: text changes and dirtiness, a width fixed by an explicit size, colours named by
// the layout following a colour profile change, and a text that follows a string output property.
#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "bus/user_output.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "foundation/drawing.h"
#include "gui/gui_widgets.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <memory>
#include <string>

namespace {

// Fixture that brings up the platform layer on a 200 by 40 canvas, so boxes can be measured, drawn
// and read back pixel by pixel. Tests build boxes through Make from name and value pairs, as a
// layout would, and then change the text, the colours or the published output behind them.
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
        // The layer is shut down while the canvas it was given still exists; the member is
        // destroyed later.
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // Builds a box from attribute pairs. The Attrs object lives only until this returns, so its
    // arrays serve the constructor call and nothing after it.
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
    // Clears the flag left from construction; otherwise the check after the repeated text would
    // prove nothing.
    box->SetDirty(false);
    box->SetMessage(u"Ready");
    EXPECT_FALSE(box->IsDirty()) << "the same text again changes nothing";
    // A null text is stored as an empty one, and going from "Ready" to empty counts as a change.
    box->SetMessage(nullptr);
    EXPECT_TRUE(box->IsDirty());
    EXPECT_EQ(box->GetMessage(), u"");

    box->SetSize(50, 20);
    box->SetMessage(u"A text far wider than fifty pixels");
    // The width is compared after Update, so that any resizing caused by the new text would have
    // taken place.
    box->Update();
    EXPECT_EQ(box->GetBounds().Width(), 50) << "sized explicitly: keeps its width";
    EXPECT_EQ(box->GetLayoutWidth(), 50);

    auto growing = Make({{u"message", u"Hi"}, {u"min_width", u"10"}, {u"min_height", u"18"}});
    const int narrow = growing->GetBounds().Width();
    growing->SetMessage(u"A text far wider than fifty pixels");
    growing->Update();
    // The margin of 40 pixels shows real growth without tying the test to exact font widths.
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
    // The named colours change after the box was built, so the new values can show up only if the
    // box looks the names up again on kUpdateColors.
    CColorManager::SetColor(u"kRGBText", u"778899");
    CColorManager::SetColor(u"kRGBPanelBackground", u"0A0B0C");
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(box->GetTextColor(), 0x778899u);
    BeginWindowDrawing();
    box->Draw();
    EndWindowDrawing();
    // The mask drops the top byte and compares only red, green and blue. A drawn border would have
    // made this corner FF0000.
    EXPECT_EQ(canvas->GetPixel(0, 0) & 0xFFFFFF, 0x0A0B0Cu) << "new background; \"yes\" is no border";

    auto framed = Make({{u"message", u""},
                        {u"border", u"true"},
                        {u"border_color", u"FF0000"},
                        {u"background", u"000000"},
                        {u"top_line", u"false"}});
    // Left 50 and width 40 cover columns 50 to 89, and height 20 covers rows 0 to 19; the checks
    // below sample the middle of each edge, away from the corners.
    framed->SetBounds(50, 0, 40, 20);
    BeginWindowDrawing();
    framed->Draw();
    EndWindowDrawing();
    EXPECT_EQ(canvas->GetPixel(50, 10) & 0xFFFFFF, 0xFF0000u) << "left line";
    EXPECT_EQ(canvas->GetPixel(89, 10) & 0xFFFFFF, 0xFF0000u) << "right line";
    EXPECT_EQ(canvas->GetPixel(70, 19) & 0xFFFFFF, 0xFF0000u) << "bottom line";
    EXPECT_EQ(canvas->GetPixel(70, 0) & 0xFFFFFF, 0u) << "top line switched off";
}

// A box bound by "message_io" shows the text the output publishes for its deck, each time it changes;
// a box bound to another deck, and a value that is no text, leave the text alone.
TEST_F(MessageBoxTest, ABoxFollowsTheStringOutputItNames)
{
    // The manager has to exist before the controllers register, and is deleted only after the
    // boxes are gone and the controllers unregistered.
    gUserIOManager = new CUserIOManager;
    // Output controller that publishes one text for deck 0 and another for other decks, or a
    // number once numeric is set.
    struct Tempo : CUserOutputController {
        Tempo() : CUserOutputController(kDefaultDecks, nullptr) {}
        UserIO_MessageData* GetOutput(UserIO_MessageData* working, int outputId, int deck, int) override
        {
            if (numeric)
                return SetUserIOFloatMessage(working, outputId, kDefaultDecks, deck, 1.0f, 0);
            const std::u16string& shown = deck == 0 ? text : other;
            // One extra character makes room for the terminator, which the copy below includes.
            auto* copy = new char16_t[shown.size() + 1];
            std::char_traits<char16_t>::copy(copy, shown.c_str(), shown.size() + 1);
            UserIO_StringMessageData* record = SetUserIOStringMessage(working, outputId, kDefaultDecks, deck, copy, 0);
            // If the record holds a different pointer, it did not take over the new array, so it
            // is freed here. If it holds this one, the array must be left alone.
            if (record->GetString() != copy)
                delete[] copy;
            return record;
        }
        std::u16string text = u"128.00", other = u"90.00";
        bool numeric = false;
    } tempo;
    // Both decks publish under the same id, so the box shows the right text only if it respects
    // its deck_id.
    for (int deck : {0, 1})
        RegisterUserOutputController(kPitchString, &tempo, deck, kDefaultDecks);
    {
        auto box = Make({{u"message", u"--"}, {u"message_io", u"kPitchString"}, {u"deck_id", u"0"}});
        auto plain = Make({{u"message", u"--"}});
        EXPECT_EQ(box->GetMessageOutput(), kPitchString);
        DeliverQueuedMessages();
        EXPECT_EQ(box->GetMessage(), u"128.00");
        EXPECT_EQ(plain->GetMessage(), u"--");
        // Both texts change before one delivery; the box on deck 0 must end with "+2.5%" and not
        // "100.00".
        tempo.text = u"+2.5%";
        tempo.other = u"100.00";
        DeliverQueuedMessages();
        EXPECT_EQ(box->GetMessage(), u"+2.5%") << "the second change is followed too";
        tempo.numeric = true;
        DeliverQueuedMessages();
        EXPECT_EQ(box->GetMessage(), u"+2.5%") << "a value that is no text";
    }
    // Mirrors the registration, deck by deck, before tempo goes out of scope and the manager is
    // deleted.
    for (int deck : {0, 1})
        UnregisterUserOutputController(kPitchString, &tempo, deck, kDefaultDecks);
    delete gUserIOManager;
    // Cleared so that later code does not find a pointer to the deleted manager.
    gUserIOManager = nullptr;
}

}  // namespace
