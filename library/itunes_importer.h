#pragma once
// The iTunes library import: the iTunes library XML (a property list) read as a stream, every track
// whose file exists becomes a song flagged as coming from iTunes, and every visible playlist becomes a
// song list and a library container, nested as in iTunes. Reading runs on a worker thread; the merge
// into the song database runs on the main thread.
//
// What the file may say is checked: a track's "Location" must be a file URL (no host, or "localhost"),
// strictly percent-decoded to valid UTF-8 without NUL, naming a regular file; numbers are 64-bit;
// elements nested deeper than a plist needs end the reading.
// Thread: ReadLibrary on the import thread; MergeIntoLibrary, BuildPlaylists and Clear on the main
// thread; the caller serialises them (the import task's lock).

#include "library/library_container.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CArraySongList;
namespace platform {
class XmlPullReader;
}
class CDatabaseManager;
class CSongInfo;

class CiTunesImporter {
public:
    struct Track {
        CSongInfo* song = nullptr;  // one reference; flagged from iTunes
        int64_t trackId = 0;
    };
    struct Playlist {
        int kind = CLibraryContainer::kUnset;
        std::u16string name;
        std::u16string persistentId;
        std::u16string parentPersistentId;
        std::vector<int64_t> trackIds;
        CArraySongList* list = nullptr;  // owned once built
        int depth = 0;
    };

    explicit CiTunesImporter(CDatabaseManager* database);
    virtual ~CiTunesImporter();
    CiTunesImporter(const CiTunesImporter&) = delete;
    CiTunesImporter& operator=(const CiTunesImporter&) = delete;

    // Reads the library at `path` ("~" stands for the home folder). Refused while containers exist
    // (Clear first). Returns: true when the file parsed; `error` says why not, and `found` whether
    // there is a file at the path at all.
    bool Import(const std::string& path, std::string* error = nullptr, bool* found = nullptr);
    // The same for a document in memory (tests and the fuzzer).
    bool ImportDocument(const char* bytes, size_t size, std::string* error = nullptr);
    // Merges the tracks into the song database (a track already there updates the stored song when it
    // is newer), drops earlier iTunes songs that left the iTunes library, then builds the playlists.
    void MergeIntoLibrary();
    // One song list and one library container per playlist, nested and ordered as in iTunes.
    void BuildPlaylists();
    // Forgets everything read and built.
    void Clear();

    // The default location: the "iTunes_Library_Path" preference, else
    // "~/Music/iTunes/iTunes Music Library.xml".
    static std::string GetLibraryLocation();
    // A file URL's path ("file:///a%20b" -> "/a b"). Returns: false for other schemes, other hosts,
    // bad escapes, NUL, invalid UTF-8 or a relative path.
    static bool FileURLToPath(const std::string& url, std::string* path);
    // "mm:ss.hh" of a length in milliseconds, rounded to hundredths of a second.
    static std::u16string LengthText(int64_t milliseconds);

    const std::vector<Track>& GetTracks() const { return m_tracks; }
    const std::vector<Playlist>& GetPlaylists() const { return m_playlists; }
    const std::vector<std::unique_ptr<CLibraryContainer>>& GetContainers() const { return m_containers; }
    bool IsMerged() const { return m_merged; }
    // The song list of a playlist, by its name (the first of that name); null when none was built.
    CArraySongList* FindList(const std::u16string& name) const;

protected:
    // The song record for one track's file, chosen by the iTunes kind and then the file name; null
    // when no format takes it. Tests replace it.
    virtual CSongInfo* MakeSong(const std::u16string& path, const std::string& kind, bool* video);

private:
    class Reader;
    friend class Reader;

    void AddTrack(Track track, const std::u16string& persistentId);
    bool Read(platform::XmlPullReader& xml, std::string* error);

    CDatabaseManager* m_database;
    std::vector<Track> m_tracks;
    std::unordered_map<int64_t, size_t> m_byTrackId;
    std::unordered_map<std::u16string, size_t> m_byPersistentId;
    std::unordered_map<std::u16string, size_t> m_byPath;
    std::vector<Playlist> m_playlists;  // the whole library first
    std::vector<std::unique_ptr<CLibraryContainer>> m_containers;
    bool m_merged = false;
};
