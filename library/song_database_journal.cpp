#include "library/song_database_journal.h"

#include "bus/app_utils.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/qt_info.h"
#include "formats/wave_info.h"
#include "foundation/date_text.h"
#include "foundation/file_utils.h"
#include "foundation/large_memory.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "metadata/entry_pool.h"
#include "platform/file_ops.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kTagVersion = MakeJournalTag("vrsn");
constexpr uint32_t kTagTrack = MakeJournalTag("otrk");
constexpr uint32_t kTagTrackRemoval = MakeJournalTag("ortk");
constexpr uint32_t kTagFolder = MakeJournalTag("odir");
constexpr uint32_t kTagFolderRemoval = MakeJournalTag("ordr");
constexpr uint32_t kTagFolderPath = MakeJournalTag("pdir");
constexpr uint32_t kTagCrate = MakeJournalTag("tcrt");
constexpr uint32_t kTagType = MakeJournalTag("ttyp");
constexpr uint32_t kTagPath = MakeJournalTag("pfil");
constexpr uint32_t kTagVideo = MakeJournalTag("pvid");
constexpr uint32_t kTagCorrupt = MakeJournalTag("tcor");
constexpr uint32_t kTagVideoEffects = MakeJournalTag("tvfx");
constexpr uint32_t kTagITunesId = MakeJournalTag("tiid");
constexpr uint32_t kTagAddedText = MakeJournalTag("tadd");
constexpr uint32_t kTagAdded = MakeJournalTag("uadd");
constexpr uint32_t kTagTrackNumber = MakeJournalTag("utkn");
constexpr uint32_t kTagLabelColor = MakeJournalTag("ulbl");
constexpr uint32_t kTagITunesTime = MakeJournalTag("utme");
constexpr uint32_t kTagByteSize = MakeJournalTag("ufsb");
constexpr uint32_t kTagDisc = MakeJournalTag("udsc");
constexpr uint32_t kTagAnalysis = MakeJournalTag("sbav");
constexpr uint32_t kTagInfoRead = MakeJournalTag("bhrt");
constexpr uint32_t kTagMissing = MakeJournalTag("bmis");
constexpr uint32_t kTagPlayed = MakeJournalTag("bply");
constexpr uint32_t kTagLoop = MakeJournalTag("blop");
constexpr uint32_t kTagFromITunes = MakeJournalTag("bitu");
constexpr uint32_t kTagOverview = MakeJournalTag("bovc");
constexpr uint32_t kTagIsCorrupt = MakeJournalTag("bcrt");
constexpr uint32_t kTagReadOnly = MakeJournalTag("biro");
constexpr uint32_t kTagUnsupported = MakeJournalTag("buns");
constexpr uint32_t kTagGridLocked = MakeJournalTag("bbgl");
constexpr uint32_t kTagKey = MakeJournalTag("tkey");

constexpr int kMaxPathUnits = 4096;
constexpr uint32_t kLegacyFolderKind = 0x00646972;

// Text fields of the track record, in written order: tag and library field.
struct TextField {
    uint32_t tag;
    int field;
};
constexpr TextField kTextFields[] = {
    {MakeJournalTag("tsng"), kFieldTitle},       {MakeJournalTag("tart"), kFieldArtist},
    {MakeJournalTag("talb"), kFieldAlbum},       {MakeJournalTag("tgen"), kFieldGenre},
    {MakeJournalTag("tlen"), kFieldLengthText},  {MakeJournalTag("tsiz"), kFieldSizeText},
    {MakeJournalTag("tbit"), kFieldBitrateText}, {MakeJournalTag("tsmp"), kFieldSampleRateText},
    {MakeJournalTag("tbpm"), kFieldBPM},         {MakeJournalTag("tcom"), kFieldComment},
    {MakeJournalTag("tgrp"), kFieldGrouping},    {MakeJournalTag("trmx"), kFieldRemixer},
    {MakeJournalTag("tlbl"), kFieldLabel},       {MakeJournalTag("tcmp"), kFieldComposer},
    {MakeJournalTag("ttyr"), kFieldYear},        {kTagAddedText, kFieldDateAdded},
};

// Room kept in a track record for the fields after the texts (u, s and b fields).
constexpr int kFixedTailBytes = 6 * 12 + 10 + 10 * 9;

const char16_t* TypeName(int fileType)
{
    switch (fileType) {
    case kFileTypeMp3:
        return u"mp3";
    case kFileTypeWave:
        return u"wave";
    case kFileTypeOggVorbis:
        return u"oggvorbis";
    case kFileTypeAiff:
        return u"aiff";
    case kFileTypeQuickTime:
        return u"quicktime";
    case kFileTypeStreaming:
        return u"streaming";
    default:
        return u"unknown";
    }
}

// 0 for "streaming", -1 for a text this program does not know.
int TypeOfName(std::u16string_view name)
{
    if (name == u"mp3")
        return kFileTypeMp3;
    if (name == u"wave")
        return kFileTypeWave;
    if (name == u"oggvorbis")
        return kFileTypeOggVorbis;
    if (name == u"aiff")
        return kFileTypeAiff;
    if (name == u"quicktime")
        return kFileTypeQuickTime;
    if (name == u"streaming")
        return 0;
    return -1;
}

CSongInfo* MakeSong(int fileType, int driveId, const char16_t* path)
{
    switch (fileType) {
    case kFileTypeMp3:
        return new CMp3Info(driveId, path, false);
    case kFileTypeWave:
        return new CWaveInfo(driveId, path, false);
    case kFileTypeOggVorbis:
        return new COggVorbisInfo(driveId, path, false);
    case kFileTypeAiff:
        return new CAiffInfo(driveId, path, false);
    case kFileTypeQuickTime:
        return new CQtInfo(driveId, path, false);
    default:
        return nullptr;
    }
}

std::u16string_view View(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Whether one of the first `units` big-endian UTF-16 units at `data` is zero or a surrogate.
bool HasUnusualUnit(const uint8_t* data, uint32_t units)
{
    // Four units to a word: a unit's first byte is the low byte of its 16-bit lane in a word read
    // on a little-endian machine, the high byte on a big-endian one.
    constexpr uint64_t kLanes = 0x0001000100010001u;
    constexpr uint64_t kHigh = 0x8000800080008000u;
    constexpr uint64_t kFirstByte =
        std::endian::native == std::endian::little ? 0x00FF00FF00FF00FFu : 0xFF00FF00FF00FF00u;
    constexpr uint64_t kSurrogateMask = kFirstByte & 0xF8F8F8F8F8F8F8F8u;
    constexpr uint64_t kSurrogate = kFirstByte & 0xD8D8D8D8D8D8D8D8u;
    // A lane of zero in `x` (exact as a test for any such lane).
    auto anyZeroLane = [](uint64_t x) { return ((x - kLanes) & ~x & kHigh) != 0; };
    uint32_t i = 0;
    bool unusual = false;
    for (; i + 4 <= units; i += 4) {
        uint64_t word;
        memcpy(&word, data + 2 * i, 8);
        unusual |= anyZeroLane(word) | anyZeroLane((word & kSurrogateMask) ^ kSurrogate);
    }
    for (; i < units; ++i)
        unusual |= ((data[2 * i] & 0xF8) == 0xD8) | ((data[2 * i] | data[2 * i + 1]) == 0);
    return unusual;
}

// Whether a field of a track or folder record has the shape this program writes: a tag of four
// lower-case letters, a length that fits its kind (text: UTF-16 with paired surrogates and no NUL
// before its end; number: 4 bytes; analysis value: 2 bytes; flag: one byte of 0 or 1). A field of
// an unknown kind passes when its tag is well formed, so that records of newer writers stay readable.
bool FieldIsWellFormed(uint32_t tag, const uint8_t* data, uint32_t length)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char letter = char(tag >> shift);
        if (letter < 'a' || letter > 'z')
            return false;
    }
    switch (char(tag >> 24)) {
    case 't':
    case 'p': {
        if (length % 2 != 0)
            return false;
        const uint32_t units = length / 2;
        if (units == 0)
            return true;
        // Most texts hold neither a surrogate nor a zero unit before their last: one pass without
        // branches, four units at a time, tells, and only the others are walked unit by unit.
        if (!HasUnusualUnit(data, units - 1) && (data[2 * units - 2] & 0xF8) != 0xD8)
            return true;
        for (uint32_t i = 0; i < units; ++i) {
            const char16_t unit = char16_t((data[2 * i] << 8) | data[2 * i + 1]);
            if (unit == 0 && i + 1 < units)
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const char16_t next = i + 1 < units ? char16_t((data[2 * i + 2] << 8) | data[2 * i + 3]) : 0;
                if (next < 0xDC00 || next > 0xDFFF)
                    return false;
                ++i;
            } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                return false;
            }
        }
        return true;
    }
    case 'u':
        return length == 4;
    case 's':
        return length == 2;
    case 'b':
        return length == 1 && data[0] <= 1;
    default:
        return true;
    }
}

// Whether a record of this tag and payload is one this program writes whole: a track or folder
// record whose fields tile the payload exactly, each well formed, with the fields its kind needs (a
// track's "ttyp" and "pfil", a removal's "pfil", a folder's "pdir"). Used to find the next record
// after damage, where a false find would read garbage as a song.
bool RecordIsWhole(uint32_t tag, const uint8_t* payload, uint32_t length)
{
    uint32_t needed = 0;
    if (tag == kTagTrack || tag == kTagTrackRemoval)
        needed = kTagPath;
    else if (tag == kTagFolder || tag == kTagFolderRemoval)
        needed = kTagFolderPath;
    else
        return false;
    bool hasNeeded = false, hasType = false;
    uint32_t at = 0;
    while (length - at >= 8) {
        const uint8_t* p = payload + at;
        const uint32_t fieldTag = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        const uint32_t fieldLength = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
        if (fieldLength > length - at - 8 || !FieldIsWellFormed(fieldTag, p + 8, fieldLength))
            return false;
        hasNeeded = hasNeeded || (fieldTag == needed && fieldLength > 0);
        hasType = hasType || (fieldTag == kTagType && fieldLength > 0);
        at += 8 + fieldLength;
    }
    return at == length && hasNeeded && (tag != kTagTrack || hasType);
}

// A record tag this program could meet from a newer writer: four lower-case letters starting with
// 'o', as every record tag does. Anything else where a record starts is damage.
bool IsRecordTagShape(uint32_t tag)
{
    if (char(tag >> 24) != 'o')
        return false;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const char letter = char(tag >> shift);
        if (letter < 'a' || letter > 'z')
            return false;
    }
    return true;
}

// Legacy file readers: big-endian numbers and counted strings.
bool ReadBE32(FILE* file, uint32_t* value)
{
    uint8_t b[4];
    if (fread(b, 1, 4, file) != 4)
        return false;
    *value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool ReadByte(FILE* file, uint8_t* value)
{
    int c = fgetc(file);
    if (c == EOF)
        return false;
    *value = uint8_t(c);
    return true;
}

// A count of units, then the units; a zero unit fails the read. `*text` is null for a count of 0.
bool ReadLegacyString(FILE* file, std::u16string* text, bool* present)
{
    uint32_t count;
    if (!ReadBE32(file, &count) || count > uint32_t(kMaxPathUnits) * 16)
        return false;
    text->clear();
    *present = count > 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b[2];
        if (fread(b, 1, 2, file) != 2)
            return false;
        char16_t unit = char16_t((b[0] << 8) | b[1]);
        if (unit == 0)
            return false;
        text->push_back(unit);
    }
    return true;
}

char16_t* NewText(const std::u16string& text) { return text.empty() ? nullptr : WStrDup(text.c_str()); }

std::string UTF8Path(const CWideString& path)
{
    char* utf8 = path.ToUTF8();
    std::string out(utf8);
    delete[] utf8;
    return out;
}

// The songs read so far by their paths: open addressing over their places in the list of songs, so
// that a song costs no allocation of its own. A removed song leaves a null place in the list, which
// lookups pass over; growing drops such places.
class CSongsByPath {
public:
    explicit CSongsByPath(std::vector<CSongInfo*>* songs) : m_songs(*songs) {}

    void Reserve(size_t count) { Grow(count); }
    static size_t Hash(std::u16string_view path) { return std::hash<std::u16string_view>{}(path); }
    // Starts bringing in the place where a path of this hash is looked up, so that the lookup made
    // after the song's fields are read finds it at hand.
    void Prefetch(size_t hash) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[hash & m_mask]);
    }
    // The place of the song with this path (whose Hash is `hash`), or -1.
    long Find(std::u16string_view path, size_t hash) const
    {
        if (m_slots.empty())
            return -1;
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (slot.place == 0)
                return -1;
            if (slot.hash == uint32_t(hash)) {
                CSongInfo* song = m_songs[slot.place - 1];
                if (song && std::u16string_view(song->GetPath()) == path)
                    return long(slot.place - 1);
            }
        }
    }
    // Adds the song at `place` under its path (not yet held), whose Hash is `hash`.
    void Insert(size_t place, size_t hash)
    {
        if ((m_used + 1) * 2 > m_slots.size())
            Grow(m_used + 1);
        Put(uint32_t(hash), uint32_t(place + 1));
        ++m_used;
    }

private:
    struct Slot {
        uint32_t hash;
        uint32_t place;  // in the list, plus one; 0 for an empty slot
    };
    void Put(uint32_t hash, uint32_t place)
    {
        size_t i = hash & m_mask;
        while (m_slots[i].place != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = {hash, place};
    }
    // Room for twice `count` (and the live songs), without the places of removed songs.
    void Grow(size_t count)
    {
        ZeroedArray<Slot> old(std::move(m_slots));
        size_t size = 16;
        while (size < 2 * (count > m_used ? count : m_used) + 2)
            size *= 2;
        m_slots.Grow(size);
        m_mask = size - 1;
        m_used = 0;
        for (const Slot& slot : old)
            if (slot.place != 0 && m_songs[slot.place - 1]) {
                Put(slot.hash, slot.place);
                ++m_used;
            }
    }

    std::vector<CSongInfo*>& m_songs;
    // A large library's table lies in huge pages: its places are met in no order, and each would
    // otherwise cost a walk of the page tables too.
    ZeroedArray<Slot> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;
};

}  // namespace

CSongDatabaseJournal::CSongDatabaseJournal(int driveId, char16_t* rootPath)
{
    m_driveIndex = SongDriveId(driveId);
    m_driveRoot = CWideString(rootPath);
    delete[] rootPath;
    m_folderKind = kDriveFolder;
    m_loaded = false;
}

CSongDatabaseJournal::~CSongDatabaseJournal()
{
    Close();
    DiscardQueue();
}

CDatabaseManager* CSongDatabaseJournal::Manager() { return m_manager ? m_manager : gDatabaseManager; }

CWideString CSongDatabaseJournal::GetPath()
{
    CWideString base = CJournal::GetPath();
    if (base.GetLength() == 0)
        return base;
    return base + u" V2";
}

// Damage found in the library file goes to the log of library files (CJournal::kLogName).
void CSongDatabaseJournal::Log(const CWideString& line) { AppendLogLine(line.GetString(), kLogName, true); }

bool CSongDatabaseJournal::JoinDrivePath(const CWideString& root, const char16_t* relative, bool folder,
                                         CWideString* out)
{
    std::u16string joined;
    if (!JoinDrivePath(root, View(relative), folder, &joined))
        return false;
    *out = CWideString(joined.c_str(), int(joined.size()));
    return true;
}

bool CSongDatabaseJournal::JoinDrivePath(const CWideString& root, std::u16string_view value, bool folder,
                                         std::u16string* out)
{
    if (value.empty() || root.GetLength() == 0)
        return false;
    if (value.size() > 1 && (value[0] == u'/' || value[0] == u'\\'))
        value.remove_prefix(1);
    if (value.size() > size_t(kMaxPathUnits))
        return false;
    std::u16string& joined = *out;
    joined.assign(root.GetString(), size_t(root.GetLength()));
    if (joined.empty() || joined.back() != u'/')
        joined.push_back(u'/');
    const size_t rootLength = joined.size();
    size_t start = 0;
    bool any = false;
    while (start <= value.size()) {
        size_t end = value.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = value.size();
        std::u16string_view part = value.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (part == u"." || part == u".." || part.find(u'\0') != std::u16string_view::npos)
            return false;
        if (any)
            joined.push_back(u'/');
        joined.append(part);
        any = true;
    }
    if (!any || joined.size() <= rootLength)
        return false;
    // A file's path may not end in "/"; a folder's trailing "/" was folded away above.
    if (!folder && value.back() == u'/')
        return false;
    return true;
}

// ---- Building records

bool CSongDatabaseJournal::BuildTrackRecord(CSongInfo* song, bool full)
{
    ResetRecordBuffer();
    if (!song || m_driveRoot.GetLength() == 0)
        return false;
    // The song's fields are copied under one hold of its lock, then written out without locks.
    CEntrySnapshot& fields = m_snapshot;
    if (!song->GetData().TakeSnapshot(&fields))
        return false;
    // A field's text as the snapshot's FormatText gives it, without copying a stored text: a view
    // of the snapshot (or of a number's text), valid until the next call. Returns: false when the
    // field is absent, not shown as text or empty.
    std::u16string& formatted = m_fieldText;
    auto textOf = [this, &fields, &formatted](int id, std::u16string_view* out) {
        int length = 0;
        const void* value = fields.Get(id, &length);
        if (!value)
            return false;
        if (GetEntryFieldType(id) == kFieldText) {
            // The stored units up to the first zero.
            const char16_t* units = static_cast<const char16_t*>(value);
            size_t count = 0;
            while (count < size_t(length) / 2 && units[count])
                ++count;
            *out = std::u16string_view(units, count);
            return count > 0;
        }
        if (m_numberTexts.empty()) {
            if (!fields.FormatText(id, &formatted))
                return false;
            *out = formatted;
            return !out->empty();
        }
        // A number's text follows from the field and its first eight stored bytes alone.
        uint64_t raw = 0;
        memcpy(&raw, value, size_t(std::clamp(length, 0, 8)));
        const uint64_t key = (raw ^ (uint64_t(id) << 56)) * 0x9E3779B97F4A7C15ull;
        NumberText& slot = m_numberTexts[size_t(key >> (64 - kNumberTextBits))];
        if (slot.id != id || slot.value != raw) {
            slot.id = id;
            slot.value = raw;
            slot.shown = fields.FormatText(id, &slot.text);
        }
        *out = slot.text;
        return slot.shown && !out->empty();
    };
    auto numberOf = [&fields](int id, int32_t* out) {
        int length = 0;
        const void* value = fields.Get(id, &length);
        *out = 0;
        if (!value || length < 1)
            return false;
        memcpy(out, value, size_t(length < 4 ? length : 4));
        return true;
    };
    std::u16string& path = m_pathText;
    if (!fields.FormatText(kFieldFullPath, &path) || path.empty())
        return false;
    std::u16string_view root(m_driveRoot.GetString());
    if (path.size() <= root.size() || !StartsWith(path, root))
        return false;
    // The path holds no zero unit (FormatText cuts it at the first).
    const char16_t* relative = path.c_str() + root.size();
    const int relativeUnits = int(path.size() - root.size());
    WriteTag(full ? kTagTrack : kTagTrackRemoval);
    WriteLength(0);
    if (!full) {
        WriteTextField(kTagPath, relative, relativeUnits);
        PatchU32(4, uint32_t(GetRecordLength() - 8));
        return !HasOverflowed();
    }
    WriteTextField(kTagType, TypeName(song->GetFileType()));
    WriteTextField(kTagPath, relative, relativeUnits);
    if (HasOverflowed())
        return false;
    // A text that does not fit whole is left out; the fixed fields after the texts always fit.
    auto optionalText = [this](uint32_t tag, std::u16string_view text) {
        if (text.empty())
            return;
        if (GetRecordLength() + 8 + int(text.size()) * 2 + kFixedTailBytes > kMaxBuiltLength)
            return;
        WriteTextField(tag, text.data(), int(text.size()));
    };
    std::u16string_view text;
    if (textOf(kFieldVideoRelativePath, &text))
        optionalText(kTagVideo, text);
    for (const TextField& field : kTextFields) {
        if (field.tag == kTagAddedText) {
            // After "tadd" come the corrupt message, the video effects, the key and the iTunes id.
            if (textOf(field.field, &text))
                optionalText(field.tag, text);
            if (song->IsCorrupt()) {
                const char16_t* message = song->GetCorruptMessage();
                optionalText(kTagCorrupt, message ? std::u16string_view(message) : std::u16string_view(u" "));
            }
            if (textOf(kFieldVideoEffects, &text))
                optionalText(kTagVideoEffects, text);
            if (textOf(kFieldKey, &text))
                optionalText(kTagKey, text);
            if (const char16_t* id = song->GetiTunesId(); id && *id)
                optionalText(kTagITunesId, std::u16string_view(id));
            continue;
        }
        if (textOf(field.field, &text))
            optionalText(field.tag, text);
    }
    int32_t dateAdded = 0;
    numberOf(kFieldDateAdded, &dateAdded);
    WriteU32Field(kTagAdded, uint32_t(dateAdded));
    WriteU32Field(kTagTrackNumber, uint32_t(song->GetTrackNumber()));
    WriteU32Field(kTagLabelColor, song->GetLabelColor());
    WriteU32Field(kTagITunesTime, uint32_t(song->GetFileTime()));
    int32_t byteSize = 0;
    if (numberOf(kFieldByteSize, &byteSize))
        WriteU32Field(kTagByteSize, uint32_t(byteSize));
    WriteU32Field(kTagDisc, uint32_t(song->GetDiscNumber()));
    WriteU16Field(kTagAnalysis, uint16_t(song->GetSbavValue()));
    WriteU8Field(kTagInfoRead, song->IsInfoRead());
    WriteU8Field(kTagMissing, song->IsMissing());
    WriteU8Field(kTagPlayed, song->GetStoredPlayed());
    WriteU8Field(kTagLoop, song->IsTrackLooping());
    WriteU8Field(kTagFromITunes, song->IsFromiTunes());
    WriteU8Field(kTagOverview, song->HasOverview());
    WriteU8Field(kTagIsCorrupt, song->IsCorrupt());
    WriteU8Field(kTagReadOnly, song->IsReadOnly());
    WriteU8Field(kTagUnsupported, song->IsUnsupported());
    WriteU8Field(kTagGridLocked, song->IsBeatGridLocked());
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return !HasOverflowed();
}

bool CSongDatabaseJournal::BuildDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add)
{
    ResetRecordBuffer();
    const int rootLength = m_driveRoot.GetLength();
    if (rootLength == 0 || path.GetLength() <= rootLength || path.Left(rootLength) != m_driveRoot)
        return false;
    WriteTag(add ? kTagFolder : kTagFolderRemoval);
    WriteLength(0);
    WriteTextField(kTagFolderPath, path.GetString() + rootLength);
    if (add && crateName.GetLength() > 0)
        WriteTextField(kTagCrate, crateName.GetString());
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return !HasOverflowed();
}

void CSongDatabaseJournal::WriteHeader(FILE* stream)
{
    ResetRecordBuffer();
    CWideString text;
    text.Format(u"%d.%d/Vorlan Dravon Database", 2, 0);
    WriteTextField(kTagVersion, text.GetString());
    WriteRecord(stream);
}

bool CSongDatabaseJournal::ReadHeader(FILE* stream)
{
    uint32_t tag = 0, length = 0;
    if (!ReadFieldHeader(stream, &tag, &length) || tag != kTagVersion || length == 0)
        return false;
    // The version text is printable ASCII in whole units: a damaged length that reaches into the
    // first record (or stops inside the text) fails here, and the reader then looks for that record.
    if (length % 2 != 0 || !ReadRecord(stream, length))
        return false;
    char16_t* text = ReadUTF16(int(length / 2));
    bool ok = text && text[0] && WStrToInt(text) == 2;
    for (uint32_t i = 0; ok && i < length / 2; ++i)
        ok = text[i] >= 0x20 && text[i] <= 0x7e;
    delete[] text;
    return ok;
}

// ---- The queue

void CSongDatabaseJournal::QueueTrackRecord(CSongInfo* song, bool full)
{
    if (!song)
        return;
    auto* record = new CJournalQueueObject_Track(song, full);
    m_queue.Lock();
    m_queue.AddTail(record);
    m_queue.Unlock();
}

void CSongDatabaseJournal::QueueDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add)
{
    if (path.GetLength() == 0)
        return;
    auto* record = new CJournalQueueObject_Directory(path, crateName, add);
    m_queue.Lock();
    m_queue.AddTail(record);
    m_queue.Unlock();
}

int CSongDatabaseJournal::GetQueuedCount()
{
    m_queue.Lock();
    int count = m_queue.GetCount();
    m_queue.Unlock();
    return count;
}

void CSongDatabaseJournal::DeleteQueuedRecord(void* record) { delete static_cast<CJournalQueueObject*>(record); }

bool CSongDatabaseJournal::WriteNextQueued()
{
    if (!m_file)
        return false;
    m_queue.Lock();
    auto* object = static_cast<CJournalQueueObject*>(m_queue.First());
    m_queue.Unlock();
    if (!object)
        return true;
    // A file made by this append starts with its header, so that it can be read.
    struct stat st;
    if (fflush(m_file) == 0 && fstat(fileno(m_file), &st) == 0 && st.st_size == 0) {
        WriteHeader(m_file);
        if (fflush(m_file) != 0)
            return false;
    }
    bool built = false;
    if (object->GetKind() == CJournalQueueObject::kDirectory) {
        auto* folder = static_cast<CJournalQueueObject_Directory*>(object);
        built = BuildDirectoryRecord(folder->GetPath(), folder->GetCrateName(), folder->IsAdd());
    } else if (object->GetKind() == CJournalQueueObject::kTrack) {
        auto* track = static_cast<CJournalQueueObject_Track*>(object);
        CSongInfo* song = track->GetSong();
        built = song && !song->IsExcludedFromDatabase() && BuildTrackRecord(song, track->IsFull());
    }
    if (built && !WriteRecord(m_file))
        return false;  // kept for the next flush
    ResetRecordBuffer();
    m_queue.Lock();
    m_queue.Remove(object);
    m_queue.Unlock();
    delete object;
    return true;
}

// ---- Loading

void CSongDatabaseJournal::KeepDamagedFile(const CWideString& path, bool move)
{
    CWideString target = DamagedCopyPath(path);
    CWideString used;
    bool ok = move ? MoveFileNoReplace(path.GetString(), target.GetString(), &used)
                   : CopyFile(path, target, true) && (used = target, true);
    CWideString line;
    if (ok) {
        m_damagedCopy = used;
        line = CWideString(u"Damaged library file kept as: ") + used;
    } else {
        line = CWideString(u"Damaged library file could not be kept: ") + path;
    }
    Log(line);
    SetStatusBarText(line.GetString(), true, 0, 5000);
}

namespace {

// The fields' values: `data` points at the field's bytes in the record, `length` bytes of them.
std::u16string TextOf(const uint8_t* data, int length)
{
    std::u16string text;
    for (int i = 0; i + 1 < length; i += 2)
        text.push_back(char16_t((data[i] << 8) | data[i + 1]));
    return text;
}

uint32_t U32Of(const uint8_t* p, int length)
{
    if (length < 4)
        return 0;
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool BoolOf(const uint8_t* data, int length) { return length >= 1 && data[0] != 0; }

// A text field straight into a new[] text (null when empty), as the setters take it.
char16_t* NewTextOf(const uint8_t* data, int length)
{
    const int units = length / 2;
    if (units == 0)
        return nullptr;
    auto* text = new char16_t[size_t(units) + 1];
    for (int i = 0; i < units; ++i)
        text[i] = char16_t((data[2 * i] << 8) | data[2 * i + 1]);
    text[units] = 0;
    if (text[0] == 0) {
        delete[] text;
        return nullptr;
    }
    return text;
}

}  // namespace

struct CSongDatabaseJournal::ReadState {
    ReadState(const CWideString& filePath, bool* damagedFlag, int drive)
        : path(filePath), damaged(damagedFlag), index(&songs), driveId(drive)
    {
    }
    // Drops the song of this path (whose CSongsByPath::Hash is `hash`) read so far, if any.
    void DropSong(std::u16string_view songPath, size_t hash)
    {
        const long place = index.Find(songPath, hash);
        if (place < 0)
            return;
        CSongInfo* old = songs[size_t(place)];
        songs[size_t(place)] = nullptr;
        old->Release();
    }

    const CWideString& path;
    bool* damaged;
    std::vector<CSongInfo*> songs;
    CSongsByPath index;
    std::vector<Folder> folders;
    // The folder each song's path lies in (beside `songs`), as a number of the folders met so far,
    // or kNoFolder: found while the path is at hand rather than from every song again at the end.
    // The folders' texts lie one after another in `folderTexts`, found by their hashes in an
    // open-addressed table (at most half full).
    static constexpr uint32_t kNoFolder = ~uint32_t(0);
    std::vector<uint32_t> songFolders;
    std::u16string folderTexts;
    std::vector<std::pair<uint32_t, uint32_t>> folderSpans;  // start and length in folderTexts
    struct FolderSlot {
        uint32_t check;  // the hash's high half
        uint32_t id;     // plus one; 0 for an empty slot
        uint32_t start;  // the text's, in folderTexts
        uint32_t length;
    };
    std::vector<FolderSlot> folderSlots;
    std::u16string_view FolderText(uint32_t id) const
    {
        return std::u16string_view(folderTexts).substr(folderSpans[id].first, folderSpans[id].second);
    }
    // A song's folder is looked up a few songs after its path was read. Each lookup would otherwise
    // wait for memory twice, for its place in the table and then for the folder's text (a large
    // library's folders do not stay in the cache while its songs are made); meanwhile the place
    // is fetched, then the text it names.
    struct PendingFolder {
        bool none;  // the path has no folder
        size_t hash;
        std::u16string text;
    };
    static constexpr size_t kFolderLag = 4;
    PendingFolder pendingFolders[kFolderLag];
    size_t foldersQueued = 0, foldersDone = 0;
    FolderSlot lastFolder{};  // that of songFolders.back(), when it is a folder
    static size_t FolderHash(std::u16string_view folder) { return std::hash<std::u16string_view>{}(folder); }
    // Queues the folder of the song just added to `songs`.
    void QueueSongFolder(std::u16string_view songPath)
    {
        if (foldersQueued - foldersDone == kFolderLag)
            ResolveFolder(pendingFolders[foldersDone++ % kFolderLag]);
        PendingFolder& pending = pendingFolders[foldersQueued++ % kFolderLag];
        const size_t slash = songPath.rfind(u'/');
        pending.none = slash == std::u16string_view::npos;
        if (!pending.none) {
            pending.text.assign(songPath.substr(0, slash ? slash : 1));
            pending.hash = FolderHash(pending.text);
            if (!folderSlots.empty())
                __builtin_prefetch(&folderSlots[pending.hash & (folderSlots.size() - 1)]);
        }
        // The one queued two songs ago: its place has come in; the text it holds is fetched.
        if (foldersQueued - foldersDone > kFolderLag / 2 && !folderSlots.empty()) {
            const PendingFolder& older = pendingFolders[(foldersQueued - 1 - kFolderLag / 2) % kFolderLag];
            const FolderSlot& slot = folderSlots[older.hash & (folderSlots.size() - 1)];
            if (!older.none && slot.id != 0 && slot.start < folderTexts.size())
                __builtin_prefetch(folderTexts.data() + slot.start);
        }
    }
    // Looks up every folder still queued; songFolders then lies beside `songs`.
    void FinishSongFolders()
    {
        while (foldersDone < foldersQueued)
            ResolveFolder(pendingFolders[foldersDone++ % kFolderLag]);
    }
    void ResolveFolder(const PendingFolder& pending)
    {
        if (pending.none) {
            songFolders.push_back(kNoFolder);
            return;
        }
        const std::u16string_view folder = pending.text;
        if (!songFolders.empty() && songFolders.back() != kNoFolder &&
            std::u16string_view(folderTexts).substr(lastFolder.start, lastFolder.length) == folder) {
            songFolders.push_back(songFolders.back());  // songs come folder by folder, mostly
            return;
        }
        if ((folderSpans.size() + 1) * 2 > folderSlots.size()) {
            std::vector<FolderSlot> old(folderSlots.empty() ? 1024 : folderSlots.size() * 2, FolderSlot{});
            old.swap(folderSlots);
            for (const FolderSlot& slot : old)
                if (slot.id != 0)
                    PutFolder(slot, FolderHash(FolderText(slot.id - 1)));
        }
        const size_t mask = folderSlots.size() - 1;
        const uint32_t check = uint32_t(uint64_t(pending.hash) >> 32);
        size_t i = pending.hash & mask;
        for (; folderSlots[i].id != 0; i = (i + 1) & mask) {
            const FolderSlot& slot = folderSlots[i];
            if (slot.check == check && std::u16string_view(folderTexts).substr(slot.start, slot.length) == folder) {
                songFolders.push_back(slot.id - 1);
                lastFolder = slot;
                return;
            }
        }
        const uint32_t id = uint32_t(folderSpans.size());
        const uint32_t start = uint32_t(folderTexts.size());
        folderSpans.emplace_back(start, uint32_t(folder.size()));
        folderTexts.append(folder);
        folderSlots[i] = {check, id + 1, start, uint32_t(folder.size())};
        songFolders.push_back(id);
        lastFolder = folderSlots[i];
    }
    void PutFolder(const FolderSlot& slot, size_t hash)
    {
        const size_t mask = folderSlots.size() - 1;
        size_t i = hash & mask;
        while (folderSlots[i].id != 0)
            i = (i + 1) & mask;
        folderSlots[i] = slot;
    }
    // Kept from record to record.
    std::u16string trackRelative, trackPath, textUnits;
    const int driveId;
    // The record being read.
    RecordField fields[64];
    int fieldCount = 0;
    int type = -2;  // of a track record: no "ttyp" yet
};

const CSongDatabaseJournal::RecordKind CSongDatabaseJournal::kRecordKinds[] = {
    {kTagTrack, &CSongDatabaseJournal::ReadTrackRecord},
    {kTagTrackRemoval, &CSongDatabaseJournal::ReadTrackRemovalRecord},
    {kTagFolder, &CSongDatabaseJournal::ReadFolderRecord},
    {kTagFolderRemoval, &CSongDatabaseJournal::ReadFolderRecord},
};

FILE* CSongDatabaseJournal::OpenCurrent(const CWideString& path, bool* damaged, off_t* size, ReadResult* result)
{
    FILE* file = WFOpen(path.GetString(), u"rb");
    if (!file) {
        *result = errno == ENOENT || errno == ENOTDIR ? ReadResult::kAbsent : ReadResult::kUnreadable;
        return nullptr;
    }
    SetLargeFileBuffer(file);
    if (!platform::LockFileExclusive(file)) {
        fclose(file);
        *result = ReadResult::kUnreadable;
        return nullptr;
    }
    auto fail = [&](ReadResult why) -> FILE* {
        platform::UnlockFile(file);
        fclose(file);
        *result = why;
        return nullptr;
    };
    struct stat st;
    if (fstat(fileno(file), &st) != 0)
        return fail(ReadResult::kUnreadable);
    if (st.st_size == 0)
        return fail(ReadResult::kEmpty);
    *size = st.st_size;
    if (!ReadHeader(file)) {
        const bool ioError = ferror(file) != 0;
        const off_t first = ioError ? -1 : FindWholeRecord(file, 0, st.st_size, RecordIsWhole);
        if (first < 0 || fseeko(file, first, SEEK_SET) != 0)
            return fail(ioError ? ReadResult::kUnreadable : ReadResult::kBadHeader);
        // The records after a damaged header are read; the file is kept as it was beside it.
        *damaged = true;
        ++m_damagedPlaces;
        m_damagedBytes += first;
        CWideString line;
        line.Format(u"The header of a library file is damaged; its records are read from byte %lld: %S",
                    static_cast<long long>(first), path.GetString());
        Log(line);
    }
    *result = ReadResult::kRead;
    return file;
}

CSongDatabaseJournal::ReadResult CSongDatabaseJournal::ReadCurrent(const CWideString& path, bool* damaged)
{
    *damaged = false;
    off_t size = 0;
    ReadResult opened = ReadResult::kRead;
    FILE* file = OpenCurrent(path, damaged, &size, &opened);
    if (!file)
        return opened;

    // The songs of the file and their fields are cut from large chunks rather than the heap.
    CEntryPool pool;
    std::optional<CEntryPool::Scope> pooled(std::in_place, pool);
    // A large file's songs take fresh memory faster than the system clears it on this thread alone.
    if (size > (off_t(16) << 20))
        pool.StartPrefault();
    ReadState state(path, damaged, m_driveIndex);
    // A track record takes a few hundred bytes: room for the songs of the whole file at once.
    state.index.Reserve(size_t(size / 512));
    state.songs.reserve(size_t(size / 512));
    state.songFolders.reserve(size_t(size / 512));
    // The read position, kept here rather than asked of the stream (that costs a system call).
    off_t position = ftello(file);
    off_t goodEnd = position;
    bool ioError = false;

    for (;;) {
        const off_t recordStart = position;
        uint32_t tag = 0, length = 0;
        if (!ReadFieldHeader(file, &tag, &length)) {
            if (GetReadStatus() == ReadStatus::kTruncated) {
                // A partial header: zeros, or a cut-off record.
                bool allZero = true;
                for (int i = 0; i < GetRecordLength(); ++i)
                    allZero = allZero && GetRecordData()[i] == 0;
                if (!allZero)
                    *damaged = true;
                else
                    Log(CWideString(u"Zeroed database found - ") + GetDateTimeText());
            }
            ioError = ferror(file) != 0;
            break;
        }
        position += 8;
        if (tag == 0) {
            // A run of zero bytes (a tail zeroed by a crash): skipped from the start of this header up
            // to the next non-zero byte, which starts the next record.
            fseeko(file, recordStart, SEEK_SET);
            int zeros = 0;
            int c;
            while ((c = fgetc(file)) == 0)
                ++zeros;
            CWideString line;
            Log(CWideString(u"Zeroed database found - ") + GetDateTimeText());
            line.Format(u"Path: %S\nZeros Removed: %d", CJournal::GetPath().GetString(), zeros);
            Log(line);
            if (c == EOF) {
                Log(CWideString(u"End of file reached\n"));
                break;
            }
            ungetc(c, file);
            position = recordStart + zeros;
            goodEnd = position;
            continue;
        }
        // What follows a damaged record header or payload is read on from the next whole record:
        // the damage costs the records it touches, not the ones after them.
        auto readOnAfterDamage = [&]() {
            *damaged = true;
            ++m_damagedPlaces;
            const off_t next = FindWholeRecord(file, recordStart + 1, size, RecordIsWhole);
            CWideString line;
            if (next < 0 || fseeko(file, next, SEEK_SET) != 0) {
                ioError = ferror(file) != 0;
                goodEnd = recordStart;  // the damaged tail is cut off (the file is kept beside)
                m_damagedBytes += size - recordStart;
                line.Format(u"The library file is damaged from byte %lld to its end: %S",
                            static_cast<long long>(recordStart), path.GetString());
                Log(line);
                return false;
            }
            m_damagedBytes += next - recordStart;
            line.Format(u"The library file is damaged from byte %lld; reading goes on at byte %lld: %S",
                        static_cast<long long>(recordStart), static_cast<long long>(next), path.GetString());
            Log(line);
            position = next;
            goodEnd = next;
            return true;
        };
        const bool fits = length <= uint32_t(kRecordBufferSize) && off_t(length) <= size - position;
        const RecordKind* kind = std::find_if(std::begin(kRecordKinds), std::end(kRecordKinds),
                                              [tag](const RecordKind& k) { return k.tag == tag; });
        if (!fits || (kind == std::end(kRecordKinds) && !IsRecordTagShape(tag))) {
            // A length past the file or the record buffer, or no record's tag: damage.
            if (!readOnAfterDamage())
                break;
            continue;
        }
        if (kind == std::end(kRecordKinds)) {
            // Records this program does not know: the file is no longer rewritten (they would be lost).
            position += off_t(length);
            if (fseeko(file, position, SEEK_SET) != 0) {
                *damaged = true;
                break;
            }
            if (IsEnabled())
                Log(CWideString(u"Unknown records found; the file is kept as it is: ") + path);
            SetEnabled(false);
            goodEnd = position;
            continue;
        }
        if (!ReadRecord(file, length)) {
            *damaged = true;
            ioError = ferror(file) != 0;
            break;
        }
        position += off_t(length);
        goodEnd = position;
        bool overrun = false;
        if (SplitFields(state, tag, recordStart, &overrun))
            (this->*kind->read)(state, tag);
        else if (overrun && !readOnAfterDamage())
            break;
    }
    state.FinishSongFolders();
    if (*damaged && !ioError) {
        // Keep the file as it was, then cut a broken tail back to the last whole record so that
        // appends after it stay readable.
        KeepDamagedFile(path, false);
        if (goodEnd > 0 && goodEnd < size)
            if (truncate(UTF8Path(path).c_str(), goodEnd) != 0)
                Log(CWideString(u"A damaged library file could not be repaired: ") + path);
    }
    platform::UnlockFile(file);
    fclose(file);
    pool.StopPrefault();
    pooled.reset();

    // Into the database in one step; the working references go.
    std::vector<CSongInfo*> live;
    live.reserve(state.songs.size());
    {
        // Their folders, each once: the drive looks there for copies killed rewrites left.
        std::vector<bool> listed(state.folderSpans.size(), false);
        for (size_t i = 0; i < state.songs.size(); ++i)
            if (CSongInfo* song = state.songs[i]) {
                live.push_back(song);
                const uint32_t folder = state.songFolders[i];
                if (folder != ReadState::kNoFolder && !listed[folder]) {
                    listed[folder] = true;
                    const std::u16string_view name = state.FolderText(folder);
                    m_songFolders.push_back(UTF8Path(CWideString(name.data(), int(name.size()))));
                }
            }
    }
    if (CDatabaseManager* manager = Manager())
        manager->InsertSongs(live.data(), int(live.size()), false);
    for (CSongInfo* song : live)
        song->Release();
    if (CDatabaseManager* manager = Manager())
        for (const Folder& folder : state.folders)
            manager->QueueDirectoryScan((m_driveRoot + folder.path).GetString(), folder.crate.GetString(), false);
    // A read error part-way: what was read is used, but the file is not replaced this run.
    return ioError ? ReadResult::kUnreadable : ReadResult::kRead;
}

bool CSongDatabaseJournal::SplitFields(ReadState& state, uint32_t tag, off_t recordStart, bool* damagedRecord)
{
    // The fields of the payload, each bounded by what is left of it.
    state.fieldCount = 0;
    state.type = -2;
    bool overrun = false;
    bool dropped = false;
    while (GetRemaining() >= 8) {
        const uint8_t* header = GetRecordData() + m_readPosition;
        const uint32_t fieldTag =
            (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | header[3];
        const uint32_t fieldLength =
            (uint32_t(header[4]) << 24) | (uint32_t(header[5]) << 16) | (uint32_t(header[6]) << 8) | header[7];
        m_readPosition += 8;
        if (fieldLength > uint32_t(GetRemaining())) {
            overrun = true;
            break;
        }
        const int offset = GetReadPosition();
        m_readPosition += int(fieldLength);
        if (!FieldIsWellFormed(fieldTag, GetRecordData() + offset, fieldLength)) {
            overrun = true;
            break;
        }
        if (tag == kTagTrack && state.type == -2) {
            // Until the song's type is known only "ttyp" counts.
            if (fieldTag != kTagType)
                continue;
            std::u16string name;
            for (uint32_t i = 0; i + 1 < fieldLength; i += 2)
                name.push_back(
                    char16_t((GetRecordData()[offset + int(i)] << 8) | GetRecordData()[offset + int(i) + 1]));
            state.type = TypeOfName(name);
            if (state.type == -1 && IsEnabled()) {
                Log(CWideString(u"A song of an unknown type was found; the file is kept as it is: ") + state.path);
                SetEnabled(false);
            }
            if (state.type <= 0) {
                dropped = true;
                break;
            }
            continue;
        }
        if (state.fieldCount < 64)
            state.fields[state.fieldCount++] = {fieldTag, offset, int(fieldLength)};
    }
    // The fields tile the record exactly; a record that does not is damaged and left out whole (a
    // song with flipped bytes in its path or fields would be worse than none).
    if (!dropped && GetRemaining() != 0)
        overrun = true;
    if (overrun) {
        *state.damaged = true;
        *damagedRecord = true;
        CWideString line;
        line.Format(u"A damaged record at byte %lld was skipped in: %S", static_cast<long long>(recordStart),
                    state.path.GetString());
        Log(line);
        return false;
    }
    return !dropped && !(tag == kTagTrack && state.type < 0);
}

void CSongDatabaseJournal::ReadFolderRecord(ReadState& state, uint32_t tag)
{
    std::u16string relative, crate;
    bool hasPath = false;
    for (int i = 0; i < state.fieldCount; ++i) {
        if (state.fields[i].tag == kTagFolderPath) {
            relative = TextOf(GetRecordData() + state.fields[i].offset, state.fields[i].length);
            hasPath = true;
        } else if (state.fields[i].tag == kTagCrate) {
            crate = TextOf(GetRecordData() + state.fields[i].offset, state.fields[i].length);
        }
    }
    CWideString full;
    if (!hasPath || !JoinDrivePath(m_driveRoot, relative.c_str(), true, &full))
        return;
    CWideString key = full.Mid(m_driveRoot.GetLength(), full.GetLength());
    std::vector<Folder>& folders = state.folders;
    for (size_t i = 0; i < folders.size();)
        if (folders[i].path == key)
            folders.erase(folders.begin() + long(i));
        else
            ++i;
    if (tag == kTagFolder)
        folders.push_back({key, CWideString(crate.c_str(), int(crate.size()))});
}

bool CSongDatabaseJournal::ReadTrackPath(ReadState& state)
{
    bool hasPath = false;
    for (int i = 0; i < state.fieldCount; ++i) {
        if (state.fields[i].tag == kTagPath) {
            const uint8_t* data = GetRecordData() + state.fields[i].offset;
            const size_t units = size_t(state.fields[i].length / 2);
            state.trackRelative.resize(units);
            for (size_t k = 0; k < units; ++k)
                state.trackRelative[k] = char16_t((data[2 * k] << 8) | data[2 * k + 1]);
            hasPath = true;
        }
    }
    return hasPath &&
           JoinDrivePath(m_driveRoot, std::u16string_view(state.trackRelative.c_str()), false, &state.trackPath);
}

void CSongDatabaseJournal::ReadTrackRemovalRecord(ReadState& state, uint32_t)
{
    if (ReadTrackPath(state))
        state.DropSong(state.trackPath, CSongsByPath::Hash(state.trackPath));
}

void CSongDatabaseJournal::ReadTrackRecord(ReadState& state, uint32_t)
{
    // The path first (into texts kept from record to record); a video path that leaves the drive
    // drops the song.
    for (int i = 0; i < state.fieldCount; ++i) {
        if (state.fields[i].tag != kTagVideo)
            continue;
        std::u16string video = TextOf(GetRecordData() + state.fields[i].offset, state.fields[i].length);
        CWideString unused;
        if (video.empty() || video[0] == u'/' || video[0] == u'\\' ||
            !JoinDrivePath(m_driveRoot, video.c_str(), false, &unused)) {
            // Only a record with a usable path would have been a song; either way nothing is added.
            return;
        }
    }
    if (!ReadTrackPath(state))
        return;
    const size_t pathHash = CSongsByPath::Hash(state.trackPath);
    state.index.Prefetch(pathHash);
    // The song's fields fill one block made to their number: the ones the constructor stores (the
    // comment language, the path, its folder and its file name) and the record's.
    int storedFields = 4;
    bool hasStatus = false;
    for (int i = 0; i < state.fieldCount; ++i) {
        const RecordField& field = state.fields[i];
        const uint32_t fieldTag = field.tag;
        const char letter = char(fieldTag >> 24);
        if (letter == 't' && fieldTag != kTagAddedText && fieldTag != kTagCorrupt && fieldTag != kTagITunesId)
            storedFields += field.length >= 2 ? (fieldTag == MakeJournalTag("tbpm") ? 2 : 1) : 0;
        else if (fieldTag == kTagVideo)
            storedFields += 3;
        else if (fieldTag == kTagAdded || fieldTag == kTagByteSize)
            ++storedFields;
        else if (fieldTag == kTagTrackNumber)
            storedFields += int32_t(U32Of(GetRecordData() + field.offset, field.length)) >= 1 ? 1 : 0;
        else if (fieldTag == kTagLabelColor)
            storedFields += U32Of(GetRecordData() + field.offset, field.length) != 0xFFFFFF ? 1 : 0;
        else if (fieldTag == kTagMissing || fieldTag == kTagFromITunes || fieldTag == kTagReadOnly ||
                 fieldTag == kTagUnsupported || fieldTag == kTagGridLocked || fieldTag == kTagIsCorrupt)
            hasStatus = true;
    }
    CEntryData::SetFirstBlockHint(storedFields + (hasStatus ? 1 : 0));
    CSongInfo* song = MakeSong(state.type, state.driveId, state.trackPath.c_str());
    CEntryData::SetFirstBlockHint(0);
    if (!song)
        return;
    song->AddRef();
    for (int i = 0; i < state.fieldCount; ++i)
        ApplyTrackField(song, state.fields[i], state);
    song->SetInLibrary(true);
    // The song's path is the one it was made with.
    state.DropSong(state.trackPath, pathHash);
    state.songs.push_back(song);
    state.QueueSongFolder(state.trackPath);
    state.index.Insert(state.songs.size() - 1, pathHash);
}

void CSongDatabaseJournal::ApplyTrackField(CSongInfo* song, const RecordField& field, ReadState& state)
{
    const uint8_t* data = GetRecordData() + field.offset;
    switch (field.tag) {
    case kTagType:
    case kTagPath:
    case kTagAddedText:
        break;
    case kTagVideo: {
        std::u16string video = TextOf(data, field.length);
        song->SetVideoTrackPath(video.c_str());
        break;
    }
    case kTagCorrupt:
        song->SetCorrupt(true, TextOf(data, field.length).c_str());
        break;
    case kTagVideoEffects:
        song->SetVideoEffects(TextOf(data, field.length).c_str());
        break;
    case kTagITunesId:
        song->SetiTunesId(NewTextOf(data, field.length));
        break;
    // Unshared still: numbers and flags are filled without the setters' locks.
    case kTagAdded:
        song->FillNumber(kFieldDateAdded, int32_t(U32Of(data, field.length)));
        break;
    case kTagTrackNumber:
        song->FillNumber(kFieldTrackNumber, int32_t(U32Of(data, field.length)));
        break;
    case kTagLabelColor:
        song->FillNumber(kFieldLabelColor, int32_t(U32Of(data, field.length)));
        break;
    case kTagITunesTime:
        song->SetFileTime(int32_t(U32Of(data, field.length)));
        break;
    case kTagByteSize:
        song->FillNumber(kFieldByteSize, int32_t(U32Of(data, field.length)));
        break;
    case kTagDisc:
        song->SetDiscNumber(int32_t(U32Of(data, field.length)));
        break;
    case kTagAnalysis:
        if (field.length >= 2)
            song->SetSbavValue(int16_t((data[0] << 8) | data[1]));
        break;
    case kTagInfoRead:
        song->SetInfoRead(BoolOf(data, field.length));
        break;
    case kTagMissing:
        song->FillMissing(BoolOf(data, field.length));
        break;
    case kTagPlayed:
        song->SetStoredPlayed(BoolOf(data, field.length));
        song->SetPlayed(BoolOf(data, field.length));
        break;
    case kTagLoop:
        song->SetTrackLooping(BoolOf(data, field.length));
        break;
    case kTagFromITunes:
        song->FillFromiTunes(BoolOf(data, field.length));
        break;
    case kTagOverview:
        song->SetHasOverview(BoolOf(data, field.length) || song->HasOverview());
        break;
    case kTagIsCorrupt:
        if (BoolOf(data, field.length) != song->IsCorrupt())
            song->SetCorrupt(BoolOf(data, field.length), nullptr);
        break;
    case kTagReadOnly:
        song->FillReadOnly(BoolOf(data, field.length));
        break;
    case kTagUnsupported:
        song->SetUnsupported(BoolOf(data, field.length), u"", u"Unsupported file format");
        break;
    case kTagGridLocked:
        song->SetBeatGridLocked(BoolOf(data, field.length), false);
        break;
    default: {
        int id = field.tag == kTagKey ? kFieldKey : 0;
        for (const TextField& text : kTextFields)
            if (text.tag == field.tag && text.field != kFieldDateAdded)
                id = text.field;
        if (id == 0)
            break;
        // Unshared still: filled without the setters' locks. An empty text leaves no field.
        const int units = field.length / 2;
        state.textUnits.resize(size_t(units));
        for (int k = 0; k < units; ++k)
            state.textUnits[size_t(k)] = char16_t((data[2 * k] << 8) | data[2 * k + 1]);
        song->FillText(id, units > 0 && state.textUnits[0] != 0 ? state.textUnits.data() : nullptr, units);
        break;
    }
    }
}

bool CSongDatabaseJournal::ReadLegacy(FILE* file)
{
    CDatabaseManager* manager = Manager();
    uint32_t first = 0, second = 0;
    if (!manager || !ReadBE32(file, &first) || !ReadBE32(file, &second) || first != 1 || second != 17)
        return false;
    std::vector<Folder> folders;
    for (;;) {
        uint32_t add = 0, kind = 0;
        if (!ReadBE32(file, &add) || !ReadBE32(file, &kind))
            break;
        if (kind == kLegacyFolderKind) {
            std::u16string relative, crate;
            bool hasPath = false, hasCrate = false;
            if (!ReadLegacyString(file, &relative, &hasPath) || !ReadLegacyString(file, &crate, &hasCrate))
                break;
            CWideString full;
            if (!hasPath || !JoinDrivePath(m_driveRoot, relative.c_str(), true, &full))
                continue;
            for (size_t i = 0; i < folders.size();)
                if (folders[i].path == full)
                    folders.erase(folders.begin() + long(i));
                else
                    ++i;
            if (add)
                folders.push_back({full, CWideString(crate.c_str(), int(crate.size()))});
            continue;
        }
        if (kind < 1 || kind > 5)
            continue;
        std::u16string texts[12];
        bool present[12];
        bool ok = true;
        for (int i = 0; i < 12 && ok; ++i)
            ok = ReadLegacyString(file, &texts[i], &present[i]);
        uint8_t infoRead = 0, missing = 0, played = 0, loop = 0;
        uint32_t label = 0;
        ok = ok && ReadByte(file, &infoRead) && ReadByte(file, &missing) && ReadBE32(file, &label) &&
             ReadByte(file, &played) && ReadByte(file, &loop);
        if (!ok)
            break;
        static const int kLegacyTypes[] = {
            0, kFileTypeMp3, kFileTypeWave, kFileTypeOggVorbis, kFileTypeAiff, kFileTypeQuickTime};
        CWideString full;
        if (!present[0] || !JoinDrivePath(m_driveRoot, texts[0].c_str(), false, &full))
            continue;
        CSongInfo* existing = manager->FindSongInfo(full.GetString());
        if (!add) {
            if (existing)
                manager->DeleteSong(existing, false);
            continue;
        }
        CSongInfo* song = MakeSong(kLegacyTypes[kind], m_driveIndex, full.GetString());
        if (!song)
            continue;
        song->AddRef();
        song->SetInLibrary(true);
        song->SetTitle(NewText(texts[1]));
        song->SetArtist(NewText(texts[2]));
        song->SetAlbum(NewText(texts[3]));
        song->SetGenre(NewText(texts[4]));
        song->SetLength(NewText(texts[5]));
        song->SetSize(NewText(texts[6]));
        song->SetBitrate(NewText(texts[7]));
        song->SetSampleRate(NewText(texts[8]));
        song->SetBPMText(NewText(texts[9]));
        song->SetComment(NewText(texts[10]));
        if (present[11])
            song->SetTrackNumber(WStrToInt(texts[11].c_str()));
        song->SetInfoRead(infoRead != 0);
        song->SetMissing(missing != 0);
        song->SetLabelColor(label, false);
        song->SetStoredPlayed(played != 0);
        song->SetPlayed(played != 0);
        song->SetTrackLooping(loop != 0);
        if (existing)
            manager->DeleteSong(existing, false);
        manager->AddSongInfo(song, song->IsInfoRead(), false, false);
        song->Release();
    }
    for (const Folder& folder : folders)
        manager->QueueDirectoryScan(folder.path.GetString(), folder.crate.GetString(), true);
    return true;
}

bool CSongDatabaseJournal::Load()
{
    m_loadSucceeded = false;
    m_songFolders.clear();
    m_damaged = false;
    m_damagedPlaces = 0;
    m_damagedBytes = 0;
    const CWideString base = CJournal::GetPath();
    if (base.GetLength() == 0 || !BeginLibraryWrite()) {
        m_loaded = true;
        return false;
    }
    if (!m_mutex.Lock()) {
        EndLibraryWrite();
        m_loaded = true;
        return false;
    }
    const CWideString current = GetPath();
    bool damaged = false;
    ReadResult result = ReadCurrent(current, &damaged);
    if (result == ReadResult::kAbsent) {
        // A safe save cut off before its rename leaves the new file under its temporary name only
        // when there was no file before: use it.
        ReadResult safe = ReadCurrent(base + u" (safe) V2", &damaged);
        if (safe == ReadResult::kRead)
            result = ReadResult::kRead;
    }
    bool legacyRead = false;
    if (result == ReadResult::kAbsent || result == ReadResult::kEmpty || result == ReadResult::kBadHeader) {
        if (FILE* legacy = WFOpen(base.GetString(), u"rb")) {
            SetLargeFileBuffer(legacy);
            platform::LockFileExclusive(legacy);
            legacyRead = ReadLegacy(legacy);
            platform::UnlockFile(legacy);
            fclose(legacy);
        }
        if (result == ReadResult::kBadHeader) {
            // Nothing of it could be read. Imported from the older file, it is moved aside for the
            // new one; otherwise a copy is kept and the file is not written over this run.
            KeepDamagedFile(current, legacyRead);
            damaged = true;
        }
    }
    m_damaged = damaged;
    m_loadSucceeded = result != ReadResult::kUnreadable && (result != ReadResult::kBadHeader || legacyRead);
    if (!m_loadSucceeded)
        Report(u"The song database could not be read; it is kept unchanged this run: ");
    m_mutex.Unlock();
    m_loaded = true;
    if (legacyRead)
        Save();
    EndLibraryWrite();
    return m_loadSucceeded;
}

bool CSongDatabaseJournal::Save()
{
    const CWideString base = CJournal::GetPath();
    CDatabaseManager* manager = Manager();
    if (base.GetLength() == 0 || !manager || !m_loaded || !m_loadSucceeded || !IsEnabled())
        return false;
    if (!m_mutex.Lock())
        return false;
    const CWideString target = GetPath();
    const CWideString safe = base + u" (safe) V2";
    const std::string safe8 = UTF8Path(safe);
    const std::string target8 = UTF8Path(target);
    Step("begin");
    FILE* file = WFOpen(safe.GetString(), u"wb");
    if (!file) {
        m_mutex.Unlock();
        Report(u"The song database could not be saved: ");
        return false;
    }
    // Records go out in writes of a megabyte, not of a page each; the buffer outlives the stream.
    constexpr size_t kWriteBufferBytes = size_t(1) << 20;
    const std::unique_ptr<char[]> writeBuffer(new (std::nothrow) char[kWriteBufferBytes]);
    if (writeBuffer)
        setvbuf(file, writeBuffer.get(), _IOFBF, kWriteBufferBytes);
    else
        SetLargeFileBuffer(file);
    platform::LockFileExclusive(file);
    m_numberTexts.assign(size_t(1) << kNumberTextBits, NumberText{});
    Step("opened");
    WriteHeader(file);
    bool ok = !ferror(file);

    // The drive's library songs, each with one reference, taken under the database lock.
    std::vector<CSongInfo*> songs;
    if (manager->LockSongDatabase()) {
        for (CSongInfo* song = manager->FirstSong(); song; song = manager->NextSong()) {
            if (!song->IsInLibrary() || song->IsExcludedFromDatabase() || !SameDrive(song->GetDriveId(), m_driveIndex))
                continue;
            song->AddRef();
            songs.push_back(song);
        }
        manager->UnlockSongDatabase();
    }
    int written = 0;
    // The disk starts on the file while the rest is still being written (every few megabytes).
    constexpr long kWriteBackBytes = 8L << 20;
    long sinceWriteBack = 0;
    for (CSongInfo* song : songs) {
        if (ok && BuildTrackRecord(song, true)) {
            sinceWriteBack += GetRecordLength();
            ok = WriteRecord(file);
            if (m_observer && ok && ++written % 8 == 1) {
                fflush(file);
                Step("record");
            }
            if (ok && sinceWriteBack >= kWriteBackBytes) {
                ok = platform::StartWriteBack(file);
                sinceWriteBack = 0;
            }
        }
        ResetRecordBuffer();
        song->Release();
    }
    for (const CDatabaseManager::CPendingScan& scan : manager->GetPendingScans(m_driveIndex)) {
        if (ok && BuildDirectoryRecord(scan.path, scan.crateName, true))
            ok = WriteRecord(file);
        ResetRecordBuffer();
    }
    ok = ok && fflush(file) == 0;
    Step("written");
    ok = ok && platform::SyncStream(file);
    Step("synced");
    platform::UnlockFile(file);
    ok = fclose(file) == 0 && ok;
    if (ok) {
        ok = rename(safe8.c_str(), target8.c_str()) == 0;
        Step("renamed");
        if (ok)
            platform::SyncParentFolder(target8);
        Step("folder synced");
    }
    if (!ok) {
        unlink(safe8.c_str());
        Report(u"The song database could not be saved; the previous file is kept: ");
    }
    std::vector<NumberText>().swap(m_numberTexts);
    m_mutex.Unlock();
    return ok;
}
