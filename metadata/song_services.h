#pragma once
// What the track record needs of the layers above it: the tag-writing queue and the library's
// drives and database. Those layers install their functions once at start-up, before any other
// thread runs; until then a missing service is skipped (no queued write, no drive). Messages go
// through the application message bus.
// Thread: any; the table is read-only after start-up.

#include <cstdint>

class CSongInfo;

// Kinds of queued tag writes.
enum SongTagWriteKind : int {
    kTagWriteAll = 0,
    kTagWriteGain = 1,
    kTagWriteOverview = 2,
    kTagWriteMarkers = 3,
    kTagWriteArt = 4,
};

struct CSongServices {
    // Queues a tag write of `kind` for `song`. Null while there is no tag-writing queue.
    void (*queueTagWrite)(CSongInfo* song, int kind) = nullptr;
    // The library's short id of the drive whose root holds `path` (0 = none).
    int (*driveIdForPath)(const char16_t* path) = nullptr;
    // A new copy (delete[]) of the root path of drive `driveId`, or null.
    char16_t* (*copyDriveRoot)(int driveId) = nullptr;
    // Rewrites the song's record in its drive's database.
    void (*updateSongRecord)(CSongInfo* song) = nullptr;
};

// Thread: main, at start-up (or in tests before their threads start).
void SetSongServices(const CSongServices& services);
const CSongServices& GetSongServices();
