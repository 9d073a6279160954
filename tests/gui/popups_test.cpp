// Popup windows, the popup flow container and the modal box: overlays, the window's active state,
// the modal element, forwarding to the owner, and the box's pixels.

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popups.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The application object's side of popups, recorded.
class ShellHooks : public CGUIHooks {
public:
    void SetWindowActive(bool active) override { activeCalls.push_back(active); }
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        ++modalCalls;
        CGUIElement* previous = modal;
        modal = element;
        return previous;
    }
    CGUIElement* GetModalElement() override { return modal; }
    void RedrawWindow() override { ++redraws; }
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
    PlatformCanvas canvas{400, 300};
    ShellHooks shell;
};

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
    EXPECT_EQ(owner.calls, (std::vector<std::string>{"down -1,-1", "key 53"}));

    // A press the owner handles sends the owner's event with the modifiers; the popup reports none.
    Watch(kCloseMenu);
    owner.handles = true;
    const GUIPoint p{5, 5};
    EXPECT_FALSE(popup.MouseDown(&p, kModShift));
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].value, intptr_t(kModShift));
    EXPECT_EQ(log.entries[0].sender, &owner);
}

TEST_F(PopupTest, FlowContainerPopsUpOnceCentredAndAnswersQueries)
{
    Attrs attrs{{u"popup_message", u"kCloseMenu"}, {u"is_popped_up_message", u"kPollingTask"}};
    CGUIPopupFlowContainer popup(attrs.count(), attrs.names.data(), attrs.values.data());
    Swatch button(100, 40);
    popup.AddChild(&button);
    SendAppMessage(kCloseMenu, 1, nullptr);
    SendAppMessage(kCloseMenu, 1, nullptr);
    EXPECT_TRUE(popup.IsPoppedUp());
    EXPECT_EQ(shell.modalCalls, 1);
    EXPECT_EQ(shell.modal, &popup);
    ExpectRect(&popup, 150, 130, 100, 40);
    EXPECT_EQ(canvas.GetPixel(200, 150) & 0xFFFFFF, 0xFFFFFFu);  // drawn at once

    bool up = false;
    EXPECT_TRUE(popup.OnMessage(kPollingTask, reinterpret_cast<intptr_t>(&up), nullptr));
    EXPECT_TRUE(up);
    EXPECT_FALSE(popup.OnMessage(kPollingTask, 0, nullptr));
    EXPECT_FALSE(popup.OnMessage(kUpdateColors, 0, nullptr));
    EXPECT_TRUE(popup.KeyDown(36, 0, nullptr));

    // A click outside the children does not close it; popping down releases a held button.
    const GUIPoint outside{5, 5};
    EXPECT_FALSE(popup.MouseDown(&outside, 0));
    EXPECT_TRUE(popup.IsPoppedUp());
    const GUIPoint inside{150, 200};
    EXPECT_TRUE(popup.MouseDown(&inside, 0));
    EXPECT_EQ(button.downs, 1);
    SendAppMessage(kCloseMenu, 0, nullptr);
    EXPECT_FALSE(popup.IsPoppedUp());
    EXPECT_EQ(button.ups, 1);
    EXPECT_EQ(shell.modal, nullptr);
    EXPECT_EQ(shell.activeCalls.back(), true);
    popup.RemoveChild(&button);
}

TEST_F(PopupTest, ModalBoxIsDarkWithShadowAndBorder)
{
    canvas.FillRect(canvas.Bounds(), 0x808080);
    DrawModalBox(100, 100, 300, 200);
    EXPECT_EQ(canvas.GetPixel(150, 150) & 0xFFFFFF, 0x333333u);
    EXPECT_EQ(canvas.GetPixel(100, 150) & 0xFFFFFF, 0u);  // left border
    EXPECT_EQ(canvas.GetPixel(300, 150) & 0xFFFFFF, 0u);  // right border, on the shadow's side
    EXPECT_EQ(canvas.GetPixel(200, 200) & 0xFFFFFF, 0u);  // bottom border
    EXPECT_EQ(canvas.GetPixel(310, 150) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(canvas.GetPixel(200, 210) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(canvas.GetPixel(310, 110) & 0xFFFFFF, 0x808080u);  // above the shadow's start
    EXPECT_EQ(canvas.GetPixel(105, 210) & 0xFFFFFF, 0x808080u);
    // Edges beyond the window are cut off, not written out of bounds.
    DrawModalBox(-50, -50, 1000, 1000);
    ShutdownPlatformLayer();
    DrawModalBox(10, 10, 50, 50);  // no window: nothing
    ASSERT_TRUE(InitPlatformLayer(&canvas));
}

}  // namespace
