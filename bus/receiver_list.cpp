/*
 * Keeps a receiver list as an immutable array behind one atomic pointer. A writer builds a changed
 * copy, publishes it with a single exchange and retires the old array, so a reader inside the send
 * gate sees either the old list or the new one, whole. An empty list is a null pointer, not an
 * array of length zero. CReceiverSnapshot copies the list, so later changes do not disturb a send
 * that walks it.
 */
#include "bus/receiver_list.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

CReceiverList::~CReceiverList()
{
    Array* array = m_array.exchange(nullptr);
    if (array)
        std::free(array);
}

CReceiverList::Array* CReceiverList::NewArray(int count)
{
    // The struct declares one item, so the size is counted from where items begin: three receivers
    // take the header plus three pointers.
    size_t bytes = offsetof(Array, items) + sizeof(void*) * static_cast<size_t>(count > 0 ? count : 1);
    auto* array = static_cast<Array*>(std::malloc(bytes));
    if (!array) {
        std::fputs("nuvio: out of memory for a receiver list\n", stderr);
        std::abort();
    }
    new (&array->retired) CRetired;
    array->retired.release = &CReceiverList::ReleaseArray;
    array->count = count;
    return array;
}

void CReceiverList::ReleaseArray(CRetired* retired)
{
    // `retired` is the first member of the array.
    std::free(reinterpret_cast<Array*>(retired));
}

void CReceiverList::Publish(Array* array)
{
    // Exchanged before retiring: the epoch is noted once new readers can no longer load the old
    // array, so only earlier sends can hold it.
    Array* old = m_array.exchange(array, std::memory_order_acq_rel);
    if (old)
        RetireAfterSends(&old->retired);
}

bool CReceiverList::Add(void* receiver)
{
    if (!receiver)
        return false;
    Array* old = m_array.load(std::memory_order_acquire);
    int count = old ? old->count : 0;
    for (int i = 0; i < count; ++i)
        if (old->items[i] == receiver)
            return false;
    // Published arrays are never edited, since a sender may be reading one.
    Array* array = NewArray(count + 1);
    for (int i = 0; i < count; ++i)
        array->items[i] = old->items[i];
    array->items[count] = receiver;
    Publish(array);
    return true;
}

bool CReceiverList::Remove(void* receiver)
{
    Array* old = m_array.load(std::memory_order_acquire);
    if (!old)
        return false;
    int at = -1;
    for (int i = 0; i < old->count; ++i)
        if (old->items[i] == receiver)
            at = i;
    if (at < 0)
        return false;
    // Removing the last receiver publishes null, which lets First read items[0] without checking
    // the count.
    if (old->count == 1) {
        Publish(nullptr);
        return true;
    }
    Array* array = NewArray(old->count - 1);
    int n = 0;
    for (int i = 0; i < old->count; ++i)
        if (i != at)
            array->items[n++] = old->items[i];
    Publish(array);
    return true;
}

void CReceiverList::Clear()
{
    if (m_array.load(std::memory_order_acquire))
        Publish(nullptr);
}

bool CReceiverList::Contains(void* receiver) const noexcept
{
    Array* array = m_array.load(std::memory_order_acquire);
    if (!array)
        return false;
    for (int i = 0; i < array->count; ++i)
        if (array->items[i] == receiver)
            return true;
    return false;
}

void* CReceiverList::First() const noexcept
{
    Array* array = m_array.load(std::memory_order_acquire);
    return array ? array->items[0] : nullptr;
}

int CReceiverList::GetCount() const noexcept
{
    Array* array = m_array.load(std::memory_order_acquire);
    return array ? array->count : 0;
}

int CReceiverList::CopyTo(void** out, int room) const noexcept
{
    Array* array = m_array.load(std::memory_order_acquire);
    if (!array)
        return 0;
    int n = array->count < room ? array->count : room;
    for (int i = 0; i < n; ++i)
        out[i] = array->items[i];
    // The full length, even when fewer were copied, tells the caller that its room was too small.
    return array->count;
}

CReceiverSnapshot::CReceiverSnapshot(const CReceiverList& list) noexcept
{
    m_count = list.CopyTo(m_room, CReceiverList::kSnapshotRoom);
    if (m_count > CReceiverList::kSnapshotRoom) {
        // A list this long is not met on the real-time threads; copy it whole.
        for (;;) {
            // The list may grow between the two copies: if 70 were counted and 71 are there now,
            // the block is freed and the loop retries with room for 71.
            auto* items = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(m_count)));
            if (!items) {
                std::fputs("nuvio: out of memory for a receiver snapshot\n", stderr);
                std::abort();
            }
            int count = list.CopyTo(items, m_count);
            if (count <= m_count) {
                m_items = items;
                m_count = count;
                break;
            }
            std::free(items);
            m_count = count;
        }
    }
}

CReceiverSnapshot::~CReceiverSnapshot()
{
    // Only a heap copy is freed; m_items otherwise still points at the member array.
    if (m_items != m_room)
        std::free(m_items);
}
