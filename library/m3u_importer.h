#pragma once
// Playlist files in the M3U form (".m3u", and ".m3u8" for UTF-8 text): every line that is not a
// comment ("#", which covers "#EXTM3U" and "#EXTINF") names one file, absolute when it starts with
// "/", otherwise relative to the playlist's folder; a backslash counts as "/". The importer finds or
// makes the song of each line that names an existing regular file, marks it a library member and
// adds it to the target crate.
//
// Decoding: a ".m3u8" line is read as UTF-8 first and as Windows Latin-1 (code page 1252) when that
// names no file; an ".m3u" line the other way round. A byte-order mark at the start is left out.
// A line names only a regular file (never a folder, FIFO or device, nor anything under /proc, /sys or
// /dev); lines are read in pieces of at most 2047 bytes.
// Thread: any; the crate is locked while a song is added.

class CSongList;

// True for a path longer than 4 units ending in ".m3u", or longer than 5 ending in ".m3u8" (case
// ignored).
bool IsM3UFile(const char16_t* path);

class CM3UImporter {
public:
    // Takes over `playlistPath` (new[]). Returns: false when the file cannot be opened for reading or
    // is no regular file.
    bool Import(char16_t* playlistPath, CSongList* crate);
    // One line, decoded, changed in place (line ends removed, backslashes made "/"). Returns: true when
    // it names an existing regular file (also when no song could be made of it).
    bool ImportLine(char16_t* line, const char16_t* playlistFolder, CSongList* crate);
};
