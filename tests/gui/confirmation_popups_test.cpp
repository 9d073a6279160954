// The colour picker (open, pick, close on alternate clicks; gaps pick nothing) and the confirmation
// popup (Y, N, Return and clicks; bounded lines from a checked record; one question at a time), with a
// golden picture of both.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "toolkit3_hooks.h"
#include "toolkit3_support.h"

#include <cstring>

namespace {

// Opens both popups over a 400 by 200 canvas and answers them by calling their mouse and key
// methods directly. A question reaches the confirmation popup as an application message carrying
// the address of a text record, and the answer comes back as the yes or no message the popup was
// given beforehand. The colour picker opens on its owner's click and reports a picked cell through
// its select message. The pointer hooks and the layout manager are reached through global state,
// so the fixture installs them before a test and takes them away after it.
class PopupsTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(400, 200);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        SetGUIHooks(&hooks);
        manager = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 400, 200));
        gLayoutManager = manager.get();
    }
    void TearDown() override
    {
        // The global is cleared before the manager it points to is destroyed, so nothing can reach
        // a dead manager through it.
        gLayoutManager = nullptr;
        manager.reset();
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    static CGUIConfirmationText Question(const char16_t* first, const char16_t* second)
    {
        CGUIConfirmationText text{};
        // The + 1 copies the terminator as well. The length is not checked, so a text and its
        // terminator must fit the 255 units of a line.
        std::char_traits<char16_t>::copy(text.lines[0], first, std::char_traits<char16_t>::length(first) + 1);
        std::char_traits<char16_t>::copy(text.lines[1], second, std::char_traits<char16_t>::length(second) + 1);
        return text;
    }
    std::unique_ptr<platform::PlatformCanvas> canvas;
    PointerHooks hooks;
    std::unique_ptr<CGUILayoutManager> manager;
};

TEST_F(PopupsTest, PickerOpensPicksAndCloses)
{
    Watch(kSongColorChanged);
    CGUIColorPicker picker(4, 2);
    // Each cell is 22 by 14 pixels and the grid adds 2 each way, so 4 columns and 2 rows make 90
    // by 30.
    ExpectRect(&picker, 0, 0, 4 * 22 + 2, 2 * 14 + 2);
    picker.SetPosition(10, 20);
    picker.SetColor(1, 1, 0xFF8A1E);
    picker.SetColor(9, 9, 0x123456);  // out of range: ignored
    EXPECT_EQ(picker.GetColor(9, 9), 0u);
    picker.SetSelectMessage(kSongColorChanged);
    GUIPoint owner{5, 5};
    EXPECT_FALSE(picker.MouseDown(&owner, 0));  // the owner's click opens the grid
    EXPECT_TRUE(picker.IsOpen());
    // Cell (1, 1): left 10 + 22, top 20 + 14; its swatch starts 2 pixels in. The gap picks nothing.
    GUIPoint gap{int16_t(20 + 14 + 1), int16_t(10 + 22 + 5)};
    // GUIPoint takes the vertical coordinate first, so this is y 35, x 37: one pixel below the
    // cell's top edge and still above the swatch. The click is consumed and closes the grid all
    // the same.
    EXPECT_TRUE(picker.MouseDown(&gap, 0));
    EXPECT_FALSE(picker.IsOpen());
    EXPECT_EQ(log.Count(kSongColorChanged), 0);
    picker.MouseDown(&owner, 0);
    GUIPoint swatch{int16_t(20 + 14 + 5), int16_t(10 + 22 + 5)};
    // At y 39, x 37 the point lies 5 pixels into the cell both ways, past the 2-pixel gap.
    EXPECT_TRUE(picker.MouseDown(&swatch, 0));
    EXPECT_EQ(log.Count(kSongColorChanged), 1);
    EXPECT_EQ(picker.GetSelectedColor(), 0xFF8A1Eu);
    EXPECT_EQ(hooks.modal, nullptr);
}

TEST_F(PopupsTest, ConfirmationAnswersYesOnlyForYAndReturn)
{
    Watch(kPopupLibraryEditConfirmationYes);
    Watch(kPopupLibraryEditConfirmationNo);
    CGUIConfirmationPopupWindow popup;
    popup.SetYesMessage(kPopupLibraryEditConfirmationYes);
    popup.SetNoMessage(kPopupLibraryEditConfirmationNo);
    // With key set, code is a key code for KeyDown (36 is Return, 53 Escape); otherwise it is a
    // character for CharInput. The last row shows that a character other than y or n also closes
    // the popup and answers no.
    struct Case {
        bool key;
        uint16_t code;
        bool yes;
    } cases[] = {{true, 36, true},    {true, 53, false},    {false, u'y', true},
                 {false, u'Y', true}, {false, u'n', false}, {false, u'x', false}};
    int yes = 0, no = 0;
    for (const Case& c : cases) {
        const CGUIConfirmationText text = Question(u"Remove 3 songs?", u"");
        // The record travels as an address in an integer, so it must be a named object that lives
        // through the call.
        EXPECT_TRUE(SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&text), nullptr));
        ASSERT_TRUE(popup.IsOpen());
        EXPECT_EQ(hooks.modal, &popup);
        // The popup is centred: (400 - 300) / 2 and (200 - 100) / 2 both give 50.
        ExpectRect(&popup, 50, 50, 300, 100);
        if (c.key)
            EXPECT_TRUE(popup.KeyDown(c.code, 0, nullptr));
        else
            EXPECT_TRUE(popup.CharInput(char16_t(c.code), 0, nullptr));
        EXPECT_FALSE(popup.IsOpen());
        (c.yes ? yes : no)++;
        // Both counts are checked after each answer, so a popup that sent both messages would be
        // caught.
        EXPECT_EQ(log.Count(kPopupLibraryEditConfirmationYes), yes);
        EXPECT_EQ(log.Count(kPopupLibraryEditConfirmationNo), no);
    }
    EXPECT_EQ(hooks.modal, nullptr);
    // No record: nothing opens.
    EXPECT_FALSE(SendAppMessage(kPopupLibraryEditConfirmation, 0, nullptr));
    EXPECT_FALSE(popup.IsOpen());
}

TEST_F(PopupsTest, ConfirmationLinesAreBoundedAndClicksAnswer)
{
    Watch(kPopupLibraryEditConfirmationYes);
    Watch(kPopupLibraryEditConfirmationNo);
    CGUIConfirmationPopupWindow popup;
    popup.SetYesMessage(kPopupLibraryEditConfirmationYes);
    popup.SetNoMessage(kPopupLibraryEditConfirmationNo);
    CGUIConfirmationText text;
    std::fill(&text.lines[0][0], &text.lines[0][0] + 2 * 255, u'A');  // no terminator anywhere
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&text), nullptr);
    ASSERT_TRUE(popup.IsOpen());
    EXPECT_EQ(popup.GetLine(0).size(), 254u);
    EXPECT_EQ(popup.GetLine(1).size(), 254u);
    bool shown = false;
    // The popup replies by writing through the pointer; shown starts false, so true proves that it
    // did.
    SendAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&shown), nullptr);
    EXPECT_TRUE(shown);
    // A second question while open is ignored.
    const CGUIConfirmationText other = Question(u"Other", u"");
    EXPECT_TRUE(SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&other), nullptr));
    // The second message is reported as handled, yet the first text stays: 254 characters, not the
    // 5 of "Other".
    EXPECT_EQ(popup.GetLine(0).size(), 254u);
    const CBigRect yes = popup.GetYesButton()->GetBounds();
    GUIPoint onYes{int16_t(yes.top + 3), int16_t(yes.left + 3)};
    popup.MouseDown(&onYes, 0);
    popup.MouseUp(&onYes, 0);
    EXPECT_EQ(log.Count(kPopupLibraryEditConfirmationYes), 1);
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&other), nullptr);
    GUIPoint outside{2, 2};
    // The popup starts at (50, 50), so this press falls outside it and answers no without waiting
    // for a release.
    popup.MouseDown(&outside, 0);
    EXPECT_EQ(log.Count(kPopupLibraryEditConfirmationNo), 1);
    SendAppMessage(kPopupLibraryEditConfirmationIsPoppedUp, reinterpret_cast<intptr_t>(&shown), nullptr);
    EXPECT_FALSE(shown);
}

TEST_F(PopupsTest, PopupsDrawLikeTheGoldenPicture)
{
    CColorManager::SetColor(CColorManager::GetColorName(0), u"0B0C0E");
    CColorManager::SetColor(CColorManager::GetColorName(1), u"E6E9EE");
    CColorManager::SetColor(CColorManager::GetColorName(2), u"22262C");
    // Gives the pixels around the popups a known colour, since the whole canvas is compared.
    FillRectWithColour(CBigRect(0, 0, 400, 200), 0x141619);
    CGUIConfirmationPopupWindow popup;
    const CGUIConfirmationText text = Question(u"Remove the selected songs", u"from the crate \"Warm Up\"?");
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&text), nullptr);
    CGUIColorPicker picker(6, 1);
    const uint32_t colours[6] = {0xE53935, 0xFF8A1E, 0xFDD835, 0x43A047, 0x1E88E5, 0x8E24AA};
    for (int i = 0; i < 6; ++i)
        picker.SetColor(i, 0, colours[i]);
    // The place is set before the click that opens the grid. At 6 * 22 + 2 = 134 wide and 16 high
    // it ends at y 20, clear of the confirmation popup, which starts at y 50.
    picker.SetPosition(4, 4);
    GUIPoint owner{0, 0};
    picker.MouseDown(&owner, 0);
    // No Draw call comes before this, so both popups must have painted themselves on opening.
    ExpectMatchesGolden(*canvas, "confirmation_popups.png");
}

}  // namespace
