#pragma once
// The browse filter: the library's browse area narrows a track list by four columns of values
// (genre, artist, album, BPM). For each column it sorts the rows by the column's value, lists the
// distinct values ("All..." first, "???" last when some row has no value) and keeps only the rows of
// a chosen value. Genre, artist and album use the songs' lower-case search copies, so letter-case
// variants count once; values that differ only by trailing white space count once too.
//
// Rows are the items of a CArrayContainerList; the browse area says how a row reaches its song
// record (null when it has none). Without an accessor a row is a CSongEntry and its song the record.
// Thread: the caller's (the browse area runs on the main thread); nothing is kept between calls.

#include "foundation/array_container_list.h"

#include <string>
#include <vector>

class CEntry;

enum BrowseType : int { kBrowseGenre = 0, kBrowseArtist = 1, kBrowseAlbum = 2, kBrowseBpm = 3 };

// The song record of a row, or null.
using BrowseRowSong = CEntry* (*)(void* row);

constexpr char16_t kBrowseAll[] = u"All...";
constexpr char16_t kBrowseNone[] = u"???";

// -1, 0, 1: the rows' search copies of genre (9), artist (7) or album (8) in natural order, a row
// without a value after any row with one.
int CompareRowsByGenre(void* a, void* b, BrowseRowSong songOf = nullptr);
int CompareRowsByArtist(void* a, void* b, BrowseRowSong songOf = nullptr);
int CompareRowsByAlbum(void* a, void* b, BrowseRowSong songOf = nullptr);
// The stored BPM (field 15) as unsigned numbers ascending; rows without one last.
int CompareRowsByBpm(void* a, void* b, BrowseRowSong songOf = nullptr);

// Sorts `rows` in place by the type's value and returns "All...", the distinct non-blank values in
// that order, and "???" when a row has no value. A null list gives "All..." alone.
std::vector<std::u16string> BuildBrowseValueList(int type, CArrayContainerList* rows, BrowseRowSong songOf = nullptr);
// Appends the rows matching `chosen` to `output`, in order: null or "All..." (any case) matches
// every row; "???" or a blank choice matches rows without a value (or a blank one, or "???");
// otherwise a row matches when its value equals the choice without its trailing white space, or
// begins with it and continues with white space only.
void SelectBrowseRows(int type, const char16_t* chosen, CArrayContainerList* rows, CArrayContainerList* output,
                      BrowseRowSong songOf = nullptr);
// Keeps only the matching rows of `rows`, in their order.
void FilterBrowseList(int type, const char16_t* chosen, CArrayContainerList* rows, BrowseRowSong songOf = nullptr);
// The browse area brackets each pass over its columns with these; they do nothing.
inline void BeginBrowseFilter() {}
inline void EndBrowseFilter() {}
