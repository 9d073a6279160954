#pragma once
// The library's order of texts and songs. CompareNatural is the natural text order every library
// sort uses ("Track 2" before "Track 10"); IsBlankText the rule that puts empty values last;
// SortSongEntries sorts an array of song entries by one of the legacy columns (0 to 25), each with its
// fixed chain of keys that ends in a key that never ties.
//
// Thread: any. No sort keeps state outside its own call, so sorts on several threads may overlap.
// The keys read the songs' fields without taking the songs' locks: callers sort lists whose songs no
// other thread is editing (the library sorts on the main thread).

#include <string>

class CEntry;

// Returns: -1, 0 or 1. Digit runs compare by value, a longer run (leading zeros) first on equal
// values; a digit sorts before any other unit and before the end of the text; other units compare as
// unsigned 16-bit values; a null text sorts after every text.
int CompareNatural(const char16_t* a, const char16_t* b);

// A key of `text` whose bytes, compared as unsigned bytes one by one (a key that ends first as if it
// went on in zero bytes), order texts as CompareNatural does: equal keys exactly for texts that
// compare equal. So a sort compares the keys of its texts instead of the texts. Returns: false
// (key emptied) for a null text and for a text with a digit of another script than ASCII, whose
// order only CompareNatural gives.
bool NaturalSortKey(const char16_t* text, std::string* key);

// Null, empty, or only tabs, line feeds, carriage returns and spaces.
bool IsBlankText(const char16_t* text);

// The blank rule of the text keys: two blank texts tie, a blank text sorts after any other, two
// others compare by CompareNatural.
int CompareTextWithBlanks(const char16_t* a, const char16_t* b);

constexpr int kLegacyColumnCount = 26;

// Sorts `entries` (song entries) in place by the key chain of `legacyColumn`; every key reversed
// when `descending`. Nothing happens for a null array, a count of 0 or less, or a column above 25.
void SortSongEntries(CEntry** entries, int count, int legacyColumn, bool descending);

// The comparison SortSongEntries uses: -1, 0 (only for the same entry) or 1.
int CompareSongEntries(CEntry* a, CEntry* b, int legacyColumn, bool descending);
