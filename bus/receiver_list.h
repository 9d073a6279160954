#pragma once
// The receivers registered at one address of a bus, in registration order, each at most once.
// Senders read the list without a lock: changes publish a new array and retire the old one through
// the send gate. Writers of one list are serialised by the caller's writer lock.

#include "bus/send_gate.h"

#include <atomic>

class CReceiverList {
public:
    // Stack room of a send's snapshot; longer lists are copied to the heap.
    static constexpr int kSnapshotRoom = 64;

    CReceiverList() = default;
    // Frees the array at once: no send may run any more.
    ~CReceiverList();
    CReceiverList(const CReceiverList&) = delete;
    CReceiverList& operator=(const CReceiverList&) = delete;

    // Writers. Returns: true when the list changed.
    bool Add(void* receiver);
    bool Remove(void* receiver);
    void Clear();

    // Thread: any, inside the send gate. Never blocks or allocates.
    bool Contains(void* receiver) const noexcept;
    void* First() const noexcept;
    int GetCount() const noexcept;
    // Copies up to `room` receivers into `out` in list order. Returns: the list's length.
    int CopyTo(void** out, int room) const noexcept;

private:
    struct Array {
        CRetired retired;
        int count;
        void* items[1];
    };
    static Array* NewArray(int count);
    static void ReleaseArray(CRetired* retired);
    void Publish(Array* array);

    std::atomic<Array*> m_array{nullptr};
};

// A send's private copy of a receiver list: on the stack, or on the heap for a long list.
class CReceiverSnapshot {
public:
    explicit CReceiverSnapshot(const CReceiverList& list) noexcept;
    ~CReceiverSnapshot();
    CReceiverSnapshot(const CReceiverSnapshot&) = delete;
    CReceiverSnapshot& operator=(const CReceiverSnapshot&) = delete;

    int GetCount() const { return m_count; }
    void* GetAt(int index) const { return m_items[index]; }

private:
    void* m_room[CReceiverList::kSnapshotRoom];
    void** m_items = m_room;
    int m_count = 0;
};
