// Progress bars, the tracker meter, the slider and the text button: their rules with an injected clock,
// and the widgets drawn together against a golden PNG.

#include "bus/app_message_ids.h"
#include "bus/userio_event_ids.h"
#include "bus/userio_manager.h"
#include "bus/userio_message_data.h"
#include "bus/userio_message_receiver.h"
#include "foundation/drawing.h"
#include "foundation/task.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_progress_bar.h"
#include "gui/gui_slider.h"
#include "gui/gui_text_button.h"
#include "gui_golden.h"
#include "gui_test_support.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Builds a widget from name and value pairs as the layout attributes would. The Attrs arrays last
// only for the constructor call, while the string literals they point to outlive the widget.
template <typename T>
std::unique_ptr<T> Make(std::initializer_list<std::pair<const char16_t*, const char16_t*>> list)
{
    Attrs attrs(list);
    return std::make_unique<T>(attrs.count(), attrs.names.data(), attrs.values.data());
}

// Counts how often the widget is marked dirty.
template <typename Base>
class DirtyCounter : public Base {
public:
    using Base::Base;
    void SetDirty(bool dirty) override
    {
        // Adds one for a mark and nothing for a clear. Marks made inside Base's constructor are
        // not counted, because the override is not yet in effect there.
        marks += dirty;
        Base::SetDirty(dirty);
    }
    int marks = 0;
};

// Draws widgets into a 400 by 300 canvas and measures them by runs of equal colour, which turns a
// fill level into a pixel count that can be worked out by hand. The canvas is a member, so it
// outlives the platform layer that TearDown shuts down.
class WidgetTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        ASSERT_TRUE(InitPlatformLayer(&canvas));
    }
    void TearDown() override
    {
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // How many pixels of row y from x0 have the colour.
    int RunOf(int x0, int y, uint32_t rgb)
    {
        int n = 0;
        // The width check comes first so that a run reaching the right edge ends there without
        // reading past the row.
        while (x0 + n < canvas.Width() && (canvas.GetPixel(x0 + n, y) & 0xFFFFFF) == rgb)
            ++n;
        return n;
    }
    // Only draws: the dirty mark is not cleared here, so tests that depend on it call
    // SetDirty(false) themselves.
    void DrawNow(CGUIElement& e)
    {
        BeginWindowDrawing();
        e.Draw();
        EndWindowDrawing();
    }
    platform::PlatformCanvas canvas{400, 300};
};

TEST_F(WidgetTest, ProgressBarFillsInProportionAndClampsAtDrawing)
{
    auto bar = Make<CGUIProgressBar>({{u"bar_color", u"00FF00"}, {u"background", u"000080"}});
    bar->SetBounds(10, 10, 200, 16);
    DrawNow(*bar);
    EXPECT_EQ(RunOf(10, 15, 0x000080), 200);  // a new bar is empty
    // Half of 200 pixels is 100, so the fill covers x 10 to 109 and the background starts at 110.
    bar->SetProgress(0.5f);
    DrawNow(*bar);
    EXPECT_EQ(RunOf(10, 15, 0x00FF00), 100);
    EXPECT_EQ(RunOf(110, 15, 0x000080), 100);

    // The upper limit is applied only by the drawing: the value reads 1.5 until then and 1.0
    // afterwards. The lower limit and the not-a-number case are applied as soon as the value is
    // set.
    bar->SetProgress(1.5f);
    EXPECT_FLOAT_EQ(bar->GetProgress(), 1.5f);
    DrawNow(*bar);
    EXPECT_EQ(RunOf(10, 15, 0x00FF00), 200);
    EXPECT_FLOAT_EQ(bar->GetProgress(), 1.0f);
    bar->SetProgress(-1.0f);
    EXPECT_FLOAT_EQ(bar->GetProgress(), 0.0f);
    // A worker that divides by an empty total (0 of 0 songs) reports no number: the bar shows empty.
    bar->SetProgress(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(bar->GetProgress(), 0.0f);
    DrawNow(*bar);
    EXPECT_EQ(RunOf(10, 15, 0x000080), 200);
}

TEST_F(WidgetTest, TaskModeMarksDirtyOncePerPixel)
{
    DirtyCounter<CGUIProgressBar> bar;
    bar.SetTaskMode(true);
    bar.SetBounds(10, 10, 200, 16);
    // The setup calls above may have marked the bar too, so counting starts here.
    bar.marks = 0;
    // On 200 pixels 0.501 and 0.502 both end at pixel 100 (100.2 and 100.4), so the second value
    // costs no redraw. 0.506 gives 101.2 and moves the edge.
    bar.SetProgress(0.501f);
    bar.SetProgress(0.502f);
    EXPECT_EQ(bar.marks, 1);
    bar.SetProgress(0.506f);  // 101 pixels
    EXPECT_EQ(bar.marks, 2);

    // Without task mode each new value marks the bar even if no pixel moves, and only the exact
    // repeat of 0.502 is ignored: two marks for three calls.
    DirtyCounter<CGUIProgressBar> plain;
    plain.SetBounds(10, 10, 200, 16);
    plain.marks = 0;
    plain.SetProgress(0.501f);
    plain.SetProgress(0.502f);
    plain.SetProgress(0.502f);
    EXPECT_EQ(plain.marks, 2);
}

// A worker's value or text that arrives after the bar was drawn but before the drawing cleared its
// dirty mark is not lost: the bar stays dirty and the next tick draws it.
template <typename Base>
class LateWorker : public Base {
public:
    using Base::Base;
    void SetDirty(bool dirty) override
    {
        // The clearing call is the moment of the race: the pending write runs first and marks the
        // bar, then the clear reaches Base, which has to notice that something newer came in.
        if (!dirty && write) {
            auto late = std::move(write);
            // Emptied before the call so that the write runs once, even if it leads back into
            // SetDirty.
            write = nullptr;
            late();
        }
        Base::SetDirty(dirty);
    }
    std::function<void()> write;
};

TEST_F(WidgetTest, AWorkerUpdateDuringTheDrawingIsDrawnNextTime)
{
    // One bar serves all the cases, so each round first sets its mode, value and text again.
    LateWorker<CGUIProgressBarWithText> bar;
    bar.SetBounds(10, 10, 200, 16);
    struct Case {
        const char* name;
        bool taskMode;
        std::function<void()> write;
    } cases[] = {
        {"value", false, [&] { bar.SetProgress(0.9f); }},
        {"value in task mode", true, [&] { bar.SetProgress(0.25f); }},
        {"text", false, [&] { bar.SetMessage(u"done"); }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar.SetTaskMode(c.taskMode);
        bar.SetProgress(0.5f);
        bar.SetMessage(u"working");
        // Armed only after the starting value and text are set, so that nothing before the drawing
        // can trigger it.
        bar.write = c.write;
        DrawNow(bar);
        bar.SetDirty(false);  // as the task's run does after the drawing
        EXPECT_TRUE(bar.IsDirty());
        // The second drawing shows the late value. No write is pending now, so this clear must
        // hold; otherwise the bar would be redrawn forever.
        DrawNow(bar);
        bar.SetDirty(false);
        EXPECT_FALSE(bar.IsDirty());
    }
}

// The window's "Task Status Bar" (the attributes of our status row): background work reports to it as
// a task progress bar and text, and the fill stays behind the readable text.
TEST_F(WidgetTest, TaskStatusBarShowsBackgroundWorkBehindItsText)
{
    canvas.FillRect(canvas.Bounds(), 0x0B0C0E);
    auto status = Make<CGUIProgressBarWithText>({{u"message_color", u"EEF2F6"},
                                                 {u"halign", u"LEFT"},
                                                 {u"task", u"true"},
                                                 {u"background", u"121418"},
                                                 {u"bar_color", u"343A43"}});
    status->SetBounds(8, 8, 300, 16);
    // The bar is driven through its two task interfaces, the way background work sees it, and not
    // through the widget's own setters.
    CTaskProgressBar& bar = *status;
    CTaskProgressText& text = *status;
    // 0.4 of 300 pixels is 120, so the fill ends at x 127 and the background takes the remaining
    // 180.
    bar.SetProgressFraction(0.4f);
    text.SetProgressText(u"processing 48 of 120");
    DrawNow(*status);
    EXPECT_EQ(RunOf(8, 8, 0x343A43), 120) << "the top row is free of text: 40% of 300 pixels";
    EXPECT_EQ(RunOf(128, 8, 0x121418), 180);
    EXPECT_EQ(status->GetMessage(), u"processing 48 of 120");
    ExpectGolden(canvas, "task_status_bar.png");
}

TEST_F(WidgetTest, ProgressColoursFollowTheProfileOnlyByName)
{
    auto hex = Make<CGUIProgressBar>({{u"bar_color", u"112233"}});
    auto named = Make<CGUIProgressBar>({{u"bar_color", u"kRGBProgressBar"}});
    // The colour changes before the message goes out, so that a widget looking its name up again
    // on kUpdateColors finds the new value. The bar given as hex digits has no name to look up and
    // keeps its colour.
    CColorManager::SetColor(u"kRGBProgressBar", u"ABCDEF");
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(hex->GetBarColor(), 0x112233u);
    EXPECT_EQ(named->GetBarColor(), 0xABCDEFu);
}

TEST_F(WidgetTest, TrackerLightsZonesUpToTheLevel)
{
    CGUITracker tracker;
    tracker.SetBounds(100, 50, 100, 4);
    const uint32_t green = 0x00FF00, red = 0xFF0000;
    tracker.SetZone(0, green, 0.0f, true);
    // On this 100-pixel meter the lit run is the level in pixels plus 2: 0.5 gives 52. At full
    // level it stops at 99, leaving the last pixel unlit.
    tracker.SetValue(0.5f);
    DrawNow(tracker);
    EXPECT_EQ(RunOf(100, 51, green), 52);
    tracker.SetValue(1.0f);
    DrawNow(tracker);
    EXPECT_EQ(RunOf(100, 51, green), 99);

    CGUITracker two;
    two.SetBounds(100, 60, 100, 4);
    two.SetZoneCount(2);
    two.SetZone(0, green, 0.0f, true);
    two.SetZone(1, red, 0.8f, false);
    // The green zone ends where red begins, at 80 plus 2 pixels. Red, set up with false, is lit
    // right up to pixel 99 as soon as 0.85 reaches its start at 0.8; the rule of the first zone
    // would have stopped at 87.
    two.SetValue(0.85f);
    DrawNow(two);
    EXPECT_EQ(RunOf(100, 61, green), 82);
    EXPECT_EQ(RunOf(182, 61, red), 17);
    // With no zones the whole width shows the unlit colour, all 100 pixels.
    two.SetZoneCount(0);
    DrawNow(two);
    EXPECT_EQ(RunOf(100, 61, 0x181818), 100);
}

TEST_F(WidgetTest, TrackerHoldsAReachedPeakForFiveSeconds)
{
    const uint32_t green = 0x00FF00;
    CGUITracker tracker;
    tracker.SetBounds(100, 50, 100, 4);
    tracker.SetZone(0, green, 0.0f, true);
    tracker.SetPeakThreshold(0.9f);
    // 0.95 passes the 0.9 threshold and so starts the hold; the drop to 0.2 must not hide it yet.
    tracker.SetValue(0.95f);
    tracker.SetValue(0.2f);
    // The limit is inclusive: at exactly 5000 ms the peak is still drawn (95 plus 2 pixels), and
    // one millisecond later the meter falls to the level, 20 plus 2.
    g_testNow += 5000;
    DrawNow(tracker);
    EXPECT_EQ(RunOf(100, 51, green), 97);  // 0.95 still shown
    g_testNow += 1;
    DrawNow(tracker);
    EXPECT_EQ(RunOf(100, 51, green), 22);  // expired after more than 5000 ms

    CGUITracker unstamped;
    unstamped.SetBounds(100, 60, 100, 4);
    unstamped.SetZone(0, green, 0.0f, true);
    unstamped.SetPeakThreshold(0.9f);
    // 0.6 stays below the threshold, so no hold starts and the meter drops to 0.2 at once.
    unstamped.SetValue(0.6f);
    unstamped.SetValue(0.2f);
    DrawNow(unstamped);
    EXPECT_EQ(RunOf(100, 61, green), 22);

    CGUITracker noHold;
    noHold.SetBounds(100, 70, 100, 4);
    noHold.SetZone(0, green, 0.0f, true);
    noHold.SetPeakHold(false);
    noHold.SetValue(0.95f);
    noHold.SetValue(0.2f);
    EXPECT_FLOAT_EQ(noHold.GetPeak(), 0.95f);  // recorded all the same
    DrawNow(noHold);
    EXPECT_EQ(RunOf(100, 71, green), 22);
}

// Makes a slider with the standard track, handle and event, placed at 20, 20. Extra attributes are
// appended after these, so a name given again, such as bitmap_slider in the profile test, appears
// twice with the extra one last.
std::unique_ptr<CGUISlider> Fader(std::initializer_list<std::pair<const char16_t*, const char16_t*>> extra = {})
{
    std::vector<std::pair<const char16_t*, const char16_t*>> list = {
        {u"bitmap_bg", u"sFaderTrack.png"}, {u"bitmap_slider", u"sFaderThumb.png"}, {u"event", u"kVelocitySliderA"}};
    list.insert(list.end(), extra.begin(), extra.end());
    // Starts empty and is filled by hand, because an initializer list cannot be built from a
    // vector at run time.
    Attrs attrs({});
    for (auto& [n, v] : list) {
        attrs.names.push_back(n);
        attrs.values.push_back(v);
    }
    auto slider = std::make_unique<CGUISlider>(attrs.count(), attrs.names.data(), attrs.values.data());
    slider->MoveTo(20, 20);
    return slider;
}

// Drags the handle from its centre by `dy` pixels (up is positive travel).
void DragBy(CGUISlider& s, int dy, uint32_t modifiers = 0)
{
    const CBigRect h = s.GetHandleRect();
    // GUIPoint takes the vertical coordinate first.
    const GUIPoint from{int16_t((h.top + h.bottom) / 2), int16_t((h.left + h.right) / 2)};
    s.MouseDown(&from, modifiers);
    const GUIPoint to{int16_t(from.v + dy), from.h};
    s.MouseDrag(&to);
    // The modifiers go with the press only; the release is sent without any.
    s.MouseUp(&to, 0);
}

TEST_F(WidgetTest, SliderMapsPositionToItsRange)
{
    auto s = Fader();
    EXPECT_EQ(s->GetBounds().Width(), 20);
    EXPECT_EQ(s->GetBounds().Height(), 120);
    EXPECT_FLOAT_EQ(s->GetRangeLow(), -1.0f);
    EXPECT_FLOAT_EQ(s->GetRangeHigh(), 1.0f);
    // With the default range of -1 to 1, value 0 lies in the middle of the travel.
    EXPECT_FLOAT_EQ(s->GetPosition(), 0.5f);
    EXPECT_FLOAT_EQ(s->GetValue(), 0.0f);
    // Values outside the range stop at its ends: 2.0 puts the handle's top at the track's top, 20,
    // and -5.0 puts its bottom at 20 plus the height of 120.
    s->SetValue(2.0f);
    EXPECT_FLOAT_EQ(s->GetPosition(), 1.0f);
    EXPECT_EQ(s->GetHandleRect().top, 20);  // position 1 is the top
    s->SetValue(-5.0f);
    EXPECT_EQ(s->GetHandleRect().bottom, 140);
}

// A fader on the screen that follows an output moves, and redraws, only for a value it does not show yet.
TEST_F(WidgetTest, SliderRedrawsOnlyForAnOutputThatMovesIt)
{
    // A range of 0 to 1 makes value and position the same number, so the steps can be compared
    // directly.
    auto s = Fader({{u"userio_output", u"kPitchSlider"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    s->Attach(nullptr);
    UserIO_FloatMessageData value;
    value.event = kPitchSlider;
    // Each value comes twice, and the repeat must not redraw. 1.5 is cut to 1.0, so the 1.0 after
    // it is already on the screen.
    const struct {
        float v;
        bool redraws;
    } steps[] = {{0.75f, true}, {0.75f, false}, {0.25f, true}, {0.25f, false}, {1.5f, true}, {1.0f, false}};
    for (const auto& step : steps) {
        // Cleared before each step, so a mark found afterwards belongs to that step alone.
        s->SetDirty(false);
        value.value = step.v;
        s->OnOutput(&value);
        EXPECT_EQ(s->IsDirty(), step.redraws) << step.v;
        EXPECT_FLOAT_EQ(s->GetPosition(), std::min(step.v, 1.0f)) << step.v;
    }
}

// A slider's handle is the current profile's image: after a profile change it is fetched again
// (the second profile's pitch handle carries its own deck colour).
TEST_F(WidgetTest, SliderHandleFollowsTheColourProfile)
{
    // Two profiles get their own name suffix, and the second stays current when the slider is
    // made.
    CColorManager::SetProfile(0);
    CColorManager::SetProfileName(u"_pro");
    CColorManager::SetProfile(1);
    CColorManager::SetProfileName(u"_nuvio");
    auto slider = Fader({{u"bitmap_slider", u"sPitchThumb_A.png"}, {u"background", u"kRGBPanelBackground"}});
    // Redraws the slider and reads one row of pixels across its handle, 7 below the top, as a
    // fingerprint of the image in use.
    const auto handleRow = [&] {
        DrawNow(*slider);
        const CBigRect h = slider->GetHandleRect();
        std::vector<uint32_t> row;
        for (int x = h.left; x < h.right; ++x)
            row.push_back(canvas.GetPixel(x, h.top + 7) & 0xFFFFFF);
        return row;
    };
    const std::vector<uint32_t> first = handleRow();
    CColorManager::SetProfile(0);
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_NE(handleRow(), first) << "the other profile's handle";
    // Switching back must bring the first row back exactly, which shows the image is fetched on
    // each change and not just the first time.
    CColorManager::SetProfile(1);
    SendAppMessage(kUpdateColors, 0, nullptr);
    EXPECT_EQ(handleRow(), first);
}

TEST_F(WidgetTest, SliderSnapsDragsToTheNearestValue)
{
    auto s = Fader({{u"snap_values", u"0,0.5,1"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    const int travel = s->GetTravelHeight();
    ASSERT_GT(travel, 0);
    // Midpoints between the snap values are at 0.25 and 0.75: 0.2 falls to 0 and 0.3 rises to 0.5,
    // while 0.74 is just short of going to 1.
    const struct {
        float target, snapped;
    } cases[] = {{0.3f, 0.5f}, {0.2f, 0.0f}, {0.8f, 1.0f}, {0.74f, 0.5f}};
    for (const auto& c : cases) {
        // Each drag starts from the bottom, so the distance dragged is the target itself.
        s->SetValue(0.0f);
        // Upward travel is a negative change in y, and the added 0.5 rounds to the nearest whole
        // pixel.
        DragBy(*s, -int(c.target * float(travel) + 0.5f));
        EXPECT_FLOAT_EQ(s->GetPosition(), c.snapped) << c.target;
        EXPECT_FLOAT_EQ(s->GetValue(), c.snapped) << c.target;
    }
    // A single snap value sits at position 0 (no spacing to divide).
    auto one = Fader({{u"snap_values", u"0.25"}});
    EXPECT_FLOAT_EQ(one->GetPosition(), 0.0f);
    EXPECT_FLOAT_EQ(one->GetValue(), 0.25f);
}

TEST_F(WidgetTest, SliderDragReportsAndShiftIsFine)
{
    Watch(kVelocitySliderA);
    auto s = Fader({{u"mouse_up", u"true"}});
    const int travel = s->GetTravelHeight();
    // A quarter of the travel upwards from the middle gives 0.75. The tolerance of one pixel of
    // travel covers the integer division.
    DragBy(*s, -travel / 4);
    EXPECT_NEAR(s->GetPosition(), 0.75f, 1.0f / float(travel));
    // One report for the move, one more at the release (mouse_up).
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].sender, s.get());
    // The message carries the address of a float, not the number itself.
    EXPECT_FLOAT_EQ(*reinterpret_cast<float*>(log.entries[1].value), s->GetPosition());

    // Value 0 is position 0.5 in this range.
    s->SetValue(0.0f);
    // Shift scales the drag by 0.05: half the travel moves the handle by 0.025, from 0.5 to 0.525.
    DragBy(*s, -travel / 2, kModShift);
    EXPECT_NEAR(s->GetPosition(), 0.5f + 0.5f * 0.05f, 1.0f / float(travel));

    // A click beside the handle counts its side.
    const CBigRect h = s->GetHandleRect();
    // Five pixels under the handle's bottom edge, so the press misses the handle: it is counted
    // under side 3 and starts no drag.
    const GUIPoint below{int16_t(h.bottom + 5), int16_t(h.left + 5)};
    s->MouseDown(&below, 0);
    s->MouseUp(&below, 0);
    EXPECT_EQ(s->GetClickCount(3), 1);
    EXPECT_FALSE(s->IsDragging());
}

TEST_F(WidgetTest, SliderMidiScalesByMessageKind)
{
    auto s = Fader({{u"range_low", u"-8"}, {u"range_high", u"8"}});
    // 8191 of 16383 is slightly under one half, so plain scaling would leave the value just off
    // zero. The raw value given with the true flag makes it the exact centre, hence the exact
    // comparison.
    s->ApplyMIDIValue(8191.0f / 16383.0f, 0, 0xB, true, 8191);
    EXPECT_EQ(s->GetValue(), 0.0f);  // the exact middle
    EXPECT_FLOAT_EQ(s->GetPosition(), 0.5f);
    // A control change (0xB) without that flag scales by 128 steps, so its highest value, 127,
    // ends at 127/128 and not at 1.
    s->ApplyMIDIValue(1.0f, 0, 0xB, false, 127);
    EXPECT_FLOAT_EQ(s->GetPosition(), 127.0f / 128.0f);
    // Pitch bend (0xE) has 14 bits, so the same rule gives 16383/16384.
    s->ApplyMIDIValue(1.0f, 0, 0xE, false, 16383);
    EXPECT_FLOAT_EQ(s->GetPosition(), 16383.0f / 16384.0f);
    // A step of 10 lowers the value by 0.01. The amount is in units of the value and does not grow
    // with the range of 16.
    s->MIDIStep(1, 10);
    EXPECT_NEAR(s->GetValue(), -8.0f + 16.0f * 16383.0f / 16384.0f - 0.01f, 1e-4f);
}

// Records the float of each message it receives, in order of arrival, so tests can check both how
// many were sent and what they carried.
class FloatSink : public CUserIOMessageReceiver {
public:
    FloatSink() : CUserIOMessageReceiver(0, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        values.push_back(record->GetFloat());
        return true;
    }
    std::vector<float> values;
};

TEST_F(WidgetTest, SliderWithUserInputAttributesSendsItsPosition)
{
    // Both globals must exist before the receiver is registered and the slider made. They are
    // deleted in the reverse order at the end.
    gTaskList = new CTaskList;
    gUserIOManager = new CUserIOManager;
    FloatSink sink;
    RegisterUserIOReceiver(kPitch, &sink, -1, 0);
    Watch(kVelocitySliderA);
    {
        // The slider lives in its own block so that it is gone before the manager and the task
        // list are deleted.
        auto s = Fader({{u"userio_event", u"kPitch"}});
        const int travel = s->GetTravelHeight();
        DrawNow(*s);
        const CBigRect before = s->GetHandleRect();
        DragBy(*s, -travel / 4);
        // The drag sends its message straight away, without DeliverQueued, and the release adds
        // none because mouse_up is not set.
        ASSERT_EQ(sink.values.size(), 1u);
        EXPECT_FLOAT_EQ(sink.values[0], s->GetPosition());
        // Fader also names an ordinary event, but with userio_event set the position goes out as
        // user input only.
        EXPECT_EQ(log.Count(kVelocitySliderA), 0);
        // The receiver publishes nothing back (as the crossfader): the moved handle is still drawn on
        // the next frame.
        EXPECT_LT(s->GetHandleRect().top, before.top);
        EXPECT_TRUE(s->IsDirty()) << "the handle moved but the slider is not drawn again";
    }
    // The sink is a local object, so it is taken off the manager while both still exist.
    UnregisterUserIOReceiver(kPitch, &sink, -1, 0);
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(WidgetTest, ALearntControlMovesAUserInputSlider)
{
    // The crossfader, the up faders and the pitch sliders are such sliders: a controller fader learnt
    // to one moves it, and its user-input event carries the new position.
    gTaskList = new CTaskList;
    gUserIOManager = new CUserIOManager;
    FloatSink sink;
    RegisterUserIOReceiver(kPitch, &sink, -1, 0);
    {
        auto s = Fader({{u"userio_event", u"kPitch"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
        ASSERT_FLOAT_EQ(s->GetPosition(), 0.0f);
        // 0.5 is scaled by 127/128 as for any control change, giving about 0.496.
        s->ApplyMIDIValue(0.5f, 0, 0xB, false, 64);
        EXPECT_FLOAT_EQ(s->GetPosition(), 0.5f * 127.0f / 128.0f);
        gUserIOManager->DeliverQueued();  // posted from the MIDI thread, delivered on the next tick
        ASSERT_EQ(sink.values.size(), 1u);
        EXPECT_FLOAT_EQ(sink.values[0], s->GetPosition());
        s->ApplyMIDIValue(1.0f, kModShift, 0xB, false, 127);  // held keys other than control move nothing
        gUserIOManager->DeliverQueued();
        EXPECT_FLOAT_EQ(s->GetPosition(), 0.5f * 127.0f / 128.0f);
        // Emptied so that the count below covers the encoder step alone.
        sink.values.clear();
        // A step of 100 lowers the value by 0.1, from about 0.496 to 0.396, and is queued like the
        // fader's message.
        s->MIDIStep(1, 100);  // an encoder learnt to it
        gUserIOManager->DeliverQueued();
        EXPECT_NEAR(s->GetPosition(), 0.5f * 127.0f / 128.0f - 0.1f, 1e-5f);
        ASSERT_EQ(sink.values.size(), 1u);
        EXPECT_FLOAT_EQ(sink.values[0], s->GetPosition());
    }
    UnregisterUserIOReceiver(kPitch, &sink, -1, 0);
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(WidgetTest, TextButtonSizesToItsLabel)
{
    auto b = Make<CGUITextButton>({{u"button_text", u"SYNC"}, {u"padding", u"4"}, {u"font", u"font_small"}});
    // GetTextWidth measures in the current text style, so the button's font has to be selected
    // first for the widths to agree.
    SetTextStyle(b->GetLayoutWidth() > 0 ? GetFontIndex(u"font_small") : 1);
    const int textWidth = GetTextWidth(u"SYNC");
    EXPECT_GT(textWidth, 0);
    // The padding of 4 is added on both sides of the text.
    EXPECT_EQ(b->GetLayoutWidth(), textWidth + 8);
    EXPECT_GT(b->GetLayoutHeight(), 8);
    ExpectRect(b.get(), 0, 0, textWidth + 8, b->GetLayoutHeight());
}

TEST_F(WidgetTest, TextButtonColoursFollowTheProfileOnlyByName)
{
    auto named = Make<CGUITextButton>({{u"button_text", u"A"}, {u"background_off", u"kRGBButtonBGOff"}});
    auto hex = Make<CGUITextButton>({{u"button_text", u"A"}, {u"background_off", u"123456"}});
    named->SetBounds(10, 10, 30, 20);
    hex->SetBounds(50, 10, 30, 20);
    // Both buttons already exist when the colour changes, so the named one can only show it by
    // looking the name up again.
    CColorManager::SetColor(u"kRGBButtonBGOff", u"654321");
    SendAppMessage(kUpdateColors, 0, nullptr);
    DrawNow(*named);
    DrawNow(*hex);
    // The point 2 pixels in from the corner lies inside the margin and ahead of the label, so it
    // shows the plain background.
    EXPECT_EQ(canvas.GetPixel(12, 12) & 0xFFFFFF, 0x654321u);
    EXPECT_EQ(canvas.GetPixel(52, 12) & 0xFFFFFF, 0x123456u);
    EXPECT_EQ(canvas.GetPixel(10, 10) & 0xFFFFFF, 0u);  // the one-pixel margin stays
}

TEST_F(WidgetTest, TextButtonDrawnOnceStaysCleanUntilItsStateChanges)
{
    // Both starting states are tried, since a button that remembered only one of them as drawn
    // would stay dirty in the other.
    for (bool on : {false, true}) {
        auto b = Make<CGUITextButton>({{u"button_text", u"SYNC"}});
        b->SetBounds(10, 10, 40, 20);
        b->SetState(on);
        DrawNow(*b);
        // Update compares the state last drawn with the present one, so it must leave the mark off
        // here and set it after the change below.
        b->Update();
        EXPECT_FALSE(b->IsDirty()) << "drawn as it is shown, on " << on;
        b->SetState(!on);
        b->Update();
        EXPECT_TRUE(b->IsDirty()) << on;
    }
}

// Records the text of each message it receives, so tests can tell a repeated send from none.
class StringSink : public CUserIOMessageReceiver {
public:
    StringSink() : CUserIOMessageReceiver(0, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        // A message without text is kept as an empty string, because a u16string cannot be built
        // from a null pointer.
        texts.emplace_back(record->GetString() ? record->GetString() : u"");
        return true;
    }
    std::vector<std::u16string> texts;
};

TEST_F(WidgetTest, TextButtonPressSendsItsStringOnlyWhenTurnedOn)
{
    gTaskList = new CTaskList;
    gUserIOManager = new CUserIOManager;
    StringSink sink;
    RegisterUserIOReceiver(kNavigationTab, &sink, -1, 0);
    {
        auto b = Make<CGUITextButton>({{u"button_text", u"Crates"},
                                       {u"toggle", u"true"},
                                       {u"string_msg", u"crates"},
                                       {u"string_event", u"kNavigationTab"}});
        // The press turns the button on and its text has reached the sink by the time the call
        // returns.
        b->Press(true);
        EXPECT_TRUE(b->GetState());
        EXPECT_EQ(sink.texts, (std::vector<std::u16string>{u"crates"}));
        // Pressing a button that is already on does not turn it off, and the text is sent once
        // more, which makes two.
        b->Press(true);  // already on: stays on
        EXPECT_TRUE(b->GetState());
        EXPECT_EQ(sink.texts.size(), 2u);
        auto m = Make<CGUITextButton>({{u"button_text", u"Crates"},
                                       {u"momentary", u"true"},
                                       {u"string_msg", u"crates"},
                                       {u"string_event", u"kNavigationTab"}});
        // The momentary button ends in the off state, so the sink still holds only the two texts
        // from before.
        m->Press(false);
        EXPECT_FALSE(m->GetState());
        EXPECT_EQ(sink.texts.size(), 2u);  // off: nothing sent
    }
    UnregisterUserIOReceiver(kNavigationTab, &sink, -1, 0);
    delete gUserIOManager;
    gUserIOManager = nullptr;
    delete gTaskList;
    gTaskList = nullptr;
}

TEST_F(WidgetTest, StandardWidgetsMatchTheGoldenPicture)
{
    // All the colours are set before the widgets are made, so that names are resolved to the
    // values the golden picture was drawn with.
    SetToolkitColours();
    CColorManager::SetColor(u"kRGBButtonBGOn", u"23B7FF");
    CColorManager::SetColor(u"kRGBButtonBGOff", u"2B3038");
    CColorManager::SetColor(u"kRGBButtonTextOn", u"0B0C0E");
    CColorManager::SetColor(u"kRGBButtonTextOff", u"C9D1DA");
    canvas.FillRect(canvas.Bounds(), 0x0B0C0E);
    auto progress = Make<CGUIProgressBarWithText>({{u"bar_color", u"kRGBProgressBar"},
                                                   {u"background", u"kRGBProgressBackground"},
                                                   {u"message", u"Analysing 62%"}});
    progress->SetBounds(10, 10, 220, 18);
    progress->SetProgress(0.62f);
    CGUITracker tracker;
    tracker.SetBounds(10, 36, 220, 6);
    tracker.SetZoneCount(2);
    tracker.SetZone(0, 0x2ECC71, 0.0f, true);
    tracker.SetZone(1, 0xE74C3C, 0.8f, false);
    tracker.SetValue(0.9f);
    auto fader = Fader();
    fader->MoveTo(250, 10);
    // In the default range 0.4 is position 0.7, so the handle stands clear of both ends and the
    // middle.
    fader->SetValue(0.4f);
    auto on = Make<CGUITextButton>({{u"button_text", u"MASTER"},
                                    {u"padding", u"5"},
                                    {u"text_color_on", u"kRGBButtonTextOn"},
                                    {u"background_on", u"kRGBButtonBGOn"},
                                    {u"toggle", u"true"}});
    auto off = Make<CGUITextButton>({{u"button_text", u"SYNC"},
                                     {u"padding", u"5"},
                                     {u"text_color_off", u"kRGBButtonTextOff"},
                                     {u"background_off", u"kRGBButtonBGOff"}});
    on->Press(true);
    on->MoveTo(10, 52);
    // Placed from the first button's right edge, as its width follows from the label and the font.
    off->MoveTo(on->GetBounds().right + 8, 52);
    // Everything is attached before the first widget is drawn, and detached at the end while all
    // of them still exist.
    for (CGUIElement* e :
         std::initializer_list<CGUIElement*>{progress.get(), &tracker, fader.get(), on.get(), off.get()})
        e->Attach(nullptr);
    for (CGUIElement* e :
         std::initializer_list<CGUIElement*>{progress.get(), &tracker, fader.get(), on.get(), off.get()})
        DrawNow(*e);
    // Only the part that holds widgets is compared: the fader reaches furthest, to x 270 and y
    // 130, so 290 by 140 encloses them with a small border.
    platform::PlatformCanvas crop(290, 140);
    for (int y = 0; y < crop.Height(); ++y)
        for (int x = 0; x < crop.Width(); ++x)
            crop.PutPixel(x, y, canvas.GetPixel(x, y));
    ExpectGolden(crop, "standard_widgets.png");
    for (CGUIElement* e :
         std::initializer_list<CGUIElement*>{progress.get(), &tracker, fader.get(), on.get(), off.get()})
        e->Detach(nullptr);
}

}  // namespace
