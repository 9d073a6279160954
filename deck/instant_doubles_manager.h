#pragma once
// CInstantDoublesManager: makes one player (a deck or a sample-player slot) continue exactly like
// another: transport, key lock, loop selection, auto loop and velocity are copied at once on the main
// thread, and the position and tempo state are copied on the audio side at a buffer boundary.
//
// Thread: RequestDouble on the main thread (it takes the queue's lock for a few instructions);
// ApplyPendingDoubles on the audio thread, which only try-locks: a busy queue, or a target whose
// request lock is busy, waits for the next call. Several pending doubles queue; a newer double onto a
// target replaces the one still pending for it. Both decoders must outlive their request.

#include <atomic>

#include "foundation/lock.h"

class CTurntableDecoder;

class CInstantDoublesManager {
public:
    // Two decks and four slots, each the target of at most one pending double.
    static constexpr int kCapacity = 8;

    CInstantDoublesManager() = default;
    virtual ~CInstantDoublesManager() = default;
    CInstantDoublesManager(const CInstantDoublesManager&) = delete;
    CInstantDoublesManager& operator=(const CInstantDoublesManager&) = delete;

    // Nothing happens when either is null or both are the same.
    void RequestDouble(CTurntableDecoder* source, CTurntableDecoder* target);
    // Applies every request it can and keeps the others for the next call. Thread: audio.
    void ApplyPendingDoubles() noexcept;
    int GetPendingCount();

private:
    struct Request {
        CTurntableDecoder* source;
        CTurntableDecoder* target;
    };
    static bool Apply(const Request& request) noexcept;

    CLock m_lock;
    Request m_pending[kCapacity] = {};
    int m_count = 0;
    // Whether m_count is above 0; written under the lock, read without it, so that the audio thread's
    // frequent calls with nothing queued take no lock.
    std::atomic<bool> m_anyPending{false};
};
