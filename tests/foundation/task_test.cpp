// Task list, timers and blink timer on the main thread, with a clock the tests drive.
#include "foundation/clock.h"
#include "foundation/task.h"
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Drives a task list by hand: a test sets up tasks or timers, moves g_now, calls RunDue, RunBest
// or RunNextWithProgress, and checks which ones ran, in what order and what stays linked. The
// fixture installs FakeClock and makes its own list the global one, so Start, Stop and the timers
// act on that list. Tasks record themselves in a shared log. Tasks local to a test must die before
// TearDown clears gTaskList, because their destructors go through it.
uint32_t g_now = 1000;
uint32_t FakeClock() { return g_now; }

class RecordingTask : public CTask {
public:
    // The log is borrowed and must outlive the task; the fixture's log member does.
    RecordingTask(std::vector<std::string>* log, std::string label, float priority)
        : m_priority(priority), m_log(log), m_label(std::move(label))
    {
    }
    // The owner unlinks a task before it goes away.
    ~RecordingTask() override { gTaskList->Remove(this); }
    float GetPriority(uint32_t) override { return m_priority; }
    void Run() override
    {
        m_log->push_back(m_label);
        // The label is logged before the callback, so a task that stops itself or another one
        // still shows up in the log.
        if (onRun)
            onRun();
    }
    std::function<void()> onRun;
    float m_priority;

private:
    std::vector<std::string>* m_log;
    std::string m_label;
};

class TaskListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting the time makes the offsets in each fixture test count from 1000, whatever the
        // test before it did to the clock.
        g_now = 1000;
        SetMillisecondSource(&FakeClock);
        gTaskList = &list;
    }
    void TearDown() override
    {
        // Tasks are owned by the tests: unlink them so the list's destructor deletes nothing.
        while (CTask* task = list.GetHead())
            list.Remove(task);
        // Cleared only after the list is empty, when no task is left that would need the global
        // list to unlink itself.
        gTaskList = nullptr;
        SetMillisecondSource(nullptr);
    }
    CTaskList list;
    std::vector<std::string> log;
};

TEST_F(TaskListTest, AddingALinkedTaskChangesNothing)
{
    RecordingTask a(&log, "a", 1), b(&log, "b", 1), c(&log, "c", 1);
    EXPECT_TRUE(list.Add(&a));
    EXPECT_TRUE(list.Add(&a));  // the only task has no links set
    EXPECT_TRUE(list.Add(&b));
    EXPECT_TRUE(list.Add(&c));
    // b sits in the middle and c at the tail. Adding them again must neither duplicate nor move
    // them, which the order a, b, c in the log proves.
    EXPECT_TRUE(list.Add(&b));
    EXPECT_TRUE(list.Add(&c));
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.RunDue(), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(TaskListTest, RunDueSkipsTasksWithoutWorkAndEmptyListsRunNothing)
{
    EXPECT_EQ(list.RunDue(), 0);
    EXPECT_FALSE(list.RunBest());
    // Priority 0 and -1 both mean no work now, while even 0.1 is enough to run.
    RecordingTask zero(&log, "zero", 0), negative(&log, "negative", -1), due(&log, "due", 0.1f);
    list.Add(&zero);
    list.Add(&negative);
    list.Add(&due);
    EXPECT_EQ(list.RunDue(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"due"}));
}

TEST_F(TaskListTest, RunBestRunsTheFirstOfEqualPriorities)
{
    // Two tasks share the top priority of 5. The one added earlier wins, and a single RunBest call
    // runs just that one.
    RecordingTask low(&log, "low", 1), first(&log, "first", 5), second(&log, "second", 5);
    list.Add(&low);
    list.Add(&first);
    list.Add(&second);
    EXPECT_TRUE(list.RunBest());
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(TaskListTest, ATaskMayStopItselfOrItsSuccessorWhileRunning)
{
    RecordingTask a(&log, "a", 1), b(&log, "b", 1), c(&log, "c", 1);
    a.Start();
    b.Start();
    c.Start();
    // b is the task right after the running a, so the pass must not follow a successor it looked
    // up before Run. Then c unlinks itself, which leaves only a linked.
    a.onRun = [&] { b.Stop(false); };
    c.onRun = [&] { c.Stop(false); };
    EXPECT_EQ(list.RunDue(), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_FALSE(c.IsRunning());
}

TEST_F(TaskListTest, StartAndStopFollowTheRunningFlag)
{
    RecordingTask a(&log, "a", 1);
    EXPECT_TRUE(a.Start());
    EXPECT_TRUE(a.IsRunning());
    EXPECT_TRUE(a.Start());  // already running: not linked twice
    EXPECT_EQ(list.GetCount(), 1);
    // Has the effect of a stop: the flag is cleared and the task unlinked. Stopping it once more
    // below still reports success.
    a.SetActive(false, false);
    EXPECT_FALSE(a.IsRunning());
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_TRUE(a.Stop(false));
}

class ProgressTask : public CTask {
public:
    explicit ProgressTask(const char16_t* name)
    {
        m_hasProgress = true;
        SetName(Copy(name));
    }
    ~ProgressTask() override { gTaskList->Remove(this); }
    // Clearing the flag uses up the task's progress work, so the next RunNextWithProgress call
    // moves on to another task.
    void Run() override { m_hasProgress = false; }
    static char16_t* Copy(const char16_t* text)
    {
        std::u16string s(text);
        // One element more than the text for the terminator, so "one" takes four.
        auto* copy = new char16_t[s.size() + 1];
        std::copy(s.begin(), s.end(), copy);
        copy[s.size()] = 0;
        return copy;
    }
};

struct ProgressRecorder : CTaskProgressText, CTaskProgressBar {
    // A null text is recorded as an empty one, since a string cannot be built from a null pointer.
    void SetProgressText(const char16_t* text) override { texts.emplace_back(text ? text : u""); }
    void SetProgressFraction(float fraction) override { fractions.push_back(fraction); }
    std::vector<std::u16string> texts;
    std::vector<float> fractions;
};

TEST_F(TaskListTest, ProgressRunShowsTheShareOfWorkDoneBeforeEachTask)
{
    ProgressTask a(u"one"), b(u"two"), c(u"three");
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    ProgressRecorder shown;
    // One recorder serves as both text and bar through its two base classes. With three tasks the
    // fractions are 0/3, 1/3 and 2/3, taken before each run, so 1.0 is not reported. The fourth
    // call finds no work and adds no fraction.
    EXPECT_TRUE(list.RunNextWithProgress(&shown, &shown));
    EXPECT_TRUE(list.RunNextWithProgress(&shown, &shown));
    EXPECT_TRUE(list.RunNextWithProgress(&shown, &shown));
    EXPECT_FALSE(list.RunNextWithProgress(&shown, &shown));
    ASSERT_EQ(shown.fractions.size(), 3u);
    EXPECT_FLOAT_EQ(shown.fractions[0], 0.0f);
    EXPECT_FLOAT_EQ(shown.fractions[1], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(shown.fractions[2], 2.0f / 3.0f);
    EXPECT_EQ(shown.texts.front(), u"one");
    EXPECT_EQ(shown.texts.back(), u"three");
}

TEST_F(TaskListTest, ListDeletesTasksStillLinkedWhenDestroyed)
{
    // Static because a local class cannot use the function's automatic variables. It is set to
    // zero again below so that a repeated run in the same process starts clean.
    static int deleted = 0;
    struct Counted : CTask {
        ~Counted() override { ++deleted; }
    };
    deleted = 0;
    {
        // A separate list, not the global one. Counted does not unlink itself, so the deletions
        // come from the list's destructor.
        CTaskList own;
        own.Add(new Counted);
        own.Add(new Counted);
    }
    EXPECT_EQ(deleted, 2);
}

// ---- timers

TEST_F(TaskListTest, TimerReportsElapsedTimeThenFiresOnce)
{
    static int fired = 0;
    static int32_t argument = 0;
    fired = 0;
    CTimer timer;
    bool toggled = false;
    uint32_t elapsed = 99;
    timer.m_toggleTarget = &toggled;
    // Handing over the pointer writes zero through it at once, replacing the 99.
    timer.SetElapsedPointer(&elapsed);
    EXPECT_EQ(elapsed, 0u);
    timer.SetCallback(
        [](int32_t value) {
            ++fired;
            argument = value;
        },
        7);
    timer.SetCallback(nullptr, 8);  // ignored
    // Started at 1000 with an interval of 20. At 1020 the interval is reached but not exceeded, so
    // nothing fires; at 1021 the callback runs, the target flag flips and the reported time stays
    // at 20.
    timer.StartTimer(20);
    g_now += 5;
    list.RunDue();
    EXPECT_EQ(elapsed, 5u);
    list.RunDue();  // same tick: the timer does not run again
    g_now += 15;
    list.RunDue();
    EXPECT_EQ(elapsed, 20u);
    EXPECT_EQ(fired, 0);
    g_now += 1;
    list.RunDue();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(argument, 7);
    EXPECT_TRUE(toggled);
    EXPECT_EQ(elapsed, 20u);
    EXPECT_FALSE(timer.IsArmed());
    g_now += 100;
    list.RunDue();
    EXPECT_EQ(fired, 1);
}

TEST_F(TaskListTest, RestartingATimerRearmsItFromNow)
{
    static int fired = 0;
    fired = 0;
    CTimer timer;
    timer.SetCallback([](int32_t) { ++fired; }, 0);
    timer.StartTimer(10);
    g_now += 8;
    list.RunDue();
    // Restarted at 1008. At 1016 the first start is 16 ms old but the second only 8, so nothing
    // fires; at 1019 it is 11 ms old and fires. The count of 1 shows that the restart did not link
    // the timer twice.
    timer.StartTimer(10);
    g_now += 8;
    list.RunDue();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(list.GetCount(), 1);
    g_now += 3;
    list.RunDue();
    EXPECT_EQ(fired, 1);
}

TEST_F(TaskListTest, TimerIgnoresIntervalsOfOneMillisecondAndCanBeCancelled)
{
    CTimer timer;
    timer.StartTimer(1);
    EXPECT_FALSE(timer.IsArmed());
    timer.StartTimer(2);
    EXPECT_TRUE(timer.IsArmed());
    timer.Cancel();
    EXPECT_FALSE(timer.IsArmed());
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TaskListTest, TimerAcrossTheClockWrapFiresOnlyWhenItsIntervalHasPassed)
{
    static int fired = 0;
    fired = 0;
    g_now = kMillisecondWrap - 10;
    CTimer timer;
    timer.SetCallback([](int32_t) { ++fired; }, 0);
    timer.StartTimer(50);
    g_now = 5;  // 15 ms later, across the wrap
    list.RunDue();
    EXPECT_EQ(fired, 0);
    g_now = 41;  // 51 ms after the start
    list.RunDue();
    EXPECT_EQ(fired, 1);
}

TEST_F(TaskListTest, BlinkTimerPhases)
{
    CBlinkTimer blink;
    EXPECT_FALSE(blink.IsOn());
    blink.Start(500, 0.5f);
    struct Case {
        uint32_t after;
        bool on;
    } cases[] = {{0, true}, {249, true}, {250, false}, {499, false}, {500, true}, {1249, true}, {1250, false}};
    // The clock has not moved since Start, so the offsets count from the start of the blink. With
    // a period of 500 and a share of 0.5 the light is on for the first 250 ms of a period: 1249 is
    // 249 ms into the third period, 1250 is 250.
    uint32_t start = g_now;
    for (const Case& c : cases) {
        g_now = start + c.after;
        EXPECT_EQ(blink.IsOn(), c.on) << c.after;
    }
    blink.Stop();
    EXPECT_FALSE(blink.IsOn());
}

TEST_F(TaskListTest, BlinkTimerKeepsItsPhaseAcrossTheClockWrap)
{
    g_now = kMillisecondWrap - 100;
    CBlinkTimer blink;
    blink.Start(500, 0.5f);
    g_now = 200;  // 300 ms after the start
    EXPECT_FALSE(blink.IsOn());
    g_now = 400;  // 500 ms after the start
    EXPECT_TRUE(blink.IsOn());
}

TEST(MillisecondClock, DifferencesCountForwardAcrossTheWrap)
{
    EXPECT_EQ(MillisecondsBetween(10, 30), 20u);
    EXPECT_EQ(MillisecondsBetween(kMillisecondWrap - 1, 0), 1u);
    EXPECT_EQ(MillisecondsBetween(kMillisecondWrap - 5, 5), 10u);
    EXPECT_EQ(SignedMillisecondsBetween(kMillisecondWrap - 5, 5), 10);
    // The signed form takes the shorter way round the wrap: from 5 back to five before the wrap is
    // -10, not a huge forward step.
    EXPECT_EQ(SignedMillisecondsBetween(5, kMillisecondWrap - 5), -10);
    EXPECT_EQ(SignedMillisecondsBetween(30, 10), -20);
    uint32_t now = GetMilliseconds();
    EXPECT_LT(now, kMillisecondWrap);
}

}  // namespace
