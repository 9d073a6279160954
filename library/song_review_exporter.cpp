/*
 * Turns history sessions into text, CSV or M3U bytes and stores each under a file name not used
 * before. ExportSession is the centre: it takes a use of the session's entries, builds all the
 * bytes in memory, then alternates between choosing a name and creating the file until a name is
 * free. A session whose entries are not loaded is parked in the pending list with its use kept,
 * and Receive runs the export again once the load is reported. The message registration lasts only
 * while sessions wait. Text stays UTF-16 until the writers append it as UTF-8.
 */
#include "library/song_review_exporter.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "library/song_review.h"
#include "library/song_review_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <map>
#include <unistd.h>

namespace {

// Bounds the name search: the highest number tried is 99999, after which MakeExportPath gives up
// with an empty path.
constexpr int kMaxAttempts = 100000;

int Length16(const char16_t* text) { return text ? int(std::char_traits<char16_t>::length(text)) : 0; }

// Appends the UTF-8 form of a null-terminated UTF-16 text; a null text appends nothing. Looking at
// p[1] stays inside the text, because p is never on the terminator there.
void AppendUtf8(std::string* out, const char16_t* text)
{
    if (!text)
        return;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of p keeps the low half from being read again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // a lone surrogate
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            // Two bytes: U+00E9 becomes C3 A9.
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // Three bytes: U+20AC becomes E2 82 AC.
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
}

// The UTF-8 text with every line break and other control character made a space.
std::string OneLine(const char16_t* text)
{
    std::string out;
    AppendUtf8(&out, text);
    for (char& c : out) {
        // The cast matters where char is signed: bytes of multi-byte characters are 0x80 and above
        // and would otherwise compare as negative and be overwritten with spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return out;
}

// Also counts the Unicode next-line, line and paragraph separators, which some readers split lines
// at. A null text has no break.
bool HasLineBreak(const char16_t* text)
{
    for (const char16_t* p = text; p && *p; ++p) {
        if (*p == u'\n' || *p == u'\r' || *p == 0x85 || *p == 0x2028 || *p == 0x2029)
            return true;
    }
    return false;
}

// Each cell is quoted, so commas and line breaks inside it do no harm, and a quote is doubled: say
// "hi" is written as "say ""hi""". A null text gives an empty quoted cell.
void AppendCsvCell(std::string* out, const char16_t* text)
{
    out->push_back('"');
    // A cell a spreadsheet would take for a formula keeps its text behind an apostrophe.
    if (text && (*text == u'=' || *text == u'+' || *text == u'-' || *text == u'@' || *text == u'\t' || *text == u'\r'))
        out->push_back('\'');
    std::string utf8;
    AppendUtf8(&utf8, text);
    for (char c : utf8) {
        if (c == '"')
            out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

// The columns of the history table in their order.
std::vector<int> TableColumns(CSongReviewManager* manager)
{
    std::vector<int> ids;
    CContainerList* columns = manager->GetColumns();
    // Only the ids are copied out under the list's lock, so the writers can work through them
    // without holding it.
    columns->Lock();
    for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext())
        ids.push_back(static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem())->GetId());
    columns->Unlock();
    return ids;
}

// The session-name column serves two kinds of row: a track row shows the song title (6) in it, and
// CSongReviewSession::GetColumnField turns 6 back into the session name (41) for the session's
// row.
int FieldOf(int column) { return column == kReviewSessionName ? kReviewTitle : column; }

const char16_t* HeaderOf(int column) { return column == kReviewSessionName ? u"name" : GetEntryFieldName(column); }

// Writes the bytes to a new temporary file beside `path`, flushes it to the disk and links it in under
// `path` in one step: a reader never sees a partial export, and an existing file or link under the
// name is never replaced or followed. Returns: 0, EEXIST when the name is taken, or another errno.
int WriteNewFile(const CWideString& path, const std::string& bytes)
{
    char* utf8 = path.ToUTF8();
    if (!utf8)
        return EINVAL;
    const std::string target = utf8;
    delete[] utf8;
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
    // The temporary file sits in the target's own folder because a hard link cannot cross file
    // systems.
    std::string temp = folder + "/.export-XXXXXX";
    // mkostemp replaces the X characters in place, so temp holds the real name from here on.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // mkostemp creates the file readable by its owner only; the export gets the usual mode of a
    // document.
    bool ok = fchmod(fd, 0644) == 0;
    // write may take only part of the bytes: if 4096 of 10000 go out, the next call starts at
    // offset 4096 with 5904 left. An interrupted call is repeated; a result of zero or any other
    // error ends the loop as failed.
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The data reaches the disk before the name exists, so the name cannot point at contents lost
    // in a crash.
    ok = ok && fsync(fd) == 0;
    // close stands on the left of && so that the descriptor is closed after a failure too; its own
    // error also counts.
    ok = close(fd) == 0 && ok;
    int result = ok ? 0 : EIO;
    // link, unlike rename, fails with EEXIST when anything has the name, a dangling symbolic link
    // included. That result sends ExportSession on to the next number.
    if (ok && link(temp.c_str(), target.c_str()) != 0)
        result = errno;
    // After a successful link the file has two names and loses the temporary one; after a failure
    // this removes the leftover.
    unlink(temp.c_str());
    if (result == 0) {
        // The new name is an entry in the folder, which needs its own flush to survive a power
        // loss. The export is complete by now, so an error here does not change the result.
        const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            close(dir);
        }
    }
    return result;
}

}  // namespace

CSongReviewExporter::CSongReviewExporter(CSongReviewManager* manager) : m_manager(manager) {}

// Leaves the dispatcher, so that no message is delivered to a destroyed receiver.
CSongReviewExporter::~CSongReviewExporter() { Register(false); }

void CSongReviewExporter::Register(bool on)
{
    // Repeated calls with the same state do nothing, which keeps each registration paired with one
    // removal.
    if (on == m_registered)
        return;
    m_registered = on;
    if (on) {
        RegisterForAppMessage(kReviewSessionLoadUpdate, this);
        RegisterForAppMessage(kReviewSessionLoadingComplete, this);
    } else {
        UnregisterFromAppMessage(kReviewSessionLoadUpdate, this);
        UnregisterFromAppMessage(kReviewSessionLoadingComplete, this);
    }
}

int CSongReviewExporter::GetPendingCount()
{
    m_pendingLock.Lock();
    int count = int(m_pending.size());
    m_pendingLock.Unlock();
    return count;
}

// Holds the table lock over the whole batch, as ExportSession does not take it itself.
void CSongReviewExporter::ExportSessions(const std::vector<CSongReviewSession*>& sessions)
{
    if (m_manager)
        m_manager->Lock();
    for (CSongReviewSession* session : sessions)
        ExportSession(session);
    if (m_manager)
        m_manager->Unlock();
}

// Returns the folder with a trailing slash, so that a file name can be put straight behind it, or
// an empty text when the support folder cannot be found.
CWideString CSongReviewExporter::GetFolder()
{
    if (m_folder.GetLength() == 0) {
        char16_t support[2048];
        if (!GetSupportFolder(support, 2048))
            return CWideString();
        CWideString folder = CWideString(support) + u"/History Export";
        if (!FolderExists(folder.GetString()))
            MakeFolder(folder.GetString());
        return folder + u"/";
    }
    CWideString folder = m_folder;
    if (!FolderExists(folder.GetString()))
        MakeFolder(folder.GetString());
    if (folder.GetAt(folder.GetLength() - 1) != u'/')
        folder += u"/";
    return folder;
}

// On return *attempt is the number used, so a caller that loses the name can go on from the next
// one. With "Set.txt" and "Set 1.txt" present, a search from 0 returns "Set 2.txt" and leaves 2
// there.
CWideString CSongReviewExporter::MakeExportPath(CSongReviewSession* session, int* attempt)
{
    CWideString name;
    if (!session || !session->GetExportName(&name))
        return CWideString();
    CWideString folder = GetFolder();
    if (folder.GetLength() == 0)
        return CWideString();
    const char16_t* extension = m_format == kCsv ? u".csv" : (m_format == kM3u ? u".m3u" : u".txt");
    for (int i = attempt ? *attempt : 0; i < kMaxAttempts; ++i) {
        CWideString path = folder + name;
        if (i > 0) {
            CWideString number;
            number.Format(u" %d", i);
            path += number;
        }
        path += extension;
        // (A dangling link under the name is found when the file is created, and skipped then.)
        if (!FileExists(path.GetString()) && !FolderExists(path.GetString())) {
            if (attempt)
                *attempt = i;
            return path;
        }
    }
    return CWideString();
}

// While unplayed tracks are hidden, only an entry whose played flag is present and false is left
// out; one without the flag is still written.
bool CSongReviewExporter::IsWritten(CSongReviewEntry* entry)
{
    if (!m_manager || !m_manager->IsHidingUnplayed())
        return true;
    return !entry->HasField(kReviewPlayed) || entry->GetFlag(kReviewPlayed);
}

CWideString CSongReviewExporter::ExportSession(CSongReviewSession* session)
{
    if (!session)
        return CWideString();
    // Needs a matching release on every way out. On the waiting path below the use is kept, and
    // Receive gives it back after the second run.
    session->AcquireEntries();
    if (session->IsUnloaded()) {
        m_pendingLock.Lock();
        Register(true);
        m_pending.push_back(session);
        m_pendingLock.Unlock();
        return CWideString();
    }
    // The contents are built once, before the name search, so a name lost to another file costs
    // only a new attempt.
    std::string bytes;
    if (m_format == kText)
        bytes = WriteText(session);
    else if (m_format == kCsv)
        bytes = WriteCsv(session);
    else if (m_format == kM3u)
        bytes = WriteM3u(session);
    CWideString path;
    int attempt = 0;
    int result = ENOENT;
    for (;;) {
        path = MakeExportPath(session, &attempt);
        if (path.GetLength() == 0)
            break;
        // If "Set.txt" appears between the check in MakeExportPath and the link, this returns
        // EEXIST, attempt goes from 0 to 1 and the next path is "Set 1.txt".
        result = WriteNewFile(path, bytes);
        if (result != EEXIST)
            break;
        ++attempt;  // taken meanwhile (or a link): the next number
    }
    session->ReleaseEntries();
    if (path.GetLength() == 0 || result != 0)
        return CWideString();
    CWideString notice = CWideString(u"Session Exported To: ") + path;
    SetStatusBarText(notice.GetString(), false, 0, 3000);
    return path;
}

// Works in two passes: the first finds each column's width, the second pads the cells to it.
std::string CSongReviewExporter::WriteText(CSongReviewSession* session)
{
    std::vector<int> columns = TableColumns(m_manager);
    std::map<int, int> width;
    for (int c : columns) {
        int k = FieldOf(c);
        int longest = Length16(GetEntryFieldName(c));
        longest = std::max(longest, Length16(session->GetText(session->GetColumnField(k))));
        for (CSongReviewEntry* entry : session->GetEntries())
            longest = std::max(longest, Length16(entry->GetText(k)));
        // Five spaces of gap: a column whose longest text has 12 UTF-16 units becomes 17 wide.
        // Entries that IsWritten leaves out later still count here.
        width[k] = 5 + longest;
    }
    std::string out = "\xEF\xBB\xBF";
    auto cell = [&out](const char16_t* text, int columnWidth) {
        AppendUtf8(&out, text);
        // Padding is counted in UTF-16 units like the widths. The clamp keeps a text wider than
        // its column from turning a negative count into a huge size_t.
        out.append(size_t(std::max(0, columnWidth - Length16(text))), ' ');
    };
    auto rule = [&]() {
        for (int c : columns) {
            // The period column is skipped in the header, the rules and the rows alike, so they
            // stay aligned.
            if (c != kReviewPeriodName)
                out.append(size_t(width[FieldOf(c)]), '-');
        }
        out += "\r\n";
    };
    for (int c : columns) {
        if (c != kReviewPeriodName)
            cell(HeaderOf(c), width[FieldOf(c)]);
    }
    out += "\r\n";
    rule();
    for (int c : columns) {
        if (c != kReviewPeriodName)
            cell(session->GetText(session->GetColumnField(FieldOf(c))), width[FieldOf(c)]);
    }
    out += "\r\n";
    rule();
    for (CSongReviewEntry* entry : session->GetEntries()) {
        if (!IsWritten(entry))
            continue;
        for (int c : columns) {
            if (c != kReviewPeriodName)
                cell(entry->GetDisplayText(FieldOf(c)), width[FieldOf(c)]);
        }
        out += "\r\n";
    }
    return out;
}

std::string CSongReviewExporter::WriteCsv(CSongReviewSession* session)
{
    std::vector<int> columns = TableColumns(m_manager);
    // Dropped before any row is written, so that the index alone decides where a comma goes.
    columns.erase(std::remove(columns.begin(), columns.end(), int(kReviewPeriodName)), columns.end());
    std::string out;
    // textOf maps a column id to its text; the header, the session and the tracks share the
    // quoting and separators this way.
    auto row = [&](auto textOf) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i)
                out.push_back(',');
            AppendCsvCell(&out, textOf(columns[i]));
        }
        out.push_back('\n');
    };
    row([](int c) { return HeaderOf(c); });
    row([session](int c) { return session->GetText(session->GetColumnField(FieldOf(c))); });
    for (CSongReviewEntry* entry : session->GetEntries()) {
        if (IsWritten(entry))
            row([entry](int c) { return entry->GetDisplayText(FieldOf(c)); });
    }
    return out;
}

std::string CSongReviewExporter::WriteM3u(CSongReviewSession* session)
{
    std::string out = "#EXTM3U\n";
    for (CSongReviewEntry* entry : session->GetEntries()) {
        if (!IsWritten(entry))
            continue;
        const char16_t* path = entry->GetText(kReviewPath);
        // A path with a line break would become two playlist lines: it is left out.
        if (!path || !*path || HasLineBreak(path))
            continue;
        const char16_t* title = entry->GetText(kReviewTitle);
        // The information line needs a title and both times; without them the track is listed by
        // its path alone.
        if (title && *title && entry->HasField(kReviewStart) && entry->HasField(kReviewEnd)) {
            char seconds[16];
            // The length is the time between start and end in seconds: 1000 to 1215 gives 215.
            std::snprintf(seconds, sizeof seconds, "%d", entry->GetInt(kReviewEnd) - entry->GetInt(kReviewStart));
            out += "#EXTINF:";
            out += seconds;
            out += ",";
            const char16_t* artist = entry->GetText(kReviewArtist);
            if (artist && *artist) {
                out += OneLine(artist);
                out += " - ";
            }
            out += OneLine(title);
            out += "\n";
        }
        AppendUtf8(&out, path);
        out += "\n";
    }
    return out;
}

bool CSongReviewExporter::Receive(int message, intptr_t value, void*)
{
    if (message == kReviewSessionLoadUpdate) {
        auto* session = MessageObject<CSongReviewSession>(value);
        m_pendingLock.Lock();
        auto it = std::find(m_pending.begin(), m_pending.end(), session);
        bool pending = it != m_pending.end();
        if (pending)
            m_pending.erase(it);
        bool empty = m_pending.empty();
        // Released before the export, because ExportSession takes the same lock when it has to
        // park a session.
        m_pendingLock.Unlock();
        if (pending) {
            ExportSession(session);
            // Gives back the use kept by the first, parked call; the call above has balanced its
            // own.
            session->ReleaseEntriesForWrite();
        }
        if (empty)
            Register(false);
        return true;
    }
    if (message == kReviewSessionLoadingComplete) {
        m_pendingLock.Lock();
        if (!m_pending.empty()) {
            m_pending.clear();
            m_pendingLock.Unlock();
            Register(false);
        } else {
            m_pendingLock.Unlock();
        }
        return true;
    }
    return false;
}
