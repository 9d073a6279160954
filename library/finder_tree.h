#pragma once
// The file browser's model. CFinderItem is one node of a tree of folders and importable files (the
// user's home folder, the "Music" folder and each library drive are roots), built lazily by scanning
// one folder when it is opened; it is also the item of every drag of tracks (one item per dragged
// file or song, with the song, the widget and the deck it comes from). CFinderTree holds the
// selection (most recently added first), the current item (the selection's anchor) and the current
// item's place among its siblings, and turns opening, clicking, toggling and range clicks into
// changes of the tree and the selection.
//
// Folders are listed on a worker thread of their own, so a slow or hung mount (a network share that
// stopped answering) never freezes the screen: opening a folder waits for its listing at most the
// tree's listing wait, and a listing that takes longer reaches the folder later, when the main thread
// calls DeliverListing. A tree has at most one listing outstanding; it is dropped when the tree opens
// another item, loses its current item, or the folder it is for is destroyed. A worker that never
// returns from the file system is left behind and costs nothing but its thread.
//
// Ownership: an item owns its texts and its whole subtree; it holds one reference on its song. The
// tree holds one use of the song of its current file item. An item that is destroyed while it belongs
// to a tree's selection empties that selection first, so no selection ever points at a dead item.
// Thread: main only (the listing workers touch no item and no tree).

#include "foundation/wide_string.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSongInfo;
class CDeckTurntableDecoder;
class CFinderTree;

enum FinderItemKind : int32_t {
    kFinderFolder = 0,
    kFinderFile = 1,
    kFinderProbedFolder = 2,
    kFinderHome = 18,
    kFinderMusic = 19,
    kFinderDrive = 21,
};

class CFinderItem {
public:
    explicit CFinderItem(CFinderItem* parent = nullptr);
    ~CFinderItem();
    CFinderItem(const CFinderItem&) = delete;
    CFinderItem& operator=(const CFinderItem&) = delete;

    // The name, or the path without one; the path, or the name without one.
    const char16_t* GetName() const;
    const char16_t* GetPath() const;
    // Store a copy and return the previous text (the caller frees it with delete[]).
    char16_t* SetName(const char16_t* name);
    char16_t* SetPath(const char16_t* path);
    void SetSortKey(const char16_t* key);
    const char16_t* GetSortKey() const { return m_sortKey; }

    // Takes a reference on the new song and releases the old one.
    void SetSongInfo(CSongInfo* song);
    CSongInfo* GetSongInfo() const { return m_song; }
    // The widget a dragged item comes from (not interpreted here).
    void SetSourceElement(void* element) { m_sourceElement = element; }
    void* GetSourceElement() const { return m_sourceElement; }
    void SetSourceDeck(CDeckTurntableDecoder* deck) { m_sourceDeck = deck; }
    CDeckTurntableDecoder* GetSourceDeck() const { return m_sourceDeck; }
    void SetUserValue(int32_t value) { m_userValue = value; }
    int32_t GetUserValue() const { return m_userValue; }
    void SetSelected(bool selected) { m_selected = selected; }
    bool IsSelected() const { return m_selected; }
    void SetTree(CFinderTree* tree) { m_tree = tree; }
    CFinderTree* GetTree() const { return m_tree; }
    void SetKind(int32_t kind) { m_kind = kind; }
    int32_t GetKind() const { return m_kind; }
    void SetExpandable(bool expandable) { m_expandable = expandable; }
    bool IsExpandable() const { return m_expandable; }
    // The tree whose outstanding listing is for this item (null: none); told when the item goes.
    void SetListingTree(CFinderTree* tree) { m_listingTree = tree; }
    CFinderTree* GetListingTree() const { return m_listingTree; }

    CFinderItem* GetParent() const { return m_parent; }
    CFinderItem* GetFirstChild() const { return m_firstChild; }
    CFinderItem* GetNext() const { return m_next; }
    CFinderItem* GetPrevious() const { return m_previous; }
    CFinderItem* GetFirstSibling();
    CFinderItem* GetLastSibling();
    int GetChildCount() const;
    // Ignored for null. Returns: the old parent.
    CFinderItem* SetParent(CFinderItem* parent);
    // Also makes this item the child's parent. Returns: the old first child.
    CFinderItem* SetFirstChild(CFinderItem* child);
    // `other` becomes the next sibling and takes this item's parent (null clears the link).
    CFinderItem* LinkAfter(CFinderItem* other);
    // `other` becomes the previous sibling; with a parent it takes it and becomes its first child.
    CFinderItem* LinkBefore(CFinderItem* other);

    void DeleteChildren();
    // Deletes the whole sibling chain from the first sibling on, each with its subtree.
    void DeleteWithSiblings();
    // Deletes the children, unlinks the item (its parent's first child moves on) and deletes it.
    void Remove();

private:
    bool m_selected = false;
    char16_t* m_name = nullptr;
    char16_t* m_sortKey = nullptr;
    char16_t* m_path = nullptr;
    bool m_expandable = false;
    int32_t m_kind = kFinderFile;
    CSongInfo* m_song = nullptr;
    void* m_sourceElement = nullptr;
    CFinderItem* m_parent;
    CFinderItem* m_firstChild = nullptr;
    CFinderItem* m_next = nullptr;
    CFinderItem* m_previous = nullptr;
    int32_t m_userValue = 0;
    CDeckTurntableDecoder* m_sourceDeck = nullptr;
    CFinderTree* m_tree = nullptr;
    CFinderTree* m_listingTree = nullptr;
};

class CFinderTree {
public:
    // How long opening a folder waits for its listing before letting it arrive later.
    static constexpr int kListingWaitMs = 150;
    // Waits as long as the listing takes.
    static constexpr int kWaitForListing = -1;

    CFinderTree();
    ~CFinderTree();
    CFinderTree(const CFinderTree&) = delete;
    CFinderTree& operator=(const CFinderTree&) = delete;

    // Makes `item` current (null: none), selecting it; with `clear` the selection is emptied first;
    // the item is opened (scanned when `scan`).
    void SelectItem(CFinderItem* item, bool scan, bool clear);
    // A shift click (`other` given and different: a range) or a command click (a toggle).
    void SelectRange(CFinderItem* item, CFinderItem* other);
    void DeselectItem(CFinderItem* item);
    void ExpandItem(CFinderItem* item, bool scan);
    // Lists the item's folder into its children (importable files and folders, sorted by name).
    void ScanFolder(CFinderItem* item);
    // Each child of the current item that has entries becomes an expandable folder.
    void ProbeChildFolders();

    // Milliseconds opening a folder waits for its listing: kWaitForListing waits as long as it takes,
    // 0 never waits (every listing arrives through DeliverListing).
    void SetListingWait(int ms) { m_listingWait = ms; }
    int GetListingWait() const { return m_listingWait; }
    bool IsListing() const { return m_listingItem != nullptr; }
    // The item the outstanding listing is for, or null.
    CFinderItem* GetListingItem() const { return m_listingItem; }
    // Hands a finished outstanding listing to its item (with `wait`, waits for it to finish first).
    // Returns: true when the item got its listing.
    bool DeliverListing(bool wait);

    CFinderItem* GetCurrentItem() const { return m_current; }
    int GetSelectionCount() const { return int(m_selection.size()); }
    CFinderItem* GetSelectedAt(int n) const;
    bool ContainsItem(CFinderItem* item) const;
    // The n-th sibling of the current item from the first one; null out of range or without one.
    CFinderItem* GetItemAt(int n) const;
    int GetIndex() const { return m_index; }
    int GetCount() const { return m_count; }

    // Audio files of the build's formats (video as support allows) and M3U playlists.
    static bool IsImportableFile(const char16_t* name);
    static int CompareItemsByName(const CFinderItem* a, const CFinderItem* b);

    // Called by an item being destroyed while it is in the selection: empties the selection.
    void OnItemDestroyed(CFinderItem* item);
    // Called by an item being destroyed while a listing for it is outstanding: drops the listing.
    void OnListingItemDestroyed(CFinderItem* item);

    struct Listing;

private:
    void ClearSelection();
    void TakeOut(CFinderItem* item);
    void StopBeingCurrent();
    // Index and count of the item among its siblings.
    void Place(CFinderItem* item);
    // Runs the listing on its worker and waits for it as the listing wait says; the item gets it at
    // once when it finished in time, else it becomes the outstanding listing.
    void StartListing(CFinderItem* item, std::shared_ptr<Listing> listing);
    void ApplyListing(CFinderItem* item, const Listing& listing);
    void CancelListing();

    std::vector<CFinderItem*> m_selection;  // most recently added first
    CFinderItem* m_current = nullptr;
    bool m_holdsUse = false;
    int m_index = -1;
    int m_count = 0;
    int m_listingWait = kListingWaitMs;
    std::shared_ptr<Listing> m_listing;
    CFinderItem* m_listingItem = nullptr;
};
