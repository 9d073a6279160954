/*
 * Reads ID3v2 tags, and the 128-byte ID3v1 block, into a song. ReadTag and ReadOnePass first let
 * DecodeTag build a plain copy of a tag that uses unsynchronisation, compression or the like; copy
 * or file then goes through ReadHeader and WalkFrames, which hands each frame to HandleFrame. The
 * pass chosen decides which frames are looked at. Values that depend on several frames (BPM, the
 * comment's rank, newer markers, cue sorting) are held in members until the walk has ended.
 * Pictures are stored as file offsets, so reading from a copy needs the mapping back to the file.
 */
#include "metadata/id3_tag_file.h"

#include "foundation/file_reader.h"
#include "foundation/unsynch.h"
#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/id3_frame_io.h"
#include "metadata/id3_genre.h"
#include "metadata/markers_codec.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Returns a new terminated array in every case, empty for null bytes, a negative length or an
// unknown encoding, so callers look at text[0] without a null test and free it with delete[]. Text
// ends at the first terminator or at `length`, whichever comes first.
char16_t* CID3TagFile::ConvertText(const uint8_t* bytes, int length, int encoding)
{
    if (!bytes || length < 0)
        length = 0;
    char16_t* out = nullptr;
    switch (encoding) {
    case kLatin1: {
        int n = 0;
        while (n < length && bytes[n])
            ++n;
        out = new char16_t[size_t(n + 1)];
        for (int i = 0; i < n; ++i)
            out[i] = char16_t(bytes[i]);
        out[n] = 0;
        break;
    }
    case kUTF16:
    case kUTF16BE: {
        // Rounding down drops the odd last byte of a damaged UTF-16 text.
        int units = length / 2;
        int n = 0;
        while (n < units && (bytes[2 * n] | bytes[2 * n + 1]))
            ++n;
        bool bigEndian = true;
        int first = 0;
        // A byte order mark decides the order even when the encoding byte says big-endian, and is
        // left out of the result.
        if (n > 0 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            first = 1;
        } else if (n > 0 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            first = 1;
            bigEndian = false;
        } else if (encoding == kUTF16) {
            // UTF-16 without a byte order mark, as some writers leave it: the order whose high bytes
            // are zero more often (texts are mostly Latin), little-endian on a tie as those writers
            // mostly are.
            int zeroHigh = 0, zeroLow = 0;
            // The bytes 41 00 42 00 count zeroHigh 0 and zeroLow 2, so they are read little-endian
            // as "AB"; 00 41 00 42 counts the other way round.
            for (int i = 0; i < n; ++i) {
                zeroHigh += bytes[2 * i] == 0;
                zeroLow += bytes[2 * i + 1] == 0;
            }
            bigEndian = zeroHigh > zeroLow;
        }
        out = new char16_t[size_t(n - first + 1)];
        for (int i = first; i < n; ++i) {
            const uint8_t* u = bytes + 2 * i;
            out[i - first] = bigEndian ? char16_t(u[0] << 8 | u[1]) : char16_t(u[1] << 8 | u[0]);
        }
        out[n - first] = 0;
        break;
    }
    case kUTF8: {
        int n = 0;
        while (n < length && bytes[n])
            ++n;
        // The frame's bytes need not end with a zero, while UTF8ToWStr is given no length, so it
        // gets a terminated copy.
        char* text = new char[size_t(n + 1)];
        memcpy(text, bytes, size_t(n));
        text[n] = 0;
        out = UTF8ToWStr(text);
        delete[] text;
        break;
    }
    default:
        break;
    }
    if (!out)
        out = new char16_t[1]{0};
    return out;
}

// ---- Reading

using namespace id3_io;

namespace {

// Removes the zero byte after each FF. `dropped` (or null) receives, for each zero removed, the index
// in the output of the byte that followed it.
void RemoveUnsynchronisation(const uint8_t* p, size_t n, std::vector<uint8_t>* out, std::vector<size_t>* dropped)
{
    out->clear();
    out->reserve(n);
    for (size_t i = 0; i < n; ++i) {
        out->push_back(p[i]);
        // Only the one zero after FF goes: FF 00 00 becomes FF 00, because the skipped zero is not
        // looked at again. For FF 00 E0 the output is FF E0 and `dropped` receives 1, the place of
        // E0. The indexes come out in rising order, which the binary searches in DecodeTag need.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) {
            ++i;
            if (dropped)
                dropped->push_back(out->size());
        }
    }
}

bool Inflate(const std::vector<uint8_t>& in, uint32_t expected, std::vector<uint8_t>* out)
{
    // The expected size comes from the file, so it is capped at 64 MiB before memory is taken for
    // it.
    if (expected > uint32_t(kMaxFrameInMemory) * 4)
        return false;
    out->assign(expected, 0);
    uLongf length = expected;
    // A frame that unpacks to another size than it states counts as failed, just like a broken
    // stream.
    return uncompress(out->data(), &length, in.data(), uLong(in.size())) == Z_OK && length == expected;
}

// Writes the lowest `bytes` bytes, highest first: 0x1234 in 3 bytes gives 00 12 34.
void PutBigEndian(std::vector<uint8_t>* out, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out->push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

// Returns true only when the tag needed decoding and the copy is ready. False covers no tag, a
// damaged or encrypted one and a tag that is already plain; the file is then back at the tag's
// start and the caller reads it directly. `out` may hold some spans after a failure and must not
// be used.
bool CID3TagFile::DecodeTag(Vorlan::CFileReader* file, DecodedTag* out)
{
    const int start = file->Tell();
    uint8_t h[10];
    // Size bytes carry 7 bits each, so a set top bit means this is not a valid header.
    if (start < 0 || file->Read(h, 10) < 10 || memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80)) {
        if (start >= 0)
            file->SeekSet(start);
        return false;
    }
    // The high byte is the major version: 0x0200 is ID3v2.2, 0x0300 is 2.3 and 0x0400 is 2.4. The
    // comparisons below rely on this.
    const uint16_t version = uint16_t(h[3] << 8 | h[4]);
    const int flags = h[5];
    const int size = int(SyncSafe(h + 6));
    const int fileSize = MeasureFileSize(file->GetFile());
    // A tag may state more than the file holds: size 1000 at offset 0 of a 600-byte file leaves
    // 590 bytes to decode.
    const int available = fileSize < 0 ? -1 : std::min(size, fileSize - start - 10);
    if (available < 0 || (version < 0x0300 && (flags & 0x40))) {
        file->SeekSet(start);
        return false;
    }
    std::vector<uint8_t> raw(h, h + 10);
    raw.resize(10 + size_t(available));
    const bool complete = available == 0 || file->Read(raw.data() + 10, available) == available;
    // Done before the frames are examined, so that each later failure leaves the file at the tag's
    // start.
    file->SeekSet(start);
    if (!complete)
        return false;

    bool needed = false;
    std::vector<uint8_t> area;
    std::vector<size_t> dropped;  // tag-level unsynchronisation: where zero bytes were removed
    // ID3v2.4 applies unsynchronisation frame by frame, with sizes that count the inserted zeros,
    // so there it is undone inside the loop instead.
    if (version < 0x0400 && (flags & 0x80)) {
        // ID3v2.2 and 2.3: the whole tag after its header is unsynchronised.
        RemoveUnsynchronisation(raw.data() + 10, raw.size() - 10, &area, &dropped);
        needed = true;
    } else {
        area.assign(raw.begin() + 10, raw.end());
    }
    size_t at = 0;
    if (flags & 0x40) {
        if (area.size() < 4)
            return false;
        // The size in ID3v2.4 includes its own four bytes, in 2.3 it does not: 10 in the one and 6
        // in the other both skip 10 bytes.
        const uint32_t extended = version >= 0x0400 ? SyncSafe(area.data()) : BigEndian32(area.data()) + 4;
        if (extended > area.size())
            return false;
        at = extended;
    }
    const size_t headerLength = version >= 0x0300 ? 10 : 6;
    std::vector<uint8_t> frames;
    std::vector<uint8_t> plain, work;
    // A zero where a frame ID should begin is the start of the padding.
    while (at + headerLength <= area.size() && area[at] != 0) {
        const uint8_t* f = area.data() + at;
        const uint32_t length = version >= 0x0400   ? SyncSafe(f + 4)
                                : version >= 0x0300 ? BigEndian32(f + 4)
                                                    : uint32_t(f[3] << 16 | f[4] << 8 | f[5]);
        // Written as a subtraction so that a huge stated length cannot wrap round; the loop
        // condition ensures that the right side does not go below zero.
        if (length > area.size() - at - headerLength)
            return false;  // damaged: read as it stands
        const uint8_t* data = f + headerLength;
        const int format = version >= 0x0300 ? f[9] : 0;
        size_t skip = 0;
        uint32_t expected = 0;
        bool compressed = false, unsynchronised = false;
        if (version >= 0x0400) {
            if (format & 0x04)
                return false;  // encrypted
            if (format & 0x40)
                skip += 1;  // group identifier
            // The order matters: in ID3v2.4 the group byte comes before the four bytes of data
            // length, so `skip` must already count it.
            if (format & 0x01) {
                if (length < skip + 4)
                    return false;
                expected = SyncSafe(data + skip);
                skip += 4;
            }
            compressed = (format & 0x08) != 0;
            unsynchronised = (format & 0x02) || (flags & 0x80);
            // Without the data length the unpacked size is unknown and Inflate has nothing to
            // check against.
            if (compressed && !(format & 0x01))
                return false;
            needed = needed || (format & 0x4B) || unsynchronised;
        } else if (version >= 0x0300) {
            if (format & 0x40)
                return false;  // encrypted
            // In ID3v2.3 the unpacked size comes first and the group byte after it, the reverse of
            // 2.4.
            if (format & 0x80) {
                if (length < 4)
                    return false;
                expected = BigEndian32(data);
                skip += 4;
                compressed = true;
            }
            if (format & 0x20)
                skip += 1;  // group identifier
            needed = needed || (format & 0xA0);
        }
        // Guards the range below: a frame of length 0 with the group flag set would otherwise end
        // before it begins.
        if (skip > length)
            return false;
        plain.assign(data + skip, data + length);
        bool same = !compressed;
        // Unsynchronisation was applied after compression, so it has to be removed before Inflate
        // sees the data.
        if (unsynchronised) {
            std::vector<size_t> removed;
            RemoveUnsynchronisation(plain.data(), plain.size(), &work, &removed);
            plain.swap(work);
            same = same && removed.empty();
        }
        // Where the data lies in the file: past the zero bytes removed before it; the same bytes only
        // when none was removed inside it.
        const size_t dataStart = at + headerLength + skip, dataEnd = at + headerLength + length;
        // Entries up to the data's start are zeros removed before it; entries below its end also
        // include those removed inside. With `dropped` {5, 30} and data from 10 to 40, `before` is
        // 1 and `through` 2: the data is not the same in the file, where it runs from 21 to 52
        // counted from the tag's start.
        const size_t before = size_t(std::upper_bound(dropped.begin(), dropped.end(), dataStart) - dropped.begin());
        const size_t through = size_t(std::lower_bound(dropped.begin(), dropped.end(), dataEnd) - dropped.begin());
        same = same && before == through;
        const size_t frameBefore = size_t(std::upper_bound(dropped.begin(), dropped.end(), at) - dropped.begin());
        if (compressed) {
            if (!Inflate(plain, expected, &work))
                return false;
            plain.swap(work);
        }
        // The frame header is written anew: the ID is kept, and the length becomes that of the
        // decoded data.
        frames.insert(frames.end(), f, f + (version >= 0x0300 ? 4 : 3));
        if (version >= 0x0400) {
            uint32_t n = uint32_t(plain.size());
            frames.insert(frames.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                                         uint8_t(n & 0x7F)});
        } else {
            PutBigEndian(&frames, uint32_t(plain.size()), version >= 0x0300 ? 4 : 3);
        }
        // The status flags stay. The format flags become 0, since the copied data has no group
        // byte, length, compression or unsynchronisation left.
        if (version >= 0x0300)
            frames.insert(frames.end(), {f[8], 0});
        // Must stand between writing the header and appending the data: just here frames.size() is
        // the offset of the data in the copy, less the 10 bytes of the tag header.
        out->spans.push_back({int(10 + frames.size()), int(10 + frames.size() + plain.size()),
                              int(10 + dataStart + before), int(10 + at + frameBefore), same,
                              int(10 + dataEnd + through), compressed});
        frames.insert(frames.end(), plain.begin(), plain.end());
        at += headerLength + length;
    }
    // A plain tag gains nothing from a copy. The upper limit is the largest size that four 7-bit
    // bytes can state.
    if (!needed || frames.size() > 0x0FFFFFFF)
        return false;
    // Unsynchronisation, extended header and footer are gone from the copy, so their flags are
    // cleared; otherwise ReadHeader would look for them again.
    out->bytes.assign({'I', 'D', '3', h[3], h[4], uint8_t(flags & ~(0x80 | 0x40 | 0x10)), 0, 0, 0, 0});
    const uint32_t n = uint32_t(frames.size());
    // The size is split into 7-bit groups: 300 is 2 * 128 + 44 and is written as 0, 0, 2, 44.
    out->bytes[6] = uint8_t(n >> 21 & 0x7F);
    out->bytes[7] = uint8_t(n >> 14 & 0x7F);
    out->bytes[8] = uint8_t(n >> 7 & 0x7F);
    out->bytes[9] = uint8_t(n & 0x7F);
    out->bytes.insert(out->bytes.end(), frames.begin(), frames.end());
    // Taken from the stated size, not from the copy, because callers use it to move on in the
    // file.
    out->rawTotal = size + ((flags & 0x10) && version >= 0x0400 ? 20 : 10);
    // The stream reads straight from out->bytes, so the vector must not change while the stream is
    // open.
    out->stream = fmemopen(out->bytes.data(), out->bytes.size(), "rb");
    return out->stream != nullptr;
}

CID3TagFile::CID3TagFile() = default;

CID3TagFile::~CID3TagFile() { delete m_genre; }

// Reads the ten header bytes and steps over an extended header, leaving the file at the first
// frame. False means either no tag or, with m_unsupported set, one that cannot be read; the file
// is then left wherever reading stopped, and callers seek back themselves.
bool CID3TagFile::ReadHeader(Vorlan::CFileReader* file, int* consumed, uint16_t* version, int* flags, int* size,
                             int* total, int* headerAndSize)
{
    if (!file)
        return false;
    uint8_t h[10];
    int n = file->Read(h, 10);
    // A short read counts too, so `consumed` matches the distance the file has moved.
    if (n > 0)
        *consumed += n;
    if (n < 10 || memcmp(h, "ID3", 3) != 0)
        return false;
    *version = uint16_t(h[3] << 8 | h[4]);
    *flags = h[5];
    *size = int(SyncSafe(h + 6));
    // A footer exists from version 2.4 on; earlier versions leave the bit undefined.
    bool footer = *version >= 0x0400 && (*flags & 0x10);
    *total = *size + (footer ? 20 : 10);
    *headerAndSize = *size + 10;
    m_unsynchronised = (*flags & 0x80) != 0;
    if (*flags & 0x40) {
        if (*version < 0x0300) {
            m_unsupported = true;  // ID3v2.2 compression
            return false;
        }
        uint8_t e[4];
        n = file->Read(e, 4);
        if (n > 0)
            *consumed += n;
        if (n < 4) {
            m_unsupported = true;
            return false;
        }
        // What is still to be skipped after the four size bytes. ID3v2.4 counts them in and 2.3
        // does not, so 10 and 6 both leave 6. The 64-bit type holds a 2.3 size above the range of
        // int.
        int64_t rest = *version >= 0x0400 ? int64_t(SyncSafe(e)) - 4 : int64_t(BigEndian32(e));
        // An extended header may not reach beyond the tag; this also makes the conversion to int
        // in the seek below fit.
        if (rest < 0 || 10 + 4 + rest > *total) {
            m_unsupported = true;
            return false;
        }
        if (!file->SeekCur(int(rest))) {
            m_unsupported = true;
            return false;
        }
        *consumed += int(rest);
    }
    return true;
}

// On success the file stands just behind the tag, so calling again measures a tag that follows
// directly. When no usable header is found the file goes back to where it was and the result is 0.
int CID3TagFile::GetTagSize(Vorlan::CFileReader* file)
{
    if (!file)
        return 0;
    int here = file->Tell();
    int consumed = 0, flags = 0, size = 0, total = 0, headerAndSize = 0;
    uint16_t version = 0;
    if (here >= 0 && ReadHeader(file, &consumed, &version, &flags, &size, &total, &headerAndSize)) {
        file->SeekSet(here + total);
        return total;
    }
    if (here >= 0)
        file->SeekSet(here);
    return 0;
}

// Reads the frame header and, in the same read, the first body byte, which for most frames is the
// text encoding. False ends the walk: m_status becomes kReadDamaged for a bad size, but stays as
// it was for padding or a short read.
bool CID3TagFile::ReadFrameHeader(Vorlan::CFileReader* reader, int* position, uint16_t version, Frame* frame)
{
    uint8_t h[11];
    int want = version >= 0x0300 ? 11 : 7;
    if (reader->Read(h, want) < want)
        return false;
    int idLength = version >= 0x0300 ? 4 : 3;
    bool zero = true;
    for (int i = 0; i < idLength; ++i) {
        frame->name[i] = char(h[i]);
        zero = zero && !h[i];
    }
    frame->name[idLength] = 0;
    if (zero)
        return false;  // padding
    uint32_t size;
    if (version >= 0x0400) {
        // ID3v2.4 sizes use 7 bits per byte; a set top bit can only be damage.
        if ((h[4] | h[5] | h[6] | h[7]) & 0x80) {
            m_status = kReadDamaged;
            return false;
        }
        size = SyncSafe(h + 4);
    } else if (version >= 0x0300) {
        size = BigEndian32(h + 4);
    } else {
        size = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    }
    // Leaves headroom below INT32_MAX, so that the size fits an int and small additions to it do
    // not overflow.
    if (size > uint32_t(INT32_MAX) - 16) {
        m_status = kReadDamaged;
        return false;
    }
    frame->flags = version >= 0x0300 ? (h[8] << 8 | h[9]) : 0;
    frame->firstByte = h[want - 1];
    frame->version = version;
    *position += want;
    // With an empty body the extra byte already belongs to the next frame, so it is given back.
    // The position has then moved by 10 or 6 instead of 11 or 7, and WalkFrames tells an empty
    // frame by that from one of a single byte, whose bodyLength is 0 as well.
    if (size == 0) {
        reader->SeekCur(-1);
        *position -= 1;
        frame->bodyLength = 0;
    } else {
        // The first byte is already in the frame, so a size of 12 leaves 11 to read.
        frame->bodyLength = int(size) - 1;
    }
    return true;
}

void CID3TagFile::MarkDamaged(CSongInfo* song)
{
    m_status = kReadDamaged;
    if (song)
        song->SetCorrupt(true, kDamagedTagMessage);
}

// Reads the whole tag into the song, from a decoded copy when one is needed. `position` should be
// 0 on entry, because frame offsets are worked out as the tag's start plus `position`. Afterwards
// the file stands behind the tag.
bool CID3TagFile::ReadTag(Vorlan::CFileReader* file, CSongInfo* song, int* position)
{
    if (!file || !position)
        return false;
    const int here = file->Tell();
    DecodedTag decoded;
    if (DecodeTag(file, &decoded)) {
        Vorlan::CFileReader copy(decoded.stream);
        int inside = 0;
        // HandlePicture needs these three members to turn offsets in the copy into offsets in the
        // file.
        m_decodedBase = here;
        m_decoded = &decoded;
        m_rawStream = file->GetFile();
        bool ok = ReadPlainTag(&copy, song, &inside);
        // `decoded` is a local object, so the pointer to it must be withdrawn before returning; a
        // null m_decoded also tells HandlePicture that offsets are file offsets already.
        m_decodedBase = -1;
        m_decoded = nullptr;
        *position += decoded.rawTotal;
        file->SeekSet(here + decoded.rawTotal);
        return ok;
    }
    return ReadPlainTag(file, song, position);
}

// Returns true even when there is no readable tag; the outcome is in m_status. The order after the
// walk is fixed: newer markers, then the damage mark, the BPM choice and, last, the sorting of cue
// points.
bool CID3TagFile::ReadPlainTag(Vorlan::CFileReader* file, CSongInfo* song, int* position)
{
    int tagStart = file->Tell();
    if (tagStart < 0)
        tagStart = 0;
    Header header;
    int consumed = 0;
    if (!ReadHeader(file, &consumed, &header.version, &header.flags, &header.size, &header.total,
                    &header.headerAndSize)) {
        m_status = m_unsupported ? kReadUnsupported : kReadNoTag;
        file->SeekSet(tagStart);
        return true;
    }
    *position += consumed;
    m_version = header.version;
    // The layout of later major versions is not known here, so the tag is stepped over by its
    // stated size.
    if (header.version >= 0x0500) {
        m_status = kReadSkipped;
        file->SeekSet(tagStart + header.total);
        return true;
    }
    m_status = kReadOK;
    // These members collect across the frames of one tag and must not carry anything over from a
    // tag read before.
    m_legacySeen = false;
    m_sortCues = false;
    m_markers2Texts.clear();
    m_commentRank = kCommentRankNone;
    m_recordingTime.clear();
    m_fileSize = MeasureFileSize(file->GetFile());
    // The song is marked, yet the walk goes on: frames that lie wholly inside the file are still
    // read.
    if (m_fileSize >= 0 && int64_t(tagStart) + header.total > m_fileSize)
        MarkDamaged(song);
    WalkFrames(file, song, tagStart, header, position, Pass::kTag);
    // Held back until now because DecodeMarkers2 is told whether a legacy markers payload was
    // seen, which is known only once every frame has been passed, whatever their order.
    for (const std::string& text : m_markers2Texts)
        CMarkersCodec::DecodeMarkers2(song, int(text.size()), text.data(), m_legacySeen);
    m_markers2Texts.clear();
    // WalkFrames and ReadFrameHeader only set the status; the song learns of the damage here.
    if (m_status == kReadDamaged)
        MarkDamaged(song);
    ChooseBPM(song);
    if (m_sortCues && song)
        song->SortCuePoints();
    m_sortCues = false;
    // The walk may stop early at padding or damage, but the caller always gets the whole tag's
    // length.
    if (*position != header.total)
        *position = header.total;
    file->SeekSet(tagStart + header.total);
    return true;
}

// Runs one limited pass with the same choice between copy and file as ReadTag. Here `position` is
// set to the tag's length, not advanced by it, and it stays unchanged when no header is found.
void CID3TagFile::ReadOnePass(Vorlan::CFileReader* file, CSongInfo* song, int* position, Pass pass)
{
    if (!file || !position)
        return;
    const int here = file->Tell();
    DecodedTag decoded;
    if (here >= 0 && DecodeTag(file, &decoded)) {
        Vorlan::CFileReader copy(decoded.stream);
        int inside = 0;
        m_decodedBase = here;
        m_decoded = &decoded;
        m_rawStream = file->GetFile();
        ReadPlainPass(&copy, song, &inside, pass);
        m_decodedBase = -1;
        m_decoded = nullptr;
        *position = decoded.rawTotal;
        file->SeekSet(here + decoded.rawTotal);
        return;
    }
    ReadPlainPass(file, song, position, pass);
}

// Walks the frames without what ReadPlainTag does around them: no reset of the collected state, no
// delayed markers, no BPM choice and no sorting.
void CID3TagFile::ReadPlainPass(Vorlan::CFileReader* file, CSongInfo* song, int* position, Pass pass)
{
    int tagStart = file->Tell();
    Header header;
    int consumed = 0;
    if (tagStart < 0 || !ReadHeader(file, &consumed, &header.version, &header.flags, &header.size, &header.total,
                                    &header.headerAndSize)) {
        file->SeekSet(tagStart < 0 ? 0 : tagStart);
        return;
    }
    *position += consumed;
    if (header.version < 0x0500)
        WalkFrames(file, song, tagStart, header, position, pass);
    *position = header.total;
    file->SeekSet(tagStart + header.total);
}

void CID3TagFile::ReadPictureLocation(Vorlan::CFileReader* file, CSongInfo* song, int* position)
{
    ReadOnePass(file, song, position, Pass::kPicture);
}

void CID3TagFile::ReadOverview(Vorlan::CFileReader* file, CSongInfo* song, int* position)
{
    ReadOnePass(file, song, position, Pass::kOverview);
}

// HandleFrame sets m_frameIndexOut to null once it has filled the payload, so null after the pass
// means found. The member is cleared in either case, as it points to the caller's vector.
bool CID3TagFile::ReadFrameIndex(Vorlan::CFileReader* file, std::vector<uint8_t>* payload)
{
    if (!payload)
        return false;
    payload->clear();
    int position = 0;
    m_frameIndexOut = payload;
    ReadOnePass(file, nullptr, &position, Pass::kFrameIndex);
    bool found = m_frameIndexOut == nullptr;
    m_frameIndexOut = nullptr;
    return found;
}

bool CID3TagFile::BuildFrameIndexBody(CSongInfo*, std::vector<uint8_t>*) { return false; }

// Goes from frame to frame within the tag. `position` counts from the tag's start, while seeks in
// the bounded reader count from the window's start, hence the conversions. Handlers may leave the
// file anywhere, since the walk seeks to each frame's end itself.
void CID3TagFile::WalkFrames(Vorlan::CFileReader* file, CSongInfo* song, int tagStart, const Header& header,
                             int* position, Pass pass)
{
    Vorlan::CBoundedFileReader bounded(file, tagStart + *position, tagStart + header.total);
    if (bounded.GetStart() < 0 || !bounded.Rewind())
        return;
    int windowStart = bounded.GetStart();
    // The stated size leaves out header and footer, so adding 10 ends the area before a footer,
    // although header.total includes it.
    const int frameAreaEnd = header.size + 10;
    while (!bounded.IsEOF() && *position < frameAreaEnd) {
        Frame frame;
        int headerStart = *position;
        if (!ReadFrameHeader(&bounded, position, header.version, &frame))
            break;
        frame.frameStart = tagStart + headerStart;
        frame.bodyStart = tagStart + *position;
        // bodyLength is 0 for sizes 0 and 1 alike; the position moved the full 11 or 7 bytes only
        // for size 1, which goes on to be handled.
        if (frame.bodyLength == 0 && (*position - headerStart) < (header.version >= 0x0300 ? 11 : 7)) {
            // A frame of size 0: passed over.
            if (bounded.Seek(tagStart + *position - windowStart, 0) == 0)
                continue;
            break;
        }
        // Such a frame ends the walk. It counts as damage only when its ID is made of capitals and
        // digits; anything else is taken for leftover bytes behind the last frame.
        if (int64_t(*position) + frame.bodyLength > frameAreaEnd) {
            bool plausible = true;
            for (int i = 0; frame.name[i]; ++i)
                plausible = plausible && IsFrameIdChar(frame.name[i]);
            if (plausible)
                m_status = kReadDamaged;
            break;
        }
        // The tag may state a size beyond the end of a shortened file, so the frame is checked
        // against the file as well.
        if (m_fileSize >= 0 && int64_t(frame.bodyStart) + frame.bodyLength > m_fileSize) {
            m_status = kReadDamaged;
            break;
        }
        int second = frame.flags & 0xFF;
        bool skip = false;
        if (header.version >= 0x0400) {
            if (pass == Pass::kPicture) {
                // The picture pass takes only frames whose data lies unaltered in the stream, so
                // here unsynchronisation (0x02) excludes a frame too.
                skip = (second & 0x4F) != 0;
            } else if (second & 0x4D) {
                // Grouping, compression, encryption or a data length would be misread as content.
                // A tag with these normally arrives already decoded, so this is reached when
                // DecodeTag gave up.
                m_unsupported = true;
                skip = true;
            }
            // Unsynchronised frames: by the frame's flag, or by the tag's flag for the whole tag.
            frame.unsynchronised = pass != Pass::kPicture && ((second & 0x02) || (header.flags & 0x80));
        } else if (header.version >= 0x0300) {
            if (pass == Pass::kPicture) {
                // Above 31 means that one of the top three bits is set, the same test as 0xE0
                // below.
                skip = second > 31;
            } else if (second & 0xE0) {
                m_unsupported = true;
                skip = true;
            }
            frame.unsynchronised = pass != Pass::kPicture && (header.flags & 0x80);
        }
        // A frame that is skipped never reaches KeepFrame, so the keep pass has to record that it
        // is incomplete.
        if (skip && pass == Pass::kKeep)
            m_keepFailed = true;
        if (!skip)
            HandleFrame(file, song, frame, pass);
        *position += frame.bodyLength;
        // Seeks by the stated length, however much the handler read.
        if (bounded.Seek(tagStart + *position - windowStart, 0) != 0)
            break;
    }
}

// Sends a frame to its handler according to the pass. The special passes return early; below them
// is the full reading, in which `song` may be null: text frames and objects are then still looked
// at for the values kept in members.
void CID3TagFile::HandleFrame(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame, Pass pass)
{
    const char* id = frame.name;
    bool picture = Is(id, "APIC", "PIC");
    bool object = Is(id, "GEOB", "GEO ", "GEO");
    if (pass == Pass::kPicture) {
        if (picture && song)
            HandlePicture(file, song, frame);
        return;
    }
    if (pass == Pass::kKeep) {
        KeepFrame(file, song, frame);
        return;
    }
    if (pass == Pass::kFrameIndex) {
        // Only the first frame-index object of version 1.2 counts; m_frameIndexOut is emptied once
        // it is found.
        if (!object || !m_frameIndexOut || frame.bodyLength < 44 || frame.bodyLength + 1 > kMaxFrameInMemory)
            return;
        // Reads 45 bytes with the encoding byte in front: MIME type at 1, description at 27,
        // version at 43 and 44. The rest is read only when these match.
        std::vector<uint8_t> head = ReadBody(file, frame.bodyStart, 44, frame.unsynchronised, frame.firstByte);
        if (head.size() < 45 || memcmp(head.data() + 1, kPayloadMime, 24) != 0 ||
            memcmp(head.data() + 27, kFrameIndexDescription, 15) != 0 || head[43] != 1 || head[44] != 2)
            return;
        std::vector<uint8_t> body =
            ReadBody(file, frame.bodyStart, frame.bodyLength, frame.unsynchronised, frame.firstByte);
        m_frameIndexOut->assign(body.begin() + 45, body.end());
        // Marks the object as found, so that a later one cannot replace it.
        m_frameIndexOut = nullptr;
        return;
    }
    if (pass == Pass::kOverview) {
        if (object && frame.bodyLength + 1 <= kMaxFrameInMemory) {
            std::vector<uint8_t> body =
                ReadBody(file, frame.bodyStart, frame.bodyLength, frame.unsynchronised, frame.firstByte);
            HandleObject(song, frame, body.data(), int(body.size()), pass);
        }
        return;
    }
    bool gain = Is(id, "RVA2", "RVAD", "RVA");
    // Text encodings run from 0 to 3, so a higher first byte means a frame that cannot be decoded.
    // Pictures are let through, and gain frames begin with something other than an encoding.
    if (frame.firstByte > 3 && !picture && !gain)
        return;
    if (picture) {
        if (song)
            HandlePicture(file, song, frame);
        return;
    }
    // Comes after the picture branch on purpose: pictures are only located, so their size does not
    // matter.
    if (frame.bodyLength + 1 > kMaxFrameInMemory)
        return;
    if (object) {
        // Only the framing first: large payloads this pass does not take are never read.
        int prefix = frame.bodyLength < 45 ? frame.bodyLength : 44;
        std::vector<uint8_t> head = ReadBody(file, frame.bodyStart, prefix, frame.unsynchronised, frame.firstByte);
        if (int(head.size()) < 45 || memcmp(head.data() + 1, kPayloadMime, 24) != 0)
            return;
        const uint8_t* d = head.data() + 27;
        bool wanted = !memcmp(d, kAnalysisDescription, 15) || !memcmp(d, kOverviewDescription, 15) ||
                      !memcmp(d, kLegacyMarkersDescription, 15) || !memcmp(d, kMarkers2Description, 15) ||
                      !memcmp(d, kBeatGridDescription, 15) || !memcmp(d, kVidAssocDescription, 15) ||
                      !memcmp(d, kVidEffexDescription, 15) || !memcmp(d, kAutotagsDescription, 15);
        if (!wanted)
            return;
        std::vector<uint8_t> body =
            ReadBody(file, frame.bodyStart, frame.bodyLength, frame.unsynchronised, frame.firstByte);
        HandleObject(song, frame, body.data(), int(body.size()), pass);
        return;
    }
    std::vector<uint8_t> body =
        ReadBody(file, frame.bodyStart, frame.bodyLength, frame.unsynchronised, frame.firstByte);
    if (gain) {
        if (song)
            HandleGainFrame(song, frame, body.data(), int(body.size()));
    } else if (Is(id, "COMM", "COM")) {
        if (song)
            HandleComment(song, body.data(), int(body.size()));
    } else {
        HandleText(song, frame, body.data(), int(body.size()));
    }
}

namespace {

// The text of an ID3v2.4 frame, which may hold several values kept apart by terminators: each value
// is read and they are joined with ", ". Returns: a new text (delete[]).
char16_t* ConvertTextValues(const uint8_t* bytes, int length, int encoding)
{
    const int unit = TerminatorSize(encoding);
    std::u16string joined;
    for (int from = 0; from < length;) {
        int end = FindTerminator(bytes, from, length, encoding);
        // The last value may lack a terminator and then runs to the end of the frame.
        if (end < 0)
            end = length;
        // Each value is converted on its own, so a byte order mark holds only for the value it
        // begins.
        char16_t* value = CID3TagFile::ConvertText(bytes + from, end - from, encoding);
        if (value[0]) {
            if (!joined.empty())
                joined += u", ";
            joined += value;
        }
        delete[] value;
        from = end + unit;
    }
    return WStrDup(joined.c_str());
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

// Decodes one text frame. BPM values are only noted, for ChooseBPM to weigh at the end of the tag;
// the other frames go straight to the song. A setter that receives `text` takes it over, which is
// why the pointer is set to null after such calls and the delete[] at the end does nothing then.
void CID3TagFile::HandleText(CSongInfo* song, const Frame& frame, const uint8_t* body, int length)
{
    const char* id = frame.name;
    int encoding = body[0];
    const uint8_t* value = body + 1;
    int valueLength = length - 1;
    if (Is(id, "TXXX", "TXX")) {
        int end = FindTerminator(body, 1, length, encoding);
        // The offsets count from the encoding byte, hence the minus 1. Without a terminator
        // everything is description, and the frame is dropped below for want of a value.
        int descriptionLength = end < 0 ? length - 1 : end - 1;
        char16_t* description = ConvertText(value, descriptionLength, encoding);
        bool fbpm = WStrCmp(description, u"fBPM") == 0;
        // Some writers (ffmpeg among them) put the comment into a user text frame named "comment"; it
        // counts below every comment frame.
        bool comment = WStrICmp(description, u"comment") == 0;
        delete[] description;
        if ((!fbpm && !comment) || end < 0)
            return;
        int from = end + TerminatorSize(encoding);
        char16_t* text = ConvertText(body + from, length - from, encoding);
        if (comment) {
            // The rank lets this text in only while no other comment has been taken, and a comment
            // frame coming later still replaces it.
            if (song && text[0] && m_commentRank < kCommentRankUserText) {
                m_commentRank = kCommentRankUserText;
                song->SetComment(text);
                text = nullptr;
            }
            delete[] text;
            return;
        }
        m_fbpmSeen = true;
        m_fbpmValue = float(BPMFromText(text));
        delete[] text;
        return;
    }
    if (Is(id, "TCON", "TCO")) {
        // A repeated genre frame replaces the earlier one. The formatter outlives the reading and
        // keeps the raw bytes and their encoding.
        delete m_genre;
        m_genre = new CID3V2GenreFormatter(this, frame.version);
        m_genre->SetRawText(value, valueLength);
        m_genreEncoding = encoding;
        if (song)
            song->SetGenre(m_genre->GetText(encoding));
        return;
    }
    // Only ID3v2.4 joins several values; in older versions the text ends at its first terminator.
    char16_t* text = frame.version >= 0x0400 ? ConvertTextValues(value, valueLength, encoding)
                                             : ConvertText(value, valueLength, encoding);
    // The digit tests run in order and stop at the terminator, so a short text is not read past
    // its end. A plain "2021" fails the last test and leaves m_recordingTime alone.
    if (Is(id, "TDRC") && IsDigit(text[0]) && IsDigit(text[1]) && IsDigit(text[2]) && IsDigit(text[3]) && text[4]) {
        // A timestamp ("2021-05-03T10:20"): the year where a year is expected.
        m_recordingTime = text;
        text[4] = 0;
    }
    if (Is(id, "TBPM", "TBP")) {
        m_bpmFrameSeen = true;
        // "12650" is above 1000 and is read as 126.5, which is rounded to 127.
        m_bpmFrameValue = RoundBPM(BPMFromText(text));
    } else if (Is(id, "TT22")) {
        m_tt22Seen = true;
        m_tt22Value = float(BPMFromText(text));
    } else if (Is(id, "sBPM", "sBP")) {
        m_storedBPMSeen = true;
        m_storedBPM = float(BPMFromText(text));
    } else if (!song) {
        // The remaining frames only fill the song.
    } else if (Is(id, "TIT2", "TT2")) {
        song->SetTitle(text);
        text = nullptr;
    } else if (Is(id, "TPE1", "TP1")) {
        song->SetArtist(text);
        text = nullptr;
    } else if (Is(id, "TALB", "TAL")) {
        song->SetAlbum(text);
        text = nullptr;
    } else if (Is(id, "TCOM", "TCM")) {
        song->SetComposer(text);
        text = nullptr;
    } else if (Is(id, "TIT1", "TT1")) {
        song->SetGrouping(text);
        text = nullptr;
    } else if (Is(id, "TPE4", "TP4")) {
        song->SetRemixer(text);
        text = nullptr;
    } else if (Is(id, "TPUB", "TPB")) {
        song->SetLabel(text);
        text = nullptr;
    } else if (Is(id, "TYER", "TDRC", "TYE")) {
        song->SetYear(text);
        text = nullptr;
    } else if (Is(id, "TKEY", "TKE")) {
        song->SetKey(text);
        text = nullptr;
    } else if (Is(id, "TRCK", "TRK", "TPOS") || Is(id, "TPA")) {
        // Takes the number before the slash: "5/12" gives 5. A text that is empty or begins with a
        // slash sets nothing.
        int cut = 0;
        while (text[cut] && text[cut] != u'/')
            ++cut;
        if (cut > 0) {
            text[cut] = 0;
            if (Is(id, "TRCK", "TRK"))
                song->SetTrackNumber(WStrToInt(text));
            else
                song->SetDiscNumber(WStrToInt(text));
        }
    } else if (Is(id, "sAGN", "sAG")) {
        m_storedGain = float(WStrToDouble(text));
        song->SetAutoGain(m_storedGain);
        song->SetHasAutoGain(true);
    } else if (Is(id, "sPTK", "sPRL")) {
        int32_t number = WStrToInt(text);
        // SetData is called with the song lock held, so the lock has to enclose the call.
        SongInfoLock().Lock();
        song->SetData(Is(id, "sPTK") ? kFieldTrackId : kFieldReleaseId, &number, false);
        SongInfoLock().Unlock();
    }
    delete[] text;
}

// Takes a comment frame only when it outranks the one already taken. The body holds the encoding,
// three language bytes, the descriptor with its terminator, then the text.
void CID3TagFile::HandleComment(CSongInfo* song, const uint8_t* body, int length)
{
    int encoding = body[0];
    if (length < 4)
        return;
    char language[4] = {char(body[1]), char(body[2]), char(body[3]), 0};
    int end = FindTerminator(body, 4, length, encoding);
    if (end < 0)
        return;  // the frame ends inside the descriptor: not taken
    char16_t* descriptor = ConvertText(body + 4, end - 4, encoding);
    // Of several comments: one without a description in English, else the first without a
    // description, else the first.
    const int rank = descriptor[0]                      ? kCommentRankDescribed
                     : strcasecmp(language, "eng") == 0 ? kCommentRankEnglish
                                                        : kCommentRankPlain;
    // An equal rank is refused as well, so the first of several like comments stays.
    if (rank <= m_commentRank) {
        delete[] descriptor;
        return;
    }
    bool wanted = true;
    // Comments whose descriptor begins with "iTun" are not meant as the user's comment and are
    // passed over; a descriptor under four bytes cannot match and is not converted.
    if (end - 4 >= 4) {
        char* utf8 = WStrToUTF8(descriptor);
        wanted = !(utf8 && !strncmp(utf8, "iTun", 4));
        delete[] utf8;
    }
    int from = end + TerminatorSize(encoding);
    int textLength = length - from;
    // An odd byte count marks a UTF-16 text as broken, and the comment is then not taken.
    bool valid = textLength >= 0 && !(encoding == kUTF16 && (textLength & 1));
    if (textLength < 0)
        textLength = 0;
    char16_t* text = ConvertText(body + from, textLength & (encoding == kUTF16 ? ~1 : ~0), encoding);
    if (valid && wanted && text[0]) {
        // Raised only when a comment is really taken, so an empty or refused one does not keep out
        // a later one of lower rank.
        m_commentRank = rank;
        song->SetComment(text);
        text = nullptr;
        song->SetCommentLanguage(language);
        if (descriptor[0]) {
            song->SetCommentDescriptor(descriptor);  // the song owns it now
            descriptor = nullptr;
        } else {
            song->SetCommentDescriptor(nullptr);
        }
    }
    delete[] text;
    delete[] descriptor;
}

// Notes where a picture lies instead of loading it. The reader passes over the MIME type or
// format, the picture type and the description, and its position is then the start of the image.
// Any early end of the data leaves the song's picture as it was.
void CID3TagFile::HandlePicture(Vorlan::CFileReader* file, CSongInfo* song, const Frame& frame)
{
    int encoding = frame.firstByte;
    Vorlan::CUnsynchReader reader(file->GetFile());
    int bodyEnd = frame.bodyStart + frame.bodyLength;
    if (frame.bodyLength <= 0 || !reader.SetWindow(frame.bodyStart, bodyEnd))
        return;
    reader.SetUnsynchronised(frame.unsynchronised);
    std::string mime;
    if (Is(frame.name, "APIC")) {
        for (int c; (c = reader.ReadByte()) != 0;) {
            if (c < 0)
                return;
            // Characters beyond 1024 are still read up to the terminator but not stored, so a
            // damaged text cannot grow the string without limit.
            if (mime.size() < 1024)
                mime.push_back(char(c));
        }
    } else {
        // ID3v2.2 has a fixed three-letter format in place of a MIME type; formats other than
        // these two are passed over.
        char format[4] = {};
        for (int i = 0; i < 3; ++i) {
            int c = reader.ReadByte();
            if (c < 0)
                return;
            format[i] = char(c);
        }
        if (!strcasecmp(format, "jpg"))
            mime = "image/jpeg";
        else if (!strcasecmp(format, "png"))
            mime = "image/png";
        else
            return;
    }
    int type = reader.ReadByte();
    if (type < 0)
        return;
    // With an encoding above 3 no description is looked for, and the image is taken to begin right
    // after the type byte.
    if (encoding <= 3) {
        bool wide = encoding == kUTF16 || encoding == kUTF16BE;
        for (;;) {
            int a = reader.ReadByte();
            if (a < 0)
                return;
            // UTF-16 is read in pairs, so that the zero half of a Latin letter does not end the
            // description.
            int b = wide ? reader.ReadByte() : 0;
            if (b < 0)
                return;
            if (a == 0 && b == 0)
                break;
        }
    }
    int dataOffset = reader.Tell();
    if (dataOffset < 0 || dataOffset >= bodyEnd)
        return;
    int frameOffset = frame.frameStart;
    int unsynchronisedEnd = -1;
    if (m_decoded) {
        // Read from a decoded copy: the picture is located in the file. Its bytes are read in place
        // when they are the same there, or through the removal of unsynchronisation from its place
        // to the frame's end; a compressed picture cannot be read from the file.
        const DecodedTag::Span* span = nullptr;
        for (const DecodedTag::Span& s : m_decoded->spans)
            if (dataOffset >= s.copyStart && dataOffset < s.copyEnd)
                span = &s;
        // The frame must also end inside the span, otherwise its end could not be placed in the
        // file.
        if (!span || span->compressed || bodyEnd > span->copyEnd)
            return;
        frameOffset = m_decodedBase + span->fileFrameStart;
        if (span->same) {
            // The distance into the data is the same in both places: offset 494 in a span that
            // starts at 480 in the copy and at 500 in the file becomes 514, plus the tag's own
            // start.
            dataOffset = m_decodedBase + span->fileStart + (dataOffset - span->copyStart);
        } else {
            // With zeros inserted in the file the distance differs, so it is found by counting
            // there. The end is stored as well, since the length in the file differs too.
            dataOffset = RawOffsetOfDecoded(m_decodedBase + span->fileStart, m_decodedBase + span->fileEnd,
                                            dataOffset - span->copyStart);
            if (dataOffset < 0)
                return;
            unsynchronisedEnd = m_decodedBase + span->fileEnd;
        }
    }
    // The first picture is taken; a front cover replaces it, and a back cover replaces anything but a
    // front or back cover.
    int current = song->GetArtPictureType();
    // Both 255 and a negative type stand for no picture so far.
    bool none = current == 255 || current < 0;
    // Type 3 is the front cover and 4 the back cover. A later front cover replaces an earlier one,
    // while a second back cover does not.
    if (!(none || type == 3 || (type == 4 && current != 3 && current != 4)))
        return;
    char16_t* mimeText = ConvertText(reinterpret_cast<const uint8_t*>(mime.data()), int(mime.size()), kLatin1);
    song->SetArtMimeType(mimeText);
    delete[] mimeText;
    song->SetArtDataOffset(dataOffset);
    song->SetArtFrameOffset(frameOffset);
    song->SetArtPictureType(type);
    song->SetArtUnsynchronisedEnd(unsynchronisedEnd);
}

// Finds the file offset of byte number `decoded` by reading the raw bytes from `rawStart`. In FF
// 00 D8, byte 1 of the decoded data is D8, so the result is rawStart + 2. Returns -1 when the
// range or the file ends first. It moves the stream, which ReadTag and ReadOnePass put right by
// their final seek.
int CID3TagFile::RawOffsetOfDecoded(int rawStart, int rawEnd, int decoded)
{
    if (!m_rawStream || decoded < 0 || fseek(m_rawStream, rawStart, SEEK_SET) != 0)
        return -1;
    // Each zero byte after FF was inserted by the unsynchronisation and is not counted.
    int counted = 0, previous = -1;
    for (int at = rawStart; at < rawEnd; ++at) {
        int c = fgetc(m_rawStream);
        if (c == EOF)
            return -1;
        const bool inserted = previous == 0xFF && c == 0;
        // Forgetting the FF after an inserted zero makes a second zero count as data, in step with
        // RemoveUnsynchronisation.
        previous = inserted ? -1 : c;
        if (inserted)
            continue;
        if (counted == decoded)
            return at;
        ++counted;
    }
    return -1;
}

// Reads a gain in steps of 1/512 dB. The ID3v2.4 frame is taken only when it carries this
// program's own identification; the older frames have no such mark and are taken from any writer.
void CID3TagFile::HandleGainFrame(CSongInfo* song, const Frame& frame, const uint8_t* body, int length)
{
    if (Is(frame.name, "RVA2")) {
        int end = FindTerminator(body, 0, length, kLatin1);
        if (end < 0 || length - end - 1 < 4)
            return;
        bool ours = end == 10 && !memcmp(body, "VorlanGain", 10);
        const uint8_t* p = body + end + 1;
        // Channel type 1 is the master volume. The cast to 16 bits restores the sign: FD 00 is
        // -768, which is -1.5 dB.
        if (ours && p[0] == 1)
            song->SetGainDb(int16_t(p[1] << 8 | p[2]) / 512.0);
        return;
    }
    if (length < 2)
        return;
    int flags = body[0], bits = body[1];
    // Only adjustments stored in two bytes, 9 to 16 bits, are read.
    if ((bits + 7) / 8 != 2 || length < 6)
        return;
    int right = body[2] << 8 | body[3];
    int left = body[4] << 8 | body[5];
    // The bytes hold magnitudes, and the flag bits say whether each channel is raised. The result
    // is the mean of both: right 1024 and left 512, both raised, give 768 steps or 1.5 dB.
    int value = ((flags & 1) ? right : -right) + ((flags & 2) ? left : -left);
    song->SetGainDb((value / 2) / 512.0);
}

// Recognises the program's own objects by MIME type and a 15-byte description, then passes each
// payload to its decoder. The overview is taken in both the tag and the overview pass, everything
// else only in the full reading. The length test covers the fixed header, so the offsets used here
// lie inside the body.
void CID3TagFile::HandleObject(CSongInfo* song, const Frame& frame, const uint8_t* body, int length, Pass pass)
{
    // body[0] is the frame's text encoding; the payload body follows.
    if (length < 45 || memcmp(body + 1, kPayloadMime, 24) != 0)
        return;
    const uint8_t* payload = body + 1;
    int size = length - 1;
    const uint8_t* description = payload + 26;
    int major = payload[42], minor = payload[43];
    if (!memcmp(description, kOverviewDescription, 15)) {
        if (major != 1 || minor != 5)
            return;
        // Noted even without a song, since it tells about the file.
        m_overviewPresent = true;
        if (song)
            CMarkersCodec::ReadOverviewBody(song, payload, size, pass == Pass::kOverview);
        return;
    }
    if (pass != Pass::kTag || !song)
        return;
    if (!memcmp(description, kAnalysisDescription, 15)) {
        CMarkersCodec::ReadAnalysisBody(song, payload, size);
    } else if (!memcmp(description, kLegacyMarkersDescription, 15)) {
        HandleLegacyMarkers(song, major, minor, payload + kPayloadHeaderSize, size - kPayloadHeaderSize);
    } else if (!memcmp(description, kMarkers2Description, 15)) {
        // Only collected here; ReadPlainTag decodes these texts after the last frame.
        m_markers2Texts.emplace_back(reinterpret_cast<const char*>(payload + kPayloadHeaderSize),
                                     size_t(size - kPayloadHeaderSize));
    } else if (!memcmp(description, kBeatGridDescription, 15)) {
        CMarkersCodec::ReadBeatGridBody(song, payload, size);
    } else if (!memcmp(description, kVidAssocDescription, 15)) {
        CMarkersCodec::ReadVidAssocBody(song, payload, size, body[0]);
    } else if (!memcmp(description, kVidEffexDescription, 15)) {
        CMarkersCodec::ReadVidEffexBody(song, payload, size);
    } else if (!memcmp(description, kAutotagsDescription, 15)) {
        double bpm = 0, gain = 0, adjust = m_storedGainAdjust;
        bool hasAdjust = false;
        if (!CMarkersCodec::ReadAutotagsBody(payload, size, &bpm, &gain, &adjust, &hasAdjust))
            return;
        // The BPM goes through ChooseBPM, where the text frames may still overrule it, and is
        // therefore not set on the song here.
        m_storedBPMSeen = true;
        m_storedBPM = float(bpm);
        m_storedGain = float(gain);
        if (hasAdjust)
            m_storedGainAdjust = float(adjust);
        // A gain of exactly 0 means that none was determined, so the flag is taken back.
        if (gain != 0) {
            song->SetAutoGain(gain);
            song->SetHasAutoGain(true);
        } else {
            song->SetHasAutoGain(false);
        }
        song->SetAutoGainAdjust(m_storedGainAdjust);
    }
}

// Reads the older binary markers. The entry size follows from the version: 22 bytes are start 5,
// end 5, enabled 1, repeat 5, colour 4, kind 1 and locked 1. 21 lacks the lock, 16 also the
// repeat, and 10 has only start, colour and kind. Other versions are ignored.
void CID3TagFile::HandleLegacyMarkers(CSongInfo* song, int major, int minor, const uint8_t* data, int length)
{
    int entrySize;
    if (major == 2 && minor == 5)
        entrySize = 22;
    else if (major == 2 && minor == 3)
        entrySize = 21;
    else if (major == 2 && minor == 2)
        entrySize = 16;
    else if (major == 1 && minor == 4)
        entrySize = 10;
    else
        return;
    if (length < 4)
        return;
    int stated = SevenBitGroup(data, 4);
    // The count is bounded by the entries the payload holds.
    int count = std::min(stated, (length - 4) / entrySize);
    // The first such payload of a tag resets each marker it fills; a further one writes over the
    // fields without resetting.
    bool clear = !m_legacySeen;
    int cueIndex = 0, loopIndex = 0;
    const uint8_t* p = data + 4;
    for (int i = 0; i < count; ++i, p += entrySize) {
        // Five bytes carry 32 bits, so negative values come through: 0F 7F 7F 7F 7F is -1.
        int32_t start = SevenBitGroup(p, 5);
        int32_t end = -1, repeat = -1;
        bool enabled = false, locked = false;
        uint32_t color;
        uint8_t kind;
        if (entrySize == 10) {
            color = uint32_t(SevenBitGroup(p + 5, 4));
            kind = p[9];
        } else {
            end = SevenBitGroup(p + 5, 5);
            enabled = p[10] == 1;
            int at = 11;
            if (entrySize >= 21) {
                repeat = SevenBitGroup(p + 11, 5);
                at = 16;
            }
            color = uint32_t(SevenBitGroup(p + at, 4));
            kind = p[at + 4];
            if (entrySize == 22)
                locked = p[21] == 1;
        }
        // Cue points and loops are numbered separately in the order they appear. Entries beyond
        // the song's slots are passed over, but reading goes on, as later ones may be of the other
        // kind.
        CSongMarker* marker;
        if (entrySize != 10 && kind == CSongMarker::kLoop)
            marker = loopIndex < kSongLoops ? song->GetMarker(loopIndex++) : nullptr;
        else
            marker = cueIndex < kSongCuePoints ? song->GetCuePoint(cueIndex++) : nullptr;
        if (!marker)
            continue;
        if (clear)
            marker->Reset();
        marker->SetStart(start);
        marker->SetColor(color);
        marker->SetKind(kind);
        // Fields that the layout lacks are left as they are rather than overwritten with the
        // defaults above.
        if (entrySize != 10) {
            marker->SetEnd(end);
            marker->SetEnabled(enabled);
        }
        if (entrySize >= 21)
            marker->SetRepeat(repeat);
        if (entrySize == 22)
            marker->SetLocked(locked);
    }
    // The oldest list is always sorted; the others follow the option to sort cue points by time. The
    // sort waits for the end of the tag: a newer markers payload names the cue points by the index
    // they were stored at.
    if (entrySize == 10 || GetMetadataHooks().SortsCuesByTime())
        m_sortCues = true;
    // The label colour follows the last entry: 14 entries of 22 bytes put it at 312. When the
    // stated count was cut down, the payload is too short for that place to be reliable, so no
    // colour is read.
    int colorAt = 4 + count * entrySize;
    if (colorAt + 4 <= length && count == stated)
        song->SetLabelColor(uint32_t(SevenBitGroup(data + colorAt, 4)), false);
    song->SetTagsRead();
    m_legacySeen = true;
}

// Settles the BPM once all frames have been seen. The order is TT22, fBPM, then the whole-number
// BPM frame. When a stored BPM exists, the first of these that disagrees with it wins, and the
// stored value stands if none does.
void CID3TagFile::ChooseBPM(CSongInfo* song)
{
    if (!song)
        return;
    if (m_storedBPMSeen) {
        double stored = m_storedBPM;
        if (m_tt22Seen && m_tt22Value != m_storedBPM) {
            song->SetBPM(m_tt22Value);
            song->SetHasAutoBPM(true);
        } else if (m_fbpmSeen && m_fbpmValue != m_storedBPM) {
            song->SetBPM(m_fbpmValue);
            // A whole number agrees with the stored BPM when it is that value rounded or cut off:
            // for 126.5 both 127 and 126 keep the stored value, while 128 replaces it.
            song->SetHasAutoBPM(true);
        } else if (m_bpmFrameSeen && m_bpmFrameValue != RoundBPM(stored) && m_bpmFrameValue != std::trunc(stored)) {
            song->SetBPM(m_bpmFrameValue);
            song->SetHasAutoBPM(true);
        } else {
            song->SetBPM(stored);
            // A stored BPM of 0 counts as not determined.
            song->SetHasAutoBPM(stored > 0);
        }
        return;
    }
    if (m_tt22Seen) {
        song->SetBPM(m_tt22Value);
    } else if (m_fbpmSeen) {
        song->SetBPM(m_fbpmValue);
    } else if (m_bpmFrameSeen) {
        // The BPM frame holds a whole number: a known BPM it was written from (a typed 126.5 is
        // written as 127) is the exact one and stays.
        const double known = song->GetBPM();
        if (!(known > 0) || (m_bpmFrameValue != RoundBPM(known) && m_bpmFrameValue != std::trunc(known)))
            song->SetBPM(m_bpmFrameValue);
    } else {
        return;
    }
    // Set also when the known BPM was kept, because a BPM frame was present; the branch without
    // one has already returned.
    song->SetHasAutoBPM(true);
}

// Reads the 128 bytes at the current position, so the caller must have placed the file there. With
// a null song it only notes that the block exists. The song takes over the new texts passed to its
// setters.
bool CID3TagFile::ReadID3v1(Vorlan::CFileReader* file, CSongInfo* song)
{
    if (!file)
        return false;
    uint8_t t[128];
    if (file->Read(t, 128) < 128 || memcmp(t, "TAG", 3) != 0)
        return false;
    m_hasID3v1 = true;
    if (!song)
        return true;
    song->SetTitle(ConvertText(t + 3, 30, kLatin1));
    song->SetArtist(ConvertText(t + 33, 30, kLatin1));
    song->SetAlbum(ConvertText(t + 63, 30, kLatin1));
    song->SetYear(ConvertText(t + 93, 4, kLatin1));
    // ID3v1.1: a zero byte before the last comment byte makes that byte the track number.
    const bool trackByte = t[125] == 0 && t[126] != 0;
    // With a track number the comment has 28 bytes, since the last two are the zero mark and the
    // number; otherwise it has all 30.
    song->SetComment(ConvertText(t + 97, trackByte ? 28 : 30, kLatin1));
    if (trackByte)
        song->SetTrackNumber(t[126]);
    char reference[8];
    // The signed cast turns 255, the usual mark for no genre, into "(-1)", for which
    // GenreFromReference gives null; 17 becomes "(17)" and then "Rock". The longest text,
    // "(-128)", fits the buffer with its terminator.
    snprintf(reference, sizeof reference, "(%d)", int(int8_t(t[127])));
    song->SetGenre(GenreFromReference(reference));
    return true;
}
