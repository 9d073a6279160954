#define OV_EXCLUDE_STATIC_CALLBACKS
#include "formats/ogg_vorbis_buffer_reader.h"

#include "formats/ogg_vorbis_info.h"
#include "foundation/wstr.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace {
// Holes (gaps in the page sequence) stepped over in one read before the rest is given up.
constexpr int kMaxHoles = 16;

// The channel that plays on the right: Vorbis puts the centre between the front pair of a 3-channel
// stream and of 5 to 8 channels (front left, centre, front right, ...).
int FrontRightChannel(int channels)
{
    if (channels < 2)
        return 0;
    return channels == 3 || (channels >= 5 && channels <= 8) ? 2 : 1;
}
}  // namespace

struct COggVorbisBufferReader::Decoder {
    OggVorbis_File file;
};

COggVorbisBufferReader::COggVorbisBufferReader(COggVorbisInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime), m_ogg(song)
{
    m_interleavedReads = false;
    Open();
}

COggVorbisBufferReader::~COggVorbisBufferReader()
{
    // The thread reads through the decoder: it ends first.
    StopThread();
    Close();
}

bool COggVorbisBufferReader::Open()
{
    if (m_decoder)
        return true;
    FILE* file = WFOpen(m_ogg->GetPath(), u"rb");
    if (!file)
        return false;
    m_ogg->BeginFileAccess();
    m_decoder = new Decoder;
    if (ov_open(file, &m_decoder->file, nullptr, 0) != 0) {
        fclose(file);
        delete m_decoder;
        m_decoder = nullptr;
    } else if (!ov_seekable(&m_decoder->file)) {
        ov_clear(&m_decoder->file);
        delete m_decoder;
        m_decoder = nullptr;
    }
    if (!m_decoder)
        m_ogg->EndFileAccess();
    return m_decoder != nullptr;
}

void COggVorbisBufferReader::Close()
{
    if (!m_decoder)
        return;
    ov_clear(&m_decoder->file);
    delete m_decoder;
    m_decoder = nullptr;
    m_ogg->EndFileAccess();
}

int COggVorbisBufferReader::ReadSplit(float* left, float* right, int64_t start, int count)
{
    if (count <= 0)
        return 0;
    if (!m_decoder || start < 0) {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
        return 0;
    }
    if (start != m_position) {
        ++m_seeks;
        if (ov_pcm_seek(&m_decoder->file, start) != 0) {
            m_position = -1;
            std::fill(left, left + count, 0.0f);
            std::fill(right, right + count, 0.0f);
            return 0;
        }
    }
    int total = 0, holes = 0;
    bool damaged = false;
    while (total < count) {
        float** pcm = nullptr;
        int link = 0;
        long got = ov_read_float(&m_decoder->file, &pcm, count - total, &link);
        if (got == OV_HOLE) {
            damaged = true;
            if (++holes > kMaxHoles)
                break;
            continue;
        }
        if (got < 0)
            damaged = true;
        if (got <= 0)
            break;
        vorbis_info* info = ov_info(&m_decoder->file, link);
        memcpy(left + total, pcm[0], sizeof(float) * size_t(got));
        memcpy(right + total, pcm[FrontRightChannel(info ? info->channels : 1)], sizeof(float) * size_t(got));
        total += int(got);
    }
    m_position = start + total;
    if (total < count) {
        // Whatever the file cannot deliver is silence, once: the block is complete, never read again.
        std::fill(left + total, left + count, 0.0f);
        std::fill(right + total, right + count, 0.0f);
        // Frames past the song's end are silence by nature; frames missing inside it are damage.
        bool missing = start + total < int64_t(m_ogg->GetSampleCount());
        // A file that simply ends early was cut short since it was measured: the deck stops there.
        if (missing && !damaged)
            NoteFileCut(start + total, false);
        if (missing && !m_reportedDamage) {
            m_reportedDamage = true;
            m_ogg->SetCorrupt(true, damaged ? u"Corrupt file: This ogg file contains damaged data"
                                            : u"Corrupt file: This ogg file is incomplete");
        }
        m_position = -1;
    }
    return count;
}
