// The screen's set-ups for the connected hardware: the buffer slider's five steps, the routing menus,
// the screen switches of a table controller, the scratch buttons of platter controllers and the state
// without a controller, on widgets a small layout document builds.

#include "deck_screens_test_support.h"
#include "tests/support/null_hooks.h"

#include <functional>

#include "gui/gui_container.h"

#include "bus/app_message_ids.h"
#include "gui/gui_hooks.h"
#include "gui/gui_popup_menu.h"
#include "gui/gui_slider.h"
#include "gui/gui_widgets.h"
#include "gui/layout_manager.h"
#include "screens/deck/deck_widget_factory.h"
#include "screens/deck/gui_beat_buffer.h"
#include "screens/deck/gui_buffer.h"
#include "screens/deck/hardware_setup.h"

namespace {

// Runs the controller set-up functions on widgets parsed from a small layout text, then checks the
// widgets' state and the messages logged on the way. The fixture installs hooks that can build the
// deck widgets, loads the layout and publishes it through gLayoutManager, because the set-up calls
// are given a mode at most and no widgets. A test calls Watch for the message ids it cares about
// before the set-up and reads them back through Sent. Several tests run a set-up twice or start
// from the opposite state, so that leftovers of an earlier mode show up.
class DeckWidgetHooks : public CNullGUIHooks {
public:
    CGUIElement* CreateWidget(const char16_t* tag, int count, const char16_t* const* names,
                              const char16_t* const* values) override
    {
        return CreateDeckScreenWidget(tag, count, names, values);
    }
    // Answers from the same factory as CreateWidget, so the tags reported as known and the tags
    // that can be built stay in step.
    bool IsWidgetTag(const char16_t* tag) override { return IsDeckScreenWidgetTag(tag); }
};

class HardwareSetupTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The hooks go in before LoadText, since the layout below holds deck widget tags that the
        // factory behind them builds.
        SetGUIHooks(&hooks);
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 0, 800, 600));
        // The two beat strips start the opposite way round from what the disconnected mode must
        // give: deck 2 plain and deck 3 reversed. A set-up that leaves either flag alone is
        // therefore noticed.
        layout->LoadText(R"(<CGUIVerticalFlowContainer id="Base Panel">
            <CGUISlider id="USB Buffer Slider"/>
            <CGUISlider id="Velocity Slider A"/>
            <CGUISlider id="Velocity Slider B"/>
            <CGUIPopupMenu id="Mic Routing Menu"/>
            <CGUIPopupMenu id="Aux Routing Menu"/>
            <CGUIButton id="Mic/Aux Button"/>
            <CGUIButton id="Zevariz Button A"/>
            <CGUIButton id="Zevariz Button B"/>
            <CGUIBeatBuffer deck_id="2"/>
            <CGUIBeatBuffer deck_id="3" reversed="true"/>
            <CGUIBuffer id="Buffer A"/>
            </CGUIVerticalFlowContainer>)");
        gLayoutManager = layout.get();
    }
    void TearDown() override
    {
        // Undoes SetUp backwards: the global pointer is cleared before the layout it points to is
        // destroyed, and the hooks stay installed until the widgets are gone.
        gLayoutManager = nullptr;
        layout.reset();
        SetGUIHooks(nullptr);
        GuiTest::TearDown();
    }
    // Gives null both for an unknown name and for a widget of another type. The failure recorded
    // here does not stop the test, so a caller that must not go on with null needs its own
    // ASSERT_TRUE.
    template <typename T>
    T* Get(const char16_t* name)
    {
        auto* element = dynamic_cast<T*>(layout->FindElement(name));
        EXPECT_TRUE(element) << layout->GetLoadError();
        return element;
    }
    // Keeps the order of the log, not the order of `ids`, so comparing the result with a list
    // checks the sequence of the messages as well as their values.
    std::vector<std::pair<int, intptr_t>> Sent(std::initializer_list<int> ids) const
    {
        std::vector<std::pair<int, intptr_t>> out;
        for (const auto& entry : log.entries)
            for (int id : ids)
                if (entry.id == id)
                    out.emplace_back(entry.id, entry.value);
        return out;
    }

    // Declared before `layout`, so it is destroyed after it; the installed hooks pointer refers to
    // this member until TearDown.
    DeckWidgetHooks hooks;
    std::unique_ptr<CGUILayoutManager> layout;
};

}  // namespace

TEST_F(HardwareSetupTest, TheBufferSliderOffersFiveSizesFrom64To1024)
{
    SetUpGUIForController(kDisconnectedMode);
    CGUISlider* slider = Get<CGUISlider>(u"USB Buffer Slider");
    ASSERT_TRUE(slider);
    EXPECT_TRUE(slider->IsHorizontal());
    // A value goes to the nearest step, and the ends clamp: 100 is 28 from 128 but 36 from 64, so
    // it becomes 128. Positions are spaced by step number, not by size: 512 is step 3 counted from
    // 0, and 3 / 4 gives 0.75.
    struct {
        float asked, value, position;
    } const cases[] = {{10, 64, 0.0f}, {100, 128, 0.25f}, {250, 256, 0.5f}, {600, 512, 0.75f}, {5000, 1024, 1.0f}};
    for (const auto& c : cases) {
        slider->SetValue(c.asked);
        EXPECT_FLOAT_EQ(slider->GetValue(), c.value) << c.asked;
        EXPECT_FLOAT_EQ(slider->GetPosition(), c.position) << c.asked;
    }
    // A second set-up gives the same five steps, not ten.
    SetUpGUIForController(kNumarkNS7Mode);
    slider->SetValue(700);
    EXPECT_FLOAT_EQ(slider->GetValue(), 512);
}

TEST_F(HardwareSetupTest, RoutingMenusHoldTheirFourItemsWithMixTickedAfterEveryStart)
{
    Watch(kInternalModeA);
    Watch(kInternalModeB);
    // The second pass meets menus that are already filled, the mic menu with another choice made.
    // Appended items would give a count of eight, and a surviving choice would leave the tick off
    // Mix.
    for (int start = 0; start < 2; ++start) {
        InitialiseRoutingMenus();
        for (const char16_t* name : {u"Mic Routing Menu", u"Aux Routing Menu"}) {
            CGUIPopupMenu* menu = Get<CGUIPopupMenu>(name);
            ASSERT_TRUE(menu);
            ASSERT_EQ(menu->GetItemCount(), 4);
            const char16_t* const expected[4] = {u"Mix", u"X-F A", u"X-F B", u"Mute"};
            for (int i = 0; i < 4; ++i) {
                std::u16string text;
                bool ticked = false;
                ASSERT_TRUE(menu->GetItem(i, &text, &ticked));
                EXPECT_EQ(text, expected[i]);
                EXPECT_EQ(ticked, i == 0);
            }
        }
        Get<CGUIPopupMenu>(u"Mic Routing Menu")->SelectIndex(2);  // the user picks X-F B before a restart
    }
    // Each start sends 1 for A and then for B. The selection made between the starts must add no
    // entry of its own.
    EXPECT_EQ(Sent({kInternalModeA, kInternalModeB}),
              (std::vector<std::pair<int, intptr_t>>{
                  {kInternalModeA, 1}, {kInternalModeB, 1}, {kInternalModeA, 1}, {kInternalModeB, 1}}));
}

TEST_F(HardwareSetupTest, ATableControllerShowsTheMixerControlsItsHardwareLacks)
{
    // kScratchA is watched as well, so that its empty list further down means that nothing was
    // sent.
    for (int id : {kShowSoftwareMicGain, kShowSoftwareCueGain, kShowSoftwareCueMix, kShowSoftwareCFCurve, kShowLoopInfo,
                   kScratchA})
        Watch(id);
    // The N4's switches (mic gain, cue gain, crossfader curve, cue mix, loop info) are 0 1 1 0 0; they
    // go out as mic gain, cue gain, cue mix, crossfader curve, loop info.
    SetUpGUIForController(854);
    EXPECT_EQ(
        Sent({kShowSoftwareMicGain, kShowSoftwareCueGain, kShowSoftwareCueMix, kShowSoftwareCFCurve, kShowLoopInfo}),
        (std::vector<std::pair<int, intptr_t>>{{kShowSoftwareMicGain, 0},
                                               {kShowSoftwareCueGain, 1},
                                               {kShowSoftwareCueMix, 0},
                                               {kShowSoftwareCFCurve, 1},
                                               {kShowLoopInfo, 0}}));
    // The velocity range is 6 percent either side of normal speed, 1.0 - 0.06 to 1.0 + 0.06; one
    // end is checked on each deck's slider.
    EXPECT_FLOAT_EQ(Get<CGUISlider>(u"Velocity Slider A")->GetRangeLow(), 0.94f);
    EXPECT_FLOAT_EQ(Get<CGUISlider>(u"Velocity Slider B")->GetRangeHigh(), 1.06f);
    EXPECT_TRUE(Sent({kScratchA}).empty());  // no platter of its own
    // A mode without a row sends no switches.
    log.entries.clear();
    // The log gathers entries over the whole test, so without the clearing the switches of mode
    // 854 would still be found here.
    SetUpGUIForController(862);
    EXPECT_TRUE(Sent({kShowSoftwareMicGain, kShowLoopInfo}).empty());
}

TEST_F(HardwareSetupTest, PlatterControllersTurnScratchOnAndNoControllerResetsTheScreen)
{
    Watch(kScratchA);
    Watch(kScratchB);
    SetUpGUIForController(kNumarkNS7Mode);
    EXPECT_TRUE(Get<CGUIButton>(u"Zevariz Button A")->GetState());
    EXPECT_TRUE(Get<CGUIButton>(u"Zevariz Button B")->GetState());
    EXPECT_EQ(Sent({kScratchA, kScratchB}), (std::vector<std::pair<int, intptr_t>>{{kScratchA, 1}, {kScratchB, 1}}));

    // Pressed by hand first, so the released state read below can only come from the disconnected
    // set-up.
    Get<CGUIButton>(u"Mic/Aux Button")->SetState(true);
    SetUpGUIForController(kDisconnectedMode);
    EXPECT_FALSE(Get<CGUIButton>(u"Mic/Aux Button")->GetState());
    // The third deck's beat strip is drawn reversed, the fourth's not.
    int checked = 0;
    // A std::function, because the lambda calls itself by name to go down through nested
    // containers.
    std::function<void(CGUIElement*)> walk = [&](CGUIElement* element) {
        if (auto* strip = dynamic_cast<CGUIBeatBuffer*>(element)) {
            EXPECT_EQ(strip->IsReversed(), strip->GetDeckIndex() == 2) << strip->GetDeckIndex();
            ++checked;
        }
        if (auto* container = dynamic_cast<CGUIContainer*>(element))
            for (CGUIElement* child : container->GetChildren())
                walk(child);
    };
    walk(layout->GetRoot());
    // Without this count the walk would also pass if it met no beat strip at all.
    EXPECT_EQ(checked, 2);
}

TEST_F(HardwareSetupTest, TheNS6SetsUpFourNarrowWaveformsAndTheBeatStripsEveryTime)
{
    // `found` tells a strip that is not reversed from a deck without a strip; both would otherwise
    // answer false.
    auto reversed = [&](int deck) {
        bool found = false, answer = false;
        std::function<void(CGUIElement*)> walk = [&](CGUIElement* element) {
            if (auto* strip = dynamic_cast<CGUIBeatBuffer*>(element); strip && strip->GetDeckIndex() == deck) {
                found = true;
                answer = strip->IsReversed();
            }
            if (auto* container = dynamic_cast<CGUIContainer*>(element))
                for (CGUIElement* child : container->GetChildren())
                    walk(child);
        };
        walk(layout->GetRoot());
        EXPECT_TRUE(found) << deck;
        return answer;
    };
    // Each round goes back through the disconnected mode, so a set-up that takes effect only the
    // first time fails in the second round.
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        // Without a controller: full-width waveforms, the third deck's strip reversed.
        SetUpGUIForController(kDisconnectedMode);
        // These are assertions because the NS6 checks prove a change only if the starting state is
        // the opposite one.
        ASSERT_EQ(CGUIBuffer::GetSharedDivisor(), 1);
        ASSERT_TRUE(reversed(2));
        SetUpGUIForController(kNS6Mode);
        EXPECT_EQ(CGUIBuffer::GetSharedDivisor(), 2);
        // The NS6 swaps the pair: deck index 2 loses its reversal and index 3 gains it.
        EXPECT_FALSE(reversed(2));
        EXPECT_TRUE(reversed(3));
    }
}
