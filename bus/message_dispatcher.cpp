/*
 * Carries application messages to registered receivers, at once or through a queue. Send calls the
 * receivers on the calling thread. PostHolding pushes a pool block onto an atomic stack without
 * taking a lock; DeliverPosted later detaches the whole stack, restores posting order and passes
 * each message to Send. An object given as hold stays referenced from the post until Recycle.
 * m_writeLock serialises changes to the receiver lists, while sends read them without it. The free
 * functions for sending, posting and registering forward to gMessageDispatcher and do nothing
 * while it is null.
 */
#include "bus/message_dispatcher.h"

#include "bus/block_pool.h"
#include "bus/posted_pool.h"
#include "foundation/file_utils.h"
#include "foundation/lock.h"
#include "bus/userio_manager.h"
#include "foundation/task.h"

#include <new>
#include <string>

CMessageDispatcher* gMessageDispatcher = nullptr;

namespace {

// Constant-initialised, so it is usable before any constructor runs. A block has room for the five
// fields of a Posted.
constinit CBlockPool g_postedPool(sizeof(void*) * 5, 256);
// Posts dropped on real-time threads: in all, and since the main thread last logged them.
std::atomic<uint64_t> g_droppedPosts{0};
std::atomic<uint64_t> g_droppedUnlogged{0};

// Hands the task list's cross-thread adds (kAddTask) to the list on the main thread.
class CAddTaskHandler : public CMessageReceiver {
public:
    bool Receive(int message, intptr_t value, void* sender) override
    {
        if (message != kAddTask)
            return false;
        // The sender of a kAddTask message is the task list that the task is to join.
        CTaskList::DeliverAddRequest(value, static_cast<CTaskList*>(sender));
        return true;
    }
};

}  // namespace

CMessageDispatcher::CMessageDispatcher() : m_addTaskHandler(new CAddTaskHandler)
{
    // Blocks are made up front because a real-time thread cannot grow the pool.
    g_postedPool.Reserve(kReservedPosts);
    Register(kAddTask, m_addTaskHandler);
}

CMessageDispatcher::~CMessageDispatcher()
{
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        for (CReceiverList& list : m_lists)
            list.Clear();
    }
    // Posts still queued are recycled without being sent, which releases their holds.
    Clear();
    delete m_addTaskHandler;
    SynchronizeSends();
}

bool CMessageDispatcher::Send(int message, intptr_t value, void* sender)
{
    if (message < 0 || message >= kUnknown + 1)
        return false;
    CSendGateScope gate;
    bool handled = false;
    // One listener for all messages is called first. Its answer counts towards the result but does
    // not keep the message from the others.
    if (auto* listener = static_cast<CMessageReceiver*>(m_lists[kAllMessages].First()))
        handled = listener->Receive(message, value, sender);
    CReceiverList& list = m_lists[message];
    // Iterating over a snapshot lets receivers register and unregister inside Receive without
    // disturbing this loop.
    CReceiverSnapshot snapshot(list);
    for (int i = 0; i < snapshot.GetCount(); ++i) {
        void* receiver = snapshot.GetAt(i);
        // A receiver unregistered since the snapshot was taken is not called any more.
        if (!list.Contains(receiver))
            continue;
        // A receiver that handles the message does not stop it; the rest are still called.
        if (static_cast<CMessageReceiver*>(receiver)->Receive(message, value, sender))
            handled = true;
    }
    return handled;
}

void CMessageDispatcher::Post(int message, intptr_t value, void* sender)
{
    PostHolding(message, value, sender, nullptr);
}

void CMessageDispatcher::PostHolding(int message, intptr_t value, void* sender, CReferenceCounter* hold)
{
    static_assert(sizeof(Posted) <= sizeof(void*) * 5, "a posted message must fit its pool block");
    void* block = g_postedPool.Take();
    if (!block) {
        // Only a real-time thread finds the pool empty; the main thread logs the drop later.
        g_droppedPosts.fetch_add(1, std::memory_order_relaxed);
        g_droppedUnlogged.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The reference must be taken before the push: once queued, the message can be delivered and
    // released by another thread at once.
    if (hold)
        hold->AddRef();
    auto* posted = new (block) Posted{message, value, sender, hold, nullptr};
    Posted* head = m_queue.load(std::memory_order_relaxed);
    do {
        // A failed exchange loads the newer head, so the link is set again on each try.
        posted->next = head;
    } while (!m_queue.compare_exchange_weak(head, posted, std::memory_order_release, std::memory_order_relaxed));
}

CMessageDispatcher::Posted* CMessageDispatcher::TakePosted()
{
    // The queue is a stack of the posts, newest first: reverse it into posting order.
    Posted* stack = m_queue.exchange(nullptr, std::memory_order_acquire);
    Posted* ordered = nullptr;
    // Posts 1, 2, 3 arrive as 3, 2, 1; moving each to the front of the new list gives 1, 2, 3.
    while (stack) {
        Posted* next = stack->next;
        stack->next = ordered;
        ordered = stack;
        stack = next;
    }
    return ordered;
}

uint64_t GetDroppedPostCount() { return g_droppedPosts.load(std::memory_order_relaxed); }

uint32_t GetPostedPoolSize() { return g_postedPool.GetBlockCount(); }

void CMessageDispatcher::DeliverPosted()
{
    // The exchange with 0 takes the count and resets it in one step, so a drop counted meanwhile
    // goes into the next log line.
    if (uint64_t dropped = g_droppedUnlogged.exchange(0, std::memory_order_relaxed)) {
        const std::string line =
            std::to_string(dropped) + " messages posted from the audio thread were dropped (pool empty)";
        const std::u16string wide(line.begin(), line.end());
        AppendLogLine(wide.c_str(), u"Audio.log", true);
    }
    // The batch is detached first. What receivers post during delivery waits for the next call, so
    // messages that post each other cannot keep this loop running.
    Posted* posted = TakePosted();
    while (posted) {
        // Read before Recycle, which gives the block back to the pool for reuse.
        Posted* next = posted->next;
        Send(posted->message, posted->value, posted->sender);
        Recycle(posted);
        posted = next;
    }
}

void CMessageDispatcher::Clear()
{
    Posted* posted = TakePosted();
    while (posted) {
        Posted* next = posted->next;
        // A task's add request is freed here when it is never delivered; the task is not added.
        if (posted->message == kAddTask)
            CTaskList::DeliverAddRequest(posted->value, nullptr);
        Recycle(posted);
        posted = next;
    }
}

void CMessageDispatcher::Recycle(Posted* posted)
{
    // Copied out first because the pointer lives in the block being given back. Release comes
    // last, when the queue entry is no longer needed.
    CReferenceCounter* hold = posted->hold;
    g_postedPool.Give(posted);
    if (hold)
        hold->Release();
}

void CMessageDispatcher::Register(int message, CMessageReceiver* receiver)
{
    if (message < 0 || message >= kUnknown + 1 || !receiver)
        return;
    std::lock_guard<std::mutex> guard(m_writeLock);
    m_lists[message].Add(receiver);
}

void CMessageDispatcher::Unregister(int message, CMessageReceiver* receiver)
{
    if (message < 0 || message >= kUnknown + 1 || !receiver)
        return;
    // The lock covers only the removal. It is free again before SynchronizeSends, so a receiver
    // that registers or unregisters inside Receive can still take it.
    bool removed;
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        removed = m_lists[message].Remove(receiver);
    }
    if (removed)
        SynchronizeSends();
}

bool CMessageDispatcher::IsRegistered(CMessageReceiver* receiver)
{
    CSendGateScope gate;
    for (const CReceiverList& list : m_lists)
        if (list.Contains(receiver))
            return true;
    return false;
}

bool SendAppMessage(int message, intptr_t value, void* sender)
{
    return gMessageDispatcher ? gMessageDispatcher->Send(message, value, sender) : false;
}

void PostAppMessageHolding(int message, intptr_t value, void* sender, CReferenceCounter* hold)
{
    // Without a dispatcher no reference is added to hold, so the caller has nothing to undo.
    if (gMessageDispatcher)
        gMessageDispatcher->PostHolding(message, value, sender, hold);
}

void PostAppMessage(int message, intptr_t value, void* sender)
{
    if (gMessageDispatcher)
        gMessageDispatcher->Post(message, value, sender);
}

void RegisterForAppMessage(int message, CMessageReceiver* receiver)
{
    if (gMessageDispatcher)
        gMessageDispatcher->Register(message, receiver);
}

void UnregisterFromAppMessage(int message, CMessageReceiver* receiver)
{
    if (gMessageDispatcher)
        gMessageDispatcher->Unregister(message, receiver);
}

void DeliverQueuedMessages()
{
    if (gMessageDispatcher)
        gMessageDispatcher->DeliverPosted();
    if (gUserIOManager)
        gUserIOManager->DeliverQueued();
    // Runs on each call, after both queues, even when neither manager exists.
    CollectRetired();
}
