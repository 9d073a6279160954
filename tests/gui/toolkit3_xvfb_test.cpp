// Knob, edit box, password box, advanced popup menu, list box, old scroll bar, colour picker,
// confirmation popup and a drag item in a real window on a private Xvfb display, driven by xdotool's
// pointer and keys; the edit box copies to and pastes from the X11 clipboard (the password box copies
// nothing), checked with xclip; a drag started by a widget drops back in the window through the
// platform's drag. Skipped when the X tools are missing.

#include "tests/support/null_hooks.h"
#include "audio/fx_output_controller.h"
#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/gui_advanced_popup_menu.h"
#include "gui/gui_confirmation_popups.h"
#include "gui/gui_dragon_drop.h"
#include "gui/gui_edit_box.h"
#include "gui/gui_password_box.h"
#include "gui/gui_hooks.h"
#include "gui/gui_knob.h"
#include "gui/gui_list_box.h"
#include "gui/gui_old_scroll_bar.h"
#include "gui/layout_manager.h"
#include "gui_test_support.h"
#include "platform/key_map.h"
#include "platform/window.h"
#include "tests/support/command.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xvfb.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using nuvio_test::Capture;

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The shell's part for these widgets: the modal element gets every event; a press makes the widget under
// the pointer the one that gets drags, the release, keys and characters.
class MiniShell : public CNullGUIHooks {
public:
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        CGUIElement* previous = modal;
        modal = element;
        return previous;
    }
    CGUIElement* GetModalElement() override { return modal; }
    void UpdateDragTarget(CGUIDragonDrop*, int x, int) override { dragUpdates += x >= 0; }
    bool DropDrag(CGUIDragonDrop* drag, int x, int y) override
    {
        dropped = drag;
        dropX = x;
        dropY = y;
        return true;
    }

    void Dispatch(const platform::PlatformEvent& e)
    {
        const GUIPoint p{int16_t(e.y), int16_t(e.x)};
        switch (e.kind) {
        case platform::PlatformEventKind::MouseDown: {
            CGUIElement* target = modal;
            if (!target)
                for (CGUIElement* w : widgets)
                    if (w->HitTest(&p))
                        target = w;
            pressed = target;
            if (target) {
                focus = target;
                const uint32_t modifiers = e.modifiers | (e.button == 3 ? 0x80 : 0);
                if (e.clicks >= 2)
                    target->DoubleClick(&p, modifiers);
                else
                    target->MouseDown(&p, modifiers);
            }
            break;
        }
        case platform::PlatformEventKind::MouseMove:
            if (pressed && buttonDown)
                pressed->MouseDrag(&p);
            break;
        case platform::PlatformEventKind::MouseUp:
            if (pressed)
                pressed->MouseUp(&p, e.modifiers);
            pressed = nullptr;
            break;
        case platform::PlatformEventKind::MouseWheel:
            for (CGUIElement* w : widgets)
                if (w->HitTest(&p))
                    w->VerticalWheel(&p, e.wheelY * 40);
            break;
        case platform::PlatformEventKind::KeyDown: {
            CGUIElement* target = modal ? modal : focus;
            // Keys that type a character arrive as the character (TextInput) instead.
            const bool typing =
                e.character >= 0x20 && e.character < 0x7F && !(e.modifiers & platform::kMacCommandKeyBit);
            if (!target || e.keyCode < 0 || typing)
                break;
            int key = e.keyCode;
            // The shell turns command-X, -C, -V and -A into the edit commands.
            if (e.modifiers & platform::kMacCommandKeyBit) {
                switch (e.character) {
                case U'x':
                    key = CGUIEditBox::kKeyCut;
                    break;
                case U'c':
                    key = CGUIEditBox::kKeyCopy;
                    break;
                case U'v':
                    key = CGUIEditBox::kKeyPaste;
                    break;
                case U'a':
                    key = CGUIEditBox::kKeySelectAll;
                    break;
                default:
                    break;
                }
            }
            target->KeyDown(uint16_t(key), e.modifiers, nullptr);
            break;
        }
        case platform::PlatformEventKind::TextInput: {
            CGUIElement* target = modal ? modal : focus;
            if (target)
                for (unsigned char c : e.text)
                    if (c < 0x80)
                        target->CharInput(char16_t(c), 0, nullptr);
            break;
        }
        default:
            break;
        }
        if (e.kind == platform::PlatformEventKind::MouseDown)
            buttonDown = true;
        if (e.kind == platform::PlatformEventKind::MouseUp)
            buttonDown = false;
    }

    std::vector<CGUIElement*> widgets;
    CGUIElement* modal = nullptr;
    CGUIElement* pressed = nullptr;
    CGUIElement* focus = nullptr;
    bool buttonDown = false;
    int dragUpdates = 0;
    CGUIDragonDrop* dropped = nullptr;
    int dropX = -1, dropY = -1;
};

// A widget that starts dragging a file when the pointer moves with the button down.
class FileDragSource : public Swatch {
public:
    FileDragSource(const std::string& path) : Swatch(60, 30), m_path(path.begin(), path.end()) {}
    bool HitTest(const GUIPoint* p) override { return m_bounds.Contains(*p); }
    bool MouseDown(const GUIPoint*, uint32_t) override { return true; }
    bool MouseDrag(const GUIPoint*) override
    {
        if (started)
            return true;
        started = true;
        auto* drag = new CGUIDragonDrop(this);
        drag->AddRef();
        drag->SetKind(CGUIDragonDrop::kFiles);
        drag->AddItem(static_cast<CGUIDragItem*>(new DragonDropFile(DragonDropFile::kAudioFile, m_path.c_str())));
        draggedItem = drag;
        tracked = drag->StartDrag();
        drag->Release();
        return true;
    }
    bool started = false, tracked = false;
    CGUIDragonDrop* draggedItem = nullptr;

private:
    std::u16string m_path;
};

class ToolkitOnXvfb : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        for (const char* tool : {"Xvfb", "xdotool", "xclip"})
            if (!OnPath(tool))
                GTEST_SKIP() << tool << " is not installed";
        const std::string display = nuvio_test::StartXvfb("1280x1024x24", &server);
        if (display.empty())
            GTEST_SKIP() << "Xvfb did not start";
        std::string error;
        window = platform::PlatformWindow::Create("nuvio toolkit test", 1024, 700, false, &error);
        ASSERT_NE(window, nullptr) << error;
        ASSERT_TRUE(InitPlatformLayer(&window->Canvas()));
        SetGUIHooks(&shell);
        SetMillisecondSource(nullptr);  // real time: the menu's hover delay runs on the clock
        windowId = std::to_string(window->NativeWindowId());
        Pump(300);
        Capture("xdotool windowfocus --sync " + windowId + " 2>/dev/null");
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        window.reset();
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        GuiTest::TearDown();
    }
    void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        platform::PlatformEvent event;
        while (std::chrono::steady_clock::now() < end) {
            if (window->WaitEvent(&event, 10))
                shell.Dispatch(event);
            if (menu)
                menu->Run();
        }
    }
    // Runs an X command while the window keeps handling events (the clipboard owner must answer).
    std::string Run(const std::string& command)
    {
        if (std::getenv("NUVIO_TRACE_XVFB"))
            std::fprintf(stderr, "run: %s\n", command.c_str());
        auto result = std::async(std::launch::async, [command] { return Capture(command); });
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            Pump(20);
        Pump(100);
        return result.get();
    }
    void Xdo(const std::string& actions) { Run("xdotool " + actions + " 2>/dev/null"); }
    std::string At(int x, int y)
    {
        return "mousemove --window " + windowId + " " + std::to_string(x) + " " + std::to_string(y);
    }

    pid_t server = -1;
    std::unique_ptr<platform::PlatformWindow> window;
    std::string windowId;
    MiniShell shell;
    CGUIAdvancedPopupMenu* menu = nullptr;
};

TEST_F(ToolkitOnXvfb, RealPointerAndKeysDriveEveryKindOfWidget)
{
    // Knob: a drag of 40 pixels to the right turns it by 0.4.
    auto knob = std::make_unique<CGUIKnob>(FindSkinImage(u"kKnob_A.png"), 8, 6.0f, 32, 0x141619);
    knob->MoveTo(20, 20);
    shell.widgets.push_back(knob.get());
    Xdo(At(38, 38) + " mousedown 1 " + At(58, 38) + " " + At(78, 38) + " mouseup 1");
    EXPECT_NEAR(knob->GetPosition(), 0.4f, 0.02f);

    // Edit box: typed keys, copy to the X clipboard, paste from it.
    auto edit = std::make_unique<CGUIEditBox>();
    edit->SetBounds(100, 20, 200, 18);
    edit->SetTextSize(18, 200);
    shell.widgets.push_back(edit.get());
    Xdo(At(110, 28) + " click 1");
    Xdo("type --delay 30 Deep");
    EXPECT_EQ(edit->Text(), u"Deep");
    Xdo("key --clearmodifiers ctrl+a ctrl+c");
    EXPECT_EQ(Run("xclip -o -selection clipboard"), "Deep");
    Run("printf ' House/Techno' | xclip -i -selection clipboard >/dev/null 2>&1");
    edit->SetRefusedCharacters(u"/");
    Xdo("key --clearmodifiers End ctrl+v");
    EXPECT_EQ(edit->Text(), u"Deep House-Techno");

    // Password box: typed keys are kept, copying leaves the clipboard as it was.
    auto password = std::make_unique<CGUIPasswordBox>();
    password->SetBounds(100, 50, 200, 18);
    password->SetTextSize(18, 200);
    shell.widgets.push_back(password.get());
    Xdo(At(110, 58) + " click 1");
    Xdo("type --delay 30 s3cret");
    EXPECT_EQ(password->Text(), u"s3cret");
    Xdo("key --clearmodifiers ctrl+a ctrl+c");
    EXPECT_EQ(Run("xclip -o -selection clipboard"), " House/Techno");

    // Advanced popup menu: a click opens it, the pointer hovers the second row, a click chooses.
    Watch(kEffectSelect);
    auto popup = std::make_unique<CGUIAdvancedPopupMenu>();
    popup->SetEvent(kEffectSelect);
    popup->SetBounds(320, 20, 120, 18);
    popup->AddItem(u"Echo", true, true, 1);
    popup->AddItem(u"Flanger", false, true, 2);
    menu = popup.get();
    shell.widgets.push_back(popup.get());
    Xdo(At(330, 28) + " click 1");
    ASSERT_TRUE(popup->IsOpen());
    const CBigRect list = popup->GetRoot()->rect;
    Xdo(At(list.left + 10, list.top + 16 + 8));
    Pump(100);
    Xdo("click 1");
    EXPECT_FALSE(popup->IsOpen());
    EXPECT_EQ(popup->GetSelectedData(), 2);
    EXPECT_EQ(log.Count(kEffectSelect), 1);
    menu = nullptr;

    // List box: a click selects the third row, the down key the fourth.
    auto box = std::make_unique<CGUIListBoxScrollable>();
    box->SetBounds(20, 100, 200, 120);
    for (const char16_t* name : {u"One", u"Two", u"Three", u"Four", u"Five"})
        box->AddItem(new CGUIListBoxItem(name, 1, 1, nullptr, true));
    shell.widgets.push_back(&box->GetList());
    const int top = box->GetList().GetBounds().top;
    Xdo(At(40, top + 2 * 17 + 8) + " click 1");
    EXPECT_EQ(box->GetSelectedIndex(), 2);
    Xdo("key --clearmodifiers Down");
    EXPECT_EQ(box->GetSelectedIndex(), 3);

    // Old scroll bar: the wheel scrolls its content.
    auto content = std::make_unique<Swatch>(100, 600);
    content->MoveTo(260, 100);
    CGUIOldScrollBar bar(CBigRect(260, 100, 372, 220), 0);
    bar.SetContent(content.get());
    shell.widgets.push_back(&bar);
    Xdo(At(300, 150) + " click 5 click 5");
    EXPECT_GT(bar.GetOffset(), 0);

    // Colour picker: the owner's click opens it, a click on a swatch picks and closes.
    CGUIColorPicker picker(4, 1);
    picker.SetPosition(400, 100);
    picker.SetColor(2, 0, 0x43A047);
    GUIPoint owner{0, 0};
    picker.MouseDown(&owner, 0);
    ASSERT_TRUE(picker.IsOpen());
    // The popup window is the modal element: it hands the click to the picker.
    Xdo(At(400 + 2 * 22 + 8, 100 + 6) + " click 1");
    EXPECT_FALSE(picker.IsOpen());
    EXPECT_EQ(picker.GetSelectedColor(), 0x43A047u);

    // Confirmation popup: a typed "y" answers yes.
    CGUILayoutManager manager(CBigRect(0, 0, 1024, 700));
    gLayoutManager = &manager;
    Watch(kPopupLibraryEditConfirmationYes);
    CGUIConfirmationPopupWindow confirm;
    confirm.SetYesMessage(kPopupLibraryEditConfirmationYes);
    CGUIConfirmationText text{};
    std::char_traits<char16_t>::copy(text.lines[0], u"Sure?", 6);
    SendAppMessage(kPopupLibraryEditConfirmation, reinterpret_cast<intptr_t>(&text), nullptr);
    ASSERT_TRUE(confirm.IsOpen());
    Xdo("type y");
    EXPECT_FALSE(confirm.IsOpen());
    EXPECT_EQ(log.Count(kPopupLibraryEditConfirmationYes), 1);
    gLayoutManager = nullptr;

    // Drag item: pressed and moved, the widget starts a drag; released over the window, the window's
    // drop target gets it at the release point; the window hears the release.
    TempFolder folder;
    const std::string file = folder / "track.mp3";
    std::ofstream(file) << "x";
    FileDragSource source(file);
    source.MoveTo(600, 400);
    shell.widgets.push_back(&source);
    Xdo(At(620, 410) + " mousedown 1 sleep 0.2 " + At(640, 420) + " sleep 0.3 " + At(700, 500) + " sleep 0.3 " +
        At(720, 510) + " sleep 0.3 mouseup 1");
    Pump(300);
    EXPECT_TRUE(source.started);
    EXPECT_TRUE(source.tracked);
    EXPECT_EQ(shell.dropped, source.draggedItem);
    EXPECT_EQ(shell.dropX, 720);
    EXPECT_EQ(shell.dropY, 510);
    EXPECT_GT(shell.dragUpdates, 0);
    EXPECT_FALSE(shell.buttonDown) << "the release reached the window";
    EXPECT_EQ(shell.modal, nullptr) << "the drag item gave the modal element back";
}

}  // namespace
