#include "library/directory_reader.h"
#include "bus/app_utils.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "library/library_hooks.h"
#include "metadata/song_info.h"
#include "metadata/tag_writer.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

std::string UTF8Of(const char16_t* text)
{
    char* utf8 = WStrToUTF8(text);
    std::string out = utf8 ? utf8 : "";
    delete[] utf8;
    return out;
}

// Folders of the system that hold no music and may never end (kernel and device trees).
bool IsSystemFolder(const std::string& path)
{
    static const char* const kSkipped[] = {"/proc", "/sys", "/dev", "/run"};
    for (const char* skipped : kSkipped)
        if (path == skipped)
            return true;
    return false;
}

// The name as text: its valid UTF-8 sequences as they are, every other byte written "\xNN".
std::string EscapeInvalidUTF8(const char* name)
{
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        const unsigned char lead = *p;
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                length = 0;
                break;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool valid = length > 0 && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) {
            out.append(reinterpret_cast<const char*>(p), size_t(length));
            p += length;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(kHex[lead >> 4]);
            out.push_back(kHex[lead & 0xF]);
            ++p;
        }
    }
    return out;
}

// Whether the name says audio or video (its ending, any case): such a file that is not taken is a
// refusal the user hears of, where a picture or a text beside the songs is simply not music.
bool HasMediaName(const char* name)
{
    static const char* const kEndings[] = {".mp3", ".wav", ".wave", ".aif", ".aiff", ".aifc", ".m4a",
                                           ".mp4", ".aac", ".m4v",  ".mov", ".ogg",  ".oga",  ".flac",
                                           ".mp2", ".mpg", ".mpeg", ".avi", ".flv",  ".cda",  nullptr};
    const size_t length = strlen(name);
    for (const char* const* ending = kEndings; *ending; ++ending) {
        const size_t n = strlen(*ending);
        if (length > n && strcasecmp(name + length - n, *ending) == 0)
            return true;
    }
    return false;
}

// What an entry is, said to the user.
const char* KindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

constexpr uint32_t kStepBudgetMs = 4;
constexpr int kMaxStepsPerRun = 512;

}  // namespace

// ---- One scan

CDirectoryReader::CDirectoryReader(CDirectoryReaderManager* owner, char16_t* folderPath, const CWideString& crateName,
                                   bool hasCrate, int depth, int driveId)
    : m_owner(owner), m_path(folderPath), m_crateName(crateName), m_hasCrate(hasCrate), m_depth(depth),
      m_driveId(SongDriveId(driveId))
{
    SetName(WStrDup(m_path));
}

CDirectoryReader::~CDirectoryReader()
{
    if (m_dir)
        closedir(m_dir);
    delete[] m_path;
}

void CDirectoryReader::Run()
{
    if (m_finished)
        return;
    if (!m_started) {
        m_started = true;
        std::string path = UTF8Of(m_path);
        // The folder the user named may be a link to a folder; the links met during the walk are not
        // followed.
        const int follow = IsTopLevel() ? 0 : O_NOFOLLOW;
        int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && m_owner->MarkVisited(st.st_dev, st.st_ino, m_crateName)) {
            m_device = st.st_dev;
            m_dir = fdopendir(fd);
            fd = -1;
        }
        const int openError = fd < 0 ? errno : 0;
        if (fd >= 0)
            close(fd);
        if (!m_dir) {
            m_finished = true;
            // A folder walked once already in this run is no refusal; one that cannot be opened is.
            if (openError != 0)
                Refuse(nullptr, (std::string("the folder cannot be read (") + strerror(openError) + ")").c_str());
        }
        return;
    }
    errno = 0;
    struct dirent* entry = readdir(m_dir);
    if (!entry) {
        closedir(m_dir);
        m_dir = nullptr;
        m_finished = true;
        return;
    }
    const char* name = entry->d_name;
    if (name[0] == '.') {
        // ".", ".." and hidden entries; a rewrite copy that a killed tag write left goes.
        tag_files::RemoveStaleCopy(dirfd(m_dir), name);
        return;
    }
    struct stat st;
    if (fstatat(dirfd(m_dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Refuse(name, (std::string("it cannot be read (") + strerror(errno) + ")").c_str());
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != m_device || m_depth + 1 > CDirectoryReaderManager::kMaxDepth)
            return;
        const CWideString leaf(name);
        if (leaf.GetLength() == 0) {
            RefuseName(name);
            return;
        }
        CWideString sub = FolderPrefix() + leaf;
        if (IsSystemFolder(UTF8Of(sub.GetString())))
            return;
        m_owner->QueueSubScan(WStrDup(sub.GetString()), m_crateName, m_hasCrate, m_depth + 1, m_driveId);
        return;
    }
    if (S_ISLNK(st.st_mode) && fstatat(dirfd(m_dir), name, &st, 0) != 0) {
        // A broken link or a loop of links.
        Refuse(name, (std::string("its link cannot be followed (") + strerror(errno) + ")").c_str());
        return;
    }
    if (S_ISREG(st.st_mode))
        HandleFile(name);
    else if (!S_ISDIR(st.st_mode) && HasMediaName(name))
        // Never opened: a named pipe would wait for a writer for ever.
        Refuse(name, (std::string("it is ") + KindOf(st.st_mode)).c_str());
}

CWideString CDirectoryReader::FolderPrefix() const
{
    // The root "/" already ends in the separator.
    CWideString prefix(m_path);
    const int length = prefix.GetLength();
    if (length == 0 || m_path[length - 1] != u'/')
        prefix += u"/";
    return prefix;
}

void CDirectoryReader::Refuse(const char* name, const char* reason)
{
    std::string shown = name ? UTF8Of(FolderPrefix().GetString()) + EscapeInvalidUTF8(name) : UTF8Of(m_path);
    const CWideString line = CWideString(u"Not imported, ") + CWideString(reason) + u": " + CWideString(shown.c_str());
    AppendLogLine(line.GetString(), CDirectoryReaderManager::kLogName, true);
    SetStatusBarText(line.GetString(), true, 0, 5000);
}

void CDirectoryReader::RefuseName(const char* name)
{
    const std::string shown = UTF8Of(FolderPrefix().GetString()) + EscapeInvalidUTF8(name);
    const CWideString line = CWideString(u"Not imported, its name is not valid UTF-8: ") + CWideString(shown.c_str());
    AppendLogLine(line.GetString(), CDirectoryReaderManager::kLogName, true);
    SetStatusBarText(line.GetString(), true, 0, 5000);
}

void CDirectoryReader::HandleFile(const char* name)
{
    CDatabaseManager* database = m_owner->Database();
    if (!database)
        return;
    CWideString leaf(name);
    if (leaf.GetLength() == 0) {
        // Paths are text throughout the library (its file, the tags, the lists): a name that is not
        // UTF-8 cannot be kept, so an audio file of that name is refused by name.
        const CWideString shown = FolderPrefix() + CWideString(EscapeInvalidUTF8(name).c_str());
        CSongProbe quiet;
        quiet.m4aAllowed = database->IsM4AAllowed();
        if (database->GetSongTypes().Find(shown.GetString(), quiet))
            RefuseName(name);
        return;
    }
    CWideString path = FolderPrefix() + leaf;
    CSongInfo* song = database->FindSongInfo(path.GetString());
    if (!song) {
        CSongProbe probe;
        probe.report = true;
        probe.videoAllowed = true;
        probe.m4aAllowed = database->IsM4AAllowed();
        const CSongType* type = database->GetSongTypes().Find(path.GetString(), probe);
        if (!type) {
            CSongProbe anyKind;
            anyKind.videoAllowed = true;
            if (!probe.m4aAllowed && database->GetSongTypes().Find(path.GetString(), anyKind))
                Refuse(name, "M4A and AAC files are not added (the library's setting)");
            else if (HasMediaName(name))
                Refuse(name, "its contents are no audio this program can read");
            return;
        }
        song = type->create(database->GetDriveIdForPath(path.GetString()), path.GetString());
        if (!song) {
            Refuse(name, "it could not be read");
            return;
        }
        song->SetInLibrary(true);
    }
    m_owner->AddFoundSong(song, m_hasCrate, m_crateName);
}

// ---- The manager

CDirectoryReaderManager::CDirectoryReaderManager(CDatabaseManager* database) : m_database(database)
{
    SetName(WStrDup(u"Scanning directories...."));
}

CDirectoryReaderManager::~CDirectoryReaderManager()
{
    for (CDirectoryReader* scan : m_pending)
        delete scan;
    for (Found& found : m_found)
        found.song->Release();
}

void CDirectoryReaderManager::QueueScan(char16_t* folderPath, const CWideString& crateName, bool record)
{
    if (!folderPath)
        return;
    // A trailing "/" is left out, so that paths join with one separator.
    int length = WStrLen(folderPath);
    while (length > 1 && folderPath[length - 1] == u'/')
        folderPath[--length] = 0;
    if (length == 0) {
        delete[] folderPath;
        return;
    }
    const int driveId = m_database ? m_database->GetDriveIdForPath(folderPath) : 0;
    if (record && m_database)
        if (CDriveContainer* drive = m_database->GetDriveContainer(driveId))
            drive->QueueDirectoryRecord(CWideString(folderPath), crateName, true);
    auto* scan = new CDirectoryReader(this, folderPath, crateName, crateName.GetLength() > 0, 0, driveId);
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.push_front(scan);
}

void CDirectoryReaderManager::QueueScanWithoutCrate(char16_t* folderPath, bool record)
{
    QueueScan(folderPath, CWideString(), record);
}

void CDirectoryReaderManager::QueueSubScan(char16_t* folderPath, const CWideString& crateName, bool hasCrate, int depth,
                                           int driveId)
{
    auto* scan = new CDirectoryReader(this, folderPath, crateName, hasCrate, depth, driveId);
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.push_front(scan);
}

bool CDirectoryReaderManager::MarkVisited(dev_t device, ino_t inode, const CWideString& crateName)
{
    return m_visited.insert({device, inode, std::u16string(crateName.GetString())}).second;
}

void CDirectoryReaderManager::AddFoundSong(CSongInfo* song, bool hasCrate, const CWideString& crateName)
{
    song->AddRef();
    std::lock_guard<std::mutex> guard(m_lock);
    m_found.push_back({song, hasCrate, crateName});
}

int CDirectoryReaderManager::GetScanCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_pending.size());
}

int CDirectoryReaderManager::GetFoundCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_found.size());
}

std::vector<CDirectoryReaderManager::CPendingScan> CDirectoryReaderManager::GetPendingScans()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A folder walked whole still counts until its songs are in the library: they join it only when
    // every walk is done, and a quit before that must leave the folder to be walked again.
    std::vector<CPendingScan> pending = m_finishedTopLevel;
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it)
        if ((*it)->IsTopLevel())
            pending.push_back({CWideString((*it)->GetPath()), (*it)->GetCrateName(), (*it)->GetDriveId()});
    return pending;
}

std::optional<CDirectoryReaderManager::CPendingScan> CDirectoryReaderManager::GetCurrentScan()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.empty())
        return std::nullopt;
    const CDirectoryReader* head = m_pending.front();
    return CPendingScan{CWideString(head->GetPath()), head->GetCrateName(), head->GetDriveId()};
}

float CDirectoryReaderManager::GetPriority(uint32_t now)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.empty() && m_found.empty())
        return 0.0f;
    return float(MillisecondsBetween(m_lastRun, now)) * 0.0001f + 0.0001f;
}

const char16_t* CDirectoryReaderManager::GetName()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pending.empty())
        return nullptr;
    m_name = CWideString(u"Scanning: ") + m_pending.front()->GetPath();
    return m_name.GetString();
}

void CDirectoryReaderManager::Run()
{
    const uint32_t start = GetMilliseconds();
    m_lastRun = start;
    for (int steps = 0; steps < kMaxStepsPerRun && MillisecondsBetween(start, GetMilliseconds()) < kStepBudgetMs;
         ++steps) {
        CDirectoryReader* scan = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            while (!m_pending.empty() && m_pending.front()->IsFinished()) {
                CDirectoryReader* done = m_pending.front();
                m_pending.pop_front();
                if (done->IsTopLevel())
                    m_finishedTopLevel.push_back(
                        {CWideString(done->GetPath()), done->GetCrateName(), done->GetDriveId()});
                delete done;
            }
            if (!m_pending.empty())
                scan = m_pending.front();
        }
        if (!scan) {
            if (m_database)
                ProcessFoundSongs();
            return;
        }
        // The head stays the head while it runs: only this thread removes scans, and a sub-folder
        // it queues goes in front of it.
        scan->Run();
    }
}

void CDirectoryReaderManager::ProcessFoundSongs()
{
    std::vector<Found> found;
    std::vector<CPendingScan> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        found.swap(m_found);
        finished.swap(m_finishedTopLevel);
        m_visited.clear();
    }
    bool addedToCrate = false;
    for (Found& entry : found) {
        entry.song->SetInLibrary(true);
        m_database->AddSongInfo(entry.song, false, false, true);
        CSongInfo* stored = m_database->FindSongInfo(entry.song->GetPath());
        if (entry.hasCrate && stored)
            addedToCrate = GetLibraryHooks().AddSongToCrate(entry.crateName, stored) || addedToCrate;
        entry.song->Release();
    }
    // The songs are in the database (and their records queued): the folders need no scan at the
    // next start.
    for (const CPendingScan& scan : finished)
        if (CDriveContainer* drive = m_database->GetDriveContainer(scan.driveId))
            drive->QueueDirectoryRecord(scan.path, scan.crateName, false);
    if (addedToCrate) {
        PostAppMessage(kChangedCrates, 0, this);
        PostAppMessage(kReorderedCrates, 0, this);
    }
}

void CDirectoryReaderManager::RunToEnd()
{
    for (;;) {
        Run();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pending.empty() && m_found.empty() && m_finishedTopLevel.empty())
            return;
    }
}
