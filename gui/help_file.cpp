/*
 * Turns an XML property list into tool-tip records. LoadToolTipsFile reads the bytes under a size
 * limit and hands them to LoadToolTipsFromText, which parses them with TinyXML, finds the "Tool
 * Tips" dictionary and appends one record per key. Is, TextOf and Lookup accept a null element, so
 * a missing node passes through a chain of calls as "not found" without separate tests.
 */
#include "gui/help_file.h"

#include "foundation/wstr.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

constexpr size_t kMaxHelpFileBytes = 4 * 1024 * 1024;
constexpr int kWidthWhenUnreadable = 200;

std::u16string Widen(const char* text)
{
    if (!text)
        return {};
    // The converted array is owned here and freed on return. When the conversion yields null, the
    // loop below keeps ASCII and turns each other byte into U+FFFD, so a two-byte character
    // becomes two marks.
    std::unique_ptr<char16_t[]> wide(UTF8ToWStr(text));
    if (wide)
        return std::u16string(wide.get());
    std::u16string out;
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p) < 0x80 ? char16_t(*p) : char16_t(0xFFFD));
    return out;
}

bool Is(const TiXmlElement* e, const char* tag) { return e && e->ValueStr() == tag; }

const char* TextOf(const TiXmlElement* e) { return e && e->GetText() ? e->GetText() : ""; }

// The value element that follows the <key> named `key` in a <dict>, or null.
const TiXmlElement* Lookup(const TiXmlElement* dict, const char* key)
{
    // Keys and values are siblings, so the value is simply the next element. The first matching
    // key wins, and a key that ends the dictionary gives null.
    for (const TiXmlElement* e = dict ? dict->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (Is(e, "key") && std::string(TextOf(e)) == key)
            return e->NextSiblingElement();
    return nullptr;
}

// The first line: leading line breaks are skipped, the text ends at the next carriage return or line feed.
std::u16string FirstLine(const std::u16string& text)
{
    size_t start = text.find_first_not_of(u"\r\n");
    if (start == std::u16string::npos)
        return {};
    const size_t end = text.find_first_of(u"\r\n", start);
    // For "\r\nAB\nCD" start is 2 and end is 4, so two characters, "AB", are returned.
    return text.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
}

bool ContainsBold(const char* style)
{
    std::string lower(style);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower.find("bold") != std::string::npos;
}

int ReadWidth(const TiXmlElement* value)
{
    if (!Is(value, "integer") && !Is(value, "real"))
        return kWidthWhenUnreadable;
    // strtod sets errno on a range error but does not reset it on success, so an old value would
    // look like a failure.
    errno = 0;
    char* end = nullptr;
    const double number = std::strtod(TextOf(value), &end);
    // Text after the number is ignored and the cast drops the fraction: "120.9px" gives 120.
    if (errno != 0 || end == TextOf(value) || number < INT_MIN || number > INT_MAX)
        return kWidthWhenUnreadable;
    return int(number);
}

}  // namespace

bool LoadToolTipsFromText(const std::string& text, std::vector<HelpFileToolTip>* list)
{
    if (!list)
        return false;
    TiXmlDocument document;
    document.Parse(text.c_str());
    const TiXmlElement* root = document.RootElement();
    if (document.Error() || !Is(root, "plist"))
        return false;
    const TiXmlElement* top = root->FirstChildElement("dict");
    const TiXmlElement* tips = Lookup(top, "Tool Tips");
    if (!Is(tips, "dict"))
        return false;
    // This steps over every element, not over pairs; values are passed by because they are not
    // keys. All the failing returns lie above, so a false result leaves the list untouched.
    for (const TiXmlElement* key = tips->FirstChildElement(); key; key = key->NextSiblingElement()) {
        if (!Is(key, "key"))
            continue;
        // A key without an array after it still yields a record, with no items and width -1.
        const TiXmlElement* array = key->NextSiblingElement();
        HelpFileToolTip tip;
        tip.name = Widen(TextOf(key));
        for (const TiXmlElement* item = Is(array, "array") ? array->FirstChildElement() : nullptr; item;
             item = item->NextSiblingElement()) {
            if (!Is(item, "dict"))
                continue;
            const TiXmlElement* style = Lookup(item, "Style");
            const bool bold = Is(style, "string") && ContainsBold(TextOf(style));
            // When several items carry a width, the last one wins.
            if (const TiXmlElement* width = Lookup(item, "Width"))
                tip.width = ReadWidth(width);
            // Line is added before Paragraph whatever their order in the file, and both share the
            // item's bold flag.
            for (const char* kind : {"Line", "Paragraph"})
                if (const TiXmlElement* line = Lookup(item, kind); Is(line, "string"))
                    tip.items.push_back({FirstLine(Widen(TextOf(line))), bold});
        }
        list->push_back(std::move(tip));
    }
    return true;
}

bool LoadToolTipsFile(const std::string& path, std::vector<HelpFileToolTip>* list)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::string text;
    char buffer[65536];
    // The last short block makes read fail, yet gcount still reports its bytes. A file of 100000
    // bytes arrives as 65536 and then 34464.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, size_t(file.gcount()));
        if (text.size() > kMaxHelpFileBytes)
            return false;
    }
    return LoadToolTipsFromText(text, list);
}
