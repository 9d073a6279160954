#pragma once
// CWaveBufferReader: the decode-ahead reader of a WAV file: PCM frames converted to float on a file
// handle of its own.
// Thread: the reader thread.

#include "deck/buffer_reader.h"
#include "formats/wave_info.h"

class CWaveBufferReader : public CBufferReader {
public:
    CWaveBufferReader(CWaveInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~CWaveBufferReader() override;

    int ReadInterleaved(float* out, int64_t start, int count) override;

private:
    CWaveSampleSource m_source;
};
