#include "formats/aiff_tag_writer.h"

#include "formats/chunk_io.h"
#include "formats/aiff_info.h"
#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int64_t kCopyBlock = 32768;

bool IsTagChunk(const char id[4]) { return memcmp(id, "ID3 ", 4) == 0 || memcmp(id, "id3 ", 4) == 0; }

// The text chunks rewritten with the song's texts: title, artist, comment.
const char* const kTextChunks[3] = {"NAME", "AUTH", "ANNO"};
const int kTextFields[3] = {kFieldTitle, kFieldArtist, kFieldComment};

int TextChunkIndex(const char id[4])
{
    for (int i = 0; i < 3; ++i)
        if (memcmp(id, kTextChunks[i], 4) == 0)
            return i;
    return -1;
}

// The end of the FORM's chunks (FORM size + 8, at most the file's length), or -1 when the file is
// not FORM AIFF/AIFC. The stream is left after the 12-byte header.
int64_t ReadForm(FILE* f)
{
    char id[4], type[4];
    uint32_t size;
    int64_t length = FileLength(f);
    if (length < 12 || fseeko(f, 0, SEEK_SET) != 0 || fread(id, 1, 4, f) != 4 || memcmp(id, "FORM", 4) != 0 ||
        !ReadBe32(f, &size) || fread(type, 1, 4, f) != 4 ||
        (memcmp(type, "AIFF", 4) != 0 && memcmp(type, "AIFC", 4) != 0))
        return -1;
    return std::min<int64_t>(int64_t(size) + 8, length);
}

}  // namespace

CAiffTagWriter::CAiffTagWriter(CAiffInfo* song) : CTagWriter(song), m_aiff(song)
{
    if (!song || !CheckReadOnly(song))
        return;
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    m_noTemporary = !path || !OpenTemporary(path);
    delete[] path;
}

CAiffTagWriter::~CAiffTagWriter() { Close(); }

CID3TagFile* CAiffTagWriter::TagFile() { return m_aiff->GetTagFile(); }

void CAiffTagWriter::Close()
{
    CloseTemporary();
    m_noTemporary = true;
}

int64_t CAiffTagWriter::FindId3Chunk(FILE* file, uint32_t* size)
{
    int64_t end = ReadForm(file);
    int64_t position = 12;
    while (end >= 0 && position + 8 <= end) {
        char id[4];
        uint32_t chunk;
        if (fseeko(file, position, SEEK_SET) != 0 || fread(id, 1, 4, file) != 4 || !ReadBe32(file, &chunk))
            return -1;
        if (IsTagChunk(id)) {
            *size = chunk;
            return position + 8;
        }
        // Every chunk body of odd length is followed by a pad byte.
        position += 8 + int64_t(chunk) + (chunk & 1);
    }
    return -1;
}

void CAiffTagWriter::ReadSongTexts()
{
    SongInfoLock().Lock();
    for (int i = 0; i < 3; ++i) {
        char* utf8 = WStrToUTF8(static_cast<const char16_t*>(m_song->GetFieldValue(kTextFields[i])));
        m_texts[i] = utf8 ? utf8 : "";
        delete[] utf8;
    }
    SongInfoLock().Unlock();
}

bool CAiffTagWriter::TextChunksDiffer(FILE* file)
{
    ReadSongTexts();
    const int64_t end = ReadForm(file);
    bool seen[3] = {};
    for (int64_t position = 12; end >= 0 && position + 8 <= end;) {
        char id[4];
        uint32_t size;
        if (fseeko(file, position, SEEK_SET) != 0 || fread(id, 1, 4, file) != 4 || !ReadBe32(file, &size))
            return true;
        const int text = TextChunkIndex(id);
        if (text >= 0) {
            if (seen[text] || size > (1u << 20))
                return true;
            std::string held(size, '\0');
            if (size > 0 && fread(held.data(), 1, size, file) != size)
                return true;
            while (!held.empty() && held.back() == '\0')
                held.pop_back();  // a text ended with a zero byte, as some programs write it
            if (held != m_texts[text])
                return true;
            seen[text] = true;
        }
        position += 8 + int64_t(size) + (size & 1);
    }
    return false;
}

bool CAiffTagWriter::CopyStep()
{
    if (m_chunkLeft > 0) {
        int64_t n = std::min(m_chunkLeft, kCopyBlock);
        m_buffer.resize(size_t(n));
        if (fread(m_buffer.data(), 1, size_t(n), m_source) != size_t(n) ||
            fwrite(m_buffer.data(), 1, size_t(n), m_target) != size_t(n)) {
            Fail();
            return false;
        }
        m_chunkLeft -= n;
        m_position += n;
        if (m_chunkLeft == 0 && (m_position & 1)) {
            // The pad byte: written even when the source lacks it, so the next chunk stays aligned.
            if (fputc(0, m_target) == EOF) {
                Fail();
                return false;
            }
            ++m_position;
            fseeko(m_source, m_position, SEEK_SET);
        }
        return true;
    }
    if (m_position + 8 > m_formEnd)
        return false;  // stray bytes at the end of the FORM are dropped
    char id[4];
    uint32_t size;
    if (fseeko(m_source, m_position, SEEK_SET) != 0 || fread(id, 1, 4, m_source) != 4 || !ReadBe32(m_source, &size)) {
        Fail();
        return false;
    }
    if (m_position + 8 + int64_t(size) > m_formEnd) {
        // A chunk cut short by the end of the file: the file is left as it is.
        m_song->SetCorrupt(true, u"Corrupt file: This aiff file is incomplete");
        Fail();
        return false;
    }
    if (IsTagChunk(id)) {
        m_oldTag = m_position + 8;
        m_position += 8 + int64_t(size) + (size & 1);
        return true;
    }
    if (const int text = TextChunkIndex(id); text >= 0) {
        // The song's text in the first chunk of its kind (none when the song has no such text); any
        // later one goes.
        m_position += 8 + int64_t(size) + (size & 1);
        const std::string& value = m_texts[text];
        if (!m_textWritten[text] && !value.empty()) {
            const uint32_t length = uint32_t(value.size());
            if (fwrite(id, 1, 4, m_target) != 4 || !WriteBe32(m_target, length) ||
                fwrite(value.data(), 1, length, m_target) != length || ((length & 1) && fputc(0, m_target) == EOF)) {
                Fail();
                return false;
            }
        }
        m_textWritten[text] = true;
        return true;
    }
    if (fwrite(id, 1, 4, m_target) != 4 || !WriteBe32(m_target, size)) {
        Fail();
        return false;
    }
    m_position += 8;
    m_chunkLeft = size;
    return true;
}

bool CAiffTagWriter::WriteTagChunk()
{
    bool ok = fwrite("ID3 ", 1, 4, m_target) == 4 && WriteBe32(m_target, 0);
    int64_t p = ftello(m_target);
    if (m_oldTag >= 0 && fseeko(m_source, m_oldTag, SEEK_SET) == 0) {
        Vorlan::CFileReader reader(m_source);
        ok = ok && TagFile()->WriteTag(&reader, m_target, m_song);
    } else {
        ok = ok && TagFile()->WriteTag(nullptr, m_target, m_song);
    }
    int64_t q = ftello(m_target);
    ok = ok && p >= 0 && q > p;
    if (ok && ((q - p) & 1)) {
        ok = fputc(0, m_target) != EOF;
    }
    ok = ok && fseeko(m_target, p - 4, SEEK_SET) == 0 && WriteBe32(m_target, uint32_t(q - p)) &&
         fseeko(m_target, 0, SEEK_END) == 0;
    int64_t length = ok ? ftello(m_target) : -1;
    ok = ok && length > 8 && fseeko(m_target, 4, SEEK_SET) == 0 && WriteBe32(m_target, uint32_t(length - 8)) &&
         fflush(m_target) == 0 && fsync(fileno(m_target)) == 0;
    return ok;
}

void CAiffTagWriter::RewriteStep()
{
    if (m_state == kFinished)
        return;
    if (m_noTemporary || m_error) {
        // A file that cannot be written is a failed write, never a finished one.
        m_error = true;
        Close();
        m_state = kFinished;
    }
    switch (m_state) {
    case kHeader: {
        m_progress.store(0.0f);
        m_formEnd = ReadForm(m_source);
        char header[12];
        if (m_formEnd < 0 || fseeko(m_source, 0, SEEK_SET) != 0 || fread(header, 1, 12, m_source) != 12 ||
            fwrite(header, 1, 12, m_target) != 12)
            Fail();
        m_position = 12;
        ReadSongTexts();
        m_textWritten[0] = m_textWritten[1] = m_textWritten[2] = false;
        m_state = kCopying;
        break;
    }
    case kCopying:
        if (!CopyStep() && !m_error) {
            m_state = kTag;
        }
        if (m_formEnd > 0)
            m_progress.store(float(m_position) / float(m_formEnd));
        break;
    case kTag:
        if (!WriteTagChunk())
            Fail();
        m_state = kReplace;
        break;
    case kReplace:
        UpdateError();
        if (m_error || !ReplaceOriginal())
            m_error = true;
        Close();
        m_state = kFinished;
        break;
    default:
        break;
    }
    UpdateError();
    if (m_error && m_state != kFinished) {
        Close();
        m_state = kFinished;
    }
    if (m_state == kFinished) {
        m_finished = true;
        m_progress.store(1.0f);
    }
}

template <typename Action>
bool CAiffTagWriter::AtTagChunk(Action action)
{
    Close();
    FILE* file = OpenSongFileForUpdate();
    if (!file)
        return false;
    uint32_t size = 0;
    int64_t data = FindId3Chunk(file, &size);
    bool ok = data >= 0 && fseeko(file, data, SEEK_SET) == 0;
    if (ok) {
        // A tag that claims more than its chunk holds is never written into: it would overwrite
        // the chunks after it.
        Vorlan::CFileReader reader(file);
        int total = TagFile()->GetTagSize(&reader);
        ok = total > 0 && total <= int64_t(size) && fseeko(file, data, SEEK_SET) == 0 && action(file, size);
    }
    ok = fclose(file) == 0 && ok;
    return ok;
}

bool CAiffTagWriter::WriteInPlace()
{
    // Text chunks that no longer say what the song says are rewritten with the whole file.
    if (m_source && TextChunksDiffer(m_source))
        return false;
    // Only a tag that fits into the old one's area: the chunk keeps its size.
    return AtTagChunk([this](FILE* file, uint32_t) { return TagFile()->RewriteInPlace(file, m_song); });
}

bool CAiffTagWriter::WriteGain()
{
    return AtTagChunk([this](FILE* file, uint32_t) { return TagFile()->UpdateGain(file, m_song->GetGainDb()); });
}

bool CAiffTagWriter::WriteOverview()
{
    SongDataLinkLock().Lock();
    bool hasOverview = m_song->GetOverview() != nullptr;
    SongDataLinkLock().Unlock();
    return hasOverview && AtTagChunk([this](FILE* file, uint32_t) { return TagFile()->UpdateOverview(file, m_song); });
}

bool CAiffTagWriter::WriteMarkers()
{
    bool legacy = AtTagChunk([this](FILE* file, uint32_t) { return TagFile()->UpdateLegacyMarkers(file, m_song); });
    bool current = AtTagChunk([this](FILE* file, uint32_t) { return TagFile()->UpdateMarkers2(file, m_song); });
    return legacy && current;
}
