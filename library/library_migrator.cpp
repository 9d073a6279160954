/*
 * Carries queued files to their destinations in two stages, with m_queue and m_done as the
 * hand-over points. The queueing functions fill m_queue and the folder lists; Receive starts the
 * worker, whose CopyItems takes items off m_queue and puts the copied ones on m_done. The worker
 * then posts kFinishMessage, and FinishItems brings database and crates up to date from m_done
 * once the worker is joined. A song's reference travels with its item and is released where the
 * item ends. m_stop ends the worker's loop, while m_running stays set until Cancel, which also
 * closes a successful run.
 */
#include "library/library_migrator.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"

#include <ctime>
#include <filesystem>
#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The converter's array is owned here and freed on return; a null result becomes an empty string.
std::string Utf8(const std::u16string& text)
{
    std::unique_ptr<char[]> utf8(WStrToUTF8(text.c_str()));
    return utf8 ? std::string(utf8.get()) : std::string();
}

std::u16string Utf16(const std::string& text)
{
    std::unique_ptr<char16_t[]> wide(UTF8ToWStr(text.c_str()));
    return wide ? std::u16string(wide.get()) : std::u16string();
}

// "/a" and "/a/" both give "/a/", so a name can be appended directly.
std::u16string WithSlash(std::u16string folder)
{
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    return folder;
}

// "/a/b.mp3" gives "/a"; "b.mp3" and "/b.mp3" both give an empty string, which RemoveEmptySources
// passes over because it is no directory.
std::u16string FolderOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string NameOf(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// What the user keeps in the library about a song besides its file: the new song of a moved or copied
// file takes these over (the song's own relink moves only the entry's bookkeeping).
constexpr int kLibraryFields[] = {kFieldTitle,      kFieldArtist,    kFieldAlbum,    kFieldGenre,
                                  kFieldBPMRounded, kFieldBPM,       kFieldComment,  kFieldGrouping,
                                  kFieldRemixer,    kFieldLabel,     kFieldComposer, kFieldYear,
                                  kFieldRating,     kFieldPlayCount, kFieldKey,      kFieldLabelColor};

// A field the old song has no value for is skipped, so the new song keeps what it already holds
// there. Passing the same song twice does nothing.
void CarryLibraryFields(CSongInfo* from, CSongInfo* to)
{
    if (!from || !to || from == to)
        return;
    for (int id : kLibraryFields)
        if (const void* value = from->GetRaw(id))
            to->SetData(id, value, false);
}

// Whether both names lead to one file (a folder reached through a link, a doubled "/"): copying
// would replace the file with itself, and a move would then delete it.
bool IsSameFile(const std::u16string& a, const std::u16string& b)
{
    // A destination that does not exist yet ends as false, through the answer or through the
    // error, so an ordinary copy goes ahead.
    std::error_code error;
    return fs::equivalent(Utf8(a), Utf8(b), error) && !error;
}

void Status(const std::u16string& text) { SetStatusBarText(text.c_str(), false, 0, CLibraryMigrator::kMessageMs); }

}  // namespace

std::u16string CLibraryMigrator::FolderName(const std::u16string& name)
{
    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        // The dot is encoded only in first place: "../x" becomes "~2E.~2Fx", one harmless name,
        // while "a.b" stays as it is.
        if (c < 0x20 || c == 0x7F || c == u'/' || (i == 0 && c == u'.')) {
            out += u'~';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

CLibraryMigrator::CLibraryMigrator(CDatabaseManager* database, CCrateManager* crates)
    : CThreadedTask(&CLibraryMigrator::OnePass), m_database(database), m_crates(crates)
{
    // The destructor unregisters the same list of ids; an id added here must be added there too.
    for (int id : {int(kCancelLibraryMigrationButton), int(kLibraryMigratorPopupMove), int(kLibraryMigratorPopupCopy),
                   int(kLibraryMigratorPopupCancel), int(kLibraryMigratorFinishedAddtoQueue), kFinishMessage})
        RegisterForAppMessage(id, this);
}

CLibraryMigrator::~CLibraryMigrator()
{
    // Messages are cut off first so that none arrives during the teardown. The worker is joined
    // before the items are released, since it may still be moving one between the lists.
    for (int id : {int(kCancelLibraryMigrationButton), int(kLibraryMigratorPopupMove), int(kLibraryMigratorPopupCopy),
                   int(kLibraryMigratorPopupCancel), int(kLibraryMigratorFinishedAddtoQueue), kFinishMessage})
        UnregisterFromAppMessage(id, this);
    m_stop.store(true, std::memory_order_release);
    StopThread();
    ReleaseItems();
}

// One migration per thread: the thread copies every queued file and ends.
int CLibraryMigrator::OnePass(CThreadedTask* task)
{
    task->OnThreadStart();
    task->DoWork();
    task->ClearWoken();
    task->OnThreadEnd();
    task->OnThreadExit();
    return 0;
}

// Takes m_lock itself, and the mutex is not recursive: a caller that already holds it would
// deadlock. AddItem therefore calls this before its own lock.
void CLibraryMigrator::AddFolder(std::vector<std::u16string>& folders, const std::u16string& folder)
{
    std::lock_guard<std::mutex> hold(m_lock);
    folders.push_back(folder);
}

void CLibraryMigrator::AddItem(Item item)
{
    AddFolder(m_sourceFolders, FolderOf(item.source));
    // This reference belongs to the queued item, so the caller may release its own as soon as the
    // queueing call returns.
    if (item.song)
        item.song->AddRef();
    std::lock_guard<std::mutex> hold(m_lock);
    m_queue.push_back(std::move(item));
    ++m_total;
}

void CLibraryMigrator::QueueSong(const std::u16string& destination, CSongInfo* song)
{
    if (!song || !song->GetPath())
        return;
    AddItem(Item{song->GetPath(), destination, song});
}

void CLibraryMigrator::QueueFile(const std::u16string& destination, const std::u16string& source)
{
    AddItem(Item{source, destination, nullptr});
}

void CLibraryMigrator::QueueFolder(const std::u16string& destination, const std::u16string& source)
{
    const std::u16string from = WithSlash(source), to = WithSlash(destination);
    // Both folders are recorded even when they hold no file directly: the worker then recreates
    // empty folders too, and a move can clear away folders that held nothing but subfolders.
    AddFolder(m_sourceFolders, source);
    AddFolder(m_destinationFolders, destination);
    std::error_code error;
    // The listing is read to its end before any recursion, so one directory is open at a time
    // however deep the tree is. A read error ends the listing, and the entries read so far are
    // still queued.
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(Utf8(from), error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    for (const fs::directory_entry& entry : entries) {
        const std::u16string name = Utf16(entry.path().filename().string());
        // This test must come before the other two, because is_directory and is_regular_file
        // follow a link to its target.
        if (entry.is_symlink(error))
            continue;  // a link could lead back up the tree
        if (entry.is_directory(error)) {
            QueueFolder(to + name, from + name);
        } else if (entry.is_regular_file(error)) {
            CSongInfo* song = m_database ? m_database->FindSongInfo((from + name).c_str()) : nullptr;
            if (song)
                QueueSong(to + name, song);
            else
                QueueFile(to + name, from + name);
        }
    }
}

void CLibraryMigrator::QueueCrate(const std::u16string& destination, CCrate* crate)
{
    AddFolder(m_destinationFolders, destination);
    QueueCrateTree(destination, crate);
}

void CLibraryMigrator::QueueCrateTree(const std::u16string& destination, CCrate* crate)
{
    if (!crate || !crate->Lock())
        return;
    // The songs are collected under the crate's lock and queued after it is given back. The extra
    // reference keeps each song alive in between, until AddItem has taken its own.
    std::vector<CSongInfo*> songs;
    for (CSongInfo* song = crate->First(); song; song = crate->Next()) {
        song->AddRef();
        songs.push_back(song);
    }
    crate->Unlock();
    for (CSongInfo* song : songs) {
        QueueSong(WithSlash(destination) + (song->GetFileName() ? song->GetFileName() : u""), song);
        song->Release();
    }
    if (!m_crates)
        return;
    // Full names join the levels with "%%". For crate "A" the prefix is "A%%": "A%%B" matches and
    // is a direct child, while "A%%B%%C" has a further "%%" after the prefix and is left to the
    // recursion into "A%%B".
    const std::u16string parent = std::u16string(crate->GetFullName().GetString()) + u"%%";
    for (CCrate* child : m_crates->CopyCrateList()) {
        const std::u16string name = child->GetFullName().GetString();
        if (name.size() > parent.size() && name.compare(0, parent.size(), parent) == 0 &&
            name.find(u"%%", parent.size()) == std::u16string::npos) {
            const std::u16string folder = WithSlash(destination) + FolderName(child->GetShortName().GetString());
            AddFolder(m_destinationFolders, folder);
            QueueCrateTree(folder, child);
        }
    }
}

int CLibraryMigrator::GetQueuedCount()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return int(m_queue.size());
}

bool CLibraryMigrator::HasITunesSong()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (const Item& item : m_queue)
        if (item.song && item.song->IsFromiTunes())
            return true;
    return false;
}

bool CLibraryMigrator::HasSpaceForQueue()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_queue.empty())
        return true;
    uintmax_t needed = 0;
    // A negative size counts as 0, so it cannot wrap around to a huge unsigned number.
    for (const Item& item : m_queue)
        needed += uintmax_t(std::max<int64_t>(0, GetFileSize(item.source.c_str())));
    // The destination folders are made only when the copy starts: ask the nearest folder that exists.
    fs::path place(Utf8(m_queue.front().destination));
    std::error_code error;
    // The walk starts at the file's own path: with only "/d" present, "/d/new/a.mp3" goes to
    // "/d/new" and then "/d". The comparison with the parent stops it at the root, which is its
    // own parent.
    while (place.has_parent_path() && place != place.parent_path() && !fs::is_directory(place, error))
        place = place.parent_path();
    // When the free space cannot be read the answer is false, and Receive then cancels the queue.
    const fs::space_info space = fs::space(place, error);
    return !error && space.available > needed;
}

void CLibraryMigrator::StartMigration(Mode mode, bool updateReferences)
{
    if (IsRunning())
        return;
    // Mode and flags are set before the thread starts and stay unchanged while it runs, so the
    // worker reads them without the lock. m_stop must be cleared here, as an earlier Cancel left
    // it set and CopyItems would return at once.
    m_mode = mode;
    m_updateReferences = updateReferences;
    m_stop.store(false, std::memory_order_release);
    m_running.store(true, std::memory_order_release);
    SendAppMessage(kShowLibraryMigratorRow, 1, this);
    StopThread();  // joins the thread of an earlier migration
    StartThread();
}

void CLibraryMigrator::DoWork()
{
    std::vector<std::u16string> folders;
    {
        // Only the list is copied under the lock; the disk work runs without it, so queueing on
        // the main thread does not wait.
        std::lock_guard<std::mutex> hold(m_lock);
        folders = m_destinationFolders;
    }
    std::error_code error;
    for (const std::u16string& folder : folders)
        fs::create_directories(Utf8(folder), error);
    CopyItems();
    // Posted, not sent, because the handler joins this very thread. It goes out after a cancelled
    // copy too, and Receive then ignores it.
    PostAppMessage(kFinishMessage, 0, this);
}

void CLibraryMigrator::CopyItems()
{
    // The flag is looked at between files, so a cancel waits for the file being copied.
    while (!m_stop.load(std::memory_order_acquire)) {
        Item item;
        int remaining = 0, total = 1;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_queue.empty())
                return;
            item = std::move(m_queue.front());
            m_queue.erase(m_queue.begin());
            remaining = int(m_queue.size());
            total = std::max(1, m_total);
        }
        const std::u16string name =
            item.song && item.song->GetFileName() ? item.song->GetFileName() : NameOf(item.source);
        std::error_code error;
        // Needed although DoWork made folders already: QueueSong and QueueFile record no
        // destination folder, and items may be queued after DoWork copied the list.
        fs::create_directories(Utf8(FolderOf(item.destination)), error);
        // A file already at the destination (the user's, or a song of the same name from another
        // folder) is never written over: the item stays where it is.
        const bool copied = item.source != item.destination && !IsSameFile(item.source, item.destination) &&
                            CopyFile(item.source.c_str(), item.destination.c_str(), true);
        // Only a copied item reaches m_done, so an item that failed or was skipped keeps both its
        // source file and its library entry.
        if (copied) {
            if (m_mode == Mode::kMove)
                item.moved = true;
            else
                item.updateReference = m_updateReferences;
            // The item in hand counts as done: with 4 items in total and 3 remaining, the first
            // shows (4 - 3) * 100 / 4 = 25, and the last shows 100.
            const int percent = (total - remaining) * 100 / total;
            Status((m_mode == Mode::kMove ? u"Moving " : u"Copying ") + name + u" (" + Utf16(std::to_string(percent)) +
                   u"%)");
            std::lock_guard<std::mutex> hold(m_lock);
            m_done.push_back(std::move(item));
        } else if (item.song) {
            item.song->Release();
        }
    }
}

bool CLibraryMigrator::Receive(int message, intptr_t value, void* sender)
{
    switch (message) {
    case kLibraryMigratorPopupCopy:
        StartMigration(Mode::kCopy, value != 0);
        return true;
    case kLibraryMigratorPopupMove:
        // The flag is false because a moved song is relinked in any case; CopyItems reads it for
        // copies only.
        StartMigration(Mode::kMove, false);
        return true;
    case kLibraryMigratorPopupCancel:
    case kCancelLibraryMigrationButton:
        Cancel();
        return true;
    case kLibraryMigratorFinishedAddtoQueue:
        if (!HasSpaceForQueue()) {
            Status(kNoSpaceText);
            // During a run no question is asked: the worker draws from the same queue and treats
            // the new items in the mode already chosen.
            Cancel();
        } else if (!IsRunning()) {
            SendAppMessage(kLibraryMigratorPopup, HasITunesSong() ? 1 : 0, this);
        }
        return true;
    case kFinishMessage:
        // Another migrator's finish message is left to its own receiver.
        if (sender != this)
            return false;
        if (!IsRunning())
            return true;  // cancelled while copying
        // The worker is joined first, so nothing adds to m_done while the results are worked
        // through.
        StopThread();
        FinishItems();
        return true;
    default:
        return false;
    }
}

void CLibraryMigrator::FinishItems()
{
    std::vector<Item> done;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Swapped out, so that ReleaseItems, reached through Cancel below, does not release these
        // songs a second time.
        done.swap(m_done);
    }
    for (Item& item : done) {
        FinishItem(item);
        if (item.song)
            item.song->Release();
    }
    // Must come before Cancel, which clears the list of source folders.
    if (m_mode == Mode::kMove)
        RemoveEmptySources();
    Cancel();
}

// Three outcomes: a file without a song only loses its source after a move; a moved song, or a
// copy with updated references, is relinked to the destination; any other copy becomes a second
// song through DuplicateSong.
void CLibraryMigrator::FinishItem(Item& item)
{
    // A moved file's source goes only once the library points at its copy.
    auto removeSource = [&item] {
        std::error_code error;
        fs::remove(Utf8(item.source), error);
    };
    if (!item.song || !m_database) {
        if (item.moved)
            removeSource();
        return;
    }
    CSongInfo* song = item.song;
    song->SetFromiTunes(false);
    if (item.moved || item.updateReference) {
        if (item.updateReference)
            song->SetDateAdded(int32_t(std::time(nullptr)));
        // On failure the return comes before removeSource, so a move leaves the old file in place
        // for the library entry that still names it.
        if (!m_database->ReplaceSong(song, item.destination.c_str())) {
            Status(u"Unable to change reference in library for file " + item.destination);
            return;
        }
        if (item.moved)
            removeSource();
        // The item's reference keeps the old song readable after the replacement, so its fields
        // can still be carried over to the song now found at the destination.
        CSongInfo* moved = m_database->FindSongInfo(item.destination.c_str());
        CarryLibraryFields(song, moved);
        if (moved)
            m_database->UpdateSongRecord(moved, true);
    } else {
        DuplicateSong(item);
    }
}

// A plain copy: the copy becomes a song of its own with the old song's library data, in every list
// at the old song's place.
void CLibraryMigrator::DuplicateSong(Item& item)
{
    CSongInfo* copy = m_database->GetOrCreateSongInfo(item.destination.c_str(), false, true);
    if (!copy) {
        Status(u"Unable to add reference to library.");
        return;
    }
    // The date is set after both copying steps so that the old song's date cannot replace it, and
    // the record is updated last so that it takes in all of these changes.
    copy->CopyFromLibraryEntry(item.song);
    CarryLibraryFields(item.song, copy);
    copy->SetDateAdded(int32_t(std::time(nullptr)));
    m_database->UpdateSongRecord(copy, true);
    if (!m_crates)
        return;
    std::vector<CCrate*> lists = m_crates->CopyCrateList();
    lists.push_back(m_crates->GetTrackStack());
    for (CCrate* crate : lists) {
        // One lock spans the search and the insertion, so the index found still fits. Only the
        // song's first occurrence counts: as third entry it gives at = 2. Lists without the song
        // stay unchanged.
        if (!crate || !crate->Lock())
            continue;
        int index = 0, at = -1;
        for (CSongInfo* song = crate->First(); song; song = crate->Next(), ++index)
            if (song == item.song) {
                at = index;
                break;
            }
        if (at >= 0)
            crate->InsertSongAt(copy, at, true);
        crate->Unlock();
    }
}

// The folders a move emptied go too, the deepest first so that a parent empties before its turn.
void CLibraryMigrator::RemoveEmptySources()
{
    std::vector<std::u16string> folders;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        folders = m_sourceFolders;
    }
    // Without their trailing slashes, "/a/b/" and "/a/b" become equal and length reflects nesting:
    // a folder's path is longer than its parent's. The root "/" is kept whole.
    for (std::u16string& folder : folders)
        while (folder.size() > 1 && folder.back() == u'/')
            folder.pop_back();
    // Longest first puts "/a/b/c" before "/a/b". Equal lengths are ordered by text, which brings
    // duplicates side by side as std::unique requires.
    std::sort(folders.begin(), folders.end(), [](const std::u16string& a, const std::u16string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::u16string& path : folders) {
        std::error_code error;
        const std::string folder = Utf8(path);
        // A folder that still holds anything stays, such as one with a file whose copy failed.
        if (fs::is_directory(folder, error) && fs::is_empty(folder, error))
            fs::remove(folder, error);
    }
}

void CLibraryMigrator::ReleaseItems()
{
    std::lock_guard<std::mutex> hold(m_lock);
    for (std::vector<Item>* list : {&m_queue, &m_done})
        for (Item& item : *list)
            if (item.song)
                item.song->Release();
    m_queue.clear();
    m_done.clear();
    m_sourceFolders.clear();
    m_destinationFolders.clear();
    // The count starts anew, so the next migration's percentages leave out earlier items.
    m_total = 0;
}

// The order matters. m_stop lets the worker's loop end, and clearing m_running makes a finish
// message still under way count as cancelled. Only after the join are the items released, since
// the worker could otherwise add one to m_done afterwards. Files already copied stay at the
// destination, and sources not yet handled by FinishItem stay too.
void CLibraryMigrator::Cancel()
{
    m_stop.store(true, std::memory_order_release);
    m_running.store(false, std::memory_order_release);
    StopThread();
    ReleaseItems();
    SendAppMessage(kShowLibraryMigratorRow, 0, this);
}
