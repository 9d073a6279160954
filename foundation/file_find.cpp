/*
 * Walks one folder with one entry of read-ahead, so a step can already tell whether another match
 * follows. FindFile splits the pattern into folder and name suffix, opens the folder and primes
 * the read-ahead; FindNextFile then makes that entry current and searches for the next match.
 * Names come from the current entry, so they are blank until the first FindNextFile after
 * FindFile.
 */
#include "foundation/file_find.h"

#include "foundation/utf8_decode.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

CFileFind::CFileFind() = default;

CFileFind::~CFileFind() { Close(); }

void CFileFind::Close()
{
    if (m_dir) {
        closedir(m_dir);
        m_dir = nullptr;
    }
    // Without this reset a later FindNextFile would promote an entry of the closed folder.
    m_pending = Entry();
}

namespace {

// Whether the program can spell the name: a name that is not UTF-8 has no UTF-16 path.
bool IsUTF8Name(const char* name)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    size_t left = strlen(name);
    while (left > 0) {
        uint32_t codePoint;
        size_t used = DecodeUTF8Sequence(p, left, &codePoint);
        if (used == 0)
            return false;
        p += used;
        left -= used;
    }
    return true;
}

}  // namespace

bool CFileFind::ReadEntry(Entry* entry)
{
    dirent* d = m_dir ? readdir(m_dir) : nullptr;
    // An entry whose name is not UTF-8 is passed over: its name would be the empty text, and its path
    // that of the folder holding it, which walks would then enter again and again.
    while (d && !IsUTF8Name(d->d_name))
        d = readdir(m_dir);
    if (!d) {
        *entry = Entry();
        return false;
    }
    entry->valid = true;
    entry->name = d->d_name;
    if (d->d_type == DT_UNKNOWN) {
        // Some file systems report no type, so the entry itself is examined. Not following links
        // keeps a link to a folder a non-folder, as in the other branch.
        struct stat st;
        entry->isDirectory = fstatat(dirfd(m_dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    } else {
        entry->isDirectory = d->d_type == DT_DIR;
    }
    return true;
}

bool CFileFind::FindFile(const char16_t* pattern)
{
    Close();
    m_current = Entry();
    m_folder = CWideString(pattern);
    m_suffix = CWideString();
    int lastSlash = m_folder.ReverseFind(u'/');
    int starDot = m_folder.ReverseFind(u"*.");
    if (starDot >= 0 && starDot > lastSlash) {
        m_suffix = m_folder.Mid(starDot + 1, m_folder.GetLength() - starDot - 1);
        if (lastSlash >= 0)
            m_folder = m_folder.Left(lastSlash + 1);
    }
    char* path = m_folder.ToUTF8();
    struct stat st;
    bool found = stat(path, &st) == 0;
    // A plain path to a regular file succeeds with m_dir still null, so IsDirectory answers false
    // for it.
    if (found && starDot < 0 && S_ISREG(st.st_mode)) {
        delete[] path;
        return true;
    }
    if (!found || !S_ISDIR(st.st_mode)) {
        delete[] path;
        return false;
    }
    m_dir = opendir(path);
    delete[] path;
    if (!m_dir)
        return false;
    return FindNextFile();
}

bool CFileFind::FindNextFile()
{
    // The first call, made by FindFile, finds nothing pending and only fills the read-ahead. After
    // the last match m_current keeps its entry.
    if (m_pending.valid)
        m_current = m_pending;
    if (!m_dir) {
        m_pending = Entry();
        return false;
    }
    bool everything = m_suffix.GetLength() == 0 || m_suffix == u".*";
    for (;;) {
        if (!ReadEntry(&m_pending))
            return false;
        if (everything)
            return true;
        CWideString name(m_pending.name.c_str());
        // Negative when the name is shorter than the suffix. "x.crate" against ".crate" gives 7 -
        // 6 = 1, and the tail from there is compared.
        int offset = name.GetLength() - m_suffix.GetLength();
        if (offset >= 0 && name.Mid(offset, m_suffix.GetLength()) == m_suffix)
            return true;
    }
}

bool CFileFind::IsDots() const { return m_dir && (m_current.name == "." || m_current.name == ".."); }

bool CFileFind::IsHidden() const { return m_dir && !m_current.name.empty() && m_current.name[0] == '.'; }

bool CFileFind::IsDirectory() const { return m_dir && (m_suffix.GetLength() == 0 || m_current.isDirectory); }

CWideString CFileFind::GetFileName() const { return CWideString(m_current.name.c_str()); }

CWideString CFileFind::GetFilePath() const { return m_folder + GetFileName(); }

CWideString CFileFind::GetRoot() const { return m_folder; }
