/*
 * Turns an iTunes property list into songs, playlists and library containers. Import and
 * ImportDocument each open a pull reader and pass it to Read, which clears the old state and lets
 * the nested Reader walk the XML once, filling m_tracks and m_playlists as dictionaries complete.
 * Playlists keep numeric track IDs that are looked up only later, so the two sections may come in
 * either order. MergeIntoLibrary swaps the parsed songs for the database's own records, then calls
 * BuildPlaylists, which makes the lists, nests them and reorders m_playlists. The three index maps
 * hold positions in m_tracks, so that vector is only appended to until Clear empties them
 * together.
 */
#include "library/itunes_importer.h"

#include "bus/app_message_ids.h"
#include "bus/message_object.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "formats/aiff_info.h"
#include "formats/mp3_info.h"
#include "formats/ogg_vorbis_info.h"
#include "formats/qt_info.h"
#include "formats/wave_info.h"
#include "foundation/file_utils.h"
#include "foundation/preferences.h"
#include "foundation/wide_string.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/song_list.h"
#include "metadata/entry_fields.h"
#include "metadata/song_info.h"
#include "platform/xml_pull_reader.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <variant>

namespace {

constexpr int kStatusMs = 3000;
// A plist of tracks and playlists is six elements deep; anything much deeper is not one.
constexpr int kMaxDepth = 32;

// Goes through a C string, so anything after an embedded NUL is dropped.
std::u16string Utf16(const std::string& utf8) { return std::u16string(CWideString(utf8.c_str()).GetString()); }

std::string Utf8(const std::u16string& text)
{
    // ToUTF8 hands over an array, which the unique_ptr frees; a null result becomes an empty
    // string.
    std::unique_ptr<char[]> utf8(CWideString(text.c_str()).ToUTF8());
    return utf8 ? std::string(utf8.get()) : std::string();
}

// The result is a new[] array that the caller must own or hand on; it is one longer than the text
// for the terminator.
char16_t* NewText(const std::u16string& text)
{
    auto* copy = new char16_t[text.size() + 1];
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = 0;
    return copy;
}

// Case matters here, which is why callers test spellings such as "FLAC" and "flac" separately.
bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    // The lengths are equal by now, so one index serves both strings. The casts are needed because
    // tolower is undefined for negative char values.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates.
bool ValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        int extra;
        uint32_t code;
        // The lead byte fixes the length and supplies the top bits of the code. 0x80 to 0xBF are
        // continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so all of these
        // fall through to the refusal.
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie inside the text: E2 82 alone
        // has size 2 and extra 2, and is refused.
        if (i + size_t(extra) >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Some bad forms show only once decoded: E0 80 80 gives 0, which is overlong, and ED A0 80
        // gives 0xD800, a surrogate. Two-byte forms need no test, as their lead starts at 0xC2.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// "2019-05-01T10:20:30Z" as seconds since 1970; false for another form.
bool ParseDate(const std::string& text, int64_t* seconds)
{
    std::tm parts{};
    int year, month, day, hour, minute, second;
    // The zone letter is the seventh conversion, so a date that ends after its seconds yields six
    // and is refused. `seconds` is left untouched on refusal.
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &zone) !=
            7 ||
        zone != 'Z')
        return false;
    // struct tm counts years from 1900 and months from 0, so 2019-05 is stored as 119 and 4.
    // timegm then reads the fields as UTC, which matches the required Z.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    *seconds = int64_t(timegm(&parts));
    return true;
}

bool ParseInteger(const std::string& text, int64_t* value)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars does not skip leading white space itself, so line breaks and indentation inside
    // the element are passed here.
    while (begin < end && (*begin == ' ' || *begin == '\n' || *begin == '\t' || *begin == '\r'))
        ++begin;
    auto result = std::from_chars(begin, end, *value);
    // Empty text, text without digits and values beyond 64 bits fail. Characters after the digits
    // are ignored, so "12 " gives 12.
    return result.ec == std::errc() && result.ptr > begin;
}

// One value of a plist dictionary: text (string, date, data), a number, a truth value, or a
// container that was passed over (only its presence counts).
struct Value {
    // Tells which other member counts: `integer` is meaningful only for kInteger, and TextOf
    // accepts `text` only for kText. kOther is treated as absent by both typed getters.
    enum Kind { kText, kInteger, kTrue, kFalse, kContainer, kOther } kind = kOther;
    std::string text;
    int64_t integer = 0;
};

// The next element start at this level, passing over text between elements. Returns: false at the
// end element of the enclosing container, or on an error (`failed` set).
bool NextElement(platform::XmlPullReader& reader, bool* failed)
{
    // Depends on each child having been consumed whole before the next call. Otherwise a child's
    // end element would be taken for the end of the container.
    for (;;) {
        switch (reader.Next()) {
        case platform::XmlPullReader::kStartElement:
            return true;
        case platform::XmlPullReader::kText:
            continue;
        case platform::XmlPullReader::kEndElement:
            return false;
        // Any other result means the reader stopped before the container's end element. Callers
        // must look at `failed`, because the return value is false for a normal end too.
        default:
            *failed = true;
            return false;
        }
    }
}

// Reads the value element just started. Containers are skipped unless `keep` is given.
bool ReadValue(platform::XmlPullReader& reader, Value* value)
{
    // Copied because the reads below move the reader past this element, while the name is still
    // needed to choose the kind.
    const std::string name = reader.Name();
    if (name == "true" || name == "false") {
        value->kind = name == "true" ? Value::kTrue : Value::kFalse;
        return reader.SkipElement();
    }
    // Contents are not kept, but the entry is, so keys such as "Smart Info" can still be tested
    // for presence.
    if (name == "dict" || name == "array") {
        value->kind = Value::kContainer;
        return reader.SkipElement();
    }
    if (!reader.ReadElementText(&value->text))
        return false;
    // A malformed number becomes kOther instead of failing the document, so one bad field costs
    // only that field.
    if (name == "integer") {
        value->kind = ParseInteger(value->text, &value->integer) ? Value::kInteger : Value::kOther;
    } else if (name == "string" || name == "date" || name == "data") {
        value->kind = Value::kText;
    } else if (name == "real") {
        value->kind = Value::kOther;
    }
    return true;
}

}  // namespace

// Streams the property list: the top dictionary's "Tracks" (a dictionary of track dictionaries) and
// "Playlists" (an array of playlist dictionaries); everything else is passed over unread.
class CiTunesImporter::Reader {
public:
    // Both are borrowed: a Reader lives only for the one Run call inside CiTunesImporter::Read.
    Reader(CiTunesImporter* importer, platform::XmlPullReader& xml) : m_importer(importer), m_xml(xml) {}

    bool Run(std::string* error)
    {
        bool failed = false;
        // <plist> then its <dict>.
        if (!NextElement(m_xml, &failed) || m_xml.Name() != "plist" || !NextElement(m_xml, &failed) ||
            m_xml.Name() != "dict")
            return Fail(error, failed ? m_xml.Error() : "not an iTunes library (no plist dictionary)");
        std::string key;
        while (NextElement(m_xml, &failed)) {
            // A plist dictionary alternates key and value elements, so each turn of the loop must
            // consume exactly one of both.
            if (m_xml.Name() != "key" || !m_xml.ReadElementText(&key))
                return Fail(error, "a dictionary entry without its key");
            if (!NextElement(m_xml, &failed))
                return Fail(error, "a key without its value");
            bool ok;
            // The element type is tested along with the key: a "Tracks" entry that is not a
            // dictionary is skipped like an unknown key.
            if (key == "Tracks" && m_xml.Name() == "dict")
                ok = ReadTracks();
            else if (key == "Playlists" && m_xml.Name() == "array")
                ok = ReadPlaylists();
            else
                ok = m_xml.SkipElement();
            // The section readers also return false for well-formed XML with the wrong structure.
            // The XML reader then has no message of its own, so a general one is given.
            if (!ok)
                return Fail(error, m_xml.Error().empty() ? "damaged library file" : m_xml.Error());
        }
        // The loop ends the same way at the closing dict and on an XML error; only this flag tells
        // them apart.
        if (failed)
            return Fail(error, m_xml.Error());
        return true;
    }

private:
    // Always returns false, so callers can report and leave in one statement. `error` may be null.
    bool Fail(std::string* error, const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    }

    // Reads the dictionary just started into `values`; `special` may take a key's value itself.
    template <typename Special>
    bool ReadDict(std::unordered_map<std::string, Value>* values, Special special)
    {
        bool failed = false;
        std::string key;
        while (NextElement(m_xml, &failed)) {
            if (m_xml.Name() != "key" || !m_xml.ReadElementText(&key))
                return false;
            if (!NextElement(m_xml, &failed))
                return false;
            // Called with the reader on the value's start element. Answering true means the
            // handler has consumed that element, and nothing is stored for the key.
            if (special(key))
                continue;
            // Fresh for each entry, so no text or number carries over from the one before. When a
            // key occurs twice, the later value replaces the earlier.
            Value value;
            if (!ReadValue(m_xml, &value))
                return false;
            (*values)[key] = std::move(value);
        }
        return !failed;
    }

    bool ReadTracks()
    {
        bool failed = false;
        std::string key;
        while (NextElement(m_xml, &failed)) {
            // The outer key is read only to get past it; the track is identified by the "Track ID"
            // inside its own dictionary.
            if (m_xml.Name() != "key" || !m_xml.ReadElementText(&key) || !NextElement(m_xml, &failed))
                return false;
            if (m_xml.Name() != "dict") {
                if (!m_xml.SkipElement())
                    return false;
                continue;
            }
            // One track's dictionary is held at a time and dropped after use, so memory does not
            // grow with the raw XML.
            std::unordered_map<std::string, Value> track;
            if (!ReadDict(&track, [](const std::string&) { return false; }))
                return false;
            Track(track);
        }
        return !failed;
    }

    // The pointer refers into the map, so it holds only while the entry stays there.
    static const Value* Get(const std::unordered_map<std::string, Value>& values, const char* key)
    {
        auto found = values.find(key);
        return found == values.end() ? nullptr : &found->second;
    }

    // A missing key and a value of another type look the same to the caller: both give an empty
    // string.
    static std::string TextOf(const std::unordered_map<std::string, Value>& values, const char* key)
    {
        const Value* value = Get(values, key);
        return value && value->kind == Value::kText ? value->text : std::string();
    }

    // 0 stands for both missing and not an integer, so callers accept only numbers above 0.
    static int64_t NumberOf(const std::unordered_map<std::string, Value>& values, const char* key)
    {
        const Value* value = Get(values, key);
        return value && value->kind == Value::kInteger ? value->integer : 0;
    }

    // Builds a song from one track dictionary. A track that cannot be used is dropped silently and
    // reading goes on; playlist entries that name it then find no match in BuildPlaylists.
    void Track(const std::unordered_map<std::string, Value>& values)
    {
        std::string persistentId = TextOf(values, "Persistent ID");
        const Value* trackId = Get(values, "Track ID");
        std::string location = TextOf(values, "Location");
        std::string path;
        if (persistentId.empty() || !trackId || trackId->kind != Value::kInteger || location.empty() ||
            !CiTunesImporter::FileURLToPath(location, &path))
            return;
        struct stat info;
        // stat follows symbolic links, so a link to a regular file is accepted, while folders and
        // devices are not.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        std::string kind = TextOf(values, "Kind");
        if (kind.empty() || Contains(kind, "Protected"))
            return;
        bool video = false;
        std::u16string path16 = Utf16(path);
        CSongInfo* song = m_importer->MakeSong(path16, kind, &video);
        // The MakeSong in this class returns a song on every path; the test serves overrides that
        // decline a file.
        if (!song)
            return;
        // This reference passes to m_tracks when the track is accepted and is given back by Clear.
        // A way out before AddTrack has to release it, as the next branch does.
        song->AddRef();
        // Videos are left out: this program plays no video.
        if (video || !m_importer->m_database) {
            song->Release();
            return;
        }
        std::u16string kind16 = Utf16(kind);
        song->SetCodecName(kind16.c_str());
        // Set only when ParseDate succeeds, so an absent or malformed date leaves the song's own
        // value alone.
        int64_t seconds;
        if (ParseDate(TextOf(values, "Date Modified"), &seconds))
            song->SetFileTime(int32_t(seconds));
        if (ParseDate(TextOf(values, "Date Added"), &seconds))
            song->SetDateAdded(int32_t(seconds));
        const std::pair<const char*, int> texts[] = {{"Name", kFieldTitle},
                                                     {"Artist", kFieldArtist},
                                                     {"Album", kFieldAlbum},
                                                     {"Genre", kFieldGenre},
                                                     {"Comments", kFieldComment}};
        for (auto [name, field] : texts) {
            std::string text = TextOf(values, name);
            if (!text.empty())
                song->SetText(field, Utf16(text).c_str(), false);
        }
        // The total is in milliseconds, the unit LengthText expects.
        if (int64_t total = NumberOf(values, "Total Time"); total > 0)
            song->SetText(kFieldLengthText, CiTunesImporter::LengthText(total).c_str(), false);
        if (int64_t bpm = NumberOf(values, "BPM"); bpm > 0)
            song->SetText(kFieldBPM, Utf16(std::to_string(bpm)).c_str(), false);
        // The upper bound keeps the narrowing to 32 bits from changing the number.
        if (int64_t number = NumberOf(values, "Track Number"); number > 0 && number <= INT32_MAX)
            song->SetTrackNumber(int32_t(number));
        // The rate becomes text with one decimal: 256 is stored as "256.0kbps".
        if (int64_t rate = NumberOf(values, "Bit Rate"); rate > 0 && rate <= INT32_MAX)
            song->SetText(kFieldBitrateText, Utf16(std::to_string(rate) + ".0kbps").c_str(), false);
        // The same ID is stored on the song and used as an index key, so a later import can
        // recognise the track after its file has moved.
        std::u16string persistent16 = Utf16(persistentId);
        song->SetiTunesId(NewText(persistent16));
        song->SetFromiTunes(true);
        m_importer->AddTrack(CiTunesImporter::Track{song, trackId->integer}, persistent16);
        std::u16string status = u"Loading: iTunes Library - " + path16;
        SetStatusBarText(status.c_str(), false, 0, kStatusMs);
    }

    bool ReadPlaylists()
    {
        bool failed = false;
        while (NextElement(m_xml, &failed)) {
            if (m_xml.Name() != "dict") {
                if (!m_xml.SkipElement())
                    return false;
                continue;
            }
            std::unordered_map<std::string, Value> values;
            std::vector<int64_t> items;
            // "Playlist Items" is taken out of the general reading, because ReadValue would skip
            // the array and lose the track IDs.
            bool ok = ReadDict(&values, [&](const std::string& key) {
                if (key != "Playlist Items" || m_xml.Name() != "array")
                    return false;
                // ReadDict stores nothing for a key its handler takes, so the entry is recorded
                // here by hand.
                values[key].kind = Value::kContainer;
                return ReadItems(&items);
            });
            if (!ok)
                return false;
            Playlist(values, std::move(items));
        }
        return !failed;
    }

    // The "Track ID" of each item dictionary of "Playlist Items", streamed.
    bool ReadItems(std::vector<int64_t>* items)
    {
        bool failed = false;
        while (NextElement(m_xml, &failed)) {
            if (m_xml.Name() != "dict") {
                if (!m_xml.SkipElement())
                    return false;
                continue;
            }
            std::unordered_map<std::string, Value> item;
            if (!ReadDict(&item, [](const std::string&) { return false; }))
                return false;
            // Items without an integer ID are left out. The others keep their order and any
            // repeats, and are not checked against the tracks yet.
            const Value* id = Get(item, "Track ID");
            if (id && id->kind == Value::kInteger)
                items->push_back(id->integer);
        }
        return !failed;
    }

    void Playlist(const std::unordered_map<std::string, Value>& values, std::vector<int64_t> items)
    {
        std::string name = TextOf(values, "Name");
        if (name.empty())
            return;
        CiTunesImporter::Playlist playlist;
        playlist.persistentId = Utf16(TextOf(values, "Playlist Persistent ID"));
        playlist.parentPersistentId = Utf16(TextOf(values, "Parent Persistent ID"));
        const Value* master = Get(values, "Master");
        const Value* visible = Get(values, "Visible");
        // The order of the tests decides: a smart playlist named "Party Shuffle" stays a smart
        // one. For the smart keys and "Folder" presence alone counts, whatever the value, while
        // "Master" must be true.
        if (Get(values, "Smart Info") || Get(values, "Smart Criteria"))
            playlist.kind = CLibraryContainer::kiTunesSmartPlaylist;
        else if (Get(values, "Folder"))
            playlist.kind = CLibraryContainer::kiTunesFolder;
        else if (master && master->kind == Value::kTrue)
            return;  // the whole library, which the library record stands for
        else if (EqualsIgnoringCase(name, "Party Shuffle"))
            playlist.kind = CLibraryContainer::kiTunesPartyShuffle;
        else
            playlist.kind = CLibraryContainer::kiTunesPlaylist;
        // Only an explicit false hides a playlist; a missing "Visible" means shown. Children of a
        // hidden folder stay, but their parent is then not found and they end up without one.
        if (visible && visible->kind == Value::kFalse)
            return;
        playlist.name = Utf16(name);
        std::u16string status = u"Loading: iTunes Library Playlists -  " + playlist.name;
        SetStatusBarText(status.c_str(), false, 0, kStatusMs);
        playlist.trackIds = std::move(items);
        m_importer->m_playlists.push_back(std::move(playlist));
    }

    CiTunesImporter* m_importer;
    platform::XmlPullReader& m_xml;
};

// `database` may be null: the importer then keeps no tracks, and MergeIntoLibrary returns at once.
CiTunesImporter::CiTunesImporter(CDatabaseManager* database) : m_database(database) {}

CiTunesImporter::~CiTunesImporter() { Clear(); }

std::string CiTunesImporter::GetLibraryLocation()
{
    // Starts as null so that the delete[] below is valid even when the preference call sets
    // nothing.
    char16_t* stored = nullptr;
    if (GetPreferenceString(u"iTunes_Library_Path", &stored, 1) && stored && *stored) {
        std::string path = Utf8(stored);
        delete[] stored;
        return path;
    }
    delete[] stored;
    // The "~" is left in place here; Import replaces it with the home folder.
    return "~/Music/iTunes/iTunes Music Library.xml";
}

bool CiTunesImporter::FileURLToPath(const std::string& url, std::string* path)
{
    if (url.size() < 7 || !EqualsIgnoringCase(url.substr(0, 7), "file://"))
        return false;
    size_t slash = url.find('/', 7);
    if (slash == std::string::npos)
        return false;
    std::string host = url.substr(7, slash - 7);
    if (!host.empty() && !EqualsIgnoringCase(host, "localhost"))
        return false;
    std::string decoded;
    for (size_t i = slash; i < url.size(); ++i) {
        char c = url[i];
        if (c == '%') {
            auto hex = [](char h) {
                return h >= '0' && h <= '9'   ? h - '0'
                       : h >= 'a' && h <= 'f' ? h - 'a' + 10
                       : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                              : -1;
            };
            // Both hex digits must be present, so a URL ending in "%2" is refused.
            if (i + 2 >= url.size() || hex(url[i + 1]) < 0 || hex(url[i + 2]) < 0)
                return false;
            // "%20" gives 2 * 16 + 0 = 32, a space. The index then moves to the second digit, and
            // the loop's own step passes it.
            c = char(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            i += 2;
        } else if (c == '?' || c == '#') {
            return false;  // a file URL from iTunes has neither
        }
        // Tested after decoding, so it catches "%00" as well as a raw NUL. Later calls take the
        // path as a C string, which a NUL would cut short.
        if (c == 0)
            return false;
        decoded += c;
    }
    // UTF-8 can be judged only on the whole decoded text, since one character may span several
    // escapes, as in "%C3%A9". `path` is written only after every test has passed.
    if (decoded.empty() || decoded[0] != '/' || !ValidUtf8(decoded))
        return false;
    *path = decoded;
    return true;
}

std::u16string CiTunesImporter::LengthText(int64_t milliseconds)
{
    // Negative lengths count as 0, and the division gives seconds: 61500 becomes 61.5.
    return SongLengthText(double(std::max<int64_t>(0, milliseconds)) / 1000.0);
}

// Chooses the format from the words in the iTunes kind first, and asks the formats about the path
// only when no word matches. `video` is set on every path, so the caller can rely on it.
CSongInfo* CiTunesImporter::MakeSong(const std::u16string& path, const std::string& kind, bool* video)
{
    int drive = m_database ? m_database->GetDriveIdForPath(path.c_str()) : 0;
    const char16_t* p = path.c_str();
    *video = false;
    // Must come before the plain "MPEG" test, which would also match "MPEG-4" and make those files
    // CMp3Info.
    if (Contains(kind, "QuickTime") || Contains(kind, "MPEG-4") || Contains(kind, "mpeg-4")) {
        *video = true;
        auto* song = new CQtInfo(drive, p, false);
        song->SetIsVideo(true);
        return song;
    }
    if (Contains(kind, "M4A") || Contains(kind, "qt-aac") || Contains(kind, "AAC") || Contains(kind, "FLaC") ||
        Contains(kind, "FLAC") || Contains(kind, "flac"))
        return new CQtInfo(drive, p, false);
    if (Contains(kind, "MPEG") || Contains(kind, "mpeg"))
        return new CMp3Info(drive, p, false);
    if (Contains(kind, "AIFF") || Contains(kind, "aiff"))
        return new CAiffInfo(drive, p, false);
    if (Contains(kind, "WAV") || Contains(kind, "wav"))
        return new CWaveInfo(drive, p, false);
    // No word in the kind matched, for instance because it is in another language, so each format
    // is asked in turn and the first to accept wins.
    if (CMp3Info::IsMp3File(p))
        return new CMp3Info(drive, p, false);
    if (CAiffInfo::IsAiffFile(p))
        return new CAiffInfo(drive, p, false);
    if (CWaveInfo::IsWaveFile(p))
        return new CWaveInfo(drive, p, false);
    if (COggVorbisInfo::IsOggFile(p))
        return new COggVorbisInfo(drive, p, false);
    // A file that ends here still yields a song, marked unsupported where this test says so, so
    // its track keeps its place in the playlists.
    bool known = m_database && m_database->FindSongInfo(p);
    if (known || !IsAllowedQuickTimeFile(p)) {
        auto* song = new CQtInfo(drive, p, false);
        song->SetUnsupported(true, u"This format is not supported.", nullptr);
        return song;
    }
    return new CQtInfo(drive, p, false);
}

void CiTunesImporter::AddTrack(Track track, const std::u16string& persistentId)
{
    // Taken before the push_back, so it is the position the track is about to get. If an ID or
    // path repeats, the maps point to the later track while the earlier one stays in m_tracks.
    size_t index = m_tracks.size();
    m_byTrackId[track.trackId] = index;
    m_byPersistentId[persistentId] = index;
    m_byPath[std::u16string(track.song->GetPath())] = index;
    m_tracks.push_back(track);
}

bool CiTunesImporter::Import(const std::string& location, std::string* error, bool* found)
{
    std::string path = location;
    // Only a leading "~" is replaced: "~/Music" becomes the home folder followed by "/Music". If
    // the home folder cannot be had, the path is tried as it stands.
    if (!path.empty() && path[0] == '~') {
        char16_t home[2048];
        if (GetHomeFolder(home, 2048))
            path = Utf8(home) + path.substr(1);
    }
    // Answered before the file is opened, so the caller can tell a missing file from one that
    // would not open or parse.
    if (found) {
        struct stat info;
        *found = ::stat(path.c_str(), &info) == 0;
    }
    platform::XmlPullReader xml(kMaxDepth);
    if (!xml.OpenFile(path)) {
        if (error)
            *error = xml.Error();
        return false;
    }
    return Read(xml, error);
}

bool CiTunesImporter::ImportDocument(const char* bytes, size_t size, std::string* error)
{
    platform::XmlPullReader xml(kMaxDepth);
    if (!xml.OpenMemory(bytes, size)) {
        if (error)
            *error = xml.Error();
        return false;
    }
    return Read(xml, error);
}

bool CiTunesImporter::Read(platform::XmlPullReader& reader, std::string* error)
{
    // Clear would delete song lists that belong to the containers on show, so the caller has to
    // call it first.
    if (!m_containers.empty()) {
        if (error)
            *error = "an earlier import is still shown";
        return false;
    }
    Clear();
    // Entry 0 is reserved for the whole library. BuildPlaylists relies on that when it hangs
    // playlists without a parent under index 0.
    Playlist library;
    library.kind = CLibraryContainer::kiTunesLibrary;
    library.name = u"Library";
    m_playlists.push_back(std::move(library));
    m_merged = false;
    std::string why;
    if (!Reader(this, reader).Run(&why)) {
        if (error)
            *error = why;
        Clear();  // nothing of a document that did not parse is kept
        return false;
    }
    // Filled only now, since the tracks were not known when the entry was made. The order is that
    // of the file.
    for (const Track& track : m_tracks)
        m_playlists.front().trackIds.push_back(track.trackId);
    return true;
}

void CiTunesImporter::Clear()
{
    // The lists are deleted before the references on the songs they hold are given up.
    m_containers.clear();
    for (Playlist& playlist : m_playlists)
        delete playlist.list;
    m_playlists.clear();
    // Gives back the one reference each track holds, whether on the parsed song or on the
    // library's song that the merge put in its place.
    for (Track& track : m_tracks)
        track.song->Release();
    m_tracks.clear();
    m_byTrackId.clear();
    m_byPersistentId.clear();
    m_byPath.clear();
}

void CiTunesImporter::MergeIntoLibrary()
{
    if (!m_database)
        return;
    // Songs an earlier import brought that the iTunes library no longer has.
    std::vector<CSongInfo*> gone;
    // The walk only collects. Deleting waits until it is over and the lock is released, and the
    // extra reference keeps each song alive until then.
    if (m_database->LockSongDatabase()) {
        for (CSongInfo* song = m_database->FirstSong(); song; song = m_database->NextSong()) {
            if (song->IsFromiTunes() && m_byPath.find(song->GetPath()) == m_byPath.end()) {
                song->AddRef();
                gone.push_back(song);
            }
        }
        m_database->UnlockSongDatabase();
    }
    // Songs moved in iTunes, with the track that is their new place: replaced once the tracks are in
    // the library, so that the lists take the library's song of the new file.
    std::vector<std::pair<CSongInfo*, size_t>> moved;
    for (CSongInfo* song : gone) {
        // A song that sits in a crate is not simply deleted. If its persistent ID is among the new
        // tracks, its file has moved: a song stored as /a/x.mp3 whose ID now belongs to /b/x.mp3
        // is paired with that track.
        if (m_database->IsSongInAnyCrate(song)) {
            const char16_t* id = song->GetiTunesId();
            auto same = id ? m_byPersistentId.find(id) : m_byPersistentId.end();
            if (same != m_byPersistentId.end()) {
                moved.emplace_back(song, same->second);
                // Skips the Release below on purpose: the reference stays with the `moved` entry
                // and is released once the song has been replaced.
                continue;
            }
            // Without the flag the song is an ordinary library entry, and a later merge no longer
            // collects it as gone.
            song->SetFromiTunes(false);
        } else {
            m_database->DeleteSong(song, true);
        }
        song->Release();
    }
    for (Track& track : m_tracks) {
        CSongInfo* stored = m_database->InsertSong(track.song, false);
        // With no record returned, the track keeps its own parsed song, so the playlists can still
        // show it.
        if (!stored) {
            track.song->SetInLibrary(true);
            track.song->SetInfoRead(true);
            continue;
        }
        // Stored texts are overwritten only when the iTunes record has the later file time. A
        // field that iTunes leaves empty keeps its stored text.
        if (stored->GetFileTime() < track.song->GetFileTime()) {
            for (int field : {int(kFieldTitle), int(kFieldArtist), int(kFieldAlbum), int(kFieldGenre),
                              int(kFieldLengthText), int(kFieldComment), int(kFieldGrouping), int(kFieldBitrateText)})
                if (const char16_t* text = track.song->GetText(field))
                    stored->SetText(field, text, false);
            // The BPM is only filled in, not replaced: a stored value other than "0" survives even
            // a newer iTunes record.
            const char16_t* storedBpm = stored->GetText(kFieldBPM);
            if (!storedBpm || std::u16string(storedBpm) == u"0")
                if (const char16_t* bpm = track.song->GetText(kFieldBPM))
                    stored->SetText(kFieldBPM, bpm, false);
            stored->SetFileTime(track.song->GetFileTime());
            stored->SetDateAdded(track.song->GetDateAdded());
            stored->SetInLibrary(true);
            stored->SetInfoRead(true);
        }
        // Set even when the record was not updated, so a song that was in the library before is
        // also treated as an iTunes song by the next merge.
        stored->SetFromiTunes(true);
        // The stored song gets its own copy of the ID, so the two records do not share one array.
        if (const char16_t* id = track.song->GetiTunesId())
            stored->SetiTunesId(NewText(id));
        // AddRef comes before Release because both may be the same object, and releasing first
        // could destroy it. From here m_tracks refers to the library's record, which is what the
        // playlists will hold.
        stored->AddRef();
        track.song->Release();
        track.song = stored;
    }
    // The indexes are still right because m_tracks has not changed size, and each slot now holds
    // the final song. The old song is replaced in the lists before it is deleted, so its places
    // are not lost.
    for (auto [song, index] : moved) {
        // Every list that holds it, the Track Stack too, takes the new song in its place.
        if (gCrateManager)
            gCrateManager->ReplaceSongInAllLists(song, m_tracks[index].song);
        m_database->DeleteSong(song, true);
        song->Release();
    }
    BuildPlaylists();
    m_merged = true;
}

void CiTunesImporter::BuildPlaylists()
{
    // Containers are made again at the end, once the playlists have their final order.
    m_containers.clear();
    for (Playlist& playlist : m_playlists) {
        delete playlist.list;
        playlist.list = new CArraySongList;
        playlist.list->Lock();
        // IDs without a track, such as videos and files that do not exist, are passed over, so a
        // list can be shorter than its trackIds.
        for (int64_t id : playlist.trackIds) {
            auto found = m_byTrackId.find(id);
            if (found != m_byTrackId.end())
                playlist.list->AddSong(m_tracks[found->second].song, false);
        }
        playlist.list->Unlock();
        playlist.depth = 0;
    }
    if (m_playlists.empty())
        return;
    // Nesting: each playlist under its parent, or under the whole library when it names none.
    std::unordered_map<std::u16string, size_t> byId;
    // emplace keeps the first playlist when two share an ID. Entry 0 has no ID, so no playlist can
    // name it as its parent.
    for (size_t i = 0; i < m_playlists.size(); ++i)
        if (!m_playlists[i].persistentId.empty())
            byId.emplace(m_playlists[i].persistentId, i);
    // Indexes into m_playlists, with -1 for no parent. Entry 0 keeps -1 and is the root.
    std::vector<int> parentOf(m_playlists.size(), -1);
    for (size_t i = 1; i < m_playlists.size(); ++i) {
        const Playlist& playlist = m_playlists[i];
        if (playlist.parentPersistentId.empty()) {
            parentOf[i] = 0;
            continue;
        }
        auto parent = byId.find(playlist.parentPersistentId);
        if (parent != byId.end() && parent->second != i)
            parentOf[i] = int(parent->second);  // else a parent that is not there: none
    }
    // Parents that make a cycle are dropped: the song lists form a tree.
    for (size_t i = 1; i < m_playlists.size(); ++i) {
        // Two cases end here. With 1 under 2 and 2 under 1, the walk from 1 comes back to 1, so 1
        // loses its parent and 2 stays under it. With 1 leading into a loop of 2 and 3, it never
        // returns to 1, and the step limit stops it.
        int steps = 0;
        for (int at = parentOf[i]; at >= 0; at = parentOf[size_t(at)]) {
            if (size_t(at) == i || ++steps > int(m_playlists.size())) {
                parentOf[i] = -1;
                break;
            }
        }
    }
    // Runs from the last playlist down to index 1, leaving out the root.
    for (size_t i = m_playlists.size(); i-- > 1;)
        if (parentOf[i] >= 0)
            m_playlists[i].list->SetParent(m_playlists[size_t(parentOf[i])].list);
    // The walk ends because the cycles are gone. The library has depth 0, a playlist directly
    // under it 1, and one whose named parent was not found 0.
    for (size_t i = 0; i < m_playlists.size(); ++i) {
        int depth = 0;
        for (int at = parentOf[i]; at >= 0; at = parentOf[size_t(at)])
            ++depth;
        m_playlists[i].depth = depth;
    }
    // Order: each child right after its parent, siblings in their iTunes order.
    std::vector<size_t> order;
    std::vector<bool> placed(m_playlists.size(), false);
    // Filled in ascending index, which is what keeps siblings in file order.
    std::vector<std::vector<size_t>> children(m_playlists.size());
    for (size_t i = 0; i < m_playlists.size(); ++i)
        if (parentOf[i] >= 0)
            children[size_t(parentOf[i])].push_back(i);
    // A lambda cannot name itself, so it is passed as its own first argument. The level limit
    // bounds the recursion, whatever nesting the file claims.
    auto place = [&](auto&& self, size_t index, int level) -> void {
        if (placed[index] || level > 100)
            return;  // deeper than 100 levels: placed after the rest
        placed[index] = true;
        order.push_back(index);
        // With folder 1, playlist 2 beside it and playlist 3 inside the folder, the order becomes
        // 0, 1, 3, 2.
        for (size_t child : children[index])
            self(self, child, level + 1);
    };
    for (size_t i = 0; i < m_playlists.size(); ++i)
        if (parentOf[i] < 0)
            place(place, i, 0);
    // Picks up what the level limit cut off, starting again from level 0. Every index is thus
    // placed exactly once, and no playlist or its list is lost in the move below.
    for (size_t i = 0; i < m_playlists.size(); ++i)
        if (!placed[i])
            place(place, i, 0);
    std::vector<Playlist> ordered;
    ordered.reserve(order.size());
    // Moving a Playlist copies its raw list pointer, and the old vector is then replaced, so each
    // list still has one owner. Indexes from before this point, such as those in parentOf, no
    // longer apply.
    for (size_t index : order)
        ordered.push_back(std::move(m_playlists[index]));
    m_playlists = std::move(ordered);
    // Made after the reordering, so the container at a position belongs to the playlist at the
    // same position.
    for (Playlist& playlist : m_playlists) {
        auto container = std::make_unique<CLibraryContainer>();
        container->SetKind(playlist.kind);
        container->SetName(CWideString(playlist.name.c_str()));
        m_containers.push_back(std::move(container));
    }
}

// The list still belongs to the importer, and the next BuildPlaylists or Clear deletes it. The
// name must match exactly, and "Library" finds the whole library, which comes first.
CArraySongList* CiTunesImporter::FindList(const std::u16string& name) const
{
    for (const Playlist& playlist : m_playlists)
        if (playlist.name == name)
            return playlist.list;
    return nullptr;
}
