/*
 * Lets a place in a list answer field requests as if it were the song itself. Reads of fields
 * other than 1 and 34 pass to the shared song while one is set and to the base entry's own store
 * otherwise. The position lives in plain members and becomes text on request, so the text and raw
 * accessors test for it first. The song is held by one reference, from SetSong until it is
 * replaced or the entry ends. The selection maps a copy of each key to an entry pointer it does
 * not own, so it notices neither a later key change nor the entry's end.
 */
#include "library/song_entry.h"

#include "metadata/entry_fields.h"
#include "metadata/song_info.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cstdio>

namespace {

// Keys are made from a serial number; 64 bits never wrap, so a key is unique among live entries.
std::atomic<uint64_t> g_nextKey{0};

bool IsOwnField(int id) { return id == kFieldEntryId || id == kFieldEntryPosition; }

// `capacity` counts units including the terminator and must be at least 1. Digits that do not fit
// are dropped from the end.
void WriteDecimal(char16_t* out, int capacity, uint64_t value)
{
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    int i = 0;
    for (; i < n && i < capacity - 1; ++i)
        out[i] = char16_t(digits[i]);
    out[i] = 0;
}

}  // namespace

CSongEntry::CSongEntry()
{
    // 21 units hold the largest 64-bit number, 20 digits, and the terminator. fetch_add returns
    // the value before the addition, so entries built on different threads get different numbers
    // and the first key is "0".
    WriteDecimal(m_key, 21, g_nextKey.fetch_add(1));
    m_positionText[0] = 0;
}

CSongEntry::~CSongEntry()
{
    if (m_song)
        m_song->Release();
}

void CSongEntry::SetSong(CSongInfo* song)
{
    // The new reference is taken before the old one is released, so setting the song already held
    // cannot drop its last reference in between.
    if (song)
        song->AddRef();
    CSongInfo* old = m_song;
    m_song = song;
    if (old)
        old->Release();
}

// A null key leaves the entry with an empty key. Uniqueness is not checked here, and a selection
// that already holds the entry keeps it under the former key.
void CSongEntry::SetKey(const char16_t* key)
{
    int i = 0;
    for (; key && key[i] && i < 20; ++i)
        m_key[i] = key[i];
    m_key[i] = 0;
}

void CSongEntry::SetPosition(int32_t position)
{
    m_position = position;
    m_hasPosition = true;
    // The width measured for the old number no longer fits the new one; the text itself needs no
    // such step, since GetText formats it anew.
    InvalidateTextWidth(kFieldEntryPosition);
}

int CSongEntry::GetTextWidth(int id)
{
    // The song's text is measured (and its width kept) by the song, which forgets the width whenever
    // the text changes, whoever changes it.
    if (!IsOwnField(id) && m_song)
        return m_song->GetTextWidth(id);
    return CEntry::GetTextWidth(id);
}

const char16_t* CSongEntry::GetText(int id)
{
    if (id == kFieldEntryPosition) {
        if (!m_hasPosition)
            return nullptr;
        // The buffer belongs to the entry, so the next call for the position overwrites the text
        // returned here.
        WriteDecimal(m_positionText, 12, uint64_t(uint32_t(m_position)));
        if (m_position < 0) {
            char16_t text[12];
            text[0] = u'-';
            // The value is widened to 64 bits before negation because -2147483648 has no positive
            // 32-bit counterpart. That value needs 11 characters with its sign, which with the
            // terminator fills the 12 units exactly.
            WriteDecimal(text + 1, 11, uint64_t(-int64_t(m_position)));
            for (int i = 0; i < 12; ++i)
                m_positionText[i] = text[i];
        }
        return m_positionText;
    }
    if (!IsOwnField(id) && m_song)
        return m_song->GetText(id);
    return CEntry::GetText(id);
}

bool CSongEntry::CopyText(int id, std::u16string* out)
{
    if (!IsOwnField(id) && m_song)
        return m_song->CopyText(id, out);
    return CEntry::CopyText(id, out);
}

const void* CSongEntry::GetRaw(int id)
{
    if (id == kFieldEntryPosition)
        return m_hasPosition ? &m_position : nullptr;
    if (!IsOwnField(id) && m_song)
        return m_song->GetRaw(id);
    return CEntry::GetRaw(id);
}

void CSongEntry::SetText(int id, const char16_t* text, bool notify)
{
    if (id == kFieldEntryPosition) {
        int32_t value = 0;
        bool negative = false;
        const char16_t* p = text;
        if (p && *p == u'-') {
            negative = true;
            ++p;
        }
        // Reading stops at the first unit that is not a digit: "-12a" gives -12, and an empty text
        // sets position 0. Only a null text makes the position unset.
        for (; p && *p >= u'0' && *p <= u'9'; ++p)
            value = int32_t(int64_t(value) * 10 % 0x100000000LL + (*p - u'0'));
        if (text)
            SetPosition(negative ? -value : value);
        else
            m_hasPosition = false;
        return;
    }
    if (!IsOwnField(id) && m_song)
        m_song->SetText(id, text, notify);
    CEntry::SetText(id, text, notify);
}

void CSongEntry::SetData(int id, const void* value, bool notify)
{
    if (id == kFieldEntryPosition) {
        // `value` must point to a whole int32_t; null makes the position unset.
        if (value)
            SetPosition(*static_cast<const int32_t*>(value));
        else
            m_hasPosition = false;
        return;
    }
    if (!IsOwnField(id) && m_song)
        m_song->SetData(id, value, notify);
    CEntry::SetData(id, value, notify);
}

const char16_t* CSongEntry::GetSearchText(int id)
{
    if (!IsOwnField(id) && m_song)
        return m_song->GetSearchText(id);
    return CEntry::GetSearchText(id);
}

CEntry* CSongEntry::GetSharedEntry() { return m_song; }

CEntry* CSongEntry::GetFieldRecord(int id)
{
    if (id == kFieldEntryPosition)
        return nullptr;
    // The song record keeps its fields itself: its address is answered without reading it, so
    // that a reader can fetch it ahead.
    if (!IsOwnField(id) && m_song)
        return m_song;
    return this;
}

const char16_t* CSongEntry::GetSongFieldValue(int id) { return m_song ? m_song->GetFieldValue(id) : nullptr; }

namespace {
// `raw` must point to a value of the field's stored type, since that type decides how many bytes
// are read.
int FieldInt(int id, const void* raw)
{
    if (!raw)
        return 0;
    switch (GetEntryFieldType(id)) {
    case kFieldInteger:
    case kFieldDate:
    case kFieldTime:
    case kFieldDuration: {
        int32_t value = 0;
        std::memcpy(&value, raw, sizeof value);
        return value;
    }
    case kFieldFlag:
        return *static_cast<const uint8_t*>(raw) != 0 ? 1 : 0;
    case kFieldPercent: {
        float value = 0;
        std::memcpy(&value, raw, sizeof value);
        // Converting a float outside the range of int is undefined, so NaN, infinities and
        // magnitudes from 2e9 up give 0. Others are cut toward zero: 99.7 gives 99 and -3.7 gives
        // -3.
        return std::isfinite(value) && std::fabs(value) < 2e9f ? int(value) : 0;
    }
    case kFieldDecimal: {
        double value = 0;
        std::memcpy(&value, raw, sizeof value);
        return std::isfinite(value) && std::fabs(value) < 2e9 ? int(value) : 0;
    }
    default:
        return 0;
    }
}
}  // namespace

int CSongEntry::GetInt(int id) { return FieldInt(id, GetRaw(id)); }

int CSongEntry::GetSongInt(int id) { return m_song ? FieldInt(id, m_song->GetRaw(id)) : 0; }

void CSongEntry::InvalidateInt(int id)
{
    // The same choice as in GetText, so the cache is dropped in the object that answers for the
    // field. For a song's field this affects every entry sharing the song.
    CEntry* owner = !IsOwnField(id) && m_song ? static_cast<CEntry*>(m_song) : this;
    owner->FreeTextCache(id);
    owner->InvalidateTextWidth(id);
}

namespace {
// Asks the song directly, so an entry without a song gives null here even where GetText would turn
// to the entry's own store.
const char16_t* SongText(CSongEntry* entry, int id)
{
    CSongInfo* song = entry ? entry->GetSong() : nullptr;
    return song ? song->GetText(id) : nullptr;
}
}  // namespace

const char16_t* GetTitleText(CSongEntry* e) { return SongText(e, kFieldTitle); }
const char16_t* GetFileNameText(CSongEntry* e) { return e && e->GetSong() ? e->GetSong()->GetFileName() : nullptr; }
const char16_t* GetArtistText(CSongEntry* e) { return SongText(e, kFieldArtist); }
const char16_t* GetAlbumText(CSongEntry* e) { return SongText(e, kFieldAlbum); }
const char16_t* GetLengthText(CSongEntry* e) { return SongText(e, kFieldLengthText); }
const char16_t* GetBpmText(CSongEntry* e) { return SongText(e, kFieldBPM); }
const char16_t* GetGenreText(CSongEntry* e) { return SongText(e, kFieldGenre); }
const char16_t* GetBitrateText(CSongEntry* e) { return SongText(e, kFieldBitrateText); }
const char16_t* GetSizeText(CSongEntry* e) { return SongText(e, kFieldSizeText); }
const char16_t* GetSampleRateText(CSongEntry* e) { return SongText(e, kFieldSampleRateText); }
const char16_t* GetCommentText(CSongEntry* e) { return SongText(e, kFieldComment); }
const char16_t* GetLocationText(CSongEntry* e) { return e && e->GetSong() ? e->GetSong()->GetLocation() : nullptr; }
// Unlike its neighbours this needs no song: the number comes from the entry, and is null while no
// position is set.
const char16_t* GetPositionColumnText(CSongEntry* e) { return e ? e->GetPositionText() : nullptr; }
const char16_t* GetTrackText(CSongEntry* e) { return SongText(e, kFieldTrackNumber); }
const char16_t* GetGroupingText(CSongEntry* e) { return SongText(e, kFieldGrouping); }
const char16_t* GetRemixerText(CSongEntry* e) { return SongText(e, kFieldRemixer); }
const char16_t* GetLabelText(CSongEntry* e) { return SongText(e, kFieldLabel); }
const char16_t* GetComposerText(CSongEntry* e) { return SongText(e, kFieldComposer); }
const char16_t* GetYearText(CSongEntry* e) { return SongText(e, kFieldYear); }
const char16_t* GetAddedText(CSongEntry* e) { return SongText(e, kFieldDateAdded); }
const char16_t* GetField37Text(CSongEntry* e) { return SongText(e, kFieldVideoFileName); }
const char16_t* GetKeyText(CSongEntry* e) { return SongText(e, kFieldKey); }

bool CSongEntrySelection::IsSelected(const CSongEntry* entry) const
{
    if (!entry)
        return false;
    auto it = m_items.find(entry->GetKey());
    // SetKey can give two entries the same key, so the pointer is compared as well; a different
    // entry under an equal key does not count as selected.
    return it != m_items.end() && it->second == entry;
}

bool CSongEntrySelection::Select(CSongEntry* entry)
{
    if (!entry)
        return false;
    // emplace leaves an item already under the key as it was, so the entry selected first stays.
    return m_items.emplace(entry->GetKey(), entry).second;
}

void CSongEntrySelection::Toggle(CSongEntry* entry)
{
    if (!entry)
        return;
    // Only the key is compared here, so toggling an entry whose key is held by another one removes
    // that other entry and adds nothing.
    auto it = m_items.find(entry->GetKey());
    if (it != m_items.end())
        m_items.erase(it);
    else
        m_items.emplace(entry->GetKey(), entry);
}

CSongEntry* CSongEntrySelection::Find(const char16_t* key) const
{
    if (!key)
        return nullptr;
    auto it = m_items.find(key);
    return it == m_items.end() ? nullptr : it->second;
}
