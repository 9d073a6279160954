// Popup windows, the popup flow container and the modal box: overlays, the window's active state,
// the modal element, forwarding to the owner, and the box's pixels.

#include "tests/support/null_hooks.h"
#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"
#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_popups.h"
#include "gui_golden.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The application object's side of popups, recorded.
class ShellHooks : public CNullGUIHooks {
public:
    // Calls are kept in order with repeats, so a test can tell two deactivations followed by one
    // activation from a single pair.
    void SetWindowActive(bool active) override { activeCalls.push_back(active); }
    // Swaps in the new element and hands back the old one. Calls with null are counted as well, so
    // modalCalls is the number of changes requested, not of popups opened.
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        ++modalCalls;
        CGUIElement* previous = modal;
        modal = element;
        return previous;
    }
    CGUIElement* GetModalElement() override { return modal; }
    // Only counts the request; nothing is painted, so pixels seen by a test come from the widgets'
    // own drawing.
    void RedrawWindow() override { ++redraws; }
    // Reports whatever position the test stored in px and py, which lets it place the pointer
    // without real mouse events.
    void GetMousePosition(int* x, int* y) override
    {
        *x = px;
        *y = py;
    }
    std::vector<bool> activeCalls;
    CGUIElement* modal = nullptr;
    int modalCalls = 0;
    int redraws = 0;
    int px = 0, py = 0;
};

// An owner that records what reaches it, in order.
class Owner : public Swatch {
public:
    Owner() : Swatch(20, 20) {}
    // Records the horizontal coordinate first, the reverse of GUIPoint's own order, and returns
    // the flag the test has set, so one class plays both an owner that takes the press and one
    // that does not.
    bool MouseDown(const GUIPoint* point, uint32_t modifiers) override
    {
        calls.push_back("down " + std::to_string(point->h) + "," + std::to_string(point->v));
        return handles;
    }
    bool KeyDown(uint16_t key, uint16_t, const char16_t*) override
    {
        calls.push_back("key " + std::to_string(key));
        return true;
    }
    std::vector<std::string> calls;
    bool handles = false;
};

// Puts a canvas and the recording hooks in place for each test. The hooks pointer is cleared in
// TearDown before the fixture's shell member is destroyed, so it does not outlive it.
class PopupTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        SetGUIHooks(&shell);
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    platform::PlatformCanvas canvas{400, 300};
    ShellHooks shell;
};

// Each Open reports the window inactive, giving two false entries. Closing a while b is still open
// adds a redraw but no activation; only closing b adds the true entry and brings the overlay count
// back to 0.
TEST_F(PopupTest, WindowStaysInactiveUntilTheLastPopupCloses)
{
    Owner ownerA, ownerB;
    CGUIPopupWindow a, b;
    a.SetOwner(&ownerA);
    b.SetOwner(&ownerB);
    a.Open(CBigRect(10, 10, 100, 100));
    b.Open(CBigRect(50, 50, 150, 150));
    EXPECT_TRUE(a.IsOpen());
    EXPECT_EQ(GetOverlayClipCount(), 2);
    // The rectangle given to Open holds edges, while ExpectRect takes a position and a size: 10 to
    // 100 is 90 pixels.
    ExpectRect(&a, 10, 10, 90, 90);
    a.Close();
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(shell.activeCalls, (std::vector<bool>{false, false}));
    EXPECT_EQ(shell.redraws, 1);
    b.Close();
    EXPECT_EQ(shell.activeCalls, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(GetOverlayClipCount(), 0);
    b.Close();  // closing twice changes nothing more
    EXPECT_EQ(shell.redraws, 2);
}

TEST_F(PopupTest, KeyReachesTheOwnerAsAClickOutsideThenAsTheKey)
{
    Owner owner;
    owner.SetEvent(kCloseMenu);
    CGUIPopupWindow popup;
    EXPECT_FALSE(popup.KeyDown(53, 0, nullptr));  // no owner
    popup.SetOwner(&owner);
    EXPECT_TRUE(popup.KeyDown(53, 0, nullptr));
    // The owner first receives a press at -1,-1, a point outside any widget, and then the key
    // itself, so it can react as to a click elsewhere before handling the key.
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"down -1,-1", "key 53"}));

    // A press the owner handles sends the owner's event with the modifiers; the popup reports none.
    Watch(kCloseMenu);
    owner.handles = true;
    const GUIPoint p{5, 5};
    // The popup returns false even though the owner took the press. What shows that it was handled
    // is the owner's event in the log, with the owner as sender and the modifiers as value.
    EXPECT_FALSE(popup.MouseDown(&p, kModShift));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].value, intptr_t(kModShift));
    EXPECT_EQ(log.entries[0].sender, &owner);
}

TEST_F(PopupTest, FlowContainerPopsUpOnceCentredAndAnswersQueries)
{
    // One message moves the popup, up with value 1 and down with 0; the other is a query whose
    // value is the address of a bool to fill in.
    Attrs attrs{{u"popup_message", u"kCloseMenu"}, {u"is_popped_up_message", u"kPollingTask"}};
    CGUIPopupFlowContainer popup(attrs.count(), attrs.names.data(), attrs.values.data());
    Swatch button(100, 40);
    popup.AddChild(&button);
    SendAppMessage(kCloseMenu, 1, nullptr);
    SendAppMessage(kCloseMenu, 1, nullptr);
    EXPECT_TRUE(popup.IsPoppedUp());
    // The second message with value 1 finds the popup already up and must not make it modal again,
    // so the count stays at 1.
    EXPECT_EQ(shell.modalCalls, 1);
    EXPECT_EQ(shell.modal, &popup);
    // Centred in the 400 by 300 window: (400 - 100) / 2 = 150 and (300 - 40) / 2 = 130.
    ExpectRect(&popup, 150, 130, 100, 40);
    EXPECT_EQ(canvas.GetPixel(200, 150) & 0xFFFFFF, 0xFFFFFFu);  // drawn at once

    bool up = false;
    EXPECT_TRUE(popup.OnMessage(kPollingTask, reinterpret_cast<intptr_t>(&up), nullptr));
    EXPECT_TRUE(up);
    // A query without an address to write to is left unhandled, as is a message that is neither of
    // the two configured.
    EXPECT_FALSE(popup.OnMessage(kPollingTask, 0, nullptr));
    EXPECT_FALSE(popup.OnMessage(kUpdateColors, 0, nullptr));
    EXPECT_TRUE(popup.KeyDown(36, 0, nullptr));

    // A click outside the children does not close it; popping down releases a held button.
    const GUIPoint outside{5, 5};
    EXPECT_FALSE(popup.MouseDown(&outside, 0));
    EXPECT_TRUE(popup.IsPoppedUp());
    const GUIPoint inside{150, 200};
    // No MouseUp follows this press, so the button is still held when the popup goes down. The
    // popup delivers the missing release itself, which is why ups reaches 1.
    EXPECT_TRUE(popup.MouseDown(&inside, 0));
    EXPECT_EQ(button.downs, 1);
    SendAppMessage(kCloseMenu, 0, nullptr);
    EXPECT_FALSE(popup.IsPoppedUp());
    EXPECT_EQ(button.ups, 1);
    EXPECT_EQ(shell.modal, nullptr);
    EXPECT_EQ(shell.activeCalls.back(), true);
    // The button is a local declared after the popup and so is destroyed first; it is taken out
    // here so the popup does not keep a pointer to it.
    popup.RemoveChild(&button);
}

// Placed in a column of the layout, the popup takes no room there, is not seen or hit while down, and a
// layout pass of the column while it is up leaves it centred in the window.
TEST_F(PopupTest, FlowContainerInAColumnTakesNoRoomAndStaysCentred)
{
    Attrs attrs{{u"popup_message", u"kCloseMenu"}};
    // The popup is on the heap and stays the test's own: it is taken out of the column and then
    // deleted by hand at the end.
    auto* popup = new CGUIPopupFlowContainer(attrs.count(), attrs.names.data(), attrs.values.data());
    Swatch button(100, 40), above(50, 20), below(50, 20);
    popup->AddChild(&button);
    CGUIVerticalFlowContainer column(0, 0);
    column.AddChild(&above);
    column.AddChild(popup);
    column.AddChild(&below);
    column.SetBounds(0, 0, 400, 300);
    const CBigRect placed = below.GetBounds();
    column.RemoveChild(popup);
    // The height changes to 301 and back so that the column really lays out again at its final
    // size, rather than being given bounds it already has.
    column.SetBounds(0, 0, 400, 301);
    column.SetBounds(0, 0, 400, 300);
    EXPECT_EQ(below.GetBounds().top, placed.top) << "no room for the popup";
    column.InsertChild(popup, &above);

    EXPECT_FALSE(popup->IsVisible());
    // The point lies one pixel inside the popup's own rectangle, so it is missed because the popup
    // is down, not because the point is off target.
    const GUIPoint onPopup{int16_t(popup->GetBounds().top + 1), int16_t(popup->GetBounds().left + 1)};
    EXPECT_NE(column.ChildAt(&onPopup), popup);

    SendAppMessage(kCloseMenu, 1, nullptr);
    ASSERT_TRUE(popup->IsVisible());
    // The same two layout passes, now with the popup up: its rectangle must stay centred and the
    // swatch below must not move.
    column.SetBounds(0, 0, 400, 301);
    column.SetBounds(0, 0, 400, 300);
    ExpectRect(popup, 150, 130, 100, 40);
    EXPECT_EQ(below.GetBounds().top, placed.top);
    SendAppMessage(kCloseMenu, 0, nullptr);
    EXPECT_FALSE(popup->IsVisible());
    popup->RemoveChild(&button);
    column.RemoveChild(popup);
    delete popup;
    column.RemoveChild(&above);
    column.RemoveChild(&below);
}

TEST_F(PopupTest, ModalBoxIsDarkWithShadowAndBorder)
{
    canvas.FillRect(canvas.Bounds(), 0x808080);
    // The four numbers are edges, not a size, and the right and bottom edges are themselves
    // painted: the border is found at x = 300 and y = 200.
    DrawModalBox(100, 100, 300, 200);
    EXPECT_EQ(canvas.GetPixel(150, 150) & 0xFFFFFF, 0x333333u);
    EXPECT_EQ(canvas.GetPixel(100, 150) & 0xFFFFFF, 0u);  // left border
    EXPECT_EQ(canvas.GetPixel(300, 150) & 0xFFFFFF, 0u);  // right border, on the shadow's side
    EXPECT_EQ(canvas.GetPixel(200, 200) & 0xFFFFFF, 0u);  // bottom border
    // The shadow halves what lies beneath it: grey 0x80 becomes 0x40 in each channel.
    EXPECT_EQ(canvas.GetPixel(310, 150) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(canvas.GetPixel(200, 210) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(canvas.GetPixel(310, 110) & 0xFFFFFF, 0x808080u);  // above the shadow's start
    // The shadow is offset to the right and down, so the strip below the box near its left edge
    // keeps the plain grey, like the strip beside its top.
    EXPECT_EQ(canvas.GetPixel(105, 210) & 0xFFFFFF, 0x808080u);
    // Edges beyond the window are cut off, not written out of bounds.
    DrawModalBox(-50, -50, 1000, 1000);
    ShutdownPlatformLayer();
    DrawModalBox(10, 10, 50, 50);  // no window: nothing
    // TearDown shuts the layer down again, so it is set up once more after the call without a
    // window.
    ASSERT_TRUE(InitPlatformLayer(&canvas));
}

}  // namespace

namespace {

// Adds menu helpers to the popup fixture, so the menus open on the same canvas and their modal
// changes and pointer queries go through the same recorded hooks.
class MenuTest : public PopupTest {
protected:
    // Builds a menu at 40,20 of 80 by 18 pixels. The bounds are set again after the items are
    // added, so a list rectangle read from the result reflects all of them.
    std::unique_ptr<CGUIPopupMenu> Menu(std::initializer_list<const char16_t*> items, bool oneOnly)
    {
        auto menu = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
        menu->SetOneOnly(oneOnly);
        menu->SetBounds(40, 20, 80, 18);
        for (const char16_t* item : items)
            menu->AddItem(item, false);
        menu->SetBounds(40, 20, 80, 18);
        return menu;
    }
    // Sets the style before measuring, so the result does not depend on what was drawn last.
    int Width(const char16_t* text)
    {
        SetTextStyle(1);
        return GetTextWidth(text);
    }
    // A press on row `row` of the open list.
    bool PressRow(CGUIPopupMenu& menu, int row)
    {
        const CBigRect list = menu.GetListRect();
        // Rows are 16 pixels high and the extra 8 aims at the middle: row 1 is pressed 24 pixels
        // below the list's top, between 16 and 32.
        const GUIPoint p{int16_t(list.top + row * 16 + 8), int16_t(list.left + 30)};
        return menu.MouseDown(&p, 0);
    }
};

TEST_F(MenuTest, ListGrowsSixteenPixelsPerItemAndToTheWidestText)
{
    // The text layer's very first measurement in a process can come out narrower (font set-up); measure
    // once before the menu does.
    Width(u"Scratch mode");
    auto menu = Menu({u"Off", u"Vinyl", u"Scratch mode"}, true);
    const int widest = std::max({Width(u"Off"), Width(u"Vinyl"), Width(u"Scratch mode")});
    const CBigRect list = menu->GetListRect();
    // Three items of 16 pixels each make 48; the width is the widest text plus 24.
    EXPECT_EQ(list.Height(), 48);
    EXPECT_EQ(list.Width(), widest + 24);
    EXPECT_EQ(list.top, 38);  // below the menu
    EXPECT_EQ(list.left, 40);

    auto right = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
    right->SetRightAligned(true);
    right->SetBounds(300, 20, 40, 18);
    right->AddItem(u"A much longer entry", false);
    right->SetBounds(300, 20, 40, 18);
    // A right-aligned list keeps the menu's right edge, 300 + 40 = 340, and grows to the left when
    // its text is wider than the menu.
    EXPECT_EQ(right->GetListRect().right, 340);
    EXPECT_LT(right->GetListRect().left, 300);
}

TEST_F(MenuTest, OneOnlyMenuWithTemplateSendsTheItemValueAndNoCloseMessage)
{
    // The menu sends its value through these globals, so they are created before it. The inner
    // block ends the menu's life before they are deleted.
    gTaskList = new CTaskList;
    gUserIOManager = new CUserIOManager;
    // Keeps the integer of each record it receives, so the test sees both the value and how often
    // it was sent.
    struct Sink : CUserIOMessageReceiver {
        Sink() : CUserIOMessageReceiver(0, nullptr) {}
        bool Handle(int, UserIO_MessageData* record) override
        {
            values.push_back(record->GetInt());
            return true;
        }
        std::vector<int> values;
    } sink;
    RegisterUserIOReceiver(kPitch, &sink, -1, 0);
    Watch(kCloseMenu);
    {
        Attrs attrs{{u"one_only", u"true"}, {u"userio_event", u"kPitch"}};
        CGUIPopupMenu menu(attrs.count(), attrs.names.data(), attrs.values.data());
        menu.SetBounds(40, 20, 80, 18);
        for (int value : {4, 6, 8}) {
            Attrs item{{u"name", value == 4   ? u"4%"
                                 : value == 6 ? u"6%"
                                              : u"8%"},
                       {u"value", value == 4   ? u"4"
                                  : value == 6 ? u"6"
                                               : u"8"}};
            menu.BeginChildElement(u"item", item.count(), item.names.data(), item.values.data());
        }
        menu.SetBounds(40, 20, 80, 18);
        // 25 down and 50 across lies on the closed menu, which covers 40 to 120 across and 20 to
        // 38 down; this press opens the list.
        const GUIPoint closed{25, 50};
        menu.MouseDown(&closed, 0);
        ASSERT_TRUE(menu.IsOpen());
        // While the list is open the modal element is the menu's popup window, not the menu
        // itself.
        EXPECT_EQ(shell.modal, menu.GetPopupWindow());
        EXPECT_FALSE(PressRow(menu, 1));
        EXPECT_FALSE(menu.IsOpen());
        EXPECT_EQ(shell.modal, nullptr);
        // Row 1 sends 6, the item's value attribute, and not its index, and sends it exactly once.
        EXPECT_EQ(sink.values, (std::vector<int>{6}));
        EXPECT_EQ(log.Count(kCloseMenu), 0);
        EXPECT_EQ(menu.GetSelectedIndex(), 1);
    }
    // The sink is a local, so it is unregistered before the manager goes and before the sink
    // itself is destroyed.
    UnregisterUserIOReceiver(kPitch, &sink, -1, 0);
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(MenuTest, TickMenuTogglesAndAnnouncesTheEnd)
{
    Watch(kCloseMenu);
    auto menu = Menu({u"Artist", u"Title", u"BPM"}, false);
    // The index is 0 both when nothing is ticked and when the first item is, so it cannot tell the
    // two apart; IsItemTicked can.
    EXPECT_EQ(menu->GetSelectedIndex(), 0);  // nothing ticked
    menu->Open();
    EXPECT_TRUE(PressRow(*menu, 2));
    EXPECT_TRUE(menu->IsItemTicked(std::u16string(u"BPM")));
    ASSERT_EQ(log.entries.size(), 1u);
    // The closing message carries the menu's address as its value, so a listener can tell which
    // menu has finished.
    EXPECT_EQ(log.entries[0].value, reinterpret_cast<intptr_t>(menu.get()));
    menu->Open();
    // In a menu that is not one-only, a second press on the same row takes the tick away and sends
    // the message again, making two entries.
    EXPECT_TRUE(PressRow(*menu, 2));
    EXPECT_FALSE(menu->IsItemTicked("BPM"));

    // A press outside the open list closes it and selects nothing; a disabled item does nothing.
    menu->Open();
    const GUIPoint outside{250, 350};
    EXPECT_FALSE(menu->MouseDown(&outside, 0));
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(log.entries.size(), 2u);
    menu->SetItemDisabledAt(0, true);
    menu->Open();
    // The press on a disabled row is reported as handled, but sets no tick and sends no message:
    // the log stays at two entries.
    EXPECT_TRUE(PressRow(*menu, 0));
    EXPECT_FALSE(menu->IsItemTicked("Artist"));
    EXPECT_EQ(log.entries.size(), 2u);
    // An index beyond the three items counts as disabled.
    EXPECT_TRUE(menu->IsItemDisabled(7));
}

TEST_F(MenuTest, RemovingTheTickedItemTicksTheOneBefore)
{
    auto menu = Menu({u"A", u"B", u"C"}, true);
    menu->SetItemTicked(u"C", true);
    // In a one-only menu ticking B clears C, and C is remembered as the previous selection.
    menu->SetItemTicked(u"B", true);
    EXPECT_FALSE(menu->IsItemTicked("C"));
    EXPECT_EQ(menu->GetPreviousSelection(), u"C");
    menu->RemoveItem(u"B");
    // The tick goes to A, the item before the removed one, and not back to C, although C was the
    // previous selection.
    EXPECT_TRUE(menu->IsItemTicked("A"));
    EXPECT_EQ(menu->GetListRect().Height(), 32);
    menu->SetItemTicked(u"C", true);
    menu->RemoveItem(u"C");
    EXPECT_TRUE(menu->IsItemTicked("A"));
    // With the last item gone there is nothing left to tick, and GetTicks reports failure rather
    // than an empty result.
    menu->RemoveItem(u"A");
    EXPECT_EQ(menu->GetItemCount(), 0);
    uint8_t* ticks = nullptr;
    EXPECT_FALSE(menu->GetTicks(&ticks, nullptr));
}

TEST_F(MenuTest, MidiBrowsesAndTicksHalfASecondLater)
{
    // The delayed tick runs as a task, so the list must exist before the menu does and is deleted
    // only after the menu is gone.
    gTaskList = new CTaskList;
    {
        auto menu = Menu({u"1", u"2", u"3", u"4", u"5"}, true);
        menu->SetItemTicked(u"1", true);
        menu->Attach(nullptr);
        // An input of 0.5 over five items lands on index 2, item "3". It is only highlighted at
        // first; the tick stays on "1" until the delay has passed.
        menu->MIDIInput(0.5f, 0, nullptr);
        EXPECT_TRUE(menu->IsItemHighlighted(2));
        EXPECT_TRUE(menu->IsItemTicked("1"));
        // At exactly 500 ms the tick has not moved yet; it takes one millisecond more, so the
        // delay must be exceeded and not just reached.
        g_testNow += 500;
        gTaskList->RunDue();
        EXPECT_TRUE(menu->IsItemTicked("1"));
        g_testNow += 1;
        gTaskList->RunDue();
        EXPECT_TRUE(menu->IsItemTicked("3"));
        EXPECT_FALSE(menu->IsItemTicked("1"));
        EXPECT_FALSE(menu->IsBrowsing());

        // Steps move from the ticked item past a disabled one, and never past the end.
        menu->SetItemDisabledAt(3, true);
        // From the ticked index 2 one step would reach 3, which is disabled, so the highlight
        // lands on 4. The next step finds no further item and stays there.
        menu->MIDIStep(0, 1);
        EXPECT_TRUE(menu->IsItemHighlighted(4));
        menu->MIDIStep(0, 1);
        EXPECT_TRUE(menu->IsItemHighlighted(4));
        menu->Detach(nullptr);
    }
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(MenuTest, LongListScrollsNearTheWindowEdgeFourPixelsAStep)
{
    auto menu = std::make_unique<CGUIPopupMenu>(nullptr, nullptr);
    menu->SetBounds(40, 250, 80, 18);
    for (int i = 0; i < 30; ++i)
        menu->AddItem(u"Row", false);
    menu->Open();
    // Thirty rows are 480 pixels, more than the window's 300, so with its bottom at 300 the list
    // starts at -180 and its first rows lie above the window.
    EXPECT_EQ(menu->GetListRect().bottom, 300);  // pulled up into the window
    const int top = menu->GetListRect().top;
    shell.px = 60;
    // The pointer is 5 pixels from the top edge, so the list moves down to uncover the rows above:
    // the top goes from -180 to -176.
    shell.py = 5;
    menu->Update();
    EXPECT_EQ(menu->GetListRect().top, top + 4);
    menu->Update();  // less than 3 ms later: no step
    EXPECT_EQ(menu->GetListRect().top, top + 4);
    // The clock moves only when the test advances it. After 3 ms another step is allowed, giving 8
    // pixels in all.
    g_testNow += 3;
    menu->Update();
    EXPECT_EQ(menu->GetListRect().top, top + 8);
    menu->MouseDown(nullptr, 0);
}

TEST_F(MenuTest, OpenMenuMatchesTheGoldenPicture)
{
    SetToolkitColours();
    canvas.FillRect(canvas.Bounds(), 0x0B0C0E);
    auto menu = Menu({u"Vinyl", u"Scratch", u"Relative", u"Absolute"}, true);
    menu->SetShowSelection(true, u"DownArrow.png", 1, 0, 0);
    // The picture covers an item in each state: one ticked, one disabled and others plain.
    menu->SetItemTicked(u"Relative", true);
    menu->SetItemDisabledAt(3, true);
    menu->MoveTo(20, 20);
    menu->Open();
    const CBigRect list = menu->GetListRect();
    shell.px = list.left + 20;
    // Half a row below the list's top puts the pointer on the first item before Update asks the
    // hooks for its position.
    shell.py = list.top + 8;
    menu->Update();
    // The menu at y = 20 is 18 high and its four rows take 64, so the list ends at 102, inside the
    // 110 pixel high crop.
    platform::PlatformCanvas crop(160, 110);
    for (int y = 0; y < crop.Height(); ++y)
        for (int x = 0; x < crop.Width(); ++x)
            crop.PutPixel(x, y, canvas.GetPixel(x, y));
    ExpectGolden(crop, "popup_menu.png");
    menu->MouseDown(nullptr, 0);
}

}  // namespace
