/*
 * Owns the application's crates, ordinary and smart, and keeps them in one ordered list in which
 * they are found by full name. New crates come from names, drops, review sessions and recordings,
 * are entered under the manager's lock and are then made known by messages. The Track Stack and
 * two built-in smart crates live outside that list, so operations on all lists have to visit them
 * separately. Requests also arrive as messages in Receive, which sorts the list, has the drives
 * write their order and completes sessions whose entries came late. Where both are held, the
 * manager's lock is taken before a crate's lock.
 */
#include "library/crate_manager.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "deck/turntable_decoder.h"
#include "foundation/container_list.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/library_hooks.h"
#include "library/m3u_importer.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/smart_crate.h"
#include "library/smart_crate_manager.h"
#include "library/song_entry.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"
#include "foundation/support_folder.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstring>
#include <string>

CCrateManager* gCrateManager = nullptr;

// The three built-in lists are not entered in m_crates, so a search by name does not find them and
// SortCrates does not move them. The manager also works without a dispatcher, it then just
// receives no messages. Each message registered here has its counterpart in the destructor.
CCrateManager::CCrateManager()
    : m_trackStack(std::make_unique<CCrate>(CWideString(u"Track Stack"))),
      m_allAudio(std::make_unique<CSmartCrate>(CWideString(u"All Audio..."))),
      m_allVideos(std::make_unique<CSmartCrate>(CWideString(u"All Videos...")))
{
    m_trackStack->SetPersistent(false);
    m_trackStack->SetCrateManager(this);
    m_allAudio->SetCrateManager(this);
    m_allVideos->SetCrateManager(this);
    if (gMessageDispatcher) {
        gMessageDispatcher->Register(kRemoveCrate, this);
        gMessageDispatcher->Register(kReorderedCrates, this);
        gMessageDispatcher->Register(kSortCrates, this);
        gMessageDispatcher->Register(kReplaceSong, this);
        gMessageDispatcher->Register(kWriteCrateOrder, this);
        gMessageDispatcher->Register(kStartExiting, this);
        gMessageDispatcher->Register(kWriteCrateCollapsedStates, this);
    }
}

CCrateManager::~CCrateManager()
{
    // Sent first, while the list still holds the crates to be counted.
    GetLibraryHooks().SendAnalyticsEvent("Library", "On Exit", "Total Number Of Crates", GetCrateCount());
    if (gMessageDispatcher) {
        gMessageDispatcher->Unregister(kRemoveCrate, this);
        gMessageDispatcher->Unregister(kReorderedCrates, this);
        gMessageDispatcher->Unregister(kSortCrates, this);
        gMessageDispatcher->Unregister(kReplaceSong, this);
        gMessageDispatcher->Unregister(kWriteCrateOrder, this);
        gMessageDispatcher->Unregister(kStartExiting, this);
        gMessageDispatcher->Unregister(kWriteCrateCollapsedStates, this);
    }
    ListenForSessions(false);
    std::vector<CSongReviewSession*> pending;
    {
        std::lock_guard<std::mutex> hold(m_pendingLock);
        // The list is swapped out under its lock and the sessions are released outside it. Each
        // entry stands for one AddRef made in CreateCrateFromSession.
        pending.swap(m_pendingSessions);
    }
    for (CSongReviewSession* session : pending)
        session->Release();
    m_trackStack.reset();
    m_allAudio.reset();
    m_allVideos.reset();
    Lock();
    std::vector<CCrate*> crates;
    // With the list emptied first, the deletes run without the manager's lock, and a search made
    // meanwhile finds no dying crate.
    crates.swap(m_crates);
    Unlock();
    // Children before parents would not matter: detach every crate first, then delete.
    for (CCrate* crate : crates)
        crate->SetParent(nullptr);
    for (CCrate* crate : crates)
        delete crate;
}

// Takes two mutexes in a fixed order, the list's first. Code that took them the other way round
// could deadlock with this.
void CCrateManager::Lock()
{
    m_listLock.lock();
    m_managerLock.lock();
}

void CCrateManager::Unlock()
{
    m_listLock.unlock();
    m_managerLock.unlock();
}

// The copy lets callers go through the crates without holding the lock. It holds plain pointers
// and keeps no crate alive.
std::vector<CCrate*> CCrateManager::CopyCrateList()
{
    Lock();
    std::vector<CCrate*> copy = m_crates;
    Unlock();
    return copy;
}

int CCrateManager::GetCrateCount()
{
    Lock();
    int count = int(m_crates.size());
    Unlock();
    return count;
}

// The caller must hold the lock, and must keep holding it if it means to add the crate when none
// is found. Otherwise another thread could add the same name in between.
CCrate* CCrateManager::FindLocked(const CWideString& fullName)
{
    for (CCrate* crate : m_crates)
        if (crate->GetFullName() == fullName)
            return crate;
    return nullptr;
}

CCrate* CCrateManager::FindCrate(const CWideString& fullName)
{
    Lock();
    CCrate* crate = FindLocked(fullName);
    Unlock();
    return crate;
}

bool CCrateManager::CrateExists(const CWideString& fullName) { return FindCrate(fullName) != nullptr; }

CWideString CCrateManager::MakeUniqueName(const CWideString& name)
{
    Lock();
    CWideString result = name;
    // The bare name is tried first, then numbers from 1 up: with "Live" and "Live 1" taken the
    // result is "Live 2".
    for (int i = 1; FindLocked(result); ++i)
        result = name + CWideString((" " + std::to_string(i)).c_str());
    Unlock();
    return result;
}

void CCrateManager::Announce(int message, intptr_t value)
{
    if (gMessageDispatcher)
        gMessageDispatcher->Post(message, value, this);
}

// Must be called under the lock after FindLocked found nothing, since it does not look for
// duplicates itself. Setting a parent and announcing the crate are left to the caller.
CCrate* CCrateManager::MakeCrate(const CWideString& fullName)
{
    auto* crate = new CCrate(fullName);
    crate->SetCrateManager(this);
    crate->SetDatabaseManager(m_database);
    m_crates.push_back(crate);
    return crate;
}

// Makes the crate and each missing ancestor from the outermost in. For "House%%Deep%%Dub" the
// letter D at index 7 yields the ancestor "House" (5 characters), and the D at 13 yields
// "House%%Deep" (11). The full name is looked up last.
CCrate* CCrateManager::GetOrCreateCrate(const CWideString& fullName)
{
    const int length = fullName.GetLength();
    if (length == 0)
        return nullptr;
    // Held over the whole walk, so two threads asking for the same name cannot both make a crate
    // or an ancestor of it.
    Lock();
    CCrate* previous = nullptr;
    int run = 0;
    for (int i = 0; i < length; ++i) {
        if (fullName.GetAt(i) == u'%') {
            ++run;
            continue;
        }
        // Exactly two percent signs separate names: one alone, or three in a row, belong to a
        // name. The test i > 2 leaves out a separator at the very start, where the ancestor's name
        // would be empty. A separator at the end is not seen, as no character follows it.
        if (run == 2 && i > 2) {
            // The text before the separator names an ancestor.
            CWideString ancestorName(fullName.GetString(), i - 2);
            CCrate* ancestor = FindLocked(ancestorName);
            if (!ancestor) {
                ancestor = MakeCrate(ancestorName);
                // Just a new ancestor gets its parent here. One that already exists keeps its
                // place in the tree.
                if (previous)
                    ancestor->SetParent(previous);
                Announce(kAddedCrate, MessageValue(ancestor));
            }
            previous = ancestor;
        }
        run = 0;
    }
    CCrate* crate = FindLocked(fullName);
    if (!crate) {
        crate = MakeCrate(fullName);
        if (previous)
            crate->SetParent(previous);
        Announce(kAddedCrate, MessageValue(crate));
    }
    Unlock();
    return crate;
}

CCrate* CCrateManager::NewCrate(bool announceReorder)
{
    Lock();
    CCrate* crate = nullptr;
    // Takes the lowest free number: with "crate 1" and "crate 3" present the new one is "crate 2".
    // When all numbers up to kMaxNewCrates are taken, the result is null and callers must expect
    // that.
    for (int i = 1; i <= kMaxNewCrates && !crate; ++i) {
        CWideString name(("crate " + std::to_string(i)).c_str());
        if (!FindLocked(name))
            crate = MakeCrate(name);
    }
    Unlock();
    IncrementCrateCount();
    if (!crate)
        return nullptr;
    Announce(kAddedCrate, MessageValue(crate));
    Announce(kFocusOnCrate, MessageValue(crate));
    Announce(kWriteCrateProperties, MessageValue(crate));
    if (announceReorder)
        Announce(kReorderedCrates, MessageValue(crate));
    return crate;
}

// Folders and playlists each get a crate of their own, while all loose songs of the drop share
// one. That shared crate is the return value, so it is null when the drop held no usable song.
CCrate* CCrateManager::CreateCratesFromDrop(const std::vector<CrateDropItem>& items)
{
    CDatabaseManager* database = m_database ? m_database : gDatabaseManager;
    CCrate* songs = nullptr;
    // The crate of a folder or playlist: its own name when free, else a new "crate N".
    auto crateNamed = [this](const CWideString& name) -> CCrate* {
        // The name is checked first because GetOrCreateCrate would return an existing crate, and
        // the dropped content would then be mixed into it.
        if (name.GetLength() > 0 && !CrateExists(name))
            if (CCrate* crate = GetOrCreateCrate(name))
                return crate;
        return NewCrate(false);
    };
    for (const CrateDropItem& item : items) {
        const CWideString& path = item.path;
        if (item.kind == CrateDropItem::kFolder) {
            std::u16string folder(path.GetString() ? path.GetString() : u"");
            // Without this, "/Music/House/" would give an empty last component instead of "House".
            // A lone "/" is left standing, gives an empty name and so leads to a numbered crate.
            while (folder.size() > 1 && folder.back() == u'/')
                folder.pop_back();
            // The name is the last component: a colon is an ordinary character of a name here.
            const size_t cut = folder.find_last_of(u'/');
            CCrate* crate = crateNamed(CWideString(folder.substr(cut == std::u16string::npos ? 0 : cut + 1).c_str()));
            // The scan is given the crate's full name, not its pointer.
            if (crate && database && !folder.empty())
                database->QueueDirectoryScan(folder.c_str(), crate->GetFullName().GetString(), true);
        } else if (item.kind == CrateDropItem::kPlaylist) {
            if (!IsM3UFile(path.GetString()))
                continue;
            std::u16string name(path.GetString());
            const size_t slash = name.find_last_of(u'/');
            name = name.substr(slash == std::u16string::npos ? 0 : slash + 1);
            // The name less its extension (".m3u" or ".m3u8").
            const size_t dot = name.find_last_of(u'.');
            // "Set.m3u8" becomes "Set". Text without a dot gives an empty name, for which
            // crateNamed falls back to a numbered crate.
            name = dot == std::u16string::npos ? std::u16string() : name.substr(0, dot);
            if (CCrate* crate = crateNamed(CWideString(name.c_str()))) {
                CM3UImporter importer;
                importer.Import(WStrDup(path.GetString()), crate);
                crate->Save();
            }
        } else {
            // The path comes first, and the song carried by the item is used when the path gives
            // none.
            CSongInfo* song = database && path.GetLength() > 0
                                  ? database->GetOrCreateSongInfo(path.GetString(), false, true)
                                  : nullptr;
            if (!song)
                song = item.song;
            if (!song)
                continue;
            // Made at the first usable song, so that a drop without one leaves no empty crate
            // behind.
            if (!songs && !(songs = NewCrate(false)))
                continue;
            song->SetInLibrary(true);
            if (songs->Lock()) {
                songs->AddSong(song, true);
                songs->Unlock();
            }
        }
    }
    if (songs)
        songs->Save();
    Announce(kChangedCrates, 0);
    // Posted even when songs is null: the handler in Receive sorts and writes the orders without
    // looking at the value.
    Announce(kReorderedCrates, MessageValue(songs));
    return songs;
}

namespace {

// A file name holds at most 255 bytes.
constexpr int kMaxFileNameBytes = 255;

// Counts bytes, not characters, because the limit on file names is in bytes. One UTF-16 unit can
// take up to three of them.
int Utf8Size(const CWideString& text)
{
    char* utf8 = text.ToUTF8();
    int size = utf8 ? int(strlen(utf8)) : 0;
    delete[] utf8;
    return size;
}

// Session names are free text of any length: cut the name so that the crate's file name (the encoded
// full name, room for a " N" that makes it unique, ".crate") stays a valid file name.
CWideString FitCrateName(const CWideString& name)
{
    std::u16string units(name.GetString() ? name.GetString() : u"");
    // The six characters of " 99999" hold the room for the number that MakeUniqueName may append
    // later. The encoded name is measured, since encoding can change its length.
    auto fileName = [&units] { return CCrate::EncodeFileName(CWideString((units + u" 99999").c_str())); };
    // Drops one unit at a time and encodes again, because the loss per unit is not constant. The
    // result can be empty, and FillCrateFromSession then takes a numbered crate.
    while (!units.empty() && Utf8Size(fileName()) > kMaxFileNameBytes) {
        units.pop_back();
        // Never keep half of a surrogate pair.
        if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
            units.pop_back();
    }
    return CWideString(units.c_str(), int(units.size()));
}

}  // namespace

int CCrateManager::GetPendingSessionCount()
{
    std::lock_guard<std::mutex> hold(m_pendingLock);
    return int(m_pendingSessions.size());
}

void CCrateManager::ListenForSessions(bool listen)
{
    {
        std::lock_guard<std::mutex> hold(m_pendingLock);
        // The flag makes repeated calls harmless: a second waiting session does not register the
        // manager twice. It changes under the lock, but the dispatcher is called after the unlock,
        // because Receive takes the same mutex.
        if (listen == m_listeningForSessions)
            return;
        m_listeningForSessions = listen;
    }
    if (!gMessageDispatcher)
        return;
    if (listen) {
        gMessageDispatcher->Register(kReviewSessionLoadUpdate, this);
        gMessageDispatcher->Register(kReviewSessionLoadingComplete, this);
    } else {
        gMessageDispatcher->Unregister(kReviewSessionLoadUpdate, this);
        gMessageDispatcher->Unregister(kReviewSessionLoadingComplete, this);
    }
}

// True means that a crate was filled right away. False covers both a failure and a session whose
// entries are still to come, for which Receive makes the crate later.
bool CCrateManager::CreateCrateFromSession(CSongReviewSession* session)
{
    if (!session)
        return false;
    // This use of the entries is given back below when they are already loaded, or else by Receive
    // once the session is done or given up.
    session->AcquireEntries();
    if (session->IsUnloaded()) {
        // The entries come later: the session keeps this use until they are here.
        session->AddRef();
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            m_pendingSessions.push_back(session);
        }
        // Called after the session is in the list, so that a message which then arrives finds it
        // there.
        ListenForSessions(true);
        return false;
    }
    CCrate* crate = FillCrateFromSession(session);
    session->ReleaseEntries();
    return crate != nullptr;
}

// Needs the entries to be loaded, and leaves it to the caller to give them back. Called directly
// for a loaded session and from Receive for one that had to wait.
CCrate* CCrateManager::FillCrateFromSession(CSongReviewSession* session)
{
    CCrate* crate = nullptr;
    CWideString name;
    // The name is shortened before it is made unique, so the appended number fits into the room
    // kept for it. A session without an export name, or with one that shrinks to nothing, gets a
    // numbered crate.
    if (session->GetExportName(&name) && (name = FitCrateName(name)).GetLength() > 0)
        crate = GetOrCreateCrate(MakeUniqueName(name));
    else
        crate = NewCrate(false);
    if (!crate)
        return nullptr;
    CDatabaseManager* database = m_database ? m_database : gDatabaseManager;
    CSongReviewManager* history = session->GetManager();
    // Unplayed entries are left out only when a manager exists and hides them. A session without a
    // manager brings in all its entries that have a path.
    const bool showsUnplayed = !history || !history->IsHidingUnplayed();
    if (crate->Lock()) {
        for (CSongReviewEntry* entry : session->GetEntries()) {
            const char16_t* path = entry->GetText(kReviewPath);
            if (!path || !*path || !database || !(showsUnplayed || entry->GetFlag(kReviewPlayed)))
                continue;
            // A song the library knows (even one whose file is missing: relocation may find it), or
            // one whose file is still there; a path that is neither makes no song out of nothing.
            CSongInfo* song = database->FindSongInfo(path);
            if (!song && FileExists(path))
                song = database->GetOrCreateSongInfo(path, false, true);
            if (!song)
                continue;
            song->SetInLibrary(true);
            crate->AddSong(song, true);
        }
        crate->Unlock();
    }
    Announce(kReorderedCrates, MessageValue(crate));
    return crate;
}

CSmartCrateManager* CCrateManager::GetSmartCrateManager()
{
    return m_smartManager ? m_smartManager : gSmartCrateManager;
}

// Smart and ordinary crates share one set of names. When an ordinary crate already bears the name,
// the result is null and nothing is made.
CSmartCrate* CCrateManager::GetOrCreateSmartCrate(const CWideString& name)
{
    if (name.GetLength() == 0)
        return nullptr;
    Lock();
    CCrate* found = FindLocked(name);
    CSmartCrate* crate = nullptr;
    bool made = false;
    if (found) {
        crate = found->IsSmartCrate() ? static_cast<CSmartCrate*>(found) : nullptr;
    } else {
        crate = new CSmartCrate(name);
        crate->SetCrateManager(this);
        crate->SetDatabaseManager(m_database);
        m_crates.push_back(crate);
        made = true;
    }
    Unlock();
    // The smart crate manager and the listeners are told after the unlock, and just for a crate
    // made here.
    if (made) {
        if (CSmartCrateManager* manager = GetSmartCrateManager())
            manager->AddSmartCrate(crate);
        Announce(kAddedSmartCrate, MessageValue(crate));
    }
    return crate;
}

// Draws on the same "crate N" numbers as NewCrate, so with an ordinary "crate 1" present the first
// smart crate is "crate 2".
CSmartCrate* CCrateManager::NewSmartCrate(bool announceReorder)
{
    Lock();
    CSmartCrate* crate = nullptr;
    for (int i = 1; i <= kMaxNewCrates && !crate; ++i) {
        CWideString name(("crate " + std::to_string(i)).c_str());
        if (!FindLocked(name)) {
            crate = new CSmartCrate(name);
            crate->SetCrateManager(this);
            crate->SetDatabaseManager(m_database);
            m_crates.push_back(crate);
        }
    }
    Unlock();
    if (!crate)
        return nullptr;
    if (CSmartCrateManager* manager = GetSmartCrateManager())
        manager->AddSmartCrate(crate);
    Announce(kAddedSmartCrate, MessageValue(crate));
    Announce(kFocusOnCrate, MessageValue(crate));
    if (announceReorder)
        Announce(kReorderedCrates, MessageValue(crate));
    return crate;
}

void CCrateManager::ResetBuiltInSmartCrates()
{
    m_allAudio->Reset();
    m_allVideos->Reset();
}

// Removes the crate from the list and nothing more: parent, files and the object itself are the
// caller's concern. The pointer is merely compared, so a crate that is no longer listed does no
// harm.
void CCrateManager::TakeOut(CCrate* crate)
{
    Lock();
    std::erase(m_crates, crate);
    Unlock();
}

void CCrateManager::DecrementCrateCount()
{
    int count = m_crateCount.load();
    // A failed exchange loads the current value into count, and the test for zero is made again. A
    // plain subtraction after the test could go below zero when two threads both saw 1.
    while (count > 0 && !m_crateCount.compare_exchange_weak(count, count - 1)) {
    }
}

void CCrateManager::DeleteCrate(CCrate* crate)
{
    if (!crate)
        return;
    Lock();
    // The pointer is compared with the list before it is used, so one that was already taken out
    // and deleted is ignored.
    bool owned = std::find(m_crates.begin(), m_crates.end(), crate) != m_crates.end();
    Unlock();
    if (!owned)
        return;
    // Taken off the list first, so that no search by name returns the crate while it is being
    // deleted.
    TakeOut(crate);
    crate->Delete();
    DecrementCrateCount();
    delete crate;
}

// Notes which ordinary crates hold songs now. ForgetEmptiedCrates takes such a list later and
// looks at just these, so a crate that was empty all along is not removed.
std::vector<CCrate*> CCrateManager::CollectFilledCrates()
{
    std::vector<CCrate*> filled;
    for (CCrate* crate : CopyCrateList()) {
        if (dynamic_cast<CSmartCrate*>(crate))
            continue;  // a smart crate's songs follow its rules, not a drive's files
        crate->Lock();
        const bool holds = crate->GetCount() > 0;
        crate->Unlock();
        if (holds)
            filled.push_back(crate);
    }
    return filled;
}

// Removes those of the given crates that now have no songs, no subcrates and no journal on a
// listed drive. If "A" and its child "A%%B" are both empty, the first pass keeps "A" for its child
// and removes the child, and the second removes "A".
void CCrateManager::ForgetEmptiedCrates(const std::vector<CCrate*>& filled, CDatabaseManager* database)
{
    if (!database)
        return;
    std::vector<CCrate*> pending(filled);
    // A subcrate goes before its parent, so passes repeat while one goes.
    for (bool removed = true; removed;) {
        removed = false;
        for (auto it = pending.begin(); it != pending.end();) {
            CCrate* crate = *it;
            Lock();
            // The crate may have been deleted since the list was made, so its pointer is looked up
            // before anything is called on it.
            const bool listed = std::find(m_crates.begin(), m_crates.end(), crate) != m_crates.end();
            Unlock();
            if (!listed) {
                it = pending.erase(it);
                continue;
            }
            crate->Lock();
            const bool empty = crate->GetCount() == 0;
            crate->Unlock();
            bool kept = !empty || crate->CountChildren() > 0;
            if (!kept && database->LockDriveList()) {
                CContainerList* drives = database->GetDriveList();
                // The search stops at the first drive that has a journal for the crate, since one
                // is enough to keep it.
                for (const CContainerLinked* node = drives->GetHeadNode(); node && !kept; node = node->GetNext())
                    kept = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem())
                               ->FindCrateJournal(crate) != nullptr;
                database->UnlockDriveList();
            } else if (!kept) {
                kept = true;  // the drive list cannot be asked: the crate stays
            }
            if (kept) {
                // Stays in pending, because a later pass may find its last subcrate gone.
                ++it;
                continue;
            }
            it = pending.erase(it);
            TakeOut(crate);
            crate->SetParent(nullptr);
            // Sent before the delete, while the pointer is still valid. The handler here calls
            // TakeOut again, which then finds nothing to remove.
            SendAppMessage(kRemoveCrate, MessageValue(crate), this);
            DecrementCrateCount();
            delete crate;
            removed = true;
        }
    }
}

// Checks a move without changing the tree. Each refusal with a reason leaves the same text in
// m_lastRefusal and in the status bar. A null crate or a move onto itself is refused without a
// text.
bool CCrateManager::CanMoveCrate(CCrate* crate, CCrate* newParent)
{
    m_lastRefusal.clear();
    if (!crate || crate == newParent)
        return false;
    CWideString composed = crate->ComposeFullName(true, newParent);
    // An unchanged name is let through, as the crate found under it would be the moved one itself.
    if (!(composed == crate->GetFullName()) && CrateExists(composed)) {
        m_lastRefusal = kDropClashText;
        SetStatusBarText(CWideString(kDropClashText).GetString(), false, 3000, 3000);
        return false;
    }
    // A crate placed under its own descendant would cut that branch off from the top level and
    // close it into a ring.
    if (newParent && newParent->IsDescendantOf(crate)) {
        m_lastRefusal = kDropCycleText;
        SetStatusBarText(CWideString(kDropCycleText).GetString(), false, 3000, 3000);
        return false;
    }
    if (!crate->TreeNamesFit(composed)) {
        m_lastRefusal = kNameTooLongText;
        SetStatusBarText(CWideString(kNameTooLongText).GetString(), false, 3000, 3000);
        return false;
    }
    if (!crate->TreeNamesReadBack(composed)) {
        m_lastRefusal = kNameJoinText;
        SetStatusBarText(CWideString(kNameJoinText).GetString(), false, 3000, 3000);
        return false;
    }
    return true;
}

bool CCrateManager::MoveCrateUnder(CCrate* crate, CCrate* newParent)
{
    if (!CanMoveCrate(crate, newParent))
        return false;
    if (!crate->SetParent(newParent))
        return false;
    // The short name stays the same, but the full name contains the ancestors' names and has to
    // follow the new parent: "Deep" moved under "House" becomes "House%%Deep".
    return crate->Rename(crate->GetShortName());
}

// Changes the order in the list, not the parent. A null other moves the crate to the front, and
// one that is not listed moves it to the end.
bool CCrateManager::MoveCrateAfter(CCrate* crate, CCrate* other)
{
    if (!crate || crate == other)
        return false;
    Lock();
    auto it = std::find(m_crates.begin(), m_crates.end(), crate);
    bool ok = it != m_crates.end();
    if (ok) {
        m_crates.erase(it);
        // Looked up after the erase, which shifts the elements and invalidates iterators. Moving A
        // behind C in A, B, C first leaves B, C and then gives B, C, A.
        auto at = other ? std::find(m_crates.begin(), m_crates.end(), other) : m_crates.begin();
        if (other && at == m_crates.end())
            at = m_crates.end();
        else if (other)
            ++at;
        m_crates.insert(at, crate);
    }
    Unlock();
    return ok;
}

// Rebuilds the list so that each crate stands behind its parent, working level by level because a
// parent must be placed before its children. From "B%%x", "A", "B", "A%%y" level 0 gives "A", "B",
// and level 1 makes it "A", "A%%y", "B", "B%%x".
void CCrateManager::SortCrates()
{
    Lock();
    std::vector<CCrate*> work;
    work.swap(m_crates);
    for (int depth = 0; !work.empty(); ++depth) {
        std::vector<CCrate*> left;
        std::vector<CCrate*> level;
        for (CCrate* crate : work)
            (crate->GetDepth() == depth ? level : left).push_back(crate);
        if (level.empty() && !left.empty() && depth > 1000) {
            // Depths that never come (a damaged tree): keep the crates at the end.
            m_crates.insert(m_crates.end(), left.begin(), left.end());
            break;
        }
        // From the tail: each crate goes right after its parent (or to the head), so siblings keep
        // their former relative order.
        for (auto it = level.rbegin(); it != level.rend(); ++it) {
            CCrate* crate = *it;
            CCrate* parent = crate->GetParentCrate();
            auto at = parent ? std::find(m_crates.begin(), m_crates.end(), parent) : m_crates.end();
            // Reached by top-level crates, and also by one whose parent is not in the list.
            if (at == m_crates.end())
                m_crates.insert(m_crates.begin(), crate);
            else
                m_crates.insert(at + 1, crate);
        }
        work.swap(left);
    }
    Unlock();
}

void CCrateManager::AddRecordedSong(CSongInfo* song)
{
    if (!song)
        return;
    Lock();
    CCrate* crate = FindLocked(CWideString(kRecordedCrate));
    bool made = false;
    if (!crate) {
        crate = MakeCrate(CWideString(kRecordedCrate));
        made = true;
    }
    Unlock();
    // Announced after the unlock, and just when the crate was made by this call.
    if (made) {
        Announce(kAddedCrate, MessageValue(crate));
        Announce(kChangedCrates, 0);
    }
    song->SetInLibrary(true);
    if (crate->Lock()) {
        crate->AddSong(song, true);
        crate->Unlock();
    }
}

bool CCrateManager::AddSongToCrate(const CWideString& fullName, CSongInfo* song)
{
    // With a null song no crate is looked up or made. Otherwise a missing crate and its ancestors
    // are created on the way.
    CCrate* crate = song ? GetOrCreateCrate(fullName) : nullptr;
    // Lock comes last in the chain, so a return from here never leaves the crate locked. Smart
    // crates are refused.
    if (!crate || crate->IsSmartCrate() || !crate->Lock())
        return false;
    song->SetInLibrary(true);
    bool added = crate->AddSong(song, true);
    crate->Unlock();
    return added;
}

void CCrateManager::RemoveSongsFromAllLists(CContainerList* songs, bool notify)
{
    if (!songs)
        return;
    Lock();
    for (CCrate* crate : m_crates) {
        // Calls top-level crates alone, unlike ForEachListLocked, which goes to each crate in the
        // list itself.
        if (!crate->IsTopLevel() || !crate->Lock())
            continue;
        crate->RemoveSongs(songs, notify);
        crate->Unlock();
    }
    Unlock();
    // These three are not in m_crates and need their own turn, which they get after the manager's
    // lock has been released.
    for (CCrate* list : {static_cast<CCrate*>(m_trackStack.get()), static_cast<CCrate*>(m_allAudio.get()),
                         static_cast<CCrate*>(m_allVideos.get())}) {
        if (!list->Lock())
            continue;
        list->RemoveSongs(songs, notify);
        list->Unlock();
    }
}

// Calls each with one list at a time, locked for the call. The manager's lock is held throughout,
// so no crate can be taken out and deleted by DeleteCrate during the walk, but a slow callback
// holds up all other users of the list. A list that cannot be locked is skipped.
template <class Each>
void CCrateManager::ForEachListLocked(Each each, bool builtInSmartCrates)
{
    Lock();
    std::vector<CCrate*> lists = m_crates;
    lists.push_back(m_trackStack.get());
    if (builtInSmartCrates) {
        lists.push_back(m_allAudio.get());
        lists.push_back(m_allVideos.get());
    }
    for (CCrate* crate : lists) {
        if (!crate->Lock())
            continue;
        each(crate);
        crate->Unlock();
    }
    Unlock();
}

void CCrateManager::RemoveSongFromAllLists(CSongInfo* song)
{
    if (!song)
        return;
    ForEachListLocked(
        [&](CCrate* crate) {
            if (crate->ContainsSong(song))
                crate->RemoveSong(song, true);
        },
        true);
}

// Includes the Track Stack, which the kReplaceSong message in Receive leaves out.
void CCrateManager::ReplaceSongInAllLists(CSongInfo* oldSong, CSongInfo* newSong)
{
    if (!oldSong || !newSong)
        return;
    ForEachListLocked(
        [&](CCrate* crate) {
            if (crate->ContainsSong(oldSong))
                crate->ReplaceSong(oldSong, newSong);
        },
        true);
}

// Empties the lists but keeps the crates themselves, with their names and places.
void CCrateManager::ClearAllLists()
{
    Lock();
    for (CCrate* crate : m_crates) {
        if (!crate->IsTopLevel() || !crate->Lock())
            continue;
        crate->RemoveAll();
        crate->Unlock();
    }
    Unlock();
    for (CCrate* list : {static_cast<CCrate*>(m_trackStack.get()), static_cast<CCrate*>(m_allAudio.get()),
                         static_cast<CCrate*>(m_allVideos.get())}) {
        if (!list->Lock())
            continue;
        list->RemoveAll();
        list->Unlock();
    }
}

int CCrateManager::CountListsWithSong(CSongInfo* song)
{
    int count = 0;
    // Adds up what GetSongCount answers for each list, instead of counting one per list. The
    // built-in smart crates are not asked for here.
    ForEachListLocked([&](CCrate* crate) { count += crate->GetSongCount(song); });
    return count;
}

// Gives one place per list, that of the entry FindEntry returns. The index is taken under the
// locks and can be out of date as soon as they are released.
std::vector<SongListPlace> CCrateManager::FindSongInLists(CSongInfo* song)
{
    std::vector<SongListPlace> places;
    if (!song)
        return places;
    ForEachListLocked([&](CCrate* crate) {
        if (CSongEntry* entry = crate->FindEntry(song))
            places.push_back({crate, crate->IndexOf(entry)});
    });
    return places;
}

// Asks the Track Stack first, without the manager's lock, and stops at the first crate that holds
// the song. The built-in smart crates do not count.
bool CCrateManager::IsSongInAnyCrate(CSongInfo* song)
{
    if (!song)
        return false;
    if (m_trackStack->Lock()) {
        bool held = m_trackStack->ContainsSong(song);
        m_trackStack->Unlock();
        if (held)
            return true;
    }
    // Under the list locks: drive threads add crates while they load.
    Lock();
    bool found = false;
    for (CCrate* crate : m_crates) {
        if (!crate->Lock())
            continue;
        found = crate->ContainsSong(song);
        crate->Unlock();
        if (found)
            break;
    }
    Unlock();
    return found;
}

void CCrateManager::SetShowSubcrateSongs(bool show)
{
    // An unchanged value sends no message, which spares the listeners needless work.
    if (show == m_showSubcrateSongs)
        return;
    m_showSubcrateSongs = show;
    SendAppMessage(kParentCratesShowSubcrateContentsChanged, show ? 1 : 0, this);
}

// Answers true when the message was dealt with and false for one that is unknown or could not be
// served. kStartExiting answers false although it resets the built-in smart crates.
bool CCrateManager::Receive(int message, intptr_t value, void*)
{
    switch (message) {
    case kRemoveCrate:
        if (!value)
            return false;
        // Only the list entry goes here. Deleting the crate stays with the sender of the message.
        TakeOut(MessageObject<CCrate>(value));
        SendAppMessage(kChangedCrates, 0, this);
        return true;
    case kReorderedCrates:
        // A crate moved in the tree: the order files follow at once (a drive still loading skips).
        SortCrates();
        if (CDatabaseManager* database = m_database ? m_database : gDatabaseManager)
            database->WriteCrateOrderAll();
        return true;
    case kSortCrates:
        SortCrates();
        return true;
    case kWriteCrateCollapsedStates:
        // Each drive's thread writes its "collapsed.pref" on its next step.
        if (CDatabaseManager* database = m_database ? m_database : gDatabaseManager) {
            if (database->LockDriveList()) {
                CContainerList* drives = database->GetDriveList();
                for (const CContainerLinked* node = drives->GetHeadNode(); node; node = node->GetNext())
                    static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem())
                        ->NoteCollapsedStatesChanged();
                database->UnlockDriveList();
            }
            return true;
        }
        return false;
    case kStartExiting:
        ResetBuiltInSmartCrates();
        return false;
    case kReviewSessionLoadUpdate: {
        auto* session = MessageObject<CSongReviewSession>(value);
        std::vector<CSongReviewSession*> ready;
        bool empty = false;
        {
            // The waits are moved out under the lock and the crates are filled outside it, because
            // filling calls into the crates and the database. Whether any other session still
            // waits is noted in the same locked stretch.
            std::lock_guard<std::mutex> hold(m_pendingLock);
            if (session) {
                // Every wait of this session (a session dropped twice makes two crates).
                for (auto it = m_pendingSessions.begin(); it != m_pendingSessions.end();) {
                    if (*it == session) {
                        ready.push_back(session);
                        it = m_pendingSessions.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            empty = m_pendingSessions.empty();
        }
        for (CSongReviewSession* waiting : ready) {
            FillCrateFromSession(waiting);
            waiting->ReleaseEntries();
            // Release comes last, as it may drop the final reference. The session must not be used
            // afterwards.
            waiting->Release();
        }
        if (empty)
            ListenForSessions(false);
        if (!ready.empty())
            Announce(kChangedCrates, 0);
        return true;
    }
    case kReviewSessionLoadingComplete: {
        // Nothing loads any more: the waiting sessions are given up.
        std::vector<CSongReviewSession*> pending;
        {
            std::lock_guard<std::mutex> hold(m_pendingLock);
            pending.swap(m_pendingSessions);
        }
        ListenForSessions(false);
        for (CSongReviewSession* session : pending) {
            // Each waiting entry stands for one use of the entries and one reference, and both are
            // given back here although no crate is made.
            session->ReleaseEntries();
            session->Release();
        }
        return true;
    }
    case kWriteCrateOrder:
        // Every drive writes its "neworder.pref" (a drive that is not loaded yet skips it).
        if (CDatabaseManager* database = m_database ? m_database : gDatabaseManager) {
            database->WriteCrateOrderAll();
            return true;
        }
        return false;
    case kReplaceSong: {
        // The value points to two songs, the old one first and its replacement second. A missing
        // one makes the message a no-op that still counts as handled.
        auto* pair = MessageObject<CSongInfo*>(value);
        if (!pair || !pair[0] || !pair[1])
            return true;
        // Every crate and the built-in smart crates, not the Track Stack.
        std::vector<CCrate*> lists = CopyCrateList();
        lists.push_back(m_allVideos.get());
        lists.push_back(m_allAudio.get());
        for (CCrate* crate : lists) {
            if (!crate->Lock())
                continue;
            if (crate->ContainsSong(pair[0]))
                crate->ReplaceSong(pair[0], pair[1]);
            crate->Unlock();
        }
        return true;
    }
    default:
        return false;
    }
}

// Loads are counted, not flagged, so several can overlap: two starts and one end leave the count
// at 1. Each call with true therefore needs exactly one with false. The turntable decoder is told
// at each call, not just at the first and the last.
void CCrateManager::SetLoading(bool loading)
{
    m_loading += loading ? 1 : -1;
    CTurntableDecoder::NoteLibraryWork(loading);
}
