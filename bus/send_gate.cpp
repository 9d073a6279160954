#include "bus/send_gate.h"

#include <ctime>
#include <sched.h>

namespace {

std::atomic<uint64_t> g_epoch{0};
// Threads inside a send, by the parity of the epoch they entered in.
std::atomic<int64_t> g_active[2] = {0, 0};
std::atomic<CRetired*> g_retired{nullptr};

thread_local int t_depth = 0;
thread_local int t_parity = 0;

void EnterOuter() noexcept
{
    for (;;) {
        uint64_t epoch = g_epoch.load();
        int parity = static_cast<int>(epoch & 1);
        g_active[parity].fetch_add(1);
        if (g_epoch.load() == epoch) {
            t_parity = parity;
            return;
        }
        g_active[parity].fetch_sub(1);
    }
}

// Moves the epoch on when no thread remains from the one before the current epoch.
bool TryAdvance() noexcept
{
    uint64_t epoch = g_epoch.load();
    if (g_active[(epoch + 1) & 1].load() != 0)
        return false;
    g_epoch.compare_exchange_strong(epoch, epoch + 1);
    return true;
}

void PushRetired(CRetired* retired) noexcept
{
    CRetired* head = g_retired.load(std::memory_order_relaxed);
    do {
        retired->next = head;
    } while (!g_retired.compare_exchange_weak(head, retired, std::memory_order_release, std::memory_order_relaxed));
}

}  // namespace

void EnterSendGate() noexcept
{
    if (t_depth++ == 0)
        EnterOuter();
}

void LeaveSendGate() noexcept
{
    if (--t_depth == 0)
        g_active[t_parity].fetch_sub(1);
}

void RetireAfterSends(CRetired* retired) noexcept
{
    retired->epoch = g_epoch.load();
    PushRetired(retired);
}

void SynchronizeSends()
{
    bool inside = t_depth > 0;
    if (inside)
        g_active[t_parity].fetch_sub(1);
    uint64_t target = g_epoch.load() + 2;
    int spins = 0;
    while (g_epoch.load() < target) {
        if (!TryAdvance()) {
            if (++spins < 64) {
                sched_yield();
            } else {
                timespec pause{0, 100000};
                nanosleep(&pause, nullptr);
            }
        }
    }
    if (inside)
        EnterOuter();
    CollectRetired();
}

void CollectRetired()
{
    // Two steps of the epoch free what was retired before the previous call, when no send is slow.
    TryAdvance();
    TryAdvance();
    CRetired* list = g_retired.exchange(nullptr, std::memory_order_acquire);
    uint64_t epoch = g_epoch.load();
    while (list) {
        CRetired* next = list->next;
        bool referenced = list->references && list->references->load(std::memory_order_acquire) != 0;
        if (!referenced && epoch >= list->epoch + 2)
            list->release(list);
        else
            PushRetired(list);
        list = next;
    }
}
