#pragma once
// CArrayContainerList: a growable array of untyped item pointers that starts at one grow step,
// doubles when full and halves when three quarters stand free (never below one grow step), keeps one
// cursor for First/Next walks and never owns its items.
// No lock inside; CArrayContainerListMultiThreaded adds a CLock that its users take around each use.

#include "foundation/lock.h"

#include <functional>
#include <type_traits>
#include <utility>

class CArrayContainerList {
public:
    explicit CArrayContainerList(int growStep);
    virtual ~CArrayContainerList();
    CArrayContainerList(const CArrayContainerList&) = delete;
    CArrayContainerList& operator=(const CArrayContainerList&) = delete;

    void* First();
    void* Next();
    void* Prev();
    void* Last();
    void* Current() const;
    void* GetAt(int index) const;
    void* Find(void* item);
    int IndexOf(void* item) const;
    int GetCount() const { return m_count; }
    int GetCapacity() const { return m_capacity; }

    // Every add refuses a null item (false). InsertAfterIndex takes -1 (front) to count - 1 (back) and
    // refuses any other index (false).
    bool InsertAfterIndex(void* item, int index);
    bool AddHead(void* item);
    bool AddTail(void* item);
    bool InsertAfter(void* item, void* other);
    void RemoveAt(int index);
    void Remove(void* item);
    virtual void RemoveAll();
    virtual void CopyTo(CArrayContainerList& other) const;

    // Comparator (a, b) -> negative, 0 or positive; a null or empty comparator sorts nothing.
    // Re-entrant: each call keeps its own comparator. Stable, and a comparator that is not a
    // consistent order gives some order of the same items, never a fault.
    using Comparator = int (*)(void* a, void* b);
    void Sort(Comparator compare);
    void Sort(const std::function<int(void*, void*)>& compare);
    // Any other callable, so that a lambda without captures is not ambiguous between the two above.
    template <class F>
    requires(std::is_invocable_r_v<int, F&, void*, void*> && !std::is_same_v<std::decay_t<F>, Comparator> &&
             !std::is_same_v<std::decay_t<F>, std::function<int(void*, void*)>>) void Sort(F&& compare)
    {
        Sort(std::function<int(void*, void*)>(std::forward<F>(compare)));
    }

private:
    void Reallocate(int capacity);

    void** m_items;
    int m_growStep;
    int m_count = 0;
    int m_capacity;
    int m_cursor = 0;
};

class CArrayContainerListMultiThreaded : public CArrayContainerList, public CLock {
public:
    explicit CArrayContainerListMultiThreaded(int growStep) : CArrayContainerList(growStep) {}
};
