/*
 * Chooses the support folder once at start-up, hands out its path on request, and finds the
 * matching library folder on other drives. InitSupportFolder only stores the path in a static
 * buffer; the folder itself is made when GetSupportFolder is first asked for it, and until a path
 * is stored the getters answer with failure or an empty string. The rest are stateless path, text
 * and file helpers; the folder count and copy share one pattern matcher to decide what to leave
 * out.
 */
#include "foundation/support_folder.h"

#include "foundation/file_find.h"
#include "foundation/file_utils.h"
#include "foundation/foundation_hooks.h"
#include "foundation/wstr.h"
#include "platform/file_ops.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Set once by InitSupportFolder before other threads start; read-only afterwards.
char16_t g_supportFolder[kSupportFolderCapacity] = {};

// The path and its terminator must fit, so 2047 units is the longest accepted. A longer path
// leaves the buffer as it was, which during start-up means empty.
bool SetSupportFolder(const CWideString& path)
{
    if (path.GetLength() + 1 > kSupportFolderCapacity)
        return false;
    memcpy(g_supportFolder, path.GetString(), (static_cast<size_t>(path.GetLength()) + 1) * sizeof(char16_t));
    return true;
}

// Creates a folder and any missing parents.
void MakeFolders(const std::string& path)
{
    // An existing folder ends the recursion, as does a path that is its own parent. With only "/a"
    // present, "/a/b/c" first makes "/a/b" and then itself.
    if (path.empty() || platform::IsFolderNoFollow(path))
        return;
    std::string parent = platform::ParentFolder(path);
    if (parent != path)
        MakeFolders(parent);
    platform::MakeFolder(path);
}

// Tries the environment before the user database and skips values that are not absolute, since a
// relative one would depend on the current directory.
std::string DataHome()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share";
    // getpwuid returns storage that later calls may overwrite, so the folder is copied into a
    // string at once.
    passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return std::string(entry->pw_dir) + "/.local/share";
    return std::string();
}

bool IsFolder(const CWideString& path) { return FolderExists(path.GetString()); }

}  // namespace

void InitSupportFolder()
{
    g_supportFolder[0] = 0;
    char16_t music[kSupportFolderCapacity];
    bool haveMusic = GetMusicFolder(music, kSupportFolderCapacity);
    if (!haveMusic) {
        // Without a music folder the support folder must not become a relative path that depends on
        // the current directory: make the music folder in the home folder.
        char16_t home[kSupportFolderCapacity];
        GetHomeFolder(home, kSupportFolderCapacity);
        if (home[0] == u'/') {
            MakeFolder((CWideString(home) + u"/Music").GetString());
            haveMusic = GetMusicFolder(music, kSupportFolderCapacity);
        }
    }
    if (haveMusic) {
        CWideString shared = CWideString(music) + u"/DRAVON";
        SetSupportFolder(IsFolder(shared) ? shared : CWideString(music) + u"/_Vorlan_");
        return;
    }
    std::string data = DataHome();
    if (!data.empty())
        SetSupportFolder(CWideString((data + "/nuvio").c_str()));
}

bool GetSupportFolder(char16_t* buffer, int capacity)
{
    int length = WStrLen(g_supportFolder);
    // Fewer than 2 units means no path was stored, or just "/", which is no folder of the
    // program's own.
    if (!buffer || length < 2 || capacity < length + 1)
        return false;
    memcpy(buffer, g_supportFolder, (static_cast<size_t>(length) + 1) * sizeof(char16_t));
    // Checked on each call, so a folder deleted while the program runs is made again.
    if (!FolderExists(buffer)) {
        char* path = WStrToUTF8(buffer);
        if (path)
            MakeFolders(path);
        delete[] path;
    }
    return true;
}

CWideString GetSupportFolderPath()
{
    char16_t buffer[kSupportFolderCapacity];
    return GetSupportFolder(buffer, kSupportFolderCapacity) ? CWideString(buffer) : CWideString();
}

CWideString GetDriveDatabaseFolder(const char16_t* root, bool create, CWideString* name)
{
    if (!root)
        return CWideString();
    char16_t support[kSupportFolderCapacity];
    // When the support folder cannot be had, the root path goes through the same search as other
    // drives.
    if (IsRootPath(root) && GetSupportFolder(support, kSupportFolderCapacity)) {
        CWideString path(support);
        if (name) {
            int slash = path.ReverseFind(u'/');
            *name = path.Mid(slash + 1, path.GetLength() - slash - 1);
        }
        return path;
    }
    CWideString base(root);
    // The length test comes first because an empty root has no last unit to look at. "/media/x"
    // becomes "/media/x/".
    if (base.GetLength() == 0 || base.GetAt(base.GetLength() - 1) != u'/')
        base += u"/";
    const char16_t* chosen = u"_DRAVON_";
    if (IsFolder(base + u"_Vorlan_")) {
        chosen = u"_Vorlan_";
    } else if (IsFolder(base + u"_DRAVON_")) {
        chosen = u"_DRAVON_";
    } else if (IsFolder(base + u".DRAVON")) {
        // This copy happens even when create is false, so merely asking for the path can write to
        // the drive. If it fails, the old folder stays in use.
        bool copied =
            GetFoundationHooks().CopyLibraryFolder((base + u".DRAVON").GetString(), (base + u"_DRAVON_").GetString());
        chosen = copied ? u"_DRAVON_" : u".DRAVON";
    }
    CWideString path = base + chosen;
    if (name)
        *name = CWideString(chosen);
    if (create && !IsFolder(path))
        MakeFolder(path.GetString());
    return path;
}

bool FileExists(const char16_t* path)
{
    FILE* file = path ? WFOpen(path, u"r") : nullptr;
    if (!file)
        return false;
    fclose(file);
    return true;
}

bool FolderExists(const char16_t* path)
{
    if (!path)
        return false;
    CFileFind find;
    return find.FindFile(path) && find.IsDirectory();
}

bool RenameFile(const char16_t* from, const char16_t* to) { return from && to && WRename(from, to) == 0; }

void SetLargeFileBuffer(FILE* stream)
{
    // The C standard allows setvbuf only before any other operation on the stream, so call this
    // right after opening. The null buffer leaves allocation to the C library.
    if (stream)
        setvbuf(stream, nullptr, _IOFBF, 65536);
}

bool IsPathSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// The destination needs count + 1 units for the terminator. "a//b" with count 4 gives "a/b"; with
// count 2 it gives "a/", because a slash beyond the count is not looked at. The write index never
// passes the read index, so both pointers may name the same buffer.
bool CollapseDoubleSlashes(char16_t* destination, const char16_t* source, int count)
{
    if (!source)
        return false;
    int out = 0;
    for (int i = 0; i < count && source[i]; ++i) {
        if (source[i] == u'/' && i + 1 < count && source[i + 1] == u'/')
            continue;
        destination[out++] = source[i];
    }
    destination[out] = 0;
    return true;
}

char16_t* NewLowerCaseCopy(const char16_t* text)
{
    char16_t* copy = WStrDup(text);
    return copy ? WStrToLower(copy) : nullptr;
}

int FindLastOf(const char16_t* string, const char16_t* text)
{
    int length = WStrLen(string);
    int textLength = WStrLen(text);
    if (length == 0 || textLength == 0 || textLength > length)
        return -1;
    // Starts at the last index where the text still fits: for "bc" in "abcabc" that is 6 - 2 = 4,
    // a match at once.
    for (int i = length - textLength; i >= 0; --i) {
        if (memcmp(string + i, text, static_cast<size_t>(textLength) * sizeof(char16_t)) == 0)
            return i;
    }
    return -1;
}

int CompareNoCaseN(const char* a, const char* b, int n)
{
    if (a == b)
        return 0;
    if (!a || !b)
        return -1;
    for (int i = 0; i < n; ++i) {
        // tolower is undefined for negative values other than EOF, so bytes above 127 are made
        // unsigned first.
        int ca = tolower(static_cast<unsigned char>(a[i]));
        int cb = tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    return 0;
}

bool PathContainsBoth(const char16_t* path, const char16_t* a, const char16_t* b)
{
    if (!path || !a || !b)
        return false;
    char16_t* lowerPath = NewLowerCaseCopy(path);
    char16_t* lowerA = NewLowerCaseCopy(a);
    char16_t* lowerB = NewLowerCaseCopy(b);
    bool both = WStrStr(lowerPath, lowerA) && WStrStr(lowerPath, lowerB);
    delete[] lowerPath;
    delete[] lowerA;
    delete[] lowerB;
    return both;
}

bool PathHasUSBIds(const char16_t* path, uint16_t vendorId, uint16_t productId)
{
    // Four letters or signs, four hex digits and the terminator take 9 units. Id 0x4c becomes
    // "Vid_004c", and PathContainsBoth lowers the case on both sides.
    char16_t vendor[16];
    char16_t product[16];
    WStrPrintf(vendor, 16, u"Vid_%04x", vendorId);
    WStrPrintf(product, 16, u"Pid_%04x", productId);
    return PathContainsBoth(path, vendor, product);
}

bool MatchesAnyPattern(const char16_t* name, const char16_t* const* patterns)
{
    if (!name || !patterns)
        return false;
    CWideString lowerName(name);
    WStrToLower(lowerName.GetBuffer());
    for (; *patterns; ++patterns) {
        CWideString pattern(*patterns);
        WStrToLower(pattern.GetBuffer());
        if (pattern.FindChar(u'*') < 0) {
            if (pattern == lowerName)
                return true;
            continue;
        }
        int p = pattern.GetLength() - 1;
        int n = lowerName.GetLength() - 1;
        for (;;) {
            if (p < 0)
                break;
            // Tested before the name can run out, so "*mp3" matches "mp3" itself. "*.mp3" does
            // not: the name is used up while "." is still unmatched. Whatever stands before the
            // last "*" is not compared.
            if (pattern.GetAt(p) == u'*')
                return true;
            if (n < 0 || pattern.GetAt(p) != lowerName.GetAt(n))
                break;
            --p;
            --n;
        }
    }
    return false;
}

int CountFilesInFolder(const char16_t* folder, const char16_t* const* patterns)
{
    if (!folder)
        return 0;
    CFileFind find;
    int count = 0;
    bool more = find.FindFile((CWideString(folder) + u"/*.*").GetString());
    while (more) {
        // The search steps to an entry before its name can be read, and the result tells whether
        // another one follows, so the last entry is still handled after more turns false.
        more = find.FindNextFile();
        if (find.IsDots())
            continue;
        CWideString name = find.GetFileName();
        if (find.IsDirectory())
            count += CountFilesInFolder(find.GetFilePath().GetString(), patterns);
        else if (!MatchesAnyPattern(name.GetString(), patterns))
            ++count;
    }
    return count;
}

bool CopyFolder(const char16_t* source, const char16_t* target, const char16_t* const* patterns)
{
    // Counting before the target is made means a source with nothing to copy leaves no empty
    // folder behind. The recursive calls do the same for sub-folders.
    if (WStrLen(source) == 0 || WStrLen(target) == 0 || CountFilesInFolder(source, patterns) == 0)
        return false;
    if (!FolderExists(source))
        return CopyFile(source, target, false);
    MakeFolder(target);
    CFileFind find;
    bool more = find.FindFile((CWideString(source) + u"/*.*").GetString());
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots())
            continue;
        CWideString name = find.GetFileName();
        // Tested before the folder check, so a matching sub-folder is left out with everything in
        // it.
        if (MatchesAnyPattern(name.GetString(), patterns))
            continue;
        CWideString to = CWideString(target) + u"/" + name;
        if (find.IsDirectory())
            CopyFolder(find.GetFilePath().GetString(), to.GetString(), patterns);
        else
            CopyFile(find.GetFilePath().GetString(), to.GetString(), false);
    }
    return true;
}
