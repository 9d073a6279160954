#pragma once
// ID3 genres: the ID3v1 genre list with its Winamp extensions (148 names), and CID3V2GenreFormatter,
// which turns the raw text of a TCON frame into the genre the library shows. A raw text may hold a
// numeric reference "(n)" into the list, the bare number, or a text in which a literal "(" is doubled.
// The formatter keeps the raw bytes so that a rewrite can put them back unchanged when the user did
// not change the genre.
// Thread: one thread at a time per formatter; the list is constant.

#include <cstdint>

class CID3TagFile;
class CSongInfo;

constexpr int kID3GenreCount = 148;

class CID3V2GenreFormatter {
public:
    CID3V2GenreFormatter(CID3TagFile* owner, int version);
    virtual ~CID3V2GenreFormatter();
    CID3V2GenreFormatter(const CID3V2GenreFormatter&) = delete;
    CID3V2GenreFormatter& operator=(const CID3V2GenreFormatter&) = delete;

    // Keeps a copy of the raw value bytes, always ending with a zero byte. Nothing happens for null
    // bytes or a length below 1.
    void SetRawText(const uint8_t* bytes, int length);
    const uint8_t* GetRawText() const { return m_raw; }
    uint32_t GetRawLength() const { return m_rawLength; }
    // The length of the value as given, without the zero byte the copy may have gained.
    int GetValueLength() const { return m_valueLength; }
    int GetVersion() const { return m_version; }

    // The genre the raw text shows, read in `encoding` (the frame's encoding byte). Returns: a new
    // text (delete[]), or null without an owner, a raw text or a version.
    char16_t* GetText(int encoding) const;
    // One genre value: escapes removed, a reference "(n)" named. Returns: a new text (delete[]) or null.
    char16_t* FormatValue(const uint8_t* raw, int length, int encoding) const;
    // Returns: true when the song's genre differs (ignoring case) from what the raw text shows, or
    // exactly one of them is missing.
    bool IsChanged(CSongInfo* song, int version, int encoding) const;

    // Returns: a copy of `text` with every "(" doubled (delete[]); null for null.
    static char16_t* Escape(const char16_t* text);
    // Returns: a new copy of list entry `index`, or null outside 0..147.
    static char16_t* GetGenreName(int index);

private:
    uint8_t* m_raw = nullptr;
    uint32_t m_rawLength = 0;
    int m_valueLength = 0;  // the bytes given, without the zero byte added
    CID3TagFile* m_owner;
    int m_version;
};
