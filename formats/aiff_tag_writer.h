#pragma once
// CAiffTagWriter: writes an AIFF song's tags as an ID3v2 tag in the file's "ID3 " chunk. The cheap
// writes (the whole tag, the gain, the overview, the markers) change the existing chunk in place and
// only when the new bytes fit into it, so the file's chunk and FORM sizes never change in place.
// Otherwise the file is rebuilt through a temporary file in bounded steps: every chunk of the FORM is
// copied in order (with its pad byte) except the old "ID3 " chunk, a fresh "ID3 " chunk carrying over
// what the old tag keeps is appended, and the temporary file then takes the song file's place in one
// exchange. An error leaves the song's file as it was. The text chunks "NAME", "AUTH" and "ANNO", which
// other programs read beside the tag, are rewritten with the song's title, artist and comment (a file
// whose text chunks differ from them is never written in place).
// Thread: the tag-writing queue's.

#include "metadata/tag_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CAiffInfo;
class CID3TagFile;

class CAiffTagWriter : public CTagWriter {
public:
    enum State : int { kHeader = 0, kCopying, kTag, kReplace, kFinished };

    explicit CAiffTagWriter(CAiffInfo* song);
    ~CAiffTagWriter() override;

    void RewriteStep() override;
    bool WriteInPlace() override;
    bool WriteGain() override;
    bool WriteOverview() override;
    bool WriteMarkers() override;
    void Close() override;
    int GetState() const { return m_state; }

    // Finds the first top-level "ID3 " chunk of the FORM file. Returns: the offset of its data (the
    // stream is left there) and its size in `size`, or -1 (also for a file that is not FORM AIFF/AIFC).
    static int64_t FindId3Chunk(FILE* file, uint32_t* size);

private:
    // The song's title, artist and comment (UTF-8), in the order of the text chunks.
    void ReadSongTexts();
    // Whether a text chunk of the file differs from the song's text, or stands twice.
    bool TextChunksDiffer(FILE* file);
    // Copies one chunk header or up to one copy block. Returns: false when the FORM is copied.
    bool CopyStep();
    bool WriteTagChunk();
    template <typename Action>
    bool AtTagChunk(Action action);
    CID3TagFile* TagFile();
    void Fail() { m_error = true; }

    CAiffInfo* m_aiff;
    int m_state = kHeader;
    bool m_noTemporary = true;
    int64_t m_formEnd = 0;
    int64_t m_position = 0;
    int64_t m_chunkLeft = 0;
    int64_t m_oldTag = -1;
    std::vector<uint8_t> m_buffer;
    std::string m_texts[3];
    bool m_textWritten[3] = {};
};
