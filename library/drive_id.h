#pragma once

#include <cstdint>

// A drive id is sixteen bits. Songs keep it unsigned; a drive may be made with either form (the
// start-up drive's 0xFE00 reads as a negative short). Every key and comparison of drive ids goes
// through the songs' form, so ids from 0x8000 up match their songs.
inline int SongDriveId(int driveId) { return uint16_t(driveId); }
inline bool SameDrive(int a, int b) { return SongDriveId(a) == SongDriveId(b); }
