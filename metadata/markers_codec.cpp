/*
 * Converts a song's markers, waveform, beat grid, gain values, video settings and analysis version
 * to and from the byte bodies kept in its tags. Builders that append through Put work out a total,
 * allocate zeroed memory, set t_capacity and then move one position along; t_capacity is the state
 * they share, one per thread. Markers take a longer path: BuildMarkers2 runs the entry writers
 * once to count and once to write, EncodeMarkers2 turns the result into base64, and DecodeMarkers2
 * undoes that and passes the bytes to ParseMarkers2. The other readers start with CheckHeader, and
 * lengths stated inside a body are cut to the bytes present before use.
 */
#include "metadata/markers_codec.h"

#include "foundation/wstr.h"
#include "metadata/beat_grid.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/entry_fields.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"

extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

#include <cstring>
#include <vector>

const char kPayloadMime[] = "application/octet-stream";
// WriteHeader and CheckHeader copy and compare exactly 15 characters of a description, so a new
// one must have that length or the version bytes no longer line up.
const char kMarkers2Description[] = "Vorlan Markers2";
const char kOverviewDescription[] = "Vorlan Overview";
const char kBeatGridDescription[] = "Vorlan BeatGrid";
const char kAutotagsDescription[] = "Vorlan Autotags";
const char kVidAssocDescription[] = "Vorlan VidAssoc";
const char kVidEffexDescription[] = "Vorlan VidEffex";
const char kAnalysisDescription[] = "Vorlan Analysis";
const char kLegacyMarkersDescription[] = "Vorlan Markers_";
const char kFrameIndexDescription[] = "Vorlan Offsets_";

namespace {

// Index 2, start 4, colour 4, enabled 1 and locked 1 make 12. A loop adds end and repeat, 4 bytes
// each, for 20. Writers and parser both rely on these sums.
constexpr int kCueFixedBytes = 12;
constexpr int kLoopFixedBytes = 20;
// Loops 0 to 8 are written from the song's markers. A LOOP entry read with index 9 or more is kept
// as raw bytes instead.
constexpr int kStoredLoops = 9;

// The bytes are widened to uint32_t before shifting, so a first byte of 0x80 or more does not
// shift into the sign bit of an int. Callers check that four bytes are there.
uint32_t GetU32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The capacity of the buffer the entry writers write into (0 while counting).
thread_local int t_capacity = 0;

// Writes into `out` at *position, or only counts when `out` is null. Bytes that would pass the
// capacity are counted and not written.
void Put(uint8_t* out, int* position, const void* bytes, int length)
{
    // A field is written whole or not at all: with capacity 10 and length 4, position 6 still fits
    // and 7 does not. The position moves on either way, which lets BuildMarkers2 see that the
    // second pass came out longer than the first.
    if (out && length > 0 && *position <= t_capacity - length)
        memcpy(out + *position, bytes, size_t(length));
    *position += length;
}
void PutU8(uint8_t* out, int* position, uint8_t v) { Put(out, position, &v, 1); }
void PutU16(uint8_t* out, int* position, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    Put(out, position, b, 2);
}
void PutU32(uint8_t* out, int* position, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    Put(out, position, b, 4);
}
// The terminating zero is part of what is written; the parser finds the end of a name by it.
void PutName(uint8_t* out, int* position, const char* name) { Put(out, position, name, int(strlen(name)) + 1); }

// A copy of text field `id`, taken under the song-info lock.
char16_t* CopyField(CSongInfo* song, int id)
{
    // The caller owns the copy and frees it with delete[]; it stays usable after the lock is
    // released.
    SongInfoLock().Lock();
    char16_t* copy = WStrDup(song->GetFieldValue(id));
    SongInfoLock().Unlock();
    return copy;
}

// A marker's name as UTF-8 (empty for none) and the size of its entry data.
struct MarkerEntry {
    // Null stands for no name. nameBytes then stays 1 to account for the single zero byte
    // PutNameAndExtra writes in its place, so the length computed by the entry writers still
    // matches.
    char* name = nullptr;
    int nameBytes = 1;  // with the terminator
    const uint8_t* extra = nullptr;
    int32_t extraLength = 0;
    ~MarkerEntry() { delete[] name; }
    explicit MarkerEntry(const CSongMarker* marker)
    {
        if (marker->GetName() && marker->GetName()[0]) {
            name = WStrToUTF8(marker->GetName(), &nameBytes);
            if (!name)
                nameBytes = 1;
        }
        // Points into the marker's own data and is not freed here, so the entry must not outlive
        // the marker.
        extra = marker->GetExtraData(&extraLength);
        if (!extra)
            extraLength = 0;
    }
    void PutNameAndExtra(uint8_t* out, int* position) const
    {
        if (name)
            Put(out, position, name, nameBytes);
        else
            PutU8(out, position, 0);
        // The extra data has no length of its own: the reader takes whatever is left of the entry
        // after the name's zero.
        Put(out, position, extra, extraLength);
    }
};

// Formats as wide text and narrows it unit by unit, which is enough for the digits, sign and point
// the callers' formats yield. A zero or negative count from WStrPrintf gives an empty string.
void FormatNumber(char* out, int capacity, const char16_t* format, double value)
{
    char16_t wide[64];
    int n = WStrPrintf(wide, 64, format, value);
    int i = 0;
    for (; i < n && i < capacity - 1; ++i)
        out[i] = char(wide[i]);
    out[i] = 0;
}

// The zero-terminated text at body[*offset] within `size`, as a number; *offset moves past it.
bool ReadNumberText(const uint8_t* body, int size, int* offset, double* value)
{
    // With nothing left, *value is not touched, so callers that ignore the result must preset it.
    if (*offset >= size)
        return false;
    int end = *offset;
    // Text that runs to the end of the body without a zero is accepted too. *offset then becomes
    // size + 1, which the test above turns into false on the next call.
    while (end < size && body[end])
        ++end;
    // One element more than the text, all zero, supplies the terminator WStrToDouble needs. For
    // "128.00" at offset 44, end is 50, the vector has 7 elements and *offset becomes 51.
    std::vector<char16_t> text(size_t(end - *offset + 1), 0);
    for (int i = *offset; i < end; ++i)
        text[size_t(i - *offset)] = char16_t(body[i]);
    *value = WStrToDouble(text.data());
    *offset = end + 1;
    return true;
}

}  // namespace

// ---- Header

void CMarkersCodec::WriteHeader(uint8_t* out, const char* description, int major, int minor)
{
    // Clearing first supplies the zero bytes between the parts: the type fills 0 to 23, zeros lie
    // at 24 and 25, the description fills 26 to 40, a zero is at 41 and the version at 42 and 43.
    memset(out, 0, kPayloadHeaderSize);
    memcpy(out, kPayloadMime, 24);
    memcpy(out + 26, description, 15);
    out[42] = uint8_t(major);
    out[43] = uint8_t(minor);
}

bool CMarkersCodec::CheckHeader(const uint8_t* body, int size, const char* description, int* major, int* minor)
{
    // The size test comes before the compares because they read up to byte 40. On false the
    // version outputs stay unset, so callers test them only after this call in the same || chain.
    if (!body || size < kPayloadHeaderSize || memcmp(body, kPayloadMime, 24) != 0 ||
        memcmp(body + 26, description, 15) != 0)
        return false;
    *major = body[42];
    *minor = body[43];
    return true;
}

// ---- Markers binary

void CMarkersCodec::WriteColorEntry(uint8_t* out, int* position, uint32_t color)
{
    // The entry takes 14 bytes: 6 for the name with its zero, 4 for the length and 4 for the
    // colour.
    PutName(out, position, "COLOR");
    PutU32(out, position, 4);
    PutU32(out, position, color);
}

void CMarkersCodec::WriteCueEntries(uint8_t* out, int* position, CSongInfo* song)
{
    for (int i = 0; i < kSongCuePoints; ++i) {
        const CSongMarker* cue = song->GetCuePoint(i);
        // A negative start means the slot is not set. Slots left out cause no shift on reading,
        // since each entry carries its own index.
        if (!cue || cue->GetStart() < 0)
            continue;
        MarkerEntry entry(cue);
        // Summed in 64 bits so that a very large extra length cannot wrap around and slip under
        // the limit.
        int64_t length = int64_t(kCueFixedBytes) + entry.nameBytes + entry.extraLength;
        // An entry over the limit is left out whole. Both passes make the same choice, so the
        // counted and written sizes still agree.
        if (length > kMarkerEntryLimit)
            continue;
        PutName(out, position, "CUE");
        PutU32(out, position, uint32_t(length));
        // From here to the name the fields must add up to kCueFixedBytes and keep the order
        // ParseMarkers2 reads: index at 0, start at 2, colour at 6, flags at 10 and 11.
        PutU16(out, position, uint16_t(i));
        PutU32(out, position, uint32_t(cue->GetStart()));
        PutU32(out, position, cue->GetColor());
        PutU8(out, position, cue->IsEnabled());
        PutU8(out, position, cue->IsLocked());
        entry.PutNameAndExtra(out, position);
    }
}

void CMarkersCodec::WriteLoopEntries(uint8_t* out, int* position, CSongInfo* song)
{
    for (int i = 0; i < kStoredLoops; ++i) {
        const CSongMarker* loop = song->GetMarker(i);
        if (!loop || loop->GetStart() < 0)
            continue;
        MarkerEntry entry(loop);
        int64_t length = int64_t(kLoopFixedBytes) + entry.nameBytes + entry.extraLength;
        if (length > kMarkerEntryLimit)
            continue;
        PutName(out, position, "LOOP");
        PutU32(out, position, uint32_t(length));
        // Field offsets for the parser: index 0, start 2, end 6, repeat 10, colour 14, flags 18
        // and 19, then the name at kLoopFixedBytes.
        PutU16(out, position, uint16_t(i));
        PutU32(out, position, uint32_t(loop->GetStart()));
        PutU32(out, position, uint32_t(loop->GetEnd()));
        PutU32(out, position, uint32_t(loop->GetRepeat()));
        PutU32(out, position, loop->GetColor());
        PutU8(out, position, loop->IsEnabled());
        PutU8(out, position, loop->IsLocked());
        entry.PutNameAndExtra(out, position);
    }
}

void CMarkersCodec::WriteBPMLockEntry(uint8_t* out, int* position, bool locked)
{
    PutName(out, position, "BPMLOCK");
    PutU32(out, position, 1);
    PutU8(out, position, locked ? 1 : 0);
}

void CMarkersCodec::WriteKeptEntries(uint8_t* out, int* position, CSongInfo* song)
{
    // The kept list is changed only by the thread that reads the song's tags, which is also the one
    // that writes them.
    int count = 0;
    // Each kept record already holds its name, length field and data as ParseMarkers2 found them,
    // so it is copied without a new entry header.
    const CKeptMarkerEntry* kept = song->GetKeptMarkerEntries(&count);
    for (int i = 0; kept && i < count; ++i)
        Put(out, position, kept[i].bytes, kept[i].length);
}

bool CMarkersCodec::BuildMarkers2(CSongInfo* song, int maxSize, uint8_t** binary, int* size)
{
    *binary = nullptr;
    *size = 0;
    if (!song)
        return false;
    // Colour and lock are read once and passed to both passes, so they cannot differ between
    // counting and writing. Cues, loops and kept entries are read again in the second pass.
    uint32_t color = song->GetLabelColor();
    bool locked = song->IsBeatGridLocked();
    // Starts at 2 for the version bytes, which the counting pass does not write.
    int total = 2;
    WriteColorEntry(nullptr, &total, color);
    WriteCueEntries(nullptr, &total, song);
    WriteLoopEntries(nullptr, &total, song);
    WriteBPMLockEntry(nullptr, &total, locked);
    WriteKeptEntries(nullptr, &total, song);
    if (maxSize >= 0 && total > maxSize)
        return false;
    // The extra element is the zero byte EncodeMarkers2 encodes along with the binary. t_capacity
    // is set to total without it, so no entry can overwrite it.
    uint8_t* out = new uint8_t[size_t(total) + 1]();
    int position = 0;
    t_capacity = total;
    PutU8(out, &position, 1);
    PutU8(out, &position, 1);
    WriteColorEntry(out, &position, color);
    WriteCueEntries(out, &position, song);
    WriteLoopEntries(out, &position, song);
    WriteBPMLockEntry(out, &position, locked);
    WriteKeptEntries(out, &position, song);
    // Back to the counting value, so a later Put on this thread writes nothing until a builder
    // sets its own capacity.
    t_capacity = 0;
    if (position != total) {
        // The markers changed between the two passes; the size pass no longer holds.
        delete[] out;
        return false;
    }
    *binary = out;
    *size = total;
    return true;
}

bool CMarkersCodec::EncodeMarkers2(CSongInfo* song, int maxSize, char** text, int* length)
{
    *text = nullptr;
    *length = 0;
    uint8_t* binary = nullptr;
    int size = 0;
    // The limit is applied to the binary here and again to the longer text below.
    if (!BuildMarkers2(song, maxSize, &binary, &size))
        return false;
    // The binary and its extra zero byte go through the block encoder once; the final flush is not
    // called, so no "=" padding is written and the bits left unwritten belong to the zero byte.
    int input = size + 1;
    // Four characters for each full group of three bytes, one line break per 72 characters (54
    // bytes), and 8 more for a partial group and the zero. An input of 4 bytes gives a capacity of
    // 12; the encoder writes 5 characters and *length becomes 6.
    int capacity = input / 3 * 4 + input / 54 + 8;
    char* out = new char[size_t(capacity)]();
    base64_encodestate state;
    base64_init_encodestate(&state);
    int characters = base64_encode_block(reinterpret_cast<const char*>(binary), input, out, &state);
    delete[] binary;
    out[characters] = 0;
    if (maxSize >= 0 && characters + 1 > maxSize) {
        delete[] out;
        return false;
    }
    *text = out;
    *length = characters + 1;
    return true;
}

bool CMarkersCodec::DecodeMarkers2(CSongInfo* song, int length, const char* text, bool legacyFirst)
{
    if (!song || !text || length <= 0)
        return false;
    // Base64 yields at most three bytes for four characters, so a buffer as long as the text is
    // enough.
    char* out = new char[size_t(length)]();
    base64_decodestate state;
    base64_init_decodestate(&state);
    int size = base64_decode_block(text, length, out, &state);
    // True means that at least one byte came out. Whether the entries were well formed shows only
    // in the song's corrupt flag, as ParseMarkers2 returns nothing.
    bool decoded = size > 0;
    if (decoded)
        ParseMarkers2(song, size, reinterpret_cast<const uint8_t*>(out), legacyFirst);
    delete[] out;
    return decoded;
}

char* CMarkersCodec::ReadEntryName(const uint8_t* bytes, int remaining)
{
    if (!bytes || remaining <= 0)
        return nullptr;
    // The search is bounded by the bytes left, so a name cut off at the end of the data gives
    // null, which ParseMarkers2 treats as corruption.
    const void* zero = memchr(bytes, 0, size_t(remaining));
    if (!zero)
        return nullptr;
    int n = int(static_cast<const uint8_t*>(zero) - bytes);
    char* name = new char[size_t(n) + 1];
    memcpy(name, bytes, size_t(n) + 1);
    return name;
}

namespace {

// Name (UTF-8, zero-terminated) and the extra bytes after it, within `length` bytes of `data`.
void ReadNameAndExtra(CSongMarker* marker, const uint8_t* data, int length)
{
    // An entry without a terminated name clears both name and extra data, because without the zero
    // there is no telling where one ends and the other begins.
    const void* zero = length > 0 ? memchr(data, 0, size_t(length)) : nullptr;
    if (!zero) {
        marker->SetName(nullptr);
        marker->SetExtraData(nullptr, 0);
        return;
    }
    int nameLength = int(static_cast<const uint8_t*>(zero) - data);
    char16_t* name = nameLength > 0 ? UTF8ToWStr(reinterpret_cast<const char*>(data)) : nullptr;
    marker->SetName(name);
    delete[] name;
    // With 9 bytes holding "Drop", its zero and 4 more, nameLength is 4 and the extra data is the
    // 4 bytes from offset 5.
    marker->SetExtraData(data + nameLength + 1, length - nameLength - 1);
}

}  // namespace

void CMarkersCodec::ParseMarkers2(CSongInfo* song, int size, const uint8_t* binary, bool legacyFirst)
{
    if (!song)
        return;
    // Cleared before any check, so entries kept from an earlier read are not written back even if
    // this binary is refused.
    song->ClearKeptMarkerEntries();
    if (!binary)
        size = 0;
    int offset = 0;
    if (size >= 2) {
        // Taken as signed, so bytes 0x80 to 0xFF become negative and pass the test below, as 0
        // does. Refused are 1.0 and majors 2 to 127; BuildMarkers2 writes 1.1. A refusal returns
        // before SetTagsRead.
        int major = int8_t(binary[0]);
        int minor = binary[1];
        if ((major == 1 && minor == 0) || (major >= 2 && major <= 127))
            return;
        offset = 2;
    } else {
        // Too short for a version: the loop is skipped, but SetTagsRead still runs.
        size = 0;
    }
    while (offset < size) {
        // Remembered so that an entry can be kept whole, with its name and length field.
        int entryStart = offset;
        char* name = ReadEntryName(binary + offset, size - offset);
        if (!name) {
            song->SetCorrupt(true, nullptr);
            break;
        }
        // An empty name is the normal end, not corruption. The zero byte added by EncodeMarkers2
        // arrives here when the encoded input is a multiple of three bytes; otherwise its last
        // bits were not written and it does not decode.
        if (!name[0]) {
            delete[] name;
            break;
        }
        offset += int(strlen(name)) + 1;
        // The first test makes the subtraction in the second non-negative, and the second makes
        // the cast to int below fit. For a 16-byte binary with just a COLOR entry, offset is 8
        // here and the stated 4 equals 16 - 8 - 4.
        if (size - offset < 4 || GetU32(binary + offset) > uint32_t(size - offset - 4)) {
            delete[] name;
            song->SetCorrupt(true, nullptr);
            break;
        }
        int length = int(GetU32(binary + offset));
        offset += 4;
        const uint8_t* data = binary + offset;
        // Covers name, length field and data: for that COLOR entry 12 + 4 - 2 = 14.
        int entryLength = offset + length - entryStart;
        if (!strcmp(name, "COLOR")) {
            if (!legacyFirst)
                song->SetLabelColor(length >= 4 ? GetU32(data) : 0xFFFFFF, false);
        } else if (!strcmp(name, "CUE")) {
            // A CUE too short for its fixed fields is skipped without being kept or marking the
            // song corrupt.
            if (length >= kCueFixedBytes) {
                int index = GetU16(data);
                // No slot exists for this index, so the raw entry is kept and WriteKeptEntries
                // puts it back on the next write.
                if (index >= kSongCuePoints) {
                    song->KeepMarkerEntry(binary + entryStart, entryLength);
                } else if (CSongMarker* cue = song->GetCuePoint(index)) {
                    // Cues from kSongMainCuePoints on are read in full even with legacyFirst. In
                    // name-only mode an unset cue is passed over, so a slot without a position
                    // does not gain a name.
                    bool nameOnly = legacyFirst && index < kSongMainCuePoints;
                    if (!nameOnly || cue->IsCueSet()) {
                        if (!nameOnly) {
                            cue->Reset();
                            cue->SetStart(int32_t(GetU32(data + 2)));
                            cue->SetColor(GetU32(data + 6));
                            cue->SetEnabled(data[10] != 0);
                            cue->SetLocked(data[11] != 0);
                        }
                        ReadNameAndExtra(cue, data + kCueFixedBytes, length - kCueFixedBytes);
                        cue->SetKind(CSongMarker::kCue);
                    }
                }
            }
        } else if (!strcmp(name, "LOOP")) {
            if (length >= kLoopFixedBytes) {
                int index = GetU16(data);
                if (index >= kStoredLoops) {
                    song->KeepMarkerEntry(binary + entryStart, entryLength);
                } else if (CSongMarker* loop = song->GetMarker(index)) {
                    // Unlike cues, with legacyFirst every stored loop is name-only, whatever its
                    // index.
                    if (!legacyFirst || loop->IsLoopSet()) {
                        if (!legacyFirst) {
                            loop->Reset();
                            loop->SetStart(int32_t(GetU32(data + 2)));
                            loop->SetEnd(int32_t(GetU32(data + 6)));
                            loop->SetRepeat(int32_t(GetU32(data + 10)));
                            loop->SetColor(GetU32(data + 14));
                            loop->SetEnabled(data[18] != 0);
                            loop->SetLocked(data[19] != 0);
                        }
                        ReadNameAndExtra(loop, data + kLoopFixedBytes, length - kLoopFixedBytes);
                        loop->SetKind(CSongMarker::kLoop);
                    }
                }
            }
        } else if (!strcmp(name, "BPMLOCK")) {
            // An empty entry leaves the song's lock as it was.
            if (length >= 1)
                song->SetBeatGridLocked(data[0] != 0, false);
        } else {
            song->KeepMarkerEntry(binary + entryStart, entryLength);
        }
        delete[] name;
        // Moves by the stated length, not by what was read, so an entry with more fields than are
        // known here does not disturb the next one.
        offset += length;
    }
    // Also reached after a corrupt entry ends the loop; entries applied before it stay in the
    // song.
    song->SetTagsRead();
}

// ---- Bodies

uint8_t* CMarkersCodec::BuildOverviewBody(CSongInfo* song, int* size)
{
    *size = 0;
    if (!song)
        return nullptr;
    // The lock covers fetching the pointer and taking the reference. The reference then keeps the
    // object alive while the columns are copied without the lock.
    SongDataLinkLock().Lock();
    CSongOverview* overview = song->GetOverview();
    if (overview)
        overview->AddRef();
    SongDataLinkLock().Unlock();
    if (!overview)
        return nullptr;
    uint8_t* body = new uint8_t[kPayloadHeaderSize + kOverviewPayloadSize]();
    WriteHeader(body, kOverviewDescription, 1, 5);
    uint8_t* data = body + kPayloadHeaderSize;
    // Columns times column size must not exceed kOverviewPayloadSize, as the copy has no bound of
    // its own.
    int columns = CSongOverview::GetColumnCount(), columnSize = CSongOverview::GetColumnSize();
    for (int c = 0; c < columns; ++c)
        overview->CopyColumn(c, data + c * columnSize);
    overview->Release();
    // The stored bytes never hold 0 (no data) or 255.
    for (int i = 0; i < kOverviewPayloadSize; ++i) {
        // ReadOverviewBody takes a 0 anywhere in the payload as missing data, so 0 becomes 1, and
        // 255 becomes 254.
        if (data[i] == 0)
            data[i] = 1;
        else if (data[i] == 255)
            data[i] = 254;
    }
    *size = kPayloadHeaderSize + kOverviewPayloadSize;
    return body;
}

bool CMarkersCodec::ReadOverviewBody(CSongInfo* song, const uint8_t* body, int size, bool loadColumns)
{
    int major, minor;
    if (!song || !CheckHeader(body, size, kOverviewDescription, &major, &minor) || major != 1 || minor != 5)
        return false;
    const uint8_t* data = body + kPayloadHeaderSize;
    int available = size - kPayloadHeaderSize;
    // The length test must come first: memchr reads the full payload size.
    bool complete = available >= kOverviewPayloadSize && !memchr(data, 0, kOverviewPayloadSize);
    if (loadColumns) {
        SongDataLinkLock().Lock();
        CSongOverview* overview = song->GetOverview();
        if (overview)
            overview->AddRef();
        SongDataLinkLock().Unlock();
        if (overview) {
            int columnSize = CSongOverview::GetColumnSize();
            // Only whole columns are taken: with 16-byte columns and 100 bytes available, columns
            // 0 to 5 are set and the last 4 bytes ignored.
            for (int c = 0; c < CSongOverview::GetColumnCount() && (c + 1) * columnSize <= available; ++c)
                overview->SetColumn(data + c * columnSize, c);
            // Once columns are loaded, the object's own answer replaces the byte scan, since it
            // may hold columns this body lacks.
            complete = overview->IsComplete();
            overview->Release();
        }
    }
    song->SetHasOverview(complete);
    return true;
}

uint8_t* CMarkersCodec::BuildBeatGridBody(CSongInfo* song, int* size)
{
    *size = 0;
    if (!song)
        return nullptr;
    CBeatGridHolder* holder = song->GetBeatGridHolder();
    std::vector<CPackedBeatMarker> records(kMaxBeatMarkers);
    int count = 0;
    bool haveGrid = false;
    if (CBeatGrid* grid = holder->LockGrid()) {
        haveGrid = true;
        // At grid state 0 nothing is packed and, because a grid exists, the pending records are
        // not used either; the body then states a count of 0.
        if (holder->GetGridState() != 0)
            count = grid->Pack(records.data());
        holder->UnlockGrid();
    }
    // A grid read from the tags waits as packed records until the song is analysed; the empty grid
    // a deck makes meanwhile does not take its place in the file. Its records go back as they came,
    // all of them: the last one carries the tempo.
    if ((!haveGrid || (count == 0 && holder->GetGridState() != 0)) && holder->HasPendingGrid()) {
        // Pending records may outnumber kMaxBeatMarkers, because ReadBeatGridBody limits them only
        // by the size of the body.
        records.resize(size_t(holder->GetPendingCount()) + kMaxBeatMarkers);
        count = holder->CopyPendingRecords(records.data());
    }
    // Header, count, 8 bytes per record and one closing zero: 3 records give 44 + 4 + 24 + 1 = 73.
    // The reader's division, (73 - 48) / 8 = 3, drops the odd byte.
    int total = kPayloadHeaderSize + 4 + count * 8 + 1;
    uint8_t* body = new uint8_t[size_t(total)]();
    // Must be set before the first Put, which would otherwise skip bytes while still moving the
    // position. WriteHeader does not go through Put, so the position starts after the header.
    t_capacity = total;
    WriteHeader(body, kBeatGridDescription, 1, 0);
    int position = kPayloadHeaderSize;
    PutU32(body, &position, uint32_t(count));
    for (int i = 0; i < count; ++i) {
        // A record is handled as two native 32-bit words and each is stored big-endian; this
        // relies on CPackedBeatMarker being 8 bytes.
        uint32_t words[2];
        memcpy(words, &records[i], 8);
        PutU32(body, &position, words[0]);
        PutU32(body, &position, words[1]);
    }
    *size = total;
    return body;
}

bool CMarkersCodec::ReadBeatGridBody(CSongInfo* song, const uint8_t* body, int size)
{
    int major, minor;
    if (!song || !CheckHeader(body, size, kBeatGridDescription, &major, &minor) || major != 1 || minor != 0 ||
        size < kPayloadHeaderSize + 4)
        return false;
    uint32_t stated = GetU32(body + kPayloadHeaderSize);
    // The count is bounded by the records the body holds.
    uint32_t fits = uint32_t(size - kPayloadHeaderSize - 4) / 8;
    // A body of 73 bytes that states 1000 records gives 3.
    int count = int(stated < fits ? stated : fits);
    CPackedBeatMarker* records = count > 0 ? new CPackedBeatMarker[size_t(count)] : nullptr;
    const uint8_t* p = body + kPayloadHeaderSize + 4;
    for (int i = 0; i < count; ++i, p += 8) {
        uint32_t words[2] = {GetU32(p), GetU32(p + 4)};
        memcpy(&records[i], words, 8);
    }
    // The array is not freed here: it goes to the holder, as null when the count is 0.
    song->GetBeatGridHolder()->SetPendingGrid(records, count);
    return true;
}

uint8_t* CMarkersCodec::BuildAutotagsBody(CSongInfo* song, int* size, bool withGain)
{
    *size = 0;
    if (!song)
        return nullptr;
    char bpm[64], gain[64], adjust[64];
    FormatNumber(bpm, sizeof bpm, u"%.2f", song->GetBPM());
    FormatNumber(gain, sizeof gain, u"%.3f", withGain ? song->GetAutoGain() : 0.0);
    FormatNumber(adjust, sizeof adjust, u"%.3f", song->GetAutoGainAdjust());
    // The 3 is for the terminating zeros. "128.00", "-3.500" and "0.000" take 6 + 6 + 5 + 3 = 20
    // bytes after the header, 64 in all.
    int total = kPayloadHeaderSize + int(strlen(bpm) + strlen(gain) + strlen(adjust)) + 3;
    uint8_t* body = new uint8_t[size_t(total)]();
    t_capacity = total;
    WriteHeader(body, kAutotagsDescription, 1, 1);
    int position = kPayloadHeaderSize;
    PutName(body, &position, bpm);
    PutName(body, &position, gain);
    PutName(body, &position, adjust);
    *size = total;
    return body;
}

bool CMarkersCodec::ReadAutotagsBody(const uint8_t* body, int size, double* bpm, double* gain, double* adjust,
                                     bool* hasAdjust)
{
    int major, minor;
    *hasAdjust = false;
    if (!CheckHeader(body, size, kAutotagsDescription, &major, &minor) || major != 1 || minor > 1)
        return false;
    int offset = kPayloadHeaderSize;
    *bpm = 0;
    *gain = 0;
    // The result is ignored because the value was preset: a missing text leaves 0.
    ReadNumberText(body, size, &offset, bpm);
    // Text "12800" becomes 128, while "128.00" stays as it is.
    if (*bpm > 1000)
        *bpm /= 100;
    ReadNumberText(body, size, &offset, gain);
    // For version 1.0, or when the third text is missing, *adjust is not written, so callers must
    // look at *hasAdjust first.
    if (minor == 1)
        *hasAdjust = ReadNumberText(body, size, &offset, adjust);
    return true;
}

uint8_t* CMarkersCodec::BuildVidAssocBody(CSongInfo* song, int* size, int* encoding)
{
    *size = 0;
    *encoding = 0;
    if (!song)
        return nullptr;
    char16_t* path = CopyField(song, kFieldVideoRelativePath);
    if (!path || !path[0]) {
        delete[] path;
        return nullptr;
    }
    // A single unit above 0xFF switches the whole path to UTF-8, since the body has one encoding
    // for all of its text.
    bool latin1 = true;
    for (const char16_t* p = path; *p; ++p)
        latin1 = latin1 && *p <= 0xFF;
    std::vector<uint8_t> text;
    if (latin1) {
        for (const char16_t* p = path; *p; ++p)
            text.push_back(uint8_t(*p));
    } else {
        int bytes = 0;
        char* utf8 = WStrToUTF8(path, &bytes);
        // The byte count includes the terminator, which is dropped here because the zeros are
        // added below for both encodings.
        text.assign(utf8, utf8 + (bytes > 0 ? bytes - 1 : 0));
        delete[] utf8;
        *encoding = 3;
    }
    delete[] path;
    // Two zero bytes follow the text and are counted in the stated length; they come from the
    // zeroed body, not from a Put. A path of 5 bytes states 7 and gives a body of 55.
    int n = int(text.size()) + 2;
    int total = kPayloadHeaderSize + 4 + n;
    uint8_t* body = new uint8_t[size_t(total)]();
    t_capacity = total;
    WriteHeader(body, kVidAssocDescription, 1, 0);
    int position = kPayloadHeaderSize;
    PutU32(body, &position, uint32_t(n));
    Put(body, &position, text.data(), int(text.size()));
    *size = total;
    return body;
}

bool CMarkersCodec::ReadVidAssocBody(CSongInfo* song, const uint8_t* body, int size, int encoding)
{
    int major, minor;
    if (!song || !CheckHeader(body, size, kVidAssocDescription, &major, &minor) || major != 1 || minor != 0 ||
        size < kPayloadHeaderSize + 4)
        return false;
    uint32_t n = GetU32(body + kPayloadHeaderSize);
    uint32_t available = uint32_t(size - kPayloadHeaderSize - 4);
    if (n > available)
        n = available;
    char16_t* path = CID3TagFile::ConvertText(body + kPayloadHeaderSize + 4, int(n), encoding);
    // An empty path is passed as null, so the song ends up with no associated track rather than an
    // empty one.
    song->SetVideoTrackPath(path[0] ? path : nullptr);
    delete[] path;
    return true;
}

uint8_t* CMarkersCodec::BuildVidEffexBody(CSongInfo* song, int* size)
{
    *size = 0;
    if (!song)
        return nullptr;
    char16_t* text = CopyField(song, kFieldVideoEffects);
    int units = WStrLen(text);
    if (units == 0) {
        delete[] text;
        return nullptr;
    }
    // Two bytes per unit plus a two-byte terminator, which the zeroed body supplies.
    int n = units * 2 + 2;
    int total = kPayloadHeaderSize + 4 + n;
    uint8_t* body = new uint8_t[size_t(total)]();
    t_capacity = total;
    WriteHeader(body, kVidEffexDescription, 1, 0);
    int position = kPayloadHeaderSize;
    PutU32(body, &position, uint32_t(n));
    for (int i = 0; i < units; ++i) {
        // Low byte first, unlike the other numbers here, so PutU16 cannot be used.
        PutU8(body, &position, uint8_t(text[i]));
        PutU8(body, &position, uint8_t(text[i] >> 8));
    }
    delete[] text;
    *size = total;
    return body;
}

bool CMarkersCodec::ReadVidEffexBody(CSongInfo* song, const uint8_t* body, int size)
{
    int major, minor;
    if (!song || !CheckHeader(body, size, kVidEffexDescription, &major, &minor) || major != 1 || minor != 0 ||
        size < kPayloadHeaderSize + 4)
        return false;
    uint32_t n = GetU32(body + kPayloadHeaderSize);
    uint32_t available = uint32_t(size - kPayloadHeaderSize - 4);
    if (n > available)
        n = available;
    // An odd last byte is ignored. The stored terminator counts as a unit, so the text normally
    // ends before the zero set below.
    int units = int(n / 2);
    const uint8_t* p = body + kPayloadHeaderSize + 4;
    char16_t* text = new char16_t[size_t(units) + 1];
    for (int i = 0; i < units; ++i)
        text[i] = char16_t(p[2 * i] | p[2 * i + 1] << 8);
    text[units] = 0;
    song->SetVideoEffects(text[0] ? text : nullptr);
    delete[] text;
    return true;
}

uint8_t* CMarkersCodec::BuildAnalysisBody(CSongInfo* song, int* size)
{
    *size = 0;
    if (!song)
        return nullptr;
    uint16_t version = uint16_t(song->GetAnalysisVersion());
    // Needs no zeroing, as the header fills the whole body and WriteHeader clears all 44 bytes.
    uint8_t* body = new uint8_t[kPayloadHeaderSize];
    WriteHeader(body, kAnalysisDescription, version >> 8, version & 0xFF);
    *size = kPayloadHeaderSize;
    return body;
}

bool CMarkersCodec::ReadAnalysisBody(CSongInfo* song, const uint8_t* body, int size)
{
    int major, minor;
    if (!song || !CheckHeader(body, size, kAnalysisDescription, &major, &minor))
        return false;
    // The version bytes are the data here, so none are refused. The cast restores the sign: -1 is
    // written as 255 and 255, joins to 0xFFFF and becomes -1 again.
    song->SetAnalysisVersion(int16_t(major << 8 | minor));
    return true;
}
