#include "foundation/array_container_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace {

// Bottom-up merge sort through a scratch array. Every index it touches is bounded by the run limits,
// whatever the comparator answers, so a comparator that is not a strict weak order (a NaN in a float
// field, a buggy text compare) only gives an odd order, where an introsort could read out of bounds.
// Stable: an item moves before an equal one only when the comparator says it is smaller.
template <class Compare>
void MergeSort(void** items, int count, Compare compare)
{
    if (count < 2)
        return;
    std::vector<void*> scratch(static_cast<size_t>(count));
    void** from = items;
    void** to = scratch.data();
    for (int64_t width = 1; width < count; width *= 2) {
        for (int64_t start = 0; start < count; start += 2 * width) {
            int64_t middle = std::min<int64_t>(start + width, count);
            int64_t end = std::min<int64_t>(start + 2 * width, count);
            int64_t left = start;
            int64_t right = middle;
            int64_t out = start;
            while (left < middle && right < end) {
                if (compare(from[right], from[left]) < 0)
                    to[out++] = from[right++];
                else
                    to[out++] = from[left++];
            }
            while (left < middle)
                to[out++] = from[left++];
            while (right < end)
                to[out++] = from[right++];
        }
        std::swap(from, to);
    }
    if (from != items)
        std::copy(from, from + count, items);
}

}  // namespace

CArrayContainerList::CArrayContainerList(int growStep) : m_growStep(growStep > 0 ? growStep : 1)
{
    m_capacity = m_growStep;
    m_items = new void*[m_capacity]();
}

CArrayContainerList::~CArrayContainerList() { delete[] m_items; }

void CArrayContainerList::Reallocate(int capacity)
{
    void** items = new void*[capacity];  // entries beyond the count are never read
    std::copy(m_items, m_items + m_count, items);
    delete[] m_items;
    m_items = items;
    m_capacity = capacity;
}

// ---- Cursor and lookup

void* CArrayContainerList::First()
{
    m_cursor = 0;
    return GetAt(0);
}

void* CArrayContainerList::Next()
{
    if (m_cursor < INT_MAX)  // the cursor keeps counting past the end
        ++m_cursor;
    return GetAt(m_cursor);
}

void* CArrayContainerList::Prev()
{
    if (m_cursor > INT_MIN)
        --m_cursor;
    return GetAt(m_cursor);
}

void* CArrayContainerList::Last()
{
    m_cursor = m_count > 0 ? m_count - 1 : 0;
    return GetAt(m_cursor);
}

void* CArrayContainerList::Current() const { return GetAt(m_cursor); }

void* CArrayContainerList::GetAt(int index) const { return index >= 0 && index < m_count ? m_items[index] : nullptr; }

void* CArrayContainerList::Find(void* item)
{
    int index = IndexOf(item);
    if (index < 0)
        return nullptr;
    m_cursor = index;
    return item;
}

int CArrayContainerList::IndexOf(void* item) const
{
    if (!item)
        return -1;
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i] == item)
            return i;
    }
    return -1;
}

// ---- Changes

bool CArrayContainerList::InsertAfterIndex(void* item, int index)
{
    if (!item || index < -1 || index >= m_count)
        return false;
    if (m_count + 1 > m_capacity) {
        // Doubling (a whole number of grow steps, since the capacity always is one) keeps a list that
        // grows to n items at about log2(n / grow step) reallocations.
        const int grown = m_capacity <= INT_MAX / 2 ? m_capacity * 2 : INT_MAX;
        Reallocate(std::max(grown, m_capacity + 1));
    }
    int at = index + 1;
    std::copy_backward(m_items + at, m_items + m_count, m_items + m_count + 1);
    m_items[at] = item;
    ++m_count;
    return true;
}

bool CArrayContainerList::AddHead(void* item) { return InsertAfterIndex(item, -1); }

bool CArrayContainerList::AddTail(void* item) { return InsertAfterIndex(item, m_count - 1); }

bool CArrayContainerList::InsertAfter(void* item, void* other)
{
    if (!item || item == other)
        return false;
    return InsertAfterIndex(item, IndexOf(other));  // -1 (front) for a null or absent other
}

void CArrayContainerList::RemoveAt(int index)
{
    if (index < 0 || index >= m_count)
        return;
    std::copy(m_items + index + 1, m_items + m_count, m_items + index);
    --m_count;
    m_items[m_count] = nullptr;
    // Memory goes back by halves once three quarters stand free, so that adding and removing around
    // one count never reallocates on every change.
    if (m_capacity > m_growStep && m_count <= m_capacity / 4) {
        const int half = (m_capacity / 2 + m_growStep - 1) / m_growStep * m_growStep;
        Reallocate(std::max(half, m_growStep));
    }
}

void CArrayContainerList::Remove(void* item)
{
    int index = IndexOf(item);
    if (index >= 0)
        RemoveAt(index);
}

void CArrayContainerList::RemoveAll()
{
    m_count = 0;
    m_cursor = 0;
    if (m_capacity != m_growStep) {
        delete[] m_items;
        m_capacity = m_growStep;
        m_items = new void*[m_capacity];
    }
    std::fill(m_items, m_items + m_capacity, nullptr);
}

void CArrayContainerList::CopyTo(CArrayContainerList& other) const
{
    if (&other == this)
        return;
    void** items = new void*[m_capacity];
    std::copy(m_items, m_items + m_capacity, items);
    delete[] other.m_items;
    other.m_items = items;
    other.m_capacity = m_capacity;
    other.m_count = m_count;
    other.m_growStep = m_growStep;
}

void CArrayContainerList::Sort(Comparator compare)
{
    if (compare)
        MergeSort(m_items, m_count, compare);
}

void CArrayContainerList::Sort(const std::function<int(void*, void*)>& compare)
{
    if (compare)
        MergeSort(m_items, m_count, [&compare](void* a, void* b) { return compare(a, b); });
}
