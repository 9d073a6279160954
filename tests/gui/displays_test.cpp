// Digit, time and bar displays: their texts, sizes and bar rectangles, the current-loop MIDI
// messages, and a golden picture of all three.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "foundation/wstr.h"
#include "gui/color_manager.h"
#include "gui/gui_displays.h"
#include "gui/layout_manager.h"
#include "toolkit3_support.h"

#include <cmath>
#include <thread>

namespace {

using DisplaysTest = GuiTest;

// One display is reused for the whole table, so each row also shows that nothing of the previous
// text, sign or format is left behind.
TEST_F(DisplaysTest, TimeTextsAndSize)
{
    // Times are in milliseconds, and format 1 shows hundredths of a second where format 0 shows
    // tenths. 59994 is 59.994 s and stays at "00:59.99", while 59999 rounds to 60.00 s and must
    // become "01:00.00", not "00:60.00". Minutes do not roll over into hours, so 3599996 reads
    // "60:00.00". The minus sign depends on the rounded value: -4 ms rounds to zero and shows
    // none.
    struct Case {
        float ms;
        int format;
        const char16_t* text;
    } cases[] = {
        {75250, 1, u"01:15.25"},
        {-5000, 1, u"-00:05.00"},
        {75250, 0, u"01:15.2"},
        {0, 1, u"00:00.00"},
        {-61500, 0, u"-01:01.5"},
        // Rounding to the shown unit carries into the minutes.
        {59999, 1, u"01:00.00"},
        {59994, 1, u"00:59.99"},
        {59960, 0, u"01:00.0"},
        {-59999, 1, u"-01:00.00"},
        {3599996, 1, u"60:00.00"},
        {-4, 1, u"00:00.00"},
    };
    CGUIDisplayTime time(u"DigitsSml.png");
    ExpectRect(&time, 0, 0, 52, 14);
    for (const Case& c : cases) {
        time.SetFormat(c.format);
        time.SetTime(c.ms);
        EXPECT_EQ(time.FormatTime(), c.text) << c.ms;
    }
    // "text_bkcolor" fills the display from the start, and follows the colour's changes.
    const uint32_t was = CColorManager::GetColor(CColorManager::FindColor(u"kRGBSubPanelBackground")) & 0xFFFFFF;
    // The colour table is shared by the whole program, so its old value is kept in `was` and put
    // back at the end of this block. The mask drops the top byte because SetColor takes six hex
    // digits.
    CColorManager::SetColor(u"kRGBSubPanelBackground", u"3A4B5C");
    const char16_t* names[] = {u"text_bkcolor"};
    const char16_t* values[] = {u"kRGBSubPanelBackground"};
    CGUIDisplayTime coloured(1, names, values);
    EXPECT_EQ(coloured.GetBackground(), 0x3A4B5Cu);
    CColorManager::SetColor(u"kRGBSubPanelBackground", u"102030");
    // No frame is delivered between this call and the check, so the display has to look its colour
    // up again while the message is being sent.
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(coloured.GetBackground(), 0x102030u);
    // Six hex digits and the terminating zero need seven units.
    char16_t hex[8];
    WStrPrintf(hex, 8, u"%06X", unsigned(was));
    CColorManager::SetColor(u"kRGBSubPanelBackground", hex);

    CGUIDisplayTime medium(u"DigitsMed.png");
    ExpectRect(&medium, 0, 0, 66, 17);
    // Digits advance by a digit frame, the colon and the dot by a glyph frame.
    const int digit = medium.GetDigitStrip()->GetWidth();
    // Of the eight characters six are digits; the colon and the dot take 3 pixels each, hence 2 *
    // 3.
    EXPECT_EQ(medium.MeasureText(u"01:15.25"), 6 * digit + 2 * 3);
}

TEST_F(DisplaysTest, DigitTextsAndLoopMessages)
{
    // Integer mode cuts towards zero instead of rounding, so 7.9 gives "7" and -3.7 gives "-3",
    // and it adds no leading zero. The other mode pads to two digits before the point and puts the
    // sign in front of the padding, as in "-00.25".
    struct Case {
        float value;
        bool integer;
        const char16_t* text;
    } cases[] = {{2.5f, false, u"02.50"}, {-3.7f, true, u"-3"}, {7.9f, true, u"7"}, {-0.25f, false, u"-00.25"}};
    CGUIDisplayDigits digits;
    ExpectRect(&digits, 0, 0, 16, 16);
    for (const Case& c : cases) {
        digits.SetInteger(c.integer);
        digits.SetValue(c.value);
        EXPECT_EQ(digits.GetText(), c.text);
    }
    // A formatter replaces the built-in text and has to terminate the buffer itself. The value is
    // still -0.25 from the last row above, so the test for `value > 0` fails and the answer is
    // "B", with no new SetValue needed.
    digits.SetFormatter([](char16_t* buffer, float value) { buffer[0] = value > 0 ? u'A' : u'B', buffer[1] = 0; });
    EXPECT_EQ(digits.GetText(), u"B");

    Watch(kSetCurrentLoopDeckB);
    Watch(kNextLoopB);
    Watch(kPreviousLoopB);
    CGUILayoutManager manager(CBigRect(0, 0, 1024, 700));
    gLayoutManager = &manager;
    auto loop = MakeWidget<CGUIDisplayDigits>({{u"id", u"Current Loop Button B"}, {u"integer", u"true"}});
    manager.RegisterElement(loop.get());
    // An absolute input of 0.5 selects loop 4, the value checked below. For steps the first
    // argument gives the direction, 0 for next and 1 for previous; the three steps of the next
    // call still send a single message, so the log ends up with three entries.
    loop->MIDIInput(0.5f, 0, nullptr);
    loop->MIDIStep(0, 3);
    loop->MIDIStep(1, 1);
    digits.MIDIInput(0.5f, 0, nullptr);  // not a loop display: nothing
    // The loop messages wait in a queue until the frame is delivered, and they arrive in the order
    // in which they were posted.
    DeliverFrame();
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].id, kSetCurrentLoopDeckB);
    EXPECT_EQ(log.entries[0].value, 4);
    EXPECT_EQ(log.entries[1].id, kNextLoopB);
    EXPECT_EQ(log.entries[2].id, kPreviousLoopB);
    // The manager is a local, so the global pointer is cleared before it goes out of scope.
    gLayoutManager = nullptr;
}

TEST_F(DisplaysTest, LoopMessagesOfALearntControlAreHandledOnTheMainThread)
{
    // The loop handlers update the deck and redraw the loop panel: a control turned on the MIDI
    // thread must not run them there.
    struct ThreadLog : CMessageReceiver {
        bool Receive(int, intptr_t, void*) override
        {
            // Noting the thread of each call is enough to tell a queued message from one handled
            // directly on the MIDI thread.
            threads.push_back(std::this_thread::get_id());
            return true;
        }
        std::vector<std::thread::id> threads;
    } handler;
    RegisterForAppMessage(kSetCurrentLoopDeckA, &handler);
    RegisterForAppMessage(kNextLoopA, &handler);
    CGUILayoutManager manager(CBigRect(0, 0, 1024, 700));
    gLayoutManager = &manager;
    auto loop = MakeWidget<CGUIDisplayDigits>({{u"id", u"Current Loop Button A"}, {u"integer", u"true"}});
    manager.RegisterElement(loop.get());
    std::thread midi([&] {
        loop->MIDIInput(0.25f, 0, nullptr);
        loop->MIDIStep(0, 1);
    });
    // Joining first makes sure that both messages are queued before the frame is delivered, and
    // that no other thread touches the handler's vector.
    midi.join();
    DeliverFrame();
    ASSERT_EQ(handler.threads.size(), 2u);
    EXPECT_EQ(handler.threads[0], std::this_thread::get_id());
    EXPECT_EQ(handler.threads[1], std::this_thread::get_id());
    gLayoutManager = nullptr;
    // The registration refers to a handler on this stack frame, so it has to end before the test
    // returns.
    UnregisterFromAppMessage(kSetCurrentLoopDeckA, &handler);
    UnregisterFromAppMessage(kNextLoopA, &handler);
}

TEST_F(DisplaysTest, BarRectanglesOnBothScales)
{
    // With 200 pixels for the range 0 to 100 a unit is 2 pixels wide: 25 gives 50 pixels, from the
    // left edge at 10 to 60.
    CGUIDisplayBar bar(0xFF8A1E, 0.0, 100.0);
    bar.SetBounds(10, 0, 200, 8);
    bar.SetValue(0.0);
    EXPECT_EQ(bar.GetBarRect().Width(), 0);
    bar.SetValue(25.0);
    EXPECT_EQ(bar.GetBarRect().left, 10);
    EXPECT_EQ(bar.GetBarRect().right, 60);
    bar.SetRangeMode(true);
    // In range mode the bar runs between the last two values. 50 lies at 10 + 100 = 110 and 50.1
    // only 0.2 pixels further, which would round to an empty bar without the minimum width.
    bar.SetValues(0.0, 50.0, 50.1);  // closer than a pixel: still one
    EXPECT_EQ(bar.GetBarRect().left, 110);
    EXPECT_EQ(bar.GetBarRect().Width(), 1);
    bar.SetRangeMode(false);
    // The range is given in plain values but SetValue in logarithms: ln 1 = 0 and ln e² = 2, so
    // 1.0 is the middle and the bar ends at 10 + 100 = 110.
    bar.SetRange(1.0, std::exp(2.0));
    bar.SetLogarithmic(true);
    bar.SetValue(1.0);  // the value is given as a logarithm: half way
    EXPECT_EQ(bar.GetBarRect().right, 110);
    // Setting a value shows a hidden bar again, even when the value is the same as before.
    bar.SetVisible(false);
    bar.SetValue(1.0);
    EXPECT_TRUE(bar.IsVisible());
}

TEST_F(DisplaysTest, DisplaysDrawLikeTheGoldenPicture)
{
    platform::PlatformCanvas canvas(220, 40);
    ASSERT_TRUE(InitPlatformLayer(&canvas));
    CColorManager::SetColor(CColorManager::GetColorName(46), u"E6E9EE");
    FillRectWithColour(CBigRect(0, 0, 220, 40), 0x141619);
    CGUIDisplayDigits digits;
    digits.SetBounds(4, 4, 40, 20);
    digits.SetFrameColor(0x3C424C);
    digits.SetInnerColor(0x0B0C0E);
    digits.SetInteger(true);
    digits.SetValue(4);
    digits.Draw();
    CGUIDisplayTime time(u"DigitsMed.png");
    time.MoveTo(52, 4);
    time.SetTime(-75250);
    time.Draw();
    CGUIDisplayTime small(u"DigitsSml.png");
    small.MoveTo(124, 6);
    // 3723450 ms is 62 minutes and 3.45 seconds, so the picture includes a time of more than an
    // hour.
    small.SetTime(3723450);
    small.Draw();
    CGUIDisplayBar bar(0xFF8A1E, 0.0, 1.0);
    bar.SetBackgroundColor(0x22262C);
    bar.SetBounds(4, 30, 212, 6);
    // 0.62 of 212 pixels is 131.44, so the picture also fixes how a fractional end of the bar is
    // drawn.
    bar.SetValue(0.62);
    bar.Draw();
    ExpectMatchesGolden(canvas, "displays.png");
    // The layer was given a pointer to the local canvas and is shut down while that canvas still
    // exists.
    ShutdownPlatformLayer();
}

}  // namespace
