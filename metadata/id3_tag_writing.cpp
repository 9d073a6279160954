// Writing ID3v2 tags and the ID3v1 trailer.

#include "metadata/id3_tag_file.h"

#include "metadata/entry_fields.h"
#include "metadata/id3_frame_io.h"
#include "metadata/id3_genre.h"
#include "metadata/markers_codec.h"
#include "metadata/song_info.h"
#include "platform/image_decoder.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"
#include "metadata/tag_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace id3_io;

namespace {

// Builds ID3v2 tags in memory and puts them into files, along with the ID3v1 trailer and small
// patches of single frames. BuildTag reads the old header, passes the old frames through KeepFrame
// into a buffer, appends the song's own frames with WriteFrames and sets the size last. WriteTag,
// RewriteInPlace, RewriteAtEnd and WriteTagsToFile differ only in where those finished bytes go.
// The Update methods build no tag: FindFrame locates one frame and its bytes are overwritten at
// the same length. Members filled by the last ReadTag steer what is written, so reading comes
// first.
constexpr int kTagPadding = 512;
// Frames of the old tag are copied through memory; a longer one makes the write refuse.
constexpr int kMaxKeptFrame = 64 * 1024 * 1024;

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void PutU32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
// Seven bits go into each byte, high first, so no size byte has its top bit set: 1000 becomes 00
// 00 07 68. Bits above the 28th are lost without notice, so callers compare the size with
// 0x0FFFFFFF beforehand.
void PutSyncSafe(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 21 & 0x7F);
    p[1] = uint8_t(v >> 14 & 0x7F);
    p[2] = uint8_t(v >> 7 & 0x7F);
    p[3] = uint8_t(v & 0x7F);
}
// A number of the older markers payload: `bytes` bytes of 7 bits, high first.
void PutSevenBit(Bytes& out, uint32_t v, int bytes)
{
    // Five bytes hold 35 bits, enough for any 32-bit value: 0xFFFFFFFF becomes 0F 7F 7F 7F 7F.
    // Four bytes keep only the low 28 bits.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (7 * i) & 0x7F));
}

// Appends a frame with `body`. Returns: false when the body is too long for the version's size field.
bool AppendFrame(Bytes& out, uint16_t version, const char* id, const uint8_t* body, size_t length, int flags = 0)
{
    // A 2.2 frame has a three-letter id, a three-byte size and no flag bytes, so `flags` has no
    // effect there.
    if (version < 0x0300) {
        if (length > 0xFFFFFF)
            return false;
        out.insert(out.end(), id, id + 3);
        out.push_back(uint8_t(length >> 16));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(length));
    } else {
        if (length > 0x0FFFFFFF)
            return false;
        out.insert(out.end(), id, id + 4);
        // The same length is stored differently by version: a body of 200 bytes has the size 00 00
        // 01 48 in 2.4 and 00 00 00 C8 in 2.3. A reader using the wrong form would miss the next
        // frame from 128 bytes on.
        if (version >= 0x0400) {
            uint8_t size[4];
            PutSyncSafe(size, uint32_t(length));
            out.insert(out.end(), size, size + 4);
        } else {
            PutU32(out, uint32_t(length));
        }
        PutU16(out, uint16_t(flags));
    }
    out.insert(out.end(), body, body + length);
    return true;
}
bool AppendFrame(Bytes& out, uint16_t version, const char* id, const Bytes& body)
{
    return AppendFrame(out, version, id, body.data(), body.size());
}

// The frame ids of each kind: {2.2, 2.3, 2.4}.
const char* const kFrameIds[CID3TagFile::kFrameKindCount][3] = {
    {"TT2", "TIT2", "TIT2"}, {"TP1", "TPE1", "TPE1"}, {"TAL", "TALB", "TALB"}, {"TCO", "TCON", "TCON"},
    {"COM", "COMM", "COMM"}, {"TT1", "TIT1", "TIT1"}, {"TP4", "TPE4", "TPE4"}, {"TPB", "TPUB", "TPUB"},
    {"TCM", "TCOM", "TCOM"}, {"TYE", "TYER", "TDRC"}, {"TBP", "TBPM", "TBPM"}, {nullptr, "TT22", "TT22"},
    {"RVA", "RVAD", "RVA2"}, {"GEO", "GEOB", "GEOB"}, {"TXX", "TXXX", "TXXX"}, {"sBP", "sBPM", "sBPM"},
    {"sAG", "sAGN", "sAGN"}, {"TKE", "TKEY", "TKEY"}, {"PIC", "APIC", "APIC"},
};

const char* IdOf(int kind, uint16_t version)
{
    if (kind < 0 || kind >= CID3TagFile::kFrameKindCount)
        return nullptr;
    // Every version below 3.0 takes the first column and everything from 4.0 the last. The result
    // can be null even for a valid kind, as kFrameBPMHundredths has no id in 2.2.
    return kFrameIds[kind][version < 0x0300 ? 0 : version < 0x0400 ? 1 : 2];
}

// Writes `bytes` to `file` (when there is one) and counts them.
bool Emit(FILE* file, int* counter, const uint8_t* bytes, size_t length)
{
    // The count grows before the write and regardless of its result, so measuring with a null file
    // gives the same number as writing. After a failed write the counter therefore does not tell
    // how much reached the file.
    if (counter)
        *counter += int(length);
    return !file || length == 0 || fwrite(bytes, 1, length, file) == length;
}
bool Emit(FILE* file, int* counter, const std::vector<uint8_t>& bytes)
{
    return Emit(file, counter, bytes.data(), bytes.size());
}

char16_t* CopyField(CSongInfo* song, int id)
{
    // The field is copied while the song info lock is held, so the text cannot be replaced halfway
    // through. The caller works on the copy without the lock and releases it with delete[].
    SongInfoLock().Lock();
    char16_t* copy = WStrDup(song->GetFieldValue(id));
    SongInfoLock().Unlock();
    return copy;
}

// A text frame: encoding byte and text (2.2 adds a terminator: two zero bytes in UTF-16). Nothing for an
// empty text unless `whenEmpty`.
// A text frame of encoded bytes: the encoding byte and the text (2.2 adds the terminator).
void AppendEncodedTextFrame(Bytes& out, uint16_t version, const char* id, int encoding, const uint8_t* text,
                            size_t length)
{
    Bytes body;
    body.push_back(uint8_t(encoding));
    body.insert(body.end(), text, text + length);
    if (version < 0x0300)
        body.insert(body.end(), size_t(TerminatorSize(encoding)), 0);
    AppendFrame(out, version, id, body);
}

void AppendTextFrame(Bytes& out, uint16_t version, const char* id, const char16_t* text, bool whenEmpty = false)
{
    // An empty field yields no frame. As KeepFrame drops the old text frame of the same id,
    // clearing a field in the song removes it from the tag.
    if ((!text || !text[0]) && !whenEmpty)
        return;
    Bytes encoded;
    const int encoding = CID3TagFile::EncodeText(text ? text : u"", false, &encoded);
    AppendEncodedTextFrame(out, version, id, encoding, encoded.data(), encoded.size());
}

// The gain frame of `version` (RVA2 "VorlanGain" from 2.4, else RVAD or RVA), in 1/512 dB.
void AppendGainFrame(Bytes& out, uint16_t version, double db, const char* id)
{
    int32_t gain = GainSteps(db);
    if (version >= 0x0400) {
        // The body is the zero-terminated name, channel 1 (master volume), the signed gain and a
        // peak width of 0 bits, so no peak bytes follow. A gain of -3072 steps (-6 dB) is stored
        // as F4 00.
        Bytes body = {'V', 'o', 'r', 'l', 'a', 'n', 'G', 'a', 'i', 'n', 0, 1};
        PutU16(body, uint16_t(int16_t(gain)));
        body.push_back(0);
        AppendFrame(out, version, id, body);
    } else {
        uint16_t magnitude = uint16_t(gain < 0 ? -gain : gain);
        // RVAD and RVA keep the sign apart from the magnitude: bits 0 and 1 of the first byte mark
        // an increase for right and left. Then come the width of 16 bits, the magnitude for each
        // side and two zero peaks. For -3072 steps the ten bytes are 00 10 0C 00 0C 00 00 00 00
        // 00.
        Bytes body = {uint8_t(gain > 0 ? 3 : 0), 16};
        PutU16(body, magnitude);
        PutU16(body, magnitude);
        PutU32(body, 0);
        AppendFrame(out, version, id, body);
    }
}

void AppendLatin1Frame(Bytes& out, uint16_t version, const char* id, const std::string& text)
{
    Bytes body = {0};
    body.insert(body.end(), text.begin(), text.end());
    if (version < 0x0300)
        body.push_back(0);
    AppendFrame(out, version, id, body);
}

std::string FormatC(const char16_t* format, double value)
{
    char16_t wide[64];
    // Narrowing each unit to a byte loses nothing here, since a formatted number is plain ASCII:
    // 128.5 with %f gives "128.500000".
    int n = WStrPrintf(wide, 64, format, value);
    return std::string(wide, wide + n);
}

// A GEOB frame around a payload body (the encoding byte first).
void AppendObjectFrame(Bytes& out, uint16_t version, const uint8_t* payload, int size, int encoding = 0)
{
    // A null payload or a size of 0 means there is nothing to store, so WriteFrames can pass on
    // what the body builders return without testing it first.
    if (!payload || size <= 0)
        return;
    Bytes body;
    body.reserve(size_t(size) + 1);
    body.push_back(uint8_t(encoding));
    body.insert(body.end(), payload, payload + size);
    AppendFrame(out, version, version < 0x0300 ? "GEO" : "GEOB", body);
}

bool IsPNG(const Bytes& b) { return b.size() >= 8 && !memcmp(b.data(), "\x89PNG\r\n\x1A\n", 8); }
bool IsJPEG(const Bytes& b) { return platform::HasJPEGSignature(b.data(), b.size()); }

bool ReadWholeFile(const char16_t* path, Bytes* out)
{
    FILE* f = WFOpen(path, u"rb");
    if (!f)
        return false;
    bool ok = fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    // The limit for kept frames also bounds a picture file. An empty file passes here with no
    // bytes and is then turned away by the signature tests.
    ok = ok && size >= 0 && size < kMaxKeptFrame && fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        ok = fread(out->data(), 1, size_t(size), f) == size_t(size);
    }
    fclose(f);
    return ok;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t length, off_t offset)
{
    while (length > 0) {
        // pwrite may store fewer bytes than asked, so the loop goes on from where it stopped. It
        // also leaves the descriptor's own position alone, which is why each caller passes an
        // absolute offset and advances it itself.
        ssize_t n = pwrite(fd, bytes, length, offset);
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

// The picture file at `path` as a front cover "VorlanArt". Returns: false when it cannot be read or
// is neither PNG nor JPEG.
bool AppendPictureFrame(Bytes& out, uint16_t version, const char16_t* path, const char* id)
{
    Bytes image;
    if (!path || !id || !ReadWholeFile(path, &image) || !(IsPNG(image) || IsJPEG(image)))
        return false;
    bool png = IsPNG(image);
    Bytes b = {0};
    // From 2.3 the type is a MIME text copied with its terminating zero. In 2.2 it is exactly
    // three letters without one, so the picture type follows directly.
    if (version >= 0x0300) {
        const char* mime = png ? "image/png" : "image/jpeg";
        b.insert(b.end(), mime, mime + strlen(mime) + 1);
    } else {
        const char* format = png ? "PNG" : "JPG";
        b.insert(b.end(), format, format + 3);
    }
    // Picture type 3 is the front cover, the same value by which KeepFrame recognises the old
    // cover that this picture replaces.
    b.push_back(3);
    const char description[] = "VorlanArt";
    // `sizeof` counts the closing zero of the array, which serves as the terminator of the
    // description. The encoding byte is 0, so one zero byte is enough.
    b.insert(b.end(), description, description + sizeof description);
    b.insert(b.end(), image.begin(), image.end());
    return AppendFrame(out, version, id, b);
}

// Declared early because WriteFrames needs it, while the definition stands beside the in-place
// updates that share it.
Bytes LegacyMarkersPayload(CSongInfo* song);

}  // namespace

int CID3TagFile::EncodeText(const char16_t* text, bool forceWide, std::vector<uint8_t>* out)
{
    int length = WStrLen(text);
    // A single unit above 0xFF turns the whole text to UTF-16, as a text has one encoding byte.
    // U+00E9 alone is stored as E9, while U+0141 alone becomes FF FE 41 01.
    bool latin1 = !forceWide;
    for (int i = 0; latin1 && i < length; ++i)
        latin1 = text[i] <= 0xFF;
    if (latin1) {
        for (int i = 0; i < length; ++i)
            out->push_back(uint8_t(text[i]));
        return kLatin1;
    }
    out->push_back(0xFF);
    out->push_back(0xFE);
    for (int i = 0; i < length; ++i) {
        out->push_back(uint8_t(text[i]));
        out->push_back(uint8_t(text[i] >> 8));
    }
    return kUTF16;
}

// Appends every frame the program derives from the song, using the song's fields and what the last
// ReadTag left in this object. A frame type added here normally needs a matching rule in
// KeepFrame, or the old frame would stand beside the new one.
void CID3TagFile::WriteFrames(CSongInfo* song, uint16_t version, std::vector<uint8_t>* out)
{
    Bytes& o = *out;
    struct TextField {
        int field;
        int kind;
    };
    const TextField first[] = {
        {kFieldTitle, kFrameTitle},
        {kFieldArtist, kFrameArtist},
        {kFieldAlbum, kFrameAlbum},
    };
    const TextField second[] = {
        {kFieldGrouping, kFrameGrouping}, {kFieldRemixer, kFrameRemixer}, {kFieldLabel, kFrameLabel},
        {kFieldComposer, kFrameComposer}, {kFieldYear, kFrameYear},       {kFieldKey, kFrameKey},
    };
    for (const TextField& t : first) {
        char16_t* text = CopyField(song, t.field);
        AppendTextFrame(o, version, IdOf(t.kind, version), text);
        delete[] text;
    }

    // Genre: the old raw text goes back unchanged while the song's genre still reads the same.
    const char* genreId = IdOf(kFrameGenre, version);
    char16_t* genre = CopyField(song, kFieldGenre);
    // The raw bytes are written with the encoding they were read in, so genre references and
    // unusual spellings survive a rewrite that did not touch the genre. GetRawText carries no
    // terminator in its counted length, hence the extra zeros for 2.2.
    if (m_genre && !m_genre->IsChanged(song, version, m_genreEncoding)) {
        Bytes body = {uint8_t(m_genreEncoding)};
        body.insert(body.end(), m_genre->GetRawText(), m_genre->GetRawText() + m_genre->GetValueLength());
        if (version < 0x0300)
            body.insert(body.end(), size_t(TerminatorSize(m_genreEncoding)), 0);
        AppendFrame(o, version, genreId, body);
    } else {
        char16_t* escaped = CID3V2GenreFormatter::Escape(genre);
        // With a genre formatter present, an emptied genre is written as an empty frame. Without
        // one, an empty genre writes nothing.
        AppendTextFrame(o, version, genreId, escaped, m_genre != nullptr);
        delete[] escaped;
    }
    delete[] genre;

    for (const TextField& t : second) {
        char16_t* text = CopyField(song, t.field);
        // The whole recording time read as its year goes back while the year is the one it gave.
        const bool wholeTime = t.kind == kFrameYear && version >= 0x0400 && !m_recordingTime.empty() && text &&
                               m_recordingTime.compare(0, 4, text) == 0 && !text[4];
        // With a stored time of "2004-05-01", a song year of "2004" writes the whole time back,
        // while "2005" writes just "2005". The test needs exactly four units of text; `text[4]` is
        // read only after the comparison has proved that four are there.
        AppendTextFrame(o, version, IdOf(t.kind, version), wholeTime ? m_recordingTime.c_str() : text);
        delete[] text;
    }

    AppendGainFrame(o, version, song->GetGainDb(), IdOf(kFrameGain, version));

    // BPM frames, whatever the key text needs.
    double bpm = song->GetBPM();
    // A BPM of 0 is written as "0" when the old tag had a BPM frame, and not at all otherwise.
    // Adding 0.5 rounds to the nearest whole number, so 127.6 is stored as "128".
    if (bpm != 0 || m_bpmFrameSeen)
        AppendLatin1Frame(o, version, version >= 0x0300 ? "TBPM" : "TBP", std::to_string(SafeWhole(bpm + 0.5)));
    // Hundredths of a BPM, written only when the old tag carried such a frame: 127.6 becomes
    // "12760". In 2.2 the frame has no id and is left out.
    if (m_tt22Seen && version >= 0x0300)
        AppendLatin1Frame(o, version, "TT22", std::to_string(SafeWhole(bpm * 100 + 0.5)));
    if (m_fbpmSeen) {
        // The zero between description and value is added as a character, because a string literal
        // would end at it. KeepFrame drops the old frame under the same m_fbpmSeen condition, so
        // exactly one remains.
        std::string body = std::string("fBPM") + '\0' + FormatC(u"%f", bpm);
        Bytes b = {0};
        b.insert(b.end(), body.begin(), body.end());
        AppendFrame(o, version, version >= 0x0300 ? "TXXX" : "TXX", b);
    }

    // Comment: descriptor and text in one encoding.
    char16_t* comment = CopyField(song, kFieldComment);
    // An empty comment writes no frame. KeepFrame drops the old comments without a description all
    // the same, so erasing the comment in the song erases it in the tag.
    if (comment && comment[0]) {
        char16_t* descriptor = CopyField(song, kFieldCommentDescriptor);
        Bytes probe;
        // One encoding byte covers both descriptor and text, so if either needs UTF-16 both are
        // encoded that way. `probe` only collects throwaway bytes; the real encoding follows with
        // `wide` fixed.
        bool wide = EncodeText(comment, false, &probe) == kUTF16 ||
                    (descriptor && EncodeText(descriptor, false, &probe) == kUTF16);
        Bytes d, t;
        EncodeText(descriptor ? descriptor : u"", wide, &d);
        int encoding = EncodeText(comment, wide, &t);
        if (wide && (!descriptor || !descriptor[0]))
            d = {0xFF, 0xFE};
        Bytes body = {uint8_t(encoding)};
        // GetRaw hands out a pointer into the song, so the language is tested and copied while the
        // lock is held. The frame has room for exactly three letters; any other length is replaced
        // by "eng".
        SongInfoLock().Lock();
        const char* language = static_cast<const char*>(song->GetRaw(kFieldCommentLanguage));
        if (language && strlen(language) == 3)
            body.insert(body.end(), language, language + 3);
        else
            body.insert(body.end(), {'e', 'n', 'g'});
        SongInfoLock().Unlock();
        body.insert(body.end(), d.begin(), d.end());
        body.insert(body.end(), size_t(TerminatorSize(encoding)), 0);
        body.insert(body.end(), t.begin(), t.end());
        AppendFrame(o, version, version >= 0x0300 ? "COMM" : "COM", body);
        delete[] descriptor;
    }
    delete[] comment;

    // Overview: the song's own, or the stored one when the old tag had none.
    int size = 0;
    // KeepFrame makes the same test: with an overview in the song the old frame is dropped and
    // this one takes its place. Without one the old frame is kept and m_overviewPresent is set, so
    // no second overview is written from the stored one.
    if (song->GetOverview()) {
        uint8_t* body = CMarkersCodec::BuildOverviewBody(song, &size);
        AppendObjectFrame(o, version, body, size);
        delete[] body;
    } else if (!m_overviewPresent) {
        CSongOverview* overview = song->RetainOverview();
        // A stored overview with nothing completed is not worth a frame.
        if (overview && overview->GetCompletePercent() > 0) {
            uint8_t* body = CMarkersCodec::BuildOverviewBody(song, &size);
            AppendObjectFrame(o, version, body, size);
            delete[] body;
        }
        // ReleaseOverview pairs with RetainOverview on every path through this branch, also when
        // nothing was written.
        song->ReleaseOverview();
    }

    uint8_t* body = CMarkersCodec::BuildAnalysisBody(song, &size);
    AppendObjectFrame(o, version, body, size);
    delete[] body;

    // The automatic BPM travels with the automatic gain; without one (a gain of 0) it still travels
    // when it has a fraction, which the BPM frame's whole number would lose.
    const bool autoGain = song->HasAutoGain();
    // With no automatic gain, a BPM of 127.5 is still written here, while 128 is not, as the BPM
    // frame already holds it exactly.
    if (song->HasAutoBPM() && (autoGain || bpm != std::floor(bpm))) {
        body = CMarkersCodec::BuildAutotagsBody(song, &size, autoGain);
        AppendObjectFrame(o, version, body, size);
        delete[] body;
    }

    // Markers are written only once the song's tags have been read. Before that the song may lack
    // the markers stored in the file, and KeepFrame keeps the old marker frames under the same
    // condition.
    if (song->AreTagsRead()) {
        // The older fixed-slot markers: cue points 0 to 4, then loops 0 to 8.
        Bytes legacy(kPayloadHeaderSize);
        CMarkersCodec::WriteHeader(legacy.data(), kLegacyMarkersDescription, 2, 5);
        Bytes payload = LegacyMarkersPayload(song);
        legacy.insert(legacy.end(), payload.begin(), payload.end());
        AppendObjectFrame(o, version, legacy.data(), int(legacy.size()));

        char* text = nullptr;
        int length = 0;
        if (CMarkersCodec::EncodeMarkers2(song, -1, &text, &length)) {
            // Zero-padded to the next multiple of 512 above the payload, so that in-place updates
            // find room.
            int padded = ((kPayloadHeaderSize + length) / 512 + 1) * 512;
            // A header and text of 500 bytes together give 512, and one of exactly 512 gives 1024,
            // so at least one zero byte always follows the text.
            Bytes markers(size_t(padded), 0);
            CMarkersCodec::WriteHeader(markers.data(), kMarkers2Description, 1, 1);
            memcpy(markers.data() + kPayloadHeaderSize, text, size_t(length));
            AppendObjectFrame(o, version, markers.data(), padded);
            delete[] text;
        }
    }

    int encoding = 0;
    // This builder also chooses the encoding byte of the object frame; the other objects go out
    // with encoding 0.
    body = CMarkersCodec::BuildVidAssocBody(song, &size, &encoding);
    AppendObjectFrame(o, version, body, size, encoding);
    delete[] body;
    body = CMarkersCodec::BuildVidEffexBody(song, &size);
    AppendObjectFrame(o, version, body, size);
    delete[] body;
    body = CMarkersCodec::BuildBeatGridBody(song, &size);
    AppendObjectFrame(o, version, body, size);
    delete[] body;

    Bytes frameIndex;
    // KeepFrame asks the same question before it drops the old index, so a false answer leaves the
    // old frame in the tag and a true one replaces it.
    if (BuildFrameIndexBody(song, &frameIndex))
        AppendObjectFrame(o, version, frameIndex.data(), int(frameIndex.size()));

    // The user's picture file as the front cover.
    if (const char16_t* artPath = song->GetArtFilePath()) {
        char16_t* path = WStrDup(artPath);
        AppendPictureFrame(o, version, path, IdOf(kFramePicture, version));
        delete[] path;
    }
}

// Decides for one frame of the old tag whether it survives. A frame that WriteFrames replaces is
// dropped by returning early; whatever reaches the end is appended to m_keepOut. Setting
// m_keepFailed makes the whole build fail, so no foreign frame is lost silently.
void CID3TagFile::KeepFrame(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame)
{
    const char* id = frame.name;
    uint16_t version = frame.version;
    // `bodyLength` does not count the first body byte, which was read together with the frame
    // header. The full body is therefore one byte longer, here and in the check after reading.
    if (frame.bodyLength + 1 > kMaxKeptFrame) {
        m_keepFailed = true;
        return;
    }
    Bytes body = ReadBody(file, frame.bodyStart, frame.bodyLength, frame.unsynchronised, frame.firstByte);
    if (int(body.size()) < frame.bodyLength + 1) {
        m_keepFailed = true;  // the frame could not be read whole
        return;
    }
    int length = int(body.size());
    int encoding = body[0];

    static const char* const rewritten[] = {
        "TIT2", "TPE1", "TALB", "TCON", "TCOM", "TIT1", "TPE4", "TPUB", "TYER", "TDRC",
        "TKEY", "TBPM", "TT22", "sBPM", "sAGN", "RVAD", "TT2",  "TP1",  "TAL",  "TCO",
        "TCM",  "TT1",  "TP4",  "TPB",  "TYE",  "TKE",  "TBP",  "sBP",  "sAG",  "RVA",
    };
    // The song's values replace these frames, so the old ones go even when the song's field is
    // empty. The stored BPM and gain frames (sBPM, sAGN and their 2.2 forms) are dropped too,
    // although WriteFrames writes no successor for them.
    for (const char* r : rewritten)
        if (!strcmp(id, r))
            return;
    bool comment = Is(id, "COMM", "COM");
    if (Is(id, "RVA2")) {
        // Eleven bytes cover the name and its terminating zero, so a longer name beginning with
        // the same letters does not match. Gain frames under other names are kept.
        if (length >= 11 && !memcmp(body.data(), "VorlanGain", 11))
            return;
    } else if (Is(id, "TXXX", "TXX")) {
        const bool userComment = m_commentRank == kCommentRankUserText;
        // The description must be converted before it can be compared, which needs a known
        // encoding. A frame with an encoding byte above 3 is kept untouched.
        if ((m_fbpmSeen || userComment) && encoding <= 3) {
            // Without a terminator the whole rest of the body counts as the description.
            int end = FindTerminator(body.data(), 1, length, encoding);
            char16_t* description = ConvertText(body.data() + 1, end < 0 ? length - 1 : end - 1, encoding);
            bool fbpm = m_fbpmSeen && WStrCmp(description, u"fBPM") == 0;
            // The comment read from a user text frame is written anew as a comment frame.
            bool comment = userComment && WStrICmp(description, u"comment") == 0;
            delete[] description;
            if (fbpm || comment)
                return;
        }
    } else if (comment && (length < 4 || encoding <= 3)) {
        // (A comment in an unknown encoding is never read as the song's: it is kept as it is.)
        if (length < 4)
            return;
        // The descriptor starts at byte 4, after the encoding byte and the three letters of the
        // language.
        int end = FindTerminator(body.data(), 4, length, encoding);
        if (end < 0)
            return;  // invalid
        // UTF-16 text needs an even number of bytes. Such a frame with an odd rest is dropped, not
        // copied into the new tag.
        int textLength = length - end - TerminatorSize(encoding);
        if (encoding == kUTF16 && (textLength & 1))
            return;  // invalid
        char16_t* descriptor = ConvertText(body.data() + 4, end - 4, encoding);
        // Every comment without a description, whatever its language (also none, or an empty one), is
        // one the reader may take as the song's comment: the comment written anew replaces them all, so
        // that no other reader shows an old one beside it.
        if (!descriptor[0]) {
            delete[] descriptor;
            return;
        }
        // The comment written anew has the song's language and description (as read, "eng" and
        // none without them): the old frame of that language and description gives way to it, as a
        // tag holds one comment frame for each.
        char16_t* songDescriptor = CopyField(song, kFieldCommentDescriptor);
        SongInfoLock().Lock();
        const char* language = static_cast<const char*>(song->GetRaw(kFieldCommentLanguage));
        const std::string songLanguage = language && strlen(language) == 3 ? language : "eng";
        SongInfoLock().Unlock();
        // If the song's comment is "deu" with description "x", the old "deu" frame named "x" is
        // dropped, while an "eng" frame named "x" is kept.
        const bool same = !memcmp(body.data() + 1, songLanguage.data(), 3) &&
                          WStrCmp(descriptor, songDescriptor ? songDescriptor : u"") == 0;
        delete[] songDescriptor;
        delete[] descriptor;
        if (same)
            return;
    } else if (Is(id, "APIC", "PIC")) {
        // Only a front cover gives way to the song's picture file; back covers, artist pictures
        // and other types stay. Without a picture file all old pictures are kept.
        if (song->GetArtFilePath()) {
            int typeAt = -1;
            if (Is(id, "PIC")) {
                // In 2.2 the type follows the encoding byte and the three-letter format, at byte
                // 4. Later versions have a zero-terminated MIME text in between: "image/png" ends
                // with its zero at byte 10, which puts the type at 11.
                typeAt = 4;
            } else {
                int end = FindTerminator(body.data(), 1, length, kLatin1);
                typeAt = end < 0 ? -1 : end + 1;
            }
            if (typeAt >= 0 && typeAt < length && body[size_t(typeAt)] == 3)
                return;
        }
    } else if (Is(id, "GEOB", "GEO ", "GEO")) {
        // The program's objects have a fixed layout: MIME type from byte 1, description from 27
        // and the two version bytes at 43 and 44. Objects of other programs fail the comparison
        // and pass on to the flag test below.
        if (length >= 45 && !memcmp(body.data() + 1, kPayloadMime, 24)) {
            const uint8_t* d = body.data() + 27;
            if (!memcmp(d, kOverviewDescription, 15)) {
                if (song->GetOverview())
                    return;
                // Tells WriteFrames, which runs after all old frames were walked, that an overview
                // is already in the new tag.
                m_overviewPresent = true;
            } else if (!memcmp(d, kLegacyMarkersDescription, 15) || !memcmp(d, kMarkers2Description, 15)) {
                if (song->AreTagsRead())
                    return;
            } else if (!memcmp(d, kAnalysisDescription, 15) || !memcmp(d, kAutotagsDescription, 15) ||
                       !memcmp(d, kBeatGridDescription, 15) || !memcmp(d, kVidAssocDescription, 15) ||
                       !memcmp(d, kVidEffexDescription, 15)) {
                // These objects are rebuilt from the song on every write. The old one goes even if
                // its builder has nothing to store, so data removed from the song does not come
                // back from the file.
                return;
            }
            if (!memcmp(d, kFrameIndexDescription, 15)) {
                // The old MP3 frame index gives way to the one the song's format writes anew.
                Bytes fresh;
                if (BuildFrameIndexBody(song, &fresh))
                    return;
            }
        }
    }
    // The tag-alter-preservation flag asks to drop the frame once the tag changes.
    int first = frame.flags >> 8;
    // The flag is bit 0x80 of the first flag byte in 2.3 and bit 0x40 in 2.4. Comment frames are
    // exempt, so a comment in another language or with another description stays even with the
    // flag set.
    if (!comment && ((version == 0x0300 && (first & 0x80)) || (version >= 0x0400 && (first & 0x40))))
        return;
    // The body is copied as read; the new tag is not unsynchronised, so the flag is cleared.
    int flags = frame.flags;
    if (version >= 0x0400)
        flags &= ~0x0002;
    if (!AppendFrame(*m_keepOut, version, id, body.data(), body.size(), flags))
        m_keepFailed = true;
}

bool CID3TagFile::BuildTag(Vorlan::CFileReader* source, CSongInfo* song, int padding, std::vector<uint8_t>* tag,
                           int* oldTotal)
{
    // A tag with unsynchronisation, data-length indicators or compressed frames is written back decoded.
    const int here = source ? source->Tell() : -1;
    DecodedTag decoded;
    // DecodeTag leaves the source where it was when it answers false, so the plain path below can
    // start from the same position.
    if (here >= 0 && DecodeTag(source, &decoded)) {
        Vorlan::CFileReader copy(decoded.stream);
        bool ok = BuildPlainTag(&copy, song, padding, tag, oldTotal);
        // The callers measure the old tag's area in the real file, so the length of the decoded
        // copy must be replaced by the raw one. A 0 is left alone, as it means that no old tag was
        // found.
        if (*oldTotal > 0)
            *oldTotal = decoded.rawTotal;
        source->SeekSet(here + decoded.rawTotal);
        return ok;
    }
    return BuildPlainTag(source, song, padding, tag, oldTotal);
}

bool CID3TagFile::BuildPlainTag(Vorlan::CFileReader* source, CSongInfo* song, int padding, std::vector<uint8_t>* tag,
                                int* oldTotal)
{
    tag->clear();
    *oldTotal = 0;
    // A tag that was not fully understood at reading is refused before anything is built, since
    // rewriting it would drop the parts that could not be read.
    if (!song || m_unsupported || m_status == kReadDamaged || m_status == kReadSkipped)
        return false;
    Header header;
    header.version = 0x0300;
    int tagStart = source ? source->Tell() : -1;
    int consumed = 0;
    bool hasOld = false;
    if (source && tagStart >= 0) {
        hasOld = ReadHeader(source, &consumed, &header.version, &header.flags, &header.size, &header.total,
                            &header.headerAndSize);
        if (!hasOld) {
            // ReadHeader answers false both for a file without a tag and for a header that cannot
            // be held. m_unsupported was false on entry, so if it is set now the header is of the
            // second kind and must not be overwritten.
            if (m_unsupported)
                return false;
            source->SeekSet(tagStart);
            // A failed ReadHeader may have filled some of the fields, so the header starts afresh
            // as an empty 2.3 one.
            header = Header();
            header.version = 0x0300;
        }
    }
    if (header.version >= 0x0500 || header.version < 0x0200)
        return false;
    // The new tag is written without unsynchronisation, extended header or footer, so their flags
    // must go, or a reader would expect parts that are not there. The version and the remaining
    // flags of the old tag carry over.
    int flags = header.flags & ~0x80;
    if (header.version >= 0x0300)
        flags &= ~(0x40 | 0x10);
    tag->insert(tag->end(),
                {'I', 'D', '3', uint8_t(header.version >> 8), uint8_t(header.version), uint8_t(flags), 0, 0, 0, 0});

    // Kept frames first into their own buffer: keeping the old overview frame decides whether the
    // program's frames load the stored one.
    Bytes kept;
    if (hasOld) {
        *oldTotal = header.total;
        if (!CollectKeptFrames(source, song, tagStart, header, consumed, &kept)) {
            tag->clear();
            return false;
        }
    }
    WriteFrames(song, header.version, tag);
    tag->insert(tag->end(), kept.begin(), kept.end());
    tag->resize(tag->size() + size_t(padding), 0);
    uint32_t size = uint32_t(tag->size() - 10);
    if (size > 0x0FFFFFFF) {
        tag->clear();
        return false;
    }
    // The size counts everything after the ten header bytes. A tag of 5000 bytes stores 4990,
    // which is 00 00 26 7E.
    PutSyncSafe(tag->data() + 6, size);
    return true;
}

bool CID3TagFile::CollectKeptFrames(Vorlan::CFileReader* source, CSongInfo* song, int tagStart, const Header& header,
                                    int consumed, std::vector<uint8_t>* kept)
{
    m_fileSize = MeasureFileSize(source->GetFile());
    // KeepFrame reaches the output buffer through this member, which is valid only during the walk
    // and is set back to null afterwards.
    m_keepOut = kept;
    m_keepFailed = false;
    ReadStatus before = m_status;
    int position = consumed;
    WalkFrames(source, song, tagStart, header, &position, Pass::kKeep);
    // The result is taken before m_status is restored. The walk may change the status, but callers
    // of GetReadStatus should still see the outcome of the last ReadTag.
    bool failed = m_keepFailed || m_unsupported || m_status == kReadDamaged;
    m_status = before;
    m_keepOut = nullptr;
    // The position comes from the header's total, not from where the walk stopped, so padding and
    // a footer are passed as well.
    source->SeekSet(tagStart + header.total);
    return !failed;
}

bool CID3TagFile::WriteTag(Vorlan::CFileReader* source, FILE* destination, CSongInfo* song)
{
    if (!destination)
        return false;
    Bytes tag;
    int oldTotal = 0;
    // The tag is complete in memory before the first byte goes out, so a refused build leaves the
    // destination untouched.
    if (!BuildTag(source, song, kTagPadding, &tag, &oldTotal))
        return false;
    return fwrite(tag.data(), 1, tag.size(), destination) == tag.size() && !ferror(destination);
}

bool CID3TagFile::RewriteInPlace(FILE* file, CSongInfo* song)
{
    if (!file)
        return false;
    long start = ftell(file);
    if (start < 0)
        return false;
    Bytes tag;
    int oldTotal = 0;
    {
        Vorlan::CFileReader source(file);
        // The build asks for no padding, because whatever is left of the old area serves as
        // padding. The reader works on the same FILE, so on refusal the position is put back for
        // the caller.
        if (!BuildTag(&source, song, 0, &tag, &oldTotal) || oldTotal == 0 || int64_t(tag.size()) > oldTotal) {
            fseek(file, start, SEEK_SET);
            return false;
        }
    }
    // The rest of the old area becomes padding; the size covers the whole area.
    tag.resize(size_t(oldTotal), 0);
    // An old area of 4096 bytes with a new tag of 3000 gets 1096 zero bytes and the size 4086,
    // stored as 00 00 1F 76. An old footer lies inside the area and becomes padding too, as its
    // flag was cleared.
    PutSyncSafe(tag.data() + 6, uint32_t(oldTotal - 10));
    // WriteAll goes to the descriptor past the stream's buffer, so pending output is flushed
    // first; written later, it could land on top of the new tag.
    if (fflush(file) != 0)
        return false;
    int fd = fileno(file);
    bool ok = fd >= 0 && WriteAll(fd, tag.data(), tag.size(), off_t(start)) && fsync(fd) == 0;
    fseek(file, start + oldTotal, SEEK_SET);
    return ok;
}

bool CID3TagFile::RewriteAtEnd(FILE* file, CSongInfo* song, int* newLength)
{
    if (!file || !newLength)
        return false;
    *newLength = 0;
    long start = ftell(file);
    int fileSize = MeasureFileSize(file);
    if (start < 0 || fileSize < 0)
        return false;
    Bytes tag;
    int oldTotal = 0;
    {
        Vorlan::CFileReader source(file);
        // Growing is allowed only if nothing follows the old tag. With a start of 1000 and an old
        // length of 500, a new tag of 800 bytes is accepted in a file of 1500 bytes and refused in
        // one of 1600.
        if (!BuildTag(&source, song, 0, &tag, &oldTotal) || oldTotal == 0 ||
            (int64_t(tag.size()) > oldTotal && int64_t(start) + oldTotal < fileSize)) {
            fseek(file, start, SEEK_SET);
            return false;
        }
    }
    // The length is taken before zeros are added. Unlike RewriteInPlace, the size field keeps
    // describing only the new tag, and the zeros after it lie outside.
    int length = int(tag.size());
    if (length < oldTotal)
        tag.resize(size_t(oldTotal), 0);  // the rest of the old area
    if (fflush(file) != 0)
        return false;
    int fd = fileno(file);
    bool ok = fd >= 0 && WriteAll(fd, tag.data(), tag.size(), off_t(start)) && fsync(fd) == 0;
    fseek(file, start + length, SEEK_SET);
    if (ok)
        *newLength = length;
    return ok;
}

bool CID3TagFile::WriteID3v1(FILE* file, CSongInfo* song, const uint8_t* old)
{
    if (!file || !song)
        return false;
    uint8_t t[128] = {};
    memcpy(t, "TAG", 3);
    auto put = [&](int field, int at, int room) {
        char16_t* text = CopyField(song, field);
        int length = WStrLen(text);
        // A text is stored only if every unit fits in ISO-8859-1; a single other character leaves
        // the whole field zero. Longer texts are cut at `room`.
        bool latin1 = length > 0;
        for (int i = 0; latin1 && i < length; ++i)
            latin1 = text[i] <= 0xFF;
        for (int i = 0; latin1 && i < length && i < room; ++i)
            t[at + i] = uint8_t(text[i]);
        delete[] text;
    };
    // Each of these fields is 30 bytes wide, but only 29 are filled, so a zero byte always ends
    // the text.
    put(kFieldTitle, 3, 29);
    put(kFieldArtist, 33, 29);
    put(kFieldAlbum, 63, 29);
    // ID3v1.1: a track number of 1 to 255 takes the last comment byte, after a zero byte.
    const int track = song->GetTrackNumber();
    const bool trackByte = track >= 1 && track <= 255;
    put(kFieldComment, 97, trackByte ? 28 : 29);
    // With track 7 the comment takes bytes 97 to 124 at most, byte 125 stays zero and byte 126
    // holds 7. The zero before it is what marks the byte as a track number.
    if (trackByte)
        t[126] = uint8_t(track);
    if (old && !memcmp(old, "TAG", 3)) {
        // The four year bytes and the genre byte come from the old trailer, not from the song.
        // Without an old trailer the year stays zero and the genre byte gets a fixed value.
        memcpy(t + 93, old + 93, 4);
        t[127] = old[127];
    } else {
        t[127] = 12;
    }
    return fwrite(t, 1, 128, file) == 128 && fflush(file) == 0;
}

bool CID3TagFile::WriteTagsToFile(const char* path, CSongInfo* song)
{
    if (!path || !song)
        return false;
    FILE* file = fopen(path, "r+b");
    if (!file)
        return false;
    // The ID3v1 trailer the file ends with, when the file had one at reading.
    uint8_t oldTrailer[128];
    bool trailer = false;
    // Seeking back 128 bytes fails in a shorter file, and the "TAG" test repeats the check made at
    // reading, as the file may have changed since. In both cases `trailer` stays false and a new
    // trailer is appended.
    if (m_hasID3v1 && fseek(file, -128, SEEK_END) == 0)
        trailer = fread(oldTrailer, 1, 128, file) == 128 && !memcmp(oldTrailer, "TAG", 3);
    fseek(file, 0, SEEK_SET);
    bool ok = RewriteInPlace(file, song);
    if (ok) {
        if (m_hasID3v1) {
            // An existing trailer is overwritten in place, otherwise 128 bytes are added at the
            // end. The seek is also needed because the stream may have been read before, and C
            // requires repositioning between reading and writing.
            ok = fseek(file, trailer ? -128 : 0, SEEK_END) == 0 &&
                 WriteID3v1(file, song, trailer ? oldTrailer : nullptr) && fsync(fileno(file)) == 0;
        }
        // fclose stands first in the condition so that the file is closed even when an earlier
        // step failed.
        ok = fclose(file) == 0 && ok;
        return ok;
    }

    // The tag must move: the new file is built beside the old one and replaces it in one step.
    fseek(file, 0, SEEK_SET);
    Bytes tag;
    int oldTotal = 0;
    Vorlan::CFileReader source(file);
    // Built again, now with padding, so that later small changes can be made in place without
    // copying the audio.
    if (!BuildTag(&source, song, kTagPadding, &tag, &oldTotal)) {
        fclose(file);
        return false;
    }
    // The copy is made beside the file a symbolic link names (the link stays); a leftover of a write
    // that was killed is removed first, and the name is created exclusively.
    const std::string target = tag_files::ResolveSongFile(path);
    const std::string temp = tag_files::TemporaryPathFor(target);
    int out = tag_files::CreateTemporary(target);
    if (out < 0) {
        fclose(file);
        return false;
    }
    struct stat info;
    ok = fstat(fileno(file), &info) == 0;
    if (ok)
        tag_files::KeepOwner(out, info.st_uid, info.st_gid);
    // The mode is set after the owner, because a change of owner can clear the set-user and
    // set-group bits.
    ok = ok && fchmod(out, info.st_mode & 07777) == 0;
    off_t written = 0;
    ok = ok && WriteAll(out, tag.data(), tag.size(), 0);
    written = off_t(tag.size());
    // The audio bytes after the old tag, unchanged (and the old trailer, rewritten below).
    off_t end = info.st_size - (trailer ? 128 : 0);
    // Without an old tag `oldTotal` is 0, and the copy starts at the first byte of the file.
    ok = ok && fseek(file, oldTotal, SEEK_SET) == 0;
    std::vector<uint8_t> buffer(1 << 16);
    for (off_t at = oldTotal; ok && at < end;) {
        // The last chunk is cut to what remains before the trailer. A short read makes `ok` false
        // and ends the loop, so a truncated copy never replaces the song.
        size_t want = size_t(std::min<off_t>(off_t(buffer.size()), end - at));
        size_t n = fread(buffer.data(), 1, want, file);
        ok = n == want && WriteAll(out, buffer.data(), n, written);
        written += off_t(n);
        at += off_t(n);
    }
    if (ok && m_hasID3v1) {
        // The stream gets a duplicate of the descriptor: fclose closes only the duplicate, while
        // `out` stays open for the sync and the rename.
        FILE* stream = fdopen(dup(out), "r+b");
        ok =
            stream && fseek(stream, written, SEEK_SET) == 0 && WriteID3v1(stream, song, trailer ? oldTrailer : nullptr);
        if (stream)
            ok = fclose(stream) == 0 && ok;
    }
    // The contents reach the disk before the rename, so the song's name never points at a file
    // whose data could still be lost.
    ok = ok && fsync(out) == 0;
    fclose(file);
    // Renamed while open: its lock keeps a read of the song from taking it for a stale copy.
    if (ok)
        ok = rename(temp.c_str(), target.c_str()) == 0;
    close(out);
    // The folder is synced so that the rename itself survives a crash. On failure only the
    // temporary file is removed and the old song stays as it was.
    if (ok)
        tag_files::SyncFolderOf(target);
    else
        unlink(temp.c_str());
    return ok;
}

// ---- In-place updates

namespace {

Bytes LegacyMarkersPayload(CSongInfo* song)
{
    Bytes legacy;
    // The payload has a fixed size: a count of 4 bytes, 14 entries of 22 bytes (5 + 5 + 1 + 5 + 4
    // + 1 + 1) and 4 bytes of label colour, 316 in all. UpdateLegacyMarkers relies on this number.
    PutSevenBit(legacy, 14, 4);
    for (int i = 0; i < 14; ++i) {
        const CSongMarker* m = i < kSongMainCuePoints ? song->GetCuePoint(i) : song->GetMarker(i - kSongMainCuePoints);
        CSongMarker unset;
        // A missing marker is written as a default one, as readers find each entry by its slot and
        // leaving one out would shift the rest.
        if (!m)
            m = &unset;
        PutSevenBit(legacy, uint32_t(m->GetStart()), 5);
        PutSevenBit(legacy, uint32_t(m->GetEnd()), 5);
        legacy.push_back(m->IsEnabled() ? 1 : 0);
        PutSevenBit(legacy, uint32_t(m->GetRepeat()), 5);
        PutSevenBit(legacy, m->GetColor(), 4);
        legacy.push_back(m->GetKind());
        legacy.push_back(m->IsLocked() ? 1 : 0);
    }
    PutSevenBit(legacy, song->GetLabelColor(), 4);
    return legacy;
}

bool IsProgramObject(const char* id, const Bytes& head, const char* description, int major, int minor)
{
    // The version must match exactly, because an in-place update replaces only the payload and
    // leaves the version bytes in the file. The caller must ask FindFrame for at least 45 head
    // bytes, or nothing matches.
    return Is(id, "GEOB", "GEO ", "GEO") && head.size() >= 45 && !memcmp(head.data() + 1, kPayloadMime, 24) &&
           !memcmp(head.data() + 27, description, 15) && head[43] == major && head[44] == minor;
}

bool WriteAndSync(FILE* file, const uint8_t* bytes, size_t length, int offset)
{
    if (fflush(file) != 0)
        return false;
    int fd = fileno(file);
    return fd >= 0 && WriteAll(fd, bytes, length, off_t(offset)) && fsync(fd) == 0;
}

}  // namespace

template <typename Match>
bool CID3TagFile::FindFrame(FILE* stream, int headBytes, Match match, Frame* found)
{
    if (!stream)
        return false;
    Vorlan::CFileReader file(stream);
    int tagStart = file.Tell();
    if (tagStart < 0)
        return false;
    Header header;
    int consumed = 0;
    bool ok = false;
    if (ReadHeader(&file, &consumed, &header.version, &header.flags, &header.size, &header.total,
                   &header.headerAndSize) &&
        header.version < 0x0500) {
        // Frame headers are read through a reader limited to the tag, so a damaged tag cannot make
        // the search take audio bytes for frames.
        Vorlan::CBoundedFileReader bounded(&file, tagStart + consumed, tagStart + header.total);
        int position = consumed;
        int fileSize = MeasureFileSize(stream);
        // The search is not a read of the tag, so any status ReadFrameHeader sets on the way is
        // undone at the end.
        ReadStatus status = m_status;
        while (bounded.GetStart() >= 0 && bounded.Seek(tagStart + position - bounded.GetStart(), 0) == 0 &&
               position < header.size + 10) {
            Frame frame;
            int headerStart = position;
            if (!ReadFrameHeader(&bounded, &position, header.version, &frame))
                break;
            // `position` counts from the start of the tag, while the offsets in the frame count
            // from the start of the file, as the update methods write straight to them.
            frame.frameStart = tagStart + headerStart;
            frame.bodyStart = tagStart + position;
            if (int64_t(position) + frame.bodyLength > header.size + 10 ||
                (fileSize >= 0 && int64_t(frame.bodyStart) + frame.bodyLength > fileSize))
                break;
            int second = frame.flags & 0xFF;
            // Raw bytes can be overwritten only where the body is stored as it is. The masks cover
            // grouping, compression and encryption in 2.3, plus unsynchronisation and the
            // data-length indicator in 2.4; a tag unsynchronised as a whole rules out every frame.
            bool writable = header.version >= 0x0400 ? !(second & 0x4F) && !(header.flags & 0x80)
                                                     : !(second & 0xE0) && !(header.flags & 0x80);
            if (writable) {
                // The first body byte came with the frame header, so one byte less is read and
                // ReadBody puts that byte in front.
                int want = std::min(frame.bodyLength, headBytes - 1);
                Bytes head = ReadBody(&file, frame.bodyStart, want, false, frame.firstByte);
                if (match(frame.name, head, frame.bodyLength + 1)) {
                    *found = frame;
                    ok = true;
                    break;
                }
            }
            position += frame.bodyLength;
        }
        m_status = status;
    }
    file.SeekSet(tagStart);
    return ok;
}

bool CID3TagFile::UpdateGain(FILE* file, double db)
{
    Frame frame;
    auto match = [](const char* id, const Bytes& head, int length) {
        // Six bytes hold the sign byte, the width and two 16-bit values. For RVA2, 15 bytes hold
        // the 11-byte name, the channel, two gain bytes and the peak width.
        if (Is(id, "RVAD", "RVA"))
            return length >= 6 && head.size() >= 2 && head[1] == 16;
        return Is(id, "RVA2") && head.size() >= 11 && !memcmp(head.data(), "VorlanGain", 11) && length >= 15;
    };
    if (!FindFrame(file, 16, match, &frame))
        return false;
    int32_t value = GainSteps(db);
    Bytes bytes;
    // `bodyStart` points behind the first body byte, so the body itself begins one byte earlier.
    int offset = frame.bodyStart - 1;
    if (Is(frame.name, "RVA2")) {
        bytes = {1};
        PutU16(bytes, uint16_t(int16_t(value)));
        // The name stays; the channel and the gain after it are overwritten, and the peak width
        // and peak bytes keep their values.
        offset += 11;
    } else {
        uint16_t magnitude = uint16_t(value < 0 ? -value : value);
        bytes = {uint8_t(value < 0 ? 0 : 3), 16};
        PutU16(bytes, magnitude);
        PutU16(bytes, magnitude);
        // The two peaks are cleared only when the frame is long enough to have them, so the write
        // never runs into the next frame.
        if (frame.bodyLength + 1 >= 10)
            PutU32(bytes, 0);
    }
    return WriteAndSync(file, bytes.data(), bytes.size(), offset);
}

bool CID3TagFile::UpdateOverview(FILE* file, CSongInfo* song)
{
    if (!song || !song->GetOverview())
        return false;
    Frame frame;
    auto match = [](const char* id, const Bytes& head, int length) {
        return IsProgramObject(id, head, kOverviewDescription, 1, 5) && length - 45 >= kOverviewPayloadSize;
    };
    if (!FindFrame(file, 45, match, &frame))
        return false;
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildOverviewBody(song, &size);
    // Only the payload behind the header is replaced, as FindFrame has already matched the header
    // in the file. The size test keeps a body of another length from being written into the fixed
    // room.
    bool ok = body && size == kPayloadHeaderSize + kOverviewPayloadSize &&
              WriteAndSync(file, body + kPayloadHeaderSize, kOverviewPayloadSize, frame.bodyStart + kPayloadHeaderSize);
    delete[] body;
    if (ok)
        m_overviewPresent = true;
    return ok;
}

bool CID3TagFile::UpdateLegacyMarkers(FILE* file, CSongInfo* song)
{
    if (!song)
        return false;
    Frame frame;
    auto match = [](const char* id, const Bytes& head, int length) {
        // 316 is the exact length of LegacyMarkersPayload; a longer frame keeps its remaining
        // bytes.
        return IsProgramObject(id, head, kLegacyMarkersDescription, 2, 5) && length - 45 >= 316;
    };
    if (!FindFrame(file, 45, match, &frame))
        return false;
    Bytes payload = LegacyMarkersPayload(song);
    return WriteAndSync(file, payload.data(), payload.size(), frame.bodyStart + kPayloadHeaderSize);
}

bool CID3TagFile::UpdateMarkers2(FILE* file, CSongInfo* song)
{
    if (!song)
        return false;
    Frame frame;
    auto match = [](const char* id, const Bytes& head, int) {
        return IsProgramObject(id, head, kMarkers2Description, 1, 1);
    };
    if (!FindFrame(file, 45, match, &frame))
        return false;
    // The frame's full body, first byte included, less the 45 bytes of encoding and object header.
    int room = frame.bodyLength + 1 - 45;
    char* text = nullptr;
    int length = 0;
    if (room <= 0 || !CMarkersCodec::EncodeMarkers2(song, room, &text, &length))
        return false;
    // The buffer covers the whole room, so zeros overwrite the tail of a longer old text.
    Bytes payload(size_t(room), 0);
    memcpy(payload.data(), text, size_t(length));
    delete[] text;
    return WriteAndSync(file, payload.data(), payload.size(), frame.bodyStart + kPayloadHeaderSize);
}

// ---- The parts of a tag through a file and a byte counter.

char* CID3TagFile::FrameId(int kind, uint16_t version)
{
    const char* id = IdOf(kind, version);
    if (!id)
        return nullptr;
    char* copy = new char[strlen(id) + 1];
    strcpy(copy, id);
    return copy;
}

int CID3TagFile::TextByteLength(const uint8_t* text, int encoding)
{
    if (!text)
        return 0;
    int length = 0;
    if (encoding == kUTF16 || encoding == kUTF16BE) {
        // Two zero bytes end the text only at an even offset. FF FE 41 00 00 00 gives 4: the zero
        // after 41 belongs to the letter. The text must be terminated, as no limit is passed.
        while (text[length] || text[length + 1])
            length += 2;
    } else {
        while (text[length])
            ++length;
    }
    return length;
}

bool CID3TagFile::WriteByte(FILE* file, int* counter, int byte)
{
    const uint8_t b = uint8_t(byte);
    return Emit(file, counter, &b, 1);
}

bool CID3TagFile::WriteSizeField(FILE* file, uint32_t value)
{
    uint8_t size[4];
    PutSyncSafe(size, value);
    // No counter is passed, because these four bytes replace the zeros that WriteHeader already
    // counted.
    return Emit(file, nullptr, size, 4);
}

bool CID3TagFile::WriteHeader(FILE* file, int* counter, uint16_t version, int flags)
{
    const uint8_t header[10] = {'I', 'D', '3', uint8_t(version >> 8), uint8_t(version), uint8_t(flags), 0, 0, 0, 0};
    return Emit(file, counter, header, sizeof header);
}

bool CID3TagFile::WriteTextFrame(FILE* file, int* counter, uint16_t version, int encoding, const uint8_t* text,
                                 int length, const char* id, bool whenEmpty)
{
    // A version may have no id for a kind, such as the BPM hundredths in 2.2. Leaving that frame
    // out is not an error here, whereas WriteBinaryFrame answers false for a null id.
    if (!id)
        return true;
    if (length < 0)
        length = TextByteLength(text, encoding);
    if (length == 0 && !whenEmpty)
        return true;
    Bytes frame;
    AppendEncodedTextFrame(frame, version, id, encoding, text, text ? size_t(length) : 0);
    return Emit(file, counter, frame);
}

bool CID3TagFile::WriteGainFrame(FILE* file, int* counter, uint16_t version, double db, const char* id)
{
    if (!id)
        return true;
    Bytes frame;
    AppendGainFrame(frame, version, db, id);
    return Emit(file, counter, frame);
}

bool CID3TagFile::WriteBinaryFrame(FILE* file, int* counter, uint16_t version, const uint8_t* bytes, int length,
                                   const char* id)
{
    if (!id || (!bytes && length > 0) || length < 0)
        return false;
    Bytes body;
    body.reserve(size_t(length) + 1);
    body.push_back(0);
    if (length > 0)
        body.insert(body.end(), bytes, bytes + length);
    Bytes frame;
    if (!AppendFrame(frame, version, id, body))
        return false;
    return Emit(file, counter, frame);
}

bool CID3TagFile::WritePictureFrame(FILE* file, int* counter, uint16_t version, const char16_t* path, const char* id)
{
    Bytes frame;
    if (!AppendPictureFrame(frame, version, path, id))
        return false;
    return Emit(file, counter, frame);
}

bool CID3TagFile::CopyFrame(Vorlan::CFileReader* source, FILE* destination, int* counter, const uint8_t* header,
                            int bodyLength, int flags, uint16_t version)
{
    if (!source || !header || bodyLength < 0)
        return false;
    // Six or ten header bytes plus the first body byte, which the caller has already read.
    // `bodyLength` counts only what follows it in the source.
    const int headerLength = version < 0x0300 ? 7 : 11;
    uint8_t saved[11];
    memcpy(saved, header, size_t(headerLength));
    // A 2.2 header has no flag bytes; at these places there would be nothing to replace.
    if (version >= 0x0300) {
        saved[8] = uint8_t(flags >> 8);
        saved[9] = uint8_t(flags);
    }
    if (!Emit(destination, counter, saved, size_t(headerLength)))
        return false;
    uint8_t buffer[8192];
    while (bodyLength > 0) {
        const int chunk = std::min<int>(bodyLength, int(sizeof buffer));
        // The source is read even with a null destination, so a measuring pass moves it forward
        // just as a writing pass does and fails on the same short source.
        if (source->Read(buffer, chunk) != chunk)
            return false;
        if (!Emit(destination, counter, buffer, size_t(chunk)))
            return false;
        bodyLength -= chunk;
    }
    return true;
}

bool CID3TagFile::WriteFrames(FILE* file, int* counter, CSongInfo* song, uint16_t version)
{
    if (!song)
        return false;
    Bytes frames;
    WriteFrames(song, version, &frames);
    return Emit(file, counter, frames);
}

bool CID3TagFile::CopyKeptFrames(FILE* destination, Vorlan::CFileReader* source, int* counter, CSongInfo* song)
{
    if (!source || !song || m_unsupported)
        return false;
    const int tagStart = source->Tell();
    if (tagStart < 0)
        return false;
    // A tag with unsynchronisation or compressed frames is kept from its decoded copy.
    DecodedTag decoded;
    if (DecodeTag(source, &decoded)) {
        Vorlan::CFileReader copy(decoded.stream);
        bool ok = CopyKeptFrames(destination, &copy, counter, song);
        // The nested call moved only the decoded copy, so the real source is placed after the raw
        // tag here.
        source->SeekSet(tagStart + decoded.rawTotal);
        return ok;
    }
    Header header;
    int consumed = 0;
    if (!ReadHeader(source, &consumed, &header.version, &header.flags, &header.size, &header.total,
                    &header.headerAndSize)) {
        source->SeekSet(tagStart);
        // Without a tag there is nothing to keep, which counts as success. A header that cannot be
        // held sets m_unsupported and makes this fail.
        return !m_unsupported;
    }
    if (header.version >= 0x0500)
        return false;
    Bytes kept;
    // Kept frames gather in memory first, so a damaged old tag writes nothing to the destination.
    if (!CollectKeptFrames(source, song, tagStart, header, consumed, &kept))
        return false;
    return Emit(destination, counter, kept);
}
