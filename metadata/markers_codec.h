#pragma once
// CMarkersCodec: the program's own payload bodies stored in a song's tags. Every body starts with the
// same 44-byte header: "application/octet-stream" and a zero byte, an empty file name (one zero
// byte), a description of exactly 15 characters and a zero byte, and two version bytes (major,
// minor); the data follows. All numbers are big-endian.
//
// Bodies: "Vorlan Markers2" (cue points, loops, label colour, grid lock and entries of later versions,
// as base64 text of the markers binary), "Vorlan Overview" (240 x 16 waveform bytes), "Vorlan BeatGrid"
// (the packed grid), "Vorlan Autotags" (automatic BPM and gain as text), "Vorlan VidAssoc" and
// "Vorlan VidEffex" (video association and effects), and "Vorlan Analysis" (header only).
//
// Every reader checks its input against the length given and never reads past it; counts stored in a
// body are bounded by the bytes that follow them. Memory: builders return new[] arrays the caller frees.
// Thread: any thread that may read the song (the tag reading and writing threads).

#include <cstdint>

class CSongInfo;

constexpr int kPayloadHeaderSize = 44;
constexpr int kOverviewPayloadSize = 240 * 16;
constexpr int kMarkerEntryLimit = 0x8000;

extern const char kPayloadMime[];               // "application/octet-stream"
extern const char kMarkers2Description[];       // "Vorlan Markers2"
extern const char kOverviewDescription[];       // "Vorlan Overview"
extern const char kBeatGridDescription[];       // "Vorlan BeatGrid"
extern const char kAutotagsDescription[];       // "Vorlan Autotags"
extern const char kVidAssocDescription[];       // "Vorlan VidAssoc"
extern const char kVidEffexDescription[];       // "Vorlan VidEffex"
extern const char kAnalysisDescription[];       // "Vorlan Analysis"
extern const char kLegacyMarkersDescription[];  // "Vorlan Markers_"
extern const char kFrameIndexDescription[];     // "Vorlan Offsets_"

class CMarkersCodec {
public:
    // ---- The shared header.
    // Writes the 44 header bytes at `out`. `description` has 15 characters.
    static void WriteHeader(uint8_t* out, const char* description, int major, int minor);
    // Returns: true when `body` (of `size` bytes) holds the header with `description`; the version
    // bytes go to *major and *minor.
    static bool CheckHeader(const uint8_t* body, int size, const char* description, int* major, int* minor);

    // ---- The markers binary and its base64 text. A maximum size of -1 means no limit.
    // Returns: false (length 0, no text) when the binary or the text with its zero byte would exceed
    // the maximum. *text is new[] and zero-terminated; *length counts the characters and the zero.
    static bool EncodeMarkers2(CSongInfo* song, int maxSize, char** text, int* length);
    // The binary: version bytes and entries, followed by one more zero byte (not counted in *size).
    static bool BuildMarkers2(CSongInfo* song, int maxSize, uint8_t** binary, int* size);
    // Decodes `length` characters of base64 text (other characters are skipped) and parses the bytes.
    // Returns: false when nothing decodes.
    static bool DecodeMarkers2(CSongInfo* song, int length, const char* text, bool legacyFirst);
    // Applies the entries to the song. With `legacyFirst` (the older markers payload of the same file
    // was read first) the first five cue points and the loops keep their positions, colours and flags
    // and take only names and extra data from here, and the label colour is not taken.
    static void ParseMarkers2(CSongInfo* song, int size, const uint8_t* binary, bool legacyFirst);

    // Entry writers: with a null `out` only *position grows by the entry's size.
    static void WriteColorEntry(uint8_t* out, int* position, uint32_t color);
    static void WriteCueEntries(uint8_t* out, int* position, CSongInfo* song);
    static void WriteLoopEntries(uint8_t* out, int* position, CSongInfo* song);
    static void WriteBPMLockEntry(uint8_t* out, int* position, bool locked);
    static void WriteKeptEntries(uint8_t* out, int* position, CSongInfo* song);
    // Returns: a new copy of the zero-terminated name at `bytes`, or null when no zero byte lies
    // within `remaining` bytes.
    static char* ReadEntryName(const uint8_t* bytes, int remaining);

    // ---- Bodies. Each builder returns a new body (header included) and its size in *size.
    static uint8_t* BuildOverviewBody(CSongInfo* song, int* size);
    static uint8_t* BuildBeatGridBody(CSongInfo* song, int* size);
    // The automatic-tags body: the BPM, the automatic gain (0, which reads back as none, when
    // `withGain` is false) and its adjustment.
    static uint8_t* BuildAutotagsBody(CSongInfo* song, int* size, bool withGain = true);
    // The path of the associated video track in ISO-8859-1 when every character allows, else in
    // UTF-8; *encoding gives the ID3 text encoding (0 or 3) the carrier records beside the body.
    // Returns: null when the song has no associated video track.
    static uint8_t* BuildVidAssocBody(CSongInfo* song, int* size, int* encoding);
    // The video effects text as UTF-16 little-endian units. Returns: null when there is none.
    static uint8_t* BuildVidEffexBody(CSongInfo* song, int* size);
    static uint8_t* BuildAnalysisBody(CSongInfo* song, int* size);

    // Readers; each ignores a body with another header, description or version and answers false.
    // Sets the song's overview-complete flag: true when none of the 3840 bytes is 0. With
    // `loadColumns` the columns also go into the song's overview object when it has one.
    static bool ReadOverviewBody(CSongInfo* song, const uint8_t* body, int size, bool loadColumns);
    // Hands the packed grid to the song's beat-grid holder as its pending grid.
    static bool ReadBeatGridBody(CSongInfo* song, const uint8_t* body, int size);
    // Version 1.0 gives BPM and gain, 1.1 also the adjustment (*hasAdjust). The BPM is read as
    // hundredths when above 1000. Nothing is set on a song: the carrier decides.
    static bool ReadAutotagsBody(const uint8_t* body, int size, double* bpm, double* gain, double* adjust,
                                 bool* hasAdjust);
    // `encoding` is the ID3 text encoding of the path (0 when the carrier has none).
    static bool ReadVidAssocBody(CSongInfo* song, const uint8_t* body, int size, int encoding);
    static bool ReadVidEffexBody(CSongInfo* song, const uint8_t* body, int size);
    static bool ReadAnalysisBody(CSongInfo* song, const uint8_t* body, int size);
};
