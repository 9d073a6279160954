#pragma once
// The kinds of tag writes a song queues through the metadata hooks (metadata_hooks.h).

// Kinds of queued tag writes.
enum SongTagWriteKind : int {
    kTagWriteAll = 0,
    kTagWriteGain = 1,
    kTagWriteOverview = 2,
    kTagWriteMarkers = 3,
    kTagWriteArt = 4,
};
