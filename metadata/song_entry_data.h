#pragma once
// CSongEntryData: the library fields of one song. The primary base of the track record, and, built
// from a track record, a detached snapshot of its fields (the played tracks of the history and the
// change test of the tag re-read).
// Thread: a snapshot belongs to its owner; copying reads the song under the song-info lock.

#include "metadata/entry.h"

class CSongInfo;

class CSongEntryData : public CEntry {
public:
    CSongEntryData();
    explicit CSongEntryData(CSongInfo* song);
    ~CSongEntryData() override;

    // Copies the song's library fields; a field the song lacks is removed here (the size text, the
    // rounded BPM and the BPM are then only left out). The copy shares no memory with the song.
    // Returns: false for a null song.
    bool CopyFromSongInfo(CSongInfo* song);
};
