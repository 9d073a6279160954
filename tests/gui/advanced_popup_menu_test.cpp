// The advanced popup menu: populating from a tree atom, opening, hover-opening of sub-menus after
// 500 ms (injected clock), clicks, keys, MIDI choices (delayed while closed, after 3 s of browsing while
// open), populating while open, and a golden picture of the open cascade.

#include "audio/fx_output_controller.h"
#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"
#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/gui_advanced_popup_menu.h"
#include "toolkit3_hooks.h"
#include "toolkit3_support.h"

namespace {

class AdvancedMenuTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(400, 240);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        SetGUIHooks(&hooks);
        Watch(kEffectSelect);
        menu = MakeWidget<CGUIAdvancedPopupMenu>({{u"event", u"kEffectSelect"}});
        menu->SetBounds(20, 10, 120, 18);
    }
    void TearDown() override
    {
        menu.reset();
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // Effects, then a sub-menu "More" with two items.
    void Fill()
    {
        menu->AddItem(u"Echo", false, true, 1);
        menu->AddItem(u"Flanger", true, true, 2);
        menu->EnterSubMenu(u"More");
        menu->AddItem(u"Phaser", false, true, 3);
        menu->AddItem(u"Reverb", false, true, 4);
        menu->LeaveSubMenu();
        menu->AddItem(u"Off", false, true, 5);
    }
    // Points at row `row` of the list of `node` and runs one pass.
    void Hover(CGUIMenuElement* node, int row, int dx = 10)
    {
        hooks.MoveTo(node->rect.left + dx, node->rect.top + row * 16 + 8);
        menu->Run();
    }
    GUIPoint Pointer() const { return GUIPoint{int16_t(hooks.pointerY), int16_t(hooks.pointerX)}; }
    std::vector<intptr_t> Sent()
    {
        std::vector<intptr_t> values;
        for (auto& e : log.entries)
            if (e.id == kEffectSelect)
                values.push_back(e.value);
        return values;
    }

    std::unique_ptr<platform::PlatformCanvas> canvas;
    PointerHooks hooks;
    std::unique_ptr<CGUIAdvancedPopupMenu> menu;
};

TEST_F(AdvancedMenuTest, PopulateReappliesTheRememberedChoice)
{
    CEffectMenuTreeAtom root(0, u"", nullptr);
    root.children.push_back(new CEffectMenuTreeAtom(1, u"Delay", &root));
    root.children.push_back(new CEffectMenuTreeAtom(2, u"Echo", &root));
    menu->SelectByData(2);  // nothing matches yet: only remembered
    EXPECT_TRUE(Sent().empty());
    menu->Populate(&root);
    ASSERT_EQ(menu->GetRoot()->children.size(), 2u);
    EXPECT_EQ(menu->GetRoot()->children[0]->label, u"Delay");
    EXPECT_EQ(menu->GetSelectedData(), 2);
    EXPECT_EQ(Sent(), std::vector<intptr_t>{2});
    menu->Populate(&root);  // the new tree has no selection: sent again
    EXPECT_EQ(Sent(), (std::vector<intptr_t>{2, 2}));
    menu->SelectByData(9);
    EXPECT_EQ(menu->GetSelectedData(), 2);

    // An empty atom: the menu opens without a list, modal until Escape.
    CEffectMenuTreeAtom empty(0, u"", nullptr);
    menu->Populate(&empty);
    GUIPoint p{15, 30};
    menu->MouseDown(&p, 0);
    EXPECT_TRUE(menu->IsOpen());
    EXPECT_EQ(hooks.modal, menu.get());
    menu->KeyDown(53, 0, nullptr);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(hooks.modal, nullptr);
}

TEST_F(AdvancedMenuTest, HoverOpensSubMenusAfterHalfASecondAndClicksChoose)
{
    Fill();
    GUIPoint p{15, 30};
    menu->MouseDown(&p, 0);
    ASSERT_TRUE(menu->IsOpen());
    CGUIMenuElement* root = menu->GetRoot();
    EXPECT_EQ(root->rect.top, 28);  // below the widget, right-aligned with it
    EXPECT_EQ(root->rect.right, 140);
    CGUIMenuElement* more = root->children[2];
    Hover(root, 2);
    EXPECT_EQ(menu->GetHovered(), more);
    g_testNow += 400;
    menu->Run();
    EXPECT_FALSE(more->IsOpen());
    g_testNow += 101;
    menu->Run();
    EXPECT_TRUE(more->IsOpen());
    EXPECT_EQ(more->rect.left, root->rect.right);
    EXPECT_EQ(more->rect.top, root->rect.top + 2 * 16);
    // A click on the sub-menu's parent row keeps the menu open.
    Hover(root, 2, 12);
    menu->MouseDown(&p, 0);
    EXPECT_TRUE(menu->IsOpen());
    Hover(more, 1);
    EXPECT_EQ(menu->GetHovered(), more->children[1]);
    menu->MouseDown(&p, 0);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(Sent(), std::vector<intptr_t>{4});
    EXPECT_TRUE(more->children[1]->checked);
    EXPECT_FALSE(root->children[1]->checked);

    // A click on a disabled item closes without a choice; a click outside closes.
    menu->SetItemDisabled(true, u"Off");
    menu->MouseDown(&p, 0);
    Hover(root, 3);
    menu->MouseDown(&p, 0);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(Sent().size(), 1u);
}

TEST_F(AdvancedMenuTest, KeysNavigateAndReturnChooses)
{
    Fill();
    menu->Open();
    auto key = [&](uint16_t k) { menu->KeyDown(k, 0, nullptr); };
    CGUIMenuElement* root = menu->GetRoot();
    key(125);  // the first press lands on the first row
    EXPECT_EQ(menu->GetHovered(), root->children[0]);
    key(125);
    key(125);
    EXPECT_EQ(menu->GetHovered(), root->children[2]);
    key(124);  // into "More"
    EXPECT_TRUE(root->children[2]->IsOpen());
    EXPECT_EQ(menu->GetHovered(), root->children[2]->children[0]);
    key(123);  // back to the parent row
    EXPECT_FALSE(root->children[2]->IsOpen());
    EXPECT_EQ(menu->GetHovered(), root->children[2]);
    key(126);
    key(36);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(menu->GetSelectedData(), 2);  // "Flanger" was already chosen: nothing sent
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(menu->WantsKey(124));
    EXPECT_FALSE(menu->WantsKey(36));
}

TEST_F(AdvancedMenuTest, MIDIChoosesLateWhileClosedAndAfterBrowsingWhileOpen)
{
    Fill();
    ASSERT_EQ(menu->GetFlatCount(), 5);
    // Not on screen: at once.
    menu->MIDIStep(0, 1);  // from "Flanger" (flat 1) to "Phaser", posted (not a thread-safe control)
    EXPECT_TRUE(Sent().empty());
    DeliverFrame();
    EXPECT_EQ(Sent(), std::vector<intptr_t>{3});
    menu->MIDIInput(1.0f, 0, nullptr);  // index = count: nothing
    EXPECT_EQ(menu->GetSelectedData(), 3);

    // On screen and closed: only the last move goes out, 500 ms after it.
    menu->Attach(nullptr);
    log.entries.clear();
    menu->MIDIStep(0, 1);
    g_testNow += 300;
    menu->Run();
    menu->MIDIStep(0, 1);
    EXPECT_TRUE(menu->IsChoicePending());
    g_testNow += 400;
    menu->Run();
    EXPECT_TRUE(Sent().empty());
    g_testNow += 101;
    menu->Run();
    EXPECT_EQ(Sent(), std::vector<intptr_t>{5});
    menu->MIDIStep(0, 3);  // past the end: nothing
    EXPECT_FALSE(menu->IsChoicePending());

    // Open: MIDI moves the hover; 3 s without a pointer move choose it.
    log.entries.clear();
    menu->Open();
    menu->Run();
    menu->MIDIInput(0.0f, 0, nullptr);
    EXPECT_EQ(menu->GetHovered(), menu->GetRoot()->children[0]);
    menu->MIDIStep(0, 2);  // into "More": the chain follows
    menu->Run();
    EXPECT_TRUE(menu->GetRoot()->children[2]->IsOpen());
    EXPECT_EQ(menu->GetHovered(), menu->GetRoot()->children[2]->children[0]);
    EXPECT_EQ(menu->GetSelectedData(), 5);
    EXPECT_TRUE(menu->IsOpen());
    g_testNow += 3001;
    menu->Run();
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_EQ(Sent(), std::vector<intptr_t>{3});
    menu->Detach(nullptr);
}

TEST_F(AdvancedMenuTest, AChoiceSentLateCarriesItsUserInputMessageToo)
{
    // The effect units act on the menu's user-input choice: a MIDI choice made while the menu is
    // closed on screen goes out late, and must reach them as a click's choice does.
    gTaskList = new CTaskList;
    gUserIOManager = new CUserIOManager;
    struct Sink : CUserIOMessageReceiver {
        Sink() : CUserIOMessageReceiver(0, nullptr) {}
        bool Handle(int, UserIO_MessageData* record) override
        {
            values.push_back(reinterpret_cast<intptr_t>(record->GetPointer()));
            return true;
        }
        std::vector<intptr_t> values;
    } sink;
    RegisterUserIOReceiver(kEffectMenuSelect, &sink, -1, 0);
    {
        auto fx =
            MakeWidget<CGUIAdvancedPopupMenu>({{u"event", u"kEffectSelect"}, {u"userio_event", u"kEffectMenuSelect"}});
        fx->SetBounds(20, 10, 120, 18);
        fx->AddItem(u"Echo", true, true, 1);
        fx->AddItem(u"Flanger", false, true, 2);
        fx->AddItem(u"Phaser", false, true, 3);
        fx->Attach(nullptr);
        fx->MIDIStep(0, 1);
        EXPECT_TRUE(sink.values.empty());
        g_testNow += 501;
        fx->Run();
        EXPECT_EQ(Sent(), std::vector<intptr_t>{2});
        EXPECT_EQ(sink.values, std::vector<intptr_t>{2});
        fx->MIDIStep(0, 1);  // pending again; opening the menu sends it at once
        fx->Open();
        EXPECT_EQ(Sent(), (std::vector<intptr_t>{2, 3}));
        EXPECT_EQ(sink.values, (std::vector<intptr_t>{2, 3}));
        fx->KeyDown(53, 0, nullptr);
        fx->Detach(nullptr);
    }
    UnregisterUserIOReceiver(kEffectMenuSelect, &sink, -1, 0);
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(AdvancedMenuTest, PopulatingWhileOpenClosesFirst)
{
    Fill();
    menu->Open();
    Hover(menu->GetRoot(), 2);
    g_testNow += 600;
    menu->Run();
    ASSERT_EQ(menu->GetOpenChain().size(), 2u);
    CEffectMenuTreeAtom root(0, u"", nullptr);
    root.children.push_back(new CEffectMenuTreeAtom(7, u"Brake", &root));
    menu->Populate(&root);
    EXPECT_FALSE(menu->IsOpen());
    EXPECT_TRUE(menu->GetOpenChain().empty());
    EXPECT_EQ(menu->GetHovered(), nullptr);
    menu->Run();  // nothing left names the deleted nodes
    menu->RemoveItem(u"Brake");
    EXPECT_EQ(menu->GetFlatCount(), 0);
}

TEST_F(AdvancedMenuTest, OpenCascadeDrawsLikeTheGoldenPicture)
{
    CColorManager::SetColor(CColorManager::GetColorName(61), u"1B1E23");
    CColorManager::SetColor(CColorManager::GetColorName(62), u"22262C");
    CColorManager::SetColor(CColorManager::GetColorName(63), u"E6E9EE");
    CColorManager::SetColor(CColorManager::GetColorName(16), u"FF8A1E");
    CColorManager::SetColor(CColorManager::GetColorName(65), u"3C424C");
    menu = MakeWidget<CGUIAdvancedPopupMenu>(
        {{u"event", u"kEffectSelect"}, {u"dropdown_bitmap", u"DownArrow.png"}, {u"alphabetized", u"true"}});
    menu->SetBounds(20, 10, 120, 18);
    FillRectWithColour(CBigRect(0, 0, 400, 240), 0x141619);
    Fill();
    menu->SetItemDisabled(true, u"Off");
    menu->Open();
    CGUIMenuElement* root = menu->GetRoot();
    EXPECT_EQ(root->children[1]->label, u"Flanger");  // sorted on opening
    Hover(root, 2);
    g_testNow += 501;
    menu->Run();
    Hover(root->children[2], 1);
    BeginWindowDrawing();
    menu->Draw();
    EndWindowDrawing();
    ExpectMatchesGolden(*canvas, "advanced_popup_menu.png");
}

}  // namespace
