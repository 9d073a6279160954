// Both buses under several threads: posting order, main-thread-only queuing, unregistration while
// other threads send, stored values read while they are replaced, tasks started from workers, and
// sends that allocate nothing.
#include "bus_fixture.h"

#include "foundation/threaded_task.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

// The sanitizer runtimes report every allocation to a hook (declared here: GCC ships no header).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
// The allocation counters and the body of the test that uses them are compiled only when this is
// defined; other builds skip that test.
#define NUVIO_COUNT_ALLOCATIONS 1
#endif

namespace {

using ConcurrentBusTest = BusTest;

// The vector needs no lock because posted messages are delivered on the thread that calls
// DeliverQueuedMessages(), which is the main thread here.
class SequenceReceiver : public CMessageReceiver {
public:
    bool Receive(int, intptr_t value, void*) override
    {
        received.push_back(value);
        return true;
    }
    std::vector<intptr_t> received;  // main thread only
};

TEST_F(ConcurrentBusTest, PostedMessagesFromSeveralThreadsKeepEachThreadsOrder)
{
    SequenceReceiver receiver;
    RegisterForAppMessage(kRedrawGUI, &receiver);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([t, &finished] {
            // The value carries the thread number above bit 20 and the sequence number below it.
            // Thread 3, message 5 is 3 × 1048576 + 5 = 3145733. The sequence stays under 2000, so
            // it can't spill into the thread number.
            for (int i = 0; i < kPerThread; ++i)
                PostAppMessage(kRedrawGUI, static_cast<intptr_t>(t) << 20 | i, nullptr);
            finished.fetch_add(1);
        });
    // The main thread drains while the others post.
    while (finished.load() < kThreads)
        DeliverQueuedMessages();
    for (auto& thread : posters)
        thread.join();
    // Picks up messages posted after the loop's last drain; without it the count below could fall
    // short.
    DeliverQueuedMessages();
    ASSERT_EQ(receiver.received.size(), static_cast<size_t>(kThreads * kPerThread));
    // Missing entries start at 0, the first number each thread posts. Only the order within a
    // thread is checked, since the threads may interleave in any way.
    std::map<intptr_t, intptr_t> next;
    for (intptr_t value : receiver.received) {
        intptr_t thread = value >> 20;
        EXPECT_EQ(value & 0xFFFFF, next[thread]) << "thread " << thread;
        next[thread] = (value & 0xFFFFF) + 1;
    }
    UnregisterFromAppMessage(kRedrawGUI, &receiver);
}

// Nothing here is locked, so calls must not overlap. The tests join the sending thread before the
// main thread reads the vectors or delivers queued records to the same handler.
class ThreadRecordingHandler : public CUserIOMessageReceiver {
public:
    ThreadRecordingHandler() : CUserIOMessageReceiver(0, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        onMainThread.push_back(gUserIOManager->IsMainThread());
        values.push_back(record->GetInt());
        return true;
    }
    std::vector<bool> onMainThread;
    std::vector<int> values;
};

TEST_F(ConcurrentBusTest, MainThreadOnlyEventsFromAWorkerWaitForTheTick)
{
    ThreadRecordingHandler loadTrack, play;
    RegisterUserIOReceiver(kLoadTrack, &loadTrack, 0, kDefaultDecks);
    RegisterUserIOReceiver(kPlay, &play, 0, kDefaultDecks);
    std::thread([] {
        // False means the record was queued and true that it was handled during the call. The
        // first event therefore has no value yet after the join, while the second was already
        // handled on the worker.
        EXPECT_FALSE(SendUserIOInt(kLoadTrack, 0, 1, kDefaultDecks, true));
        EXPECT_TRUE(SendUserIOInt(kPlay, 0, 1, kDefaultDecks, true));  // any-thread: at once
    }).join();
    EXPECT_TRUE(loadTrack.values.empty());
    EXPECT_EQ(play.onMainThread, (std::vector<bool>{false}));
    // The main thread's own send of the event waits behind the queued one.
    EXPECT_FALSE(SendUserIOInt(kLoadTrack, 0, 2, kDefaultDecks, true));
    DeliverQueuedMessages();
    // Had the main thread's own send overtaken the queue, this would read 2, 1.
    EXPECT_EQ(loadTrack.values, (std::vector<int>{1, 2}));
    EXPECT_EQ(loadTrack.onMainThread, (std::vector<bool>{true, true}));
    // With the queue empty again, the same event sent from the main thread is handled at once.
    EXPECT_TRUE(SendUserIOInt(kLoadTrack, 0, 3, kDefaultDecks, true));
    UnregisterUserIOReceiver(kLoadTrack, &loadTrack, 0, kDefaultDecks);
    UnregisterUserIOReceiver(kPlay, &play, 0, kDefaultDecks);
}

TEST_F(ConcurrentBusTest, EffectEventsFromAControllerThreadWaitForTheTick)
{
    // An FX unit's map is replaced on the main thread; its events never run beside that.
    ThreadRecordingHandler next, fader;
    RegisterUserIOReceiver(kEffectNext, &next, 0, kDefaultDecks);
    RegisterUserIOReceiver(kUpfader, &fader, 0, kDefaultDecks);
    std::thread([] {
        // This event is queued when sent from a worker, while the fader event below is handled on
        // the worker itself.
        EXPECT_FALSE(SendUserIOInt(kEffectNext, 0, 1, kDefaultDecks, true));
        EXPECT_TRUE(SendUserIOInt(kUpfader, 0, 1, kDefaultDecks, true));  // faders stay immediate
    }).join();
    EXPECT_TRUE(next.values.empty());
    DeliverQueuedMessages();
    EXPECT_EQ(next.onMainThread, (std::vector<bool>{true}));
    EXPECT_EQ(fader.onMainThread, (std::vector<bool>{false}));
    UnregisterUserIOReceiver(kEffectNext, &next, 0, kDefaultDecks);
    UnregisterUserIOReceiver(kUpfader, &fader, 0, kDefaultDecks);
}

TEST_F(ConcurrentBusTest, RecordsOfOneEventKeepTheirOrderAcrossQueueAndDrain)
{
    struct Ordered : CUserIOMessageReceiver {
        Ordered() : CUserIOMessageReceiver(0, nullptr) {}
        bool Handle(int, UserIO_MessageData* record) override
        {
            // Guards the vector whichever thread the handler is called on.
            std::lock_guard<std::mutex> guard(lock);
            values.push_back(record->GetInt());
            return true;
        }
        std::mutex lock;
        std::vector<int> values;
    } handler;
    RegisterUserIOReceiver(kNavigationUp, &handler, 0, kDefaultDecks);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        for (int i = 0; i < 3000; ++i)
            SendUserIOInt(kNavigationUp, 0, i, kDefaultDecks, true);
        done = true;
    });
    // Draining while the sender is still running is the point: new records keep arriving at a
    // queue that is partly emptied.
    while (!done.load())
        DeliverQueuedMessages();
    sender.join();
    DeliverQueuedMessages();
    ASSERT_EQ(handler.values.size(), 3000u);
    // The sender has been joined, so the values can be read without the lock. The assertion stops
    // at the first record out of place and doesn't report thousands.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(handler.values[i], i);
    UnregisterUserIOReceiver(kNavigationUp, &handler, 0, kDefaultDecks);
}

// Fails the test if it is called after its owner said it was unregistered.
class GuardedReceiver : public CMessageReceiver, public CUserIOMessageReceiver {
public:
    GuardedReceiver() : CUserIOMessageReceiver(0, nullptr) {}
    bool Receive(int, intptr_t, void*) override { return Touch(); }
    bool Handle(int, UserIO_MessageData*) override { return Touch(); }
    // Looks at the flag on entry and again after yielding. The second look catches a call that
    // began before unregistration and was still running when it returned.
    bool Touch()
    {
        if (unregistered.load())
            lateCalls.fetch_add(1);
        calls.fetch_add(1);
        std::this_thread::yield();
        if (unregistered.load())
            lateCalls.fetch_add(1);
        return true;
    }
    std::atomic<bool> unregistered{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
};

TEST_F(ConcurrentBusTest, AReceiverUnregisteredOnOneThreadIsNeverCalledAfterTheCallReturns)
{
    for (int round = 0; round < 20; ++round) {
        auto* receiver = new GuardedReceiver;
        RegisterForAppMessage(kUpdateGUIElement, receiver);
        RegisterUserIOReceiver(kCrossfader, receiver, 0, kDefaultDecks);
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&stop] {
                while (!stop.load()) {
                    SendAppMessage(kUpdateGUIElement, 0, nullptr);
                    SendUserIOFloat(kCrossfader, 0, 0.5f, kDefaultDecks, true);
                }
            });
        // Waits until calls are really flowing, so that unregistering competes with active senders
        // and not with threads that are still starting.
        while (receiver->calls.load() < 20)
            std::this_thread::yield();
        UnregisterFromAppMessage(kUpdateGUIElement, receiver);
        UnregisterUserIOReceiver(kCrossfader, receiver, 0, kDefaultDecks);
        // Set only after both buses have returned, because from then on neither may call the
        // receiver.
        receiver->unregistered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(receiver->lateCalls.load(), 0);
        delete receiver;  // a late call now would be a use after free
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The senders are stopped only after the delete and a further pause, so a bus that still
        // held the old pointer would have had time to use it.
        stop = true;
        for (auto& thread : senders)
            thread.join();
    }
}

TEST_F(ConcurrentBusTest, StoredValuesAreCopiedSafelyWhileOtherThreadsReplaceThem)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&stop, t] {
            for (int i = 0; !stop.load(); ++i) {
                // The first letter is the same for every thread and the second differs. A reader
                // may get any thread's text, but its first letter must be an "a".
                auto* text = new char16_t[8]{u'a', static_cast<char16_t>(u'a' + t), 0};
                SendUserIOMessage(kPitchString, NewUserIOStringMessage(kPitchString, 0, 1, text, 0));
                SendUserIOFloat(kPitch, 1, static_cast<float>(i), kDefaultDecks, true);
            }
        });
    int seen = 0;
    // Runs at least 3000 rounds, then goes on until 100 texts were seen, because the senders may
    // start late. The upper bound keeps it from looping forever.
    for (int i = 0; i < 3000 || (seen < 100 && i < 2000000); ++i) {
        // The caller owns the returned record, hence the unique_ptr. It can be null while nothing
        // has been stored yet.
        std::unique_ptr<UserIO_MessageData> text(GetUserIOValue(kPitchString, 1, kDefaultDecks, 0));
        if (text && text->GetString()) {
            EXPECT_EQ(text->GetString()[0], u'a');
            ++seen;
        }
        std::unique_ptr<UserIO_MessageData> pitch(GetUserIOValue(kPitch, 1, kDefaultDecks, 0));
        if (i % 100 == 0)
            DeliverQueuedMessages();  // frees what the senders replaced
    }
    stop = true;
    for (auto& thread : senders)
        thread.join();
    EXPECT_GT(seen, 0);
}

class Worker : public CThreadedTask {
public:
    Worker() : CThreadedTask(&CThreadedTask::StandardThreadProc) {}
    // The thread must end before the members go: DoWork() uses steps, which is destroyed right
    // after this body.
    ~Worker() override { StopThread(); }
    void DoWork() override { steps.fetch_add(1); }
    float GetPriority(uint32_t) override { return 1.0f; }
    std::atomic<int> steps{0};
};

TEST_F(ConcurrentBusTest, AThreadedTaskStartedFromAWorkerIsLinkedThroughTheBus)
{
    Worker worker;
    // Starting on another thread leaves the task list untouched. The request to add the task
    // travels as a queued message, and the main thread links it on delivery.
    std::thread([&] { worker.Start(); }).join();
    EXPECT_EQ(gTaskList->GetCount(), 0);
    DeliverQueuedMessages();
    ASSERT_EQ(gTaskList->GetCount(), 1);
    gTaskList->RunDue();  // wakes the worker
    for (int i = 0; i < 5000 && worker.steps.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(worker.steps.load(), 1);
    // Stopping from another thread also leaves the list to the main thread, where the task is gone
    // after the next pass.
    std::thread([&] { worker.Stop(false); }).join();
    gTaskList->RunDue();
    EXPECT_EQ(gTaskList->GetCount(), 0);
}

// The application quits before the next tick: the request dropped with the queue is freed (the
// leak check of the address-sanitizer build sees it otherwise) and the task stays unlinked.
TEST_F(ConcurrentBusTest, AnAddRequestDroppedWithTheQueueIsFreed)
{
    Worker worker;
    std::thread([&] { worker.Start(); }).join();
    // Drops the add request before delivery, so the delivery that follows has nothing to link.
    gMessageDispatcher->Clear();
    DeliverQueuedMessages();
    EXPECT_EQ(gTaskList->GetCount(), 0);
    worker.Stop(false);
}

#ifdef NUVIO_COUNT_ALLOCATIONS
// One flag per thread, so allocations made by the main thread while it drains aren't counted.
thread_local bool t_counting = false;
std::atomic<int> g_allocations{0};
// Called for every allocation in the process, so it must not allocate anything itself.
void CountMalloc(const volatile void*, size_t)
{
    if (t_counting)
        g_allocations.fetch_add(1);
}
void IgnoreFree(const volatile void*) {}
#endif

TEST_F(ConcurrentBusTest, SendingFromAnotherThreadAllocatesNothingOnceWarm)
{
#ifndef NUVIO_COUNT_ALLOCATIONS
    GTEST_SKIP() << "needs a sanitizer build to count allocations";
#else
    __sanitizer_install_malloc_and_free_hooks(&CountMalloc, &IgnoreFree);
    ThreadRecordingHandler handler;
    // Stores nothing on purpose: a handler that appended to a vector would allocate on the sending
    // thread and spoil the count.
    struct Quiet : CUserIOMessageReceiver {
        Quiet() : CUserIOMessageReceiver(0, nullptr) {}
        bool Handle(int, UserIO_MessageData*) override { return true; }
    } quiet;
    RegisterUserIOReceiver(kPitchSlider, &quiet, 2, kDefaultDecks);
    SendUserIOFloat(kPitchSlider, 2, 0.0f, kDefaultDecks, true);  // makes the address's value slot
    // Replaced records wait for the main thread's tick before they return to the pool; start-up
    // reserves room for that backlog.
    ReserveUserIORecords(12000);
    // Starts at -1, so a sender that never stored its count can't pass for one that allocated
    // nothing.
    int allocations = -1;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Switched on inside the thread, after its start-up, and off again before the result is
        // stored, so only the sends are measured.
        t_counting = true;
        for (int i = 0; i < 10000; ++i)
            SendUserIOFloat(kPitchSlider, 2, static_cast<float>(i), kDefaultDecks, true);
        t_counting = false;
        allocations = g_allocations.load();
        done = true;
    });
    while (!done.load())
        DeliverQueuedMessages();
    sender.join();
    // The hooks come off once the sender has been joined, before the result is checked, so later
    // tests run without them.
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    EXPECT_EQ(allocations, 0);
    DeliverQueuedMessages();
    UnregisterUserIOReceiver(kPitchSlider, &quiet, 2, kDefaultDecks);
#endif
}

}  // namespace
