// Manager registry, version record, background and polling tasks.
#include "tests/support/null_hooks.h"
#include "bus_fixture.h"

#include "bus/app_hooks.h"
#include "bus/background_task_manager.h"
#include "bus/base_manager.h"
#include "bus/controller_mode.h"
#include "bus/polling_task.h"
#include "bus/process_task.h"
#include "bus/version_info.h"
#include "foundation/clock.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

namespace {

// ---- manager registry

std::vector<std::string> g_managerLog;

// Constructing one is enough to register it: the tests call no separate add, and GetManager() then
// finds it by the index passed to CBaseManager. Each callback logs its verb and that index, so the
// log shows which manager was called and in what order.
class Manager : public CBaseManager {
public:
    Manager(int index, bool busy) : CBaseManager(index), m_busy(busy) {}
    // Logging here is how a test sees that the registry deleted a manager. The base part still
    // exists while this body runs, so the index can still be read.
    ~Manager() override { g_managerLog.push_back("deleted " + std::to_string(GetRegistryIndex())); }
    void Start() override { g_managerLog.push_back("start " + std::to_string(GetRegistryIndex())); }
    void Ready() override { g_managerLog.push_back("ready " + std::to_string(GetRegistryIndex())); }
    bool IsBusy() override { return m_busy; }
    void ShutdownBusy() override { g_managerLog.push_back("busy " + std::to_string(GetRegistryIndex())); }

private:
    bool m_busy;
};

TEST(ManagerRegistry, BroadcastsInIndexOrderAndKeepsBusyManagersAlive)
{
    g_managerLog.clear();
    // Index 5 is created before index 3, so a log that starts with 3 proves index order and not
    // creation order.
    auto* busy = new Manager(5, true);
    // The pointer isn't kept because ShutdownManagers() deletes a manager that isn't busy.
    new Manager(3, false);
    EXPECT_EQ(GetManager(3)->GetRegistryIndex(), 3);
    EXPECT_EQ(GetManager(0), nullptr);
    EXPECT_EQ(GetManager(8), nullptr);
    StartManagers();
    ReadyManagers();
    // Manager 3 is idle and gets deleted. Manager 5 is busy, so it gets ShutdownBusy() and stays
    // alive. Both leave the registry, as the null lookups below show.
    ShutdownManagers();
    EXPECT_EQ(g_managerLog,
              (std::vector<std::string>{"start 3", "start 5", "ready 3", "ready 5", "deleted 3", "busy 5"}));
    EXPECT_EQ(GetManager(3), nullptr);
    EXPECT_EQ(GetManager(5), nullptr);
    StartManagers();  // empty registry: nothing happens
    EXPECT_EQ(g_managerLog.size(), 6u);
    // The registry let go of the busy manager without deleting it, so the test has to. This adds a
    // seventh log entry, which is why each registry test clears the log first.
    delete busy;
}

TEST(ManagerRegistry, ALaterManagerAtTheSameIndexReplacesTheFirst)
{
    g_managerLog.clear();
    // These two live on the stack, so ShutdownManagers() must not be called here: it would delete
    // them.
    Manager first(2, false);
    Manager second(2, false);
    EXPECT_EQ(GetManager(2), &second);
}

// ---- version

TEST(VersionInfo, NumberAndDisplayText)
{
    const CVersionInfo& version = GetVersionInfo();
    // Arguments passed once the record exists change nothing: the same object comes back and its
    // major number is still 1.
    EXPECT_EQ(&GetVersionInfo(9, 9, 9, 9), &version);
    EXPECT_EQ(version.GetMajor(), 1u);
    // The results fit the decimal parts being joined as text: 1, 2, 1 and 0 give 1210.
    EXPECT_EQ(version.GetNumber(), 1210u);
    CWideString text = version.Format(u"Version");
    EXPECT_EQ(std::u16string(text.GetString()), u"Version 1.2.1 (10201000)");
    // Joined parts are ambiguous: 1|12|0|3 and 1|1|20|3 both read 11203. Equal numbers therefore
    // don't prove equal versions.
    EXPECT_EQ(CVersionInfo(1, 12, 0, 3).GetNumber(), CVersionInfo(1, 1, 20, 3).GetNumber());
}

// ---- background and polling tasks

uint32_t g_now = 5000;
// Time moves only when a test assigns g_now, so intervals can be checked to the millisecond
// without sleeping.
uint32_t FakeClock() { return g_now; }

std::vector<std::u16string> g_status;
// The status bar the background task manager writes to.
class CStatusRecorder : public CNullAppHooks {
public:
    // The expectations run on every call, so a status text sent as urgent or with another duration
    // fails whichever test caused it. A null text is recorded as an empty one.
    bool SetStatusBarText(const char16_t* text, bool urgent, int, int maximumMs) override
    {
        EXPECT_FALSE(urgent);
        EXPECT_EQ(maximumMs, 3000);
        g_status.emplace_back(text ? text : u"");
        return true;
    }
};

// A task with a fixed number of steps. Each Run() moves one step from m_steps to done, so the
// total stays constant, and the priority falls to 0 when no steps remain.
class Scan : public CBackgroundTask {
public:
    Scan(const char16_t* name, int steps) : m_steps(steps)
    {
        std::u16string text(name);
        // size() leaves out the terminator, hence the extra element and the explicit zero. Scan
        // keeps no pointer to this array and doesn't free it after SetName().
        auto* copy = new char16_t[text.size() + 1];
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = 0;
        SetName(copy);
    }
    float GetPriority(uint32_t) override { return m_steps > 0 ? 1.0f : 0.0f; }
    void Run() override
    {
        --m_steps;
        ++done;
    }
    // Two steps share an item: done values of 1, 2 and 3 give items 1, 2 and 2. This lets a test
    // tell a new item from further work on the same one.
    int GetCurrentItem() override { return done / 2 + 1; }
    int GetTotalCount() override { return done + m_steps; }
    int GetCompletedCount() override { return done; }
    int done = 0;

private:
    int m_steps;
};

class ShellTaskTest : public BusTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first and the fake clock and hooks go on top. TearDown() undoes
        // this in reverse, so neither is still installed when the base fixture is torn down.
        BusTest::SetUp();
        g_now = 5000;
        g_status.clear();
        SetMillisecondSource(&FakeClock);
        SetAppHooks(&m_statusBar);
    }
    void TearDown() override
    {
        SetAppHooks(nullptr);
        SetMillisecondSource(nullptr);
        BusTest::TearDown();
    }
    CStatusRecorder m_statusBar;
};

TEST_F(ShellTaskTest, BackgroundManagerRunsTheFirstTaskWithWorkAndShowsItOnTheStatusBar)
{
    CBackgroundTaskManager manager;
    EXPECT_EQ(manager.GetPriority(g_now), 0.0f);
    // With no tasks at all, a run still sends one empty text, which is the first entry in every
    // later comparison.
    manager.Run();
    EXPECT_EQ(g_status, (std::vector<std::u16string>{u""}));
    // The idle task is added first but has priority 0, so the manager must pass over it to reach
    // the scan.
    auto* idle = new Scan(u"idle", 0);
    auto* scan = new Scan(u"Scanning", 3);
    EXPECT_TRUE(manager.AddTask(idle));
    EXPECT_TRUE(manager.AddTask(scan));
    // A task that is already in the list and a null pointer are both refused.
    EXPECT_FALSE(manager.AddTask(scan));
    EXPECT_FALSE(manager.AddTask(nullptr));
    EXPECT_EQ(manager.GetPriority(g_now), 1.0f);
    manager.Run();  // item 1: shown
    manager.Run();  // item 2: shown
    manager.Run();  // item 2: left alone
    EXPECT_EQ(scan->done, 3);
    EXPECT_EQ(g_status, (std::vector<std::u16string>{u"", u"Scanning", u"Scanning"}));
    EXPECT_EQ(std::u16string(manager.GetCurrentTaskName()), u"Scanning");
    EXPECT_EQ(manager.GetCurrentCompletedCount(), 3);
    EXPECT_EQ(manager.GetCurrentTotalCount(), 3);
    manager.Run();  // nothing left: clear request
    EXPECT_EQ(g_status.back(), u"");
    EXPECT_EQ(manager.GetCurrentTask(), nullptr);
    EXPECT_TRUE(manager.IsBoostOff());
    manager.ToggleBoost();
    // The boost overrides the tasks' own priorities: no task has work left here, yet the manager
    // reports a very high one.
    EXPECT_EQ(manager.GetPriority(g_now), 10000000.0f);
}

TEST_F(ShellTaskTest, RemovingTheCurrentBackgroundTaskMakesItsSuccessorCurrent)
{
    CBackgroundTaskManager manager;
    auto* first = new Scan(u"first", 5);
    auto* second = new Scan(u"second", 5);
    manager.AddTask(first);
    manager.AddTask(second);
    manager.Run();
    EXPECT_EQ(manager.GetCurrentTask(), first);
    manager.RemoveTask(first);
    EXPECT_EQ(manager.GetCurrentTask(), second);
    EXPECT_EQ(manager.GetTaskCount(), 1);
    // RemoveTask() hands the task back without deleting it, so the test frees it. The second task
    // stays with the manager.
    delete first;
}

// Without a controller the next background step is asked for at once (the scan runs back to back);
// with one connected, or before any mode is known, the steps wait for the GUI tick.
TEST_F(ShellTaskTest, BackgroundStepsRunBackToBackOnlyWithoutAController)
{
    class CIdleStepRecorder : public CStatusRecorder {
    public:
        void RequestIdleStep() override { ++requests; }
        int requests = 0;
    } hooks;
    // This replaces the fixture's recorder. The hooks object is declared before the manager and so
    // is destroyed after it; TearDown() then clears the pointer.
    SetAppHooks(&hooks);
    CBackgroundTaskManager manager;
    // Ten steps outlast the four runs below, so each case has work to do and the mode alone
    // decides the result.
    manager.AddTask(new Scan(u"Scanning", 10));
    const struct {
        ControllerMode mode;
        int requests;
    } cases[] = {
        {ControllerMode::kDisconnected, 1},
        {ControllerMode::kVCI300, 0},
        {ControllerMode::kNovationTwitch, 0},
        {ControllerMode::kNone, 0},
    };
    for (const auto& c : cases) {
        SetCurrentControllerMode(c.mode);
        hooks.requests = 0;
        manager.Run();
        EXPECT_EQ(hooks.requests, c.requests) << static_cast<int>(c.mode);
    }
    // The mode outlives the test, so it is put back to "not known" for the tests that follow.
    SetCurrentControllerMode(ControllerMode::kNone);
}

class PollReceiver : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void* sender) override
    {
        received.push_back(value);
        lastSender = sender;
        return true;
    }
    std::vector<intptr_t> received;
    void* lastSender = nullptr;
};

TEST_F(ShellTaskTest, PollingTaskSendsAtItsIntervalsAcrossTheClockWrap)
{
    PollReceiver receiver;
    RegisterForAppMessage(kPollingTask, &receiver);
    CPollingTask poll;
    poll.SetTiming(true, 10000, 10000);
    poll.SetMessage(kPollingTask, 7);
    g_now = kMillisecondWrap - 4000;
    poll.Start();
    g_now = kMillisecondWrap - 4000 + 9999;
    // Only 9,999 ms have passed since Start(), one short of the interval, so nothing is sent.
    gTaskList->RunDue();
    EXPECT_TRUE(receiver.received.empty());
    g_now = 6001;  // 10,001 ms after the start, across the wrap
    gTaskList->RunDue();
    EXPECT_EQ(receiver.received, (std::vector<intptr_t>{7}));
    EXPECT_EQ(receiver.lastSender, &poll);
    // The last send was at 6001, so this is exactly 10,000 ms later and still not due. The
    // interval has to be exceeded, which happens one millisecond further on.
    g_now += 10000;
    gTaskList->RunDue();
    EXPECT_EQ(receiver.received.size(), 1u);
    g_now += 1;
    gTaskList->RunDue();
    EXPECT_EQ(receiver.received.size(), 2u);
    // The task and receiver are locals known to the task list and the bus, so both are detached
    // before they go out of scope.
    poll.Stop(false);
    UnregisterFromAppMessage(kPollingTask, &receiver);
}

TEST_F(ShellTaskTest, TriggeredPollingTaskRunsAtTheNextPassOnlyWithTheTriggerEnabled)
{
    PollReceiver receiver;
    RegisterForAppMessage(kSongHasCrossedFinishLine, &receiver);
    CPollingTask poll;
    // The clock stands still in this test, so the interval can't elapse and any message must come
    // from the trigger.
    poll.SetTiming(false, 100, 100);
    poll.SetMessage(kSongHasCrossedFinishLine, 1);
    poll.Start();
    poll.Trigger();
    gTaskList->RunDue();
    EXPECT_TRUE(receiver.received.empty());
    // No second Trigger() is needed: the earlier request takes effect once triggers are enabled.
    // It is used up by one pass, so the pass after that sends nothing.
    poll.EnableTrigger();
    gTaskList->RunDue();
    EXPECT_EQ(receiver.received.size(), 1u);
    gTaskList->RunDue();
    EXPECT_EQ(receiver.received.size(), 1u);
    poll.Stop(false);
    UnregisterFromAppMessage(kSongHasCrossedFinishLine, &receiver);
}

}  // namespace

// ---- process tasks

namespace {

// The entries point at tasks local to a test, so each test clears the list before using it.
std::vector<CProcessTask*> g_ended;
void RecordEnd(CProcessTask* task) { g_ended.push_back(task); }

TEST(ProcessTask, LaunchesQuitsAndReportsTheEndOfOnlyItsOwnProgram)
{
    g_ended.clear();
    CProcessTask sleeper(u"/bin/sleep", nullptr, &RecordEnd);
    CProcessTask shortLived(u"/bin/true", u"extra", &RecordEnd);
    CProcessTask missing(u"/no/such/program", nullptr, &RecordEnd);
    CProcessTask relative(u"true", nullptr, &RecordEnd);
    // Start() returns true even when the program can't be launched. IsRunning() is what tells the
    // two cases apart.
    EXPECT_TRUE(missing.Start());
    EXPECT_FALSE(missing.IsRunning());
    EXPECT_TRUE(relative.Start());
    EXPECT_FALSE(relative.IsRunning());  // no search path, no shell
    // sleep without an operand exits at once with an error; /bin/true exits at once too: both are
    // reported once they have ended.
    sleeper.Start();
    shortLived.Start();
    // No poll has taken place since Start(). The check relies on the task counting as running
    // until then, even if /bin/true has already exited.
    EXPECT_TRUE(shortLived.IsRunning());
    // The wait is limited to about one second (500 × 2 ms), so a lost report fails the count below
    // and doesn't hang the run.
    for (int i = 0; i < 500 && g_ended.size() < 2; ++i) {
        CProcessTask::PollProcessTasks();
        usleep(2000);
    }
    // Exactly two: the programs that failed to launch report no end.
    EXPECT_EQ(g_ended.size(), 2u);
    EXPECT_FALSE(shortLived.IsRunning());
    EXPECT_EQ(std::u16string(shortLived.GetExtra()), u"extra");
    CProcessTask::HandleProcessTerminated(12345678);  // unknown: nothing happens
    EXPECT_EQ(g_ended.size(), 2u);
}

TEST(ProcessTask, StopQuitsARunningProgramAndKillsOneThatIgnoresTheRequest)
{
    // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/nuvio-process-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The second program ignores SIGTERM (an ignored signal stays ignored across exec). Each says
    // when it is ready by making "<script>.ready".
    const char* const kScripts[] = {"#!/bin/sh\n: > \"$0.ready\"\nexec sleep 30\n",
                                    "#!/bin/sh\ntrap '' TERM\n: > \"$0.ready\"\nexec sleep 30\n"};
    // Both rounds use the same file names, so each round removes its files at the end. A leftover
    // ready file would end the next round's wait too early.
    for (const char* text : kScripts) {
        SCOPED_TRACE(text);
        std::string script = std::string(folder) + "/wait";
        FILE* file = fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text, file);
        fclose(file);
        // fopen() creates the file without execute permission, and the script is launched directly
        // by its path.
        chmod(script.c_str(), 0700);
        std::u16string path(script.begin(), script.end());
        g_ended.clear();
        CProcessTask waiting(path.c_str(), nullptr, &RecordEnd);
        waiting.Start();
        ASSERT_TRUE(waiting.IsRunning());
        const std::string ready = script + ".ready";
        // Waits up to about five seconds. Stopping before the second script has set its trap would
        // end it by SIGTERM, and the forced kill would go untested.
        for (int i = 0; i < 5000 && access(ready.c_str(), F_OK) != 0; ++i)
            usleep(1000);
        ASSERT_EQ(access(ready.c_str(), F_OK), 0);
        CProcessTask::PollProcessTasks();
        EXPECT_TRUE(waiting.IsRunning());
        EXPECT_TRUE(waiting.Stop(false));  // returns: the program has ended and been collected
        EXPECT_FALSE(waiting.IsRunning());
        waiting.Kill();  // not running: nothing to do
        // A stop asked for by the owner doesn't call the end callback, unlike a program that ends
        // by itself.
        EXPECT_TRUE(g_ended.empty());
        unlink(ready.c_str());
        unlink(script.c_str());
    }
    rmdir(folder);
}

}  // namespace
