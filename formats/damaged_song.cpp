/*
 * Screens songs before reading and settles those whose data proves unusable.
 */
#include "formats/damaged_song.h"

#include "metadata/song_info.h"

bool BeginSongRead(CSongInfo* song)
{
    if (song->IsMissing())
        return false;
    return song->CheckReadable();
}

void MarkSongDamaged(CSongInfo* song, const char16_t* message)
{
    song->SetCorrupt(true, message);
    song->SetSampleCount(0.0);
    // Set last, so the zero count is in place once info turns valid.
    song->SetInfoValid(true);
}
