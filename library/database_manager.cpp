/*
 * Turns file paths into shared song objects and keeps the list of drives those songs belong to. A
 * song request folds the path, looks in the song database, and only on a miss lets a song type
 * make the song, tagged with the id of the drive whose root best matches. Drives are added fully
 * wired before their thread starts, and leave through one shared teardown that announces, stops,
 * optionally saves, unlists and deletes. Walks over the drive list hold its lock, while teardown
 * runs outside it. Record queueing and folder scans are passed on to the matching drive and to the
 * directory reader.
 */
#include "library/database_manager.h"
#include "library/library_hooks.h"

#include "library/crate_manager.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "bus/message_dispatcher.h"
#include "formats/qt_info.h"
#include "foundation/wstr.h"
#include "library/drive_id.h"
#include "metadata/song_info.h"

#include <cstring>
#include <string>
#include <vector>

CDatabaseManager* gDatabaseManager = nullptr;

namespace {

// A copy of `path` with each run of "/" folded into one.
char16_t* FoldSlashes(const char16_t* path)
{
    // Counted without the terminator. The copy can only be as long or shorter, so length + 1 units
    // are enough.
    size_t length = 0;
    while (path[length])
        ++length;
    auto* copy = new char16_t[length + 1];
    size_t out = 0;
    for (size_t i = 0; i < length; ++i) {
        // Skips a slash when another follows, so the last of a run is the one kept: "/a//b"
        // becomes "/a/b". Reading path[i + 1] at the last index meets the terminator, which ends
        // the test.
        if (path[i] == u'/' && path[i + 1] == u'/')
            continue;
        copy[out++] = path[i];
    }
    copy[out] = 0;
    return copy;
}

// Lower-case ASCII test of a path's ending.
bool EndsWithNoCase(const char16_t* path, const char* ending)
{
    // Only the path is lower-cased, so `ending` must be given in lower case: ".M4A" in a path
    // matches ".m4a", but an ending of ".M4A" would match nothing.
    size_t length = 0, n = std::strlen(ending);
    while (path[length])
        ++length;
    // Keeps length - n below from wrapping round, as both are unsigned.
    if (length < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t unit = path[length - n + i];
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit - u'A' + u'a');
        if (unit != char16_t(ending[i]))
            return false;
    }
    return true;
}

}  // namespace

CDatabaseManager::CDatabaseManager() { RegisterFormatSongTypes(&m_songTypes); }

CDatabaseManager::~CDatabaseManager()
{
    for (;;) {
        m_drives.Lock();
        auto* drive = static_cast<CDriveContainer*>(m_drives.First());
        // Released before the teardown, because StopAndDelete takes this lock itself to unlist the
        // drive. The loop ends because each pass removes the drive it found.
        m_drives.Unlock();
        if (!drive)
            break;
        // Read now, since the container is deleted before its songs are removed.
        const int id = drive->GetDriveId();
        StopAndDelete(drive, true);
        m_database.RemoveDriveSongs(id);
    }
}

// The folded path is a temporary owned here, and each way out after the fold frees it. The
// database is asked before any type probes the file, so a known song costs no probe.
CSongInfo* CDatabaseManager::GetOrCreateSongInfo(const char16_t* path, bool addUse, bool import)
{
    if (!path)
        return nullptr;
    char16_t* normalised = FoldSlashes(path);
    if (CSongInfo* song = m_database.FindSongByPath(normalised)) {
        delete[] normalised;
        if (addUse)
            song->AddUse();
        return song;
    }
    CSongProbe probe;
    probe.report = import;
    probe.m4aAllowed = m_m4aAllowed.load();
    const CSongType* type = m_songTypes.Find(normalised, probe);
    // A type may still accept the file although the probe says M4A is off, so the name is checked
    // as well: with the setting off, "x.M4A" gives null.
    if (type && !probe.m4aAllowed && (EndsWithNoCase(normalised, ".m4a") || EndsWithNoCase(normalised, ".aac")))
        type = nullptr;
    if (!type) {
        delete[] normalised;
        return nullptr;
    }
    CSongInfo* song = type->create(GetDriveIdForPath(normalised), normalised);
    delete[] normalised;
    if (!song)
        return nullptr;
    // Another thread may have made the same path meanwhile: the stored song wins and ours goes.
    if (CSongInfo* existing = m_database.AddSongInfo(song, false, addUse, import)) {
        song->AddRef();
        song->Release();
        if (addUse)
            existing->AddUse();
        return existing;
    }
    return song;
}

CSongInfo* CDatabaseManager::GetSongInfo(const CWideString& path, bool addUse, bool import)
{
    return GetOrCreateSongInfo(path.GetString(), addUse, import);
}

// The old song's library data is copied before the swap is announced, and the old song is deleted
// only after it, so receivers of kReplaceSong find both songs usable.
bool CDatabaseManager::ReplaceSong(CSongInfo* oldSong, const char16_t* newPath)
{
    if (!oldSong || !newPath || !oldSong->GetPath())
        return false;
    // Holds the old song through its removal from the database; each later exit releases it.
    oldSong->AddRef();
    CSongInfo* newSong = GetOrCreateSongInfo(newPath, true, true);
    // The same song comes back when both paths fold to one, as "/a//b.mp3" and "/a/b.mp3" do;
    // there is then nothing to move.
    if (!newSong || newSong == oldSong) {
        oldSong->Release();
        return false;
    }
    newSong->CopyFromLibraryEntry(oldSong);
    // The pair lives on this stack frame, so a receiver must not keep the pointer after the
    // message returns.
    CSongInfo* pair[2] = {oldSong, newSong};
    SendAppMessage(kReplaceSong, MessageValue(pair), this);
    m_database.DeleteSong(oldSong, true);
    oldSong->Release();
    return true;
}

bool CDatabaseManager::ReadNextQueuedTags()
{
    CSongInfo* song = m_database.TakeQueuedTagRead();
    if (!song)
        return false;
    song->ReadInfo();
    song->Release();
    return true;
}

void CDatabaseManager::SetM4AAllowed(bool allowed)
{
    // The swap and the comparison use one atomic step, so setting the same value twice posts a
    // single re-import message.
    if (m_m4aAllowed.exchange(allowed) != allowed)
        PostAppMessage(kReImportiTunes, 0, this);
}

CDriveContainer* CDatabaseManager::MakeDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName)
{
    return new CDriveContainer(driveId, rootPath, volumeName);
}

// Takes ownership of both texts: they go to the new container, or are freed here when the drive is
// already listed.
CDriveContainer* CDatabaseManager::AddDrive(int driveId, char16_t* rootPath, char16_t* volumeName)
{
    m_drives.Lock();
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (SameDrive(drive->GetDriveId(), driveId)) {
            m_drives.Unlock();
            delete[] rootPath;
            delete[] volumeName;
            return drive;
        }
    }
    m_drives.Unlock();
    PostAppMessage(kResetHIDStickerSlip, 0, nullptr);
    CDriveContainer* drive = MakeDriveContainer(driveId, rootPath, volumeName);
    m_drives.Lock();
    m_drives.AddTail(drive);
    m_drives.Unlock();
    drive->SetDatabaseManager(this);
    if (m_history && drive->IsStartupDrive())
        drive->SetHistoryManager(m_history);
    // The manager and history are set before this, so the drive's thread finds them in place from
    // its first run.
    drive->StartThread();
    drive->Wake();
    SendAppMessage(kAddDrive, MessageValue(drive), this);
    return drive;
}

void CDatabaseManager::StopAndDelete(CDriveContainer* drive, bool save)
{
    // The drive stays listed (and findable) while it saves: the crates, and the smart crates of the
    // start-up drive, find their files' folder through it. It leaves the list right before it is
    // deleted.
    SendAppMessage(kRemoveDrive, MessageValue(drive), this);
    // The thread is stopped before the save. A backup is made only as part of a save, after the
    // library folder has been written.
    drive->StopThread();
    if (save) {
        drive->SaveLibraryFolder();
        if (drive->IsBackupRequested())
            drive->BackupLibraryFolder();
    }
    // Receivers get kRemoveDrive a second time for the same drive, so handling it must bear
    // repeating; the container is still alive and listed both times.
    SendAppMessage(kRemoveDrive, MessageValue(drive), this);
    m_drives.Lock();
    m_drives.Remove(drive);
    m_drives.Unlock();
    delete drive;
}

// Only finds the drive and leaves it in the list; StopAndDelete unlists it. With `any` the id is
// ignored and the first drive is the answer.
CDriveContainer* CDatabaseManager::TakeDrive(int driveId, bool any)
{
    m_drives.Lock();
    CDriveContainer* found = nullptr;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (any || SameDrive(drive->GetDriveId(), driveId)) {
            found = drive;
            break;
        }
    }
    m_drives.Unlock();
    return found;
}

void CDatabaseManager::RemoveDrive(int driveId, bool save)
{
    // The crates that only this drive's songs filled go with it.
    std::vector<CCrate*> filled;
    // Collected while the songs are still there, because afterwards a crate emptied by this
    // removal looks like one that was empty before.
    if (gCrateManager)
        filled = gCrateManager->CollectFilledCrates();
    if (CDriveContainer* drive = TakeDrive(driveId, false))
        StopAndDelete(drive, save);
    m_database.RemoveDriveSongs(driveId);
    if (gCrateManager)
        gCrateManager->ForgetEmptiedCrates(filled, this);
}

void CDatabaseManager::Shutdown(bool save)
{
    // Ends only because StopAndDelete unlists each drive it is given.
    while (CDriveContainer* drive = TakeDrive(0, true))
        StopAndDelete(drive, save);
    // Counted before the database is emptied, as the count would otherwise be lost.
    GetLibraryHooks().SendAnalyticsEvent("Library", "On Exit", "Total Number Of Songs", m_database.GetCount());
    m_database.RemoveAllSongsAndCrates();
}

int CDatabaseManager::GetDriveIdForPath(const char16_t* path)
{
    if (!path)
        return 0;
    // Mounted volumes lie inside the start-up drive's tree ("/"), so the drive whose root is the
    // longest match holds the path; among equal roots the first in list order.
    m_drives.Lock();
    int id = 0;
    size_t longest = 0;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (!drive->ContainsPath(path))
            continue;
        const size_t length = std::char_traits<char16_t>::length(drive->GetRootPath());
        // An id of 0 means no match so far. With roots "/" (length 1) and "/media/usb" (length
        // 10), "/media/usb/a.mp3" gets the second drive's id, whichever is listed first.
        if (id == 0 || length > longest) {
            id = drive->GetDriveId();
            longest = length;
        }
    }
    m_drives.Unlock();
    return id;
}

// The lock covers only the search; the container lives until StopAndDelete deletes it, so callers
// must not keep the pointer past the drive's removal.
CDriveContainer* CDatabaseManager::GetDriveContainer(int driveId)
{
    m_drives.Lock();
    CDriveContainer* found = nullptr;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (SameDrive(drive->GetDriveId(), driveId))
            found = drive;
    }
    m_drives.Unlock();
    return found;
}

// False also when no start-up drive is listed.
bool CDatabaseManager::IsStartupDriveLoaded()
{
    m_drives.Lock();
    bool loaded = false;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (drive->IsStartupDrive())
            loaded = drive->IsLoaded();
    }
    m_drives.Unlock();
    return loaded;
}

char16_t* CDatabaseManager::CopyDriveRoot(int driveId)
{
    m_drives.Lock();
    char16_t* copy = nullptr;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (SameDrive(drive->GetDriveId(), driveId)) {
            delete[] copy;
            // Copied under the lock, so the text stays valid for the caller after the drive is
            // gone.
            copy = WStrDup(drive->GetRootPath());
        }
    }
    m_drives.Unlock();
    return copy;
}

void CDatabaseManager::WriteCrateOrderAll()
{
    m_drives.Lock();
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext())
        static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem())->WriteCrateOrder();
    m_drives.Unlock();
}

void CDatabaseManager::QueueSongRecord(CSongInfo* song, bool full)
{
    if (!song)
        return;
    const int id = song->GetDriveId();
    m_drives.Lock();
    CDriveContainer* target = nullptr;
    for (const CContainerLinked* node = m_drives.GetHeadNode(); node; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (SameDrive(drive->GetDriveId(), id))
            target = drive;
    }
    // Queued while the lock is still held: StopAndDelete needs the same lock to unlist a drive
    // before deleting it, so the target cannot vanish between search and call.
    if (target)
        target->QueueSongRecord(song, full);
    m_drives.Unlock();
}

void CDatabaseManager::QueueDirectoryScan(const char16_t* path, const char16_t* crateName, bool record)
{
    if (!path)
        return;
    // The scanner takes over the path and frees it, hence the copy. A null crate name becomes an
    // empty one, which it treats as a scan without a crate.
    m_scanner.QueueScan(WStrDup(path), CWideString(crateName ? crateName : u""), record);
}

std::vector<CDatabaseManager::CPendingScan> CDatabaseManager::GetPendingScans(int driveId)
{
    std::vector<CPendingScan> pending;
    for (CPendingScan& scan : m_scanner.GetPendingScans())
        if (SameDrive(scan.driveId, driveId))
            pending.push_back(scan);
    return pending;
}

bool CDatabaseManager::IsSongInAnyCrate(CSongInfo* song) { return GetLibraryHooks().IsSongInAnyCrate(song); }

bool IsAllowedQuickTimeFile(const char16_t* path)
{
    if (!path)
        return false;
    // The setting is checked by name first, so a refused file is not probed at all.
    if (gDatabaseManager && !gDatabaseManager->IsM4AAllowed() &&
        (EndsWithNoCase(path, ".m4a") || EndsWithNoCase(path, ".aac")))
        return false;
    return CQtInfo::IsQuickTimeFile(path, false, false);
}
