/*
 * Turns mapping text or preset files into a checked TinyXML document, reads typed attributes from
 * it, and builds and stores such text again. Loading runs from file bytes through the nesting
 * check to the parser and last the root check, and a failure at any stage ends it with false.
 * Writing goes the other way: CMIDIMappingWriter collects escaped text, which WriteMIDIMappingFile
 * hands to the platform layer. The functions share no state; the writer keeps its own, and needs
 * Begin before Attribute and Finish last.
 */
#include "midi/midi_mapping_document.h"

#include "foundation/support_folder.h"
#include "platform/file_ops.h"

#include <tinyxml.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The deepest tag nesting of the text, roughly (comments and declarations do not count).
int NestingDepth(const char* text)
{
    // "<midi><a /></midi>" counts 1, 2, back to 1 at "/>", then 0, so the result is 2. Looking at
    // two characters at a time stays inside the text because the loop ends when the second is the
    // terminator.
    int depth = 0, deepest = 0;
    for (const char* p = text; p[0] && p[1]; ++p) {
        if (p[0] == '<') {
            if (p[1] == '/')
                --depth;
            else if (p[1] != '!' && p[1] != '?')
                deepest = std::max(deepest, ++depth);
        } else if (p[0] == '/' && p[1] == '>') {
            --depth;
        }
    }
    return deepest;
}

std::string ToUTF8(const char16_t* text)
{
    const CWideString wide(text ? text : u"");
    std::unique_ptr<char[]> utf8(wide.ToUTF8());
    return utf8 ? std::string(utf8.get()) : std::string();
}

// The length of the valid UTF-8 sequence at `p` of a character XML allows, or 0.
int ValidXmlSequence(const unsigned char* p)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D ? 1 : 0;
    // Worked example: C3 A9 has length 2 and starts with code 3; the next byte gives (3 << 6) |
    // 0x29 = 0xE9, which passes the minimum of 0x80.
    int length;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the string stops here, since the terminator is not a
    // continuation byte; nothing after it is read.
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // The smallest code each length may carry. E0 80 80 decodes to 0, below 0x800, and is refused
    // as an overlong form.
    const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < minimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

}  // namespace

bool ParseMIDIMappingText(const char* text, TiXmlDocument* document)
{
    // The depth must be tested before Parse, which recurses per level and could exhaust the stack.
    // A refusal here leaves the document as it was; a later one has already cleared it, so use its
    // content only after true.
    if (!text || !document || NestingDepth(text) > kMIDIMappingMaxDepth)
        return false;
    document->Clear();
    document->Parse(text, nullptr, TIXML_ENCODING_UTF8);
    if (document->Error())
        return false;
    return MIDIMappingRoot(*document) != nullptr;
}

bool LoadMIDIMappingFile(const char16_t* path, TiXmlDocument* document)
{
    constexpr long kMaxSize = 4 << 20;
    if (!path || !*path)
        return false;
    FILE* file = std::fopen(ToUTF8(path).c_str(), "rb");
    if (!file)
        return false;
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before appending, so the text cannot outgrow the limit; a file of exactly 4194304
        // bytes still passes.
        if (text.size() + got > size_t(kMaxSize)) {
            std::fclose(file);
            return false;
        }
        text.append(buffer, got);
    }
    // fread returns 0 both at the end and on an error, so the stream is asked which it was before
    // it is closed.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    // The parser takes a C string and would stop at an embedded NUL, silently ignoring the rest of
    // the file.
    if (readError || text.find('\0') != std::string::npos)
        return false;
    return ParseMIDIMappingText(text.c_str(), document);
}

const TiXmlElement* MIDIMappingRoot(const TiXmlDocument& document)
{
    const TiXmlElement* root = document.RootElement();
    return root && std::strcmp(root->Value(), "midi") == 0 ? root : nullptr;
}

bool ReadMIDIIntAttribute(const TiXmlElement* element, const char* name, int* out)
{
    const char* text = element ? element->Attribute(name) : nullptr;
    if (!text)
        return false;
    const char* p = text;
    if (*p == '-' || *p == '+')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    // strtol alone would accept leading blanks and trailing text, such as "12x"; the digits are
    // therefore checked first.
    for (const char* q = p; *q; ++q)
        if (*q < '0' || *q > '9')
            return false;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    // The int limits matter where long is wider: "3000000000" is refused.
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *out = int(value);
    return true;
}

bool ReadMIDIBoolAttribute(const TiXmlElement* element, const char* name)
{
    const char* text = element ? element->Attribute(name) : nullptr;
    return text && std::strcmp(text, "true") == 0;
}

float ParseMIDIRelativeResolution(const char* text, int* ticks, int* steps)
{
    *ticks = 1;
    *steps = 1;
    if (!text)
        return 1.0f;
    // "3:2" gives 1.5, "5" gives 5:1 and ":4" gives 1:4. "1:2:3" splits at the first colon,
    // leaving "2:3" as a malformed second part, so the outputs keep the 1:1 set at the top.
    const char* colon = std::strchr(text, ':');
    const std::string first = colon ? std::string(text, colon) : std::string(text);
    const std::string second = colon ? std::string(colon + 1) : std::string();
    // A part: empty counts 1; otherwise decimal digits only.
    auto part = [](const std::string& s, long* out) {
        if (s.empty()) {
            *out = 1;
            return true;
        }
        // Nine digits at most keep the value within int, so the later casts lose nothing.
        if (s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *out = std::strtol(s.c_str(), nullptr, 10);
        return true;
    };
    long a = 1, b = 1;
    if (!part(first, &a) || !part(second, &b) || a <= 0 || b <= 0)
        return 1.0f;
    *ticks = int(a);
    *steps = int(b);
    return float(double(a) / double(b));
}

CMIDIMappingWriter::CMIDIMappingWriter() { m_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midi>\n"; }

void CMIDIMappingWriter::CloseElement()
{
    if (m_open)
        m_text += " />\n";
    m_open = false;
}

// The previous element is ended first, so children are siblings and cannot nest. The tag is
// written unescaped and must be a valid XML name.
void CMIDIMappingWriter::Begin(const char* tag)
{
    CloseElement();
    m_text += "    <";
    m_text += tag;
    m_open = true;
}

void CMIDIMappingWriter::Attribute(const char* name, const char* value)
{
    // A null value leaves the attribute out, while an empty string writes it empty.
    if (!m_open || !value)
        return;
    m_text += ' ';
    m_text += name;
    m_text += "=\"";
    const auto* p = reinterpret_cast<const unsigned char*>(value);
    while (*p) {
        const int length = ValidXmlSequence(p);
        if (length == 0) {
            m_text += '?';
            ++p;
            continue;
        }
        switch (*p) {
        case '&':
            m_text += "&amp;";
            break;
        case '<':
            m_text += "&lt;";
            break;
        case '>':
            m_text += "&gt;";
            break;
        case '"':
            m_text += "&quot;";
            break;
        case '\'':
            m_text += "&apos;";
            break;
        // Tab and line breaks go out as character references because XML parsers may turn the raw
        // characters in an attribute into spaces.
        case '\t':
            m_text += "&#9;";
            break;
        case '\n':
            m_text += "&#10;";
            break;
        case '\r':
            m_text += "&#13;";
            break;
        default:
            m_text.append(reinterpret_cast<const char*>(p), size_t(length));
        }
        p += length;
    }
    m_text += '"';
}

void CMIDIMappingWriter::Attribute(const char* name, int value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    Attribute(name, buffer);
}

// Repeated calls return the same text without a second end tag. The reference is to the writer's
// own string and lives only as long as the writer.
const std::string& CMIDIMappingWriter::Finish()
{
    if (!m_finished) {
        CloseElement();
        m_text += "</midi>\n";
        m_finished = true;
    }
    return m_text;
}

bool WriteMIDIMappingFile(const char16_t* path, const std::string& text)
{
    if (!path || !*path)
        return false;
    return platform::WriteFileReplacing(ToUTF8(path), text);
}

bool IsSafeMIDIPresetName(const char16_t* name)
{
    // Refusing a leading dot also rules out "." and "..".
    if (!name || !*name || name[0] == u'.')
        return false;
    int length = 0;
    for (const char16_t* p = name; *p; ++p, ++length) {
        if (*p == u'/' || *p == u'\\' || *p < 0x20 || *p == 0x7F || length >= 255)
            return false;
    }
    return true;
}

CWideString GetMIDIPresetFolder()
{
    CWideString folder = GetSupportFolderPath();
    // Without a support folder the result stays empty; appending would yield a path relative to
    // the working directory.
    if (folder.GetLength() == 0)
        return folder;
    if (folder.GetAt(folder.GetLength() - 1) != u'/')
        folder += u"/";
    folder += u"MIDI";
    return folder;
}

CWideString GetMIDIPresetPath(const char16_t* name)
{
    // Both failures yield an empty path, which LoadMIDIMappingFile and WriteMIDIMappingFile
    // refuse.
    if (!IsSafeMIDIPresetName(name))
        return CWideString();
    CWideString folder = GetMIDIPresetFolder();
    if (folder.GetLength() == 0)
        return folder;
    return folder + u"/" + name + u".xml";
}
