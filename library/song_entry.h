#pragma once
// CSongEntry: one place of a song in a list. Lists hold entries, not songs, so that one song can
// stand in many lists (and twice in one): the entry refers to the shared CSongInfo and keeps what
// belongs to its place: the position shown in the "#" column (field 34), a key that identifies it
// among all live entries, whether it is inherited from a sub-list, and how many sources hold it.
// Every other field is read from the song and written to the song, so an edit shows in every list.
//
// CSongEntrySelection: a set of entries by key.
//
// Thread: an entry is changed by the list that holds it, under that list's lock; field reads and
// writes go to the song, which locks itself.

#include "metadata/entry.h"

#include <cstdint>
#include <unordered_map>
#include <string>

class CSongInfo;

constexpr int kFieldEntryPosition = 34;

class CSongEntry : public CEntry {
public:
    CSongEntry();
    ~CSongEntry() override;

    // Fields 1 and 34 are the entry's own; every other field goes to the song when there is one.
    const char16_t* GetText(int id) override;
    // The song's fields are copied as the song copies them (kept from its setters on other threads).
    bool CopyText(int id, std::u16string* out) override;
    const void* GetRaw(int id) override;
    void SetText(int id, const char16_t* text, bool notify) override;
    void SetData(int id, const void* value, bool notify) override;
    const char16_t* GetSearchText(int id) override;
    // The width of the text GetText answers: the song's (measured once per text) for its fields.
    int GetTextWidth(int id) override;
    // The song (so CEntry users reach the shared record).
    CEntry* GetSharedEntry() override;
    // The song for its fields, this entry for field 1, null for the position (kept outside the store).
    CEntry* GetFieldRecord(int id) override;

    CSongInfo* GetSong() const { return m_song; }
    // Takes a reference on the new song, releases the old one.
    void SetSong(CSongInfo* song);

    // The decimal key ("0" for zero, no sign, no leading zeros).
    static const char16_t* GetKey(const CSongEntry* entry) { return entry ? entry->m_key : nullptr; }
    const char16_t* GetKey() const { return m_key; }
    // A copy of `key` (at most 20 units are kept) replaces the entry's own.
    void SetKey(const char16_t* key);

    void SetPosition(int32_t position);
    // 0 when unset.
    int32_t GetPosition() const { return m_hasPosition ? m_position : 0; }
    bool HasPosition() const { return m_hasPosition; }
    const char16_t* GetPositionText() { return GetText(kFieldEntryPosition); }

    // The list's flag on the entry: set when the song is there only because a descendant list holds it.
    void SetListFlag(bool inherited) { m_inherited = inherited; }
    bool GetListFlag() const { return m_inherited; }
    // How many sources hold the entry (its list and the descendants that hold its song).
    int GetSourceCount() const { return m_count; }
    void SetSourceCount(int count) { m_count = count; }

    const char16_t* GetSongFieldValue(int id);
    // The integer value of a field (0 when absent or a text): 32-bit numbers, dates, times and
    // durations as stored, flags 0 or 1, percentages and decimals truncated. GetInt follows the rule of
    // GetText (the song's for its fields); GetSongInt always asks the song (0 without one).
    int GetInt(int id);
    int GetSongInt(int id);
    // Drops the cached formatted value and width of a field (the song's for its fields), so they are
    // made again from the stored value.
    void InvalidateInt(int id);
    // Stores a field's text without notice, by the rule of SetText.
    void SetStoredText(int id, const char16_t* text) { SetText(id, text, false); }

private:
    CSongInfo* m_song = nullptr;
    int32_t m_position = 0;
    int32_t m_count = 1;
    bool m_hasPosition = false;
    bool m_inherited = false;
    char16_t m_key[21];
    char16_t m_positionText[12];
};

// The texts the track table shows per column: the song's text of one field (null without one).
using SongEntryTextFunction = const char16_t* (*)(CSongEntry* entry);
const char16_t* GetTitleText(CSongEntry* entry);
const char16_t* GetFileNameText(CSongEntry* entry);
const char16_t* GetArtistText(CSongEntry* entry);
const char16_t* GetAlbumText(CSongEntry* entry);
const char16_t* GetLengthText(CSongEntry* entry);
const char16_t* GetBpmText(CSongEntry* entry);
const char16_t* GetGenreText(CSongEntry* entry);
const char16_t* GetBitrateText(CSongEntry* entry);
const char16_t* GetSizeText(CSongEntry* entry);
const char16_t* GetSampleRateText(CSongEntry* entry);
const char16_t* GetCommentText(CSongEntry* entry);
const char16_t* GetLocationText(CSongEntry* entry);
const char16_t* GetPositionColumnText(CSongEntry* entry);
const char16_t* GetTrackText(CSongEntry* entry);
const char16_t* GetGroupingText(CSongEntry* entry);
const char16_t* GetRemixerText(CSongEntry* entry);
const char16_t* GetLabelText(CSongEntry* entry);
const char16_t* GetComposerText(CSongEntry* entry);
const char16_t* GetYearText(CSongEntry* entry);
const char16_t* GetAddedText(CSongEntry* entry);
const char16_t* GetField37Text(CSongEntry* entry);
const char16_t* GetKeyText(CSongEntry* entry);

// A set of entries keyed by their keys. Never deletes or references the entries it holds.
// Thread: its owner's.
class CSongEntrySelection {
public:
    void Clear() { m_items.clear(); }
    int GetCount() const { return int(m_items.size()); }
    // True when the item under the entry's key is this very entry.
    bool IsSelected(const CSongEntry* entry) const;
    // Refused (false) for a null entry or a key already present.
    bool Select(CSongEntry* entry);
    // Removes the key's item when the key is present, else adds the entry.
    void Toggle(CSongEntry* entry);
    // The entry stored under `key`, or null.
    CSongEntry* Find(const char16_t* key) const;

private:
    std::unordered_map<std::u16string, CSongEntry*> m_items;
};
