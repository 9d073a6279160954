/*
 * Reads the format, audio position and library fields of an AIFF song, and converts its samples to
 * float. ReadInfo walks the chunks once under the file lock, gathering raw values in members, and
 * publishes them to the song record only after the walk, when the needed chunks proved usable.
 * Later reads of the picture location and stored overview open the file anew and search for the
 * tag chunk directly. The frame count, data offset and sample format left by ReadInfo are what a
 * buffer reader copies when it is built, so the info has to be read first.
 */
#include "formats/aiff_info.h"

#include "formats/chunk_io.h"
#include "formats/damaged_song.h"
#include "formats/aiff_tag_writer.h"
#include "foundation/file_reader.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double kMinRate = 1000;
constexpr double kMaxRate = 96000;
// More channels than any real recording has; a damaged count would make the reader's block huge.
constexpr int kMaxChannels = 32;
constexpr const char16_t* kChunksMissingMessage = u"Corrupt file: This aiff file has required chunks missing";
constexpr const char16_t* kNoAudioMessage = u"Corrupt file: This song contains no audio data";

bool IsTagChunk(const char id[4]) { return memcmp(id, "ID3 ", 4) == 0 || memcmp(id, "id3 ", 4) == 0; }

// Returns a new array of 32 characters, which the callers here hand to the record's setters and do
// not free. Longer text is cut at 31. The comma is replaced because snprintf follows the locale's
// decimal sign: "1411,2kbps" becomes "1411.2kbps".
char16_t* AsciiText(const char* text)
{
    size_t n = std::min<size_t>(strlen(text), 31);
    char16_t* out = new char16_t[32];
    for (size_t i = 0; i < n; ++i)
        out[i] = text[i] == ',' ? u'.' : char16_t(uint8_t(text[i]));
    out[n] = 0;
    return out;
}

}  // namespace

CAiffInfo::CAiffInfo(int driveId, const char16_t* path, bool setDateAdded) : CSongInfo(driveId, path, setDateAdded)
{
    SetFileType(kFileTypeAiff);
}

CAiffInfo::~CAiffInfo() { CloseFile(); }

bool CAiffInfo::IsAiffFile(const char16_t* path)
{
    return HasVisibleFileExtension(path, u"AIF") || HasVisibleFileExtension(path, u"AIFF") ||
           HasVisibleFileExtension(path, u"AIFC");
}

// The mantissa is taken as two 32-bit halves. The exponent bias is 16383 and the top bit of hi
// weighs 2^31 as an integer, hence 16383 + 31 = 16414, and 32 more for lo. For 44100 the exponent
// is 16398 and hi is 0xAC440000, so hi is scaled by 2^-16 to 0xAC44 = 44100. The highest exponent,
// infinity or NaN, gives HUGE_VAL.
double CAiffInfo::ExtendedToDouble(const uint8_t b[10])
{
    bool negative = b[0] & 0x80;
    int exponent = (b[0] & 0x7F) << 8 | b[1];
    uint32_t hi = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
    uint32_t lo = uint32_t(b[6]) << 24 | uint32_t(b[7]) << 16 | uint32_t(b[8]) << 8 | b[9];
    double value;
    if (exponent == 0 && hi == 0 && lo == 0)
        value = 0.0;
    else if (exponent == 0x7FFF)
        value = HUGE_VAL;
    else
        value = std::ldexp(double(hi), exponent - 16414) + std::ldexp(double(lo), exponent - 16446);
    return negative ? -value : value;
}

// For callers that do not hold the file lock. The reads in this class hold it from open to close
// and use OpenHandle and CloseHandle directly.
bool CAiffInfo::OpenFile()
{
    m_fileLock.Lock();
    const bool opened = OpenHandle();
    m_fileLock.Unlock();
    return opened;
}

void CAiffInfo::CloseFile()
{
    m_fileLock.Lock();
    CloseHandle();
    m_fileLock.Unlock();
}

bool CAiffInfo::OpenHandle()
{
    // A handle left from an earlier OpenFile is closed first, or it would be lost when m_file is
    // overwritten.
    CloseHandle();
    m_file = OpenFileForReading(&m_fileSize);
    return m_file != nullptr;
}

void CAiffInfo::CloseHandle()
{
    CloseFileForReading(m_file);
    m_file = nullptr;
}

// On success the stream stands at byte 12, the first chunk header, which is where ReadChunk picks
// up. Also sets m_aifc, on which the expected length of "COMM" depends.
int64_t CAiffInfo::ReadFormHeader()
{
    char id[4], type[4];
    uint32_t size;
    if (fseeko(m_file, 0, SEEK_SET) != 0 || fread(id, 1, 4, m_file) != 4 || memcmp(id, "FORM", 4) != 0 ||
        !ReadBe32(m_file, &size) || fread(type, 1, 4, m_file) != 4)
        return -1;
    if (memcmp(type, "AIFF", 4) == 0)
        m_aifc = false;
    else if (memcmp(type, "AIFC", 4) == 0)
        m_aifc = true;
    else
        return -1;
    return size;
}

void CAiffInfo::ReadInfo()
{
    CheckMissing();
    UpdateFileTime();
    // When the read may not begin, the record still counts as read and gets a title from its file
    // name.
    if (!BeginSongRead(this)) {
        SetInfoRead(true);
        SetTitleFromFileName();
        return;
    }
    m_fileLock.Lock();
    if (!OpenHandle()) {
        MarkSongDamaged(this, kChunksMissingMessage);
    } else {
        // Everything the walk fills is reset, so a repeated read cannot combine a chunk of this
        // pass with values of the last.
        m_commonValid = m_soundSeen = m_tagSeen = m_littleEndian = false;
        m_channels = m_sampleSize = 0;
        m_frames = m_soundBytes = m_dataOffset = 0;
        m_sampleRate = 0;
        int64_t form = ReadFormHeader();
        if (form >= 0) {
            // A FORM size beyond the file (a cut file) walks what is there.
            m_formEnd = std::min(form + 8, m_fileSize);
            m_chunkTexts[0].clear();
            m_chunkTexts[1].clear();
            m_chunkTexts[2].clear();
            while (ReadChunk()) {
            }
            // Runs after the whole walk because the tag chunk may follow the text chunks, and the
            // tag's fields take precedence.
            UseTextChunks();
        }
        if (m_commonValid && m_soundSeen) {
            int bytesPerFrame = GetBytesPerFrame();
            // The divisor cannot be 0, since a valid "COMM" has at least one channel and one bit.
            // With 4 bytes per frame, 1000 sound bytes hold 250 frames, even if "COMM" claims 300.
            m_frames = std::min<int64_t>(m_commonFrames, m_soundBytes / bytesPerFrame);
        }
        if (m_commonValid && m_soundSeen && m_frames <= 0) {
            // The chunks are there but hold no sample frame (a header cut from its audio).
            MarkSongDamaged(this, kNoAudioMessage);
        } else if (m_commonValid && m_soundSeen) {
            SetSampleCount(double(m_frames));
            SetSampleRateValue(m_sampleRate);
            SetStereo(m_channels > 1);
            char text[64];
            // Stereo at 16 bits and 44100 Hz gives 1411.2kbps.
            snprintf(text, sizeof text, "%.1fkbps", m_channels * m_sampleSize * m_sampleRate / 1000.0);
            SetBitrate(AsciiText(text));
            SetLengthSeconds(double(m_frames) / m_sampleRate);
            snprintf(text, sizeof text, "%03.1fMB", double(m_fileSize) / 1048576.0);
            SetSize(AsciiText(text));
            int32_t bytes = int32_t(m_fileSize);
            SongInfoLock().Lock();
            SetData(kFieldByteSize, &bytes, true);
            SongInfoLock().Unlock();
            snprintf(text, sizeof text, "%.1fk", m_sampleRate / 1000.0);
            SetSampleRate(AsciiText(text));
            SetInfoValid(true);
        } else {
            m_frames = 0;
            MarkSongDamaged(this, kChunksMissingMessage);
        }
        CloseHandle();
    }
    m_fileLock.Unlock();
    // Set on the damaged paths too, so a song that failed also counts as read.
    SetInfoRead(true);
    SetTagsRead();
    SetTitleFromFileName();
}

// Keeps the first non-empty text per index and ignores chunks over 65536 bytes. Returning early or
// after a short read does no harm to the walk, because ReadChunk seeks to the chunk's end itself.
void CAiffInfo::ReadTextChunk(int index, int64_t size)
{
    if (!m_chunkTexts[index].empty() || size <= 0 || size > (1 << 16))
        return;
    std::string text(size_t(size), '\0');
    if (fread(text.data(), 1, text.size(), m_file) != text.size())
        return;
    text.resize(strnlen(text.c_str(), text.size()));  // up to a zero byte some programs end it with
    m_chunkTexts[index] = text;
}

void CAiffInfo::UseTextChunks()
{
    const int fields[3] = {kFieldTitle, kFieldArtist, kFieldComment};
    for (int i = 0; i < 3; ++i) {
        if (m_chunkTexts[i].empty())
            continue;
        SongInfoLock().Lock();
        // The text belongs to the record, so it is examined only while the record's lock is held.
        const char16_t* held = static_cast<const char16_t*>(GetFieldValue(fields[i]));
        const bool empty = !held || !held[0];
        SongInfoLock().Unlock();
        if (!empty)
            continue;
        char16_t* wide = UTF8ToWStr(m_chunkTexts[i].c_str());
        if (!wide) {
            // Not UTF-8: the texts of older programs are Latin-1.
            const std::string& text = m_chunkTexts[i];
            wide = new char16_t[text.size() + 1];
            // Latin-1 codes equal the first 256 UTF-16 units, so each byte is widened as it is.
            // The loop includes index size() to copy the closing zero.
            for (size_t k = 0; k <= text.size(); ++k)
                wide[k] = char16_t(uint8_t(text.c_str()[k]));
        }
        if (i == 0)
            SetTitle(wide);
        else if (i == 1)
            SetArtist(wide);
        else
            SetComment(wide);
    }
}

// Handles one chunk and leaves the stream at its end, where the next call takes its position from.
// It returns false at the end of the FORM, on a failed read or seek, and when nothing useful can
// follow.
bool CAiffInfo::ReadChunk()
{
    int64_t position = ftello(m_file);
    if (position < 0)
        return false;
    // The FORM starts at 0 and chunks start at even positions, so an odd position means an odd
    // size: data at 20 with size 5 ends at 25, and the next header is at 26.
    if (position & 1)
        ++position;  // the pad byte after an odd-sized chunk
    if (position + 8 > m_formEnd || fseeko(m_file, position, SEEK_SET) != 0)
        return false;
    char id[4];
    uint32_t size32;
    if (fread(id, 1, 4, m_file) != 4 || !ReadBe32(m_file, &size32))
        return false;
    int64_t data = position + 8;
    // Not negative, because the header was checked against m_formEnd, which is at most the file
    // size.
    int64_t present = std::min<int64_t>(size32, m_fileSize - data);
    int64_t end = data + present;
    if (memcmp(id, "COMM", 4) == 0) {
        ReadCommon(present);
        if (!m_commonValid && m_aifc)
            return false;  // a compressed AIFF-C file: nothing more to learn
    } else if (memcmp(id, "SSND", 4) == 0) {
        uint32_t offset = 0, blockSize = 0;
        if (present >= 8 && ReadBe32(m_file, &offset) && ReadBe32(m_file, &blockSize)) {
            // The samples start after the two 4-byte fields and the offset. For a chunk at 1000
            // with size 4008 and offset 0, data is 1008, the samples start at 1016 and 4000 bytes
            // remain. An offset beyond the chunk leaves 0 bytes, which ReadInfo reports as no
            // audio.
            m_dataOffset = data + 8 + int64_t(offset);
            m_soundBytes = std::max<int64_t>(0, end - m_dataOffset);
            m_soundSeen = true;
        }
    } else if (memcmp(id, "NAME", 4) == 0 || memcmp(id, "AUTH", 4) == 0 || memcmp(id, "ANNO", 4) == 0) {
        // "AUTH" and "ANNO" share their first letter, so the second decides. The index matches the
        // field order in UseTextChunks.
        ReadTextChunk(id[0] == 'N' ? 0 : id[1] == 'U' ? 1 : 2, present);
    } else if (IsTagChunk(id)) {
        if (!m_tagSeen && TagFits(present)) {
            Vorlan::CFileReader reader(m_file);
            int consumed = 0;
            m_tagFile.ReadTag(&reader, this, &consumed);
            CID3TagFile::ReadStatus status = m_tagFile.GetReadStatus();
            // A damaged tag counts as seen as well; after any other status a later tag chunk gets
            // its turn.
            m_tagSeen = status == CID3TagFile::kReadOK || status == CID3TagFile::kReadDamaged;
        }
    }
    if (present < int64_t(size32))
        return false;  // the chunk runs past the end of the file
    // The seek is made from the chunk's own size, so it does not matter how much of the body the
    // branches above consumed.
    return fseeko(m_file, end, SEEK_SET) == 0;
}

void CAiffInfo::ReadCommon(int64_t size)
{
    m_commonValid = false;
    uint8_t b[22] = {};
    // Channels (2 bytes), frames (4), sample size (2) and rate (10) make 18 bytes; AIFF-C adds a
    // 4-byte compression type.
    int want = m_aifc ? 22 : 18;
    if (size < want || fread(b, 1, size_t(want), m_file) != size_t(want))
        return;
    m_channels = b[0] << 8 | b[1];
    m_commonFrames = uint32_t(b[2]) << 24 | uint32_t(b[3]) << 16 | uint32_t(b[4]) << 8 | b[5];
    m_sampleSize = b[6] << 8 | b[7];
    m_sampleRate = ExtendedToDouble(b + 8);
    m_littleEndian = false;
    if (m_aifc) {
        if (memcmp(b + 18, "sowt", 4) == 0)
            m_littleEndian = true;
        else if (memcmp(b + 18, "NONE", 4) != 0 && memcmp(b + 18, "twos", 4) != 0) {
            // Compressed or floating-point samples ("fl32", "ulaw" ...): a valid file this program
            // does not read, as a WAV file of such samples.
            SetCorrupt(true, u"Unsupported file: This file's data is not in PCM format");
            return;
        }
    }
    // An infinite rate is not reported as too high; it falls through to the range check below,
    // which refuses it.
    if (m_sampleRate > kMaxRate && std::isfinite(m_sampleRate)) {
        SetCorrupt(true, u"Unsupported file: This file has a sampling rate greater than 96kHz");
        return;
    }
    // ReadInfo relies on these limits when it divides by the frame size and the rate, and
    // ConvertAiffPcm needs a width of 1 to 4 bytes.
    m_commonValid = m_channels > 0 && m_channels <= kMaxChannels && m_sampleSize >= 1 && m_sampleSize <= 32 &&
                    m_sampleRate >= kMinRate && m_sampleRate <= kMaxRate;
}

bool CAiffInfo::TagFits(int64_t size)
{
    int64_t start = ftello(m_file);
    // An ID3v2 header alone takes 10 bytes.
    if (start < 0 || size < 10)
        return false;
    Vorlan::CFileReader reader(m_file);
    int total = m_tagFile.GetTagSize(&reader);
    // Getting the size moves the stream, and the callers go on to read the tag from its first
    // byte.
    fseeko(m_file, start, SEEK_SET);
    // A tag running past its chunk is read only when nothing follows the chunk.
    return total > 0 && (total <= size || start + size >= m_fileSize);
}

bool CAiffInfo::FindChunk(int64_t formEnd, const char* want, int64_t* size)
{
    int64_t position = 12;
    formEnd = std::min(formEnd, m_fileSize);
    while (position + 8 <= formEnd) {
        char id[4];
        uint32_t size32;
        if (fseeko(m_file, position, SEEK_SET) != 0 || fread(id, 1, 4, m_file) != 4 || !ReadBe32(m_file, &size32))
            return false;
        // Asking for either spelling of the tag id finds both.
        if (memcmp(id, want, 4) == 0 || (IsTagChunk(want) && IsTagChunk(id))) {
            *size = std::min<int64_t>(size32, m_fileSize - position - 8);
            return true;
        }
        // Summed in 64 bits, so a size near 4 GB cannot wrap, and each step advances by at least
        // 8, which ends the loop. A chunk at 12 with size 5 is followed by one at 12 + 8 + 5 + 1 =
        // 26.
        position += 8 + int64_t(size32) + (size32 & 1);
    }
    return false;
}

// Fetches only the picture's location from the tag. The result tells whether a fitting tag chunk
// was found, not whether it holds a picture.
bool CAiffInfo::ReadTags()
{
    CSongInfo::ReadTags();
    bool found = false;
    m_fileLock.Lock();
    if (OpenHandle()) {
        int64_t form = ReadFormHeader();
        int64_t size = 0;
        if (form >= 0 && FindChunk(form + 8, "ID3 ", &size) && TagFits(size)) {
            found = true;
            Vorlan::CFileReader reader(m_file);
            int position = 0;
            m_tagFile.ReadPictureLocation(&reader, this, &position);
        }
        CloseHandle();
    }
    m_fileLock.Unlock();
    return found;
}

void CAiffInfo::ReadStoredOverview()
{
    m_fileLock.Lock();
    if (OpenHandle()) {
        int64_t form = ReadFormHeader();
        int64_t size = 0;
        // TagFits must come last: it needs the stream at the chunk's data, where FindChunk leaves
        // it, and puts it back there for the tag reader.
        if (form >= 0 && FindChunk(form + 8, "ID3 ", &size) && TagFits(size)) {
            Vorlan::CFileReader reader(m_file);
            int position = 0;
            m_tagFile.ReadOverview(&reader, this, &position);
        }
        CloseHandle();
    }
    m_fileLock.Unlock();
}

CTagWriter* CAiffInfo::CreateTagWriter() { return new CAiffTagWriter(this); }

// out must have room for frames values for mono and twice that otherwise.
void ConvertAiffPcm(const uint8_t* bytes, int frames, int channels, int sampleSize, bool littleEndian, float* out)
{
    // Rounded up to whole bytes, so 12 bits take 2 and 20 bits take 3.
    int width = (sampleSize + 7) / 8;
    int used = channels < 2 ? 1 : 2;
    int frameBytes = channels * width;
    for (int f = 0; f < frames; ++f) {
        // The start is computed anew for each frame, which skips the channels after the second.
        const uint8_t* p = bytes + size_t(f) * size_t(frameBytes);
        for (int c = 0; c < used; ++c, p += width) {
            // The sample's bytes, most significant first, into the top of a 32-bit word.
            uint32_t word = 0;
            for (int i = 0; i < width; ++i) {
                uint8_t byte = littleEndian ? p[width - 1 - i] : p[i];
                word |= uint32_t(byte) << (24 - 8 * i);
            }
            float v;
            // The signed shift brings the value down from the top of the word with its sign. The
            // 16-bit bytes 40 00 give 0x40000000, then 16384, then about 0.50002. Widths 1 to 3
            // divide by the largest positive value, so the lowest sample falls slightly below -1:
            // -128 becomes about -1.008. For 32 bits the divisor is 2^31, and the lowest sample is
            // exactly -1.
            switch (width) {
            case 1:
                v = float(int32_t(word) >> 24) * 0.007874016f;
                break;
            case 2:
                v = float(int32_t(word) >> 16) * 3.0518509e-5f;
                break;
            case 3:
                v = float(int32_t(word) >> 8) * 1.192093e-7f;
                break;
            default:
                v = float(double(int32_t(word)) * (1.0 / 2147483648.0));
                break;
            }
            *out++ = v;
        }
    }
}
