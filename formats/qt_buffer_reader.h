#pragma once
// CQtBufferReader: the decode-ahead reader of an MP4/M4A/AAC song: planar float frames straight from
// the FFmpeg decoder (platform::MovieAudio) of its own, opened for the reader's lifetime. A read that
// continues the previous one does not seek. A read that delivers fewer frames than asked reports
// that (the rest is zero), and a decode that fails marks the song unsupported, so that analysers
// never store silence as the song's overview, tempo or gain. A damaged frame plays as silence; while
// the base's bad-frame count is on (the overview filler's reads), a run of them marks the song
// damaged, as for MP3 frames. A file cut short since it was opened
// is the song's cut (the deck stops there), not an unsupported song.
// Thread: the reader thread (and the thread that creates and destroys it).

#include "deck/buffer_reader.h"
#include "platform/movie_audio.h"

#include <string>

class CQtInfo;

class CQtBufferReader : public CBufferReader {
public:
    CQtBufferReader(CQtInfo* song, CScratchDynBuffer* cache, bool realTime);
    ~CQtBufferReader() override;
    // Opens the song's audio for decoding (the constructor does). Returns: false when the file holds
    // no audio that can be decoded; reads then deliver silence.
    bool Open();
    // Closes the decoder (the destructor does). Call while the reader's thread is stopped.
    void Close();

    int ReadSplit(float* left, float* right, int64_t start, int count) override;
    bool IsOpen() const { return m_open; }

private:
    // Whether the file is now smaller than when it was opened.
    bool IsFileShorter() const;

    platform::MovieAudio m_audio;
    CQtInfo* m_info;
    bool m_open = false;
    // The song was marked for a run of damaged frames (once per reader).
    bool m_reportedDamage = false;
    // The file as it was opened (the reader thread checks it for a cut).
    std::string m_openedPath;
    int64_t m_openedSize = -1;
};
