/*
 * Loads and saves the crates, smart crates, crate order and folded states that one drive keeps in
 * its library folder. Loading picks one of three layouts; the two legacy ones are converted by
 * marking their crates dirty and saving them at once. Crate files are read through the crate's
 * journal, which is pointed at another file for a moment when the file found is not the crate's
 * own. The order file, the folded states and the copies for older readers are written under a
 * temporary name and renamed over the target. Loading reports its results through posted messages.
 */
#include "library/library_folder.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "foundation/file_find.h"
#include "foundation/file_utils.h"
#include "foundation/record_manager.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/crate_journal.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/entry_data_table.h"
#include "library/smart_crate.h"
#include "library/smart_crate_journal.h"
#include "library/song_database_journal.h"
#include "metadata/song_info.h"
#include "platform/file_ops.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// ToUTF8 hands over an array that the caller must delete; a null result becomes an empty path.
std::string ToUTF8Path(const CWideString& path)
{
    char* utf8 = path.ToUTF8();
    std::string out(utf8 ? utf8 : "");
    delete[] utf8;
    return out;
}

bool IsFolder(const CWideString& path)
{
    if (path.GetLength() == 0)
        return false;
    CFileFind find;
    return find.FindFile(path.GetString()) && find.IsDirectory();
}

// The text must be longer than the suffix, so a file named just ".dvc" is refused and
// WithoutSuffix never leaves an empty name for a listed file.
bool EndsWith(const CWideString& text, const char16_t* suffix)
{
    const int length = WStrLen(suffix);
    return text.GetLength() > length && WStrCmp(text.GetString() + text.GetLength() - length, suffix) == 0;
}

// Cuts by length alone: the caller must know that the text ends with the suffix, as the names from
// ListFiles do. "House.dvc" has 9 characters, less 4 leaves "House".
CWideString WithoutSuffix(const CWideString& text, const char16_t* suffix)
{
    return CWideString(text.GetString(), text.GetLength() - WStrLen(suffix));
}

// Puts a finished temporary file in the place of `target` in one step and makes the rename durable.
bool ReplaceWith(const CWideString& temporary, const CWideString& target)
{
    const std::string from = ToUTF8Path(temporary);
    const std::string to = ToUTF8Path(target);
    // When the rename fails, only the temporary file is removed; the target is not touched.
    if (!platform::RenamePath(from, to)) {
        unlink(from.c_str());
        return false;
    }
    platform::SyncParentFolder(to);
    return true;
}

bool SyncFile(const CWideString& path)
{
    // "rb+" opens the finished file for writing without emptying it, as a "w" mode would.
    FILE* file = WFOpen(path.GetString(), u"rb+");
    if (!file)
        return false;
    const bool ok = platform::SyncStream(file);
    // fclose comes first in the test so that the file is closed even when the sync failed.
    return fclose(file) == 0 && ok;
}

void Post(int message, intptr_t value, void* sender) { PostAppMessage(message, value, sender); }

}  // namespace

// Without a drive the id is 0 and the folder path stays empty, which makes LoadCrates,
// LoadCrateOrder and LoadCollapsedStates return at once.
CLibraryFolder::CLibraryFolder(CDriveContainer* drive, CCrateManager* crates)
    : m_drive(drive), m_crates(crates), m_driveId(drive ? drive->GetDriveId() : 0)
{
    if (m_drive)
        m_folder = m_drive->GetLibraryFolder(false);
}

bool CLibraryFolder::IsStartupDrive() const { return m_drive && IsRootPath(m_drive->GetRootPath()); }

std::vector<CWideString> CLibraryFolder::ListFiles(const CWideString& folder, const char16_t* extension)
{
    std::vector<CWideString> names;
    if (!IsFolder(folder))
        return names;
    CFileFind find;
    bool more = find.FindFile((folder + u"/*" + extension).GetString());
    while (more) {
        // The result of this step is tested only at the head of the loop, so an entry is still
        // handled in the round where FindNextFile returns false; leaving early would lose the last
        // match.
        more = find.FindNextFile();
        if (find.IsDots() || find.IsDirectory())
            continue;
        CWideString name = find.GetFileName();
        // The ending is compared again after the pattern search, because callers cut the extension
        // off by its length.
        if (EndsWith(name, extension))
            names.push_back(name);
    }
    // A stable order: the crate order file puts the crates in their places afterwards.
    std::sort(names.begin(), names.end(),
              [](const CWideString& a, const CWideString& b) { return WStrCmp(a.GetString(), b.GetString()) < 0; });
    return names;
}

// ---- Text record files

bool CLibraryFolder::WriteRecordFile(const CWideString& path, const std::vector<Record>& records)
{
    // The records go to a temporary file that is closed, synced and only then renamed over the
    // target, so a write that fails halfway leaves the previous file readable.
    const CWideString temporary = path + u" (safe)";
    CRecordManager file(temporary);
    if (!file.OpenForWrite())
        return false;
    for (const Record& record : records) {
        file.WriteBeginRecord();
        for (const auto& [name, value] : record)
            file.WriteItem(name, value);  // an item that could not be read back is left out
        file.WriteEndRecord();
    }
    if (!file.CloseWrite() || !SyncFile(temporary)) {
        unlink(ToUTF8Path(temporary).c_str());
        return false;
    }
    return ReplaceWith(temporary, path);
}

// Appends to the caller's list and returns true once the file could be opened, even if it held no
// record. False therefore means that it could not be opened.
bool CLibraryFolder::ReadRecordFile(const CWideString& path, std::vector<Record>* records)
{
    CRecordManager file(path);
    if (!file.OpenForRead())
        return false;
    while (file.ReadRecord()) {
        Record record;
        for (bool more = file.FirstItem(); more; more = file.NextItem())
            record.emplace_back(file.GetName(), file.GetValue());
        records->push_back(std::move(record));
    }
    file.CloseRead();
    return true;
}

// ---- Loading

void CLibraryFolder::ShowLoading(const char16_t* prefix, const CWideString& name)
{
    // After a failed file the loading texts stop until EndLoading resets the flag, so the next
    // pass starts with them on again.
    if (!m_loadFailed)
        m_drive->ShowProgress(CWideString(prefix) + name);
}

void CLibraryFolder::EndLoading()
{
    if (!m_loadFailed)
        m_drive->ShowProgress(CWideString());
    m_loadFailed = false;
}

int CLibraryFolder::LoadCrates()
{
    if (!m_crates || !m_drive || m_folder.GetLength() == 0)
        return 0;
    m_crates->SetLoading(true);
    int read = 0;
    if (IsStartupDrive())
        read += LoadSmartCrates();
    // The first layout that exists wins and the others are not looked at, so even an empty
    // "Subcrates" folder keeps the legacy crates from being imported.
    if (IsFolder(m_folder + u"/Subcrates"))
        read += LoadSubcrates();
    else if (IsFolder(m_folder + u"/Crates"))
        read += ImportLegacyCratesFolder();
    else if (IsFolder(m_folder))
        read += ImportLegacyCrateFiles();
    m_crates->SetLoading(false);
    return read;
}

int CLibraryFolder::LoadSmartCrates()
{
    const CWideString folder = GetSmartCratesFolder(m_drive->GetRootPath(), true);
    int read = 0;
    for (const CWideString& file : ListFiles(folder, CSmartCrate::kExtension)) {
        CWideString name = CSmartCrate::DecodeSmartFileName(file);
        if (name.GetLength() == 0) {
            name = WithoutSuffix(file, CSmartCrate::kExtension);
            // Once saved under its encoded name, that file is the crate's; the old one is not read again.
            if (FileExists((folder + u"/" + CSmartCrate::EncodeSmartFileName(name)).GetString()))
                continue;
        }
        CSmartCrate* crate = m_crates->GetOrCreateSmartCrate(name);
        if (!crate)
            continue;  // a plain crate has the name
        m_crates->IncrementCrateCount();
        CSmartCrateJournal* journal = crate->GetOrCreateSmartJournal();
        if (!journal)
            continue;
        ShowLoading(u"Loading Smart Crates: ", name);
        // Remembered because the path is put back after the load; left on the file found, the next
        // save would go there.
        const CWideString own = journal->GetPath();
        const CWideString found = folder + u"/" + file;
        if (!(own == found)) {
            // Not written by this encoding: read it where it is; the next save writes the crate's own
            // file.
            journal->SetBusy();
            journal->SetPath(found, false);
            journal->ClearBusy();
        }
        // Asked before Load, which may move an unreadable file away: afterwards a missing file and
        // a broken one would look alike.
        const bool there = FileExists(found.GetString());  // one that cannot be read is moved aside
        if (journal->Load())
            ++read;
        else if (there) {
            SetStatusBarText((CWideString(u"A smart crate file could not be read: ") + name).GetString(), true, 3000,
                             5000);
            m_loadFailed = true;
        }
        journal->SetBusy();
        journal->SetPath(own, false);
        journal->ClearBusy();
        // Converted to CCrate* before it becomes a number: the same message carries a CCrate*
        // elsewhere, and a receiver casting the number back could not adjust a CSmartCrate
        // address.
        Post(kReadSongContainerProperties, reinterpret_cast<intptr_t>(static_cast<CCrate*>(crate)), m_drive);
    }
    EndLoading();
    return read;
}

void CLibraryFolder::NoteLoadFailure(const CWideString& name)
{
    SetStatusBarText((CWideString(u"A crate file could not be read: ") + name).GetString(), true, 3000, 5000);
    m_loadFailed = true;
}

bool CLibraryFolder::LoadFromFile(CCrate* crate, const CWideString& file, bool* failed)
{
    // The crate's journal for this drive is borrowed to read a file that is not its own. The path
    // is put back whatever the outcome, so later saves go to the crate's own file. The return
    // value tells whether songs were read; a failure is reported apart through the pointer, since
    // callers do not treat false alone as a broken file.
    CCrateJournal* journal = crate->GetOrCreateJournal(m_driveId);
    if (!journal)
        return false;
    const CWideString own = journal->GetPath();
    // Each change of path is bracketed by SetBusy and ClearBusy, and the mark is off again before
    // Load runs.
    journal->SetBusy();
    journal->SetPath(file, false);
    journal->ClearBusy();
    const bool songs = journal->Load();
    if (failed)
        *failed = journal->LoadFailed();
    journal->SetBusy();
    journal->SetPath(own, false);
    journal->ClearBusy();
    return songs;
}

int CLibraryFolder::LoadVideoCrates()
{
    // Picks up crates that survive only as a copy in the video folder. With crate file A in both
    // folders and B only in this one, just B is read.
    const CWideString folder = m_folder + u"/Subcrates/Videos";
    int read = 0;
    for (const CWideString& file : ListFiles(folder, CCrate::kExtension)) {
        // A copy of a crate file that is there itself adds nothing (its songs would come twice).
        if (FileExists((m_folder + u"/Subcrates/" + file).GetString()))
            continue;
        const CWideString name = CCrate::DecodeFileName(file);
        CCrate* crate = name.GetLength() ? m_crates->GetOrCreateCrate(name) : nullptr;
        if (!crate)
            continue;
        ShowLoading(u"Loading Crates: ", name);
        // The journal takes the crate's lock for each song it adds (journal, then crate).
        bool failed = false;
        if (LoadFromFile(crate, folder + u"/" + file, &failed))
            ++read;
        if (failed)
            NoteLoadFailure(name);
        Post(kReadSongContainerProperties, reinterpret_cast<intptr_t>(crate), m_drive);
    }
    EndLoading();
    return read;
}

int CLibraryFolder::LoadSubcrates()
{
    // This pass ends with its own EndLoading, so a failure among the video files does not silence
    // the loading texts of the pass below.
    int read = LoadVideoCrates();
    const CWideString folder = m_folder + u"/Subcrates";
    for (const CWideString& file : ListFiles(folder, CCrate::kExtension)) {
        CWideString name = CCrate::DecodeFileName(file);
        const bool encoded = name.GetLength() > 0;
        if (!encoded) {
            name = WithoutSuffix(file, CCrate::kExtension);  // a name this encoding would write otherwise
            // Once saved under its encoded name, that file is the crate's; the old one is not read again.
            if (FileExists((folder + u"/" + CCrate::EncodeFileName(name)).GetString()))
                continue;
        }
        CCrate* crate = m_crates->GetOrCreateCrate(name);
        if (!crate)
            continue;
        m_crates->IncrementCrateCount();
        ShowLoading(u"Loading Crates: ", name);
        bool songs = false;
        bool failed = false;
        // Decoding can accept a file name that encoding would write differently, so the round trip
        // is compared as well. Only an exact match is left to the crate's own load; anything else
        // is read from where it was found.
        if (encoded && CCrate::EncodeFileName(name) == file) {
            songs = crate->LoadFromDrive(m_driveId, &failed);
        } else {
            songs = LoadFromFile(crate, folder + u"/" + file, &failed);
            crate->SetDirty(true);  // saved under its own file name next time
        }
        if (songs)
            ++read;
        if (failed)
            NoteLoadFailure(name);
        Post(kReadSongContainerProperties, reinterpret_cast<intptr_t>(crate), m_drive);
    }
    EndLoading();
    return read;
}

int CLibraryFolder::ImportLegacyCratesFolder()
{
    const CWideString folder = m_folder + u"/Crates";
    int converted = 0;
    for (const CWideString& file : ListFiles(folder, CCrate::kExtension)) {
        const CWideString name = WithoutSuffix(file, CCrate::kExtension);
        CCrate* crate = m_crates->GetOrCreateCrate(name);
        if (!crate)
            continue;
        m_crates->IncrementCrateCount();
        ShowLoading(u"Loading Crates: ", name);
        if (LoadFromFile(crate, folder + u"/" + file))
            ++converted;
        // SaveCrateFiles passes over clean crates that have songs here, so without this mark the
        // conversion below would leave the crate out.
        crate->SetDirty(true);
        Post(kReadSongContainerProperties, reinterpret_cast<intptr_t>(crate), m_drive);
    }
    EndLoading();
    // Written into "Subcrates" at once, so the legacy folder is never read again (it stays).
    if (converted > 0)
        SaveCrateFiles(false);
    return converted;
}

void CLibraryFolder::ReadLegacyLayout(CCrate* crate, const Record& record)
{
    // A record with "sort" or "rsort" or a column (an item named after a field, its value the width)
    // holds the crate's table layout; a later one replaces an earlier one.
    std::vector<std::pair<CWideString, CWideString>> columns;
    CWideString sortName;
    bool reversed = false;
    for (const auto& [item, value] : record) {
        // If a record has several sort items, the last one counts, together with its direction.
        if (item == u"sort" || item == u"rsort") {
            sortName = value;
            reversed = item == u"rsort";
        } else if (!(item == u"file") && FindEntryFieldByName(item.GetString()) != 0) {
            // "file" is kept out by name because here it is a song's path, whatever the field
            // table says of it.
            columns.emplace_back(item, value);
        }
    }
    // A record with neither, such as one that holds just "file" items, leaves the layout alone.
    if (columns.empty() && sortName.GetLength() == 0)
        return;
    // The old columns go even if the record brings only a sort, while a stored sort stays if the
    // record brings only columns.
    for (const auto& [name, width] : crate->GetLayoutItems())
        crate->RemoveLayoutItem(name);
    for (const auto& [name, width] : columns)
        crate->AddLayoutItem(name, width);
    if (sortName.GetLength() > 0)
        crate->SetStoredSort(sortName, reversed);
    crate->SetDirty(true);
}

int CLibraryFolder::ImportLegacyCrateFiles()
{
    CDatabaseManager* manager = m_drive->GetDatabaseManager();
    // Counts records, not crates or songs, and a single one is enough to trigger the save at the
    // end. A file with three records adds 3 even if none of its songs lies under this root.
    int records = 0;
    for (const CWideString& file : ListFiles(m_folder, u".dvc")) {
        const CWideString name = WithoutSuffix(file, u".dvc");
        CCrate* crate = m_crates->GetOrCreateCrate(name);
        if (!crate)
            continue;
        ShowLoading(u"Loading Crates: ", name);
        m_crates->IncrementCrateCount();
        std::vector<Record> content;
        if (!crate->Lock())
            continue;
        // The crate's lock is held from here through the last AddSong and released before the
        // converted crates are saved.
        if (ReadRecordFile(m_folder + u"/" + file, &content)) {
            for (const Record& record : content) {
                ++records;
                ReadLegacyLayout(crate, record);
                for (const auto& [item, value] : record) {
                    CWideString path;
                    if (!(item == u"file") || !CSongDatabaseJournal::JoinDrivePath(CWideString(m_drive->GetRootPath()),
                                                                                   value.GetString(), false, &path))
                        continue;  // only songs under the drive's root
                    CSongInfo* song = manager ? manager->GetOrCreateSongInfo(path.GetString(), false, false) : nullptr;
                    if (!song)
                        continue;
                    // This reference keeps the song alive through the calls below, whether or not
                    // the crate takes it.
                    song->AddRef();
                    song->SetInLibrary(true);
                    // No record: the crate's whole file is written right after the conversion.
                    if (!crate->ContainsSong(song))
                        crate->AddSong(song, false);
                    crate->SetDirty(true);
                    song->Release();
                }
            }
            // The layout is the crate's now, as if read from a crate file: its track list takes it.
            Post(kReadSongContainerProperties, reinterpret_cast<intptr_t>(crate), m_drive);
        }
        crate->Unlock();
    }
    EndLoading();
    if (records > 0)
        SaveCrateFiles(false);
    return records;
}

bool CLibraryFolder::LoadCrateOrder()
{
    if (!m_crates || m_folder.GetLength() == 0)
        return false;
    CWideString path = m_folder + u"/" + kOrderFile;
    bool legacy = false;
    // If neither file is there, the legacy flag stays false and the read below fails, yet the sort
    // message is still posted.
    if (!FileExists(path.GetString())) {
        path = m_folder + u"/" + kLegacyOrderFile;
        legacy = FileExists(path.GetString());
    }
    std::vector<Record> records;
    const bool read = ReadRecordFile(path, &records);
    if (read) {
        std::vector<CCrate*> snapshot = m_crates->CopyCrateList();
        for (const Record& record : records) {
            // Each record starts from the crate that was last before any move, and each crate it
            // names is placed behind the previous one. With A, B, C in the list and B, A in the
            // file, B goes after C and then A after B, which gives C, B, A. Crates the file does
            // not name thus stay in front.
            CCrate* after = snapshot.empty() ? nullptr : snapshot.back();
            for (const auto& [item, value] : record) {
                if (!(item == u"crate"))
                    continue;
                CCrate* crate = m_crates->FindCrate(value);
                // An unknown name is skipped. If the first crate named is already the last in the
                // list, it is the anchor itself and stays put.
                if (!crate || crate == after)
                    continue;
                if (after)
                    m_crates->MoveCrateAfter(crate, after);
                after = crate;
            }
        }
    }
    Post(legacy ? kReorderedCrates : kSortCrates, 0, m_drive);
    return read;
}

bool CLibraryFolder::LoadCollapsedStates()
{
    if (!m_crates || m_folder.GetLength() == 0)
        return false;
    std::vector<Record> records;
    const bool read = ReadRecordFile(m_folder + u"/" + kCollapsedFile, &records);
    for (const Record& record : records) {
        for (const auto& [item, value] : record) {
            if (!(item == u"playlist"))
                continue;
            if (CCrate* crate = m_crates->FindCrate(value)) {
                crate->SetCollapsed(true);
                Post(kCollapsePlaylistSelector, reinterpret_cast<intptr_t>(crate), m_drive);
            }
        }
        // Sent once for each record, even if no crate in it was found, while the message above
        // goes out for each crate that was folded.
        Post(kLibrarySelectorElementCollapsed, 0, m_drive);
    }
    // Posted even when no file could be read, so a receiver waiting for the end of the reading
    // still gets it; only the early return above posts nothing.
    Post(kFinishedReadingSelectorCollapsedStates, 0, m_drive);
    return read;
}

// ---- Saving

namespace {

// No song in the crate or any of its subcrates, on any drive.
bool HoldsNoSong(CCrate* crate)
{
    // The whole subtree must be empty: a parent without songs of its own but with one song in a
    // grandchild gives false. Children that are not crates are ignored.
    if (crate->GetCount() > 0)
        return false;
    const int children = crate->CountChildren();
    for (int i = 0; i < children; ++i)
        if (auto* sub = dynamic_cast<CCrate*>(crate->GetChildAt(i)); sub && !HoldsNoSong(sub))
            return false;
    return true;
}

}  // namespace

bool CLibraryFolder::KeepsSonglessCrate(CCrate* crate)
{
    // A crate without songs has no drive that could claim it through its content, so the start-up
    // drive does. A crate whose songs are all on another drive is not songless and gets no such
    // place.
    return IsStartupDrive() && !crate->IsSmartCrate() && HoldsNoSong(crate);
}

bool CLibraryFolder::BelongsHere(CCrate* crate)
{
    if (crate->IsSmartCrate())
        return IsStartupDrive();
    // The subtree counts too, so a parent whose songs all sit in subcrates is listed with the
    // drive that holds them.
    return crate->HasSongOnDrive(m_driveId) || crate->TreeHasSongOnDrive(m_driveId) || KeepsSonglessCrate(crate);
}

bool CLibraryFolder::WriteCrateOrder()
{
    if (!m_crates || !IsFolder(m_folder))
        return false;
    // All names go into one record, because LoadCrateOrder starts again from the same anchor for
    // each record; with one record per crate the sequence would be lost.
    Record order;
    m_crates->Lock();
    for (CCrate* crate : m_crates->CopyCrateList())
        if (BelongsHere(crate))
            order.emplace_back(CWideString(u"crate"), crate->GetFullName());
    m_crates->Unlock();
    const CWideString path = m_folder + u"/" + kOrderFile;
    // With nothing to list, the old file is removed; left there, its names would be applied at the
    // next load.
    if (order.empty()) {
        unlink(ToUTF8Path(path).c_str());
        return true;
    }
    return WriteRecordFile(path, {order});
}

bool CLibraryFolder::WriteCollapsedStates()
{
    if (!m_crates || !IsFolder(m_folder))
        return false;
    std::vector<Record> records;
    m_crates->Lock();
    for (CCrate* crate : m_crates->CopyCrateList()) {
        if (!crate->IsCollapsed())
            continue;
        std::vector<CSongInfo*> songs;
        // If the lock is refused the list stays empty, and the crate is treated as having no song
        // on this drive.
        if (crate->Lock()) {
            crate->CollectSongsOfDrive(&songs, m_driveId);
            crate->Unlock();
        }
        // A crate without songs anywhere lives on the start-up drive: its folded state is kept there.
        if (!songs.empty() || KeepsSonglessCrate(crate))
            records.push_back({{CWideString(u"playlist"), crate->GetFullName()}});
    }
    m_crates->Unlock();
    const CWideString path = m_folder + u"/" + kCollapsedFile;
    if (records.empty()) {
        unlink(ToUTF8Path(path).c_str());
        return true;
    }
    return WriteRecordFile(path, records);
}

bool CLibraryFolder::WriteCrateCopy(CCrate* crate, const CWideString& target, bool includeSubcrates)
{
    // A journal of its own: the copy changes nothing of the crate's files on this drive.
    CCrateJournal journal(m_driveId, CWideString(m_drive->GetRootPath()), crate, target);
    journal.SetDatabaseManager(crate->GetDatabaseManager());
    // Only older readers take these copies: they are replaced whole, but not synced one by one.
    journal.SetSyncWrites(false);
    // The copy is written under a second name and renamed when complete, so a failed rewrite
    // leaves an earlier copy in place.
    const CWideString temporary = target + CCrateJournal::kSafeSuffix;
    if (!journal.RewriteFile(temporary, includeSubcrates)) {
        unlink(ToUTF8Path(temporary).c_str());
        return false;
    }
    // The comma expression removes the temporary file after a failed rename and still yields
    // false.
    return platform::RenamePath(ToUTF8Path(temporary), ToUTF8Path(target)) ||
           (unlink(ToUTF8Path(temporary).c_str()), false);
}

bool CLibraryFolder::SaveCrates()
{
    if (!m_crates || !m_drive)
        return false;
    const bool order = WriteCrateOrder();
    // SaveCrateFiles stands first so that the crates are saved even when the order file failed;
    // with the operands swapped, the && would skip it.
    return SaveCrateFiles(true) && order;
}

bool CLibraryFolder::SaveCrateFiles(bool smartCrates)
{
    bool ok = true;
    bool savedAny = false;
    const std::vector<CCrate*> crates = m_crates->CopyCrateList();
    // Smart crates live on the start-up drive only.
    if (smartCrates && IsStartupDrive()) {
        // Subordinate smart crates are not saved from here. SaveFile stands before the running
        // result, so one failure does not keep the others from being saved.
        for (CCrate* crate : crates)
            if (crate->IsSmartCrate() && crate->IsTopLevel())
                ok = static_cast<CSmartCrate*>(crate)->SaveFile() && ok;
    }
    // Video copies: all go, then one for every crate saved now that holds a video of this drive.
    const CWideString videos = m_folder + u"/Subcrates/Videos";
    for (const CWideString& file : ListFiles(videos, CCrate::kExtension))
        unlink(ToUTF8Path(videos + u"/" + file).c_str());
    for (CCrate* crate : crates) {
        if (crate->IsSmartCrate() || !crate->IsPersistent())
            continue;
        crate->Flush();
        // A crate without songs (new, or emptied) has its file on the start-up drive, so that it
        // is there at the next start.
        const bool songless = KeepsSonglessCrate(crate);
        // A crate whose songs are all on other drives is passed over; it is neither written nor
        // copied here.
        if (!crate->HasSongOnDrive(m_driveId) && !songless)
            continue;
        // Clean crates are skipped, with one exception: a songless crate whose file is missing is
        // written although it is clean. If that file exists, the crate is skipped like the others.
        if (!crate->IsDirty() && !(songless && !FileExists(crate->GetFilePath(m_driveId).GetString())))
            continue;
        CCrateJournal* journal = crate->GetOrCreateJournal(m_driveId);
        if (journal)
            journal->SetSyncFolder(false);  // the folder is synced once, after the last crate
        const bool saved = crate->SaveToDrive(m_driveId);
        // Switched on again whatever the outcome, because the journal stays with the crate and
        // later saves use it too.
        if (journal)
            journal->SetSyncFolder(true);
        ok = saved && ok;
        savedAny = savedAny || saved;
        if (saved && crate->HasVideoOnDrive(m_driveId)) {
            GetSubcratesVideosFolder(m_drive->GetRootPath(), true);
            CopyFile(crate->GetFilePath(m_driveId), videos + u"/" + crate->GetFileName(), false);
        }
    }
    // SyncParentFolder takes the path of an entry and syncs the folder around it, so "x" only
    // fills the place of a file name; nothing of that name is created here.
    if (savedAny)
        platform::SyncParentFolder(ToUTF8Path(m_folder + u"/Subcrates/x"));
    // Copies for older readers: each top-level crate with the songs of its whole subtree.
    for (CCrate* crate : crates) {
        // The dirty mark plays no part here: these copies are written on each save, as a change in
        // a subcrate also changes the copy of its top-level crate.
        if (crate->IsSmartCrate() || !crate->IsPersistent() || !crate->IsTopLevel() ||
            !crate->TreeHasSongOnDrive(m_driveId))
            continue;
        const CWideString folder = GetCratesFolder(m_drive->GetRootPath(), true);
        ok = WriteCrateCopy(crate, folder + u"/" + crate->GetFileName(), true) && ok;
    }
    return ok;
}
