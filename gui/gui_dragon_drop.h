#pragma once
// The drag payload of the GUI toolkit: what a drag carries from where it started to the widget it is
// dropped on. Kinds: 0 tracks, 2 files dropped from outside the program (DragonDropFile entries:
// 0 audio file, 1 folder, 2 M3U playlist, 3 picture), 3 crate-tree rows, 5 table rows, 6 none.
// Tracks travel as song records (a reference is held while they are in the payload) with the decoder
// of the deck they came from, if any; no pointer ever leaves the process.
// Thread: main thread only.

#include "foundation/wide_string.h"

#include <vector>

class CSongInfo;
class CTurntableDecoder;

class DragonDropFile {
public:
    enum Kind { kAudioFile = 0, kFolder = 1, kPlaylist = 2, kImage = 3 };
    DragonDropFile(int k, const CWideString& p) : kind(k), path(p) {}
    virtual ~DragonDropFile() = default;

    int kind;
    CWideString path;
};

class CGUIDragonDrop {
public:
    enum Kind { kTracks = 0, kFiles = 2, kCrates = 3, kTableRows = 5, kNone = 6 };

    explicit CGUIDragonDrop(int kind) : m_kind(kind) {}
    // Deletes the file entries and releases the songs.
    ~CGUIDragonDrop();
    CGUIDragonDrop(const CGUIDragonDrop&) = delete;
    CGUIDragonDrop& operator=(const CGUIDragonDrop&) = delete;

    int GetKind() const { return m_kind; }
    // Takes the entry.
    void Add(DragonDropFile* file) { m_files.push_back(file); }
    const std::vector<DragonDropFile*>& GetFiles() const { return m_files; }
    // Holds a reference to `song` until the payload goes; `source` is the deck it was dragged from.
    void AddSong(CSongInfo* song, CTurntableDecoder* source);
    const std::vector<CSongInfo*>& GetSongs() const { return m_songs; }
    CTurntableDecoder* GetSourceDecoder() const { return m_source; }

private:
    int m_kind;
    std::vector<DragonDropFile*> m_files;
    std::vector<CSongInfo*> m_songs;
    CTurntableDecoder* m_source = nullptr;
};
