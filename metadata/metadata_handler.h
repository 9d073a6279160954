#pragma once
// CMetadataHandler: the per-song sidecar files kept for files whose own tags the program does not
// write: an XML document (root "VDRMetadata") with the library fields, gain, label colour, waiting
// album art, cue points and loops, and an ".ovb" file with the waveform overview (bytes 1, 5, then
// 240 columns of 16 bytes). Files are replaced in one step: written beside the old one, synced, renamed.
// Thread: one thread at a time per song.

class CSongInfo;

class CMetadataHandler {
public:
    // Reads the XML sidecar at `path` (UTF-8) into the song; nothing happens when it does not load.
    // Returns: true when it loaded.
    static bool ReadMetadata(const char* path, CSongInfo* song);
    // Updates (or creates) the XML sidecar: elements the program does not know stay as they are.
    // Returns: false when the file could not be written.
    static bool WriteMetadata(const char* path, CSongInfo* song);
    // Loads the overview sidecar into the song's overview (with `create`, one is made first and the
    // song keeps that reference, as RetainOverview gives it). The
    // song's overview-complete flag is set to the result. Returns: whether the overview is complete.
    static bool ReadOverview(const char* path, CSongInfo* song, bool create);
    // Returns: false without an overview, when a column is missing or the file could not be written.
    static bool WriteOverview(const char* path, CSongInfo* song);
};
