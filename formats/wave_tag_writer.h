#pragma once
// CWaveTagWriter: writes a WAV song's tags as an ID3v2 tag in an "id3 " chunk that ends the RIFF
// file. When the file already ends with that chunk (or ends with the RIFF data and has none) and holds
// no legacy items, the tag is written in place at the end of the file. Otherwise the file is rebuilt
// through a temporary file in bounded steps: every chunk is copied except the old "id3 " chunk, the
// legacy INFO items and the legacy "VLMK" and "VLOV" chunks, and a fresh "id3 " chunk is appended;
// the temporary file then takes the song file's place in one exchange.
//
// Legacy items: the INFO sub-chunks INAM, IART, IPRD, IGNR, ICMT, ISBJ, ISRC, ITCH, IDIM and IDPI and
// the chunks VLMK and VLOV (VLOV is kept when the song has no overview to carry instead).
// A file whose size differs from RIFF size + 8 (bytes after the RIFF data, an "id3 " chunk placed
// after the RIFF end included) is neither updated nor rebuilt.
// Thread: the tag-writing queue's.

#include "metadata/tag_writer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CID3TagFile;
class CWaveInfo;

class CWaveTagWriter : public CTagWriter {
public:
    enum State : int { kStart = 0, kCopying, kWritten, kReplace, kFinished, kFailed };

    explicit CWaveTagWriter(CWaveInfo* song);
    ~CWaveTagWriter() override;

    void RewriteStep() override;
    bool WriteInPlace() override;
    bool WriteGain() override;
    bool WriteOverview() override;
    bool WriteMarkers() override;
    void Close() override;
    int GetState() const { return m_state; }

    // Reads the chunk header at `*position` of `file` (after the pad byte an odd position stands on),
    // advancing `*position` past it. A "LIST" also yields its list type into `listType` and `*size`
    // then counts the items only; other chunks clear `listType`.
    // Returns: false at `limit`; also false, marking the song corrupt ("incomplete"), when the header or
    // the chunk's data runs past `limit`.
    bool ReadChunkHeader(FILE* file, char id[4], uint32_t* size, int64_t* position, int64_t limit, char listType[4]);

    // Sets the RIFF size of `file` to its length - 8, padding an odd length with a zero byte first;
    // the position is kept. Returns: false when a write failed.
    static bool FixRiffSize(FILE* file);

private:
    // The in-place update at the end of the file. Returns: false when it is not possible (nothing
    // was changed) or a write failed.
    bool UpdateInPlace();
    // Cuts off a tag chunk after the RIFF data that runs past the end of the file (an append that was
    // killed before it ended). Returns: false when that was needed and failed.
    bool CutUnfinishedAppend();
    // Whether the file holds program items of old versions ("VLMK", "VLOV", INFO items outside a list)
    // or an INFO list that differs from what the song's texts make of it (or overruns): the file is
    // then rebuilt, never updated in place.
    bool HasLegacyItems(FILE* file, int64_t riffEnd);
    // The song's year (UTF-8), empty without one.
    std::string SongYear();
    // The items of an INFO list (its body after the type) as the song's texts make them: the title,
    // artist, album, genre and comment items ("INAM", "IART", "IPRD", "IGNR", "ICMT") hold the song's
    // texts (added when missing, dropped when the song has none), as do the grouping, label and remixer
    // items where they stand; the date ("ICRD") follows the song's year; the old versions' BPM and gain
    // items go; every other item stays as it was. Programs that read a non-empty INFO list alone
    // (ffmpeg) then show what the tag holds.
    std::vector<uint8_t> RebuildInfoItems(const std::vector<uint8_t>& body);
    // The body (after the type) of the first INFO list through `body`. Returns: false without one, or
    // when it cannot be read or overruns.
    bool ReadInfoList(FILE* file, int64_t riffEnd, std::vector<uint8_t>* body, bool* found);
    // Finds the top-level chunk `id` from after the RIFF header, below `riffEnd` and the file's end.
    // Returns: its data offset, or -1 (also when a damaged chunk ends the walk).
    int64_t FindChunk(FILE* file, int64_t riffEnd, const char* id, uint32_t* size);
    // The data offset and size of a whole "id3 " chunk that begins where the RIFF data ends and ends the
    // file (a pad byte allowed). Returns: -1 when there is none.
    static int64_t TrailingTagChunk(FILE* file, int64_t riffEnd, int64_t fileSize, uint32_t* chunkSize);
    // One step of the rebuild's copy. Returns: false when nothing remains.
    bool CopyStep();
    bool CopyInfoList(uint32_t size);
    // The partial in-place writes at the "id3 " chunk of the reopened file.
    template <typename Action>
    bool AtTagChunk(Action action);
    CID3TagFile* TagFile();
    void FailWrite();
    // Chunks start on even offsets: a chunk whose source left out its pad byte gets one in the new
    // file before the next chunk. Returns: false on a write error.
    bool AlignTarget();

    CWaveInfo* m_wave;
    int m_state = kStart;
    bool m_noTemporary = true;
    bool m_damaged = false;  // a chunk walk met a chunk that runs past its limit
    int64_t m_riffSize = 0;
    // The data of a whole tag chunk that follows the RIFF data and ends the file (another program's
    // append), else -1: the rewrite takes its tag and puts the new chunk inside the RIFF data.
    int64_t m_trailingTag = -1;
    int64_t m_fileSize = 0;
    int64_t m_bytesLeft = 0;
    int64_t m_chunkLeft = 0;
    int64_t m_bytesWritten = 0;
    std::vector<uint8_t> m_buffer;
};
