/*
 * Answers the buffer reader's requests from a CWaveSampleSource that is opened with the reader and
 * closed after its thread has stopped.
 */
#include "formats/wave_buffer_reader.h"

CWaveBufferReader::CWaveBufferReader(CWaveInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CBufferReader(song, cache, realTime)
{
    m_source.Open(song);
}

CWaveBufferReader::~CWaveBufferReader()
{
    // The thread reads through the source: it ends first.
    StopThread();
    m_source.Close();
}

int CWaveBufferReader::ReadInterleaved(float* out, int64_t start, int count)
{
    const int got = m_source.ReadInterleaved(out, start, count);
    // A value of -1 means this read found all its data; otherwise it is the first missing frame.
    if (m_source.GetMissingFrom() >= 0)
        NoteFileCut(m_source.GetMissingFrom(), m_source.IsReadFailed());
    return got;
}

CSongReader* CWaveInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    return new CWaveBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}
