/*
 * Keeps a tree of folders and files, the selection in it and the current item, and fills a
 * folder's children when it is opened. SelectItem leads through ExpandItem to ScanFolder or
 * ProbeChildFolders, which describe the work in a Listing, and StartListing runs that on a
 * detached thread. A result that comes in time goes straight to ApplyListing; a later one stays
 * outstanding until DeliverListing is called. The worker and the main thread share nothing but the
 * Listing, held by both through a shared pointer. Items point back to their trees, so an item's
 * destructor can take it out of the selection and drop its listing.
 */
#include "library/finder_tree.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/wave_info.h"
#include "foundation/file_find.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/sort_order.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace {

// Null stays null, so an unset text can be told from an empty one. The caller owns the copy and
// frees it with delete[].
char16_t* CopyText(const char16_t* text)
{
    if (!text)
        return nullptr;
    size_t n = std::char_traits<char16_t>::length(text);
    auto* copy = new char16_t[n + 1];
    // The count n + 1 takes the terminator along.
    std::copy(text, text + n + 1, copy);
    return copy;
}

// Only the text is lowered, so the ending must be given in lower case. With "Mix.M3U" and ".m3u",
// n is 7 and m is 4, so the comparison starts at index 3, the dot.
bool EndsWithIgnoringCase(const char16_t* text, const char16_t* ending)
{
    size_t n = std::char_traits<char16_t>::length(text);
    size_t m = std::char_traits<char16_t>::length(ending);
    if (n < m)
        return false;
    for (size_t i = 0; i < m; ++i) {
        if (WCharToLower(text[n - m + i]) != ending[i])
            return false;
    }
    return true;
}

// A playlist the library imports: ".m3u" or ".m3u8".
bool IsPlaylistName(const char16_t* name)
{
    return EndsWithIgnoringCase(name, u".m3u") || EndsWithIgnoringCase(name, u".m3u8");
}

// The hidden library folder a drive root lists.
constexpr char16_t kDriveLibraryFolder[] = u".DRAVON";

}  // namespace

// One folder listing (or one probe of folders), made on the main thread, filled by its worker, read by
// the main thread once `done` is set.
struct CFinderTree::Listing {
    struct Entry {
        std::u16string name;
        // The name in lower case, made once on the worker so that sorting and CompareItemsByName
        // need not fold case for each comparison.
        std::u16string sortKey;
        bool directory = false;
    };

    // What to do. A listing names a folder ending in "/"; a probe names the folders to look into.
    bool probe = false;
    std::u16string folder;
    int kind = kFinderFolder;
    bool filter = true;
    std::vector<std::u16string> probed;

    // What the worker found: whether the folder could be read, its entries in name order, and which
    // probed paths are folders with entries.
    bool opened = false;
    std::vector<Entry> entries;
    // Runs parallel to `probed`: folders[i] answers for probed[i].
    std::vector<bool> folders;

    // Guards `done` alone. The results need no lock of their own, because the worker writes them
    // before it sets `done` and the main thread reads them after seeing it set under this mutex.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;

    void Run();
    // Waits up to `ms` (kWaitForListing: without limit; 0: not at all). Returns: whether it is done.
    bool Finished(int ms);
};

// Runs once for each Listing, normally on the worker, and must touch no item or tree, since either
// may be gone by the time the file system answers.
void CFinderTree::Listing::Run()
{
    if (probe) {
        for (const std::u16string& path : probed) {
            CFileFind find;
            folders.push_back(!path.empty() && find.FindFile((path + u"/*.*").c_str()));
        }
    } else {
        CFileFind find;
        bool more = find.FindFile((folder + u"*.*").c_str());
        opened = more;
        while (more) {
            // FindNextFile loads the entry read below and returns whether another one follows. The
            // last entry is therefore handled with `more` already false, and `continue` can skip
            // an entry without ending the loop early.
            more = find.FindNextFile();
            if (find.IsDots())
                continue;
            CWideString name = find.GetFileName();
            // Hidden entries are left out, except for the library folder when a drive is being
            // listed.
            if (find.IsHidden() && !(kind == kFinderDrive && name == kDriveLibraryFolder))
                continue;
            const bool directory = find.IsDirectory();
            // Folders pass whatever their name; the filter applies to files only.
            if (!directory && filter && !IsImportableFile(name.GetString()))
                continue;
            CWideString key(name);
            WStrToLower(key.GetBuffer());
            entries.push_back(Entry{name.GetString(), key.GetString(), directory});
        }
        // Folders and files are sorted together. Names that differ only in case have equal keys
        // and keep the order in which the file system gave them.
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return CompareNatural(a.sortKey.c_str(), b.sortKey.c_str()) < 0;
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
}

// The predicates make a wait return at once when the worker finished before it began, and keep a
// spurious wakeup from counting as the end.
bool CFinderTree::Listing::Finished(int ms)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (ms < 0)
        finished.wait(lock, [this] { return done; });
    else if (ms > 0)
        finished.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done; });
    return done;
}

// ---- CFinderItem

CFinderItem::CFinderItem(CFinderItem* parent) : m_parent(parent) {}

// The trees are told first, while the song is still held: clearing the selection may give back the
// use of this item's song. The children go last, and each of them reports to its own trees in the
// same way.
CFinderItem::~CFinderItem()
{
    if (m_listingTree)
        m_listingTree->OnListingItemDestroyed(this);
    if (m_tree)
        m_tree->OnItemDestroyed(this);
    delete[] m_name;
    delete[] m_sortKey;
    delete[] m_path;
    SetSongInfo(nullptr);
    DeleteChildren();
}

const char16_t* CFinderItem::GetName() const { return m_name ? m_name : m_path; }

const char16_t* CFinderItem::GetPath() const { return m_path ? m_path : m_name; }

char16_t* CFinderItem::SetName(const char16_t* name)
{
    char16_t* old = m_name;
    m_name = CopyText(name);
    return old;
}

char16_t* CFinderItem::SetPath(const char16_t* path)
{
    char16_t* old = m_path;
    m_path = CopyText(path);
    return old;
}

void CFinderItem::SetSortKey(const char16_t* key)
{
    delete[] m_sortKey;
    m_sortKey = CopyText(key);
}

void CFinderItem::SetSongInfo(CSongInfo* song)
{
    // The new reference is taken before the old one is released, so setting the same song again
    // cannot drop its last reference in between.
    if (song)
        song->AddRef();
    if (m_song)
        m_song->Release();
    m_song = song;
}

CFinderItem* CFinderItem::GetFirstSibling()
{
    CFinderItem* item = this;
    while (item->m_previous)
        item = item->m_previous;
    return item;
}

CFinderItem* CFinderItem::GetLastSibling()
{
    CFinderItem* item = this;
    while (item->m_next)
        item = item->m_next;
    return item;
}

int CFinderItem::GetChildCount() const
{
    int count = 0;
    for (CFinderItem* child = m_firstChild; child; child = child->m_next)
        ++count;
    return count;
}

CFinderItem* CFinderItem::SetParent(CFinderItem* parent)
{
    CFinderItem* old = m_parent;
    if (parent)
        m_parent = parent;
    return old;
}

CFinderItem* CFinderItem::SetFirstChild(CFinderItem* child)
{
    CFinderItem* old = m_firstChild;
    m_firstChild = child;
    if (child)
        child->m_parent = this;
    return old;
}

// Only the links between this item and `other` are set. The old next sibling is returned with its
// own back link unchanged, so inserting into the middle of a chain takes further linking by the
// caller.
CFinderItem* CFinderItem::LinkAfter(CFinderItem* other)
{
    CFinderItem* old = m_next;
    m_next = other;
    if (other) {
        other->m_previous = this;
        other->m_parent = m_parent;
    }
    return old;
}

CFinderItem* CFinderItem::LinkBefore(CFinderItem* other)
{
    CFinderItem* old = m_previous;
    m_previous = other;
    if (other) {
        other->m_next = this;
        if (m_parent) {
            other->m_parent = m_parent;
            m_parent->m_firstChild = other;
        }
    }
    return old;
}

// The list is detached before anything is deleted, and each next pointer is read before its item
// goes. Deleting a child that is selected or current can empty the tree's selection, so callers
// must not rely on the selection afterwards.
void CFinderItem::DeleteChildren()
{
    CFinderItem* child = m_firstChild;
    m_firstChild = nullptr;
    while (child) {
        CFinderItem* next = child->m_next;
        child->m_previous = nullptr;
        child->m_next = nullptr;
        delete child;
        child = next;
    }
}

// This item is part of the chain and is deleted too, so the caller must not use it afterwards.
void CFinderItem::DeleteWithSiblings()
{
    CFinderItem* item = GetFirstSibling();
    if (m_parent && m_parent->m_firstChild == item)
        m_parent->m_firstChild = nullptr;
    while (item) {
        CFinderItem* next = item->m_next;
        item->m_previous = nullptr;
        item->m_next = nullptr;
        delete item;
        item = next;
    }
}

void CFinderItem::Remove()
{
    DeleteChildren();
    // The parent moves on to the next sibling before the links are cleared. Removing a from a, b,
    // c leaves b as the first child; removing an only child leaves null.
    if (m_parent && m_parent->m_firstChild == this)
        m_parent->m_firstChild = m_next ? m_next : m_previous;
    if (m_previous)
        m_previous->m_next = m_next;
    if (m_next)
        m_next->m_previous = m_previous;
    m_previous = nullptr;
    m_next = nullptr;
    delete this;
}

// ---- CFinderTree

CFinderTree::CFinderTree() = default;

// Clears the back pointers in the items, which may outlive the tree. A worker still running keeps
// its Listing alive through its own shared pointer.
CFinderTree::~CFinderTree()
{
    CancelListing();
    ClearSelection();
}

// Gives back the use of the current song but leaves m_current set, so it must be called before
// m_current changes. The flag makes a second call harmless, and it is tested instead of the item's
// kind because a late listing can change the kind.
void CFinderTree::StopBeingCurrent()
{
    if (m_current && m_holdsUse && m_current->GetSongInfo())
        m_current->GetSongInfo()->ReleaseUse();
    m_holdsUse = false;
}

void CFinderTree::ClearSelection()
{
    StopBeingCurrent();
    std::vector<CFinderItem*> selection;
    selection.swap(m_selection);
    for (CFinderItem* item : selection) {
        item->SetSelected(false);
        item->SetTree(nullptr);
    }
    // The current item is handled separately because it is not in m_selection while SelectItem is
    // still opening it.
    if (m_current) {
        m_current->SetSelected(false);
        m_current->SetTree(nullptr);
    }
    m_current = nullptr;
    m_index = -1;
    m_count = 0;
}

// The current item keeps its tree pointer, so its destruction is still reported. A caller that
// wants it fully released sets m_current to null first.
void CFinderTree::TakeOut(CFinderItem* item)
{
    auto it = std::find(m_selection.begin(), m_selection.end(), item);
    if (it != m_selection.end())
        m_selection.erase(it);
    item->SetSelected(false);
    if (item != m_current)
        item->SetTree(nullptr);
}

void CFinderTree::OnListingItemDestroyed(CFinderItem* item)
{
    if (item == m_listingItem)
        CancelListing();
    item->SetListingTree(nullptr);
}

void CFinderTree::CancelListing()
{
    if (m_listingItem)
        m_listingItem->SetListingTree(nullptr);
    m_listingItem = nullptr;
    m_listing.reset();
}

// Replaces any outstanding listing. With a wait of 0 even a finished listing is stored for
// DeliverListing, so the children then never change inside this call.
void CFinderTree::StartListing(CFinderItem* item, std::shared_ptr<Listing> listing)
{
    CancelListing();
    try {
        std::thread([listing] { listing->Run(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: list here rather than never.
        listing->Run();
    }
    if (m_listingWait != 0 && listing->Finished(m_listingWait)) {
        ApplyListing(item, *listing);
        return;
    }
    // An item can name just one listing tree, so another tree's outstanding listing for it is
    // cancelled before the pointer is overwritten.
    if (CFinderTree* other = item->GetListingTree(); other && other != this)
        other->CancelListing();
    m_listing = std::move(listing);
    m_listingItem = item;
    item->SetListingTree(this);
}

bool CFinderTree::DeliverListing(bool wait)
{
    if (!m_listing || !m_listing->Finished(wait ? kWaitForListing : 0))
        return false;
    std::shared_ptr<Listing> listing = std::move(m_listing);
    CFinderItem* item = m_listingItem;
    // The outstanding state is cleared before the result is applied; the local pointer keeps the
    // Listing alive meanwhile.
    CancelListing();
    ApplyListing(item, *listing);
    return true;
}

void CFinderTree::ApplyListing(CFinderItem* item, const Listing& listing)
{
    if (listing.probe) {
        // The children stay as they were while the probe ran: any change of them drops the probe.
        size_t i = 0;
        for (CFinderItem* child = item->GetFirstChild(); child && i < listing.folders.size();
             child = child->GetNext(), ++i) {
            if (listing.folders[i]) {
                child->SetKind(kFinderFolder);
                child->SetExpandable(true);
            }
        }
        return;
    }
    // The old children go even when the folder could not be read. The kind then stays as it was,
    // which is how a plain file that was opened remains a file.
    item->DeleteChildren();
    if (!listing.opened)
        return;
    const int kind = item->GetKind();
    if (kind != kFinderHome && kind != kFinderMusic && kind != kFinderDrive) {
        item->SetKind(kFinderFolder);
        item->SetExpandable(true);
    }
    CFinderItem* previous = nullptr;
    for (const Listing::Entry& entry : listing.entries) {
        auto* child = new CFinderItem(item);
        delete[] child->SetName(entry.name.c_str());
        child->SetSortKey(entry.sortKey.c_str());
        // The folder ends in "/", so "/Music/" and "a.mp3" give "/Music/a.mp3".
        delete[] child->SetPath((listing.folder + entry.name).c_str());
        child->SetKind(entry.directory ? kFinderFolder : kFinderFile);
        child->SetExpandable(entry.directory);
        if (previous)
            previous->LinkAfter(child);
        else
            item->SetFirstChild(child);
        previous = child;
    }
}

// While there is a current item, the loss of any selected item empties the whole selection;
// without one, just the dying item is taken out.
void CFinderTree::OnItemDestroyed(CFinderItem* item)
{
    if (m_current) {
        ClearSelection();
    } else {
        auto it = std::find(m_selection.begin(), m_selection.end(), item);
        if (it != m_selection.end())
            m_selection.erase(it);
    }
    item->SetTree(nullptr);
}

void CFinderTree::SelectItem(CFinderItem* item, bool scan, bool clear)
{
    if (clear) {
        std::vector<CFinderItem*> selection;
        selection.swap(m_selection);
        for (CFinderItem* selected : selection) {
            selected->SetSelected(false);
            if (selected != m_current)
                selected->SetTree(nullptr);
        }
    }
    CFinderItem* previous = m_current;
    StopBeingCurrent();
    if (previous && previous != item) {
        if (clear)
            previous->SetSelected(false);
        if (!ContainsItem(previous))
            previous->SetTree(nullptr);
    }
    m_current = item;
    if (item) {
        item->SetSelected(true);
        item->SetTree(this);
    }
    // The item is already current here because probing works on m_current. It joins m_selection
    // only after opening, which may delete selected children.
    ExpandItem(item, scan);
    if (!item)
        return;
    if (m_current != item) {
        // Opening the item deleted a selected child, which emptied the selection: start again.
        m_current = item;
        item->SetSelected(true);
        item->SetTree(this);
        Place(item);
    }
    if (!ContainsItem(item))
        m_selection.insert(m_selection.begin(), item);
    // Tested after opening, since the listing may have turned the item into a folder, and a folder
    // takes no use of a song.
    if (item->GetKind() == kFinderFile && item->GetSongInfo()) {
        item->GetSongInfo()->AddUse();
        m_holdsUse = true;
    }
}

void CFinderTree::DeselectItem(CFinderItem* item)
{
    if (!item)
        return;
    bool wasCurrent = item == m_current;
    if (wasCurrent) {
        StopBeingCurrent();
        m_current = nullptr;
    }
    TakeOut(item);
    item->SetTree(nullptr);
    if (!wasCurrent)
        return;
    if (!m_selection.empty()) {
        // The most recently added item takes over. It is not scanned, so a folder that becomes
        // current this way has its children removed and stays closed.
        SelectItem(m_selection.front(), false, false);
    } else {
        m_index = -1;
        m_count = 0;
    }
}

// The third of five siblings gets index 2 and count 5. GetItemAt relies on this count.
void CFinderTree::Place(CFinderItem* item)
{
    m_index = 0;
    m_count = 0;
    for (CFinderItem* sibling = item->GetFirstSibling(); sibling; sibling = sibling->GetNext()) {
        if (sibling == item)
            m_index = m_count;
        ++m_count;
    }
}

void CFinderTree::ExpandItem(CFinderItem* item, bool scan)
{
    // Whatever was being listed is no longer what the tree opens.
    CancelListing();
    if (!item) {
        m_index = -1;
        m_count = 0;
        return;
    }
    Place(item);
    switch (item->GetKind()) {
    case kFinderFolder:
    case kFinderFile:
    case kFinderHome:
    case kFinderMusic:
    case kFinderDrive:
        // Old children are dropped even without a scan, so opening always starts from an empty
        // folder.
        item->DeleteChildren();
        if (scan)
            ScanFolder(item);
        break;
    case kFinderProbedFolder:
        ProbeChildFolders();
        break;
    default:
        break;
    }
}

void CFinderTree::ScanFolder(CFinderItem* item)
{
    if (!item || !item->GetPath())
        return;
    auto listing = std::make_shared<Listing>();
    listing->folder = item->GetPath();
    if (listing->folder.empty() || listing->folder.back() != u'/')
        listing->folder += u'/';
    listing->kind = item->GetKind();
    // The screens may ask for every file to be listed.
    SendAppMessage(kQueuryFilterImport, reinterpret_cast<intptr_t>(&listing->filter), this);
    // The Listing is filled in completely before this call, because the worker reads its fields
    // without a lock.
    StartListing(item, std::move(listing));
}

void CFinderTree::ProbeChildFolders()
{
    if (!m_current)
        return;
    auto listing = std::make_shared<Listing>();
    listing->probe = true;
    for (CFinderItem* child = m_current->GetFirstChild(); child; child = child->GetNext())
        listing->probed.push_back(child->GetPath() ? child->GetPath() : u"");
    StartListing(m_current, std::move(listing));
}

// In a range, selected siblings of the current item are dropped first, while selected items in
// other folders stay. A toggle never empties the selection: the only selected item is selected
// again instead.
void CFinderTree::SelectRange(CFinderItem* item, CFinderItem* other)
{
    if (!item)
        return;
    if (other && other != item) {
        if (m_current) {
            for (CFinderItem* sibling = m_current->GetFirstSibling(); sibling; sibling = sibling->GetNext()) {
                if (sibling != m_current && sibling->IsSelected() && ContainsItem(sibling))
                    TakeOut(sibling);
            }
        }
        // The range runs in sibling order: from `other` when it comes first, else from `item`.
        bool otherFirst = false;
        for (CFinderItem* back = item->GetPrevious(); back; back = back->GetPrevious()) {
            if (back == other) {
                otherFirst = true;
                break;
            }
        }
        bool otherAfter = false;
        for (CFinderItem* ahead = item->GetNext(); ahead && !otherFirst; ahead = ahead->GetNext()) {
            if (ahead == other) {
                otherAfter = true;
                break;
            }
        }
        CFinderItem* from = otherFirst ? other : item;
        // With siblings a to e, item b and other d, the range is b to d; with item d and other b
        // it is the same. If `other` is no sibling, it runs from `item` to the last one.
        CFinderItem* to = otherFirst ? item : (otherAfter ? other : item->GetLastSibling());
        for (CFinderItem* x = from; x; x = x->GetNext()) {
            if (ContainsItem(x))
                TakeOut(x);
            // Each item is opened and put in front, so b to d ends as d, c, b with d current.
            // Taking it out beforehand moves an item that was already selected to its new place.
            SelectItem(x, true, false);
            if (x == to)
                break;
        }
        return;
    }
    if (GetSelectionCount() > 1 && ContainsItem(item)) {
        bool wasCurrent = item == m_current;
        if (wasCurrent) {
            StopBeingCurrent();
            m_current = nullptr;
        }
        TakeOut(item);
        item->SetTree(nullptr);
        if (!wasCurrent)
            return;
        // There is a first item, because more than one was selected before the toggle.
        CFinderItem* first = m_selection.front();
        TakeOut(first);
        SelectItem(first, false, false);
        return;
    }
    SelectItem(item, true, false);
}

CFinderItem* CFinderTree::GetSelectedAt(int n) const
{
    return n >= 0 && n < int(m_selection.size()) ? m_selection[size_t(n)] : nullptr;
}

bool CFinderTree::ContainsItem(CFinderItem* item) const
{
    return item && std::find(m_selection.begin(), m_selection.end(), item) != m_selection.end();
}

CFinderItem* CFinderTree::GetItemAt(int n) const
{
    if (!m_current || n < 0 || n >= m_count)
        return nullptr;
    CFinderItem* item = m_current->GetFirstSibling();
    // The null test ends the walk if the chain has become shorter than m_count since it was
    // counted.
    for (int i = 0; item && i < n; ++i)
        item = item->GetNext();
    return item;
}

// Run calls this on the worker with a bare file name, so the answer must come from the name alone
// and must not depend on tree state.
bool CFinderTree::IsImportableFile(const char16_t* name)
{
    if (!name)
        return false;
    if (CMp3Info::IsMp3File(name) || CWaveInfo::IsWaveFile(name) || COggVorbisInfo::IsOggFile(name) ||
        CAiffInfo::IsAiffFile(name))
        return true;
    if (IsAllowedQuickTimeFile(name))
        return true;
    return IsPlaylistName(name);
}

int CFinderTree::CompareItemsByName(const CFinderItem* a, const CFinderItem* b)
{
    if (!a || !b)
        return 0;
    return CompareNatural(a->GetSortKey(), b->GetSortKey());
}
