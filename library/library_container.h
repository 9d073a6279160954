#pragma once
// CLibraryContainer: one source of songs that the library selector lists (the whole library, a
// crate, a smart crate, an audio CD, a list taken over from an iTunes library): its display name, its
// kind, the track table that shows it and the browse-panel state of that source.
// Thread: main.

#include "foundation/wide_string.h"

// The browse-panel state of a source; the library screens derive their own.
class CBrowseData {
public:
    virtual ~CBrowseData() = default;
};

class CLibraryContainer {
public:
    enum Kind : int {
        kLibraryList = 0,
        kCrate = 1,
        kSmartCrate = 2,
        kAudioCD = 3,
        // Taken over from an iTunes library: the whole library, a playlist, a smart playlist, the
        // "Party Shuffle" playlist and a folder of playlists.
        kiTunesLibrary = 4,
        kiTunesPlaylist = 5,
        kiTunesSmartPlaylist = 6,
        kiTunesPartyShuffle = 7,
        kiTunesFolder = 8,
        kUnset = 9,
    };

    CLibraryContainer() = default;
    virtual ~CLibraryContainer() { delete m_browseData; }
    CLibraryContainer(const CLibraryContainer&) = delete;
    CLibraryContainer& operator=(const CLibraryContainer&) = delete;

    void SetKind(int kind) { m_kind = kind; }
    int GetKind() const { return m_kind; }
    // The track table element; not owned.
    void SetElement(void* element) { m_element = element; }
    void* GetElement() const { return m_element; }
    void SetName(const CWideString& name) { m_name = name; }
    CWideString GetName() const { return m_name; }
    // The audio CD's id, for a CD source (set by the owner before it is read).
    void SetId(int id) { m_id = id; }
    int GetId() const { return m_id; }
    // Takes ownership; the data held before is deleted unless it is the same object.
    void SetBrowseData(CBrowseData* data)
    {
        if (data == m_browseData)
            return;
        delete m_browseData;
        m_browseData = data;
    }
    CBrowseData* GetBrowseData() const { return m_browseData; }

private:
    CWideString m_name;
    int m_kind = kUnset;
    void* m_element = nullptr;
    int m_id = 0;
    CBrowseData* m_browseData = nullptr;
};
