#pragma once
// CQtInfo: the track record of an MP4/M4A/AAC file (Apple Lossless too). The audio's properties come
// from the FFmpeg decoder (platform::MovieAudio); the descriptive items ("©nam", "©ART", "gnre",
// "tmpo", "trkn" ...) and the program's own data (cue points, loops, beat grid, overview, gains) from
// the file's atoms through its QTVDR::CQtMetaDataManager. Edits of the text fields go to the manager,
// which writes them with the next tag write.
//
// A file whose atoms cannot be read keeps its data in the per-track XML sidecar instead
// (UsesMetadataSidecar), and a file without decodable audio is marked unsupported. A bare AAC stream
// (no MP4 container) plays and keeps its data in the sidecar; a damaged MP4 is marked corrupt.
//
// Thread: ReadInfo and the field setters on whichever thread reads or edits the song; the manager is
// shared with the tag-writing thread under the manager's lock.

#include "formats/mp4_metadata_manager.h"
#include "metadata/song_info.h"

#include <atomic>
#include <memory>
#include <string>

class CQtInfo : public CSongInfo {
public:
    CQtInfo(int driveId, const char16_t* path, bool setDateAdded);
    ~CQtInfo() override;

    // Returns: true for a visible path of at least 5 units ending in ".m4a" or ".aac" (any case), or,
    // with `includeVideo`, in a movie extension (IsVideoFile); with `report` a video is refused while
    // video support is off, and every file when the decoder is not there (the status bar says so).
    static bool IsQuickTimeFile(const char16_t* path, bool report, bool includeVideo);
    // ".dv", ".mov", ".avi", ".flv", ".mp4", ".mpg", ".m4v", ".swf", ".qtz", ".3gp", ".mpeg".
    static bool IsVideoFile(const char16_t* path);

    void ReadInfo() override;
    CSongReader* CreateBufferReader(void* blockCache, bool realTime) override;
    CTagWriter* CreateTagWriter() override;
    bool OpenFile() override;
    void CloseFile() override;
    void ReadStoredOverview() override;
    void SetPath(char16_t* path) override;
    // The field setters also hand title, artist, album, genre, comment, grouping, composer and year
    // to the file's items.
    void SetTextField(char16_t* text, int id) override;
    // The file's atoms could not be read, or the XML sidecar holds the song's data.
    bool UsesMetadataSidecar() override;
    // The library data of the song this file replaces (relocated or migrated); when that song kept
    // its data in sidecars and this file is no MP4 the program can write into, the sidecars are read
    // into this song, a full tag write is queued and the sidecars follow the file to its new place.
    void CopyFromLibraryEntry(CSongInfo* entry) override;

    // The manager when it sees an MP4 file, else null.
    QTVDR::CQtMetaDataManager* GetMetadataManager();
    // A tag writer rewrote the file: the next artwork query parses it again.
    void SetRewritten() { m_rewritten = true; }
    // The file offset and size of the cover picture. Returns: false without one.
    bool GetArtworkOffsets(int64_t* offset, uint64_t* size);
    std::string GetUtf8Path();
    // The decode failed: the song is marked unsupported (a reader calls this).
    void OnDecodeFailure();

    // The program's data items of the file, each applied to the song when present. Each returns:
    // false when the file holds no such item or it is malformed (the song is then unchanged).
    bool ReadAnalysisItem();
    bool ReadRelativeVolumeItem();
    bool ReadMarkersItem();
    bool ReadMarkers2Item();
    bool ReadBeatGridItem();
    bool ReadAutotagsItem();
    bool ReadVideoAssociationItem();
    bool ReadOverviewItem();
    // Hands a text field's new value to the file's item of metadata `kind` (genre kinds through the
    // genre item; an empty text removes the item); the next tag write puts it into the file. Nothing
    // while the song's items are being read, for a corrupt song or an unparsed file.
    void UpdateMetadataItem(const char16_t* text, int kind);

private:
    // Parses the atoms. Returns: false (song marked corrupt) when they cannot be read.
    bool ReadFileMetadata();
    // Title, artist ... from the items; takes the manager's lock itself, and sets the fields after it.
    void ReadItems();
    // The program's data from its sub-atoms.
    void ReadProgramItems();
    bool ReadSubAtom(const char* type, std::vector<uint8_t>& out);
    // The file has a tempo item with a BPM above 0; takes the manager's lock itself.
    bool HasTempoItem();

    std::unique_ptr<QTVDR::CQtMetaDataManager> m_manager;
    std::atomic<bool> m_itemsReadable{false};
    std::atomic<bool> m_sidecarRead{false};
    std::atomic<bool> m_rewritten{false};
    std::atomic<bool> m_openedForInfo{false};
    // The decoder found audio in the file. A file that is no MP4 (a bare AAC stream, as most .aac
    // files are) then plays without atoms to read, and its data lives in the XML sidecar.
    std::atomic<bool> m_decoderPlays{false};
    bool m_fileOpen = false;
    // Set while ReadInfo fills the fields from the file, so that nothing goes back to the manager.
    std::atomic<bool> m_readingItems{false};
};
