// Edit boxes: keys, characters, selection, input modes, length limits, paste rules through the
// clipboard, focus messages, the clear button, and a golden picture of focused and unfocused boxes;
// the password box that masks its text and never lets it out.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/platform_services.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_password_box.h"
#include "gui/gui_widgets.h"
#include "gui/keyboard_focus.h"
#include "toolkit3_support.h"

#include <string>

namespace {

// Codes for KeyDown, which handles editing keys; typed characters take the other way, through
// CharInput.
constexpr uint16_t kReturn = 36, kDelete = 51, kEscape = 53, kForwardDelete = 117, kLeft = 123, kRight = 124,
                   kDown = 125, kUp = 126, kHome = 115, kEnd = 119;

// Keeps one box of 200 by 18 on a canvas for the tests. The drawing layer must be up before the
// box is made and stay up until it is gone, which is why the box is a pointer that TearDown resets
// first, instead of a plain member.
class EditBoxTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(320, 120);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        box = MakeWidget<CGUIEditBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
        box->SetBounds(10, 10, 200, 18);
    }
    void TearDown() override
    {
        box.reset();
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // Sends the characters one at a time, so each is checked on its own against the input mode and
    // the length limit, unlike a paste.
    void Type(const char16_t* text)
    {
        for (; *text; ++text)
            box->CharInput(*text, 0, nullptr);
    }
    // Passes on KeyDown's result, which tells whether the box used the key up or left it to the
    // caller.
    bool Key(uint16_t key, uint16_t modifiers = 0) { return box->KeyDown(key, modifiers, nullptr); }
    std::u16string Text() { return box->GetText(); }

    std::unique_ptr<platform::PlatformCanvas> canvas;
    std::unique_ptr<CGUIEditBox> box;
};

TEST_F(EditBoxTest, TypingEditingAndSelectionKeys)
{
    box->SetText(u"old");
    Type(u"abc");  // SetText selects all: typing replaces it
    EXPECT_EQ(Text(), u"abc");
    // The cursor stands at 3 after "abc". With Shift the anchor stays there while the cursor
    // moves, so two steps leave 3 and 1.
    Key(kLeft, kModShift);
    Key(kLeft, kModShift);
    EXPECT_EQ(box->GetAnchor(), 3);
    EXPECT_EQ(box->GetCursor(), 1);  // "bc" selected
    Key(kLeft);
    EXPECT_EQ(box->GetCursor(), 1);  // to the selection's left end: before "b"
    EXPECT_FALSE(box->HasSelection());
    // Delete removes the character before the cursor, "a", and puts the cursor at 0; the forward
    // delete that follows removes the one after it, "b".
    Key(kDelete);
    EXPECT_EQ(Text(), u"bc");
    Key(kForwardDelete);
    EXPECT_EQ(Text(), u"c");
    // Moving to the end first makes "de" follow the "c", for a text of "cde" whose end is 3.
    Key(kEnd);
    Type(u"de");
    Key(kHome, kModShift);
    EXPECT_EQ(box->GetCursor(), 0);
    EXPECT_EQ(box->GetAnchor(), 3);
    // As with Left above, an arrow without Shift goes to that end of the selection instead of
    // moving by one: from 0 to 3.
    Key(kRight);
    EXPECT_EQ(box->GetCursor(), 3);
    // In a box of one line Up goes to the start and Down to the end.
    Key(kUp);
    EXPECT_EQ(box->GetCursor(), 0);
    Key(kDown);
    EXPECT_EQ(box->GetCursor(), 3);
    // Four steps from position 3, one more than there are characters.
    Key(kLeft);
    Key(kLeft);
    Key(kLeft);
    Key(kLeft);
    EXPECT_EQ(box->GetCursor(), 0);  // never below 0
    Key(CGUIEditBox::kKeySelectAll);
    Type(u"x");
    EXPECT_EQ(Text(), u"x");
}

TEST_F(EditBoxTest, InputModesRefusedCharactersAndLengthLimits)
{
    // Characters that a mode does not take are dropped one by one and the rest of the typing goes
    // on. Plain text refuses the control character, numbers take digits and a point, kTwoDigits
    // stops after the second digit, and kBase32 refuses 1 and 8, which are not in that alphabet,
    // but keeps the case of letters.
    struct Case {
        int mode;
        const char16_t* typed;
        const char16_t* result;
    } cases[] = {
        {CGUIEditBox::kAnyText, u"a b\x01", u"a b"},
        {CGUIEditBox::kNumber, u"1a2.5", u"12.5"},
        {CGUIEditBox::kTwoDigits, u"123", u"12"},
        {CGUIEditBox::kBase32, u"a1B8z7", u"aBz7"},
    };
    for (const Case& c : cases) {
        box->SetText(u"");
        box->SetInputMode(c.mode);
        Type(c.typed);
        EXPECT_EQ(Text(), c.result) << c.mode;
    }
    // The loop above leaves the box in kBase32, which would refuse the "/" for its own reasons and
    // hide what SetRefusedCharacters does.
    box->SetInputMode(CGUIEditBox::kAnyText);
    box->SetText(u"");
    box->SetRefusedCharacters(u"/");
    Type(u"a/b");
    EXPECT_EQ(Text(), u"ab");
    // Typing drops a refused character but a paste replaces it, so "x/y" arrives as "x-y" behind
    // the "ab" already there.
    SetClipboardText(CWideString(u"x/y"));
    Key(CGUIEditBox::kKeyPaste);  // pasted, a refused character becomes "-"
    EXPECT_EQ(Text(), u"abx-y");

    auto limited = MakeWidget<CGUIEditBox>({{u"max_length", u"4"}, {u"text_width", u"80"}, {u"text_height", u"18"}});
    for (char16_t c : std::u16string(u"abcde"))
        limited->CharInput(c, 0, nullptr);
    EXPECT_EQ(std::u16string(limited->GetText()), u"abcd");
    SetClipboardText(CWideString(u"XYZ"));
    limited->KeyDown(CGUIEditBox::kKeyPaste, 0, nullptr);  // mode 0 pastes are not limited
    EXPECT_EQ(std::u16string(limited->GetText()), u"abcdXYZ");

    // Numbers: a paste that breaks the mode or the length is dropped whole.
    limited->SetText(u"");
    // With the limit still at 4, "12a" fails on its letter and "12345" on its length, and neither
    // leaves a part behind. "1234" fits exactly and goes in.
    limited->SetInputMode(CGUIEditBox::kNumber);
    SetClipboardText(CWideString(u"12a"));
    limited->KeyDown(CGUIEditBox::kKeyPaste, 0, nullptr);
    EXPECT_EQ(std::u16string(limited->GetText()), u"");
    SetClipboardText(CWideString(u"12345"));
    limited->KeyDown(CGUIEditBox::kKeyPaste, 0, nullptr);
    EXPECT_EQ(std::u16string(limited->GetText()), u"");
    SetClipboardText(CWideString(u"1234"));
    limited->KeyDown(CGUIEditBox::kKeyPaste, 0, nullptr);
    EXPECT_EQ(std::u16string(limited->GetText()), u"1234");
}

TEST_F(EditBoxTest, CutCopyAndTheScalingKeys)
{
    box->SetText(u"hello world");
    // Anchor 0 and cursor 5 select the five characters of "hello". Copy leaves this selection in
    // place, so the cut below works on the same text.
    box->SetAnchor(0);
    box->SetCursor(5);
    Key(CGUIEditBox::kKeyCopy);
    EXPECT_EQ(std::u16string(GetClipboardText().GetString()), u"hello");
    Key(CGUIEditBox::kKeyCut);
    EXPECT_EQ(Text(), u" world");
    Key(CGUIEditBox::kKeyCopy);  // no selection: the clipboard is emptied
    EXPECT_EQ(std::u16string(GetClipboardText().GetString()), u"");

    box->SetInputMode(CGUIEditBox::kNumberWithScaling);
    box->SetText(u"120");
    // Option with Up doubles the number and the multiplier together and writes the result with two
    // decimals.
    Key(kUp, kModOption);
    EXPECT_EQ(Text(), u"240.00");
    EXPECT_FLOAT_EQ(box->GetMultiplier(), 2.0f);
    auto other = MakeWidget<CGUIEditBox>({{u"text_width", u"80"}, {u"text_height", u"18"}});
    other->SetInputMode(CGUIEditBox::kNumberWithScaling);
    other->SetText(u"320");
    // Doubling 320 would give 640, which the box refuses. The multiplier stays at 1, but the text
    // is still rewritten as "320.00".
    other->KeyDown(kUp, kModOption, nullptr);
    EXPECT_EQ(std::u16string(other->GetText()), u"320.00");
    EXPECT_FLOAT_EQ(other->GetMultiplier(), 1.0f);
}

TEST_F(EditBoxTest, ReturnEscapeAndFocusMessages)
{
    Watch(kEditBoxReturn);
    Watch(kEditBoxEscape);
    Watch(kChangedFocus);
    EXPECT_FALSE(Key(kReturn));  // the key stays with the caller
    EXPECT_EQ(log.Count(kEditBoxReturn), 1);
    Key(kEscape);
    EXPECT_EQ(log.Count(kEditBoxEscape), 1);
    EXPECT_TRUE(box->HasFocus());  // never in a focus chain: it keeps the focus
    // The second call changes nothing and must stay silent, so a single focus message is counted.
    // The counts in this test are read without delivering a frame, so these messages have to
    // arrive at once.
    box->SetFocus(false);
    box->SetFocus(false);
    EXPECT_EQ(log.Count(kChangedFocus), 1);
    // With save_on_exit off, losing the focus counts as a cancel and sends the escape message; a
    // box without the attribute sends the return message instead. The log keeps adding up, so both
    // counts reach 2.
    auto leaving = MakeWidget<CGUIEditBox>({{u"save_on_exit", u"false"}, {u"text_width", u"80"}});
    leaving->ReleaseFocus(nullptr);
    EXPECT_EQ(log.Count(kEditBoxEscape), 2);
    box->ReleaseFocus(nullptr);
    EXPECT_EQ(log.Count(kEditBoxReturn), 2);

    // Joining the focus chain takes the focus away; the box leaves the chain when it goes.
    {
        CKeyboardFocusManager chain(8);
        gKeyboardFocusManager = &chain;
        auto chained = MakeWidget<CGUIEditBox>({{u"keyboard_tab_focus_item", u"true"}, {u"text_width", u"80"}});
        EXPECT_FALSE(chained->HasFocus());
        EXPECT_EQ(chain.GetItemCount(), 1);
        // The box is destroyed while the global still points to a living chain, since that is when
        // it takes itself off the list.
        chained.reset();
        EXPECT_EQ(chain.GetItemCount(), 0);
        gKeyboardFocusManager = nullptr;
    }
    // The value "x" is enough to turn the attribute on; it need not be "true".
    auto selecting = MakeWidget<CGUIEditBox>({{u"select_all_on_focus", u"x"}, {u"text_width", u"80"}});
    // Cursor and anchor are set to other values while the box has no focus, so the selection from
    // 0 to 3 can only come from gaining it.
    selecting->SetFocus(false);
    selecting->SetText(u"abc");
    selecting->SetCursor(1);
    selecting->SetAnchor(-1);
    selecting->SetFocus(true);
    EXPECT_EQ(selecting->GetAnchor(), 0);
    EXPECT_EQ(selecting->GetCursor(), 3);
}

TEST_F(EditBoxTest, ClicksPlaceTheCursorAndTheClearButtonEmpties)
{
    box->SetText(u"abcdef");
    // The comma operator moves the cursor to 3 before its position is read. GetCursorX counts from
    // the left edge of the text area, so that edge is added to get a window coordinate.
    const int x3 = box->GetTextArea().left + (box->SetCursor(3), box->GetCursorX());
    // GUIPoint holds the vertical coordinate first, then the horizontal one.
    GUIPoint p{15, int16_t(x3)};
    box->MouseDown(&p, 0);
    EXPECT_EQ(box->GetCursor(), 3);
    // Two pixels inside the right edge is well past the six characters, so the cursor stops at 6,
    // while the anchor stays where the button went down.
    GUIPoint end{15, int16_t(box->GetTextArea().right - 2)};
    box->MouseDrag(&end);
    box->MouseUp(&end, 0);
    EXPECT_EQ(box->GetAnchor(), 3);
    EXPECT_EQ(box->GetCursor(), 6);
    box->DoubleClick(&p, 0);
    EXPECT_EQ(box->GetAnchor(), 0);
    EXPECT_EQ(box->GetCursor(), 6);

    auto clearing = MakeWidget<CGUIEditBox>({{u"text_width", u"120"},
                                             {u"text_height", u"18"},
                                             {u"button_off", u"bColumnsOff.png"},
                                             {u"button_on", u"bColumnsOff.png"}});
    clearing->SetBounds(10, 40, 150, 20);
    clearing->SetText(u"search");
    ASSERT_NE(clearing->GetClearButton(), nullptr);
    clearing->Draw();  // focused: the clear button shows
    // The button's bounds are read after Draw, and the press lands 2 pixels inside its top left
    // corner.
    const CBigRect b = clearing->GetClearButton()->GetBounds();
    GUIPoint onButton{int16_t(b.top + 2), int16_t(b.left + 2)};
    EXPECT_TRUE(clearing->MouseDown(&onButton, 0));
    EXPECT_EQ(std::u16string(clearing->GetText()), u"");
}

TEST_F(EditBoxTest, BoxesDrawLikeTheGoldenPicture)
{
    // The boxes cover parts of the canvas only, so the rest gets a known colour before the
    // comparison.
    FillRectWithColour(CBigRect(0, 0, 320, 120), 0x141619);
    box->SetColors(0xE6E9EE, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    box->SetText(u"Deep House Selection");
    // From 5 to 10 is the word "House", so the picture shows a selection with plain text on both
    // sides.
    box->SetAnchor(5);
    box->SetCursor(10);
    box->Draw();
    auto unfocused = MakeWidget<CGUIEditBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    unfocused->SetBounds(10, 40, 200, 18);
    unfocused->SetColors(0xB8BEC8, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    unfocused->SetText(u"128.00");
    unfocused->SetFocus(false);
    unfocused->Draw();
    auto scrolled = MakeWidget<CGUIEditBox>({{u"text_width", u"120"}, {u"text_height", u"18"}});
    scrolled->SetBounds(10, 70, 120, 18);
    scrolled->SetColors(0xE6E9EE, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    scrolled->SetText(u"");
    // Typing leaves the cursor at the end of a text wider than the box, which forces it to scroll;
    // SetText would select everything instead.
    for (char16_t c : std::u16string(u"A long title that scrolls to the cursor"))
        scrolled->CharInput(c, 0, nullptr);
    EXPECT_GT(scrolled->GetScroll(), 0);
    scrolled->Draw();
    ExpectMatchesGolden(*canvas, "edit_boxes.png");
}

TEST_F(EditBoxTest, PasswordBoxDrawsDotsButKeepsTheRealText)
{
    auto password = MakeWidget<CGUIPasswordBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    password->SetBounds(10, 40, 200, 18);
    password->SetText(u"");
    for (char16_t c : std::u16string(u"s3c"))
        password->CharInput(c, 0, nullptr);
    EXPECT_EQ(std::u16string(password->GetText()), u"s3c");
    // One dot stands for each character, so positions in the shown text and in the real one agree.
    EXPECT_EQ(password->GetDisplayText(u"s3c"), u"\u25CF\u25CF\u25CF");
    // The cursor sits after three dots, not after the (narrower) real characters.
    SetTextStyle(1);
    // The measured width depends on the current text style, so style 1 has to be chosen before
    // this comparison.
    EXPECT_EQ(password->GetCursorX(), GetTextWidth(u"\u25CF\u25CF\u25CF"));
    // Editing keys work on the real text.
    password->KeyDown(kDelete, 0, nullptr);
    EXPECT_EQ(std::u16string(password->GetText()), u"s3");
}

TEST_F(EditBoxTest, PasswordBoxPutsNothingOnTheClipboard)
{
    auto password = MakeWidget<CGUIPasswordBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    password->SetText(u"hunter2");  // all selected
    // A known text on the clipboard tells a refused copy from one that empties it, as a plain box
    // does when nothing is selected.
    SetClipboardText(CWideString(u"before"));
    for (uint16_t key : {uint16_t(CGUIEditBox::kKeyCopy), uint16_t(CGUIEditBox::kKeyCut)}) {
        // The result is true although nothing happens: the password box uses the key up instead of
        // handing it back to the caller.
        EXPECT_TRUE(password->KeyDown(key, 0, nullptr));
        EXPECT_EQ(std::u16string(GetClipboardText().GetString()), u"before");
        EXPECT_EQ(std::u16string(password->GetText()), u"hunter2");  // a refused cut deletes nothing
    }
    // Paste still works: a password may come from a password manager.
    password->KeyDown(CGUIEditBox::kKeyPaste, 0, nullptr);
    // The refused cut left the whole text selected, so the paste replaces "hunter2" instead of
    // adding to it.
    EXPECT_EQ(std::u16string(password->GetText()), u"before");
}

TEST_F(EditBoxTest, PasswordWipeZeroesTheWholeBuffer)
{
    std::u16string secret(u"a secret longer than the small-string buffer");
    secret.erase(1);  // the erased characters linger beyond the end
    // Address and capacity are taken before the wipe, because the check must cover the old buffer
    // to its full capacity and not just the one character that is left.
    const char16_t* buffer = secret.data();
    const size_t capacity = secret.capacity();
    CGUIPasswordBox::Wipe(secret);
    EXPECT_TRUE(secret.empty());
    ASSERT_EQ(secret.data(), buffer);  // the same buffer, not a fresh one
    // The address check above has to stop the test when it fails: had the string given its buffer
    // back, this loop would read freed memory.
    for (size_t i = 0; i < capacity; ++i)
        ASSERT_EQ(buffer[i], 0) << "at " << i;
}

TEST_F(EditBoxTest, PasswordBoxDrawsLikeTheGoldenPicture)
{
    FillRectWithColour(CBigRect(0, 0, 320, 120), 0x141619);
    auto password = MakeWidget<CGUIPasswordBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    password->SetBounds(10, 10, 200, 18);
    password->SetColors(0xE6E9EE, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    password->SetText(u"");
    // Typed text leaves a cursor behind the dots, the second box has all its dots selected and the
    // third has no focus, so the picture covers three ways of drawing them.
    for (char16_t c : std::u16string(u"correct horse"))
        password->CharInput(c, 0, nullptr);
    password->Draw();
    auto selected = MakeWidget<CGUIPasswordBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    selected->SetBounds(10, 40, 200, 18);
    selected->SetColors(0xE6E9EE, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    selected->SetText(u"battery");  // all selected
    selected->Draw();
    auto unfocused = MakeWidget<CGUIPasswordBox>({{u"text_width", u"200"}, {u"text_height", u"18"}});
    unfocused->SetBounds(10, 70, 200, 18);
    unfocused->SetColors(0xB8BEC8, 0x0B0C0E, 0x3C424C, 0x1B1E23, 0x2B3038, 0xFF8A1E);
    unfocused->SetText(u"staple");
    unfocused->SetFocus(false);
    unfocused->Draw();
    ExpectMatchesGolden(*canvas, "password_boxes.png");
}

}  // namespace
