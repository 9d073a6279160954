#pragma once
// The song types: one record per audio format the program reads, each with the static test that
// accepts a path for it and the constructor of its track record. The library creates every song
// from a file through the first type, in probe order, that accepts the path; each format adds
// itself to RegisterFormatSongTypes, so a new format needs no change in the library.
// Thread: registered once before other threads use the registry; read from any thread after.

#include <vector>

class CSongInfo;

struct CSongProbe {
    // Show the format's own notice when it cannot open the kind of file (an import asks).
    bool report = false;
    // M4A and AAC files may be added (the library's setting).
    bool m4aAllowed = true;
    bool videoAllowed = true;
};

struct CSongType {
    const char* name;
    // Lower first; the order in which the types are asked.
    int probeOrder;
    bool (*accepts)(const char16_t* path, const CSongProbe& probe);
    // A new record (reference count 0) for `path` (copied), read from the file when the type says so.
    CSongInfo* (*create)(int driveId, const char16_t* path);
};

class CSongTypeRegistry {
public:
    // A type of the same name replaces the one registered before.
    void Register(const CSongType& type);
    void Clear() { m_types.clear(); }
    // Returns: the first type, in probe order, that accepts `path`, or null.
    const CSongType* Find(const char16_t* path, const CSongProbe& probe) const;
    int GetCount() const { return int(m_types.size()); }

private:
    std::vector<CSongType> m_types;
};

// Registers every format this build reads, in probe order: MP3 (10), WAV (20), Ogg Vorbis (30),
// AIFF (40) and QuickTime/MP4 (50).
void RegisterFormatSongTypes(CSongTypeRegistry* registry);
