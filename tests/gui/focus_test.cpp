// The keyboard focus chain (stepping, clicks, removal, screen slots, take-over by focus id) and the
// type-ahead buffer on an injected clock.
#include "bus/app_message_ids.h"
#include "gui/gui_flow_containers.h"
#include "gui/keyboard_focus.h"
#include "gui_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A widget that records what the focus manager tells it.
class Focusable : public CGUIElement {
public:
    explicit Focusable(char name) : letter(name) { Attach(nullptr); }
    void SetFocus(bool focus) override
    {
        focused = focus;
        told += focus ? '+' : '-';
    }
    bool HasFocus() override { return focused; }
    char letter;
    bool focused = false;
    std::string told;
};

class FocusTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        focus = std::make_unique<CKeyboardFocusManager>(8);
        for (char c : std::string("ABC")) {
            widgets.push_back(std::make_unique<Focusable>(c));
            focus->AddItem(widgets.back().get(), true);
        }
    }
    void TearDown() override
    {
        focus.reset();
        GuiTest::TearDown();
    }
    Focusable* W(char c) { return widgets[static_cast<size_t>(c - 'A')].get(); }
    char Focused()
    {
        CGUIElement* e = focus->GetFocusedElement();
        return e ? static_cast<Focusable*>(e)->letter : '-';
    }

    std::unique_ptr<CKeyboardFocusManager> focus;
    std::vector<std::unique_ptr<Focusable>> widgets;
};

TEST_F(FocusTest, TabStepsWrapBothWaysAndSkipWhatMayNotTakeTheFocus)
{
    Watch(kMidi_Library_Scroll_Stop);
    focus->SetFocus(W('B'));
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), 'C');
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), 'A');
    focus->FocusNext(false);
    EXPECT_EQ(Focused(), 'C');
    EXPECT_FALSE(W('A')->focused);
    EXPECT_TRUE(W('C')->focused);
    EXPECT_EQ(log.Count(kMidi_Library_Scroll_Stop), 3) << "every step stops a library scroll";

    // A disabled entry is skipped by stepping but a click still focuses it; a hidden one neither.
    focus->SetItemEnabled(W('A'), false);
    W('B')->SetVisible(false);
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), 'C') << "only C may take the focus: it keeps it";
    EXPECT_EQ(W('C')->told.back(), '+') << "and is told so again";
    focus->SetFocus(W('A'));
    EXPECT_EQ(Focused(), 'A');
    focus->SetFocus(W('B'));
    EXPECT_EQ(Focused(), 'A');
    W('B')->Detach(nullptr);
    W('B')->SetVisible(true);
    focus->SetFocus(W('B'));
    EXPECT_EQ(Focused(), 'A') << "a detached widget is not focused";

    // Nothing else qualifies and the focused entry is hidden: nothing is focused afterwards.
    focus->SetFocus(W('C'));
    W('C')->SetVisible(false);
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), '-');

    // The same with the focused widget still visible but detached, as the widgets of a screen that was
    // switched away are: the focus goes, it does not stay behind on a widget nobody sees.
    W('C')->SetVisible(true);
    focus->SetFocus(W('C'));
    W('C')->Detach(nullptr);
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), '-');
    EXPECT_FALSE(W('C')->focused);
}

TEST_F(FocusTest, WithoutAFocusForwardStartsAtTheFirstEntryAndBackwardAtTheLast)
{
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), 'A');
    CKeyboardFocusManager other(8);
    for (auto& w : widgets)
        other.AddItem(w.get(), true);
    other.FocusNext(false);
    EXPECT_EQ(other.GetFocusedElement(), W('C'));
}

TEST_F(FocusTest, RemovingTheFocusedWidgetMovesTheFocusOnAndKeepsOtherSlots)
{
    focus->SetFocus(W('A'));
    focus->SaveFocus(1);
    focus->SetFocus(W('B'));
    focus->SaveFocus(2);
    focus->RemoveItem(W('B'));
    EXPECT_EQ(Focused(), 'C');
    EXPECT_EQ(focus->GetItemCount(), 2);
    focus->RestoreFocus(1);
    EXPECT_EQ(Focused(), 'A') << "slot 1 survived";
    focus->RestoreFocus(2);
    EXPECT_EQ(Focused(), 'C') << "slot 2 was cleared: the step forward decides";

    // The only widget left goes: nothing is focused and nothing dangles.
    focus->RemoveItem(W('A'));
    focus->RemoveItem(W('C'));
    EXPECT_EQ(Focused(), '-');
    focus->FocusNext(true);
    EXPECT_EQ(Focused(), '-');
}

TEST_F(FocusTest, ScreenMessagesRestoreTheSavedFocusOfTheirScreen)
{
    focus->RegisterForScreens();
    focus->SetFocus(W('C'));
    focus->SaveFocus(kSetupScreen - kAllScreens);
    focus->SetFocus(W('A'));
    SendAppMessage(kSetupScreen, 1, nullptr);
    EXPECT_EQ(Focused(), 'C');
    // A saved widget that is hidden now falls back to stepping forward.
    W('C')->SetVisible(false);
    SendAppMessage(kSetupScreen, 1, nullptr);
    EXPECT_EQ(Focused(), 'A');
    focus->FocusFirstVisible();
    EXPECT_EQ(Focused(), 'A');
}

// At start the screen shown still waits for its layout pass to attach it, so the first visible entry is
// chosen among detached widgets; one of a screen not shown keeps its visible flag but is passed over,
// however deep in that screen it sits.
TEST_F(FocusTest, FirstVisibleSkipsTheWidgetsOfAScreenNotShown)
{
    CGUIVerticalFlowContainer screens(0, 0);
    auto* main = new Focusable('M');
    auto* setup = new Focusable('S');
    auto* setupScreen = new CGUIVerticalFlowContainer(0, 0);
    setupScreen->AddChild(setup);
    screens.BeginChildElement(u"ACTION", 0, nullptr, nullptr);
    screens.EndChildElement(u"ACTION");
    screens.AddChild(main);
    screens.BeginChildElement(u"ACTION", 0, nullptr, nullptr);
    screens.EndChildElement(u"ACTION");
    screens.AddChild(setupScreen);
    main->Detach(nullptr);
    setup->Detach(nullptr);
    CKeyboardFocusManager chain(8);
    chain.AddItem(main, true);
    chain.AddItemFirst(setup, true);

    screens.ShowGroup(0);
    chain.FocusFirstVisible();
    EXPECT_EQ(chain.GetFocusedElement(), main);
    screens.ShowGroup(1);
    chain.FocusFirstVisible();
    EXPECT_EQ(chain.GetFocusedElement(), setup);
    EXPECT_FALSE(main->focused);
}

TEST_F(FocusTest, AWidgetTakesOverAnotherWidgetsPlaceByFocusId)
{
    W('B')->SetFocusId(7);
    CKeyboardFocusManager byId(8);
    byId.AddItem(W('B'), true);
    byId.SetFocus(W('B'));
    Focusable replacement('R');
    byId.SetElementForId(7, &replacement);
    EXPECT_EQ(replacement.GetFocusId(), 7);
    EXPECT_TRUE(replacement.focused);
    EXPECT_FALSE(W('B')->focused);
    EXPECT_EQ(byId.GetFocusedElement(), &replacement);
    EXPECT_EQ(byId.FindElementById(7), &replacement);
    EXPECT_EQ(byId.FindElementById(0), nullptr);
    byId.RemoveItem(&replacement);
}

TEST_F(GuiTest, TypeAheadCollectsQuickKeysAndForgetsAfterAPause)
{
    CTypeAheadBuffer buffer(1000, 256);
    EXPECT_EQ(buffer.GetString(), nullptr);
    for (char16_t c : std::u16string(u"abc")) {
        g_testNow += 900;
        buffer.AddChar(c);
    }
    EXPECT_EQ(std::u16string(buffer.GetString()), u"abc");
    g_testNow += 1001;
    EXPECT_EQ(buffer.GetString(), nullptr) << "stale after more than one second";
    buffer.AddChar(u'd');
    EXPECT_EQ(std::u16string(buffer.GetString()), u"d");
    buffer.AddChar(0);
    EXPECT_EQ(buffer.GetString(), nullptr);

    for (int i = 0; i < 256; ++i)
        buffer.AddChar(u'x');
    EXPECT_EQ(std::u16string(buffer.GetString()).size(), 255u) << "the 256th character is dropped";
}

// Keys typed on either side of the clock's wrap are as quick, or as slow, as anywhere else.
TEST_F(GuiTest, TypeAheadMeasuresItsPauseAcrossTheClocksWrap)
{
    const struct {
        uint32_t first, second;
        const char16_t* kept;
    } cases[] = {
        {kMillisecondWrap - 100, 300, u"ab"},  // 400 ms apart
        {kMillisecondWrap - 1, 0, u"ab"},      // 1 ms apart
        {kMillisecondWrap - 100, 901, u"b"},   // 1001 ms apart: a new word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        g_testNow = c.first;
        CTypeAheadBuffer buffer(1000, 256);
        buffer.AddChar(u'a');
        g_testNow = c.second;
        EXPECT_EQ(buffer.GetString() != nullptr, c.kept[1] != 0) << "still being typed";
        buffer.AddChar(u'b');
        EXPECT_EQ(std::u16string(buffer.GetString()), c.kept);
    }
}

}  // namespace
