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
    return m_source.ReadInterleaved(out, start, count);
}

CSongReader* CWaveInfo::CreateBufferReader(void* blockCache, bool realTime)
{
    return new CWaveBufferReader(this, static_cast<CScratchDynBuffer*>(blockCache), realTime);
}
