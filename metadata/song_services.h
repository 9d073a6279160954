#pragma once
// What the track record needs of the layers above it: the application message bus, the tag-writing
// queue and the library's drives. Those layers install their functions once at start-up, before any
// other thread runs; until then a missing service is skipped (no message, no queued write, no drive).
// Thread: any; the table is read-only after start-up.

#include <cstdint>

class CSongInfo;

// The application message ids the track record uses, as numbered on the bus.
namespace song_messages {
constexpr int kSongMarkerChanged = 2;
constexpr int kBeatGridModeToggled = 30;
constexpr int kUpdateVisiblePlaylists = 109;
constexpr int kReadXMLMetadata = 1225;
} // namespace song_messages

// Kinds of queued tag writes.
enum SongTagWriteKind : int {
    kTagWriteAll = 0,
    kTagWriteGain = 1,
    kTagWriteOverview = 2,
    kTagWriteMarkers = 3,
    kTagWriteArt = 4,
};

struct CSongServices {
    // Delivers a message at once on the calling thread. Returns: true when a receiver handled it.
    bool (*sendMessage)(int message, intptr_t value, void* sender) = nullptr;
    // Queues a message for the main thread.
    void (*postMessage)(int message, intptr_t value, void* sender) = nullptr;
    // Queues a tag write of `kind` for `song`. Null while there is no tag-writing queue.
    void (*queueTagWrite)(CSongInfo* song, int kind) = nullptr;
    // The library's short id of the drive whose root holds `path` (0 = none).
    int (*driveIdForPath)(const char16_t* path) = nullptr;
    // A new copy (delete[]) of the root path of drive `driveId`, or null.
    char16_t* (*copyDriveRoot)(int driveId) = nullptr;
    // Rewrites the song's record in its drive's database.
    void (*updateSongRecord)(CSongInfo* song) = nullptr;
    // Not loaded on a deck or the sample player and not waiting in the tag-writing queue.
    bool (*isSongFree)(CSongInfo* song) = nullptr;
};

// Thread: main, at start-up (or in tests before their threads start).
void SetSongServices(const CSongServices& services);
const CSongServices& GetSongServices();

// The millisecond tick (wraps at 2,000,000,000) that versions are stamped with.
int32_t SongMillisecondTick();
