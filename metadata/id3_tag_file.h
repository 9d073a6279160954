#pragma once
// CID3TagFile: the ID3v2 tag of one track (ID3v2.2, 2.3 and 2.4) and its ID3v1 trailer, as the MP3,
// AIFF and WAV formats keep it, one object per track. Reading fills the song's fields (titles, artist,
// album, genre, year, key, track and disc, comment, BPM, gain, picture location) and the program's
// own data carried in GEOB frames, and leaves in the object what a later rewrite needs to know (which
// BPM frames existed, whether an overview frame existed, the raw genre text, and whether the tag uses
// features that cannot be rewritten).
//
// Tag versions are major x 256 + revision: 0x0200, 0x0300, 0x0400; a tag of 0x0500 or later is
// skipped whole. Readers never read past the tag, the frame or the file: damaged tags end the frame
// loop, keep what was read and report a status.
// Thread: one thread at a time per object (the song's reading or tag-writing thread).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CID3V2GenreFormatter;
class CSongInfo;
namespace Vorlan {
class CFileReader;
}

class CID3TagFile {
public:
    // Text encodings of ID3v2 frames.
    enum Encoding : int { kLatin1 = 0, kUTF16 = 1, kUTF16BE = 2, kUTF8 = 3 };
    // What the last ReadTag found.
    enum ReadStatus : int {
        kReadOK = 0,
        kReadNoTag,        // no "ID3" header at the position
        kReadSkipped,      // a version this reader does not know (0x0500 or later)
        kReadUnsupported,  // an extended header the tag cannot hold, or ID3v2.2 compression
        kReadDamaged,      // the tag or a frame runs past its end, or a frame header is malformed
    };

    CID3TagFile();
    virtual ~CID3TagFile();
    CID3TagFile(const CID3TagFile&) = delete;
    CID3TagFile& operator=(const CID3TagFile&) = delete;

    // ---- Reading.
    // Reads the 10-byte header (and skips an extended header) at the file's position. *consumed grows
    // by the bytes read. *total is size + 10, or size + 20 with a footer (2.3 and later).
    // Returns: false without "ID3" or for a header the tag cannot hold.
    bool ReadHeader(Vorlan::CFileReader* file, int* consumed, uint16_t* version, int* flags, int* size, int* total,
                    int* headerAndSize);
    // Returns: the total length of the tag at the file's position (the file is left after it), or 0
    // (the file is left where it was).
    int GetTagSize(Vorlan::CFileReader* file);
    // Reads the tag at the file's position into `song` (null: only this object's fields are filled).
    // *position is a running byte count inside the tag, normally 0 on entry, the tag's total length on
    // return when a tag was read. Returns: false only for a null file or position; a file without a
    // tag gives true and changes nothing (see GetReadStatus). A damaged tag also marks the song corrupt.
    bool ReadTag(Vorlan::CFileReader* file, CSongInfo* song, int* position);
    // The picture-only pass: records the location of the chosen embedded picture.
    void ReadPictureLocation(Vorlan::CFileReader* file, CSongInfo* song, int* position);
    // The overview pass: loads the program's overview frame into the song's overview object.
    void ReadOverview(Vorlan::CFileReader* file, CSongInfo* song, int* position);
    // Reads the 128 bytes at the file's position. Returns: true when they start with "TAG".
    bool ReadID3v1(Vorlan::CFileReader* file, CSongInfo* song);
    // The frame-index pass: copies the payload (the bytes after the two version bytes) of the first
    // MP3 frame-index object ("Vorlan Offsets_", version 1.2) of the tag at the file's position into
    // `payload`. The file is left at the tag's end. Returns: true when one was found.
    bool ReadFrameIndex(Vorlan::CFileReader* file, std::vector<uint8_t>* payload);

    bool HasID3v1() const { return m_hasID3v1; }
    bool IsUnsupported() const { return m_unsupported; }
    bool IsUnsynchronised() const { return m_unsynchronised; }
    bool HasOverviewFrame() const { return m_overviewPresent; }
    bool HasBPMFrame() const { return m_bpmFrameSeen; }
    bool HasTT22Frame() const { return m_tt22Seen; }
    bool HasFBPMFrame() const { return m_fbpmSeen; }
    uint16_t GetVersion() const { return m_version; }
    ReadStatus GetReadStatus() const { return m_status; }
    const CID3V2GenreFormatter* GetGenreFormatter() const { return m_genre; }

    // ---- Writing. Each writer uses what the last ReadTag of this object found (which BPM frames, the
    // genre text, the overview frame, the unsupported flag), so the tag is read first. A tag marked
    // unsupported, damaged or of version 0x0500 or later is never rewritten: the writers answer false.
    // Returns: the complete new tag in `tag`: the header (the old tag's version and flags, or 2.3), the
    // program's frames, the frames of the old tag at `source`'s position that are kept (null source:
    // none), and `padding` zero bytes. *oldTotal is the old tag's total length (0 without one).
    bool BuildTag(Vorlan::CFileReader* source, CSongInfo* song, int padding, std::vector<uint8_t>* tag, int* oldTotal);
    // Writes a complete tag (512 bytes of padding) at the destination's position, the old tag read
    // from `source` at its position (or null). The source is left after the old tag.
    // Returns: false when the tag cannot be written or a write failed.
    bool WriteTag(Vorlan::CFileReader* source, FILE* destination, CSongInfo* song);
    // Rewrites the tag at the position of `file` (open for update) over the old one when the new tag
    // fits into the old tag's area; the rest of the area becomes padding. Every write is checked and
    // the file synced. Returns: false, the file unchanged, when there is no old tag or it does not fit.
    bool RewriteInPlace(FILE* file, CSongInfo* song);
    // As RewriteInPlace, for a tag that ends the file (the ID3 chunk of a WAV or AIFF file): a larger
    // new tag is accepted too and the file grows; a smaller one is followed by zero bytes up to the
    // old area's end. *newLength is the new tag's length (its size field is that minus 10); the
    // caller fixes its chunk sizes. Returns: false, the file unchanged, when there is no old tag, the
    // new tag does not fit and the old one does not end the file, or a write failed.
    bool RewriteAtEnd(FILE* file, CSongInfo* song, int* newLength);
    // The tags of a file whose ID3v2 tag (if any) is at its start, as MP3 files keep it: in place when
    // the new tag fits, otherwise through a new file in the same folder that replaces the old one in
    // one step (the audio bytes are copied unchanged). An ID3v1 trailer the file had when it was read
    // is rewritten too. Returns: false, the file unchanged, on any failure.
    bool WriteTagsToFile(const char* path, CSongInfo* song);
    // Writes the 128-byte ID3v1 trailer at the file's position. `old` (128 bytes or null) is the
    // trailer it replaces: its year and genre are kept. Returns: false when a write failed.
    bool WriteID3v1(FILE* file, CSongInfo* song, const uint8_t* old);
    // In-place updates of one existing frame of the tag at the position of `file` (open for update);
    // the frame keeps its length. Each answers false, the file unchanged, when no such frame has room
    // (the caller then rewrites the whole tag) or a write failed. Writes are synced.
    // The gain in the first RVAD or RVA frame of 16 bits, or the first RVA2 frame "VorlanGain".
    bool UpdateGain(FILE* file, double db);
    // The columns of the first overview frame of version 1.5.
    bool UpdateOverview(FILE* file, CSongInfo* song);
    // The older fixed-slot markers frame of version 2.5.
    bool UpdateLegacyMarkers(FILE* file, CSongInfo* song);
    // The markers frame of version 1.1, when the new text fits into the frame's room.
    bool UpdateMarkers2(FILE* file, CSongInfo* song);

    // The program's frames in `version`, appended to `out`.
    void WriteFrames(CSongInfo* song, uint16_t version, std::vector<uint8_t>* out);

    // ---- The parts of a tag, written at the position of `file`. Every writer also takes a byte
    // counter (may be null) that grows by the bytes written; with a null file nothing is written but
    // the counter grows exactly as if it had been, so a new tag can be measured before anything
    // changes. Each returns: false when a write failed (never for a null file).
    // Kinds of the frames the program writes, for FrameId.
    enum FrameKind : int {
        kFrameTitle,
        kFrameArtist,
        kFrameAlbum,
        kFrameGenre,
        kFrameComment,
        kFrameGrouping,
        kFrameRemixer,
        kFrameLabel,
        kFrameComposer,
        kFrameYear,
        kFrameBPM,
        kFrameBPMHundredths,  // none in 2.2
        kFrameGain,
        kFrameObject,
        kFrameUserText,
        kFrameStoredBPM,
        kFrameStoredGain,
        kFrameKey,
        kFramePicture,
        kFrameKindCount
    };
    // Returns: a new copy (delete[]) of the id of `kind` in `version`, or null (no such frame).
    static char* FrameId(int kind, uint16_t version);
    // The length of a zero-terminated encoded text: bytes for encodings 0 and 3, code units (the
    // byte-order mark included) times 2 for 1 and 2.
    static int TextByteLength(const uint8_t* text, int encoding);
    static bool WriteByte(FILE* file, int* counter, int byte);
    // A 28-bit value as four 7-bit bytes, high first.
    static bool WriteSizeField(FILE* file, uint32_t value);
    // "ID3", the version, the flags and a zero size (patched when the tag is complete).
    static bool WriteHeader(FILE* file, int* counter, uint16_t version, int flags);
    // The encoding byte and `length` text bytes (-1: TextByteLength), no terminator (2.2 adds one).
    // Nothing when the length is 0, unless `whenEmpty`.
    static bool WriteTextFrame(FILE* file, int* counter, uint16_t version, int encoding, const uint8_t* text,
                               int length, const char* id, bool whenEmpty);
    // RVA2 "VorlanGain", RVAD or RVA by `version`, the gain in 1/512 dB.
    static bool WriteGainFrame(FILE* file, int* counter, uint16_t version, double db, const char* id);
    // Encoding byte 0, then the bytes (the program's GEOB frames).
    static bool WriteBinaryFrame(FILE* file, int* counter, uint16_t version, const uint8_t* bytes, int length,
                                 const char* id);
    // The picture file as the front cover "VorlanArt". Returns: false, nothing written, when the file
    // cannot be read or is neither PNG nor JPEG.
    static bool WritePictureFrame(FILE* file, int* counter, uint16_t version, const char16_t* path, const char* id);
    // Copies one frame of an old tag: `header` (the frame header and the first body byte: 7 bytes in
    // 2.2, else 11) with its flag bytes set to `flags`, then the remaining `bodyLength` bytes read
    // from `source` at its position. Returns: false when the source ends early or a write failed.
    static bool CopyFrame(Vorlan::CFileReader* source, FILE* destination, int* counter, const uint8_t* header,
                          int bodyLength, int flags, uint16_t version);
    // The program's frames of `song` in `version`.
    bool WriteFrames(FILE* file, int* counter, CSongInfo* song, uint16_t version);
    // The frames of the old tag at the position of `source` that a rewrite for `song` keeps (see
    // WriteTag); the source is left after the old tag. Returns: false when the old tag is damaged,
    // unsupported or a write failed; a source without a tag keeps nothing and answers true.
    bool CopyKeptFrames(FILE* destination, Vorlan::CFileReader* source, int* counter, CSongInfo* song);
    // Text in ISO-8859-1 when every unit allows (encoding 0), else UTF-16 with FF FE and the units
    // little-endian (encoding 1); `forceWide` asks for UTF-16. Returns: the encoding byte.
    static int EncodeText(const char16_t* text, bool forceWide, std::vector<uint8_t>* out);

    // ---- Texts.
    // Converts `length` bytes in `encoding` up to the first zero (a zero unit for UTF-16). A UTF-16
    // text starting FE FF is big-endian, FF FE little-endian; without a mark, encoding 2 is big-endian and
    // encoding 1 takes the order in which more high bytes are zero (little-endian on a tie).
    // Returns: a new zero-terminated text (delete[]), never null: empty when nothing converts.
    static char16_t* ConvertText(const uint8_t* bytes, int length, int encoding);
    // Returns: a new copy of `text` in which each pair of adjacent "((" is collapsed to "(".
    static char16_t* StripGenreEscapes(const char16_t* text);
    // For the ID3v1 genre byte printed as "(n)": the list name of n when it is 0..147; otherwise the
    // text after the first ")" (null when there is none or nothing follows); a text not starting with
    // "(" is answered whole. Returns: a new text (delete[]) or null.
    static char16_t* GenreFromReference(const char* text);

protected:
    // The MP3 frame-index object (header included) that the new tag of `song` carries. Returns: false
    // when there is none to write; an old one is then kept. Base: none (the MP3 format supplies it).
    virtual bool BuildFrameIndexBody(CSongInfo* song, std::vector<uint8_t>* body);

private:
    struct Header;
    struct Frame;
    struct DecodedTag;
    enum class Pass { kTag, kPicture, kOverview, kKeep, kFrameIndex };
    // When the tag at the file's position uses unsynchronisation, data-length indicators, grouping or
    // compression: decodes it into `out` (the file is left where it was). Returns: false when the tag
    // needs no decoding or cannot be decoded (it is then read as it stands).
    bool DecodeTag(Vorlan::CFileReader* file, DecodedTag* out);
    bool ReadPlainTag(Vorlan::CFileReader* file, CSongInfo* song, int* position);
    void ReadPlainPass(Vorlan::CFileReader* file, CSongInfo* song, int* position, Pass pass);
    bool BuildPlainTag(Vorlan::CFileReader* source, CSongInfo* song, int padding, std::vector<uint8_t>* tag,
                       int* oldTotal);
    // The kept frames of the old tag whose header was read at `tagStart` (`consumed` header bytes),
    // appended to `kept`; the source is left after the old tag. Returns: false on damage.
    bool CollectKeptFrames(Vorlan::CFileReader* source, CSongInfo* song, int tagStart, const Header& header,
                           int consumed, std::vector<uint8_t>* kept);
    // Reads the header at the file's position and walks the frames for one pass; leaves the file at
    // the tag's end (or where it was when there is no tag).
    void ReadOnePass(Vorlan::CFileReader* file, CSongInfo* song, int* position, Pass pass);
    // Walks the frames of the tag whose header was read, from *position, calling HandleFrame.
    void WalkFrames(Vorlan::CFileReader* file, CSongInfo* song, int tagStart, const Header& header, int* position,
                    Pass pass);
    bool ReadFrameHeader(Vorlan::CFileReader* reader, int* position, uint16_t version, Frame* frame);
    void HandleFrame(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame, Pass pass);
    void HandleText(CSongInfo* song, const Frame& frame, const uint8_t* body, int length);
    void HandleComment(CSongInfo* song, const uint8_t* body, int length);
    void HandlePicture(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame);
    // Of unsynchronised data at [rawStart, rawEnd) of the file under a decoded copy: the file offset
    // of decoded byte `decoded`, or -1.
    int RawOffsetOfDecoded(int rawStart, int rawEnd, int decoded);
    void HandleGainFrame(CSongInfo* song, const Frame& frame, const uint8_t* body, int length);
    void HandleObject(CSongInfo* song, const Frame& frame, const uint8_t* body, int length, Pass pass);
    void HandleLegacyMarkers(CSongInfo* song, int major, int minor, const uint8_t* data, int length);
    void ChooseBPM(CSongInfo* song);
    void KeepFrame(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame);
    // Walks the frames of the tag at the position of `file` and answers the first frame whose start
    // (up to `headBytes` body bytes, first body byte included) `match` accepts; frames that cannot be
    // written in place (unsynchronised, compressed...) are stepped over. The file is left at the tag.
    template <typename Match>
    bool FindFrame(FILE* file, int headBytes, Match match, Frame* found);
    void MarkDamaged(CSongInfo* song);

    bool m_bpmFrameSeen = false;
    double m_bpmFrameValue = 0;
    bool m_overviewPresent = false;
    bool m_hasID3v1 = false;
    bool m_unsupported = false;
    bool m_unsynchronised = false;
    bool m_tt22Seen = false;
    float m_tt22Value = 0;
    bool m_fbpmSeen = false;
    float m_fbpmValue = 0;
    bool m_storedBPMSeen = false;
    float m_storedBPM = 0;
    float m_storedGain = 0;
    float m_storedGainAdjust = 0;
    uint16_t m_version = 0;
    ReadStatus m_status = kReadNoTag;
    CID3V2GenreFormatter* m_genre = nullptr;
    // State of one ReadTag call.
    int m_decodedBase = -1;  // reading a decoded copy: the file offset of the tag
    const DecodedTag* m_decoded = nullptr;
    FILE* m_rawStream = nullptr;  // the file under a decoded copy
    bool m_legacySeen = false;
    bool m_sortCues = false;  // an older markers list asks for the cue points sorted after the tag
    // Markers2 texts met in the tag, applied after its last frame so that the older list, wherever it
    // stands, is read first and the newer list's names and extra cues are never reset by it.
    std::vector<std::string> m_markers2Texts;
    // The comment taken so far: none, a user text frame "comment", a comment frame with a
    // description, one without in another language, one without in English (a higher rank replaces).
    enum : int {
        kCommentRankNone,
        kCommentRankUserText,
        kCommentRankDescribed,
        kCommentRankPlain,
        kCommentRankEnglish
    };
    int m_commentRank = kCommentRankNone;
    // A 2.4 recording time read as its year: the whole time, written back while the year stays.
    std::u16string m_recordingTime;
    int m_fileSize = -1;
    int m_genreEncoding = 0;
    // State of one BuildTag call.
    std::vector<uint8_t>* m_keepOut = nullptr;
    bool m_keepFailed = false;
    // State of one ReadFrameIndex call.
    std::vector<uint8_t>* m_frameIndexOut = nullptr;
};
