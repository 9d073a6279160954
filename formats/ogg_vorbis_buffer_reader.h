#pragma once
// COggVorbisBufferReader: the decode-ahead reader of an Ogg Vorbis file, with a libvorbisfile decoder
// state of its own. Contiguous reads go on from where the last one ended; only a read elsewhere
// seeks. A file that ends early or holds damaged data gives silence for the frames it cannot deliver
// and marks the song corrupt once, so that the block is not read again and again.
// Thread: the reader thread (or an analyser reading through it).

#include "deck/buffer_reader.h"

#include <cstdint>

class COggVorbisInfo;

class COggVorbisBufferReader : public CBufferReader {
public:
    COggVorbisBufferReader(COggVorbisInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~COggVorbisBufferReader() override;
    // Opens the song's file for decoding (the constructor does). Returns: false when it cannot be
    // opened, is not Ogg Vorbis or cannot seek; reads then deliver nothing.
    bool Open();
    // Closes the decoder (the destructor does). Call while the reader's thread is stopped.
    void Close();

    // Writes `count` frames into `left` and (stereo) `right`. Returns: `count`, or 0 when the file
    // could not be opened or the position cannot be reached (both arrays zeroed).
    int ReadSplit(float* left, float* right, int64_t start, int count) override;
    // Seeks made so far (for the tests).
    int GetSeekCount() const { return m_seeks; }

private:
    struct Decoder;
    Decoder* m_decoder = nullptr;
    COggVorbisInfo* m_ogg;
    int64_t m_position = -1;
    int m_seeks = 0;
    bool m_reportedDamage = false;
};
