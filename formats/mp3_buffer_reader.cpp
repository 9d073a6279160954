#include "formats/mp3_buffer_reader.h"

#include "formats/mp3_info.h"
#include "foundation/wstr.h"
#include "metadata/song_frame_index.h"

#include <algorithm>
#include <cstring>

#include <sys/stat.h>

namespace {

// Main data a layer III frame may take from the frames before it (MPEG-1: 9 bits; MPEG-2: 8).
constexpr int32_t kReservoirBytes = 511;
// Header, the largest side information and a checksum: the bytes of a frame that are not main data.
constexpr int32_t kFrameOverhead = 4 + 32 + 2;
// At most this many frames are decoded and dropped before a seek target.
constexpr uint32_t kMaxPreRollFrames = 64;

void Zero(float* left, float* right, int count)
{
    if (count <= 0)
        return;
    if (left)
        memset(left, 0, sizeof(float) * size_t(count));
    if (right)
        memset(right, 0, sizeof(float) * size_t(count));
}

}  // namespace

void CMp3BufferReader::SongReport::SetCorrupt(const char* message)
{
    char16_t text[160];
    UTF8ToWStrBuffer(message, text, 160);
    m_song->SetCorrupt(true, text);
}

CMp3BufferReader::CMp3BufferReader(CMp3Info* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime), m_mp3(song), m_index(song ? song->RetainFrameIndex() : nullptr),
      m_report(song), m_decoder(new MpegDecoder)
{
    m_interleavedReads = false;
    if (song)
        song->SetReaderAttached(true);
}

CMp3BufferReader::~CMp3BufferReader()
{
    // The thread decodes through the decoder: it ends first.
    StopThread();
    delete m_decoder;
    if (m_mp3)
        m_mp3->SetReaderAttached(false);
    if (m_index)
        m_index->Release();
}

void CMp3BufferReader::OnThreadStart()
{
    if (m_mp3)
        m_mp3->AcquireFrameIndex(this);
}

bool CMp3BufferReader::PrepareBuffers()
{
    if (!m_open && m_mp3 && m_mp3->ArePropertiesKnown() && m_index && m_index->IsValid()) {
        MpegStreamSummary summary;
        summary.layer = m_mp3->GetLayer();
        summary.samplesPerFrame = m_mp3->GetSamplesPerFrame();
        summary.mode = m_mp3->GetChannelMode();
        summary.version = m_mp3->GetVersionBit();
        summary.sampleRateIndex = m_mp3->GetSampleRateIndex();
        summary.sampleRate = int32_t(m_mp3->GetStreamSampleRate());
        summary.firstFrameOffset = m_index->GetFrameOffset(0);
        SongInfoLock().Lock();
        char* path = WStrToUTF8(m_mp3->GetPath());
        SongInfoLock().Unlock();
        m_open = path && summary.samplesPerFrame > 0 && summary.samplesPerFrame <= kMaxFrameSamples &&
                 m_index->GetFrameCount() > 0 && m_decoder->Open(path, summary, &m_report);
        delete[] path;
        m_openFailed = !m_open;
        if (m_open) {
            m_samplesPerFrame = summary.samplesPerFrame;
            m_streamPosition = 0;
            m_nextIndexFrame = 0;
            m_carryCount = 0;
            m_carryRead = 0;
        } else {
            m_mp3->SetCorrupt(true, kNotPlayableMessage);
        }
    }
    if (!m_open)
        return false;
    if (!m_mp3->ArePropertiesKnown())
        return false;
    CBufferReader::PrepareBuffers();
    return true;
}

int CMp3BufferReader::DecodeOneFrame(float* left, float* right)
{
    const int k = m_samplesPerFrame;
    const uint32_t frame = m_nextIndexFrame++;
    if (!m_decoder->IsEndOfStream()) {
        const bool count = GetCountBadFrames();
        if (count)
            m_decoder->SetCountBadFrames(true);
        int written = m_decoder->DecodeFrame(left, right);
        if (count)
            m_decoder->SetCountBadFrames(false);
        ++m_decodedFrames;
        const bool mono = m_decoder->IsMonoOutput();
        if (written / (mono ? 1 : 2) == k) {
            if (mono)
                memcpy(right, left, sizeof(float) * size_t(k));
            return k;
        }
    } else if (frame < m_index->GetFrameCount()) {
        CheckFileCut(frame);
    }
    Zero(left, right, k);
    return k;
}

void CMp3BufferReader::CheckFileCut(uint32_t frame)
{
    const int64_t at = int64_t(frame) * m_samplesPerFrame;
    if (GetCutFrame() <= at)
        return;
    SongInfoLock().Lock();
    char* path = WStrToUTF8(m_mp3->GetPath());
    SongInfoLock().Unlock();
    struct stat info;
    // A file removed from its folder still plays whole from the open handle: only a shorter file counts.
    if (path && stat(path, &info) == 0 && int64_t(info.st_size) <= int64_t(m_index->GetFrameOffset(frame)))
        NoteFileCut(at, false);
    delete[] path;
}

int CMp3BufferReader::TakeFromCarry(float** left, float** right, int n)
{
    if (m_carryCount < 1 || n <= 0)
        return 0;
    int m = std::min(n, m_carryCount - m_carryRead);
    memcpy(*left, m_carryLeft + m_carryRead, sizeof(float) * size_t(m));
    memcpy(*right, m_carryRight + m_carryRead, sizeof(float) * size_t(m));
    *left += m;
    *right += m;
    m_carryRead += m;
    if (m_carryRead >= m_carryCount) {
        m_carryRead = 0;
        m_carryCount = 0;
    }
    return m;
}

bool CMp3BufferReader::ReadFrames(float* left, float* right, int n)
{
    const int k = m_samplesPerFrame;
    n -= TakeFromCarry(&left, &right, n);
    while (n >= k) {
        DecodeOneFrame(left, right);
        left += k;
        right += k;
        n -= k;
    }
    if (n > 0) {
        m_carryCount = DecodeOneFrame(m_carryLeft, m_carryRight);
        m_carryRead = 0;
        n -= TakeFromCarry(&left, &right, n);
    }
    return n == 0;
}

uint32_t CMp3BufferReader::PreRollFrames(uint32_t frame)
{
    if (m_mp3->GetLayer() != 3) {
        // The synthesis filter's memory spans less than two frames of layers I and II.
        return std::min<uint32_t>(frame, 2);
    }
    // The frame before the target must decode completely (its transform overlap and the synthesis
    // memory feed the target), and so must the one before it for the one-granule MPEG-2 frames: the
    // frames before those supply the main data they may take from the reservoir.
    uint32_t back = std::min<uint32_t>(frame, 2);
    int32_t reservoir = 0;
    uint32_t at = frame - back;
    while (at > 0 && back < kMaxPreRollFrames && reservoir < kReservoirBytes) {
        int32_t size = int32_t(m_index->GetFrameOffset(at) - m_index->GetFrameOffset(at - 1));
        reservoir += std::max(0, size - kFrameOverhead);
        --at;
        ++back;
    }
    return back;
}

void CMp3BufferReader::SeekTo(int64_t start)
{
    const int k = m_samplesPerFrame;
    const uint32_t frame = uint32_t(start / k);
    const uint32_t first = frame - PreRollFrames(frame);
    ++m_seeks;
    m_carryCount = 0;
    m_carryRead = 0;
    // A failed seek leaves the decoder where the index does not expect it; CheckSync notices.
    m_decoder->Seek(m_index->GetFrameOffset(first), first);
    m_nextIndexFrame = first;
    for (uint32_t f = first; f < frame; ++f)
        DecodeOneFrame(m_carryLeft, m_carryRight);
    m_carryCount = DecodeOneFrame(m_carryLeft, m_carryRight);
    m_carryRead = int(start - int64_t(frame) * k);
    m_streamPosition = start;
}

bool CMp3BufferReader::CheckSync()
{
    const int k = m_samplesPerFrame;
    const int64_t next = (m_streamPosition + m_carryCount - m_carryRead + k - 1) / k;
    if (next < int64_t(m_index->GetFrameCount()) &&
        int64_t(m_index->GetFrameOffset(uint32_t(next))) != m_decoder->GetFrameStart()) {
        m_decoder->Close();
        m_open = false;
        m_mp3->LoseSync(kLostSyncMessage);
        m_streamPosition = -1;
        m_carryCount = 0;
        m_carryRead = 0;
        return false;
    }
    return true;
}

int CMp3BufferReader::ReadSplit(float* left, float* right, int64_t start, int count)
{
    if (count <= 0 || !left || !right)
        return 0;
    if (!m_index || !m_mp3) {
        Zero(left, right, count);
        return 0;
    }
    if (!m_index->IsValid() || !m_mp3->ArePropertiesKnown() || !m_open) {
        Zero(left, right, count);
        // An unplayable file reads as silence; anything else is not ready yet.
        return m_openFailed && m_index->IsValid() && m_mp3->ArePropertiesKnown() ? count : 0;
    }
    const int64_t total = int64_t(m_index->GetFrameCount()) * m_samplesPerFrame;
    if (start < 0 || start >= total) {
        Zero(left, right, count);
        return 0;
    }
    // At the end of the stream only a carry still holding frames saves the seek (after a failed seek
    // the decoder stands at the end too).
    if (start != m_streamPosition || (m_decoder->IsEndOfStream() && m_carryCount == 0))
        SeekTo(start);
    if (!CheckSync()) {
        Zero(left, right, count);
        return 0;
    }
    if (ReadFrames(left, right, count))
        m_streamPosition += count;
    return count;
}
