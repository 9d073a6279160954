#pragma once
#include <string>
// CAiffInfo: the track record of an AIFF or AIFF-C file (".aif", ".aiff", ".aifc"). Reading the info
// walks the FORM's chunks once: the sample format from "COMM", the audio location from "SSND" and the
// library fields from the ID3v2 tag of the "ID3 " chunk. AIFF-C files are read when uncompressed:
// "NONE" and "twos" (big-endian) and "sowt" (little-endian).
//
// Every chunk body of odd length is followed by a pad byte; the walk steps over it. Damaged files
// never make the walk read outside the file: chunk sizes are clamped to the file's end, an "SSND"
// chunk cut short by the end of the file covers only the frames present, and a "COMM" without
// channels or more than 32, with a sample size outside 1..32 bits or a rate outside 1000..96000 Hz
// is not usable.
//
// Thread: ReadInfo, ReadTags and ReadStoredOverview run on whichever thread reads the song; they share
// the info's one handle and are kept from overlapping by the record's own file lock.

#include "foundation/lock.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <cstdint>
#include <cstdio>

class CAiffInfo : public CSongInfo {
public:
    CAiffInfo(int driveId, const char16_t* path, bool setDateAdded);
    ~CAiffInfo() override;

    // Returns: true for a visible path ending in ".aif", ".aiff" or ".aifc" in any case.
    static bool IsAiffFile(const char16_t* path);
    // The 10-byte IEEE 754 extended value (big-endian) as a double.
    static double ExtendedToDouble(const uint8_t bytes[10]);

    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    // A CAiffTagWriter.
    CTagWriter* CreateTagWriter() override;
    // Open and close the info's handle under the file lock (a read in progress finishes first).
    bool OpenFile() override;
    void CloseFile() override;
    bool SupportsID3() override { return true; }
    bool ReadTags() override;
    void ReadStoredOverview() override;

    // Values of the last read; 0 before it.
    bool IsAifc() const { return m_aifc; }
    bool IsLittleEndian() const { return m_littleEndian; }
    int GetChannels() const { return m_channels; }
    int GetSampleSize() const { return m_sampleSize; }
    int GetBytesPerFrame() const { return m_channels * ((m_sampleSize + 7) / 8); }
    // Frames the file holds (the smaller of "COMM"'s count and what "SSND" holds).
    int64_t GetFrames() const { return m_frames; }
    int64_t GetDataBytes() const { return m_frames * GetBytesPerFrame(); }
    int64_t GetDataOffset() const { return m_dataOffset; }
    double GetSampleRateHz() const { return m_sampleRate; }
    CID3TagFile* GetTagFile() { return &m_tagFile; }

private:
    // The handle itself. Pre: the file lock is held.
    bool OpenHandle();
    void CloseHandle();
    // Returns: the FORM size, or -1 when the stream does not start with a FORM AIFF/AIFC header.
    int64_t ReadFormHeader();
    // Returns: whether to go on.
    bool ReadChunk();
    void ReadCommon(int64_t size);
    // Finds the top-level chunk `id` after the FORM header. Returns: true with the stream at the
    // chunk's data and its size (clamped to the file) in `size`.
    bool FindChunk(int64_t formEnd, const char* id, int64_t* size);
    // Whether an ID3v2 tag lies at the stream's position inside `size` bytes; the stream stays.
    bool TagFits(int64_t size);
    // The text of a "NAME", "AUTH" or "ANNO" chunk (the first of each) of `size` bytes at the stream.
    void ReadTextChunk(int index, int64_t size);
    // Title, artist and comment from the text chunks where the tag gave none.
    void UseTextChunks();

    CCompactLock m_fileLock;
    CID3TagFile m_tagFile;
    FILE* m_file = nullptr;
    int64_t m_fileSize = 0;
    int64_t m_formEnd = 0;
    bool m_aifc = false;
    bool m_commonValid = false;
    bool m_soundSeen = false;
    bool m_tagSeen = false;
    bool m_littleEndian = false;
    int m_channels = 0;
    int m_sampleSize = 0;
    uint32_t m_commonFrames = 0;
    double m_sampleRate = 0;
    int64_t m_dataOffset = 0;
    int64_t m_soundBytes = 0;
    int64_t m_frames = 0;
    std::string m_chunkTexts[3];  // "NAME", "AUTH", "ANNO"
};

// Conversion of AIFF sample frames to float: signed 8-, 16-, 24- and 32-bit samples, big-endian or
// (`littleEndian`) little-endian. One value per frame for a mono file, the first two channels
// otherwise.
void ConvertAiffPcm(const uint8_t* bytes, int frames, int channels, int sampleSize, bool littleEndian, float* out);
