#pragma once
// The gate every send of the two buses passes through, and the deferred freeing that rests on it.
//
// Senders run receivers without holding a lock, so a receiver list, a stored value or a receiver
// may be removed while another thread's send still uses it. The gate counts the threads inside a
// send (an epoch scheme with two counters): memory that a send may still read is retired, not freed,
// and freed once every thread that was inside a send at the time has left it
// (CollectRetired). SynchronizeSends waits for exactly that, which is how an unregistration makes
// sure that no send still calls the receiver after it returns.
//
// Entering and leaving are a few atomic operations: no lock, no allocation, usable on the audio and
// MIDI threads. Nested sends on one thread count once.

#include <atomic>
#include <cstdint>

// Intrusive link of an object waiting to be freed.
struct CRetired {
    CRetired* next = nullptr;
    uint64_t epoch = 0;
    void (*release)(CRetired* retired) = nullptr;
    // The object the link belongs to, for `release`.
    void* object = nullptr;
    // An object still referenced by a running delivery (see CUserIOManager) is kept until this is 0.
    std::atomic<int>* references = nullptr;
};

// Thread: any. Never blocks.
void EnterSendGate() noexcept;
void LeaveSendGate() noexcept;

// RAII form of the two calls above.
class CSendGateScope {
public:
    CSendGateScope() noexcept { EnterSendGate(); }
    ~CSendGateScope() { LeaveSendGate(); }
    CSendGateScope(const CSendGateScope&) = delete;
    CSendGateScope& operator=(const CSendGateScope&) = delete;
};

// Thread: any. Never blocks. Queues `retired` to be released once no send can reach it.
void RetireAfterSends(CRetired* retired) noexcept;

// Thread: any but the audio thread (it may wait). Returns once every send that was in progress on
// another thread when it was called has finished. Called from inside a send, it lets the calling
// thread's own sends go on: they re-check what they call.
void SynchronizeSends();

// Thread: any. Releases what has become safe to free; never waits.
void CollectRetired();
