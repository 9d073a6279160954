// The widget base, the container's routing, the MIDI-assignable control and its output mixin, the
// task element's schedule and the task status line.

#include "tests/support/null_hooks.h"
#include "bus/background_task_manager.h"
#include "foundation/drawing.h"
#include "gui/gui_flow_containers.h"
#include "gui/gui_hooks.h"
#include "gui/gui_task_element.h"
#include "gui_test_support.h"
#include "platform/canvas.h"

#include <memory>

namespace {

class ElementTest : public GuiTest {};

// A lookup with modifiers falls back to the plain event when no attribute exists for that
// combination, but an attribute with an unknown name does not fall back.
TEST_F(ElementTest, ModifierEventsAndAttributes)
{
    Swatch e(1, 1);
    Attrs attrs{{u"id", u"Play Forward A"},
                {u"event", u"kShowRecordPanel"},
                {u"ctrl_shift_event", u"kShowEffectPanel"},
                {u"alt_event", u"no such name"},
                {u"min_width", u"120"}};
    e.SetAttributes(attrs.count(), attrs.names.data(), attrs.values.data());
    EXPECT_EQ(std::u16string(e.GetName()), u"Play Forward A");
    // Option finds "alt_event", whose name is unknown, and so gives kUnknown; Command and Control
    // alone have no attribute of their own and give the plain event.
    const struct {
        uint32_t modifiers;
        int event;
    } cases[] = {{0, kShowRecordPanel},
                 {kModCommand, kShowRecordPanel},
                 {kModControl | kModShift, kShowEffectPanel},
                 {kModControl, kShowRecordPanel},  // no ctrl_event: the plain one
                 {kModOption, kUnknown}};          // unknown names give kUnknown
    for (const auto& c : cases)
        EXPECT_EQ(e.GetEvent(c.modifiers), c.event) << c.modifiers;
    // min_width alone keeps the size; both sizes set it.
    EXPECT_EQ(e.GetBounds().Width(), 1);
    Attrs both{{u"min_width", u"120"}, {u"min_height", u"30"}, {u"visible", u"true"}};
    e.SetAttributes(both.count(), both.names.data(), both.values.data());
    EXPECT_EQ(e.GetBounds().Width(), 120);
    EXPECT_EQ(e.GetBounds().Height(), 30);
    EXPECT_FALSE(e.IsVisible());  // "visible" hides whatever its value
}

TEST_F(ElementTest, HiddenWhileDetachedStaysHiddenOnAttach)
{
    // The second container serves as a wrong parent, to show that Detach checks who is asking.
    CGUIVerticalFlowContainer parent, other;
    Swatch e(5, 5);
    e.Hide();
    e.Attach(&parent);
    EXPECT_FALSE(e.IsVisible());
    e.Show();
    EXPECT_TRUE(e.IsVisible());
    e.Detach(&other);  // not its parent: nothing happens
    EXPECT_TRUE(e.IsAttached());
    e.Detach(&parent);
    EXPECT_FALSE(e.IsAttached());
}

TEST_F(ElementTest, TakesUpSpaceRequestsALayoutOnlyOnChange)
{
    Watch(kChildHasChanged);
    auto* parent = new CGUIVerticalFlowContainer();
    Swatch* e = new Swatch(5, 5);
    parent->AddChild(e);
    parent->Attach(nullptr);
    // An element takes up space from the start, so this sets the value it already has and no
    // layout is asked for.
    e->SetTakesUpSpace(true);
    DeliverFrame();
    EXPECT_EQ(log.Count(kChildHasChanged), 0);
    e->SetTakesUpSpace(false);
    // The request is queued, so it can be counted only after a frame; the same goes for the zero
    // above.
    DeliverFrame();
    EXPECT_EQ(log.Count(kChildHasChanged), 1);
    // The element belongs to its container once added, so it is not deleted separately.
    delete parent;
}

TEST_F(ElementTest, RectangleRules)
{
    // The four numbers are left, top, right and bottom, which makes this 20 by 20.
    const CBigRect r = Rect(10, 20, 30, 40);
    // The two tests mirror each other at the edges. Contains takes the left and top edges in and
    // leaves the right and bottom ones out, so 10, 20 is inside and 30, 40 is not; EnclosesPoint
    // does the opposite. The point 29, 39 passes both, and 20, 19 lies above the top and fails
    // both.
    const struct {
        int16_t h, v;
        bool contains, encloses;
    } points[] = {{10, 20, true, false}, {30, 40, false, true}, {29, 39, true, true}, {20, 19, false, false}};
    for (const auto& p : points) {
        EXPECT_EQ(r.Contains(GUIPoint{p.v, p.h}), p.contains) << p.h << "," << p.v;
        EXPECT_EQ(r.EnclosesPoint(GUIPoint{p.v, p.h}), p.encloses) << p.h << "," << p.v;
    }
    CBigRect out;
    // The result is written even when the answer is false: the larger left and top are 40 and 50,
    // and the right and bottom are raised to match.
    EXPECT_FALSE(r.Intersect(Rect(40, 50, 60, 70), &out));
    // Apart rectangles give an empty result that starts at the larger edges, never a negative size.
    EXPECT_TRUE(out.Equals(Rect(40, 50, 40, 50)));
    // The overlap takes the larger left and top, 25 and 20, and the smaller right and bottom, 30
    // and 35.
    EXPECT_TRUE(r.Intersect(Rect(25, 0, 100, 35), &out));
    EXPECT_TRUE(out.Equals(Rect(25, 20, 30, 35)));
    // An empty rectangle does not pull the union towards the origin, so the left edge stays at 10
    // instead of going to 0.
    EXPECT_TRUE(Rect(0, 0, 0, 0).Union(r, &out));
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.bottom, 40);
    EXPECT_TRUE(r.Union(Rect(50, 0, 50, 100), &out)) << "a zero-area side yields the other";
    EXPECT_TRUE(out.Equals(r));
    EXPECT_TRUE(r.Union(Rect(0, 35, 15, 60), &out));
    EXPECT_TRUE(out.Equals(Rect(0, 20, 30, 60)));

    // Right and bottom may touch the outer edges, as 30 and 40 do here; one more pixel, 31, is too
    // far.
    EXPECT_TRUE(r.EnclosesRect(Rect(11, 21, 30, 40)));
    EXPECT_FALSE(r.EnclosesRect(r)) << "left and top must lie strictly inside";
    EXPECT_FALSE(r.EnclosesRect(Rect(11, 21, 31, 40)));
    EXPECT_EQ(r.Area(), 400);
    EXPECT_EQ(Rect(0, 0, 40000, 40000).Area(), 1600000000LL);

    CBigRect z;
    EXPECT_TRUE(z.IsZero());
    // IsZero looks at the edges and not at the area: this rectangle covers nothing, yet its bottom
    // is 1.
    z.Set(0, 0, 0, 1);
    EXPECT_FALSE(z.IsZero());
    EXPECT_TRUE(r.Equals(Rect(10, 20, 30, 40)));
    EXPECT_TRUE(r.NotEquals(Rect(10, 20, 30, 41)));
    EXPECT_FALSE(r.NotEquals(r));

    CBigRect flipped = Rect(30, 40, 10, 20);
    flipped.Normalize();
    EXPECT_TRUE(flipped.Equals(r));
    CBigRect half = Rect(30, 20, 10, 40);
    half.Normalize();
    EXPECT_TRUE(half.Equals(r)) << "only the crossed pair is swapped";

    CBigRect widened;
    // ShortRect lists top, left, bottom, right and CBigRect left, top, right, bottom, so the
    // values change places. The limits of 16 bits must come through in both directions.
    widened.SetFromRect(ShortRect{-5, -32768, 32767, 7});
    EXPECT_TRUE(widened.Equals(Rect(-32768, -5, 7, 32767)));
    const ShortRect back = widened.ToRect();
    EXPECT_EQ(back.top, -5);
    EXPECT_EQ(back.left, -32768);
    EXPECT_EQ(back.bottom, 32767);
    EXPECT_EQ(back.right, 7);
}

TEST_F(ElementTest, ContainerCapturesTheChildPressedUntilRelease)
{
    auto* row = new CGUIHorizontalFlowContainer();
    Swatch *a = new Swatch(10, 10), *b = new Swatch(10, 10);
    row->AddChild(a);
    row->AddChild(b);
    // The children are placed side by side, the first across 0 to 10 and the second across 10 to
    // 20, so 15 in `onB` falls on the second one. The points give the vertical coordinate first.
    row->SetBounds(0, 0, 20, 10);
    const GUIPoint onA{5, 5}, onB{5, 15}, outside{50, 50};
    EXPECT_TRUE(row->MouseDown(&onA, kModMousePressed | kModShift));
    EXPECT_EQ(row->GetCapturedChild(), a);
    EXPECT_TRUE(row->MouseUp(&onB, kModMouseReleased | kModShift));  // the press's child gets the release
    EXPECT_EQ(a->ups, 1);
    EXPECT_EQ(a->lastUpModifiers, 0u);  // modifiers are not passed on
    EXPECT_EQ(b->ups, 0);
    EXPECT_EQ(row->GetCapturedChild(), nullptr);

    // A press that hits no child captures nothing, so the release after it has nobody to go to
    // either.
    EXPECT_FALSE(row->MouseDown(&outside, 0));
    EXPECT_FALSE(row->MouseUp(&outside, 0));
    // Removing the captured child clears the capture; it is then no longer owned by the row.
    row->MouseDown(&onB, 0);
    row->RemoveChild(b);
    EXPECT_EQ(row->GetCapturedChild(), nullptr);
    EXPECT_TRUE(b->GetOwners().empty());
    // Once removed, the child belongs to the caller again and has to be deleted here.
    delete b;
    // An element deleted while owned leaves its container.
    delete a;
    EXPECT_TRUE(row->GetChildren().empty());
    delete row;
}

// A learnable control that records nothing of its own.
class Control : public CGUIMIDIAssignableControl {
public:
    void MIDIInput(float, uint32_t, const MIDIMessageRecord*) override {}
    bool HitTest(const GUIPoint* p) override { return m_bounds.Contains(*p); }
};

TEST_F(ElementTest, MidiAssignableRegistersAndTracksAssignmentsPerModifier)
{
    Watch(kRegisterGUIMIDIAssignableControl);
    Watch(kDeregisterGUIMIDIAssignableControl);
    Watch(kAssignedControlToMIDIInput);
    Watch(kUnassignedControlFromMIDIInput);
    {
        Control c;
        // Registration happens in the constructor and is sent at once, so no frame is needed
        // before counting it.
        EXPECT_EQ(log.Count(kRegisterGUIMIDIAssignableControl), 1);
        // Kind 9 is accepted here with Control and refused without a modifier, kind 11 the other
        // way round without one and refused with Shift, and kind 8 is refused even with Control.
        const struct {
            uint32_t kind, modifiers;
            bool accepted;
        } kinds[] = {
            {9, 0, false}, {9, kModControl, true}, {11, 0, true}, {11, kModShift, false}, {8, kModControl, false}};
        for (const auto& k : kinds)
            EXPECT_EQ(c.AcceptsMIDITypeWithModifiers(k.kind, k.modifiers), k.accepted) << k.kind << " " << k.modifiers;
        // Assignments are kept for exact combinations: Control with Option does not count as
        // Control alone. Asked without modifiers, IsAssigned is true when a combination is
        // assigned, whichever it is.
        c.SetAssigned(true, kModControl | kModOption);
        EXPECT_FALSE(c.IsAssigned(kModControl));
        EXPECT_TRUE(c.IsAssigned(kModControl | kModOption));
        EXPECT_TRUE(c.IsAssigned());
        c.SetAssigned(false, kModControl | kModOption);
        // Unlike the registration, the assignment messages are queued and reach the log with the
        // next frame.
        DeliverFrame();
        EXPECT_EQ(log.Count(kAssignedControlToMIDIInput), 1);
        EXPECT_EQ(log.Count(kUnassignedControlFromMIDIInput), 1);

        // "false" and "ignore" are different answers: the first makes the control unlearnable
        // without setting the ignore flag, the second sets that flag.
        Attrs off{{u"midi_assign", u"false"}, {u"midi_forward", u"Other"}};
        c.ParseAttributes(off.count(), off.names.data(), off.values.data());
        EXPECT_FALSE(c.IsLearnable());
        EXPECT_FALSE(c.GetMidiIgnore());
        EXPECT_EQ(std::u16string(c.GetMidiForward()), u"Other");
        Attrs ignore{{u"midi_assign", u"ignore"}};
        c.ParseAttributes(ignore.count(), ignore.names.data(), ignore.values.data());
        EXPECT_TRUE(c.GetMidiIgnore());
    }
    EXPECT_EQ(log.Count(kDeregisterGUIMIDIAssignableControl), 1);
    // A container deregisters itself at once: it is never offered for learning.
    log.entries.clear();
    {
        // The base constructor registers the container, its own constructor takes that back, and
        // its destruction deregisters once more, hence one registration and two deregistrations.
        CGUIVerticalFlowContainer container;
    }
    EXPECT_EQ(log.Count(kRegisterGUIMIDIAssignableControl), 1);
    EXPECT_EQ(log.Count(kDeregisterGUIMIDIAssignableControl), 2);
}

class MidiPresent : public CNullGUIHooks {
public:
    bool HasMIDIManager() override { return true; }
};

// Announcing needs both a mapping and a manager. Of the five calls the first has neither, the
// second lacks the mapping and the last the manager, which leaves two messages. The state is
// stored all the same, as the final check shows.
TEST_F(ElementTest, OutputStateIsAnnouncedOnlyWhenMappedAndAManagerExists)
{
    Watch(kMIDIOutCapableControlChanged);
    MidiPresent hooks;
    Control c;
    c.SetOutputState(kMIDIOutOn);  // nobody maps it
    SetGUIHooks(&hooks);
    c.SetOutputState(kMIDIOutOn);
    c.SetOutputMapped(true);
    c.SetOutputState(kMIDIOutOn);
    c.SetOutputState(kMIDIOutOn);  // unchanged states are announced too
    // Taking the hooks out removes the manager for the next call, and also ends the use of a local
    // object.
    SetGUIHooks(nullptr);
    c.SetOutputState(kMIDIOutFlashing);  // no manager
    DeliverFrame();
    EXPECT_EQ(log.Count(kMIDIOutCapableControlChanged), 2);
    EXPECT_EQ(c.GetOutputState(), kMIDIOutFlashing);
}

TEST_F(ElementTest, TaskElementRunsOnceMoreThanTenMillisecondsPassed)
{
    Control c;
    // Placed away from the window's edges, so that the first checks depend on the time and the
    // dirty flag alone.
    c.SetBounds(10, 10, 20, 20);
    c.SetTimeStamp(1000);
    c.SetDirty(true);
    // The last run was at 1000. At 1010 exactly 10 ms have passed, which is not yet enough; at
    // 1011 the element is due.
    const struct {
        uint32_t now;
        bool due;
    } cases[] = {{1010, false}, {1011, true}};
    for (const auto& t : cases)
        EXPECT_EQ(c.GetUrgency(t.now) > 0, t.due) << t.now;
    c.SetDirty(false);
    EXPECT_LT(c.GetUrgency(1100), 0);  // clean: nothing to draw
    // The attribute takes the dirty flag out of the decision: the element is still clean, and now
    // it is due.
    Attrs always{{u"always_run_task", u"true"}};
    c.SetAttributes(always.count(), always.names.data(), always.values.data());
    EXPECT_GT(c.GetUrgency(1100), 0);
    // A coordinate of 0 is a real position and must not be taken for an element that was never
    // placed.
    for (const auto& [x, y] : {std::pair{0, 10}, {10, 0}, {0, 0}}) {
        c.MoveTo(x, y);
        EXPECT_GT(c.GetUrgency(5000), 0) << "on the window's edge at " << x << "," << y;
    }
    Control never;
    never.SetDirty(true);
    never.SetAttributes(always.count(), always.names.data(), always.values.data());
    EXPECT_LT(never.GetUrgency(5000), 0) << "never placed: never run by its task";

    // Attaching starts the task, detaching stops it.
    CGUIVerticalFlowContainer parent;
    c.Attach(&parent);
    EXPECT_TRUE(c.IsRunning());
    c.Detach(&parent);
    EXPECT_FALSE(c.IsRunning());
    // Run stamps the element with the test clock, and the next run is counted from there.
    g_testNow = 2345;
    c.Run();
    EXPECT_EQ(c.GetTimeStamp(), 2345u);
}

// A background task that is part-way through its items.
class CountedTask : public CBackgroundTask {
public:
    // The priority is constant and positive, and the two counts below are where the line "3 of 10
    // completed" comes from.
    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override {}
    int GetTotalCount() override { return 10; }
    int GetCompletedCount() override { return 3; }
};

class StatusHooks : public CNullGUIHooks {
public:
    CBackgroundTaskManager* GetBackgroundTaskManager() override { return manager; }
    // Null stands for a program without a manager; the test switches between the two by setting
    // this pointer.
    CBackgroundTaskManager* manager = nullptr;
};

// Compares the status line with text drawn directly on the same canvas, so no stored picture is
// needed. The drawing layer and the hooks are taken down in the reverse order of their setup.
class TaskStatusTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        canvas = std::make_unique<platform::PlatformCanvas>(200, 60);
        ASSERT_TRUE(InitPlatformLayer(canvas.get()));
        SetGUIHooks(&hooks);
    }
    void TearDown() override
    {
        SetGUIHooks(nullptr);
        ShutdownPlatformLayer();
        GuiTest::TearDown();
    }
    // The pixels of the band of rows [top, bottom) of the window.
    std::vector<uint32_t> Band(int top, int bottom)
    {
        std::vector<uint32_t> pixels;
        // Pixels are gathered row by row across the canvas width of 200, with the top byte masked
        // off so that colours alone are compared.
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 200; ++x)
                pixels.push_back(canvas->GetPixel(x, y) & 0xFFFFFF);
        return pixels;
    }
    // The rows [top, top + height) as `text` drawn white on black in the status line's style, in
    // the status line's columns.
    std::vector<uint32_t> Expected(const char16_t* text, int top, int height = 16)
    {
        RGBColor white, black;
        IntToRGBColor(&white, 0xFFFFFF);
        IntToRGBColor(&black, 0);
        BeginWindowDrawing();
        // Paints the whole canvas black before drawing the text, which wipes out what the status
        // line drew. Bands of the real widget must therefore be read before this helper is called.
        SetColors(&black, &black);
        CBigRect all;
        all.Set(0, 0, 200, 60);
        PaintRectangle(all);
        SetColors(&white, &black);
        SetTextStyle(1);
        CBigRect line;
        // Columns 10 to 190 match the bounds the test gives the status line: left 10 and width
        // 180.
        line.Set(10, top, 190, top + height);
        DrawTextInRect(line, text, 5);
        EndWindowDrawing();
        return Band(top, top + height);
    }
    void DrawStatus(CGUITaskStatus& status)
    {
        BeginWindowDrawing();
        status.Draw();
        EndWindowDrawing();
    }

    std::unique_ptr<platform::PlatformCanvas> canvas;
    StatusHooks hooks;
};

TEST_F(TaskStatusTest, SecondLineShowsTheCurrentBackgroundTasksProgress)
{
    CBackgroundTaskManager manager;
    manager.AddTask(new CountedTask);
    manager.Run();  // the counted task becomes current
    hooks.manager = &manager;

    CGUITaskStatus status;
    status.SetBounds(10, 10, 180, 40);
    // Cleared first, so that the dirty flag seen after SetText must come from the new text.
    status.SetDirty(false);
    status.SetText(u"Scanning");
    EXPECT_TRUE(status.IsDirty());
    status.SetShowProgress(true);
    DrawStatus(status);
    EXPECT_FALSE(status.IsDirty());
    // Both lines are 16 rows high, the first from the widget's top at 10 and the second from 26.
    // They are copied now because the calls to Expected draw over the canvas.
    const std::vector<uint32_t> first = Band(10, 26), second = Band(26, 42);
    EXPECT_EQ(first, Expected(u"Scanning", 10));
    EXPECT_EQ(second, Expected(u"3 of 10 completed", 26)) << "completed of total";

    // Without progress the text takes the whole widget; with no manager only the first line shows.
    status.SetShowProgress(false);
    // Without the progress line the text is laid out in all 40 rows, from 10 to 50, instead of the
    // first 16.
    DrawStatus(status);
    const std::vector<uint32_t> textOnly = Band(10, 50);
    EXPECT_EQ(textOnly, Expected(u"Scanning", 10, 40));
    hooks.manager = nullptr;
    status.SetShowProgress(true);
    DrawStatus(status);
    // One line's worth of black: 16 rows of the full canvas width.
    const std::vector<uint32_t> blackLine(200 * 16, 0);
    EXPECT_EQ(Band(26, 42), blackLine);
    EXPECT_EQ(Band(10, 26), first);

    // A null text empties the line; the widget is hit anywhere inside its bounds.
    status.SetText(nullptr);
    DrawStatus(status);
    EXPECT_EQ(Band(10, 26), blackLine);
    // With the vertical coordinate first, 49 is the last row and 189 the last column; 190 is the
    // right edge, which no longer belongs to the widget.
    GUIPoint inside{49, 189}, outside{49, 190};
    EXPECT_TRUE(status.HitTest(&inside));
    EXPECT_FALSE(status.HitTest(&outside));
}

}  // namespace
