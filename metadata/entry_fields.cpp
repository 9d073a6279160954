/*
 * Answers, for a library field id, what type its value has, how many bytes it takes and under
 * which names it appears. The type and the three names come from one constant table indexed by id,
 * while the two size functions are separate switches, one keyed by type and one by id. Those
 * switches have to agree with the table: id 25 is a date there, a date's unit is 4 bytes, and the
 * fixed length of id 25 is 4 too. Nothing here changes at run time, so calls need no lock and no
 * order.
 */
#include "metadata/entry_fields.h"

namespace {

// One table row. A null pointer in any of the three strings means that the field has no name of
// that kind, so callers must test before use.
struct FieldInfo {
    // Holds an EntryFieldType in one byte; the enum's values run from 0 to 10, so they fit.
    int8_t type;
    const char16_t* name;
    const char* exportKey;
    const char* historyKey;
};

// Rows are found by position alone; the numbers in the comments are not checked. Inserting or
// dropping a row shifts every later id. A row missing at the end would still compile and be
// zero-filled, which reads as kFieldText without names, since kFieldText is 0. Names are not
// unique: 15 and 16 are both "bpm", and 53 and 54 share both keys, so a name or key cannot always
// be turned back into one id.
constexpr FieldInfo kFields[kEntryFieldSlots] = {
    /* 0 */ {kFieldNone, nullptr, nullptr, nullptr},
    /* 1 */ {kFieldInteger, u"unique id", nullptr, "history_id"},
    /* 2 */ {kFieldText, nullptr, nullptr, nullptr},
    /* 3 */ {kFieldText, u"location", "Location", "location"},
    /* 4 */ {kFieldText, u"filename", "Filename", "filename"},
    /* 5 */ {kFieldInteger, nullptr, nullptr, "song_unique_id"},
    /* 6 */ {kFieldText, u"song", "Name", "name"},
    /* 7 */ {kFieldText, u"artist", "Artist", "artist"},
    /* 8 */ {kFieldText, u"album", "Album", "album"},
    /* 9 */ {kFieldText, u"genre", "Genre", "genre"},
    /* 10 */ {kFieldText, u"length", "Length", "length"},
    /* 11 */ {kFieldText, u"size", "Size", "size"},
    /* 12 */ {kFieldInteger, nullptr, "ByteSize", "byte_size"},
    /* 13 */ {kFieldText, u"bitrate", "Bitrate", "bitrate"},
    /* 14 */ {kFieldText, u"samplerate", "Samplerate", "samplerate"},
    /* 15 */ {kFieldInteger, u"bpm", nullptr, nullptr},
    /* 16 */ {kFieldDecimal, u"bpm", "BPM", "bpm"},
    /* 17 */ {kFieldText, u"comment", "Comments", "comments"},
    /* 18 */ {kFieldShortText, nullptr, nullptr, "comment_language"},
    /* 19 */ {kFieldText, u"grouping", "Grouping", "grouping"},
    /* 20 */ {kFieldText, u"remixer", "Remixer", "remixer"},
    /* 21 */ {kFieldText, u"label", "Label", "label"},
    /* 22 */ {kFieldText, u"composer", "Composer", "composer"},
    /* 23 */ {kFieldText, u"year", "Year", "year"},
    /* 24 */ {kFieldText, u"rating", "Rating", "rating"},
    /* 25 */ {kFieldDate, u"added", nullptr, "date_added"},
    /* 26 */ {kFieldInteger, u"track", "Track", "track"},
    /* 27 */ {kFieldInteger, u"plays", "Plays", "plays"},
    /* 28 */ {kFieldTime, u"start time", "StartPlayTime", "start_playtime"},
    /* 29 */ {kFieldTime, u"end time", "EndPlayTime", "end_playtime"},
    /* 30 */ {kFieldTime, u"song playtime", "Playtime", "playtime"},
    /* 31 */ {kFieldInteger, u"deck", "Deck", "deck"},
    /* 32 */ {kFieldPercent, u"% played", "PercentPlayed", "percent_played"},
    /* 33 */ {kFieldFlag, nullptr, nullptr, "pellmarker_track"},
    /* 34 */ {kFieldInteger, u"#", nullptr, nullptr},
    /* 35 */ {kFieldText, nullptr, nullptr, nullptr},
    /* 36 */ {kFieldText, nullptr, nullptr, nullptr},
    /* 37 */ {kFieldText, u"video track", nullptr, nullptr},
    /* 38 */ {kFieldText, nullptr, "Effects", "effects"},
    /* 39 */ {kFieldFlag, nullptr, nullptr, nullptr},
    /* 40 */ {kFieldText, u"period", "Period", "period"},
    /* 41 */ {kFieldText, u"name", "ReviewName", "name"},
    /* 42 */ {kFieldFlag, nullptr, nullptr, nullptr},
    /* 43 */ {kFieldDate, u"start time", "ReviewStartTime", "review_start_time"},
    /* 44 */ {kFieldDate, u"end time", "ReviewEndTime", "review_end_time"},
    /* 45 */ {kFieldDuration, u"playtime", "ReviewPlaytime", "review_playtime"},
    /* 46 */ {kFieldText, u"location", "ReviewLocation", "review_location"},
    /* 47 */ {kFieldText, u"comment", "ReviewComment", "review_comment"},
    /* 48 */ {kFieldInteger, u"session id", nullptr, "unique_session_id"},
    /* 49 */ {kFieldText, u"notes", "Notes", "notes"},
    /* 50 */ {kFieldFlag, nullptr, "ReviewThreshold", "review_threshold"},
    /* 51 */ {kFieldText, u"key", "Key", "key"},
    /* 52 */ {kFieldFlag, nullptr, "RecentlyPlayed", "recently_played"},
    /* 53 */ {kFieldDate, u"last edit", "LastEdit", "last_edit"},
    /* 54 */ {kFieldDate, nullptr, "LastEdit", "last_edit"},
    /* 55 */ {kFieldText, u"submit my spins ID", "UniqueSMSID", "session_id"},
    /* 56 */ {kFieldDate, u"last submit", "LastSubmit", "last_submit"},
    /* 57 */ {kFieldText, u"application", "Application", "application"},
    /* 58 */ {kFieldInteger, u"application version", "ApplicationVersion", "application_version"},
    /* 59 */ {kFieldTime, u"utc offset", "UTCOffset", "utc_offset"},
    /* 60 */ {kFieldFlag, nullptr, nullptr, nullptr},
    /* 61 */ {kFieldInteger, nullptr, nullptr, nullptr},
    /* 62 */ {kFieldText, nullptr, nullptr, nullptr},
    /* 63 */ {kFieldText, nullptr, nullptr, "hardware"},
    /* 64 */ {kFieldText, nullptr, nullptr, "comment_descriptor"},
    /* 65 */ {kFieldInteger, nullptr, nullptr, nullptr},
    /* 66 */ {kFieldInteger, u"\u25CF", nullptr, nullptr},
    /* 67 */ {kFieldInteger, u"art", nullptr, nullptr},
    /* 68 */ {kFieldInteger, nullptr, nullptr, "pk_release_id"},
    /* 69 */ {kFieldInteger, nullptr, nullptr, "pk_track_id"},
};

}  // namespace

int GetEntryFieldType(int id)
{
    // Keeps the index inside the 70 rows. Id 0 passes and gets the same answer from its own row.
    if (id < 0 || id > kMaxEntryField)
        return kFieldNone;
    return kFields[id].type;
}

// For a text this is the size of one unit, not of the value: three characters of one unit each
// plus the terminator take 4 * 2 = 8 bytes.
int GetEntryTypeUnitSize(int type)
{
    switch (type) {
    case kFieldText:
        return 2;
    case kFieldInteger:
    case kFieldPercent:
    case kFieldDate:
    case kFieldUnused:
    case kFieldTime:
    case kFieldDuration:
        return 4;
    case kFieldDecimal:
        return 8;
    // Covers 8-bit text and flags, but also kFieldNone and unknown types, so a result of 1 does
    // not show that a value can be stored.
    default:
        return 1;
    }
}

// The strings returned here and by the two key functions are literals: they last as long as the
// program and must not be freed.
const char16_t* GetEntryFieldName(int id) { return id < 0 || id > kMaxEntryField ? nullptr : kFields[id].name; }

const char* GetEntryFieldExportKey(int id) { return id < 0 || id > kMaxEntryField ? nullptr : kFields[id].exportKey; }

const char* GetEntryFieldHistoryKey(int id) { return id < 0 || id > kMaxEntryField ? nullptr : kFields[id].historyKey; }

// Works from the id alone and never sees a value. An id given another type in kFields must move to
// the matching group here as well, or its length will no longer fit its type.
int GetEntryFieldFixedLength(int id)
{
    switch (id) {
    case 1:
    case 5:
    case 12:
    case 15:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 34:
    case 43:
    case 44:
    case 45:
    case 48:
    case 53:
    case 54:
    case 56:
    case 58:
    case 59:
    case 61:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
        return 4;
    case 16:
        return 8;
    case 33:
    case 39:
    case 42:
    case 50:
    case 52:
    case 60:
        return 1;
    // Reached by the text fields, by id 18, by id 0 and by ids out of range. Zero therefore means
    // "no fixed length"; GetEntryFieldType tells a text, whose length depends on its content, from
    // an id that stores nothing.
    default:
        return 0;
    }
}
