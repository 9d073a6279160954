#pragma once
// The lists of songs: CSongList (the interface every list answers, with a change log that one
// observer drains: entries added and removed since it last looked, and a reset flag), CSubSongList (a
// list in a tree of lists: parent, children, depth; public edits carry a propagate flag, set for user
// edits, that carries them to the sub-lists) and CArraySongList (the concrete list: entries in display
// order, an index by path with a count per path, numbering, the songs its sub-lists hold shown as
// inherited entries while parent lists show their sub-lists' contents, and one lock for a whole tree).
//
// Thread: a tree of array lists is locked as one: Lock() on any member takes the tree's lock (held
// at its root; recursive, so a holder may call operations that lock again). Storage operations do
// not lock: callers hold Lock() across a read or an edit, and the observer holds it while it drains
// the change log. Tree operations take only the child-list locks of the lists they walk. A list is
// not moved to another parent while its own thread holds its Lock().

#include "bus/message_dispatcher.h"
#include "foundation/array_container_list.h"
#include "foundation/container_list.h"
#include "library/path_index.h"

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CSongEntry;
class CSongInfo;

class CSongList {
public:
    CSongList();
    // SetReset(true), then frees both change logs.
    virtual ~CSongList();
    CSongList(const CSongList&) = delete;
    CSongList& operator=(const CSongList&) = delete;

    // Iteration: the song at the cursor, or null outside the list.
    virtual CSongInfo* First() = 0;
    virtual CSongInfo* Next() = 0;
    virtual CSongInfo* Seek(int index) = 0;
    virtual int GetCount() = 0;
    // Edits; `propagate` carries a user edit to the sub-lists and to the files of lists that save
    // themselves.
    virtual void RemoveSong(CSongInfo* song, bool propagate) = 0;
    // `songs` and `entries` are lists of CSongInfo* and CSongEntry*.
    virtual void RemoveSongs(CContainerList* songs, bool propagate) = 0;
    virtual void RemoveEntry(CSongEntry* entry, bool propagate) = 0;
    virtual void RemoveEntries(CContainerList* entries, bool propagate) = 0;
    virtual bool AddSong(CSongInfo* song, bool propagate) = 0;
    virtual bool MoveEntry(CSongEntry* entry, CSongEntry* after) = 0;
    virtual bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) = 0;
    virtual bool ContainsEntry(CSongEntry* entry) = 0;
    virtual bool ContainsSong(CSongInfo* song) = 0;
    virtual int GetSongCount(CSongInfo* song) = 0;
    virtual CSongEntry* FindEntry(CSongInfo* song) = 0;
    virtual void Reverse() {}
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
    virtual bool IsLocked() = 0;
    virtual bool IsModified() { return m_modified.load(); }
    virtual void ClearModified() { m_modified.store(false); }
    virtual void RequestSave() {}
    virtual void Renumber() {}

    // The change log. Each logged entry holds one reference; the observer (with the list locked)
    // releases what it takes and empties the logs.
    virtual CArrayContainerList* GetAddedEntries();
    virtual CArrayContainerList* GetRemovedEntries() { return &m_removed; }
    // Takes two references (the list's and the log's) and logs the entry as added.
    virtual void OnEntryAdded(CSongEntry* entry);
    // Logs the entry as removed: the list's reference moves into the removed log; an entry still in
    // the added log leaves it (and its log reference is released).
    virtual void OnEntryRemoved(CSongEntry* entry);

    // The observer's drain (with the list locked): moves every logged entry, with its log reference,
    // to the caller in logging order and empties both logs. Draining the logs by hand would leave
    // the added set behind, and a later removal would release an entry once too often.
    void DrainChanges(std::vector<CSongEntry*>* added, std::vector<CSongEntry*>* removed);
    // The observer's rebuild after a reset (with the list locked): the entries the list holds now, in
    // its order, each the very entry a later change log names (no reference is taken).
    virtual void CollectEntries(std::vector<CSongEntry*>* entries) = 0;
    // Set: the observer rebuilds from scratch; both logs are emptied and the list marked modified.
    void SetReset(bool reset);
    bool IsReset() const { return m_reset.load(); }
    void SetModified() { m_modified.store(true); }

private:
    std::atomic<bool> m_modified{false};
    std::atomic<bool> m_reset{false};
    CArrayContainerList m_added{100};
    CArrayContainerList m_removed{100};
    // Which entries are in the added log, so that a removal finds them without a search.
    std::unordered_set<CSongEntry*> m_addedSet;
    // Places in the added log of entries removed since (per pointer, how many of its first places);
    // they hold no reference and are dropped when the log is read.
    std::unordered_map<CSongEntry*, int> m_addedStale;
    // Drops the stale places: into `live` (appended, in logging order; the log is left as it is)
    // or, for null, out of the log itself.
    void DropStaleAdded(std::vector<CSongEntry*>* live);
};

class CSubSongList : public CSongList, public CMessageReceiver {
public:
    CSubSongList();
    ~CSubSongList() override;

    // The public edits: each does the storage work (Do...) and carries it through the tree.
    void RemoveSong(CSongInfo* song, bool propagate) override;
    void RemoveSongs(CContainerList* songs, bool propagate) override;
    void RemoveEntry(CSongEntry* entry, bool propagate) override;
    void RemoveEntries(CContainerList* entries, bool propagate) override;
    bool AddSong(CSongInfo* song, bool propagate) override;

    virtual void DoRemoveSong(CSongInfo* song, bool propagate) = 0;
    virtual void DoRemoveSongs(CContainerList* songs, bool propagate) = 0;
    virtual void DoRemoveEntry(CSongEntry* entry, bool propagate) = 0;
    virtual void DoRemoveEntries(CContainerList* entries, bool propagate) = 0;
    virtual bool DoAddSong(CSongInfo* song, bool propagate) = 0;
    virtual bool InsertSongAt(CSongInfo* song, int index, bool propagate) = 0;

    virtual bool HasChild(CSubSongList* list);
    // Refused (false) when `parent` is this list or one of its descendants.
    virtual bool SetParent(CSubSongList* parent);
    // Answers kRefreshSongListContents by passing it to the parent.
    bool Receive(int message, intptr_t value, void* sender) override;
    virtual int GetDepth() { return m_depth.load(); }
    // Sets the depth, and the children's depth + 1, recursively.
    virtual void SetDepth(int depth);
    virtual void SetParentLink(CSubSongList* parent);
    virtual void AddChild(CSubSongList* child);
    virtual void RemoveChild(CSubSongList* child);

    CSubSongList* GetParent() const { return m_parent.load(); }
    CSubSongList* GetRoot();
    bool HasDescendant(CSubSongList* list);
    bool IsDescendantOf(CSubSongList* list);
    CSubSongList* GetChildAt(int index);
    int CountChildren();
    int CountAllChildren();
    // Takes (releases) the child-list lock of every list of the subtree, this list first.
    void LockTree();
    void UnlockTree();
    // Callers walk it under LockTree.
    CContainerList* GetChildList() { return &m_children; }
    void SetCollapsed(bool collapsed) { m_collapsed.store(collapsed); }
    bool IsCollapsed() const { return m_collapsed.load(); }

    // The lock of the whole tree (recursive). Lock climbs to the root and takes the root's.
    bool LockTreeMutex();
    void UnlockTreeMutex();

protected:
    // Sets the modified flag on this list and every ancestor (or every descendant).
    void MarkUp();
    void MarkDown();
    // The direct children, copied under the child-list lock.
    std::vector<CSubSongList*> CopyChildren();
    // Every descendant, depth first.
    void CollectDescendants(std::vector<CSubSongList*>* out);

    std::recursive_mutex m_treeMutex;

private:
    CContainerList m_children;
    std::atomic<CSubSongList*> m_parent{nullptr};
    std::atomic<int> m_depth{0};
    std::atomic<int> m_childCount{0};
    std::atomic<bool> m_collapsed{false};
};

class CArraySongList : public CSubSongList {
public:
    CArraySongList();
    ~CArraySongList() override;

    // Whether parent lists show the songs of their sub-lists. The setting belongs to the crate
    // manager, which sends kParentCratesShowSubcrateContentsChanged when it changes; a new list
    // starts with the current setting.
    static void SetShowSubListContents(bool show);
    static bool IsShowingSubListContents();
    bool IsInheriting() const { return m_inherit; }

    CSongInfo* First() override;
    CSongInfo* Next() override;
    // Index 0 or less puts the cursor at the end (null).
    CSongInfo* Seek(int index) override;
    int GetCount() override { return int(m_entries.size()); }
    bool MoveEntry(CSongEntry* entry, CSongEntry* after) override;
    bool ReplaceSong(CSongInfo* oldSong, CSongInfo* newSong) override;
    bool ContainsEntry(CSongEntry* entry) override;
    bool ContainsSong(CSongInfo* song) override;
    int GetSongCount(CSongInfo* song) override;
    CSongEntry* FindEntry(CSongInfo* song) override;
    void Reverse() override;
    bool Lock() override { return LockTreeMutex(); }
    void Unlock() override { UnlockTreeMutex(); }
    bool IsLocked() override { return true; }
    void Renumber() override;

    // Also takes what the song's entry here counted out of the ancestors' inherited entries (with
    // propagate, its sub-lists' share too, as they lose the song as well), so a parent that shows its
    // sub-lists' songs does not keep one that none of them holds any more.
    void RemoveSong(CSongInfo* song, bool propagate) override;
    void DoRemoveSong(CSongInfo* song, bool propagate) override;
    void DoRemoveSongs(CContainerList* songs, bool propagate) override;
    void DoRemoveEntry(CSongEntry* entry, bool propagate) override;
    void DoRemoveEntries(CContainerList* entries, bool propagate) override;
    bool DoAddSong(CSongInfo* song, bool propagate) override;
    bool InsertSongAt(CSongInfo* song, int index, bool propagate) override;
    void SetParentLink(CSubSongList* parent) override;
    bool Receive(int message, intptr_t value, void* sender) override;

    virtual CSongInfo* Previous();
    virtual CSongInfo* Last();
    virtual CSongInfo* Current();
    // A fresh array of fresh entries: the list's own entries, then (while inheriting) those of the
    // descendants in tree order, each song once; keys copied so selections survive. Free it with
    // FreeEntries. Null (count 0) when there is nothing.
    virtual CSongEntry** GetEntries(int* count);
    virtual void FreeEntries(CSongEntry** entries, int count);
    // Before `entry`, or at the front when the entry is not in the list.
    virtual bool InsertSongBefore(CSongInfo* song, CSongEntry* entry);
    virtual void RemoveDriveSongs(int driveId);
    // 0 when absent.
    virtual int IndexOf(CSongEntry* entry);
    virtual bool ReserveCapacity(int extra);
    // Pre: 0 <= index < count.
    virtual CSongEntry* EntryAt(int index) { return m_entries[size_t(index)]; }
    void CollectEntries(std::vector<CSongEntry*>* entries) override
    {
        entries->insert(entries->end(), m_entries.begin(), m_entries.end());
    }

    void SetAllowDuplicates(bool allow) { m_allowDuplicates = allow; }
    void RemoveAll();
    // Removes the entry of `song` nearest the end.
    void RemoveLastSong(CSongInfo* song);
    int GetCapacity() const { return int(m_entries.capacity()); }

private:
    struct IndexSlot {
        CSongEntry* entry;  // one entry of the path (the first added that is still there)
        int count;          // how many entries of the path the list holds
    };
    static const char16_t* SlotPath(const IndexSlot& slot);
    // Adds a song (climbing to the ancestors first while inheriting). Returns: false when nothing changed.
    bool InternalAdd(CSongInfo* song, bool inherited);
    CSongEntry* MakeEntry(CSongInfo* song, int position, bool inherited);
    void IndexAdd(CSongEntry* entry);
    void IndexRemove(CSongEntry* entry);
    IndexSlot* FindSlot(CSongInfo* song);
    // Takes the entry at `i` out of the index and logs it as removed; the slot becomes null.
    void DropAt(size_t i);
    // Closes up null slots.
    void Squeeze();
    void RenumberAll();
    void RenumberOwnFirst();
    CArraySongList* ArrayParent();
    // Inherited counts from a descendant: (song, count) pairs.
    using CountList = std::vector<std::pair<CSongInfo*, int>>;
    void AddInheritedCounts(const CountList& counts);
    void SubtractInheritedCounts(const CountList& counts);
    CountList OwnCounts();
    void SetInheritance(bool on);

    std::vector<CSongEntry*> m_entries;
    CPathIndex<IndexSlot, &CArraySongList::SlotPath> m_index;
    int m_cursor = 0;
    bool m_renumberPending = false;
    bool m_allowDuplicates = false;
    bool m_inherit;
};
