/*
 * Keeps a map of typed values in memory and stores it as an XML document with one element per key.
 * Load parses the file strictly and either fills the map, recovers a leftover temporary file, or
 * renames a damaged file so that a later save cannot overwrite it. Set and Remove change the map
 * and raise m_changed; Save, or TakeSave followed by WriteTaken, turns it into text and writes it.
 * Load sets m_saveBlocked when there is no path, or when the file could not be read or, being
 * damaged, not moved aside; Save and TakeSave then refuse.
 */
#include "platform/preferences_file.h"
#include "platform/file_ops.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char kRootName[] = "preferences";
const char kEntryName[] = "entry";
// Shared by WriteTaken, which writes under this suffix, and Load, which looks for a leftover under
// it.
const char kTempSuffix[] = ".tmp";

// ---- UTF-8 and base64

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUTF8(const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char b0 = *p;
        int count;
        uint32_t cp;
        // The smallest code point that needs this many bytes; a smaller result is an overlong
        // form. The bytes C0 80 decode to 0, below 0x80, and are refused.
        uint32_t minimum;
        if (b0 < 0x80) {
            ++p;
            continue;
        }
        if ((b0 & 0xE0) == 0xC0) {
            count = 2;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            count = 3;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            count = 4;
            cp = b0 & 0x07;
            minimum = 0x10000;
        } else
            return false;
        // The length is checked before the following bytes are read, so a sequence cut off at the
        // end of the text fails without reading past it.
        if (end - p < count)
            return false;
        for (int i = 1; i < count; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: C3 A9 starts as 3 and becomes 3 x 64 + 0x29 =
            // 0xE9.
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += count;
    }
    return true;
}

// True when the text holds a character an XML 1.0 document cannot carry. Tab, line feed and
// carriage return can be carried: the writer puts them as character references, which attribute
// normalisation leaves alone.
bool NeedsEncoding(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return true;
        // U+FFFE and U+FFFF
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns three bytes into four characters and pads the last group with "=". The bytes of "Man" give
// "TWFu", and "M" alone gives "TQ==". No bytes give an empty string, which DecodeBase64 accepts
// again.
std::string EncodeBase64(const uint8_t* bytes, size_t length)
{
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16;
        if (i + 1 < length)
            group |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < length)
            group |= bytes[i + 2];
        out += kBase64[(group >> 18) & 63];
        out += kBase64[(group >> 12) & 63];
        out += i + 1 < length ? kBase64[(group >> 6) & 63] : '=';
        out += i + 2 < length ? kBase64[group & 63] : '=';
    }
    return out;
}

// The inverse of the kBase64 table. It gives -1 for any other character, including "=", which
// DecodeBase64 must handle before calling it.
int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict decoding: padded groups of four, padding only at the end. Returns: false on any other form.
bool DecodeBase64(const std::string& text, std::vector<uint8_t>* out)
{
    out->clear();
    if (text.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int d[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // Padding is accepted only in the third and fourth place of the last group; elsewhere
            // "=" reaches Base64Digit and is refused.
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0)  // a digit after padding
                return false;
            d[k] = Base64Digit(c);
            if (d[k] < 0)
                return false;
        }
        uint32_t group = uint32_t(d[0]) << 18 | uint32_t(d[1]) << 12 | uint32_t(d[2]) << 6 | uint32_t(d[3]);
        out->push_back(static_cast<uint8_t>(group >> 16));
        // Each padding character stands for one byte fewer: "TQ==" gives one byte, "TWE=" two and
        // "TWFu" three.
        if (padding < 2)
            out->push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1)
            out->push_back(static_cast<uint8_t>(group));
    }
    return true;
}

bool DecodeBase64Text(const std::string& text, std::string* out)
{
    std::vector<uint8_t> bytes;
    if (!DecodeBase64(text, &bytes))
        return false;
    out->assign(bytes.begin(), bytes.end());
    return true;
}

// Accepts a decimal number that fills the whole text and fits 32 bits. `out` is written only on
// success.
bool ParseInt32(const char* text, int32_t* out)
{
    // strtoll would skip leading spaces and take a plus sign, so the first character is checked
    // here.
    if (!*text || !(*text == '-' || (*text >= '0' && *text <= '9')))
        return false;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(text, &end, 10);
    // A lone "-" converts nothing and leaves `end` at the start, so the test for the end of the
    // text refuses it. Values beyond long long set errno.
    if (errno != 0 || *end != 0 || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// ---- Document

// Reads a text attribute given plainly under `plainName` or as base64 under `encodedName`, exactly
// one of the two. Returns: false when neither or both are there, or the text is not valid UTF-8.
bool ReadTextAttribute(const TiXmlElement* element, const char* plainName, const char* encodedName, std::string* out)
{
    const char* plain = element->Attribute(plainName);
    const char* encoded = element->Attribute(encodedName);
    if ((plain != nullptr) == (encoded != nullptr))
        return false;
    if (plain)
        out->assign(plain);
    else if (!DecodeBase64Text(encoded, out))
        return false;
    // Checked after decoding, because base64 can carry any bytes.
    return IsValidUTF8(*out);
}

// The counterpart of ReadTextAttribute: it writes exactly one of the two names, since the reader
// refuses an element with both.
void WriteTextAttribute(TiXmlElement* element, const char* plainName, const char* encodedName, const std::string& text)
{
    if (NeedsEncoding(text))
        element->SetAttribute(encodedName, EncodeBase64(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    else
        element->SetAttribute(plainName, text);
}

// Fills `key` and `value` from one element. They may be partly written when it returns false, so
// Parse passes locals and adds them to the map only on success.
bool ParseEntry(const TiXmlElement* entry, std::string* key, PreferenceValue* value)
{
    if (!ReadTextAttribute(entry, "key", "key64", key))
        return false;
    const char* kind = entry->Attribute("kind");
    if (!kind)
        return false;
    if (strcmp(kind, "text") == 0) {
        value->kind = PreferenceValue::Kind::Text;
        // Text has its own reading path because its value may stand under "value64"; the other
        // kinds use "value" only.
        return ReadTextAttribute(entry, "value", "value64", &value->text);
    }
    const char* text = entry->Attribute("value");
    if (!text)
        return false;
    if (strcmp(kind, "int") == 0) {
        value->kind = PreferenceValue::Kind::Int;
        return ParseInt32(text, &value->number);
    }
    if (strcmp(kind, "data") == 0) {
        value->kind = PreferenceValue::Kind::Data;
        return DecodeBase64(text, &value->bytes);
    }
    return false;
}

// Parses a whole preferences document. Anything unexpected (not well-formed, another root, a second
// root, an entry without a key or with a value that does not fit its kind, a key given twice) makes
// the whole document damaged: nothing is guessed or dropped.
bool Parse(const std::string& document, std::map<std::string, PreferenceValue>* out)
{
    // On failure the map may hold the entries read so far, which is why Load clears it again.
    out->clear();
    TiXmlDocument doc;
    doc.Parse(document.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error())
        return false;
    const TiXmlElement* root = nullptr;
    for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
        if (node->Type() == TiXmlNode::TINYXML_ELEMENT) {
            if (root)
                return false;
            // Comments and the XML declaration around the root pass through this loop; a second
            // element, loose text or an unknown node fails it.
            root = node->ToElement();
        } else if (node->Type() == TiXmlNode::TINYXML_TEXT || node->Type() == TiXmlNode::TINYXML_UNKNOWN) {
            return false;
        }
    }
    if (!root || strcmp(root->Value(), kRootName) != 0)
        return false;
    for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling()) {
        if (node->Type() == TiXmlNode::TINYXML_COMMENT)
            continue;
        // ToElement gives null for any node that is not an element, so stray text between the
        // entries is refused here.
        const TiXmlElement* entry = node->ToElement();
        if (!entry || strcmp(entry->Value(), kEntryName) != 0)
            return false;
        std::string key;
        PreferenceValue value;
        if (!ParseEntry(entry, &key, &value))
            return false;
        // emplace does not replace an existing key, and its second result is then false; this is
        // how a key given twice is found.
        if (!out->emplace(std::move(key), std::move(value)).second)
            return false;
    }
    return true;
}

// ---- Files

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string* out)
{
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a file that does not exist counts as missing. Any other error, such as denied access,
    // must stay distinct, because Load blocks saving for it and does not treat it as a fresh
    // start.
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is repeated and not taken for a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        out->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ReadResult::Ok;
}

// A bare name has the folder "." and a name directly under the root has "/". Both are their own
// parent, which ends the recursion in MakeFolders.
std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is recorded in the folder, so the folder itself is synced to make the new name last
// through a crash. This is best effort: errors are not reported.
void SyncFolder(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Creates the folder and any missing parents (mode 0700 for new ones). Returns: true when it exists.
bool MakeFolders(const std::string& folder)
{
    struct stat st;
    // An existing path ends the recursion; if it is something other than a folder, the result is
    // false.
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string parent = FolderOf(folder);
    if (parent != folder && !MakeFolders(parent))
        return false;
    // EEXIST covers another process creating the folder between the stat and this call.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// Renames `from` to `to` only when `to` does not exist. Returns: 0, or the errno of the failure
// (EEXIST when the name is taken).
int RenameNoReplaceErrno(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors mean that the flag or the call is not supported. Others, EEXIST among
    // them, are real answers and go to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the flag: a hard link cannot replace an existing name either.
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    // For a moment both names refer to the same file; removing the old one completes the move.
    unlink(from.c_str());
    return 0;
}

// The file a save replaces: the target of a symbolic link (so a linked preferences file stays
// linked), otherwise the path itself.
std::string ResolveSaveTarget(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and never report one.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string resolved(real);
            // realpath allocated this buffer with malloc, so it goes back through free once
            // copied.
            free(real);
            return resolved;
        }
    }
    return path;
}

}  // namespace

bool PreferenceValue::operator==(const PreferenceValue& other) const
{
    // Compares only the member that belongs to the kind; whatever the other two hold makes no
    // difference.
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Kind::Text:
        return text == other.text;
    case Kind::Int:
        return number == other.number;
    case Kind::Data:
        return bytes == other.bytes;
    }
    return false;
}

CPreferencesFile::CPreferencesFile(std::string path) : m_path(std::move(path)) {}

std::string CPreferencesFile::PathForDomain(const std::string& domain)
{
    // The domain becomes a file name, so an empty one, a hidden name or "..", and one with a slash
    // give an empty path. Load answers an empty path with Unreadable and blocks saving.
    if (domain.empty() || domain[0] == '.' || domain.find('/') != std::string::npos)
        return std::string();
    std::string base;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // Only an absolute path is used; a relative one would depend on the current folder, so it is
    // ignored in favour of the home folder.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = getenv("HOME");
        std::string homeFolder;
        if (home && home[0] == '/') {
            homeFolder = home;
        } else {
            struct passwd entry;
            struct passwd* found = nullptr;
            char buffer[4096];
            // The user database is asked only when HOME gives no absolute path. pw_dir points into
            // the local buffer, so it is copied here, before the buffer goes out of scope.
            if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
                found->pw_dir[0] == '/')
                homeFolder = found->pw_dir;
        }
        if (homeFolder.empty())
            return std::string();
        base = homeFolder + "/.config";
    }
    // Trailing slashes go, so "/cfg/" and "/cfg" lead to the same path.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/nuvio/" + domain + ".xml";
}

PreferencesLoadResult CPreferencesFile::Load()
{
    // Starts from a clean state, so a repeated Load drops changes not yet saved and lifts an
    // earlier block.
    m_values.clear();
    m_changed = false;
    m_saveBlocked = false;
    m_damagedCopy.clear();
    if (m_path.empty()) {  // no place to keep the file: values live in memory only
        m_saveBlocked = true;
        return PreferencesLoadResult::Unreadable;
    }

    std::string document;
    switch (ReadWholeFile(m_path, &document)) {
    case ReadResult::Failed:
        // The file may hold good settings that just cannot be read now, so saving over it is
        // blocked.
        m_saveBlocked = true;
        return PreferencesLoadResult::Unreadable;
    case ReadResult::Missing: {
        // A save interrupted after its temporary file was complete but before the rename (or a
        // rename that reached the folder while the original had gone) leaves only the temporary.
        std::string temp = m_path + kTempSuffix;
        // The temporary counts only if it parses completely; one cut off while being written fails
        // and is treated as if there were no file.
        if (ReadWholeFile(temp, &document) != ReadResult::Ok || !Parse(document, &m_values)) {
            m_values.clear();  // a partial temporary: the next save overwrites it
            return PreferencesLoadResult::Missing;
        }
        // The rename must not replace a file that another process has put there in the meantime.
        // If it fails, the values stay in memory as unsaved changes.
        if (RenameNoReplaceErrno(temp, m_path) == 0)
            SyncFolder(FolderOf(m_path));
        else
            m_changed = true;  // keep what was recovered; the next save writes it in place
        return PreferencesLoadResult::Recovered;
    }
    case ReadResult::Ok:
        break;
    }
    if (Parse(document, &m_values))
        return PreferencesLoadResult::Loaded;
    // Removes the entries that were read before the damage was met, so the caller sees either the
    // whole document or nothing.
    m_values.clear();
    if (MoveAside())
        return PreferencesLoadResult::Damaged;
    // The damaged file is still in its place, so a save would destroy the only copy.
    m_saveBlocked = true;
    return PreferencesLoadResult::Unreadable;
}

bool CPreferencesFile::MoveAside()
{
    std::string base = m_path + ".damaged-" + std::to_string(static_cast<long long>(time(nullptr)));
    // The name carries the time in seconds, so copies made in the same second collide; those get
    // "-1", "-2" and so on. The limit keeps the loop from running without end.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        int error = RenameNoReplaceErrno(m_path, candidate);
        if (error == 0) {
            SyncFolder(FolderOf(m_path));
            m_damagedCopy = candidate;
            return true;
        }
        // Only a taken name is worth another try; other errors would come back for each candidate.
        if (error != EEXIST)
            return false;
    }
    return false;
}

// The pointer leads into the map: it becomes invalid when the key is removed or Load runs, and a
// later Set of the key changes what it shows.
const PreferenceValue* CPreferencesFile::Find(const std::string& key) const
{
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

bool CPreferencesFile::Set(const std::string& key, const PreferenceValue& value)
{
    // Checked on the way in, because ReadTextAttribute refuses invalid UTF-8: one such text in the
    // file would make the whole document count as damaged at the next Load.
    if (!IsValidUTF8(key) || (value.kind == PreferenceValue::Kind::Text && !IsValidUTF8(value.text)))
        return false;
    PreferenceValue stored = value;  // only the member of its kind counts
    if (stored.kind != PreferenceValue::Kind::Text)
        stored.text.clear();
    if (stored.kind != PreferenceValue::Kind::Int)
        stored.number = 0;
    if (stored.kind != PreferenceValue::Kind::Data)
        stored.bytes.clear();
    auto it = m_values.find(key);
    // Setting an equal value reports success without raising m_changed, so the next Save has
    // nothing to write.
    if (it != m_values.end() && it->second == stored)
        return true;
    m_values[key] = std::move(stored);
    m_changed = true;
    return true;
}

bool CPreferencesFile::Remove(const std::string& key)
{
    // Returns false when the key was not there, and then leaves the file unchanged too.
    if (m_values.erase(key) == 0)
        return false;
    m_changed = true;
    return true;
}

// Builds the document that Parse reads back. The map is ordered by key, so equal contents always
// give the same text.
std::string CPreferencesFile::Serialise() const
{
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement(kRootName);
    // The document takes ownership of the linked nodes and deletes them with itself, so there is
    // no delete here.
    doc.LinkEndChild(root);
    for (const auto& [key, value] : m_values) {
        auto* entry = new TiXmlElement(kEntryName);
        WriteTextAttribute(entry, "key", "key64", key);
        switch (value.kind) {
        case PreferenceValue::Kind::Text:
            entry->SetAttribute("kind", "text");
            WriteTextAttribute(entry, "value", "value64", value.text);
            break;
        case PreferenceValue::Kind::Int:
            entry->SetAttribute("kind", "int");
            entry->SetAttribute("value", std::to_string(value.number));
            break;
        case PreferenceValue::Kind::Data:
            entry->SetAttribute("kind", "data");
            entry->SetAttribute("value", EncodeBase64(value.bytes.data(), value.bytes.size()));
            break;
        }
        root->LinkEndChild(entry);
    }
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    doc.Accept(&printer);
    return printer.Str();
}

bool CPreferencesFile::Save()
{
    // Comes before the check for changes, so a blocked file reports failure even when nothing has
    // changed.
    if (m_saveBlocked)
        return false;
    if (!m_changed)
        return true;
    if (!WriteTaken(m_path, Serialise()))
        return false;
    // Cleared only after the write succeeded, so a failed save is tried again by the next call.
    m_changed = false;
    return true;
}

// The first half of a save in two steps: it hands out the text so that WriteTaken, which uses no
// member, can write it apart from this object. False means there is nothing to write or saving is
// blocked, and `text` is then untouched.
bool CPreferencesFile::TakeSave(std::string* text)
{
    if (m_saveBlocked || !m_changed)
        return false;
    *text = Serialise();
    // Cleared at the hand-over, so a change made after it raises the flag again and goes into the
    // next save.
    m_changed = false;
    return true;
}

bool CPreferencesFile::WriteTaken(const std::string& path, const std::string& text)
{
    std::string target = ResolveSaveTarget(path);
    // The folder must exist before the temporary file can be created in it. The temporary sits
    // beside the target, so both are in the same folder even when `path` is a link to somewhere
    // else.
    return MakeFolders(FolderOf(target)) && WriteFileReplacing(target, text, target + kTempSuffix);
}

}  // namespace platform
