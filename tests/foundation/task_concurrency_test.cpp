// Tasks started and stopped from other threads, and worker threads of threaded tasks.
#include "tests/support/null_hooks.h"
#include "foundation/task.h"
#include "foundation/foundation_hooks.h"
#include "foundation/threaded_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Stands in for the application message queue: adds requested from other threads wait here until
// the test's main thread delivers them.
std::mutex g_queueLock;
std::vector<std::pair<intptr_t, void*>> g_queue;

void QueueAddRequest(intptr_t request, void* sender)
{
    std::lock_guard<std::mutex> guard(g_queueLock);
    g_queue.emplace_back(request, sender);
}

void DeliverAddRequests()
{
    std::vector<std::pair<intptr_t, void*>> taken;
    {
        std::lock_guard<std::mutex> guard(g_queueLock);
        taken.swap(g_queue);
    }
    for (auto& [request, sender] : taken)
        CTaskList::DeliverAddRequest(request, static_cast<CTaskList*>(sender));
}

class CountingTask : public CTask {
public:
    // The owner unlinks a task before it goes away.
    ~CountingTask() override
    {
        if (gTaskList)
            gTaskList->Remove(this);
    }
    float GetPriority(uint32_t) override { return 1.0f; }
    void Run() override { ++runs; }
    int runs = 0;
};

class CrossThreadTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gTaskList = &list;
        SetFoundationHooks(&m_adds);
    }
    void TearDown() override
    {
        DeliverAddRequests();
        while (CTask* task = list.GetHead())
            list.Remove(task);
        SetFoundationHooks(nullptr);
        gTaskList = nullptr;
    }
    static void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }
    // Adds from other threads wait in the test's queue for DeliverAddRequests.
    class QueuedAdds : public CNullFoundationHooks {
    public:
        bool CanPostTaskAdds() override { return true; }
        void PostTaskAdd(intptr_t request, void* sender) override { QueueAddRequest(request, sender); }
    } m_adds;
    CTaskList list;
};

TEST_F(CrossThreadTaskTest, StartFromAWorkerLinksAtTheNextDelivery)
{
    CountingTask task;
    OnWorker([&] { EXPECT_FALSE(task.Start()); });
    EXPECT_TRUE(task.IsRunning());
    EXPECT_EQ(list.GetCount(), 0);
    DeliverAddRequests();
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.RunDue(), 1);
}

// A loaded machine may preempt a worker right after its Start posted the add, so that the main
// thread delivers it before Start returns: the delivery still links the task.
TEST_F(CrossThreadTaskTest, AnAddDeliveredBeforeTheStartReturnsLinksTheTask)
{
    class DeliveredAtOnce : public CNullFoundationHooks {
    public:
        bool CanPostTaskAdds() override { return true; }
        // Holds the posting worker until the main thread has delivered.
        void PostTaskAdd(intptr_t request, void* sender) override
        {
            QueueAddRequest(request, sender);
            std::unique_lock<std::mutex> lock(mutex);
            posted = true;
            changed.notify_all();
            changed.wait(lock, [&] { return delivered; });
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool posted = false;
        bool delivered = false;
    } hooks;
    SetFoundationHooks(&hooks);
    CountingTask task;
    std::thread worker([&] { task.Start(); });
    {
        std::unique_lock<std::mutex> lock(hooks.mutex);
        hooks.changed.wait(lock, [&] { return hooks.posted; });
    }
    DeliverAddRequests();
    {
        std::lock_guard<std::mutex> lock(hooks.mutex);
        hooks.delivered = true;
    }
    hooks.changed.notify_all();
    worker.join();
    SetFoundationHooks(&m_adds);
    EXPECT_TRUE(task.IsRunning());
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.RunDue(), 1);
}

TEST_F(CrossThreadTaskTest, StopFromAWorkerBeforeDeliveryLeavesTheTaskUnlinked)
{
    CountingTask task;
    OnWorker([&] {
        task.Start();
        task.Stop(false);
    });
    DeliverAddRequests();
    EXPECT_EQ(list.GetCount(), 0);
    // A later start on the main thread links it normally and no stale removal drops it.
    task.Start();
    EXPECT_EQ(list.RunDue(), 1);
    EXPECT_EQ(list.GetCount(), 1);
}

TEST_F(CrossThreadTaskTest, StopFromAWorkerUnlinksAtTheNextPass)
{
    CountingTask task;
    task.Start();
    EXPECT_EQ(list.RunDue(), 1);
    OnWorker([&] { EXPECT_FALSE(task.Stop(false)); });
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.RunDue(), 0);
    EXPECT_EQ(task.runs, 1);
    EXPECT_EQ(list.GetCount(), 0);
}

// A start on the main thread after a worker asked to stop the task, before the pass that would
// have dropped it: the later start wins and the task stays in the list.
TEST_F(CrossThreadTaskTest, StartOnTheMainThreadAfterAWorkersStopKeepsTheTask)
{
    CountingTask task;
    task.Start();
    OnWorker([&] { task.Stop(false); });
    EXPECT_FALSE(task.IsRunning());
    EXPECT_TRUE(task.Start());
    EXPECT_EQ(list.RunDue(), 1);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(task.IsRunning());
}

TEST_F(CrossThreadTaskTest, ARequestOfADestroyedTaskIsDroppedAtDelivery)
{
    auto* task = new CountingTask;
    OnWorker([&] { task->Start(); });
    delete task;
    DeliverAddRequests();
    EXPECT_EQ(list.GetCount(), 0);
}

// A worker starting one task again and again while the main thread delivers: each newer request
// displaces the one before it, which the delivery may be freeing at that moment.
TEST_F(CrossThreadTaskTest, RepeatedStartsFromAWorkerWhileDeliveringLinkOnce)
{
    CountingTask task;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            task.Start();
            if (i % 3 == 0)
                task.Stop(false);
        }
        task.Start();
        done = true;
    });
    while (!done.load())
        DeliverAddRequests();
    worker.join();
    DeliverAddRequests();
    list.RunDue();
    EXPECT_EQ(list.GetCount(), 1);
}

// ---- threaded tasks

class Worker : public CThreadedTask {
public:
    Worker() : CThreadedTask(&CThreadedTask::StandardThreadProc) {}
    ~Worker() override { StopThread(); }
    void DoWork() override
    {
        steps.fetch_add(1);
        if (stopInsideWork.load())
            StopThread();
    }
    void OnThreadStart() override { starts.fetch_add(1); }
    void OnThreadEnd() override { ends.fetch_add(1); }
    bool WaitForSteps(int n)
    {
        for (int i = 0; i < 5000 && steps.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return steps.load() >= n;
    }
    std::atomic<int> steps{0};
    std::atomic<int> starts{0};
    std::atomic<int> ends{0};
    std::atomic<bool> stopInsideWork{false};
};

TEST_F(CrossThreadTaskTest, WorkerDoesOneStepPerWakeAndStartsOnce)
{
    Worker worker;
    worker.StartThread();
    worker.StartThread();
    EXPECT_TRUE(worker.HasThread());
    worker.Wake();
    ASSERT_TRUE(worker.WaitForSteps(1));
    worker.Run();  // the task list's wake-up
    ASSERT_TRUE(worker.WaitForSteps(2));
    worker.StopThread();
    worker.StopThread();
    EXPECT_FALSE(worker.HasThread());
    EXPECT_EQ(worker.starts.load(), 1);
    EXPECT_EQ(worker.ends.load(), 1);
    EXPECT_EQ(worker.steps.load(), 2);
    // Restartable after a stop.
    worker.StartThread();
    worker.Wake();
    EXPECT_TRUE(worker.WaitForSteps(3));
}

TEST_F(CrossThreadTaskTest, WorkerStoppingItselfEndsAfterTheCurrentStep)
{
    Worker worker;
    worker.stopInsideWork = true;
    worker.StartThread();
    worker.Wake();
    ASSERT_TRUE(worker.WaitForSteps(1));
    for (int i = 0; i < 5000 && worker.ends.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(worker.ends.load(), 1);
    EXPECT_TRUE(worker.IsStopped());
    EXPECT_EQ(worker.steps.load(), 1);
}

// What a worker's thread looks like from outside: named after its task's class, and at the niceness
// a background task asks for.
class NamedWorker : public Worker {
public:
    void OnThreadStart() override
    {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        errno = 0;
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        Worker::OnThreadStart();
    }
    std::string threadName;
    int nice = -100;
};

TEST_F(CrossThreadTaskTest, WorkerThreadsCarryTheirClassNameAndNiceness)
{
    const int mine = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    for (const int asked : {0, 10}) {
        NamedWorker worker;
        worker.SetNice(asked);
        worker.StartThread();
        worker.Wake();
        ASSERT_TRUE(worker.WaitForSteps(1));
        worker.StopThread();
        EXPECT_EQ(worker.threadName, "NamedWorker");
        EXPECT_EQ(worker.nice, std::max(mine, asked)) << asked;
    }
}

TEST_F(CrossThreadTaskTest, ThreadedTaskStartedFromAWorkerThreadIsLinked)
{
    Worker worker;
    OnWorker([&] { worker.Start(); });
    EXPECT_TRUE(worker.HasThread());
    DeliverAddRequests();
    EXPECT_EQ(list.GetCount(), 1);
    OnWorker([&] { worker.Stop(false); });
    EXPECT_FALSE(worker.HasThread());
    list.RunDue();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(CrossThreadTaskTest, NullProcedureOnlyLinksAndUnlinks)
{
    struct NoThread : CThreadedTask {
        NoThread() : CThreadedTask(nullptr) {}
        void DoWork() override {}
    } task;
    EXPECT_TRUE(task.Start());
    EXPECT_FALSE(task.HasThread());
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(task.Stop(false));
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(CrossThreadTaskTest, ManyThreadsWakeOneWorker)
{
    Worker worker;
    worker.StartThread();
    std::vector<std::thread> wakers;
    for (int t = 0; t < 4; ++t)
        wakers.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                worker.Wake();
        });
    for (auto& t : wakers)
        t.join();
    worker.Wake();
    EXPECT_TRUE(worker.WaitForSteps(1));
    worker.StopThread();
}

TEST(RealtimePriority, ARefusalIsLoggedOnceAndTheThreadGoesOn)
{
    testing::internal::CaptureStderr();
    bool first = false, second = false;
    std::thread([&] {
        first = SetCurrentThreadRealtime(20);
        second = SetCurrentThreadRealtime(20);
        SetCurrentThreadRealtime(0);
    }).join();
    std::string log = testing::internal::GetCapturedStderr();
    size_t refusals = 0;
    for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
        ++refusals;
    EXPECT_LE(refusals, 1u);
    // A refusal is not sticky: the second request is answered like the first.
    EXPECT_EQ(first, second);
}

}  // namespace
