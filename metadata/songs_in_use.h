#pragma once
// Where songs are in use: the decks, the sample player's slots and the tag-writing queue record here
// each song they hold, and anyone asks whether a song is free before reading or rewriting its file.
// Each holder adds a use when it takes the song and removes that very use when it lets the song go;
// a song held twice (on two decks, in two queue lists) is in use until both let go.
// Thread: any but the audio thread (a short lock).

class CSongInfo;

enum class SongUse : int {
    kDeck = 0,          // a deck: `deck` is its index
    kSamplePlayer = 1,  // a sample player slot
    kTagWriter = 2,     // waiting in (or being written by) the tag-writing queue
};

void AddSongUse(const CSongInfo* song, SongUse use, int deck = -1);
// Removes one use added with the same arguments; one that was never added is ignored.
void RemoveSongUse(const CSongInfo* song, SongUse use, int deck = -1);

// False when the song is on a deck other than `deck` (-1: any deck), waits for its tags to be
// written, or is in the sample player.
bool IsSongUnheld(const CSongInfo* song, int deck);
// Whether the song's file may be read into its record now: no holder as above, and the file is not
// behind the record (CSongInfo::AreTagsUnwritten: its last tag write failed). Loads and edits read
// the file first only when this is true.
bool IsSongFree(const CSongInfo* song, int deck);
// True when the song is on any deck or in the sample player.
bool IsSongLoaded(const CSongInfo* song);
// True when the song is on a deck other than `exceptDeck` (-1: any deck).
bool IsSongOnDeck(const CSongInfo* song, int exceptDeck);
