/*
 * Translates between a song and the "NAME=value" strings of a Vorbis comment block, in both
 * directions. On reading, Apply walks the list once and hands each value to the song, with
 * separate parsers for markers, beat grid and picture. On writing, BuildComments first notes which
 * names the file used, then removes the old entries, then appends the new ones, so that order must
 * be kept. The text layouts made by MarkersText, BeatGridText and AddOverviewComment are the ones
 * that ApplyMarkers, ApplyBeatGrid and DecodeOverviewText parse, so each pair has to change
 * together.
 */
#include "formats/ogg_vorbis_comments.h"

#include "formats/ogg_vorbis_info.h"
#include "formats/ogg_vorbis_tag_writer.h"

#include "foundation/wstr.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/entry_fields.h"
#include "metadata/markers_codec.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"
#include "metadata/song_overview.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <strings.h>

namespace OggVorbisComments {

namespace {

// The comments the program writes; a rewrite removes them first (and the comment under the name
// the file used for it).
const char* const kWrittenNames[] = {"TITLE",
                                     "ARTIST",
                                     "ALBUM",
                                     "GENRE",
                                     "DATE",
                                     "INITIALKEY",
                                     "KEY",
                                     "BPM",
                                     "GAIN",
                                     "VORLAN_ANALYSIS_VER",
                                     "VORLAN_MARKERS",
                                     "VORLAN_MARKERS2",
                                     "VORLAN_BEATGRID",
                                     "GROUPING",
                                     "REMIXER",
                                     "LABEL",
                                     "COMPOSER",
                                     "YEAR",
                                     "VORLAN_VIDEO_ASSOC",
                                     "VORLAN_VIDEO_FX"};

// The text fields in the order they are written. A field that other software keeps under another
// name too is written under the name the file used for it (the last one, as reading takes the
// last), else under the first; the comment of that name is replaced.
struct TextField {
    const char* name;
    int field;
    // Null for a field with a single name; BuildComments then has no second name to look for or to
    // remove.
    const char* other = nullptr;
};
const TextField kTextFields[] = {
    {"TITLE", kFieldTitle},
    {"ARTIST", kFieldArtist},
    {"ALBUM", kFieldAlbum},
    {"GENRE", kFieldGenre},
    {"DESCRIPTION", kFieldComment, "COMMENT"},
    {"BPM", kFieldBPM},
    {"GROUPING", kFieldGrouping},
    {"REMIXER", kFieldRemixer},
    {"LABEL", kFieldLabel},
    {"COMPOSER", kFieldComposer},
    {"YEAR", kFieldYear, "DATE"},
    {"INITIALKEY", kFieldKey, "KEY"},
    {"VORLAN_VIDEO_ASSOC", kFieldVideoRelativePath},
    {"VORLAN_VIDEO_FX", kFieldVideoEffects},
};

// Records 0 to 4 are the cue points and records 5 to 13 are markers 0 to 8; reading and writing
// both rely on this split.
constexpr int kMarkerRecords = 14;

// Whether `comment` is "<name>=<something>".
bool Named(const std::string& comment, const char* name)
{
    // Testing for "=" right after the name keeps "VORLAN_MARKERS" from matching
    // "VORLAN_MARKERS2=...". The size test wants at least one character of value, so "BPM=" does
    // not match and "bpm=1" does.
    size_t n = strlen(name);
    return comment.size() > n + 1 && comment[n] == '=' && strncasecmp(comment.c_str(), name, n) == 0;
}

// Lower-case letters are not digits here and give 0, as does every other character outside 0-9 and
// A-F.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// The hexadecimal number of eight characters at `at`; characters beyond the value count as 0.
uint32_t HexAt(const std::string& value, size_t at)
{
    // Each character shifts the number by four bits, so a short value is filled with zeros on the
    // right: "12" read at 0 gives 0x12000000.
    uint32_t v = 0;
    for (size_t i = at; i < at + 8; ++i)
        v = v << 4 | uint32_t(i < value.size() ? HexDigit(value[i]) : 0);
    return v;
}

// The texts between the separators "(", "," and ")" from `at` on, empty ones skipped.
std::vector<std::string> Numbers(const std::string& value, size_t at)
{
    // The grouping into records is lost: "(1,2)(3,4)" gives "1", "2", "3", "4". Callers must
    // therefore know how many fields a record has and take them by position.
    std::vector<std::string> out;
    std::string current;
    for (size_t i = at; i < value.size(); ++i) {
        char c = value[i];
        if (c == '(' || c == ',' || c == ')') {
            if (!current.empty())
                out.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // A last number without its closing ")" is still kept.
    if (!current.empty())
        out.push_back(current);
    return out;
}

// A decimal number in the C locale; a malformed one is 0.
double Decimal(const std::string& text)
{
    char16_t* wide = UTF8ToWStr(text.c_str());
    double v = WStrToDouble(wide);
    delete[] wide;
    return v;
}

// Parsing in 64 bits lets both a colour above the signed 32-bit range, such as 4294901760, and a
// negative number through unclamped; the callers then cast to the width they need. Text that does
// not start with a number gives 0.
int64_t Integer(const std::string& text) { return strtoll(text.c_str(), nullptr, 10); }

// The result is a new[] array: the caller frees it or passes it on to a setter that takes it.
char16_t* Wide(const std::string& value) { return UTF8ToWStr(value.c_str()); }

// The year of a date value: its first four characters when they are digits, else the whole value.
std::string YearOfDate(const std::string& value)
{
    // "2019-05-03" gives "2019", while "May 2019" fails on its first character and comes back
    // whole.
    bool year = value.size() >= 4;
    for (size_t i = 0; year && i < 4; ++i)
        year = value[i] >= '0' && value[i] <= '9';
    return year ? value.substr(0, 4) : value;
}

// Reads the legacy marker text: three groups of eight hexadecimal digits (major version, minor
// version, label colour), then decimal records from character 24. Versions 2.5, 2.2 and 1.4 are
// known; with another version the song is left untouched. `markers2Seen` tells that
// VORLAN_MARKERS2 was already decoded, in which case the markers are overlaid and not reset first.
void ApplyMarkers(CSongInfo* song, const std::string& value, bool markers2Seen)
{
    uint32_t major = HexAt(value, 0), minor = HexAt(value, 8), color = HexAt(value, 16);
    bool v25 = major == 2 && minor == 5, v22 = major == 2 && minor == 2, v14 = major == 1 && minor == 4;
    if (!v25 && !v22 && !v14)
        return;
    song->SetLabelColor(color, false);
    std::vector<std::string> numbers = Numbers(value, 24);
    size_t next = 0;
    auto more = [&] { return next < numbers.size(); };
    if (v25) {
        // Version 2.5 has six fields a record: kind, start, end, enabled, colour, locked. Records
        // the text does not reach leave their markers as they were.
        for (int record = 0; record < kMarkerRecords && more(); ++record) {
            // The record is gathered in a scratch marker first, so fields missing from a cut
            // record take the values Reset gives and not leftovers of the song's marker.
            CSongMarker m;
            m.Reset();
            int64_t fields[6];
            int got = 0;
            for (; got < 6 && more(); ++got)
                fields[got] = Integer(numbers[next++]);
            if (got > 0)
                m.SetKind(uint8_t(fields[0]));
            if (got > 1)
                m.SetStart(int32_t(fields[1]));
            if (got > 2)
                m.SetEnd(int32_t(fields[2]));
            if (got > 3)
                m.SetEnabled(fields[3] == 1);
            if (got > 4)
                m.SetColor(uint32_t(fields[4]));
            if (got > 5)
                m.SetLocked(fields[5] == 1);
            CSongMarker* target = record < 5 ? song->GetCuePoint(record) : song->GetMarker(record - 5);
            if (target) {
                // A reset would wipe what VORLAN_MARKERS2 set beyond the six fields copied below.
                if (!markers2Seen)
                    target->Reset();
                target->SetColor(m.GetColor());
                target->SetEnabled(m.IsEnabled());
                target->SetLocked(m.IsLocked());
                target->SetEnd(m.GetEnd());
                target->SetStart(m.GetStart());
                target->SetKind(m.GetKind());
            }
            // Fewer than six fields means that the list ended inside this record, so nothing
            // follows.
            if (got < 6)
                return;
        }
        return;
    }
    // The older versions hold the five cue points alone; the other markers are not touched. A 2.2
    // record is start, end, enabled, colour, kind. A 1.4 record is start, colour, kind, so
    // "(1000,255,1)" is a cue at 1000 with colour 255 and kind 1.
    for (int cue = 0; cue < 5; ++cue) {
        CSongMarker* target = song->GetCuePoint(cue);
        // Checked before the reset, so cue points past the end of the list keep their state. The
        // checks further down stop a record that is cut short, and the fields set by then stay.
        if (!target || !more())
            return;
        if (!markers2Seen)
            target->Reset();
        if (v22) {
            target->SetStart(int32_t(Integer(numbers[next++])));
            if (!more())
                return;
            target->SetEnd(int32_t(Integer(numbers[next++])));
            if (!more())
                return;
            target->SetEnabled(Integer(numbers[next++]) == 1);
        } else {
            target->SetStart(int32_t(Integer(numbers[next++])));
        }
        if (!more())
            return;
        target->SetColor(uint32_t(Integer(numbers[next++])));
        if (!more())
            return;
        target->SetKind(uint8_t(Integer(numbers[next++])));
    }
}

// Accepts version 1.0 only, followed by the record count and then pairs of numbers from character
// 24. An unknown version, a count of 0 or one above kMaxBeatMarkers leaves the song's grid alone.
// The count is checked before it sizes the array.
void ApplyBeatGrid(CSongInfo* song, const std::string& value)
{
    if (HexAt(value, 0) != 1 || HexAt(value, 8) != 0)
        return;
    uint32_t n = HexAt(value, 16);
    if (n == 0 || n > uint32_t(kMaxBeatMarkers))
        return;
    // The "()" zeroes the array, so records that the text is too short to fill hold zeros. The
    // array is not freed here; it goes to the holder below.
    auto* records = new CPackedBeatMarker[n]();
    std::vector<std::string> numbers = Numbers(value, 24);
    size_t next = 0;
    for (uint32_t i = 0; i < n && next < numbers.size(); ++i) {
        records[i].time = float(Decimal(numbers[next++]));
        if (next >= numbers.size())
            break;
        // Each record but the last gives the number of beats to the next one; the last has no
        // successor and gives the tempo. "(0.5,4)(2.5,120)" with a count of 2 means a marker at
        // 0.5 with 4 beats to the one at 2.5, then 120 BPM from there on.
        if (i + 1 < n)
            records[i].beatsToNext = int32_t(Integer(numbers[next++]));
        else
            records[i].bpm = float(Decimal(numbers[next++]));
    }
    song->GetBeatGridHolder()->SetPendingGrid(records, int(n));
}

// Returns the field as UTF-8, or an empty string when it has no value or cannot be converted.
std::string Utf8Field(CSongInfo* song, int field)
{
    SongInfoLock().Lock();
    // The value is copied while the lock is held because another thread may replace the field's
    // text once it is released; the conversion then works on the private copy.
    char16_t* copy = WStrDup(static_cast<const char16_t*>(song->GetFieldValue(field)));
    SongInfoLock().Unlock();
    std::string out;
    if (copy) {
        char* utf8 = WStrToUTF8(copy);
        if (utf8)
            out = utf8;
        delete[] utf8;
        delete[] copy;
    }
    return out;
}

// printf in the C locale, whatever the program's locale.
template <typename... Args>
std::string Format(const char* format, Args... args)
{
    // Created once and kept for the life of the program. uselocale switches the calling thread
    // alone, so other threads keep their locale, and the previous one must be put back before
    // returning. Without the switch a decimal comma could split one number into two for the
    // parser.
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    locale_t previous = c ? uselocale(c) : static_cast<locale_t>(0);
    char text[128];
    // Text beyond 127 characters is cut. A marker record of six 32-bit integers takes at most 73,
    // so it fits.
    snprintf(text, sizeof text, format, args...);
    if (c)
        uselocale(previous);
    return text;
}

// Writes the version 2.5 layout that ApplyMarkers reads: version, label colour, then one six-field
// group per marker.
std::string MarkersText(CSongInfo* song)
{
    std::string text = UInt32ToHexText(2) + UInt32ToHexText(5) + UInt32ToHexText(song->GetLabelColor());
    for (int record = 0; record < kMarkerRecords; ++record) {
        CSongMarker* m = record < 5 ? song->GetCuePoint(record) : song->GetMarker(record - 5);
        if (!m)
            continue;
        // The colour is printed signed, so 0xFFCC0000 appears as -3407872. Reading casts the
        // 64-bit value back to uint32_t, which restores the same bits.
        text += Format("(%d,%d,%d,%d,%d,%d)", int(m->GetKind()), int(m->GetStart()), int(m->GetEnd()),
                       m->IsEnabled() ? 1 : 0, int(m->GetColor()), m->IsLocked() ? 1 : 0);
    }
    return text;
}

// Converts the binary beat grid body from CMarkersCodec into the text that ApplyBeatGrid reads.
// Without a usable body the count is 0 and the result is the 24-digit header alone, which
// ApplyBeatGrid ignores.
std::string BeatGridText(CSongInfo* song)
{
    int size = 0;
    uint8_t* body = CMarkersCodec::BuildBeatGridBody(song, &size);
    uint32_t n = 0;
    std::string records;
    // The body must hold its header and the four-byte record count before either is read.
    if (body && size >= kPayloadHeaderSize + 4) {
        const uint8_t* p = body + kPayloadHeaderSize;
        n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        // The stored count is limited to the eight-byte records that really fit in the body, so
        // the loop cannot read past its end.
        n = std::min<uint32_t>(n, uint32_t((size - kPayloadHeaderSize - 4) / 8));
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* r = p + 4 + 8 * i;
            // The body is big-endian. Both words are assembled in native order first, so that the
            // memcpy gives the marker's fields their proper values on this machine.
            uint32_t words[2] = {uint32_t(r[0]) << 24 | uint32_t(r[1]) << 16 | uint32_t(r[2]) << 8 | r[3],
                                 uint32_t(r[4]) << 24 | uint32_t(r[5]) << 16 | uint32_t(r[6]) << 8 | r[7]};
            CPackedBeatMarker m;
            memcpy(&m, words, 8);
            if (i + 1 < n)
                records += Format("(%f,%d)", double(m.time), int(m.beatsToNext));
            else
                records += Format("(%f,%f)", double(m.time), double(m.bpm));
        }
    }
    delete[] body;
    return UInt32ToHexText(1) + UInt32ToHexText(0) + UInt32ToHexText(n) + records;
}

// Base64 text (RFC 4648; characters outside the alphabet are skipped). Returns: the bytes.
std::vector<uint8_t> FromBase64(const std::string& text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    // Six bits are added per character, and four characters make 24 bits, or three bytes. `count`
    // is the number of characters in the group being filled.
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                : c >= 'a' && c <= 'z' ? c - 'a' + 26
                : c >= '0' && c <= '9' ? c - '0' + 52
                : c == '+'             ? 62
                : c == '/'             ? 63
                                       : -1;
        // Padding ends the text; whatever comes after it is ignored.
        if (c == '=')
            break;
        if (v < 0)
            continue;
        bits = bits << 6 | uint32_t(v);
        if (++count == 4) {
            out.insert(out.end(), {uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)});
            bits = 0;
            count = 0;
        }
    }
    // An unfinished group still holds whole bytes: two characters carry 12 bits, so the low 4 are
    // dropped, and three carry 18, so the low 2 are. "TWE=" leaves 79236, which gives 77 and 97,
    // the bytes "Ma". A single leftover character holds too few bits and is dropped.
    if (count == 2)
        out.push_back(uint8_t(bits >> 4));
    else if (count == 3)
        out.insert(out.end(), {uint8_t(bits >> 10), uint8_t(bits >> 2)});
    return out;
}

uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

bool DecodePicture(const std::vector<std::string>& comments, std::string* mime, int* type, std::vector<uint8_t>* data)
{
    // The three outputs are written only when a picture is accepted, so they keep the caller's
    // values when the result is false.
    bool found = false;
    for (const std::string& c : comments) {
        if (!Named(c, "METADATA_BLOCK_PICTURE"))
            continue;
        // Picture type, MIME type, description, width, height, depth, colours, the data (FLAC).
        const std::vector<uint8_t> block = FromBase64(c.substr(strlen("METADATA_BLOCK_PICTURE=")));
        // `at` stays within the block because each length is compared with the bytes that remain
        // before it is added. That is what keeps the unsigned `block.size() - at` from wrapping.
        size_t at = 0;
        auto number = [&](uint32_t* v) {
            if (block.size() - at < 4)
                return false;
            *v = BigEndian32(block.data() + at);
            at += 4;
            return true;
        };
        uint32_t kind, mimeLength, descriptionLength, skip, dataLength;
        // The block has eight four-byte numbers, so fewer than 32 bytes cannot be complete. A
        // block that fails a check is passed over and the next comment is tried.
        if (block.size() < 32 || !number(&kind) || !number(&mimeLength) || mimeLength > block.size() - at)
            continue;
        std::string text(block.begin() + long(at), block.begin() + long(at + mimeLength));
        at += mimeLength;
        if (!number(&descriptionLength) || descriptionLength > block.size() - at)
            continue;
        at += descriptionLength;
        if (!number(&skip) || !number(&skip) || !number(&skip) || !number(&skip) || !number(&dataLength) ||
            dataLength == 0 || dataLength > block.size() - at)
            continue;
        // Kind 3 is the front cover. With kinds 4, 3, 3 in the list, the first is taken, the
        // second replaces it and the third is skipped.
        if (found && !(kind == 3 && *type != 3))
            continue;
        *mime = text;
        *type = int(kind);
        data->assign(block.begin() + long(at), block.begin() + long(at + dataLength));
        found = true;
    }
    return found;
}

std::string UInt32ToHexText(uint32_t value)
{
    // Eight digits and the terminating zero.
    char text[9];
    snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Reads no more than eight characters, so it can be pointed at a number inside a longer text. Null
// gives 0, and a shorter text is filled with zeros on the right, as in HexAt.
uint32_t HexTextToUInt32(const char* text) { return text ? HexAt(std::string(text, strnlen(text, 8)), 0) : 0; }

uint8_t HexPairToByte(char16_t high, char16_t low)
{
    // Characters above 0x7F become 0 before the narrowing cast; otherwise U+0141 would lose its
    // high byte and be taken for "A". The pair "4", "1" gives 0x41.
    return uint8_t(HexDigit(char(high > 0x7F ? 0 : high)) << 4 | HexDigit(char(low > 0x7F ? 0 : low)));
}

void Apply(CSongInfo* song, const std::vector<std::string>& comments)
{
    // The text fields are emptied so that a comment since dropped from the file does not leave its
    // old value on the song. Gain, analysis version, video fields, markers and beat grid are not
    // reset here and change only if their comment is present.
    song->SetComment(nullptr);
    song->SetGrouping(nullptr);
    song->SetComposer(nullptr);
    song->SetRemixer(nullptr);
    song->SetArtist(nullptr);
    song->SetTitle(nullptr);
    song->SetAlbum(nullptr);
    song->SetGenre(nullptr);
    song->SetLabel(nullptr);
    song->SetYear(nullptr);
    song->SetBPMText(nullptr);
    song->SetKey(nullptr);
    song->SetTrackNumber(0);
    // An embedded picture: its kind for the art loader, which decodes it from the comments.
    std::string mime;
    int type = -1;
    std::vector<uint8_t> picture;
    // Only the MIME type and the picture type are kept on the song; the decoded bytes go away with
    // this call.
    if (DecodePicture(comments, &mime, &type, &picture)) {
        char16_t* wide = UTF8ToWStr(mime.c_str());
        song->SetArtMimeType(wide);
        delete[] wide;
        song->SetArtPictureType(type);
    }
    bool markers2Seen = false;
    for (const std::string& c : comments) {
        size_t equals = c.find('=');
        // Skips entries with no "=" or with nothing after it, so an empty comment does not
        // override an earlier value of the same name.
        if (equals == std::string::npos || equals + 1 >= c.size())
            continue;
        std::string value = c.substr(equals + 1);
        if (Named(c, "VORLAN_ANALYSIS_VER")) {
            // This setter and the two video setters get a buffer that is freed right after the
            // call. The text field setters further down are handed the array from Wide, and
            // nothing here frees it.
            char16_t* text = Wide(value);
            song->SetAnalysisVersionText(text);
            delete[] text;
        } else if (Named(c, "VORLAN_MARKERS")) {
            ApplyMarkers(song, value, markers2Seen);
        } else if (Named(c, "VORLAN_MARKERS2")) {
            CMarkersCodec::DecodeMarkers2(song, int(value.size()), value.c_str(), false);
            // From here on, a VORLAN_MARKERS later in the list adds to the decoded markers without
            // resetting them.
            markers2Seen = true;
        } else if (Named(c, "VORLAN_BEATGRID")) {
            ApplyBeatGrid(song, value);
        } else if (Named(c, "VORLAN_VIDEO_ASSOC")) {
            char16_t* text = Wide(value);
            song->SetVideoTrackPath(text);
            delete[] text;
        } else if (Named(c, "VORLAN_VIDEO_FX")) {
            char16_t* text = Wide(value);
            song->SetVideoEffects(text);
            delete[] text;
        } else if (Named(c, "DESCRIPTION") || Named(c, "COMMENT")) {
            // Both names feed the same field, so when a file has both, the one later in the list
            // wins. The same holds for YEAR with DATE and for INITIALKEY with KEY.
            song->SetComment(Wide(value));
        } else if (Named(c, "GROUPING")) {
            song->SetGrouping(Wide(value));
        } else if (Named(c, "COMPOSER")) {
            song->SetComposer(Wide(value));
        } else if (Named(c, "REMIXER")) {
            song->SetRemixer(Wide(value));
        } else if (Named(c, "ARTIST")) {
            song->SetArtist(Wide(value));
        } else if (Named(c, "TITLE")) {
            song->SetTitle(Wide(value));
        } else if (Named(c, "ALBUM")) {
            song->SetAlbum(Wide(value));
        } else if (Named(c, "GENRE")) {
            song->SetGenre(Wide(value));
        } else if (Named(c, "LABEL")) {
            song->SetLabel(Wide(value));
        } else if (Named(c, "GAIN")) {
            // Decimal is used so that "-3.5" reads the same whatever the program's locale.
            song->SetGainDb(Decimal(value));
        } else if (Named(c, "YEAR")) {
            song->SetYear(Wide(value));
        } else if (Named(c, "DATE")) {
            // A date ("2019-05-03"): its year.
            song->SetYear(Wide(YearOfDate(value)));
        } else if (Named(c, "TRACKNUMBER")) {
            song->SetTrackNumber(int32_t(strtol(value.c_str(), nullptr, 10)));  // "7" or "7/12"
        } else if (Named(c, "INITIALKEY") || Named(c, "KEY")) {
            song->SetKey(Wide(value));
        } else if (Named(c, "BPM")) {
            song->SetBPMText(Wide(value));
        }
    }
}

}  // namespace OggVorbisComments

// ---- The reader's and the writer's comment functions.

const char* COggVorbisInfo::FindComment(const std::vector<std::string>& comments, const char* name)
{
    // Returns the value of the first match, whereas Apply lets the last one win. The pointer leads
    // into the string held by `comments` and is valid only while that list is unchanged.
    if (!name)
        return nullptr;
    const size_t n = strlen(name);
    for (const std::string& c : comments)
        if (c.size() > n + 1 && c[n] == '=' && strncasecmp(c.c_str(), name, n) == 0)
            return c.c_str() + n + 1;
    return nullptr;
}

// Fills the song's overview from text made by AddOverviewComment: two eight-digit version numbers,
// then two digits per byte, column after column. Returns false, with the overview unchanged, when
// the song has none, the versions are not 1 and 5, or the text is too short for all columns.
bool COggVorbisInfo::DecodeOverviewText(CSongInfo* song, const std::string& value)
{
    // The reference is taken under the lock so that the overview cannot be released between
    // fetching and using it. ReleaseOverview below gives it back on both outcomes.
    SongDataLinkLock().Lock();
    CSongOverview* overview = song->GetOverview();
    if (overview)
        overview->AddRef();
    SongDataLinkLock().Unlock();
    if (!overview)
        return false;
    int columns = CSongOverview::GetColumnCount(), size = CSongOverview::GetColumnSize();
    bool done = false;
    if (value.size() >= size_t(2 * columns * size + 16) && OggVorbisComments::HexTextToUInt32(value.c_str()) == 1 &&
        OggVorbisComments::HexTextToUInt32(value.c_str() + 8) == 5) {
        std::vector<uint8_t> column(static_cast<size_t>(size));
        for (int c = 0; c < columns; ++c) {
            // The 16 header digits come first. With a column size of 16, column 2 would start at
            // 16 + 2 * 2 * 16 = 80.
            size_t at = 16 + size_t(2 * c * size);
            for (int i = 0; i < size; ++i)
                column[size_t(i)] = OggVorbisComments::HexPairToByte(char16_t(uint8_t(value[at + 2 * i])),
                                                                     char16_t(uint8_t(value[at + 2 * i + 1])));
            overview->SetColumn(column.data(), c, size);
        }
        song->SetHasOverview(overview->IsComplete());
        done = true;
    }
    song->ReleaseOverview();
    return done;
}

const char* COggVorbisTagWriter::FindCommentValue(const std::vector<std::string>& comments, const char* name)
{
    return COggVorbisInfo::FindComment(comments, name);
}

void COggVorbisTagWriter::AddComment(std::vector<std::string>* comments, const char* name, const std::string& value)
{
    // An empty value adds nothing, which is how a cleared field ends up without a comment.
    if (comments && name && !value.empty())
        comments->push_back(std::string(name) + "=" + value);
}

// Removes every comment that starts with `prefix`, ignoring case, and keeps the order of the rest.
// Callers put the "=" in the prefix; without it "KEY" would also take out a "KEYBOARD=..."
// comment. The text must be longer than the prefix to match.
void COggVorbisTagWriter::RemoveComments(std::vector<std::string>* comments, const char* prefix)
{
    if (!comments || !prefix)
        return;
    const size_t n = strlen(prefix);
    std::vector<std::string> kept;
    for (std::string& c : *comments)
        if (!(c.size() > n && strncasecmp(c.c_str(), prefix, n) == 0))
            kept.push_back(std::move(c));
    *comments = std::move(kept);
}

void COggVorbisTagWriter::AddOverviewComment(std::vector<std::string>* comments, CSongOverview* overview)
{
    if (!overview)
        return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = OggVorbisComments::UInt32ToHexText(1) + OggVorbisComments::UInt32ToHexText(5);
    int columns = CSongOverview::GetColumnCount(), size = CSongOverview::GetColumnSize();
    for (int c = 0; c < columns; ++c) {
        const uint8_t* column = overview->GetColumn(c, size);
        // A column without data adds no digits, which leaves the text shorter than
        // DecodeOverviewText accepts.
        if (!column)
            continue;
        for (int i = 0; i < size; ++i) {
            // High digit first: 0xA7 becomes "A7".
            text.push_back(kHex[column[i] >> 4]);
            text.push_back(kHex[column[i] & 15]);
        }
    }
    AddComment(comments, "VORLAN_OVERVIEW", text);
}

// Brings the list up to date with the song in place; comments under names the program does not
// write are kept. The reference on the overview is held for the whole call and released at the
// end.
void COggVorbisTagWriter::BuildComments(CSongInfo* song, std::vector<std::string>* comments)
{
    if (!song || !comments)
        return;
    SongDataLinkLock().Lock();
    CSongOverview* overview = song->GetOverview();
    if (overview)
        overview->AddRef();
    SongDataLinkLock().Unlock();

    // The names and values the file used, before they are removed.
    struct Written {
        const char* name;
        std::string value;
        const OggVorbisComments::TextField* field;
    };
    std::vector<Written> fields;
    for (const OggVorbisComments::TextField& f : OggVorbisComments::kTextFields) {
        Written w{f.name, OggVorbisComments::Utf8Field(song, f.field), &f};
        // The BPM field reads "0.00" for a song without one: no comment is written for it.
        if (f.field == kFieldBPM && song->GetBPM() == 0.0)
            w.value.clear();
        // Points into the list, so the value it is needed for must be copied before the removals
        // below rebuild that list.
        const std::string* last = nullptr;
        for (const std::string& c : *comments) {
            if (OggVorbisComments::Named(c, f.name)) {
                w.name = f.name;
                last = &c;
            } else if (f.other && OggVorbisComments::Named(c, f.other)) {
                w.name = f.other;
                last = &c;
            }
        }
        // A date keeps its month and day while its year is the song's.
        if (last && !strcmp(w.name, "DATE")) {
            // Skips the five characters of "DATE=". With "DATE=2019-05-03" in the file and 2019 as
            // the song's year the full date is written back; with 2020 it becomes "DATE=2020".
            const std::string date = last->substr(5);
            if (!w.value.empty() && OggVorbisComments::YearOfDate(date) == w.value)
                w.value = date;
        }
        fields.push_back(std::move(w));
    }
    // These go whether or not the file had them, so each can be added once below with no older
    // duplicate left.
    for (const char* name : OggVorbisComments::kWrittenNames)
        RemoveComments(comments, (std::string(name) + "=").c_str());
    // A "COMMENT" that held the song's comment is replaced; beside a "DESCRIPTION" it stays. A
    // cleared field goes under both names, so that no older value shows through.
    for (const Written& w : fields) {
        // Needed for names that are not in kWrittenNames, such as "DESCRIPTION" and "COMMENT".
        RemoveComments(comments, (std::string(w.name) + "=").c_str());
        if (w.value.empty() && w.field->other) {
            RemoveComments(comments, (std::string(w.field->name) + "=").c_str());
            RemoveComments(comments, (std::string(w.field->other) + "=").c_str());
        }
    }
    // The file's overview is dropped only when the song has one to put in its place.
    if (overview && FindCommentValue(*comments, "VORLAN_OVERVIEW"))
        RemoveComments(comments, "VORLAN_OVERVIEW=");
    for (const Written& w : fields)
        AddComment(comments, w.name, w.value);
    AddComment(comments, "GAIN", OggVorbisComments::Format("%f", song->GetGainDb()));
    int version = song->GetAnalysisVersion();
    // The major number is in the second byte and the minor in the lowest: 0x0105 is written as
    // "1.5".
    AddComment(comments, "VORLAN_ANALYSIS_VER",
               OggVorbisComments::Format("%d.%d", (version >> 8) & 0xFF, version & 0xFF));
    // A song without an overview of its own keeps the file's (or has none written).
    if (overview)
        AddOverviewComment(comments, overview);
    AddComment(comments, "VORLAN_MARKERS", OggVorbisComments::MarkersText(song));
    char* markers2 = nullptr;
    int length = 0;
    // The encoder's array is freed here. If encoding fails, no VORLAN_MARKERS2 is written, and the
    // old one has already been removed.
    if (CMarkersCodec::EncodeMarkers2(song, -1, &markers2, &length) && markers2)
        AddComment(comments, "VORLAN_MARKERS2", markers2);
    delete[] markers2;
    AddComment(comments, "VORLAN_BEATGRID", OggVorbisComments::BeatGridText(song));
    if (overview)
        song->ReleaseOverview();
}
