/*
 * Turns the raw bytes of a genre frame, or an ID3v1 genre reference, into the text shown for the
 * genre. The formatter keeps a copy of the bytes; GetText decodes them, splitting ID3v2.4 values,
 * and passes each value through FormatValue, which undoes doubled brackets or looks a number up in
 * the fixed name list. IsChanged compares that result with the song's genre. Texts are returned as
 * new arrays that the caller frees with delete[]. SetRawText has to come before GetText, which
 * otherwise gives null.
 */
#include "metadata/id3_genre.h"

#include "foundation/wstr.h"
#include "metadata/entry_fields.h"
#include "metadata/id3_tag_file.h"
#include "metadata/song_info.h"

#include <cstring>
#include <string>

namespace {

// The ID3v1 genre list (0 to 79) and its Winamp extensions (80 to 147), in the forms the tags of
// other programs use; entry 141 carries a trailing blank as in the list tags were written with.
const char* const kGenreNames[kID3GenreCount] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Afro-Punk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock ",
    "Merengue",
    "Salsa",
    "Trash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

bool IsDigitUnit(char16_t c) { return c >= u'0' && c <= u'9'; }

// "123", or "(123)" followed by anything: the number's text starts at *number.
bool IsReference(const char16_t* text, const char16_t** number)
{
    // An empty text has to be refused here, because the digit loop below would find no wrong
    // character in it and accept it as a bare number.
    if (!text || !text[0])
        return false;
    const char16_t* p = text;
    if (p[0] != u'(') {
        // A bare number must be digits to the very end: "17" is a reference, "80s" is ordinary
        // text.
        for (; *p; ++p)
            if (!IsDigitUnit(*p))
                return false;
        *number = text;
        return true;
    }
    ++p;
    const char16_t* first = p;
    while (IsDigitUnit(*p))
        ++p;
    // At least one digit and a closing bracket are required, so "()" and "(12" stay ordinary text.
    // What follows the bracket is not looked at: "(17)Live" counts as a reference to 17.
    if (p == first || *p != u')')
        return false;
    *number = first;
    return true;
}

}  // namespace

CID3V2GenreFormatter::CID3V2GenreFormatter(CID3TagFile* owner, int version) : m_owner(owner), m_version(version) {}

CID3V2GenreFormatter::~CID3V2GenreFormatter() { delete[] m_raw; }

void CID3V2GenreFormatter::SetRawText(const uint8_t* bytes, int length)
{
    // Tested before the old copy is freed, so an ignored call leaves the earlier value in place.
    if (!bytes || length <= 0)
        return;
    delete[] m_raw;
    // One byte is added only when the value does not already end with zero: "17" of 2 bytes is
    // stored as 3, and the zeroed allocation supplies the terminator.
    int size = length + (bytes[length - 1] != 0 ? 1 : 0);
    m_raw = new uint8_t[size_t(size)]();
    memcpy(m_raw, bytes, size_t(length));
    m_rawLength = uint32_t(size);
    m_valueLength = length;
}

char16_t* CID3V2GenreFormatter::GetText(int encoding) const
{
    if (!m_owner || !m_raw || m_rawLength == 0 || m_version == 0)
        return nullptr;
    // A UTF-16 value of an odd byte count is read without its last byte.
    int length = (encoding == CID3TagFile::kUTF16 || encoding == CID3TagFile::kUTF16BE) ? (m_valueLength & ~1)
                                                                                        : int(m_rawLength);
    // Before ID3v2.4 the bytes are one value; ConvertText stops at its first terminator.
    if (m_version < 0x0400)
        return FormatValue(m_raw, length, encoding);
    // ID3v2.4 keeps several genres apart with terminators: each is read, and they are joined with ", ".
    std::u16string joined;
    const bool wide = encoding == CID3TagFile::kUTF16 || encoding == CID3TagFile::kUTF16BE;
    const int unit = wide ? 2 : 1;
    // The bytes of "Rock", a zero, then "Pop" give the ranges 0 to 4 and 5 to 8, and so "Rock,
    // Pop".
    for (int from = 0; from < length;) {
        int end = from;
        // A UTF-16 terminator is two zero bytes on a unit boundary, since the high byte of a Latin
        // letter is zero too. The length test comes first and keeps the second byte of the pair
        // inside the copy.
        while (end + unit <= length && (m_raw[end] || (wide && m_raw[end + 1])))
            end += unit;
        // Two terminators in a row, or one at the end, make an empty value, which must not add a
        // separator.
        if (end > from) {
            char16_t* value = FormatValue(m_raw + from, end - from, encoding);
            if (value && value[0]) {
                if (!joined.empty())
                    joined += u", ";
                joined += value;
            }
            delete[] value;
        }
        from = end + unit;
    }
    return WStrDup(joined.c_str());
}

// Escapes are undone before any lookup, because a doubled bracket marks the text as literal:
// "((17)" gives "(17)", while "(17)" gives "Rock". Of the two working texts one is freed on every
// path and the other is returned or replaced by the list name.
char16_t* CID3V2GenreFormatter::FormatValue(const uint8_t* raw, int length, int encoding) const
{
    char16_t* converted = CID3TagFile::ConvertText(raw, length, encoding);
    char16_t* stripped = CID3TagFile::StripGenreEscapes(converted);
    if (WStrCmp(stripped, converted) != 0) {
        delete[] converted;
        return stripped;
    }
    delete[] stripped;
    const char16_t* number = nullptr;
    if (IsReference(converted, &number)) {
        // A number outside the list, such as "200", has no name, so the text is returned as it was
        // stored.
        if (char16_t* name = GetGenreName(WStrToInt(number))) {
            delete[] converted;
            return name;
        }
    }
    return converted;
}

// Here `version` only decides whether to compare at all; the raw text is read by the version given
// to the constructor. Both temporary texts belong to this method and are freed after the
// comparison.
bool CID3V2GenreFormatter::IsChanged(CSongInfo* song, int version, int encoding) const
{
    if (!song || version < 0x0200)
        return false;
    char16_t* text = GetText(encoding);
    char16_t* genre = song->CopyFieldText(kFieldGenre);
    bool changed;
    if (!genre || !text)
        changed = (genre == nullptr) != (text == nullptr);
    else
        changed = WStrICmp(genre, text) != 0;
    delete[] genre;
    delete[] text;
    return changed;
}

// The reverse of StripGenreEscapes. Brackets are counted first to size the result exactly: "Pop
// (live)" has 10 characters and one "(", so 12 units are allocated with the terminator.
char16_t* CID3V2GenreFormatter::Escape(const char16_t* text)
{
    if (!text)
        return nullptr;
    int length = WStrLen(text);
    int brackets = 0;
    for (int i = 0; i < length; ++i)
        brackets += text[i] == u'(';
    char16_t* out = new char16_t[size_t(length + brackets + 1)];
    char16_t* p = out;
    for (int i = 0; i < length; ++i) {
        *p++ = text[i];
        if (text[i] == u'(')
            *p++ = u'(';
    }
    *p = 0;
    return out;
}

char16_t* CID3V2GenreFormatter::GetGenreName(int index)
{
    // As unsigned numbers, negative indexes become very large, so one comparison rejects both ends
    // of the range.
    if (unsigned(index) >= unsigned(kID3GenreCount))
        return nullptr;
    return UTF8ToWStr(kGenreNames[index]);
}

// Each pair "((" becomes one "(", going left to right, so "(((" becomes "((". The result is never
// longer than the input, which is why a buffer of the input's length is enough.
char16_t* CID3TagFile::StripGenreEscapes(const char16_t* text)
{
    int length = WStrLen(text);
    char16_t* out = new char16_t[size_t(length + 1)];
    char16_t* p = out;
    for (int i = 0; i < length; ++i) {
        *p++ = text[i];
        if (text[i] == u'(' && i + 1 < length && text[i + 1] == u'(')
            ++i;
    }
    *p = 0;
    return out;
}

// "(17)" gives "Rock" and a text without a leading bracket comes back as it is. With an unknown
// number the text after the bracket is used: "(200)Foo" gives "Foo", "(200)" alone gives null.
char16_t* CID3TagFile::GenreFromReference(const char* text)
{
    if (!text)
        return nullptr;
    int length = int(strlen(text));
    char16_t* wide = ConvertText(reinterpret_cast<const uint8_t*>(text), length, kLatin1);
    if (wide[0] != u'(')
        return wide;
    const char16_t* p = wide + 1;
    if (IsDigitUnit(*p)) {
        if (char16_t* name = CID3V2GenreFormatter::GetGenreName(WStrToInt(p))) {
            delete[] wide;
            return name;
        }
    }
    const char16_t* close = wide;
    while (*close && *close != u')')
        ++close;
    // Null when the bracket is never closed or nothing follows it. The copy must be made before
    // `wide`, which it is taken from, is freed.
    char16_t* result = (*close && close[1]) ? WStrDup(close + 1) : nullptr;
    delete[] wide;
    return result;
}
