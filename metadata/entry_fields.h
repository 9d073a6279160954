#pragma once
// The library field ids (1 to 69) with their value types, display names, export keys and history
// keys. Every record the library shows in a table stores its values under these ids.
// Thread: any; the tables are constant.

#include <cstdint>

// Value types of the field ids.
enum EntryFieldType : int {
    kFieldText = 0,       // UTF-16 units, zero-terminated
    kFieldShortText = 1,  // 8-bit bytes, zero-terminated (only id 18)
    kFieldInteger = 2,    // 32-bit integer
    kFieldFlag = 3,       // one byte, 0 or 1
    kFieldNone = 4,       // id 0 and every id above 69: nothing is stored
    kFieldPercent = 5,    // 32-bit float
    kFieldDecimal = 6,    // 64-bit float
    kFieldDate = 7,       // 32-bit seconds since 1970
    kFieldUnused = 8,     // assigned to no id
    kFieldTime = 9,       // 32-bit seconds since 1970, shown as a time of day
    kFieldDuration = 10,  // 32-bit seconds
};

// The highest field id; value stores have kEntryFieldSlots slots (slot 0 is never filled).
constexpr int kMaxEntryField = 69;
constexpr int kEntryFieldSlots = 70;

// Ids with a meaning of their own in the track record and the library.
enum EntryFieldId : int {
    kFieldEntryId = 1,
    kFieldFullPath = 2,
    kFieldLocation = 3,
    kFieldFileName = 4,
    kFieldSongUniqueId = 5,
    kFieldTitle = 6,
    kFieldArtist = 7,
    kFieldAlbum = 8,
    kFieldGenre = 9,
    kFieldLengthText = 10,
    kFieldSizeText = 11,
    kFieldByteSize = 12,
    kFieldBitrateText = 13,
    kFieldSampleRateText = 14,
    kFieldBPMRounded = 15,
    kFieldBPM = 16,
    kFieldComment = 17,
    kFieldCommentLanguage = 18,
    kFieldGrouping = 19,
    kFieldRemixer = 20,
    kFieldLabel = 21,
    kFieldComposer = 22,
    kFieldYear = 23,
    kFieldRating = 24,
    kFieldDateAdded = 25,
    kFieldTrackNumber = 26,
    kFieldPlayCount = 27,
    kFieldPlayStart = 28,
    kFieldPlayEnd = 29,
    kFieldPlayTime = 30,
    kFieldDeck = 31,
    kFieldPercentPlayed = 32,
    kFieldVideoPath = 35,
    kFieldVideoRelativePath = 36,
    kFieldVideoFileName = 37,
    kFieldVideoEffects = 38,
    kFieldSessionPlaytime = 45,
    kFieldKey = 51,
    kFieldCommentDescriptor = 64,
    kFieldStatus = 65,
    kFieldLabelColor = 66,
    kFieldArtState = 67,
    kFieldReleaseId = 68,
    kFieldTrackId = 69,
};

// Returns: the value type of `id`; kFieldNone for 0 and for every id outside 1..69.
int GetEntryFieldType(int id);
// Returns: bytes of one stored unit of `type`: 2 for text, 4 for the 32-bit types (and 8), 8 for the
// decimal, 1 for everything else.
int GetEntryTypeUnitSize(int type);
// Returns: the display name (UTF-16), the export key or the history key (8-bit), or null where the
// id has none and for ids outside 0..69.
const char16_t* GetEntryFieldName(int id);
const char* GetEntryFieldExportKey(int id);
const char* GetEntryFieldHistoryKey(int id);
// Returns: the byte length that a value of `id` takes when no length is given, from the value itself
// (texts by their length): 0 when the id cannot be stored.
int GetEntryFieldFixedLength(int id);
