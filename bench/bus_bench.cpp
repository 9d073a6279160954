// Cost of the two buses' hot paths: a user-input send from a thread that is not the main thread
// (what the MIDI and audio threads do), a posted application message with its delivery, and a
// plain application send. The user-input benchmark also counts system allocations made by the
// sending thread, which must stay 0 once the record pool is warm.
#include "bus/message_dispatcher.h"
#include "bus/userio_manager.h"
#include "foundation/task.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Counts the allocations of threads that ask for it (see malloc below).
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

struct Bus {
    Bus()
    {
        gTaskList = new CTaskList;
        gMessageDispatcher = new CMessageDispatcher;
        gUserIOManager = new CUserIOManager;
        ReserveUserIORecords(1 << 16);
    }
    ~Bus()
    {
        delete gUserIOManager;
        delete gMessageDispatcher;
        delete gTaskList;
    }
};

class Sink : public CUserIOMessageReceiver, public CMessageReceiver {
public:
    Sink() : CUserIOMessageReceiver(0, nullptr) {}
    bool Handle(int, UserIO_MessageData* record) override
    {
        benchmark::DoNotOptimize(record->GetFloat());
        return true;
    }
    bool Receive(int, intptr_t value, void*) override
    {
        benchmark::DoNotOptimize(value);
        return true;
    }
};

// The fixture's thread is the main thread; the measured sends run on a second thread while the
// main thread keeps ticking, as the GUI timer does.
void BM_UserIOSendFromWorkerThread(benchmark::State& state)
{
    Bus bus;
    Sink sink;
    RegisterUserIOReceiver(kPitchSlider, &sink, 0, kDefaultDecks);
    SendUserIOFloat(kPitchSlider, 0, 0.0f, kDefaultDecks, true);
    std::atomic<bool> stop{false};
    long allocations = 0;
    std::thread worker([&] {
        float value = 0.0f;
        for (auto _ : state) {
            t_counting = true;
            SendUserIOFloat(kPitchSlider, 0, value, kDefaultDecks, true);
            t_counting = false;
            value += 0.001f;
        }
        allocations = g_allocations.exchange(0);
        stop = true;
    });
    // Ticks back to back: the sender here runs far faster than any controller, and the records it
    // replaces go back to the pool at each tick.
    while (!stop.load()) {
        DeliverQueuedMessages();
        std::this_thread::yield();
    }
    worker.join();
    DeliverQueuedMessages();
    state.counters["allocations"] = static_cast<double>(allocations);
    UnregisterUserIOReceiver(kPitchSlider, &sink, 0, kDefaultDecks);
}
BENCHMARK(BM_UserIOSendFromWorkerThread)->UseRealTime();

void BM_PostAndDeliverAppMessage(benchmark::State& state)
{
    Bus bus;
    Sink sink;
    RegisterForAppMessage(kRedrawGUI, &sink);
    int pending = 0;
    for (auto _ : state) {
        PostAppMessage(kRedrawGUI, pending, nullptr);
        if (++pending == 64) {
            DeliverQueuedMessages();
            pending = 0;
        }
    }
    DeliverQueuedMessages();
    UnregisterFromAppMessage(kRedrawGUI, &sink);
}
BENCHMARK(BM_PostAndDeliverAppMessage);

void BM_SendAppMessage(benchmark::State& state)
{
    Bus bus;
    Sink a, b;
    RegisterForAppMessage(kChangedSongInfo, &a);
    RegisterForAppMessage(kChangedSongInfo, &b);
    for (auto _ : state)
        benchmark::DoNotOptimize(SendAppMessage(kChangedSongInfo, 1, nullptr));
    UnregisterFromAppMessage(kChangedSongInfo, &a);
    UnregisterFromAppMessage(kChangedSongInfo, &b);
}
BENCHMARK(BM_SendAppMessage);

}  // namespace

// Every allocation of the process passes here (glibc lets a program interpose malloc); threads
// that set t_counting are counted.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

extern "C" void* malloc(std::size_t size)
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (t_counting)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

BENCHMARK_MAIN();
