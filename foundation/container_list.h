#pragma once
// CContainerList: the general doubly linked list of untyped item pointers with one built-in cursor.
// It is its own CLock, but no operation locks: a caller that shares a list between threads takes the
// list's lock around each use, whole cursor walks included. The list never owns or deletes its items
// and never holds a null item. CStringQueue: a first-in-first-out queue of unique UTF-16 texts.

#include "foundation/lock.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>

// Holds one item pointer; never deletes it.
class CContainer {
public:
    explicit CContainer(void* item = nullptr) : m_item(item) {}
    virtual ~CContainer();
    virtual void* GetItem() { return m_item; }

protected:
    void* m_item;
};

class CContainerLinked : public CContainer {
public:
    explicit CContainerLinked(void* item = nullptr) : CContainer(item) {}
    CContainerLinked* GetNext() const { return m_next; }
    CContainerLinked* GetPrev() const { return m_prev; }
    void SetNext(CContainerLinked* next) { m_next = next; }
    void SetPrev(CContainerLinked* prev) { m_prev = prev; }

private:
    CContainerLinked* m_next = nullptr;
    CContainerLinked* m_prev = nullptr;
};

class CContainerList : public CLock {
public:
    CContainerList() = default;
    // Frees the remaining nodes, never the items.
    ~CContainerList();

    // Cursor walks and lookups; none changes the list.
    void* First();
    void* Last();
    void* Next();
    void* Prev();
    void* Current();
    void* GetAt(int n);
    void* Find(void* item);
    int GetCount() const { return m_count; }

    // A null item adds nothing and answers true; with the unique flag a present item answers false.
    bool AddHead(void* item);
    bool AddTail(void* item);
    // Moves `item` after (before) the first node holding `other`; null other: to head (tail).
    bool InsertAfter(void* item, void* other);
    bool InsertBefore(void* item, void* other);
    // Unlinks the first node holding `item`; the cursor moves to a neighbour (see the .cpp).
    void Remove(void* item);
    void RemoveAll();

    void SetUnique(bool unique) { m_unique = unique; }
    bool IsUnique() const { return m_unique; }
    // Recorded only: no operation consults these settings, and locking stays the caller's.
    void SetMultiThreaded(bool multiThreaded);
    void SetSharedAccess(bool shared) { m_sharedAccess = shared; }

    // The first node, for read-only walks that must leave the cursor where it is (follow GetNext).
    const CContainerLinked* GetHeadNode() const { return m_head; }

private:
    CContainerLinked* FindNode(void* item) const;
    // Link a new node holding `item` right before (after) a node of the list; count + 1.
    void LinkBefore(void* item, CContainerLinked* before);
    void LinkAfter(void* item, CContainerLinked* after);

    bool m_multiThreaded = true;
    bool m_sharedAccess = false;
    bool m_unique = true;
    int m_count = 0;
    CContainerLinked* m_head = nullptr;
    CContainerLinked* m_cursor = nullptr;
    CContainerLinked* m_tail = nullptr;
    uint32_t m_ownerThread = 0;
};

// One queued text; the node owns its text (allocated with new[]).
struct CStringQueueNode {
    explicit CStringQueueNode(char16_t* ownedText);
    ~CStringQueueNode();
    CStringQueueNode(const CStringQueueNode&) = delete;
    CStringQueueNode& operator=(const CStringQueueNode&) = delete;

    char16_t* text;
    int length;
    CStringQueueNode* next = nullptr;
};

class CStringQueue {
public:
    CStringQueue() = default;
    ~CStringQueue();
    CStringQueue(const CStringQueue&) = delete;
    CStringQueue& operator=(const CStringQueue&) = delete;

    // Takes the node; a node whose text equals a queued text (ordinal) is freed and nothing is added.
    void Append(CStringQueueNode* node);
    // Returns: the head node, owned by the caller from now on (its next link cleared), or null.
    CStringQueueNode* PopFront();
    bool IsEmpty() const { return m_head == nullptr; }

private:
    CStringQueueNode* m_head = nullptr;
    CStringQueueNode* m_tail = nullptr;
    // The texts now queued (views into the nodes' own buffers), so that the duplicate test of Append
    // stays constant-time on the long queues of a directory walk. A null text is kept apart: it
    // equals only another null text.
    std::unordered_set<std::u16string_view> m_queued;
    bool m_nullQueued = false;
};
