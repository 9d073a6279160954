#pragma once
// CWaveInfo: the track record of a RIFF WAVE file. Reading the info walks the file's chunks once: the
// sample format from "fmt ", the audio location from "data", the library fields from the LIST/INFO
// items and the cue points and track colour from the legacy marker chunk "VLMK" (both only while no
// embedded ID3v2 tag came before them). The stored overview comes from the ID3v2 tag or the legacy
// overview chunk "VLOV".
//
// Damaged files never make the walk read outside the file: chunk sizes are clamped to the RIFF end
// and to the file's end, a "data" chunk cut short by the end of the file covers only the bytes present,
// and a format without channels, with a block smaller than its samples or with a sample rate outside
// 1000..96000 Hz gives no data record (the file then reports "Corrupt file: This wav contains no valid
// chunks" unless an earlier message was set).
//
// Thread: ReadInfo, ReadTags and ReadStoredOverview run on whichever thread reads the song; they share
// the info's one handle and are kept from overlapping by the record's own file lock. The data records
// a read rebuilds, and the handle (OpenFile, CloseFile from the tag writer's thread), are only reached
// under that lock. Nothing here is for the audio thread: it takes the lock.

#include "foundation/lock.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <cstdint>
#include <cstdio>

// One "data" chunk and the format that preceded it.
struct CWaveDataRecord {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    int64_t dataOffset = 0;
    int64_t dataSize = 0;
    CWaveDataRecord* next = nullptr;
};

class CWaveInfo : public CSongInfo {
public:
    CWaveInfo(int driveId, const char16_t* path, bool setDateAdded);
    ~CWaveInfo() override;

    // Returns: true for a visible path of more than 4 units ending in ".wav" in any case.
    static bool IsWaveFile(const char16_t* path);

    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    // A CWaveTagWriter.
    CTagWriter* CreateTagWriter() override;
    // Open and close the info's handle under the file lock (a read in progress finishes first).
    bool OpenFile() override;
    void CloseFile() override;
    bool SupportsID3() override { return true; }
    bool ReadTags() override;
    void ReadStoredOverview() override;

    // Copies the first data record (its `next` cleared) under the file lock. Returns: false without one.
    bool GetFirstDataRecord(CWaveDataRecord* record);
    // A copy of the first data record (an empty one without any).
    CWaveDataRecord FirstDataRecord();
    // Values of the first data record, 0 without one (each a GetFirstDataRecord).
    int GetBlockAlign();
    int GetBitsPerSample();
    int64_t GetDataOffset();
    int64_t GetDataSize();
    int GetChannels();
    // Where the "id3 " chunk's data starts and its size, from the last walk; -1 and 0 without one.
    int64_t GetId3ChunkOffset() const { return m_id3Offset; }
    int64_t GetId3ChunkSize() const { return m_id3Size; }
    // The ID3v2 reader and writer of the file's "id3 " chunk (the tag writer uses what the last read
    // found).
    CID3TagFile* GetTagFile() { return &m_tagFile; }

protected:
    // Reads the embedded ID3v2 tag of the "id3 " chunk (`size` bytes at the stream's position) into
    // the record. A tag that claims more bytes than its chunk holds is not read unless the chunk ends
    // the file. Returns: true when a
    // tag was read (a damaged one too: it marks the song corrupt and keeps what was read).
    virtual bool ReadEmbeddedTag(FILE* file, int64_t size);
    // Loads the stored overview from the embedded tag at the stream's position. Returns: true when the
    // tag has an overview frame.
    virtual bool ReadEmbeddedOverview(FILE* file, int64_t size);
    // Records the location of the embedded tag's chosen picture on the record.
    virtual void ReadEmbeddedPictures(FILE* file, int64_t size);

private:
    // The handle itself. Pre: the file lock is held.
    bool OpenHandle();
    void CloseHandle();
    void FreeRecords();
    // Returns: the RIFF size, or -1 when the stream does not start with a RIFF WAVE header.
    int64_t ReadRiffHeader();
    void WalkChunks();
    // Returns: whether to go on.
    bool ReadChunk(int depth);
    void ReadFormat(int64_t size);
    void ReadInfoText(uint32_t id, int64_t size);
    void ReadLegacyMarkers(int64_t size);
    // Finds chunk `id` from the current position (after the header), entering INFO lists; the tag chunk
    // also right after the RIFF end, as the chunk walk reads it. Returns: true with the stream at the
    // chunk's data and its size in `size`.
    bool FindChunk(int64_t riffEnd, uint32_t id, int64_t* size);
    // Reads up to `size` bytes into a new zero-terminated buffer (the last byte forced to 0, as the
    // chunk's text ends there). Returns: null when nothing could be read.
    char* ReadText(int64_t size);
    bool Seek(int64_t position);
    int64_t Tell();

    // Returns: whether an ID3v2 tag lies at the stream's position inside `size` bytes, or starts there
    // in a chunk that ends the file; the stream stays where it was.
    bool EmbeddedTagFits(FILE* file, int64_t size);

    CCompactLock m_fileLock;
    CID3TagFile m_tagFile;
    FILE* m_file = nullptr;
    int64_t m_fileSize = 0;
    int64_t m_riffEnd = 0;
    bool m_tagSeen = false;
    bool m_inInfoList = false;
    // Format values of the last "fmt " chunk; valid when m_formatUsable.
    CWaveDataRecord m_format;
    bool m_pendingFormat = false;
    bool m_formatUsable = false;
    CWaveDataRecord* m_records = nullptr;
    int64_t m_id3Offset = -1;
    int64_t m_id3Size = 0;
};

// The sample frames of a WAV file's first data record as float, on a stream of its own (the reader
// thread's). Frames past the data's end read as zeros.
// Thread: one at a time.
class CWaveSampleSource {
public:
    CWaveSampleSource() = default;
    ~CWaveSampleSource();
    CWaveSampleSource(const CWaveSampleSource&) = delete;
    CWaveSampleSource& operator=(const CWaveSampleSource&) = delete;

    // Opens the song's file with the format of its first data record, copied under the info's file
    // lock (so it may wait for a read of the info: the reader's owner opens it, never the audio
    // thread). Returns: false when the info has no data record or the file does not open.
    bool Open(CWaveInfo* info);
    void Close();
    bool IsOpen() const { return m_file != nullptr; }
    // Writes `count` frames from frame `start` into `out`: one value per frame for a mono file, two
    // (the file's first two channels) otherwise. The read buffer grows to the largest request and is
    // kept. Frames the file no longer holds (cut short since it was opened, or failing to read) are
    // silence. Returns: `count`, or 0 without a file.
    int ReadInterleaved(float* out, int64_t start, int count);
    // The first frame of the data the last read found missing from the file (-1: none), and whether
    // the file failed to read (rather than ending) there.
    int64_t GetMissingFrom() const { return m_missingFrom; }
    bool IsReadFailed() const { return m_readFailed; }
    int GetChannels() const { return m_channels; }

private:
    FILE* m_file = nullptr;
    CWaveInfo* m_info = nullptr;
    int m_channels = 0;
    int m_blockAlign = 0;
    int m_bits = 0;
    int64_t m_dataOffset = 0;
    int64_t m_dataFrames = 0;
    uint8_t* m_bytes = nullptr;
    size_t m_capacity = 0;
    int64_t m_missingFrom = -1;
    bool m_readFailed = false;
};

// Conversion of PCM sample frames to float: 8-bit unsigned, 16- and 24-bit signed little-endian.
// `channels` values of each frame of `blockAlign` bytes are taken, one (mono) or the first two.
// Other sample sizes give zeros.
void ConvertWavePcm(const uint8_t* bytes, int frames, int blockAlign, int bitsPerSample, int fileChannels, float* out);
