/*
 * Turns a playlist's text into library songs. Import opens the list, works out its folder and
 * decodes each line in up to two encodings, and ImportLine decides whether a decoding was right by
 * checking that the resulting path names an existing file. A decoding that names no file leaves
 * library and crate untouched, so the second attempt starts afresh. Songs come from the global
 * database manager; the target crate may be null, and the songs are then only marked as library
 * members.
 */
#include "library/m3u_importer.h"

#include "foundation/wide_string.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/song_list.h"
#include "metadata/song_info.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only the path's A to Z are folded, so `ending` must be given in lower case: "LIST.M3U" ends in
// u".m3u", but nothing ends in u".M3U".
bool EndsWithNoCase(const char16_t* path, int length, const char16_t* ending)
{
    const int n = WStrLen(ending);
    if (length < n)
        return false;
    for (int i = 0; i < n; ++i) {
        char16_t unit = path[length - n + i];
        if (unit >= u'A' && unit <= u'Z')
            unit = char16_t(unit + 32);
        if (unit != ending[i])
            return false;
    }
    return true;
}

// Windows code page 1252; the five bytes it leaves undefined make the decoding fail.
char16_t* DecodeCP1252(const std::string& bytes)
{
    // Indexed by byte - 0x80, so 0x80 gives 0x20AC; a 0 marks an undefined byte. Bytes outside
    // 0x80 to 0x9F keep their number as the character.
    static const char16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                       0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    auto* text = new char16_t[bytes.size() + 1];
    size_t out = 0;
    for (unsigned char byte : bytes) {
        char16_t unit = byte;
        if (byte >= 0x80 && byte < 0xA0) {
            unit = kHigh[byte - 0x80];
            if (!unit) {
                delete[] text;
                return nullptr;
            }
        }
        text[out++] = unit;
    }
    text[out] = 0;
    return text;
}

char16_t* DecodeUTF8(const std::string& bytes)
{
    CWideString text(bytes.c_str());
    // An empty text from bytes that were not empty counts as a failed decoding, so that Import
    // goes on to its other attempt.
    if (text.GetLength() == 0 && !bytes.empty())
        return nullptr;
    return WStrDup(text.GetString());
}

// An existing regular file outside the system's virtual trees (links resolved).
bool IsPlayableFile(const char16_t* path)
{
    char* utf8 = WStrToUTF8(path);
    if (!utf8)
        return false;
    char resolved[PATH_MAX];
    // Links are resolved before the prefix test, so a link in a music folder that leads into /dev/
    // is judged by its target. The prefixes keep their closing "/", which lets a folder such as
    // "/devices" pass.
    bool ok = realpath(utf8, resolved) != nullptr;
    delete[] utf8;
    if (!ok)
        return false;
    for (const char* system : {"/proc/", "/sys/", "/dev/"})
        if (std::strncmp(resolved, system, std::strlen(system)) == 0)
            return false;
    struct stat st;
    return stat(resolved, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsM3UFile(const char16_t* path)
{
    const int length = WStrLen(path);
    return (length > 4 && EndsWithNoCase(path, length, u".m3u")) ||
           (length > 5 && EndsWithNoCase(path, length, u".m3u8"));
}

bool CM3UImporter::Import(char16_t* playlistPath, CSongList* crate)
{
    if (!playlistPath)
        return false;
    char* utf8 = WStrToUTF8(playlistPath);
    // Only a regular file is read: opening a named pipe would wait for a writer for ever.
    int fd = utf8 ? open(utf8, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    delete[] utf8;
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    // From here the stream owns the descriptor and fclose closes both; when fdopen fails, the
    // descriptor must still be closed by hand.
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file && fd >= 0)
        close(fd);
    if (!file) {
        delete[] playlistPath;
        return false;
    }
    const int length = WStrLen(playlistPath);
    const bool utf8First = EndsWithNoCase(playlistPath, length, u".m3u8");
    // The folder ends at the last "/": a colon is an ordinary character of a name here.
    int cut = length;
    // For "/music/a.m3u" this stops at 7 and the folder is "/music/", its "/" kept so that a line
    // can be appended directly. Without a "/" the folder is empty.
    while (cut > 0 && playlistPath[cut - 1] != u'/')
        --cut;
    CWideString folder(playlistPath, cut);
    delete[] playlistPath;

    char buffer[2048];
    bool first = true;
    while (fgets(buffer, sizeof buffer, file)) {
        std::string line(buffer);
        // With the mark left in, a first line "#EXTM3U" would not begin with "#" and would be
        // tried as a path.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        if (line.empty() || line[0] == '#')
            continue;
        bool found = false;
        for (int attempt = 0; attempt < 2 && !found; ++attempt) {
            // With utf8First true, attempt 0 compares true with true and reads UTF-8, and attempt
            // 1 reads code page 1252; with it false the order turns round.
            const bool asUTF8 = (attempt == 0) == utf8First;
            char16_t* text = asUTF8 ? DecodeUTF8(line) : DecodeCP1252(line);
            if (text)
                found = ImportLine(text, folder.GetString(), crate);
            delete[] text;
        }
    }
    // The crate's new songs go to its files now, not only at the drive's next flush.
    if (crate)
        crate->RequestSave();
    fclose(file);
    return true;
}

bool CM3UImporter::ImportLine(char16_t* line, const char16_t* playlistFolder, CSongList* crate)
{
    if (!line)
        return false;
    int length = WStrLen(line);
    while (length > 1 && (line[length - 1] == u'\n' || line[length - 1] == u'\r'))
        line[--length] = 0;
    // Done before the test for a leading "/", so "\music\a.mp3" counts as absolute too.
    for (int i = 0; i < length; ++i)
        if (line[i] == u'\\')
            line[i] = u'/';
    CWideString path = line[0] == u'/' ? CWideString(line) : CWideString(playlistFolder) + line;
    if (!IsPlayableFile(path.GetString()))
        return false;
    CDatabaseManager* database = gDatabaseManager;
    CSongInfo* song = database ? database->GetOrCreateSongInfo(path.GetString(), false, true) : nullptr;
    if (song) {
        song->SetInLibrary(true);
        // When the crate cannot be locked, the song stays a library member without entering the
        // crate.
        if (crate && crate->Lock()) {
            crate->AddSong(song, true);
            crate->Unlock();
        }
    }
    return true;
}
