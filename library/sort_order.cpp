#include "library/sort_order.h"

#include "foundation/wstr.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool IsDigit(char16_t unit) { return unit >= u'0' && unit <= u'9' ? true : (unit > 0x7F && WStrIsDigit(unit)); }

// The decimal value of a digit. Every block of decimal digits runs from its zero to its nine, so the
// value is the number of digits right before it, modulo 10 (two blocks may touch).
int DigitValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    int before = 0;
    while (before < 40 && WStrIsDigit(char16_t(unit - before - 1)))
        ++before;
    return before % 10;
}

// Compares the digit runs at *a and *b (a's is a digit) and moves both past their runs. Values are
// compared without accumulating them: the run without its leading zeros that is shorter is smaller,
// runs of one length compare digit by digit, and on equal values the longer run (more leading zeros)
// sorts first. So runs of any length compare correctly.
int CompareDigitRuns(const char16_t*& a, const char16_t*& b)
{
    if (!IsDigit(*b))
        return -1;
    const char16_t* runA = a;
    const char16_t* runB = b;
    while (IsDigit(*a))
        ++a;
    while (IsDigit(*b))
        ++b;
    const char16_t* sigA = runA;
    const char16_t* sigB = runB;
    while (sigA < a && DigitValue(*sigA) == 0)
        ++sigA;
    while (sigB < b && DigitValue(*sigB) == 0)
        ++sigB;
    if (a - sigA != b - sigB)
        return a - sigA < b - sigB ? -1 : 1;
    for (; sigA < a; ++sigA, ++sigB) {
        const int da = DigitValue(*sigA);
        const int db = DigitValue(*sigB);
        if (da != db)
            return da < db ? -1 : 1;
    }
    if (a - runA != b - runB)
        return a - runA > b - runB ? -1 : 1;
    return 0;
}

}  // namespace

int CompareNatural(const char16_t* a, const char16_t* b)
{
    if (a == b)
        return 0;
    if (!a)
        return 1;
    if (!b)
        return -1;
    while (*a && *a == *b) {
        if (IsDigit(*a)) {
            if (int result = CompareDigitRuns(a, b))
                return result;
        } else {
            ++a;
            ++b;
        }
    }
    if (IsDigit(*a))
        return CompareDigitRuns(a, b);
    if (IsDigit(*b))
        return 1;
    const uint16_t ua = *a;
    const uint16_t ub = *b;
    return ua < ub ? -1 : (ua > ub ? 1 : 0);
}

namespace {

// An order-keeping code of a count at `out`: one byte below 0xF0, else 0xF0 and four bytes.
// Returns: past the code.
char* PutCount(char* out, size_t count)
{
    if (count < 0xF0) {
        *out++ = char(uint8_t(count));
        return out;
    }
    const uint32_t value = uint32_t(std::min<size_t>(count, UINT32_MAX));
    *out++ = char(0xF0);
    for (int shift = 24; shift >= 0; shift -= 8)
        *out++ = char(uint8_t(value >> shift));
    return out;
}

// The same code reversed (a larger count first): one byte above 0x10, else 0x10 and four bytes.
char* PutCountReversed(char* out, size_t count)
{
    if (count < 0xEF) {
        *out++ = char(uint8_t(0xFF - count));
        return out;
    }
    const uint32_t value = UINT32_MAX - uint32_t(std::min<size_t>(count, UINT32_MAX));
    *out++ = char(0x10);
    for (int shift = 24; shift >= 0; shift -= 8)
        *out++ = char(uint8_t(value >> shift));
    return out;
}

}  // namespace

bool NaturalSortKey(const char16_t* text, std::string* key)
{
    key->clear();
    if (!text)
        return false;
    // At most three bytes a unit, a digit run's counts ten bytes more, and the end.
    const size_t units = std::char_traits<char16_t>::length(text);
    const size_t bound = 3 * units + 10 * ((units + 1) / 2) + 1;
    // Written into a buffer of its own (most texts fit on the stack), then copied out: a string
    // made that long first would be filled with zeros.
    char local[1024];
    std::string large;
    if (bound > sizeof local)
        large.resize(bound);
    char* const start = bound > sizeof local ? large.data() : local;
    char* out = start;
    // The text as a row of parts that CompareNatural compares one by one: a run of digits (first
    // byte 0x01), a unit of any other kind (first byte 0x04 or above), and last the end (0x02),
    // which sorts after a digit and before any other unit. Each part's bytes tell where it ends, so
    // that comparing the keys byte by byte compares the parts in turn.
    for (const char16_t* p = text; *p;) {
        const char16_t unit = *p;
        if (unit >= u'0' && unit <= u'9') {
            // By the count of digits without leading zeros, then the digits, then more leading
            // zeros first.
            const char16_t* run = p;
            while (*p >= u'0' && *p <= u'9')
                ++p;
            const char16_t* significant = run;
            while (significant < p && *significant == u'0')
                ++significant;
            *out++ = char(0x01);
            out = PutCount(out, size_t(p - significant));
            for (const char16_t* d = significant; d < p; ++d)
                *out++ = char(*d - u'0');
            out = PutCountReversed(out, size_t(significant - run));
            continue;
        }
        // Digits of other scripts compare by their value with any digit: their order is left to
        // the comparison.
        if (unit > 0x7F && WStrIsDigit(unit)) {
            key->clear();
            return false;
        }
        if (unit < 0x7D) {
            *out++ = char(unit + 3);
        } else if (unit < 0x4000) {
            *out++ = char(0x80 + (unit >> 8));
            *out++ = char(unit & 0xFF);
        } else {
            *out++ = char(0xC0);
            *out++ = char(unit >> 8);
            *out++ = char(unit & 0xFF);
        }
        ++p;
    }
    *out++ = char(0x02);
    key->assign(start, size_t(out - start));
    return true;
}

bool IsBlankText(const char16_t* text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != 9 && *text != 10 && *text != 13 && *text != 32)
            return false;
    return true;
}

int CompareTextWithBlanks(const char16_t* a, const char16_t* b)
{
    const bool blankA = IsBlankText(a);
    const bool blankB = IsBlankText(b);
    if (blankA || blankB)
        return blankA == blankB ? 0 : (blankA ? 1 : -1);
    return CompareNatural(a, b);
}

namespace {

enum class Key : uint8_t {
    kNone,
    kSong,
    kFileName,
    kArtist,
    kAlbum,
    kGenre,
    kBpmText,
    kBpm,
    kLength,
    kSize,
    kBitrate,
    kSampleRate,
    kComment,
    kTrack,
    kLocation,
    kGrouping,
    kRemixer,
    kLabel,
    kComposer,
    kYear,
    kAdded,
    kDisc,
    kField4,
    kKeyText,
    kPosition,
    kLabelColour,
    kStatus,
};

constexpr int kPositionField = 34;  // "#", the place in a list
constexpr int kMaxKeys = 6;         // the identity key ends every chain and is not stored

using K = Key;
constexpr Key kChains[kLegacyColumnCount][kMaxKeys] = {
    {K::kFileName, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},     // 0 filename
    {K::kSong, K::kArtist, K::kAlbum, K::kDisc, K::kTrack},                   // 1 song
    {K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},                   // 2 artist
    {K::kAlbum, K::kDisc, K::kTrack, K::kArtist, K::kSong},                   // 3 album
    {K::kGenre, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},        // 4 genre
    {K::kBpm, K::kArtist, K::kAlbum, K::kSong, K::kDisc, K::kTrack},          // 5 bpm
    {K::kBpmText, K::kArtist, K::kAlbum, K::kSong, K::kDisc, K::kTrack},      // 6
    {K::kLength, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},       // 7 length
    {K::kSize, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},         // 8 size
    {K::kBitrate, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},      // 9 bitrate
    {K::kSampleRate, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},   // 10 sampling
    {K::kComment, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},      // 11 comment
    {K::kLocation, K::kFileName},                                             // 12 location
    {K::kTrack},                                                              // 13 track
    {K::kPosition, K::kSong, K::kArtist, K::kAlbum, K::kDisc},                // 14 #
    {K::kLabelColour, K::kSong, K::kArtist, K::kAlbum, K::kDisc, K::kTrack},  // 15 label color
    {K::kStatus, K::kSong, K::kArtist, K::kAlbum, K::kDisc, K::kTrack},       // 16 status
    {K::kGrouping, K::kSong, K::kArtist, K::kAlbum, K::kDisc, K::kTrack},     // 17 grouping
    {K::kRemixer, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},      // 18 remixer
    {K::kLabel, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},        // 19 label
    {K::kComposer, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},     // 20 composer
    {K::kYear, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},         // 21 year
    {K::kAdded, K::kSong, K::kArtist, K::kAlbum, K::kDisc, K::kTrack},        // 22 added
    {K::kDisc, K::kArtist, K::kAlbum, K::kTrack, K::kSong},                   // 23
    {K::kField4, K::kArtist, K::kAlbum, K::kTrack, K::kSong},                 // 24 video track
    {K::kKeyText, K::kArtist, K::kAlbum, K::kDisc, K::kTrack, K::kSong},      // 25 key
};

bool IsTextKey(Key key)
{
    switch (key) {
    case K::kBpm:
    case K::kTrack:
    case K::kAdded:
    case K::kDisc:
    case K::kKeyText:
    case K::kPosition:
    case K::kLabelColour:
    case K::kStatus:
    case K::kNone:
        return false;
    default:
        return true;
    }
}

// The status flags in the order they decide; the video path is the one flag whose holder sorts first.
enum StatusKeyBit : uint32_t {
    kKeyMissing = 1u << 6,
    kKeyNoVideoPath = 1u << 5,
    kKeyFromiTunes = 1u << 4,
    kKeyCorrupt = 1u << 3,
    kKeyReadOnly = 1u << 2,
    kKeyVideo = 1u << 1,
    kKeyVideoTrack = 1u << 0,
};

union KeyValue {
    const char16_t* text;
    int64_t number;
};

struct SortItem {
    CEntry* entry;
    KeyValue keys[kMaxKeys];
};

CSongInfo* SongOf(CEntry* entry)
{
    if (!entry)
        return nullptr;
    if (CEntry* shared = entry->GetSharedEntry())
        return dynamic_cast<CSongInfo*>(shared);
    return dynamic_cast<CSongInfo*>(entry);
}

KeyValue ReadKey(Key key, CEntry* entry, CSongInfo* song)
{
    KeyValue value;
    value.number = 0;
    if (key == K::kPosition) {
        // -1 (missing) sorts after every stored number.
        const void* raw = entry ? entry->GetRaw(kPositionField) : nullptr;
        const int32_t position = raw ? *static_cast<const int32_t*>(raw) : -1;
        value.number = position == -1 ? INT64_MAX : int64_t(position);
        return value;
    }
    if (!song) {
        if (!IsTextKey(key))
            value.number = 0;
        else
            value.text = nullptr;
        return value;
    }
    switch (key) {
    case K::kSong:
        value.text = song->GetSearchText(kFieldTitle);
        break;
    case K::kFileName:
        value.text = song->GetLowerCaseFileName();
        break;
    case K::kArtist:
        value.text = song->GetSearchText(kFieldArtist);
        break;
    case K::kAlbum:
        value.text = song->GetSearchText(kFieldAlbum);
        break;
    case K::kGenre:
        value.text = song->GetSearchText(kFieldGenre);
        break;
    case K::kBpmText:
        value.text = song->GetText(kFieldBPMRounded);
        break;
    case K::kBpm:
        value.number = int64_t(song->GetBPM() + 0.5);
        break;
    case K::kLength:
        value.text = song->GetText(kFieldLengthText);
        break;
    case K::kSize:
        value.text = song->GetText(kFieldSizeText);
        break;
    case K::kBitrate:
        value.text = song->GetText(kFieldBitrateText);
        break;
    case K::kSampleRate:
        value.text = song->GetText(kFieldSampleRateText);
        break;
    case K::kComment:
        value.text = song->GetSearchText(kFieldComment);
        break;
    case K::kTrack: {
        const int64_t track = song->GetTrackNumber();
        value.number = track == 0 ? INT64_MAX : track;
        break;
    }
    case K::kLocation:
        value.text = song->GetLowerCaseLocation();
        break;
    case K::kGrouping:
        value.text = song->GetSearchText(kFieldGrouping);
        break;
    case K::kRemixer:
        value.text = song->GetSearchText(kFieldRemixer);
        break;
    case K::kLabel:
        value.text = song->GetSearchText(kFieldLabel);
        break;
    case K::kComposer:
        value.text = song->GetSearchText(kFieldComposer);
        break;
    case K::kYear:
        value.text = song->GetText(kFieldYear);
        break;
    case K::kAdded: {
        // Newest first, missing last: the negated date, with missing above every date.
        const int64_t added = song->GetDateAdded();
        value.number = added == 0 ? INT64_MAX : -added;
        break;
    }
    case K::kDisc:
        value.number = song->GetDiscNumber();
        break;
    case K::kField4:
        value.text = song->GetText(kFieldFileName);
        break;
    case K::kKeyText:
        value.text = song->GetText(kFieldKey);
        break;
    case K::kLabelColour:
        value.number = int64_t(song->GetLabelColor());
        break;
    case K::kStatus: {
        uint32_t bits = 0;
        if (song->IsMissing())
            bits |= kKeyMissing;
        if (!song->HasVideoTrackPath())
            bits |= kKeyNoVideoPath;
        if (song->IsFromiTunes())
            bits |= kKeyFromiTunes;
        if (song->IsCorrupt())
            bits |= kKeyCorrupt;
        if (song->IsReadOnly())
            bits |= kKeyReadOnly;
        if (song->IsVideo())
            bits |= kKeyVideo;
        if (song->HasVideoTrack())
            bits |= kKeyVideoTrack;
        value.number = bits;
        break;
    }
    default:
        break;
    }
    return value;
}

int CompareKey(Key key, const KeyValue& a, const KeyValue& b)
{
    // Blank texts were read as null (FillItem), which CompareNatural puts after every text: the
    // blank rule without testing blanks in every comparison.
    if (IsTextKey(key) || key == K::kKeyText)
        return CompareNatural(a.text, b.text);
    return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
}

void FillItem(SortItem& item, CEntry* entry, const Key* chain)
{
    item.entry = entry;
    CSongInfo* song = SongOf(entry);
    for (int k = 0; k < kMaxKeys; ++k) {
        item.keys[k] = chain[k] == K::kNone ? KeyValue{nullptr} : ReadKey(chain[k], entry, song);
        if (IsTextKey(chain[k]) && IsBlankText(item.keys[k].text))
            item.keys[k].text = nullptr;
    }
}

int CompareItems(const SortItem& a, const SortItem& b, const Key* chain, bool descending)
{
    int result = 0;
    for (int k = 0; k < kMaxKeys && result == 0 && chain[k] != K::kNone; ++k)
        result = CompareKey(chain[k], a.keys[k], b.keys[k]);
    if (result == 0) {
        const auto pa = reinterpret_cast<uintptr_t>(a.entry);
        const auto pb = reinterpret_cast<uintptr_t>(b.entry);
        result = pa < pb ? -1 : (pa > pb ? 1 : 0);
    }
    return descending ? -result : result;
}

}  // namespace

void SortSongEntries(CEntry** entries, int count, int legacyColumn, bool descending)
{
    if (!entries || count <= 0 || legacyColumn < 0 || legacyColumn >= kLegacyColumnCount)
        return;
    const Key* chain = kChains[legacyColumn];
    // The keys are read once per entry, so the sort itself compares cached pointers and numbers only.
    std::vector<SortItem> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        FillItem(items[size_t(i)], entries[i], chain);
    std::sort(items.begin(), items.end(), [chain, descending](const SortItem& a, const SortItem& b) {
        return CompareItems(a, b, chain, descending) < 0;
    });
    for (int i = 0; i < count; ++i)
        entries[i] = items[size_t(i)].entry;
}

int CompareSongEntries(CEntry* a, CEntry* b, int legacyColumn, bool descending)
{
    if (legacyColumn < 0 || legacyColumn >= kLegacyColumnCount)
        return 0;
    const Key* chain = kChains[legacyColumn];
    SortItem itemA, itemB;
    FillItem(itemA, a, chain);
    FillItem(itemB, b, chain);
    return CompareItems(itemA, itemB, chain, descending);
}
