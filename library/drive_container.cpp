#include "library/drive_container.h"
#include "bus/app_utils.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/date_text.h"
#include "foundation/file_find.h"
#include "foundation/file_utils.h"
#include "foundation/journal.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_journal.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "library/library_folder.h"
#include "library/smart_crate.h"
#include "library/smart_crate_journal.h"
#include "library/song_review_journal.h"
#include "library/song_review_manager.h"
#include "metadata/song_info.h"
#include "metadata/tag_writer.h"

#include <algorithm>
#include <ctime>
#include <string>

namespace {

bool IsStartupRoot(const char16_t* root) { return root && root[0] == u'/' && root[1] == 0; }

bool FolderIsThere(const CWideString& path)
{
    if (path.GetLength() == 0)
        return false;
    CFileFind find;
    return find.FindFile(path.GetString()) && find.IsDirectory();
}

}  // namespace

CDriveContainer::CDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName)
    : CThreadedTask(StandardThreadProc), m_driveId(SongDriveId(driveId)), m_root(rootPath), m_name(volumeName)
{
    if (!m_root)
        m_root = new char16_t[2]{u'/', 0};
    m_journal = std::make_unique<CSongDatabaseJournal>(m_driveId, WStrDup(m_root));
}

CDriveContainer::~CDriveContainer()
{
    StopThread();
    RemoveEmptyLibraryFolder();
    if (m_history && m_history->GetJournal() == m_historyJournal.get()) {
        m_history->Lock();
        m_history->SetJournal(nullptr);
        m_history->Unlock();
    }
    m_historyJournal.reset();
    m_journal.reset();
    delete[] m_root;
    delete[] m_name;
}

void CDriveContainer::SetHistoryManager(CSongReviewManager* history)
{
    if (!history || m_historyJournal)
        return;
    m_history = history;
    m_historyJournal = std::make_unique<CSongReviewDatabaseJournal>(history, m_driveId, CWideString(m_root));
    m_historyJournal->SetFlushingDrive(this);
    history->Lock();
    history->SetJournal(m_historyJournal.get());
    history->Unlock();
}

bool CDriveContainer::IsStartupDrive() const { return IsStartupRoot(m_root); }
CDatabaseManager* CDriveContainer::GetDatabaseManager() const { return m_manager ? m_manager : gDatabaseManager; }

bool CDriveContainer::ContainsPath(const char16_t* path) const
{
    if (!path || !m_root)
        return false;
    const char16_t* root = m_root;
    while (*root && *path == *root) {
        ++root;
        ++path;
    }
    return *root == 0;
}

CWideString CDriveContainer::GetLibraryFolder(bool create) const
{
    if (IsStartupRoot(m_root)) {
        // The support folder; without one (not yet known) the start-up drive has no library folder,
        // and nothing may be made at the file system's root instead.
        char16_t support[kSupportFolderCapacity];
        if (!GetSupportFolder(support, kSupportFolderCapacity))
            return CWideString();
        return CWideString(support);
    }
    return GetDriveDatabaseFolder(m_root, create, nullptr);
}

void CDriveContainer::LoadLibraryFolder()
{
    if (m_loaded.load())
        return;
    PostAppMessage(kResetHIDStickerSlip, 0, nullptr);
    CWideString folder = GetLibraryFolder(false);
    if (folder.GetLength() > 0) {
        if (m_historyJournal) {
            // First (it is small): its sessions hold the ids a session started now must not take.
            // Damaged records are skipped; a file that ends early keeps every complete record.
            m_historyJournal->SetPath(folder + u"/History/history.database", false);
            m_historyJournal->SetSessionsFolder(folder + u"/History/Sessions/");
            m_historyJournal->Load();
        }
        m_journal->SetPath(folder + u"/database", false);
        ShowProgress(CWideString(u"Loading: Song Database"));
        m_journal->Load();
        ShowProgress(CWideString());
        m_sweepFolders = m_journal->TakeSongFolders();
        if (m_journal->WasDamaged())
            ReportDamage(folder);
        if (gCrateManager) {
            CLibraryFolder crates(this, gCrateManager);
            crates.LoadCrates();
            crates.LoadCrateOrder();
            crates.LoadCollapsedStates();
        }
    }
    m_swept.store(m_sweepFolders.empty());
    // Whether a backup is due is settled before the drive counts as loaded: whoever sees it loaded
    // reads the answer.
    CheckBackupDue(GetUnixTime());
    m_loaded.store(true);
    PostAppMessage(kChangedCrates, 0, this);
    PostAppMessage(kImportFinished, 0, this);
}

void CDriveContainer::ShowProgress(const CWideString& text)
{
    CDatabaseManager* manager = GetDatabaseManager();
    if (!manager || text.GetLength() > kMaxProgressUnits || text == m_progressText)
        return;
    m_progressText = text;
    manager->ShowProgress(m_progressText.GetString());
}

void CDriveContainer::SweepRewriteCopies()
{
    const size_t end = std::min(m_sweepFolders.size(), m_sweepNext + kSweepFoldersPerStep);
    int removed = 0;
    for (; m_sweepNext < end; ++m_sweepNext)
        removed += tag_files::RemoveStaleCopiesIn(m_sweepFolders[m_sweepNext]);
    if (removed > 0)
        m_sweptCopies.fetch_add(removed);
    if (m_sweepNext < m_sweepFolders.size())
        return;
    std::vector<std::string>().swap(m_sweepFolders);
    m_sweepNext = 0;
    if (const int total = m_sweptCopies.load(); total > 0) {
        CWideString line;
        line.Format(u"Removed %d copies left by interrupted tag writes on %S", total, m_root ? m_root : u"");
        AppendLogLine(line.GetString(), CJournal::kLogName, true);
    }
    m_swept.store(true);
}

void CDriveContainer::DoWork()
{
    if (m_journal && m_journal->GetPath().GetLength() > 0)
        m_journal->Flush();
    if (m_loaded.load() && !m_swept.load() && !IsStopped())
        SweepRewriteCopies();
    if (!gCrateManager || !m_loaded.load())
        return;
    if (m_collapsedChanged.exchange(false))
        CLibraryFolder(this, gCrateManager).WriteCollapsedStates();
    // The crates' and the history's queued records of this drive, at most every 100 ms.
    const uint32_t now = GetMilliseconds();
    if (MillisecondsBetween(m_lastCrateFlush, now) < kCrateFlushMs)
        return;
    m_lastCrateFlush = now;
    // Cleared before the flush: a record queued meanwhile sets it again for the next one.
    if (m_crateRecordsQueued.exchange(false)) {
        bool kept = false;
        for (CCrate* crate : gCrateManager->CopyCrateList())
            kept = !crate->FlushDrive(m_driveId) || kept;
        WriteDueSmartCrates();
        // A file that could not be appended to keeps its records for the next flush.
        if (kept)
            m_crateRecordsQueued.store(true);
    }
    if (m_historyJournal && m_historyJournal->GetPath().GetLength() > 0)
        m_historyJournal->Flush();
}

bool CDriveContainer::HasFileRecordsQueued()
{
    // Flushed only with the crate manager there (DoWork); without it nothing would be written.
    if (!gCrateManager)
        return false;
    if (m_crateRecordsQueued.load())
        return true;
    return m_historyJournal && m_historyJournal->GetPath().GetLength() > 0 && m_historyJournal->HasQueuedWork();
}

int CDriveContainer::GetWaitTimeout()
{
    if (!m_loaded.load())
        return 1000;
    if (!m_swept.load())
        return 1;
    // Announced before the queues are looked at: a record queued after the look finds its flag set
    // and wakes the thread.
    m_quietWait.store(true);
    m_flushWait.store(true);
    int wait = 0;
    if (m_journal && m_journal->GetQueuedCount() > 0) {
        m_quietWait.store(false);
        wait = 5;
    }
    if (HasFileRecordsQueued()) {
        // More records join the waiting ones without a wake until the flush is due.
        m_flushWait.store(false);
        const uint32_t since = MillisecondsBetween(m_lastCrateFlush, GetMilliseconds());
        const int due = since >= uint32_t(kCrateFlushMs) ? 1 : int(kCrateFlushMs - since);
        wait = wait > 0 ? std::min(wait, due) : due;
    }
    return wait;
}

void CDriveContainer::WakeFromQuietWait()
{
    if (m_quietWait.exchange(false))
        Wake();
}

void CDriveContainer::NoteFileRecordsQueued()
{
    if (m_flushWait.exchange(false))
        Wake();
}

void CDriveContainer::WriteCrateOrder()
{
    if (gCrateManager && m_loaded.load())
        CLibraryFolder(this, gCrateManager).WriteCrateOrder();
}

void CDriveContainer::OnThreadEnd()
{
    PostAppMessage(kResetHIDStickerSlip, 0, nullptr);
    DoWork();
}

void CDriveContainer::QueueTrackRecord(CSongInfo* song, bool full)
{
    if (song && m_root) {
        m_journal->QueueTrackRecord(song, full);
        WakeFromQuietWait();
    }
}

void CDriveContainer::QueueDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add)
{
    if (m_root) {
        m_journal->QueueDirectoryRecord(path, crateName, add);
        WakeFromQuietWait();
    }
}

bool CDriveContainer::SaveLibraryFolder()
{
    m_lastSaveOk = false;
    CDatabaseManager* manager = m_manager ? m_manager : gDatabaseManager;
    if (!m_root)
        return false;
    // The history has files of its own: a song database that could not be read leaves it alone.
    bool historyOk = SaveHistory(GetLibraryFolder(false));
    if (!m_journal->IsLoaded() || !m_journal->IsLoadSucceeded())
        return false;
    if (manager)
        m_hasSongs = manager->HasSongsOnDrive(m_driveId) || !manager->GetPendingScans(m_driveId).empty();
    CWideString folder = GetLibraryFolder(true);
    if (!FolderIsThere(folder))
        return false;
    m_journal->SetPath(folder + u"/database", false);
    m_lastSaveOk = m_journal->Save();
    // A library with songs and no backup yet gets its first one at this quit.
    if (m_lastSaveOk && m_hasSongs && !FolderIsThere(folder + u"Backup"))
        m_backupRequested = true;
    bool cratesOk = true;
    if (gCrateManager)
        cratesOk = CLibraryFolder(this, gCrateManager).SaveCrates();
    return m_lastSaveOk && cratesOk && historyOk;
}

bool CDriveContainer::SaveHistory(const CWideString& folder)
{
    if (!m_historyJournal || !m_history || !m_history->IsJournalLoaded())
        return true;
    if (folder.GetLength() == 0 || !FolderIsThere(folder))
        return false;
    // The appends still waiting go first; the rewrite then replaces the files whole.
    m_historyJournal->Flush();
    return m_historyJournal->Save();
}

void CDriveContainer::RemoveEmptyLibraryFolder()
{
    // Only a library known to be empty: the file was read, and the save that followed wrote it
    // without a song or a pending folder.
    if (IsStartupRoot(m_root) || m_hasSongs || !m_lastSaveOk || m_journal->WasDamaged())
        return;
    CWideString folder = GetLibraryFolder(false);
    if (!FolderIsThere(folder))
        return;
    const CWideString database = m_journal->GetPath();
    CFileFind find;
    bool more = find.FindFile((folder + u"/*.*").GetString());
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots() || find.IsDirectory())
            continue;
        if (find.GetFilePath() != database)
            return;
    }
    find.Close();
    WUnlink(database.GetString());
    WRmDir(folder.GetString());
}

void CDriveContainer::CheckBackupDue(int64_t now)
{
    CWideString folder = GetLibraryFolder(false);
    if (!FolderIsThere(folder)) {
        m_backupDue = false;
        return;
    }
    CWideString backup = folder + u"Backup";
    if (!FolderIsThere(backup)) {
        // Nothing is a week old: the first backup is made at the first quit with songs.
        m_backupDue = false;
        m_firstBackupDue = true;
        return;
    }
    m_firstBackupDue = false;
    if (now >= int64_t(GetFileModificationTime(backup.GetString())) + kBackupAgeSeconds)
        m_backupDue = true;
}

void CDriveContainer::ReportDamage(const CWideString& folder)
{
    const CWideString copy = m_journal->GetDamagedCopyPath();
    CWideString line;
    line.Format(u"%S: the song database file was damaged; %d damaged places (%lld bytes) could not be read and "
                u"the songs in them are missing from the library.",
                GetDateTimeText().GetString(), m_journal->GetDamagedPlaces(), m_journal->GetDamagedBytes());
    if (copy.GetLength() > 0)
        line += CWideString(u" The damaged file is kept as: ") + copy + u".";
    line += CWideString(u" The last backup stays in ") + folder + u"Backup" +
            u" until this report is removed; newer backups go to " + folder + u"BackupAfterDamage" + u".";
    const CWideString report = folder + u"/" + kDamageReportName;
    bool written = false;
    if (FILE* file = WFOpen(report.GetString(), u"a")) {
        char* utf8 = line.ToUTF8();
        written = utf8 && fputs(utf8, file) >= 0 && fputc('\n', file) != EOF;
        delete[] utf8;
        written = fclose(file) == 0 && written;
    }
    if (!written)
        AppendLogLine((CWideString(u"The damage report could not be written: ") + report).GetString(),
                      CJournal::kLogName, true);
    AppendLogLine(line.GetString(), CJournal::kLogName, true);
    SetStatusBarText(line.GetString(), true, 0, 10000);
}

bool CDriveContainer::HasUnseenDamage() const
{
    // The load's own answer only once it has finished (the flag orders it before this read).
    if (m_loaded.load() && m_journal->WasDamaged() && !m_damageNoticed)
        return true;
    return HasDamageReport();
}

bool CDriveContainer::HasDamageReport() const
{
    const CWideString folder = GetLibraryFolder(false);
    return folder.GetLength() > 0 && FileExists((folder + u"/" + kDamageReportName).GetString());
}

bool CDriveContainer::KeepsLastBackup() const
{
    return (m_loaded.load() && m_journal->WasDamaged()) || HasDamageReport();
}

CWideString CDriveContainer::GetDamageReport() const
{
    const CWideString folder = GetLibraryFolder(false);
    if (folder.GetLength() == 0)
        return CWideString();
    char* path = (folder + u"/" + kDamageReportName).ToUTF8();
    std::string text;
    if (FILE* file = path ? fopen(path, "rb") : nullptr) {
        char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        fclose(file);
    }
    delete[] path;
    return CWideString(text.c_str());
}

void CDriveContainer::AcknowledgeDamage() { m_damageNoticed = true; }

bool CDriveContainer::ReplaceWithCopy(const CWideString& library, const CWideString& target)
{
    const CWideString temp = target + u"Temp";
    const CWideString old = target + u"Old";
    // Leftovers of a backup that was cut off go first; the finished backup stays until the new one
    // is complete.
    if (FolderIsThere(temp))
        DeleteFolderTree(temp.GetString());
    if (FolderIsThere(old) && FolderIsThere(target))
        DeleteFolderTree(old.GetString());
    CopyLibraryFolder(library.GetString(), temp.GetString());
    if (!FolderIsThere(temp))
        MakeFolder(temp.GetString());
    if (FolderIsThere(target) && !MoveFile(target.GetString(), old.GetString()))
        return false;
    if (!MoveFile(temp.GetString(), target.GetString())) {
        MoveFile(old.GetString(), target.GetString());
        return false;
    }
    if (FolderIsThere(old))
        DeleteFolderTree(old.GetString());
    return true;
}

bool CDriveContainer::BackupLibraryFolder()
{
    CWideString library = GetLibraryFolder(false);
    if (!FolderIsThere(library))
        return false;
    const CWideString backup = library + u"Backup";
    const CWideString afterDamage = library + u"BackupAfterDamage";
    if (m_journal->IsLoaded() && !m_journal->IsLoadSucceeded()) {
        // Nothing of the library file could be read: the library in memory says nothing of it.
        const CWideString line =
            CWideString(u"The library backup was not made (the library file was unreadable at start); "
                        u"the previous backup is kept: ") +
            backup;
        AppendLogLine(line.GetString(), CJournal::kLogName, true);
        SetStatusBarText(line.GetString(), true, 0, 5000);
        m_backupRequested = false;
        return false;
    }
    if (KeepsLastBackup()) {
        // The last backup may be the last whole library: a read that found damage never replaces
        // it, nor does any later one while the report is there; this backup goes beside it.
        const CWideString line = CWideString(u"The library was read with damage; the last backup is kept in ") +
                                 backup + u" and this one is made in " + afterDamage;
        AppendLogLine(line.GetString(), CJournal::kLogName, true);
        const bool made = ReplaceWithCopy(library, afterDamage);
        if (made)
            m_backupRequested = false;
        return made;
    }
    if (!ReplaceWithCopy(library, backup))
        return false;
    // The backup beside the last one is older than this one now.
    if (FolderIsThere(afterDamage))
        DeleteFolderTree(afterDamage.GetString());
    m_backupRequested = false;
    return true;
}

bool CDriveContainer::CopyLibraryFolder(const char16_t* source, const char16_t* target)
{
    static const char16_t* const kSkipped[] = {
        u"Recording", u"Recording temp", u"Plugins", u"Imported", u"*.zip",  u"*.rar", u"*.mp3", u"*.wav",
        u"*.aif",     u"*.aiff",         u"*.m4a",   u"*.AAC",    u"*.mp4",  u"*.m4v", u"*.avi", u"*.mov",
        u"*.mpeg",    u"*.mpg",          u"*.flv",   u"*.ogg",    u"*.flac", nullptr};
    CopyFolder(source, target, kSkipped);
    return true;
}

// ---- Crate files on this drive

CCrateJournal* CDriveContainer::GetCrateJournal(CCrate* crate)
{
    if (!crate || !m_root)
        return nullptr;
    if (auto* smart = dynamic_cast<CSmartCrate*>(crate))
        return IsStartupDrive() ? smart->GetOrCreateSmartJournal() : nullptr;
    if (CCrateJournal* journal = crate->FindJournal(CrateDriveKey()))
        return journal;
    CWideString folder = GetSubcratesFolder(m_root, false);
    if (folder.GetLength() == 0)
        return nullptr;
    // Made outside the crate's drive lock: a journal takes its own lock, and a loading journal takes
    // the crate's drive lock inside its own, so the two are never taken the other way round.
    auto journal = std::make_unique<CCrateJournal>(CrateDriveKey(), CWideString(m_root), crate,
                                                   folder + u"/" + crate->GetFileName());
    journal->SetDatabaseManager(GetDatabaseManager());
    return crate->AdoptJournal(CrateDriveKey(), std::move(journal));
}

CCrateJournal* CDriveContainer::FindCrateJournal(CCrate* crate)
{
    if (!crate)
        return nullptr;
    if (auto* smart = dynamic_cast<CSmartCrate*>(crate))
        return IsStartupDrive() ? smart->FindSmartJournal() : nullptr;
    return crate->FindJournal(CrateDriveKey());
}

void CDriveContainer::QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add)
{
    if (!song)
        return;
    if (CCrateJournal* journal = GetCrateJournal(crate)) {
        journal->QueueTrack(song, add);
        m_crateRecordsQueued.store(true);
        NoteFileRecordsQueued();
    }
}

void CDriveContainer::QueueCrateColumn(CCrate* crate, const CWideString& name, int width, bool add)
{
    if (CCrateJournal* journal = GetCrateJournal(crate)) {
        journal->QueueColumn(name, width, add);
        m_crateRecordsQueued.store(true);
        NoteFileRecordsQueued();
    }
}

void CDriveContainer::QueueSmartCrateSave(CSmartCrate* crate)
{
    if (!crate || !IsStartupDrive())
        return;
    {
        std::lock_guard<std::mutex> hold(m_smartSaveMutex);
        if (std::find(m_smartSaves.begin(), m_smartSaves.end(), crate) == m_smartSaves.end())
            m_smartSaves.push_back(crate);
    }
    m_crateRecordsQueued.store(true);
    NoteFileRecordsQueued();
}

void CDriveContainer::ForgetSmartCrateSave(CSmartCrate* crate)
{
    {
        std::lock_guard<std::mutex> hold(m_smartSaveMutex);
        std::erase(m_smartSaves, crate);
    }
    // A write that took the crate off the list before may still run: the crate stays until it ends.
    std::lock_guard<std::mutex> writing(m_smartWriteMutex);
}

void CDriveContainer::WriteDueSmartCrates()
{
    std::lock_guard<std::mutex> writing(m_smartWriteMutex);
    std::vector<CSmartCrate*> due;
    {
        // Only taken for the list: a save asked for on the main thread never waits for a write.
        std::lock_guard<std::mutex> hold(m_smartSaveMutex);
        due.swap(m_smartSaves);
    }
    // A file that cannot be written now is written whole at the quit (the old file stays meanwhile).
    for (CSmartCrate* crate : due)
        crate->SaveFile();
}

bool CDriveContainer::RenameCrateFile(CCrate* crate, const CWideString& newFullName)
{
    CCrateJournal* journal = m_root ? FindCrateJournal(crate) : nullptr;
    if (m_root && !journal && crate && newFullName.GetLength() > 0 && !dynamic_cast<CSmartCrate*>(crate)) {
        // No journal here (the crate held no song here when its file was read): its file, if any,
        // moves by itself.
        const CWideString folder = GetSubcratesFolder(m_root, false);
        const CWideString oldPath = folder + u"/" + crate->GetFileName();
        if (folder.GetLength() == 0 || !FileExists(oldPath.GetString()))
            return true;
        if (!MoveFile(oldPath.GetString(), (folder + u"/" + CCrate::EncodeFileName(newFullName)).GetString())) {
            PostAppMessage(kChangedCrates, 0, this);
            return false;
        }
        PostAppMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(this), this);
        return true;
    }
    if (!journal || newFullName.GetLength() == 0) {
        PostAppMessage(kChangedCrates, 0, this);
        return false;
    }
    auto* smart = dynamic_cast<CSmartCrate*>(crate);
    const CWideString newFile =
        smart ? CSmartCrate::EncodeSmartFileName(newFullName) : CCrate::EncodeFileName(newFullName);
    // Records queued under the old name go into the old file first, so they move with it.
    journal->Flush();
    const CWideString oldPath = journal->GetPath();
    const int slash = oldPath.ReverseFind(u'/');
    const CWideString newPath = CWideString(oldPath.GetString(), slash + 1) + newFile;
    journal->SetBusy();
    // A file that was never written has nothing to move; the journal writes the new name.
    const bool moved = !FileExists(oldPath.GetString()) || MoveFile(oldPath.GetString(), newPath.GetString());
    if (moved)
        journal->SetPath(newPath, false);
    journal->ClearBusy();
    if (!moved) {
        PostAppMessage(kChangedCrates, 0, this);
        return false;
    }
    PostAppMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(this), this);
    return true;
}

bool CDriveContainer::DeleteCrateFile(CCrate* crate)
{
    if (!crate || !m_root)
        return false;
    std::unique_ptr<CCrateJournal> journal;
    if (auto* smart = dynamic_cast<CSmartCrate*>(crate)) {
        if (IsStartupDrive())
            journal = smart->ReleaseSmartJournal();
    } else {
        journal = crate->ReleaseJournal(CrateDriveKey());
    }
    CWideString path;
    const bool hadJournal = journal != nullptr;
    if (journal) {
        // The queued records go to the file before it goes: a crate deleted by mistake comes back
        // whole from the trash.
        journal->Flush();
        path = journal->GetPath();
        journal.reset();
    } else if (!dynamic_cast<CSmartCrate*>(crate)) {
        // No journal here: a file the crate held no song in when it was read (songless, or kept for
        // records this program does not read) goes all the same, or it would bring the crate back.
        const CWideString folder = GetSubcratesFolder(m_root, false);
        path = folder.GetLength() ? folder + u"/" + crate->GetFileName() : CWideString();
        if (path.GetLength() == 0 || !FileExists(path.GetString()))
            path = CWideString();
    }
    if (!dynamic_cast<CSmartCrate*>(crate)) {
        // The copy of the crate's file for its videos would stand in for the file at the next start.
        const CWideString videos = GetSubcratesFolder(m_root, false);
        if (videos.GetLength())
            WUnlink((videos + u"/Videos/" + crate->GetFileName()).GetString());
    }
    if (!hadJournal && path.GetLength() == 0)
        return false;
    if (FileExists(path.GetString()) && MoveToTrash(path.GetString()))
        PostAppMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(this), this);
    return true;
}
