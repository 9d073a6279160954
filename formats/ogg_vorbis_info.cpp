/*
 * Reads an Ogg Vorbis file through libvorbisfile and fills in the song: tags, rate, bitrate,
 * length and stored overview. ReadInfo and ReadStoredOverview each open the stream, take what they
 * need and close it again, holding m_fileLock throughout because they share one decoder. Files
 * that cannot be opened or played are marked as damaged with a message for the user. The comments
 * last read are kept under a lock of their own, so GetComments does not wait for file work.
 */
#define OV_EXCLUDE_STATIC_CALLBACKS
#include "formats/ogg_vorbis_info.h"

#include "formats/damaged_song.h"
#include "formats/ogg_vorbis_buffer_reader.h"
#include "formats/ogg_vorbis_comments.h"
#include "formats/ogg_vorbis_tag_writer.h"
#include "foundation/wstr.h"

#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A stream below this rate is reported as having no playable audio; one above kMaxRate is reported
// as unsupported.
constexpr long kMinRate = 1000;
constexpr long kMaxRate = 96000;
constexpr const char16_t* kNoAudioMessage = u"Corrupt file: This ogg file has no playable audio";
constexpr const char16_t* kDamagedStartMessage = u"Corrupt file: This ogg file contains damaged data";

// Copies at most 31 characters into a new[] array of 32, which is handed to the caller. snprintf
// follows the program's locale, so a comma is turned into a point: "44,1k" becomes "44.1k".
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

struct COggVorbisInfo::Decoder {
    OggVorbis_File file;
    // True while `file` holds an opened stream; the vorbisfile calls need that, and CloseHandle
    // does nothing without it.
    bool open = false;
};

COggVorbisInfo::COggVorbisInfo(int driveId, const char16_t* path, bool setDateAdded)
    : CSongInfo(driveId, path, setDateAdded), m_decoder(new Decoder)
{
    SetFileType(kFileTypeOggVorbis);
}

COggVorbisInfo::~COggVorbisInfo()
{
    // The stream must be closed before the decoder that holds it is deleted.
    CloseFile();
    delete m_decoder;
}

bool COggVorbisInfo::IsOggFile(const char16_t* path) { return HasVisibleFileExtension(path, u"OGG"); }

// OpenFile and CloseFile take m_fileLock around one step. The reading methods hold the lock over
// several steps and so call OpenHandle and CloseHandle directly.
bool COggVorbisInfo::OpenFile()
{
    m_fileLock.Lock();
    const bool opened = OpenHandle();
    m_fileLock.Unlock();
    return opened;
}

void COggVorbisInfo::CloseFile()
{
    m_fileLock.Lock();
    CloseHandle();
    m_fileLock.Unlock();
}

// The caller holds m_fileLock. A stream still open is closed first, and after a failure nothing is
// left open.
bool COggVorbisInfo::OpenHandle()
{
    CloseHandle();
    FILE* file = OpenFileForReading();
    if (!file)
        return false;
    if (ov_open(file, &m_decoder->file, nullptr, 0) != 0) {
        // When ov_open fails, the stream still belongs to the caller. After a success it belongs
        // to vorbisfile, and ov_clear closes it.
        CloseFileForReading(file);
        return false;
    }
    m_decoder->open = true;
    // The total length can be found only in a seekable stream.
    if (!ov_seekable(&m_decoder->file)) {
        CloseHandle();
        return false;
    }
    return true;
}

void COggVorbisInfo::CloseHandle()
{
    if (!m_decoder->open)
        return;
    ov_clear(&m_decoder->file);  // closes the stream too
    m_decoder->open = false;
    // The stream is already closed by ov_clear, so this is called in place of CloseFileForReading.
    EndFileAccess();
}

// Needs an open decoder. In a chained file the comments come from the first logical stream, and
// their stored lengths are used because they need not be plain C strings.
std::vector<std::string> COggVorbisInfo::ReadComments()
{
    std::vector<std::string> out;
    vorbis_comment* block = ov_comment(&m_decoder->file, 0);
    if (!block)
        return out;
    for (int i = 0; i < block->comments; ++i)
        if (block->user_comments[i])
            out.emplace_back(block->user_comments[i], size_t(std::max(block->comment_lengths[i], 0)));
    return out;
}

std::vector<std::string> COggVorbisInfo::GetComments()
{
    m_commentsLock.Lock();
    std::vector<std::string> copy = m_comments;
    m_commentsLock.Unlock();
    return copy;
}

// Tags are applied before the audio is checked, so a file that opens but does not play still shows
// them. SetInfoValid is reached only when every check passes, while SetInfoRead is set on all
// paths.
void COggVorbisInfo::ReadInfo()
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
        // Not an Ogg Vorbis stream, or one cut inside its headers.
        MarkSongDamaged(this, kNoAudioMessage);
    } else {
        std::vector<std::string> comments = ReadComments();
        OggVorbisComments::Apply(this, comments);
        m_commentsLock.Lock();
        // Moved only after Apply has used the list.
        m_comments = std::move(comments);
        m_commentsLock.Unlock();
        vorbis_info* info = ov_info(&m_decoder->file, 0);
        // The length covers all chained streams, while `info` describes the first. An error comes
        // back negative and is caught by the `total <= 0` test.
        ogg_int64_t total = ov_pcm_total(&m_decoder->file, -1);
        if (!info || info->channels < 1 || info->rate < kMinRate || total <= 0) {
            MarkSongDamaged(this, kNoAudioMessage);
        } else if (!FirstAudioDecodes()) {
            // The stream's length comes from its last page; its first audio page is damaged, so a read
            // from the start finds no sample: nothing of it plays.
            MarkSongDamaged(this, kDamagedStartMessage);
        } else if (info->rate > kMaxRate) {
            MarkSongDamaged(this, u"Unsupported file: This file has a sampling rate greater than 96kHz");
        } else {
            m_channels = info->channels;
            char text[64];
            SetSampleRateValue(double(info->rate));
            snprintf(text, sizeof text, "%.1fk", double(info->rate) / 1000.0);
            SetSampleRate(AsciiText(text));
            // Without a nominal bitrate in the header, the average over the whole file is used;
            // 128000 is shown as "128.0kbps".
            long bitrate = info->bitrate_nominal > 0 ? info->bitrate_nominal : ov_bitrate(&m_decoder->file, -1);
            snprintf(text, sizeof text, "%.1fkbps", double(float(bitrate)) / 1000.0);
            SetBitrate(AsciiText(text));
            SetStereo(info->channels >= 2);
            SetSampleCount(double(total));
            // 441000 samples at 44100 Hz give 10 seconds.
            SetLengthSeconds(double(total) / double(info->rate));
            SetInfoValid(true);
        }
        CloseHandle();
    }
    m_fileLock.Unlock();
    SetInfoRead(true);
    SetTagsRead();
    SetTitleFromFileName();
}

// Decodes a single sample to see whether playback can start. This moves the read position, which
// does no harm because ReadInfo closes the stream afterwards. More than 15 holes in a row count as
// failure, as do the end of the stream and any other error.
bool COggVorbisInfo::FirstAudioDecodes()
{
    // A hole (a page missing from the sequence) is stepped over, as the reader does; the reader marks it.
    for (int holes = 0; holes < 16; ++holes) {
        float** pcm = nullptr;
        int link = 0;
        long got = ov_read_float(&m_decoder->file, &pcm, 1, &link);
        if (got != OV_HOLE)
            return got > 0;
    }
    return false;
}

// Loads just the overview and leaves the other tags alone. The comments are copied out first, so
// the stream can be closed before decoding.
void COggVorbisInfo::ReadStoredOverview()
{
    if (!BeginSongRead(this)) {
        SetInfoRead(true);
        SetTitleFromFileName();
        return;
    }
    m_fileLock.Lock();
    if (!OpenHandle()) {
        // Not an Ogg Vorbis stream, or one cut inside its headers.
        MarkSongDamaged(this, kNoAudioMessage);
    } else {
        std::vector<std::string> comments = ReadComments();
        CloseHandle();
        if (const char* overview = FindComment(comments, "VORLAN_OVERVIEW"))
            DecodeOverviewText(this, overview);
    }
    m_fileLock.Unlock();
}

// `blockCache` must point to a CScratchDynBuffer, since the cast is unchecked. The caller owns the
// new reader.
CSongReader* COggVorbisInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    return new COggVorbisBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}

CTagWriter* COggVorbisInfo::CreateTagWriter() { return new COggVorbisTagWriter(this); }
