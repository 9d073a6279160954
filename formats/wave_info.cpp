/*
 * Reads a WAV file's chunks into data records and song fields, and converts its PCM frames to
 * float. ReadInfo walks the file once: a "fmt " chunk fills m_format, the next "data" chunk turns
 * that into a record, and tag chunks go to the song's setters. Pictures and the stored overview
 * are fetched later by opening the file again and searching with FindChunk. The handle and the
 * record list are shared under m_fileLock, whereas CWaveSampleSource copies the first record and
 * reads through a handle of its own.
 */
#include "formats/wave_info.h"

#include "formats/chunk_io.h"
#include "formats/damaged_song.h"
#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "formats/wave_tag_writer.h"
#include "metadata/entry_fields.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"

#include <cstdlib>
#include <cstring>

namespace {

// Packs the characters lowest byte first, the order in which ReadLe32 gives an id from the file,
// so the two compare as numbers: "RIFF" is 0x46464952.
constexpr uint32_t Id(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// The tag chunk: "id3 " as most software names it, "ID3 " as some (kid3) do.
constexpr bool IsId3ChunkId(uint32_t id) { return id == Id("id3 ") || id == Id("ID3 "); }

// A rate outside these two limits leaves the format unusable, so its data chunk gets no record.
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 96000;
// Integer samples of up to 32 bits play, as in AIFF files.
constexpr uint16_t kMaxBits = 32;
constexpr const char16_t* kNoChunksMessage = u"Corrupt file: This wav contains no valid chunks";
constexpr const char16_t* kNoAudioMessage = u"Corrupt file: This song contains no audio data";

uint16_t Le16(const uint8_t* b) { return uint16_t(b[0] | b[1] << 8); }
uint32_t Le32(const uint8_t* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// A text of plain ASCII characters, as the setters take it.
char16_t* AsciiText(const char* text)
{
    size_t n = strlen(text);
    // The room is fixed at 32 units, so longer text is cut to 31 and the terminator.
    char16_t* out = new char16_t[32];
    if (n > 31)
        n = 31;
    // snprintf follows the locale's decimal sign, so "44,1k" is turned into "44.1k" here.
    for (size_t i = 0; i < n; ++i)
        out[i] = text[i] == ',' ? u'.' : char16_t(uint8_t(text[i]));
    out[n] = 0;
    return out;
}

// Hexadecimal digit pairs, most significant first; a character outside 0-9 and A-F counts as 0.
uint32_t Hex(const char16_t* text, int digits)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        char16_t c = text[i];
        uint32_t d = 0;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        // Each character takes four bits, a bad one too: "1F" gives 1 * 16 + 15 = 31, and "1x"
        // gives 16.
        v = v << 4 | d;
    }
    return v;
}

// WAVE_FORMAT_EXTENSIBLE's PCM sub-format, after its first two bytes (the format tag 1).
const uint8_t kPcmSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The year of a date text ("2019-05-03" gives "2019"): cut after four leading digits, in place.
char16_t* YearOfDate(char16_t* text)
{
    bool digits = text != nullptr;
    // The loop stops at the first non-digit, the terminator included, so a text shorter than four
    // characters is not read past its end and stays as it is.
    for (int i = 0; digits && i < 4; ++i)
        digits = text[i] >= u'0' && text[i] <= u'9';
    if (digits)
        text[4] = 0;
    return text;
}

}  // namespace

CWaveInfo::CWaveInfo(int driveId, const char16_t* path, bool setDateAdded) : CSongInfo(driveId, path, setDateAdded)
{
    SetFileType(kFileTypeWave);
}

CWaveInfo::~CWaveInfo()
{
    CloseFile();
    FreeRecords();
}

bool CWaveInfo::IsWaveFile(const char16_t* path) { return HasVisibleFileExtension(path, u"WAV"); }

// Also forgets the pending format, so that a data chunk met in a new walk cannot pair with a
// format from the walk before.
void CWaveInfo::FreeRecords()
{
    while (m_records) {
        CWaveDataRecord* next = m_records->next;
        delete m_records;
        m_records = next;
    }
    m_pendingFormat = false;
    m_formatUsable = false;
}

bool CWaveInfo::OpenFile()
{
    m_fileLock.Lock();
    const bool opened = OpenHandle();
    m_fileLock.Unlock();
    return opened;
}

void CWaveInfo::CloseFile()
{
    m_fileLock.Lock();
    CloseHandle();
    m_fileLock.Unlock();
}

// Expects the caller to hold m_fileLock, as ReadInfo does around its whole read; OpenFile is the
// form that takes the lock itself. The open also refreshes m_fileSize, against which the chunk
// sizes are checked.
bool CWaveInfo::OpenHandle()
{
    CloseHandle();
    m_file = OpenFileForReading(&m_fileSize);
    return m_file != nullptr;
}

void CWaveInfo::CloseHandle()
{
    CloseFileForReading(m_file);
    m_file = nullptr;
}

bool CWaveInfo::Seek(int64_t position) { return fseeko(m_file, position, SEEK_SET) == 0; }
int64_t CWaveInfo::Tell() { return ftello(m_file); }

// Must start at offset 0 and leaves the file at the first chunk, offset 12. Returns the RIFF size,
// which does not count the first eight bytes, so callers add 8 to get the RIFF end; -1 means the
// file cannot be walked.
int64_t CWaveInfo::ReadRiffHeader()
{
    uint32_t id, size, type;
    if (!ReadLe32(m_file, &id) || !ReadLe32(m_file, &size) || !ReadLe32(m_file, &type) || type != Id("WAVE"))
        return -1;
    if (id == Id("RF64") || id == Id("BW64")) {
        // The 64-bit variant of the format (sizes in a "ds64" chunk) is valid but not read here.
        SetCorrupt(true, u"Unsupported file: This file is an RF64 wav, whose 64-bit sizes are not supported");
        return -1;
    }
    return id == Id("RIFF") ? int64_t(size) : -1;
}

// Every way out marks the info as read and takes the title from the file name, so a damaged file
// is not left half done. Those calls come after m_fileLock is released.
void CWaveInfo::ReadInfo()
{
    CheckMissing();
    UpdateFileTime();
    if (!BeginSongRead(this)) {
        SetInfoRead(true);
        SetTitleFromFileName();
        return;
    }
    m_fileLock.Lock();
    if (!OpenHandle()) {
        MarkSongDamaged(this, kNoChunksMessage);
    } else {
        Seek(0);
        WalkChunks();
        if (!m_records) {
            MarkSongDamaged(this, kNoChunksMessage);
            CloseHandle();
            m_fileLock.Unlock();
            SetInfoRead(true);
            SetTagsRead();
            SetTitleFromFileName();
            return;
        }
        const CWaveDataRecord& r = *m_records;
        // Length comes from the first data record alone. The integer division drops a partial last
        // frame: 1003 bytes at 4 bytes a frame give 250. The divisor is not 0, because ReadChunk
        // makes records only from usable formats.
        double frames = double(r.dataSize / r.blockAlign);
        if (!(frames >= 1.0)) {
            // A header whose data chunk holds no whole sample frame.
            MarkSongDamaged(this, kNoAudioMessage);
            CloseHandle();
            m_fileLock.Unlock();
            SetInfoRead(true);
            SetTagsRead();
            SetTitleFromFileName();
            return;
        }
        SetSampleCount(frames);
        SetSampleRateValue(r.sampleRate);
        SetStereo(r.channels > 1);
        char text[64];
        // 44100 Hz in 16-bit stereo is 176400 bytes a second, shown as "1411.2kbps".
        snprintf(text, sizeof text, "%.1fkbps", double(r.byteRate) * 8.0 / 1000.0);
        SetBitrate(AsciiText(text));
        SetLengthSeconds(frames / r.sampleRate);
        snprintf(text, sizeof text, "%03.1fMB", double(m_fileSize) / 1048576.0);
        SetSize(AsciiText(text));
        int32_t bytes = int32_t(m_fileSize);
        SongInfoLock().Lock();
        SetData(kFieldByteSize, &bytes, true);
        SongInfoLock().Unlock();
        snprintf(text, sizeof text, "%.1fk", r.sampleRate / 1000.0);
        SetSampleRate(AsciiText(text));
        SetInfoValid(true);
        CloseHandle();
    }
    m_fileLock.Unlock();
    SetInfoRead(true);
    SetTagsRead();
    SetTitleFromFileName();
}

void CWaveInfo::WalkChunks()
{
    FreeRecords();
    // An offset of -1 stands for no tag chunk found; a rescan must not keep the place from an
    // earlier state of the file.
    m_id3Offset = -1;
    m_id3Size = 0;
    int64_t size = ReadRiffHeader();
    if (size >= 0) {
        m_riffEnd = size + 8;
        if (m_riffEnd > INT32_MAX) {
            SetCorrupt(true, u"Unsupported file : This file has data blocks greater than 2GB in size");
            // No record exists at this point, so ReadInfo goes on through its branch for files
            // without chunks.
            CloseHandle();
        } else {
            // Each step moves forward or stops, so the walk ends.
            while (ReadChunk(0)) {
            }
        }
    }
    // The flag serves one walk only; left set, it would make the next walk skip the tag chunk and
    // the INFO texts.
    m_tagSeen = false;
}

// Handles the chunk at the file position and moves to where the next one starts. Returns false
// when the walk should stop. The depth is 0 for the walk itself and 1 for the items of an INFO
// list, which are read by the same method.
bool CWaveInfo::ReadChunk(int depth)
{
    int64_t position = Tell();
    if (position < 0)
        return false;
    // Chunks start at even offsets: one whose data ends at 25 is followed by a pad byte, and the
    // next header is at 26.
    if (position & 1) {
        fseeko(m_file, 1, SEEK_CUR);
        ++position;
    }
    uint32_t id;
    if (!ReadLe32(m_file, &id))
        return false;
    uint32_t size32;
    if (position >= m_riffEnd) {
        // A tag placed after the RIFF end by other software is still read; the walk stops there.
        // A chunk that runs past the end of the file there is the rest of an append that did not end
        // (the RIFF size is written last): it is passed over, and the next tag write cuts it off.
        if (IsId3ChunkId(id) && ReadLe32(m_file, &size32) && int64_t(size32) <= m_fileSize - Tell()) {
            // This tag is read even when one inside the RIFF was seen already, and m_id3Offset
            // then points to this later one.
            int64_t data = Tell();
            int64_t size = size32;
            m_id3Offset = data;
            m_id3Size = size;
            m_tagSeen = ReadEmbeddedTag(m_file, size);
            Seek(data + size);
        }
        return false;
    }
    if (!ReadLe32(m_file, &size32))
        return false;
    int64_t size = size32;
    // Inside an INFO list the pad byte is counted with the item, so a 5-byte text is taken as 6
    // bytes.
    if (m_inInfoList && (size & 1))
        ++size;
    int64_t data = Tell();
    // What the file holds of the chunk.
    int64_t present = std::max<int64_t>(0, std::min(size, m_fileSize - data));
    // A chunk that claims more than the file holds ends at the file's end, so a cut-off data chunk
    // still gives a record of the frames that are there.
    int64_t end = data + present;

    if (IsId3ChunkId(id)) {
        // The first tag that can be read wins. One that fails leaves m_tagSeen false, so a later
        // tag chunk or the INFO texts still get their turn.
        if (!m_tagSeen) {
            m_id3Offset = data;
            m_id3Size = present;
            m_tagSeen = ReadEmbeddedTag(m_file, present);
        }
        return Seek(end);
    }
    if (id == Id("fmt ")) {
        ReadFormat(present);
        return Seek(end);
    }
    if (id == Id("data")) {
        if (m_pendingFormat && m_formatUsable) {
            SetStereo(m_format.channels > 1);
            CWaveDataRecord* r = new CWaveDataRecord(m_format);
            r->dataOffset = data;
            r->dataSize = present;
            r->next = nullptr;
            // Appending at the tail keeps m_records on the file's first data chunk, the one whose
            // length and samples are used.
            CWaveDataRecord** tail = &m_records;
            while (*tail)
                tail = &(*tail)->next;
            *tail = r;
        }
        // A format serves one data chunk; a second data chunk without its own "fmt " before it
        // gives no record.
        m_pendingFormat = false;
        return Seek(end);
    }
    if (id == Id("LIST")) {
        uint32_t type = 0;
        // The depth test keeps a list nested in an INFO list from being entered, which bounds the
        // recursion at one level.
        if (present >= 4 && ReadLe32(m_file, &type) && type == Id("INFO") && depth == 0) {
            m_inInfoList = true;
            for (;;) {
                int64_t at = Tell();
                // An item needs eight bytes for its id and size; fewer left before the list's end
                // are ignored.
                if (at < 0 || at >= end || end - at < 8)
                    break;
                if (!ReadChunk(depth + 1))
                    break;
                if (Tell() <= at)
                    break;
            }
            m_inInfoList = false;
        }
        // The walk resumes at the list's own end, wherever its items left the file position, so an
        // item with a wrong size cannot shift the chunks after the list.
        return Seek(end);
    }
    if (id == Id("INAM") || id == Id("IART") || id == Id("IPRD") || id == Id("IGNR") || id == Id("ICMT") ||
        id == Id("ISBJ") || id == Id("ISRC") || id == Id("ITCH") || id == Id("IDIM") || id == Id("ICRD") ||
        id == Id("ITRK") || id == Id("IPRT")) {
        if (!m_tagSeen)
            ReadInfoText(id, present);
        return Seek(end);
    }
    if (id == Id("IDPI")) {
        if (size == 12 && present == 12 && !m_tagSeen) {
            char text[12];
            if (fread(text, 1, 12, m_file) == 12) {
                // The twelfth byte is overwritten with the terminator, so the number may use up to
                // eleven characters.
                text[11] = 0;
                char16_t* wide = UTF8ToWStr(text);
                SetGainDb(WStrToDouble(wide));
                delete[] wide;
            }
        }
        return Seek(end);
    }
    if (id == Id("VLMK")) {
        if (!m_tagSeen)
            ReadLegacyMarkers(present);
        return Seek(end);
    }
    if (id == Id("WAVE")) {
        // A stray form type: the walk goes on after its four bytes.
        return Seek(data - 4);
    }
    // An unknown chunk that is empty or cut off by the file's end stops the walk, since nothing
    // dependable can follow it.
    if (present < size || size == 0 || feof(m_file))
        return false;
    // A chunk running over the RIFF end is left at that end, so a tag placed there is still found:
    // with the end at 1000 and data from 900 to 1100, the walk goes on at 1000. Taking at least
    // the data offset keeps it moving forward when the header itself crosses the end.
    return Seek(std::min(end, std::max(m_riffEnd, data)));
}

void CWaveInfo::ReadFormat(int64_t size)
{
    uint8_t b[40] = {};
    int64_t want = std::min<int64_t>(size, sizeof b);
    // Set before the bytes are checked: a broken format chunk replaces an earlier good one, and
    // the data chunk after it gets no record.
    m_pendingFormat = true;
    m_formatUsable = false;
    if (want < 16 || fread(b, 1, size_t(want), m_file) != size_t(want))
        return;
    uint16_t tag = Le16(b);
    m_format = CWaveDataRecord();
    m_format.channels = Le16(b + 2);
    m_format.sampleRate = Le32(b + 4);
    m_format.byteRate = Le32(b + 8);
    m_format.blockAlign = Le16(b + 12);
    m_format.bitsPerSample = Le16(b + 14);
    bool pcm = tag == 1;
    // Extensible format: 22 extra bytes, the sub-format GUID last; PCM when its tag is 1.
    if (tag == 0xFFFE && want >= 40 && Le16(b + 16) >= 22 && Le16(b + 24) == 1 &&
        memcmp(b + 26, kPcmSubFormatTail, sizeof kPcmSubFormatTail) == 0)
        pcm = true;
    // These checks only supply the message. Whether a record is made depends on m_formatUsable
    // below, which does not look at the PCM flag.
    if (!pcm)
        SetCorrupt(true, u"Unsupported file: This file's data is not in PCM format");
    if (m_format.sampleRate > kMaxRate)
        SetCorrupt(true, u"Unsupported file: This file has a sampling rate greater than 96kHz");
    if (m_format.bitsPerSample > kMaxBits)
        SetCorrupt(true, u"Unsupported file: This file uses more than 32 bits per sample");
    if (m_format.bitsPerSample == 0)
        SetCorrupt(true, u"Corrupt file: This wav's format chunk gives 0 bits per sample");
    // Bits are rounded up to whole bytes, so 12 bits take 2 and 20 take 3. The block must hold the
    // one or two channels that ConvertWavePcm reads from it: 24-bit stereo needs a blockAlign of
    // at least 6.
    int bytesPerSample = (m_format.bitsPerSample + 7) / 8;
    int used = m_format.channels > 1 ? 2 : 1;
    m_formatUsable = m_format.channels > 0 && m_format.sampleRate >= kMinRate && m_format.sampleRate <= kMaxRate &&
                     m_format.bitsPerSample >= 1 && m_format.bitsPerSample <= kMaxBits &&
                     m_format.blockAlign >= used * bytesPerSample && m_format.blockAlign > 0;
}

// The converted text is handed over to the setter of its field; it is deleted here only where no
// setter takes the pointer.
void CWaveInfo::ReadInfoText(uint32_t id, int64_t size)
{
    char* text = ReadText(size);
    if (!text)
        return;
    char16_t* wide = UTF8ToWStr(text);
    if (!wide) {
        // Not UTF-8: older software writes these texts in Latin-1.
        size_t n = strlen(text);
        wide = new char16_t[n + 1];
        // Latin-1 codes equal the first 256 Unicode ones, so byte 0xE9 becomes U+00E9. The loop
        // runs to n inclusive to copy the terminator.
        for (size_t i = 0; i <= n; ++i)
            wide[i] = char16_t(uint8_t(text[i]));
    }
    delete[] text;
    if (id == Id("INAM"))
        SetTitle(wide);
    else if (id == Id("IART"))
        SetArtist(wide);
    else if (id == Id("IPRD"))
        SetAlbum(wide);
    else if (id == Id("IGNR"))
        SetGenre(wide);
    else if (id == Id("ICMT"))
        SetComment(wide);
    else if (id == Id("ISBJ"))
        SetGrouping(wide);
    else if (id == Id("ISRC"))
        SetLabel(wide);
    else if (id == Id("ITCH"))
        SetRemixer(wide);
    else if (id == Id("IDIM"))
        SetBPMText(wide);
    else if (id == Id("ICRD"))
        SetYear(YearOfDate(wide));  // a date ("2019-05-03"): its year
    else if (id == Id("ITRK") || id == Id("IPRT")) {
        SetTrackNumber(WStrToInt(wide));  // "7" or "7/12"
        delete[] wide;
    } else
        delete[] wide;
}

// Gives a new buffer the caller must delete, or null for an empty, unreadable or over 1 MiB item.
// A short read keeps the bytes it got.
char* CWaveInfo::ReadText(int64_t size)
{
    if (size <= 0 || size > (1 << 20))
        return nullptr;
    char* text = new char[size_t(size) + 1];
    size_t got = fread(text, 1, size_t(size), m_file);
    if (got == 0) {
        delete[] text;
        return nullptr;
    }
    // The text ends at its first zero byte, or with the item when it has none.
    text[got] = 0;
    return text;
}

// The chunk is text in hexadecimal digits: two 8-digit fields whose low bytes must be 1 and 4, an
// 8-digit count, 18 digits for each marker (start 8, colour 8, kind 2), then 8 digits of label
// colour. Anything else leaves the song's markers untouched.
void CWaveInfo::ReadLegacyMarkers(int64_t size)
{
    if (size <= 24)
        return;
    char* text = ReadText(size);
    if (!text)
        return;
    char16_t* wide = UTF8ToWStr(text);
    delete[] text;
    if (!wide)
        return;
    int length = WStrLen(wide);
    // Digits beyond the converted text count as 0.
    auto field = [&](int at, int digits) -> uint32_t {
        if (at + digits > length)
            return 0;
        return Hex(wide + at, digits);
    };
    if ((field(0, 8) & 0xFF) == 1 && (field(8, 8) & 0xFF) == 4) {
        int32_t count = int32_t(field(16, 8));
        int n = 0;
        // The stored count is limited to the markers the size has room for, after 24 header digits
        // and one more byte: a count of 5 in 61 bytes gives (61 - 25) / 18 = 2. A count with its
        // top bit set turns negative and gives none.
        if (count > 0 && size >= 43)
            n = int(std::min<int64_t>(count, (size - 25) / 18));
        for (int i = 0; i < n; ++i) {
            // Markers beyond the song's cue points are skipped but remain in n, because the label
            // colour's place is worked out from it.
            CSongMarker* cue = i < kSongCuePoints ? GetCuePoint(i) : nullptr;
            if (!cue)
                continue;
            int at = 24 + 18 * i;
            cue->Reset();
            cue->SetStart(int32_t(field(at, 8)));
            cue->SetColor(field(at + 8, 8));
            cue->SetKind(uint8_t(int8_t(field(at + 16, 2))));
        }
        if (size - 18 * int64_t(n) - 32 > 0)
            SetLabelColor(field(24 + 18 * n, 8), false);
    }
    delete[] wide;
}

// Searches from the current position, which must be just after the RIFF header. On success the
// file stands at the chunk's data, and the size is what the file holds of it. The loop count
// bounds the search at 100000 steps.
bool CWaveInfo::FindChunk(int64_t riffEnd, uint32_t want, int64_t* size)
{
    bool inInfo = false;
    int64_t infoEnd = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        int64_t position = Tell();
        if (position < 0)
            return false;
        if (position & 1)
            ++position;
        if (inInfo && position >= infoEnd)
            inInfo = false;
        uint32_t id, size32;
        // Only the tag is looked for beyond the RIFF end; for another id the next check ends the
        // search there.
        if (position >= riffEnd && want == Id("id3 ")) {
            // A tag placed after the RIFF end by other software is found as the chunk walk finds it:
            // the first chunk there, when it ends within the file.
            if (position + 8 > m_fileSize || !Seek(position) || !ReadLe32(m_file, &id) || !IsId3ChunkId(id) ||
                !ReadLe32(m_file, &size32) || int64_t(size32) > m_fileSize - (position + 8))
                return false;
            *size = size32;
            return true;
        }
        if (position + 8 > std::min(riffEnd, m_fileSize) || !Seek(position))
            return false;
        if (!ReadLe32(m_file, &id) || !ReadLe32(m_file, &size32))
            return false;
        int64_t chunk = size32;
        if (inInfo && (chunk & 1))
            ++chunk;
        int64_t data = position + 8;
        if (id == want || (want == Id("id3 ") && IsId3ChunkId(id))) {
            *size = std::max<int64_t>(0, std::min(chunk, m_fileSize - data));
            return true;
        }
        if (id == Id("LIST") && !inInfo) {
            uint32_t type = 0;
            if (chunk >= 4 && ReadLe32(m_file, &type) && type == Id("INFO")) {
                inInfo = true;
                infoEnd = data + chunk;
                // The file now stands after the list type, so the next steps go through the list's
                // items as chunks of their own, until infoEnd.
                continue;
            }
        }
        if (!Seek(data + chunk))
            return false;
    }
    return false;
}

// Returns whether a tag chunk exists, not whether a picture was found in it.
bool CWaveInfo::ReadTags()
{
    CSongInfo::ReadTags();
    bool found = false;
    m_fileLock.Lock();
    if (OpenHandle()) {
        int64_t riff = ReadRiffHeader();
        int64_t size = 0;
        if (riff >= 0 && FindChunk(riff + 8, Id("id3 "), &size)) {
            found = true;
            ReadEmbeddedPictures(m_file, size);
        }
        CloseHandle();
    }
    m_fileLock.Unlock();
    return found;
}

void CWaveInfo::ReadStoredOverview()
{
    m_fileLock.Lock();
    if (!OpenHandle()) {
        m_fileLock.Unlock();
        return;
    }
    int64_t riff = ReadRiffHeader();
    int64_t size = 0;
    bool done = false;
    if (riff >= 0 && FindChunk(riff + 8, Id("id3 "), &size))
        done = ReadEmbeddedOverview(m_file, size);
    // The search for the tag has moved the file, so the header is read again from the start before
    // looking for the older overview chunk.
    if (!done && Seek(0) && (riff = ReadRiffHeader()) >= 0 && FindChunk(riff + 8, Id("VLOV"), &size)) {
        // Only an overview that exists takes the columns (making one here would read the file again).
        SongDataLinkLock().Lock();
        CSongOverview* overview = GetOverview();
        if (overview)
            overview->AddRef();
        SongDataLinkLock().Unlock();
        if (overview) {
            uint8_t version[2];
            int columns = CSongOverview::GetColumnCount(), columnSize = CSongOverview::GetColumnSize();
            // The size must match the column layout exactly, since the columns are stored one
            // after another without a count. The buffer below limits a column to 64 bytes.
            if (size >= 2 && fread(version, 1, 2, m_file) == 2 && version[0] == 1 && version[1] == 5 &&
                size - 2 == int64_t(columns) * columnSize) {
                uint8_t column[64];
                for (int i = 0; i < columns; ++i) {
                    if (fread(column, 1, size_t(columnSize), m_file) != size_t(columnSize))
                        break;
                    overview->SetColumn(column, i, columnSize);
                }
            }
            ReleaseOverview();
        }
    }
    CloseHandle();
    m_fileLock.Unlock();
}

CTagWriter* CWaveInfo::CreateTagWriter() { return new CWaveTagWriter(this); }

// Expects the file at the start of the tag. An ID3v2 header alone takes 10 bytes, so a smaller
// chunk cannot hold a tag.
bool CWaveInfo::EmbeddedTagFits(FILE* file, int64_t size)
{
    int64_t start = ftello(file);
    if (start < 0 || size < 10 || start + size > INT32_MAX)
        return false;
    Vorlan::CFileReader reader(file);
    int total = m_tagFile.GetTagSize(&reader);
    // GetTagSize reads from the file, and the callers' readers must begin at the tag's first byte.
    fseeko(file, start, SEEK_SET);
    // A tag running past its chunk is read only when nothing follows the chunk (the tag reader stops
    // at the file's end and reports the damage); otherwise it would read the next chunks as frames.
    return total > 0 && (total <= size || start + size >= m_fileSize);
}

bool CWaveInfo::ReadEmbeddedTag(FILE* file, int64_t size)
{
    if (!EmbeddedTagFits(file, size))
        return false;
    Vorlan::CFileReader reader(file);
    int position = 0;
    m_tagFile.ReadTag(&reader, this, &position);
    CID3TagFile::ReadStatus status = m_tagFile.GetReadStatus();
    // A damaged tag counts as read, so the walk does not put INFO texts over the fields it gave.
    return status == CID3TagFile::kReadOK || status == CID3TagFile::kReadDamaged;
}

bool CWaveInfo::ReadEmbeddedOverview(FILE* file, int64_t size)
{
    if (!EmbeddedTagFits(file, size))
        return false;
    Vorlan::CFileReader reader(file);
    int position = 0;
    m_tagFile.ReadOverview(&reader, this, &position);
    // False sends ReadStoredOverview on to the "VLOV" chunk.
    return m_tagFile.HasOverviewFrame();
}

void CWaveInfo::ReadEmbeddedPictures(FILE* file, int64_t size)
{
    if (!EmbeddedTagFits(file, size))
        return;
    Vorlan::CFileReader reader(file);
    int position = 0;
    m_tagFile.ReadPictureLocation(&reader, this, &position);
}

// Gives a copy because a new read of the info frees the list nodes; the link is cleared so that it
// cannot lead to a freed one. Without records the copy is a default record.
bool CWaveInfo::GetFirstDataRecord(CWaveDataRecord* record)
{
    m_fileLock.Lock();
    const bool found = m_records != nullptr;
    *record = found ? *m_records : CWaveDataRecord();
    m_fileLock.Unlock();
    record->next = nullptr;
    return found;
}

CWaveDataRecord CWaveInfo::FirstDataRecord()
{
    CWaveDataRecord record;
    GetFirstDataRecord(&record);
    return record;
}

// Each of these getters takes its own copy under the lock. Values that must belong together should
// come from one GetFirstDataRecord call, since a read in between can rebuild the records.
int CWaveInfo::GetBlockAlign() { return FirstDataRecord().blockAlign; }

int CWaveInfo::GetBitsPerSample() { return FirstDataRecord().bitsPerSample; }

int64_t CWaveInfo::GetDataOffset() { return FirstDataRecord().dataOffset; }

int64_t CWaveInfo::GetDataSize() { return FirstDataRecord().dataSize; }

int CWaveInfo::GetChannels() { return FirstDataRecord().channels; }

// Writes one float per frame for mono and two otherwise. Stepping by blockAlign passes over
// further channels and padding.
void ConvertWavePcm(const uint8_t* bytes, int frames, int blockAlign, int bitsPerSample, int fileChannels, float* out)
{
    int width = (bitsPerSample + 7) / 8;
    int used = fileChannels < 2 ? 1 : 2;
    for (int f = 0; f < frames; ++f) {
        const uint8_t* p = bytes + size_t(f) * size_t(blockAlign);
        for (int c = 0; c < used; ++c, p += width) {
            float v = 0.0f;
            switch (width) {
            case 1:
                // 8-bit samples are unsigned with silence at 128. The factor is 1/127, so 255
                // gives 1.0 and 0 gives about -1.008.
                v = float(int(p[0]) - 128) * 0.007874016f;
                break;
            case 2:
                // The factor is 1/32767, so 32767 gives 1.0 and -32768 falls just below -1.0.
                v = float(int16_t(uint16_t(p[0] | p[1] << 8))) * 3.0518509e-5f;
                break;
            case 3: {
                // The three bytes go into the top of the word so that the shift back carries the
                // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
                int32_t x = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
                v = float(x) * 1.192093e-7f;
                break;
            }
            case 4: {
                int32_t x = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
                v = float(x) * 4.656613e-10f;  // 2^-31
                break;
            }
            default:
                break;
            }
            *out++ = v;
        }
    }
}

CWaveSampleSource::~CWaveSampleSource()
{
    Close();
    delete[] m_bytes;
}

bool CWaveSampleSource::Open(CWaveInfo* info)
{
    Close();
    // One copy of the record, taken under the info's lock: another thread may read the info again
    // meanwhile and rebuild its records.
    CWaveDataRecord record;
    if (!info || !info->GetFirstDataRecord(&record) || record.blockAlign == 0)
        return false;
    m_file = WFOpen(info->GetPath(), u"rb");
    if (!m_file)
        return false;
    // Called only once the file is open, because Close takes an open m_file as the sign that
    // EndFileAccess is due. The info must therefore outlive the open source.
    info->BeginFileAccess();
    m_info = info;
    m_channels = record.channels;
    m_blockAlign = record.blockAlign;
    m_bits = record.bitsPerSample;
    m_dataOffset = record.dataOffset;
    m_dataFrames = record.dataSize / m_blockAlign;
    return true;
}

void CWaveSampleSource::Close()
{
    if (!m_file)
        return;
    fclose(m_file);
    m_file = nullptr;
    m_info->EndFileAccess();
    m_info = nullptr;
}

// Returns the full count even when part of the range lies outside the data; those frames are
// silence. With start -100 and count 512, frames 0 to 411 are read and placed after 100 silent
// frames. Only a closed source or a count of 0 or less gives 0.
int CWaveSampleSource::ReadInterleaved(float* out, int64_t start, int count)
{
    m_missingFrom = -1;
    m_readFailed = false;
    if (!m_file || count <= 0)
        return 0;
    int used = m_channels < 2 ? 1 : 2;
    std::memset(out, 0, sizeof(float) * size_t(count) * size_t(used));
    int64_t first = std::max<int64_t>(start, 0);
    int64_t end = std::min<int64_t>(start + count, m_dataFrames);
    if (end <= first)
        return count;
    size_t need = size_t(end - first) * size_t(m_blockAlign);
    // The buffer only grows and is kept between reads, so reads of a steady size allocate once.
    if (need > m_capacity) {
        delete[] m_bytes;
        m_bytes = new uint8_t[need];
        m_capacity = need;
    }
    size_t got = 0;
    const bool placed = fseeko(m_file, m_dataOffset + first * m_blockAlign, SEEK_SET) == 0;
    if (placed)
        got = fread(m_bytes, 1, need, m_file);
    // Only whole frames are converted: 10 bytes at 4 a frame give 2, and the rest stays silent
    // from the clearing above.
    int frames = int(got / size_t(m_blockAlign));
    ConvertWavePcm(m_bytes, frames, m_blockAlign, m_bits, m_channels, out + (first - start) * used);
    if (got < need) {
        // The data the file had when it was opened is no longer all there.
        m_missingFrom = first + frames;
        // Tells a failed seek or read from a file that has simply become shorter.
        m_readFailed = !placed || ferror(m_file) != 0;
        // The stream's error mark would otherwise remain and make a later short read look like a
        // failure.
        clearerr(m_file);
    }
    return count;
}
