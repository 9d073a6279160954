#include "library/file_relocator.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"

#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int kStatusMs = 3000;
// Deeper trees than this are not real music folders; the limit also bounds the recursion.
constexpr int kMaxDepth = 64;

// Folders never walked: system folders, and bundles and backups that hold no music of the user's.
constexpr const char* kSkippedFolders[] = {"/System",  "/Library", "/Developer", "/Volumes/iDisk",
                                           "/private", "/Network", "/proc",      "/sys",
                                           "/dev",     "/run",     "/snap"};
constexpr const char* kSkippedSuffixes[] = {".app", ".backupdb", ".pkg"};

bool EndsWith(const std::string& text, const char* suffix)
{
    size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool IsSkippedFolder(const std::string& path, const char* name)
{
    if (std::strcmp(name, "lost+found") == 0)
        return true;
    for (const char* folder : kSkippedFolders)
        if (path == folder)
            return true;
    for (const char* suffix : kSkippedSuffixes)
        if (EndsWith(path, suffix))
            return true;
    return false;
}

std::string Utf8(const char16_t* text)
{
    std::unique_ptr<char[]> utf8(CWideString(text ? text : u"").ToUTF8());
    return utf8 ? std::string(utf8.get()) : std::string();
}

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

std::u16string Lowered(std::u16string text)
{
    for (char16_t& unit : text)
        unit = WCharToLower(unit);
    return text;
}

// The file-name part and the folder part (without its last "/") of a path.
std::u16string FileName(const std::u16string& path)
{
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string FolderOf(const std::u16string& path)
{
    size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// 1 for equal texts, `folded` for texts equal ignoring case, else 0; absent texts never match.
float Compare(const char16_t* a, const char16_t* b, float folded)
{
    if (!a || !b || !*a || !*b)
        return 0.0f;
    if (std::u16string(a) == b)
        return 1.0f;
    return Lowered(a) == Lowered(b) ? folded : 0.0f;
}

std::u16string Format(const char16_t* text, const std::u16string& argument)
{
    std::u16string line(text);
    size_t at = line.find(u"%S");
    if (at != std::u16string::npos)
        line.replace(at, 2, argument);
    return line;
}

std::u16string Count(const char16_t* text, int count)
{
    std::string digits = std::to_string(count);
    return Format(text, std::u16string(digits.begin(), digits.end()));
}

}  // namespace

CFileRelocator::CFileRelocator(CDatabaseManager* database)
    : CThreadedTask(&CFileRelocator::OnePass), m_database(database)
{
    CreateLogFile(kLogName);
    RegisterForAppMessage(kRelinkMessage, this);
}

CFileRelocator::~CFileRelocator()
{
    m_running.store(false, std::memory_order_release);
    StopThread();
    UnregisterFromAppMessage(kRelinkMessage, this);
    ReleaseLists();
    for (auto& relink : m_relinks)
        relink.first->Release();
}

// One search per thread: the thread ends after its pass and the next search makes a new one.
int CFileRelocator::OnePass(CThreadedTask* task)
{
    task->OnThreadStart();
    task->DoWork();
    task->ClearWoken();
    task->OnThreadEnd();
    task->OnThreadExit();
    return 0;
}

void CFileRelocator::Start(const char16_t* target, bool singleFile)
{
    m_singleFile = singleFile;
    m_allDrives = target == nullptr;
    m_hasTarget = target != nullptr;
    m_target = target ? CWideString(target) : CWideString();
    if (m_allDrives)
        SetStatusBarText(u"Searching all drives.  This may take some time.", false, 0, kStatusMs);
    m_running.store(true, std::memory_order_release);
    // A pass that ended on its own leaves its thread to be joined here.
    StopThread();
    StartThread();
}

bool CFileRelocator::SearchFolder(const char16_t* folder)
{
    Start(folder, false);
    return true;
}

bool CFileRelocator::SearchFile(const char16_t* file)
{
    Start(file, true);
    return true;
}

void CFileRelocator::Stop()
{
    if (!m_hasTarget && !m_allDrives)
        return;
    m_running.store(false, std::memory_order_release);
    StopThread();
    ReleaseLists();
    SetStatusBarText(u"", false, 0, kStatusMs);
}

void CFileRelocator::ReleaseLists()
{
    for (Missing& missing : m_missing)
        missing.song->Release();
    m_missing.clear();
    for (CSongInfo* candidate : m_candidates)
        candidate->Release();
    m_candidates.clear();
    m_visited.clear();
}

void CFileRelocator::Status(const char16_t* text) { SetStatusBarText(text, false, 0, kStatusMs); }

float CFileRelocator::Score(CSongInfo* missing, CSongInfo* candidate)
{
    if (!missing || !candidate)
        return 0.0f;
    std::u16string missingPath = Text(missing->GetPath());
    std::u16string candidatePath = Text(candidate->GetPath());
    float score = Compare(FileName(missingPath).c_str(), FileName(candidatePath).c_str(), 0.75f);
    if (score > 0.0f) {
        // Trailing folder names, one more at each step: "/B", then "/A/B", ...
        std::u16string folder = FolderOf(missingPath);
        std::u16string other = FolderOf(candidatePath);
        std::u16string otherLowered = Lowered(other);
        size_t start = folder.size();
        while (true) {
            size_t slash = start == 0 ? std::u16string::npos : folder.find_last_of(u'/', start - 1);
            if (slash == std::u16string::npos)
                break;
            std::u16string tail = folder.substr(slash);
            if (other.find(tail) != std::u16string::npos)
                score += 0.5f;
            else if (otherLowered.find(Lowered(tail)) != std::u16string::npos)
                score += 0.25f;
            else
                break;
            start = slash;
        }
    }
    float title = Compare(missing->GetText(kFieldTitle), candidate->GetText(kFieldTitle), 0.75f);
    score += title;
    if (score > 0.0f)
        score += title;
    score += Compare(missing->GetText(kFieldLengthText), candidate->GetText(kFieldLengthText), 0.0f);
    score += Compare(missing->GetText(kFieldSizeText), candidate->GetText(kFieldSizeText), 0.0f);
    return score;
}

bool CFileRelocator::FileNamesMatch(CSongInfo* missing, CSongInfo* candidate)
{
    return Compare(FileName(Text(missing->GetPath())).c_str(), FileName(Text(candidate->GetPath())).c_str(), 0.75f) >
           0.0f;
}

void CFileRelocator::CollectMissing()
{
    // The songs are taken under the database's lock; their files are looked at after it is released,
    // so a large library does not hold the lock through thousands of file tests.
    std::vector<CSongInfo*> songs;
    if (!m_database->LockSongDatabase())
        return;
    for (CSongInfo* song = m_database->FirstSong(); song; song = m_database->NextSong()) {
        if (song->IsFromiTunes())
            continue;
        song->AddRef();
        songs.push_back(song);
    }
    m_database->UnlockSongDatabase();
    for (CSongInfo* song : songs) {
        if (IsRunning() && song->CheckMissing())
            m_missing.push_back(Missing{song});
        else
            song->Release();
    }
}

void CFileRelocator::AddCandidate(const CWideString& path)
{
    CSongProbe probe;
    probe.videoAllowed = false;
    probe.m4aAllowed = m_database->IsM4AAllowed();
    const CSongType* type = m_database->GetSongTypes().Find(path.GetString(), probe);
    if (!type)
        return;
    std::u16string line = u"Scanning File: ";
    line += path.GetString();
    AppendLogLine(line.c_str(), kLogName, true);
    CSongInfo* song = type->create(m_database->GetDriveIdForPath(path.GetString()), path.GetString());
    if (!song)
        return;
    song->AddRef();
    song->ReadInfo();
    m_candidates.push_back(song);
}

void CFileRelocator::WalkFolder(const CWideString& folder, uint64_t device, int depth)
{
    std::string path = Utf8(folder.GetString());
    if (path.empty() || depth > kMaxDepth)
        return;
    // The folder the search was asked for may be a link to a folder; the links met inside are not
    // followed.
    struct stat info;
    if ((depth == 0 ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0 || !S_ISDIR(info.st_mode))
        return;
    if (!m_visited.insert({uint64_t(info.st_dev), uint64_t(info.st_ino)}).second)
        return;
    Status(Format(u"looking for replacement files in: %S", Text(folder.GetString())).c_str());
    if (path.back() != '/')
        path += '/';
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return;
    std::vector<std::string> folders;
    while (IsRunning()) {
        dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;  // ".", ".." and hidden entries
        std::string child = path + entry->d_name;
        // lstat: a symbolic link is never a folder here, so links to folders are not followed.
        struct stat childInfo;
        if (lstat(child.c_str(), &childInfo) != 0)
            continue;
        if (S_ISDIR(childInfo.st_mode)) {
            if (uint64_t(childInfo.st_dev) == device && !IsSkippedFolder(child, entry->d_name))
                folders.push_back(child);
            continue;
        }
        if (S_ISLNK(childInfo.st_mode)) {
            struct stat target;
            if (stat(child.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
                continue;
        } else if (!S_ISREG(childInfo.st_mode)) {
            continue;  // FIFOs, devices and sockets are never read
        }
        CWideString childPath(child.c_str());
        CSongInfo* known = m_database->FindSongInfo(childPath.GetString());
        if (!known || known->CheckMissing())
            AddCandidate(childPath);
    }
    closedir(dir);
    for (const std::string& child : folders) {
        if (!IsRunning())
            break;
        WalkFolder(CWideString(child.c_str()), device, depth + 1);
    }
}

void CFileRelocator::GatherCandidates()
{
    auto walkRoot = [&](const CWideString& root) {
        struct stat info;
        std::string path = Utf8(root.GetString());
        if (stat(path.c_str(), &info) == 0)
            WalkFolder(root, uint64_t(info.st_dev), 0);
    };
    if (m_allDrives) {
        std::vector<CWideString> roots;
        if (m_database->LockDriveList()) {
            CContainerList* drives = m_database->GetDriveList();
            for (int i = 0; i < drives->GetCount(); ++i) {
                auto* drive = static_cast<CDriveContainer*>(drives->GetAt(i));
                if (drive && drive->GetRootPath())
                    roots.emplace_back(drive->GetRootPath());
            }
            m_database->UnlockDriveList();
        }
        for (const CWideString& root : roots)
            walkRoot(root);
    } else if (m_singleFile) {
        CSongInfo* known = m_database->FindSongInfo(m_target.GetString());
        std::string path = Utf8(m_target.GetString());
        struct stat info;
        if ((!known || known->CheckMissing()) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            AddCandidate(m_target);
    } else {
        walkRoot(m_target);
    }
}

void CFileRelocator::DoWork()
{
    if (!m_database)
        return;
    CollectMissing();
    if (!IsRunning())
        return;
    if (m_missing.empty()) {
        Status(u"you have no missing files in your library");
        m_running.store(false, std::memory_order_release);
        return;
    }
    GatherCandidates();
    if (!IsRunning())
        return;
    // Which missing song each found file suits best: one file takes the place of one song only, or a
    // second relink to it would write that song's cues and counts over the first one's.
    std::map<CSongInfo*, Missing*> owner;
    for (Missing& missing : m_missing) {
        Status(Format(u"searching for missing file: %S", Text(missing.song->GetPath())).c_str());
        for (CSongInfo* candidate : m_candidates) {
            if (!IsRunning())
                return;
            float score = Score(missing.song, candidate);
            if (score > missing.score) {
                missing.score = score;
                missing.best = candidate;
            }
        }
        // A relink needs more than a score: titles, lengths and sizes alone also match other
        // recordings of a song, so the file name must match too.
        if (missing.best && missing.score > 1.0f && FileNamesMatch(missing.song, missing.best)) {
            Missing*& holder = owner[missing.best];
            if (!holder || missing.score > holder->score)
                holder = &missing;  // on equal scores the song met first keeps the file
        }
    }
    int relinked = 0;
    for (Missing& missing : m_missing) {
        auto it = missing.best ? owner.find(missing.best) : owner.end();
        if (it == owner.end() || it->second != &missing)
            continue;
        missing.song->AddRef();
        m_relinkLock.Lock();
        m_relinks.emplace_back(missing.song, CWideString(missing.best->GetPath()));
        m_relinkLock.Unlock();
        ++relinked;
    }
    if (relinked > 0)
        PostAppMessage(kRelinkMessage, 0, this);
    Status(Count(relinked == 1 ? u"found %S missing file" : u"found %S missing files", relinked).c_str());
}

void CFileRelocator::OnThreadEnd()
{
    m_running.store(false, std::memory_order_release);
    ReleaseLists();
    PostAppMessage(kRelocateLostFilesStop, 0, this);
    PostAppMessage(kImportFinished, 0, this);
}

bool CFileRelocator::Receive(int message, intptr_t, void* sender)
{
    if (message != kRelinkMessage || sender != this)
        return false;
    m_relinkLock.Lock();
    std::vector<std::pair<CSongInfo*, CWideString>> relinks;
    relinks.swap(m_relinks);
    m_relinkLock.Unlock();
    for (auto& [song, path] : relinks) {
        // A song the library got for that file since the pass looked keeps its own cues and counts.
        if (CSongInfo* known = m_database->FindSongInfo(path.GetString()); known && known != song) {
            song->Release();
            continue;
        }
        std::u16string line = u"Replacing: ";
        line += Text(song->GetPath());
        line += u" With: ";
        line += path.GetString();
        AppendLogLine(line.c_str(), kLogName, true);
        m_database->ReplaceSong(song, path.GetString());
        song->Release();
    }
    return true;
}
