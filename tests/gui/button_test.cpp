// The button's user-input messages, its MIDI input (toggle and the held repeat on an injected clock),
// the output property it follows, the controller LED state, and the disabled message.
#include "bus/app_message_ids.h"
#include "bus/userio_manager.h"
#include "gui/gui_widgets.h"
#include "gui/midi_message_record.h"
#include "gui/gui_progress_bar.h"
#include "gui/status_bar.h"
#include "gui_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds buttons from attribute lists and checks what leaves them by two routes. User-input events
// pass through gUserIOManager to a Recorder registered for deck 0, while application messages are
// counted in the log once a test has called Watch for them. Time is the g_testNow counter, which
// stands still until a test advances it; a button takes notice at its next Run or Update. The
// fixture creates the manager before the test body and deletes it afterwards, so buttons held as
// locals are gone before the manager is.
template <typename T>
std::unique_ptr<T> Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    // The name and value arrays die with attrs on return, so T must have finished with them when
    // its constructor ends.
    Attrs attrs(list);
    return std::make_unique<T>(attrs.count(), attrs.names.data(), attrs.values.data());
}

// Records the user-input events (event and integer value) of deck 0.
class Recorder : public CUserIOMessageReceiver {
public:
    Recorder() : CUserIOMessageReceiver(0, nullptr) {}
    bool Handle(int event, UserIO_MessageData* record) override
    {
        // Keeps the integer and not the record pointer, so later comparisons don't depend on how
        // long the record lives.
        seen.push_back({event, record->GetInt()});
        return true;
    }
    std::vector<std::pair<int, int>> seen;
};

class ButtonIOTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        gUserIOManager = new CUserIOManager;
        // One recorder takes all three events, so its list also shows their order across events.
        // An event missing from this list would never reach it.
        for (int event : {kPlayPause, kCue, kKeylock})
            gUserIOManager->RegisterReceiver(event, &recorder, 0, 0);
    }
    void TearDown() override
    {
        // The recorder is not unregistered first; as a fixture member it outlives the manager
        // deleted here.
        delete gUserIOManager;
        gUserIOManager = nullptr;
        GuiTest::TearDown();
    }
    void Press(CGUIButton& b, uint32_t modifiers) { b.MouseDown(&p, modifiers); }
    void Release(CGUIButton& b, uint32_t modifiers) { b.MouseUp(&p, modifiers); }
    GUIPoint p{5, 5};
    Recorder recorder;
};

TEST_F(ButtonIOTest, UserInputButtonsSendTheirEventInsteadOfToggling)
{
    auto b = Make<CGUIButton>({{u"userio_event", u"kPlayPause"},
                               {u"ctrl_userio_event", u"kCue"},
                               {u"ctrl_shift_userio_event", u"kKeylock"},
                               {u"deck_id", u"0"},
                               {u"message", u"PLAY"}});
    Press(*b, 0);
    Release(*b, 0);
    EXPECT_FALSE(b->GetState()) << "never toggles on clicks";
    Press(*b, kModControl);
    Press(*b, kModControl | kModShift);
    // The plain click gives two entries, 1 for the press and 0 for the release. The modified
    // presses get no release here and add one entry each, without a kPlayPause beside it.
    EXPECT_EQ(recorder.seen,
              (std::vector<std::pair<int, int>>{{kPlayPause, 1}, {kPlayPause, 0}, {kCue, 1}, {kKeylock, 1}}));

    // With its own value it sends that value on the press and nothing on the release.
    recorder.seen.clear();
    auto valued = Make<CGUIButton>({{u"userio_event", u"kPlayPause"}, {u"userio_value", u"3"}, {u"deck_id", u"0"}});
    Press(*valued, 0);
    Release(*valued, 0);
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<int, int>>{{kPlayPause, 3}}));
}

TEST_F(ButtonIOTest, ALearntPlayButtonReachesItsHandlerAtOnceOtherEventsWaitForTheTick)
{
    auto play = Make<CGUIButton>({{u"userio_event", u"kPlayPause"}, {u"deck_id", u"0"}});
    auto cue = Make<CGUIButton>({{u"userio_event", u"kCue"}, {u"deck_id", u"0"}});
    auto keylock = Make<CGUIButton>({{u"userio_event", u"kKeylock"}, {u"deck_id", u"0"}});
    play->MIDIInput(1.0f, 0, nullptr);
    cue->MIDIInput(1.0f, 0, nullptr);
    keylock->MIDIInput(1.0f, 0, nullptr);
    // Keylock has been pressed too but still waits in the manager's queue. Delivering the queue
    // must add it without repeating the first two.
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<int, int>>{{kPlayPause, 1}, {kCue, 1}}));
    gUserIOManager->DeliverQueued();
    EXPECT_EQ(recorder.seen, (std::vector<std::pair<int, int>>{{kPlayPause, 1}, {kCue, 1}, {kKeylock, 1}}));
}

TEST_F(ButtonIOTest, AHeldMidiButtonRepeatsAfterAQuarterSecond)
{
    Watch(kPlayForwardA);
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"},
                               {u"momentary", u"true"},
                               {u"midi_repeat_broadcast", u"true"},
                               {u"thread_safe", u"true"}});
    b->MIDIInput(1.0f, 0, nullptr);
    EXPECT_TRUE(b->GetState());
    EXPECT_EQ(log.Count(kPlayForwardA), 1) << "the press itself";
    EXPECT_GT(b->GetUrgency(g_testNow), 0.0f) << "armed: the task runs";
    // Each row holds the milliseconds to add and the total count expected after them, the press
    // included. The last two rows count from the repeat at 277: 287 is only 10 ms later, 303 is 26
    // ms later and so just past 25 again.
    const std::pair<uint32_t, int> steps[] = {
        {100, 1}, {150, 1},  // 250 ms: not yet more than 250
        {1, 1},              // 251: the repeat clock starts
        {25, 1},             // 276: 25 ms is not more than 25
        {1, 2},              // 277: first repeat
        {10, 2},  {16, 3},   // 303
    };
    for (auto [ms, expected] : steps) {
        g_testNow += ms;
        b->Run();
        EXPECT_EQ(log.Count(kPlayForwardA), expected) << "at +" << ms;
    }
    EXPECT_EQ(log.entries.back().value, 1) << "repeats carry 1";
    b->MIDIInput(0.0f, 0, nullptr);
    EXPECT_FALSE(b->GetState());
    EXPECT_EQ(log.entries.back().value, 0) << "the release sends the off state";
    // The release has itself added an entry, so the baseline is taken after it. The 100 ms that
    // follow would be ample for another repeat if the button were still armed.
    const int afterRelease = log.Count(kPlayForwardA);
    g_testNow += 100;
    b->Run();
    EXPECT_EQ(log.Count(kPlayForwardA), afterRelease) << "released: no more repeats";
}

TEST_F(ButtonIOTest, MidiTogglesFlipOnPressOnly)
{
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"}});
    b->MIDIInput(1.0f, 0, nullptr);
    b->MIDIInput(0.0f, 0, nullptr);
    EXPECT_TRUE(b->GetState());
    // Exactly half counts as a press when no message record comes with the value.
    b->MIDIInput(0.5f, 0, nullptr);
    EXPECT_FALSE(b->GetState());
    b->MIDIStep(0, 1);
    EXPECT_TRUE(b->GetState());
    // A step flips the state with a first argument of 0 and of 1 alike, and needs no release in
    // between.
    b->MIDIStep(1, 1);
    EXPECT_FALSE(b->GetState());
}

// A note-on presses at any velocity; a controller change only from half way up (value 64 of 127).
TEST_F(ButtonIOTest, MidiNotesPressAtAnyVelocityControllerChangesFromHalfWay)
{
    const struct {
        int kind;
        int value;
        bool flips;
    } cases[] = {{0x9, 1, true}, {0x9, 0, false}, {0xB, 1, false}, {0xB, 63, false}, {0xB, 64, true}, {0xB, 127, true}};
    for (const auto& c : cases) {
        // A new button for each case starts in the off state, so its state afterwards tells
        // directly whether the input flipped it.
        auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"}});
        MIDIMessageRecord message;
        message.kind = c.kind;
        message.value = c.value;
        // The value is scaled to 0..1: 63 gives about 0.496 and 64 about 0.504, on either side of
        // half. A note at velocity 1 gives only about 0.008, so it is the record's kind that makes
        // it a press.
        b->MIDIInput(float(c.value) / 127.0f, 0, &message);
        EXPECT_EQ(b->GetState(), c.flips) << c.kind << " " << c.value;
    }
}

// A user-output value: 2 flashes, 3 disables, 1 lights; the LED follows while output-mapped.
TEST_F(ButtonIOTest, OutputValuesDriveStateFlashingAndTheLed)
{
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"}});
    b->SetOutputMapped(true);
    UserIO_IntMessageData value;
    const struct {
        int v;
        bool on, flashing, disabled;
        // A value of -1 skips the LED check for that row.
        int led;
    } cases[] = {
        {1, true, false, false, kMIDIOutOn},
        {2, true, true, false, -1},
        {3, false, false, true, kMIDIOutDim},
        {0, false, false, false, kMIDIOutOff},
    };
    // The rows run on one button in order, so they also check that old flags are cleared: 3 ends
    // the flashing begun by 2, and 0 enables the button again after 3.
    for (const auto& c : cases) {
        value.value = c.v;
        b->OnOutput(&value);
        EXPECT_EQ(b->GetState(), c.on) << c.v;
        EXPECT_EQ(b->IsFlashing(), c.flashing) << c.v;
        EXPECT_EQ(b->IsDisabled(), c.disabled) << c.v;
        if (c.led >= 0) {
            EXPECT_EQ(b->GetOutputState(), c.led) << c.v;
        }
    }
    // With a value of its own the button lights only on an exact match, and 2 loses its flashing
    // meaning.
    auto exact = Make<CGUIButton>({{u"userio_value", u"4"}});
    value.value = 4;
    exact->OnOutput(&value);
    EXPECT_TRUE(exact->GetState());
    value.value = 2;
    exact->OnOutput(&value);
    EXPECT_FALSE(exact->GetState());
    EXPECT_FALSE(exact->IsFlashing());
}

// A lamp redraws when its output changes what it shows, and not for the same value again; a flashing
// lamp goes on flashing.
TEST_F(ButtonIOTest, OnlyAChangedOutputRedrawsTheButton)
{
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"}});
    auto exact = Make<CGUIButton>({{u"userio_value", u"4"}});
    UserIO_IntMessageData value;
    // The order matters, because each step is judged against what its button already shows. For
    // the exact button, going from 4 to 1 puts the lamp out, while 1 to 2 leaves it out and needs
    // no redraw, although the value differs.
    const struct {
        CGUIButton* button;
        int v;
        bool redraws;
    } steps[] = {
        {b.get(), 1, true},      {b.get(), 1, false},    {b.get(), 0, true},      {b.get(), 0, false},
        {b.get(), 3, true},      {b.get(), 3, false},    {b.get(), 2, true},      {b.get(), 2, false},
        {b.get(), 0, true},      {exact.get(), 4, true}, {exact.get(), 4, false}, {exact.get(), 1, true},
        {exact.get(), 2, false},
    };
    for (const auto& step : steps) {
        step.button->SetDirty(false);
        value.value = step.v;
        step.button->OnOutput(&value);
        EXPECT_EQ(step.button->IsDirty(), step.redraws) << (step.button == b.get() ? "b " : "exact ") << step.v;
    }
    value.value = 2;
    b->OnOutput(&value);
    // Lets the flash settle at the present time before the flag is cleared, so that the next
    // redraw can come only from the 250 ms that pass.
    b->Update();
    b->SetDirty(false);
    g_testNow += 250;
    b->Update();
    EXPECT_TRUE(b->IsDirty()) << "the flash goes out";
    b->SetDirty(false);
    // The same value arriving in mid-flash must neither stop the flashing nor hold back its next
    // change.
    b->OnOutput(&value);
    g_testNow += 250;
    b->Update();
    EXPECT_TRUE(b->IsDirty()) << "and comes on again";
}

TEST_F(ButtonIOTest, ADisabledButtonShowsItsMessageOnAClick)
{
    CGUIProgressBarWithText line;
    gStatusBarManager = new CStatusBarManager(&line);
    auto b = Make<CGUIButton>({{u"event", u"kPlayForwardA"},
                               {u"disabled", u"true"},
                               {u"disabled_message", u"Effects can only be applied to Decks 1 and 2."}});
    Press(*b, 0);
    Release(*b, 0);
    EXPECT_FALSE(b->GetState());
    // The text is looked for on the line only after the manager has run.
    gStatusBarManager->Run();
    EXPECT_EQ(line.GetMessage(), u"Effects can only be applied to Decks 1 and 2.");
    // The global is not reset by hand here, as deleting the manager is expected to clear it. The
    // line is declared before the manager is made and outlives it.
    delete gStatusBarManager;
    EXPECT_EQ(gStatusBarManager, nullptr);
}

}  // namespace
