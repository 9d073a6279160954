// The MIDI-learn overlay over a controller on the loopback MIDI ports: a hovered control shows its
// boxes, a click arms learn, the controller's next control is learned and kept in "AUTO_SAVE", Tab
// reverses it and Return removes it (both kept too), Escape cancels; the box stack stays inside the
// window; leaving learn mode repaints the window once; the assign button follows the connection and
// the exit screen.

#include "screens/library/gui_midi_manager.h"

#include "bus/app_message_ids.h"
#include "foundation/drawing.h"
#include "gui/color_manager.h"
#include "gui/gui_hooks.h"
#include "gui/gui_widgets.h"
#include "midi/midi_device_layer.h"
#include "midi/midi_input_manager.h"
#include "midi/midi_manager.h"
#include "platform/canvas.h"
#include "tests/midi/midi_test_support.h"
#include "tests/support/null_hooks.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

using namespace miditest;

namespace {

constexpr uint16_t kReturn = 36, kTab = 48, kEscape = 53, kKeyA = 0;
// Skin colours of the boxes.
constexpr int kRGBMIDIAssignedIndex = 79, kRGBMIDIUnassignedIndex = 80, kRGBMIDIAssigningIndex = 81;

// A learnable widget placed in the window.
class PlacedControl : public FakeControl {
public:
    PlacedControl(const char16_t* name, const CBigRect& bounds) : FakeControl(name) { m_bounds = bounds; }
    bool IsAttached() override { return true; }
    bool HitTest(const GUIPoint* point) override { return m_bounds.Contains(*point); }
};

// The application's answers the overlay relies on: learn goes to the MIDI manager, one modal element,
// the mouse where the test puts it, whole-window repaints counted.
class OverlayGUIHooks : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return midi != nullptr; }
    void LearnControl(CGUIMIDIAssignableControl* control, uint32_t modifiers) override
    {
        if (midi)
            midi->ArmLearn(control, modifiers, 0);
    }
    CGUIElement* SetModalElement(CGUIElement* element) override
    {
        CGUIElement* previous = modal;
        modal = element;
        return previous;
    }
    CGUIElement* GetModalElement() override { return modal; }
    void GetMousePosition(int* x, int* y) override
    {
        *x = mouseX;
        *y = mouseY;
    }
    void RedrawWindow() override { ++redraws; }

    CMIDIManager* midi = nullptr;
    CGUIElement* modal = nullptr;
    int mouseX = -100, mouseY = -100;
    int redraws = 0;
};

class MIDILearnOverlayTest : public MIDITest {
protected:
    void SetUp() override
    {
        MIDITest::SetUp();
        ASSERT_TRUE(InitPlatformLayer(&canvas));
        SetGUIHooks(&guiHooks);
        auto owned = std::make_unique<platform::CLoopbackMIDIPorts>();
        ports = owned.get();
        midi = std::make_unique<CMIDIManager>();
        layer = std::make_unique<CMIDIDeviceLayer>(midi.get(), std::move(owned));
        hooks.ports = layer.get();
        guiHooks.midi = midi.get();
        overlay = std::make_unique<CGUIMIDIManager>(midi.get());
        knob = Place(u"Knob", CBigRect(100, 100, 140, 140));
    }
    void TearDown() override
    {
        overlay.reset();
        placed.clear();
        layer.reset();
        hooks.ports = nullptr;
        midi.reset();
        DeliverQueuedMessages();
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        MIDITest::TearDown();
    }
    PlacedControl* Place(const char16_t* name, const CBigRect& bounds)
    {
        placed.push_back(std::make_unique<PlacedControl>(name, bounds));
        layout->RegisterElement(placed.back().get());
        return placed.back().get();
    }
    // A MixTrack Pro II on the loopback ports, taken by the device layer.
    CMIDIInputManager* PlugController()
    {
        source = ports->AddSource("MixTrack Pro II", 0x004B);
        ports->AddDestination("MixTrack Pro II", 0x004B);
        layer->Open();
        return midi->FindInputManager(int(source));
    }
    void Hover(const CGUIElement* control)
    {
        const CBigRect bounds = const_cast<CGUIElement*>(control)->GetBounds();
        guiHooks.mouseX = bounds.left + 5;
        guiHooks.mouseY = bounds.top + 5;
        overlay->Run();
    }
    bool Click(const CGUIElement* control, uint32_t modifiers = 0)
    {
        const CBigRect bounds = const_cast<CGUIElement*>(control)->GetBounds();
        GUIPoint point;
        point.h = int16_t(bounds.left + 5);
        point.v = int16_t(bounds.top + 5);
        return overlay->MouseDown(&point, modifiers | kModMousePressed);
    }
    // Moves a controller knob: the learn capture needs two of its messages; then 51 ms of quiet.
    void TurnKnobAndWait(CMIDIInputManager* input, int channel, int number)
    {
        ASSERT_TRUE(ports->Feed(source, {uint8_t(0xB0 | channel), uint8_t(number), 10}));
        ASSERT_TRUE(ports->Feed(source, {uint8_t(0xB0 | channel), uint8_t(number), 11}));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (input->GetPriority(gNow) <= 0.0f && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        ASSERT_GT(input->GetPriority(gNow), 0.0f) << "the receive thread did not capture the knob";
        gNow += kMIDILearnQuietMs;
        input->Run();
        DeliverQueuedMessages();
    }
    std::string AutoSave() { return ReadText(PresetFile("AUTO_SAVE")); }
    uint32_t Colour(int index) { return CColorManager::GetColor(index) & 0xFFFFFF; }
    uint32_t PixelAt(int x, int y) { return canvas.GetPixel(x, y) & 0xFFFFFF; }

    platform::PlatformCanvas canvas{1024, 700};
    OverlayGUIHooks guiHooks;
    platform::CLoopbackMIDIPorts* ports = nullptr;
    uint32_t source = 0;
    std::unique_ptr<CMIDIManager> midi;
    std::unique_ptr<CMIDIDeviceLayer> layer;
    std::unique_ptr<CGUIMIDIManager> overlay;
    std::vector<std::unique_ptr<PlacedControl>> placed;
    PlacedControl* knob = nullptr;
};

}  // namespace

TEST_F(MIDILearnOverlayTest, AClickArmsTheNextControlIsLearnedReversedAndRemovedAndEachIsKept)
{
    CMIDIInputManager* input = PlugController();
    ASSERT_NE(input, nullptr);
    SendAppMessage(kMIDIAssign, 1, nullptr);
    ASSERT_TRUE(overlay->IsLearnMode());
    EXPECT_TRUE(overlay->IsRunning());

    // Hovering: the plain box only, the overlay takes the keys.
    Hover(knob);
    EXPECT_EQ(overlay->GetHovered(), knob);
    EXPECT_EQ(guiHooks.modal, overlay.get());
    EXPECT_EQ(overlay->CountBoxes(), 1);
    EXPECT_TRUE(overlay->ShowsBox(0));
    EXPECT_TRUE(overlay->IsPopupOpen());
    const CBigRect box = overlay->GetBoxRect(0);
    EXPECT_EQ(PixelAt(box.left + 3, box.bottom - 3), Colour(kRGBMIDIUnassignedIndex));

    // The click arms learn for the plain set; the controller's knob is learned and saved.
    EXPECT_TRUE(Click(knob));
    EXPECT_TRUE(overlay->IsArmed());
    EXPECT_TRUE(input->IsLearnArmed());
    overlay->Run();
    EXPECT_EQ(PixelAt(box.left + 3, box.bottom - 3), Colour(kRGBMIDIAssigningIndex));
    TurnKnobAndWait(input, 1, 7);
    EXPECT_FALSE(overlay->IsArmed()) << "the assignment report disarms the overlay";
    EXPECT_TRUE(knob->IsAssigned(0));
    EXPECT_TRUE(overlay->IsInAssignedList(knob));
    EXPECT_NE(
        AutoSave().find(R"(name="Knob" channel="2" event_type="Control Change" data_type="Absolute 7" control="7")"),
        std::string::npos)
        << AutoSave();
    overlay->Run();
    EXPECT_EQ(PixelAt(box.left + 3, box.bottom - 3), Colour(kRGBMIDIAssignedIndex));
    // The learned knob drives the widget.
    ASSERT_TRUE(ports->Feed(source, {0xB1, 7, 127}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (knob->inputs.empty() && std::chrono::steady_clock::now() < end) {
        DeliverQueuedMessages();
        std::this_thread::yield();
    }
    EXPECT_EQ(knob->inputs, std::vector<float>{1.0f});

    // Tab reverses the assignment of the key's set; the file keeps it.
    EXPECT_TRUE(overlay->KeyDown(kTab, 0, nullptr));
    EXPECT_TRUE(input->GetEntry(1, kMIDIControlChangeType, 7)->reversed);
    EXPECT_NE(AutoSave().find(R"(control="7" reversed="true")"), std::string::npos) << AutoSave();

    // Armed again, Return removes the assignment; the file loses it.
    EXPECT_TRUE(Click(knob));
    EXPECT_TRUE(overlay->KeyDown(kReturn, 0, nullptr));
    EXPECT_FALSE(overlay->IsArmed());
    EXPECT_FALSE(input->IsLearnArmed());
    EXPECT_FALSE(knob->IsAssigned());
    EXPECT_EQ(input->GetEntry(1, kMIDIControlChangeType, 7)->target, nullptr);
    EXPECT_EQ(AutoSave().find(R"(name="Knob")"), std::string::npos) << AutoSave();
    DeliverQueuedMessages();
    EXPECT_FALSE(overlay->IsInAssignedList(knob));
}

TEST_F(MIDILearnOverlayTest, EscapeCancelsLeavingTheAssignmentAndOtherKeysKeepWaiting)
{
    CMIDIInputManager* input = PlugController();
    ASSERT_NE(input, nullptr);
    input->Assign(knob, 0x1000, 0, 0xB, 20, false);
    DeliverQueuedMessages();
    const std::string saved = AutoSave();
    SendAppMessage(kMIDIAssign, 1, nullptr);
    Hover(knob);
    // Only the ctrl assignment exists: only the ctrl box shows.
    EXPECT_EQ(overlay->CountBoxes(), 1);
    EXPECT_TRUE(overlay->ShowsBox(0x1000));
    EXPECT_FALSE(overlay->ShowsBox(0));

    EXPECT_TRUE(Click(knob, 0x1000));
    EXPECT_EQ(overlay->GetArmedModifiers(), 0x1000u);
    EXPECT_TRUE(overlay->KeyDown(kKeyA, 0, nullptr));
    EXPECT_TRUE(overlay->CharInput(u'a', 0, nullptr));
    EXPECT_TRUE(overlay->IsArmed()) << "a third key keeps waiting";
    EXPECT_TRUE(input->IsLearnArmed());
    EXPECT_TRUE(overlay->KeyDown(kEscape, 0, nullptr));
    EXPECT_FALSE(overlay->IsArmed());
    EXPECT_FALSE(input->IsLearnArmed());
    EXPECT_TRUE(knob->IsAssigned(0x1000));
    EXPECT_EQ(AutoSave(), saved);

    // Leaving the control while armed cancels its learn.
    EXPECT_TRUE(Click(knob, 0x1000));
    overlay->Run();  // the tick after the click, still over the control
    EXPECT_TRUE(overlay->IsArmed());
    guiHooks.mouseX = guiHooks.mouseY = 600;
    overlay->Run();
    EXPECT_EQ(overlay->GetHovered(), nullptr);
    EXPECT_FALSE(overlay->IsArmed());
    EXPECT_FALSE(input->IsLearnArmed());
    EXPECT_EQ(guiHooks.modal, nullptr);
}

TEST_F(MIDILearnOverlayTest, ArmedForCtrlOverAPlainAssignmentShowsBothBoxes)
{
    CMIDIInputManager* input = PlugController();
    ASSERT_NE(input, nullptr);
    input->Assign(knob, 0, 0, 0xB, 21, false);
    DeliverQueuedMessages();
    SendAppMessage(kMIDIAssign, 1, nullptr);
    Hover(knob);
    EXPECT_TRUE(Click(knob, 0x1000));
    overlay->Run();
    EXPECT_EQ(overlay->CountBoxes(), 2);
    const CBigRect plain = overlay->GetBoxRect(0), ctrl = overlay->GetBoxRect(1);
    EXPECT_EQ(ctrl.top, plain.bottom) << "the boxes stack downwards";
    EXPECT_EQ(PixelAt(plain.left + 3, plain.bottom - 3), Colour(kRGBMIDIAssignedIndex));
    EXPECT_EQ(PixelAt(ctrl.left + 3, ctrl.bottom - 3), Colour(kRGBMIDIAssigningIndex));
    // All three modifier keys arm nothing.
    EXPECT_TRUE(overlay->KeyDown(kEscape, 0, nullptr));
    EXPECT_TRUE(Click(knob, 0x1000 | 0x800 | 0x200));
    EXPECT_FALSE(overlay->IsArmed());
}

// A ctrl learn that ends (learned or cancelled) leaves no ctrl set behind: the next unassigned control
// still shows its plain box.
TEST_F(MIDILearnOverlayTest, AfterACtrlLearnEndsAnUnassignedControlShowsItsPlainBox)
{
    CMIDIInputManager* input = PlugController();
    ASSERT_NE(input, nullptr);
    PlacedControl* fader = Place(u"Fader", CBigRect(200, 100, 220, 180));
    PlacedControl* button = Place(u"Button", CBigRect(300, 100, 340, 140));
    SendAppMessage(kMIDIAssign, 1, nullptr);

    Hover(knob);
    EXPECT_TRUE(Click(knob, 0x1000));
    TurnKnobAndWait(input, 1, 7);
    ASSERT_TRUE(knob->IsAssigned(0x1000));
    Hover(fader);
    EXPECT_EQ(overlay->GetHovered(), fader);
    EXPECT_TRUE(overlay->ShowsBox(0)) << "after a learn";
    EXPECT_EQ(overlay->CountBoxes(), 1);

    EXPECT_TRUE(Click(fader, 0x1000));
    EXPECT_TRUE(overlay->KeyDown(kEscape, 0, nullptr));
    Hover(button);
    EXPECT_EQ(overlay->GetHovered(), button);
    EXPECT_TRUE(overlay->ShowsBox(0)) << "after a cancel";
    EXPECT_EQ(overlay->CountBoxes(), 1);
}

TEST_F(MIDILearnOverlayTest, TheBoxStackStaysInsideTheWindow)
{
    struct {
        CBigRect control;
        CBigRect expected;  // the plain box
    } const cases[] = {
        // Top left: below the control, from its left edge.
        {{100, 100, 140, 140}, {99, 141, 249, 256}},
        // At the right edge: moved left to end at the window's right edge.
        {{990, 100, 1024, 140}, {874, 141, 1024, 256}},
        // Near the bottom: above the control.
        {{100, 640, 140, 690}, {99, 524, 249, 639}},
        // At the very top, a box placed above would leave the window: moved down.
        {{400, 0, 440, 300}, {291, 0, 441, 115}},
    };
    for (const auto& c : cases) {
        PlacedControl* control = Place(u"Edge", c.control);
        SendAppMessage(kMIDIAssign, 1, nullptr);
        Hover(control);
        const CBigRect& box = overlay->GetBoxRect(0);
        EXPECT_EQ(std::make_tuple(box.left, box.top, box.right, box.bottom),
                  std::make_tuple(c.expected.left, c.expected.top, c.expected.right, c.expected.bottom))
            << "control at " << c.control.left << "," << c.control.top;
        SendAppMessage(kMIDIAssign, 0, nullptr);
        overlay->Run();
        placed.pop_back();
    }
}

TEST_F(MIDILearnOverlayTest, LeavingLearnModeRepaintsTheWindowOnceAndGivesBackTheModalElement)
{
    CGUIElement previous;
    guiHooks.modal = &previous;
    SendAppMessage(kMIDIAssign, 1, nullptr);
    Hover(knob);
    EXPECT_EQ(guiHooks.modal, overlay.get());
    const int before = guiHooks.redraws;
    SendAppMessage(kMIDIAssign, 0, nullptr);
    EXPECT_EQ(guiHooks.modal, &previous);
    overlay->Run();
    EXPECT_FALSE(overlay->IsPopupOpen());
    EXPECT_FALSE(overlay->IsRunning());
    EXPECT_LE(overlay->GetUrgency(0), 0.0f);
    // The popup's close and the overlay's own clean-up: one whole repaint each, none after.
    const int after = guiHooks.redraws;
    EXPECT_GE(after, before + 1);
    EXPECT_LE(after, before + 2);
    // Outside learn mode the overlay takes no click.
    EXPECT_FALSE(Click(knob));
    EXPECT_FALSE(overlay->DoubleClick(nullptr, 0));
}

TEST_F(MIDILearnOverlayTest, ClicksOutsideLearnableControlsAndOnIgnoredOnes)
{
    SendAppMessage(kMIDIAssign, 1, nullptr);
    PlacedControl* ignored = Place(u"Assign", CBigRect(300, 10, 340, 30));
    const char16_t* names[] = {u"midi_assign"};
    const char16_t* values[] = {u"ignore"};
    ignored->ParseAttributes(1, names, values);
    PlacedControl* fixed = Place(u"Fixed", CBigRect(400, 10, 440, 30));
    fixed->SetMidiAssign(false);
    EXPECT_FALSE(Click(ignored)) << "an ignored control gets its click";
    EXPECT_TRUE(Click(fixed)) << "a control that is not learnable swallows it";
    EXPECT_FALSE(overlay->IsArmed());
    GUIPoint empty;
    empty.h = 700;
    empty.v = 600;
    EXPECT_TRUE(overlay->MouseDown(&empty, kModMousePressed));
    EXPECT_FALSE(overlay->IsArmed());
    // Hovering skips both.
    Hover(ignored);
    EXPECT_EQ(overlay->GetHovered(), nullptr);
}

TEST_F(MIDILearnOverlayTest, TheAssignButtonFollowsTheConnectionAndTheExitScreenEndsLearn)
{
    CGUIButton button;
    button.SetName(u"Midi Assign Button");
    button.SetEvent(kMIDIAssign);
    layout->RegisterElement(&button);
    SendAppMessage(kDisconnectedMode, 1, nullptr);
    EXPECT_TRUE(button.IsDisabled());
    SendAppMessage(kConnectedMode, 1, nullptr);
    EXPECT_FALSE(button.IsDisabled());
    button.SetState(true);
    SendAppMessage(kMIDIAssign, 1, &button);
    ASSERT_TRUE(overlay->IsLearnMode());
    SendAppMessage(kExitScreen, 1, nullptr);
    EXPECT_FALSE(button.GetState());
    EXPECT_FALSE(overlay->IsLearnMode());
}

// The pointer jumps to a click before a tick has seen it move (a fast hand, a busy main thread).
TEST_F(MIDILearnOverlayTest, AClickBeforeTheTickFollowsThePointer)
{
    CMIDIInputManager* input = PlugController();
    ASSERT_NE(input, nullptr);
    PlacedControl* ignored = Place(u"Assign", CBigRect(300, 10, 340, 30));
    const char16_t* names[] = {u"midi_assign"};
    const char16_t* values[] = {u"ignore"};
    ignored->ParseAttributes(1, names, values);
    PlacedControl* fader = Place(u"Fader", CBigRect(200, 100, 220, 180));
    SendAppMessage(kMIDIAssign, 1, nullptr);
    auto pointerTo = [&](PlacedControl* control) {
        guiHooks.mouseX = control->GetBounds().left + 5;
        guiHooks.mouseY = control->GetBounds().top + 5;
    };

    // Armed on the knob, a click on the fader arms the fader, and the next tick keeps it armed.
    Hover(knob);
    EXPECT_TRUE(Click(knob));
    overlay->Run();
    pointerTo(fader);
    EXPECT_TRUE(Click(fader));
    overlay->Run();
    EXPECT_EQ(overlay->GetHovered(), fader);
    EXPECT_TRUE(overlay->IsArmed());
    TurnKnobAndWait(input, 2, 30);
    EXPECT_TRUE(fader->IsAssigned(0));
    EXPECT_FALSE(knob->IsAssigned());

    // Over the fader, a click on the assign button (its clicks go to it) leaves the overlay modal no
    // more: the application routes the click to the button, and a single press ends learn mode.
    overlay->Run();
    EXPECT_EQ(guiHooks.modal, overlay.get());
    pointerTo(ignored);
    EXPECT_FALSE(Click(ignored));
    EXPECT_EQ(overlay->GetHovered(), nullptr);
    EXPECT_EQ(guiHooks.modal, nullptr);
}
