/*
 * Keeps untyped item pointers in a doubly linked list with one built-in cursor, and owned texts in
 * a queue without duplicates. List edits find a node by walking from the head and link new nodes
 * through LinkBefore or LinkAfter, except the first node, which AddHead sets up itself. Walks
 * share the one cursor, so a nested walk or a GetAt inside a loop moves the outer walk too. The
 * queue pairs its chain of nodes with a set of views into their texts, and both have to change
 * together.
 */
#include "foundation/container_list.h"

#include "foundation/wstr.h"

#include <utility>

CContainer::~CContainer()
{
    m_item = nullptr;  // the item belongs to someone else
}

// ---- CContainerList

CContainerList::~CContainerList() { RemoveAll(); }

void* CContainerList::First()
{
    m_cursor = m_head;
    return m_cursor ? m_cursor->GetItem() : nullptr;
}

void* CContainerList::Last()
{
    m_cursor = m_tail;
    return m_cursor ? m_cursor->GetItem() : nullptr;
}

// A walk that has run off either end leaves the cursor null, and neither Next nor Prev brings it
// back; a call such as First has to place it again.
void* CContainerList::Next()
{
    if (!m_cursor)
        return nullptr;
    m_cursor = m_cursor->GetNext();
    return m_cursor ? m_cursor->GetItem() : nullptr;
}

void* CContainerList::Prev()
{
    if (!m_cursor)
        return nullptr;
    m_cursor = m_cursor->GetPrev();
    return m_cursor ? m_cursor->GetItem() : nullptr;
}

void* CContainerList::Current() { return m_cursor ? m_cursor->GetItem() : nullptr; }

void* CContainerList::GetAt(int n)
{
    if (n < 0)
        return nullptr;
    CContainerLinked* node = m_head;
    while (node && n > 0) {
        node = node->GetNext();
        --n;
    }
    m_cursor = node;  // null past the end
    return node ? node->GetItem() : nullptr;
}

// Works as a membership test, since it answers the item itself, and leaves the cursor alone,
// unlike GetAt.
void* CContainerList::Find(void* item) { return FindNode(item) ? item : nullptr; }

CContainerLinked* CContainerList::FindNode(void* item) const
{
    if (!item)
        return nullptr;
    for (CContainerLinked* node = m_head; node; node = node->GetNext()) {
        if (node->GetItem() == item)
            return node;
    }
    return nullptr;
}

void CContainerList::LinkBefore(void* item, CContainerLinked* before)
{
    auto* node = new CContainerLinked(item);
    CContainerLinked* prev = before->GetPrev();
    node->SetPrev(prev);
    node->SetNext(before);
    before->SetPrev(node);
    if (prev)
        prev->SetNext(node);
    else
        m_head = node;
    ++m_count;
}

void CContainerList::LinkAfter(void* item, CContainerLinked* after)
{
    auto* node = new CContainerLinked(item);
    CContainerLinked* next = after->GetNext();
    node->SetPrev(after);
    node->SetNext(next);
    after->SetNext(node);
    if (next)
        next->SetPrev(node);
    else
        m_tail = node;
    ++m_count;
}

bool CContainerList::AddHead(void* item)
{
    if (!item)
        return true;
    if (m_unique && FindNode(item))
        return false;
    // An empty list has no node to link against, so the first node becomes head, tail and cursor
    // here. Adding to a filled list does not move the cursor.
    if (!m_head) {
        auto* node = new CContainerLinked(item);
        m_head = m_tail = m_cursor = node;
        m_count = 1;
        return true;
    }
    LinkBefore(item, m_head);
    return true;
}

bool CContainerList::AddTail(void* item)
{
    if (!m_head)
        return AddHead(item);
    if (!item)
        return true;
    if (m_unique && FindNode(item))
        return false;
    LinkAfter(item, m_tail);
    return true;
}

// The item is unlinked before `other` is looked up, so it moves rather than doubles. With A B C,
// placing A after C leaves B C A, while placing A after an absent X leaves B C and answers false.
// The cursor may shift too, by the rule of Remove.
bool CContainerList::InsertAfter(void* item, void* other)
{
    if (!item || item == other)
        return false;
    Remove(item);
    if (!other)
        return AddHead(item);
    if (m_tail && m_tail->GetItem() == other)
        return AddTail(item);
    CContainerLinked* at = FindNode(other);
    if (!at)
        return false;  // the item stays removed
    LinkAfter(item, at);
    return true;
}

bool CContainerList::InsertBefore(void* item, void* other)
{
    if (!item || item == other)
        return false;
    Remove(item);
    if (!other)
        return AddTail(item);
    if (m_head && m_head->GetItem() == other)
        return AddHead(item);
    CContainerLinked* at = FindNode(other);
    if (!at)
        return false;  // the item stays removed
    LinkBefore(item, at);
    return true;
}

// Cursor rule: removing head puts the cursor on the new head and removing tail puts it on the new tail,
// wherever it was; removing a middle node moves the cursor back one node only when it sat on that node,
// so a forward walk that removes its current middle item goes on with Next.
void CContainerList::Remove(void* item)
{
    CContainerLinked* node = FindNode(item);
    if (!node)
        return;
    if (node == m_head) {
        m_head = node->GetNext();
        if (m_head)
            m_head->SetPrev(nullptr);
        // With a single node m_head is already null here, so the tail and the cursor become null
        // as well.
        if (node == m_tail)
            m_tail = m_head;
        m_cursor = m_head;
    } else if (node == m_tail) {
        m_tail = node->GetPrev();
        m_tail->SetNext(nullptr);
        m_cursor = m_tail;
    } else {
        if (m_cursor == node)
            m_cursor = node->GetPrev();
        // Both neighbours exist, because the head and tail cases were handled above.
        node->GetPrev()->SetNext(node->GetNext());
        node->GetNext()->SetPrev(node->GetPrev());
    }
    node->SetNext(nullptr);
    node->SetPrev(nullptr);
    delete node;
    --m_count;
}

void CContainerList::RemoveAll()
{
    while (m_head) {
        CContainerLinked* node = m_head;
        m_head = node->GetNext();
        delete node;
    }
    m_tail = nullptr;
    m_cursor = nullptr;
    m_count = 0;
}

void CContainerList::SetMultiThreaded(bool multiThreaded)
{
    // Clears the shared-access setting as well, so a caller that wants both has to call
    // SetSharedAccess second.
    m_multiThreaded = multiThreaded;
    m_sharedAccess = false;
    if (!multiThreaded)
        m_ownerThread = GetCurrentThreadId();
}

// ---- CStringQueue

CStringQueueNode::CStringQueueNode(char16_t* ownedText) : text(ownedText), length(WStrLen(ownedText)) {}

CStringQueueNode::~CStringQueueNode() { delete[] text; }

CStringQueue::~CStringQueue()
{
    while (CStringQueueNode* node = m_head) {
        m_head = node->next;
        delete node;
    }
}

void CStringQueue::Append(CStringQueueNode* node)
{
    if (!node)
        return;
    // Equal to WStrCmp == 0 against every queued text: the stored length is the length up to the
    // terminator, and a null text equals only another null text.
    bool duplicate = node->text ? !m_queued.insert(std::u16string_view(node->text, node->length)).second
                                : std::exchange(m_nullQueued, true);
    // For a repeated text the set keeps the view of the node queued earlier, so deleting the new
    // node leaves no view into freed memory.
    if (duplicate) {
        delete node;
        return;
    }
    node->next = nullptr;
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
}

// The view leaves the set before the node is handed over, because the caller may then free the
// text. From that moment an equal text can be queued again.
CStringQueueNode* CStringQueue::PopFront()
{
    CStringQueueNode* node = m_head;
    if (!node)
        return nullptr;
    m_head = node->next;
    if (!m_head)
        m_tail = nullptr;
    node->next = nullptr;
    if (node->text)
        m_queued.erase(std::u16string_view(node->text, node->length));
    else
        m_nullQueued = false;
    return node;
}
