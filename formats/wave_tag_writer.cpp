/*
 * Saves a song's tag fields into its WAVE file, either by changing the "id3 " chunk where it lies
 * or by copying the file chunk by chunk into a temporary that then replaces it. RewriteStep is
 * called repeatedly and advances m_state: it first tries UpdateInPlace, then lets CopyStep move
 * the audio and other chunks, appends a fresh tag chunk and swaps the files. The quick updates of
 * gain, overview and markers bypass that path through AtTagChunk, which discards the temporary.
 * The chunk walks share m_damaged: once a chunk fails to fit, neither the update at the file's end
 * nor the copy goes ahead.
 */
#include "formats/wave_tag_writer.h"

#include "formats/chunk_io.h"
#include "formats/wave_info.h"
#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/id3_tag_file.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// At most this many bytes of chunk data are copied by one CopyStep, which keeps a single
// RewriteStep short even for a long recording.
constexpr int64_t kCopyBlock = 32768;
// An INFO list is held in memory whole, so its size is capped at 1 MiB. CopyInfoList fails the
// write for a larger one rather than dropping its items.
constexpr int64_t kMaxInfoList = 1 << 20;
constexpr int kTagPadding = 512;

// As top-level chunks, these ids are left out of a copy. Inside an INFO list the first eight are
// matched by kInfoTexts before this table is asked, so there it only decides that IDIM and IDPI
// go.
const char* const kLegacyInfoItems[] = {"INAM", "IART", "IPRD", "IGNR", "ICMT", "ISBJ", "ISRC", "ITCH", "IDIM", "IDPI"};

bool ReadId(FILE* f, char id[4]) { return fread(id, 1, 4, f) == 4; }

bool IsLegacyInfoItem(const char* id)
{
    for (const char* item : kLegacyInfoItems)
        if (memcmp(id, item, 4) == 0)
            return true;
    return false;
}

bool IsLegacyChunk(const char* id) { return memcmp(id, "VLMK", 4) == 0 || memcmp(id, "VLOV", 4) == 0; }

// The RIFF size of a WAVE file, or -1.
int64_t ReadRiff(FILE* f)
{
    char id[4], type[4];
    uint32_t size;
    // On success the stream stands at byte 12, just after "WAVE", where CopyStep starts reading.
    // The size counts from byte 8, so callers add 8 to get the RIFF end: a size of 1036 means the
    // data ends at offset 1044.
    if (fseeko(f, 0, SEEK_SET) != 0 || !ReadId(f, id) || memcmp(id, "RIFF", 4) != 0 || !ReadLe32(f, &size) ||
        !ReadId(f, type) || memcmp(type, "WAVE", 4) != 0)
        return -1;
    return size;
}

// Whether the date item's text (up to its first zero) stands for `year`: the same text, or a date
// whose first four characters are that year.
bool DateHoldsYear(const uint8_t* text, size_t length, const std::string& year)
{
    // The item's text need not be terminated, so the search for a zero is bounded by the item's
    // length.
    std::string date(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), length));
    // For the year "2004" the dates "2004" and "2004-05-01" match, but "20045" does not, because
    // its fifth character is a digit. An empty year matches nothing.
    return !year.empty() && (date == year || (year.size() == 4 && date.size() > 4 && date.compare(0, 4, year) == 0 &&
                                              !(date[4] >= '0' && date[4] <= '9')));
}

}  // namespace

std::string CWaveTagWriter::SongYear()
{
    SongInfoLock().Lock();
    char* utf8 = WStrToUTF8(static_cast<const char16_t*>(m_song->GetFieldValue(kFieldYear)));
    SongInfoLock().Unlock();
    std::string year = utf8 ? utf8 : "";
    delete[] utf8;
    return year;
}

namespace {

struct InfoText {
    const char* id;
    int field;
    bool added;  // written also into a list that lacks it
};
// The position in this table is also the index into `texts` and `written` in RebuildInfoItems.
// Grouping, label and remixer replace an item that is already there but are not added to a list
// without one.
const InfoText kInfoTexts[] = {{"INAM", kFieldTitle, true},   {"IART", kFieldArtist, true},
                               {"IPRD", kFieldAlbum, true},   {"IGNR", kFieldGenre, true},
                               {"ICMT", kFieldComment, true}, {"ISBJ", kFieldGrouping, false},
                               {"ISRC", kFieldLabel, false},  {"ITCH", kFieldRemixer, false}};

// The stored length counts the terminating zero but not the pad byte. "Ab" gives length 3 and one
// pad byte, 12 bytes in all; "Abc" gives length 4 and no pad, also 12 bytes.
void PutInfoItem(std::vector<uint8_t>* out, const char* id, const std::string& text)
{
    const uint32_t length = uint32_t(text.size() + 1);
    out->insert(out->end(), id, id + 4);
    for (int shift = 0; shift < 32; shift += 8)
        out->push_back(uint8_t(length >> shift));
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
    if (length & 1)
        out->push_back(0);
}

}  // namespace

// Produces the items an INFO list should have now, without its "INFO" type. HasLegacyItems
// compares the result with the list in the file, and CopyInfoList writes it, so a change in the
// form of the output makes existing files count as outdated and be rewritten whole.
std::vector<uint8_t> CWaveTagWriter::RebuildInfoItems(const std::vector<uint8_t>& body)
{
    constexpr size_t kTexts = sizeof kInfoTexts / sizeof kInfoTexts[0];
    std::string texts[kTexts];
    SongInfoLock().Lock();
    for (size_t t = 0; t < kTexts; ++t) {
        char* utf8 = WStrToUTF8(static_cast<const char16_t*>(m_song->GetFieldValue(kInfoTexts[t].field)));
        texts[t] = utf8 ? utf8 : "";
        delete[] utf8;
    }
    SongInfoLock().Unlock();
    // SongYear takes the song info lock itself, hence the call after the unlock.
    const std::string year = SongYear();
    bool written[kTexts] = {};
    bool dateWritten = false;
    std::vector<uint8_t> kept;
    for (size_t at = 0; at + 8 <= body.size();) {
        const uint8_t* item = body.data() + at;
        const uint32_t itemSize =
            uint32_t(item[4]) | uint32_t(item[5]) << 8 | uint32_t(item[6]) << 16 | uint32_t(item[7]) << 24;
        if (at + 8 + itemSize > body.size())
            break;  // an item overrunning the list ends it
        const char* id = reinterpret_cast<const char*>(item);
        size_t t = 0;
        while (t < kTexts && memcmp(id, kInfoTexts[t].id, 4) != 0)
            ++t;
        if (t < kTexts) {
            // The song's text in the item's place; a second item of the same kind goes.
            if (!written[t] && !texts[t].empty())
                PutInfoItem(&kept, kInfoTexts[t].id, texts[t]);
            written[t] = true;
        } else if (!memcmp(id, "ICRD", 4)) {
            // The first ICRD decides and later ones are dropped. A fuller date of the same year is
            // kept as it stands, so that its month and day are not lost; a date of another year is
            // replaced, and without a song year the item goes.
            if (dateWritten) {
            } else if (DateHoldsYear(item + 8, itemSize, year)) {
                kept.insert(kept.end(), item, item + 8 + itemSize);
                if (itemSize & 1)
                    kept.push_back(0);
            } else if (!year.empty()) {
                PutInfoItem(&kept, "ICRD", year);
            }
            dateWritten = true;
        } else if (!IsLegacyInfoItem(id)) {
            // Items this writer does not manage are carried over unchanged, with a pad byte added
            // where the source lacked one.
            kept.insert(kept.end(), item, item + 8 + itemSize);
            if (itemSize & 1)
                kept.push_back(0);
        }
        // The last item may lack its pad byte, so the step is limited to what the list holds: one
        // item of 3 bytes in a list of 11 advances by 8 + min(4, 3) = 11, exactly to the end.
        at += 8 + std::min(size_t(itemSize) + (itemSize & 1), body.size() - at - 8);
    }
    for (size_t t = 0; t < kTexts; ++t)
        if (!written[t] && kInfoTexts[t].added && !texts[t].empty())
            PutInfoItem(&kept, kInfoTexts[t].id, texts[t]);
    // A year alone does not keep a list alive: with no other item the result stays empty and
    // CopyInfoList drops the list.
    if (!dateWritten && !year.empty() && !kept.empty())
        PutInfoItem(&kept, "ICRD", year);
    return kept;
}

// Looks at the first INFO list and leaves its items in `body`. A file without such a list returns
// true with `found` false; false means that the list is too large, could not be read, or that the
// walk met a damaged chunk first.
bool CWaveTagWriter::ReadInfoList(FILE* file, int64_t riffEnd, std::vector<uint8_t>* body, bool* found)
{
    *found = false;
    const int64_t limit = std::min(riffEnd, FileLength(file));
    int64_t position = 12;
    char id[4], type[4];
    uint32_t size = 0;
    while (ReadChunkHeader(file, id, &size, &position, limit, type)) {
        if (memcmp(id, "LIST", 4) == 0 && memcmp(type, "INFO", 4) == 0) {
            *found = true;
            if (size > kMaxInfoList)
                return false;
            body->resize(size);
            return fseeko(file, position, SEEK_SET) == 0 && (size == 0 || fread(body->data(), 1, size, file) == size);
        }
        position += int64_t(size);
    }
    // The walk ends the same way at the limit and at a broken chunk; m_damaged tells the two
    // apart.
    return !m_damaged;
}

CWaveTagWriter::CWaveTagWriter(CWaveInfo* song) : CTagWriter(song), m_wave(song)
{
    if (!song || !CheckReadOnly(song)) {
        m_state = kFailed;
        return;
    }
    // The path is copied under the lock so that OpenTemporary can run without holding it.
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    if (!path) {
        m_state = kFailed;
        return;
    }
    // Without a temporary RewriteStep finishes with an error at once, but the updates through
    // AtTagChunk still work, as they open the song file themselves.
    m_noTemporary = !OpenTemporary(path);
    delete[] path;
}

CWaveTagWriter::~CWaveTagWriter() { Close(); }

CID3TagFile* CWaveTagWriter::TagFile() { return m_wave->GetTagFile(); }

// After this a RewriteStep ends in an error unless m_state is already kFinished, so a successful
// path sets that state right after closing.
void CWaveTagWriter::Close()
{
    CloseTemporary();
    m_noTemporary = true;
}

// Sets the RIFF size from the file's real length and puts the stream back where it was. Everything
// up to the end of the file becomes RIFF data, so it must not be called while foreign bytes
// follow.
bool CWaveTagWriter::FixRiffSize(FILE* file)
{
    int64_t here = ftello(file);
    if (here < 0 || fflush(file) != 0 || fseeko(file, 0, SEEK_END) != 0)
        return false;
    int64_t length = ftello(file);
    bool ok = length >= 8;
    // RIFF data must have an even length: a file of 1045 bytes gets a zero byte and then the size
    // 1046 - 8 = 1038.
    if (ok && (length & 1)) {
        ok = fputc(0, file) != EOF;
        ++length;
    }
    // The size field has 32 bits; a longer file fails here with its old size left in place.
    ok = ok && length - 8 <= int64_t(UINT32_MAX) && fseeko(file, 4, SEEK_SET) == 0 &&
         WriteLe32(file, uint32_t(length - 8));
    ok = fflush(file) == 0 && ok;
    fseeko(file, here, SEEK_SET);
    return ok;
}

// Reads the header at `position` and moves `position` to the chunk's data. For a LIST the type is
// consumed too and `size` is reduced by 4, so in both cases the caller adds `size` to reach the
// chunk's end. The pad byte is skipped by the next call: data at 20 with size 5 ends at 25, and
// the next header is read at 26.
bool CWaveTagWriter::ReadChunkHeader(FILE* file, char id[4], uint32_t* size, int64_t* position, int64_t limit,
                                     char listType[4])
{
    if (*position & 1)
        ++*position;  // the pad byte after a chunk of odd size
    const int64_t left = limit - *position;
    // Reaching the limit is the regular end of the walk and marks nothing. One to seven bytes left
    // over cannot hold a header and count as damage below.
    if (left <= 0)
        return false;
    bool whole = left >= 8 && fseeko(file, *position, SEEK_SET) == 0 && ReadId(file, id) && ReadLe32(file, size);
    if (whole) {
        *position += 8;
        whole = int64_t(*size) <= limit - *position;
    }
    if (whole && memcmp(id, "LIST", 4) == 0) {
        whole = *size >= 4 && ReadId(file, listType);
        if (whole) {
            *position += 4;
            *size -= 4;
        }
    } else if (whole) {
        memset(listType, 0, 4);
    }
    if (!whole) {
        m_damaged = true;
        m_song->SetCorrupt(true, u"Corrupt file: This wav is incomplete");
    }
    return whole;
}

// Returns the offset of the chunk's data, so its size field lies 4 bytes before. Lists are stepped
// over whole, not searched. -1 can also mean that the walk stopped at a damaged chunk, which
// m_damaged then shows.
int64_t CWaveTagWriter::FindChunk(FILE* file, int64_t riffEnd, const char* want, uint32_t* size)
{
    const int64_t limit = std::min(riffEnd, FileLength(file));
    int64_t position = 12;
    char id[4], type[4];
    uint32_t chunk = 0;
    while (ReadChunkHeader(file, id, &chunk, &position, limit, type)) {
        // The tag chunk is found under either name ("ID3 " as kid3 writes it), and written back there.
        if (memcmp(id, want, 4) == 0 || (memcmp(want, "id3 ", 4) == 0 && memcmp(id, "ID3 ", 4) == 0)) {
            *size = chunk;
            return position;
        }
        position += int64_t(chunk);
    }
    return -1;
}

bool CWaveTagWriter::HasLegacyItems(FILE* file, int64_t riffEnd)
{
    const int64_t limit = std::min(riffEnd, FileLength(file));
    int64_t position = 12;
    char id[4], type[4];
    uint32_t size = 0;
    while (ReadChunkHeader(file, id, &size, &position, limit, type)) {
        if (IsLegacyChunk(id) || IsLegacyInfoItem(id))
            return true;
        position += int64_t(size);
    }
    std::vector<uint8_t> body;
    bool found = false;
    // A list that cannot be judged counts as outdated, which rules out an update in place.
    if (!ReadInfoList(file, riffEnd, &body, &found))
        return true;
    return found && RebuildInfoItems(body) != body;
}

int64_t CWaveTagWriter::TrailingTagChunk(FILE* file, int64_t riffEnd, int64_t fileSize, uint32_t* chunkSize)
{
    char id[4];
    uint32_t size = 0;
    if (fileSize <= riffEnd || fseeko(file, riffEnd, SEEK_SET) != 0 || !ReadId(file, id) ||
        (memcmp(id, "id3 ", 4) != 0 && memcmp(id, "ID3 ", 4) != 0) || !ReadLe32(file, &size))
        return -1;
    const int64_t end = riffEnd + 8 + int64_t(size);
    // The chunk must end the file, with or without its pad byte. With the RIFF end at 1044 and
    // size 301 it ends at 1353, so file lengths 1353 and 1354 are accepted; with any other length
    // something else follows or the chunk is cut.
    if (end != fileSize && end + (size & 1) != fileSize)
        return -1;
    *chunkSize = size;
    return riffEnd + 8;
}

// Handles the case where the tag is the last thing in the file, or can become so, because it may
// then grow without moving audio. False before anything was written simply leads kStart to the
// whole copy.
bool CWaveTagWriter::UpdateInPlace()
{
    FILE* source = m_source;
    int64_t riff = ReadRiff(source);
    if (riff < 0)
        return false;
    const int64_t riffEnd = riff + 8, fileSize = FileLength(source);
    if (HasLegacyItems(source, riffEnd) || m_damaged)
        return false;
    uint32_t chunkSize = 0;
    int64_t data = FindChunk(source, riffEnd, "id3 ", &chunkSize);
    // A whole tag chunk right after the RIFF data was appended by a write that was interrupted before
    // the RIFF size could cover it (or placed there by other software): it is adopted, and the RIFF
    // size is fixed to cover it. (A cut one was cut off before, see CutUnfinishedAppend.)
    if (data < 0)
        data = TrailingTagChunk(source, riffEnd, fileSize, &chunkSize);
    fseeko(source, 0, SEEK_SET);
    // With a tag chunk, the chunk has to end the file; without one, the file has to end exactly at
    // the RIFF end, or the appended chunk would land behind foreign bytes.
    if (data >= 0 ? data + int64_t(chunkSize) + (chunkSize & 1) != fileSize && data + int64_t(chunkSize) != fileSize
                  : fileSize != riffEnd)
        return false;
    FILE* file = OpenSongFileForUpdate();
    if (!file)
        return false;
    bool ok = true;
    if (data >= 0) {
        int newLength = 0;
        ok = fseeko(file, data, SEEK_SET) == 0 && TagFile()->RewriteAtEnd(file, m_song, &newLength);
        // The size field is touched when the tag outgrew the chunk; a tag that still fits is
        // covered by the old size.
        if (ok && newLength > int64_t(chunkSize))
            ok = fseeko(file, data - 4, SEEK_SET) == 0 && WriteLe32(file, uint32_t(newLength));
    } else {
        std::vector<uint8_t> tag;
        int oldTotal = 0;
        ok = TagFile()->BuildTag(nullptr, m_song, kTagPadding, &tag, &oldTotal) && !tag.empty();
        if (ok) {
            // Appended after the RIFF data and on the disk before the RIFF size covers it, so that an
            // interruption leaves either the old file or a whole chunk after it (adopted next time);
            // on a failed write the file is cut back to its old length.
            ok = FixRiffSize(file) && fseeko(file, 0, SEEK_END) == 0;
            // FixRiffSize has padded an odd file by now, so the chunk starts at an even offset,
            // and `start` is the length to return to if the append fails.
            int64_t start = ok ? ftello(file) : -1;
            ok = ok && fwrite("id3 ", 1, 4, file) == 4 && WriteLe32(file, uint32_t(tag.size())) &&
                 fwrite(tag.data(), 1, tag.size(), file) == tag.size() && fflush(file) == 0 && fsync(fileno(file)) == 0;
            // If even the cut fails, m_error stays set through the states that follow, and
            // kReplace then leaves the original alone.
            if (!ok && start >= 0 && fflush(file) == 0 && ftruncate(fileno(file), start) != 0)
                m_error = true;
        }
    }
    // The second size fix brings the new or grown chunk inside the RIFF data; it comes after the
    // chunk has been synced.
    ok = ok && FixRiffSize(file) && fflush(file) == 0 && fsync(fileno(file)) == 0;
    // fclose stands first so that the file is closed even when `ok` is already false, and so that
    // an error while flushing counts.
    ok = fclose(file) == 0 && ok;
    return ok;
}

// True also means that there was nothing to cut; false is returned when the cut was needed but
// failed, and kStart then gives up.
bool CWaveTagWriter::CutUnfinishedAppend()
{
    int64_t riff = ReadRiff(m_source);
    int64_t fileSize = FileLength(m_source);
    if (riff < 0 || fileSize < 0 || fileSize <= riff + 8)
        return true;
    // What follows the RIFF data: a tag chunk that runs past the end of the file is the rest of an
    // append that did not end.
    const int64_t riffEnd = riff + 8;
    char id[4] = {};
    uint32_t size = 0;
    const int64_t present = fileSize - riffEnd;
    if (fseeko(m_source, riffEnd, SEEK_SET) != 0 || fread(id, 1, size_t(std::min<int64_t>(present, 4)), m_source) == 0)
        return true;
    // Only the bytes present are compared, so a file that ends after the "id" of "id3 " is
    // recognised as an append that broke off in the name.
    const bool tagChunk = !memcmp(id, "id3 ", size_t(std::min<int64_t>(present, 4))) ||
                          !memcmp(id, "ID3 ", size_t(std::min<int64_t>(present, 4)));
    // The size is read directly after the four id bytes. With the RIFF end at 1044, a size of 600
    // and a file of 1300 bytes, the chunk would end at 1652, so the file is cut back to 1044.
    const bool unfinished = present < 8 || (ReadLe32(m_source, &size) && riffEnd + 8 + int64_t(size) > fileSize);
    fseeko(m_source, 0, SEEK_SET);
    if (!tagChunk || !unfinished)
        return true;
    FILE* file = OpenSongFileForUpdate();
    if (!file)
        return false;
    bool ok = ftruncate(fileno(file), riffEnd) == 0 && fsync(fileno(file)) == 0;
    ok = fclose(file) == 0 && ok;
    return ok;
}

// Clearing the counters makes the next CopyStep return false, while m_error keeps RewriteStep from
// taking that for a completed copy.
void CWaveTagWriter::FailWrite()
{
    m_error = true;
    m_bytesLeft = 0;
    m_chunkLeft = 0;
}

// Decided by the target's own offset, not the source's: the last chunk copied may have come
// without its pad byte.
bool CWaveTagWriter::AlignTarget()
{
    const int64_t position = ftello(m_target);
    if (position < 0)
        return false;
    if (!(position & 1))
        return true;
    if (fputc(0, m_target) == EOF)
        return false;
    m_bytesWritten += 1;
    return true;
}

// Expects the source just after the "INFO" type and leaves it after the list, pad byte included.
// `size` is the size from the header, which still counts the type.
bool CWaveTagWriter::CopyInfoList(uint32_t size)
{
    int64_t body = int64_t(size) - 4;  // after the type
    if (body < 0 || body > kMaxInfoList) {
        FailWrite();
        return false;
    }
    m_buffer.resize(size_t(body));
    if (body > 0 && fread(m_buffer.data(), 1, size_t(body), m_source) != size_t(body)) {
        FailWrite();
        return false;
    }
    // At the end of the file the pad byte may be missing; the failed read is ignored.
    if (size & 1)
        fgetc(m_source);
    const std::vector<uint8_t> kept = RebuildInfoItems(m_buffer);
    if (kept.empty())
        return true;  // a list without items goes
    bool ok = AlignTarget() && fwrite("LIST", 1, 4, m_target) == 4 && WriteLe32(m_target, uint32_t(kept.size() + 4)) &&
              fwrite("INFO", 1, 4, m_target) == 4 && fwrite(kept.data(), 1, kept.size(), m_target) == kept.size();
    if (!ok)
        FailWrite();
    m_bytesWritten += 12 + int64_t(kept.size());
    return ok;
}

// Does one unit of work: a block of the current chunk, or the header of the next one, with INFO
// lists and skipped chunks handled at once. Returns false when the RIFF data is used up or the
// write failed; m_error tells which.
bool CWaveTagWriter::CopyStep()
{
    if (m_bytesLeft <= 0)
        return false;
    if (m_chunkLeft > 0) {
        int64_t n = std::min(m_chunkLeft, kCopyBlock);
        m_buffer.resize(size_t(n));
        if (fread(m_buffer.data(), 1, size_t(n), m_source) != size_t(n) ||
            fwrite(m_buffer.data(), 1, size_t(n), m_target) != size_t(n)) {
            FailWrite();
            return false;
        }
        m_chunkLeft -= n;
        m_bytesLeft -= n;
        m_bytesWritten += n;
        return true;
    }
    if (m_bytesLeft < 9) {
        // Stray bytes at the end of the RIFF data are dropped.
        m_bytesLeft = 0;
        return false;
    }
    char id[4];
    uint32_t size;
    if (!ReadId(m_source, id) || !ReadLe32(m_source, &size)) {
        FailWrite();
        return false;
    }
    m_bytesLeft -= 8;
    int64_t padded = int64_t(size) + (size & 1);
    // Compared without the pad byte, which may be absent after the last chunk: with size 5 and 5
    // bytes left the chunk is whole, and `padded` is lowered from 6 to 5 below.
    if (int64_t(size) > m_bytesLeft) {
        m_song->SetCorrupt(true, u"Corrupt file: This wav is incomplete");
        FailWrite();
        return false;
    }
    padded = std::min(padded, m_bytesLeft);
    bool hasOverview = false;
    if (memcmp(id, "VLOV", 4) == 0) {
        SongDataLinkLock().Lock();
        hasOverview = m_song->GetOverview() != nullptr;
        SongDataLinkLock().Unlock();
    }
    // The old tag is left out because a new one is written at the end. "VLOV" goes only when the
    // song holds an overview; otherwise dropping it would lose the stored one.
    bool skip = memcmp(id, "id3 ", 4) == 0 || memcmp(id, "ID3 ", 4) == 0 || memcmp(id, "VLMK", 4) == 0 ||
                (memcmp(id, "VLOV", 4) == 0 && hasOverview) || IsLegacyInfoItem(id);
    if (!skip && memcmp(id, "LIST", 4) == 0 && size >= 4) {
        char type[4] = {};
        if (!ReadId(m_source, type)) {
            FailWrite();
            return false;
        }
        if (memcmp(type, "INFO", 4) == 0) {
            m_bytesLeft -= padded;
            return CopyInfoList(size);
        }
        // Other lists are copied like plain chunks, so the four type bytes just read must be part
        // of the data again.
        fseeko(m_source, -4, SEEK_CUR);
    }
    if (skip) {
        if (fseeko(m_source, padded, SEEK_CUR) != 0)
            FailWrite();
        m_bytesLeft -= padded;
        return true;
    }
    if (!AlignTarget() || fwrite(id, 1, 4, m_target) != 4 || !WriteLe32(m_target, size)) {
        FailWrite();
        return false;
    }
    m_bytesWritten += 8;
    m_chunkLeft = padded;
    return true;
}

void CWaveTagWriter::RewriteStep()
{
    if (m_noTemporary && m_state != kFinished) {
        // A file that cannot be written is a failed write, never a finished one.
        if (m_state != kFinished)
            m_error = true;
        m_state = kFinished;
    }
    switch (m_state) {
    case kStart: {
        m_bytesLeft = m_chunkLeft = m_bytesWritten = 0;
        // Comes before UpdateInPlace, which would find neither a complete trailing chunk nor a
        // clean end in a file with a broken append.
        if (!CutUnfinishedAppend()) {
            m_state = kFailed;
            break;
        }
        // The song file itself has been updated, so the temporary is discarded rather than swapped
        // in.
        if (UpdateInPlace()) {
            Close();
            m_state = kFinished;
            break;
        }
        int64_t riff = ReadRiff(m_source);
        m_fileSize = FileLength(m_source);
        riff = ReadRiff(m_source);  // leaves the source after the header
        // A chunk that runs past the RIFF data is not copied into a file that would lose what follows;
        // a whole tag chunk after it that ends the file is taken into the rewritten RIFF data.
        uint32_t trailingSize = 0;
        m_trailingTag = riff >= 0 ? TrailingTagChunk(m_source, riff + 8, m_fileSize, &trailingSize) : -1;
        // The search for the trailing tag moved the source; reading the header again puts it back
        // at byte 12 for CopyStep.
        if (riff >= 0)
            riff = ReadRiff(m_source);
        if (riff >= 0 && (m_fileSize == riff + 8 || m_trailingTag >= 0) && !m_damaged) {
            m_riffSize = riff;
            // The size is written as 0 for now; FixRiffSize sets it once the target is complete.
            bool ok =
                fwrite("RIFF", 1, 4, m_target) == 4 && WriteLe32(m_target, 0) && fwrite("WAVE", 1, 4, m_target) == 4;
            // The RIFF size includes the "WAVE" already consumed: a size of 1036 leaves 1032
            // bytes, from offset 12 to 1044.
            m_bytesLeft = std::max<int64_t>(0, riff - 4);
            m_bytesWritten = 12;
            m_error = m_error || !ok;
            m_state = kCopying;
        } else {
            m_state = kFailed;
            break;
        }
        UpdateError();
        if (m_error)
            m_state = kWritten;
        break;
    }
    case kCopying: {
        if (!CopyStep() && !m_error) {
            // Everything copied: the new "id3 " chunk, its tag carried over from the old one.
            uint32_t oldSize = 0;
            int64_t old = FindChunk(m_source, m_riffSize + 8, "id3 ", &oldSize);
            if (old < 0)
                old = m_trailingTag;
            // The chunk size is not known before the tag is written, so 0 holds its place.
            bool ok = AlignTarget() && fwrite("id3 ", 1, 4, m_target) == 4 && WriteLe32(m_target, 0);
            int64_t p = ftello(m_target);
            if (old >= 0 && fseeko(m_source, old, SEEK_SET) == 0) {
                Vorlan::CFileReader reader(m_source);
                ok = ok && TagFile()->WriteTag(&reader, m_target, m_song);
            } else {
                ok = ok && TagFile()->WriteTag(nullptr, m_target, m_song);
            }
            int64_t q = ftello(m_target);
            // The tag's length is the distance between the two positions: from 2008 to 2608 it is
            // 600, stored at 2004. An empty tag counts as a failure.
            ok = ok && p >= 0 && q > p && fseeko(m_target, p - 4, SEEK_SET) == 0 &&
                 WriteLe32(m_target, uint32_t(q - p)) && fseeko(m_target, 0, SEEK_END) == 0 && FixRiffSize(m_target);
            m_error = m_error || !ok;
            m_state = kWritten;
        }
        // Dividing by the size plus 8 keeps the progress below 1 until kFinished reports it.
        if (m_riffSize > 0)
            m_progress.store(float(std::min<int64_t>(m_bytesWritten, m_riffSize)) / float(m_riffSize + 8));
        UpdateError();
        if (m_error)
            m_state = kWritten;
        break;
    }
    case kWritten:
        m_state = kReplace;
        break;
    case kReplace:
        // After an earlier error ReplaceOriginal is not called, so the original file stays in
        // place.
        if (m_error || !ReplaceOriginal())
            m_error = true;
        Close();
        m_state = kFinished;
        break;
    case kFailed:
        m_error = true;
        Close();
        m_state = kFinished;
        break;
    default:
        break;
    }
    // A failed write arrives here too, with progress 1; m_error is what tells it from a success.
    if (m_state == kFinished) {
        m_finished = true;
        m_progress.store(1.0f);
    }
}

// Runs `action` on the song file, opened for update and positioned at the tag's data. Returns
// false without calling it when there is no tag chunk. The temporary is closed first, so this
// writer cannot do a RewriteStep afterwards.
template <typename Action>
bool CWaveTagWriter::AtTagChunk(Action action)
{
    Close();
    FILE* file = OpenSongFileForUpdate();
    if (!file)
        return false;
    int64_t riff = ReadRiff(file);
    uint32_t size = 0;
    int64_t data = riff >= 0 ? FindChunk(file, riff + 8, "id3 ", &size) : -1;
    // The updates keep the file's length: the RIFF size stays as it is (bytes after the RIFF data,
    // such as an ID3v1 block, stay outside it).
    bool ok = data >= 0 && fseeko(file, data, SEEK_SET) == 0 && action(file);
    ok = fclose(file) == 0 && ok;
    return ok;
}

bool CWaveTagWriter::WriteInPlace()
{
    // An INFO list that no longer says what the song's texts say is rewritten with the whole file.
    const int64_t riff = m_source ? ReadRiff(m_source) : -1;
    // Has to come before AtTagChunk, whose Close ends the use of m_source. Without a source the
    // check is skipped.
    if (riff >= 0 && HasLegacyItems(m_source, riff + 8))
        return false;
    return AtTagChunk([this](FILE* file) { return TagFile()->RewriteInPlace(file, m_song); });
}

bool CWaveTagWriter::WriteGain()
{
    return AtTagChunk([this](FILE* file) { return TagFile()->UpdateGain(file, m_song->GetGainDb()); });
}

bool CWaveTagWriter::WriteOverview()
{
    // The lock covers just the look at the pointer and is released before the file is opened.
    SongDataLinkLock().Lock();
    bool hasOverview = m_song->GetOverview() != nullptr;
    SongDataLinkLock().Unlock();
    return hasOverview && AtTagChunk([this](FILE* file) { return TagFile()->UpdateOverview(file, m_song); });
}

bool CWaveTagWriter::WriteMarkers()
{
    // The two updates open the file separately, and the second runs even if the first failed, so
    // one kind of marker can be current while the result is false.
    bool legacy = AtTagChunk([this](FILE* file) { return TagFile()->UpdateLegacyMarkers(file, m_song); });
    bool current = AtTagChunk([this](FILE* file) { return TagFile()->UpdateMarkers2(file, m_song); });
    return legacy && current;
}
