/*
 * Serves float frames of an AIFF file from decoded blocks, reading through a handle separate from
 * the one the song info uses. Requests by 64-bit position are first fitted to the song's range,
 * then passed to the cached reader, which gets its blocks from DecodeBlock. A block that comes up
 * short leaves a mark, and the read that reaches it reports the cut.
 */
#include "formats/aiff_buffer_reader.h"

#include "foundation/wstr.h"

#include <algorithm>
#include <climits>

CAiffBufferReader::CAiffBufferReader(CAiffInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime), CCachedBufferReader(song->GetChannels() > 1 ? 2 : 1), m_aiff(song),
      m_channels(song->GetChannels()), m_sampleSize(song->GetSampleSize()), m_bytesPerFrame(song->GetBytesPerFrame()),
      m_littleEndian(song->IsLittleEndian()), m_dataOffset(song->GetDataOffset()), m_frames(song->GetFrames())
{
    // Without usable frames no file is opened, and 64-bit reads then return 0.
    if (m_bytesPerFrame <= 0 || m_frames <= 0)
        return;
    m_file = WFOpen(song->GetPath(), u"rb");
    if (m_file) {
        song->BeginFileAccess();
        m_bytes.resize(size_t(kBlockFrames) * size_t(m_bytesPerFrame));
    }
}

CAiffBufferReader::~CAiffBufferReader()
{
    // The thread reads through the handle: it ends first.
    StopThread();
    if (m_file) {
        fclose(m_file);
        m_aiff->EndFileAccess();
    }
}

int CAiffBufferReader::ReadInterleaved(float* out, int64_t start, int count)
{
    if (!m_file || count <= 0)
        return 0;
    int used = m_channels > 1 ? 2 : 1;
    // A start of -100 with count 256 writes 100 silent frames, then reads 156 from frame 0.
    if (start < 0) {
        // Frames before the song are silence.
        int before = int(std::min<int64_t>(-start, count));
        std::fill(out, out + size_t(before) * used, 0.0f);
        return before + (before < count ? ReadInterleaved(out + size_t(before) * used, 0, count - before) : 0);
    }
    // The cached reader takes int positions, so a range that would not fit is answered with
    // silence.
    if (start >= INT_MAX - count) {
        std::fill(out, out + size_t(count) * used, 0.0f);
        return count;
    }
    const int got = CCachedBufferReader::ReadInterleaved(out, int(start), count);
    // The decoded block keeps what the file no longer held when it was decoded.
    if (m_blockMissingFrom < start + count)
        NoteFileCut(std::max(start, m_blockMissingFrom), m_blockReadFailed);
    return got;
}

int CAiffBufferReader::ReadInterleaved(float* output, int first, int count)
{
    // Negative starts and cut files are not handled on this path.
    return CCachedBufferReader::ReadInterleaved(output, first, count);
}

// count must not exceed kBlockFrames, the size m_bytes was allocated for.
bool CAiffBufferReader::DecodeBlock(float* output, int first, int count)
{
    if (!m_file || first < 0 || count < 1)
        return false;
    m_blockMissingFrom = INT64_MAX;
    m_blockReadFailed = false;
    int64_t available = std::clamp<int64_t>(m_frames - first, 0, count);
    if (available == 0)
        return true;
    size_t got = 0;
    const size_t need = size_t(available) * size_t(m_bytesPerFrame);
    const bool placed = fseeko(m_file, m_dataOffset + int64_t(first) * m_bytesPerFrame, SEEK_SET) == 0;
    if (placed)
        got = fread(m_bytes.data(), 1, need, m_file);
    // A frame read only in part is dropped: 4098 bytes at 4 bytes per frame give 1024 frames.
    const int frames = int(got / size_t(m_bytesPerFrame));
    ConvertAiffPcm(m_bytes.data(), frames, m_channels, m_sampleSize, m_littleEndian, output);
    if (got < need) {
        // The data the file had when it was opened is no longer all there: the rest stays silence.
        m_blockMissingFrom = int64_t(first) + frames;
        m_blockReadFailed = !placed || ferror(m_file) != 0;
        // The error state is cleared after it was recorded, so it is not taken for a failure of
        // the next block.
        clearerr(m_file);
    }
    return true;
}

CSongReader* CAiffInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    return new CAiffBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}
