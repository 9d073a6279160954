/*
 * Keeps lists of songs that nest into a tree, where a parent list can also show the songs of the
 * lists under it. The base class logs which entries came and went, the middle class adds parent
 * links, locks and the spreading of removals and modified marks, and CArraySongList stores the
 * entries in a vector with a path index beside it that must change in step. With inheritance on,
 * an added song climbs to the ancestors as a flagged entry or a higher source count, and a removal
 * subtracts its share on the same way up. The lists of songs and counts passed upward hold no
 * references, so callers keep the songs alive until the climb is over.
 */
#include "library/song_list.h"

#include "bus/app_message_ids.h"
#include "library/drive_id.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <unordered_map>

namespace {

// A null song and a song without a path both give an empty key. The copy stays usable while the
// entries and the song's other users come and go.
std::u16string PathKey(CSongInfo* song)
{
    const char16_t* path = song ? song->GetPath() : nullptr;
    return path ? std::u16string(path) : std::u16string();
}

// The same object matches at once; two different objects match when their paths are equal. The
// caller passes the path in, so a scan over a long list builds it once.
bool SameSong(CSongEntry* entry, CSongInfo* song, const std::u16string& path)
{
    CSongInfo* other = entry ? entry->GetSong() : nullptr;
    if (!other)
        return false;
    if (other == song)
        return true;
    const char16_t* otherPath = other->GetPath();
    return otherPath && path == otherPath;
}

// Starting value for lists made later: each list copies it once in its constructor. Lists that
// already exist change through the message handled in CArraySongList::Receive.
std::atomic<bool> g_showSubListContents{false};

// Holds a reference for the length of a scope.
template <typename T>
class ScopedRef {
public:
    explicit ScopedRef(T* object) : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    ~ScopedRef()
    {
        if (m_object)
            m_object->Release();
    }
    ScopedRef(const ScopedRef&) = delete;
    ScopedRef& operator=(const ScopedRef&) = delete;

private:
    T* m_object;
};

}  // namespace

// ---- CSongList

CSongList::CSongList() = default;

// A full reset is what gives back the references that the two change logs still hold.
CSongList::~CSongList() { SetReset(true); }

void CSongList::OnEntryAdded(CSongEntry* entry)
{
    if (!entry)
        return;
    // Two references are taken: one for the entry's place in the list, given back by
    // OnEntryRemoved or RemoveAll, and one for its place in the added log.
    entry->AddRef();
    entry->AddRef();
    m_added.AddTail(entry);
    m_addedSet.insert(entry);
}

// Logs the removal and gives up the list's reference. An entry added and removed between two
// drains shows up in the removed log alone, because its place in the added log is marked stale.
void CSongList::OnEntryRemoved(CSongEntry* entry)
{
    if (!entry)
        return;
    // Taken before the releases below, so the entry outlives its removal and stays valid until the
    // removed log is drained or reset.
    entry->AddRef();
    m_removed.AddTail(entry);
    if (m_addedSet.erase(entry)) {
        // Its place in the added log is skipped when the log is next read: no search, no shift.
        ++m_addedStale[entry];
        // This is the added log's own reference. The stale pointer left in that log must not be
        // used as an object from here on.
        entry->Release();
    }
    entry->Release();
}

// Filters stale places out of the added log. With a target vector the live entries are appended to
// it and the log is left for the caller to clear; with null the log itself is rewritten.
void CSongList::DropStaleAdded(std::vector<CSongEntry*>* live)
{
    std::vector<CSongEntry*> kept;
    std::vector<CSongEntry*>& out = live ? *live : kept;
    out.reserve(out.size() + size_t(m_added.GetCount()));
    for (int i = 0, n = m_added.GetCount(); i < n; ++i) {
        auto* entry = static_cast<CSongEntry*>(m_added.GetAt(i));
        // A stale place always comes before a later logging of the same pointer, so the first ones
        // seen are the stale ones (the pointer is only compared: its reference is gone).
        if (!m_addedStale.empty())
            if (auto it = m_addedStale.find(entry); it != m_addedStale.end()) {
                // The count says how many leading places to skip. For a log of A, B, A with one
                // stale A, the first A is skipped, the count reaches 0 and is erased, and the
                // result is B, A.
                if (--it->second == 0)
                    m_addedStale.erase(it);
                continue;
            }
        out.push_back(entry);
    }
    m_addedStale.clear();
    if (live)
        return;
    // Equal sizes mean nothing was skipped, so the log needs no rewrite.
    if (int(kept.size()) == m_added.GetCount())
        return;
    m_added.RemoveAll();
    for (CSongEntry* entry : kept)
        m_added.AddTail(entry);
}

// Stale places are dropped first, so that a reader walking the returned log meets no pointer whose
// reference is gone.
CArrayContainerList* CSongList::GetAddedEntries()
{
    if (!m_addedStale.empty())
        DropStaleAdded(nullptr);
    return &m_added;
}

// Moves both logs out to the caller. Nothing is released here: the log's reference on each entry
// passes on with the pointer, and the receiver has to release it.
void CSongList::DrainChanges(std::vector<CSongEntry*>* added, std::vector<CSongEntry*>* removed)
{
    DropStaleAdded(added);
    m_added.RemoveAll();
    m_addedSet.clear();
    for (void* item = m_removed.First(); item; item = m_removed.Next())
        removed->push_back(static_cast<CSongEntry*>(item));
    m_removed.RemoveAll();
}

// Setting the flag tells readers that the single changes no longer describe the list, so both logs
// are emptied and their references released. Clearing the flag leaves the logs as they are.
void CSongList::SetReset(bool reset)
{
    m_reset.store(reset);
    if (!reset)
        return;
    m_modified.store(true);
    for (void* item = m_removed.First(); item; item = m_removed.Next())
        static_cast<CSongEntry*>(item)->Release();
    m_removed.RemoveAll();
    std::vector<CSongEntry*> live;
    // Stale places have already lost their reference, so only the live ones may be released below.
    DropStaleAdded(&live);
    for (CSongEntry* entry : live)
        entry->Release();
    m_added.RemoveAll();
    m_addedSet.clear();
}

// ---- CSubSongList

CSubSongList::CSubSongList() { m_children.SetUnique(true); }

// Leaves the parent, then cuts the children loose as roots of their own trees. The children are
// not deleted.
CSubSongList::~CSubSongList()
{
    SetParent(nullptr);
    m_children.Lock();
    // The children are copied out under the lock and relinked after it is released, because
    // SetDepth walks down and takes the locks of the lists below.
    std::vector<CSubSongList*> children;
    for (void* item = m_children.First(); item; item = m_children.Next())
        children.push_back(static_cast<CSubSongList*>(item));
    m_children.RemoveAll();
    m_childCount.store(0);
    m_children.Unlock();
    for (CSubSongList* child : children) {
        child->m_parent.store(nullptr);
        child->SetDepth(0);
    }
}

CSubSongList* CSubSongList::GetRoot()
{
    CSubSongList* list = this;
    while (CSubSongList* parent = list->m_parent.load())
        list = parent;
    return list;
}

// Locks the mutex of whichever list is the root. The root may change while this thread waits, so
// it is looked up again after locking, and a lock on a former root is given back before the next
// try.
bool CSubSongList::LockTreeMutex()
{
    for (;;) {
        CSubSongList* root = GetRoot();
        root->m_treeMutex.lock();
        if (GetRoot() == root)
            return true;
        root->m_treeMutex.unlock();
    }
}

// The root is looked up afresh, so the list must still be in the tree it was in when LockTreeMutex
// was called.
void CSubSongList::UnlockTreeMutex() { GetRoot()->m_treeMutex.unlock(); }

// Takes a snapshot, so that callers can recurse or change the tree without holding this list's
// child lock. The pointers carry no reference.
std::vector<CSubSongList*> CSubSongList::CopyChildren()
{
    std::vector<CSubSongList*> children;
    m_children.Lock();
    for (const CContainerLinked* node = m_children.GetHeadNode(); node; node = node->GetNext())
        children.push_back(static_cast<CSubSongList*>(const_cast<CContainerLinked*>(node)->GetItem()));
    m_children.Unlock();
    return children;
}

// Each list comes before its own descendants. RemoveSongs reverses this order to reach the deepest
// lists first, and SetInheritance needs it as it is.
void CSubSongList::CollectDescendants(std::vector<CSubSongList*>* out)
{
    for (CSubSongList* child : CopyChildren()) {
        out->push_back(child);
        child->CollectDescendants(out);
    }
}

bool CSubSongList::HasChild(CSubSongList* list)
{
    m_children.Lock();
    const bool found = list && m_children.Find(list) != nullptr;
    m_children.Unlock();
    return found;
}

// A list does not count as its own descendant; SetParent tests for that case separately.
bool CSubSongList::HasDescendant(CSubSongList* list)
{
    if (!list || list == this)
        return false;
    for (CSubSongList* child : CopyChildren())
        if (child == list || child->HasDescendant(list))
            return true;
    return false;
}

bool CSubSongList::IsDescendantOf(CSubSongList* list)
{
    for (CSubSongList* parent = m_parent.load(); parent; parent = parent->m_parent.load())
        if (parent == list)
            return true;
    return false;
}

CSubSongList* CSubSongList::GetChildAt(int index)
{
    m_children.Lock();
    auto* child = static_cast<CSubSongList*>(m_children.GetAt(index));
    m_children.Unlock();
    return child;
}

int CSubSongList::CountChildren()
{
    m_children.Lock();
    const int count = m_children.GetCount();
    m_children.Unlock();
    return count;
}

int CSubSongList::CountAllChildren()
{
    std::vector<CSubSongList*> all;
    CollectDescendants(&all);
    return int(all.size());
}

// Locks this list before its children and keeps every lock held, so the set of children cannot
// change under a holder. UnlockTree must be called on the same list to undo it.
void CSubSongList::LockTree()
{
    m_children.Lock();
    for (const CContainerLinked* node = m_children.GetHeadNode(); node; node = node->GetNext())
        static_cast<CSubSongList*>(const_cast<CContainerLinked*>(node)->GetItem())->LockTree();
}

void CSubSongList::UnlockTree()
{
    // The children are unlocked while this list is still locked, so the walk meets the same
    // children that LockTree locked.
    for (const CContainerLinked* node = m_children.GetHeadNode(); node; node = node->GetNext())
        static_cast<CSubSongList*>(const_cast<CContainerLinked*>(node)->GetItem())->UnlockTree();
    m_children.Unlock();
}

// Depth is stored, not computed on demand, so a move has to renumber the whole subtree: a list set
// to 2 gives its children 3 and their children 4.
void CSubSongList::SetDepth(int depth)
{
    m_depth.store(depth);
    for (CSubSongList* child : CopyChildren())
        child->SetDepth(depth + 1);
}

// Changes the child's side of the link alone; AddChild and RemoveChild keep the parent's side.
// CArraySongList extends this step to move song counts between the old and the new parent.
void CSubSongList::SetParentLink(CSubSongList* parent)
{
    if (parent == this)
        return;
    m_parent.store(parent);
}

// Links both sides but does not touch the depth, which SetParent sets afterwards. A child that is
// already present is not counted, linked or announced again.
void CSubSongList::AddChild(CSubSongList* child)
{
    if (!child || child == this)
        return;
    m_children.Lock();
    bool added = false;
    if (!m_children.Find(child)) {
        m_children.AddTail(child);
        m_childCount.fetch_add(1);
        added = true;
    }
    m_children.Unlock();
    if (added) {
        // Done outside the child lock, since linking can climb through the ancestors to add the
        // child's songs.
        child->SetParentLink(this);
        PostAppMessage(kSubSongListAdded, reinterpret_cast<intptr_t>(child), this);
    }
    MarkUp();
}

void CSubSongList::RemoveChild(CSubSongList* child)
{
    if (!child || child == this)
        return;
    m_children.Lock();
    if (m_children.Find(child)) {
        m_children.Remove(child);
        m_childCount.fetch_sub(1);
    }
    m_children.Unlock();
    // Cleared even when the child was not found. The override still needs the old link at this
    // moment to subtract the songs from the parent.
    child->SetParentLink(nullptr);
    MarkUp();
    SendAppMessage(kSubSongListRemoved, reinterpret_cast<intptr_t>(child), this);
}

bool CSubSongList::SetParent(CSubSongList* parent)
{
    // Moving a list under itself or under one of its descendants would close a loop, and the walks
    // up and down the tree would never end.
    if (parent == this || (parent && HasDescendant(parent)))
        return false;
    // Both trees are locked while the list moves, so that no holder of either tree's lock sees a
    // half-moved list; the two locks are taken in address order.
    CSubSongList* oldRoot = GetRoot();
    // Without a new parent both roots are the same, so just one mutex is taken and released below.
    CSubSongList* newRoot = parent ? parent->GetRoot() : oldRoot;
    CSubSongList* first = std::min(oldRoot, newRoot);
    CSubSongList* second = std::max(oldRoot, newRoot);
    first->m_treeMutex.lock();
    if (second != first)
        second->m_treeMutex.lock();
    // The old link goes before the new one is made, so the old ancestors lose the list's songs
    // before the new ones gain them. Setting the same parent again moves the list to the end of
    // its children.
    if (CSubSongList* old = m_parent.load())
        old->RemoveChild(this);
    if (parent)
        parent->AddChild(this);
    SetDepth(parent ? parent->GetDepth() + 1 : 0);
    if (second != first)
        second->m_treeMutex.unlock();
    first->m_treeMutex.unlock();
    return true;
}

// Passes a refresh up one level at a time: a list that is named in the value posts the same
// message naming its parent, until a list without a parent is reached.
bool CSubSongList::Receive(int message, intptr_t value, void* sender)
{
    if (message != kRefreshSongListContents)
        return false;
    if (value == reinterpret_cast<intptr_t>(this) && sender)
        if (CSubSongList* parent = m_parent.load())
            PostAppMessage(kRefreshSongListContents, reinterpret_cast<intptr_t>(parent), this);
    return true;
}

// Marks this list and its ancestors, because a parent may show what its sub-lists hold.
void CSubSongList::MarkUp()
{
    for (CSubSongList* list = this; list; list = list->m_parent.load())
        list->SetModified();
}

void CSubSongList::MarkDown()
{
    SetModified();
    for (CSubSongList* child : CopyChildren())
        child->MarkDown();
}

// Takes the song from this list and, if asked, from the descendants that hold it. The Do methods
// change one list's entries; marking the ancestors is left to this level.
void CSubSongList::RemoveSong(CSongInfo* song, bool propagate)
{
    DoRemoveSong(song, propagate);
    if (propagate) {
        std::vector<CSubSongList*> all;
        CollectDescendants(&all);
        for (CSubSongList* list : all)
            if (list->ContainsSong(song))
                list->DoRemoveSong(song, true);
    }
    MarkUp();
}

void CSubSongList::RemoveSongs(CContainerList* songs, bool propagate)
{
    if (!songs)
        return;
    // The deepest lists lose the songs first, this list last: each removal takes from the lists above
    // it only what its entry still counts, so a share counted once is taken off once, and a list
    // above keeps what it holds itself or through other sub-lists.
    std::vector<CSubSongList*> all;
    CollectDescendants(&all);
    std::reverse(all.begin(), all.end());
    for (CSubSongList* list : all) {
        // Each list gets only the songs it holds, so lists that hold none of them are not touched
        // or marked.
        CContainerList subset;
        songs->Lock();
        for (const CContainerLinked* node = songs->GetHeadNode(); node; node = node->GetNext()) {
            auto* song = static_cast<CSongInfo*>(const_cast<CContainerLinked*>(node)->GetItem());
            if (list->ContainsSong(song))
                subset.AddTail(song);
        }
        songs->Unlock();
        if (subset.GetCount() > 0)
            list->DoRemoveSongs(&subset, propagate);
    }
    DoRemoveSongs(songs, propagate);
    MarkUp();
}

void CSubSongList::RemoveEntry(CSongEntry* entry, bool propagate)
{
    if (!entry)
        return;
    // Removing the entry may drop the last use of its song, so the song is held until the work
    // here is done.
    ScopedRef<CSongInfo> hold(entry->GetSong());
    DoRemoveEntry(entry, propagate);
    if (CSubSongList* parent = m_parent.load())
        parent->MarkUp();
}

void CSubSongList::RemoveEntries(CContainerList* entries, bool propagate)
{
    if (!entries)
        return;
    // The songs are noted and held before any entry goes, because the descendants are searched by
    // song after the entries have been removed.
    std::vector<CSongInfo*> songs;
    entries->Lock();
    for (const CContainerLinked* node = entries->GetHeadNode(); node; node = node->GetNext()) {
        auto* entry = static_cast<CSongEntry*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (CSongInfo* song = entry->GetSong()) {
            song->AddRef();
            songs.push_back(song);
        }
    }
    entries->Unlock();
    DoRemoveEntries(entries, propagate);
    std::vector<CSubSongList*> all;
    CollectDescendants(&all);
    for (CSongInfo* song : songs) {
        for (CSubSongList* list : all)
            if (list->ContainsSong(song))
                list->DoRemoveSong(song, propagate);
    }
    if (m_parent.load())
        MarkUp();
    for (CSongInfo* song : songs)
        song->Release();
}

bool CSubSongList::AddSong(CSongInfo* song, bool propagate)
{
    if (!DoAddSong(song, propagate))
        return false;
    MarkUp();
    return true;
}

// ---- CArraySongList

void CArraySongList::SetShowSubListContents(bool show) { g_showSubListContents.store(show); }
bool CArraySongList::IsShowingSubListContents() { return g_showSubListContents.load(); }

// The vector starts with room for 1000 entries, the same size that RemoveAll returns to.
CArraySongList::CArraySongList() : m_inherit(g_showSubListContents.load())
{
    m_entries.reserve(1000);
    RegisterForAppMessage(kParentCratesShowSubcrateContentsChanged, this);
}

CArraySongList::~CArraySongList()
{
    // Unregistering comes first, so that no inheritance message is delivered to a list being taken
    // apart.
    UnregisterFromAppMessage(kParentCratesShowSubcrateContentsChanged, this);
    // Leave the tree first, so that the parent's inherited counts lose this list's songs.
    SetParent(nullptr);
    RemoveAll();
}

CArraySongList* CArraySongList::ArrayParent() { return dynamic_cast<CArraySongList*>(GetParent()); }

// A cursor outside the entries gives null, which is what ends a First and Next loop. Removing
// entries does not move the cursor.
CSongInfo* CArraySongList::Current()
{
    if (m_cursor < 0 || m_cursor >= int(m_entries.size()))
        return nullptr;
    return m_entries[size_t(m_cursor)]->GetSong();
}

CSongInfo* CArraySongList::First()
{
    m_cursor = 0;
    return Current();
}

CSongInfo* CArraySongList::Next()
{
    ++m_cursor;
    return Current();
}

CSongInfo* CArraySongList::Previous()
{
    --m_cursor;
    return Current();
}

CSongInfo* CArraySongList::Last()
{
    m_cursor = m_entries.empty() ? 0 : int(m_entries.size()) - 1;
    return Current();
}

CSongInfo* CArraySongList::Seek(int index)
{
    m_cursor = index <= 0 ? int(m_entries.size()) : index;
    return Current();
}

// The index stores no path of its own: a slot's key is read from its entry's song. A slot must
// therefore never outlive the entry it points to.
const char16_t* CArraySongList::SlotPath(const IndexSlot& slot)
{
    return CSongInfo::GetFullPath(slot.entry->GetSong());
}

CArraySongList::IndexSlot* CArraySongList::FindSlot(CSongInfo* song)
{
    return song ? m_index.Find(song->GetPath()) : nullptr;
}

bool CArraySongList::ContainsSong(CSongInfo* song) { return FindSlot(song) != nullptr; }

// Counts the entries in this list that share the song's path, which is not the source count that
// an entry keeps for its sub-lists.
int CArraySongList::GetSongCount(CSongInfo* song)
{
    IndexSlot* slot = FindSlot(song);
    return slot ? slot->count : 0;
}

CSongEntry* CArraySongList::FindEntry(CSongInfo* song)
{
    IndexSlot* slot = FindSlot(song);
    return slot ? slot->entry : nullptr;
}

// With duplicates allowed this looks for the very pointer. Otherwise any entry whose song path is
// in the index will do, except that an inherited entry is answered with false.
bool CArraySongList::ContainsEntry(CSongEntry* entry)
{
    if (!entry)
        return false;
    if (m_allowDuplicates)
        return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
    if (entry->GetListFlag())
        return false;
    return FindSlot(entry->GetSong()) != nullptr;
}

// A missing entry gives 0, the same as the first place, so callers ask ContainsEntry first.
int CArraySongList::IndexOf(CSongEntry* entry)
{
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    return it == m_entries.end() || !entry ? 0 : int(it - m_entries.begin());
}

bool CArraySongList::ReserveCapacity(int extra)
{
    const size_t needed = m_entries.size() + size_t(std::max(extra, 0));
    // At least doubling: a list filled a step at a time (a smart crate's refill reserves each step)
    // then copies its entries about log2(n) times instead of once a step.
    if (m_entries.capacity() < needed)
        m_entries.reserve(std::max(((needed + 999) / 1000) * 1000, m_entries.capacity() * 2));
    return true;
}

CSongEntry* CArraySongList::MakeEntry(CSongInfo* song, int position, bool inherited)
{
    auto* entry = new CSongEntry;
    entry->SetSong(song);
    entry->SetPosition(position);
    entry->SetListFlag(inherited);
    return entry;
}

// A path has one slot, which points to the first entry added for it; further entries of that path
// only raise the slot's count.
void CArraySongList::IndexAdd(CSongEntry* entry)
{
    const char16_t* path = CSongInfo::GetFullPath(entry->GetSong());
    const size_t hash = m_index.Hash(path);
    if (IndexSlot* slot = m_index.Find(path, hash))
        ++slot->count;
    else
        m_index.Insert(hash, IndexSlot{entry, 1});
}

// Takes one entry off its slot's count. For entries A and A2 of one path the slot is A with count
// 2; removing A leaves count 1 and the slot must switch to A2, found by a scan.
void CArraySongList::IndexRemove(CSongEntry* entry)
{
    const char16_t* path = CSongInfo::GetFullPath(entry->GetSong());
    const size_t hash = m_index.Hash(path);
    // The slot that gives this very entry (also when the song's path changed since it was added),
    // else the slot of its path.
    IndexSlot* slot = m_index.FindIf(hash, [entry](const IndexSlot& s) { return s.entry == entry; });
    if (!slot)
        slot = m_index.Find(path, hash);
    if (!slot)
        return;
    if (--slot->count <= 0) {
        m_index.Erase(hash, [slot](const IndexSlot& s) { return &s == slot; });
        return;
    }
    if (slot->entry != entry)
        return;
    // Another entry of the path stays: it becomes the one the index gives.
    const std::u16string key = PathKey(entry->GetSong());
    for (CSongEntry* other : m_entries)
        if (other && other != entry && SameSong(other, entry->GetSong(), key)) {
            slot->entry = other;
            return;
        }
    m_index.Erase(hash, [slot](const IndexSlot& s) { return &s == slot; });
}

// Takes an entry out but leaves a null hole, so other places keep their index during a batch. The
// caller must close the hole by Squeeze, erase or compaction before anything walks the entries
// without a null test.
void CArraySongList::DropAt(size_t i)
{
    CSongEntry* entry = m_entries[i];
    // The index needs the entry and its song, so it is updated before OnEntryRemoved gives up the
    // list's reference.
    IndexRemove(entry);
    m_entries[i] = nullptr;
    OnEntryRemoved(entry);
}

void CArraySongList::Squeeze()
{
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), nullptr), m_entries.end());
}

void CArraySongList::RenumberAll()
{
    int n = 0;
    for (CSongEntry* entry : m_entries)
        entry->SetPosition(++n);
}

// Numbers the list's own entries first and the inherited ones after them, without moving any: own,
// inherited, own get positions 1, 3, 2.
void CArraySongList::RenumberOwnFirst()
{
    int n = 0;
    for (CSongEntry* entry : m_entries)
        if (!entry->GetListFlag())
            entry->SetPosition(++n);
    for (CSongEntry* entry : m_entries)
        if (entry->GetListFlag())
            entry->SetPosition(++n);
    m_renumberPending = false;
}

// Adding inherited songs only sets the pending flag, so a long run of additions costs one
// renumbering when the positions are wanted.
void CArraySongList::Renumber()
{
    if (m_renumberPending)
        RenumberOwnFirst();
}

// Adds a song as the list's own or on behalf of a sub-list. With inheritance on, the ancestors are
// told first, and a song already present gets a higher source count instead of a second entry.
bool CArraySongList::InternalAdd(CSongInfo* song, bool inherited)
{
    if (m_inherit) {
        IndexSlot* slot = FindSlot(song);
        // A song the list already holds as its own stays as it is, and its ancestors' counts too
        // (counting it again would leave them one too high when it is removed).
        if (!inherited && !m_allowDuplicates && slot && !slot->entry->GetListFlag())
            return false;
        m_renumberPending = true;
        if (CArraySongList* parent = ArrayParent())
            parent->InternalAdd(song, true);
        if (slot) {
            CSongEntry* entry = slot->entry;
            // An entry shown for a sub-list becomes the list's own. If it had count 1 from one
            // child, it now has 2, and it stays when that child later loses the song.
            if (!inherited && entry->GetListFlag())
                entry->SetListFlag(false);
            entry->SetSourceCount(entry->GetSourceCount() + 1);
            SetModified();
            return true;
        }
    }
    SetModified();
    ReserveCapacity(1);
    CSongEntry* entry = MakeEntry(song, int(m_entries.size()) + 1, inherited);
    m_entries.push_back(entry);
    IndexAdd(entry);
    OnEntryAdded(entry);
    return true;
}

bool CArraySongList::DoAddSong(CSongInfo* song, bool)
{
    if (!song)
        return false;
    // With inheritance on this test is left to InternalAdd, because a song that is present only as
    // inherited must still be accepted as the list's own.
    if (!m_allowDuplicates && !m_inherit && ContainsSong(song))
        return false;
    return InternalAdd(song, false);
}

bool CArraySongList::InsertSongAt(CSongInfo* song, int index, bool)
{
    // An index equal to the size is allowed and appends.
    if (!song || index < 0 || index > int(m_entries.size()))
        return false;
    ReserveCapacity(1);
    CSongEntry* entry = MakeEntry(song, index + 1, false);
    m_entries.insert(m_entries.begin() + index, entry);
    IndexAdd(entry);
    RenumberAll();
    OnEntryAdded(entry);
    SetModified();
    return true;
}

// An entry that is not in the list sends the song to the front.
bool CArraySongList::InsertSongBefore(CSongInfo* song, CSongEntry* entry)
{
    return InsertSongAt(song, ContainsEntry(entry) ? IndexOf(entry) : 0, true);
}

// Places an entry right after another one, or at the front when that one is not in the list.
// Inherited entries cannot be moved.
bool CArraySongList::MoveEntry(CSongEntry* entry, CSongEntry* after)
{
    if (!entry || entry == after || !entry->GetSong())
        return false;
    if (ContainsSong(entry->GetSong())) {
        auto it = std::find(m_entries.begin(), m_entries.end(), entry);
        if (it == m_entries.end() || entry->GetListFlag())
            return false;
        const int i = int(it - m_entries.begin());
        const int a = ContainsEntry(after) ? IndexOf(after) : -1;
        m_entries.erase(m_entries.begin() + i);
        // After the erase, the entry that was at a (> i) sits at a - 1.
        const int insertAt = a > i ? a : a + 1;
        m_entries.insert(m_entries.begin() + insertAt, entry);
    } else {
        // A fresh entry made by the caller for this song: the list takes it over.
        ReserveCapacity(1);
        const int a = ContainsEntry(after) ? IndexOf(after) : -1;
        m_entries.insert(m_entries.begin() + (a + 1), entry);
        IndexAdd(entry);
        OnEntryAdded(entry);
    }
    RenumberOwnFirst();
    SetModified();
    return true;
}

void CArraySongList::RemoveSong(CSongInfo* song, bool propagate)
{
    // The share to subtract is worked out before the removal, since the entry that holds the count
    // is gone afterwards.
    CountList removed;
    if (m_inherit && ArrayParent())
        if (IndexSlot* slot = FindSlot(song)) {
            const CSongEntry* entry = slot->entry;
            // If the sub-lists lose the song too, the ancestors lose the whole count; otherwise
            // only this list's own share. An own entry that two children also supply has count 3,
            // so the ancestors lose 3 or 1.
            const int count = propagate ? entry->GetSourceCount() : (entry->GetListFlag() ? 0 : 1);
            if (count > 0)
                removed.emplace_back(song, count);
        }
    // The song stays alive through the parent's subtraction even when this list held its last use.
    ScopedRef<CSongInfo> hold(song);
    CSubSongList::RemoveSong(song, propagate);
    if (!removed.empty())
        if (CArraySongList* parent = ArrayParent())
            parent->SubtractInheritedCounts(removed);
}

// Drops all entries of the song's path and closes the gaps in the same pass.
void CArraySongList::DoRemoveSong(CSongInfo* song, bool)
{
    if (!song || !ContainsSong(song))
        return;
    ScopedRef<CSongInfo> hold(song);
    SetModified();
    const std::u16string path = PathKey(song);
    size_t out = 0;
    int dropped = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        CSongEntry* entry = m_entries[i];
        if (SameSong(entry, song, path)) {
            DropAt(i);
            ++dropped;
            continue;
        }
        // Later entries move up by the number dropped so far. Removing X from X1, Y2, X3, Z4 turns
        // Y's position into 2 - 1 = 1 and Z's into 4 - 2 = 2.
        if (dropped)
            entry->SetPosition(entry->GetPosition() - dropped);
        m_entries[out++] = entry;
    }
    m_entries.resize(out);
}

// Removes this very entry, found by pointer; other entries of the same song stay.
void CArraySongList::DoRemoveEntry(CSongEntry* entry, bool)
{
    if (!entry)
        return;
    auto it = std::find(m_entries.begin(), m_entries.end(), entry);
    if (it == m_entries.end())
        return;
    ScopedRef<CSongInfo> hold(entry->GetSong());
    const size_t i = size_t(it - m_entries.begin());
    DropAt(i);
    m_entries.erase(m_entries.begin() + long(i));
    for (size_t k = i; k < m_entries.size(); ++k)
        m_entries[k]->SetPosition(m_entries[k]->GetPosition() - 1);
    SetModified();
}

void CArraySongList::DoRemoveSongs(CContainerList* songs, bool)
{
    if (!songs)
        return;
    CountList removed;
    std::vector<CSongInfo*> held;
    // The removed entries leave holes that go in one squeeze at the end. A few songs are looked for
    // one by one; for many (a drive's, from the whole library's list) each entry's place is found
    // once, so the removal stays one pass.
    constexpr int kLookUpOneByOne = 32;
    std::unordered_map<CSongEntry*, size_t> places;
    songs->Lock();
    // With 32 songs or fewer the map stays empty, and the loop below takes that as the sign to
    // search the vector for each song. The noted places stay right because DropAt leaves holes and
    // shifts nothing.
    if (songs->GetCount() > kLookUpOneByOne) {
        places.reserve(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i)
            places.emplace(m_entries[i], i);
    }
    for (const CContainerLinked* node = songs->GetHeadNode(); node; node = node->GetNext()) {
        auto* song = static_cast<CSongInfo*>(const_cast<CContainerLinked*>(node)->GetItem());
        IndexSlot* slot = FindSlot(song);
        if (!slot)
            continue;
        // The entry may be the song's last user, and both the lookups and the count list still
        // need the song until the ancestors are done.
        song->AddRef();
        held.push_back(song);
        CSongEntry* entry = slot->entry;
        if (entry == nullptr)
            continue;
        size_t at = m_entries.size();
        if (places.empty()) {
            at = size_t(std::find(m_entries.begin(), m_entries.end(), entry) - m_entries.begin());
        } else if (auto place = places.find(entry); place != places.end() && m_entries[place->second] == entry) {
            at = place->second;
        }
        if (at == m_entries.size())
            continue;
        // The count is read while the entry is still in place; it covers this list and the
        // sub-lists that supplied the song.
        removed.emplace_back(song, entry->GetSourceCount());
        DropAt(at);
    }
    songs->Unlock();
    // The holes must go before RenumberOwnFirst, which calls into each entry without a null test.
    Squeeze();
    SetModified();
    RenumberOwnFirst();
    // The ancestors lose what the removed entries counted, while parent lists show their
    // sub-lists' songs (otherwise their entries are their own and stay).
    if (m_inherit)
        if (CArraySongList* parent = ArrayParent())
            parent->SubtractInheritedCounts(removed);
    for (CSongInfo* song : held)
        song->Release();
}

// A given entry stands for its song: the entry removed is the one this list's index gives for that
// path. Copies handed out by GetEntries therefore work here as well.
void CArraySongList::DoRemoveEntries(CContainerList* entries, bool)
{
    if (!entries)
        return;
    std::vector<CSongInfo*> held;
    entries->Lock();
    for (const CContainerLinked* node = entries->GetHeadNode(); node; node = node->GetNext()) {
        auto* given = static_cast<CSongEntry*>(const_cast<CContainerLinked*>(node)->GetItem());
        CSongInfo* song = given ? given->GetSong() : nullptr;
        IndexSlot* slot = FindSlot(song);
        if (!slot)
            continue;
        song->AddRef();
        held.push_back(song);
        auto it = std::find(m_entries.begin(), m_entries.end(), slot->entry);
        if (it != m_entries.end()) {
            DropAt(size_t(it - m_entries.begin()));
            Squeeze();
        }
    }
    entries->Unlock();
    SetModified();
    RenumberOwnFirst();
    for (CSongInfo* song : held)
        song->Release();
}

// Inherited entries are included, so the counts describe the whole subtree as this list shows it.
// This is what a parent gains or loses when the list moves.
CArraySongList::CountList CArraySongList::OwnCounts()
{
    CountList counts;
    counts.reserve(m_entries.size());
    for (CSongEntry* entry : m_entries)
        counts.emplace_back(entry->GetSong(), entry->GetSourceCount());
    return counts;
}

// Hands the same counts to the ancestors first, then applies them here. A song already present
// gains the count; a new one gets an entry flagged as inherited.
void CArraySongList::AddInheritedCounts(const CountList& counts)
{
    if (m_inherit)
        if (CArraySongList* parent = ArrayParent())
            parent->AddInheritedCounts(counts);
    for (const auto& [song, count] : counts) {
        if (IndexSlot* slot = FindSlot(song)) {
            slot->entry->SetSourceCount(slot->entry->GetSourceCount() + count);
            continue;
        }
        SetModified();
        ReserveCapacity(1);
        CSongEntry* entry = MakeEntry(song, int(m_entries.size()) + 1, true);
        entry->SetSourceCount(count);
        m_entries.push_back(entry);
        IndexAdd(entry);
        OnEntryAdded(entry);
    }
    m_renumberPending = true;
}

// The mirror of AddInheritedCounts, climbing in the same way. An inherited entry with count 3
// stays at 1 after losing 2, and goes when it loses all 3.
void CArraySongList::SubtractInheritedCounts(const CountList& counts)
{
    if (m_inherit)
        if (CArraySongList* parent = ArrayParent())
            parent->SubtractInheritedCounts(counts);
    bool dropped = false;
    for (const auto& [song, count] : counts) {
        IndexSlot* slot = FindSlot(song);
        if (!slot)
            continue;
        CSongEntry* entry = slot->entry;
        entry->SetSourceCount(entry->GetSourceCount() - count);
        // Only an entry shown for sub-lists goes; the list's own entry stays.
        if (entry->GetSourceCount() >= 1 || !entry->GetListFlag())
            continue;
        auto it = std::find(m_entries.begin(), m_entries.end(), entry);
        if (it != m_entries.end()) {
            DropAt(size_t(it - m_entries.begin()));
            dropped = true;
        }
    }
    if (dropped) {
        Squeeze();
        SetModified();
    }
    RenumberOwnFirst();
}

// Moves the subtree's songs along with the link: they are subtracted while the link still leads to
// the old parent, and added once it leads to the new one.
void CArraySongList::SetParentLink(CSubSongList* parent)
{
    if (parent == this)
        return;
    if (m_inherit)
        if (CArraySongList* old = ArrayParent())
            old->SubtractInheritedCounts(OwnCounts());
    CSubSongList::SetParentLink(parent);
    if (m_inherit)
        if (CArraySongList* added = ArrayParent())
            added->AddInheritedCounts(OwnCounts());
}

// Switches between showing the sub-lists' songs and showing only the list's own. Nothing is
// rebuilt when the setting is unchanged or the list has no children.
void CArraySongList::SetInheritance(bool on)
{
    Lock();
    const bool was = m_inherit;
    m_inherit = on;
    if (was != on && CountChildren() > 0) {
        if (!on) {
            bool dropped = false;
            for (size_t i = 0; i < m_entries.size(); ++i) {
                if (m_entries[i]->GetListFlag()) {
                    DropAt(i);
                    dropped = true;
                } else {
                    // Without inheritance an own entry counts for itself alone, so the shares of
                    // the sub-lists are taken off.
                    m_entries[i]->SetSourceCount(1);
                }
            }
            if (dropped) {
                Squeeze();
                SetModified();
            }
            RenumberOwnFirst();
        } else if (!GetParent()) {
            // The root gathers the whole subtree bottom-up: each list adds its own songs (and,
            // through the climb, those of its children) to its ancestors.
            std::vector<CSubSongList*> all;
            CollectDescendants(&all);
            for (CSubSongList* list : all)
                if (auto* array = dynamic_cast<CArraySongList*>(list)) {
                    // Set here so that the list's own message, if it comes later, finds nothing to
                    // change. Parents come before children in this order, so a climb from a child
                    // finds its ancestors already switched on.
                    array->m_inherit = true;
                    if (CArraySongList* parent = array->ArrayParent()) {
                        CountList own;
                        for (CSongEntry* entry : array->m_entries)
                            if (!entry->GetListFlag())
                                own.emplace_back(entry->GetSong(), 1);
                        parent->AddInheritedCounts(own);
                    }
                }
            RenumberOwnFirst();
        }
    }
    Unlock();
}

bool CArraySongList::Receive(int message, intptr_t value, void* sender)
{
    if (message == kParentCratesShowSubcrateContentsChanged) {
        SetInheritance(value != 0);
        return true;
    }
    return CSubSongList::Receive(message, value, sender);
}

void CArraySongList::RemoveDriveSongs(int driveId)
{
    Lock();
    CSongInfo* song = First();
    while (song) {
        if (SameDrive(song->GetDriveId(), driveId)) {
            RemoveSong(song, false);
            // The entry after the removed one has slid into the cursor's place, so stepping on
            // with Next would skip it.
            song = Current();
        } else {
            song = Next();
        }
    }
    Unlock();
}

// Puts the new song where the old one was: O in A, O, B becomes A, O, B, N, then A, O, N, B, then
// A, N, B. The sub-lists go first, and the result speaks for this list alone.
bool CArraySongList::ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong)
{
    for (CSubSongList* child : CopyChildren())
        child->ReplaceSong(oldSong, newSong);
    CSongEntry* entry = FindEntry(oldSong);
    // If the new song cannot be added, the old one stays in this list.
    if (!entry || !AddSong(newSong, true))
        return false;
    CSongEntry* added = FindEntry(newSong);
    if (!added)
        return false;
    MoveEntry(added, entry);
    RemoveSong(oldSong, true);
    return true;
}

void CArraySongList::Reverse()
{
    SetModified();
    std::reverse(m_entries.begin(), m_entries.end());
    RenumberAll();
}

// Empties the list without logging each entry: the list's references are released directly, and
// SetReset releases those of the logs and tells readers to start afresh.
void CArraySongList::RemoveAll()
{
    Lock();
    for (CSongEntry* entry : m_entries)
        entry->Release();
    m_entries.clear();
    // Clearing a vector keeps its memory, so a list that grew large swaps in a fresh one with the
    // starting capacity.
    if (m_entries.capacity() != 1000) {
        std::vector<CSongEntry*> fresh;
        fresh.reserve(1000);
        m_entries.swap(fresh);
    }
    m_cursor = 0;
    m_index.Clear();
    SetReset(true);
    Unlock();
}

void CArraySongList::RemoveLastSong(CSongInfo* song)
{
    const std::u16string path = PathKey(song);
    // Walks from the end so that only the last entry of the song goes. The decrement inside the
    // test lets an unsigned index stop after 0 without wrapping into the loop body.
    for (size_t i = m_entries.size(); i-- > 0;) {
        if (!SameSong(m_entries[i], song, path))
            continue;
        DropAt(i);
        m_entries.erase(m_entries.begin() + long(i));
        for (size_t k = i; k < m_entries.size(); ++k)
            m_entries[k]->SetPosition(m_entries[k]->GetPosition() - 1);
        SetModified();
        return;
    }
}

// Gives the caller a new array of copies, this list's entries first and then those of the
// sub-lists when inheritance is on. An empty result is null with count 0; otherwise the array and
// its copies go back through FreeEntries.
CSongEntry** CArraySongList::GetEntries(int* count)
{
    std::vector<CSongEntry*> collected;
    // The views point into the songs' own path strings, so no path is copied; they are used only
    // within this call.
    std::unordered_set<std::u16string_view> seen;
    auto collect = [&](CArraySongList* list) {
        for (CSongEntry* entry : list->m_entries) {
            const char16_t* path = CSongInfo::GetFullPath(entry->GetSong());
            // This list's duplicate setting also rules the sub-lists' entries. Entries without a
            // path share one key, so without duplicates just the first of them is kept.
            if (!m_allowDuplicates && !seen.insert(path ? path : u"").second)
                continue;
            collected.push_back(entry);
        }
    };
    collect(this);
    const size_t own = collected.size();
    if (m_inherit) {
        std::vector<CSubSongList*> all;
        CollectDescendants(&all);
        for (CSubSongList* list : all)
            if (auto* array = dynamic_cast<CArraySongList*>(list))
                collect(array);
    }
    if (count)
        *count = int(collected.size());
    if (collected.empty())
        return nullptr;
    auto** result = new CSongEntry*[collected.size()];
    for (size_t i = 0; i < collected.size(); ++i) {
        auto* copy = new CSongEntry;
        copy->SetSong(collected[i]->GetSong());
        copy->SetKey(collected[i]->GetKey());
        copy->SetPosition(int(i) + 1);
        // Copies from this index on were collected from sub-lists and are flagged as such.
        copy->SetListFlag(i >= own);
        result[i] = copy;
    }
    return result;
}

// The count must be the one GetEntries gave with this array. The copies are deleted outright, so
// they must not have been handed to a list or released elsewhere.
void CArraySongList::FreeEntries(CSongEntry** entries, int count)
{
    if (!entries)
        return;
    for (int i = 0; i < count; ++i)
        delete entries[i];
    delete[] entries;
}
