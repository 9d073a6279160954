#pragma once
// Editing the beat grid of the song on a deck: beat markers added or removed at the play position
// (or at a given time), the grid cleared, and a finished edit committed. Each works on the song the
// deck holds and its grid holder, under the grid lock, and does nothing without a song or a grid.
// While the grid editor runs in freeze mode on the deck, "the play position" is the frozen one.
// Every change bumps the grid's version, marks the edit grid changed (the render copies it), and
// asks the deck to match its sync and slicer to the new grid.
// Thread: main.

class CTurntableDecoder;

// Transients within this many seconds of a new marker's time pull the marker onto them.
inline constexpr double kBeatMarkerSnapSeconds = 0.1;

void AddBeatMarkerAtPlayPosition(CTurntableDecoder* deck);
// A marker at `seconds` (snapped to a stored transient nearby) with the song's BPM.
void AddBeatMarkerAt(CTurntableDecoder* deck, double seconds);
void RemoveBeatMarkerAtPlayPosition(CTurntableDecoder* deck);
// Removes the marker nearest `seconds`.
void RemoveBeatMarkerNear(CTurntableDecoder* deck, double seconds);
// Removes every marker.
void ClearBeatGrid(CTurntableDecoder* deck);
// An edit is finished: unless the song's grid is locked, the song's BPM follows the grid, the
// lists redraw, and the song is queued for a full tag write.
void CommitBeatGridEdit(CTurntableDecoder* deck);
