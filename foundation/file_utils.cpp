/*
 * Gives the program its folder, file and log operations on UTF-16 paths. Most functions convert
 * their paths through ToUTF8 and hand the work to a platform or C library call, so a null or
 * unconvertible path fails before the disk is touched. The library sub-folder getters share
 * LibrarySubfolder, which picks the parent folder and creates the last folder on request. Size,
 * write-access and log functions open the file through WFOpen and close it again before returning.
 * Nothing is kept between calls.
 */
#include "foundation/file_utils.h"

#include "foundation/file_find.h"
#include "foundation/realtime_thread.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "platform/file_ops.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace {

// The UTF-8 form of a UTF-16 path; false for null or unconvertible text.
bool ToUTF8(const char16_t* path, std::string* out)
{
    if (!path)
        return false;
    // The converted text is an array this function must free. It is copied into the string first,
    // so callers have nothing to release, and *out stays untouched on failure.
    char* utf8 = WStrToUTF8(path);
    if (!utf8)
        return false;
    *out = utf8;
    delete[] utf8;
    return true;
}

// Builds the path in two steps: first below the drive's database folder, then, for root "/", again
// below the support folder. With root "/" and parts "Crates" the result is the support folder plus
// "/Crates".
CWideString LibrarySubfolder(const char16_t* root, bool create, const char16_t* parts)
{
    if (!root)
        return CWideString();
    CWideString path = GetDriveDatabaseFolder(root, create, nullptr) + u"/" + parts;
    char16_t support[kSupportFolderCapacity];
    // Without a support folder the path built so far is returned and the last folder is not made,
    // even with create set.
    if (!GetSupportFolder(support, kSupportFolderCapacity))
        return path;
    if (IsRootPath(root))
        path = CWideString(support) + u"/" + parts;
    if (create) {
        CFileFind find;
        if (!find.FindFile(path.GetString()))
            MakeFolder(path.GetString());
    }
    return path;
}

}  // namespace

bool GetHomeFolder(char16_t* buffer, int capacity)
{
    const char* home = getenv("HOME");
    UTF8ToWStrBuffer(home ? home : "", buffer, capacity);
    return true;
}

bool GetMusicFolder(char16_t* buffer, int capacity)
{
    GetHomeFolder(buffer, capacity);
    int length = WStrLen(buffer);
    static const char16_t kMusic[] = u"/Music";
    // "/Music" is 6 units and the terminator one more, hence 7. A home path of 8 units needs a
    // capacity of at least 15. When it does not fit, the buffer still holds the home folder.
    if (length + 7 > capacity)
        return false;
    // sizeof counts bytes and includes the terminator, so the copy also ends the string.
    memcpy(buffer + length, kMusic, sizeof kMusic);
    // A music folder linked to another disk is the music folder all the same.
    return FolderExists(buffer);
}

bool MakeFolder(const char16_t* path)
{
    std::string p;
    return ToUTF8(path, &p) && platform::MakeFolder(p);
}

CWideString GetHistoryFolder(const char16_t* root, bool create) { return LibrarySubfolder(root, create, u"History"); }

CWideString GetHistorySessionsFolder(const char16_t* root, bool create)
{
    return LibrarySubfolder(root, create, u"History/Sessions");
}

CWideString GetCratesFolder(const char16_t* root, bool create) { return LibrarySubfolder(root, create, u"Crates"); }

CWideString GetSmartCratesFolder(const char16_t* root, bool create)
{
    return LibrarySubfolder(root, create, u"SmartCrates");
}

CWideString GetSubcratesFolder(const char16_t* root, bool create)
{
    return LibrarySubfolder(root, create, u"Subcrates");
}

CWideString GetSubcratesVideosFolder(const char16_t* root, bool create)
{
    if (!root)
        return CWideString();
    // The parent is requested with the same create flag, so "Subcrates" is handled before
    // "Videos"; MakeFolder makes one level only.
    CWideString path = GetSubcratesFolder(root, create) + u"/Videos";
    char16_t support[kSupportFolderCapacity];
    if (create && GetSupportFolder(support, kSupportFolderCapacity)) {
        CFileFind find;
        if (!find.FindFile(path.GetString()))
            MakeFolder(path.GetString());
    }
    return path;
}

bool CopyFile(const char16_t* source, const char16_t* target, bool failIfExists)
{
    std::string from, to;
    if (!ToUTF8(source, &from) || !ToUTF8(target, &to) || !FileExists(source))
        return false;
    // Tested before the folder case because that branch returns without passing failIfExists on.
    // The flag goes to CopyFileSafely as well, for a target that appears after this test.
    if (failIfExists && platform::PathExistsNoFollow(to))
        return false;
    CFileFind find;
    if (find.FindFile(source) && find.IsDirectory())
        return MakeFolder(target);
    return platform::CopyFileSafely(from, to, failIfExists);
}

// The stamp is 19 characters for a four-digit year, which fits the 32-byte buffer with its
// terminator. localtime_r fills the caller's struct, whereas localtime shares a static one between
// threads.
CWideString DamagedCopyPath(const CWideString& path)
{
    char stamp[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return path + u" damaged " + CWideString(stamp);
}

bool CopyFile(const CWideString& source, const CWideString& target, bool failIfExists)
{
    return CopyFile(source.GetString(), target.GetString(), failIfExists);
}

bool MoveFile(const char16_t* source, const char16_t* target) { return RenameFile(source, target); }

bool MoveFileNoReplace(const char16_t* source, const char16_t* target, CWideString* finalPath)
{
    std::string from, to, used;
    if (!ToUTF8(source, &from) || !ToUTF8(target, &to))
        return false;
    if (!platform::RenameNoReplaceUnique(from, to, &used))
        return false;
    // Written only after a successful rename, so on failure the caller's string keeps its old
    // value.
    if (finalPath)
        *finalPath = CWideString(used.c_str());
    return true;
}

bool MoveToTrash(const char16_t* path)
{
    std::string p;
    return ToUTF8(path, &p) && platform::MoveToTrash(p);
}

bool DeleteFolderTree(const char16_t* path)
{
    std::string p;
    return ToUTF8(path, &p) && platform::DeleteTree(p);
}

bool ExchangeFiles(const char16_t* a, const char16_t* b)
{
    std::string pa, pb;
    // Both paths are converted before the exchange starts, so a bad second path leaves the first
    // file alone.
    return ToUTF8(a, &pa) && ToUTF8(b, &pb) && platform::ExchangeFiles(pa, pb);
}

bool IsFileReadOnly(const char16_t* path)
{
    // The mode "rb+" opens an existing file for update without creating or truncating it, so the
    // probe leaves the contents as they are. A null path counts as read-only.
    FILE* file = path ? WFOpen(path, u"rb+") : nullptr;
    if (!file)
        return true;
    fclose(file);
    return false;
}

int64_t GetFileSize(const char16_t* path)
{
    FILE* file = path ? WFOpen(path, u"rb") : nullptr;
    if (!file)
        return 0;
    int64_t size = 0;
    // The size is the position after seeking to the end. A failed seek leaves 0, and the -1 of a
    // failed ftello is turned into 0 at the return.
    if (fseeko(file, 0, SEEK_END) == 0)
        size = ftello(file);
    fclose(file);
    return size < 0 ? 0 : size;
}

int GetFileModificationTime(const char16_t* path)
{
    std::string p;
    struct stat st;
    // stat follows symbolic links, so for a link the time is that of the file it points to.
    if (!ToUTF8(path, &p) || stat(p.c_str(), &st) != 0)
        return 0;
    return static_cast<int>(st.st_mtime);
}

bool GetCanonicalPath(char16_t* out, const char16_t* path)
{
    std::string p;
    if (!out || !ToUTF8(path, &p))
        return false;
    char resolved[PATH_MAX];
    // realpath fails when a component of the path does not exist, for example for a file not yet
    // created; the fallback then copies the input.
    if (realpath(p.c_str(), resolved)) {
        UTF8ToWStrBuffer(resolved, out, kCanonicalPathCapacity);
    } else {
        int length = WStrLen(path);
        // Leaves room for the terminator: a path of 1500 units is cut to 1023.
        if (length >= kCanonicalPathCapacity)
            length = kCanonicalPathCapacity - 1;
        memcpy(out, path, static_cast<size_t>(length) * sizeof(char16_t));
        out[length] = 0;
    }
    return true;
}

bool ResolveAliasesInPath(const char* path, char* out, int capacity)
{
    // The capacity must be known to be positive before the cast below, since a negative value
    // would become a huge size_t and pass the length test. An empty path fails on its first
    // character.
    if (!path || path[0] != '/' || !out || capacity <= 0)
        return false;
    size_t length = strlen(path);
    if (length + 1 > static_cast<size_t>(capacity) || !platform::PathExistsNoFollow(path))
        return false;
    memcpy(out, path, length + 1);
    return true;
}

// Matches exactly "/"; "//" or a mounted volume's root is not the start-up drive.
bool IsRootPath(const char16_t* path) { return path && path[0] == u'/' && path[1] == 0; }

void CreateLogFile(const char16_t* name)
{
    CWideString folder = GetSupportFolderPath();
    if (!name || folder.GetLength() == 0)
        return;
    FILE* file = WFOpen((folder + u"/" + name).GetString(), u"w");
    if (file)
        fclose(file);
}

void AppendLogLine(const char16_t* text, const char16_t* name, bool addLineFeed)
{
    // Checked ahead of the early returns, so a call from a real-time thread is caught even when
    // there is no folder or name to log to.
    CheckNotRealtime("a log line");
    CWideString folder = GetSupportFolderPath();
    if (!name || folder.GetLength() == 0)
        return;
    FILE* file = WFOpen((folder + u"/" + name).GetString(), u"a");
    if (!file)
        return;
    // Null text is written as an empty string. If the conversion fails, the line feed is still
    // added, and delete[] on null does nothing.
    char* utf8 = WStrToUTF8(text ? text : u"");
    if (utf8)
        fputs(utf8, file);
    delete[] utf8;
    if (addLineFeed)
        fputc('\n', file);
    fflush(file);
    fclose(file);
}
