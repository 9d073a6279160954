/*
 * Copies, renames, swaps, deletes and trashes files through direct POSIX calls, and locks or
 * flushes open streams. New contents are written in full to a temporary file, flushed, and only
 * then renamed to their final name, so a reader of that name meets either the old file or the
 * complete new one. RenameNoReplace is the step that unique renames, non-replacing copies,
 * fallback swaps and trash moves share: it fails when the name is taken, and the numbering loops
 * read errno to tell that from a real failure. Calls share no state but errno, so cleanup after a
 * failure has to preserve it where callers read it.
 */
#include "platform/file_ops.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Keeps errno across cleanup calls made after a failure.
class ErrnoKeeper {
public:
    ErrnoKeeper() : m_saved(errno) {}
    // The value comes back when the scope ends, so the object must be declared before the cleanup
    // calls and after the call whose errno matters.
    ~ErrnoKeeper() { errno = m_saved; }

private:
    int m_saved;
};

// write may take fewer bytes than asked. If 60 of 100 bytes go out, the pointer moves on by 60 and
// the loop asks for the remaining 40. A count of 0 succeeds without any call.
bool WriteAll(int fd, const char* data, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, data, count);
        if (n < 0) {
            // A signal arrived before anything was written, so the same bytes are offered again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // No progress and no error would loop forever, so it becomes an I/O error with an errno of
        // its own.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Best effort: a rename is an entry in its folder, and that entry is flushed separately from the
// file's data. Failures are ignored here because the file is already in place; SyncParentFolder is
// the form that reports them.
void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// "name.ext" with n >= 2 gives "name (n).ext"; a leading dot does not start an extension.
std::string NumberedName(const std::string& name, int n)
{
    // The last dot counts, so "a.tar.gz" with 2 becomes "a.tar (2).gz", while ".profile" becomes
    // ".profile (2)".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return name + " (" + std::to_string(n) + ")";
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return JoinPath(cwd, path);
}

// Works relative to an open folder descriptor, so renaming a parent folder during the walk does
// not redirect the deletion. An absolute name ignores dirFd, which lets DeleteTree start with
// AT_FDCWD and any path.
bool DeleteAt(int dirFd, const char* name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Links land here too, since the status was taken without following them: the link itself is
    // removed.
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name, 0) == 0;
    // O_NOFOLLOW makes the open fail if the folder was exchanged for a link after the status call.
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ErrnoKeeper keep;
        close(fd);
        return false;
    }
    // The names are collected before anything is deleted, because removing entries from a folder
    // while readdir walks it may disturb the listing.
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        std::string entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.push_back(entryName);
    }
    bool ok = errno == 0;
    for (const std::string& entryName : names) {
        if (!ok)
            break;
        // On success dir owns fd, so the children are addressed through dirfd(dir). One descriptor
        // stays open for each level of nesting.
        ok = DeleteAt(dirfd(dir), entryName.c_str());
    }
    {
        // closedir must not hide the errno of the child that could not be deleted.
        ErrnoKeeper keep;
        closedir(dir);
    }
    return ok && unlinkat(dirFd, name, AT_REMOVEDIR) == 0;
}

// An existing folder is accepted with whatever mode it has; an existing file or symbolic link is
// not. Only a folder created here gets 0700.
bool MakeFolderPrivate(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) == 0)
        return true;
    return errno == EEXIST && IsFolderNoFollow(path);
}

bool MakeFoldersPrivate(const std::string& path)
{
    if (IsFolderNoFollow(path))
        return true;
    // Recursion goes up to the first existing folder and creates the missing ones on the way back.
    // It ends at "/" or ".", which are their own parents in ParentFolder.
    std::string parent = ParentFolder(path);
    if (parent != path && !IsFolderNoFollow(parent) && !MakeFoldersPrivate(parent))
        return false;
    return MakeFolderPrivate(path);
}

// Percent-encodes everything but the unreserved characters and "/", as trash records want.
std::string EncodeTrashPath(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 positive for the shifts and table lookups below. The
    // byte 0xC3 gives index 12 and index 3, so "%C3"; a space gives "%20".
    for (unsigned char c : path) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '~' || c == '/';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string HomeDataFolder()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    // A relative value is ignored. With no absolute folder from either variable the result is
    // empty, and FindTrashFolder goes straight to the item's volume.
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    if (!home || home[0] != '/')
        return std::string();
    return JoinPath(home, ".local/share");
}

// The trash folder for an item on device `device`, and the path the trash record stores for it.
bool FindTrashFolder(const std::string& absolutePath, dev_t device, std::string* trash, std::string* recordPath)
{
    std::string data = HomeDataFolder();
    struct stat st;
    // The home trash serves only items on its own device, because a rename cannot cross file
    // systems. The data folder is created first, since its device cannot be read before it exists.
    if (!data.empty() && MakeFoldersPrivate(data) && stat(data.c_str(), &st) == 0 && st.st_dev == device) {
        *trash = JoinPath(data, "Trash");
        *recordPath = absolutePath;
        return MakeFolderPrivate(*trash);
    }
    // The top folder of the item's volume: climb while the parent is on the same device.
    std::string top = ParentFolder(absolutePath);
    // For "/mnt/disk/a/b" with a volume mounted at "/mnt/disk", top starts at "/mnt/disk/a", moves
    // to "/mnt/disk" and stops because "/mnt" is on another device. The record then stores "a/b",
    // relative to top, whereas the home trash stores the absolute path.
    for (;;) {
        std::string up = ParentFolder(top);
        if (up == top || stat(up.c_str(), &st) != 0 || st.st_dev != device)
            break;
        top = up;
    }
    std::string uid = std::to_string(getuid());
    std::string shared = JoinPath(top, ".Trash");
    // The shared folder counts only as a real folder with the sticky bit, which keeps users from
    // removing each other's entries. If the user's own folder cannot be made in it, the ".Trash-"
    // folder below is used.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        std::string mine = JoinPath(shared, uid);
        if (MakeFolderPrivate(mine)) {
            *trash = mine;
            *recordPath = absolutePath.substr(top == "/" ? 1 : top.size() + 1);
            return true;
        }
    }
    *trash = JoinPath(top, ".Trash-" + uid);
    *recordPath = absolutePath.substr(top == "/" ? 1 : top.size() + 1);
    return MakeFolderPrivate(*trash);
}

}  // namespace

bool MakeFolder(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

bool IsFolderNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExistsNoFollow(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string ParentFolder(const std::string& path)
{
    size_t end = path.size();
    // Trailing slashes do not count as a component: "/a/b/" is read as "/a/b". The limit of 1
    // keeps the root's own slash, so "/" gives "/". For an empty path end - 1 wraps to the largest
    // value, the search finds nothing and the result is ".".
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    size_t end = path.size();
    // Trailing slashes are dropped as in ParentFolder, so "/a/b/" gives "b" and "/" gives an empty
    // name.
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return path.substr(0, end);
    return path.substr(slash + 1, end - slash - 1);
}

bool CopyFileSafely(const std::string& source, const std::string& target, bool failIfExists)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        ErrnoKeeper keep;
        close(in);
        return false;
    }
    // Only regular files are copied; the source is opened through links, so a link to a regular
    // file passes. EISDIR is set for all other kinds.
    if (!S_ISREG(st.st_mode)) {
        close(in);
        errno = EISDIR;
        return false;
    }
    // An early answer that saves copying the data in vain. It cannot exclude a target created
    // later, so the final rename decides again.
    if (failIfExists && PathExistsNoFollow(target)) {
        close(in);
        errno = EEXIST;
        return false;
    }
    std::string folder = ParentFolder(target);
    // The temporary must be in the target's folder: rename is atomic only within one file system.
    // For "/a/b.txt" it is "/a/.b.txt.copy-" plus six characters that mkostemp fills in.
    std::string temp = JoinPath(folder, "." + BaseName(target) + ".copy-XXXXXX");
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        ErrnoKeeper keep;
        close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(65536);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // mkostemp creates the file for its owner alone, so the source's mode is applied before the
    // file gets its public name.
    ok = ok && fchmod(out, st.st_mode & 07777) == 0;
    // The data has to reach the disk before the rename; otherwise a power cut could leave the
    // target's name on incomplete contents.
    ok = ok && fsync(out) == 0;
    {
        ErrnoKeeper keep;
        close(in);
    }
    // close runs first in the expression so that the descriptor is released even after an earlier
    // failure, and its own error also fails the copy.
    ok = close(out) == 0 && ok;
    if (ok)
        ok = failIfExists ? RenameNoReplace(temp, target) : rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ErrnoKeeper keep;
        unlink(temp.c_str());
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool RenamePath(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

bool RenameNoReplace(const std::string& source, const std::string& target)
{
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These three mean that the kernel or file system lacks the flag. Other errors, EEXIST among
    // them, are final answers.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // The file system cannot refuse in the rename itself: a hard link fails atomically on a taken
    // name. Folders cannot be linked, so for them the test and the rename are two steps.
    struct stat st;
    if (lstat(source.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        if (PathExistsNoFollow(target)) {
            errno = EEXIST;
            return false;
        }
        return rename(source.c_str(), target.c_str()) == 0;
    }
    if (link(source.c_str(), target.c_str()) != 0)
        return false;
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is withdrawn, so the item is back under its source name alone.
    if (unlink(source.c_str()) != 0) {
        ErrnoKeeper keep;
        unlink(target.c_str());
        return false;
    }
    return true;
}

bool RenameNoReplaceUnique(const std::string& source, const std::string& target, std::string* finalPath)
{
    std::string folder = ParentFolder(target);
    std::string name = BaseName(target);
    for (int n = 1; n < 10000; ++n) {
        // The first try is the target as given. For a taken "/a/x.txt" the next are "/a/x (2).txt"
        // and "/a/x (3).txt", up to 9999.
        std::string candidate = n == 1 ? target : JoinPath(folder, NumberedName(name, n));
        if (RenameNoReplace(source, candidate)) {
            if (finalPath)
                *finalPath = candidate;
            return true;
        }
        // Only a taken name leads to the next number; a missing source or a denied permission
        // would fail the same way each time.
        if (errno != EEXIST && errno != ENOTEMPTY)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool ExchangeFiles(const std::string& a, const std::string& b)
{
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return true;
    return ExchangeFilesByRenames(a, b);
}

bool ExchangeFilesByRenames(const std::string& a, const std::string& b)
{
    struct stat st;
    if (stat(a.c_str(), &st) != 0)
        return false;
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    // b's file will end up under a's name, so it takes over a's times first. The result is not
    // checked: the swap goes on without them.
    utimensat(AT_FDCWD, b.c_str(), times, 0);
    std::string parked = a + ".tmp2";
    // Parking never replaces a file already called a + ".tmp2"; the swap fails instead, with both
    // names as they were.
    if (!RenameNoReplace(a, parked))
        return false;
    if (rename(b.c_str(), a.c_str()) != 0) {
        ErrnoKeeper keep;
        rename(parked.c_str(), a.c_str());
        return false;
    }
    if (rename(parked.c_str(), b.c_str()) == 0)
        return true;
    // Here a holds b's contents and the parked name holds a's. The parked file goes back only
    // after a's name is vacated, since it would otherwise replace the sole copy of b's contents.
    ErrnoKeeper keep;
    if (rename(a.c_str(), b.c_str()) == 0)
        rename(parked.c_str(), a.c_str());
    return false;
}

bool DeleteTree(const std::string& path) { return DeleteAt(AT_FDCWD, path.c_str()); }

bool MoveToTrash(const std::string& path, std::string* trashName)
{
    std::string absolute = AbsolutePath(path);
    struct stat st;
    // lstat looks at the item itself, so trashing a link moves the link, and the device is that of
    // the link.
    if (lstat(absolute.c_str(), &st) != 0)
        return false;
    std::string trash, recordPath;
    if (!FindTrashFolder(absolute, st.st_dev, &trash, &recordPath))
        return false;
    std::string files = JoinPath(trash, "files");
    std::string info = JoinPath(trash, "info");
    if (!MakeFolderPrivate(files) || !MakeFolderPrivate(info))
        return false;

    char date[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::string record = "[Trash Info]\nPath=" + EncodeTrashPath(recordPath) + "\nDeletionDate=" + date + "\n";

    std::string name = BaseName(absolute);
    for (int n = 1; n < 10000; ++n) {
        // The number is put in before ".trashinfo" is added, so that the record and the item share
        // one name: "x (2).txt" goes with "x (2).txt.trashinfo".
        std::string candidate = n == 1 ? name : NumberedName(name, n);
        std::string infoPath = JoinPath(info, candidate + ".trashinfo");
        // The record is made first and exclusively: it reserves the name against other trashers.
        int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The record is on disk before the item moves, so a trashed item has its original path
        // recorded.
        bool written = WriteAll(fd, record.data(), record.size()) && fsync(fd) == 0;
        written = close(fd) == 0 && written;
        if (!written) {
            ErrnoKeeper keep;
            unlink(infoPath.c_str());
            return false;
        }
        std::string target = JoinPath(files, candidate);
        if (RenameNoReplace(absolute, target)) {
            if (trashName)
                *trashName = candidate;
            return true;
        }
        // unlink may change errno, and the value is needed twice: for the caller and for the test
        // below. A name taken in "files" without a record releases this record and tries the next
        // number.
        int failure = errno;
        unlink(infoPath.c_str());
        errno = failure;
        if (failure != EEXIST && failure != ENOTEMPTY)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool SyncParentFolder(const std::string& path)
{
    int fd = open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool WriteFileReplacing(const std::string& target, const std::string& text, const std::string& temp)
{
    std::string name = temp.empty() ? target + ".XXXXXX" : temp;
    // mkostemp writes the chosen name into the string, which the rename and unlink below rely on.
    // A caller's fixed name is truncated if it is left over from before. Both ways create a file
    // only its owner can access, and the rename carries that mode to the target.
    const int fd = temp.empty() ? mkostemp(name.data(), O_CLOEXEC)
                                : open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // From here the stream owns the descriptor, so fclose releases it; only a failed fdopen needs
    // a separate close.
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(name.c_str());
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), file) == text.size();
    // The calls stand before "&& ok" so that flushing and closing still happen after a short
    // write.
    ok = SyncStream(file) && ok;
    ok = fclose(file) == 0 && ok;
    if (!ok || rename(name.c_str(), target.c_str()) != 0) {
        unlink(name.c_str());
        return false;
    }
    SyncParentFolder(target);
    return true;
}

bool SyncStream(FILE* stream)
{
    if (!stream)
        return false;
    // fflush moves the stdio buffer to the kernel and fsync moves the kernel's data to disk; in
    // the other order the buffered bytes would be missed.
    if (fflush(stream) != 0)
        return false;
    return fsync(fileno(stream)) == 0;
}

bool StartWriteBack(FILE* stream)
{
    if (!stream || fflush(stream) != 0)
        return false;
    // A hint only: a file system without it (or an error) leaves the work to the final flush.
    sync_file_range(fileno(stream), 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

bool LockFileExclusive(FILE* stream)
{
    if (!stream)
        return false;
    // flock can be interrupted by a signal while it waits, so the wait is resumed; other errors
    // end it.
    while (flock(fileno(stream), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// False also covers a null stream and any flock error, so it does not prove that someone else
// holds the lock.
bool TryLockFileExclusive(FILE* stream) { return stream && flock(fileno(stream), LOCK_EX | LOCK_NB) == 0; }

void UnlockFile(FILE* stream)
{
    if (stream)
        flock(fileno(stream), LOCK_UN);
}

}  // namespace platform
