#include "metadata/tag_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "metadata/song_info.h"

CTagWriter::CTagWriter(CSongInfo* song) : CThreadedTask(song ? &CTagWriter::ThreadProc : nullptr), m_song(song) {}

CTagWriter::~CTagWriter() = default;

void CTagWriter::DoWork() { RewriteStep(); }

void CTagWriter::RewriteStep() {}

bool CTagWriter::WriteInPlace() { return false; }

bool CTagWriter::WriteGain() { return false; }

bool CTagWriter::WriteOverview() { return false; }

bool CTagWriter::WriteMarkers() { return false; }

bool CTagWriter::WriteExtra() { return false; }

void CTagWriter::Close() {}

bool CTagWriter::IsFinished() { return m_finished; }

namespace tag_files {

namespace {
constexpr char kCopySuffix[] = ".nuvio-rewrite";
// The longest file name the file systems take.
constexpr size_t kMaxCopyNameBytes = 255;
}  // namespace

std::string ResolveSongFile(const char* path)
{
    if (!path)
        return std::string();
    char* real = realpath(path, nullptr);
    std::string resolved = real ? real : path;
    free(real);
    return resolved;
}

void SyncFolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void KeepOwner(int fd, uid_t owner, gid_t group)
{
    // Another user's file keeps at least its group when this user belongs to it; otherwise the copy
    // stays this user's.
    [[maybe_unused]] const bool kept = fchown(fd, owner, group) == 0 || fchown(fd, uid_t(-1), group) == 0;
}

std::string TemporaryPathFor(const std::string& target)
{
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t added = 1 + sizeof kCopySuffix - 1;
    if (name.size() + added <= kMaxCopyNameBytes)
        return folder + "." + name + kCopySuffix;
    // Too long for a file name: the name's start (whole UTF-8 characters) and a hash of the whole
    // name, so that two long names in one folder get two copies.
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : name)
        hash = (hash ^ uint8_t(c)) * 1099511628211ull;
    char hex[20];
    snprintf(hex, sizeof hex, "~%016llx", static_cast<unsigned long long>(hash));
    size_t keep = kMaxCopyNameBytes - added - strlen(hex);
    while (keep > 0 && (uint8_t(name[keep]) & 0xC0) == 0x80)
        --keep;
    return folder + "." + name.substr(0, keep) + hex + kCopySuffix;
}

namespace {

// Removes the rewrite copy `name` in the folder `folder` (a descriptor) unless a writer holds it: a
// writer locks its copy before it writes a byte, so an unlocked copy that holds bytes is one a killed
// write left. An empty unlocked copy may be one a writer has only just created (where the file system
// cannot create it locked): it goes only once older than `emptyAgeSeconds`. Returns: whether it went.
bool RemoveCopyAt(int folder, const char* name, int emptyAgeSeconds)
{
    struct stat named;
    if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISLNK(named.st_mode))
        return unlinkat(folder, name, 0) == 0;  // the link itself, never its target
    if (!S_ISREG(named.st_mode))
        return false;
    if (named.st_size == 0 && named.st_mtime > time(nullptr) - emptyAgeSeconds)
        return false;
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened;
    bool removed = false;
    if (fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The name must still be the file locked here: a writer may have removed that file and
        // made its new copy under the name meanwhile (the copy is locked, the file read was not).
        struct stat now;
        if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            removed = unlinkat(folder, name, 0) == 0;
    }
    close(fd);
    return removed;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Creates the copy `temp` already locked: an unnamed file in the folder, locked, then given its name.
// Returns: the descriptor; -1 with errno EEXIST when the name is taken; -1 with another errno when the
// file system cannot do it.
int CreateLockedCopy(const std::string& temp)
{
    const int fd = open(FolderOf(temp).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && linkat(AT_FDCWD, link, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return fd;
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
}

}  // namespace

int CreateTemporary(const std::string& target)
{
    const std::string temp = TemporaryPathFor(target);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = CreateLockedCopy(temp);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            // No unnamed files here: created by name, then locked.
            fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                    return fd;
                close(fd);
                return -1;
            }
        }
        if (errno != EEXIST)
            return -1;
        RemoveStaleTemporary(target.c_str(), 0);
    }
    return -1;
}

void RemoveStaleTemporary(const char* path, int minimumAgeSeconds)
{
    if (!path || !*path)
        return;
    const std::string temp = TemporaryPathFor(ResolveSongFile(path));
    const int folder = open(FolderOf(temp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    RemoveCopyAt(folder, temp.c_str() + temp.rfind('/') + 1, minimumAgeSeconds);
    close(folder);
}

bool IsRewriteCopyName(const char* name)
{
    const size_t length = strlen(name);
    const size_t suffix = sizeof kCopySuffix - 1;
    return name[0] == '.' && length > suffix + 1 && !strcmp(name + length - suffix, kCopySuffix);
}

void RemoveStaleCopy(int folder, const char* name)
{
    if (IsRewriteCopyName(name))
        RemoveCopyAt(folder, name, kStaleCopyAgeSeconds);
}

int RemoveStaleCopiesIn(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = readdir(dir))
        if (IsRewriteCopyName(entry->d_name))
            removed += RemoveCopyAt(dirfd(dir), entry->d_name, kStaleCopyAgeSeconds);
    closedir(dir);
    return removed;
}

}  // namespace tag_files

bool CTagWriter::OpenTemporary(const char16_t* path)
{
    CloseTemporary();
    if (!path)
        return false;
    // A symbolic link is written through: its target gets the new tags, the link stays.
    char* utf8 = WStrToUTF8(path);
    std::string target = tag_files::ResolveSongFile(utf8);
    delete[] utf8;
    m_targetPath = UTF8ToWStr(target.c_str());
    if (!m_targetPath)
        m_targetPath = WStrDup(path);
    m_source = WFOpen(m_targetPath, u"rb");
    if (!m_source)
        return false;
    const int fd = tag_files::CreateTemporary(target);
    if (fd < 0)
        return false;
    m_tempPath = UTF8ToWStr(tag_files::TemporaryPathFor(target).c_str());
    m_target = fdopen(fd, "wb");
    if (!m_target) {
        close(fd);
        WUnlink(m_tempPath);
        return false;
    }
    struct stat info;
    if (fstat(fileno(m_source), &info) == 0) {
        fchmod(fileno(m_target), info.st_mode & 07777);
        tag_files::KeepOwner(fileno(m_target), info.st_uid, info.st_gid);
        fchmod(fileno(m_target), info.st_mode & 07777);  // a change of owner may clear set-id bits
    }
    return true;
}

void CTagWriter::CloseTemporary()
{
    if (m_target) {
        fclose(m_target);
        m_target = nullptr;
    }
    if (m_source) {
        fclose(m_source);
        m_source = nullptr;
    }
    if (m_tempPath) {
        WUnlink(m_tempPath);
        delete[] m_tempPath;
        m_tempPath = nullptr;
    }
    delete[] m_targetPath;
    m_targetPath = nullptr;
}

void CTagWriter::UpdateError()
{
    m_error = m_error || (m_source && ferror(m_source)) || (m_target && ferror(m_target));
}

bool CTagWriter::ReplaceOriginal()
{
    if (!m_tempPath)
        return false;
    bool exchanged = false;
    // The file OpenTemporary resolved (a link's target), else the song's path.
    char16_t* path = nullptr;
    if (m_song && m_targetPath) {
        path = WStrDup(m_targetPath);
    } else if (m_song) {
        SongInfoLock().Lock();
        path = WStrDup(m_song->GetPath());
        SongInfoLock().Unlock();
    }
    if (path) {
        if (m_target) {
            // The copy reaches the disk before it takes the song file's place.
            m_error = fflush(m_target) != 0 || fsync(fileno(m_target)) != 0 || m_error;
        }
        if (m_source) {
            fclose(m_source);
            m_source = nullptr;
        }
        m_song->CloseFile();
        // The song's file takes the copy's name in the exchange until it is removed below: locked
        // meanwhile, a read of the song cannot take it for a copy a killed write left.
        char* held8 = WStrToUTF8(path);
        const int held = held8 ? open(held8, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        delete[] held8;
        if (held >= 0)
            flock(held, LOCK_EX | LOCK_NB);
        // A temporary file whose last writes failed to reach the disk is never put in place.
        exchanged = !m_error && ExchangeFiles(path, m_tempPath);
        if (m_target) {
            // Closed only now: its lock keeps a read of the song from taking it for a stale copy.
            fclose(m_target);
            m_target = nullptr;
        }
        if (exchanged) {
            char* utf8 = WStrToUTF8(path);
            if (utf8)
                tag_files::SyncFolderOf(utf8);
            delete[] utf8;
        }
        delete[] path;
        WUnlink(m_tempPath);
        if (held >= 0)
            close(held);
        return exchanged;
    }
    WUnlink(m_tempPath);
    return exchanged;
}

bool CTagWriter::CheckReadOnly(CSongInfo* song)
{
    if (!song)
        return false;
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    bool readOnly = IsFileReadOnly(path);
    delete[] path;
    if (readOnly != song->IsReadOnly())
        song->SetReadOnly(readOnly);
    return !readOnly;
}

int CTagWriter::ThreadProc(CThreadedTask* task)
{
    CTagWriter* writer = static_cast<CTagWriter*>(task);
    while (!writer->IsStopped()) {
        writer->WaitForWake(0);
        if (!writer->IsStopped())
            writer->DoWork();
        writer->ClearWoken();
    }
    writer->OnThreadExit();
    return 0;
}

FILE* CTagWriter::OpenSongFileForUpdate()
{
    SongInfoLock().Lock();
    char16_t* path = WStrDup(m_song->GetPath());
    SongInfoLock().Unlock();
    FILE* file = WFOpen(path, u"r+b");
    delete[] path;
    return file;
}
