#pragma once
// The application message bus. A component derives from CMessageReceiver and registers for each
// message id it handles; a sender either sends (the receivers run at once on the sender's thread) or
// posts (the message waits for the main thread's next GUI tick). The receiver registered first for
// kAllMessages (the application object) is called before the ordinary receivers of every message.
//
// Thread: any thread sends, posts, registers and unregisters; DeliverPosted runs on the main thread.
// Sending takes no lock and allocates nothing (lists of more than 64 receivers excepted); posting
// takes a block from a pool. After UnregisterFromAppMessage returns, no send calls the receiver
// again for that id, on any thread (the call waits for sends in progress on other threads, so it
// must not be made while holding a lock that a receiver may take).

#include "bus/app_message_ids.h"
#include "bus/receiver_list.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CReferenceCounter;

class CMessageReceiver {
public:
    virtual ~CMessageReceiver() = default;
    // Handles one message. Returns: true when handled. `value` may carry a pointer.
    virtual bool Receive(int message, intptr_t value, void* sender) = 0;
};

class CMessageDispatcher {
public:
    // Also delivers the task list's adds from other threads (kAddTask, posted through the foundation
    // hooks' PostTaskAdd) to the list on the main thread.
    CMessageDispatcher();
    // Unregisters every receiver (deleting none) and drops undelivered posted messages.
    ~CMessageDispatcher();
    CMessageDispatcher(const CMessageDispatcher&) = delete;
    CMessageDispatcher& operator=(const CMessageDispatcher&) = delete;

    // Returns: true when any receiver (the all-messages listener included) returned true; false
    // for an id outside 0..1309, where nobody is called.
    bool Send(int message, intptr_t value, void* sender);
    // Queues the message for the main thread; whatever `value` and `sender` point to must live
    // until then.
    void Post(int message, intptr_t value, void* sender);
    // Like Post, and keeps a reference on `hold` (usually the object `value` or `sender` points to)
    // until the message has been delivered or dropped, so a worker thread can post about an object
    // that may be released before the main thread gets to it.
    void PostHolding(int message, intptr_t value, void* sender, CReferenceCounter* hold);
    // Appends the receiver to the id's list; refused when present or when the id is outside 0..1309.
    void Register(int message, CMessageReceiver* receiver);
    void Unregister(int message, CMessageReceiver* receiver);
    // Thread: main. Delivers, in posting order, every message posted before the call.
    void DeliverPosted();
    // Drops every queued message without delivering it.
    void Clear();
    bool IsRegistered(CMessageReceiver* receiver);

private:
    struct Posted {
        int message;
        intptr_t value;
        void* sender;
        CReferenceCounter* hold;
        Posted* next;
    };
    static void Recycle(Posted* posted);
    Posted* TakePosted();

    CReceiverList m_lists[kNumMessages];
    std::mutex m_writeLock;
    std::atomic<Posted*> m_queue{nullptr};
    CMessageReceiver* m_addTaskHandler;
};

// The one bus; start-up creates it before any component.
extern CMessageDispatcher* gMessageDispatcher;

// Forwarders to gMessageDispatcher (each does nothing, or answers false, while there is none).
bool SendAppMessage(int message, intptr_t value, void* sender);
void PostAppMessage(int message, intptr_t value, void* sender);
void PostAppMessageHolding(int message, intptr_t value, void* sender, CReferenceCounter* hold);
void RegisterForAppMessage(int message, CMessageReceiver* receiver);
void UnregisterFromAppMessage(int message, CMessageReceiver* receiver);
// Thread: main, once per GUI tick: the posted application messages, then the queued user-input
// messages and the output properties.
void DeliverQueuedMessages();
