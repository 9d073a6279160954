#pragma once
// How the formats' info readers record a file they cannot read, so that every reader leaves such a
// song in a state that nobody waits on: either unsupported (the path is no regular file this user
// may read) or corrupt with its format's message, its properties known and without samples.
// Thread: whichever thread reads the song.

class CSongInfo;

// Checks, before a reader opens the file, that the song's path is a regular file that can be read
// (CSongInfo::CheckReadable marks it unsupported with the reason when not). Returns: true when the
// reader may go on; false for a missing or unreadable file.
bool BeginSongRead(CSongInfo* song);

// Marks the song as a damaged file of its format: corrupt with `message` (a message it already has
// stays), its properties known (info-valid) and its sample count 0, so that a scan does not wait for
// it and a deck refuses it.
void MarkSongDamaged(CSongInfo* song, const char16_t* message);
